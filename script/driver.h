// The driver: the one door through which the engine reaches the
// interpreter. It turns a text into a run (preprocessor, lexer, parser,
// jump threading, the virtual machine), frees the unit's code afterwards and,
// after an error, rolls back everything the unit created. It also fixes how
// host functions are called from scripts, registers them and the console
// command "rm", and shows the result of a console run; the commands that
// begin with ':' are script/console_commands.h's.
//
// Everything here runs on the main thread and nothing locks. Engine entries
// nest (a host function may run script text): each entry saves the code
// block, the flags it changes and the local stack pointer, and puts them
// back on return, so an inner run never disturbs the frames of the run that
// called it.
//
// The engine and the binding include this header and no other of the
// interpreter's. Besides its own entries it brings in what a host may use
// directly: values and cells (script/value.h), symbols, their global cells
// and code blocks (script/symbols.h, script/data_cells.h, script/code.h),
// the bodies of compiled functions and their capture
// (script/function_bodies.h), the message hook (script/diagnostics.h), the
// script address space and its heap (script/address_space.h), the host-call
// accessors and the watch over long runs, askRunToLook among them
// (script/machine.h, script/library_access.h), the standard
// library's registration (script/library.h), the clean-state snapshot
// (script/memory.h) and macro definitions (script/preprocessor.h).
#pragma once

#include <cstdint>

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/function_bodies.h"
#include "script/library.h"
#include "script/library_access.h"
#include "script/machine.h"
#include "script/memory.h"
#include "script/preprocessor.h"
#include "script/symbols.h"
#include "script/value.h"

// What became of a unit. Callers that need no more than the messages can
// ignore it: every message has gone through the output hook already.
enum class UnitStatus : int32_t {
  kRan = 0,           // compiled without error; its code (if any) ran to the end
  kCompileError = 1,  // not run; everything it created is rolled back
  kRunFault = 2,      // an access fault stopped the run (a host function's too)
  kLinkError = 3,     // a call without a body or through a bad function value
};

// The interpreter state's own part: the code block the parser emits into
// ("::script::"; its enclosing link names the block an outer entry saved).
// The cells, the symbol table and the string table are process-wide
// (script/data_cells.h, script/symbols.h, script/string_table.h).
struct InterpreterState {
  CodeBlock code;
};
// Null before initInterpreter.
InterpreterState* interpreterState();

// Makes the state once: cells, preprocessor, the ordinary name space for
// lookups, the command "rm", the mark hooks of the rollback and the result
// display. Later calls do nothing. False when the script address space or
// the preprocessor cannot be had.
bool initInterpreter();

// The three ways the engine runs text or code. The text of
// runFormattedScript is formatted in full (nothing is cut) and runs as one
// unit with a fresh code block, as does the text of runScriptText. Neither
// shows results nor sweeps the unit's temporaries.
UnitStatus runFormattedScript(const char* format, ...) __attribute__((format(printf, 1, 2)));
UnitStatus runScriptText(const char* text);
// Runs a code block (a captured function body) to its outermost return;
// null does nothing.
UnitStatus runCompiledCode(const CodeBlock* block);

// Compiles the text as one unit as runScriptText does, frees its code and
// keeps or rolls back what it made the same way, but never runs it. inspect
// (when not null) sees the unit's instructions first, as the parser emitted
// them, before jumps are threaded: the code generator's tests look at the
// code through it. kCompileError, or kRan though nothing ran.
using CodeInspector = void (*)(const CodeBlock& code, void* context);
UnitStatus compileScriptText(const char* text, CodeInspector inspect, void* context);

// A console unit: like runScriptText but with the result display and the
// unit sweep as the process flags say (both on unless changed).
UnitStatus runConsoleText(const char* text);

// Registers a host function under name in the ordinary name space, as a
// built-in without prototype; its prototype is a separate declaration. Null
// when the name cannot be entered or no handle can be had.
Symbol* registerBuiltin(const char* name, HostFunction function);
// registerBuiltin and then the prototype text (for example
// "int twice(int n);") as a unit of its own. Null when either fails.
Symbol* declareBuiltin(const char* name, HostFunction function, const char* prototype);
// Binds a script variable to host memory in the script part of the region
// (a data block or a reservation): declaration is a declarator with its
// type ("int score", "char name[32]"), declared as "declaration @ address;".
// False when the address lies outside the script part or the declaration
// does not compile.
bool declareHostVariable(const char* declaration, const void* address);

// Whether a declaration can give the word a meaning of its own, as a member
// or a variable: false for a keyword, a macro, whose text would stand in
// its place, and the name of a type.
bool wordCanBeDeclared(const char* word);

// The first symbol of that name in the table, whatever its name space or
// scope level; null for a null name or one nobody declared.
Symbol* findSymbolByName(const char* name);
// Calls visit with the name of every named symbol in the table, whatever its
// name space or scope level.
void forEachSymbolName(void (*visit)(const char* name, void* context), void* context);

// Writes the cell's value (a tab, the value, a newline) to the standard
// output; nothing when the result display is off or the cell has no type.
void showValue(const StackCell& cell);

// Process-wide flags of the driver.
bool runSwitch();
void setRunSwitch(bool on);
bool resultDisplayOn();
void setResultDisplayOn(bool on);
bool unitSweepOn();
void setUnitSweepOn(bool on);

// The value and type code of the last result a run left (its halt or
// outermost return); the type code is -1 when the result had no type.
const Value& lastResult();
int32_t lastResultTypeCode();

// ---------------------------------------------------------------------------
// The host-call convention. A host function receives the address of a
// 16-byte result and returns it; its arguments are cells on the local stack,
// argument k at FrameTable entry 2 minus (k + 1) cells (builtinArgument in
// script/machine.h), and the number of pushed cells is the built-in
// argument-count register (builtinArgumentCount), valid for the whole call.
// A call of a function declared to return a struct or union pushes the
// address of the result's temporary as cell 0; the declared arguments then
// follow from cell 1.
//
// Cell layout: every integer type as a 32-bit word at the start of the
// value; float and double as an 8-byte double; a safe pointer as a
// SafePointer; an unsafe pointer as its address in the first word, start 0
// and end all ones.

// The machine gives the rest: builtinArgument and builtinArgumentCount read
// the cells, checkedAddress checks an access through a pointer argument
// against its whole area (a null address always fails) and writes the
// machine's message when it does not fit, and endRunAfterHostCall makes the
// call instruction stop the run when the host function returns. A host
// function that found its access does not fit touches nothing, ends the run
// that way and returns at once.

// The thin accessors the compiler uses: a string literal assigned to a
// file-scope char pointer is interned in the string table so that it
// outlives the unit; the pointer's start and address become the interned
// copy and its end keeps its distance from the start.
void moveTextToStringTable(SafePointer* pointer);
