// Rolling a unit back: what it costs against what the interpreter holds, and
// what it leaves, checked against a walk of the whole table and of every
// record, which is what the rollback must agree with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "script/data_cells.h"
#include "script/driver.h"
#include "script/memory.h"
#include "script/string_table.h"
#include "script/symbols.h"
#include "script/temporaries.h"
#include "script/value_stack.h"
#include "tests/script/unit_state.h"

namespace {

// A symbol as it stands in its chain.
struct Placed {
  const Symbol* symbol;
  int64_t id;
  int32_t level;
  bool operator==(const Placed& other) const {
    return symbol == other.symbol && id == other.id && level == other.level;
  }
};

// Every chain, head first.
std::vector<std::vector<Placed>> wholeTable() {
  std::vector<std::vector<Placed>> chains;
  for (const Symbol* head : symbolTable().buckets) {
    std::vector<Placed>& chain = chains.emplace_back();
    for (const Symbol* s = head; s != nullptr; s = s->next) chain.push_back({s, s->id, s->level});
  }
  return chains;
}

// The symbols at or past the mark in the order a walk of the whole table
// meets them.
std::vector<const Symbol*> walkOrderSince(int64_t mark) {
  std::vector<const Symbol*> found;
  for (const Symbol* head : symbolTable().buckets) {
    for (const Symbol* s = head; s != nullptr; s = s->next) {
      if (s->id >= mark) found.push_back(s);
    }
  }
  return found;
}

std::set<int64_t> itemsFrom(const std::set<int64_t>& items, int64_t first) {
  return {items.lower_bound(first), items.end()};
}

// The live items below the limit but the array of the free-cell stack,
// which the rollback keeps wherever it was made.
std::set<int64_t> liveItemsBelow(int64_t limit) {
  std::set<int64_t> items = liveItems();
  items.erase(items.lower_bound(limit), items.end());
  if (const MemoryRecord* stack = recordOf(dataCells().freeCells.values)) items.erase(stack->item);
  return items;
}

// A block a test made, known by its item: its address may hold another
// item by the time the test lets go of it.
struct OwnedBlock {
  void* block;
  int64_t item;
};

OwnedBlock owned(void* block) {
  const MemoryRecord* record = recordOf(block);
  return {block, record != nullptr ? record->item : 0};
}

void release(std::vector<OwnedBlock>& blocks) {
  for (const OwnedBlock& entry : blocks) {
    const MemoryRecord* record = recordOf(entry.block);
    if (record != nullptr && record->item == entry.item) TRACKED_FREE(entry.block);
  }
  blocks.clear();
}

// The units' messages are not what the tests look at.
void dropMessage(const char*) {}

// Each test starts with no kept symbols or pending steps, no free cells of
// earlier work, and removes what it made.
class RollbackTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(initInterpreter());
    setOutputHook(dropMessage);
    symbolTable().currentLabel = kScriptLabel;
    commitUnit();
    freeCells_.setAside();
    firstId_ = nextSymbolId();
  }
  void TearDown() override {
    for (const Symbol* symbol : walkOrderSince(firstId_)) removeSymbol(const_cast<Symbol*>(symbol));
    release(blocks_);
    commitUnit();
    freeCells_.giveBack();
    setOutputHook(nullptr);
  }

  // A symbol as the declarations leave it.
  static Symbol* declare(const std::string& name, int32_t level,
                         int32_t nameSpace = kNameSpaceOrdinary) {
    Symbol* symbol = insertSymbol(nameSpace, name.c_str(), kTypeInt);
    symbol->level = uint8_t(level);
    resortSymbol(symbol);
    return symbol;
  }
  static Symbol* global(const std::string& name) {
    Symbol* symbol = declare(name, 1);
    allocVariableSlot(symbol, 1);
    return symbol;
  }
  void* block(size_t size) {
    void* made = TRACKED_ALLOC(size);
    blocks_.push_back(owned(made));
    return made;
  }
  // The free cells pushed since the test began, first pushed first.
  static std::vector<int32_t> freedCells() {
    const ValueStack& cells = dataCells().freeCells;
    std::vector<int32_t> pushed;
    for (int32_t i = 0; i < cells.count; ++i) pushed.push_back(cells.values[i].i);
    return pushed;
  }
  static std::vector<int32_t> slotsOf(const std::vector<const Symbol*>& symbols) {
    std::vector<int32_t> slots;
    for (const Symbol* symbol : symbols) {
      if (symbolSlot(symbol) >= 0) slots.push_back(symbolSlot(symbol));
    }
    return slots;
  }

  int64_t firstId_ = 0;
  FreeCellsSetAside freeCells_;
  std::vector<OwnedBlock> blocks_;
};

// With many symbols and records held, a rollback looks at what its unit made
// and at nothing else: the symbols and records it looks at are bounded by
// the ids and items the unit was given, whatever the table holds.
TEST_F(RollbackTest, RollingBackASmallUnitLooksAtTheUnitAlone) {
  constexpr int32_t kHeld = 20000;
  for (int32_t i = 0; i < kHeld; ++i) {
    declare("held" + std::to_string(i), 1);
    block(16);
  }
  struct Unit {
    const char* name;
    const char* text;
  };
  const Unit units[] = {
      {"an error in a function body", "void ex1() {\n  int a; a = 1 +;\n}"},
      {"a condition that cannot be one", "void ex2() {\nconditionalResult = if (a < 5) a = 1;\n}"},
      {"globals, a struct and a string before the error",
       "int g1; int g2[4]; struct pt { int x; } origin; char* words = \"some words\";\n"
       "void ex3() { g1 = g2[1] +; }"},
      {"an unknown name", "void ex4() { unknownThing(3); }"},
  };
  for (const Unit& unit : units) {
    SCOPED_TRACE(unit.name);
    const int64_t ids = nextSymbolId();
    const int64_t items = nextItemNumber();
    const int64_t symbolVisits = rollbackSymbolVisits();
    const int64_t recordVisits = sweepRecordVisits();
    EXPECT_EQ(runScriptText(unit.text), UnitStatus::kCompileError);
    const int64_t idsGiven = nextSymbolId() - ids;
    const int64_t itemsGiven = nextItemNumber() - items;
    EXPECT_LE(rollbackSymbolVisits() - symbolVisits, 3 * idsGiven + 8);
    EXPECT_LE(sweepRecordVisits() - recordVisits, itemsGiven);
    EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "g1"), nullptr);
  }
  // The unit sweep of a console unit looks only at the unit's temporaries,
  // once what units without the sweep left with the mark is gone.
  freeItemsWithMark(kMarkUnitTemporary);
  const int64_t recordVisits = sweepRecordVisits();
  const int64_t items = nextItemNumber();
  testing::internal::CaptureStdout();
  runConsoleText("char* said = \"a temporary text\";");
  testing::internal::GetCapturedStdout();
  EXPECT_LE(sweepRecordVisits() - recordVisits, nextItemNumber() - items);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "held0")->level, 1);
}

// The unit sweep frees exactly the records that carry the unit's temporary
// mark when it runs, however they came by it or lost it, and looks only at
// the records that were given it.
TEST_F(RollbackTest, TheUnitSweepTakesTheMarkedRecordsAlone) {
  auto mark = [](void* made, int32_t to) { setMemoryMark(__FILE__, __LINE__, made, to); };
  // What units without the sweep left with the mark goes first, as at the
  // next console unit.
  freeItemsWithMark(kMarkUnitTemporary);
  std::vector<void*> held;
  for (int32_t i = 0; i < 20000; ++i) held.push_back(block(24));
  std::vector<void*> marked;
  std::vector<void*> unmarked;
  for (int32_t i = 0; i < 6000; ++i) {
    void* made = block(size_t(8 + i % 40));
    mark(made, kMarkUnitTemporary);
    switch (i % 5) {
      case 0:
        mark(made, kMarkOrdinary);
        unmarked.push_back(made);
        break;
      case 1:
        mark(made, kMarkOrdinary);
        mark(made, kMarkUnitTemporary);
        marked.push_back(made);
        break;
      case 2: {
        // Moved to another address by a reallocation, mark and item kept.
        void* moved = TRACKED_REALLOC(made, 4096);
        blocks_.back() = owned(moved);
        marked.push_back(moved);
        break;
      }
      case 3: {
        // Freed, and its address taken by an unmarked record.
        TRACKED_FREE(made);
        void* reused = block(size_t(8 + i % 40));
        unmarked.push_back(reused);
        break;
      }
      default: marked.push_back(made); break;
    }
  }
  mark(held[7], kMarkUnitTemporary);
  mark(held[7], kMarkUnitTemporary);
  marked.push_back(held[7]);
  const int64_t visits = sweepRecordVisits();
  freeItemsWithMark(kMarkUnitTemporary);
  EXPECT_LE(sweepRecordVisits() - visits, 6000 + 1200 + 2);
  for (void* made : marked) EXPECT_FALSE(live(made));
  for (void* made : unmarked) EXPECT_TRUE(live(made));
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(live(held[i]), i != 7) << i;
  // A second sweep finds nothing left, and one after a new mark that one.
  freeItemsWithMark(kMarkUnitTemporary);
  for (void* made : unmarked) EXPECT_TRUE(live(made));
  mark(unmarked.front(), kMarkUnitTemporary);
  freeItemsWithMark(kMarkUnitTemporary);
  EXPECT_FALSE(live(unmarked.front()));
  EXPECT_TRUE(live(unmarked.back()));
}

// Items from before the latest unit's marks are found by number and by
// range as well, moved or not, though a unit's rollback never asks for them.
TEST_F(RollbackTest, ItemsOlderThanTheLatestUnitAreFoundToo) {
  void* older = block(8);
  void* moved = block(8);
  const int64_t first = recordOf(older)->item;
  takeMarks();
  void* between = block(8);
  void* permanent = block(8);
  setMemoryMark(__FILE__, __LINE__, permanent, kMarkPermanent);
  takeMarks();
  void* grown = moved;
  for (size_t size = 64; recordOf(grown) != nullptr && grown == moved; size *= 2)
    grown = TRACKED_REALLOC(grown, size);
  blocks_.push_back(owned(grown));
  void* newer = block(8);
  EXPECT_EQ(findItem(recordOf(older)->item), kMarkOrdinary);
  EXPECT_EQ(findItem(recordOf(grown)->item), kMarkOrdinary);
  EXPECT_EQ(findItem(recordOf(permanent)->item), kMarkPermanent);
  freeItem(recordOf(between)->item);
  EXPECT_FALSE(live(between));
  const int64_t limit = nextItemNumber();
  void* atLimit = block(8);
  freeItemsSince(first, limit);
  for (void* gone : {older, grown, newer}) EXPECT_FALSE(live(gone));
  EXPECT_TRUE(live(permanent));
  EXPECT_TRUE(live(atLimit));
  takeMarks();
}

// Failed units after many good ones, through the driver, as the binding
// compiles the scripts of a game: each leaves the table, its chains and ids,
// the string table and every older item as they were, and the next good
// unit goes on from there.
TEST_F(RollbackTest, FailedUnitsAfterManyGoodOnesLeaveEverythingAsItWas) {
  for (int32_t i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(runScriptText(
                  ("int good" + n + "; void ex" + n + "() { good" + n + " = " + n + "; }").c_str()),
              UnitStatus::kRan);
  }
  const char* const failing[] = {
      "void bad() { int a; a = 1 +; }",
      "void ex7() { good7 = ; }",
      "int fresh; struct pair { int a; int b; } both; void bad() { fresh = both.c; }",
      "char* text = \"kept nowhere\"; int good8; void bad() { undeclared(1); }",
      "void bad() { int i; for (i = 0; i < 3; i++) { int inner; inner = i +; } }",
  };
  StringTable& strings = interpreterStrings();
  for (const char* text : failing) {
    SCOPED_TRACE(text);
    const std::vector<std::vector<Placed>> before = wholeTable();
    const int32_t stringsBefore = stringCount(&strings);
    // The unit may empty the stack of free cells, which frees its array.
    std::set<int64_t> itemsBefore = liveItems();
    if (const MemoryRecord* stack = recordOf(dataCells().freeCells.values))
      itemsBefore.erase(stack->item);
    EXPECT_EQ(runScriptText(text), UnitStatus::kCompileError);
    EXPECT_EQ(wholeTable(), before);
    EXPECT_EQ(stringCount(&strings), stringsBefore);
    const std::set<int64_t> itemsAfter = liveItems();
    for (int64_t item : itemsBefore) EXPECT_EQ(itemsAfter.count(item), 1u) << item;
  }
  EXPECT_EQ(runScriptText("void ex300() { good7 = 8; }"), UnitStatus::kRan);
  EXPECT_NE(lookupSymbol(kNameSpaceOrdinary, "ex300"), nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "bad"), nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "fresh"), nullptr);
}

// What a rollback leaves, for units that remove some of what they made
// before they fail, nest their marks, or redeclare older names: the same
// symbols go as a walk of the whole table finds at or past the mark, in its
// order (the order the freed cells come back in), every other symbol keeps
// its place and id, and of the records exactly those of the range go that
// are not permanent.
struct UnitCase {
  const char* name;
  // Makes the unit's symbols and records after the mark; the test's own
  // blocks are freed at the end.
  void (*unit)(std::vector<OwnedBlock>& blocks);
};

class RollbackCaseTest : public RollbackTest, public testing::WithParamInterface<UnitCase> {
public:
  using RollbackTest::block;
  using RollbackTest::declare;
  using RollbackTest::global;
};

// Older symbols in many chains, some of them nested, so that the unit's
// symbols fall in front of, among and behind them.
void holdOlderSymbols() {
  for (int32_t i = 0; i < 600; ++i) RollbackCaseTest::declare("old" + std::to_string(i), 1);
}

TEST_P(RollbackCaseTest, LeavesWhatAWalkOfEverythingWouldLeave) {
  holdOlderSymbols();
  std::vector<OwnedBlock> blocks;
  for (int32_t i = 0; i < 300; ++i) blocks.push_back(owned(TRACKED_ALLOC(size_t(8 + i % 50))));
  StringTable& strings = interpreterStrings();
  const int32_t stringsBefore = stringCount(&strings);
  const std::vector<std::vector<Placed>> before = wholeTable();
  const std::set<int64_t> itemsBefore = liveItems();
  takeMarks();
  const UnitMarks marks = currentMarks();

  GetParam().unit(blocks);

  // What a walk of everything finds to undo, taken before the rollback.
  const std::vector<const Symbol*> going = walkOrderSince(marks.symbolMark);
  std::set<const Symbol*> builtins;
  for (const Symbol* symbol : going) {
    if (typeCode(symbol->type) == kTypeBuiltin) builtins.insert(symbol);
  }
  std::vector<const Symbol*> removed;
  for (const Symbol* symbol : going) {
    if (builtins.count(symbol) == 0) removed.push_back(symbol);
  }
  std::vector<int32_t> expectedCells = freedCells();
  for (int32_t slot : slotsOf(removed)) expectedCells.push_back(slot);
  // The items the rollback itself makes (a built-in's bare type, a grown
  // stack of free cells) lie past the limit.
  const int64_t limit = nextItemNumber();
  std::set<int64_t> expectedItems = liveItemsBelow(limit);
  for (int64_t item : itemsFrom(expectedItems, marks.memoryMark)) {
    if (findItem(item) != kMarkPermanent) expectedItems.erase(item);
  }

  rollbackToMarks();

  std::vector<std::vector<Placed>> after = wholeTable();
  // The built-ins the unit made stay where they are, reset.
  for (std::vector<Placed>& chain : after) {
    chain.erase(std::remove_if(chain.begin(), chain.end(),
                               [&](const Placed& p) { return builtins.count(p.symbol) != 0; }),
                chain.end());
  }
  EXPECT_EQ(after, before);
  for (const Symbol* symbol : builtins) EXPECT_EQ(symbol->type->next, nullptr);
  EXPECT_EQ(freedCells(), expectedCells);
  EXPECT_EQ(liveItemsBelow(limit), expectedItems);
  EXPECT_EQ(stringCount(&strings), stringsBefore);
  for (int64_t item : itemsBefore) EXPECT_NE(findItem(item), -1) << item;
  release(blocks);
}

const UnitCase kUnitCases[] = {
    {"globals in chains with older symbols",
     [](std::vector<OwnedBlock>& blocks) {
       for (int32_t i = 0; i < 40; ++i) {
         RollbackCaseTest::global("new" + std::to_string(i));
         blocks.push_back(owned(TRACKED_ALLOC(24)));
       }
     }},
    {"nested scopes left open, in front of the file scope",
     [](std::vector<OwnedBlock>&) {
       for (int32_t i = 0; i < 30; ++i) {
         RollbackCaseTest::global("outer" + std::to_string(i));
         RollbackCaseTest::declare("old" + std::to_string(i), 2);
         RollbackCaseTest::declare("inner" + std::to_string(i), 3);
       }
     }},
    {"symbols and records removed before the rollback",
     [](std::vector<OwnedBlock>& blocks) {
       std::vector<Symbol*> made;
       for (int32_t i = 0; i < 60; ++i)
         made.push_back(RollbackCaseTest::global("gone" + std::to_string(i)));
       for (size_t i = 0; i < made.size(); i += 3) removeSymbol(made[i]);
       RollbackCaseTest::declare("old7", 2);
       removeSymbolsFromLevel(2);
       // Freed records whose addresses new ones take, and a block that moves.
       for (int32_t i = 0; i < 50; ++i) {
         void* early = TRACKED_ALLOC(32);
         TRACKED_FREE(early);
         blocks.push_back(owned(TRACKED_ALLOC(32)));
       }
       void* grows = TRACKED_ALLOC(8);
       for (size_t size = 64; size < 65536; size *= 2) grows = TRACKED_REALLOC(grows, size);
       blocks.push_back(owned(grows));
       // More removals than symbols left, with their names made again.
       for (size_t i = 1; i < made.size(); i += 3) removeSymbol(made[i]);
       for (int32_t i = 0; i < 20; ++i) RollbackCaseTest::global("gone" + std::to_string(i));
     }},
    {"temporaries, permanent records and the unit's strings",
     [](std::vector<OwnedBlock>& blocks) {
       for (int32_t i = 0; i < 10; ++i) newTemporary(kTypeInt, 1);
       void* permanent = TRACKED_ALLOC(8);
       setMemoryMark(__FILE__, __LINE__, permanent, kMarkPermanent);
       blocks.push_back(owned(permanent));
       internString(&interpreterStrings(), "a string of the failed unit");
       RollbackCaseTest::global("withString");
     }},
    {"built-ins made and older symbols redeclared",
     [](std::vector<OwnedBlock>&) {
       // A built-in stays in the table after the rollback, so its record and
       // name must outlive the sweep of the unit's items.
       Symbol* builtin = insertSymbol(kNameSpaceOrdinary, "madeBuiltin", kTypeBuiltin);
       setMemoryMark(__FILE__, __LINE__, builtin, kMarkPermanent);
       setMemoryMark(__FILE__, __LINE__, builtin->name, kMarkPermanent);
       builtin->level = 1;
       resortSymbol(builtin);
       replaceSymbolType(builtin, newTypeNode(kTypeBuiltin, newTypeNode(kTypeInt, nullptr)));
       for (int32_t i = 0; i < 600; i += 37) {
         Symbol* older = lookupSymbol(kNameSpaceOrdinary, ("old" + std::to_string(i)).c_str());
         relabelSymbol(older);
       }
       RollbackCaseTest::global("old5");
     }},
    {"an inner mark rolled back first",
     [](std::vector<OwnedBlock>& blocks) {
       RollbackCaseTest::global("outerUnit");
       blocks.push_back(owned(TRACKED_ALLOC(16)));
       const int64_t symbolMark = nextSymbolId();
       const int64_t memoryMark = nextItemNumber();
       RollbackCaseTest::global("innerUnit");
       void* inner = TRACKED_ALLOC(16);
       const int64_t limit = nextItemNumber();
       rollbackSymbols(symbolMark);
       // The free cells the symbols gave back outlive the sweep, as in a
       // whole rollback.
       setMemoryMark(__FILE__, __LINE__, dataCells().freeCells.values, kMarkPermanent);
       freeItemsSince(memoryMark, limit);
       EXPECT_FALSE(live(inner));
       EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "innerUnit"), nullptr);
       EXPECT_NE(lookupSymbol(kNameSpaceOrdinary, "outerUnit"), nullptr);
       RollbackCaseTest::global("afterInner");
       blocks.push_back(owned(TRACKED_ALLOC(16)));
     }},
    {"many records, most freed again",
     [](std::vector<OwnedBlock>& blocks) {
       std::vector<void*> made;
       for (int32_t i = 0; i < 20000; ++i) made.push_back(TRACKED_ALLOC(size_t(8 + i % 24)));
       for (size_t i = 0; i < made.size(); ++i) {
         if (i % 4 != 0) {
           TRACKED_FREE(made[i]);
         } else {
           blocks.push_back(owned(made[i]));
         }
       }
       for (int32_t i = 0; i < 5000; ++i) blocks.push_back(owned(TRACKED_ALLOC(8)));
     }},
};

INSTANTIATE_TEST_SUITE_P(Units, RollbackCaseTest, testing::ValuesIn(kUnitCases),
                         [](const testing::TestParamInfo<UnitCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
