// The statement parser: the layout of each statement's code, what it does
// when run, and its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/data_cells.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompiledInstruction;
using compiler_test::CompilerTest;

// Gives the tests a common set of script variables, so a text can name sa, sd, sp or ss at once.
// The base SetUp has to run first, since the declarations are themselves run as a script unit.
class StatementTest : public CompilerTest {
protected:
  void SetUp() override {
    CompilerTest::SetUp();
    runClean("int sa; int sb; int sk; double sd; int *sp; struct SS { int n; } ss;");
    result_ = hostVariable<int>("int sresult");
  }
  int* result_ = nullptr;
};

// Opcodes and jump offsets of the instructions that matter.
struct Step {
  uint32_t opcode;
  int32_t operand;
};

// Reduces compiled code to what a layout test can state exactly. Operands are kept for jumps and
// for OP_INT_LOAD_IMM; the rest become 0, so the expected lists need not know where a variable's
// cell lies.
std::vector<Step> steps(const std::vector<CompiledInstruction>& code) {
  std::vector<Step> result;
  for (const CompiledInstruction& instruction : code) {
    // Counts on the jump opcodes being contiguous in the enumeration. A jump opcode placed outside
    // this range would have its offset shown as 0.
    const bool jump =
        instruction.opcode >= OP_JUMP && instruction.opcode <= OP_JUMP_IF_NOT_ZERO_WORD;
    result.push_back({instruction.opcode,
                      jump || instruction.opcode == OP_INT_LOAD_IMM ? instruction.operand.i : 0});
  }
  return result;
}

bool operator==(const Step& a, const Step& b) {
  return a.opcode == b.opcode && a.operand == b.operand;
}
void PrintTo(const Step& step, std::ostream* out) {
  *out << "{" << step.opcode << ", " << step.operand << "}";
}

// Jump operands count from the jump's own index. Here P is 0: the entry jump goes to 0 + 1, the
// condition, and the jump at 2 goes back to 2 - 1 = 1, which is P + 1 and, with an empty body, the
// condition again.
TEST_F(StatementTest, WhileTestsItsConditionAfterTheBody) {
  // P: jump to C; body (empty); C: condition; jump if not zero to P + 1.
  EXPECT_EQ(steps(compile("while (0) ;")),
            (std::vector<Step>{
                {OP_JUMP, 1}, {OP_INT_LOAD_IMM, 0}, {OP_JUMP_IF_NOT_ZERO, -1}, {OP_HALT, 0}}));
}

// The entry jump at 0 goes to 2, the break at 1 goes to 1 + 2 = 3, the halt, and the closing jump
// at 2 returns to 1, the start of the body. With no condition to test, that closing jump is a
// plain OP_JUMP.
TEST_F(StatementTest, EndlessForJumpsBackUnconditionallyAndBreaksPastIt) {
  EXPECT_EQ(steps(compile("for (;;) break;")),
            (std::vector<Step>{{OP_JUMP, 2}, {OP_JUMP, 2}, {OP_JUMP, -1}, {OP_HALT, 0}}));
}

TEST_F(StatementTest, ForRunsTheStepBeforeTheCondition) {
  // first; P: jump to C; body; I: step; C: condition; jump if not zero to P + 1.
  const std::vector<uint32_t> code = opcodes("for (sa = 0; sa < 3; sa++) sb = sa;");
  // The load and store after OP_JUMP are the body. The step sa++ follows as load, add, store and
  // then a subtraction that turns the new value back into the old one, which is what the postfix
  // expression yields.
  EXPECT_EQ(code, (std::vector<uint32_t>{
                      OP_INT_LOAD_IMM, OP_STORE_INT, OP_JUMP, OP_LOAD_INT, OP_STORE_INT,
                      OP_LOAD_INT, OP_INT_ADD_IMM, OP_STORE_INT, OP_INT_SUB_IMM, OP_LOAD_INT,
                      OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_INT_LT, OP_JUMP_IF_NOT_ZERO, OP_HALT}));
}

// The rows look at index 1, since each condition is a single load at index 0. In the full listing
// the jump at 1 goes to 1 + 4 = 5, the else branch, and the jump at 4 that ends the then branch
// goes to 4 + 3 = 7, the halt.
TEST_F(StatementTest, ConditionJumpFollowsTheConditionsType) {
  struct Row {
    const char* text;
    uint32_t jump;
  };
  const Row rows[] = {
      {"if (sa) sb = 1; else sb = 2;", OP_JUMP_IF_ZERO},
      {"if (sd) sb = 1; else sb = 2;", OP_JUMP_IF_ZERO_DOUBLE},
      {"if (sp) sb = 1; else sb = 2;", OP_JUMP_IF_ZERO_POINTER},
      {"if (1L) sb = 1;", OP_JUMP_IF_ZERO_LONG},
  };
  for (const Row& row : rows) {
    const std::vector<CompiledInstruction> code = compile(row.text);
    ASSERT_GE(code.size(), 2u) << row.text;
    EXPECT_EQ(code[1].opcode, row.jump) << row.text;
  }
  // condition, jump if zero to E, then, jump to END, E: else, END.
  EXPECT_EQ(steps(compile("if (sa) sb = 1; else sb = 2;")), (std::vector<Step>{{OP_LOAD_INT, 0},
                                                                               {OP_JUMP_IF_ZERO, 4},
                                                                               {OP_INT_LOAD_IMM, 1},
                                                                               {OP_STORE_INT, 0},
                                                                               {OP_JUMP, 3},
                                                                               {OP_INT_LOAD_IMM, 2},
                                                                               {OP_STORE_INT, 0},
                                                                               {OP_HALT, 0}}));
}

// The table starts with the offset for values without a case, followed by pairs of case value and
// offset in ascending order of value. Offsets count from OP_SWITCH at index 1: 5 leads to the halt
// at 6, case 1 has 3 and leads to 4, and case 2 has 1 and leads to 2, although it comes first in
// the source.
TEST_F(StatementTest, SwitchTableHoldsSortedCasesRelativeToTheSwitch) {
  const std::vector<CompiledInstruction> code =
      compile("switch (sk) { case 2: sa = 1; case 1: sa = 2; }");
  ASSERT_EQ(opcodes(code),
            (std::vector<uint32_t>{OP_LOAD_INT, OP_SWITCH, OP_INT_LOAD_IMM, OP_STORE_INT,
                                   OP_INT_LOAD_IMM, OP_STORE_INT, OP_HALT}));
  // No default: values without a case go to the end.
  EXPECT_EQ(code[1].switchEntries, (std::vector<int32_t>{5, 1, 3, 2, 1}));

  const std::vector<CompiledInstruction> withDefault =
      compile("switch (sk) { default: sa = 0; case 7: sa = 7; }");
  EXPECT_EQ(withDefault[1].switchEntries, (std::vector<int32_t>{1, 7, 3}));
}

TEST_F(StatementTest, BlockWithAnArrayGetsAFrameAndAnAreaAroundIt) {
  const std::vector<uint32_t> code = opcodes("{ char buf[20]; buf[0] = 1; }");
  ASSERT_GE(code.size(), 6u);
  EXPECT_EQ(std::vector<uint32_t>(code.begin(), code.begin() + 3),
            (std::vector<uint32_t>{OP_RESERVE_FRAME, OP_INT_LOAD_IMM, OP_NEW_AGGREGATE_BLOCK}));
  // The exit undoes the entry in reverse: the area is freed while the cell that refers to it is
  // still part of the frame.
  EXPECT_EQ(std::vector<uint32_t>(code.end() - 3, code.end()),
            (std::vector<uint32_t>{OP_FREE_AGGREGATE_BLOCK, OP_POP_FRAME, OP_HALT}));
  const std::vector<CompiledInstruction> detail = compile("{ char buf[20]; buf[0] = 1; }");
  EXPECT_EQ(detail[0].operand.i, 2) << "the array's cell and the area's cell";
  EXPECT_EQ(detail[1].operand.i, 20);
  EXPECT_EQ(detail[2].operand.i, 1) << "the area lies in the cell after the locals";
  EXPECT_EQ(detail[detail.size() - 2].operand.i, 2);
  EXPECT_EQ(detail[0].line, 0) << "frame instructions stand for no line";

  // Running the block checks the balance as well: the local stack pointer must come back to its
  // old value, and the sum is 19 + 3 = 22.
  const int32_t before = dataCells().localStackPointer;
  runClean(
      "{ char buf[20]; int i; for (i = 0; i < 20; i++) buf[i] = i; sresult = buf[19] + buf[3]; }");
  EXPECT_EQ(*result_, 22);
  EXPECT_EQ(dataCells().localStackPointer, before);
}

TEST_F(StatementTest, StatementsRunAsC) {
  struct Row {
    const char* text;
    int32_t value;
  };
  // The third row adds 0 + 1 + 2 + 4 + 5 = 12, skipping 3 and stopping at 6. The fourth falls
  // through from case 0 for 1 + 10, then adds 10 for case 1 and 100 for the default, 121 in all.
  // The nested loops count 1 + 2 + 3 + 4 = 10, which holds only if break leaves just the inner
  // loop.
  const Row rows[] = {
      {"sa = 0; sb = 0; while (sa < 5) { sb += sa; sa++; } sresult = sb;", 10},
      {"sa = 10; do sa++; while (sa < 3); sresult = sa;", 11},
      {"sb = 0; for (sa = 0; sa < 10; sa++) { if (sa == 3) continue; if (sa == 6) break; sb += sa; "
       "} sresult = sb;",
       12},
      {"sb = 0; for (sa = 0; sa < 3; sa++) switch (sa) { case 0: sb += 1; case 1: sb += 10; break; "
       "default: sb += "
       "100; } sresult = sb;",
       121},
      {"sk = 5; switch (sk) { default: sresult = 9; }", 9},
      {"sk = 2; switch (sk) { case 1: sresult = 1; break; case 2: { sresult = 2; break; } case 3: "
       "sresult = 3; }",
       2},
      {"sk = 4; sresult = 0; switch (sk) { case 1: sresult = 1; }", 0},
      {"sa = 0; if (sa) sresult = 1; else if (sa + 1) sresult = 2; else sresult = 3;", 2},
      {"{ int i; int j; sb = 0; for (i = 0; i < 4; i++) for (j = 0; j < 4; j++) { if (j > i) "
       "break; sb++; } sresult "
       "= sb; }",
       10},
      {"sa = 3; while (1) { if (--sa == 0) break; } sresult = sa;", 0},
  };
  // No row expects -1, so a script that fails to assign sresult is caught instead of passing on
  // the value of the row before.
  for (const Row& row : rows) {
    *result_ = -1;
    runClean(row.text);
    EXPECT_EQ(*result_, row.value) << row.text;
  }
}

TEST_F(StatementTest, GotoAndLabelsWorkInsideFunctions) {
  runClean(
      "int scount(int n) { int k; k = 0; again: if (k >= n) goto done; k++; goto again; done: "
      "return k * 2; }"
      "int sfirst(int n) { if (n > 0) goto positive; else goto other; positive: return 1; other: "
      "return -1; }");
  runClean("sresult = scount(7);");
  EXPECT_EQ(*result_, 14);
  runClean("sresult = sfirst(3) * 10 + sfirst(-3);");
  EXPECT_EQ(*result_, 9);
  const std::vector<CompiledInstruction> code = body("scount");
  int32_t gotos = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    // scount has no loop statement, so a negative offset can come only from goto again; the jump
    // to done goes forward and is not counted.
    if (code[i].opcode == OP_JUMP && code[i].operand.i < 0) ++gotos;
  }
  EXPECT_GE(gotos, 1) << "the goto to an earlier label jumps back";
}

TEST_F(StatementTest, ReturnConvertsToTheReturnType) {
  double* real = hostVariable<double>("double sreal");
  // The division is done in int before the return converts it, so shalf(7) gives 3.0 and not 3.5.
  // strunc(2.9) and strunc(-2.9) give 2 and -2, which cancel; rounding down would give 2 + -3 =
  // -1.
  runClean("double shalf(int n) { return n / 2; } int strunc(double d) { return d; }");
  runClean("sreal = shalf(7);");
  EXPECT_EQ(*real, 3.0);
  runClean("sresult = strunc(2.9) + strunc(-2.9);");
  EXPECT_EQ(*result_, 0) << "toward zero";
}

TEST_F(StatementTest, HelpHintGoesToTheStandardOutput) {
  testing::internal::CaptureStdout();
  run("?");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\t If you want help, enter :help\n\n");
  EXPECT_EQ(output(), "");
}

// The name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits or underscores. The message is the whole expected output, newlines included.
struct MessageCase {
  const char* name;
  const char* text;
  const char* message;
};

class StatementMessageTest : public StatementTest,
                             public testing::WithParamInterface<MessageCase> {};

TEST_P(StatementMessageTest, ReportsExactly) {
  const MessageCase& row = GetParam();
  // Drops whatever the setup left, so the exact comparison covers this text alone and an extra
  // follow-up message fails too.
  output().clear();
  run(row.text);
  EXPECT_EQ(output(), row.message) << row.text;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, StatementMessageTest,
    testing::Values(
        MessageCase{"DuplicateCase", "switch (sk) { case 1: break; case 1: break; }",
                    "Error: line 1: Duplicate case in switch\n"},
        MessageCase{"FloatingCase", "switch (sk) { case 1.5: break; }",
                    "Error: line 1: Must be integer type\n"},
        MessageCase{"VariableCase", "switch (sk) { case sa: break; }",
                    "Error: line 1: Must be const_expr type\n"},
        MessageCase{"TwoDefaults", "switch (sk) { default: break; default: break; }",
                    "Error: line 1: Duplicate default in switch\n"},
        MessageCase{"SwitchWithoutLabels", "switch (sk) sa = 1;",
                    "Error: line 1: Illegal switch statement\n"},
        MessageCase{"CaseOutsideASwitch", "case 1: sa = 1;", "Error: line 1: Illegal label\n"},
        MessageCase{"BreakAtTheTop", "break;", "Error: line 1: Misplaced break statement\n"},
        MessageCase{"ContinueInASwitch", "switch (sk) { case 1: continue; }",
                    "Error: line 1: Misplaced continue statement\n"},
        MessageCase{"LabelOutsideAFunction", "here: sa = 1;",
                    "Error: line 1: Misplaced label statement\n"},
        MessageCase{"GotoOutsideAFunction", "goto here;",
                    "Error: line 1: Misplaced goto statement\n"},
        MessageCase{"GotoWithoutALabel", "void stNoLabel(void) { goto 5; }",
                    "Error: line 1: expected goto label\n"},
        MessageCase{"DuplicateLabel", "int stDupLabel(void) { a: a: return 1; }",
                    "Error: line 1: Duplicate label a\n"},
        MessageCase{"ReturnAtTheTop", "return 1;", "Error: line 1: Misplaced return statement\n"},
        MessageCase{"VoidFunctionReturningAValue", "void stVoidReturn(void) { return 1; }",
                    "Error: line 1: Illegal return type, expected void\n"},
        MessageCase{"ReturnWithoutValue", "int stNoValue(void) { return; }",
                    "Warning: line 1: missing return value\n"},
        MessageCase{"AddressOfALocalReturned", "int *stDangling(void) { int v; return &v; }",
                    "Warning: line 1: Possible dangling pointer\n"},
        MessageCase{"DeclarationAfterAStatement", "{ sa = 1; int late; }",
                    "Error: line 1: Unexpected declaration\n"},
        // The ')' found ends the recovery; the jump then meets the void type.
        MessageCase{"VoidCondition", "if () sa = 1;",
                    "Error: line 1: Void expression\nError: line 1: Undefined type for relational "
                    "operation\n"},
        MessageCase{"StructCondition", "while (ss) sa = 1;",
                    "Warning: line 1: Possible non relational operation\n"
                    "Error: line 1: Undefined type for relational operation\n"},
        MessageCase{"DoWithoutWhile", "do sa++; (sa < 3);",
                    "Error: line 1: Missing while in do while statement\n"},
        MessageCase{"MissingSemicolon", "sa = 1 sb = 2;", "Error: line 1: Expected  ; \n"},
        MessageCase{"MissingIfParenthesis", "if (sa sb = 1;", "Error: line 1: Expected  ) \n"},
        MessageCase{"MissingCaseColon", "switch (sk) { case 1 sa = 1; }",
                    "Error: line 1: Expected  :\n"},
        MessageCase{"UnknownCommand", ":sfoo", "Error: line 1: Unknown command\n"},
        MessageCase{"NoCommand", ": 5", "Error: line 1: Expected an command\n"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(StatementTest, UnclosedBlockIsReportedAtTheEndOfTheText) {
  output().clear();
  run("{ sa = 1;");
  // The end of an engine text is read with the console current, so the
  // line is the console's.
  EXPECT_EQ(output().rfind("Error: line ", 0), 0u) << output();
  EXPECT_NE(output().find(": Expected }\n"), std::string::npos) << output();
}

TEST_F(StatementTest, NestingDeeperThanAnyScriptIsRefused) {
  output().clear();
  EXPECT_EQ(run(std::string(5000, '{') + std::string(5000, '}')), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Statement nesting too deep\n");
  // A depth of 200 still has to work, which puts the limit between 200 and 5000 and checks that
  // the refusal left the parser usable.
  runClean(std::string(200, '{') + "sresult = 3;" + std::string(200, '}'));
  EXPECT_EQ(*result_, 3);
}

TEST_F(StatementTest, DeclarationAfterAStatementIsDeclaredAllTheSame) {
  output().clear();
  // The assignment to late is the probe: it passes without a message of its own only if the
  // misplaced declaration took effect.
  run("{ sa = 1; int late; late = 2; }");
  EXPECT_EQ(output(), "Error: line 1: Unexpected declaration\n")
      << "nothing more: late is declared";
}

TEST_F(StatementTest, AFailedUnitIsNotRunAndTheNextOneIs) {
  runClean("sa = 4;");
  output().clear();
  // The assignment stands before the error, so it would have taken effect if statements ran as
  // they were parsed; the unit is compiled whole first.
  EXPECT_EQ(run("sresult = 1; break;"), UnitStatus::kCompileError);
  EXPECT_NE(*result_, 1) << "a unit with an error does not run";
  runClean("sresult = sa;");
  EXPECT_EQ(*result_, 4);
}

TEST_F(StatementTest, MessagesCarryTheLineOfTheirStatement) {
  output().clear();
  run("sa = 1;\nsb = 2;\n\nbreak;\nsk = 3;");
  EXPECT_EQ(output(), "Error: line 4: Misplaced break statement\n");
}

}  // namespace
