/*
 * Looks up the caught-signal mask in a process's /proc status; without that line the answer is
 * false.
 */
#include "tools/process_status.h"

#include <fstream>
#include <string>

bool CatchesSignal(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // Signal n is bit n - 1: SIGTERM (15) tests 0x4000.
      return ((mask >> (signal - 1)) & 1u) != 0;
    }
  }
  return false;
}
