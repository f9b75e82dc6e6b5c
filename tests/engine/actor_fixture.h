// The game fixture with real actors: made with the actor's own constructor,
// with sprites and fonts from the writer added to the resource store, and
// every actor still live deleted before the game goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/sequences.h"
#include "sprite/font.h"
#include "sprite/nodes.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "sprite/sprite_resource.h"
#include "tests/engine/game_fixture.h"
#include "tools/byte_writer.h"
#include "tools/font_writer.h"
#include "tools/sprite_writer.h"
#include "utils/game_data.h"

class ActorFixture : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    // Earlier games leave their string forms and clone counters behind.
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
    CloneCounters().Clear();
  }

  void TearDown() override {
    DeleteAllActors();
    GameFixture::TearDown();
  }

  static void DeleteAllActors() {
    for (;;) {
      HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
      names.Begin();
      if (names.Done() || names.Value()->IsEmpty()) {
        return;
      }
      delete *names.Value()->Front();
    }
  }

  static Actor* Make(const std::string& name, int32_t kind = kAreaActor, Actor* parent = nullptr,
                     int32_t width = 0, int32_t height = 0) {
    return new Actor(String(name.c_str()), parent, kind, width, height, false, nullptr);
  }

  // A frame of width x height solid pixels of one colour, at image level 2.
  static ImageSpec SolidFrame(int32_t width, int32_t height, int32_t stepX = 0, int32_t stepY = 0) {
    ImageSpec image;
    image.width = width;
    image.height = height;
    image.stepX = stepX;
    image.stepY = stepY;
    for (int32_t y = 0; y < height; ++y) {
      LineSpec line;
      line.segments.push_back(SolidSegment(0, width - 1, Pixel565(255, 255, 255)));
      image.lines.push_back(line);
    }
    return image;
  }

  static AnimationSpec AnimationOf(const std::string& name, std::vector<ImageSpec> frames) {
    AnimationSpec animation;
    animation.name = name;
    animation.frames = std::move(frames);
    return animation;
  }

  // A sprite resource of that name, read from the writer's payload and
  // added to the store, as the store would make it from its index.
  SpriteResource* AddSprite(const std::string& name, std::vector<AnimationSpec> animations) {
    SpriteSpec sprite;
    sprite.name = name;
    sprite.animations = std::move(animations);
    SetImageFormatLevel(2);
    const std::vector<uint8_t> payload = SpritePayload(sprite, 2, GameStringForm::kLengthPrefixed);
    StreamHandle stream = OpenMemoryStream(payload);
    SpriteResource* resource =
        new SpriteResource(stream.get(), static_cast<uint32_t>(payload.size()));
    resource->SetNameAndId(String(name.c_str()), 0);
    engine_->GetResourceStore()->Add(resource);
    return resource;
  }

  // A font whose glyphs from 'A' on are 10 pixels wide and 12 high.
  FontResource* AddFont(const std::string& name, int glyphs = 26) {
    FontSpec font;
    font.sprite.name = name;
    font.firstGlyphCode = 'A';
    font.spaceCode = ' ';
    AnimationSpec letters;
    letters.name = "letters";
    for (int i = 0; i < glyphs; ++i) {
      letters.frames.push_back(SolidFrame(8, 10, 10, 12));
    }
    font.sprite.animations.push_back(letters);
    SetImageFormatLevel(2);
    const std::vector<uint8_t> payload = FontPayload(font, 2, GameStringForm::kLengthPrefixed);
    StreamHandle stream = OpenMemoryStream(payload);
    FontResource* resource = new FontResource(stream.get(), static_cast<uint32_t>(payload.size()));
    resource->SetNameAndId(String(name.c_str()), 0);
    engine_->GetResourceStore()->Add(resource);
    return resource;
  }
};
