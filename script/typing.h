// Helpers shared by the expression typing (script/typing.cpp) and the code
// generator (script/codegen.cpp): the classes of type codes, the
// instruction families and small operations on operand tokens. The entry
// points themselves are declared in script/compiler.h.
#pragma once

#include <cstdint>

#include "script/code.h"
#include "script/opcodes.h"
#include "script/token.h"
#include "script/value.h"

namespace typing {

inline bool isIntegerCode(int32_t code) { return code >= kTypeChar && code <= kTypeLongLong; }
inline bool isArithmeticCode(int32_t code) { return code >= kTypeChar && code <= kTypeDouble; }
inline bool isFloatingCode(int32_t code) { return code == kTypeFloat || code == kTypeDouble; }
inline bool isPointerCode(int32_t code) { return code == kTypePointer || code == kTypeArray; }
inline bool isAggregateCode(int32_t code) { return code == kTypeStruct || code == kTypeUnion; }
using ::isFunctionCode;
// The unsigned codes whose values convert as unsigned numbers.
inline bool isUnsignedCode(int32_t code) {
  return code == kTypeUnsignedChar || code == kTypeUnsignedShort || code == kTypeUnsignedInt ||
         code == kTypeUnsignedLong;
}

// The instructions of one integer family, by operation.
struct Family {
  uint32_t addImmediate, subtractImmediate, loadImmediate, loadAt, storeAt, negate;
  uint32_t add, subtract, divide, multiply;
  uint32_t less, lessEqual, equal, notEqual, greater, greaterEqual;
  uint32_t bitAnd, bitOr, bitXor, remainder, shiftLeft, shiftRight, complement, logicalNot;
  uint32_t toDouble;
};
extern const Family kIntFamily;
extern const Family kUnsignedFamily;
extern const Family kLongFamily;
extern const Family kUnsignedLongFamily;
extern const Family kLongLongFamily;

// The family that computes values of the code: int for char, short, int and
// enum; unsigned for their unsigned forms; long; unsigned long; long long.
// Null for every other code.
const Family* familyOf(int32_t code);
// The family's instruction for a binary operator token; 0 when it has none.
uint32_t familyOperator(const Family& family, int32_t op);
// 1 for the six comparison operators.
bool isComparison(int32_t op);

// An unloaded constant: its value is in the token.
inline bool isConstant(const Token* token) {
  return !token->loaded && token->type != nullptr && (token->type->flags & kTypeFlagConstant);
}
inline int32_t codeOf(const Token* token) { return typeCode(token->type); }

// Appends an instruction to the token's code.
void emit(Token* token, uint32_t opcode, int32_t immediate = 0, int32_t ext = 0);
void emitValueOperand(Token* token, uint32_t opcode, const Value& operand, int32_t ext = 0);
// Gives the token a new type list (freeing the old one).
void setType(Token* token, TypeNode* type);
// A single node of the code as the token's whole type.
void setScalarType(Token* token, int32_t code);
// Replaces the token's type by a copy of type, as a value: the constant and
// read-only flags of the first node cleared.
void setValueType(Token* token, const TypeNode* type);

// The size of what a pointer or array type points to: a pointer to void
// counts 4 when constants are converted, 0 where arithmetic would scale.
int32_t pointeeSize(const TypeNode* type);

}  // namespace typing
