// The console's line editor, fed keys through a memory stream and watched
// through a terminal that records what the editor writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "script/console_line_editor.h"
#include "script/preprocessor.h"

namespace {

using namespace std::string_literals;

// Records every write; the bell shows as '\a'.
class RecordingTerminal final : public ConsoleTerminal {
public:
  int32_t WriteText(const char* text, int32_t length) override {
    written.append(text, size_t(length));
    return 0;
  }
  int32_t WriteChar(int32_t ch) override {
    written += char(ch);
    if (ch == kKeyBell) ++bells;
    return ch;
  }
  // Only counts the call and touches no real terminal; the tests expect one SetMode and one
  // ResetMode for each line read.
  int32_t SetMode(int32_t mode) override {
    ++modeSets;
    return mode;
  }
  int32_t ResetMode(int32_t mode) override {
    ++modeResets;
    return mode;
  }
  std::string written;
  int32_t bells = 0;
  int32_t modeSets = 0;
  int32_t modeResets = 0;
};

struct StreamCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// An editor over the keys, editing unless told otherwise.
class Keys {
public:
  // The size is passed to fmemopen, so a zero byte among the keys is read like any other. The
  // stream reads from bytes_ itself, which must not change while the editor is in use.
  explicit Keys(const std::string& keys, bool editing = true)
      : bytes_(keys),
        stream_(fmemopen(bytes_.data(), bytes_.size(), "r")),
        editor_(stream_.get(), &terminal_, editing) {}

  // The next line, or "<none>" at the end of input.
  std::string Line(const char* prompt = "1) ") {
    char* line = editor_.ReadLine(prompt);
    if (line == nullptr) return "<none>";
    // The block from ReadLine belongs to the caller; the text is copied so that the block can be
    // freed here.
    std::string text(line);
    std::free(line);
    return text;
  }
  LineEditor& Editor() { return editor_; }
  RecordingTerminal& Terminal() { return terminal_; }

private:
  // The order matters: members are built from the top and destroyed from the bottom, so the bytes
  // outlive the stream that reads them, and stream and terminal outlive the editor that was given
  // pointers to them.
  std::string bytes_;
  std::unique_ptr<FILE, StreamCloser> stream_;
  RecordingTerminal terminal_;
  LineEditor editor_;
};

const std::string kUp = "\x1b[A";
const std::string kDown = "\x1b[B";
const std::string kRight = "\x1b[C";
const std::string kLeft = "\x1b[D";

struct EditCase {
  const char* label;
  // A std::string and not a char pointer, since one row has a zero byte among its keys.
  std::string keys;
  const char* line;
};

void PrintTo(const EditCase& row, std::ostream* out) { *out << row.label; }

// Some keys are split into adjacent literals because a hex escape takes every hex digit after it:
// \x01a would be one character. The s suffix keeps the bytes after \x00. In the row with two
// Ctrl-B before Ctrl-W the cursor stands after the b of bar; Ctrl-W goes back to the start of that
// word and cuts to the end of the line, so the ar after the cursor goes too.
const EditCase kEditCases[] = {
    {"Enter returns the line", "abc\n", "abc"},
    {"Return ends a line too", "abc\r", "abc"},
    {"left arrow moves back for an insert", "ab" + kLeft + "X\n", "aXb"},
    {"Ctrl-B moves back", "ab\x02X\n", "aXb"},
    {"right arrow moves forward", "abc\x01" + kRight + "X\n", "aXbc"},
    {"Ctrl-F stops at the end", "ab\x06\x06X\n", "abX"},
    {"left stops at the start", "a" + kLeft + kLeft + "X\n", "Xa"},
    {"Ctrl-A then Ctrl-K empties the line", "ab\x01\x0b\n", ""},
    {"Ctrl-K keeps what is before the cursor", "abcd\x02\x02\x0b\n", "ab"},
    {"Ctrl-E goes to the end",
     "bc\x01"
     "a\x05"
     "d\n",
     "abcd"},
    {"Tab inserts four blanks", "a\tb\n", "a    b"},
    {"Ctrl-W after words leaves the first and its blank", "int foo\x17\n", "int "},
    {"Ctrl-W skips blanks first", "int foo  \x17\n", "int "},
    {"Ctrl-W deletes to the end of the line", "int foo bar\x02\x02\x17\n", "int foo "},
    {"Ctrl-W at the start deletes the line", "abc\x01\x17\n", ""},
    {"Backspace deletes before the cursor", "abc\b\n", "ab"},
    {"DEL deletes before the cursor", "abc\x7f\n", "ab"},
    {"Backspace in the middle", "abc\x02\b\n", "ac"},
    {"Backspace at the start does nothing", "a\x01\bb\n", "ba"},
    {"Ctrl-D deletes at the cursor", "abc\x01\x04\n", "bc"},
    {"Ctrl-D at the end of a line does nothing", "abc\x04\n", "abc"},
    {"Ctrl-U clears the line", "abc\x15x\n", "x"},
    {"Ctrl-L keeps the line",
     "ab\x0c"
     "c\n",
     "abc"},
    {"other control bytes are ignored",
     "a\x03\x1a\x00"
     "b\n"s,
     "ab"},
    {"an escape before another byte gives that byte", "\x1bxa\n", "xa"},
    {"an unknown escape sequence gives its last byte", "\x1b[Za\n", "Za"},
    {"bytes above 127 are inserted", "\xe9t\xe9\n", "\xe9t\xe9"},
    {"a line ended by the input is no line", "abc", "<none>"},
    {"Ctrl-D on an empty line ends the input",
     "\x04"
     "abc\n",
     "<none>"},
    {"the end of input returns none", "", "<none>"},
    {"down arrow without a browse rings and keeps the line", "ab" + kDown + "\n", "ab"},
    {"up arrow without a history rings and keeps the line", "ab" + kUp + "\n", "ab"},
};

class EditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditTest, EditsTheLine) {
  Keys keys(GetParam().keys);
  EXPECT_EQ(keys.Line(), GetParam().line);
}

// Turns a label into a name GoogleTest accepts, with '_' for each character that is no letter or
// digit. Labels in one table must still differ afterwards, as duplicate test names are refused.
std::string testName(const char* label) {
  std::string name;
  for (const char* c = label; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Keys, EditTest, ::testing::ValuesIn(kEditCases),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                           return testName(info.param.label);
                         });

TEST(LineEditorTest, TheLineComesBackWithTwoBytesToSpare) {
  Keys keys("abc\n");
  // Read directly, because Keys::Line would free the block before it could be checked. For "abc"
  // the block needs at least 5 bytes.
  char* line = keys.Editor().ReadLine("> ");
  ASSERT_NE(line, nullptr);
  EXPECT_STREQ(line, "abc");
  // What the preprocessor does with the spare bytes: under AddressSanitizer
  // a block cut any shorter fails here.
  line[3] = '\n';
  line[4] = '\0';
  EXPECT_STREQ(line, "abc\n");
  std::free(line);
}

TEST(LineEditorTest, EachLineWritesThePromptAndEndsWithANewline) {
  Keys keys("ab\ncd\n");
  EXPECT_EQ(keys.Line("1) "), "ab");
  EXPECT_EQ(keys.Line("2) "), "cd");
  EXPECT_EQ(keys.Terminal().written, "1) ab\n2) cd\n");
  EXPECT_EQ(keys.Terminal().modeSets, 2);
  EXPECT_EQ(keys.Terminal().modeResets, 2);
}

TEST(LineEditorTest, LongLinesGrowTheBuffer) {
  const std::string longLine(1500, 'x');
  // With its end byte this line takes 512 bytes and the next one 513, so the pair covers both
  // sides of that size.
  const std::string exact(511, 'y');
  const std::string over(512, 'z');
  // In the last line the cursor needs 2 of the 600 Ctrl-B presses to reach the start; the other
  // 598 must do nothing, so c lands before ab.
  Keys keys(longLine + "\n" + exact + "\n" + over + "\n" + "ab" + std::string(600, '\x02') + "c\n");
  EXPECT_EQ(keys.Line(), longLine);
  EXPECT_EQ(keys.Line(), exact);
  EXPECT_EQ(keys.Line(), over);
  EXPECT_EQ(keys.Line(), "cab");
}

TEST(LineEditorTest, TabsGrowTheBufferToo) {
  const std::string tabs(200, '\t');
  Keys keys(tabs + "\n");
  EXPECT_EQ(keys.Line(), std::string(800, ' '));
}

// The bell: after a ')' or ']' with nothing to match, and nowhere else in
// these lines.
struct MatchCase {
  const char* label;
  const char* keys;
  int32_t bells;
};

void PrintTo(const MatchCase& row, std::ostream* out) { *out << row.label; }

// A closer looks back for its partner. In ((x) it takes the inner parenthesis, and the outer one
// left open does not ring; in (x)) the second closer finds the only opener already used. Openers
// between quotes do not count, and in (") the lone quote ends the search before the parenthesis is
// reached.
const MatchCase kMatchCases[] = {
    {"a matched parenthesis", "f(x)\n", 0},
    {"an unmatched parenthesis", "x)\n", 1},
    {"a matched bracket", "a[1]\n", 0},
    {"an unmatched bracket", "a]\n", 1},
    {"a bracket does not match a parenthesis", "(]\n", 1},
    {"nested pairs are counted", "((x)\n", 0},
    {"nested pairs close in turn", "(x))\n", 1},
    {"quoted text is skipped", "f(\"(\")\n", 0},
    {"a quoted opener matches nothing", "\"(\")\n", 1},
    {"single quotes are skipped", "c = '(' )\n", 1},
    {"an unclosed quote stops the search", "(\")\n", 1},
};

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, RingsWhenNothingMatches) {
  Keys keys(GetParam().keys);
  keys.Line();
  EXPECT_EQ(keys.Terminal().bells, GetParam().bells);
}

INSTANTIATE_TEST_SUITE_P(Pairs, MatchTest, ::testing::ValuesIn(kMatchCases),
                         [](const ::testing::TestParamInfo<MatchCase>& info) {
                           return testName(info.param.label);
                         });

TEST(LineEditorTest, AShownMatchLeavesTheCursorAfterTheCloser) {
  Keys keys("f(x)y\n");
  // After the closer the cursor is at column 4 and the opener at column 1, hence three backspaces
  // and three characters written again. The empty prompt keeps other text out of the record.
  EXPECT_EQ(keys.Line(""), "f(x)y");
  // Back to the '(' and forward over it again, then the next character.
  EXPECT_EQ(keys.Terminal().written, "f(x)\b\b\b(x)y\n");
}

// History.

TEST(LineEditorHistoryTest, UpShowsTheNewestThenOlderEntries) {
  // One, two, three and four presses, each group on a new line, where browsing starts again at the
  // newest entry. Lines returned are not added to the history: if "third" were, two presses on the
  // next line would show it again.
  Keys keys(kUp + "\n" + kUp + kUp + "\n" + kUp + kUp + kUp + "\n" + kUp + kUp + kUp + kUp + "\n");
  LineEditor& editor = keys.Editor();
  editor.AddHistory("first");
  editor.AddHistory("second");
  editor.AddHistory("third");
  EXPECT_EQ(keys.Line(), "third");
  EXPECT_EQ(keys.Line(), "second");
  EXPECT_EQ(keys.Line(), "first");
  EXPECT_EQ(keys.Terminal().bells, 0);
  // One press past the oldest rings and keeps it.
  EXPECT_EQ(keys.Line(), "first");
  EXPECT_EQ(keys.Terminal().bells, 1);
}

TEST(LineEditorHistoryTest, DownComesBackToAnEmptyLine) {
  // The first line goes new, old, new; the second goes past the newest to an empty line and takes
  // x; the third presses down with no browse under way.
  Keys keys(kUp + kUp + kDown + "\n" + kUp + kDown + "x\n" + kDown + "y\n");
  LineEditor& editor = keys.Editor();
  editor.AddHistory("old");
  editor.AddHistory("new");
  EXPECT_EQ(keys.Line(), "new");
  EXPECT_EQ(keys.Line(), "x");
  EXPECT_EQ(keys.Terminal().bells, 0);
  // Not browsing: the bell.
  EXPECT_EQ(keys.Line(), "y");
  EXPECT_EQ(keys.Terminal().bells, 1);
}

TEST(LineEditorHistoryTest, AnEntryReplacesTheLineAndCanBeEdited) {
  // Typed text is replaced and the cursor ends up after the entry, so the ! is appended. The
  // second line fetches the entry again without the !, so the edit did not reach the stored entry.
  Keys keys("junk" + kUp + "!\n" + kUp + "\x01" + "#\n");
  LineEditor& editor = keys.Editor();
  editor.AddHistory("int x;");
  EXPECT_EQ(keys.Line(), "int x;!");
  // The edited line is no entry of the history.
  EXPECT_EQ(keys.Line(), "#int x;");
  EXPECT_EQ(editor.HistoryCount(), 1);
}

TEST(LineEditorHistoryTest, ALongEntryGrowsTheBuffer) {
  const std::string entry(1300, 'q');
  Keys keys(kUp + "\n");
  keys.Editor().AddHistory(entry.c_str());
  EXPECT_EQ(keys.Line(), entry);
}

TEST(LineEditorHistoryTest, KeepsTheNewest500) {
  std::string presses;
  for (int32_t i = 0; i < 501; ++i) presses += kUp;
  // The first line gets 500 presses, cut at a multiple of the three bytes each one takes; the
  // second gets all 501.
  Keys keys(presses.substr(0, 500 * kUp.size()) + "\n" + presses + "\n");
  LineEditor& editor = keys.Editor();
  for (int32_t i = 1; i <= 501; ++i) editor.AddHistory(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(editor.HistoryCount(), 500);
  EXPECT_EQ(editor.HistoryTotal(), 501);
  EXPECT_STREQ(editor.HistoryLine(0), "line 501");
  EXPECT_STREQ(editor.HistoryLine(499), "line 2");
  EXPECT_EQ(editor.HistoryLine(500), nullptr);
  // 500 presses reach the oldest without a bell; the 501st rings.
  EXPECT_EQ(keys.Line(), "line 2");
  EXPECT_EQ(keys.Terminal().bells, 0);
  EXPECT_EQ(keys.Line(), "line 2");
  EXPECT_EQ(keys.Terminal().bells, 1);
}

TEST(LineEditorHistoryTest, ReusedEntriesStayInOrder) {
  Keys keys("");
  LineEditor& editor = keys.Editor();
  // 1234 entries pass the limit of 500 twice over; age 0 must then give 1234 and age 499 must give
  // 735.
  for (int32_t i = 1; i <= 1234; ++i) editor.AddHistory(std::to_string(i).c_str());
  EXPECT_EQ(editor.HistoryCount(), 500);
  for (int32_t age = 0; age < 500; ++age)
    ASSERT_STREQ(editor.HistoryLine(age), std::to_string(1234 - age).c_str());
}

// Input that is not edited: lines as they come.

TEST(LineEditorPlainTest, ReadsLinesAsTheyCome) {
  // Without editing, the tab and Ctrl-A stay in the line as bytes, and the carriage return goes
  // with the newline. An empty line is not the end of input, and "last" is returned although no
  // newline follows it, unlike when editing.
  Keys keys(
      "a\tb\x01"
      "c\r\n"
      "int x;\n"
      "\n"
      "last",
      false);
  EXPECT_EQ(keys.Line(),
            "a\tb\x01"
            "c");
  EXPECT_EQ(keys.Line(), "int x;");
  EXPECT_EQ(keys.Line(), "");
  EXPECT_EQ(keys.Line(), "last");
  EXPECT_EQ(keys.Line(), "<none>");
  EXPECT_EQ(keys.Terminal().bells, 0);
}

TEST(LineEditorPlainTest, ReadsLongLines) {
  const std::string longLine(2000, 'p');
  Keys keys(longLine + "\n", false);
  EXPECT_EQ(keys.Line(), longLine);
}

// The editor as the preprocessor's console source.

TEST(LineEditorConsoleTest, FeedsTheConsoleAndItsHistory) {
  ASSERT_TRUE(initPreprocessor());
  Keys keys("int x;\n\n:rm x\n", false);
  useLineEditorForConsole(&keys.Editor());
  EXPECT_STREQ(nextSourceLine(), "int x;");
  EXPECT_TRUE(sourceLineEndsInput());
  EXPECT_STREQ(nextSourceLine(), "");
  EXPECT_STREQ(nextSourceLine(), ":rm x");
  // keys ends with the test, so the console is taken off its editor first.
  setConsoleInput(nullptr, nullptr);
  // Every non-empty line, as typed.
  EXPECT_EQ(keys.Editor().HistoryCount(), 2);
  EXPECT_STREQ(keys.Editor().HistoryLine(0), ":rm x");
  EXPECT_STREQ(keys.Editor().HistoryLine(1), "int x;");
}

}  // namespace
