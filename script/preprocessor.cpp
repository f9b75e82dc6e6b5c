#include "script/preprocessor.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/conditional.h"
#include "script/diagnostics.h"
#include "script/function_types.h"
#include "script/input_sources.h"
#include "script/keywords.h"
#include "script/memory.h"
#include "script/string_table.h"
#include "script/symbols.h"
#include "script/value.h"
#include "script/value_stack.h"
#include "utils/platform/platform.h"

namespace {

// The replacement of every macro defined empty; never freed.
char gSharedBlank[] = " ";

const char* const kStringFileName = "STRING";
const char* const kConsoleFileName = "::script::";

// A line whose expansion appends more than this many characters is no
// script anybody wrote; it stops there with "Macro syntax error", so that
// macros that double their text at every level cannot exhaust memory.
constexpr size_t kExpansionBudget = size_t(4) << 20;

enum DirectiveCode : int32_t {
  kDefine = 1,
  kElif = 2,
  kElse = 3,
  kEndif = 4,
  kIf = 5,
  kIfdef = 6,
  kIfndef = 7,
  kInclude = 8,
  kUndef = 9,
  kError = 10,
  kPragma = 11,
};

const KeywordEntry kDirectiveTable[] = {
    {"define", kDefine},   {"elif", kElif},     {"else", kElse},   {"endif", kEndif},
    {"error", kError},     {"if", kIf},         {"ifdef", kIfdef}, {"ifndef", kIfndef},
    {"include", kInclude}, {"pragma", kPragma}, {"undef", kUndef},
};
constexpr int32_t kDirectiveCount = int32_t(sizeof kDirectiveTable / sizeof kDirectiveTable[0]);

// Quote states of the logical line.
enum : int32_t { kOutsideQuotes = 0, kInString = 2, kInCharacter = 3 };

// Where one level of conditionals stands. Levels opened inside skipped lines
// are only counted: they never take lines, whatever their conditions.
enum class Branch : uint8_t {
  kWaiting,  // no branch taken yet: a true #elif or an #else takes lines
  kTaking,   // the lines of this branch are taken
  kDone,     // a branch was taken: everything up to #endif is skipped
  kInert,    // opened inside skipped lines
};

struct InputSource {
  int32_t kind = kStringSource;
  const char* fileName = nullptr;
  int32_t line = 0;
  const char* text = nullptr;  // a string source's text, the caller's
  std::string buffer;          // the console's line read last
  size_t length = 0;
  size_t position = 0;

  const char* data() const { return kind == kConsoleSource ? buffer.data() : text; }
};

// One change of the macro table since the mark; undone in reverse order.
struct MacroChange {
  bool added;
  int32_t index;
  Macro* macro;
  int64_t item;
};

// The text an expansion works on. Only the expansion of a source line
// follows the source: an argument list or parenthesised group still open at
// the end of the line goes on with the next logical line, which replaces the
// raw line, and the cursor moves to its start.
struct Cursor {
  const std::string* text;
  size_t position;
  bool followsSource;

  bool atEnd() const { return position >= text->size(); }
  unsigned char peek() const { return static_cast<unsigned char>((*text)[position]); }
};

struct Preprocessor {
  bool predefined = false;
  std::vector<std::unique_ptr<InputSource>> sources;
  StringTable fileNames{};
  ValueStack macros{};
  // The first index of each macro's name in the table, so that a lookup does
  // not compare every macro. A change in the middle of the table shifts the
  // indexes behind it: it drops the index, and the next lookup makes it anew.
  std::unordered_map<std::string_view, int32_t> macroIndex;
  bool macroIndexWhole = true;
  std::vector<MacroChange> changes;
  std::string raw;     // the logical line being formed
  std::string output;  // the finished line
  bool endsInput = false;
  int32_t quote = kOutsideQuotes;
  int32_t givenBack = -1;  // the character nextInputChar delivers next, -1 none
  std::vector<Branch> conditionals;
  int32_t guard[kExpansionGuardSize] = {};
  std::vector<uint8_t> pointerDefaults;
  std::vector<char*> includePaths;  // tracked copies
  size_t markIncludeCount = 0;
  int32_t markFileNameCount = 0;
  ConsoleLineReader consoleReader = nullptr;
  ConsoleHistory consoleHistory = nullptr;
  // The expansion under way: nesting of expandMacros calls, the characters
  // appended so far, and whether it ran out.
  int32_t expansionNesting = 0;
  size_t expansionSpent = 0;
  bool expansionExhausted = false;
};

Preprocessor& state() {
  static Preprocessor* preprocessor = new Preprocessor;
  return *preprocessor;
}

bool isBlank(int32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(int32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(int32_t c) { return c >= '0' && c <= '9'; }
bool isWordStart(int32_t c) { return isLetter(c) || c == '_'; }
bool isWordChar(int32_t c) { return isWordStart(c) || isDigit(c); }

InputSource& top() { return *state().sources.back(); }
bool atConsole() { return top().kind == kConsoleSource; }

bool linesTaken() {
  const Preprocessor& p = state();
  return p.conditionals.empty() || p.conditionals.back() == Branch::kTaking;
}

int32_t preprocessorLine() { return state().sources.empty() ? 0 : top().line; }

// --- The macro table --------------------------------------------------------

Macro* entry(int32_t index) {
  return reinterpret_cast<Macro*>(static_cast<intptr_t>(state().macros.values[index].ll));
}

int32_t indexOfName(const char* name);

int32_t indexOfMacro(const Macro* macro) {
  // A macro is found by its name, unless another of the same name stands
  // in front of it.
  const int32_t named = indexOfName(macro->name);
  if (named < 0 || entry(named) == macro) return named;
  const ValueStack& table = state().macros;
  for (int32_t i = 0; i < table.count; ++i) {
    if (entry(i) == macro) return i;
  }
  return -1;
}

bool insertEntry(int32_t index, Macro* macro) {
  Preprocessor& p = state();
  ValueStack& table = p.macros;
  Value value{};
  value.ll = static_cast<int64_t>(reinterpret_cast<intptr_t>(macro));
  if (!pushValue(&table, value)) return false;
  for (int32_t i = table.count - 1; i > index; --i) table.values[i] = table.values[i - 1];
  table.values[index] = value;
  if (index != table.count - 1) {
    p.macroIndexWhole = false;
  } else if (p.macroIndexWhole) {
    p.macroIndex.emplace(std::string_view(macro->name), index);
  }
  return true;
}

void eraseEntry(int32_t index) {
  Preprocessor& p = state();
  ValueStack& table = p.macros;
  if (index != table.count - 1) {
    p.macroIndexWhole = false;
  } else if (p.macroIndexWhole) {
    const auto found = p.macroIndex.find(std::string_view(entry(index)->name));
    if (found != p.macroIndex.end() && found->second == index) p.macroIndex.erase(found);
  }
  for (int32_t i = index; i + 1 < table.count; ++i) table.values[i] = table.values[i + 1];
  Value dropped;
  popValue(&table, &dropped);
}

// The first index of the name in the table, -1 when no macro has it.
int32_t indexOfName(const char* name) {
  Preprocessor& p = state();
  if (!p.macroIndexWhole) {
    p.macroIndex.clear();
    for (int32_t i = p.macros.count - 1; i >= 0; --i)
      p.macroIndex[std::string_view(entry(i)->name)] = i;
    p.macroIndexWhole = true;
  }
  const auto found = p.macroIndex.find(std::string_view(name));
  return found != p.macroIndex.end() ? found->second : -1;
}

void freeMacro(Macro* macro) {
  if (macro->name != nullptr) TRACKED_FREE(macro->name);
  if (macro->replacement != nullptr && macro->replacement != gSharedBlank)
    TRACKED_FREE(macro->replacement);
  if (macro->pasteFlags != nullptr) TRACKED_FREE(macro->pasteFlags);
  TRACKED_FREE(macro);
}

int64_t itemOf(const void* block) {
  const MemoryRecord* record = recordOf(block);
  return record != nullptr ? record->item : -1;
}

// The same live record as when the change was noted.
bool stillLive(const MacroChange& change) {
  return itemOf(change.macro) == change.item && change.item >= 0;
}

// A macro removed by a unit that succeeded. One put back by a rollback is
// in the table again and stays.
void releaseRemovedMacro(void* object) {
  auto* macro = static_cast<Macro*>(object);
  if (indexOfMacro(macro) >= 0) return;
  std::vector<MacroChange>& changes = state().changes;
  changes.erase(std::remove_if(changes.begin(), changes.end(),
                               [&](const MacroChange& change) { return change.macro == macro; }),
                changes.end());
  freeMacro(macro);
}

void removeMacro(int32_t index) {
  Macro* macro = entry(index);
  eraseEntry(index);
  state().changes.push_back({false, index, macro, itemOf(macro)});
  // A rollback puts the record back, so it may be freed only once the unit
  // has succeeded.
  deferUntilUnitSucceeds(releaseRemovedMacro, macro);
}

void setReplacement(Macro* macro, const std::string& text) {
  auto* copy = static_cast<char*>(TRACKED_ALLOC(text.size() + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  // The current text of a predefined macro is no part of any unit.
  setMemoryMark(__FILE__, __LINE__, copy, kMarkPermanent);
  if (macro->replacement != gSharedBlank) TRACKED_FREE(macro->replacement);
  macro->replacement = copy;
}

const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The four predefined macros take their texts when they are found.
void expandPredefined(Macro* macro) {
  const char* name = macro->name;
  if (name[0] != '_' || name[1] != '_') return;
  std::string text;
  if (std::strcmp(name, "__FILE__") == 0) {
    text = std::string("\"") + currentInputFile() + "\"";
  } else if (std::strcmp(name, "__LINE__") == 0) {
    text = std::to_string(preprocessorLine());
  } else if (std::strcmp(name, "__DATE__") == 0 || std::strcmp(name, "__TIME__") == 0) {
    const std::tm local = LocalTime(std::time(nullptr));
    char buffer[32];
    if (name[2] == 'D') {
      // Mmm dd yyyy, the day blank-padded as ctime writes it.
      std::snprintf(buffer, sizeof buffer, "\"%s %2d %d\"", kMonthNames[local.tm_mon % 12],
                    local.tm_mday, local.tm_year + 1900);
    } else {
      std::snprintf(buffer, sizeof buffer, "\"%02d:%02d:%02d\"", local.tm_hour, local.tm_min,
                    local.tm_sec);
    }
    text = buffer;
  } else {
    return;
  }
  if (text != macro->replacement) setReplacement(macro, text);
}

// --- Reading characters and logical lines -----------------------------------

int32_t nextInputChar() {
  Preprocessor& p = state();
  if (p.givenBack >= 0) {
    const int32_t c = p.givenBack;
    p.givenBack = -1;
    return c;
  }
  InputSource& source = top();
  for (;;) {
    if (source.position < source.length)
      return static_cast<unsigned char>(source.data()[source.position++]);
    if (source.kind != kConsoleSource || p.consoleReader == nullptr) return -1;
    const std::string prompt = std::to_string(source.line + 1) + ") ";
    const char* line = p.consoleReader(prompt.c_str());
    if (line == nullptr) return -1;
    source.buffer = line;
    if (!source.buffer.empty() && p.consoleHistory != nullptr)
      p.consoleHistory(source.buffer.c_str());
    source.buffer += '\n';
    source.length = source.buffer.size();
    source.position = 0;
  }
}

// Hands the comment's text to the function being defined, when it wants one.
void deliverComment(CommentSink sink, const std::string& text) {
  if (sink != nullptr) sink(text.c_str());
}

// After "/*": up to "*/" or the end of the source.
void skipBlockComment() {
  Preprocessor& p = state();
  const CommentSink sink = commentSink();
  std::string text;
  for (;;) {
    const int32_t c = nextInputChar();
    if (c < 0) break;
    if (c == '\r') continue;
    if (c == '\n') ++top().line;
    if (sink != nullptr) text += char(c);
    if (c == '*') {
      const int32_t d = nextInputChar();
      if (d == '/') break;
      if (d >= 0) p.givenBack = d;
    }
  }
  deliverComment(sink, text);
}

// After "//": up to the newline, which is left to end the line. A backslash
// takes the next character in, so at the end of the line it continues the
// comment on the next.
void skipLineComment() {
  Preprocessor& p = state();
  const CommentSink sink = commentSink();
  std::string text;
  for (;;) {
    int32_t c = nextInputChar();
    if (c < 0) break;
    if (c == '\r') continue;
    if (c == '\n') {
      if (sink != nullptr) text += '\n';
      p.givenBack = '\n';
      break;
    }
    if (sink != nullptr) text += char(c);
    if (c == '\\') {
      do c = nextInputChar();
      while (c == '\r');
      if (c < 0) break;
      if (c == '\n') ++top().line;
      if (sink != nullptr) text += char(c);
    }
  }
  deliverComment(sink, text);
}

// A quote open at the end of a taken line is an error; in skipped lines it is
// closed silently.
void closeOpenQuote() {
  Preprocessor& p = state();
  if (p.quote == kOutsideQuotes) return;
  if (linesTaken()) {
    preprocessorError(p.quote == kInString ? "unbalanced \"" : "unbalanced '");
  } else {
    p.raw += p.quote == kInString ? '"' : '\'';
  }
  p.quote = kOutsideQuotes;
}

void readLogicalLine() {
  Preprocessor& p = state();
  p.raw.clear();
  p.quote = kOutsideQuotes;
  for (;;) {
    int32_t c = nextInputChar();
    if (c == '\\') {
      int32_t d;
      do d = nextInputChar();
      while (d == '\r');
      if (d == '\n') {
        ++top().line;
        continue;
      }
      if (d >= 0) {
        p.raw += '\\';
        p.raw += char(d);
        continue;
      }
      preprocessorError("Unexpected end of file");
      c = -1;
    }
    if (c < 0) {
      ++top().line;
      if (p.raw.empty() && p.sources.size() > 1) {
        // Only once the last line has been handed on, so a closing #endif
        // without a newline still counts.
        if (!p.conditionals.empty() && p.sources.size() == 2)
          preprocessorError("unterminated `#if' conditional");
        popInputSource();
        if (p.sources.size() > 1) continue;
        return;
      }
      closeOpenQuote();
      return;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      ++top().line;
      if (p.raw.empty() && p.sources.size() > 1) continue;
      closeOpenQuote();
      return;
    }
    if (p.raw.empty() && isBlank(c)) continue;
    if (c == '"' && p.quote != kInCharacter) {
      p.quote = p.quote == kInString ? kOutsideQuotes : kInString;
    } else if (c == '\'' && p.quote != kInString) {
      p.quote = p.quote == kInCharacter ? kOutsideQuotes : kInCharacter;
    } else if (c == '/' && p.quote == kOutsideQuotes) {
      const int32_t d = nextInputChar();
      if (d == '*' || d == '/') {
        if (d == '*') {
          skipBlockComment();
        } else {
          skipLineComment();
        }
        // At the start of the line a comment leaves nothing.
        if (!p.raw.empty()) p.raw += ' ';
        continue;
      }
      if (d >= 0) p.givenBack = d;
    }
    p.raw += char(c);
  }
}

// --- Expansion ----------------------------------------------------------------

// Counts characters appended by the expansion; false once the budget is spent.
bool spend(size_t count) {
  Preprocessor& p = state();
  if (p.expansionExhausted) return false;
  p.expansionSpent += count;
  if (p.expansionSpent <= kExpansionBudget) return true;
  p.expansionExhausted = true;
  preprocessorError("Macro syntax error");
  return false;
}

void append(std::string& out, const std::string& text) {
  if (spend(text.size())) out += text;
}

void append(std::string& out, char c) {
  if (spend(1)) out += c;
}

std::string withoutLeadingBlanks(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && isBlank(static_cast<unsigned char>(text[start]))) ++start;
  return text.substr(start);
}

std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && isBlank(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// At the end of the text of a list or group still open: the next logical
// line, when the text is a line of a source other than the console.
bool continueOnNextLine(Cursor& cursor) {
  if (!cursor.followsSource) return false;
  if (atConsole()) {
    preprocessorError("Illegal line continuation during macro expansion");
    return false;
  }
  readLogicalLine();
  cursor.text = &state().raw;
  cursor.position = 0;
  return true;
}

// After "(": the arguments up to the matching ")". In call mode a list open
// at the end of a source line goes on with the next line; written receives
// every character consumed, so that a failed call can stay as written.
bool collectArguments(Cursor& cursor, bool definitionMode, std::vector<std::string>* arguments,
                      std::string* written) {
  std::string current;
  int32_t nesting = 0;
  int32_t quote = kOutsideQuotes;
  auto consume = [&]() {
    const char c = (*cursor.text)[cursor.position++];
    if (written != nullptr) *written += c;
    return static_cast<unsigned char>(c);
  };
  for (;;) {
    if (cursor.atEnd()) {
      if (definitionMode) {
        preprocessorError("Illegal macro definition");
        return false;
      }
      if (!cursor.followsSource) {
        preprocessorError("Macro syntax error");
        return false;
      }
      if (!continueOnNextLine(cursor)) return false;
      const bool blankBefore = written != nullptr && !written->empty() &&
                               isBlank(static_cast<unsigned char>(written->back()));
      const bool blankAfter = !cursor.atEnd() && isBlank(cursor.peek());
      if (!blankBefore && !blankAfter) {
        current += ' ';
        if (written != nullptr) *written += ' ';
      }
      continue;
    }
    unsigned char c = consume();
    if (quote == kOutsideQuotes && isBlank(c)) {
      // A run of blanks becomes its last character.
      while (!cursor.atEnd() && isBlank(cursor.peek())) c = consume();
      current += char(c);
      continue;
    }
    if (c == '\\') {
      current += char(c);
      if (!cursor.atEnd()) current += char(consume());
      continue;
    }
    if (c == '"' && quote != kInCharacter) {
      quote = quote == kInString ? kOutsideQuotes : kInString;
    } else if (c == '\'' && quote != kInString) {
      quote = quote == kInCharacter ? kOutsideQuotes : kInCharacter;
    } else if (quote == kOutsideQuotes) {
      if (c == '(' || c == '{') {
        ++nesting;
      } else if (c == ')' && nesting == 0) {
        arguments->push_back(withoutLeadingBlanks(current));
        return true;
      } else if (c == ')' || c == '}') {
        if (nesting > 0) --nesting;
      } else if (c == ',' && nesting == 0) {
        arguments->push_back(withoutLeadingBlanks(current));
        current.clear();
        continue;
      }
    }
    current += char(c);
  }
}

void expandText(Cursor& cursor, int32_t guardStart, int32_t guardEnd, std::string& out);

std::string stringiseArgument(const std::string& argument) {
  std::string text = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += '"';
  return text;
}

// The result so far ends in "#" or in "#" and one blank: that is a "#"
// operator, which goes, and the argument is stringised.
bool takeStringiseOperator(std::string& result) {
  size_t length = result.size();
  if (length > 0 && result[length - 1] == ' ') --length;
  if (length == 0 || result[length - 1] != '#') return false;
  result.resize(length - 1);
  return true;
}

void substitute(const std::string& replacement, const std::vector<uint8_t>& pasteFlags,
                const std::vector<std::string>& arguments, int32_t guardEnd, std::string& result) {
  const size_t size = replacement.size();
  for (size_t i = 0; i < size && !state().expansionExhausted; ++i) {
    const auto byte = static_cast<uint8_t>(replacement[i]);
    if (byte == kLiteralMark && i + 1 < size) {
      append(result, replacement[++i]);
      continue;
    }
    if (byte != kParameterMark || i + 1 >= size) {
      append(result, char(byte));
      continue;
    }
    const auto number = static_cast<uint8_t>(replacement[++i]);
    if (number < 1 || number > arguments.size()) continue;
    const std::string& argument = arguments[number - 1];
    if (number < pasteFlags.size() && pasteFlags[number]) {
      append(result, argument);
    } else if (takeStringiseOperator(result)) {
      append(result, stringiseArgument(argument));
    } else {
      Cursor inner{&argument, 0, false};
      std::string expanded;
      expandText(inner, guardEnd, guardEnd, expanded);
      append(result, expanded);
    }
  }
}

// After a call of a macro with parameters: every parenthesised group that
// follows in the caller's text joins the result, so that a macro name at the
// end of the result can take its arguments from there.
void takeFollowingGroups(Cursor& cursor, std::string& result) {
  for (;;) {
    size_t look = cursor.position;
    while (look < cursor.text->size() && isBlank(static_cast<unsigned char>((*cursor.text)[look])))
      ++look;
    if (look >= cursor.text->size() || (*cursor.text)[look] != '(') return;
    cursor.position = look + 1;
    append(result, '(');
    int32_t nesting = 1;
    int32_t quote = kOutsideQuotes;
    while (nesting > 0) {
      if (cursor.atEnd()) {
        if (cursor.followsSource && !atConsole()) {
          readLogicalLine();
          cursor.text = &state().raw;
          cursor.position = 0;
          if (!result.empty() && !isBlank(static_cast<unsigned char>(result.back())) &&
              !cursor.atEnd())
            append(result, ' ');
          continue;
        }
        if (cursor.followsSource)
          preprocessorError("Illegal line continuation during macro expansion");
        preprocessorError("Missing `)'");
        return;
      }
      const char c = (*cursor.text)[cursor.position++];
      append(result, c);
      if (c == '\\' && quote != kOutsideQuotes) {
        if (!cursor.atEnd()) append(result, (*cursor.text)[cursor.position++]);
      } else if (c == '"' && quote != kInCharacter) {
        quote = quote == kInString ? kOutsideQuotes : kInString;
      } else if (c == '\'' && quote != kInString) {
        quote = quote == kInCharacter ? kOutsideQuotes : kInCharacter;
      } else if (quote == kOutsideQuotes && c == '(') {
        ++nesting;
      } else if (quote == kOutsideQuotes && c == ')') {
        --nesting;
      }
    }
  }
}

// Whether the macro is being expanded around this text: the macro itself and
// those whose expansion holds it are not expanded again.
bool isGuarded(int32_t index, int32_t guardStart, int32_t guardEnd) {
  const Preprocessor& p = state();
  for (int32_t i = guardStart; i < guardEnd; ++i) {
    if (p.guard[i] == index) return true;
  }
  return false;
}

// The word at the cursor: its expansion, or the word itself.
void expandMacroCall(Cursor& cursor, int32_t guardStart, int32_t guardEnd, std::string& out) {
  Preprocessor& p = state();
  const size_t start = cursor.position;
  while (!cursor.atEnd() && isWordChar(cursor.peek())) ++cursor.position;
  const std::string word = cursor.text->substr(start, cursor.position - start);
  const int32_t index = findMacro(word.c_str());
  if (index < 0 || isGuarded(index, guardStart, guardEnd)) {
    append(out, word);
    return;
  }
  if (guardEnd >= kExpansionGuardSize) {
    preprocessorError("Macro syntax error");
    append(out, word);
    return;
  }
  const Macro* macro = entry(index);
  // Copies: finding a predefined macro again while this one is expanded
  // replaces its text.
  const std::string replacement = macro->replacement;
  const int32_t parameterCount = macro->parameterCount;
  std::vector<uint8_t> pasteFlags;
  if (macro->pasteFlags != nullptr)
    pasteFlags.assign(macro->pasteFlags, macro->pasteFlags + parameterCount + 1);
  p.guard[guardEnd] = index;
  const int32_t newGuardEnd = guardEnd + 1;

  std::string result;
  if (parameterCount > 0) {
    size_t look = cursor.position;
    while (look < cursor.text->size() && isBlank(static_cast<unsigned char>((*cursor.text)[look])))
      ++look;
    if (look >= cursor.text->size() || (*cursor.text)[look] != '(') {
      append(out, word);
      return;
    }
    std::string written = word + cursor.text->substr(cursor.position, look + 1 - cursor.position);
    cursor.position = look + 1;
    std::vector<std::string> arguments;
    if (!collectArguments(cursor, false, &arguments, &written)) {
      append(out, written);
      return;
    }
    if (int32_t(arguments.size()) != parameterCount) {
      preprocessorError("Macro syntax error");
      append(out, written);
      return;
    }
    substitute(replacement, pasteFlags, arguments, newGuardEnd, result);
    takeFollowingGroups(cursor, result);
  } else {
    result = replacement;
  }
  Cursor rescan{&result, 0, false};
  expandText(rescan, guardStart, newGuardEnd, out);
}

void expandText(Cursor& cursor, int32_t guardStart, int32_t guardEnd, std::string& out) {
  int32_t quote = kOutsideQuotes;
  while (!cursor.atEnd() && !state().expansionExhausted) {
    const unsigned char c = cursor.peek();
    if (quote == kOutsideQuotes && isWordStart(c)) {
      expandMacroCall(cursor, guardStart, guardEnd, out);
      continue;
    }
    if (quote == kOutsideQuotes && isDigit(c)) {
      // A number with letters glued to it (0x1F, 10u, 1e5) holds no names.
      const size_t start = cursor.position;
      while (!cursor.atEnd() && (isWordChar(cursor.peek()) || cursor.peek() == '.'))
        ++cursor.position;
      append(out, cursor.text->substr(start, cursor.position - start));
      continue;
    }
    ++cursor.position;
    append(out, char(c));
    if (c == '"' && quote != kInCharacter) {
      quote = quote == kInString ? kOutsideQuotes : kInString;
    } else if (c == '\'' && quote != kInString) {
      quote = quote == kInCharacter ? kOutsideQuotes : kInCharacter;
    } else if (c == '\\' && quote != kOutsideQuotes && !cursor.atEnd()) {
      append(out, char(cursor.peek()));
      ++cursor.position;
    }
  }
}

// An expansion from outside: the budget belongs to the outermost one.
class ExpansionScope {
public:
  ExpansionScope() {
    Preprocessor& p = state();
    if (p.expansionNesting++ == 0) {
      p.expansionSpent = 0;
      p.expansionExhausted = false;
    }
  }
  ~ExpansionScope() { --state().expansionNesting; }
  ExpansionScope(const ExpansionScope&) = delete;
  ExpansionScope& operator=(const ExpansionScope&) = delete;
};

void expandLine() {
  Preprocessor& p = state();
  p.output.clear();
  ExpansionScope scope;
  Cursor cursor{&p.raw, 0, true};
  expandText(cursor, 0, 0, p.output);
}

// The expansion of a directive's operand; the empty text when it gives none.
std::string expandOperand(const std::string& operand) {
  std::string expanded;
  expandMacros(operand, 0, 0, &expanded);
  return expanded;
}

// --- Defining macros --------------------------------------------------------

// One element of a replacement being prepared: a character or a parameter.
struct Piece {
  bool parameter;
  uint8_t value;  // the character, or the parameter number from 1
};

bool isBlankPiece(const Piece& piece) { return !piece.parameter && piece.value == ' '; }

// Words equal to a parameter name become its marker; blank runs outside
// quotes become one blank. False when a quote is left open.
bool markParameters(const std::string& text, const std::vector<std::string>& parameters,
                    std::vector<Piece>* pieces) {
  int32_t quote = kOutsideQuotes;
  size_t i = 0;
  auto copy = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) pieces->push_back({false, static_cast<uint8_t>(text[k])});
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (quote != kOutsideQuotes) {
      if (c == '\\' && i + 1 < text.size()) {
        copy(i, i + 2);
        i += 2;
        continue;
      }
      if ((c == '"' && quote == kInString) || (c == '\'' && quote == kInCharacter))
        quote = kOutsideQuotes;
      copy(i, i + 1);
      ++i;
      continue;
    }
    if (isWordStart(c)) {
      const size_t start = i;
      while (i < text.size() && isWordChar(static_cast<unsigned char>(text[i]))) ++i;
      const std::string word = text.substr(start, i - start);
      const auto found = std::find(parameters.begin(), parameters.end(), word);
      if (found != parameters.end()) {
        pieces->push_back({true, static_cast<uint8_t>(found - parameters.begin() + 1)});
      } else {
        copy(start, i);
      }
      continue;
    }
    if (isDigit(c)) {
      const size_t start = i;
      while (i < text.size() && (isWordChar(static_cast<unsigned char>(text[i])) || text[i] == '.'))
        ++i;
      copy(start, i);
      continue;
    }
    if (isBlank(c)) {
      while (i < text.size() && isBlank(static_cast<unsigned char>(text[i]))) ++i;
      pieces->push_back({false, ' '});
      continue;
    }
    if (c == '"') quote = kInString;
    if (c == '\'') quote = kInCharacter;
    copy(i, i + 1);
    ++i;
  }
  if (quote == kInCharacter) {
    preprocessorError("Missing end ' in macro token sequence");
    return false;
  }
  if (quote == kInString) {
    preprocessorError("Missing end \" in macro token sequence");
    return false;
  }
  return true;
}

// Each "##" outside quotes goes with the blanks around it; a parameter on
// either side is pasted as written.
std::vector<Piece> processPasting(const std::vector<Piece>& pieces,
                                  std::vector<uint8_t>& pasteFlags) {
  std::vector<Piece> out;
  int32_t quote = kOutsideQuotes;
  size_t i = 0;
  auto isHash = [&](size_t k) {
    return k < pieces.size() && !pieces[k].parameter && pieces[k].value == '#';
  };
  while (i < pieces.size()) {
    const Piece piece = pieces[i];
    if (!piece.parameter) {
      if (quote == kOutsideQuotes && isHash(i) && isHash(i + 1)) {
        while (!out.empty() && isBlankPiece(out.back())) out.pop_back();
        if (out.empty()) {
          preprocessorError("macro definition begins with ##");
        } else if (out.back().parameter) {
          pasteFlags[out.back().value] = 1;
        }
        i += 2;
        while (i < pieces.size() && isBlankPiece(pieces[i])) ++i;
        if (i >= pieces.size()) {
          preprocessorError("macro definition ends with ##");
        } else if (pieces[i].parameter) {
          pasteFlags[pieces[i].value] = 1;
        }
        continue;
      }
      if (quote != kOutsideQuotes && piece.value == '\\' && i + 1 < pieces.size()) {
        out.push_back(piece);
        out.push_back(pieces[i + 1]);
        i += 2;
        continue;
      }
      if (piece.value == '"' && quote != kInCharacter) {
        quote = quote == kInString ? kOutsideQuotes : kInString;
      } else if (piece.value == '\'' && quote != kInString) {
        quote = quote == kInCharacter ? kOutsideQuotes : kInCharacter;
      }
    }
    out.push_back(piece);
    ++i;
  }
  return out;
}

std::string encodePieces(const std::vector<Piece>& pieces) {
  std::string text;
  for (const Piece& piece : pieces) {
    if (piece.parameter) {
      text += char(kParameterMark);
    } else if (piece.value >= 0x80) {
      text += char(kLiteralMark);
    }
    text += char(piece.value);
  }
  return text;
}

char* trackedCopy(const std::string& text) {
  auto* copy = static_cast<char*>(TRACKED_ALLOC(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

void storeMacro(const std::string& name, int32_t parameterCount, const std::string& replacement,
                const std::vector<uint8_t>& pasteFlags) {
  const int32_t existing = findMacro(name.c_str());
  if (existing >= 0) {
    const Macro* macro = entry(existing);
    const char* stored = replacement.empty() ? gSharedBlank : replacement.c_str();
    if (macro->parameterCount != parameterCount || std::strcmp(macro->replacement, stored) != 0)
      preprocessorError("Re-declaration of macro %s", name.c_str());
    return;
  }
  auto* macro = static_cast<Macro*>(TRACKED_CALLOC(1, sizeof(Macro)));
  if (macro == nullptr) return;
  macro->name = trackedCopy(name);
  macro->replacement = replacement.empty() ? gSharedBlank : trackedCopy(replacement);
  macro->parameterCount = parameterCount;
  if (parameterCount > 0) {
    macro->pasteFlags = static_cast<uint8_t*>(TRACKED_CALLOC(size_t(parameterCount) + 1, 1));
    if (macro->pasteFlags != nullptr)
      std::memcpy(macro->pasteFlags, pasteFlags.data(), size_t(parameterCount) + 1);
  }
  macro->hash = macroHash(name.c_str());
  macro->fileName = currentInputFile();
  const int32_t index = state().macros.count;
  if (macro->name == nullptr || macro->replacement == nullptr ||
      (parameterCount > 0 && macro->pasteFlags == nullptr) || !insertEntry(index, macro)) {
    freeMacro(macro);
    return;
  }
  state().changes.push_back({true, index, macro, itemOf(macro)});
}

void defineMacro(const std::string& operand) {
  size_t i = 0;
  while (i < operand.size() && isBlank(static_cast<unsigned char>(operand[i]))) ++i;
  const size_t nameStart = i;
  while (i < operand.size() && !isBlank(static_cast<unsigned char>(operand[i])) &&
         operand[i] != '(')
    ++i;
  const std::string name = operand.substr(nameStart, i - nameStart);
  std::vector<std::string> parameters;
  const bool hasParameters = i < operand.size() && operand[i] == '(';
  if (hasParameters) {
    Cursor cursor{&operand, i + 1, false};
    if (!collectArguments(cursor, true, &parameters, nullptr)) return;
    if (int32_t(parameters.size()) > kMaxMacroParameters) {
      preprocessorError("Illegal macro definition");
      return;
    }
    for (std::string& parameter : parameters) parameter = withoutTrailingBlanks(parameter);
    i = cursor.position;
  }
  while (i < operand.size() && isBlank(static_cast<unsigned char>(operand[i]))) ++i;
  const std::string text = withoutTrailingBlanks(operand.substr(i));
  if (!hasParameters) {
    storeMacro(name, 0, text, {});
    return;
  }
  std::vector<uint8_t> pasteFlags(parameters.size() + 1, 0);
  std::vector<Piece> pieces;
  if (markParameters(text, parameters, &pieces)) pieces = processPasting(pieces, pasteFlags);
  storeMacro(name, int32_t(parameters.size()), encodePieces(pieces), pasteFlags);
}

// --- Directives -------------------------------------------------------------

void doPragma(const std::string& text) {
  Preprocessor& p = state();
  if (text.find("push_safeptr") != std::string::npos) {
    setPointerDefault(1);
    p.pointerDefaults.push_back(1);
  } else if (text.find("push_unsafeptr") != std::string::npos) {
    setPointerDefault(0);
    p.pointerDefaults.push_back(0);
  } else if (text.find("pop_ptr") != std::string::npos) {
    if (!p.pointerDefaults.empty()) p.pointerDefaults.pop_back();
    setPointerDefault(p.pointerDefaults.empty() ? 1 : p.pointerDefaults.back());
  } else {
    printOutput("Warning: Unrecognised pragma (%s): %s line  %d\n", text.c_str(),
                currentInputFile(), preprocessorLine());
  }
}

void doInclude(const std::string& operand) {
  if (operand.empty()) {
    preprocessorError("empty '#include' directive");
    return;
  }
  const std::string text =
      operand[0] == '"' || operand[0] == '<' ? operand : expandOperand(operand);
  std::string name = text;
  if (!text.empty() && (text[0] == '"' || text[0] == '<')) {
    size_t end = 0;
    while (end < text.size() && !isBlank(static_cast<unsigned char>(text[end]))) ++end;
    const char closing = text[0] == '"' ? '"' : '>';
    if (end < 2 || text[end - 1] != closing) {
      preprocessorError(closing == '>' ? "Missing >" : "Missing \"");
      return;
    }
    name = text.substr(1, end - 2);
  }
  preprocessorError("failed to open include file %s", name.c_str());
}

// The name of #ifdef, #ifndef and #undef: up to the first blank.
std::string operandName(const std::string& operand) {
  size_t end = 0;
  while (end < operand.size() && !isBlank(static_cast<unsigned char>(operand[end]))) ++end;
  return operand.substr(0, end);
}

void doConditional(int32_t code, std::string& operand) {
  Preprocessor& p = state();
  std::vector<Branch>& levels = p.conditionals;
  switch (code) {
    case kIf:
    case kIfdef:
    case kIfndef: {
      if (!linesTaken()) {
        levels.push_back(Branch::kInert);
        return;
      }
      if (code == kIf) {
        if (operand.empty()) {
          preprocessorError("empty '#if' directive");
          levels.push_back(Branch::kTaking);
          return;
        }
        levels.push_back(evalIfExpression(operand) != 0 ? Branch::kTaking : Branch::kWaiting);
        return;
      }
      if (operand.empty() || !isWordStart(static_cast<unsigned char>(operand[0]))) {
        preprocessorError("Illegal macro identifier");
        levels.push_back(Branch::kTaking);
        return;
      }
      const bool defined = findMacro(operandName(operand).c_str()) >= 0;
      levels.push_back(defined == (code == kIfdef) ? Branch::kTaking : Branch::kWaiting);
      return;
    }
    case kElif:
      if (levels.empty()) return;
      if (levels.back() == Branch::kWaiting) {
        if (evalIfExpression(operand) != 0) levels.back() = Branch::kTaking;
      } else if (levels.back() == Branch::kTaking) {
        levels.back() = Branch::kDone;
      }
      return;
    case kElse:
      if (levels.empty()) {
        preprocessorError("Unmatched #else");
      } else if (levels.back() == Branch::kWaiting) {
        levels.back() = Branch::kTaking;
      } else if (levels.back() == Branch::kTaking) {
        levels.back() = Branch::kDone;
      }
      return;
    case kEndif:
      if (levels.empty()) {
        preprocessorError("Unmatched #endif");
      } else {
        levels.pop_back();
      }
      return;
    default: return;
  }
}

// 0 for an ordinary line that is taken; 1 for a directive or a skipped line,
// which produce nothing.
int32_t doDirective() {
  const std::string& raw = state().raw;
  if (raw.empty() || raw[0] != '#') return linesTaken() ? 0 : 1;
  size_t i = 1;
  while (i < raw.size() && isBlank(static_cast<unsigned char>(raw[i]))) ++i;
  if (i >= raw.size()) return 1;
  const size_t nameStart = i;
  while (i < raw.size() && isLetter(static_cast<unsigned char>(raw[i]))) ++i;
  const std::string name = raw.substr(nameStart, i - nameStart);
  while (i < raw.size() && isBlank(static_cast<unsigned char>(raw[i]))) ++i;
  std::string operand = raw.substr(i);
  const int32_t code = findKeyword(kDirectiveTable, name.c_str(), kDirectiveCount);
  if (code == 0) {
    preprocessorError("undefined or invalid # directive");
    return 1;
  }
  if (code == kIf || code == kIfdef || code == kIfndef || code == kElif || code == kElse ||
      code == kEndif) {
    doConditional(code, operand);
    return 1;
  }
  if (!linesTaken()) return 1;
  switch (code) {
    case kDefine:
      if (operand.empty()) {
        preprocessorError("empty '#define' directive");
      } else {
        defineMacro(operand);
      }
      break;
    case kUndef: {
      const int32_t index = findMacro(operandName(operand).c_str());
      if (index >= 0) removeMacro(index);
      break;
    }
    case kInclude: doInclude(operand); break;
    case kError:
      // The message is the text itself: a '%' in it converts nothing.
      reportLineError(expandOperand(operand).c_str());
      break;
    case kPragma: doPragma(expandOperand(operand)); break;
    default: break;
  }
  return 1;
}

}  // namespace

// --- Interface ----------------------------------------------------------------

bool initPreprocessor() {
  Preprocessor& p = state();
  while (p.sources.size() > 1) p.sources.pop_back();
  if (p.sources.empty()) {
    pushInputSource(kConsoleSource, kConsoleFileName, kScriptLabel);
    if (p.sources.empty()) return false;
  }
  p.raw.clear();
  p.output.clear();
  p.givenBack = -1;
  p.quote = kOutsideQuotes;
  setLineSource(preprocessorLine);
  if (!p.predefined) {
    p.predefined = true;
    for (const char* text :
         {"__FILE__=emp", "__LINE__=emp", "__DATE__=emp", "__TIME__=emp", "__STDC__=1"})
      defineMacroText(text);
  }
  return true;
}

void pushInputSource(int32_t kind, const char* fileName, const char* label) {
  (void)label;
  Preprocessor& p = state();
  auto source = std::make_unique<InputSource>();
  source->kind = kind;
  const char* interned = internString(&p.fileNames, fileName);
  source->fileName = interned != nullptr ? interned : fileName;
  p.sources.push_back(std::move(source));
}

void pushStringSource(const char* text) {
  pushInputSource(kStringSource, kStringFileName, kScriptLabel);
  InputSource& source = top();
  source.text = text != nullptr ? text : "";
  source.length = std::strlen(source.text);
}

void popInputSource() {
  Preprocessor& p = state();
  if (p.sources.size() > 1) p.sources.pop_back();
}

int32_t inputSourceDepth() { return int32_t(state().sources.size()); }

int32_t currentInputLine() { return preprocessorLine(); }

const char* currentInputFile() {
  const Preprocessor& p = state();
  return p.sources.empty() || p.sources.back()->fileName == nullptr ? ""
                                                                    : p.sources.back()->fileName;
}

void setConsoleInput(ConsoleLineReader reader, ConsoleHistory history) {
  state().consoleReader = reader;
  state().consoleHistory = history;
}

const char* nextSourceLine() {
  Preprocessor& p = state();
  if (p.sources.empty()) initPreprocessor();
  for (;;) {
    readLogicalLine();
    if (!p.raw.empty() && p.raw[0] == ':') {
      // Console commands pass as they are: no directives, no macros.
      if (linesTaken()) {
        p.output = p.raw;
        break;
      }
    } else if (doDirective() == 0) {
      expandLine();
      p.quote = kOutsideQuotes;
      break;
    }
    if (atConsole()) {
      p.output.clear();
      break;
    }
  }
  p.endsInput = atConsole();
  return p.output.c_str();
}

bool sourceLineEndsInput() { return state().endsInput; }

void defineMacroText(const char* text) {
  std::string operand = text != nullptr ? text : "";
  const size_t equals = operand.find('=');
  if (equals != std::string::npos) {
    operand[equals] = ' ';
  } else {
    operand += " 1";
  }
  defineMacro(operand);
}

uint32_t macroHash(const char* name) {
  uint32_t hash = 0;
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < length; i += 4) {
    uint32_t chunk = 0;
    for (size_t k = 0; k < 4 && i + k < length; ++k)
      chunk |= uint32_t(static_cast<unsigned char>(name[i + k])) << (8 * k);
    hash += chunk;
  }
  return hash;
}

int32_t findMacro(const char* name) {
  const int32_t index = indexOfName(name);
  if (index >= 0) expandPredefined(entry(index));
  return index;
}

int32_t macroCount() { return state().macros.count; }

const Macro* macroAt(int32_t index) {
  return index >= 0 && index < state().macros.count ? entry(index) : nullptr;
}

bool expandMacros(const std::string& text, int32_t guardStart, int32_t guardEnd,
                  std::string* result) {
  result->clear();
  if (text.empty()) return false;
  ExpansionScope scope;
  Cursor cursor{&text, 0, false};
  guardStart = std::clamp(guardStart, 0, kExpansionGuardSize);
  guardEnd = std::clamp(guardEnd, guardStart, kExpansionGuardSize);
  expandText(cursor, guardStart, guardEnd, *result);
  return true;
}

int32_t preprocessorMark() {
  Preprocessor& p = state();
  // Removed records of earlier units have been released, or come back with
  // them, by now; the record starts afresh.
  p.changes.clear();
  p.markIncludeCount = p.includePaths.size();
  p.markFileNameCount = stringCount(&p.fileNames);
  return p.macros.count;
}

void preprocessorRollback(int32_t mark) {
  Preprocessor& p = state();
  p.conditionals.clear();
  p.quote = kOutsideQuotes;
  p.givenBack = -1;
  for (auto change = p.changes.rbegin(); change != p.changes.rend(); ++change) {
    if (!stillLive(*change)) continue;
    const int32_t index = indexOfMacro(change->macro);
    if (change->added) {
      if (index < 0) continue;
      eraseEntry(index);
      freeMacro(change->macro);
    } else if (index < 0) {
      insertEntry(std::min(change->index, p.macros.count), change->macro);
    }
  }
  p.changes.clear();
  while (p.macros.count > std::max(mark, 0)) {
    Macro* macro = entry(p.macros.count - 1);
    eraseEntry(p.macros.count - 1);
    freeMacro(macro);
  }
  // The rollback's sweep must not take the table's array, wherever it was
  // made.
  if (p.macros.values != nullptr)
    setMemoryMark(__FILE__, __LINE__, p.macros.values, kMarkPermanent);
  while (p.sources.size() > 1) p.sources.pop_back();
  while (p.includePaths.size() > p.markIncludeCount) {
    TRACKED_FREE(p.includePaths.back());
    p.includePaths.pop_back();
  }
  truncateStrings(&p.fileNames, p.markFileNameCount);
}

void markPreprocessorMemory(int32_t mark) {
  Preprocessor& p = state();
  auto markMacro = [&](Macro* macro) {
    setMemoryMark(__FILE__, __LINE__, macro, mark);
    setMemoryMark(__FILE__, __LINE__, macro->name, mark);
    if (macro->pasteFlags != nullptr) setMemoryMark(__FILE__, __LINE__, macro->pasteFlags, mark);
    if (macro->replacement != gSharedBlank)
      setMemoryMark(__FILE__, __LINE__, macro->replacement, mark);
  };
  if (p.macros.values != nullptr) setMemoryMark(__FILE__, __LINE__, p.macros.values, mark);
  for (int32_t i = 0; i < p.macros.count; ++i) markMacro(entry(i));
  // Removed records wait for their unit to succeed.
  for (const MacroChange& change : p.changes) {
    if (!change.added && stillLive(change) && indexOfMacro(change.macro) < 0)
      markMacro(change.macro);
  }
  markStrings(&p.fileNames, mark);
  for (char* path : p.includePaths) setMemoryMark(__FILE__, __LINE__, path, mark);
}

int32_t conditionalDepth() { return int32_t(state().conditionals.size()); }

int32_t addIncludePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return 0;
  Preprocessor& p = state();
  for (const char* listed : p.includePaths) {
    if (std::strcmp(listed, path) == 0) return 1;
  }
  char* copy = copyText(path);
  if (copy == nullptr) return 0;
  p.includePaths.push_back(copy);
  return 1;
}

int32_t removeIncludePath(const char* path) {
  if (path == nullptr) return 0;
  Preprocessor& p = state();
  for (size_t i = 0; i < p.includePaths.size(); ++i) {
    if (std::strcmp(p.includePaths[i], path) != 0) continue;
    TRACKED_FREE(p.includePaths[i]);
    p.includePaths.erase(p.includePaths.begin() + std::ptrdiff_t(i));
    if (i < p.markIncludeCount) --p.markIncludeCount;
    return 1;
  }
  return 0;
}

void listIncludePaths() {
  for (const char* path : state().includePaths) std::printf("%s\n", path);
}

int32_t includePathCount() { return int32_t(state().includePaths.size()); }

void preprocessorError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::vector<char> text(length > 0 ? size_t(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  reportLineError(text.data());
}
