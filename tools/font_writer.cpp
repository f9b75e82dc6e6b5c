/*
 * Turns glyph measurements into a font and stores it as bytes. Each glyph becomes one frame, the
 * frames form one animation or two equal ones, and the finished spec goes out as a sprite payload
 * followed by three numbers. The glyphs' order is kept throughout, so a glyph's place in the list
 * is its frame index.
 */
#include "tools/font_writer.h"

ImageSpec GlyphImage(const GlyphSpec& glyph) {
  ImageSpec image;
  image.width = glyph.width;
  image.height = glyph.height;
  image.stepX = glyph.advance;
  image.stepY = glyph.lineHeight;
  // A glyph 5 wide gets a segment from 0 to 4 on each row. With width 0 the end would be -1, so an
  // empty glyph keeps its steps but has no lines.
  if (glyph.width > 0 && glyph.height > 0) {
    for (int32_t row = 0; row < glyph.height; ++row) {
      LineSpec line;
      line.segments.push_back(SolidSegment(0, glyph.width - 1, Pixel565(255, 255, 255)));
      image.lines.push_back(line);
    }
  }
  return image;
}

FontSpec MakeFontSpec(const std::string& name, int32_t firstGlyphCode, int32_t spaceCode,
                      const std::vector<GlyphSpec>& glyphs, bool withNoneAnimation) {
  FontSpec font;
  font.sprite.name = name;
  font.firstGlyphCode = firstGlyphCode;
  font.spaceCode = spaceCode;
  AnimationSpec frames;
  frames.name = "glyphs";
  frames.id = 0;
  for (const GlyphSpec& glyph : glyphs) {
    frames.frames.push_back(GlyphImage(glyph));
  }
  font.sprite.animations.push_back(frames);
  if (withNoneAnimation) {
    AnimationSpec none = frames;
    none.name = "NONE";
    none.id = 1;
    font.sprite.animations.push_back(none);
  }
  return font;
}

void WriteFontPayload(ByteWriter& writer, const FontSpec& font, uint32_t level,
                      GameStringForm form) {
  WriteSpritePayload(writer, font.sprite, level, form);
  writer.I32(font.firstGlyphCode);
  writer.U16(font.fontKind);
  writer.I32(font.spaceCode);
}

std::vector<uint8_t> FontPayload(const FontSpec& font, uint32_t level, GameStringForm form) {
  ByteWriter writer;
  WriteFontPayload(writer, font, level, form);
  return writer.Bytes();
}
