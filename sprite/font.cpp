/*
 * Measures text from the frame steps of a font's glyphs. The constructor reads the sprite payload
 * and the font fields, then derives the space width from the loaded glyphs. The text methods sum
 * widths that WidthOfCode picks for each character.
 */
#include "sprite/font.h"

#include "sprite/body_reader.h"

namespace {
const String fontTypeName("Font");
}  // namespace

FontResource::FontResource(SDL_RWops* stream, uint32_t size) {
  BodyReader body(stream, size);
  if (ReadPayload(body)) {
    body.I32(firstGlyphCode_);
    body.U16(fontKind_);
    body.I32(spaceCode_);
  }
  // Must follow the payload, since it averages the loaded frames; without glyphs it yields 1.
  ComputeSpaceWidth();
}

const String& FontResource::TypeName() const { return fontTypeName; }

int32_t FontResource::GlyphCount() const {
  const SpriteAnimation* glyphs = AnimationAt(0);
  return glyphs != nullptr ? glyphs->GetFrameCount() : 0;
}

bool FontResource::HasGlyph(int32_t c) const {
  const int32_t index = GlyphIndex(c);
  return index >= 0 && index < GlyphCount();
}

// The width of a code: the space width for the space code, else the advance
// of the glyph when the font has it.
int32_t FontResource::WidthOfCode(int32_t code, int32_t glyph) const {
  if (code == spaceCode_) {
    return spaceWidth_;
  }
  if (glyph >= 0 && glyph < GlyphCount()) {
    return AnimationAt(0)->FrameAt(glyph)->GetStepX();
  }
  return 0;
}

// Both arguments use the low 16 bits of c, so -1 is measured as code 65535.
int32_t FontResource::GlyphWidth(int32_t c) const {
  return WidthOfCode(static_cast<uint16_t>(c), GlyphIndex(c));
}

int32_t FontResource::TextWidth16(const uint16_t* text) const {
  if (text == nullptr) {
    return 0;
  }
  uint32_t width = 0;  // widths from the data may be anything; the sum wraps
  for (; *text != 0; ++text) {
    width += static_cast<uint32_t>(GlyphWidth(*text));
  }
  return static_cast<int32_t>(width);
}

int32_t FontResource::TextWidth16N(const uint16_t* text, int32_t n) const {
  if (text == nullptr) {
    return 0;
  }
  uint32_t width = 0;
  // n is tested before text[i] is read, so a text of n characters needs no terminator.
  for (int32_t i = 0; i < n && text[i] != 0; ++i) {
    width += static_cast<uint32_t>(GlyphWidth(text[i]));
  }
  return static_cast<int32_t>(width);
}

int32_t FontResource::TextWidth(const char* text) const {
  if (text == nullptr) {
    return 0;
  }
  uint32_t width = 0;
  for (; *text != 0; ++text) {
    const int32_t code = static_cast<signed char>(*text);
    // Calling GlyphWidth here would turn a negative code into a large 16-bit one. The 64-bit
    // difference cannot overflow, and one outside the range of glyph indexes becomes -1, which has
    // no glyph.
    const int64_t glyph = static_cast<int64_t>(code) - firstGlyphCode_;
    width += static_cast<uint32_t>(
        WidthOfCode(code, glyph < 0 || glyph > INT32_MAX ? -1 : static_cast<int32_t>(glyph)));
  }
  return static_cast<int32_t>(width);
}

int32_t FontResource::GetLineHeight() const {
  if (GlyphCount() == 0) {
    return 0;
  }
  return AnimationAt(0)->FrameAt(0)->GetStepY();
}

void FontResource::ComputeSpaceWidth() {
  const int32_t count = GlyphCount();
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += AnimationAt(0)->FrameAt(i)->GetStepX();
  }
  // The division drops the fraction: steps of 5, 6 and 8 give 19 / 3 = 6.
  const int64_t mean = count > 0 ? sum / count : 0;
  spaceWidth_ = mean >= 1 ? static_cast<int32_t>(mean) : 1;
}
