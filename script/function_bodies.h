// The bodies of compiled functions, each held in its function's global
// cell, and the capture that hands one to the host.
#pragma once

struct CodeBlock;
struct Symbol;

// How the host obtains the body of a function compiled for it. While the
// capture is on, the first function whose body the declaration parser stores
// in its global cell is recorded; the code is always read from that cell,
// which owns it, so code that was compiled and thrown away (a sizeof operand,
// a failed attempt) is never handed out. Freeing the recorded function's body
// drops the record.
void beginCapture();
void endCapture();
bool capturing();
// Moves body (its instructions and labels) into a new tracked block named
// with the current file label, stores it in the function's global cell,
// marks the function defined and notes it for the capture. A body the cell
// held before is the caller's to free, or to keep until the unit succeeds.
// Null (body untouched) when the function has no global cell.
CodeBlock* storeFunctionBody(Symbol* function, CodeBlock* body);
// Records the function for the capture when none is recorded yet.
void noteStoredFunctionBody(Symbol* function);
Symbol* capturedFunction();
// The body in the recorded function's global cell; null when none.
CodeBlock* capturedCode();

// The code block held in the first word of a function's global cell.
CodeBlock* functionCode(const Symbol* function);
// Frees the body held in the function's global cell and clears the cell.
void freeFunctionCode(Symbol* function);
