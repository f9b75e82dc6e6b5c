#include "script/quick_code.h"

#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "script/machine.h"
#include "script/memory.h"

// How the fused instructions keep their operands (slot and frame name a
// variable, as the variable instructions do):
//   PUSH_LOAD_*, K_VAR, K_IMM   operand and ext of the second instruction
//   LOAD_K_IMM                  word 0 slot, ext frame, word 1 imm
//   LOAD_K_VAR                  word 0 slot, ext frame, word 1 slot, word 2 frame
//   *_JUMP                      as its shape, word 3 the polarity (1 jumps on
//                               not zero), extra the target entry
//   ADD_TO_VARIABLE             word 0 slot, ext frame, word 1 +imm, word 2 -imm after
//   INDEX_LOAD_*                word 0 scale
//   ELEMENT_*                   words 0-2 the pointer, word 3 slot, ext frame,
//                               extra scale
//   *OFFSET_*                   words 0-2 the pointer, word 3 slot, extra k,
//                               ext the frame, 4 for -, and the scale above
//                               (only frames 0-2 and scales below 2^28)
//   STORE_IMM_AT_*              word 0 imm; STORE_VAR_AT_WORD word 0 slot, ext frame
//   COUNT_CALL, ARGUMENT_CALL   word 0 the argument count (ext
//                               OP_PUSH_ARGUMENT's)
//   CALL_FRAME, PUSH_CALL_FRAME words 0-2 the pointer; the OP_RESERVE_FRAME
//                               is left to its own entry
//   LOAD_WORD_RETURN            word 0 slot, ext frame
//   LOAD_WORD_PUSH_IMM          word 0 slot, ext frame, word 1 imm
//   PUSH_LOAD_ADD_IMM           word 0 slot, ext frame, word 1 imm, word 2
//                               the addend (imm or -imm)
// A jump of the machine's own keeps its target entry in extra;
// OP_AGGREGATE_ADDRESS keeps the next instruction's first word in word 1 and
// whether there is one in word 2.

namespace {

struct Forms {
  std::unordered_map<const Instruction*, std::unique_ptr<QuickCode>> made;
  std::vector<std::unique_ptr<QuickCode>> retired;
  bool fusion = true;
};

Forms& forms() {
  static Forms* state = new Forms;
  return *state;
}

enum BinaryKind : int32_t {
  kNotBinary = -1,
#define LUDORA_KIND_ENUM(K, X) kKind##K,
  LUDORA_FUSED_BINARY(LUDORA_KIND_ENUM, _)
#undef LUDORA_KIND_ENUM
};

// The fused opcode of each kind in each shape, in the order of the lists.
struct BinaryForms {
  uint32_t immediate, variable, loadImmediate, loadVariable;
};
constexpr BinaryForms kBinaryForms[] = {
#define LUDORA_KIND_FORMS(K, X) {OP_##K##_IMM, OP_##K##_VAR, OP_LOAD_##K##_IMM, OP_LOAD_##K##_VAR},
    LUDORA_FUSED_BINARY(LUDORA_KIND_FORMS, _)
#undef LUDORA_KIND_FORMS
};
struct CompareForms {
  uint32_t jump, immediate, variable, loadImmediate, loadVariable;
};
constexpr int32_t kFirstCompare = kKindLT;
constexpr CompareForms kCompareForms[] = {
#define LUDORA_COMPARE_FORMS(K, X)                                              \
  {OP_##K##_JUMP, OP_##K##_IMM_JUMP, OP_##K##_VAR_JUMP, OP_LOAD_##K##_IMM_JUMP, \
   OP_LOAD_##K##_VAR_JUMP},
    LUDORA_FUSED_COMPARE(LUDORA_COMPARE_FORMS, _)
#undef LUDORA_COMPARE_FORMS
};

// The kind of an integer family's binary operation; every family computes
// on the first word, so only signedness tells them apart.
#define LUDORA_FAMILY_KINDS(F, S)                     \
  case OP_##F##_ADD: return kKindADD;                 \
  case OP_##F##_SUB: return kKindSUB;                 \
  case OP_##F##_MUL: return kKindMUL;                 \
  case OP_##F##_AND: return kKindAND;                 \
  case OP_##F##_OR: return kKindOR;                   \
  case OP_##F##_XOR: return kKindXOR;                 \
  case OP_##F##_SHL: return kKindSHL;                 \
  case OP_##F##_SHR: return S ? kKindSHR : kKindUSHR; \
  case OP_##F##_DIV: return S ? kKindDIV : kKindUDIV; \
  case OP_##F##_MOD: return S ? kKindMOD : kKindUMOD; \
  case OP_##F##_LT: return S ? kKindLT : kKindULT;    \
  case OP_##F##_LE: return S ? kKindLE : kKindULE;    \
  case OP_##F##_GT: return S ? kKindGT : kKindUGT;    \
  case OP_##F##_GE: return S ? kKindGE : kKindUGE;    \
  case OP_##F##_EQ: return kKindEQ;                   \
  case OP_##F##_NE: return kKindNE;

BinaryKind binaryKind(uint32_t opcode) {
  switch (opcode) {
    LUDORA_FAMILY_KINDS(INT, true)
    LUDORA_FAMILY_KINDS(UINT, false)
    LUDORA_FAMILY_KINDS(LONG, true)
    LUDORA_FAMILY_KINDS(ULONG, false)
    LUDORA_FAMILY_KINDS(LLONG, true)
    default: return kNotBinary;
  }
}
#undef LUDORA_FAMILY_KINDS

bool isCompare(BinaryKind kind) { return kind >= kFirstCompare; }

static_assert(opcodesInRow({OP_LOAD_INT, OP_LOAD_UINT, OP_LOAD_LONG, OP_LOAD_ULONG,
                            OP_LOAD_LONGLONG}));
bool isWordLoad(uint32_t opcode) { return opcode >= OP_LOAD_INT && opcode <= OP_LOAD_LONGLONG; }
static_assert(opcodesInRow({OP_STORE_INT, OP_STORE_UINT, OP_STORE_LONG, OP_STORE_ULONG,
                            OP_STORE_LONGLONG}));
bool isWordStore(uint32_t opcode) { return opcode >= OP_STORE_INT && opcode <= OP_STORE_LONGLONG; }

// The same operation of the five integer families.
#define LUDORA_IN_FAMILIES(opcode, X)                                              \
  ((opcode) == OP_INT_##X || (opcode) == OP_UINT_##X || (opcode) == OP_LONG_##X || \
   (opcode) == OP_ULONG_##X || (opcode) == OP_LLONG_##X)
bool isLoadImmediate(uint32_t opcode) { return LUDORA_IN_FAMILIES(opcode, LOAD_IMM); }
bool isAddImmediate(uint32_t opcode) { return LUDORA_IN_FAMILIES(opcode, ADD_IMM); }
bool isSubImmediate(uint32_t opcode) { return LUDORA_IN_FAMILIES(opcode, SUB_IMM); }
bool isLoadWordAt(uint32_t opcode) { return LUDORA_IN_FAMILIES(opcode, LOAD_AT); }
bool isStoreWordAt(uint32_t opcode) { return LUDORA_IN_FAMILIES(opcode, STORE_AT); }
#undef LUDORA_IN_FAMILIES
// The jumps on zero and on not zero of int, long, pointer and word test the
// first word; 1 for a
// jump on not zero, 0 on zero, -1 for anything else.
int32_t wordJumpPolarity(uint32_t opcode) {
  switch (opcode) {
    case OP_JUMP_IF_ZERO:
    case OP_JUMP_IF_ZERO_LONG:
    case OP_JUMP_IF_ZERO_POINTER:
    case OP_JUMP_IF_ZERO_WORD: return 0;
    case OP_JUMP_IF_NOT_ZERO:
    case OP_JUMP_IF_NOT_ZERO_LONG:
    case OP_JUMP_IF_NOT_ZERO_POINTER:
    case OP_JUMP_IF_NOT_ZERO_WORD: return 1;
    default: return -1;
  }
}
static_assert(opcodesInRow({OP_JUMP, OP_JUMP_IF_ZERO, OP_JUMP_IF_ZERO_LONG, OP_JUMP_IF_ZERO_DOUBLE,
                            OP_JUMP_IF_ZERO_POINTER, OP_JUMP_IF_ZERO_WORD, OP_JUMP_IF_NOT_ZERO,
                            OP_JUMP_IF_NOT_ZERO_LONG, OP_JUMP_IF_NOT_ZERO_DOUBLE,
                            OP_JUMP_IF_NOT_ZERO_POINTER, OP_JUMP_IF_NOT_ZERO_WORD}));
bool isJump(uint32_t opcode) { return opcode >= OP_JUMP && opcode <= OP_JUMP_IF_NOT_ZERO_WORD; }

// Translates one block; the caller checked it has instructions.
class Translator {
public:
  Translator(const Instruction* source, int32_t count, QuickInstruction* out)
      : in_(source), count_(count), out_(out) {}

  void Run(bool fusion) {
    for (int32_t i = 0; i < count_; ++i) {
      if (!fusion || !Fuse(i)) Plain(i);
    }
    out_[count_] = QuickInstruction{};
    out_[count_].handler.opcode = OP_END_BEYOND;
    out_[count_ + 1] = QuickInstruction{};
    out_[count_ + 1].handler.opcode = OP_END_BEFORE;
  }

private:
  uint32_t Op(int32_t i) const { return i < count_ ? in_[i].opcode : 0; }
  int32_t Imm(int32_t i) const { return in_[i].operand.i; }
  bool Push(int32_t i) const { return Op(i) == OP_ADJUST_TOP && Imm(i) == 1; }

  void Plain(int32_t i) {
    const Instruction& from = in_[i];
    QuickInstruction& to = out_[i];
    to.handler.opcode = isOpcode(from.opcode) ? from.opcode : OP_NOP_417;
    to.operand = from.operand;
    to.ext = from.ext;
    to.extra = 0;
    if (isJump(from.opcode)) to.extra = quickTargetEntry(i, from.operand.i, count_);
    if (from.opcode == OP_AGGREGATE_ADDRESS) {
      // The block's next array is named by the following instruction.
      const bool next = i + 1 < count_;
      to.operand.word[1] = next ? in_[i + 1].operand.u : 0;
      to.operand.word[2] = next ? 1 : 0;
    }
  }

  QuickInstruction& Begin(int32_t i, uint32_t opcode) {
    QuickInstruction& to = out_[i];
    to = QuickInstruction{};
    to.handler.opcode = opcode;
    return to;
  }

  // A variable into word 0 and ext (the first variable of a form).
  void Variable(QuickInstruction& to, int32_t i) {
    to.operand.i = in_[i].operand.i;
    to.ext = in_[i].ext;
  }

  // The jump at j after a comparison, into the entry; false when it is not
  // a jump on the first word.
  bool CompareJump(QuickInstruction& to, int32_t j) {
    const int32_t polarity = wordJumpPolarity(Op(j));
    if (polarity < 0) return false;
    to.operand.word[3] = uint32_t(polarity);
    to.extra = quickTargetEntry(j, in_[j].operand.i, count_);
    return true;
  }

  bool Fuse(int32_t i) {
    const uint32_t op = Op(i);
    if (isWordLoad(op)) return FuseFromLoad(i);
    if (Push(i)) return FuseFromPush(i);
    if (op == OP_PTR_LOAD_IMM) return FuseElement(i);
    if (op == OP_INDEX || op == OP_PTR_PLUS_INT) return FuseIndexLoad(i);
    if (op == OP_PUSH_ARGUMENT && isLoadImmediate(Op(i + 1)) && Op(i + 2) == OP_CALL) {
      QuickInstruction& to = Begin(i, OP_ARGUMENT_CALL);
      to.operand.u = in_[i + 1].operand.u;
      to.ext = in_[i].ext;
      return true;
    }
    if (isLoadImmediate(op) && Op(i + 1) == OP_CALL) {
      Begin(i, OP_COUNT_CALL).operand.u = in_[i].operand.u;
      return true;
    }
    const BinaryKind kind = binaryKind(op);
    if (kind != kNotBinary && isCompare(kind)) {
      QuickInstruction& to = Begin(i, kCompareForms[kind - kFirstCompare].jump);
      return CompareJump(to, i + 1);
    }
    return false;
  }

  // word load v, then: push and an immediate or a word load and a binary
  // operation (and a jump); or +- imm and the store back into v.
  bool FuseFromLoad(int32_t i) {
    if (Op(i + 1) == OP_RETURN) {
      Variable(Begin(i, OP_LOAD_WORD_RETURN), i);
      return true;
    }
    if (Push(i + 1) && (isLoadImmediate(Op(i + 2)) || isWordLoad(Op(i + 2)))) {
      const BinaryKind kind = binaryKind(Op(i + 3));
      if (kind == kNotBinary) {
        if (!isLoadImmediate(Op(i + 2))) return false;
        QuickInstruction& to = Begin(i, OP_LOAD_WORD_PUSH_IMM);
        Variable(to, i);
        to.operand.word[1] = in_[i + 2].operand.u;
        return true;
      }
      const bool immediate = isLoadImmediate(Op(i + 2));
      const int32_t compare = kind - kFirstCompare;
      const bool jump = isCompare(kind) && wordJumpPolarity(Op(i + 4)) >= 0;
      uint32_t opcode;
      if (jump) {
        opcode =
            immediate ? kCompareForms[compare].loadImmediate : kCompareForms[compare].loadVariable;
      } else {
        opcode = immediate ? kBinaryForms[kind].loadImmediate : kBinaryForms[kind].loadVariable;
      }
      QuickInstruction& to = Begin(i, opcode);
      Variable(to, i);
      to.operand.word[1] = in_[i + 2].operand.u;
      to.operand.word[2] = uint32_t(in_[i + 2].ext);
      if (jump) CompareJump(to, i + 4);
      return true;
    }
    const uint32_t step = Op(i + 1);
    if ((isAddImmediate(step) || isSubImmediate(step)) && isWordStore(Op(i + 2)) &&
        in_[i + 2].operand.i == in_[i].operand.i && in_[i + 2].ext == in_[i].ext) {
      const uint32_t back = Op(i + 3);
      const uint32_t up = isAddImmediate(step) ? in_[i + 1].operand.u : 0u - in_[i + 1].operand.u;
      const bool post = isAddImmediate(back) || isSubImmediate(back);
      QuickInstruction& to = Begin(i, post ? OP_POST_ADD_TO_VARIABLE : OP_ADD_TO_VARIABLE);
      Variable(to, i);
      to.operand.word[1] = up;
      if (post)
        to.operand.word[2] =
            isSubImmediate(back) ? in_[i + 3].operand.u : 0u - in_[i + 3].operand.u;
      return true;
    }
    return false;
  }

  // push, then an immediate or a word load, and a binary operation (and a
  // jump) or an integer store through the pointer; or a push and one load.
  bool FuseFromPush(int32_t i) {
    const uint32_t load = Op(i + 1);
    const bool immediate = isLoadImmediate(load);
    if (isWordLoad(load) && Push(i + 2) && isLoadImmediate(Op(i + 3))) {
      const BinaryKind kind = binaryKind(Op(i + 4));
      if (kind == kKindADD || kind == kKindSUB) {
        QuickInstruction& to = Begin(i, OP_PUSH_LOAD_ADD_IMM);
        Variable(to, i + 1);
        const uint32_t k = in_[i + 3].operand.u;
        to.operand.word[1] = k;
        to.operand.word[2] = kind == kKindADD ? k : 0u - k;
        return true;
      }
    }
    if (immediate || isWordLoad(load)) {
      const uint32_t next = Op(i + 2);
      const BinaryKind kind = binaryKind(next);
      uint32_t opcode = immediate ? OP_PUSH_LOAD_IMM : OP_PUSH_LOAD_WORD;
      bool jump = false;
      if (kind != kNotBinary) {
        const int32_t compare = kind - kFirstCompare;
        jump = isCompare(kind) && wordJumpPolarity(Op(i + 3)) >= 0;
        if (jump) {
          opcode = immediate ? kCompareForms[compare].immediate : kCompareForms[compare].variable;
        } else {
          opcode = immediate ? kBinaryForms[kind].immediate : kBinaryForms[kind].variable;
        }
      } else if (isStoreWordAt(next)) {
        opcode = immediate ? OP_STORE_IMM_AT_WORD : OP_STORE_VAR_AT_WORD;
      } else if (next == OP_STORE_CHAR_AT && immediate) {
        opcode = OP_STORE_IMM_AT_CHAR;
      }
      QuickInstruction& to = Begin(i, opcode);
      Variable(to, i + 1);
      if (jump) CompareJump(to, i + 3);
      return true;
    }
    if (load == OP_PTR_LOAD_IMM && Push(i + 2) && Op(i + 3) == OP_RESERVE_FRAME) {
      Begin(i, OP_PUSH_CALL_FRAME).operand = in_[i + 1].operand;
      return true;
    }
    if (load == OP_PTR_LOAD_IMM && FuseOffset(i + 1, true) &&
        out_[i].handler.opcode == OP_OFFSET_LOAD_WORD) {
      out_[i].handler.opcode = OP_PUSH_OFFSET_LOAD_WORD;
      return true;
    }
    if (load == OP_LOAD_POINTER || load == OP_PTR_LOAD_IMM) {
      QuickInstruction& to =
          Begin(i, load == OP_LOAD_POINTER ? OP_PUSH_LOAD_POINTER : OP_PUSH_PTR_LOAD_IMM);
      to.operand = in_[i + 1].operand;
      to.ext = in_[i + 1].ext;
      return true;
    }
    return false;
  }

  static int32_t Scale(const Instruction& index) {
    return index.opcode == OP_INDEX ? index.operand.i : 1;
  }

  // OP_PTR_LOAD_IMM p, push, word load i, OP_INDEX or OP_PTR_PLUS_INT: the
  // address of element i of p, and a load through it when one follows.
  // OP_PTR_LOAD_IMM p, push, word load i, push, immediate k, + or -, OP_INDEX
  // or OP_PTR_PLUS_INT, and an integer load through the pointer when one
  // follows; written into entry i - 1 when before is set (a push comes first).
  bool FuseOffset(int32_t i, bool before = false) {
    if (!Push(i + 1) || !isWordLoad(Op(i + 2)) || !Push(i + 3) || !isLoadImmediate(Op(i + 4)))
      return false;
    const BinaryKind kind = binaryKind(Op(i + 5));
    const uint32_t index = Op(i + 6);
    if ((kind != kKindADD && kind != kKindSUB) || (index != OP_INDEX && index != OP_PTR_PLUS_INT))
      return false;
    const int32_t frame = in_[i + 2].ext;
    const int32_t scale = Scale(in_[i + 6]);
    if (frame < 0 || frame > 2 || scale < 0 || scale >= (1 << 28)) return false;
    const bool load = isLoadWordAt(Op(i + 7));
    if (before && !load) return false;
    QuickInstruction& to =
        Begin(before ? i - 1 : i, load ? OP_OFFSET_LOAD_WORD : OP_OFFSET_ADDRESS);
    to.operand = in_[i].operand;
    to.operand.word[3] = in_[i + 2].operand.u;
    to.extra = in_[i + 4].operand.i;
    to.ext = frame | (kind == kKindSUB ? 4 : 0) | (scale << 3);
    return true;
  }

  bool FuseElement(int32_t i) {
    if (FuseOffset(i)) return true;
    if (Push(i + 1) && Op(i + 2) == OP_RESERVE_FRAME) {
      Begin(i, OP_CALL_FRAME).operand = in_[i].operand;
      return true;
    }
    const uint32_t index = Op(i + 3);
    if (!Push(i + 1) || !isWordLoad(Op(i + 2)) || (index != OP_INDEX && index != OP_PTR_PLUS_INT))
      return false;
    const uint32_t load = Op(i + 4);
    uint32_t opcode = OP_ELEMENT_ADDRESS;
    if (isLoadWordAt(load)) opcode = OP_ELEMENT_LOAD_WORD;
    if (load == OP_LOAD_CHAR_AT) opcode = OP_ELEMENT_LOAD_CHAR;
    if (load == OP_LOAD_UCHAR_AT) opcode = OP_ELEMENT_LOAD_UCHAR;
    QuickInstruction& to = Begin(i, opcode);
    to.operand = in_[i].operand;
    to.operand.word[3] = in_[i + 2].operand.u;
    to.ext = in_[i + 2].ext;
    to.extra = Scale(in_[i + 3]);
    return true;
  }

  bool FuseIndexLoad(int32_t i) {
    const uint32_t load = Op(i + 1);
    uint32_t opcode;
    if (isLoadWordAt(load)) {
      opcode = OP_INDEX_LOAD_WORD;
    } else if (load == OP_LOAD_CHAR_AT) {
      opcode = OP_INDEX_LOAD_CHAR;
    } else if (load == OP_LOAD_UCHAR_AT) {
      opcode = OP_INDEX_LOAD_UCHAR;
    } else {
      return false;
    }
    Begin(i, opcode).operand.i = Scale(in_[i]);
    return true;
  }

  const Instruction* in_;
  int32_t count_;
  QuickInstruction* out_;
};

int64_t itemOf(const Instruction* source) {
  const MemoryRecord* record = recordOf(source);
  return record != nullptr ? record->item : -1;
}

// Forms of freed arrays that no hook saw go when the table grows this big.
constexpr size_t kMaxForms = 4096;

void retire(std::unique_ptr<QuickCode> form) {
  if (runDepth() > 0) {
    forms().retired.push_back(std::move(form));
  }
}

}  // namespace

QuickCode* quickCodeFor(const CodeBlock* block) {
  if (block == nullptr || block->instructions == nullptr || block->count <= 0) return nullptr;
  Forms& state = forms();
  const Instruction* source = block->instructions;
  // The tracker knows the array by its start, before any front room.
  const int64_t item = itemOf(codeStorage(block));
  auto found = state.made.find(source);
  if (found != state.made.end()) {
    QuickCode* form = found->second.get();
    if (form->count == block->count && form->item == item && form->name == block->name) return form;
    retire(std::move(found->second));
    state.made.erase(found);
  }
  if (state.made.size() >= kMaxForms) {
    for (auto& entry : state.made) retire(std::move(entry.second));
    state.made.clear();
  }
  auto form = std::make_unique<QuickCode>();
  form->storage.reset(new (std::nothrow) QuickInstruction[size_t(block->count) + 2]);
  if (form->storage == nullptr) return nullptr;
  form->code = form->storage.get();
  form->count = block->count;
  form->name = block->name;
  form->linked = false;
  form->source = source;
  form->item = item;
  Translator(source, block->count, form->code).Run(state.fusion);
  QuickCode* made = form.get();
  state.made.emplace(source, std::move(form));
  return made;
}

void forgetQuickCode(const Instruction* source) {
  if (source == nullptr) return;
  Forms& state = forms();
  if (state.made.empty()) return;
  auto found = state.made.find(source);
  if (found == state.made.end()) return;
  retire(std::move(found->second));
  state.made.erase(found);
}

void releaseRetiredQuickCode() {
  Forms& state = forms();
  state.retired.clear();
}

void setInstructionFusion(bool on) {
  Forms& state = forms();
  if (state.fusion == on) return;
  state.fusion = on;
  for (auto& entry : state.made) retire(std::move(entry.second));
  state.made.clear();
}

bool instructionFusion() { return forms().fusion; }
