// The machine's execution form of a code block, made once before the block
// first runs and kept until the block's instructions are freed or changed.
//
// The form has one entry for each instruction of the block, at the same
// index, so program counters, jump records and saved calls mean the same in
// both; two entries follow, the ends a run can fall off or jump to (past the
// last instruction, before the first). Where a frequent sequence starts, its
// entry is a fused instruction that does the whole sequence, writing the same
// cells in the same order and failing with the same message at the same
// step, and then continues after the sequence; the entries inside the
// sequence stay as they are for jumps that land there. Opcodes outside the
// set become no-ops and every jump target is resolved to an entry, so the
// machine checks neither while it runs.
//
// The form lives in host memory, out of the scripts' reach, and copies the
// operands it needs: a block freed under a run that is still using its form
// (a nested unit redefining a running function) goes on running the copy.
#pragma once

#include <cstdint>
#include <memory>

#include "script/code.h"
#include "script/opcodes.h"
#include "script/value.h"

// The binary operations a fused instruction may end with: the operation of
// every integer family that computes it on the first word alike (the U kinds
// read the words as unsigned).
// clang-format off
#define LUDORA_FUSED_BINARY(B, X)                                             \
  B(ADD, X) B(SUB, X) B(MUL, X) B(AND, X) B(OR, X) B(XOR, X) B(SHL, X)         \
  B(SHR, X) B(USHR, X) B(DIV, X) B(UDIV, X) B(MOD, X) B(UMOD, X)               \
  LUDORA_FUSED_COMPARE(B, X)
// clang-format on
// The comparisons, which may also be fused with the jump that tests them.
// clang-format off
#define LUDORA_FUSED_COMPARE(B, X) \
  B(LT, X) B(LE, X) B(GT, X) B(GE, X) B(ULT, X) B(ULE, X) B(UGT, X) B(UGE, X) B(EQ, X) B(NE, X)
// clang-format on

// The four shapes of a fused binary operation (push = OP_ADJUST_TOP with 1,
// word load = OP_LOAD_INT to OP_LOAD_LONGLONG, immediate = the integer
// families' load immediate):
//   K_IMM       push, immediate, K               (top = top K imm)
//   K_VAR       push, word load, K               (top = top K variable)
//   LOAD_K_IMM  word load, push, immediate, K    (top = variable K imm)
//   LOAD_K_VAR  word load, push, word load, K    (top = variable K variable)
#define LUDORA_FUSED_BINARY_FORMS(K, F) F(K##_IMM) F(K##_VAR) F(LOAD_##K##_IMM) F(LOAD_##K##_VAR)
// A comparison and the jump if (not) zero after it, the polarity in the
// entry: K_JUMP (K, jump), and the four shapes above followed by the jump.
// clang-format off
#define LUDORA_FUSED_COMPARE_FORMS(K, F) \
  F(K##_JUMP) F(K##_IMM_JUMP) F(K##_VAR_JUMP) F(LOAD_##K##_IMM_JUMP) F(LOAD_##K##_VAR_JUMP)
// clang-format on

// FUSED(name): the fused instructions and the two ends, numbered after the
// machine's own opcodes.
// clang-format off
#define LUDORA_FUSED_OPCODES(FUSED)                                                  \
  FUSED(END_BEYOND)         /* past the last instruction: READ beyond */             \
  FUSED(END_BEFORE)         /* before the first: READ before */                      \
  FUSED(PUSH_LOAD_WORD)     /* push, word load */                                    \
  FUSED(PUSH_LOAD_IMM)      /* push, immediate */                                    \
  FUSED(PUSH_LOAD_POINTER)  /* push, OP_LOAD_POINTER */                              \
  FUSED(PUSH_PTR_LOAD_IMM)  /* push, OP_PTR_LOAD_IMM */                              \
  FUSED(ADD_TO_VARIABLE)    /* word load, +- imm, word store (++v, v += k) */        \
  FUSED(POST_ADD_TO_VARIABLE) /* the same, then -+ imm (v++, v--) */                 \
  FUSED(INDEX_LOAD_WORD)    /* OP_INDEX, integer load through the pointer */         \
  FUSED(INDEX_LOAD_CHAR)    /* OP_INDEX or OP_PTR_PLUS_INT, OP_LOAD_CHAR_AT */       \
  FUSED(INDEX_LOAD_UCHAR)   /* OP_INDEX or OP_PTR_PLUS_INT, OP_LOAD_UCHAR_AT */      \
  FUSED(ELEMENT_ADDRESS)    /* OP_PTR_LOAD_IMM, push, word load, OP_INDEX or        \
                               OP_PTR_PLUS_INT */                                    \
  FUSED(ELEMENT_LOAD_WORD)  /* the same, integer load through the pointer */         \
  FUSED(ELEMENT_LOAD_CHAR)  /* the same, OP_LOAD_CHAR_AT */                          \
  FUSED(ELEMENT_LOAD_UCHAR) /* the same, OP_LOAD_UCHAR_AT */                         \
  FUSED(OFFSET_ADDRESS)     /* OP_PTR_LOAD_IMM p, push, word load i, push,         \
                               immediate k, + or -, OP_INDEX or OP_PTR_PLUS_INT:     \
                               the address of element i +- k */                      \
  FUSED(OFFSET_LOAD_WORD)   /* the same, integer load through the pointer */         \
  FUSED(PUSH_OFFSET_LOAD_WORD) /* push, then the same */                             \
  FUSED(STORE_IMM_AT_WORD)  /* push, immediate, integer store through the pointer */ \
  FUSED(STORE_IMM_AT_CHAR)  /* push, immediate, OP_STORE_CHAR_AT */                  \
  FUSED(STORE_VAR_AT_WORD)  /* push, word load, integer store through the pointer */ \
  FUSED(COUNT_CALL)         /* immediate, OP_CALL */                                 \
  FUSED(ARGUMENT_CALL)      /* OP_PUSH_ARGUMENT, immediate, OP_CALL */               \
  FUSED(CALL_FRAME)         /* OP_PTR_LOAD_IMM, push, OP_RESERVE_FRAME */            \
  FUSED(PUSH_CALL_FRAME)    /* push, OP_PTR_LOAD_IMM, push, OP_RESERVE_FRAME */      \
  FUSED(LOAD_WORD_RETURN)   /* word load, OP_RETURN */                               \
  FUSED(LOAD_WORD_PUSH_IMM) /* word load, push, immediate */                         \
  FUSED(PUSH_LOAD_ADD_IMM)  /* push, word load, push, immediate, + or - */           \
  LUDORA_FUSED_BINARY(LUDORA_FUSED_BINARY_FORMS, FUSED)                              \
  LUDORA_FUSED_COMPARE(LUDORA_FUSED_COMPARE_FORMS, FUSED)
// clang-format on

enum FusedOpcode : uint32_t {
  kFusedBeforeFirst = kLastOpcode,
#define LUDORA_FUSED_ENUM(name) OP_##name,
  LUDORA_FUSED_OPCODES(LUDORA_FUSED_ENUM)
#undef LUDORA_FUSED_ENUM
      kFusedEnd
};

// Every opcode of the execution form, the machine's own first.
inline constexpr uint32_t kQuickOpcodeCount = kFusedEnd - kFirstOpcode;

// One entry. The operand and ext are the instruction's own for the
// machine's opcodes (jumps keep their target in extra); a fused instruction
// packs the operands of its sequence as its comment in quick_code.cpp says.
struct QuickInstruction {
  union {
    const void* address;  // the handler, once the machine has linked the form
    uintptr_t opcode;
  } handler;
  Value operand;
  int32_t ext;
  int32_t extra;
};
static_assert(sizeof(QuickInstruction) == 32);

struct QuickCode {
  std::unique_ptr<QuickInstruction[]> storage;
  QuickInstruction* code;  // count + 2 entries, in storage
  int32_t count;
  const char* name;
  bool linked;  // the handlers are addresses
  // What the form was made from, to tell a changed block.
  const Instruction* source;
  int64_t item;
};

// The entry a jump by offset from index lands on in a form of count
// instructions: an end for a target outside the block, as the machine
// reports it (offsets wrap instead of overflowing).
inline int32_t quickTargetEntry(int32_t index, int32_t offset, int32_t count) {
  const int32_t target = int32_t(uint32_t(index) + uint32_t(offset));
  if (target < 0) return count + 1;
  return target < count ? target : count;
}

// The form of block's instructions, made now or kept from before. Null when
// the block has no instructions or no room can be had.
QuickCode* quickCodeFor(const CodeBlock* block);

// Drops the form of the instructions at source, made before they were freed
// or changed. A form in use by a run is kept until the outermost run ends.
void forgetQuickCode(const Instruction* source);
// Frees the forms dropped while runs were under way; the machine calls it
// when the outermost run ends.
void releaseRetiredQuickCode();

// With fusion off every entry is the instruction itself: the machine runs
// the plain sequences. For tests that compare the two.
void setInstructionFusion(bool on);
bool instructionFusion();
