// The math functions of the script C library: host functions that pass their
// double arguments to the platform's C runtime and return its result.
// Domain and range errors give the runtime's NaN or infinity; nothing is
// reported.
//
// div and ldiv have no prototype: a script declares one that returns a
// structure, so the call pushes the hidden result address first and the
// numerator and denominator follow in the second and third cells. They
// divide as the machine does (a divisor of 0 gives quotient and remainder
// equal to the numerator; INT_MIN / -1 gives INT_MIN and 0) and return a
// pointer to a process-wide record of two ints {quotient, remainder} in the
// script address space, one record for each function. A call that pushed
// fewer than three cells reads nothing and returns a null pointer with an
// empty area.
#pragma once

#include <span>

#include "script/library_access.h"

// In the order they are registered: div, ldiv, acos, asin, atan, atan2, cos,
// sin, tan, cosh, sinh, tanh, exp, frexp, ldexp, log, log10, modf, pow,
// sqrt, ceil, floor, fmod.
std::span<const LibraryFunction> mathLibraryFunctions();

// Registers the names, without prototypes.
void registerMathLibrary();
// Defines "HUGE_VAL=1.0e38", then declares the prototypes, in the order of
// the table from acos on.
void declareMathPrototypes();
