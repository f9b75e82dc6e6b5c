// The registration of the library's names and the declaration of its
// prototypes, through the driver.
#include "script/library.h"

#include "script/driver.h"
#include "script/preprocessor.h"

namespace {

// Compares names exactly and gives the first match as a pointer into the table itself, or null
// when no row matches.
const LibraryFunction* findIn(std::span<const LibraryFunction> rows, const char* name) {
  return findLibraryFunction(rows.data(), static_cast<int32_t>(rows.size()), name);
}

// Rows with a null prototype, such as div and ldiv, are registered too.
void registerAll(std::span<const LibraryFunction> rows) {
  for (const LibraryFunction& row : rows) registerBuiltin(row.name, row.function);
}

// The prototypes of the named functions of the string and stdlib families,
// in the order named.
void declareStringAndStdlib(std::span<const char* const> names) {
  for (const char* name : names) {
    const LibraryFunction* row = findIn(stdlibLibraryFunctions(), name);
    // The caller's list may mix both families, so the string table is tried only when the stdlib
    // table lacks the name.
    if (row == nullptr) row = findIn(stringLibraryFunctions(), name);
    // A name found in neither table, or one without prototype text, is passed over silently.
    if (row != nullptr && row->prototype != nullptr) runScriptText(row->prototype);
  }
}

}  // namespace

void registerMathLibrary() { registerAll(mathLibraryFunctions()); }
void registerStdlibLibrary() { registerAll(stdlibLibraryFunctions()); }
void registerStringLibrary() { registerAll(stringLibraryFunctions()); }

void declareMathPrototypes() {
  defineMacroText("HUGE_VAL=1.0e38");
  for (const LibraryFunction& row : mathLibraryFunctions()) {
    if (row.prototype != nullptr) runScriptText(row.prototype);
  }
}

void declareStdlibPrototypes() {
  static const char* const kNames[] = {"malloc", "calloc", "realloc", "free", "memcpy", "memmove",
                                       "memcmp", "memset", "atoi",    "atof", "atol"};
  // The typedef must run before any prototype that names size_t. fread and fwrite name it too, so
  // this function has to come before declareStdioPrototypes.
  runScriptText("typedef unsigned int size_t;");
  declareStringAndStdlib(kNames);
}

void declareStringPrototypes() {
  static const char* const kNames[] = {"strcpy", "strncpy", "strcat", "strncat",
                                       "strcmp", "strncmp", "strchr", "strlen"};
  // A string function missing from the list above stays registered but gets no prototype.
  declareStringAndStdlib(kNames);
}
