// Lexes arbitrary lines. The first byte picks the name space and how often a
// token is given back and read again; the rest is split into lines at '\n'
// (and at NUL, which no finished line holds).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "script/driver.h"
#include "script/lexer.h"

namespace {

std::vector<std::string> gLines;
size_t gNextLine = 0;

SourceLine readLine() {
  if (gNextLine >= gLines.size()) __builtin_trap();  // read past the last line
  const size_t index = gNextLine++;
  return SourceLine{gLines[index].c_str(), index + 1 == gLines.size()};
}

void discardMessage(const char*) {}

bool neverReturned(int32_t code) {
  switch (code) {
    case 317:
    case 351:
    case 352:
    case 355:
    case 356:
    case 357:
    case 363:
    case 366:
    case 372:
    case 373:
    case 385:
    case 387: return true;
    default:
      return code < 0 || code > 398 || (code > 255 && code < 300) || (code > 336 && code < 351);
  }
}

void checkToken(const Token& token, bool replayed) {
  if (neverReturned(token.code)) __builtin_trap();
  if (token.code == kTokenStringConstant) {
    const SafePointer& p = token.value.p;
    if (p.address != p.start || p.end <= p.start || recordOf(hostAddress(p.start)) == nullptr)
      __builtin_trap();
    // Touch every byte so the sanitizer sees anything outside the block.
    const auto* text = static_cast<const unsigned char*>(hostAddress(p.start));
    volatile unsigned char sink = 0;
    for (uint32_t i = 0; i < p.end - p.start; ++i) sink = sink ^ text[i];
    if (text[p.end - p.start - 1] != 0) __builtin_trap();
  }
  if (token.code == kTokenIdentifier || token.code == kTokenTypedefName) {
    if (token.symbol == nullptr) __builtin_trap();
    if (!replayed && std::strcmp(token.symbol->name, tokenText()) != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  gLines.assign(1, std::string());
  for (size_t i = 1; i < size; ++i) {
    if (data[i] == '\n' || data[i] == 0) {
      gLines.emplace_back();
    } else {
      gLines.back() += char(data[i]);
    }
  }
  gNextLine = 0;

  setOutputHook(discardMessage);
  clearErrorCount();
  clearErrorFlag();
  clearRecovery();
  const int64_t firstSymbol = nextSymbolId();
  symbolTable().currentLabel = kScriptLabel;
  symbolTable().currentNameSpace = (flags & 1) ? kNameSpaceCommands : kNameSpaceOrdinary;
  const int32_t replayEvery = (flags >> 1) & 7;  // 0: never

  setSourceLineReader(readLine);
  setInputLine(readLine());
  // Every new token reads at least one character, and each is read again at
  // most once, so the input bounds the number of tokens.
  const size_t limit = 2 * (size + gLines.size()) + 8;
  size_t count = 0;
  for (;; ++count) {
    if (count > limit) __builtin_trap();
    const int32_t code = nextToken();
    checkToken(currentToken(), false);
    if (replayEvery != 0 && count % size_t(replayEvery) == 0) {
      const Token before = currentToken();
      ungetToken();
      if (nextToken() != code) __builtin_trap();
      const Token& after = currentToken();
      if (after.symbol != before.symbol ||
          std::memcmp(&after.value, &before.value, sizeof(Value)) != 0)
        __builtin_trap();
      checkToken(after, true);
    }
    if (code == kTokenStringConstant) lexerTokenSource().dropStringConstant();
    if (code == kTokenEndOfInput) break;
  }
  if (nextToken() != kTokenEndOfInput) __builtin_trap();

  rollbackSymbols(firstSymbol);
  setSourceLineReader(nullptr);
  setTokenSource(nullptr);
  setOutputHook(nullptr);
  clearErrorCount();
  clearErrorFlag();
  clearRecovery();
  return 0;
}
