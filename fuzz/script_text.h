// Which fuzzed script texts may run, for the targets that compile and run
// arbitrary text. A run has no step limit of its own, so texts that could
// loop are compiled and not run: loops need a keyword, and macros or joined
// lines could hide one (recursion ends at the value stack's limit).
// Scripts are trusted code, so texts that make a pointer from other bytes
// are not run either: a host-bound variable ('@') reaches whatever address
// the text names, which only the engine may choose, and casts to pointer
// types, unions and unsafe pointers reach any address, as in C.
#pragma once

#include <initializer_list>
#include <string>
#include <unordered_set>

#include "binding/actor_variables.h"
#include "script/symbols.h"

inline bool ContainsAnyOf(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* word : words) {
    if (text.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

inline bool ScriptTextMustNotRun(const std::string& text) {
  return ContainsAnyOf(text, {"while", "for", "do", "goto", "__"}) ||
         ContainsAnyOf(text, {"*)", "* )", "*\t)", "*\n)", "typedef", "union", "unsafe"}) ||
         text.find_first_of("#\\@") != std::string::npos;
}

// With the C library: files are the host's, so the fuzzer never names one,
// and byte copies can make a pointer of other bytes. A script that frees a
// block may go on using its pointer, as in C, and runs: such writes reach
// only script data.
inline bool LibraryTextMustNotRun(const std::string& text) {
  return ScriptTextMustNotRun(text) ||
         ContainsAnyOf(text, {"fopen", "freopen", "rename", "memcpy", "memmove", "fread"});
}

// Engine functions that open files by the names a script gives, load
// another game or end this one.
inline bool NamesAFileOrLeaves(const std::string& text) {
  return ContainsAnyOf(text, {"LoadGame", "ExitGame", "PlaySound", "PlayMusic", "ChangeCursor",
                              "savecanvas", "restorecanvas"});
}

// Every name of the interpreter's symbol table, so that a target can put
// the names back as they were before an input.
inline std::unordered_set<std::string> GlobalScriptNames() {
  std::unordered_set<std::string> names;
  for (Symbol* head : symbolTable().buckets) {
    for (Symbol* symbol = head; symbol != nullptr; symbol = symbol->next) {
      if (symbol->name != nullptr) {
        names.insert(symbol->name);
      }
    }
  }
  return names;
}

// Takes out every name an input added to the symbol table since baseline
// was taken.
inline void ForgetScriptNamesSince(const std::unordered_set<std::string>& baseline) {
  for (const std::string& name : GlobalScriptNames()) {
    if (baseline.count(name) == 0) {
      ForgetScriptName(name.c_str());
    }
  }
}
