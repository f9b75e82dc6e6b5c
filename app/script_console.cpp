// The script console: runs C text through the interpreter's driver from
// outside the player.
//
//   script-console FILE   runs the file's text as one unit
//   script-console        runs each line of the standard input as a unit
//                         and shows the value of each, as the console does
//
// Everything the interpreter reports (errors, warnings, run-time faults)
// goes to the standard output, in order with the shown values. A unit runs
// as long as it takes; SIGINT (Ctrl-C) ends the run under way with the
// interrupt fault, and the lines that follow still run. The exit status is 0
// when every unit compiled and ran, 1 when one had errors or stopped with a
// run-time fault (an interrupted one too), 2 when the file cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script/console_line_editor.h"
#include "script/console_runs.h"
#include "script/driver.h"
#include "script/library.h"

#if LUDORA_CONSOLE_STATIC_SDL
#include <SDL_keyboard.h>

// The console links SDL's static archive for file streams alone; SDL's key
// names would bring its whole video layer. No script run here sees a key, so
// every code has SDL's name for a key it does not know.
extern "C" char* SDL_GetKeyName(SDLKey) {
  static char unknown[] = "unknown key";
  return unknown;
}
#endif

namespace {

enum ExitCode : int {
  kExitRan = 0,
  kExitFailed = 1,
  kExitNoFile = 2,
};

void writeToStandardOutput(const char* text) {
  fputs(text, stdout);
  fflush(stdout);
}

bool readFile(const char* path, std::string* text) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  const bool failed = ferror(file) != 0;
  fclose(file);
  return !failed;
}

int runFile(const char* path) {
  std::string text;
  if (!readFile(path, &text)) {
    fprintf(stderr, "script-console: cannot read %s\n", path);
    return kExitNoFile;
  }
  return runInterruptibleUnit(text.c_str(), false) == UnitStatus::kRan ? kExitRan : kExitFailed;
}

// One unit per line, as the interpreter's own console takes them. At a
// terminal the lines are edited, with a history of the lines typed; other
// input is taken line by line as it comes.
int runLines() {
  LineEditor& editor = consoleLineEditor();
  int code = kExitRan;
  for (int number = 1;; ++number) {
    const std::string prompt = std::to_string(number) + ") ";
    char* typed = editor.ReadLine(prompt.c_str());
    if (typed == nullptr) break;
    std::string line(typed);
    std::free(typed);
    if (!line.empty()) editor.AddHistory(line.c_str());
    line += '\n';
    if (runInterruptibleUnit(line.c_str(), true) != UnitStatus::kRan) code = kExitFailed;
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    fprintf(stderr, "usage: script-console [file]\n");
    return kExitNoFile;
  }
  if (!initInterpreter()) {
    fprintf(stderr, "script-console: the interpreter cannot start\n");
    return kExitFailed;
  }
  setOutputHook(writeToStandardOutput);
  // Scripts run here see the same C library as the player's.
  registerLibrary();
  declareLibraryPrototypes();
  startConsoleRuns();
  const int code = argc == 2 ? runFile(argv[1]) : runLines();
  fflush(stdout);
  return code;
}
