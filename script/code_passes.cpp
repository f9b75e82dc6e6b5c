#include "script/code_passes.h"

#include <vector>

#include "script/code.h"
#include "script/diagnostics.h"
#include "script/opcodes.h"
#include "script/quick_code.h"

namespace {

static_assert(opcodesInRow({OP_JUMP, OP_JUMP_IF_ZERO, OP_JUMP_IF_ZERO_LONG, OP_JUMP_IF_ZERO_DOUBLE,
                            OP_JUMP_IF_ZERO_POINTER, OP_JUMP_IF_ZERO_WORD, OP_JUMP_IF_NOT_ZERO,
                            OP_JUMP_IF_NOT_ZERO_LONG, OP_JUMP_IF_NOT_ZERO_DOUBLE,
                            OP_JUMP_IF_NOT_ZERO_POINTER}));
bool isThreadedJump(uint32_t opcode) {
  return opcode >= OP_JUMP && opcode <= OP_JUMP_IF_NOT_ZERO_POINTER;
}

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
