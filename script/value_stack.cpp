#include "script/value_stack.h"

#include <cstddef>

#include "script/memory.h"

namespace {

// Up to this many values the array holds the count rounded up to an even
// number. A larger stack grows and shrinks by half of itself, so that a
// stack of a game's size (every freed cell of a large game) is not copied
// at every second push.
constexpr int32_t kEvenSteps = 64;

bool resize(ValueStack* stack, int32_t capacity) {
  void* moved = TRACKED_REALLOC(stack->values, size_t(capacity) * sizeof(Value));
  if (moved == nullptr) return false;
  stack->values = static_cast<Value*>(moved);
  stack->capacity = capacity;
  return true;
}

}  // namespace

int32_t pushValue(ValueStack* stack, const Value& value) {
  if (stack->count == stack->capacity) {
    int32_t capacity = stack->count + 2;
    if (capacity > kEvenSteps) capacity = stack->count + stack->count / 2;
    if (!resize(stack, capacity)) return 0;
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
    stack->capacity = 0;
  } else if (stack->capacity <= kEvenSteps) {
    // A failed shrink keeps the larger array, which still holds everything.
    if (stack->count % 2 == 0) resize(stack, stack->count);
  } else if (stack->count <= stack->capacity / 3) {
    const int32_t even = stack->count + stack->count % 2;
    resize(stack, even > kEvenSteps ? stack->count + stack->count / 2 : even);
  }
  return 1;
}

int32_t valueStackCapacity(const ValueStack* stack) {
  return stack->values == nullptr ? 0 : stack->capacity;
}
