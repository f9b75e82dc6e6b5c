// The math functions of the script C library, called through the machine as
// compiled code calls them.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "script/library_math.h"
#include "tests/script/library_fixture.h"

namespace library_test {
namespace {

using namespace std::string_literals;

// Checks the math host functions for their values, their stores through pointers and their
// refusals, at two levels. Tests on this fixture look a function up by name, hand it typed
// argument cells in a small assembled block, and then read runResult() or the bytes left in script
// memory. The result belongs to the latest call, so a test that makes several calls takes what it
// needs between them. The tests at the end compile C text instead, and depend on the symbols and
// prototypes that ScriptLibraryTest installs for the suite.
class MathLibraryTest : public LibraryTest {
protected:
  // Hides the base overload that takes a HostFunction, hence the qualified call inside. A name
  // missing from the math family gives a null function, which the base reports as a test failure
  // and answers with kLinkError.
  RunStatus call(const char* name, const std::vector<Argument>& arguments) {
    return LibraryTest::call(hostFunction(mathLibraryFunctions(), name), arguments);
  }
};

// ---------------------------------------------------------------------------
// Values, at the edges where the runtime's answer is exact or special.

struct ValueCase {
  const char* label;
  const char* function;
  // Held as doubles for every function; the test turns the second one into an int cell for ldexp.
  std::vector<double> arguments;
  double expected;  // compared bit for bit, so -0 and NaN count
};

const double kInfinity = HUGE_VAL;
const double kNan = std::nan("");
// Computed at start-up, as is kNan, so both must stay above kValueCases: initialization within one
// source file runs from top to bottom.
const double kPi = std::acos(-1.0);

// Expected values are literals where the answer is exact, and host runtime calls where it is
// rounded. For example fmod(-7.5, 2) is -7.5 - (-3 * 2) = -1.5, and ldexp(0.75, 3) is 0.75 * 8 =
// 6. The log row takes the log of a rounded exp(2), so it repeats the computation rather than
// claim exactly 2.
const ValueCase kValueCases[] = {
    {"floor rounds -0.5 down", "floor", {-0.5}, -1.0},
    {"ceil rounds -0.5 up to -0", "ceil", {-0.5}, -0.0},
    {"floor of a whole number", "floor", {3.0}, 3.0},
    {"ceil of 2.1", "ceil", {2.1}, 3.0},
    {"sqrt", "sqrt", {2.25}, 1.5},
    {"sqrt of -1 is NaN", "sqrt", {-1.0}, kNan},
    {"pow", "pow", {2.0, 10.0}, 1024.0},
    {"pow takes the base first", "pow", {10.0, 2.0}, 100.0},
    {"pow of 0 to a negative power", "pow", {0.0, -1.0}, kInfinity},
    {"fmod keeps the sign of a", "fmod", {-7.5, 2.0}, -1.5},
    {"fmod by 0 is NaN", "fmod", {1.0, 0.0}, kNan},
    {"atan2 takes y first", "atan2", {1.0, -1.0}, std::atan2(1.0, -1.0)},
    {"atan2 of -0 and -1", "atan2", {-0.0, -1.0}, -kPi},
    {"acos", "acos", {-1.0}, kPi},
    {"acos outside its domain", "acos", {2.0}, kNan},
    {"asin", "asin", {1.0}, std::asin(1.0)},
    {"atan", "atan", {1.0}, std::atan(1.0)},
    {"cos", "cos", {0.0}, 1.0},
    {"sin", "sin", {0.5}, std::sin(0.5)},
    {"tan", "tan", {0.5}, std::tan(0.5)},
    {"cosh", "cosh", {0.0}, 1.0},
    {"sinh", "sinh", {-0.0}, -0.0},
    {"tanh saturates", "tanh", {40.0}, 1.0},
    {"exp", "exp", {0.0}, 1.0},
    {"exp overflows to infinity", "exp", {1000.0}, kInfinity},
    {"exp underflows to 0", "exp", {-1000.0}, 0.0},
    {"log of 0", "log", {0.0}, -kInfinity},
    {"log of a negative number", "log", {-1.0}, kNan},
    {"log", "log", {std::exp(2.0)}, std::log(std::exp(2.0))},
    {"log10", "log10", {1000.0}, 3.0},
    {"ldexp", "ldexp", {0.75, 3}, 6.0},
    {"ldexp past the range", "ldexp", {1.0, 5000}, kInfinity},
};

// Any two NaNs match, since their sign and payload bits may differ. Everything else goes through
// memcmp because == would take -0.0 for 0.0 and let the ceil and sinh rows pass with the wrong
// sign.
bool sameBits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// GoogleTest finds this by argument-dependent lookup and shows the label for a row; without it the
// struct would be dumped as raw bytes.
void PrintTo(const ValueCase& row, std::ostream* out) { *out << row.label; }

class MathValueTest : public MathLibraryTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(MathValueTest, GivesTheRuntimeResultWithoutAMessage) {
  // All arguments start as double cells, and ldexp's second is replaced before the call, because
  // the kind of cell decides which load instruction is assembled for it.
  const ValueCase& row = GetParam();
  std::vector<Argument> arguments;
  for (double value : row.arguments) arguments.push_back(real(value));
  // ldexp's exponent is an int.
  if (std::string(row.function) == "ldexp") arguments[1] = integer(int32_t(row.arguments[1]));
  expectAccepted(call(row.function, arguments));
  EXPECT_TRUE(sameBits(runResult().d, row.expected)) << runResult().d << " for " << row.expected;
}

INSTANTIATE_TEST_SUITE_P(Rows, MathValueTest, ::testing::ValuesIn(kValueCases));

// ---------------------------------------------------------------------------
// frexp and modf store through their pointer.

TEST_F(MathLibraryTest, FrexpStoresTheExponent) {
  // Exactly the four bytes of an int, so the store just fits. The x filling makes a missing store
  // visible, as the bytes would not read back as 4.
  const SafePointer exponent = area("xxxx"s, 4);
  expectAccepted(call("frexp", {real(8.0), pointer(exponent)}));
  // 8 is 0.5 * 2^4, so the fraction is 0.5 and the exponent 4.
  EXPECT_EQ(runResult().d, 0.5);
  int32_t stored = 0;
  std::memcpy(&stored, hostAddress(exponent.address), 4);
  EXPECT_EQ(stored, 4);
  // -0.375 is -0.75 * 2^-1: the fraction carries the sign, and the negative exponent must replace
  // the 4 from the first call.
  expectAccepted(call("frexp", {real(-0.375), pointer(exponent)}));
  EXPECT_EQ(runResult().d, -0.75);
  std::memcpy(&stored, hostAddress(exponent.address), 4);
  EXPECT_EQ(stored, -1);
}

TEST_F(MathLibraryTest, ModfStoresTheWholePart) {
  const SafePointer whole = area(std::string(8, 'x'), 8);
  struct Row {
    double value;
    double fraction;
    double integral;
  } rows[] = {{2.75, 0.75, 2.0}, {-2.5, -0.5, -2.0}, {kInfinity, 0.0, kInfinity}};
  // The rows share one area, and each whole part differs from the one before, so a value left by
  // an earlier row cannot pass for a new store.
  for (const Row& row : rows) {
    expectAccepted(call("modf", {real(row.value), pointer(whole)}));
    EXPECT_EQ(runResult().d, row.fraction) << row.value;
    double stored = 0;
    std::memcpy(&stored, hostAddress(whole.address), 8);
    EXPECT_EQ(stored, row.integral) << row.value;
  }
}

// frexp stores four bytes and modf eight, so each area here is too short or is entered from below.
// The null pointer has start and end both 0, which leaves no room at all and is reported as
// beyond, not before.
TEST_F(MathLibraryTest, AStoreThatDoesNotFitTouchesNothing) {
  const SafePointer small = area("xxx"s, 3);
  const SafePointer four = area("xxxx"s, 4);
  struct Row {
    const char* label;
    const char* function;
    SafePointer pointer;
    const char* message;
  } rows[] = {
      {"frexp through a null pointer", "frexp", kNullPointer, kWriteBeyond},
      {"frexp into three bytes", "frexp", small, kWriteBeyond},
      {"frexp before the area", "frexp", SafePointer{four.address - 1, four.start, four.end},
       kWriteBefore},
      {"modf into four bytes", "modf", four, kWriteBeyond},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    expectRefused(call(row.function, {real(8.0), pointer(row.pointer)}), row.message);
  }
  // Read after the loop, over the full bounds of each area: a refusal must come before the first
  // byte is stored, not after the part that would have fitted.
  EXPECT_EQ(bytesOf(small), "xxx");
  EXPECT_EQ(bytesOf(four), "xxxx");
  // The unsafe null pointer fails on the script memory instead.
  expectRefused(call("modf", {real(1.5), unsafePointer(nullptr)}), kWriteBefore);
}

// ---------------------------------------------------------------------------
// div and ldiv: cell 0 is the hidden result address of a structure-returning
// prototype, the numerator and denominator follow.

struct DivisionCase {
  // For a nonzero denominator, quotient * denominator + remainder gives the numerator, and a
  // nonzero remainder has the numerator's sign: 7 by -2 is -3 with 1 left, as -3 * -2 + 1 = 7.
  const char* label;
  int32_t numerator;
  int32_t denominator;
  int32_t quotient;
  int32_t remainder;
};

// The expected numbers are literals because C++ leaves division by 0 and INT_MIN / -1 undefined,
// so the test cannot compute them. The quotient of INT_MIN by -1 does not fit an int; the row
// expects it to come back as INT_MIN with remainder 0.
const DivisionCase kDivisionCases[] = {
    {"positive", 7, 2, 3, 1},
    {"negative numerator truncates toward zero", -7, 2, -3, -1},
    {"negative denominator", 7, -2, -3, 1},
    {"both negative", -7, -2, 3, -1},
    {"exact", 12, 4, 3, 0},
    {"by 0 gives the numerator twice", 5, 0, 5, 5},
    {"0 by 0", 0, 0, 0, 0},
    {"INT_MIN by 0", INT_MIN, 0, INT_MIN, INT_MIN},
    {"INT_MIN by -1", INT_MIN, -1, INT_MIN, 0},
    {"INT_MIN by 1", INT_MIN, 1, INT_MIN, 0},
    {"INT_MAX by -1", INT_MAX, -1, -INT_MAX, 0},
};

void PrintTo(const DivisionCase& row, std::ostream* out) { *out << row.label; }

class MathDivisionTest
    : public MathLibraryTest,
      public ::testing::WithParamInterface<std::tuple<const char*, DivisionCase>> {};

TEST_P(MathDivisionTest, StoresQuotientAndRemainderInItsRecord) {
  const char* function = std::get<0>(GetParam());
  const DivisionCase& row = std::get<1>(GetParam());
  // The h bytes act as a marker: the check at the end shows whether anything was written through
  // cell 0.
  const SafePointer hidden = area(std::string(8, 'h'), 8);
  expectAccepted(
      call(function, {pointer(hidden), integer(row.numerator), integer(row.denominator)}));
  // The value of the call is a pointer to the function's record, not the record itself. The
  // assertion below stops the test before a null address is read.
  const SafePointer record = runResult().p;
  ASSERT_NE(record.address, 0u);
  // The bounds must cover just the two ints, quotient first, so that a script cannot reach past
  // the record through the returned pointer.
  EXPECT_TRUE(samePointer(record, SafePointer{record.address, record.address, record.address + 8}));
  int32_t fields[2] = {};
  std::memcpy(fields, hostAddress(record.address), 8);
  EXPECT_EQ(fields[0], row.quotient);
  EXPECT_EQ(fields[1], row.remainder);
  // The hidden result address is not theirs to write.
  EXPECT_EQ(bytesOf(hidden), std::string(8, 'h'));
}

// Combine pairs both function names with every row, so ldiv is held to the same int cells and
// results as div.
INSTANTIATE_TEST_SUITE_P(Rows, MathDivisionTest,
                         ::testing::Combine(::testing::Values("div", "ldiv"),
                                            ::testing::ValuesIn(kDivisionCases)));

TEST_F(MathLibraryTest, DivAndLdivEachHaveARecordOfTheirOwn) {
  const SafePointer hidden = area(std::string(8, 'h'), 8);
  expectAccepted(call("div", {pointer(hidden), integer(9), integer(4)}));
  const SafePointer divRecord = runResult().p;
  expectAccepted(call("ldiv", {pointer(hidden), integer(-9), integer(2)}));
  const SafePointer ldivRecord = runResult().p;
  // Both records are read only after both calls. Were they shared, the first read would give -4
  // and -1 from the second call instead of 2 and 1.
  EXPECT_NE(divRecord.address, ldivRecord.address);
  int32_t fields[2] = {};
  std::memcpy(fields, hostAddress(divRecord.address), 8);
  EXPECT_EQ(fields[0], 2);
  EXPECT_EQ(fields[1], 1);
  std::memcpy(fields, hostAddress(ldivRecord.address), 8);
  EXPECT_EQ(fields[0], -4);
  EXPECT_EQ(fields[1], -1);
}

TEST_F(MathLibraryTest, DivWithFewerThanThreeCellsReadsNothing) {
  const SafePointer hidden = area(std::string(8, 'h'), 8);
  // A full call first, to learn where div keeps its record and to fill it with 2 and 1; the short
  // calls are then compared against that content.
  expectAccepted(call("div", {pointer(hidden), integer(9), integer(4)}));
  const SafePointer record = runResult().p;
  const std::string before = bytesOf(record);
  const std::vector<std::vector<Argument>> calls = {
      {},
      {integer(9)},
      {integer(9), integer(4)},  // a plain two-parameter prototype pushes no hidden cell
  };
  for (const std::vector<Argument>& arguments : calls) {
    for (const char* function : {"div", "ldiv"}) {
      expectAccepted(call(function, arguments));
      // With too few cells the call still finishes normally, but gives a null pointer rather than
      // the record of an earlier division.
      EXPECT_TRUE(samePointer(runResult().p, kNullPointer))
          << function << " with " << arguments.size();
    }
  }
  EXPECT_EQ(bytesOf(record), before);
}

TEST_F(MathLibraryTest, AMissingDoubleArgumentReadsAsZero) {
  // A script may drop a prototype and declare one without parameters.
  expectAccepted(call("cos", {}));
  // The cosine of 0 is 1, so this result shows that the missing argument counted as 0 and that a
  // value was really computed.
  EXPECT_EQ(runResult().d, 1.0);
}

// ---------------------------------------------------------------------------
// From C text, through the prototypes the binding declares.

class MathScriptTest : public ScriptLibraryTest {};

TEST_F(MathScriptTest, MathFunctionsTakeAndGiveDoubles) {
  // The script stores into these variables and the test reads them from the host side once the run
  // is over.
  double* result = hostVariable<double>("double result[6]", 6);
  int32_t* exponent = hostVariable<int32_t>("int exponent");
  // The int literals in pow(2, 10) and frexp(8, ...) rely on the declared prototypes to become
  // double cells. whole is copied in a statement of its own, after modf has stored it.
  runClean(
      "double whole;"
      "result[0] = floor(-0.5); result[1] = pow(2, 10); result[2] = frexp(8, &exponent);"
      "result[3] = modf(2.75, &whole); result[4] = whole; result[5] = HUGE_VAL;");
  EXPECT_EQ(result[0], -1.0);
  EXPECT_EQ(result[1], 1024.0);
  EXPECT_EQ(result[2], 0.5);
  EXPECT_EQ(*exponent, 4);
  EXPECT_EQ(result[3], 0.75);
  EXPECT_EQ(result[4], 2.0);
  // The script's HUGE_VAL is the finite number 1.0e38, unlike the host's HUGE_VAL behind
  // kInfinity, so overflow results such as exp(1000) are larger than it.
  EXPECT_EQ(result[5], 1.0e38);
}

TEST_F(MathScriptTest, SqrtOfMinusOneIsNaNWithoutAMessage) {
  double* result = hostVariable<double>("double result");
  runClean("result = sqrt(-1);");
  EXPECT_TRUE(std::isnan(*result));
}

TEST_F(MathScriptTest, StoresThroughTheirPointersAreChecked) {
  runFaulting("int *nowhere = 0; frexp(8, nowhere);", kWriteBeyond);
  // The cast changes the pointer's type but not its bounds: four bytes stay four, and the
  // eight-byte store is refused.
  runFaulting("char four[4]; modf(2.5, (double *) four);", kWriteBeyond);
}

TEST_F(MathScriptTest, DivAndLdivWorkThroughAStructureReturningPrototype) {
  int32_t* result = hostVariable<int32_t>("int result[8]", 8);
  output().clear();
  // Must run before the redeclaration below, as it needs div in its bare registered state, where a
  // call does not compile.
  EXPECT_EQ(run("div(7, 2);"), UnitStatus::kCompileError);
  // Tests for a prefix only, so further text after this first message is allowed.
  EXPECT_EQ(output().rfind("Error: line 1: Incorrect function usage: div\n", 0), 0u) << output();
  // Noted before the prototypes are declared, so that TearDown removes them and registers the bare
  // names again even if the run below fails. The installed library is shared by the suite.
  redeclares("div");
  redeclares("ldiv");
  // Returning a struct is what makes the compiled call push the hidden cell, giving the three
  // cells div and ldiv require. q is reused, so its fields are saved before the next division.
  runClean(
      "typedef struct { int quot; int rem; } div_t;"
      "div_t div(int numer, int denom); div_t ldiv(long numer, long denom);"
      "div_t q;"
      "q = div(-7, 2); result[0] = q.quot; result[1] = q.rem;"
      "q = div(5, 0); result[2] = q.quot; result[3] = q.rem;"
      "q = ldiv(-2147483647 - 1, -1); result[4] = q.quot; result[5] = q.rem;"
      "q = ldiv(9, -4); result[6] = q.quot; result[7] = q.rem;");
  // INT_MIN is written as -2147483647 - 1 in the script because 2147483648 does not fit an int.
  // The last pair is 9 by -4: -2 * -4 + 1 = 9.
  const int32_t expected[8] = {-3, -1, 5, 5, INT_MIN, 0, -2, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(result[i], expected[i]) << i;
}

}  // namespace
}  // namespace library_test
