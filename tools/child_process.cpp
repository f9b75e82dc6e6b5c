/*
 * Replaces a forked child with the player, set up to run without a screen or sound device, and
 * reads from the proc file system which signals a process catches.
 */
#include "tools/child_process.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

void RunInChild(const std::string& program, const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& environment) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // These come after the dummy drivers, so a caller can override them.
  for (const auto& [name, value] : environment) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  // Reached only when execv fails; _exit skips the exit handlers and buffers inherited from the
  // parent.
  _exit(127);
}

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal 1 is bit 0, so SIGTERM, 15, is tested with bit 14.
      return ((mask >> (signal - 1)) & 1u) != 0;
    }
  }
  return false;
}
