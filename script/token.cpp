/*
 * Sets up, merges and exchanges parse tokens; a token owns its type, so freeing it also clears the
 * pointer, and joinTokens copies a type rather than share it.
 */
#include "script/token.h"

#include <utility>

#include "script/value.h"

void initToken(Token* token) {
  token->block = CodeBlock{};
  token->type = nullptr;
  token->symbol = nullptr;
  token->value.word[0] = 0;
  token->loaded = 0;
  token->storage = 0;
}

void freeTokenType(Token* token) {
  freeType(token->type);
  token->type = nullptr;
}

void joinTokens(Token* a, Token* b) {
  appendCode(&a->block, &b->block);
  if (a->type == nullptr) a->type = copyType(b->type);
  freeTokenType(b);
}

void swapTokens(Token* a, Token* b) { std::swap(*a, *b); }
