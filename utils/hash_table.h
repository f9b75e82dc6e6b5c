// The chained hash table behind every keyed collection, and its iterator.
//
// The bucket count, the hash of each key type, insertion at the head of a
// chain and the way growth re-files the entries together fix the order in
// which a walk visits the entries. Actors get their per-frame work, collision
// tests and events in that order, so these rules are behaviour, not tuning.
#pragma once

#include <SDL_keysym.h>

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "utils/primes.h"
#include "utils/string.h"

class Actor;

// How a key type hashes and compares. Hash gives the 32-bit hash whose value
// modulo the bucket count picks the chain; Equal decides which entry of the
// chain is the key's. Other subsystems add their key types by specialising it.
//
// A key type whose Hash leaves many keys on one value also gives IndexHash, a
// hash of the whole key that agrees with Equal: a large table of such keys
// then finds them through an exact index beside its chains instead of
// walking a long chain (see HashTable).
template <typename K, typename Enable = void>
struct HashKeyTraits;

template <typename K>
concept ExactlyIndexedKey = requires(const K& key) {
  { HashKeyTraits<K>::IndexHash(key) } -> std::convertible_to<size_t>;
};

// Integers hash to their own value (bytes zero-extended).
template <typename K>
struct HashKeyTraits<K, std::enable_if_t<std::is_integral_v<K>>> {
  static uint32_t Hash(K key) { return static_cast<uint32_t>(key); }
  static bool Equal(K a, K b) { return a == b; }
};

// Pointers hash to the low 32 bits of their address.
template <typename T>
struct HashKeyTraits<T*> {
  static_assert(!std::is_same_v<std::remove_cv_t<T>, Actor>,
                "actor keys hash by serial: include engine/actor_keys.h");
  static uint32_t Hash(const T* key) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
  }
  static bool Equal(const T* a, const T* b) { return a == b; }
};

// Key codes hash by their low 16 bits and compare in full, so codes that
// differ only above bit 15 share a chain and stay distinct entries.
template <typename Code>
struct KeyCodeHashTraits {
  static uint32_t Hash(Code key) { return static_cast<uint32_t>(key) & 0xFFFFu; }
  static bool Equal(Code a, Code b) { return a == b; }
  static size_t IndexHash(Code key) { return std::hash<uint64_t>()(static_cast<uint64_t>(key)); }
};

template <>
struct HashKeyTraits<SDLKey> : KeyCodeHashTraits<SDLKey> {};

// Strings hash over their first 32 characters, each sign-extended and merged
// by OR into the running value shifted left by one: a character from 0x80 up
// sets every bit above its own. Keys compare by length and bytes, so a String
// without text and an allocated empty String are the same key either way
// round.
template <>
struct HashKeyTraits<String> {
  static constexpr int32_t kHashedCharacters = 32;

  static uint32_t Hash(const String& key) {
    const char* text = key.Text();
    const int32_t n = std::min(key.Length(), kHashedCharacters);
    uint32_t hash = 0;
    for (int32_t i = 0; i < n; ++i) {
      hash = (hash << 1) |
             static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[i])));
    }
    return hash;
  }
  static bool Equal(const String& a, const String& b) {
    return a.Length() == b.Length() &&
           std::memcmp(a.Text(), b.Text(), static_cast<size_t>(a.Length())) == 0;
  }
  // Names of one pattern ("rock.0" ... "rock.99999") share a few dozen
  // values of the hash above; every byte counts here.
  static size_t IndexHash(const String& key) {
    return std::hash<std::string_view>()(
        key.Length() == 0 ? std::string_view()
                          : std::string_view(key.Text(), static_cast<size_t>(key.Length())));
  }
};

template <typename K>
uint32_t HashKey(const K& key) {
  return HashKeyTraits<K>::Hash(key);
}

template <typename K, typename V>
struct HashNode {
  K key;
  V value;
  HashNode* next;
};

template <typename K, typename V, bool kConst>
class BasicHashTableIterator;

// The exact index of a large table whose keys hash weakly: every node by a
// hash of its whole key, with the node before it in its chain (null for a
// chain's head), so that a lookup and an unlink cost about the same however
// long the chain is. It holds the nodes only; the chains stay the table's and
// alone decide the walk order.
template <typename K, typename V>
class ChainIndex {
public:
  using Node = HashNode<K, V>;

  explicit ChainIndex(uint32_t entries) { previous_.reserve(entries); }

  // The node of an equal key, or null; previous is set when found.
  Node* Find(const K& key, Node*& previous) const {
    auto found = previous_.find(key);
    if (found == previous_.end()) {
      return nullptr;
    }
    previous = found->second;
    return found->first;
  }

  void Add(Node* node, Node* previous) { previous_.emplace(node, previous); }
  void SetPrevious(Node* node, Node* previous) { previous_.find(node)->second = previous; }
  void Forget(Node* node) { previous_.erase(node); }

private:
  // The hash is not marked noexcept, so the map keeps each entry's hash and
  // compares keys only where the hashes agree.
  struct WholeKeyHash {
    using is_transparent = void;
    size_t operator()(const Node* node) const { return HashKeyTraits<K>::IndexHash(node->key); }
    size_t operator()(const K& key) const { return HashKeyTraits<K>::IndexHash(key); }
  };
  // Nodes hold distinct keys, so a node is only ever its own.
  struct SameKey {
    using is_transparent = void;
    bool operator()(const Node* a, const Node* b) const { return a == b; }
    bool operator()(const K& key, const Node* node) const {
      return HashKeyTraits<K>::Equal(node->key, key);
    }
    bool operator()(const Node* node, const K& key) const {
      return HashKeyTraits<K>::Equal(node->key, key);
    }
  };

  std::unordered_map<Node*, Node*, WholeKeyHash, SameKey> previous_;
};

// What a table of keys without IndexHash holds in the index's place.
struct NoChainIndex {};

// Keys and values are held by value and need a default constructor and an
// assignment: a node's key and value are default-constructed and then
// assigned from the caller's. The table never deletes what a pointer key or
// value points to.
//
// A table of keys that hash weakly (ExactlyIndexedKey) keeps an exact index
// beside its chains once it holds kIndexFrom entries: a lookup walks the
// first kChainWalk nodes of the key's chain, then asks the index. Small
// tables, the many sets of an actor or a script, never make one.
template <typename K, typename V>
class HashTable {
public:
  using Node = HashNode<K, V>;

  static constexpr uint32_t kDefaultSizeHint = 64;
  static constexpr uint32_t kDefaultGrowPercent = 60;
  static constexpr bool kIndexed = ExactlyIndexedKey<K>;
  static constexpr uint32_t kIndexFrom = 64;
  static constexpr uint32_t kChainWalk = 8;

  // The bucket array is only made when the first entry arrives, so the many
  // tables that stay empty cost no array.
  explicit HashTable(uint32_t sizeHint = kDefaultSizeHint,
                     uint32_t growPercent = kDefaultGrowPercent)
      : bucketCount_(NextPrime(sizeHint)), growPercent_(growPercent) {}
  // A copy starts as a table of the default size and is assigned the other's
  // entries; like Assign, it does not take over the other's bucket count.
  HashTable(const HashTable& other) : HashTable() { Assign(other); }
  HashTable& operator=(const HashTable& other) {
    Assign(other);
    return *this;
  }
  virtual ~HashTable() { Clear(); }

  // Adds the entry, or replaces the value of the key's entry (its place in
  // the walk order stays). Always 1.
  int Insert(const K& key, const V& value) {
    if (V* stored = Find(key)) {
      *stored = value;
      return 1;
    }
    InsertNew(key, value);
    return 1;
  }

  V* Find(const K& key) {
    Node* previous = nullptr;
    Node* node = FindNode(key, previous);
    return node != nullptr ? &node->value : nullptr;
  }
  const V* Find(const K& key) const {
    Node* previous = nullptr;
    const Node* node = FindNode(key, previous);
    return node != nullptr ? &node->value : nullptr;
  }

  // 1 and the value copied to out when found; 0 with out untouched.
  int Get(const K& key, V& out) const {
    if (const V* stored = Find(key)) {
      out = *stored;
      return 1;
    }
    return 0;
  }

  // The stored value, inserting the key with a default value when absent.
  V* FindOrInsert(const K& key) {
    if (V* stored = Find(key)) {
      return stored;
    }
    return &InsertNew(key, V())->value;
  }

  // Removals never shrink the bucket array.
  int Remove(const K& key) {
    Node* previous = nullptr;
    Node* node = FindNode(key, previous);
    if (node == nullptr) {
      return 0;
    }
    if (previous != nullptr) {
      previous->next = node->next;
    } else {
      buckets_[BucketOf(key)] = node->next;
    }
    if constexpr (kIndexed) {
      if (index_ != nullptr) {
        if (node->next != nullptr) {
          index_->SetPrevious(node->next, previous);
        }
        index_->Forget(node);
      }
    }
    delete node;
    --count_;
    return 1;
  }

  // The bucket count stays, so a grown table refills at its grown size.
  void Clear() {
    if constexpr (kIndexed) {
      index_.reset();
    }
    if (buckets_ != nullptr) {
      for (uint32_t i = 0; i < bucketCount_; ++i) {
        Node* node = buckets_[i];
        while (node != nullptr) {
          Node* next = node->next;
          delete node;
          node = next;
        }
      }
      delete[] buckets_;
      buckets_ = nullptr;
    }
    count_ = 0;
  }

  uint32_t Count() const { return count_; }
  bool IsEmpty() const { return count_ == 0; }
  uint32_t BucketCount() const { return bucketCount_; }
  uint32_t GrowPercent() const { return growPercent_; }

  // Inserts copies of the other's entries in its walk order, keeping this
  // table's own bucket count and growth percent; entries that share a chain
  // in both tables so stand in the reverse order in the copy.
  void Assign(const HashTable& other) {
    if (&other == this) {
      return;
    }
    Clear();
    MakeBuckets();
    BasicHashTableIterator<K, V, true> walk(other);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      Insert(*walk.Key(), *walk.Value());
    }
  }

private:
  friend class BasicHashTableIterator<K, V, false>;
  friend class BasicHashTableIterator<K, V, true>;

  using Index = std::conditional_t<kIndexed, std::unique_ptr<ChainIndex<K, V>>, NoChainIndex>;

  uint32_t BucketOf(const K& key) const { return HashKeyTraits<K>::Hash(key) % bucketCount_; }

  // The node of the key and the one before it in its chain (null when it is
  // the head). Past the first few nodes of a long chain the index answers:
  // it finds the same node, the only one of an equal key.
  Node* FindNode(const K& key, Node*& previous) const {
    if (buckets_ == nullptr) {
      return nullptr;
    }
    previous = nullptr;
    [[maybe_unused]] uint32_t walked = 0;
    for (Node* node = buckets_[BucketOf(key)]; node != nullptr; node = node->next) {
      if constexpr (kIndexed) {
        if (walked++ == kChainWalk && index_ != nullptr) {
          return index_->Find(key, previous);
        }
      }
      if (HashKeyTraits<K>::Equal(node->key, key)) {
        return node;
      }
      previous = node;
    }
    return nullptr;
  }

  void MakeBuckets() { buckets_ = new Node*[bucketCount_](); }

  // Links a new node for a key known to be absent at the head of its chain,
  // growing the table first when the new entry would pass the load limit.
  Node* InsertNew(const K& key, const V& value) {
    if (buckets_ == nullptr) {
      MakeBuckets();
      count_ = 0;
    }
    const uint64_t load = (uint64_t{count_} + 1) * 100 / bucketCount_;
    if (load > growPercent_) {
      const uint64_t target = 4 * uint64_t{std::max(count_, bucketCount_)};
      Rehash(static_cast<uint32_t>(std::min<uint64_t>(target, UINT32_MAX)));
    }
    Node* node = new Node();
    node->key = key;
    node->value = value;
    Node*& head = buckets_[BucketOf(key)];
    node->next = head;
    head = node;
    ++count_;
    if constexpr (kIndexed) {
      if (index_ != nullptr) {
        index_->Add(node, nullptr);
        if (node->next != nullptr) {
          index_->SetPrevious(node->next, node);
        }
      } else if (count_ >= kIndexFrom) {
        MakeIndex();
      }
    }
    return node;
  }

  // Files every node of every chain in a new index.
  void MakeIndex() {
    index_ = std::make_unique<ChainIndex<K, V>>(count_);
    for (uint32_t i = 0; i < bucketCount_; ++i) {
      Node* previous = nullptr;
      for (Node* node = buckets_[i]; node != nullptr; previous = node, node = node->next) {
        index_->Add(node, previous);
      }
    }
  }

  // Re-files every node for the bucket count NextPrime(target). Nodes are
  // relinked, never copied, so stored values keep their addresses. Passing
  // the nodes through one chain in reverse walk order, then pushing each onto
  // the head of its new chain, keeps the entries of every new chain in the
  // order a walk gave them before. At the largest prime nothing would change,
  // so the re-filing is skipped.
  void Rehash(uint32_t target) {
    if (buckets_ == nullptr) {
      MakeBuckets();
    }
    const uint32_t newCount = NextPrime(target);
    if (newCount == bucketCount_) {
      return;
    }
    Node* reversed = nullptr;
    for (uint32_t i = 0; i < bucketCount_; ++i) {
      Node* node = buckets_[i];
      while (node != nullptr) {
        Node* next = node->next;
        node->next = reversed;
        reversed = node;
        node = next;
      }
    }
    delete[] buckets_;
    bucketCount_ = newCount;
    MakeBuckets();
    while (reversed != nullptr) {
      Node* node = reversed;
      reversed = node->next;
      Node*& head = buckets_[BucketOf(node->key)];
      node->next = head;
      head = node;
    }
    // Every chain is new, and with it the node before each node.
    if constexpr (kIndexed) {
      if (index_ != nullptr) {
        MakeIndex();
      }
    }
  }

  uint32_t bucketCount_;
  Node** buckets_ = nullptr;
  uint32_t growPercent_;
  uint32_t count_ = 0;
  [[no_unique_address]] Index index_;
};

// Walks a table bucket by bucket, each chain from its head (newest entry
// first). The walk reads the current node's link only when it advances, so
// removing any entry but the current one is safe. It does not notice
// removals: a holder that removes the current entry begins a new walk. An
// insertion may re-file the table; finish or abandon a walk before inserting.
template <typename K, typename V, bool kConst>
class BasicHashTableIterator {
public:
  using Table = std::conditional_t<kConst, const HashTable<K, V>, HashTable<K, V>>;
  using ValueType = std::conditional_t<kConst, const V, V>;

  explicit BasicHashTableIterator(Table& table) : table_(&table) {}

  void Begin() {
    bucketIndex_ = 0;
    node_ = nullptr;
    if (table_->buckets_ == nullptr) {
      bucketIndex_ = -1;
      return;
    }
    node_ = table_->buckets_[0];
    SkipEmpty();
  }

  void Next() {
    if (node_ != nullptr) {
      node_ = node_->next;
    }
    SkipEmpty();
  }

  bool Done() const { return bucketIndex_ < 0; }

  // Requires a current entry.
  const K* Key() const { return &node_->key; }
  // Null when there is no current entry.
  ValueType* Value() const { return node_ != nullptr ? &node_->value : nullptr; }

private:
  void SkipEmpty() {
    if (bucketIndex_ < 0 || node_ != nullptr) {
      return;
    }
    if (table_->buckets_ != nullptr) {
      const int32_t bucketCount = static_cast<int32_t>(table_->bucketCount_);
      while (++bucketIndex_ < bucketCount) {
        node_ = table_->buckets_[bucketIndex_];
        if (node_ != nullptr) {
          return;
        }
      }
    }
    bucketIndex_ = -1;
    node_ = nullptr;
  }

  Table* table_;
  int32_t bucketIndex_ = 0;
  typename HashTable<K, V>::Node* node_ = nullptr;
};

template <typename K, typename V>
using HashTableIterator = BasicHashTableIterator<K, V, false>;
template <typename K, typename V>
using ConstHashTableIterator = BasicHashTableIterator<K, V, true>;
