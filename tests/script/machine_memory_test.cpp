// Checked pointers: the access check at both ends of an area, loads and
// stores through pointers of every width, pointer arithmetic, variables and
// their cells, block copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/data_cells.h"
#include "tests/script/machine_fixture.h"

namespace machine_test {
namespace {

// Checks the interpreter's memory rules by example. One test calls the access check directly; the
// others assemble a few instruction rows, run them, and compare the run status, the collected
// messages, the result cell and the bytes left in memory. The row tables feed loops or
// parameterised tests, so a new case is usually a new row. Messages pile up in one list shared by
// the runs of a test, so a test that expects a second fault must clear the list first. Global
// cells keep their contents between runs, and some checks read what an earlier run stored.
struct AccessRow {
  const char* name;
  uint32_t address, start, end, size;
  const char* access;
  int32_t expected;
  const char* message;
};

// The end is exclusive: 104 + 4 = 108 passes against an end of 108, while 106 + 4 = 110 does not.
// Address 96 with size 8 breaks both ends of 100..102, since 96 < 100 and 104 > 102, and fixes
// which message wins. In the last row a 32-bit sum of 0xfffffffe + 4 would wrap to 2 and pass, so
// the check has to be made without that wrap.
const AccessRow kAccessRows[] = {
    {"inside", 100, 100, 108, 4, "READ", 1, ""},
    {"the last four bytes", 104, 100, 108, 4, "READ", 1, ""},
    {"two bytes before the end", 106, 100, 108, 4, "READ", 0, kReadBeyond},
    {"one byte before the start", 99, 100, 108, 4, "READ", 0, kReadBefore},
    {"before and beyond reports beyond", 96, 100, 102, 8, "WRITE", 0, kWriteBeyond},
    {"write before", 50, 100, 108, 1, "WRITE", 0, kWriteBefore},
    {"nothing at the end", 108, 100, 108, 0, "READ", 1, ""},
    {"an unsafe pointer passes", 12345, 0, 0xffffffffu, 4, "READ", 1, ""},
    {"the sum does not wrap near 2^32", 0xfffffffeu, 0, 0xffffffffu, 4, "READ", 0, kReadBeyond},
};

using MachineAccessCheckTest = MachineTest;

TEST_F(MachineAccessCheckTest, ChecksBothEndsAndReportsByName) {
  for (const AccessRow& row : kAccessRows) {
    SCOPED_TRACE(row.name);
    // The comparison below takes the whole joined text, so a message left by the previous row
    // would fail a row that expects none.
    messages().clear();
    EXPECT_EQ(checkAccess(row.address, row.start, row.end, row.access, row.size), row.expected);
    EXPECT_EQ(allMessages(), row.message);
  }
}

// One width of memory access through a pointer: how to load, how to store
// and how to put a value of it on the stack.
struct WidthRow {
  const char* name;
  // Signed and unsigned variants differ in the load, which has to widen the value; for char and
  // short both variants share one store opcode.
  uint32_t load;
  uint32_t store;
  // Bytes the access covers, from which the tests work out the last valid offset and the first
  // invalid one.
  uint32_t size;
};

// The long long rows have size 4, like int and long. A pointer takes 12 bytes: its address, start
// and end words of four bytes each.
const WidthRow kWidths[] = {
    {"char", OP_LOAD_CHAR_AT, OP_STORE_CHAR_AT, 1},
    {"unsigned_char", OP_LOAD_UCHAR_AT, OP_STORE_CHAR_AT, 1},
    {"short", OP_LOAD_SHORT_AT, OP_STORE_SHORT_AT, 2},
    {"unsigned_short", OP_LOAD_USHORT_AT, OP_STORE_SHORT_AT, 2},
    {"int", OP_INT_LOAD_AT, OP_INT_STORE_AT, 4},
    {"unsigned", OP_UINT_LOAD_AT, OP_UINT_STORE_AT, 4},
    {"long", OP_LONG_LOAD_AT, OP_LONG_STORE_AT, 4},
    {"unsigned_long", OP_ULONG_LOAD_AT, OP_ULONG_STORE_AT, 4},
    {"long_long", OP_LLONG_LOAD_AT, OP_LLONG_STORE_AT, 4},
    {"float", OP_LOAD_FLOAT_AT, OP_STORE_FLOAT_AT, 4},
    {"double", OP_DOUBLE_LOAD_AT, OP_DOUBLE_STORE_AT, 8},
    {"pointer", OP_PTR_LOAD_AT, OP_PTR_STORE_AT, 12},
    {"unsafe_word", OP_LOAD_WORD_AT_UNSAFE, OP_STORE_WORD_AT, 4},
};

// An area of 16 bytes with 8 guard bytes on either side.
class MachineWidthTest : public MachineTest, public ::testing::WithParamInterface<WidthRow> {
protected:
  // Must be at least as large as the widest row, 12 bytes for a pointer, or the offset kArea -
  // size would wrap below zero.
  static constexpr uint32_t kArea = 16;
  void SetUp() override {
    MachineTest::SetUp();
    // Layout of the 32 bytes: guard 0..7, area 8..23, guard 24..31. The guards are real memory of
    // the same block, so a fault just outside the area comes from the pointer's bounds and not
    // from unmapped memory.
    block_ = data(kArea + 16);
    // The filler differs from the zero bytes that the tests store, so every byte written shows up.
    std::memset(block_, 0x5a, kArea + 16);
    area_ = over(block_ + 8, kArea);
  }
  // Shifts the address and keeps the bounds, which is what lets a test aim outside the area. An
  // offset of -1 becomes 0xffffffff, and the unsigned addition wraps to the address one below the
  // start.
  SafePointer at(int32_t offset) const {
    SafePointer moved = area_;
    moved.address += uint32_t(offset);
    return moved;
  }
  // Gives a zero in the form the store expects on the stack: a double for both floating widths,
  // since the float store converts it, and three zero words for a pointer. All of these are zero
  // in every byte, so one expectation serves all widths.
  Op valueOfWidth() const {
    const WidthRow& row = GetParam();
    if (row.store == OP_DOUBLE_STORE_AT || row.store == OP_STORE_FLOAT_AT)
      return opDouble(OP_DOUBLE_LOAD_IMM, 0.0);
    if (row.store == OP_PTR_STORE_AT) return opPointer(OP_PTR_LOAD_IMM, SafePointer{0, 0, 0});
    return op(OP_INT_LOAD_IMM, 0);
  }
  // The load replaces the pointer in the top cell with the value it reads, so no second cell is
  // needed.
  RunStatus load(int32_t offset) {
    return run({opPointer(OP_PTR_LOAD_IMM, at(offset)), op(GetParam().load), op(OP_HALT)});
  }
  // OP_ADJUST_TOP moves to a fresh cell before the value is loaded; without it the value would
  // overwrite the pointer the store needs on its left.
  RunStatus store(int32_t offset) {
    return run({opPointer(OP_PTR_LOAD_IMM, at(offset)), op(OP_ADJUST_TOP, 1), valueOfWidth(),
                op(GetParam().store), op(OP_HALT)});
  }
  // Scans the guards as well as the area, so a partial or misplaced write is seen wherever it
  // lands in the block.
  bool untouched() const {
    for (uint32_t i = 0; i < kArea + 16; ++i) {
      if (block_[i] != 0x5a) return false;
    }
    return true;
  }
  unsigned char* block_ = nullptr;
  SafePointer area_{};
};

TEST_P(MachineWidthTest, TheLastBytesOfTheAreaCanBeRead) {
  // For a double this is offset 16 - 8 = 8, so the access ends exactly at the exclusive end.
  EXPECT_EQ(load(int32_t(kArea - GetParam().size)), RunStatus::kFinished);
  EXPECT_EQ(load(0), RunStatus::kFinished);
  EXPECT_TRUE(messages().empty()) << allMessages();
}

TEST_P(MachineWidthTest, ReadingPastEitherEndFails) {
  // One byte further than the last valid offset: a double at 9 would end at 17 in an area of 16.
  EXPECT_EQ(load(int32_t(kArea - GetParam().size + 1)), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBeyond);
  messages().clear();
  // At -1 every width still ends inside the area, so the lower bound alone is broken and the
  // message must be the one for before.
  EXPECT_EQ(load(-1), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBefore);
}

TEST_P(MachineWidthTest, WritingPastEitherEndFailsAndWritesNothing) {
  EXPECT_EQ(store(int32_t(kArea - GetParam().size + 1)), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
  messages().clear();
  EXPECT_EQ(store(-1), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBefore);
  // Checked after both faults, so it shows that the bounds are tested before the first byte is
  // written, even where part of the value would have fitted.
  EXPECT_TRUE(untouched());
}

TEST_P(MachineWidthTest, AStoreAtTheEndWritesExactlyItsBytes) {
  const uint32_t size = GetParam().size;
  ASSERT_EQ(store(int32_t(kArea - size)), RunStatus::kFinished);
  for (uint32_t i = 0; i < kArea + 16; ++i) {
    // Indexes count from the block, so the area ends at 8 + 16 = 24. A short covers bytes 22 and
    // 23; those become zero and the other thirty keep the filler.
    const bool inside = i >= 8 + kArea - size && i < 8 + kArea;
    EXPECT_EQ(block_[i], inside ? 0 : 0x5a) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, MachineWidthTest, ::testing::ValuesIn(kWidths),
                         [](const ::testing::TestParamInfo<WidthRow>& info) {
                           // GoogleTest builds the test name from this and rejects spaces, which
                           // is why these rows use underscores while rows that only feed
                           // SCOPED_TRACE have spaces.
                           return std::string(info.param.name);
                         });

using MachinePointerTest = MachineTest;

// Memory holds ff 80 00 00, as the block starts zeroed. Read little-endian, the short is 0x80ff,
// whose top bit is set, so the signed load gives 0xffff80ff; the word load takes the two zero
// bytes too and stays 0x80ff.
TEST_F(MachinePointerTest, NarrowLoadsWidenBySignedness) {
  unsigned char* bytes = data(4);
  bytes[0] = 0xff;
  bytes[1] = 0x80;
  const SafePointer pointer = over(bytes, 4);
  struct Row {
    const char* name;
    uint32_t opcode;
    uint32_t expected;
  };
  const Row rows[] = {
      {"unsigned byte", OP_LOAD_UCHAR_AT, 0xff},
      {"signed byte", OP_LOAD_CHAR_AT, 0xffffffffu},
      {"unsigned short", OP_LOAD_USHORT_AT, 0x80ff},
      {"signed short", OP_LOAD_SHORT_AT, 0xffff80ffu},
      {"word", OP_INT_LOAD_AT, 0x80ff},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, pointer), op(row.opcode), op(OP_HALT)}),
              RunStatus::kFinished);
    // Compares all 32 bits, so a load that left the upper bytes unextended would be noticed.
    EXPECT_EQ(runResult().u, row.expected);
  }
}

// The value of an assignment here is the right operand before narrowing. Storing 0x1234 as a char
// writes 0x34 and leaves the next byte zero, yet the result is still 0x1234.
TEST_F(MachinePointerTest, StoresLeaveTheStoredValueInTheLeftCell) {
  unsigned char* bytes = data(8);
  ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, over(bytes, 8)), op(OP_ADJUST_TOP, 1),
                 op(OP_INT_LOAD_IMM, 0x1234), op(OP_STORE_CHAR_AT), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(bytes[0], 0x34);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(runResult().u, 0x1234u);

  ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, over(bytes, 8)), op(OP_ADJUST_TOP, 1),
                 opDouble(OP_DOUBLE_LOAD_IMM, 0.1), op(OP_STORE_FLOAT_AT), op(OP_HALT)}),
            RunStatus::kFinished);
  float stored;
  std::memcpy(&stored, bytes, sizeof stored);
  EXPECT_EQ(stored, 0.1f);
  // The result is the double 0.1, not the rounded float in memory; the two compare unequal, so
  // this tells them apart.
  EXPECT_EQ(runResult().d, 0.1);
}

// The four bytes read become the address, and the bounds are made up as 0 to 0xffffffff. The word
// is never followed, so it need not point at anything.
TEST_F(MachinePointerTest, UnsafeWordLoadGivesAnUnboundedPointer) {
  unsigned char* bytes = data(4);
  const uint32_t word = 0x12345678u;
  std::memcpy(bytes, &word, 4);
  ASSERT_EQ(
      run({opPointer(OP_PTR_LOAD_IMM, over(bytes, 4)), op(OP_LOAD_WORD_AT_UNSAFE), op(OP_HALT)}),
      RunStatus::kFinished);
  EXPECT_EQ(runResult().p.address, word);
  EXPECT_EQ(runResult().p.start, 0u);
  EXPECT_EQ(runResult().p.end, 0xffffffffu);
}

// An unsafe pointer passes the area check but never reaches memory outside
// the script address space.
TEST_F(MachinePointerTest, UnsafePointersStayInsideTheScriptSpace) {
  unsigned char* bytes = data(4);
  bytes[0] = 7;
  ASSERT_EQ(
      run({opPointer(OP_PTR_LOAD_IMM, unsafePointer(bytes)), op(OP_LOAD_UCHAR_AT), op(OP_HALT)}),
      RunStatus::kFinished);
  EXPECT_EQ(runResult().u, 7u);
  // Address 16 fits the bounds 0 to 0xffffffff, and nothing can lie before a start of 0. The fault
  // therefore has to come from a second check against the script space, which reports with the
  // same text as an access before the area.
  EXPECT_EQ(run({opPointer(OP_PTR_LOAD_IMM, SafePointer{16, 0, 0xffffffffu}), op(OP_INT_LOAD_AT),
                 op(OP_HALT)}),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBefore);
}

// Interpreter records and the allocator's bookkeeping lie outside the part
// of the space that scripts reach: an unsafe store to them faults as one
// before the area, and writes nothing, while script data of every kind is
// reached.
struct ReachRow {
  const char* name;
  // A function rather than a stored address, because the table is built before the tests run while
  // the blocks and heap limits are wanted when the row is used.
  unsigned char* (*address)();
  const char* message;  // empty: the store is made
};

// The script part is guarded as a range, not per allocation, so a freed block and space not yet
// handed out are both reachable. The two end rows step back 4 bytes so that the four-byte store
// finishes exactly at the limit.
const ReachRow kReachRows[] = {
    {"ARecord", [] { return static_cast<unsigned char*>(scriptHeapCalloc(1, 16)); }, kWriteBefore},
    {"TheLastByteBeforeTheScriptPart",
     [] { return const_cast<unsigned char*>(scriptAddressSpace().ScriptPartStart()) - 1; },
     kWriteBefore},
    {"ADataBlock", [] { return static_cast<unsigned char*>(scriptDataCalloc(1, 16)); }, ""},
    {"AFreedDataBlock",
     [] {
       auto* block = static_cast<unsigned char*>(scriptDataCalloc(1, 16));
       scriptDataFree(block);
       return block;
     },
     ""},
    {"AGlobalCell", [] { return dataCells().globalCells[0].value.bytes; }, ""},
    {"TheDataPartsUncarvedEnd",
     [] {
       AddressSpace& space = scriptAddressSpace();
       return const_cast<unsigned char*>(space.ScriptPartStart()) + space.DataHeapSize() - 4;
     },
     ""},
    {"TheLastBytesOfTheSpace",
     [] {
       AddressSpace& space = scriptAddressSpace();
       return const_cast<unsigned char*>(space.RegionStart()) + space.RegionSize() - 4;
     },
     ""},
};

class UnsafeReachTest : public MachineTest, public ::testing::WithParamInterface<ReachRow> {};

TEST_P(UnsafeReachTest, StoresReachOnlyScriptData) {
  const ReachRow& row = GetParam();
  unsigned char* at = row.address();
  ASSERT_NE(at, nullptr);
  // An empty message doubles as the expectation that the store succeeds, so status, text and bytes
  // are all judged from one field.
  const bool made = row.message[0] == '\0';
  // Of the addresses outside the script part only the record is known to be
  // readable for the host; that nothing was written is checked there.
  const bool record = std::string(row.name) == "ARecord";
  uint32_t before = 0;
  // Reads the old contents through the host pointer before the run: they are the expected value
  // for the refused store and are put back after a successful one.
  if (made || record) std::memcpy(&before, at, 4);
  EXPECT_EQ(run({opPointer(OP_PTR_LOAD_IMM, unsafePointer(at)), op(OP_ADJUST_TOP, 1),
                 op(OP_INT_LOAD_IMM, 0x5a5a5a5a), op(OP_INT_STORE_AT), op(OP_HALT)}),
            made ? RunStatus::kFinished : RunStatus::kFault);
  EXPECT_EQ(allMessages(), row.message);
  if (!made && !record) return;
  uint32_t after;
  std::memcpy(&after, at, 4);
  EXPECT_EQ(after, made ? 0x5a5a5a5au : before);
  // Some of these addresses, such as the first global cell, are not the test's own, so the old
  // bytes must be restored or later tests would find the pattern there.
  std::memcpy(at, &before, 4);
}

INSTANTIATE_TEST_SUITE_P(Rows, UnsafeReachTest, ::testing::ValuesIn(kReachRows),
                         [](const ::testing::TestParamInfo<ReachRow>& info) {
                           return std::string(info.param.name);
                         });

// Arithmetic itself makes no bounds check: offsets of -4, -6 and 12 all leave the 8-byte area and
// the runs still finish. OP_INDEX multiplies by its immediate, so count 3 with size 4 moves 12
// bytes and count -1 moves back 4.
TEST_F(MachinePointerTest, ArithmeticMovesOnlyTheAddress) {
  unsigned char* bytes = data(8);
  const SafePointer pointer = over(bytes, 8);
  struct Row {
    const char* name;
    std::vector<Op> moves;
    int32_t offset;
  };
  const Row rows[] = {
      {"add immediate", {op(OP_PTR_ADD_IMM, 4)}, 4},
      {"subtract immediate", {op(OP_PTR_SUB_IMM, 4)}, -4},
      {"plus int", {op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 6), op(OP_PTR_PLUS_INT)}, 6},
      {"minus int", {op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 6), op(OP_PTR_MINUS_INT)}, -6},
      {"index scales", {op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 3), op(OP_INDEX, 4)}, 12},
      {"index by a negative count",
       {op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, -1), op(OP_INDEX, 4)},
       -4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Op> ops = {opPointer(OP_PTR_LOAD_IMM, pointer)};
    // The moves act on the pointer already on top; those that take an integer first open a second
    // cell for it, and the operation leaves its result in the pointer's cell.
    ops.insert(ops.end(), row.moves.begin(), row.moves.end());
    ops.push_back(op(OP_HALT));
    ASSERT_EQ(run(ops), RunStatus::kFinished);
    // A negative offset is added modulo 2^32, matching the 32-bit address word.
    EXPECT_EQ(runResult().p.address, pointer.address + uint32_t(row.offset));
    EXPECT_EQ(runResult().p.start, pointer.start);
    EXPECT_EQ(runResult().p.end, pointer.end);
  }
  // Moved out of its area, the pointer fails at the next access.
  EXPECT_EQ(run({opPointer(OP_PTR_LOAD_IMM, pointer), op(OP_PTR_ADD_IMM, 8), op(OP_LOAD_UCHAR_AT),
                 op(OP_HALT)}),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBeyond);
}

// The high address is the left operand. Taken as signed, 0x80000000 would be negative and less
// than 0x10, reversing the order; the difference is 0x80000000 - 0x10 = 0x7ffffff0. Neither
// pointer is followed, so the addresses need not be mapped.
TEST_F(MachinePointerTest, ComparisonsAndDifferencesUseTheAddressWords) {
  const SafePointer high{0x80000000u, 0, 0};
  const SafePointer low{0x10u, 0x10u, 0x20u};
  struct Row {
    const char* name;
    uint32_t opcode;
    uint32_t expected;
  };
  const Row rows[] = {
      {"difference", OP_PTR_DIFFERENCE, 0x7ffffff0u},
      {"lt is unsigned", OP_PTR_LT, 0},
      {"le", OP_PTR_LE, 0},
      {"eq", OP_PTR_EQ, 0},
      {"ne", OP_PTR_NE, 1},
      {"gt is unsigned", OP_PTR_GT, 1},
      {"ge", OP_PTR_GE, 1},
      {"lor", OP_PTR_LOR, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, high), op(OP_ADJUST_TOP, 1),
                   opPointer(OP_PTR_LOAD_IMM, low), op(row.opcode), op(OP_HALT)}),
              RunStatus::kFinished);
    EXPECT_EQ(runResult().u, row.expected);
  }
  // Address 0 with non-zero bounds still counts as null, so the truth of a pointer depends on its
  // address word and not on its bounds.
  ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, SafePointer{0, 4, 8}), op(OP_PTR_NOT), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().u, 1u);
  ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, low), op(OP_PTR_TRUTH), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().u, 1u);
}

using MachineBlockCopyTest = MachineTest;

// A struct assignment copies between two areas, each checked for the full
// size, and leaves the destination's area in the result.
TEST_F(MachineBlockCopyTest, StructAssignmentChecksSourceAndDestination) {
  unsigned char* source = data(8);
  unsigned char* target = data(8);
  // Distinct non-zero bytes make both a missing copy and a shifted one visible in the zeroed
  // target.
  for (int i = 0; i < 8; ++i) source[i] = uint8_t(i + 1);
  auto assign = [&](SafePointer to, SafePointer from, int32_t size) {
    return run({opPointer(OP_PTR_LOAD_IMM, to), op(OP_ADJUST_TOP, 1),
                opPointer(OP_PTR_LOAD_IMM, from), op(OP_STRUCT_ASSIGN, size), op(OP_HALT)});
  };

  // Each faulting call claims 4 bytes of a block that really has 8, so the pointer's bounds decide
  // and not the allocation.
  EXPECT_EQ(assign(over(target, 8), over(source, 4), 8), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBeyond);
  messages().clear();
  EXPECT_EQ(assign(over(target, 4), over(source, 8), 8), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
  // Covers both refused copies: neither may leave the first four bytes behind, so both areas must
  // be checked before copying starts.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(target[i], 0) << "byte " << i;

  messages().clear();
  SafePointer to = over(target, 8);
  to.start -= 8;  // the result's area is the copy's, whatever the pointer allowed
  // Copies 6 of the 8 bytes, so the last two of the target must stay zero and the resulting area
  // must end at address + 6, not at the end the pointer had.
  ASSERT_EQ(assign(to, over(source, 8), 6), RunStatus::kFinished);
  EXPECT_EQ(std::memcmp(target, "\1\2\3\4\5\6\0\0", 8), 0);
  const uint32_t address = scriptAddress(target);
  EXPECT_EQ(runResult().p.address, address);
  EXPECT_EQ(runResult().p.start, address);
  EXPECT_EQ(runResult().p.end, address + 6);
  EXPECT_TRUE(messages().empty()) << allMessages();
}

TEST_F(MachineBlockCopyTest, InitialiserCopiesIntoTheTopsArea) {
  unsigned char* initialiser = data(4);
  std::memcpy(initialiser, "abc", 4);
  unsigned char* target = data(8);
  // The source is a bare 32-bit address in the operand with the byte count in ext; the destination
  // comes from the pointer on top, which stays there as the result. The count of 4 includes the
  // terminating zero of the text.
  Op copy = op(OP_COPY_INITIALISER, int32_t(scriptAddress(initialiser)), 4);
  ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, over(target, 8)), copy, op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_STREQ(reinterpret_cast<const char*>(target), "abc");
  EXPECT_EQ(runResult().p.address, scriptAddress(target));

  // Clears the earlier copy, so that a zero first byte afterwards shows the refused one wrote
  // nothing there.
  std::memset(target, 0, 8);
  // Four bytes do not fit an area of 3, although the block itself has room.
  EXPECT_EQ(run({opPointer(OP_PTR_LOAD_IMM, over(target, 3)), copy, op(OP_HALT)}),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
  EXPECT_EQ(target[0], 0);
}

using MachineVariableTest = MachineTest;

// The bounds follow the size given in the instruction, not the size of the cell: a 4-byte variable
// ends at cell + 4 even though the cell's value has room for 16 bytes.
TEST_F(MachineVariableTest, AddressOfACellCoversTheVariable) {
  const int32_t slot = globalSlot(0);
  ASSERT_EQ(run({opAddress(slot, kFrameGlobal, 4), op(OP_HALT)}), RunStatus::kFinished);
  const uint32_t cell = scriptAddress(&dataCells().globalCells[slot]);
  EXPECT_EQ(runResult().p.address, cell);
  EXPECT_EQ(runResult().p.start, cell);
  EXPECT_EQ(runResult().p.end, cell + 4);

  // Through it, the variable's bytes and nothing past them.
  globalCell(0).value.u = 0;
  ASSERT_EQ(run({opAddress(slot, kFrameGlobal, 4), op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 77),
                 op(OP_INT_STORE_AT), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(globalCell(0).value.i, 77);
  // Moved by one, a four-byte load would end at cell + 5, past the variable but still inside its
  // cell, and must fault.
  EXPECT_EQ(run({opAddress(slot, kFrameGlobal, 4), op(OP_PTR_ADD_IMM, 1), op(OP_INT_LOAD_AT),
                 op(OP_HALT)}),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBeyond);
}

// The stored values are wider than their types to show the truncation: 0x1ff keeps 0xff, which is
// -1 as a signed char, and 0x18000 keeps 0x8000, which sign-extends to 0xffff8000.
TEST_F(MachineVariableTest, NarrowStoresAndLoadsOfACell) {
  const int32_t slot = globalSlot(0);
  struct Row {
    const char* name;
    uint32_t store;
    uint32_t load;
    int32_t value;
    uint32_t expected;
  };
  const Row rows[] = {
      {"char sign-extends", OP_STORE_CHAR, OP_LOAD_CHAR, 0x1ff, 0xffffffffu},
      {"unsigned char", OP_STORE_CHAR, OP_LOAD_UCHAR, 0x1ff, 0xff},
      {"short sign-extends", OP_STORE_SHORT, OP_LOAD_SHORT, 0x18000, 0xffff8000u},
      {"unsigned short", OP_STORE_SHORT, OP_LOAD_USHORT, 0x18000, 0x8000},
      {"int", OP_STORE_INT, OP_LOAD_INT, -5, uint32_t(-5)},
      {"long long keeps its low word", OP_STORE_LONGLONG, OP_LOAD_LONGLONG, 9, 9},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts each row from a zero cell, so bytes from a wider earlier store cannot leak into a
    // load.
    globalCell(0).value = Value{};
    // The load goes into a fresh cell, because the store leaves its value on top and a load that
    // did nothing could otherwise pass on it.
    ASSERT_EQ(run({op(OP_INT_LOAD_IMM, row.value), op(row.store, slot, kFrameGlobal),
                   op(OP_ADJUST_TOP, 1), op(row.load, slot, kFrameGlobal), op(OP_HALT)}),
              RunStatus::kFinished);
    EXPECT_EQ(runResult().u, row.expected);
  }
  // A narrow store changes only its own bytes of the cell.
  globalCell(0).value.u = 0xaabbccddu;
  ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 0x11), op(OP_STORE_CHAR, slot, kFrameGlobal), op(OP_HALT)}),
            RunStatus::kFinished);
  // The low byte comes first in memory, so replacing one byte turns 0xaabbccdd into 0xaabbcc11.
  EXPECT_EQ(globalCell(0).value.u, 0xaabbcc11u);
  // The store leaves the value it stored on top.
  EXPECT_EQ(runResult().u, 0x11u);
}

TEST_F(MachineVariableTest, FloatsDoublesAndPointersInCells) {
  const int32_t slot = globalSlot(0);
  ASSERT_EQ(
      run({opDouble(OP_DOUBLE_LOAD_IMM, 0.1), op(OP_STORE_FLOAT, slot, kFrameGlobal), op(OP_HALT)}),
      RunStatus::kFinished);
  EXPECT_EQ(globalCell(0).value.f, 0.1f);
  // Reads the cell the previous run wrote. Storing rounded the value to a float, so widening it
  // back gives double(0.1f), which is not 0.1.
  ASSERT_EQ(run({op(OP_LOAD_FLOAT, slot, kFrameGlobal), op(OP_HALT)}), RunStatus::kFinished);
  EXPECT_EQ(runResult().d, double(0.1f));

  ASSERT_EQ(run({opDouble(OP_DOUBLE_LOAD_IMM, 0.1), op(OP_STORE_DOUBLE, slot, kFrameGlobal),
                 op(OP_ADJUST_TOP, 1), op(OP_LOAD_DOUBLE, slot, kFrameGlobal), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().d, 0.1);

  // All three words differ, so a load that dropped or swapped one would show; the address is never
  // followed.
  const SafePointer pointer{0x1000, 0x0f00, 0x2000};
  ASSERT_EQ(run({opPointer(OP_PTR_LOAD_IMM, pointer), op(OP_STORE_POINTER, slot, kFrameGlobal),
                 op(OP_ADJUST_TOP, 1), op(OP_LOAD_POINTER, slot, kFrameGlobal), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().p.address, 0x1000u);
  EXPECT_EQ(runResult().p.start, 0x0f00u);
  EXPECT_EQ(runResult().p.end, 0x2000u);

  // Loads the pointer stored by the run above, takes its address word alone and replaces the
  // stored bounds with unlimited ones.
  ASSERT_EQ(run({op(OP_LOAD_UNSAFE_POINTER, slot, kFrameGlobal), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().p.address, 0x1000u);
  EXPECT_EQ(runResult().p.start, 0u);
  EXPECT_EQ(runResult().p.end, 0xffffffffu);
}

TEST_F(MachineVariableTest, LocalSlotsAreRelativeToTheFrame) {
  // Reserves two cells, fills slot 1 and then slot 0, and reads slot 1 back, so mixed-up slots
  // would give 6 instead of 5. The loaded value stays on top while OP_POP_FRAME returns the cells.
  ASSERT_EQ(run({op(OP_RESERVE_FRAME, 2), op(OP_INT_LOAD_IMM, 5), op(OP_STORE_INT, 1, kFrameLocal),
                 op(OP_INT_LOAD_IMM, 6), op(OP_STORE_INT, 0, kFrameLocal),
                 op(OP_LOAD_INT, 1, kFrameLocal), op(OP_POP_FRAME, 2), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 5);
  // The pop has brought the pointer back to where the frame began. It lowers the pointer without
  // clearing the cells, so their values can still be read until another frame reuses them.
  const int32_t base = dataCells().localStackPointer;
  EXPECT_EQ(dataCells().localCells[base + 1].value.i, 5);
  EXPECT_EQ(dataCells().localCells[base].value.i, 6);
}

TEST_F(MachineVariableTest, CellsOutsideTheCellsInUseFail) {
  struct Row {
    const char* name;
    Op instruction;
    const char* message;
  };
  // The limits are taken from the current state: the index equal to the global count is the first
  // one outside, and minus the local pointer minus 1 lands on absolute cell -1 wherever the frame
  // starts. An unknown frame number is reported as beyond, for want of an area to compare with.
  const Row rows[] = {
      {"global past the count", op(OP_LOAD_INT, dataCells().globalCount, kFrameGlobal),
       kReadBeyond},
      {"global below 0", op(OP_STORE_INT, -1, kFrameGlobal), kWriteBefore},
      {"local below the first cell",
       op(OP_LOAD_INT, -dataCells().localStackPointer - 1, kFrameLocal), kReadBefore},
      {"local past the reservation", op(OP_STORE_INT, kMaxLocalCells, kFrameLocal), kWriteBeyond},
      {"no such frame", op(OP_LOAD_INT, 0, 3), kReadBeyond},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    messages().clear();
    // The immediate in front gives the store rows a value to write, so the cell check is what
    // stops them.
    EXPECT_EQ(run({op(OP_INT_LOAD_IMM, 1), row.instruction, op(OP_HALT)}), RunStatus::kFault);
    EXPECT_EQ(allMessages(), row.message);
  }
}

}  // namespace
}  // namespace machine_test
