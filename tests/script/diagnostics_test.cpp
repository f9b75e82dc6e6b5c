/*
 * Checks the compiler's message reporting and its token-level error recovery by replacing the
 * outside connections with fakes. The fixture installs a hook that stores output text, a line
 * source that returns a settable number and a token source that replays a list of codes. A test
 * then reports an error or asks for a token, and compares the stored text, the error count, the
 * two flags and the counters of the fake lexer. The fakes are plain functions, so their state
 * lives in globals that must be reset before each case.
 */
#include "script/diagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/input_sources.h"
#include "script/tokens.h"

namespace {

std::vector<std::string> gMessages;
int32_t gLine = 0;

// Builds a std::string from the text, so the stored message stays valid after the caller reuses or
// releases its buffer.
void collect(const char* text) { gMessages.emplace_back(text); }
int32_t fixedLine() { return gLine; }

// A scripted lexer: hands out the codes in order, then the end of input.
struct ScriptedTokens {
  std::vector<int32_t> codes;
  // Index of the next code to hand out; a give-back lowers it, while reads keeps counting every
  // call, including those that return end of input.
  size_t next = 0;
  size_t reads = 0;
  int32_t givenBack = 0;
  int32_t droppedStrings = 0;
};
ScriptedTokens gTokens;

// Past the last code it returns 0 without moving next, so the end of input can be read repeatedly.
// With one code in the list, two calls leave reads at 2 and next at 1.
int32_t readScripted() {
  ++gTokens.reads;
  return gTokens.next < gTokens.codes.size() ? gTokens.codes[gTokens.next++] : 0;
}
void giveBackScripted() {
  ++gTokens.givenBack;
  if (gTokens.next > 0) --gTokens.next;
}
void dropScripted() { ++gTokens.droppedStrings; }
const TokenSource kScriptedSource = {readScripted, giveBackScripted, dropScripted};

class DiagnosticsTest : public ::testing::Test {
protected:
  // Also called directly inside tests to start a fresh case, because the framework runs it only
  // once per TEST_F. The counters and flags belong to the diagnostics code and outlive a test, so
  // they are cleared here too.
  void SetUp() override {
    gMessages.clear();
    gLine = 1;
    gTokens = ScriptedTokens{};
    setOutputHook(collect);
    setLineSource(fixedLine);
    setTokenSource(&kScriptedSource);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }
  // Unhooks this file's functions and clears the state, so tests elsewhere in the same program
  // don't inherit them.
  void TearDown() override {
    setOutputHook(nullptr);
    setLineSource(nullptr);
    setTokenSource(nullptr);
    clearErrorCount();
    clearErrorFlag();
    clearRecovery();
  }
  // Replaces only the codes and leaves next and the counters alone, so it has to come after SetUp,
  // which would wipe the list.
  void tokens(std::vector<int32_t> codes) { gTokens.codes = std::move(codes); }
};

TEST_F(DiagnosticsTest, ErrorReachesTheHookAsOneLineWithItsArguments) {
  gLine = 7;
  compileError("Unknown identifier %s", "score");
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 7: Unknown identifier score\n");
  EXPECT_EQ(errorCount(), 1);
  EXPECT_EQ(errorFlag(), 1);
  EXPECT_EQ(recovering(), 1);
}

TEST_F(DiagnosticsTest, MessageTextsKeepTheirOwnLayout) {
  struct Row {
    const char* name;
    // A lambda without captures converts to this plain function pointer, which lets each row carry
    // its own argument types.
    void (*report)();
    bool warning;
    int32_t line;
    const char* expected;
  };
  // Each message is reported with the argument the parser would give it.
  const Row rows[] = {
      {"redeclaration keeps its blank and newline",
       [] { compileError(" Redeclaration of parameter `%s'\n", "x"); }, false, 4,
       "Error: line 4:  Redeclaration of parameter `x'\n\n"},
      {"character argument", [] { compileError("illegal binary operation to `%c'", '%'); }, false,
       2, "Error: line 2: illegal binary operation to `%'\n"},
      {"missing label with its line",
       [] { compileError("Missing label `%s' defined at line %d", "out", 3); }, false, 9,
       "Error: line 9: Missing label `out' defined at line 3\n"},
      {"unreachable code warning", [] { compileWarning("Unreachable code at line %d", 10); }, true,
       12, "Warning: line 12: Unreachable code at line 10\n"},
      {"warning with a name",
       [] { compileWarning("Flow reaches end of non-void function `%s'", "f"); }, true, 5,
       "Warning: line 5: Flow reaches end of non-void function `f'\n"},
  };
  for (const Row& row : rows) {
    SetUp();
    gLine = row.line;
    row.report();
    ASSERT_EQ(gMessages.size(), 1u) << row.name;
    EXPECT_EQ(gMessages[0], row.expected) << row.name;
    EXPECT_EQ(errorFlag(), row.warning ? 0 : 1) << row.name;
    EXPECT_EQ(recovering(), row.warning ? 0 : 1) << row.name;
  }
}

// The first error turns recovery on, and while it is on a further error is neither printed nor
// counted.
TEST_F(DiagnosticsTest, SecondErrorOfAStatementIsHeldBack) {
  compileError("Declaration error");
  compileError("Unknown identifier %s", "y");
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 1: Declaration error\n");
  EXPECT_EQ(errorCount(), 1);
}

// Warnings ignore the recovery state and raise the same counter as errors, so one of each gives 2,
// but they set neither flag.
TEST_F(DiagnosticsTest, WarningsPassDuringRecoveryAndOnlyCount) {
  compileError("Syntax error");
  compileWarning("Empty function definition");
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[1], "Warning: line 1: Empty function definition\n");
  EXPECT_EQ(errorCount(), 2);

  SetUp();
  compileWarning("Array of chars is too long");
  EXPECT_EQ(errorCount(), 1);
  EXPECT_EQ(errorFlag(), 0) << "a unit with only warnings still runs";
  EXPECT_EQ(recovering(), 0);
}

// Outside recovery just one token is read: the semicolon is used up, the parenthesis stays unread
// and the result is 0.
TEST_F(DiagnosticsTest, ExpectedTokenMissingReportsAndConsumesIt) {
  gLine = 3;
  tokens({';', ')'});
  EXPECT_EQ(expectToken(')', " )"), 0);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 3: Expected  )\n");
  EXPECT_EQ(gTokens.next, 1u) << "the wrong token is consumed";
  EXPECT_EQ(gTokens.givenBack, 0);
}

TEST_F(DiagnosticsTest, ExpectTokenTable) {
  constexpr int32_t kIdentifier = 364;
  constexpr int32_t kString = kTokenStringConstant;
  struct Row {
    const char* name;
    bool recovering;
    std::vector<int32_t> codes;
    int32_t expected;
    int32_t result;
    size_t reads;
    int32_t givenBack;
    int32_t droppedStrings;
    bool recoveringAfter;
  };
  // During recovery, tokens are skipped until the expected one, a semicolon or the end of input. A
  // semicolon that wasn't asked for is given back yet still yields 1 and ends recovery: for
  // identifier, semicolon, parenthesis that means 2 reads and 1 give-back. Only the end of input
  // yields 0 and leaves recovery on.
  const Row rows[] = {
      {"found at once", false, {')'}, ')', 1, 1, 0, 0, false},
      {"recovery skips to the expected token",
       true,
       {kIdentifier, '+', ')'},
       ')',
       1,
       3,
       0,
       0,
       false},
      {"recovery stops at a semicolon and gives it back",
       true,
       {kIdentifier, ';', ')'},
       ')',
       1,
       2,
       1,
       0,
       false},
      {"semicolon expected is kept", true, {kIdentifier, ';'}, ';', 1, 2, 0, 0, false},
      {"skipped strings are freed", true, {kString, kString, ';'}, ';', 1, 3, 0, 2, false},
      {"end of input keeps recovery on", true, {kIdentifier}, ')', 0, 2, 0, 0, true},
  };
  for (const Row& row : rows) {
    SetUp();
    if (row.recovering) compileError("Declaration error");
    // Discards the error that started recovery, so the final check sees only what expectToken
    // itself prints.
    gMessages.clear();
    tokens(row.codes);
    EXPECT_EQ(expectToken(row.expected, " ) "), row.result) << row.name;
    EXPECT_EQ(gTokens.reads, row.reads) << row.name;
    EXPECT_EQ(gTokens.givenBack, row.givenBack) << row.name;
    EXPECT_EQ(gTokens.droppedStrings, row.droppedStrings) << row.name;
    EXPECT_EQ(recovering() != 0, row.recoveringAfter) << row.name;
    EXPECT_TRUE(gMessages.empty()) << row.name;
  }
}

// Finding the semicolon ends recovery, so the second error is printed and counted instead of being
// held back.
TEST_F(DiagnosticsTest, AfterResynchronisingTheNextErrorIsReported) {
  compileError("Declaration error");
  tokens({364, ';'});
  EXPECT_EQ(expectToken(';', " ; "), 1);
  compileError("Syntax error");
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[1], "Error: line 1: Syntax error\n");
  EXPECT_EQ(errorCount(), 2);
}

// A null token source reads as code 0, which doesn't match the semicolon, so the ordinary error
// appears.
TEST_F(DiagnosticsTest, WithoutALexerExpectTokenSeesTheEndOfInput) {
  setTokenSource(nullptr);
  EXPECT_EQ(expectToken(';', " ; "), 0);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 1: Expected  ; \n");
}

TEST_F(DiagnosticsTest, LongArgumentsAreCutToTheMessageBuffer) {
  // The second buffer holds the message length plus 512 characters.
  const char* message = "Unknown identifier %s";
  const std::string name(2000, 'n');
  compileError(message, name.c_str());
  ASSERT_EQ(gMessages.size(), 1u);
  // One place of the buffer goes to the terminator. The message has 21 characters, so 21 + 511 =
  // 532 remain: 34 of leading text and 498 of the name. The closing newline is cut off as well.
  const std::string expected =
      ("Error: line 1: Unknown identifier " + name).substr(0, strlen(message) + 511);
  EXPECT_EQ(gMessages[0], expected);
}

TEST_F(DiagnosticsTest, PrintOutputCutsAt1024AndLeavesTheFlagsAlone) {
  const std::string text(3000, 'x');
  printOutput("%s!", text.c_str());
  ASSERT_EQ(gMessages.size(), 1u);
  // The limit of 1024 includes the terminator, leaving 1023 characters; the exclamation mark is
  // lost.
  EXPECT_EQ(gMessages[0], std::string(1023, 'x'));
  printOutput("Memory item %ld is not a leak\n", 42L);
  EXPECT_EQ(gMessages[1], "Memory item 42 is not a leak\n");
  writeOutput("READ: attempted beyond allowed access area\n");
  EXPECT_EQ(gMessages[2], "READ: attempted beyond allowed access area\n");
  EXPECT_EQ(errorCount(), 0);
  EXPECT_EQ(errorFlag(), 0);
  EXPECT_EQ(recovering(), 0);
}

TEST_F(DiagnosticsTest, DefaultHookWritesToStandardError) {
  // Passing null selects the default hook rather than silencing output, so nothing reaches
  // gMessages here and stderr has to be captured before the calls.
  setOutputHook(nullptr);
  EXPECT_EQ(outputHook(), defaultOutputHook);
  ::testing::internal::CaptureStderr();
  compileWarning("Suspicious pointer conversion");
  writeOutput("Reset Local Stack Pointer\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: line 1: Suspicious pointer conversion\nReset Local Stack Pointer\n");
}

TEST_F(DiagnosticsTest, WithoutASourceTheLineIsZero) {
  setLineSource(nullptr);
  compileError("Syntax error");
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0], "Error: line 0: Syntax error\n");
}

}  // namespace
