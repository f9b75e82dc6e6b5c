#include "script/library_access.h"

#include <algorithm>
#include <cstring>

#include "script/address_space.h"
#include "script/machine.h"

namespace {

constexpr uint32_t kAllOnes = 0xffffffffu;

// The bytes from the pointer's address that lie both inside its area and
// inside the script address space; 0 when the address lies in neither.
uint64_t readableSpan(const SafePointer& pointer) {
  const AddressSpace& space = scriptAddressSpace();
  if (!space.Usable()) return 0;
  const uint64_t regionStart = scriptAddress(space.ScriptPartStart());
  const uint64_t regionEnd = regionStart + space.ScriptPartSize();
  const uint64_t address = pointer.address;
  const uint64_t first = std::max<uint64_t>(pointer.start, regionStart);
  const uint64_t last = std::min<uint64_t>(pointer.end, regionEnd);
  if (address < first || address >= last) return 0;
  return last - address;
}

}  // namespace

const LibraryFunction* findLibraryFunction(const LibraryFunction* rows, int32_t count,
                                           const char* name) {
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(rows[i].name, name) == 0) return &rows[i];
  }
  return nullptr;
}

int32_t libraryArgumentCount() { return builtinArgumentCount(); }

int32_t intArgument(int32_t k) {
  const StackCell* cell = builtinArgument(k);
  return cell != nullptr ? cell->value.i : 0;
}

uint32_t unsignedArgument(int32_t k) {
  const StackCell* cell = builtinArgument(k);
  return cell != nullptr ? cell->value.u : 0;
}

double doubleArgument(int32_t k) {
  const StackCell* cell = builtinArgument(k);
  return cell != nullptr ? cell->value.d : 0.0;
}

SafePointer pointerArgument(int32_t k) {
  const StackCell* cell = builtinArgument(k);
  if (cell == nullptr) return SafePointer{0, 0, 0};
  const TypeNode* type = builtinArgumentType(k);
  if (type != nullptr && type->code == kTypePointer && (type->flags & kTypeFlagUnsafe) != 0)
    return SafePointer{cell->value.p.address, 0, kAllOnes};
  return cell->value.p;
}

CopiedArguments::CopiedArguments(int32_t first) {
  const int32_t count = libraryArgumentCount();
  if (first < 0 || first >= count) return;
  values_.reserve(size_t(count - first));
  pointers_.reserve(size_t(count - first));
  for (int32_t k = first; k < count; ++k) {
    const StackCell* cell = builtinArgument(k);
    values_.push_back(cell != nullptr ? cell->value : Value{});
    pointers_.push_back(pointerArgument(k));
  }
}

uint32_t CopiedArguments::Word(int32_t index) const {
  return index >= 0 && index < Count() ? values_[size_t(index)].u : 0;
}

double CopiedArguments::Double(int32_t index) const {
  return index >= 0 && index < Count() ? values_[size_t(index)].d : 0.0;
}

SafePointer CopiedArguments::Pointer(int32_t index) const {
  return index >= 0 && index < Count() ? pointers_[size_t(index)] : SafePointer{0, 0, 0};
}

bool checkArea(const SafePointer& pointer, uint64_t size, const char* access) {
  if (size == 0) return true;
  // No area reaches 4 GiB, so a clamped size fails as the whole one would.
  const uint32_t checked = static_cast<uint32_t>(std::min<uint64_t>(size, kAllOnes));
  if (checkedAddress(pointer, checked, access) != nullptr) return true;
  faultBuiltinCall();
  return false;
}

bool boundedStringLength(const SafePointer& pointer, uint32_t limit, uint32_t* length) {
  *length = 0;
  if (limit == 0) return true;
  const uint64_t span = readableSpan(pointer);
  const uint64_t scanned = std::min<uint64_t>(span, limit);
  if (scanned > 0) {
    const void* found = std::memchr(areaAddress(pointer), 0, size_t(scanned));
    if (found != nullptr) {
      *length = static_cast<uint32_t>(static_cast<const char*>(found) - areaAddress(pointer));
      return true;
    }
  }
  if (scanned == limit) {
    *length = limit;
    return true;
  }
  // The area ends before the string does: a read of one byte more than it
  // holds fails with the message of whichever end comes first.
  checkArea(pointer, span + 1, kAccessRead);
  return false;
}

bool stringLength(const SafePointer& pointer, uint32_t* length) {
  // No area holds 4 GiB, so this limit is never reached before the end.
  return boundedStringLength(pointer, kAllOnes, length);
}

void faultBuiltinCall() { endRunAfterHostCall(); }
