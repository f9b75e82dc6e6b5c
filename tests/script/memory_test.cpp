/*
 * Checks the interpreter's memory bookkeeping: numbered records of tracked blocks, the script's
 * own malloc family, the rollback of failed units, the clean-state snapshot and the leak report.
 * The tracker, the symbol and string tables and the marks are shared by the whole process, so the
 * tests compare against values read at their start and clean up what they made. The rollback tests
 * follow one path: they build older symbols, call takeMarks, change things the way declarations
 * do, then call rollbackToMarks or commitUnit and look at what is still live. Item numbers tie
 * this together, as a unit's items are those numbered from its mark on.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "script/code.h"
#include "script/data_cells.h"
#include "script/driver.h"
#include "script/function_bodies.h"
#include "script/string_table.h"
#include "script/value_stack.h"
#include "tests/script/unit_state.h"

namespace {

// Gives 0 for an address without a record, so a missing record shows up as a failed comparison and
// not as a null dereference.
int64_t itemOf(const void* block) {
  const MemoryRecord* record = recordOf(block);
  return record != nullptr ? record->item : 0;
}

TEST(MemoryTracker, NumbersItemsInAllocationOrder) {
  // Read first because whatever ran earlier in the process has already used up numbers.
  const int64_t next = nextItemNumber();
  void* first = TRACKED_ALLOC(10);
  // The record keeps the line on which the macro stands, so this statement and the allocation must
  // stay on adjacent lines.
  const int32_t line = __LINE__ + 1;
  void* second = TRACKED_CALLOC(3, 4);
  EXPECT_EQ(itemOf(first), next);
  EXPECT_EQ(itemOf(second), next + 1);
  EXPECT_EQ(nextItemNumber(), next + 2);
  const MemoryRecord* record = recordOf(second);
  EXPECT_EQ(record->size, 12u);
  EXPECT_EQ(record->mark, kMarkOrdinary);
  EXPECT_EQ(record->line, line);
  EXPECT_NE(std::strstr(record->file, "memory_test.cpp"), nullptr);
  EXPECT_EQ(findItem(next), kMarkOrdinary);
  // The two lookups answer differently: findItem gives the item's mark, findRecord the record's
  // slot within its bucket. Both give -1 when there is no record.
  EXPECT_GE(findRecord(first), 0);
  // Freed items are gone for good; their numbers are never given again.
  freeItem(next);
  EXPECT_FALSE(live(first));
  EXPECT_EQ(findItem(next), -1);
  EXPECT_EQ(findRecord(first), -1);
  TRACKED_FREE(second);
  EXPECT_EQ(nextItemNumber(), next + 2);
}

// A new record takes the first free slot of its bucket below the used
// count, and the end of the bucket only when none is free.
TEST(MemoryTracker, NewRecordsTakeTheFirstFreeSlotOfTheirBucket) {
  // Works out the expected slot from the table itself. With 5 slots used and slots 1 and 3 empty
  // it gives 1; with none empty it gives 5, the end of the bucket.
  auto firstFree = [](int32_t b) {
    const MemoryBucket& bucket = memoryBuckets()[b];
    for (int32_t i = 0; i < bucket.used; ++i)
      if (bucket.records[i].pointer == nullptr) return i;
    return bucket.used;
  };
  std::vector<void*> blocks;
  for (int i = 0; i < 3000; ++i) blocks.push_back(TRACKED_ALLOC(24));
  // Freeing every third block leaves 1000 holes scattered over the buckets for the next
  // allocations to fill.
  for (size_t i = 0; i < blocks.size(); i += 3) {
    TRACKED_FREE(blocks[i]);
    blocks[i] = nullptr;
  }
  for (int i = 0; i < 2000; ++i) {
    // Where each bucket's next record goes, taken before the allocation.
    std::vector<int32_t> expected(kMemoryBucketCount);
    // The bucket depends on the address the allocation will return, so the answer has to be
    // prepared for all buckets.
    for (int32_t b = 0; b < kMemoryBucketCount; ++b) expected[size_t(b)] = firstFree(b);
    void* block = TRACKED_ALLOC(size_t(8 + i % 40));
    ASSERT_NE(block, nullptr);
    // The same rule the tracker uses to choose a bucket: the address modulo the bucket count. If
    // that rule changes, this line has to change with it.
    const int32_t b = int32_t(reinterpret_cast<uintptr_t>(block) % kMemoryBucketCount);
    ASSERT_EQ(findRecord(block), expected[size_t(b)]) << "allocation " << i;
    EXPECT_EQ(recordOf(block)->pointer, block);
    blocks.push_back(block);
    if (i % 7 == 0) {
      // Frees from the middle too, so that holes open while others fill.
      void*& victim = blocks[size_t(i) * 5 % blocks.size()];
      // The pick may have been freed before: at i = 0 it is blocks[0], emptied by the first pass,
      // so null is passed here too. Clearing the entry afterwards keeps the last loop from freeing
      // the block twice.
      TRACKED_FREE(victim);
      victim = nullptr;
    }
  }
  for (void* block : blocks) {
    if (block == nullptr) continue;
    EXPECT_NE(recordOf(block), nullptr);
    TRACKED_FREE(block);
    EXPECT_EQ(recordOf(block), nullptr);
  }
}

TEST(MemoryTracker, MarksChangeOnlyTrackedBlocks) {
  void* block = TRACKED_ALLOC(8);
  EXPECT_EQ(setMemoryMark(__FILE__, __LINE__, block, kMarkUnitTemporary), 1);
  EXPECT_EQ(recordOf(block)->mark, kMarkUnitTemporary);
  int untracked = 0;
  // The result is 1 for an address without a record as well, so it does not tell whether a mark
  // was changed; the next line checks that no record was made.
  EXPECT_EQ(setMemoryMark(__FILE__, __LINE__, &untracked, kMarkPermanent), 1);
  EXPECT_EQ(recordOf(&untracked), nullptr);
  void* ordinary = TRACKED_ALLOC(8);
  // Works by mark alone, whatever the age of the item, so the block with the ordinary mark stays.
  freeItemsWithMark(kMarkUnitTemporary);
  EXPECT_FALSE(live(block));
  EXPECT_TRUE(live(ordinary));
  TRACKED_FREE(ordinary);
}

TEST(MemoryTracker, ReallocationKeepsTheItemNumberAcrossBuckets) {
  const int64_t bytesBefore = liveByteCount();
  char* block = static_cast<char*>(TRACKED_ALLOC(16));
  std::memcpy(block, "fifteen bytes..", 16);
  const int64_t item = itemOf(block);
  // The block is older than the marks. Had the reallocation given it a new number, that number
  // would lie past the mark and the rollback below would free it.
  takeMarks();
  // Grow until the block lands in another bucket.
  char* moved = block;
  // The record's bucket follows from the address, so a block that moves may need its record moved
  // too. A block that grows in place, or lands in the same bucket, sends the loop round again with
  // twice the size.
  for (size_t size = 64; reinterpret_cast<uintptr_t>(moved) % kMemoryBucketCount ==
                         reinterpret_cast<uintptr_t>(block) % kMemoryBucketCount;
       size *= 2) {
    moved = static_cast<char*>(TRACKED_REALLOC(moved, size));
    ASSERT_NE(moved, nullptr);
  }
  EXPECT_EQ(itemOf(moved), item);
  EXPECT_STREQ(moved, "fifteen bytes..");
  EXPECT_FALSE(live(block) && block != moved);
  // Taken after the first allocation, the mark does not cover it.
  rollbackToMarks();
  EXPECT_TRUE(live(moved));
  TRACKED_FREE(moved);
  // The byte count has to follow each change of size, not only the first allocation and the final
  // free.
  EXPECT_EQ(liveByteCount(), bytesBefore);
}

TEST(MemoryTracker, FailedReallocationLeavesBlockAndRecord) {
  char* block = static_cast<char*>(TRACKED_ALLOC(32));
  std::memset(block, 'q', 32);
  // Copied by value: a pointer to the record would show any change the failed call made and the
  // comparison would prove nothing.
  const MemoryRecord before = *recordOf(block);
  const size_t sizes[] = {size_t(1) << 31, size_t(1) << 33};  // beyond the heap; beyond 32 bits
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(TRACKED_REALLOC(block, size), nullptr);
    const MemoryRecord* after = recordOf(block);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->item, before.item);
    EXPECT_EQ(after->size, before.size);
    EXPECT_EQ(block[31], 'q');
  }
  EXPECT_EQ(TRACKED_ALLOC(size_t(1) << 33), nullptr);
  TRACKED_FREE(block);
}

TEST(MemoryTracker, ItemCounterIsWiderThan32Bits) {
  // Widening the counter is of no use if a record or a mark cuts the number off again, so both are
  // held to 8 bytes.
  static_assert(sizeof(MemoryRecord::item) == 8);
  static_assert(sizeof(UnitMarks::memoryMark) == 8);
  void* older = TRACKED_ALLOC(4);
  // Bring the counter just below 2^31 and let a unit's items straddle it.
  const int64_t target = (int64_t(1) << 31) - 2;
  // The counter only moves forward. When the test is repeated in the same process it is already
  // past the target and is left alone.
  if (nextItemNumber() < target) advanceItemCounter(target - nextItemNumber());
  takeMarks();
  std::vector<void*> unit;
  // From a counter at the target the four items get 2147483646 to 2147483649, two on each side of
  // the 32-bit limit.
  for (int i = 0; i < 4; ++i) unit.push_back(TRACKED_ALLOC(4));
  EXPECT_GT(itemOf(unit.back()), int64_t(INT32_MAX));
  EXPECT_GT(nextItemNumber(), int64_t(INT32_MAX));
  // Cut to 32 bits, 2147483648 would read as a negative number, fall below the mark and be spared
  // by the rollback.
  rollbackToMarks();
  for (void* block : unit) EXPECT_FALSE(live(block));
  EXPECT_TRUE(live(older));
  void* after = TRACKED_ALLOC(4);
  EXPECT_GT(itemOf(after), int64_t(INT32_MAX));
  TRACKED_FREE(after);
  TRACKED_FREE(older);
}

TEST(MemoryTracker, FreeItemsSinceTakesAHalfOpenRangeAndSparesPermanentItems) {
  void* before = TRACKED_ALLOC(1);
  const int64_t first = nextItemNumber();
  void* inside = TRACKED_ALLOC(1);
  void* permanent = TRACKED_ALLOC(1);
  setMemoryMark(__FILE__, __LINE__, permanent, kMarkPermanent);
  // The number the next allocation will get, which is the one atLimit receives. The range ends
  // before it, so atLimit stays.
  const int64_t limit = nextItemNumber();
  void* atLimit = TRACKED_ALLOC(1);
  freeItemsSince(first, limit);
  EXPECT_TRUE(live(before));
  EXPECT_FALSE(live(inside));
  EXPECT_TRUE(live(permanent));
  EXPECT_TRUE(live(atLimit));
  for (void* block : {before, permanent, atLimit}) TRACKED_FREE(block);
}

// The script's own malloc, calloc, realloc and free.
// A refused allocation says how much was asked for, the figures of 64 bits
// in full.
struct RefusalRow {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  bool (*refused)();  // makes the request; true when it was refused
  const char* says;
};

class AllocationRefusalTest : public testing::TestWithParam<RefusalRow> {};

TEST_P(AllocationRefusalTest, TheMessageShowsTheSizes) {
  // SDL keeps its last error text until it is cleared or replaced, so an older message could
  // otherwise pass for this one.
  SDL_ClearError();
  EXPECT_TRUE(GetParam().refused());
  EXPECT_STREQ(SDL_GetError(), GetParam().says);
  takeTrackedAllocationFailure();
  SDL_ClearError();
}

// 4294967301 bytes. Cut to 32 bits this would be 5, and the request would succeed instead of being
// refused.
constexpr size_t kPastFourGiB = (size_t{1} << 32) + 5;

// The zeroed row asks for 65536 * 65537 = 4295032832 bytes, whose low 32 bits are just 65536, so
// the product must not be taken in 32 bits. The last row's 3221225472 bytes do fit in 32 bits;
// that request fails for lack of room and has a message of its own.
INSTANTIATE_TEST_SUITE_P(
    Rows, AllocationRefusalTest,
    testing::Values(
        RefusalRow{"Record",
                   [] { return trackedAlloc(__FILE__, __LINE__, kPastFourGiB) == nullptr; },
                   "Script allocation of 4294967301 bytes is too large"},
        RefusalRow{"ZeroedRecords",
                   [] { return trackedCalloc(__FILE__, __LINE__, 65536, 65537) == nullptr; },
                   "Script allocation of 65536 x 65537 bytes is too large"},
        RefusalRow{"Data",
                   [] { return trackedDataAlloc(__FILE__, __LINE__, kPastFourGiB) == nullptr; },
                   "Script allocation of 4294967301 bytes is too large"},
        RefusalRow{"Reallocation",
                   [] {
                     // A real block is needed first, so that the refusal comes from the
                     // reallocation. The refused call leaves the block alive, which is why it is
                     // still freed below.
                     void* block = trackedAlloc(__FILE__, __LINE__, 16);
                     const bool refused =
                         block != nullptr &&
                         trackedRealloc(__FILE__, __LINE__, block, kPastFourGiB) == nullptr;
                     trackedFree(__FILE__, __LINE__, block);
                     return refused;
                   },
                   "Script allocation of 4294967301 bytes is too large"},
        RefusalRow{"DataBeyondTheHeap", [] { return scriptDataAlloc(size_t{3} << 30) == nullptr; },
                   "Out of script memory (3221225472 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

class ScriptMemoryTest : public testing::Test {
protected:
  void SetUp() override { firstId_ = nextSymbolId(); }
  void TearDown() override {
    // Symbols are listed in made_ as soon as they exist, so they are removed even when an
    // assertion ends the test early.
    for (Symbol* symbol : made_) removeSymbol(symbol);
  }
  // The test also uses the address of this member, as an example of host memory that a script must
  // not free.
  int64_t firstId_ = 0;
  std::vector<Symbol*> made_;
};

TEST_F(ScriptMemoryTest, FreeAndReallocActOnlyOnTheScriptsOwnBlocks) {
  // Addresses a script can name that its own malloc did not return.
  char* owned = static_cast<char*>(scriptMalloc(16));
  ASSERT_NE(owned, nullptr);
  const char* literal = internString(&interpreterStrings(), "abc");
  Symbol* array = insertSymbol(kNameSpaceOrdinary, "scriptArray", kTypeArray);
  array->level = 1;
  made_.push_back(array);
  allocVariableSlot(array, 1);
  void* arrayBlock = TRACKED_CALLOC(1, 12);
  StackCell* cell = globalCellOf(array);
  // A script pointer holds three addresses: where it points, where its area starts and where the
  // area ends. The end is one past the last byte, here 12 bytes on.
  cell->value.p = {scriptAddress(arrayBlock), scriptAddress(arrayBlock),
                   scriptAddress(arrayBlock) + 12};
  setOwnedBlock(symbolSlot(array), arrayBlock, OwnedKind::kData);
  void* interpreterOwn = TRACKED_ALLOC(8);

  struct {
    const char* name;
    void* address;
  } refused[] = {
      {"a pointer into a block", owned + 1},
      {"a string constant", const_cast<char*>(literal)},
      {"a variable's cell", cell},
      {"a global array's data", arrayBlock},
      {"an interpreter block", interpreterOwn},
      {"a host address", &firstId_},
  };
  // The refused calls may neither free a block nor leave a new one behind, so the count has to be
  // the same after the loop.
  const int64_t itemsBefore = liveItemCount();
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    scriptFree(row.address);
    bool wasRefused = false;
    // A null result could also mean that memory ran out. The flag is what tells a refused address
    // from a failed allocation.
    EXPECT_EQ(scriptRealloc(row.address, 64, &wasRefused), nullptr);
    EXPECT_TRUE(wasRefused);
  }
  EXPECT_EQ(liveItemCount(), itemsBefore);
  EXPECT_TRUE(live(owned));
  EXPECT_TRUE(live(literal));
  EXPECT_TRUE(live(arrayBlock));
  EXPECT_TRUE(live(interpreterOwn));

  // Its own blocks: realloc keeps the data and the block stays the script's.
  std::memcpy(owned, "script data", 12);
  // Starts as true so that the successful call has to write false itself.
  bool wasRefused = true;
  char* grown = static_cast<char*>(scriptRealloc(owned, 4096, &wasRefused));
  ASSERT_NE(grown, nullptr);
  EXPECT_FALSE(wasRefused);
  EXPECT_STREQ(grown, "script data");
  scriptFree(grown);
  EXPECT_FALSE(live(grown));
  // A second free of the same address is nothing.
  const int64_t afterFree = liveItemCount();
  scriptFree(grown);
  EXPECT_EQ(liveItemCount(), afterFree);
  scriptFree(nullptr);

  // With a null address realloc works like malloc, and the new block has to carry the scriptBlock
  // flag like any other the script asked for.
  void* fresh = scriptRealloc(nullptr, 8, &wasRefused);
  EXPECT_FALSE(wasRefused);
  EXPECT_TRUE(recordOf(fresh)->scriptBlock);
  void* zeroed = scriptCalloc(4, 4);
  EXPECT_EQ(static_cast<int*>(zeroed)[3], 0);
  scriptFree(fresh);
  scriptFree(zeroed);
  TRACKED_FREE(interpreterOwn);
  // The string table outlives the test, so the literal is taken out again.
  truncateStrings(&interpreterStrings(), findString(&interpreterStrings(), "abc"));
}

// Marks and rollback of whole units.
class UnitRollbackTest : public testing::Test {
protected:
  void SetUp() override {
    symbolTable().currentLabel = kScriptLabel;
    // Closes whatever unit an earlier test left open, so that nothing of it is still waiting to be
    // undone or freed.
    commitUnit();
    freeCells_.setAside();
  }
  void TearDown() override {
    // Lists every name the tests of this fixture declare; a test that adds a name has to add it
    // here. The loops go on until the lookup finds nothing, since a name may stand for more than
    // one symbol.
    for (const char* name : {"point", "origin", "table", "step", "hostMax", "hostMin", "grid"}) {
      while (Symbol* s = lookupSymbol(kNameSpaceOrdinary, name)) removeSymbol(s);
      while (Symbol* s = lookupSymbol(kNameSpaceTags, name)) removeSymbol(s);
    }
    commitUnit();
    freeCells_.giveBack();
  }

  FreeCellsSetAside freeCells_;

  // A level-1 symbol as the declarations leave it.
  static Symbol* global(const char* name, TypeNode* type, int32_t nameSpace = kNameSpaceOrdinary) {
    Symbol* symbol = insertSymbol(nameSpace, name, kTypeInt);
    replaceSymbolType(symbol, type);
    symbol->level = 1;
    resortSymbol(symbol);
    return symbol;
  }
  // A global array of count ints holding 1, 2, 3...
  static Symbol* globalArray(const char* name, int32_t count) {
    // A type is a chain of nodes: the array node carries the count and its next node is the
    // element type. Three ints give a typeSize of 12.
    TypeNode* type = newTypeNode(kTypeArray, newTypeNode(kTypeInt, nullptr));
    type->count = count;
    Symbol* symbol = global(name, type);
    allocVariableSlot(symbol, 1);
    giveBlock(symbol, count);
    return symbol;
  }
  // Makes a new block filled with 1, 2, 3 and so on, and puts it in the symbol's cell as owned
  // data. The block that was there before is not freed, which the redeclaration tests depend on.
  static int32_t* giveBlock(Symbol* symbol, int32_t count) {
    auto* block = static_cast<int32_t*>(TRACKED_CALLOC(size_t(count), sizeof(int32_t)));
    for (int32_t i = 0; i < count; ++i) block[i] = i + 1;
    const uint32_t address = scriptAddress(block);
    globalCellOf(symbol)->value.p = {address, address, address + uint32_t(count) * 4};
    setOwnedBlock(symbolSlot(symbol), block, OwnedKind::kData);
    return block;
  }
  // Reads through value.u what giveBlock stored as value.p, so it relies on the pointer's first
  // address being that of the block.
  static int32_t* blockOf(const Symbol* symbol) {
    return static_cast<int32_t*>(hostAddress(globalCellOf(symbol)->value.u));
  }
  // A function with a body of n instructions in its global cell.
  static Symbol* function(const char* name, int32_t instructions) {
    Symbol* symbol = global(name, newTypeNode(kTypeFunction, newTypeNode(kTypeInt, nullptr)));
    allocVariableSlot(symbol, 1);
    giveBody(symbol, instructions);
    return symbol;
  }
  // The instructions serve only to tell one body from another by its count; these tests do not run
  // them. The cell's slot owns the body as code, not as data.
  static CodeBlock* giveBody(Symbol* symbol, int32_t instructions) {
    auto* body = static_cast<CodeBlock*>(TRACKED_CALLOC(1, sizeof(CodeBlock)));
    for (int32_t i = 0; i < instructions; ++i) emitImmediate(body, 471, i);
    globalCellOf(symbol)->value.u = scriptAddress(body);
    setOwnedBlock(symbolSlot(symbol), body, OwnedKind::kCode);
    symbol->defined = 1;
    return body;
  }
  // retireForUnit takes a release function for a void pointer, so the typed call is wrapped.
  static void releaseBody(void* body) { freeCodeBlock(static_cast<CodeBlock*>(body)); }

  // What a declaration does to an existing array it redeclares with count
  // elements, and to an existing function it gives a new body.
  static void redeclareArray(Symbol* symbol, int32_t count) {
    // Has to come before the type and the cell are changed: a rollback brings back what the symbol
    // held when it was relabelled.
    relabelSymbol(symbol);
    TypeNode* type = newTypeNode(kTypeArray, newTypeNode(kTypeInt, nullptr));
    type->count = count;
    replaceSymbolType(symbol, type);
    // The cell has a type pointer of its own. Left alone, it would still point to the old node,
    // which commitUnit frees.
    globalCellOf(symbol)->type = type;
    // The old block is left alive: functions compiled against the array
    // hold its address.
    giveBlock(symbol, count);
  }
  static void redefineFunction(Symbol* symbol, int32_t instructions) {
    relabelSymbol(symbol);
    // The old body is handed over with its release function instead of being freed: a commit
    // releases it and a rollback puts it back. This must come before giveBody, which overwrites
    // the cell that functionCode reads.
    retireForUnit(symbol, releaseBody, functionCode(symbol));
    giveBody(symbol, instructions);
  }
};

TEST_F(UnitRollbackTest, FailedUnitLeavesTablesAndItemsAsBefore) {
  StringTable& strings = interpreterStrings();
  const int32_t stringsBefore = stringCount(&strings);
  const std::set<int64_t> itemsBefore = liveItems();
  const int64_t symbolsBefore = nextSymbolId();
  // A released cell may go to the free list without lowering globalCount, so the cells in use are
  // the difference of the two.
  const int32_t cellsInUse = dataCells().globalCount - dataCells().freeCells.count;
  takeMarks();
  const int64_t memoryMark = currentMarks().memoryMark;

  // The unit defines a struct tag, a variable of it, a function and a string
  // constant, then fails.
  StructInfo* info = newStructInfo();
  info->complete = 1;
  TypeNode* tagType = newTypeNode(kTypeStruct, nullptr);
  tagType->extra = info;
  global("point", tagType, kNameSpaceTags);
  TypeNode* varType = copyType(tagType);
  Symbol* origin = global("origin", varType);
  allocVariableSlot(origin, 1);
  function("step", 3);
  internString(&strings, "a string of the unit");
  void* permanent = TRACKED_ALLOC(4);
  setMemoryMark(__FILE__, __LINE__, permanent, kMarkPermanent);

  // Read before the rollback. Together with memoryMark it bounds the unit's own items, so anything
  // allocated later cannot be mistaken for one of them.
  const int64_t limit = nextItemNumber();
  rollbackToMarks();
  EXPECT_EQ(lookupSymbol(kNameSpaceTags, "point"), nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "origin"), nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "step"), nullptr);
  EXPECT_EQ(stringCount(&strings), stringsBefore);
  EXPECT_EQ(findString(&strings, "a string of the unit"), -1);
  // Of the unit's items only the permanent one is left; older ones all are.
  std::set<int64_t> unitItems;
  for (int64_t item : liveItems()) {
    if (item >= memoryMark && item < limit) unitItems.insert(item);
  }
  EXPECT_EQ(unitItems, std::set<int64_t>{itemOf(permanent)});
  for (int64_t item : itemsBefore) EXPECT_NE(findItem(item), -1) << item;
  // Their global cells are free again for the next declarations.
  EXPECT_EQ(dataCells().globalCount - dataCells().freeCells.count, cellsInUse);
  // Symbol ids need not go back with the rollback, but they must not fall below where they were.
  EXPECT_GE(nextSymbolId(), symbolsBefore);
  TRACKED_FREE(permanent);
}

TEST_F(UnitRollbackTest, FailedUnitRestoresARedeclaredArrayAndFunction) {
  Symbol* table = globalArray("table", 3);
  Symbol* step = function("step", 2);
  // The old id, type, block and body are kept as they stand, because the rollback has to bring
  // back the same objects and not equal copies. Compiled code holds their addresses.
  const int64_t tableId = table->id;
  TypeNode* const tableType = table->type;
  int32_t* const tableBlock = blockOf(table);
  CodeBlock* const stepBody = functionCode(step);
  Instruction* const stepCode = stepBody->instructions;

  takeMarks();
  redeclareArray(table, 5);
  redefineFunction(step, 4);
  EXPECT_TRUE(symbolIsKept(table));
  // Five ints of 4 bytes; after the rollback the size is 12 again, for three.
  EXPECT_EQ(typeSize(table->type), 20);
  rollbackToMarks();

  // Compiled code still holding these symbols and cells finds them whole.
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "table"), table);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "step"), step);
  EXPECT_EQ(table->id, tableId);
  EXPECT_EQ(table->type, tableType);
  EXPECT_EQ(typeSize(table->type), 12);
  EXPECT_EQ(blockOf(table), tableBlock);
  ASSERT_TRUE(live(tableBlock));
  // The third element still holds 3, so the old data was neither cleared nor overwritten while the
  // unit was open.
  EXPECT_EQ(tableBlock[2], 3);
  EXPECT_EQ(globalCellOf(table)->value.p.end, scriptAddress(tableBlock) + 12);
  EXPECT_EQ(globalCellOf(table)->type, tableType);
  EXPECT_EQ(functionCode(step), stepBody);
  ASSERT_TRUE(live(stepBody));
  EXPECT_TRUE(live(stepCode));
  EXPECT_EQ(stepBody->count, 2);
  EXPECT_EQ(step->defined, 1);
  // Once the rollback is done nothing is held for the symbol any more, and the next unit can start
  // afresh.
  EXPECT_FALSE(symbolIsKept(table));
}

TEST_F(UnitRollbackTest, SucceededUnitFreesWhatItReplaced) {
  Symbol* table = globalArray("table", 3);
  Symbol* step = function("step", 2);
  TypeNode* const oldType = table->type;
  int32_t* const oldBlock = blockOf(table);
  CodeBlock* const oldBody = functionCode(step);

  takeMarks();
  redeclareArray(table, 5);
  redefineFunction(step, 4);
  // Nothing old goes before the unit is known to have succeeded.
  EXPECT_TRUE(live(oldType));
  EXPECT_TRUE(live(oldBlock));
  EXPECT_TRUE(live(oldBody));
  commitUnit();
  EXPECT_FALSE(live(oldType));
  EXPECT_TRUE(live(oldBlock));
  EXPECT_FALSE(live(oldBody));
  EXPECT_EQ(typeSize(table->type), 20);
  EXPECT_EQ(blockOf(table)[4], 5);
  EXPECT_EQ(functionCode(step)->count, 4);
  EXPECT_FALSE(symbolIsKept(step));
  // The next unit's marks commit a unit nobody committed, too.
  takeMarks();
  // Noted before the redeclaration, which replaces both the block in the cell and the type of the
  // symbol.
  int32_t* const replaced = blockOf(table);
  TypeNode* const replacedType = table->type;
  redeclareArray(table, 2);
  EXPECT_TRUE(live(replacedType));
  takeMarks();
  EXPECT_FALSE(live(replacedType));
  EXPECT_TRUE(live(replaced));
  EXPECT_EQ(typeSize(table->type), 8);
}

TEST_F(UnitRollbackTest, TypeBuiltOnTheOldOneIsNotFreedUnderIt) {
  // A parameter-like retyping puts a pointer node in front of the old type.
  Symbol* origin = global("origin", newTypeNode(kTypeInt, nullptr));
  TypeNode* const oldType = origin->type;
  takeMarks();
  relabelSymbol(origin);
  // Assigned directly and not through replaceSymbolType, because the old type lives on as the tail
  // of the new one. The commit has to notice this and must not free a node the symbol still
  // reaches.
  origin->type = newTypeNode(kTypePointer, oldType);
  commitUnit();
  EXPECT_TRUE(live(oldType));
  EXPECT_EQ(origin->type->next, oldType);
  // A pointer takes 12 bytes: the three 4-byte addresses of a script pointer.
  EXPECT_EQ(typeSize(origin->type), 12);
}

TEST_F(UnitRollbackTest, OldBlockFreedBehindTheKeepersBackNeverDangles) {
  Symbol* grid = globalArray("grid", 4);
  int32_t* const oldBlock = blockOf(grid);
  takeMarks();
  relabelSymbol(grid);
  TRACKED_FREE(oldBlock);  // not retired: the keeper cannot bring it back
  giveBlock(grid, 4);
  rollbackToMarks();
  int32_t* block = blockOf(grid);
  ASSERT_TRUE(live(block));
  EXPECT_EQ(recordOf(block)->size, 16u);
  // giveBlock would have left 4 here. The zero shows that the rollback, unable to restore the
  // freed block, supplied a cleared one of the same size, 4 * 4 = 16 bytes.
  EXPECT_EQ(block[3], 0);
}

TEST_F(UnitRollbackTest, BuiltinsKeepTheirRegistrationAndPrototype) {
  // hostMax was registered with a prototype by an earlier unit; hostMin
  // without one. The failed unit declares prototypes for both.
  Symbol* hostMax = global("hostMax", newTypeNode(kTypeBuiltin, nullptr));
  Symbol* hostMin = global("hostMin", newTypeNode(kTypeBuiltin, nullptr));
  hostMax->value.u = 0x1234;
  FunctionInfo* const noInfo = nullptr;
  TypeNode* const maxPrototype = hostMax->type;
  takeMarks();
  for (Symbol* builtin : {hostMax, hostMin}) {
    relabelSymbol(builtin);
    // The prototype is the node behind the builtin node. After the rollback hostMin has none
    // again, while the registered value of hostMax is untouched throughout.
    replaceSymbolType(builtin, newTypeNode(kTypeBuiltin, newTypeNode(kTypeDouble, nullptr)));
  }
  rollbackToMarks();
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "hostMax"), hostMax);
  EXPECT_EQ(hostMax->value.u, 0x1234u);
  EXPECT_EQ(hostMax->type, maxPrototype);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "hostMin"), hostMin);
  EXPECT_EQ(typeCode(hostMin->type), kTypeBuiltin);
  EXPECT_EQ(hostMin->type->next, nullptr);
  EXPECT_EQ(functionInfoOf(hostMin->type), noInfo);
}

// The undo steps seen, with whether the item the failed unit made was still
// live when each ran.
std::vector<std::pair<void*, bool>>& undoneSteps() {
  static std::vector<std::pair<void*, bool>> steps;
  return steps;
}
// An undo step receives only its own object, so the unit's item to watch is passed through this
// global.
void* gUnitItem = nullptr;
void noteUndo(void* object) { undoneSteps().push_back({object, recordOf(gUnitItem) != nullptr}); }

TEST_F(UnitRollbackTest, UndoRunsOnlyForOlderRecordsStillLiveWhenTheUnitFails) {
  undoneSteps().clear();
  void* older = TRACKED_ALLOC(8);
  void* freedInTheUnit = TRACKED_ALLOC(8);
  takeMarks();
  gUnitItem = TRACKED_ALLOC(8);
  undoIfUnitFails(noteUndo, older);
  undoIfUnitFails(noteUndo, gUnitItem);  // goes with the unit, needs no undo
  undoIfUnitFails(noteUndo, freedInTheUnit);
  TRACKED_FREE(freedInTheUnit);
  // A new item may take the freed address; it is not the record the step
  // was for.
  void* reused = TRACKED_ALLOC(8);
  rollbackToMarks();
  // Three steps were registered but one runs: the unit's own item and the freed one are skipped.
  // The true says that the unit's item was still live at that moment, so undo steps may still use
  // what the unit made.
  const std::vector<std::pair<void*, bool>> once = {{older, true}};
  EXPECT_EQ(undoneSteps(), once) << "before the unit's items are freed";
  EXPECT_FALSE(live(gUnitItem));
  EXPECT_FALSE(live(reused));

  // A unit that succeeds drops its steps, whether committed or followed by
  // the next unit's marks, and a failed one runs them once.
  undoneSteps().clear();
  // With no item to watch, noteUndo records false from here on.
  gUnitItem = nullptr;
  takeMarks();
  undoIfUnitFails(noteUndo, older);
  commitUnit();
  // There is nothing to undo after a commit, so this rollback must not call the step.
  rollbackToMarks();
  takeMarks();
  undoIfUnitFails(noteUndo, older);
  takeMarks();
  rollbackToMarks();
  EXPECT_TRUE(undoneSteps().empty());
  takeMarks();
  undoIfUnitFails(noteUndo, older);
  rollbackToMarks();
  // The second rollback finds the step already used up; the single entry expected below would
  // otherwise be two.
  rollbackToMarks();
  EXPECT_EQ(undoneSteps(), (std::vector<std::pair<void*, bool>>{{older, false}}));
  TRACKED_FREE(older);
}

TEST(CleanState, SnapshotCopiesTheUsedGlobalCells) {
  DataCells& cells = dataCells();
  Symbol* marker = insertSymbol(kNameSpaceOrdinary, "snapshotMarker", kTypeInt);
  marker->level = 1;
  allocVariableSlot(marker, 1);
  globalCellOf(marker)->value.i = 4242;
  snapshotCleanState();
  int32_t count = 0;
  const StackCell* snapshot = cleanStateCells(&count);
  EXPECT_EQ(count, cells.globalCount);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot[symbolSlot(marker)].value.i, 4242);
  // The copy is kept outside the memory that scripts address, apart from the cells it was taken
  // from.
  EXPECT_FALSE(inScriptRegion(snapshot));
  EXPECT_EQ(cleanStateMarks().memoryMark, currentMarks().memoryMark);
  // The mark is the next id to be given, so symbols made after the snapshot are those from this
  // number on.
  EXPECT_EQ(cleanStateMarks().symbolMark, nextSymbolId());
  removeSymbol(marker);
}

// The report re-marks every live record, the permanent ones of the other
// parts too (the predefined macros' texts, say): they get their marks back.
class LeakReport : public testing::Test {
protected:
  void SetUp() override {
    const MemoryBucket* buckets = memoryBuckets();
    for (int32_t b = 0; b < kMemoryBucketCount; ++b) {
      for (int32_t i = 0; i < buckets[b].used; ++i) {
        const MemoryRecord& record = buckets[b].records[i];
        // Emptied slots stay below the used count with a null pointer, so they have to be passed
        // over.
        if (record.pointer != nullptr) marks_[record.item] = record.mark;
      }
    }
  }
  void TearDown() override {
    const MemoryBucket* buckets = memoryBuckets();
    for (int32_t b = 0; b < kMemoryBucketCount; ++b) {
      // The table is walked afresh, since records may have come, gone or changed slots during the
      // test. Items made since SetUp are not in the map and keep the mark they have.
      for (int32_t i = 0; i < buckets[b].used; ++i) {
        const MemoryRecord& record = buckets[b].records[i];
        const auto found = marks_.find(record.item);
        if (record.pointer != nullptr && found != marks_.end())
          setMemoryMark(__FILE__, __LINE__, record.pointer, found->second);
      }
    }
  }
  std::map<int64_t, int8_t> marks_;  // by item: an address may be given again
};

TEST_F(LeakReport, ReportsWhatNoTableReaches) {
  Symbol* reachable = insertSymbol(kNameSpaceOrdinary, "reachableSymbol", kTypeInt);
  reachable->level = 1;
  void* orphan = TRACKED_ALLOC(13);
  markReachableMemory(kMarkReachable);
  // A symbol, its name and its type are separate tracked blocks, and the walk has to reach each of
  // them or the report would call it a leak.
  EXPECT_EQ(recordOf(reachable)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(reachable->name)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(reachable->type)->mark, kMarkReachable);
  EXPECT_EQ(recordOf(orphan)->mark, kMarkOrdinary);

  testing::internal::CaptureStdout();
  reportLeaks("test", kMarkReachable);
  const std::string out = testing::internal::GetCapturedStdout();
  const MemoryRecord* record = recordOf(orphan);
  const std::string line = "item " + std::to_string(record->item) + " Create line " +
                           std::to_string(record->line) + " file " + record->file + " nbytes 13\n";
  // Searched for and not compared as a whole, because the report may list other unreachable items
  // as well.
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(record->mark, kMarkLeak);
  // The report also resets the marks: what was reachable becomes ordinary again, and only what it
  // reported stays marked as a leak.
  EXPECT_EQ(recordOf(reachable)->mark, kMarkOrdinary);
  // The space after the number keeps item 12 from being found in a line about item 123.
  EXPECT_EQ(out.find("item " + std::to_string(recordOf(reachable)->item) + " "), std::string::npos);
  removeSymbol(reachable);
  TRACKED_FREE(orphan);
}

TEST(CopyText, CopiesWithTheTerminator) {
  char* copy = copyText("engine");
  EXPECT_STREQ(copy, "engine");
  // Six letters and the terminator. The copy is a tracked block that belongs to the caller, who
  // has to free it.
  EXPECT_EQ(recordOf(copy)->size, 7u);
  TRACKED_FREE(copy);
}

}  // namespace
