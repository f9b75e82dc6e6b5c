/*
 * Keeps a canvas's pixels in memory, loads them from packed data, draws them at a scale and
 * derives collision masks from them. PixelBuffer owns the pixels and their backup copies, and its
 * draws work out the target bounds, clip them and pass source pixels to a blitter chosen by the
 * writer. CanvasResource wraps one buffer, tells its nodes when the picture changes and caches one
 * mask per pair of scales. Masks are built from the pixels, so the calls that replace or resize
 * the pixels through the canvas also drop the masks; code that alters pixels in place has to call
 * Changed.
 */
#include "sprite/canvas_resource.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "sprite/body_reader.h"
#include "sprite/collision.h"
#include "sprite/nodes.h"
#include "sprite/painter.h"
#include "utils/decoder.h"

namespace {

const String canvasTypeName("Canvas");
// Source of the canvas ids: raised before use, so the first canvas gets 1, and never lowered when
// a canvas goes away.
uint32_t canvasCount = 0;

// Source positions in the scaled draws are 16.16 fixed point held in 64 bits: the upper part is
// the pixel index, the masked lower part the weight of the next pixel. 2.5 is stored as 163840.
constexpr int32_t kFractionBits = 16;
constexpr int64_t kFractionOne = int64_t{1} << kFractionBits;
constexpr int64_t kFractionMask = kFractionOne - 1;

Color MakeColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  Color color;
  color.Set(red, green, blue, alpha);
  return color;
}

// Returns null instead of throwing when memory runs out, so callers test the result. The size must
// have passed SizeIsSound first, since a negative side would turn into a huge count here.
std::unique_ptr<Color[]> NewPixels(int32_t width, int32_t height) {
  return std::unique_ptr<Color[]>(
      new (std::nothrow) Color[static_cast<size_t>(width) * static_cast<size_t>(height)]);
}

// The part of the rectangle that lies on the writer's target; callers pass
// clip rectangles inside it, and this keeps a stray one from writing outside.
bool ClipToTarget(const PixelWriter& writer, Rect& r) {
  r.Intersect(Rect(0, 0, writer.Width() - 1, writer.Height() - 1));
  return r.IsValid() && writer.Pixels() != nullptr;
}

const uint8_t* PixelBytes(const Color& color) { return reinterpret_cast<const uint8_t*>(&color); }

}  // namespace

// The product is made in 64 bits so that two large sides cannot wrap to a small figure. With
// four-byte pixels, 4096 by 4096 is exactly the limit and still passes.
bool PixelBuffer::SizeIsSound(int32_t width, int32_t height) {
  return width > 0 && height > 0 &&
         static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * sizeof(Color) <=
             kMaxBodyBytes;
}

void PixelBuffer::FreeBackups() {
  for (auto& backup : backups_) {
    backup.reset();
  }
}

void PixelBuffer::Free() {
  pixels_.reset();
  FreeBackups();
  width_ = 0;
  height_ = 0;
}

// On a refused size or a failed allocation the buffer stays empty with both sides 0, though the
// alpha flag is already set. The sides are stored only once the pixels exist, which lets the
// bounds checks elsewhere stand in for a null check.
void PixelBuffer::Init(int32_t width, int32_t height, bool hasAlpha) {
  Free();
  flags_ = hasAlpha ? kAlphaFlag : 0;
  if (!SizeIsSound(width, height)) {
    return;
  }
  pixels_ = NewPixels(width, height);
  if (!pixels_) {
    return;
  }
  width_ = width;
  height_ = height;
  // With alpha the canvas starts fully transparent, without it as opaque black.
  const Color black = MakeColor(0, 0, 0, hasAlpha ? 0 : 255);
  std::fill(pixels_.get(), pixels_.get() + static_cast<size_t>(width) * height, black);
}

int PixelBuffer::Read(SDL_RWops* stream) {
  BodyReader body(stream);
  return Read(body);
}

// Returns 1 only when the packed block expanded. A failure before decoding leaves the old pixels,
// size and flags in place; a failed decode still installs the new buffer and returns 0.
int PixelBuffer::Read(BodyReader& body) {
  uint32_t flags = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t packedLength = 0;
  // The four results need no test of their own: the first failure sticks in the reader and later
  // reads yield 0, so one look at Failed covers them.
  body.U32(flags);
  body.I32(width);
  body.I32(height);
  body.U32(packedLength);
  if (body.Failed()) {
    return 0;
  }
  // Whatever goes wrong below, the n packed bytes are passed over, so the
  // record that follows them is read in its place.
  if (!SizeIsSound(width, height)) {
    // The skip has to come before Fail, because a failed reader no longer moves the stream. If the
    // skip itself fails, its message is the one that stays.
    body.Skip(packedLength);
    body.Fail("Canvas pixel size impossible");
    return 0;
  }
  if (packedLength > body.Left()) {
    // The length exceeds what is left, so this skip moves to the end of the body and fails the
    // reader by itself.
    body.Skip(packedLength);
    return 0;
  }
  std::unique_ptr<uint8_t[]> packed(new (std::nothrow)
                                        uint8_t[packedLength > 0 ? packedLength : 1]);
  std::unique_ptr<Color[]> pixels = NewPixels(width, height);
  if (!packed || !pixels) {
    body.Skip(packedLength);
    body.Fail("Canvas pixels cannot be allocated");
    return 0;
  }
  if (!body.Bytes(packed.get(), packedLength)) {
    return 0;
  }
  // Cannot overflow 32 bits, as SizeIsSound has held the pixels to kMaxBodyBytes.
  const uint32_t capacity = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4u;
  PackedBlockDecoder decoder;
  const bool expanded = static_cast<bool>(decoder.Decode(
      packed.get(), packedLength, reinterpret_cast<uint8_t*>(pixels.get()), capacity));
  // Backups of another size could not be restored into the new pixels.
  if (width != width_ || height != height_) {
    FreeBackups();
  }
  // A stored bit 1 would claim the block belongs to a pool; only the alpha
  // bit is taken from the data.
  flags_ = flags & kAlphaFlag;
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
  return expanded ? 1 : 0;
}

// Keeps the top left part that the old and new sizes share and fills the rest. Going from 10 by 10
// to 12 by 8 copies 10 pixels and fills 2 in each of 8 rows. When it returns false, nothing has
// changed.
bool PixelBuffer::Resize(int32_t width, int32_t height) {
  if (width < kMinimumResize || height < kMinimumResize || !SizeIsSound(width, height)) {
    return false;
  }
  std::unique_ptr<Color[]> pixels = NewPixels(width, height);
  if (!pixels) {
    return false;
  }
  // New area is black with alpha 1, not 0, so on a canvas with alpha IsOpaqueAt and the unscaled
  // masks count it as solid.
  const Color fill = MakeColor(0, 0, 0, 1);
  for (int32_t y = 0; y < height; ++y) {
    Color* row = pixels.get() + static_cast<size_t>(y) * width;
    // Rows below the old picture keep nothing and are filled whole; an empty buffer has height 0,
    // so its pixels are never touched.
    int32_t kept = 0;
    if (y < height_) {
      kept = std::min(width, width_);
      std::memcpy(row, &PixelAt(0, y), static_cast<size_t>(kept) * sizeof(Color));
    }
    std::fill(row + kept, row + width, fill);
  }
  FreeBackups();
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  return true;
}

void PixelBuffer::SaveBackup(int slot) {
  if (slot < 0 || slot >= kBackupSlots) {
    return;
  }
  // The old copy goes first, so when there are no pixels or no memory the slot ends up empty
  // rather than holding an outdated picture.
  backups_[slot].reset();
  if (!pixels_) {
    return;
  }
  backups_[slot] = NewPixels(width_, height_);
  if (backups_[slot]) {
    std::memcpy(backups_[slot].get(), pixels_.get(),
                static_cast<size_t>(width_) * height_ * sizeof(Color));
  }
}

// A backup can be restored once, since its slot is emptied afterwards. The copy uses the current
// size, which holds because Init, Read and Resize drop the backups whenever the size changes.
bool PixelBuffer::RestoreBackup(int slot) {
  if (!HasBackup(slot)) {
    return false;
  }
  std::memcpy(pixels_.get(), backups_[slot].get(),
              static_cast<size_t>(width_) * height_ * sizeof(Color));
  backups_[slot].reset();
  return true;
}

bool PixelBuffer::HasBackup(int slot) const {
  // The range tests must stay in front, as they guard the index into the slots.
  return slot >= 0 && slot < kBackupSlots && backups_[slot] != nullptr && pixels_ != nullptr;
}

// The rectangle is inclusive, hence the - 1. At x = 10, scale 0.5 and width 8 it runs from 10 to
// 13. The far edge is rounded from the full sum, not from a rounded width, so an image starting
// where this one ends leaves neither a gap nor an overlap.
void PixelBuffer::ImageBounds(const NodeTransform& transform, Rect& out) const {
  out = Rect(
      FixedRoundToInt(transform.x), FixedRoundToInt(transform.y),
      FixedRoundToInt(FixedAdd(transform.x, FixedMul(transform.xScale, FixedFromInt(width_)))) - 1,
      FixedRoundToInt(FixedAdd(transform.y, FixedMul(transform.yScale, FixedFromInt(height_)))) -
          1);
}

// Unscaled images go out one clipped row per blitter call; scaled ones are handed on to
// DrawScaled. Nothing is drawn for an OpenGL writer or an empty buffer.
void PixelBuffer::Draw(PixelWriter& writer, const NodeTransform& transform,
                       const ColorTransform& colors, const Rect& clip, int32_t quality) const {
  if (writer.IsOpenGL() || !pixels_) {
    return;
  }
  if (transform.IsScaled()) {
    DrawScaled(writer, transform, colors, clip, quality);
    return;
  }
  Rect bounds;
  ImageBounds(transform, bounds);
  Rect r = bounds;
  r.Intersect(clip);
  if (!ClipToTarget(writer, r)) {
    return;
  }
  const Blitter blit = writer.ChooseBlitter(HasAlpha(), colors);
  if (blit == nullptr) {
    return;
  }
  const int32_t count = r.Width();
  for (int32_t y = r.y0; y <= r.y1; ++y) {
    // Subtracting the corner of the unclipped bounds turns a target position into a source pixel,
    // so clipping the left or top edge does not shift the picture.
    blit(writer, writer.PixelAddress(r.x0, y), PixelBytes(PixelAt(r.x0 - bounds.x0, y - bounds.y0)),
         4, count, colors);
  }
}

void PixelBuffer::DrawScaled(PixelWriter& writer, const NodeTransform& transform,
                             const ColorTransform& colors, const Rect& clip,
                             int32_t quality) const {
  // Quality 1 takes the nearest pixel and 2 always interpolates. Other values choose by scale: 0.4
  // by 0.75 interpolates because one side exceeds a half, while 0.4 by 0.4, or exactly 0.5 by 0.5,
  // averages. Interpolation looks at no more than four source pixels, so at small scales it would
  // pass over many of them.
  if (quality == 1) {
    DrawNearest(writer, transform, colors, clip);
  } else if (quality == 2 || transform.xScale > kFixedHalf || transform.yScale > kFixedHalf) {
    DrawBilinear(writer, transform, colors, clip);
  } else {
    DrawBoxAverage(writer, transform, colors, clip);
  }
}

// The common start of the three scaled draws: the image's bounds on the
// target, the part of them to draw, and the blitter; false when nothing is
// drawn.
bool PixelBuffer::BeginScaledDraw(PixelWriter& writer, const NodeTransform& transform,
                                  const ColorTransform& colors, const Rect& clip, Rect& bounds,
                                  Rect& area, Blitter& blit) const {
  // Tested again here because BuildMask calls DrawNearest directly, without going through Draw.
  if (writer.IsOpenGL() || !pixels_) {
    return false;
  }
  ImageBounds(transform, bounds);
  area = bounds;
  area.Intersect(clip);
  // The scaled draws divide by the width and height of the bounds, and do so only after this test
  // has found something to draw.
  if (!ClipToTarget(writer, area)) {
    return false;
  }
  blit = writer.ChooseBlitter(HasAlpha(), colors);
  return blit != nullptr;
}

void PixelBuffer::DrawNearest(PixelWriter& writer, const NodeTransform& transform,
                              const ColorTransform& colors, const Rect& clip) const {
  Rect bounds;
  Rect r;
  Blitter blit = nullptr;
  if (!BeginScaledDraw(writer, transform, colors, clip, bounds, r, blit)) {
    return;
  }
  // Source distance per target pixel. A width of 100 shown on 40 gives 163840, or 2.5, so target
  // columns 0 to 3 take source columns 0, 2, 5 and 7.
  const int64_t stepX = (static_cast<int64_t>(width_) << kFractionBits) / bounds.Width();
  const int64_t stepY = (static_cast<int64_t>(height_) << kFractionBits) / bounds.Height();
  // Starting at the clipped offset makes a partial redraw pick the same source pixels as a full
  // one.
  const int64_t rowStartX = static_cast<int64_t>(r.x0 - bounds.x0) * stepX;
  int64_t sourceY = static_cast<int64_t>(r.y0 - bounds.y0) * stepY;
  for (int32_t y = r.y0; y <= r.y1; ++y, sourceY += stepY) {
    const int32_t row =
        static_cast<int32_t>(std::min<int64_t>(sourceY >> kFractionBits, height_ - 1));
    int64_t sourceX = rowStartX;
    for (int32_t x = r.x0; x <= r.x1; ++x, sourceX += stepX) {
      const int32_t column =
          static_cast<int32_t>(std::min<int64_t>(sourceX >> kFractionBits, width_ - 1));
      blit(writer, writer.PixelAddress(x, y), PixelBytes(PixelAt(column, row)), 4, 1, colors);
    }
  }
}

void PixelBuffer::DrawBilinear(PixelWriter& writer, const NodeTransform& transform,
                               const ColorTransform& colors, const Rect& clip) const {
  Rect bounds;
  Rect r;
  Blitter blit = nullptr;
  if (!BeginScaledDraw(writer, transform, colors, clip, bounds, r, blit)) {
    return;
  }
  // The step spans one pixel less than the source, so a right and lower neighbour exists for the
  // blend. A width of 3 shown on 4 steps by 0.5 through 0, 0.5, 1 and 1.5, and the last blends
  // columns 1 and 2.
  const int64_t stepX = (static_cast<int64_t>(width_ - 1) << kFractionBits) / bounds.Width();
  const int64_t stepY = (static_cast<int64_t>(height_ - 1) << kFractionBits) / bounds.Height();
  const int64_t rowStartX = static_cast<int64_t>(r.x0 - bounds.x0) * stepX;
  int64_t sourceY = static_cast<int64_t>(r.y0 - bounds.y0) * stepY;
  for (int32_t y = r.y0; y <= r.y1; ++y, sourceY += stepY) {
    const int32_t iy =
        static_cast<int32_t>(std::min<int64_t>(sourceY >> kFractionBits, height_ - 1));
    // A neighbour whose weight is 0 is never read: on a canvas one pixel
    // high (or wide) it would lie outside the pixels.
    const int64_t fy = iy + 1 < height_ ? (sourceY & kFractionMask) : 0;
    int64_t sourceX = rowStartX;
    for (int32_t x = r.x0; x <= r.x1; ++x, sourceX += stepX) {
      const int32_t ix =
          static_cast<int32_t>(std::min<int64_t>(sourceX >> kFractionBits, width_ - 1));
      const int64_t fx = ix + 1 < width_ ? (sourceX & kFractionMask) : 0;
      const uint8_t* p00 = PixelBytes(PixelAt(ix, iy));
      const uint8_t* p10 = fx != 0 ? PixelBytes(PixelAt(ix + 1, iy)) : nullptr;
      const uint8_t* p01 = fy != 0 ? PixelBytes(PixelAt(ix, iy + 1)) : nullptr;
      const uint8_t* p11 = fx != 0 && fy != 0 ? PixelBytes(PixelAt(ix + 1, iy + 1)) : nullptr;
      uint8_t out[4];
      for (int k = 0; k < 4; ++k) {
        // Blends along the row first, then between the two rows below. With 100 and 200 and fx =
        // 16384, a quarter, the parts are 75 and 50 and the top is 125. Each product is truncated
        // on its own.
        const int64_t top = ((p00[k] * (kFractionOne - fx)) >> kFractionBits) +
                            (p10 != nullptr ? (fx * p10[k]) / kFractionOne : 0);
        int64_t bottom = 0;
        if (p01 != nullptr) {
          bottom = ((p01[k] * (kFractionOne - fx)) >> kFractionBits) +
                   (p11 != nullptr ? (fx * p11[k]) / kFractionOne : 0);
        }
        out[k] = static_cast<uint8_t>(((top * (kFractionOne - fy)) >> kFractionBits) +
                                      (fy * bottom) / kFractionOne);
      }
      blit(writer, writer.PixelAddress(x, y), out, 4, 1, colors);
    }
  }
}

// Gives each target pixel the mean of its own block of source pixels. The fraction left from one
// block is carried into the next, so blocks meet without overlapping: 10 columns shown on 4 are
// split into 2, 3, 2 and 3.
void PixelBuffer::DrawBoxAverage(PixelWriter& writer, const NodeTransform& transform,
                                 const ColorTransform& colors, const Rect& clip) const {
  Rect bounds;
  Rect r;
  Blitter blit = nullptr;
  if (!BeginScaledDraw(writer, transform, colors, clip, bounds, r, blit)) {
    return;
  }
  const int64_t stepX = (static_cast<int64_t>(width_) << kFractionBits) / bounds.Width();
  const int64_t stepY = (static_cast<int64_t>(height_) << kFractionBits) / bounds.Height();
  const int64_t startX = static_cast<int64_t>(r.x0 - bounds.x0) * stepX;
  const int64_t startY = static_cast<int64_t>(r.y0 - bounds.y0) * stepY;
  // Whole and fractional parts are taken from the clipped start, which keeps the block borders
  // where a full draw would put them.
  int64_t iy = startY >> kFractionBits;
  int64_t fy = startY & kFractionMask;
  for (int32_t y = r.y0; y <= r.y1; ++y) {
    const int64_t rows = (fy + stepY) >> kFractionBits;
    const int64_t rowEnd = std::min<int64_t>(iy + rows, height_);
    int64_t ix = startX >> kFractionBits;
    int64_t fx = startX & kFractionMask;
    for (int32_t x = r.x0; x <= r.x1; ++x) {
      const int64_t columns = (fx + stepX) >> kFractionBits;
      const int64_t columnEnd = std::min<int64_t>(ix + columns, width_);
      uint64_t sums[4] = {0, 0, 0, 0};
      uint64_t counted = 0;
      for (int64_t sy = iy; sy < rowEnd; ++sy) {
        for (int64_t sx = ix; sx < columnEnd; ++sx) {
          const uint8_t* p =
              PixelBytes(PixelAt(static_cast<int32_t>(sx), static_cast<int32_t>(sy)));
          // Fully transparent pixels count neither in the sums nor in the divisor, so their colour
          // cannot tint an edge. Two pixels of alpha 200 beside two of alpha 0 give 200, not 100.
          if (p[3] == 0) {
            continue;
          }
          for (int k = 0; k < 4; ++k) {
            sums[k] += p[k];
          }
          ++counted;
        }
      }
      uint8_t out[4] = {0, 0, 0, 0};
      // A block with nothing but transparent pixels stays at four zeros, which also avoids
      // dividing by 0.
      if (counted > 0) {
        for (int k = 0; k < 4; ++k) {
          out[k] = static_cast<uint8_t>(sums[k] / counted);
        }
      }
      blit(writer, writer.PixelAddress(x, y), out, 4, 1, colors);
      ix += columns;
      fx = (fx + stepX) & kFractionMask;
    }
    iy += rows;
    fy = (fy + stepY) & kFractionMask;
  }
}

// A size the buffer refuses still yields a canvas, only one without pixels: it draws nothing and
// has no masks.
CanvasResource::CanvasResource(const String& name, int32_t width, int32_t height, bool hasAlpha) {
  SetNameAndId(name, ++canvasCount);
  pixels_.Init(width, height, hasAlpha);
}

CanvasResource::~CanvasResource() {
  DropMasks();
  nodes_.Clear();
  pixels_.Free();
}

const String& CanvasResource::TypeName() const { return canvasTypeName; }

void CanvasResource::AddNode(CanvasNode* node) {
  nodes_.PushBack(node);
  ++nodeCount_;
}

// The count falls only when the list reports a removal, so taking out a node that was not there
// leaves it right.
void CanvasResource::RemoveNode(CanvasNode* node) {
  if (nodes_.Remove(node) != 0) {
    --nodeCount_;
  }
}

// The canvas owns its masks, and this deletes them. A pointer obtained from CollisionMaskFor is
// therefore valid only until the next call that drops masks.
void CanvasResource::DropMasks() {
  for (uint32_t i = 0; i < masks_.Count(); ++i) {
    delete *masks_.At(i);
  }
  masks_.Clear();
}

void CanvasResource::Changed() {
  LinkedListIterator<CanvasNode*> walk(nodes_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    (*walk.Current())->Invalidate(-1);
  }
  // Without alpha a mask depends on size and scale alone, so new colours cannot make it outdated
  // and it is kept.
  if (pixels_.HasAlpha()) {
    DropMasks();
  }
}

void CanvasResource::Resize(int32_t width, int32_t height) {
  // A refused resize leaves the pixels as they were, so the masks still fit them.
  if (pixels_.Resize(width, height)) {
    DropMasks();
  }
}

int CanvasResource::IsOpaqueAt(int32_t x, int32_t y) const {
  // Coordinates are in unscaled canvas pixels. An empty buffer has both sides 0, so this test also
  // keeps PixelAt away from missing pixels.
  if (x < 0 || y < 0 || x >= pixels_.GetWidth() || y >= pixels_.GetHeight()) {
    return 0;
  }
  if (!pixels_.HasAlpha()) {
    return 1;
  }
  return pixels_.PixelAt(x, y).alpha != 0 ? 1 : 0;
}

void CanvasResource::ImageBounds(const NodeTransform& transform, Rect& out) const {
  pixels_.ImageBounds(transform, out);
}

void CanvasResource::Draw(PixelWriter& writer, const NodeTransform& transform,
                          const ColorTransform& colors, const Rect& clip, int32_t quality) const {
  pixels_.Draw(writer, transform, colors, clip, quality);
}

int CanvasResource::ReadPixels(BodyReader& body) {
  const int result = pixels_.Read(body);
  // Dropped even when the result is 0, because a block that failed to expand has still replaced
  // the pixels.
  DropMasks();
  return result;
}

int CanvasResource::ReadPixels(SDL_RWops* stream) {
  BodyReader body(stream);
  return ReadPixels(body);
}

CollisionMask* CanvasResource::CollisionMaskFor(const SceneNode* node, int window) {
  if (node == nullptr) {
    return nullptr;
  }
  return CollisionMaskForScale(node->GetScaleX(window), node->GetScaleY(window));
}

// Looks for a mask with exactly these scales and builds one on the first request. A null result is
// not stored, so the next call tries again. The caller must not delete what it gets.
CollisionMask* CanvasResource::CollisionMaskForScale(Fixed xScale, Fixed yScale) {
  for (uint32_t i = 0; i < masks_.Count(); ++i) {
    CollisionMask* mask = *masks_.At(i);
    if (mask->GetScaleX() == xScale && mask->GetScaleY() == yScale) {
      return mask;
    }
  }
  CollisionMask* mask = BuildMask(xScale, yScale);
  if (mask != nullptr) {
    masks_.PushBack(mask);
  }
  return mask;
}

CollisionMask* CanvasResource::BuildMask(Fixed xScale, Fixed yScale) {
  if (!pixels_.Pixels()) {
    return nullptr;
  }
  NodeTransform scaled;
  // Placed at the origin, so the bounds give the scaled size and the target rows of the copy start
  // at 0.
  scaled.Set(FixedFromInt(0), FixedFromInt(0), xScale, yScale);
  Rect bounds;
  pixels_.ImageBounds(scaled, bounds);
  if (!bounds.IsValid()) {
    // An image scaled away to nothing gets an empty mask rather than null, so it is cached like
    // the others.
    return new CollisionMask(xScale, yScale, 0, 0);
  }
  const int32_t width = bounds.Width();
  const int32_t height = bounds.Height();
  if (!pixels_.HasAlpha()) {
    // Every pixel's bit, and none of the bits beyond the width, which the
    // whole-word counts would take for pixels.
    CollisionMask* mask = new CollisionMask(xScale, yScale, width, height);
    for (int32_t y = 0; y < height; ++y) {
      uint32_t* row = mask->GetRow(y);
      if (row == nullptr) {
        break;
      }
      MaskCursor cursor;
      cursor.Start(row, mask->GetWordsPerRow());
      cursor.SetRun(width);
    }
    return mask;
  }
  // At scale one the canvas pixels are read directly, since their width equals that of the mask;
  // otherwise the source becomes a scaled copy with the mask's dimensions.
  const Color* source = pixels_.Pixels();
  std::unique_ptr<Color[]> copy;
  if (xScale != kFixedOne || yScale != kFixedOne) {
    if (!PixelBuffer::SizeIsSound(width, height)) {
      return nullptr;
    }
    copy.reset(new (std::nothrow) Color[static_cast<size_t>(width) * height]());
    if (!copy) {
      return nullptr;
    }
    PixelWriter writer;
    if (!writer.InitForMemory(copy.get(), width, height)) {
      return nullptr;
    }
    // Nearest sampling is used whatever quality the canvas is drawn with: it picks single source
    // pixels, so the mask is not widened by alpha blended in from neighbours.
    pixels_.DrawNearest(writer, scaled, ColorTransform(), Rect(0, 0, width - 1, height - 1));
    writer.Release();
    source = copy.get();
  }
  CollisionMask* mask = new CollisionMask(xScale, yScale, width, height);
  for (int32_t y = 0; y < height; ++y) {
    uint32_t* row = mask->GetRow(y);
    if (row == nullptr) {
      break;
    }
    MaskCursor cursor;
    cursor.Start(row, mask->GetWordsPerRow());
    const Color* pixel = source + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      // The same test as IsOpaqueAt: alpha 1 already counts as solid. The cursor moves on in both
      // branches, which keeps its bit in step with x.
      if (pixel[x].alpha != 0) {
        cursor.SetAndAdvance();
      } else {
        cursor.Advance();
      }
    }
  }
  return mask;
}
