// The string switches and image level a fuzz input's first byte selects,
// so that every body reader sees each form of stored strings.
#pragma once

#include <cstdint>

#include "sprite/resources.h"
#include "utils/string.h"

inline void ApplyFuzzSwitches(uint8_t selector) {
  SetLengthPrefixedStrings((selector & 1) != 0);
  SetScrambledStrings((selector & 2) != 0);
  SetImageFormatLevel((selector & 4) != 0 ? 2 : 0);
}

inline void ResetFuzzSwitches() {
  SetLengthPrefixedStrings(true);
  SetScrambledStrings(false);
  SetImageFormatLevel(0);
}
