// The preprocessor: between the script text and the lexer.
//
// Characters come from a stack of input sources: the console at the bottom,
// pushed once and never popped, and the engine's texts pushed over it as
// string sources. The preprocessor forms logical lines (comments removed,
// continuations joined, quotes tracked), executes the directives, skips the
// lines of false conditionals, expands macros and hands one finished line at
// a time to the lexer. Lines that begin with ':' are console command lines
// and pass untouched. Every include fails: there are no include files.
#pragma once

#include <cstdint>
#include <string>

// Kinds of input source. Any other kind would be a file descriptor; none is
// ever made, and such a source delivers nothing.
inline constexpr int32_t kStringSource = -2;
inline constexpr int32_t kConsoleSource = 0;

// A macro as the table holds it. In the replacement of a macro with
// parameters, kParameterMark and a byte k (1 to 128) stand for parameter k,
// and kLiteralMark and a byte stand for that byte, so that no byte of the
// text, an accented letter in a string literal say, reads as a parameter.
struct Macro {
  char* name;              // tracked
  char* replacement;       // tracked, or the shared blank of an empty one
  int32_t parameterCount;  // 0 for a macro without a parameter list
  uint8_t* pasteFlags;     // indexed 1..count: 1 for an operand of "##"
  uint32_t hash;           // macroHash of the name
  const char* fileName;    // the source current at the definition
};
inline constexpr uint8_t kParameterMark = 0x80;
inline constexpr uint8_t kLiteralMark = 0x81;
inline constexpr int32_t kMaxMacroParameters = 128;
// Macros being expanded inside one another; one more nesting level is
// "Macro syntax error".
inline constexpr int32_t kExpansionGuardSize = 256;

// Pushes the console source, empties the line buffers and makes the current
// source's line the line of every message; the first call also defines the
// predefined macros. Later calls pop every source above the console. False
// when the console cannot be had.
bool initPreprocessor();

// The text stays the caller's and must outlive the source.
void pushStringSource(const char* text);
// The general push; the label only names the source for traces. The file
// name must outlive the source when it cannot be entered in the file-name
// table.
void pushInputSource(int32_t kind, const char* fileName, const char* label);
// Pops the top source unless it is the console.
void popInputSource();
int32_t inputSourceDepth();
// The current source's newlines read so far: the line of messages.
int32_t currentInputLine();
const char* currentInputFile();

// The console's line editor: the next line typed, without its newline,
// valid until the next call; null at the end of input. The history receives
// every non-empty line. Without a reader the console has no more input.
using ConsoleLineReader = const char* (*)(const char* prompt);
using ConsoleHistory = void (*)(const char* line);
void setConsoleInput(ConsoleLineReader reader, ConsoleHistory history);

// The next finished line, valid until the next call.
const char* nextSourceLine();
// Whether the line nextSourceLine returned last ends the unit's input: it was
// finished with the console current, so the string source is used up (or the
// line came from the console and is a unit of its own). The end travels
// beside the text, so every byte of a line, 0xFF too, is an ordinary
// character.
bool sourceLineEndsInput();

// Defines a macro from "NAME=value" (the first '=' stands for a blank) or from
// a name alone, which is defined as 1. The engine's constants come this way.
void defineMacroText(const char* text);
// Index in the table or -1. A predefined macro found gets its current text.
int32_t findMacro(const char* name);
int32_t macroCount();
const Macro* macroAt(int32_t index);
// The sum, with wrap-around, of the name taken in 4-byte little-endian
// chunks, the last one holding the remaining characters in its low bytes.
uint32_t macroHash(const char* name);

// The macro expansion of a whole text; macros whose indexes lie in
// [guardStart, guardEnd) of the expansion guard are not expanded. False and
// an empty result for an empty text, which gives no text. Never reads further
// lines.
bool expandMacros(const std::string& text, int32_t guardStart, int32_t guardEnd,
                  std::string* result);

// The unit marks: the mark is the macro count; it also remembers the
// include-path count and the file-name table's size, and starts a new record
// of the table's changes.
int32_t preprocessorMark();
// Puts the macro table back as it was at the mark: macros defined since go,
// macros removed since come back to their places. Closes every conditional,
// pops every source above the console, drops the include paths added since
// and cuts the file-name table back.
void preprocessorRollback(int32_t mark);
// Gives the memory mark to the table, every macro with its strings, the
// file-name table and the include paths.
void markPreprocessorMemory(int32_t mark);

// The number of open conditionals.
int32_t conditionalDepth();

// 1 when the path is listed already or has been added, 0 when it is empty or
// cannot be copied.
int32_t addIncludePath(const char* path);
// 1 when found and removed, else 0.
int32_t removeIncludePath(const char* path);
// Writes each path with "%s\n" to the standard output.
void listIncludePaths();
int32_t includePathCount();

// "Error: line %d: %s\n" with the current source's line and the formatted
// message, never cut; counts as an error of the unit. Every error is
// reported, recovering or not.
void preprocessorError(const char* format, ...) __attribute__((format(printf, 1, 2)));
