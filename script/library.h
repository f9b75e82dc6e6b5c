// The C library that scripts call: string and memory functions, stdlib,
// stdio and math. Each function is a host function over the platform's C
// runtime that checks every pointer argument against its area first.
//
// Registration and declaration are two steps because the binding registers
// built-ins of its own between them: first every library name is registered
// without a prototype, later the prototypes (and the macros they use) are
// declared in the binding's order.
#pragma once

#include "script/library_math.h"
#include "script/library_stdio.h"
#include "script/library_string.h"

// Registers the names of the whole library, family by family: math, stdio,
// stdlib, string. No prototype is declared.
inline void registerLibrary() {
  registerMathLibrary();
  registerStdioLibrary();
  registerStdlibLibrary();
  registerStringLibrary();
}

// Declares the library's macros and prototypes: "HUGE_VAL" and the math
// prototypes; "size_t" and the allocation, memory and conversion
// prototypes; the stdio macros and prototypes; the string prototypes.
// strcspn, div and ldiv stay without one.
inline void declareLibraryPrototypes() {
  declareMathPrototypes();
  declareStdlibPrototypes();
  declareStdioPrototypes();
  declareStringPrototypes();
}
