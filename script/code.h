// Code buffers: the instructions the parser and the code generator write for
// the virtual machine, the blocks that hold them, their labels and gotos, and
// the switch tables they own. The passes over a finished block are in
// script/code_passes.h, the bodies of functions in script/function_bodies.h.
//
// Every operand of an expression or statement carries a block of its own;
// blocks are joined in evaluation order as the grammar combines them, and
// labels and gotos travel with the code.
#pragma once

#include <cstdint>

#include "script/opcodes.h"
#include "script/value.h"

// One instruction. The operand holds an immediate, a data slot index, a jump
// offset (first word), the script address of an owned switch table or type
// list, or a size in the third word; ext is the second operand (frame
// selector, byte count, type code or flag, by opcode).
struct Instruction {
  uint32_t opcode;
  Value operand;
  int32_t ext;
  uint16_t line;  // the source line when it was emitted
};

// A label defined in a block, or a goto waiting for its label.
struct LabelEntry {
  char* name;  // owned
  int32_t index;
  LabelEntry* next;
};

struct CodeBlock {
  int32_t count;
  int32_t capacity;           // always a multiple of kCodeGrowth
  Instruction* instructions;  // tracked
  // "::script::" for a unit's block; a function's block carries the label of
  // the file that defined it. Interned, not owned.
  const char* name;
  LabelEntry* labels;
  LabelEntry* gotos;
  CodeBlock* enclosing;  // the block an outer engine entry saved
  // The array behind the instructions, valid while instructions is not null:
  // frontRoom free slots lie before the first instruction and room slots from
  // it to the array's end. The array grows by doubling (capacity still counts
  // in steps of kCodeGrowth), and code put in front of a longer block goes
  // into its front room, so that neither growing a block one operand at a
  // time nor building it back to front copies it again at every step.
  int32_t frontRoom;
  int32_t room;
};

inline constexpr int32_t kCodeGrowth = 5;

// The owned operand of a switch (OP_SWITCH): entry 0 is the default offset,
// then a value and an offset per case; offsets are relative to the switch.
struct SwitchTable {
  int32_t entryCount;  // 1 + 2 x cases
  Value* entries;      // tracked
};

// Appends one instruction with the current source line. A null operand is
// sixteen zero bytes. False (nothing appended) when the array cannot grow.
bool emitInstruction(CodeBlock* block, uint32_t opcode, const Value* operand, int32_t ext);
// The same with a 32-bit immediate in the operand's first word.
bool emitImmediate(CodeBlock* block, uint32_t opcode, int32_t immediate, int32_t ext = 0);

// The tracked array that holds a block's instructions (its start); null when
// the block has none.
Instruction* codeStorage(const CodeBlock* block);

// b's code is appended to a, then b's storage is freed. False, with both
// blocks unchanged, when a cannot grow.
bool appendCode(CodeBlock* a, CodeBlock* b);
// Appends a copy of b's instructions and relocated copies of b's labels
// ("Duplicate label %s" for a name a already has) and gotos to a. False,
// with a unchanged, when a cannot grow.
bool mergeCode(CodeBlock* a, const CodeBlock* b);
// Frees the instruction array and both label lists (not the owned operands:
// after appendCode they belong to the copy).
void freeCode(CodeBlock* block);
void freeLabelLists(CodeBlock* block);
// Frees the switch table of each OP_SWITCH and the type list of each
// OP_ARGUMENT_TYPE.
void freeOwnedOperands(CodeBlock* block);
// Frees a block that owns its instructions (a function body, a callback):
// owned operands, label lists, instruction array and the block record.
void freeCodeBlock(CodeBlock* block);
// Frees a block with release(block, tag) now, or, while a run is under way,
// keeps it until the outermost run ends: a unit compiled inside a run may
// define again or remove a function that is running, which goes on with
// what its instructions name (switch tables, argument types, string
// literals, the data of its statics). A kept block freed meanwhile (by the
// rollback of a unit it was an item of) is never freed again: release then
// gets a null block, to let go of what still names it.
using BlockRelease = void (*)(void* block, int32_t tag);
void releaseAfterRuns(void* block, BlockRelease release, int32_t tag);
// Frees such a block as freeCodeBlock does, or keeps it whole as above.
void releaseCodeBlock(CodeBlock* block);
// Releases the blocks kept since the outermost run began; the machine calls
// it when that run ends.
void releaseKeptBlocks();

// A label at the block's current position; "Duplicate label %s" and 0 when
// the block already has one of that name.
int32_t addLabel(CodeBlock* block, const char* name);
// Files the goto instruction at index for resolveGotos.
int32_t addGoto(CodeBlock* block, const char* name, int32_t index);
// Gives each goto its label's offset; "Missing label `%s' defined at line %d"
// for a goto without one.
void resolveGotos(CodeBlock* block);

// A new switch table of 1 + 2 x cases zero entries, for an OP_SWITCH's operand.
SwitchTable* newSwitchTable(int32_t cases);
// The switch table or type list an instruction's operand names.
SwitchTable* switchTableOf(const Instruction& instruction);
TypeNode* typeListOf(const Instruction& instruction);
