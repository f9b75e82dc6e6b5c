// What a fresh process costs before it does any work of its own: the script
// console running an empty file, and the demo played headless for three
// seconds and then asked to quit (SIGTERM). Each is a child process whose
// peak resident set, minor page faults and processor time the host reports
// when it ends; each line gives the lowest of the repeats.
//
//   bench_startup_memory [repeats]
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tools/demo_game.h"
#include "tools/program_writer.h"
#include "utils/platform/platform.h"

namespace {

struct Figures {
  double residentMegabytes = 1e30;
  long minorFaults = 0x7fffffffL;
  double processorMilliseconds = 1e30;
};

// The peak resident set of the process's own image in megabytes, from its
// status; negative when it cannot be read.
double ownPeakMegabytes(pid_t pid) {
  const int64_t kilobytes = ProcessMemoryKilobytes(pid, "VmHWM");
  return kilobytes < 0 ? -1 : double(kilobytes) / 1024.0;
}

// Runs program with argv headless, its input and output on /dev/null; after
// runFor (when nonzero) it is sent SIGTERM. False when it could not start or
// did not end by exiting.
//
// The host's own count of a child's peak resident set includes the copy of
// this process that the fork made before the exec, so the peak is read from
// the child's status instead, while it stops on its way out (it runs traced
// for that alone; every signal it gets is passed on as it came).
bool measure(const std::string& program, const std::vector<std::string>& argv,
             std::chrono::milliseconds runFor, Figures* best) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    execv(program.c_str(), args.data());
    _exit(127);
  }
  int status = 0;
  // The stop after the exec.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(uintptr_t(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  const auto quitAt = std::chrono::steady_clock::now() + runFor;
  bool quitSent = runFor.count() == 0;
  double peak = -1;
  rusage usage{};
  for (;;) {
    const pid_t got = wait4(pid, &status, quitSent ? 0 : WNOHANG, &usage);
    if (got < 0) return false;
    if (got == 0) {
      if (std::chrono::steady_clock::now() >= quitAt) {
        kill(pid, SIGTERM);
        quitSent = true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      continue;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peak = ownPeakMegabytes(pid);
      ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    } else {
      ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(uintptr_t(WSTOPSIG(status))));
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) >= 126 || peak < 0) return false;
  best->residentMegabytes = std::min(best->residentMegabytes, peak);
  best->minorFaults = std::min(best->minorFaults, usage.ru_minflt);
  const double ms = 1000.0 * double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  best->processorMilliseconds = std::min(best->processorMilliseconds, ms);
  return true;
}

void print(const char* name, const Figures& figures) {
  printf("%-34s %7.1f MB peak resident %7ld minor faults %8.1f ms processor\n", name,
         figures.residentMegabytes, figures.minorFaults, figures.processorMilliseconds);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench_startup_memory_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string empty = (folder / "empty.c").string();
  const std::string demo = (folder / "demo-game").string();
  int failures = 0;
  try {
    WriteWholeFile(empty, {}, false);
    WriteWholeFile(demo, demo::DemoProgram(ReadWholeFile(LUDORA_BINARY)), true);
  } catch (const std::exception& failure) {
    fprintf(stderr, "bench_startup_memory: %s\n", failure.what());
    std::filesystem::remove_all(folder);
    return 1;
  }
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> argv;
    std::chrono::milliseconds runFor;
  };
  const Case cases[] = {
      {"script console, an empty file",
       LUDORA_SCRIPT_CONSOLE,
       {empty},
       std::chrono::milliseconds(0)},
      {"demo, 3 s of play", demo, {}, std::chrono::milliseconds(3000)},
  };
  for (const Case& row : cases) {
    Figures best;
    bool ran = true;
    for (int repeat = 0; repeat < repeats && ran; ++repeat)
      ran = measure(row.program, row.argv, row.runFor, &best);
    if (!ran) {
      fprintf(stderr, "bench_startup_memory: %s did not run to its end\n", row.name);
      ++failures;
      continue;
    }
    print(row.name, best);
  }
  std::filesystem::remove_all(folder);
  return failures == 0 ? 0 : 1;
}
