/*
 * Finds a word's token by linear search; the first match wins, 0 means none.
 */
#include "script/keywords.h"

#include <cstring>

int32_t findKeyword(const KeywordEntry* table, const char* text, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (std::strcmp(table[i].text, text) == 0) return table[i].token;
  }
  return 0;
}
