#include "script/code.h"

#include <cstring>
#include <utility>
#include <vector>

#include "script/address_space.h"
#include "script/diagnostics.h"
#include "script/input_sources.h"
#include "script/memory.h"
#include "script/quick_code.h"
#include "script/symbols.h"

namespace {

bool gCapturing = false;
Symbol* gCapturedFunction = nullptr;

int64_t roundUpToGrowth(int64_t count) { return (count + kCodeGrowth - 1) / kCodeGrowth * kCodeGrowth; }

constexpr int64_t kMostInstructions = INT32_MAX - kCodeGrowth;

// A new array for the block with front free slots before its instructions and
// room slots from them on; the instructions move into it. False (nothing
// changed) when it cannot be had.
bool moveInstructions(CodeBlock* block, int64_t front, int64_t room) {
  if (front + room > kMostInstructions) return false;
  auto* storage = static_cast<Instruction*>(TRACKED_ALLOC(size_t(front + room) * sizeof(Instruction)));
  if (storage == nullptr) return false;
  if (block->count > 0) memcpy(storage + front, block->instructions, size_t(block->count) * sizeof(Instruction));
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
  if (block->instructions == nullptr) {
    block->frontRoom = 0;
    block->room = 0;
  } else if (needed <= block->room) {
    return true;
  }
  int64_t room = needed;
  if (block->instructions != nullptr && room < int64_t(block->room) * 2) room = int64_t(block->room) * 2;
  if (room < kCodeGrowth) room = kCodeGrowth;
  if (block->frontRoom + room > kMostInstructions) room = needed;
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
    if (findLabel(a->labels, label->name) != nullptr) compileError("Duplicate label %s", label->name);
    pushLabel(&a->labels, label->name, label->index + base);
  }
  for (const LabelEntry* entry = b->gotos; entry != nullptr; entry = entry->next) {
    pushLabel(&a->gotos, entry->name, entry->index + base);
  }
}

static_assert(opcodesInRow({OP_JUMP, OP_JUMP_IF_ZERO, OP_JUMP_IF_ZERO_LONG, OP_JUMP_IF_ZERO_DOUBLE,
                            OP_JUMP_IF_ZERO_POINTER, OP_JUMP_IF_ZERO_WORD, OP_JUMP_IF_NOT_ZERO,
                            OP_JUMP_IF_NOT_ZERO_LONG, OP_JUMP_IF_NOT_ZERO_DOUBLE,
                            OP_JUMP_IF_NOT_ZERO_POINTER}));
bool isThreadedJump(uint32_t opcode) { return opcode >= OP_JUMP && opcode <= OP_JUMP_IF_NOT_ZERO_POINTER; }

// The conditional jumps continue at their target or at the next instruction.
// JUMP_IF_NOT_ZERO_WORD is one too: the machine jumps with it, so what it
// reaches is reachable, even though the code generator never emits it.
static_assert(opcodesInRow({OP_JUMP_IF_ZERO, OP_JUMP_IF_ZERO_LONG, OP_JUMP_IF_ZERO_DOUBLE,
                            OP_JUMP_IF_ZERO_POINTER, OP_JUMP_IF_ZERO_WORD, OP_JUMP_IF_NOT_ZERO,
                            OP_JUMP_IF_NOT_ZERO_LONG, OP_JUMP_IF_NOT_ZERO_DOUBLE,
                            OP_JUMP_IF_NOT_ZERO_POINTER, OP_JUMP_IF_NOT_ZERO_WORD}));
bool isConditionalJump(uint32_t opcode) {
  return opcode >= OP_JUMP_IF_ZERO && opcode <= OP_JUMP_IF_NOT_ZERO_WORD;
}

// The target of a relative jump at index; -1 when it lies outside [0, count].
int32_t jumpTarget(int32_t index, int32_t offset, int32_t count) {
  int64_t target = int64_t(index) + offset;
  return target >= 0 && target <= count ? static_cast<int32_t>(target) : -1;
}

// One basic block's walk: the instructions from start to the first one that
// ends it, and where control goes from there.
struct Walk {
  std::vector<int32_t> successors;
};

void addSuccessor(Walk& walk, int32_t target) {
  if (target >= 0) walk.successors.push_back(target);
}

// Visits forward from start. A walk that runs into an instruction an earlier
// walk visited hands it on as a successor instead of walking it again, which
// keeps the pass linear and reaches the same instructions.
Walk walkBlock(const CodeBlock* block, int32_t start, std::vector<int32_t>& visits) {
  Walk walk;
  const int32_t count = block->count;
  if (start == count) {
    ++visits[count];
    return walk;
  }
  for (int32_t i = start; i < count; ++i) {
    if (i != start && visits[i] != 0) {
      walk.successors.push_back(i);
      return walk;
    }
    ++visits[i];
    const Instruction& instruction = block->instructions[i];
    const uint32_t opcode = instruction.opcode;
    if (opcode == OP_RETURN) return walk;
    if (opcode == OP_JUMP) {
      addSuccessor(walk, jumpTarget(i, instruction.operand.i, count));
      return walk;
    }
    if (isConditionalJump(opcode)) {
      addSuccessor(walk, jumpTarget(i, instruction.operand.i, count));
      walk.successors.push_back(i + 1);
      return walk;
    }
    if (opcode == OP_SWITCH) {
      const SwitchTable* table = switchTableOf(instruction);
      if (table != nullptr && table->entries != nullptr && table->entryCount > 0) {
        addSuccessor(walk, jumpTarget(i, table->entries[0].i, count));
        for (int32_t entry = 2; entry < table->entryCount; entry += 2) {
          addSuccessor(walk, jumpTarget(i, table->entries[entry].i, count));
        }
      }
      return walk;
    }
  }
  return walk;
}

}  // namespace

bool emitInstruction(CodeBlock* block, uint32_t opcode, const Value* operand, int32_t ext) {
  if (block->count >= block->capacity && block->capacity > kMostInstructions - kCodeGrowth) return false;
  if (!reserveInstructions(block, int64_t(block->count) + 1)) return false;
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
  const int32_t base = a->count;
  if (b->count > 0) {
    const int64_t total = int64_t(a->count) + b->count;
    if (total > kMostInstructions || !reserveInstructions(a, total)) return false;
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
    if (b->frontRoom < moved && !moveInstructions(b, total, b->count)) return false;
    if (moved > 0) memcpy(b->instructions - moved, a->instructions, size_t(moved) * sizeof(Instruction));
    forgetQuickCode(a->instructions);
    forgetQuickCode(b->instructions);
    if (a->instructions != nullptr) TRACKED_FREE(codeStorage(a));
    a->instructions = b->instructions - moved;
    a->frontRoom = b->frontRoom - moved;
    a->room = b->room + moved;
    a->count = static_cast<int32_t>(total);
    a->capacity = static_cast<int32_t>(roundUpToGrowth(total));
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
      instruction.operand.u = 0;
    } else if (instruction.opcode == OP_ARGUMENT_TYPE) {
      freeType(typeListOf(instruction));
      instruction.operand.u = 0;
    }
  }
}

void freeCodeBlock(CodeBlock* block) {
  if (block == nullptr) return;
  freeOwnedOperands(block);
  freeCode(block);
  TRACKED_FREE(block);
}

// Scripts can write into global cells, so the word in a function's cell
// names its body only while it is a live tracked block.
CodeBlock* functionCode(const Symbol* function) {
  const StackCell* cell = globalCellOf(function);
  if (cell == nullptr) return nullptr;
  void* block = hostAddress(cell->value.u);
  return block != nullptr && recordOf(block) != nullptr ? static_cast<CodeBlock*>(block) : nullptr;
}

void freeFunctionCode(Symbol* function) {
  if (function == gCapturedFunction) gCapturedFunction = nullptr;
  StackCell* cell = globalCellOf(function);
  if (cell == nullptr) return;
  freeCodeBlock(functionCode(function));
  cell->value = Value{};
}

int32_t addLabel(CodeBlock* block, const char* name) {
  if (findLabel(block->labels, name) != nullptr) {
    compileError("Duplicate label %s", name);
    return 0;
  }
  return pushLabel(&block->labels, name, block->count) ? 1 : 0;
}

int32_t addGoto(CodeBlock* block, const char* name, int32_t index) {
  return pushLabel(&block->gotos, name, index) ? 1 : 0;
}

void resolveGotos(CodeBlock* block) {
  forgetQuickCode(block->instructions);
  for (const LabelEntry* entry = block->gotos; entry != nullptr; entry = entry->next) {
    const bool inside = entry->index >= 0 && entry->index < block->count;
    const LabelEntry* label = findLabel(block->labels, entry->name);
    if (label == nullptr) {
      compileError("Missing label `%s' defined at line %d", entry->name,
                   inside ? int(block->instructions[entry->index].line) : 0);
    } else if (inside) {
      block->instructions[entry->index].operand.i = label->index - entry->index;
    }
  }
}

void threadJumps(CodeBlock* block) {
  forgetQuickCode(block->instructions);
  for (int32_t i = 0; i < block->count; ++i) {
    Instruction& jump = block->instructions[i];
    if (!isThreadedJump(jump.opcode)) continue;
    const int64_t target = int64_t(i) + jump.operand.i;
    if (target < 0 || target >= block->count) continue;
    const Instruction& next = block->instructions[target];
    if (next.opcode == OP_JUMP || next.opcode == jump.opcode) {
      jump.operand.i = static_cast<int32_t>(int64_t(jump.operand.i) + next.operand.i);
    }
  }
}

int32_t checkReachable(CodeBlock* block) {
  const int32_t count = block->count < 0 ? 0 : block->count;
  std::vector<int32_t> visits(size_t(count) + 1, 0);
  std::vector<Walk> walks;
  walks.push_back(walkBlock(block, 0, visits));
  for (size_t w = 0; w < walks.size(); ++w) {
    const std::vector<int32_t> successors = walks[w].successors;
    for (int32_t successor : successors) {
      if (visits[successor] != 0) {
        ++visits[successor];
      } else {
        walks.push_back(walkBlock(block, successor, visits));
      }
    }
  }

  int32_t lastReached = 0;
  for (int32_t i = 0; i <= count; ++i) {
    if (visits[i] != 0) {
      lastReached = i;
      continue;
    }
    if (i == count || block->instructions[i].line == 0) continue;
    compileWarning("Unreachable code at line %d", int(block->instructions[i].line));
    while (i + 1 < count && visits[i + 1] == 0) ++i;
  }
  threadJumps(block);
  return lastReached;
}

void beginCapture() {
  gCapturedFunction = nullptr;
  gCapturing = true;
}

void endCapture() { gCapturing = false; }

bool capturing() { return gCapturing; }

CodeBlock* storeFunctionBody(Symbol* function, CodeBlock* body) {
  StackCell* cell = globalCellOf(function);
  if (cell == nullptr) return nullptr;
  auto* stored = static_cast<CodeBlock*>(TRACKED_CALLOC(1, sizeof(CodeBlock)));
  if (stored == nullptr) return nullptr;
  *stored = *body;
  stored->name = symbolTable().currentLabel;
  stored->enclosing = nullptr;
  *body = CodeBlock{};
  cell->value = Value{};
  cell->value.u = scriptAddress(stored);
  function->defined = 1;
  noteStoredFunctionBody(function);
  return stored;
}

void noteStoredFunctionBody(Symbol* function) {
  if (gCapturing && gCapturedFunction == nullptr) gCapturedFunction = function;
}

Symbol* capturedFunction() { return gCapturedFunction; }

CodeBlock* capturedCode() { return gCapturedFunction != nullptr ? functionCode(gCapturedFunction) : nullptr; }
