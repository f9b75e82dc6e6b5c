// Canvases: rectangles of 32-bit pixels that scripts draw on and canvas
// nodes show, at any scale, with one of three resampling methods.
#pragma once

#include <cstdint>
#include <memory>

#include "sprite/geometry.h"
#include "sprite/painter.h"
#include "sprite/resources.h"

class BodyReader;
class CanvasNode;

// The pixels of a canvas, row by row from the top, each a Color (bytes blue,
// green, red, alpha), with two backup slots.
class PixelBuffer {
public:
  static constexpr uint32_t kAlphaFlag = 1;
  static constexpr int kBackupSlots = 2;
  // Resizes below this many pixels in either direction are ignored.
  static constexpr int32_t kMinimumResize = 15;

  PixelBuffer() = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;
  ~PixelBuffer() { Free(); }

  // Black pixels, transparent with alpha, opaque without. A size that is not
  // positive or too large gives a buffer of 0 by 0.
  void Init(int32_t width, int32_t height, bool hasAlpha);
  // Frees the pixels and both backups; the buffer is then 0 by 0.
  void Free();
  // Reads flags, width, height, a packed length n and n packed bytes that
  // expand into the pixels. Returns 1, or 0 on any failure (SDL's error text
  // set): then the n bytes are still skipped as far as they go, and the
  // buffer is valid: unchanged for an impossible size or a block that cannot
  // be had, zero-filled at the new size when the expansion fails.
  int Read(BodyReader& body);
  int Read(SDL_RWops* stream);
  // Keeps the old pixels at the top left, fills the rest with black alpha 1,
  // and drops both backups. Ignored below 15 pixels in either direction.
  // Returns whether the size changed.
  bool Resize(int32_t width, int32_t height);
  void SaveBackup(int slot);
  // Copies the slot back over the pixels and empties it; an empty slot
  // does nothing. Returns whether anything was restored.
  bool RestoreBackup(int slot);
  bool HasBackup(int slot) const;

  void ImageBounds(const NodeTransform& transform, Rect& out) const;
  void Draw(PixelWriter& writer, const NodeTransform& transform, const ColorTransform& colors,
            const Rect& clip, int32_t quality) const;
  void DrawScaled(PixelWriter& writer, const NodeTransform& transform, const ColorTransform& colors,
                  const Rect& clip, int32_t quality) const;
  bool BeginScaledDraw(PixelWriter& writer, const NodeTransform& transform,
                       const ColorTransform& colors, const Rect& clip, Rect& bounds, Rect& area,
                       Blitter& blit) const;
  void DrawNearest(PixelWriter& writer, const NodeTransform& transform,
                   const ColorTransform& colors, const Rect& clip) const;
  void DrawBilinear(PixelWriter& writer, const NodeTransform& transform,
                    const ColorTransform& colors, const Rect& clip) const;
  void DrawBoxAverage(PixelWriter& writer, const NodeTransform& transform,
                      const ColorTransform& colors, const Rect& clip) const;

  uint32_t GetFlags() const { return flags_; }
  bool HasAlpha() const { return (flags_ & kAlphaFlag) != 0; }
  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  Color* Pixels() { return pixels_.get(); }
  const Color* Pixels() const { return pixels_.get(); }
  // No range check: callers keep x and y inside the buffer.
  Color& PixelAt(int32_t x, int32_t y) { return pixels_[static_cast<size_t>(y) * width_ + x]; }
  const Color& PixelAt(int32_t x, int32_t y) const {
    return pixels_[static_cast<size_t>(y) * width_ + x];
  }

  // Whether width x height pixels are a size a buffer may have.
  static bool SizeIsSound(int32_t width, int32_t height);

private:
  void FreeBackups();

  uint32_t flags_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::unique_ptr<Color[]> pixels_;
  std::unique_ptr<Color[]> backups_[kBackupSlots];
};

class CanvasResource : public Resource {
public:
  // Each canvas takes its id from one process-wide count: 1, 2, 3, ...
  CanvasResource(const String& name, int32_t width, int32_t height, bool hasAlpha);
  ~CanvasResource() override;

  uint32_t TypeCode() const override { return kCanvasResourceType; }
  const String& TypeName() const override;
  CanvasResource* AsCanvasResource() override { return this; }
  // The mask at the node's scales in that window, from the cache or built.
  CollisionMask* CollisionMaskFor(const SceneNode* node, int window) override;
  // The cached mask for the scales, built on first use: from the alpha
  // bytes (scaled by the nearest method) for a canvas with alpha, every
  // pixel set for one without. Null when no mask can be had.
  CollisionMask* CollisionMaskForScale(Fixed xScale, Fixed yScale);

  // The nodes that show the canvas register from their constructors and
  // unregister from their destructors.
  void AddNode(CanvasNode* node);
  void RemoveNode(CanvasNode* node);
  int32_t GetNodeCount() const { return nodeCount_; }

  // After every change of the pixels: the nodes showing the canvas are
  // redrawn, and masks built from alpha are dropped.
  void Changed();
  // Resizing drops the cached masks along with the backups.
  void Resize(int32_t width, int32_t height);
  // 0 outside the canvas; 1 everywhere inside one without alpha; else
  // whether the pixel's alpha is not 0.
  int IsOpaqueAt(int32_t x, int32_t y) const;
  void ImageBounds(const NodeTransform& transform, Rect& out) const;
  void Draw(PixelWriter& writer, const NodeTransform& transform, const ColorTransform& colors,
            const Rect& clip, int32_t quality) const;
  // Reads the canvas pixel stream; the cached masks are dropped.
  int ReadPixels(BodyReader& body);
  int ReadPixels(SDL_RWops* stream);
  void SaveBackup(int slot) { pixels_.SaveBackup(slot); }
  bool RestoreBackup(int slot) { return pixels_.RestoreBackup(slot); }

  PixelBuffer& GetPixels() { return pixels_; }
  const PixelBuffer& GetPixels() const { return pixels_; }
  int32_t GetWidth() const { return pixels_.GetWidth(); }
  int32_t GetHeight() const { return pixels_.GetHeight(); }
  uint32_t GetMaskCount() const { return masks_.Count(); }

private:
  void DropMasks();
  CollisionMask* BuildMask(Fixed xScale, Fixed yScale);

  PixelBuffer pixels_;
  int32_t nodeCount_ = 0;
  LinkedList<CanvasNode*> nodes_;
  GrowArray<CollisionMask*> masks_;
};
