// The machine's dispatch speed: hand-assembled loops of a few million
// instructions, timed, printed as instructions per second.
//
//   bench_dispatch [iterations]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/machine.h"
#include "script/memory.h"

namespace {

struct Op {
  uint32_t opcode;
  int32_t immediate = 0;
  int32_t ext = 0;
};

bool assemble(CodeBlock* block, const std::vector<Op>& ops) {
  for (const Op& row : ops) {
    if (!emitImmediate(block, row.opcode, row.immediate, row.ext)) return false;
  }
  return true;
}

// for (i = 0; i < n; i = i + 1) ; with i a local: 11 instructions a turn.
std::vector<Op> countingLoop(int32_t n) {
  return {
      {OP_RESERVE_FRAME, 1},
      {OP_INT_LOAD_IMM, 0},
      {OP_STORE_INT, 0, kFrameLocal},
      {OP_LOAD_INT, 0, kFrameLocal},  // 3: the loop test
      {OP_ADJUST_TOP, 1},
      {OP_INT_LOAD_IMM, n},
      {OP_INT_LT},
      {OP_JUMP_IF_ZERO, 7},  // to 14
      {OP_LOAD_INT, 0, kFrameLocal},
      {OP_ADJUST_TOP, 1},
      {OP_INT_LOAD_IMM, 1},
      {OP_INT_ADD},
      {OP_STORE_INT, 0, kFrameLocal},
      {OP_JUMP, -10},  // to 3
      {OP_LOAD_INT, 0, kFrameLocal},
      {OP_POP_FRAME, 1},
      {OP_HALT},
  };
}
constexpr int64_t kCountingPerTurn = 11;
constexpr int64_t kCountingFixed = 3 + 5 + 3;

// for (i = 0; i < n; i++) sum += *p; with p a global pointer to an int and
// every load checked against its area: 15 instructions a turn.
std::vector<Op> checkedLoadLoop(int32_t n, int32_t pointerSlot, int32_t sumSlot) {
  return {
      {OP_RESERVE_FRAME, 1},
      {OP_INT_LOAD_IMM, 0},
      {OP_STORE_INT, 0, kFrameLocal},
      {OP_STORE_INT, sumSlot, kFrameGlobal},
      {OP_LOAD_INT, 0, kFrameLocal},  // 4: the loop test
      {OP_ADJUST_TOP, 1},
      {OP_INT_LOAD_IMM, n},
      {OP_INT_LT},
      {OP_JUMP_IF_ZERO, 11},  // to 19
      {OP_LOAD_POINTER, pointerSlot, kFrameGlobal},
      {OP_INT_LOAD_AT},
      {OP_ADJUST_TOP, 1},
      {OP_LOAD_INT, sumSlot, kFrameGlobal},
      {OP_INT_ADD},
      {OP_STORE_INT, sumSlot, kFrameGlobal},
      {OP_LOAD_INT, 0, kFrameLocal},
      {OP_INT_ADD_IMM, 1},
      {OP_STORE_INT, 0, kFrameLocal},
      {OP_JUMP, -14},  // to 4
      {OP_LOAD_INT, sumSlot, kFrameGlobal},
      {OP_POP_FRAME, 1},
      {OP_HALT},
  };
}
constexpr int64_t kCheckedPerTurn = 15;
constexpr int64_t kCheckedFixed = 4 + 5 + 3;

// The best of a few timed runs, in seconds.
double timeRuns(const CodeBlock& block, int32_t expected, bool* correct) {
  double best = 1e30;
  *correct = true;
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    const RunStatus status = runCode(&block);
    const auto stop = std::chrono::steady_clock::now();
    if (status != RunStatus::kFinished || runResult().i != expected) *correct = false;
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  return best;
}

void report(const char* name, int64_t instructions, double seconds, bool correct) {
  std::printf("%-28s %12lld instructions %9.4f s %10.1f million instructions/s%s\n", name,
              static_cast<long long>(instructions), seconds, double(instructions) / seconds / 1e6,
              correct ? "" : "  (WRONG RESULT)");
}

}  // namespace

int main(int argc, char** argv) {
  const int32_t turns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
  if (dataCells().localCells == nullptr) {
    std::fprintf(stderr, "the script address space could not be made\n");
    return 1;
  }

  CodeBlock counting{};
  if (!assemble(&counting, countingLoop(turns))) return 1;
  bool correct = false;
  double seconds = timeRuns(counting, turns, &correct);
  report("counting loop", kCountingFixed + kCountingPerTurn * turns, seconds, correct);

  const int32_t pointerSlot = allocGlobalCell(1);
  const int32_t sumSlot = allocGlobalCell(1);
  // Scripts reach only data blocks, so the loaded word lives in one.
  auto* value = static_cast<int32_t*>(TRACKED_DATA_CALLOC(1, sizeof(int32_t)));
  if (pointerSlot < 0 || sumSlot < 0 || value == nullptr) return 1;
  *value = 3;
  const uint32_t address = scriptAddress(value);
  dataCells().globalCells[pointerSlot].value.p = SafePointer{address, address, address + 4};
  CodeBlock checked{};
  if (!assemble(&checked, checkedLoadLoop(turns, pointerSlot, sumSlot))) return 1;
  seconds = timeRuns(checked, int32_t(uint32_t(turns) * 3u), &correct);
  report("checked loads", kCheckedFixed + kCheckedPerTurn * turns, seconds, correct);

  freeCode(&counting);
  freeCode(&checked);
  TRACKED_FREE(value);
  return correct ? 0 : 1;
}
