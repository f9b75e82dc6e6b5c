#include "script/value_stack.h"

#include <cstddef>

#include "script/memory.h"

namespace {

// Up to this many entries an array holds its count rounded up to its step;
// a larger one grows and shrinks by half of itself, so that an array of a
// game's size (every freed cell of a large game) is not copied at every
// step.
constexpr int32_t kExactEntries = 64;

int32_t roundUp(int32_t count, int32_t step) { return (count + step - 1) / step * step; }

bool resize(ValueStack* stack, int32_t capacity) {
  void* moved = TRACKED_REALLOC(stack->values, size_t(capacity) * sizeof(Value));
  if (moved == nullptr) return false;
  stack->values = static_cast<Value*>(moved);
  stack->capacity = capacity;
  return true;
}

}  // namespace

int32_t grownCapacity(int32_t count, int32_t step) {
  const int32_t exact = count + step;
  return exact > kExactEntries ? count + count / 2 : exact;
}

int32_t shrunkCapacity(int32_t count, int32_t capacity, int32_t step) {
  const int32_t exact = roundUp(count, step);
  if (capacity <= kExactEntries) return exact < capacity ? exact : capacity;
  if (count > capacity / 3) return capacity;
  return exact > kExactEntries ? count + count / 2 : exact;
}

int32_t pushValue(ValueStack* stack, const Value& value) {
  if (stack->count == stack->capacity && !resize(stack, grownCapacity(stack->count, 2))) return 0;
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
    return 1;
  }
  // A failed shrink keeps the larger array, which still holds everything.
  const int32_t capacity = shrunkCapacity(stack->count, stack->capacity, 2);
  if (capacity != stack->capacity) resize(stack, capacity);
  return 1;
}

int32_t valueStackCapacity(const ValueStack* stack) {
  return stack->values == nullptr ? 0 : stack->capacity;
}
