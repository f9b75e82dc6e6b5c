// The expression parser: the code each construct compiles to, the values it
// computes when run, and its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompiledInstruction;
using compiler_test::CompilerTest;

// Globals every case of the expression tables may use.
constexpr const char* kDeclarations =
    "int ex; int ey; int ez; char ec; unsigned eu; double ed; int *ep; int *eq;"
    "struct ES { int n; int m; } es, *eps;"
    "int ef(int a); int ef2(int a, int b); int ev(void); int evar(char *f, ...);"
    "int ef(int a) { return a + 1; }"
    "int ef2(int a, int b) { return a * 10 + b; }"
    "int ev(void) { return 9; }"
    "int evar(char *f, ...) { return 1; }";

class ExpressionTest : public CompilerTest {
protected:
  void SetUp() override {
    CompilerTest::SetUp();
    runClean(kDeclarations);
  }
};

// The opcodes are the whole expected sequence, with the closing OP_HALT.
struct CodeCase {
  const char* name;
  const char* text;
  std::vector<uint32_t> opcodes;
};

class ExpressionCodeTest : public ExpressionTest, public testing::WithParamInterface<CodeCase> {};

// Compares the full opcode list, so one instruction too many fails as much as a wrong one.
// Operands are left out here; the jump and constant tests check those.
TEST_P(ExpressionCodeTest, CompilesToTheseInstructions) {
  const CodeCase& row = GetParam();
  EXPECT_EQ(opcodes(row.text), row.opcodes) << row.text << "\n" << output();
  EXPECT_EQ(output(), "");
}

// In a binary operation OP_ADJUST_TOP comes between the two operands, making room for the second.
// A compound assignment through a pointer duplicates the address, since the load uses up one copy
// and the store needs another. ex++ stores the raised value and then subtracts again, so the old
// value is left as the result. A constant added to a pointer is scaled while compiling, but a
// variable needs OP_INDEX to scale it at run time. Adding to 0 costs nothing, whereas 0 - ex must
// still subtract.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionCodeTest,
    testing::Values(
        CodeCase{"CompoundAssignmentLoadsOperatesAndStores",
                 "ex += 2;",
                 {OP_LOAD_INT, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_INT_ADD, OP_STORE_INT, OP_HALT}},
        CodeCase{
            "CompoundThroughAPointerKeepsTheAddress",
            "eps->m *= 3;",
            {OP_LOAD_POINTER, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_PTR_PLUS_INT, OP_DUPLICATE,
             OP_INT_LOAD_AT, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_INT_MUL, OP_INT_STORE_AT, OP_HALT}},
        CodeCase{"AssignmentsGoRightToLeft",
                 "ex = ey = 3;",
                 {OP_INT_LOAD_IMM, OP_STORE_INT, OP_STORE_INT, OP_HALT}},
        CodeCase{"ZeroPlusNeedsNoAdd", "0 + ex;", {OP_LOAD_INT, OP_HALT}},
        CodeCase{"MinusZeroNeedsNoSubtract", "ex - 0;", {OP_LOAD_INT, OP_HALT}},
        CodeCase{"OneTimesNeedsNoMultiply", "1 * ex;", {OP_LOAD_INT, OP_HALT}},
        CodeCase{"ZeroMinusSubtracts",
                 "0 - ex;",
                 {OP_INT_LOAD_IMM, OP_ADJUST_TOP, OP_LOAD_INT, OP_INT_SUB, OP_HALT}},
        CodeCase{"CharLoadsWidenedToInt",
                 "ec + 1;",
                 {OP_LOAD_CHAR, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_INT_ADD, OP_HALT}},
        CodeCase{"UnsignedUsesTheUnsignedLongRow",
                 "eu + 1;",
                 {OP_LOAD_INT, OP_ADJUST_TOP, OP_ULONG_LOAD_IMM, OP_ULONG_ADD, OP_HALT}},
        CodeCase{"ConstantsFold", "2 * 3 + 1;", {OP_INT_LOAD_IMM, OP_HALT}},
        CodeCase{
            "IntConvertsBeforeADoubleAdd",
            "ed + ex;",
            {OP_LOAD_DOUBLE, OP_ADJUST_TOP, OP_LOAD_INT, OP_INT_TO_DOUBLE, OP_DOUBLE_ADD, OP_HALT}},
        CodeCase{"PointerPlusConstantIsPrescaled",
                 "ep + 1;",
                 {OP_LOAD_POINTER, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_PTR_PLUS_INT, OP_HALT}},
        CodeCase{"PointerPlusVariableScales",
                 "ep + ex;",
                 {OP_LOAD_POINTER, OP_ADJUST_TOP, OP_LOAD_INT, OP_INDEX, OP_HALT}},
        CodeCase{"PostIncrementKeepsTheOldValue",
                 "ex++;",
                 {OP_LOAD_INT, OP_INT_ADD_IMM, OP_STORE_INT, OP_INT_SUB_IMM, OP_HALT}},
        CodeCase{"ConstantCastIsFolded", "(int) 3.9;", {OP_INT_LOAD_IMM, OP_HALT}},
        CodeCase{
            "CastOfAVariableConverts", "(double) ex;", {OP_LOAD_INT, OP_INT_TO_DOUBLE, OP_HALT}},
        CodeCase{"ConditionalJumpsOverEachBranch",
                 "ex ? ey : ez;",
                 {OP_LOAD_INT, OP_JUMP_IF_ZERO, OP_LOAD_INT, OP_JUMP, OP_LOAD_INT, OP_HALT}},
        CodeCase{"OrTestsEachOperand",
                 "ex || ey;",
                 {OP_LOAD_INT, OP_JUMP_IF_NOT_ZERO, OP_LOAD_INT, OP_JUMP_IF_NOT_ZERO, OP_HALT}},
        CodeCase{"AndTestsEachOperand",
                 "ex && ey;",
                 {OP_LOAD_INT, OP_JUMP_IF_ZERO, OP_LOAD_INT, OP_JUMP_IF_ZERO, OP_HALT}},
        CodeCase{"AddressOfAVariable", "&ex;", {OP_ADDRESS_OF, OP_HALT}},
        CodeCase{"SubscriptAddsAndDereferences",
                 "ep[2];",
                 {OP_LOAD_POINTER, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_PTR_PLUS_INT, OP_INT_LOAD_AT,
                  OP_HALT}},
        CodeCase{
            "MemberAtOffsetZeroAddsNothing", "es.n;", {OP_LOAD_POINTER, OP_INT_LOAD_AT, OP_HALT}},
        CodeCase{
            "CallPushesLastArgumentFirst",
            "ef2(1, 2);",
            {OP_PTR_LOAD_IMM, OP_ADJUST_TOP, OP_RESERVE_FRAME, OP_INT_LOAD_IMM, OP_PUSH_ARGUMENT,
             OP_INT_LOAD_IMM, OP_PUSH_ARGUMENT, OP_INT_LOAD_IMM, OP_CALL, OP_HALT}},
        CodeCase{"CallWithoutArgumentsReservesNothing",
                 "ev();",
                 {OP_PTR_LOAD_IMM, OP_ADJUST_TOP, OP_INT_LOAD_IMM, OP_CALL, OP_HALT}},
        CodeCase{"SizeofIsAConstant", "sizeof(int);", {OP_UINT_LOAD_IMM, OP_HALT}},
        CodeCase{
            "SetjmpWorksOnTheTopCell", "(ep, __setjmp);", {OP_LOAD_POINTER, OP_SETJMP, OP_HALT}}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST_F(ExpressionTest, JumpsOfConditionalAndShortCircuitLandAtTheRightPlaces) {
  const std::vector<CompiledInstruction> conditional = compile("ex ? ey : ez;");
  // An ASSERT, because the lines below index into the list and a shorter one would be read out of
  // bounds.
  ASSERT_EQ(conditional.size(), 6u);
  // Jump operands count from the jump itself: 1 + 3 = 4 is the load of ez, and the jump at index 3
  // goes to 3 + 2 = 5, the halt.
  EXPECT_EQ(conditional[1].operand.i, 3) << "jump if zero lands on the third operand";
  EXPECT_EQ(conditional[3].operand.i, 2) << "the jump after the middle lands behind the third";

  const std::vector<CompiledInstruction> either = compile("ex || ey;");
  ASSERT_EQ(either.size(), 5u);
  // 1 + 3 and 3 + 1 both give 4, the index of the halt, so the value that decided the test is
  // still in place there.
  EXPECT_EQ(either[1].operand.i, 3) << "both tests land at the end";
  EXPECT_EQ(either[3].operand.i, 1);
}

TEST_F(ExpressionTest, FoldedAndConvertedConstantsCarryTheirValues) {
  struct Row {
    const char* text;
    uint32_t opcode;
    int32_t value;
  };
  // Each text must shrink to one load and a halt. 7 / 2 divides as ints and gives 3, and a cast
  // cuts 2.7 to 2. A plain char pointer takes 12 bytes because it carries its limits with it,
  // while an unsafe one takes 4. sizeof yields an unsigned constant, hence the different opcode.
  const Row rows[] = {
      {"2 * 3 + 1;", OP_INT_LOAD_IMM, 7},          {"7 / 2;", OP_INT_LOAD_IMM, 3},
      {"'a' < 'b';", OP_INT_LOAD_IMM, 1},          {"(int) 2.7;", OP_INT_LOAD_IMM, 2},
      {"sizeof(int);", OP_UINT_LOAD_IMM, 4},       {"sizeof \"abc\";", OP_UINT_LOAD_IMM, 4},
      {"sizeof(char *);", OP_UINT_LOAD_IMM, 12},   {"sizeof(char * unsafe);", OP_UINT_LOAD_IMM, 4},
      {"sizeof(struct ES);", OP_UINT_LOAD_IMM, 8}, {"sizeof ex;", OP_UINT_LOAD_IMM, 4},
      {"-(3 - 5);", OP_INT_LOAD_IMM, 2},           {"!0;", OP_INT_LOAD_IMM, 1},
  };
  for (const Row& row : rows) {
    const std::vector<CompiledInstruction> code = compile(row.text);
    // Stops at the first text that was not folded, before code[0] is used on what may be an empty
    // list.
    ASSERT_EQ(code.size(), 2u) << row.text << "\n" << output();
    EXPECT_EQ(code[0].opcode, row.opcode) << row.text;
    EXPECT_EQ(code[0].operand.i, row.value) << row.text;
  }
  EXPECT_EQ(output(), "");
}

// The values expressions compute when run, read back through a host
// variable.
TEST_F(ExpressionTest, ExpressionsComputeTheseValues) {
  // Host storage, so that C++ reads each value directly and the display of results plays no part.
  int* result = hostVariable<int>("int eresult");
  struct Row {
    const char* expression;
    int32_t value;
  };
  // Rows that use a variable set it first, because values stay from one row to the next. In (ex =
  // 5, ex++) + ex the left side is 5 and the right side already 6, giving 11; with ++ex both are
  // 6. The bit row goes 1, 16, 19, 2, 3, 1. Where && or || skips its right side, ey must stay 7
  // and not become 99. eu - 1 wraps around to a large unsigned value, so it is greater than 0.
  const Row rows[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"17 % 5 - 10 / 3", -1},
      {"1 ? 2 : 0 ? 3 : 4", 2},
      {"0 ? 2 : 0 ? 3 : 4", 4},
      {"0 ? 2 : 1 ? 3 : 4", 3},
      {"(ex = 5, ex * 2)", 10},
      {"(ex = 5, ex++) + ex", 11},
      {"(ex = 5, ++ex) + ex", 12},
      {"(ey = 3, ey += 4, ey)", 7},
      {"(ey = 20, ey -= 4, ey /= 2, ey %= 5, ey)", 3},
      {"(ey = 1, ey <<= 4, ey |= 3, ey &= 6, ey ^= 1, ey >>= 1)", 1},
      {"(ex = 1) || (ey = 99)", 1},
      {"(ey = 7, (ex = 0) && (ey = 99), ey)", 7},
      {"(ey = 7, 1 || (ey = 99), ey)", 7},
      {"3 && 4", 1},
      {"ef(41)", 42},
      {"ef2(3, 4)", 34},
      {"ef2(ev(), ef(0))", 91},
      {"(es.n = 3, es.m = 4, eps = &es, eps->n * 10 + eps->m)", 34},
      {"(eps = &es, eps->m = 8, es.m)", 8},
      {"(ep = &ex, *ep = 12, ex)", 12},
      {"(ep = &ex, ex = 5, *ep += 2, ex)", 7},
      {"(ec = 300, ec)", 44},
      {"(eu = 0, eu - 1 > 0)", 1},
      {"(ex = -1, ex < 0)", 1},
      {"(int) (ed = 2.75, ed * 2)", 5},
      {"sizeof(es)", 8},
      {"~0", -1},
      {"-(ex = 4, ex)", -4},
      {"!(ex = 0, ex)", 1},
      {"(ex = 6, ex == 6) + (ex != 6)", 1},
      {"(ep = 0, !ep)", 1},
      {"evar(\"a\", 1, 2, 3)", 1},
  };
  // The result is set to a value that no row expects, so an expression that stores nothing fails
  // instead of passing on the row before it.
  for (const Row& row : rows) {
    *result = -12345;
    // The expression is appended without parentheses. Rows that use a comma bring their own, since
    // otherwise the assignment would take just the first part.
    runClean(std::string("eresult = ") + row.expression + ";");
    EXPECT_EQ(*result, row.value) << row.expression;
  }
}

TEST_F(ExpressionTest, DoubleAndPointerResults) {
  double* real = hostVariable<double>("double ereal");
  // The doubles used here are exact in binary, so EXPECT_EQ can compare them without a tolerance.
  runClean("ereal = 1.5 * 2;");
  EXPECT_EQ(*real, 3.0);
  // ex is converted before the division; an int division would give 1.
  runClean("ex = 3; ereal = ex / 2.0;");
  EXPECT_EQ(*real, 1.5);
  // Division by 0.0 gives back the dividend instead of the infinity a C++ program would normally
  // get, and the run goes on without a message.
  runClean("ereal = 7.0 / 0.0;");
  EXPECT_EQ(*real, 7.0) << "a double divided by 0.0 stays";

  int* difference = hostVariable<int>("int ediff");
  // The addresses are 5 * 4 = 20 bytes apart, and the difference is divided by the element size.
  runClean("{ int arr[8]; int *a; int *b; a = &arr[1]; b = &arr[6]; ediff = b - a; }");
  EXPECT_EQ(*difference, 5) << "a pointer difference counts elements";
}

// The message is the whole expected output, with severity, line number and newline.
struct MessageCase {
  const char* name;
  const char* text;
  const char* message;
};

class ExpressionMessageTest : public ExpressionTest,
                              public testing::WithParamInterface<MessageCase> {};

// Checks the text and not the status. As the comparison is exact, a second message caused by the
// first error fails the test too.
TEST_P(ExpressionMessageTest, ReportsExactly) {
  const MessageCase& row = GetParam();
  output().clear();
  run(row.text);
  EXPECT_EQ(output(), row.message) << row.text;
}

// A void function given an argument gets the message about an illegal parameter, and not the one
// about a wrong number. Parameters are numbered from 1, so the empty place in ef2(1, ) is number
// 2. A variadic function still needs its fixed parameters. "3 = 4 = 5;" has two bad assignments
// but gives one message, as the rest of a statement is not reported after its first error.
INSTANTIATE_TEST_SUITE_P(
    Messages, ExpressionMessageTest,
    testing::Values(
        MessageCase{"AssignmentToAnAssignment", "(ex = 3) = 4;",
                    "Error: line 1: Illegal assignment operation\n"},
        MessageCase{"AssignmentToAConstant", "3 = ex;",
                    "Error: line 1: Illegal assignment operation\n"},
        MessageCase{"AssignmentOfNothing", "ex = ;", "Error: line 1: Invalid assignment\n"},
        MessageCase{"AddressOfARegister", "void ereg(void) { register int r; int *q; q = &r; }",
                    "Error: line 1: Cannot apply & to a register variable\n"},
        MessageCase{"AddressOfAConstant", "&3;", "Error: line 1: Must have lvalue\n"},
        MessageCase{"SizeofNothing", "ex = sizeof();",
                    "Error: line 1: Invalid argument to sizeof\n"},
        MessageCase{"ConstantCalled", "3(1);",
                    "Error: line 1: Function names cannot be constants\n"},
        MessageCase{"VariableCalled", "ex(1);", "Error: line 1: Incorrect function usage: ex\n"},
        MessageCase{"TooManyArguments", "ef(1, 2);",
                    "Error: line 1: Wrong number of arguments for ef\n"},
        MessageCase{"TooFewArguments", "ef2(1);",
                    "Error: line 1: Wrong number of arguments for ef2\n"},
        MessageCase{"NoArgumentsForParameters", "ef();",
                    "Error: line 1: Wrong number of arguments for ef\n"},
        MessageCase{"VariadicBelowItsFixedParameters", "evar();",
                    "Error: line 1: Wrong number of arguments for evar\n"},
        MessageCase{"VoidFunctionGivenAnArgument", "ev(1);",
                    "Error: line 1: Illegal parameter no. [1]\n"},
        MessageCase{"EmptyArgumentAfterAnother", "ef2(1, );",
                    "Error: line 1: Illegal void parameter no [2]\n"},
        MessageCase{"StructToVariadic", "evar(\"a\", es);",
                    "Error: line 1: passing a struct/union to variadic function `evar'\n"},
        MessageCase{"NoSuchMember", "es.nope;", "Error: line 1: Illegal structure operation\n"},
        MessageCase{"ArrowOnANonPointer", "ex->n;", "Error: line 1: Pointer required\n"},
        MessageCase{"ConstLostInAssignment", "const char *ecp; char *eqp; eqp = ecp;",
                    "Error: line 1: Assignment loses a const qualifier\n"},
        MessageCase{"SafetyChangedInAssignment", "char * unsafe eup; char *esp; esp = eup;",
                    "Error: line 1: Casting between safe and unsafe address\n"},
        MessageCase{"UndeclaredName", "enothing + 1;",
                    "Error: line 1: Undeclared identifier enothing\n"},
        MessageCase{"MissingParenthesis", "(ex + 1;", "Error: line 1: Expected  )\n"},
        MessageCase{"MissingBracket", "ep[1;", "Error: line 1: Expected  ]\n"},
        MessageCase{"MissingColon", "ex ? 1 ;", "Error: line 1: Expected  :\n"},
        MessageCase{"OneErrorPerStatement", "3 = 4 = 5;",
                    "Error: line 1: Illegal assignment operation\n"}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST_F(ExpressionTest, NestingDeeperThanAnyScriptIsRefusedNotFollowed) {
  int* result = hostVariable<int>("int enested");
  // A hundred levels must still work, so the limit cannot be lowered below what this text needs.
  runClean("enested = " + std::string(100, '(') + "7" + std::string(100, ')') + ";");
  EXPECT_EQ(*result, 7);
  output().clear();
  EXPECT_EQ(run("enested = " + std::string(5000, '(') + "7" + std::string(5000, ')') + ";"),
            UnitStatus::kCompileError);
  // rfind with position 0 tests for a prefix: the nesting message has to come first, but others
  // may follow it here.
  EXPECT_EQ(output().rfind("Error: line 1: Expression nesting too deep\n", 0), 0u) << output();
  output().clear();
  // Prefix operators nest without any brackets, so they must count toward the limit as well. Here
  // the message must be the only one.
  EXPECT_EQ(run("enested = " + std::string(5000, '-') + "7;"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Expression nesting too deep\n");
}

namespace {

// Joins count copies of the piece; a count of zero gives an empty text.
std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// The text is a std::string held by value, because it is put together at run time and nothing else
// would keep it alive.
struct NestingCase {
  const char* name;
  std::string text;
};

}  // namespace

// Every way an expression holds another one stops at the same limit with one
// message, however deep the text goes; a script's own depth still compiles.
TEST_F(ExpressionTest, NestingThroughEveryPathStopsAtTheLimit) {
  int* result = hostVariable<int>("int edeep");
  // Three shapes at a depth of 60 run first and must give the innermost value. They cover nesting
  // on the right of an assignment, in the middle of a conditional and in its third operand.
  runClean("edeep = " + repeated("edeep = ", 60) + "4;");
  EXPECT_EQ(*result, 4);
  runClean("edeep = " + repeated("1 ? ", 60) + "5" + repeated(" : 0", 60) + ";");
  EXPECT_EQ(*result, 5);
  runClean("edeep = " + repeated("0 ? 0 : ", 60) + "6;");
  EXPECT_EQ(*result, 6);
  // Each text repeats a construct that makes the parser enter an expression from within another,
  // thousands of times over. Assignments and third operands nest to the right without a closing
  // part, while parentheses, calls and indexes need one for each level. The last three reach the
  // parser from a declaration: an enumeration value, an array size and an initialiser. A new
  // construct that holds an expression belongs in this table.
  const NestingCase cases[] = {
      {"Assignments", "edeep = " + repeated("edeep = ", 40000) + "1;"},
      {"CompoundAssignments", "edeep " + repeated("+= edeep ", 40000) + "+= 1;"},
      {"ConditionalMiddles",
       "edeep = " + repeated("1 ? ", 20000) + "1" + repeated(" : 0", 20000) + ";"},
      {"ConditionalThirds", "edeep = " + repeated("0 ? 0 : ", 20000) + "1;"},
      {"ParenthesisedAssignments",
       "edeep = " + repeated("(edeep = ", 20000) + "1" + repeated(")", 20000) + ";"},
      {"Casts", "edeep = " + repeated("(int) -", 20000) + "1;"},
      {"CallArguments", "int eid(int v) { return v; } edeep = " + repeated("eid(", 20000) + "1" +
                            repeated(")", 20000) + ";"},
      {"Indexes",
       "int earr[1]; edeep = " + repeated("earr[", 20000) + "0" + repeated("]", 20000) + ";"},
      {"Sizeofs",
       "edeep = " + repeated("sizeof(int[sizeof(", 5000) + "1" + repeated(")])", 5000) + ";"},
      {"EnumerationValue",
       "enum { EDEEP = " + repeated("1 ? ", 20000) + "1" + repeated(" : 0", 20000) + " };"},
      {"ArraySize", "int esized[" + repeated("1 ? ", 20000) + "1" + repeated(" : 0", 20000) + "];"},
      {"Initialiser",
       "int einit = " + repeated("1 ? ", 20000) + "1" + repeated(" : 0", 20000) + ";"},
  };
  for (const NestingCase& nesting : cases) {
    output().clear();
    EXPECT_EQ(run(nesting.text), UnitStatus::kCompileError) << nesting.name;
    // An exact match: the thousands of closing parts left over after the refusal must not add
    // messages of their own.
    EXPECT_EQ(output(), "Error: line 1: Expression nesting too deep\n") << nesting.name;
  }
}

TEST_F(ExpressionTest, FunctionWithoutParenthesesTakesAnyArguments) {
  // Empty parentheses name no parameters, unlike (void), so neither the number nor the types of
  // the arguments are checked. runClean accepts no message.
  runClean("int eany(); int eany() { return 5; } ex = eany(1, 2.5, \"x\");");
}

TEST_F(ExpressionTest, BuiltinWithoutPrototypeCannotBeCalledUntilDeclared) {
  // Static, so that the lambda can count without capturing; a lambda with captures would not
  // convert to a plain function pointer. It is set to 0 again because it keeps its value when the
  // test is repeated in one process.
  static int calls = 0;
  calls = 0;
  // Registration alone makes the name known but gives it no type, so a call gets the same message
  // as a call of a variable.
  ASSERT_NE(registerBuiltin("eprobe",
                            [](Value* result) {
                              ++calls;
                              *result = Value{};
                              // Returns the number of arguments it was given, which lets the
                              // script's result show what the call passed.
                              result->i = builtinArgumentCount();
                              return result;
                            }),
            nullptr);
  output().clear();
  run("eprobe(1);");
  EXPECT_EQ(output(), "Error: line 1: Incorrect function usage: eprobe\n");
  EXPECT_EQ(calls, 0);

  // The prototype attaches to the function registered above. It fixes one parameter and leaves the
  // rest open, so three arguments are accepted.
  runClean("int eprobe(int a, ...);");
  int* result = hostVariable<int>("int eprobed");
  runClean("eprobed = eprobe(1, 2, 3);");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(*result, 3) << "the argument-count register counts every pushed cell";
}

TEST_F(ExpressionTest, StructArgumentsAndResultsAreCopies) {
  int* result = hostVariable<int>("int esum");
  runClean(
      "struct EP { int x; int y; };"
      "struct EP emake(int x, int y) { struct EP p; p.x = x; p.y = y; return p; }"
      "int etake(struct EP p) { p.x = 100; return p.x + p.y; }"
      "struct EP eorigin;");
  // emake returns its local p, so the value must be copied out before the frame goes away: 3 * 10
  // + 4 = 34.
  runClean("eorigin = emake(3, 4); esum = eorigin.x * 10 + eorigin.y;");
  EXPECT_EQ(*result, 34);
  // etake gives 100 + 4 = 104 and eorigin.x is still 3, so the sum is 107. Passing the original
  // instead of a copy would give 204.
  runClean("esum = etake(eorigin) + eorigin.x;");
  EXPECT_EQ(*result, 107) << "the callee changed its own copy";
  // Takes a member straight from the returned struct, without a variable to hold it.
  runClean("esum = emake(5, 6).y;");
  EXPECT_EQ(*result, 6);
}

TEST_F(ExpressionTest, StringLiteralAssignedAtFileScopeOutlivesTheUnit) {
  // Assigns the literal in a statement rather than an initialiser, so the global keeps nothing but
  // a pointer to text that belongs to the unit.
  runClean("char *egreeting; egreeting = \"hello\";");
  int* result = hostVariable<int>("int elength");
  // The literal's block was a temporary of the first unit; the pointer must
  // still reach the text, whole.
  setResultDisplayOn(false);
  // Another unit runs in between, giving the first one's temporaries a chance to be released or
  // overwritten. The display is off around it so that the 1 is not printed.
  runConsoleText("1;");
  setResultDisplayOn(true);
  // The loop stops at the zero byte, so a count of 5 needs the text and its end to be intact.
  runClean("{ int n; n = 0; while (egreeting[n]) n++; elength = n; }");
  EXPECT_EQ(*result, 5);
}

}  // namespace
