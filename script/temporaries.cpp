#include "script/temporaries.h"

#include <cstdio>
#include <string>
#include <vector>

#include "script/data_cells.h"
#include "script/symbols.h"

TemporaryCounters& temporaryCounters() {
  static TemporaryCounters* counters = new TemporaryCounters{};
  return *counters;
}

namespace {

// The names of the temporaries made since they were last removed: only
// those symbols can carry the temporary flag, so the removal visits them
// instead of the whole table.
std::vector<std::string>& madeTemporaries() {
  static auto* names = new std::vector<std::string>;
  return *names;
}

}  // namespace

Symbol* newTemporary(int32_t typeCode, int32_t level) {
  TemporaryCounters& counters = temporaryCounters();
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", "__TeMp", counters.temporaryCounter);
  Symbol* symbol = insertSymbol(symbolTable().currentNameSpace, name, typeCode);
  if (symbol == nullptr) return nullptr;
  noteTemporary(name);
  ++counters.temporaryCounter;
  ++counters.declarationTemporaryCount;
  if (symbolSlot(symbol) < 0) allocVariableSlot(symbol, level);
  symbol->level = uint8_t(level);
  resortSymbol(symbol);
  return symbol;
}

void noteTemporary(const char* name) { madeTemporaries().push_back(name); }

void removeTemporaries() {
  std::vector<std::string>& made = madeTemporaries();
  if (made.empty()) return;
  std::vector<const char*> names;
  names.reserve(made.size());
  for (const std::string& name : made) names.push_back(name.c_str());
  removeTemporariesNamed(names.data(), names.size());
  made.clear();
}
