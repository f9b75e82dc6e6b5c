// Compiled scripts on their own: compiling texts as bodies and conditions,
// the stored script records, and runs with real actors, nested runs and
// what a run writes back.
#include "binding/compiled_script.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/actor_names.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/script_side.h"
#include "script/driver.h"
#include "tests/engine/actor_fixture.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"
#include "tools/script_writer.h"
#include "utils/game_data.h"
#include "utils/string.h"

namespace {

// What the test built-ins do when a script calls them; set by each test.
std::function<void()>& HostAction() {
  // The function-local static is built on first use and lasts for the whole process, so an action
  // left by one test would still be there in the next. SetUp and TearDown both empty it for that
  // reason.
  static std::function<void()> action;
  return action;
}

// With no action set the call does nothing and hands back a default value. The action may run
// scripts itself, and those can lead back here, so this function must stand being entered again
// before it has returned.
Value* CallHostAction(Value* result) {
  if (HostAction()) {
    HostAction()();
  }
  *result = Value{};
  return result;
}

// One built-in a script can call to have the test act in the middle of a
// run, as an engine function would.
void RegisterHostAction() {
  // Registration happens once per process, not once per test. The flag goes up before the checks,
  // so a failed registration is reported once and not tried again by later tests.
  static bool registered = false;
  if (!registered) {
    registered = true;
    ASSERT_NE(registerBuiltin("hostAction", &CallHostAction), nullptr);
    // The built-in is registered first and then declared, so that script texts calling
    // hostAction() find a prototype when they compile.
    ASSERT_EQ(runScriptText("void hostAction();"), UnitStatus::kRan);
  }
}

// A stored script record of the named form.
std::vector<uint8_t> NamedRecord(const std::string& name, const std::string& text, uint32_t version,
                                 const std::vector<std::string>& names = {}) {
  // The version decides the layout of the bytes. Callers that ask for a version without a name
  // list leave names empty.
  StoredScriptSpec spec;
  spec.name = name;
  spec.text = text;
  spec.referencedNames = names;
  return StoredScriptBytes(spec, version);
}

// A stored script record of the line-by-line form of versions 0 and 1, with
// items in both lists the player skips.
OldStoredScriptSpec LineSpec(const std::string& identifier, const std::vector<std::string>& lines) {
  OldStoredScriptSpec spec;
  spec.identifier = identifier;
  spec.lines = lines;
  // The skipped lists hold one value and two names, one of them empty, so the reader has to step
  // over items of different lengths to reach the trailer. StoredRecordsOfEveryForm checks that it
  // ends exactly behind the record.
  spec.values = {{"abc", 9}};
  spec.names = {"d", ""};
  spec.trailer = 0x11223344;
  return spec;
}

std::vector<uint8_t> LineRecord(const std::string& identifier,
                                const std::vector<std::string>& lines) {
  // This form takes no version: the same layout is read back as version 1 in some rows and as
  // version 0 in others.
  return OldStoredScriptBytes(LineSpec(identifier, lines));
}

// The string forms the game-file loader sets for a format version.
void UseStringsOfVersion(uint32_t version) {
  // Both switches are shared by the whole process and are set each time, on or off. A test that
  // goes from a version 23 record to a version 2 record therefore does not keep the newer string
  // forms. Call this before Read, which relies on them.
  SetLengthPrefixedStrings(version >= kFirstLengthPrefixedVersion);
  SetScrambledStrings(version >= kFirstScrambledVersion);
}

// Fixture for scripts that run on real actors. It owns the scripts its helpers make, keeps the
// hostAction slot empty between tests and leaves the engine itself to the base fixture.
class CompiledScriptTest : public ActorFixture {
protected:
  void SetUp() override {
    ActorFixture::SetUp();
    InstallScriptBinding();
    RegisterEngineApi();
    // This runs script text, so it comes after the binding is installed and the engine functions
    // are registered.
    RegisterHostAction();
    HostAction() = nullptr;
    // Tests print or check the script error text, so a message from an earlier test must not
    // linger.
    ClearScriptError();
  }

  void TearDown() override {
    // Actions capture locals of the test body by reference, and those are gone by now. The slot is
    // emptied before anything else is torn down so that no late call can reach them.
    HostAction() = nullptr;
    // Scripts are destroyed while the engine state of the base fixture still exists.
    scripts_.clear();
    ActorFixture::TearDown();
  }

  // A live actor in play, its name bound for scripts.
  Actor* Live(const std::string& name) {
    Actor* actor = Make(name);
    actor->Activate();
    return actor;
  }

  // A script compiled from the text as CompileAuto sees it.
  CompiledScript* Script(const std::string& text, bool keepNames = false) {
    // The fixture keeps ownership. The returned pointer stays good until the test erases the entry
    // or TearDown clears the list.
    scripts_.push_back(std::make_unique<CompiledScript>());
    CompiledScript* script = scripts_.back().get();
    // Compile hands the text over, and CompileAuto, which takes no text, then works on what the
    // script holds. Both results are ignored because some tests pass texts that cannot compile;
    // they ask IsCompiled() instead.
    script->Compile(String(text.c_str()), false, keepNames);
    script->CompileAuto(keepNames, true);
    return script;
  }

  // A script read from a stored record.
  CompiledScript* ReadScript(const std::vector<uint8_t>& bytes, uint32_t version) {
    scripts_.push_back(std::make_unique<CompiledScript>());
    // The string forms must match the record before Read sees the first string.
    UseStringsOfVersion(version);
    StreamHandle stream = OpenMemoryStream(bytes);
    // An EXPECT is used because a fatal assertion cannot return from a function with a result. The
    // script comes back even when reading failed, and it is not compiled yet: the tests call
    // CompileAuto themselves.
    EXPECT_TRUE(scripts_.back()->Read(stream.get(), version)) << SDL_GetError();
    return scripts_.back().get();
  }

  // The variable is shared by all runs, so this gives what the latest one left. Read it before
  // another script runs.
  static int32_t ConditionalResult() { return ScriptEngineVariables()->conditionalResult; }

  // Holding the scripts by pointer keeps their addresses fixed while the list grows or loses an
  // entry.
  std::vector<std::unique_ptr<CompiledScript>> scripts_;
};

// ---------------------------------------------------------------------------
// Compiling

TEST_F(CompiledScriptTest, TextsCompileAsConditionsOrBodies) {
  struct Row {
    const char* name;
    const char* text;
    bool compiles;
    int32_t condition;  // conditionalResult after a run
    double x;           // the event actor's x after a run (5 before)
  };
  // In the row with '>', 7 >= 0 picks 9, which is assigned to x and is also the value of the whole
  // expression, so x and conditionalResult are both 9. In the two-statement row, 5 > 3 stores 1 in
  // x, but a body yields no value and conditionalResult ends at 0.
  const Row rows[] = {
      {"a comparison is a condition", "x > 3;", true, 1, 5},
      {"a false comparison gives 0", "x < 3;", true, 0, 5},
      {"an assignment is a body", "x = 7;", true, 0, 7},
      {"an assignment with '>' is a condition too", "x = 7 >= 0 ? 9 : 1;", true, 9, 9},
      {"a second statement makes a body", "x = x > 3; y = 1;", true, 0, 1},
      {"an if that is no condition is compiled again as a body", "if (x > 3) x = 8;", true, 0, 8},
      {"a warning fails the compile", "return; x = 1;", false, 0, 5},
      {"an error fails the compile", "x = ;", false, 0, 5},
  };
  Actor* actor = Live("condActor");
  for (const Row& row : rows) {
    CompiledScript* script = Script(row.text);
    EXPECT_EQ(script->IsCompiled(), row.compiles) << row.name << ": " << GetScriptError().Text();
    actor->Vars()->x = 5;
    // No row expects 77, so a match shows that the run set the result itself, including the 0 that
    // a body leaves.
    ScriptEngineVariables()->conditionalResult = 77;
    // Run answers 1 when the code ran and 0 when there was none to run. In the second case x must
    // still be 5.
    EXPECT_EQ(script->Run(actor, nullptr), row.compiles ? 1 : 0) << row.name;
    if (row.compiles) {
      EXPECT_EQ(ConditionalResult(), row.condition) << row.name;
    }
    EXPECT_EQ(actor->Vars()->x, row.x) << row.name;
  }
}

TEST_F(CompiledScriptTest, ReferencedNamesAreTheActorsTheTextNames) {
  Live("ship");
  Live("enemy");
  Make("rock");  // registered, though not in play
  CompiledScript* script = Script("ship.x = rock.y; collide.y = 2;");
  const HashTable<String, char>& names = script->ReferencedNames();
  EXPECT_NE(names.Find(String("ship")), nullptr);
  EXPECT_NE(names.Find(String("rock")), nullptr);
  EXPECT_NE(names.Find(String("collide")), nullptr);
  EXPECT_EQ(names.Find(String("enemy")), nullptr);
  // The count rules out extras: "enemy" is registered too, but the text does not hold it.
  EXPECT_EQ(names.Count(), 3u);
}

// A game of thousands of actors compiles a script for each of them: finding
// the names a text holds looks at what the text holds, not at every name of
// the game, and files them in the order the game always has, the
// registry's walk and then the index's, "collide" last.
TEST_F(CompiledScriptTest, CollectingNamesCostsTheTextNotTheGame) {
  // Names are matched as plain substrings, so "b12.x" yields both b1 and b12. Together with a7, a1
  // and collide that makes five names at either game size.
  const std::string text = "if (frame < 0) x = x + 1; a7.y = b12.x; collide.x = a1.x;";
  // The two sizes differ by a factor of 200 while the bound below grows only with the logarithm.
  // The text has 57 characters, so the limit goes from 2 * 57 * 9 + 20 = 1046 steps to 2 * 57 * 15
  // + 20 = 1730, far less than one step for each of the 20000 names.
  for (const int names : {100, 20000}) {
    std::vector<Actor*> actors;
    for (int i = 0; i < names; ++i) {
      ActorOffsetEntry entry;
      entry.offset = 1;
      game_->ActorIndex().Insert(String(("b" + std::to_string(i) + ".0").c_str()), entry);
      // Real actors are made for the first 200 numbers at most. The bulk of the names exists as
      // index entries alone, which is enough to make the game large.
      if (i < 200) {
        actors.push_back(Make("a" + std::to_string(i)));
      }
    }
    CompiledScript* script = Script(text);
    // The counter runs on from earlier searches, the compile in Script included, so the cost of
    // one collection is a difference.
    const uint64_t before = ActorNameSearchSteps();
    script->CollectActorNames();
    const uint64_t steps = ActorNameSearchSteps() - before;
    const double automata = std::floor(std::log2(names + 200)) + 1;
    EXPECT_LE(steps, static_cast<uint64_t>(2 * text.size() * automata) + 20) << names << " names";

    // The set as seeking every name gives it, walked the same way.
    HashTable<String, char> expected;
    const String plain(text.c_str());
    HashTableIterator<String, LinkedList<Actor*>> registered(ActorsByName());
    for (registered.Begin(); !registered.Done(); registered.Next()) {
      if (plain.Find(*registered.Key()) >= 0) {
        expected.Insert(*registered.Key(), 1);
      }
    }
    ConstHashTableIterator<String, ActorOffsetEntry> indexed(game_->ActorIndex().Walk());
    for (indexed.Begin(); !indexed.Done(); indexed.Next()) {
      // The index key ends in ".0", which the text does not contain. The search needs the actor
      // name taken from the key.
      const String name = IndexedActorName(*indexed.Key());
      // A name already filed from the registry is not filed again, so its place in the insertion
      // order stays that of the registry walk.
      if (expected.Find(name) == nullptr && plain.Find(name) >= 0) {
        expected.Insert(name, 1);
      }
    }
    expected.Insert(String("collide"), 1);
    std::vector<std::string> want;
    std::vector<std::string> got;
    ConstHashTableIterator<String, char> wantWalk(expected);
    for (wantWalk.Begin(); !wantWalk.Done(); wantWalk.Next()) {
      want.push_back(wantWalk.Key()->Text());
    }
    ConstHashTableIterator<String, char> gotWalk(script->ReferencedNames());
    for (gotWalk.Begin(); !gotWalk.Done(); gotWalk.Next()) {
      got.push_back(gotWalk.Key()->Text());
    }
    // Comparing the walks as lists checks the order as well as the members. A collection that
    // inserted the same names in another order could fail here.
    EXPECT_EQ(got, want) << names << " names";
    EXPECT_EQ(got.size(), 5u) << "a1, a7, b1, b12 and collide";
    // Removing the actors and clearing the index lets the next size start from an empty game,
    // without doubled names.
    for (Actor* actor : actors) {
      delete actor;
    }
    game_->ActorIndex().Clear();
  }
}

TEST_F(CompiledScriptTest, MadeNamesDifferAndAreNewToTheInterpreter) {
  CompiledScript first;
  CompiledScript second;
  first.MakeName();
  second.MakeName();
  // Find gives a position, so 0 means the made name begins with "ex".
  EXPECT_EQ(first.Name().Find("ex"), 0);
  EXPECT_FALSE(first.Name().Equals(second.Name()));
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, second.Name().Text()), nullptr);
}

TEST_F(CompiledScriptTest, CodeRunsOnlyWhileItsFunctionLives) {
  Actor* actor = Live("serialActor");
  // The record form is used because it fixes the function's name, which the test needs in order to
  // forget it below.
  CompiledScript* script = ReadScript(NamedRecord("exSerialOne", "x = 4;", 23), 23);
  ASSERT_TRUE(script->CompileAuto(true, false));
  ForgetScriptName("exSerialOne");
  EXPECT_FALSE(script->IsCompiled());
  EXPECT_EQ(script->Run(actor, nullptr), 0);
  // The actor starts with x at 0, so an untouched 0 shows that no part of "x = 4;" ran.
  EXPECT_EQ(actor->Vars()->x, 0);

  // A second script of the same name takes the function over; the first no
  // longer runs, and deleting it leaves the second one's function alone.
  CompiledScript* first = ReadScript(NamedRecord("exTwin", "x = 1;", 23), 23);
  ASSERT_TRUE(first->CompileAuto(true, false));
  CompiledScript* second = ReadScript(NamedRecord("exTwin", "x = 2;", 23), 23);
  ASSERT_TRUE(second->CompileAuto(true, false));
  EXPECT_FALSE(first->IsCompiled());
  EXPECT_EQ(first->Run(actor, nullptr), 0);
  // Entry 0 is exSerialOne, so entry 1 is the first twin. Erasing it destroys that script, while
  // the second stays at its address and the pointer to it remains usable.
  scripts_.erase(scripts_.begin() + 1);
  EXPECT_TRUE(second->IsCompiled());
  EXPECT_EQ(second->Run(actor, nullptr), 1);
  EXPECT_EQ(actor->Vars()->x, 2);
}

TEST_F(CompiledScriptTest, NamesThatAreNoIdentifiersNeverCompile) {
  // Placed in front of a parameter list, the first name would close one function and declare a
  // global before opening another. The other two break the identifier rules with a space and a
  // leading digit.
  const char* names[] = {"ex1() {} int injected; void ex2", "ex 1", "9lives"};
  for (const char* name : names) {
    CompiledScript* script = ReadScript(NamedRecord(name, "x = 1;", 23), 23);
    EXPECT_FALSE(script->CompileAuto(true, false)) << name;
    EXPECT_FALSE(script->IsCompiled()) << name;
  }
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "injected"), nullptr);
}

// ---------------------------------------------------------------------------
// Stored records

TEST_F(CompiledScriptTest, StoredRecordsOfEveryForm) {
  struct Row {
    const char* name;
    uint32_t version;
    std::vector<uint8_t> bytes;
    const char* functionName;
    const char* text;
    std::vector<std::string> referenced;
  };
  // The line form is rebuilt into one text: "Move" gains the "ex" prefix, underscores become dots,
  // and each line is closed with a semicolon and a newline, so "y_pos = 2" becomes "y.pos = 2;\n".
  // The names stored in those records are skipped, hence the empty referenced lists.
  const Row rows[] = {
      {"named, with referenced names",
       23,
       NamedRecord("exShip", "ship.x = 1;", 23, {"ship", "collide"}),
       "exShip",
       "ship.x = 1;",
       {"ship", "collide"}},
      {"named, first version with names",
       9,
       NamedRecord("exA", "y = 2;", 9, {"a"}),
       "exA",
       "y = 2;",
       {"a"}},
      {"named, without names", 8, NamedRecord("exB", "y = 3;", 8), "exB", "y = 3;", {}},
      {"named, oldest", 2, NamedRecord("exC", "", 2), "exC", "", {}},
      {"lines",
       1,
       LineRecord("Move", {"x = my_var", "y_pos = 2"}),
       "exMove",
       "x = my.var;\ny.pos = 2;\n",
       {}},
      {"lines, none", 0, LineRecord("Empty", {}), "exEmpty", "", {}},
  };
  for (const Row& row : rows) {
    CompiledScript* script = ReadScript(row.bytes, row.version);
    EXPECT_STREQ(script->Name().Text(), row.functionName) << row.name;
    EXPECT_STREQ(script->Text().Text(), row.text) << row.name;
    EXPECT_EQ(script->ReferencedNames().Count(), row.referenced.size()) << row.name;
    for (const std::string& referenced : row.referenced) {
      EXPECT_NE(script->ReferencedNames().Find(String(referenced.c_str())), nullptr) << row.name;
    }
    // The whole record is read, its closing byte included.
    UseStringsOfVersion(row.version);
    // ReadScript keeps its stream to itself, so the record is read a second time from a stream
    // whose position the test can check.
    StreamHandle stream = OpenMemoryStream(row.bytes);
    CompiledScript again;
    ASSERT_TRUE(again.Read(stream.get(), row.version));
    EXPECT_EQ(SDL_RWtell(stream.get()), static_cast<int>(row.bytes.size())) << row.name;
  }
}

TEST_F(CompiledScriptTest, CutOrOversizedRecordsFail) {
  struct Row {
    const char* name;
    uint32_t version;
    std::vector<uint8_t> bytes;
  };
  // These specs claim far more items than they hold: 4294967295 names where there are none, or
  // 65535 lines where there is one. Reading must stop with an error when the data runs out.
  StoredScriptSpec hugeNames;
  hugeNames.name = "exHuge";
  hugeNames.text = "x = 1;";
  hugeNames.referencedCountOverride = 0xFFFFFFFFu;
  OldStoredScriptSpec hugeLines = LineSpec("a", {"x = 1"});
  hugeLines.lineCountOverride = 0xFFFF;
  OldStoredScriptSpec hugeValues = LineSpec("b", {});
  hugeValues.valueCountOverride = 0xFFFF;
  const Row rows[] = {
      {"named", 23, NamedRecord("exCut", "x = 1;", 23, {"one", "two"})},
      {"lines", 1, LineRecord("Cut", {"x = 1", "y = 2"})},
      {"a name count beyond the data", 23, StoredScriptBytes(hugeNames, 23)},
      {"a line count beyond the data", 1, OldStoredScriptBytes(hugeLines)},
      {"a skipped-item count beyond the data", 0, OldStoredScriptBytes(hugeValues)},
  };
  for (const Row& row : rows) {
    UseStringsOfVersion(row.version);
    // Every record cut short fails, wherever it is cut.
    for (size_t size = 0; size < row.bytes.size(); ++size) {
      StreamHandle stream = OpenMemoryStream(row.bytes.data(), size);
      CompiledScript script;
      // Clearing the error before each read ties the message checked below to this very cut.
      SDL_ClearError();
      EXPECT_FALSE(script.Read(stream.get(), row.version)) << row.name << " cut at " << size;
      EXPECT_STRNE(SDL_GetError(), "") << row.name;
    }
  }
}

TEST_F(CompiledScriptTest, ScriptsLoadOnDemandAndTheStreamGoesBack) {
  ByteWriter data;
  // The padding puts the first record at offset 7, so a load that ignored the indexed offset and
  // read from the start would not find it.
  data.Padding(7);
  const uint32_t first = static_cast<uint32_t>(data.Size());
  data.Raw(NamedRecord("exDemand", "x = 6;", 23));
  const uint32_t second = static_cast<uint32_t>(data.Size());
  // This record carries the name exDemand as well, but the index below files it under exAlias.
  // Loading it therefore meets a name that is already taken.
  data.Raw(NamedRecord("exDemand", "x = 9;", 23));
  UseStringsOfVersion(23);
  StreamHandle stream = data.OpenStream();
  // The game forgets the stream before the test closes it, however it ends.
  struct Forget {
    Game* game;
    // Locals are destroyed in reverse order, so this object must be declared after the stream for
    // the game to let go first.
    ~Forget() { GameTestAccess::SetGameDataStream(*game, nullptr); }
  } forget{game_};
  GameTestAccess::SetGameDataStream(*game_, stream.get());
  GameTestAccess::SetDataVersion(*game_, 23);
  game_->ScriptIndex().Insert(String("exDemand"), first);
  game_->ScriptIndex().Insert(String("exAlias"), second);
  // Position 3 lies inside the padding, where no load would leave the stream by itself. Finding it
  // there again proves that the position was put back.
  SDL_RWseek(stream.get(), 3, RW_SEEK_SET);

  CompileScriptOnDemand(String("exDemand"));
  EXPECT_EQ(SDL_RWtell(stream.get()), 3);
  CompiledScript* script = game_->FindCompiledScript(String("exDemand"));
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->IsCompiled());

  // A record whose name is filed already leaves the filed script alone.
  CompileScriptOnDemand(String("exAlias"));
  EXPECT_EQ(game_->FindCompiledScript(String("exDemand")), script);
  EXPECT_TRUE(script->IsCompiled());
  Actor* actor = Live("demandActor");
  EXPECT_EQ(script->Run(actor, nullptr), 1);
  // The value 6 comes from the first record. A 9 would mean that the second had replaced it.
  EXPECT_EQ(actor->Vars()->x, 6);

  // No record for the name: nothing happens.
  CompileScriptOnDemand(String("exMissing"));
  EXPECT_EQ(game_->FindCompiledScript(String("exMissing")), nullptr);
  EXPECT_EQ(SDL_RWtell(stream.get()), 3);
}

// ---------------------------------------------------------------------------
// What a run writes back

TEST_F(CompiledScriptTest, TheRunKeepsWhatTheEngineWroteMeanwhile) {
  Actor* actor = Live("ship");
  // The action writes to the actor's block while the script is halfway through, as engine code
  // called from a script may do. The write-back at the end of the run must not put older values
  // over these.
  HostAction() = [actor]() {
    actor->Vars()->y = 77;
    actor->Vars()->xvelocity = 3;
  };
  CompiledScript* script = Script("x = 10; hostAction();");
  ASSERT_TRUE(script->IsCompiled()) << GetScriptError().Text();
  EXPECT_EQ(script->Run(actor, nullptr), 1);
  EXPECT_EQ(actor->Vars()->x, 10);
  EXPECT_EQ(actor->Vars()->y, 77) << "a field the script left alone keeps the engine's value";
  EXPECT_EQ(actor->Vars()->xvelocity, 3);

  // The action sets y to 77 first and the script assigns 5 afterwards, so both sides have written
  // the same field and the script's value has to win.
  CompiledScript* later = Script("hostAction(); y = 5;");
  EXPECT_EQ(later->Run(actor, nullptr), 1);
  EXPECT_EQ(actor->Vars()->y, 5) << "a field the script wrote takes the script's value";

  // The actor is reached in two ways here, by its name and by the plain names of the event actor.
  // Writing back x must not restore the old textNumber.
  CompiledScript* byName = Script("ship.textNumber = 4; x = 1;");
  ASSERT_TRUE(byName->IsCompiled()) << GetScriptError().Text();
  EXPECT_EQ(byName->Run(actor, nullptr), 1);
  EXPECT_EQ(actor->Vars()->textNumber, 4) << "writes through the actor's own name stay";
  EXPECT_EQ(actor->Vars()->x, 1);
}

TEST_F(CompiledScriptTest, UserVariablesAreWrittenBackOneByOne) {
  ByteWriter record;
  WriteUserVariables(record, {{"score", 0}, {"lives", 0}, {"title", 2}});
  StreamHandle stream = record.OpenStream();
  ASSERT_TRUE(ReadUserVariables(stream.get())) << SDL_GetError();
  Actor* actor = Live("player");
  // Offsets count bytes from the start of an actor's block. They are checked to be positive before
  // being used for pointer arithmetic.
  const int32_t lives = UserVariableOffset("lives");
  const int32_t score = UserVariableOffset("score");
  ASSERT_GT(lives, 0);
  ASSERT_GT(score, 0);
  auto at = [actor](int32_t offset) {
    return reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(actor->Vars()) + offset);
  };
  // The action changes lives while the script changes score, so a write-back that copied the user
  // variables as one piece would lose the 3.
  HostAction() = [&]() { *at(lives) = 3; };
  CompiledScript* script = Script("score = 5; hostAction();");
  ASSERT_TRUE(script->IsCompiled()) << GetScriptError().Text();
  EXPECT_EQ(script->Run(actor, nullptr), 1);
  EXPECT_EQ(*at(score), 5);
  EXPECT_EQ(*at(lives), 3) << "a user variable the script left alone keeps the engine's value";
  // The set of user variables outlives the actor, so it is cleared to keep the names out of later
  // tests.
  ResetUserVariables();
}

TEST_F(CompiledScriptTest, AMovingActorKeepsItsVelocity) {
  Actor* moving = Live("mover");
  Actor* still = Live("stayer");
  // The target lies straight to the right, so a speed of 4 gives the velocity (4, 0). Those are
  // the values that must survive the script's 99 and 3.
  moving->MoveTo(100, 0, 4);
  CompiledScript* script = Script("xvelocity = 99; yvelocity = 3;");
  EXPECT_EQ(script->Run(moving, nullptr), 1);
  EXPECT_EQ(moving->Vars()->xvelocity, 4);
  EXPECT_EQ(moving->Vars()->yvelocity, 0);
  EXPECT_EQ(script->Run(still, nullptr), 1);
  EXPECT_EQ(still->Vars()->xvelocity, 99);
  EXPECT_EQ(still->Vars()->yvelocity, 3);
}

TEST_F(CompiledScriptTest, MusicVolumeFollowsTheScript) {
  struct Row {
    const char* name;
    const char* text;
    double stored;  // NaN: the script stores NaN
    int before;
    int after;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A musicvol of 1 stands for the mixer's full volume of 128, so 0.5 gives 64. The stored column
  // matters just for the NaN row, the one text that calls hostAction.
  const Row rows[] = {
      {"a half", "musicvol = 0.5;", 0, 128, 64},
      {"left alone", "x = x;", 0, 100, 100},
      {"negative changes nothing", "musicvol = -1;", 0, 100, 100},
      {"huge saturates and the mixer caps it", "musicvol = 1e300;", 0, 10, 128},
      {"NaN changes nothing", "hostAction();", nan, 100, 100},
  };
  Actor* actor = Live("listener");
  for (const Row& row : rows) {
    HostAction() = [&row]() { ScriptEngineVariables()->musicvol = row.stored; };
    Mix_VolumeMusic(row.before);
    CompiledScript* script = Script(row.text);
    ASSERT_TRUE(script->IsCompiled()) << row.name;
    EXPECT_EQ(script->Run(actor, nullptr), 1);
    // Passing -1 asks the mixer for its volume without changing it.
    EXPECT_EQ(Mix_VolumeMusic(-1), row.after) << row.name;
  }
}

TEST_F(CompiledScriptTest, TheCollideNameLeavesADestroyedActor) {
  Actor* actor = Live("hitter");
  Actor* other = Live("target");
  other->Vars()->x = 12;
  CompiledScript* script = Script("x = collide.x;");
  ASSERT_TRUE(script->IsCompiled()) << GetScriptError().Text();
  EXPECT_EQ(script->Run(actor, other), 1);
  EXPECT_EQ(actor->Vars()->x, 12);
  // The script stays compiled and still refers to the name, so the deletion must take the name off
  // the actor's block before the next run reads it.
  delete other;
  // Without a collide actor the name keeps its binding, now on the default
  // block; a freed block would show under the address sanitizer.
  EXPECT_EQ(script->Run(actor, nullptr), 1);
  EXPECT_EQ(actor->Vars()->x, DefaultActorBlock()->x);
}

// ---------------------------------------------------------------------------
// Nested runs

TEST_F(CompiledScriptTest, ANestedRunGivesTheOuterOneItsStateBack) {
  Actor* outer = Live("outerActor");
  Actor* inner = Live("innerActor");
  inner->Vars()->x = 40;
  CompiledScript* innerScript = Script("x = x + 10; musicvol = 0.25;");
  // The inner run takes over the plain names and musicvol while the outer one waits inside
  // hostAction. The inner x goes from 40 to 50.
  HostAction() = [&]() { EXPECT_EQ(innerScript->Run(inner, nullptr), 1); };
  CompiledScript* outerScript = Script("x = 3; hostAction(); y = x; textNumber = musicvol;");
  // Full volume makes musicvol start at 1.0 in the outer run, which can be told apart from the
  // 0.25 set by the nested one.
  Mix_VolumeMusic(128);
  EXPECT_EQ(outerScript->Run(outer, nullptr), 1);
  EXPECT_EQ(inner->Vars()->x, 50);
  EXPECT_EQ(outer->Vars()->y, 3) << "the plain names read the outer actor again";
  EXPECT_EQ(outer->Vars()->textNumber, 1.0) << "musicvol reads the outer run's value again";
  // The nested run's 0.25 * 128 = 32 stays in force: the outer script never assigned musicvol, so
  // its end must not bring 128 back.
  EXPECT_EQ(Mix_VolumeMusic(-1), 32);
}

TEST_F(CompiledScriptTest, LocalsOfTheOuterRunSurviveNestedRunsAndFailedCompiles) {
  Actor* outer = Live("localsOuter");
  Actor* inner = Live("localsInner");
  // Three locals against the outer script's two: if the nested run shared their storage, 100 and
  // 200 would take the place of 5 and 6.
  CompiledScript* innerScript =
      Script("int p; int q; int r; p = 100; q = 200; r = 300; x = p + q + r;");
  // A prototype without a body lets a calling script compile, so the failure comes in the middle
  // of its run.
  ASSERT_EQ(runScriptText("void declaredWithoutBody(int n);"), UnitStatus::kRan);
  CompiledScript* unlinked = Script("int u; u = 1; declaredWithoutBody(u);");
  ASSERT_TRUE(unlinked->IsCompiled()) << GetScriptError().Text();
  HostAction() = [&]() {
    EXPECT_EQ(innerScript->Run(inner, nullptr), 1);
    CompiledScript broken;
    EXPECT_FALSE(broken.Compile(String("int k; k = ;"), false, true));
    // Run still answers 1, because the code was started. The error text is what tells that it was
    // stopped.
    EXPECT_EQ(unlinked->Run(inner, nullptr), 1);
    EXPECT_NE(GetScriptError().Length(), 0) << "the call without a body stops that run";
    // Running the inner script once more after the failed compile and the stopped run shows that
    // neither left the interpreter unusable for nested code.
    EXPECT_EQ(innerScript->Run(inner, nullptr), 1);
  };
  CompiledScript* outerScript = Script("int a; int b; a = 5; b = 6; hostAction(); x = a + b;");
  ASSERT_TRUE(outerScript->IsCompiled()) << GetScriptError().Text();
  EXPECT_EQ(outerScript->Run(outer, nullptr), 1);
  EXPECT_EQ(outer->Vars()->x, 11);
  EXPECT_EQ(inner->Vars()->x, 600);
}

TEST_F(CompiledScriptTest, RunsNestOnlySoDeep) {
  Actor* actor = Live("recurser");
  // An interpreter global is used since it keeps counting across nested runs.
  ASSERT_EQ(runScriptText("int nestedRunCount;"), UnitStatus::kRan);
  CompiledScript* script = Script("nestedRunCount = nestedRunCount + 1; hostAction();");
  ASSERT_TRUE(script->IsCompiled()) << GetScriptError().Text();
  int refused = 0;
  // Each accepted run calls this action, which starts the next one. The recursion ends when the
  // innermost Run is turned down, so there is exactly one refusal, and the levels above it then
  // finish normally.
  HostAction() = [&]() {
    if (script->Run(actor, nullptr) == 0) {
      ++refused;
    }
  };
  EXPECT_EQ(script->Run(actor, nullptr), 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(ScriptRunDepth(), 0u);
  ClearScriptError();
  // The counter lives in the interpreter, so it is copied into a variable the test can read. The
  // outermost run counts as the first level, which makes the total equal to the limit.
  runScriptText("conditionalResult = nestedRunCount;");
  EXPECT_EQ(ConditionalResult(), static_cast<int32_t>(kMaxEventChainDepth));
}

// An actor a run reaches through the actor functions gets every change
// applied, however often it is reached, also from a nested run.
TEST_F(CompiledScriptTest, TouchedActorsAreRefreshedOncePerRun) {
  Actor* actor = Live("toucher");
  Actor* other = Live("touched");
  Actor* third = Live("nestedToucher");
  // The change falls between two touches of the same actor. The second touch must not take 0.5 for
  // the starting value, or the change would look like none and never be applied.
  HostAction() = [&]() {
    TouchActor(other);
    other->Vars()->transp = 0.5;
    TouchActor(other);
  };
  CompiledScript* twice = Script("hostAction();");
  EXPECT_EQ(twice->Run(actor, nullptr), 1);
  EXPECT_NEAR(other->GetTransparency(), 0.5, 0.01);

  CompiledScript* inner = Script("x = 1; hostAction();");
  CompiledScript* outer = Script("x = 2; hostAction();");
  bool nested = false;
  HostAction() = [&]() {
    TouchActor(other);
    // The inner script calls this same action, so the flag keeps it from starting runs without
    // end. The second entry just touches the actor again, after its value has changed.
    if (!nested) {
      nested = true;
      other->Vars()->transp = 0.25;
      EXPECT_EQ(inner->Run(third, nullptr), 1);
    }
  };
  EXPECT_EQ(outer->Run(actor, nullptr), 1);
  EXPECT_NEAR(other->GetTransparency(), 0.25, 0.01);
}

// The script side's entries act on compiled scripts as the engine asks.
TEST_F(CompiledScriptTest, TheScriptSideEntriesReachTheScripts) {
  const ScriptSide& side = ScriptSideEntries();
  ASSERT_NE(side.runCompiledScript, nullptr);
  Actor* actor = Live("entryActor");
  // A fresh actor has x at 0, so this condition holds.
  CompiledScript* yes = Script("x == 0;");
  CompiledScript* broken = Script("x = ;");
  EXPECT_EQ(side.runCompiledScript(yes, actor, nullptr), 1);
  // The result is read before the broken script is tried, while it still belongs to the run above.
  EXPECT_TRUE(side.conditionResult());
  EXPECT_EQ(side.runCompiledScript(broken, actor, nullptr), 0);
  // A true answer does not mean that the compile worked: the broken script gets true and is still
  // uncompiled below, while the one with working code gets false.
  EXPECT_TRUE(side.recompileScript(broken));
  EXPECT_FALSE(side.recompileScript(yes));
  EXPECT_FALSE(side.isScriptCompiled(broken));
  EXPECT_STREQ(side.compiledScriptName(yes).Text(), yes->Name().Text());

  const std::vector<uint8_t> legacy = LineRecord("Old", {"x = 3"});
  StreamHandle stream = OpenMemoryStream(legacy);
  // This script is not in the fixture's list, so the test has to release it through
  // deleteCompiledScript.
  CompiledScript* read = side.readLegacyScript(stream.get(), 1);
  ASSERT_NE(read, nullptr);
  side.compileScript(read, false);
  EXPECT_TRUE(side.isScriptCompiled(read));
  side.deleteCompiledScript(read);
  StreamHandle empty = OpenMemoryStream(nullptr, 0);
  // A failed read gives null instead of a half-filled script, so there is nothing to delete.
  EXPECT_EQ(side.readLegacyScript(empty.get(), 1), nullptr);
}

}  // namespace
