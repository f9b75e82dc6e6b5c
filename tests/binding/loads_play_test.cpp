// Script code that runs inside a load: an engine call that loads an actor
// compiles the actor's scripts before it returns, and with them, in a game
// appended to the player, its pending global code, whose initialisers run.
// Each row is a game whose ship loads the actor "late" that way, and whose
// code run by the load loads a table again or makes sound calls. The game
// must play on: the ship's script goes on after the call, its later scripts
// run, and music that was asked for plays. Each row plays in a child
// process, since a host that freed a table being filled would crash, and a
// host that held the shared stream while the sound calls wait for the audio
// lock would never return: a watchdog ends such a child.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "binding/global_code.h"
#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/game.h"
#include "engine/program_file.h"
#include "engine/script_side.h"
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
constexpr int32_t kKeyM = 'm';

// Exit codes of a played row.
enum Outcome {
  kPlayedOn = 0,
  kNotOpened = 2,
  kShipStopped = 3,
  kLaterScriptLost = 4,
  kMusicStopped = 5,
  kHung = 6,
  kLoadMissed = 7,
};

// Work long enough for the audio thread to come for the shared stream.
constexpr const char kWork[] =
    "int work(void) { int i; int s = 0; for (i = 0; i < 200000; i++) s = s + i % 7; "
    "return s; }\n";

struct LoadRow {
  const char* name;
  // The creation script of "late", and global code besides the work, one
  // piece a text.
  std::string late;
  std::vector<std::string> codes;
  // Music streams from the packed files before the load.
  bool musicFirst = false;
  // Music is asked for in the load.
  bool musicInTheLoad = false;
  // Actor "lateB"'s index entry names the table of "late".
  bool lateBSharesLatesTable = false;
  // Else lateB's creation script, when there is one.
  std::string lateB = std::string();
};

void PrintTo(const LoadRow& row, std::ostream* out) { *out << row.name; }

const char* const kMakeLateB = "CreateActor(\"lateB\", \"icon\", \"(none)\", \"(none)\", 0, 0, 1);";

const std::vector<LoadRow>& Rows() {
  static const std::vector<LoadRow> rows = {
      // The table of late loads again, under lateB's name, while its first
      // script compiles: the table being filled must stay.
      {"TableLoadedAgainByItsOwnScript", AtTopLevel(kMakeLateB), {}, false, false, true},
      // The same by an initialiser that late's script is the first to need.
      {"TableLoadedAgainByPendingGlobalCode",
       "y = y + made;",
       {std::string("int makeB() { ") + kMakeLateB + " return 1; }\nint made = makeB();\n"},
       false,
       false,
       true},
      // Sound calls in code the load runs, while music streams from the
      // packed files: the audio thread holds the audio lock and waits for
      // the shared stream.
      {"MusicVolumeSetByTheScriptAtTopLevel",
       AtTopLevel("int spin(void) { work(); setVolume(1, 0.5); return 1; } int spun = spin();"),
       {},
       true},
      {"SoundPlayedByPendingGlobalCode",
       "y = y + gset;",
       {"int setup(void) { work(); PlaySound(\"sounds\\\\bump.wav\", 1.0, 1); return 1; }\n"
        "int gset = setup();\n"},
       true},
      {"SoundStoppedByPendingGlobalCode",
       "y = y + gset;",
       {"int setup(void) { work(); stopSound(2); return 1; }\nint gset = setup();\n"},
       true},
      // The music volume a script writes reaches the mixer as its run ends:
      // here the run of lateB's creation, made by code the load runs.
      {"MusicVolumeWrittenByAScriptTheLoadRuns",
       "y = y + gset;",
       {std::string("int setup(void) { work(); ") + kMakeLateB + " return 1; }\n" +
        "int gset = setup();\n"},
       true,
       false,
       false,
       "musicvol = 0.5;"},
      {"MusicPlayedByPendingGlobalCode",
       "y = y + gset;",
       {"int setup(void) { work(); PlayMusic(\"sounds\\\\bump.wav\", 1.0, 1000); return 1; }\n"
        "int gset = setup();\n"},
       true,
       true},
      // A music loader thread holds the music mutex while it opens packed
      // music; the next request waits for that mutex. With work between the
      // requests the loader is sure to have it.
      {"LowPriorityThenHighPriorityMusicWithWorkBetween",
       "y = y + gbg + gjingle - 1;",
       {"int gbg = PlayMusic2(\"sounds\\\\bump.wav\", 1, 1, LOW_PRIORITY_MUSIC);\n",
        "int gw = work();\nint gjingle = PlayMusic(\"sounds\\\\bump.wav\", 1, 1000);\n"},
       false,
       true},
      // Without work the loader may come second; asked often enough, it
      // comes first.
      {"LowPriorityThenHighPriorityMusicOftenOver",
       "y = y + gbg;",
       {"int often(void) { int i; for (i = 0; i < 20; i++) { "
        "PlayMusic2(\"sounds\\\\bump.wav\", 1, 1, LOW_PRIORITY_MUSIC); "
        "PlayMusic(\"sounds\\\\bump.wav\", 1, 1000); } return 1; }\n"
        "int gbg = often();\n"},
       false,
       true},
      // Many medium requests queue loaders; music played in the load frees
      // the current music under the audio lock.
      {"MediumRequestsThenMusicPlayedInTheLoad",
       "y = y + gset;",
       {"int setup(void) { int i; for (i = 0; i < 20; i++) "
        "PlayMusic2(\"sounds\\\\bump.wav\", 1, 1, MEDIUM_PRIORITY_MUSIC); work(); "
        "PlayMusic(\"sounds\\\\bump.wav\", 1, 1000); return 1; }\nint gset = setup();\n"},
       false,
       true},
  };
  return rows;
}

StoredScriptSpec Script(const char* name, const std::string& text) {
  return {name, text, {}, 0, std::nullopt};
}

GameSpec RowGame(const LoadRow& row) {
  GameSpec game = LoadGameFrame("Loads", {"work", kWork}, row.codes, "lateB");
  game.eventTables = {
      Table("ship", {When(OnKeyDown(kSpace, true), ScriptEditorAction("exShip")),
                     When(OnKeyDown(kKeyA, true), ScriptEditorAction("exLater")),
                     When(OnKeyDown(kKeyM, true), ScriptEditorAction("exMusic"))}),
      Table("late", {When(OnCreate(), ScriptEditorAction("exLate")),
                     When(OnCreate(), ScriptEditorAction("exLateMade"))}),
  };
  for (const StoredScriptSpec& script :
       {Script("exShip",
               "CreateActor(\"late\", \"icon\", \"(none)\", \"(none)\", 0, 0, 1);\nx = x + 5;"),
        Script("exLater", "x = x + 1;"),
        Script("exMusic", "PlayMusic(\"sounds\\\\bump.wav\", 1.0, 1000);"),
        Script("exLate", row.late), Script("exLateMade", "y = y + 1;")}) {
    game.scripts.push_back(StoredScriptRecord(script, game.file.version));
  }
  if (!row.lateB.empty()) {
    game.eventTables.push_back(Table("lateB", {When(OnCreate(), ScriptEditorAction("exLateB"))}));
    game.scripts.push_back(StoredScriptRecord(Script("exLateB", row.lateB), game.file.version));
  }
  if (row.lateBSharesLatesTable) {
    // The entry is written after the true ones; its offset, once the
    // layout is known, is that of late's table.
    game.file.eventTables.push_back({"lateB", 0});
    GameLayout layout;
    GameBytes(game, layout);
    game.file.eventTables.back().offset = layout.eventTables.at(1);
  }
  return game;
}

std::vector<uint8_t> RowProgram(const LoadRow& row) {
  return GameProgramBytes(ResourceStoreBuilder(), RowGame(row),
                          {{demo::kBumpSound, demo::BumpWav(), std::nullopt, std::nullopt}});
}

// A thread that reads the packed music over and over, one step at a time,
// until told to stop. Each kind stops it as it goes, before its steps do.
class PackedMusicReader {
public:
  virtual ~PackedMusicReader() = default;
  void Start() { thread_ = SDL_CreateThread(&Run, this); }
  void Stop() {
    stop_.store(true);
    if (thread_ != nullptr) {
      SDL_WaitThread(thread_, nullptr);
      thread_ = nullptr;
    }
  }

protected:
  virtual void Step(SDL_RWops* music) = 0;

private:
  static int Run(void* data) {
    auto* self = static_cast<PackedMusicReader*>(data);
    SDL_RWops* music = OpenPackedFile(demo::kBumpSound, "rb");
    if (music == nullptr) {
      return 1;
    }
    while (!self->stop_.load()) {
      self->Step(music);
      SDL_Delay(0);
    }
    SDL_RWclose(music);
    return 0;
  }

  std::atomic<bool> stop_{false};
  SDL_Thread* thread_ = nullptr;
};

// Reads packed music as SDL_mixer's audio thread does: the audio lock
// first, then the shared stream.
class AudioStandIn : public PackedMusicReader {
public:
  ~AudioStandIn() override { Stop(); }

protected:
  void Step(SDL_RWops* music) override {
    char bytes[16];
    SDL_LockAudio();
    SDL_RWseek(music, 0, RW_SEEK_SET);
    SDL_RWread(music, bytes, 1, sizeof bytes);
    SDL_UnlockAudio();
  }
};

// Ends the child that has not finished in time: its threads wait for each
// other, and would for good.
int Watchdog(void*) {
  SDL_Delay(10000);
  std::_Exit(kHung);
}

class LoadsPlayTest : public LoadPlayTest<LoadRow> {
protected:
  int PlayRow(const LoadRow& row) {
    SDL_CreateThread(&Watchdog, nullptr);
    if (!OpenWithShip(RowProgram(row)) || PendingGlobalCodes().IsEmpty()) {
      return kNotOpened;
    }
    AudioStandIn audio;
    if (row.musicFirst) {
      if (!Press(kKeyM) || Mix_PlayingMusic() == 0) {
        return kNotOpened;
      }
      audio.Start();
    }
    if (!Press(kSpace) || !harness_.Tick() || !ShipAt(105)) {
      return kShipStopped;
    }
    // The code the load ran made lateB.
    if ((row.lateBSharesLatesTable || !row.lateB.empty()) &&
        harness_.ActorsNamed("lateB").empty()) {
      return kLoadMissed;
    }
    if (!Press(kKeyA) || !ShipAt(106) || !Press(kSpace) || !harness_.Tick(2) || !ShipAt(111)) {
      return kLaterScriptLost;
    }
    audio.Stop();
    if ((row.musicFirst || row.musicInTheLoad) && Mix_PlayingMusic() == 0) {
      return kMusicStopped;
    }
    // The game ends as the player ends it, actors and tables with it.
    Game* game = harness_.GetGame();
    game->SetGameMode(false, false);
    Game::Destroy();
    return kPlayedOn;
  }
};

TEST_P(LoadsPlayTest, TheLoadsScriptCodeRunsAndTheGamePlaysOn) {
  ASSERT_EQ(harness_.StartError(), "");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(PlayRow(GetParam())), ::testing::ExitedWithCode(kPlayedOn), "");
}

// The compiles a load makes, and how many of them ran with the shared
// stream held by the thread that compiles.
struct CompileWatch {
  static inline void (*compile)(const String&) = nullptr;
  static inline int compiles = 0;
  static inline int underTheLock = 0;

  static void Watch(const String& name) {
    ++compiles;
    underTheLock += ProgramStreamHeldHere() ? 1 : 0;
    compile(name);
  }
};

using LoadLockTest = LoadsPlayTest;

// Without threads: whatever the audio thread does, no script of a load
// compiles, and no code of it runs, while the load holds the stream.
TEST_F(LoadLockTest, ALoadCompilesItsScriptsWithTheStreamLetGo) {
  ASSERT_EQ(harness_.StartError(), "");
  const LoadRow& row = Rows().at(3);
  ASSERT_STREQ(row.name, "SoundPlayedByPendingGlobalCode");
  ASSERT_TRUE(OpenWithShip(RowProgram(row)));
  CompileWatch::compile = ScriptSideEntries().compileScriptOnDemand;
  ScriptSideEntries().compileScriptOnDemand = &CompileWatch::Watch;
  const bool pressed = Press(kSpace) && harness_.Tick();
  ScriptSideEntries().compileScriptOnDemand = CompileWatch::compile;
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(ShipAt(105));
  // Both scripts of late's table.
  EXPECT_EQ(CompileWatch::compiles, 2);
  EXPECT_EQ(CompileWatch::underTheLock, 0);
}

// Reads the packed music from start to end and over again, as SDL_mixer
// streams it: without a seek between reads, so each read relies on the
// shared stream standing where this file's last read left it. Counts the
// reads that did not deliver the file's own bytes.
class SequentialReader : public PackedMusicReader {
public:
  ~SequentialReader() override { Stop(); }
  std::atomic<int> reads{0};
  std::atomic<int> wrong{0};

protected:
  void Step(SDL_RWops* music) override {
    if (at_ + sizeof bytes_ > expected_.size()) {
      SDL_RWseek(music, 0, RW_SEEK_SET);
      at_ = 0;
    }
    if (SDL_RWread(music, bytes_, 1, sizeof bytes_) != static_cast<int>(sizeof bytes_) ||
        std::memcmp(bytes_, expected_.data() + at_, sizeof bytes_) != 0) {
      ++wrong;
    }
    at_ += sizeof bytes_;
    ++reads;
  }

private:
  const std::vector<uint8_t> expected_ = demo::BumpWav();
  size_t at_ = 0;
  uint8_t bytes_[8] = {};
};

// A script compiled on demand reads its record under the stream lock and
// compiles after letting it go, running code that takes a while. Music
// streaming from the packed files meanwhile must go on reading its own
// bytes: the stream stands where the music left it whenever the lock is free.
TEST_F(LoadLockTest, MusicReadAcrossACompileOnDemandReadsItsOwnBytes) {
  ASSERT_EQ(harness_.StartError(), "");
  const LoadRow row{"WorkInTheLoad", "y = y + gw;", {"int gw = work();\n"}};
  ASSERT_TRUE(OpenWithShip(RowProgram(row)));
  SequentialReader music;
  music.Start();
  while (music.reads.load() < 100) {
    SDL_Delay(1);
  }
  const bool pressed = Press(kSpace) && harness_.Tick();
  const int readsBefore = music.reads.load();
  SDL_Delay(20);
  music.Stop();
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(ShipAt(105));
  EXPECT_GT(music.reads.load(), readsBefore);
  EXPECT_EQ(music.wrong.load(), 0) << "of " << music.reads.load() << " reads";
}

INSTANTIATE_TEST_SUITE_P(Rows, LoadsPlayTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<LoadRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
