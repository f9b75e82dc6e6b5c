// The sources the interpreter's messages and its error recovery read from:
// the current line of the input, and the lexer's tokens. The preprocessor
// and the lexer install them; until then the line is 0 and the input is
// empty.
#pragma once

#include <cstdint>

// Where messages and instructions take their line: the current input
// source's line, counted from 1. Until the preprocessor installs its source
// the line is 0.
using LineSource = int32_t (*)();
void setLineSource(LineSource source);
int32_t currentSourceLine();

// The lexer's side of the parser's error recovery (expectToken). Token codes
// are the lexer's (script/tokens.h): kTokenEndOfInput ends the input and a
// kTokenStringConstant's text a skip must free.
struct TokenSource {
  int32_t (*readToken)();        // reads the next token, returns its code
  void (*giveBackToken)();       // the next read delivers the same token again
  void (*dropStringConstant)();  // frees the text of the string just read
};
// Null (or a source without readToken) reads as the end of input.
void setTokenSource(const TokenSource* source);

// Calls through the installed token source; without one, readSourceToken
// gives the end of input and the other two do nothing.
int32_t readSourceToken();
void giveBackSourceToken();
void dropSourceStringConstant();
