/*
 * Builds, compares, marks and frees the records that hang from function type nodes. A record
 * starts empty in front of a token's type, gains parameters while the declarator is read, and then
 * collects the blocks its body depends on. The lists grow one element at a time, and a count rises
 * only after its new element is filled. Freeing takes the parameter list down at once but hands
 * the body's data to releaseAfterRuns. One file-wide pointer names the function being defined,
 * which is where comments go.
 */
#include "script/function_types.h"

#include <utility>

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/memory.h"
#include "script/symbols.h"
#include "script/token.h"

namespace {

// Not owned; freeFunctionInfo clears it when the record it names is freed, so it cannot dangle.
FunctionInfo* gFunctionBeingDefined = nullptr;

// Grows a tracked array by one element; false (array unchanged) when it
// cannot.
template <typename T>
bool growByOne(T** array, int32_t count) {
  // The limit keeps the caller's later increment of the count from overflowing.
  if (count < 0 || count >= INT32_MAX) return false;
  void* grown = TRACKED_REALLOC(*array, (size_t(count) + 1) * sizeof(T));
  if (grown == nullptr) return false;
  *array = static_cast<T*>(grown);
  return true;
}

// Types that the default argument promotions change, so that a function
// without prototype can never receive them as declared.
bool promotedAway(int32_t code) {
  // A char argument arrives as int and a float as double, so those parameter types cannot match a
  // call made without a prototype.
  return code == kTypeChar || code == kTypeUnsignedChar || code == kTypeShort ||
         code == kTypeUnsignedShort || code == kTypeFloat;
}

bool hasPromotedParameter(const FunctionInfo* info) {
  for (int32_t i = 0; i < info->parameterCount; ++i) {
    if (promotedAway(typeCode(info->parameters[i].type))) return true;
  }
  return false;
}

// The data block held in the first word of a static's global cell, or null
// for an index outside the cells in use.
StackCell* staticCell(int32_t index) {
  DataCells& cells = dataCells();
  if (cells.globalCells == nullptr || index < 0 || index >= cells.globalCount) return nullptr;
  return &cells.globalCells[index];
}

// The unused slot gives this the same signature as releaseStaticData, so both can be passed to
// releaseAfterRuns.
void freeDataBlock(void* block, int32_t /*slot*/) {
  if (block != nullptr) TRACKED_FREE(block);
}

// A static's cell is never given to another variable (only file-scope cells
// are reused), so it keeps its block's address until the block goes.
void releaseStaticData(void* data, int32_t slot) {
  freeDataBlock(data, slot);
  StackCell* cell = staticCell(slot);
  if (cell == nullptr) return;
  // The host's record and the word that scripts read are cleared together, so neither still names
  // the freed block.
  setOwnedBlock(slot, nullptr, OwnedKind::kNone);
  cell->value = Value{};
}

// Null is ignored, so markFunctionInfo can pass absent names, lists and comments without testing
// them.
void mark(void* block, int32_t value) {
  if (block != nullptr) setMemoryMark(__FILE__, __LINE__, block, value);
}

}  // namespace

FunctionInfo* newFunctionType(Token* token) {
  // The token's type is replaced only after both allocations have succeeded; until then a failure
  // leaves the token pointing at its old type.
  auto* info = static_cast<FunctionInfo*>(TRACKED_CALLOC(1, sizeof(FunctionInfo)));
  if (info == nullptr) return nullptr;
  TypeNode* node = newTypeNode(kTypePrototype, token->type);
  if (node == nullptr) {
    TRACKED_FREE(info);
    return nullptr;
  }
  node->extra = info;
  noteDescriptionNode(node);
  token->type = node;
  return info;
}

int32_t addParameter(FunctionInfo* info, TypeNode* type, const char* name) {
  // A failure further down leaves parameterCount as it was, so the spare element is ignored and
  // the next call fills it again.
  if (!growByOne(&info->parameters, info->parameterCount)) return 0;
  ParameterEntry& entry = info->parameters[info->parameterCount];
  entry = ParameterEntry{};
  if (name != nullptr) {
    entry.name = copyText(name);
    if (entry.name == nullptr) return 0;
  }
  entry.type = copyType(type);
  // A null type is accepted and gives a null copy; only a failed copy of a real type counts as out
  // of memory.
  if (type != nullptr && entry.type == nullptr) {
    TRACKED_FREE(entry.name);
    entry.name = nullptr;
    return 0;
  }
  // The entry outlives the declarator it was read from, so the descriptions
  // that the declarator owned move to the entry.
  for (TypeNode *given = type, *copy = entry.type; given != nullptr && copy != nullptr;
       given = given->next, copy = copy->next) {
    // Ownership changes hands node by node: the given node becomes the borrower and its copy the
    // owner. A description that the given node only borrowed stays with its present owner, so it
    // still has exactly one.
    if (given->extra != nullptr && !given->borrowed) {
      given->borrowed = 1;
      copy->borrowed = 0;
    }
  }
  // This must follow the walk above: a pointer node put in front of the copy would shift it
  // against the given list, and the wrong nodes would be paired.
  adjustParameterType(&entry);
  ++info->parameterCount;
  return 1;
}

void adjustParameterType(ParameterEntry* entry) {
  const int32_t code = typeCode(entry->type);
  // For a function a new node goes in front; when it cannot be allocated, the entry keeps its
  // function type.
  if (isFunctionCode(code)) {
    TypeNode* pointer = newTypeNode(kTypePointer, entry->type);
    if (pointer != nullptr) entry->type = pointer;
  } else if (code == kTypeArray) {
    // The array node itself is turned into the pointer, so its element type stays next in the
    // list. A parameter declared int a[10] becomes a pointer to int with count 0.
    setTypeCode(kTypePointer, entry->type);
    entry->type->count = 0;
  }
}

void adjustParameterSymbol(Symbol* symbol, const ParameterEntry* entry) {
  if (symbol == nullptr || entry == nullptr) return;
  if (typeCode(entry->type) != kTypePointer || !isFunctionCode(typeCode(entry->type->next))) return;
  // A symbol that is already a pointer is left alone, so a second call adds no further level.
  if (typeCode(symbol->type) == kTypePointer) return;
  TypeNode* pointer = newTypeNode(kTypePointer, symbol->type);
  if (pointer != nullptr) symbol->type = pointer;
}

int32_t hasPrototype(const FunctionInfo* info) {
  if (info == nullptr) return 0;
  // An empty list counts as a prototype here, and so does (void), whose single entry is void. Only
  // a list that begins with "..." does not.
  if (info->parameterCount <= 0) return 1;
  return typeCode(info->parameters[0].type) != kTypeEllipsis ? 1 : 0;
}

int32_t isVariadic(const FunctionInfo* info) {
  // A lone "..." means no prototype rather than variable arguments, so at least two entries are
  // needed: (int, ...) gives 1 and () gives 0.
  if (info == nullptr || info->parameterCount <= 1) return 0;
  return typeCode(info->parameters[info->parameterCount - 1].type) == kTypeEllipsis ? 1 : 0;
}

int32_t firstUnnamedParameter(const FunctionInfo* info) {
  if (!hasPrototype(info)) return 0;
  if (info->parameterCount > 0 && typeCode(info->parameters[0].type) == kTypeVoid) return 0;
  // For (int a, char, ...) the entry at index 1 has no name, so the result is 2; the final "..."
  // is passed over.
  for (int32_t i = 0; i < info->parameterCount; ++i) {
    const ParameterEntry& entry = info->parameters[i];
    if (entry.name == nullptr && typeCode(entry.type) != kTypeEllipsis) return i + 1;
  }
  return 0;
}

int32_t returnsAggregate(const TypeNode* functionType) {
  if (functionType == nullptr) return 0;
  // The node after a function node is its return type.
  const int32_t code = typeCode(functionType->next);
  return code == kTypeStruct || code == kTypeUnion ? 1 : 0;
}

int32_t sameSignature(const TypeNode* a, const TypeNode* b) {
  const FunctionInfo* left = functionInfoOf(a);
  const FunctionInfo* right = functionInfoOf(b);
  if (left == nullptr || right == nullptr) return 0;
  const bool leftPrototype = hasPrototype(left);
  const bool rightPrototype = hasPrototype(right);
  if (leftPrototype && rightPrototype) {
    // With two prototypes, "..." is an entry like the others, so (int) and (int, ...) already
    // differ by their counts.
    if (left->parameterCount != right->parameterCount) return 0;
    for (int32_t i = 0; i < left->parameterCount; ++i) {
      if (!sameType(left->parameters[i].type, right->parameters[i].type)) return 0;
    }
  } else {
    // When a side lacks a prototype, the other must be callable without one: no variable arguments
    // and no parameter that promotion changes. So () matches (int) but not (char) or (int, ...).
    // When both lack one, the left list is checked.
    if (isVariadic(left) || isVariadic(right)) return 0;
    const FunctionInfo* checked = rightPrototype ? right : left;
    if (hasPromotedParameter(checked)) return 0;
  }
  // Return types must agree in both cases.
  return sameType(a->next, b->next);
}

void swapParameters(FunctionInfo* a, FunctionInfo* b) {
  // Only the parameters move; string constants, statics and other body data stay with their own
  // record.
  std::swap(a->parameters, b->parameters);
  std::swap(a->parameterCount, b->parameterCount);
}

int32_t addStringConstant(FunctionInfo* info, void* block) {
  if (!growByOne(&info->stringConstants, info->stringConstantCount)) return 0;
  info->stringConstants[info->stringConstantCount++] = block;
  return 1;
}

int32_t addStatic(FunctionInfo* info, int32_t globalCell) {
  if (!growByOne(&info->statics, info->staticCount)) return 0;
  // The cell index is kept, not the block's address; the block is looked up from it when the
  // record is marked or freed.
  info->statics[info->staticCount++] = globalCell;
  return 1;
}

int32_t addInitialiser(FunctionInfo* info, void* block) {
  if (!growByOne(&info->initialisers, info->initialiserCount)) return 0;
  info->initialisers[info->initialiserCount++] = block;
  return 1;
}

void dropComment(FunctionInfo* info) {
  if (info->comment != nullptr) TRACKED_FREE(info->comment);
  info->comment = nullptr;
}

void setFunctionBeingDefined(FunctionInfo* info) { gFunctionBeingDefined = info; }

void setFunctionComment(const char* text) {
  if (gFunctionBeingDefined == nullptr || text == nullptr) return;
  // The old comment is freed before the copy is made, so text must not point into it.
  dropComment(gFunctionBeingDefined);
  gFunctionBeingDefined->comment = copyText(text);
}

CommentSink commentSink() {
  // This test is what keeps the first comment, since setFunctionComment itself replaces an earlier
  // one.
  if (gFunctionBeingDefined == nullptr || gFunctionBeingDefined->comment != nullptr) return nullptr;
  return setFunctionComment;
}

void freeCallbackCode(FunctionInfo* info) {
  releaseCodeBlock(info->callbackCode);
  // Clearing the pointer keeps freeFunctionInfo, which calls this too, from releasing the same
  // code twice.
  info->callbackCode = nullptr;
}

void freeFunctionInfo(FunctionInfo* info) {
  if (info == nullptr) return;
  if (info == gFunctionBeingDefined) gFunctionBeingDefined = nullptr;
  for (int32_t i = 0; i < info->parameterCount; ++i) {
    // A parameter's type may own further function records, so this can lead back into
    // freeFunctionInfo for the nested ones.
    freeType(info->parameters[i].type);
    if (info->parameters[i].name != nullptr) TRACKED_FREE(info->parameters[i].name);
  }
  if (info->parameters != nullptr) TRACKED_FREE(info->parameters);
  info->parameters = nullptr;
  info->parameterCount = 0;

  // The body may be running still: what it reads waits for the runs.
  for (int32_t i = 0; i < info->stringConstantCount; ++i)
    releaseAfterRuns(info->stringConstants[i], freeDataBlock, 0);
  // Only the array of pointers goes now; each block it listed has already been handed over above.
  if (info->stringConstants != nullptr) TRACKED_FREE(info->stringConstants);
  info->stringConstants = nullptr;
  info->stringConstantCount = 0;

  for (int32_t i = 0; i < info->initialiserCount; ++i)
    releaseAfterRuns(info->initialisers[i], freeDataBlock, 0);
  if (info->initialisers != nullptr) TRACKED_FREE(info->initialisers);
  info->initialisers = nullptr;
  info->initialiserCount = 0;

  // The cell index travels with each block, so that releaseStaticData can clear the right cell
  // when the block finally goes.
  for (int32_t i = 0; i < info->staticCount; ++i) {
    if (staticCell(info->statics[i]) == nullptr) continue;
    // Scripts can write into global cells, so only the block the host gave
    // the static is freed.
    releaseAfterRuns(ownedBlock(info->statics[i], OwnedKind::kData), releaseStaticData,
                     info->statics[i]);
  }
  if (info->statics != nullptr) TRACKED_FREE(info->statics);
  info->statics = nullptr;
  info->staticCount = 0;

  freeCallbackCode(info);
  dropComment(info);
  TRACKED_FREE(info);
}

void markFunctionInfo(TypeNode* node, int32_t value) {
  FunctionInfo* info = functionInfoOf(node);
  // Nodes of other kinds are passed over, so a caller may offer any node of a type list.
  if (node == nullptr || !isFunctionCode(node->code) || info == nullptr) return;
  mark(info, value);
  mark(info->parameters, value);
  for (int32_t i = 0; i < info->parameterCount; ++i) {
    ParameterEntry& entry = info->parameters[i];
    markType(entry.type, value);
    mark(entry.name, value);
    mark(entry.extra[0], value);
  }
  mark(info->stringConstants, value);
  for (int32_t i = 0; i < info->stringConstantCount; ++i) mark(info->stringConstants[i], value);
  mark(info->initialisers, value);
  for (int32_t i = 0; i < info->initialiserCount; ++i) mark(info->initialisers[i], value);
  mark(info->statics, value);
  for (int32_t i = 0; i < info->staticCount; ++i) {
    // The same cell test as in freeFunctionInfo, so the blocks marked are those that freeing the
    // record would release.
    if (staticCell(info->statics[i]) != nullptr)
      mark(ownedBlock(info->statics[i], OwnedKind::kData), value);
  }
  // The code block is tested here because codeStorage is asked for its storage, which is marked
  // separately.
  if (info->callbackCode != nullptr) {
    mark(info->callbackCode, value);
    mark(codeStorage(info->callbackCode), value);
  }
  mark(info->comment, value);
}
