// Fixtures of the scene-side tests: 16-bit 5-6-5 software screens, and
// sprites and fonts built with the writers in tools/ and read back as the
// resource store reads them.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sprite/font.h"
#include "sprite/sprite_resource.h"
#include "tools/byte_writer.h"
#include "tools/font_writer.h"
#include "tools/sprite_writer.h"
#include "utils/string.h"

// The deleter that lets a unique_ptr own a surface, so a screen is released on each way out of a
// test, failed assertions included.
struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfaceHandle = std::unique_ptr<SDL_Surface, SurfaceFree>;

// The masks give red 5 bits, green 6 and blue 5, with no alpha. SDL clears the new pixels to zero,
// so a fresh screen is black, the value tests compare against for an unpainted area.
inline SurfaceHandle MakeScreen(int width = 240, int height = 320) {
  return SurfaceHandle(
      SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 16, 0xF800, 0x07E0, 0x001F, 0));
}

// The 5-6-5 value of a colour, each channel cut to its field.
constexpr uint16_t Rgb565(int red, int green, int blue) {
  // For example 124, 0, 0 gives 124 >> 3 = 15, and 15 << 11 = 0x7800.
  return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
}

inline uint16_t PixelAt(const SDL_Surface* surface, int x, int y) {
  uint16_t value;
  // The pitch counts bytes and may be wider than the visible row, so the row offset uses it and
  // not the width. Nothing checks x and y: callers stay inside the surface.
  std::memcpy(&value, static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 2, 2);
  return value;
}

inline void SetPixelAt(SDL_Surface* surface, int x, int y, uint16_t value) {
  std::memcpy(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * 2, &value, 2);
}

inline void FillScreen(SDL_Surface* surface, uint16_t value) {
  for (int y = 0; y < surface->h; ++y) {
    for (int x = 0; x < surface->w; ++x) {
      SetPixelAt(surface, x, y, value);
    }
  }
}

// How many pixels of the rectangle (inclusive ends) do not have the value.
inline int CountOther(const SDL_Surface* surface, int x0, int y0, int x1, int y1, uint16_t value) {
  // Zero means the whole rectangle holds the value. Columns 30 to 39 are ten pixels, since both
  // ends count.
  int count = 0;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      count += PixelAt(surface, x, y) != value ? 1 : 0;
    }
  }
  return count;
}

// A width x height image of one colour: one segment per row.
inline ImageSpec SolidImage(int32_t width, int32_t height, const std::vector<uint8_t>& pixel,
                            int32_t offsetX = 0, int32_t offsetY = 0, bool alpha = false) {
  ImageSpec image;
  image.offsetX = offsetX;
  image.offsetY = offsetY;
  image.width = width;
  image.height = height;
  for (int32_t y = 0; y < height; ++y) {
    LineSpec line;
    // The last column is width - 1, so a width of 10 runs from 0 to 9.
    line.segments.push_back(SolidSegment(0, width - 1, pixel, alpha));
    image.lines.push_back(line);
  }
  return image;
}

inline SpriteSpec SpriteOf(const std::string& name, const std::vector<ImageSpec>& frames,
                           const std::string& animation = "main", int32_t animationId = 1) {
  SpriteSpec sprite;
  sprite.name = name;
  AnimationSpec only;
  only.name = animation;
  only.id = animationId;
  only.frames = frames;
  sprite.animations.push_back(only);
  return sprite;
}

// Reads as the factory does: level-2 images, length-prefixed strings.
class ResourceReading {
public:
  // The three settings are global, so the old values are saved before being replaced. Clearing the
  // SDL error makes an error seen afterwards belong to this read.
  ResourceReading() {
    savedLength_ = LengthPrefixedStrings();
    savedScrambled_ = ScrambledStrings();
    savedLevel_ = ImageFormatLevel();
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
    SetImageFormatLevel(2);
    SDL_ClearError();
  }
  ~ResourceReading() {
    SetLengthPrefixedStrings(savedLength_);
    SetScrambledStrings(savedScrambled_);
    SetImageFormatLevel(savedLevel_);
  }

private:
  bool savedLength_;
  bool savedScrambled_;
  uint32_t savedLevel_;
};

// The level and string form passed to the writer must match what ResourceReading sets, or the
// bytes would be parsed by other rules. The guard is declared first and so restores the settings
// last.
inline std::unique_ptr<SpriteResource> ReadSprite(const SpriteSpec& spec) {
  ResourceReading reading;
  const std::vector<uint8_t> bytes = SpritePayload(spec, 2, GameStringForm::kLengthPrefixed);
  // The stream is declared after the bytes, so it is closed before they are freed.
  StreamHandle stream = OpenMemoryStream(bytes);
  auto sprite = std::make_unique<SpriteResource>(stream.get(), static_cast<uint32_t>(bytes.size()));
  EXPECT_STREQ(SDL_GetError(), "") << "sprite fixture " << spec.name;
  return sprite;
}

inline std::unique_ptr<FontResource> ReadFont(const FontSpec& spec) {
  ResourceReading reading;
  const std::vector<uint8_t> bytes = FontPayload(spec, 2, GameStringForm::kLengthPrefixed);
  StreamHandle stream = OpenMemoryStream(bytes);
  auto font = std::make_unique<FontResource>(stream.get(), static_cast<uint32_t>(bytes.size()));
  // A non-empty error fails the test but does not stop it, and the font is still returned.
  EXPECT_STREQ(SDL_GetError(), "") << "font fixture " << spec.sprite.name;
  return font;
}
