// Expression typing and code generation: the conversions and folds of
// constants on tokens built by hand, and the instructions emitted for
// expressions read by the parser over variables of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "script/code.h"
#include "script/compiler.h"
#include "script/driver.h"
#include "script/function_types.h"
#include "script/handles.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/temporaries.h"
#include "script/tokens.h"

namespace {

// Allocated once and never freed, so the list outlives static destruction and the output hook can
// append to it at any time. It is shared by every test here, so whoever needs a clean start has to
// clear it first.
std::vector<std::string>& messages() {
  static auto* collected = new std::vector<std::string>;
  return *collected;
}
// The output hook. Each call adds one entry, wherever the writer happens to split its text, so the
// tests compare the joined text rather than single entries.
void collect(const char* text) { messages().emplace_back(text); }
// Joins without a separator: line breaks in the result are those the interpreter wrote itself.
std::string joinedMessages() {
  std::string joined;
  for (const std::string& text : messages()) joined += text;
  return joined;
}

// A constant token of one type node.
struct ConstantToken {
  Token token;
  // Builds what the parser would hand over for a literal: one type node with no successor, flagged
  // constant, and a value but no instructions.
  ConstantToken(int32_t code, Value value) {
    initToken(&token);
    token.type = newTypeNode(code, nullptr);
    token.type->flags |= kTypeFlagConstant;
    token.value = value;
  }
  // Frees whatever block and type the token holds by then, since a fold or a cast can leave it
  // with another type than the one built above.
  ~ConstantToken() {
    freeCode(&token.block);
    freeTokenType(&token);
  }
};

// Takes raw bits so that signed and unsigned operands share one path: -7 goes in as 0xfffffff9,
// and the type code beside it decides how it is read.
Value word(uint32_t bits) {
  Value value{};
  value.u = bits;
  return value;
}
// Belongs with kTypeDouble. The value itself does not record which member was written, so the type
// code must match.
Value real(double d) {
  Value value{};
  value.d = d;
  return value;
}

// A target type for the conversions: a single node, or a pointer to one.
struct TargetToken {
  Token token;
  // Takes ownership of the whole type chain, including the node a pointer type leads to; the
  // caller must not free it.
  explicit TargetToken(TypeNode* type) {
    initToken(&token);
    token.type = type;
  }
  // A cast leaves the target's type in place, which is why one target can serve several casts and
  // is still freed here.
  ~TargetToken() { freeTokenType(&token); }
};

// Fixture for tokens built by hand. It does not initialise the interpreter or declare symbols; it
// only gives each case an empty message list and clean error state.
class TokenTyping : public ::testing::Test {
protected:
  // A unit that ended while recovering (an unclosed block) leaves recovery
  // on, and errors are then not reported; every case starts without it.
  void SetUp() override {
    messages().clear();
    setOutputHook(collect);
    resetDiagnostics();
  }
  // The hook goes first, so nothing written after the test lands in the list.
  void TearDown() override {
    setOutputHook(nullptr);
    resetDiagnostics();
  }
  // The flag, the count and the recovery state are separate pieces of global state, and a case
  // that reports an error would otherwise pass it on to the next one.
  static void resetDiagnostics() {
    clearErrorFlag();
    clearErrorCount();
    clearRecovery();
  }
};

// ---------------------------------------------------------------------------
// Folding: the machine's 32-bit arithmetic, never the host's traps.

struct FoldRow {
  // Operands and result are stored as 32-bit patterns, with the type codes saying how to read
  // them. The operator is either a plain character such as '/' or a token code such as
  // kTokenShiftLeft.
  const char* name;
  int32_t leftCode;
  uint32_t left;
  int32_t op;
  int32_t rightCode;
  uint32_t right;
  int32_t resultCode;
  uint32_t result;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// raw bytes instead of its name.
void PrintTo(const FoldRow& row, std::ostream* out) { *out << row.name; }

// The parameter comes in through WithParamInterface because TokenTyping is also used by plain
// TEST_F cases and so carries no parameter of its own.
class FoldIntegers : public TokenTyping, public ::testing::WithParamInterface<FoldRow> {};

TEST_P(FoldIntegers, FoldsAsTheMachineComputes) {
  const FoldRow& row = GetParam();
  ConstantToken left(row.leftCode, word(row.left));
  ConstantToken right(row.rightCode, word(row.right));
  // The left token is both operand and result: its type, flag and value are replaced, and the
  // checks below look at it alone.
  foldConstants(&left.token, &right.token, row.op);
  EXPECT_EQ(joinedMessages(), "");
  EXPECT_EQ(typeCode(left.token.type), row.resultCode);
  EXPECT_TRUE(left.token.type->flags & kTypeFlagConstant);
  EXPECT_EQ(left.token.value.u, row.result);
  // A fold must happen entirely at compile time, so no instruction may have been added to the
  // block.
  EXPECT_EQ(left.token.block.count, 0);
}

// The bits of the lowest 32-bit signed value. Its negation, 2147483648, does not fit in 32 bits,
// which makes division by -1 the overflowing case.
constexpr uint32_t kIntMin = 0x80000000u;
// Read as signed these bits are -1, read as unsigned 4294967295. The comparison rows depend on
// both readings.
constexpr uint32_t kMinusOne = 0xffffffffu;

// Some rows worked out: 0x10000 * 0x10000 is 2^32, which wraps to 0. A shift by 257 uses the low
// byte, 1, and gives 2, while a shift by 32 is kept as 32 and gives 0. A signed right shift by 40
// fills with the sign, so -8 becomes -1. Adding 5 to 0xffffffff wraps to 4. Comparing two chars
// gives a char, but comparing unsigned or long operands gives an int.
INSTANTIATE_TEST_SUITE_P(
    Table, FoldIntegers,
    ::testing::Values(
        FoldRow{"int_min_divided_by_minus_one", kTypeInt, kIntMin, '/', kTypeInt, kMinusOne,
                kTypeInt, kIntMin},
        FoldRow{"int_min_remainder_minus_one", kTypeInt, kIntMin, '%', kTypeInt, kMinusOne,
                kTypeInt, 0},
        FoldRow{"division_by_zero_leaves_left", kTypeInt, 7, '/', kTypeInt, 0, kTypeInt, 7},
        FoldRow{"remainder_by_zero_leaves_left", kTypeInt, 7, '%', kTypeInt, 0, kTypeInt, 7},
        FoldRow{"unsigned_division_by_zero", kTypeUnsignedInt, 9, '/', kTypeUnsignedInt, 0,
                kTypeUnsignedInt, 9},
        FoldRow{"signed_division", kTypeInt, uint32_t(-7), '/', kTypeInt, 2, kTypeInt,
                uint32_t(-3)},
        FoldRow{"unsigned_division", kTypeUnsignedInt, kMinusOne, '/', kTypeInt, 2,
                kTypeUnsignedInt, 0x7fffffffu},
        FoldRow{"multiplication_wraps", kTypeInt, 0x10000, '*', kTypeInt, 0x10000, kTypeInt, 0},
        FoldRow{"shift_left_32_is_zero", kTypeInt, 1, kTokenShiftLeft, kTypeInt, 32, kTypeInt, 0},
        FoldRow{"shift_count_low_byte", kTypeInt, 1, kTokenShiftLeft, kTypeInt, 257, kTypeInt, 2},
        FoldRow{"signed_shift_right_40", kTypeInt, uint32_t(-8), kTokenShiftRight, kTypeInt, 40,
                kTypeInt, kMinusOne},
        FoldRow{"unsigned_shift_right_32", kTypeUnsignedInt, kIntMin, kTokenShiftRight, kTypeInt,
                32, kTypeUnsignedInt, 0},
        FoldRow{"int_comparison_keeps_type", kTypeChar, 'a', kTokenLess, kTypeChar, 'b', kTypeChar,
                1},
        FoldRow{"unsigned_comparison_gives_int", kTypeUnsignedInt, kMinusOne, kTokenGreater,
                kTypeUnsignedInt, 1, kTypeInt, 1},
        FoldRow{"signed_comparison_of_same_bits", kTypeInt, kMinusOne, kTokenGreater, kTypeInt, 1,
                kTypeInt, 0},
        FoldRow{"long_comparison_gives_int", kTypeLong, 3, kTokenEqual, kTypeLong, 3, kTypeInt, 1},
        FoldRow{"lower_code_converts_to_higher", kTypeChar, 5, '+', kTypeUnsignedLong, kMinusOne,
                kTypeUnsignedLong, 4}),
    [](const ::testing::TestParamInfo<FoldRow>& info) { return std::string(info.param.name); });

// The int operand is converted to double before the operation, so 1.5 * 2 gives 3.0 and the result
// stays a double.
TEST_F(TokenTyping, FoldsDoublesAndRefusesWhatTheyLack) {
  ConstantToken product(kTypeDouble, real(1.5));
  ConstantToken two(kTypeInt, word(2));
  foldConstants(&product.token, &two.token, '*');
  EXPECT_EQ(typeCode(product.token.type), kTypeDouble);
  EXPECT_EQ(product.token.value.d, 3.0);

  // The machine leaves the left operand when dividing by 0.0.
  ConstantToken quotient(kTypeDouble, real(7.0));
  ConstantToken zero(kTypeDouble, real(0.0));
  foldConstants(&quotient.token, &zero.token, '/');
  EXPECT_EQ(quotient.token.value.d, 7.0);

  // A comparison of doubles turns the left token into an int, so the result is read from the
  // integer member and no longer from d.
  ConstantToken less(kTypeDouble, real(1.0));
  ConstantToken more(kTypeDouble, real(2.0));
  foldConstants(&less.token, &more.token, kTokenLess);
  EXPECT_EQ(typeCode(less.token.type), kTypeInt);
  EXPECT_EQ(less.token.value.i, 1);
  EXPECT_EQ(joinedMessages(), "");

  // Remainder has no double form. One double operand is enough to have it refused, even with an
  // int on the right.
  ConstantToken remainder(kTypeDouble, real(1.5));
  ConstantToken divisor(kTypeInt, word(2));
  foldConstants(&remainder.token, &divisor.token, '%');
  EXPECT_NE(joinedMessages().find("illegal binary operation to `%'\n"), std::string::npos);
}

// The operands are small and their types agree, yet the fold is refused: it is the type that is
// not supported here, not the size of the values.
TEST_F(TokenTyping, LongLongConstantsDoNotFold) {
  ConstantToken left(kTypeLongLong, word(1));
  ConstantToken right(kTypeLongLong, word(2));
  foldConstants(&left.token, &right.token, '+');
  EXPECT_NE(joinedMessages().find("Illegal constants\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Conversions of constants.

struct DoubleToWordRow {
  // The expected value is the low 32 bits of the result, even where the target is a 64-bit type.
  const char* name;
  double value;
  int32_t targetCode;
  uint32_t expected;
};

void PrintTo(const DoubleToWordRow& row, std::ostream* out) { *out << row.name; }

class DoubleToWord : public TokenTyping, public ::testing::WithParamInterface<DoubleToWordRow> {};

// The conversion of the machine's 465-467: toward zero into 64 bits (NaN 0,
// saturating), then the low word.
TEST_P(DoubleToWord, ConvertsLikeTheMachine) {
  const DoubleToWordRow& row = GetParam();
  ConstantToken value(kTypeDouble, real(row.value));
  TargetToken target(newTypeNode(row.targetCode, nullptr));
  // The last argument marks the cast as explicit. The pointer tests below show the difference: an
  // implicit conversion with 0 can warn, an explicit one with 1 stays silent.
  castConstant(&value.token, &target.token, 1);
  EXPECT_EQ(typeCode(value.token.type), row.targetCode);
  EXPECT_TRUE(value.token.type->flags & kTypeFlagConstant);
  EXPECT_EQ(value.token.value.u, row.expected);
  EXPECT_EQ(value.token.block.count, 0);
}

// The low word explains the large values: 1e30 saturates at 2^63 - 1, whose low word is all ones,
// and -1e30 at -2^63, whose low word is 0. 4294967298 is 2^32 + 2, so 2 remains. NaN becomes 0
// before the low word is taken.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleToWord,
    ::testing::Values(
        DoubleToWordRow{"truncates_toward_zero", 2.7, kTypeInt, 2},
        DoubleToWordRow{"negative_truncates_toward_zero", -2.7, kTypeInt, uint32_t(-2)},
        DoubleToWordRow{"nan_is_zero", std::nan(""), kTypeInt, 0},
        DoubleToWordRow{"huge_saturates_low_word", 1e30, kTypeInt, kMinusOne},
        DoubleToWordRow{"huge_negative_low_word", -1e30, kTypeInt, 0},
        DoubleToWordRow{"past_32_bits_keeps_low_word", 4294967298.0, kTypeUnsignedLong, 2},
        DoubleToWordRow{"to_long_long", -5.5, kTypeLongLong, uint32_t(-5)}),
    [](const ::testing::TestParamInfo<DoubleToWordRow>& info) {
      return std::string(info.param.name);
    });

// Zero is the one integer that converts to a pointer implicitly without a warning. Its start and
// end are both 0, so the range is empty and an access through it must fail its check.
TEST_F(TokenTyping, NullPointerConstantReachesNothing) {
  ConstantToken zero(kTypeInt, word(0));
  TargetToken target(newTypeNode(kTypePointer, newTypeNode(kTypeInt, nullptr)));
  castConstant(&zero.token, &target.token, 0);
  EXPECT_EQ(typeCode(zero.token.type), kTypePointer);
  EXPECT_EQ(zero.token.value.p.address, 0u);
  EXPECT_EQ(zero.token.value.p.start, 0u);
  EXPECT_EQ(zero.token.value.p.end, 0u);
  EXPECT_EQ(joinedMessages(), "");
}

// Any other integer gets a range of one element of the target type: 0x1000 with a double behind it
// ends at 0x1008. The conversion is accepted, but warns when it is implicit.
TEST_F(TokenTyping, IntegerConstantBecomesPointerOverItsTarget) {
  ConstantToken address(kTypeInt, word(0x1000));
  TargetToken target(newTypeNode(kTypePointer, newTypeNode(kTypeDouble, nullptr)));
  castConstant(&address.token, &target.token, 0);
  EXPECT_EQ(address.token.value.p.address, 0x1000u);
  EXPECT_EQ(address.token.value.p.start, 0x1000u);
  EXPECT_EQ(address.token.value.p.end, 0x1008u);
  EXPECT_NE(joinedMessages().find(": Suspicious pointer conversion\n"), std::string::npos);

  // The warning from the first cast must go, or the check for silence at the end would see it.
  messages().clear();
  ConstantToken explicitAddress(kTypeInt, word(0x2000));
  TargetToken toVoid(newTypeNode(kTypePointer, newTypeNode(kTypeVoid, nullptr)));
  castConstant(&explicitAddress.token, &toVoid.token, 1);
  EXPECT_EQ(explicitAddress.token.value.p.end, 0x2004u);  // a pointer to void reaches 4 bytes
  EXPECT_EQ(joinedMessages(), "");
}

// The same 32 bits give -1.0 from an int and 4294967295.0 from an unsigned, so the source type
// must be consulted before the widening.
TEST_F(TokenTyping, IntegerConstantsConvertToDoublesBySignedness) {
  ConstantToken minusOne(kTypeInt, word(kMinusOne));
  TargetToken toDouble(newTypeNode(kTypeDouble, nullptr));
  castConstant(&minusOne.token, &toDouble.token, 0);
  EXPECT_EQ(minusOne.token.value.d, -1.0);

  ConstantToken allOnes(kTypeUnsignedInt, word(kMinusOne));
  castConstant(&allOnes.token, &toDouble.token, 0);
  EXPECT_EQ(allOnes.token.value.d, 4294967295.0);
}

// ---------------------------------------------------------------------------
// Expressions read by the parser. The variables are globals of the test's
// own, so every load below uses frame 0.

struct Op {
  // One expected instruction. With checkImmediate false only the opcode is compared, for
  // instructions whose operand the test cannot or need not know, such as the address of a global.
  uint32_t opcode;
  int32_t immediate;
  bool checkImmediate;
};
// The number of arguments chooses the check: op(X) accepts any operand, while op(X, 0) insists on
// 0.
Op op(uint32_t opcode) { return Op{opcode, 0, false}; }
Op op(uint32_t opcode, int32_t immediate) { return Op{opcode, immediate, true}; }

// What is left of an expression once its token is freed. Everything here is a copy, so a test can
// hold two results side by side.
struct Compiled {
  std::vector<Instruction> code;
  int32_t typeCode = -1;
  bool constant = false;
  Value value{};
  std::string messages;
};

// SourceLine carries a bare pointer into this text. Being global, the string keeps those
// characters alive after compileExpression returns, until the next call replaces them.
std::string gLine;

// Parses one expression and returns its code without running it. The fixture must already have set
// the output hook and declared the variables the text names.
Compiled compileExpression(const std::string& text) {
  messages().clear();
  gLine = text;
  setInputLine(SourceLine{gLine.c_str(), true});
  resetParserState();
  Token token;
  initToken(&token);
  parseExpression(&token);
  Compiled out;
  // The instructions have to be copied before the block is freed below.
  out.code.assign(token.block.instructions, token.block.instructions + token.block.count);
  out.typeCode = typeCode(token.type);
  // A constant flag on the type is not enough: a token whose value is already loaded by code is
  // not a compile-time constant. A missing type counts as not constant.
  out.constant = !token.loaded && token.type != nullptr && (token.type->flags & kTypeFlagConstant);
  out.value = token.value;
  // Works from the block, so it must run before freeCode. Operands in the copied instructions may
  // refer to freed storage afterwards; the tests compare them as numbers and do not follow them.
  freeOwnedOperands(&token.block);
  freeCode(&token.block);
  freeTokenType(&token);
  removeTemporaries();
  // Taken after the cleanup, so that anything reported while temporaries are removed is seen as
  // well.
  out.messages = joinedMessages();
  // Some tests compile two expressions in a row, and an error in the first must not silence or
  // alter the second.
  clearErrorFlag();
  clearErrorCount();
  clearRecovery();
  return out;
}

// Text for failure messages: an opcode 5 with operand 1 appears as "5(1) ". The operand is printed
// as an int even where the instruction holds a double or a pointer.
std::string describe(const std::vector<Instruction>& code) {
  std::string text;
  for (const Instruction& instruction : code) {
    text += std::to_string(instruction.opcode) + "(" + std::to_string(instruction.operand.i) + ") ";
  }
  return text;
}

// The lengths are compared first, which keeps the index valid in both lists and makes a missing or
// an extra instruction a mismatch. The ext and line members are not compared; tests that care
// check them separately.
bool matches(const std::vector<Instruction>& code, const std::vector<Op>& expected) {
  if (code.size() != expected.size()) return false;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code[i].opcode != expected[i].opcode) return false;
    if (expected[i].checkImmediate && code[i].operand.i != expected[i].immediate) return false;
  }
  return true;
}

// The first symbol id the suite's declarations can get. Rolling back to it removes them and leaves
// older symbols alone.
int64_t gSuiteMark = 0;

class ExpressionCode : public ::testing::Test {
protected:
  // GoogleTest runs this once for each suite derived from this class, so the variables are
  // declared and rolled back several times in one program, and initInterpreter must succeed when
  // called again.
  static void SetUpTestSuite() {
    ASSERT_TRUE(initInterpreter());
    // Taken after initialisation, so the symbols that initialisation enters lie before the mark
    // and survive the rollback.
    gSuiteMark = nextSymbolId();
    messages().clear();
    setOutputHook(collect);
    runScriptText(
        "char t_c; unsigned t_u; long t_l; double t_d; int t_i; int *t_p, *t_q; float t_f;"
        "struct t_S { int a; int b; } t_s, t_t; int t_arr[4]; const int t_k = 3;");
    // The hook is removed before the assertion, because a failed ASSERT returns from the function
    // at once.
    setOutputHook(nullptr);
    ASSERT_EQ(joinedMessages(), "");
  }
  // The suite's names go again, with those the lexer entered for it.
  static void TearDownTestSuite() { rollbackSymbols(gSuiteMark); }
  // Messages are not cleared here: compileExpression does that itself before every parse.
  void SetUp() override { setOutputHook(collect); }
  void TearDown() override { setOutputHook(nullptr); }
};

// The full instruction sequence expected for the text, in order, and the type code of the result.
struct CodeRow {
  const char* name;
  const char* text;
  std::vector<Op> code;
  int32_t typeCode;
};

void PrintTo(const CodeRow& row, std::ostream* out) { *out << row.name; }

class ExpressionInstructions : public ExpressionCode,
                               public ::testing::WithParamInterface<CodeRow> {};

// Silence is part of the expectation: a row that compiles to the right code but with a warning
// fails.
TEST_P(ExpressionInstructions, EmitsTheFamilyInstructions) {
  const CodeRow& row = GetParam();
  const Compiled compiled = compileExpression(row.text);
  EXPECT_EQ(compiled.messages, "");
  EXPECT_TRUE(matches(compiled.code, row.code)) << describe(compiled.code);
  EXPECT_EQ(compiled.typeCode, row.typeCode);
  for (const Instruction& instruction : compiled.code) {
    // Every variable here is a global.
    if (instruction.opcode >= OP_LOAD_CHAR && instruction.opcode <= OP_STORE_DOUBLE) {
      // In the load and store instructions ext is the frame, and globals live in frame 0. The
      // range test above relies on these opcodes being numbered without a gap between the two
      // ends.
      EXPECT_EQ(instruction.ext, 0);
    }
  }
}

// OP_ADJUST_TOP 1 makes room for the right operand once the left is on the stack. An int takes 4
// bytes, so t_p + 1 folds the scaling into the constant 4, while t_p + t_i leaves it to OP_INDEX,
// with -4 for subtraction. A postfix increment adds 1, stores, then subtracts 1 to recover the old
// value. Assigning t_S copies 8 bytes, its two ints.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionInstructions,
    ::testing::Values(
        CodeRow{"char_plus_one_as_int",
                "t_c + 1",
                {op(OP_LOAD_CHAR), op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 1), op(OP_INT_ADD)},
                kTypeInt},
        CodeRow{"unsigned_uses_the_unsigned_long_row",
                "t_u + 1",
                {op(OP_LOAD_INT), op(OP_ADJUST_TOP, 1), op(OP_ULONG_LOAD_IMM, 1), op(OP_ULONG_ADD)},
                kTypeUnsignedLong},
        CodeRow{"long_comparison_typed_int",
                "t_l < 2",
                {op(OP_LOAD_LONG), op(OP_ADJUST_TOP, 1), op(OP_LONG_LOAD_IMM, 2), op(OP_LONG_LT)},
                kTypeInt},
        CodeRow{"double_plus_int_converts_right",
                "t_d + t_i",
                {op(OP_LOAD_DOUBLE), op(OP_ADJUST_TOP, 1), op(OP_LOAD_INT), op(OP_INT_TO_DOUBLE),
                 op(OP_DOUBLE_ADD)},
                kTypeDouble},
        CodeRow{"int_plus_double_converts_left",
                "t_i + t_d",
                {op(OP_LOAD_INT), op(OP_INT_TO_DOUBLE), op(OP_ADJUST_TOP, 1), op(OP_LOAD_DOUBLE),
                 op(OP_DOUBLE_ADD)},
                kTypeDouble},
        CodeRow{"pointer_plus_constant_prescaled",
                "t_p + 1",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 4),
                 op(OP_PTR_PLUS_INT)},
                kTypePointer},
        CodeRow{"pointer_plus_int_scaled",
                "t_p + t_i",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_LOAD_INT), op(OP_INDEX, 4)},
                kTypePointer},
        CodeRow{"pointer_minus_int_negative_scale",
                "t_p - t_i",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_LOAD_INT), op(OP_INDEX, -4)},
                kTypePointer},
        CodeRow{"int_plus_pointer_runs_pointer_first",
                "t_i + t_p",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_LOAD_INT), op(OP_INDEX, 4)},
                kTypePointer},
        CodeRow{
            "pointer_difference_divided",
            "t_q - t_p",
            {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_LOAD_POINTER), op(OP_PTR_DIFFERENCE),
             op(OP_ADJUST_TOP, 1), op(OP_INT_LOAD_IMM, 4), op(OP_INT_DIV)},
            kTypeInt},
        CodeRow{"pointer_compared_with_null",
                "t_p == 0",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_PTR_LOAD_IMM, 0), op(OP_PTR_EQ)},
                kTypeInt},
        CodeRow{"char_cast_relabels", "(char) t_i", {op(OP_LOAD_INT)}, kTypeChar},
        CodeRow{"unsigned_char_cast_zero_extends",
                "(unsigned char) t_i",
                {op(OP_LOAD_INT), op(OP_ZERO_EXTEND_BYTE)},
                kTypeUnsignedChar},
        CodeRow{"double_to_int_at_run_time",
                "(int) t_d",
                {op(OP_LOAD_DOUBLE), op(OP_DOUBLE_TO_UINT)},
                kTypeInt},
        CodeRow{
            "float_loads_as_double", "-t_f", {op(OP_LOAD_FLOAT), op(OP_DOUBLE_NEG)}, kTypeDouble},
        CodeRow{"negate_unsigned", "-t_u", {op(OP_LOAD_INT), op(OP_UINT_NEG)}, kTypeUnsignedInt},
        CodeRow{"complement_char_gives_unsigned",
                "~t_c",
                {op(OP_LOAD_CHAR), op(OP_INT_COMPL)},
                kTypeUnsignedInt},
        CodeRow{"not_pointer", "!t_p", {op(OP_LOAD_POINTER), op(OP_PTR_NOT)}, kTypeInt},
        CodeRow{"not_double", "!t_d", {op(OP_LOAD_DOUBLE), op(OP_DOUBLE_NOT)}, kTypeInt},
        CodeRow{"postfix_increment_keeps_old_value",
                "t_i++",
                {op(OP_LOAD_INT), op(OP_INT_ADD_IMM, 1), op(OP_STORE_INT), op(OP_INT_SUB_IMM, 1)},
                kTypeInt},
        CodeRow{"prefix_decrement_of_char_stores_a_byte",
                "--t_c",
                {op(OP_LOAD_CHAR), op(OP_INT_SUB_IMM, 1), op(OP_STORE_CHAR)},
                kTypeChar},
        CodeRow{"pointer_increment_steps_by_its_size",
                "++t_p",
                {op(OP_LOAD_POINTER), op(OP_PTR_ADD_IMM, 4), op(OP_STORE_POINTER)},
                kTypePointer},
        CodeRow{"increment_through_pointer_keeps_address",
                "++*t_p",
                {op(OP_LOAD_POINTER), op(OP_DUPLICATE, 1), op(OP_INT_LOAD_AT),
                 op(OP_INT_ADD_IMM, 1), op(OP_INT_STORE_AT)},
                kTypeInt},
        CodeRow{"store_through_pointer",
                "*t_p = t_i",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_LOAD_INT), op(OP_INT_STORE_AT)},
                kTypeInt},
        CodeRow{"double_stored_into_float",
                "t_f = t_d",
                {op(OP_LOAD_DOUBLE), op(OP_STORE_FLOAT)},
                kTypeFloat},
        CodeRow{"struct_assignment_copies",
                "t_s = t_t",
                {op(OP_LOAD_POINTER), op(OP_ADJUST_TOP, 1), op(OP_LOAD_POINTER),
                 op(OP_STRUCT_ASSIGN, 8)},
                kTypeStruct},
        CodeRow{"or_test_jumps_if_not_zero",
                "t_i || t_d",
                {op(OP_LOAD_INT), op(OP_JUMP_IF_NOT_ZERO), op(OP_LOAD_DOUBLE),
                 op(OP_JUMP_IF_NOT_ZERO_DOUBLE)},
                kTypeInt},
        CodeRow{"and_test_of_pointer_and_long",
                "t_p && t_l",
                {op(OP_LOAD_POINTER), op(OP_JUMP_IF_ZERO_POINTER), op(OP_LOAD_LONG),
                 op(OP_JUMP_IF_ZERO_LONG)},
                kTypeInt}),
    [](const ::testing::TestParamInfo<CodeRow>& info) { return std::string(info.param.name); });

// The value is compared as 32 bits, so a negative result is written as its unsigned pattern.
struct ConstantRow {
  const char* name;
  const char* text;
  int32_t typeCode;
  uint32_t value;
};

void PrintTo(const ConstantRow& row, std::ostream* out) { *out << row.name; }

class ConstantExpressions : public ExpressionCode,
                            public ::testing::WithParamInterface<ConstantRow> {};

// Being flagged constant and having no code are checked separately, since either could hold
// without the other.
TEST_P(ConstantExpressions, FoldWithoutInstructions) {
  const ConstantRow& row = GetParam();
  const Compiled compiled = compileExpression(row.text);
  EXPECT_EQ(compiled.messages, "");
  EXPECT_TRUE(compiled.constant);
  EXPECT_TRUE(compiled.code.empty()) << describe(compiled.code);
  EXPECT_EQ(compiled.typeCode, row.typeCode);
  EXPECT_EQ(compiled.value.u, row.value);
}

// t_k can fold because it is a const int with a constant initialiser, so t_k * 2 is 6. Halving
// 4294967295u gives 0x7fffffff, which shows the division is unsigned; read as signed it would be
// -1 / 2, or 0. The last row keeps only the low byte of -1, 0xff.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstantExpressions,
    ::testing::Values(
        ConstantRow{"precedence", "2 * 3 + 1", kTypeInt, 7},
        ConstantRow{"integer_division", "7 / 2", kTypeInt, 3},
        ConstantRow{"unsigned_division", "4294967295u / 2", kTypeUnsignedLong, 0x7fffffffu},
        ConstantRow{"character_comparison", "'a' < 'b'", kTypeChar, 1},
        ConstantRow{"cast_of_double_constant", "(int) 2.7", kTypeInt, 2},
        ConstantRow{"named_constant", "t_k * 2", kTypeInt, 6},
        ConstantRow{"sizeof_type", "sizeof(int)", kTypeUnsignedInt, 4},
        ConstantRow{"negated_constant", "-(1 + 2)", kTypeInt, uint32_t(-3)},
        ConstantRow{"not_of_zero", "!0", kTypeInt, 1},
        ConstantRow{"folded_cast_matches_run_time", "(unsigned char) -1", kTypeUnsignedChar, 0xff}),
    [](const ::testing::TestParamInfo<ConstantRow>& info) { return std::string(info.param.name); });

// Kept out of the table because the result has to be read as a double.
TEST_F(ExpressionCode, DoubleConstantFolds) {
  const Compiled compiled = compileExpression("1.5 * 2");
  EXPECT_TRUE(compiled.constant);
  EXPECT_EQ(compiled.typeCode, kTypeDouble);
  EXPECT_EQ(compiled.value.d, 3.0);
}

// Two elements of t_arr are 8 bytes, so only the address moves. The bounds remain those of the
// whole array, so later accesses are still checked against it and not against the element.
TEST_F(ExpressionCode, ConstantPointerMovesWithoutInstructions) {
  const Compiled base = compileExpression("t_arr");
  const Compiled moved = compileExpression("t_arr + 2");
  ASSERT_TRUE(base.constant && moved.constant);
  EXPECT_TRUE(moved.code.empty());
  EXPECT_EQ(moved.value.p.address, base.value.p.address + 8);
  EXPECT_EQ(moved.value.p.start, base.value.p.start);
  EXPECT_EQ(moved.value.p.end, base.value.p.end);
}

// The message is given without its position prefix or line end; the test adds the text around it.
struct ErrorRow {
  const char* name;
  const char* text;
  const char* message;
};

void PrintTo(const ErrorRow& row, std::ostream* out) { *out << row.name; }

class ExpressionErrors : public ExpressionCode, public ::testing::WithParamInterface<ErrorRow> {};

// The leading ": " and the trailing newline tie the match to a whole message, so a longer one with
// the same beginning does not pass. Other messages may appear beside it.
TEST_P(ExpressionErrors, ReportTheirMessage) {
  const ErrorRow& row = GetParam();
  const Compiled compiled = compileExpression(row.text);
  EXPECT_NE(compiled.messages.find(std::string(": ") + row.message + "\n"), std::string::npos)
      << compiled.messages;
}

// Similar mistakes are told apart: a struct added to a struct fails on its types, a struct added
// to a constant fails in the constant path, and the two logical operators word their errors
// differently. The doubled backslash in the last row stands for a single one in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionErrors,
    ::testing::Values(
        ErrorRow{"increment_of_constant", "5++", "Illegal unary opertion"},
        ErrorRow{"dereference_of_int", "*t_i", "Must have pointer"},
        ErrorRow{"struct_plus_struct", "t_s + t_t", "Incompatible types"},
        ErrorRow{"struct_plus_constant", "t_s + 1", "Unknown type in binhconst"},
        ErrorRow{"pointer_times_pointer", "t_p * t_q", "Incompatible types"},
        ErrorRow{"double_remainder", "t_d % 2", "illegal binary operation to `%'"},
        ErrorRow{"negate_struct", "-t_s", "Illegal operand"},
        ErrorRow{"pointer_to_double", "(double) t_p", "Illegal cast operation"},
        ErrorRow{"unsigned_to_pointer", "(int *) t_u", "Illegal cast operation"},
        ErrorRow{"undeclared_name", "t_nothing + 1", "Undeclared identifier t_nothing"},
        ErrorRow{"struct_in_or_test", "t_s || t_i", "syntax error near '||'"},
        ErrorRow{"struct_in_and_test", "t_s && t_i", "syntax error associated near '&&'"},
        ErrorRow{"increment_of_struct", "t_s++", "Cannot apply inc\\dec"}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.name); });

// Searching backwards from position 0 can only match at the start, so this checks that the text
// begins with the warning. The explicit cast of the same value must be silent.
TEST_F(ExpressionCode, ImplicitIntToPointerWarns) {
  const Compiled implicit = compileExpression("t_p = t_i");
  EXPECT_EQ(implicit.messages.rfind("Warning: line ", 0), 0u);
  EXPECT_NE(implicit.messages.find(": Suspicious pointer conversion\n"), std::string::npos);
  const Compiled explicitCast = compileExpression("t_p = (int *) t_i");
  EXPECT_EQ(explicitCast.messages, "");
}

// ---------------------------------------------------------------------------
// Run-time behaviour of what the generator emits.

std::vector<int32_t>& recorded() {
  // Kept for the life of the program, like the message list; SetUp empties it before each test.
  static auto* values = new std::vector<int32_t>;
  return *values;
}
// The built-in behind t_record, through which scripts report values to the test. A missing
// argument is recorded as -999 rather than skipped, so the number of entries still matches the
// number of calls.
Value* recordValue(Value* result) {
  const StackCell* argument = builtinArgument(0);
  recorded().push_back(argument != nullptr ? argument->value.i : -999);
  result->i = 0;
  return result;
}

// Fixture for whole units that are compiled and run, where the tests above stop at the emitted
// code.
class GeneratedCode : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(initInterpreter());
    setOutputHook(collect);
    // Declared before any test takes its mark, so the rollback after each test leaves t_record in
    // place for the next.
    declareBuiltin("t_record", recordValue, "void t_record(int v);");
    setOutputHook(nullptr);
  }
  void SetUp() override {
    messages().clear();
    recorded().clear();
    setOutputHook(collect);
    symbolMark_ = nextSymbolId();
  }
  void TearDown() override {
    // Removes what the test declared, even after a unit that failed, so that tests cannot see each
    // other's names.
    rollbackSymbols(symbolMark_);
    setOutputHook(nullptr);
  }
  int64_t symbolMark_ = 0;
};

// The comparison runs and records 1; reading *t_null then faults while the argument is computed,
// so the second t_record is never reached. The second unit takes the same path with a local
// pointer and a write.
TEST_F(GeneratedCode, NullPointerFailsItsAccessCheck) {
  EXPECT_EQ(runScriptText("int *t_null = 0; t_record(t_null == 0); t_record(*t_null);"),
            UnitStatus::kRunFault);
  EXPECT_EQ(recorded(), std::vector<int32_t>{1});
  EXPECT_EQ(joinedMessages(), "READ: attempted beyond allowed access area\n");
  messages().clear();
  EXPECT_EQ(runScriptText("void t_nullWrite() { int *p; p = 0; *p = 5; } t_nullWrite();"),
            UnitStatus::kRunFault);
  EXPECT_EQ(joinedMessages(), "WRITE: attempted beyond allowed access area\n");
}

// Each operation is run once on constants, which fold, and once through parameters, which are
// computed at run time. The list follows the calls: kMin, 0 folded; kMin, 0, 0 from t_arith; 7, 7
// folded; 7, 7, 7 from t_arith(7, 0); 255 folded; -1, 0, 255 from t_arith(-1, 1). The lowest int
// is written as a subtraction because 2147483648 does not fit in an int.
TEST_F(GeneratedCode, FoldedAndComputedArithmeticAgree) {
  ASSERT_EQ(runScriptText("void t_arith(int a, int b) {"
                          "  t_record(a / b); t_record(a % b); t_record((unsigned char) a); }"
                          "t_record((-2147483647 - 1) / -1); t_record((-2147483647 - 1) % -1);"
                          "t_arith(-2147483647 - 1, -1);"
                          "t_record(7 / 0); t_record(7 % 0); t_arith(7, 0);"
                          "t_record((unsigned char) -1); t_arith(-1, 1);"),
            UnitStatus::kRan);
  EXPECT_EQ(joinedMessages(), "");
  const int32_t kMin = int32_t(kIntMin);
  EXPECT_EQ(recorded(),
            (std::vector<int32_t>{kMin, 0, kMin, 0, 0, 7, 7, 7, 7, 7, 255, -1, 0, 255}));
}

// 2.75 survives the float exactly, so times 4 it gives 11. The unsigned value is greater than 1,
// but the same bits cast to int are -1 and are not. Casting -2.75 drops the fraction toward zero
// and gives -2.
TEST_F(GeneratedCode, ConversionsRunAsTyped) {
  ASSERT_EQ(runScriptText("double t_dv = 2.75; float t_fv; int t_iv; unsigned t_uv = 4294967295u;"
                          "t_fv = t_dv; t_iv = t_fv * 4; t_record(t_iv);"
                          "t_record(t_uv > 1); t_record((int) t_uv > 1);"
                          "t_record((int) -t_dv); t_record(t_dv > 2);"),
            UnitStatus::kRan);
  EXPECT_EQ(recorded(), (std::vector<int32_t>{11, 1, 0, -2, 1}));
}

// Differences and steps count elements, not bytes: t_b - t_a is 3 although the addresses are 12
// apart. After t_a++ and t_b -= 2 both point at element 1, so both read 20 and compare equal.
TEST_F(GeneratedCode, PointersStepAndCompareByTheirElements) {
  ASSERT_EQ(runScriptText("int t_v[4] = {10, 20, 30, 40}; int *t_a = t_v, *t_b = &t_v[3];"
                          "t_record(t_b - t_a); t_record(*(t_a + 2)); t_record(t_a < t_b);"
                          "t_a++; t_record(*t_a); t_b -= 2; t_record(*t_b); t_record(t_a == t_b);"),
            UnitStatus::kRan);
  EXPECT_EQ(joinedMessages(), "");
  EXPECT_EQ(recorded(), (std::vector<int32_t>{3, 30, 1, 20, 20, 1}));
}

// Moving a pointer outside its array is allowed; only the access is checked. t_w + 2 lies exactly
// at the end, so the 1 is still recorded before the read faults.
TEST_F(GeneratedCode, PointerMovedOutOfItsArrayFailsAtTheAccess) {
  EXPECT_EQ(
      runScriptText("int t_w[2]; int *t_wp = t_w; t_wp = t_wp + 2; t_record(1); t_record(*t_wp);"),
      UnitStatus::kRunFault);
  EXPECT_EQ(recorded(), std::vector<int32_t>{1});
  EXPECT_EQ(joinedMessages(), "READ: attempted beyond allowed access area\n");
  messages().clear();
  // t_w is still declared after the fault in the previous unit. One step below its start gives the
  // "before" message instead of "beyond".
  EXPECT_EQ(runScriptText("int *t_wq = t_w; t_wq--; *t_wq = 3;"), UnitStatus::kRunFault);
  EXPECT_EQ(joinedMessages(), "WRITE: attempted before allowed access area\n");
}

// Does not call the function it receives: the tests using it look at the code made for the
// callback, not at a call through it.
Value* applyCallback(Value* result) {
  result->i = 0;
  return result;
}

// Passing a script function where a built-in expects a function pointer makes the compiler build a
// small entry sequence for it: load the function, reserve a frame for two arguments, push a
// placeholder of each parameter's type, call with the count 2, then halt.
TEST_F(GeneratedCode, ScriptFunctionPassedToBuiltinGetsCallbackCode) {
  ASSERT_NE(declareBuiltin("t_apply", applyCallback, "int t_apply(int (*f)(int, double), int v);"),
            nullptr);
  ASSERT_EQ(runScriptText("int t_square(int x, double y) { return x * x; } t_apply(t_square, 3);"),
            UnitStatus::kRan);
  const Symbol* square = lookupSymbol(kNameSpaceOrdinary, "t_square");
  ASSERT_NE(square, nullptr);
  const FunctionInfo* info = functionInfoOf(square->type);
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->callbackCode, nullptr);
  const CodeBlock& code = *info->callbackCode;
  // Copied into a vector so that matches and describe can be used on it.
  const std::vector<Instruction> instructions(code.instructions, code.instructions + code.count);
  EXPECT_TRUE(matches(instructions,
                      {op(OP_PTR_LOAD_IMM), op(OP_ADJUST_TOP, 1), op(OP_RESERVE_FRAME, 2),
                       op(OP_INT_LOAD_IMM, 0), op(OP_PUSH_ARGUMENT, 0), op(OP_DOUBLE_LOAD_IMM),
                       op(OP_PUSH_ARGUMENT, 1), op(OP_INT_LOAD_IMM, 2), op(OP_CALL), op(OP_HALT)}))
      << describe(instructions);
  // The first instruction loads the function itself, so its operand must be the value that stands
  // for t_square.
  EXPECT_EQ(instructions[0].operand.u, functionValueOf(const_cast<Symbol*>(square)));
  EXPECT_EQ(instructions[2].ext, 1);
  // For a pushed argument ext is the type code of the parameter, so the int and the double can be
  // told apart.
  EXPECT_EQ(instructions[4].ext, kTypeInt);
  EXPECT_EQ(instructions[6].ext, kTypeDouble);
  EXPECT_EQ(instructions[8].line, 0);
  EXPECT_EQ(instructions[9].line, 0);
  EXPECT_EQ(code.name, square->label);
}

// A unit that fails after making the callback code of a function older than
// itself takes that code with it: the function's record must let go of it,
// so that a later unit makes it anew and removing the function frees nothing
// twice.
TEST_F(GeneratedCode, CallbackCodeOfAnOlderFunctionGoesWithTheFailedUnit) {
  ASSERT_NE(declareBuiltin("t_each", applyCallback, "int t_each(int (*f)(int, double), int v);"),
            nullptr);
  ASSERT_NE(declareBuiltin("t_host", applyCallback, "int t_host(int x, double y);"), nullptr);
  ASSERT_EQ(runScriptText("int t_script(int x, double y) { return x; }"), UnitStatus::kRan);
  // The function whose callback code is watched, and a unit that asks for that code and then fails
  // to compile.
  struct Row {
    const char* function;
    const char* failing;
  };
  // In each failing unit a complete call comes first, so the callback code has been asked for when
  // the syntax error is met. The rows cover a script function and a built-in, and an error both
  // after the call and inside a second one.
  const Row rows[] = {
      {"t_script", "t_each(t_script, 1); )"},
      {"t_host", "t_each(t_host, 1); )"},
      {"t_script", "t_each(t_script, 1) t_each(t_script 2);"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.failing);
    // Looked up again for each row, because the end of the loop removes the function and with it
    // the symbol and info found here.
    const Symbol* function = lookupSymbol(kNameSpaceOrdinary, row.function);
    ASSERT_NE(function, nullptr);
    const FunctionInfo* info = functionInfoOf(function->type);
    ASSERT_NE(info, nullptr);
    // The starting point each row needs: if code already existed, the failing unit would have
    // nothing of its own to make and take away.
    ASSERT_EQ(info->callbackCode, nullptr);
    EXPECT_EQ(runScriptText(row.failing), UnitStatus::kCompileError);
    EXPECT_EQ(info->callbackCode, nullptr) << "the failed unit's callback code is freed";
    const std::string call = std::string("t_each(") + row.function + ", 2);";
    // A correct unit must be able to make the code again after the failure.
    ASSERT_EQ(runScriptText(call.c_str()), UnitStatus::kRan);
    ASSERT_NE(info->callbackCode, nullptr);
    // Both the block and the storage of its instructions must be live records, since a stale
    // pointer would also pass the null check above.
    EXPECT_NE(recordOf(info->callbackCode), nullptr);
    EXPECT_NE(recordOf(codeStorage(info->callbackCode)), nullptr);
    // Code that succeeded stays when a later unit fails.
    const CodeBlock* kept = info->callbackCode;
    // Here the failing unit finds the code already made by an older unit, so it must reuse it and
    // leave it alone: same pointer, storage still live.
    EXPECT_EQ(runScriptText(row.failing), UnitStatus::kCompileError);
    EXPECT_EQ(info->callbackCode, kept);
    EXPECT_NE(recordOf(codeStorage(kept)), nullptr);
    // Freed with the function, so the next row starts without any.
    const std::string remove = std::string(":rm ") + row.function;
    EXPECT_EQ(runScriptText(remove.c_str()), UnitStatus::kRan);
    // Compared as std::string so that the text counts and not the pointers. The function is
    // declared anew because the last row uses t_script again.
    if (row.function == std::string("t_script")) {
      ASSERT_EQ(runScriptText("int t_script(int x, double y) { return x; }"), UnitStatus::kRan);
    } else {
      ASSERT_NE(declareBuiltin("t_host", applyCallback, "int t_host(int x, double y);"), nullptr);
    }
  }
}

}  // namespace
