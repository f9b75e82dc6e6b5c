#include "script/string_table.h"

#include <cstring>

#include "script/memory.h"

StringTable& interpreterStrings() {
  static StringTable* strings = new StringTable{};
  return *strings;
}

const char* internString(StringTable* table, const char* text) {
  const int32_t found = findString(table, text);
  if (found >= 0) return table->texts[found];
  // Scripts point into interned texts (string constants of initialisers).
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(TRACKED_DATA_ALLOC(length));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  void* grown = TRACKED_REALLOC(table->texts, size_t(table->count + 1) * sizeof(char*));
  if (grown == nullptr) {
    TRACKED_FREE(copy);
    return nullptr;
  }
  table->texts = static_cast<char**>(grown);
  table->texts[table->count++] = copy;
  return copy;
}

int32_t findString(const StringTable* table, const char* text) {
  for (int32_t i = 0; i < table->count; ++i) {
    if (std::strcmp(table->texts[i], text) == 0) return i;
  }
  return -1;
}

char* popString(StringTable* table) {
  if (table->count == 0) return nullptr;
  char* text = table->texts[--table->count];
  if (table->count == 0) {
    TRACKED_FREE(table->texts);
    table->texts = nullptr;
  } else {
    void* shrunk = TRACKED_REALLOC(table->texts, size_t(table->count) * sizeof(char*));
    if (shrunk != nullptr) table->texts = static_cast<char**>(shrunk);
  }
  return text;
}

int32_t stringCount(const StringTable* table) { return table->count; }

void truncateStrings(StringTable* table, int32_t count) {
  while (table->count > count && table->count > 0) TRACKED_FREE(popString(table));
}

void markStrings(StringTable* table, int32_t mark) {
  if (table->texts == nullptr) return;
  setMemoryMark(__FILE__, __LINE__, table->texts, mark);
  for (int32_t i = 0; i < table->count; ++i)
    setMemoryMark(__FILE__, __LINE__, table->texts[i], mark);
}
