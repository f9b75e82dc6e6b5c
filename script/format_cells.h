// The script form of formatted output reads its arguments from interpreter
// cells: the library's printf family hands the cells after the format to
// formatOutput through this adapter.
#pragma once

#include <cstdint>

#include "script/value.h"
#include "utils/format.h"

class CellFormatArguments final : public FormatArguments {
public:
  // types is the host's own record of the cells' types, one per cell (null
  // when none is kept: every cell is then a safe pointer); the type words
  // inside the cells are script data and are never read.
  CellFormatArguments(const StackCell* cells, TypeNode* const* types, int32_t count);

  int32_t Count() const override;
  uint32_t Word(int32_t index) const override;
  double Double(int32_t index) const override;
  // A cell the host typed as an unsafe pointer carries only its address;
  // every other cell is read as a safe pointer, so an untyped cell is
  // bounded too.
  FormatPointer Pointer(int32_t index) const override;

private:
  const StackCell* cells_;
  TypeNode* const* types_;
  int32_t count_;
};
