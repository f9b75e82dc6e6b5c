/*
 * Serves a formatter its arguments by index from a borrowed array of interpreter cells, which must
 * outlive the adapter, and answers an index outside the count with zero or a default
 * FormatPointer.
 */
#include "script/format_cells.h"

CellFormatArguments::CellFormatArguments(const StackCell* cells, TypeNode* const* types,
                                         int32_t count)
    : cells_(cells), types_(types), count_(cells != nullptr && count > 0 ? count : 0) {}

int32_t CellFormatArguments::Count() const { return count_; }

uint32_t CellFormatArguments::Word(int32_t index) const {
  // The constructor sets the count to 0 for null cells, so this range check also keeps a null
  // array from being read.
  return index >= 0 && index < count_ ? cells_[index].value.u : 0;
}

double CellFormatArguments::Double(int32_t index) const {
  return index >= 0 && index < count_ ? cells_[index].value.d : 0.0;
}

FormatPointer CellFormatArguments::Pointer(int32_t index) const {
  FormatPointer pointer;
  if (index < 0 || index >= count_) {
    return pointer;
  }
  const StackCell& cell = cells_[index];
  pointer.address = cell.value.p.address;
  const TypeNode* type = types_ != nullptr ? types_[index] : nullptr;
  // Code and flag must both match; the bounds then keep their defaults.
  if (type != nullptr && type->code == kTypePointer && (type->flags & kTypeFlagUnsafe) != 0) {
    pointer.unsafe = true;
    return pointer;
  }
  pointer.start = cell.value.p.start;
  pointer.end = cell.value.p.end;
  return pointer;
}
