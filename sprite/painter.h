// The pixel writer: a description of one drawing target (the 16-bit screen
// surface, or a block of 32-bit pixels in memory) with the blitters that
// convert, tint and blend runs of source pixels into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sprite/geometry.h"

struct SDL_Surface;
class PixelWriter;

// Entries 1 to 8 of the blitter table: count pixels from source (of the given
// bytes per pixel: 2 screen 5-6-5, 3 red green blue, 4 blue green red alpha)
// into target, under the colour transform.
using Blitter = void (*)(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                         int32_t sourceBytesPerPixel, int32_t count, const ColorTransform& colors);
// Entry 9: count pixels, taking every step-th source pixel, converted as the
// copy entry converts them.
using SteppedBlitter = void (*)(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                                int32_t sourceBytesPerPixel, int32_t step, int32_t count);

// Indexes of the eight run blitters: four for opaque sources, then the same
// four for sources with alpha.
enum BlitterEntry : int {
  kBlitCopy = 0,
  kBlitTint = 1,
  kBlitFade = 2,
  kBlitTintFade = 3,
  kBlitAlpha = 4,
  kBlitAlphaTint = 5,
  kBlitAlphaFade = 6,
  kBlitAlphaTintFade = 7,
  kRunBlitterCount = 8,
};

class PixelWriter {
public:
  PixelWriter() = default;
  PixelWriter(const PixelWriter&) = delete;
  PixelWriter& operator=(const PixelWriter&) = delete;
  ~PixelWriter();

  // Writes into the surface, which must be 16 bits per pixel; the writer
  // does not own it. A surface of any other depth gets a writer that draws
  // nothing.
  void InitForSurface(SDL_Surface* surface);
  // Writes into width x height 32-bit pixels (bytes blue, green, red, alpha)
  // that the caller keeps. False, with SDL's error text set and nothing to
  // draw into, when no surface can be made around the block (SDL 1.2 keeps
  // the pitch in 16 bits, so a row may hold at most 16383 pixels).
  bool InitForMemory(void* pixels, int32_t width, int32_t height);
  // Takes size, pitch, pixel address and channel layout from the surface.
  void UpdateFormat();
  // Frees the surface when the writer made it; the pixels stay the caller's.
  void Release();

  bool IsOpenGL() const { return openGL_; }

  // The blitter for a run of source pixels with or without alpha under the
  // transform; null for a transform whose flags are all clear.
  Blitter ChooseBlitter(bool sourceHasAlpha, const ColorTransform& colors) const;
  Blitter GetBlitter(int entry) const { return runBlitters_[entry]; }
  SteppedBlitter GetSteppedBlitter() const { return steppedBlitter_; }

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Pitch() const { return pitch_; }
  int32_t BytesPerPixel() const { return bytesPerPixel_; }
  // Null while a surface that needs locking is not locked.
  uint8_t* Pixels() const { return pixels_; }
  void SetPixels(uint8_t* pixels) { pixels_ = pixels; }
  SDL_Surface* Surface() const { return surface_; }
  // The address of pixel (x, y); no clipping, callers clip.
  uint8_t* PixelAddress(int32_t x, int32_t y) const {
    return pixels_ + static_cast<ptrdiff_t>(y) * pitch_ +
           static_cast<ptrdiff_t>(x) * bytesPerPixel_;
  }

  uint8_t RedShift() const { return redShift_; }
  uint8_t GreenShift() const { return greenShift_; }
  uint8_t BlueShift() const { return blueShift_; }
  uint8_t AlphaShift() const { return alphaShift_; }
  uint32_t RedMask() const { return redMask_; }
  uint32_t GreenMask() const { return greenMask_; }
  uint32_t BlueMask() const { return blueMask_; }
  uint32_t AlphaMask() const { return alphaMask_; }
  uint8_t RedLoss() const { return redLoss_; }
  uint8_t GreenLoss() const { return greenLoss_; }
  uint8_t BlueLoss() const { return blueLoss_; }
  uint8_t RedIndex() const { return redIndex_; }
  uint8_t GreenIndex() const { return greenIndex_; }
  uint8_t BlueIndex() const { return blueIndex_; }

private:
  void ClearFormat();

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t pitch_ = 0;
  int32_t bytesPerPixel_ = 0;
  uint8_t* pixels_ = nullptr;
  bool openGL_ = false;
  uint8_t redShift_ = 0;
  uint8_t greenShift_ = 0;
  uint8_t blueShift_ = 0;
  uint8_t alphaShift_ = 0;
  uint32_t redMask_ = 0;
  uint32_t greenMask_ = 0;
  uint32_t blueMask_ = 0;
  uint32_t alphaMask_ = 0;
  uint8_t redLoss_ = 0;
  uint8_t greenLoss_ = 0;
  uint8_t blueLoss_ = 0;
  uint8_t redIndex_ = 0;
  uint8_t greenIndex_ = 0;
  uint8_t blueIndex_ = 0;
  Blitter runBlitters_[kRunBlitterCount] = {};
  SteppedBlitter steppedBlitter_ = nullptr;
  SDL_Surface* surface_ = nullptr;
  bool ownsSurface_ = false;
};

// Writes single pixels of a colour into a writer's target, replacing what
// is there. No clipping: the caller clips.
class PixelPlotter {
public:
  explicit PixelPlotter(const PixelWriter& writer) : writer_(writer) {}

  void PutPixel(int32_t x, int32_t y, Color color);
  void WritePixel(uint8_t* address, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

private:
  const PixelWriter& writer_;
};

// Held around a frame: locks the writer's surface when SDL says it must be
// locked, and takes the pixel address after locking. Unlock before the
// frame is presented, since a locked screen must not be updated.
class SurfaceLock {
public:
  explicit SurfaceLock(PixelWriter& writer);
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;
  ~SurfaceLock() { Unlock(); }

  // Whether the surface can be written now.
  bool Ready() const { return ready_; }
  void Unlock();

private:
  PixelWriter* writer_ = nullptr;
  bool ready_ = false;
};

// Hands out pixel blocks from one allocation; they are freed together with
// the pool, never one by one.
class LinearPool {
public:
  // A pool of the given size; an allocation that fails leaves an empty pool.
  explicit LinearPool(size_t bytes);
  LinearPool(const LinearPool&) = delete;
  LinearPool& operator=(const LinearPool&) = delete;
  ~LinearPool();

  // Null once the pool is exhausted; a request that does not fit exhausts it.
  void* Alloc(size_t bytes);

private:
  uint8_t* base_ = nullptr;
  uint8_t* current_ = nullptr;
  uint8_t* end_ = nullptr;
};
