// The virtual machine: runs the instructions of a code block.
//
// An accumulator machine over a value stack of cells: the top cell is the
// accumulator, loads write into it, binary operations combine the cell below
// it (left) with it (right), leave the result in the left cell and pop.
// Variables live in the global cells and in frames of the local cells
// (script/data_cells.h); FrameTable names the global cells, the running frame
// and the argument frame of the built-in being called.
//
// Every read or write through a safe pointer is checked against the
// pointer's area and against the script address space; a failed check ends
// the run with "READ" or "WRITE" and ": attempted beyond allowed access
// area\n" or ": attempted before allowed access area\n" through the output
// hook. A run that cannot go on for want of room (value stack, local cells,
// a local aggregate block) or that meets a malformed instruction stream ends
// the same way. Calls that cannot be linked end it with a link error. None of
// these touch the compiler's error count or flags.
//
// Runs nest: a host function may run another block. Each run owns its value
// stack and its registers; the local stack pointer, FrameTable entries 1 and
// 2 and the argument count are shared, and every run puts them back as it
// found them on every exit, so an inner run never disturbs the locals of the
// run that called it.
//
// __setjmp and __longjmp. OP_SETJMP takes a safe pointer to a 28-byte jump
// record in the top cell, fills the record and leaves 0 in the top cell's first
// word. OP_LONGJMP takes the record pointer in the cell below the top and the
// value v in the top; it resumes after the OP_SETJMP that filled the record,
// with v (1 when v is 0) in that OP_SETJMP's result cell. The record's seven
// words are a handle of the host-side state, the program counter, the top
// index, the local stack pointer, the frame base, the call cell and the call
// serial of the frame that called OP_SETJMP. OP_LONGJMP resumes only from a
// record made in the same run, unchanged since, whose frame is still live and
// no deeper than the running one; anything else ends the run as an access
// fault.
#pragma once

#include <cstdint>

#include "script/code.h"
#include "script/value.h"

enum class RunStatus : int32_t {
  kFinished = 0,   // a halt or the outermost return stopped it
  kFault = 1,      // an access fault (or want of room) ended it
  kLinkError = 2,  // a call through a bad function value, or of a function without a body
};

// Runs block from its first instruction. Null or empty blocks run nothing.
RunStatus runCode(const CodeBlock* block);

// 1 when size bytes at address lie inside [start, end); else writes the
// access name and the beyond or before text through the output hook (the end
// is tested first, without wrapping) and returns 0.
int32_t checkAccess(uint32_t address, uint32_t start, uint32_t end, const char* access,
                    uint32_t size);

// The host address of size bytes through pointer, after checkAccess and a
// check that they lie in the script address space (where the report names
// the space as the area); null with the message written otherwise. Host
// functions use it for their pointer arguments.
void* checkedAddress(const SafePointer& pointer, uint32_t size, const char* access);

inline constexpr const char* kAccessRead = "READ";
inline constexpr const char* kAccessWrite = "WRITE";

// The result of the last run that stopped by a halt or its outermost return.
const Value& runResult();

// Frame selectors of the variable instructions (their ext), which are also
// the FrameTable entries.
enum FrameSelector : int32_t {
  kFrameGlobal = 0,
  kFrameLocal = 1,
  kFrameArguments = 2,
};

// FrameTable as host functions see it during a call: 0 the global cells, 1
// the frame of the calling script code, 2 just past the last pushed
// argument. Null for any other entry.
StackCell* frameTableEntry(int32_t entry);

// The host-call convention's arguments: argument k (0 the first) is the cell
// at entry 2 minus (k + 1). Null when k is not below the count.
int32_t builtinArgumentCount();
StackCell* builtinArgument(int32_t k);
// The type the call gave argument k, from the host's own copy beside the
// cells (the cell's type word is script data); null when k is not below the
// count or the argument has no type.
TypeNode* builtinArgumentType(int32_t k);

// Asks the run that called the host function now running to end as an
// access fault as soon as the host function returns, without copying its
// result (the host function has written the message, as checkedAddress
// does). Outside a host call it does nothing.
void endRunAfterHostCall();

// How many host functions runs have called so far: a run that leaves it
// unchanged called no host code, so nothing but its own stores changed.
uint64_t hostCallsMade();

// Called with the top cell whenever a run stops by a halt or its outermost
// return; the driver's result display. Null (the default) shows nothing.
using ResultDisplay = void (*)(const StackCell& top);
void setResultDisplay(ResultDisplay display);

inline constexpr uint32_t kJumpRecordWords = 7;
inline constexpr uint32_t kJumpRecordSize = kJumpRecordWords * 4;

// The value stack starts with this many cells and grows by as many; past the
// limit (runaway recursion) the run ends as an access fault.
inline constexpr int32_t kValueStackGrowth = 200;
inline constexpr int32_t kMaxValueStackCells = 300 * kValueStackGrowth;

// Runs under way, the outermost one counting 1.
int32_t runDepth();

// The watch over long runs. The machine looks at the clock now and then
// (every few thousand backward jumps, longjmps and calls, so a run that
// loops never goes unwatched and a run that does not costs nothing, and
// after a host call once askRunToLook asked): once the time limit has
// passed since the outermost run began (time inside host calls counts), or
// the interrupt check says so, the run that is under way ends as a run-time
// fault with kTimeLimitText or kInterruptedText, and so does every run it is
// nested in when it next looks. 0 is no limit.
inline constexpr uint32_t kDefaultRunTimeLimit = 5000;
void setRunTimeLimit(uint32_t milliseconds);
uint32_t runTimeLimit();
// Asked each time the machine looks at the clock; true ends the run.
using RunInterruptCheck = bool (*)();
void setRunInterruptCheck(RunInterruptCheck check);
// Makes the run under way look at the clock and the interrupt check when the
// host call it is in returns, or at its next host call: one host call may
// take long, and a run of such calls would otherwise look only every few
// thousand of them. Only stores a lock-free atomic, so another thread or a
// signal handler may call it.
void askRunToLook();

inline constexpr const char* kTimeLimitText = "Time limit: the run went on too long\n";
inline constexpr const char* kInterruptedText = "Interrupted: the run was asked to stop\n";
