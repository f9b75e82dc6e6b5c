// The registration of the stdio names and the declaration of their macros
// and prototypes, through the driver.
#include "script/driver.h"
#include "script/library_stdio.h"
#include "script/preprocessor.h"

namespace {

// The binding declares the prototypes in an order of its own.
const char* const kDeclarationOrder[] = {
    "ftell",  "feof",    "sprintf", "fprintf", "fgetc",  "fputc",  "fputs", "fgets",  "fread",
    "fwrite", "freopen", "fopen",   "fclose",  "fscanf", "sscanf", "fseek", "rename",
};

const char* const kStdioMacros[] = {"EOF=-1",     "NULL=0",     "SEEK_END=2",
                                    "SEEK_CUR=1", "SEEK_SET=0", "FILE=void"};

}  // namespace

void registerStdioLibrary() {
  for (const LibraryFunction& row : stdioLibraryFunctions())
    registerBuiltin(row.name, row.function);
}

void declareStdioPrototypes() {
  const std::span<const LibraryFunction> rows = stdioLibraryFunctions();
  for (const char* macro : kStdioMacros) defineMacroText(macro);
  for (const char* name : kDeclarationOrder) {
    const LibraryFunction* row =
        findLibraryFunction(rows.data(), static_cast<int32_t>(rows.size()), name);
    if (row != nullptr) runScriptText(row->prototype);
  }
}
