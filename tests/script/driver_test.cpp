// The driver: units and their rollback, the engine entries, the host-call
// convention and the result display.
#include <gtest/gtest.h>

#include <string>

#include "script/function_bodies.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

// Binds the script name dres to a host int, so a test can read in C++ what a script stored.
// Teardown turns the display and sweep switches back on before the base class cleans up, so a test
// that turned one off does not change the next.
class DriverTest : public CompilerTest {
protected:
  void SetUp() override {
    CompilerTest::SetUp();
    result_ = hostVariable<int>("int dres");
  }
  void TearDown() override {
    setResultDisplayOn(true);
    setUnitSweepOn(true);
    CompilerTest::TearDown();
  }

  // What a console unit shows on the standard output.
  static std::string shown(const char* text) {
    // Googletest allows one stdout capture at a time, so a caller must not already be capturing
    // when it calls this.
    testing::internal::CaptureStdout();
    runConsoleText(text);
    return testing::internal::GetCapturedStdout();
  }

  int* result_ = nullptr;
};

TEST_F(DriverTest, EmptyTextReportsNothing) {
  EXPECT_EQ(run(""), UnitStatus::kRan);
  EXPECT_EQ(run("int donly; double dtoo;"), UnitStatus::kRan);
  EXPECT_EQ(output(), "");
}

TEST_F(DriverTest, UnitWithAnErrorIsNotRunAndLeavesNoSymbol) {
  *result_ = 0;
  // The valid dres = 1 comes before the error and still has no effect: the whole text must compile
  // before any of it runs.
  EXPECT_EQ(run("int dfresh; dres = 1; dfresh = ;"), UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Invalid assignment\n");
  EXPECT_EQ(*result_, 0);
  EXPECT_FALSE(declared("dfresh"));
  EXPECT_EQ(run("int dfresh; dfresh = 2; dres = dfresh;"), UnitStatus::kRan)
      << "the name is free again";
  EXPECT_EQ(*result_, 2);
}

TEST_F(DriverTest, UnitWithOnlyWarningsRuns) {
  // A warning leaves the status at kRan; it shows in the message output alone.
  EXPECT_EQ(run("int dwarn(void) { return; } dres = 5;"), UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: missing return value\n");
  EXPECT_EQ(*result_, 5);
}

TEST_F(DriverTest, CompiledUnitIsNotRunAndKeepsOrRollsBackLikeARunOne) {
  *result_ = 0;
  // kRan here means that the text compiled: dres stays 0 although the unit assigns 3 to it.
  EXPECT_EQ(compileScriptText("int dkept; dres = 3;", nullptr, nullptr), UnitStatus::kRan);
  EXPECT_EQ(*result_, 0);
  EXPECT_TRUE(declared("dkept"));
  EXPECT_EQ(compileScriptText("int dgone; dres = 4; dgone = ;", nullptr, nullptr),
            UnitStatus::kCompileError);
  EXPECT_EQ(output(), "Error: line 1: Invalid assignment\n");
  EXPECT_EQ(*result_, 0);
  EXPECT_FALSE(declared("dgone"));
  runClean("dkept = 5; dres = dkept;");
  EXPECT_EQ(*result_, 5);
}

TEST_F(DriverTest, RunCompiledCodeRunsACapturedBodyOnce) {
  // A null block is accepted and counts as a run that went well.
  EXPECT_EQ(runCompiledCode(nullptr), UnitStatus::kRan);
  runClean("int dcount;");
  beginCapture();
  // Defining dbody does not call it, so dcount is still 0 when the captured block runs. One run
  // gives 0 + 4 = 4; a second would give 8.
  runClean("void dbody(void) { int k; k = 4; dcount = dcount + k; }");
  endCapture();
  const CodeBlock* body = capturedCode();
  ASSERT_NE(body, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(runCompiledCode(body), UnitStatus::kRan);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  runClean("dres = dcount;");
  EXPECT_EQ(*result_, 4);
}

TEST_F(DriverTest, EngineRunsShowNothingAndConsoleRunsShowTheResult) {
  testing::internal::CaptureStdout();
  run("6 * 7;");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The same text goes through two entries: run stays silent, while the console entry prints a
  // tab, the value and a newline.
  EXPECT_EQ(shown("6 * 7;"), "\t42\n");
  EXPECT_EQ(lastResult().i, 42);
  EXPECT_EQ(lastResultTypeCode(), kTypeInt);
  setResultDisplayOn(false);
  EXPECT_EQ(shown("6 * 7;"), "");
}

TEST_F(DriverTest, ResultsShowByTheirType) {
  runClean(
      "struct DS { int a; double b; char *s; char c; } ds; union DU { int a; } du;"
      "struct DS *dnull; ds.a = 1; ds.b = 2.5; ds.s = \"hi\"; ds.c = 'x';");
  struct Row {
    const char* text;
    const char* shown;
  };
  // A char constant has type int, so 'a' shows as 97, and the char member 'x' likewise as 120. In
  // a struct a comma follows each member, and a backspace then steps back over the last one.
  // 4000000000 is above the int maximum of 2147483647 and must not wrap to a negative number.
  const Row rows[] = {
      {"3;", "\t3\n"},
      {"-3;", "\t-3\n"},
      {"4000000000u;", "\t4000000000\n"},
      {"-5L;", "\t-5\n"},
      {"4000000000;", "\t4000000000\n"},
      {"2.5;", "\t2.5\n"},
      {"1.0 / 3;", "\t0.333333333\n"},
      {"'a';", "\t97\n"},
      {"\"abc\";", "\tabc\n"},
      {"(void) 0;", "\t(void)\n"},
      {"{ 1; }", "\t(void)\n"},
      {"ds;", "\t{1,2.5,hi,120,\b}\n"},
      {"du;", "\t(Union)\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(shown(row.text), row.shown) << row.text;
  EXPECT_EQ(output(), "");
}

TEST_F(DriverTest, FormattedTextIsNeverCut) {
  // The name has 601 characters and the first format uses it twice, which makes a text of 1213
  // characters.
  const std::string name = "d" + std::string(600, 'n');
  EXPECT_EQ(runFormattedScript("int %s; %s = 7;", name.c_str(), name.c_str()), UnitStatus::kRan)
      << output();
  EXPECT_EQ(runFormattedScript("dres = %s;", name.c_str()), UnitStatus::kRan) << output();
  EXPECT_EQ(*result_, 7);
}

// A built-in that runs two script bodies with frames of their own, as an
// engine function that creates an actor runs its create actions.
Value* runTwoScripts(Value* result) {
  // The two scripts add 1 + 2 = 3 and 30 + 40 = 70 to dres. Each declares two int locals, the same
  // shape as the caller's block.
  runScriptText("{ int x; int y; x = 1; y = 2; dres = dres + x + y; }");
  runScriptText("{ int x; int y; x = 30; y = 40; dres = dres + x + y; }");
  *result = Value{};
  return result;
}

TEST_F(DriverTest, NestedEntriesLeaveTheOuterFramesAlone) {
  ASSERT_NE(declareBuiltin("drunTwo", runTwoScripts, "void drunTwo(void);"), nullptr) << output();
  runClean("int douter;");
  // douter is computed after drunTwo returns, so it shows whether a and b survived: 11 * 100 + 22
  // = 1122. Locals overwritten by the second script would give 3040.
  runClean("{ int a; int b; a = 11; b = 22; dres = 0; drunTwo(); douter = a * 100 + b; }");
  EXPECT_EQ(*result_, 73) << "both inner scripts ran";
  runClean("dres = douter;");
  EXPECT_EQ(*result_, 1122) << "the inner frames did not overwrite the outer locals";
}

// Reads 8 bytes through its pointer argument, as a library function would.
Value* readEight(Value* result) {
  *result = Value{};
  const StackCell* argument = builtinArgument(0);
  if (argument == nullptr) return result;
  const void* bytes = checkedAddress(argument->value.p, 8, kAccessRead);
  if (bytes == nullptr) {
    // The host function cannot stop the script by returning; it has to request the end of the run
    // first, then return with the result already cleared.
    endRunAfterHostCall();
    return result;
  }
  result->i = 8;
  return result;
}

TEST_F(DriverTest, HostFunctionThatFindsItsAreaTooSmallStopsTheRun) {
  ASSERT_NE(declareBuiltin("dread", readEight, "int dread(char *p);"), nullptr) << output();
  runClean("char dsmall[4]; char dlarge[8];");
  *result_ = 0;
  // dlarge has exactly the 8 bytes asked for, so this is the largest read that fits.
  runClean("dres = dread(dlarge);");
  EXPECT_EQ(*result_, 8);
  *result_ = 0;
  output().clear();
  EXPECT_EQ(run("dread(dsmall); dres = 1;"), UnitStatus::kRunFault);
  EXPECT_EQ(output(), "READ: attempted beyond allowed access area\n");
  EXPECT_EQ(*result_, 0) << "nothing after the faulting call ran";
  output().clear();
  EXPECT_EQ(run("dread(0);"), UnitStatus::kRunFault);
  EXPECT_EQ(output(), "READ: attempted beyond allowed access area\n")
      << "a null pointer never fits";
}

TEST_F(DriverTest, CallOfAFunctionWithoutBodyIsALinkError) {
  // The prototype is enough to compile the call; the absent body is noticed later, hence
  // kLinkError and not kCompileError.
  EXPECT_EQ(run("int dmissing(int n); dres = dmissing(1);"), UnitStatus::kLinkError);
  EXPECT_EQ(output(), "Link error: undefined function :-> dmissing\n");
}

TEST_F(DriverTest, SecondPrototypeOfABuiltinWarnsAndReplacesTheFirst) {
  // Registered without a prototype, so the script's first declaration is accepted silently and the
  // next one counts as the second.
  ASSERT_NE(registerBuiltin("dtwice",
                            [](Value* result) {
                              *result = Value{};
                              result->i = 2 * builtinArgument(0)->value.i;
                              return result;
                            }),
            nullptr);
  runClean("int dtwice(int n);");
  EXPECT_EQ(run("int dtwice(int n, int m);"), UnitStatus::kRan);
  EXPECT_EQ(output(), "Warning: line 1: 2nd prototype for builtin -> dtwice\n");
  output().clear();
  run("dres = dtwice(4);");
  EXPECT_EQ(output(), "Error: line 1: Wrong number of arguments for dtwice\n")
      << "the second prototype holds";
}

TEST_F(DriverTest, HostVariablesLiveOnlyInTheScriptRegion) {
  int onTheStack = 0;
  // The address of a C++ local is refused, so host variables come from hostVariable, which hands
  // back the storage to use.
  EXPECT_FALSE(declareHostVariable("int dstack", &onTheStack));
  double* real = hostVariable<double>("double dreal");
  runClean("dreal = 0.25 * 6;");
  EXPECT_EQ(*real, 1.5);
  char* text = hostVariable<char>("char dtext[8]", 8);
  runClean("dtext[0] = 'o'; dtext[1] = 'k'; dtext[2] = 0;");
  EXPECT_STREQ(text, "ok");
  output().clear();
  // Valid indexes are 0 to 7, so index 8 is the first one outside.
  EXPECT_EQ(run("dtext[8] = 1;"), UnitStatus::kRunFault);
  EXPECT_EQ(output(), "WRITE: attempted beyond allowed access area\n")
      << "a bound array reaches its own size";
}

}  // namespace
