// The memory tracker. Every block the interpreter allocates for itself goes
// through it, tagged with the source place that asked for it and numbered in
// the order of allocation. The numbers carry the recovery from a failed unit:
// the marks taken before the unit name the first item, symbol and string it
// created, and rollback frees everything from there on.
//
// Every tracked block comes from the script heap (script/address_space.h),
// since scripts point into tracked blocks. Blocks that a script's checked
// pointer may cover (its malloc blocks, variables' storage, string
// literals) are data blocks: freed, they are reused only as data blocks,
// so a write through a stale pointer never reaches an interpreter record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "script/value.h"

// Marks of an item.
enum : int8_t {
  kMarkFree = -1,          // free record slot
  kMarkOrdinary = 0,       // every new item
  kMarkUnitTemporary = 1,  // freed after each unit when the unit sweep is on
  kMarkPermanent = 2,      // rollback never frees it
  kMarkReachable = 50,     // the leak report's reachable mark
  kMarkLeak = 66,          // reported leak
};

inline constexpr int32_t kMemoryBucketCount = 203;

struct MemoryRecord {
  uint32_t size;
  void* pointer;  // null when the slot is free
  int8_t mark;
  uint8_t scriptBlock;  // made by the script's own malloc, calloc or realloc
  uint8_t dataBlock;    // a data block of the script heap
  const char* file;
  int32_t line;
  // 64 bits: every run and every call with local aggregates takes numbers,
  // and a long-running game must never wrap them.
  int64_t item;
};

struct MemoryBucket {
  int32_t used;  // high-water mark of the slots
  int32_t capacity;
  MemoryRecord* records;
};

void* trackedAlloc(const char* file, int32_t line, size_t size);
void* trackedCalloc(const char* file, int32_t line, size_t count, size_t size);
// Data blocks; trackedRealloc and trackedFree keep them data blocks.
void* trackedDataAlloc(const char* file, int32_t line, size_t size);
void* trackedDataCalloc(const char* file, int32_t line, size_t count, size_t size);
// A failed reallocation returns null and leaves the block and its record as
// they were.
void* trackedRealloc(const char* file, int32_t line, void* block, size_t size);
// A block the tracker does not know is given back to whichever heap owns it.
void trackedFree(const char* file, int32_t line, void* block);

// The allocation sites name themselves.
#define TRACKED_ALLOC(size) trackedAlloc(__FILE__, __LINE__, (size))
#define TRACKED_CALLOC(count, size) trackedCalloc(__FILE__, __LINE__, (count), (size))
#define TRACKED_REALLOC(block, size) trackedRealloc(__FILE__, __LINE__, (block), (size))
#define TRACKED_FREE(block) trackedFree(__FILE__, __LINE__, (block))
#define TRACKED_DATA_ALLOC(size) trackedDataAlloc(__FILE__, __LINE__, (size))
#define TRACKED_DATA_CALLOC(count, size) trackedDataCalloc(__FILE__, __LINE__, (count), (size))

// Every tracked allocation can fail. The tracker counts the allocations it
// is asked for and notes a failure, so that whoever runs a unit can end it
// with the out-of-memory message whatever the part that asked did with the
// null block. The script's own malloc family is counted but never noted: a
// script may test its null pointer.
int64_t trackedAllocationCount();
bool trackedAllocationFailed();
// Returns whether a failure was noted, and forgets it.
bool takeTrackedAllocationFailure();
// Puts the note back as a caller found it (an outer unit's failure survives
// a unit run inside it).
void restoreTrackedAllocationFailure(bool failed);
// A switch for tests and fuzz targets: the nth tracked allocation from now
// (1: the next) fails as a full heap would; 0 turns the switch off.
void failTrackedAllocation(int64_t nth);

// A tracked copy of text; null when it cannot be had.
char* copyText(const char* text);

// Records a block; false (block not recorded) when no record slot can be had.
bool recordAllocation(const char* file, int32_t line, void* block, size_t size);
// Index of the block's live record in its bucket, -1 when untracked.
int32_t findRecord(const void* block);
// The live record of a block, null when untracked.
const MemoryRecord* recordOf(const void* block);
int32_t setMemoryMark(const char* file, int32_t line, void* block, int32_t mark);
// Gives the type list and everything it owns the memory mark.
void markType(TypeNode* list, int32_t mark);
int64_t nextItemNumber();
// The mark of that item's record, -1 when there is none.
int32_t findItem(int64_t item);
void freeItem(int64_t item);
// Both free in the order of a walk of every record (bucket by bucket, each
// in slot order). freeItemsSince looks only at the items of its range when
// the range starts at the latest unit's memory mark or later, as a unit's
// rollback does (an older range walks every record); freeItemsWithMark, for
// the unit's temporary mark, only at the records given that mark since the
// last sweep.
void freeItemsSince(int64_t first, int64_t limit);
void freeItemsWithMark(int32_t mark);
// The records those sweeps have looked at, over the whole process, for
// tests of their cost.
int64_t sweepRecordVisits();
int64_t liveItemCount();
int64_t liveByteCount();

// The script's own allocation entry points (malloc, calloc, realloc, free).
// free and realloc act only on null or on a live block that the script's own
// allocation made and whose start is the address: a double free, a pointer
// into a block, a string constant or a variable's storage is left alone, and
// realloc of such an address returns null.
void* scriptMalloc(size_t size);
void* scriptCalloc(size_t count, size_t size);
// *refused is set when the address is not one realloc may act on.
void* scriptRealloc(void* block, size_t size, bool* refused);
void scriptFree(void* block);

// The leak report.
void markReachableMemory(int32_t mark);
void reportLeaks(const char* name, int32_t reachableMark);

// Unit marks.
struct UnitMarks {
  int32_t stringMark;
  int64_t symbolMark;
  int32_t macroMark;
  int64_t memoryMark;
};
void takeMarks();
const UnitMarks& currentMarks();
// Undoes everything the failed unit created and restores what it changed.
void rollbackToMarks();
// Frees what a succeeded unit replaced in symbols that existed before it.
// takeMarks does it too for a unit that was neither rolled back nor
// committed.
void commitUnit();
void snapshotCleanState();
const UnitMarks& cleanStateMarks();
// The used global cells at the clean state (plain memory).
const StackCell* cleanStateCells(int32_t* count);

// Hooks of the parts that own state of their own under the marks (the
// preprocessor's macros, the driver's state record). Unset hooks do nothing
// and the macro mark reads 0.
struct MarkHooks {
  int32_t (*macroMark)();                // the preprocessor's current mark
  void (*rollbackMacros)(int32_t mark);  // drops macros defined since
  void (*markPreprocessorMemory)(int32_t mark);
  void (*markStateMemory)(int32_t mark);  // the state record, its code block
};
void setMarkHooks(const MarkHooks& hooks);

// Changes of a unit that must wait until it succeeds: release(object) runs at
// commitUnit, and never when the unit is rolled back. object must be a tracked
// block; it is released only while it is still the same live item.
void deferUntilUnitSucceeds(void (*release)(void* object), void* object);
// Changes of a unit to a record older than it that must not outlive a
// rollback, such as a pointer to an item of the unit, which the rollback
// frees: undo(object) runs when the unit is rolled back, before anything of it
// is freed, and never when it succeeds. It runs only while object is still the
// same live item, and is not kept for an object that is itself an item of the
// unit, since that goes with the rollback.
void undoIfUnitFails(void (*undo)(void* object), void* object);

// Tracker internals, for the tests and the console.
const MemoryBucket* memoryBuckets();
// Moves the item counter on by count numbers, as a long-running game does;
// for tests of the counter's width.
void advanceItemCounter(int64_t count);
