// The player as a program: start-up, the games it finds, its exit codes and
// what it prints, run as a child process under SDL's dummy drivers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/actor_writer.h"
#include "tools/busy_games.h"
#include "tools/child_process.h"
#include "tools/demo_game.h"
#include "tools/event_table_writer.h"
#include "tools/game_file_writer.h"
#include "tools/game_writer.h"
#include "tools/program_writer.h"
#include "tools/resource_writer.h"
#include "tools/script_writer.h"

namespace {

using namespace std::chrono_literals;

// Limits, not waits: a loaded machine running the sanitizers may take long
// to start or end the player, and a test goes on as soon as it has.
constexpr auto kStartupTime = 60s;
constexpr auto kExitTime = 60s;

struct Child {
  pid_t pid = -1;
  int output = -1;  // the read end of the child's stdout
  int errors = -1;  // and of its stderr
};

// Runs the program with the given argument vector (argv[0] included, so a
// test can give the player a path it cannot open) and environment additions,
// in the given working folder (the test's own when empty).
Child Start(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& environment = {},
            const std::string& workingFolder = "") {
  int pipeEnds[2];
  int errorEnds[2];
  if (pipe(pipeEnds) != 0) {
    return Child();
  }
  if (pipe(errorEnds) != 0) {
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return Child();
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(errorEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(errorEnds[0]);
    close(errorEnds[1]);
    if (!workingFolder.empty() && chdir(workingFolder.c_str()) != 0) {
      _exit(126);
    }
    RunInChild(program, argv, environment);
  }
  close(pipeEnds[1]);
  close(errorEnds[1]);
  return Child{pid, pipeEnds[0], errorEnds[0]};
}

// The exit code, -signal when a signal ended it, or nullopt-like -1000 when
// it still runs after the wait.
int WaitForExit(const Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
      }
      return WIFSIGNALED(status) ? -WTERMSIG(status) : -999;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return -1000;
    }
    std::this_thread::sleep_for(10ms);
  }
}
constexpr int kStillRunning = -1000;

// Waits until the player can take a quit request: SDL turns SIGTERM into a
// quit event from its initialisation on, and before that the signal would
// simply kill it. kStillRunning once it can, else how it ended.
int WaitForStartup(const Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const int code = WaitForExit(child, 0ms);
    if (code != kStillRunning || CatchesSignal(child.pid, SIGTERM) ||
        std::chrono::steady_clock::now() >= deadline) {
      return code;
    }
    std::this_thread::sleep_for(10ms);
  }
}

std::string ReadAll(int from) {
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(from, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(from);
  return text;
}
std::string ReadOutput(const Child& child) { return ReadAll(child.output); }
// What the child wrote on its standard error, once it has ended.
std::string ReadErrors(const Child& child) { return ReadAll(child.errors); }

// Ends a child that ignores quit requests.
void Kill(const Child& child) {
  kill(child.pid, SIGKILL);
  WaitForExit(child, kExitTime);
  close(child.output);
}

// How the child ended, as WaitForExit tells; one that still runs after the
// limit is killed. Its standard output is closed, its errors stay to read.
int WaitOrKill(const Child& child, std::chrono::milliseconds limit) {
  const int code = WaitForExit(child, limit);
  if (code == kStillRunning) {
    Kill(child);
  } else {
    close(child.output);
  }
  return code;
}

// Sends the signal and gives back how the child ended.
int EndBySignal(const Child& child, int signal, std::chrono::milliseconds limit) {
  kill(child.pid, signal);
  return WaitOrKill(child, limit);
}

// A game file that sets the caption and the frame rate.
std::vector<uint8_t> GameFile(uint32_t version = kNewestGameFileVersion) {
  GameFileSpec spec;
  spec.version = version;
  spec.caption = "Demo";
  spec.title = "Demo";
  spec.frameRate = 50;
  return GameFileBytes(spec);
}

class PlayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ludora-player-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    for (const std::string& file : files_) {
      unlink(file.c_str());
    }
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
      rmdir(folder->c_str());
    }
    rmdir(folder_.c_str());
  }

  // A folder inside the test's own, removed with it.
  void MakeFolder(const std::string& name) {
    const std::string path = folder_ + "/" + name;
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    folders_.push_back(path);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes,
                    bool executable = false) {
    const std::string path = folder_ + "/" + name;
    WriteWholeFile(path, bytes, executable);
    files_.push_back(path);
    return path;
  }

  // The player with a game appended: an empty store and the game file.
  static ProgramFileBuilder Program() {
    ProgramFileBuilder builder(ReadWholeFile(LUDORA_BINARY));
    builder.SetGameFile(GameFile());
    return builder;
  }

  std::string folder_;
  std::vector<std::string> files_;
  std::vector<std::string> folders_;
};

TEST_F(PlayerTest, FailedSdlInitialisationIsReported) {
  const Child child =
      Start(LUDORA_BINARY, {LUDORA_BINARY}, {{"SDL_VIDEODRIVER", "no-such-driver"}});
  EXPECT_EQ(WaitForExit(child, kExitTime), 255);
  EXPECT_EQ(ReadOutput(child), "Couldn't initialize SDL: No available video device\n");
}

// What a failed load leaves on the standard error: one line that says so.
void ExpectOneFailureLine(const std::string& errors) {
  EXPECT_EQ(errors.rfind("Couldn't load the game: ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_EQ(errors.back(), '\n') << errors;
  EXPECT_GT(errors.size(), std::string("Couldn't load the game: \n").size()) << errors;
}

TEST_F(PlayerTest, PlayerWithoutAGameEndsWithCodeOne) {
  const Child child = Start(LUDORA_BINARY, {LUDORA_BINARY});
  EXPECT_EQ(WaitForExit(child, kExitTime), 1);
  EXPECT_EQ(ReadOutput(child), "");
  ExpectOneFailureLine(ReadErrors(child));
}

TEST_F(PlayerTest, AppendedGameRunsUntilAskedToQuit) {
  ProgramFileBuilder builder = Program();
  const std::string player = Write("game", builder.Build(), true);
  const Child child = Start(player, {player});
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  // SDL turns the signal into a quit event, which ends an appended game.
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitForExit(child, kExitTime), 0);
  EXPECT_EQ(ReadOutput(child), "");
}

TEST_F(PlayerTest, PlayerNamedVyrReadsTheDatFileOfItsName) {
  ProgramFileBuilder builder = Program();
  Write("game.dat", builder.Build(), true);
  const std::string player = Write("game.vyr", ReadWholeFile(LUDORA_BINARY), true);
  const Child child = Start(player, {player});
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitForExit(child, kExitTime), 0);
  close(child.output);
}

// A game started by a bare name was found through PATH, so it must find its
// own file there, not in the working directory.
TEST_F(PlayerTest, GameStartedThroughPathFindsItsOwnFile) {
  ProgramFileBuilder builder = Program();
  Write("game", builder.Build(), true);
  Write("other.dat", builder.Build(), true);
  Write("other.vyr", ReadWholeFile(LUDORA_BINARY), true);
  for (const char* name : {"game", "other.vyr"}) {
    const Child child = Start(folder_ + "/" + name, {name}, {{"PATH", folder_}});
    ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning) << name;
    // Only a running appended game ends on a quit request.
    EXPECT_EQ(EndBySignal(child, SIGTERM, kExitTime), 0) << name;
  }
}

struct DamagedGameRow {
  const char* name;
  void (*damage)(ProgramFileBuilder& builder);
  // What the refusal line must say after "Couldn't load the game: ": the
  // part that was found damaged, and the figure that was wrong.
  const char* says;
};

class DamagedGameTest : public PlayerTest, public ::testing::WithParamInterface<DamagedGameRow> {};

TEST_P(DamagedGameTest, EndsWithCodeOneNamingTheFault) {
  ProgramFileBuilder builder = Program();
  GetParam().damage(builder);
  const std::string player = Write("damaged", builder.Build(), true);
  const Child child = Start(player, {player});
  EXPECT_EQ(WaitForExit(child, kExitTime), 1);
  close(child.output);
  const std::string errors = ReadErrors(child);
  ExpectOneFailureLine(errors);
  EXPECT_NE(errors.find(GetParam().says), std::string::npos) << errors;
}

// The trailer's game-data offset moved back by the given number of bytes,
// so that it points into the player's own code.
void GameDataMovedBack(ProgramFileBuilder& builder, uint32_t bytes) {
  builder.Build();
  builder.SetGameDataOverride(builder.Layout().gameData - bytes);
}

// A game file whose build number is one past the newest this player reads.
std::vector<uint8_t> GameFileOfNewerBuild() {
  GameFileSpec spec;
  spec.caption = "Demo";
  spec.title = "Demo";
  spec.build = kNewestGameFileBuild + 1;
  return GameFileBytes(spec);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedGameTest,
    ::testing::Values(
        DamagedGameRow{"WrongTag", [](ProgramFileBuilder& b) { b.SetTag("VYRY"); },
                       "holds no game"},
        DamagedGameRow{"StoreOffsetAtGarbage",
                       [](ProgramFileBuilder& b) { b.SetGameDataOverride(4); },
                       "Resource store tag 02 01 01 "},
        DamagedGameRow{"StoreOffsetIntoThePlayer",
                       [](ProgramFileBuilder& b) { GameDataMovedBack(b, 0x4400); },
                       "Resource store tag"},
        DamagedGameRow{"StoreOffsetBeyondTheEnd",
                       [](ProgramFileBuilder& b) { b.SetGameDataOverride(0xFFFFFF00u); },
                       "Game data offset 4294967040 lies beyond"},
        DamagedGameRow{"StoreTagDamaged",
                       [](ProgramFileBuilder& b) { b.SetStore(ResourceStoreBuilder("VYRX")); },
                       "Resource store tag 56 59 52 58 is"},
        DamagedGameRow{"GameFileTooNew", [](ProgramFileBuilder& b) { b.SetGameFile(GameFile(24)); },
                       "Game file version 24 is newer"},
        DamagedGameRow{"GameFileBuildTooNew",
                       [](ProgramFileBuilder& b) { b.SetGameFile(GameFileOfNewerBuild()); },
                       "Game file build 0x100101 is newer"},
        DamagedGameRow{"GameFileCutShort",
                       [](ProgramFileBuilder& b) {
                         std::vector<uint8_t> bytes = GameFile();
                         bytes.resize(bytes.size() / 2);
                         b.SetGameFile(bytes);
                       },
                       "Game"}),
    [](const ::testing::TestParamInfo<DamagedGameRow>& info) { return info.param.name; });

// A limit, not a wait: a quit signal ends the player well before it, and a
// player that holds the quit off runs on far past it.
constexpr auto kQuitSignalTime = 10s;

// What the child has written on its standard error by the time a whole
// line has come, or all it wrote by the limit; the child runs on.
std::string ReadFirstErrorLine(const Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{child.errors, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char buffer[512];
    const ssize_t n = read(child.errors, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Whether the file is there by the limit.
bool WaitForFile(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct stat status {};
  while (stat(path.c_str(), &status) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A game file whose global code makes the marker file as the game file is
// read, so a test sees that the player read it.
std::vector<uint8_t> GameFileThatMarksItsLoad(const std::string& marker) {
  GameFileSpec spec;
  spec.caption = "Demo";
  spec.title = "Demo";
  spec.frameRate = 50;
  spec.globalCodes = {{"mark", "int marked = fclose(fopen(\"" + marker + "\", \"w\"));\n"}};
  return GameFileBytes(spec);
}

// A game file named as the one argument of a player without a program file
// of its own, run in the test's folder.
struct GameFileArgumentRow {
  const char* name;
  const char* argument;
  // Shown: the player reads it and shows it in edit mode until a quit
  // signal. Else the start fails with a line that holds this text.
  bool shown;
  const char* says;
};

class GameFileArgumentTest : public PlayerTest,
                             public ::testing::WithParamInterface<GameFileArgumentRow> {};

TEST_P(GameFileArgumentTest, IsReadFromTheWorkingFolderAsItsPathSays) {
  const GameFileArgumentRow& row = GetParam();
  const std::string marker = folder_ + "/loaded";
  files_.push_back(marker);
  Write("game.dat", GameFileThatMarksItsLoad(marker));
  MakeFolder("sub");
  Write("sub/game.dat", GameFileThatMarksItsLoad(marker));
  Write("broken.dat", std::vector<uint8_t>{1, 2, 3});
  const Child child = Start(LUDORA_BINARY, {"/nonexistent/ludora", row.argument}, {}, folder_);
  if (!row.shown) {
    EXPECT_EQ(WaitOrKill(child, kExitTime), 1);
    const std::string errors = ReadErrors(child);
    ExpectOneFailureLine(errors);
    EXPECT_NE(errors.find(row.says), std::string::npos) << errors;
    EXPECT_FALSE(WaitForFile(marker, 0ms));
    return;
  }
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  const bool read = WaitForFile(marker, kStartupTime);
  EXPECT_TRUE(read) << "the game file was not read";
  EXPECT_EQ(WaitForExit(child, 0ms), kStillRunning) << "a game shown in edit mode ended";
  EXPECT_EQ(EndBySignal(child, SIGTERM, kQuitSignalTime), 0);
  EXPECT_EQ(ReadErrors(child), "");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GameFileArgumentTest,
    ::testing::Values(
        GameFileArgumentRow{"BareName", "game.dat", true, ""},
        GameFileArgumentRow{"NameInTheWorkingFolder", "./game.dat", true, ""},
        GameFileArgumentRow{"NameInASubfolder", "sub/game.dat", true, ""},
        GameFileArgumentRow{"NameInASubfolderWithTheGamesSeparator", "sub\\game.dat", true, ""},
        GameFileArgumentRow{"MissingBareName", "missing.dat", false, "missing.dat"},
        GameFileArgumentRow{"MissingNameInTheWorkingFolder", "./missing.dat", false, "missing.dat"},
        GameFileArgumentRow{"BareNameOfNoGameFile", "broken.dat", false, "broken.dat"},
        GameFileArgumentRow{"FolderWithoutAName", "sub/", false, "\"sub/\" names no file"}),
    [](const ::testing::TestParamInfo<GameFileArgumentRow>& info) { return info.param.name; });

// A player with no game to show anywhere: no game of its own and no game
// file named as its one argument.
struct NoGameRow {
  const char* name;
  // A copy of the player by this name in the test's folder, run by its
  // path; null runs the player as "/nonexistent/ludora", a file it cannot
  // open.
  const char* copy;
  std::vector<std::string> arguments;
  // Texts the line must hold, "@" standing for the test's folder.
  std::vector<std::string> says;
};

class NoGameTest : public PlayerTest, public ::testing::WithParamInterface<NoGameRow> {};

// It shows an empty editor, as a player without a game does, and says in
// one line where it looked. Closing its window does not end it, but a quit
// signal does, as a normal quit, in every mode.
TEST_P(NoGameTest, ShowsAnEmptyEditorSayingWhereItLooked) {
  const NoGameRow& row = GetParam();
  std::string program = LUDORA_BINARY;
  std::vector<std::string> argv = {"/nonexistent/ludora"};
  if (row.copy != nullptr) {
    program = Write(row.copy, ReadWholeFile(LUDORA_BINARY), true);
    argv = {program};
  }
  argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
  for (const int signal : {SIGTERM, SIGINT}) {
    const Child child = Start(program, argv);
    ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
    std::string errors = ReadFirstErrorLine(child, kStartupTime);
    EXPECT_EQ(WaitForExit(child, 0ms), kStillRunning) << strsignal(signal);
    EXPECT_EQ(EndBySignal(child, signal, kQuitSignalTime), 0) << strsignal(signal);
    errors += ReadErrors(child);
    EXPECT_EQ(errors.rfind("No game to show: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    for (std::string text : row.says) {
      const size_t at = text.find('@');
      if (at != std::string::npos) {
        text.replace(at, 1, folder_);
      }
      EXPECT_NE(errors.find(text), std::string::npos) << text << " in " << errors;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NoGameTest,
    ::testing::Values(
        NoGameRow{"PlayerNamedVyrWithoutItsDat", "viewer.vyr", {}, {"@/viewer.dat", "argument"}},
        NoGameRow{"PlayerWithoutAFileOfItsOwn", nullptr, {}, {"/nonexistent/ludora", "argument"}},
        NoGameRow{"MoreThanOneArgument",
                  nullptr,
                  {"game.dat", "other.dat"},
                  {"/nonexistent/ludora", "2 arguments"}}),
    [](const ::testing::TestParamInfo<NoGameRow>& info) { return info.param.name; });

// A player whose own file holds no game reads no argument: its refusal says
// so, naming the argument, so that a game file named there is not taken as
// read.
TEST_F(PlayerTest, PlayerWithoutAGameSaysItsArgumentIsNotRead) {
  Write("game.dat", GameFile());
  const Child child = Start(LUDORA_BINARY, {LUDORA_BINARY, "game.dat"}, {}, folder_);
  EXPECT_EQ(WaitOrKill(child, kExitTime), 1);
  const std::string errors = ReadErrors(child);
  ExpectOneFailureLine(errors);
  for (const std::string& text : {std::string(LUDORA_BINARY) + " holds no game",
                                  std::string("game.dat"), std::string(".vyr")}) {
    EXPECT_NE(errors.find(text), std::string::npos) << text << " in " << errors;
  }
}

TEST_F(PlayerTest, GameFileNamedOnTheCommandLineOpensInEditMode) {
  Write("game.dat", GameFile());
  for (const std::string& argument : {folder_ + "/game.dat", folder_ + "\\game.dat"}) {
    for (const int signal : {SIGTERM, SIGINT}) {
      const Child child = Start(LUDORA_BINARY, {"/nonexistent/ludora", argument});
      ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning) << argument;
      EXPECT_EQ(EndBySignal(child, signal, kQuitSignalTime), 0)
          << argument << " " << strsignal(signal);
    }
  }
}

TEST_F(PlayerTest, GameFileThatFailsToLoadEndsWithCodeOne) {
  Write("broken.dat", std::vector<uint8_t>{1, 2, 3});
  Write("newer.dat", GameFile(24));
  for (const std::string& argument :
       {folder_ + "/missing.dat", folder_ + "/broken.dat", folder_ + "/newer.dat"}) {
    const Child child = Start(LUDORA_BINARY, {"/nonexistent/ludora", argument});
    EXPECT_EQ(WaitForExit(child, kExitTime), 1) << argument;
    close(child.output);
    ExpectOneFailureLine(ReadErrors(child));
  }
}

// ---------------------------------------------------------------------------
// Quit requests while the player is busy, and failed loads.

// How soon a quit request must end a busy player: it looks for one every
// few milliseconds; the rest is the normal shutdown.
constexpr auto kQuitTime = 2s;
// Long enough for the first frames to start the busy work.
constexpr auto kBusyAfter = 500ms;

// A program file whose ship runs the script on every Draw Actor.
std::vector<uint8_t> ScriptedProgram(const std::string& drawScript,
                                     std::vector<GlobalCodeSpec> globalCodes = {},
                                     int32_t rocks = 0) {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.file.caption = "Busy";
  game.file.globalCodes = std::move(globalCodes);
  game.actors = {ViewActorRecord(),
                 SpriteActorRecord("ship", 0, 100, 100, {PlainAnimation("fly")}, "fly")};
  AddRocks(game, rocks);
  EventTableSpec ship;
  ship.actorName = "ship";
  ship.records = {When(OnDrawActor(), ScriptEditorAction("exDraw"))};
  game.eventTables = {ship};
  game.scripts.push_back(
      StoredScriptRecord({"exDraw", drawScript, {}, 0, std::nullopt}, demo::kFormatVersion));
  return GameProgramBytes(demo::DemoResources(), game, {}, ReadWholeFile(LUDORA_BINARY));
}

struct BusyRow {
  const char* name;
  const char* drawScript;
  int signal;
};

class QuitWhileBusyTest : public PlayerTest, public ::testing::WithParamInterface<BusyRow> {};

TEST_P(QuitWhileBusyTest, EndsSoonAsANormalQuit) {
  const BusyRow& row = GetParam();
  const std::string player = Write(
      "busy", ScriptedProgram(row.drawScript, {{"steps", "int step(int n) { return n + 1; }"}}),
      true);
  const Child child = Start(player, {player});
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  std::this_thread::sleep_for(kBusyAfter);
  ASSERT_EQ(WaitForExit(child, 0ms), kStillRunning) << "the game ended by itself";
  const int code = EndBySignal(child, row.signal, kQuitTime);
  if (code != kStillRunning) {
    EXPECT_EQ(ReadErrors(child), "");
  }
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, QuitWhileBusyTest,
    ::testing::Values(
        BusyRow{"EndlessScriptTerminated", "while (1) { }", SIGTERM},
        BusyRow{"EndlessScriptInterrupted", "while (1) { }", SIGINT},
        BusyRow{"ScriptCallingAFunctionTerminated",
                "int n; n = 0; while (1) { n = step(n); sprintf(text, \"%d\", n); }", SIGTERM},
        BusyRow{"NestedLoopsInterrupted",
                "int i; int j; for (i = 0; i < 100000; i++) for (j = 0; j < 100000; j++) { }",
                SIGINT}),
    [](const ::testing::TestParamInfo<BusyRow>& info) { return info.param.name; });

// A game whose rocks hang in one long chain, each the child of the one
// before: ending it is most of the work a quit request waits for, and it
// must stay a small part of the time a quit may take. The limit leaves room
// for a loaded machine under the sanitizers; a clean-up that walks the chain
// once for each of its rocks takes far longer.
constexpr int32_t kChainedRocks = 10000;
constexpr auto kChainQuitTime = 10s;

std::vector<uint8_t> ChainedRocksProgram() {
  GameSpec game;
  game.file.version = demo::kFormatVersion;
  game.file.frameRate = 30;
  game.file.caption = "Chain";
  game.actors.push_back(ViewActorRecord());
  for (int32_t i = 0; i < kChainedRocks; ++i) {
    ActorRecordSpec rock = SpriteActorRecord("rock", i, 20, 20, {PlainAnimation("rest")}, "rest");
    rock.collisionEnabled = 0;
    if (i > 0) {
      rock.parentName = "rock." + std::to_string(i - 1);
    }
    game.actors.push_back(rock);
  }
  return GameProgramBytes(demo::DemoResources(), game, {}, ReadWholeFile(LUDORA_BINARY));
}

TEST_F(PlayerTest, GameOfAChainOfRocksEndsSoonAsANormalQuit) {
  const std::string player = Write("chain", ChainedRocksProgram(), true);
  const Child child = Start(player, {player});
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(WaitForExit(child, 0ms), kStillRunning) << "the game ended by itself";
  const int code = EndBySignal(child, SIGTERM, kChainQuitTime);
  if (code != kStillRunning) {
    EXPECT_EQ(ReadErrors(child), "");
  }
  EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------
// A quit signal ends the player as a normal quit whatever phase of work it
// is in, and what the game's scripts wrote to their files is kept. Each
// phase would go on far longer than the test waits.

class QuitInPhaseTest : public PlayerTest, public ::testing::WithParamInterface<BusyPhase> {};

TEST_P(QuitInPhaseTest, EndsAsANormalQuitKeepingWhatScriptsWrote) {
  const std::string player =
      Write("phase", BusyPhaseProgram(GetParam(), folder_, ReadWholeFile(LUDORA_BINARY)), true);
  const std::string begun = folder_ + "/begun";
  const std::string written = folder_ + "/written";
  files_.push_back(begun);
  files_.push_back(written);
  const Child child = Start(player, {player});
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  if (!WaitForFile(begun, kStartupTime)) {
    Kill(child);
    FAIL() << "the phase never began";
  }
  // Well into the phase.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(WaitForExit(child, 0ms), kStillRunning) << "the game ended by itself";
  EXPECT_EQ(EndBySignal(child, SIGTERM, kQuitSignalTime), 0);
  const std::vector<uint8_t> bytes = ReadWholeFile(written);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kWrittenBeforeTheQuit);
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitInPhaseTest,
                         ::testing::ValuesIn(BusyPhases().begin(), BusyPhases().end()),
                         [](const ::testing::TestParamInfo<BusyPhase>& info) {
                           return info.param.name;
                         });

// The time limit of a script run counts the time inside the library and
// engine calls it makes, and ends a run of slow calls once it has passed,
// not only at the next of the counted looks that come a thousand-odd calls
// apart. The first run is such a run; the second writes how many calls the
// first made and ends the game.
struct SlowCallsRow {
  const char* name;
  // The body of the first run's endless loop: slow calls, each counted.
  const char* loop;
  int32_t rocks;
};

class TimeLimitTest : public PlayerTest, public ::testing::WithParamInterface<SlowCallsRow> {};

TEST_P(TimeLimitTest, EndsARunOfSlowCallsWhenItPasses) {
  const std::string counted = folder_ + "/calls";
  files_.push_back(counted);
  const std::string script = std::string("runs = runs + 1;\n") +
                             "if (runs == 1) {\n"
                             "  char *block; block = malloc(150000000);\n"
                             "  while (1) { " +
                             GetParam().loop +
                             " }\n"
                             "} else {\n"
                             "  FILE *f; f = fopen(\"" +
                             counted +
                             "\", \"w\"); fprintf(f, \"%d\", calls); fclose(f);\n"
                             "  ExitGame();\n"
                             "}\n";
  const std::string player =
      Write("limit",
            ScriptedProgram(script, {{"counts", "int runs = 0; int calls = 0;"}}, GetParam().rocks),
            true);
  const Child child = Start(player, {player});
  ASSERT_EQ(WaitOrKill(child, kExitTime), 0);
  const std::vector<uint8_t> bytes = ReadWholeFile(counted);
  const int calls = std::atoi(std::string(bytes.begin(), bytes.end()).c_str());
  EXPECT_GT(calls, 0);
  // A run that looked only every 1,024 calls would have made about that many.
  EXPECT_LT(calls, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeLimitTest,
    ::testing::Values(
        SlowCallsRow{"LibraryCalls", "memmove(block, block + 1, 149999999); calls = calls + 1;", 0},
        // Each re-parent of the rocks draws the whole screen once per rock.
        SlowCallsRow{"EngineCalls",
                     "ChangeParent(\"rock\", \"view\"); ChangeParent(\"rock\", \"ship\");"
                     " calls = calls + 2;",
                     400}),
    [](const ::testing::TestParamInfo<SlowCallsRow>& info) { return info.param.name; });

struct FailedReloadRow {
  const char* name;
  // The path LoadGame is given, in the test's folder unless absolute.
  const char* path;
};

class FailedReloadTest : public PlayerTest,
                         public ::testing::WithParamInterface<FailedReloadRow> {};

// Every kind of file a reload cannot play ends the player as a failed start
// does.
TEST_P(FailedReloadTest, EndsWithCodeOneAndSaysWhatFailed) {
  Write("garbage", std::vector<uint8_t>(64, 0xA5));
  {
    ProgramFileBuilder builder = Program();
    builder.SetGameFile(GameFile(24));
    Write("newer", builder.Build(), true);
  }
  const std::string path =
      GetParam().path[0] == '/' ? GetParam().path : folder_ + "/" + GetParam().path;
  const std::string player = Write("game", ScriptedProgram("LoadGame(\"" + path + "\");"), true);
  const Child child = Start(player, {player});
  const int code = WaitOrKill(child, kExitTime);
  if (code != kStillRunning) {
    ExpectOneFailureLine(ReadErrors(child));
  }
  EXPECT_EQ(code, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailedReloadTest,
                         ::testing::Values(FailedReloadRow{"UnreadableFile", "/dev/zero"},
                                           FailedReloadRow{"MissingFile", "missing"},
                                           FailedReloadRow{"NoGameAppended", "garbage"},
                                           FailedReloadRow{"GameFileTooNew", "newer"}),
                         [](const ::testing::TestParamInfo<FailedReloadRow>& info) {
                           return info.param.name;
                         });

}  // namespace
