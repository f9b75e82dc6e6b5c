// Runs a fuzzed text through the preprocessor as one engine text, line by
// line up to the end of its input, then rolls the unit back as the driver
// does after an error, so that every input starts from the same macros.
// Every message goes to a hook that drops it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/diagnostics.h"
#include "script/memory.h"
#include "script/preprocessor.h"

namespace {

void dropMessage(const char*) {}

bool setUp() {
  setOutputHook(dropMessage);
  if (!initPreprocessor()) return false;
  MarkHooks hooks{};
  hooks.macroMark = preprocessorMark;
  hooks.rollbackMacros = preprocessorRollback;
  hooks.markPreprocessorMemory = markPreprocessorMemory;
  setMarkHooks(hooks);
  // Engine constants the text may use, redefine or remove.
  defineMacroText("BOTH_AXIS=3");
  defineMacroText("PASTE(a,b)=a##b");
  defineMacroText("SHOW(x)=#x");
  return true;
}

void readUnit(const std::string& text) {
  pushStringSource(text.c_str());
  // Every line read uses input up, so the end comes.
  do nextSourceLine();
  while (!sourceLineEndsInput());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  if (!ready || size > (size_t(1) << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  takeMarks();
  readUnit(text);
  rollbackToMarks();
  // The pointer defaults outlive units; each directive line starts with a
  // '#' of the text, so that many pops empty the stack again.
  const size_t directives = size_t(std::count(text.begin(), text.end(), '#'));
  if (directives > 0) {
    std::string pops;
    for (size_t i = 0; i < directives; ++i) pops += "#pragma pop_ptr\n";
    takeMarks();
    readUnit(pops);
  }
  clearErrorCount();
  clearErrorFlag();
  clearRecovery();
  return 0;
}
