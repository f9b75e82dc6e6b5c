// Hostile actor records of every format version: the kind and size, canvas
// pixels, animation entries and sequences, cursor, texts, paths and the
// version-dependent tail. Each input is one record, as it is or as changes
// to a record the writer built; loading may fail, nothing may crash, loop
// without end or allocate without bound.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "fuzz/fuzz_game.h"
#include "tools/actor_writer.h"
#include "tools/byte_writer.h"

namespace {

constexpr uint32_t kNewestVersion = 23;

// Valid records of each kind, with every optional part present.
ActorRecordSpec BuiltRecord(uint8_t choice, uint32_t version) {
  ActorRecordSpec actor;
  actor.name = "hero";
  actor.x = -40;
  actor.y = 25;
  actor.depth = 5000;
  actor.opacity = 128;
  actor.cloneIndex = 2;
  actor.activationSenderCount = 3;
  actor.cursor.imageName = "arrow";
  actor.text = ActorTextSpec{"score\n0", "font", 1, 2};
  actor.tilingMode = WrittenTilingMode::kBoth;
  switch (choice % 5) {
    case 0:
      actor.animations = {PlainAnimation("walk", 12), PlainAnimation("jump", -5000)};
      if (version >= 3) {
        actor.animations.push_back(SequenceAnimation("walk", "skip", {0, 2, 1, 2}, 15));
      }
      actor.currentAnimation = "jump";
      break;
    case 1:
      actor.kind = WrittenActorKind::kCanvas;
      actor.width = 6;
      actor.height = 5;
      break;
    case 2:
      actor.kind = WrittenActorKind::kRegionArea;
      actor.width = 60;
      actor.height = 50;
      actor.parentName = "hero";
      break;
    case 3:
      actor.name = "view";
      actor.kind = WrittenActorKind::kView;
      break;
    default:
      actor.kind = WrittenActorKind::kPlainArea;
      actor.xPathName = "orbit";
      actor.yPathName = "orbit";
      break;
  }
  return actor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  Game* game = StartFuzzGame();
  // The first byte picks the version, the second whether the rest is a
  // record or changes to a built one (and which).
  const uint32_t version = data[0] % (kNewestVersion + 1);
  const uint8_t mode = data[1];
  UseGameVersion(version);
  std::vector<uint8_t> bytes;
  if ((mode & 1) != 0) {
    // Packed canvas pixels need a packer of the version; below 19 there is
    // none, and such canvases are stored only from 22 anyway.
    bytes = ChangedRecord(ActorRecordBytes(BuiltRecord(mode >> 1, version), version), data + 2,
                          size - 2);
  } else {
    bytes.assign(data + 2, data + size);
  }
  StreamHandle stream = OpenMemoryStream(bytes);
  SDL_ClearError();
  Actor::Load(stream.get(), (mode & 0x80) != 0, version);
  SDL_ClearError();
  // Every actor made, the view and parents included, goes with the game.
  game->ClearGame();
  SDL_ClearError();
  return 0;
}
