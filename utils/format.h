// The formatted-output engine: the printf conversions plus binary ('b') and
// centring ('|' centres, '!' centres a number on its decimal point), in two
// forms that differ only in where the arguments come from.
//
// - The engine form (FormatOutput) reads a C argument list by C type; its 'l'
//   takes a C long. Its entries have names of their own: libc's printf
//   family stays libc's, since SDL and SDL_mixer call it too.
// - The script form (formatOutput) reads interpreter arguments through
//   FormatArguments. Every integer, 'l' included, is a 32-bit word; a string
//   is read only inside its pointer's area, a count is stored only where four
//   bytes fit, and a conversion past the last argument takes 0 or a null
//   pointer.
//
// Characters go to a sink one at a time; both forms return the number of
// characters handed to it. Each call keeps its conversion text on its own
// stack, so calls on different threads do not disturb each other.
//
// Placement of a converted text, in order:
// - With '+' and a text that does not begin with '-', a '+' sign takes one
//   more column of the field.
// - An integer conversion (d i u o x X) with a precision pads with '0', and
//   the precision is a minimum number of columns.
// - Any precision except that of e E f g G also cuts the text to at most that
//   many characters (a precision of 2 prints 12 for 12345).
// - The padding is what the width leaves, else what the minimum leaves.
// - '|' splits it, left half rounded down; else '-' puts it on the right,
//   else on the left. With '+', no right padding and '0' padding, the sign
//   goes before the zeros; a '-' belongs to the text, so %05d of -42 prints
//   00-42.
// - Right padding uses the pad character too.
// A conversion character that is none of the above ends formatting: it and
// the rest of the format are copied as they are.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Receives each character of the output; sinkData is the caller's.
using FormatSink = void (*)(int ch, void* sinkData);

// A width or precision is never taken above this; it bounds the padding a
// format can ask for.
inline constexpr int kMaxFieldSize = 65535;

// Formats into a buffer of fixed capacity: every character is counted, at
// most capacity - 1 are stored, and each stored character is followed by a
// NUL. Nothing is written past the buffer; output that produces no character
// leaves the buffer as it was.
struct BoundedBuffer {
  char* buffer = nullptr;
  size_t capacity = 0;
  size_t count = 0;  // every character received, stored or not
};
void AppendToBoundedBuffer(int ch, void* sinkData);

// Stores the character and a NUL after it through the char* cursor that
// sinkData points to, and advances the cursor. Unbounded: for buffers that
// are known to be large enough.
void AppendToBuffer(int ch, void* sinkData);

// The engine form.
int FormatOutput(FormatSink sink, void* sinkData, const char* format, va_list args);

// The engine's printf family. The buffer entries store a NUL at the start of
// the buffer first, so the text is terminated even when nothing is output.
int EnginePrintf(const char* format, ...);
int EngineFprintf(FILE* file, const char* format, ...);
int EngineSprintf(char* buffer, const char* format, ...);
int EngineVsprintf(char* buffer, const char* format, va_list args);
// Bounded: never writes past capacity bytes; returns the length of the whole
// text, so a result of capacity or more means the text was cut.
int EngineSnprintf(char* buffer, size_t capacity, const char* format, ...);
int EngineVsnprintf(char* buffer, size_t capacity, const char* format, va_list args);

// A pointer argument of the script form. The words are host addresses,
// widened to the host's pointer size: a script address is the host address
// (a 32-bit word in the script address space), so an adapter over script
// cells copies the three words of a SafePointer as they are. An unsafe
// pointer carries only its address; every access through it passes.
struct FormatPointer {
  uintptr_t address = 0;
  uintptr_t start = 0;  // first byte of the area it may reach
  uintptr_t end = 0;    // one past the last byte of that area
  bool unsafe = false;
};

// The arguments of the script form, the first one at index 0. The
// formatter asks only for indexes below Count(); past the count it takes 0
// or a null pointer by itself.
class FormatArguments {
public:
  virtual ~FormatArguments() = default;
  virtual int32_t Count() const = 0;
  // The argument's first 32-bit word: every integer, character and 'l'.
  virtual uint32_t Word(int32_t index) const = 0;
  virtual double Double(int32_t index) const = 0;
  virtual FormatPointer Pointer(int32_t index) const = 0;
};

// The script form.
int formatOutput(FormatSink sink, void* sinkData, const char* format, const FormatArguments& args);

// Sets SDL's error text as the C library formats it. SDL 1.2's own
// formatter knows no flags and no length modifiers, so a message with a
// 64-bit size or a '#' goes through this.
[[gnu::format(printf, 1, 2)]] void SetFormattedError(const char* format, ...);
void SetFormattedErrorList(const char* format, va_list arguments);
