/*
 * Converts runs of source pixels into a 16-bit surface or a 32-bit memory block. An Init call
 * fills the writer's format fields and its table of blitters; ChooseBlitter then picks an entry
 * from the colour transform's flags, and the caller runs it on clipped addresses. The converting
 * entries are instances of BlitRun, which combines a source decoder, a target and a blend rule;
 * plain copies bypass it where the formats match. A surface that needs locking must be held by a
 * SurfaceLock while pixels are written, because the writer has no pixel address otherwise.
 */
#include "sprite/painter.h"

#include <SDL.h>

#include <cstring>
#include <new>

namespace {

// ---------------------------------------------------------------------------
// Source pixels, by bytes per pixel. They may lie at any address (run-length
// pixels come straight from the stored block), so they are read bytewise.

struct Channels {
  // Wider than a byte, so that a tint can carry a channel past 255 and the target decides what
  // remains of it.
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t alpha;
};

// The general template has no body, so a depth without a specialisation fails to compile. Depths
// without alpha report 255.
template <int kBytes>
struct SourcePixel;

// The screen's own 5-6-5 layout, little-endian.
template <>
struct SourcePixel<2> {
  static constexpr bool kHasAlpha = false;
  static Channels Read(const uint8_t* p) {
    const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
    // Each field moves to the top of its byte and the low bits stay 0, so 0xFFFF reads as 248,
    // 252, 248. Green gets there in one shift: bits 5 to 10 land on bits 2 to 7, and 0xFC drops
    // red's and blue's leftovers.
    return {static_cast<int32_t>((v >> 11) << 3), static_cast<int32_t>((v >> 3) & 0xFC),
            static_cast<int32_t>((v & 31) << 3), 255};
  }
};

template <>
struct SourcePixel<3> {
  static constexpr bool kHasAlpha = false;
  static Channels Read(const uint8_t* p) { return {p[0], p[1], p[2], 255}; }
};

template <>
struct SourcePixel<4> {
  static constexpr bool kHasAlpha = true;
  static Channels Read(const uint8_t* p) { return {p[2], p[1], p[0], p[3]}; }
};

// ---------------------------------------------------------------------------
// Targets. A channel value reaching a target may exceed 255 (tints are not
// clamped); each target keeps only what its field holds.

// The 16-bit screen surface, in the channel layout of its format, read once
// per run.
class SurfaceTarget {
public:
  static constexpr int kBytes = 2;

  explicit SurfaceTarget(const PixelWriter& writer)
      : redMask_(writer.RedMask()),
        greenMask_(writer.GreenMask()),
        blueMask_(writer.BlueMask()),
        redField_(writer.RedMask() >> writer.RedShift()),
        greenField_(writer.GreenMask() >> writer.GreenShift()),
        blueField_(writer.BlueMask() >> writer.BlueShift()),
        redShift_(writer.RedShift()),
        greenShift_(writer.GreenShift()),
        blueShift_(writer.BlueShift()),
        redLoss_(writer.RedLoss()),
        greenLoss_(writer.GreenLoss()),
        blueLoss_(writer.BlueLoss()) {}

  Channels Load(const uint8_t* target) const {
    uint16_t p;
    std::memcpy(&p, target, sizeof p);
    // Widens the fields the way the 5-6-5 decoder does. Storing the result unchanged gives back
    // the same field bits, since Store shifts by the same losses.
    return {static_cast<int32_t>(((p & redMask_) >> redShift_) << redLoss_),
            static_cast<int32_t>(((p & greenMask_) >> greenShift_) << greenLoss_),
            static_cast<int32_t>(((p & blueMask_) >> blueShift_) << blueLoss_), 255};
  }

  void StoreOpaque(uint8_t* target, const Channels& c) const { Store(target, c); }
  void StoreBlended(uint8_t* target, const Channels& c, int32_t) const { Store(target, c); }

private:
  void Store(uint8_t* target, const Channels& c) const {
    // Masking before the final shift keeps an overflowing tint out of the neighbouring channel.
    // With a loss of 3, a red of 264 becomes 33, and 33 & 31 leaves 1: the channel wraps to dark,
    // it does not saturate.
    const uint32_t value =
        (((static_cast<uint32_t>(c.red) >> redLoss_) & redField_) << redShift_) |
        (((static_cast<uint32_t>(c.green) >> greenLoss_) & greenField_) << greenShift_) |
        (((static_cast<uint32_t>(c.blue) >> blueLoss_) & blueField_) << blueShift_);
    const uint16_t p = static_cast<uint16_t>(value);
    std::memcpy(target, &p, sizeof p);
  }

  uint32_t redMask_, greenMask_, blueMask_;
  // The masks moved down to bit 0: a red mask of 0xF800 with shift 11 gives 0x1F.
  uint32_t redField_, greenField_, blueField_;
  uint8_t redShift_, greenShift_, blueShift_;
  // How many low bits a channel gives up on its way from 8 bits to its field: 3 for a 5-bit field,
  // 2 for a 6-bit one.
  uint8_t redLoss_, greenLoss_, blueLoss_;
};

// 32-bit pixels in memory, bytes blue, green, red, alpha. An opaque pixel
// gets the alpha byte 255, a blended one the blend factor.
class MemoryTarget {
public:
  static constexpr int kBytes = 4;

  // The byte order is fixed, so nothing is read from the writer; the parameter lets BlitRun
  // construct either target the same way.
  explicit MemoryTarget(const PixelWriter&) {}

  Channels Load(const uint8_t* target) const {
    return {target[2], target[1], target[0], target[3]};
  }
  void StoreOpaque(uint8_t* target, const Channels& c) const { Store(target, c, 255); }
  void StoreBlended(uint8_t* target, const Channels& c, int32_t factor) const {
    Store(target, c, factor);
  }

private:
  static void Store(uint8_t* target, const Channels& c, int32_t alpha) {
    target[0] = StoredChannelByte(c.blue);
    target[1] = StoredChannelByte(c.green);
    target[2] = StoredChannelByte(c.red);
    target[3] = StoredChannelByte(alpha);
  }
};

// ---------------------------------------------------------------------------
// The pipeline: decode, tint, blend factor, blend, store.

enum class Factor {
  kOpaque,     // entries 1 and 2
  kTransform,  // entries 3 and 4: the transform's alpha
  kPixel,      // entries 5 and 6: the pixel's alpha, 0 skipped, 255 opaque
  kProduct,    // entries 7 and 8: pixel alpha times transform alpha
};

// Tint and blend rule are template arguments, so the choice between them costs nothing per pixel.
// Both blocks must hold count pixels; a count of 0 or less draws nothing.
template <class Target, int kBytes, bool kTint, Factor kFactor>
void BlitRun(const PixelWriter& writer, uint8_t* target, const uint8_t* source, int32_t count,
             const ColorTransform& colors) {
  const Target out(writer);
  const Color multiplier = colors.multiplier;
  const Color adder = colors.adder;
  const int32_t transformAlpha = colors.GetAlpha();
  for (int32_t i = 0; i < count; ++i, target += Target::kBytes, source += kBytes) {
    Channels c = SourcePixel<kBytes>::Read(source);
    // Tested before any tinting, so a fully transparent pixel leaves the target untouched, its
    // alpha byte included. The kProduct entries have no such skip: they blend and store even at
    // factor 0.
    if constexpr (kFactor == Factor::kPixel && SourcePixel<kBytes>::kHasAlpha) {
      if (c.alpha == 0) {
        continue;
      }
    }
    if constexpr (kTint) {
      c.red = TintChannel(c.red, multiplier.red, adder.red);
      c.green = TintChannel(c.green, multiplier.green, adder.green);
      c.blue = TintChannel(c.blue, multiplier.blue, adder.blue);
    }
    int32_t factor = 255;
    if constexpr (kFactor == Factor::kOpaque) {
      out.StoreOpaque(target, c);
      continue;
    } else if constexpr (kFactor == Factor::kTransform) {
      factor = transformAlpha;
    } else if constexpr (kFactor == Factor::kPixel) {
      if (!SourcePixel<kBytes>::kHasAlpha || c.alpha == 255) {
        out.StoreOpaque(target, c);
        continue;
      }
      factor = c.alpha;
    } else {
      // The shift by 8 stands in for a division by 255, so products come out slightly low: 255
      // with 255 gives 254, and 128 with 128 gives 64. A source without alpha counts as 255.
      factor = SourcePixel<kBytes>::kHasAlpha ? (c.alpha * transformAlpha) >> 8
                                              : (transformAlpha * 255) >> 8;
    }
    // The target's old alpha takes no part in the blend; a memory target replaces it with the
    // factor in StoreBlended.
    const Channels d = out.Load(target);
    const uint8_t f = static_cast<uint8_t>(factor);
    c.red = BlendChannel(c.red, d.red, f);
    c.green = BlendChannel(c.green, d.green, f);
    c.blue = BlendChannel(c.blue, d.blue, f);
    out.StoreBlended(target, c, factor);
  }
}

// One blitter entry for every source depth; unknown depths draw nothing.
template <class Target, bool kTint, Factor kFactor>
void BlitEntry(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
               int32_t sourceBytesPerPixel, int32_t count, const ColorTransform& colors) {
  // Turns the run-time depth into a template argument once per run, which keeps this test out of
  // the pixel loop.
  switch (sourceBytesPerPixel) {
    case 2: BlitRun<Target, 2, kTint, kFactor>(writer, target, source, count, colors); break;
    case 3: BlitRun<Target, 3, kTint, kFactor>(writer, target, source, count, colors); break;
    case 4: BlitRun<Target, 4, kTint, kFactor>(writer, target, source, count, colors); break;
    default: break;
  }
}

// The screen takes 2-byte sources in its own format unchanged, for opaque
// copies and for blends by pixel alpha (which such sources do not have).
template <Factor kFactor>
void SurfaceCopyEntry(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                      int32_t sourceBytesPerPixel, int32_t count, const ColorTransform& colors) {
  // These bytes never pass through the target's masks, so the copy relies on source and surface
  // sharing one layout.
  if (sourceBytesPerPixel == 2) {
    // A negative count would turn into a huge size_t in the memcpy.
    if (count > 0) {
      std::memcpy(target, source, static_cast<size_t>(count) * 2);
    }
    return;
  }
  BlitEntry<SurfaceTarget, false, kFactor>(writer, target, source, sourceBytesPerPixel, count,
                                           colors);
}

// A memory target takes 4-byte sources unchanged, alpha included.
void MemoryCopyEntry(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                     int32_t sourceBytesPerPixel, int32_t count, const ColorTransform& colors) {
  // Pixels with alpha 0 overwrite the target here too, whereas sources of other depths are stored
  // with alpha 255.
  if (sourceBytesPerPixel == 4) {
    if (count > 0) {
      std::memcpy(target, source, static_cast<size_t>(count) * 4);
    }
    return;
  }
  BlitEntry<MemoryTarget, false, Factor::kOpaque>(writer, target, source, sourceBytesPerPixel,
                                                  count, colors);
}

// Calls the copy blitter for one pixel at a time and moves the source by step pixels: step 3 over
// 4-byte pixels advances 12 bytes. A negative step walks the source backwards from the given
// address.
template <class Target>
void SteppedCopy(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                 int32_t sourceBytesPerPixel, int32_t step, int32_t count, Blitter copy) {
  // Needed for the Blitter signature; the copy entries neither tint nor fade.
  const ColorTransform identity;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(step) * sourceBytesPerPixel;
  for (int32_t i = 0; i < count; ++i, target += Target::kBytes, source += stride) {
    copy(writer, target, source, sourceBytesPerPixel, 1, identity);
  }
}

void SurfaceStepped(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                    int32_t sourceBytesPerPixel, int32_t step, int32_t count) {
  SteppedCopy<SurfaceTarget>(writer, target, source, sourceBytesPerPixel, step, count,
                             SurfaceCopyEntry<Factor::kOpaque>);
}

void MemoryStepped(const PixelWriter& writer, uint8_t* target, const uint8_t* source,
                   int32_t sourceBytesPerPixel, int32_t step, int32_t count) {
  SteppedCopy<MemoryTarget>(writer, target, source, sourceBytesPerPixel, step, count,
                            MemoryCopyEntry);
}

// The blitters of a target the writer cannot draw into.
void DrawNothing(const PixelWriter&, uint8_t*, const uint8_t*, int32_t, int32_t,
                 const ColorTransform&) {}
void DrawNothingStepped(const PixelWriter&, uint8_t*, const uint8_t*, int32_t, int32_t, int32_t) {}

// The order must match BlitterEntry, because ChooseBlitter reaches the second half by adding
// kBlitAlpha to an index of the first.
constexpr Blitter kSurfaceBlitters[kRunBlitterCount] = {
    SurfaceCopyEntry<Factor::kOpaque>,
    BlitEntry<SurfaceTarget, true, Factor::kOpaque>,
    BlitEntry<SurfaceTarget, false, Factor::kTransform>,
    BlitEntry<SurfaceTarget, true, Factor::kTransform>,
    SurfaceCopyEntry<Factor::kPixel>,
    BlitEntry<SurfaceTarget, true, Factor::kPixel>,
    BlitEntry<SurfaceTarget, false, Factor::kProduct>,
    BlitEntry<SurfaceTarget, true, Factor::kProduct>,
};

// The fifth entry cannot be MemoryCopyEntry as the first is: a raw copy would write transparent
// pixels over the target instead of skipping them.
constexpr Blitter kMemoryBlitters[kRunBlitterCount] = {
    MemoryCopyEntry,
    BlitEntry<MemoryTarget, true, Factor::kOpaque>,
    BlitEntry<MemoryTarget, false, Factor::kTransform>,
    BlitEntry<MemoryTarget, true, Factor::kTransform>,
    BlitEntry<MemoryTarget, false, Factor::kPixel>,
    BlitEntry<MemoryTarget, true, Factor::kPixel>,
    BlitEntry<MemoryTarget, false, Factor::kProduct>,
    BlitEntry<MemoryTarget, true, Factor::kProduct>,
};

// SDL 1.2 keeps a surface's pitch in 16 bits.
constexpr int32_t kLargestPitch = 0xFFFF;

}  // namespace

PixelWriter::~PixelWriter() { Release(); }

void PixelWriter::ClearFormat() {
  width_ = 0;
  height_ = 0;
  pitch_ = 0;
  bytesPerPixel_ = 0;
  pixels_ = nullptr;
  redShift_ = greenShift_ = blueShift_ = alphaShift_ = 0;
  redMask_ = greenMask_ = blueMask_ = alphaMask_ = 0;
  redLoss_ = greenLoss_ = blueLoss_ = 0;
  redIndex_ = greenIndex_ = blueIndex_ = 0;
}

// UpdateFormat has to run before the depth test, since Release has just set bytesPerPixel_ to 0.
// The unsuitable cases get do-nothing functions, so the table holds no null pointers afterwards.
void PixelWriter::InitForSurface(SDL_Surface* surface) {
  Release();
  surface_ = surface;
  ownsSurface_ = false;
  openGL_ = surface != nullptr && (surface->flags & SDL_OPENGL) != 0;
  UpdateFormat();
  const bool drawable = surface != nullptr && bytesPerPixel_ == 2;
  for (int i = 0; i < kRunBlitterCount; ++i) {
    runBlitters_[i] = drawable ? kSurfaceBlitters[i] : DrawNothing;
  }
  steppedBlitter_ = drawable ? SurfaceStepped : DrawNothingStepped;
}

// The blitters are installed before the arguments are checked, so the table is filled even on
// failure; Pixels() is then null and the size 0 by 0.
bool PixelWriter::InitForMemory(void* pixels, int32_t width, int32_t height) {
  Release();
  openGL_ = false;
  for (int i = 0; i < kRunBlitterCount; ++i) {
    runBlitters_[i] = kMemoryBlitters[i];
  }
  steppedBlitter_ = MemoryStepped;
  // 65535 / 4 allows 16383 pixels, a pitch of 65532; one more would need 65536. The limit also
  // keeps width * 4 from overflowing.
  if (pixels == nullptr || width <= 0 || height <= 0 || width > kLargestPitch / 4) {
    SDL_SetError("No pixel block of %d x %d pixels can be drawn into", static_cast<int>(width),
                 static_cast<int>(height));
    return false;
  }
  surface_ = SDL_CreateRGBSurfaceFrom(pixels, width, height, 32, width * 4, 0xff0000u, 0xff00u,
                                      0xffu, 0xff000000u);
  if (surface_ == nullptr) {
    return false;
  }
  // Set once the surface exists, so that Release frees surfaces made here and never one passed to
  // InitForSurface.
  ownsSurface_ = true;
  UpdateFormat();
  return true;
}

// Clearing first means a missing surface leaves zeros, not the previous target's layout. The
// blitters are not chosen again here, so a surface whose depth has changed needs InitForSurface.
void PixelWriter::UpdateFormat() {
  ClearFormat();
  if (surface_ == nullptr || surface_->format == nullptr) {
    return;
  }
  const SDL_PixelFormat* format = surface_->format;
  width_ = surface_->w;
  height_ = surface_->h;
  pitch_ = surface_->pitch;
  bytesPerPixel_ = format->BytesPerPixel;
  pixels_ = static_cast<uint8_t*>(surface_->pixels);
  redShift_ = format->Rshift;
  greenShift_ = format->Gshift;
  blueShift_ = format->Bshift;
  alphaShift_ = format->Ashift;
  redMask_ = format->Rmask;
  greenMask_ = format->Gmask;
  blueMask_ = format->Bmask;
  alphaMask_ = format->Amask;
  redLoss_ = format->Rloss;
  greenLoss_ = format->Gloss;
  blueLoss_ = format->Bloss;
  // Turns a bit shift into a byte offset within the pixel, so shift 16 gives byte 2; WritePixel
  // uses these for 3-byte pixels.
  redIndex_ = static_cast<uint8_t>(redShift_ / 8);
  greenIndex_ = static_cast<uint8_t>(greenShift_ / 8);
  blueIndex_ = static_cast<uint8_t>(blueShift_ / 8);
}

// Can be called repeatedly, as the surface pointer is dropped after the first call. The blitter
// table keeps its entries.
void PixelWriter::Release() {
  if (ownsSurface_ && surface_ != nullptr) {
    SDL_FreeSurface(surface_);
  }
  surface_ = nullptr;
  ownsSurface_ = false;
  ClearFormat();
}

// The identity flag wins over the other two. A transform with both alpha and colour takes entry 3,
// or 3 + 4 = 7 when the source has alpha.
Blitter PixelWriter::ChooseBlitter(bool sourceHasAlpha, const ColorTransform& colors) const {
  int entry;
  if (colors.identity != 0) {
    entry = kBlitCopy;
  } else if (colors.hasAlpha != 0) {
    entry = colors.hasColor != 0 ? kBlitTintFade : kBlitFade;
  } else if (colors.hasColor != 0) {
    entry = kBlitTint;
  } else {
    return nullptr;
  }
  return runBlitters_[sourceHasAlpha ? entry + kBlitAlpha : entry];
}

void PixelPlotter::PutPixel(int32_t x, int32_t y, Color color) {
  // Must be checked before PixelAddress, which would add the offset to a null base and give a
  // non-null address that WritePixel could not recognise.
  if (writer_.Pixels() == nullptr) {
    return;
  }
  WritePixel(writer_.PixelAddress(x, y), color.red, color.green, color.blue, color.alpha);
}

void PixelPlotter::WritePixel(uint8_t* address, uint8_t red, uint8_t green, uint8_t blue,
                              uint8_t alpha) {
  const SDL_Surface* surface = writer_.Surface();
  if (surface == nullptr || address == nullptr) {
    return;
  }
  // SDL packs the colour in the surface's own layout. The 3-byte case below places the channels
  // itself and drops alpha; depths other than 2, 3 and 4 write nothing.
  const uint32_t value = SDL_MapRGBA(surface->format, red, green, blue, alpha);
  switch (writer_.BytesPerPixel()) {
    case 2: {
      const uint16_t p = static_cast<uint16_t>(value);
      std::memcpy(address, &p, sizeof p);
      break;
    }
    case 3:
      address[writer_.RedIndex()] = red;
      address[writer_.GreenIndex()] = green;
      address[writer_.BlueIndex()] = blue;
      break;
    case 4: std::memcpy(address, &value, sizeof value); break;
    default: break;
  }
}

SurfaceLock::SurfaceLock(PixelWriter& writer) {
  SDL_Surface* surface = writer.Surface();
  if (surface == nullptr) {
    // Without a surface there is nothing to lock, so a pixel address set by hand is enough.
    ready_ = writer.Pixels() != nullptr;
    return;
  }
  if (SDL_MUSTLOCK(surface)) {
    if (SDL_LockSurface(surface) != 0) {
      // Clears any stale address, so PutPixel draws nothing. writer_ stays null, so Unlock will
      // not release a lock that was never taken.
      writer.SetPixels(nullptr);
      return;
    }
    writer_ = &writer;
  }
  // Read after locking, because SDL may supply the address only then.
  writer.SetPixels(static_cast<uint8_t*>(surface->pixels));
  ready_ = writer.Pixels() != nullptr;
}

// Does nothing when no lock was taken, and then Ready() keeps its value. The writer must still
// hold the locked surface, since it is asked for it again here.
void SurfaceLock::Unlock() {
  if (writer_ == nullptr) {
    return;
  }
  SDL_Surface* surface = writer_->Surface();
  SDL_UnlockSurface(surface);
  // SDL counts nested locks, so the address is dropped only when the last one is gone and an outer
  // lock can go on drawing.
  if (surface->locked == 0) {
    writer_->SetPixels(nullptr);
  }
  // Makes a second call harmless, such as the destructor's after an explicit Unlock.
  writer_ = nullptr;
  ready_ = false;
}

LinearPool::LinearPool(size_t bytes) {
  // A size of 0 still allocates one byte, but end_ then equals base_, so Alloc returns null at
  // once.
  base_ = new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1];
  current_ = base_;
  end_ = base_ != nullptr ? base_ + bytes : nullptr;
}

LinearPool::~LinearPool() { delete[] base_; }

// Blocks follow one another without padding, so their alignment depends on the sizes requested
// before.
void* LinearPool::Alloc(size_t bytes) {
  if (current_ == nullptr || current_ >= end_) {
    return nullptr;
  }
  // Comparing with the space left avoids forming a pointer past the end. In a pool of 100 bytes,
  // requests for 60 and then 50 fail on the second, and a later request for 10 fails too, although
  // 40 bytes were free.
  if (bytes > static_cast<size_t>(end_ - current_)) {
    current_ = end_;
    return nullptr;
  }
  uint8_t* block = current_;
  current_ += bytes;
  return block;
}
