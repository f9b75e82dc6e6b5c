// How soon SIGTERM ends the player in each phase of work that can keep it
// busy far longer than a second (the games of tools/busy_games.h), and in
// edit mode. Each case starts the player under SDL's dummy drivers, waits
// until the phase has begun, sends SIGTERM and times the exit; it prints the
// time, the exit status and whether the line the game's script wrote before
// the quit reached its file. Every time must stay within a second.
//
//   bench_quit_signal
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/busy_games.h"
#include "tools/child_process.h"
#include "tools/game_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStartLimit = 60s;
constexpr auto kQuitLimit = 10s;

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with the argument vector, argv[0] included: a player
// that cannot open the file argv[0] names runs without a game of its own.
pid_t Launch(const std::string& program, const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    RunInChild(program, argv, {});
  }
  return pid;
}

// Whether the player's quit signals have their handler yet: before that
// SIGTERM would simply kill it.
bool CatchesTerm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1u) != 0;
    }
  }
  return false;
}

// Waits for the condition while the child runs; false when it ended first or
// the limit passed.
template <typename Condition>
bool WaitWhileRunning(pid_t pid, Clock::duration limit, Condition condition) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (waitpid(pid, nullptr, WNOHANG) == pid || Clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Sends SIGTERM and prints how long the exit took and how it ended.
void TimeQuit(const char* name, pid_t pid, const std::string& written) {
  const auto sent = Clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() - sent > kQuitLimit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::printf("%-24s still running %lld s after SIGTERM\n", name,
                  static_cast<long long>(kQuitLimit.count()));
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::printf("%-24s quit %7.1f ms  status %d", name, ms, code);
  if (!written.empty()) {
    std::printf("  file %s", Contents(written) == kWrittenBeforeTheQuit ? "kept" : "LOST");
  }
  std::printf("%s\n", ms <= 1000.0 && code == 0 ? "" : "  OVER");
}

}  // namespace

int main() {
  char pattern[] = "/tmp/ludora-quit-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    return 1;
  }
  const std::string folder = pattern;
  const std::vector<uint8_t> player = ReadWholeFile(LUDORA_BINARY);
  for (const BusyPhase& phase : BusyPhases()) {
    const std::string program = folder + "/phase";
    const std::string begun = folder + "/begun";
    const std::string written = folder + "/written";
    unlink(begun.c_str());
    unlink(written.c_str());
    WriteWholeFile(program, BusyPhaseProgram(phase, folder, player), true);
    const pid_t pid = Launch(program, {program});
    if (!WaitWhileRunning(pid, kStartLimit, [&] { return Exists(begun); })) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      std::printf("%-24s never began\n", phase.name);
      continue;
    }
    // Well into the phase.
    std::this_thread::sleep_for(200ms);
    TimeQuit(phase.name, pid, written);
    unlink(program.c_str());
    unlink(begun.c_str());
    unlink(written.c_str());
  }
  {
    // A player without a game of its own shows an empty scene in edit mode.
    const pid_t pid = Launch(LUDORA_BINARY, {"/nonexistent/ludora"});
    if (WaitWhileRunning(pid, kStartLimit, [&] { return CatchesTerm(pid); })) {
      std::this_thread::sleep_for(200ms);
      TimeQuit("EditMode", pid, "");
    }
  }
  rmdir(folder.c_str());
  return 0;
}
