// Games that keep the player busy in one phase of its work for as long as
// it runs, each far longer than a quit may wait: a loop of slow engine calls
// in one script run, a loop of slow library calls, one long engine call, a
// fan-out of events raised by actions alone, a large compile. The ship's
// Draw Actor script first writes kWrittenBeforeTheQuit into the file
// "written" of the given folder, which it leaves open without a flush, then
// makes the file "begun" there, and then the phase begins.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct GameSpec;

inline constexpr const char* kWrittenBeforeTheQuit = "written before the quit\n";

struct BusyPhase {
  const char* name;
  // The ship's Draw Actor script: the work of the phase, or what begins it.
  const char* drawScript;
  int32_t rocks;
  // Adds what else the phase needs (actors, records, scripts), or null.
  void (*build)(GameSpec& game);
};

std::span<const BusyPhase> BusyPhases();

// Adds that many sprite actors named "rock", still and without collisions,
// over the screen.
void AddRocks(GameSpec& game, int32_t count);

// The player's own bytes with the phase's game appended.
std::vector<uint8_t> BusyPhaseProgram(const BusyPhase& phase, const std::string& folder,
                                      const std::vector<uint8_t>& player);
