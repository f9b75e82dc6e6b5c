// Hostile tile-set records inside actor records: the prototype name, the
// layout, the animation names by index and the tiles, on sprite actors with
// frames to show and on actors without a sprite node. Each input is the
// tile record as it is (in a valid actor record), or changes to a whole
// actor record the writer built with tiles. The tile set is then weighed,
// copied and painted; nothing may crash, loop without end or allocate
// without bound.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/tiles.h"
#include "fuzz/fuzz_game.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "sprite/sprite_resource.h"
#include "tools/actor_writer.h"
#include "tools/byte_writer.h"
#include "tools/sprite_writer.h"
#include "tools/tile_writer.h"

namespace {

constexpr uint32_t kNewestVersion = 23;

ImageSpec Solid(int32_t width, int32_t height) {
  ImageSpec image;
  image.width = width;
  image.height = height;
  for (int32_t y = 0; y < height; ++y) {
    LineSpec line;
    line.segments.push_back(SolidSegment(0, width - 1, Pixel565(0, 255, 0)));
    image.lines.push_back(line);
  }
  return image;
}

// The tiles' sprite, with frames of different sizes; an actor's deletion
// takes it out of the store, so it is put back for each input.
void StoreTileSprite() {
  ResourceStore* store = GetSpriteEngine()->GetResourceStore();
  if (store->FindSprite(String("floor")) != nullptr) {
    return;
  }
  SpriteSpec sprite;
  sprite.name = "floor";
  AnimationSpec grass;
  grass.name = "grass";
  grass.frames = {Solid(4, 4), Solid(2, 3), Solid(1, 1)};
  AnimationSpec rock;
  rock.name = "rock";
  rock.frames = {Solid(3, 3)};
  sprite.animations = {grass, rock};
  SetImageFormatLevel(2);
  const std::vector<uint8_t> payload = SpritePayload(sprite, 2, GameStringForm::kLengthPrefixed);
  StreamHandle stream = OpenMemoryStream(payload);
  SpriteResource* resource =
      new SpriteResource(stream.get(), static_cast<uint32_t>(payload.size()));
  resource->SetNameAndId(String("floor"), 0);
  store->Add(resource);
}

TileSetSpec BuiltTiles(uint8_t choice) {
  TileSetSpec tiles;
  tiles.prototypeAnimation = (choice & 1) != 0 ? "rock" : "missing";
  for (int i = 0; i < 7; ++i) {
    tiles.layout[i] = i * 3 - 5;
  }
  tiles.animationNames = {"grass", "rock", ""};
  tiles.tiles = {{1, 0, 0, 0, 0},
                 {2, 1, 0, -8, 12},
                 {3, 0, 9, 4, 4},
                 {1, 2, 1, 9, 9},
                 {7, 40, 2, 100000, -100000}};
  return tiles;
}

ActorRecordSpec Floor(uint8_t choice, std::vector<uint8_t> tileRecord) {
  ActorRecordSpec actor;
  actor.name = "floor";
  actor.cloneIndex = 1;
  if ((choice & 2) != 0) {
    actor.kind = WrittenActorKind::kPlainArea;
  } else {
    actor.animations = {PlainAnimation("grass"), PlainAnimation("rock")};
    actor.currentAnimation = "grass";
  }
  actor.tileSetRecord = std::move(tileRecord);
  return actor;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  Game* game = StartFuzzGame();
  StoreTileSprite();
  // The first byte picks the version, the second whether the rest is a tile
  // record or changes to a built actor record (and which).
  const uint32_t version = data[0] % (kNewestVersion + 1);
  const uint8_t mode = data[1];
  UseGameVersion(version);
  const uint8_t choice = static_cast<uint8_t>(mode >> 1);
  std::vector<uint8_t> bytes;
  if ((mode & 1) != 0) {
    bytes = ChangedRecord(
        ActorRecordBytes(Floor(choice, TileSetRecordBytes(BuiltTiles(choice), version)), version),
        data + 2, size - 2);
  } else {
    bytes = ActorRecordBytes(Floor(choice, std::vector<uint8_t>(data + 2, data + size)), version);
  }
  StreamHandle stream = OpenMemoryStream(bytes);
  SDL_ClearError();
  if (Actor* floor = Actor::Load(stream.get(), false, version)) {
    floor->GetMass();
    if (TileSet* tiles = floor->GetTileSet()) {
      game->SetActiveTileSet(tiles);
      tiles->SetPrototypeBrightness(200);
      game->SetActiveTileSet(nullptr);
    }
    if (Actor* copy = floor->Clone(false)) {
      copy->GetMass();
      delete copy;
    }
  }
  SDL_ClearError();
  game->ClearGame();
  SDL_ClearError();
  return 0;
}
