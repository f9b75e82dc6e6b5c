/*
 * Turns source lines into tokens for the parser and keeps the latest ones in a small ring so that
 * they can be given back. nextToken either replays a given-back slot or has scanToken fill a new
 * one; scanToken builds on nextChar and pushBackChar, which move a position within the current
 * line. One LexerState holds the line, the ring and the last word or number, so there is a single
 * input at a time. setInputLine comes first: it loads a line, clears the ring and installs the
 * token source for error recovery.
 */
#include "script/lexer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "script/address_space.h"
#include "script/diagnostics.h"
#include "script/input_sources.h"
#include "script/keywords.h"
#include "script/memory.h"
#include "script/preprocessor.h"
#include "script/symbols.h"
#include "script/token.h"

namespace {

// Also the limit on give-backs: up to three tokens in a row can be returned.
constexpr int32_t kRingSize = 3;

// Searched in this order, by exact comparison.
constexpr KeywordEntry kKeywordTable[] = {
    {"__longjmp", kTokenLongjmp}, {"__setjmp", kTokenSetjmp},
    {"auto", kTokenAuto},         {"break", kTokenBreak},
    {"case", kTokenCase},         {"char", kTokenChar},
    {"const", kTokenConst},       {"continue", kTokenContinue},
    {"default", kTokenDefault},   {"do", kTokenDo},
    {"double", kTokenDouble},     {"else", kTokenElse},
    {"enum", kTokenEnum},         {"extern", kTokenExtern},
    {"float", kTokenFloat},       {"for", kTokenFor},
    {"goto", kTokenGoto},         {"if", kTokenIf},
    {"int", kTokenInt},           {"long", kTokenLong},
    {"register", kTokenRegister}, {"return", kTokenReturn},
    {"safe", kTokenSafe},         {"short", kTokenShort},
    {"signed", kTokenSigned},     {"sizeof", kTokenSizeof},
    {"static", kTokenStatic},     {"struct", kTokenStruct},
    {"switch", kTokenSwitch},     {"typedef", kTokenTypedef},
    {"union", kTokenUnion},       {"unsigned", kTokenUnsigned},
    {"unsafe", kTokenUnsafe},     {"void", kTokenVoid},
    {"volatile", kTokenVolatile}, {"while", kTokenWhile},
};
constexpr int32_t kKeywordCount = int32_t(sizeof kKeywordTable / sizeof kKeywordTable[0]);
// Adding or removing a keyword means changing this number too, or the build stops.
static_assert(kKeywordCount == 36);

struct LexerState {
  // Borrowed, not copied: the reader's text must stay in place until the next line is taken.
  const char* line = "";
  bool lastLine = true;
  // Set when the input or the memory runs out; nextChar then gives 0 until setInputLine clears it.
  bool ended = false;
  size_t position = 0;
  // Never beyond position. The two being equal tells nextChar that no token is under way.
  size_t tokenStart = 0;
  // The word or number last scanned.
  std::string text;
  // Suffix flags of the last number, and whether it was written in
  // hexadecimal or octal.
  bool suffixF = false;
  bool suffixU = false;
  bool suffixL = false;
  bool hexOrOctal = false;
  // Whether the last character scanCharEscape read came from an escape
  // sequence: an escaped quote or NUL does not end a literal.
  bool escaped = false;
  Token ring[kRingSize] = {};
  int32_t ringIndex = 0;  // the slot the next new token goes into
  // Tokens that can still be given back. Giving back and rereading only move one between held and
  // givenBack, so their sum never exceeds kRingSize.
  int32_t held = 0;
  int32_t givenBack = 0;
  int32_t current = 0;
};

// Created on first use and never deleted, so it stays usable during static destruction.
LexerState& lexer() {
  static auto* state = new LexerState;
  return *state;
}

SourceLineReader gReader = nextPreprocessedLine;

// These tests use plain ASCII ranges, so no locale can make a byte of 0x80 or above part of a
// word.
bool isLetter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
bool isOctalDigit(int32_t c) { return c >= '0' && c <= '7'; }
bool isWordCharacter(int32_t c) { return isLetter(c) || isDigit(c) || c == '_' || c == '$'; }
bool isBlank(int32_t c) { return c == ' ' || c == '\t' || c == '\n'; }

int32_t hexDigitValue(int32_t c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void takeLine(const SourceLine& line) {
  LexerState& s = lexer();
  s.line = line.text != nullptr ? line.text : "";
  s.lastLine = line.last;
  // With both at 0 an empty line counts as lying between tokens, and nextChar goes straight on to
  // the next one.
  s.position = 0;
  s.tokenStart = 0;
}

// False when the current line was the last.
bool fetchLine() {
  LexerState& s = lexer();
  if (s.lastLine) return false;
  takeLine(gReader());
  return true;
}

// Whatever the scanner needs memory for and cannot get ends the unit's input
// with an error, so that the unit never runs half-read.
int32_t failOutOfMemory() {
  reportOutOfMemory();
  lexer().ended = true;
  return kTokenEndOfInput;
}

// Reads c when it comes next, else leaves the position where it was.
bool follows(int32_t c) {
  const int32_t next = nextChar();
  if (next == c) return true;
  // At the end of the line next is 0, which pushBackChar ignores, just as nextChar did not move
  // for it.
  pushBackChar(next);
  return false;
}

// Reads one character of a literal for both character constants and strings, and turns an escape
// sequence into its byte: \x41 and \101 both give 65.
int32_t scanCharEscape() {
  LexerState& s = lexer();
  s.escaped = false;
  const int32_t c = nextChar();
  if (c != '\\') return c;
  const int32_t n = nextChar();
  // A backslash that ends the line escapes nothing: the literal's own end
  // of line check reports it.
  if (n == 0) return 0;
  s.escaped = true;
  switch (n) {
    case '"':
    case '\'':
    case '?':
    case '\\': return n;
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: break;
  }
  // Every digit of the run counts, however many; the value wraps in 32 bits,
  // which keeps its low 8 bits, and a separate flag remembers that it was
  // ever too large.
  if (n == 'x' || n == 'X') {
    uint32_t value = 0;
    bool tooLarge = false;
    int32_t next = nextChar();
    for (int32_t digit; (digit = hexDigitValue(next)) >= 0; next = nextChar()) {
      value = value * 16 + uint32_t(digit);
      // The flag must be set inside the loop: \x100000041 passes 0x100 on the way but wraps to
      // 0x41, which looks valid at the end.
      if (value >= 256) tooLarge = true;
    }
    // The character that ended the run belongs to the literal and may be its closing quote.
    pushBackChar(next);
    if (tooLarge) compileError("Illegal character hex value");
    return int32_t(value & 0xFF);
  }
  if (isOctalDigit(n)) {
    // The run is not limited to three digits as in standard C: \1011 is read whole as 521, which
    // is reported, and its low 8 bits give 9.
    uint32_t value = uint32_t(n - '0');
    bool tooLarge = false;
    int32_t next = nextChar();
    for (; isOctalDigit(next); next = nextChar()) {
      value = value * 8 + uint32_t(next - '0');
      if (value >= 256) tooLarge = true;
    }
    pushBackChar(next);
    if (tooLarge) compileError("Illegal character octal value");
    return int32_t(value & 0xFF);
  }
  compileError("Illegal character escape sequence `\\%c'", n);
  return n;
}

int32_t scanCharConstant(Token& token) {
  const int32_t c = scanCharEscape();
  if (nextChar() != '\'') compileError("Missing single quote '");
  // Script characters are signed: '\xFF' is read as 255 and stored as -1.
  token.value.i = int32_t(int8_t(uint8_t(c)));
  return kTokenCharConstant;
}

// After a closing quote: whether another literal follows, across blanks and
// line ends; its opening quote is then consumed.
bool nextLiteralFollows() {
  LexerState& s = lexer();
  for (;;) {
    // The line is read directly because nextChar gives 0 at the end of a line while a token is
    // under way and so would not cross it.
    const int32_t c = static_cast<unsigned char>(s.line[s.position]);
    if (isBlank(c)) {
      ++s.position;
    } else if (c == 0) {
      // ended is not set here; nextChar sets it when the next token finds nothing left.
      if (!fetchLine()) return false;
    } else if (c == '"') {
      // Past the quote, position is beyond tokenStart even on a fresh line, so an unclosed literal
      // stops at the end of this line.
      ++s.position;
      return true;
    } else {
      return false;
    }
  }
}

// Copies the literal into a tracked allocation whose address goes out in the token. Reusing the
// ring slot does not free it, so whoever takes the token must, or dropLexerStringConstant during
// recovery.
int32_t scanStringLiteral(Token& token) {
  LexerState& s = lexer();
  size_t capacity = 32;
  size_t length = 0;
  auto* text = static_cast<char*>(TRACKED_DATA_ALLOC(capacity));
  if (text == nullptr) return failOutOfMemory();
  for (;;) {
    const int32_t c = scanCharEscape();
    if (!s.escaped) {
      if (c == '"') {
        // Adjacent literals go into the same buffer: "ab" "cd" becomes one token with the text
        // abcd.
        if (nextLiteralFollows()) continue;
        break;
      }
      if (c == 0) {
        compileError("String literal error");
        break;
      }
    }
    // One byte is always kept free for the terminator.
    if (length + 2 > capacity) {
      // The first 32 bytes hold 31 characters and the terminator; the 32nd character doubles the
      // block to 64.
      auto* grown = static_cast<char*>(TRACKED_REALLOC(text, capacity * 2));
      if (grown == nullptr) {
        // A failed reallocation leaves the old block allocated.
        TRACKED_FREE(text);
        return failOutOfMemory();
      }
      text = grown;
      capacity *= 2;
    }
    text[length++] = char(c);
  }
  text[length] = '\0';
  const uint32_t start = scriptAddress(text);
  // The last bound lies just past the terminator, so "ab" spans 3 bytes. An escaped NUL inside the
  // text counts towards the length.
  token.value.p = SafePointer{start, start, start + uint32_t(length) + 1};
  return kTokenStringConstant;
}

void scanNumberSuffix() {
  LexerState& s = lexer();
  s.suffixF = s.suffixU = s.suffixL = false;
  const int32_t c = nextChar();
  if (c == 'f' || c == 'F') {
    s.suffixF = true;
  } else if (c == 'u' || c == 'U') {
    s.suffixU = true;
    // The l is looked for only after the u: 10UL sets both flags.
    s.suffixL = follows('l') || follows('L');
  } else if (c == 'l' || c == 'L') {
    s.suffixL = true;
  } else {
    pushBackChar(c);
  }
}

// Picks the constant's type from suffix, size and notation. Without a suffix, 2147483647 is an
// int, while 2147483648 is unsigned long in decimal but unsigned when written 0x80000000.
int32_t typeIntConstant(Token& token, uint32_t value) {
  const LexerState& s = lexer();
  if (s.suffixF) {
    token.value.d = double(value);
    return kTokenDoubleConstant;
  }
  token.value.u = value;
  if (s.suffixU) return s.suffixL ? kTokenUnsignedLongConstant : kTokenUnsignedConstant;
  if (s.suffixL) return value == 0xFFFFFFFFu ? kTokenUnsignedLongConstant : kTokenLongConstant;
  if (value <= 0x7FFFFFFFu) return kTokenIntConstant;
  return s.hexOrOctal ? kTokenUnsignedConstant : kTokenUnsignedLongConstant;
}

void takeDigits() {
  int32_t c = nextChar();
  while (isDigit(c)) c = nextChar();
  pushBackChar(c);
}

// c is the first character: a digit, or the point of a number like .5.
int32_t scanNumber(Token& token, int32_t c) {
  LexerState& s = lexer();
  s.hexOrOctal = false;
  bool floating = false;
  bool decimal = true;
  // Digits beyond 32 bits wrap, so 4294967297 becomes 1. A floating number ignores this value and
  // is converted from its text.
  uint32_t value = 0;
  if (c == '0') {
    const int32_t n = nextChar();
    if (n == 'x' || n == 'X') {
      s.hexOrOctal = true;
      decimal = false;
      int32_t next = nextChar();
      for (int32_t digit; (digit = hexDigitValue(next)) >= 0; next = nextChar())
        value = value * 16 + uint32_t(digit);
      pushBackChar(next);
    } else if (n == '.' || n == 'e' || n == 'E') {
      // In 0.5 or 0e3 the zero is an ordinary decimal digit, so decimal stays true and the code
      // below reads on from the point or exponent.
      pushBackChar(n);
    } else {
      // A leading zero means octal: 010 gives 8. A lone 0 comes this way too, with no more digits
      // to add.
      s.hexOrOctal = true;
      decimal = false;
      int32_t next = n;
      for (; isOctalDigit(next); next = nextChar()) value = value * 8 + uint32_t(next - '0');
      pushBackChar(next);
    }
  }
  if (decimal) {
    if (isDigit(c)) {
      value = uint32_t(c - '0');
      int32_t next = nextChar();
      for (; isDigit(next); next = nextChar()) value = value * 10 + uint32_t(next - '0');
      pushBackChar(next);
      if (follows('.')) {
        floating = true;
        takeDigits();
      }
    } else {
      floating = true;  // the point was read; a digit follows
      takeDigits();
    }
    if (follows('e') || follows('E')) {
      floating = true;
      // At most one sign is read, and neither sign is required.
      if (!follows('+')) follows('-');
      const int32_t next = nextChar();
      pushBackChar(next);
      if (isDigit(next)) {
        takeDigits();
      } else {
        // The value is what comes before the exponent.
        compileError("Declaration syntax error");
      }
    }
  }
  // Taken before the suffix is read, so tokenText gives 1.5 for 1.5f. One copy is enough because a
  // number never crosses a line.
  s.text.assign(s.line + s.tokenStart, s.position - s.tokenStart);
  scanNumberSuffix();
  if (floating) {
    if (s.suffixU) compileError("Declaration syntax error");
    // The player never changes the C locale, so the point is '.'.
    token.value.d = std::strtod(s.text.c_str(), nullptr);
    return kTokenDoubleConstant;
  }
  // In hexadecimal an f is a digit and never gets here as a suffix, so this catches octal forms
  // such as 017f.
  if (s.suffixF && s.hexOrOctal) compileError("Declaration syntax error");
  return typeIntConstant(token, value);
}

int32_t finishWordToken(Token& token) {
  LexerState& s = lexer();
  int32_t c = nextChar();
  while (isWordCharacter(c)) c = nextChar();
  pushBackChar(c);
  s.text.assign(s.line + s.tokenStart, s.position - s.tokenStart);
  // Keywords are tried before symbols, so a script cannot declare a name that is one.
  const int32_t keyword = findKeyword(kKeywordTable, s.text.c_str(), kKeywordCount);
  if (keyword != 0) return keyword;
  const int32_t nameSpace = symbolTable().currentNameSpace;
  Symbol* symbol = lookupSymbol(nameSpace, s.text.c_str());
  // A name seen for the first time is entered untyped, so each identifier token carries a symbol,
  // declared or not.
  if (symbol == nullptr) symbol = insertSymbol(nameSpace, s.text.c_str(), kTypeUntyped);
  if (symbol == nullptr) return failOutOfMemory();
  token.symbol = symbol;
  token.nameSpace = nameSpace;
  token.value.u = scriptAddress(symbol);
  // Decided when the word is scanned. A token given back keeps its code, symbol and name space
  // even if a declaration or scope changes before it is reread.
  return (symbol->storage & kStorageTypedef) ? kTokenTypedefName : kTokenIdentifier;
}

int32_t scanToken(Token& token) {
  LexerState& s = lexer();
  int32_t c;
  do {
    // Moving tokenStart along with every blank keeps it equal to position at the end of the line,
    // which is what lets nextChar fetch the next line.
    s.tokenStart = s.position;
    c = nextChar();
  } while (isBlank(c));
  // Longer operators are tried first, so >>= is one token and +++ reads as ++ followed by +.
  switch (c) {
    case 0: return kTokenEndOfInput;
    case '<':
      if (follows('<')) return follows('=') ? kTokenShiftLeftAssign : kTokenShiftLeft;
      return follows('=') ? kTokenLessEqual : kTokenLess;
    case '>':
      if (follows('>')) return follows('=') ? kTokenShiftRightAssign : kTokenShiftRight;
      return follows('=') ? kTokenGreaterEqual : kTokenGreater;
    case '+':
      if (follows('+')) return kTokenIncrement;
      return follows('=') ? kTokenAddAssign : '+';
    case '-':
      if (follows('-')) return kTokenDecrement;
      if (follows('>')) return kTokenArrow;
      return follows('=') ? kTokenSubtractAssign : '-';
    case '|':
      if (follows('|')) return kTokenLogicalOr;
      return follows('=') ? kTokenBitOrAssign : kTokenBitOr;
    case '&':
      if (follows('&')) return kTokenLogicalAnd;
      return follows('=') ? kTokenBitAndAssign : kTokenBitAnd;
    case '*': return follows('=') ? kTokenMultiplyAssign : '*';
    case '/': return follows('=') ? kTokenDivideAssign : '/';
    case '%': return follows('=') ? kTokenRemainderAssign : '%';
    case '=': return follows('=') ? kTokenEqual : kTokenAssign;
    case '!': return follows('=') ? kTokenNotEqual : kTokenNot;
    case '^': return follows('=') ? kTokenBitXorAssign : kTokenBitXor;
    case '\'': return scanCharConstant(token);
    case '"': return scanStringLiteral(token);
    case '.': {
      const int32_t next = nextChar();
      // Only a digit makes this a number, so three points in a row come out as three separate
      // tokens.
      pushBackChar(next);
      return isDigit(next) ? scanNumber(token, c) : '.';
    }
    default: break;
  }
  if (isLetter(c) || c == '_' || c == '$') return finishWordToken(token);
  if (isDigit(c)) return scanNumber(token, c);
  // Any other character, a byte of 0x80 or above too, is a token of its own
  // with its unsigned value; the parser rejects what it cannot use.
  return c;
}

int32_t readLexerToken() { return nextToken(); }
void giveBackLexerToken() { ungetToken(); }

void dropLexerStringConstant() {
  LexerState& s = lexer();
  Token& token = s.ring[s.current];
  if (token.code != kTokenStringConstant) return;
  TRACKED_FREE(hostAddress(token.value.p.start));
  // The slot keeps its code but no longer holds the freed address, should the token be given back
  // and reread.
  token.value = Value{};
}

// Static because setTokenSource keeps a pointer to it.
const TokenSource kLexerTokenSource = {readLexerToken, giveBackLexerToken, dropLexerStringConstant};

}  // namespace

SourceLine nextPreprocessedLine() {
  // The line is fetched first because the end flag must describe that same line.
  const char* text = nextSourceLine();
  return SourceLine{text, sourceLineEndsInput()};
}

void setSourceLineReader(SourceLineReader reader) {
  // Null restores the preprocessor. The line already loaded is still read to its end before the
  // new reader is asked.
  gReader = reader != nullptr ? reader : nextPreprocessedLine;
}

void setInputLine(SourceLine line) {
  LexerState& s = lexer();
  takeLine(line);
  s.ended = false;
  s.escaped = false;
  s.ringIndex = 0;
  s.held = 0;
  s.givenBack = 0;
  s.current = 0;
  // Giving back the very first token moves current to a slot not yet filled; clearing makes that
  // slot read as the end of input.
  for (Token& token : s.ring) {
    token.code = kTokenEndOfInput;
    token.symbol = nullptr;
    token.value = Value{};
  }
  setTokenSource(&kLexerTokenSource);
}

int32_t nextToken() {
  LexerState& s = lexer();
  // A replay does not run the scanner, so the position and tokenText stay as the last scan left
  // them.
  if (s.givenBack > 0) {
    s.current = s.ringIndex;
    s.ringIndex = (s.ringIndex + 1) % kRingSize;
    --s.givenBack;
    ++s.held;
    return s.ring[s.current].code;
  }
  s.current = s.ringIndex;
  Token& token = s.ring[s.current];
  // The scan functions fill in only the fields their kind of token needs, so leftovers from the
  // slot's previous token must go.
  token.symbol = nullptr;
  token.nameSpace = 0;
  token.value = Value{};
  token.code = uint16_t(scanToken(token));
  // Once the ring is full, each new token overwrites the oldest and the count stays at 3.
  if (s.held < kRingSize) ++s.held;
  s.ringIndex = (s.ringIndex + 1) % kRingSize;
  return token.code;
}

// Steps the ring back by one. After A, B and C, giving back C makes B current, and nextToken then
// returns C from its slot unscanned. With nothing held the call does nothing.
void ungetToken() {
  LexerState& s = lexer();
  if (s.held <= 0) return;
  ++s.givenBack;
  --s.held;
  s.ringIndex = (s.ringIndex + kRingSize - 1) % kRingSize;
  s.current = (s.ringIndex + kRingSize - 1) % kRingSize;
}

// The reference points into the ring, and the third new token after this one overwrites it, so
// copy whatever must last longer.
const Token& currentToken() {
  const LexerState& s = lexer();
  return s.ring[s.current];
}

// Returns the next byte as 1 to 255, or 0 for the end of the token's line or of the whole input;
// atEndOfInput tells these apart.
int32_t nextChar() {
  LexerState& s = lexer();
  if (s.ended) return 0;
  for (;;) {
    const int32_t c = static_cast<unsigned char>(s.line[s.position]);
    if (c != 0) {
      ++s.position;
      return c;
    }
    // Reading the end of the line never moves the position, so a token
    // under way ends here and a line is fetched only between tokens.
    if (s.position > s.tokenStart) return 0;
    if (!fetchLine()) {
      s.ended = true;
      return 0;
    }
  }
}

// Undoes one nextChar. c is only checked for 0, since reading an end did not move the position;
// the character itself is not stored, so it must be the one just read.
void pushBackChar(int32_t c) {
  LexerState& s = lexer();
  if (c == 0 || s.position == 0) return;
  --s.position;
  if (s.tokenStart > s.position) s.tokenStart = s.position;
}

bool isKeyword(const char* word) {
  return word != nullptr && findKeyword(kKeywordTable, word, kKeywordCount) != 0;
}

// The pointer is good only until the next word or number is scanned.
const char* tokenText() { return lexer().text.c_str(); }

// Becomes true when a read fails for lack of input, not when the last token is delivered; running
// out of memory sets it as well.
bool atEndOfInput() { return lexer().ended; }

const TokenSource& lexerTokenSource() { return kLexerTokenSource; }
