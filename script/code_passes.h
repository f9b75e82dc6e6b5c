// The passes over a finished code block: jump threading and the
// reachability check that warns of code no path reaches.
#pragma once

#include <cstdint>

struct CodeBlock;

// One pass of jump threading over the jumps OP_JUMP to
// OP_JUMP_IF_NOT_ZERO_POINTER: a jump whose target is an unconditional jump, or
// a jump of its own opcode, goes to that one's target. Targets outside the
// block are left alone.
void threadJumps(CodeBlock* block);
// Finds the instructions no path reaches, warns "Unreachable code at line
// %d" once per unreachable run, threads the jumps, and returns the index of
// the last reachable instruction (count when something reaches the end).
int32_t checkReachable(CodeBlock* block);
