// A call's own cells on the value stack: whatever instructions a body holds,
// its top never goes below the cells the call gave it, and nothing it does
// reaches the record that resumes its caller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "script/data_cells.h"
#include "tests/script/machine_fixture.h"

namespace machine_test {
namespace {

// A value of 16 bytes whose words are given, for OP_LOAD_VALUE_IMM.
Op loadWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  Op made{OP_LOAD_VALUE_IMM};
  made.operand.word[0] = w0;
  made.operand.word[1] = w1;
  made.operand.word[2] = w2;
  made.operand.word[3] = w3;
  return made;
}

struct ForgedBody {
  const char* name;
  std::vector<Op> body;  // the called function's instructions
};
void PrintTo(const ForgedBody& row, std::ostream* out) { *out << row.name; }

const Op kReturn = op(OP_RETURN);

// Bodies that try to leave their cells: every instruction that moves the
// top down, each pop at the body's lowest cell, reads and writes of the
// cells below it, and a return after they were rewritten.
const ForgedBody kForgedBodies[] = {
    // The top moved below the body's first cell.
    {"MoveTopDownOne", {op(OP_ADJUST_TOP, -1), op(OP_ADJUST_TOP, 1), kReturn}},
    {"MoveTopOntoCallee",
     {op(OP_ADJUST_TOP, -6), op(OP_INT_LOAD_IMM, 5), op(OP_ADJUST_TOP, 6), kReturn}},
    {"MoveTopFarDown", {op(OP_ADJUST_TOP, -40), op(OP_ADJUST_TOP, 40), kReturn}},
    {"DuplicateDown", {op(OP_DUPLICATE, -1), op(OP_ADJUST_TOP, 1), kReturn}},
    // A pop at the lowest cell writes the cell below it.
    {"IntegerPop", {op(OP_INT_ADD), op(OP_ADJUST_TOP, 1), kReturn}},
    {"DoublePop", {op(OP_DOUBLE_ADD), op(OP_ADJUST_TOP, 1), kReturn}},
    {"PointerPop", {op(OP_PTR_PLUS_INT), op(OP_ADJUST_TOP, 1), kReturn}},
    {"IndexPop", {op(OP_INDEX, 4), op(OP_ADJUST_TOP, 1), kReturn}},
    {"IndexAndLoad", {op(OP_INDEX, 4), op(OP_INT_LOAD_AT), op(OP_ADJUST_TOP, 1), kReturn}},
    {"CompareAndJump", {op(OP_INT_LT), op(OP_JUMP_IF_ZERO, 1), op(OP_ADJUST_TOP, 1), kReturn}},
    {"StoreThroughLeft", {op(OP_INT_STORE_AT), op(OP_ADJUST_TOP, 1), kReturn}},
    {"StructAssign", {op(OP_STRUCT_ASSIGN, 8), op(OP_ADJUST_TOP, 1), kReturn}},
    {"CallTheCellBelow",
     {op(OP_INT_LOAD_IMM, 0), op(OP_CALL, 0, 1), op(OP_ADJUST_TOP, 1), kReturn}},
    {"CallBuiltinTheCellBelow",
     {op(OP_INT_LOAD_IMM, 0), op(OP_CALL_BUILTIN, 0, 1), op(OP_ADJUST_TOP, 1), kReturn}},
    {"LongjmpTheCellBelow", {op(OP_LONGJMP), kReturn}},
    // The cells below written or read by stack-relative addressing.
    {"StoreIntoSavedCall",
     {op(OP_ADJUST_TOP, -3), op(OP_INT_LOAD_IMM, 1000), op(OP_ADJUST_TOP, 3), kReturn}},
    {"ReadSavedCallIntoResult",
     {op(OP_ADJUST_TOP, -4), op(OP_DUPLICATE, 1), op(OP_DUPLICATE, 1), op(OP_DUPLICATE, 1),
      op(OP_DUPLICATE, 1), kReturn}},
    {"ReadArgumentCountCell", {op(OP_ADJUST_TOP, -5), op(OP_DUPLICATE, 5), kReturn}},
    // A return after the caller's saved call was rewritten.
    {"ReturnThroughForgedCode",
     {op(OP_ADJUST_TOP, -4), op(OP_INT_LOAD_IMM, 0x41414140), op(OP_ADJUST_TOP, 4), kReturn}},
    {"ReturnThroughForgedCodeAndName",
     {op(OP_ADJUST_TOP, -4), loadWords(0x41414140, 0x4141, 0x41414140, 0x4141),
      op(OP_ADJUST_TOP, 4), kReturn}},
    {"ReturnThroughForgedDouble",
     {op(OP_ADJUST_TOP, -4), opDouble(OP_DOUBLE_LOAD_IMM, 1e300), op(OP_ADJUST_TOP, 4), kReturn}},
    {"ReturnFromTheCalleeCell", {op(OP_ADJUST_TOP, -6), kReturn}},
    {"NestedCallerRewritten",
     {op(OP_ADJUST_TOP, -10), op(OP_INT_LOAD_IMM, 0x41414140), op(OP_ADJUST_TOP, 10), kReturn}},
};

// The outer code keeps a value of its own on the stack below the call, and
// calls the body through a second function, so that the cells below the
// body hold a caller's saved call too. The exit code says what went wrong:
// 0 when the run ended with the fault and the host goes on.
class ForgedBodyDeathTest : public MachineTest, public ::testing::WithParamInterface<ForgedBody> {
protected:
  // The fixture is set up in the child alone: the parent's shared state (the
  // result display, the output hook) stays as the other tests expect it.
  void SetUp() override {}
  void TearDown() override {}

  int RunForgedBody(const std::vector<Op>& body) {
    MachineTest::SetUp();
    Symbol* forged = defineFunction("machine_forged", body);
    Symbol* middle =
        defineFunction("machine_middle",
                       then(callWith(loadFunction(forged), {op(OP_INT_LOAD_IMM, 1)}), {kReturn}));
    const std::vector<Op> outer =
        then({op(OP_INT_LOAD_IMM, 77), op(OP_ADJUST_TOP, 1)},
             then(callWith(loadFunction(middle), {}), {op(OP_ADJUST_TOP, -1), op(OP_HALT)}));
    const int32_t before = dataCells().localStackPointer;
    const RunStatus status = runCode(assemble(outer));
    if (status != RunStatus::kFault || allMessages() != kReadBefore) {
      std::fprintf(stderr, "status %d: %s\n", int(status), allMessages().c_str());
      return 2;
    }
    if (dataCells().localStackPointer != before) return 3;
    // A plain block runs after the fault.
    messages().clear();
    if (runCode(assemble({op(OP_INT_LOAD_IMM, 5), op(OP_HALT)})) != RunStatus::kFinished ||
        runResult().i != 5 || !messages().empty())
      return 4;
    return 0;
  }
};

// Each body runs in a child, so that one that gets past the guard and jumps
// where it chose ends the child only.
TEST_P(ForgedBodyDeathTest, EndsTheRunWithAFault) {
  EXPECT_EXIT(std::exit(RunForgedBody(GetParam().body)), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgedBodyDeathTest, testing::ValuesIn(kForgedBodies),
                         [](const testing::TestParamInfo<ForgedBody>& info) {
                           return std::string(info.param.name);
                         });

// What the guard must leave alone: code that keeps to its cells runs as it
// did, at every depth of calls.
class CallCellsTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    record_ = data(kJumpRecordSize);
  }
  Op loadRecord() const { return opPointer(OP_PTR_LOAD_IMM, over(record_, kJumpRecordSize)); }
  std::vector<Op> longjmpWith(int32_t v) const {
    return {loadRecord(), op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, v), op(OP_LONGJMP)};
  }
  unsigned char* record_ = nullptr;
};

int32_t gSeenCount = -1;
int32_t gSeenSum = 0;
Value* sumArguments(Value* result) {
  gSeenCount = builtinArgumentCount();
  gSeenSum = 0;
  for (int32_t k = 0; k < gSeenCount; ++k) gSeenSum += builtinArgument(k)->value.i;
  result->i = gSeenSum;
  return result;
}

TEST_F(CallCellsTest, CodeThatKeepsToItsCellsRunsAsBefore) {
  const int32_t slot = globalSlot(0);
  // add3(x, y, z) = x + y + z, each argument a local slot below the frame.
  Symbol* add3 = defineFunction(
      "machine_cells_add3", {op(OP_LOAD_INT, -1, kFrameLocal), op(OP_ADJUST_TOP, 1),
                             op(OP_LOAD_INT, -2, kFrameLocal), op(OP_INT_ADD), op(OP_ADJUST_TOP, 1),
                             op(OP_LOAD_INT, -3, kFrameLocal), op(OP_INT_ADD), kReturn});
  // outer(x) = 100 + add3(x, x, 3), its 100 kept on the stack across the
  // call.
  Symbol* outer =
      defineFunction("machine_cells_outer",
                     then({op(OP_INT_LOAD_IMM, 100), op(OP_ADJUST_TOP, 1)},
                          then(callWith(loadFunction(add3),
                                        {op(OP_INT_LOAD_IMM, 3), op(OP_LOAD_INT, -1, kFrameLocal),
                                         op(OP_LOAD_INT, -1, kFrameLocal)}),
                               {op(OP_INT_ADD), kReturn})));
  // count(n) = n ? 1 + count(n - 1) : 0.
  Symbol* count = declareFunction("machine_cells_count");
  setBody(count, then(then({op(OP_LOAD_INT, -1, kFrameLocal), op(OP_JUMP_IF_NOT_ZERO, 2), kReturn},
                           callWith(loadFunction(count),
                                    {op(OP_LOAD_INT, -1, kFrameLocal), op(OP_INT_SUB_IMM, 1)})),
                      {op(OP_INT_ADD_IMM, 1), kReturn}));
  // thrower() longjmps with 9 from two calls down; catcher() sets the
  // record and calls it, then returns what the setjmp gave the second time.
  Symbol* thrower =
      defineFunction("machine_cells_thrower", then({op(OP_RESERVE_FRAME, 2)}, longjmpWith(9)));
  Symbol* relay =
      defineFunction("machine_cells_relay", then(callWith(loadFunction(thrower), {}), {kReturn}));
  // In a callee: setjmp; store; non-zero: return it; else call relay.
  Symbol* catcher = defineFunction("machine_cells_catcher",
                                   then({loadRecord(), op(OP_SETJMP), op(OP_STORE_INT, slot),
                                         op(OP_JUMP_IF_ZERO, 3), op(OP_LOAD_INT, slot), kReturn},
                                        then(callWith(loadFunction(relay), {}), {kReturn})));
  const Op host = loadHost(sumArguments);

  struct Row {
    const char* name;
    std::vector<Op> ops;
    int32_t result;
  };
  const Row rows[] = {
      {"nested calls with a value kept below",
       then({op(OP_INT_LOAD_IMM, 1000), op(OP_ADJUST_TOP, 1)},
            then(callWith(loadFunction(outer), {op(OP_INT_LOAD_IMM, 5)}),
                 {op(OP_INT_ADD), op(OP_HALT)})),
       1000 + 100 + 5 + 5 + 3},
      {"recursion past the first stack",
       then(callWith(loadFunction(count), {op(OP_INT_LOAD_IMM, 300)}), {op(OP_HALT)}), 300},
      {"a variadic host call",
       then(callWith(host,
                     {op(OP_INT_LOAD_IMM, 4), op(OP_INT_LOAD_IMM, 5), op(OP_INT_LOAD_IMM, 6),
                      op(OP_INT_LOAD_IMM, 7)},
                     OP_CALL_BUILTIN),
            {op(OP_HALT)}),
       22},
      {"a longjmp out of two calls into a callee",
       then({op(OP_INT_LOAD_IMM, 1), op(OP_ADJUST_TOP, 1)},
            then(callWith(loadFunction(catcher), {}), {op(OP_INT_ADD), op(OP_HALT)})),
       10},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    messages().clear();
    ASSERT_EQ(run(row.ops), RunStatus::kFinished) << allMessages();
    EXPECT_EQ(runResult().i, row.result);
    EXPECT_TRUE(messages().empty()) << allMessages();
  }
}

}  // namespace
}  // namespace machine_test
