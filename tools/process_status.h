// What the kernel tells of a child process, for the tests and benchmarks
// that play the player as one.
#pragma once

#include <sys/types.h>

// Whether the process has a handler for the signal installed (the kernel
// lists the caught signals as a hex mask in the process's status). Before
// the player catches SIGTERM, the signal simply kills it.
bool CatchesSignal(pid_t pid, int signal);
