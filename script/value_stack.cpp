#include "script/value_stack.h"

#include <cstddef>

#include "script/memory.h"

int32_t pushValue(ValueStack* stack, const Value& value) {
  if (stack->count % 2 == 0) {
    void* grown = TRACKED_REALLOC(stack->values, size_t(stack->count + 2) * sizeof(Value));
    if (grown == nullptr) return 0;
    stack->values = static_cast<Value*>(grown);
  }
  stack->values[stack->count++] = value;
  return 1;
}

int32_t popValue(ValueStack* stack, Value* destination) {
  if (stack->count == 0) return 0;
  *destination = stack->values[--stack->count];
  if (stack->count == 0) {
    TRACKED_FREE(stack->values);
    stack->values = nullptr;
  } else if (stack->count % 2 == 0) {
    // A failed shrink keeps the larger array, which still holds everything.
    void* shrunk = TRACKED_REALLOC(stack->values, size_t(stack->count) * sizeof(Value));
    if (shrunk != nullptr) stack->values = static_cast<Value*>(shrunk);
  }
  return 1;
}

int32_t valueStackCapacity(const ValueStack* stack) {
  return stack->values == nullptr ? 0 : (stack->count + 1) / 2 * 2;
}
