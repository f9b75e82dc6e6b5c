/*
 * Hands out cells to script variables and remembers, outside the script's memory, which block each
 * global cell owns. allocVariableSlot takes an index from allocGlobalCell, stores it in the
 * symbol, then clears the cell and its ownership entry. All of this shares the one DataCells
 * object, whose arrays grow inside their reservations. Ownership lives in a separate host vector,
 * which ownedBlock checks against the memory records before it returns a block.
 */
#include "script/data_cells.h"

#include <cstddef>
#include <vector>

#include "script/memory.h"
#include "script/symbols.h"
#include "script/value_stack.h"
#include "utils/platform/platform.h"

DataCells& dataCells() {
  static DataCells* cells = [] {
    auto* made = new DataCells{};
    AddressSpace& space = scriptAddressSpace();
    if (space.Reserve(size_t(kMaxGlobalCells) * sizeof(StackCell), &made->globalReservation) &&
        space.Resize(made->globalReservation, size_t(kInitialGlobalCells) * sizeof(StackCell))) {
      made->globalCells = reinterpret_cast<StackCell*>(made->globalReservation.base);
      made->globalCapacity = kInitialGlobalCells;
    }
    // The host's type array for every cell the reservation can hold never
    // moves and costs only the pages of the entries in use: untouched pages
    // of the mapping stay with the host. (A heap allocation of this size
    // would be cleared, and so paid for, in full at start.)
    made->localTypes =
        static_cast<TypeNode**>(MapZeroedPages(size_t(kMaxLocalCells) * sizeof(TypeNode*)));
    // Without the host's type array the local cells are not made either: localCells stays null and
    // localCapacity 0, while the globals may still work.
    if (made->localTypes != nullptr &&
        space.Reserve(size_t(kMaxLocalCells) * sizeof(StackCell), &made->localReservation) &&
        space.Resize(made->localReservation, size_t(kInitialLocalCells) * sizeof(StackCell))) {
      made->localCells = reinterpret_cast<StackCell*>(made->localReservation.base);
      made->localCapacity = kInitialLocalCells;
    }
    return made;
  }();
  return *cells;
}

bool reserveLocalCells(int32_t count) {
  DataCells& cells = dataCells();
  // The count is the total wanted, not an increase; the capacity changes only once Resize has
  // succeeded.
  if (count <= cells.localCapacity) return true;
  if (cells.localCells == nullptr || count > kMaxLocalCells ||
      !scriptAddressSpace().Resize(cells.localReservation, size_t(count) * sizeof(StackCell)))
    return false;
  cells.localCapacity = count;
  return true;
}

int32_t allocGlobalCell(int32_t kind) {
  DataCells& cells = dataCells();
  if (kind == 1) {
    Value freed;
    // A recycled index already lies below globalCount, so the count stays as it is.
    if (popValue(&cells.freeCells, &freed)) return freed.i;
    if (cells.globalCount == cells.globalCapacity) {
      // The array grows in place inside its reservation; running past it
      // fails like a failed allocation.
      const int32_t grown = cells.globalCapacity + 1;
      // If the array was never made, count and capacity are both 0, so the first request arrives
      // here and the null test turns it into -1.
      if (cells.globalCells == nullptr || grown > kMaxGlobalCells ||
          !scriptAddressSpace().Resize(cells.globalReservation, size_t(grown) * sizeof(StackCell)))
        return -1;
      cells.globalCapacity = grown;
    }
    return cells.globalCount++;
  }
  // Any kind other than 1 takes the next local cell. With all 4000 initial cells in use, this asks
  // for 4001.
  if (cells.localStackPointer == cells.localCapacity && !reserveLocalCells(cells.localCapacity + 1))
    return -1;
  return cells.localStackPointer++;
}

namespace {

// Indexed by global cell; plain host memory, out of every script's reach.
std::vector<OwnedBlock>& ownedBlocks() {
  static auto* blocks = new std::vector<OwnedBlock>;
  return *blocks;
}

}  // namespace

void* ownedBlock(int32_t slot, OwnedKind kind) {
  const std::vector<OwnedBlock>& blocks = ownedBlocks();
  if (slot < 0 || size_t(slot) >= blocks.size()) return nullptr;
  const OwnedBlock& entry = blocks[size_t(slot)];
  if (entry.block == nullptr || entry.kind != kind) return nullptr;
  const MemoryRecord* record = recordOf(entry.block);
  // The address alone proves nothing, since a later block may start at the same place; the item
  // number tells the two apart.
  return record != nullptr && record->item == entry.item ? entry.block : nullptr;
}

void setOwnedBlock(int32_t slot, void* block, OwnedKind kind) {
  const MemoryRecord* record = block != nullptr ? recordOf(block) : nullptr;
  // A block without a memory record is stored as no block at all.
  restoreOwnedEntry(slot, record != nullptr ? OwnedBlock{block, record->item, kind} : OwnedBlock{});
}

OwnedBlock ownedEntry(int32_t slot) {
  const std::vector<OwnedBlock>& blocks = ownedBlocks();
  if (slot < 0 || size_t(slot) >= blocks.size()) return OwnedBlock{};
  return blocks[size_t(slot)];
}

void restoreOwnedEntry(int32_t slot, const OwnedBlock& entry) {
  std::vector<OwnedBlock>& blocks = ownedBlocks();
  if (slot < 0) return;
  if (size_t(slot) >= blocks.size()) {
    // Clearing a slot beyond the end needs no entry, because lookups there already report nothing
    // owned.
    if (entry.block == nullptr) return;
    blocks.resize(size_t(slot) + 1);
  }
  blocks[size_t(slot)] = entry;
}

int32_t allocVariableSlot(Symbol* symbol, int32_t kind) {
  const int32_t index = allocGlobalCell(kind);
  if (index < 0) return -1;
  symbol->value.i = index;
  DataCells& cells = dataCells();
  StackCell& cell = kind == 1 ? cells.globalCells[index] : cells.localCells[index];
  cell.value.word[0] = 0;
  cell.value.word[1] = 0;
  cell.type = symbol->type;
  // A reused cell starts owning nothing.
  if (kind == 1) setOwnedBlock(index, nullptr, OwnedKind::kNone);
  return index;
}

StackCell* globalCellOf(const Symbol* symbol) {
  if (symbol == nullptr || symbol->level > 1 || !holdsSlot(symbol)) return nullptr;
  const int32_t slot = symbolSlot(symbol);
  DataCells& cells = dataCells();
  // The bound is the cells in use, not the capacity: with 10 in use, slot 10 gives null.
  if (slot < 0 || slot >= cells.globalCount) return nullptr;
  return &cells.globalCells[slot];
}
