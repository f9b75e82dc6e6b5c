// The host keeps its own record of each local cell's type, one entry for
// every cell the local reservation can ever hold: megabytes, of which a run
// uses the first few pages. Only those may cost memory; the pages past the
// cells the local area holds now are never written and so never become
// resident, from start-up on and after runs that grow the local area.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include "script/data_cells.h"
#include "tests/script/compiler_fixture.h"
#include "utils/platform/platform.h"

namespace {

class LocalTypeRecordTest : public compiler_test::CompilerTest {};

// Resident pages of the type array that lie wholly past the local cells'
// capacity; -1 when the host cannot tell.
int64_t residentPagesPastCapacity() {
  const DataCells& cells = dataCells();
  const uintptr_t page = PageSize();
  const uintptr_t used = reinterpret_cast<uintptr_t>(cells.localTypes + cells.localCapacity);
  const uintptr_t start = (used + page - 1) / page * page;
  const uintptr_t end =
      reinterpret_cast<uintptr_t>(cells.localTypes + kMaxLocalCells) / page * page;
  if (end <= start) return 0;
  std::vector<unsigned char> resident((end - start) / page);
  if (mincore(reinterpret_cast<void*>(start), end - start, resident.data()) != 0) return -1;
  int64_t count = 0;
  for (const unsigned char flags : resident) count += flags & 1;
  return count;
}

struct LocalUseRow {
  const char* label;
  const char* unit;  // sets result
  int32_t expected;
  bool growsTheLocalArea;
};

const LocalUseRow kLocalUseRows[] = {
    {"an empty unit", "result = 1;", 1, false},
    {"calls with arguments", "int add(int a, int b) { return a + b; } result = add(2, 3);", 5,
     false},
    // Deep enough that the local area grows past its first capacity.
    {"a recursion that grows the local area",
     "int deep(int n) { int a; int b; a = n; b = 1; return a ? deep(a - b) + b : 0; }"
     "result = deep(5000);",
     5000, true},
};

TEST_F(LocalTypeRecordTest, CostsOnlyThePagesOfTheCellsInUse) {
  ASSERT_NE(dataCells().localTypes, nullptr);
  int32_t* result = hostVariable<int32_t>("int result");
  EXPECT_EQ(residentPagesPastCapacity(), 0) << "at start";
  for (const LocalUseRow& row : kLocalUseRows) {
    *result = -1;
    const int32_t capacity = dataCells().localCapacity;
    EXPECT_EQ(runScriptText(row.unit), UnitStatus::kRan) << row.label << "\n"
                                                         << compiler_test::messages();
    EXPECT_EQ(*result, row.expected) << row.label;
    EXPECT_EQ(residentPagesPastCapacity(), 0) << "after " << row.label;
    if (row.growsTheLocalArea) {
      EXPECT_GT(dataCells().localCapacity, capacity) << row.label;
    }
  }
}

}  // namespace
