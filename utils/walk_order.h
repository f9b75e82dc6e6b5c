// A table's walk order taken once, for holders that remove entries as they
// go. A walk does not notice removals, and beginning a new walk after each
// one passes every emptied bucket again: emptying a table of n entries that
// way costs n walks. Working through the keys of one walk, looking each up
// again, removes the same entries in the same order.
#pragma once

#include <cstdint>

#include "utils/hash_table.h"
#include "utils/lists.h"

// The entries of every order taken, over the whole process: tests check
// that emptying a table of n entries takes about n of them, where taking
// the order again after each removal would take n * n / 2.
inline uint64_t& WalkOrderEntries() {
  static uint64_t count = 0;
  return count;
}

// The keys of the table in its walk order.
template <typename K, typename V>
void KeysInWalkOrder(const HashTable<K, V>& table, GrowArray<K>& out) {
  WalkOrderEntries() += table.Count();
  ConstHashTableIterator<K, V> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.PushBack(*walk.Key());
  }
}
