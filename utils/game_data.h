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

// What the game file holds from a version on.
// Each actor variable carries a type byte (before, 8 bytes skipped: type 1).
inline constexpr uint32_t kFirstTypedActorVariableVersion = 2;
// The title and caption follow the Axis grid of the older layout (the
// indexed layout always has them).
inline constexpr uint32_t kFirstTitleVersion = 5;
// A timer is a 32-bit interval, minimum, count and type (before, a 16-bit
// interval alone).
inline constexpr uint32_t kFirstFullTimerVersion = 11;
// The user variables follow the indexes.
inline constexpr uint32_t kFirstUserVariableVersion = 12;
// Global code comes ahead of the actor variables, and every actor name is
// declared to the script.
inline constexpr uint32_t kFirstGlobalCodeVersion = 13;
// Key remaps follow the settings.
inline constexpr uint32_t kFirstKeyRemapVersion = 18;
// The depth counter of loaded actors follows the timers.
inline constexpr uint32_t kFirstDepthCounterVersion = 21;
// Global code comes after the actor variables instead.
inline constexpr uint32_t kFirstGlobalCodeAfterVariablesVersion = 22;

// What an actor record holds from a version on.
// Each animation entry opens with a byte telling a sequence from an
// attribute record, and an attribute record's frame rate counts.
inline constexpr uint32_t kFirstTaggedAnimationVersion = 3;
// A tiling mode.
inline constexpr uint32_t kFirstTilingVersion = 6;
// A clone index, so the loader hands out none of its own.
inline constexpr uint32_t kFirstCloneIndexVersion = 7;
// The activation sender count.
inline constexpr uint32_t kFirstActivationSenderCountVersion = 10;
// The actor's kind, and the size of the kinds that have one.
inline constexpr uint32_t kFirstActorKindVersion = 14;
// A canvas actor's pixels.
inline constexpr uint32_t kFirstCanvasPixelsVersion = 22;
// A flag byte.
inline constexpr uint32_t kFirstActorFlagVersion = 23;

// Animation Finish records name their animation exactly from this version
// on; older ones may name no animation sequence of their actor, meaning any.
inline constexpr uint32_t kFirstExactAnimationFinishVersion = 4;
// Animation sequences and animation attribute records store a frame rate.
// Signed, as the attribute reader takes the version.
inline constexpr int32_t kFirstFrameRateVersion = 8;
// A stored script is a name and a text (before, its text line by line); its
// referenced names follow from the first version after the older layout.
inline constexpr uint32_t kFirstWholeScriptTextVersion = 2;

// The format version of the game data being read. Packed blocks choose their
// method by it; the game-file loader sets it, and tests set it directly.
int32_t GameFormatVersion();
void SetGameFormatVersion(int32_t version);
