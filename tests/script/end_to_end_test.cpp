// Small C programs through the driver: their results, reported through host
// functions the test registers, and their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

// Host functions are plain function pointers without access to the test object, so they leave
// their values in this one list. It outlives each test and has to be cleared before use.
std::vector<std::string>& reports() {
  static std::vector<std::string> values;
  return values;
}

// Turns the int argument into decimal text, so that ints, doubles and strings can be compared in
// one list. The result cell is cleared because report returns void.
Value* reportInt(Value* result) {
  reports().push_back(std::to_string(builtinArgument(0)->value.i));
  *result = Value{};
  return result;
}

Value* reportDouble(Value* result) {
  char text[64];
  // %g drops trailing zeros, so 12.0 is reported as "12" and 2.5 as "2.5". It gives six
  // significant digits, which the expected values must allow for.
  snprintf(text, sizeof text, "%g", builtinArgument(0)->value.d);
  reports().push_back(text);
  *result = Value{};
  return result;
}

// Reads the string inside its pointer's area only.
Value* reportText(Value* result) {
  *result = Value{};
  // A copy of the argument, so moving it along the text leaves the script's own pointer cell as it
  // was.
  SafePointer pointer = builtinArgument(0)->value.p;
  std::string text;
  // Each byte is checked before it is read, since the length is unknown until the zero byte turns
  // up.
  for (;; ++pointer.address) {
    const char* c = static_cast<const char*>(checkedAddress(pointer, 1, kAccessRead));
    if (c == nullptr) {
      // A text without a zero byte ends here, one step past its area. The run is stopped and the
      // part read so far is not reported.
      endRunAfterHostCall();
      return result;
    }
    if (*c == 0) break;
    text += *c;
  }
  reports().push_back(text);
  return result;
}

// Makes report, reportd and reports callable from scripts, on top of the base fixture. A failed
// ASSERT in SetUp makes googletest skip the test body, so no program runs with a host function
// missing.
class EndToEndTest : public CompilerTest {
protected:
  void SetUp() override {
    CompilerTest::SetUp();
    reports().clear();
    ASSERT_NE(declareBuiltin("report", reportInt, "void report(int value);"), nullptr) << output();
    ASSERT_NE(declareBuiltin("reportd", reportDouble, "void reportd(double value);"), nullptr)
        << output();
    ASSERT_NE(declareBuiltin("reports", reportText, "void reports(char *text);"), nullptr)
        << output();
  }

  // Runs the program and gives what it reported.
  std::vector<std::string> reported(const char* program) {
    reports().clear();
    output().clear();
    EXPECT_EQ(run(program), UnitStatus::kRan) << program << "\n" << output();
    EXPECT_EQ(output(), "") << program;
    return reports();
  }
};

using Reports = std::vector<std::string>;

// The functions are defined and called in one unit. ack(2, n) equals 2n + 3, so ack(2, 3) is 9;
// its inner call is an argument of the outer one, so frames must nest while arguments are still
// being prepared.
TEST_F(EndToEndTest, Recursion) {
  EXPECT_EQ(reported("int fib(int n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }\n"
                     "int fact(int n) { return n <= 1 ? 1 : n * fact(n - 1); }\n"
                     "int ack(int m, int n) {\n"
                     "  if (m == 0) return n + 1;\n"
                     "  if (n == 0) return ack(m - 1, 1);\n"
                     "  return ack(m - 1, ack(m, n - 1));\n"
                     "}\n"
                     "report(fib(15)); report(fact(10)); report(ack(2, 3));"),
            (Reports{"610", "3628800", "9"}));
}

// There are 1001 calls open at the deepest point. Each level but the last adds 1 on the way back,
// so a damaged frame would change the total of 1000.
TEST_F(EndToEndTest, DeepRecursionGrowsTheStack) {
  EXPECT_EQ(reported("int depth(int n) { if (n == 0) return 0; return 1 + depth(n - 1); } "
                     "report(depth(1000));"),
            (Reports{"1000"}));
}

// Pointer steps count elements, not bytes: q - p is 4 although the addresses differ by 16. After p
// += 3 the pointer is at values[3], which is 40; p-- moves it to values[2], and p[1] is values[3]
// again.
TEST_F(EndToEndTest, PointerArithmetic) {
  EXPECT_EQ(
      reported("int values[5];\n"
               "int sum(int *p, int n) { int s; s = 0; while (n-- > 0) s += *p++; return s; }\n"
               "{ int i; int *p; int *q;\n"
               "  for (i = 0; i < 5; i++) values[i] = (i + 1) * 10;\n"
               "  p = values; q = &values[4];\n"
               "  report(q - p); report(*(p + 2)); report(sum(values, 5));\n"
               "  p += 3; report(*p); p--; report(p[1]); report(q > p); }"),
      (Reports{"4", "30", "150", "40", "40", "1"}));
}

// The area is (4 - 1) * (6 - 2) = 12. Struct assignment copies, so setting p.x to 100 leaves
// box.max.x at 4 and the sum is 104. bytes[0] is 4 because the low byte comes first in memory. Box
// takes 8 + 8 + 1 bytes, padded to 20 for its ints.
TEST_F(EndToEndTest, StructsAndUnions) {
  EXPECT_EQ(
      reported("struct Point { int x; int y; };\n"
               "struct Box { struct Point min; struct Point max; char tag; };\n"
               "union Word { int whole; char bytes[4]; };\n"
               "int area(struct Box *b) { return (b->max.x - b->min.x) * (b->max.y - b->min.y); }\n"
               "{ struct Box box; struct Point p; union Word w;\n"
               "  box.min.x = 1; box.min.y = 2; box.max.x = 4; box.max.y = 6;\n"
               "  report(area(&box));\n"
               "  p = box.max; p.x = 100; report(p.x + box.max.x);\n"
               "  w.whole = 0x01020304; report(w.bytes[0]); report(w.bytes[3]);\n"
               "  report(sizeof(struct Box)); report(sizeof(union Word)); }"),
      (Reports{"12", "104", "4", "1", "20", "4"}));
}

// The weights are 0, 1.5 and 3, so the total is 0 * 1 + 1.5 * 2 + 3 * 3 = 12. An Item takes 16
// bytes, since the int is padded to 8 before the double, and three of them take 48.
TEST_F(EndToEndTest, ArraysOfStructs) {
  EXPECT_EQ(
      reported("struct Item { int id; double weight; } items[3];\n"
               "{ int i; double total; total = 0;\n"
               "  for (i = 0; i < 3; i++) { items[i].id = i + 1; items[i].weight = i * 1.5; }\n"
               "  for (i = 0; i < 3; i++) total = total + items[i].weight * items[i].id;\n"
               "  reportd(total); report(items[2].id); report(sizeof(items)); }"),
      (Reports{"12", "3", "48"}));
}

// f(2, 3) and (*f)(4, 5) must compile to the same kind of call. Passing add and mul as arguments
// also tests a call through a parameter rather than a local.
TEST_F(EndToEndTest, FunctionPointers) {
  EXPECT_EQ(reported("int add(int a, int b) { return a + b; }\n"
                     "int mul(int a, int b) { return a * b; }\n"
                     "int apply(int (*op)(int, int), int a, int b) { return op(a, b); }\n"
                     "{ int (*f)(int, int);\n"
                     "  f = add; report(f(2, 3));\n"
                     "  f = mul; report((*f)(4, 5));\n"
                     "  report(apply(add, 7, 8)); report(apply(mul, 7, 8)); }"),
            (Reports{"5", "20", "15", "56"}));
}

TEST_F(EndToEndTest, CallThroughAnUnsetFunctionPointerIsALinkError) {
  output().clear();
  // The pointer is a global that was never assigned. The call compiles, as its type is known, and
  // is stopped only when it is made.
  EXPECT_EQ(run("int (*nothing)(int); nothing(1);"), UnitStatus::kLinkError);
  EXPECT_EQ(output(), "Link error: possible usage of a function pointer before assignment.\n");
}

// classify(1) enters at case 1 and runs on into case 2, giving 1 + 10 = 11, while classify(2)
// gives 10. Cases 5 and 6 share one body, and 9 matches no case and takes the default.
TEST_F(EndToEndTest, SwitchFallsThrough) {
  EXPECT_EQ(
      reported(
          "int classify(int k) {\n"
          "  int r; r = 0;\n"
          "  switch (k) {\n"
          "    case 1: r += 1;\n"
          "    case 2: r += 10; break;\n"
          "    case 5: case 6: r = 56; break;\n"
          "    default: r = -1;\n"
          "  }\n"
          "  return r;\n"
          "}\n"
          "report(classify(1)); report(classify(2)); report(classify(6)); report(classify(9));"),
      (Reports{"11", "10", "56", "-1"}));
}

// The jump goes forward to a label not yet seen and leaves the loop early, so i must keep its
// value: 9 is at index 2. When the value is absent, the return before the label gives -1.
TEST_F(EndToEndTest, Goto) {
  EXPECT_EQ(reported("int find(int *a, int n, int v) {\n"
                     "  int i;\n"
                     "  for (i = 0; i < n; i++) if (a[i] == v) goto found;\n"
                     "  return -1;\n"
                     "found:\n"
                     "  return i;\n"
                     "}\n"
                     "int data[4];\n"
                     "data[0] = 5; data[1] = 7; data[2] = 9; data[3] = 11;\n"
                     "report(find(data, 4, 9)); report(find(data, 4, 8));"),
            (Reports{"2", "-1"}));
}

TEST_F(EndToEndTest, BitFieldsAreRefused) {
  output().clear();
  // The error is reported on the line of the bit field, the third of the text, and not on the line
  // where the struct begins.
  EXPECT_EQ(run("struct Flags {\n  int a;\n  int b : 3;\n};"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 3: Bit fields not supported\n");
}

// sizeof counts the closing zero byte and length does not: 6 against 5 for greeting, and 4 for
// "abc". Adjacent literals join into one text. p[2] is 'z', which is 122.
TEST_F(EndToEndTest, StringLiterals) {
  EXPECT_EQ(reported("char greeting[] = \"hello\";\n"
                     "int length(char *s) { int n; n = 0; while (s[n]) n++; return n; }\n"
                     "reports(greeting); reports(\"con\" \"cat\");\n"
                     "report(length(greeting)); report(sizeof(greeting)); report(sizeof \"abc\");\n"
                     "{ char *p; p = \"xyz\"; reports(p + 1); report(p[2]); }"),
            (Reports{"hello", "concat", "5", "6", "4", "yz", "122"}));
}

// 300 does not fit a char and keeps its low byte, 300 - 256 = 44. Conversion to int cuts toward
// zero, so -2.7 becomes -2 and 3 + -3 is 0. In (double) 7 / 2 the cast applies before the
// division, which gives 3.5.
TEST_F(EndToEndTest, Casts) {
  EXPECT_EQ(reported("{ char c; unsigned char u; int i; double d;\n"
                     "  c = 300; report(c);\n"
                     "  u = (unsigned char) -1; report(u);\n"
                     "  d = -2.7; i = (int) d; report(i);\n"
                     "  reportd((double) 7 / 2);\n"
                     "  report((int) 3.99 + (int) -3.99);\n"
                     "  i = 65; c = (char) i; report(c == 'A'); }"),
            (Reports{"44", "255", "-2", "3.5", "0", "1"}));
}

// A call's result is itself called: the inner call is made first.
TEST_F(EndToEndTest, CallsTheResultOfACall) {
  // pick returns a function without parameters, chooser one that takes an int, and boxer one that
  // returns a struct pointer, so the type of each inner result decides how the outer call is
  // checked. The (*pick())() form must give the same value as pick()().
  EXPECT_EQ(reported("int seven() { return 7; }\n"
                     "int twice(int x) { return 2 * x; }\n"
                     "int (*pick())() { return seven; }\n"
                     "int (*chooser(int which))(int) { return twice; }\n"
                     "struct cell { int v; } box;\n"
                     "struct cell *boxed() { return &box; }\n"
                     "struct cell *(*boxer())() { return boxed; }\n"
                     "int r; r = pick()(); report(r);\n"
                     "report(chooser(1)(21)); report((*pick())());\n"
                     "box.v = 9; report(boxer()()->v); report((*boxer())()->v);"),
            (Reports{"7", "42", "7", "9", "9"}));
  output().clear();
  // A call's result is a value without an address, so & is refused although calling the result is
  // allowed.
  EXPECT_EQ(run("int one() { return 1; } &one();"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Must have lvalue\n");
}

// A member list is no scope: its enumeration constants are those of the
// scope that holds the struct's declaration.
TEST_F(EndToEndTest, EnumerationConstantsOfAMemberListOutliveIt) {
  // X is 3, so Y is 4, and Z comes from a struct nested in the first: 4 + 8 = 12. Within f, W is
  // visible after its struct and X from outside, so 5 + 3 = 8.
  EXPECT_EQ(reported("struct T { enum { X = 3, Y } x; struct { enum { Z = 8 } z; } inner; };\n"
                     "int r; r = X; report(r); report(Y + Z);\n"
                     "int f() { struct L { enum { W = 5 } w; } l; l.w = W; return l.w + X; }\n"
                     "report(f());"),
            (Reports{"3", "12", "8"}));
  EXPECT_EQ(reported("report(X);"), (Reports{"3"})) << "a later unit sees them too";
  output().clear();
  // Inside g the constant V is still valid; the error comes from q = V, after the body has closed.
  EXPECT_EQ(run("int g() { struct { enum { V = 1 } v; } s; return V; } int q; q = V;"),
            UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Undeclared identifier V\n")
      << "a block's constants end with it";
}

// The type name of a cast may write out a function type; the converted
// operand keeps its parameter list, also when the cast is written twice.
TEST_F(EndToEndTest, CastsToAWrittenFunctionPointerType) {
  // g is called without arguments and h with one, so each cast has to leave the variable with a
  // usable parameter list. h gets f by way of int (*)(), which names no parameters.
  EXPECT_EQ(reported("int f(int x) { return x * 2; }\n"
                     "int three() { return 3; }\n"
                     "void *p; int (*g)(); int (*h)(int);\n"
                     "report(((int (*)(int)) f)(21));\n"
                     "p = (void *) three; g = (int(*)()) p; g = (int(*)()) p; report(g());\n"
                     "h = (int (*)(int)) (int (*)()) f; report(h(4));"),
            (Reports{"42", "3", "8"}));
  output().clear();
  // The cast type names one parameter, so two arguments are refused. The message ends without a
  // name because the called expression is a cast and not an identifier.
  EXPECT_EQ(run("int f1(int x) { return x; } ((int (*)(int)) f1)(1, 2);"),
            UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Wrong number of arguments for \n");
}

// A name the lexer entered for an operand still being parsed stays while a
// parameter of the same name inside a cast's type name comes and goes.
TEST_F(EndToEndTest, ParameterNameInACastLeavesTheOperandsName) {
  output().clear();
  // The first un is undeclared and the second is a parameter name inside the cast type. The
  // message can name un only if the first entry is still there when the error is reported.
  EXPECT_EQ(run("un - (int (*)(int (un)())) 0;"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Undeclared identifier un\n");
}

// The expected value is text as %g writes it, so an int result of 5 and a double result of 5.0 are
// both "5".
struct ConditionalCase {
  const char* name;
  const char* expression;
  const char* value;
};

class ConditionalOperandTest : public EndToEndTest,
                               public testing::WithParamInterface<ConditionalCase> {};

// Either branch of ?: may be an lvalue through a pointer; both are read
// before they are balanced to one type.
TEST_P(ConditionalOperandTest, ReadsTheChosenBranch) {
  // x is never assigned and is 0 as a global, so the case that tests it takes the third operand.
  // The other variables get distinct values where branches could be confused: 5 for a[1], 6 for
  // s.m, 2.5 for d[0] and 8 for g().
  const std::string program =
      "struct S { int m; } s, *ps; int a[2]; int *p; double d[1]; int x;\n"
      "int g() { return 8; }\n"
      "a[1] = 5; p = &a[1]; s.m = 6; ps = &s; d[0] = 2.5;\n"
      "reportd(" +
      std::string(GetParam().expression) + ");";
  EXPECT_EQ(reported(program.c_str()), (Reports{GetParam().value}));
}

// The unchosen 12 shows up at once if the wrong branch is taken. "0 ? 1 : d[0]" must give 2.5 and
// not 2: the int in the middle does not decide the type of the whole.
INSTANTIATE_TEST_SUITE_P(
    EndToEnd, ConditionalOperandTest,
    testing::Values(ConditionalCase{"ArrayElement", "0 ? 12 : a[1]", "5"},
                    ConditionalCase{"ThroughPointer", "0 ? 12 : *p", "5"},
                    ConditionalCase{"MemberOfStruct", "0 ? 12 : s.m", "6"},
                    ConditionalCase{"MemberThroughPointer", "0 ? 12 : ps->m", "6"},
                    ConditionalCase{"CallResult", "0 ? 12 : g()", "8"},
                    ConditionalCase{"MiddleChosen", "1 ? a[1] : 12", "5"},
                    ConditionalCase{"ThirdWidenedToDouble", "0 ? 1 : d[0]", "2.5"},
                    ConditionalCase{"MiddleWidenedToDouble", "1 ? a[1] : d[0]", "5"},
                    ConditionalCase{"BothLvalues", "x ? s.m : a[1]", "5"}),
    [](const testing::TestParamInfo<ConditionalCase>& info) {
      return std::string(info.param.name);
    });

// reportedBefore is the single value the program reports before its fault, which shows that it
// started running.
struct FaultCase {
  const char* name;
  const char* program;
  const char* message;
  const char* reportedBefore;
};

class CheckedPointerTest : public EndToEndTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(CheckedPointerTest, StopsTheRunWithTheMachinesMessage) {
  const FaultCase& row = GetParam();
  reports().clear();
  output().clear();
  // guarded gets a unit of its own, so it is still declared when the row's program faults. Its
  // four elements set the limits that the rows step over.
  runClean("int guarded[4];");
  reports().clear();
  output().clear();
  EXPECT_EQ(run(row.program), UnitStatus::kRunFault) << row.program;
  EXPECT_EQ(output(), row.message) << row.program;
  EXPECT_EQ(reports(), (Reports{row.reportedBefore})) << "nothing after the fault ran";
}

// The limits are tested at their edges: index 4 is the first beyond guarded and -1 the last before
// it. Moving a pointer out of its area is allowed; the fault comes when it is used. A null pointer
// is reported as beyond its area. The three chars of t have no zero byte, so the host function
// itself runs past them.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckedPointerTest,
    testing::Values(
        FaultCase{"ReadOnePastTheEnd", "report(1); report(guarded[4]); report(2);",
                  "READ: attempted beyond allowed access area\n", "1"},
        FaultCase{"WriteOneBeforeTheStart", "report(1); guarded[-1] = 5; report(2);",
                  "WRITE: attempted before allowed access area\n", "1"},
        FaultCase{"PointerMovedOutOfItsArea",
                  "{ int *p; p = guarded; p += 4; report(1); *p = 3; report(2); }",
                  "WRITE: attempted beyond allowed access area\n", "1"},
        FaultCase{"LocalArrayReadPastItsEnd", "{ int local[3]; report(1); report(local[3]); }",
                  "READ: attempted beyond allowed access area\n", "1"},
        FaultCase{"NullPointerRead", "{ int *p; p = 0; report(1); report(*p); }",
                  "READ: attempted beyond allowed access area\n", "1"},
        // The first call leaves a pointer to guarded in its cell; the second
        // call's pointer in the same cell starts out null all the same.
        FaultCase{
            "UnsetLocalPointerIsNull",
            "void aim(void) { int *p; p = guarded; p[1] = 4; } void shoot(void) { int *p; *p = 5; }"
            " report(1); aim(); shoot(); report(2);",
            "WRITE: attempted beyond allowed access area\n", "1"},
        FaultCase{"HostFunctionReadingPastItsArea",
                  "{ char t[3]; t[0] = 'a'; t[1] = 'b'; t[2] = 'c'; report(1); "
                  "reports(t); report(2); }",
                  "READ: attempted beyond allowed access area\n", "1"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(EndToEndTest, PointerBackInsideItsAreaReadsAgain) {
  // p goes to index 10 of a four-element array and back to index 1. Its limits stay with it
  // through the arithmetic, so the read is accepted.
  EXPECT_EQ(
      reported("int inside[4]; inside[1] = 7; { int *p; p = inside + 10; p -= 9; report(*p); }"),
      (Reports{"7"}));
}

TEST_F(EndToEndTest, CompileErrorsCarryTheirLines) {
  output().clear();
  EXPECT_EQ(run("int ok;\n"
                "ok = 1;\n"
                "ok = ;\n"
                "int fine(void) { return 0; }\n"
                "fine(1);\n"),
            UnitStatus::kCompileError);
  EXPECT_EQ(output(),
            "Error: line 3: Invalid assignment\n"
            "Error: line 5: Illegal parameter no. [1]\n");
}

TEST_F(EndToEndTest, FailedUnitIsRolledBackAndEarlierUnitsStay) {
  EXPECT_EQ(reported("int kept; int keep(int n) { return n + 1; } kept = 41;"), Reports{});
  output().clear();
  // The stray break comes last, when the variables, the function and the struct have already been
  // entered, so the rollback has something to remove. Tags have a name space of their own and Gone
  // is looked up there.
  EXPECT_EQ(run("int lost; int lose(int n) { return n; }\n"
                "struct Gone { int g; } gone;\n"
                "kept = 0; lost = 1; break;"),
            UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 3: Misplaced break statement\n");
  EXPECT_FALSE(declared("lost"));
  EXPECT_FALSE(declared("lose"));
  EXPECT_FALSE(declared("gone"));
  EXPECT_FALSE(declared("Gone", kNameSpaceTags));
  // keep(41) gives 42, so neither the function nor the value changed, and kept = 0 in the failed
  // unit did not run.
  EXPECT_EQ(reported("report(keep(kept));"), (Reports{"42"})) << "the earlier unit is untouched";
  EXPECT_EQ(reported("int lost; lost = 3; report(lost);"), (Reports{"3"}));
}

TEST_F(EndToEndTest, RedefinitionInAFailedUnitKeepsTheOldFunction) {
  EXPECT_EQ(reported("int version(void) { return 1; }"), Reports{});
  output().clear();
  // The new body compiles before the break fails the unit, so the rollback must bring the old body
  // back and not just drop the new one.
  EXPECT_EQ(run("int version(void) { return 2; } break;"), UnitStatus::kCompileError);
  EXPECT_EQ(reported("report(version());"), (Reports{"1"}));
}

}  // namespace

// A function compiled against a global array holds the address of its
// block. A redeclaration that fits the block keeps it; one that does not
// makes a new block and leaves the old one to that function, which goes on
// reading memory that is still there (the sanitizer build would see a freed
// block).
TEST_F(EndToEndTest, RedeclaredArrayNeverFreesTheBlockOldCodeReads) {
  // top is compiled here, against a block of four ints; the later steps call this same function.
  EXPECT_EQ(
      reported("int shelf[4]; int top(void) { return shelf[3]; } shelf[3] = 9; report(top());"),
      (Reports{"9"}));
  // The same size fits the block, so the contents stay too: top() still gives 9 before the new
  // value is stored, and 5 after it.
  EXPECT_EQ(
      reported("int shelf[4]; report(top()); shelf[3] = 5; report(top()); report(sizeof shelf);"),
      (Reports{"9", "5", "16"}));
  // Eight ints do not fit, so shelf now names another block. The store of 4 is invisible to top(),
  // which still finds the 5 in the old one.
  EXPECT_EQ(
      reported(
          "int shelf[8]; shelf[3] = 4; report(shelf[3]); report(top()); report(sizeof shelf);"),
      (Reports{"4", "5", "32"}));
  // In one unit too: the code before the redeclaration runs after it.
  EXPECT_EQ(
      reported(
          "int rack[2]; rack[1] = 3; report(rack[1]); int rack[6]; rack[1] = 7; report(rack[1]);"),
      (Reports{"3", "7"}));
}
