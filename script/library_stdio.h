// The stdio functions of the script C library: files, formatted output and
// formatted input.
//
// A script sees a file only as an opaque FILE* ("#define FILE void"): a
// pointer whose address word is a 32-bit handle into the table of the files
// scripts opened (script/handles.h) and whose area is empty, so a script can
// pass it but never read through it. Every use resolves the handle: a null,
// closed or forged one gives the function's failure result (EOF, -1, 0 or a
// null pointer) without reaching the C runtime.
//
// Files open by the names scripts give, straight from the disk (never from
// the game's packed files), with '\' read as '/'.
//
// The formatted functions read only the cells the call pushed: a conversion
// with no argument prints nothing, or ends a scan with the fields so far.
// Every pointer argument is checked against its area (script/
// library_access.h): %s reads up to a NUL inside the area (a null pointer
// prints nothing), %n and every scan store must fit, and sprintf's buffer
// must hold each character with the NUL after it. A refused access writes the
// machine's message and stops the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>

#include "script/library_access.h"

// In the order they are registered: feof, ftell, freopen, fopen, fprintf,
// sprintf, fgetc, fputc, fputs, fgets, fread, fwrite, fclose, fscanf, sscanf,
// rename, fseek.
std::span<const LibraryFunction> stdioLibraryFunctions();

// Registers the names, without prototypes.
void registerStdioLibrary();
// Defines EOF, NULL, SEEK_END, SEEK_CUR, SEEK_SET and FILE, then declares
// the prototypes in the binding's order: ftell, feof, sprintf, fprintf,
// fgetc, fputc, fputs, fgets, fread, fwrite, freopen, fopen, fclose, fscanf,
// sscanf, fseek, rename.
void declareStdioPrototypes();

// The file value a script holds for an open file, and back. The stream is
// null for anything but a live file value.
SafePointer fileValue(uint32_t handle);
FILE* fileOfValue(uint32_t address);
// Files scripts have open.
int32_t openScriptFileCount();
// Closes every file scripts left open; their values become invalid.
void closeScriptFiles();
