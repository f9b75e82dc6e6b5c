// The string, memory and stdlib functions of the script C library.
//
// Each checks its pointer arguments first (script/library_access.h): a
// count must fit between the pointer's address and its end, a string must
// end with a NUL inside its area, and a destination must hold the whole
// result with its NUL. A pointer returned "as passed" is the whole argument,
// so the script keeps the bounds it had.
//
// The allocation functions go through the memory tracker: a script's block
// is tracked like the interpreter's own, and free and realloc act only on a
// live block that the script's own malloc, calloc or realloc made, named by
// its start address. Anything else: free does nothing, realloc returns a
// null pointer.
#pragma once

#include <span>

#include "script/library_access.h"

// In the order they are registered: memcpy, memmove, memcmp, memset, strcpy,
// strncpy, strcat, strncat, strcmp, strncmp, strchr, strcspn, strlen.
std::span<const LibraryFunction> stringLibraryFunctions();
// malloc, calloc, realloc, free, atoi, atof, atol.
std::span<const LibraryFunction> stdlibLibraryFunctions();

// Register the names, without prototypes.
void registerStringLibrary();
void registerStdlibLibrary();

// "typedef unsigned int size_t;", then the prototypes of malloc, calloc,
// realloc, free, memcpy, memmove, memcmp, memset, atoi, atof, atol.
void declareStdlibPrototypes();
// The prototypes of strcpy, strncpy, strcat, strncat, strcmp, strncmp,
// strchr, strlen. strcspn has none: a script declares its own.
void declareStringPrototypes();
