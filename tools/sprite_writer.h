// Writes sprite resources: the payload with its animations, each frame a
// run-length image record at the store's image level (2: a block of lines,
// segments and pixels; any other: the 26-byte record without lines), and the
// animation attribute record of actor records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"

// Pixel bytes in the three stored layouts.
std::vector<uint8_t> Pixel565(uint8_t red, uint8_t green, uint8_t blue);  // little-endian 5-6-5
std::vector<uint8_t> PixelRgb(uint8_t red, uint8_t green, uint8_t blue);
std::vector<uint8_t> PixelBgra(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

// The info word of a segment: end in bits 0-12, start in 13-25, the alpha
// flag in bit 26, bytes per pixel in bits 29-31.
uint32_t SegmentInfo(int32_t start, int32_t end, int32_t bytesPerPixel, bool alpha);

struct SegmentSpec {
  int32_t start = 0;
  int32_t end = 0;
  int32_t bytesPerPixel = 2;
  bool alpha = false;
  // (end - start + 1) x bytes per pixel bytes, left to right.
  std::vector<uint8_t> pixels;
  // A raw info word to store instead of the one the fields give.
  std::optional<uint32_t> infoOverride;
};

// A segment whose pixels all have the same bytes.
SegmentSpec SolidSegment(int32_t start, int32_t end, const std::vector<uint8_t>& pixel,
                         bool alpha = false);

struct LineSpec {
  uint16_t flags = 0;
  std::vector<SegmentSpec> segments;
  std::optional<uint16_t> segmentCountOverride;
};

struct ImageSpec {
  uint16_t flags = 0;  // level 2 stores only the low byte
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stepX = 0;
  int32_t stepY = 0;
  // The rows of a level-2 image; the block records one line per entry here
  // (normally height of them). Empty: block size 0, an image without lines.
  std::vector<LineSpec> lines;
  // Damaged level-2 figures: the block size stored, and a block stored
  // instead of the one the lines give.
  std::optional<uint32_t> blockSizeOverride;
  std::optional<std::vector<uint8_t>> rawBlock;
};

// The level-2 block of the image: line records, segment records, pixels.
std::vector<uint8_t> ImageBlock(const ImageSpec& image);
void WriteImageRecord(ByteWriter& writer, const ImageSpec& image, uint32_t level);

struct AnimationSpec {
  std::string name;
  int32_t id = 0;
  std::vector<ImageSpec> frames;
  std::optional<int32_t> frameCountOverride;
};

struct SpriteSpec {
  std::string name;
  int32_t id = 0;
  std::vector<AnimationSpec> animations;
  std::optional<int32_t> animationCountOverride;
};

void WriteAnimationRecord(ByteWriter& writer, const AnimationSpec& animation, uint32_t level,
                          GameStringForm form);
void WriteSpritePayload(ByteWriter& writer, const SpriteSpec& sprite, uint32_t level,
                        GameStringForm form);
std::vector<uint8_t> SpritePayload(const SpriteSpec& sprite, uint32_t level, GameStringForm form);

// The attribute record of an animation in an actor record: name, file name,
// six 16-bit values (attributes 1 to 4 and two unused), and the frame rate
// from game-file version 8 on. The strings are length-prefixed (scrambled
// when the form says so).
void WriteAnimationAttributes(ByteWriter& writer, const std::string& name,
                              const std::string& fileName, const int16_t (&values)[6],
                              int16_t frameRate, int32_t gameFileVersion,
                              GameStringForm form = GameStringForm::kLengthPrefixed);
