/*
 * Assembles small instruction blocks by hand and checks how the script compiler's code routines
 * treat them, from emitting and appending to jump threading, reachability and the capture of
 * function bodies. CodeTest points the output hook at gMessages and the line source at gLine, so
 * one variable sets both the line stored in an instruction and the line printed in a message.
 * Blocks from block() belong to the fixture, whose TearDown frees them and requires the tracked
 * item count to be back where SetUp found it. Anything made outside block() must be freed or
 * handed over by the test. CaptureTest adds function symbols and removes them before that count is
 * compared.
 */
#include "script/code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "script/address_space.h"
#include "script/code_passes.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/function_bodies.h"
#include "script/input_sources.h"
#include "script/memory.h"
#include "script/symbols.h"
#include "script/token.h"

namespace {

// The hooks are plain functions without a context argument, so what they write and read has to
// live at namespace scope; SetUp resets both variables for each test.
std::vector<std::string> gMessages;
int32_t gLine = 0;

void collect(const char* text) { gMessages.emplace_back(text); }
int32_t currentLine() { return gLine; }

// One instruction of a hand-assembled block: opcode, first operand word,
// and the source line it came from.
struct Op {
  uint32_t opcode;
  int32_t operand = 0;
  int32_t line = 1;
};

class CodeTest : public ::testing::Test {
protected:
  void SetUp() override {
    gMessages.clear();
    gLine = 1;
    setOutputHook(collect);
    setLineSource(currentLine);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
    // Taken last, so that only what the test itself makes counts against it.
    itemsBefore_ = liveItemCount();
  }
  void TearDown() override {
    for (CodeBlock* block : blocks_) {
      // The owned operands go first: they are found through the instructions, which freeCode gives
      // back. The CodeBlock itself comes from the C++ heap and needs its own delete.
      freeOwnedOperands(block);
      freeCode(block);
      delete block;
    }
    // Every test gives back all it made: the blocks, their labels and their
    // owned operands.
    EXPECT_EQ(liveItemCount(), itemsBefore_);
    setOutputHook(nullptr);
    setLineSource(nullptr);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }

  // Emits each op with gLine set to the op's line, because emitting takes the line from the line
  // source and not from an argument. It leaves gLine at 1, so a test that wants another line in a
  // message must set gLine after calling block(), not before. The fixture keeps the pointer and
  // frees the block; tests may empty it or swap its contents, but must not delete it.
  CodeBlock* block(const std::vector<Op>& ops = {}) {
    auto* made = new CodeBlock{};
    for (const Op& op : ops) {
      gLine = op.line;
      EXPECT_TRUE(emitImmediate(made, op.opcode, op.operand));
    }
    gLine = 1;
    blocks_.push_back(made);
    return made;
  }

  // Reads every operand as a signed number, which for a jump is the distance from the jump's own
  // index to its target.
  static std::vector<int32_t> offsets(const CodeBlock* code) {
    std::vector<int32_t> result;
    for (int32_t i = 0; i < code->count; ++i) result.push_back(code->instructions[i].operand.i);
    return result;
  }

  static std::vector<uint32_t> opcodes(const CodeBlock* code) {
    std::vector<uint32_t> result;
    for (int32_t i = 0; i < code->count; ++i) result.push_back(code->instructions[i].opcode);
    return result;
  }

  // Starts a new case inside one test: messages and flags, not the blocks.
  static void resetMessages() {
    gMessages.clear();
    gLine = 1;
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }

  // Live tracked items at the end of SetUp; TearDown expects the same number again.
  int64_t itemsBefore_ = 0;
  std::vector<CodeBlock*> blocks_;
};

TEST(OpcodeListTest, NamesAndEffectsComeFromTheOneList) {
  // The opcodes run without a gap from 400 to 400 + 274 - 1 = 673, so 399 and 674 below are the
  // nearest values outside the list and must give "?".
  EXPECT_EQ(kOpcodeCount, 274u);
  EXPECT_EQ(OP_HALT, 400u);
  EXPECT_EQ(OP_JUMP, 405u);
  EXPECT_EQ(OP_INT_ADD, 475u);
  EXPECT_EQ(OP_ULONG_ADD, 568u);
  EXPECT_EQ(OP_PTR_DIFFERENCE, 631u);
  EXPECT_EQ(OP_RETURN, 669u);
  EXPECT_EQ(OP_STORE_WORD_AT, 673u);
  EXPECT_STREQ(opcodeName(OP_INT_LOAD_IMM), "INT_LOAD_IMM");
  EXPECT_STREQ(opcodeName(399), "?");
  EXPECT_STREQ(opcodeName(674), "?");
  EXPECT_EQ(opcodeStackEffect(OP_INT_ADD), -1) << "binary operations pop";
  EXPECT_EQ(opcodeStackEffect(OP_LOAD_INT), 0) << "loads write the top cell";
  EXPECT_EQ(opcodeStackEffect(OP_STORE_INT), 0) << "stores keep the value on top";
  EXPECT_EQ(opcodeStackEffect(OP_INT_STORE_AT), -1);
  EXPECT_EQ(opcodeStackEffect(OP_ADJUST_TOP), kEffectOperand);
  EXPECT_EQ(opcodeStackEffect(OP_RETURN), kEffectLeaves);
}

TEST_F(CodeTest, EmittingGrowsInStepsOfFiveAndRecordsTheLine) {
  CodeBlock* code = block();
  Value operand{};
  // Words 0 and 2 are both set to show that the whole operand is copied, not just its first word.
  operand.word[0] = 17;
  operand.word[2] = 12;
  gLine = 42;
  // The first five instructions fill the first step of capacity; the sixth forces a second step,
  // so the capacity becomes 10 and the five earlier ones have to survive the move.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(emitInstruction(code, OP_ADDRESS_OF, &operand, 1));
  EXPECT_EQ(code->count, 6);
  EXPECT_EQ(code->capacity, 10);
  const Instruction& last = code->instructions[5];
  EXPECT_EQ(last.opcode, OP_ADDRESS_OF);
  EXPECT_EQ(last.operand.word[0], 17u);
  EXPECT_EQ(last.operand.word[2], 12u);
  EXPECT_EQ(last.ext, 1);
  EXPECT_EQ(last.line, 42);
  EXPECT_TRUE(inScriptRegion(code->instructions))
      << "instructions live in the script address space";

  ASSERT_TRUE(emitInstruction(code, OP_RETURN, nullptr, 0));
  EXPECT_EQ(code->instructions[6].operand.word[0], 0u) << "a null operand is zero";
}

TEST_F(CodeTest, AppendingMovesTheCodeAndEmptiesTheSecondBlock) {
  CodeBlock* a = block(
      {{OP_INT_LOAD_IMM, 1}, {OP_INT_LOAD_IMM, 2}, {OP_INT_LOAD_IMM, 3}, {OP_INT_LOAD_IMM, 4}});
  CodeBlock* b = block({{OP_INT_ADD}, {OP_INT_SUB}, {OP_RETURN}});
  // 4 + 3 = 7 instructions do not fit in a's capacity of 5, so it grows to the next multiple of
  // five, 10. The second block ends up with no array at all, which lets TearDown free both blocks
  // without freeing the array twice.
  appendCode(a, b);
  EXPECT_EQ(a->count, 7);
  EXPECT_EQ(a->capacity, 10);
  EXPECT_EQ(opcodes(a),
            (std::vector<uint32_t>{OP_INT_LOAD_IMM, OP_INT_LOAD_IMM, OP_INT_LOAD_IMM,
                                   OP_INT_LOAD_IMM, OP_INT_ADD, OP_INT_SUB, OP_RETURN}));
  EXPECT_EQ(b->count, 0);
  EXPECT_EQ(b->capacity, 0);
  EXPECT_EQ(b->instructions, nullptr);

  CodeBlock* empty = block();
  appendCode(empty, a);
  EXPECT_EQ(empty->count, 7) << "a block without an array gets one";
  EXPECT_EQ(empty->capacity, 10);
}

// The call parser builds its arguments back to front: each argument's code
// goes in front of all those parsed so far. The longer block's array is then
// reused, and the result is the same as copying each time.
TEST_F(CodeTest, CodePutInFrontOfALongerBlockKeepsOrderLabelsAndCapacity) {
  CodeBlock* built = block();
  for (int32_t i = 0; i < 40; ++i) {
    CodeBlock* argument = block({{OP_INT_LOAD_IMM, i}, {OP_PUSH_ARGUMENT, i}});
    if (i % 10 == 0) {
      // The label is added after both instructions, so it starts at index 2 of its own argument.
      ASSERT_EQ(addLabel(argument, ("after" + std::to_string(i)).c_str()), 1);
    }
    ASSERT_TRUE(appendCode(argument, built));
    EXPECT_EQ(built->count, 0);
    EXPECT_EQ(built->capacity, 0);
    EXPECT_EQ(built->instructions, nullptr);
    // appendCode leaves the joined code in its first block, here the argument. Swapping the
    // contents makes built the whole again and leaves the emptied block under the other pointer;
    // the fixture still owns both.
    std::swap(*argument, *built);
    EXPECT_EQ(built->count, 2 * (i + 1));
    EXPECT_EQ(built->capacity % kCodeGrowth, 0);
    // Capacity is the count rounded up to a whole growth step: with i = 2 there are 6
    // instructions, and (6 + 4) / 5 * 5 gives 10.
    EXPECT_EQ(built->capacity, (built->count + kCodeGrowth - 1) / kCodeGrowth * kCodeGrowth);
  }
  std::vector<int32_t> expected;
  for (int32_t i = 39; i >= 0; --i) {
    // Each number appears twice because an argument's load and its push both carry i.
    expected.push_back(i);
    expected.push_back(i);
  }
  EXPECT_EQ(offsets(built), expected) << "the last argument comes first";
  // Each label keeps its place after its own argument's two instructions.
  std::vector<std::pair<std::string, int32_t>> labels;
  // The order of the list is not what is tested here, so the entries are sorted by name first. An
  // index follows from the arguments in front: 29 of them precede argument 10, which makes 58
  // instructions, and its label stands two further on, at 60.
  for (const LabelEntry* label = built->labels; label != nullptr; label = label->next)
    labels.emplace_back(label->name, label->index);
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::pair<std::string, int32_t>>{
                        {"after0", 80}, {"after10", 60}, {"after20", 40}, {"after30", 20}}));

  // The block grows on at its end as any other, and joins a shorter one.
  ASSERT_TRUE(emitImmediate(built, OP_RETURN, 99));
  // The 80 instructions filled the capacity of 80 exactly, so one more adds a step of five.
  EXPECT_EQ(built->count, 81);
  EXPECT_EQ(built->capacity, 85);
  CodeBlock* head = block({{OP_INT_LOAD_IMM, -1}});
  ASSERT_EQ(addLabel(built, "after0"), 0) << "the label came along";
  // The refused label above has just reported a duplicate; that message must not be counted with
  // the ones checked below.
  resetMessages();
  ASSERT_TRUE(appendCode(head, built));
  EXPECT_EQ(head->count, 82);
  EXPECT_EQ(head->capacity, 85);
  EXPECT_EQ(head->instructions[0].operand.i, -1);
  EXPECT_EQ(head->instructions[1].operand.i, 39);
  EXPECT_EQ(head->instructions[81].opcode, OP_RETURN);
  int32_t after0 = -1;
  for (const LabelEntry* label = head->labels; label != nullptr; label = label->next) {
    if (std::string(label->name) == "after0") after0 = label->index;
  }
  // One instruction now stands in front, so the label moves from 80 to 81.
  EXPECT_EQ(after0, 81) << "labels move with the code behind the head";
  EXPECT_TRUE(inScriptRegion(codeStorage(head)));
  EXPECT_NE(recordOf(codeStorage(head)), nullptr) << "the array stays a tracked item";

  // A label of the longer block already among the shorter one's is a
  // duplicate, whichever block's array is kept.
  CodeBlock* shorter = block({{OP_INT_LOAD_IMM}});
  ASSERT_EQ(addLabel(shorter, "after10"), 1);
  gLine = 9;
  // A duplicate label is reported as an error, but the append itself still succeeds and returns
  // true.
  ASSERT_TRUE(appendCode(shorter, head));
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 9: Duplicate label after10\n");
}

TEST_F(CodeTest, LabelsAndGotosTravelWithTheCode) {
  CodeBlock* a = block({{OP_INT_LOAD_IMM}, {OP_INT_LOAD_IMM}, {OP_INT_LOAD_IMM}});
  ASSERT_EQ(addLabel(a, "top"), 1);
  CodeBlock* b = block({{OP_INT_LOAD_IMM}, {OP_JUMP}});
  ASSERT_EQ(addLabel(b, "inner"), 1);  // at b's index 2, its end
  ASSERT_EQ(addGoto(b, "top", 1), 1);
  // Everything from b moves up by a's three instructions: its label from 2 to 5, its goto from 1
  // to 4. The goto is only carried along, still unresolved, so no missing label can be reported
  // yet.
  appendCode(a, b);

  ASSERT_NE(a->labels, nullptr);
  EXPECT_STREQ(a->labels->name, "inner") << "new entries go to the front";
  EXPECT_EQ(a->labels->index, 5);
  EXPECT_STREQ(a->labels->next->name, "top");
  EXPECT_EQ(a->labels->next->index, 3);
  ASSERT_NE(a->gotos, nullptr);
  EXPECT_EQ(a->gotos->index, 4);
  EXPECT_TRUE(gMessages.empty());

  // A block with a label but no instructions still has something to hand over. Were it skipped for
  // its count of zero, a label at the end of a statement would be lost. Its index is 5 + 0 = 5.
  CodeBlock* labelOnly = block();
  ASSERT_EQ(addLabel(labelOnly, "end"), 1);
  appendCode(a, labelOnly);
  ASSERT_NE(a->labels, nullptr);
  EXPECT_STREQ(a->labels->name, "end") << "a label that ends a statement is kept";
  EXPECT_EQ(a->labels->index, 5);
}

TEST_F(CodeTest, DuplicateLabelsAreReported) {
  gLine = 6;
  CodeBlock* a = block({{OP_INT_LOAD_IMM}});
  ASSERT_EQ(addLabel(a, "again"), 1);
  // Set again because block() has put gLine back to 1.
  gLine = 6;
  EXPECT_EQ(addLabel(a, "again"), 0);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 6: Duplicate label again\n");

  resetMessages();
  CodeBlock* b = block({{OP_INT_LOAD_IMM}});
  ASSERT_EQ(addLabel(b, "again"), 1);
  gLine = 8;
  // Merging has to find the clash between the two label lists just as addLabel finds it within
  // one.
  mergeCode(a, b);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 8: Duplicate label again\n");
}

TEST_F(CodeTest, GotosGetTheirLabelsOffsets) {
  // label back; 0: load; 1: goto back; 2: goto ahead; 3, 4: loads;
  // label ahead; 5: return
  CodeBlock* code = block();
  addLabel(code, "back");
  emitImmediate(code, OP_INT_LOAD_IMM, 0);
  emitImmediate(code, OP_JUMP, 0);
  // The last argument is the index of the jump already emitted, which resolveGotos fills in later.
  addGoto(code, "back", 1);
  emitImmediate(code, OP_JUMP, 0);
  addGoto(code, "ahead", 2);
  emitImmediate(code, OP_INT_LOAD_IMM, 0);
  emitImmediate(code, OP_INT_LOAD_IMM, 0);
  addLabel(code, "ahead");
  emitImmediate(code, OP_RETURN, 0);
  // An offset is the label's index less the jump's own: 0 - 1 = -1 for "back", and 5 - 2 = 3 for
  // "ahead".
  resolveGotos(code);
  EXPECT_EQ(code->instructions[1].operand.i, -1) << "an earlier label gives a negative offset";
  EXPECT_EQ(code->instructions[2].operand.i, 3) << "a later label gives a positive offset";
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(CodeTest, GotoWithoutLabelReportsItsOwnLine) {
  CodeBlock* code = block({{OP_INT_LOAD_IMM, 0, 2}, {OP_JUMP, 0, 3}});
  addGoto(code, "nowhere", 1);
  gLine = 9;
  resolveGotos(code);
  ASSERT_EQ(gMessages.size(), 1u);
  // Two lines meet in this message: 9 is the current line at the time of the check, 3 is the line
  // stored in the jump at index 1.
  EXPECT_EQ(gMessages[0], "Error: line 9: Missing label `nowhere' defined at line 3\n");
  EXPECT_EQ(errorFlag(), 1);
}

TEST_F(CodeTest, JumpThreadingTable) {
  struct Row {
    const char* name;
    std::vector<Op> code;
    // Expected operands after a single pass; instructions that are no jumps keep the 0 they were
    // given.
    std::vector<int32_t> offsets;
  };
  // Threading adds the target jump's offset to the jump's own when the target lies inside the
  // block and is either an unconditional jump or a jump of the same opcode. In the first row the
  // jump at 0 goes to 2, where another goes 2 further, so its offset becomes 4. The pass runs
  // front to back and changes the code in place. In the forward chain each jump therefore sees a
  // target not yet threaded and gains one link, while in the backward chain the jump at 3 adds the
  // -2 already worked out at 2 and gets -3.
  const Row rows[] = {
      {"conditional to unconditional jump",
       {{OP_JUMP_IF_ZERO, 2}, {OP_HALT}, {OP_JUMP, 2}, {OP_HALT}, {OP_HALT}},
       {4, 0, 2, 0, 0}},
      {"conditional to a jump of its own opcode",
       {{OP_JUMP_IF_ZERO, 1}, {OP_JUMP_IF_ZERO, 2}, {OP_HALT}, {OP_HALT}},
       {3, 2, 0, 0}},
      {"conditional to another kind of conditional is left alone",
       {{OP_JUMP_IF_ZERO, 1}, {OP_JUMP_IF_NOT_ZERO, 2}, {OP_HALT}, {OP_HALT}},
       {1, 2, 0, 0}},
      {"unconditional to a conditional is left alone",
       {{OP_JUMP, 1}, {OP_JUMP_IF_ZERO, 2}, {OP_HALT}, {OP_HALT}},
       {1, 2, 0, 0}},
      {"target past the end is never threaded", {{OP_JUMP, 5}, {OP_JUMP, 1}}, {5, 1}},
      {"target at the end is never threaded", {{OP_JUMP, 2}, {OP_HALT}}, {2, 0}},
      {"target before the start is never threaded", {{OP_HALT}, {OP_JUMP, -2}}, {0, -2}},
      {"415 is no threaded jump",
       {{OP_JUMP_IF_NOT_ZERO_WORD, 1}, {OP_JUMP, 2}, {OP_HALT}, {OP_HALT}},
       {1, 2, 0, 0}},
      {"410 threads like 406",
       {{OP_JUMP_IF_ZERO_WORD, 1}, {OP_JUMP, 2}, {OP_HALT}, {OP_HALT}},
       {3, 2, 0, 0}},
      {"forward chain loses one link per pass",
       {{OP_JUMP, 1}, {OP_JUMP, 1}, {OP_JUMP, 1}, {OP_HALT}},
       {2, 2, 1, 0}},
      {"backward chain is threaded through targets done earlier",
       {{OP_HALT}, {OP_JUMP, -1}, {OP_JUMP, -1}, {OP_JUMP, -1}},
       {0, -1, -2, -3}},
      {"jump to itself stays", {{OP_JUMP, 0}}, {0}},
  };
  for (const Row& row : rows) {
    CodeBlock* code = block(row.code);
    threadJumps(code);
    EXPECT_EQ(offsets(code), row.offsets) << row.name;
  }
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(CodeTest, ReachabilityTable) {
  struct Row {
    const char* name;
    std::vector<Op> code;
    // The highest index reached, which equals the instruction count when a jump goes to the
    // block's end.
    int32_t lastReached;
    std::vector<std::string> warnings;
  };
  // In each warning the first line is gLine, always 1 here, and the second is that of the first
  // instruction in the unreachable run. In the row with two runs, the jump at 0 goes to 2 and the
  // one at 2 goes to 4, so 1 and 3 are each cut off alone and reported separately.
  const Row rows[] = {
      {"straight code", {{OP_INT_LOAD_IMM}, {OP_RETURN}}, 1, {}},
      {"code after a return, one warning for the run",
       {{OP_INT_LOAD_IMM, 0, 2}, {OP_RETURN, 0, 3}, {OP_INT_LOAD_IMM, 0, 4}, {OP_INT_ADD, 0, 5}},
       1,
       {"Warning: line 1: Unreachable code at line 4\n"}},
      {"two separate runs, two warnings",
       {{OP_JUMP, 2, 2},
        {OP_INT_LOAD_IMM, 0, 3},
        {OP_JUMP, 2, 4},
        {OP_INT_LOAD_IMM, 0, 5},
        {OP_RETURN, 0, 6}},
       4,
       {"Warning: line 1: Unreachable code at line 3\n",
        "Warning: line 1: Unreachable code at line 5\n"}},
      {"an unreachable instruction without a line is not reported",
       {{OP_RETURN, 0, 2}, {OP_RETURN, 0, 0}},
       0,
       {}},
      {"the end reached by falling off the last instruction is not counted",
       {{OP_INT_LOAD_IMM}, {OP_INT_ADD}},
       1,
       {}},
      {"a jump to the end reaches the end",
       {{OP_JUMP_IF_ZERO, 3}, {OP_INT_LOAD_IMM}, {OP_RETURN}},
       3,
       {}},
      {"both ways of a conditional jump",
       {{OP_JUMP_IF_NOT_ZERO, 3}, {OP_INT_LOAD_IMM}, {OP_RETURN}, {OP_INT_LOAD_IMM}, {OP_RETURN}},
       4,
       {}},
      {"a backward loop",
       {{OP_INT_LOAD_IMM}, {OP_JUMP_IF_ZERO, 2}, {OP_JUMP, -2}, {OP_RETURN}},
       3,
       {}},
      {"a jump outside the block reaches nothing",
       {{OP_JUMP, 40, 2}, {OP_RETURN, 0, 3}},
       0,
       {"Warning: line 1: Unreachable code at line 3\n"}},
      {"an empty block reaches its end", {}, 0, {}},
  };
  for (const Row& row : rows) {
    resetMessages();
    CodeBlock* code = block(row.code);
    EXPECT_EQ(checkReachable(code), row.lastReached) << row.name;
    EXPECT_EQ(gMessages, row.warnings) << row.name;
    // Unreachable code is only a warning and must leave the error flag clear.
    EXPECT_EQ(errorFlag(), 0) << row.name;
  }
}

TEST_F(CodeTest, ReachabilityFollowsEverySwitchTarget) {
  // 0: switch (default -> 5, case 1 -> 3, case 2 -> 4)
  // 1-2: unreachable, 3: case 1, 4: case 2, 5: default
  CodeBlock* code = block();
  SwitchTable* table = newSwitchTable(2);
  ASSERT_NE(table, nullptr);
  // One entry for the default offset and two for each case, its value and its offset: 1 + 2 * 2 =
  // 5.
  ASSERT_EQ(table->entryCount, 5);
  // Offsets count from the switch itself; as it stands at index 0, they equal the target indexes.
  table->entries[0].i = 5;
  table->entries[1].i = 1;
  table->entries[2].i = 3;
  table->entries[3].i = 2;
  table->entries[4].i = 4;
  Value operand{};
  // The operand holds the table's script address, not a host pointer. From here on the table
  // belongs to the instruction, and TearDown frees it through freeOwnedOperands.
  operand.u = scriptAddress(table);
  gLine = 2;
  emitInstruction(code, OP_SWITCH, &operand, 0);
  for (int32_t line : {3, 4}) {
    gLine = line;
    emitImmediate(code, OP_INT_LOAD_IMM, 0);
  }
  for (int32_t line : {5, 6, 7}) {
    gLine = line;
    emitImmediate(code, OP_RETURN, 0);
  }
  gLine = 1;
  EXPECT_EQ(checkReachable(code), 5);
  EXPECT_EQ(gMessages, (std::vector<std::string>{"Warning: line 1: Unreachable code at line 3\n"}));
}

TEST_F(CodeTest, ReachabilityPassThreadsTheJumps) {
  CodeBlock* code =
      block({{OP_JUMP_IF_ZERO, 2}, {OP_RETURN}, {OP_JUMP, 2}, {OP_RETURN}, {OP_RETURN}});
  // Checking reachability also rewrites the jumps: the one at 0 goes to 2, whose jump goes 2
  // further, so its offset becomes 4. Code passed to checkReachable may come back changed.
  checkReachable(code);
  EXPECT_EQ(code->instructions[0].operand.i, 4);
}

TEST_F(CodeTest, OwnedOperandsAreFreedWithTheirInstructions) {
  const int64_t before = liveItemCount();
  CodeBlock* code = block();
  SwitchTable* table = newSwitchTable(3);
  ASSERT_NE(table, nullptr);
  Value operand{};
  operand.u = scriptAddress(table);
  emitInstruction(code, OP_SWITCH, &operand, 0);
  TypeNode* type = newTypeNode(kTypeInt, nullptr);
  ASSERT_NE(type, nullptr);
  operand.u = scriptAddress(type);
  emitInstruction(code, OP_ARGUMENT_TYPE, &operand, 0);
  EXPECT_EQ(switchTableOf(code->instructions[0]), table);
  EXPECT_EQ(typeListOf(code->instructions[1]), type);
  // Shows that the items really were counted; otherwise the equal counts at the end would prove
  // nothing.
  EXPECT_GT(liveItemCount(), before + 3);

  freeOwnedOperands(code);
  // The words are cleared as well as freed, so a second pass over the block, such as TearDown
  // makes, finds nothing left to free.
  EXPECT_EQ(code->instructions[0].operand.u, 0u);
  EXPECT_EQ(code->instructions[1].operand.u, 0u);
  freeCode(code);
  EXPECT_EQ(liveItemCount(), before);
}

TEST_F(CodeTest, JoiningTokensJoinsCodeAndKeepsTheFirstType) {
  Token a{};
  Token b{};
  initToken(&a);
  initToken(&b);
  emitImmediate(&a.block, OP_INT_LOAD_IMM, 1);
  emitImmediate(&b.block, OP_INT_LOAD_IMM, 2);
  b.type = newTypeNode(kTypeDouble, nullptr);
  joinTokens(&a, &b);
  EXPECT_EQ(a.block.count, 2);
  EXPECT_EQ(a.block.instructions[1].operand.i, 2);
  ASSERT_NE(a.type, nullptr);
  EXPECT_EQ(a.type->code, kTypeDouble) << "a without a type takes a copy of b's";
  EXPECT_EQ(b.type, nullptr);
  EXPECT_EQ(b.block.count, 0);

  b.type = newTypeNode(kTypeChar, nullptr);
  // The char type b brings is not wanted by a, yet it must not be left behind: the item count in
  // TearDown would show it.
  joinTokens(&a, &b);
  EXPECT_EQ(a.type->code, kTypeDouble) << "a keeps its own type";

  b.code = 364;
  swapTokens(&a, &b);
  EXPECT_EQ(a.code, 364);
  EXPECT_EQ(b.block.count, 2);
  EXPECT_EQ(b.type->code, kTypeDouble);

  // These tokens are locals that the fixture knows nothing about, so the test frees them itself.
  // After the swap the joined code and the double type are in b, and a has no instructions to
  // free.
  freeTokenType(&b);
  EXPECT_EQ(b.type, nullptr);
  freeCode(&b.block);
  freeTokenType(&a);
  initToken(&a);
  EXPECT_EQ(a.block.instructions, nullptr);
  EXPECT_EQ(a.symbol, nullptr);
  EXPECT_EQ(a.loaded, 0);
}

// The host takes a compiled function's body from the function symbol's
// global cell, so code compiled and thrown away before the body (the
// operand of a sizeof, say) can never be what it runs.
class CaptureTest : public CodeTest {
protected:
  void SetUp() override {
    ASSERT_NE(dataCells().globalCells, nullptr);
    // A freed global cell is kept on the free-cell stack, whose array is
    // made on the first push: make it before counting items.
    Symbol* warmUp = insertSymbol(kNameSpaceOrdinary, "captureWarmUp", kTypeInt);
    ASSERT_NE(warmUp, nullptr);
    warmUp->level = 1;
    // The slot is allocated only to be released by removeSymbol, which pushes the freed cell and
    // so makes the stack's array.
    allocVariableSlot(warmUp, 1);
    removeSymbol(warmUp);
    // Comes last because it takes the item count, which must already include the array made above.
    CodeTest::SetUp();
  }
  // Makes a function symbol at level 1 with a global cell of its own, the place where
  // storeFunctionBody puts the body. The fixture removes the symbol, so tests must not.
  Symbol* function(const char* name) {
    Symbol* symbol = insertSymbol(kNameSpaceOrdinary, name, kTypeFunction);
    EXPECT_NE(symbol, nullptr);
    symbol->level = 1;
    EXPECT_GE(allocVariableSlot(symbol, 1), 0);
    symbols_.push_back(symbol);
    return symbol;
  }
  void TearDown() override {
    // Ends a capture that a failed assertion may have left open, so that it cannot reach into the
    // next test.
    endCapture();
    // A stored body is not among the fixture's blocks; it has to go with its symbol, and before
    // the base class compares the item count.
    for (Symbol* symbol : symbols_) removeSymbol(symbol);
    CodeTest::TearDown();
  }
  std::vector<Symbol*> symbols_;
};

TEST_F(CaptureTest, BodyComesFromTheFunctionsCellNotTheFirstArrayWritten) {
  beginCapture();
  // A sizeof operand is compiled into a block of its own and discarded.
  CodeBlock discarded{};
  emitImmediate(&discarded, OP_LOAD_INT, 3);
  freeCode(&discarded);
  EXPECT_EQ(capturedCode(), nullptr);

  Symbol* f = function("capturedBody");
  CodeBlock body{};
  emitImmediate(&body, OP_INT_LOAD_IMM, 7);
  emitImmediate(&body, OP_RETURN, 0);
  // Moves the instructions into a block that belongs to the function and leaves the local one
  // empty, so body needs no freeing.
  CodeBlock* stored = storeFunctionBody(f, &body);
  endCapture();

  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(body.instructions, nullptr) << "the body moved into the function's block";
  // The record outlives endCapture; the host reads it after compiling. The captured code, the
  // function's code and the address in the cell must all name the same block.
  EXPECT_EQ(capturedFunction(), f);
  EXPECT_EQ(capturedCode(), stored);
  EXPECT_EQ(functionCode(f), stored);
  EXPECT_EQ(globalCellOf(f)->value.u, scriptAddress(stored));
  EXPECT_EQ(f->defined, 1);
  ASSERT_EQ(stored->count, 2);
  EXPECT_EQ(stored->instructions[0].operand.i, 7);
  EXPECT_EQ(stored->instructions[1].opcode, OP_RETURN);
}

TEST_F(CaptureTest, OnlyTheFirstBodyStoredWhileCapturingIsRecorded) {
  Symbol* before = function("storedBeforeCapture");
  CodeBlock body{};
  emitImmediate(&body, OP_RETURN, 0);
  storeFunctionBody(before, &body);
  EXPECT_EQ(capturedFunction(), nullptr) << "nothing is recorded while the capture is off";

  beginCapture();
  Symbol* first = function("firstCaptured");
  Symbol* second = function("secondCaptured");
  // The same local can be filled again because each store has emptied it.
  emitImmediate(&body, OP_RETURN, 0);
  storeFunctionBody(first, &body);
  emitImmediate(&body, OP_RETURN, 0);
  storeFunctionBody(second, &body);
  endCapture();
  // The second store still happens, but it does not replace the record of the first.
  EXPECT_EQ(capturedFunction(), first);

  beginCapture();
  EXPECT_EQ(capturedFunction(), nullptr) << "a new capture starts empty";
}

TEST_F(CaptureTest, FreeingTheBodyDropsTheRecord) {
  beginCapture();
  Symbol* f = function("freedBody");
  CodeBlock body{};
  emitImmediate(&body, OP_RETURN, 0);
  storeFunctionBody(f, &body);
  endCapture();
  ASSERT_NE(capturedCode(), nullptr);

  // The capture record points at the body being freed, so it has to be dropped together with the
  // cell's word, or capturedCode would return a dangling pointer.
  freeFunctionCode(f);
  EXPECT_EQ(capturedFunction(), nullptr);
  EXPECT_EQ(capturedCode(), nullptr);
  EXPECT_EQ(functionCode(f), nullptr);
  EXPECT_EQ(globalCellOf(f)->value.u, 0u);
}

TEST_F(CaptureTest, AForgedWordInTheCellIsNoBody) {
  Symbol* f = function("forgedBody");
  // An address that lies inside the script region but is not the start of a code block. The
  // function's cell is script data, so its word has to be checked before it is taken for a body.
  globalCellOf(f)->value.u = scriptAddress(dataCells().globalCells) + 8;
  EXPECT_EQ(functionCode(f), nullptr);
  freeFunctionCode(f);  // must not free what the word names
  // The word is cleared even though nothing was freed for it.
  EXPECT_EQ(globalCellOf(f)->value.u, 0u);
}

}  // namespace
