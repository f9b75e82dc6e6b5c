// Hostile canvas pixel streams: whatever reads is then drawn at several
// scales and qualities, masked and resized.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sprite/canvas_resource.h"
#include "sprite/collision.h"
#include "sprite/painter.h"
#include "utils/game_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // Sizes up to the body limit are refused or read like any other, only
  // slowly (the failed expansion zero-fills them); the unit tests cover
  // them, so the fuzzer spends its runs on small canvases.
  if (size >= 13) {
    const int64_t width = static_cast<int32_t>(data[5] | (data[6] << 8) | (data[7] << 16) |
                                               (static_cast<uint32_t>(data[8]) << 24));
    const int64_t height = static_cast<int32_t>(data[9] | (data[10] << 8) | (data[11] << 16) |
                                                (static_cast<uint32_t>(data[12]) << 24));
    if (width * height > 65536) {
      return 0;
    }
  }
  static const int32_t kVersions[] = {18, 19, 20};
  SetGameFormatVersion(kVersions[data[0] % 3]);
  SDL_RWops* stream = SDL_RWFromConstMem(data + 1, static_cast<int>(size - 1));
  {
    CanvasResource canvas(String("fuzz"), 16, 16, (data[0] & 4) != 0);
    canvas.SaveBackup(1);
    canvas.ReadPixels(stream);
    if (static_cast<int64_t>(canvas.GetWidth()) * canvas.GetHeight() <= 256 * 256) {
      std::vector<uint32_t> target(20 * 20, 0);
      PixelWriter writer;
      if (writer.InitForMemory(target.data(), 20, 20)) {
        const Fixed scales[] = {kFixedOne, 0x6000, 0x9000, 0x18000, 0x3000};
        for (Fixed scale : scales) {
          NodeTransform at;
          at.Set(FixedFromInt(-2), FixedFromInt(1), scale, scale);
          for (int32_t quality = 0; quality < 4; ++quality) {
            canvas.Draw(writer, at, ColorTransform(), Rect(0, 0, 19, 19), quality);
          }
        }
        writer.Release();
      }
      canvas.CollisionMaskForScale(kFixedOne, kFixedOne);
      canvas.CollisionMaskForScale(0x8000, 0x18000);
    }
    canvas.RestoreBackup(1);
    canvas.Changed();
    canvas.Resize(17, 15);
    canvas.IsOpaqueAt(3, 3);
  }
  SDL_RWclose(stream);
  SetGameFormatVersion(0);
  return 0;
}
