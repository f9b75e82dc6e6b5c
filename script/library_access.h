// How the C library's host functions read their argument cells and reach
// the memory their pointer arguments let them touch.
//
// A host function may read or write through a pointer argument only the
// bytes between the pointer's start and its end, and only inside the script
// address space. Before it touches anything it checks the whole access; one
// that does not fit touches nothing, writes the machine's own message
// ("READ" or "WRITE", then ": attempted beyond allowed access area\n" or
// ": attempted before allowed access area\n") and faults the call, which
// stops the run as a fault of the machine's own does. A null address never
// fits. An access of 0 bytes touches nothing and always fits.
#pragma once

#include <cstdint>
#include <vector>

#include "script/value.h"

// One function of the library: its name, its host function and the
// prototype text the binding declares for it (null for the functions that
// have none).
struct LibraryFunction {
  const char* name;
  HostFunction function;
  const char* prototype;
};

// The row of that name, null when there is none.
const LibraryFunction* findLibraryFunction(const LibraryFunction* rows, int32_t count,
                                           const char* name);

// The cells the call pushed (the built-in argument count).
int32_t libraryArgumentCount();
// Argument k (0 the first) read as its type in the cell; an argument the call
// did not push reads as 0.
int32_t intArgument(int32_t k);
uint32_t unsignedArgument(int32_t k);
double doubleArgument(int32_t k);
// A safe pointer as it is; a cell typed as an unsafe pointer carries only its
// address and may reach everything (start 0, end all ones). An argument the
// call did not push is a null pointer with an empty area.
SafePointer pointerArgument(int32_t k);

// The call's arguments from one argument on, copied into host memory when
// the copy is made, each read as the functions above read it. A function
// that writes script data and then goes on with its arguments (formatted
// output, a scan) reads them from such a copy: a check made on the copy
// holds for every later use, even when the writes reach the argument cells
// themselves, as C's own arguments, passed by value, are not changed by what
// the call writes. Index 0 is the first copied argument; an index past the
// copy reads as an argument the call did not push.
class CopiedArguments {
public:
  explicit CopiedArguments(int32_t first);

  int32_t Count() const { return static_cast<int32_t>(values_.size()); }
  uint32_t Word(int32_t index) const;
  int32_t Int(int32_t index) const { return static_cast<int32_t>(Word(index)); }
  double Double(int32_t index) const;
  SafePointer Pointer(int32_t index) const;

private:
  std::vector<Value> values_;
  std::vector<SafePointer> pointers_;
};

// Whether size bytes at the pointer's address may be accessed; false after
// the message and the fault of the call.
bool checkArea(const SafePointer& pointer, uint64_t size, const char* access);

// The length of the string at the pointer, found by reading at most limit
// characters: the position of its NUL, or limit when no NUL comes first.
// Every character read must lie inside the area; false after the READ
// message and the fault of the call when the area ends before the NUL or the
// limit.
bool boundedStringLength(const SafePointer& pointer, uint32_t limit, uint32_t* length);
// The same with no limit: the string's NUL must lie inside the area.
bool stringLength(const SafePointer& pointer, uint32_t* length);

// The host address of a pointer that a check has passed.
inline char* areaAddress(const SafePointer& pointer) {
  return reinterpret_cast<char*>(static_cast<uintptr_t>(pointer.address));
}

// Faults the running call: the run stops when the host function returns.
void faultBuiltinCall();

// Results by the host-call convention.
inline Value* returnInt(Value* result, int32_t value) {
  *result = Value{};
  result->i = value;
  return result;
}
inline Value* returnDouble(Value* result, double value) {
  *result = Value{};
  result->d = value;
  return result;
}
inline Value* returnPointer(Value* result, const SafePointer& pointer) {
  *result = Value{};
  result->p = pointer;
  return result;
}
// A null pointer whose area is empty, the result of a failed allocation.
inline Value* returnNullPointer(Value* result) {
  return returnPointer(result, SafePointer{0, 0, 0});
}
