// The expression parser: C expressions by precedence, from the comma
// operator down to primary expressions, with their code built while they are
// parsed. Operands stay unloaded as long as possible, so that an assignment
// can still store into them, '&' can still take their address and constants
// can still be folded; the typing and the choice of instruction are the code
// generator's (script/typing.cpp, script/codegen.cpp).
#include <cstring>

#include "script/compiler.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/driver.h"
#include "script/function_types.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/tokens.h"
#include "script/typing.h"

using typing::codeOf;
using typing::isConstant;

namespace {

void parseAssignment(ParseRoutine right, Token* left, int32_t op);
void parseLogicalOr(Token* token);
void parseLogicalAnd(Token* token);
void parseBitOr(Token* token);
void parseBitXor(Token* token);
void parseBitAnd(Token* token);
void parseEquality(Token* token);
void parseRelational(Token* token);
void parseShift(Token* token);
void parseAdditive(Token* token);
void parseMultiplicative(Token* token);
void parseBinaryLevel(ParseRoutine routine, Token* left, int32_t op);
void parseCast(Token* token);
void parseUnary(Token* token);
void parsePostfix(Token* token);
// The arguments' code goes into arguments->block, the last argument first,
// ending with the load of the count of pushed cells, which arguments->value.i
// also receives.
void parseCallArguments(Token* function, Token* arguments);
void parsePrimary(Token* token);
void decayArray(Token* token);

// Each level of nesting costs a dozen host frames; a text that nests deeper
// than any script would is refused instead of exhausting the host stack.
constexpr int32_t kMaxExpressionNesting = 128;
int32_t gNesting = 0;

// The start of the last string literal read, so that sizeof can tell a
// literal (its length counts) from any other char pointer.
uint32_t gLastLiteralStart = 0;

struct NestingGuard {
  bool tooDeep;
  NestingGuard() : tooDeep(++gNesting > kMaxExpressionNesting) {
    if (!tooDeep) return;
    compileError("Expression nesting too deep");
    abandonInput();
  }
  ~NestingGuard() { --gNesting; }
};

void emit(CodeBlock* block, uint32_t opcode, int32_t immediate = 0, int32_t ext = 0) {
  emitImmediate(block, opcode, immediate, ext);
}

void setType(Token* token, TypeNode* type) {
  if (token->type == type) return;
  freeTokenType(token);
  token->type = type;
}

void setVoid(Token* token) { setType(token, newTypeNode(kTypeVoid, nullptr)); }

// An empty expression: nothing was parsed and nothing is loaded.
bool isVoidOperand(const Token* token) { return !token->loaded && codeOf(token) == kTypeVoid; }

const char* nameOf(const Token* token) {
  return token->symbol != nullptr && token->symbol->name != nullptr ? token->symbol->name : "";
}

// The data slot of a variable reference.
int32_t slotOf(const Token* token) { return token->value.i; }
int32_t frameOf(const Token* token) { return isAutoVariable(token) == 1 ? 1 : 0; }

// The cell of a variable with static storage: the file-scope ones and the
// statics of functions.
StackCell* staticCellOf(const Symbol* symbol) {
  if (symbol == nullptr) return nullptr;
  if (symbol->level > 1 && !(symbol->storage & kStorageStatic)) return nullptr;
  const int32_t slot = symbolSlot(symbol);
  DataCells& cells = dataCells();
  if (slot < 0 || slot >= cells.globalCount || cells.globalCells == nullptr) return nullptr;
  return &cells.globalCells[slot];
}

// What is stored through: the type behind an lvalue-through-pointer node.
const TypeNode* storedType(const TypeNode* type) {
  return typeCode(type) == kTypeIndirect ? type->next : type;
}

bool isReadOnly(const Token* token) {
  const TypeNode* type = token->type;
  if (type == nullptr) return false;
  if (type->flags & kTypeFlagReadOnly) return true;
  return type->code == kTypeIndirect && type->next != nullptr &&
         (type->next->flags & (kTypeFlagReadOnly | kTypeFlagConstant));
}

bool hasReadOnlyMember(const Token* token) {
  const TypeNode* type = storedType(token->type);
  if (!typing::isAggregateCode(typeCode(type))) return false;
  const StructInfo* info = structInfoOf(type);
  if (info == nullptr) return false;
  for (int32_t i = 0; i < info->memberCount; ++i) {
    const TypeNode* member = info->memberTypes[i];
    if (member != nullptr && (member->flags & (kTypeFlagReadOnly | kTypeFlagConstant))) return true;
  }
  return false;
}

bool isPendingCall(const Token* token) {
  return codeOf(token) == kTypeIndirect && (token->type->flags & kTypeFlagPendingCall);
}

// A written type name owns what its declarator made (the parameter list of
// a function type, `(int (*)(int)) f`); the converted operand's type borrows
// it and outlives the type name, so the records pass to the operand.
void takeDescriptions(TypeNode* borrower, TypeNode* owner) {
  for (TypeNode* node = borrower; node != nullptr; node = node->next) {
    if (node->extra == nullptr || !node->borrowed) continue;
    for (TypeNode* held = owner; held != nullptr; held = held->next) {
      if (held->extra == node->extra && !held->borrowed) {
        held->borrowed = 1;
        node->borrowed = 0;
        break;
      }
    }
  }
}

// The token's type becomes a pointer to what it was.
void pointTo(Token* token) {
  TypeNode* pointer = newTypeNode(kTypePointer, token->type);
  if (pointer != nullptr) token->type = pointer;
}

void markReadOnly(Token* token) {
  if (token->type != nullptr) token->type->flags |= kTypeFlagReadOnly;
}

// The operator of a compound assignment.
int32_t binaryOperatorOf(int32_t assignment) {
  switch (assignment) {
    case kTokenAddAssign: return '+';
    case kTokenSubtractAssign: return '-';
    case kTokenMultiplyAssign: return '*';
    case kTokenDivideAssign: return '/';
    case kTokenRemainderAssign: return '%';
    case kTokenShiftRightAssign: return kTokenShiftRight;
    case kTokenShiftLeftAssign: return kTokenShiftLeft;
    case kTokenBitAndAssign: return kTokenBitAnd;
    case kTokenBitOrAssign: return kTokenBitOr;
    case kTokenBitXorAssign: return kTokenBitXor;
    default: return 0;
  }
}

bool isAssignmentOperator(int32_t code) {
  return code >= kTokenAssign && code <= kTokenBitXorAssign;
}

// Moves everything but the code of from into to: the operand that from
// describes takes to's place, to's code staying in front.
void takeOperand(Token* to, Token* from) {
  setType(to, from->type);
  from->type = nullptr;
  to->value = from->value;
  to->symbol = from->symbol;
  to->loaded = from->loaded;
  to->storage = from->storage;
  to->nameSpace = from->nameSpace;
}

// A constant that leaves the other operand as it is: 0 for '+' (and on the
// right for '-'), 1 for '*'.
bool isIdentity(const Token* token, int32_t value) {
  if (!isConstant(token)) return false;
  const int32_t code = codeOf(token);
  if (code >= kTypeChar && code <= kTypeUnsignedLong) return token->value.i == value;
  if (typing::isFloatingCode(code)) return token->value.d == double(value);
  return false;
}

// Brings operand to other's type when other's code is higher.
void widenTo(Token* operand, const Token* other) {
  if (codeOf(other) <= codeOf(operand)) return;
  if (isConstant(operand)) {
    castConstant(operand, other, 0);
  } else {
    castExpression(operand, other, 0);
  }
}

// Points every short-circuit jump from index from on that is still waiting
// at the end of the code.
static_assert(opcodesInRow({OP_JUMP_IF_ZERO, OP_JUMP_IF_ZERO_LONG, OP_JUMP_IF_ZERO_DOUBLE,
                            OP_JUMP_IF_ZERO_POINTER}));
static_assert(opcodesInRow({OP_JUMP_IF_NOT_ZERO, OP_JUMP_IF_NOT_ZERO_LONG,
                            OP_JUMP_IF_NOT_ZERO_DOUBLE, OP_JUMP_IF_NOT_ZERO_POINTER}));
void patchShortCircuit(CodeBlock* block, int32_t from) {
  for (int32_t i = from; i < block->count; ++i) {
    Instruction& instruction = block->instructions[i];
    const uint32_t op = instruction.opcode;
    const bool conditional = (op >= OP_JUMP_IF_ZERO && op <= OP_JUMP_IF_ZERO_POINTER) ||
                             (op >= OP_JUMP_IF_NOT_ZERO && op <= OP_JUMP_IF_NOT_ZERO_POINTER);
    if (conditional && instruction.operand.i == kShortCircuitPlaceholder) {
      instruction.operand.i = block->count - i;
    }
  }
}

FunctionInfo* currentFunctionInfo() {
  const Token* function = compilerState().currentFunction;
  if (function == nullptr) return nullptr;
  for (const TypeNode* node = function->type; node != nullptr; node = node->next) {
    if (node->code == kTypeFunction || node->code == kTypePrototype) return functionInfoOf(node);
  }
  if (function->symbol != nullptr && typing::isFunctionCode(typeCode(function->symbol->type)))
    return functionInfoOf(function->symbol->type);
  return nullptr;
}

// A string literal's text belongs to the function whose body uses it, or
// lives until the end of the unit.
void keepStringLiteral(uint32_t start) {
  void* text = hostAddress(start);
  if (text == nullptr) return;
  FunctionInfo* info = compilerState().functionDepth > 0 ? currentFunctionInfo() : nullptr;
  if (info != nullptr && addStringConstant(info, text)) return;
  setMemoryMark(__FILE__, __LINE__, text, kMarkUnitTemporary);
}

void setConstant(Token* token, int32_t code, const Value& value) {
  setType(token, newTypeNode(code, nullptr));
  if (token->type != nullptr) token->type->flags |= kTypeFlagConstant;
  token->value = value;
}

// An identifier bound to a host address: functions become built-ins, arrays
// reach their whole extent, other variables are reached through the bound
// address. The address loads as a checked pointer whose area is the
// variable (for an actor name, the actor's block), so arithmetic from it
// faults beyond the variable as from any variable's address.
void useHostBound(Token* token) {
  Symbol* symbol = token->symbol;
  const TypeNode* bound = symbol->type->next;
  StackCell* cell = staticCellOf(symbol);
  const int32_t code = typeCode(bound);
  if (typing::isFunctionCode(code)) {
    setType(token, copyType(bound));
    if (token->type != nullptr) token->type->code = kTypeBuiltin;
    token->value = Value{};
    if (cell != nullptr) token->value.u = cell->value.u;
    return;
  }
  if (code == kTypeArray) {
    if (cell != nullptr) cell->value.p.end = cell->value.p.start + uint32_t(typeSize(bound));
    setType(token, copyType(bound));
    return;
  }
  emit(&token->block, OP_LOAD_POINTER, slotOf(token), frameOf(token));
  TypeNode* indirect = newTypeNode(kTypeIndirect, copyType(bound));
  setType(token, indirect);
  token->loaded = 0;
}

// Follows a member name after "." or "->": the operand is the struct's
// loaded address.
void selectMember(Token* token) {
  const uint8_t baseFlags = token->type != nullptr ? token->type->flags : 0;
  if (codeOf(token) == kTypeIndirect && typing::isAggregateCode(typeCode(token->type->next))) {
    token->type = popTypeNode(token->type);
    token->loaded = 1;
  } else {
    emitValue(token);
  }
  CompilerState& state = compilerState();
  ++state.memberLookup;
  const int64_t firstNewSymbol = nextSymbolId();
  const int32_t code = nextToken();
  --state.memberLookup;
  Symbol* nameSymbol = currentToken().symbol;
  const StructInfo* info =
      typing::isAggregateCode(codeOf(token)) ? structInfoOf(token->type) : nullptr;
  int32_t member = -1;
  if (info != nullptr && (code == kTokenIdentifier || code == kTokenTypedefName)) {
    const char* name = tokenText();
    for (int32_t i = 0; i < info->memberCount; ++i) {
      if (info->memberNames[i] != nullptr && std::strcmp(info->memberNames[i], name) == 0) {
        member = i;
        break;
      }
    }
  }
  // A name the lexer entered only for this lookup goes again; an older
  // untyped name may be held by an operand still being parsed (`q + f.q`).
  if (code == kTokenIdentifier && nameSymbol != nullptr && nameSymbol != token->symbol &&
      nameSymbol->id >= firstNewSymbol && typeCode(nameSymbol->type) == kTypeUntyped)
    removeSymbol(nameSymbol);
  if (member < 0) {
    compileError("Illegal structure operation");
    if (code != kTokenIdentifier && code != kTokenTypedefName) ungetToken();
    return;
  }
  const int32_t offset = info->memberOffsets[member];
  if (offset > 0) {
    emit(&token->block, OP_ADJUST_TOP, 1);
    emit(&token->block, OP_INT_LOAD_IMM, offset);
    emit(&token->block, OP_PTR_PLUS_INT);
  }
  setType(token, newTypeNode(kTypeIndirect, copyType(info->memberTypes[member])));
  if (token->type != nullptr && (baseFlags & (kTypeFlagConstant | kTypeFlagReadOnly)))
    token->type->flags |= kTypeFlagReadOnly;
  token->loaded = 0;
}

// A call: the operand is the function; the arguments follow the '('.
void parseCall(Token* token) {
  if (isConstant(token)) {
    compileError("Function names cannot be constants");
    Token skipped{};
    initToken(&skipped);
    parseCommaExpression(&skipped);
    freeOwnedOperands(&skipped.block);
    freeCode(&skipped.block);
    freeTokenType(&skipped);
    expectToken(')', " )");
    return;
  }
  // A function reached through a pointer is called at its address; a call's
  // pending result (`f()()`) is made first.
  if (codeOf(token) != kTypeIndirect || isPendingCall(token)) emitValue(token);
  if (token->type != nullptr && token->type->next != nullptr) {
    token->type = popTypeNode(token->type);
    if (codeOf(token) == kTypePointer) {
      const bool unsafe = token->type->flags & kTypeFlagUnsafe;
      emit(&token->block, unsafe ? OP_LOAD_WORD_AT_UNSAFE : OP_PTR_LOAD_AT);
      token->type = popTypeNode(token->type);
    }
  }
  const bool callable =
      typing::isFunctionCode(codeOf(token)) && functionInfoOf(token->type) != nullptr;
  if (!callable) compileError("Incorrect function usage: %s", nameOf(token));

  Token arguments{};
  initToken(&arguments);
  parseCallArguments(token, &arguments);
  const int32_t pushed = arguments.value.i;
  emit(&token->block, OP_ADJUST_TOP, 1);
  if (pushed > 0) emit(&token->block, OP_RESERVE_FRAME, pushed, 1);
  appendCode(&token->block, &arguments.block);
  freeTokenType(&arguments);
  expectToken(')', " )");
  if (!callable) {
    setVoid(token);
    token->loaded = 1;
    return;
  }
  // The call itself is emitted when its value is loaded.
  TypeNode* indirect = newTypeNode(kTypeIndirect, token->type);
  if (indirect != nullptr) {
    indirect->flags |= kTypeFlagPendingCall;
    token->type = indirect;
  }
  markReadOnly(token);
  token->loaded = 0;
}

// The postfix operators after an operand, left to right.
void parsePostfixOperators(Token* token) {
  for (;;) {
    const int32_t code = nextToken();
    switch (code) {
      case '(': parseCall(token); break;
      case '[':
        parseBinaryLevel(parseCommaOperand, token, '+');
        applyUnaryOperator(token, '*');
        expectToken(']', " ]");
        break;
      case kTokenArrow:
        emitValue(token);
        if (codeOf(token) != kTypePointer) {
          compileError("Pointer required");
        } else {
          token->type = popTypeNode(token->type);
        }
        selectMember(token);
        break;
      case '.': selectMember(token); break;
      case kTokenIncrement:
      case kTokenDecrement:
        applyUnaryOperator(token, code);
        emitIncDec(token, code == kTokenIncrement ? kTokenDecrement : kTokenIncrement);
        break;
      default: ungetToken(); return;
    }
  }
}

// The size that sizeof gives its operand: a string literal counts its NUL.
uint32_t sizeOfOperand(const Token* operand) {
  if (isConstant(operand) && codeOf(operand) == kTypePointer && operand->value.p.start != 0 &&
      operand->value.p.start == gLastLiteralStart && operand->symbol == nullptr)
    return operand->value.p.end - operand->value.p.start;
  return uint32_t(typeSize(operand->type));
}

void parseSizeof(Token* token) {
  CompilerState& state = compilerState();
  ++state.noDecay;
  Token operand{};
  initToken(&operand);
  if (nextToken() == '(') {
    if (!parseTypeName(&operand)) parseCommaOperand(&operand);
    expectToken(')', " )");
  } else {
    ungetToken();
    parseUnary(&operand);
  }
  --state.noDecay;
  const uint32_t size = operand.type != nullptr ? sizeOfOperand(&operand) : 0;
  if (size == 0) compileError("Invalid argument to sizeof");
  // The operand is never run.
  freeOwnedOperands(&operand.block);
  freeCode(&operand.block);
  freeTokenType(&operand);
  Value value{};
  value.u = size;
  setConstant(token, kTypeUnsignedInt, value);
  token->symbol = nullptr;
}

void parseAddressOf(Token* token) {
  CompilerState& state = compilerState();
  ++state.noDecay;
  parseCast(token);
  --state.noDecay;
  const Symbol* symbol = token->symbol;
  if (symbol != nullptr && (symbol->storage & kStorageRegister) && !token->loaded) {
    compileError("Cannot apply & to a register variable");
  }
  const int32_t code = codeOf(token);
  const bool variable = !token->loaded && !isConstant(token) && isAutoVariable(token) >= 0;
  switch (code) {
    case kTypeChar:
    case kTypeUnsignedChar:
    case kTypeShort:
    case kTypeUnsignedShort:
    case kTypeInt:
    case kTypeUnsignedInt:
    case kTypeLong:
    case kTypeUnsignedLong:
    case kTypeFloat:
    case kTypeDouble:
    case kTypePointer:
      if (!variable) break;
      {
        Value operand{};
        operand.i = slotOf(token);
        operand.word[2] = uint32_t(typeSize(token->type));
        emitInstruction(&token->block, OP_ADDRESS_OF, &operand, frameOf(token));
      }
      pointTo(token);
      token->loaded = 1;
      return;
    case kTypeStruct:
    case kTypeUnion:
    case kTypeArray:
      if (!variable) break;
      emit(&token->block, OP_LOAD_POINTER, slotOf(token), frameOf(token));
      pointTo(token);
      token->loaded = 1;
      return;
    case kTypeIndirect:
      // A call's result is a value, not an object.
      if (token->loaded || isPendingCall(token)) break;
      token->type = popTypeNode(token->type);
      pointTo(token);
      token->loaded = 1;
      return;
    case kTypeFunction:
    case kTypePrototype:
    case kTypeBuiltin: emitValue(token); return;
    default: break;
  }
  compileError("Must have lvalue");
  pointTo(token);
  token->loaded = 1;
}

// One argument of a call, number counting from 1; its code goes into
// argument, which the caller puts in front of the earlier arguments.
void pushArgument(Token* argument, const Token* function, const ParameterEntry* parameter,
                  int32_t number, bool builtin) {
  const int32_t parameterCode = parameter != nullptr ? typeCode(parameter->type) : kTypeEllipsis;
  const bool variadic = parameterCode == kTypeEllipsis;
  if (builtin && typing::isFunctionCode(codeOf(argument))) makeCallbackCode(argument);
  if (parameterCode == kTypeVoid) compileError("Illegal parameter no. [%d]", number);
  Token target{};
  initToken(&target);
  if (parameter != nullptr && !variadic) target.type = copyType(parameter->type);

  const int32_t argumentCode = typeCode(storedType(argument->type));
  FunctionInfo* argumentInfo =
      codeOf(argument) == kTypeFunction || codeOf(argument) == kTypePrototype
          ? functionInfoOf(argument->type)
          : nullptr;
  if (typing::isAggregateCode(argumentCode)) {
    if (variadic) {
      compileError("passing a struct/union to variadic function `%s'", nameOf(function));
      emitValue(argument);
    } else if (!(storedType(argument->type)->flags & kTypeFlagTemporary)) {
      // A struct goes by value: the callee gets a copy of its own.
      Token copy{};
      initToken(&copy);
      if (declareTemporary(storedType(argument->type), compilerState().level, &copy)) {
        emitValue(&copy);
        emit(&copy.block, OP_ADJUST_TOP, 1);
        emitValue(argument);
        appendCode(&copy.block, &argument->block);
        emit(&copy.block, OP_STRUCT_ASSIGN, typeSize(storedType(argument->type)));
        swapTokens(argument, &copy);
        freeTokenType(&copy);
        freeCode(&copy.block);
      } else {
        emitValue(argument);
      }
    } else {
      emitValue(argument);
    }
  } else if (isConstant(argument)) {
    if (!variadic && target.type != nullptr) castConstant(argument, &target, 0);
    emitValue(argument);
  } else if (builtin && argumentInfo != nullptr && argumentInfo->callbackCode != nullptr) {
    // The host calls a script function through its callback code.
    Value operand{};
    operand.u = scriptAddress(argumentInfo->callbackCode);
    emitInstruction(&argument->block, OP_PTR_LOAD_IMM, &operand, 0);
    argument->loaded = 1;
  } else {
    emitValue(argument);
    if (!variadic && target.type != nullptr) castExpression(argument, &target, 0);
  }
  freeTokenType(&target);
  emit(&argument->block, OP_PUSH_ARGUMENT, number, parameterCode);
  // Variadic host functions read the types of their cells.
  if (builtin || variadic) {
    Value operand{};
    operand.u = scriptAddress(copyType(argument->type));
    emitInstruction(&argument->block, OP_ARGUMENT_TYPE, &operand, 0);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Comma and assignment levels.

namespace {

void parseCommaList(Token* token, bool loadLast) {
  parseExpression(token);
  int32_t count = 1;
  while (nextToken() == ',') {
    emitValue(token);
    Token next{};
    initToken(&next);
    parseExpression(&next);
    appendCode(&token->block, &next.block);
    takeOperand(token, &next);
    ++count;
  }
  ungetToken();
  if (loadLast) emitValue(token);
  if (count > 1) markReadOnly(token);
}

}  // namespace

void parseCommaExpression(Token* token) { parseCommaList(token, true); }

void parseCommaOperand(Token* token) { parseCommaList(token, false); }

void parseExpression(Token* token) {
  const int32_t code = nextToken();
  if (code == kTokenSetjmp || code == kTokenLongjmp) {
    // The jump record is whatever the surrounding expression left in the
    // top cell.
    Value operand = token->value;
    emitInstruction(&token->block, code == kTokenSetjmp ? OP_SETJMP : OP_LONGJMP, &operand,
                    isAutoVariable(token));
    setType(token, newTypeNode(code == kTokenSetjmp ? kTypeInt : kTypeVoid, nullptr));
    token->symbol = nullptr;
    token->loaded = 1;
    return;
  }
  ungetToken();
  parseConditional(token);
  for (;;) {
    const int32_t op = nextToken();
    if (!isAssignmentOperator(op)) {
      ungetToken();
      break;
    }
    parseAssignment(parseExpression, token, op);
  }
  decayArray(token);
}

namespace {

void parseAssignment(ParseRoutine right, Token* left, int32_t op) {
  // `a = b = c` nests to the right: each assignment holds the ones after it.
  NestingGuard guard;
  if (guard.tooDeep) {
    setVoid(left);
    return;
  }
  if (left->loaded || isConstant(left) || isReadOnly(left) || hasReadOnlyMember(left)) {
    compileError("Illegal assignment operation");
  }
  const TypeNode* target = storedType(left->type);
  const bool aggregate = typing::isAggregateCode(typeCode(target));
  const bool indirect = codeOf(left) == kTypeIndirect;

  Token value{};
  initToken(&value);
  if (op == kTokenAssign) {
    right(&value);
  } else {
    // The left operand is read, combined and written back; its address
    // stays below for the store.
    if (aggregate || indirect) emit(&left->block, OP_DUPLICATE, 1);
    value.type = copyType(left->type);
    value.value = left->value;
    value.symbol = left->symbol;
    value.storage = left->storage;
    value.block = left->block;
    left->block = CodeBlock{};
    parseBinaryLevel(right, &value, binaryOperatorOf(op));
  }

  target = storedType(left->type);
  const TypeNode* source = value.type;
  if (typeCode(target) == kTypePointer && typing::isPointerCode(typeCode(source))) {
    const uint8_t qualifiers = kTypeFlagConstant | kTypeFlagReadOnly;
    const bool sourceConst = source->next != nullptr && (source->next->flags & qualifiers);
    const bool targetConst = target->next != nullptr && (target->next->flags & qualifiers);
    if (sourceConst && !targetConst) compileError("Assignment loses a const qualifier");
    if (!sameSafety(target, source)) compileError("Casting between safe and unsafe address");
  }

  if (isConstant(&value)) {
    const bool literal = codeOf(&value) == kTypePointer && value.value.p.start != 0 &&
                         value.value.p.start == gLastLiteralStart;
    castConstant(&value, left, 0);
    // A literal stored in a file-scope pointer must outlive the unit.
    const int32_t pointee = typeCode(target != nullptr ? target->next : nullptr);
    if (literal && compilerState().functionDepth == 0 && typeCode(target) == kTypePointer &&
        (pointee == kTypeChar || pointee == kTypeUnsignedChar))
      moveTextToStringTable(&value.value.p);
    emitValue(&value);
  } else if (!isVoidOperand(&value)) {
    emitValue(&value);
    castExpression(&value, left, 0);
  }
  if (!value.loaded) compileError("Invalid assignment");

  if (op == kTokenAssign && (aggregate || indirect)) {
    if (aggregate && !indirect && left->block.count == 0) {
      emit(&left->block, OP_LOAD_POINTER, slotOf(left), frameOf(left));
    }
    emit(&left->block, OP_ADJUST_TOP, 1);
  }
  appendCode(&left->block, &value.block);
  freeTokenType(&value);
  emitAssignment(left);
  left->loaded = 1;
  left->symbol = nullptr;
  markReadOnly(left);
}

}  // namespace

// ---------------------------------------------------------------------------
// Conditional, logical and binary levels.

void parseConditional(Token* token) {
  parseLogicalOr(token);
  if (nextToken() != '?') {
    ungetToken();
    return;
  }
  // Both branches may hold further conditionals. Refused, the condition
  // stands for the whole, so that the enclosing levels balance no void
  // branch while the rest of the statement is skipped.
  NestingGuard guard;
  if (guard.tooDeep) return;
  Token middle{};
  initToken(&middle);
  Token third{};
  initToken(&third);
  parseCommaExpression(&middle);
  expectToken(':', " :");
  parseConditional(&third);
  // The branches are balanced as values: an lvalue through a pointer (`a[1]`,
  // `*p`, a member, a call's result) is read first. A constant stays one, so
  // that it can still take the other branch's type.
  if (!isConstant(&third)) emitValue(&third);
  balanceConditional(&middle, &third);
  emitValue(&middle);
  emitValue(&third);
  emitValue(token);
  emitConditionalJump(token, middle.block.count + 2, codeOf(token), 0);
  appendCode(&token->block, &middle.block);
  emit(&token->block, OP_JUMP, third.block.count + 1);
  appendCode(&token->block, &third.block);
  freeTokenType(&third);
  takeOperand(token, &middle);
  token->symbol = nullptr;
  token->loaded = 1;
  markReadOnly(token);
}

namespace {

void parseShortCircuit(Token* token, ParseRoutine next, int32_t op, void (*test)(Token*, int32_t)) {
  next(token);
  if (nextToken() != op) {
    ungetToken();
    return;
  }
  const int32_t start = token->block.count;
  test(token, kShortCircuitPlaceholder);
  do {
    Token operand{};
    initToken(&operand);
    next(&operand);
    test(&operand, kShortCircuitPlaceholder);
    appendCode(&token->block, &operand.block);
    freeTokenType(&operand);
  } while (nextToken() == op);
  ungetToken();
  patchShortCircuit(&token->block, start);
  token->symbol = nullptr;
  token->loaded = 1;
}

// One binary level: its operators, left to right.
void parseLevel(Token* token, ParseRoutine next, const int32_t* operators, int32_t count) {
  next(token);
  for (;;) {
    const int32_t code = nextToken();
    bool found = false;
    for (int32_t i = 0; i < count; ++i) found = found || operators[i] == code;
    if (!found) {
      ungetToken();
      return;
    }
    parseBinaryLevel(next, token, code);
  }
}

void parseLogicalOr(Token* token) {
  parseShortCircuit(token, parseLogicalAnd, kTokenLogicalOr, emitOrTest);
}

void parseLogicalAnd(Token* token) {
  parseShortCircuit(token, parseBitOr, kTokenLogicalAnd, emitAndTest);
}

void parseBitOr(Token* token) {
  static const int32_t kOperators[] = {kTokenBitOr};
  parseLevel(token, parseBitXor, kOperators, 1);
}

void parseBitXor(Token* token) {
  static const int32_t kOperators[] = {kTokenBitXor};
  parseLevel(token, parseBitAnd, kOperators, 1);
}

void parseBitAnd(Token* token) {
  static const int32_t kOperators[] = {kTokenBitAnd};
  parseLevel(token, parseEquality, kOperators, 1);
}

void parseEquality(Token* token) {
  static const int32_t kOperators[] = {kTokenEqual, kTokenNotEqual};
  parseLevel(token, parseRelational, kOperators, 2);
}

void parseRelational(Token* token) {
  static const int32_t kOperators[] = {kTokenLess, kTokenLessEqual, kTokenGreater,
                                       kTokenGreaterEqual};
  parseLevel(token, parseShift, kOperators, 4);
}

void parseShift(Token* token) {
  static const int32_t kOperators[] = {kTokenShiftLeft, kTokenShiftRight};
  parseLevel(token, parseAdditive, kOperators, 2);
}

void parseAdditive(Token* token) {
  static const int32_t kOperators[] = {'+', '-'};
  parseLevel(token, parseMultiplicative, kOperators, 2);
}

void parseMultiplicative(Token* token) {
  static const int32_t kOperators[] = {'*', '/', '%'};
  parseLevel(token, parseCast, kOperators, 3);
}

void parseBinaryLevel(ParseRoutine routine, Token* left, int32_t op) {
  Token right{};
  initToken(&right);
  routine(&right);
  decayArray(left);
  decayArray(&right);
  if (!isConstant(left)) emitValue(left);
  if (!isConstant(&right)) emitValue(&right);

  // 0 + x, x + 0, x - 0, 1 * x and x * 1 need no instruction.
  const bool leftIdentity =
      (op == '+' && isIdentity(left, 0)) || (op == '*' && isIdentity(left, 1));
  const bool rightIdentity =
      ((op == '+' || op == '-') && isIdentity(&right, 0)) || (op == '*' && isIdentity(&right, 1));
  if (leftIdentity) {
    widenTo(&right, left);
    appendCode(&left->block, &right.block);
    takeOperand(left, &right);
    return;
  }
  if (rightIdentity) {
    widenTo(left, &right);
    if (right.block.count > 0) {
      // Code of the constant's own (a comma operand) must not overwrite
      // the value of the left one.
      const bool keep = left->loaded != 0;
      if (keep) emit(&left->block, OP_ADJUST_TOP, 1);
      appendCode(&left->block, &right.block);
      if (keep) emit(&left->block, OP_ADJUST_TOP, -1);
    }
    freeTokenType(&right);
    return;
  }

  const bool bothConstant = isConstant(left) && isConstant(&right);
  applyBinaryOperator(op, left, &right);
  if (bothConstant) {
    joinTokens(left, &right);
  } else {
    if (!left->loaded) emitValue(left);
    emit(&left->block, OP_ADJUST_TOP, 1);
    appendCode(&left->block, &right.block);
    freeTokenType(&right);
    left->loaded = 1;
  }
  left->symbol = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cast, unary, postfix and primary levels.

namespace {

void parseCast(Token* token) {
  NestingGuard guard;
  if (guard.tooDeep) {
    setVoid(token);
    return;
  }
  if (nextToken() != '(') {
    ungetToken();
    parseUnary(token);
    return;
  }
  Token target{};
  initToken(&target);
  if (parseTypeName(&target)) {
    expectToken(')', " )");
    parseCast(token);
    if (isConstant(token)) {
      castConstant(token, &target, 1);
    } else {
      emitValue(token);
      castExpression(token, &target, 1);
    }
    takeDescriptions(token->type, target.type);
    freeCode(&target.block);
    freeTokenType(&target);
    token->symbol = nullptr;
    return;
  }
  freeTokenType(&target);
  parseCommaOperand(token);
  expectToken(')', " )");
  parsePostfixOperators(token);
}

void parseUnary(Token* token) {
  NestingGuard guard;
  if (guard.tooDeep) {
    setVoid(token);
    return;
  }
  const int32_t code = nextToken();
  switch (code) {
    case '*':
    case '+':
    case '-':
    case '~':
    case kTokenNot:
      parseCast(token);
      applyUnaryOperator(token, code);
      if (code != '*') token->symbol = nullptr;
      return;
    case kTokenIncrement:
    case kTokenDecrement:
      parseUnary(token);
      applyUnaryOperator(token, code);
      return;
    case kTokenBitAnd: parseAddressOf(token); return;
    case kTokenSizeof: parseSizeof(token); return;
    default:
      ungetToken();
      parsePostfix(token);
      return;
  }
}

void parsePostfix(Token* token) {
  parsePrimary(token);
  parsePostfixOperators(token);
}

void parseCallArguments(Token* function, Token* arguments) {
  // Only a function type's extra record is a FunctionInfo.
  FunctionInfo* info =
      typing::isFunctionCode(codeOf(function)) ? functionInfoOf(function->type) : nullptr;
  const bool builtin = codeOf(function) == kTypeBuiltin;
  int32_t pushed = 0;
  if (info != nullptr && returnsAggregate(function->type)) {
    // The callee writes its result into a temporary of the caller's.
    Token result{};
    initToken(&result);
    if (declareTemporary(function->type->next, compilerState().level, &result)) {
      emitValue(&result);
      emit(&result.block, OP_PUSH_ARGUMENT, 0, 26);
      appendCode(&arguments->block, &result.block);
      pushed = 1;
    }
    freeTokenType(&result);
  }
  int32_t declared = 0;
  for (int32_t number = 1;; ++number) {
    Token argument{};
    initToken(&argument);
    parseExpression(&argument);
    const bool empty = isVoidOperand(&argument) && argument.block.count == 0;
    const int32_t next = nextToken();
    if (empty) {
      freeTokenType(&argument);
      freeCode(&argument.block);
      if (number == 1 && next == ')') {
        ungetToken();
        break;
      }
      compileError("Illegal void parameter no [%d]", number);
    } else {
      const ParameterEntry* parameter = nullptr;
      if (info != nullptr && info->parameterCount > 0) {
        const int32_t index = declared < info->parameterCount ? declared : info->parameterCount - 1;
        const ParameterEntry* entry = &info->parameters[index];
        if (index == declared || typeCode(entry->type) == kTypeEllipsis) parameter = entry;
      }
      pushArgument(&argument, function, parameter, number, builtin);
      // The last argument is evaluated and pushed first.
      appendCode(&argument.block, &arguments->block);
      arguments->block = argument.block;
      argument.block = CodeBlock{};
      freeTokenType(&argument);
      ++declared;
    }
    if (next != ',') {
      ungetToken();
      break;
    }
  }
  pushed += declared;
  emit(&arguments->block, OP_INT_LOAD_IMM, pushed);
  arguments->value = Value{};
  arguments->value.i = pushed;

  if (info == nullptr) return;
  const int32_t count = info->parameterCount;
  const int32_t first = count > 0 ? typeCode(info->parameters[0].type) : kTypeVoid;
  // Without a prototype any arguments go; a variadic function needs at least
  // its fixed parameters.
  if (first == kTypeEllipsis) return;
  bool wrong;
  if (isVariadic(info)) {
    wrong = declared < count - 1;
  } else {
    const int32_t expected = count == 1 && first == kTypeVoid ? 0 : count;
    wrong = declared != expected;
  }
  if (wrong) compileError("Wrong number of arguments for %s", nameOf(function));
}

void parsePrimary(Token* token) {
  const int32_t code = nextToken();
  const Token& current = currentToken();
  switch (code) {
    case '(':
      parseCommaOperand(token);
      expectToken(')', " ) ");
      return;
    case kTokenStringConstant: {
      const Value value = current.value;
      setType(token, newTypeNode(kTypePointer, newTypeNode(kTypeChar, nullptr)));
      if (token->type != nullptr) token->type->flags |= kTypeFlagConstant;
      token->value = value;
      gLastLiteralStart = value.p.start;
      keepStringLiteral(value.p.start);
      return;
    }
    case kTokenCharConstant: setConstant(token, kTypeChar, current.value); return;
    case kTokenIntConstant: setConstant(token, kTypeInt, current.value); return;
    case kTokenUnsignedConstant: setConstant(token, kTypeUnsignedInt, current.value); return;
    case kTokenLongConstant: setConstant(token, kTypeLong, current.value); return;
    case kTokenUnsignedLongConstant: setConstant(token, kTypeUnsignedLong, current.value); return;
    case kTokenDoubleConstant: setConstant(token, kTypeDouble, current.value); return;
    case kTokenIdentifier: {
      Symbol* symbol = current.symbol;
      token->symbol = symbol;
      token->nameSpace = current.nameSpace;
      if (symbol == nullptr) {
        setVoid(token);
        return;
      }
      setType(token, copyType(symbol->type));
      token->value = symbol->value;
      token->storage = symbol->storage;
      if (typeCode(symbol->type) == kTypeHostBound) useHostBound(token);
      return;
    }
    default:
      ungetToken();
      setVoid(token);
      return;
  }
}

void decayArray(Token* token) {
  if (compilerState().noDecay > 0 || token->loaded || codeOf(token) != kTypeArray) return;
  if (isConstant(token) || isAutoVariable(token) == 1) {
    // A local array's cell holds the pointer to its storage; a constant
    // array's value is its address already.
    setTypeCode(kTypePointer, token->type);
    token->type->count = 0;
    return;
  }
  const StackCell* cell = staticCellOf(token->symbol);
  token->value = Value{};
  if (cell != nullptr) token->value.p = cell->value.p;
  setTypeCode(kTypePointer, token->type);
  token->type->count = 0;
  token->type->flags |= kTypeFlagConstant;
}

}  // namespace
