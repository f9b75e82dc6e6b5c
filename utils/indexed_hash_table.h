// A hash table of String keys that finds its keys through a second index.
//
// The game's string hash merges characters by OR, so names that differ only
// in their last characters, as clone names do, crowd into a few chains and a
// lookup would walk them. The table keeps the entries and their walk order;
// the side index only answers which entry holds a key, so it changes no
// order anyone can see.
#pragma once

#include <string_view>
#include <unordered_map>

#include "utils/hash_table.h"
#include "utils/string.h"

template <typename V>
class IndexedHashTable {
public:
  IndexedHashTable() = default;
  IndexedHashTable(const IndexedHashTable&) = delete;
  IndexedHashTable& operator=(const IndexedHashTable&) = delete;

  // Adds the entry, or replaces the value of the key's entry (its place in
  // the walk order stays), as HashTable::Insert does.
  void Insert(const String& key, const V& value) {
    if (V* stored = Find(key)) {
      *stored = value;
      return;
    }
    typename HashTable<String, V>::Node* node = table_.InsertAbsent(key, value);
    // The node never moves and its key never changes, so its text can stand
    // for the key in the index.
    index_.emplace(View(node->key), &node->value);
  }

  V* Find(const String& key) {
    auto found = index_.find(View(key));
    return found != index_.end() ? found->second : nullptr;
  }
  const V* Find(const String& key) const {
    auto found = index_.find(View(key));
    return found != index_.end() ? found->second : nullptr;
  }

  void Clear() {
    index_.clear();
    table_.Clear();
  }

  uint32_t Count() const { return table_.Count(); }
  bool IsEmpty() const { return table_.IsEmpty(); }

  // The entries, for walks and for what reads a whole table. Values may be
  // changed through it; entries are added and cleared only through this
  // class.
  HashTable<String, V>& Table() { return table_; }
  const HashTable<String, V>& Table() const { return table_; }

private:
  // Keys are equal when their lengths and bytes are, as the table compares
  // them, so a String without text and an empty one are the same key.
  static std::string_view View(const String& key) {
    return key.Length() == 0 ? std::string_view()
                             : std::string_view(key.Text(), static_cast<size_t>(key.Length()));
  }

  HashTable<String, V> table_;
  std::unordered_map<std::string_view, V*> index_;
};
