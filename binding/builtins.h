// The host functions behind the names the binding registers: the math and
// canvas built-ins, the engine's functions and the actor functions.
//
// Every pointer a script passes is checked against its area before it is
// read or written: a string needs its NUL inside the area, a double or int
// out-argument all its bytes. A pointer that does not fit touches nothing,
// writes the machine's access message and ends the run, as the C library's
// functions do.
#pragma once

#include <span>

#include "script/driver.h"

// The host function scripts reach under that name; null when the binding
// has none, in which case the name is declared without a body.
HostFunction FindBindingBuiltin(const char* name);

// One name and its host function.
struct BindingBuiltin {
  const char* name;
  HostFunction function;
};

// The families, each in the order the engine API registers them.
// radtodeg ... vectoradd, abs, sign, rand: no running game needed.
std::span<const BindingBuiltin> MathBuiltins();
// setpen ... restorecanvas: the event actor's pen.
std::span<const BindingBuiltin> CanvasBuiltins();
// GetKeyState ... PhysicalResponse: they act only while the game runs.
std::span<const BindingBuiltin> EngineBuiltins();
// getclone, getactor, CreateActor.
std::span<const BindingBuiltin> ActorBuiltins();
