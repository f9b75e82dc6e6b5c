// Every allocation a unit makes, in the compiler or in the machine, may find
// the script heap full. Whichever one it is, the unit ends with the
// out-of-memory message, nothing of it runs half-built, and the rollback
// leaves the symbol table and the tracked items as they were, so that the
// same unit compiles and runs cleanly afterwards.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "script/memory.h"
#include "tests/script/compiler_fixture.h"

namespace compiler_test {
namespace {

struct Unit {
  const char* name;
  const char* text;  // leaves its answer in the host int "answer"
  int32_t answer;
};

const Unit kUnits[] = {
    {"declarations", "int d1; double d2 = 2.5; long d3[3]; d3[2] = 4; answer = d3[2] + (int)d2;",
     6},
    {"structs",
     "struct spot { int x; int y; }; struct spot s1; s1.x = 3; s1.y = s1.x * 2;\n"
     "answer = s1.x + s1.y;",
     9},
    {"functions",
     "int twiceOf(int n) { int k; k = n * 2; return k; }\n"
     "int thriceOf(int n) { return twiceOf(n) + n; }\nanswer = thriceOf(7);",
     21},
    {"switch",
     "int pickOf(int n) {\n switch (n) { case 1: return 10; case 2: return 20; default: return 0; "
     "}\n}\n"
     "answer = pickOf(2) + pickOf(5);",
     20},
    {"strings",
     "char word[16] = \"hello\"; char *rest = \"world\"; char *w;\n"
     "w = word; answer = (w[0] == 'h') + (rest[4] == 'd') + sizeof(word);",
     18},
    {"initialisers",
     "int row[4] = {1, 2, 3, 4}; struct duo { int a; double b; } both = {5, 6.5};\n"
     "int plusOne(int n) { int k = n + 1; double h = 0.5; return k + (int)h; }\n"
     "answer = row[3] + both.a + plusOne(7);",
     17},
};

// The names the tables hold, each with its serial.
std::set<std::pair<std::string, int64_t>> SymbolSet() {
  std::set<std::pair<std::string, int64_t>> names;
  for (const Symbol* chain : symbolTable().buckets) {
    for (const Symbol* symbol = chain; symbol != nullptr; symbol = symbol->next) {
      names.insert({symbol->name, symbol->id});
    }
  }
  return names;
}

class AllocationFailureTest : public CompilerTest, public testing::WithParamInterface<Unit> {
protected:
  void TearDown() override {
    failTrackedAllocation(0);
    CompilerTest::TearDown();
  }
};

TEST_P(AllocationFailureTest, EveryFailedAllocationEndsTheUnitCleanly) {
  const Unit& unit = GetParam();
  int32_t* answer = hostVariable<int32_t>("int answer");
  // A first run counts the unit's allocations and leaves behind whatever
  // the tables keep from run to run (grown arrays, free cells).
  const int64_t firstId = nextSymbolId();
  const int32_t firstStrings = stringCount(&interpreterStrings());
  const int64_t before = trackedAllocationCount();
  runClean(unit.text);
  ASSERT_EQ(*answer, unit.answer);
  const int64_t total = trackedAllocationCount() - before;
  ASSERT_GT(total, 0);
  forgetSince(firstId, firstStrings);

  for (int64_t nth = 1; nth <= total; ++nth) {
    const auto symbols = SymbolSet();
    const int64_t items = liveItemCount();
    const int32_t strings = stringCount(&interpreterStrings());
    *answer = 0;
    messages().clear();
    failTrackedAllocation(nth);
    const UnitStatus status = run(unit.text);
    failTrackedAllocation(0);
    ASSERT_NE(status, UnitStatus::kRan) << unit.name << " allocation " << nth;
    ASSERT_NE(messages().find("Out of script memory"), std::string::npos)
        << unit.name << " allocation " << nth << ": " << messages();
    ASSERT_EQ(SymbolSet(), symbols) << unit.name << " allocation " << nth;
    ASSERT_EQ(liveItemCount(), items) << unit.name << " allocation " << nth;
    ASSERT_EQ(stringCount(&interpreterStrings()), strings) << unit.name << " allocation " << nth;

    // The same unit, with memory to spare, as if nothing had happened.
    const int64_t again = nextSymbolId();
    runClean(unit.text);
    ASSERT_EQ(*answer, unit.answer) << unit.name << " after allocation " << nth;
    forgetSince(again, strings);
  }
}

INSTANTIATE_TEST_SUITE_P(Units, AllocationFailureTest, testing::ValuesIn(kUnits),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace compiler_test
