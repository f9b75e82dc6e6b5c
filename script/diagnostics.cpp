/*
 * Turns messages into finished texts and hands them to one replaceable hook, while keeping three
 * separate facts: how many messages there were, whether the unit has failed, and whether the
 * parser is recovering. compileError switches recovery on, which silences later calls to it, and
 * expectToken switches it off once it has skipped to a token where parsing can resume. Ending
 * recovery leaves the count and the error flag alone, so an error still marks the unit afterwards.
 */
#include "script/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "script/input_sources.h"
#include "script/tokens.h"
#include "utils/format.h"

namespace {

OutputHook gOutputHook = defaultOutputHook;
int32_t gErrorCount = 0;
int32_t gErrorFlag = 0;
int32_t gRecovering = 0;
bool gOutOfMemoryReported = false;

constexpr size_t kPrintOutputSize = 1024;

// Formats at most capacity - 1 characters plus a NUL; longer output is cut.
void formatBounded(char* buffer, size_t capacity, const char* format, va_list args) {
  EngineVsnprintf(buffer, capacity, format, args);
}

void formatPattern(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatBounded(buffer, capacity, format, args);
  va_end(args);
}

// The message becomes part of the format: its own conversions take the
// caller's arguments. The first buffer always holds the prefix in full, so
// only the argument text can be cut.
void reportMessage(bool error, const char* message, va_list args) {
  size_t length = strlen(message);
  std::vector<char> pattern(length + 256);
  if (error) {
    formatPattern(pattern.data(), pattern.size(), "Error: line %d: %s\n", currentSourceLine(),
                  message);
  } else {
    formatPattern(pattern.data(), pattern.size(), "Warning: line %d: %s\n", currentSourceLine(),
                  message);
  }
  std::vector<char> text(length + 512);
  formatBounded(text.data(), text.size(), pattern.data(), args);
  gOutputHook(text.data());
}

}  // namespace

void setOutputHook(OutputHook hook) { gOutputHook = hook != nullptr ? hook : defaultOutputHook; }

OutputHook outputHook() { return gOutputHook; }

void defaultOutputHook(const char* text) { fputs(text, stderr); }

void writeOutput(const char* text) { gOutputHook(text); }

void printOutput(const char* format, ...) {
  char buffer[kPrintOutputSize];
  va_list args;
  va_start(args, format);
  formatBounded(buffer, sizeof buffer, format, args);
  va_end(args);
  gOutputHook(buffer);
}

void compileError(const char* message, ...) {
  if (gRecovering) return;
  ++gErrorCount;
  gErrorFlag = 1;
  // Set before the hook runs, so a compileError raised from inside the hook returns at once.
  gRecovering = 1;
  va_list args;
  va_start(args, message);
  reportMessage(true, message, args);
  va_end(args);
}

void compileWarning(const char* message, ...) {
  ++gErrorCount;
  va_list args;
  va_start(args, message);
  reportMessage(false, message, args);
  va_end(args);
}

void reportLineError(const char* text) {
  ++gErrorCount;
  gErrorFlag = 1;
  std::string line = "Error: line " + std::to_string(currentSourceLine()) + ": ";
  line += text;
  line += '\n';
  gOutputHook(line.c_str());
}

void reportOutOfMemory() {
  if (gOutOfMemoryReported) return;
  gOutOfMemoryReported = true;
  reportLineError("Out of script memory");
  // reportLineError starts no recovery, so it is started here to silence the compile errors that
  // follow.
  gRecovering = 1;
}

void clearOutOfMemoryReport() { gOutOfMemoryReported = false; }

int32_t expectToken(int32_t token, const char* text) {
  int32_t code = readSourceToken();
  if (!gRecovering) {
    if (code == token) return 1;
    compileError("Expected %s", text);
    return 0;
  }
  // Waiting for ')' with "x + 1;" left, this skips to ';', gives it back and returns 1 as if ')'
  // had come; the caller's next expectToken(';') then finds it.
  while (code != token && code != ';' && code != kTokenEndOfInput) {
    if (code == kTokenStringConstant) dropSourceStringConstant();
    code = readSourceToken();
  }
  if (code == kTokenEndOfInput) return 0;
  gRecovering = 0;
  if (code == ';' && code != token) giveBackSourceToken();
  return 1;
}

void abandonInput() {
  // Must precede the first read, so that a compileError raised while skipping stays silent.
  gRecovering = 1;
  for (int32_t code = readSourceToken(); code != kTokenEndOfInput; code = readSourceToken()) {
    if (code == kTokenStringConstant) dropSourceStringConstant();
  }
}

int32_t errorCount() { return gErrorCount; }

void clearErrorCount() { gErrorCount = 0; }

int32_t errorFlag() { return gErrorFlag; }

void clearErrorFlag() { gErrorFlag = 0; }

int32_t recovering() { return gRecovering; }

void clearRecovery() { gRecovering = 0; }
