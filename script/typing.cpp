// Expression typing: conversions of loaded values and of constants, the
// binary operators with their operand rules and instruction families, and
// constant folding done exactly as the machine computes.
#include "script/typing.h"

#include "script/compiler.h"
#include "script/diagnostics.h"
#include "script/machine_ops.h"
#include "script/tokens.h"

using namespace typing;

namespace typing {

// Each family's table is spelled out from its opcode names, as the machine's
// handlers are, so a family cannot pick up another family's instruction.
#define LUDORA_FAMILY(F)                                                                           \
  Family {                                                                                         \
    .addImmediate = OP_##F##_ADD_IMM, .subtractImmediate = OP_##F##_SUB_IMM,                       \
    .loadImmediate = OP_##F##_LOAD_IMM, .loadAt = OP_##F##_LOAD_AT, .storeAt = OP_##F##_STORE_AT,  \
    .negate = OP_##F##_NEG, .add = OP_##F##_ADD, .subtract = OP_##F##_SUB, .divide = OP_##F##_DIV, \
    .multiply = OP_##F##_MUL, .less = OP_##F##_LT, .lessEqual = OP_##F##_LE, .equal = OP_##F##_EQ, \
    .notEqual = OP_##F##_NE, .greater = OP_##F##_GT, .greaterEqual = OP_##F##_GE,                  \
    .bitAnd = OP_##F##_AND, .bitOr = OP_##F##_OR, .bitXor = OP_##F##_XOR,                          \
    .remainder = OP_##F##_MOD, .shiftLeft = OP_##F##_SHL, .shiftRight = OP_##F##_SHR,              \
    .complement = OP_##F##_COMPL, .logicalNot = OP_##F##_NOT, .toDouble = OP_##F##_TO_DOUBLE,      \
  }

// The tables differ only in their opcodes, so an emitter picks a table once with familyOf and then
// works the same way for each integer type.
const Family kIntFamily = LUDORA_FAMILY(INT);
const Family kUnsignedFamily = LUDORA_FAMILY(UINT);
const Family kLongFamily = LUDORA_FAMILY(LONG);
const Family kUnsignedLongFamily = LUDORA_FAMILY(ULONG);
const Family kLongLongFamily = LUDORA_FAMILY(LLONG);

#undef LUDORA_FAMILY

// Small signed types and enums compute as int, small unsigned types as unsigned int. Floating,
// pointer and aggregate codes have no family and give null, so a caller must either test the
// result or pass only integer codes.
const Family* familyOf(int32_t code) {
  switch (code) {
    case kTypeChar:
    case kTypeShort:
    case kTypeInt:
    case kTypeEnum: return &kIntFamily;
    case kTypeUnsignedChar:
    case kTypeUnsignedShort:
    case kTypeUnsignedInt: return &kUnsignedFamily;
    case kTypeLong: return &kLongFamily;
    case kTypeUnsignedLong: return &kUnsignedLongFamily;
    case kTypeLongLong: return &kLongLongFamily;
    default: return nullptr;
  }
}

// Takes a token code and gives 0 for an operator without an integer instruction; integerEmitter
// reads that 0 as an illegal operator.
uint32_t familyOperator(const Family& family, int32_t op) {
  switch (op) {
    case '+': return family.add;
    case '-': return family.subtract;
    case '*': return family.multiply;
    case '/': return family.divide;
    case '%': return family.remainder;
    case kTokenShiftLeft: return family.shiftLeft;
    case kTokenShiftRight: return family.shiftRight;
    case kTokenBitAnd: return family.bitAnd;
    case kTokenBitOr: return family.bitOr;
    case kTokenBitXor: return family.bitXor;
    case kTokenLess: return family.less;
    case kTokenLessEqual: return family.lessEqual;
    case kTokenEqual: return family.equal;
    case kTokenNotEqual: return family.notEqual;
    case kTokenGreater: return family.greater;
    case kTokenGreaterEqual: return family.greaterEqual;
    default: return 0;
  }
}

bool isComparison(int32_t op) {
  return op == kTokenLess || op == kTokenLessEqual || op == kTokenEqual || op == kTokenNotEqual ||
         op == kTokenGreater || op == kTokenGreaterEqual;
}

void emit(Token* token, uint32_t opcode, int32_t immediate, int32_t ext) {
  emitImmediate(&token->block, opcode, immediate, ext);
}

void emitValueOperand(Token* token, uint32_t opcode, const Value& operand, int32_t ext) {
  emitInstruction(&token->block, opcode, &operand, ext);
}

// The token takes ownership of type and its old type is freed. The early return keeps a call with
// the token's present type from freeing the very node it is about to store.
void setType(Token* token, TypeNode* type) {
  if (token->type == type) return;
  freeTokenType(token);
  token->type = type;
}

void setScalarType(Token* token, int32_t code) { setType(token, newTypeNode(code, nullptr)); }

// The copy is made before setType frees the old type, so type may point into the token's own type.
// The qualifiers are dropped because the token now stands for a computed value, not for a constant
// or a read-only object.
void setValueType(Token* token, const TypeNode* type) {
  TypeNode* copy = copyType(type);
  if (copy != nullptr) copy->flags &= uint8_t(~(kTypeFlagConstant | kTypeFlagReadOnly));
  setType(token, copy);
}

// The step of pointer arithmetic in bytes. An untyped operand gives 0, and pointerEmitter refuses
// to add to or subtract from a pointer whose step is 0.
int32_t pointeeSize(const TypeNode* type) {
  if (type == nullptr) return 0;
  return typeSize(type->next);
}

}  // namespace typing

namespace {

// The character of an operator token, for the messages that show it.
char operatorCharacter(int32_t op) {
  // Only one character fits the message, so a shift shows the first character of its spelling, and
  // a code above 127 that has no row here, such as that of ==, shows as a question mark.
  switch (op) {
    case kTokenShiftLeft: return '<';
    case kTokenShiftRight: return '>';
    case kTokenBitAnd: return '&';
    case kTokenBitOr: return '|';
    case kTokenBitXor: return '^';
    case kTokenLess: return '<';
    case kTokenGreater: return '>';
    default: return op > 0 && op < 128 ? char(op) : '?';
  }
}

// Turns the token into a constant of a copy of type (flag 2 set).
void setConstantType(Token* token, const TypeNode* type) {
  // Copied first for the same reason as in setValueType. The constant flag is what isConstant
  // callers rely on to keep folding, so it is set here even when the source type lacks it.
  TypeNode* copy = copyType(type);
  if (copy != nullptr) {
    copy->flags &= uint8_t(~kTypeFlagReadOnly);
    copy->flags |= kTypeFlagConstant;
  }
  setType(token, copy);
}

// newTypeNode makes a fresh node, so the flag touches no type that another token owns.
void setConstantScalar(Token* token, int32_t code) {
  setScalarType(token, code);
  if (token->type != nullptr) token->type->flags |= kTypeFlagConstant;
}

void illegalCast() { compileError("Illegal cast operation"); }

bool isSignedSmall(int32_t code) {
  return code == kTypeChar || code == kTypeShort || code == kTypeInt || code == kTypeEnum;
}

// What a conversion turns into: an lvalue through a pointer or a function
// converts to its inner type.
const TypeNode* conversionTarget(const TypeNode* type) {
  // Wrappers may be nested, hence the loop: an indirect node around a function node around int
  // ends at int. The result may be null when the chain runs out, which castExpression treats like
  // void.
  while (type != nullptr && (type->code == kTypeIndirect || isFunctionCode(type->code)))
    type = type->next;
  return type;
}

// The conversion instruction that brings a loaded value of code to double,
// 0 for a double already, -1 when there is none.
int32_t toDoubleOpcode(int32_t code) {
  // Zero and -1 must be kept apart: zero means that no instruction is needed, -1 that the type
  // cannot become a double at all.
  if (isFloatingCode(code)) return 0;
  const Family* family = familyOf(code == kTypeUnsignedInt ? kTypeUnsignedInt : code);
  return family != nullptr ? int32_t(family->toDouble) : -1;
}

// The pointer checks of a conversion between pointers: pointed-to types,
// qualifiers and safety.
void checkPointerConversion(const TypeNode* from, const TypeNode* to, int32_t explicitCast) {
  // An explicit cast silences this warning and the qualifier error below, but not the safety check
  // at the end, which applies to both kinds of conversion.
  if (!explicitCast && !assignableType(from, to)) compileWarning("Suspicious pointer conversion");
  const TypeNode* fromPointee = from != nullptr ? from->next : nullptr;
  const TypeNode* toPointee = to != nullptr ? to->next : nullptr;
  const uint8_t qualifiers = kTypeFlagConstant | kTypeFlagReadOnly;
  // Only the loss of a qualifier on the pointed-to type counts: const char* to char* is an error,
  // char* to const char* passes.
  if (!explicitCast && fromPointee != nullptr && (fromPointee->flags & qualifiers) &&
      (toPointee == nullptr || !(toPointee->flags & qualifiers)))
    compileError("Cast loses const qualifier");
  if (!sameSafety(from, to)) compileError("Casting between safe and unsafe address");
}

// ---------------------------------------------------------------------------
// The emitters of the binary operators. Each leaves the result's type in the
// left token; the operator instruction goes at the end of the right token's
// code, which the expression parser appends behind the left one's.

int32_t integerEmitter(int32_t op, Token* left, Token* right, int32_t familyCode) {
  // familyCode must be an integer code, since the family is used without a null test;
  // emitByHigherCode passes nothing else.
  const Family* family = familyOf(familyCode);
  // Looked up before anything is emitted, so an illegal operator leaves both operands as they
  // were.
  const uint32_t instruction = familyOperator(*family, op);
  if (instruction == 0) {
    compileError("illegal binary operation to `%c'", operatorCharacter(op));
    return 0;
  }
  // Both operands come to the family's type: a constant by conversion to the
  // other operand's type, a loaded value by relabelling.
  if (!isConstant(left)) emitValue(left);
  if (!isConstant(right)) emitValue(right);
  // At most one operand is a constant here, as binhconst folds a pair of them. Converting it at
  // compile time costs no instruction: in n + 5 with n a long, the 5 simply becomes a long
  // constant before it is loaded below.
  if (isConstant(right)) castConstant(right, left, 0);
  if (isConstant(left)) castConstant(left, right, 0);
  emitValue(left);
  emitValue(right);
  emit(right, instruction);
  // The left token now describes the result. A comparison gives int whatever the family, so
  // comparing two unsigned longs does not yield an unsigned long.
  setScalarType(left, isComparison(op) ? kTypeInt : familyCode);
  left->loaded = 1;
  return 1;
}

// Works like integerEmitter, but mixed operands need real conversions: a constant is rewritten at
// compile time, a loaded integer gets an instruction. Remainder, shifts and bit operators have no
// double form and are refused before any code is added.
int32_t doubleEmitter(int32_t op, Token* left, Token* right) {
  uint32_t instruction = 0;
  switch (op) {
    case '+': instruction = OP_DOUBLE_ADD; break;
    case '-': instruction = OP_DOUBLE_SUB; break;
    case '*': instruction = OP_DOUBLE_MUL; break;
    case '/': instruction = OP_DOUBLE_DIV; break;
    case kTokenLess: instruction = OP_DOUBLE_LT; break;
    case kTokenLessEqual: instruction = OP_DOUBLE_LE; break;
    case kTokenEqual: instruction = OP_DOUBLE_EQ; break;
    case kTokenNotEqual: instruction = OP_DOUBLE_NE; break;
    case kTokenGreater: instruction = OP_DOUBLE_GT; break;
    case kTokenGreaterEqual: instruction = OP_DOUBLE_GE; break;
    default: compileError("illegal binary operation to `%c'", operatorCharacter(op)); return 0;
  }
  Token* operands[2] = {left, right};
  for (Token* operand : operands) {
    const int32_t code = codeOf(operand);
    if (isConstant(operand)) {
      // castConstant reads its target type from a token, so a temporary one is built around a
      // double node. The operand receives a copy of that node, which is why the temporary's own
      // type must be freed here.
      Token target;
      initToken(&target);
      target.type = newTypeNode(kTypeDouble, nullptr);
      castConstant(operand, &target, 0);
      freeTokenType(&target);
    } else if (!isFloatingCode(code)) {
      // The conversion is added to the operand's own block. For the left operand it therefore runs
      // while that value is still in the top cell, before the right operand is loaded.
      emitValue(operand);
      const int32_t conversion = toDoubleOpcode(code);
      if (conversion < 0) {
        compileError("Incompatible types");
        return 0;
      }
      emit(operand, uint32_t(conversion));
      setScalarType(operand, kTypeDouble);
    }
  }
  emitValue(left);
  emitValue(right);
  emit(right, instruction);
  setScalarType(left, isComparison(op) ? kTypeInt : kTypeDouble);
  left->loaded = 1;
  return 1;
}

// Brings an integer operand of a pointer comparison to the pointer's type.
void convertToPointer(Token* operand, const Token* pointer) {
  // Both conversions are implicit, so p == 0 passes silently while p == 5 draws the suspicious
  // pointer warning from castConstant.
  if (isConstant(operand)) {
    castConstant(operand, pointer, 0);
  } else {
    emitValue(operand);
    castExpression(operand, pointer, 0);
  }
}

// The result type of pointer arithmetic: an array operand becomes a pointer
// to its element.
TypeNode* pointerResultType(const TypeNode* type) {
  // The caller owns the copy and must hand it to setType or free it. For int[10] the code changes
  // to pointer and the count is cleared, while next still leads to int, so the element size
  // survives.
  TypeNode* copy = copyType(type);
  if (copy != nullptr) {
    if (copy->code == kTypeArray) {
      setTypeCode(kTypePointer, copy);
      copy->count = 0;
    }
    copy->flags &= uint8_t(~(kTypeFlagConstant | kTypeFlagReadOnly));
  }
  return copy;
}

// Handles, in this order, comparisons, pointer minus pointer, and pointer plus or minus integer,
// each with a folded form when both operands are constants. It returns 1 with the result described
// by the left token, or 0 after reporting an error.
int32_t pointerEmitter(int32_t op, Token* left, Token* right) {
  const bool comparison = isComparison(op);
  if (comparison) {
    if (!isPointerCode(codeOf(left))) convertToPointer(left, right);
    if (!isPointerCode(codeOf(right))) convertToPointer(right, left);
    uint32_t instruction = 0;
    switch (op) {
      case kTokenLess: instruction = OP_PTR_LT; break;
      case kTokenLessEqual: instruction = OP_PTR_LE; break;
      case kTokenEqual: instruction = OP_PTR_EQ; break;
      case kTokenNotEqual: instruction = OP_PTR_NE; break;
      case kTokenGreater: instruction = OP_PTR_GT; break;
      // Only >= can reach the default, because isComparison has already admitted the operator; the
      // same holds for the folded switch below.
      default: instruction = OP_PTR_GE; break;
    }
    // Folding compares the addresses alone, as unsigned words, so 0x80000000 is greater than
    // 0x7FFFFFFF. The other fields of the two SafePointers play no part.
    if (isConstant(left) && isConstant(right)) {
      const uint32_t a = left->value.p.address;
      const uint32_t b = right->value.p.address;
      int32_t result = 0;
      switch (op) {
        case kTokenLess: result = a < b; break;
        case kTokenLessEqual: result = a <= b; break;
        case kTokenEqual: result = a == b; break;
        case kTokenNotEqual: result = a != b; break;
        case kTokenGreater: result = a > b; break;
        default: result = a >= b; break;
      }
      // The whole value is cleared first so that nothing of the pointer stays behind the int. Both
      // addresses were read out before this.
      left->value = Value{};
      left->value.i = result;
      setConstantScalar(left, kTypeInt);
      return 1;
    }
    emitValue(left);
    emitValue(right);
    emit(right, instruction);
    setScalarType(left, kTypeInt);
    left->loaded = 1;
    return 1;
  }
  // The pointer goes on the left; for "+" the operands may come in either
  // order, and the tokens are exchanged with their code, so the code that
  // computes the pointer runs first.
  if (!isPointerCode(codeOf(left)) && isPointerCode(codeOf(right))) {
    // Subtraction is not commutative, so 3 - p is refused while 3 + p goes on as p + 3.
    if (op != '+') {
      compileError("Illegal pointer operation");
      return 0;
    }
    // The contents are exchanged, not the two pointers, so the result still ends up in the token
    // that the caller passed as left.
    swapTokens(left, right);
  }
  // The difference is counted in elements, not bytes: for 4-byte elements, 0x1010 - 0x1000 is 16
  // bytes and gives 4.
  if (op == '-' && isPointerCode(codeOf(right))) {
    if (!assignableType(left->type, right->type)) {
      compileError("Mixed pointer operation");
      return 0;
    }
    const int32_t size = pointeeSize(left->type);
    if (isConstant(left) && isConstant(right)) {
      // The subtraction is done on unsigned words and wraps; the signed division then keeps the
      // direction, so 0x1000 - 0x1010 gives -16 and, with 4-byte elements, -4. A size of 0 or 1
      // skips the division, which also rules out a zero divisor.
      int32_t difference = int32_t(left->value.p.address - right->value.p.address);
      if (size > 1)
        difference =
            int32_t(machine_ops::IntegerFamily<true>::divide(uint32_t(difference), uint32_t(size)));
      left->value = Value{};
      left->value.i = difference;
      setConstantScalar(left, kTypeInt);
      return 1;
    }
    emitValue(left);
    emitValue(right);
    emit(right, OP_PTR_DIFFERENCE);
    if (size > 1) {
      // The run-time form of the division above: a further cell on top takes the element size,
      // leaving the byte difference beneath it as the dividend.
      emit(right, OP_ADJUST_TOP, 1);
      emit(right, OP_INT_LOAD_IMM, size);
      emit(right, OP_INT_DIV);
    }
    setScalarType(left, kTypeInt);
    left->loaded = 1;
    return 1;
  }
  // Pointer plus pointer ends here, because the right operand must be an integer, as does a
  // pointer with a floating operand.
  if ((op != '+' && op != '-') || !isIntegerCode(codeOf(right))) {
    compileError("Illegal pointer operation");
    return 0;
  }
  const int32_t size = pointeeSize(left->type);
  if (size == 0) {
    compileError("Illegal pointer operation");
    return 0;
  }
  // Subtraction becomes addition of a negative step, so the code below needs no case for it: with
  // 4-byte elements, p - 3 has scale -4 and offset -12.
  const int32_t scale = op == '-' ? -size : size;
  // The array's count must be read now, since setType later frees the array type. It goes to
  // OP_INDEX with the scale; a plain pointer passes 0.
  const bool wasArray = codeOf(left) == kTypeArray;
  const int32_t count = wasArray ? left->type->count : 0;
  // This function owns result until setType takes it, so an error return in between has to free
  // it.
  TypeNode* result = pointerResultType(left->type);
  if (isConstant(right)) {
    // Integer constants whose code ranks above unsigned long are refused.
    if (codeOf(right) > kTypeUnsignedLong) {
      freeType(result);
      compileError("Illegal pointer operation");
      return 0;
    }
    // Multiplied as unsigned words so that an overflow wraps instead of being undefined in C++.
    const int32_t offset = int32_t(uint32_t(right->value.i) * uint32_t(scale));
    if (isConstant(left)) {
      // Two constants: the pointer constant itself moves.
      left->value.p.address += uint32_t(offset);
      // pointerResultType cleared the constant flag, so it has to be set again for the moved
      // pointer to remain foldable.
      setType(left, result);
      if (left->type != nullptr) left->type->flags |= kTypeFlagConstant;
      return 1;
    }
    emitValue(left);
    // The scaling is done at compile time: p + 3 with 4-byte elements loads 12 as a plain int and
    // adds it as bytes, so no scaling is left for run time.
    right->value = Value{};
    right->value.i = offset;
    setConstantScalar(right, kTypeInt);
    emitValue(right);
    emit(right, OP_PTR_PLUS_INT);
  } else {
    emitValue(left);
    emitValue(right);
    // Only a scale of exactly 1 can skip the scaling. p - n on a char pointer has scale -1 and
    // takes the OP_INDEX form, which applies the sign.
    if (scale == 1) {
      emit(right, OP_PTR_PLUS_INT);
    } else {
      emit(right, OP_INDEX, scale, count);
    }
  }
  // Ownership of result passes to the left token here, and the type it had before is freed.
  setType(left, result);
  left->loaded = 1;
  return 1;
}

// Decides from the type codes alone whether two loaded operands may meet. applyBinaryOperator asks
// it only when neither operand is a constant; with a constant, the emitters' own checks do this
// work.
bool ruleMatches(int32_t op, int32_t left, int32_t right) {
  const bool leftArithmetic = isArithmeticCode(left), rightArithmetic = isArithmeticCode(right);
  const bool leftInteger = isIntegerCode(left), rightInteger = isIntegerCode(right);
  const bool leftPointer = isPointerCode(left), rightPointer = isPointerCode(right);
  switch (op) {
    case '+':
      return (leftArithmetic && rightArithmetic) || (leftPointer && rightInteger) ||
             (leftInteger && rightPointer);
    case '-':
      return (leftArithmetic && rightArithmetic) || (leftPointer && (rightInteger || rightPointer));
    case '*':
    case '/': return leftArithmetic && rightArithmetic;
    case '%':
    case kTokenShiftLeft:
    case kTokenShiftRight:
    case kTokenBitAnd:
    case kTokenBitOr:
    case kTokenBitXor: return leftInteger && rightInteger;
    default:
      // A comparison may mix a number with a pointer at this stage; pointerEmitter then converts
      // the number and reports what cannot be converted. Aggregates fail here.
      return isComparison(op) && (leftArithmetic || leftPointer) &&
             (rightArithmetic || rightPointer);
  }
}

// The emitter by the higher code of the two operands.
int32_t emitByHigherCode(int32_t op, Token* left, Token* right, bool constantPath) {
  // Relies on the numeric order of the type codes: the operand with the higher code sets the type
  // of the operation, so int with double goes to doubleEmitter and any arithmetic type with a
  // pointer to pointerEmitter.
  const int32_t code = codeOf(left) > codeOf(right) ? codeOf(left) : codeOf(right);
  switch (code) {
    case kTypeChar:
    case kTypeShort:
    case kTypeInt:
    case kTypeEnum: return integerEmitter(op, left, right, kTypeInt);
    case kTypeUnsignedChar:
    case kTypeUnsignedShort:
      // Two loaded operands compute as int here, while an operation with a constant operand uses
      // the unsigned family, and the type of the result follows that choice.
      if (!constantPath) return integerEmitter(op, left, right, kTypeInt);
      return integerEmitter(op, left, right, kTypeUnsignedInt);
    case kTypeUnsignedInt: return integerEmitter(op, left, right, kTypeUnsignedInt);
    case kTypeLong:
    case kTypeUnsignedLong:
    case kTypeLongLong: return integerEmitter(op, left, right, code);
    case kTypeFloat:
    case kTypeDouble: return doubleEmitter(op, left, right);
    case kTypePointer:
    case kTypeArray: return pointerEmitter(op, left, right);
    default:
      if (constantPath)
        compileError("Unknown type in binhconst");
      else
        compileError("Incompatible types");
      return 0;
  }
}

// Folding in 32 bits, with the machine's own rules for division and shifts.
template <bool Signed>
bool foldWords(int32_t op, uint32_t a, uint32_t b, uint32_t* result) {
  using Ops = machine_ops::IntegerFamily<Signed>;
  // Unsigned words make +, - and * wrap without undefined behaviour. The sign matters only for
  // division, remainder, right shift and ordering: 0xFFFFFFFF < 1 is 1 when Signed is true,
  // because the word is -1, and 0 otherwise. A false return leaves result unset, so the caller
  // must not use it.
  switch (op) {
    case '+': *result = a + b; return true;
    case '-': *result = a - b; return true;
    case '*': *result = a * b; return true;
    case '/': *result = Ops::divide(a, b); return true;
    case '%': *result = Ops::remainder(a, b); return true;
    case kTokenShiftLeft: *result = machine_ops::shiftLeft(a, b); return true;
    case kTokenShiftRight: *result = Ops::shiftRight(a, b); return true;
    case kTokenBitAnd: *result = a & b; return true;
    case kTokenBitOr: *result = a | b; return true;
    case kTokenBitXor: *result = a ^ b; return true;
    case kTokenLess: *result = Ops::less(a, b); return true;
    case kTokenLessEqual: *result = Ops::lessEqual(a, b); return true;
    case kTokenEqual: *result = a == b; return true;
    case kTokenNotEqual: *result = a != b; return true;
    case kTokenGreater: *result = Ops::greater(a, b); return true;
    case kTokenGreaterEqual: *result = Ops::greaterEqual(a, b); return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void castExpression(Token* token, const Token* target, int32_t explicitCast) {
  // Loads the value, appends the instruction that the pair of source and target types calls for,
  // and finally relabels the token with the target type. Only the target's type is read, not its
  // code or value. An illegal pair returns before the relabelling, and with a missing type nothing
  // happens.
  if (token->type == nullptr || target == nullptr || target->type == nullptr) return;
  emitValue(token);
  int32_t targetCode = typeCode(target->type);
  if (targetCode == kTypeVoid) {
    setScalarType(token, kTypeVoid);
    return;
  }
  const TypeNode* to = conversionTarget(target->type);
  targetCode = typeCode(to);
  // A function type ends up here once its wrapper is stripped, if what it returns is void.
  if (to == nullptr || targetCode == kTypeVoid) {
    setScalarType(token, kTypeVoid);
    return;
  }
  const int32_t from = codeOf(token);
  // In this and the following branches, an integer target without an instruction of its own needs
  // no code: control falls through to the relabelling at the end, as for int to long.
  if (isSignedSmall(from)) {
    if (targetCode == kTypeUnsignedChar) {
      emit(token, OP_ZERO_EXTEND_BYTE);
    } else if (targetCode == kTypeUnsignedShort) {
      emit(token, OP_ZERO_EXTEND_SHORT);
    } else if (isFloatingCode(targetCode)) {
      emit(token, OP_INT_TO_DOUBLE);
    } else if (targetCode == kTypePointer) {
      emit(token, OP_INT_TO_POINTER);
      // The instruction is the same for both kinds of cast; an explicit one only silences the
      // warning.
      if (!explicitCast) compileWarning("Suspicious pointer conversion");
    } else if (targetCode == kTypeEnum || !isIntegerCode(targetCode)) {
      illegalCast();
      return;
    }
  } else if (from == kTypeUnsignedChar || from == kTypeUnsignedShort || from == kTypeUnsignedInt) {
    // Unlike signed values, these have no conversion to a pointer, not even by an explicit cast.
    if (isFloatingCode(targetCode)) {
      emit(token, OP_UINT_TO_DOUBLE);
    } else if (!isIntegerCode(targetCode)) {
      illegalCast();
      return;
    }
  } else if (from == kTypeLong || from == kTypeUnsignedLong) {
    // Within the 32-bit types a change of sign is only a new label, but widening to long long
    // depends on the source's sign, hence two instructions.
    const bool isSigned = from == kTypeLong;
    if (targetCode == kTypeLongLong) {
      emit(token, isSigned ? OP_LONG_TO_LONGLONG : OP_ULONG_TO_LONGLONG);
    } else if (isFloatingCode(targetCode)) {
      emit(token, isSigned ? OP_LONG_TO_DOUBLE : OP_ULONG_TO_DOUBLE);
    } else if (!isIntegerCode(targetCode)) {
      illegalCast();
      return;
    }
  } else if (from == kTypeLongLong) {
    // Long long converts to integer types only; floating and pointer targets are errors.
    if (!isIntegerCode(targetCode)) {
      illegalCast();
      return;
    }
  } else if (isFloatingCode(from)) {
    // The instruction depends on the target's group, not on its sign: long and unsigned long share
    // one, and the types from char to unsigned int share another.
    if (targetCode == kTypeLong || targetCode == kTypeUnsignedLong) {
      emit(token, OP_DOUBLE_TO_ULONG);
    } else if (targetCode == kTypeLongLong) {
      emit(token, OP_DOUBLE_TO_LONGLONG);
    } else if (isIntegerCode(targetCode)) {
      emit(token, OP_DOUBLE_TO_UINT);
    } else if (isFloatingCode(targetCode)) {
      // The value stays a double; a store narrows it.
    } else {
      illegalCast();
      return;
    }
  } else if (from == kTypePointer) {
    // The char types are missing on purpose of this list's test, so a pointer cast to char falls
    // to the error below.
    if (targetCode == kTypeShort || targetCode == kTypeUnsignedShort || targetCode == kTypeInt ||
        targetCode == kTypeUnsignedInt) {
      emit(token, OP_PTR_TO_INT);
    } else if (targetCode == kTypeLong || targetCode == kTypeUnsignedLong) {
      emit(token, OP_PTR_TO_LONG);
    } else if (targetCode == kTypePointer) {
      // No instruction is emitted between pointer types: the value stays as it is and only the
      // checks and the new label remain.
      checkPointerConversion(token->type, to, explicitCast);
    } else {
      illegalCast();
      return;
    }
  } else if (from == kTypeArray) {
    // An array becomes a pointer without an instruction. An implicit conversion warns when the
    // element types differ, and the only other legal target is the same array type.
    if (targetCode == kTypePointer) {
      if (!explicitCast && !sameType(token->type->next, to->next))
        compileWarning("Suspicious pointer conversion");
    } else if (targetCode != kTypeArray || !sameType(token->type, to)) {
      illegalCast();
      return;
    }
  } else if (isAggregateCode(from)) {
    // Structures have no conversions, so the cast is legal only as a no-op between equal types.
    if (!sameType(token->type, to)) {
      illegalCast();
      return;
    }
  } else {
    illegalCast();
    // After the error the token still gets the target's code, so the code that follows sees the
    // type it asked for.
    if (token->type != nullptr) setTypeCode(targetCode, token->type);
    return;
  }
  // The shared exit of the legal conversions. The copy loses the target's qualifiers, so
  // converting an int to the type of a const double variable yields a plain double value.
  setValueType(token, to);
  token->loaded = 1;
}

// The compile-time counterpart of castExpression: it rewrites the token's value and adds no code.
// Non-constants are passed on to castExpression, so a caller may use this for either kind.
void castConstant(Token* token, const Token* target, int32_t explicitCast) {
  if (token->type == nullptr || target == nullptr || target->type == nullptr) return;
  if (!isConstant(token)) {
    castExpression(token, target, explicitCast);
    return;
  }
  const TypeNode* to = target->type;
  // An lvalue target is typed as an indirect node around its real type, and the constant must take
  // that inner type.
  if (typeCode(to) == kTypeIndirect) to = to->next;
  const int32_t targetCode = typeCode(to);
  const int32_t from = codeOf(token);
  if (targetCode == kTypeVoid) {
    setConstantScalar(token, kTypeVoid);
    return;
  }
  // This range test and the one for the long types below depend on the type codes being numbered
  // in order.
  if (targetCode >= kTypeChar && targetCode <= kTypeUnsignedInt) {
    if (isFloatingCode(from)) {
      // The double is read out before the value is cleared, because both share the same storage.
      // Clearing also removes the half of the double that the word does not overwrite. A constant
      // 3.9 becomes 3.
      const uint32_t word = machine_ops::truncateToWord(token->value.d);
      token->value = Value{};
      token->value.u = word;
    } else if (!isIntegerCode(from)) {
      illegalCast();
      return;
    } else if (isSignedSmall(from) && targetCode == kTypeUnsignedChar) {
      // As the loaded value converts (OP_ZERO_EXTEND_BYTE,
      // OP_ZERO_EXTEND_SHORT), so that a folded cast and the same cast at run
      // time agree.
      token->value.u &= 0xffu;
    } else if (isSignedSmall(from) && targetCode == kTypeUnsignedShort) {
      // An int constant -1 becomes 0xFFFF, that is 65535.
      token->value.u &= 0xffffu;
    }
  } else if (targetCode >= kTypeLong && targetCode <= kTypeLongLong) {
    // Integer constants already hold their 32-bit word, so they only change label here: -1 as an
    // unsigned long is 0xFFFFFFFF.
    if (isFloatingCode(from)) {
      const uint32_t word = machine_ops::truncateToWord(token->value.d);
      token->value = Value{};
      token->value.u = word;
    } else if (!isIntegerCode(from)) {
      illegalCast();
      return;
    }
  } else if (isFloatingCode(targetCode)) {
    // The source's sign decides how the word is read: 0xFFFFFFFF becomes 4294967295.0 from an
    // unsigned type and -1.0 from int. A floating source keeps its value.
    if (isUnsignedCode(from)) {
      const double value = double(token->value.u);
      token->value = Value{};
      token->value.d = value;
    } else if (isIntegerCode(from)) {
      const double value = double(token->value.i);
      token->value = Value{};
      token->value.d = value;
    } else if (!isFloatingCode(from)) {
      compileError("Illegal floating point operation");
      return;
    }
  } else if (targetCode == kTypePointer) {
    if (isIntegerCode(from)) {
      const uint32_t address = token->value.u;
      // Zero is the usual null pointer constant and needs no cast; another integer does, or it
      // draws the warning.
      if (address != 0 && !explicitCast) compileWarning("Suspicious pointer conversion");
      // The pointer made from a number covers exactly one object of the pointed-to type: 0x2000
      // cast to a pointer to a 4-byte int gets 0x2004 as its end. Void has no object size to use,
      // so 4 bytes are taken.
      int32_t size = typeCode(to->next) == kTypeVoid ? 4 : typeSize(to->next);
      // The null pointer constant reaches nothing, so a dereference of it
      // fails the access check instead of touching address 0.
      if (address == 0) size = 0;
      token->value = Value{};
      token->value.p = SafePointer{address, address, address + uint32_t(size)};
    } else if (isPointerCode(from)) {
      // Only the type changes; the SafePointer keeps its address and its limits, even if the new
      // pointed-to type is larger.
      if (!explicitCast && !assignableType(token->type, to))
        compileWarning("Suspicious pointer conversion");
    } else {
      illegalCast();
      return;
    }
  } else if (isAggregateCode(targetCode)) {
    if (!sameType(token->type, to)) {
      illegalCast();
      return;
    }
  } else {
    setTypeCode(targetCode, token->type);
    return;
  }
  // The shared exit of the legal conversions. The token stays a constant, now of the target type,
  // so it can be folded further.
  setConstantType(token, to);
}

// Both tokens must be constants. The result replaces the left token's value and type, the right
// token serves only as input, and no instruction is emitted.
void foldConstants(Token* left, Token* right, int32_t op) {
  const int32_t leftCode = codeOf(left);
  const int32_t rightCode = codeOf(right);
  // Pointer arithmetic must leave before the balancing below, which would turn the integer of p +
  // 1 into a pointer and lose the scaling by element size.
  if ((isPointerCode(leftCode) || isPointerCode(rightCode)) && !isComparison(op)) {
    pointerEmitter(op, left, right);
    return;
  }
  // The constant with the lower type code takes the other's type: in 1 + 2.5 the 1 becomes 1.0. A
  // number compared with a pointer becomes a pointer in the same way.
  if (leftCode < rightCode) {
    castConstant(left, right, 0);
  } else if (rightCode < leftCode) {
    castConstant(right, left, 0);
  }
  // Read again, because the cast may have given the left token a new type.
  const int32_t code = codeOf(left);
  const bool comparison = isComparison(op);
  uint32_t result = 0;
  switch (code) {
    case kTypeChar:
    case kTypeShort:
    case kTypeInt:
    case kTypeEnum:
    case kTypeLong:
      if (!foldWords<true>(op, left->value.u, right->value.u, &result)) {
        compileError("illegal binary operation to `%c'", operatorCharacter(op));
        return;
      }
      left->value = Value{};
      left->value.u = result;
      // A long comparison must be relabelled as int, as integerEmitter does at run time; the other
      // results here keep the operands' type.
      if (comparison && code == kTypeLong) setConstantScalar(left, kTypeInt);
      return;
    case kTypeUnsignedChar:
    case kTypeUnsignedShort:
    case kTypeUnsignedInt:
    case kTypeUnsignedLong:
      // Unsigned rules: 1 - 2 gives 0xFFFFFFFF, which then compares as greater than 1.
      if (!foldWords<false>(op, left->value.u, right->value.u, &result)) {
        compileError("illegal binary operation to `%c'", operatorCharacter(op));
        return;
      }
      left->value = Value{};
      left->value.u = result;
      if (comparison) setConstantScalar(left, kTypeInt);
      return;
    case kTypeFloat:
    case kTypeDouble: {
      // Both operands are copied out, since the left value is cleared before the comparisons below
      // use them.
      const double a = left->value.d;
      const double b = right->value.d;
      double value = 0;
      switch (op) {
        case '+': value = a + b; break;
        case '-': value = a - b; break;
        case '*': value = a * b; break;
        // As the machine divides: by 0.0 the left operand stays.
        case '/': value = b == 0.0 ? a : a / b; break;
        // Comparisons pass through with value unused and are computed below; remainder, shifts and
        // bit operators are errors.
        default:
          if (!comparison) {
            compileError("illegal binary operation to `%c'", operatorCharacter(op));
            return;
          }
          break;
      }
      left->value = Value{};
      if (comparison) {
        switch (op) {
          case kTokenLess: left->value.i = a < b; break;
          case kTokenLessEqual: left->value.i = a <= b; break;
          case kTokenEqual: left->value.i = a == b; break;
          case kTokenNotEqual: left->value.i = a != b; break;
          case kTokenGreater: left->value.i = a > b; break;
          default: left->value.i = a >= b; break;
        }
        // The value now holds an int where a double was, so the type has to change with it.
        setConstantScalar(left, kTypeInt);
      } else {
        left->value.d = value;
      }
      return;
    }
    case kTypePointer:
    case kTypeArray:
      if (!comparison) {
        compileError("Illegal constant pointer operation");
        return;
      }
      // After the balancing both operands are pointer constants, and pointerEmitter folds their
      // comparison without emitting code.
      pointerEmitter(op, left, right);
      return;
    default: compileError("Illegal constants"); return;
  }
}

// Handles an operator with at least one constant operand. Two constants fold and return 1;
// otherwise code is emitted and the emitter's result is returned.
int32_t binhconst(int32_t op, Token* left, Token* right) {
  if (isConstant(left) && isConstant(right)) {
    foldConstants(left, right, op);
    return 1;
  }
  // A left constant is loaded before the emitter runs, while a right one is left for the emitter
  // to convert at compile time.
  if (isConstant(left)) emitValue(left);
  return emitByHigherCode(op, left, right, true);
}

// The entry for binary operators: constants go to binhconst, loaded operands pass ruleMatches and
// then the emitter for the higher type code. A return of 0 means that an error has been reported.
int32_t applyBinaryOperator(int32_t op, Token* left, Token* right) {
  // Unsigned int and unsigned long compute alike; the long row serves both.
  if (codeOf(left) == kTypeUnsignedInt) setTypeCode(kTypeUnsignedLong, left->type);
  // The relabelling is done in place and carries into the result, so the sum of two unsigned int
  // operands has type unsigned long.
  if (codeOf(right) == kTypeUnsignedInt) setTypeCode(kTypeUnsignedLong, right->type);
  if (isConstant(left) || isConstant(right)) return binhconst(op, left, right);
  // Checked before any emitter runs, so that mismatched operands add no code.
  if (!ruleMatches(op, codeOf(left), codeOf(right))) {
    compileError("Incompatible types");
    return 0;
  }
  return emitByHigherCode(op, left, right, false);
}

// Brings the second and third operands of a conditional expression to one type, changing whichever
// token has to give way. Long long is kept out of the arithmetic types here, so it pairs only with
// itself unless the middle operand is a constant.
void balanceConditional(Token* middle, Token* third) {
  const int32_t middleCode = codeOf(middle);
  const int32_t thirdCode = codeOf(third);
  const bool middleArithmetic = isArithmeticCode(middleCode) && middleCode != kTypeLongLong;
  const bool thirdArithmetic = isArithmeticCode(thirdCode) && thirdCode != kTypeLongLong;
  // These checks run only for a non-constant middle operand; a constant one goes straight to the
  // arithmetic balancing at the end.
  if (!isConstant(middle)) {
    if (middleArithmetic && isPointerCode(thirdCode)) {
      illegalCast();
      return;
    }
    if (middleCode == kTypePointer) {
      // This lets c ? p : 0 work: the constant 0 takes the type of p and becomes a null pointer.
      if (isConstant(third) && !sameType(middle->type, third->type)) {
        castConstant(third, middle, 0);
      } else if (!isPointerCode(thirdCode)) {
        illegalCast();
      }
      return;
    }
    if (isAggregateCode(middleCode)) {
      if (!sameType(middle->type, third->type)) illegalCast();
      return;
    }
    // In c ? text : p with text a char array, the middle operand is loaded and retyped as char*,
    // so both branches yield a pointer.
    if (middleCode == kTypeArray && thirdCode == kTypePointer) {
      if (!sameType(middle->type->next, third->type->next))
        compileWarning("Suspicious pointer conversion");
      emitValue(middle);
      TypeNode* pointer = pointerResultType(middle->type);
      setType(middle, pointer);
      return;
    }
    // Different type codes are allowed only if both are arithmetic, since only those can be
    // balanced below.
    if (middleCode != thirdCode && !(middleArithmetic && thirdArithmetic)) {
      illegalCast();
      return;
    }
  }
  if (!middleArithmetic || !thirdArithmetic || middleCode == thirdCode) return;
  // As with the binary operators, the lower type code gives way: in c ? n : 2.5 with n an int, n
  // is converted to double.
  Token* lower = middleCode < thirdCode ? middle : third;
  const Token* higher = middleCode < thirdCode ? third : middle;
  if (isConstant(lower)) {
    castConstant(lower, higher, 0);
  } else {
    // The conversion is added to the lower operand's own block, so it belongs to that branch's
    // code and leaves the other branch unchanged.
    castExpression(lower, higher, 0);
  }
}
