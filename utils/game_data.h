// Facts about the stored game data that its readers and the test-side writer
// in tools/ must agree on.
#pragma once

#include <cstdint>

// The fixed byte that the scrambled string form XORs into its first character.
inline constexpr uint8_t kScrambleConstant = 0x5A;

// The tag that ends the trailer of a program file that carries a game.
inline constexpr char kTrailerTag[4] = {'V', 'Y', 'R', 'X'};

// The tags that open a resource store: with a name index, and without one.
inline constexpr char kIndexedStoreTag[4] = {'V', 'Y', 'R', 'I'};
inline constexpr char kPlainStoreTag[4] = {'V', 'Y', 'R', 'A'};

// The newest format version and build number this player reads; anything
// newer is refused before it is read.
inline constexpr uint32_t kNewestGameFileVersion = 23;
inline constexpr uint32_t kNewestGameFileBuild = 0x100100;
// Versions up to this one use the older layout, read all at once.
inline constexpr uint32_t kLastLegacyGameFileVersion = 8;

// The game file's strings carry their length from this version on, and are
// scrambled from the next.
inline constexpr uint32_t kFirstLengthPrefixedVersion = 15;
inline constexpr uint32_t kFirstScrambledVersion = 16;

// Action records of format versions from this one on are stored packed.
inline constexpr uint32_t kFirstPackedRecordVersion = 17;

// Packed blocks are compressed with LZO from this version on, with UCL from
// the next.
inline constexpr int32_t kFirstLzoVersion = 19;
inline constexpr int32_t kFirstUclVersion = 20;

// The format version of the game data being read. Packed blocks choose their
// method by it; the game-file loader sets it, and tests set it directly.
int32_t GameFormatVersion();
void SetGameFormatVersion(int32_t version);
