/*
 * Edits a line in a growing heap buffer while keeping the terminal's picture of it in step, and
 * supplies the finished lines to the preprocessor's console. ReadLine sets up the buffer and the
 * terminal mode, runs the editing or the plain loop, and restores the mode whichever way that
 * ends. Each editing step changes both the buffer and the screen, relying on the screen cursor
 * standing at cursor_ columns past the prompt. A finished line leaves the editor through HandOver,
 * so the next read starts with a new buffer. History is a doubly linked list of separate copies,
 * so editing a recalled line leaves its entry unchanged.
 */
#include "script/console_line_editor.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "script/preprocessor.h"
#include "utils/platform/platform.h"

// ---------------------------------------------------------------------------
// Terminals.

int32_t ConsoleTerminal::WriteText(const char*, int32_t) { return 0; }
int32_t ConsoleTerminal::WriteChar(int32_t ch) { return ch; }
int32_t ConsoleTerminal::SetMode(int32_t mode) { return mode; }
int32_t ConsoleTerminal::ResetMode(int32_t mode) { return mode; }
void ConsoleTerminal::Linger() {}

namespace {

class EchoingTerminal final : public ConsoleTerminal {
public:
  int32_t WriteText(const char* text, int32_t length) override {
    std::fwrite(text, 1, size_t(length), stdout);
    std::fflush(stdout);
    return 0;
  }
  int32_t WriteChar(int32_t ch) override {
    std::fputc(ch, stdout);
    std::fflush(stdout);
    return ch;
  }
  // Keys arrive one at a time and unechoed; control keys, Ctrl-C among
  // them, reach the editor, which ignores those it has no use for, so the
  // terminal is never left in this mode by a signal.
  int32_t SetMode(int32_t mode) override {
    // The flag records whether the switch succeeded, so ResetMode undoes only a mode that was
    // really entered, and a second SetMode does not enter it twice.
    if (!raw_) raw_ = EnterKeyByKeyInput();
    return mode;
  }
  int32_t ResetMode(int32_t mode) override {
    if (raw_) RestoreStandardInputMode();
    raw_ = false;
    return mode;
  }
  void Linger() override { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

private:
  bool raw_ = false;
};

// The range tests come first because the ctype functions are defined only for EOF and unsigned
// char values. A Tab passes isblank, so EditLine has to handle it before asking here.
bool isInsertable(int32_t key) {
  if (key >= 128 && key <= 255) return true;
  if (key < 0 || key > 127) return false;
  return std::isupper(key) || std::islower(key) || std::isalpha(key) || std::isdigit(key) ||
         std::ispunct(key) || std::isblank(key);
}

}  // namespace

ConsoleTerminal* echoingTerminal() {
  static EchoingTerminal terminal;
  return &terminal;
}

ConsoleTerminal* silentTerminal() {
  static ConsoleTerminal terminal;
  return &terminal;
}

// ---------------------------------------------------------------------------
// The editor.

LineEditor::LineEditor(FILE* input, ConsoleTerminal* terminal, bool editing)
    : input_(input),
      terminal_(terminal != nullptr ? terminal : silentTerminal()),
      editing_(editing) {}

LineEditor::~LineEditor() {
  std::free(line_);
  for (HistoryEntry* entry = newest_; entry != nullptr;) {
    HistoryEntry* older = entry->older;
    std::free(entry->text);
    delete entry;
    entry = older;
  }
}

// Decodes one key, blocking for further bytes after an escape. ESC and a byte other than '[' yield
// that byte alone, and an unknown third byte is likewise returned as the key.
int32_t LineEditor::ReadKey() {
  const int32_t key = std::fgetc(input_);
  if (key != kKeyEscape) return key;
  const int32_t second = std::fgetc(input_);
  if (second != '[') return second;
  const int32_t third = std::fgetc(input_);
  switch (third) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    default: return third;
  }
}

char* LineEditor::ReadLine(const char* prompt) {
  // A buffer not handed over (the input ended) is the editor's still.
  std::free(line_);
  line_ = static_cast<char*>(std::malloc(kLineBufferStep));
  capacity_ = line_ != nullptr ? kLineBufferStep : 0;
  // A failed allocation gets one more try: with line_ null and capacity_ 0, the growth asks for
  // one step of 512 bytes and ends the process if that fails too. From here on line_ is not null.
  if (line_ == nullptr) GrowLineBuffer(1);
  // The pointer is kept, not the text, so the prompt must stay valid until the line is finished;
  // redraws use it again.
  prompt_ = prompt != nullptr ? prompt : "";
  cursor_ = 0;
  end_ = 0;
  line_[0] = '\0';
  browsing_ = nullptr;
  terminal_->SetMode(1);
  Write(prompt_, int32_t(std::strlen(prompt_)));
  char* line = editing_ ? EditLine() : ReadPlainLine();
  terminal_->ResetMode(0);
  return line;
}

// The line goes to the caller, cut to its length and two bytes more.
char* LineEditor::HandOver() {
  line_[end_] = '\0';
  char* line = line_;
  // If the shrinking fails, realloc leaves the old block intact and that one is returned. A line
  // of 5 characters is cut to 7 bytes.
  if (void* cut = std::realloc(line_, size_t(end_) + 2)) line = static_cast<char*>(cut);
  line_ = nullptr;
  capacity_ = 0;
  return line;
}

// Grows in whole steps until needed fits: from 512, a need of 700 gives 1024. The sum is 64 bits
// wide so that a size past INT32_MAX is refused rather than wrapped. On failure the terminal mode
// is restored before the process exits.
void LineEditor::GrowLineBuffer(int32_t needed) {
  int64_t capacity = capacity_;
  while (capacity < needed) capacity += kLineBufferStep;
  void* grown = capacity <= INT32_MAX ? std::realloc(line_, size_t(capacity)) : nullptr;
  if (grown == nullptr) {
    terminal_->ResetMode(0);
    std::fputs("Fatal error..\n", stderr);
    std::fprintf(stderr, "%s\n", "Can't extend readline length");
    std::fputs("...now exiting to system ...\n", stderr);
    std::exit(1);
  }
  line_ = static_cast<char*>(grown);
  capacity_ = static_cast<int32_t>(capacity);
}

char* LineEditor::ReadPlainLine() {
  for (;;) {
    const int32_t ch = std::fgetc(input_);
    if (ch == EOF) {
      // A last line without a newline is still returned; only an empty rest means the end of
      // input.
      if (end_ == 0) return nullptr;
      break;
    }
    if (ch == '\n') break;
    // One byte stays free for the NUL that HandOver writes, so a 512-byte buffer grows when it
    // holds 511 characters.
    if (end_ + 1 >= capacity_) GrowLineBuffer(capacity_ + kLineBufferStep);
    line_[end_++] = static_cast<char>(ch);
  }
  if (end_ > 0 && line_[end_ - 1] == '\r') --end_;
  return HandOver();
}

char* LineEditor::EditLine() {
  for (;;) {
    const int32_t key = ReadKey();
    if (key == kKeyTab) {
      const char blanks[kTabWidth + 1] = "    ";
      Insert(blanks, kTabWidth);
      continue;
    }
    if (isInsertable(key)) {
      const char ch = static_cast<char>(key);
      Insert(&ch, 1);
      if (ch == ')' || ch == ']') ShowMatch();
      continue;
    }
    switch (key) {
      case kKeyEndOfInput: return nullptr;
      case kKeyLineStart: MoveTo(0); break;
      case kKeyLeft:
        if (cursor_ > 0) MoveTo(cursor_ - 1);
        break;
      case kKeyDelete:
        // On an empty line this key ends the input; otherwise it deletes the character under the
        // cursor.
        if (end_ == 0) return nullptr;
        DeleteAt();
        break;
      case kKeyLineEnd: MoveTo(end_); break;
      case kKeyRight:
        if (cursor_ < end_) MoveTo(cursor_ + 1);
        break;
      case kKeyBackspace:
      case kKeyRubout: DeleteBefore(); break;
      case kKeyNewline:
      // The whole line is taken, wherever the cursor stands in it.
      case kKeyReturn: Write("\n", 1); return HandOver();
      case kKeyKillToEnd: KillFrom(cursor_); break;
      case kKeyRedraw:
      case kKeyRedrawToo:
        Write("\n", 1);
        Redraw();
        break;
      case kKeyDown:
        // Browsing starts outside the history. With "a" and then "b" stored, Up, Up, Down shows b,
        // a, b; another Down leaves the history with an empty line, and one more rings the bell.
        if (browsing_ == nullptr) {
          Bell();
        } else if (browsing_->newer != nullptr) {
          browsing_ = browsing_->newer;
          LoadHistoryLine(browsing_);
        } else {
          browsing_ = nullptr;
          LoadHistoryLine(nullptr);
        }
        break;
      case kKeyUp:
        if (browsing_ == nullptr && newest_ != nullptr) {
          browsing_ = newest_;
          LoadHistoryLine(browsing_);
        } else if (browsing_ != nullptr && browsing_->older != nullptr) {
          browsing_ = browsing_->older;
          LoadHistoryLine(browsing_);
        } else {
          Bell();
        }
        break;
      case kKeyKillLine:
        MoveTo(0);
        KillFrom(0);
        break;
      case kKeyKillWord: {
        // Blanks before the cursor are skipped first, then the word: at the end of "cat dog  " the
        // position becomes 4.
        int32_t position = cursor_;
        while (position > 0 && line_[position - 1] == ' ') --position;
        while (position > 0 && line_[position - 1] != ' ') --position;
        MoveTo(position);
        KillFrom(position);
        break;
      }
      default: break;
    }
  }
}

// Grows by at most one step, so count must not exceed 512. After the new text the shifted tail is
// written again and the cursor backed over it: putting b into "ac" at 1 writes "b", "c" and one
// backspace.
void LineEditor::Insert(const char* text, int32_t count) {
  if (end_ + count >= capacity_) GrowLineBuffer(capacity_ + kLineBufferStep);
  std::memmove(line_ + cursor_ + count, line_ + cursor_, size_t(end_ - cursor_));
  std::memcpy(line_ + cursor_, text, size_t(count));
  Write(text, count);
  cursor_ += count;
  end_ += count;
  line_[end_] = '\0';
  if (cursor_ < end_) {
    Write(line_ + cursor_, end_ - cursor_);
    WriteRepeated('\b', end_ - cursor_);
  }
}

// Shows the '(' or '[' that the character before the cursor closes: nested
// pairs of its kind are counted and quoted text is skipped. The bell rings
// when there is none.
void LineEditor::ShowMatch() {
  const char close = line_[cursor_ - 1];
  const char open = close == ')' ? '(' : '[';
  int32_t depth = 0;
  int32_t match = -1;
  // The scan starts on the closing character itself, which brings depth to 1. In "(a(b))" depth
  // goes 1, 2, 1, 0 and the match is at 0. A quote without a partner ends the search.
  for (int32_t i = cursor_ - 1; i >= 0 && match < 0; --i) {
    const char ch = line_[i];
    if (ch == '"' || ch == '\'') {
      int32_t quote = i - 1;
      while (quote >= 0 && line_[quote] != ch) --quote;
      if (quote < 0) break;
      i = quote;
    } else if (ch == close) {
      ++depth;
    } else if (ch == open && --depth == 0) {
      match = i;
    }
  }
  if (match < 0) {
    Bell();
    return;
  }
  // The screen cursor goes back to the match, waits, and returns by rewriting the same text;
  // cursor_ does not change.
  WriteRepeated('\b', cursor_ - match);
  terminal_->Linger();
  Write(line_ + match, cursor_ - match);
}

void LineEditor::DeleteBefore() {
  if (cursor_ == 0) return;
  Write("\b", 1);
  --cursor_;
  DeleteAt();
}

void LineEditor::DeleteAt() {
  if (cursor_ >= end_) return;
  // The count takes in the terminating NUL. On screen the tail moves left and a blank covers the
  // old last column, hence one backspace more than the tail is long.
  std::memmove(line_ + cursor_, line_ + cursor_ + 1, size_t(end_ - cursor_));
  --end_;
  Write(line_ + cursor_, end_ - cursor_);
  Write(" ", 1);
  WriteRepeated('\b', end_ - cursor_ + 1);
}

// The cursor must already stand at position, since blanks are written from where it is and cursor_
// is not adjusted.
void LineEditor::KillFrom(int32_t position) {
  WriteRepeated(' ', end_ - position);
  WriteRepeated('\b', end_ - position);
  end_ = position;
  line_[end_] = '\0';
}

void LineEditor::MoveTo(int32_t position) {
  if (position < cursor_) {
    WriteRepeated('\b', cursor_ - position);
  } else if (position > cursor_) {
    // Moving right rewrites the characters passed over, which advances the screen cursor without
    // changing what is shown.
    Write(line_ + cursor_, position - cursor_);
  }
  cursor_ = position;
}

void LineEditor::ClearLine() {
  const int32_t promptLength = int32_t(std::strlen(prompt_));
  Write("\r", 1);
  // The blanks must cover the old text, so this comes before end_ is reset.
  WriteRepeated(' ', promptLength + end_);
  Write("\r", 1);
  Write(prompt_, promptLength);
  cursor_ = 0;
  end_ = 0;
  line_[0] = '\0';
}

void LineEditor::LoadHistoryLine(const HistoryEntry* entry) {
  ClearLine();
  if (entry == nullptr) return;
  const int32_t length = int32_t(std::strlen(entry->text));
  if (length >= capacity_) GrowLineBuffer(length + 1);
  std::memcpy(line_, entry->text, size_t(length) + 1);
  cursor_ = length;
  end_ = length;
  Write(line_, length);
}

void LineEditor::Redraw() {
  Write(prompt_, int32_t(std::strlen(prompt_)));
  Write(line_, end_);
  WriteRepeated('\b', end_ - cursor_);
}

void LineEditor::Bell() { terminal_->WriteChar(kKeyBell); }

void LineEditor::Write(const char* text, int32_t length) {
  if (length > 0) terminal_->WriteText(text, length);
}

void LineEditor::WriteRepeated(char ch, int32_t count) {
  char run[64];
  std::memset(run, ch, sizeof run);
  while (count > 0) {
    const int32_t part = count < int32_t(sizeof run) ? count : int32_t(sizeof run);
    Write(run, part);
    count -= part;
  }
}

void LineEditor::AddHistory(const char* line) {
  if (line == nullptr) return;
  const size_t size = std::strlen(line) + 1;
  // The copy is made before the list is touched, so a failed allocation leaves the history as it
  // was.
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy == nullptr) return;
  std::memcpy(copy, line, size);
  HistoryEntry* entry;
  if (historyCount_ >= kHistoryLimit) {
    entry = oldest_;
    // At the limit the oldest entry is unlinked and its node reused for the new text, so the count
    // stays at 500 while the total goes on rising.
    oldest_ = entry->newer;
    oldest_->older = nullptr;
    std::free(entry->text);
    // No browse can point at the reused entry: a browse lasts one line, and
    // entries are added between lines.
  } else {
    entry = new HistoryEntry{};
    ++historyCount_;
  }
  entry->text = copy;
  entry->older = newest_;
  entry->newer = nullptr;
  if (newest_ != nullptr) newest_->newer = entry;
  newest_ = entry;
  if (oldest_ == nullptr) oldest_ = entry;
  ++historyTotal_;
}

const char* LineEditor::HistoryLine(int32_t age) const {
  const HistoryEntry* entry = newest_;
  for (int32_t i = 0; entry != nullptr && i < age; ++i) entry = entry->older;
  // A negative age skips the loop and is turned into null here.
  return entry != nullptr && age >= 0 ? entry->text : nullptr;
}

// ---------------------------------------------------------------------------
// The process's editor and the console source.

LineEditor& consoleLineEditor() {
  // Made on first use and never deleted; the terminal checks are therefore done just once.
  static LineEditor* editor = [] {
    const bool terminal = StandardInputIsTerminal();
    ConsoleTerminal* output =
        terminal && StandardOutputIsTerminal() ? echoingTerminal() : silentTerminal();
    return new LineEditor(stdin, output, terminal);
  }();
  return *editor;
}

char* readConsoleLine(const char* prompt) { return consoleLineEditor().ReadLine(prompt); }

void addHistory(const char* line) { consoleLineEditor().AddHistory(line); }

namespace {

LineEditor* gConsoleEditor = nullptr;
// The last line given to the preprocessor, owned here and freed when the next is asked for.
char* gConsoleLine = nullptr;

// The preprocessor keeps a line only until it asks for the next one.
const char* readLineForConsole(const char* prompt) {
  std::free(gConsoleLine);
  gConsoleLine = gConsoleEditor->ReadLine(prompt);
  return gConsoleLine;
}

void addConsoleHistory(const char* line) { gConsoleEditor->AddHistory(line); }

}  // namespace

void useLineEditorForConsole(LineEditor* editor) {
  // The editor is set before the callbacks are installed, as they use it without a null check. It
  // is borrowed and must outlive its use as the console source.
  gConsoleEditor = editor != nullptr ? editor : &consoleLineEditor();
  setConsoleInput(readLineForConsole, addConsoleHistory);
}
