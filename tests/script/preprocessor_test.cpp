/*
 * Feeds small texts to the preprocessor and compares the finished lines, the collected messages
 * and the state left behind. A text is pushed as an input source and read through nextSourceLine
 * until sourceLineEndsInput, while an output hook gathers what is reported. Macros, conditionals,
 * the pointer default and the include paths are global state, so the fixture takes a mark before
 * each test and rolls back to it afterwards. Tables drive the cases that need just a text and its
 * result. A second fixture ties the preprocessor into the marks of a whole unit and checks what a
 * failed or succeeded unit leaves.
 */
#include "script/preprocessor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "script/diagnostics.h"
#include "script/function_types.h"
#include "script/input_sources.h"
#include "script/memory.h"
#include "script/value.h"

namespace {

// Filled through the output hook in the order of reporting. It is global because the hook is a
// plain function with no place for a pointer to the fixture.
std::vector<std::string> gMessages;
void collect(const char* text) { gMessages.emplace_back(text); }

using Lines = std::vector<std::string>;

std::string error(int32_t line, const std::string& message) {
  return "Error: line " + std::to_string(line) + ": " + message + "\n";
}

class PreprocessorTest : public ::testing::Test {
protected:
  // The mark is taken after initPreprocessor, so a rollback to it takes away what the test adds
  // and leaves what the initialisation set up. The counters, the error flag and the recovery state
  // are global and may hold values from an earlier test.
  void SetUp() override {
    ASSERT_TRUE(initPreprocessor());
    gMessages.clear();
    setOutputHook(collect);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
    mark_ = preprocessorMark();
    consoleLine_ = currentInputLine();
  }

  // Undoes by hand what a test may leave in global state. The console input and the output hook
  // are function pointers set by single tests, so they must not stay for the suites that follow.
  void TearDown() override {
    preprocessorRollback(mark_);
    setPointerDefault(1);
    setConsoleInput(nullptr, nullptr);
    setOutputHook(nullptr);
    setLineSource(nullptr);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }

  // Every finished line of one engine text, up to the one that ends the input.
  Lines run(const std::string& text) {
    // The copy in texts_ outlives the caller's temporary, which the source needs as it reads in
    // place. A later push may move the strings when the vector grows, so a text must be used up
    // before the next one; reading to the end here sees to that.
    texts_.push_back(text);
    pushStringSource(texts_.back().c_str());
    return readToEnd();
  }

  // The line that ends the input is part of the result, so "a\nb" gives "a", "b" and a last "".
  // sourceLineEndsInput speaks of the line just fetched and has to be asked after each fetch. The
  // bound turns an input that never ends into a failure instead of a hang.
  static Lines readToEnd() {
    Lines lines;
    for (int32_t i = 0; i < 10000; ++i) {
      lines.emplace_back(nextSourceLine());
      if (sourceLineEndsInput()) return lines;
    }
    ADD_FAILURE() << "the input never ended";
    return lines;
  }

  // The one expanded line of a text whose earlier lines are directives.
  std::string expand(const std::string& text) {
    // Directives yield no line of their own, so the first line returned is already the expanded
    // one: "#define N 10\nint a[N];" gives "int a[10];" in front and "" behind it.
    const Lines lines = run(text);
    return lines.empty() ? std::string("<none>") : lines.front();
  }

  const Macro* macro(const char* name) { return macroAt(findMacro(name)); }

  // State of the preprocessor at the start of the test. Some tests also roll back to it halfway,
  // to define the same names anew.
  int32_t mark_ = 0;
  // Messages after the text is used up carry the console's line, which only
  // console input moves on.
  int32_t consoleLine_ = 0;
  std::vector<std::string> texts_;  // sources read the text in place
};

// --- Logical lines -------------------------------------------------------------

struct LineCase {
  // Becomes the last part of the test's name, so it must be unique within its table and made of
  // letters and digits, as GoogleTest demands.
  const char* name;
  const char* text;
  // Holds the closing line too, so even an empty text has one entry.
  Lines lines;
};

class LogicalLines : public PreprocessorTest, public ::testing::WithParamInterface<LineCase> {};

// The run has to come first, since it fills gMessages. The second check makes a stray message fail
// the case even when the lines are right.
TEST_P(LogicalLines, FormLinesForTheLexer) {
  EXPECT_EQ(run(GetParam().text), GetParam().lines);
  EXPECT_EQ(gMessages, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogicalLines,
    ::testing::Values(
        LineCase{"TwoLinesThenTheEmptyEnd", "int a;\na = 1;", {"int a;", "a = 1;", ""}},
        LineCase{"TrailingNewline", "a\n", {"a", ""}},
        LineCase{"CommentAtTheStartLeavesNothing", "/* c */int a;", {"int a;", ""}},
        LineCase{"CommentBetweenWordsIsOneBlank", "a /* c */ b", {"a   b", ""}},
        LineCase{"LineCommentThenNextLine", "a // note\nb", {"a  ", "b", ""}},
        LineCase{"BlockCommentOverLines", "a/*\n\n*/b\nc", {"a b", "c", ""}},
        LineCase{"StarsBeforeTheClose", "a/* **/b", {"a b", ""}},
        LineCase{"LineCommentContinuedByBackslash", "a // x\\\ny\nb", {"a  ", "b", ""}},
        LineCase{"ContinuationJoinsLines", "in\\\nt a;", {"int a;", ""}},
        LineCase{"ContinuationWithCarriageReturn", "in\\\r\nt a;", {"int a;", ""}},
        LineCase{"CarriageReturnsDropped", "a\r\nb\r", {"a", "b", ""}},
        LineCase{"LeadingBlanksDropped", " \t x = 1;", {"x = 1;", ""}},
        LineCase{"EmptyLinesSkipped", "a\n\n  \nb", {"a", "b", ""}},
        LineCase{"SlashIsAnOrdinaryCharacter", "a/b", {"a/b", ""}},
        LineCase{"QuoteAfterSlashOpensAString", "a/\"//x\"", {"a/\"//x\"", ""}},
        LineCase{"CommentMarksInsideStrings", "s = \"/* no */\";", {"s = \"/* no */\";", ""}},
        LineCase{"EscapedQuoteKeepsTheString", "s = \"a\\\"b\";", {"s = \"a\\\"b\";", ""}},
        LineCase{"DoubleQuoteInsideCharacter", "c = '\"';", {"c = '\"';", ""}},
        LineCase{"ByteFFIsAnOrdinaryCharacter", "c = '\xFF';", {"c = '\xFF';", ""}},
        LineCase{"EmptyText", "", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Walks through one source step by step. The end comes as an empty line after "two", not together
// with it, and by then the source is popped: the depth is back to 1 and the file name is the
// console's.
TEST_F(PreprocessorTest, OnlyTheLastLineEndsTheInput) {
  pushStringSource("one\ntwo");
  EXPECT_STREQ(nextSourceLine(), "one");
  EXPECT_FALSE(sourceLineEndsInput());
  EXPECT_EQ(currentInputLine(), 1);
  EXPECT_STREQ(currentInputFile(), "STRING");
  EXPECT_STREQ(nextSourceLine(), "two");
  EXPECT_FALSE(sourceLineEndsInput());
  EXPECT_EQ(currentInputLine(), 2);
  EXPECT_STREQ(nextSourceLine(), "");
  EXPECT_TRUE(sourceLineEndsInput());
  EXPECT_EQ(inputSourceDepth(), 1);
  EXPECT_STREQ(currentInputFile(), "::script::");
}

TEST_F(PreprocessorTest, MessagesCarryTheLineOfTheirSource) {
  run("#error one\n/* a\n */\n#error two\nx = \\\n1;\n#error three");
  EXPECT_EQ(gMessages,
            (std::vector<std::string>{error(1, "one"), error(4, "two"), error(7, "three")}));
  EXPECT_EQ(errorCount(), 3);
  EXPECT_TRUE(errorFlag());
}

// The first error is raised with no text pushed, so it carries the console's line, and it starts
// the recovery. Errors from directives are reported all the same and do not end that state.
TEST_F(PreprocessorTest, ErrorsAreReportedWhileTheParserRecovers) {
  compileError("first");
  run("#error second\n#error third");
  EXPECT_EQ(gMessages, (std::vector<std::string>{error(consoleLine_, "first"), error(1, "second"),
                                                 error(2, "third")}));
  EXPECT_TRUE(recovering());
}

struct MessageCase {
  const char* name;
  const char* text;
  Lines lines;
  // Complete texts in the order of reporting; an empty list demands silence.
  std::vector<std::string> messages;
};

class LineMessages : public PreprocessorTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(LineMessages, ReportExactTexts) {
  EXPECT_EQ(run(GetParam().text), GetParam().lines);
  EXPECT_EQ(gMessages, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineMessages,
    ::testing::Values(
        MessageCase{"UnbalancedDoubleQuote",
                    "s = \"abc;\nt",
                    {"s = \"abc;", "t", ""},
                    {error(1, "unbalanced \"")}},
        MessageCase{
            "UnbalancedSingleQuote", "c = 'x;", {"c = 'x;", ""}, {error(1, "unbalanced '")}},
        MessageCase{"SkippedLinesCloseQuotesSilently", "#if 0\ndon't\n#endif\nok", {"ok", ""}, {}},
        MessageCase{"BackslashAtTheEnd", "a \\", {"a ", ""}, {error(0, "Unexpected end of file")}},
        MessageCase{"UnknownDirective",
                    "#foo bar\nx",
                    {"x", ""},
                    {error(1, "undefined or invalid # directive")}},
        MessageCase{"LongDirectiveName",
                    "#definedefinedefinedefinedefinedefine X\nX",
                    {"X", ""},
                    {error(1, "undefined or invalid # directive")}},
        MessageCase{"UnknownDirectiveWhileSkipping",
                    "#if 0\n#foo\n#endif",
                    {""},
                    {error(2, "undefined or invalid # directive")}},
        MessageCase{"LoneHashIsIgnored", "#\n#   \nx", {"x", ""}, {}},
        MessageCase{"EmptyIf", "#if\nx\n#endif", {"x", ""}, {error(1, "empty '#if' directive")}},
        MessageCase{"EmptyDefine", "#define", {""}, {error(1, "empty '#define' directive")}},
        MessageCase{"EmptyInclude", "#include", {""}, {error(1, "empty '#include' directive")}},
        MessageCase{"IllegalIfdefName",
                    "#ifdef 1x\ny\n#endif",
                    {"y", ""},
                    {error(1, "Illegal macro identifier")}},
        MessageCase{"UnmatchedElse", "#else", {""}, {error(1, "Unmatched #else")}},
        MessageCase{"UnmatchedEndif", "#endif", {""}, {error(1, "Unmatched #endif")}},
        MessageCase{"UnmatchedElifIsIgnored", "#elif 1\nx", {"x", ""}, {}},
        MessageCase{"IncludeAngles",
                    "#include <stdio.h>",
                    {""},
                    {error(1, "failed to open include file stdio.h")}},
        MessageCase{"IncludeQuotes",
                    "#include \"game.h\" extra",
                    {""},
                    {error(1, "failed to open include file game.h")}},
        MessageCase{"IncludeByMacro",
                    "#define HEADER <x.h>\n#include HEADER",
                    {""},
                    {error(2, "failed to open include file x.h")}},
        MessageCase{"IncludeMissingAngle", "#include <stdio.h", {""}, {error(1, "Missing >")}},
        MessageCase{"IncludeMissingQuote", "#include \"a.h\"x", {""}, {error(1, "Missing \"")}},
        MessageCase{"IncludeSkipped", "#if 0\n#include <x.h>\n#endif", {""}, {}},
        MessageCase{"ErrorTakenLiterally", "#error 100% sure %s", {""}, {error(1, "100% sure %s")}},
        MessageCase{"ErrorExpandsMacros",
                    "#define WHAT thing\n#error no WHAT here",
                    {""},
                    {error(2, "no thing here")}},
        MessageCase{"EmptyErrorIsAnEmptyMessage", "#error", {""}, {error(1, "")}},
        MessageCase{"ErrorSkipped", "#if 0\n#error hidden\n#endif", {""}, {}},
        MessageCase{
            "UnterminatedIf", "#if 1\nx", {"x", ""}, {error(3, "unterminated `#if' conditional")}},
        MessageCase{"EndifWithoutNewline", "#if 1\nx\n#endif", {"x", ""}, {}},
        MessageCase{"OperandsReadNoFurtherLines",
                    "#define F(a,b) a\n#error F(1,\nx",
                    {"x", ""},
                    {error(2, "Macro syntax error"), error(2, "F(1,")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Long enough to show a message cut to the size of a fixed buffer. The size is asserted first
// because the next check indexes the list.
TEST_F(PreprocessorTest, LongErrorMessagesAreNeverCut) {
  const std::string message(3000, 'm');
  run("#error " + message);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], error(1, message));
}

TEST_F(PreprocessorTest, ComplexLinesRemoveCommentsWithinSources) {
  // A comment before a directive leaves nothing, so the directive is seen.
  EXPECT_EQ(run("/* lead */#define A 7\nA"), (Lines{"7", ""}));
}

TEST_F(PreprocessorTest, CommentsReachTheFunctionBeingDefined) {
  auto* info = static_cast<FunctionInfo*>(TRACKED_CALLOC(1, sizeof(FunctionInfo)));
  ASSERT_NE(info, nullptr);
  // From here on comments in the source are stored in info. The record was allocated zeroed, so
  // its comment starts as null and the first one found can be told from none.
  setFunctionBeingDefined(info);
  run("int f() /* first */ { // second\n}");
  ASSERT_NE(info->comment, nullptr);
  // The stored text runs from behind the opening marks up to the final slash, so the star of the
  // closing mark is still in it. The later comment "second" does not replace it; the next one is
  // taken only after dropComment.
  EXPECT_STREQ(info->comment, " first *");
  dropComment(info);
  run("x // line\ny");
  ASSERT_NE(info->comment, nullptr);
  EXPECT_STREQ(info->comment, " line\n");
  // Has to come before the record is freed, or the next comment read would be stored through a
  // dangling pointer.
  setFunctionBeingDefined(nullptr);
  dropComment(info);
  TRACKED_FREE(info);
}

// --- Macros --------------------------------------------------------------------

struct ExpansionCase {
  const char* name;
  // The expected text covers a single line, so a case may have no ordinary line before the one it
  // expands.
  const char* text;  // directives, then the line to expand
  const char* expanded;
  std::vector<std::string> messages;
};

class MacroExpansion : public PreprocessorTest,
                       public ::testing::WithParamInterface<ExpansionCase> {};

TEST_P(MacroExpansion, GivesTheText) {
  EXPECT_EQ(expand(GetParam().text), GetParam().expanded);
  EXPECT_EQ(gMessages, GetParam().messages);
}

// Rows that look alike differ in their blanks: an object-like macro with an empty body is one
// blank, so "a E b" gets three, while a call whose argument is empty leaves nothing and "a F() b"
// gets two. Arguments beside ## are pasted as written, which gives NM and not 12. A result may
// take a list that follows it: G(0) gives F, and F then takes (5). A call with the wrong number of
// arguments stays as text, with one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacroExpansion,
    ::testing::Values(
        ExpansionCase{"ObjectLike", "#define N 10\nint a[N];", "int a[10];", {}},
        ExpansionCase{"FunctionLike",
                      "#define MAX(a,b) ((a)>(b)?(a):(b))\nMAX(1,2)",
                      "((1)>(2)?(1):(2))",
                      {}},
        ExpansionCase{"BlankBeforeTheList",
                      "#define MAX(a,b) ((a)>(b)?(a):(b))\nMAX (1,2)",
                      "((1)>(2)?(1):(2))",
                      {}},
        ExpansionCase{"NameWithoutList", "#define MAX(a,b) ((a)>(b)?(a):(b))\nMAX", "MAX", {}},
        ExpansionCase{"Stringise", "#define STR(x) #x\nSTR(a \"b\")", "\"a \\\"b\\\"\"", {}},
        ExpansionCase{"StringiseAfterBlank", "#define STR(x) # x\nSTR(a\\b)", "\"a\\\\b\"", {}},
        ExpansionCase{"StringiseCollapsesBlanks", "#define STR(x) #x\nSTR(a  \t b)", "\"a b\"", {}},
        ExpansionCase{"Paste", "#define CAT(a,b) a##b\nCAT(x,1)", "x1", {}},
        ExpansionCase{"PasteWithBlanks", "#define CAT(a,b) a ## b\nCAT(x, y)", "xy", {}},
        ExpansionCase{"PastedArgumentsAreNotExpanded",
                      "#define N 1\n#define M 2\n#define CAT(a,b) a##b\nCAT(N,M)",
                      "NM",
                      {}},
        ExpansionCase{"ObjectLikeKeepsPaste", "#define P a ## b\nP", "a ## b", {}},
        ExpansionCase{"NestedCall", "#define F(x) x\nF(F(1))", "1", {}},
        ExpansionCase{"SelfReference", "#define R R\nR", "R", {}},
        ExpansionCase{"MutualReference", "#define A B\n#define B A\nA B", "A B", {}},
        ExpansionCase{"ArgumentsExpandFirst", "#define N 4\n#define F(x) [x]\nF(N)", "[4]", {}},
        ExpansionCase{"WholeParameterNamesOnly", "#define G(ab) a\nG(1)", "a", {}},
        ExpansionCase{"ParametersNotInQuotes", "#define Q(x) \"x\" 'x' x\nQ(1)", "\"x\" 'x' 1", {}},
        ExpansionCase{"EmptyParameterList", "#define F() done\nF()", "done", {}},
        ExpansionCase{"EmptyArgument", "#define F(x) [x]\nF()", "[]", {}},
        ExpansionCase{"ExpansionToNothing", "#define F(x) x\na F() b", "a  b", {}},
        ExpansionCase{"EmptyMacroIsOneBlank", "#define E\na E b", "a   b", {}},
        ExpansionCase{"ParenthesesAndBracesNest",
                      "#define F(x) [x]\nF((a,b)) F({c,d})",
                      "[(a,b)] [{c,d}]",
                      {}},
        ExpansionCase{"CommaInQuotes", "#define F(x) [x]\nF(\",\") F(',')", "[\",\"] [',']", {}},
        ExpansionCase{"NothingInQuotes", "#define N 1\n\"N\" 'N' N", "\"N\" 'N' 1", {}},
        ExpansionCase{
            "NumbersHoldNoNames", "#define x 1\n#define u 2\n0x10 10u x", "0x10 10u 1", {}},
        ExpansionCase{"DollarIsNoPartOfAName", "#define x 1\n$x", "$1", {}},
        ExpansionCase{
            "ResultTakesFollowingArguments", "#define F(x) x\n#define G(x) F\nG(0)(5)", "5", {}},
        ExpansionCase{"WrongArgumentCount",
                      "#define F(a,b) a\nF(1) F(1,2,3)",
                      "F(1) F(1,2,3)",
                      {error(2, "Macro syntax error"), error(2, "Macro syntax error")}},
        ExpansionCase{"LookAheadStaysOnTheLine", "#define F(x) x\nF", "F", {}},
        ExpansionCase{"AccentedLetterInReplacement",
                      "#define Q(x) \"\xC3\xA9\xFF\" x\nQ(1)",
                      "\"\xC3\xA9\xFF\" 1",
                      {}},
        ExpansionCase{"MarkBytesInReplacement",
                      "#define Q(a,b) \x80\x81\x01 b a\nQ(1,2)",
                      "\x80\x81\x01 2 1",
                      {}},
        ExpansionCase{"HighBytesInArguments", "#define Q(x) <x>\nQ(\xE9\x80)", "<\xE9\x80>", {}},
        ExpansionCase{"PredefinedLine", "\n\n__LINE__", "3", {}},
        ExpansionCase{"PredefinedFile", "__FILE__", "\"STRING\"", {}},
        ExpansionCase{"PredefinedStdc", "__STDC__", "1", {}},
        ExpansionCase{
            "EngineConstantForm", "#define WITH_BLANKS   a   b   \n[WITH_BLANKS]", "[a   b]", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// In the layout 'A' is a capital, 'a' a small letter, '9' a digit and '_' a
// digit or a blank; anything else stands for itself.
bool matchesLayout(const std::string& text, const std::string& layout) {
  // Equal lengths are needed before the loop, which uses one index for both strings.
  if (text.size() != layout.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The character functions of the C library are undefined for negative values, which a plain
    // char may hold.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (layout[i]) {
      case 'A':
        if (!std::isupper(c)) return false;
        break;
      case 'a':
        if (!std::islower(c)) return false;
        break;
      case '9':
        if (!std::isdigit(c)) return false;
        break;
      case '_':
        // Accepts a day below ten padded with a blank as well as with a zero.
        if (!std::isdigit(c) && c != ' ') return false;
        break;
      default:
        if (text[i] != layout[i]) return false;
        break;
    }
  }
  return true;
}

// Checks the shape alone, since the clock moves on between the expansion and the check. The
// replacement is looked up after the expansion because it is the text made for that use which must
// be permanent.
TEST_F(PreprocessorTest, DateAndTimeTakeTheLocalClock) {
  const std::string date = expand("__DATE__");
  const std::string time = expand("__TIME__");
  EXPECT_TRUE(matchesLayout(date, "\"Aaa _9 9999\"")) << date;
  EXPECT_TRUE(matchesLayout(time, "\"99:99:99\"")) << time;
  // The new text is permanent: no rollback takes it.
  const MemoryRecord* record = recordOf(macro("__TIME__")->replacement);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->mark, kMarkPermanent);
}

TEST_F(PreprocessorTest, ArgumentListsContinueOnTheNextLine) {
  EXPECT_EQ(run("#define F(a,b) a+b\nx = F(1,\n2) * 3;\ny"), (Lines{"x = 1+2 * 3;", "y", ""}));
  EXPECT_EQ(gMessages, std::vector<std::string>{});
  // Trailing blanks of an argument stay.
  EXPECT_EQ(run("#define F(a,b) a+b\nF(1\n,\n2)"), (Lines{"1 +2", ""}));
  // Lines read for the list count.
  EXPECT_EQ(run("#define F(a,b) a+b\nF(1,\n2)\n#error here"), (Lines{"1+2", ""}));
  EXPECT_EQ(gMessages, std::vector<std::string>{error(4, "here")});
}

// G(0) leaves F, whose own list opens on this line and closes on the next. The expansion therefore
// reads on for a call that came out of a result, and puts the rest of that line, " tail", behind
// it.
TEST_F(PreprocessorTest, GroupsAfterACallContinueOnTheNextLine) {
  EXPECT_EQ(run("#define F(x) x\n#define G(x) F\nG(0)(\n7) tail"), (Lines{"7 tail", ""}));
  EXPECT_EQ(gMessages, std::vector<std::string>{});
}

// With no text left the call is given up and its characters come out as they were, with a blank
// for the line end. That line also ends the input, so no empty one follows.
TEST_F(PreprocessorTest, ListOpenAtTheEndOfTheText) {
  EXPECT_EQ(run("#define F(a,b) a+b\nF(1,"), (Lines{"F(1, "}));
  EXPECT_EQ(gMessages, std::vector<std::string>{error(
                           consoleLine_, "Illegal line continuation during macro expansion")});
  gMessages.clear();
  // F gets one parameter in the next text instead of two. Without the rollback that would add a
  // re-declaration message and keep the old form.
  preprocessorRollback(mark_);
  // The open group joins the result, whose own call is then not closed.
  EXPECT_EQ(run("#define F(x) x\n#define G(x) F\nG(0)(1"), (Lines{"F(1"}));
  EXPECT_EQ(gMessages,
            (std::vector<std::string>{
                error(consoleLine_, "Illegal line continuation during macro expansion"),
                error(consoleLine_, "Missing `)'"), error(consoleLine_, "Macro syntax error")}));
}

TEST_F(PreprocessorTest, ConsoleLinesCannotContinueAList) {
  run("#define F(a,b) a+b");
  const char* typed[] = {"F(1,", "2)"};
  // A lambda passed as a plain function pointer cannot capture, so the position and the lines are
  // static. They are set by assignment because a static's initialiser runs once, and the test may
  // be repeated in the same process.
  static size_t next;
  next = 0;
  static const char** lines;
  lines = typed;
  setConsoleInput([](const char*) -> const char* { return next < 2 ? lines[next++] : nullptr; },
                  nullptr);
  // A console line is a complete input, so the open list does not take "2)" from the editor. The
  // call comes out unexpanded, and the message carries the number of the console line just read.
  EXPECT_STREQ(nextSourceLine(), "F(1,");
  EXPECT_TRUE(sourceLineEndsInput());
  EXPECT_EQ(gMessages, std::vector<std::string>{error(
                           consoleLine_ + 1, "Illegal line continuation during macro expansion")});
}

// Forms are compared, not spellings. F(a) a and F(b) b are equal because parameters are stored by
// number, and an empty body equals one of blanks. A conflicting definition is reported and
// dropped, so N stays 1 and F keeps its one parameter.
TEST_F(PreprocessorTest, RedefinitionMustBeIdentical) {
  run("#define N 1\n#define N 1\n#define F(a) a\n#define F(b) b\n#define E\n#define E  \n#define N "
      "2\n#define F(a,b) a");
  EXPECT_EQ(gMessages, (std::vector<std::string>{error(7, "Re-declaration of macro N"),
                                                 error(8, "Re-declaration of macro F")}));
  EXPECT_STREQ(macro("N")->replacement, "1");
  EXPECT_EQ(macro("F")->parameterCount, 1);
}

TEST_F(PreprocessorTest, StoredFormOfAMacro) {
  run("#define CAT(first, second) first ## -second\n#define E\n#define E2\n#define ONE(x) x \xE9");
  const Macro* cat = macro("CAT");
  ASSERT_NE(cat, nullptr);
  EXPECT_EQ(cat->parameterCount, 2);
  // A parameter is stored as the byte 0x80 and its number counted from 1, so its name is not kept.
  // The ## and the blanks around it are gone; what remains of them is the paste flag.
  EXPECT_EQ(std::string(cat->replacement), std::string("\x80\x01-\x80\x02"));
  // The flags are indexed by parameter number, so the first parameter is at 1. It stands beside
  // the ##; the second does not, as the minus sign is between them.
  EXPECT_EQ(cat->pasteFlags[1], 1);
  EXPECT_EQ(cat->pasteFlags[2], 0);
  EXPECT_EQ(cat->hash, macroHash("CAT"));
  EXPECT_STREQ(cat->fileName, "STRING");
  EXPECT_STREQ(macro("E")->replacement, " ");
  EXPECT_EQ(macro("E")->replacement, macro("E2")->replacement);  // one shared blank
  // A byte from the upper half is stored behind 0x81, so that it cannot be taken for the 0x80 that
  // announces a parameter.
  EXPECT_EQ(std::string(macro("ONE")->replacement), std::string("\x80\x01 \x81\xE9"));
}

TEST_F(PreprocessorTest, MacroHashSumsLittleEndianChunks) {
  EXPECT_EQ(macroHash(""), 0u);
  EXPECT_EQ(macroHash("A"), 0x41u);
  EXPECT_EQ(macroHash("ABCD"), 0x44434241u);
  // Four bytes form a chunk with the first byte lowest. The two left over fill the low end of the
  // last one: 'E' is 0x45 and 'F' is 0x46, which makes 0x4645.
  EXPECT_EQ(macroHash("ABCDEF"), 0x44434241u + 0x4645u);
  // The first chunk is 0xFFFFFFFF and the second is 1, so the 32-bit sum comes back to 0.
  EXPECT_EQ(macroHash("\xFF\xFF\xFF\xFF\x01"), 0u);  // wraps around
}

TEST_F(PreprocessorTest, DefinitionFaults) {
  struct Row {
    const char* name;
    const char* text;
    const char* macroName;
    // Whether the macro is in the table after the fault. An unclosed parameter list prevents the
    // definition; the other faults are reported and the macro is stored nevertheless.
    bool stored;
    std::string message;
  };
  const Row rows[] = {
      {"ListNotClosed", "#define F(a, b a", "F", false, error(1, "Illegal macro definition")},
      {"BeginsWithPaste", "#define P(x) ## x", "P", true,
       error(1, "macro definition begins with ##")},
      {"EndsWithPaste", "#define P(x) x ##", "P", true, error(1, "macro definition ends with ##")},
      {"OpenCharacter", "#define Q(x) \\'x", "Q", true,
       error(1, "Missing end ' in macro token sequence")},
      {"OpenString", "#define Q(x) \\\"x", "Q", true,
       error(1, "Missing end \" in macro token sequence")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    gMessages.clear();
    run(row.text);
    EXPECT_EQ(gMessages, std::vector<std::string>{row.message});
    EXPECT_EQ(findMacro(row.macroName) >= 0, row.stored);
    // P and Q appear in two rows each with different bodies, so a macro left over would add a
    // re-declaration message to the next row. The lookup has to be done before this.
    preprocessorRollback(mark_);
  }
}

// Parameters are numbered from 1: a count of 3 gives "p1,p2,p3".
std::string parameterList(int32_t count) {
  std::string list;
  for (int32_t i = 1; i <= count; ++i) list += (i > 1 ? ",p" : "p") + std::to_string(i);
  return list;
}

// Tests both sides of the limit. Argument number i is the number i itself, so "128 1 127" shows
// that the last parameters reach the right arguments. One more parameter makes the definition
// illegal, and nothing is stored.
TEST_F(PreprocessorTest, AtMost128Parameters) {
  std::string arguments;
  for (int32_t i = 1; i <= 128; ++i) arguments += (i > 1 ? "," : "") + std::to_string(i);
  EXPECT_EQ(
      expand("#define WIDE(" + parameterList(128) + ") p128 p1 p127\nWIDE(" + arguments + ")"),
      "128 1 127");
  EXPECT_EQ(gMessages, std::vector<std::string>{});
  run("#define WIDER(" + parameterList(129) + ") p1");
  EXPECT_EQ(gMessages, std::vector<std::string>{error(1, "Illegal macro definition")});
  EXPECT_EQ(findMacro("WIDER"), -1);
}

// The second word is the name without its first letter, 299 letters of the same kind. If names
// were cut to a shorter length the two would look equal and both would be replaced.
TEST_F(PreprocessorTest, LongNamesAreReadWhole) {
  const std::string name(300, 'n');
  EXPECT_EQ(expand("#define " + name + " long\n" + name + " " + name.substr(1)),
            "long " + name.substr(1));
  EXPECT_EQ(gMessages, std::vector<std::string>{});
}

TEST_F(PreprocessorTest, GuardOverflowLeavesTheWord) {
  std::string text;
  for (int32_t i = 0; i < 300; ++i)
    text += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
  EXPECT_EQ(expand(text + "M0"), "M256");
  EXPECT_EQ(gMessages, std::vector<std::string>{error(301, "Macro syntax error")});
}

// Every level doubles its argument, so 30 levels would make 2 to the power of 30 copies of "1".
// The expansion has to give up with a single message before the line grows beyond 4 MiB.
TEST_F(PreprocessorTest, RunawayExpansionStops) {
  std::string call = "1";
  for (int32_t i = 0; i < 30; ++i) call = "D(" + call + ")";
  const std::string line = expand("#define D(x) x x\n" + call);
  EXPECT_EQ(gMessages, std::vector<std::string>{error(2, "Macro syntax error")});
  EXPECT_LE(line.size(), size_t(4) << 20);
}

// The text is split at its first equals sign, so "SPACED=a=b" defines SPACED as a=b. With no sign
// the value is 1; with nothing behind the sign it is one blank, as for an empty #define.
TEST_F(PreprocessorTest, EngineConstantsFromText) {
  defineMacroText("BOTH_AXIS=3");
  defineMacroText("FLAG");
  defineMacroText("EMPTY=");
  defineMacroText("SPACED=a=b");
  EXPECT_EQ(expand("BOTH_AXIS FLAG [EMPTY] SPACED"), "3 1 [ ] a=b");
}

// Removing a name that was not defined is silent, and the removed one comes out as an ordinary
// word again.
TEST_F(PreprocessorTest, UndefRemovesAndForgets) {
  EXPECT_EQ(run("#define A 1\n#undef A\n#undef NEVER\nA"), (Lines{"A", ""}));
  EXPECT_EQ(gMessages, std::vector<std::string>{});
}

// --- Conditionals ----------------------------------------------------------

class Conditionals : public PreprocessorTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Conditionals, TakeTheRightLines) {
  EXPECT_EQ(run(GetParam().text), GetParam().lines);
  EXPECT_EQ(gMessages, std::vector<std::string>{});
  // Skipped lines must still count their nested #if and #endif, or the depth would not return to
  // 0.
  EXPECT_EQ(conditionalDepth(), 0);
}

// Within skipped lines a nested #elif or #else must not switch the output on, whatever its
// condition. An empty #elif is false, unlike an empty #if. Division and remainder by zero give the
// left operand. The most negative number divided by -1 overflows 32 bits and traps on some
// processors, so the expected results are that same number and a remainder of 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Conditionals,
    ::testing::Values(
        LineCase{"ElifAfterFalse", "#if 0\na\n#elif 1\nb\n#else\nc\n#endif", {"b", ""}},
        LineCase{"FirstOfTrueBranches", "#if 1\na\n#elif 1\nb\n#else\nc\n#endif", {"a", ""}},
        LineCase{"ElseAfterFalse", "#if 0\na\n#elif 0\nb\n#else\nc\n#endif", {"c", ""}},
        LineCase{
            "OnlyOneElifTakes", "#if 0\na\n#elif 1\nb\n#elif 1\nc\n#else\nd\n#endif", {"b", ""}},
        LineCase{"NestedInSkippedLines",
                 "#if 0\n#if 1\na\n#else\nb\n#endif\nc\n#else\nd\n#endif",
                 {"d", ""}},
        LineCase{"NestedElifInSkippedLines",
                 "#if 1\nx\n#else\n#if 0\n#elif 1\ny\n#endif\n#endif\nz",
                 {"x", "z", ""}},
        LineCase{"NestedTaken", "#if 1\n#if 0\na\n#else\nb\n#endif\nc\n#endif", {"b", "c", ""}},
        LineCase{"EmptyElifIsFalse", "#if 0\na\n#elif\nb\n#else\nc\n#endif", {"c", ""}},
        LineCase{"Ifdef", "#define D\n#ifdef D\na\n#endif\n#ifdef U\nb\n#endif", {"a", ""}},
        LineCase{"Ifndef", "#define D\n#ifndef D\na\n#endif\n#ifndef U\nb\n#endif", {"b", ""}},
        LineCase{"IfdefNameEndsAtABlank", "#define D\n#ifdef D extra\na\n#endif", {"a", ""}},
        LineCase{"SkippedDefinesNothing", "#if 0\n#define N 1\n#endif\nN", {"N", ""}},
        LineCase{"SkippedConsoleLine", "#if 0\n:rm x\n#endif\ny", {"y", ""}},
        LineCase{"ExpressionWithMacros",
                 "#define V 3\n#if V * 2 == 6 && defined(V)\nyes\n#endif",
                 {"yes", ""}},
        LineCase{"DivisionByZeroLeavesTheLeft",
                 "#if 7 / 0 == 7 && 7 % 0 == 7\nyes\n#endif",
                 {"yes", ""}},
        LineCase{"MostNegativeByMinusOne",
                 "#if -2147483648 / -1 == -2147483648 && -2147483648 % -1 == 0\nyes\n#endif",
                 {"yes", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreprocessorTest, IfProbesThroughError) {
  struct Row {
    const char* condition;
    std::vector<std::string> messages;
  };
  const Row rows[] = {
      {"#if defined()", {error(1, "Missing identifier")}},
      {"#if defined", {error(1, "Missing identifier")}},
      {"#if (1", {error(1, "Unbalanced parenthesis"), error(2, "taken")}},
      {"#if sizeof(int)", {error(1, "Illegal sizeof operator")}},
      {"#if 1 +", {error(1, "Illegal constant expression"), error(2, "taken")}},
      {"#if --1", {error(1, "-- not allowed in operand of #if"), error(2, "taken")}},
      {"#if '\\q' == 113",
       {error(1, "Illegal character escape sequence `\\q'"), error(2, "taken")}},
      {"#if 'a' == 97 && '\\n' == 10", {error(2, "taken")}},
      {"#if -1 < 0u", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.condition);
    gMessages.clear();
    run(std::string(row.condition) + "\n#error taken\n#endif");
    EXPECT_EQ(gMessages, row.messages);
  }
}

TEST_F(PreprocessorTest, ConditionalsDoNotOutliveTheRollback) {
  pushStringSource("#if 0\nx");
  EXPECT_STREQ(nextSourceLine(), "");
  EXPECT_EQ(conditionalDepth(), 1);
  // The text ended inside its #if, so the open conditional is still there. Left in place it would
  // skip the "y" read next.
  preprocessorRollback(mark_);
  EXPECT_EQ(conditionalDepth(), 0);
  EXPECT_EQ(run("y"), (Lines{"y", ""}));
}

// --- Pragmas -----------------------------------------------------------------

TEST_F(PreprocessorTest, PointerPragmasSetTheDefaultOfNewPointers) {
  pushStringSource("#pragma push_unsafeptr\nchar* p;\n#pragma pop_ptr\nchar* q;");
  EXPECT_STREQ(nextSourceLine(), "char* p;");
  TypeNode* declared = newTypeNode(kTypePointer, nullptr);
  ASSERT_NE(declared, nullptr);
  EXPECT_TRUE(declared->flags & kTypeFlagUnsafe);
  freeType(declared);
  EXPECT_STREQ(nextSourceLine(), "char* q;");
  declared = newTypeNode(kTypePointer, nullptr);
  ASSERT_NE(declared, nullptr);
  EXPECT_FALSE(declared->flags & kTypeFlagUnsafe);
  freeType(declared);
  readToEnd();
}

// A push saves the current default and sets a new one; a pop brings the saved one back. Starting
// from 1, the three pushes save 1, 0 and 1, so the pops give 1, 0 and 1. A pop on an empty stack
// changes nothing, and the next push and pop still pair up.
TEST_F(PreprocessorTest, PointerDefaultStack) {
  struct Step {
    const char* pragma;
    int32_t safe;
  };
  const Step steps[] = {
      {"pop_ptr", 1},  // nothing to pop: stays safe
      {"push_unsafeptr", 0}, {"push_safeptr", 1},   {"push_unsafeptr", 0},
      {"pop_ptr", 1},        {"pop_ptr", 0},        {"pop_ptr", 1},
      {"pop_ptr", 1},        {"push_unsafeptr", 0},  // the stack is empty again, not below empty
      {"pop_ptr", 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pragma);
    run(std::string("#pragma ") + step.pragma);
    EXPECT_EQ(pointerDefault(), step.safe);
  }
  // Nothing bounds the number of pushes.
  std::string text;
  for (int32_t i = 0; i < 300; ++i)
    text += i % 2 ? "#pragma push_safeptr\n" : "#pragma push_unsafeptr\n";
  run(text);
  // Push number i set the default to i % 2, so the values are checked from the last push
  // backwards. The final pop uncovers the default from before the first push.
  for (int32_t i = 299; i >= 0; --i) {
    EXPECT_EQ(pointerDefault(), i % 2);
    run("#pragma pop_ptr");
  }
  EXPECT_EQ(pointerDefault(), 1);
  EXPECT_EQ(gMessages, std::vector<std::string>{});
}

TEST_F(PreprocessorTest, PragmaFromAMacroAndUnrecognisedPragma) {
  run("#define UNSAFE push_unsafeptr\n#pragma UNSAFE\n\n#pragma once");
  EXPECT_EQ(pointerDefault(), 0);
  EXPECT_EQ(gMessages,
            std::vector<std::string>{"Warning: Unrecognised pragma (once): STRING line  4\n"});
  EXPECT_EQ(errorCount(), 0);
  EXPECT_FALSE(errorFlag());
  // Takes back the push made through the macro, so that no saved default stays on the stack.
  run("#pragma pop_ptr");
}

// --- Console lines and the console source ------------------------------------

TEST_F(PreprocessorTest, CommandLinesPassUnchanged) {
  // The x behind :rm is a macro but is not expanded, since the command needs the name itself.
  // Comments are still removed. The preprocessor only hands the command on, so x is still defined
  // on the last line.
  EXPECT_EQ(run("#define x 1\n:rm x\n:rm x // gone\nx"), (Lines{":rm x", ":rm x  ", "1", ""}));
}

TEST_F(PreprocessorTest, ConsoleSourceReadsTheLineEditor) {
  // The two hooks are lambdas without captures and can reach only statics. These keep their
  // contents between runs of the test and are therefore reset first.
  static std::vector<std::string> prompts;
  static std::vector<std::string> history;
  static std::vector<std::string> typed;
  prompts.clear();
  history.clear();
  typed = {"#define C 5", "", "x = C;", ":rm C"};
  static size_t next;
  next = 0;
  setConsoleInput(
      [](const char* prompt) -> const char* {
        prompts.emplace_back(prompt);
        return next < typed.size() ? typed[next++].c_str() : nullptr;
      },
      [](const char* line) { history.emplace_back(line); });
  // A console line is a unit of its own: every line ends the input.
  EXPECT_STREQ(nextSourceLine(), "");
  EXPECT_TRUE(sourceLineEndsInput());
  EXPECT_STREQ(nextSourceLine(), "");
  EXPECT_STREQ(nextSourceLine(), "x = 5;");
  EXPECT_TRUE(sourceLineEndsInput());
  EXPECT_STREQ(nextSourceLine(), ":rm C");
  // The editor has nothing more and returns null, which reads as an empty line that ends the
  // input.
  EXPECT_STREQ(nextSourceLine(), "");
  EXPECT_TRUE(sourceLineEndsInput());
  std::vector<std::string> expected;
  // The prompt is the number of the line about to be read. There are five fetches, so five
  // prompts: the empty line and the one answered with null use up a number as well.
  for (int32_t line = consoleLine_ + 1; line <= consoleLine_ + 5; ++line)
    expected.push_back(std::to_string(line) + ") ");
  EXPECT_EQ(prompts, expected);
  // The history gets the lines as typed, before expansion, and no empty ones.
  EXPECT_EQ(history, (std::vector<std::string>{"#define C 5", "x = C;", ":rm C"}));
}

// --- Marks and rollback ------------------------------------------------------

class PreprocessorMarks : public PreprocessorTest {
protected:
  // The base fixture comes first, since it initialises the preprocessor. The hooks then let
  // takeMarks and rollbackToMarks reach the macro table, as they do for a whole unit.
  void SetUp() override {
    PreprocessorTest::SetUp();
    MarkHooks hooks{};
    hooks.macroMark = preprocessorMark;
    hooks.rollbackMacros = preprocessorRollback;
    hooks.markPreprocessorMemory = markPreprocessorMemory;
    setMarkHooks(hooks);
  }
  // The unit is committed while the hooks are still in place, so the preprocessor takes part in
  // it. The base fixture's own rollback follows when the hooks are gone.
  void TearDown() override {
    commitUnit();
    setMarkHooks(MarkHooks{});
    PreprocessorTest::TearDown();
  }

  // Copies the names in table order, so comparing two lists also finds a macro that came back in
  // another place.
  std::vector<std::string> names() {
    std::vector<std::string> list;
    for (int32_t i = 0; i < macroCount(); ++i) list.emplace_back(macroAt(i)->name);
    return list;
  }
};

TEST_F(PreprocessorMarks, FailedUnitPutsTheTableBack) {
  run("#define OLD 1\n#define KEEP 2\n#define LAST 3");
  const Macro* old = macro("OLD");
  const std::vector<std::string> before = names();
  takeMarks();
  rollbackToMarks();  // whatever the first rollback makes for itself
  // Taken after a first round of mark and rollback, so that the later comparison counts just what
  // the unit under test leaves allocated.
  const int64_t items = liveItemCount();
  takeMarks();
  run("#undef OLD\n#define NEW 4\n#undef LAST\n#define LAST 5\n#define F(a) a##a\n#undef "
      "F\n#include <x>");
  EXPECT_EQ(findMacro("OLD"), -1);
  rollbackToMarks();
  EXPECT_EQ(names(), before);
  // The very same record must be back, not a copy. An #undef therefore may not free a macro while
  // the unit can still fail.
  EXPECT_EQ(macro("OLD"), old);
  EXPECT_STREQ(macro("LAST")->replacement, "3");
  EXPECT_EQ(findMacro("NEW"), -1);
  EXPECT_EQ(liveItemCount(), items);
}

// A lookup finds each name where a scan of the table would, however the
// table changed: macros removed from its middle and its end, defined again,
// put back by a rollback, kept by a unit that succeeded.
TEST_F(PreprocessorMarks, LookupsFindEachNameWhereAScanWould) {
  // The plain search through the table that findMacro is measured against; like it, this gives -1
  // for a name that is not there.
  auto scan = [](const std::string& name) {
    for (int32_t i = 0; i < macroCount(); ++i) {
      if (name == macroAt(i)->name) return i;
    }
    return -1;
  };
  std::vector<std::string> all;
  std::string text;
  for (int32_t i = 0; i < 300; ++i) {
    all.push_back("M" + std::to_string(i));
    text += "#define " + all.back() + " " + std::to_string(i) + "\n";
  }
  all.emplace_back("NEVER");
  auto agree = [&](const char* step) {
    for (const std::string& name : all)
      EXPECT_EQ(findMacro(name.c_str()), scan(name)) << step << ": " << name;
  };
  run(text);
  agree("defined");
  takeMarks();
  // Takes one macro from the middle and the last one, defines M10 again in a new place and removes
  // another from the middle. Indexes behind a gap move, and lookups must follow them.
  run("#undef M10\n#undef M299\n#define M10 ten\n#undef M150\n#define LATE 1");
  all.emplace_back("LATE");
  agree("removed and defined again");
  rollbackToMarks();
  agree("rolled back");
  EXPECT_STREQ(macro("M10")->replacement, "10");
  takeMarks();
  run("#undef M0\n#undef M1\n#define M1 one");
  // Taking new marks accepts the unit before it, so M0 stays away and M1 keeps its new text.
  takeMarks();
  agree("kept");
  EXPECT_EQ(findMacro("M0"), -1);
  EXPECT_STREQ(macro("M1")->replacement, "one");
}

TEST_F(PreprocessorMarks, EngineConstantsComeBack) {
  defineMacroText("BOTH_AXIS=3");
  takeMarks();
  // Constants defined by the engine can be removed and redefined by a text like others, and a
  // failed unit must give them back.
  run("#undef BOTH_AXIS\n#define BOTH_AXIS 9");
  rollbackToMarks();
  EXPECT_EQ(expand("BOTH_AXIS"), "3");
}

TEST_F(PreprocessorMarks, SucceededUnitReleasesWhatItRemoved) {
  run("#define OLD 1");
  const Macro* old = macro("OLD");
  takeMarks();
  run("#undef OLD\n#define NEW 2");
  takeMarks();  // the unit succeeded
  // The removed macro was held until the new marks were taken and is released with them. From here
  // old is good only as a key for this lookup and must not be read through.
  EXPECT_EQ(recordOf(old), nullptr);
  EXPECT_EQ(findMacro("OLD"), -1);
  EXPECT_GE(findMacro("NEW"), 0);
  // What the succeeded unit did stays through a later failure.
  run("#define LATER 3");
  // Goes back to the latest marks, taken after the first unit, so it removes LATER and nothing
  // from before.
  rollbackToMarks();
  EXPECT_EQ(findMacro("OLD"), -1);
  EXPECT_GE(findMacro("NEW"), 0);
  EXPECT_EQ(findMacro("LATER"), -1);
}

TEST_F(PreprocessorMarks, RollbackPopsSourcesAndIncludePaths) {
  ASSERT_EQ(addIncludePath("/kept"), 1);
  takeMarks();
  ASSERT_EQ(addIncludePath("/added"), 1);
  // The source is left half read with its #if open. The rollback has to drop both, or the next
  // unit would read on with "y" under a condition that is not its own.
  pushStringSource("#if 1\nx\ny");
  EXPECT_STREQ(nextSourceLine(), "x");
  EXPECT_EQ(inputSourceDepth(), 2);
  rollbackToMarks();
  EXPECT_EQ(inputSourceDepth(), 1);
  EXPECT_EQ(conditionalDepth(), 0);
  EXPECT_EQ(includePathCount(), 1);
  // The path was added before the marks and survives the rollback, so it is removed by hand. The
  // result 1 also shows that it was still there.
  EXPECT_EQ(removeIncludePath("/kept"), 1);
}

TEST_F(PreprocessorMarks, ReachableMemoryIncludesEveryMacro) {
  run("#define A 1\n#define F(x) x##x\n#define E");
  const Macro* f = macro("F");
  // The marks of everything else are put back afterwards.
  std::vector<std::pair<void*, int8_t>> marks;
  // Saves the mark of every record in use before the next call changes some of them. Slots with a
  // null pointer hold no allocation and are passed over.
  const MemoryBucket* buckets = memoryBuckets();
  for (int32_t b = 0; b < kMemoryBucketCount; ++b) {
    for (int32_t i = 0; i < buckets[b].used; ++i) {
      if (buckets[b].records[i].pointer != nullptr)
        marks.emplace_back(buckets[b].records[i].pointer, buckets[b].records[i].mark);
    }
  }
  markPreprocessorMemory(kMarkReachable);
  // A macro is several allocations: the record, its name, its replacement and its paste flags.
  // Marking the record alone would leave the others looking unreachable.
  EXPECT_EQ(recordOf(f)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(f->name)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(f->replacement)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(f->pasteFlags)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(macro("A")->replacement)->mark, kMarkReachable);
  // The blank shared by empty macros is not a tracked allocation, so it has no record, and the
  // marking must cope with that.
  EXPECT_EQ(recordOf(macro("E")->replacement), nullptr);  // the shared blank
  for (const auto& [pointer, mark] : marks) setMemoryMark(__FILE__, __LINE__, pointer, mark);
}

// --- Include paths -----------------------------------------------------------

TEST_F(PreprocessorTest, IncludePathList) {
  EXPECT_EQ(addIncludePath("/a"), 1);
  EXPECT_EQ(addIncludePath("/b"), 1);
  // A path that is already in the list is accepted with 1 but not added again, so the count stays
  // 2. An empty path is refused with 0.
  EXPECT_EQ(addIncludePath("/a"), 1);
  EXPECT_EQ(addIncludePath(""), 0);
  EXPECT_EQ(includePathCount(), 2);
  // The list goes to the standard output and not through the output hook, so gMessages would not
  // show it.
  testing::internal::CaptureStdout();
  listIncludePaths();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "/a\n/b\n");
  EXPECT_EQ(removeIncludePath("/c"), 0);
  EXPECT_EQ(removeIncludePath("/a"), 1);
  EXPECT_EQ(removeIncludePath("/a"), 0);
  // The list feeds nothing: includes fail all the same.
  run("#include \"b.h\"");
  EXPECT_EQ(gMessages, std::vector<std::string>{error(1, "failed to open include file b.h")});
  EXPECT_EQ(removeIncludePath("/b"), 1);
}

}  // namespace
