// The player as a program: start-up, the games it finds, its exit codes and
// what it prints, run as a child process under SDL's dummy drivers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/game_file_writer.h"
#include "tools/program_writer.h"
#include "tools/resource_writer.h"

namespace {

using namespace std::chrono_literals;

// Limits, not waits: a loaded machine running the sanitizers may take long
// to start or end the player, and a test goes on as soon as it has.
constexpr auto kStartupTime = 60s;
constexpr auto kExitTime = 60s;

struct Child {
  pid_t pid = -1;
  int output = -1;  // the read end of the child's stdout
};

// Runs the program with the given argument vector (argv[0] included, so a
// test can give the player a path it cannot open) and environment additions.
Child Start(const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return Child();
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto& [name, value] : environment) {
      setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  return Child{pid, pipeEnds[0]};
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

// Whether the process has a handler for the signal installed (the kernel
// lists caught signals as a hex mask in the process's status).
bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return ((mask >> (signal - 1)) & 1u) != 0;
    }
  }
  return false;
}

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

std::string ReadOutput(const Child& child) {
  std::string text;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(child.output, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(child.output);
  return text;
}

// Ends a child that ignores quit requests.
void Kill(const Child& child) {
  kill(child.pid, SIGKILL);
  WaitForExit(child, kExitTime);
  close(child.output);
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
    rmdir(folder_.c_str());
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
};

TEST_F(PlayerTest, FailedSdlInitialisationIsReported) {
  const Child child =
      Start(LUDORA_BINARY, {LUDORA_BINARY}, {{"SDL_VIDEODRIVER", "no-such-driver"}});
  EXPECT_EQ(WaitForExit(child, kExitTime), 255);
  EXPECT_EQ(ReadOutput(child), "Couldn't initialize SDL: No available video device\n");
}

TEST_F(PlayerTest, PlayerWithoutAGameEndsWithCodeOne) {
  const Child child = Start(LUDORA_BINARY, {LUDORA_BINARY});
  EXPECT_EQ(WaitForExit(child, kExitTime), 1);
  EXPECT_EQ(ReadOutput(child), "");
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
    kill(child.pid, SIGTERM);
    const int code = WaitForExit(child, kExitTime);
    if (code == kStillRunning) {
      Kill(child);
    } else {
      close(child.output);
    }
    EXPECT_EQ(code, 0) << name;
  }
}

struct DamagedGameRow {
  const char* name;
  void (*damage)(ProgramFileBuilder& builder);
};

class DamagedGameTest : public PlayerTest, public ::testing::WithParamInterface<DamagedGameRow> {};

TEST_P(DamagedGameTest, EndsWithCodeOne) {
  ProgramFileBuilder builder = Program();
  GetParam().damage(builder);
  const std::string player = Write("damaged", builder.Build(), true);
  const Child child = Start(player, {player});
  EXPECT_EQ(WaitForExit(child, kExitTime), 1);
  close(child.output);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedGameTest,
    ::testing::Values(DamagedGameRow{"WrongTag", [](ProgramFileBuilder& b) { b.SetTag("VYRY"); }},
                      DamagedGameRow{"StoreOffsetAtGarbage",
                                     [](ProgramFileBuilder& b) { b.SetGameDataOverride(4); }},
                      DamagedGameRow{"GameFileTooNew",
                                     [](ProgramFileBuilder& b) { b.SetGameFile(GameFile(24)); }},
                      DamagedGameRow{"GameFileCutShort",
                                     [](ProgramFileBuilder& b) {
                                       std::vector<uint8_t> bytes = GameFile();
                                       bytes.resize(bytes.size() / 2);
                                       b.SetGameFile(bytes);
                                     }}),
    [](const ::testing::TestParamInfo<DamagedGameRow>& info) { return info.param.name; });

// Without a program file of its own, the player opens the game file named
// on the command line in edit mode, where a quit request is ignored.
TEST_F(PlayerTest, ArgumentWithoutAFolderShowsAnEmptyEditor) {
  const Child child = Start(LUDORA_BINARY, {"/nonexistent/ludora", "game.dat"});
  ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(WaitForExit(child, 500ms), kStillRunning);
  Kill(child);
}

TEST_F(PlayerTest, GameFileNamedOnTheCommandLineOpensInEditMode) {
  Write("game.dat", GameFile());
  for (const std::string& argument : {folder_ + "/game.dat", folder_ + "\\game.dat"}) {
    const Child child = Start(LUDORA_BINARY, {"/nonexistent/ludora", argument});
    ASSERT_EQ(WaitForStartup(child, kStartupTime), kStillRunning) << argument;
    kill(child.pid, SIGTERM);
    EXPECT_EQ(WaitForExit(child, 500ms), kStillRunning) << argument;
    Kill(child);
  }
}

TEST_F(PlayerTest, GameFileThatFailsToLoadEndsWithCodeOne) {
  Write("broken.dat", std::vector<uint8_t>{1, 2, 3});
  for (const std::string& argument : {folder_ + "/missing.dat", folder_ + "/broken.dat"}) {
    const Child child = Start(LUDORA_BINARY, {"/nonexistent/ludora", argument});
    EXPECT_EQ(WaitForExit(child, kExitTime), 1) << argument;
    close(child.output);
  }
}

}  // namespace
