// The tracker's records as the tests see them: by a walk of every bucket,
// which is what the tracker's own indexes must agree with.
#pragma once

#include <cstdint>
#include <set>

#include "script/memory.h"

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
