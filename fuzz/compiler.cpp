// Compiles arbitrary text as one unit through the driver, and runs it when
// it can neither loop nor make a pointer of its own: whatever the text, no
// crash and no sanitizer report. Scripts are trusted code (an integer cast
// to a pointer, a union or a byte copy over a pointer reach any address, as
// in C), so a run is looked at only where the host alone could be at fault.
// Everything a unit declared is removed again, so every input starts from
// the same tables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "script/driver.h"
#include "script/interpreter.h"
#include "script/preprocessor.h"
#ifdef FUZZ_WITH_LIBRARY
#include "script/library.h"
#endif

namespace {

constexpr size_t kMaxInput = 4096;

// Set by a compile whose messages say a pointer was made from something
// that is not one of the same type.
bool gMadePointer = false;

void watchMessage(const char* text) {
  if (std::strstr(text, "Suspicious pointer conversion") != nullptr) gMadePointer = true;
}

struct Baseline {
  bool ready = false;
  int64_t firstId = 0;
  int32_t strings = 0;
  int32_t macros = 0;
};

Baseline& baseline() {
  static Baseline state;
  if (!state.ready) {
    if (!initInterpreter()) __builtin_trap();
    setOutputHook(watchMessage);
#ifdef FUZZ_WITH_LIBRARY
    registerLibrary();
    declareLibraryPrototypes();
#endif
    state.firstId = nextSymbolId();
    state.strings = stringCount(&interpreterStrings());
    state.macros = macroCount();
    state.ready = true;
  }
  return state;
}

// Texts that are compiled and not run: loops need a keyword, and macros or
// joined lines could hide one (recursion ends at the value stack's limit);
// a host-bound variable ('@') reaches whatever address the text names, which
// only the engine may choose.
bool mustNotRun(const std::string& text) {
  for (const char* word : {"while", "for", "do", "goto", "__"}) {
    if (text.find(word) != std::string::npos) return true;
  }
  // Ways to make a pointer from other bytes: casts to pointer types (also
  // through a typedef), unions, unsafe pointers.
  for (const char* word : {"*)", "* )", "*\t)", "*\n)", "typedef", "union", "unsafe"}) {
    if (text.find(word) != std::string::npos) return true;
  }
#ifdef FUZZ_WITH_LIBRARY
  // Files are the host's: the fuzzer never names one. Byte copies can make
  // a pointer of other bytes. A script that frees a block may go on using
  // its pointer, as in C, and runs: such writes reach only script data.
  for (const char* word : {"fopen", "freopen", "rename", "memcpy", "memmove", "fread"}) {
    if (text.find(word) != std::string::npos) return true;
  }
#endif
  return text.find_first_of("#\\@") != std::string::npos;
}

void forgetUnit(const Baseline& state) {
  for (Symbol*& head : symbolTable().buckets) {
    Symbol** link = &head;
    while (*link != nullptr) {
      Symbol* symbol = *link;
      if (symbol->id >= state.firstId) {
        *link = symbol->next;
        freeSymbol(symbol);
      } else {
        link = &symbol->next;
      }
    }
  }
  commitUnit();
  truncateStrings(&interpreterStrings(), state.strings);
  preprocessorRollback(state.macros);
  setPointerDefault(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Baseline& state = baseline();
  if (size > kMaxInput) size = kMaxInput;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '\0') c = '\n';
  }
  // Compiled once without running; run only when that compile made no
  // pointer of the wrong kind.
  gMadePointer = false;
  setRunSwitch(false);
  runScriptText(text.c_str());
  forgetUnit(state);
  if (gMadePointer || mustNotRun(text)) return 0;
  setRunSwitch(true);
  runScriptText(text.c_str());
  forgetUnit(state);
  return 0;
}
