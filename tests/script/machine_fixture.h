// Hand-assembled code for the machine's tests: instructions written as rows,
// blocks and data areas in script memory, and the messages a run leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/function_bodies.h"
#include "script/handles.h"
#include "script/machine.h"
#include "script/memory.h"
#include "script/symbols.h"
#include "script/value_stack.h"

namespace machine_test {

// One instruction: opcode, 16-byte operand, ext.
struct Op {
  uint32_t opcode;
  Value operand{};
  int32_t ext = 0;
};

inline Op op(uint32_t opcode, int32_t immediate = 0, int32_t ext = 0) {
  Op made{opcode};
  made.operand.i = immediate;
  made.ext = ext;
  return made;
}
inline Op opDouble(uint32_t opcode, double value) {
  Op made{opcode};
  made.operand.d = value;
  return made;
}
inline Op opPointer(uint32_t opcode, SafePointer pointer, int32_t ext = 0) {
  Op made{opcode};
  made.operand.p = pointer;
  made.ext = ext;
  return made;
}
// The address of a variable: its slot, frame and size.
inline Op opAddress(int32_t slot, int32_t frame, uint32_t size) {
  Op made = op(OP_ADDRESS_OF, slot, frame);
  made.operand.word[2] = size;
  return made;
}

// The area of size bytes at block.
inline SafePointer over(const void* block, uint32_t size) {
  const uint32_t start = scriptAddress(block);
  return SafePointer{start, start, start + size};
}
inline SafePointer unsafePointer(const void* at) {
  return SafePointer{scriptAddress(at), 0, 0xffffffffu};
}

// The code of a call with the given arguments, as the compiler emits it:
// the callee, a cell for the count, room on the local stack, each argument
// (the last first) pushed, the count, the call.
inline std::vector<Op> callWith(const Op& callee, const std::vector<Op>& lastArgumentFirst,
                                uint32_t call = OP_CALL, int32_t used = 1) {
  std::vector<Op> ops = {callee, op(OP_ADJUST_TOP, 1)};
  if (!lastArgumentFirst.empty())
    ops.push_back(op(OP_RESERVE_FRAME, int32_t(lastArgumentFirst.size()), 1));
  for (const Op& argument : lastArgumentFirst) {
    ops.push_back(argument);
    ops.push_back(op(OP_PUSH_ARGUMENT));
  }
  ops.push_back(op(OP_INT_LOAD_IMM, int32_t(lastArgumentFirst.size())));
  ops.push_back(op(call, 0, used));
  return ops;
}

inline std::vector<Op> then(std::vector<Op> ops, const std::vector<Op>& more) {
  ops.insert(ops.end(), more.begin(), more.end());
  return ops;
}

inline std::vector<std::string>& messages() {
  static auto* collected = new std::vector<std::string>;
  return *collected;
}
inline void collect(const char* text) { messages().emplace_back(text); }

inline std::string allMessages() {
  std::string joined;
  for (const std::string& text : messages()) joined += text;
  return joined;
}

inline constexpr const char* kReadBeyond = "READ: attempted beyond allowed access area\n";
inline constexpr const char* kReadBefore = "READ: attempted before allowed access area\n";
inline constexpr const char* kWriteBeyond = "WRITE: attempted beyond allowed access area\n";
inline constexpr const char* kWriteBefore = "WRITE: attempted before allowed access area\n";

// Global cells for the tests. The free-cell stack is shared with every
// other test of the interpreter, so the tests take their cells past it and
// keep the ones they give back in a pool of their own: the stack is left as
// each test found it.
inline std::vector<int32_t>& spareGlobalCells() {
  static auto* spare = new std::vector<int32_t>;
  return *spare;
}
inline int32_t takeGlobalCell() {
  std::vector<int32_t>& spare = spareGlobalCells();
  if (!spare.empty()) {
    const int32_t index = spare.back();
    spare.pop_back();
    return index;
  }
  DataCells& cells = dataCells();
  const ValueStack freed = cells.freeCells;
  cells.freeCells = ValueStack{};
  const int32_t index = allocGlobalCell(1);
  cells.freeCells = freed;
  return index;
}

// Global cells for the tests' variables, taken once and shared.
inline int32_t globalSlot(int32_t n) {
  static std::vector<int32_t> slots;
  while (int32_t(slots.size()) <= n) slots.push_back(takeGlobalCell());
  return slots[size_t(n)];
}
inline StackCell& globalCell(int32_t n) { return dataCells().globalCells[globalSlot(n)]; }

class MachineTest : public ::testing::Test {
protected:
  void SetUp() override {
    messages().clear();
    setOutputHook(collect);
    setResultDisplay(nullptr);
    localStackPointerBefore_ = dataCells().localStackPointer;
    freeCellsBefore_ = dataCells().freeCells.count;
    errorCountBefore_ = errorCount();
  }

  void TearDown() override {
    for (Symbol* symbol : symbols_) removeSymbol(symbol);
    Value freed;
    while (dataCells().freeCells.count > freeCellsBefore_ &&
           popValue(&dataCells().freeCells, &freed))
      spareGlobalCells().push_back(freed.i);
    for (uint32_t handle : handles_) releaseHandle(handle);
    for (CodeBlock* block : blocks_) {
      freeOwnedOperands(block);
      freeCode(block);
      delete block;
    }
    for (void* block : data_) TRACKED_FREE(block);
    // A run's faults are no compile errors.
    EXPECT_EQ(errorCount(), errorCountBefore_);
    EXPECT_EQ(errorFlag(), 0);
    EXPECT_EQ(dataCells().localStackPointer, localStackPointerBefore_);
    setOutputHook(nullptr);
    setResultDisplay(nullptr);
  }

  CodeBlock* assemble(const std::vector<Op>& ops) {
    auto* block = new CodeBlock{};
    block->name = kScriptLabel;
    for (const Op& row : ops)
      EXPECT_TRUE(emitInstruction(block, row.opcode, &row.operand, row.ext));
    blocks_.push_back(block);
    return block;
  }

  // Runs the rows as one block; the run gives back everything it allocated.
  RunStatus run(const std::vector<Op>& ops) { return runBlock(assemble(ops)); }

  RunStatus runBlock(const CodeBlock* block) {
    const int64_t itemsBefore = liveItemCount();
    const RunStatus status = runCode(block);
    EXPECT_EQ(liveItemCount(), itemsBefore) << "the run left tracked memory behind";
    return status;
  }

  // A zero-filled data block in script memory, freed with the test.
  unsigned char* data(size_t size) {
    auto* block = static_cast<unsigned char*>(TRACKED_DATA_CALLOC(1, size));
    EXPECT_NE(block, nullptr);
    data_.push_back(block);
    return block;
  }

  // A script function with the given body; its function value is the
  // operand of a 627 that loads it.
  Symbol* defineFunction(const char* name, const std::vector<Op>& body) {
    Symbol* function = declareFunction(name);
    setBody(function, body);
    return function;
  }
  static void setBody(Symbol* function, const std::vector<Op>& body) {
    CodeBlock code{};
    for (const Op& row : body)
      EXPECT_TRUE(emitInstruction(&code, row.opcode, &row.operand, row.ext));
    EXPECT_NE(storeFunctionBody(function, &code), nullptr);
  }
  // A function declared without a body.
  Symbol* declareFunction(const char* name) {
    Symbol* function = insertSymbol(kNameSpaceOrdinary, name, kTypeFunction);
    function->level = 1;
    const int32_t index = takeGlobalCell();
    EXPECT_GE(index, 0);
    function->value.i = index;
    dataCells().globalCells[index] = StackCell{Value{}, function->type};
    symbols_.push_back(function);
    return function;
  }
  static Op loadFunction(Symbol* function) {
    return op(OP_PTR_LOAD_IMM, int32_t(functionValueOf(function)));
  }

  Op loadHost(HostFunction function) {
    const uint32_t handle = makeHostFunctionHandle(function);
    handles_.push_back(handle);
    return op(OP_PTR_LOAD_IMM, int32_t(handle));
  }

  std::vector<CodeBlock*> blocks_;
  std::vector<void*> data_;
  std::vector<Symbol*> symbols_;
  std::vector<uint32_t> handles_;
  int32_t localStackPointerBefore_ = 0;
  int32_t freeCellsBefore_ = 0;
  int32_t errorCountBefore_ = 0;
};

}  // namespace machine_test
