/*
 * Checks a table that keeps one copy of each distinct text and numbers the texts in the order they
 * were first interned. Texts and the array pointing to them are tracked allocations, so recordOf
 * tells an array's size or, by null, that a text was freed. Both tests empty their table before
 * they end, since popping and truncating are what release its memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/address_space.h"
#include "script/memory.h"
#include "script/string_table.h"

namespace {

TEST(StringTable, InternsEachTextOnce) {
  StringTable table{};
  const char* first = internString(&table, "a.c");
  const char* again = internString(&table, "a.c");
  const char* other = internString(&table, "b.c");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  EXPECT_STREQ(other, "b.c");
  EXPECT_TRUE(inScriptRegion(first));
  EXPECT_EQ(stringCount(&table), 2);
  EXPECT_EQ(findString(&table, "b.c"), 1);
  EXPECT_EQ(findString(&table, "c.c"), -1);
  internString(&table, "c.c");
  truncateStrings(&table, 1);
  EXPECT_EQ(stringCount(&table), 1);
  EXPECT_EQ(recordOf(other), nullptr);
  EXPECT_STREQ(table.texts[0], "a.c");
  // Popping hands the text to the caller, who frees it below; the array itself goes with the last
  // entry.
  char* last = popString(&table);
  EXPECT_EQ(last, first);
  EXPECT_EQ(table.texts, nullptr);
  EXPECT_EQ(popString(&table), nullptr);
  TRACKED_FREE(last);
}

// A table of a game's size (the string constants of many pieces of global
// code) finds each text at its own entry, takes a new array only now and
// then, and after a truncation knows only the texts it kept.
TEST(StringTable, ALargeTableFindsEveryTextAndGrowsNowAndThen) {
  constexpr int32_t kTexts = 50000;
  StringTable table{};
  std::vector<const char*> interned;
  uint32_t size = 0;
  int32_t changes = 0;
  for (int32_t i = 0; i < kTexts; ++i) {
    const std::string text = "text " + std::to_string(i);
    interned.push_back(internString(&table, text.c_str()));
    ASSERT_NE(interned.back(), nullptr);
    ASSERT_EQ(table.texts[i], interned.back());
    const uint32_t now = recordOf(table.texts)->size;
    ASSERT_GE(now, uint32_t(table.count) * sizeof(char*));
    // A changed size stands for a new array. Fewer than 100 changes for 50000 texts means growing
    // by more than 500 entries at a time on average.
    if (now != size) {
      size = now;
      ++changes;
    }
  }
  EXPECT_LT(changes, 100);
  for (int32_t i = 0; i < kTexts; i += 997) {
    const std::string text = "text " + std::to_string(i);
    EXPECT_EQ(findString(&table, text.c_str()), i);
    EXPECT_EQ(internString(&table, text.c_str()), interned[size_t(i)]);
  }
  EXPECT_EQ(stringCount(&table), kTexts);
  truncateStrings(&table, 10);
  EXPECT_EQ(findString(&table, "text 9"), 9);
  EXPECT_EQ(findString(&table, "text 10"), -1);
  EXPECT_EQ(findString(&table, "text 49999"), -1);
  // This text once had index 4000; after the cut to 10 entries it must be stored anew at index 10.
  const char* again = internString(&table, "text 4000");
  EXPECT_EQ(findString(&table, "text 4000"), 10);
  EXPECT_STREQ(again, "text 4000");
  truncateStrings(&table, 0);
  EXPECT_EQ(table.texts, nullptr);
  EXPECT_EQ(findString(&table, "text 0"), -1);
}

}  // namespace
