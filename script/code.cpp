/*
 * Builds instruction arrays piece by piece, joins them, and frees them with what they own. Code is
 * emitted at a block's end; when two blocks are joined, the shorter side is normally the one
 * copied, and labels and gotos are shifted to their new indexes. Once joining is done,
 * resolveGotos turns goto names into relative offsets. Allocations start frontRoom slots before
 * the first instruction, so they are freed through codeStorage. A block released during a run is
 * queued, and releaseKeptBlocks frees it later if its memory record still carries the same item.
 */
#include "script/code.h"

#include <cstring>
#include <vector>

#include "script/address_space.h"
#include "script/diagnostics.h"
#include "script/input_sources.h"
#include "script/machine.h"
#include "script/memory.h"
#include "script/quick_code.h"

namespace {

// Rounds up to a multiple of kCodeGrowth: 7 gives (7 + 4) / 5 * 5 = 10, and 10 stays 10.
int64_t roundUpToGrowth(int64_t count) {
  return (count + kCodeGrowth - 1) / kCodeGrowth * kCodeGrowth;
}

// Stops one growth step short of INT32_MAX, so that a count rounded up to a capacity still fits in
// 32 bits.
constexpr int64_t kMostInstructions = INT32_MAX - kCodeGrowth;

// A new array for the block with front free slots before its instructions and
// room slots from them on; the instructions move into it. False (nothing
// changed) when it cannot be had.
bool moveInstructions(CodeBlock* block, int64_t front, int64_t room) {
  if (front + room > kMostInstructions) return false;
  auto* storage =
      static_cast<Instruction*>(TRACKED_ALLOC(size_t(front + room) * sizeof(Instruction)));
  if (storage == nullptr) return false;
  if (block->count > 0)
    memcpy(storage + front, block->instructions, size_t(block->count) * sizeof(Instruction));
  // The old array must go before the fields below change, because codeStorage finds its start from
  // the old instructions and frontRoom.
  forgetQuickCode(block->instructions);
  if (block->instructions != nullptr) TRACKED_FREE(codeStorage(block));
  block->instructions = storage + front;
  block->frontRoom = static_cast<int32_t>(front);
  block->room = static_cast<int32_t>(room);
  return true;
}

// Room for at least needed instructions from the first one on; false
// (nothing changed) when the array cannot grow.
bool reserveInstructions(CodeBlock* block, int64_t needed) {
  if (needed > kMostInstructions) return false;
  // Without an array the two room fields carry no meaning, so they are reset before the sums below
  // use them.
  if (block->instructions == nullptr) {
    block->frontRoom = 0;
    block->room = 0;
  } else if (needed <= block->room) {
    return true;
  }
  // At least doubles the room: a full array of 5 that needs a 6th slot gets 10. Near the limit it
  // falls back to exactly what is needed.
  int64_t room = needed;
  if (block->instructions != nullptr && room < int64_t(block->room) * 2)
    room = int64_t(block->room) * 2;
  if (room < kCodeGrowth) room = kCodeGrowth;
  if (block->frontRoom + room > kMostInstructions) room = needed;
  // Realloc only takes the start of an allocation, so an array with front room is moved by hand
  // instead, and keeps that front room.
  if (block->instructions == nullptr || block->frontRoom != 0) {
    return moveInstructions(block, block->instructions == nullptr ? 0 : block->frontRoom, room);
  }
  forgetQuickCode(block->instructions);
  void* grown = TRACKED_REALLOC(block->instructions, size_t(room) * sizeof(Instruction));
  if (grown == nullptr) return false;
  block->instructions = static_cast<Instruction*>(grown);
  block->room = static_cast<int32_t>(room);
  return true;
}

LabelEntry* findLabel(LabelEntry* list, const char* name) {
  for (LabelEntry* entry = list; entry != nullptr; entry = entry->next) {
    if (strcmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

// Puts the entry at the head of the list with its own copy of the name, so the caller's text need
// not outlive the call. Nothing is linked in until both allocations have succeeded.
bool pushLabel(LabelEntry** list, const char* name, int32_t index) {
  auto* entry = static_cast<LabelEntry*>(TRACKED_CALLOC(1, sizeof(LabelEntry)));
  if (entry == nullptr) return false;
  entry->name = copyText(name);
  if (entry->name == nullptr) {
    TRACKED_FREE(entry);
    return false;
  }
  entry->index = index;
  entry->next = *list;
  *list = entry;
  return true;
}

void freeLabelList(LabelEntry** list) {
  LabelEntry* entry = *list;
  while (entry != nullptr) {
    LabelEntry* next = entry->next;
    TRACKED_FREE(entry->name);
    TRACKED_FREE(entry);
    entry = next;
  }
  *list = nullptr;
}

// Relocated copies of b's labels and gotos, as if b's code started at base
// in a.
void mergeLabels(CodeBlock* a, const CodeBlock* b, int32_t base) {
  for (const LabelEntry* label = b->labels; label != nullptr; label = label->next) {
    if (findLabel(a->labels, label->name) != nullptr)
      compileError("Duplicate label %s", label->name);
    pushLabel(&a->labels, label->name, label->index + base);
  }
  // Only the index of a goto moves, not its instruction: one at 2 in b with base 7 is filed at 9,
  // and its offset is worked out later from the final indexes.
  for (const LabelEntry* entry = b->gotos; entry != nullptr; entry = entry->next) {
    pushLabel(&a->gotos, entry->name, entry->index + base);
  }
}

}  // namespace

bool emitInstruction(CodeBlock* block, uint32_t opcode, const Value* operand, int32_t ext) {
  if (block->count >= block->capacity && block->capacity > kMostInstructions - kCodeGrowth)
    return false;
  if (!reserveInstructions(block, int64_t(block->count) + 1)) return false;
  // Capacity counts in steps of kCodeGrowth and says nothing about the real array, whose free
  // slots are tracked by room.
  if (block->count >= block->capacity) block->capacity += kCodeGrowth;
  Instruction& instruction = block->instructions[block->count];
  memset(&instruction, 0, sizeof instruction);
  instruction.opcode = opcode;
  if (operand != nullptr) instruction.operand = *operand;
  instruction.ext = ext;
  instruction.line = static_cast<uint16_t>(currentSourceLine());
  ++block->count;
  return true;
}

bool emitImmediate(CodeBlock* block, uint32_t opcode, int32_t immediate, int32_t ext) {
  Value operand{};
  operand.i = immediate;
  return emitInstruction(block, opcode, &operand, ext);
}

Instruction* codeStorage(const CodeBlock* block) {
  return block->instructions != nullptr ? block->instructions - block->frontRoom : nullptr;
}

bool mergeCode(CodeBlock* a, const CodeBlock* b) {
  // A block of labels alone still hands them on: a label that ends a
  // compound statement has no instruction after it yet.
  if (b->count <= 0 && b->labels == nullptr && b->gotos == nullptr) return true;
  // Taken before the count grows: it is where b's first instruction lands, and so the shift for
  // b's labels and gotos.
  const int32_t base = a->count;
  if (b->count > 0) {
    const int64_t total = int64_t(a->count) + b->count;
    if (total > kMostInstructions || !reserveInstructions(a, total)) return false;
    // Operands are copied as they are, so both blocks now name the same switch tables and type
    // lists; only one of them may free those.
    memcpy(a->instructions + a->count, b->instructions, size_t(b->count) * sizeof(Instruction));
    a->count = static_cast<int32_t>(total);
    a->capacity = static_cast<int32_t>(roundUpToGrowth(total));
  }
  mergeLabels(a, b, base);
  return true;
}

bool appendCode(CodeBlock* a, CodeBlock* b) {
  if (b->count > a->count) {
    // The shorter code moves, not the longer: a's instructions go into the
    // front room of b's array, which then becomes a's. Code built back to
    // front (the arguments of a call, last one first) is so copied in
    // proportion to its length, not to the square of it.
    const int32_t moved = a->count;
    const int64_t total = int64_t(moved) + b->count;
    if (total > kMostInstructions) return false;
    // Asks for more front room than this join needs, so that later ones are cheap. With 2
    // instructions in a and 8 in b, the new array has 10 slots in front; 2 are used, and 8 remain
    // for the next code put before it.
    if (b->frontRoom < moved && !moveInstructions(b, total, b->count)) return false;
    if (moved > 0)
      memcpy(b->instructions - moved, a->instructions, size_t(moved) * sizeof(Instruction));
    forgetQuickCode(a->instructions);
    forgetQuickCode(b->instructions);
    if (a->instructions != nullptr) TRACKED_FREE(codeStorage(a));
    a->instructions = b->instructions - moved;
    a->frontRoom = b->frontRoom - moved;
    a->room = b->room + moved;
    a->count = static_cast<int32_t>(total);
    a->capacity = static_cast<int32_t>(roundUpToGrowth(total));
    // The array belongs to a now; clearing the pointer keeps freeCode below from freeing it.
    b->instructions = nullptr;
    mergeLabels(a, b, moved);
  } else if (!mergeCode(a, b)) {
    return false;
  }
  freeCode(b);
  return true;
}

void freeLabelLists(CodeBlock* block) {
  freeLabelList(&block->labels);
  freeLabelList(&block->gotos);
}

// Leaves an empty block that can be filled again; its name and enclosing link stay.
void freeCode(CodeBlock* block) {
  forgetQuickCode(block->instructions);
  if (block->instructions != nullptr) TRACKED_FREE(codeStorage(block));
  block->instructions = nullptr;
  block->frontRoom = 0;
  block->room = 0;
  freeLabelLists(block);
  block->count = 0;
  block->capacity = 0;
}

SwitchTable* newSwitchTable(int32_t cases) {
  // The largest count allowed, 1073741823, makes exactly INT32_MAX entries. Three cases make 7:
  // the default offset at 0, values at 1, 3 and 5, offsets at 2, 4 and 6.
  if (cases < 0 || cases > (INT32_MAX - 1) / 2) return nullptr;
  auto* table = static_cast<SwitchTable*>(TRACKED_CALLOC(1, sizeof(SwitchTable)));
  if (table == nullptr) return nullptr;
  table->entryCount = 1 + 2 * cases;
  table->entries = static_cast<Value*>(TRACKED_CALLOC(size_t(table->entryCount), sizeof(Value)));
  if (table->entries == nullptr) {
    TRACKED_FREE(table);
    return nullptr;
  }
  return table;
}

SwitchTable* switchTableOf(const Instruction& instruction) {
  return static_cast<SwitchTable*>(hostAddress(instruction.operand.u));
}

TypeNode* typeListOf(const Instruction& instruction) {
  return static_cast<TypeNode*>(hostAddress(instruction.operand.u));
}

void freeOwnedOperands(CodeBlock* block) {
  for (int32_t i = 0; i < block->count; ++i) {
    Instruction& instruction = block->instructions[i];
    if (instruction.opcode == OP_SWITCH) {
      SwitchTable* table = switchTableOf(instruction);
      if (table != nullptr) {
        TRACKED_FREE(table->entries);
        TRACKED_FREE(table);
      }
      // A cleared word makes a second pass over the same code skip this switch rather than free
      // its table twice.
      instruction.operand.u = 0;
    } else if (instruction.opcode == OP_ARGUMENT_TYPE) {
      freeType(typeListOf(instruction));
      instruction.operand.u = 0;
    }
  }
}

void freeCodeBlock(CodeBlock* block) {
  if (block == nullptr) return;
  // Has to come before freeCode, which frees the instructions that name these operands and sets
  // the count to 0.
  freeOwnedOperands(block);
  freeCode(block);
  TRACKED_FREE(block);
}

namespace {

// A block kept for the runs under way, by its item: the rollback of a unit
// compiled meanwhile frees every item of that unit, a kept one too, and a
// later block may then have the same address.
struct KeptBlock {
  void* block;
  int64_t item;
  BlockRelease release;
  int32_t tag;
};

std::vector<KeptBlock>& keptBlocks() {
  // Allocated once and never destroyed, so the list stays usable even while static objects are
  // torn down at exit.
  static auto* blocks = new std::vector<KeptBlock>;
  return *blocks;
}

void freeCodeBlockObject(void* block, int32_t /*tag*/) {
  if (block != nullptr) freeCodeBlock(static_cast<CodeBlock*>(block));
}

}  // namespace

void releaseAfterRuns(void* block, BlockRelease release, int32_t tag) {
  // With no run under way, or for a block without a memory record, release happens at once:
  // without an item the block could not be recognised again later.
  const MemoryRecord* record = block != nullptr && runDepth() > 0 ? recordOf(block) : nullptr;
  if (record == nullptr) {
    release(block, tag);
    return;
  }
  keptBlocks().push_back({block, record->item, release, tag});
}

void releaseCodeBlock(CodeBlock* block) {
  if (block != nullptr) releaseAfterRuns(block, freeCodeBlockObject, 0);
}

void releaseKeptBlocks() {
  std::vector<KeptBlock>& kept = keptBlocks();
  if (kept.empty()) return;
  std::vector<KeptBlock> going;
  // The list is emptied first, so a release that queues another block adds to the fresh list and
  // does not disturb this loop.
  going.swap(kept);
  for (const KeptBlock& entry : going) {
    const MemoryRecord* record = recordOf(entry.block);
    // An address alone proves nothing: if a block was kept as item 40 and its address now belongs
    // to item 57, release gets null, but still gets the tag.
    const bool same = record != nullptr && record->item == entry.item;
    entry.release(same ? entry.block : nullptr, entry.tag);
  }
}

int32_t addLabel(CodeBlock* block, const char* name) {
  if (findLabel(block->labels, name) != nullptr) {
    compileError("Duplicate label %s", name);
    return 0;
  }
  // The index is that of the next instruction to be emitted, so a label at the end of a block
  // equals its count until more code follows.
  return pushLabel(&block->labels, name, block->count) ? 1 : 0;
}

int32_t addGoto(CodeBlock* block, const char* name, int32_t index) {
  return pushLabel(&block->gotos, name, index) ? 1 : 0;
}

// Runs once the code is fully joined, since a goto may name a label that came from another block.
// Both lists are left in place for freeLabelLists.
void resolveGotos(CodeBlock* block) {
  forgetQuickCode(block->instructions);
  for (const LabelEntry* entry = block->gotos; entry != nullptr; entry = entry->next) {
    const bool inside = entry->index >= 0 && entry->index < block->count;
    const LabelEntry* label = findLabel(block->labels, entry->name);
    if (label == nullptr) {
      compileError("Missing label `%s' defined at line %d", entry->name,
                   inside ? int(block->instructions[entry->index].line) : 0);
    } else if (inside) {
      // Offsets count from the goto itself: from 4 to a label at 9 is 5, and back to one at 2 is
      // -2.
      block->instructions[entry->index].operand.i = label->index - entry->index;
    }
  }
}
