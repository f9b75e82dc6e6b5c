#include "script/symbols.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "script/address_space.h"
#include "script/data_cells.h"
#include "script/function_bodies.h"
#include "script/function_types.h"
#include "script/handles.h"
#include "script/memory.h"
#include "script/value_stack.h"

const char* const kScriptLabel = "::script::";

namespace {

bool isAggregateCode(int32_t code) {
  return code == kTypeStruct || code == kTypeUnion || code == kTypeArray;
}

bool isConstant(const Symbol* symbol) {
  return symbol->type != nullptr && (symbol->type->flags & kTypeFlagConstant);
}

bool ownsDataBlock(const Symbol* symbol) {
  return symbol->level == 1 && symbol->nameSpace != kNameSpaceTags &&
         !(symbol->storage & kStorageTypedef) && isAggregateCode(typeCode(symbol->type));
}

// The data block of a level-1 aggregate: a constant's address is in the
// symbol's value, any other's beside its global cell (the cell's own word
// is the script's). Null when it has none.
void* dataBlockOf(const Symbol* symbol) {
  if (!ownsDataBlock(symbol)) return nullptr;
  if (isConstant(symbol)) {
    void* block = hostAddress(symbol->value.u);
    return recordOf(block) != nullptr ? block : nullptr;
  }
  if (globalCellOf(symbol) == nullptr) return nullptr;
  return ownedBlock(symbolSlot(symbol), OwnedKind::kData);
}

Symbol** chainOf(const char* name) {
  return &symbolTable().buckets[hashName(name, kSymbolBucketCount)];
}

// Takes the symbol that link points at out of its chain.
void detachSymbol(Symbol** link, Symbol* symbol) {
  *link = symbol->next;
  if (symbol->next != nullptr) symbol->next->previous = symbol->previous;
  symbol->next = nullptr;
  symbol->previous = nullptr;
}

// How many linked symbols lie at each nested level, and how many nested ones
// each chain holds. Scopes open and close at every declarator, so their
// walks skip the chains and levels that hold nothing of theirs instead of
// visiting every file-scope name each time.
constexpr int32_t kLevelCount = 256;
constexpr int32_t kFirstNestedLevel = 2;
struct NestedCounts {
  int32_t atLevel[kLevelCount];
  int32_t inChain[kSymbolBucketCount];
};
NestedCounts gNested = {};

void uncountSymbol(Symbol* symbol) {
  if (symbol->countedLevel == 0) return;
  --gNested.atLevel[symbol->countedLevel];
  --gNested.inChain[hashName(symbol->name, kSymbolBucketCount)];
  symbol->countedLevel = 0;
}

void countSymbol(Symbol* symbol) {
  if (symbol->countedLevel == symbol->level) return;
  uncountSymbol(symbol);
  if (symbol->level < kFirstNestedLevel) return;
  ++gNested.atLevel[symbol->level];
  ++gNested.inChain[hashName(symbol->name, kSymbolBucketCount)];
  symbol->countedLevel = symbol->level;
}

// The linked symbols of each name, in the order of their chain, so that a
// lookup visits the symbols of its name instead of the whole chain.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};
using NameIndex = std::unordered_map<std::string, std::vector<Symbol*>, NameHash, std::equal_to<>>;
NameIndex& namedSymbols() {
  static auto* index = new NameIndex;
  return *index;
}

// The linked symbols by the id they were made with, each with its record's
// item, so that the names a unit added are found without a walk of the table.
struct MadeSymbol {
  Symbol* symbol;
  int64_t item;
};
std::map<int64_t, MadeSymbol>& madeSymbols() {
  static auto* made = new std::map<int64_t, MadeSymbol>;
  return *made;
}

// The linked symbols whose id a redeclaration renewed, by that id. With the
// made ones they are every symbol whose id lies at or past a mark, so that a
// rollback finds its unit's symbols without a walk of the table.
std::map<int64_t, MadeSymbol>& renewedSymbols() {
  static auto* renewed = new std::map<int64_t, MadeSymbol>;
  return *renewed;
}

int64_t gRollbackSymbolVisits = 0;

void indexSymbolFirst(Symbol* symbol) {
  std::vector<Symbol*>& list = namedSymbols()[symbol->name];
  list.insert(list.begin(), symbol);
}

void unindexSymbol(const Symbol* symbol) {
  if (symbol->name == nullptr) return;
  NameIndex& index = namedSymbols();
  const auto found = index.find(std::string_view(symbol->name));
  if (found == index.end()) return;
  std::vector<Symbol*>& list = found->second;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != symbol) continue;
    list.erase(list.begin() + long(i));
    if (list.empty()) index.erase(found);
    return;
  }
}

// After a symbol moved inside its chain.
void reindexName(const char* name) {
  std::vector<Symbol*>& list = namedSymbols()[name];
  list.clear();
  for (Symbol* symbol = *chainOf(name); symbol != nullptr; symbol = symbol->next) {
    if (std::strcmp(symbol->name, name) == 0) list.push_back(symbol);
  }
}

// False only when no symbol at that level or deeper can be in the table.
bool mayHoldFromLevel(int32_t level) {
  if (level < kFirstNestedLevel) return true;
  for (int32_t l = level; l < kLevelCount; ++l) {
    if (gNested.atLevel[l] > 0) return true;
  }
  return false;
}

// The chains that may hold symbols at that level or deeper, in bucket order.
template <typename Visit>
void forEachChainFromLevel(int32_t level, Visit visit) {
  if (!mayHoldFromLevel(level)) return;
  SymbolTable& table = symbolTable();
  for (int32_t b = 0; b < kSymbolBucketCount; ++b) {
    if (level >= kFirstNestedLevel && gNested.inChain[b] <= 0) continue;
    if (!visit(table.buckets[b])) return;
  }
}

// What a unit may change in a symbol that existed before it.
struct KeptSymbol {
  Symbol* symbol;
  int64_t id;
  const char* label;
  const char* previousLabel;
  uint8_t storage, level, nameSpace, defined;
  Value value;
  TypeNode* type;
  int64_t typeItem;  // item of the type's first node, to see it still lives
  uint16_t headCode;
  uint8_t headFlags;
  std::vector<uint8_t> borrowedMarks;  // of each node of the type
  int32_t slot;                        // its global cell, -1 for none
  StackCell cell;
  OwnedBlock owned;   // what its global cell owned
  int64_t blockItem;  // item of its data block or body, 0 for none
  int32_t blockSize;
};

// The kept symbols in the order they were kept; an entry whose symbol the
// unit removed has a null symbol. Each symbol's entry is found by the index,
// so a unit that redeclares many names does not search its list each time.
struct KeptSymbols {
  std::vector<KeptSymbol> entries;
  std::unordered_map<const Symbol*, size_t> index;
};

KeptSymbols& keptSymbols() {
  static auto* kept = new KeptSymbols;
  return *kept;
}

KeptSymbol* keptEntry(const Symbol* symbol) {
  KeptSymbols& kept = keptSymbols();
  const auto found = kept.index.find(symbol);
  return found != kept.index.end() ? &kept.entries[found->second] : nullptr;
}

// Takes the kept entries, leaving none.
std::vector<KeptSymbol> takeKeptSymbols() {
  KeptSymbols& kept = keptSymbols();
  std::vector<KeptSymbol> taken;
  taken.swap(kept.entries);
  kept.index.clear();
  return taken;
}

int64_t itemOf(const void* block) {
  const MemoryRecord* record = block != nullptr ? recordOf(block) : nullptr;
  return record != nullptr ? record->item : 0;
}

// Gives a symbol another id, keeping the index of renewed ids.
void setSymbolId(Symbol* symbol, int64_t id) {
  std::map<int64_t, MadeSymbol>& renewed = renewedSymbols();
  if (symbol->id != symbol->madeId) renewed.erase(symbol->id);
  symbol->id = id;
  if (id != symbol->madeId) renewed[id] = MadeSymbol{symbol, itemOf(symbol)};
}

bool isLinked(const Symbol* symbol) {
  return symbol->previous != nullptr || *chainOf(symbol->name) == symbol;
}

bool sameLiveItem(const void* block, int64_t item) { return item != 0 && itemOf(block) == item; }

// The data block or the body of a kept symbol.
void* ownedBlockOf(const Symbol* symbol) {
  if (typeCode(symbol->type) == kTypeFunction) return functionCode(symbol);
  return dataBlockOf(symbol);
}

void restoreKept(KeptSymbol& entry) {
  Symbol* symbol = entry.symbol;
  setSymbolId(symbol, entry.id);
  symbol->label = entry.label;
  symbol->previousLabel = entry.previousLabel;
  symbol->storage = entry.storage;
  symbol->nameSpace = entry.nameSpace;
  symbol->defined = entry.defined;
  // A cell the unit gave a symbol that had none is free again.
  if (symbol->level == 1 && holdsSlot(symbol) && symbolSlot(symbol) >= 0 &&
      symbolSlot(symbol) != entry.value.i && entry.slot < 0) {
    Value index = {};
    index.i = symbolSlot(symbol);
    pushValue(&dataCells().freeCells, index);
  }
  symbol->value = entry.value;
  // The unit's own types are items of the unit and go with the sweep.
  if (sameLiveItem(entry.type, entry.typeItem)) {
    symbol->type = entry.type;
    symbol->type->code = entry.headCode;
    symbol->type->flags = entry.headFlags;
    size_t i = 0;
    for (TypeNode* node = symbol->type; node != nullptr && i < entry.borrowedMarks.size();
         node = node->next, ++i)
      node->borrowed = entry.borrowedMarks[i];
  } else {
    // Freed behind the keeper's back: a bare node of the old code is all
    // that can come back, and never a dangling list.
    symbol->type = newTypeNode(entry.headCode, nullptr);
    if (symbol->type != nullptr) symbol->type->flags = entry.headFlags;
  }
  if (entry.slot >= 0 && entry.slot < dataCells().globalCount) {
    dataCells().globalCells[entry.slot] = entry.cell;
    dataCells().globalCells[entry.slot].type = symbol->type;
    restoreOwnedEntry(entry.slot, entry.owned);
  }
  if (symbol->level != entry.level) {
    symbol->level = entry.level;
    resortSymbol(symbol);
  }
  if (entry.blockItem != 0 && !sameLiveItem(ownedBlockOf(symbol), entry.blockItem)) {
    StackCell* cell = globalCellOf(symbol);
    if (typeCode(symbol->type) == kTypeFunction) {
      // A call reports the undefined function instead.
      if (cell != nullptr) {
        setOwnedBlock(symbolSlot(symbol), nullptr, OwnedKind::kNone);
        cell->value.u = 0;
      }
    } else {
      const int32_t size = entry.blockSize > 0 ? entry.blockSize : 1;
      void* block = TRACKED_DATA_CALLOC(1, size_t(size));
      const uint32_t address = scriptAddress(block);
      if (isConstant(symbol)) {
        symbol->value.u = address;
      } else if (cell != nullptr) {
        setOwnedBlock(symbolSlot(symbol), block, OwnedKind::kData);
        cell->value.p =
            SafePointer{address, address, block != nullptr ? address + uint32_t(size) : 0};
      }
    }
  }
}

bool listContains(const TypeNode* list, const TypeNode* node) {
  for (; list != nullptr; list = list->next) {
    if (list == node) return true;
  }
  return false;
}

// Frees the type a kept symbol had before the unit when the unit replaced it
// (and did not build the new type on top of it).
void releaseReplacedType(const KeptSymbol& entry) {
  if (!listContains(entry.symbol->type, entry.type) && sameLiveItem(entry.type, entry.typeItem))
    freeType(entry.type);
}

// Rollback frees every item of the failed unit whoever owns it, so nothing
// is handed over while it runs.
bool gRollingBack = false;

// The description a dying node owns passes to a symbol's type that still
// uses it, wherever in that type (a parameter, a member, a kept tag).
bool keepUsedDescription(TypeNode* node) {
  if (gRollingBack) return false;
  TypeNode* user = findDescriptionHolder(node, false, 0, nullptr);
  if (user == nullptr) return false;
  user->borrowed = 0;
  node->borrowed = 1;
  return true;
}

}  // namespace

SymbolTable& symbolTable() {
  static SymbolTable* table = [] {
    setDescriptionKeeper(keepUsedDescription);
    auto* made = new SymbolTable{};
    made->currentNameSpace = kNameSpaceOrdinary;
    made->currentLabel = kScriptLabel;
    return made;
  }();
  return *table;
}

uint32_t hashName(const char* text, uint32_t n) {
  uint32_t h = 0;
  for (const char* p = text; *p != '\0'; ++p)
    h = 2 * h + uint32_t(int32_t(static_cast<signed char>(*p)));
  return h % n;
}

Symbol* lookupSymbol(int32_t nameSpace, const char* name) {
  SymbolTable& table = symbolTable();
  table.foreignStatic = 0;
  const NameIndex& index = namedSymbols();
  const auto found = index.find(std::string_view(name));
  if (found == index.end()) return nullptr;
  for (Symbol* symbol : found->second) {
    if (symbol->nameSpace != nameSpace) continue;
    if ((symbol->storage & kStorageFileLocal) && symbol->label != table.currentLabel) {
      table.foreignStatic = 1;
      continue;
    }
    return symbol;
  }
  return nullptr;
}

Symbol* firstSymbolNamed(const char* name) {
  const NameIndex& index = namedSymbols();
  const auto found = index.find(std::string_view(name));
  return found == index.end() || found->second.empty() ? nullptr : found->second.front();
}

bool foreignStaticDeclared(int32_t nameSpace, const char* name) {
  const SymbolTable& table = symbolTable();
  const NameIndex& index = namedSymbols();
  const auto found = index.find(std::string_view(name));
  if (found == index.end()) return false;
  for (const Symbol* symbol : found->second) {
    if (symbol->nameSpace == nameSpace && (symbol->storage & kStorageFileLocal) &&
        symbol->label != table.currentLabel)
      return true;
  }
  return false;
}

Symbol* insertSymbol(int32_t nameSpace, const char* name, int32_t typeCode) {
  auto* symbol = static_cast<Symbol*>(TRACKED_CALLOC(1, sizeof(Symbol)));
  if (symbol == nullptr) return nullptr;
  symbol->name = copyText(name);
  symbol->type = symbol->name != nullptr ? newTypeNode(typeCode, nullptr) : nullptr;
  if (symbol->type == nullptr) {
    TRACKED_FREE(symbol->name);
    TRACKED_FREE(symbol);
    return nullptr;
  }
  SymbolTable& table = symbolTable();
  symbol->id = table.symbolCounter++;
  symbol->madeId = symbol->id;
  madeSymbols()[symbol->madeId] = MadeSymbol{symbol, itemOf(symbol)};
  Symbol** chain = chainOf(name);
  symbol->next = *chain;
  if (*chain != nullptr) (*chain)->previous = symbol;
  *chain = symbol;
  indexSymbolFirst(symbol);
  symbol->nameSpace = uint8_t(nameSpace);
  symbol->value.i = -1;
  symbol->label = table.currentLabel;
  return symbol;
}

void unlinkSymbol(Symbol* symbol) {
  uncountSymbol(symbol);
  unindexSymbol(symbol);
  Symbol** head = chainOf(symbol->name);
  if (symbol->previous == nullptr && *head != symbol) return;
  detachSymbol(symbol->previous != nullptr ? &symbol->previous->next : head, symbol);
}

void removeSymbol(Symbol* symbol) {
  unlinkSymbol(symbol);
  freeSymbol(symbol);
}

namespace {

// A symbol to remove, with its chain.
struct PlacedSymbol {
  Symbol* symbol;
  uint32_t bucket;
};

// Removes the symbols in the order a walk of the whole table meets them:
// chain by chain, each from its head; within a chain the deeper level lies
// in front, and of one level the newer symbol.
void removeInWalkOrder(std::vector<PlacedSymbol>& going) {
  std::sort(going.begin(), going.end(), [](const PlacedSymbol& a, const PlacedSymbol& b) {
    if (a.bucket != b.bucket) return a.bucket < b.bucket;
    if (a.symbol->level != b.symbol->level) return a.symbol->level > b.symbol->level;
    return a.symbol->id > b.symbol->id;
  });
  for (const PlacedSymbol& entry : going) removeSymbol(entry.symbol);
}

// A dropped symbol by the id it had when dropped and the id it was made
// with, which finds it without a walk of the table.
struct DroppedSymbol {
  int64_t id;
  int64_t madeId;
};
std::vector<DroppedSymbol>& droppedSymbols() {
  static auto* dropped = new std::vector<DroppedSymbol>;
  return *dropped;
}

}  // namespace

void dropUntypedSymbol(Symbol* symbol) {
  if (symbol == nullptr || typeCode(symbol->type) != kTypeUntyped) return;
  droppedSymbols().push_back({symbol->id, symbol->madeId});
}

void sweepDroppedSymbols() {
  std::vector<DroppedSymbol>& dropped = droppedSymbols();
  if (dropped.empty()) return;
  std::vector<PlacedSymbol> going;
  std::unordered_set<const Symbol*> seen;
  const std::map<int64_t, MadeSymbol>& made = madeSymbols();
  for (const DroppedSymbol& entry : dropped) {
    const auto found = made.find(entry.madeId);
    if (found == made.end() || itemOf(found->second.symbol) != found->second.item) continue;
    Symbol* symbol = found->second.symbol;
    // Only a symbol still in its chain and still untyped goes; a walk of the
    // table would find no other.
    if (symbol->id != entry.id || typeCode(symbol->type) != kTypeUntyped ||
        (symbol->previous == nullptr && *chainOf(symbol->name) != symbol) ||
        !seen.insert(symbol).second)
      continue;
    going.push_back({symbol, hashName(symbol->name, kSymbolBucketCount)});
  }
  dropped.clear();
  removeInWalkOrder(going);
}

void freeSymbol(Symbol* symbol) {
  if (symbol == nullptr) return;
  uncountSymbol(symbol);
  unindexSymbol(symbol);
  madeSymbols().erase(symbol->madeId);
  if (symbol->id != symbol->madeId) renewedSymbols().erase(symbol->id);
  if (typeCode(symbol->type) == kTypeFunction) {
    freeFunctionCode(symbol);
  } else if (ownsDataBlock(symbol)) {
    // Only the block the host gave the symbol is freed, whatever the
    // script wrote into its cell.
    if (void* block = dataBlockOf(symbol)) TRACKED_FREE(block);
    if (isConstant(symbol)) {
      symbol->value.u = 0;
    } else if (StackCell* cell = globalCellOf(symbol)) {
      setOwnedBlock(symbolSlot(symbol), nullptr, OwnedKind::kNone);
      cell->value.u = 0;
    }
  }
  if (symbolSlot(symbol) >= 0 && symbol->level == 1 && holdsSlot(symbol) &&
      symbol->nameSpace == kNameSpaceOrdinary) {
    Value index = {};
    index.i = symbolSlot(symbol);
    pushValue(&dataCells().freeCells, index);
  }
  if (symbol->handle != kNoHandle) releaseHandle(symbol->handle);
  // A kept symbol that the unit itself removes stays removed.
  KeptSymbols& kept = keptSymbols();
  if (const auto found = kept.index.find(symbol); found != kept.index.end()) {
    KeptSymbol& entry = kept.entries[found->second];
    releaseReplacedType(entry);
    entry.symbol = nullptr;
    kept.index.erase(found);
  }
  freeType(symbol->type);
  TRACKED_FREE(symbol->name);
  TRACKED_FREE(symbol);
}

void resortSymbol(Symbol* symbol) {
  countSymbol(symbol);
  if (symbol->next == nullptr || symbol->next->level <= symbol->level) return;
  unlinkSymbol(symbol);
  Symbol** chain = chainOf(symbol->name);
  // The head is the old successor, whose level is higher.
  Symbol* previous = *chain;
  while (previous->next != nullptr && previous->next->level > symbol->level)
    previous = previous->next;
  symbol->next = previous->next;
  symbol->previous = previous;
  if (symbol->next != nullptr) symbol->next->previous = symbol;
  previous->next = symbol;
  countSymbol(symbol);
  reindexName(symbol->name);
}

void relabelSymbol(Symbol* symbol) {
  SymbolTable& table = symbolTable();
  if (symbol->label != table.currentLabel && !isFunctionCode(typeCode(symbol->type))) return;
  keepSymbolForUnit(symbol);
  setSymbolId(symbol, table.symbolCounter++);
  symbol->previousLabel = symbol->label;
  symbol->label = table.currentLabel;
}

void resetBuiltin(Symbol* symbol) {
  TypeNode* bare = newTypeNode(kTypeBuiltin, nullptr);
  if (bare == nullptr) return;  // keeps the prototype rather than no type at all
  freeType(symbol->type);
  symbol->type = bare;
  symbol->label = kScriptLabel;
}

TypeNode* replaceSymbolType(Symbol* symbol, TypeNode* type) {
  TypeNode* old = symbol->type;
  if (old != type) {
    // The new type is in place first, so that it may take over what the
    // old one owned and still uses.
    symbol->type = type;
    const KeptSymbol* entry = keptEntry(symbol);
    if (entry == nullptr || entry->type != old) freeType(old);
  }
  symbol->type = type;
  return old;
}

TypeNode* findDescriptionHolder(const TypeNode* node, bool owning, int32_t minLevel,
                                const Symbol* except) {
  TypeNode* found = nullptr;
  auto look = [&](TypeNode* held) {
    if (found == nullptr && held != node && held->extra == node->extra &&
        held->code == node->code && (!owning || !held->borrowed))
      found = held;
  };
  forEachChainFromLevel(minLevel, [&](Symbol* head) {
    for (Symbol* symbol = head; symbol != nullptr && found == nullptr; symbol = symbol->next) {
      if (symbol != except && symbol->level >= minLevel) walkDescriptions(symbol->type, look);
    }
    return found == nullptr;
  });
  return found;
}

void removeSymbolsFromLevel(int32_t level) {
  forEachChainFromLevel(level, [&](Symbol*& head) {
    Symbol** link = &head;
    while (*link != nullptr) {
      Symbol* symbol = *link;
      if (symbol->level >= level) {
        detachSymbol(link, symbol);
        freeSymbol(symbol);
      } else {
        link = &symbol->next;
      }
    }
    return true;
  });
}

bool symbolsFromLevel(int32_t level, const Symbol* except) {
  bool found = false;
  forEachChainFromLevel(level, [&](const Symbol* head) {
    for (const Symbol* symbol = head; symbol != nullptr && !found; symbol = symbol->next)
      found = symbol != except && symbol->level >= level;
    return !found;
  });
  return found;
}

namespace {

// Counts, chain by chain, the linked symbols of an index whose id lies at or
// past the mark; entries of records freed behind the table's back leave the
// index. Renewed symbols made since the mark are counted with the made ones.
void countSymbolsSince(std::map<int64_t, MadeSymbol>& index, int64_t mark, bool renewed,
                       int32_t* inChain) {
  for (auto at = index.lower_bound(mark); at != index.end();) {
    ++gRollbackSymbolVisits;
    Symbol* symbol = at->second.symbol;
    if (itemOf(symbol) != at->second.item) {
      at = index.erase(at);
      continue;
    }
    ++at;
    if ((renewed && symbol->madeId >= mark) || !isLinked(symbol)) continue;
    ++inChain[hashName(symbol->name, kSymbolBucketCount)];
  }
}

}  // namespace

void rollbackSymbols(int64_t mark) {
  gRollingBack = true;
  restoreKeptSymbols();
  // Every symbol at or past the mark was made or renewed since: the chains
  // that hold none are not walked, and a walk ends after the chain's last
  // one. A chain holds its newest symbols in front, so a unit's walks cost
  // what it made. They meet the symbols in the order of a walk of the whole
  // table, and undo them in that order.
  int32_t inChain[kSymbolBucketCount] = {};
  countSymbolsSince(madeSymbols(), mark, false, inChain);
  countSymbolsSince(renewedSymbols(), mark, true, inChain);
  SymbolTable& table = symbolTable();
  for (int32_t b = 0; b < kSymbolBucketCount; ++b) {
    Symbol** link = &table.buckets[b];
    while (*link != nullptr && inChain[b] > 0) {
      ++gRollbackSymbolVisits;
      Symbol* symbol = *link;
      if (symbol->id < mark) {
        link = &symbol->next;
        continue;
      }
      --inChain[b];
      if (typeCode(symbol->type) == kTypeBuiltin) {
        resetBuiltin(symbol);
        link = &symbol->next;
      } else {
        detachSymbol(link, symbol);
        freeSymbol(symbol);
      }
    }
  }
  gRollingBack = false;
}

int64_t rollbackSymbolVisits() { return gRollbackSymbolVisits; }

void forEachNameAddedSince(int64_t mark, void (*visit)(const char* name, void* context),
                           void* context) {
  std::map<int64_t, MadeSymbol>& made = madeSymbols();
  const NameIndex& index = namedSymbols();
  std::unordered_set<std::string_view> seen;
  for (auto at = made.lower_bound(mark); at != made.end();) {
    Symbol* symbol = at->second.symbol;
    // A record freed behind the table's back is no symbol any more.
    if (itemOf(symbol) != at->second.item) {
      at = made.erase(at);
      continue;
    }
    ++at;
    const auto found = index.find(std::string_view(symbol->name));
    if (found == index.end() || seen.count(found->first) != 0) continue;
    bool linked = false;
    bool older = false;
    for (const Symbol* holder : found->second) {
      linked = linked || holder == symbol;
      older = older || holder->madeId < mark;
    }
    if (!linked || older) continue;
    seen.insert(found->first);
    visit(symbol->name, context);
  }
}

void removeTemporariesNamed(const char* const* names, size_t count) {
  std::vector<PlacedSymbol> going;
  const NameIndex& index = namedSymbols();
  for (size_t n = 0; n < count; ++n) {
    const auto found = index.find(std::string_view(names[n]));
    if (found == index.end()) continue;
    const uint32_t bucket = hashName(names[n], kSymbolBucketCount);
    for (Symbol* symbol : found->second) {
      if (symbol->type != nullptr && (symbol->type->flags & kTypeFlagTemporary))
        going.push_back({symbol, bucket});
    }
  }
  removeInWalkOrder(going);
}

void renumberParameters(int32_t nameSpace, int32_t level, int32_t k) {
  // Only chains holding nested symbols can hold that level; a chain keeps
  // its nested symbols in front of its file-scope ones.
  forEachChainFromLevel(level, [&](Symbol* head) {
    for (Symbol* symbol = head; symbol != nullptr; symbol = symbol->next) {
      if (level >= kFirstNestedLevel && symbol->level == 1) break;
      if (symbol->level == level && symbol->nameSpace == nameSpace)
        symbol->value.i = -k - symbol->value.i;
    }
    return true;
  });
}

int64_t nextSymbolId() { return symbolTable().symbolCounter; }

bool holdsSlot(const Symbol* symbol) {
  const int32_t code = typeCode(symbol->type);
  return code != kTypeBuiltin && code != kTypeCommand && !isConstant(symbol) &&
         !(symbol->storage & (kStorageTypedef | kStorageEnumConstant));
}

Symbol* findHostBoundGlobal(const char* name, const TypeNode* boundType) {
  const NameIndex& index = namedSymbols();
  const auto found = index.find(std::string_view(name));
  if (found == index.end()) return nullptr;
  for (Symbol* symbol : found->second) {
    if (symbol->level != 1 || symbol->nameSpace != kNameSpaceOrdinary) continue;
    if (typeCode(symbol->type) != kTypeHostBound || globalCellOf(symbol) == nullptr) continue;
    if (boundType != nullptr && !sameType(symbol->type->next, boundType)) continue;
    return symbol;
  }
  return nullptr;
}

void keepSymbolForUnit(Symbol* symbol) {
  if (symbol == nullptr || symbol->id >= currentMarks().symbolMark || keptEntry(symbol) != nullptr)
    return;
  KeptSymbol entry{};
  entry.symbol = symbol;
  entry.id = symbol->id;
  entry.label = symbol->label;
  entry.previousLabel = symbol->previousLabel;
  entry.storage = symbol->storage;
  entry.level = symbol->level;
  entry.nameSpace = symbol->nameSpace;
  entry.defined = symbol->defined;
  entry.value = symbol->value;
  entry.type = symbol->type;
  entry.typeItem = itemOf(symbol->type);
  entry.headCode = symbol->type != nullptr ? symbol->type->code : uint16_t(kTypeUntyped);
  entry.headFlags = symbol->type != nullptr ? symbol->type->flags : 0;
  for (const TypeNode* node = symbol->type; node != nullptr; node = node->next)
    entry.borrowedMarks.push_back(node->borrowed);
  entry.slot = -1;
  if (const StackCell* cell = globalCellOf(symbol)) {
    entry.slot = symbolSlot(symbol);
    entry.cell = *cell;
    entry.owned = ownedEntry(entry.slot);
  }
  entry.blockItem = itemOf(ownedBlockOf(symbol));
  entry.blockSize = typeSize(symbol->type);
  KeptSymbols& kept = keptSymbols();
  kept.index[symbol] = kept.entries.size();
  kept.entries.push_back(std::move(entry));
}

void restoreKeptSymbols() {
  std::vector<KeptSymbol> kept = takeKeptSymbols();
  for (size_t i = kept.size(); i-- > 0;) {
    if (kept[i].symbol != nullptr) restoreKept(kept[i]);
  }
}

void forgetKeptSymbols() {
  for (const KeptSymbol& entry : takeKeptSymbols()) {
    if (entry.symbol != nullptr) releaseReplacedType(entry);
  }
}

bool symbolIsKept(const Symbol* symbol) { return keptEntry(symbol) != nullptr; }

void retireForUnit(const Symbol* symbol, void (*release)(void* object), void* object) {
  if (object == nullptr) return;
  if (symbol != nullptr && keptEntry(symbol) != nullptr) {
    deferUntilUnitSucceeds(release, object);
  } else {
    release(object);
  }
}
