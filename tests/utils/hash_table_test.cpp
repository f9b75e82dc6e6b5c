/*
 * Checks the chained hash table by its observable results: return codes, counts, bucket counts and
 * the exact order of a walk. The small tests pick keys whose remainders modulo 137, 661 or 1117
 * are known, so that each expected walk can be worked out by hand. The later tests feed tens of
 * thousands of similar names to the table and to a plain model built from lists, then compare both
 * walks. Order matters throughout, since an entry's place depends on the insertions, removals and
 * growth before it. The model therefore has to receive the same changes in the same sequence as
 * the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <list>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/actor_keys.h"
#include "utils/containers.h"

// The engine defines actors; this program only needs their serial numbers,
// which it chooses itself to place actor keys in the buckets it means.
class Actor {
public:
  explicit Actor(uint32_t serial) : serial(serial) {}
  uint32_t serial;
};

// Null counts as serial 0. The function stays outside the unnamed namespace so that it has
// external linkage and other translation units can call it.
uint32_t ActorSerial(const Actor* actor) { return actor != nullptr ? actor->serial : 0; }

namespace {

// Returns the keys in the order the iterator reaches them, so comparing two results checks order
// as well as content.
template <typename K, typename V>
std::vector<K> WalkKeys(HashTable<K, V>& table) {
  std::vector<K> keys;
  HashTableIterator<K, V> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    keys.push_back(*walk.Key());
  }
  return keys;
}

// Does for String keys what WalkKeys does for others, but copies each into a std::string by its
// stored length, so expected names can be written as plain literals.
std::vector<std::string> WalkNames(HashTable<String, int>& table) {
  std::vector<std::string> names;
  HashTableIterator<String, int> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    names.emplace_back(walk.Key()->Text(), static_cast<size_t>(walk.Key()->Length()));
  }
  return names;
}

// The (11 + 22 j)-th primes up to the largest table prime, found by a sieve.
std::vector<uint32_t> EveryTwentySecondPrime() {
  // One slot more than the largest prime, because numbers index the vector directly.
  std::vector<bool> composite(kLargestTablePrime + 1, false);
  std::vector<uint32_t> picked;
  uint32_t ordinal = 0;
  for (uint32_t n = 2; n <= kLargestTablePrime; ++n) {
    if (composite[n]) {
      continue;
    }
    // Marking starts at n * n, since smaller multiples already have a smaller prime factor. The
    // product needs 64 bits: for n = 299951 it is about 9 * 10^10, which would wrap in 32.
    for (uint64_t m = uint64_t{n} * n; m <= kLargestTablePrime; m += n) {
      composite[m] = true;
    }
    ++ordinal;
    // The 11th prime is 31, the 33rd is 137 and the 55th is 257, which are the first three table
    // sizes.
    if (ordinal >= 11 && (ordinal - 11) % 22 == 0) {
      picked.push_back(n);
    }
  }
  return picked;
}

// ---------------------------------------------------------------- NextPrime

struct NextPrimeRow {
  const char* name;
  uint32_t value;
  uint32_t expected;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const NextPrimeRow& row, std::ostream* os) { *os << row.name; }

class NextPrimeTest : public testing::TestWithParam<NextPrimeRow> {};

TEST_P(NextPrimeTest, GivesSmallestTablePrimeNotBelow) {
  EXPECT_EQ(NextPrime(GetParam().value), GetParam().expected);
}

// The rows cover both sides of several table primes. 548 is 4 * 137, the size asked for when a
// table of 137 first grows, and it gives 661. Values above the last prime are clamped to it rather
// than failing.
INSTANTIATE_TEST_SUITE_P(
    Values, NextPrimeTest,
    testing::Values(
        NextPrimeRow{"Zero", 0, 31}, NextPrimeRow{"FirstPrime", 31, 31},
        NextPrimeRow{"JustAboveFirst", 32, 137}, NextPrimeRow{"DefaultSizeHint", 64, 137},
        NextPrimeRow{"SecondPrime", 137, 137}, NextPrimeRow{"JustAboveSecond", 138, 257},
        NextPrimeRow{"FirstGrowthTarget", 548, 661}, NextPrimeRow{"TenthEntry", 1118, 1289},
        NextPrimeRow{"LastPrime", 299951, 299951}, NextPrimeRow{"JustBelowLast", 299950, 299951},
        NextPrimeRow{"AboveLast", 299952, 299951}, NextPrimeRow{"Largest", UINT32_MAX, 299951}),
    [](const testing::TestParamInfo<NextPrimeRow>& info) { return info.param.name; });

TEST(NextPrime, StepsThroughEveryTwentySecondPrime) {
  const std::vector<uint32_t> expected = EveryTwentySecondPrime();
  ASSERT_EQ(expected.size(), 1182u);
  ASSERT_EQ(expected.back(), kLargestTablePrime);

  // Every table prime maps to itself and the value after it to the next one.
  std::vector<uint32_t> seen;
  // Starting at 0 gives 31; asking for 32 then gives 137, and so on, so the loop collects the
  // table's primes using NextPrime alone.
  uint32_t value = 0;
  while (true) {
    const uint32_t prime = NextPrime(value);
    ASSERT_EQ(NextPrime(prime), prime);
    seen.push_back(prime);
    // The loop has to end here: asking for a value above the last prime returns that prime again,
    // so it would never finish.
    if (prime == kLargestTablePrime) {
      break;
    }
    value = prime + 1;
  }
  EXPECT_EQ(seen, expected);
}

// ---------------------------------------------------------------- basics

TEST(HashTable, NewTableHas137BucketsAndMissesEverything) {
  HashTable<int, int> table;
  EXPECT_EQ(table.BucketCount(), 137u);
  EXPECT_EQ(table.GrowPercent(), 60u);
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_TRUE(table.IsEmpty());
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(table.Remove(1), 0);
  // A sentinel value: a Get that misses returns 0 and must leave the output argument as it was.
  int out = 7;
  EXPECT_EQ(table.Get(1, out), 0);
  EXPECT_EQ(out, 7);
  HashTableIterator<int, int> walk(table);
  walk.Begin();
  EXPECT_TRUE(walk.Done());
  EXPECT_EQ(walk.Value(), nullptr);
}

TEST(HashTable, SizeHintPicksTablePrime) {
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_EQ((HashTable<int, int>(0, 60).BucketCount()), 31u);
  EXPECT_EQ((HashTable<int, int>(1000, 60).BucketCount()), 1117u);
  EXPECT_EQ((HashTable<int, int>(1u << 30, 60).BucketCount()), 299951u);
}

TEST(HashTable, InsertingExistingKeyReplacesValueInPlace) {
  HashTable<int, int> table;
  // 5 and 142 share bucket 5 of 137; 6 has a bucket of its own.
  table.Insert(5, 50);
  table.Insert(142, 1420);
  table.Insert(6, 60);
  // The walk is 142, 5, 6 at this point. Replacing 5 by removing and reinserting it would move it
  // to the front of its chain and give 5, 142, 6, which the comparison below would catch.
  const std::vector<int> before = WalkKeys(table);
  EXPECT_EQ(table.Insert(5, 51), 1);
  EXPECT_EQ(table.Count(), 3u);
  EXPECT_EQ(WalkKeys(table), before);
  EXPECT_EQ(*table.Find(5), 51);
}

TEST(HashTable, RemoveUnlinksHeadMiddleAndTailOfChain) {
  // 5, 142, 279 share bucket 5 of 137; the walk gives 279, 142, 5.
  struct Row {
    const char* name;
    int removed;
    std::vector<int> left;
  };
  // Each row removes one position of the three-entry chain and lists the survivors in walk order,
  // so a wrongly joined link shows up as a lost or misplaced key.
  const Row rows[] = {
      {"Head", 279, {142, 5}},
      {"Middle", 142, {279, 5}},
      {"Tail", 5, {279, 142}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HashTable<int, int> table;
    for (int key : {5, 142, 279}) {
      table.Insert(key, key);
    }
    EXPECT_EQ(table.Remove(row.removed), 1);
    // The second removal of the same key must report 0 and leave the count at 2.
    EXPECT_EQ(table.Remove(row.removed), 0);
    EXPECT_EQ(table.Count(), 2u);
    EXPECT_EQ(table.Find(row.removed), nullptr);
    EXPECT_EQ(WalkKeys(table), row.left);
    EXPECT_EQ(table.BucketCount(), 137u);
  }
}

TEST(HashTable, ValuesOfClassTypeAreCopiedAndDestroyed) {
  HashTable<String, LinkedList<int>> table;
  // FindOrInsert returns a pointer to the value inside the table, so the pushes below change the
  // stored list directly.
  LinkedList<int>* list = table.FindOrInsert(String("keys"));
  list->PushBack(1);
  list->PushBack(2);
  HashTable<String, LinkedList<int>> copy;
  copy.Assign(table);
  // Added after the copy was made: the source list now has three elements and the copied one must
  // still have two. Removing the source entry later must not disturb the copy either.
  list->PushBack(3);
  const LinkedList<int>* copied = copy.Find(String("keys"));
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Count(), 2u);
  EXPECT_EQ(table.Find(String("keys"))->Count(), 3u);
  EXPECT_EQ(table.Remove(String("keys")), 1);
  EXPECT_EQ(copy.Find(String("keys"))->Count(), 2u);
}

// ---------------------------------------------------------------- walk order

TEST(HashTable, WalkGoesByBucketThenNewestFirst) {
  HashTable<int, int> table;
  // Buckets of 137: 3 -> 3, 140 -> 3, 277 -> 3, 1 -> 1, 138 -> 1, 136 -> 136.
  for (int key : {136, 3, 138, 140, 1, 277}) {
    table.Insert(key, 0);
  }
  EXPECT_EQ(WalkKeys(table), (std::vector<int>{1, 138, 277, 140, 3, 136}));
}

TEST(HashTable, GrowthKeepsEachNewChainInOldWalkOrder) {
  HashTable<int, int> table;
  // Multiples of 661 spread over the buckets of 137 and all fall into bucket
  // 0 of 661, so after the growth one chain holds them all.
  for (int j = 0; j < 83; ++j) {
    table.Insert(j * 661, j);
  }
  ASSERT_EQ(table.BucketCount(), 137u);
  const std::vector<int> before = WalkKeys(table);

  // The 84th key triggers growth before it is linked in. The old entries are refiled in their
  // former walk order, then the new key goes in front of them.
  table.Insert(83 * 661, 83);
  ASSERT_EQ(table.BucketCount(), 661u);
  std::vector<int> expected{83 * 661};
  expected.insert(expected.end(), before.begin(), before.end());
  EXPECT_EQ(WalkKeys(table), expected);
}

TEST(HashTable, ValueAddressesSurviveGrowth) {
  HashTable<int, int> table;
  table.Insert(0, 1234);
  // This pointer is kept across growth to 661, 2659 and 10733 buckets. It stays valid only if
  // growth relinks entries instead of moving or copying them.
  int* stored = table.Find(0);
  for (int key = 1; key < 3000; ++key) {
    table.Insert(key, key);
  }
  ASSERT_EQ(table.BucketCount(), 10733u);
  EXPECT_EQ(table.Find(0), stored);
  EXPECT_EQ(*stored, 1234);
}

TEST(HashTable, EmptyingByFreshWalksVisitsEveryEntryOnce) {
  HashTable<int, int> table;
  for (int key = 0; key < 200; ++key) {
    // The value is the index of the key, so it can address the visited flags below. With 200
    // entries the table has already grown to 661 buckets.
    table.Insert(key * 7, key);
  }
  std::vector<bool> visited(200, false);
  int removals = 0;
  while (true) {
    // Each removal takes the current entry of the walk, so that walk is dropped without calling
    // Next() and a new one starts from whatever entry is now first.
    HashTableIterator<int, int> walk(table);
    walk.Begin();
    if (walk.Done()) {
      break;
    }
    const int value = *walk.Value();
    ASSERT_FALSE(visited[value]);
    visited[value] = true;
    ASSERT_EQ(table.Remove(*walk.Key()), 1);
    ++removals;
  }
  EXPECT_EQ(removals, 200);
  EXPECT_EQ(table.Count(), 0u);
}

TEST(HashTable, RemovingAnotherEntryDuringWalkIsSafe) {
  HashTable<int, int> table;
  for (int key : {5, 142, 279, 6}) {
    table.Insert(key, 0);
  }
  std::vector<int> walked;
  HashTableIterator<int, int> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    walked.push_back(*walk.Key());
    // The chain is 279, 142, 5, so the removed entry is the one directly after the current one.
    // The walk reaches 5 only if Next() follows the link as it stands after the removal.
    if (*walk.Key() == 279) {
      EXPECT_EQ(table.Remove(142), 1);
    }
  }
  EXPECT_EQ(walked, (std::vector<int>{279, 5, 6}));
}

// ---------------------------------------------------------------- growth

TEST(HashTable, GrowsAt84thDistinctKeyAndNotBefore) {
  HashTable<int, int> table;
  // Growth is decided in whole percent: an 83rd key gives 83 * 100 / 137 = 60, which is still
  // allowed, while an 84th gives 61 and exceeds the limit.
  for (int key = 0; key < 83; ++key) {
    table.Insert(key, key);
  }
  EXPECT_EQ(table.BucketCount(), 137u);
  // The table is full to its limit here, but 40 is already present. Replacing a value adds no
  // entry and so must not trigger growth.
  table.Insert(40, -1);
  EXPECT_EQ(table.BucketCount(), 137u);
  EXPECT_EQ(table.Count(), 83u);
  table.Insert(83, 83);
  EXPECT_EQ(table.BucketCount(), 661u);
  EXPECT_EQ(table.Count(), 84u);
  for (int key = 0; key < 84; ++key) {
    ASSERT_NE(table.Find(key), nullptr) << key;
  }
}

TEST(HashTable, GrowthStepsStopAtLargestPrime) {
  struct Step {
    uint32_t insertion;
    uint32_t bucketCount;
  };
  // Each step asks for four times the bucket count and takes the next table prime: 4 * 661 = 2644
  // gives 2659. The insertion is the first n whose whole percentage reaches 61: 404 * 100 / 661 is
  // 61, while 403 gives 60. The last request, 4 * 172343, lies above the largest prime and is held
  // to 299951.
  const Step expected[] = {{84, 661},     {404, 2659},     {1622, 10733},
                           {6548, 43049}, {26260, 172343}, {105130, 299951}};
  std::vector<Step> steps;
  HashTable<uint32_t, char> table;
  uint32_t buckets = table.BucketCount();
  // Just past 182971, the first count at which 299951 buckets are more than 60 percent full. From
  // there on the table can't get more buckets and must go on accepting keys in longer chains.
  const uint32_t last = 183000;
  for (uint32_t n = 1; n <= last; ++n) {
    table.Insert(n, 1);
    if (table.BucketCount() != buckets) {
      buckets = table.BucketCount();
      steps.push_back({n, buckets});
    }
  }
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].insertion, expected[i].insertion) << "step " << i;
    EXPECT_EQ(steps[i].bucketCount, expected[i].bucketCount) << "step " << i;
  }
  EXPECT_EQ(table.Count(), last);
  EXPECT_NE(table.Find(1), nullptr);
  EXPECT_NE(table.Find(last), nullptr);
}

TEST(HashTable, ClearKeepsGrownBucketCount) {
  HashTable<int, int> table;
  for (int key = 0; key < 100; ++key) {
    table.Insert(key, key);
  }
  ASSERT_EQ(table.BucketCount(), 661u);
  // Clear drops the entries but not the bucket array's size, so the insertion below must find 661
  // buckets rather than 137.
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Find(3), nullptr);
  HashTableIterator<int, int> walk(table);
  walk.Begin();
  EXPECT_TRUE(walk.Done());
  table.Insert(3, 3);
  EXPECT_EQ(table.BucketCount(), 661u);
  EXPECT_EQ(WalkKeys(table), std::vector<int>{3});
}

// ---------------------------------------------------------------- Assign

TEST(HashTable, AssignCopiesEntriesAndReversesSharedChains) {
  // A size hint of 1000 gives 1117 buckets, so source and copy differ in size. 153034 is 1117 *
  // 137 + 5, hence the shared bucket in both.
  HashTable<int, int> source(1000, 60);
  // 5 and 153034 share bucket 5 of both 1117 and 137.
  source.Insert(5, 50);
  source.Insert(153034, 1530340);
  source.Insert(9, 90);
  ASSERT_EQ(source.BucketCount(), 1117u);
  ASSERT_EQ(WalkKeys(source), (std::vector<int>{153034, 5, 9}));

  HashTable<int, int> copy;
  copy.Insert(77, 77);
  // Assign discards key 77, keeps the copy's own 137 buckets and inserts the source's entries in
  // walk order. Since each goes to the front of its chain, 153034 is filed before 5 and ends up
  // behind it.
  copy.Assign(source);
  EXPECT_EQ(copy.BucketCount(), 137u);
  EXPECT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy.Find(77), nullptr);
  EXPECT_EQ(WalkKeys(copy), (std::vector<int>{5, 153034, 9}));
  EXPECT_EQ(*copy.Find(153034), 1530340);
  EXPECT_EQ(*copy.Find(9), 90);
}

TEST(HashTable, AssignGrowsByOwnRules) {
  HashTable<int, int> source;
  for (int key = 0; key < 100; ++key) {
    source.Insert(key, key);
  }
  // A hint of 0 gives 31 buckets, far fewer than the source's 661. The copy reaches 661 through
  // its own growth during the insertions, not by taking over the source's size.
  HashTable<int, int> copy(0, 60);
  copy = source;
  EXPECT_EQ(copy.Count(), 100u);
  // 31 -> 137 at the 19th key, 137 -> 661 at the 84th.
  EXPECT_EQ(copy.BucketCount(), 661u);
  EXPECT_EQ(copy.GrowPercent(), 60u);
}

TEST(HashTable, AssignToItselfKeepsEntries) {
  HashTable<String, int> table;
  table.Insert(String("a"), 1);
  table.Insert(String("b"), 2);
  const std::vector<std::string> before = WalkNames(table);
  // Both the method and the operator are tried with source and destination the same. Clearing the
  // destination first without checking for this would leave nothing to copy.
  table.Assign(table);
  HashTable<String, int>& alias = table;
  table = alias;
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(WalkNames(table), before);
  EXPECT_EQ(*table.Find(String("b")), 2);
}

TEST(HashTable, ConstWalkReadsEntries) {
  HashTable<int, int> table;
  table.Insert(2, 20);
  const HashTable<int, int>& view = table;
  ConstHashTableIterator<int, int> walk(view);
  walk.Begin();
  ASSERT_FALSE(walk.Done());
  EXPECT_EQ(*walk.Key(), 2);
  EXPECT_EQ(*walk.Value(), 20);
  walk.Next();
  EXPECT_TRUE(walk.Done());
}

// ---------------------------------------------------------------- String keys

struct StringHashRow {
  const char* name;
  std::string key;
  uint32_t hash;
};

void PrintTo(const StringHashRow& row, std::ostream* os) { *os << row.name; }

class StringHashTest : public testing::TestWithParam<StringHashRow> {};

// The expected hashes fit shifting the running value left by one and OR-ing in the next character.
// For "ab", 0x61 becomes 0xC2, and OR with 0x62 gives 0xE2, which is 226.
TEST_P(StringHashTest, OrsShiftedSignExtendedCharacters) {
  const std::string& key = GetParam().key;
  const String text(key.data(), static_cast<int32_t>(key.size()));
  EXPECT_EQ(HashKey(text), GetParam().hash);
}

// A character above 0x7F is sign-extended, so its upper bits fill the hash: 0xFFFFFFE9 shifted is
// 0xFFFFFFD2, and OR with "a" gives 0xFFFFFFF3. That literal is split because "a" would otherwise
// be read as part of the hex escape. In the last row, a counted 33rd character "A" would set bit 0
// and give 0xFFFFFFC1.
INSTANTIATE_TEST_SUITE_P(
    Keys, StringHashTest,
    testing::Values(StringHashRow{"Empty", "", 0}, StringHashRow{"TwoLetters", "ab", 226},
                    StringHashRow{"Actor", "Actor", 2046},
                    StringHashRow{"HighCharacter", "\xE9", 0xFFFFFFE9u},
                    StringHashRow{"HighThenLow",
                                  "\xE9"
                                  "a",
                                  0xFFFFFFF3u},
                    StringHashRow{"ThirtyOneOnes", std::string(31, '\x01'), 0x7FFFFFFFu},
                    StringHashRow{"ThirtyTwoAts", std::string(32, '@'), 0xFFFFFFC0u},
                    StringHashRow{"OnlyFirst32Count", std::string(32, '@') + "A", 0xFFFFFFC0u}),
    [](const testing::TestParamInfo<StringHashRow>& info) { return info.param.name; });

TEST(HashTable, StringKeyAbSitsInBucket89Of137) {
  // One-character keys sit in the bucket of their code: "X" 88, "Y" 89,
  // "Z" 90. "ab" shares bucket 89 with "Y".
  HashTable<String, int> table;
  // 226 - 137 = 89 puts "ab" beside "Y". As "Y" is inserted later, it comes first in that chain.
  for (const char* key : {"ab", "Z", "Y", "X"}) {
    table.Insert(String(key), 0);
  }
  EXPECT_EQ(WalkNames(table), (std::vector<std::string>{"X", "Y", "ab", "Z"}));
}

TEST(HashTable, KeysDifferingAfter32CharactersShareChainAndStayApart) {
  // The stem fills all 32 characters that the hash takes in, so the endings affect only the
  // comparison of keys.
  const std::string stem(32, 'q');
  const String first((stem + "first").c_str());
  const String second((stem + "second").c_str());
  ASSERT_EQ(HashKey(first), HashKey(second));
  HashTable<String, int> table;
  table.Insert(first, 1);
  table.Insert(second, 2);
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(*table.Find(first), 1);
  EXPECT_EQ(*table.Find(second), 2);
  EXPECT_EQ(WalkNames(table), (std::vector<std::string>{stem + "second", stem + "first"}));
}

TEST(HashTable, StringKeysCompareByLengthAndBytes) {
  // A String without text and an allocated empty String are one key, found
  // from either side.
  HashTable<String, int> table;
  const String none;
  const String allocatedEmpty(none);
  table.Insert(none, 1);
  ASSERT_NE(table.Find(allocatedEmpty), nullptr);
  // This replaces the value stored under the other form of the empty key, so the count stays at 1.
  table.Insert(allocatedEmpty, 2);
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(*table.Find(none), 2);

  HashTable<String, int> other;
  other.Insert(allocatedEmpty, 3);
  EXPECT_NE(other.Find(none), nullptr);

  // Prefixes are other keys.
  table.Insert(String("ab"), 4);
  EXPECT_EQ(table.Find(String("abc")), nullptr);
  EXPECT_EQ(table.Find(String("a")), nullptr);
  // The length argument cuts the text to "ab", so characters past a String's length play no part
  // in comparing.
  EXPECT_EQ(*table.Find(String("abc", 2)), 4);
}

// ---------------------------------------------------------------- key codes

// A key-code type wide enough to hold codes above bit 15, hashed like SDLKey.
enum WideKeyCode : uint32_t {};

}  // namespace

// The specialization must stand in the namespace of its primary template, so the unnamed namespace
// is closed around it. It must also precede the first use of a table with this key type.
template <>
struct HashKeyTraits<WideKeyCode> : KeyCodeHashTraits<WideKeyCode> {};

namespace {

TEST(HashTable, KeyCodesHashLow16BitsAndCompareInFull) {
  EXPECT_EQ(HashKey(SDLK_UP), 273u);
  EXPECT_EQ(HashKey(static_cast<SDLKey>(416)), 416u);

  HashTable<WideKeyCode, WideKeyCode> map;
  const WideKeyCode low = static_cast<WideKeyCode>(0x00000001u);
  const WideKeyCode high = static_cast<WideKeyCode>(0x00010001u);
  // 0x00010001 masked to its low 16 bits is 1, the same hash as the other key. Only the full
  // comparison keeps the two entries apart.
  EXPECT_EQ(HashKey(high), 1u);
  map.Insert(low, static_cast<WideKeyCode>(10));
  map.Insert(high, static_cast<WideKeyCode>(20));
  EXPECT_EQ(map.Count(), 2u);
  EXPECT_EQ(*map.Find(low), 10u);
  EXPECT_EQ(*map.Find(high), 20u);
  // One chain: the newer key walks first.
  EXPECT_EQ(WalkKeys(map), (std::vector<WideKeyCode>{high, low}));
}

TEST(HashTable, SdlKeyMapRemapsHandheldKeys) {
  HashTable<SDLKey, SDLKey> map;
  map.Insert(static_cast<SDLKey>(400), SDLK_UP);
  map.Insert(static_cast<SDLKey>(401), SDLK_DOWN);
  SDLKey out = SDLK_UNKNOWN;
  EXPECT_EQ(map.Get(static_cast<SDLKey>(401), out), 1);
  EXPECT_EQ(out, SDLK_DOWN);
  // The map works in one direction: SDLK_UP was stored as a value and must not be found as a key.
  EXPECT_EQ(map.Find(SDLK_UP), nullptr);
}

TEST(HashTable, ByteKeysHashZeroExtended) {
  // Unlike the characters of a String, a byte key is not sign-extended: 0xE9 stays 0xE9 instead of
  // becoming 0xFFFFFFE9.
  EXPECT_EQ(HashKey(uint8_t{0xE9}), 0xE9u);
  EXPECT_EQ(HashKey(int32_t{-1}), 0xFFFFFFFFu);
}

// ---------------------------------------------------------------- actor keys

TEST(HashTable, ActorKeysWalkInSerialOrderWhateverTheirAddresses) {
  // Serials 5 and 142 share bucket 5 of 137; serial 3 comes before both.
  Actor actors[] = {Actor(142), Actor(3), Actor(5)};
  EXPECT_EQ(HashKey(&actors[0]), 142u);
  HashTable<Actor*, char> live;
  // The walk must depend on serials and insertion order, not on array positions. Bucket 3 comes
  // before bucket 5, and in bucket 5 the later 142 precedes 5.
  live.Insert(&actors[2], 1);
  live.Insert(&actors[0], 1);
  live.Insert(&actors[1], 1);
  std::vector<uint32_t> serials;
  for (Actor* actor : WalkKeys(live)) {
    serials.push_back(actor->serial);
  }
  EXPECT_EQ(serials, (std::vector<uint32_t>{3, 142, 5}));
}

// Two separate objects with one serial are the same key, so an entry can be found and removed
// through an actor other than the one it was stored with.
TEST(HashTable, ActorKeysCompareBySerial) {
  Actor original(9);
  Actor sameSerial(9);
  HashTable<Actor*, char> set;
  set.Insert(&original, 1);
  EXPECT_NE(set.Find(&sameSerial), nullptr);
  EXPECT_EQ(set.Remove(&sameSerial), 1);
  EXPECT_TRUE(set.IsEmpty());
}

TEST(HashTable, PairKeysHashToWrappingSumOfSerials) {
  Actor a(0xFFFFFFFFu);
  Actor b(2);
  // 0xFFFFFFFF + 2 wraps to 1 in 32 bits. A sum gives the same hash in either order, which an
  // order-blind key needs in order to be found from both sides.
  EXPECT_EQ(HashKey(ActorPair{&a, &b}), 1u);
  EXPECT_EQ(HashKey(ActorPair{&b, &a}), 1u);
  EXPECT_EQ(HashKey(CollisionPair{&a, &b}), 1u);
  EXPECT_EQ(HashKey(ActorPair{}), 0u);
}

TEST(HashTable, ActorPairIgnoresOrderCollisionPairDoesNot) {
  Actor a(10);
  Actor b(20);
  Actor c(30);

  HashTable<ActorPair, char> pairs;
  pairs.Insert(ActorPair{&a, &b}, 1);
  EXPECT_NE(pairs.Find(ActorPair{&b, &a}), nullptr);
  EXPECT_NE(pairs.Find(ActorPair{&a, &b}), nullptr);
  EXPECT_EQ(pairs.Find(ActorPair{&a, &c}), nullptr);
  // The swapped pair equals the stored one, so this replaces its value instead of adding a second
  // entry.
  pairs.Insert(ActorPair{&b, &a}, 2);
  EXPECT_EQ(pairs.Count(), 1u);

  HashTable<CollisionPair, char> contacts;
  contacts.Insert(CollisionPair{&a, &b}, 1);
  EXPECT_NE(contacts.Find(CollisionPair{&a, &b}), nullptr);
  EXPECT_EQ(contacts.Find(CollisionPair{&b, &a}), nullptr);
  // Both orders hash to 30 and so share a chain, yet they are separate entries. Removing one must
  // leave the other in place.
  contacts.Insert(CollisionPair{&b, &a}, 1);
  EXPECT_EQ(contacts.Count(), 2u);
  EXPECT_EQ(contacts.Remove(CollisionPair{&b, &a}), 1);
  EXPECT_NE(contacts.Find(CollisionPair{&a, &b}), nullptr);
}

}  // namespace

// ------------------------------------------------------- names sharing chains

namespace {

// Names of one pattern as games give them: under the game's hash they share
// a few dozen values, so a table of thousands of them has chains thousands
// long. A few repeat, and the empty key is one key however it was made.
std::vector<std::string> PatternNames(const char* prefix, int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    names.push_back(prefix + std::to_string(i));
    // i / 2 is never above i, so the added name has already been listed. For i = 74 it repeats
    // number 37, which makes later insertions meet existing keys.
    if (i % 37 == 0) {
      names.push_back(prefix + std::to_string(i / 2));
    }
  }
  return names;
}

String Named(const std::string& name) { return String(name.c_str()); }

// A table's chains built the plain way, to hold the table's walk order
// against: each bucket a list with its newest entry in front, growth filing
// the entries in walk order at the back of their new chains.
class ReferenceChains {
public:
  void Insert(const std::string& key) {
    // An existing key keeps its place, matching a table that replaces values without relinking the
    // entry.
    if (where_.count(key) != 0) {
      return;
    }
    // The chains are created on first use, both for a new object and after Clear.
    if (chains_.empty()) {
      chains_.resize(bucketCount_);
    }
    // Tested with the new entry already counted and before it is filed, as the table does: 83
    // present plus one gives 8400 / 137 = 61, so the 84th key grows it.
    if ((uint64_t{where_.size()} + 1) * 100 / bucketCount_ > 60) {
      Refile(NextPrime(4 * std::max(static_cast<uint32_t>(where_.size()), bucketCount_)));
    }
    // The bucket has to be computed after a possible Refile, because that changes the bucket
    // count.
    std::list<std::string>& chain = chains_[Bucket(key)];
    chain.push_front(key);
    where_[key] = chain.begin();
  }

  void Remove(const std::string& key) {
    auto found = where_.find(key);
    if (found != where_.end()) {
      // The stored iterator removes the entry without searching a chain that may be thousands
      // long. It must be used before the map entry holding it is erased.
      chains_[Bucket(key)].erase(found->second);
      where_.erase(found);
    }
  }

  // The bucket count is deliberately left alone, so that a second round starts from the grown size
  // just as the table does.
  void Clear() {
    chains_.clear();
    where_.clear();
  }

  std::vector<std::string> Walk() const {
    std::vector<std::string> keys;
    for (const std::list<std::string>& chain : chains_) {
      keys.insert(keys.end(), chain.begin(), chain.end());
    }
    return keys;
  }

  uint32_t BucketCount() const { return bucketCount_; }

private:
  uint32_t Bucket(const std::string& key) const { return HashKey(Named(key)) % bucketCount_; }

  void Refile(uint32_t newCount) {
    // The order must be copied out before the chains are reset, since assigning new lists destroys
    // the old entries.
    const std::vector<std::string> order = Walk();
    bucketCount_ = newCount;
    chains_.assign(bucketCount_, {});
    for (const std::string& key : order) {
      std::list<std::string>& chain = chains_[Bucket(key)];
      chain.push_back(key);
      // The reset invalidated the old iterators, so each key's position is recorded again. List
      // iterators then survive changes to their neighbours.
      where_[key] = std::prev(chain.end());
    }
  }

  uint32_t bucketCount_ = 137;
  std::vector<std::list<std::string>> chains_;
  std::unordered_map<std::string, std::list<std::string>::iterator> where_;
};

// The longest chain the names make in a table of that bucket count.
size_t LongestChain(const std::vector<std::string>& names, uint32_t bucketCount) {
  // Sets are used so that a repeated name counts once, as it would in a table.
  std::unordered_map<uint32_t, std::unordered_set<std::string>> chains;
  for (const std::string& name : names) {
    chains[HashKey(Named(name)) % bucketCount].insert(name);
  }
  size_t longest = 0;
  for (const auto& chain : chains) {
    longest = std::max(longest, chain.second.size());
  }
  return longest;
}

struct SharedChainRow {
  const char* name;
  const char* prefix;
  int count;
};

void PrintTo(const SharedChainRow& row, std::ostream* os) { *os << row.name; }

class SharedChainTest : public testing::TestWithParam<SharedChainRow> {};

INSTANTIATE_TEST_SUITE_P(Patterns, SharedChainTest,
                         testing::Values(SharedChainRow{"ShortNames", "r", 40000},
                                         SharedChainRow{"CloneNames", "rock.", 40000}),
                         [](const testing::TestParamInfo<SharedChainRow>& info) {
                           return std::string(info.param.name);
                         });

// Inserts, replacements and removals in an order that mixes them, as a game
// loading and dropping actors does: each name once or twice, every third
// one dropped again, some of those brought back.
template <typename Table, typename MakeKey>
void Churn(Table& table, ReferenceChains* reference, const std::vector<std::string>& names,
           MakeKey key) {
  for (size_t i = 0; i < names.size(); ++i) {
    table.Insert(key(names[i]), static_cast<int>(i));
    if (reference != nullptr) {
      reference->Insert(names[i]);
    }
    if (i % 3 == 2) {
      // The first case is i = 2, which gives index 1, so the subtraction can't go below zero. The
      // index is always an earlier one: i = 5 drops 3 and i = 23 drops 21.
      const std::string& dropped = names[i - 1 - i % 2];
      table.Remove(key(dropped));
      if (reference != nullptr) {
        reference->Remove(dropped);
      }
    }
    if (i % 11 == 10) {
      // This reaches back to half the index and may find the name present or dropped. Index 21,
      // dropped at i = 23, returns at i = 43 and goes to the front of its chain.
      const std::string& back = names[i / 2];
      *table.FindOrInsert(key(back)) = -1;
      if (reference != nullptr) {
        reference->Insert(back);
      }
    }
  }
}

}  // namespace

// Guards the premise of the other pattern tests: if the names spread over many hashes, those tests
// would pass without exercising long chains. Digits differ only in their low four bits, so OR-ing
// them together yields few distinct values.
TEST_P(SharedChainTest, NamesReallyShareChains) {
  const std::vector<std::string> names = PatternNames(GetParam().prefix, GetParam().count);
  std::unordered_set<uint32_t> hashes;
  for (const std::string& name : names) {
    hashes.insert(HashKey(Named(name)));
  }
  EXPECT_LT(hashes.size(), 100u);
  EXPECT_GT(LongestChain(names, 172343), 5000u);
}

TEST_P(SharedChainTest, WalkOrderIsThatOfPlainChainsThroughGrowthRemovalAndClear) {
  const std::vector<std::string> names = PatternNames(GetParam().prefix, GetParam().count);
  HashTable<String, int> table;
  ReferenceChains reference;
  // The second round repeats the churn on a cleared table that has kept its grown bucket count.
  for (int round = 0; round < 2; ++round) {
    Churn(table, &reference, names, Named);
    // Checked first because walk order depends on the bucket count, and a mismatch here explains
    // any difference in the walks.
    ASSERT_EQ(table.BucketCount(), reference.BucketCount());
    ASSERT_EQ(WalkNames(table), reference.Walk());
    // Emptied from the first entry of a fresh walk, as holders empty tables.
    for (int i = 0; i < 500; ++i) {
      HashTableIterator<String, int> walk(table);
      walk.Begin();
      ASSERT_FALSE(walk.Done());
      // The name is copied out before the removal, which ends the entry the iterator points at;
      // the model still needs it afterwards.
      const std::string first(walk.Key()->Text(), static_cast<size_t>(walk.Key()->Length()));
      ASSERT_EQ(table.Remove(*walk.Key()), 1);
      reference.Remove(first);
    }
    ASSERT_EQ(WalkNames(table), reference.Walk());
    // None of these were inserted: the numbers stop at 39999, and the bare prefix and the empty
    // string have no number at all.
    for (const std::string& absent : {std::string(GetParam().prefix), std::string("r"),
                                      std::string(GetParam().prefix) + "40000", std::string("")}) {
      EXPECT_EQ(table.Find(Named(absent)), nullptr) << absent;
      EXPECT_EQ(table.Remove(Named(absent)), 0) << absent;
    }
    table.Clear();
    reference.Clear();
    EXPECT_EQ(WalkNames(table), reference.Walk());
    EXPECT_EQ(table.Find(Named(names[0])), nullptr);
  }
}

TEST_P(SharedChainTest, FoundValueIsTheOneTheWalkReaches) {
  const std::vector<std::string> names = PatternNames(GetParam().prefix, GetParam().count);
  HashTable<String, int> table;
  Churn(table, nullptr, names, Named);
  std::unordered_map<std::string, int> walked;
  HashTableIterator<String, int> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    walked[std::string(walk.Key()->Text(), static_cast<size_t>(walk.Key()->Length()))] =
        *walk.Value();
  }
  // Equal sizes mean that the walk met no key twice, since a repeat would have collapsed in the
  // map.
  EXPECT_EQ(walked.size(), table.Count());
  for (const std::string& name : names) {
    const int* stored = table.Find(Named(name));
    auto seen = walked.find(name);
    // The names include dropped ones, so lookup and walk must agree on absence as well as on
    // presence.
    ASSERT_EQ(stored != nullptr, seen != walked.end()) << name;
    if (stored != nullptr) {
      EXPECT_EQ(*stored, seen->second) << name;
    }
  }
}

TEST(HashTable, EmptyKeyIsOneKeyHoweverMadeInALargeTable) {
  HashTable<String, int> table;
  // 300 names take the table past its first growth, to 661 buckets, so the empty key is tested
  // among many entries rather than in a small table.
  for (const std::string& name : PatternNames("rock.", 300)) {
    table.Insert(Named(name), 0);
  }
  table.Insert(String(), 1);
  table.Insert(String(""), 2);
  const uint32_t count = table.Count();
  ASSERT_NE(table.Find(String()), nullptr);
  EXPECT_EQ(*table.Find(String()), 2);
  EXPECT_EQ(table.Remove(String("")), 1);
  EXPECT_EQ(table.Find(String()), nullptr);
  EXPECT_EQ(table.Count(), count - 1);
}

namespace {

// A name whose compares are counted. It hashes as the game's names do and,
// as they do, gives a hash of the whole key for an exact index.
struct CountedName {
  String text;
};

// Global because the traits' Equal is static and has no object to keep a count in.
uint64_t countedCompares = 0;

}  // namespace

template <>
struct HashKeyTraits<CountedName> {
  // Uses the String hash unchanged, so these keys fall into the same buckets as plain names and
  // the model's order remains valid for them.
  static uint32_t Hash(const CountedName& key) { return HashKey(key.text); }
  static bool Equal(const CountedName& a, const CountedName& b) {
    ++countedCompares;
    return HashKeyTraits<String>::Equal(a.text, b.text);
  }
  // Covers all bytes of the key, so names that share a chain still get differing index hashes.
  // Keys that are Equal must get the same value here, which hashing the same length and bytes
  // ensures.
  static size_t IndexHash(const CountedName& key) {
    return std::hash<std::string_view>()(
        std::string_view(key.text.Text(), static_cast<size_t>(key.text.Length())));
  }
};

namespace {

CountedName Counted(const std::string& name) { return CountedName{Named(name)}; }

// The most compares one operation made, and all of them.
struct CompareCount {
  uint64_t most = 0;
  uint64_t total = 0;
  uint64_t operations = 0;

  template <typename Operation>
  void Of(Operation operation) {
    // The counter is read before and after rather than reset, so only the compares made inside
    // this one operation are charged to it, including those made by growth.
    const uint64_t before = countedCompares;
    operation();
    const uint64_t made = countedCompares - before;
    most = std::max(most, made);
    total += made;
    ++operations;
  }
};

}  // namespace

// A find, an insert and a remove by key cost a few compares however many
// names share the key's chain, and the walk order stays the plain one.
TEST_P(SharedChainTest, OperationsByKeyCostFewComparesWhateverTheChains) {
  const std::vector<std::string> names = PatternNames(GetParam().prefix, GetParam().count);
  HashTable<CountedName, int> table;
  CompareCount count;
  for (const std::string& name : names) {
    count.Of([&] { table.Insert(Counted(name), 1); });
  }
  for (const std::string& name : names) {
    count.Of([&] { EXPECT_NE(table.Find(Counted(name)), nullptr); });
    // The longer name is absent, so this measures a miss, where a plain chain search would have to
    // compare every entry with the same bucket.
    count.Of([&] { EXPECT_EQ(table.Find(Counted(name + "x")), nullptr); });
  }
  for (size_t i = 0; i < names.size(); i += 2) {
    count.Of([&] { table.Remove(Counted(names[i])); });
    count.Of([&] { EXPECT_EQ(table.Remove(Counted(names[i] + "x")), 0); });
  }
  // Every fourth index is among the even ones just removed, so these calls create entries again
  // rather than finding them.
  for (size_t i = 0; i < names.size(); i += 4) {
    count.Of([&] { *table.FindOrInsert(Counted(names[i])) = 2; });
  }
  // The first limit catches a single slow operation and the second a high average. With chains of
  // over 5000 entries, searching along them would break both.
  EXPECT_LE(count.most, 40u);
  EXPECT_LE(count.total, 12 * count.operations);

  // Against the chains built the plain way.
  ReferenceChains reference;
  // Repeats the same changes in the same order. The finds and failed removals are left out because
  // they don't affect the walk.
  for (const std::string& name : names) {
    reference.Insert(name);
  }
  for (size_t i = 0; i < names.size(); i += 2) {
    reference.Remove(names[i]);
  }
  for (size_t i = 0; i < names.size(); i += 4) {
    reference.Insert(names[i]);
  }
  std::vector<std::string> walked;
  HashTableIterator<CountedName, int> walk(table);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    walked.emplace_back(walk.Key()->text.Text(), static_cast<size_t>(walk.Key()->text.Length()));
  }
  EXPECT_EQ(walked, reference.Walk());
}
