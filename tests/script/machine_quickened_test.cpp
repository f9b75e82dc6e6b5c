// The machine's execution form: the fused instructions must give exactly
// what the plain sequences give. Each program runs twice, with fusion on
// and off, and the two runs must agree on the unit's status, every message
// and every value the program left in the host array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/quick_code.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

// The name ends up in the name of the test, so googletest needs it to be unique within the table
// and made of letters, digits and underscores.
struct Program {
  const char* name;
  // Names declared at file scope end in $, which each run replaces with a
  // suffix of its own so that the two runs do not meet. The program writes
  // its results into out[0..15].
  const char* text;
};

// Each row has to write out[0], because the test ends by checking that this element no longer
// holds the filler. The rows that provoke a fault store 1 there before the statement that faults.
const Program kPrograms[] = {
    {"RecursionAndImmediateOperands",
     "int fib$(int n) { if (n < 2) return n; return fib$(n - 1) + fib$(n - 2); }\n"
     "out[0] = fib$(15); out[1] = fib$(1); out[2] = fib$(-3);\n"},
    {"EveryComparisonWithImmediatesAndVariables",
     "{ int i; int k; int n; unsigned u; i = -5; k = 0; n = 3; u = 7;\n"
     "  if (i < 2) k += 1; if (i <= -5) k += 2; if (i > n) k += 4; if (i >= n) k += 8;\n"
     "  if (i == -5) k += 16; if (i != n) k += 32; if (u < 8) k += 64; if (u > 4294967295u) k += "
     "128;\n"
     "  if (u >= n) k += 256; if (u <= 6) k += 512;\n"
     "  out[0] = k; out[1] = i < n; out[2] = u > i; out[3] = n == 3; out[4] = i != i; }\n"},
    {"LoopsCountingUpAndDown",
     "{ int i; int j; int s; s = 0;\n"
     "  for (i = 0; i < 50; i++) for (j = i; j >= 0; j--) s += j;\n"
     "  out[0] = s; out[1] = i; out[2] = j;\n"
     "  for (i = 10; i > 0; i -= 3) s = s * 3 + i;\n"
     "  out[3] = s; out[4] = i; i = 5; out[5] = i++; out[6] = ++i; out[7] = i--; out[8] = --i; "
     "}\n"},
    {"ArithmeticOfEveryKind",
     "{ int a; int b; unsigned u; long l; a = -17; b = 5; u = 4000000000u; l = -9;\n"
     "  out[0] = a / b; out[1] = a % b; out[2] = a >> 2; out[3] = a << 3; out[4] = a & b;\n"
     "  out[5] = a | b; out[6] = a ^ b; out[7] = a * b; out[8] = u / 3; out[9] = u % 7;\n"
     "  out[10] = u >> 1; out[11] = a / 0; out[12] = a % 0; out[13] = 1 << b * 7;\n"
     "  out[14] = l - 4; out[15] = a - b - 1; }\n"},
    {"ArrayElementsReadAndWritten",
     "int v$[10]; char c$[8]; unsigned char uc$[4];\n"
     "{ int i; int t; for (i = 0; i < 10; i++) v$[i] = i * i - 20;\n"
     "  for (i = 0; i < 8; i++) c$[i] = i * 40;\n"
     "  uc$[1] = 250; uc$[2] = 300;\n"
     "  for (i = 0; i < 9; i++) if (v$[i] > v$[i + 1]) { t = v$[i]; v$[i] = v$[i + 1]; v$[i + 1] = "
     "t; }\n"
     "  out[0] = v$[0]; out[1] = v$[9]; out[2] = v$[3 + 1]; out[3] = c$[7]; out[4] = c$[3];\n"
     "  out[5] = uc$[1]; out[6] = uc$[2]; out[7] = v$[i - 1]; }\n"},
    {"ReadBeyondAnArrayFaults",
     "int w$[4];\n"
     "{ int i; for (i = 0; i < 4; i++) w$[i] = i; out[0] = 1; out[1] = w$[i]; out[2] = 2; }\n"},
    {"ReadBeforeAnArrayFaults",
     "int x$[4];\n"
     "{ int i; i = -1; out[0] = 1; out[1] = x$[i + 0]; out[2] = 2; }\n"},
    {"WriteBeyondACharArrayFaults",
     "char y$[5];\n"
     "{ int j; out[0] = 1; for (j = 0; j <= 5; j += 1) y$[j] = 1; out[1] = 2; }\n"},
    {"WriteBeyondAnIntArrayFromAVariableFaults",
     "int z$[3];\n"
     "{ int j; int t; t = 9; out[0] = 1; for (j = 0; j < 4; j++) z$[j] = t; out[1] = z$[2]; }\n"},
    {"RunawayRecursionFaults",
     "int deep$(int n) { return deep$(n + 1) + 1; }\n"
     "out[0] = 1; out[1] = deep$(0);\n"},
    {"UndefinedFunctionIsALinkError",
     "int missing$(int n);\n"
     "out[0] = 1; out[1] = missing$(3);\n"},
    {"GotoIntoTheMiddleOfASequence",
     "int loop$(int n) { int i; int s; s = 0; i = 0;\n"
     "  again: s = s + i * 2; i++; if (i < n) goto again;\n"
     "  return s * 100 + i; }\n"
     "out[0] = loop$(7); out[1] = loop$(0);\n"},
    {"LocalArraysAndPointers",
     "int sum$(int n) { int a[6]; int i; int s; s = 0;\n"
     "  for (i = 0; i < 6; i++) a[i] = n + i;\n"
     "  for (i = 5; i >= 0; i--) s = s + a[i];\n"
     "  return s; }\n"
     "{ int k; int *p; k = 0; p = &k; *p = sum$(4); out[0] = k; out[1] = sum$(-10); }\n"},
    {"SwitchAndNestedCalls",
     "int pick$(int n) { switch (n) { case 1: return 10; case 2: return 20; default: return n * 3; "
     "} }\n"
     "int twice$(int n) { return pick$(n) + pick$(n + 1); }\n"
     "{ int i; for (i = 0; i < 4; i++) out[i] = twice$(i); }\n"},
    {"DoublesAndConversions",
     "{ double d; int i; d = 2.5; i = 3; d = d * i + 0.25; out[0] = d; out[1] = i / 2.0 > 1;\n"
     "  out[2] = (unsigned char) (i * 100); out[3] = d < i; }\n"},
};

class QuickenedMachineTest : public CompilerTest, public testing::WithParamInterface<Program> {
protected:
  void TearDown() override {
    // The test's second run is the plain one and leaves fusion off. The switch is set back here,
    // not at the end of the test body, so that it happens after a failed assertion too.
    setInstructionFusion(true);
    CompilerTest::TearDown();
  }
};

// What one run left behind. The names in messages have the run's suffix taken out again, so two
// outcomes can be compared field by field.
struct Outcome {
  UnitStatus status;
  std::string messages;
  std::vector<int32_t> values;
};

// Replaces every occurrence, so "fib$(n)" with "$" and "_plain" gives "fib_plain(n)". The search
// goes on behind the inserted text, which keeps a replacement that contains the pattern from being
// replaced again. The pattern must not be empty: it would be found at every position and the loop
// would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST_P(QuickenedMachineTest, FusedAndPlainRunsAgree) {
  // The programs reach this array under the name out. Both runs write to the same storage, so the
  // values are copied out after each run and the array is refilled before the next.
  int32_t* out = hostVariable<int32_t>("int out[16]", 16);
  Outcome outcomes[2];
  // Run 0 has fusion on and run 1 has it off; the same number is the index into outcomes.
  for (int plain = 0; plain < 2; ++plain) {
    setInstructionFusion(plain == 0);
    // Elements that still hold the filler were not written. Comparing all 16 therefore also shows
    // that a program which faults stopped at the same statement in both runs.
    for (int32_t i = 0; i < 16; ++i) out[i] = -12345;
    output().clear();
    Outcome& outcome = outcomes[plain];
    const std::string suffix = plain == 0 ? "_fused" : "_plain";
    outcome.status = run(replaced(GetParam().text, "$", suffix));
    // A message may name a function, as the link error does with missing_fused and missing_plain.
    // With the suffix turned back into $ the two texts can be equal.
    outcome.messages = replaced(output(), suffix, "$");
    outcome.values.assign(out, out + 16);
  }
  EXPECT_EQ(outcomes[0].status, outcomes[1].status);
  EXPECT_EQ(outcomes[0].messages, outcomes[1].messages);
  EXPECT_EQ(outcomes[0].values, outcomes[1].values);
  // The program did something: a value, or a fault after the first one.
  EXPECT_NE(outcomes[0].values[0], -12345) << outcomes[0].messages;
}

INSTANTIATE_TEST_SUITE_P(Programs, QuickenedMachineTest, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& info) {
                           return std::string(info.param.name);
                         });

// The faults the table provokes, so that agreeing runs are known to have met
// them.
TEST_F(CompilerTest, QuickenedFaultsKeepTheirMessages) {
  // The rows assign to out, so it has to be declared to the script, though nothing here reads the
  // values back.
  hostVariable<int32_t>("int out[16]", 16);
  // The rows run one after another in the same interpreter without suffixes, so each declares a
  // name of its own: w, x, y and missing.
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"int w[4]; { int i; for (i = 0; i < 4; i++) w[i] = i; out[1] = w[i]; }",
       "READ: attempted beyond allowed access area\n"},
      {"int x[4]; { int i; i = -1; out[1] = x[i + 0]; }",
       "READ: attempted before allowed access area\n"},
      {"char y[5]; { int j; for (j = 0; j <= 5; j += 1) y[j] = 1; }",
       "WRITE: attempted beyond allowed access area\n"},
      {"int missing(int n); out[1] = missing(3);", "Link error: undefined function :-> missing\n"},
  };
  for (const auto& row : rows) {
    output().clear();
    // Any status but a completed run will do here; the message tells which fault it was.
    EXPECT_NE(run(row.text), UnitStatus::kRan) << row.text;
    EXPECT_EQ(output(), row.message) << row.text;
  }
}

// The translation itself: which entries are fused, and where jumps land.
class QuickCodeTest : public CompilerTest {
protected:
  void TearDown() override {
    setInstructionFusion(true);
    freeCode(&block_);
    CompilerTest::TearDown();
  }

  // A failed ASSERT in a helper leaves only the helper. The test is marked as failed but goes on
  // with a block that is one instruction short.
  void Emit(uint32_t opcode, int32_t immediate, int32_t ext = 0) {
    ASSERT_TRUE(emitImmediate(&block_, opcode, immediate, ext));
  }

  CodeBlock block_{};
};

TEST_F(QuickCodeTest, FrequentSequencesBecomeOneEntryAndTheRestStay) {
  Emit(OP_LOAD_INT, 2, kFrameLocal);  // 0: i < 10 and a jump back
  Emit(OP_ADJUST_TOP, 1);
  Emit(OP_INT_LOAD_IMM, 10);
  Emit(OP_INT_LT, 0);
  // Jump offsets count from the jump itself: entry 4 with -4 lands on entry 0.
  Emit(OP_JUMP_IF_NOT_ZERO, -4);
  // The load, add and store raise the variable; the subtraction then takes 1 off the value still
  // on the stack, which gives i++ its old value.
  Emit(OP_LOAD_INT, 1, kFrameLocal);  // 5: i++
  Emit(OP_INT_ADD_IMM, 1);
  Emit(OP_STORE_INT, 1, kFrameLocal);
  Emit(OP_INT_SUB_IMM, 1);
  Emit(0x7fffffff, 0);  // 9: no opcode
  // Neither target exists: 10 + 100 = 110 lies past the 12 entries, and 11 - 12 = -1 lies before
  // the first.
  Emit(OP_JUMP, 100);   // 10: beyond the block
  Emit(OP_JUMP, -12);   // 11: before it
  const QuickCode* form = quickCodeFor(&block_);
  ASSERT_NE(form, nullptr);
  // Fusion does not shorten the code. There is still one entry for each instruction, so entry
  // numbers stay the same and jump targets need no renumbering.
  ASSERT_EQ(form->count, 12);
  const QuickInstruction* code = form->code;
  EXPECT_EQ(code[0].handler.opcode, OP_LOAD_LT_IMM_JUMP);
  EXPECT_EQ(code[0].extra, 0) << "the jump lands on entry 4 - 4";
  EXPECT_EQ(code[0].operand.word[1], 10u);
  EXPECT_EQ(code[0].operand.word[3], 1u) << "jumps when the comparison holds";
  // A jump may land inside the sequence: the later entries stand alone.
  EXPECT_EQ(code[1].handler.opcode, OP_LT_IMM_JUMP);
  // Each tail of the sequence is matched by itself: from entry 1 four instructions become one,
  // from entry 3 the comparison and its jump, and entry 4 is left as the plain jump.
  EXPECT_EQ(code[3].handler.opcode, OP_LT_JUMP);
  EXPECT_EQ(code[4].handler.opcode, OP_JUMP_IF_NOT_ZERO);
  EXPECT_EQ(code[5].handler.opcode, OP_POST_ADD_TO_VARIABLE);
  EXPECT_EQ(code[9].handler.opcode, OP_NOP_417);
  // The two entries behind the 12 real ones catch stray jumps, so a target out of range still
  // leads to an entry that exists.
  EXPECT_EQ(code[10].extra, 12) << "past the end";
  EXPECT_EQ(code[11].extra, 13) << "before the start";
  EXPECT_EQ(code[12].handler.opcode, OP_END_BEYOND);
  EXPECT_EQ(code[13].handler.opcode, OP_END_BEFORE);
  // Kept until the block changes.
  EXPECT_EQ(quickCodeFor(&block_), form);
  // The thirteenth instruction makes the kept form out of date. The check is on the count and not
  // on the address, which a rebuilt form might happen to share with the old one.
  Emit(OP_RETURN, 0);
  const QuickCode* grown = quickCodeFor(&block_);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->count, 13);
}

TEST_F(QuickCodeTest, WithoutFusionEveryEntryIsItsInstruction) {
  // The switch has to be set before the first quickCodeFor call, since a form once built is kept
  // while the block stays the same.
  setInstructionFusion(false);
  Emit(OP_ADJUST_TOP, 1);
  Emit(OP_INT_LOAD_IMM, 3);
  Emit(OP_INT_ADD, 0);
  const QuickCode* form = quickCodeFor(&block_);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->code[0].handler.opcode, OP_ADJUST_TOP);
  EXPECT_EQ(form->code[1].handler.opcode, OP_INT_LOAD_IMM);
  EXPECT_EQ(form->code[2].handler.opcode, OP_INT_ADD);
}

}  // namespace
