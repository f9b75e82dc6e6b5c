// The watch over a quit signal: a process that has not ended by itself soon
// after the signal is ended with status 0 wherever its main thread is, and
// the streams noted for the watch are flushed onto their files first. Each
// case runs in a child: this program run again with the case's name in its
// environment, which plays the case before any test would run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/utils/temp_directory.h"
#include "tools/child_process.h"
#include "utils/platform/platform.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kCaseVariable = "LUDORA_QUIT_WATCH_CASE";
constexpr const char* kFileVariable = "LUDORA_QUIT_WATCH_FILE";
constexpr const char* kLine = "written before the quit\n";

// A limit, not a wait: the watch ends the child within a second, and a child
// it fails to end runs on for ever.
constexpr auto kEndLimit = 20s;

struct WatchRow {
  const char* name;
  // What the main thread does after the signal, the noted stream in hand;
  // it never returns.
  void (*busy)(std::FILE* noted);
  // Whether the line the child wrote before the signal must reach the file.
  bool lineKept;
};

[[noreturn]] void Spin(std::FILE* /*noted*/) {
  volatile unsigned turns = 0;
  for (;;) {
    turns = turns + 1;
  }
}

// The main thread holds the noted stream itself: the watch cannot flush it,
// and must not wait for it.
[[noreturn]] void HoldTheStream(std::FILE* noted) {
  flockfile(noted);
  for (;;) {
    pause();
  }
}

// The standard output is a pipe that nobody reads: the main thread blocks
// inside a write to it, holding it, and the watch must not wait for it.
[[noreturn]] void WriteToAFullPipe(std::FILE* /*noted*/) {
  const std::string chunk(4096, 'x');
  for (;;) {
    std::fputs(chunk.c_str(), stdout);
  }
}

const WatchRow kRows[] = {
    {"MainThreadBusy", &Spin, true},
    {"MainThreadInsideTheNotedStream", &HoldTheStream, false},
    {"MainThreadBlockedOnAPipeNobodyReads", &WriteToAFullPipe, true},
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class QuitWatchTest : public testing::TestWithParam<WatchRow> {};

TEST_P(QuitWatchTest, EndsTheProcessWithStatusZero) {
  TempDirectory folder;
  ASSERT_TRUE(folder.Made());
  const std::string file = (folder.Path() / "noted").string();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    RunInChild("/proc/self/exe", {"quit_watch"},
               {{kCaseVariable, GetParam().name}, {kFileVariable, file}});
  }
  close(pipeEnds[1]);
  // The pipe is read by nobody until the child has ended.
  const auto deadline = std::chrono::steady_clock::now() + kEndLimit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(pipeEnds[0]);
    FAIL() << "the child still ran after the signal";
  }
  close(pipeEnds[0]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  if (GetParam().lineKept) {
    EXPECT_EQ(Contents(file), kLine);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, QuitWatchTest, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<WatchRow>& info) {
                           return info.param.name;
                         });

// The child's side, played before any test when the environment names a
// case: catches the quit signals, writes the line into the noted file
// without a flush, signals itself and goes on as the case says.
[[maybe_unused]] const bool kPlayedInTheChild = [] {
  const char* which = std::getenv(kCaseVariable);
  const char* file = std::getenv(kFileVariable);
  if (which == nullptr || file == nullptr) {
    return false;
  }
  for (const WatchRow& row : kRows) {
    if (std::string(row.name) != which) {
      continue;
    }
    CatchQuitSignals();
    std::FILE* noted = std::fopen(file, "w");
    if (noted == nullptr) {
      _exit(2);
    }
    NoteStreamToFlushAtQuit(noted);
    std::fputs(kLine, noted);
    raise(SIGTERM);
    row.busy(noted);
  }
  _exit(2);
}();

}  // namespace
