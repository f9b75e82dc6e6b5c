// Scripts that reach past the addresses the engine gives them, played
// through the player: a pointer kept to an actor that is gone, and address
// arithmetic and library copies from the plain names of the event actor,
// actor names, collide and an actor's text field. Each row is played in a
// child process, since a write that reached a host structure would crash
// it: the stray access must end its script with the run-time fault of a
// checked access (or, through a stale pointer, land in script data), and the
// game must play on, making thirty rocks when the c key goes down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

using rules::kSpace;

constexpr int32_t kKeyA = 'a';
constexpr int32_t kKeyB = 'b';
constexpr int32_t kKeyC = 'c';

constexpr const char kBeyondRead[] = "READ: attempted beyond allowed access area\n";
constexpr const char kBeyondWrite[] = "WRITE: attempted beyond allowed access area\n";

// The global code every row's game has: the kept pointer and a text of
// 2,000 characters.
constexpr const char kGlobals[] =
    "Actor *saved; char long2000[2001];\n"
    "{ memset(long2000, 'w', 2000); long2000[2000] = 0; }\n";

// The c key: thirty rocks, each moved through the pointer CreateActor
// gave, and the ship told how many rocks there are.
constexpr const char kMakeRocks[] =
    "int i; Actor *r;\n"
    "for (i = 0; i < 30; i++) { r = CreateActor(\"rock\", \"rest\", \"\", \"\", 0, 0, 1); "
    "r->x = 20 + i; }\n"
    "y = ActorCount(\"rock\");\n";

struct StrayRow {
  const char* name;
  const char* onA;      // script of the a key; null: none
  const char* onB;      // of the b key
  const char* onSpace;  // the stray access
  const char* message;  // what the space key's script leaves
};

void PrintTo(const StrayRow& row, std::ostream* out) { *out << row.name; }

const StrayRow kStrayRows[] = {
    // A pointer getclone gave outlives its actor: the write lands in script
    // data, and the actor blocks made afterwards are sound.
    {"SavedActorAfterItsEnd", "saved = getclone(\"rock\");", "DestroyActor(\"rock\");",
     "saved->x = 1;", ""},
    {"ReadPastAPlainName", nullptr, nullptr, "textNumber = 1 + ((char *) &x)[4096];", kBeyondRead},
    {"WritePastAPlainName", nullptr, nullptr, "((char *) &x)[4096] = 1;", kBeyondWrite},
    {"WriteFarFromCollide", nullptr, nullptr, "(&collide)[33830].x = 5;", kBeyondWrite},
    {"FillPastAnActorName", nullptr, nullptr, "memset(&rock, 0x5A, 65536);", kBeyondWrite},
    {"ClearPastAnActorName", nullptr, nullptr, "memset(&ship, 0, 65536);", kBeyondWrite},
    {"TheActorAfterAName", nullptr, nullptr, "(&rock)[1].x = 5;", kBeyondWrite},
    {"CopyPastAnActorsText", nullptr, nullptr, "strcpy(title.text, long2000);", kBeyondWrite},
    {"PrintPastAnActorsText", nullptr, nullptr, "sprintf(title.text, \"%s\", long2000);",
     kBeyondWrite},
};

class StrayAccessTest : public rules::RuleGameTest, public ::testing::WithParamInterface<StrayRow> {
protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  // The script of a key, filed on the ship; once per press.
  static void OnKey(GameSpec& game, std::vector<ActionRecordSpec>& ship, int32_t key,
                    const char* name, const char* text) {
    if (text == nullptr) {
      return;
    }
    ship.push_back(When(OnKeyDown(key, true), ScriptEditorAction(name)));
    game.scripts.push_back(StoredScriptRecord(
        {name, text, {"ship", "rock", "title", "collide"}, 0, std::nullopt}, demo::kFormatVersion));
  }

  bool Press(int32_t key) {
    return harness_.KeyDown(key) && harness_.Tick() && harness_.KeyUp(key);
  }

  // Plays the row; the exit code says what went wrong: 0 nothing, 2 the
  // game would not load, 3 a wrong message, 4 the game did not play on.
  int PlayRow(const StrayRow& row) {
    GameSpec game = rules::RuleGame();
    game.file.globalCodes = {{"kept", kGlobals}};
    std::vector<ActionRecordSpec> ship;
    OnKey(game, ship, kKeyA, "exKeep", row.onA);
    OnKey(game, ship, kKeyB, "exEnd", row.onB);
    OnKey(game, ship, kSpace, "exStray", row.onSpace);
    OnKey(game, ship, kKeyC, "exRocks", kMakeRocks);
    rules::AddTable(game, "ship", ship);
    if (!Play(game)) {
      return 2;
    }
    if (!Press(kKeyA) || !Press(kKeyB) || !harness_.Tick(3)) {
      return 2;
    }
    ClearScriptError();
    if (!Press(kSpace)) {
      return 4;
    }
    const std::string message = GetScriptError().Text() != nullptr ? GetScriptError().Text() : "";
    if (message != row.message) {
      std::fprintf(stderr, "message: [%s]\n", message.c_str());
      return 3;
    }
    const size_t before = harness_.CountNamed("rock");
    if (!Press(kKeyC) || !harness_.Tick(3)) {
      return 4;
    }
    const size_t after = harness_.CountNamed("rock");
    if (after != before + 30 || GameHarness::Y(harness_.Find("ship")) != double(after)) {
      std::fprintf(stderr, "rocks: %zu then %zu\n", before, after);
      return 4;
    }
    return 0;
  }
};

TEST_P(StrayAccessTest, FaultsOrLandsInScriptDataAndTheGamePlaysOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(PlayRow(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StrayAccessTest, ::testing::ValuesIn(kStrayRows),
                         [](const ::testing::TestParamInfo<StrayRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
