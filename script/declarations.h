// What the declaration parser (script/declarations.cpp) and the initialiser
// parser (script/initialisers.cpp) share. The entry points of both are
// declared in script/compiler.h.
#pragma once

#include <cstdint>

#include "script/code.h"
#include "script/function_types.h"
#include "script/symbols.h"
#include "script/value.h"

namespace declarations {

// The global cell of a variable that has one: level-1 variables and the
// statics of any level. Null for locals, constants, typedefs and symbols
// without a slot.
StackCell* globalCell(const Symbol* symbol);
// Whether the symbol's storage lives in a global cell.
bool livesInGlobalCell(const Symbol* symbol);
// The record of the function whose body is compiled; null outside bodies.
FunctionInfo* currentFunctionInfo();
// Gives the global cell of a struct, union, array or host-bound variable
// its area {address, address, address + size}; refuses an array whose
// element has no size.
void finishCell(Symbol* symbol);
// A token that refers to the symbol as a variable (unloaded).
void referTo(Token* token, Symbol* symbol);
// The next token's code, given back.
int32_t peekToken();

// Declarators, member lists and initialiser braces nest by recursion; a text
// that nests deeper than any script would is refused ("Declaration nesting
// too deep") instead of exhausting the host stack.
class NestingGuard {
public:
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool tooDeep() const { return tooDeep_; }

private:
  bool tooDeep_;
};

}  // namespace declarations
