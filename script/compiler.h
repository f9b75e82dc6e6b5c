// The script compiler's shared internal header: the recursive-descent parser
// (declarations, statements, expressions) and the code generator that types
// its operands and emits instructions, as the driver and each other call
// them. Not for the engine, which reaches the interpreter only through the
// driver.
//
// Conventions shared by every routine here:
// - A parse routine reads its own tokens from the lexer (nextToken) and gives
//   back (ungetToken) the first one it does not use. The Token* it receives is
//   the operand it builds: initToken'ed by the caller, owning its code block
//   and its type list; the caller frees both (freeCode, freeTokenType) unless
//   it joins them into its own (joinTokens, appendCode).
// - Operators are token codes: '+', '-', '*', '/', '%', '~', '!', '&', and the
//   codes of script/tokens.h for the others (kTokenShiftLeft, kTokenLess, ...).
// - An operand is an unloaded constant (type flag kTypeFlagConstant, value in
//   the token), an unloaded variable reference (symbol set, slot in the
//   value's first word), an lvalue through a pointer (kTypeIndirect node in
//   front; its address computed by the token's code) or a loaded value
//   (token.loaded = 1).
// - Local slots are numbered by the compile-time counter in CompilerState,
//   never by the live local stack pointer, so a unit compiled while a script
//   runs gets frame-relative slots all the same.
#pragma once

#include <cstdint>

#include "script/code.h"
#include "script/symbols.h"
#include "script/token.h"
#include "script/value.h"

// ---------------------------------------------------------------------------
// Parser state, one per process. resetCompilerState clears it at the start of
// each unit. A unit compiled while a script runs (a built-in that compiles
// script text) finds it idle, since a unit runs only once its compile is
// over, and numbers its slots from 0 like any other.
struct CompilerState {
  // Scope and function context (declarations and statements).
  int32_t level;           // 1 at file scope; +1 per parameter list, block, member list
  int32_t inFunctionBody;  // labels and goto allowed
  int32_t functionDepth;   // function bodies being compiled; return allowed
  Token* currentFunction;  // the function whose body is compiled, null outside
  int32_t parameterDepth;  // > 0 while a parameter list is read
  int32_t abstractDepth;   // > 0 while an abstract declarator of a type name is read
  Token* enclosingStruct;  // the struct or union whose member list is read
  int32_t binding;         // the address expression of "type name @ address" is read

  // Frame bookkeeping of local storage (declarations and statements).
  int32_t localCount;  // local cells allocated so far: the next local slot
  int32_t localMax;    // the most local cells seen since the frame was closed
  int32_t areaOffset;  // next byte of the local aggregate area
  int32_t areaMax;     // the largest area seen since the frame was closed

  // Statements.
  int32_t statementDepth;  // open parseStatement calls
  int32_t breakDepth;      // open loops and switches
  int32_t continueDepth;   // open loops
  int32_t switchDepth;

  // Expressions.
  int32_t noDecay;       // > 0 while the operand of sizeof or unary & is parsed
  int32_t memberLookup;  // > 0 while the name after "." or "->" is read
};
CompilerState& compilerState();
// Clears the state for a new unit: level 1, no function, counters 0.
void resetCompilerState();

// ---------------------------------------------------------------------------
// Declarations (script/declarations.cpp).

// Whether a token code begins a declaration (storage classes, type
// specifiers, qualifiers, typedef names).
int32_t beginsDeclaration(int32_t code);

// 1 after a whole declaration with its ';'; 0, the token given back, when the
// next token cannot begin one. The code of run-time initialisers is appended
// to token's block.
int32_t parseDeclaration(Token* token);
void bindAddress(Token* token);
void parseInitialiser(Token* token);
// 1 with the type of a cast or sizeof operand in token->type; 0, the token
// given back, when no type name begins here.
int32_t parseTypeName(Token* token);
// Fills token as a reference to a new compiler temporary of a copy of type at
// level (its symbol, type, slot); 0 when it cannot be made.
int32_t declareTemporary(const TypeNode* type, int32_t level, Token* token);
// Releases the local slots and aggregate-area share of the temporaries made
// since the last call, when nothing was allocated above them.
void releaseTemporaries();

// ---------------------------------------------------------------------------
// Statements (script/statements.cpp).

void resetParserState();
// Parses until the end of input into block and ends it with a halt.
void parseUnit(CodeBlock* block);
void parseStatement(Token* token);
// when: 0 jump if zero, 1 jump if not zero.
void emitConditionalJump(Token* token, int32_t offset, int32_t typeCode, int32_t when);
// 1 for a variable of scope level 2 or more that is not static, 0 for other
// variables, -1 when the token names no variable.
int32_t isAutoVariable(const Token* token);

// ---------------------------------------------------------------------------
// Expressions (script/expressions.cpp).

using ParseRoutine = void (*)(Token* token);

void parseExpression(Token* token);
void parseCommaExpression(Token* token);
void parseCommaOperand(Token* token);
void parseConditional(Token* token);

// ---------------------------------------------------------------------------
// Typing and code generation (script/typing.cpp, script/codegen.cpp).

// Placeholder offset of the short-circuit jumps until they are patched.
inline constexpr int32_t kShortCircuitPlaceholder = 0x7FFFFFFF;

// On the lvalue-through-pointer node in front of a call's function type:
// the call instruction is still to come, emitted when the result is loaded.
// `*fp` has the same nodes without it: there the address is the function's.
inline constexpr uint8_t kTypeFlagPendingCall = 0x40;
static_assert((kTypeFlagPendingCall &
               (kTypeFlagConstant | kTypeFlagReadOnly | kTypeFlagTemporary | kTypeFlagUnsafe)) == 0,
              "the pending-call flag is a type flag of its own");

void emitValue(Token* token);
// Appends the store into the operand (an unloaded variable reference or an
// lvalue through a pointer) of the value in the top cell, and marks the token
// loaded. For a struct or union target it appends the copy (OP_STRUCT_ASSIGN),
// so the caller puts the destination address in the cell below the value's
// address first, as for an lvalue through a pointer.
void emitAssignment(Token* token);
// explicitCast: 1 for a cast written in the text (no pointer warnings).
void castExpression(Token* token, const Token* target, int32_t explicitCast);
void castConstant(Token* token, const Token* target, int32_t explicitCast);
// Types the pair and emits: conversions and loads go into the operand they
// belong to, the operator instruction at the end of right's code; the caller
// then appends OP_ADJUST_TOP 1 and right's code behind left's. The result's
// type is left in left (loaded), or, for two constants, the folded constant in
// left (right's code is empty). For "+" with the pointer on the right the two
// records are exchanged, so left is always the operand whose code runs first. 0
// when no rule matches or the operation is refused.
int32_t applyBinaryOperator(int32_t op, Token* left, Token* right);
int32_t binhconst(int32_t op, Token* left, Token* right);
void foldConstants(Token* left, Token* right, int32_t op);
void applyUnaryOperator(Token* token, int32_t op);
void emitIncDec(Token* token, int32_t op);
void emitOrTest(Token* token, int32_t placeholder);
void emitAndTest(Token* token, int32_t placeholder);
void balanceConditional(Token* middle, Token* third);
void constantAddress(Token* token);
void makeCallbackCode(Token* token);
