// The statement parser: a unit (the text of one engine run or one console
// line) into code, with console command lines, declarations and statements.
// Every statement of a function body, or of one statement at the unit's
// top, is emitted into one code block, so the pending break and continue
// jumps and the case labels of a switch are positions in that block.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "script/compiler.h"
#include "script/console_commands.h"
#include "script/diagnostics.h"
#include "script/driver.h"
#include "script/lexer.h"
#include "script/tokens.h"
#include "script/typing.h"

using typing::codeOf;
using typing::isConstant;

namespace {

void checkCondition(Token* token, int32_t voidIsError);

// Statements nest a few host frames each; a text that nests deeper than any
// script would is refused instead of exhausting the host stack.
constexpr int32_t kMaxStatementNesting = 256;

// The labels of the innermost open switch: its default and its cases, as
// positions in the code being built.
struct SwitchLabels {
  int32_t defaultPosition = -1;
  std::vector<int32_t> values;
  std::vector<int32_t> positions;
};

// The lists act as stacks shared by nested constructs: a loop or switch notes a list's length as
// it begins, and the entries from there on are its own. Loops and switches both use breaks, but
// only loops take entries from continues.
struct StatementState {
  std::vector<int32_t> breaks;     // positions of pending "break" jumps
  std::vector<int32_t> continues;  // positions of pending "continue" jumps
  std::vector<SwitchLabels> switches;
};

// Made on first use and never freed. resetParserState empties the lists, so positions left pending
// in one block are not patched into another.
StatementState& statements() {
  static auto* state = new StatementState;
  return *state;
}

void emit(Token* token, uint32_t opcode, int32_t immediate = 0, int32_t ext = 0) {
  emitImmediate(&token->block, opcode, immediate, ext);
}

// The frame and jump instructions that no source line stands for.
void emitUnlined(Token* token, uint32_t opcode, int32_t immediate = 0, int32_t ext = 0) {
  if (emitImmediate(&token->block, opcode, immediate, ext))
    token->block.instructions[token->block.count - 1].line = 0;
}

int32_t position(const Token* token) { return token->block.count; }

// Points the jump at index at target.
void patchJump(Token* token, int32_t index, int32_t target) {
  // An operand is the distance from the jump itself, so a jump at 4 aimed at 9 gets 5. An index
  // outside the block is ignored.
  if (index >= 0 && index < token->block.count)
    token->block.instructions[index].operand.i = target - index;
}

// Points the pending jumps of a list, from mark on, at target and drops them.
void patchList(Token* token, std::vector<int32_t>& list, size_t mark, int32_t target) {
  // Entries before mark belong to enclosing constructs. With a mark of 2, the first two jumps stay
  // pending and only the later ones are aimed here.
  for (size_t i = mark; i < list.size(); ++i) patchJump(token, list[i], target);
  list.resize(mark);
}

// Every statement but an expression statement has no value.
void finishStatement(Token* token) {
  // The old type is freed before the void node replaces it, as the token owns its type list.
  freeTokenType(token);
  token->type = newTypeNode(kTypeVoid, nullptr);
  releaseTemporaries();
}

// A condition in its own token: parsed, checked and loaded.
void parseCondition(Token* condition, int32_t voidIsError) {
  initToken(condition);
  parseCommaExpression(condition);
  checkCondition(condition, voidIsError);
}

// For a token whose code is not wanted, such as a case value or a declaration that turned out not
// to be one.
void dropToken(Token* token) {
  freeOwnedOperands(&token->block);
  freeCode(&token->block);
  freeTokenType(token);
}

// The part's type is gone afterwards, so callers that still need its type code for a jump read it
// before this call.
void appendToken(Token* token, Token* part) {
  appendCode(&token->block, &part->block);
  freeTokenType(part);
}

// Recognises the empty condition of a "for". A call of a void function also has type void, but it
// has code, so it does not count as empty.
bool isVoidCondition(const Token* condition) {
  return codeOf(condition) == kTypeVoid && !condition->loaded && condition->block.count == 0;
}

// The local storage of a statement at the unit's top or of a function body:
// a frame of its cells, and one block for its local arrays held in the
// cell after them.
void wrapLocalFrame(Token* token) {
  // The maxima are known only once the whole body is parsed, so the frame is put around finished
  // code. The jumps patched in this file and the switch tables hold distances, which code placed
  // in front does not change.
  CompilerState& state = compilerState();
  const int32_t cells = state.localMax;
  const int32_t area = state.areaMax;
  // With 3 cells and an area of 16, the frame has 4 cells: 0 to 2 for the locals and cell 3 for
  // the block of arrays. Without an area there is no extra cell.
  const int32_t frame = area > 0 ? cells + 1 : cells;
  for (int32_t i = 0; i < token->block.count; ++i) {
    Instruction& instruction = token->block.instructions[i];
    // An operand of -1 stands for the area's cell, whose number was not yet known when the
    // instruction was emitted.
    if (instruction.opcode == OP_AGGREGATE_ADDRESS && instruction.operand.i == -1)
      instruction.operand.i = cells;
  }
  Token wrapped{};
  initToken(&wrapped);
  emitUnlined(&wrapped, OP_RESERVE_FRAME, frame, 0);
  if (area > 0) {
    emitUnlined(&wrapped, OP_INT_LOAD_IMM, area);
    emitUnlined(&wrapped, OP_NEW_AGGREGATE_BLOCK, cells, 1);
  }
  appendCode(&wrapped.block, &token->block);
  token->block = wrapped.block;
  // The block is freed while its cell still exists, before the frame is popped.
  if (area > 0) emitUnlined(token, OP_FREE_AGGREGATE_BLOCK, cells, 1);
  emitUnlined(token, OP_POP_FRAME, frame);
}

// Takes declarations first, until one fails to parse, and then statements up to the closing brace.
// A declaration after the first statement therefore reaches parseStatementBody, which reports it.
void parseCompound(Token* token) {
  CompilerState& state = compilerState();
  ++state.level;
  const int32_t areaOffset = state.areaOffset;
  const int32_t localCount = state.localCount;
  for (;;) {
    Token declaration{};
    initToken(&declaration);
    if (!parseDeclaration(&declaration)) {
      dropToken(&declaration);
      break;
    }
    joinTokens(token, &declaration);
  }
  for (;;) {
    const int32_t code = nextToken();
    if (code == '}') break;
    // The end of input leaves the loop after the error, so that the scope below is still closed
    // and the level restored.
    if (code == kTokenEndOfInput) {
      compileError("Expected }");
      break;
    }
    ungetToken();
    parseStatement(token);
  }
  // The maxima must be taken before the counts are set back. If one local is live and two sibling
  // blocks declare 2 and 3 more, the count goes 1, 3, 1, 4, 1 and the maximum is 4, not 6.
  state.localMax = std::max(state.localMax, state.localCount);
  state.areaMax = std::max(state.areaMax, state.areaOffset);
  releaseTemporaries();
  // The storage of the block's locals is reused by later blocks.
  state.areaOffset = areaOffset;
  state.localCount = localCount;
  // Symbols go while state.level still names this block; after the decrement the call would remove
  // the enclosing block's names too.
  removeSymbolsFromLevel(state.level);
  --state.level;
}

// With the test at 5 and a branch at 6 to 8, a false condition jumps to 9. If an "else" follows,
// position 9 holds the jump over it and the test goes to 10 instead.
void parseIf(Token* token) {
  expectToken('(', " ( ");
  Token condition;
  parseCondition(&condition, 1);
  expectToken(')', " ) ");
  const int32_t type = codeOf(&condition);
  appendToken(token, &condition);
  const int32_t test = position(token);
  emitConditionalJump(token, 0, type, 0);
  parseStatement(token);
  // A nested "if" looks for its "else" before control returns here, so an "else" binds to the
  // innermost "if". Any other token is put back for the next statement.
  if (nextToken() == kTokenElse) {
    patchJump(token, test, position(token) + 1);
    const int32_t skip = position(token);
    emitUnlined(token, OP_JUMP);
    parseStatement(token);
    patchJump(token, skip, position(token));
  } else {
    patchJump(token, test, position(token));
    ungetToken();
  }
}

// Builds the table OP_SWITCH reads: entry 0 is the default's distance, then come pairs of value
// and distance in rising order of value. For a switch at 5 ending at 14, with case 7 at 10, case 2
// at 6 and no default, the entries are 9, 2, 1, 7, 5.
void finishSwitch(Token* token, int32_t at, SwitchLabels& labels) {
  const int32_t end = position(token);
  if (labels.values.empty() && labels.defaultPosition < 0) compileError("Illegal switch statement");
  // Indices are sorted rather than the values, so that each value keeps its position in the
  // parallel list. Values compare as signed 32-bit numbers, which puts -1 before 0.
  std::vector<size_t> order(labels.values.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&labels](size_t a, size_t b) { return labels.values[a] < labels.values[b]; });
  SwitchTable* table = newSwitchTable(int32_t(order.size()));
  if (table == nullptr || at >= token->block.count) return;
  // Without a default, an unmatched value continues at the end of the switch, where its breaks
  // also lead.
  table->entries[0].i = (labels.defaultPosition >= 0 ? labels.defaultPosition : end) - at;
  for (size_t i = 0; i < order.size(); ++i) {
    table->entries[1 + 2 * i].i = labels.values[order[i]];
    table->entries[2 + 2 * i].i = labels.positions[order[i]] - at;
  }
  token->block.instructions[at].operand.u = scriptAddress(table);
}

void parseSwitch(Token* token) {
  CompilerState& state = compilerState();
  StatementState& s = statements();
  ++state.switchDepth;
  // Only the break depth grows: a "continue" inside the switch still belongs to the loop around
  // it, and is an error if there is none.
  ++state.breakDepth;
  const size_t breakMark = s.breaks.size();
  expectToken('(', " (");
  Token operand{};
  initToken(&operand);
  parseCommaExpression(&operand);
  expectToken(')', " )");
  appendToken(token, &operand);
  const int32_t at = position(token);
  // The operand stays open until the body has been parsed and finishSwitch knows the labels.
  emit(token, OP_SWITCH);
  s.switches.emplace_back();
  parseStatement(token);
  patchList(token, s.breaks, breakMark, position(token));
  // The labels are moved out before the pop, which destroys the stack's entry and makes the
  // enclosing switch the innermost again.
  SwitchLabels labels = std::move(s.switches.back());
  s.switches.pop_back();
  finishSwitch(token, at, labels);
  --state.breakDepth;
  --state.switchDepth;
}

void parseLabel(Token* token, int32_t code) {
  StatementState& s = statements();
  // The innermost open switch takes the label however deep in blocks or loops it stands. A label
  // outside a switch is reported, but still parsed together with its statement.
  SwitchLabels* labels = s.switches.empty() ? nullptr : &s.switches.back();
  if (labels == nullptr) compileError("Illegal label");
  if (code == kTokenDefault) {
    if (labels != nullptr && labels->defaultPosition >= 0)
      compileError("Duplicate default in switch");
    expectToken(':', " :");
    if (labels != nullptr) labels->defaultPosition = position(token);
  } else {
    Token value{};
    initToken(&value);
    parseExpression(&value);
    expectToken(':', " :");
    const int32_t type = codeOf(&value);
    if (!isConstant(&value)) {
      compileError("Must be const_expr type");
    } else if (type < kTypeChar || type > kTypeUnsignedInt) {
      compileError("Must be integer type");
    }
    if (labels != nullptr) {
      if (std::find(labels->values.begin(), labels->values.end(), value.value.i) !=
          labels->values.end())
        compileError("Duplicate case in switch");
      labels->values.push_back(value.value.i);
      // The position is that of the next instruction to be emitted, so the stacked labels in "case
      // 1: case 2:" record the same one.
      labels->positions.push_back(position(token));
    }
    dropToken(&value);
  }
  // This comes last because a nested switch may grow the vector of switches, after which the
  // labels pointer would no longer be valid.
  parseStatement(token);
}

// A loop's body may break and continue; the lists of both are patched by the
// loop from the marks taken as it begins.
struct LoopScope {
  LoopScope()
      : state(compilerState()),
        statements(::statements()),
        breakMark(statements.breaks.size()),
        continueMark(statements.continues.size()) {
    ++state.breakDepth;
    ++state.continueDepth;
  }
  ~LoopScope() {
    --state.breakDepth;
    --state.continueDepth;
  }
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;

  CompilerState& state;
  // Must stay declared before the marks: members are initialised in declaration order, and the
  // marks read the list sizes through this reference.
  StatementState& statements;
  const size_t breakMark;
  const size_t continueMark;
};

// The condition is parsed first but placed after the body, so each pass runs one conditional jump.
// With start 10 and a body at 11 to 15, the entry jump gets 6 to reach the test at 16; a
// two-instruction condition puts the closing jump at 18, with offset -7 back to 11.
void parseWhile(Token* token) {
  const LoopScope loop;
  StatementState& s = loop.statements;
  const size_t breakMark = loop.breakMark;
  const size_t continueMark = loop.continueMark;
  const int32_t start = position(token);
  emitUnlined(token, OP_JUMP);
  expectToken('(', " ( ");
  Token condition;
  parseCondition(&condition, 1);
  expectToken(')', " ) ");
  parseStatement(token);
  const int32_t test = position(token);
  patchJump(token, start, test);
  const int32_t type = codeOf(&condition);
  appendToken(token, &condition);
  emitConditionalJump(token, start + 1 - position(token), type, 1);
  token->block.instructions[token->block.count - 1].line = 0;
  patchList(token, s.breaks, breakMark, position(token));
  // A "continue" goes to the condition's first instruction, not to the top of the body.
  patchList(token, s.continues, continueMark, test);
}

void parseDo(Token* token) {
  const LoopScope loop;
  StatementState& s = loop.statements;
  const size_t breakMark = loop.breakMark;
  const size_t continueMark = loop.continueMark;
  const int32_t start = position(token);
  parseStatement(token);
  if (nextToken() != kTokenWhile) {
    compileError("Missing while in do while statement");
    ungetToken();
  }
  expectToken('(', " (");
  // The condition is built in its own token, so the position here is where its code will begin,
  // which is where "continue" must lead.
  patchList(token, s.continues, continueMark, position(token));
  Token condition;
  initToken(&condition);
  parseCommaExpression(&condition);
  expectToken(')', ")");
  expectToken(';', " ;");
  checkCondition(&condition, 1);
  const int32_t type = codeOf(&condition);
  appendToken(token, &condition);
  // No entry jump is needed, as the body runs before the first test. With start 10 and this jump
  // at 16, the offset is -6.
  emitConditionalJump(token, start - position(token), type, 1);
  patchList(token, s.breaks, breakMark, position(token));
}

// The code order is first expression, entry jump, body, step, condition, closing jump. The step
// and condition are parsed before the body, so they wait in their own tokens until it has been
// emitted.
void parseFor(Token* token) {
  const LoopScope loop;
  StatementState& s = loop.statements;
  const size_t breakMark = loop.breakMark;
  const size_t continueMark = loop.continueMark;
  expectToken('(', " ( ");
  Token first{};
  initToken(&first);
  parseCommaExpression(&first);
  appendToken(token, &first);
  expectToken(';', " ; ");
  const int32_t start = position(token);
  emit(token, OP_JUMP);
  Token condition;
  // Zero lets a void condition pass, since an empty one means an endless loop. A void one that has
  // code is refused later by emitConditionalJump.
  parseCondition(&condition, 0);
  expectToken(';', " ; ");
  Token step{};
  initToken(&step);
  parseCommaExpression(&step);
  expectToken(')', " ) ");
  parseStatement(token);
  // A "continue" must still run the step, so it is aimed at the step's first instruction, before
  // the step is appended.
  patchList(token, s.continues, continueMark, position(token));
  appendToken(token, &step);
  patchJump(token, start, position(token));
  // Both the emptiness and the type code are read before appendToken frees the condition's type.
  const bool always = isVoidCondition(&condition);
  const int32_t type = codeOf(&condition);
  appendToken(token, &condition);
  if (always) {
    emit(token, OP_JUMP, start + 1 - position(token));
  } else {
    emitConditionalJump(token, start + 1 - position(token), type, 1);
  }
  token->block.instructions[token->block.count - 1].line = 0;
  patchList(token, s.breaks, breakMark, position(token));
}

// The declared type a return converts to, behind the function node.
const TypeNode* returnType() {
  const Token* function = compilerState().currentFunction;
  if (function == nullptr) return nullptr;
  // Nodes in front of the function node are passed over; the node after it is the return type. The
  // result is null outside a function, which parseReturn treats as void.
  for (const TypeNode* node = function->type; node != nullptr; node = node->next) {
    if (typing::isFunctionCode(node->code)) return node->next;
  }
  return nullptr;
}

void parseReturn(Token* token) {
  const bool inFunction = compilerState().functionDepth > 0;
  // After this error the statement is still parsed and emitted, so that its tokens do not run into
  // the next one.
  if (!inFunction) compileError("Misplaced return statement");
  const TypeNode* declared = returnType();
  const bool returnsVoid = declared == nullptr || typeCode(declared) == kTypeVoid;
  if (nextToken() == ';') {
    if (!returnsVoid) compileWarning("missing return value");
    emit(token, OP_RETURN);
    return;
  }
  ungetToken();
  Token value{};
  initToken(&value);
  parseCommaOperand(&value);
  const Symbol* symbol = value.symbol;
  // Meant for results such as the address of a local int, whose storage ends with the call. A
  // local that is itself declared a pointer passes, as its value may point elsewhere.
  if (codeOf(&value) == kTypePointer && symbol != nullptr && isAutoVariable(&value) == 1) {
    const int32_t own = typeCode(symbol->type);
    if (own != kTypePointer && own != kTypeArray) compileWarning("Possible dangling pointer");
  }
  expectToken(';', " ;");
  if (!inFunction) {
    appendToken(token, &value);
    emit(token, OP_RETURN);
    return;
  }
  if (returnsVoid) {
    emitValue(&value);
    // A void function may return an expression that is itself void, such as a call of another void
    // function.
    if (codeOf(&value) != kTypeVoid) compileError("Illegal return type, expected void");
    appendToken(token, &value);
    emit(token, OP_RETURN);
    return;
  }
  Token target{};
  initToken(&target);
  target.type = copyType(declared);
  // A constant is converted before its value is emitted, so the code loads the converted value.
  // Any other value is emitted first and converted afterwards.
  if (isConstant(&value)) {
    castConstant(&value, &target, 0);
    emitValue(&value);
  } else {
    emitValue(&value);
    castExpression(&value, &target, 0);
  }
  if (typing::isAggregateCode(typeCode(declared))) {
    // The caller's result area lies in the cell just below the frame.
    emit(token, OP_LOAD_POINTER, -1, 1);
    emit(token, OP_ADJUST_TOP, 1);
    appendToken(token, &value);
    emit(token, OP_STRUCT_ASSIGN, typeSize(declared));
  } else {
    appendToken(token, &value);
  }
  freeTokenType(&target);
  emit(token, OP_RETURN);
}

void parseGoto(Token* token) {
  if (!compilerState().inFunctionBody) compileError("Misplaced goto statement");
  if (nextToken() != kTokenIdentifier) {
    compileError("expected goto label");
    ungetToken();
    return;
  }
  Symbol* label = currentToken().symbol;
  // The target may not have been seen yet, so the jump is recorded under the label's name instead
  // of being patched here.
  const int32_t at = position(token);
  emit(token, OP_JUMP);
  if (label != nullptr) {
    addGoto(&token->block, label->name, at);
    // Only queues the name if it has no type; sweepDroppedSymbols removes it at the unit's end,
    // unless it has gained a type by then.
    dropUntypedSymbol(label);
  }
  // The ';' ends the goto as it ends break and continue, so that a goto can
  // be the statement before an "else".
  expectToken(';', " ;");
}

void parseJump(Token* token, int32_t code) {
  CompilerState& state = compilerState();
  StatementState& s = statements();
  switch (code) {
    case kTokenBreak:
      if (state.breakDepth <= 0) {
        compileError("Misplaced break statement");
      } else {
        // The position is taken before the jump is emitted, so it names the jump itself. A
        // misplaced "break" is emitted too but never enters the list.
        s.breaks.push_back(position(token));
      }
      emit(token, OP_JUMP);
      expectToken(';', " ;");
      return;
    case kTokenContinue:
      if (state.continueDepth <= 0) {
        compileError("Misplaced continue statement");
      } else {
        s.continues.push_back(position(token));
      }
      emit(token, OP_JUMP);
      expectToken(';', " ;");
      return;
    case kTokenGoto: parseGoto(token); return;
    default: parseReturn(token); return;
  }
}

void parseExpressionStatement(Token* token) {
  Token expression{};
  initToken(&expression);
  parseCommaExpression(&expression);
  expectToken(';', " ; ");
  appendCode(&token->block, &expression.block);
  freeTokenType(token);
  // The expression's type and value move to the statement's token, because parseUnit gives the
  // type of the last part to the halt.
  token->type = expression.type;
  token->symbol = expression.symbol;
  token->loaded = expression.loaded;
  token->value = expression.value;
}

void parseStatementBody(Token* token) {
  const int32_t code = nextToken();
  switch (code) {
    case '{': parseCompound(token); break;
    case kTokenCase:
    case kTokenDefault: parseLabel(token, code); break;
    case kTokenIf: parseIf(token); break;
    case kTokenSwitch: parseSwitch(token); break;
    case kTokenWhile: parseWhile(token); break;
    case kTokenDo: parseDo(token); break;
    case kTokenFor: parseFor(token); break;
    case kTokenBreak:
    case kTokenContinue:
    case kTokenGoto:
    case kTokenReturn: parseJump(token, code); break;
    case kTokenIdentifier: {
      // The symbol is saved before the look-ahead replaces the current token. If no ':' follows,
      // both tokens are put back and the expression is parsed from its start.
      Symbol* symbol = currentToken().symbol;
      if (nextToken() != ':') {
        ungetToken();
        ungetToken();
        parseExpressionStatement(token);
        return;
      }
      if (!compilerState().inFunctionBody) {
        compileError("Misplaced label statement");
      } else if (symbol != nullptr) {
        addLabel(&token->block, symbol->name);
      }
      dropUntypedSymbol(symbol);
      break;
    }
    default:
      if (beginsDeclaration(code)) {
        compileError("Unexpected declaration");
        ungetToken();
        Token declaration{};
        initToken(&declaration);
        if (!parseDeclaration(&declaration)) {
          dropToken(&declaration);
          // Steps over the token that began the failed declaration; otherwise the next statement
          // would start at it again.
          nextToken();
        } else {
          joinTokens(token, &declaration);
        }
        break;
      }
      ungetToken();
      parseExpressionStatement(token);
      // Returns past finishStatement, which would replace the expression's type with void.
      return;
  }
  finishStatement(token);
}

// ":" at the start of a unit's statement: a console command.
void parseCommand() {
  SymbolTable& table = symbolTable();
  // Names are looked up among the commands until the end of this function, so every path must
  // reach the line that sets the ordinary name space back.
  table.currentNameSpace = kNameSpaceCommands;
  const int32_t code = nextToken();
  if (code == kTokenIdentifier) {
    Symbol* symbol = currentToken().symbol;
    if (symbol != nullptr && typeCode(symbol->type) == kTypeCommand) {
      callConsoleCommand(symbol);
    } else {
      if (symbol != nullptr && typeCode(symbol->type) == kTypeUntyped) removeSymbol(symbol);
      compileError("Unknown command");
    }
  } else if (code == '-') {
    consoleSwitchCommand();
  } else {
    compileError("Expected an command");
    // Put back so that parseUnit meets the end of input itself and leaves its loop.
    if (code == kTokenEndOfInput) ungetToken();
  }
  table.currentNameSpace = kNameSpaceOrdinary;
}

}  // namespace

void resetParserState() {
  symbolTable().currentNameSpace = kNameSpaceOrdinary;
  clearRecovery();
  StatementState& s = statements();
  s.breaks.clear();
  s.continues.clear();
  s.switches.clear();
  resetCompilerState();
}

void parseUnit(CodeBlock* block) {
  CompilerState& state = compilerState();
  state.level = 1;
  TypeNode* last = nullptr;
  for (;;) {
    const int32_t code = nextToken();
    if (code == kTokenEndOfInput) break;
    if (code == ':') {
      parseCommand();
      continue;
    }
    if (code == '?') {
      fputs("\t If you want help, enter :help\n\n", stdout);
      continue;
    }
    ungetToken();
    Token part{};
    initToken(&part);
    if (!parseDeclaration(&part)) parseStatement(&part);
    appendCode(block, &part.block);
    // Only the last part's type is kept. Taking it out of the part passes its ownership to last;
    // console commands skip this and leave the earlier result in place.
    freeType(last);
    last = part.type;
    part.type = nullptr;
  }
  sweepDroppedSymbols();
  // The halt's operand is the type of the unit's result.
  if (last == nullptr) last = newTypeNode(kTypeVoid, nullptr);
  Value operand{};
  operand.u = scriptAddress(last);
  // If the halt could not be emitted, no instruction holds the type, so it is freed here.
  if (!emitInstruction(block, OP_HALT, &operand, 0)) freeType(last);
}

void parseStatement(Token* token) {
  CompilerState& state = compilerState();
  if (state.statementDepth >= kMaxStatementNesting) {
    compileError("Statement nesting too deep");
    // Skips the statement, so that the unit still comes to its end.
    expectToken(';', " ; ");
    return;
  }
  // The depth counts nested calls, so each "else if" and each stacked case label uses up one level
  // as well.
  ++state.statementDepth;
  parseStatementBody(token);
  --state.statementDepth;
  // Only the outermost statement at level 1 gets a frame, sized by the maxima its blocks left
  // behind. They are then cleared, so that the next statement starts with none.
  if (state.level == 1 && state.statementDepth == 0) {
    state.localMax = std::max(state.localMax, state.localCount);
    state.areaMax = std::max(state.areaMax, state.areaOffset);
    if (state.localMax > 0) wrapLocalFrame(token);
    state.areaOffset = 0;
    state.areaMax = 0;
    state.localMax = 0;
  }
}

// Picks the jump by the kind of value tested; a nonzero when jumps on true, zero on false. Callers
// that do not know the target yet pass offset 0 and patch it later.
void emitConditionalJump(Token* token, int32_t offset, int32_t typeCode, int32_t when) {
  uint32_t ifZero;
  uint32_t ifNotZero;
  switch (typeCode) {
    case kTypeChar:
    case kTypeUnsignedChar:
    case kTypeShort:
    case kTypeUnsignedShort:
    case kTypeInt:
    case kTypeUnsignedInt:
      ifZero = OP_JUMP_IF_ZERO;
      ifNotZero = OP_JUMP_IF_NOT_ZERO;
      break;
    case kTypeLong:
    case kTypeUnsignedLong:
      ifZero = OP_JUMP_IF_ZERO_LONG;
      ifNotZero = OP_JUMP_IF_NOT_ZERO_LONG;
      break;
    case kTypeFloat:
    case kTypeDouble:
      ifZero = OP_JUMP_IF_ZERO_DOUBLE;
      ifNotZero = OP_JUMP_IF_NOT_ZERO_DOUBLE;
      break;
    case kTypePointer:
      ifZero = OP_JUMP_IF_ZERO_POINTER;
      ifNotZero = OP_JUMP_IF_NOT_ZERO_POINTER;
      break;
    case kTypeLongLong:
      ifZero = OP_JUMP_IF_ZERO_WORD;
      ifNotZero = OP_JUMP_IF_NOT_ZERO_WORD;
      break;
    default:
      // The opcodes are still set after the error, so that a jump is emitted and the positions
      // callers have noted stay meaningful.
      compileError("Undefined type for relational operation");
      ifZero = OP_JUMP_IF_ZERO;
      ifNotZero = OP_JUMP_IF_NOT_ZERO;
      break;
  }
  emit(token, when != 0 ? ifNotZero : ifZero, offset);
}

namespace {

void checkCondition(Token* token, int32_t voidIsError) {
  const int32_t code = codeOf(token);
  // Relies on the order of the type codes, in which those that can be tested lie between kTypeChar
  // and kTypePointer.
  if (code >= kTypeChar && code <= kTypePointer) return;
  if (code == kTypeVoid) {
    if (voidIsError) compileError("Void expression");
    return;
  }
  compileWarning("Possible non relational operation");
}

}  // namespace

// Gives 1 for a variable in automatic storage, 0 for a global or static one, and -1 for what is no
// variable, such as a typedef, an enum constant, a function or a constant. A static local at level
// 3 gives 0.
int32_t isAutoVariable(const Token* token) {
  const Symbol* symbol = token->symbol;
  if (symbol == nullptr || symbol->nameSpace != kNameSpaceOrdinary) return -1;
  if (symbol->storage & (kStorageTypedef | kStorageEnumConstant)) return -1;
  const int32_t code = typeCode(symbol->type);
  if (code < 0 || code == kTypeUntyped || code == kTypeCommand || typing::isFunctionCode(code))
    return -1;
  if (symbol->type->flags & kTypeFlagConstant) return -1;
  return symbol->level >= 2 && !(symbol->storage & kStorageStatic) ? 1 : 0;
}
