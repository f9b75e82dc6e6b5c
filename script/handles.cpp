#include "script/handles.h"

#include <vector>

#include "script/memory.h"
#include "script/symbols.h"

namespace {

// A handle is a generation above a table index. Index 0 is never used, so
// no handle is 0; a released slot moves to the next generation, so copies of
// the old handle no longer match. Entries live in host memory, out of the
// scripts' reach.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (uint32_t(1) << kIndexBits) - 1;
constexpr uint32_t kGenerationLimit = uint32_t(1) << (32 - kIndexBits);

struct Entry {
  HandleKind kind = HandleKind::kNone;
  uint32_t generation = 1;
  void* object = nullptr;
  HostFunction function = nullptr;
  uint32_t nextFree = 0;
  CallMemo memo{};
};

struct HandleTable {
  std::vector<Entry> entries = std::vector<Entry>(1);  // entry 0 stays unused
  uint32_t firstFree = 0;
  int32_t live = 0;
};

HandleTable& table() {
  static HandleTable* handles = new HandleTable;
  return *handles;
}

uint32_t newEntry(HandleKind kind, void* object, HostFunction function) {
  HandleTable& t = table();
  uint32_t index = t.firstFree;
  if (index != 0) {
    t.firstFree = t.entries[index].nextFree;
  } else {
    if (t.entries.size() > kIndexMask) return kNoHandle;
    index = uint32_t(t.entries.size());
    t.entries.emplace_back();
  }
  Entry& entry = t.entries[index];
  entry.kind = kind;
  entry.object = object;
  entry.function = function;
  entry.nextFree = 0;
  entry.memo = CallMemo{};
  ++t.live;
  return (entry.generation << kIndexBits) | index;
}

// The live entry a handle names, null for a forged or stale one.
Entry* liveEntry(uint32_t handle) {
  HandleTable& t = table();
  const uint32_t index = handle & kIndexMask;
  if (index == 0 || index >= t.entries.size()) return nullptr;
  Entry& entry = t.entries[index];
  if (entry.kind == HandleKind::kNone || entry.generation != handle >> kIndexBits) return nullptr;
  return &entry;
}

}  // namespace

uint32_t makeHandle(HandleKind kind, void* object) {
  if (object == nullptr || kind == HandleKind::kNone || kind == HandleKind::kHostFunction)
    return kNoHandle;
  return newEntry(kind, object, nullptr);
}

uint32_t makeHostFunctionHandle(HostFunction function) {
  if (function == nullptr) return kNoHandle;
  return newEntry(HandleKind::kHostFunction, nullptr, function);
}

void* resolveHandle(uint32_t handle, HandleKind kind) {
  Entry* entry = liveEntry(handle);
  return entry != nullptr && entry->kind == kind ? entry->object : nullptr;
}

HostFunction resolveHostFunction(uint32_t handle) {
  Entry* entry = liveEntry(handle);
  return entry != nullptr && entry->kind == HandleKind::kHostFunction ? entry->function : nullptr;
}

HandleKind handleKind(uint32_t handle) {
  Entry* entry = liveEntry(handle);
  return entry != nullptr ? entry->kind : HandleKind::kNone;
}

void releaseHandle(uint32_t handle) {
  Entry* entry = liveEntry(handle);
  if (entry == nullptr) return;
  HandleTable& t = table();
  const uint32_t index = handle & kIndexMask;
  entry->kind = HandleKind::kNone;
  entry->object = nullptr;
  entry->function = nullptr;
  --t.live;
  // A slot whose generations are used up is retired rather than wrapped, so
  // an old copy can never match again.
  if (entry->generation + 1 >= kGenerationLimit) return;
  ++entry->generation;
  entry->nextFree = t.firstFree;
  t.firstFree = index;
}

CallMemo* callMemoOf(uint32_t handle) {
  Entry* entry = liveEntry(handle);
  return entry != nullptr && entry->kind == HandleKind::kScriptFunction ? &entry->memo : nullptr;
}

int32_t liveHandleCount() { return table().live; }

uint32_t functionValueOf(Symbol* symbol) {
  if (symbol == nullptr) return kNoHandle;
  if (symbol->handle == kNoHandle ||
      resolveHandle(symbol->handle, HandleKind::kScriptFunction) != symbol)
    symbol->handle = makeHandle(HandleKind::kScriptFunction, symbol);
  return symbol->handle;
}

void resolveFunctionValue(uint32_t handle, Symbol** symbol, HostFunction* function) {
  auto* found = static_cast<Symbol*>(resolveHandle(handle, HandleKind::kScriptFunction));
  // A symbol freed without its handle (the sweep after a failed unit frees
  // records it finds) must not be called: the record must still be live and
  // still carry this handle.
  if (found != nullptr && (recordOf(found) == nullptr || found->handle != handle)) found = nullptr;
  *symbol = found;
  *function = resolveHostFunction(handle);
}
