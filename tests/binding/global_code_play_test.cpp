// The global code of written games, played through the player: a game read
// at once applies its codes as the file is read; a game appended to the
// player queues them until a script first fails to compile on its own, which
// may happen inside another script's run. Every game carries the same codes:
// one that does not compile, two that do (one of them only with a warning)
// and one with a top-level initialiser that uses locals of its own.
#include <SDL.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "binding/compiled_script.h"
#include "binding/engine_api.h"
#include "binding/global_code.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "engine/game_file.h"
#include "script/driver.h"
#include "script/symbols.h"
#include "tests/engine/game_harness.h"
#include "tests/utils/temp_directory.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/region_writer.h"
#include "tools/resource_writer.h"
#include "tools/script_writer.h"

namespace {

constexpr int32_t kSpace = 32;

// The state code's initialiser runs a block with locals, which must not
// land on the cells of a run that is live while the code compiles.
const std::vector<GlobalCodeSpec> kCodes = {
    {"broken", "{ int q; q = 1; }\nint half(int n) { return n / 2 }"},
    {"helpers", "int twice(int n) { return n * 2; }"},
    {"warned", "int early() { return 1; return 2; }"},
    {"state", "int lives = 3;\nint seeded = 0;\n{ int t; int u; t = 4; u = 2; seeded = t * u; }"},
    // Reads the game's actor variable, which versions 13 to 21 declare only
    // after their global code.
    {"bonusing", "int withBonus() { return bonus + 1; }"},
};

// On each press: the global variable goes up, and the ship moves by the
// global functions and the initialiser's result.
const char kUseText[] = "lives = lives + 1;\nx = x + twice(lives) + early();\ny = y + seeded;";

StoredScriptSpec Script(const char* name, const char* text) {
  return {name, text, {}, 0, std::nullopt};
}

ActorRecordSpec Area(const char* name, int32_t x, int32_t y) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.x = x;
  actor.y = y;
  return actor;
}

struct GameRules {
  uint32_t version = demo::kFormatVersion;
  std::vector<GlobalCodeSpec> codes = kCodes;
  std::vector<StoredScriptSpec> scripts = {Script("exUse", kUseText)};
  // The ship's records; the spark's records when it has any.
  std::vector<ActionRecordSpec> ship = {When(OnKeyDown(kSpace, true), ScriptEditorAction("exUse"))};
  std::vector<ActionRecordSpec> spark;
};

// The view, a ship at (100, 100) and a spark at (10, 10).
GameSpec BuildGame(const GameRules& rules) {
  GameSpec game;
  game.file.version = rules.version;
  game.file.frameRate = 30;
  game.file.globalCodes = rules.codes;
  game.file.actorVariables = {{"bonus", 0}};
  game.file.timers = {{"after", 500, 0, -10, 2}};
  game.file.title = "Global code";
  game.actors = {ViewActorRecord(), Area("ship", 100, 100), Area("spark", 10, 10)};
  for (const auto& [name, records] :
       {std::pair{"ship", &rules.ship}, std::pair{"spark", &rules.spark}}) {
    if (!records->empty()) {
      EventTableSpec table;
      table.actorName = name;
      table.records = *records;
      game.eventTables.push_back(table);
    }
  }
  for (const StoredScriptSpec& script : rules.scripts) {
    game.scripts.push_back(StoredScriptRecord(script, rules.version));
  }
  return game;
}

bool Known(const char* name) { return FindGlobalSymbol(name) != nullptr; }

std::set<std::string> SymbolNames() {
  std::set<std::string> names;
  for (const Symbol* chain : symbolTable().buckets) {
    for (const Symbol* symbol = chain; symbol != nullptr; symbol = symbol->next) {
      names.insert(symbol->name);
    }
  }
  return names;
}

int32_t IntOf(const std::string& expression) {
  ClearScriptError();
  runScriptText(("conditionalResult = " + expression + ";").c_str());
  EXPECT_EQ(GetScriptError().Length(), 0) << expression << ": " << GetScriptError().Text();
  return ScriptEngineVariables()->conditionalResult;
}

class GlobalCodePlayTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  void SetUp() override {
    ASSERT_EQ(harness_.StartError(), "");
    game_ = harness_.GetGame();
  }

  // Opens the game appended to a program file, as the player opens its own,
  // and puts only the named actors (clone names) in play, as regions would
  // that hold the others out of view: only those actors and their tables
  // are loaded. The game's one region lies far from the view and names
  // nothing, so that no whole-world region brings every actor into play.
  bool OpenAppended(const GameRules& rules, const std::vector<const char*>& inPlay) {
    GameSpec game = BuildGame(rules);
    game.file.regions.push_back(RegionRecord(100000, 100000, 10, 10, {}));
    const std::string path =
        temp_.WriteFile("game.exe", GameProgramBytes(ResourceStoreBuilder(), game)).string();
    SDL_ClearError();
    if (!game_->OpenGame(String(path.c_str())) || !game_->HasEmbeddedGame()) {
      return false;
    }
    for (const char* name : inPlay) {
      game_->GetActor(String(name), false, false, true);
    }
    return harness_.Tick();
  }

  // Reads the game file by path, as a player without an appended game
  // does, and starts it.
  bool LoadFile(const GameRules& rules) {
    // As a reload does: the game that runs is left first.
    game_->SetGameMode(false, false);
    game_->SetEmbeddedGame(false);
    const std::string path = temp_.WriteFile("level.dat", GameBytes(BuildGame(rules))).string();
    SDL_ClearError();
    if (!game_->LoadGameFile(String(path.c_str()), false)) {
      return false;
    }
    game_->SetGameMode(true, false);
    // What the view's region would bring into play.
    if (Actor* ship = game_->GetActor(String("ship.0"), false, false, true)) {
      ship->Clone(false);
    }
    return Ship() != nullptr && harness_.Tick();
  }

  bool PressSpace() {
    return harness_.KeyDown(kSpace) && harness_.Tick() && harness_.KeyUp(kSpace);
  }

  Actor* Ship() const {
    for (Actor* actor : harness_.ActorsNamed("ship")) {
      if (actor->IsActive()) {
        return actor;
      }
    }
    return nullptr;
  }

  bool ScriptCompiled(const char* name) const {
    const CompiledScript* script = game_->FindCompiledScript(String(name));
    return script != nullptr && script->IsCompiled();
  }

  // The codes that are in, by name.
  static std::set<std::string> CodeNames() {
    std::set<std::string> names;
    HashTableIterator<String, GlobalCodeRecord*> walk(GlobalCodes());
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      names.insert(walk.Key()->Text());
    }
    return names;
  }

  // Two presses: the global variable keeps its value between runs.
  void ExpectTheShipUsesTheCodes() {
    Actor* ship = Ship();
    ASSERT_NE(ship, nullptr);
    ASSERT_TRUE(PressSpace());
    EXPECT_EQ(GameHarness::X(ship), 100 + 2 * 4 + 1);
    EXPECT_EQ(GameHarness::Y(ship), 100 + 8) << "the initialiser ran once, with its own locals";
    ASSERT_TRUE(PressSpace());
    EXPECT_EQ(GameHarness::X(ship), 109 + 2 * 5 + 1);
    EXPECT_EQ(IntOf("lives"), 5);
  }

  GameHarness harness_;
  Game* game_ = nullptr;
  TempDirectory temp_;
};

class GlobalCodeVersionTest : public GlobalCodePlayTest,
                              public ::testing::WithParamInterface<uint32_t> {
protected:
  GameRules Rules() const {
    GameRules rules;
    rules.version = GetParam();
    return rules;
  }
};

// Read at once, every code is applied where the file holds it: before the
// actor variables up to version 21, after them from 22.
TEST_P(GlobalCodeVersionTest, AGameReadAtOnceAppliesItsCodesAsItIsRead) {
  ASSERT_TRUE(LoadFile(Rules())) << SDL_GetError();
  EXPECT_TRUE(PendingGlobalCodes().IsEmpty());
  const bool afterTheVariables = GetParam() >= 22;
  std::set<std::string> in = {"helpers", "warned", "state"};
  if (afterTheVariables) {
    in.insert("bonusing");
  }
  EXPECT_EQ(CodeNames(), in) << "the broken code is left out, the next ones still compile";
  EXPECT_FALSE(Known("half"));
  EXPECT_EQ(Known("withBonus"), afterTheVariables);
  EXPECT_TRUE(ScriptCompiled("exUse"));
  // What follows the section is read in its place.
  EXPECT_NE(game_->FindTimerSpec(String("after")), nullptr);
  EXPECT_STREQ(game_->Title().Text(), "Global code");
  ExpectTheShipUsesTheCodes();
}

// Appended, the codes wait for the first script that does not compile
// without them; then every code is in, whatever its place in the file.
TEST_P(GlobalCodeVersionTest, AnAppendedGameCompilesItsCodesForTheFirstScriptThatNeedsThem) {
  GameRules rules = Rules();
  rules.scripts.push_back(Script("exPlain", "y = y + 1;"));
  rules.spark = {When(OnKeyDown(kSpace, true), ScriptEditorAction("exPlain"))};
  ASSERT_TRUE(OpenAppended(rules, {"view.0", "spark.0"})) << SDL_GetError();
  EXPECT_EQ(PendingGlobalCodes().Count(), kCodes.size()) << "a script that compiles alone waits";
  EXPECT_FALSE(Known("twice"));

  game_->GetActor(String("ship.0"), false, false, true);
  ASSERT_TRUE(harness_.Tick());
  EXPECT_TRUE(PendingGlobalCodes().IsEmpty());
  EXPECT_EQ(CodeNames(), (std::set<std::string>{"helpers", "warned", "state", "bonusing"}));
  EXPECT_TRUE(ScriptCompiled("exUse")) << "the second compile found the codes";
  EXPECT_NE(game_->FindTimerSpec(String("after")), nullptr);
  ExpectTheShipUsesTheCodes();
}

INSTANTIATE_TEST_SUITE_P(Versions, GlobalCodeVersionTest, ::testing::Values(13u, 21u, 22u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

// The ship's script creates the spark, whose table loads only then; the
// spark's creation script needs the codes, which thus compile inside the
// ship's run, and the ship's locals come through the compiles (one of them
// failed) and the nested run unharmed.
TEST_F(GlobalCodePlayTest, PendingCodesCompiledInsideARunLeaveItsLocalsAlone) {
  GameRules rules;
  rules.scripts = {
      Script("exMake",
             "int a; int b; a = 5; b = 6;\n"
             "CreateActor(\"spark\", \"icon\", \"(none)\", \"(none)\", 30, 40, 1);\n"
             "x = x + a + b;"),
      Script("exSpark", "y = y + twice(lives) + seeded;"),
  };
  rules.ship = {When(OnKeyDown(kSpace, true), ScriptEditorAction("exMake"))};
  rules.spark = {When(OnCreate(), ScriptEditorAction("exSpark"))};
  ASSERT_TRUE(OpenAppended(rules, {"view.0", "ship.0"})) << SDL_GetError();
  ASSERT_TRUE(ScriptCompiled("exMake")) << "compiled without the codes";
  ASSERT_EQ(PendingGlobalCodes().Count(), kCodes.size());

  ASSERT_TRUE(PressSpace());
  EXPECT_TRUE(PendingGlobalCodes().IsEmpty());
  EXPECT_TRUE(ScriptCompiled("exSpark"));
  EXPECT_EQ(GameHarness::X(Ship()), 111) << "the outer run's locals";
  std::vector<Actor*> sparks;
  for (Actor* actor : harness_.ActorsNamed("spark")) {
    if (actor->IsActive()) {
      sparks.push_back(actor);
    }
  }
  ASSERT_EQ(sparks.size(), 1u);
  EXPECT_EQ(GameHarness::Y(sparks[0]), 40 + 6 + 8);
  EXPECT_EQ(IntOf("lives"), 3);
}

// The ship's run calls a global function that creates the spark; the
// spark's script, compiled by that load, closes the function it is compiled
// in and defines the running function again. The old code goes on to its
// switch and its library call, and the next press runs the new one.
TEST_F(GlobalCodePlayTest, AFunctionDefinedAgainWhileItRunsRunsOnAndLaterRunsTakeTheNewOne) {
  GameRules rules;
  rules.codes = {{"runner",
                  "char word[8] = \"abcd\";\n"
                  "int run(int k) {\n"
                  "  int v = 7;\n"
                  "  CreateActor(\"spark\", \"icon\", \"(none)\", \"(none)\", 30, 40, 1);\n"
                  "  switch (k) { case 1: v = 11; break; case 5: v = 55; break; case 9: v = 99; }\n"
                  "  return v + strlen(word);\n"
                  "}"}};
  rules.scripts = {
      Script("exRun", "x = x + run(5);"),
      Script("exSpark", "}\nint run(int k) { return 1000 + k; }\nvoid tail() {"),
  };
  rules.ship = {When(OnKeyDown(kSpace, true), ScriptEditorAction("exRun"))};
  rules.spark = {When(OnCreate(), ScriptEditorAction("exSpark"))};
  ASSERT_TRUE(OpenAppended(rules, {"view.0", "ship.0"})) << SDL_GetError();
  ASSERT_TRUE(ScriptCompiled("exRun"));

  ASSERT_TRUE(PressSpace());
  EXPECT_EQ(GameHarness::X(Ship()), 100 + 55 + 4) << "the old body ran to its end";
  ASSERT_TRUE(PressSpace());
  EXPECT_EQ(GameHarness::X(Ship()), 159 + 1005);
  EXPECT_EQ(IntOf("run(9)"), 1009);
}

TEST_F(GlobalCodePlayTest, LoadingASecondGameForgetsTheFirstGamesCodes) {
  ASSERT_TRUE(LoadFile(GameRules())) << SDL_GetError();
  ASSERT_TRUE(Known("twice"));
  GameRules second;
  second.codes = {{"other", "int third = 9;"}};
  second.scripts = {Script("exUse", "x = x + third;")};
  ASSERT_TRUE(LoadFile(second)) << SDL_GetError();
  for (const char* name : {"twice", "early", "lives", "seeded", "withBonus"}) {
    EXPECT_FALSE(Known(name)) << name;
  }
  EXPECT_EQ(CodeNames(), std::set<std::string>{"other"});
  ASSERT_TRUE(PressSpace());
  EXPECT_EQ(GameHarness::X(Ship()), 109);
}

// An appended game whose scripts never needed its codes leaves them queued;
// the next game must not compile them for its own failing scripts.
TEST_F(GlobalCodePlayTest, TheQueueOfAGameGoesWithIt) {
  GameRules first;
  first.scripts = {Script("exUse", "x = x + 1;")};
  ASSERT_TRUE(OpenAppended(first, {"view.0", "ship.0"})) << SDL_GetError();
  ASSERT_EQ(PendingGlobalCodes().Count(), kCodes.size());
  GameRules second;
  second.version = 12;  // no global code of its own
  second.codes.clear();
  ASSERT_TRUE(LoadFile(second)) << SDL_GetError();
  EXPECT_TRUE(PendingGlobalCodes().IsEmpty());
  EXPECT_FALSE(Known("twice"));
  EXPECT_FALSE(ScriptCompiled("exUse")) << "the first game's codes were not compiled for it";
}

// A code may declare a name another code defined only once that name is gone
// from the interpreter; the check still knows whose it is, refuses the code
// and compiles the others again.
TEST_F(GlobalCodePlayTest, AConflictingCodeIsRefusedAndTheSymbolsStayAsTheyWere) {
  ASSERT_TRUE(LoadFile(GameRules())) << SDL_GetError();
  const std::set<std::string> before = SymbolNames();
  ASSERT_TRUE(PressSpace());
  GlobalCodeManager::ForgetCode(String("state"));
  ASSERT_FALSE(Known("lives"));
  EXPECT_FALSE(GlobalCodeManager().Apply(String("int lives = 9;\nint extra = 1;"),
                                         String("intruder"), true));
  EXPECT_STREQ(GlobalCodeMessage().Text(), "'lives' already defined in 'state'\n");
  EXPECT_EQ(SymbolNames(), before);
  EXPECT_FALSE(Known("extra"));
  EXPECT_EQ(IntOf("lives + seeded"), 3 + 8) << "the owner was compiled again";
  EXPECT_EQ(CodeNames(), (std::set<std::string>{"helpers", "warned", "state", "bonusing"}));
}

}  // namespace
