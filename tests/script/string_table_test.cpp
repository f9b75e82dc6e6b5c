#include <gtest/gtest.h>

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
  char* last = popString(&table);
  EXPECT_EQ(last, first);
  EXPECT_EQ(table.texts, nullptr);
  EXPECT_EQ(popString(&table), nullptr);
  TRACKED_FREE(last);
}

}  // namespace
