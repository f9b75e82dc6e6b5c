#include "script/memory.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/function_bodies.h"
#include "script/function_types.h"
#include "script/string_table.h"
#include "script/symbols.h"
#include "script/value.h"
#include "utils/format.h"

namespace {

constexpr int32_t kRecordGrowth = 10;
// The entries a log of items may hold beyond twice the items it needs
// before it is compacted, so that a compaction costs a constant for each
// entry it drops; the log of temporaries, which cannot know how many it
// needs, is compacted at twice what it kept the last time.
constexpr size_t kLogSlack = 4096;

// An item and the place of its record, which stays while the record lives:
// a record moves only with its block, and then its entry moves with it.
struct LoggedItem {
  int64_t item;
  int32_t bucket;
  int32_t slot;
};

struct Tracker {
  MemoryBucket buckets[kMemoryBucketCount] = {};
  int64_t itemCounter = 0;
  int64_t liveItems = 0;
  int64_t liveBytes = 0;
  int8_t currentMark = kMarkOrdinary;
  UnitMarks marks = {};
  UnitMarks cleanMarks = {};
  StackCell* cleanCells = nullptr;  // plain memory
  int32_t cleanCellCount = 0;
  MarkHooks hooks = {};
  int64_t allocations = 0;  // tracked allocations asked for
  int64_t failAt = 0;       // the allocation that the test switch fails, 0 none
  bool allocationFailed = false;
  // Beside the buckets, so that neither finding a block's record nor finding
  // a bucket's first free slot scans the bucket: the slot of each live
  // block, and for each bucket the free slots below its used count as bits.
  std::unordered_map<const void*, int32_t> slotOf;
  std::vector<uint64_t> freeSlots[kMemoryBucketCount];
  int32_t freeSlotCount[kMemoryBucketCount] = {};
  // For each bucket, a word of its free-slot bits below which every word is
  // empty, so that finding the first free slot does not pass the full words
  // of a bucket's long-lived records each time.
  size_t firstFreeWord[kMemoryBucketCount] = {};
  // The records each bucket's array has room for. Its capacity still grows
  // by kRecordGrowth, but the array doubles, so a bucket that keeps growing
  // is not copied at every step.
  int32_t recordRoom[kMemoryBucketCount] = {};
  // Every item from logStart on (the memory mark of the latest unit) with
  // the place of its record, in the order of the item numbers, so that a
  // unit's items are found without a walk of every record. An entry whose
  // block was freed stays until the log is compacted, and is known by its
  // place no longer holding that item. liveInLog counts the live ones.
  std::vector<LoggedItem> itemLog;
  int64_t logStart = 1;
  int64_t liveInLog = 0;
  // The places of the records given the unit's temporary mark, for the unit
  // sweep; an entry whose record went or took another mark is passed over.
  std::vector<LoggedItem> unitTemporaries;
  size_t compactTemporariesAt = kLogSlack;
  int64_t sweepVisits = 0;
};

Tracker& tracker() {
  static Tracker* state = new Tracker;
  return *state;
}

// A step that waits for the end of the unit, on an object known by its item.
struct DeferredStep {
  void (*run)(void*);
  void* object;
  int64_t item;
};

std::vector<DeferredStep>& deferredReleases() {
  static auto* list = new std::vector<DeferredStep>;
  return *list;
}

std::vector<DeferredStep>& unitUndos() {
  static auto* list = new std::vector<DeferredStep>;
  return *list;
}

int32_t bucketOf(const void* block) {
  return int32_t(reinterpret_cast<uintptr_t>(block) % kMemoryBucketCount);
}

MemoryRecord* liveRecord(const void* block) {
  if (block == nullptr) return nullptr;
  Tracker& t = tracker();
  const auto found = t.slotOf.find(block);
  if (found == t.slotOf.end()) return nullptr;
  MemoryRecord& record = t.buckets[bucketOf(block)].records[found->second];
  return record.pointer == block && record.mark != kMarkFree ? &record : nullptr;
}

// The live record an entry of the log stands for, null when it went.
MemoryRecord* loggedRecord(const LoggedItem& entry) {
  MemoryBucket& bucket = tracker().buckets[entry.bucket];
  if (entry.slot >= bucket.used) return nullptr;
  MemoryRecord& record = bucket.records[entry.slot];
  return record.pointer != nullptr && record.item == entry.item ? &record : nullptr;
}

// The first entry of the log whose item is at least item.
std::vector<LoggedItem>::iterator loggedFrom(int64_t item) {
  std::vector<LoggedItem>& log = tracker().itemLog;
  return std::lower_bound(
      log.begin(), log.end(), item,
      [](const LoggedItem& entry, int64_t number) { return entry.item < number; });
}

LoggedItem entryOf(const MemoryRecord& record) {
  const int32_t b = bucketOf(record.pointer);
  return {record.item, b, int32_t(&record - tracker().buckets[b].records)};
}

template <typename Visit>
void forEachLiveRecord(Visit visit) {
  Tracker& t = tracker();
  for (MemoryBucket& bucket : t.buckets) {
    for (int32_t i = 0; i < bucket.used; ++i) {
      if (bucket.records[i].pointer != nullptr) visit(bucket.records[i]);
    }
  }
}

// The live record of an item, null when it has none. Items older than the
// latest unit are searched for among every record, as only the console asks.
MemoryRecord* liveItem(int64_t item) {
  Tracker& t = tracker();
  if (item < t.logStart) {
    MemoryRecord* found = nullptr;
    forEachLiveRecord([&](MemoryRecord& record) {
      if (found == nullptr && record.item == item) found = &record;
    });
    return found;
  }
  const auto at = loggedFrom(item);
  return at != t.itemLog.end() && at->item == item ? loggedRecord(*at) : nullptr;
}

void logItem(const MemoryRecord& record) {
  Tracker& t = tracker();
  std::vector<LoggedItem>& log = t.itemLog;
  if (log.size() >= 2 * size_t(t.liveInLog) + kLogSlack) {
    log.erase(
        std::remove_if(log.begin(), log.end(),
                       [](const LoggedItem& entry) { return loggedRecord(entry) == nullptr; }),
        log.end());
  }
  log.push_back(entryOf(record));
  ++t.liveInLog;
}

// A block that moved keeps its item; its record has another place.
void logMove(const MemoryRecord& record) {
  const auto found = loggedFrom(record.item);
  if (found != tracker().itemLog.end() && found->item == record.item) *found = entryOf(record);
}

void logFree(const MemoryRecord& record) {
  Tracker& t = tracker();
  if (record.item >= t.logStart) --t.liveInLog;
}

// A new unit's items start a new log.
void startItemLog() {
  Tracker& t = tracker();
  constexpr size_t kKeptRoom = 65536;
  if (t.itemLog.capacity() > kKeptRoom) {
    std::vector<LoggedItem>().swap(t.itemLog);
  } else {
    t.itemLog.clear();
  }
  t.logStart = nextItemNumber();
  t.liveInLog = 0;
}

MemoryRecord* liveTemporary(const LoggedItem& entry) {
  MemoryRecord* record = loggedRecord(entry);
  return record != nullptr && record->mark == kMarkUnitTemporary ? record : nullptr;
}

// The record's place joins the unit's temporaries; one that moved joins
// again at its new place.
void noteUnitTemporary(const MemoryRecord& record) {
  Tracker& t = tracker();
  std::vector<LoggedItem>& places = t.unitTemporaries;
  if (places.size() >= t.compactTemporariesAt) {
    places.erase(
        std::remove_if(places.begin(), places.end(),
                       [](const LoggedItem& entry) { return liveTemporary(entry) == nullptr; }),
        places.end());
    std::sort(places.begin(), places.end(), [](const LoggedItem& a, const LoggedItem& b) {
      return a.bucket != b.bucket ? a.bucket < b.bucket : a.slot < b.slot;
    });
    places.erase(std::unique(places.begin(), places.end(),
                             [](const LoggedItem& a, const LoggedItem& b) {
                               return a.bucket == b.bucket && a.slot == b.slot;
                             }),
                 places.end());
    t.compactTemporariesAt = std::max(kLogSlack, 2 * places.size());
  }
  places.push_back(entryOf(record));
}

// Runs and empties a list of steps. A step may add none, but the list is
// taken first all the same. The object may have gone already, and its address
// may hold a newer item; a step runs only on the same live item.
void runDeferred(std::vector<DeferredStep>& list) {
  std::vector<DeferredStep> pending;
  pending.swap(list);
  for (const DeferredStep& entry : pending) {
    const MemoryRecord* record = liveRecord(entry.object);
    if (record != nullptr && record->item == entry.item) entry.run(entry.object);
  }
}

// The lowest free slot of a bucket below its used count; -1 when none.
int32_t firstFreeSlot(int32_t b) {
  Tracker& t = tracker();
  if (t.freeSlotCount[b] == 0) return -1;
  const std::vector<uint64_t>& bits = t.freeSlots[b];
  for (size_t word = t.firstFreeWord[b]; word < bits.size(); ++word) {
    if (bits[word] == 0) continue;
    t.firstFreeWord[b] = word;
    return int32_t(word * 64 + size_t(__builtin_ctzll(bits[word])));
  }
  return -1;
}

void setSlotFree(int32_t b, int32_t slot, bool free) {
  Tracker& t = tracker();
  std::vector<uint64_t>& bits = t.freeSlots[b];
  const size_t word = size_t(slot) / 64;
  if (word >= bits.size()) bits.resize(word + 1, 0);
  const uint64_t bit = uint64_t(1) << (slot % 64);
  if (((bits[word] & bit) != 0) == free) return;
  bits[word] ^= bit;
  t.freeSlotCount[b] += free ? 1 : -1;
  if (free && word < t.firstFreeWord[b]) t.firstFreeWord[b] = word;
}

// A free slot of the block's bucket, growing the bucket when it has none;
// null when the bucket cannot grow.
MemoryRecord* freeSlotFor(const void* block, bool* atUsed) {
  const int32_t b = bucketOf(block);
  MemoryBucket& bucket = tracker().buckets[b];
  const int32_t free = firstFreeSlot(b);
  if (free >= 0 && free < bucket.used) {
    *atUsed = false;
    return &bucket.records[free];
  }
  if (bucket.used >= bucket.capacity) {
    const int32_t capacity = bucket.capacity + kRecordGrowth;
    int32_t& room = tracker().recordRoom[b];
    if (bucket.records == nullptr || capacity > room) {
      const int32_t grownRoom = capacity > 2 * room ? capacity : 2 * room;
      void* grown = std::realloc(bucket.records, size_t(grownRoom) * sizeof(MemoryRecord));
      if (grown == nullptr) return nullptr;
      bucket.records = static_cast<MemoryRecord*>(grown);
      room = grownRoom;
    }
    bucket.capacity = capacity;
  }
  *atUsed = true;
  return &bucket.records[bucket.used];
}

// Fills a slot found by freeSlotFor.
void fillRecord(MemoryRecord* record, bool atUsed, const char* file, int32_t line, void* block,
                size_t size, int64_t item) {
  Tracker& t = tracker();
  const int32_t b = bucketOf(block);
  const int32_t slot = int32_t(record - t.buckets[b].records);
  record->size = uint32_t(size);
  record->pointer = block;
  record->mark = t.currentMark;
  record->scriptBlock = 0;
  record->dataBlock = 0;
  record->file = file;
  record->line = line;
  record->item = item;
  t.liveBytes += int64_t(size);
  ++t.liveItems;
  if (atUsed) ++t.buckets[b].used;
  setSlotFree(b, slot, false);
  t.slotOf[block] = slot;
}

void dropRecord(MemoryRecord* record) {
  Tracker& t = tracker();
  const int32_t b = bucketOf(record->pointer);
  t.liveBytes -= int64_t(record->size);
  --t.liveItems;
  t.slotOf.erase(record->pointer);
  setSlotFree(b, int32_t(record - t.buckets[b].records), true);
  record->pointer = nullptr;
  record->mark = kMarkFree;
}

// Gives a block the tracker does not know back to its heap.
void freePlainly(void* block) {
  if (inScriptRegion(block)) {
    scriptHeapFree(block);  // refuses the reservation part
  } else {
    std::free(block);
  }
}

// A record to free, by its place among the buckets.
struct PlacedRecord {
  int32_t bucket;
  int32_t slot;
  void* block;
};

PlacedRecord placeOf(const MemoryRecord& record) {
  const LoggedItem place = entryOf(record);
  return {place.bucket, place.slot, record.pointer};
}

// Frees the blocks in the order a walk of every record meets them: bucket
// by bucket, each in the order of its slots.
void freeInRecordOrder(std::vector<PlacedRecord>& going) {
  std::sort(going.begin(), going.end(), [](const PlacedRecord& a, const PlacedRecord& b) {
    return a.bucket != b.bucket ? a.bucket < b.bucket : a.slot < b.slot;
  });
  going.erase(
      std::unique(going.begin(), going.end(),
                  [](const PlacedRecord& a, const PlacedRecord& b) { return a.block == b.block; }),
      going.end());
  for (const PlacedRecord& entry : going) TRACKED_FREE(entry.block);
}

void markBlock(void* block, int32_t mark) {
  if (block != nullptr) setMemoryMark(__FILE__, __LINE__, block, mark);
}

void markLabelList(LabelEntry* entry, int32_t mark) {
  for (; entry != nullptr; entry = entry->next) {
    markBlock(entry, mark);
    markBlock(entry->name, mark);
  }
}

// A function body: the block, its instructions, label lists and the operands
// its instructions own.
void markCodeBlock(CodeBlock* block, int32_t mark) {
  if (block == nullptr) return;
  markBlock(block, mark);
  markBlock(codeStorage(block), mark);
  markLabelList(block->labels, mark);
  markLabelList(block->gotos, mark);
  for (int32_t i = 0; i < block->count && block->instructions != nullptr; ++i) {
    const Instruction& instruction = block->instructions[i];
    if (instruction.opcode == OP_SWITCH) {
      SwitchTable* table = switchTableOf(instruction);
      if (table != nullptr) {
        markBlock(table, mark);
        markBlock(table->entries, mark);
      }
    } else if (instruction.opcode == OP_ARGUMENT_TYPE) {
      markType(typeListOf(instruction), mark);
    }
  }
}

bool isAggregate(const TypeNode* type) {
  const int32_t code = typeCode(type);
  return code == kTypeStruct || code == kTypeUnion || code == kTypeArray;
}

// The record of a new block; null (block not recorded) when no record slot
// can be had.
MemoryRecord* addRecord(const char* file, int32_t line, void* block, size_t size) {
  if (block == nullptr || size > UINT32_MAX) return nullptr;
  bool atUsed = false;
  MemoryRecord* record = freeSlotFor(block, &atUsed);
  if (record == nullptr) return nullptr;
  fillRecord(record, atUsed, file, line, block, size, ++tracker().itemCounter);
  logItem(*record);
  if (record->mark == kMarkUnitTemporary) noteUnitTemporary(*record);
  return record;
}

// What a block is to the tracker: an interpreter record, or a data block,
// possibly made by the script's own allocation.
enum class BlockKind { kRecord, kData, kScriptBlock };

// Gives a block back to the heap of its kind.
void releaseBlock(void* block, bool data) {
  if (data) {
    scriptDataFree(block);
  } else {
    scriptHeapFree(block);
  }
}

// Counts one allocation; false when the test switch fails it.
bool allocationGranted() {
  Tracker& t = tracker();
  ++t.allocations;
  if (t.failAt == 0 || t.allocations != t.failAt) return true;
  t.failAt = 0;
  SDL_SetError("Out of script memory");
  return false;
}

void noteFailure(BlockKind kind) {
  if (kind != BlockKind::kScriptBlock) tracker().allocationFailed = true;
}

// A new block of size bytes, recorded.
void* allocateRecorded(const char* file, int32_t line, size_t size, bool zeroed, BlockKind kind) {
  const bool data = kind != BlockKind::kRecord;
  void* block = nullptr;
  if (!allocationGranted()) {
    noteFailure(kind);
    return nullptr;
  }
  if (data) {
    block = zeroed ? scriptDataCalloc(1, size) : scriptDataAlloc(size);
  } else {
    block = zeroed ? scriptHeapCalloc(1, size) : scriptHeapAlloc(size);
  }
  MemoryRecord* record = block != nullptr ? addRecord(file, line, block, size) : nullptr;
  if (record == nullptr) {
    if (block != nullptr) releaseBlock(block, data);
    noteFailure(kind);
    return nullptr;
  }
  record->dataBlock = data;
  record->scriptBlock = kind == BlockKind::kScriptBlock;
  return block;
}

void freeRecorded(MemoryRecord* record) {
  void* block = record->pointer;
  const bool data = record->dataBlock;
  logFree(*record);
  dropRecord(record);
  releaseBlock(block, data);
}

// The tracker records sizes in 32 bits, the width of a script's size_t.
bool fitsRecord(size_t size) {
  if (size <= UINT32_MAX) return true;
  SetFormattedError("Script allocation of %zu bytes is too large", size);
  return false;
}

bool fitsRecord(size_t count, size_t size) {
  if (size == 0 || count <= UINT32_MAX / size) return true;
  SetFormattedError("Script allocation of %zu x %zu bytes is too large", count, size);
  return false;
}

void* reallocateRecorded(const char* file, int32_t line, void* block, size_t size);

}  // namespace

bool recordAllocation(const char* file, int32_t line, void* block, size_t size) {
  return addRecord(file, line, block, size) != nullptr;
}

void* trackedAlloc(const char* file, int32_t line, size_t size) {
  return fitsRecord(size) ? allocateRecorded(file, line, size, false, BlockKind::kRecord) : nullptr;
}

void* trackedCalloc(const char* file, int32_t line, size_t count, size_t size) {
  return fitsRecord(count, size)
             ? allocateRecorded(file, line, count * size, true, BlockKind::kRecord)
             : nullptr;
}

void* trackedDataAlloc(const char* file, int32_t line, size_t size) {
  return fitsRecord(size) ? allocateRecorded(file, line, size, false, BlockKind::kData) : nullptr;
}

void* trackedDataCalloc(const char* file, int32_t line, size_t count, size_t size) {
  return fitsRecord(count, size)
             ? allocateRecorded(file, line, count * size, true, BlockKind::kData)
             : nullptr;
}

void* trackedRealloc(const char* file, int32_t line, void* block, size_t size) {
  if (block == nullptr) return trackedAlloc(file, line, size);
  MemoryRecord* const known = liveRecord(block);
  const BlockKind kind =
      known != nullptr && known->scriptBlock ? BlockKind::kScriptBlock : BlockKind::kRecord;
  void* moved = allocationGranted() ? reallocateRecorded(file, line, block, size) : nullptr;
  if (moved == nullptr) noteFailure(kind);
  return moved;
}

namespace {

void* reallocateRecorded(const char* file, int32_t line, void* block, size_t size) {
  if (!fitsRecord(size)) return nullptr;
  MemoryRecord* old = liveRecord(block);
  const bool data = old != nullptr && old->dataBlock;
  // A data block keeps its place for any size of its class, and a record
  // block that shrinks keeps its place: a stack popped one value at a time
  // is not copied at each pop.
  const bool keepsPlace =
      data ? AddressSpace::DataBlockSize(size) == AddressSpace::DataBlockSize(old->size)
           : old != nullptr && size <= old->size && size > 0;
  if (keepsPlace) {
    Tracker& t = tracker();
    t.liveBytes += int64_t(size) - int64_t(old->size);
    old->size = uint32_t(size);
    old->file = file;
    old->line = line;
    return block;
  }
  if (old == nullptr) {
    // Unknown blocks of the script heap are recorded as new items; a block
    // of another heap cannot move into this one, since its size is unknown.
    if (!inScriptRegion(block)) {
      SDL_SetError("Reallocation of a block outside the script heap");
      return nullptr;
    }
    void* moved = scriptHeapRealloc(block, size);
    if (moved != nullptr) recordAllocation(file, line, moved, size);
    return moved;
  }
  // A new block and its record slot are secured before the old block goes,
  // so a failure at any step leaves the old block and its record unchanged.
  void* moved = data ? scriptDataAlloc(size) : scriptHeapAlloc(size);
  if (moved == nullptr) return nullptr;
  bool atUsed = false;
  MemoryRecord* slot = freeSlotFor(moved, &atUsed);
  if (slot == nullptr) {
    releaseBlock(moved, data);
    return nullptr;
  }
  // freeSlotFor may have moved the records of the new block's bucket.
  old = liveRecord(block);
  std::memcpy(moved, block, size < old->size ? size : old->size);
  const MemoryRecord kept = *old;
  dropRecord(old);
  fillRecord(slot, atUsed, file, line, moved, size, kept.item);
  logMove(*slot);
  slot->mark = kept.mark;
  slot->scriptBlock = kept.scriptBlock;
  slot->dataBlock = kept.dataBlock;
  if (slot->mark == kMarkUnitTemporary) noteUnitTemporary(*slot);
  releaseBlock(block, data);
  return moved;
}

}  // namespace

void trackedFree(const char* file, int32_t line, void* block) {
  (void)file;
  (void)line;
  if (block == nullptr) return;
  MemoryRecord* record = liveRecord(block);
  if (record == nullptr) {
    freePlainly(block);
    return;
  }
  freeRecorded(record);
}

char* copyText(const char* text) {
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(TRACKED_ALLOC(length));
  if (copy != nullptr) std::memcpy(copy, text, length);
  return copy;
}

int32_t findRecord(const void* block) {
  const MemoryRecord* record = liveRecord(block);
  if (record == nullptr) return -1;
  return int32_t(record - tracker().buckets[bucketOf(block)].records);
}

const MemoryRecord* recordOf(const void* block) { return liveRecord(block); }

int32_t setMemoryMark(const char* file, int32_t line, void* block, int32_t mark) {
  (void)file;
  (void)line;
  MemoryRecord* record = liveRecord(block);
  if (record == nullptr) return 1;
  if (mark == kMarkUnitTemporary && record->mark != kMarkUnitTemporary) noteUnitTemporary(*record);
  record->mark = int8_t(mark);
  return 1;
}

int64_t trackedAllocationCount() { return tracker().allocations; }
bool trackedAllocationFailed() { return tracker().allocationFailed; }

bool takeTrackedAllocationFailure() {
  const bool failed = tracker().allocationFailed;
  tracker().allocationFailed = false;
  return failed;
}

void restoreTrackedAllocationFailure(bool failed) { tracker().allocationFailed = failed; }

void failTrackedAllocation(int64_t nth) {
  Tracker& t = tracker();
  t.failAt = nth > 0 ? t.allocations + nth : 0;
}

int64_t nextItemNumber() { return tracker().itemCounter + 1; }

int32_t findItem(int64_t item) {
  const MemoryRecord* record = liveItem(item);
  return record != nullptr ? record->mark : -1;
}

void freeItem(int64_t item) {
  if (const MemoryRecord* record = liveItem(item)) TRACKED_FREE(record->pointer);
}

void freeItemsSince(int64_t first, int64_t limit) {
  Tracker& t = tracker();
  std::vector<PlacedRecord> going;
  if (first >= t.logStart) {
    for (auto at = loggedFrom(first); at != t.itemLog.end() && at->item < limit; ++at) {
      ++t.sweepVisits;
      const MemoryRecord* record = loggedRecord(*at);
      if (record != nullptr && record->mark != kMarkPermanent) going.push_back(placeOf(*record));
    }
  } else {
    // A range from before the latest unit, which no unit's rollback asks for.
    forEachLiveRecord([&](MemoryRecord& record) {
      ++t.sweepVisits;
      if (record.item >= first && record.item < limit && record.mark != kMarkPermanent)
        going.push_back(placeOf(record));
    });
  }
  freeInRecordOrder(going);
}

void freeItemsWithMark(int32_t mark) {
  Tracker& t = tracker();
  std::vector<PlacedRecord> going;
  if (mark == kMarkUnitTemporary) {
    // Every record that carries the mark was noted at its place when it got
    // the mark or moved there.
    std::vector<LoggedItem> places;
    places.swap(t.unitTemporaries);
    t.compactTemporariesAt = kLogSlack;
    for (const LoggedItem& place : places) {
      ++t.sweepVisits;
      if (const MemoryRecord* record = liveTemporary(place)) going.push_back(placeOf(*record));
    }
  } else {
    forEachLiveRecord([&](MemoryRecord& record) {
      ++t.sweepVisits;
      if (record.mark == mark) going.push_back(placeOf(record));
    });
  }
  freeInRecordOrder(going);
}

int64_t sweepRecordVisits() { return tracker().sweepVisits; }

int64_t liveItemCount() { return tracker().liveItems; }
int64_t liveByteCount() { return tracker().liveBytes; }

void* scriptMalloc(size_t size) {
  return fitsRecord(size)
             ? allocateRecorded(__FILE__, __LINE__, size, false, BlockKind::kScriptBlock)
             : nullptr;
}

void* scriptCalloc(size_t count, size_t size) {
  return fitsRecord(count, size)
             ? allocateRecorded(__FILE__, __LINE__, count * size, true, BlockKind::kScriptBlock)
             : nullptr;
}

void* scriptRealloc(void* block, size_t size, bool* refused) {
  *refused = false;
  if (block == nullptr) return scriptMalloc(size);
  const MemoryRecord* record = liveRecord(block);
  if (record == nullptr || !record->scriptBlock) {
    *refused = true;
    return nullptr;
  }
  return TRACKED_REALLOC(block, size);
}

void scriptFree(void* block) {
  MemoryRecord* record = liveRecord(block);
  if (record != nullptr && record->scriptBlock) freeRecorded(record);
}

void markType(TypeNode* list, int32_t mark) {
  for (TypeNode* node = list; node != nullptr; node = node->next) {
    markBlock(node, mark);
    if (node->borrowed || node->extra == nullptr) continue;
    if (node->code == kTypeStruct || node->code == kTypeUnion) {
      StructInfo* info = structInfoOf(node);
      // A description reached twice (a type that leads back to its own
      // tag) is walked once.
      const MemoryRecord* record = recordOf(info);
      if (record != nullptr && record->mark == mark) continue;
      markBlock(info, mark);
      if (!info->complete) continue;
      markBlock(info->memberTypes, mark);
      markBlock(info->memberNames, mark);
      markBlock(info->memberOffsets, mark);
      for (int32_t i = 0; i < info->memberCount; ++i) {
        if (info->memberNames != nullptr) markBlock(info->memberNames[i], mark);
        if (info->memberTypes != nullptr) markType(info->memberTypes[i], mark);
      }
      markBlock(info->keptTypes, mark);
      for (int32_t i = 0; i < info->keptTypeCount && info->keptTypes != nullptr; ++i)
        markType(info->keptTypes[i], mark);
    } else if (node->code == kTypeFunction || node->code == kTypePrototype ||
               node->code == kTypeBuiltin) {
      markFunctionInfo(node, mark);
    }
  }
}

void markReachableMemory(int32_t mark) {
  Tracker& t = tracker();
  if (t.hooks.markPreprocessorMemory != nullptr) t.hooks.markPreprocessorMemory(mark);
  markBlock(dataCells().freeCells.values, mark);
  if (t.hooks.markStateMemory != nullptr) t.hooks.markStateMemory(mark);
  markStrings(&interpreterStrings(), mark);
  SymbolTable& table = symbolTable();
  for (Symbol* chain : table.buckets) {
    for (Symbol* symbol = chain; symbol != nullptr; symbol = symbol->next) {
      markBlock(symbol, mark);
      markBlock(symbol->name, mark);
      markType(symbol->type, mark);
      if (symbol->nameSpace == kNameSpaceTags) continue;
      if (typeCode(symbol->type) == kTypeFunction) {
        markCodeBlock(functionCode(symbol), mark);
      } else if (isAggregate(symbol->type) && !(symbol->storage & kStorageTypedef)) {
        if (symbol->type->flags & kTypeFlagConstant) {
          markBlock(hostAddress(symbol->value.u), mark);
        } else if (globalCellOf(symbol) != nullptr) {
          markBlock(ownedBlock(symbolSlot(symbol), OwnedKind::kData), mark);
        }
      }
    }
  }
}

void reportLeaks(const char* name, int32_t reachableMark) {
  // The heading that names the report is the caller's.
  (void)name;
  forEachLiveRecord([&](MemoryRecord& record) {
    if (record.mark == reachableMark) {
      record.mark = kMarkOrdinary;
      return;
    }
    std::printf("item %ld Create line %d file %s nbytes %lu\n", long(record.item), record.line,
                record.file, (unsigned long)record.size);
    record.mark = kMarkLeak;
  });
}

void setMarkHooks(const MarkHooks& hooks) { tracker().hooks = hooks; }

void takeMarks() {
  // A unit that was neither rolled back nor committed has succeeded.
  commitUnit();
  Tracker& t = tracker();
  t.marks.stringMark = stringCount(&interpreterStrings());
  t.marks.symbolMark = nextSymbolId();
  t.marks.macroMark = t.hooks.macroMark != nullptr ? t.hooks.macroMark() : 0;
  t.marks.memoryMark = nextItemNumber();
  startItemLog();
}

const UnitMarks& currentMarks() { return tracker().marks; }

void rollbackToMarks() {
  Tracker& t = tracker();
  const int64_t limit = nextItemNumber();
  // What the unit replaced in older symbols comes back; nothing of it may be
  // released now.
  deferredReleases().clear();
  // Older records let go of the unit's items before any of those is freed.
  runDeferred(unitUndos());
  rollbackSymbols(t.marks.symbolMark);
  truncateStrings(&interpreterStrings(), t.marks.stringMark);
  if (t.hooks.rollbackMacros != nullptr) t.hooks.rollbackMacros(t.marks.macroMark);
  // Rolling symbols back pushes freed cells; the stack's array may be an
  // item of the unit that moved, and must outlive the sweep below.
  markBlock(dataCells().freeCells.values, kMarkPermanent);
  freeItemsSince(t.marks.memoryMark, limit);
}

void deferUntilUnitSucceeds(void (*release)(void* object), void* object) {
  const MemoryRecord* record = liveRecord(object);
  if (record == nullptr || release == nullptr) return;
  deferredReleases().push_back({release, object, record->item});
}

void undoIfUnitFails(void (*undo)(void* object), void* object) {
  const MemoryRecord* record = liveRecord(object);
  if (record == nullptr || undo == nullptr || record->item >= tracker().marks.memoryMark) return;
  unitUndos().push_back({undo, object, record->item});
}

void commitUnit() {
  unitUndos().clear();
  runDeferred(deferredReleases());
  forgetKeptSymbols();
}

void snapshotCleanState() {
  Tracker& t = tracker();
  DataCells& cells = dataCells();
  std::free(t.cleanCells);
  t.cleanCells = nullptr;
  t.cleanCellCount = 0;
  if (cells.globalCount > 0 && cells.globalCells != nullptr) {
    const size_t bytes = size_t(cells.globalCount) * sizeof(StackCell);
    t.cleanCells = static_cast<StackCell*>(std::malloc(bytes));
    if (t.cleanCells != nullptr) {
      std::memcpy(t.cleanCells, cells.globalCells, bytes);
      t.cleanCellCount = cells.globalCount;
    }
  }
  takeMarks();
  t.cleanMarks = t.marks;
}

const UnitMarks& cleanStateMarks() { return tracker().cleanMarks; }

const StackCell* cleanStateCells(int32_t* count) {
  *count = tracker().cleanCellCount;
  return tracker().cleanCells;
}

const MemoryBucket* memoryBuckets() { return tracker().buckets; }

void advanceItemCounter(int64_t count) {
  if (count > 0) tracker().itemCounter += count;
}
