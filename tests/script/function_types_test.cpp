/*
 * Checks the records that describe script function types: how parameters are added and adjusted,
 * how signatures compare, and what a record owns, marks and frees. The tests build type lists with
 * typeList or functionType and usually hand them to the fixture through keep or info, which makes
 * it responsible for freeing them. The fixture compares the number of live tracked items before
 * and after each test, so a leaked node, name or array fails the test that caused it. It also
 * resets the function being defined and the pointer default, which are shared between tests.
 */
#include "script/function_types.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/memory.h"
#include "script/symbols.h"
#include "script/value_stack.h"

namespace {

// A type list from the outside in: {kTypePointer, kTypeInt} is a pointer to
// int.
TypeNode* typeList(std::initializer_list<int32_t> codes) {
  std::vector<int32_t> outsideIn(codes);
  TypeNode* list = nullptr;
  // Each new node goes in front of the list so far, so the codes are taken from the innermost
  // outwards: for pointer to int, the int node is made first and the pointer is then linked before
  // it.
  for (auto code = outsideIn.rbegin(); code != outsideIn.rend(); ++code)
    list = newTypeNode(*code, list);
  return list;
}

std::vector<int32_t> codesOf(const TypeNode* list) {
  std::vector<int32_t> codes;
  for (; list != nullptr; list = list->next) codes.push_back(list->code);
  return codes;
}

struct Parameter {
  int32_t code;
  const char* name = nullptr;
};

// A function type returning returnCode, with one parameter of each given
// type code, built the way the declarator parser builds it.
TypeNode* functionType(int32_t returnCode, std::initializer_list<Parameter> parameters) {
  // The token only carries the type in and out: newFunctionType puts its node in front of
  // token.type, and the finished list goes to the caller, who must free it.
  Token token{};
  initToken(&token);
  token.type = newTypeNode(returnCode, nullptr);
  FunctionInfo* info = newFunctionType(&token);
  // The ASSERT macros need a function that returns void, so a failure here is only reported and
  // the code goes on.
  EXPECT_NE(info, nullptr);
  for (const Parameter& parameter : parameters) {
    TypeNode* type = newTypeNode(parameter.code, nullptr);
    // The entry gets a node of its own, so the one passed in is still the caller's and is freed
    // straight after.
    EXPECT_EQ(addParameter(info, type, parameter.name), 1);
    freeType(type);
  }
  return token.type;
}

class FunctionTypesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Cells given back go on the free-cell stack, whose array exists while
    // it holds an entry: keep one there so that taking and giving back a
    // cell leaves the item count as it was.
    if (dataCells().freeCells.count == 0) giveBackCell(allocGlobalCell(1));
    // Counted only once the free-cell stack holds an entry; the stack's array would otherwise show
    // up as a leak in the first test that gives a cell back.
    itemsBefore_ = liveItemCount();
  }
  void TearDown() override {
    // Types go first: freeing a record also clears the cells of its statics, which must not yet be
    // on the free-cell stack for others to take.
    for (TypeNode* type : types_) freeType(type);
    for (int32_t cell : cells_) giveBackCell(cell);
    // Both settings outlive a test. A function still being defined would also leave a pointer to a
    // record that was just freed.
    setFunctionBeingDefined(nullptr);
    setPointerDefault(1);
    EXPECT_EQ(liveItemCount(), itemsBefore_) << "every record and what it owns is freed";
  }
  // Hands the list to the fixture, which frees it in TearDown. A test must not free a kept list
  // itself.
  TypeNode* keep(TypeNode* type) {
    types_.push_back(type);
    return type;
  }
  FunctionInfo* info(TypeNode* type) { return functionInfoOf(keep(type)); }
  // A negative index means that no cell was available. It is returned for the test to check but
  // not remembered, so TearDown gives back real cells only.
  int32_t takeCell() {
    const int32_t cell = allocGlobalCell(1);
    if (cell >= 0) cells_.push_back(cell);
    return cell;
  }
  static void giveBackCell(int32_t cell) {
    if (cell < 0) return;
    Value index{};
    index.i = cell;
    pushValue(&dataCells().freeCells, index);
  }

  int64_t itemsBefore_ = 0;
  std::vector<TypeNode*> types_;
  std::vector<int32_t> cells_;
};

TEST_F(FunctionTypesTest, NewFunctionTypeGoesInFrontOfTheTokensType) {
  Token token{};
  initToken(&token);
  token.type = newTypeNode(kTypeDouble, nullptr);
  FunctionInfo* record = newFunctionType(&token);
  // Kept only after the call, because the function node is now the head of the list; keeping the
  // double node from before would leave that head unfreed.
  keep(token.type);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(codesOf(token.type), (std::vector<int32_t>{kTypePrototype, kTypeDouble}));
  EXPECT_EQ(functionInfoOf(token.type), record);
  EXPECT_EQ(record->parameterCount, 0);
  EXPECT_EQ(record->callbackCode, nullptr);
  EXPECT_TRUE(inScriptRegion(record));
}

TEST_F(FunctionTypesTest, ParametersAreAdjustedToPointers) {
  struct Row {
    const char* name;
    std::initializer_list<int32_t> declared;
    std::vector<int32_t> adjusted;
  };
  const Row rows[] = {
      {"array of int becomes pointer to int", {kTypeArray, kTypeInt}, {kTypePointer, kTypeInt}},
      {"function returning int becomes pointer to it",
       {kTypePrototype, kTypeInt},
       {kTypePointer, kTypePrototype, kTypeInt}},
      {"built-in becomes pointer to it",
       {kTypeBuiltin, kTypeInt},
       {kTypePointer, kTypeBuiltin, kTypeInt}},
      {"int stays", {kTypeInt}, {kTypeInt}},
      {"pointer stays", {kTypePointer, kTypeChar}, {kTypePointer, kTypeChar}},
  };
  for (const Row& row : rows) {
    FunctionInfo* record = info(functionType(kTypeInt, {}));
    TypeNode* declared = typeList(row.declared);
    // typeList sets no element count, so the array gets one here.
    if (declared->code == kTypeArray) declared->count = 10;
    ASSERT_EQ(addParameter(record, declared, "p"), 1) << row.name;
    freeType(declared);
    ASSERT_EQ(record->parameterCount, 1) << row.name;
    EXPECT_EQ(codesOf(record->parameters[0].type), row.adjusted) << row.name;
    EXPECT_STREQ(record->parameters[0].name, "p") << row.name;
  }
}

TEST_F(FunctionTypesTest, AFunctionParametersSymbolBecomesThePointerTheCallerPasses) {
  FunctionInfo* record = info(functionType(kTypeInt, {}));
  TypeNode* declared = typeList({kTypePrototype, kTypeInt});
  addParameter(record, declared, "callback");
  Symbol* callback = insertSymbol(kNameSpaceOrdinary, "callback", kTypeInt);
  ASSERT_NE(callback, nullptr);
  // The symbol takes over this list, which is why it is not freed here as in the other tests; it
  // goes when the symbol is removed below.
  replaceSymbolType(callback, declared);
  adjustParameterSymbol(callback, &record->parameters[0]);
  EXPECT_EQ(codesOf(callback->type),
            (std::vector<int32_t>{kTypePointer, kTypePrototype, kTypeInt}));
  // A second call on the same symbol must change nothing: the type already starts with a pointer,
  // so the list stays at three nodes.
  adjustParameterSymbol(callback, &record->parameters[0]);
  EXPECT_EQ(codesOf(callback->type).size(), 3u) << "a pointer gets no second pointer node";

  TypeNode* plain = typeList({kTypeInt});
  addParameter(record, plain, "count");
  Symbol* count = insertSymbol(kNameSpaceOrdinary, "count", kTypeInt);
  ASSERT_NE(count, nullptr);
  replaceSymbolType(count, plain);
  adjustParameterSymbol(count, &record->parameters[1]);
  EXPECT_EQ(codesOf(count->type), (std::vector<int32_t>{kTypeInt}));
  // Symbols are not known to the fixture, so they have to go before it compares the item counts.
  removeSymbol(callback);
  removeSymbol(count);
}

TEST_F(FunctionTypesTest, AnArrayParameterTakesThePointerDefault) {
  // With a default of 0, the pointer that replaces the array must carry the unsafe flag. The
  // fixture sets the default back to 1.
  setPointerDefault(0);
  FunctionInfo* record = info(functionType(kTypeVoid, {}));
  TypeNode* declared = typeList({kTypeArray, kTypeChar});
  addParameter(record, declared, nullptr);
  freeType(declared);
  EXPECT_EQ(record->parameters[0].type->code, kTypePointer);
  EXPECT_TRUE(record->parameters[0].type->flags & kTypeFlagUnsafe);
  EXPECT_EQ(record->parameters[0].name, nullptr);
}

TEST_F(FunctionTypesTest, TheEntryTakesOverTheDescriptionsItsTypeOwned) {
  FunctionInfo* record = info(functionType(kTypeVoid, {}));
  TypeNode* declared = newTypeNode(kTypeStruct, nullptr);
  StructInfo* description = newStructInfo();
  ASSERT_NE(description, nullptr);
  description->size = 8;
  // The node owns this description while its borrowed field is 0. addParameter moves that
  // ownership to the entry's copy and sets the field here, so that only one of the two nodes frees
  // the description.
  declared->extra = description;
  ASSERT_EQ(addParameter(record, declared, "s"), 1);
  EXPECT_EQ(declared->borrowed, 1) << "the declarator's node gives the description away";
  EXPECT_EQ(record->parameters[0].type->borrowed, 0);
  EXPECT_EQ(record->parameters[0].type->extra, description);
  freeType(declared);
  EXPECT_NE(recordOf(description), nullptr)
      << "freeing the declarator leaves the description alive";
  // The size of 8 comes from the description, so this also shows that the entry still reads it
  // after the declarator's node is gone.
  EXPECT_EQ(typeSize(record->parameters[0].type), 8);
}

TEST_F(FunctionTypesTest, PrototypeQueries) {
  struct Row {
    const char* name;
    TypeNode* type;
    int32_t prototype;
    int32_t variadic;
    // Counted from 1, with 0 for none: in (int a, double) the second parameter has no name, which
    // gives 2.
    int32_t firstUnnamed;
  };
  // A lone ellipsis entry stands for empty parentheses, so it is neither a prototype nor variadic;
  // after another parameter it makes the function variadic. A void entry does count as a
  // prototype. The ellipsis never counts as an unnamed parameter, so (char *f, ...) gives 0.
  const Row rows[] = {
      {"() has no prototype", functionType(kTypeInt, {{kTypeEllipsis}}), 0, 0, 0},
      {"(void)", functionType(kTypeInt, {{kTypeVoid}}), 1, 0, 0},
      {"(int a, double)", functionType(kTypeInt, {{kTypeInt, "a"}, {kTypeDouble}}), 1, 0, 2},
      {"(int a, double b)", functionType(kTypeInt, {{kTypeInt, "a"}, {kTypeDouble, "b"}}), 1, 0, 0},
      {"(int, ...)", functionType(kTypeInt, {{kTypeInt}, {kTypeEllipsis}}), 1, 1, 1},
      {"(char *f, ...) leaves the ellipsis unnamed",
       functionType(kTypeInt, {{kTypePointer, "f"}, {kTypeEllipsis}}), 1, 1, 0},
  };
  for (const Row& row : rows) {
    const FunctionInfo* record = info(row.type);
    EXPECT_EQ(hasPrototype(record), row.prototype) << row.name;
    EXPECT_EQ(isVariadic(record), row.variadic) << row.name;
    EXPECT_EQ(firstUnnamedParameter(record), row.firstUnnamed) << row.name;
  }
  // A missing record is a valid argument and answers 0 to each query.
  EXPECT_EQ(hasPrototype(nullptr), 0);
  EXPECT_EQ(isVariadic(nullptr), 0);
  EXPECT_EQ(firstUnnamedParameter(nullptr), 0);
}

TEST_F(FunctionTypesTest, ReturnsAggregateLooksAtTheReturnType) {
  EXPECT_EQ(returnsAggregate(keep(typeList({kTypePrototype, kTypeStruct}))), 1);
  EXPECT_EQ(returnsAggregate(keep(typeList({kTypeFunction, kTypeUnion}))), 1);
  // Only the node right after the function node counts, so a pointer to a struct is not an
  // aggregate.
  EXPECT_EQ(returnsAggregate(keep(typeList({kTypePrototype, kTypePointer, kTypeStruct}))), 0);
  EXPECT_EQ(returnsAggregate(keep(typeList({kTypePrototype, kTypeInt}))), 0);
  EXPECT_EQ(returnsAggregate(nullptr), 0);
}

TEST_F(FunctionTypesTest, SignatureTable) {
  struct Row {
    const char* name;
    TypeNode* a;
    TypeNode* b;
    int32_t same;
  };
  // Without a prototype, C promotes char and short arguments to int and float to double. An empty
  // list therefore matches (int) and (double), which promotion leaves alone, but not a list with a
  // char, short or float in any place, even behind an int. A variadic list does not match an empty
  // one either. In the last row typeList makes a function node without a record, and that matches
  // nothing.
  const Row rows[] = {
      {"() and (int)", functionType(kTypeInt, {{kTypeEllipsis}}),
       functionType(kTypeInt, {{kTypeInt, "x"}}), 1},
      {"(int) and ()", functionType(kTypeInt, {{kTypeInt}}),
       functionType(kTypeInt, {{kTypeEllipsis}}), 1},
      {"() and (char)", functionType(kTypeInt, {{kTypeEllipsis}}),
       functionType(kTypeInt, {{kTypeChar}}), 0},
      {"(short) and ()", functionType(kTypeInt, {{kTypeShort}}),
       functionType(kTypeInt, {{kTypeEllipsis}}), 0},
      {"() and (float)", functionType(kTypeInt, {{kTypeEllipsis}}),
       functionType(kTypeInt, {{kTypeFloat}}), 0},
      {"() and (unsigned char, int)", functionType(kTypeInt, {{kTypeEllipsis}}),
       functionType(kTypeInt, {{kTypeInt}, {kTypeUnsignedChar}}), 0},
      {"() and (double)", functionType(kTypeInt, {{kTypeEllipsis}}),
       functionType(kTypeInt, {{kTypeDouble}}), 1},
      {"variadic never matches no prototype", functionType(kTypeInt, {{kTypeInt}, {kTypeEllipsis}}),
       functionType(kTypeInt, {{kTypeEllipsis}}), 0},
      {"() and ()", functionType(kTypeVoid, {{kTypeEllipsis}}),
       functionType(kTypeVoid, {{kTypeEllipsis}}), 1},
      {"names do not count", functionType(kTypeInt, {{kTypeInt, "a"}}),
       functionType(kTypeInt, {{kTypeInt, "b"}}), 1},
      {"different parameter types", functionType(kTypeInt, {{kTypeInt}}),
       functionType(kTypeInt, {{kTypeDouble}}), 0},
      {"int and enum parameters", functionType(kTypeInt, {{kTypeInt}}),
       functionType(kTypeInt, {{kTypeEnum}}), 1},
      {"different parameter counts", functionType(kTypeInt, {{kTypeInt}}),
       functionType(kTypeInt, {{kTypeInt}, {kTypeInt}}), 0},
      {"different return types", functionType(kTypeInt, {{kTypeInt}}),
       functionType(kTypeDouble, {{kTypeInt}}), 0},
      {"different return types without prototype", functionType(kTypeInt, {{kTypeEllipsis}}),
       functionType(kTypeDouble, {{kTypeEllipsis}}), 0},
      {"a record missing", typeList({kTypePrototype, kTypeInt}),
       functionType(kTypeInt, {{kTypeEllipsis}}), 0},
  };
  for (const Row& row : rows) {
    keep(row.a);
    keep(row.b);
    EXPECT_EQ(sameSignature(row.a, row.b), row.same) << row.name;
    // sameType must give the same answer when a function node heads both lists, so each row is
    // checked by both routes.
    EXPECT_EQ(sameType(row.a, row.b), row.same) << row.name << " (through sameType)";
  }
}

// A function defined with () and defined again with three parameters gets
// the new list: each record's count must describe its own array afterwards.
TEST_F(FunctionTypesTest, SwappingParametersExchangesTheCountsWithTheArrays) {
  FunctionInfo* old = info(functionType(kTypeInt, {{kTypeEllipsis}}));
  FunctionInfo* fresh =
      info(functionType(kTypeInt, {{kTypeInt, "a"}, {kTypeInt, "b"}, {kTypeDouble, "c"}}));
  ParameterEntry* oldArray = old->parameters;
  ParameterEntry* freshArray = fresh->parameters;
  // If only the arrays moved, old would keep a count of 1 for three entries and leak two of them,
  // while fresh would have a count of 3 for a single entry and be read past its end.
  swapParameters(old, fresh);
  EXPECT_EQ(old->parameters, freshArray);
  EXPECT_EQ(old->parameterCount, 3);
  EXPECT_EQ(fresh->parameters, oldArray);
  EXPECT_EQ(fresh->parameterCount, 1);
  EXPECT_STREQ(old->parameters[2].name, "c");
  EXPECT_EQ(typeCode(fresh->parameters[0].type), kTypeEllipsis);
  EXPECT_EQ(firstUnnamedParameter(old), 0);
  // Freeing both (in the fixture) walks each array by its own count.
}

TEST_F(FunctionTypesTest, FreeingTheRecordFreesAllItOwns) {
  ASSERT_NE(dataCells().globalCells, nullptr);
  const int32_t cell = takeCell();
  ASSERT_GE(cell, 0);
  // Taken after the cell and before the type, so the count covers just what the record comes to
  // own. The type is not given to keep, because this test frees it itself.
  const int64_t before = liveItemCount();
  TypeNode* type = functionType(kTypeVoid, {{kTypeInt, "n"}});
  FunctionInfo* record = functionInfoOf(type);
  void* staticData = TRACKED_CALLOC(1, 40);
  StackCell& staticCell = dataCells().globalCells[cell];
  staticCell.value.p = SafePointer{scriptAddress(staticData), scriptAddress(staticData),
                                   scriptAddress(staticData) + 40};
  // The pointer in the cell only names the block; this call records that the cell owns it, which
  // is what lets the block be freed along with the static.
  setOwnedBlock(cell, staticData, OwnedKind::kData);
  ASSERT_EQ(addStatic(record, cell), 1);
  // The record takes over each text and block passed to these calls, so the test keeps no duty to
  // free them.
  ASSERT_EQ(addStringConstant(record, copyText("hello")), 1);
  ASSERT_EQ(addStringConstant(record, copyText("world")), 1);
  ASSERT_EQ(addInitialiser(record, TRACKED_CALLOC(1, 12)), 1);
  record->callbackCode = static_cast<CodeBlock*>(TRACKED_CALLOC(1, sizeof(CodeBlock)));
  // Emitting an instruction gives the block an instruction array of its own, a further item that
  // must go with the record.
  emitImmediate(record->callbackCode, OP_RETURN, 0);
  // setFunctionComment takes no record and writes to the function being defined, so this has to
  // come first.
  setFunctionBeingDefined(record);
  setFunctionComment("/* moves the player */");

  EXPECT_EQ(record->stringConstantCount, 2);
  EXPECT_EQ(record->initialiserCount, 1);
  EXPECT_EQ(record->staticCount, 1);
  EXPECT_STREQ(record->comment, "/* moves the player */");

  // One call has to release the whole tree: the nodes, the parameter, the static's block, both
  // strings, the initialiser, the code and the comment.
  freeType(type);
  EXPECT_EQ(liveItemCount(), before);
  EXPECT_EQ(staticCell.value.u, 0u) << "the static's cell no longer names the freed block";
  EXPECT_EQ(commentSink(), nullptr) << "the freed record is no longer being defined";
}

TEST_F(FunctionTypesTest, AStaticCellOutsideTheCellsInUseIsSkipped) {
  FunctionInfo* record = info(functionType(kTypeVoid, {{kTypeEllipsis}}));
  // addStatic accepts both indexes, one negative and one far too large, so it is freeing that has
  // to check the range before it touches a cell.
  ASSERT_EQ(addStatic(record, -5), 1);
  ASSERT_EQ(addStatic(record, 1 << 30), 1);
  // Freed by the fixture without touching memory past the cells.
}

TEST_F(FunctionTypesTest, TheFirstCommentOfADefinitionIsKept) {
  EXPECT_EQ(commentSink(), nullptr) << "no function is being defined";
  FunctionInfo* record = info(functionType(kTypeVoid, {{kTypeEllipsis}}));
  setFunctionBeingDefined(record);
  // A sink is offered only while a function is being defined and has no comment yet. Storing the
  // first comment therefore turns it off, and dropping that comment turns it on again.
  CommentSink sink = commentSink();
  ASSERT_EQ(sink, setFunctionComment);
  sink("first");
  EXPECT_STREQ(record->comment, "first");
  EXPECT_EQ(commentSink(), nullptr) << "a function keeps the first comment only";
  dropComment(record);
  EXPECT_EQ(record->comment, nullptr);
  EXPECT_EQ(commentSink(), setFunctionComment);
  setFunctionBeingDefined(nullptr);
  EXPECT_EQ(commentSink(), nullptr);
}

TEST_F(FunctionTypesTest, MarkingReachesEverythingTheRecordOwns) {
  ASSERT_NE(dataCells().globalCells, nullptr);
  TypeNode* type = keep(functionType(kTypeVoid, {{kTypeInt, "n"}}));
  FunctionInfo* record = functionInfoOf(type);
  void* text = copyText("text");
  addStringConstant(record, text);
  void* initialiser = TRACKED_CALLOC(1, 8);
  addInitialiser(record, initialiser);
  const int32_t cell = takeCell();
  ASSERT_GE(cell, 0);
  void* staticData = TRACKED_CALLOC(1, 16);
  // Only the address is written, with no bounds; the block is found through the ownership recorded
  // in the next call.
  dataCells().globalCells[cell].value.u = scriptAddress(staticData);
  setOwnedBlock(cell, staticData, OwnedKind::kData);
  addStatic(record, cell);
  record->callbackCode = static_cast<CodeBlock*>(TRACKED_CALLOC(1, sizeof(CodeBlock)));
  emitImmediate(record->callbackCode, OP_HALT, 0);
  setFunctionBeingDefined(record);
  setFunctionComment("note");

  markFunctionInfo(type, kMarkReachable);
  // Each entry is a separately tracked block. One that marking missed would look unreachable
  // although the record still uses it, so a new kind of owned block belongs in this list too.
  const std::vector<const void*> owned = {record,
                                          record->parameters,
                                          record->parameters[0].name,
                                          record->parameters[0].type,
                                          record->stringConstants,
                                          text,
                                          record->initialisers,
                                          initialiser,
                                          record->statics,
                                          staticData,
                                          record->callbackCode,
                                          record->callbackCode->instructions,
                                          record->comment};
  for (size_t i = 0; i < owned.size(); ++i) {
    const MemoryRecord* item = recordOf(owned[i]);
    // This stops the test before the mark is read when a block has no memory record.
    ASSERT_NE(item, nullptr) << "item " << i;
    EXPECT_EQ(item->mark, kMarkReachable) << "item " << i;
  }
  // The marks go back to ordinary before the fixture frees the blocks.
  for (const void* block : owned)
    setMemoryMark(__FILE__, __LINE__, const_cast<void*>(block), kMarkOrdinary);
}

}  // namespace
