// Writes font resources: a sprite payload whose animation 0 holds the
// glyphs, then the first glyph code, the font kind and the space code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/sprite_writer.h"

struct FontSpec {
  SpriteSpec sprite;
  int32_t firstGlyphCode = 32;
  uint16_t fontKind = 0;
  int32_t spaceCode = 32;
};

// One glyph as a frame: advance (step x), line height (step y) and a width
// of its own; a positive width and height give one solid 5-6-5 segment per
// row at level 2.
struct GlyphSpec {
  int32_t advance = 0;
  int32_t lineHeight = 0;
  int32_t width = 0;
  int32_t height = 0;
};

ImageSpec GlyphImage(const GlyphSpec& glyph);
// A font whose animation 0 ("glyphs", id 0) holds the glyphs in order and,
// with withNoneAnimation, whose animation "NONE" (id 1) holds them again
// (the animation that decides which characters get a node).
FontSpec MakeFontSpec(const std::string& name, int32_t firstGlyphCode, int32_t spaceCode,
                      const std::vector<GlyphSpec>& glyphs, bool withNoneAnimation = true);

void WriteFontPayload(ByteWriter& writer, const FontSpec& font, uint32_t level,
                      GameStringForm form);
std::vector<uint8_t> FontPayload(const FontSpec& font, uint32_t level, GameStringForm form);
