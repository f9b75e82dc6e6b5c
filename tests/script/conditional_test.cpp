/*
 * Runs the evaluator of #if expressions over a table of texts and checks the value, the messages
 * in order and the error count of each. The fixture defines a few macros behind a mark and sets an
 * output hook that appends to a global list, which the tests read back with the message heads cut
 * off. Two more tests look at what is left in the text argument and at how very deep nesting ends.
 * Teardown rolls back to the mark.
 */
#include "script/conditional.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "script/diagnostics.h"
#include "script/input_sources.h"
#include "script/preprocessor.h"

namespace {

// Global because collect receives only the text and has no way to reach the fixture. Each call
// makes one entry, so messages() counts on a message arriving whole in one call.
std::vector<std::string> gMessages;
void collect(const char* text) { gMessages.emplace_back(text); }

class ConditionalTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(initPreprocessor());
    gMessages.clear();
    setOutputHook(collect);
    clearErrorCount();
    clearErrorFlag();
    // Taken before the definitions below, so that the rollback in TearDown drops all of them.
    mark_ = preprocessorMark();
    defineMacroText("TWO=2");
    defineMacroText("DEFINED");
    // No parentheses around the body: SUM * 2 is read as 1 + 2 * 2 and gives 5, not 6.
    defineMacroText("SUM=1 + 2");
    defineMacroText("ALSO_TWO=TWO");
    defineMacroText("A_NAME_LONGER_THAN_FIFTY_CHARACTERS_IS_READ_WHOLE_ALL_THE_SAME=7");
  }

  void TearDown() override {
    preprocessorRollback(mark_);
    setOutputHook(nullptr);
    setLineSource(nullptr);
    clearErrorCount();
    clearErrorFlag();
  }

  // The messages without their "Error: line N: " head.
  static std::vector<std::string> messages() {
    std::vector<std::string> texts;
    for (const std::string& message : gMessages) {
      const size_t colon = message.find(": ", message.find(": ") + 2);
      texts.push_back(message.substr(colon + 2, message.size() - colon - 3));
    }
    return texts;
  }

  int32_t mark_ = 0;
};

struct EvalCase {
  const char* name;
  const char* text;
  int32_t value;
  // In the order they come; the size is also the expected error count.
  std::vector<std::string> messages;
};

class Evaluation : public ConditionalTest, public ::testing::WithParamInterface<EvalCase> {};

TEST_P(Evaluation, GivesTheValue) {
  // A copy of its own, because evalIfExpression rewrites the string it is given.
  std::string text = GetParam().text;
  EXPECT_EQ(evalIfExpression(text), GetParam().value);
  EXPECT_EQ(messages(), GetParam().messages);
  EXPECT_EQ(errorCount(), int32_t(GetParam().messages.size()));
}

// Some rows turn on grouping: 1 | 2 && 0 is (1 | 2) && 0 and gives 0, where 1 | (2 && 0) would
// give 1; 1 < 1 << 2 is 1 < 4. Values wrap to 32 bits, so 4294967297 is 1. A shift count keeps its
// low byte, 257 giving 1, while 32 shifts everything out instead of counting as 0. A zero divisor
// gives the left operand without a message. An oversized escape is reported but keeps its value,
// 256 for '\x100'.
INSTANTIATE_TEST_SUITE_P(
    Cases, Evaluation,
    ::testing::Values(
        // Names and defined.
        EvalCase{"DefinedCall", "defined(DEFINED)", 1, {}},
        EvalCase{"DefinedWord", "defined DEFINED", 1, {}},
        EvalCase{"DefinedSpaced", "defined ( DEFINED )", 1, {}},
        EvalCase{"NotDefined", "defined(NOWHERE) || defined NOWHERE", 0, {}},
        EvalCase{"DefinedLongName",
                 "defined A_NAME_LONGER_THAN_FIFTY_CHARACTERS_IS_READ_WHOLE_ALL_THE_SAME",
                 1,
                 {}},
        EvalCase{"LongNameMacro",
                 "A_NAME_LONGER_THAN_FIFTY_CHARACTERS_IS_READ_WHOLE_ALL_THE_SAME == 7",
                 1,
                 {}},
        EvalCase{"LongerNameIsAnotherName",
                 "A_NAME_LONGER_THAN_FIFTY_CHARACTERS_IS_READ_WHOLE_ALL_THE_SAME_NOT",
                 0,
                 {}},
        EvalCase{"DefinedEmpty", "defined()", 0, {"Missing identifier"}},
        EvalCase{"DefinedBare", "defined", 0, {"Missing identifier"}},
        EvalCase{"DefinedUnclosed", "defined(DEFINED", 1, {"Missing ')'"}},
        EvalCase{"UnknownNameIsZero", "NOWHERE", 0, {}}, EvalCase{"MacroValue", "TWO", 2, {}},
        EvalCase{"MacroOfMacro", "ALSO_TWO * 3", 6, {}},
        EvalCase{"MacroExpression", "SUM * 2", 5, {}},
        EvalCase{"Sizeof", "sizeof(int)", 0, {"Illegal sizeof operator"}},
        // Levels and grouping.
        EvalCase{"Precedence", "1 + 2 * 3", 7, {}},
        EvalCase{"SubtractionGroupsLeft", "8 - 4 - 2", 2, {}},
        EvalCase{"DivisionGroupsLeft", "16 / 4 / 2", 2, {}}, EvalCase{"BitAnd", "6 & 3", 2, {}},
        EvalCase{"BitXor", "6 ^ 3", 5, {}}, EvalCase{"BitOr", "6 | 3", 7, {}},
        EvalCase{"LogicalBeatsBitwise", "1 | 2 && 0", 0, {}},
        EvalCase{"ComparisonChain", "1 < 2 == 1", 1, {}},
        EvalCase{"ShiftBelowComparison", "1 < 1 << 2", 1, {}},
        EvalCase{"Parentheses", "(1 + 2) * 3", 9, {}}, EvalCase{"Remainder", "17 % 5", 2, {}},
        EvalCase{"RestIgnored", "1 2", 1, {}},
        // Unary operators.
        EvalCase{"Not", "!0 + !5", 1, {}}, EvalCase{"Negation", "-3 + 5", 2, {}},
        EvalCase{"Complement", "~0 == -1", 1, {}}, EvalCase{"Plus", "+4", 4, {}},
        EvalCase{"DoubleMinus", "--4", 4, {"-- not allowed in operand of #if"}},
        EvalCase{"DoublePlus", "++4", 4, {"++ not allowed in operand of #if"}},
        // Numbers and kinds.
        EvalCase{"Hexadecimal", "0x1F == 31 && 0X10 == 16", 1, {}},
        EvalCase{"Octal", "010 == 8", 1, {}}, EvalCase{"SignedComparison", "-1 < 0", 1, {}},
        EvalCase{"LargeIsUnsigned", "0xFFFFFFFF > 0", 1, {}},
        EvalCase{"SuffixMakesUnsigned", "-1 < 0u", 0, {}},
        EvalCase{"LongSuffixSkipped", "5L + 5UL", 10, {}},
        EvalCase{"WrapsModulo32Bits", "4294967297 == 1", 1, {}},
        EvalCase{"ShiftOutOfRange", "1 << 32", 0, {}},
        EvalCase{"ShiftCountLowByte", "1 << 257", 2, {}},
        EvalCase{"ArithmeticShift", "-8 >> 1", -4, {}},
        EvalCase{"ArithmeticShiftOutOfRange", "-8 >> 40", -1, {}},
        EvalCase{"LogicalShift", "0x80000000 >> 31", 1, {}},
        EvalCase{"UnsignedDivision", "0xFFFFFFFE / 2 == 0x7FFFFFFF", 1, {}},
        EvalCase{"SignedDivisionTruncates", "-7 / 2 == -3 && -7 % 2 == -1", 1, {}},
        // Division faults the host would trap on.
        EvalCase{"DivisionByZero", "9 / 0", 9, {}}, EvalCase{"RemainderByZero", "9 % 0", 9, {}},
        EvalCase{"MostNegativeByMinusOne", "-2147483648 / -1", INT32_MIN, {}},
        EvalCase{"MostNegativeRemainder", "-2147483648 % -1", 0, {}},
        // Character constants.
        EvalCase{"Character", "'a'", 97, {}}, EvalCase{"Newline", "'\\n'", 10, {}},
        EvalCase{"SimpleEscapes",
                 "'\\a' + '\\b' + '\\f' + '\\r' + '\\t' + '\\v' == 7 + 8 + 12 + 13 + 9 + 11",
                 1,
                 {}},
        EvalCase{"QuoteEscapes", "'\\'' == 39 && '\\\\' == 92 && '\\\"' == 34", 1, {}},
        EvalCase{"HighCharacterIsSigned", "'\xE9' < 0", 1, {}},
        EvalCase{"HexEscape", "'\\x41'", 65, {}}, EvalCase{"OctalEscape", "'\\101'", 65, {}},
        EvalCase{"HexEscapeTooLarge", "'\\x100'", 256, {"Illegal character hex value"}},
        EvalCase{"OctalEscapeTooLarge", "'\\400'", 256, {"Illegal character octal value"}},
        EvalCase{"UnknownEscape", "'\\q'", 113, {"Illegal character escape sequence `\\q'"}},
        EvalCase{
            "QuestionMarkIsNoEscapeHere", "'\\?'", 63, {"Illegal character escape sequence `\\?'"}},
        EvalCase{"TwoCharacters", "'ab'", 97, {"Missing closing single quote '"}},
        // The end of the text is never passed.
        EvalCase{"QuoteAtTheEnd", "'", 0, {"Missing closing single quote '"}},
        EvalCase{"BackslashAtTheEnd", "'\\", 0, {"Missing closing single quote '"}},
        EvalCase{"ParenthesisNotClosed", "(1", 1, {"Unbalanced parenthesis"}},
        EvalCase{"ParenthesisNotClosedBeforeMore", "(1 2) + 3", 1, {"Unbalanced parenthesis"}},
        // Operands that are no operands.
        EvalCase{"IllegalOperand", "@", 0, {"Illegal constant expression"}},
        EvalCase{"MissingRightOperand", "1 +", 1, {"Illegal constant expression"}},
        EvalCase{"IllegalOperandThenOperator", "# + 5", 0, {"Illegal constant expression"}},
        EvalCase{"EmptyText", "", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each defined shrinks with its operand, parenthesised or not, to one digit in the caller's
// string, while a plain macro name such as the last TWO is left as it stands.
TEST_F(ConditionalTest, DefinedBecomesADigitInPlace) {
  std::string text = "defined(TWO) && defined NOWHERE || TWO";
  evalIfExpression(text);
  EXPECT_EQ(text, "1 && 0 || TWO");
}

TEST_F(ConditionalTest, DeepNestingIsGivenUpWithOneMessage) {
  std::string text = std::string(100000, '(') + "1";
  EXPECT_EQ(evalIfExpression(text), 0);
  // One message for 100000 open parentheses: giving up must not add a missing-parenthesis message
  // for each level on the way out.
  EXPECT_EQ(messages(), std::vector<std::string>{"Illegal constant expression"});
  gMessages.clear();
  text = std::string(100000, '-') + "1";
  evalIfExpression(text);
  // Only the last message is compared, since pairs of minus signs are reported too, as in the
  // DoubleMinus case.
  EXPECT_EQ(messages().back(), "Illegal constant expression");
  gMessages.clear();
  text = std::string(200, '(') + "5" + std::string(200, ')');
  EXPECT_EQ(evalIfExpression(text), 5);
  EXPECT_EQ(messages(), std::vector<std::string>{});
}

}  // namespace
