// What the host functions take from their argument cells. A cell is script
// memory: a script may rewrite any of its bytes, the type word after the
// value too, also while a call is pushing its arguments. The host decides
// how far a pointer argument reaches from the type it gave the cell itself,
// so a rewritten word changes nothing the host does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

#include "tests/script/library_fixture.h"

namespace library_test {
namespace {

// small points into big and may reach its first two bytes only; big holds
// no NUL before its last byte. any is an unsafe pointer, so the type word of
// its cell names the host's record of an unsafe pointer type, which lo and
// hi copy. When forging is on, B() (called in the argument evaluated just
// after a pointer argument was pushed) writes that word over the type word
// of the cell just pushed, and A(n) writes it over the type words of the n
// cells above the local stack top, where the call's arguments are pushed
// next. Each is then a safe pointer whose cell says unsafe.
const char* const kForgingHelpers =
    "char big[64]; char *small; char * unsafe any; int lo; int hi; int forging;\n"
    "void *out; void *in; int i;\n"
    "#pragma push_unsafeptr\n"
    "void forgeWord(int at) { int *U = (int*)at; U[0] = lo; U[1] = hi; }\n"
    "int B(void) { int m; if (forging) forgeWord((int)&m - 8); return 0; }\n"
    "void A(int n) {\n"
    "  int m; int k; int *U;\n"
    "  if (!forging) return;\n"
    "  for (k = 0; k < n; k++) { U = (int*)((int)&m + 24 * k + 16); U[0] = lo; U[1] = hi; }\n"
    "}\n"
    "void setUp(void) {\n"
    "  int *W = (int*)((int)&any + 16); lo = W[0]; hi = W[1];\n"
    "  W = (int*)((int)&small + 8); W[0] = (int)big + 2;\n"
    "}\n"
    "#pragma pop_ptr\n"
    "for (i = 0; i < 63; i++) big[i] = 120;\n"
    "small = big; setUp();\n";

struct ForgedCall {
  const char* function;
  const char* call;  // one statement; the run must fault with message
  const char* message;
};

void PrintTo(const ForgedCall& row, std::ostream* out) { *out << row.call; }

const char* const kRead = "READ: attempted beyond allowed access area\n";
const char* const kWrite = "WRITE: attempted beyond allowed access area\n";

const ForgedCall kForgedCalls[] = {
    {"memcpy", "A(3); memcpy(small, big + 32, 16);", kWrite},
    {"memcpy", "memcpy((B(), big + 32), small, 16);", kRead},
    {"memmove", "memmove((B(), big + 32), small, 16);", kRead},
    {"memcmp", "memcmp((B(), big + 32), small, 16);", kRead},
    {"memset", "A(3); memset(small, 65, 16);", kWrite},
    {"strcpy", "A(2); strcpy(small, \"0123456789\");", kWrite},
    {"strcpy", "strcpy((B(), big + 32), small);", kRead},
    {"strncpy", "A(3); strncpy(small, \"abc\", 16);", kWrite},
    {"strncpy", "strncpy((B(), big + 32), small, 16);", kRead},
    {"strcat", "A(2); strcat(small, \"abc\");", kRead},
    {"strcat", "strcat((B(), big + 40), small);", kRead},
    {"strncat", "strncat((B(), big + 40), small, 16);", kRead},
    {"strcmp", "strcmp((B(), \"abc\"), small);", kRead},
    {"strncmp", "strncmp((B(), \"abc\"), small, 16);", kRead},
    {"strchr", "A(2); strchr(small, 0);", kRead},
    {"strlen", "A(1); strlen(small);", kRead},
    {"atoi", "A(1); atoi(small);", kRead},
    {"atof", "A(1); atof(small);", kRead},
    {"atol", "A(1); atol(small);", kRead},
    {"sprintf", "A(3); sprintf(small, \"%s\", \"0123456789\");", kWrite},
    {"sprintf", "sprintf(big + 32, (B(), \"%s\"), small);", kRead},
    {"sprintf", "sprintf(big + 32, (B(), \"ab%n\"), small);", kWrite},
    {"fprintf", "fprintf(out, (B(), \"%s\"), small);", kRead},
    {"fprintf", "fprintf(out, (B(), \"ab%n\"), small);", kWrite},
    {"fputs", "A(2); fputs(small, out);", kRead},
    {"fgets", "A(3); fgets(small, 16, in);", kWrite},
    {"fread", "A(4); fread(small, 1, 16, in);", kWrite},
    {"fwrite", "A(4); fwrite(small, 1, 16, out);", kRead},
    {"fopen", "A(2); fopen(small, \"r\");", kRead},
    {"fopen", "fopen((B(), \"/dev/null\"), small);", kRead},
    {"freopen", "freopen((B(), \"/dev/null\"), small, in);", kRead},
    {"sscanf", "A(3); sscanf(small, \"%d\", big + 32);", kRead},
    {"sscanf", "sscanf(\"12345678\", (B(), \"%d\"), small);", kWrite},
    {"sscanf", "sscanf(\"12345678\", (B(), \"%s\"), small);", kWrite},
    {"fscanf", "fscanf(in, (B(), \"%d\"), small);", kWrite},
    {"frexp", "frexp((B(), 2.0), (int *)small);", kWrite},
    {"modf", "modf((B(), 2.5), (double *)small);", kWrite},
};

class ForgedTypeWordTest : public ScriptLibraryTest,
                           public testing::WithParamInterface<ForgedCall> {
protected:
  void SetUp() override {
    ScriptLibraryTest::SetUp();
    // A file of the row's own: rows run side by side in processes of their
    // own, and one row's clean-up must not take away another's input.
    std::string row = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(row.begin(), row.end(), '/', '-');
    input_ = testing::TempDir() + "ludora-forged-input-" + row + ".txt";
    std::FILE* file = std::fopen(input_.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("12345678 abcdefgh\n", file);
    std::fclose(file);
    runClean(kForgingHelpers);
  }
  void TearDown() override {
    runClean("fclose(out); fclose(in);");
    std::remove(input_.c_str());
    ScriptLibraryTest::TearDown();
  }

  // Runs the call with fresh files, forging or not, and gives the messages.
  std::string runCall(bool forging) {
    runClean(
        "if (out) fclose(out); if (in) fclose(in);"
        "out = fopen(\"/dev/null\", \"w\"); in = fopen(\"" +
        input_ + "\", \"r\");");
    runClean(std::string("forging = ") + (forging ? "1;" : "0;"));
    output().clear();
    const UnitStatus status = run(GetParam().call);
    EXPECT_EQ(status, UnitStatus::kRunFault) << GetParam().call << (forging ? " (forged)" : "");
    return output();
  }

  std::string input_;
};

// A(n) aims at the cells where the call's arguments will go, which holds
// for the frames of a fresh interpreter; each row runs in a process of its
// own that runs that row alone, so the suites before it change no layout.
TEST_P(ForgedTypeWordTest, LeavesThePointerBounded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string plain = runCall(false);
        const std::string forged = runCall(true);
        if (plain != GetParam().message || forged != GetParam().message) {
          std::fprintf(stderr, "%s\nplain: %sforged: %s", GetParam().call, plain.c_str(),
                       forged.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Calls, ForgedTypeWordTest, testing::ValuesIn(kForgedCalls),
                         [](const testing::TestParamInfo<ForgedCall>& info) {
                           return std::string(info.param.function) + "_" +
                                  std::to_string(info.index);
                         });

}  // namespace
}  // namespace library_test
