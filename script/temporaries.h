// The compiler's temporaries: hidden variables named "__TeMp" and a serial
// number that hold an intermediate value. They live in the symbol table like
// any other name, their types flagged kTypeFlagTemporary, and leave it
// together once the outermost run is over.
#pragma once

#include <cstdint>

struct Symbol;

struct TemporaryCounters {
  int32_t temporaryCounter;           // over the whole process
  int32_t declarationTemporaryCount;  // cleared when a declaration ends
};
TemporaryCounters& temporaryCounters();

Symbol* newTemporary(int32_t typeCode, int32_t level);
// Every temporary made under that name goes on the list that
// removeTemporaries takes; newTemporary does it for its own.
void noteTemporary(const char* name);
void removeTemporaries();
