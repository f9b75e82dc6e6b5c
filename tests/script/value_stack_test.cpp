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

}  // namespace
