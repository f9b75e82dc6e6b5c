// The screen after every frame equals the scene painted whole afresh,
// whichever way a script or an action moved an actor: each row is a rule
// game whose records move an actor one way, played for a while with the
// screen compared after each frame.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"
#include "tools/script_writer.h"

namespace {

using rules::kSpace;

// Frames are numbered 0 to 19, so TapSpace presses the key seven times (frames 1, 4, ... 19) and
// ToggleSpace ten times (frames 0, 2, ... 18).
constexpr int kFrames = 20;

// A row's records name its scripts by text, so the name given to Script and the one given to
// RunEachFrame must agree. Rows are filled by position, which makes the order of the fields part
// of the table below.
struct MoveCase {
  const char* name;
  std::vector<StoredScriptSpec> scripts;
  std::vector<ActionRecordSpec> ship;
  std::vector<ActionRecordSpec> rock;
  std::vector<ActionRecordSpec> wall;
  // The actor whose place on the screen must change.
  const char* mover;
  // Changes to the game beyond its records; may be null.
  void (*edit)(GameSpec& game);
  // Input before the frame of that number; may be null.
  void (*input)(GameHarness& harness, int frame);
};

// GoogleTest finds this by argument-dependent lookup when it prints a row; without it a failing
// row would show as raw bytes.
void PrintTo(const MoveCase& row, std::ostream* out) { *out << row.name; }

// A script that names another actor lists that actor in referencedNames, as the row that moves the
// rock through "rock.x" does.
StoredScriptSpec Script(const char* name, const char* text,
                        std::vector<std::string> referencedNames = {}) {
  return {name, text, std::move(referencedNames), 0, std::nullopt};
}

// Files the action under the Draw actor event, so it repeats as the frames go by and the movement
// builds up without any input.
ActionRecordSpec EachFrame(ActionRecordSpec record) { return When(OnDrawActor(), record); }

ActionRecordSpec RunEachFrame(const char* script) { return EachFrame(ScriptEditorAction(script)); }

PathKeySpec Key(double x, double y, uint16_t frame) {
  PathKeySpec key;
  key.x = x;
  key.y = y;
  key.frame = frame;
  key.linear = 1;
  return key;
}

// The ship follows a path that runs 40 pixels right and 20 down.
void FollowAPath(GameSpec& game) {
  PathRecordSpec path;
  path.name = "bend";
  path.frameCount = 12;
  // The first leg covers 40 pixels in frames 0 to 8 and the second 20 pixels in frames 8 to 12,
  // which is 5 pixels a frame on both. The last key's frame equals frameCount.
  path.keys = {Key(0, 0, 0), Key(40, 0, 8), Key(40, 20, 12)};
  game.paths.push_back({"bend", PathRecordBytes(path, demo::kFormatVersion)});
  // Both axes name the same path, since each of its keys holds an x and a y. This has to happen
  // before Play, because it changes the written game and not a live actor.
  for (ActorRecordSpec& actor : game.actors) {
    if (actor.name == "ship") {
      actor.xPathName = "bend";
      actor.yPathName = "bend";
    }
  }
}

void SweepTheMouse(GameHarness& harness, int frame) {
  // The pointer goes from (60, 180) at frame 0 to (155, 123) at frame 19, a new place before each
  // tick.
  harness.MouseMove(60 + 5 * frame, 180 - 3 * frame);
}

// Every third frame the space key goes down; it comes up at the next.
void TapSpace(GameHarness& harness, int frame) {
  // Frame 0 sends nothing, so one more tick has moved the ship before the first press at frame 1.
  // The release matters too: the record skips key repeats, so each press has to be a fresh one.
  if (frame % 3 == 1) {
    harness.KeyDown(kSpace);
  } else if (frame % 3 == 2) {
    harness.KeyUp(kSpace);
  }
}

// The space key goes down and up by turns.
void ToggleSpace(GameHarness& harness, int frame) {
  // For the wall's row this alternates its two records: the press asks for the animation "down",
  // the release for "across".
  if (frame % 2 == 0) {
    harness.KeyDown(kSpace);
  } else {
    harness.KeyUp(kSpace);
  }
}

// The mover is the actor watched, which is not always the one whose record acts: in
// PhysicalResponse the ship's script drives it at the rock and the rock must move, and in the
// parent row the ship must follow a rock that its own script moves. In AnimationChange nothing
// sets a position; the wall counts as moved because its visible bounds change with the animation.
const MoveCase kMoveCases[] = {
    {"ScriptX",
     {Script("exStep", "x += 1;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptY",
     {Script("exStep", "y += 1;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptXAndYTogether",
     {Script("exStep", "x += 2;\ny -= 1;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptXScreen",
     {Script("exStep", "xscreen += 1;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptYScreen",
     {Script("exStep", "yscreen -= 1;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptVelocity",
     {Script("exStep", "xvelocity = 1;\nyvelocity = -1;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptAngleAndSpeed",
     {Script("exStep", "angle = 300;\ndiretional_velocity = 2;")},
     {RunEachFrame("exStep")},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"ScriptMovesAnotherActorByName",
     {Script("exPush", "rock.x += 1;\nrock.y += 1;", {"rock"})},
     {RunEachFrame("exPush")},
     {},
     {},
     "rock",
     nullptr,
     nullptr},
    {"MoveTo",
     {},
     {EachFrame(MoveToAction(kWrittenEventActor, 40, 200, 2))},
     {},
     {},
     "ship",
     nullptr,
     nullptr},
    {"Path", {}, {}, {}, {}, "ship", FollowAPath, nullptr},
    {"FollowMouse",
     {},
     {EachFrame(FollowMouseAction(kWrittenEventActor, 0))},
     {},
     {},
     "ship",
     nullptr,
     SweepTheMouse},
    {"ChangeParentToAnActorAScriptMoves",
     {Script("exDrift", "x -= 2;")},
     {EachFrame(ChangeParentAction(kWrittenEventActor, "rock"))},
     {RunEachFrame("exDrift")},
     {},
     "ship",
     nullptr,
     nullptr},
    {"AnteriorPosition",
     {Script("exStep", "x += 3;")},
     {RunEachFrame("exStep"),
      When(OnKeyDown(kSpace, true), ToAnteriorPositionAction(kWrittenEventActor))},
     {},
     {},
     "ship",
     nullptr,
     TapSpace},
    {"PhysicalResponse",
     {Script("exStep", "x += 4;")},
     {RunEachFrame("exStep"),
      When(OnCollision("rock"),
           PhysicalResponseAction(kWrittenMoveBoth, kWrittenSpecifiedMass, 1.0, 1.0, 1.0, 1.0))},
     {},
     {},
     "rock",
     nullptr,
     nullptr},
    {"AnimationChange",
     {},
     {},
     {},
     {When(OnKeyDown(kSpace, true), ChangeAnimationAction(kWrittenEventActor, "down")),
      When(OnKeyUp(kWrittenAnyKey), ChangeAnimationAction(kWrittenEventActor, "across"))},
     "wall",
     nullptr,
     ToggleSpace},
};

class ScreenRedrawTest : public rules::RuleGameTest,
                         public ::testing::WithParamInterface<MoveCase> {
protected:
  // Runs once before the first row of the suite, so the binding is in place before a game with
  // scripts is loaded.
  static void SetUpTestSuite() { InstallScriptBinding(); }
};

TEST_P(ScreenRedrawTest, EveryFrameShowsWhatAWholeRedrawPaints) {
  const MoveCase& row = GetParam();
  GameSpec game = rules::RuleGame();
  rules::AddTable(game, "ship", row.ship);
  rules::AddTable(game, "rock", row.rock);
  rules::AddTable(game, "wall", row.wall);
  for (const StoredScriptSpec& script : row.scripts) {
    game.scripts.push_back(StoredScriptRecord(script, demo::kFormatVersion));
  }
  // The edit comes after the tables and scripts are added and before Play, so it sees the finished
  // game and can still change what is loaded.
  if (row.edit != nullptr) {
    row.edit(game);
  }
  ASSERT_TRUE(Play(game)) << SDL_GetError();
  // Checked before any of the loop's frames, so that a difference already there at the start is
  // not blamed on the row's way of moving.
  ASSERT_EQ(harness_.StalePixels(), 0u) << "after the first frame";
  // The pointer is kept through all the frames, so a row must not end its mover.
  Actor* mover = harness_.Find(row.mover);
  ASSERT_NE(mover, nullptr);
  const Rect start = mover->GetVisibleBounds();
  bool moved = false;
  for (int frame = 0; frame < kFrames; ++frame) {
    if (row.input != nullptr) {
      row.input(harness_, frame);
    }
    ASSERT_TRUE(harness_.Tick());
    ASSERT_EQ(harness_.StalePixels(), 0u) << "after frame " << frame;
    // Kept once true, because a mover may be back at its start by the last frame, as when the wall
    // changes to and fro. The whole rectangle is compared, so a change of size counts as well as a
    // change of place.
    moved = moved || !(mover->GetVisibleBounds() == start);
  }
  // Without this a row whose records did nothing would pass, since a still screen also equals its
  // whole redraw.
  EXPECT_TRUE(moved) << row.mover << " never moved on the screen";
}

// GoogleTest makes the row's name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(WaysOfMoving, ScreenRedrawTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
