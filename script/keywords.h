// Keyword tables: the code of a word in a short table of words, the way the
// lexer looks up its keywords and the preprocessor its directive names.
#pragma once

#include <cstdint>

struct KeywordEntry {
  const char* text;
  int32_t token;
};
int32_t findKeyword(const KeywordEntry* table, const char* text, int32_t count);
