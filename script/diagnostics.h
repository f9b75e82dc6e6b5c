// Interpreter messages and the parser's error recovery.
//
// Every message the interpreter produces leaves through one output hook as
// one finished text. Compile errors and warnings carry the current source
// line (script/input_sources.h); after the first error of a statement the parser is in recovery and
// reports nothing more until it finds the token it was waiting for.
#pragma once

#include <cstdint>

using OutputHook = void (*)(const char* text);

// Replaces the hook; null puts the default back.
void setOutputHook(OutputHook hook);
OutputHook outputHook();
// Writes the text unchanged to the standard error stream.
void defaultOutputHook(const char* text);

// Passes the text to the hook as it is: run-time faults and driver notices,
// which carry no line and touch neither the count nor the flags.
void writeOutput(const char* text);
// Formats into 1024 characters (longer output is cut) and passes that on.
void printOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "Error: line %d: %s\n" with the message, whose own conversions take the
// arguments. Held back while recovering; otherwise counts, sets the error
// flag and starts recovery.
void compileError(const char* message, ...) __attribute__((format(printf, 1, 2)));
// "Warning: line %d: %s\n"; always reported and counted, sets no flag, so a
// unit with only warnings still runs.
void compileWarning(const char* message, ...) __attribute__((format(printf, 1, 2)));
// The preprocessor's errors: "Error: line %d: %s\n" with the text taken as it
// is, however long. Reported even while recovering; counts and sets the error
// flag but starts no recovery, since the preprocessor reports every error.
void reportLineError(const char* text);

// "Out of script memory", once a unit however many allocations failed in
// it; reported even while recovering, as the unit must not run.
void reportOutOfMemory();
// Lets the next unit report it again.
void clearOutOfMemoryReport();

// Reads the next token. Not recovering: 1 when it is the expected token, else
// "Expected %s" with the text and 0 (the wrong token is consumed).
// Recovering: skips to the expected token or ';' and ends recovery (a ';'
// that was not expected goes back to the lexer), 1; at the end of input 0,
// still recovering.
int32_t expectToken(int32_t token, const char* text);

// Gives up the rest of the input after an error that leaves nothing worth
// reading (a text nested deeper than the parser goes): every token up to the
// end is skipped, string texts freed, and recovery stays on, so the open
// parse routines end without a message each.
void abandonInput();

// Errors and warnings reported since the count was last cleared.
int32_t errorCount();
void clearErrorCount();
// Set by every reported error; a unit whose flag is set does not run and is
// rolled back.
int32_t errorFlag();
void clearErrorFlag();
// While set, errors are neither reported nor counted. Cleared at the start of
// each unit and when a function body begins.
int32_t recovering();
void clearRecovery();
