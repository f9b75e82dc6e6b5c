// Initialisers: the values of aggregates and of static scalars computed at
// compile time, the code of the others, and the address of a host-bound
// declaration.
#include <algorithm>
#include <cstring>
#include <vector>

#include "script/address_space.h"
#include "script/compiler.h"
#include "script/data_cells.h"
#include "script/declarations.h"
#include "script/diagnostics.h"
#include "script/lexer.h"
#include "script/machine.h"
#include "script/memory.h"
#include "script/string_table.h"
#include "script/tokens.h"

using namespace declarations;

namespace {

bool isAggregateCode(int32_t code) {
  return code == kTypeStruct || code == kTypeUnion || code == kTypeArray;
}

bool isConstantToken(const Token* token) {
  return !token->loaded && token->type != nullptr && (token->type->flags & kTypeFlagConstant);
}

bool isCharCode(int32_t code) { return code == kTypeChar || code == kTypeUnsignedChar; }

// The bytes of an aggregate under construction; an array of unknown size
// makes it grow.
// No image larger than the data blocks' heap could ever be stored, so none
// is built: a huge declared size fails before the host allocates for it.
int64_t largestImage() {
  return std::min<int64_t>(kMaxObjectSize, int64_t(scriptAddressSpace().DataHeapSize()));
}

struct InitialiserData {
  std::vector<unsigned char> bytes;
  bool fileScope = false;  // string constants must outlive the unit
  const char* name = "";

  bool ensure(int64_t size) {
    if (size > largestImage()) return false;
    if (size_t(size) > bytes.size()) bytes.resize(size_t(size), 0);
    return true;
  }
};

// A string constant stored by a compile-time initialiser at file scope is
// interned, so it lives as long as the variable that points at it.
void internPointer(SafePointer* pointer) {
  const char* text = static_cast<const char*>(hostAddress(pointer->start));
  if (text == nullptr || recordOf(text) == nullptr) return;
  const char* interned = internString(&interpreterStrings(), text);
  if (interned == nullptr) return;
  const uint32_t start = scriptAddress(interned);
  // The copy ends at the text's first NUL; the pointer never reaches past it.
  const uint32_t length = uint32_t(std::strlen(interned) + 1);
  const uint32_t reach = std::min(pointer->end - pointer->start, length);
  pointer->address = start + (pointer->address - pointer->start);
  pointer->start = start;
  pointer->end = start + reach;
}

// Writes a constant at the width of type.
bool storeScalar(unsigned char* at, const TypeNode* type, const Value& value) {
  switch (typeCode(type)) {
    case kTypeChar:
    case kTypeUnsignedChar: at[0] = static_cast<unsigned char>(value.u); return true;
    case kTypeShort:
    case kTypeUnsignedShort: {
      const uint16_t half = static_cast<uint16_t>(value.u);
      std::memcpy(at, &half, sizeof half);
      return true;
    }
    case kTypeInt:
    case kTypeEnum:
    case kTypeUnsignedInt:
    case kTypeLong:
    case kTypeUnsignedLong: std::memcpy(at, &value.u, 4); return true;
    case kTypeLongLong: {
      const int64_t wide = value.i;
      std::memcpy(at, &wide, sizeof wide);
      return true;
    }
    case kTypeFloat: {
      const float single = static_cast<float>(value.d);
      std::memcpy(at, &single, sizeof single);
      return true;
    }
    case kTypeDouble: std::memcpy(at, &value.d, sizeof value.d); return true;
    case kTypePointer:
      if (type->flags & kTypeFlagUnsafe) {
        std::memcpy(at, &value.p.address, 4);
      } else {
        std::memcpy(at, &value.p, sizeof value.p);
      }
      return true;
    default: compileError("Unknown initialiserXXX"); return false;
  }
}

// The pointer constant that a static initialiser's address expression
// denotes; false with the message reported when it denotes none.
bool staticAddress(Token* value) {
  if (value->loaded && value->block.count == 1) {
    const Instruction& only = value->block.instructions[0];
    if (only.opcode == OP_PTR_LOAD_IMM) {
      value->value = only.operand;
      freeCode(&value->block);
      value->loaded = 0;
      value->type->flags |= kTypeFlagConstant;
      return true;
    }
    if (only.opcode == OP_ADDRESS_OF) {
      if (only.ext != kFrameGlobal) {
        compileError("Illegal initialization: illegal address operation");
        return false;
      }
      const DataCells& cells = dataCells();
      const int32_t slot = only.operand.i;
      if (cells.globalCells == nullptr || slot < 0 || slot >= cells.globalCount) {
        compileError("Expected constant expression as an initialiser");
        return false;
      }
      const uint32_t address = scriptAddress(&cells.globalCells[slot]);
      value->value = Value{};
      value->value.p = SafePointer{address, address, address + only.operand.word[2]};
      freeCode(&value->block);
      value->loaded = 0;
      value->type->flags |= kTypeFlagConstant;
      return true;
    }
  }
  if (!value->loaded && value->block.count == 0 && value->symbol != nullptr &&
      typeCode(value->type) != kTypeIndirect && typeCode(value->type) != kTypeUntyped) {
    if (isAutoVariable(value) == 1) {
      compileError("Illegal initialization: illegal address operation");
      return false;
    }
    constantAddress(value);
    return isConstantToken(value);
  }
  compileError("Expected constant expression as an initialiser");
  return false;
}

void discardToken(Token* token) {
  freeOwnedOperands(&token->block);
  freeCode(&token->block);
  freeTokenType(token);
}

void initialiseObject(InitialiserData& data, TypeNode* type, int64_t offset, bool topLevel);

// One scalar of an aggregate, or a static scalar: a constant, or the
// address of a global object.
void initialiseScalar(InitialiserData& data, const TypeNode* type, int64_t offset) {
  if (peekToken() == '{') {
    const NestingGuard nesting;
    if (nesting.tooDeep()) return;
    nextToken();
    initialiseScalar(data, type, offset);
    expectToken('}', " }");
    return;
  }
  const bool literal = peekToken() == kTokenStringConstant;
  Token value;
  initToken(&value);
  parseExpression(&value);
  Token target;
  initToken(&target);
  target.type = copyType(type);
  bool ok = isConstantToken(&value);
  if (!ok && typeCode(type) == kTypePointer)
    ok = staticAddress(&value);
  else if (!ok)
    compileError("Expected constant expression as an initialiser");
  if (ok) {
    castConstant(&value, &target, 0);
    if (typeCode(type) == kTypePointer && literal && data.fileScope) internPointer(&value.value.p);
    if (data.ensure(offset + typeSize(type)))
      storeScalar(data.bytes.data() + offset, type, value.value);
  }
  freeTokenType(&target);
  discardToken(&value);
}

// A char array from a string constant: the constant's bytes, with its NUL
// when it fits.
void initialiseCharArray(InitialiserData& data, TypeNode* type, int64_t offset, bool growable) {
  const SafePointer literal = currentToken().value.p;
  const char* text = static_cast<const char*>(hostAddress(literal.start));
  const uint32_t length = literal.end > literal.start ? literal.end - literal.start - 1 : 0;
  int64_t size = type->count;
  if (size == 0) {
    if (!growable) {
      compileError("Illegal domain for initialisation");
    } else {
      size = int64_t(length) + 1;
      type->count = int32_t(size);
    }
  }
  if (size > 0 && data.ensure(offset + size) && text != nullptr) {
    if (int64_t(length) < size) {
      std::memcpy(data.bytes.data() + offset, text, length + 1);
    } else {
      compileWarning("Array of chars is too long");
      std::memcpy(data.bytes.data() + offset, text, size_t(size));
    }
  }
  // The bytes are copied; nothing else refers to the constant's text.
  if (text != nullptr && recordOf(text) != nullptr) TRACKED_FREE(const_cast<char*>(text));
}

// After an element: whether the list goes on with another one. A list
// without braces leaves the ',' before a '}', or after its last element, to
// the enclosing list.
bool nextElementFollows(bool braced, bool last) {
  if (nextToken() != ',') {
    ungetToken();
    return false;
  }
  if (!braced && last) {
    ungetToken();
    return false;
  }
  if (peekToken() == '}') {
    if (!braced) ungetToken();
    return false;
  }
  return true;
}

void initialiseArray(InitialiserData& data, TypeNode* type, int64_t offset, bool topLevel) {
  TypeNode* element = type->next;
  const int32_t elementSize = typeSize(element);
  const bool growable = topLevel && type->count == 0;
  int32_t code = nextToken();
  if (code == kTokenStringConstant) {
    if (isCharCode(typeCode(element))) {
      initialiseCharArray(data, type, offset, growable);
    } else {
      compileError("Illegal initialisation");
    }
    return;
  }
  const bool braced = code == '{';
  ungetToken();
  if (!braced && topLevel) {
    compileError("missing { in initialisation of an array");
    Token skipped;
    initToken(&skipped);
    parseExpression(&skipped);
    discardToken(&skipped);
    return;
  }
  if (braced) nextToken();
  int64_t count = type->count;
  int64_t index = 0;
  if (!(braced && peekToken() == '}')) {
    for (;;) {
      if (index >= count) {
        if (!growable || elementSize == 0) {
          // The closing brace's expectToken skips the rest.
          compileError(count == 0 ? "Illegal domain for initialisation" : "Too many initialisers");
          break;
        }
        ++count;
      }
      initialiseObject(data, element, offset + index * elementSize, false);
      ++index;
      if (!nextElementFollows(braced, !growable && index >= count)) break;
    }
  }
  if (braced) expectToken('}', " }");
  if (growable) {
    if (elementSize == 0) {
      compileError("Ilegal array domain in initialisation");
    } else if (count > kMaxObjectSize / elementSize) {
      compileError("Ilegal size specified for %s", data.name);
    } else {
      type->count = int32_t(count);
      data.ensure(offset + count * elementSize);
    }
  }
}

void initialiseStruct(InitialiserData& data, TypeNode* type, int64_t offset, bool topLevel) {
  const StructInfo* info = structInfoOf(type);
  const bool braced = peekToken() == '{';
  if (!braced && topLevel) {
    // A whole struct from an expression: only a constant one of the same
    // type can be copied at compile time.
    Token value;
    initToken(&value);
    parseExpression(&value);
    if (isConstantToken(&value) && sameType(value.type, type) && info != nullptr) {
      const void* source = hostAddress(value.value.p.start);
      if (source != nullptr && data.ensure(offset + info->size))
        std::memcpy(data.bytes.data() + offset, source, size_t(info->size));
    } else {
      compileError("Expected constant expression as an initialiser");
    }
    discardToken(&value);
    return;
  }
  if (info == nullptr || !info->complete) {
    compileError("Illegal initialisation");
    return;
  }
  if (braced) nextToken();
  const int32_t members =
      type->code == kTypeUnion ? std::min(info->memberCount, 1) : info->memberCount;
  int32_t index = 0;
  if (!(braced && peekToken() == '}')) {
    for (;;) {
      if (index >= members) {
        compileError("Too many initialisers");
        break;
      }
      initialiseObject(data, info->memberTypes[index], offset + info->memberOffsets[index], false);
      ++index;
      if (!nextElementFollows(braced, !braced && index >= members)) break;
    }
  }
  if (braced) expectToken('}', " }");
}

void initialiseObject(InitialiserData& data, TypeNode* type, int64_t offset, bool topLevel) {
  const NestingGuard nesting;
  if (nesting.tooDeep()) return;
  switch (typeCode(type)) {
    case kTypeArray: initialiseArray(data, type, offset, topLevel); return;
    case kTypeStruct:
    case kTypeUnion: initialiseStruct(data, type, offset, topLevel); return;
    default: initialiseScalar(data, type, offset); return;
  }
}

// A compile-time aggregate initialiser of the symbol's own type.
bool buildAggregate(Symbol* symbol, InitialiserData* data) {
  data->name = symbol->name;
  data->fileScope = compilerState().functionDepth == 0;
  const int64_t size = objectSize(symbol->type);
  if (size > largestImage()) return false;
  data->bytes.assign(size_t(size), 0);
  initialiseObject(*data, symbol->type, 0, true);
  const int64_t total = objectSize(symbol->type);
  data->ensure(total);
  if (data->bytes.size() > size_t(total)) data->bytes.resize(size_t(total));
  return true;
}

// Copies the bytes into the symbol's data block, making a new block when the
// size changed. A constant (cell null) names its block by its value; any
// other symbol's block is the one the host keeps beside its global cell,
// since a script may have written the cell.
void storeAggregate(Symbol* symbol, StackCell* cell, const InitialiserData& data) {
  const size_t size = data.bytes.size();
  const int32_t slot = symbolSlot(symbol);
  void* block = cell != nullptr ? ownedBlock(slot, OwnedKind::kData) : hostAddress(symbol->value.u);
  const MemoryRecord* record = block != nullptr ? recordOf(block) : nullptr;
  if (record == nullptr || record->size < size) {
    void* fresh = TRACKED_DATA_CALLOC(1, std::max<size_t>(size, 1));
    if (fresh == nullptr) {
      compileError("Ilegal size specified for %s", symbol->name);
      return;
    }
    // The old block stays: code compiled against it holds its address.
    block = fresh;
    if (cell != nullptr) {
      setOwnedBlock(slot, fresh, OwnedKind::kData);
      cell->value.u = scriptAddress(fresh);
    } else {
      symbol->value.u = scriptAddress(fresh);
    }
  }
  if (size != 0) std::memcpy(block, data.bytes.data(), size);
}

// The OP_AGGREGATE_ADDRESS of a local aggregate's place: its offset in the
// area.
int32_t areaOffsetOf(const CodeBlock& code) {
  for (int32_t i = code.count; i-- > 0;) {
    if (code.instructions[i].opcode == OP_AGGREGATE_ADDRESS) return code.instructions[i].ext;
  }
  return -1;
}

void initialiseLocalAggregate(Token* token, Symbol* symbol) {
  CompilerState& state = compilerState();
  if (!state.inFunctionBody) {
    compileError("Initialisation not supported for non scalar local types");
    InitialiserData ignored;
    buildAggregate(symbol, &ignored);
    return;
  }
  InitialiserData data;
  if (!buildAggregate(symbol, &data)) {
    compileError("Ilegal size specified for %s", symbol->name);
    return;
  }
  // An array whose size the initialiser fixed takes its room now.
  const int32_t offset = areaOffsetOf(token->block);
  const int64_t size = int64_t(data.bytes.size());
  if (offset >= 0 && offset + size > state.areaOffset) {
    if (offset + size > kMaxObjectSize) {
      compileError("Ilegal size specified for %s", symbol->name);
      return;
    }
    state.areaOffset = int32_t(offset + size);
    if (state.areaOffset > state.areaMax) state.areaMax = state.areaOffset;
  }
  referTo(token, symbol);
  // The bytes are copied by the running script, so they are script data.
  void* block = TRACKED_DATA_CALLOC(1, std::max<size_t>(size_t(size), 1));
  FunctionInfo* info = currentFunctionInfo();
  if (block == nullptr || info == nullptr || !addInitialiser(info, block)) {
    if (block != nullptr) TRACKED_FREE(block);
    compileError("Ilegal size specified for %s", symbol->name);
    return;
  }
  if (size != 0) std::memcpy(block, data.bytes.data(), size_t(size));
  emitImmediate(&token->block, OP_LOAD_POINTER, symbolSlot(symbol), kFrameLocal);
  Value source{};
  source.u = scriptAddress(block);
  emitInstruction(&token->block, OP_COPY_INITIALISER, &source, int32_t(size));
}

// Run-time code: the value, converted, stored into the variable.
void emitStore(Token* token, Symbol* symbol) {
  referTo(token, symbol);
  const int32_t code = typeCode(symbol->type);
  const bool aggregate = code == kTypeStruct || code == kTypeUnion;
  Token value;
  initToken(&value);
  if (aggregate) {
    // The destination's address lies below the value's for the copy.
    emitImmediate(&token->block, OP_LOAD_POINTER, symbolSlot(symbol),
                  isAutoVariable(token) == 1 ? 1 : 0);
    emitImmediate(&token->block, OP_ADJUST_TOP, 1);
  }
  parseExpression(&value);
  if (isConstantToken(&value) && !aggregate) {
    castConstant(&value, token, 0);
    if (typeCode(value.type) != kTypeVoid) {
      emitInstruction(&value.block, OP_LOAD_VALUE_IMM, &value.value, 0);
      value.loaded = 1;
    }
  } else {
    emitValue(&value);
    if (!value.loaded) {
      compileError("Invalid assignment");
    } else if (aggregate) {
      if (!sameType(value.type, symbol->type)) compileError("Illegal cast operation");
    } else {
      castExpression(&value, token, 0);
    }
  }
  appendCode(&token->block, &value.block);
  freeTokenType(&value);
  emitAssignment(token);
}

// A constant into the symbol itself: narrow integers widened as their type
// reads, a float kept as a double.
void storeConstantSymbol(Symbol* symbol, const Value& value) {
  keepSymbolForUnit(symbol);
  Value stored = value;
  switch (typeCode(symbol->type)) {
    case kTypeChar:
      stored = Value{};
      stored.i = int8_t(value.u);
      break;
    case kTypeUnsignedChar:
      stored = Value{};
      stored.u = uint8_t(value.u);
      break;
    case kTypeShort:
      stored = Value{};
      stored.i = int16_t(value.u);
      break;
    case kTypeUnsignedShort:
      stored = Value{};
      stored.u = uint16_t(value.u);
      break;
    default: break;
  }
  symbol->value = stored;
}

void initialiseGlobalScalar(Token* token, Symbol* symbol, bool constantSymbol, bool explicitCast) {
  const bool literal = peekToken() == kTokenStringConstant;
  Token value;
  initToken(&value);
  parseExpression(&value);
  Token target;
  initToken(&target);
  target.type = copyType(symbol->type);
  const bool isStatic = symbol->storage & kStorageStatic;
  bool ok = isConstantToken(&value);
  if (!ok && !constantSymbol && !isStatic) {
    // Code that runs with the unit.
    freeTokenType(&target);
    referTo(token, symbol);
    emitValue(&value);
    if (value.loaded) {
      castExpression(&value, token, explicitCast);
    } else {
      compileError("Invalid assignment");
    }
    appendCode(&token->block, &value.block);
    freeTokenType(&value);
    emitAssignment(token);
    return;
  }
  if (!ok && typeCode(symbol->type) == kTypePointer) {
    ok = staticAddress(&value);
  } else if (!ok) {
    compileError("Expected constant expression as an initialiser");
  }
  if (ok) {
    castConstant(&value, &target, explicitCast);
    const bool fileScope = compilerState().functionDepth == 0;
    if (typeCode(symbol->type) == kTypePointer && literal && fileScope)
      internPointer(&value.value.p);
    if (constantSymbol) {
      storeConstantSymbol(symbol, value.value);
    } else if (StackCell* cell = globalCell(symbol)) {
      keepSymbolForUnit(symbol);
      unsigned char bytes[sizeof(Value)] = {};
      if (storeScalar(bytes, symbol->type, value.value)) {
        const size_t width =
            size_t(std::min<int32_t>(std::max(typeSize(symbol->type), 0), int32_t(sizeof bytes)));
        std::memcpy(cell->value.bytes, bytes, width);
      }
    }
  }
  freeTokenType(&target);
  discardToken(&value);
}

}  // namespace

void parseInitialiser(Token* token) {
  Symbol* symbol = token->symbol;
  if (symbol == nullptr) return;
  const int32_t code = typeCode(symbol->type);
  const bool constantSymbol = symbol->type != nullptr && (symbol->type->flags & kTypeFlagConstant);
  const bool global = constantSymbol || livesInGlobalCell(symbol);
  const bool aggregate = isAggregateCode(code);
  if (!global) {
    if (code == kTypeArray || (aggregate && peekToken() == '{')) {
      initialiseLocalAggregate(token, symbol);
    } else {
      emitStore(token, symbol);
    }
    return;
  }
  if (aggregate) {
    const bool braced = peekToken() == '{';
    const bool isStatic = symbol->storage & kStorageStatic;
    if (code != kTypeArray && !braced && !constantSymbol && !isStatic) {
      emitStore(token, symbol);
      return;
    }
    InitialiserData data;
    if (!buildAggregate(symbol, &data)) {
      compileError("Ilegal size specified for %s", symbol->name);
      return;
    }
    if (constantSymbol) {
      keepSymbolForUnit(symbol);
      storeAggregate(symbol, nullptr, data);
      const uint32_t address = symbol->value.u;
      symbol->value.p = SafePointer{address, address, address + uint32_t(data.bytes.size())};
    } else if (StackCell* cell = globalCell(symbol)) {
      keepSymbolForUnit(symbol);
      storeAggregate(symbol, cell, data);
    }
    // The type may have taken its size from the initialiser.
    freeTokenType(token);
    token->type = copyType(symbol->type);
    token->value = symbol->value;
    return;
  }
  initialiseGlobalScalar(token, symbol, constantSymbol, false);
  token->value = symbol->value;
}

void bindAddress(Token* token) {
  Symbol* symbol = token->symbol;
  if (symbol == nullptr || typeCode(symbol->type) != kTypeHostBound) return;
  CompilerState& state = compilerState();
  state.binding = 1;
  // For the address the variable reads as a pointer to its type; the
  // conversion is the engine's own, so it warns about nothing.
  const uint8_t flags = symbol->type->flags;
  symbol->type->code = kTypePointer;
  symbol->type->flags = uint8_t(flags & ~kTypeFlagUnsafe);
  if (livesInGlobalCell(symbol)) {
    initialiseGlobalScalar(token, symbol, false, true);
  } else {
    emitStore(token, symbol);
  }
  symbol->type->code = kTypeHostBound;
  symbol->type->flags = flags;
  freeTokenType(token);
  token->type = copyType(symbol->type);
  token->value = symbol->value;
  state.binding = 0;
}
