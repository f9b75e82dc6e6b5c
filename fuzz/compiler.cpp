// Compiles arbitrary text as one unit through the driver, and runs it when
// it can neither loop nor make a pointer of its own: whatever the text, no
// crash and no sanitizer report. Scripts are trusted code (an integer cast
// to a pointer, a union or a byte copy over a pointer reach any address, as
// in C), so a run is looked at only where the host alone could be at fault.
// Everything a unit declared is removed again, so every input starts from
// the same tables. An input that starts with the byte 1 names in its next
// two bytes (little-endian) the allocation of each unit that fails, as a
// full script heap would fail it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/script_text.h"
#include "script/driver.h"
#include "script/preprocessor.h"
#include "script/string_table.h"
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

void forgetUnit(const Baseline& state) {
  for (Symbol*& head : symbolTable().buckets) {
    Symbol** link = &head;
    while (*link != nullptr) {
      Symbol* symbol = *link;
      if (symbol->id >= state.firstId) {
        unlinkSymbol(symbol);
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
  int64_t failing = 0;
  if (size >= 3 && data[0] == 1) {
    failing = int64_t(data[1]) | int64_t(data[2]) << 8;
    data += 3;
    size -= 3;
  }
  if (size > kMaxInput) size = kMaxInput;
  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '\0') c = '\n';
  }
  // Compiled once without running; run only when that compile made no
  // pointer of the wrong kind.
  gMadePointer = false;
  setRunSwitch(false);
  failTrackedAllocation(failing);
  runScriptText(text.c_str());
  failTrackedAllocation(0);
  forgetUnit(state);
#ifdef FUZZ_WITH_LIBRARY
  if (gMadePointer || LibraryTextMustNotRun(text)) return 0;
#else
  if (gMadePointer || ScriptTextMustNotRun(text)) return 0;
#endif
  setRunSwitch(true);
  failTrackedAllocation(failing);
  runScriptText(text.c_str());
  failTrackedAllocation(0);
  forgetUnit(state);
  return 0;
}
