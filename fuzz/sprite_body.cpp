// Hostile sprite bodies: every animation and frame that reads is then hit,
// bounded, masked and drawn, so a bad segment shows as a sanitizer report.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_switches.h"
#include "sprite/collision.h"
#include "sprite/painter.h"
#include "sprite/sprite_resource.h"

namespace {

// The caps of 16 animations and 64 frames bound the work of one input, whatever counts the sprite
// reports.
void Exercise(SpriteResource& sprite) {
  // Holds exactly 24 by 16 pixels on the heap, so the sanitizer can report a draw that leaves
  // them.
  std::vector<uint32_t> target(24 * 16, 0);
  PixelWriter writer;
  const bool canDraw = writer.InitForMemory(target.data(), 24, 16);
  NodeTransform at;
  at.Set(FixedFromInt(8), FixedFromInt(6), kFixedOne, kFixedOne);
  ColorTransform tint;
  tint.Set(128, 10, 255, 0, 200, 3, 190);
  for (int32_t a = 0; a < sprite.GetAnimationCount() && a < 16; ++a) {
    SpriteAnimation* animation = sprite.AnimationAt(a);
    sprite.FindAnimation(animation->GetName());
    sprite.FindAnimationById(animation->GetId());
    for (int32_t f = 0; f < animation->GetFrameCount() && f < 64; ++f) {
      Rect bounds;
      animation->ImageBounds(f, at, bounds);
      // Probes run from -3 to y 19 and x 27, so negative coordinates are tested too.
      for (int32_t y = -3; y < 20; y += 2) {
        for (int32_t x = -3; x < 30; x += 3) {
          animation->HitTestFrame(f, x, y);
        }
      }
      CollisionMask* mask = animation->CollisionMaskFor(kFixedOne, kFixedOne, f);
      if (mask != nullptr) {
        mask->CountOverlap(*mask, 1, 0, Rect(0, 0, 31, 3));
      }
      if (canDraw) {
        // Columns 0 to 23 and rows 0 to 15 span the whole target; the tinted draw below uses a
        // smaller rectangle.
        animation->DrawFrame(writer, f, at, ColorTransform(), Rect(0, 0, 23, 15));
        animation->DrawFrame(writer, f, at, tint, Rect(2, 1, 20, 12));
      }
      animation->FrameDue(30.0);
    }
  }
  writer.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte only sets the switches, before anything is read; the body starts at the second.
  ApplyFuzzSwitches(data[0]);
  SDL_RWops* stream = SDL_RWFromConstMem(data + 1, static_cast<int>(size - 1));
  {
    // The inner scope destroys the sprite before its stream is closed.
    SpriteResource sprite(stream, static_cast<uint32_t>(size - 1));
    Exercise(sprite);
  }
  SDL_RWclose(stream);
  ResetFuzzSwitches();
  return 0;
}
