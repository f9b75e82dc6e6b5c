// What a unit leaves behind, as the tests of units and their rollback see
// it: the tracker's records by a walk of every bucket, which the tracker's
// own indexes must agree with, and the stack of free global cells, which a
// test sets aside so that its units start as in a fresh interpreter.
#pragma once

#include <cstdint>
#include <set>

#include "script/data_cells.h"
#include "script/memory.h"
#include "script/value_stack.h"

// The items of every live record.
inline std::set<int64_t> liveItems() {
  std::set<int64_t> items;
  const MemoryBucket* buckets = memoryBuckets();
  for (int32_t b = 0; b < kMemoryBucketCount; ++b) {
    for (int32_t i = 0; i < buckets[b].used; ++i) {
      if (buckets[b].records[i].pointer != nullptr) items.insert(buckets[b].records[i].item);
    }
  }
  return items;
}

inline bool live(const void* block) { return recordOf(block) != nullptr; }

// The free cells that earlier work left, set aside while a test's units run
// with none, so that the cells they declare are new ones: a free-cell stack
// left by earlier work would be emptied by a unit, and its array, an older
// item, freed. Given back afterwards with the cells the test freed.
class FreeCellsSetAside {
public:
  void setAside() {
    DataCells& cells = dataCells();
    kept_ = cells.freeCells;
    cells.freeCells = ValueStack{};
  }
  void giveBack() {
    DataCells& cells = dataCells();
    ValueStack freed = cells.freeCells;
    cells.freeCells = kept_;
    Value index;
    while (popValue(&freed, &index)) pushValue(&cells.freeCells, index);
  }

private:
  ValueStack kept_{};
};
