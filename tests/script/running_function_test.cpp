// A function that is running when a unit compiled inside its run defines it
// again or removes it goes on with the code it started with: its switch
// tables and the argument types of its host calls stay where they were until
// the outermost run ends, whatever the nested unit did and however it ended.
#include <gtest/gtest.h>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "script/library_access.h"
#include "script/machine.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

std::vector<int32_t>& recorded() {
  static auto* values = new std::vector<int32_t>;
  return *values;
}

// The texts the next calls of r_nested compile and run, one a call.
std::deque<std::string>& pendingUnits() {
  static auto* texts = new std::deque<std::string>;
  return *texts;
}

Value* recordValue(Value* result) {
  recorded().push_back(intArgument(0));
  *result = Value{};
  return result;
}

// Compiles and runs the next pending unit inside the run under way, as the
// binding does when a script loads an actor not in play.
Value* compileNested(Value* result) {
  *result = Value{};
  if (pendingUnits().empty()) return result;
  const std::string text = pendingUnits().front();
  pendingUnits().pop_front();
  runScriptText(text.c_str());
  return result;
}

// Records the length of its text, read inside the pointer's area as the
// library's text functions read theirs.
Value* recordLength(Value* result) {
  *result = Value{};
  SafePointer text = pointerArgument(0);
  int32_t length = 0;
  for (;; ++text.address, ++length) {
    const char* c = static_cast<const char*>(checkedAddress(text, 1, kAccessRead));
    if (c == nullptr) {
      endRunAfterHostCall();
      return result;
    }
    if (*c == '\0') break;
  }
  recorded().push_back(length);
  return result;
}

// Records a digest of its text, read as r_length reads it: a text that
// another took the place of shows as another number.
Value* recordDigest(Value* result) {
  *result = Value{};
  SafePointer text = pointerArgument(0);
  int32_t digest = 0;
  for (;; ++text.address) {
    const char* c = static_cast<const char*>(checkedAddress(text, 1, kAccessRead));
    if (c == nullptr) {
      endRunAfterHostCall();
      return result;
    }
    if (*c == '\0') break;
    digest = digest * 31 + *c;
  }
  recorded().push_back(digest);
  return result;
}

int32_t digestOf(const char* text) {
  int32_t digest = 0;
  for (; *text != '\0'; ++text) digest = digest * 31 + *text;
  return digest;
}

// A unit whose records take the places the freed ones left: a function of
// many three-case switches and host calls.
std::string fillerUnit() {
  std::string text = "void r_filler(int k) {";
  for (int i = 0; i < 400; ++i)
    text +=
        " switch (k) { case 1: k = 2; break; case 2: k = 3; break; case 3: k = 4; break; }"
        " r_length(r_word);";
  return text + " }";
}

// A unit whose data blocks take the places the freed ones left: string
// literals and static arrays of the sizes the running bodies use.
std::string dataFillerUnit() {
  std::string statics;
  std::string statements;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "r_fill" + std::to_string(i);
    statics += " static char " + name + "[8];";
    statements += " r_digest(\"QRST\"); " + name + "[0] = 'Z'; r_digest(" + name + ");";
  }
  return "void r_data_filler(void) {" + statics + statements + " }";
}

constexpr const char* kRedefinition = "int r_run(int k) { return 1000 + k; }";
constexpr int32_t kGone = -1;

struct NestedUnitRow {
  const char* label;
  // The units r_run's two calls of r_nested compile in turn; "filler" is
  // the filler unit.
  std::vector<std::string> units;
  // What r_run(5) gives afterwards; kGone when r_run is no longer declared.
  int32_t later;
};

void PrintTo(const NestedUnitRow& row, std::ostream* out) { *out << row.label; }

const NestedUnitRow kNestedUnitRows[] = {
    {"a redefinition", {kRedefinition, "filler"}, 1005},
    {"a removal", {":rm r_run", "filler"}, kGone},
    {"two redefinitions in one unit",
     {"int r_run(int k) { return 2000 + k; } int r_run(int k) { return 3000 + k; }", "filler"},
     3005},
    {"a redefinition in a unit that fails to compile",
     {std::string(kRedefinition) + " int r_broken = ;", "filler"},
     55},
    {"a redefinition in a unit whose run faults",
     {std::string(kRedefinition) + " { int *r_p; r_p = 0; *r_p = 1; }", "filler"},
     1005},
    {"a redefinition two runs down", {"r_nested();", kRedefinition, "filler"}, 1005},
    {"a removal two runs down", {"r_nested();", ":rm r_run", "filler"}, kGone},
    {"a function of the failed unit defined twice",
     {"int r_temp(int k) { return k; } int r_temp(int k) { return k + 1; } int r_broken = ;",
      "filler"},
     55},
};

// r_run(5) with the switch before the host call or after it: each is the
// first thing the old code reads of what the nested unit released.
constexpr const char* kSwitchFirst =
    "int r_run(int k) {"
    "  int v = 7;"
    "  r_nested(); r_nested();"
    "  switch (k) { case 1: v = 11; break; case 5: v = 55; break; case 9: v = 99; break; }"
    "  r_length(r_word);"
    "  return v;"
    "}";
constexpr const char* kHostCallFirst =
    "int r_run(int k) {"
    "  r_nested(); r_nested();"
    "  r_length(r_word);"
    "  switch (k) { case 1: return 11; case 5: return 55; case 9: return 99; }"
    "  return 7;"
    "}";

class NestedUnitTest : public CompilerTest, public testing::WithParamInterface<NestedUnitRow> {
protected:
  void SetUp() override {
    CompilerTest::SetUp();
    recorded().clear();
    pendingUnits().clear();
    ASSERT_NE(declareBuiltin("r_record", recordValue, "void r_record(int value);"), nullptr)
        << output();
    ASSERT_NE(declareBuiltin("r_nested", compileNested, "void r_nested(void);"), nullptr)
        << output();
    ASSERT_NE(declareBuiltin("r_length", recordLength, "void r_length(char *text);"), nullptr)
        << output();
    ASSERT_NE(declareBuiltin("r_digest", recordDigest, "void r_digest(char *text);"), nullptr)
        << output();
  }

  void TearDown() override {
    pendingUnits().clear();
    CompilerTest::TearDown();
  }

  // The old body records `records` and returns 55.
  void expectTheOldCodeRunsOn(const char* function, const std::string& filler = fillerUnit(),
                              std::vector<int32_t> records = {4}) {
    const NestedUnitRow& row = GetParam();
    runClean(std::string("char r_word[8] = \"abcd\";") + function);
    for (const std::string& unit : row.units)
      pendingUnits().push_back(unit == "filler" ? filler : unit);
    output().clear();
    ASSERT_EQ(run("r_record(r_run(5));"), UnitStatus::kRan) << output();
    records.push_back(55);
    EXPECT_EQ(recorded(), records) << output();
    EXPECT_TRUE(pendingUnits().empty());
    EXPECT_EQ(runDepth(), 0);

    // Later runs find the function as the nested units left it.
    recorded().clear();
    if (row.later == kGone) {
      EXPECT_FALSE(declared("r_run"));
      return;
    }
    ASSERT_EQ(run("r_record(r_run(5));"), UnitStatus::kRan) << output();
    // The old body records the length again.
    const std::vector<int32_t> expected =
        row.later == 55 ? records : std::vector<int32_t>{row.later};
    EXPECT_EQ(recorded(), expected) << output();
  }
};

TEST_P(NestedUnitTest, SwitchThenHostCall) { expectTheOldCodeRunsOn(kSwitchFirst); }

TEST_P(NestedUnitTest, HostCallThenSwitch) { expectTheOldCodeRunsOn(kHostCallFirst); }

// The old body's string literals and the data of its static array stay its
// own: the array keeps what it wrote before the nested units and takes what
// it writes after.
TEST_P(NestedUnitTest, StringLiteralAfter) {
  expectTheOldCodeRunsOn(
      "int r_run(int k) {"
      "  char *r_s = \"abcd\";"
      "  r_nested(); r_nested();"
      "  r_digest(r_s); r_digest(\"wxyz\");"
      "  switch (k) { case 1: return 11; case 5: return 55; }"
      "  return 7;"
      "}",
      dataFillerUnit(), {digestOf("abcd"), digestOf("wxyz")});
}

TEST_P(NestedUnitTest, StaticArrayAfter) {
  expectTheOldCodeRunsOn(
      "int r_run(int k) {"
      "  static char r_box[8];"
      "  r_box[0] = 'a'; r_box[1] = 'b'; r_box[2] = 0;"
      "  r_nested(); r_nested();"
      "  r_digest(r_box);"
      "  r_box[2] = 'c'; r_box[3] = 0;"
      "  r_digest(r_box);"
      "  return k == 5 ? 55 : 7;"
      "}",
      dataFillerUnit(), {digestOf("ab"), digestOf("abc")});
}

INSTANTIATE_TEST_SUITE_P(Rows, NestedUnitTest, testing::ValuesIn(kNestedUnitRows));

}  // namespace
