/*
 * Resolves a built-in's name to its host function by scanning the four families' tables in turn.
 */
#include "binding/builtins.h"

#include <cstring>

HostFunction FindBindingBuiltin(const char* name) {
  if (name == nullptr) {
    return nullptr;
  }
  // Order sets precedence: a name in two families would resolve to the earlier one.
  for (std::span<const BindingBuiltin> family :
       {MathBuiltins(), CanvasBuiltins(), EngineBuiltins(), ActorBuiltins()}) {
    for (const BindingBuiltin& row : family) {
      if (std::strcmp(row.name, name) == 0) {
        return row.function;
      }
    }
  }
  return nullptr;
}
