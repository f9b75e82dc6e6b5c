// A crowd of rocks on one spot, each touching every other, each with
// requests in the queue: the frame that destroys them all, and leaving game
// mode with them all in play, take time that grows with their contacts and
// requests, and every Destroy Actor event of the frame still runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/events.h"
#include "tests/engine/game_harness.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_writer.h"

namespace {

constexpr int32_t kRocks = 400;
constexpr int32_t kGoKey = 32;

// The rocks all stand at (100, 100). A collision with another rock changes
// nothing that matters here, but files the pair as a contact; the key
// switches each rock's collisions off and destroys it, two requests that
// wait in the queue for the next frame; a rock that goes makes a spark.
std::vector<uint8_t> CrowdProgram() {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  for (int32_t i = 0; i < kRocks; ++i) {
    game.actors.push_back(SpriteActorRecord("rock", i, 100, 100, {PlainAnimation("rest")}, "rest"));
  }
  ActorRecordSpec spark = SpriteActorRecord("spark", 0, 0, 0, {PlainAnimation("fly")}, "fly");
  spark.createAtStart = 0;
  spark.collisionEnabled = 0;
  game.actors.push_back(spark);
  EventTableSpec rock;
  rock.actorName = "rock";
  rock.records = {
      When(OnCollision("rock"), ChangeTransparencyAction("Event Actor", 0.25)),
      When(OnKeyDown(kGoKey), CollisionStateAction("Event Actor", 0)),
      When(OnKeyDown(kGoKey), DestroyActorAction("Event Actor")),
      When(OnDestroy(), CreateActorAction("spark", "fly", "", "", 10, 10, true)),
  };
  game.eventTables = {rock};
  return GameProgramBytes(demo::DemoResources(), game);
}

// How the crowd goes.
enum class Ending {
  kDestroyedInOneFrame,  // the frame after the key runs the requests
  kGameModeLeft,         // the game ends with the requests still queued
};

size_t CountActive(const GameHarness& harness, const std::string& name) {
  size_t count = 0;
  for (Actor* actor : harness.ActorsNamed(name)) {
    count += actor->IsActive() ? 1 : 0;
  }
  return count;
}

// "" when all went as it should.
std::string PlayAndEnd(Ending ending, unsigned endSeconds) {
  GameHarness harness(HarnessScripts::kOff);
  if (!harness.StartError().empty()) {
    return harness.StartError();
  }
  if (!harness.Load(CrowdProgram())) {
    return std::string("the game did not load: ") + SDL_GetError();
  }
  if (!harness.Tick()) {
    return "the game ended by itself";
  }
  const uint32_t pairs = static_cast<uint32_t>(kRocks) * static_cast<uint32_t>(kRocks - 1);
  if (GetContactSet().Count() != pairs) {
    return "not every pair of rocks is in contact: " + std::to_string(GetContactSet().Count());
  }
  if (!harness.KeyDown(kGoKey)) {
    return "the key ended the game";
  }
  alarm(endSeconds);
  if (ending == Ending::kDestroyedInOneFrame) {
    if (!harness.Tick()) {
      return "the game ended by itself";
    }
  } else {
    harness.GetGame()->SetGameMode(false, false);
  }
  alarm(0);
  if (harness.CountNamed("rock") != 0) {
    return "rocks outlived their end: " + std::to_string(harness.CountNamed("rock"));
  }
  if (GetContactSet().Count() != 0) {
    return "contacts outlived their rocks: " + std::to_string(GetContactSet().Count());
  }
  // Each rock's Destroy Actor event made its spark; a game that ends runs
  // none.
  const size_t sparks = CountActive(harness, "spark");
  const size_t expected = ending == Ending::kDestroyedInOneFrame ? kRocks : 0;
  if (sparks != expected) {
    return "sparks made: " + std::to_string(sparks) + ", expected " + std::to_string(expected);
  }
  return "";
}

struct CrowdRow {
  const char* name;
  Ending ending;
  // The time the ending may take, with room for a loaded machine under the
  // sanitizers; a clean-up that walks every contact of the game for each
  // rock that goes takes far longer. The frame that destroys the rocks runs
  // their Destroy Actor events and looks each of their contacts up, a game
  // that ends drops its contacts at once.
  unsigned endSeconds;
};

constexpr CrowdRow kCrowds[] = {
    {"DestroyedInOneFrame", Ending::kDestroyedInOneFrame, 10},
    {"GameModeLeft", Ending::kGameModeLeft, 1},
};

class CrowdEndTest : public ::testing::TestWithParam<CrowdRow> {};

TEST_P(CrowdEndTest, EndsInTimeWithEveryEvent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = PlayAndEnd(GetParam().ending, GetParam().endSeconds);
        std::fprintf(stderr, "%s\n", failure.c_str());
        std::exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Crowds, CrowdEndTest, ::testing::ValuesIn(kCrowds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
