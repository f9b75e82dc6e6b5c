// The small games of the played rule tests, on the demo's resources: the
// view, a ship at (100, 100), a rock at (160, 100), a wall at (20, 250) and
// a title that shows "START". Tests add their records, actors and file
// sections, then play the game through the harness.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/actor.h"
#include "engine/text_display.h"
#include "sprite/nodes.h"
#include "tests/engine/game_harness.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"

namespace rules {

inline constexpr int32_t kSpace = 32;
inline constexpr const char* kStart = "START";
inline constexpr const char* kDone = "DONE";

inline GameSpec RuleGame() {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.actors.push_back(ViewActorRecord());
  game.actors.push_back(SpriteActorRecord("ship", 0, 100, 100, {PlainAnimation("fly")}, "fly"));
  game.actors.push_back(SpriteActorRecord("rock", 0, 160, 100, {PlainAnimation("rest")}, "rest"));
  game.actors.push_back(SpriteActorRecord(
      "wall", 0, 20, 250, {PlainAnimation("across"), PlainAnimation("down")}, "across"));
  game.actors.push_back(TextActorRecord("title", 16, 16, kStart, "text"));
  return game;
}

// Files the records as the actor's event table; none, no table.
inline void AddTable(GameSpec& game, const std::string& actorName,
                     std::vector<ActionRecordSpec> records) {
  if (records.empty()) {
    return;
  }
  EventTableSpec table;
  table.actorName = actorName;
  table.records = std::move(records);
  game.eventTables.push_back(std::move(table));
}

// What the title was made to show (a shorter text set later keeps it).
inline std::string TitleText(const GameHarness& harness) {
  Actor* title = harness.Find("title");
  return title != nullptr ? title->GetText().Text() : "(no title)";
}

// What the title's text box shows on its first line.
inline std::string TitleShows(const GameHarness& harness) {
  Actor* title = harness.Find("title");
  TextDisplay* display = title != nullptr ? title->GetTextDisplay() : nullptr;
  TextBoxNode* box = display != nullptr ? display->GetBox() : nullptr;
  if (box == nullptr || box->GetLineCount() == 0) {
    return "(nothing shown)";
  }
  std::string shown;
  for (const uint16_t* c = box->LineText(0); c != nullptr && *c != 0; ++c) {
    shown += static_cast<char>(*c);
  }
  return shown;
}

// Plays a rule game: loaded with the demo's resources and its bump sound
// (known to the harness as "bump"), the ship and the rock found, and the
// first frame run.
class RuleGameTest : public ::testing::Test {
protected:
  explicit RuleGameTest(HarnessScripts scripts = HarnessScripts::kAsThePlayer)
      : harness_(scripts) {}

  bool Play(const GameSpec& game) {
    if (!harness_.StartError().empty()) {
      return false;
    }
    const bool loaded = harness_.Load(
        GameProgramBytes(demo::DemoResources(), game,
                         {{demo::kBumpSound, demo::BumpWav(), std::nullopt, std::nullopt}}));
    harness_.KnowSound("bump", demo::BumpWav());
    ship_ = harness_.Find("ship");
    rock_ = harness_.Find("rock");
    return loaded && ship_ != nullptr && rock_ != nullptr && harness_.Tick();
  }

  GameHarness harness_;
  Actor* ship_ = nullptr;
  Actor* rock_ = nullptr;
};

}  // namespace rules
