// The operands of "#if" and "#elif": integer constant expressions in 32 bits,
// evaluated on the text itself with a scanner of their own (not the lexer).
// Every message is an error of the unit; evaluation goes on after each, and
// the directive acts on whatever value results.
#pragma once

#include <cstdint>
#include <string>

// The value of the operand text; the directive takes its lines when it is
// not 0. The text is changed in place: each "defined NAME" becomes 1 or 0.
int32_t evalIfExpression(std::string& text);
