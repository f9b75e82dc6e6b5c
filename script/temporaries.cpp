#include "script/temporaries.h"

#include <cstdio>

#include "script/data_cells.h"
#include "script/symbols.h"

TemporaryCounters& temporaryCounters() {
  static TemporaryCounters* counters = new TemporaryCounters{};
  return *counters;
}

Symbol* newTemporary(int32_t typeCode, int32_t level) {
  TemporaryCounters& counters = temporaryCounters();
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", "__TeMp", counters.temporaryCounter);
  Symbol* symbol = insertSymbol(symbolTable().currentNameSpace, name, typeCode);
  if (symbol == nullptr) return nullptr;
  ++counters.temporaryCounter;
  ++counters.declarationTemporaryCount;
  if (symbolSlot(symbol) < 0) allocVariableSlot(symbol, level);
  symbol->level = uint8_t(level);
  resortSymbol(symbol);
  return symbol;
}

void removeTemporaries() {
  for (Symbol*& head : symbolTable().buckets) {
    Symbol** link = &head;
    while (*link != nullptr) {
      Symbol* symbol = *link;
      if (symbol->type != nullptr && (symbol->type->flags & kTypeFlagTemporary)) {
        *link = symbol->next;
        freeSymbol(symbol);
      } else {
        link = &symbol->next;
      }
    }
  }
}
