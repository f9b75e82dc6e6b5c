// Fonts: sprite resources whose animation 0 holds one glyph per character
// code, from the first glyph code on. A glyph's advance is its frame's step x
// and the font's line height the step y of frame 0.
#pragma once

#include <cstdint>

#include "sprite/sprite_resource.h"

class FontResource : public SpriteResource {
public:
  // Reads the sprite payload, then the first glyph code, the font kind and
  // the space code, from size bytes of the stream; then the space width.
  explicit FontResource(SDL_RWops* stream, uint32_t size = UINT32_MAX);

  uint32_t TypeCode() const override { return kFontResourceType; }
  const String& TypeName() const override;
  FontResource* AsFontResource() override { return this; }
  // A font is a sprite resource too; typed finds go by the type code.
  SpriteResource* AsSpriteResource() override { return this; }

  // The frame of animation 0 that shows the character (may be outside it;
  // -1 when the difference leaves the 32-bit range).
  int32_t GlyphIndex(int32_t c) const {
    const int64_t index = static_cast<int64_t>(static_cast<uint16_t>(c)) - firstGlyphCode_;
    return index > INT32_MAX ? -1 : static_cast<int32_t>(index);
  }
  bool HasGlyph(int32_t c) const;
  // The space width for the space code, the glyph's advance, else 0.
  int32_t GlyphWidth(int32_t c) const;
  // Sums of glyph widths up to the terminating 0 (a null text is 0 wide);
  // the N form stops after at most n characters.
  int32_t TextWidth16(const uint16_t* text) const;
  int32_t TextWidth16N(const uint16_t* text, int32_t n) const;
  // Bytes count as signed 8-bit codes, so 0x80 to 0xFF never find a glyph.
  int32_t TextWidth(const char* text) const;
  // 0 for a font without glyphs.
  int32_t GetLineHeight() const;

  int32_t GetFirstGlyphCode() const { return firstGlyphCode_; }
  int32_t GetSpaceCode() const { return spaceCode_; }
  int32_t GetSpaceWidth() const { return spaceWidth_; }
  uint16_t GetFontKind() const { return fontKind_; }

  // The mean advance of the glyphs, at least 1.
  void ComputeSpaceWidth();

private:
  // Animation 0's frames, 0 when there is no animation.
  int32_t GlyphCount() const;
  int32_t WidthOfCode(int32_t code, int32_t glyph) const;

  int32_t firstGlyphCode_ = 0;
  int32_t spaceCode_ = 0;
  int32_t spaceWidth_ = 1;
  uint16_t fontKind_ = 0;
};
