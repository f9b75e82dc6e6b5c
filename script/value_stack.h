// The small value stack: a growable array of values that grows and shrinks
// two values at a time while it is small, and by half of itself beyond (the
// free global cells, the preprocessor's macros).
#pragma once

#include <cstdint>

#include "script/value.h"

// Its capacity is the count rounded up to an even number up to 64 values.
struct ValueStack {
  int32_t count;
  Value* values;     // tracked
  int32_t capacity;  // values the array holds
};

// 0 when the array cannot grow (nothing pushed).
int32_t pushValue(ValueStack* stack, const Value& value);
int32_t popValue(ValueStack* stack, Value* destination);
int32_t valueStackCapacity(const ValueStack* stack);

// The capacity of an array that grows step entries at a time while it is
// small, when it is full at count entries; and its capacity once count
// entries are left in it (the same when it keeps its array). Arrays of a
// game's size grow and shrink by half of themselves, so that they are not
// copied at every step.
int32_t grownCapacity(int32_t count, int32_t step);
int32_t shrunkCapacity(int32_t count, int32_t capacity, int32_t step);
