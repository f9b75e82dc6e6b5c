// The compiler target with the C library registered, as the player has it:
// string, memory, conversion, math and formatted-text functions get
// arbitrary arguments from arbitrary scripts. Texts that name a way to open
// or rename a file, free a block or copy bytes over one, are compiled and
// not run.
#define FUZZ_WITH_LIBRARY 1
#include "compiler.cpp"
