// Running the player as a child process for tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// In a forked child: runs the program under SDL's dummy video and audio
// drivers with the given argument vector (argv[0] included, so a caller can
// give the player a path it cannot open) and environment additions. Ends
// the child with 127 when the program cannot be run.
[[noreturn]] void RunInChild(const std::string& program, const std::vector<std::string>& argv,
                             const std::vector<std::pair<std::string, std::string>>& environment);

// Whether the process has a handler for the signal installed (the kernel
// lists the caught signals as a hex mask in the process's status). Before
// the player catches SIGTERM, the signal simply kills it.
bool CatchesSignal(pid_t pid, int signal);
