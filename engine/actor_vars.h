// The script-visible variable block of an actor: a fixed head of engine
// variables that scripts declare as struct stActorVars (typedef Actor),
// followed by the game's user variables. The interpreter lays out the
// typedef on its own, so the head below must give exactly the offsets of a
// 32-bit machine: doubles at multiples of 8, ints and longs at multiples of
// 4, char arrays unaligned.
//
// Blocks live in the script region, where a script address is the host
// address, so scripts reach them through plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>

// Lengths of the head's text fields, with their terminating NUL.
inline constexpr size_t kMaxScriptText = 256;  // MAX_SCRIPTTEXT
inline constexpr size_t kActorNameBytes = 33;  // ACTOR_NAME
inline constexpr size_t kCloneNameBytes = 42;  // CLONE_NAME

struct stActorVars {
  double x;
  double y;
  double xprevious;
  double yprevious;
  double xscreen;
  double yscreen;
  double r;
  double g;
  double b;
  double transp;
  double pathxpos;
  double pathypos;
  double animpos;
  int32_t animindex;
  int32_t nframes;
  double angle;
  double xvelocity;
  double yvelocity;
  // Spelled as scripts know it.
  double diretional_velocity;
  int32_t width;
  int32_t height;
  double textNumber;
  char text[kMaxScriptText];
  char name[kActorNameBytes];
  char clonename[kCloneNameBytes];
  // A script's long is 32 bits.
  int32_t cloneindex;
};

// The head's size; user variables start here.
inline constexpr size_t kActorVarsHeadSize = 496;

static_assert(sizeof(stActorVars) == kActorVarsHeadSize, "the head is 496 bytes");
static_assert(offsetof(stActorVars, animpos) == 96);
static_assert(offsetof(stActorVars, animindex) == 104);
static_assert(offsetof(stActorVars, nframes) == 108);
static_assert(offsetof(stActorVars, angle) == 112);
static_assert(offsetof(stActorVars, diretional_velocity) == 136);
static_assert(offsetof(stActorVars, width) == 144);
static_assert(offsetof(stActorVars, height) == 148);
static_assert(offsetof(stActorVars, textNumber) == 152);
static_assert(offsetof(stActorVars, text) == 160);
static_assert(offsetof(stActorVars, name) == 416);
static_assert(offsetof(stActorVars, clonename) == 449);
static_assert(offsetof(stActorVars, cloneindex) == 492);

// The size of every actor block: the head plus the user variables of the
// loaded game. Starts at the head's size.
size_t ActorVarsSize();
void SetActorVarsSize(size_t size);

// A zeroed block of the current size in the script region (in the host heap
// when the region cannot give one); never null.
stActorVars* AllocateActorVars();
// A block of newSize bytes that keeps the head and the user variables that
// still fit of the oldSize bytes of the block, which it frees; bytes added
// read as 0. Never null.
stActorVars* ReallocateActorVars(stActorVars* block, size_t oldSize, size_t newSize);
void FreeActorVars(stActorVars* block);
// Copies a whole block of the current size onto another.
void CopyActorVars(stActorVars* destination, const stActorVars* source);
