// A script that never ends on its own, played in a written game: the run
// ends at the interpreter's time limit as a run-time fault, the script's
// changes so far are written back, and the game goes on frame after frame.
#include <gtest/gtest.h>

#include <string>

#include "binding/engine_api.h"
#include "script/driver.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

constexpr uint32_t kShortLimit = 50;

struct EndlessScriptRow {
  const char* name;
  const char* text;  // the ship's Draw Actor script
};

const EndlessScriptRow kEndlessScripts[] = {
    {"EmptyLoop", "x = x + 1; while (1) { }"},
    {"CallsAGlobalFunctionAndWritesText",
     "int n; x = x + 1; n = 0; while (1) { n = step(n); sprintf(text, \"%d\", n); }"},
};

class EndlessScriptPlayTest : public rules::RuleGameTest,
                              public ::testing::WithParamInterface<EndlessScriptRow> {
protected:
  void SetUp() override { setRunTimeLimit(kShortLimit); }
  void TearDown() override { setRunTimeLimit(kDefaultRunTimeLimit); }
};

TEST_P(EndlessScriptPlayTest, TheRunEndsAtTheTimeLimitAndTheGameGoesOn) {
  GameSpec game = rules::RuleGame();
  game.file.globalCodes = {{"steps", "int step(int n) { return n + 1; }"}};
  rules::AddTable(game, "ship", {When(OnDrawActor(), ScriptEditorAction("exSpin"))});
  game.scripts.push_back(
      StoredScriptRecord({"exSpin", GetParam().text, {}, 0, std::nullopt}, demo::kFormatVersion));
  // The first frame runs the script once.
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  EXPECT_EQ(GameHarness::X(ship_), 101);
  EXPECT_EQ(std::string(GetScriptError().Text()), kTimeLimitText);
  for (int frame = 2; frame <= 3; ++frame) {
    const uint32_t start = SDL_GetTicks();
    ASSERT_TRUE(harness_.Tick());
    EXPECT_LT(SDL_GetTicks() - start, 2000u) << "frame " << frame;
    EXPECT_EQ(GameHarness::X(ship_), 100 + frame) << "frame " << frame;
    EXPECT_EQ(std::string(GetScriptError().Text()), kTimeLimitText) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EndlessScriptPlayTest, ::testing::ValuesIn(kEndlessScripts),
                         [](const auto& info) { return std::string(info.param.name); });

// The player keeps the machine's limit, which the runs above shorten only to
// be quick: a game played without touching it runs under the full limit.
using PlayerRunLimitTest = rules::RuleGameTest;

TEST_F(PlayerRunLimitTest, AGameRunsUnderTheDefaultLimit) {
  GameSpec game = rules::RuleGame();
  rules::AddTable(game, "ship", {When(OnDrawActor(), ScriptEditorAction("exStep"))});
  game.scripts.push_back(
      StoredScriptRecord({"exStep", "x = x + 1;", {}, 0, std::nullopt}, demo::kFormatVersion));
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  EXPECT_EQ(GameHarness::X(ship_), 101);
  EXPECT_EQ(runTimeLimit(), kDefaultRunTimeLimit);
  EXPECT_EQ(kDefaultRunTimeLimit, 5000u);
}

}  // namespace
