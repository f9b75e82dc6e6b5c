// Hostile activation-region blocks in each string form: the region count
// and each name count against the bytes that are there, rectangles of any
// size and place, start-region bytes and names of any length, from streams
// that can tell their size and from streams that cannot. Each input
// is a block as it is or changes to one the writer built; reading may fail,
// and the regions that were read are then rebuilt from the live actors,
// entered and left as the view is looked at, forgotten and removed, none of
// which may crash, hang or leave a region or an actor behind.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/game.h"
#include "engine/regions.h"
#include "fuzz/fuzz_game.h"
#include "tools/game_file_writer.h"
#include "tools/region_writer.h"

namespace {

constexpr uint32_t kNewestVersion = 23;

std::vector<RegionSpec> BuiltRegions(uint8_t choice) {
  std::vector<RegionSpec> regions = {
      RegionRecord(0, 0, 240, 320, {"rock.0", "ship.2", "Event Actor"}, 1),
      RegionRecord(-16000, -16000, 32000, 32000, {"view.0", "Axis", "a.b.c"}),
      RegionRecord(2147483000, -5, 1000, 20, {}),
      RegionRecord(10, 10, 14, -3, {"", "rock.0"}, 1),
  };
  regions.resize(1 + choice % regions.size());
  return regions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  Game* game = StartFuzzGame();
  const uint8_t mode = data[1];
  const std::vector<uint8_t> bytes =
      InputRecord(data, size, kNewestVersion, [](uint32_t version, uint8_t choice) {
        return RegionsBytes(BuiltRegions(choice), NameFormForGameVersion(version));
      });
  const uint32_t actorsBefore = game->LiveActorCount();
  // The high bit of the mode reads the block from a stream that cannot
  // seek, which only a short read can stop.
  StreamHandle stream = (mode & 0x80) != 0 ? OpenUnseekableStream(bytes) : OpenMemoryStream(bytes);
  SDL_ClearError();
  LoadRegions(stream.get());
  RebuildRegions();
  UpdateRegions();
  if ((mode & 2) != 0) {
    CreateDefaultRegion();
    AddNameToDefaultRegion(String("rock.0"));
    UpdateRegions();
  }
  ForgetRegions();
  RemoveAllRegions();
  if (game->LiveActorCount() != actorsBefore || HasRegions()) {
    __builtin_trap();
  }
  SDL_ClearError();
  return 0;
}
