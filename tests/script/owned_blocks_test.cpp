// A script may write any word of the global cells, also the one that shows
// a function's body or an aggregate's data block. The host runs, frees,
// sizes and fills only the blocks it made for the symbol itself, so such a
// write changes script data and nothing else: the records of other names
// stay whole, and a forged body never runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/data_cells.h"
#include "script/function_types.h"
#include "script/memory.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

// What the forging write puts into the cell's first word.
enum class Forged {
  kOtherType,     // the type record of another global
  kOtherCode,     // the body of another function
  kDressedBlock,  // a block of the script's own, filled like a code block
};

const char* forgedName(Forged forged) {
  switch (forged) {
    case Forged::kOtherType: return "another global's type";
    case Forged::kOtherCode: return "another function's body";
    case Forged::kDressedBlock: return "a script block dressed as code";
  }
  return "";
}

struct ForgedCellRow {
  const char* label;
  const char* declaration;
  const char* owner;  // whose cell is forged
  bool ownersStatic;  // the cell of the owner's first static instead
  const char* use;    // console text; "reset" removes the row's names
  const char* check;  // sets ores, after the use
  int32_t expected;
};

const ForgedCellRow kForgedCellRows[] = {
    {"a function called", "int victim(void) { return 7; }", "victim", false, "ores = victim();", "",
     7},
    {"a function defined again", "int victim(void) { return 7; }", "victim", false,
     "int victim(void) { return 8; }", "ores = victim();", 8},
    {"a function removed", "int victim(void) { return 7; }", "victim", false, ":rm victim",
     "ores = 1;", 1},
    {"a function forgotten with the table", "int victim(void) { return 7; }", "victim", false,
     "reset", "ores = 1;", 1},
    {"a prototype called", "int victim(void);", "victim", false, "ores = victim();", "ores = 2;",
     2},
    {"a prototype given its body", "int victim(void);", "victim", false,
     "int victim(void) { return 8; }", "ores = victim();", 8},
    {"a prototype removed", "int victim(void);", "victim", false, ":rm victim", "ores = 1;", 1},
    {"an array declared again with an initialiser", "char arr[16];", "arr", false,
     "char arr[16] = \"abc\";", "ores = arr[1];", 'b'},
    {"an array declared again in a failing unit", "char arr[16];", "arr", false,
     "char arr[16] = \"abc\"; int = ;", "ores = 1;", 1},
    {"an array declared again larger", "char arr[4];", "arr", false, "char arr[64] = \"abc\";",
     "ores = arr[2];", 'c'},
    {"an array removed", "char arr[16];", "arr", false, ":rm arr", "ores = 1;", 1},
    {"an array forgotten with the table", "char arr[16];", "arr", false, "reset", "ores = 1;", 1},
    {"a struct declared again with an initialiser", "struct OS { int a; int b; } s;", "s", false,
     "struct OS s = { 1, 5 };", "ores = s.b;", 5},
    {"a struct declared again in a failing unit", "struct OS { int a; int b; } s;", "s", false,
     "struct OS s = { 1, 5 }; int = ;", "ores = 1;", 1},
    {"a struct removed", "struct OS { int a; int b; } s;", "s", false, ":rm s", "ores = 1;", 1},
    {"a union declared again with an initialiser", "union OU { int a; char c[8]; } u;", "u", false,
     "union OU u = { 6 };", "ores = u.a;", 6},
    {"a union removed", "union OU { int a; char c[8]; } u;", "u", false, ":rm u", "ores = 1;", 1},
    {"a function's static used", "int holder(void) { static int st[4] = { 3 }; return ++st[0]; }",
     "holder", true, "ores = holder();", "", 4},
    {"a function with a static defined again",
     "int holder(void) { static int st[4] = { 3 }; return ++st[0]; }", "holder", true,
     "int holder(void) { return 8; }", "ores = holder();", 8},
    {"a function with a static removed",
     "int holder(void) { static int st[4] = { 3 }; return ++st[0]; }", "holder", true, ":rm holder",
     "ores = 1;", 1},
    {"a function with a static forgotten with the table",
     "int holder(void) { static int st[4] = { 3 }; return ++st[0]; }", "holder", true, "reset",
     "ores = 1;", 1},
};

struct ForgedCellCase {
  ForgedCellRow row;
  Forged forged;
};

void PrintTo(const ForgedCellCase& c, std::ostream* out) {
  *out << c.row.label << ", forged to " << forgedName(c.forged);
}

std::vector<ForgedCellCase> forgedCellCases() {
  std::vector<ForgedCellCase> cases;
  for (const ForgedCellRow& row : kForgedCellRows) {
    for (Forged forged : {Forged::kOtherType, Forged::kOtherCode, Forged::kDressedBlock})
      cases.push_back({row, forged});
  }
  return cases;
}

class ForgedCellDeathTest : public CompilerTest,
                            public testing::WithParamInterface<ForgedCellCase> {
protected:
  // The fixture is set up in the child alone, so the parent's interpreter
  // stays as the suites after it expect to find it.
  void SetUp() override {}
  void TearDown() override {}

  // The cell whose first word the row forges.
  static int32_t forgedSlot(const ForgedCellRow& row) {
    Symbol* owner = lookupSymbol(kNameSpaceOrdinary, row.owner);
    if (owner == nullptr) return -1;
    if (!row.ownersStatic) return globalCellOf(owner) != nullptr ? symbolSlot(owner) : -1;
    const FunctionInfo* info = functionInfoOf(owner->type);
    return info != nullptr && info->staticCount > 0 ? info->statics[0] : -1;
  }

  static void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }

  static void runIn(const std::string& text) {
    compiler_test::messages().clear();
    if (runConsoleText(text.c_str()) != UnitStatus::kRan)
      fail(text + "\n" + compiler_test::messages());
  }

  // Declares the row's name, forges its cell, uses it and checks; exits 0
  // when all held, else 1 with what failed on the standard error.
  void runCase(const ForgedCellCase& c) {
    CompilerTest::SetUp();
    const ForgedCellRow& row = c.row;
    const bool display = resultDisplayOn();
    setResultDisplayOn(false);
    const int32_t* ores = hostVariable<int32_t>("int ores");
    runIn(
        "#pragma push_unsafeptr\n"
        "int opeek(int at) { int *U = (int*)at; return *U; }\n"
        "void opoke(int at, int v) { int *U = (int*)at; *U = v; }\n"
        "#pragma pop_ptr\n"
        "int og = 1; int sentinel(void) { return 11; }");
    const Symbol* g = lookupSymbol(kNameSpaceOrdinary, "og");
    const Symbol* sentinel = lookupSymbol(kNameSpaceOrdinary, "sentinel");
    const TypeNode* gType = g->type;
    const MemoryRecord* gRecord = recordOf(gType);
    const int64_t gItem = gRecord != nullptr ? gRecord->item : 0;
    const CodeBlock* sentinelCode = functionCode(sentinel);
    const int64_t rowMark = nextSymbolId();
    runIn(row.declaration);
    const int32_t slot = forgedSlot(row);
    if (slot < 0) fail("no cell to forge");
    const uint32_t cellAt = scriptAddress(&dataCells().globalCells[slot]);
    std::string forge;
    switch (c.forged) {
      case Forged::kOtherType:
        forge = "opoke(" + std::to_string(cellAt) + ", opeek((int)&og + 16));";
        break;
      case Forged::kOtherCode:
        forge = "opoke(" + std::to_string(cellAt) + ", " +
                std::to_string(scriptAddress(sentinelCode)) + ");";
        break;
      case Forged::kDressedBlock:
        forge = "int ofake[4] = { 4, 5, 0x41414140, 0x4141 }; opoke(" + std::to_string(cellAt) +
                ", (int)ofake);";
        break;
    }
    runIn(forge);
    if (std::string(row.use) == "reset") {
      forgetSince(rowMark, stringCount(&interpreterStrings()));
    } else {
      compiler_test::messages().clear();
      runConsoleText(row.use);
    }
    if (*row.check != '\0') runIn(row.check);
    if (*ores != row.expected)
      fail("ores is " + std::to_string(*ores) + ", not " + std::to_string(row.expected));
    // The records the forged word named are as they were.
    const MemoryRecord* still = recordOf(gType);
    if (still == nullptr || still->item != gItem || g->type != gType)
      fail("the other global's type went");
    if (functionCode(sentinel) != sentinelCode) fail("the other function's body went");
    runIn("og = 0x1234; ores = og + sentinel();");
    if (*ores != 0x1234 + 11) fail("the other names no longer work");
    setResultDisplayOn(display);
    std::exit(0);
  }
};

TEST_P(ForgedCellDeathTest, HostUsesOnlyItsOwnBlocks) {
  EXPECT_EXIT(runCase(GetParam()), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, ForgedCellDeathTest, testing::ValuesIn(forgedCellCases()));

}  // namespace
