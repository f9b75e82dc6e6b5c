// Tile actors in written games: their tiles show on the screen, collide
// with other actors, weigh as much as their pixels and go with the copies
// that Create Actor makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/tiles.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/world_game.h"

namespace {

constexpr int32_t kSpace = 32;
// Side of a tile in pixels. The floor's three tiles cover x 40 to 87 and y 200 to 215.
constexpr int32_t kTile = 16;
constexpr int32_t kFloorX = 40;
constexpr int32_t kFloorY = 200;
constexpr int32_t kCopyY = 100;
// Three tiles side by side from the floor's origin.
constexpr int32_t kTileCount = 3;

// Each test loads the same small game: a floor of three tiles, a ball that touches the last tile
// and another that touches nothing. The loaded game and the rules set up here run through
// harness_.
class TilesPlayTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed start ends the setup here, before anything is loaded into the harness.
    ASSERT_EQ(harness_.StartError(), "");
    ResourceStoreBuilder store;
    world::AddSolidSprite(store, "floor", "tile", kTile, world::kGreen);
    world::AddSolidSprite(store, "ball", "dot", 8, world::kRed);
    GameSpec game = world::EmptyGame();

    ActorRecordSpec floor = world::SpriteActor("floor", 0, kFloorX, kFloorY, "tile");
    TileSetSpec tiles;
    tiles.prototypeAnimation = "tile";
    tiles.animationNames = {"tile"};
    for (int32_t i = 0; i < kTileCount; ++i) {
      // The fields are id, index into animationNames, frame, x and y. The ids are 1 to 3 and the
      // places 0, 16 and 32 are measured from the floor's origin.
      tiles.tiles.push_back({i + 1, 0, 0, i * kTile, 0});
    }
    // The tile set is turned into bytes for one version, which has to be the version the game
    // itself is written in.
    floor.tileSetRecord = TileSetRecordBytes(tiles, world::kVersion);
    game.actors.push_back(floor);
    // The first ball lies on the last tile only, clear of the floor's own
    // frame; the second lies past the last tile.
    game.actors.push_back(
        world::SpriteActor("ball", 0, kFloorX + 2 * kTile + 4, kFloorY + 4, "dot"));
    // This ball starts at x 104, well past the tiles, which end at 87. The first one covers x 76
    // to 83, inside the last tile's 72 to 87.
    game.actors.push_back(world::SpriteActor("ball", 1, kFloorX + 4 * kTile, kFloorY + 4, "dot"));

    EventTableSpec ball;
    ball.actorName = "ball";
    // The rule belongs to the name "ball" and so applies to both clones. The event actor is the
    // ball that did the touching, so only that one is destroyed.
    ball.records = {When(OnCollision("floor"), DestroyActorAction(kWrittenEventActor))};
    EventTableSpec floorTable;
    floorTable.actorName = "floor";
    // Pressing the key creates another floor at y 100, where it overlaps neither the first floor
    // nor the balls.
    floorTable.records = {
        When(OnKeyDown(kSpace, true),
             CreateActorAction("floor", "tile", "none", "", kFloorX, kCopyY, true))};
    game.eventTables = {ball, floorTable};
    ASSERT_TRUE(harness_.Load(world::Program(store, game))) << SDL_GetError();
  }

  // The harness reads the screen as 16-bit 565 pixels, so the colour has to be reduced the same
  // way before the two can be compared.
  static uint16_t Green() {
    return GameHarness::Rgb565(world::kGreen.red, world::kGreen.green, world::kGreen.blue);
  }

  GameHarness harness_{HarnessScripts::kOff};
};

TEST_F(TilesPlayTest, TilesShowWhereTheRecordPutsThem) {
  ASSERT_TRUE(harness_.Tick(3));
  // The points checked are (48, 214) and (64, 214). The last tile is covered by the count of green
  // pixels below.
  for (int32_t i = 0; i < kTileCount - 1; ++i) {
    EXPECT_EQ(harness_.Pixel(kFloorX + i * kTile + kTile / 2, kFloorY + kTile - 2), Green()) << i;
  }
  EXPECT_EQ(harness_.Pixel(kFloorX + kTileCount * kTile + 2, kFloorY + 2), 0) << "past the tiles";
  // Three tiles of 16 x 16 make 768 pixels. The floor's own 16 x 16 frame lies exactly on the
  // first tile and adds none.
  EXPECT_EQ(harness_.CountPixels(Green()), static_cast<uint32_t>(kTileCount * kTile * kTile))
      << "the first tile lies under the floor's own frame";
}

// The floor's own frame ends at x 55 and ball.0 begins at 76, so only a tile can have caused the
// collision. The surviving ball.1 shows that the rule does not fire without a touch.
TEST_F(TilesPlayTest, TilesCollideAsPartsOfTheirActor) {
  ASSERT_TRUE(harness_.Tick(3));
  EXPECT_EQ(harness_.Find("ball.0"), nullptr) << "touched the last tile";
  EXPECT_NE(harness_.Find("ball.1"), nullptr);
}

TEST_F(TilesPlayTest, TheFloorWeighsItsTiles) {
  Actor* floor = harness_.Find("floor");
  ASSERT_NE(floor, nullptr);
  // The mass is 3 x 256 = 768. The floor's own frame is not added, or the sum would be 1024.
  EXPECT_EQ(floor->GetMass(), kTileCount * kTile * kTile);
}

TEST_F(TilesPlayTest, CreateActorGivesTheCopyItsOwnTiles) {
  // One tick runs before the key is pressed, so that the game is already in play when the event
  // arrives.
  ASSERT_TRUE(harness_.Tick());
  ASSERT_TRUE(harness_.KeyDown(kSpace));
  ASSERT_TRUE(harness_.KeyUp(kSpace));
  ASSERT_TRUE(harness_.Tick(2));
  ASSERT_EQ(harness_.CountNamed("floor"), 2u);
  // The list gives the older actor first, so the source is at 0 and the copy at 1.
  Actor* source = harness_.ActorsNamed("floor")[0];
  Actor* copy = harness_.ActorsNamed("floor")[1];
  ASSERT_NE(copy->GetTileSet(), nullptr);
  // The two actors must not share one set, since each set's tiles hang under its own actor.
  EXPECT_NE(copy->GetTileSet(), source->GetTileSet());
  EXPECT_EQ(copy->GetTileSet()->TileCount(), static_cast<uint32_t>(kTileCount));
  // The point is (80, 108), the middle of the third tile of the copy, whose origin is at (40,
  // 100).
  EXPECT_EQ(harness_.Pixel(kFloorX + 2 * kTile + kTile / 2, kCopyY + kTile / 2), Green())
      << "the copy's last tile shows";
  EXPECT_EQ(copy->GetMass(), kTileCount * kTile * kTile);
}

}  // namespace
