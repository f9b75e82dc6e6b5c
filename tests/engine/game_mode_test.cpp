// Entering game mode: what comes into play when a game starts, in the form
// the player ships (appended to the program) and in a game read by path,
// the first time and every time after.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "sprite/scene.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/world_game.h"
#include "tools/actor_writer.h"
#include "tools/event_table_writer.h"
#include "tools/path_writer.h"

namespace {

using world::AddSolidSprite;
using world::SpriteActor;

constexpr int32_t kSide = 16;
constexpr int32_t kSpace = 32;
constexpr int32_t kRight = 275;

// ---------------------------------------------------------------------------
// The camera that follows the player, appended to the program

constexpr int32_t kShipX = 40;
constexpr int32_t kShipY = 60;
constexpr int32_t kShipTargetX = 100;
constexpr int32_t kShipSpeed = 4;
constexpr uint32_t kDrawnDepth = 4321;
constexpr double kKeyTransparency = 0.5;

PathKeySpec Key(double x, uint16_t frame, int16_t linear) {
  PathKeySpec key;
  key.x = x;
  key.frame = frame;
  key.linear = linear;
  return key;
}

// x 0, 10, 20, 30, 30, 30 over six frames.
std::vector<uint8_t> DriftPath() {
  PathRecordSpec path;
  path.name = "drift";
  path.frameCount = 6;
  path.keys = {Key(0, 0, 0), Key(30, 3, 1), Key(30, 6, 1)};
  return PathRecordBytes(path, world::kVersion);
}

// The view hangs under the ship and walks a path of its own; its Draw Actor
// sets its depth and its key sets its transparency. The right key sends the
// ship on a Move To. The rock comes through the whole-world region.
GameSpec FollowedShipGame(uint8_t shipCreatesAtStart) {
  GameSpec game = world::EmptyGame();
  ActorRecordSpec& view = game.actors.front();
  view.parentName = "ship";
  view.xPathName = "drift";
  game.actors.push_back(SpriteActor("ship", 0, kShipX, kShipY, "fly"));
  game.actors.back().createAtStart = shipCreatesAtStart;
  game.actors.push_back(SpriteActor("rock", 0, 100, 100, "rest"));
  EventTableSpec ship;
  ship.actorName = "ship";
  ship.records = {
      When(OnKeyDown(kRight), MoveToAction(kWrittenEventActor, kShipTargetX, kShipY, kShipSpeed))};
  EventTableSpec viewTable;
  viewTable.actorName = "view";
  viewTable.records = {
      When(OnDrawActor(), ChangeZDepthAction(kWrittenEventActor, kDrawnDepth)),
      When(OnKeyDown(kSpace), ChangeTransparencyAction(kWrittenEventActor, kKeyTransparency))};
  game.eventTables = {ship, viewTable};
  game.paths.push_back({"drift", DriftPath()});
  return game;
}

std::vector<uint8_t> FollowedShipProgram(uint8_t shipCreatesAtStart) {
  ResourceStoreBuilder store;
  AddSolidSprite(store, "ship", "fly", kSide, world::kRed);
  AddSolidSprite(store, "rock", "rest", kSide, world::kGreen);
  return world::Program(store, FollowedShipGame(shipCreatesAtStart));
}

class FollowedShipTest : public ::testing::TestWithParam<uint8_t> {
protected:
  void ExpectEachActorOnce(const char* when) {
    for (const char* name : {"view", "ship", "rock"}) {
      EXPECT_EQ(harness_.CountNamed(name), 1u) << name << " " << when;
    }
  }

  GameHarness harness_;
};

TEST_P(FollowedShipTest, TheViewAndItsParentComeIntoPlayOnceAsTheirRecordsSay) {
  ASSERT_EQ(harness_.StartError(), "");
  const bool shipPlays = GetParam() != 0;
  ASSERT_TRUE(harness_.Load(FollowedShipProgram(GetParam()))) << SDL_GetError();
  Actor* view = harness_.Find("view");
  Actor* ship = harness_.Find("ship");
  ASSERT_NE(view, nullptr);
  ASSERT_NE(ship, nullptr);
  ASSERT_EQ(view->GetParent(), ship);
  EXPECT_TRUE(view->IsActive());
  EXPECT_EQ(ship->IsActive(), shipPlays);
  ASSERT_NE(harness_.Find("rock"), nullptr);
  EXPECT_TRUE(harness_.Find("rock")->IsActive()) << "the other actors still come by region";
  ExpectEachActorOnce("at the start");

  // The view's own records and movement: its path on x, its velocity on y.
  view->Vars()->yvelocity = 3;
  ship->Vars()->yvelocity = 2;
  ASSERT_TRUE(harness_.Tick());
  EXPECT_EQ(view->GetNode()->GetDepth(), static_cast<int32_t>(kDrawnDepth));
  EXPECT_EQ(GameHarness::X(view), 10);
  EXPECT_EQ(GameHarness::Y(view), 3);
  ASSERT_TRUE(harness_.Tick());
  EXPECT_EQ(GameHarness::X(view), 20);
  EXPECT_EQ(GameHarness::Y(view), 6);
  harness_.KeyDown(kSpace);
  harness_.KeyUp(kSpace);
  // Kept as an alpha of 0 to 255.
  EXPECT_NEAR(view->GetTransparency(), kKeyTransparency, 1.0 / 255);

  // The ship moves by its velocity and goes where its key sends it, when
  // it is in play.
  EXPECT_EQ(GameHarness::Y(ship), shipPlays ? kShipY + 4 : kShipY);
  ship->Vars()->yvelocity = 0;
  harness_.KeyDown(kRight);
  harness_.KeyUp(kRight);
  ASSERT_TRUE(harness_.Tick((kShipTargetX - kShipX) / kShipSpeed + 2));
  EXPECT_EQ(GameHarness::X(ship), shipPlays ? kShipTargetX : kShipX);
  ExpectEachActorOnce("after playing");
}

INSTANTIATE_TEST_SUITE_P(ShipCreatesAtStart, FollowedShipTest, ::testing::Values(0, 1),
                         [](const auto& info) {
                           return "createAtStart" + std::to_string(info.param);
                         });

}  // namespace
