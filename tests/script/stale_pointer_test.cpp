// Writes through pointers to freed script memory: undefined for the script,
// as in C, but they reach only script data. Freed data blocks wait on free
// lists of their own, are reused only as data blocks, and the interpreter's
// records never share their memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "script/data_cells.h"
#include "script/driver.h"
#include "tests/script/library_fixture.h"
#include "tests/script/small_space.h"

namespace {

struct DataClassRow {
  const char* label;
  size_t size;
  size_t blockSize;
};

void PrintTo(const DataClassRow& row, std::ostream* out) { *out << row.label; }

const DataClassRow kDataClassRows[] = {
    {"an empty block takes the smallest class", 0, 16},
    {"one byte", 1, 16},
    {"a class's own size", 16, 16},
    {"one past a small class", 17, 32},
    {"the last small class", 64, 64},
    {"the first quarter step", 65, 80},
    {"the top of a doubling", 128, 128},
    {"one past a doubling", 129, 160},
    {"a kilobyte and one", 1025, 1280},
    {"three quarters of a megabyte and one", (size_t(3) << 18) + 1, size_t(7) << 17},
    {"the largest size a script names", 0xffffffffu, size_t(1) << 32},
};

class DataClassTest : public testing::TestWithParam<DataClassRow> {};

TEST_P(DataClassTest, RoundsUpByAtMostAQuarter) {
  const DataClassRow& row = GetParam();
  EXPECT_EQ(AddressSpace::DataBlockSize(row.size), row.blockSize);
}

INSTANTIATE_TEST_SUITE_P(Rows, DataClassTest, testing::ValuesIn(kDataClassRows));

// The small space's data blocks serve only the tests here, which count its
// free lists.
AddressSpace& dataSpace() { return smallSpace(); }

// Freed data blocks wait for reuse and never go back to mimalloc, so a
// script can fill the data part of the heap for good; the records' part
// stays free for the compiler. The space is filled in a child process, so
// the tests after this one find it as it was.
TEST(DataBlocksDeathTest, FullDataPartLeavesTheRecordsPartFree) {
  AddressSpace& space = dataSpace();
  ASSERT_TRUE(space.Usable());
  EXPECT_EQ(space.HeapSize(), 2 * AddressSpace::kAlignment);
  EXPECT_EQ(space.DataHeapSize(), AddressSpace::kAlignment);
  EXPECT_EXIT(
      {
        size_t data = 0;
        for (const size_t size : {size_t(1) << 20, size_t(4) << 10, size_t(64)}) {
          while (void* block = space.AllocateData(size)) {
            if (!space.Contains(block, size)) std::exit(2);
            data += size;
          }
        }
        if (data < AddressSpace::kAlignment / 2 || data > space.DataHeapSize()) std::exit(3);
        for (int i = 0; i < 1000; ++i) {
          if (space.Allocate(4096) == nullptr) std::exit(4);
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DataBlocks, AFreedBlockServesOnlyLaterDataBlocksOfItsClass) {
  AddressSpace& space = dataSpace();
  ASSERT_TRUE(space.Usable());
  void* freed = space.AllocateData(40);
  ASSERT_NE(freed, nullptr);
  const size_t waiting = space.WaitingDataBlocks();
  space.FreeData(freed);
  EXPECT_EQ(space.WaitingDataBlocks(), waiting + 1);
  EXPECT_EQ(space.WaitingDataBytes() % 16, 0u);

  // Records of every size, and data blocks of other classes, get other memory.
  std::vector<void*> records;
  for (size_t size = 1; size <= 256; ++size) {
    records.push_back(space.Allocate(size));
    EXPECT_NE(records.back(), freed) << size;
  }
  void* larger = space.AllocateData(100);
  EXPECT_NE(larger, freed);
  // A data block of the same class takes it, zero-filled when asked.
  std::memset(freed, 0x41, 48);
  void* reused = space.AllocateDataZeroed(1, 33);
  EXPECT_EQ(reused, freed);
  EXPECT_EQ(space.WaitingDataBlocks(), waiting);
  const std::string zeros(33, '\0');
  EXPECT_EQ(std::string(static_cast<char*>(reused), 33), zeros);

  // Given back the plain way, a data block still stays a data block.
  space.Free(reused);
  EXPECT_EQ(space.WaitingDataBlocks(), waiting + 1);
  EXPECT_EQ(space.AllocateData(48), freed);
  // A reallocation moves a data block among the data blocks.
  void* moved = space.Reallocate(freed, 200);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(space.WaitingDataBlocks(), waiting + 1);
  EXPECT_EQ(space.AllocateData(48), freed);

  for (void* block : records) space.Free(block);
  for (void* block : {larger, moved, freed}) space.FreeData(block);
}

TEST(DataBlocks, WritesIntoFreedBlocksLeaveBothHeapsWorking) {
  AddressSpace& space = dataSpace();
  const size_t sizes[] = {8, 16, 24, 100, 1000, 300 << 10};
  std::vector<std::pair<void*, size_t>> freed;
  for (int round = 0; round < 50; ++round) {
    for (size_t size : sizes) {
      void* block = space.AllocateData(size);
      ASSERT_NE(block, nullptr);
      freed.push_back({block, size});
    }
  }
  for (auto& [block, size] : freed) space.FreeData(block);
  // Every byte a stale pointer could reach, the first word above all, where
  // an allocator that links freed blocks keeps its link.
  for (auto& [block, size] : freed) std::memset(block, 0x41, size);

  std::set<void*> live;
  for (int i = 0; i < 300; ++i) {
    const size_t size = sizes[size_t(i) % std::size(sizes)];
    void* record = space.Allocate(size);
    void* data = space.AllocateData(size);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(space.Contains(record, size));
    EXPECT_TRUE(space.Contains(data, size));
    EXPECT_TRUE(live.insert(record).second);
    EXPECT_TRUE(live.insert(data).second);
    std::memset(record, 0x5a, size);
    std::memset(data, 0x5a, size);
  }
  for (void* block : live) space.Free(block);
}

#if LUDORA_WATCHED_HEAP
// The sanitizer still watches the records; a freed data block, and the
// rest of the part scripts reach, stays open to the stray writes a script
// may make.
TEST(DataBlocksDeathTest, SanitizerWatchesRecordsNotFreedDataBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto* data = static_cast<volatile unsigned char*>(scriptDataAlloc(24));
  ASSERT_NE(data, nullptr);
  scriptDataFree(const_cast<unsigned char*>(data));
  data[0] = 1;
  data[31] = 2;
  EXPECT_DEATH(
      {
        auto* record = static_cast<volatile unsigned char*>(scriptHeapAlloc(24));
        scriptHeapFree(const_cast<unsigned char*>(record));
        (void)record[3];
      },
      "use-after-poison");
  data[32] = 3;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// From C text: stale pointers to every kind of script memory that can be
// freed under them, each written through and the host asked for more
// memory afterwards.

namespace library_test {
namespace {

class StalePointerScriptTest : public ScriptLibraryTest {};

TEST_F(StalePointerScriptTest, WritesThroughFreedMallocBlocksRunToTheEnd) {
  int32_t* result = hostVariable<int32_t>("int result");
  runClean(
      "char *p[200]; int i, j;"
      "for (i = 0; i < 200; i++) p[i] = (char *) malloc(16);"
      "for (i = 0; i < 200; i++) free(p[i]);"
      "for (i = 0; i < 200; i++) for (j = 0; j < 16; j++) p[i][j] = 0x41;"
      "for (i = 0; i < 400; i++) { p[i % 200] = (char *) malloc(16); p[i % 200][0] = 1; }"
      "result = i;");
  EXPECT_EQ(*result, 400);
  // The compiler's own records come after it.
  runClean("struct S { int a; char *b; }; int f(int x) { return x + 1; } result = f(6);");
  EXPECT_EQ(*result, 7);
  runClean("int i; for (i = 0; i < 200; i++) free(p[i]);");
}

TEST_F(StalePointerScriptTest, WritesThroughReallocatedAndCallocBlocksRunToTheEnd) {
  int32_t* result = hostVariable<int32_t>("int result");
  runClean(
      "char *old[50]; char *now[50]; int i, j;"
      "for (i = 0; i < 50; i++) { old[i] = calloc(3, 8); now[i] = realloc(old[i], 200 + i); }"
      "for (i = 0; i < 50; i++) for (j = 0; j < 24; j++) old[i][j] = 0x41;"
      "for (i = 0; i < 50; i++) { free(now[i]); now[i][0] = 0x41; now[i][199] = 0x41; }"
      "for (i = 0; i < 100; i++) { old[i % 50] = calloc(1, 24); now[i % 50] = malloc(200); }"
      "result = old[49][0] + now[0] != 0;"
      "for (i = 0; i < 50; i++) { free(old[i]); free(now[i]); }");
  EXPECT_EQ(*result, 1);
}

TEST_F(StalePointerScriptTest, WritesThroughFreedLocalArraysRunToTheEnd) {
  int32_t* result = hostVariable<int32_t>("int result");
  // A local array's block goes when its function returns.
  run("char *keep(int n) { char a[24]; a[0] = n; return a; }");
  output().clear();
  EXPECT_EQ(run("char *q[40]; int i, j;"
                "for (i = 0; i < 40; i++) q[i] = keep(i);"
                "for (i = 0; i < 40; i++) for (j = 0; j < 24; j++) q[i][j] = 0x41;"
                "for (i = 0; i < 40; i++) keep(i);"
                "result = i;"),
            UnitStatus::kRan)
      << output();
  EXPECT_EQ(*result, 40);
  runClean("result = keep(3) != 0;");
  EXPECT_EQ(*result, 1);
}

TEST_F(StalePointerScriptTest, WritesThroughSweptLiteralsAndRemovedArraysRunToTheEnd) {
  int32_t* result = hostVariable<int32_t>("int result");
  const bool display = resultDisplayOn();
  setResultDisplayOn(false);
  const bool sweep = unitSweepOn();
  setUnitSweepOn(true);
  // The sweep after each console unit frees the literals it used (strchr
  // keeps one's area); ':rm' frees an array's storage.
  EXPECT_EQ(
      runConsoleText("char *s; s = strchr(\"a literal of forty letters or thereabout\", 97);"),
      UnitStatus::kRan)
      << output();
  EXPECT_EQ(runConsoleText("int gone[8]; int *g; g = gone;"), UnitStatus::kRan) << output();
  EXPECT_EQ(runConsoleText(":rm gone"), UnitStatus::kRan) << output();
  for (const char* name : {"s", "g"}) {
    const Symbol* symbol = lookupSymbol(kNameSpaceOrdinary, name);
    const StackCell* cell = symbol != nullptr ? globalCellOf(symbol) : nullptr;
    ASSERT_NE(cell, nullptr) << name;
    EXPECT_EQ(recordOf(hostAddress(cell->value.p.start)), nullptr)
        << name << " points to a freed block";
  }
  output().clear();
  EXPECT_EQ(runConsoleText(
                "int i; for (i = 0; i < 40; i++) s[i] = 0x41; for (i = 0; i < 8; i++) g[i] = -1;"),
            UnitStatus::kRan)
      << output();
  EXPECT_EQ(runConsoleText("char *t[100]; int *u[100]; int i; char *lit;"
                           "for (i = 0; i < 100; i++) { t[i] = malloc(64); u[i] = malloc(32); }"
                           "for (i = 0; i < 100; i++) { free(t[i]); free(u[i]); }"
                           "lit = \"another literal\"; result = strlen(lit);"),
            UnitStatus::kRan)
      << output();
  setUnitSweepOn(sweep);
  setResultDisplayOn(display);
  EXPECT_EQ(*result, 15);
}

}  // namespace
}  // namespace library_test
