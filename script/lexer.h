// The lexer: turns the preprocessed lines of a script unit into tokens.
//
// Lines are pulled one at a time, and only at a token boundary, so no token
// spans two lines (adjacent string literals are joined across lines, which
// is the one exception). Every identifier gets its Symbol as it is read. The
// last three tokens are kept in a ring so that the parser can give tokens
// back. Token codes are in script/tokens.h.
//
// The end of a unit's input travels beside the lines, never inside them, so
// every byte value, 0xFF included, is an ordinary character of a line.
#pragma once

#include <cstdint>

#include "script/code.h"
#include "script/input_sources.h"
#include "script/token.h"
#include "script/tokens.h"

// One finished line as the preprocessor hands it over.
struct SourceLine {
  const char* text;  // NUL-terminated; null reads as an empty line
  bool last;         // the unit's input ends after this line
};

// The preprocessor's next finished line with its end-of-input flag
// (nextSourceLine, sourceLineEndsInput): what the driver hands to
// setInputLine and where the lexer fetches the lines after it.
SourceLine nextPreprocessedLine();

// Where the lexer fetches the line after the current one; the text must
// stay readable until the next call. Null puts nextPreprocessedLine back.
// The reader is never called once a line flagged last is current.
using SourceLineReader = SourceLine (*)();
void setSourceLineReader(SourceLineReader reader);

// Starts a unit with its first line: position 0, the ring empty, nothing
// given back, the end of input not yet reached. Also makes the lexer the
// token source of the diagnostics' error recovery (setTokenSource).
void setInputLine(SourceLine line);

// The next token's code; the token itself is currentToken(). A token that
// was given back comes again, value untouched, without rescanning. After the
// end of input every call gives kTokenEndOfInput.
int32_t nextToken();
// Gives the current token back, so that the next nextToken delivers it
// again. Up to three tokens in a row can be given back; with none held it
// does nothing.
void ungetToken();
// The ring slot of the token last returned. Identifiers and typedef names
// carry their Symbol in symbol (and its 32-bit address in the value's first
// word) and the name space they were looked up in; constants their value.
const Token& currentToken();

// The next character of the current line, as an unsigned byte. At the end
// of the line: 0 while a token is under way (the position does not move);
// at a token boundary the next line is fetched and its first character
// returned. 0 for good once the last line is used up. The console commands
// read the rest of their line through it.
int32_t nextChar();
// Steps the position back over c; 0 (what the end of a line reads as) is
// never stepped back over.
void pushBackChar(int32_t c);

// The characters of the last word or number scanned, NUL-terminated and
// whole, however long.
const char* tokenText();
// Whether the word is one of the lexer's keywords, which no declaration can
// name.
bool isKeyword(const char* word);

// Whether the last line has been used up.
bool atEndOfInput();

// The lexer as the diagnostics' token source: read, give back, and free the
// text of a string constant being skipped.
const TokenSource& lexerTokenSource();
