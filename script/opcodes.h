// The virtual machine's instruction set, listed once.
//
// Every opcode appears here with its number and its stack effect: the change
// of the top index a once the instruction is done, as the code holding it
// sees it. kEffectOperand means "a += the operand's first word";
// kEffectLeaves marks the instructions after which the running code does not
// continue in sequence (return, __longjmp). The enum, the names for traces
// and the machine's dispatch table are all generated from this one list.
//
// Terms: "top" is cell a, "left" is cell a-1 (binary operations combine left
// with top, write left and pop); "imm" is the operand's first word; "at"
// means through the SafePointer in a cell, under the access check; a
// variable's frame selector is in ext (0 global, 1 local, 2 built-in
// arguments) and its slot in the operand. Jumps are relative to the jumping
// instruction. Numbers that do nothing are kept so the table stays dense.
#pragma once

#include <cstdint>
#include <initializer_list>

inline constexpr int kEffectOperand = 100;
inline constexpr int kEffectLeaves = 101;

// OPCODE(name, number, stack effect)
// clang-format off
#define LUDORA_OPCODES(OPCODE)                                                 \
  /* Control and calls */                                                      \
  OPCODE(HALT, 400, 0)          /* top's type = operand; result = top; stop */ \
  OPCODE(ADJUST_TOP, 401, kEffectOperand) /* a += imm; 1 opens a new cell */   \
  OPCODE(SETJMP, 402, 0)        /* fill the jump record top points at; 0 */    \
  OPCODE(LONGJMP, 403, kEffectLeaves) /* back to the OP_SETJMP of the record */ \
  OPCODE(SWITCH, 404, 0)        /* jump by the SwitchTable case of top */      \
  OPCODE(JUMP, 405, 0)          /* jump by imm */                              \
  OPCODE(JUMP_IF_ZERO, 406, 0)  /* int: 0 jumps; top becomes 0 or 1 */         \
  OPCODE(JUMP_IF_ZERO_LONG, 407, 0)                                            \
  OPCODE(JUMP_IF_ZERO_DOUBLE, 408, 0) /* 0.0 jumps */                          \
  OPCODE(JUMP_IF_ZERO_POINTER, 409, 0)                                         \
  OPCODE(JUMP_IF_ZERO_WORD, 410, 0) /* as OP_JUMP_IF_ZERO; never emitted */    \
  OPCODE(JUMP_IF_NOT_ZERO, 411, 0) /* int: non-zero jumps; top 0 or 1 */       \
  OPCODE(JUMP_IF_NOT_ZERO_LONG, 412, 0)                                        \
  OPCODE(JUMP_IF_NOT_ZERO_DOUBLE, 413, 0)                                      \
  OPCODE(JUMP_IF_NOT_ZERO_POINTER, 414, 0)                                     \
  OPCODE(JUMP_IF_NOT_ZERO_WORD, 415, 0) /* as OP_JUMP_IF_NOT_ZERO; unthreaded */ \
  OPCODE(DUPLICATE, 416, kEffectOperand) /* cell a+1 = top; a += imm */        \
  OPCODE(NOP_417, 417, 0)                                                      \
  /* Variables */                                                              \
  OPCODE(ADDRESS_OF, 418, 0)    /* top = {c, c, c + operand word 3} */         \
  OPCODE(INDEX, 419, -1)        /* left's address += top x imm; pop */         \
  OPCODE(LOAD_CHAR, 420, 0)     /* widened signed */                           \
  OPCODE(LOAD_UCHAR, 421, 0)                                                   \
  OPCODE(LOAD_SHORT, 422, 0)                                                   \
  OPCODE(LOAD_USHORT, 423, 0)                                                  \
  OPCODE(LOAD_INT, 424, 0)      /* int and unsigned */                         \
  OPCODE(LOAD_UINT, 425, 0)     /* 32-bit word; never emitted */               \
  OPCODE(LOAD_LONG, 426, 0)     /* long and unsigned long */                   \
  OPCODE(LOAD_ULONG, 427, 0)    /* 32-bit word; never emitted */               \
  OPCODE(LOAD_LONGLONG, 428, 0)                                                \
  OPCODE(LOAD_POINTER, 429, 0)  /* 12 bytes */                                 \
  OPCODE(LOAD_UNSAFE_POINTER, 430, 0) /* start 0, end all ones */              \
  OPCODE(LOAD_FLOAT, 431, 0)    /* as a double */                              \
  OPCODE(LOAD_DOUBLE, 432, 0)                                                  \
  OPCODE(STORE_CHAR, 433, 0)    /* stores keep the value on top */             \
  OPCODE(STORE_SHORT, 434, 0)                                                  \
  OPCODE(STORE_INT, 435, 0)     /* int and unsigned */                         \
  OPCODE(STORE_UINT, 436, 0)    /* never emitted */                            \
  OPCODE(STORE_LONG, 437, 0)    /* long and unsigned long */                   \
  OPCODE(STORE_ULONG, 438, 0)   /* never emitted */                            \
  OPCODE(STORE_LONGLONG, 439, 0)                                               \
  OPCODE(STORE_UNSAFE_POINTER, 440, 0)                                         \
  OPCODE(STORE_POINTER, 441, 0) /* 12 bytes */                                 \
  OPCODE(STORE_FLOAT, 442, 0)   /* the double narrowed */                      \
  OPCODE(STORE_DOUBLE, 443, 0)                                                 \
  OPCODE(PUSH_ARGUMENT, 444, 0) /* top to the local stack; ext 12 = float */   \
  /* Doubles */                                                                \
  OPCODE(DOUBLE_ADD_IMM, 445, 0)                                               \
  OPCODE(DOUBLE_SUB_IMM, 446, 0)                                               \
  OPCODE(DOUBLE_LOAD_IMM, 447, 0)                                              \
  OPCODE(DOUBLE_LOAD_AT, 448, 0)                                               \
  OPCODE(DOUBLE_STORE_AT, 449, -1)                                             \
  OPCODE(DOUBLE_NEG, 450, 0)                                                   \
  OPCODE(DOUBLE_ADD, 451, -1)                                                  \
  OPCODE(DOUBLE_SUB, 452, -1)                                                  \
  OPCODE(DOUBLE_DIV, 453, -1)   /* by 0.0 leaves left */                       \
  OPCODE(DOUBLE_MUL, 454, -1)                                                  \
  OPCODE(DOUBLE_LT, 455, -1)                                                   \
  OPCODE(DOUBLE_LE, 456, -1)                                                   \
  OPCODE(DOUBLE_EQ, 457, -1)                                                   \
  OPCODE(DOUBLE_NE, 458, -1)                                                   \
  OPCODE(DOUBLE_GT, 459, -1)                                                   \
  OPCODE(DOUBLE_GE, 460, -1)                                                   \
  OPCODE(DOUBLE_LOR, 461, -1)                                                  \
  OPCODE(DOUBLE_TRUTH, 462, 0)                                                 \
  OPCODE(DOUBLE_NOT, 463, 0)                                                   \
  OPCODE(NOP_464, 464, 0)                                                      \
  OPCODE(DOUBLE_TO_UINT, 465, 0) /* char, short and int targets */             \
  OPCODE(DOUBLE_TO_ULONG, 466, 0)                                              \
  OPCODE(DOUBLE_TO_LONGLONG, 467, 0)                                           \
  OPCODE(DOUBLE_TO_FLOAT, 468, 0)                                              \
  /* int family (char, short, int, enum) */                                    \
  OPCODE(INT_ADD_IMM, 469, 0)                                                  \
  OPCODE(INT_SUB_IMM, 470, 0)                                                  \
  OPCODE(INT_LOAD_IMM, 471, 0)                                                 \
  OPCODE(INT_LOAD_AT, 472, 0)                                                  \
  OPCODE(INT_STORE_AT, 473, -1)                                                \
  OPCODE(INT_NEG, 474, 0)                                                      \
  OPCODE(INT_ADD, 475, -1)                                                     \
  OPCODE(INT_SUB, 476, -1)                                                     \
  OPCODE(INT_DIV, 477, -1)      /* by 0 leaves left */                         \
  OPCODE(INT_MUL, 478, -1)                                                     \
  OPCODE(INT_LT, 479, -1)                                                      \
  OPCODE(INT_LE, 480, -1)                                                      \
  OPCODE(INT_EQ, 481, -1)                                                      \
  OPCODE(INT_NE, 482, -1)                                                      \
  OPCODE(INT_GT, 483, -1)                                                      \
  OPCODE(INT_GE, 484, -1)                                                      \
  OPCODE(INT_LOR, 485, -1)                                                     \
  OPCODE(INT_TRUTH, 486, 0)                                                    \
  OPCODE(INT_NOT, 487, 0)                                                      \
  OPCODE(INT_AND, 488, -1)                                                     \
  OPCODE(INT_OR, 489, -1)                                                      \
  OPCODE(INT_XOR, 490, -1)                                                     \
  OPCODE(INT_MOD, 491, -1)      /* by 0 leaves left */                         \
  OPCODE(INT_SHL, 492, -1)                                                     \
  OPCODE(INT_SHR, 493, -1)                                                     \
  OPCODE(INT_COMPL, 494, 0)                                                    \
  OPCODE(ZERO_EXTEND_BYTE, 495, 0)                                             \
  OPCODE(ZERO_EXTEND_SHORT, 496, 0)                                            \
  OPCODE(INT_TO_POINTER, 497, 0) /* the word stays */                          \
  OPCODE(INT_TO_DOUBLE, 498, 0)                                                \
  OPCODE(NOP_499, 499, 0)                                                      \
  OPCODE(NOP_500, 500, 0)                                                      \
  /* unsigned family (unsigned char, unsigned short, unsigned int) */          \
  OPCODE(UINT_ADD_IMM, 501, 0)                                                 \
  OPCODE(UINT_SUB_IMM, 502, 0)                                                 \
  OPCODE(UINT_LOAD_IMM, 503, 0)                                                \
  OPCODE(UINT_LOAD_AT, 504, 0)                                                 \
  OPCODE(UINT_STORE_AT, 505, -1)                                               \
  OPCODE(UINT_NEG, 506, 0)                                                     \
  OPCODE(UINT_ADD, 507, -1)                                                    \
  OPCODE(UINT_SUB, 508, -1)                                                    \
  OPCODE(UINT_DIV, 509, -1)                                                    \
  OPCODE(UINT_MUL, 510, -1)                                                    \
  OPCODE(UINT_LT, 511, -1)                                                     \
  OPCODE(UINT_LE, 512, -1)                                                     \
  OPCODE(UINT_EQ, 513, -1)                                                     \
  OPCODE(UINT_NE, 514, -1)                                                     \
  OPCODE(UINT_GT, 515, -1)                                                     \
  OPCODE(UINT_GE, 516, -1)                                                     \
  OPCODE(UINT_LOR, 517, -1)                                                    \
  OPCODE(UINT_NOT, 518, 0)                                                     \
  OPCODE(UINT_AND, 519, -1)                                                    \
  OPCODE(UINT_OR, 520, -1)                                                     \
  OPCODE(UINT_XOR, 521, -1)                                                    \
  OPCODE(UINT_MOD, 522, -1)                                                    \
  OPCODE(UINT_SHL, 523, -1)                                                    \
  OPCODE(UINT_SHR, 524, -1)                                                    \
  OPCODE(UINT_COMPL, 525, 0)                                                   \
  OPCODE(NOP_526, 526, 0)                                                      \
  OPCODE(NOP_527, 527, 0)                                                      \
  OPCODE(UINT_TO_DOUBLE, 528, 0)                                               \
  OPCODE(NOP_529, 529, 0)                                                      \
  OPCODE(NOP_530, 530, 0)                                                      \
  /* long family */                                                            \
  OPCODE(LONG_ADD_IMM, 531, 0)                                                 \
  OPCODE(LONG_SUB_IMM, 532, 0)                                                 \
  OPCODE(LONG_LOAD_IMM, 533, 0)                                                \
  OPCODE(LONG_LOAD_AT, 534, 0)                                                 \
  OPCODE(LONG_STORE_AT, 535, -1)                                               \
  OPCODE(LONG_NEG, 536, 0)                                                     \
  OPCODE(LONG_ADD, 537, -1)                                                    \
  OPCODE(LONG_SUB, 538, -1)                                                    \
  OPCODE(LONG_DIV, 539, -1)                                                    \
  OPCODE(LONG_MUL, 540, -1)                                                    \
  OPCODE(LONG_LT, 541, -1)                                                     \
  OPCODE(LONG_LE, 542, -1)                                                     \
  OPCODE(LONG_EQ, 543, -1)                                                     \
  OPCODE(LONG_NE, 544, -1)                                                     \
  OPCODE(LONG_GT, 545, -1)                                                     \
  OPCODE(LONG_GE, 546, -1)                                                     \
  OPCODE(LONG_LOR, 547, -1)                                                    \
  OPCODE(LONG_TRUTH, 548, 0)                                                   \
  OPCODE(LONG_NOT, 549, 0)                                                     \
  OPCODE(LONG_AND, 550, -1)                                                    \
  OPCODE(LONG_OR, 551, -1)                                                     \
  OPCODE(LONG_XOR, 552, -1)                                                    \
  OPCODE(LONG_MOD, 553, -1)                                                    \
  OPCODE(LONG_SHL, 554, -1)                                                    \
  OPCODE(LONG_SHR, 555, -1)                                                    \
  OPCODE(LONG_COMPL, 556, 0)                                                   \
  OPCODE(NOP_557, 557, 0)                                                      \
  OPCODE(NOP_558, 558, 0)                                                      \
  OPCODE(NOP_559, 559, 0)                                                      \
  OPCODE(LONG_TO_DOUBLE, 560, 0)                                               \
  OPCODE(LONG_TO_LONGLONG, 561, 0) /* the word stays */                        \
  /* unsigned long family */                                                   \
  OPCODE(ULONG_ADD_IMM, 562, 0)                                                \
  OPCODE(ULONG_SUB_IMM, 563, 0)                                                \
  OPCODE(ULONG_LOAD_IMM, 564, 0)                                               \
  OPCODE(ULONG_LOAD_AT, 565, 0)                                                \
  OPCODE(ULONG_STORE_AT, 566, -1)                                              \
  OPCODE(ULONG_NEG, 567, 0)                                                    \
  OPCODE(ULONG_ADD, 568, -1)                                                   \
  OPCODE(ULONG_SUB, 569, -1)                                                   \
  OPCODE(ULONG_DIV, 570, -1)                                                   \
  OPCODE(ULONG_MUL, 571, -1)                                                   \
  OPCODE(ULONG_LT, 572, -1)                                                    \
  OPCODE(ULONG_LE, 573, -1)                                                    \
  OPCODE(ULONG_EQ, 574, -1)                                                    \
  OPCODE(ULONG_NE, 575, -1)                                                    \
  OPCODE(ULONG_GT, 576, -1)                                                    \
  OPCODE(ULONG_GE, 577, -1)                                                    \
  OPCODE(ULONG_LOR, 578, -1)                                                   \
  OPCODE(ULONG_NOT, 579, 0)                                                    \
  OPCODE(ULONG_AND, 580, -1)                                                   \
  OPCODE(ULONG_OR, 581, -1)                                                    \
  OPCODE(ULONG_XOR, 582, -1)                                                   \
  OPCODE(ULONG_MOD, 583, -1)                                                   \
  OPCODE(ULONG_SHL, 584, -1)                                                   \
  OPCODE(ULONG_SHR, 585, -1)                                                   \
  OPCODE(ULONG_COMPL, 586, 0)                                                  \
  OPCODE(NOP_587, 587, 0)                                                      \
  OPCODE(NOP_588, 588, 0)                                                      \
  OPCODE(NOP_589, 589, 0)                                                      \
  OPCODE(ULONG_TO_DOUBLE, 590, 0)                                              \
  OPCODE(ULONG_TO_LONGLONG, 591, 0) /* the word stays */                       \
  /* long long family (computes on the low word) */                            \
  OPCODE(LLONG_ADD_IMM, 592, 0)                                                \
  OPCODE(LLONG_SUB_IMM, 593, 0)                                                \
  OPCODE(LLONG_LOAD_IMM, 594, 0)                                               \
  OPCODE(LLONG_LOAD_AT, 595, 0)                                                \
  OPCODE(LLONG_STORE_AT, 596, -1)                                              \
  OPCODE(LLONG_NEG, 597, 0)                                                    \
  OPCODE(LLONG_ADD, 598, -1)                                                   \
  OPCODE(LLONG_SUB, 599, -1)                                                   \
  OPCODE(LLONG_DIV, 600, -1)                                                   \
  OPCODE(LLONG_MUL, 601, -1)                                                   \
  OPCODE(LLONG_LT, 602, -1)                                                    \
  OPCODE(LLONG_LE, 603, -1)                                                    \
  OPCODE(LLONG_EQ, 604, -1)                                                    \
  OPCODE(LLONG_NE, 605, -1)                                                    \
  OPCODE(LLONG_GT, 606, -1)                                                    \
  OPCODE(LLONG_GE, 607, -1)                                                    \
  OPCODE(LLONG_LOR, 608, -1)                                                   \
  OPCODE(LLONG_TRUTH, 609, 0)                                                  \
  OPCODE(LLONG_NOT, 610, 0)                                                    \
  OPCODE(LLONG_AND, 611, -1)                                                   \
  OPCODE(LLONG_OR, 612, -1)                                                    \
  OPCODE(LLONG_XOR, 613, -1)                                                   \
  OPCODE(LLONG_MOD, 614, -1)                                                   \
  OPCODE(LLONG_SHL, 615, -1)                                                   \
  OPCODE(LLONG_SHR, 616, -1)                                                   \
  OPCODE(LLONG_COMPL, 617, 0)                                                  \
  OPCODE(NOP_618, 618, 0)                                                      \
  OPCODE(NOP_619, 619, 0)                                                      \
  OPCODE(NOP_620, 620, 0)                                                      \
  OPCODE(NOP_621, 621, 0)                                                      \
  OPCODE(LLONG_TO_DOUBLE, 622, 0)                                              \
  /* pointer family (only the address word moves) */                           \
  OPCODE(PTR_LOAD_AT, 623, 0)   /* 12 bytes */                                 \
  OPCODE(PTR_STORE_AT, 624, -1) /* 12 bytes */                                 \
  OPCODE(PTR_ADD_IMM, 625, 0)                                                  \
  OPCODE(PTR_SUB_IMM, 626, 0)                                                  \
  OPCODE(PTR_LOAD_IMM, 627, 0)  /* 12-byte operand */                          \
  OPCODE(PTR_PLUS_INT, 628, -1) /* address += top (pre-scaled) */              \
  OPCODE(PTR_PLUS_INT_ALT, 629, -1) /* as OP_PTR_PLUS_INT; never emitted */    \
  OPCODE(PTR_MINUS_INT, 630, -1)                                               \
  OPCODE(PTR_DIFFERENCE, 631, -1) /* int: byte difference */                   \
  OPCODE(NOP_632, 632, 0)                                                      \
  OPCODE(PTR_LT, 633, -1)       /* unsigned address comparisons */             \
  OPCODE(PTR_LE, 634, -1)                                                      \
  OPCODE(PTR_EQ, 635, -1)                                                      \
  OPCODE(PTR_NE, 636, -1)                                                      \
  OPCODE(PTR_GT, 637, -1)                                                      \
  OPCODE(PTR_GE, 638, -1)                                                      \
  OPCODE(PTR_LOR, 639, -1)                                                     \
  OPCODE(PTR_TRUTH, 640, 0)                                                    \
  OPCODE(PTR_NOT, 641, 0)                                                      \
  OPCODE(PTR_TO_INT, 642, 0)    /* the word stays */                           \
  OPCODE(PTR_TO_LONG, 643, 0)   /* the word stays */                           \
  /* Narrow memory, blocks, frames */                                          \
  OPCODE(LOAD_UCHAR_AT, 644, 0)                                                \
  OPCODE(LOAD_CHAR_AT, 645, 0)                                                 \
  OPCODE(STORE_CHAR_AT, 646, -1)                                               \
  OPCODE(SUBTRACT_FROM_256, 647, 0) /* top = 256 - top */                      \
  OPCODE(NOP_648, 648, 0)                                                      \
  OPCODE(NOP_649, 649, 0)                                                      \
  OPCODE(NOP_650, 650, 0)                                                      \
  OPCODE(LOAD_USHORT_AT, 651, 0)                                               \
  OPCODE(LOAD_SHORT_AT, 652, 0)                                                \
  OPCODE(STORE_SHORT_AT, 653, -1)                                              \
  OPCODE(LOAD_FLOAT_AT, 654, 0) /* as a double */                              \
  OPCODE(STORE_FLOAT_AT, 655, -1)                                              \
  OPCODE(ARGUMENT_TYPE, 656, 0) /* last pushed argument's type = operand */    \
  OPCODE(LOAD_VALUE_IMM, 657, 0) /* the operand's 16 bytes */                  \
  OPCODE(NEW_AGGREGATE_BLOCK, 658, 0) /* block of top bytes for the slot */    \
  OPCODE(FREE_AGGREGATE_BLOCK, 659, 0)                                         \
  OPCODE(NOP_660, 660, 0)                                                      \
  OPCODE(COPY_INITIALISER, 661, 0) /* ext bytes from the operand to top */     \
  OPCODE(STRUCT_ASSIGN, 662, -1) /* imm bytes from top's to left's address */  \
  OPCODE(POP_FRAME, 663, 0)     /* local stack pointer -= imm, not below 0 */  \
  OPCODE(RESERVE_FRAME, 664, 0) /* room for imm locals; ext 0 advances */      \
  OPCODE(NOP_665, 665, 0)                                                      \
  OPCODE(CALL_BUILTIN, 666, -1) /* left = host function, top = count */        \
  OPCODE(CALL, 667, -1)         /* left = callee, top = count */               \
  OPCODE(NOP_668, 668, 0)                                                      \
  OPCODE(RETURN, 669, kEffectLeaves)                                           \
  OPCODE(NOP_670, 670, 0)                                                      \
  OPCODE(AGGREGATE_ADDRESS, 671, 0) /* top = address in the aggregate block */ \
  OPCODE(LOAD_WORD_AT_UNSAFE, 672, 0) /* top = {word, 0, all ones} */          \
  OPCODE(STORE_WORD_AT, 673, -1)
// clang-format on

enum Opcode : uint32_t {
#define LUDORA_OPCODE_ENUM(name, number, effect) OP_##name = number,
  LUDORA_OPCODES(LUDORA_OPCODE_ENUM)
#undef LUDORA_OPCODE_ENUM
};

inline constexpr uint32_t kFirstOpcode = OP_HALT;
inline constexpr uint32_t kLastOpcode = OP_STORE_WORD_AT;
inline constexpr uint32_t kOpcodeCount = kLastOpcode - kFirstOpcode + 1;

namespace opcode_detail {
struct OpcodeInfo {
  uint32_t number;
  const char* name;
  int effect;
};
inline constexpr OpcodeInfo kOpcodeTable[] = {
#define LUDORA_OPCODE_INFO(name, number, effect) {number, #name, effect},
    LUDORA_OPCODES(LUDORA_OPCODE_INFO)
#undef LUDORA_OPCODE_INFO
};

// The machine dispatches on opcode - kFirstOpcode into a dense table, so the
// list must hold every number from the first to the last exactly once, in
// order.
constexpr bool listIsDense() {
  uint32_t expected = kFirstOpcode;
  for (const OpcodeInfo& info : kOpcodeTable) {
    if (info.number != expected) return false;
    ++expected;
  }
  return expected == kLastOpcode + 1;
}
static_assert(listIsDense(), "opcode list must be dense and ordered");
static_assert(kOpcodeCount == 274);
}  // namespace opcode_detail

// Whether the opcodes follow one another in the list in the order given: a
// test of a range of the list (first <= opcode <= last) keeps a
// static_assert of this beside it, naming every opcode the range must hold.
inline constexpr bool opcodesInRow(std::initializer_list<uint32_t> opcodes) {
  bool first = true;
  uint32_t previous = 0;
  for (uint32_t opcode : opcodes) {
    if (!first && opcode != previous + 1) return false;
    first = false;
    previous = opcode;
  }
  return true;
}

inline constexpr bool isOpcode(uint32_t opcode) {
  return opcode >= kFirstOpcode && opcode <= kLastOpcode;
}

// The opcode's name for traces ("INT_ADD"); "?" outside the set.
inline constexpr const char* opcodeName(uint32_t opcode) {
  return isOpcode(opcode) ? opcode_detail::kOpcodeTable[opcode - kFirstOpcode].name : "?";
}

// The opcode's stack effect; 0 outside the set.
inline constexpr int opcodeStackEffect(uint32_t opcode) {
  return isOpcode(opcode) ? opcode_detail::kOpcodeTable[opcode - kFirstOpcode].effect : 0;
}
