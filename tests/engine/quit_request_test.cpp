// A quit request waiting in the queue (closing the window puts one there)
// stops the long work of an appended game where it is: the steps of a frame,
// the loading of a region's actors and a chain of events that fans out. The
// main loop then quits.
#include <gtest/gtest.h>

#include <string>

#include "binding/engine_api.h"
#include "engine/executor.h"
#include "script/driver.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

using rules::kDone;
using rules::kStart;
using rules::TitleText;

constexpr int kRocks = 20;

// The rule game with more rocks; the ship's Draw Actor marks the title.
std::vector<uint8_t> Program() {
  GameSpec game = rules::RuleGame();
  for (int i = 1; i <= kRocks; ++i) {
    game.actors.push_back(
        SpriteActorRecord("rock", i, 160, 100 + 2 * i, {PlainAnimation("rest")}, "rest"));
  }
  rules::AddTable(game, "ship", {When(OnDrawActor(), SetTextAction("title", kDone, "text"))});
  return GameProgramBytes(demo::DemoResources(), game);
}

// Puts SDL's quit event in the queue, as closing the window does, and waits
// long enough for the game's next look at the queue.
void RequestQuit() {
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 0);
  SDL_Delay(50);
}

bool DispatchFrameTick(GameHarness& harness) {
  SDL_Event tick{};
  tick.type = kFrameTickEvent;
  return harness.Dispatch(tick);
}

TEST(QuitRequestTest, AFrameStopsWhereItIs) {
  GameHarness harness(HarnessScripts::kOff);
  ASSERT_EQ(harness.StartError(), "");
  ASSERT_TRUE(harness.Load(Program())) << SDL_GetError();
  ASSERT_EQ(TitleText(harness), kStart);
  RequestQuit();
  EXPECT_TRUE(harness.GetGame()->QuitRequested());
  ASSERT_TRUE(DispatchFrameTick(harness));
  EXPECT_EQ(TitleText(harness), kStart) << "no actor took its step";
  // The quit event itself ends the game.
  SDL_Event event{};
  ASSERT_TRUE(harness.GetGame()->WaitForEvent(event));
  EXPECT_EQ(event.type, SDL_QUIT);
  EXPECT_FALSE(harness.Dispatch(event));
}

TEST(QuitRequestTest, ARegionStopsLoadingItsActors) {
  GameHarness harness(HarnessScripts::kOff);
  ASSERT_EQ(harness.StartError(), "");
  RequestQuit();
  harness.Load(Program());
  EXPECT_LT(harness.CountNamed("rock"), static_cast<size_t>(kRocks));
}

// Without a quit request the same game plays: the rows above are no
// accident of the game.
TEST(QuitRequestTest, WithoutOneEveryActorLoadsAndSteps) {
  GameHarness harness(HarnessScripts::kOff);
  ASSERT_EQ(harness.StartError(), "");
  ASSERT_TRUE(harness.Load(Program())) << SDL_GetError();
  EXPECT_EQ(harness.CountNamed("rock"), static_cast<size_t>(kRocks + 1));
  EXPECT_FALSE(harness.GetGame()->QuitRequested());
  ASSERT_TRUE(DispatchFrameTick(harness));
  EXPECT_EQ(TitleText(harness), kDone);
}

// The ship's key runs a script that counts and sends the ship an
// activation event, which the ship answers twice, each answer sent again:
// a chain that would go on until its time is up.
std::vector<uint8_t> FanOutProgram() {
  GameSpec game = rules::RuleGame();
  game.file.globalCodes = {{"counters", "int links;"}};
  game.scripts.push_back(StoredScriptRecord(
      {"exStart", "links = links + 1; SendActivationEvent(\"ship.0\");", {}, 0, std::nullopt},
      demo::kFormatVersion));
  const auto answer = [] {
    return When(OnActivationEvent("ship.0"), ActivationEventAction("ship.0", "ship.0"));
  };
  rules::AddTable(
      game, "ship",
      {When(OnKeyDown(rules::kSpace, true), ScriptEditorAction("exStart")), answer(), answer()});
  return GameProgramBytes(demo::DemoResources(), game);
}

// The chain's first event runs; every one it raises is refused at once,
// without the line of a chain whose time is up.
TEST(QuitRequestTest, AChainOfEventsStopsWithoutAWord) {
  GameHarness harness;
  ASSERT_EQ(harness.StartError(), "");
  ASSERT_TRUE(harness.Load(FanOutProgram())) << SDL_GetError();
  ASSERT_EQ(EventChainTimeLimit(), kDefaultEventChainTimeLimit);
  RequestQuit();
  ::testing::internal::CaptureStderr();
  harness.KeyDown(rules::kSpace);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ClearScriptError();
  ASSERT_EQ(runScriptText("conditionalResult = links;"), UnitStatus::kRan);
  EXPECT_EQ(ScriptEngineVariables()->conditionalResult, 1);
}

}  // namespace
