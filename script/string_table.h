// String tables: growable lists of owned texts, looked up by content. The
// interpreter keeps one for the texts that must outlive a unit; the
// preprocessor keeps another for the names of its input files.
#pragma once

#include <cstdint>

struct StringTextIndex;

struct StringTable {
  char** texts;  // tracked, each text owned
  int32_t count;
  // Entries the array holds: the count up to 64, and room to grow beyond,
  // so a table of a game's size is not copied at every text it takes.
  int32_t capacity;
  // Each text's entry, so a lookup does not compare every text; made by
  // the first lookup and dropped with the last text.
  StringTextIndex* index;
};

// The interpreter's string table: source-file labels and the string
// constants of file-scope char pointers.
StringTable& interpreterStrings();

const char* internString(StringTable* table, const char* text);
int32_t findString(const StringTable* table, const char* text);
char* popString(StringTable* table);
int32_t stringCount(const StringTable* table);
void truncateStrings(StringTable* table, int32_t count);
void markStrings(StringTable* table, int32_t mark);
