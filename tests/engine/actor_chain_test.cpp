// Games whose actors hang in one long chain, each the parent of the next:
// they play and end like any other, however deep the chain goes, and ending
// one deletes the actors without moving any under the axis, so that no
// frame is drawn while the game goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/game.h"
#include "tests/engine/game_harness.h"
#include "tests/utils/temp_directory.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"

namespace {

GameSpec ChainGame(int32_t rocks, int32_t step) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  for (int32_t i = 0; i < rocks; ++i) {
    ActorRecordSpec rock =
        SpriteActorRecord("rock", i, step, step, {PlainAnimation("rest")}, "rest");
    rock.collisionEnabled = 0;
    if (i > 0) {
      rock.parentName = "rock." + std::to_string(i - 1);
    }
    game.actors.push_back(rock);
  }
  return game;
}

// Rock i stands (step, step) below and right of rock i - 1, its parent. In
// a ring the view's Draw Actor asks every frame that the first rock hang
// under the last, which the scene refuses: it would close a loop.
std::vector<uint8_t> ChainProgram(int32_t rocks, int32_t step, bool ring = false) {
  GameSpec game = ChainGame(rocks, step);
  if (ring) {
    EventTableSpec view;
    view.actorName = "view";
    view.records = {
        When(OnDrawActor(), ChangeParentAction("rock.0", "rock." + std::to_string(rocks - 1)))};
    game.eventTables.push_back(view);
  }
  return GameProgramBytes(demo::DemoResources(), game);
}

uint32_t PaintedPixels(const GameHarness& harness) {
  return harness.CountPixelsOtherThan(harness.Pixel(0, 0));
}

// Ending a game is what a quit request waits for: it must take a time that
// grows with the actors, never with their square. Twenty seconds is far more
// than the deepest chain here needs, and far less than a clean-up that walks
// the actors once for each of them.
constexpr unsigned kEndSeconds = 20;

// Plays a frame of a chain of that many rocks, then ends the game as the
// player does when it quits; "" when all went as it should.
std::string PlayAndEnd(int32_t rocks, bool ring) {
  GameHarness harness;
  if (!harness.StartError().empty()) {
    return harness.StartError();
  }
  // The ring's first frame closes it before the regions make the rocks: the
  // view's lookup of the last rock loads the whole chain.
  if (ring) {
    if (!harness.Open(ChainProgram(rocks, 0, ring))) {
      return std::string("the game did not open: ") + SDL_GetError();
    }
  } else {
    if (!harness.Load(ChainProgram(rocks, 0, ring))) {
      return std::string("the game did not load: ") + SDL_GetError();
    }
    if (harness.CountNamed("rock") != static_cast<size_t>(rocks)) {
      return "not every rock is in play";
    }
  }
  if (!harness.Tick(2)) {
    return "the game ended by itself";
  }
  if (harness.CountNamed("rock") != static_cast<size_t>(rocks)) {
    return "rocks went while the game played";
  }
  alarm(kEndSeconds);
  harness.GetGame()->SetGameMode(false, false);
  alarm(0);
  if (harness.CountNamed("rock") != 0) {
    return "rocks outlived the game";
  }
  return "";
}

struct ChainRow {
  const char* name;
  int32_t rocks;
  bool ring = false;
};

// From a chain the length of a small game's to one far deeper than a walk
// of the scene tree, or a load of each rock's parent within the rock's own,
// could go by calling itself.
constexpr ChainRow kChains[] = {
    {"OneRock", 1},
    {"AHundred", 100},
    {"ThirtyThousand", 30000},
    {"AHundredThousand", 100000},
    {"AHundredInARing", 100, true},
    {"AHundredThousandInARing", 100000, true},
};

class ActorChainTest : public ::testing::TestWithParam<ChainRow> {};

TEST_P(ActorChainTest, PlaysAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(300);
        const std::string failure = PlayAndEnd(GetParam().rocks, GetParam().ring);
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Chains, ActorChainTest, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.name); });

// Deleting a rock before the rocks that hang under it would move each of
// them under the axis, and each move draws a frame at once: the screen
// would lose the rocks already gone. Deleted from the end of the chain up,
// nothing is moved and the screen keeps the last frame as it was drawn.
TEST(ActorChainEndTest, DrawsNoFrameWhileTheActorsGo) {
  GameHarness harness;
  ASSERT_EQ(harness.StartError(), "");
  ASSERT_TRUE(harness.Load(ChainProgram(40, 4))) << SDL_GetError();
  ASSERT_TRUE(harness.Tick());
  const uint32_t painted = PaintedPixels(harness);
  ASSERT_GT(painted, 0u);
  harness.GetGame()->SetGameMode(false, false);
  EXPECT_EQ(harness.CountNamed("rock"), 0u);
  EXPECT_EQ(PaintedPixels(harness), painted);
}

// A game read by path keeps its rocks as templates and plays copies of them.
// Asked for the last rock, the game copies every rock above it into play
// first, from the top down, each copy under the copy of its parent; ""
// when it did.
std::string CopyFromTheBottom(GameHarness& harness, int32_t rocks) {
  if (!harness.StartError().empty()) {
    return harness.StartError();
  }
  TempDirectory folder;
  const std::string path = folder.WriteFile("chain.dat", GameBytes(ChainGame(rocks, 0))).string();
  Game* game = harness.GetGame();
  if (!game->LoadGameFile(String(path.c_str()), false)) {
    return std::string("the game did not load: ") + SDL_GetError();
  }
  game->SetGameMode(true, true);
  const std::string last = "rock." + std::to_string(rocks - 1);
  Actor* copy = game->GetActor(String(last.c_str()), true, false, true);
  for (int32_t i = rocks - 1; i >= 0; --i) {
    if (copy == nullptr || !copy->IsActive() || copy->IsTemplate() || copy->GetCloneIndex() != i) {
      return "rock." + std::to_string(i) + " has no copy where the chain has it";
    }
    Actor* parent = copy->GetParent();
    if (i > 0 && (parent == nullptr || parent->Serial() >= copy->Serial())) {
      return "the copy of rock." + std::to_string(i) + " was made before its parent's";
    }
    copy = parent;
  }
  if (copy != game->GetAxis()) {
    return "the first copy is not under the axis";
  }
  return "";
}

class CopiedChainTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(CopiedChainTest, CopiesFromTheTopDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(300);
        GameHarness harness;
        const std::string failure = CopyFromTheBottom(harness, GetParam());
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::fflush(stderr);
        // Only the copies are checked here: the child ends without taking
        // the game down, which outside play walks the name's actors once
        // for each of them.
        std::_Exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Depths, CopiedChainTest, ::testing::Values(3, 100000),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
