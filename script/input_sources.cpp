/*
 * Passes requests for the current line and for tokens on to whichever sources are installed, so
 * that callers need no direct tie to the lexer or preprocessor.
 */
#include "script/input_sources.h"

#include "script/tokens.h"

namespace {

LineSource gLineSource = nullptr;
const TokenSource* gTokenSource = nullptr;

}  // namespace

void setLineSource(LineSource source) { gLineSource = source; }

int32_t currentSourceLine() { return gLineSource != nullptr ? gLineSource() : 0; }

// Only the pointer is kept, so the TokenSource must outlive its use here.
void setTokenSource(const TokenSource* source) { gTokenSource = source; }

int32_t readSourceToken() {
  if (gTokenSource == nullptr || gTokenSource->readToken == nullptr) return kTokenEndOfInput;
  return gTokenSource->readToken();
}

void giveBackSourceToken() {
  if (gTokenSource != nullptr && gTokenSource->giveBackToken != nullptr)
    gTokenSource->giveBackToken();
}

void dropSourceStringConstant() {
  if (gTokenSource != nullptr && gTokenSource->dropStringConstant != nullptr) {
    gTokenSource->dropStringConstant();
  }
}
