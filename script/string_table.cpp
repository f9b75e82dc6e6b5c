/*
 * Keeps each text once in a growing array and finds it again through a hash index built on demand.
 * Interning looks a text up first and copies it only when it is new, and removal works from the
 * end of the array. The index holds views into the owned texts, so an entry must leave it before
 * its text is freed. The index and the array are both dropped with the last text.
 */
#include "script/string_table.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "script/memory.h"
#include "script/value_stack.h"

struct StringTextIndex {
  std::unordered_map<std::string_view, int32_t> entries;  // views of the owned texts
};

namespace {

StringTextIndex& indexOf(const StringTable* table) {
  auto* writable = const_cast<StringTable*>(table);
  if (writable->index == nullptr) {
    writable->index = new StringTextIndex;
    // The first of equal texts is the one a lookup finds.
    for (int32_t i = table->count - 1; i >= 0; --i)
      writable->index->entries[std::string_view(table->texts[i])] = i;
  }
  return *writable->index;
}

}  // namespace

StringTable& interpreterStrings() {
  static StringTable* strings = new StringTable{};
  return *strings;
}

// The returned pointer stays valid when the array grows, as only the array of pointers moves.
// Gives null when memory runs out, with the table's texts unchanged.
const char* internString(StringTable* table, const char* text) {
  const int32_t found = findString(table, text);
  if (found >= 0) return table->texts[found];
  // Scripts point into interned texts (string constants of initialisers).
  const size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(TRACKED_DATA_ALLOC(length));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  if (table->count >= table->capacity) {
    const int32_t capacity = grownCapacity(table->count, 1);
    void* grown = TRACKED_REALLOC(table->texts, size_t(capacity) * sizeof(char*));
    if (grown == nullptr) {
      TRACKED_FREE(copy);
      return nullptr;
    }
    table->texts = static_cast<char**>(grown);
    table->capacity = capacity;
  }
  // Runs before the count rises, so an index built by this very call covers only the older texts.
  // The key views the table's own copy, not the caller's text.
  indexOf(table).entries.emplace(std::string_view(copy, length - 1), table->count);
  table->texts[table->count++] = copy;
  return copy;
}

int32_t findString(const StringTable* table, const char* text) {
  if (table->count == 0) return -1;
  const StringTextIndex& index = indexOf(table);
  const auto found = index.entries.find(std::string_view(text));
  return found != index.entries.end() ? found->second : -1;
}

// The caller receives the text and must free it, as truncateStrings does. An empty table gives
// null.
char* popString(StringTable* table) {
  if (table->count == 0) return nullptr;
  char* text = table->texts[--table->count];
  if (table->index != nullptr) {
    const auto found = table->index->entries.find(std::string_view(text));
    if (found != table->index->entries.end() && found->second == table->count)
      table->index->entries.erase(found);
  }
  if (table->count == 0) {
    TRACKED_FREE(table->texts);
    table->texts = nullptr;
    table->capacity = 0;
    delete table->index;
    table->index = nullptr;
  } else {
    const int32_t capacity = shrunkCapacity(table->count, table->capacity, 1);
    void* shrunk = capacity != table->capacity
                       ? TRACKED_REALLOC(table->texts, size_t(capacity) * sizeof(char*))
                       : nullptr;
    // If shrinking fails, the larger array and its capacity simply stay in use.
    if (shrunk != nullptr) {
      table->texts = static_cast<char**>(shrunk);
      table->capacity = capacity;
    }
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
