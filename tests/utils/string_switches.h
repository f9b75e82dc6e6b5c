// Sets the string switches as the game-file loader does for a format
// version, and puts them back afterwards.
#pragma once

#include <cstdint>

#include "utils/game_data.h"
#include "utils/string.h"

class StringSwitches {
public:
  explicit StringSwitches(uint32_t version)
      : lengthPrefixed_(LengthPrefixedStrings()), scrambled_(ScrambledStrings()) {
    SetLengthPrefixedStrings(version >= kFirstLengthPrefixedVersion);
    SetScrambledStrings(version >= kFirstScrambledVersion);
  }
  ~StringSwitches() {
    SetLengthPrefixedStrings(lengthPrefixed_);
    SetScrambledStrings(scrambled_);
  }
  StringSwitches(const StringSwitches&) = delete;
  StringSwitches& operator=(const StringSwitches&) = delete;

private:
  bool lengthPrefixed_;
  bool scrambled_;
};
