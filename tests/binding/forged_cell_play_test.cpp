// A game whose global code writes the words the script part keeps of its
// own names, played through the player: the word that names a function's
// code, an array's data, a struct's data (then declared again with an
// initialiser) or a static's data is pointed at a block of the script's or
// at one of the interpreter's records. What the script part holds there is
// script data: the game must play on, make its rocks, and play on after a
// Load Game, which forgets the global code and with it what its names own.
// Each row is played in a child process, since a host that trusted such a
// word would free, run or write through it and crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "tests/engine/game_harness.h"
#include "tests/engine/rule_game.h"
#include "tests/utils/temp_directory.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

using rules::kSpace;

constexpr int32_t kKeyC = 'c';

// Reads and writes an int at any number of the script part, and a block
// that looks like a code block: two instructions whose words point far
// outside the script part.
constexpr const char kTools[] =
    "#pragma push_unsafeptr\n"
    "int peek(int at) { int *U = (int*)at; return *U; }\n"
    "void poke(int at, int v) { int *U = (int*)at; *U = v; }\n"
    "#pragma pop_ptr\n"
    "int *fake;\n"
    "{ fake = (int*)calloc(16, 4); fake[0] = 4; fake[1] = 5; fake[2] = 0x41414140; "
    "fake[3] = 0x4141; }\n";

// The c key: thirty rocks, each moved through the pointer CreateActor gave,
// and the ship told how many rocks there are, that the code is in and what
// the row's use of its names gives (0 when they are sound).
std::string MakeRocks(const char* use) {
  return std::string(
             "int i; Actor *r;\n"
             "for (i = 0; i < 30; i++) { r = CreateActor(\"rock\", \"rest\", \"\", \"\", "
             "0, 0, 1); r->x = 20 + i; }\n"
             "y = ActorCount(\"rock\") + ready + (") +
         use + ");\n";
}

struct ForgedRow {
  const char* name;
  const char* cells;  // the names whose words are written, and the writes
  const char* again;  // a later piece that declares a name again; null: none
  const char* use;    // an expression of the names, 0 when they are sound
};

void PrintTo(const ForgedRow& row, std::ostream* out) { *out << row.name; }

// In each row the names follow one another, one 24-byte cell each, the
// value first: the cell after `before` begins 24 bytes after its value, and
// a cell's type record's address is its word at 16. That holds for the
// first game; a Load Game hands the freed cells out again in another order,
// so the writes then land on other names, which are script data the row's
// use of its names must not count on.
const ForgedRow kForgedRows[] = {
    // A function's code word names a block of the script's own heap.
    {"CodeWordNamesAScriptBlock",
     "int before = 1; int victim(void) { return 7; }\n"
     "{ poke((int)&before + 24, (int)fake); }\n",
     nullptr, "0"},
    // An array's data word names the type record of the variable before it.
    {"ArrayWordNamesARecord",
     "int before = 1; char arr[16];\n"
     "{ poke((int)&before + 24, peek((int)&before + 16)); }\n",
     nullptr, "before - 1"},
    // An array's data word names a function's code block, and the array is
    // declared again with an initialiser.
    {"ArrayDeclaredAgainOverACodeBlock",
     "int before = 1; int arr[1]; int victim(void) { return 7; }\n"
     "{ poke((int)&before + 24, peek((int)&before + 48)); }\n",
     "int arr[1] = { 100000 };\n", "victim() - 7"},
    // The same with a struct.
    {"StructDeclaredAgainOverACodeBlock",
     "struct S { int a; int b; };\n"
     "int before = 1; struct S s; int victim(void) { return 7; }\n"
     "{ poke((int)&before + 24, peek((int)&before + 48)); }\n",
     "struct S s = { 1, 5 };\n", "victim() - 7 + s.b - 5"},
    // A function that holds a static, with every word of the cells around
    // it naming the variable's type record.
    {"StaticWordNamesARecord",
     "int before = 1; int counted(void) { static int st = 3; st = st + 1; return st; }\n"
     "int after = 2;\n"
     "{ int k; k = peek((int)&before + 16); poke((int)&before + 24, k); "
     "poke((int)&before + 48, k); poke((int)&after - 24, k); }\n",
     nullptr, "0"},
};

class ForgedCellPlayTest : public rules::RuleGameTest,
                           public ::testing::WithParamInterface<ForgedRow> {
protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  static GameSpec RowGame(const ForgedRow& row) {
    GameSpec game = rules::RuleGame();
    game.file.globalCodes = {{"tools", kTools}, {"cells", row.cells}};
    if (row.again != nullptr) {
      game.file.globalCodes.push_back({"again", row.again});
    }
    game.file.globalCodes.push_back({"ready", "int ready = 1000;\n"});
    EventTableSpec ship;
    ship.actorName = "ship";
    ship.records = {When(OnKeyDown(kKeyC, true), ScriptEditorAction("exRocks"))};
    game.eventTables.push_back(ship);
    game.scripts.push_back(StoredScriptRecord(
        {"exRocks", MakeRocks(row.use), {"ship", "rock"}, 0, std::nullopt}, demo::kFormatVersion));
    return game;
  }

  bool Press(int32_t key) {
    return harness_.KeyDown(key) && harness_.Tick() && harness_.KeyUp(key);
  }

  // Thirty more rocks on the c key, and the ship told so by the code.
  bool MakesRocks() {
    const size_t before = harness_.CountNamed("rock");
    if (!Press(kKeyC) || !harness_.Tick(2)) {
      return false;
    }
    const size_t after = harness_.CountNamed("rock");
    Actor* ship = harness_.Find("ship");
    if (after != before + 30 || ship == nullptr || GameHarness::Y(ship) != double(after + 1000)) {
      std::fprintf(stderr, "rocks: %zu then %zu\n", before, after);
      return false;
    }
    return true;
  }

  // A Load Game of the file, as a script's LoadGame asks for it.
  bool LoadGame(const std::string& path) {
    harness_.GetGame()->RequestLoad(String(path.c_str()));
    SDL_Event event;
    if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_EVENTMASK(kReloadEvent)) != 1) {
      return false;
    }
    return harness_.Dispatch(event) && !harness_.GetGame()->ReloadFailed() && harness_.Tick(2);
  }

  // Plays the row; the exit code says what went wrong: 0 nothing, 2 the
  // game would not load, 3 it did not play, 4 it did not play on after a
  // Load Game.
  int PlayRow(const ForgedRow& row) {
    const GameSpec game = RowGame(row);
    if (!Play(game)) {
      return 2;
    }
    // The appended game's codes compile for the first script that needs
    // them; the writes run then.
    if (!MakesRocks() || !MakesRocks()) {
      return 3;
    }
    // The same game again, as a program file, which is what the player
    // loads from a game it was opened with.
    const std::string path =
        folder_
            .WriteFile(
                "level.exe",
                GameProgramBytes(demo::DemoResources(), game,
                                 {{demo::kBumpSound, demo::BumpWav(), std::nullopt, std::nullopt}}))
            .string();
    for (int round = 0; round < 2; ++round) {
      if (!LoadGame(path)) {
        std::fprintf(stderr, "load failed: %s\n", SDL_GetError());
        return 4;
      }
      if (!MakesRocks()) {
        return 5;
      }
    }
    return 0;
  }

  TempDirectory folder_;
};

TEST_P(ForgedCellPlayTest, TheGamePlaysOnAfterALoadGame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(PlayRow(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgedCellPlayTest, ::testing::ValuesIn(kForgedRows),
                         [](const ::testing::TestParamInfo<ForgedRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
