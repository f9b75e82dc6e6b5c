/*
 * Checks that findKeyword matches whole texts among the first count entries and otherwise gives 0;
 * "include", third here, misses at count 2.
 */
#include <gtest/gtest.h>

#include "script/keywords.h"

namespace {

TEST(FindKeyword, MatchesWholeTextsOnly) {
  const KeywordEntry table[] = {{"int", 306}, {"if", 305}, {"include", 400}};
  EXPECT_EQ(findKeyword(table, "if", 3), 305);
  EXPECT_EQ(findKeyword(table, "include", 3), 400);
  EXPECT_EQ(findKeyword(table, "in", 3), 0);
  EXPECT_EQ(findKeyword(table, "ints", 3), 0);
  EXPECT_EQ(findKeyword(table, "include", 2), 0);
}

}  // namespace
