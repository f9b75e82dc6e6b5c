// Hostile path records in each string form: the name, the sizes, the key
// count against the bytes that are there, the keys' doubles (any bits,
// NaN and infinities included) and frames in any order. Each input is a
// record as it is or changes to one the writer built; reading may fail,
// and a path that reads is asked for its point at every frame and retimed,
// none of which may crash, read past the keys or hang.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/path.h"
#include "fuzz/fuzz_game.h"
#include "tools/path_writer.h"

namespace {

constexpr uint32_t kNewestVersion = 23;
// Retiming walks every frame and finds each point through the keys; past
// this much work a run would only be slow, never wrong.
constexpr uint64_t kRetimeWork = 2'000'000;

PathRecordSpec BuiltPath(uint8_t choice) {
  PathRecordSpec path;
  path.name = "orbit";
  path.frameCount = 40;
  path.startX = 12;
  path.startY = -7;
  PathKeySpec a;
  PathKeySpec b;
  b.x = 50;
  b.y = -20;
  b.frame = 15;
  b.tension = 0.5;
  b.linear = static_cast<int16_t>(choice & 1);
  PathKeySpec c;
  c.x = -30;
  c.y = 80;
  c.frame = 30;
  c.bias = -1;
  c.continuity = 2;
  PathKeySpec d;
  d.x = 5;
  d.y = 5;
  d.frame = 40;
  path.keys = {a, b, c, d};
  path.keys.resize(1 + choice % 4);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  StartFuzzGame();
  const std::vector<uint8_t> bytes = InputRecord(
      data, size, kNewestVersion,
      [](uint32_t version, uint8_t choice) { return PathRecordBytes(BuiltPath(choice), version); });
  StreamHandle stream = OpenMemoryStream(bytes);
  SDL_ClearError();
  Path path{String()};
  if (path.Read(stream.get())) {
    const int32_t last = std::min<int32_t>(path.FrameCount() + 2, 600);
    for (int32_t frame = -2; frame <= last; ++frame) {
      int32_t x = 0;
      int32_t y = 0;
      path.PointAt(frame, x, y);
    }
    path.KeyAtFrame(path.FrameCount());
    path.SetKeyPosition(path.GetKeyCount(), 1, 1);
    const uint64_t keys = path.GetKeyCount();
    if (uint64_t{static_cast<uint32_t>(path.FrameCount())} * (keys + 1) <= kRetimeWork) {
      path.RetimeByLength();
    }
  }
  SDL_ClearError();
  return 0;
}
