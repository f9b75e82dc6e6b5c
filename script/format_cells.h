// The script form of formatted output reads its arguments from interpreter
// cells: the library's printf family hands the cells after the format to
// formatOutput through this adapter.
#pragma once

#include <cstdint>

#include "script/value.h"
#include "utils/format.h"

class CellFormatArguments final : public FormatArguments {
public:
  CellFormatArguments(const StackCell* cells, int32_t count);

  int32_t Count() const override;
  uint32_t Word(int32_t index) const override;
  double Double(int32_t index) const override;
  // A cell typed as an unsafe pointer carries only its address; every other
  // cell is read as a safe pointer, so an untyped cell is bounded too.
  FormatPointer Pointer(int32_t index) const override;

private:
  const StackCell* cells_;
  int32_t count_;
};
