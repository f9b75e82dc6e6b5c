// Run-length images: the frames of sprite animations and the glyphs of fonts.
// Each row is a list of segments of opaque (or alpha-carrying) pixels; the
// pixels between segments are transparent.
#pragma once

#include <cstdint>
#include <memory>

#include "sprite/geometry.h"

class BodyReader;
class CollisionMask;
class PixelWriter;

// One run of pixels in a row. The pixels may lie at any address (they come
// straight from the stored block), so readers copy them bytewise.
struct ImageSegment {
  static constexpr uint32_t kEndMask = 0x1FFF;
  static constexpr int kStartShift = 13;
  static constexpr uint32_t kAlphaFlag = 1u << 26;
  static constexpr uint32_t kSharedPixelsFlag = 1u << 27;
  static constexpr int kBytesPerPixelShift = 29;

  const uint8_t* pixels = nullptr;
  uint32_t info = 0;

  int32_t Start() const { return static_cast<int32_t>((info >> kStartShift) & kEndMask); }
  int32_t End() const { return static_cast<int32_t>(info & kEndMask); }
  int32_t Width() const { return End() - Start() + 1; }
  bool HasAlpha() const { return (info & kAlphaFlag) != 0; }
  int32_t BytesPerPixel() const { return static_cast<int32_t>(info >> kBytesPerPixelShift); }

  // The info word of a segment (for writers and tests).
  static uint32_t MakeInfo(int32_t start, int32_t end, int32_t bytesPerPixel, bool alpha) {
    return (static_cast<uint32_t>(end) & kEndMask) |
           ((static_cast<uint32_t>(start) & kEndMask) << kStartShift) | (alpha ? kAlphaFlag : 0u) |
           (static_cast<uint32_t>(bytesPerPixel & 7) << kBytesPerPixelShift);
  }
};

struct ImageLine {
  uint16_t flags = 0;
  uint16_t segmentCount = 0;
  const ImageSegment* segments = nullptr;
};

class RunLengthImage {
public:
  // Sizes of the stored image records: the header of level 2 (before its
  // block) and the whole record of every other level.
  static constexpr uint32_t kLevel2HeaderBytes = 29;
  static constexpr uint32_t kPlainRecordBytes = 26;

  RunLengthImage();
  RunLengthImage(const RunLengthImage&) = delete;
  RunLengthImage& operator=(const RunLengthImage&) = delete;
  ~RunLengthImage();

  // Reads one image record at the given level (ImageFormatLevel()). Returns
  // false only when the body ended early (SDL's error text is then set). An
  // image whose block is inconsistent, or cannot be allocated, keeps no
  // lines; one with a negative or oversized width or height becomes 0 by 0.
  bool Read(BodyReader& body, uint32_t level);

  // The screen rectangle of the image under the transform.
  void ImageBounds(const NodeTransform& transform, Rect& out) const;
  void Draw(PixelWriter& writer, const NodeTransform& transform, const ColorTransform& colors,
            const Rect& clip) const;
  // Local coordinates relative to the node's origin.
  bool HitTest(int32_t x, int32_t y) const;
  // Built on first use and kept with the frame.
  CollisionMask* BuildCollisionMask(Fixed xScale, Fixed yScale);

  uint32_t GetFlags() const { return flags_; }
  int32_t GetOffsetX() const { return offsetX_; }
  int32_t GetOffsetY() const { return offsetY_; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  int32_t GetStepX() const { return stepX_; }
  int32_t GetStepY() const { return stepY_; }
  // The pixels set in the collision mask; 0 until the mask is built (the game
  // reads it as the frame's mass, and stored games depend on that).
  int32_t GetOpaquePixelCount() const { return opaquePixelCount_; }
  CollisionMask* GetCollisionMask() const { return mask_; }

  // Null for an image without lines: such an image has bounds but draws,
  // hits and masks nothing.
  const ImageLine* Lines() const { return lines_.get(); }
  const ImageLine* LineAt(int32_t row) const;

private:
  bool ReadLevel2(BodyReader& body);
  bool BuildLines(uint32_t blockSize);
  void DropLines();

  uint32_t flags_ = 0;
  std::unique_ptr<ImageLine[]> lines_;
  int32_t offsetX_ = 0;
  int32_t offsetY_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t stepX_ = 0;
  int32_t stepY_ = 0;
  CollisionMask* mask_ = nullptr;
  int32_t opaquePixelCount_ = 0;
  // The stored block of a level-2 image; the segments' pixels point into it.
  std::unique_ptr<uint8_t[]> block_;
  std::unique_ptr<ImageSegment[]> segments_;
};
