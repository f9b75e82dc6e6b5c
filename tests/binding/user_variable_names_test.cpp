// User variables whose names the interpreter, the engine or the game itself
// already gives a meaning: written games are loaded through the player one
// after the other, as Load Game does, and every script feature must stay as
// it is whatever the names and whatever was loaded before.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/compiled_script.h"
#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "script/driver.h"
#include "tests/engine/game_harness.h"
#include "tests/utils/temp_directory.h"
#include "tools/demo_game.h"
#include "tools/game_writer.h"
#include "tools/script_writer.h"

namespace {

constexpr int32_t kSpace = 32;

ActorRecordSpec Area(const char* name, int32_t x, int32_t y) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.x = x;
  actor.y = y;
  return actor;
}

// A game of a ship at (100, 100) and a rock at (10, 10), whose ship runs
// the script on each press of the space key.
struct NamedGame {
  std::vector<UserVariableSpec> variables;
  std::string script = "x = x + 1;";
};

GameSpec BuildGame(const NamedGame& named) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.file.userVariables = named.variables;
  game.file.title = "Names";
  game.actors = {ViewActorRecord(), Area("ship", 100, 100), Area("rock", 10, 10)};
  EventTableSpec table;
  table.actorName = "ship";
  table.records = {When(OnKeyDown(kSpace, true), ScriptEditorAction("exPress"))};
  game.eventTables.push_back(table);
  game.scripts.push_back(
      StoredScriptRecord({"exPress", named.script, {}, 0, std::nullopt}, demo::kFormatVersion));
  return game;
}

class UserVariableNamesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { InstallScriptBinding(); }

  void SetUp() override {
    ASSERT_EQ(harness_.StartError(), "");
    game_ = harness_.GetGame();
  }

  // Reads the game file by path, as Load Game does, and puts the ship and
  // the rock in play.
  bool Load(const NamedGame& named) {
    game_->SetGameMode(false, false);
    game_->SetEmbeddedGame(false);
    const std::string path = temp_.WriteFile("level.dat", GameBytes(BuildGame(named))).string();
    SDL_ClearError();
    if (!game_->LoadGameFile(String(path.c_str()), false)) {
      return false;
    }
    loadMessages_ = LeftOutUserVariables().Text() != nullptr ? LeftOutUserVariables().Text() : "";
    game_->SetGameMode(true, false);
    for (const char* name : {"ship.0", "rock.0"}) {
      if (Actor* actor = game_->GetActor(String(name), false, false, true)) {
        actor->Clone(false);
      }
    }
    return Live("ship") != nullptr && harness_.Tick();
  }

  Actor* Live(const char* name) const {
    for (Actor* actor : harness_.ActorsNamed(name)) {
      if (actor->IsActive()) {
        return actor;
      }
    }
    return nullptr;
  }

  // What one press of the space key made of the ship's script: whether it
  // compiled, and how far the ship moved.
  std::string Press() {
    Actor* ship = Live("ship");
    if (ship == nullptr) {
      return "no ship";
    }
    const double before = GameHarness::X(ship);
    if (!harness_.KeyDown(kSpace) || !harness_.Tick() || !harness_.KeyUp(kSpace)) {
      return "no frame";
    }
    const CompiledScript* script = game_->FindCompiledScript(String("exPress"));
    const bool compiled = script != nullptr && script->IsCompiled();
    return std::string(compiled ? "compiled" : "not compiled") + ", moved " +
           std::to_string(static_cast<int>(GameHarness::X(ship) - before));
  }

  // The messages of a script expression, or its int value.
  static std::string Value(const std::string& expression) {
    ClearScriptError();
    runScriptText(("conditionalResult = " + expression + ";").c_str());
    if (GetScriptError().Length() != 0) {
      return GetScriptError().Text();
    }
    return std::to_string(ScriptEngineVariables()->conditionalResult);
  }

  // The script features every game has, whatever its user variables.
  void ExpectEveryFeature(const std::string& when) {
    EXPECT_EQ(Value("sizeof(Actor)"), std::to_string(GetActorVarsSize())) << when;
    EXPECT_EQ(Value("(int)getclone(\"ship.0\")->x"), "100") << when;
    EXPECT_EQ(Value("(int)ship.x + (int)rock.x"), "110") << when;
    EXPECT_EQ(Value("(int)collide.x * 0"), "0") << when;
    EXPECT_EQ(Value("max(3, 7)"), "7") << when;
    EXPECT_EQ(Value("sign(-2.0)"), "-1") << when;
    EXPECT_EQ(Value("(int)(PI * 1000)"), "3141") << when;
    EXPECT_EQ(Value("(int)distance(0, 0, 3, 4)"), "5") << when;
    EXPECT_EQ(Value("(int)(log(1.0) * 0) + sizeof(musicvol)"), "8") << when;
    EXPECT_EQ(Value("frame >= 0"), "1") << when;
    EXPECT_EQ(Value("KEY_a > 0 && true && NULL == 0"), "1") << when;
    EXPECT_EQ(Value("sizeof(FILE *) > 0"), "1") << when;
  }

  GameHarness harness_;
  Game* game_ = nullptr;
  TempDirectory temp_;
  std::string loadMessages_;
};

// A name of every kind that the interpreter, the engine or the game already
// gives a meaning, as a user variable beside an ordinary one.
struct TakenName {
  const char* kind;
  const char* name;
};

const TakenName kTakenNames[] = {
    {"keyword", "int"},
    {"keyword of the dialect", "safe"},
    {"engine macro", "KEY_a"},
    {"macro", "true"},
    {"macro of the library", "NULL"},
    {"typedef", "FILE"},
    {"built-in function", "max"},
    {"math built-in", "log"},
    {"built-in constant", "PI"},
    {"engine variable", "frame"},
    {"engine variable of sound", "musicvol"},
    {"engine function", "getclone"},
    {"engine function of actions", "CreateActor"},
    {"head field", "textNumber"},
    {"collide", "collide"},
    {"actor name", "rock"},
    {"actor type", "Actor"},
};

TEST_F(UserVariableNamesTest, ATakenNameLeavesEveryScriptFeatureAsItIs) {
  const NamedGame plain;
  for (const TakenName& row : kTakenNames) {
    const std::string name = row.name;
    for (uint8_t kind : {kUserLong, kUserDouble, kUserString}) {
      const std::string when =
          std::string(row.kind) + " " + name + " of kind " + std::to_string(kind);
      NamedGame named;
      named.variables = {{name, kind}, {"score", kUserLong}};
      named.script = "score = score + 2; x = x + score;";
      ASSERT_TRUE(Load(named)) << when << ": " << SDL_GetError();
      EXPECT_NE(loadMessages_.find("'" + name + "'"), std::string::npos)
          << when << " is listed as left out: " << loadMessages_;
      ExpectEveryFeature(when + ", loaded");
      EXPECT_EQ(Press(), "compiled, moved 2") << when;
      // Loaded again, and after a game without user variables.
      ASSERT_TRUE(Load(named)) << when;
      ExpectEveryFeature(when + ", loaded again");
      ASSERT_TRUE(Load(plain)) << when;
      ExpectEveryFeature(when + ", then a game without them");
    }
  }
}

// Games whose results depended on what was loaded before them: the user
// variable `log` beside the built-in of that name, called in one game and
// used as a variable in the other, and `max` likewise.
TEST_F(UserVariableNamesTest, AGameGivesTheSameResultsWhateverWasLoadedBeforeIt) {
  std::vector<NamedGame> games(5);
  games[0].variables = {{"log", kUserDouble}};
  games[0].script = "x = x + 1 + (int)log(1.0);";
  games[1].variables = {{"log", kUserDouble}};
  games[1].script = "log = 2; x = x + log;";
  games[2].variables = {{"max", kUserLong}, {"sign", kUserLong}};
  games[2].script = "x = x + max(2, 3);";
  games[3].variables = {{"max", kUserLong}};
  games[3].script = "max = 4; x = x + max;";
  games[4].script = "x = x + (int)log(1.0) + max(1, 5);";

  // Orders of three loads, over every pair of the games and the same game
  // twice in a row.
  std::vector<std::vector<int>> orders;
  for (int first = 0; first < 5; ++first) {
    for (int second = 0; second < 5; ++second) {
      orders.push_back({first, second, first});
    }
  }
  std::vector<std::string> results(games.size());
  for (const std::vector<int>& order : orders) {
    std::string sequence;
    for (int game : order) {
      sequence += std::to_string(game) + " ";
      ASSERT_TRUE(Load(games[game])) << sequence << SDL_GetError();
      const std::string result = Press();
      if (results[game].empty()) {
        results[game] = result;
      }
      EXPECT_EQ(result, results[game]) << "game " << game << " after " << sequence;
    }
  }
  EXPECT_EQ(results[0], "compiled, moved 1");
  EXPECT_EQ(results[2], "compiled, moved 3");
  EXPECT_EQ(results[4], "compiled, moved 5");
}

}  // namespace
