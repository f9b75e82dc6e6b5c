// The host functions behind the names the binding registers: the math and
// canvas built-ins, the engine's functions and the actor functions.
#pragma once

#include "script/value.h"

// The host function scripts reach under that name; null when the binding
// has none, in which case the name is declared without a body.
HostFunction FindBindingBuiltin(const char* name);
