// The declaration parser: specifiers, declarators, parameter lists, structs,
// unions and enumerations, the entering and merging of declared names with
// their storage, function definitions and the compiler's temporaries.
#include "script/declarations.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "script/address_space.h"
#include "script/code_passes.h"
#include "script/compiler.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/function_bodies.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/temporaries.h"
#include "script/tokens.h"

using namespace declarations;

namespace {

// The next local slot of the frame being compiled (keeps localMax, so a
// slot given back early still counts for the frame's size). A block that
// ends gives its slots back by restoring localCount; a parameter list gives
// its own back at its ')'.
int32_t allocLocalSlot();
// A place of size bytes, aligned, in the local aggregate area (keeps
// areaMax); -1 when the area would pass kMaxObjectSize.
int32_t allocAreaPlace(int64_t size, int32_t alignment);
// Whether a token code begins a type name (a declaration less the storage
// classes), for casts, sizeof and members.
int32_t beginsTypeName(int32_t code);
void parseDeclSpecifiers(Token* token);
// first: the first keyword, already read. storage: receives the storage
// class, or null where none is allowed (type names, members).
void parseTypeSpecifier(Token* token, int32_t first, uint8_t* storage);
// first: the declarator's first token code, already read.
void parseDeclarator(Token* token, int32_t first);
// Enters or merges token's identifier (token->symbol) with token's type and
// storage class in token->nameSpace, and gives it storage.
void declareSymbol(Token* token);
void parseFunctionDefinition(Token* token);
void finishFunction(Token* function, CodeBlock* body);
void parseEnum(Token* token);
void parseStructUnion(Token* token);

CompilerState gState = {};

bool isAggregateCode(int32_t code) {
  return code == kTypeStruct || code == kTypeUnion || code == kTypeArray;
}

bool isConstantType(const TypeNode* type) {
  return type != nullptr && (type->flags & kTypeFlagConstant);
}

// Names of a scope that is closing (a block, a parameter list, a member
// list) may own descriptions that a type living on uses: a tag, a typedef, a
// struct that keeps the tags defined in its member list. A function or
// extern declared inside a block lives at file level, a prototype's
// parameters outlive their parameter list, a member outlives the names read
// inside its declarator. Each such description passes to the type (also
// when reached through a parameter or a member it owns), and the closing
// scope's holder borrows.
void adoptDescriptions(TypeNode* list, int32_t level, const Symbol* self) {
  // Most declarations close no scope that holds names: nothing to search.
  if (!symbolsFromLevel(level, self)) return;
  auto adopt = [&](TypeNode* node) {
    if (!node->borrowed) return;
    TypeNode* owning = findDescriptionHolder(node, true, level, self);
    if (owning == nullptr) return;
    owning->borrowed = 1;
    node->borrowed = 0;
  };
  walkDescriptions(list, adopt);
}

// A temporary made during the current declaration or statement, and what
// it took from the frame.
struct TemporaryRecord {
  std::string name;
  int64_t id;
  int32_t nameSpace;
  int32_t slot;       // -1 for a global temporary
  int32_t areaStart;  // -1 when it took no area
  int32_t areaEnd;
};
std::vector<TemporaryRecord>& temporaries() {
  static auto* records = new std::vector<TemporaryRecord>;
  return *records;
}

// Set while the declarator being entered is followed by a function body.
bool gBodyFollows = false;

// Struct and union member lists being read, each one scope level deeper.
int32_t gOpenMemberLists = 0;

enum class DeclaratorMode {
  kNamed,     // declarations and members: an identifier is expected
  kOptional,  // parameters: named or abstract
  kAbstract,  // type names: no identifier
};

const char* symbolName(const Symbol* symbol) {
  return symbol != nullptr && symbol->name != nullptr ? symbol->name : "";
}

bool startsDeclarator(int32_t code) {
  return code == '(' || code == '*' || code == kTokenIdentifier || code == kTokenTypedefName;
}

// ---------------------------------------------------------------------------
// Slots.

// A parameter's slot: below the frame once renumbered, so it counts for no
// frame size.
int32_t allocParameterSlot() { return gState.localCount++; }

void releaseCodeBlockObject(void* block) { releaseCodeBlock(static_cast<CodeBlock*>(block)); }

// Whether the symbol is a parameter of the function whose body is compiled.
bool isParameterOfCurrentFunction(const Symbol* symbol) {
  if (!gState.inFunctionBody || symbol->level != 2) return false;
  const FunctionInfo* info = currentFunctionInfo();
  if (info == nullptr) return false;
  for (int32_t i = 0; i < info->parameterCount; ++i) {
    const char* name = info->parameters[i].name;
    if (name != nullptr && std::strcmp(name, symbol->name) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Entering names.

// Gives a new symbol the declaration's class and scope.
void establishSymbol(Symbol* symbol, const Token* token) {
  symbol->storage = token->storage;
  const bool function = isFunctionCode(typeCode(token->type));
  int32_t level = gState.level;
  if ((function && gState.parameterDepth == 0) || (token->storage & kStorageExtern)) level = 1;
  symbol->level = uint8_t(level);
  resortSymbol(symbol);
  if ((token->storage & kStorageStatic) && gState.level == 1 && !gState.inFunctionBody)
    symbol->storage |= kStorageFileLocal;
}

Symbol* freshSymbol(const Token* token, const char* name) {
  Symbol* symbol = insertSymbol(token->nameSpace, name, kTypeUntyped);
  if (symbol != nullptr) establishSymbol(symbol, token);
  return symbol;
}

Symbol* rejectRedeclaration(const Token* token, const char* name) {
  compileError(" Redeclaration of parameter `%s'\n", name);
  return freshSymbol(token, name);
}

bool followedBySemicolon() { return peekToken() == ';'; }

// The names of declarators whose suffixes are being read. The lexer hands
// out one untyped symbol per name, so a parameter of the declarator's own
// parameter list (`int (*p)(int p)`) would otherwise take over the
// declarator's symbol, and the end of that list would remove it.
std::vector<const Symbol*>& pendingNames() {
  static auto* names = new std::vector<const Symbol*>;
  return *names;
}

class PendingName {
public:
  explicit PendingName(const Symbol* symbol) : held_(symbol != nullptr) {
    if (held_) pendingNames().push_back(symbol);
  }
  ~PendingName() {
    if (held_) pendingNames().pop_back();
  }
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;

private:
  bool held_;
};

bool isPendingName(const Symbol* symbol) {
  for (const Symbol* pending : pendingNames()) {
    if (pending == symbol) return true;
  }
  return false;
}

// The outcome of entering a name.
struct Entered {
  Symbol* symbol;
  bool keepType;  // the symbol keeps its own type (the declaration's is dropped)
};

Entered applyBuiltinRule(Token* token, Symbol* symbol) {
  // Only a prototype may redeclare a built-in: any other type would become
  // a built-in node without a function record.
  if (!followedBySemicolon() || !isFunctionCode(typeCode(token->type))) {
    compileError("Illegal redefinition of builtin function %s", symbol->name);
    // The body is still read, into a symbol that the failed unit's rollback
    // removes; the built-in stays as it was.
    return {freshSymbol(token, symbol->name), false};
  }
  relabelSymbol(symbol);
  if (functionInfoOf(symbol->type) != nullptr)
    compileWarning("2nd prototype for builtin -> %s", symbol->name);
  if (token->type != nullptr) token->type->code = kTypeBuiltin;
  return {symbol, false};
}

Entered enterSymbol(Token* token) {
  Symbol* symbol = token->symbol;
  const char* name = symbolName(symbol);
  const bool isExtern = token->storage & kStorageExtern;
  const bool isStatic = token->storage & kStorageStatic;
  const bool function = isFunctionCode(typeCode(token->type));
  if (typeCode(symbol->type) == kTypeUntyped) {
    if (isPendingName(symbol)) return {freshSymbol(token, name), false};
    // A name first seen in a nested scope gets a symbol of its own: the
    // lexer's untyped one may be held by an operand still being parsed
    // (`d[sizeof(union u d)]`, `n - (int (*)(int (n)())) 0`), and the scope's
    // end removes what it declared. Functions and externs outside parameter
    // lists live at file level.
    const bool fileLevel = (function && gState.parameterDepth == 0) || isExtern;
    if (gState.level > 1 && !fileLevel) {
      dropUntypedSymbol(symbol);
      return {freshSymbol(token, name), false};
    }
    const bool outsideScopes =
        !gState.inFunctionBody && gState.parameterDepth == 0 && gState.enclosingStruct == nullptr;
    if (!isStatic && outsideScopes && foreignStaticDeclared(token->nameSpace, name)) {
      compileError(" Redeclaration of parameter `%s'\n", name);
    }
    establishSymbol(symbol, token);
    return {symbol, false};
  }
  const bool merge =
      isExtern || (symbol->nameSpace == token->nameSpace &&
                   (symbol->level == gState.level || (function && gState.parameterDepth == 0)));
  if (!merge) return {freshSymbol(token, name), false};
  keepSymbolForUnit(symbol);
  const int32_t oldCode = typeCode(symbol->type);
  if (oldCode == kTypeBuiltin) return applyBuiltinRule(token, symbol);
  const SymbolTable& table = symbolTable();
  // A constant keeps its value where a variable keeps its slot, so a
  // constant and a variable of the same type are different declarations.
  if (sameType(symbol->type, token->type) &&
      isConstantType(symbol->type) == isConstantType(token->type)) {
    if (gState.level == 2 && isParameterOfCurrentFunction(symbol))
      return {rejectRedeclaration(token, name), false};
    if (oldCode == kTypeFunction) {
      if (!gBodyFollows) return {symbol, true};
      if (symbol->label != table.currentLabel) return {rejectRedeclaration(token, name), false};
      relabelSymbol(symbol);
      // The new definition brings its own record (its parameter names, and
      // the strings and statics of the new body): the old one stays as it
      // was, for the rollback of a failed unit, and goes with the old body.
      return {symbol, false};
    }
    if (symbol->label != table.currentLabel) {
      if (isStatic) {
        Symbol* local = insertSymbol(token->nameSpace, name, kTypeUntyped);
        if (local != nullptr) establishSymbol(local, token);
        return {local, false};
      }
      const bool oldExtern = symbol->storage & kStorageExtern;
      if (!isExtern && !oldExtern && oldCode != kTypePrototype)
        return {rejectRedeclaration(token, name), false};
      relabelSymbol(symbol);
    }
    if (oldCode == kTypeStruct || oldCode == kTypeUnion) return {symbol, true};
    // An array redeclared without extern takes the size of the new
    // declaration. Functions compiled against the old one hold its block's
    // address, so the block is never freed: one large enough serves the new
    // size too, else a new one is made and the old one is left to that code.
    if (oldCode == kTypeArray && !isExtern) {
      if (StackCell* cell = globalCell(symbol)) {
        const MemoryRecord* record = recordOf(ownedBlock(symbolSlot(symbol), OwnedKind::kData));
        if (record == nullptr || int64_t(record->size) < objectSize(token->type)) {
          keepSymbolForUnit(symbol);
          setOwnedBlock(symbolSlot(symbol), nullptr, OwnedKind::kNone);
          cell->value = Value{};
        }
      }
    }
    if (oldCode == kTypePrototype || oldCode == kTypeFunction) {
      FunctionInfo* oldInfo = functionInfoOf(symbol->type);
      FunctionInfo* newInfo = functionInfoOf(token->type);
      if (oldInfo != nullptr && newInfo != nullptr && newInfo->callbackCode == nullptr &&
          !symbolIsKept(symbol)) {
        newInfo->callbackCode = oldInfo->callbackCode;
        oldInfo->callbackCode = nullptr;
      }
    }
    return {symbol, false};
  }
  if (oldCode == kTypeHostBound && isExtern && sameType(symbol->type->next, token->type))
    return {symbol, true};
  if (symbol->level != gState.level || (isStatic && symbol->label != table.currentLabel))
    return {freshSymbol(token, name), false};
  return {rejectRedeclaration(token, name), false};
}

// A symbol in the ordinary name space that is neither a typedef nor a
// constant gets its slot.
void giveStorage(Symbol* symbol) {
  if (symbol->nameSpace != kNameSpaceOrdinary ||
      (symbol->storage & (kStorageTypedef | kStorageEnumConstant)) ||
      isConstantType(symbol->type) || typeCode(symbol->type) == kTypeBuiltin ||
      symbolSlot(symbol) >= 0)
    return;
  if ((symbol->storage & kStorageStatic) || symbol->level == 1) {
    if (allocVariableSlot(symbol, 1) < 0)
      compileError("Ilegal size specified for %s", symbol->name);
  } else if (gState.parameterDepth > 0) {
    symbol->value.i = allocParameterSlot();
  } else {
    symbol->value.i = allocLocalSlot();
  }
}

// The data block of a struct, union or array.
void giveData(Token* token, Symbol* symbol) {
  if (!isAggregateCode(typeCode(symbol->type)) || symbol->nameSpace != kNameSpaceOrdinary ||
      (symbol->storage & (kStorageTypedef | kStorageExtern)) || gState.parameterDepth > 0)
    return;
  const int64_t size = objectSize(symbol->type);
  const bool constant = isConstantType(symbol->type);
  const bool isStatic = symbol->storage & kStorageStatic;
  if (!constant && !isStatic && symbol->level >= 2) {
    const int32_t offset =
        allocAreaPlace(size > kMaxObjectSize ? 0 : size, typeAlign(symbol->type));
    if (size > kMaxObjectSize || offset < 0) {
      compileError("Ilegal size specified for %s", symbol->name);
      return;
    }
    emitImmediate(&token->block, OP_AGGREGATE_ADDRESS, -1, offset);
    emitImmediate(&token->block, OP_STORE_POINTER, symbolSlot(symbol), 1);
    return;
  }
  StackCell* cell = nullptr;
  if (constant) {
    // A merged declaration keeps its block; a new constant's value reads -1.
    if (symbol->value.u != 0 && symbol->value.i != -1) return;
  } else {
    cell = globalCell(symbol);
    if (cell == nullptr) return;
    // A merged declaration keeps the block the host gave it, never one a
    // script named in the cell.
    if (ownedBlock(symbolSlot(symbol), OwnedKind::kData) != nullptr) return;
  }
  void* block =
      size <= kMaxObjectSize ? TRACKED_DATA_CALLOC(1, size_t(size > 0 ? size : 1)) : nullptr;
  if (block == nullptr) {
    // No area at all: every access through the variable fails its check.
    // An object the data heap could never hold has an illegal size; any
    // other found the heap full.
    if (size <= int64_t(scriptAddressSpace().DataHeapSize())) {
      reportOutOfMemory();
    } else {
      takeTrackedAllocationFailure();
      compileError("Ilegal size specified for %s", symbol->name);
    }
    if (constant) symbol->value = Value{};
    if (cell != nullptr) {
      setOwnedBlock(symbolSlot(symbol), nullptr, OwnedKind::kNone);
      cell->value = Value{};
    }
    return;
  }
  const uint32_t address = scriptAddress(block);
  if (constant) {
    symbol->value = Value{};
    symbol->value.p = SafePointer{address, address, address + uint32_t(size)};
  } else {
    setOwnedBlock(symbolSlot(symbol), block, OwnedKind::kData);
    cell->value = Value{};
    cell->value.u = address;
  }
  if (isStatic && gState.inFunctionBody) {
    if (FunctionInfo* info = currentFunctionInfo()) addStatic(info, symbolSlot(symbol));
  }
}

// ---------------------------------------------------------------------------
// Specifiers.

enum class BaseKind { kNone, kChar, kInt, kFloat, kDouble, kVoid, kSupplied };

int32_t codeFromSlots(BaseKind base, int32_t size, int32_t sign) {
  // size: 0 none, 1 short, 2 long (also long long); sign: 0 none, 1 signed, 2 unsigned.
  switch (base) {
    case BaseKind::kChar:
      if (size == 0) return sign == 2 ? kTypeUnsignedChar : kTypeChar;
      return -1;
    case BaseKind::kNone:
    case BaseKind::kInt:
      if (size == 1) return sign == 2 ? kTypeUnsignedShort : kTypeShort;
      if (size == 2) return sign == 2 ? kTypeUnsignedLong : kTypeLong;
      return sign == 2 ? kTypeUnsignedInt : kTypeInt;
    case BaseKind::kDouble:
      if (sign == 0 && size != 1) return kTypeDouble;
      return -1;
    case BaseKind::kFloat: return size == 0 && sign == 0 ? kTypeFloat : -1;
    case BaseKind::kVoid: return size == 0 && sign == 0 ? kTypeVoid : -1;
    default: return -1;
  }
}

bool isStorageKeyword(int32_t code) {
  return code == kTokenAuto || code == kTokenExtern || code == kTokenRegister ||
         code == kTokenStatic || code == kTokenTypedef;
}

uint8_t storageOf(int32_t code) {
  switch (code) {
    case kTokenAuto: return kStorageAuto;
    case kTokenStatic: return kStorageStatic;
    case kTokenRegister: return kStorageRegister;
    case kTokenTypedef: return kStorageTypedef;
    default: return kStorageExtern;
  }
}

// Reads the tag after struct, union or enum in the tag name space.
int32_t readTag() {
  SymbolTable& table = symbolTable();
  const uint8_t saved = table.currentNameSpace;
  table.currentNameSpace = kNameSpaceTags;
  const int32_t code = nextToken();
  table.currentNameSpace = saved;
  return code;
}

// Declares a tag symbol (new or hiding) with a type of one node.
Symbol* declareTag(Symbol* tag, int32_t code, const char* name, bool hide) {
  if (hide) {
    tag = insertSymbol(kNameSpaceTags, name, kTypeUntyped);
    if (tag == nullptr) return nullptr;
  }
  TypeNode* node = newTypeNode(code, nullptr);
  if (node == nullptr) return nullptr;
  if (code == kTypeStruct || code == kTypeUnion) {
    node->extra = newStructInfo();
    noteDescriptionNode(node);
    if (node->extra == nullptr) {
      freeTypeNode(node);
      return nullptr;
    }
  }
  replaceSymbolType(tag, node);
  tag->storage = 0;
  tag->level = uint8_t(gState.level);
  resortSymbol(tag);
  return tag;
}

// A tag declared inside a member list lives in the enclosing description:
// the description keeps the owning copy of the tag's type, the tag borrows.
void keepInEnclosingStruct(Symbol* tag) {
  if (gState.enclosingStruct == nullptr || tag == nullptr) return;
  StructInfo* outer = structInfoOf(gState.enclosingStruct->type);
  if (outer == nullptr || outer->complete) return;
  TypeNode* owned = duplicateType(tag->type);
  if (owned == nullptr) return;
  void* grown =
      TRACKED_REALLOC(outer->keptTypes, size_t(outer->keptTypeCount + 1) * sizeof(TypeNode*));
  if (grown == nullptr) {
    setBorrowed(owned, 1);
    freeType(owned);
    return;
  }
  outer->keptTypes = static_cast<TypeNode**>(grown);
  outer->keptTypes[outer->keptTypeCount++] = owned;
  setBorrowed(tag->type, 1);
}

// The member arrays hold room for a power of two of members, so that a
// structure of many members is not copied at each one.
bool growMembers(StructInfo* info) {
  const size_t members = size_t(info->memberCount);
  if (members > 1 && (members & (members - 1)) != 0) return true;
  const size_t count = members < 1 ? 1 : 2 * members;
  void* types = TRACKED_REALLOC(info->memberTypes, count * sizeof(TypeNode*));
  if (types == nullptr) return false;
  info->memberTypes = static_cast<TypeNode**>(types);
  void* names = TRACKED_REALLOC(info->memberNames, count * sizeof(char*));
  if (names == nullptr) return false;
  info->memberNames = static_cast<char**>(names);
  void* offsets = TRACKED_REALLOC(info->memberOffsets, count * sizeof(int32_t));
  if (offsets == nullptr) return false;
  info->memberOffsets = static_cast<int32_t*>(offsets);
  return true;
}

// The names of the members of the structure whose list is read, so that a
// structure of many members is not searched member by member for each new
// one. It follows the structure last asked about; a short list is searched.
struct MemberNames {
  const StructInfo* info = nullptr;
  int32_t count = 0;
  std::unordered_set<std::string> names;
};

bool memberNamed(const StructInfo* info, const char* name) {
  constexpr int32_t kSearched = 16;
  static MemberNames* cache = new MemberNames;
  if (info->memberCount < kSearched) {
    for (int32_t i = 0; i < info->memberCount; ++i) {
      if (std::strcmp(info->memberNames[i], name) == 0) return true;
    }
    return false;
  }
  if (cache->info != info || cache->count != info->memberCount) {
    cache->names.clear();
    for (int32_t i = 0; i < info->memberCount; ++i) cache->names.insert(info->memberNames[i]);
    cache->info = info;
  }
  // The caller adds the name next unless it is there.
  const bool found = !cache->names.insert(name).second;
  cache->count = info->memberCount + (found ? 0 : 1);
  return found;
}

void addMember(StructInfo* info, bool isUnion, Token* member) {
  if (info == nullptr || info->complete || member->symbol == nullptr) return;
  const char* name = member->symbol->name;
  TypeNode* type = member->type;
  const int32_t code = typeCode(type);
  if ((code == kTypeStruct || code == kTypeUnion) &&
      (structInfoOf(type) == nullptr || !structInfoOf(type)->complete)) {
    compileError("Illegal Struct/Union member");
    return;
  }
  if (memberNamed(info, name)) {
    compileError("Duplication of identifier in struct/union");
    return;
  }
  const int64_t size = objectSize(type);
  if (size == 0) {
    compileError("Incomplete data type for struct/union member %s", name);
    return;
  }
  const int32_t alignment = typeAlign(type);
  const int64_t offset = isUnion ? 0 : alignUp(info->size, alignment);
  if (offset + size > kMaxObjectSize) {
    compileError("Ilegal size specified for %s", name);
    return;
  }
  char* nameCopy = copyText(name);
  TypeNode* kept = duplicateType(type);
  if (nameCopy == nullptr || kept == nullptr || !growMembers(info)) {
    TRACKED_FREE(nameCopy);
    setBorrowed(kept, 1);
    freeType(kept);
    compileError("Ilegal size specified for %s", name);
    return;
  }
  // The member owns what its declarator made (the parameter list of a
  // function pointer); what the specifier made is handed over after the
  // member list's declaration.
  for (TypeNode *given = type, *copy = kept;
       given != nullptr && copy != nullptr && !given->specifier;
       given = given->next, copy = copy->next) {
    if (given->extra != nullptr && !given->borrowed) given->borrowed = 1;
  }
  if (kept->flags & kTypeFlagConstant) {
    kept->flags &= uint8_t(~kTypeFlagConstant);
    kept->flags |= kTypeFlagReadOnly;
  }
  if (kept->code == kTypeEnum && kept->next == nullptr) kept->code = kTypeInt;
  info->memberTypes[info->memberCount] = kept;
  info->memberNames[info->memberCount] = nameCopy;
  info->memberOffsets[info->memberCount] = int32_t(offset);
  ++info->memberCount;
  if (isUnion) {
    if (size > info->size) info->size = int32_t(size);
  } else {
    info->size = int32_t(offset + size);
  }
  if (alignment > info->alignment) info->alignment = alignment;
}

// Members are not symbols: a name the lexer entered only for the member
// leaves the table again.
void dropMemberSymbol(Symbol* symbol) {
  if (symbol != nullptr && symbol->level == 0) dropUntypedSymbol(symbol);
}

void readDeclarator(Token* token, int32_t code, DeclaratorMode mode);

// A bit-field width: read and dropped.
void skipBitFieldWidth() {
  compileError("Bit fields not supported");
  Token width;
  initToken(&width);
  parseConditional(&width);
  freeCode(&width.block);
  freeTokenType(&width);
}

void parseMemberList(StructInfo* info, bool isUnion) {
  int32_t code = nextToken();
  if (!beginsTypeName(code)) compileError("Struct/Union list declaration error");
  while (code != '}' && code != kTokenEndOfInput) {
    if (!beginsTypeName(code)) {
      ungetToken();
      expectToken(';', " ; ");
      code = nextToken();
      continue;
    }
    Token specifier;
    initToken(&specifier);
    parseTypeSpecifier(&specifier, code, nullptr);
    markSpecifier(specifier.type);
    const int32_t firstMember = info != nullptr ? info->memberCount : 0;
    for (;;) {
      code = nextToken();
      if (code == ':') {
        skipBitFieldWidth();
      } else if (startsDeclarator(code)) {
        Token member;
        initToken(&member);
        member.type = copySpecifierType(specifier.type);
        readDeclarator(&member, code, DeclaratorMode::kNamed);
        member.type = finishDeclaratorType(member.type);
        if (peekToken() == ':') {
          nextToken();
          skipBitFieldWidth();
        } else {
          addMember(info, isUnion, &member);
        }
        dropMemberSymbol(member.symbol);
        if (info != nullptr && info->memberCount > 0 && info->memberTypes != nullptr)
          adoptDescriptions(info->memberTypes[info->memberCount - 1], gState.level + 1, nullptr);
        removeSymbolsFromLevel(gState.level + 1);
        freeCode(&member.block);
        freeTokenType(&member);
      } else {
        compileError("Struct/Union member declaration error");
        ungetToken();
        break;
      }
      if (nextToken() != ',') {
        ungetToken();
        break;
      }
    }
    // An unnamed struct of the specifier lives on in the first member that
    // uses it.
    if (info != nullptr && info->memberCount > firstMember) {
      TypeNode* kept = info->memberTypes[firstMember];
      while (kept != nullptr && !kept->specifier) kept = kept->next;
      for (TypeNode* given = specifier.type; given != nullptr && kept != nullptr;
           given = given->next, kept = kept->next) {
        if (given->extra != nullptr && !given->borrowed) {
          given->borrowed = 1;
          kept->borrowed = 0;
        }
      }
    }
    freeTokenType(&specifier);
    expectToken(';', " ; ");
    code = nextToken();
  }
  ungetToken();
}

// Completing the description of a tag that an earlier unit declared
// changes a record that the unit's rollback does not restore, so what the
// completion allocated must survive the rollback with it.
void keepCompletion(StructInfo* info) {
  auto keep = [](void* block) {
    if (block != nullptr) setMemoryMark(__FILE__, __LINE__, block, kMarkPermanent);
  };
  keep(info->memberTypes);
  keep(info->memberNames);
  keep(info->memberOffsets);
  keep(info->keptTypes);
  for (int32_t i = 0; i < info->memberCount; ++i) {
    keep(info->memberNames[i]);
    markType(info->memberTypes[i], kMarkPermanent);
  }
  for (int32_t i = 0; i < info->keptTypeCount; ++i) markType(info->keptTypes[i], kMarkPermanent);
}

// ---------------------------------------------------------------------------
// Declarators.

struct PointerStar {
  uint8_t readOnly;
  int8_t safety;  // 0 the default, 1 safe, -1 unsafe
};

void parseArraySuffix(Token* token) {
  int32_t count = 0;
  if (nextToken() != ']') {
    ungetToken();
    Token size;
    initToken(&size);
    parseConditional(&size);
    const int32_t code = typeCode(size.type);
    const bool constant = !size.loaded && isConstantType(size.type);
    const bool integer = code == kTypeInt || code == kTypeUnsignedInt || code == kTypeUnsignedLong;
    if (constant && integer && size.value.u <= uint32_t(kMaxObjectSize)) {
      count = size.value.i;
    } else if (gState.abstractDepth == 0) {
      compileError("Constant int expression needed");
    }
    freeCode(&size.block);
    freeTokenType(&size);
    expectToken(']', " ] ");
  }
  TypeNode* node = newTypeNode(kTypeArray, token->type);
  if (node == nullptr) return;
  node->count = count;
  token->type = node;
}

// A function type short of a parameter must never be used: a parameter
// the list cannot take fails the unit.
bool appendParameter(FunctionInfo* info, TypeNode* type, const char* name) {
  if (addParameter(info, type, name)) return true;
  reportOutOfMemory();
  return false;
}

void appendEllipsis(FunctionInfo* info) {
  TypeNode* ellipsis = newTypeNode(kTypeEllipsis, nullptr);
  appendParameter(info, ellipsis, nullptr);
  freeType(ellipsis);
}

void parseParameterList(Token* token) {
  FunctionInfo* info = newFunctionType(token);
  if (info == nullptr) return;
  int32_t code = nextToken();
  if (code == ')') {
    appendEllipsis(info);
    return;
  }
  if (beginsDeclaration(code)) {
    ungetToken();
    // The parameters of a function at file scope are numbered from 0, as
    // the definition's renumbering below its frame expects.
    const int32_t savedCount = gState.localCount;
    if (gState.level == 1) gState.localCount = 0;
    ++gState.level;
    ++gState.parameterDepth;
    for (;;) {
      code = nextToken();
      if (code == '.') {
        if (nextToken() == '.' && nextToken() == '.') {
          appendEllipsis(info);
        } else {
          compileError("Expected ...");
        }
        break;
      }
      if (!beginsDeclaration(code)) {
        if (code == kTokenIdentifier) {
          compileError("Unknown type '%s'", symbolName(currentToken().symbol));
        } else {
          compileError("Parameter declaration error");
        }
        ungetToken();
        break;
      }
      ungetToken();
      Token parameter;
      initToken(&parameter);
      parseDeclSpecifiers(&parameter);
      markSpecifier(parameter.type);
      code = nextToken();
      if (code == '(' || code == '*' || code == '[' || code == kTokenIdentifier ||
          code == kTokenTypedefName) {
        readDeclarator(&parameter, code, DeclaratorMode::kOptional);
        parameter.type = finishDeclaratorType(parameter.type);
      } else {
        ungetToken();
      }
      Symbol* symbol = parameter.symbol;
      // The entry owns the parameter's type; the symbol borrows it and, like
      // the caller, sees an array as a pointer. Without an entry of its own
      // the last one belongs to another parameter, or there is none.
      const bool added =
          appendParameter(info, parameter.type, symbol != nullptr ? symbol->name : nullptr);
      if (symbol != nullptr) {
        if (typeCode(parameter.type) == kTypeArray) {
          setTypeCode(kTypePointer, parameter.type);
          parameter.type->count = 0;
        }
        declareSymbol(&parameter);
        if (added)
          adjustParameterSymbol(parameter.symbol, &info->parameters[info->parameterCount - 1]);
      }
      freeCode(&parameter.block);
      freeTokenType(&parameter);
      if (nextToken() != ',') {
        ungetToken();
        break;
      }
    }
    gState.localCount = savedCount;
    --gState.parameterDepth;
    --gState.level;
    if (gState.parameterDepth > 0) {
      adoptDescriptions(token->type, gState.level + 1, nullptr);
      removeSymbolsFromLevel(gState.level + 1);
    }
  } else if (code == kTokenIdentifier) {
    compileError("Unknown type '%s': possible old C type declaration",
                 symbolName(currentToken().symbol));
  } else {
    compileError("Syntax error");
  }
  expectToken(')', " )");
}

// Whether '(' in a declarator without a name so far opens a parenthesised
// declarator rather than a parameter list.
bool opensNestedDeclarator(DeclaratorMode mode) {
  const int32_t next = peekToken();
  if (next == '*' || next == '(' || next == '[') return true;
  return mode == DeclaratorMode::kOptional && next == kTokenIdentifier;
}

void readDirectDeclarator(Token* token, int32_t code, DeclaratorMode mode) {
  if (code == kTokenIdentifier || code == kTokenTypedefName) {
    const Token& read = currentToken();
    if (mode == DeclaratorMode::kAbstract) {
      compileError("extraneous identifier `%s'", symbolName(read.symbol));
    } else {
      token->symbol = read.symbol;
      token->nameSpace = read.nameSpace;
    }
    code = nextToken();
  } else if (code == '(' && (mode == DeclaratorMode::kNamed || opensNestedDeclarator(mode))) {
    readDeclarator(token, nextToken(), mode);
    expectToken(')', " )");
    code = nextToken();
  } else if (mode == DeclaratorMode::kNamed) {
    compileError("Direct declarator error");
  } else if (code == '(' && mode == DeclaratorMode::kAbstract) {
    const int32_t next = peekToken();
    if (next != ')' && !beginsDeclaration(next)) compileError("Abstract declaration error");
  }
  const PendingName pending(token->symbol);
  while (code == '[' || code == '(') {
    if (code == '[') {
      parseArraySuffix(token);
    } else {
      parseParameterList(token);
    }
    code = nextToken();
  }
  ungetToken();
}

// Builds the declarator's nodes in front of the token's type, innermost
// first: the direct declarator's, then the pointers in the order read.
void readDeclarator(Token* token, int32_t code, DeclaratorMode mode) {
  const NestingGuard nesting;
  if (nesting.tooDeep()) {
    ungetToken();
    return;
  }
  std::vector<PointerStar> stars;
  while (code == '*') {
    PointerStar star{};
    code = nextToken();
    if (code == kTokenConst || code == kTokenVolatile) {
      star.readOnly = code == kTokenConst;
      code = nextToken();
    }
    if (code == kTokenSafe || code == kTokenUnsafe) {
      star.safety = code == kTokenSafe ? 1 : -1;
      code = nextToken();
    }
    stars.push_back(star);
  }
  readDirectDeclarator(token, code, mode);
  for (size_t i = stars.size(); i-- > 0;) {
    TypeNode* pointer = newTypeNode(kTypePointer, token->type);
    if (pointer == nullptr) return;
    if (stars[i].readOnly) pointer->flags |= kTypeFlagReadOnly;
    if (stars[i].safety > 0) pointer->flags &= uint8_t(~kTypeFlagUnsafe);
    if (stars[i].safety < 0) pointer->flags |= kTypeFlagUnsafe;
    token->type = pointer;
  }
}

// ---------------------------------------------------------------------------
// Functions.

void dropTrailingFramePop(CodeBlock* body) {
  if (body->count > 0 && body->instructions[body->count - 1].opcode == OP_POP_FRAME) --body->count;
}

void defineFunction(Token* token) {
  Symbol* function = token->symbol;
  if (gState.inFunctionBody) {
    compileError(
        "Illegal function definition in %s",
        gState.currentFunction != nullptr ? symbolName(gState.currentFunction->symbol) : "");
    // The body is read and dropped, its returns checked against its own
    // declarator. Its name was never declared: a declaration of the same
    // name inside must not take over the symbol this token holds.
    const PendingName pending(function);
    Token* enclosing = gState.currentFunction;
    gState.currentFunction = token;
    Token body;
    initToken(&body);
    parseStatement(&body);
    gState.currentFunction = enclosing;
    freeOwnedOperands(&body.block);
    freeCode(&body.block);
    freeTokenType(&body);
    return;
  }
  gBodyFollows = true;
  declareSymbol(token);
  gBodyFollows = false;
  function = token->symbol;
  // The parameters' names stay for the body, but the function's parameter
  // list outlives them.
  if (function != nullptr) adoptDescriptions(function->type, gState.level + 1, function);
  const bool isFunction = function != nullptr && isFunctionCode(typeCode(function->type)) &&
                          typeCode(function->type) != kTypeBuiltin;
  FunctionInfo* info = isFunction ? functionInfoOf(function->type) : nullptr;
  if (const int32_t unnamed = firstUnnamedParameter(info))
    compileError("Missing name for Paramater %d", unnamed);
  clearRecovery();
  if (isFunction) {
    renumberParameters(kNameSpaceOrdinary, gState.level + 1,
                       returnsAggregate(function->type) ? 2 : 1);
    if (function->defined) {
      compileWarning("Function Re-definition of %s", function->name);
      if (info != nullptr) dropComment(info);
    }
    function->type->code = kTypeFunction;
    if (token->type != nullptr) token->type->code = kTypeFunction;
  }
  // The body's frame is numbered from 0 whatever frame is live while it is
  // compiled.
  const int32_t savedCount = gState.localCount, savedMax = gState.localMax;
  const int32_t savedOffset = gState.areaOffset, savedAreaMax = gState.areaMax;
  const int32_t savedBody = gState.inFunctionBody;
  Token* savedFunction = gState.currentFunction;
  gState.localCount = gState.localMax = gState.areaOffset = gState.areaMax = 0;
  gState.inFunctionBody = 1;
  ++gState.functionDepth;
  gState.currentFunction = token;
  setFunctionBeingDefined(info);
  Token body;
  initToken(&body);
  parseStatement(&body);
  setFunctionBeingDefined(nullptr);
  gState.currentFunction = savedFunction;
  --gState.functionDepth;
  gState.inFunctionBody = savedBody;
  gState.localCount = savedCount;
  gState.localMax = savedMax;
  gState.areaOffset = savedOffset;
  gState.areaMax = savedAreaMax;
  resolveGotos(&body.block);
  dropTrailingFramePop(&body.block);
  if (body.block.count == 0) {
    compileWarning("Empty function definition");
    emitImmediate(&body.block, OP_RETURN, 0);
  } else if (!errorFlag()) {
    finishFunction(token, &body.block);
  }
  freeTokenType(&body);
  if (errorFlag() || !isFunction) {
    freeOwnedOperands(&body.block);
    freeCode(&body.block);
    return;
  }
  CodeBlock* old = functionCode(function);
  if (storeFunctionBody(function, &body.block) == nullptr) {
    freeOwnedOperands(&body.block);
    freeCode(&body.block);
    return;
  }
  retireForUnit(function, releaseCodeBlockObject, old);
}

// What follows a declarator that named something: the binding, the
// declaration itself, the initialiser and the cell's area.
void completeDeclarator(Token* token) {
  if (token->symbol == nullptr) return;
  if (peekToken() == kTokenAt) {
    TypeNode* bound = newTypeNode(kTypeHostBound, token->type);
    if (bound != nullptr) token->type = bound;
  }
  declareSymbol(token);
  // Parameter names of a prototype (also one inside a pointer's type) go;
  // no deeper scope is open where a declarator ends.
  if (token->symbol != nullptr)
    adoptDescriptions(token->symbol->type, gState.level + 1, token->symbol);
  removeSymbolsFromLevel(gState.level + 1);
  const int32_t code = nextToken();
  if (code == kTokenAssign) {
    parseInitialiser(token);
  } else if (code == kTokenAt) {
    bindAddress(token);
  } else {
    ungetToken();
  }
  finishCell(token->symbol);
}

}  // namespace

// ---------------------------------------------------------------------------

namespace declarations {

bool livesInGlobalCell(const Symbol* symbol) {
  if (symbol == nullptr || symbolSlot(symbol) < 0 || symbol->nameSpace != kNameSpaceOrdinary)
    return false;
  if (symbol->storage & (kStorageTypedef | kStorageEnumConstant)) return false;
  if (isConstantType(symbol->type) || typeCode(symbol->type) == kTypeBuiltin) return false;
  return symbol->level == 1 || (symbol->storage & kStorageStatic);
}

StackCell* globalCell(const Symbol* symbol) {
  if (!livesInGlobalCell(symbol)) return nullptr;
  DataCells& cells = dataCells();
  const int32_t slot = symbolSlot(symbol);
  if (cells.globalCells == nullptr || slot >= cells.globalCount) return nullptr;
  return &cells.globalCells[slot];
}

FunctionInfo* currentFunctionInfo() {
  if (gState.currentFunction == nullptr) return nullptr;
  // A body may follow a declarator that is no function (`struct s x {`); the
  // extra record of its type is then a struct's description, or nothing of
  // the body's, and must not collect the body's statics and initialisers.
  const TypeNode* type = gState.currentFunction->type;
  const int32_t code = typeCode(type);
  if (code != kTypeFunction && code != kTypePrototype) return nullptr;
  return functionInfoOf(type);
}

void finishCell(Symbol* symbol) {
  StackCell* cell = globalCell(symbol);
  if (cell == nullptr) return;
  const int32_t code = typeCode(symbol->type);
  if (code == kTypeArray && typeSize(symbol->type->next) == 0) {
    compileError("Ilegal size specified for %s", symbol->name);
    return;
  }
  if (code != kTypeStruct && code != kTypeUnion && code != kTypeArray && code != kTypeHostBound)
    return;
  keepSymbolForUnit(symbol);
  // An aggregate's cell shows the block the host gave it, whatever a script
  // wrote there before.
  const uint32_t address = code == kTypeHostBound
                               ? cell->value.u
                               : scriptAddress(ownedBlock(symbolSlot(symbol), OwnedKind::kData));
  // A variable bound to a host address covers the bound variable.
  const TypeNode* covered = code == kTypeHostBound ? symbol->type->next : symbol->type;
  const int32_t coveredSize = covered != nullptr ? typeSize(covered) : 0;
  const uint32_t size = address != 0 && coveredSize > 0 ? uint32_t(coveredSize) : 0;
  cell->value = Value{};
  cell->value.p = SafePointer{address, address, address + size};
}

void referTo(Token* token, Symbol* symbol) {
  token->symbol = symbol;
  token->nameSpace = symbol->nameSpace;
  token->storage = symbol->storage;
  token->value = symbol->value;
  freeTokenType(token);
  token->type = copyType(symbol->type);
  token->loaded = 0;
}

int32_t peekToken() {
  const int32_t code = nextToken();
  ungetToken();
  return code;
}

namespace {
constexpr int32_t kMaxDeclarationNesting = 64;
int32_t gDeclarationNesting = 0;
}  // namespace

NestingGuard::NestingGuard() : tooDeep_(++gDeclarationNesting > kMaxDeclarationNesting) {
  if (tooDeep_) compileError("Declaration nesting too deep");
}

NestingGuard::~NestingGuard() { --gDeclarationNesting; }

}  // namespace declarations

CompilerState& compilerState() { return gState; }

void resetCompilerState() {
  gState = CompilerState{};
  gState.level = 1;
  temporaries().clear();
  gBodyFollows = false;
  gOpenMemberLists = 0;
}

namespace {

int32_t allocLocalSlot() {
  const int32_t slot = gState.localCount++;
  if (gState.localCount > gState.localMax) gState.localMax = gState.localCount;
  return slot;
}

int32_t allocAreaPlace(int64_t size, int32_t alignment) {
  const int64_t offset = alignUp(gState.areaOffset, alignment);
  if (size < 0 || offset + size > kMaxObjectSize) return -1;
  gState.areaOffset = int32_t(offset + size);
  if (gState.areaOffset > gState.areaMax) gState.areaMax = gState.areaOffset;
  return int32_t(offset);
}

int32_t beginsTypeName(int32_t code) {
  switch (code) {
    case kTokenChar:
    case kTokenConst:
    case kTokenDouble:
    case kTokenEnum:
    case kTokenFloat:
    case kTokenInt:
    case kTokenLong:
    case kTokenShort:
    case kTokenSigned:
    case kTokenStruct:
    case kTokenUnion:
    case kTokenUnsigned:
    case kTokenVoid:
    case kTokenVolatile:
    case kTokenTypedefName: return 1;
    default: return 0;
  }
}

}  // namespace

int32_t beginsDeclaration(int32_t code) {
  return beginsTypeName(code) || isStorageKeyword(code) ? 1 : 0;
}

int32_t parseDeclaration(Token* token) {
  const int32_t first = peekToken();
  if (!beginsDeclaration(first)) return 0;
  Token specifier;
  initToken(&specifier);
  parseDeclSpecifiers(&specifier);
  markSpecifier(specifier.type);
  const int32_t code = nextToken();
  if (startsDeclarator(code)) {
    Token declarator;
    initToken(&declarator);
    declarator.type = specifier.type;
    declarator.storage = specifier.storage;
    specifier.type = nullptr;
    parseDeclarator(&declarator, code);
    parseFunctionDefinition(&declarator);
    appendCode(&token->block, &declarator.block);
    freeTokenType(&declarator);
  } else if (code != ';') {
    compileError("Declaration error");
    ungetToken();
    expectToken(';', " ; ");
  }
  freeTokenType(&specifier);
  releaseTemporaries();
  if (token->type == nullptr) token->type = newTypeNode(kTypeVoid, nullptr);
  return 1;
}

namespace {

void parseDeclSpecifiers(Token* token) {
  uint8_t storage = 0;
  parseTypeSpecifier(token, nextToken(), &storage);
  if ((storage == kStorageAuto || storage == kStorageRegister) && !gState.inFunctionBody &&
      gState.level == 1) {
    compileError("Illegal storage class usage");
  } else if (gState.parameterDepth > 0 && storage != 0 && storage != kStorageRegister) {
    compileError("Illegal storage class for parameter %s", tokenText());
  } else {
    token->storage = storage;
  }
}

void parseTypeSpecifier(Token* token, int32_t first, uint8_t* storage) {
  bool storageFilled = storage == nullptr;
  uint8_t storageValue = 0;
  BaseKind base = BaseKind::kNone;
  TypeNode* supplied = nullptr;
  int32_t size = 0, sign = 0;
  bool longLong = false, qualified = false, afterSignOrSize = false;
  for (int32_t code = first;; code = nextToken()) {
    bool signOrSize = false;
    if (isStorageKeyword(code)) {
      if (storageFilled) {
        compileError("invalid specification");
      } else {
        storageFilled = true;
        storageValue = storageOf(code);
      }
    } else if (code == kTokenChar || code == kTokenInt || code == kTokenFloat ||
               code == kTokenDouble || code == kTokenVoid) {
      if (base != BaseKind::kNone) {
        compileError("invalid specification");
      } else {
        base = code == kTokenChar     ? BaseKind::kChar
               : code == kTokenInt    ? BaseKind::kInt
               : code == kTokenFloat  ? BaseKind::kFloat
               : code == kTokenDouble ? BaseKind::kDouble
                                      : BaseKind::kVoid;
      }
    } else if (code == kTokenShort) {
      if (size != 0)
        compileError("invalid specification");
      else
        size = 1;
      signOrSize = true;
    } else if (code == kTokenLong) {
      if (size == 0) {
        size = 2;
      } else if (size == 2 && !longLong) {
        longLong = true;
      } else {
        compileError("invalid specification");
      }
      signOrSize = true;
    } else if (code == kTokenSigned || code == kTokenUnsigned) {
      if (sign != 0)
        compileError("invalid specification");
      else
        sign = code == kTokenSigned ? 1 : 2;
      signOrSize = true;
    } else if (code == kTokenConst) {
      if (qualified) compileError("invalid specification");
      qualified = true;
    } else if (code == kTokenVolatile) {
      // Read and ignored.
    } else if (code == kTokenEnum || code == kTokenStruct || code == kTokenUnion) {
      Token tagged;
      initToken(&tagged);
      tagged.code = uint16_t(code);
      if (code == kTokenEnum) {
        parseEnum(&tagged);
      } else {
        parseStructUnion(&tagged);
      }
      if (base != BaseKind::kNone) {
        compileError("invalid specification");
        freeTokenType(&tagged);
      } else {
        base = BaseKind::kSupplied;
        supplied = tagged.type;
      }
    } else if (code == kTokenTypedefName) {
      Symbol* name = currentToken().symbol;
      if (base != BaseKind::kNone || afterSignOrSize) {
        // Not a type here: the declarator's identifier, redeclaring the name.
        if (name != nullptr && name->level == gState.level && storageValue != kStorageTypedef)
          compileError("Illegal use of typedef %s", name->name);
        ungetToken();
        break;
      }
      base = BaseKind::kSupplied;
      supplied = name != nullptr ? copyType(name->type) : nullptr;
    } else {
      ungetToken();
      break;
    }
    afterSignOrSize = signOrSize;
  }
  TypeNode* type = nullptr;
  if (base == BaseKind::kSupplied) {
    if (size != 0 || sign != 0) compileError("invalid type specification");
    type = supplied;
  } else {
    int32_t code = codeFromSlots(base, size, sign);
    if (code < 0) {
      compileError("invalid type specification");
      code = kTypeInt;
    }
    type = newTypeNode(code, nullptr);
  }
  if (qualified && type != nullptr) {
    if (gState.inFunctionBody || gState.parameterDepth > 0) {
      type->flags |= kTypeFlagReadOnly;
    } else {
      type->flags |= kTypeFlagConstant;
    }
  }
  token->type = appendType(type, token->type);
  if (storage != nullptr) *storage = storageValue;
}

void parseDeclarator(Token* token, int32_t first) {
  if (!startsDeclarator(first)) {
    compileError("Declarator error");
    ungetToken();
    return;
  }
  readDeclarator(token, first, DeclaratorMode::kNamed);
  token->type = finishDeclaratorType(token->type);
}

void declareSymbol(Token* token) {
  if (token->symbol == nullptr) return;
  const Entered entered = enterSymbol(token);
  Symbol* symbol = entered.symbol;
  if (symbol == nullptr) {
    // The name the lexer found may be an older declaration's, which this
    // one must not go on to change.
    reportOutOfMemory();
    token->symbol = nullptr;
    return;
  }
  const int32_t code = typeCode(token->type);
  if (isFunctionCode(code) && token->type != nullptr) {
    const int32_t returned = typeCode(token->type->next);
    if (returned == kTypeArray || isFunctionCode(returned))
      compileError("Illegal return type for %s", symbol->name);
  }
  if (entered.keepType) {
    freeTokenType(token);
  } else {
    if (code == kTypeEnum && token->nameSpace != kNameSpaceTags) {
      TypeNode* integer = newTypeNode(kTypeInt, nullptr);
      if (integer != nullptr) {
        integer->flags = token->type->flags;
        freeTokenType(token);
        token->type = integer;
      }
    }
    replaceSymbolType(symbol, token->type);
    token->type = nullptr;
    if (symbol->level < gState.level) adoptDescriptions(symbol->type, symbol->level + 1, symbol);
  }
  token->type = copyType(symbol->type);
  token->symbol = symbol;
  token->nameSpace = symbol->nameSpace;
  giveStorage(symbol);
  if (StackCell* cell = globalCell(symbol)) cell->type = symbol->type;
  token->value = symbol->value;
  if ((symbol->storage & kStorageTypedef) || gState.parameterDepth > 0 ||
      symbol->nameSpace != kNameSpaceOrdinary)
    return;
  giveData(token, symbol);
  token->value = symbol->value;
}

void parseFunctionDefinition(Token* token) {
  if (peekToken() == '{') {
    defineFunction(token);
    return;
  }
  completeDeclarator(token);
  bool list = false;
  for (;;) {
    if (nextToken() != ',') {
      ungetToken();
      break;
    }
    list = true;
    const int32_t code = nextToken();
    if (!startsDeclarator(code)) {
      compileError("Init decl list error");
      ungetToken();
      break;
    }
    Token next;
    initToken(&next);
    next.type = copySpecifierType(token->type);
    next.storage = token->storage;
    parseDeclarator(&next, code);
    completeDeclarator(&next);
    appendCode(&token->block, &next.block);
    freeTokenType(&next);
  }
  expectToken(';', list ? " ;" : ";");
}

void finishFunction(Token* function, CodeBlock* body) {
  const Symbol* symbol = function->symbol;
  const TypeNode* type = symbol != nullptr ? symbol->type : function->type;
  const bool returnsVoid = typeCode(type != nullptr ? type->next : nullptr) == kTypeVoid;
  const char* name = symbolName(symbol);
  // One reachability pass for the whole body: each unreachable run is
  // warned about once.
  const int32_t reached = checkReachable(body);
  const int32_t count = body->count;
  const uint32_t last = count > 0 ? body->instructions[count - 1].opcode : 0;
  if (last == OP_RETURN && reached != count) return;
  if (last == OP_FREE_AGGREGATE_BLOCK) {
    const int32_t release = count - 1;
    for (int32_t i = 0; i < release; ++i) {
      Instruction& instruction = body->instructions[i];
      if (instruction.opcode == OP_RETURN) {
        instruction.opcode = OP_JUMP;
        instruction.operand = Value{};
        instruction.operand.i = release - i;
      }
    }
    emitImmediate(body, OP_RETURN, 0);
    if (reached >= release && !returnsVoid)
      compileWarning("Flow reaches end of non-void function `%s'", name);
    return;
  }
  if (reached >= count - 1) {
    emitImmediate(body, OP_RETURN, 0);
    if (!returnsVoid) compileWarning("Flow reaches end of non-void function `%s'", name);
  }
}

void parseEnum(Token* token) {
  TypeNode* type = nullptr;
  int32_t code = readTag();
  if (code == kTokenIdentifier || code == kTokenTypedefName) {
    Symbol* tag = currentToken().symbol;
    const bool list = peekToken() == '{';
    const int32_t tagCode = typeCode(tag != nullptr ? tag->type : nullptr);
    if (tag != nullptr && (tagCode == kTypeUntyped || list)) {
      const bool declared = tagCode != kTypeUntyped;
      if (declared) keepSymbolForUnit(tag);
      // Only an enumeration's tag of this scope takes the new list in place.
      // A struct or union tag keeps the description it owns, which types
      // read before (the specifier this enumeration is part of among them)
      // still use: the enumeration is a new tag that hides it.
      const bool hide = declared && (tag->level != gState.level || tagCode != kTypeEnum);
      tag = declareTag(tag, kTypeEnum, tag->name, hide);
      if (tag != nullptr) type = copyType(tag->type);
    } else if (tag != nullptr && tagCode == kTypeEnum) {
      type = copyType(tag->type);
    } else {
      compileError("Enumeration declaration error");
    }
    code = nextToken();
  } else if (code != '{') {
    compileError("Enumeration declaration error");
  }
  if (type == nullptr) type = newTypeNode(kTypeEnum, nullptr);
  if (code == '{') {
    int32_t value = 0;
    for (;;) {
      code = nextToken();
      if (code == '}') {
        ungetToken();
        break;
      }
      if (code != kTokenIdentifier) {
        compileError("Expected identifier in enumeration");
        ungetToken();
        break;
      }
      Token enumerator;
      initToken(&enumerator);
      enumerator.symbol = currentToken().symbol;
      enumerator.nameSpace = currentToken().nameSpace;
      enumerator.storage = kStorageEnumConstant;
      enumerator.type = newTypeNode(kTypeInt, nullptr);
      if (enumerator.type != nullptr) enumerator.type->flags |= kTypeFlagConstant;
      bool stop = false;
      if (nextToken() == kTokenAssign) {
        Token given;
        initToken(&given);
        parseConditional(&given);
        const int32_t givenCode = typeCode(given.type);
        if (!given.loaded && isConstantType(given.type) && givenCode >= kTypeChar &&
            givenCode <= kTypeUnsignedInt) {
          value = given.value.i;
        } else {
          compileError("Assignment must be constant");
          stop = true;
        }
        freeCode(&given.block);
        freeTokenType(&given);
      } else {
        ungetToken();
      }
      // A member list is no scope of C's: its enumeration constants belong
      // to the scope of the declaration that holds the struct.
      const int32_t level = gState.level;
      gState.level -= gOpenMemberLists;
      declareSymbol(&enumerator);
      gState.level = level;
      if (enumerator.symbol != nullptr && !stop) {
        enumerator.symbol->value = Value{};
        enumerator.symbol->value.i = value;
      }
      freeCode(&enumerator.block);
      freeTokenType(&enumerator);
      value = int32_t(uint32_t(value) + 1u);
      if (stop) break;
      if (nextToken() != ',') {
        ungetToken();
        break;
      }
    }
    expectToken('}', " }");
  } else if (code != kTokenEndOfInput) {
    ungetToken();
  }
  token->type = appendType(type, token->type);
}

void parseStructUnion(Token* token) {
  const int32_t code = token->code == kTokenUnion ? kTypeUnion : kTypeStruct;
  TypeNode* type = nullptr;
  // A tag declared by an earlier unit whose description this one completes.
  Symbol* completedTag = nullptr;
  int32_t next = readTag();
  if (next == kTokenIdentifier || next == kTokenTypedefName) {
    Symbol* tag = currentToken().symbol;
    const bool list = peekToken() == '{';
    const int32_t tagCode = typeCode(tag != nullptr ? tag->type : nullptr);
    if (tag == nullptr) {
      type = nullptr;
    } else if (tagCode == kTypeUntyped) {
      tag = declareTag(tag, code, tag->name, false);
      keepInEnclosingStruct(tag);
      if (tag != nullptr) type = copyType(tag->type);
    } else if (tagCode == code && !(list && tag->level < gState.level)) {
      type = copyType(tag->type);
      completedTag = tag;
    } else {
      tag = declareTag(tag, code, tag->name, true);
      keepInEnclosingStruct(tag);
      if (tag != nullptr) type = copyType(tag->type);
    }
    next = nextToken();
  } else if (next == '{') {
    type = newTypeNode(code, nullptr);
    if (type != nullptr) {
      type->extra = newStructInfo();
      noteDescriptionNode(type);
      if (type->extra == nullptr) type = freeType(type);
    }
  } else {
    compileError("Struct/Union list declaration error");
  }
  const NestingGuard nesting;
  if (next == '{' && nesting.tooDeep()) {
    next = kTokenEndOfInput;
    type = freeType(type);
  }
  if (next == '{') {
    // The outer struct of a nested member list waits on the call stack.
    Token enclosing;
    initToken(&enclosing);
    enclosing.type = copyType(type);
    Token* outer = gState.enclosingStruct;
    gState.enclosingStruct = &enclosing;
    ++gState.level;
    ++gOpenMemberLists;
    StructInfo* info = structInfoOf(type);
    parseMemberList(info, code == kTypeUnion);
    --gOpenMemberLists;
    --gState.level;
    gState.enclosingStruct = outer;
    freeTokenType(&enclosing);
    expectToken('}', " }");
    if (info != nullptr && !info->complete) {
      info->complete = 1;
      info->size = int32_t(alignUp(info->size, info->alignment));
      if (completedTag != nullptr && completedTag->id < currentMarks().symbolMark)
        keepCompletion(info);
    }
  } else if (next != kTokenEndOfInput) {
    ungetToken();
  }
  if (type == nullptr) type = newTypeNode(code, nullptr);
  token->type = appendType(type, token->type);
}

}  // namespace

int32_t parseTypeName(Token* token) {
  const int32_t first = nextToken();
  if (!beginsTypeName(first)) {
    ungetToken();
    return 0;
  }
  parseTypeSpecifier(token, first, nullptr);
  markSpecifier(token->type);
  const int32_t code = nextToken();
  if (code == '*' || code == '(' || code == '[' || code == kTokenIdentifier) {
    ++gState.abstractDepth;
    readDeclarator(token, code, DeclaratorMode::kAbstract);
    --gState.abstractDepth;
    adoptDescriptions(token->type, gState.level + 1, nullptr);
    removeSymbolsFromLevel(gState.level + 1);
  } else {
    ungetToken();
  }
  token->type = finishDeclaratorType(token->type);
  return 1;
}

int32_t declareTemporary(const TypeNode* type, int32_t level, Token* token) {
  TemporaryCounters& counters = temporaryCounters();
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", "__TeMp", counters.temporaryCounter);
  Symbol* symbol = insertSymbol(symbolTable().currentNameSpace, name, kTypeUntyped);
  if (symbol == nullptr) return 0;
  noteTemporary(name);
  ++counters.temporaryCounter;
  ++counters.declarationTemporaryCount;
  symbol->level = uint8_t(level);
  symbol->storage = kStorageAuto;
  resortSymbol(symbol);
  TypeNode* copy = copyType(type);
  if (copy == nullptr) {
    removeSymbol(symbol);
    return 0;
  }
  copy->flags |= kTypeFlagTemporary;
  copy->flags &= uint8_t(~(kTypeFlagConstant | kTypeFlagReadOnly));
  replaceSymbolType(symbol, copy);
  TemporaryRecord record{name, symbol->id, symbol->nameSpace, -1, -1, -1};
  if (level <= 1) {
    if (allocVariableSlot(symbol, 1) < 0) {
      removeSymbol(symbol);
      return 0;
    }
  } else {
    symbol->value.i = allocLocalSlot();
    record.slot = symbolSlot(symbol);
  }
  initToken(token);
  const int32_t areaBefore = gState.areaOffset;
  const int32_t savedLevel = gState.level;
  gState.level = level;
  giveData(token, symbol);
  gState.level = savedLevel;
  if (level > 1 && gState.areaOffset != areaBefore) {
    record.areaStart = areaBefore;
    record.areaEnd = gState.areaOffset;
  }
  finishCell(symbol);
  temporaries().push_back(record);
  CodeBlock code = token->block;
  token->block = CodeBlock{};
  referTo(token, symbol);
  token->block = code;
  return 1;
}

void releaseTemporaries() {
  std::vector<TemporaryRecord>& records = temporaries();
  for (size_t i = records.size(); i-- > 0;) {
    const TemporaryRecord& record = records[i];
    // Only a temporary whose block is still open holds its slot: one that
    // a closed block removed may have handed its slot on already.
    const Symbol* symbol = lookupSymbol(record.nameSpace, record.name.c_str());
    if (symbol == nullptr || symbol->id != record.id) continue;
    if (record.slot >= 0 && record.slot == gState.localCount - 1) --gState.localCount;
    if (record.areaStart >= 0 && record.areaEnd == gState.areaOffset)
      gState.areaOffset = record.areaStart;
  }
  records.clear();
  temporaryCounters().declarationTemporaryCount = 0;
}
