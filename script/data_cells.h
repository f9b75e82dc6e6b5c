// The data cells: the global and local cell arrays that variables get their
// slots in, and the slots of symbols in them.
//
// Both cell arrays lie in fixed reservations of the script address space and
// grow in place, so a pointer made by & into a cell, or a frame pointer of an
// outer run, stays valid.
#pragma once

#include <cstdint>

#include "script/address_space.h"
#include "script/value.h"
#include "script/value_stack.h"

struct Symbol;

struct DataCells {
  int32_t globalCapacity;  // cells usable now
  int32_t globalCount;     // cells in use
  StackCell* globalCells;
  int32_t localCapacity;
  int32_t localStackPointer;  // in cells; 0 when no frame is live
  StackCell* localCells;
  // The host's own record of each local cell's type, as the push of an
  // argument and the argument-type instruction set it: one entry per cell,
  // for every cell the reservation can hold, in host memory where no script
  // access reaches. The type word inside a cell is script data that a script
  // may rewrite; host functions take the type of an argument from here only.
  TypeNode** localTypes;
  ValueStack freeCells;  // freed global cell indexes, reused first
  Reservation globalReservation;
  Reservation localReservation;
};
inline constexpr int32_t kInitialGlobalCells = 3000;
inline constexpr int32_t kInitialLocalCells = 4000;
// The reservations: the most cells either array can ever hold.
inline constexpr int32_t kMaxGlobalCells = 1 << 20;
inline constexpr int32_t kMaxLocalCells = 1 << 20;

// The process-wide data cells, created on first use; null cell arrays when
// the script address space could not be made.
DataCells& dataCells();
// Enlarges the local cells to at least count cells in place; false when the
// reservation is exhausted.
bool reserveLocalCells(int32_t count);

// -1 when the cells are exhausted.
int32_t allocGlobalCell(int32_t kind);
int32_t allocVariableSlot(Symbol* symbol, int32_t kind);

// The global cell of a level-1 symbol's slot; null when it has none.
StackCell* globalCellOf(const Symbol* symbol);

// What a global cell's variable owns: a function's body (a code block) or
// the data block of an aggregate at file scope or of a static. The cell's
// first word holds the block's address for the script to read, but a script
// can write any cell, so the host keeps the block here, in host memory, and
// runs, frees, sizes and fills only this one. A block counts as the cell's
// only while it is the same live item and of the kind asked for, so a block
// freed behind the cell's back (a failed unit's) is no longer its own.
enum class OwnedKind : uint8_t { kNone, kCode, kData };
struct OwnedBlock {
  void* block = nullptr;
  int64_t item = 0;
  OwnedKind kind = OwnedKind::kNone;
};
// Null when the cell owns no live block of that kind.
void* ownedBlock(int32_t slot, OwnedKind kind);
// A null block: the cell owns nothing.
void setOwnedBlock(int32_t slot, void* block, OwnedKind kind);
// The entry as it is, for a unit that may have to put it back.
OwnedBlock ownedEntry(int32_t slot);
void restoreOwnedEntry(int32_t slot, const OwnedBlock& entry);
