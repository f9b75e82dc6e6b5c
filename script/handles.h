// 32-bit handles for the host objects that scripts hold: FILE streams,
// function values (a script function's Symbol or a host function) and the
// host side of __setjmp records. A script can write any word into a cell, so
// every use resolves the handle against the table: a forged handle, a
// released (stale) one or one of another kind resolves to nothing, and the
// caller reports a run-time fault instead of calling through it.
#pragma once

#include <cstdint>

#include "script/value.h"

struct Symbol;

enum class HandleKind : uint8_t {
  kNone = 0,
  kFileStream = 1,
  kScriptFunction = 2,  // a Symbol of a function
  kHostFunction = 3,    // a HostFunction
  kJumpRecord = 4,      // host state saved by __setjmp
};

// 0 is never a handle, so a zeroed cell holds none.
inline constexpr uint32_t kNoHandle = 0;

// A new handle for object; kNoHandle when object is null or the table is
// full.
uint32_t makeHandle(HandleKind kind, void* object);
uint32_t makeHostFunctionHandle(HostFunction function);
// The object behind a live handle of that kind; null otherwise.
void* resolveHandle(uint32_t handle, HandleKind kind);
HostFunction resolveHostFunction(uint32_t handle);
// The kind of a live handle, kNone for anything else.
HandleKind handleKind(uint32_t handle);
// After this the handle and every copy of it resolve to nothing. A bad
// handle is ignored.
void releaseHandle(uint32_t handle);
// Live handles, for tests and statistics.
int32_t liveHandleCount();

// A function value: the one handle of a script function's symbol, made on
// first use and released when the symbol is freed.
uint32_t functionValueOf(Symbol* symbol);
// What the machine found when it last called through a script function's
// handle, kept in the handle's entry so that the next call need not look
// again. The machine owns the meaning: the memo counts only while its epoch
// is the machine's current one. A new handle starts with an empty memo.
struct CallMemo {
  uint64_t epoch;
  void* code;
};
// The memo of a live script function handle; null for any other word.
CallMemo* callMemoOf(uint32_t handle);

// What a function value calls: exactly one of the two is set for a live
// function handle; both are null for anything else.
void resolveFunctionValue(uint32_t handle, Symbol** symbol, HostFunction* function);
