/*
 * Keeps each compiled function's body in a tracked block that the host records under the symbol's
 * slot, while the global cell holds only that block's script address. Storing, finding and freeing
 * a body all go through the slot. Two file-wide variables carry the capture: storing a body notes
 * its function, and the captured code is looked up afresh at each request.
 */
#include "script/function_bodies.h"

#include "script/address_space.h"
#include "script/code.h"
#include "script/data_cells.h"
#include "script/memory.h"
#include "script/symbols.h"

namespace {

bool gCapturing = false;
Symbol* gCapturedFunction = nullptr;

}  // namespace

// Scripts can write into global cells, so the word in a function's cell is
// only what the script reads; the body is the one the host stored beside
// the cells.
CodeBlock* functionCode(const Symbol* function) {
  if (globalCellOf(function) == nullptr) return nullptr;
  return static_cast<CodeBlock*>(ownedBlock(symbolSlot(function), OwnedKind::kCode));
}

void freeFunctionCode(Symbol* function) {
  // The record is dropped before the cell test, so it goes even when the function has no cell.
  if (function == gCapturedFunction) gCapturedFunction = nullptr;
  StackCell* cell = globalCellOf(function);
  if (cell == nullptr) return;
  // The body is released first, because functionCode finds it through the slot cleared next.
  releaseCodeBlock(functionCode(function));
  setOwnedBlock(symbolSlot(function), nullptr, OwnedKind::kNone);
  cell->value = Value{};
}

void beginCapture() {
  gCapturedFunction = nullptr;
  gCapturing = true;
}

// The record survives the end of the capture, so the host can still fetch the code afterwards.
void endCapture() { gCapturing = false; }

bool capturing() { return gCapturing; }

CodeBlock* storeFunctionBody(Symbol* function, CodeBlock* body) {
  StackCell* cell = globalCellOf(function);
  if (cell == nullptr) return nullptr;
  auto* stored = static_cast<CodeBlock*>(TRACKED_CALLOC(1, sizeof(CodeBlock)));
  if (stored == nullptr) return nullptr;
  *stored = *body;
  stored->name = symbolTable().currentLabel;
  stored->enclosing = nullptr;
  *body = CodeBlock{};
  setOwnedBlock(symbolSlot(function), stored, OwnedKind::kCode);
  cell->value = Value{};
  cell->value.u = scriptAddress(stored);
  function->defined = 1;
  noteStoredFunctionBody(function);
  return stored;
}

void noteStoredFunctionBody(Symbol* function) {
  if (gCapturing && gCapturedFunction == nullptr) gCapturedFunction = function;
}

Symbol* capturedFunction() { return gCapturedFunction; }

CodeBlock* capturedCode() {
  return gCapturedFunction != nullptr ? functionCode(gCapturedFunction) : nullptr;
}
