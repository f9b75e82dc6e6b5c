#include "binding/builtins.h"

// No wrapper is built yet: every name is declared without a body, so a
// script that calls one stops with the interpreter's link error.
HostFunction FindBindingBuiltin(const char*) { return nullptr; }
