// The arithmetic of the integer families and of doubles, on hand-assembled
// blocks: load the operands, apply one instruction, halt.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/script/machine_fixture.h"

namespace machine_test {
namespace {

// Runs short instruction sequences on the machine and compares the word or double they leave with
// tables of expected values. The integer tables name an operation by a pointer to a member of
// Family, so one row serves all five integer families, and isSigned picks the expected value where
// signedness matters. The double tests use opcodes directly and read the result as whichever
// member of the value the instruction produces. In two-operand sequences the left operand is
// loaded first and the stack top is raised before the right one is loaded.
constexpr uint32_t kIntMin = 0x80000000u;

// The opcode numbers of one integer family, row by row.
struct Family {
  const char* name;
  bool isSigned;
  // The order of these fields is the order of the numbers in each row below, which are matched by
  // position. All have the same type, so swapping two would compile and quietly test the wrong
  // instructions. Note that div comes before mul.
  uint32_t addImm, subImm, loadImm, neg, add, sub, div, mul, lt, le, eq, ne, gt, ge, lor,
      logicalNot, bitAnd, bitOr, bitXor, mod, shl, shr, complement, toDouble;
  // Kept last although its number falls in the middle of a family: for int it is 486, between lor
  // (485) and logicalNot (487).
  uint32_t truth;  // 0 for the families without one
};

constexpr Family kFamilies[] = {
    {"int", true, 469, 470, 471, 474, 475, 476, 477, 478, 479, 480, 481, 482,
     483,   484,  485, 487, 488, 489, 490, 491, 492, 493, 494, 498, 486},
    {"unsigned", false, 501, 502, 503, 506, 507, 508, 509, 510, 511, 512, 513, 514,
     515,        516,   517, 518, 519, 520, 521, 522, 523, 524, 525, 528, 0},
    {"long", true, 531, 532, 533, 536, 537, 538, 539, 540, 541, 542, 543, 544,
     545,    546,  547, 549, 550, 551, 552, 553, 554, 555, 556, 560, 548},
    {"unsigned_long",
     false,
     562,
     563,
     564,
     567,
     568,
     569,
     570,
     571,
     572,
     573,
     574,
     575,
     576,
     577,
     578,
     579,
     580,
     581,
     582,
     583,
     584,
     585,
     586,
     590,
     0},
    {"long_long", true, 592, 593, 594, 597, 598, 599, 600, 601, 602, 603, 604, 605,
     606,         607,  608, 610, 611, 612, 613, 614, 615, 616, 617, 622, 609},
};

struct BinaryCase {
  const char* name;
  // Selects a field of Family, not a number; family.*row.opcode turns it into the opcode of the
  // family under test.
  uint32_t Family::*opcode;
  uint32_t left;
  uint32_t right;
  // The two expected results are 32-bit patterns, so a negative value is written as its two's
  // complement word.
  uint32_t whenSigned;
  uint32_t whenUnsigned;
};

// The word of -7 is 4294967289 when unsigned, so halving it gives 2147483644 (0x7ffffffc) where
// the signed result is -3. Multiplying 0x10000 by 0x10001 gives 0x100010000, of which the low word
// 0x10000 stays. Shift counts keep their low 8 bits, so 257 acts as 1, but they are not reduced to
// 5 bits: 1 << 32 is 0 and not 1. A right shift by 32 or more leaves only copies of the sign bit,
// or zeros when unsigned.
constexpr BinaryCase kBinaryCases[] = {
    {"add wraps", &Family::add, 0x7fffffffu, 1, kIntMin, kIntMin},
    {"sub wraps", &Family::sub, 0, 1, 0xffffffffu, 0xffffffffu},
    {"mul wraps", &Family::mul, 0x10000u, 0x10001u, 0x10000u, 0x10000u},
    {"div truncates", &Family::div, uint32_t(-7), 2, uint32_t(-3), 0x7ffffffcu},
    {"div by zero leaves left", &Family::div, 7, 0, 7, 7},
    {"INT_MIN / -1", &Family::div, kIntMin, 0xffffffffu, kIntMin, 0},
    {"mod", &Family::mod, uint32_t(-7), 2, uint32_t(-1), 1},
    {"mod by zero leaves left", &Family::mod, 7, 0, 7, 7},
    {"INT_MIN % -1", &Family::mod, kIntMin, 0xffffffffu, 0, kIntMin},
    {"lt", &Family::lt, uint32_t(-1), 1, 1, 0},
    {"le equal", &Family::le, 5, 5, 1, 1},
    {"le", &Family::le, 1, uint32_t(-1), 0, 1},
    {"gt of 4294967295 and 1", &Family::gt, 0xffffffffu, 1, 0, 1},
    {"ge", &Family::ge, kIntMin, 0, 0, 1},
    {"eq", &Family::eq, 9, 9, 1, 1},
    {"ne", &Family::ne, 9, 9, 0, 0},
    {"lor of zeros", &Family::lor, 0, 0, 0, 0},
    {"lor", &Family::lor, 0, 5, 1, 1},
    {"and", &Family::bitAnd, 0xf0f0u, 0xff00u, 0xf000u, 0xf000u},
    {"or", &Family::bitOr, 0xf0f0u, 0xff00u, 0xfff0u, 0xfff0u},
    {"xor", &Family::bitXor, 0xf0f0u, 0xff00u, 0x0ff0u, 0x0ff0u},
    {"1 << 32", &Family::shl, 1, 32, 0, 0},
    {"count 257 acts as 1", &Family::shl, 1, 257, 2, 2},
    {"<< wraps", &Family::shl, 0x40000001u, 1, 0x80000002u, 0x80000002u},
    {"-8 >> 40", &Family::shr, uint32_t(-8), 40, 0xffffffffu, 0},
    {"0x80000000 >> 32", &Family::shr, kIntMin, 32, 0xffffffffu, 0},
    {">> 1", &Family::shr, kIntMin, 1, 0xc0000000u, 0x40000000u},
};

struct UnaryCase {
  const char* name;
  uint32_t Family::*opcode;
  // Matters only for the two immediate instructions; the other rows pass 0.
  int32_t immediate;
  uint32_t top;
  uint32_t expected;
};

// These results are the same words for signed and unsigned families, so one expected value is
// enough. Negating 0x80000000 wraps back to itself.
constexpr UnaryCase kUnaryCases[] = {
    {"neg", &Family::neg, 0, 5, uint32_t(-5)},
    {"neg of INT_MIN", &Family::neg, 0, kIntMin, kIntMin},
    {"not of zero", &Family::logicalNot, 0, 0, 1},
    {"not", &Family::logicalNot, 0, 7, 0},
    {"complement", &Family::complement, 0, 0x0f0f0f0fu, 0xf0f0f0f0u},
    {"add immediate wraps", &Family::addImm, 1, 0x7fffffffu, kIntMin},
    {"subtract immediate wraps", &Family::subImm, 1, 0, 0xffffffffu},
    {"add negative immediate", &Family::addImm, -3, 10, 7},
};

class MachineFamilyTest : public MachineTest, public ::testing::WithParamInterface<Family> {
protected:
  uint32_t binary(uint32_t opcode, uint32_t left, uint32_t right) {
    // Both operands go in with the int load whatever the family is, since only the bits of the
    // word count. Without raising the top in between, the second load would overwrite the first.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run({op(OP_INT_LOAD_IMM, int32_t(left)), op(OP_ADJUST_TOP, 1),
                   op(OP_INT_LOAD_IMM, int32_t(right)), op(opcode), op(OP_HALT)}),
              RunStatus::kFinished);
    return runResult().u;
  }
  uint32_t unary(uint32_t opcode, int32_t immediate, uint32_t top) {
    // Unlike the two-operand helper, this loads with the family's own instruction, which puts that
    // opcode under test too.
    EXPECT_EQ(run({op(GetParam().loadImm, int32_t(top)), op(opcode, immediate), op(OP_HALT)}),
              RunStatus::kFinished);
    return runResult().u;
  }
};

TEST_P(MachineFamilyTest, BinaryOperationsReadTheWordWithTheFamilysSign) {
  const Family& family = GetParam();
  for (const BinaryCase& row : kBinaryCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(binary(family.*row.opcode, row.left, row.right),
              family.isSigned ? row.whenSigned : row.whenUnsigned);
  }
  // Division by zero and oversized shift counts must also pass without a message, not just give a
  // defined word.
  EXPECT_TRUE(messages().empty()) << allMessages();
}

TEST_P(MachineFamilyTest, UnaryOperationsAndImmediates) {
  const Family& family = GetParam();
  for (const UnaryCase& row : kUnaryCases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(unary(family.*row.opcode, row.immediate, row.top), row.expected);
  }
  // A 0 here means that the family has no such instruction, so it must not be run as an opcode.
  // The value 42 has to become exactly 1, not merely stay nonzero.
  if (family.truth != 0) {
    EXPECT_EQ(unary(family.truth, 0, 42), 1u);
    EXPECT_EQ(unary(family.truth, 0, 0), 0u);
  }
}

TEST_P(MachineFamilyTest, ConversionToDoubleFollowsTheSign) {
  const Family& family = GetParam();
  ASSERT_EQ(run({op(family.loadImm, -2), op(family.toDouble), op(OP_HALT)}), RunStatus::kFinished);
  // Both cases start from the word 0xfffffffe, which is -2 when signed and 4294967294 when
  // unsigned.
  EXPECT_EQ(runResult().d, family.isSigned ? -2.0 : 4294967294.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, MachineFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, hence names such as unsigned_long in the table.
                           return std::string(info.param.name);
                         });

using MachineWordOperationsTest = MachineTest;

TEST_F(MachineWordOperationsTest, ConversionsOfTheFirstWord) {
  struct Row {
    const char* name;
    uint32_t opcode;
    uint32_t top;
    uint32_t expected;
  };
  // The inputs have bits above the part that is kept: 0x1ff loses bit 8 and becomes 0xff. The last
  // two rows must leave the word alone.
  const Row rows[] = {
      {"zero-extend a byte", OP_ZERO_EXTEND_BYTE, 0x1ff, 0xff},
      {"zero-extend a short", OP_ZERO_EXTEND_SHORT, 0xffffffffu, 0xffff},
      {"256 minus", OP_SUBTRACT_FROM_256, 1, 255},
      {"int to pointer keeps the word", OP_INT_TO_POINTER, 1234, 1234},
      {"long to long long keeps the word", OP_LONG_TO_LONGLONG, 0xdeadbeefu, 0xdeadbeefu},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(run({op(OP_INT_LOAD_IMM, int32_t(row.top)), op(row.opcode), op(OP_HALT)}),
              RunStatus::kFinished);
    EXPECT_EQ(runResult().u, row.expected);
  }
}

class MachineDoubleTest : public MachineTest {
protected:
  // Returns the whole value because arithmetic leaves a double in it, while comparisons leave an
  // integer word; the caller picks the member.
  Value binary(uint32_t opcode, double left, double right) {
    EXPECT_EQ(run({opDouble(OP_DOUBLE_LOAD_IMM, left), op(OP_ADJUST_TOP, 1),
                   opDouble(OP_DOUBLE_LOAD_IMM, right), op(opcode), op(OP_HALT)}),
              RunStatus::kFinished);
    return runResult();
  }
  Value unary(uint32_t opcode, double top, int32_t immediate = 0) {
    EXPECT_EQ(run({opDouble(OP_DOUBLE_LOAD_IMM, top), op(opcode, immediate), op(OP_HALT)}),
              RunStatus::kFinished);
    return runResult();
  }
};

TEST_F(MachineDoubleTest, ArithmeticAndDivisionByZero) {
  struct Row {
    const char* name;
    uint32_t opcode;
    double left, right, expected;
  };
  // The operands and results are exact in binary, so they can be compared with plain equality.
  // Division by zero gives back the left operand instead of infinity, and -0.0 compares equal to
  // zero, so it counts as a zero divisor.
  const Row rows[] = {
      {"add", OP_DOUBLE_ADD, 1.5, 2.25, 3.75},
      {"sub", OP_DOUBLE_SUB, 1.5, 2.25, -0.75},
      {"mul", OP_DOUBLE_MUL, 1.5, -4.0, -6.0},
      {"div", OP_DOUBLE_DIV, 7.0, 2.0, 3.5},
      {"7.0 / 0.0 leaves 7.0", OP_DOUBLE_DIV, 7.0, 0.0, 7.0},
      {"a divisor of -0.0 leaves the left too", OP_DOUBLE_DIV, 7.0, -0.0, 7.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(binary(row.opcode, row.left, row.right).d, row.expected);
  }
}

TEST_F(MachineDoubleTest, ComparisonsGiveAnInt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Row {
    const char* name;
    uint32_t opcode;
    double left, right;
    uint32_t expected;
  };
  // Because NaN is unequal to itself, eq gives 0 and ne gives 1 for the same pair. For lor, -0.0
  // counts as false just like 0.0.
  const Row rows[] = {
      {"lt", OP_DOUBLE_LT, 1.0, 2.0, 1},
      {"le", OP_DOUBLE_LE, 2.0, 2.0, 1},
      {"eq", OP_DOUBLE_EQ, 2.0, 2.5, 0},
      {"ne", OP_DOUBLE_NE, 2.0, 2.5, 1},
      {"gt", OP_DOUBLE_GT, -1.0, 2.0, 0},
      {"ge", OP_DOUBLE_GE, 3.0, 2.0, 1},
      {"NaN is not equal to itself", OP_DOUBLE_EQ, nan, nan, 0},
      {"NaN differs from itself", OP_DOUBLE_NE, nan, nan, 1},
      {"lor of zeros", OP_DOUBLE_LOR, 0.0, -0.0, 0},
      {"lor", OP_DOUBLE_LOR, 0.0, 0.5, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(binary(row.opcode, row.left, row.right).u, row.expected);
  }
}

TEST_F(MachineDoubleTest, UnaryOperations) {
  EXPECT_EQ(unary(OP_DOUBLE_NEG, 2.5).d, -2.5);
  EXPECT_EQ(unary(OP_DOUBLE_ADD_IMM, 1.5, 2).d, 3.5);
  // The immediate is a signed integer applied to a double: 1.5 - (-2) is 3.5.
  EXPECT_EQ(unary(OP_DOUBLE_SUB_IMM, 1.5, -2).d, 3.5);
  EXPECT_EQ(unary(OP_DOUBLE_TRUTH, 0.25).u, 1u);
  EXPECT_EQ(unary(OP_DOUBLE_TRUTH, -0.0).u, 0u);
  EXPECT_EQ(unary(OP_DOUBLE_NOT, 0.0).u, 1u);
  EXPECT_EQ(unary(OP_DOUBLE_NOT, 3.0).u, 0u);
  EXPECT_EQ(unary(OP_DOUBLE_TO_FLOAT, 1.5).f, 1.5f);
}

// A double becomes an integer word by truncation toward zero in 64 bits; the
// low word is kept. Values no integer target can hold still give a defined
// word.
TEST_F(MachineDoubleTest, ConversionToAnIntegerWordNeverTraps) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    double value;
    uint32_t expected;
  };
  // Each expected word is the low half of a 64-bit integer. -1 is all ones there, and 2^32 has
  // only bit 32 set, so its low half is 0. Saturation above gives 0x7fffffffffffffff, whose low
  // half is all ones, and saturation below gives 0x8000000000000000, whose low half is 0.
  const Row rows[] = {
      {"truncates toward zero", 3.9, 3},
      {"negative truncates toward zero", -3.9, uint32_t(-3)},
      {"-1 as unsigned", -1.0, 0xffffffffu},
      {"largest unsigned", 4294967295.0, 0xffffffffu},
      {"2^32 keeps the low word", 4294967296.0, 0},
      {"INT_MIN", -2147483648.0, kIntMin},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
      {"beyond 2^63 saturates", 1e30, 0xffffffffu},
      {"below -2^63 saturates", -1e30, 0},
      {"infinity saturates", inf, 0xffffffffu},
      {"minus infinity saturates", -inf, 0},
  };
  // The three conversions share one table, as they must agree on the low word whatever type they
  // are named for. The opcode name goes into the trace to tell them apart when a row fails.
  for (uint32_t opcode : {uint32_t(OP_DOUBLE_TO_UINT), uint32_t(OP_DOUBLE_TO_ULONG),
                          uint32_t(OP_DOUBLE_TO_LONGLONG)}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(opcodeName(opcode)) + ": " + row.name);
      EXPECT_EQ(unary(opcode, row.value).u, row.expected);
    }
  }
}

}  // namespace
}  // namespace machine_test
