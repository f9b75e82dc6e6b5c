// Entering game mode: what comes into play when a game starts, in the form
// the player ships (appended to the program) and in a game read by path,
// the first time and every time after.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "sprite/scene.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/world_game.h"
#include "tests/utils/temp_directory.h"
#include "tools/actor_writer.h"
#include "tools/event_table_writer.h"
#include "tools/path_writer.h"
#include "tools/region_writer.h"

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

// ---------------------------------------------------------------------------
// A game read by path, entered more than once

// Region A spans x 0 to 299, region B x 280 to 579; a canvas in each, and
// one that is in neither.
constexpr int32_t kSeeB = 400;

GameSpec TwoRegionGame() {
  GameSpec game = world::EmptyGame();
  game.actors.push_back(CanvasActorRecord("rockA", 50, 50, kSide));
  game.actors.push_back(CanvasActorRecord("rockB", 450, 70, kSide));
  game.actors.push_back(CanvasActorRecord("far", 3000, 50, kSide));
  game.file.regions = {RegionRecord(0, 0, 300, 320, {"rockA.0"}),
                       RegionRecord(280, 0, 300, 320, {"rockB.0"})};
  return game;
}

struct InPlay {
  std::string name;
  int32_t cloneIndex;
  double x;
  double y;
  bool operator==(const InPlay& other) const {
    return std::tie(name, cloneIndex, x, y) ==
           std::tie(other.name, other.cloneIndex, other.x, other.y);
  }
  bool operator<(const InPlay& other) const {
    return std::tie(name, cloneIndex, x, y) <
           std::tie(other.name, other.cloneIndex, other.x, other.y);
  }
};

void PrintTo(const InPlay& actor, std::ostream* out) {
  *out << actor.name << "." << actor.cloneIndex << " at (" << actor.x << ", " << actor.y << ")";
}

std::vector<InPlay> ActorsInPlay() {
  std::vector<InPlay> out;
  HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
  for (names.Begin(); !names.Done(); names.Next()) {
    LinkedListIterator<Actor*> walk(names.Value());
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      const Actor* actor = *walk.Current();
      if (actor->IsActive()) {
        out.push_back({actor->GetName().Text(), actor->GetCloneIndex(), GameHarness::X(actor),
                       GameHarness::Y(actor)});
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What is in play once the game has settled, and once the view has
// scrolled into B.
struct Round {
  std::vector<InPlay> atStart;
  std::vector<InPlay> inB;
};

struct ReentryRow {
  const char* name;
  // Leaves the running game and enters it again.
  void (*enterAgain)(GameHarness& harness, const std::string& path);
};

const ReentryRow kReentries[] = {
    {"LeaveAndEnter",
     [](GameHarness& harness, const std::string&) {
       harness.GetGame()->SetGameMode(false, true);
       harness.GetGame()->SetGameMode(true, true);
     }},
    {"LoadGame",
     [](GameHarness& harness, const std::string& path) {
       harness.GetGame()->RequestLoad(String(path.c_str()));
       SDL_Event event;
       ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(kReloadEvent)), 1);
       ASSERT_TRUE(harness.Dispatch(event));
     }},
};

class ReentryTest : public ::testing::Test {
protected:
  Round PlayRound() {
    Round round;
    harness_.Tick(2);
    round.atStart = ActorsInPlay();
    if (Actor* view = harness_.Find("view")) {
      view->SetPosition(kSeeB, 0, false);
    }
    harness_.Tick(3);
    round.inB = ActorsInPlay();
    return round;
  }

  GameHarness harness_;
  TempDirectory folder_;
};

TEST_F(ReentryTest, EveryEntryOfAGameReadByPathPutsTheSameActorsInPlay) {
  ASSERT_EQ(harness_.StartError(), "");
  const std::string path = folder_.WriteFile("level.dat", GameBytes(TwoRegionGame())).string();
  Game* game = harness_.GetGame();
  ASSERT_TRUE(game->LoadGameFile(String(path.c_str()), false)) << SDL_GetError();
  game->SetGameMode(true, true);
  const Round first = PlayRound();
  ASSERT_EQ(first.atStart, (std::vector<InPlay>{{"rockA", 0, 50, 50}, {"view", 0, 0, 0}}));
  ASSERT_EQ(first.inB, (std::vector<InPlay>{{"rockB", 0, 450, 70}, {"view", 0, kSeeB, 0}}));

  // Each way in, twice over, after the view has left the axis far from where
  // the game starts it.
  for (const ReentryRow& row : kReentries) {
    for (int time = 0; time < 2; ++time) {
      row.enterAgain(harness_, path);
      ASSERT_TRUE(game->IsGameMode()) << row.name;
      const Round again = PlayRound();
      EXPECT_EQ(again.atStart, first.atStart) << row.name << " " << time;
      EXPECT_EQ(again.inB, first.inB) << row.name << " " << time;
    }
  }
}

}  // namespace
