// Code generation for operands: loading constants, variables and lvalues
// through pointers, storing, the unary operators, increments, the tests of
// "||" and "&&", constant addresses and the code by which the host calls a
// script function.
#include <cstring>

#include "script/compiler.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/function_bodies.h"
#include "script/function_types.h"
#include "script/handles.h"
#include "script/memory.h"
#include "script/tokens.h"
#include "script/typing.h"

using namespace typing;

namespace {

// Declared ahead because foldUnaryConstant calls it for "*", while the definition comes after the
// functions with external linkage.
void derefConst(Token* token);

// The frame selector of a variable: the running frame for an automatic
// local (parameters included), else the global cells.
int32_t frameOf(const Token* token) { return isAutoVariable(token) == 1 ? 1 : 0; }

// Holds a slot only while the token is a variable reference. In a constant the same field carries
// the constant itself, which is why emitValue sends constants to loadConstant before a slot is
// read.
int32_t slotOf(const Token* token) { return token->value.i; }

// Falls back to an empty string when there is no symbol or no name, so the result can go straight
// to a "%s" of compileError.
const char* nameOf(const Token* token) {
  return token->symbol != nullptr && token->symbol->name != nullptr ? token->symbol->name : "";
}

bool isUnsafePointer(const TypeNode* type) {
  return typeCode(type) == kTypePointer && (type->flags & kTypeFlagUnsafe);
}

// The function value of a symbol: the handle that the call instructions
// resolve.
Value functionValueOperand(Symbol* symbol) {
  Value operand{};
  operand.u = functionValueOf(symbol);
  return operand;
}

// An array value is the pointer to its first element.
void decayType(Token* token) {
  if (codeOf(token) == kTypeArray) {
    // The node is rewritten in place: the element type behind it becomes the pointed-to type
    // unchanged, and the element count no longer applies.
    setTypeCode(kTypePointer, token->type);
    token->type->count = 0;
  }
}

void putPointerInFront(Token* token) {
  // The old type list becomes the pointed-to type of the new node. When no node can be made, the
  // token keeps the type it had.
  TypeNode* pointer = newTypeNode(kTypePointer, token->type);
  if (pointer != nullptr) token->type = pointer;
}

// Turns an unloaded constant into a load-immediate instruction chosen by its type. The caller has
// already checked that the type is not null. Unlike a variable, a char or short constant keeps its
// narrow type code here, because only the opcode, not the type, is widened.
void loadConstant(Token* token) {
  TypeNode* type = token->type;
  switch (type->code) {
    case kTypeChar:
    case kTypeShort:
    case kTypeInt:
    case kTypeEnum: emit(token, OP_INT_LOAD_IMM, token->value.i); break;
    case kTypeUnsignedChar:
    case kTypeUnsignedShort:
    case kTypeUnsignedInt: emit(token, OP_UINT_LOAD_IMM, token->value.i); break;
    case kTypeLong: emit(token, OP_LONG_LOAD_IMM, token->value.i); break;
    case kTypeUnsignedLong: emit(token, OP_ULONG_LOAD_IMM, token->value.i); break;
    case kTypeLongLong: emit(token, OP_LLONG_LOAD_IMM, token->value.i); break;
    case kTypeFloat:
    case kTypeDouble: {
      Value operand{};
      // A float constant keeps its value as a double too, so both floating types share one field
      // and one opcode.
      operand.d = token->value.d;
      emitValueOperand(token, OP_DOUBLE_LOAD_IMM, operand);
      break;
    }
    case kTypeArray: decayType(token); [[fallthrough]];
    case kTypePointer:
    case kTypeStruct:
    case kTypeUnion: emitValueOperand(token, OP_PTR_LOAD_IMM, token->value); break;
    // A void or unknown constant leaves before the two lines at the end, so it emits nothing and
    // stays unloaded.
    case kTypeVoid: return;
    default: compileError("Unknown const type through output"); return;
  }
  // From here on the value lives in the code, not in the token. If the flag stayed set,
  // applyUnaryOperator would take the token for a constant again and fold token->value, although
  // the load has already been emitted.
  token->type->flags &= uint8_t(~kTypeFlagConstant);
  token->loaded = 1;
}

// The call that an lvalue-through-pointer node in front of a function type
// stands for.
void emitCall(Token* token, uint32_t opcode) {
  // The node behind the function node is the return type. It must be read before the pop, which
  // removes the function node and leaves the return type as the type of the call's result.
  const int32_t returnsValue = typeCode(token->type->next) != kTypeVoid ? 1 : 0;
  emit(token, opcode, 0, returnsValue);
  token->type = popTypeNode(token->type);
}

// Loads what the address in the top cell points to. The kTypeIndirect node goes first, so the
// switch sees the target type. For a char target the list is indirect, char: the pop leaves char,
// OP_LOAD_CHAR_AT is emitted and the token becomes an int. Chars and shorts end up as int and
// float as double, so later operators need no cases for narrow values loaded here.
void loadThroughPointer(Token* token) {
  token->type = popTypeNode(token->type);
  const TypeNode* type = token->type;
  switch (typeCode(type)) {
    case kTypeChar:
      emit(token, OP_LOAD_CHAR_AT);
      setScalarType(token, kTypeInt);
      break;
    case kTypeUnsignedChar:
      emit(token, OP_LOAD_UCHAR_AT);
      setScalarType(token, kTypeInt);
      break;
    case kTypeShort:
      emit(token, OP_LOAD_SHORT_AT);
      setScalarType(token, kTypeInt);
      break;
    case kTypeUnsignedShort:
      emit(token, OP_LOAD_USHORT_AT);
      setScalarType(token, kTypeInt);
      break;
    case kTypeInt:
    case kTypeEnum: emit(token, OP_INT_LOAD_AT); break;
    case kTypeUnsignedInt: emit(token, OP_UINT_LOAD_AT); break;
    case kTypeLong: emit(token, OP_LONG_LOAD_AT); break;
    case kTypeUnsignedLong: emit(token, OP_ULONG_LOAD_AT); break;
    case kTypeLongLong: emit(token, OP_LLONG_LOAD_AT); break;
    case kTypeFloat:
      emit(token, OP_LOAD_FLOAT_AT);
      setScalarType(token, kTypeDouble);
      break;
    case kTypeDouble: emit(token, OP_DOUBLE_LOAD_AT); break;
    case kTypePointer:
      emit(token, isUnsafePointer(type) ? OP_LOAD_WORD_AT_UNSAFE : OP_PTR_LOAD_AT);
      break;
    case kTypeStruct:
    // No instruction is needed: a struct or union value is represented by its address, which is
    // already in the top cell. An array is handled the same way, with its type decayed.
    case kTypeUnion: break;
    case kTypeArray: decayType(token); break;
    case kTypeFunction:
    // The node in front of a function type stands for a call, so "loading" it emits the call and
    // leaves the return type on the token.
    case kTypePrototype: emitCall(token, OP_CALL); break;
    case kTypeBuiltin: emitCall(token, OP_CALL_BUILTIN); break;
    default: compileError("Illegal lvalue"); break;
  }
  token->loaded = 1;
}

// Loads a variable reference by slot and frame, with the same widening as loadThroughPointer.
// Scalars are copied from their cell, while for aggregates and arrays the pointer kept in the cell
// is loaded. The slot in token->value is left untouched, and applyUnaryOperator depends on that to
// store back to the same variable.
void loadVariable(Token* token) {
  const int32_t frame = frameOf(token);
  const int32_t slot = slotOf(token);
  switch (codeOf(token)) {
    case kTypeChar:
      emit(token, OP_LOAD_CHAR, slot, frame);
      setScalarType(token, kTypeInt);
      break;
    case kTypeUnsignedChar:
      emit(token, OP_LOAD_UCHAR, slot, frame);
      setScalarType(token, kTypeInt);
      break;
    case kTypeShort:
      emit(token, OP_LOAD_SHORT, slot, frame);
      setScalarType(token, kTypeInt);
      break;
    case kTypeUnsignedShort:
      emit(token, OP_LOAD_USHORT, slot, frame);
      setScalarType(token, kTypeInt);
      break;
    case kTypeInt:
    case kTypeEnum:
    // Signed and unsigned share the load at this width. The difference survives in the type node,
    // which is not changed here.
    case kTypeUnsignedInt: emit(token, OP_LOAD_INT, slot, frame); break;
    case kTypeLong:
    case kTypeUnsignedLong: emit(token, OP_LOAD_LONG, slot, frame); break;
    case kTypeLongLong: emit(token, OP_LOAD_LONGLONG, slot, frame); break;
    case kTypeFloat:
      emit(token, OP_LOAD_FLOAT, slot, frame);
      setScalarType(token, kTypeDouble);
      break;
    case kTypeDouble: emit(token, OP_LOAD_DOUBLE, slot, frame); break;
    case kTypePointer:
      emit(token, isUnsafePointer(token->type) ? OP_LOAD_UNSAFE_POINTER : OP_LOAD_POINTER, slot,
           frame);
      break;
    case kTypeStruct:
    case kTypeUnion: emit(token, OP_LOAD_POINTER, slot, frame); break;
    case kTypeArray:
      emit(token, OP_LOAD_POINTER, slot, frame);
      decayType(token);
      break;
    // A function that has only been declared so far is used like a defined one: its value is a
    // handle put into the code as an immediate, so neither slot nor frame is involved.
    case kTypePrototype: setTypeCode(kTypeFunction, token->type); [[fallthrough]];
    case kTypeFunction:
      emitValueOperand(token, OP_PTR_LOAD_IMM, functionValueOperand(token->symbol));
      putPointerInFront(token);
      break;
    case kTypeBuiltin: {
      const uint32_t handle = token->symbol != nullptr ? token->symbol->value.u : 0;
      // Without a handle there is nothing to load, so an error is reported. The break still
      // reaches the end of the function and marks the token loaded, so another emitValue on it
      // returns at once instead of repeating the message.
      if (handle == kNoHandle) {
        compileError("No link to builtin function");
        break;
      }
      Value operand{};
      operand.u = handle;
      emitValueOperand(token, OP_PTR_LOAD_IMM, operand);
      putPointerInFront(token);
      break;
    }
    case kTypeHostBound:
      emit(token, OP_LOAD_POINTER, slot, frame);
      // The cell holds the address of the bound object. The node is relabelled as a pointer to the
      // type behind it, and the flag makes isUnsafePointer true for it.
      setTypeCode(kTypePointer, token->type);
      token->type->flags |= kTypeFlagUnsafe;
      break;
    case kTypeVoid: return;
    // An undeclared name is reported at its first use as a value, where its name is still at hand
    // through the symbol.
    case kTypeUntyped: compileError("Undeclared identifier %s", nameOf(token)); break;
    default: compileError("Unknown type through output"); break;
  }
  token->loaded = 1;
}

// The operand that ++ and -- step by: 1, or the pointed-to size.
bool emitStep(Token* token, int32_t op) {
  // The operand has been loaded by the time this runs, so a char variable arrives as int. Integers
  // take the immediate opcodes of their family, floating types the double ones, and pointers step
  // by the size of what they point to: for a pointer to a 12-byte struct, "++" emits
  // OP_PTR_ADD_IMM 12.
  const bool up = op == kTokenIncrement;
  const int32_t code = codeOf(token);
  if (const Family* family = familyOf(code)) {
    emit(token, up ? family->addImmediate : family->subtractImmediate, 1);
    return true;
  }
  if (isFloatingCode(code)) {
    emit(token, up ? OP_DOUBLE_ADD_IMM : OP_DOUBLE_SUB_IMM, 1);
    return true;
  }
  if (code == kTypePointer) {
    emit(token, up ? OP_PTR_ADD_IMM : OP_PTR_SUB_IMM, pointeeSize(token->type));
    return true;
  }
  compileError("Cannot apply inc\\dec");
  return false;
}

// Computes the operator at compile time in token->value. Apart from "*", which goes through
// derefConst and may emit an address load, no code is produced and the token remains an unloaded
// constant.
void foldUnaryConstant(Token* token, int32_t op) {
  const int32_t code = codeOf(token);
  switch (op) {
    case '*': derefConst(token); return;
    case '+': return;
    case '-':
      if (code >= kTypeChar && code <= kTypeUnsignedLong) {
        // Unsigned subtraction wraps, so negating the smallest int is well defined: 5 becomes
        // 0xFFFFFFFB and 0x80000000 stays 0x80000000.
        token->value.u = 0u - token->value.u;
      } else if (isFloatingCode(code)) {
        token->value.d = -token->value.d;
      } else {
        compileError("Illegal operand");
      }
      return;
    case '~':
      if (code >= kTypeChar && code <= kTypeUnsignedLong) {
        token->value.u = ~token->value.u;
        // The complement sets the high bits, so the result no longer fits the narrow type: ~0x0F
        // gives 0xFFFFFFF0, which needs unsigned int.
        if (code == kTypeUnsignedChar || code == kTypeUnsignedShort)
          setTypeCode(kTypeUnsignedInt, token->type);
      } else {
        compileError("Illegal operand");
      }
      return;
    case kTokenNot: {
      int32_t result = 0;
      if (code >= kTypeChar && code <= kTypeUnsignedLong) {
        result = token->value.u == 0;
      } else if (code == kTypePointer) {
        result = token->value.p.address == 0;
      } else if (isFloatingCode(code)) {
        result = token->value.d == 0.0;
      } else {
        compileError("Illegal operand");
        return;
      }
      // The whole value is cleared before the int is written, because a double or a pointer
      // occupies more than the int does and its other bytes would stay behind.
      token->value = Value{};
      token->value.i = result;
      setScalarType(token, kTypeInt);
      // The result is marked constant so that it can be folded again: for !!5 the first step gives
      // 0 and the second gives 1.
      if (token->type != nullptr) token->type->flags |= kTypeFlagConstant;
      return;
    }
    case kTokenIncrement:
    // Constants are sorted out before the step operators in applyUnaryOperator, so something like
    // 5++ ends here with an error.
    case kTokenDecrement: compileError("Illegal unary opertion"); return;
    default: compileError(" Invalid unary assignment"); return;
  }
}

// Applies an operator to a value already in the top cell. The caller must have run emitValue
// first, since the instructions emitted here take their operand from there.
void applyToValue(Token* token, int32_t op) {
  int32_t code = codeOf(token);
  switch (op) {
    case '*':
      if (code == kTypePointer || code == kTypeArray) {
        // No instruction is emitted. The pointer value on the stack is simply reinterpreted as the
        // address of an lvalue. Clearing loaded leaves the choice open: emitValue would read
        // through it, emitAssignment would write through it.
        token->type->code = kTypeIndirect;
        token->type->flags = 0;
        token->type->count = 0;
        token->loaded = 0;
      } else {
        compileError("Must have pointer");
      }
      return;
    case '+': return;
    case '-':
      // Narrow types are negated as int, and the token's type must follow because the result may
      // not fit the narrow one.
      if (code >= kTypeChar && code <= kTypeUnsignedShort) {
        setTypeCode(kTypeInt, token->type);
        code = kTypeInt;
      }
      switch (code) {
        case kTypeInt:
        case kTypeEnum: emit(token, OP_INT_NEG); return;
        case kTypeUnsignedInt: emit(token, OP_UINT_NEG); return;
        case kTypeLong: emit(token, OP_LONG_NEG); return;
        case kTypeUnsignedLong: emit(token, OP_ULONG_NEG); return;
        case kTypeFloat:
        case kTypeDouble: emit(token, OP_DOUBLE_NEG); return;
        default: compileError("Illegal operand"); return;
      }
    case '~':
      if (code >= kTypeChar && code <= kTypeUnsignedInt) {
        // The result is typed unsigned even when the operand was signed, at both widths.
        setScalarType(token, kTypeUnsignedInt);
        emit(token, OP_INT_COMPL);
      } else if (code == kTypeLong || code == kTypeUnsignedLong) {
        setScalarType(token, kTypeUnsignedLong);
        emit(token, OP_ULONG_COMPL);
      } else {
        compileError("Illegal operand");
      }
      return;
    case kTokenNot:
      if (code >= kTypeChar && code <= kTypeUnsignedInt) {
        emit(token, OP_INT_NOT);
      } else if (code == kTypeLong || code == kTypeUnsignedLong) {
        emit(token, OP_LONG_NOT);
      } else if (isFloatingCode(code)) {
        emit(token, OP_DOUBLE_NOT);
      } else if (code == kTypePointer) {
        emit(token, OP_PTR_NOT);
      } else {
        compileError("Illegal operand");
        return;
      }
      // Whatever was tested, the answer is an int. On the error path the type is left alone.
      setScalarType(token, kTypeInt);
      return;
    default: compileError(" Invalid unary assignment"); return;
  }
}

// Loads the left operand of "||" or "&&" and emits the jump past the right one. "||" is decided by
// a non-zero value and "&&" by a zero one, hence the two sets of jumps. The width of the value
// picks the opcode within a set, so it must be read after emitValue, which may have changed the
// type.
void emitTest(Token* token, int32_t placeholder, bool orTest) {
  emitValue(token);
  const int32_t code = codeOf(token);
  uint32_t opcode = 0;
  if (code >= kTypeChar && code <= kTypeUnsignedInt) {
    opcode = orTest ? OP_JUMP_IF_NOT_ZERO : OP_JUMP_IF_ZERO;
  } else if (code == kTypeLong || code == kTypeUnsignedLong) {
    opcode = orTest ? OP_JUMP_IF_NOT_ZERO_LONG : OP_JUMP_IF_ZERO_LONG;
  } else if (isFloatingCode(code)) {
    opcode = orTest ? OP_JUMP_IF_NOT_ZERO_DOUBLE : OP_JUMP_IF_ZERO_DOUBLE;
  } else if (code == kTypePointer) {
    opcode = orTest ? OP_JUMP_IF_NOT_ZERO_POINTER : OP_JUMP_IF_ZERO_POINTER;
  } else {
    compileError(orTest ? "syntax error near '||'" : "syntax error associated near '&&'");
    return;
  }
  // The offset is only a placeholder, because the length of the right operand's code is not known
  // yet. The caller has to patch it.
  emit(token, opcode, placeholder);
  setScalarType(token, kTypeInt);
}

// Sets the line of the block's last instruction (the callback's call and
// halt carry none).
void clearLastLine(CodeBlock* block) {
  if (block->count > 0) block->instructions[block->count - 1].line = 0;
}

}  // namespace

// Makes sure the operand's value is in the top cell, whichever of the four operand forms it has. A
// loaded token returns at once, so calling this twice emits the load once. Constants are tested
// before the type code, because a constant may have the same type code as a variable and its value
// would then be read as a slot.
void emitValue(Token* token) {
  if (token->loaded || token->type == nullptr) return;
  if (isConstant(token)) {
    loadConstant(token);
    return;
  }
  if (codeOf(token) == kTypeIndirect) {
    loadThroughPointer(token);
    return;
  }
  loadVariable(token);
}

void emitAssignment(Token* token) {
  TypeNode* type = token->type;
  const int32_t code = typeCode(type);
  if (code == kTypeIndirect) {
    const TypeNode* target = type->next;
    // For an lvalue through a pointer the qualifiers that count are those of the target: with
    // "const int* p", p itself may change but *p may not.
    if (target != nullptr && (target->flags & (kTypeFlagConstant | kTypeFlagReadOnly))) {
      compileError("Illegal assignment operation");
      return;
    }
    switch (typeCode(target)) {
      case kTypeChar:
      // Both signs of a width share a store; only the loads tell them apart, when the value is
      // widened.
      case kTypeUnsignedChar: emit(token, OP_STORE_CHAR_AT); break;
      case kTypeShort:
      case kTypeUnsignedShort: emit(token, OP_STORE_SHORT_AT); break;
      case kTypeInt:
      case kTypeEnum: emit(token, OP_INT_STORE_AT); break;
      case kTypeUnsignedInt: emit(token, OP_UINT_STORE_AT); break;
      case kTypeLong: emit(token, OP_LONG_STORE_AT); break;
      case kTypeUnsignedLong: emit(token, OP_ULONG_STORE_AT); break;
      case kTypeLongLong: emit(token, OP_LLONG_STORE_AT); break;
      case kTypeFloat: emit(token, OP_STORE_FLOAT_AT); break;
      case kTypeDouble: emit(token, OP_DOUBLE_STORE_AT); break;
      case kTypePointer:
        emit(token, isUnsafePointer(target) ? OP_STORE_WORD_AT : OP_PTR_STORE_AT);
        break;
      case kTypeStruct:
      case kTypeUnion: emit(token, OP_STRUCT_ASSIGN, typeSize(target)); break;
      default: compileError("Illegal lvalue"); return;
    }
    // The indirect node is dropped, so the token now describes the stored value with the target's
    // own type. The error paths return earlier and leave the token unloaded.
    token->type = popTypeNode(token->type);
    token->loaded = 1;
    return;
  }
  const int32_t frame = frameOf(token);
  const int32_t slot = slotOf(token);
  switch (code) {
    case kTypeChar:
    case kTypeUnsignedChar: emit(token, OP_STORE_CHAR, slot, frame); break;
    case kTypeShort:
    case kTypeUnsignedShort: emit(token, OP_STORE_SHORT, slot, frame); break;
    case kTypeInt:
    case kTypeEnum:
    case kTypeUnsignedInt: emit(token, OP_STORE_INT, slot, frame); break;
    case kTypeLong:
    case kTypeUnsignedLong: emit(token, OP_STORE_LONG, slot, frame); break;
    case kTypeLongLong: emit(token, OP_STORE_LONGLONG, slot, frame); break;
    case kTypeFloat: emit(token, OP_STORE_FLOAT, slot, frame); break;
    case kTypeDouble: emit(token, OP_STORE_DOUBLE, slot, frame); break;
    case kTypePointer:
      emit(token, isUnsafePointer(type) ? OP_STORE_UNSAFE_POINTER : OP_STORE_POINTER, slot, frame);
      break;
    case kTypeStruct:
    case kTypeUnion: emit(token, OP_STRUCT_ASSIGN, typeSize(type)); break;
    default: compileError(" Invalid assignment"); return;
  }
  token->loaded = 1;
}

// Constants are folded, and ordinary operators load the operand and work on the value. "++" and
// "--" need an operand that can still be stored to, so they require it to be unloaded.
void applyUnaryOperator(Token* token, int32_t op) {
  const bool step = op == kTokenIncrement || op == kTokenDecrement;
  if (isConstant(token)) {
    foldUnaryConstant(token, op);
    return;
  }
  if (!step) {
    emitValue(token);
    applyToValue(token, op);
    return;
  }
  // Looks at the front node only. For an lvalue through a pointer that is the indirect node, and
  // emitAssignment checks the qualifiers of the target behind it.
  if (token->type != nullptr && (token->type->flags & kTypeFlagReadOnly)) {
    compileError(op == kTokenIncrement ? "increment of read-only variable %s"
                                       : "decrement of read-only variable %s",
                 nameOf(token));
    return;
  }
  // A loaded token is a computed value, such as a sum, with no place to store the result.
  if (token->loaded) {
    compileError("Illegal lvalue");
    return;
  }
  // The store goes to the operand as it was declared, whatever type its
  // loaded value took.
  TypeNode* declared = copyType(token->type);
  // For a char variable this emits OP_LOAD_CHAR and an int add of 1, and the token is now an int.
  // Putting the declared type back and clearing loaded makes it a char variable again, so
  // emitAssignment picks OP_STORE_CHAR with the same slot.
  emitIncDec(token, op);
  setType(token, declared);
  token->loaded = 0;
  emitAssignment(token);
}

// Leaves the stepped value in the top cell without storing it; the store is up to the caller.
void emitIncDec(Token* token, int32_t op) {
  if (!token->loaded && codeOf(token) == kTypeIndirect) {
    // The address stays below the value for the store.
    emit(token, OP_DUPLICATE, 1);
    // Consumes the upper copy of the address and removes the indirect node from the type.
    emitValue(token);
    emitStep(token, op);
    // The node goes back in front, so the type says again that the address for a store lies below
    // the value. The token still counts as loaded, and a caller that wants to store must clear
    // that, as applyUnaryOperator does.
    TypeNode* indirect = newTypeNode(kTypeIndirect, token->type);
    if (indirect != nullptr) token->type = indirect;
    return;
  }
  emitValue(token);
  emitStep(token, op);
}

void emitOrTest(Token* token, int32_t placeholder) { emitTest(token, placeholder, true); }

void emitAndTest(Token* token, int32_t placeholder) { emitTest(token, placeholder, false); }

namespace {

// Applies "*" to a constant pointer. What happens depends on the pointed-to type: an object
// becomes an lvalue whose address is loaded as an immediate, an array just changes its type, and
// other types are refused or, for void, leave no code.
void derefConst(Token* token) {
  TypeNode* pointee = token->type != nullptr ? token->type->next : nullptr;
  const int32_t code = typeCode(pointee);
  const bool loadable = (code >= kTypeChar && code <= kTypeInt) ||
                        (code >= kTypeUnsignedInt && code <= kTypePointer) || isAggregateCode(code);
  if (loadable) {
    emitValueOperand(token, OP_PTR_LOAD_IMM, token->value);
    // The pointer node is exchanged for an indirect one. For a constant pointer to int the code so
    // far is one OP_PTR_LOAD_IMM, and a later emitValue adds OP_INT_LOAD_AT.
    token->type = popTypeNode(token->type);
    TypeNode* indirect = newTypeNode(kTypeIndirect, token->type);
    if (indirect != nullptr) token->type = indirect;
    token->loaded = 0;
  } else if (code == kTypeVoid) {
    token->type = popTypeNode(token->type);
    token->type->flags &= uint8_t(~kTypeFlagConstant);
  } else if (code == kTypeArray) {
    // An array and its first element share an address, so the value stays as it is and no code is
    // needed. With "int m[2][3]", *m is again a constant pointer, now to int, and can be folded
    // further.
    token->type = popTypeNode(token->type);
    setTypeCode(kTypePointer, token->type);
    token->type->count = 0;
    token->type->flags |= kTypeFlagConstant;
  } else {
    compileError("Unknown const in derefConst");
  }
}

}  // namespace

// Replaces a reference to a global object or function by a constant pointer known at compile time.
// Each error path returns before the token is changed, so a refused operand keeps its value and
// type.
void constantAddress(Token* token) {
  const int32_t code = codeOf(token);
  Value address{};
  switch (code) {
    case kTypePointer:
    case kTypeArray: {
      const StackCell* cell = globalCellOf(token->symbol);
      if (cell == nullptr) {
        compileError("Unknown type: need an lvalue");
        return;
      }
      // The pointer is copied out of the global's cell while compiling, so the constant is what
      // the cell holds at this moment, not what it may hold when the code runs.
      address.p = cell->value.p;
      decayType(token);
      break;
    }
    case kTypeStruct:
    case kTypeUnion: compileError("Illegal use of structure or uion: need an lvalue"); return;
    case kTypePrototype:
    case kTypeFunction:
      if (token->symbol == nullptr) {
        compileError("Unknown type: need an lvalue");
        return;
      }
      // A function has no cell to point at; its address is the same handle that loadVariable would
      // put into the code.
      address = functionValueOperand(token->symbol);
      putPointerInFront(token);
      break;
    case kTypeBuiltin:
      if (token->symbol == nullptr || token->symbol->value.u == kNoHandle) {
        compileError("No link to builtin function");
        return;
      }
      address.u = token->symbol->value.u;
      putPointerInFront(token);
      break;
    case kTypeHostBound: {
      const StackCell* cell = globalCellOf(token->symbol);
      if (typeCode(token->type->next) != kTypePointer || cell == nullptr) {
        compileError("Illegal use of reference variable: %s", nameOf(token));
        return;
      }
      const uint32_t at = cell->value.u;
      // The range covers exactly one object of the bound type: with an address of 0x1000 and a
      // size of 4 it runs from 0x1000 to 0x1004. The size must be taken before the next line pops
      // the host-bound node.
      address.p = SafePointer{at, at, at + uint32_t(typeSize(token->type->next))};
      token->type = popTypeNode(token->type);
      putPointerInFront(token);
      break;
    }
    default: compileError("Unknown type: need an lvalue"); return;
  }
  // Overwrites the slot that the value held until now. With the constant flag set and loaded
  // cleared, a later emitValue goes to loadConstant and emits the pointer as an immediate.
  token->value = address;
  token->type->flags |= kTypeFlagConstant;
  token->loaded = 0;
}

namespace {

// The sweep of a failed unit frees the callback code it made; a function
// record older than the unit must not keep it.
void dropCallbackCodeOfFailedUnit(void* info) {
  static_cast<FunctionInfo*>(info)->callbackCode = nullptr;
}

}  // namespace

// Builds a small block that calls the function and halts, and keeps it in the function's record.
// For a script function taking (int, double) it holds the function value, OP_ADJUST_TOP,
// OP_RESERVE_FRAME 2, a load and OP_PUSH_ARGUMENT for 0 and for 1, the count 2, OP_CALL and
// OP_HALT.
void makeCallbackCode(Token* token) {
  Symbol* function = token->symbol;
  if (function == nullptr) return;
  const int32_t functionCode = typeCode(function->type);
  if (!isFunctionCode(functionCode)) return;
  FunctionInfo* info = functionInfoOf(function->type);
  // Code that exists is kept, so repeated calls build it once. A "(void)" list passes this test
  // because it has one entry, of type void.
  if (info == nullptr || info->parameterCount == 0 || info->callbackCode != nullptr) return;
  const bool builtin = functionCode == kTypeBuiltin;
  Token code;
  initToken(&code);
  if (builtin) {
    Value operand{};
    operand.u = function->value.u;
    emitValueOperand(&code, OP_PTR_LOAD_IMM, operand);
  } else {
    emitValueOperand(&code, OP_PTR_LOAD_IMM, functionValueOperand(function));
  }
  emit(&code, OP_ADJUST_TOP, 1);
  // The single void entry is not an argument: no frame is reserved, nothing is pushed and the
  // count emitted below is 0.
  const bool noArguments = typeCode(info->parameters[0].type) == kTypeVoid;
  if (!noArguments) {
    emit(&code, OP_RESERVE_FRAME, info->parameterCount, 1);
    for (int32_t i = 0; i < info->parameterCount; ++i) {
      const TypeNode* type = info->parameters[i].type;
      if (typeCode(type) == kTypeEllipsis) {
        // A variable argument list cannot be laid out in advance. The error also sets up the exit
        // below, which throws the block away.
        compileError("\nError\n");
        continue;
      }
      Token argument;
      initToken(&argument);
      argument.type = copyType(type);
      // Marking the parameter constant makes emitValue emit a load-immediate of that type instead
      // of looking for a variable, as this token has no symbol.
      if (argument.type != nullptr) argument.type->flags |= kTypeFlagConstant;
      emitValue(&argument);
      emit(&argument, OP_PUSH_ARGUMENT, i, typeCode(type));
      // The argument's instructions now belong to the outer block, so only its type list is left
      // to free.
      appendCode(&code.block, &argument.block);
      freeTokenType(&argument);
    }
  }
  emit(&code, OP_INT_LOAD_IMM, noArguments ? 0 : info->parameterCount);
  emit(&code, builtin ? OP_CALL_BUILTIN : OP_CALL);
  clearLastLine(&code.block);
  emit(&code, OP_HALT);
  clearLastLine(&code.block);
  // No record is changed on this path, so callbackCode stays null and a later call can try again.
  if (errorFlag()) {
    freeCode(&code.block);
    return;
  }
  auto* stored = static_cast<CodeBlock*>(TRACKED_CALLOC(1, sizeof(CodeBlock)));
  if (stored == nullptr) {
    freeCode(&code.block);
    return;
  }
  *stored = code.block;
  // The copied struct shares its instruction storage with the local block, so ownership has passed
  // to the stored one and code.block must not be freed after this point.
  stored->name = function->label;
  info->callbackCode = stored;
  undoIfUnitFails(dropCallbackCodeOfFailedUnit, info);
}
