// Every test program runs headless: SDL 1.2 takes its dummy drivers only when
// they are named, so they are named here before any test starts, whichever
// way the program is run (ctest, by hand, or as the parent of a player
// process). A driver named by the caller wins.
#include <cstdlib>

namespace {

struct HeadlessDrivers {
  HeadlessDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }
};

const HeadlessDrivers headlessDrivers;

}  // namespace
