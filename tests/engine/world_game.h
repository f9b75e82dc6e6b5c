// Small written games for the world tests: one-colour sprites, sprite
// actors that show them, and the program that carries the game, built from
// the writers of tools/.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/actor_writer.h"
#include "tools/game_writer.h"
#include "tools/sprite_writer.h"
#include "tools/tile_writer.h"

namespace world {

inline constexpr uint32_t kVersion = 23;

struct Colour {
  uint8_t red, green, blue;
};
inline constexpr Colour kRed{248, 0, 0};
inline constexpr Colour kGreen{0, 252, 0};
inline constexpr Colour kBlue{0, 0, 248};

// A frame of width x height pixels of one colour.
inline ImageSpec SolidImage(int32_t width, int32_t height, Colour colour) {
  ImageSpec image;
  image.width = width;
  image.height = height;
  for (int32_t y = 0; y < height; ++y) {
    LineSpec line;
    line.segments.push_back(
        SolidSegment(0, width - 1, Pixel565(colour.red, colour.green, colour.blue)));
    image.lines.push_back(line);
  }
  return image;
}

// A sprite of that name with one animation of one solid frame.
inline void AddSolidSprite(ResourceStoreBuilder& store, const std::string& name,
                           const std::string& animation, int32_t size, Colour colour) {
  SpriteSpec sprite;
  sprite.name = name;
  sprite.id = static_cast<int32_t>(name.size());
  AnimationSpec frames;
  frames.name = animation;
  frames.id = 1;
  frames.frames = {SolidImage(size, size, colour)};
  sprite.animations = {frames};
  ResourceEntrySpec entry;
  entry.name = name;
  entry.type = kWrittenSpriteType;
  entry.body = SpritePayload(sprite, store.ImageLevel(), store.StringForm());
  entry.packVersion = static_cast<int32_t>(kVersion);
  store.Add(entry);
}

inline ActorRecordSpec SpriteActor(const std::string& name, int32_t cloneIndex, int32_t x,
                                   int32_t y, const std::string& animation) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.cloneIndex = cloneIndex;
  actor.x = x;
  actor.y = y;
  actor.animations = {PlainAnimation(animation)};
  actor.currentAnimation = animation;
  return actor;
}

// A game of the version with a view and nothing else yet.
inline GameSpec EmptyGame() {
  GameSpec game;
  game.file.version = kVersion;
  game.file.frameRate = 30;
  game.file.audioFrequency = 22050;
  game.file.stereo = 1;
  game.file.channels = 8;
  game.file.showMouse = 1;
  game.actors.push_back(ViewActorRecord());
  return game;
}

inline std::vector<uint8_t> Program(ResourceStoreBuilder store, const GameSpec& game) {
  return GameProgramBytes(std::move(store), game);
}

}  // namespace world
