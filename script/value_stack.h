// The small value stack: a growable array of values that grows and shrinks
// two values at a time (the free global cells, the preprocessor's macros).
#pragma once

#include <cstdint>

#include "script/value.h"

// Its capacity is the count rounded up to an even number.
struct ValueStack {
  int32_t count;
  Value* values;  // tracked
};

// 0 when the array cannot grow (nothing pushed).
int32_t pushValue(ValueStack* stack, const Value& value);
int32_t popValue(ValueStack* stack, Value* destination);
int32_t valueStackCapacity(const ValueStack* stack);
