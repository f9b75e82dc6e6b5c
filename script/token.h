// The token record and its handling.
#pragma once

#include <cstdint>

#include "script/code.h"
#include "script/value.h"

struct Symbol;

// The record in which the lexer delivers a token and every parse routine
// builds what it parsed.
struct Token {
  uint16_t code;      // the token code
  int32_t nameSpace;  // of an identifier
  uint8_t loaded;     // 1 once code leaves the operand's value in the top cell
  uint8_t storage;    // storage class of a declaration
  Symbol* symbol;
  CodeBlock block;  // the operand's instructions
  TypeNode* type;   // owned
  // A constant's value, an identifier's Symbol in the first word, or a
  // string constant's SafePointer.
  Value value;
};

void initToken(Token* token);
void freeTokenType(Token* token);
// b's code is appended to a's; a keeps its type or takes a copy of b's; b's
// type is freed.
void joinTokens(Token* a, Token* b);
void swapTokens(Token* a, Token* b);
