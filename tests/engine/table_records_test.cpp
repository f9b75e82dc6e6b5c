// The records the game and its event tables keep in hash tables: their zero
// defaults, the bounded filing of timer names, and copies in and out of a
// table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/actor_keys.h"
#include "engine/game_file.h"
#include "engine/timer_records.h"
#include "utils/containers.h"

namespace {

// The output starts as 1, 2, 3, 4 so that a failed Get can be seen to leave every field alone. The
// return value, 0 or 1, is the only sign of whether the key was there.
TEST(HashTable, GetCopiesFoundValueAndLeavesOutWhenAbsent) {
  HashTable<String, TimerSpec> table;
  table.Insert(String("tick"), TimerSpec{100, 20, kTimerRepeatForever, 2});
  TimerSpec out{1, 2, 3, 4};
  EXPECT_EQ(table.Get(String("tock"), out), 0);
  EXPECT_EQ(out.interval, 1u);
  EXPECT_EQ(out.minimum, 2u);
  EXPECT_EQ(out.count, 3);
  EXPECT_EQ(out.type, 4);
  EXPECT_EQ(table.Get(String("tick"), out), 1);
  EXPECT_EQ(out.interval, 100u);
  EXPECT_EQ(out.minimum, 20u);
  EXPECT_EQ(out.count, kTimerRepeatForever);
  EXPECT_EQ(out.type, 2);
}

// The second call returns the same entry and does not zero it again: the offset 0x1234 written
// through the first pointer is still found, and the count stays at 1.
TEST(HashTable, FindOrInsertAddsZeroValueOnce) {
  HashTable<String, ActorOffsetEntry> table;
  ActorOffsetEntry* entry = table.FindOrInsert(String("hero"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->taken, 0);
  EXPECT_EQ(entry->offset, 0u);
  entry->taken = 1;
  entry->offset = 0x1234;
  EXPECT_EQ(table.FindOrInsert(String("hero")), entry);
  EXPECT_EQ(table.Count(), 1u);
  EXPECT_EQ(table.Find(String("hero"))->offset, 0x1234u);
}

TEST(TableRecords, DefaultToZero) {
  // A const object without an initializer compiles only when its type sets its own defaults, so
  // these declarations already depend on the zero values in the records.
  const TimerSpec spec;
  EXPECT_EQ(spec.interval, 0u);
  EXPECT_EQ(spec.minimum, 0u);
  EXPECT_EQ(spec.count, 0);
  EXPECT_EQ(spec.type, 0);
  const TimerEntry entry;
  for (char byte : entry.name) {
    EXPECT_EQ(byte, 0);
  }
  EXPECT_EQ(entry.interval, 0);
  const ActorPair pair;
  EXPECT_EQ(pair.first, nullptr);
  EXPECT_EQ(pair.second, nullptr);
}

// The source is a std::string with its own length, so a row can hold bytes after a nul or have no
// nul at all.
struct TimerNameRow {
  const char* name;
  std::string source;  // the bytes the filler may read
  size_t maxBytes;
  std::string expected;
};

// Gtest calls this to print a failing row by its name instead of dumping the bytes of the struct.
void PrintTo(const TimerNameRow& row, std::ostream* os) { *os << row.name; }

class TimerEntryNameTest : public testing::TestWithParam<TimerNameRow> {};

TEST_P(TimerEntryNameTest, CopiesAtMost31BytesAndTerminates) {
  const TimerNameRow& row = GetParam();
  // The source lies in storage of exactly its own size, so a read past it
  // is caught.
  std::vector<char> source(row.source.begin(), row.source.end());
  TimerEntry entry;
  // Every byte is set to 'x' beforehand, so a byte that SetName leaves untouched shows up in the
  // check of the tail below.
  std::memset(entry.name, 'x', sizeof entry.name);
  entry.SetName(source.data(), row.maxBytes);
  EXPECT_EQ(std::string(entry.name), row.expected);
  // The whole rest of the field has to be zero, not just the byte after the text. For "tick" that
  // means index 4 up to the last byte.
  for (size_t i = row.expected.size(); i < TimerEntry::kNameBytes; ++i) {
    EXPECT_EQ(entry.name[i], 0) << "byte " << i;
  }
}

// The copy ends at whichever comes first: a nul, maxBytes, or 31 bytes. "tick" stops at its nul
// and ignores the zz, 32 times r without a nul is cut to 31, and "abcdef" with a limit of 3 gives
// "abc". SIZE_MAX sets no useful limit, so there only the nul and the size of the field stop the
// copy.
INSTANTIATE_TEST_SUITE_P(
    Names, TimerEntryNameTest,
    testing::Values(
        TimerNameRow{"ShortWithNul", std::string("tick\0zz", 7), 32, "tick"},
        TimerNameRow{"RecordFieldWithoutNul", std::string(32, 'r'), 32, std::string(31, 'r')},
        TimerNameRow{"LongScriptName", std::string(100, 's') + '\0', SIZE_MAX,
                     std::string(31, 's')},
        TimerNameRow{"Exactly31", std::string(31, 'e') + '\0', SIZE_MAX, std::string(31, 'e')},
        TimerNameRow{"LimitBelowLength", "abcdef", 3, "abc"},
        TimerNameRow{"ZeroLimit", "abc", 0, ""},
        TimerNameRow{"Empty", std::string(1, '\0'), 32, ""}),
    [](const testing::TestParamInfo<TimerNameRow>& info) { return info.param.name; });

// A null name empties the field. In the second case source and target overlap: "again" read from
// its second byte must become "gain", so the field cannot be cleared before the source has been
// copied.
TEST(TimerEntry, NullNameAndOwnNameAreSafe) {
  TimerEntry entry;
  entry.SetName("before", 32);
  entry.SetName(nullptr, 32);
  EXPECT_STREQ(entry.name, "");
  entry.SetName("again", 32);
  entry.SetName(entry.name + 1, 32);
  EXPECT_STREQ(entry.name, "gain");
}

TEST(TimerEntry, CopyTakesEveryNameByteAndInterval) {
  TimerEntry entry;
  entry.SetName("blink", 32);
  entry.interval = 250;
  HashTable<int, TimerEntry> entries;
  entries.Insert(7, entry);
  TimerEntry out;
  ASSERT_EQ(entries.Get(7, out), 1);
  // All bytes of the name are compared, the zeros after "blink" included, where a string
  // comparison would stop at the first nul.
  EXPECT_EQ(std::memcmp(out.name, entry.name, sizeof entry.name), 0);
  EXPECT_EQ(out.interval, 250);
}

}  // namespace
