// The watch over long runs: a run that goes on past the time limit, or that
// the host's interrupt check stops, ends as a run-time fault, however it
// loops; a run within the limit is untouched.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "script/console_runs.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

class RunWatchTest : public CompilerTest {
protected:
  void SetUp() override {
    CompilerTest::SetUp();
    // A host function for the loops that call one.
    ASSERT_NE(declareBuiltin(
                  "wsame",
                  [](Value* result) {
                    result->i = builtinArgument(0)->value.i;
                    return result;
                  },
                  "int wsame(int n);"),
              nullptr)
        << output();
    output().clear();
  }
  void TearDown() override {
    setRunTimeLimit(kDefaultRunTimeLimit);
    setRunInterruptCheck(nullptr);
    interruptAsked_ = 0;
    CompilerTest::TearDown();
  }

  // How long the unit took, in milliseconds.
  static double Timed(const std::string& text, UnitStatus& status) {
    const auto start = std::chrono::steady_clock::now();
    status = run(text);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  static inline int interruptAsked_ = 0;
};

struct EndlessRow {
  const char* name;
  const char* text;  // a unit that never ends on its own
};

const EndlessRow kEndless[] = {
    {"EmptyWhile", "while (1) { }"},
    {"EmptyFor", "for (;;) { }"},
    {"DoWhile", "do { } while (1);"},
    {"CountingLoop", "{ int n; n = 0; while (n >= 0) n = n + 1 - 1; }"},
    {"ComparisonJump", "{ int n; n = 0; while (n < 10) { n = n - 1; n = n + 1; } }"},
    {"CallsAFunction",
     "int spin(int n) { return n + 1; }\n{ int n; n = 0; while (1) n = spin(n) - 1; }"},
    {"CallsAHostFunction", "{ int n; n = 0; while (1) n = wsame(n); }"},
    {"NestedLoops", "{ int i; for (i = 0; i < 10; i = i + 1) { while (1) { } } }"},
    {"SwitchInALoop",
     "{ int n; n = 0; while (1) { switch (n) { case 0: n = 1; break; "
     "default: n = 0; } } }"},
};

class EndlessRunTest : public RunWatchTest, public ::testing::WithParamInterface<EndlessRow> {};

TEST_P(EndlessRunTest, EndsAtTheTimeLimitAsARunTimeFault) {
  setRunTimeLimit(50);
  UnitStatus status = UnitStatus::kRan;
  const double took = Timed(GetParam().text, status);
  EXPECT_EQ(status, UnitStatus::kRunFault);
  EXPECT_EQ(output(), kTimeLimitText);
  EXPECT_GE(took, 50);
  EXPECT_LT(took, 2000);
}

TEST_P(EndlessRunTest, EndsWhenTheInterruptCheckSaysSo) {
  setRunTimeLimit(0);
  // Yes from the third time it is asked: the run goes on until then.
  setRunInterruptCheck([] { return ++interruptAsked_ >= 3; });
  UnitStatus status = UnitStatus::kRan;
  Timed(GetParam().text, status);
  EXPECT_EQ(status, UnitStatus::kRunFault);
  EXPECT_EQ(output(), kInterruptedText);
  EXPECT_EQ(interruptAsked_, 3);
}

INSTANTIATE_TEST_SUITE_P(Rows, EndlessRunTest, ::testing::ValuesIn(kEndless),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunWatchTest, ARunWithinTheLimitIsUntouched) {
  int* total = hostVariable<int>("int watchedTotal");
  setRunTimeLimit(1000);
  setRunInterruptCheck([] {
    ++interruptAsked_;
    return false;
  });
  EXPECT_EQ(run("{ int i; watchedTotal = 0; for (i = 0; i < 100000; i = i + 1) "
                "watchedTotal = watchedTotal + 2; }"),
            UnitStatus::kRan);
  EXPECT_EQ(*total, 200000);
  EXPECT_EQ(output(), "");
  // The loop was watched all along.
  EXPECT_GT(interruptAsked_, 0);
}

// The limit counts from the start of the outermost run: a script that runs
// an endless script through the host ends at it, the inner run first and
// then the run that called it.
TEST_F(RunWatchTest, NestedRunsShareTheOutermostLimit) {
  ASSERT_NE(declareBuiltin(
                "wspinInside",
                [](Value* result) {
                  ++interruptAsked_;
                  runScriptText("while (1) { }");
                  return result;
                },
                "void wspinInside(void);"),
            nullptr)
      << output();
  setRunTimeLimit(50);
  UnitStatus status = UnitStatus::kRan;
  const double took = Timed("while (1) wspinInside();", status);
  EXPECT_EQ(status, UnitStatus::kRunFault);
  EXPECT_EQ(output().rfind(kTimeLimitText, 0), 0u) << output();
  EXPECT_GE(interruptAsked_, 1);
  EXPECT_LT(took, 2000);
}

// The console's units go on past whatever limit was set before, and SIGINT
// ends the run under way, nested runs with it, leaving the next unit to run
// as usual and the signal's disposition as it was.
class ConsoleRunTest : public RunWatchTest {
protected:
  void SetUp() override {
    RunWatchTest::SetUp();
    ASSERT_NE(declareBuiltin(
                  "wpause",
                  [](Value* result) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(60));
                    return result;
                  },
                  "void wpause(void);"),
              nullptr)
        << output();
    ASSERT_NE(declareBuiltin(
                  "wsignal",
                  [](Value* result) {
                    raise(SIGINT);
                    return result;
                  },
                  "void wsignal(void);"),
              nullptr)
        << output();
    ASSERT_NE(declareBuiltin(
                  "wspinSignalled",
                  [](Value* result) {
                    runScriptText("{ wsignal(); while (1) { } }");
                    return result;
                  },
                  "void wspinSignalled(void);"),
              nullptr)
        << output();
    ASSERT_EQ(run("int spinOnce(int n) { return n; }"), UnitStatus::kRan) << output();
    output().clear();
    setRunTimeLimit(20);
    startConsoleRuns();
  }
};

TEST_F(ConsoleRunTest, AUnitRunsPastTheLimitSetBefore) {
  int* total = hostVariable<int>("int consoleTotal");
  for (const bool showValue : {false, true}) {
    *total = 0;
    EXPECT_EQ(runInterruptibleUnit("{ int i; wpause(); for (i = 0; i < 100000; i++) "
                                   "consoleTotal = consoleTotal + 1; }\n",
                                   showValue),
              UnitStatus::kRan)
        << output();
    EXPECT_EQ(*total, 100000);
  }
  EXPECT_EQ(output(), "");
}

struct SignalledRow {
  const char* name;
  const char* text;  // a unit that signals itself and then never ends
};

class SignalledConsoleRunTest : public ConsoleRunTest,
                                public ::testing::WithParamInterface<SignalledRow> {};

TEST_P(SignalledConsoleRunTest, EndsAsInterruptedAndTheNextUnitRuns) {
  struct sigaction before = {};
  sigaction(SIGINT, nullptr, &before);
  for (const bool showValue : {false, true}) {
    output().clear();
    EXPECT_EQ(runInterruptibleUnit(GetParam().text, showValue), UnitStatus::kRunFault);
    EXPECT_EQ(output().rfind(kInterruptedText, 0), 0u) << output();
    output().clear();
    EXPECT_EQ(runInterruptibleUnit("{ int i; for (i = 0; i < 100000; i++) { } }", showValue),
              UnitStatus::kRan);
    EXPECT_EQ(output(), "");
  }
  struct sigaction after = {};
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SignalledConsoleRunTest,
    ::testing::Values(SignalledRow{"Loop", "{ wsignal(); while (1) { } }"},
                      SignalledRow{"LoopCallingAFunction",
                                   "{ int n; n = 0; wsignal(); while (1) n = spinOnce(n); }"},
                      SignalledRow{"NestedRun", "while (1) wspinSignalled();"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
