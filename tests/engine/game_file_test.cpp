// The game-file loader over game files written field by field: every
// version's layout and string forms, the sections other modules read, the
// bounds on counts and the handling of short and hostile files, and loading
// a game file by path.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "engine/events.h"
#include "engine/game.h"
#include "engine/game_file.h"
#include "engine/path.h"
#include "engine/regions.h"
#include "script/symbols.h"
#include "tests/engine/game_fixture.h"
#include "tests/utils/temp_directory.h"
#include "tools/actor_writer.h"
#include "tools/byte_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_file_writer.h"
#include "tools/game_writer.h"
#include "tools/path_writer.h"
#include "utils/game_data.h"
#include "utils/platform/platform.h"
#include "utils/string.h"

namespace {

// What the fake section readers and hooks saw, in order.
std::vector<std::string> seen;

// The low byte comes first: 0x34 0x12 gives 0x1234. The buffer starts at zero, so bytes that a
// short read does not deliver count as 0.
uint16_t ReadU16(SDL_RWops* stream) {
  uint8_t bytes[2] = {};
  SDL_RWread(stream, bytes, 1, 2);
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Fake readers of the sections of other modules: each takes its empty
// section (a count of 0) and notes that it ran.
bool FakeUserVariables(SDL_RWops* stream) {
  // The two bytes of the count have to be consumed, because the loader goes on reading the next
  // section from wherever this reader leaves the stream.
  seen.push_back("user variables " + std::to_string(ReadU16(stream)));
  return true;
}
bool FakeGlobalCodes(SDL_RWops* stream) {
  seen.push_back("global codes " + std::to_string(ReadU16(stream)));
  return true;
}
void FakeDeclaration(const String& text) { seen.push_back(std::string("declare ") + text.Text()); }
void FakeBind(const String& name) { seen.push_back(std::string("bind ") + name.Text()); }

class GameFileTest : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    // The list is shared by all tests in the program, so entries of an earlier test would
    // otherwise turn up in this one's order.
    seen.clear();
  }

  void TearDown() override {
    GameFixture::TearDown();
    // A load sets the format version and the two string forms for the whole program, not for one
    // game object. They go back to fixed values so that the next test does not read strings in the
    // form of the last file loaded.
    SetGameFormatVersion(0);
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
  }

  // Loads the bytes as a game file; the game keeps the stream when it
  // takes it, and closes it when it lets go.
  bool LoadBytes(std::vector<uint8_t> bytes, uint32_t base = 0, bool unseekable = false) {
    // Pushing onto the end of a deque leaves the vectors already in it where they are. A stream
    // that the game still holds from an earlier load therefore keeps its bytes while a new one is
    // tried.
    buffers_.push_back(std::move(bytes));
    SDL_RWops* stream =
        (unseekable ? OpenUnseekableStream(buffers_.back()) : OpenMemoryStream(buffers_.back()))
            .release();
    // Error text is cleared before the load, so what a test reads afterwards comes from this load
    // and not from an earlier failure.
    SDL_ClearError();
    const bool loaded = game_->LoadGame(stream, false, base);
    // Ownership follows what the game did: a stream it kept is closed by the game, one it did not
    // keep is still ours. Closing without this check would free a stream the game goes on reading.
    if (game_->GameDataStream() != stream) {
      SDL_RWclose(stream);
    }
    return loaded;
  }

  bool Load(const GameFileSpec& spec, uint32_t base = 0) {
    return LoadBytes(GameFileBytes(spec), base);
  }

  // A game file that uses every field its version has.
  static GameFileSpec FullGame(uint32_t version) {
    // The offsets are made up and point at no real records. That is enough for LoadGame, which
    // files them, but a test that follows the indexes to the records has to clear these lists
    // first.
    GameFileSpec game;
    game.version = version;
    game.eventTables = {{"hero", 100}, {"ship", 200}};
    game.paths = {{"orbit", 300}};
    game.scripts = {{"hero_move", 400}};
    game.actors = {{"hero.0", 500}, {"ship.2", 600}};
    game.actorVariables = {{"score", 0}, {"speed", 1}};
    game.timers = {{"tick", 250, 0, -10, 2}};
    game.depthCounter = 7000;
    game.frameRate = 60;
    game.audioFrequency = 44100;
    game.stereo = 1;
    game.channels = 12;
    game.showMouse = 0;
    game.keyRemaps = {{400, 32}};
    // The version is part of the title, so a title left over from another version's load cannot
    // pass for the right one.
    game.title = "Title of " + std::to_string(version);
    game.caption = "Caption \xE9";
    return game;
  }

  std::deque<std::vector<uint8_t>> buffers_;
};

class GameFileVersionTest : public GameFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(GameFileVersionTest, ReadsEveryFieldInTheVersionsForms) {
  const uint32_t v = GetParam();
  // The base of 1000 is added to each offset in the file: hero's table is written as 100 and must
  // be found at 1100, the path orbit at 300 becomes 1300.
  ASSERT_TRUE(Load(FullGame(v), 1000)) << SDL_GetError();
  EXPECT_STREQ(SDL_GetError(), "");
  EXPECT_EQ(game_->DataVersion(), v);
  EXPECT_EQ(GameFormatVersion(), static_cast<int32_t>(v));
  EXPECT_EQ(LengthPrefixedStrings(), v >= kFirstLengthPrefixedVersion);
  EXPECT_EQ(ScrambledStrings(), v >= kFirstScrambledVersion);

  EXPECT_EQ(game_->FindEventTableOffset(String("hero")), 1100u);
  EXPECT_EQ(game_->FindEventTableOffset(String("ship")), 1200u);
  EXPECT_EQ(*game_->PathIndex().Find(String("orbit")), 1300u);
  EXPECT_EQ(game_->FindScriptOffset(String("hero_move")), 1400u);
  const ActorOffsetEntry* ship = game_->ActorIndex().Find(String("ship.2"));
  ASSERT_NE(ship, nullptr);
  EXPECT_EQ(ship->offset, 1600u);
  EXPECT_EQ(ship->taken, 0);

  EXPECT_EQ(*game_->UserVariableTypes().Find(String("score")), 0);
  EXPECT_EQ(*game_->UserVariableTypes().Find(String("speed")), 1);
  const TimerSpec* tick = game_->FindTimerSpec(String("tick"));
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->interval, 250u);
  // The file holds a count of -10 for this timer, and the loaded spec gives it as the
  // repeat-forever value.
  EXPECT_EQ(tick->count, kTimerRepeatForever);
  EXPECT_EQ(tick->type, 2);

  EXPECT_EQ(game_->FrameRate(), 60);
  EXPECT_EQ(game_->Channels(), 12);
  EXPECT_FALSE(game_->ShowMouse());
  EXPECT_EQ(game_->Title().Text(), "Title of " + std::to_string(v));
  EXPECT_STREQ(game_->Caption().Text(), "Caption \xE9");
  // Two truth values are compared, so the check works both ways: from the first version with the
  // counter it must be 7000, and before that it must not be.
  EXPECT_EQ(ActorDepthCounter() == 7000, v >= kFirstDepthCounterVersion);
}

INSTANTIATE_TEST_SUITE_P(Versions, GameFileVersionTest,
                         ::testing::Values(9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 20u,
                                           21u, 22u, 23u),
                         [](const auto& info) { return "V" + std::to_string(info.param); });

// Version 14: NUL-terminated names in the indexes, but strings with a
// 16-bit length for the actor variables, the timers, title and caption.
TEST_F(GameFileTest, Version14MixesNulNamesWithLengthStrings) {
  GameFileSpec game;
  game.version = 14;
  game.build = 0x100000;
  game.eventTables = {{"tables", 8}};
  game.actors = {{"hero.0", 9}};
  game.actorVariables = {{"lives", 0}};
  game.timers = {{"tic", 100, 0, 5, 0}};
  game.frameRate = 20;
  game.gridWidth = 8;
  game.gridHeight = 8;
  game.title = "Tt";
  game.caption = "Cc";
  ASSERT_TRUE(Load(game)) << SDL_GetError();
  // The sections follow one another without markers, so a string read in the wrong form would
  // shift everything behind it. Finding the names here and the title at the end shows that the
  // reader changed forms at the right place.
  EXPECT_EQ(game_->FindEventTableOffset(String("tables")), 8u);
  EXPECT_NE(game_->ActorIndex().Find(String("hero.0")), nullptr);
  EXPECT_NE(game_->UserVariableTypes().Find(String("lives")), nullptr);
  const TimerSpec* tic = game_->FindTimerSpec(String("tic"));
  ASSERT_NE(tic, nullptr);
  EXPECT_EQ(tic->count, 5);
  EXPECT_STREQ(game_->Title().Text(), "Tt");
  EXPECT_STREQ(game_->Caption().Text(), "Cc");
}

// The same plain length-prefixed bytes read as themselves at 15 and are
// unscrambled at 16: the file is written at 15 and only its version word
// says 16.
TEST_F(GameFileTest, Version16UnscramblesWhat15ReadsPlain) {
  GameFileSpec game;
  game.version = 15;
  game.build = 0x100000;
  game.eventTables = {{"plain", 4}};
  game.frameRate = 20;
  game.gridWidth = 8;
  game.gridHeight = 8;
  for (const uint32_t v : {15u, 16u}) {
    ByteWriter w;
    WriteGameFile(w, game);
    // The version word is the first four bytes of the file. Patching it after writing leaves the
    // remaining bytes identical, so what differs between the two loads comes from the reader
    // alone.
    w.PatchU32(0, v);
    ASSERT_TRUE(LoadBytes(w.Bytes())) << v << ": " << SDL_GetError();
    // The load succeeds at both versions and only the name differs: at 16 the plain bytes are
    // unscrambled into something else, so looking up "plain" finds nothing.
    EXPECT_EQ(game_->EventTableIndex().Find(String("plain")) != nullptr, v == 15) << v;
  }
}

// The order lists what the fakes note in seen, with the declaration of the one actor variable
// among the section readers.
struct OrderRow {
  uint32_t version;
  std::vector<std::string> order;
};

class SectionOrderTest : public GameFileTest, public ::testing::WithParamInterface<OrderRow> {};

TEST_P(SectionOrderTest, SectionsOfOtherModulesComeWhereTheVersionPutsThem) {
  ScriptSide& scripts = ScriptSideEntries();
  scripts.readUserVariables = FakeUserVariables;
  scripts.loadGlobalCodes = FakeGlobalCodes;
  scripts.runScriptDeclaration = FakeDeclaration;
  GameFileSpec game;
  game.version = GetParam().version;
  game.actorVariables = {{"lives", 0}};
  // The regions sit between the user variables and the global code of the
  // versions that have them: anywhere else their bytes would be misread.
  RegionSpec region;
  region.x = -5;
  region.width = 40;
  region.height = 30;
  region.actorNames = {"rock.0", "ship.0"};
  game.regions = {region};
  ASSERT_TRUE(Load(game)) << SDL_GetError();
  EXPECT_EQ(seen, GetParam().order);
  GrowArray<ActivationRegion*> regions;
  ListRegions(regions);
  // The region has a negative x and two actor names. Finding it whole, with both names, shows that
  // the user variables before it left the stream at the right byte.
  ASSERT_EQ(regions.Count(), 1u);
  EXPECT_EQ((*regions.At(0))->ActorNames().Count(), 2u);
  EXPECT_NE((*regions.At(0))->ActorNames().Find(String("ship.0")), nullptr);
}

const char kDeclareLives[] = "declare long lives = 0;";

// Version 11 has neither section, 12 brings the user variables and 13 the global code. At 13 and
// 21 the actor variables are declared after the global code, at 22 before it.
INSTANTIATE_TEST_SUITE_P(
    Versions, SectionOrderTest,
    ::testing::Values(OrderRow{11, {kDeclareLives}},
                      OrderRow{12, {"user variables 0", kDeclareLives}},
                      OrderRow{13, {"user variables 0", "global codes 0", kDeclareLives}},
                      OrderRow{21, {"user variables 0", "global codes 0", kDeclareLives}},
                      OrderRow{22, {"user variables 0", kDeclareLives, "global codes 0"}}),
    [](const auto& info) { return "V" + std::to_string(info.param.version); });

// The fill member is a plain function pointer, so the lambdas in the table below cannot capture
// anything.
struct SectionRow {
  const char* name;
  void (*fill)(GameFileSpec&);
  const char* message;
};

class UnreadableSectionTest : public GameFileTest,
                              public ::testing::WithParamInterface<SectionRow> {};

// Without the module that reads a section, an empty one is fine and one
// with records fails the load, which is then reset.
TEST_P(UnreadableSectionTest, RecordsWithoutTheirReaderFailTheLoad) {
  GameFileSpec game = FullGame(23);
  // FullGame leaves both sections empty, so this load passes without their readers. It also gives
  // the game a "tick" timer, which the failed load must not leave behind.
  ASSERT_TRUE(Load(game)) << SDL_GetError();
  GetParam().fill(game);
  EXPECT_FALSE(Load(game));
  EXPECT_STREQ(SDL_GetError(), GetParam().message);
  // The failed load was reset: nothing of the game it began to read stays.
  EXPECT_EQ(game_->FindTimerSpec(String("tick")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, UnreadableSectionTest,
    ::testing::Values(SectionRow{"UserVariables",
                                 [](GameFileSpec& g) {
                                   g.userVariables = {{"hp", 0}};
                                 },
                                 "This player cannot read the game's user variables"},
                      SectionRow{"GlobalCode",
                                 [](GameFileSpec& g) {
                                   g.globalCodes = {{"lib", "int f;"}};
                                 },
                                 "This player cannot read the game's global code"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GameFileTest, RepeatedActorNameKeepsItsLastOffset) {
  GameFileSpec game;
  game.actors = {{"hero.0", 10}, {"hero.0", 20}, {"rock.1", 30}};
  ASSERT_TRUE(Load(game, 5));
  // Three records make two entries. The second hero.0 replaces the first, so its offset is 20 plus
  // the base of 5, which is 25, and not 15.
  EXPECT_EQ(game_->ActorIndex().Count(), 2u);
  EXPECT_EQ(game_->FindActorOffset(String("hero.0"), false), 25u);
  EXPECT_EQ(game_->FindActorOffset(String("rock.1"), false), 35u);
}

struct TimerRow {
  uint32_t version;
  TimerSpec expected;
};

TEST_F(GameFileTest, TimersCarryFourFieldsFromVersion11) {
  // Before the full form a timer has a 16-bit interval and nothing else: 0x12345 arrives as
  // 0x2345, with a minimum of 0, endless repeats and type 2 filled in. The full form keeps the
  // whole interval, while the type 0x301 is cut to its low byte, 1.
  const TimerRow rows[] = {
      {kFirstFullTimerVersion - 1, {0x2345, 0, kTimerRepeatForever, 2}},
      {kFirstFullTimerVersion, {0x12345, 40, 3, 1}},
  };
  for (const TimerRow& row : rows) {
    GameFileSpec game;
    game.version = row.version;
    game.timers = {{"never", 0, 0, 3, 1}, {"t", 0x12345, 40, 3, 0x301}};
    ASSERT_TRUE(Load(game)) << row.version << ": " << SDL_GetError();
    // An interval of 0 is refused and skipped; the next timer still comes.
    EXPECT_EQ(game_->FindTimerSpec(String("never")), nullptr);
    const TimerSpec* t = game_->FindTimerSpec(String("t"));
    ASSERT_NE(t, nullptr) << row.version;
    EXPECT_EQ(t->interval, row.expected.interval) << row.version;
    EXPECT_EQ(t->minimum, row.expected.minimum) << row.version;
    EXPECT_EQ(t->count, row.expected.count) << row.version;
    EXPECT_EQ(t->type, row.expected.type) << row.version;
  }
}

TEST_F(GameFileTest, DepthCounterOnlyFromVersion21) {
  GameFileSpec game;
  game.depthCounter = 9000;
  game.version = kFirstDepthCounterVersion;
  ASSERT_TRUE(Load(game));
  EXPECT_EQ(ActorDepthCounter(), 9000);
  // The older file carries no counter. The second load must therefore also drop the 9000 that the
  // first one set, not just avoid reading a new value.
  game.version = kFirstDepthCounterVersion - 1;
  ASSERT_TRUE(Load(game));
  EXPECT_NE(ActorDepthCounter(), 9000);
}

TEST_F(GameFileTest, KeyRemapsFromVersion18ReplaceTheDefaults) {
  for (const uint32_t v : {kFirstKeyRemapVersion - 1, kFirstKeyRemapVersion}) {
    GameFileSpec game;
    game.version = v;
    game.keyRemaps = {{400, 32}, {999, 13}};
    ASSERT_TRUE(Load(game)) << v;
    game_->SetGameMode(true, false);
    // The file's remaps are laid over the defaults one key at a time. Key 400 changes from its
    // default 273 to 32, key 401 keeps its default 274 at both versions, and key 999, which has no
    // default, maps to itself until the file names it.
    EXPECT_EQ(game_->MapGameKey(400), v >= kFirstKeyRemapVersion ? 32 : 273) << v;
    EXPECT_EQ(game_->MapGameKey(401), 274) << v;
    EXPECT_EQ(game_->MapGameKey(999), v >= kFirstKeyRemapVersion ? 13 : 999) << v;
    // Game mode is left again before the next version is loaded, so both rounds start from the
    // same state.
    game_->SetGameMode(false, false);
  }
}

TEST_F(GameFileTest, ActorVariablesAreDeclaredUnlessReservedUnknownOrNoIdentifier) {
  ScriptSideEntries().runScriptDeclaration = FakeDeclaration;
  GameFileSpec game;
  // Names are written into the declaration, so only identifiers may be.
  game.actorVariables = {{"score", 0},  {"speed", 1}, {"label", 2},    {"musicvol", 0}, {"x", 1},
                         {"odd", 3},    {"xx", 0},    {"x; int y", 0}, {"%s%n%s", 1},   {"a b", 2},
                         {"9lives", 0}, {"", 0},      {"naïve", 1}};
  ASSERT_TRUE(Load(game));
  // Of thirteen variables four are declared. "odd" has an unknown type, "musicvol" and "x" are
  // reserved, and the others dropped are no identifiers: a leading digit, a blank, an empty name
  // or a letter outside ASCII is enough. "xx" passes, so reserved names are compared whole and not
  // by their beginning.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "declare long score = 0;",
                      "declare double speed = 0.0;",
                      "declare char label[MAX_SCRIPTTEXT]; label[0] = 0;",
                      "declare long xx = 0;",
                  }));
  HashTable<String, int32_t>& types = game_->UserVariableTypes();
  // A refused variable is left out of the type table as well as the declarations, so the two agree
  // on which variables exist.
  EXPECT_EQ(types.Count(), 4u);
  EXPECT_EQ(*types.Find(String("label")), 2);
  EXPECT_EQ(types.Find(String("musicvol")), nullptr);
  EXPECT_EQ(types.Find(String("odd")), nullptr);
  EXPECT_EQ(types.Find(String("x; int y")), nullptr);
  EXPECT_EQ(types.Find(String("%s%n%s")), nullptr);
  for (const char* name : {"diretional_velocity", "ymouse", "animindex", "transp"}) {
    EXPECT_TRUE(IsReservedActorVariable(name)) << name;
  }
  // The reserved name is the spelling without the first c, as in the list above. The usual
  // spelling stays free for a game's own variable.
  EXPECT_FALSE(IsReservedActorVariable("directional_velocity"));
}

// A file that is refused is read no further: the game loaded before keeps
// its data version (and with it its packed-block method) and its indexes.
TEST_F(GameFileTest, RefusedFileLeavesTheLoadedGameAlone) {
  GameFileSpec loaded = FullGame(20);
  ASSERT_TRUE(Load(loaded));
  struct Refused {
    uint32_t version;
    uint32_t build;
    const char* says;  // the refusal, with the figure that was too new
  };
  // The second row has a version that can be read, so only its build can be the cause of the
  // refusal. The two limits are checked separately, and each has its own message.
  for (const Refused& row :
       {Refused{24u, 0x100000u, "Game file version 24 is newer than this player reads"},
        Refused{23u, 0x100101u, "Game file build 0x100101 is newer than this player reads"}}) {
    const uint32_t version = row.version;
    GameFileSpec refused = FullGame(version);
    refused.build = row.build;
    EXPECT_FALSE(Load(refused)) << version;
    EXPECT_STREQ(SDL_GetError(), row.says);
    // The stored version must still be 20 and not the refused file's, because later reads of the
    // game's records depend on it. The same goes for the program-wide version and string forms
    // below.
    EXPECT_EQ(game_->DataVersion(), 20u);
    EXPECT_EQ(GameFormatVersion(), 20);
    EXPECT_TRUE(LengthPrefixedStrings());
    EXPECT_TRUE(ScrambledStrings());
    EXPECT_EQ(game_->FindEventTableOffset(String("hero")), 100u);
    EXPECT_NE(game_->FindTimerSpec(String("tick")), nullptr);
  }
}

// Every prefix of a whole file is a short read somewhere: each fails, with
// SDL's error text, whether or not the stream can say how much is left.
TEST_F(GameFileTest, EveryCutOfAFileFails) {
  for (const uint32_t v : {23u, 10u, 8u, 1u}) {
    GameFileSpec game = FullGame(v);
    const std::vector<uint8_t> whole = GameFileBytes(game);
    ASSERT_GT(whole.size(), 40u);
    // The whole file has to load first, otherwise the failures below could come from something
    // other than the cut.
    ASSERT_TRUE(LoadBytes(whole)) << v << ": " << SDL_GetError();
    // The cuts run from an empty file to one that lacks its last byte. The full size is left out,
    // since that load succeeds.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
      // A stream that tells its size lets the loader compare a count with the bytes left. One that
      // cannot seek leaves only the short read itself to go by, so both ways of failing are
      // covered.
      for (const bool unseekable : {false, true}) {
        EXPECT_FALSE(LoadBytes(part, 0, unseekable)) << "V" << v << " cut at " << cut;
        // LoadBytes clears the error text before it loads, so a text here was set by this very
        // cut.
        EXPECT_STRNE(SDL_GetError(), "") << "V" << v << " cut at " << cut;
      }
    }
  }
}

struct CountRow {
  const char* name;
  void (*damage)(GameFileSpec&);
};

class HostileCountTest : public GameFileTest, public ::testing::WithParamInterface<CountRow> {};

TEST_P(HostileCountTest, CountBeyondTheDataIsRefusedBeforeTheLoop) {
  GameFileSpec game = FullGame(23);
  GetParam().damage(game);
  // The clock covers both loads. A loop that really ran for a count such as 0xFFFFFFFF would go
  // far past the two seconds, even if it failed in the end.
  const Uint32 start = SDL_GetTicks();
  EXPECT_FALSE(Load(game));
  EXPECT_NE(std::string(SDL_GetError()).find("beyond its data"), std::string::npos)
      << SDL_GetError();
  // Without a stream that tells its size, the first short read ends it.
  EXPECT_FALSE(LoadBytes(GameFileBytes(game), 0, true));
  EXPECT_LT(SDL_GetTicks() - start, 2000u);
}

// The counts are not all extreme: 500 timers is a modest number, but the file holds one, so it is
// still more than the data can hold. A fixed upper limit would not catch that.
INSTANTIATE_TEST_SUITE_P(
    Counts, HostileCountTest,
    ::testing::Values(
        CountRow{"EventTables", [](GameFileSpec& g) { g.eventTableCountOverride = 0xFFFFFFFFu; }},
        CountRow{"Actors", [](GameFileSpec& g) { g.actorCountOverride = 0x40000000u; }},
        CountRow{"ActorVariables", [](GameFileSpec& g) { g.actorVariableCountOverride = 0xFFFF; }},
        CountRow{"Timers", [](GameFileSpec& g) { g.timerCountOverride = 500; }},
        CountRow{"KeyRemaps", [](GameFileSpec& g) { g.keyRemapCountOverride = 0xFFFF; }},
        CountRow{"Regions", [](GameFileSpec& g) { g.regionCountOverride = 0xFFFFFFFFu; }},
        CountRow{"RegionNames",
                 [](GameFileSpec& g) {
                   // The region count is correct here and the false one sits inside the region's
                   // record. The check has to be made for nested lists too, not just at the head
                   // of a section.
                   g.regions = {RegionRecord(0, 0, 50, 50, {"hero.0"})};
                   g.regions[0].nameCountOverride = 0x7FFFFFFFu;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// The reader returns true and reports its failure through SDL's error text alone, so a loader that
// looked only at the return value would miss it.
bool UserVariablesThatReportAFailure(SDL_RWops* stream) {
  ReadU16(stream);
  SDL_SetError("user variable went wrong");
  return true;
}

// Reopening the audio device for the file's frequency clears SDL's error
// text; what a section reported before must still fail the load.
TEST_F(GameFileTest, ErrorsBeforeTheSettingsSurviveTheAudioReopen) {
  ScriptSideEntries().readUserVariables = UserVariablesThatReportAFailure;
  GameFileSpec game = FullGame(23);
  // The frequency must differ from the one in use, or the device would not be reopened and the
  // error text would survive without any help. If the game runs at 22050 the file asks for 11025,
  // otherwise for 22050.
  game.audioFrequency = game_->AudioFrequency() == 22050 ? 11025 : 22050;
  EXPECT_FALSE(Load(game));
  EXPECT_STREQ(SDL_GetError(), "user variable went wrong");
  EXPECT_EQ(game_->FindTimerSpec(String("tick")), nullptr);
}

TEST_F(GameFileTest, IndexedActorNamesBecomeScriptNamesUnlessKnown) {
  ScriptSideEntries().declareActorName = FakeBind;
  // This makes "hero" a known global name before the load. The index entry hero.0 stands for the
  // same name, so it must not be bound a second time.
  Symbol* known = insertSymbol(kNameSpaceOrdinary, "hero", kTypeInt);
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(FindGlobalSymbol("hero"), known);
  EXPECT_EQ(FindGlobalSymbol("nobody"), nullptr);
  for (const uint32_t v : {kFirstGlobalCodeVersion - 1, kFirstGlobalCodeVersion}) {
    seen.clear();
    GameFileSpec game;
    game.version = v;
    // The clone index is cut off before binding: ship.2 is bound as "ship", while "plain" has none
    // and is bound as it stands.
    game.actors = {{"hero.0", 1}, {"ship.2", 2}, {"plain", 3}};
    ASSERT_TRUE(Load(game)) << v;
    // The names are sorted because the test asks which ones were bound and not in what order.
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected =
        v >= kFirstGlobalCodeVersion ? std::vector<std::string>{"bind plain", "bind ship"}
                                     : std::vector<std::string>{};
    EXPECT_EQ(seen, expected) << v;
  }
  // The symbol table outlives the game, so the name has to be taken out here or later tests would
  // find it.
  removeSymbol(known);
  EXPECT_EQ(FindGlobalSymbol("hero"), nullptr);
}

struct LegacyRow {
  uint32_t version;
  const char* title;  // what the file gives, "" before version 5
  int32_t variableType;
};

class LegacyGameTest : public GameFileTest, public ::testing::WithParamInterface<LegacyRow> {};

TEST_P(LegacyGameTest, ReadsTheOlderLayoutInOrder) {
  // A newer game's indexes go with the load.
  ASSERT_TRUE(Load(FullGame(23)));
  ASSERT_NE(game_->EventTableIndex().Count(), 0u);

  const uint32_t v = GetParam().version;
  GameFileSpec game;
  game.version = v;
  // The variable is written with type 0 in each version. In the rows for versions 0 and 1 it comes
  // out as 1, from version 2 on as the file gives it.
  game.actorVariables = {{"energy", 0}};
  game.timers = {{"slow", 1500}};
  game.screenWidth = 200;
  game.screenHeight = 300;
  game.frameRate = 24;
  game.title = "Old Title";
  game.caption = "Old Caption";
  ASSERT_TRUE(Load(game)) << SDL_GetError();
  EXPECT_EQ(game_->EventTableIndex().Count(), 0u);
  EXPECT_EQ(game_->ActorIndex().Count(), 0u);
  // These versions keep their records in the file's own sequence, without indexes into it. The
  // game does not hold on to the stream after the load, and LoadBytes closes it.
  EXPECT_EQ(game_->GameDataStream(), nullptr);
  EXPECT_EQ(game_->ScreenWidthSetting(), 200);
  EXPECT_EQ(game_->ScreenHeightSetting(), 300);
  EXPECT_EQ(game_->FrameRate(), 24);
  EXPECT_EQ(*game_->UserVariableTypes().Find(String("energy")), GetParam().variableType);
  const TimerSpec* slow = game_->FindTimerSpec(String("slow"));
  ASSERT_NE(slow, nullptr);
  EXPECT_EQ(slow->interval, 1500u);
  // The old timer gives a name and an interval. Endless repeats and type 2 are filled in, as for
  // the short timers of version 10.
  EXPECT_EQ(slow->count, kTimerRepeatForever);
  EXPECT_EQ(slow->type, 2);
  EXPECT_STREQ(game_->Title().Text(), GetParam().title);
  // The data version is 0 for each of these files, whatever version word they carry. It does not
  // tell the old versions apart.
  EXPECT_EQ(game_->DataVersion(), 0u);
}

// The rows stand on both sides of the changes: 1 and 2 for the variable's type, 4 and 5 for the
// title.
INSTANTIATE_TEST_SUITE_P(Versions, LegacyGameTest,
                         ::testing::Values(LegacyRow{0, "", 1}, LegacyRow{1, "", 1},
                                           LegacyRow{2, "", 0}, LegacyRow{4, "", 0},
                                           LegacyRow{5, "Old Title", 0},
                                           LegacyRow{8, "Old Title", 0}),
                         [](const auto& info) { return "V" + std::to_string(info.param.version); });

TEST_F(GameFileTest, LegacyRecordsGoToTheirReaders) {
  GameFileSpec game;
  game.version = 6;
  // Two tables of one record each, in the row's form of version 6.
  for (const char* name : {"hero", "wall"}) {
    EventTableSpec table;
    table.actorName = name;
    table.records = {When(OnKeyDown(32), ToAnteriorPositionAction("Event Actor"))};
    const std::vector<uint8_t> bytes = EventTableBytes(table, 6);
    // The records are joined end to end with nothing between them, so the reader finds the second
    // only if it consumes the first exactly. The count is kept apart from the bytes and has to
    // match the loop.
    game.legacyEventTables.records.insert(game.legacyEventTables.records.end(), bytes.begin(),
                                          bytes.end());
  }
  game.legacyEventTables.count = 2;
  // The actors of the row, in the record form of version 6.
  game.legacyActors.count = 2;
  for (const char* name : {"hero", "wall"}) {
    ActorRecordSpec actor;
    actor.name = name;
    // The x of 40 is checked after the load as the origin of the actor's path, which shows that
    // the fields behind the name were read at the right place.
    actor.x = 40;
    const std::vector<uint8_t> bytes = ActorRecordBytes(actor, 6);
    game.legacyActors.records.insert(game.legacyActors.records.end(), bytes.begin(), bytes.end());
  }
  game.caption = "with records";
  ASSERT_TRUE(Load(game)) << SDL_GetError();
  for (const char* name : {"hero", "wall"}) {
    LinkedList<Actor*>* actors = ActorsByName().Find(String(name));
    ASSERT_NE(actors, nullptr) << name;
    Actor* actor = *actors->Front();
    EXPECT_TRUE(actor->IsTemplate()) << name;
    EXPECT_EQ(actor->GetPathOriginX(), 40) << name;
    EXPECT_EQ(actor->GetEventTable(), GetEventTableRegistry().Find(String(name)) != nullptr
                                          ? *GetEventTableRegistry().Find(String(name))
                                          : nullptr)
        << name << " takes the table of its name";
  }
  EXPECT_NE(GetKeyDownRegistry().Find(String("hero")), nullptr) << "the tables were read";
  EXPECT_NE(GetEventTableRegistry().Find(String("wall")), nullptr);
  EXPECT_STREQ(game_->Caption().Text(), "with records");

  // Two paths in the row; the second name is filed once, the first copy
  // staying.
  game.legacyPaths.count = 3;
  for (const auto& [name, x] : std::vector<std::pair<std::string, double>>{
           {"orbit", 25.0}, {"zigzag", -4.0}, {"orbit", 99.0}}) {
    PathRecordSpec record;
    record.name = name;
    // The path is ten frames long but has one key, and that key's x holds throughout. This is why
    // zigzag gives -4 at frame 3 below.
    record.frameCount = 10;
    PathKeySpec only;
    only.x = x;
    record.keys = {only};
    const std::vector<uint8_t> bytes = PathRecordBytes(record, 6);
    game.legacyPaths.records.insert(game.legacyPaths.records.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(Load(game)) << SDL_GetError();
  // Three records give two paths. Orbit's x is 25 from the first record; 99 would mean that the
  // repeated one had replaced it.
  EXPECT_EQ(game_->LoadedPathCount(), 2u);
  Path* orbit = game_->FindPath(String("orbit"));
  ASSERT_NE(orbit, nullptr);
  EXPECT_EQ(orbit->XAt(0), 25);
  ASSERT_NE(game_->FindPath(String("zigzag")), nullptr);
  EXPECT_EQ(game_->FindPath(String("zigzag"))->XAt(3), -4);

  // A key count past the end of the data.
  PathRecordSpec damaged;
  damaged.name = "broken";
  // The record claims 60000 keys but does not contain them. The load must stop at the claim, with
  // a message of its own.
  damaged.keyCountOverride = 60000;
  game.legacyPaths = {1, PathRecordBytes(damaged, 6)};
  EXPECT_FALSE(Load(game));
  EXPECT_STREQ(SDL_GetError(), "Path record's keys run past its data");
  // The two paths loaded before are gone as well: a failed load resets the game instead of
  // returning to the earlier one.
  EXPECT_EQ(game_->LoadedPathCount(), 0u);
}

// A sprite actor with one animation, which takes a depth when it is made.
ActorRecordSpec SpriteRecord(const std::string& name, int32_t cloneIndex) {
  ActorRecordSpec actor;
  actor.name = name;
  actor.cloneIndex = cloneIndex;
  actor.animations = {PlainAnimation("walk")};
  // The current animation is given by name and has to match the one in the list above.
  actor.currentAnimation = "walk";
  return actor;
}

class GameFilePathTest : public GameFileTest {
protected:
  void SetUp() override { GameFileTest::SetUp(); }

  // Both overloads write to the same file in the temporary directory, so a test has one game file
  // at a time and a second Write replaces the first.
  std::string Write(const GameFileSpec& game) {
    return temp_.WriteFile("games/level.dat", GameFileBytes(game)).string();
  }
  // A GameSpec also carries the records of paths and actors that the indexes point at.
  // LoadGameFile goes on to load those, so the indexes alone would not do.
  std::string Write(const GameSpec& game) {
    return temp_.WriteFile("games/level.dat", GameBytes(game)).string();
  }

  TempDirectory temp_;
};

TEST_F(GameFilePathTest, LoadsEverythingTheIndexesNameAndClosesTheFile) {
  GameSpec spec;
  spec.file = FullGame(23);
  // FullGame's index entries point at nothing real, and loading by path follows them. They are
  // cleared, and the paths and actors added below come with their own records.
  spec.file.eventTables.clear();
  spec.file.scripts.clear();
  spec.file.actors.clear();
  spec.file.paths.clear();
  for (const auto& [name, y] :
       std::vector<std::pair<std::string, double>>{{"orbit", 30.0}, {"zigzag", 40.0}}) {
    PathRecordSpec record;
    record.name = name;
    PathKeySpec only;
    only.y = y;
    record.keys = {only};
    spec.paths.push_back({name, PathRecordBytes(record)});
  }
  spec.file.depthCounter = 100;
  spec.actors = {SpriteRecord("hero", 0), SpriteRecord("ship", 0)};
  const std::string path = Write(spec);
  ASSERT_TRUE(game_->LoadGameFile(String(path.c_str()), false)) << SDL_GetError();
  // Every indexed path was loaded before the stream closed.
  EXPECT_EQ(game_->LoadedPathCount(), 2u);
  ASSERT_NE(game_->FindPath(String("orbit")), nullptr);
  EXPECT_EQ(game_->FindPath(String("orbit"))->YAt(0), 30);
  ASSERT_NE(game_->FindPath(String("zigzag")), nullptr);
  EXPECT_EQ(game_->FindPath(String("zigzag"))->YAt(0), 40);
  for (const char* name : {"hero", "ship"}) {
    LinkedList<Actor*>* actors = ActorsByName().Find(String(name));
    ASSERT_NE(actors, nullptr) << name;
    EXPECT_EQ(actors->Count(), 1u) << name;
    EXPECT_TRUE((*actors->Front())->IsTemplate()) << name;
  }
  // Making the actors did not move the game's depth counter.
  EXPECT_EQ(ActorDepthCounter(), 100);
  EXPECT_EQ(game_->GameDataStream(), nullptr);
  // The path is kept exactly as it was passed in, while the folder is compared with the working
  // directory as it stands after the load.
  EXPECT_STREQ(game_->GamePath().Text(), path.c_str());
  char folder[256];
  ASSERT_NE(GetWorkingDirectory(folder, sizeof folder), nullptr);
  EXPECT_STREQ(game_->GameFolder().Text(), folder);
  EXPECT_STREQ(game_->Caption().Text(), "Caption \xE9");
}

TEST_F(GameFilePathTest, FailureWhileMakingActorsResetsTheGame) {
  GameSpec spec;
  spec.file = FullGame(23);
  spec.file.eventTables.clear();
  spec.file.scripts.clear();
  spec.file.actors.clear();
  spec.file.paths.clear();
  ActorRecordSpec broken = SpriteRecord("broken", 0);
  // Four bytes are too few for a tile set. The fault lies in an actor's record, so the file's own
  // sections have already been read when the load fails, and there is a half-built game to reset.
  broken.tileSetRecord = std::vector<uint8_t>{0, 0, 0, 0};
  spec.actors = {broken};
  const std::string path = Write(spec);
  EXPECT_FALSE(game_->LoadGameFile(String(path.c_str()), false));
  EXPECT_STREQ(SDL_GetError(), "Tile set record cut short");
  // Timer, actor, stream and path belong to different stages of the load. Checking each shows that
  // the reset reaches all the way back and not just to the actors.
  EXPECT_EQ(game_->FindTimerSpec(String("tick")), nullptr);
  EXPECT_EQ(ActorsByName().Find(String("broken")), nullptr);
  EXPECT_EQ(game_->GameDataStream(), nullptr);
  EXPECT_STREQ(game_->GamePath().Text(), "");
}

TEST_F(GameFilePathTest, MissingOrRefusedFileFails) {
  EXPECT_FALSE(game_->LoadGameFile(String((temp_.Path() / "none.dat").string().c_str()), false));
  EXPECT_STRNE(SDL_GetError(), "");
  // This file exists and can be opened, but its version is too new. It fails after the opening,
  // unlike the missing one, and the game must not be left holding its stream.
  GameFileSpec game = FullGame(24);
  EXPECT_FALSE(game_->LoadGameFile(String(Write(game).c_str()), false));
  EXPECT_EQ(game_->GameDataStream(), nullptr);
}

}  // namespace
