#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/data_cells.h"
#include "script/driver.h"
#include "script/temporaries.h"

namespace {

// Every symbol a test makes has an id from the fixture's first on; TearDown
// removes them, whatever the test left.
class SymbolTableTest : public testing::Test {
protected:
  void SetUp() override {
    firstId_ = nextSymbolId();
    symbolTable().currentLabel = kScriptLabel;
    symbolTable().currentNameSpace = kNameSpaceOrdinary;
  }
  void TearDown() override {
    for (Symbol*& head : symbolTable().buckets) {
      Symbol** link = &head;
      while (*link != nullptr) {
        Symbol* symbol = *link;
        if (symbol->id >= firstId_) {
          unlinkSymbol(symbol);
          freeSymbol(symbol);
        } else {
          link = &symbol->next;
        }
      }
    }
    symbolTable().currentLabel = kScriptLabel;
  }

  Symbol* declare(const char* name, int32_t level, int32_t code = kTypeInt,
                  int32_t nameSpace = kNameSpaceOrdinary) {
    Symbol* symbol = insertSymbol(nameSpace, name, code);
    symbol->level = uint8_t(level);
    resortSymbol(symbol);
    return symbol;
  }
  // A variable with a data slot, as a declaration makes one.
  Symbol* variable(const char* name, int32_t level) {
    Symbol* symbol = declare(name, level);
    allocVariableSlot(symbol, level);
    return symbol;
  }

  // The levels along name's chain, head first.
  static std::vector<int32_t> chainLevels(const char* name) {
    std::vector<int32_t> levels;
    for (Symbol* s = symbolTable().buckets[hashName(name, kSymbolBucketCount)]; s; s = s->next)
      levels.push_back(s->level);
    return levels;
  }

  // A name other than name that falls in the same bucket.
  static std::string collidingName(const char* name) {
    const uint32_t bucket = hashName(name, kSymbolBucketCount);
    for (int i = 0;; ++i) {
      std::string candidate = "k" + std::to_string(i);
      if (candidate != name && hashName(candidate.c_str(), kSymbolBucketCount) == bucket)
        return candidate;
    }
  }

  // first and other names of its bucket, count in all.
  static std::vector<std::string> namesOfOneChain(const char* first, size_t count) {
    const uint32_t bucket = hashName(first, kSymbolBucketCount);
    std::vector<std::string> names = {first};
    for (int i = 0; names.size() < count; ++i) {
      const std::string name = "k" + std::to_string(i);
      if (hashName(name.c_str(), kSymbolBucketCount) == bucket) names.push_back(name);
    }
    return names;
  }

  int64_t firstId_ = 0;
};

TEST(HashName, SumsDoublingOverSignedBytes) {
  EXPECT_EQ(hashName("", 101), 0u);
  EXPECT_EQ(hashName("ab", 101), 90u);
  EXPECT_EQ(hashName("a", 101), 97u);
  // A byte above 127 counts as negative: h = -1, taken unsigned.
  EXPECT_EQ(hashName("\xff", 101), 0xffffffffu % 101);
  EXPECT_EQ(hashName("ab", 7), 292u % 7);
}

TEST_F(SymbolTableTest, InsertedSymbolStartsUntypedAtLevelZero) {
  symbolTable().currentLabel = "game.c";
  const int64_t id = nextSymbolId();
  Symbol* symbol = insertSymbol(kNameSpaceOrdinary, "fresh", kTypeUntyped);
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(symbol->id, id);
  EXPECT_EQ(nextSymbolId(), id + 1);
  EXPECT_EQ(symbol->reserved, 0u);
  EXPECT_EQ(symbol->level, 0);
  EXPECT_EQ(symbolSlot(symbol), -1);
  EXPECT_STREQ(symbol->label, "game.c");
  EXPECT_EQ(typeCode(symbol->type), kTypeUntyped);
  EXPECT_EQ(symbol->type->next, nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "fresh"), symbol);
  EXPECT_EQ(lookupSymbol(kNameSpaceTags, "fresh"), nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "fres"), nullptr);
}

TEST_F(SymbolTableTest, InnerScopesHideOuterOnesUntilRemoved) {
  Symbol* outer = declare("x", 1);
  Symbol* middle = declare("x", 2);
  Symbol* inner = declare("x", 3);
  Symbol* other = declare("y", 2);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "x"), inner);
  removeSymbolsFromLevel(3);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "x"), middle);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "y"), other);
  removeSymbolsFromLevel(2);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "x"), outer);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "y"), nullptr);
}

TEST_F(SymbolTableTest, ResortKeepsEachChainInnermostFirst) {
  declare("s", 1);
  declare("s", 3);
  declare("s", 2);
  declare("s", 3);
  EXPECT_EQ(chainLevels("s"), (std::vector<int32_t>{3, 3, 2, 1}));
  // A symbol whose level is set after it was pushed goes behind the
  // higher ones, and to the end when all are higher.
  Symbol* lowest = insertSymbol(kNameSpaceOrdinary, "s", kTypeInt);
  EXPECT_EQ(chainLevels("s"), (std::vector<int32_t>{0, 3, 3, 2, 1}));
  lowest->level = 1;
  resortSymbol(lowest);
  EXPECT_EQ(chainLevels("s"), (std::vector<int32_t>{3, 3, 2, 1, 1}));
  EXPECT_EQ(symbolTable().buckets[hashName("s", kSymbolBucketCount)]->next->next->next, lowest);
}

TEST_F(SymbolTableTest, RemovingALevelWalksTheWholeChain) {
  // A local behind the level-0 symbol of a forward-referenced label in the
  // same chain still goes when its block ends.
  const std::string label = collidingName("count");
  Symbol* global = variable("count", 1);
  variable("count", 2);
  insertSymbol(kNameSpaceOrdinary, label.c_str(), kTypeUntyped);  // stays level 0, at the head
  ASSERT_EQ(chainLevels("count"), (std::vector<int32_t>{0, 2, 1}));
  removeSymbolsFromLevel(2);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "count"), global);
  EXPECT_EQ(chainLevels("count"), (std::vector<int32_t>{0, 1}));
}

// Lookups find the first visible symbol along the name's chain, whatever
// moved in it: shadowing scopes, levels set after insertion, other name
// spaces, file-local statics of another file, removals from the middle.
// Each step is checked against a walk of the chain itself.
TEST_F(SymbolTableTest, LookupFollowsTheChainThroughEveryChange) {
  const std::string other = collidingName("p");
  const char* fileA = "a.c";
  const char* fileB = "b.c";
  auto walk = [](int32_t nameSpace, const char* name) -> Symbol* {
    for (Symbol* s = symbolTable().buckets[hashName(name, kSymbolBucketCount)]; s; s = s->next) {
      if (s->nameSpace != nameSpace || std::strcmp(s->name, name) != 0) continue;
      if ((s->storage & kStorageFileLocal) && s->label != symbolTable().currentLabel) continue;
      return s;
    }
    return nullptr;
  };
  auto agree = [&](const char* step) {
    for (const char* name : {"p", other.c_str()}) {
      for (int32_t nameSpace : {int32_t(kNameSpaceOrdinary), int32_t(kNameSpaceTags)}) {
        for (const char* file : {fileA, fileB}) {
          symbolTable().currentLabel = file;
          EXPECT_EQ(lookupSymbol(nameSpace, name), walk(nameSpace, name))
              << step << ": " << name << " in space " << nameSpace << " from " << file;
        }
      }
    }
    symbolTable().currentLabel = fileA;
  };
  symbolTable().currentLabel = fileA;
  Symbol* global = declare("p", 1);
  declare("p", 1, kTypeInt, kNameSpaceTags);
  declare(other.c_str(), 2);
  Symbol* fileLocal = declare("p", 1);
  fileLocal->storage = kStorageStatic | kStorageFileLocal;
  agree("file scope");
  Symbol* local = declare("p", 3);
  Symbol* late = insertSymbol(kNameSpaceOrdinary, "p", kTypeInt);
  agree("an untyped symbol at the head");
  late->level = 2;
  resortSymbol(late);
  agree("its level set afterwards");
  removeSymbol(local);
  agree("the innermost removed");
  removeSymbol(fileLocal);
  agree("the file-local static removed");
  removeSymbolsFromLevel(2);
  agree("the nested scopes closed");
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "p"), global);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, other.c_str()), nullptr);
}

// Symbols leave a long chain from its head, its tail and its middle, one
// at a time and in runs, by every way a symbol goes: what stays keeps its
// order, and every later change of the chain still finds its place.
TEST_F(SymbolTableTest, RemovalsAnywhereInALongChainKeepTheRestInOrder) {
  const uint32_t bucket = hashName("chain", kSymbolBucketCount);
  const std::vector<std::string> names = namesOfOneChain("chain", 40);
  auto ours = [&]() {
    std::vector<Symbol*> found;
    for (Symbol* s = symbolTable().buckets[bucket]; s; s = s->next)
      if (s->id >= firstId_) found.push_back(s);
    return found;
  };
  std::vector<Symbol*> expected;  // head first
  for (const std::string& name : names) {
    Symbol* symbol = declare(name.c_str(), 1);
    expected.insert(expected.begin(), symbol);
  }
  ASSERT_EQ(ours(), expected);
  struct Removal {
    const char* what;
    std::vector<size_t> at;  // places in the chain as it then stands
  };
  const Removal removals[] = {
      {"the head", {0}},
      {"the tail", {expected.size() - 2}},
      {"one in the middle", {10}},
      {"a run", {5, 5, 5}},
      {"the new head", {0}},
      {"the new tail", {32}},
      {"every other", {1, 2, 3, 4}},
  };
  for (const Removal& removal : removals) {
    for (size_t at : removal.at) {
      ASSERT_LT(at, expected.size()) << removal.what;
      removeSymbol(expected[at]);
      expected.erase(expected.begin() + long(at));
    }
    ASSERT_EQ(ours(), expected) << removal.what;
  }
  // A nested symbol and a late file-scope one go in front and behind it.
  Symbol* nested = declare(names[3].c_str(), 2);
  Symbol* late = declare(names[4].c_str(), 1);
  expected.insert(expected.begin(), nested);
  expected.insert(expected.begin() + 1, late);
  ASSERT_EQ(ours(), expected);
  removeSymbolsFromLevel(2);
  expected.erase(expected.begin());
  ASSERT_EQ(ours(), expected);
  removeSymbol(late);
  expected.erase(expected.begin());
  ASSERT_EQ(ours(), expected);
  // What a failed unit made goes, from anywhere in the chain.
  const int64_t mark = nextSymbolId();
  Symbol* made = declare(names[5].c_str(), 1);
  Symbol* inner = declare(names[6].c_str(), 2);
  ASSERT_EQ(ours().front(), inner);
  ASSERT_EQ(ours()[1], made);
  rollbackSymbols(mark);
  ASSERT_EQ(ours(), expected);
  for (Symbol* symbol : expected) {
    EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, symbol->name), symbol) << symbol->name;
  }
  while (!expected.empty()) {
    removeSymbol(expected.back());
    expected.pop_back();
    ASSERT_EQ(ours(), expected);
  }
}

// The sweep after a unit takes the dropped names that are still untyped and
// still in the table, wherever they stand among the names of their chain,
// and leaves every other symbol where it was.
TEST_F(SymbolTableTest, TheSweepTakesOnlyDroppedNamesStillUntyped) {
  const uint32_t bucket = hashName("member", kSymbolBucketCount);
  const std::vector<std::string> names = namesOfOneChain("member", 12);
  std::vector<Symbol*> kept;
  for (size_t i = 0; i < names.size(); i += 2)
    kept.insert(kept.begin(), variable(names[i].c_str(), 1));
  Symbol* typedLater = insertSymbol(kNameSpaceOrdinary, names[1].c_str(), kTypeUntyped);
  Symbol* removedFirst = insertSymbol(kNameSpaceOrdinary, names[3].c_str(), kTypeUntyped);
  std::vector<Symbol*> untyped;
  for (size_t i = 5; i < names.size(); i += 2)
    untyped.push_back(insertSymbol(kNameSpaceOrdinary, names[i].c_str(), kTypeUntyped));
  dropUntypedSymbol(typedLater);
  dropUntypedSymbol(removedFirst);
  for (Symbol* symbol : untyped) {
    dropUntypedSymbol(symbol);
    dropUntypedSymbol(symbol);
  }
  replaceSymbolType(typedLater, newTypeNode(kTypeInt, nullptr));
  typedLater->level = 1;
  resortSymbol(typedLater);
  removeSymbol(removedFirst);
  sweepDroppedSymbols();
  std::vector<Symbol*> chain;
  for (Symbol* s = symbolTable().buckets[bucket]; s; s = s->next)
    if (s->id >= firstId_) chain.push_back(s);
  kept.insert(kept.begin(), typedLater);
  EXPECT_EQ(chain, kept);
  for (size_t i = 5; i < names.size(); i += 2)
    EXPECT_EQ(firstSymbolNamed(names[i].c_str()), nullptr) << names[i];
  sweepDroppedSymbols();
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, names[1].c_str()), typedLater);
}

TEST_F(SymbolTableTest, TemporariesGoAfterTheUnitWhereverTheyStand) {
  DataCells& cells = dataCells();
  const int32_t counter = temporaryCounters().temporaryCounter;
  Symbol* first = newTemporary(kTypeInt, 1);
  Symbol* second = newTemporary(kTypeInt, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first->name), "__TeMp" + std::to_string(counter));
  EXPECT_EQ(std::string(second->name), "__TeMp" + std::to_string(counter + 1));
  EXPECT_EQ(temporaryCounters().temporaryCounter, counter + 2);
  EXPECT_EQ(first->level, 1);
  ASSERT_GE(symbolSlot(first), 0);
  EXPECT_EQ(cells.globalCells[symbolSlot(first)].type, first->type);
  first->type->flags |= kTypeFlagTemporary;
  second->type->flags |= kTypeFlagTemporary;
  // A later declaration in front of a temporary does not keep it alive.
  const std::string later = collidingName(first->name);
  Symbol* declaration = variable(later.c_str(), 1);
  const int32_t freedSlot = symbolSlot(first);
  removeTemporaries();
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, ("__TeMp" + std::to_string(counter)).c_str()),
            nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, ("__TeMp" + std::to_string(counter + 1)).c_str()),
            nullptr);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, later.c_str()), declaration);
  // The temporaries' global cells are free again.
  Symbol* next = variable("afterTemporaries", 1);
  Symbol* nextButOne = variable("afterTemporaries2", 1);
  EXPECT_TRUE(symbolSlot(next) == freedSlot || symbolSlot(nextButOne) == freedSlot);
}

TEST_F(SymbolTableTest, AFreedGlobalCellIsTheNextOneGiven) {
  DataCells& cells = dataCells();
  Symbol* gone = variable("gone", 1);
  const int32_t slot = symbolSlot(gone);
  cells.globalCells[slot].value.word[0] = 0xdead;
  cells.globalCells[slot].value.word[1] = 0xbeef;
  removeSymbol(gone);
  Symbol* reuser = variable("reuser", 1);
  EXPECT_EQ(symbolSlot(reuser), slot);
  EXPECT_EQ(cells.globalCells[slot].value.word[0], 0u);
  EXPECT_EQ(cells.globalCells[slot].value.word[1], 0u);
  EXPECT_EQ(cells.globalCells[slot].type, reuser->type);
  // Symbols without a cell of their own give none back.
  const int32_t freeBefore = cells.freeCells.count;
  Symbol* constant = declare("constantName", 1);
  constant->type->flags |= kTypeFlagConstant;
  constant->value.i = 5;
  removeSymbol(constant);
  Symbol* local = variable("localName", 2);
  removeSymbol(local);
  EXPECT_EQ(cells.freeCells.count, freeBefore);
  cells.localStackPointer = 0;
}

TEST_F(SymbolTableTest, LocalSlotsCountFromTheLocalStackPointer) {
  DataCells& cells = dataCells();
  const int32_t saved = cells.localStackPointer;
  cells.localStackPointer = 0;
  Symbol* a = variable("pa", 2);
  Symbol* b = variable("pb", 2);
  Symbol* c = variable("pc", 3);
  EXPECT_EQ(symbolSlot(a), 0);
  EXPECT_EQ(symbolSlot(b), 1);
  EXPECT_EQ(cells.localCells[1].type, b->type);
  // Parameters of level 2 take negative slots; the level-3 symbol keeps its.
  renumberParameters(kNameSpaceOrdinary, 2, 1);
  EXPECT_EQ(symbolSlot(a), -1);
  EXPECT_EQ(symbolSlot(b), -2);
  EXPECT_EQ(symbolSlot(c), 2);
  cells.localStackPointer = saved;
}

TEST_F(SymbolTableTest, FileLocalStaticsAreSeenOnlyFromTheirFile) {
  const char* fileA = "a.c";
  const char* fileB = "b.c";
  symbolTable().currentLabel = fileB;
  Symbol* global = declare("shared", 1);
  symbolTable().currentLabel = fileA;
  Symbol* fileLocal = declare("shared", 1);
  fileLocal->storage = kStorageStatic | kStorageFileLocal;
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "shared"), fileLocal);
  EXPECT_EQ(symbolTable().foreignStatic, 0);
  symbolTable().currentLabel = fileB;
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "shared"), global);
  EXPECT_EQ(symbolTable().foreignStatic, 1);
  EXPECT_EQ(lookupSymbol(kNameSpaceOrdinary, "unrelated"), nullptr);
  EXPECT_EQ(symbolTable().foreignStatic, 0);
}

TEST_F(SymbolTableTest, RelabelMovesOnlyFunctionsAcrossFiles) {
  symbolTable().currentLabel = "one.c";
  Symbol* data = declare("data", 1);
  Symbol* function = declare("function", 1, kTypePrototype);
  symbolTable().currentLabel = "two.c";
  const int64_t dataId = data->id;
  relabelSymbol(data);
  EXPECT_EQ(data->id, dataId);
  EXPECT_STREQ(data->label, "one.c");
  const int64_t functionId = function->id;
  relabelSymbol(function);
  EXPECT_GT(function->id, functionId);
  EXPECT_STREQ(function->label, "two.c");
  EXPECT_STREQ(function->previousLabel, "one.c");
  // The same file relabels anything.
  symbolTable().currentLabel = "one.c";
  relabelSymbol(data);
  EXPECT_GT(data->id, dataId);
}

TEST_F(SymbolTableTest, ReplaceSymbolTypeFreesTheOldList) {
  Symbol* symbol = declare("retyped", 1);
  TypeNode* old = symbol->type;
  TypeNode* fresh = newTypeNode(kTypeDouble, nullptr);
  EXPECT_EQ(replaceSymbolType(symbol, fresh), old);
  EXPECT_EQ(recordOf(old), nullptr);
  EXPECT_EQ(symbol->type, fresh);
  EXPECT_EQ(replaceSymbolType(symbol, fresh), fresh);
  EXPECT_NE(recordOf(fresh), nullptr);
}

TEST_F(SymbolTableTest, ResetBuiltinDropsThePrototype) {
  Symbol* builtin = declare("hostCall", 1, kTypeBuiltin);
  symbolTable().currentLabel = "game.c";
  TypeNode* prototype = newTypeNode(kTypeBuiltin, newTypeNode(kTypeInt, nullptr));
  replaceSymbolType(builtin, prototype);
  builtin->label = symbolTable().currentLabel;
  resetBuiltin(builtin);
  EXPECT_EQ(typeCode(builtin->type), kTypeBuiltin);
  EXPECT_EQ(builtin->type->next, nullptr);
  EXPECT_EQ(builtin->type->extra, nullptr);
  EXPECT_EQ(builtin->label, kScriptLabel);
}

// The binding writes a global's cell only for a host-bound variable of the
// actor type; every other symbol of the name is left alone.
TEST_F(SymbolTableTest, HostBindingFindsOnlyBoundVariables) {
  TypeNode* actorType = newTypeNode(kTypeStruct, nullptr);  // stands for Actor
  struct {
    const char* name;
    int32_t code;
    uint8_t storage;
    uint8_t flags;
    int32_t nameSpace;
  } others[] = {
      {"max", kTypeBuiltin, 0, 0, kNameSpaceOrdinary},
      {"PI", kTypeDouble, 0, kTypeFlagConstant, kNameSpaceOrdinary},
      {"RED", kTypeInt, kStorageEnumConstant, kTypeFlagConstant, kNameSpaceOrdinary},
      {"Actor", kTypeStruct, kStorageTypedef, 0, kNameSpaceOrdinary},
      {"stActorVars", kTypeStruct, 0, 0, kNameSpaceTags},
      {"update", kTypeFunction, 0, 0, kNameSpaceOrdinary},
      {"score", kTypeInt, 0, 0, kNameSpaceOrdinary},
  };
  for (const auto& row : others) {
    SCOPED_TRACE(row.name);
    Symbol* symbol = declare(row.name, 1, row.code, row.nameSpace);
    symbol->storage = row.storage;
    symbol->type->flags |= row.flags;
    if (row.code == kTypeFunction || row.code == kTypeInt) allocVariableSlot(symbol, 1);
    EXPECT_EQ(findHostBoundGlobal(row.name, actorType), nullptr);
  }
  // A bound variable is found even behind a symbol of the same name.
  Symbol* bound = declare("hero", 1, kTypeHostBound);
  bound->type->next = copyType(actorType);
  allocVariableSlot(bound, 1);
  Symbol* shadow = declare("hero", 1, kTypeBuiltin);
  ASSERT_EQ(symbolTable().buckets[hashName("hero", kSymbolBucketCount)], shadow);
  EXPECT_EQ(findHostBoundGlobal("hero", actorType), bound);
  // Bound to another type, or without a cell, it is no actor binding.
  TypeNode* other = newTypeNode(kTypeInt, nullptr);
  EXPECT_EQ(findHostBoundGlobal("hero", other), nullptr);
  Symbol* unbound = declare("ghost", 1, kTypeHostBound);
  unbound->type->next = copyType(actorType);
  EXPECT_EQ(findHostBoundGlobal("ghost", actorType), nullptr);
  freeType(other);
  freeType(actorType);
}

}  // namespace
