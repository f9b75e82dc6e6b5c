// The timer records the game and the event tables keep in their hash tables:
// the game's timer definitions and the name and interval of each live timer.
#pragma once

#include <cstddef>
#include <cstdint>

// The repeat count of a timer that runs until it is destroyed.
inline constexpr int32_t kTimerRepeatForever = -10;

// A timer definition of the game.
struct TimerSpec {
  uint32_t interval = 0;  // milliseconds
  uint32_t minimum = 0;   // milliseconds
  int32_t count = 0;      // repeats, or kTimerRepeatForever
  uint8_t type = 0;
};

// The name and interval of a live timer.
struct TimerEntry {
  static constexpr size_t kNameBytes = 32;

  // The one way to file a name: names come from 32-byte record fields that
  // may lack their NUL and from scripts, whose names can be any length.
  // Copies at most maxBytes and at most kNameBytes - 1 bytes, stops at the
  // first NUL, and zero-fills the rest of the name. A null text gives "".
  void SetName(const char* text, size_t maxBytes);

  char name[kNameBytes] = {};
  int32_t interval = 0;  // milliseconds
};
