#include "script/machine.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "script/address_space.h"
#include "script/diagnostics.h"
#include "script/handles.h"
#include "script/machine_ops.h"
#include "script/memory.h"
#include "script/symbols.h"

// GCC and Clang dispatch through a table of label addresses, which gives
// every opcode its own indirect jump; other compilers get a switch over the
// same handlers.
#if defined(__GNUC__) && !defined(LUDORA_VM_SWITCH)
#define LUDORA_VM_COMPUTED_GOTO 1
#else
#define LUDORA_VM_COMPUTED_GOTO 0
#endif

namespace {

using machine_ops::IntegerFamily;
using machine_ops::shiftLeft;
using machine_ops::truncateToWord;

using Signed = IntegerFamily<true>;
using Unsigned = IntegerFamily<false>;

constexpr uint32_t kAllOnes = 0xffffffffu;

// What the runs share: the frames of FrameTable entries 1 and 2 as indexes
// into the local cells, the argument count of the built-in being called and
// the result of the last run.
struct SharedRegisters {
  int32_t frameIndex = 0;
  int32_t argumentIndex = 0;
  int32_t argumentCount = 0;
  Value result{};
  ResultDisplay display = nullptr;
  uint64_t runCounter = 0;
  int32_t depth = 0;
  int32_t hostCalls = 0;    // host calls under way
  bool hostFault = false;   // the running host function asked to end its run
};
SharedRegisters gShared;

// What a call leaves in the four cells above its argument-count cell, so
// that the return can resume the caller.
struct SavedCall {
  const Instruction* code;
  const char* name;
  int32_t count;
  int32_t pc;
  int32_t frameIndex;
  int32_t localStackPointer;
  int32_t callCell;
  uint64_t callSerial;
};
static_assert(sizeof(SavedCall) <= 4 * sizeof(StackCell), "a call saves its caller in four cells");

// Where the call whose callee is in cell callCell keeps its SavedCall: past
// the callee and the argument count.
inline void* savedCallCells(StackCell* stack, int32_t callCell) { return &stack[callCell + 2]; }
inline const void* savedCallCells(const StackCell* stack, int32_t callCell) { return &stack[callCell + 2]; }

// The host side of a jump record. The record in script memory names it by
// handle and repeats its numbers, so a record that was overwritten, copied
// from another run or forged is refused.
struct JumpState {
  uint64_t run;
  uint32_t record;  // script address of the record that 402 filled
  uint32_t handle;
  const Instruction* code;
  const char* name;
  int32_t count;
  int32_t pc;
  int32_t a;
  int32_t localStackPointer;
  int32_t frameIndex;
  int32_t callCell;
  uint64_t callSerial;
};

// The script address space as bounds on script addresses; empty when the
// space could not be made, so that every access fails.
struct Region {
  uint64_t start = 0;
  uint64_t end = 0;
};

Region scriptRegion() {
  Region region;
  const AddressSpace& space = scriptAddressSpace();
  if (space.Usable()) {
    region.start = scriptAddress(space.RegionStart());
    region.end = region.start + space.RegionSize();
  }
  return region;
}

// One invocation of runCode: its value stack, the local aggregate blocks
// and jump records it made, and the serials of its calls.
struct Run {
  uint64_t serial = 0;
  StackCell* stack = nullptr;
  int32_t capacity = 0;
  uint64_t callCounter = 0;
  Region region;
  std::vector<void*> blocks;
  std::vector<std::unique_ptr<JumpState>> jumps;
};

void reportBeyond(const char* access) { printOutput("%s: attempted beyond allowed access area\n", access); }
void reportBefore(const char* access) { printOutput("%s: attempted before allowed access area\n", access); }

bool growStack(Run& run, int64_t index) {
  int64_t capacity = run.capacity;
  while (capacity <= index) capacity += kValueStackGrowth;
  if (capacity > kMaxValueStackCells) return false;
  void* grown = TRACKED_REALLOC(run.stack, size_t(capacity) * sizeof(StackCell));
  if (grown == nullptr) return false;
  run.stack = static_cast<StackCell*>(grown);
  std::memset(run.stack + run.capacity, 0, size_t(capacity - run.capacity) * sizeof(StackCell));
  run.capacity = static_cast<int32_t>(capacity);
  return true;
}

// The reports of an access that the fast path refused: the pointer's own
// area first, then the script address space.
[[gnu::noinline, gnu::cold]] void reportArea(const Region& region, const SafePointer& pointer, uint32_t size,
                                             const char* access) {
  if (!checkAccess(pointer.address, pointer.start, pointer.end, access, size)) return;
  if (uint64_t(pointer.address) + size > region.end) {
    reportBeyond(access);
  } else {
    reportBefore(access);
  }
}

inline unsigned char* area(const Region& region, const SafePointer& pointer, uint32_t size, const char* access) {
  const uint64_t last = uint64_t(pointer.address) + size;
  if (last <= pointer.end && pointer.address >= pointer.start && last <= region.end &&
      pointer.address >= region.start) [[likely]]
    return static_cast<unsigned char*>(hostAddress(pointer.address));
  reportArea(region, pointer, size, access);
  return nullptr;
}

// The cell a variable instruction names: its frame selector and slot. Null
// for a selector outside 0-2 or a cell outside the cells in use.
inline StackCell* variableCell(DataCells& cells, int32_t selector, int32_t slot, int32_t frameIndex) {
  int64_t index;
  int64_t limit;
  StackCell* base;
  if (selector == kFrameLocal) {
    index = int64_t(frameIndex) + slot;
    limit = cells.localCapacity;
    base = cells.localCells;
  } else if (selector == kFrameGlobal) {
    index = slot;
    limit = cells.globalCount;
    base = cells.globalCells;
  } else if (selector == kFrameArguments) {
    index = int64_t(gShared.argumentIndex) + slot;
    limit = cells.localCapacity;
    base = cells.localCells;
  } else {
    return nullptr;
  }
  if (uint64_t(index) >= uint64_t(limit)) return nullptr;
  return base + index;
}

[[gnu::noinline, gnu::cold]] void reportVariable(int32_t selector, int32_t slot, int32_t frameIndex,
                                                 const char* access) {
  int64_t index = slot;
  if (selector == kFrameLocal) index += frameIndex;
  if (selector == kFrameArguments) index += gShared.argumentIndex;
  if (index < 0 && selector >= kFrameGlobal && selector <= kFrameArguments) {
    reportBefore(access);
  } else {
    reportBeyond(access);
  }
}

// The local aggregate blocks a run made are freed by 659 or, when the run
// ends without it (a fault, a longjmp past the frame), with the run.
bool releaseBlock(Run& run, void* block) {
  for (size_t i = run.blocks.size(); i-- > 0;) {
    if (run.blocks[i] != block) continue;
    run.blocks[i] = run.blocks.back();
    run.blocks.pop_back();
    TRACKED_FREE(block);
    return true;
  }
  return false;
}

// The host state for a record at address: the one this run made for it
// before, or a new one. Null when no handle can be had.
JumpState* jumpStateFor(Run& run, uint32_t address, const unsigned char* record) {
  uint32_t handle;
  std::memcpy(&handle, record, sizeof handle);
  auto* state = static_cast<JumpState*>(resolveHandle(handle, HandleKind::kJumpRecord));
  if (state != nullptr && state->run == run.serial && state->record == address) return state;
  auto made = std::make_unique<JumpState>();
  made->handle = makeHandle(HandleKind::kJumpRecord, made.get());
  if (made->handle == kNoHandle) return nullptr;
  made->run = run.serial;
  made->record = address;
  run.jumps.push_back(std::move(made));
  return run.jumps.back().get();
}

void writeJumpRecord(unsigned char* record, const JumpState& state) {
  const uint32_t words[kJumpRecordWords] = {state.handle,
                                            uint32_t(state.pc),
                                            uint32_t(state.a),
                                            uint32_t(state.localStackPointer),
                                            uint32_t(state.frameIndex),
                                            uint32_t(state.callCell),
                                            uint32_t(state.callSerial)};
  std::memcpy(record, words, sizeof words);
}

// Whether the frame of callCell with callSerial is on the chain of live
// calls that ends at the running one.
bool frameIsLive(const StackCell* stack, int32_t cell, uint64_t serial, int32_t callCell, uint64_t callSerial) {
  while (cell > callCell) {
    SavedCall saved;
    std::memcpy(&saved, savedCallCells(stack, cell), sizeof saved);
    cell = saved.callCell;
    serial = saved.callSerial;
  }
  return cell == callCell && serial == callSerial;
}

// The state a record names, when 403 may resume from it: made by this run,
// unchanged, its frame live and not above the running top or local stack.
const JumpState* validJump(const Run& run, const unsigned char* record, int32_t a, int32_t localStackPointer,
                           int32_t callCell, uint64_t callSerial) {
  uint32_t words[kJumpRecordWords];
  std::memcpy(words, record, sizeof words);
  const auto* state = static_cast<const JumpState*>(resolveHandle(words[0], HandleKind::kJumpRecord));
  if (state == nullptr || state->run != run.serial) return nullptr;
  if (words[1] != uint32_t(state->pc) || words[2] != uint32_t(state->a) ||
      words[3] != uint32_t(state->localStackPointer) || words[4] != uint32_t(state->frameIndex) ||
      words[5] != uint32_t(state->callCell) || words[6] != uint32_t(state->callSerial))
    return nullptr;
  if (state->a > a || state->localStackPointer > localStackPointer || state->callCell > callCell) return nullptr;
  if (!frameIsLive(run.stack, callCell, callSerial, state->callCell, state->callSerial)) return nullptr;
  return state;
}

RunStatus execute(Run& run, const CodeBlock& block) {
  DataCells& cells = dataCells();
  int32_t& lsp = cells.localStackPointer;
  StackCell* stack = run.stack;
  int32_t a = 0;
  const Instruction* code = block.instructions;
  int32_t count = code != nullptr ? block.count : 0;
  const char* name = block.name;
  int32_t pc = 0;
  int32_t frameIndex = lsp;
  int32_t callCell = -1;  // the callee cell of the running call; -1 at the outermost code
  uint64_t callSerial = 0;
  int32_t pendingCell = -1;  // the local cell whose area 671 closes next
  const Region region = run.region;
  HostFunction host = nullptr;
  const Instruction* in = nullptr;

#define TOP (stack[a].value)
#define LEFT (stack[a - 1].value)
#define IMM (in->operand.i)
#define UIMM (in->operand.u)
// Binary operations and stores through the left pointer need a left cell.
#define NEED_LEFT()                     \
  do {                                  \
    if (a < 1) [[unlikely]]             \
      goto stackUnderflow;              \
  } while (0)
// Makes sure cell index exists before an instruction writes it.
#define ENSURE_CELL(index)                                  \
  do {                                                      \
    if ((index) >= run.capacity) [[unlikely]] {             \
      if (!growStack(run, (index))) goto stackOverflow;     \
      stack = run.stack;                                    \
    }                                                       \
  } while (0)
#define AREA(var, pointer, size, access)                    \
  unsigned char* var = area(region, (pointer), (size), (access)); \
  if (var == nullptr) [[unlikely]]                          \
  goto fault
#define VARIABLE(var, access)                                                \
  StackCell* var = variableCell(cells, in->ext, in->operand.i, frameIndex); \
  if (var == nullptr) [[unlikely]] {                                         \
    reportVariable(in->ext, in->operand.i, frameIndex, (access));            \
    goto fault;                                                              \
  }

#if LUDORA_VM_COMPUTED_GOTO
  static const void* const kHandlers[kOpcodeCount] = {
#define LUDORA_HANDLER_ADDRESS(opname, number, effect) &&op_##opname,
      LUDORA_OPCODES(LUDORA_HANDLER_ADDRESS)
#undef LUDORA_HANDLER_ADDRESS
  };
#define VM_CASE(opname) op_##opname:
#define VM_DISPATCH()                                                   \
  do {                                                                  \
    if (uint32_t(pc) >= uint32_t(count)) [[unlikely]]                   \
      goto offCode;                                                     \
    in = &code[pc];                                                     \
    const uint32_t handler_ = in->opcode - kFirstOpcode;                \
    if (handler_ >= kOpcodeCount) [[unlikely]]                          \
      goto ignored;                                                     \
    goto* kHandlers[handler_];                                          \
  } while (0)
#else
#define VM_CASE(opname) case OP_##opname:
#define VM_DISPATCH() goto dispatch
#endif
#define VM_NEXT() \
  do {            \
    ++pc;         \
    VM_DISPATCH(); \
  } while (0)
// Relative jumps wrap instead of overflowing; a target outside the block is
// caught by the next fetch.
#define VM_JUMP_BY(offset)                                      \
  do {                                                          \
    pc = int32_t(uint32_t(pc) + uint32_t(offset));              \
    VM_DISPATCH();                                              \
  } while (0)
#define BINARY(expression)             \
  {                                    \
    NEED_LEFT();                       \
    const uint32_t r = TOP.u;          \
    const uint32_t l = LEFT.u;         \
    LEFT.u = (expression);             \
    --a;                               \
    VM_NEXT();                         \
  }
#define BINARY_DOUBLE(expression)      \
  {                                    \
    NEED_LEFT();                       \
    const double r = TOP.d;            \
    const double l = LEFT.d;           \
    LEFT.d = (expression);             \
    --a;                               \
    VM_NEXT();                         \
  }
#define COMPARE_DOUBLE(expression)     \
  {                                    \
    NEED_LEFT();                       \
    const double r = TOP.d;            \
    const double l = LEFT.d;           \
    LEFT.u = (expression);             \
    --a;                               \
    VM_NEXT();                         \
  }
#define BINARY_POINTER(expression)     \
  {                                    \
    NEED_LEFT();                       \
    const uint32_t r = TOP.p.address;  \
    const uint32_t l = LEFT.p.address; \
    LEFT.u = (expression);             \
    --a;                               \
    VM_NEXT();                         \
  }
// A 4-byte load through the top's pointer, and a 4-byte store of the top
// through the left pointer that leaves the stored value in the left cell.
#define LOAD_WORD_AT()                                  \
  {                                                     \
    AREA(p, TOP.p, 4, kAccessRead);                     \
    std::memcpy(&TOP.u, p, 4);                          \
    VM_NEXT();                                          \
  }
#define STORE_WORD_AT()                                 \
  {                                                     \
    NEED_LEFT();                                        \
    AREA(p, LEFT.p, 4, kAccessWrite);                   \
    std::memcpy(p, &TOP.u, 4);                          \
    LEFT = TOP;                                         \
    --a;                                                \
    VM_NEXT();                                          \
  }
// One definition of an integer family; F names its opcodes, S is true for
// the families that read their words as signed.
#define INTEGER_FAMILY(F, S)                                                      \
  VM_CASE(F##_ADD_IMM) {                                                          \
    TOP.u += UIMM;                                                                \
    VM_NEXT();                                                                    \
  }                                                                               \
  VM_CASE(F##_SUB_IMM) {                                                          \
    TOP.u -= UIMM;                                                                \
    VM_NEXT();                                                                    \
  }                                                                               \
  VM_CASE(F##_LOAD_IMM) {                                                         \
    TOP.u = UIMM;                                                                 \
    VM_NEXT();                                                                    \
  }                                                                               \
  VM_CASE(F##_LOAD_AT) LOAD_WORD_AT()                                             \
  VM_CASE(F##_STORE_AT) STORE_WORD_AT()                                           \
  VM_CASE(F##_NEG) {                                                              \
    TOP.u = 0u - TOP.u;                                                           \
    VM_NEXT();                                                                    \
  }                                                                               \
  VM_CASE(F##_ADD) BINARY(l + r)                                                  \
  VM_CASE(F##_SUB) BINARY(l - r)                                                  \
  VM_CASE(F##_DIV) BINARY(IntegerFamily<S>::divide(l, r))                         \
  VM_CASE(F##_MUL) BINARY(l * r)                                                  \
  VM_CASE(F##_LT) BINARY(IntegerFamily<S>::less(l, r))                            \
  VM_CASE(F##_LE) BINARY(IntegerFamily<S>::lessEqual(l, r))                       \
  VM_CASE(F##_EQ) BINARY(l == r)                                                  \
  VM_CASE(F##_NE) BINARY(l != r)                                                  \
  VM_CASE(F##_GT) BINARY(IntegerFamily<S>::greater(l, r))                         \
  VM_CASE(F##_GE) BINARY(IntegerFamily<S>::greaterEqual(l, r))                    \
  VM_CASE(F##_LOR) BINARY(l != 0 || r != 0)                                       \
  VM_CASE(F##_NOT) {                                                              \
    TOP.u = TOP.u == 0;                                                           \
    VM_NEXT();                                                                    \
  }                                                                               \
  VM_CASE(F##_AND) BINARY(l & r)                                                  \
  VM_CASE(F##_OR) BINARY(l | r)                                                   \
  VM_CASE(F##_XOR) BINARY(l ^ r)                                                  \
  VM_CASE(F##_MOD) BINARY(IntegerFamily<S>::remainder(l, r))                      \
  VM_CASE(F##_SHL) BINARY(shiftLeft(l, r))                                        \
  VM_CASE(F##_SHR) BINARY(IntegerFamily<S>::shiftRight(l, r))                     \
  VM_CASE(F##_COMPL) {                                                            \
    TOP.u = ~TOP.u;                                                               \
    VM_NEXT();                                                                    \
  }                                                                               \
  VM_CASE(F##_TO_DOUBLE) {                                                        \
    TOP.d = IntegerFamily<S>::toDouble(TOP.u);                                    \
    VM_NEXT();                                                                    \
  }

#if LUDORA_VM_COMPUTED_GOTO
  VM_DISPATCH();
ignored:
  VM_NEXT();
#else
dispatch:
  if (uint32_t(pc) >= uint32_t(count)) [[unlikely]]
    goto offCode;
  in = &code[pc];
  switch (in->opcode) {
    default:
      VM_NEXT();
#endif

    // Control and calls.
    VM_CASE(HALT) {
      stack[a].type = typeListOf(*in);
      gShared.result = TOP;
      goto finished;
    }
    VM_CASE(ADJUST_TOP) {
      const int64_t next = int64_t(a) + IMM;
      if (next < 0) goto stackUnderflow;
      ENSURE_CELL(next);
      a = int32_t(next);
      VM_NEXT();
    }
    VM_CASE(SETJMP) {
      AREA(record, TOP.p, kJumpRecordSize, kAccessWrite);
      JumpState* state = jumpStateFor(run, TOP.p.address, record);
      if (state == nullptr) {
        reportBeyond(kAccessWrite);
        goto fault;
      }
      state->code = code;
      state->name = name;
      state->count = count;
      state->pc = pc;
      state->a = a;
      state->localStackPointer = lsp;
      state->frameIndex = frameIndex;
      state->callCell = callCell;
      state->callSerial = callSerial;
      writeJumpRecord(record, *state);
      TOP.u = 0;
      VM_NEXT();
    }
    VM_CASE(LONGJMP) {
      NEED_LEFT();
      AREA(record, LEFT.p, kJumpRecordSize, kAccessRead);
      const JumpState* state = validJump(run, record, a, lsp, callCell, callSerial);
      if (state == nullptr) {
        reportBeyond(kAccessRead);
        goto fault;
      }
      const uint32_t v = TOP.u;
      code = state->code;
      name = state->name;
      count = state->count;
      pc = state->pc;
      lsp = state->localStackPointer;
      frameIndex = state->frameIndex;
      callCell = state->callCell;
      callSerial = state->callSerial;
      a = state->a;
      TOP.u = v != 0 ? v : 1;
      VM_NEXT();
    }
    VM_CASE(SWITCH) {
      const SwitchTable* table = switchTableOf(*in);
      if (table == nullptr || table->entries == nullptr || table->entryCount < 1) {
        reportBeyond(kAccessRead);
        goto fault;
      }
      const uint32_t key = TOP.u;
      int32_t offset = table->entries[0].i;
      for (int32_t entry = 1; entry + 1 < table->entryCount; entry += 2) {
        if (table->entries[entry].u == key) {
          offset = table->entries[entry + 1].i;
          break;
        }
      }
      VM_JUMP_BY(offset);
    }
    VM_CASE(JUMP) { VM_JUMP_BY(IMM); }
    VM_CASE(JUMP_IF_ZERO)
    VM_CASE(JUMP_IF_ZERO_LONG)
    VM_CASE(JUMP_IF_ZERO_POINTER)
    VM_CASE(JUMP_IF_ZERO_WORD) {
      if (TOP.u == 0) VM_JUMP_BY(IMM);
      TOP.u = 1;
      VM_NEXT();
    }
    VM_CASE(JUMP_IF_ZERO_DOUBLE) {
      if (TOP.d == 0.0) {
        TOP.u = 0;
        VM_JUMP_BY(IMM);
      }
      TOP.u = 1;
      VM_NEXT();
    }
    VM_CASE(JUMP_IF_NOT_ZERO)
    VM_CASE(JUMP_IF_NOT_ZERO_LONG)
    VM_CASE(JUMP_IF_NOT_ZERO_POINTER)
    VM_CASE(JUMP_IF_NOT_ZERO_WORD) {
      if (TOP.u != 0) {
        TOP.u = 1;
        VM_JUMP_BY(IMM);
      }
      VM_NEXT();
    }
    VM_CASE(JUMP_IF_NOT_ZERO_DOUBLE) {
      if (TOP.d != 0.0) {
        TOP.u = 1;
        VM_JUMP_BY(IMM);
      }
      TOP.u = 0;
      VM_NEXT();
    }
    VM_CASE(DUPLICATE) {
      const int64_t next = int64_t(a) + IMM;
      if (next < 0) goto stackUnderflow;
      ENSURE_CELL(std::max<int64_t>(next, int64_t(a) + 1));
      stack[a + 1].value = stack[a].value;
      a = int32_t(next);
      VM_NEXT();
    }
    VM_CASE(ARGUMENT_TYPE) {
      if (lsp >= 1 && lsp - 1 < cells.localCapacity) cells.localCells[lsp - 1].type = typeListOf(*in);
      VM_NEXT();
    }
    VM_CASE(POP_FRAME) {
      const int64_t next = int64_t(lsp) - IMM;
      lsp = int32_t(std::clamp<int64_t>(next, 0, std::max(lsp, cells.localCapacity)));
      VM_NEXT();
    }
    VM_CASE(RESERVE_FRAME) {
      const int64_t needed = int64_t(lsp) + std::max(IMM, 0);
      if (needed > cells.localCapacity && (needed > INT32_MAX || !reserveLocalCells(int32_t(needed))))
        goto noRoom;
      if (in->ext == 0) {
        // Locals start out zero: a pointer read before it is set is a null
        // pointer, never one an earlier call left in the cell.
        std::memset(static_cast<void*>(cells.localCells + lsp), 0, size_t(needed - lsp) * sizeof(StackCell));
        lsp = int32_t(needed);
      }
      VM_NEXT();
    }
    VM_CASE(CALL_BUILTIN) {
      NEED_LEFT();
      host = resolveHostFunction(LEFT.u);
      if (host == nullptr) goto unassignedFunction;
      goto callHost;
    }
    VM_CASE(CALL) {
      NEED_LEFT();
      Symbol* function = nullptr;
      host = nullptr;
      if (LEFT.u != 0) resolveFunctionValue(LEFT.u, &function, &host);
      if (host != nullptr) goto callHost;
      if (function == nullptr) goto unassignedFunction;
      ENSURE_CELL(int64_t(a) + 5);
      const int32_t arguments = std::clamp(TOP.i, 0, lsp);
      const SavedCall saved{code, name, count, pc, frameIndex, lsp - arguments, callCell, callSerial};
      std::memcpy(savedCallCells(stack, a - 1), &saved, sizeof saved);
      frameIndex = lsp;
      const CodeBlock* body = functionCode(function);
      if (body == nullptr) {
        printOutput("Link error: undefined function :-> %s\n", function->name);
        goto linkError;
      }
      callCell = a - 1;
      callSerial = ++run.callCounter;
      a += 5;
      code = body->instructions;
      count = code != nullptr ? body->count : 0;
      name = body->name;
      pc = 0;
      VM_DISPATCH();
    }
    VM_CASE(RETURN) {
      if (callCell < 0) {
        if (a != 0) goto stackUnderflow;
        gShared.result = stack[0].value;
        goto finished;
      }
      if (a != callCell + 6) goto stackUnderflow;
      SavedCall saved;
      std::memcpy(&saved, savedCallCells(stack, callCell), sizeof saved);
      stack[callCell].value = stack[a].value;
      a = callCell;
      code = saved.code;
      name = saved.name;
      count = saved.count;
      pc = saved.pc;
      frameIndex = saved.frameIndex;
      lsp = saved.localStackPointer;
      callCell = saved.callCell;
      callSerial = saved.callSerial;
      VM_NEXT();
    }

    // Variables.
    VM_CASE(ADDRESS_OF) {
      VARIABLE(cell, kAccessRead);
      // No variable that lives in its cell is larger than the cell's value.
      const uint32_t address = scriptAddress(cell);
      TOP.p = SafePointer{address, address, address + std::min<uint32_t>(in->operand.word[2], sizeof(Value))};
      VM_NEXT();
    }
    VM_CASE(INDEX) {
      NEED_LEFT();
      LEFT.p.address += TOP.u * UIMM;
      --a;
      VM_NEXT();
    }
    VM_CASE(LOAD_CHAR) {
      VARIABLE(cell, kAccessRead);
      TOP.i = static_cast<int8_t>(cell->value.bytes[0]);
      VM_NEXT();
    }
    VM_CASE(LOAD_UCHAR) {
      VARIABLE(cell, kAccessRead);
      TOP.u = cell->value.bytes[0];
      VM_NEXT();
    }
    VM_CASE(LOAD_SHORT) {
      VARIABLE(cell, kAccessRead);
      int16_t half;
      std::memcpy(&half, cell->value.bytes, sizeof half);
      TOP.i = half;
      VM_NEXT();
    }
    VM_CASE(LOAD_USHORT) {
      VARIABLE(cell, kAccessRead);
      uint16_t half;
      std::memcpy(&half, cell->value.bytes, sizeof half);
      TOP.u = half;
      VM_NEXT();
    }
    VM_CASE(LOAD_INT)
    VM_CASE(LOAD_UINT)
    VM_CASE(LOAD_LONG)
    VM_CASE(LOAD_ULONG)
    VM_CASE(LOAD_LONGLONG) {
      VARIABLE(cell, kAccessRead);
      TOP.u = cell->value.u;
      VM_NEXT();
    }
    VM_CASE(LOAD_POINTER) {
      VARIABLE(cell, kAccessRead);
      TOP.p = cell->value.p;
      VM_NEXT();
    }
    VM_CASE(LOAD_UNSAFE_POINTER) {
      VARIABLE(cell, kAccessRead);
      TOP.p = SafePointer{cell->value.p.address, 0, kAllOnes};
      VM_NEXT();
    }
    VM_CASE(LOAD_FLOAT) {
      VARIABLE(cell, kAccessRead);
      TOP.d = static_cast<double>(cell->value.f);
      VM_NEXT();
    }
    VM_CASE(LOAD_DOUBLE) {
      VARIABLE(cell, kAccessRead);
      TOP.d = cell->value.d;
      VM_NEXT();
    }
    VM_CASE(STORE_CHAR) {
      VARIABLE(cell, kAccessWrite);
      cell->value.bytes[0] = static_cast<unsigned char>(TOP.u);
      VM_NEXT();
    }
    VM_CASE(STORE_SHORT) {
      VARIABLE(cell, kAccessWrite);
      const uint16_t half = static_cast<uint16_t>(TOP.u);
      std::memcpy(cell->value.bytes, &half, sizeof half);
      VM_NEXT();
    }
    VM_CASE(STORE_INT)
    VM_CASE(STORE_UINT)
    VM_CASE(STORE_LONG)
    VM_CASE(STORE_ULONG)
    VM_CASE(STORE_LONGLONG)
    VM_CASE(STORE_UNSAFE_POINTER) {
      VARIABLE(cell, kAccessWrite);
      cell->value.u = TOP.u;
      VM_NEXT();
    }
    VM_CASE(STORE_POINTER) {
      VARIABLE(cell, kAccessWrite);
      cell->value.p = TOP.p;
      VM_NEXT();
    }
    VM_CASE(STORE_FLOAT) {
      VARIABLE(cell, kAccessWrite);
      cell->value.f = static_cast<float>(TOP.d);
      VM_NEXT();
    }
    VM_CASE(STORE_DOUBLE) {
      VARIABLE(cell, kAccessWrite);
      cell->value.d = TOP.d;
      VM_NEXT();
    }
    VM_CASE(PUSH_ARGUMENT) {
      if (in->ext == kTypeFloat) {
        const float narrowed = static_cast<float>(TOP.d);
        TOP.f = narrowed;
      }
      if (lsp >= cells.localCapacity && (lsp == INT32_MAX || !reserveLocalCells(lsp + 1))) goto noRoom;
      cells.localCells[lsp].value = TOP;
      // The argument-type instruction that follows sets the type; a stale
      // one must never reach a host function.
      cells.localCells[lsp].type = nullptr;
      ++lsp;
      VM_NEXT();
    }
    VM_CASE(NEW_AGGREGATE_BLOCK) {
      VARIABLE(cell, kAccessWrite);
      const uint32_t size = TOP.u;
      void* made = TRACKED_DATA_CALLOC(1, std::max<size_t>(size, 1));
      if (made == nullptr) goto noRoom;
      run.blocks.push_back(made);
      const uint32_t start = scriptAddress(made);
      cell->value.p.start = start;
      cell->value.p.end = start + size;
      pendingCell = -1;
      VM_NEXT();
    }
    VM_CASE(FREE_AGGREGATE_BLOCK) {
      VARIABLE(cell, kAccessWrite);
      if (releaseBlock(run, hostAddress(cell->value.p.start))) {
        cell->value.p.start = 0;
        cell->value.p.end = 0;
      }
      VM_NEXT();
    }
    VM_CASE(AGGREGATE_ADDRESS) {
      const int64_t index = int64_t(frameIndex) + IMM;
      if (uint64_t(index) >= uint64_t(cells.localCapacity)) {
        if (index < 0) {
          reportBefore(kAccessRead);
        } else {
          reportBeyond(kAccessRead);
        }
        goto fault;
      }
      const SafePointer block = cells.localCells[index].value.p;
      const uint32_t address = block.start + uint32_t(in->ext);
      TOP.p = SafePointer{address, address, block.end};
      // Each array of the block ends where the next one begins.
      if (pendingCell >= 0 && pendingCell < cells.localCapacity) cells.localCells[pendingCell].value.p.end = address;
      pendingCell = -1;
      if (pc + 1 < count) {
        const int64_t next = int64_t(frameIndex) + code[pc + 1].operand.i;
        if (next >= 0 && next < cells.localCapacity) pendingCell = int32_t(next);
      }
      VM_NEXT();
    }

    // Doubles.
    VM_CASE(DOUBLE_ADD_IMM) {
      TOP.d += static_cast<double>(IMM);
      VM_NEXT();
    }
    VM_CASE(DOUBLE_SUB_IMM) {
      TOP.d -= static_cast<double>(IMM);
      VM_NEXT();
    }
    VM_CASE(DOUBLE_LOAD_IMM) {
      TOP.d = in->operand.d;
      VM_NEXT();
    }
    VM_CASE(DOUBLE_LOAD_AT) {
      AREA(p, TOP.p, 8, kAccessRead);
      std::memcpy(&TOP.d, p, 8);
      VM_NEXT();
    }
    VM_CASE(DOUBLE_STORE_AT) {
      NEED_LEFT();
      AREA(p, LEFT.p, 8, kAccessWrite);
      std::memcpy(p, &TOP.d, 8);
      LEFT.d = TOP.d;
      --a;
      VM_NEXT();
    }
    VM_CASE(DOUBLE_NEG) {
      TOP.d = -TOP.d;
      VM_NEXT();
    }
    VM_CASE(DOUBLE_ADD) BINARY_DOUBLE(l + r)
    VM_CASE(DOUBLE_SUB) BINARY_DOUBLE(l - r)
    VM_CASE(DOUBLE_DIV) BINARY_DOUBLE(r == 0.0 ? l : l / r)
    VM_CASE(DOUBLE_MUL) BINARY_DOUBLE(l * r)
    VM_CASE(DOUBLE_LT) COMPARE_DOUBLE(l < r)
    VM_CASE(DOUBLE_LE) COMPARE_DOUBLE(l <= r)
    VM_CASE(DOUBLE_EQ) COMPARE_DOUBLE(l == r)
    VM_CASE(DOUBLE_NE) COMPARE_DOUBLE(l != r)
    VM_CASE(DOUBLE_GT) COMPARE_DOUBLE(l > r)
    VM_CASE(DOUBLE_GE) COMPARE_DOUBLE(l >= r)
    VM_CASE(DOUBLE_LOR) COMPARE_DOUBLE(l != 0.0 || r != 0.0)
    VM_CASE(DOUBLE_TRUTH) {
      const bool truth = TOP.d != 0.0;
      TOP.u = truth;
      VM_NEXT();
    }
    VM_CASE(DOUBLE_NOT) {
      const bool zero = TOP.d == 0.0;
      TOP.u = zero;
      VM_NEXT();
    }
    VM_CASE(DOUBLE_TO_UINT)
    VM_CASE(DOUBLE_TO_ULONG)
    VM_CASE(DOUBLE_TO_LONGLONG) {
      TOP.u = truncateToWord(TOP.d);
      VM_NEXT();
    }
    VM_CASE(DOUBLE_TO_FLOAT) {
      const float narrowed = static_cast<float>(TOP.d);
      TOP.f = narrowed;
      VM_NEXT();
    }

    // The integer families.
    INTEGER_FAMILY(INT, true)
    INTEGER_FAMILY(UINT, false)
    INTEGER_FAMILY(LONG, true)
    INTEGER_FAMILY(ULONG, false)
    INTEGER_FAMILY(LLONG, true)
    VM_CASE(INT_TRUTH)
    VM_CASE(LONG_TRUTH)
    VM_CASE(LLONG_TRUTH) {
      TOP.u = TOP.u != 0;
      VM_NEXT();
    }
    VM_CASE(ZERO_EXTEND_BYTE) {
      TOP.u &= 0xffu;
      VM_NEXT();
    }
    VM_CASE(ZERO_EXTEND_SHORT) {
      TOP.u &= 0xffffu;
      VM_NEXT();
    }

    // The pointer family: only the address word moves.
    VM_CASE(PTR_LOAD_AT) {
      AREA(p, TOP.p, kSafePointerSize, kAccessRead);
      std::memcpy(&TOP.p, p, kSafePointerSize);
      VM_NEXT();
    }
    VM_CASE(PTR_STORE_AT) {
      NEED_LEFT();
      AREA(p, LEFT.p, kSafePointerSize, kAccessWrite);
      std::memcpy(p, &TOP.p, kSafePointerSize);
      LEFT.p = TOP.p;
      --a;
      VM_NEXT();
    }
    VM_CASE(PTR_ADD_IMM) {
      TOP.p.address += UIMM;
      VM_NEXT();
    }
    VM_CASE(PTR_SUB_IMM) {
      TOP.p.address -= UIMM;
      VM_NEXT();
    }
    VM_CASE(PTR_LOAD_IMM) {
      TOP.p = in->operand.p;
      VM_NEXT();
    }
    VM_CASE(PTR_PLUS_INT)
    VM_CASE(PTR_PLUS_INT_ALT) {
      NEED_LEFT();
      LEFT.p.address += TOP.u;
      --a;
      VM_NEXT();
    }
    VM_CASE(PTR_MINUS_INT) {
      NEED_LEFT();
      LEFT.p.address -= TOP.u;
      --a;
      VM_NEXT();
    }
    VM_CASE(PTR_DIFFERENCE) BINARY_POINTER(l - r)
    VM_CASE(PTR_LT) BINARY_POINTER(l < r)
    VM_CASE(PTR_LE) BINARY_POINTER(l <= r)
    VM_CASE(PTR_EQ) BINARY_POINTER(l == r)
    VM_CASE(PTR_NE) BINARY_POINTER(l != r)
    VM_CASE(PTR_GT) BINARY_POINTER(l > r)
    VM_CASE(PTR_GE) BINARY_POINTER(l >= r)
    VM_CASE(PTR_LOR) BINARY_POINTER(l != 0 || r != 0)
    VM_CASE(PTR_TRUTH) {
      TOP.u = TOP.p.address != 0;
      VM_NEXT();
    }
    VM_CASE(PTR_NOT) {
      TOP.u = TOP.p.address == 0;
      VM_NEXT();
    }

    // Narrow memory, blocks.
    VM_CASE(LOAD_UCHAR_AT) {
      AREA(p, TOP.p, 1, kAccessRead);
      TOP.u = p[0];
      VM_NEXT();
    }
    VM_CASE(LOAD_CHAR_AT) {
      AREA(p, TOP.p, 1, kAccessRead);
      TOP.i = static_cast<int8_t>(p[0]);
      VM_NEXT();
    }
    VM_CASE(STORE_CHAR_AT) {
      NEED_LEFT();
      AREA(p, LEFT.p, 1, kAccessWrite);
      p[0] = static_cast<unsigned char>(TOP.u);
      LEFT.u = TOP.u;
      --a;
      VM_NEXT();
    }
    VM_CASE(SUBTRACT_FROM_256) {
      TOP.u = 256u - TOP.u;
      VM_NEXT();
    }
    VM_CASE(LOAD_USHORT_AT) {
      AREA(p, TOP.p, 2, kAccessRead);
      uint16_t half;
      std::memcpy(&half, p, sizeof half);
      TOP.u = half;
      VM_NEXT();
    }
    VM_CASE(LOAD_SHORT_AT) {
      AREA(p, TOP.p, 2, kAccessRead);
      int16_t half;
      std::memcpy(&half, p, sizeof half);
      TOP.i = half;
      VM_NEXT();
    }
    VM_CASE(STORE_SHORT_AT) {
      NEED_LEFT();
      AREA(p, LEFT.p, 2, kAccessWrite);
      const uint16_t half = static_cast<uint16_t>(TOP.u);
      std::memcpy(p, &half, sizeof half);
      LEFT.u = TOP.u;
      --a;
      VM_NEXT();
    }
    VM_CASE(LOAD_FLOAT_AT) {
      AREA(p, TOP.p, 4, kAccessRead);
      float single;
      std::memcpy(&single, p, sizeof single);
      TOP.d = static_cast<double>(single);
      VM_NEXT();
    }
    VM_CASE(STORE_FLOAT_AT) {
      NEED_LEFT();
      AREA(p, LEFT.p, 4, kAccessWrite);
      const float single = static_cast<float>(TOP.d);
      std::memcpy(p, &single, sizeof single);
      LEFT.d = TOP.d;
      --a;
      VM_NEXT();
    }
    VM_CASE(LOAD_VALUE_IMM) {
      TOP = in->operand;
      VM_NEXT();
    }
    VM_CASE(COPY_INITIALISER) {
      const uint32_t size = uint32_t(in->ext);
      AREA(to, TOP.p, size, kAccessWrite);
      const SafePointer source{UIMM, UIMM, uint32_t(std::min<uint64_t>(uint64_t(UIMM) + size, kAllOnes))};
      AREA(from, source, size, kAccessRead);
      if (size != 0) std::memmove(to, from, size);
      VM_NEXT();
    }
    VM_CASE(STRUCT_ASSIGN) {
      NEED_LEFT();
      const uint32_t size = UIMM;
      AREA(from, TOP.p, size, kAccessRead);
      AREA(to, LEFT.p, size, kAccessWrite);
      if (size != 0) std::memmove(to, from, size);
      const uint32_t address = LEFT.p.address;
      LEFT.p = SafePointer{address, address, address + size};
      --a;
      VM_NEXT();
    }
    VM_CASE(LOAD_WORD_AT_UNSAFE) {
      AREA(p, TOP.p, 4, kAccessRead);
      uint32_t word;
      std::memcpy(&word, p, sizeof word);
      TOP.p = SafePointer{word, 0, kAllOnes};
      VM_NEXT();
    }
    VM_CASE(STORE_WORD_AT) {
      NEED_LEFT();
      AREA(p, LEFT.p, 4, kAccessWrite);
      std::memcpy(p, &TOP.u, 4);
      LEFT.u = TOP.u;
      --a;
      VM_NEXT();
    }

    // Numbers that do nothing, among them the conversions that leave the
    // first word as it is.
    VM_CASE(NOP_417)
    VM_CASE(NOP_464)
    VM_CASE(INT_TO_POINTER)
    VM_CASE(NOP_499)
    VM_CASE(NOP_500)
    VM_CASE(NOP_526)
    VM_CASE(NOP_527)
    VM_CASE(NOP_529)
    VM_CASE(NOP_530)
    VM_CASE(NOP_557)
    VM_CASE(NOP_558)
    VM_CASE(NOP_559)
    VM_CASE(LONG_TO_LONGLONG)
    VM_CASE(NOP_587)
    VM_CASE(NOP_588)
    VM_CASE(NOP_589)
    VM_CASE(ULONG_TO_LONGLONG)
    VM_CASE(NOP_618)
    VM_CASE(NOP_619)
    VM_CASE(NOP_620)
    VM_CASE(NOP_621)
    VM_CASE(NOP_632)
    VM_CASE(PTR_TO_INT)
    VM_CASE(PTR_TO_LONG)
    VM_CASE(NOP_648)
    VM_CASE(NOP_649)
    VM_CASE(NOP_650)
    VM_CASE(NOP_660)
    VM_CASE(NOP_665)
    VM_CASE(NOP_668)
    VM_CASE(NOP_670) { VM_NEXT(); }

#if !LUDORA_VM_COMPUTED_GOTO
  }
#endif

  // A call of a host function (666, or 667 through a host function value),
  // by the host-call convention.
callHost : {
  const int32_t arguments = std::clamp(TOP.i, 0, lsp);
  const int32_t savedCount = gShared.argumentCount;
  const int32_t savedArguments = gShared.argumentIndex;
  const int32_t savedFrame = gShared.frameIndex;
  const int32_t savedLocalStackPointer = lsp;
  gShared.argumentCount = arguments;
  gShared.argumentIndex = lsp;
  gShared.frameIndex = frameIndex;
  const bool outerFault = gShared.hostFault;
  gShared.hostFault = false;
  ++gShared.hostCalls;
  Value result{};
  host(&result);
  --gShared.hostCalls;
  const bool failed = gShared.hostFault;
  gShared.hostFault = outerFault;
  if (failed) goto fault;
  if (in->ext != 0) LEFT = result;
  lsp = std::max(savedLocalStackPointer - arguments, 0);
  gShared.argumentCount = savedCount;
  gShared.argumentIndex = savedArguments;
  gShared.frameIndex = savedFrame;
  --a;
  VM_NEXT();
}

finished:
  if (gShared.display != nullptr) gShared.display(stack[a]);
  return RunStatus::kFinished;

unassignedFunction:
  writeOutput("Link error: possible usage of a function pointer before assignment.\n");
linkError:
  return RunStatus::kLinkError;

offCode:
  if (pc < 0) {
    reportBefore(kAccessRead);
  } else {
    reportBeyond(kAccessRead);
  }
  return RunStatus::kFault;

stackUnderflow:
  reportBefore(kAccessRead);
  return RunStatus::kFault;

stackOverflow:
noRoom:
  reportBeyond(kAccessWrite);
  return RunStatus::kFault;

fault:
  return RunStatus::kFault;

#undef TOP
#undef LEFT
#undef IMM
#undef UIMM
#undef NEED_LEFT
#undef ENSURE_CELL
#undef AREA
#undef VARIABLE
#undef VM_CASE
#undef VM_DISPATCH
#undef VM_NEXT
#undef VM_JUMP_BY
#undef BINARY
#undef BINARY_DOUBLE
#undef COMPARE_DOUBLE
#undef BINARY_POINTER
#undef LOAD_WORD_AT
#undef STORE_WORD_AT
#undef INTEGER_FAMILY
}

}  // namespace

RunStatus runCode(const CodeBlock* block) {
  if (block == nullptr || block->instructions == nullptr || block->count <= 0) return RunStatus::kFinished;
  DataCells& cells = dataCells();
  const int32_t localStackPointer = cells.localStackPointer;
  const int32_t frameIndex = gShared.frameIndex;
  const int32_t argumentIndex = gShared.argumentIndex;
  const int32_t argumentCount = gShared.argumentCount;

  Run run;
  run.serial = ++gShared.runCounter;
  run.region = scriptRegion();
  RunStatus status = RunStatus::kFault;
  run.stack = static_cast<StackCell*>(TRACKED_CALLOC(size_t(kValueStackGrowth), sizeof(StackCell)));
  if (run.stack == nullptr || cells.localCells == nullptr || cells.globalCells == nullptr) {
    reportBeyond(kAccessWrite);
  } else {
    run.capacity = kValueStackGrowth;
    gShared.frameIndex = localStackPointer;
    ++gShared.depth;
    status = execute(run, *block);
    --gShared.depth;
  }

  for (void* made : run.blocks) TRACKED_FREE(made);
  for (const std::unique_ptr<JumpState>& jump : run.jumps) releaseHandle(jump->handle);
  TRACKED_FREE(run.stack);
  cells.localStackPointer = localStackPointer;
  gShared.frameIndex = frameIndex;
  gShared.argumentIndex = argumentIndex;
  gShared.argumentCount = argumentCount;
  return status;
}

int32_t checkAccess(uint32_t address, uint32_t start, uint32_t end, const char* access, uint32_t size) {
  if (uint64_t(address) + size > end) {
    reportBeyond(access);
    return 0;
  }
  if (address < start) {
    reportBefore(access);
    return 0;
  }
  return 1;
}

void* checkedAddress(const SafePointer& pointer, uint32_t size, const char* access) {
  return area(scriptRegion(), pointer, size, access);
}

const Value& runResult() { return gShared.result; }

StackCell* frameTableEntry(int32_t entry) {
  DataCells& cells = dataCells();
  switch (entry) {
    case kFrameGlobal:
      return cells.globalCells;
    case kFrameLocal:
      return cells.localCells != nullptr ? cells.localCells + gShared.frameIndex : nullptr;
    case kFrameArguments:
      return cells.localCells != nullptr ? cells.localCells + gShared.argumentIndex : nullptr;
    default:
      return nullptr;
  }
}

int32_t builtinArgumentCount() { return gShared.argumentCount; }

StackCell* builtinArgument(int32_t k) {
  DataCells& cells = dataCells();
  if (k < 0 || k >= gShared.argumentCount || cells.localCells == nullptr) return nullptr;
  const int64_t index = int64_t(gShared.argumentIndex) - (int64_t(k) + 1);
  if (index < 0 || index >= cells.localCapacity) return nullptr;
  return cells.localCells + index;
}

void endRunAfterHostCall() {
  if (gShared.hostCalls > 0) gShared.hostFault = true;
}

void setResultDisplay(ResultDisplay display) { gShared.display = display; }

int32_t runDepth() { return gShared.depth; }

const char* dispatchForm() { return LUDORA_VM_COMPUTED_GOTO ? "computed goto" : "switch"; }
