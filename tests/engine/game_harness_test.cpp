// The harness plays a game as the player does: its scripts run unless the
// test turns them off, whatever an earlier test left installed.
#include <gtest/gtest.h>

#include "engine/script_side.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

struct HarnessScriptsRow {
  const char* name;
  HarnessScripts scripts;
  double shipXAfterSpace;  // the script moves the ship from 100 by 7
};

class HarnessScriptsTest : public ::testing::TestWithParam<HarnessScriptsRow> {};

TEST_P(HarnessScriptsTest, ScriptsRunUnlessTurnedOff) {
  const HarnessScriptsRow& row = GetParam();
  // No test before this one installed a script side.
  ScriptSideEntries() = ScriptSide();
  GameHarness harness(row.scripts);
  ASSERT_EQ(harness.StartError(), "");
  GameSpec game = rules::RuleGame();
  rules::AddTable(game, "ship",
                  {When(OnKeyDown(rules::kSpace, true), ScriptEditorAction("exMove"))});
  game.scripts.push_back(
      StoredScriptRecord({"exMove", "x = x + 7;", {}, 0, std::nullopt}, demo::kFormatVersion));
  ASSERT_TRUE(harness.Load(GameProgramBytes(demo::DemoResources(), game))) << SDL_GetError();
  ASSERT_TRUE(harness.Tick());
  ASSERT_TRUE(harness.KeyDown(rules::kSpace));
  ASSERT_TRUE(harness.Tick());
  Actor* ship = harness.Find("ship");
  ASSERT_NE(ship, nullptr);
  EXPECT_EQ(GameHarness::X(ship), row.shipXAfterSpace);
}

INSTANTIATE_TEST_SUITE_P(Rows, HarnessScriptsTest,
                         ::testing::Values(HarnessScriptsRow{"AsThePlayer",
                                                             HarnessScripts::kAsThePlayer, 107},
                                           HarnessScriptsRow{"Off", HarnessScripts::kOff, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
