#include "script/machine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "script/address_space.h"
#include "script/data_cells.h"
#include "script/diagnostics.h"
#include "script/function_bodies.h"
#include "script/handles.h"
#include "script/machine_ops.h"
#include "script/memory.h"
#include "script/quick_code.h"
#include "script/symbols.h"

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
  int32_t hostCalls = 0;  // host calls under way
  uint64_t hostCallsMade = 0;
  // Call memos (script/handles.h) made under another epoch are stale. A
  // function's code can change only while the compiler or the host runs,
  // so each run and each host call starts a new one.
  uint64_t callEpoch = 0;
  bool hostFault = false;  // the running host function asked to end its run
  // The watch over long runs: the limit, when the outermost run began plus
  // the limit, and the host's interrupt check.
  uint32_t timeLimit = kDefaultRunTimeLimit;
  std::chrono::steady_clock::time_point deadline{};
  RunInterruptCheck interrupt = nullptr;
};
SharedRegisters gShared;

// Set by askRunToLook from any thread; the next host call that returns looks.
std::atomic<bool> gLookAfterHostCall{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers too");

// How many backward jumps and longjmps, or calls, a run makes between two looks
// at the clock: often enough that a look comes every few microseconds in the
// tightest loop, rarely enough that its cost is lost in the loop's own.
constexpr int32_t kWatchInterval = 1024;
static_assert((kWatchInterval & (kWatchInterval - 1)) == 0,
              "calls are counted modulo a power of two");

// Whether the run must end now; the message is written when it must.
[[gnu::noinline, gnu::cold]] bool runMustStop() {
  if (gShared.timeLimit != 0 && std::chrono::steady_clock::now() >= gShared.deadline) {
    writeOutput(kTimeLimitText);
    return true;
  }
  if (gShared.interrupt != nullptr && gShared.interrupt()) {
    writeOutput(kInterruptedText);
    return true;
  }
  return false;
}

// What a call keeps of its caller, so that the return can resume it. The
// four cells above the call's argument-count cell are the call's on the
// value stack, but the record itself lives in host memory beside it, one
// entry for each call under way: the code of a call, whatever it holds,
// can neither read nor rewrite the instruction array and position its
// caller goes on at, and a return resumes only at a form the machine made.
struct SavedCall {
  const QuickInstruction* code;
  const char* name;
  int32_t count;
  int32_t pc;
  int32_t frameIndex;
  int32_t localStackPointer;
  int32_t callCell;
  int32_t bottom;
  uint64_t callSerial;
};

// A call's record goes in and comes back field by field, each at its own
// width: a short callee returns while the stores are still on their way to
// the cache, and loads of the stores' widths are forwarded from them where
// wider or narrower ones would wait.
// clang-format off
#define LUDORA_SAVED_CALL_FIELDS(FIELD) \
  FIELD(code) FIELD(name) FIELD(count) FIELD(pc) FIELD(frameIndex) \
  FIELD(localStackPointer) FIELD(callCell) FIELD(bottom) FIELD(callSerial)
// clang-format on
inline void storeSavedCall(SavedCall* record, const SavedCall& saved) {
  auto* bytes = reinterpret_cast<unsigned char*>(record);
#define LUDORA_STORE_FIELD(field) \
  std::memcpy(bytes + offsetof(SavedCall, field), &saved.field, sizeof saved.field);
  LUDORA_SAVED_CALL_FIELDS(LUDORA_STORE_FIELD)
#undef LUDORA_STORE_FIELD
}
inline SavedCall loadSavedCall(const SavedCall* record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  SavedCall saved;
#define LUDORA_LOAD_FIELD(field) \
  std::memcpy(&saved.field, bytes + offsetof(SavedCall, field), sizeof saved.field);
  LUDORA_SAVED_CALL_FIELDS(LUDORA_LOAD_FIELD)
#undef LUDORA_LOAD_FIELD
  return saved;
}
#undef LUDORA_SAVED_CALL_FIELDS

// A value copied a word at a time, for the same reason: most instructions
// write only a cell's first word, and the copy often follows at once.
// The empty asm keeps the four words in registers, where the compiler would
// otherwise merge them into one wide load.
inline void copyValue(Value& to, const Value& from) {
  uint32_t w0 = from.word[0];
  uint32_t w1 = from.word[1];
  uint32_t w2 = from.word[2];
  uint32_t w3 = from.word[3];
#if defined(__GNUC__)
  asm("" : "+r"(w0), "+r"(w1), "+r"(w2), "+r"(w3));
#endif
  to.word[0] = w0;
  to.word[1] = w1;
  to.word[2] = w2;
  to.word[3] = w3;
}

// The host side of a jump record. The record in script memory names it by
// handle and repeats its numbers, so a record that was overwritten, copied
// from another run or forged is refused.
struct JumpState {
  uint64_t run;
  uint32_t record;  // script address of the record that OP_SETJMP filled
  uint32_t handle;
  const QuickInstruction* code;
  const char* name;
  int32_t count;
  int32_t pc;
  int32_t a;
  int32_t localStackPointer;
  int32_t frameIndex;
  int32_t callCell;
  uint64_t callSerial;
  int32_t depth;   // calls under way
  int32_t bottom;  // the lowest cell of the running code
};

// The part of the script address space that scripts may reach, as bounds on
// script addresses; empty when the space could not be made, so that every
// access fails.
struct Region {
  uint64_t start = 0;
  uint64_t end = 0;
};

Region scriptRegion() {
  Region region;
  const AddressSpace& space = scriptAddressSpace();
  if (space.Usable()) {
    region.start = scriptAddress(space.ScriptPartStart());
    region.end = region.start + space.ScriptPartSize();
  }
  return region;
}

// One invocation of runCode: its value stack, the local aggregate blocks
// and jump records it made, and the serials of its calls.
struct Run {
  uint64_t serial = 0;
  StackCell* stack = nullptr;
  int32_t capacity = 0;
  bool spareStack = false;  // the stack is one of the kept first-size stacks
  // The highest cell an instruction may have written: every write above the
  // top makes sure of its cell first.
  int64_t highest = 0;
  uint64_t callCounter = 0;
  Region region;
  std::vector<void*> blocks;
  std::vector<std::unique_ptr<JumpState>> jumps;
  // The records of the calls under way, the outermost first.
  std::vector<SavedCall> calls;
};

// Call record arrays of the first size, kept from run to run as the
// first-size stacks are: a run that calls takes one instead of allocating
// its own.
constexpr size_t kFirstCallRecords = 64;
std::vector<std::vector<SavedCall>> spareCallRecords;

void takeCallRecords(Run& run) {
  if (spareCallRecords.empty()) return;
  run.calls = std::move(spareCallRecords.back());
  spareCallRecords.pop_back();
}

void giveBackCallRecords(Run& run) {
  if (run.calls.size() == kFirstCallRecords) spareCallRecords.push_back(std::move(run.calls));
  run.calls = {};
}

// Room for more call records; false when there can be none.
bool growCalls(Run& run) {
  const size_t size = run.calls.empty() ? kFirstCallRecords : run.calls.size() * 2;
  if (size > size_t(kMaxValueStackCells)) return false;
  run.calls.resize(size);
  return true;
}

void reportBeyond(const char* access) {
  printOutput("%s: attempted beyond allowed access area\n", access);
}
void reportBefore(const char* access) {
  printOutput("%s: attempted before allowed access area\n", access);
}

// Value stacks of the first size, kept from run to run: most runs never
// grow their stack, and a kept one spares them a tracked allocation and its
// release. A run takes a zeroed one, as a fresh one would be, and gives it
// back zeroed again (only the cells it may have written need it); nested
// runs take one each.
std::vector<StackCell*> spareStacks;

StackCell* takeStack(Run& run) {
  StackCell* stack = nullptr;
  if (!spareStacks.empty()) {
    stack = spareStacks.back();
    spareStacks.pop_back();
  } else {
    stack = static_cast<StackCell*>(scriptHeapCalloc(size_t(kValueStackGrowth), sizeof(StackCell)));
  }
  run.spareStack = stack != nullptr;
  return stack;
}

void giveBackSpare(StackCell* stack, int64_t highest) {
  const int64_t written = std::min<int64_t>(highest, kValueStackGrowth - 1) + 1;
  std::memset(stack, 0, size_t(written) * sizeof(StackCell));
  spareStacks.push_back(stack);
}

void releaseStack(Run& run) {
  if (run.spareStack) {
    giveBackSpare(run.stack, run.highest);
  } else {
    TRACKED_FREE(run.stack);
  }
  run.stack = nullptr;
  run.spareStack = false;
}

bool growStack(Run& run, int64_t index) {
  int64_t capacity = run.capacity;
  while (capacity <= index) capacity += kValueStackGrowth;
  if (capacity > kMaxValueStackCells) return false;
  void* grown = nullptr;
  if (run.spareStack) {
    // A stack that outgrows the first size becomes the run's own block.
    grown = TRACKED_ALLOC(size_t(capacity) * sizeof(StackCell));
    if (grown == nullptr) return false;
    std::memcpy(grown, run.stack, size_t(run.capacity) * sizeof(StackCell));
    giveBackSpare(run.stack, kValueStackGrowth - 1);
    run.spareStack = false;
  } else {
    grown = TRACKED_REALLOC(run.stack, size_t(capacity) * sizeof(StackCell));
  }
  if (grown == nullptr) return false;
  run.stack = static_cast<StackCell*>(grown);
  std::memset(run.stack + run.capacity, 0, size_t(capacity - run.capacity) * sizeof(StackCell));
  run.capacity = static_cast<int32_t>(capacity);
  return true;
}

// The reports of an access that the fast path refused: the pointer's own
// area first, then the script address space.
[[gnu::noinline, gnu::cold]] void reportArea(const Region& region, const SafePointer& pointer,
                                             uint32_t size, const char* access) {
  if (!checkAccess(pointer.address, pointer.start, pointer.end, access, size)) return;
  if (uint64_t(pointer.address) + size > region.end) {
    reportBeyond(access);
  } else {
    reportBefore(access);
  }
}

inline unsigned char* area(const Region& region, const SafePointer& pointer, uint32_t size,
                           const char* access) {
  const uint64_t last = uint64_t(pointer.address) + size;
  if (last <= pointer.end && pointer.address >= pointer.start && last <= region.end &&
      pointer.address >= region.start) [[likely]]
    return static_cast<unsigned char*>(hostAddress(pointer.address));
  reportArea(region, pointer, size, access);
  return nullptr;
}

// The cell a variable instruction names: its frame selector and slot. Null
// for a selector outside 0-2 or a cell outside the cells in use.
inline StackCell* variableCell(DataCells& cells, int32_t selector, int32_t slot,
                               int32_t frameIndex) {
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

// The local aggregate blocks a run made are freed by OP_FREE_AGGREGATE_BLOCK
// or, when the run ends without it (a fault, a longjmp past the frame), with
// the run.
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

// Whether the call a jump state was made in is on the chain of calls under
// way that ends at the running one (callCell, callSerial at depth).
bool frameIsLive(const SavedCall* calls, int32_t depth, int32_t callCell, uint64_t callSerial,
                 const JumpState& state) {
  if (state.depth > depth) return false;
  while (depth > state.depth) {
    const SavedCall& saved = calls[--depth];
    callCell = saved.callCell;
    callSerial = saved.callSerial;
  }
  return callCell == state.callCell && callSerial == state.callSerial;
}

// The state a record names, when OP_LONGJMP may resume from it: made by this
// run, unchanged, its frame live and not above the running top or local stack.
const JumpState* validJump(const Run& run, const unsigned char* record, int32_t a,
                           int32_t localStackPointer, int32_t callCell, uint64_t callSerial,
                           int32_t depth) {
  uint32_t words[kJumpRecordWords];
  std::memcpy(words, record, sizeof words);
  const auto* state =
      static_cast<const JumpState*>(resolveHandle(words[0], HandleKind::kJumpRecord));
  if (state == nullptr || state->run != run.serial) return nullptr;
  if (words[1] != uint32_t(state->pc) || words[2] != uint32_t(state->a) ||
      words[3] != uint32_t(state->localStackPointer) || words[4] != uint32_t(state->frameIndex) ||
      words[5] != uint32_t(state->callCell) || words[6] != uint32_t(state->callSerial))
    return nullptr;
  if (state->a > a || state->localStackPointer > localStackPointer || state->callCell > callCell)
    return nullptr;
  if (!frameIsLive(run.calls.data(), depth, callCell, callSerial, *state)) return nullptr;
  return state;
}

// The type list or switch table an entry's operand names.
TypeNode* typeListIn(const QuickInstruction& entry) {
  return static_cast<TypeNode*>(hostAddress(entry.operand.u));
}
const SwitchTable* switchTableIn(const QuickInstruction& entry) {
  return static_cast<const SwitchTable*>(hostAddress(entry.operand.u));
}

// The dispatch loop is a table of handlers written with macros; its layout
// is kept by hand.
// clang-format off
RunStatus execute(Run& run, QuickCode& form) {
  DataCells& cells = dataCells();
  int32_t& lsp = cells.localStackPointer;
  StackCell* stack = run.stack;
  int32_t a = 0;
  const QuickInstruction* code = form.code;
  int32_t count = form.count;
  const char* name = form.name;
  int32_t frameIndex = lsp;
  int32_t callCell = -1;  // the callee cell of the running call; -1 at the outermost code
  uint64_t callSerial = 0;
  // The lowest cell the running code owns: its top never goes below it, so
  // no instruction reaches a caller's cells (callCell + 6 in a call).
  int32_t bottom = 0;
  int32_t depth = 0;  // calls under way, each with its record in run.calls
  // The local cell whose area OP_AGGREGATE_ADDRESS closes next.
  int32_t pendingCell = -1;
  const Region region = run.region;
  HostFunction host = nullptr;
  // The result's type as the halt names it; none at the outermost return.
  TypeNode* resultType = nullptr;
  const QuickInstruction* in = code;
  int32_t watch = kWatchInterval;

#define TOP (stack[a].value)
#define LEFT (stack[a - 1].value)
#define IMM (in->operand.i)
#define UIMM (in->operand.u)
// Binary operations and stores through the left pointer need a left cell
// of the running code's own.
#define NEED_LEFT()                     \
  do {                                  \
    if (a <= bottom) [[unlikely]]       \
      goto stackUnderflow;              \
  } while (0)
// Makes sure cell index exists before an instruction writes it, and
// notes the highest cell written.
#define ENSURE_CELL(index)                                  \
  do {                                                      \
    const int64_t wanted = (index);                         \
    if (wanted > run.highest) run.highest = wanted;         \
    if (wanted >= run.capacity) [[unlikely]] {              \
      if (!growStack(run, wanted)) goto stackOverflow;      \
      stack = run.stack;                                    \
    }                                                       \
  } while (0)
#define AREA(var, pointer, size, access)                    \
  unsigned char* var = area(region, (pointer), (size), (access)); \
  if (var == nullptr) [[unlikely]]                          \
  goto fault
#define VARIABLE_AT(var, selector, slot, access)                           \
  StackCell* var = variableCell(cells, (selector), (slot), frameIndex);    \
  if (var == nullptr) [[unlikely]] {                                       \
    reportVariable((selector), (slot), frameIndex, (access));              \
    goto fault;                                                            \
  }
#define VARIABLE(var, access) VARIABLE_AT(var, in->ext, in->operand.i, access)
// What OP_ADJUST_TOP with 1 does: open a new cell.
#define PUSH_CELL()                 \
  do {                              \
    ENSURE_CELL(int64_t(a) + 1);    \
    ++a;                            \
  } while (0)

  // The loop dispatches through a table of label addresses (a GCC and Clang
  // extension), which gives every opcode its own indirect jump.
  static const void* const kHandlers[kQuickOpcodeCount] = {
#define LUDORA_HANDLER_ADDRESS(opname, number, effect) &&op_##opname,
      LUDORA_OPCODES(LUDORA_HANDLER_ADDRESS)
#undef LUDORA_HANDLER_ADDRESS
#define LUDORA_FUSED_ADDRESS(opname) &&op_##opname,
      LUDORA_FUSED_OPCODES(LUDORA_FUSED_ADDRESS)
#undef LUDORA_FUSED_ADDRESS
  };
#define VM_CASE(opname) op_##opname:
#define VM_DISPATCH() goto* in->handler.address
// A form's entries name their handlers by opcode until a run first takes it.
#define LINK_FORM(quick)                                                                     \
  do {                                                                                       \
    if (!(quick)->linked) {                                                                  \
      for (int32_t entry = 0; entry < (quick)->count + 2; ++entry) {                         \
        QuickInstruction& linked = (quick)->code[entry];                                     \
        linked.handler.address = kHandlers[linked.handler.opcode - kFirstOpcode];            \
      }                                                                                      \
      (quick)->linked = true;                                                                \
    }                                                                                        \
  } while (0)
#define VM_NEXT() \
  do {            \
    ++in;         \
    VM_DISPATCH(); \
  } while (0)
#define VM_SKIP(span) \
  do {                \
    in += (span);     \
    VM_DISPATCH();    \
  } while (0)
// Counts a step that may repeat (a backward jump, a longjmp) and looks at
// the clock every kWatchInterval of them.
#define WATCH()                                        \
  do {                                                 \
    if (--watch == 0) [[unlikely]] {                   \
      watch = kWatchInterval;                          \
      if (runMustStop()) goto fault;                   \
    }                                                  \
  } while (0)
// Calls are counted already; every kWatchInterval-th looks at the clock.
#define WATCH_COUNTED(counter)                                       \
  do {                                                               \
    if (((counter) & (kWatchInterval - 1)) == 0) [[unlikely]] {      \
      if (runMustStop()) goto fault;                                 \
    }                                                                \
  } while (0)
// Every target was resolved to an entry when the form was made.
#define VM_JUMP_TO(entry)                              \
  do {                                                 \
    const QuickInstruction* target = code + (entry);   \
    if (target <= in) WATCH();                         \
    in = target;                                       \
    VM_DISPATCH();                                     \
  } while (0)
#define PC (int32_t(in - code))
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
    copyValue(LEFT, TOP);                                         \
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

  LINK_FORM(&form);
  VM_DISPATCH();

    // Control and calls.
    VM_CASE(HALT) {
      resultType = typeListIn(*in);
      stack[a].type = resultType;
      gShared.result = TOP;
      goto finished;
    }
    VM_CASE(ADJUST_TOP) {
      const int64_t next = int64_t(a) + IMM;
      if (next < bottom) goto stackUnderflow;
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
      state->pc = PC;
      state->a = a;
      state->localStackPointer = lsp;
      state->frameIndex = frameIndex;
      state->callCell = callCell;
      state->callSerial = callSerial;
      state->depth = depth;
      state->bottom = bottom;
      writeJumpRecord(record, *state);
      TOP.u = 0;
      VM_NEXT();
    }
    VM_CASE(LONGJMP) {
      NEED_LEFT();
      AREA(record, LEFT.p, kJumpRecordSize, kAccessRead);
      const JumpState* state = validJump(run, record, a, lsp, callCell, callSerial, depth);
      if (state == nullptr) {
        reportBeyond(kAccessRead);
        goto fault;
      }
      const uint32_t v = TOP.u;
      code = state->code;
      name = state->name;
      count = state->count;
      in = code + state->pc;
      lsp = state->localStackPointer;
      frameIndex = state->frameIndex;
      callCell = state->callCell;
      callSerial = state->callSerial;
      depth = state->depth;
      bottom = state->bottom;
      a = state->a;
      TOP.u = v != 0 ? v : 1;
      WATCH();
      VM_NEXT();
    }
    VM_CASE(SWITCH) {
      const SwitchTable* table = switchTableIn(*in);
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
      VM_JUMP_TO(quickTargetEntry(PC, offset, count));
    }
    VM_CASE(JUMP) { VM_JUMP_TO(in->extra); }
    VM_CASE(JUMP_IF_ZERO)
    VM_CASE(JUMP_IF_ZERO_LONG)
    VM_CASE(JUMP_IF_ZERO_POINTER)
    VM_CASE(JUMP_IF_ZERO_WORD) {
      if (TOP.u == 0) VM_JUMP_TO(in->extra);
      TOP.u = 1;
      VM_NEXT();
    }
    VM_CASE(JUMP_IF_ZERO_DOUBLE) {
      if (TOP.d == 0.0) {
        TOP.u = 0;
        VM_JUMP_TO(in->extra);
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
        VM_JUMP_TO(in->extra);
      }
      VM_NEXT();
    }
    VM_CASE(JUMP_IF_NOT_ZERO_DOUBLE) {
      if (TOP.d != 0.0) {
        TOP.u = 1;
        VM_JUMP_TO(in->extra);
      }
      TOP.u = 0;
      VM_NEXT();
    }
    VM_CASE(DUPLICATE) {
      const int64_t next = int64_t(a) + IMM;
      if (next < bottom) goto stackUnderflow;
      ENSURE_CELL(std::max<int64_t>(next, int64_t(a) + 1));
      copyValue(stack[a + 1].value, stack[a].value);
      a = int32_t(next);
      VM_NEXT();
    }
    VM_CASE(ARGUMENT_TYPE) {
      // The host keeps its own copy and reads only that; the word in the
      // cell is there for the cell's layout and may be rewritten freely.
      if (lsp >= 1 && lsp - 1 < cells.localCapacity) {
        TypeNode* type = typeListIn(*in);
        cells.localCells[lsp - 1].type = type;
        cells.localTypes[lsp - 1] = type;
      }
      VM_NEXT();
    }
    VM_CASE(POP_FRAME) {
      const int64_t next = int64_t(lsp) - IMM;
      lsp = int32_t(std::clamp<int64_t>(next, 0, std::max(lsp, cells.localCapacity)));
      VM_NEXT();
    }
    VM_CASE(RESERVE_FRAME) {
    reserveFrame:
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
    callFunction:
      NEED_LEFT();
      const uint32_t callee = LEFT.u;
      // A call through a handle already called under this epoch takes the
      // form found then; a stale or forged handle has no memo.
      CallMemo* memo = callee != 0 ? callMemoOf(callee) : nullptr;
      QuickCode* body = nullptr;
      Symbol* function = nullptr;
      if (memo != nullptr && memo->epoch == gShared.callEpoch) [[likely]] {
        body = static_cast<QuickCode*>(memo->code);
      } else {
        host = nullptr;
        if (callee != 0) resolveFunctionValue(callee, &function, &host);
        if (host != nullptr) goto callHost;
        if (function == nullptr) goto unassignedFunction;
      }
      ENSURE_CELL(int64_t(a) + 5);
      if (depth == int32_t(run.calls.size())) [[unlikely]] {
        if (!growCalls(run)) goto stackOverflow;
      }
      const int32_t arguments = std::clamp(TOP.i, 0, lsp);
      const SavedCall saved{code,           name,     count,  PC,        frameIndex,
                            lsp - arguments, callCell, bottom, callSerial};
      storeSavedCall(&run.calls[size_t(depth)], saved);
      frameIndex = lsp;
      if (body == nullptr) {
        const CodeBlock* block = functionCode(function);
        if (block == nullptr) {
          printOutput("Link error: undefined function :-> %s\n", function->name);
          goto linkError;
        }
        // A body without instructions runs off its end at once.
        if (block->instructions == nullptr || block->count <= 0) goto offCode;
        body = quickCodeFor(block);
        if (body == nullptr) goto noRoom;
        if (memo != nullptr) *memo = CallMemo{gShared.callEpoch, body};
      }
      LINK_FORM(body);
      callCell = a - 1;
      callSerial = ++run.callCounter;
      ++depth;
      a += 5;
      bottom = a;
      code = body->code;
      count = body->count;
      name = body->name;
      in = code;
      WATCH_COUNTED(callSerial);
      VM_DISPATCH();
    }
    VM_CASE(RETURN) {
    returnFromCall:
      if (a != bottom) goto stackUnderflow;
      if (depth == 0) {
        gShared.result = stack[0].value;
        goto finished;
      }
      const SavedCall saved = loadSavedCall(&run.calls[size_t(--depth)]);
      copyValue(stack[callCell].value, stack[a].value);
      a = callCell;
      code = saved.code;
      name = saved.name;
      count = saved.count;
      in = code + saved.pc;
      frameIndex = saved.frameIndex;
      lsp = saved.localStackPointer;
      callCell = saved.callCell;
      callSerial = saved.callSerial;
      bottom = saved.bottom;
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
// OP_PUSH_ARGUMENT: the top to the local stack.
#define PUSH_ARGUMENT_BODY()                                                                        \
  if (in->ext == kTypeFloat) {                                                                      \
    const float narrowed = static_cast<float>(TOP.d);                                               \
    TOP.f = narrowed;                                                                               \
  }                                                                                                 \
  if (lsp >= cells.localCapacity && (lsp == INT32_MAX || !reserveLocalCells(lsp + 1))) goto noRoom; \
  copyValue(cells.localCells[lsp].value, TOP);                                                      \
  /* The argument-type instruction that follows sets the type; a stale */                          \
  /* one must never reach a host function. */                                                       \
  cells.localTypes[lsp] = nullptr;                                                                  \
  ++lsp
    VM_CASE(PUSH_ARGUMENT) {
      PUSH_ARGUMENT_BODY();
      VM_NEXT();
    }
    VM_CASE(ARGUMENT_CALL) {
      PUSH_ARGUMENT_BODY();
      TOP.u = UIMM;
      in += 2;
      goto callFunction;
    }
#undef PUSH_ARGUMENT_BODY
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
      if (in->operand.word[2] != 0) {
        const int64_t next = int64_t(frameIndex) + int32_t(in->operand.word[1]);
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

    // The ends of the form: the run fell off the block or jumped outside it.
    VM_CASE(END_BEYOND) {
      reportBeyond(kAccessRead);
      goto fault;
    }
    VM_CASE(END_BEFORE) {
      reportBefore(kAccessRead);
      goto fault;
    }

    // Fused instructions (script/quick_code.h): each does its sequence's
    // steps in order, writing the cells the sequence writes, and continues
    // after the sequence.
    VM_CASE(PUSH_LOAD_WORD) {
      PUSH_CELL();
      VARIABLE(cell, kAccessRead);
      TOP.u = cell->value.u;
      VM_SKIP(2);
    }
    VM_CASE(PUSH_LOAD_IMM) {
      PUSH_CELL();
      TOP.u = UIMM;
      VM_SKIP(2);
    }
    VM_CASE(PUSH_LOAD_POINTER) {
      PUSH_CELL();
      VARIABLE(cell, kAccessRead);
      TOP.p = cell->value.p;
      VM_SKIP(2);
    }
    VM_CASE(PUSH_PTR_LOAD_IMM) {
      PUSH_CELL();
      TOP.p = in->operand.p;
      VM_SKIP(2);
    }
    VM_CASE(ADD_TO_VARIABLE) {
      VARIABLE(cell, kAccessRead);
      const uint32_t sum = cell->value.u + in->operand.word[1];
      TOP.u = sum;
      cell->value.u = sum;
      VM_SKIP(3);
    }
    VM_CASE(POST_ADD_TO_VARIABLE) {
      VARIABLE(cell, kAccessRead);
      const uint32_t sum = cell->value.u + in->operand.word[1];
      cell->value.u = sum;
      TOP.u = sum - in->operand.word[2];
      VM_SKIP(4);
    }
// The loads through the top's pointer that end a fused element read.
#define FINISH_LOAD_WORD(span)          \
  {                                     \
    AREA(p, TOP.p, 4, kAccessRead);     \
    std::memcpy(&TOP.u, p, 4);          \
    VM_SKIP(span);                      \
  }
#define FINISH_LOAD_CHAR(span)              \
  {                                         \
    AREA(p, TOP.p, 1, kAccessRead);         \
    TOP.i = static_cast<int8_t>(p[0]);      \
    VM_SKIP(span);                          \
  }
#define FINISH_LOAD_UCHAR(span)         \
  {                                     \
    AREA(p, TOP.p, 1, kAccessRead);     \
    TOP.u = p[0];                       \
    VM_SKIP(span);                      \
  }
    VM_CASE(INDEX_LOAD_WORD) {
      NEED_LEFT();
      LEFT.p.address += TOP.u * UIMM;
      --a;
      FINISH_LOAD_WORD(2);
    }
    VM_CASE(INDEX_LOAD_CHAR) {
      NEED_LEFT();
      LEFT.p.address += TOP.u * UIMM;
      --a;
      FINISH_LOAD_CHAR(2);
    }
    VM_CASE(INDEX_LOAD_UCHAR) {
      NEED_LEFT();
      LEFT.p.address += TOP.u * UIMM;
      --a;
      FINISH_LOAD_UCHAR(2);
    }
// OP_PTR_LOAD_IMM p, push, word load i, OP_INDEX: the address of element i on
// top.
#define ELEMENT_ADDRESS()                                                  \
  TOP.p = in->operand.p;                                                   \
  PUSH_CELL();                                                             \
  VARIABLE_AT(cell, in->ext, int32_t(in->operand.word[3]), kAccessRead);   \
  TOP.u = cell->value.u;                                                   \
  LEFT.p.address += TOP.u * uint32_t(in->extra);                           \
  --a
    VM_CASE(ELEMENT_ADDRESS) {
      ELEMENT_ADDRESS();
      VM_SKIP(4);
    }
    VM_CASE(ELEMENT_LOAD_WORD) {
      ELEMENT_ADDRESS();
      FINISH_LOAD_WORD(5);
    }
    VM_CASE(ELEMENT_LOAD_CHAR) {
      ELEMENT_ADDRESS();
      FINISH_LOAD_CHAR(5);
    }
    VM_CASE(ELEMENT_LOAD_UCHAR) {
      ELEMENT_ADDRESS();
      FINISH_LOAD_UCHAR(5);
    }
#undef ELEMENT_ADDRESS
// OP_PTR_LOAD_IMM p, push, word load i, push, immediate k, + or -, OP_INDEX:
// the address of element i +- k on top.
#define OFFSET_ADDRESS()                                                   \
  TOP.p = in->operand.p;                                                   \
  PUSH_CELL();                                                             \
  VARIABLE_AT(cell, in->ext & 3, int32_t(in->operand.word[3]), kAccessRead); \
  {                                                                        \
    const uint32_t i = cell->value.u;                                      \
    const uint32_t k = uint32_t(in->extra);                                \
    PUSH_CELL();                                                           \
    TOP.u = k;                                                             \
    const uint32_t element = (in->ext & 4) != 0 ? i - k : i + k;           \
    LEFT.u = element;                                                      \
    --a;                                                                   \
    LEFT.p.address += element * (uint32_t(in->ext) >> 3);                  \
    --a;                                                                   \
  }
    VM_CASE(OFFSET_ADDRESS) {
      OFFSET_ADDRESS();
      VM_SKIP(7);
    }
    VM_CASE(OFFSET_LOAD_WORD) {
      OFFSET_ADDRESS();
      FINISH_LOAD_WORD(8);
    }
    VM_CASE(PUSH_OFFSET_LOAD_WORD) {
      PUSH_CELL();
      OFFSET_ADDRESS();
      FINISH_LOAD_WORD(9);
    }
#undef OFFSET_ADDRESS
#undef FINISH_LOAD_WORD
#undef FINISH_LOAD_CHAR
#undef FINISH_LOAD_UCHAR
    VM_CASE(STORE_IMM_AT_WORD) {
      PUSH_CELL();
      TOP.u = UIMM;
      AREA(p, LEFT.p, 4, kAccessWrite);
      std::memcpy(p, &TOP.u, 4);
      copyValue(LEFT, TOP);
      --a;
      VM_SKIP(3);
    }
    VM_CASE(STORE_VAR_AT_WORD) {
      PUSH_CELL();
      VARIABLE(cell, kAccessRead);
      TOP.u = cell->value.u;
      AREA(p, LEFT.p, 4, kAccessWrite);
      std::memcpy(p, &TOP.u, 4);
      copyValue(LEFT, TOP);
      --a;
      VM_SKIP(3);
    }
    VM_CASE(STORE_IMM_AT_CHAR) {
      PUSH_CELL();
      TOP.u = UIMM;
      AREA(p, LEFT.p, 1, kAccessWrite);
      p[0] = static_cast<unsigned char>(TOP.u);
      LEFT.u = TOP.u;
      --a;
      VM_SKIP(3);
    }
    VM_CASE(CALL_FRAME) {
      TOP.p = in->operand.p;
      PUSH_CELL();
      in += 2;
      goto reserveFrame;
    }
    VM_CASE(PUSH_CALL_FRAME) {
      PUSH_CELL();
      TOP.p = in->operand.p;
      PUSH_CELL();
      in += 3;
      goto reserveFrame;
    }
    VM_CASE(LOAD_WORD_RETURN) {
      VARIABLE(cell, kAccessRead);
      TOP.u = cell->value.u;
      ++in;
      goto returnFromCall;
    }
    VM_CASE(LOAD_WORD_PUSH_IMM) {
      VARIABLE(cell, kAccessRead);
      TOP.u = cell->value.u;
      PUSH_CELL();
      TOP.u = in->operand.word[1];
      VM_SKIP(3);
    }
    VM_CASE(PUSH_LOAD_ADD_IMM) {
      PUSH_CELL();
      VARIABLE(cell, kAccessRead);
      const uint32_t l = cell->value.u;
      PUSH_CELL();
      TOP.u = in->operand.word[1];
      LEFT.u = l + in->operand.word[2];
      --a;
      VM_SKIP(5);
    }
    VM_CASE(COUNT_CALL) {
      TOP.u = UIMM;
      ++in;
      goto callFunction;
    }

// The fused binary operations and comparisons, by kind; l is the left
// operand, r the right, both first words.
#define KIND_ADD(l, r) ((l) + (r))
#define KIND_SUB(l, r) ((l) - (r))
#define KIND_MUL(l, r) ((l) * (r))
#define KIND_AND(l, r) ((l) & (r))
#define KIND_OR(l, r) ((l) | (r))
#define KIND_XOR(l, r) ((l) ^ (r))
#define KIND_SHL(l, r) shiftLeft((l), (r))
#define KIND_SHR(l, r) Signed::shiftRight((l), (r))
#define KIND_USHR(l, r) Unsigned::shiftRight((l), (r))
#define KIND_DIV(l, r) Signed::divide((l), (r))
#define KIND_UDIV(l, r) Unsigned::divide((l), (r))
#define KIND_MOD(l, r) Signed::remainder((l), (r))
#define KIND_UMOD(l, r) Unsigned::remainder((l), (r))
#define KIND_LT(l, r) Signed::less((l), (r))
#define KIND_LE(l, r) Signed::lessEqual((l), (r))
#define KIND_GT(l, r) Signed::greater((l), (r))
#define KIND_GE(l, r) Signed::greaterEqual((l), (r))
#define KIND_ULT(l, r) Unsigned::less((l), (r))
#define KIND_ULE(l, r) Unsigned::lessEqual((l), (r))
#define KIND_UGT(l, r) Unsigned::greater((l), (r))
#define KIND_UGE(l, r) Unsigned::greaterEqual((l), (r))
#define KIND_EQ(l, r) uint32_t((l) == (r))
#define KIND_NE(l, r) uint32_t((l) != (r))
// How a form ends: on to the entry after its sequence, or the jump after a
// comparison (word 3 the polarity: the result that jumps).
#define FINISH_NEXT(result, span) VM_SKIP(span)
#define FINISH_BRANCH(result, span)                              \
  do {                                                           \
    if ((result) == in->operand.word[3]) VM_JUMP_TO(in->extra);  \
    VM_SKIP(span);                                               \
  } while (0)
// The four shapes; the comparison forms jump one instruction later.
#define FORM_IMM(K, FINISH, span)             \
  {                                           \
    PUSH_CELL();                              \
    const uint32_t r = UIMM;                  \
    TOP.u = r;                                \
    const uint32_t result = KIND_##K(LEFT.u, r); \
    LEFT.u = result;                          \
    --a;                                      \
    FINISH(result, span);                     \
  }
#define FORM_VAR(K, FINISH, span)             \
  {                                           \
    PUSH_CELL();                              \
    VARIABLE(cell, kAccessRead);              \
    const uint32_t r = cell->value.u;         \
    TOP.u = r;                                \
    const uint32_t result = KIND_##K(LEFT.u, r); \
    LEFT.u = result;                          \
    --a;                                      \
    FINISH(result, span);                     \
  }
#define FORM_LOAD_IMM(K, FINISH, span)        \
  {                                           \
    VARIABLE(cell, kAccessRead);              \
    const uint32_t l = cell->value.u;         \
    PUSH_CELL();                              \
    const uint32_t r = in->operand.word[1];   \
    TOP.u = r;                                \
    const uint32_t result = KIND_##K(l, r);   \
    LEFT.u = result;                          \
    --a;                                      \
    FINISH(result, span);                     \
  }
#define FORM_LOAD_VAR(K, FINISH, span)                                                  \
  {                                                                                     \
    VARIABLE(cell, kAccessRead);                                                        \
    const uint32_t l = cell->value.u;                                                   \
    PUSH_CELL();                                                                        \
    VARIABLE_AT(second, int32_t(in->operand.word[2]), int32_t(in->operand.word[1]), kAccessRead); \
    const uint32_t r = second->value.u;                                                 \
    TOP.u = r;                                                                          \
    const uint32_t result = KIND_##K(l, r);                                             \
    LEFT.u = result;                                                                    \
    --a;                                                                                \
    FINISH(result, span);                                                               \
  }
#define FUSED_BINARY_HANDLERS(K, X)                               \
  VM_CASE(K##_IMM) FORM_IMM(K, FINISH_NEXT, 3)                    \
  VM_CASE(K##_VAR) FORM_VAR(K, FINISH_NEXT, 3)                    \
  VM_CASE(LOAD_##K##_IMM) FORM_LOAD_IMM(K, FINISH_NEXT, 4)        \
  VM_CASE(LOAD_##K##_VAR) FORM_LOAD_VAR(K, FINISH_NEXT, 4)
#define FUSED_COMPARE_HANDLERS(K, X)                              \
  VM_CASE(K##_JUMP) {                                             \
    NEED_LEFT();                                                  \
    const uint32_t result = KIND_##K(LEFT.u, TOP.u);              \
    LEFT.u = result;                                              \
    --a;                                                          \
    FINISH_BRANCH(result, 2);                                     \
  }                                                               \
  VM_CASE(K##_IMM_JUMP) FORM_IMM(K, FINISH_BRANCH, 4)             \
  VM_CASE(K##_VAR_JUMP) FORM_VAR(K, FINISH_BRANCH, 4)             \
  VM_CASE(LOAD_##K##_IMM_JUMP) FORM_LOAD_IMM(K, FINISH_BRANCH, 5) \
  VM_CASE(LOAD_##K##_VAR_JUMP) FORM_LOAD_VAR(K, FINISH_BRANCH, 5)
    LUDORA_FUSED_BINARY(FUSED_BINARY_HANDLERS, _)
    LUDORA_FUSED_COMPARE(FUSED_COMPARE_HANDLERS, _)
#undef FUSED_BINARY_HANDLERS
#undef FUSED_COMPARE_HANDLERS
#undef FORM_IMM
#undef FORM_VAR
#undef FORM_LOAD_IMM
#undef FORM_LOAD_VAR
#undef FINISH_NEXT
#undef FINISH_BRANCH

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

  // A call of a host function (OP_CALL_BUILTIN, or OP_CALL through a host
  // function value), by the host-call convention.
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
  ++gShared.hostCallsMade;
  Value result{};
  host(&result);
  --gShared.hostCalls;
  ++gShared.callEpoch;
  const bool failed = gShared.hostFault;
  gShared.hostFault = outerFault;
  if (failed) goto fault;
  if (in->ext != 0) LEFT = result;
  lsp = std::max(savedLocalStackPointer - arguments, 0);
  gShared.argumentCount = savedCount;
  gShared.argumentIndex = savedArguments;
  gShared.frameIndex = savedFrame;
  --a;
  if (gLookAfterHostCall.load(std::memory_order_relaxed)) [[unlikely]] {
    gLookAfterHostCall.store(false, std::memory_order_relaxed);
    if (runMustStop()) goto fault;
  }
  WATCH_COUNTED(gShared.hostCallsMade);
  VM_NEXT();
}
  // clang-format on

finished:
  if (gShared.display != nullptr) {
    // The display reads the type the halt gave, never the cell's own word.
    const StackCell shown{stack[a].value, resultType};
    gShared.display(shown);
  }
  return RunStatus::kFinished;

unassignedFunction:
  writeOutput("Link error: possible usage of a function pointer before assignment.\n");
linkError:
  return RunStatus::kLinkError;

offCode:
  reportBeyond(kAccessRead);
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
#undef VM_JUMP_TO
#undef WATCH
#undef WATCH_COUNTED
#undef VM_SKIP
#undef PC
#undef LINK_FORM
#undef PUSH_CELL
#undef VARIABLE_AT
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
  if (block == nullptr || block->instructions == nullptr || block->count <= 0)
    return RunStatus::kFinished;
  DataCells& cells = dataCells();
  const int32_t localStackPointer = cells.localStackPointer;
  const int32_t frameIndex = gShared.frameIndex;
  const int32_t argumentIndex = gShared.argumentIndex;
  const int32_t argumentCount = gShared.argumentCount;

  Run run;
  run.serial = ++gShared.runCounter;
  run.region = scriptRegion();
  RunStatus status = RunStatus::kFault;
  run.stack = takeStack(run);
  takeCallRecords(run);
  // A new run may follow a change to any function's code.
  ++gShared.callEpoch;
  QuickCode* form = run.stack != nullptr ? quickCodeFor(block) : nullptr;
  if (form == nullptr || cells.localCells == nullptr || cells.globalCells == nullptr) {
    reportBeyond(kAccessWrite);
  } else {
    run.capacity = kValueStackGrowth;
    gShared.frameIndex = localStackPointer;
    if (gShared.depth == 0) {
      gShared.deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(gShared.timeLimit);
    }
    ++gShared.depth;
    status = execute(run, *form);
    --gShared.depth;
  }
  if (gShared.depth == 0) {
    // Blocks first: freeing one retires its form, which then goes too.
    releaseKeptBlocks();
    releaseRetiredQuickCode();
  }

  for (void* made : run.blocks) TRACKED_FREE(made);
  for (const std::unique_ptr<JumpState>& jump : run.jumps) releaseHandle(jump->handle);
  releaseStack(run);
  giveBackCallRecords(run);
  cells.localStackPointer = localStackPointer;
  gShared.frameIndex = frameIndex;
  gShared.argumentIndex = argumentIndex;
  gShared.argumentCount = argumentCount;
  return status;
}

int32_t checkAccess(uint32_t address, uint32_t start, uint32_t end, const char* access,
                    uint32_t size) {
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
    case kFrameGlobal: return cells.globalCells;
    case kFrameLocal:
      return cells.localCells != nullptr ? cells.localCells + gShared.frameIndex : nullptr;
    case kFrameArguments:
      return cells.localCells != nullptr ? cells.localCells + gShared.argumentIndex : nullptr;
    default: return nullptr;
  }
}

int32_t builtinArgumentCount() { return gShared.argumentCount; }

uint64_t hostCallsMade() { return gShared.hostCallsMade; }

namespace {

// The local cell of argument k of the host call under way; -1 when k is not
// below the count or the cell is not there.
int64_t builtinArgumentCell(const DataCells& cells, int32_t k) {
  if (k < 0 || k >= gShared.argumentCount || cells.localCells == nullptr) return -1;
  const int64_t index = int64_t(gShared.argumentIndex) - (int64_t(k) + 1);
  return index >= 0 && index < cells.localCapacity ? index : -1;
}

}  // namespace

StackCell* builtinArgument(int32_t k) {
  DataCells& cells = dataCells();
  const int64_t index = builtinArgumentCell(cells, k);
  return index >= 0 ? cells.localCells + index : nullptr;
}

TypeNode* builtinArgumentType(int32_t k) {
  const DataCells& cells = dataCells();
  const int64_t index = builtinArgumentCell(cells, k);
  return index >= 0 ? cells.localTypes[index] : nullptr;
}

void endRunAfterHostCall() {
  if (gShared.hostCalls > 0) gShared.hostFault = true;
}

void setResultDisplay(ResultDisplay display) { gShared.display = display; }

int32_t runDepth() { return gShared.depth; }

void setRunTimeLimit(uint32_t milliseconds) { gShared.timeLimit = milliseconds; }

uint32_t runTimeLimit() { return gShared.timeLimit; }

void setRunInterruptCheck(RunInterruptCheck check) { gShared.interrupt = check; }

void askRunToLook() { gLookAfterHostCall.store(true, std::memory_order_relaxed); }
