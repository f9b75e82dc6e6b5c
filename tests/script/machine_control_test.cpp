// Control flow, the stack, frames and local aggregate blocks on
// hand-assembled blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/data_cells.h"
#include "script/value.h"
#include "tests/script/machine_fixture.h"

namespace machine_test {
namespace {

using MachineControlTest = MachineTest;

// Short instruction sequences check how the machine moves between instructions, moves its top of
// stack and manages local cells, both in good programs and in malformed ones. Most tests build a
// program, run it, and then compare the status, the result left by the halt and the collected
// messages. Values that must outlive a run, such as a tested top or a pointer to a local array,
// are stored in global cells and read from there. Host probes record the local stack pointer in
// the middle of a run, where the test itself cannot look.
struct ConditionalRow {
  const char* name;
  Op load;
  uint32_t jump;
  bool taken;
  // The word expected on top after the test, whichever way it went: 0 or 1, not the value that was
  // loaded.
  uint32_t topAfter;
};

// 0 load; 1 jump to 4; 2 store the top; 3 halt; 4 store the top; 5 load the
// marker 77; 6 halt.
TEST_F(MachineControlTest, ConditionalJumpsTestAndNormaliseTheTop) {
  // The jumps test whether the pointer is null and do not read through it, so an address without
  // bounds will do.
  const SafePointer somewhere{0x1000, 0, 0};
  // The -0.0 row matters because its bits are not all zero: the double has to be compared as a
  // number, not as words.
  const ConditionalRow rows[] = {
      {"if zero: zero jumps", op(OP_INT_LOAD_IMM, 0), OP_JUMP_IF_ZERO, true, 0},
      {"if zero: non-zero becomes 1", op(OP_INT_LOAD_IMM, 5), OP_JUMP_IF_ZERO, false, 1},
      {"if zero long", op(OP_INT_LOAD_IMM, 0), OP_JUMP_IF_ZERO_LONG, true, 0},
      {"if zero pointer", opPointer(OP_PTR_LOAD_IMM, somewhere), OP_JUMP_IF_ZERO_POINTER, false, 1},
      {"if zero word", op(OP_INT_LOAD_IMM, 0), OP_JUMP_IF_ZERO_WORD, true, 0},
      {"if zero double: 0.0 jumps", opDouble(OP_DOUBLE_LOAD_IMM, -0.0), OP_JUMP_IF_ZERO_DOUBLE,
       true, 0},
      {"if zero double: 0.5 does not", opDouble(OP_DOUBLE_LOAD_IMM, 0.5), OP_JUMP_IF_ZERO_DOUBLE,
       false, 1},
      {"if not zero: non-zero jumps as 1", op(OP_INT_LOAD_IMM, -9), OP_JUMP_IF_NOT_ZERO, true, 1},
      {"if not zero: zero stays", op(OP_INT_LOAD_IMM, 0), OP_JUMP_IF_NOT_ZERO, false, 0},
      {"if not zero long", op(OP_INT_LOAD_IMM, 3), OP_JUMP_IF_NOT_ZERO_LONG, true, 1},
      {"if not zero pointer", opPointer(OP_PTR_LOAD_IMM, somewhere), OP_JUMP_IF_NOT_ZERO_POINTER,
       true, 1},
      {"if not zero word", op(OP_INT_LOAD_IMM, 0), OP_JUMP_IF_NOT_ZERO_WORD, false, 0},
      {"if not zero double", opDouble(OP_DOUBLE_LOAD_IMM, 2.5), OP_JUMP_IF_NOT_ZERO_DOUBLE, true,
       1},
      {"if not zero double: 0.0 gives 0", opDouble(OP_DOUBLE_LOAD_IMM, 0.0),
       OP_JUMP_IF_NOT_ZERO_DOUBLE, false, 0},
  };
  const int32_t slot = globalSlot(0);
  for (const ConditionalRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Neither 0 nor 1, so a store that did not happen cannot pass for a normalised top.
    globalCell(0).value.u = 0xdead;
    ASSERT_EQ(run({row.load, op(row.jump, 3), op(OP_STORE_INT, slot), op(OP_HALT),
                   op(OP_STORE_INT, slot), op(OP_INT_LOAD_IMM, 77), op(OP_HALT)}),
              RunStatus::kFinished);
    // The path without the jump halts with the normalised 0 or 1 on top, so 77 can only come from
    // the jump's target.
    EXPECT_EQ(runResult().i == 77, row.taken);
    EXPECT_EQ(globalCell(0).value.u, row.topAfter);
  }
}

TEST_F(MachineControlTest, SwitchJumpsToTheFirstMatchingCaseOrTheDefault) {
  // 0 load; 1 switch; 2 load 10, halt; 4 load 20, halt; 6 load 30, halt.
  auto program = [&](int32_t value, SwitchTable* table) {
    Op select = op(OP_SWITCH);
    select.operand.u = scriptAddress(table);
    return assemble({op(OP_INT_LOAD_IMM, value), select, op(OP_INT_LOAD_IMM, 10), op(OP_HALT),
                     op(OP_INT_LOAD_IMM, 20), op(OP_HALT), op(OP_INT_LOAD_IMM, 30), op(OP_HALT)});
  };
  auto twoCases = [] {
    // Entry 0 is the default's distance, and pairs of case value and distance follow. Distances
    // count from the switch at index 1: value 3 goes to 1 + 1 = 2 and gives 10, -4 goes to 1 + 3 =
    // 4 and gives 20, and 7 takes the default to 1 + 5 = 6 and gives 30.
    SwitchTable* table = newSwitchTable(2);
    table->entries[0].i = 5;  // default
    table->entries[1].i = 3;
    table->entries[2].i = 1;
    table->entries[3].i = -4;  // unsigned words compare equal too
    table->entries[4].i = 3;
    return table;
  };
  struct Row {
    const char* name;
    int32_t value;
    int32_t expected;
  };
  const Row rows[] = {{"first case", 3, 10}, {"second case", -4, 20}, {"no case", 7, 30}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(runBlock(program(row.value, twoCases())), RunStatus::kFinished);
    EXPECT_EQ(runResult().i, row.expected);
  }
  // With no cases even the value 3 takes the default, which leads from index 1 to 4.
  SwitchTable* defaultOnly = newSwitchTable(0);
  defaultOnly->entries[0].i = 3;
  ASSERT_EQ(runBlock(program(3, defaultOnly)), RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 20);
}

TEST_F(MachineControlTest, DuplicateAndAdjustMoveTheTop) {
  // The copy goes one cell up and becomes the top, so the multiplication finds 6 on both sides.
  ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 6), op(OP_DUPLICATE, 1), op(OP_INT_MUL), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 36);
  // Duplicate with 0 keeps the top where it is.
  ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 6), op(OP_DUPLICATE, 0), op(OP_HALT)}), RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 6);
  // The 2 is written three cells up, and coming back down must find the 1 unchanged.
  ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 1), op(OP_ADJUST_TOP, 3), op(OP_INT_LOAD_IMM, 2),
                 op(OP_ADJUST_TOP, -3), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 1);
}

// Each run starts on a zero-filled value stack, whatever the runs before it
// left in theirs: within the first size, past it, and at the first size's
// last cell.
TEST_F(MachineControlTest, EveryRunStartsOnZeroedCells) {
  Op marker = op(OP_LOAD_VALUE_IMM);
  // Fills all the words of the operand, so that leftovers in any part of a cell would show.
  std::memset(&marker.operand, 0xA5, sizeof marker.operand);
  for (const int32_t cell : {5, 199, 250}) {
    SCOPED_TRACE(cell);
    ASSERT_EQ(run({op(OP_ADJUST_TOP, cell), marker, op(OP_HALT)}), RunStatus::kFinished);
    ASSERT_EQ(runResult().u, 0xA5A5A5A5u);
    // Each read is a run of its own that moves to the cell and halts without writing, so its
    // result is what the cell held from the start.
    for (const int32_t read : {5, 199, 250}) {
      ASSERT_EQ(run({op(OP_ADJUST_TOP, read), op(OP_HALT)}), RunStatus::kFinished);
      const Value& result = runResult();
      // The words joined by OR are 0 only if each of them is 0.
      EXPECT_EQ(result.word[0] | result.word[1] | result.word[2] | result.word[3], 0u)
          << "cell " << read;
    }
  }
}

TEST_F(MachineControlTest, OpcodesWithoutEffectAndUnknownNumbersDoNothing) {
  const uint32_t inert[] = {417, 464, 497, 499, 500, 526, 527, 529, 530, 557, 558,  559,
                            561, 587, 588, 589, 591, 618, 619, 620, 621, 632, 642,  643,
                            648, 649, 650, 660, 665, 668, 670, 0,   399, 674, 1000, 0xffffffffu};
  for (uint32_t opcode : inert) {
    SCOPED_TRACE(opcode);
    // The operands are not zero, so a number wrongly taken for a working instruction is more
    // likely to disturb the 42 beneath it.
    ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 42), op(opcode, 99, 1), op(OP_HALT)}), RunStatus::kFinished);
    EXPECT_EQ(runResult().i, 42);
  }
  EXPECT_TRUE(messages().empty()) << allMessages();
}

const StackCell* gShownCell = nullptr;
StackCell gShown{};
int gShowCount = 0;
void show(const StackCell& top) {
  // Copied, because the cell belongs to the run's stack and the test looks at it after the run has
  // ended.
  gShown = top;
  gShownCell = &top;
  ++gShowCount;
}

TEST_F(MachineControlTest, HaltTypesTheTopAndHandsItToTheDisplay) {
  TypeNode* type = newTypeNode(kTypeInt, nullptr);
  Op halt = op(OP_HALT);
  // The halt's operand carries the address of the type that the top cell is to be given.
  halt.operand.u = scriptAddress(type);
  gShowCount = 0;
  setResultDisplay(show);
  ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 12), halt}), RunStatus::kFinished);
  EXPECT_EQ(gShowCount, 1);
  EXPECT_EQ(gShown.value.i, 12);
  EXPECT_EQ(gShown.type, type);
  EXPECT_EQ(runResult().i, 12);
  // A fault shows nothing and leaves the last result as it was.
  EXPECT_EQ(run({op(OP_INT_LOAD_IMM, 13), opPointer(OP_PTR_LOAD_IMM, SafePointer{}),
                 op(OP_INT_LOAD_AT), halt}),
            RunStatus::kFault);
  // The null pointer ends the run before its halt is reached, so the count stays at 1 and the
  // result at 12.
  EXPECT_EQ(gShowCount, 1);
  EXPECT_EQ(runResult().i, 12);
  freeType(type);
}

TEST_F(MachineControlTest, MalformedCodeEndsTheRunInsteadOfRunningAstray) {
  struct Row {
    const char* name;
    std::vector<Op> ops;
    const char* message;
  };
  // The message tells which side was overrun. An addition at cell 0 would take its left operand
  // from below the stack, which is a read before it. A return with the top at cell 2 looks below
  // for a saved call, where none was stored. Moving the top by kMaxValueStackCells reaches the
  // first cell past the limit.
  const Row rows[] = {
      {"running off the end", {op(OP_INT_LOAD_IMM, 1)}, kReadBeyond},
      {"a jump past the end", {op(OP_JUMP, 5), op(OP_HALT)}, kReadBeyond},
      {"a jump before the start", {op(OP_JUMP, -1), op(OP_HALT)}, kReadBefore},
      {"an operation without a left operand",
       {op(OP_INT_LOAD_IMM, 1), op(OP_INT_ADD), op(OP_HALT)},
       kReadBefore},
      {"a top moved below the stack", {op(OP_ADJUST_TOP, -1), op(OP_HALT)}, kReadBefore},
      {"a return that finds no call", {op(OP_ADJUST_TOP, 2), op(OP_RETURN)}, kReadBefore},
      {"a switch without a table", {op(OP_SWITCH), op(OP_HALT)}, kReadBeyond},
      {"a value stack past its limit",
       {op(OP_ADJUST_TOP, kMaxValueStackCells), op(OP_HALT)},
       kWriteBeyond},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    messages().clear();
    EXPECT_EQ(run(row.ops), RunStatus::kFault);
    EXPECT_EQ(allMessages(), row.message);
  }
}

TEST_F(MachineControlTest, EmptyAndNullBlocksRunNothing) {
  // A value-initialised block has no instructions. This is not the same as running off the end,
  // which is a fault.
  CodeBlock empty{};
  EXPECT_EQ(runCode(&empty), RunStatus::kFinished);
  EXPECT_EQ(runCode(nullptr), RunStatus::kFinished);
  EXPECT_TRUE(messages().empty());
}

TEST_F(MachineControlTest, TheOutermostReturnEndsTheRunWithCellZero) {
  // With the top at cell 0 there is no caller to resume, so the return ends the run and the load
  // of 32 is not reached.
  ASSERT_EQ(run({op(OP_INT_LOAD_IMM, 31), op(OP_RETURN), op(OP_INT_LOAD_IMM, 32), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 31);
}

using MachineFrameTest = MachineTest;

std::vector<int32_t> gSeenLocalStackPointers;
Value* recordLocalStackPointer(Value* result) {
  gSeenLocalStackPointers.push_back(dataCells().localStackPointer);
  return result;
}

TEST_F(MachineFrameTest, FramesReserveAndPopLocalCells) {
  const int32_t before = dataCells().localStackPointer;
  const Op probe = loadHost(recordLocalStackPointer);
  // Written out without reserving or pushing anything, so that the probe sees the local stack
  // pointer exactly as the instructions before it left it.
  const std::vector<Op> callProbe = {probe, op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 0),
                                     op(OP_CALL_BUILTIN)};
  std::vector<Op> ops = {op(OP_RESERVE_FRAME, 3)};
  ops.insert(ops.end(), callProbe.begin(), callProbe.end());
  // ext 1 makes room without advancing.
  ops.push_back(op(OP_RESERVE_FRAME, 2, 1));
  ops.insert(ops.end(), callProbe.begin(), callProbe.end());
  ops.push_back(op(OP_POP_FRAME, 1));
  ops.insert(ops.end(), callProbe.begin(), callProbe.end());
  // Popping more than is there stops at 0.
  ops.push_back(op(OP_POP_FRAME, before + 10));
  ops.insert(ops.end(), callProbe.begin(), callProbe.end());
  ops.push_back(op(OP_HALT));
  gSeenLocalStackPointers.clear();
  ASSERT_EQ(run(ops), RunStatus::kFinished);
  // Reserving 3 gives before + 3, making room changes nothing, and popping 1 gives before + 2. The
  // last pop would lead to before + 2 - (before + 10) = -8 and is held at 0.
  EXPECT_EQ(gSeenLocalStackPointers, (std::vector<int32_t>{before + 3, before + 3, before + 2, 0}));
}

TEST_F(MachineFrameTest, AFrameThatDoesNotFitEndsTheRun) {
  // One cell more than the local stack can hold, so the frame cannot fit wherever the pointer
  // starts.
  EXPECT_EQ(run({op(OP_RESERVE_FRAME, kMaxLocalCells + 1), op(OP_HALT)}), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
}

// A block of local aggregates as the compiler lays it out: locals 0 and 1
// are two arrays of 8 and 4 bytes, local 2 holds the block.
std::vector<Op> aggregateProgram(const std::vector<Op>& body) {
  // The 12 on top is the size of the block in bytes. The arrays start at offsets 0 and 8, and
  // their addresses go into locals 0 and 1 for the body to use.
  std::vector<Op> ops = {op(OP_RESERVE_FRAME, 3),
                         op(OP_INT_LOAD_IMM, 12),
                         op(OP_NEW_AGGREGATE_BLOCK, 2, kFrameLocal),
                         op(OP_AGGREGATE_ADDRESS, 2, 0),
                         op(OP_STORE_POINTER, 0, kFrameLocal),
                         op(OP_AGGREGATE_ADDRESS, 2, 8),
                         op(OP_STORE_POINTER, 1, kFrameLocal)};
  ops.insert(ops.end(), body.begin(), body.end());
  // Has to come before the frame is popped, since the block is found through local 2.
  ops.push_back(op(OP_FREE_AGGREGATE_BLOCK, 2, kFrameLocal));
  ops.push_back(op(OP_POP_FRAME, 3));
  ops.push_back(op(OP_HALT));
  return ops;
}

TEST_F(MachineFrameTest, EachArrayOfTheBlockEndsWhereTheNextBegins) {
  const int32_t slot = globalSlot(0);
  // The first array's pointer and the second's, kept in globals.
  ASSERT_EQ(run(aggregateProgram({op(OP_LOAD_POINTER, 0, kFrameLocal), op(OP_STORE_POINTER, slot),
                                  op(OP_LOAD_POINTER, 1, kFrameLocal),
                                  op(OP_STORE_POINTER, globalSlot(1))})),
            RunStatus::kFinished);
  // The block has been freed by now, so these copies serve for comparing addresses and must not be
  // read through.
  const SafePointer first = globalCell(0).value.p;
  const SafePointer second = globalCell(1).value.p;
  EXPECT_EQ(first.address, first.start);
  // The block goes on to byte 12, but the first array's bounds stop at 8. That is what lets an
  // overrun into the second array be noticed.
  EXPECT_EQ(first.end, first.start + 8);
  EXPECT_EQ(second.address, first.start + 8);
  EXPECT_EQ(second.start, first.start + 8);
  EXPECT_EQ(second.end, first.start + 12);

  // Writing the first array's last word works; one word further is beyond it.
  EXPECT_EQ(
      run(aggregateProgram({op(OP_LOAD_POINTER, 0, kFrameLocal), op(OP_PTR_ADD_IMM, 4),
                            op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 1), op(OP_INT_STORE_AT)})),
      RunStatus::kFinished);
  EXPECT_TRUE(messages().empty()) << allMessages();
  // The fault leaves no block behind: the run frees it.
  EXPECT_EQ(
      run(aggregateProgram({op(OP_LOAD_POINTER, 0, kFrameLocal), op(OP_PTR_ADD_IMM, 8),
                            op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 1), op(OP_INT_STORE_AT)})),
      RunStatus::kFault);
  // The write at offset 8 lies inside the block but starts at the first array's end, so it is
  // refused. At offset 4 the same write covers bytes 4 to 7 and fits.
  EXPECT_EQ(allMessages(), kWriteBeyond);
}

TEST_F(MachineFrameTest, AFailedBlockAllocationEndsTheRun) {
  // The size is 4294967280 bytes, close to 4 GiB; the cast only carries its bits through a signed
  // operand. The run has to stop here, before any instruction could use a block that was not
  // allocated.
  EXPECT_EQ(run({op(OP_RESERVE_FRAME, 1), op(OP_INT_LOAD_IMM, int32_t(0xfffffff0u)),
                 op(OP_NEW_AGGREGATE_BLOCK, 0, kFrameLocal), op(OP_HALT)}),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
}

}  // namespace
}  // namespace machine_test
