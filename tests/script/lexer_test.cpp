/*
 * Feeds lines of script text to the lexer and compares the tokens, symbols and error messages that
 * come out with what each case expects. gLines serves as the line source and gMessages collects
 * the diagnostics through the output hook. SetUp installs both, start() hands over the first line,
 * and from then on the lexer fetches lines itself while next() copies out one token at a time.
 * Table rows run through one parameterized test; the single tests cover giving tokens back,
 * reading by character, name spaces and recovery. TearDown undoes symbols, texts and hooks,
 * because that state is global and outlives a test.
 */
#include "script/lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "script/driver.h"
#include "script/preprocessor.h"

namespace {

// What a test expects of one token.
struct Expected {
  // Selects the field that matches() compares; the others stay at their defaults. kCode compares
  // the token code alone, so an operator's value is not checked.
  enum Kind { kCode, kWord, kDouble, kName, kText };
  int32_t code;
  Kind kind = kCode;
  uint32_t word = 0;
  double real = 0;
  std::string text;  // a name, or a string literal's bytes without the NUL
};

Expected code(int32_t c) { return {c, Expected::kCode, 0, 0, {}}; }
Expected word(int32_t c, uint32_t value) { return {c, Expected::kWord, value, 0, {}}; }
Expected integer(uint32_t value) { return word(kTokenIntConstant, value); }
// The cast keeps the sign as a bit pattern: -23 becomes 0xFFFFFFE9, so a lexer that delivered 233
// for that byte would fail the comparison.
Expected character(int32_t value) { return word(kTokenCharConstant, uint32_t(value)); }
Expected real(double value) { return {kTokenDoubleConstant, Expected::kDouble, 0, value, {}}; }
Expected name(const char* text) { return {kTokenIdentifier, Expected::kName, 0, 0, text}; }
Expected typedefName(const char* text) { return {kTokenTypedefName, Expected::kName, 0, 0, text}; }
// Takes a std::string so that a NUL inside the text survives: std::string("a\0b", 3) keeps three
// bytes, where a char pointer would stop after the a.
Expected literal(std::string bytes) {
  return {kTokenStringConstant, Expected::kText, 0, 0, std::move(bytes)};
}

// One token as the lexer delivered it.
struct Lexed {
  int32_t code;
  Value value;
  Symbol* symbol;
  int32_t nameSpace;
  // Filled by next() for string constants only, so a comparison does not depend on the literal's
  // memory still being there.
  std::string text;
};

// Gives failure messages a readable token. The code decides which member of value is meaningful,
// so the double and the string text are chosen by code and the rest print as an unsigned word.
std::ostream& operator<<(std::ostream& out, const Lexed& token) {
  out << "{" << token.code;
  if (token.symbol != nullptr) out << " " << token.symbol->name;
  if (token.code == kTokenDoubleConstant)
    out << " " << token.value.d;
  else if (token.code == kTokenStringConstant)
    out << " \"" << token.text << "\"";
  else
    out << " " << token.value.u;
  return out << "}";
}

// The codes must agree before any value is looked at, since the code tells which member of value
// the lexer filled.
bool matches(const Lexed& token, const Expected& expected) {
  if (token.code != expected.code) return false;
  switch (expected.kind) {
    case Expected::kCode: return true;
    case Expected::kWord: return token.value.u == expected.word;
    // Exact comparison on purpose: 3E-2 has to convert to the same double as the C++ literal 0.03,
    // with no tolerance.
    case Expected::kDouble: return token.value.d == expected.real;
    case Expected::kName:
      // The null test comes first because both later conditions dereference the symbol. A name's
      // value must also be the script address of that same symbol, so value and symbol cannot
      // drift apart.
      return token.symbol != nullptr && expected.text == token.symbol->name &&
             token.value.u == scriptAddress(token.symbol);
    case Expected::kText: return token.text == expected.text;
  }
  return false;
}

// The line source the tests install: the lines in order, the last one
// flagged, and a count of fetches so a test can tell a rescan from a replay.
struct TestLines {
  std::vector<std::string> lines;
  // Number of lines handed out so far, which makes it both the index of the next line and the
  // 1-based number of the current one.
  size_t next = 0;
  // Counts every call of the reader, including calls after the last line, when next no longer
  // moves.
  int32_t fetches = 0;
};
TestLines gLines;
std::vector<std::string> gMessages;

// Once the lines run out, the last one is served again, still flagged. With two lines the calls
// give index 0, 1, 1, and the flag is false, true, true. At least one line is required, because
// size() - 1 would wrap on an empty vector; an empty input is therefore written as one empty line.
SourceLine readTestLine() {
  ++gLines.fetches;
  const size_t index = gLines.next < gLines.lines.size() ? gLines.next++ : gLines.lines.size() - 1;
  // The pointer refers into gLines, so it holds only until start() replaces the lines.
  return SourceLine{gLines.lines[index].c_str(), index + 1 >= gLines.lines.size()};
}
// Messages carry the number of the line being read, counted from 1.
int32_t testLineNumber() { return int32_t(gLines.next); }
void collectMessage(const char* text) { gMessages.emplace_back(text); }

class LexerTest : public testing::Test {
protected:
  void SetUp() override {
    // Taken before a test can create a symbol, so that TearDown can roll back to exactly this
    // point.
    firstSymbol_ = nextSymbolId();
    // Label and name space are global, and a test may change them, so each test sets its own
    // starting values instead of relying on the one before.
    symbolTable().currentLabel = kScriptLabel;
    symbolTable().currentNameSpace = kNameSpaceOrdinary;
    gMessages.clear();
    setOutputHook(collectMessage);
    setLineSource(testLineNumber);
    setSourceLineReader(readTestLine);
    // The error state is cleared here as well as in TearDown, so a test does not depend on how
    // earlier code left it.
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }
  void TearDown() override {
    // The entries are script addresses and have to be translated to host pointers before they can
    // be freed. A text must be listed once only, or it would be freed twice.
    for (uint32_t text : texts_) TRACKED_FREE(hostAddress(text));
    // Removes the names the lexer inserted, so the next test sees "a" or "x" as new and not with a
    // storage or type set here.
    rollbackSymbols(firstSymbol_);
    setSourceLineReader(nullptr);
    setTokenSource(nullptr);
    // The preprocessor installs its line source once, at its first start.
    setLineSource(usesPreprocessor_ ? currentInputLine : nullptr);
    setOutputHook(nullptr);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }

  // Starts a unit over the lines.
  void start(std::vector<std::string> lines) {
    // Building a new TestLines also puts next and fetches back to 0.
    gLines = TestLines{std::move(lines)};
    // The first line is fetched here and not by the lexer, so fetches is already 1 before any
    // token is read.
    setInputLine(readTestLine());
  }

  // Reads one token and copies it out. The braced initializer is evaluated left to right, so
  // nextToken() has run before currentToken() is read; the same calls as function arguments would
  // have no such guarantee.
  Lexed next() {
    Lexed token{
        nextToken(), currentToken().value, currentToken().symbol, currentToken().nameSpace, {}};
    if (token.code == kTokenStringConstant) {
      const SafePointer& p = token.value.p;
      // A fresh literal points at its own start, and its area includes the terminator: "abc" spans
      // 4 bytes, of which the last is NUL and the first 3 become text.
      EXPECT_EQ(p.address, p.start);
      EXPECT_GT(p.end, p.start);
      EXPECT_EQ(static_cast<const char*>(hostAddress(p.end - 1))[0], '\0');
      token.text.assign(static_cast<const char*>(hostAddress(p.start)), p.end - p.start - 1);
      // A literal that was given back and read again has the same address, so it is recorded once
      // and freed once.
      if (std::find(texts_.begin(), texts_.end(), p.start) == texts_.end())
        texts_.push_back(p.start);
    }
    return token;
  }

  // Every token up to the end of input (not included).
  std::vector<Lexed> lexAll(std::vector<std::string> lines) {
    start(std::move(lines));
    std::vector<Lexed> tokens;
    // The limit keeps a lexer that never reports the end of input from hanging the run; the
    // surplus tokens then fail the size check in expectTokens.
    for (int i = 0; i < 1000; ++i) {
      Lexed token = next();
      if (token.code == kTokenEndOfInput) break;
      tokens.push_back(token);
    }
    return tokens;
  }

  void expectTokens(const std::vector<Lexed>& tokens, const std::vector<Expected>& expected) {
    // Stops before the loop could index past the shorter list. ASSERT returns from this helper
    // only, so the calling test carries on after a failure.
    ASSERT_EQ(tokens.size(), expected.size()) << testing::PrintToString(tokens);
    for (size_t i = 0; i < tokens.size(); ++i)
      EXPECT_TRUE(matches(tokens[i], expected[i])) << "token " << i << ": " << tokens[i];
  }

  // The symbol id that was next when the test began; symbols from this one on belong to the test.
  int64_t firstSymbol_ = 0;
  // Set by a test that starts the preprocessor, so that TearDown puts back currentInputLine
  // instead of clearing the line source.
  bool usesPreprocessor_ = false;
  // Script addresses, not host pointers. next() adds to it; a test that calls nextToken() directly
  // must add its literals itself.
  std::vector<uint32_t> texts_;  // string literal texts to free
};

struct Row {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores and must
  // be unique within its suite.
  const char* name;
  std::vector<std::string> lines;
  std::vector<Expected> tokens;
  // Left out in rows without errors; the empty default then asserts that no message was issued at
  // all.
  std::vector<std::string> messages = {};
};

// GoogleTest calls this to show the parameter. Without it a failing row would be printed as raw
// bytes, as Row has no stream operator.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LexerTable : public LexerTest, public testing::WithParamInterface<Row> {};

TEST_P(LexerTable, GivesTheTokensAndMessages) {
  const Row& row = GetParam();
  // All lines are lexed before the messages are compared, so a diagnostic at any token of the row
  // is seen.
  expectTokens(lexAll(row.lines), row.tokens);
  EXPECT_EQ(gMessages, row.messages);
}

std::string rowName(const testing::TestParamInfo<Row>& info) { return info.param.name; }

// The longest operator that the characters make is taken; a character that
// does not extend it starts the next token.
INSTANTIATE_TEST_SUITE_P(
    Operators, LexerTable,
    testing::Values(
        Row{"ShiftAssignWins", {"a<<=b"}, {name("a"), code(kTokenShiftLeftAssign), name("b")}},
        Row{"ShiftThenLess",
            {"a<<<b"},
            {name("a"), code(kTokenShiftLeft), code(kTokenLess), name("b")}},
        Row{"RightShifts",
            {"a>>=b>>c>=d>e"},
            {name("a"), code(kTokenShiftRightAssign), name("b"), code(kTokenShiftRight), name("c"),
             code(kTokenGreaterEqual), name("d"), code(kTokenGreater), name("e")}},
        Row{"LessEqual", {"a<=b"}, {name("a"), code(kTokenLessEqual), name("b")}},
        Row{"IncrementThenPlus",
            {"x+++y"},
            {name("x"), code(kTokenIncrement), code('+'), name("y")}},
        Row{"Minuses",
            {"a--->b-=c-d"},
            {name("a"), code(kTokenDecrement), code(kTokenArrow), name("b"),
             code(kTokenSubtractAssign), name("c"), code('-'), name("d")}},
        Row{"Arrow", {"p->q"}, {name("p"), code(kTokenArrow), name("q")}},
        Row{"NotIsCoded", {"a!b"}, {name("a"), code(kTokenNot), name("b")}},
        Row{"TildeStaysCharacter", {"~a"}, {code('~'), name("a")}},
        Row{"Logical",
            {"a||b&&c|d&e^f"},
            {name("a"), code(kTokenLogicalOr), name("b"), code(kTokenLogicalAnd), name("c"),
             code(kTokenBitOr), name("d"), code(kTokenBitAnd), name("e"), code(kTokenBitXor),
             name("f")}},
        Row{"Equality",
            {"a==b!=c=d"},
            {name("a"), code(kTokenEqual), name("b"), code(kTokenNotEqual), name("c"),
             code(kTokenAssign), name("d")}},
        Row{"CompoundAssignments",
            {"+= -= *= /= %= >>= <<= &= |= ^="},
            {code(389), code(390), code(391), code(392), code(393), code(394), code(395), code(396),
             code(397), code(398)}},
        Row{"SingleCharacters",
            {"+-*/%.~?:;,()[]{}#@"},
            {code('+'), code('-'), code('*'), code('/'), code('%'), code('.'), code('~'), code('?'),
             code(':'), code(';'), code(','), code('('), code(')'), code('['), code(']'), code('{'),
             code('}'), code('#'), code('@')}},
        Row{"EllipsisIsThreePoints",
            {"f(int, ...)"},
            {name("f"), code('('), code(kTokenInt), code(','), code('.'), code('.'), code('.'),
             code(')')}},
        Row{"OtherCharactersAreThemselves", {"`\\"}, {code('`'), code('\\')}},
        Row{"HighBytesAreUnsigned", {"\x80 \xE9\xFF"}, {code(0x80), code(0xE9), code(0xFF)}},
        Row{"BlanksSeparate", {"\t a \t\n b "}, {name("a"), name("b")}}),
    rowName);

// The keyword codes are plain numbers, so renumbering the constants fails here. They follow the
// order of the words in the source: goto gives 316, if gives 318, and no word is expected to give
// 317. A digit continues a word but cannot begin one, so x1y2 is one name while 3z is the integer
// 3 followed by the name z.
INSTANTIATE_TEST_SUITE_P(
    Words, LexerTable,
    testing::Values(
        Row{"AllKeywords",
            {"__longjmp __setjmp auto break case char const continue default do double else enum "
             "extern float for goto if int long register return safe short signed sizeof static "
             "struct switch typedef union unsigned unsafe void volatile while"},
            {code(309), code(310), code(300), code(301), code(302), code(303), code(304), code(305),
             code(306), code(307), code(308), code(311), code(312), code(313), code(314), code(315),
             code(316), code(318), code(319), code(320), code(321), code(322), code(323), code(324),
             code(325), code(326), code(327), code(328), code(329), code(330), code(331), code(332),
             code(333), code(334), code(335), code(336)}},
        Row{"KeywordsMatchWholeAndExactly",
            {"If INT int2 _int sizeof_ whilee"},
            {name("If"), name("INT"), name("int2"), name("_int"), name("sizeof_"), name("whilee")}},
        Row{"DollarAndUnderscore",
            {"$x _x1 a$b$ __"},
            {name("$x"), name("_x1"), name("a$b$"), name("__")}},
        Row{"DigitEndsNoWord", {"x1y2 3z"}, {name("x1y2"), integer(3), name("z")}}),
    rowName);

// Integer constants wrap modulo 2^32 and are typed by suffix and value.
INSTANTIATE_TEST_SUITE_P(
    Numbers, LexerTable,
    testing::Values(
        Row{"Int", {"10"}, {integer(10)}},
        Row{"UnsignedSuffix", {"10u 10U"}, {word(359, 10), word(359, 10)}},
        Row{"LongSuffix", {"10L 10l"}, {word(360, 10), word(360, 10)}},
        Row{"UnsignedLong", {"10UL 10ul 10uL"}, {word(361, 10), word(361, 10), word(361, 10)}},
        Row{"LongThenUnsignedIsNoSuffixPair", {"10LU"}, {word(360, 10), name("U")}},
        Row{"SecondLongIsAName", {"10ULL"}, {word(361, 10), name("L")}},
        Row{"FloatSuffixMakesDouble", {"10f 10F"}, {real(10.0), real(10.0)}},
        Row{"FloatSuffixReadsUnsigned", {"4294967295f"}, {real(4294967295.0)}},
        Row{"LargestInt", {"0x7FFFFFFF 2147483647"}, {integer(0x7FFFFFFF), integer(0x7FFFFFFF)}},
        Row{"HexAboveIntIsUnsigned",
            {"0x80000000 0xffffffff"},
            {word(359, 0x80000000u), word(359, 0xFFFFFFFFu)}},
        Row{"OctalAboveIntIsUnsigned", {"037777777777"}, {word(359, 0xFFFFFFFFu)}},
        Row{"DecimalAboveIntIsUnsignedLong",
            {"2147483648 4294967295"},
            {word(361, 0x80000000u), word(361, 0xFFFFFFFFu)}},
        Row{"WrapsModulo32Bits",
            {"4294967296 4294967297 0x1FFFFFFFF"},
            {integer(0), integer(1), word(359, 0xFFFFFFFFu)}},
        Row{"LongOfAllOnesIsUnsignedLong",
            {"0xFFFFFFFFL 4294967295L 5L"},
            {word(361, 0xFFFFFFFFu), word(361, 0xFFFFFFFFu), word(360, 5)}},
        Row{"HexDigitsBothCases", {"0XaBcD 0x0"}, {integer(0xABCD), integer(0)}},
        Row{"Octal", {"0 0777 010"}, {integer(0), integer(0777), integer(8)}},
        Row{"OctalStopsAtEight", {"08 0779"}, {integer(0), integer(8), integer(077), integer(9)}},
        Row{"OctalStopsAtPoint", {"017.5"}, {integer(017), real(0.5)}},
        Row{"Floating",
            {"1.5e3 .5 1. 0.25 2e2 3E-2 7e+1 1.e1"},
            {real(1500.0), real(0.5), real(1.0), real(0.25), real(200.0), real(0.03), real(70.0),
             real(10.0)}},
        Row{"ZeroStartsDecimalFloats", {"0.5 0e1 0E0"}, {real(0.5), real(0.0), real(0.0)}},
        Row{"FloatingSuffixesAreDropped", {"1.5f 2.5L 3.5F"}, {real(1.5), real(2.5), real(3.5)}},
        Row{"PointWithoutDigitIsAToken", {"a.b"}, {name("a"), code('.'), name("b")}},
        Row{"LongNumberReadWhole", {"0." + std::string(200, '0') + "1e201"}, {real(1.0)}},
        Row{"UnsignedFloatingIsAnError",
            {"1.5u"},
            {real(1.5)},
            {"Error: line 1: Declaration syntax error\n"}},
        Row{"FloatSuffixOnOctalIsAnError",
            {"07f"},
            {real(7.0)},
            {"Error: line 1: Declaration syntax error\n"}},
        Row{"ExponentWithoutDigitsIsAnError",
            {"2e+;"},
            {real(2.0), code(';')},
            {"Error: line 1: Declaration syntax error\n"}}),
    rowName);

// The value is the character's code read as a signed 8-bit number.
INSTANTIATE_TEST_SUITE_P(
    Characters, LexerTable,
    testing::Values(
        Row{"Plain", {"'a' ' ' '\"'"}, {character(97), character(32), character(34)}},
        Row{"HighByteIsNegative", {"'\xE9' '\xFF'"}, {character(-23), character(-1)}},
        Row{"SimpleEscapes",
            {R"('\a' '\b' '\f' '\n' '\r' '\t' '\v')"},
            {character(7), character(8), character(12), character(10), character(13), character(9),
             character(11)}},
        Row{"QuotingEscapes",
            {R"('\'' '\"' '\?' '\\')"},
            {character('\''), character('"'), character('?'), character('\\')}},
        Row{"Octal",
            {R"('\0' '\101' '\377' '\7')"},
            {character(0), character(65), character(-1), character(7)}},
        Row{"Hex", {R"('\x41' '\xff' '\X7f')"}, {character(65), character(-1), character(127)}},
        Row{"OctalTooLarge",
            {R"('\400')"},
            {character(0)},
            {"Error: line 1: Illegal character octal value\n"}},
        Row{"HexTooLarge",
            {R"('\x141')"},
            {character(0x41)},
            {"Error: line 1: Illegal character hex value\n"}},
        Row{"UnknownEscape",
            {R"('\q')"},
            {character(113)},
            {"Error: line 1: Illegal character escape sequence `\\q'\n"}},
        Row{"TwoCharactersConsumeTheSecond",
            {"'ab x"},
            {character(97), name("x")},
            {"Error: line 1: Missing single quote '\n"}},
        Row{"UnclosedAtEndOfLine",
            {"'a", "b"},
            {character(97), name("b")},
            {"Error: line 1: Missing single quote '\n"}}),
    rowName);

INSTANTIATE_TEST_SUITE_P(
    Strings, LexerTable,
    testing::Values(
        Row{"Plain", {"\"abc\""}, {literal("abc")}}, Row{"Empty", {"\"\""}, {literal("")}},
        Row{"AdjacentAreJoined", {"\"ab\" \t \"cd\""}, {literal("abcd")}},
        Row{"JoinedAcrossLines", {"\"ab\"", "", "  \"cd\" x"}, {literal("abcd"), name("x")}},
        Row{"NotJoinedWithOtherTokens",
            {"\"ab\"", "x \"cd\""},
            {literal("ab"), name("x"), literal("cd")}},
        Row{"Escapes", {R"("a\"b\\c\n\x41\101")"}, {literal("a\"b\\c\nAA")}},
        Row{"EscapedNulStaysInside", {R"("a\0b")"}, {literal(std::string("a\0b", 3))}},
        Row{"HighBytesAreOrdinary", {"\"\xFF\xE9\xFF\" x"}, {literal("\xFF\xE9\xFF"), name("x")}},
        Row{"UnclosedEndsAtLineEnd",
            {"\"abc", "x"},
            {literal("abc"), name("x")},
            {"Error: line 1: String literal error\n"}},
        Row{"BackslashAtLineEnd",
            {"\"ab\\", "x"},
            {literal("ab"), name("x")},
            {"Error: line 1: String literal error\n"}},
        Row{"EscapeErrorKeepsCharacter",
            {R"("a\qb")"},
            {literal("aqb")},
            {"Error: line 1: Illegal character escape sequence `\\q'\n"}}),
    rowName);

// No token spans two lines; blank and empty lines are skipped; the end of
// input comes after the last line only.
INSTANTIATE_TEST_SUITE_P(
    Lines, LexerTable,
    testing::Values(
        Row{"WordsEndAtLineEnd", {"ab", "cd"}, {name("ab"), name("cd")}},
        Row{"OperatorsEndAtLineEnd",
            {"a <", "= b"},
            {name("a"), code(kTokenLess), code(kTokenAssign), name("b")}},
        Row{"NumbersEndAtLineEnd", {"12", "34"}, {integer(12), integer(34)}},
        Row{"EmptyLinesSkipped", {"", "  ", "x", "", ""}, {name("x")}}, Row{"EmptyInput", {""}, {}},
        Row{"ByteFFIsNoEndMark", {"a \xFF b"}, {name("a"), code(0xFF), name("b")}},
        Row{"ConsoleLine", {":rm x, y"}, {code(':'), name("rm"), name("x"), code(','), name("y")}}),
    rowName);

// The engine binds its variables with the address formatted in decimal; an
// address above 0x7FFFFFFF keeps all 32 bits.
INSTANTIATE_TEST_SUITE_P(
    HostAddress, LexerTable,
    testing::Values(Row{"LowAddress",
                        {"int frame @ 1048576;"},
                        {code(kTokenInt), name("frame"), code(kTokenAt), integer(1048576),
                         code(';')}},
                    Row{"HighAddress",
                        {"double musicvol @ 3221225472;"},
                        {code(kTokenDouble), name("musicvol"), code(kTokenAt),
                         word(kTokenUnsignedLongConstant, 0xC0000000u), code(';')}},
                    Row{"TopAddress",
                        {"Actor collide @ 4294967295;"},
                        {name("Actor"), name("collide"), code('@'),
                         word(kTokenUnsignedLongConstant, 0xFFFFFFFFu), code(';')}},
                    Row{"ArrayDeclarator",
                        {"char text[MAX_SCRIPTTEXT]  @ 65536;"},
                        {code(kTokenChar), name("text"), code('['), name("MAX_SCRIPTTEXT"),
                         code(']'), code('@'), integer(65536), code(';')}}),
    rowName);

// Reads the token directly to look at the raw area. The two pieces hold 2 + 2 characters and share
// a single terminator, hence 5 bytes; a NUL kept from the first piece would make it 6 and cut the
// C string at "ab".
TEST_F(LexerTest, StringLiteralAreaEndsOnePastTheTerminator) {
  start({"\"ab\" \"cd\""});
  ASSERT_EQ(nextToken(), kTokenStringConstant);
  const SafePointer p = currentToken().value.p;
  // next() is not used here, so the literal has to be listed by hand for TearDown to free it.
  texts_.push_back(p.start);
  EXPECT_EQ(p.end - p.start, 5u);
  EXPECT_STREQ(static_cast<const char*>(hostAddress(p.start)), "abcd");
  EXPECT_NE(recordOf(hostAddress(p.start)), nullptr) << "the text lives in tracked memory";
}

TEST_F(LexerTest, LongLiteralGrowsItsText) {
  // Two pieces of 5000 characters make one text of 10000, so growth is exercised both within a
  // piece and while joining the second one.
  const std::string body(5000, 'q');
  expectTokens(lexAll({"\"" + body + "\" \"" + body + "\""}), {literal(body + body)});
}

TEST_F(LexerTest, SameNameGivesTheSameSymbolWithUntypedType) {
  const std::vector<Lexed> tokens = lexAll({"count = count + 1;", "count"});
  // Six tokens come from the first line and one from the second, which puts the three uses of
  // count at index 0, 2 and 6.
  ASSERT_EQ(tokens.size(), 7u);
  Symbol* symbol = tokens[0].symbol;
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(tokens[2].symbol, symbol);
  EXPECT_EQ(tokens[6].symbol, symbol);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "count"), symbol);
  // Lexing alone creates the symbol; without a declaration it has no type yet.
  EXPECT_EQ(typeCode(symbol->type), kTypeUntyped);
  EXPECT_EQ(tokens[0].nameSpace, kNameSpaceOrdinary);
}

// The same spelling is read twice with a different current name space. The first read must find
// the command inserted here, the second must not, although that command still exists.
TEST_F(LexerTest, NamesAreLookedUpInTheCurrentNameSpace) {
  Symbol* command = insertSymbol(kNameSpaceCommands, "rm", kTypeCommand);
  // Must be set before the token is read, since the lookup uses the name space that is current at
  // that time.
  symbolTable().currentNameSpace = kNameSpaceCommands;
  start({"rm"});
  ASSERT_EQ(nextToken(), kTokenIdentifier);
  EXPECT_EQ(currentToken().symbol, command);
  EXPECT_EQ(currentToken().nameSpace, kNameSpaceCommands);
  symbolTable().currentNameSpace = kNameSpaceOrdinary;
  start({"rm"});
  ASSERT_EQ(nextToken(), kTokenIdentifier);
  EXPECT_NE(currentToken().symbol, command);
  EXPECT_EQ(currentToken().symbol->nameSpace, kNameSpaceOrdinary);
}

TEST_F(LexerTest, TypedefNameComesBackOnEveryUse) {
  Symbol* type = insertSymbol(kNameSpaceOrdinary, "Actor", kTypeStruct);
  // The storage class, not the struct type, is what turns the name into a typedef token.
  type->storage = kStorageTypedef;
  // The second Actor ends its line, so the check also covers a typedef name whose following token
  // comes from the next line.
  expectTokens(lexAll({"Actor a; Actor", "*b;"}),
               {typedefName("Actor"), name("a"), code(';'), typedefName("Actor"), code('*'),
                name("b"), code(';')});
}

TEST_F(LexerTest, LongNamesAreNeverCut) {
  // The names are 201 characters long and differ only in the last one. Cutting at 200 or fewer
  // would merge A and B into one symbol.
  const std::string stem(200, 'n');
  const std::vector<Lexed> tokens = lexAll({stem + "A " + stem + "B " + stem + "A"});
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[0].symbol->name, stem + "A");
  EXPECT_EQ(tokens[1].symbol->name, stem + "B");
  EXPECT_EQ(tokens[2].symbol, tokens[0].symbol);
  // lexAll has already read the end of input, which must leave the last word in the buffer.
  EXPECT_EQ(tokenText(), stem + "A");
}

// The buffer keeps the spelling and not the value: 0x1F stays as written and does not become 31.
TEST_F(LexerTest, TextBufferHoldsTheLastWordOrNumber) {
  start({"alpha 0x1F + beta"});
  nextToken();
  EXPECT_STREQ(tokenText(), "alpha");
  nextToken();
  EXPECT_STREQ(tokenText(), "0x1F");
  nextToken();
  EXPECT_STREQ(tokenText(), "0x1F") << "an operator leaves the buffer alone";
  nextToken();
  EXPECT_STREQ(tokenText(), "beta");
}

TEST_F(LexerTest, MessagesCarryTheLineOfTheToken) {
  // The faulty character constant is on the third line, and testLineNumber() returns the count of
  // lines handed out, which is 3 at that moment. The tokens themselves do not matter here.
  lexAll({"x", "y", "'\\q'"});
  EXPECT_EQ(gMessages,
            std::vector<std::string>{"Error: line 3: Illegal character escape sequence `\\q'\n"});
  EXPECT_TRUE(errorFlag());
}

TEST_F(LexerTest, EndOfInputRepeatsAndFetchesNothingMore) {
  start({"a", "b"});
  EXPECT_EQ(nextToken(), kTokenIdentifier);
  EXPECT_EQ(nextToken(), kTokenIdentifier);
  // The line holding b is flagged as the last, yet the end is not reported until the lexer has
  // tried to read past it.
  EXPECT_FALSE(atEndOfInput());
  EXPECT_EQ(nextToken(), kTokenEndOfInput);
  EXPECT_TRUE(atEndOfInput());
  // Counting is needed because the reader would serve the last line again: an extra fetch would
  // bring b back instead of the end of input.
  const int32_t fetches = gLines.fetches;
  EXPECT_EQ(nextToken(), kTokenEndOfInput);
  EXPECT_EQ(nextChar(), 0);
  EXPECT_EQ(gLines.fetches, fetches);
}

TEST_F(LexerTest, NullLineReadsAsEmpty) {
  // Bypasses start(), because a null text cannot be expressed as a std::string line. The flag
  // makes it the last line, so nothing further is fetched.
  setInputLine(SourceLine{nullptr, true});
  EXPECT_EQ(nextToken(), kTokenEndOfInput);
  EXPECT_TRUE(atEndOfInput());
}

// The whole path from a text: the preprocessor's lines, the end of input
// beside the last one, and 0xFF an ordinary byte of a literal.
TEST_F(LexerTest, ReadsThePreprocessorsLines) {
  // Set before the assertion below, so that TearDown restores the preprocessor's line source even
  // if the test stops there.
  usesPreprocessor_ = true;
  ASSERT_TRUE(initPreprocessor());
  // Takes out the reader that SetUp installed; otherwise the second line would come from gLines
  // and not from the pushed text.
  setSourceLineReader(nullptr);
  static const char kText[] = "int a;\na = \"x\xFF\";";
  pushStringSource(kText);
  // Only the first line is passed by hand; the lexer has to get the second one itself.
  setInputLine(nextPreprocessedLine());
  std::vector<Lexed> tokens;
  // The bound of 20 ends the loop if the end of input never comes; 7 tokens are expected.
  for (Lexed token = next(); token.code != kTokenEndOfInput && tokens.size() < 20; token = next())
    tokens.push_back(token);
  expectTokens(tokens, {code(kTokenInt), name("a"), code(';'), name("a"), code(kTokenAssign),
                        literal("x\xFF"), code(';')});
  EXPECT_TRUE(atEndOfInput());
  EXPECT_EQ(inputSourceDepth(), 1) << "the text's source was used up and popped";
  EXPECT_TRUE(gMessages.empty());
}

TEST_F(LexerTest, SetInputLineStartsAFreshUnit) {
  start({"a b"});
  nextToken();
  nextToken();
  // Leaves b waiting to be read again. If the new unit did not drop it, b would come back ahead of
  // c.
  ungetToken();
  start({"c"});
  ungetToken();  // nothing is held yet: no effect
  expectTokens({next(), next()}, {name("c"), code(kTokenEndOfInput)});
}

// The parser gives tokens back and reads them again: the same code, the same
// value, and no rescan of the line.
TEST_F(LexerTest, GivenBackTokenReturnsUnchanged) {
  // One line holds a name, a literal and a number, so each kind of value passes through or follows
  // a give-back without a new line being needed.
  start({"x \"s\" 42"});
  ASSERT_EQ(nextToken(), kTokenIdentifier);
  Symbol* x = currentToken().symbol;
  ungetToken();
  const int32_t fetches = gLines.fetches;
  ASSERT_EQ(nextToken(), kTokenIdentifier);
  EXPECT_EQ(currentToken().symbol, x);
  ASSERT_EQ(nextToken(), kTokenStringConstant);
  const SafePointer text = currentToken().value.p;
  // Listed once although the literal is read twice, because both reads must deliver the same text.
  texts_.push_back(text.start);
  ungetToken();
  ASSERT_EQ(nextToken(), kTokenStringConstant);
  // An equal start address shows that the literal was replayed; scanning it again would have made
  // a second text.
  EXPECT_EQ(currentToken().value.p.start, text.start);
  EXPECT_EQ(currentToken().value.p.end, text.end);
  ASSERT_EQ(nextToken(), kTokenIntConstant);
  EXPECT_EQ(currentToken().value.i, 42);
  EXPECT_EQ(gLines.fetches, fetches);
}

TEST_F(LexerTest, TwoAndThreeTokensCanBeGivenBack) {
  start({"a b c d"});
  nextToken();
  nextToken();
  ungetToken();
  EXPECT_STREQ(currentToken().symbol->name, "a") << "the current token is the one before";
  ungetToken();
  // After two give-backs the first two reads are replays of a and b, and c is scanned fresh, so
  // replay has to pass over into scanning without a gap.
  expectTokens({next(), next(), next()}, {name("a"), name("b"), name("c")});
  ungetToken();
  ungetToken();
  ungetToken();
  // Three tokens given back is the deepest the ring allows. The reads continue through d to the
  // end of input, showing that the scan position was not moved by the replay.
  expectTokens({next(), next(), next(), next(), next()},
               {name("a"), name("b"), name("c"), name("d"), code(kTokenEndOfInput)});
}

TEST_F(LexerTest, RingKeepsOnlyTheLastThree) {
  start({"a b c d e"});
  // Reads a to d, which pushes a out of the ring and leaves b, c and d. Three give-backs therefore
  // lead to b, and the replay is followed by e from the line.
  for (int i = 0; i < 4; ++i) nextToken();
  for (int i = 0; i < 5; ++i) ungetToken();  // the fourth and fifth do nothing
  expectTokens({next(), next(), next(), next()}, {name("b"), name("c"), name("d"), name("e")});
}

// The console commands read the rest of their line character by character.
TEST_F(LexerTest, NextCharReadsTheRestOfTheLineOnly) {
  start({":-I  path", "next"});
  ASSERT_EQ(nextToken(), ':');
  ASSERT_EQ(nextToken(), '-');
  ASSERT_EQ(nextToken(), kTokenIdentifier);
  // The text buffer is used for the option letter, as the console commands would see it, and
  // reading the word must not have taken the blank after it.
  EXPECT_EQ(tokenText()[0], 'I');
  std::string rest;
  // Zero marks the end of the line and is not part of the rest. Both blanks before path must
  // arrive, since nextChar() skips nothing.
  for (int32_t c; (c = nextChar()) != 0;) rest += char(c);
  EXPECT_EQ(rest, "  path");
  EXPECT_EQ(nextChar(), 0) << "the end of the line never moves the position";
  // The one fetch is that of start(); reading characters must not move on to the second line.
  EXPECT_EQ(gLines.fetches, 1);
  // Pushing back the end mark has to change nothing, so the h pushed next is the character read
  // just before the end, and nextChar() returns it once more.
  pushBackChar(0);
  pushBackChar('h');
  EXPECT_EQ(nextChar(), 'h');
  // Unlike nextChar(), nextToken() goes on to the following line when this one is used up.
  EXPECT_EQ(nextToken(), kTokenIdentifier);
  EXPECT_STREQ(currentToken().symbol->name, "next");
}

// The diagnostics' recovery reads through the lexer once a unit starts, and
// frees the texts of the string constants it skips.
TEST_F(LexerTest, RecoverySkipsThroughTheLexer) {
  start({"\"skipped\" x ; y"});
  // Raises an error first, so that expectToken() below skips what does not fit instead of stopping
  // at the literal.
  compileError("Expected %s", "something");
  // This literal is not added to texts_: recovery frees it, and TearDown would free it a second
  // time.
  ASSERT_EQ(nextToken(), kTokenStringConstant);
  void* text = hostAddress(currentToken().value.p.start);
  ASSERT_NE(recordOf(text), nullptr);
  // Reading on allocates (the new name x), and the heap may give the freed
  // address again: the text's item number is what names it.
  const int64_t textItem = recordOf(text)->item;
  // Puts the literal back so that expectToken() meets it first and has to skip it to reach x.
  ungetToken();
  EXPECT_EQ(expectToken(kTokenIdentifier, "identifier"), 1);
  EXPECT_EQ(findItem(textItem), -1) << "the skipped text was freed";
  EXPECT_STREQ(currentToken().symbol->name, "x");
  // Recovery must stop at the name it was asked for and leave the semicolon unread.
  EXPECT_EQ(nextToken(), ';');
}

}  // namespace
