// The script console as a program: a file run as one unit, lines from the
// standard input run one by one, what it prints and its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

class ScriptConsoleTest : public testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/ludora-console-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  std::string write(const std::string& name, const std::string& text) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // Runs the console with the arguments, the standard input read from input.
  Outcome console(const std::string& arguments, const std::string& input = "") {
    const std::string in = write("input", input);
    const std::string out = folder_ + "/output";
    const std::string command = std::string(LUDORA_SCRIPT_CONSOLE) + " " + arguments + " < '" + in +
                                "' > '" + out + "' 2> '" + folder_ + "/errors'";
    Outcome outcome;
    const int raw = std::system(command.c_str());
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream file(out, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    outcome.output = text.str();
    return outcome;
  }

  // Starts the console as console() does, without waiting for it.
  pid_t start(const std::string& arguments, const std::string& input) {
    const std::string in = write("input", input);
    const pid_t pid = fork();
    if (pid == 0) {
      const int from = open(in.c_str(), O_RDONLY);
      const int to = open((folder_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (from < 0 || to < 0) _exit(127);
      dup2(from, STDIN_FILENO);
      dup2(to, STDOUT_FILENO);
      if (arguments.empty()) {
        execl(LUDORA_SCRIPT_CONSOLE, LUDORA_SCRIPT_CONSOLE, static_cast<char*>(nullptr));
      } else {
        execl(LUDORA_SCRIPT_CONSOLE, LUDORA_SCRIPT_CONSOLE, arguments.c_str(),
              static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    return pid;
  }

  // Whether the file exists before the limit has passed.
  static bool appears(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (access(path.c_str(), F_OK) != 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // How the child ended, as console() tells it; a child still running after
  // the limit is killed and counts -1.
  Outcome finish(pid_t pid, std::chrono::seconds limit) {
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int raw = 0;
    while (waitpid(pid, &raw, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
        raw = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream file(folder_ + "/output", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    outcome.output = text.str();
    return outcome;
  }

  // A unit that marks, by a file, that it runs and then never ends.
  std::string endlessUnit() const {
    return "FILE* f; f = fopen(\"" + folder_ + "/running\", \"w\"); fclose(f); while (1) { }";
  }

  std::string folder_;
};

// SIGINT ends the run under way and the console goes on with the next line;
// the interrupted line counts as failed.
TEST_F(ScriptConsoleTest, InterruptEndsTheLineUnderWayAndTheNextLinesRun) {
  const pid_t pid = start("", "int kept; kept = 41;\n" + endlessUnit() + "\nkept + 1;\n");
  ASSERT_GT(pid, 0);
  const bool running = appears(folder_ + "/running", std::chrono::seconds(60));
  kill(pid, SIGINT);
  const Outcome outcome = finish(pid, std::chrono::seconds(60));
  ASSERT_TRUE(running);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, "\t41\nInterrupted: the run was asked to stop\n\t42\n");
}

// Reading a file, SIGINT ends the run and the console with exit status 1.
TEST_F(ScriptConsoleTest, InterruptEndsTheFileRunWithOne) {
  const std::string path = write("endless.c", endlessUnit() + "\n");
  const pid_t pid = start(path, "");
  ASSERT_GT(pid, 0);
  const bool running = appears(folder_ + "/running", std::chrono::seconds(60));
  kill(pid, SIGINT);
  const Outcome outcome = finish(pid, std::chrono::seconds(60));
  ASSERT_TRUE(running);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, "Interrupted: the run was asked to stop\n");
}

TEST_F(ScriptConsoleTest, FileThatCompilesAndRunsExitsWithZero) {
  const std::string path = write("good.c",
                                 "int square(int n) { return n * n; }\n"
                                 "int r;\n"
                                 "r = square(7);\n");
  const Outcome outcome = console("'" + path + "'");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "") << "a file shows no results";
}

TEST_F(ScriptConsoleTest, ScriptsCallTheCLibrary) {
  const Outcome outcome = console("",
                                  "char text[32];\n"
                                  "sprintf(text, \"%d-%s\", 42, \"ok\");\n"
                                  "strlen(text) * 10 + atoi(text + 3);\n"
                                  "text;\n");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "\t(void)\n\t5\n\t50\n\t42-ok\n");
}

std::string repeated(const std::string& text, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// Data blocks never go back to the allocator, so a script can fill their
// heap for good; the compiler's records live apart and every later unit
// still compiles, folds its constants and runs, a long one too.
TEST_F(ScriptConsoleTest, ScriptThatFillsItsHeapLeavesTheCompilerRoom) {
  const Outcome outcome =
      console("",
              "int n; for (n = 0; n < 1000; n++) if (malloc(1 << 20) == 0) break;\n"
              "for (;;) if (malloc(100) == 0) break;\n"
              "n > 100 && n < 1000;\n"
              "int k = !3; struct P { int a; double b; } q; q.b = 2.5;\n"
              "k + !0 + (int)q.b;\n"
              "k" +
                  repeated(" + 1", 3000) + ";\n");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "\t(void)\n\t(void)\n\t1\n\t2.5\n\t3\n\t3000\n");
}

TEST_F(ScriptConsoleTest, FileWithErrorsPrintsThemAndExitsWithOne) {
  const std::string path = write("bad.c",
                                 "int r;\n"
                                 "r = 1;\n"
                                 "break;\n"
                                 "r = ;\n");
  const Outcome outcome = console("'" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "Error: line 3: Misplaced break statement\nError: line 4: Invalid assignment\n");
}

TEST_F(ScriptConsoleTest, RunTimeFaultExitsWithOne) {
  const std::string path = write("fault.c", "int a[2];\na[2] = 1;\n");
  const Outcome outcome = console("'" + path + "'");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, "WRITE: attempted beyond allowed access area\n");
}

TEST_F(ScriptConsoleTest, WarningsAloneStillRun) {
  const std::string path = write("warn.c", "int f(void) { return; }\n");
  const Outcome outcome = console("'" + path + "'");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output, "Warning: line 1: missing return value\n");
}

TEST_F(ScriptConsoleTest, MissingFileIsNoUnit) {
  const Outcome outcome = console("'" + folder_ + "/none.c'");
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.output, "");
}

TEST_F(ScriptConsoleTest, StandardInputRunsEachLineAndShowsItsValue) {
  const Outcome outcome = console("",
                                  "int x;\n"
                                  "x = 6 * 7;\n"
                                  "x + 0.5;\n"
                                  "\"text\";\n"
                                  "?\n");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.output,
            "\t(void)\n\t42\n\t42.5\n\ttext\n\t If you want help, enter :help\n\n\t(void)\n");
}

TEST_F(ScriptConsoleTest, FailedLineIsRolledBackAndTheNextOnesRun) {
  const Outcome outcome = console("",
                                  "int kept; kept = 1;\n"
                                  "int gone; gone = ;\n"
                                  "gone;\n"
                                  "kept + 1;\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output,
            "\t1\n"
            "Error: line 1: Invalid assignment\n"
            "Error: line 1: Undeclared identifier gone\n"
            "\t2\n");
}

// A script may write anywhere in its own memory, the words that lie beside
// the values of argument cells and variables too; none of them is a word
// the host trusts. Each script checks its own results and faults (exit 1)
// when they are wrong; a host that followed a rewritten word dies instead.
struct RewrittenWordCase {
  const char* name;
  const char* script;
};

// peek and poke read and write an int anywhere; forge rewrites the type
// word of the argument cell pushed last (just below its own frame);
// cellAt gives the address of a local of a frame at the local stack top.
const char* const kRewritingHelpers =
    "#pragma push_unsafeptr\n"
    "int peek(int at) { int *U = (int*)at; return *U; }\n"
    "void poke(int at, int v) { int *U = (int*)at; *U = v; }\n"
    "#pragma pop_ptr\n"
    "void fail(void) { int *z; z = 0; *z = 1; }\n"
    "int forge() { int m; poke((int)&m - 8, 0x41414140); poke((int)&m - 4, 0); return 0; }\n"
    "int cellAt(void) { int m; return (int)&m; }\n";

const RewrittenWordCase kRewrittenWordCases[] = {
    {"TypeWordOfAStringArgument",
     "int r = strcmp((forge(), \"abc\"), \"abd\");\n"
     "if (r >= 0) fail();\n"},
    {"TypeWordOfAFormattedStringArgument",
     "FILE *f = fopen(\"/dev/null\", \"w\");\n"
     "int r = fprintf(f, (forge(), \"%s\"), \"abc\");\n"
     "fclose(f);\n"
     "if (r != 3) fail();\n"},
    // The buffer is the cell of the %n argument: the output rewrites the
    // pointer that was checked before it; the count goes where it said.
    {"CountCellOverwrittenByTheOutput",
     "char *p; int n;\n"
     "poke((int)&p + 4, 0); poke((int)&p + 8, -1);\n"
     "int r = sprintf((poke((int)&p, cellAt() - 48), p), \"AAAA%n\", &n);\n"
     "if (r != 4 || n != 4) fail();\n"},
    // The same, aimed by two characters at a variable's type record.
    {"CountCellAimedAtATypeRecord",
     "char *p; int n; int g = 1;\n"
     "int t = peek((int)&g + 16);\n"
     "poke((int)&p + 4, 0); poke((int)&p + 8, -1);\n"
     "int r = sprintf((poke((int)&p, cellAt() - 96), p), \"%c%c%n\", t & 255, (t >> 8) & 255, "
     "&n);\n"
     "g = 0x1234;\n"
     "if (r != 2 || n != 2 || g != 0x1234) fail();\n"},
};

class RewrittenWordTest : public ScriptConsoleTest,
                          public testing::WithParamInterface<RewrittenWordCase> {};

TEST_P(RewrittenWordTest, ChangesScriptDataOnly) {
  const std::string path = write("rewrite.c", std::string(kRewritingHelpers) + GetParam().script);
  const Outcome outcome = console("'" + path + "'");
  EXPECT_EQ(outcome.status, 0) << outcome.output;
  EXPECT_EQ(outcome.output, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RewrittenWordTest, testing::ValuesIn(kRewrittenWordCases),
                         [](const testing::TestParamInfo<RewrittenWordCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
