/*
 * Writes sprites as nested records: a sprite holds animations, an animation holds frames, and a
 * frame may carry a block of lines, segments and pixels. The level and the string form are handed
 * down from the sprite, so all its parts agree. Small helpers make pixels and segments to fill the
 * specs with, and attribute records are written apart from the sprites.
 */
#include "tools/sprite_writer.h"

#include <stdexcept>

#include "utils/game_data.h"

// Keeps the top 5, 6 and 5 bits and puts the low byte first: 255, 128, 0 gives 0xFC00, stored as
// 00 FC.
std::vector<uint8_t> Pixel565(uint8_t red, uint8_t green, uint8_t blue) {
  const uint16_t value =
      static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

std::vector<uint8_t> PixelRgb(uint8_t red, uint8_t green, uint8_t blue) {
  return {red, green, blue};
}

std::vector<uint8_t> PixelBgra(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  return {blue, green, red, alpha};
}

// The end takes bits 0 to 12, the start 13 to 25, alpha bit 26 and the pixel size 29 to 31. Start
// 2, end 5, two bytes per pixel and alpha give 0x44004005. Larger values are cut to their field,
// so a start of 8192 becomes 0.
uint32_t SegmentInfo(int32_t start, int32_t end, int32_t bytesPerPixel, bool alpha) {
  return (static_cast<uint32_t>(end) & 0x1FFF) | ((static_cast<uint32_t>(start) & 0x1FFF) << 13) |
         (alpha ? (1u << 26) : 0u) | (static_cast<uint32_t>(bytesPerPixel & 7) << 29);
}

SegmentSpec SolidSegment(int32_t start, int32_t end, const std::vector<uint8_t>& pixel,
                         bool alpha) {
  SegmentSpec segment;
  segment.start = start;
  segment.end = end;
  segment.bytesPerPixel = static_cast<int32_t>(pixel.size());
  segment.alpha = alpha;
  // The end is inclusive: 2 to 5 makes four pixels. An end before the start makes none.
  for (int32_t x = start; x <= end; ++x) {
    segment.pixels.insert(segment.pixels.end(), pixel.begin(), pixel.end());
  }
  return segment;
}

// Three passes, since all line heads come first, then all segment heads, then all pixels. Heads
// take 8 bytes each, so two lines of one segment each put the first pixel at byte 32. No offsets
// are stored, so the passes must keep the same order.
std::vector<uint8_t> ImageBlock(const ImageSpec& image) {
  ByteWriter writer;
  for (const LineSpec& line : image.lines) {
    writer.U16(line.flags);
    writer.U16(line.segmentCountOverride.value_or(static_cast<uint16_t>(line.segments.size())));
    writer.U32(0xDEADBEEF);  // an address the reader replaces
  }
  for (const LineSpec& line : image.lines) {
    for (const SegmentSpec& segment : line.segments) {
      writer.U32(0xDEADBEEF);
      writer.U32(segment.infoOverride.value_or(
          SegmentInfo(segment.start, segment.end, segment.bytesPerPixel, segment.alpha)));
    }
  }
  for (const LineSpec& line : image.lines) {
    for (const SegmentSpec& segment : line.segments) {
      writer.Raw(segment.pixels);
    }
  }
  return writer.Bytes();
}

void WriteImageRecord(ByteWriter& writer, const ImageSpec& image, uint32_t level) {
  // Outside level 2 a frame is just 26 bytes, with 16-bit flags and no block; lines in the spec
  // are ignored.
  if (level != 2) {
    writer.U16(image.flags);
    writer.I32(image.offsetX).I32(image.offsetY).I32(image.width).I32(image.height);
    writer.I32(image.stepX).I32(image.stepY);
    return;
  }
  // A raw block wins over the lines. With neither, the block is empty and its size is written as
  // 0.
  const std::vector<uint8_t> block =
      image.rawBlock ? *image.rawBlock
                     : (image.lines.empty() ? std::vector<uint8_t>() : ImageBlock(image));
  // Level 2 has one byte for the flags, so 0x0102 is written as 2.
  writer.U8(static_cast<uint8_t>(image.flags & 0xFF));
  writer.I32(image.offsetX).I32(image.offsetY).I32(image.width).I32(image.height);
  writer.I32(image.stepX).I32(image.stepY);
  writer.U32(image.blockSizeOverride.value_or(static_cast<uint32_t>(block.size())));
  writer.Raw(block);
}

void WriteAnimationRecord(ByteWriter& writer, const AnimationSpec& animation, uint32_t level,
                          GameStringForm form) {
  WriteGameString(writer, animation.name, form);
  writer.I32(animation.id);
  writer.I32(animation.frameCountOverride.value_or(static_cast<int32_t>(animation.frames.size())));
  for (const ImageSpec& frame : animation.frames) {
    WriteImageRecord(writer, frame, level);
  }
}

void WriteSpritePayload(ByteWriter& writer, const SpriteSpec& sprite, uint32_t level,
                        GameStringForm form) {
  WriteGameString(writer, sprite.name, form);
  writer.I32(sprite.id);
  writer.I32(
      sprite.animationCountOverride.value_or(static_cast<int32_t>(sprite.animations.size())));
  for (const AnimationSpec& animation : sprite.animations) {
    WriteAnimationRecord(writer, animation, level, form);
  }
}

std::vector<uint8_t> SpritePayload(const SpriteSpec& sprite, uint32_t level, GameStringForm form) {
  ByteWriter writer;
  WriteSpritePayload(writer, sprite, level, form);
  return writer.Bytes();
}

void WriteAnimationAttributes(ByteWriter& writer, const std::string& name,
                              const std::string& fileName, const int16_t (&values)[6],
                              int16_t frameRate, int32_t gameFileVersion, GameStringForm form) {
  // Checked before anything is written, so a refused call leaves the writer as it was.
  if (form == GameStringForm::kNulTerminated) {
    throw std::invalid_argument("attribute records hold length-prefixed strings");
  }
  WriteGameString(writer, name, form);
  WriteGameString(writer, fileName, form);
  for (int16_t value : values) {
    writer.U16(static_cast<uint16_t>(value));
  }
  // Earlier versions end after the six values, and the frame rate passed in is ignored.
  if (gameFileVersion >= kFirstFrameRateVersion) {
    writer.U16(static_cast<uint16_t>(frameRate));
  }
}
