/*
 * Checks how printf-style conversions draw their values from an array of script stack cells. The
 * pointer tests lay out a small block on the script heap and put its address in a cell, and Format
 * runs the formatter into a fixed local buffer. Several blocks have no NUL or too few bytes left,
 * so the output or the bytes behind a store show whether the pointer's end address stopped the
 * access.
 */
#include "script/format_cells.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/address_space.h"

namespace {

struct ScriptBlock {
  explicit ScriptBlock(size_t size)
      : data(static_cast<char*>(scriptHeapCalloc(1, size))), size(size) {}
  ~ScriptBlock() { scriptHeapFree(data); }
  // The offset moves the current address alone; base and end stay those of the whole block, so
  // Pointer(2) of 8 bytes leaves six in reach.
  SafePointer Pointer(size_t offset = 0) const {
    return {scriptAddress(data + offset), scriptAddress(data), scriptAddress(data + size)};
  }
  char* data;
  size_t size;
};

std::string Format(const char* format, const StackCell* cells, int32_t count,
                   TypeNode* const* types = nullptr) {
  char buffer[128];
  BoundedBuffer sink{buffer, sizeof(buffer), 0};
  CellFormatArguments args(cells, types, count);
  formatOutput(AppendToBoundedBuffer, &sink, format, args);
  // A count of 128 or more is cut to 127 characters, so the length never runs past the buffer.
  return std::string(buffer, sink.count < sizeof(buffer) ? sink.count : sizeof(buffer) - 1);
}

TEST(CellFormatArguments, ReadsWordsDoublesAndBoundedStrings) {
  ScriptBlock text(8);
  memcpy(text.data, "abcdefgh", 8);  // no NUL inside the area
  StackCell cells[3] = {};
  cells[0].value.i = -7;
  cells[1].value.d = 2.5;
  cells[2].value.p = text.Pointer(2);
  EXPECT_EQ(Format("%d %.1f %s", cells, 3), "-7 2.5 cdefgh");
}

TEST(CellFormatArguments, UnsafePointerReadsToTheNul) {
  ScriptBlock text(8);
  memcpy(text.data, "xyz", 4);
  TypeNode unsafePointer{};
  unsafePointer.code = kTypePointer;
  unsafePointer.flags = kTypeFlagUnsafe;
  StackCell cell{};
  // Base and end are zero, so the pointer has no bounds of its own; the unsafe flag in the type
  // list makes the read go on to the NUL.
  cell.value.p = {scriptAddress(text.data), 0, 0};
  TypeNode* types[1] = {&unsafePointer};
  EXPECT_EQ(Format("[%s]", &cell, 1, types), "[xyz]");
}

// The type word inside a cell is script data: only the host's own record of
// the type decides whether a pointer is bounded.
TEST(CellFormatArguments, TheTypeWordInsideACellDecidesNothing) {
  ScriptBlock text(8);
  memcpy(text.data, "abcdefgh", 8);  // no NUL inside the area
  TypeNode unsafePointer{};
  unsafePointer.code = kTypePointer;
  unsafePointer.flags = kTypeFlagUnsafe;
  TypeNode safePointer{};
  safePointer.code = kTypePointer;
  StackCell cell{};
  cell.value.p = text.Pointer(4);
  cell.type = &unsafePointer;
  TypeNode* none[1] = {nullptr};
  TypeNode* safe[1] = {&safePointer};
  EXPECT_EQ(Format("[%s]", &cell, 1), "[efgh]");
  EXPECT_EQ(Format("[%s]", &cell, 1, none), "[efgh]");
  EXPECT_EQ(Format("[%s]", &cell, 1, safe), "[efgh]");
  // A forged word that points nowhere is never followed.
  cell.type = reinterpret_cast<TypeNode*>(uintptr_t(0x41414140));
  EXPECT_EQ(Format("[%s]", &cell, 1, safe), "[efgh]");
}

TEST(CellFormatArguments, CountStoresOnlyWhereFourBytesFit) {
  ScriptBlock area(6);
  StackCell cells[2] = {};
  cells[0].value.p = area.Pointer(0);
  cells[1].value.p = area.Pointer(3);  // three bytes left: no store
  memset(area.data, 0x11, 6);
  // The first %n stores 2, for "ab". The second would cover bytes 3 to 6 of a 6-byte block, so the
  // 0x11 filler in bytes 4 and 5 must survive.
  Format("ab%ncd%n", cells, 2);
  int32_t stored;
  memcpy(&stored, area.data, 4);
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(static_cast<unsigned char>(area.data[4]), 0x11);
  EXPECT_EQ(static_cast<unsigned char>(area.data[5]), 0x11);
}

TEST(CellFormatArguments, ConversionsPastTheLastCellTakeZero) {
  StackCell cell{};
  cell.value.i = 5;
  EXPECT_EQ(Format("%d %d %s|", &cell, 1), "5 0 |");
  // The count claims three cells but the array is null, which also gives zero.
  EXPECT_EQ(Format("%d", nullptr, 3), "0");
}

}  // namespace
