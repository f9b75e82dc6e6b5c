#include <gtest/gtest.h>

#include "script/memory.h"
#include "script/value.h"
#include "script/value_stack.h"

namespace {

TEST(ValueStack, CapacityIsTheCountRoundedUpToEven) {
  ValueStack stack{};
  Value dummy{};
  EXPECT_EQ(popValue(&stack, &dummy), 0);
  const int32_t expected[] = {2, 2, 4, 4, 6};
  for (int32_t i = 0; i < 5; ++i) {
    Value v{};
    v.i = 10 + i;
    ASSERT_EQ(pushValue(&stack, v), 1);
    EXPECT_EQ(valueStackCapacity(&stack), expected[i]);
    EXPECT_EQ(recordOf(stack.values)->size, uint32_t(expected[i]) * sizeof(Value));
  }
  Value out{};
  out.i = -7;
  for (int32_t i = 4; i >= 0; --i) {
    ASSERT_EQ(popValue(&stack, &out), 1);
    EXPECT_EQ(out.i, 10 + i);
  }
  EXPECT_EQ(stack.values, nullptr);
  EXPECT_EQ(stack.count, 0);
  out.i = -7;
  EXPECT_EQ(popValue(&stack, &out), 0);
  EXPECT_EQ(out.i, -7);
}

TEST(ValueStack, ThreePushesGiveCapacityFour) {
  ValueStack stack{};
  for (int i = 0; i < 3; ++i) pushValue(&stack, Value{});
  EXPECT_EQ(valueStackCapacity(&stack), 4);
  Value out;
  while (popValue(&stack, &out)) {
  }
  EXPECT_EQ(stack.values, nullptr);
}

// A stack of a game's size (the freed cells of a game of many globals)
// takes a new array a few times as it grows and shrinks, not at every
// second push, and gives its values back last in, first out.
TEST(ValueStack, ALargeStackTakesANewArrayOnlyNowAndThen) {
  constexpr int32_t kValues = 100000;
  ValueStack stack{};
  int32_t changes = 0;
  int32_t capacity = 0;
  for (int32_t i = 0; i < kValues; ++i) {
    Value v{};
    v.i = i;
    ASSERT_EQ(pushValue(&stack, v), 1);
    ASSERT_GE(valueStackCapacity(&stack), stack.count);
    ASSERT_EQ(recordOf(stack.values)->size, uint32_t(valueStackCapacity(&stack)) * sizeof(Value));
    if (valueStackCapacity(&stack) != capacity) {
      capacity = valueStackCapacity(&stack);
      ++changes;
    }
  }
  EXPECT_LT(changes, 80);
  changes = 0;
  for (int32_t i = kValues - 1; i >= 0; --i) {
    Value out{};
    ASSERT_EQ(popValue(&stack, &out), 1);
    ASSERT_EQ(out.i, i);
    if (valueStackCapacity(&stack) != capacity) {
      capacity = valueStackCapacity(&stack);
      ++changes;
    }
  }
  EXPECT_LT(changes, 80);
  EXPECT_EQ(stack.values, nullptr);
  EXPECT_EQ(valueStackCapacity(&stack), 0);
}

}  // namespace
