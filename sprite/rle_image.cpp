/*
 * Reads images stored as rows of pixel runs, draws them unscaled into a pixel buffer, tests points
 * against them and builds their collision masks. Reading takes the size and offset fields first;
 * only level 2 goes on to a pixel block, which BuildLines checks and turns into line and segment
 * tables that point into it. Drawing, hit tests and mask building walk those tables without
 * checking the columns again, so they rely on the order and bounds established there. An image may
 * have a size but no lines, and is then treated as having no pixels.
 */
#include "sprite/rle_image.h"

#include <new>

#include "sprite/body_reader.h"
#include "sprite/collision.h"
#include "sprite/painter.h"

namespace {

constexpr uint32_t kLineRecordBytes = 8;
constexpr uint32_t kSegmentRecordBytes = 8;

// Images wider or higher than this, or whose collision mask would take more
// than a body may, are damaged data.
constexpr int32_t kMaxImageSide = 65535;

bool ImageSizeIsSound(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide) {
    return false;
  }
  // Mask rows are whole 32-bit words: a width of 33 gives (33 + 31) / 32 = 2 words, 8 bytes a row.
  // The 64-bit arithmetic keeps the product from wrapping before it is compared.
  const uint64_t wordsPerRow = (static_cast<uint64_t>(width) + 31) / 32;
  return wordsPerRow * 4 * static_cast<uint64_t>(height) <= kMaxBodyBytes;
}

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Screen coordinates follow the system's 32-bit arithmetic, which wraps.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

RunLengthImage::RunLengthImage() = default;

RunLengthImage::~RunLengthImage() { delete mask_; }

// The three go together, since lines point into the segments and segments into the block. The size
// fields stay as they are.
void RunLengthImage::DropLines() {
  lines_.reset();
  segments_.reset();
  block_.reset();
}

const ImageLine* RunLengthImage::LineAt(int32_t row) const {
  if (!lines_ || row < 0 || row >= height_) {
    return nullptr;
  }
  return &lines_[row];
}

// Old lines are dropped before anything is read, because LineAt and Draw index lines_ by the
// current height_. Levels other than 2 read the fields alone and leave the image without lines.
bool RunLengthImage::Read(BodyReader& body, uint32_t level) {
  DropLines();
  if (level == 2) {
    return ReadLevel2(body);
  }
  uint16_t flags = 0;
  body.U16(flags);
  body.I32(offsetX_);
  body.I32(offsetY_);
  body.I32(width_);
  body.I32(height_);
  body.I32(stepX_);
  body.I32(stepY_);
  flags_ = flags;
  if (!ImageSizeIsSound(width_, height_)) {
    width_ = 0;
    height_ = 0;
  }
  return !body.Failed();
}

bool RunLengthImage::ReadLevel2(BodyReader& body) {
  uint8_t flags = 0;
  uint32_t blockSize = 0;
  body.U8(flags);
  body.I32(offsetX_);
  body.I32(offsetY_);
  body.I32(width_);
  body.I32(height_);
  body.I32(stepX_);
  body.I32(stepY_);
  body.U32(blockSize);
  flags_ = flags;
  if (body.Failed()) {
    return false;
  }
  // The block is bounded first, so that whatever happens to this image the
  // next record is read in its place.
  if (blockSize > body.Left()) {
    return body.Fail("Image block longer than its resource body");
  }
  // An unsound size empties this image but is not a read failure; its block is still passed over
  // below so that the body stays in step.
  const bool soundSize = ImageSizeIsSound(width_, height_);
  if (!soundSize) {
    width_ = 0;
    height_ = 0;
  }
  if (blockSize == 0) {
    return true;
  }
  if (!soundSize) {
    return body.Skip(blockSize);
  }
  block_.reset(new (std::nothrow) uint8_t[blockSize]);
  if (!block_) {
    return body.Skip(blockSize);
  }
  if (!body.Bytes(block_.get(), blockSize)) {
    DropLines();
    return false;
  }
  // The block's bytes are already consumed, so a refused block costs only this image's pixels: it
  // keeps its size and the read still succeeds.
  if (!BuildLines(blockSize)) {
    DropLines();
  }
  return true;
}

// The stored block holds the line records, then every segment record, then
// every segment's pixels, each part in order. The addresses in the records
// are rebuilt from that order; the block is taken only when every line,
// segment and pixel lies inside it and each row's segments ascend inside
// the width without overlapping.
bool RunLengthImage::BuildLines(uint32_t blockSize) {
  const uint8_t* block = block_.get();
  const uint64_t lineBytes = static_cast<uint64_t>(height_) * kLineRecordBytes;
  if (lineBytes > blockSize) {
    return false;
  }
  // Summed in 64 bits: 65535 rows of 65535 segments, at 8 bytes a record, would overflow 32.
  uint64_t segmentTotal = 0;
  for (int32_t row = 0; row < height_; ++row) {
    segmentTotal += LoadU16(block + row * kLineRecordBytes + 2);
  }
  // With two rows of one segment each, the lines take 16 bytes and the segments 16, so pixels
  // start at 32. If the first segment is 3 pixels of 2 bytes, the second one's pixels start at 38.
  const uint64_t pixelStart = lineBytes + segmentTotal * kSegmentRecordBytes;
  if (pixelStart > blockSize) {
    return false;
  }
  std::unique_ptr<ImageLine[]> lines(new (std::nothrow) ImageLine[height_ > 0 ? height_ : 1]);
  std::unique_ptr<ImageSegment[]> segments(new (std::nothrow)
                                               ImageSegment[segmentTotal > 0 ? segmentTotal : 1]);
  if (!lines || !segments) {
    return false;
  }
  uint64_t segmentIndex = 0;
  uint64_t pixelOffset = pixelStart;
  for (int32_t row = 0; row < height_; ++row) {
    const uint8_t* record = block + row * kLineRecordBytes;
    ImageLine& line = lines[row];
    line.flags = LoadU16(record);
    line.segmentCount = LoadU16(record + 2);
    line.segments = &segments[segmentIndex];
    // Starting at -1 lets the first segment begin at column 0. After a segment ending at column 4
    // the next may start at 5, but not at 4.
    int32_t previousEnd = -1;
    for (uint32_t s = 0; s < line.segmentCount; ++s, ++segmentIndex) {
      const uint8_t* stored = block + lineBytes + segmentIndex * kSegmentRecordBytes;
      ImageSegment& segment = segments[segmentIndex];
      segment.info = LoadU32(stored + 4);
      const int32_t bytesPerPixel = segment.BytesPerPixel();
      if (bytesPerPixel < 2 || bytesPerPixel > 4) {
        return false;
      }
      if (segment.Start() <= previousEnd || segment.Start() > segment.End() ||
          segment.End() > width_ - 1) {
        return false;
      }
      previousEnd = segment.End();
      const uint64_t pixelBytes = static_cast<uint64_t>(segment.Width()) * bytesPerPixel;
      if (pixelOffset + pixelBytes > blockSize) {
        return false;
      }
      // Points into block_ rather than to a copy, so the block has to live as long as the
      // segments.
      segment.pixels = block + pixelOffset;
      pixelOffset += pixelBytes;
    }
  }
  // Members change only once every record has passed. Moving the pointers leaves the arrays where
  // they are, so the addresses stored in the lines stay valid.
  lines_ = std::move(lines);
  segments_ = std::move(segments);
  return true;
}

// The corners are inclusive: at x 10 with offset -3 and width 5, an unscaled image covers columns
// 7 to 11. When scaled, the far edge is rounded first and then reduced by 1.
void RunLengthImage::ImageBounds(const NodeTransform& transform, Rect& out) const {
  if (!transform.IsScaled()) {
    const int32_t x0 = Wrap(static_cast<int64_t>(FixedToInt(transform.x)) + offsetX_);
    const int32_t y0 = Wrap(static_cast<int64_t>(FixedToInt(transform.y)) + offsetY_);
    out = Rect(x0, y0, Wrap(static_cast<int64_t>(x0) + width_ - 1),
               Wrap(static_cast<int64_t>(y0) + height_ - 1));
    return;
  }
  const Fixed sx = FixedMul(transform.xScale, FixedFromInt(offsetX_));
  const Fixed sy = FixedMul(transform.yScale, FixedFromInt(offsetY_));
  const Fixed left = FixedAdd(transform.x, sx);
  const Fixed top = FixedAdd(transform.y, sy);
  out = Rect(FixedRoundToInt(left), FixedRoundToInt(top),
             FixedRoundToInt(FixedAdd(left, FixedMul(transform.xScale, FixedFromInt(width_)))) - 1,
             FixedRoundToInt(FixedAdd(top, FixedMul(transform.yScale, FixedFromInt(height_)))) - 1);
}

// The point is relative to the node's origin, before the image offset: with offsetX_ -3, x 0 is
// column 3. The 64-bit subtraction cannot overflow.
bool RunLengthImage::HitTest(int32_t x, int32_t y) const {
  const int64_t column = static_cast<int64_t>(x) - offsetX_;
  const int64_t row = static_cast<int64_t>(y) - offsetY_;
  if (column < 0 || row < 0 || column >= width_ || row >= height_) {
    return false;
  }
  const ImageLine* line = LineAt(static_cast<int32_t>(row));
  if (line == nullptr) {
    return false;
  }
  for (uint32_t s = 0; s < line->segmentCount; ++s) {
    const ImageSegment& segment = line->segments[s];
    if (segment.Start() <= column && column <= segment.End()) {
      if (segment.BytesPerPixel() != 4) {
        return true;
      }
      // The fourth byte of a 4-byte pixel is its alpha, and a pixel of alpha 0 is not hit;
      // narrower pixels are hit wherever a segment covers them.
      return segment.pixels[(column - segment.Start()) * 4 + 3] != 0;
    }
  }
  return false;
}

void RunLengthImage::Draw(PixelWriter& writer, const NodeTransform& transform,
                          const ColorTransform& colors, const Rect& clip) const {
  if (writer.IsOpenGL() || transform.IsScaled() || !lines_ || writer.Pixels() == nullptr) {
    return;
  }
  Rect bounds;
  ImageBounds(transform, bounds);
  Rect r = bounds;
  r.Intersect(clip);
  // Clip rectangles lie inside the target; this keeps a stray one from
  // writing outside it.
  r.Intersect(Rect(0, 0, writer.Width() - 1, writer.Height() - 1));
  if (!r.IsValid()) {
    return;
  }
  // The visible span in image columns: an image starting at -5 and clipped at 0 has left 5.
  const int32_t left = r.x0 - bounds.x0;
  const int32_t right = r.x1 - bounds.x0;
  const int32_t targetBytesPerPixel = writer.BytesPerPixel();
  bool alphaMode = false;
  Blitter blit = writer.ChooseBlitter(false, colors);
  if (blit == nullptr) {
    return;
  }
  for (int32_t y = r.y0; y <= r.y1; ++y) {
    const ImageLine& line = lines_[y - bounds.y0];
    // The row starts at the image's left edge, which may lie left of the
    // target; only columns inside r are addressed.
    uint8_t* row = writer.PixelAddress(0, y);
    for (uint32_t s = 0; s < line.segmentCount; ++s) {
      const ImageSegment& segment = line.segments[s];
      if (segment.End() < left) {
        continue;
      }
      // Segments ascend within a row, so nothing after this one can be visible.
      if (segment.Start() > right) {
        break;
      }
      // A segment over columns 3 to 9 with 5 to 7 visible draws 3 pixels, starting 2 pixels into
      // its source.
      const int32_t first = segment.Start() > left ? segment.Start() : left;
      const int32_t last = segment.End() < right ? segment.End() : right;
      // The blitter is chosen again only when alpha use changes between segments, and the choice
      // carries over from row to row.
      if (segment.HasAlpha() != alphaMode) {
        alphaMode = segment.HasAlpha();
        blit = writer.ChooseBlitter(alphaMode, colors);
        if (blit == nullptr) {
          return;
        }
      }
      const int32_t sourceBytesPerPixel = segment.BytesPerPixel();
      blit(writer, row + static_cast<ptrdiff_t>(bounds.x0 + first) * targetBytesPerPixel,
           segment.pixels + static_cast<ptrdiff_t>(first - segment.Start()) * sourceBytesPerPixel,
           sourceBytesPerPixel, last - first + 1, colors);
    }
  }
}

// The mask is built once and owned by the image; later calls return the same one without using
// their scales. An image without lines gets a mask with no runs set.
CollisionMask* RunLengthImage::BuildCollisionMask(Fixed xScale, Fixed yScale) {
  if (mask_ != nullptr) {
    return mask_;
  }
  mask_ = new CollisionMask(xScale, yScale, width_, height_);
  opaquePixelCount_ = 0;
  if (!lines_) {
    return mask_;
  }
  for (int32_t y = 0; y < height_; ++y) {
    uint32_t* row = mask_->GetRow(y);
    if (row == nullptr) {
      break;
    }
    const ImageLine& line = lines_[y];
    for (uint32_t s = 0; s < line.segmentCount; ++s) {
      const ImageSegment& segment = line.segments[s];
      // Every covered pixel counts, 4-byte pixels of alpha 0 included.
      MaskCursor cursor;
      cursor.Start(row, mask_->GetWordsPerRow());
      cursor.Skip(segment.Start());
      cursor.SetRun(segment.Width());
      // Segments of a row never overlap, so adding their widths counts each covered pixel once.
      opaquePixelCount_ += segment.Width();
    }
  }
  return mask_;
}
