// Drawing benchmark: a full 240 x 320 scene of 100 run-length sprites,
// redrawn through the sprite engine and, for comparison, with SDL's own
// run-length colour-key blits of the same pixels; then a frame in which
// nothing changed. Prints its figures.

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"
#include "sprite/sprite_resource.h"
#include "tools/byte_writer.h"
#include "tools/sprite_writer.h"
#include "utils/string.h"

namespace {

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;
constexpr int kSpriteCount = 100;
constexpr int kImageCount = 4;
constexpr int kImageSide = 32;
// Full red and blue with no green. Pixel() keeps its blue at 15 or less, so no sprite pixel can
// equal this value.
constexpr uint16_t kColourKey = 0xF81F;  // magenta: never a sprite pixel

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfaceHandle = std::unique_ptr<SDL_Surface, SurfaceFree>;

// A disc, every second image with a hole, as rows of opaque runs; pixels
// are a 5-6-5 gradient that never meets the colour key.
struct Image {
  std::vector<std::vector<std::pair<int, int>>> runs;  // per row: [start, end]
  // Packs red, green and blue as 5, 6 and 5 bits. The image number shifts the red ramp and sets
  // the blue, so the images differ in colour as well as in shape.
  uint16_t Pixel(int image, int x, int y) const {
    return static_cast<uint16_t>(((x + image * 5) & 31) << 11 | ((y * 2) & 63) << 5 |
                                 (image * 7 & 15));
  }
};

Image MakeImage(int index) {
  Image image;
  const double radius = kImageSide / 2.0;
  const double hole = index % 2 == 1 ? radius / 2.5 : 0.0;
  for (int y = 0; y < kImageSide; ++y) {
    std::vector<std::pair<int, int>> row;
    const double dy = y + 0.5 - radius;
    const double outer = radius * radius - dy * dy;
    if (outer > 0) {
      const int half = static_cast<int>(std::sqrt(outer));
      const int left = std::max(0, static_cast<int>(radius) - half);
      const int right = std::min(kImageSide - 1, static_cast<int>(radius) + half - 1);
      const double inner = hole * hole - dy * dy;
      if (inner > 0) {
        const int innerHalf = static_cast<int>(std::sqrt(inner));
        row.push_back({left, static_cast<int>(radius) - innerHalf - 1});
        row.push_back({static_cast<int>(radius) + innerHalf, right});
      } else if (left <= right) {
        row.push_back({left, right});
      }
    }
    image.runs.push_back(row);
  }
  return image;
}

std::unique_ptr<SpriteResource> MakeSprite(const Image& image, int index) {
  ImageSpec frame;
  frame.width = kImageSide;
  frame.height = kImageSide;
  for (int y = 0; y < kImageSide; ++y) {
    LineSpec line;
    for (const auto& [start, end] : image.runs[y]) {
      SegmentSpec segment;
      segment.start = start;
      segment.end = end;
      segment.bytesPerPixel = 2;
      for (int x = start; x <= end; ++x) {
        const uint16_t p = image.Pixel(index, x, y);
        // Low byte first, then high byte: 0xF81F would be stored as 1F F8.
        segment.pixels.push_back(static_cast<uint8_t>(p & 0xFF));
        segment.pixels.push_back(static_cast<uint8_t>(p >> 8));
      }
      line.segments.push_back(segment);
    }
    frame.lines.push_back(line);
  }
  SpriteSpec spec;
  spec.name = "ball";
  AnimationSpec animation;
  animation.name = "roll";
  animation.frames.push_back(frame);
  spec.animations.push_back(animation);

  SetLengthPrefixedStrings(true);
  SetScrambledStrings(false);
  // The level stays in force while the payload is written and while the sprite is built from it,
  // then goes back to 0. The two string settings above are left as set.
  SetImageFormatLevel(2);
  const std::vector<uint8_t> bytes = SpritePayload(spec, 2, GameStringForm::kLengthPrefixed);
  StreamHandle stream = OpenMemoryStream(bytes);
  auto sprite = std::make_unique<SpriteResource>(stream.get(), static_cast<uint32_t>(bytes.size()));
  SetImageFormatLevel(0);
  return sprite;
}

// The same pixels as a colour-keyed surface that SDL run-length encodes.
SurfaceHandle MakeKeyedSurface(const Image& image, int index, const SDL_PixelFormat* format) {
  // Taking the screen's colour masks spares the blit a pixel conversion. The alpha mask is 0, so
  // transparency comes from the key alone.
  SurfaceHandle surface(SDL_CreateRGBSurface(SDL_SWSURFACE, kImageSide, kImageSide, 16,
                                             format->Rmask, format->Gmask, format->Bmask, 0));
  for (int y = 0; y < kImageSide; ++y) {
    uint16_t* row =
        reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < kImageSide; ++x) {
      row[x] = kColourKey;
    }
    for (const auto& [start, end] : image.runs[y]) {
      for (int x = start; x <= end; ++x) {
        row[x] = image.Pixel(index, x, y);
      }
    }
  }
  // Set after the pixels are written: once SDL has run-length encoded a surface, its pixels may be
  // touched only under a lock.
  SDL_SetColorKey(surface.get(), SDL_SRCCOLORKEY | SDL_RLEACCEL, kColourKey);
  return surface;
}

// The image number indexes both the sprites and the keyed surfaces, so both ways of drawing show
// the same scene.
struct Placement {
  int image;
  int x;
  int y;
};

template <typename Frame>
double MicrosecondsPerFrame(int frames, Frame frame) {
  // The best of several rounds, so that a busy machine disturbs little.
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      frame();
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    // Each round yields its mean, and the lowest mean wins: 500 frames in 50,000 us count as 100
    // us.
    best = std::min(best, spent.count() / frames);
  }
  return best;
}

}  // namespace

int main() {
  // The final 0 keeps a driver already set in the environment; otherwise no display is needed.
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_Surface* screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 16, SDL_SWSURFACE);
  // The pixel reads and the comparison below take two bytes per pixel.
  if (screen == nullptr || screen->format->BytesPerPixel != 2) {
    std::fprintf(stderr, "no 16-bit video mode: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }

  std::vector<Image> images;
  std::vector<std::unique_ptr<SpriteResource>> sprites;
  std::vector<SurfaceHandle> keyed;
  for (int i = 0; i < kImageCount; ++i) {
    images.push_back(MakeImage(i));
    sprites.push_back(MakeSprite(images[i], i));
    keyed.push_back(MakeKeyedSurface(images[i], i, screen->format));
  }
  std::vector<Placement> placements;
  // A fixed seed gives the same scene on each run.
  uint32_t seed = 12345;
  const auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so the lowest eight are dropped.
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  for (int i = 0; i < kSpriteCount; ++i) {
    // x falls in -8 to 215 and y in -8 to 295, so some sprites cross the screen's edges and
    // clipping is timed too. Braces evaluate left to right, which fixes x as the first draw.
    placements.push_back({i % kImageCount, next(kScreenWidth - kImageSide / 2) - kImageSide / 4,
                          next(kScreenHeight - kImageSide / 2) - kImageSide / 4});
  }

  double engineFull = 0;
  double unchanged = 0;
  std::vector<uint16_t> enginePixels;
  {
    SpriteEngine engine(screen);
    for (const Placement& p : placements) {
      // The node gets a bare pointer; the sprites vector, declared outside this block, keeps the
      // resource alive longer than the engine.
      SpriteNode* node = new SpriteNode(sprites[p.image].get(), nullptr);
      node->SetPosition(p.x, p.y, kAllWindows);
      engine.GetSceneTree()->AddNode(nullptr, node);
    }
    // Draws once untimed, so that first-frame work stays out of the figures.
    engine.Draw();
    const Rect whole = engine.GetScreenRect();
    engineFull = MicrosecondsPerFrame(500, [&] {
      // Marks the whole screen as changed; without it Draw() would measure the unchanged frame, as
      // the next timing does.
      engine.InvalidateRect(whole, 0);
      engine.Draw();
    });
    unchanged = MicrosecondsPerFrame(5000, [&] { engine.Draw(); });
    // Copied before the SDL loop draws over the same screen, and without pitch padding, so row y
    // starts at y * 240.
    for (int y = 0; y < kScreenHeight; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(
          static_cast<uint8_t*>(screen->pixels) + y * screen->pitch);
      enginePixels.insert(enginePixels.end(), row, row + kScreenWidth);
    }
  }

  const double sdlBlits = MicrosecondsPerFrame(500, [&] {
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 0, 0, 0));
    for (const Placement& p : placements) {
      // Built anew for each blit, because SDL writes the clipped rectangle back into it.
      SDL_Rect where = {static_cast<Sint16>(p.x), static_cast<Sint16>(p.y), 0, 0};
      SDL_BlitSurface(keyed[p.image].get(), nullptr, screen, &where);
    }
    // Four zeros mean the whole screen.
    SDL_UpdateRect(screen, 0, 0, 0, 0);
  });
  bool same = true;
  for (int y = 0; y < kScreenHeight && same; ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(screen->pixels) +
                                                            y * screen->pitch);
    // Compares 480 bytes, the visible part of a row; the loop stops at the first row that differs.
    same = std::memcmp(row, &enginePixels[static_cast<size_t>(y) * kScreenWidth],
                       kScreenWidth * 2) == 0;
  }

  std::printf("scene: %d x %d, 16 bits per pixel, %d run-length sprites of %d x %d\n", kScreenWidth,
              kScreenHeight, kSpriteCount, kImageSide, kImageSide);
  std::printf("full redraw, sprite engine:           %8.2f us per frame\n", engineFull);
  std::printf("SDL_BlitSurface, RLE and colour key:  %8.2f us per frame\n", sdlBlits);
  std::printf("ratio engine / SDL:                   %8.3f (target <= 1.0)\n",
              engineFull / sdlBlits);
  std::printf("unchanged frame, sprite engine:       %8.3f us per frame\n", unchanged);
  std::printf("same pixels both ways:                %s\n", same ? "yes" : "NO");

  // The surfaces are freed while SDL is still up.
  keyed.clear();
  SDL_Quit();
  // Only differing pixels give 2; a ratio above the target does not change the exit code.
  return same ? 0 : 2;
}
