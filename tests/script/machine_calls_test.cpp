// Calls of script and host functions, link errors, nested runs and
// __setjmp / __longjmp on hand-assembled blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/data_cells.h"
#include "tests/script/machine_fixture.h"

namespace machine_test {
namespace {

// Small hand-assembled programs are run on the script machine to check how calls pass arguments,
// return results and put state back. The fixture's callWith builds a call sequence and then joins
// the pieces into the program that run executes. Host functions leave what they saw in file-level
// variables, which the tests read once the run is over. The jump tests share one record in script
// memory and compare the number of live handles before and after. Jump distances count from the
// jump instruction itself, so a change in the length of a sequence means recounting them.
class MachineCallTest : public MachineTest {
protected:
  // count(n) = n ? 1 + count(n - 1) : 0.
  Symbol* defineCount() {
    // Declared before it has a body, because the body has to load the function it belongs to.
    Symbol* count = declareFunction("machine_count");
    // The jump at index 1 goes two on, to index 3, past the return. When n is 0 it is not taken
    // and leaves 0 on top, which is the value returned.
    std::vector<Op> body = {op(OP_LOAD_INT, -1, kFrameLocal), op(OP_JUMP_IF_NOT_ZERO, 2),
                            op(OP_RETURN)};
    body = then(body, callWith(loadFunction(count),
                               {op(OP_LOAD_INT, -1, kFrameLocal), op(OP_INT_SUB_IMM, 1)}));
    // The callee's result arrives on top, so adding 1 there is enough: count(2) gives 1 + (1 + 0)
    // = 2.
    body = then(body, {op(OP_INT_ADD_IMM, 1), op(OP_RETURN)});
    setBody(count, body);
    return count;
  }
};

TEST_F(MachineCallTest, AScriptFunctionFindsItsArgumentBelowTheFrame) {
  // twice(x): x is local slot -1.
  Symbol* twice =
      defineFunction("machine_twice", {op(OP_LOAD_INT, -1, kFrameLocal), op(OP_ADJUST_TOP, 1),
                                       op(OP_INT_LOAD_IMM, 2), op(OP_INT_MUL), op(OP_RETURN)});
  ASSERT_EQ(run(then(callWith(loadFunction(twice), {op(OP_INT_LOAD_IMM, 21)}), {op(OP_HALT)})),
            RunStatus::kFinished)
      << allMessages();
  EXPECT_EQ(runResult().i, 42);
  EXPECT_TRUE(messages().empty()) << allMessages();
}

TEST_F(MachineCallTest, RecursionGrowsTheValueStack) {
  Symbol* count = defineCount();
  // At the deepest point 101 activations of count are alive, and each return must find its
  // caller's cells again for the ones to add up to 100.
  ASSERT_EQ(run(then(callWith(loadFunction(count), {op(OP_INT_LOAD_IMM, 100)}), {op(OP_HALT)})),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 100);
  EXPECT_TRUE(messages().empty()) << allMessages();
}

TEST_F(MachineCallTest, RunawayRecursionEndsTheRun) {
  Symbol* count = defineCount();
  // From -1 the argument moves away from 0 (-2, -3 and so on), so a limit of the machine has to
  // end the recursion.
  EXPECT_EQ(run(then(callWith(loadFunction(count), {op(OP_INT_LOAD_IMM, -1)}), {op(OP_HALT)})),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
}

TEST_F(MachineCallTest, CallsThatCannotBeLinkedEndTheRun) {
  const std::string unassigned =
      "Link error: possible usage of a function pointer before assignment.\n";
  Symbol* declared = declareFunction("machine_declared_only");
  // Unlike the made-up numbers in the rows, this is a handle that was really given out and has
  // since been released.
  const uint32_t released = makeHostFunctionHandle([](Value* result) { return result; });
  releaseHandle(released);
  struct Row {
    const char* name;
    Op callee;
    uint32_t call;
    std::string message;
  };
  const Row rows[] = {
      {"a null function value", op(OP_PTR_LOAD_IMM, 0), OP_CALL, unassigned},
      {"a forged function value", op(OP_PTR_LOAD_IMM, 0x12345), OP_CALL, unassigned},
      {"a released host function", op(OP_PTR_LOAD_IMM, int32_t(released)), OP_CALL, unassigned},
      {"a built-in call through a bad handle", op(OP_PTR_LOAD_IMM, 0x777), OP_CALL_BUILTIN,
       unassigned},
      {"a function without a body", loadFunction(declared), OP_CALL,
       "Link error: undefined function :-> machine_declared_only\n"},
  };
  // The local stack pointer is put back as the run found it, not to 0.
  const int32_t before = dataCells().localStackPointer;
  dataCells().localStackPointer = before + 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    messages().clear();
    // The argument is pushed before the call fails, so the local stack pointer has already moved
    // and the failed run must undo that.
    EXPECT_EQ(run(then(callWith(row.callee, {op(OP_INT_LOAD_IMM, 1)}, row.call), {op(OP_HALT)})),
              RunStatus::kLinkError);
    EXPECT_EQ(allMessages(), row.message);
    EXPECT_EQ(dataCells().localStackPointer, before + 7);
  }
  // The loop checks with EXPECT, which does not leave the test, so this shared pointer is put back
  // even after a failure.
  dataCells().localStackPointer = before;
}

// What the host function saw of its call.
struct HostView {
  int32_t count = -1;
  int32_t first = 0;
  int32_t second = 0;
  float asFloat = 0;
  TypeNode* firstType = nullptr;
  bool thirdMissing = false;
  StackCell* argumentFrame = nullptr;
  int32_t localStackPointer = -1;
};
HostView gView;

// Copies its view of the call into gView while the call is in progress, since the arguments cannot
// be read afterwards, then writes the difference into the result cell it was given.
Value* subtract(Value* result) {
  gView.count = builtinArgumentCount();
  gView.first = builtinArgument(0)->value.i;
  gView.second = builtinArgument(1)->value.i;
  gView.asFloat = builtinArgument(0)->value.f;
  gView.firstType = builtinArgument(0)->type;
  // The tests push two arguments, so index 2 must give null and not a neighbouring cell.
  gView.thirdMissing = builtinArgument(2) == nullptr;
  gView.argumentFrame = frameTableEntry(kFrameArguments);
  gView.localStackPointer = dataCells().localStackPointer;
  result->i = gView.first - gView.second;
  return result;
}

TEST_F(MachineCallTest, AHostFunctionReadsItsArgumentsFromTheArgumentFrame) {
  TypeNode* type = newTypeNode(kTypeInt, nullptr);  // owned by the 656 below
  Op argumentType = op(OP_ARGUMENT_TYPE);
  argumentType.operand.u = scriptAddress(type);
  const int32_t before = dataCells().localStackPointer;
  gView = HostView{};
  // subtract(10, 3): 3 is pushed first.
  ASSERT_EQ(run({loadHost(subtract), op(OP_ADJUST_TOP, 1), op(OP_RESERVE_FRAME, 2, 1),
                 op(OP_INT_LOAD_IMM, 3), op(OP_PUSH_ARGUMENT), op(OP_INT_LOAD_IMM, 10),
                 op(OP_PUSH_ARGUMENT), argumentType, op(OP_INT_LOAD_IMM, 2),
                 op(OP_CALL_BUILTIN, 0, 1), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 7);
  EXPECT_EQ(gView.count, 2);
  EXPECT_EQ(gView.first, 10);
  EXPECT_EQ(gView.second, 3);
  // The type instruction followed the second push, so it applies to the value 10, which is
  // argument 0.
  EXPECT_EQ(gView.firstType, type);
  EXPECT_TRUE(gView.thirdMissing);
  // Both cells were reserved without advancing the pointer, and each push then moved it by one, so
  // the frame starts just past the two arguments.
  EXPECT_EQ(gView.argumentFrame, dataCells().localCells + before + 2);
  EXPECT_EQ(gView.localStackPointer, before + 2);
  // Outside a call no arguments are visible.
  EXPECT_EQ(builtinArgumentCount(), 0);
  EXPECT_EQ(builtinArgument(0), nullptr);
}

TEST_F(MachineCallTest, AHostCallWhoseValueIsUnusedLeavesItsCell) {
  const Op callee = loadHost(subtract);
  ASSERT_EQ(run(then(callWith(callee, {op(OP_INT_LOAD_IMM, 1), op(OP_INT_LOAD_IMM, 2)},
                              OP_CALL_BUILTIN, 0),
                     {op(OP_HALT)})),
            RunStatus::kFinished);
  // With 0 as callWith's last operand the result is dropped. The top still holds the function
  // value loaded for the call, not the difference 2 - 1 = 1.
  EXPECT_EQ(runResult().u, callee.operand.u);
  EXPECT_EQ(gView.first, 2);
}

TEST_F(MachineCallTest, AFunctionValueMayNameAHostFunction) {
  ASSERT_EQ(run(then(callWith(loadHost(subtract), {op(OP_INT_LOAD_IMM, 1), op(OP_INT_LOAD_IMM, 5)}),
                     {op(OP_HALT)})),
            RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 4);
}

TEST_F(MachineCallTest, AFloatArgumentIsNarrowedInItsCell) {
  // kTypeFloat makes the push convert the double on top. Without it the host's float member would
  // show part of a double's bytes.
  Op push = op(OP_PUSH_ARGUMENT, 0, kTypeFloat);
  ASSERT_EQ(run({loadHost(subtract), op(OP_ADJUST_TOP, 1), op(OP_RESERVE_FRAME, 2, 1),
                 op(OP_INT_LOAD_IMM, 0), op(OP_PUSH_ARGUMENT), opDouble(OP_DOUBLE_LOAD_IMM, 1.5),
                 push, op(OP_INT_LOAD_IMM, 2), op(OP_CALL_BUILTIN, 0, 1), op(OP_HALT)}),
            RunStatus::kFinished);
  EXPECT_EQ(gView.asFloat, 1.5f);
}

// A host function that refuses a pointer argument whose area is too small
// ends the run as the machine's own accesses do.
Value* readEightBytes(Value* result) {
  if (checkedAddress(builtinArgument(0)->value.p, 8, kAccessRead) == nullptr) {
    // This is a request: the host function still returns normally, and the machine ends the run
    // afterwards.
    endRunAfterHostCall();
    return result;
  }
  result->i = 1;
  return result;
}

TEST_F(MachineCallTest, AHostFunctionMayEndTheRunAsAnAccessFault) {
  unsigned char* bytes = data(8);
  const int32_t slot = globalSlot(0);
  const Op callee = loadHost(readEightBytes);
  // The memory is 8 bytes in both cases and only the pointer's bounds change. The store after the
  // call shows whether the run got past it.
  auto program = [&](uint32_t size) {
    return then(callWith(callee, {opPointer(OP_PTR_LOAD_IMM, over(bytes, size))}, OP_CALL_BUILTIN),
                {op(OP_STORE_INT, slot), op(OP_HALT)});
  };
  globalCell(0).value.i = 0;
  ASSERT_EQ(run(program(8)), RunStatus::kFinished);
  EXPECT_EQ(globalCell(0).value.i, 1);

  globalCell(0).value.i = 0;
  EXPECT_EQ(run(program(4)), RunStatus::kFault);
  EXPECT_EQ(allMessages(), kReadBeyond);
  EXPECT_EQ(globalCell(0).value.i, 0);
  // Outside a host call the request is no one's.
  endRunAfterHostCall();
  messages().clear();
  // The request made between the runs must not linger and end this one.
  EXPECT_EQ(run(program(8)), RunStatus::kFinished);
}

// Inner blocks that a host function runs in turn while the outer run has
// live locals: one ends by its outermost return with its frame still up,
// one faults with its frame up, one uses three locals.
std::vector<const CodeBlock*> gInnerBlocks;
std::vector<RunStatus> gInnerStatuses;
std::vector<int32_t> gInnerResults;
int32_t gDepthInside = 0;

Value* runInnerBlocks(Value* result) {
  gDepthInside = runDepth();
  for (const CodeBlock* block : gInnerBlocks) {
    gInnerStatuses.push_back(runCode(block));
    // Read before the next block replaces it. A block that faults leaves the previous result
    // standing, which is why 5 is expected twice.
    gInnerResults.push_back(runResult().i);
  }
  return result;
}

TEST_F(MachineCallTest, NestedRunsLeaveTheOuterLocalsIntact) {
  // The blocks store 99 and 77, so an inner frame laid over the outer one would spoil the sum. Two
  // slots of 77 would give 154 instead of 11 + 22 = 33.
  gInnerBlocks = {
      assemble({op(OP_RESERVE_FRAME, 2), op(OP_INT_LOAD_IMM, 99), op(OP_STORE_INT, 0, kFrameLocal),
                op(OP_STORE_INT, 1, kFrameLocal), op(OP_INT_LOAD_IMM, 5), op(OP_RETURN)}),
      assemble({op(OP_RESERVE_FRAME, 2), opPointer(OP_PTR_LOAD_IMM, SafePointer{}),
                op(OP_INT_LOAD_AT), op(OP_HALT)}),
      assemble({op(OP_RESERVE_FRAME, 3), op(OP_INT_LOAD_IMM, 77), op(OP_STORE_INT, 0, kFrameLocal),
                op(OP_STORE_INT, 1, kFrameLocal), op(OP_STORE_INT, 2, kFrameLocal),
                op(OP_POP_FRAME, 3), op(OP_HALT)}),
  };
  gInnerStatuses.clear();
  gInnerResults.clear();
  std::vector<Op> outer = {op(OP_RESERVE_FRAME, 2), op(OP_INT_LOAD_IMM, 11),
                           op(OP_STORE_INT, 0, kFrameLocal), op(OP_INT_LOAD_IMM, 22),
                           op(OP_STORE_INT, 1, kFrameLocal)};
  outer = then(outer, callWith(loadHost(runInnerBlocks), {}, OP_CALL_BUILTIN, 0));
  outer = then(outer,
               {op(OP_LOAD_INT, 0, kFrameLocal), op(OP_ADJUST_TOP, 1),
                op(OP_LOAD_INT, 1, kFrameLocal), op(OP_INT_ADD), op(OP_POP_FRAME, 2), op(OP_HALT)});
  ASSERT_EQ(run(outer), RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 33);
  EXPECT_EQ(gInnerStatuses, (std::vector<RunStatus>{RunStatus::kFinished, RunStatus::kFault,
                                                    RunStatus::kFinished}));
  EXPECT_EQ(gInnerResults, (std::vector<int32_t>{5, 5, 77}));
  EXPECT_EQ(gDepthInside, 1);
  EXPECT_EQ(allMessages(), kReadBeyond);
  EXPECT_EQ(runDepth(), 0);
}

class MachineJumpTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    record_ = data(kJumpRecordSize);
    handlesBefore_ = liveHandleCount();
  }
  void TearDown() override {
    MachineTest::TearDown();
    // A run gives back the handles of the records it filled.
    EXPECT_EQ(liveHandleCount(), handlesBefore_);
  }
  Op loadRecord() const { return opPointer(OP_PTR_LOAD_IMM, over(record_, kJumpRecordSize)); }
  // OP_LONGJMP finds the value on top and the record pointer one cell below, hence the step up
  // between the loads. The jump distances in these tests rely on its four instructions.
  std::vector<Op> longjmpWith(int32_t v) const {
    return {loadRecord(), op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, v), op(OP_LONGJMP)};
  }
  unsigned char* record_ = nullptr;
  int32_t handlesBefore_ = 0;
};

// 0 record; 1 setjmp; 2 keep its value; 3 non-zero: to 8; 4-7 longjmp(v);
// 8 load the kept value; 9 halt.
TEST_F(MachineJumpTest, LongjmpResumesAfterItsSetjmpWithTheValue) {
  const int32_t slot = globalSlot(0);
  // As in C, a longjmp with 0 makes the setjmp give 1; otherwise the program would take the
  // first-time path again without end.
  for (int32_t v : {5, -3, 0}) {
    SCOPED_TRACE(v);
    // The value is stored first because the conditional jump replaces the top with 0 or 1. With v
    // = 5 the first pass stores 0 and goes on to the longjmp, and the second stores 5 and jumps
    // from index 3 to 8.
    std::vector<Op> ops = {loadRecord(), op(OP_SETJMP), op(OP_STORE_INT, slot),
                           op(OP_JUMP_IF_NOT_ZERO, 5)};
    ops = then(ops, longjmpWith(v));
    ops = then(ops, {op(OP_LOAD_INT, slot), op(OP_HALT)});
    ASSERT_EQ(run(ops), RunStatus::kFinished);
    EXPECT_EQ(runResult().i, v != 0 ? v : 1);
  }
  EXPECT_TRUE(messages().empty()) << allMessages();
}

std::vector<int32_t> gLocalStackPointers;
Value* recordLocalStackPointer(Value* result) {
  gLocalStackPointers.push_back(dataCells().localStackPointer);
  return result;
}

TEST_F(MachineJumpTest, LongjmpLeavesCalledFunctionsAndTheirFrames) {
  const int32_t slot = globalSlot(0);
  // Leaves by longjmp without popping its four cells, so the jump itself has to give them back.
  Symbol* thrower =
      defineFunction("machine_thrower", then({op(OP_RESERVE_FRAME, 4)}, longjmpWith(9)));
  const Op probe = loadHost(recordLocalStackPointer);
  std::vector<Op> ops = {op(OP_RESERVE_FRAME, 1), loadRecord(), op(OP_SETJMP),
                         op(OP_STORE_INT, slot), op(OP_JUMP_IF_NOT_ZERO, 6)};
  ops = then(ops, callWith(loadFunction(thrower), {}));
  ops.push_back(op(OP_HALT));
  ops = then(ops, callWith(probe, {}, OP_CALL_BUILTIN, 0));
  ops = then(ops, {op(OP_LOAD_INT, slot), op(OP_POP_FRAME, 1), op(OP_HALT)});
  // The distance 6 assumes that a call without arguments takes four instructions, so these checks
  // catch a change in callWith's layout.
  ASSERT_EQ(ops[4].opcode, uint32_t(OP_JUMP_IF_NOT_ZERO));
  ASSERT_EQ(ops[9].opcode, uint32_t(OP_HALT));
  const int32_t before = dataCells().localStackPointer;
  gLocalStackPointers.clear();
  ASSERT_EQ(run(ops), RunStatus::kFinished);
  EXPECT_EQ(runResult().i, 9);
  // One cell belongs to the outer frame. With thrower's frame still up the probe would see before
  // + 5.
  EXPECT_EQ(gLocalStackPointers, std::vector<int32_t>{before + 1});
}

TEST_F(MachineJumpTest, RecordsThatWereNotMadeHereOrChangedAreRefused) {
  Symbol* setter = defineFunction("machine_setter", {loadRecord(), op(OP_SETJMP), op(OP_RETURN)});
  // In the last row setter and jumper are called in turn from the same level, so a call does stand
  // where the record was filled, but it is a different one.
  Symbol* jumper = defineFunction("machine_jumper", then(longjmpWith(3), {op(OP_RETURN)}));
  // The saved program counter.
  SafePointer secondWord = over(record_, kJumpRecordSize);
  secondWord.address += 4;
  struct Row {
    const char* name;
    std::vector<Op> before;  // runs first, in a run of its own
    std::vector<Op> ops;
  };
  const Row rows[] = {
      {"a record never filled", {}, then(longjmpWith(3), {op(OP_HALT)})},
      {"a record of an earlier run",
       {loadRecord(), op(OP_SETJMP), op(OP_HALT)},
       then(longjmpWith(3), {op(OP_HALT)})},
      {"a record changed after the setjmp",
       {},
       then({loadRecord(), op(OP_SETJMP), opPointer(OP_PTR_LOAD_IMM, secondWord),
             op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 0), op(OP_INT_STORE_AT)},
            then(longjmpWith(3), {op(OP_HALT)}))},
      {"a record whose function returned",
       {},
       then(then(callWith(loadFunction(setter), {}), callWith(loadFunction(jumper), {})),
            {op(OP_HALT)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Wiped ahead of the row's preliminary run too, so a filled record can only come from the row
    // under test.
    std::memset(record_, 0, kJumpRecordSize);
    if (!row.before.empty()) {
      ASSERT_EQ(run(row.before), RunStatus::kFinished);
    }
    messages().clear();
    EXPECT_EQ(run(row.ops), RunStatus::kFault);
    EXPECT_EQ(allMessages(), kReadBeyond);
  }
}

TEST_F(MachineJumpTest, TheRecordIsCheckedLikeAnyArea) {
  EXPECT_EQ(run({opPointer(OP_PTR_LOAD_IMM, over(record_, kJumpRecordSize - 4)), op(OP_SETJMP),
                 op(OP_HALT)}),
            RunStatus::kFault);
  EXPECT_EQ(allMessages(), kWriteBeyond);
}

TEST_F(MachineJumpTest, SetjmpAgainOnTheSameRecordReusesItsHandle) {
  // A loop of 50 setjmps on one record: one handle while the run lasts.
  const int32_t slot = globalSlot(0);
  // Static, so that the lambda reaches it without a capture and can still convert to a plain
  // function pointer.
  static int32_t liveDuringRun;
  liveDuringRun = 0;
  const Op probe = loadHost([](Value* result) {
    liveDuringRun = liveHandleCount();
    return result;
  });
  // The reloaded counter overwrites the setjmp's value and steers the loop. The jump at index 7
  // goes back to index 2, after the instructions that set the counter to 50.
  std::vector<Op> ops = {op(OP_INT_LOAD_IMM, 50), op(OP_STORE_INT, slot),     loadRecord(),
                         op(OP_SETJMP),           op(OP_LOAD_INT, slot),      op(OP_INT_SUB_IMM, 1),
                         op(OP_STORE_INT, slot),  op(OP_JUMP_IF_NOT_ZERO, -5)};
  ops = then(ops, callWith(probe, {}, OP_CALL_BUILTIN, 0));
  ops.push_back(op(OP_HALT));
  const int32_t before = liveHandleCount();
  ASSERT_EQ(run(ops), RunStatus::kFinished);
  // A new handle for each pass would give before + 50.
  EXPECT_EQ(liveDuringRun, before + 1);
}

}  // namespace
}  // namespace machine_test
