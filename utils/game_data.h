// Facts about the stored game data that its readers and the test-side writer
// in tools/ must agree on.
#pragma once

#include <cstdint>

// The fixed byte that the scrambled string form XORs into its first character.
inline constexpr uint8_t kScrambleConstant = 0x5A;

// The format version of the game data being read. Packed blocks choose their
// method by it; the game-file loader sets it, and tests set it directly.
int32_t GameFormatVersion();
void SetGameFormatVersion(int32_t version);
