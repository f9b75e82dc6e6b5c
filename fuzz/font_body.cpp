// Hostile font bodies: the glyph queries and text widths of whatever font
// reads, including fonts without glyphs.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_switches.h"
#include "sprite/font.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  ApplyFuzzSwitches(data[0]);
  SDL_RWops* stream = SDL_RWFromConstMem(data + 1, static_cast<int>(size - 1));
  {
    FontResource font(stream, static_cast<uint32_t>(size - 1));
    const uint16_t text[] = {'A', ' ', 0xFFFF, 0x80, 'z', 0};
    font.TextWidth16(text);
    font.TextWidth16N(text, 3);
    font.TextWidth("Hello \xE9!");
    font.GetLineHeight();
    for (int32_t c = -2; c < 300; c += 7) {
      font.HasGlyph(c);
      font.GlyphWidth(c);
    }
    font.GlyphWidth(font.GetFirstGlyphCode());
    font.GlyphWidth(font.GetSpaceCode());
  }
  SDL_RWclose(stream);
  ResetFuzzSwitches();
  return 0;
}
