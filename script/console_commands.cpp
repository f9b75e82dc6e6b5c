/*
 * Keeps host callbacks behind command symbols, and carries out the include-path switches and the
 * removal list of the console. A command symbol leads to its callback only through an index into
 * one process-wide vector, which grows and never shrinks here, so an index once given stays good.
 * The switch and removal commands read their own operands from the input and push back what ended
 * them.
 */
#include "script/console_commands.h"

#include <cctype>
#include <string>
#include <vector>

#include "script/diagnostics.h"
#include "script/driver.h"
#include "script/lexer.h"
#include "script/memory.h"
#include "script/preprocessor.h"
#include "script/tokens.h"

namespace {

// A command symbol holds its callback's index + 1, so a symbol record that
// was written over never calls an arbitrary address.
std::vector<CommandCallback>& commandCallbacks() {
  static auto* callbacks = new std::vector<CommandCallback>;
  return *callbacks;
}

// The path after a console switch: the next word, at most 255 characters.
std::string readSwitchPath() {
  std::string path;
  int32_t c = nextChar();
  while (c == ' ' || c == '\t') c = nextChar();
  // A newline stops the scan at once, so a switch without an operand yields an empty path, which
  // the callers turn into a warning. After 255 characters the next one goes back to the input
  // unread.
  while (c != 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && path.size() < 255) {
    path += char(c);
    c = nextChar();
  }
  pushBackChar(c);
  return path;
}

}  // namespace

Symbol* registerCommand(const char* name, CommandCallback callback) {
  if (!initInterpreter() || name == nullptr || callback == nullptr) return nullptr;
  Symbol* symbol = insertSymbol(kNameSpaceCommands, name, kTypeCommand);
  if (symbol == nullptr) return nullptr;
  std::vector<CommandCallback>& callbacks = commandCallbacks();
  // The insertion has succeeded by now, so a refused name uses up no slot. The first callback sits
  // at index 0 and its symbol holds 1.
  callbacks.push_back(callback);
  symbol->value = Value{};
  symbol->value.u = uint32_t(callbacks.size());
  symbol->level = 1;
  resortSymbol(symbol);
  return symbol;
}

bool callConsoleCommand(const Symbol* command) {
  const std::vector<CommandCallback>& callbacks = commandCallbacks();
  if (command == nullptr || typeCode(command->type) != kTypeCommand) return false;
  const uint32_t index = command->value.u;
  if (index == 0 || index > callbacks.size()) return false;
  callbacks[index - 1]();
  return true;
}

void consoleSwitchCommand() {
  const int32_t code = nextToken();
  const bool word = code == kTokenIdentifier || code == kTokenTypedefName ||
                    (code >= kTokenAuto && code <= kTokenWhile);
  if (!word) {
    compileError("Expected command switch");
    if (code == kTokenEndOfInput) ungetToken();
    return;
  }
  // Only the first letter counts, in either case: "i" and "Include" both pick 'I'.
  const char letter = char(std::toupper(static_cast<unsigned char>(tokenText()[0])));
  Symbol* symbol = currentToken().symbol;
  if (code == kTokenIdentifier && symbol != nullptr && typeCode(symbol->type) == kTypeUntyped)
    removeSymbol(symbol);
  switch (letter) {
    case 'I': {
      const std::string path = readSwitchPath();
      if (path.empty() || !addIncludePath(path.c_str())) compileWarning("Failed to add path");
      break;
    }
    case 'R': {
      const std::string path = readSwitchPath();
      if (path.empty() || !removeIncludePath(path.c_str())) compileWarning("Failed to remove path");
      break;
    }
    case 'L': listIncludePaths(); break;
    default: compileError("Unknown command switch"); break;
  }
}

void rmCommand() {
  SymbolTable& table = symbolTable();
  // Names in the list are read as ordinary identifiers. Both ways out of the loop are breaks, so
  // the caller's name space is put back at the end.
  const uint8_t nameSpace = table.currentNameSpace;
  table.currentNameSpace = kNameSpaceOrdinary;
  for (;;) {
    const int32_t code = nextToken();
    const Token& item = currentToken();
    if (code >= kTokenIntConstant && code <= kTokenUnsignedLongConstant) {
      const int64_t number = item.value.u;
      if (findItem(number) == kMarkLeak) {
        freeItem(number);
      } else {
        compileError("Memory item %ld is not a leak\n", long(number));
      }
    } else if (code == kTokenIdentifier || code == kTokenTypedefName) {
      Symbol* symbol = item.symbol;
      if (symbol != nullptr && typeCode(symbol->type) != kTypeUntyped) {
        removeSymbol(symbol);
      } else {
        // The name is copied before its untyped symbol is removed, then tried as a tag. An
        // ordinary name wins: if foo is both a variable and a tag, the first "rm foo" removes the
        // variable and a second one the tag.
        const std::string name = tokenText();
        if (symbol != nullptr) removeSymbol(symbol);
        Symbol* tag = lookupSymbol(kNameSpaceTags, name.c_str());
        if (tag != nullptr) {
          removeSymbol(tag);
        } else {
          compileError("Unknown identifier %s", name.c_str());
        }
      }
    } else {
      compileError("UnExpected input to rm");
      ungetToken();
      break;
    }
    if (nextToken() != ',') {
      ungetToken();
      break;
    }
  }
  table.currentNameSpace = nameSpace;
}
