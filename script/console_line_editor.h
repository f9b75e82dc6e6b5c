// The console's line editor: reads one line at a time for the interpreter's
// interactive console, with cursor movement, deletion, word and line
// killing, and a history of the last 500 lines browsed with the arrow keys.
//
// Keys are bytes read with fgetc; the escape sequences of the four arrow
// keys (ESC '[' A/B/C/D) become the codes of Ctrl-P, Ctrl-N, Ctrl-F and
// Ctrl-B. The editor's terminal output (prompt, echo, redraws, bell) goes
// through a ConsoleTerminal, which by default writes nothing: the editing
// rules are the same whether anybody sees them or not.
//
// Input that is not a terminal (a pipe, a file) is read without editing:
// each line is taken as it comes, up to its newline.
#pragma once

#include <cstdint>
#include <cstdio>

// Key codes of the editor.
enum ConsoleKey : int32_t {
  kKeyEndOfInput = -1,
  kKeyLineStart = 1,  // Ctrl-A
  kKeyLeft = 2,       // Ctrl-B, left arrow
  kKeyDelete = 4,     // Ctrl-D
  kKeyLineEnd = 5,    // Ctrl-E
  kKeyRight = 6,      // Ctrl-F, right arrow
  kKeyBell = 7,
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyNewline = 10,
  kKeyKillToEnd = 11,  // Ctrl-K
  kKeyRedraw = 12,     // Ctrl-L
  kKeyReturn = 13,
  kKeyDown = 14,       // Ctrl-N, down arrow
  kKeyUp = 16,         // Ctrl-P, up arrow
  kKeyRedrawToo = 18,  // Ctrl-R
  kKeyKillLine = 21,   // Ctrl-U
  kKeyKillWord = 23,   // Ctrl-W
  kKeyEscape = 27,
  kKeyRubout = 127,
};

inline constexpr int32_t kLineBufferStep = 512;
inline constexpr int32_t kHistoryLimit = 500;
// Spaces a Tab inserts.
inline constexpr int32_t kTabWidth = 4;

// The editor's four output operations. The defaults write nothing (the
// first returns 0, the others their argument).
class ConsoleTerminal {
public:
  virtual ~ConsoleTerminal() = default;
  virtual int32_t WriteText(const char* text, int32_t length);
  virtual int32_t WriteChar(int32_t ch);
  // Puts the terminal into the mode the editor reads keys in, and back.
  virtual int32_t SetMode(int32_t mode);
  virtual int32_t ResetMode(int32_t mode);
  // Holds a shown match on the screen for a moment.
  virtual void Linger();
};

// A terminal on the standard streams that echoes for real: key-at-a-time
// input without the terminal's own echo while a line is edited, and the
// editor's output on the standard output.
ConsoleTerminal* echoingTerminal();
// The one that writes nothing.
ConsoleTerminal* silentTerminal();

class LineEditor {
public:
  // editing false reads lines as they come, without editing. The editor
  // neither owns nor closes input or terminal.
  LineEditor(FILE* input, ConsoleTerminal* terminal, bool editing);
  ~LineEditor();
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // The next line without its newline, in a heap block (std::malloc) the
  // caller owns and frees with std::free, cut to the line's length plus two
  // bytes (room for a newline and the NUL). Null at the end of input.
  char* ReadLine(const char* prompt);

  // Stores a copy of the line as the newest history entry; with 500 stored,
  // the oldest goes.
  void AddHistory(const char* line);
  int32_t HistoryCount() const { return historyCount_; }
  // Lines ever added.
  int64_t HistoryTotal() const { return historyTotal_; }
  // The entry age steps older than the newest (0 the newest); null past the
  // oldest.
  const char* HistoryLine(int32_t age) const;

private:
  struct HistoryEntry {
    char* text;
    HistoryEntry* older;
    HistoryEntry* newer;
  };

  int32_t ReadKey();
  char* EditLine();
  char* ReadPlainLine();
  char* HandOver();
  void GrowLineBuffer(int32_t needed);

  void Insert(const char* text, int32_t count);
  void ShowMatch();
  void DeleteBefore();
  void DeleteAt();
  void KillFrom(int32_t position);
  void MoveTo(int32_t position);
  void ClearLine();
  void LoadHistoryLine(const HistoryEntry* entry);
  void Redraw();
  void Bell();
  void Write(const char* text, int32_t length);
  void WriteRepeated(char ch, int32_t count);

  FILE* input_;
  ConsoleTerminal* terminal_;
  bool editing_;
  const char* prompt_ = "";

  char* line_ = nullptr;
  int32_t capacity_ = 0;  // 0 once the buffer is handed to the caller
  int32_t cursor_ = 0;
  int32_t end_ = 0;
  const HistoryEntry* browsing_ = nullptr;

  HistoryEntry* newest_ = nullptr;
  HistoryEntry* oldest_ = nullptr;
  int32_t historyCount_ = 0;
  int64_t historyTotal_ = 0;
};

// The process's editor, over the standard input: editing when the input is
// a terminal, echoing when the output is one too.
LineEditor& consoleLineEditor();
char* readConsoleLine(const char* prompt);
void addHistory(const char* line);

// Makes the editor the reader of the preprocessor's console source; the
// history then receives every non-empty line the console reads. Null puts
// the process's editor in.
void useLineEditorForConsole(LineEditor* editor);
