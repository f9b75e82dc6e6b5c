// Engine calls that load an actor run script code before they return: the
// loaded actor's scripts are compiled, and with them, in a game appended to
// the player, its pending global code, whose initialisers run. That code may
// rewrite or end a text the calling script handed over. Each row is a game
// whose ship hands over a text ending at the last byte of the script part,
// and whose code run by the load overwrites that text's NUL, so that a host
// that read the text again after the load would read past the script part.
// The game must play on: the ship's script goes on after the call, and its
// later scripts run. Each row plays in a child process, since a host that
// read past the script part would crash.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "binding/global_code.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "script/address_space.h"
#include "tests/binding/load_play.h"
#include "tools/actor_writer.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/region_writer.h"
#include "tools/resource_writer.h"
#include "tools/script_writer.h"

namespace {

constexpr int32_t kSpace = 32;
constexpr int32_t kKeyA = 'a';

// poke writes an int at any number of the script part; wide gives a char *
// at a number whose area is the whole 32-bit range, set by writing its own
// cell (the script-part check still applies).
constexpr const char kTools[] =
    "#pragma push_unsafeptr\n"
    "void poke(int at, int v) { int *U = (int*)at; *U = v; }\n"
    "#pragma pop_ptr\n"
    "char *wide(int a) { char *p; poke((int)&p, a); poke((int)&p + 4, 0); "
    "poke((int)&p + 8, -1); return p; }\n";

// The first address past the script part, as scripts write numbers.
std::string End() {
  const AddressSpace& space = scriptAddressSpace();
  const uint32_t end =
      scriptAddress(space.ScriptPartStart()) + static_cast<uint32_t>(space.ScriptPartSize());
  return "(" + std::to_string(static_cast<int32_t>(end)) + ")";
}

// Replaces every "END" of a text by the number.
std::string WithEnd(std::string text) {
  const std::string end = End();
  for (size_t at = text.find("END"); at != std::string::npos; at = text.find("END", at)) {
    text.replace(at, 3, end);
    at += end.size();
  }
  return text;
}

struct LoadRow {
  const char* name;
  // The ship's script on the space key; it moves the ship by 5 after the
  // call.
  std::string ship;
  // The creation script of the actor "late" and of the actor "home"; both
  // are in the game data and not in play until something asks for them.
  std::string late;
  std::string home;
  // Global code besides the tools, one piece a text.
  std::vector<std::string> codes;
};

void PrintTo(const LoadRow& row, std::ostream* out) { *out << row.name; }

const std::vector<LoadRow>& Rows() {
  static const std::vector<LoadRow> rows = {
      // The parent text, rewritten by a script of the template as the load
      // compiles it.
      {"ParentRewrittenByTheTemplatesScript",
       "char *P = wide(END - 4); strcpy(P, \"abc\");\n"
       "CreateActor(\"late\", \"icon\", P, \"(none)\", 0, 0, 1);\nx = x + 5;",
       AtTopLevel("poke(END - 4, 0x41414141);"),
       "y = y + 1;",
       {}},
      // The same by an initialiser of global code that the template's
      // script is the first to need; the ship's script needs none, and
      // widens its pointer inline.
      {"ParentRewrittenByPendingGlobalCode",
       "char *P;\n#pragma push_unsafeptr\nint *U;\n"
       "U = (int*)(int)&P; U[0] = END - 4; U[1] = 0; U[2] = -1;\n#pragma pop_ptr\n"
       "strcpy(P, \"abc\");\n"
       "CreateActor(\"late\", \"icon\", P, \"(none)\", 0, 0, 1);\nx = x + 5;",
       "y = y + done;",
       "y = y + 1;",
       {"int pokeAndReturn(int a, int v) { poke(a, v); return 1; }\n"
        "int done = pokeAndReturn(END - 4, 0x41414141);\n"}},
      // The path text, rewritten while the parent loads.
      {"PathRewrittenWhileTheParentLoads",
       "char *T = wide(END - 4); strcpy(T, \"abc\");\n"
       "CreateActor(\"late\", \"icon\", \"home\", T, 0, 0, 1);\nx = x + 5;",
       "y = y + 1;",
       AtTopLevel("poke(END - 4, 0x41414141);"),
       {}},
      // A Move To of a clone name that loads its actor: the text is made
      // to read "Event Actor" up to the last byte.
      {"MoveToTargetRewrittenByTheLoad",
       "char *P = wide(END - 11); strcpy(P, \"late.0\");\n"
       "MoveTo(P, 0, 0, 1);\nx = x + 5;",
       AtTopLevel("strncpy(wide(END - 11), \"Event Actor\", 11);"),
       "y = y + 1;",
       {}},
      // Pending global code whose initialiser loads an actor whose script
      // needs code that is still pending: the compile of the pending codes
      // runs inside itself.
      {"PendingCodeLoadsAnActorThatNeedsPendingCode",
       "CreateActor(\"home\", \"icon\", \"(none)\", \"(none)\", 0, 0, 1);\nx = x + 5;",
       "y = y + lateValue;",
       "y = y + made;",
       {"int makeLate() { CreateActor(\"late\", \"icon\", \"(none)\", \"(none)\", 0, 0, 1); "
        "return 1; }\nint made = makeLate();\n",
        "int lateValue = 3;\n"}},
  };
  return rows;
}

StoredScriptSpec Script(const char* name, const std::string& text) {
  return {name, WithEnd(text), {}, 0, std::nullopt};
}

GameSpec RowGame(const LoadRow& row) {
  std::vector<std::string> codes;
  for (const std::string& code : row.codes) {
    codes.push_back(WithEnd(code));
  }
  GameSpec game = LoadGameFrame("Texts across loads", {"tools", kTools}, codes, "home");
  game.eventTables = {
      Table("ship", {When(OnKeyDown(kSpace, true), ScriptEditorAction("exShip")),
                     When(OnKeyDown(kKeyA, true), ScriptEditorAction("exLater"))}),
      Table("late", {When(OnCreate(), ScriptEditorAction("exLate"))}),
      Table("home", {When(OnCreate(), ScriptEditorAction("exHome"))}),
  };
  for (const StoredScriptSpec& script :
       {Script("exShip", row.ship), Script("exLater", "x = x + 1;"), Script("exLate", row.late),
        Script("exHome", row.home)}) {
    game.scripts.push_back(StoredScriptRecord(script, game.file.version));
  }
  return game;
}

class TextsAcrossLoadsPlayTest : public LoadPlayTest<LoadRow> {
protected:
  // Plays the row; the exit code says what went wrong: 0 nothing, 2 the
  // game would not open, 3 the ship's script stopped at the call, 4 a later
  // script did not run.
  int PlayRow(const LoadRow& row) {
    if (!OpenWithShip(GameProgramBytes(ResourceStoreBuilder(), RowGame(row)))) {
      return 2;
    }
    // Global code of the row's own is for the load to compile.
    if (!row.codes.empty() && PendingGlobalCodes().IsEmpty()) {
      return 2;
    }
    if (!Press(kSpace) || !harness_.Tick() || !ShipAt(105)) {
      return 3;
    }
    if (!Press(kKeyA) || !ShipAt(106) || !Press(kSpace) || !harness_.Tick(2) || !ShipAt(111)) {
      return 4;
    }
    return 0;
  }
};

TEST_P(TextsAcrossLoadsPlayTest, TheCallKeepsTheTextItWasGivenAndTheGamePlaysOn) {
  ASSERT_EQ(harness_.StartError(), "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(PlayRow(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, TextsAcrossLoadsPlayTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<LoadRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
