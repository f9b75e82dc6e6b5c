/*
 * Pins down how String behaves in memory and how it is read from game data. The first half builds,
 * changes, searches and compares strings, and keeps checking one distinction: a String with no
 * text block is not the same as one holding an allocated empty text. The second half writes bytes
 * with ByteWriter and the game string writers, opens them as streams and reads them back with Read
 * or ReadGameString. Two process-wide switches choose the stored form there, so those tests run in
 * a fixture that saves and restores them. A failed read has to return false, set the SDL error and
 * leave the String without text.
 */
#include "utils/string.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"
#include "utils/game_data.h"

namespace {

// A String has a text block exactly when it does not equal the null text.
bool HasText(const String& s) { return !s.Equals(static_cast<const char*>(nullptr)); }

// Copies Length() bytes instead of stopping at the first NUL, so a wrong length or a zero inside
// the text shows up in the comparison.
std::string Contents(const String& s) {
  return std::string(s.Text(), static_cast<size_t>(s.Length()));
}

// Restores the process-wide string switches after each test.
class GameStringTest : public ::testing::Test {
protected:
  void SetUp() override {
    saved_prefixed_ = LengthPrefixedStrings();
    saved_scrambled_ = ScrambledStrings();
    // SDL keeps its error text until it is cleared, so one left by an earlier test would make
    // ErrorSet() true here.
    SDL_ClearError();
  }
  void TearDown() override {
    SetLengthPrefixedStrings(saved_prefixed_);
    SetScrambledStrings(saved_scrambled_);
  }
  static void UseForm(GameStringForm form) {
    // Three forms map onto two switches: scrambled text is also length-prefixed and turns both on,
    // while the NUL-terminated form turns both off.
    SetLengthPrefixedStrings(form != GameStringForm::kNulTerminated);
    SetScrambledStrings(form == GameStringForm::kScrambled);
  }
  static bool ErrorSet() { return SDL_GetError()[0] != '\0'; }

private:
  bool saved_prefixed_ = false;
  bool saved_scrambled_ = false;
};

// ---------------------------------------------------------------------------
// Construction and access

TEST(StringConstruction, DefaultAndNullHaveNoText) {
  String none;
  String null_text(nullptr);
  for (const String* s : {&none, &null_text}) {
    EXPECT_FALSE(HasText(*s));
    EXPECT_EQ(s->Length(), 0);
    // Text() gives a readable "" even without a block, so callers can't use it to tell the two
    // empty states apart.
    ASSERT_NE(s->Text(), nullptr);
    EXPECT_STREQ(s->Text(), "");
  }
}

TEST(StringConstruction, MaxLimitsTheCopy) {
  struct Row {
    const char* name;
    const char* text;
    int32_t max;
    const char* expected;
  } rows[] = {
      {"no limit", "actor", 0, "actor"},          {"negative max copies all", "actor", -3, "actor"},
      {"max below length", "actor", 3, "act"},    {"max equal length", "actor", 5, "actor"},
      {"max above length", "actor", 50, "actor"}, {"empty text", "", 4, ""},
  };
  for (const Row& row : rows) {
    // Only a positive max cuts the text: 3 turns "actor" into "act", while 0 and -3 both copy all
    // five characters.
    String s(row.text, row.max);
    EXPECT_STREQ(s.Text(), row.expected) << row.name;
    EXPECT_EQ(s.Length(), static_cast<int32_t>(strlen(row.expected))) << row.name;
  }
}

TEST(StringConstruction, FixedFieldWithoutNulIsNotReadPastMax) {
  // A heap block of exactly four bytes and no NUL: AddressSanitizer reports
  // any look beyond it.
  std::unique_ptr<char[]> field(new char[4]{'n', 'a', 'm', 'e'});
  String s(field.get(), 4);
  EXPECT_EQ(Contents(s), "name");
  // Index 4 lies in the String's own block, which has room for a terminator the field lacks.
  EXPECT_EQ(s.Text()[4], '\0');
}

TEST(StringConstruction, CopyAlwaysAllocates) {
  String none;
  String copy(none);
  // Copying isn't neutral for a String without text: the copy gets an allocated empty text and so
  // no longer equals the null text.
  EXPECT_TRUE(HasText(copy));
  EXPECT_EQ(copy.Length(), 0);

  String original("tile");
  String second(original);
  EXPECT_NE(second.Text(), original.Text());
  EXPECT_STREQ(second.Text(), "tile");
}

TEST(StringConstruction, MoveKeepsTextPresence) {
  String with("path");
  const char* block = with.Text();
  String moved(std::move(with));
  // The same address shows that the block itself was handed over. The source is left without text,
  // and moving from a String without text allocates nothing, unlike copying one.
  EXPECT_EQ(moved.Text(), block);
  EXPECT_FALSE(HasText(with));  // NOLINT(bugprone-use-after-move)

  String none;
  String moved_none(std::move(none));
  EXPECT_FALSE(HasText(moved_none));
}

TEST(StringAccess, CharAtBounds) {
  String s("abc");
  EXPECT_EQ(s.CharAt(0), 'a');
  EXPECT_EQ(s.CharAt(2), 'c');
  // The index equal to the length and the ones outside the text give 0, so a caller can scan
  // forward until it meets 0.
  EXPECT_EQ(s.CharAt(3), 0);
  EXPECT_EQ(s.CharAt(-1), 0);
  EXPECT_EQ(String().CharAt(0), 0);
}

// ---------------------------------------------------------------------------
// Assignment and growth

TEST(StringAssign, FromStringSharingNoTextStaysWithout) {
  String target;
  String source;
  // With no text on either side nothing is allocated. The next test covers the other case, where a
  // target that had text ends up with an allocated empty one.
  target.Assign(source);
  EXPECT_FALSE(HasText(target));

  String self("same");
  const char* block = self.Text();
  self.Assign(self);
  EXPECT_EQ(self.Text(), block);
  EXPECT_STREQ(self.Text(), "same");
}

TEST(StringAssign, FromStringWithoutTextGivesAllocatedEmpty) {
  String target("old");
  target.Assign(String());
  EXPECT_TRUE(HasText(target));
  EXPECT_EQ(target.Length(), 0);
}

TEST(StringAssign, FromText) {
  String s("old");
  // A null pointer leaves the old text in place, while "" below drops the block altogether. The
  // two are not interchangeable.
  s.Assign(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.Text(), "old");

  s.Assign("");
  EXPECT_FALSE(HasText(s));

  s.Assign("new text");
  EXPECT_EQ(Contents(s), "new text");
}

TEST(StringAssign, FromOwnText) {
  String s("prefix-tail");
  // The source points into the block being replaced, so its characters must be taken before that
  // block is freed or overwritten. Skipping the 7 characters of "prefix-" leaves "tail".
  s.Assign(s.Text() + 7);
  EXPECT_EQ(Contents(s), "tail");
  s.Assign(s.Text());
  EXPECT_EQ(Contents(s), "tail");
}

TEST(StringAppend, FromOwnText) {
  String s("ab");
  // The argument lies in the String's own block, which may have to grow, so the old characters
  // must stay readable until they are copied. In the next call offset 3 of "abab" is its last "b",
  // which gives "ababb".
  s.Append(s.Text());
  EXPECT_EQ(Contents(s), "abab");
  s.Append(s.Text() + 3);
  EXPECT_EQ(Contents(s), "ababb");
  s.Append(s);
  EXPECT_EQ(Contents(s), "ababbababb");
}

TEST(StringAppend, GrowsFromNothing) {
  String s;
  s.Append(static_cast<const char*>(nullptr));
  EXPECT_FALSE(HasText(s));

  s.Append("x");
  s.AppendChar('y');
  s.Append(String("z"));
  EXPECT_EQ(Contents(s), "xyz");
  EXPECT_EQ(s.Length(), 3);
}

TEST(StringAppend, ConcatLeavesOperandsAlone) {
  String head("actor");
  String joined = head.Concat(".clone");
  String again = joined.Concat(head);
  EXPECT_EQ(Contents(head), "actor");
  EXPECT_EQ(Contents(joined), "actor.clone");
  EXPECT_EQ(Contents(again), "actor.cloneactor");
  // Concat hands back an allocated text even when both sides have none, whereas Append of null
  // above leaves the String without one.
  EXPECT_TRUE(HasText(String().Concat(static_cast<const char*>(nullptr))));
}

// ---------------------------------------------------------------------------
// Search

TEST(StringSearch, Find) {
  // The text is 11 long with "one" at 0 and 8. A start must lie in 0 to 10: an empty needle is
  // found at 4, but not at 11.
  const String s("one two one");
  struct Row {
    const char* name;
    const char* needle;
    int32_t start;
    int32_t expected;
  } rows[] = {
      {"first occurrence", "one", 0, 0},
      {"from a later start", "one", 1, 8},
      {"not there", "three", 0, String::npos},
      {"empty needle at start", "", 4, 4},
      {"start at the length", "", 11, String::npos},
      {"start past the length", "one", 20, String::npos},
      {"negative start", "one", -1, String::npos},
      {"null needle", nullptr, 0, String::npos},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(s.Find(row.needle, row.start), row.expected) << row.name;
  }
  EXPECT_EQ(s.Find(String("two")), 4);
  // The length is 0 here, so start 0 is already at the length and is refused by the same rule.
  EXPECT_EQ(String().Find("", 0), String::npos);
}

TEST(StringSearch, FindCharAndFindLastChar) {
  const String s("a/b/c");
  EXPECT_EQ(s.FindChar('/'), 1);
  EXPECT_EQ(s.FindChar('/', 2), 3);
  EXPECT_EQ(s.FindChar('x'), String::npos);
  // Unlike Find, FindChar accepts a start at the length, because the terminator counts as a
  // character it can match.
  EXPECT_EQ(s.FindChar(0, 2), 5) << "the terminator is found at the length";
  EXPECT_EQ(s.FindChar('a', 5), String::npos);
  EXPECT_EQ(s.FindChar('a', -2), String::npos);

  EXPECT_EQ(s.FindLastChar('/'), 3);
  // The result is relative to start: the last slash is at index 3, and 3 - 2 gives 1. Add start to
  // get an index into the whole text.
  EXPECT_EQ(s.FindLastChar('/', 2), 1) << "counted from start";
  EXPECT_EQ(s.FindLastChar('x'), String::npos);
  EXPECT_EQ(String().FindLastChar('/'), String::npos);
}

TEST(StringSearch, Substring) {
  const String s("abcdef");
  struct Row {
    const char* name;
    int32_t start;
    int32_t count;
    const char* expected;
  } rows[] = {
      {"whole text", 0, 0, "abcdef"},
      {"middle", 2, 3, "cde"},
      {"negative count to the end", 4, -1, "ef"},
      {"count past the end", 4, 10, "ef"},
      {"start at the length", 6, 1, ""},
      {"negative start", -1, 3, ""},
  };
  for (const Row& row : rows) {
    // A count of 0 or less means up to the end, and a larger count is cut there: from 4 with count
    // 10 only "ef" remains. A start outside the text gives an empty result that still has a block.
    String sub = s.Substring(row.start, row.count);
    EXPECT_EQ(Contents(sub), row.expected) << row.name;
    EXPECT_TRUE(HasText(sub)) << row.name;
  }
  EXPECT_TRUE(HasText(String().Substring(0, 0)));
}

// ---------------------------------------------------------------------------
// Comparison

TEST(StringCompare, EqualsWithAndWithoutText) {
  String none1;
  String none2;
  String assigned_empty("x");
  // Assigning "" drops the block, so this String counts as having no text, while the copy below
  // gets an empty block.
  assigned_empty.Assign("");
  String allocated_empty(none1);  // copy: allocated empty text

  EXPECT_TRUE(none1.Equals(none2));
  EXPECT_TRUE(none1.Equals(assigned_empty));
  // Equals is not symmetric. A left side without text equals only another one without text, but an
  // allocated empty text on the left also matches a right side that has none. Swapping the
  // operands can change the answer.
  EXPECT_FALSE(none1.Equals(allocated_empty));
  EXPECT_TRUE(allocated_empty.Equals(none1));
  EXPECT_TRUE(none1.Differs(allocated_empty));

  EXPECT_TRUE(String("abc").Equals(String("abc")));
  EXPECT_FALSE(String("abc").Equals(String("abd")));
  EXPECT_FALSE(String("abc").Equals(String("ab")));
}

TEST(StringCompare, EqualsText) {
  // Null matches only a String without text, and "" matches only one with an empty block. HasText
  // relies on this.
  EXPECT_TRUE(String().Equals(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(String().Equals(""));
  EXPECT_FALSE(String("").Equals(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(String("").Equals(""));
  EXPECT_TRUE(String("Event Actor").Equals("Event Actor"));
  EXPECT_TRUE(String("Event Actor").Differs("Event actor"));
}

// ---------------------------------------------------------------------------
// Unscrambling

TEST(StringUnscramble, SingleCharacterOnlyTakesTheConstant) {
  // One character has no predecessor to be combined with, so the constant alone is XORed in, and
  // XORing it again restores the 'q'.
  const char stored[] = {static_cast<char>('q' ^ kScrambleConstant), 0};
  String s(stored);
  s.Unscramble();
  EXPECT_EQ(Contents(s), "q");
}

TEST(StringUnscramble, UndoesTheWriter) {
  // The text of three 0x5A bytes scrambles to 00 5A 00, since the first byte cancels the constant
  // and the third cancels its predecessor. Appending that as C text would stop at once.
  for (const char* text : {"ab", "Collide Actor", "\x5A\x5A\x5A", "~!@#$%^&*()"}) {
    const std::vector<uint8_t> scrambled = ScrambleText(text);
    // Scrambled bytes may be 0, so they go in one by one.
    String s;
    for (uint8_t byte : scrambled) {
      s.AppendChar(static_cast<char>(byte));
    }
    // Checks that AppendChar counted zero bytes as characters; otherwise the unscrambling below
    // would work on a shorter text.
    ASSERT_EQ(s.Length(), static_cast<int32_t>(strlen(text))) << text;
    s.Unscramble();
    EXPECT_EQ(Contents(s), text);
  }
  String none;
  none.Unscramble();
  EXPECT_FALSE(HasText(none));
}

// ---------------------------------------------------------------------------
// Reading game strings

TEST_F(GameStringTest, ScrambledLayoutByteByByte) {
  // "abc": the first byte takes the constant, each later byte its scrambled
  // predecessor; the terminator follows and is counted.
  const uint8_t s0 = 'a' ^ kScrambleConstant;
  // With the constant 0x5A, 'a' (0x61) becomes 0x3B, 'b' (0x62) becomes 0x59 and 'c' (0x63)
  // becomes 0x3A.
  const uint8_t s1 = 'b' ^ s0;
  const uint8_t s2 = 'c' ^ s1;
  ByteWriter by_hand;
  // The length 4 covers three characters and the terminator, which is stored as a plain 0 and not
  // scrambled. The reader drops it again, hence Length() 3 below.
  by_hand.U16(4).U8(s0).U8(s1).U8(s2).U8(0);

  ByteWriter written;
  WriteScrambledString(written, "abc");
  EXPECT_EQ(written.Bytes(), by_hand.Bytes());

  UseForm(GameStringForm::kScrambled);
  StreamHandle stream = by_hand.OpenStream();
  String s;
  ASSERT_TRUE(ReadGameString(stream.get(), s));
  EXPECT_EQ(Contents(s), "abc");
  EXPECT_EQ(s.Length(), 3);
}

TEST_F(GameStringTest, PlainLayoutByteByByte) {
  ByteWriter written;
  WriteLengthPrefixedString(written, "ab");
  WriteNulTerminatedString(written, "cd");
  // The length comes low byte first and counts the terminator: 3 for "ab". The NUL-terminated "cd"
  // follows with no length at all.
  EXPECT_EQ(written.Bytes(), (std::vector<uint8_t>{3, 0, 'a', 'b', 0, 'c', 'd', 0}));
}

TEST_F(GameStringTest, EveryFormReadsBackInSequence) {
  // The 300-character text needs both bytes of the length, and the empty one checks that a string
  // without characters doesn't upset the next.
  const std::vector<std::string> texts = {"Event Actor", "", "x", "spaces and\ttabs",
                                          std::string(300, 'k')};
  for (GameStringForm form : {GameStringForm::kLengthPrefixed, GameStringForm::kNulTerminated,
                              GameStringForm::kScrambled}) {
    ByteWriter writer;
    for (const std::string& text : texts) {
      WriteGameString(writer, text, form);
    }
    // A marker behind the last string: a reader that took one byte too many or too few would find
    // a different value here.
    writer.U32(0xDEADBEEF);
    UseForm(form);
    StreamHandle stream = writer.OpenStream();
    for (const std::string& text : texts) {
      String s;
      ASSERT_TRUE(ReadGameString(stream.get(), s)) << static_cast<int>(form);
      EXPECT_EQ(Contents(s), text) << static_cast<int>(form);
    }
    uint32_t tail = 0;
    ASSERT_EQ(SDL_RWread(stream.get(), &tail, 4, 1), 1);
    EXPECT_EQ(SDL_SwapLE32(tail), 0xDEADBEEFu) << "each string consumed exactly its bytes";
    EXPECT_FALSE(ErrorSet());
  }
}

TEST_F(GameStringTest, ZeroLengthHasNoText) {
  for (bool scrambled : {false, true}) {
    ByteWriter writer;
    writer.U16(0);
    SetScrambledStrings(scrambled);
    StreamHandle stream = writer.OpenStream();
    String s("previous");
    // A length of zero is a successful read that yields no text and discards the previous one, so
    // success has to be judged by the return value and not by the text.
    ASSERT_TRUE(s.Read(stream.get()));
    EXPECT_FALSE(HasText(s)) << scrambled;
    EXPECT_EQ(s.Length(), 0);
  }
}

TEST_F(GameStringTest, TrailingZeroIsATerminator) {
  ByteWriter with;
  WriteLengthPrefixedString(with, "abc", true);
  ByteWriter without;
  WriteLengthPrefixedString(without, "abc", false);
  SetScrambledStrings(false);
  // The stored lengths are 4 and 3, yet both read as three characters, because one trailing zero
  // is dropped if present.
  for (const ByteWriter* writer : {&with, &without}) {
    StreamHandle stream = writer->OpenStream();
    String s;
    ASSERT_TRUE(s.Read(stream.get()));
    EXPECT_EQ(Contents(s), "abc");
    EXPECT_EQ(s.Length(), 3);
  }
}

TEST_F(GameStringTest, LastScrambledByteZeroKeepsItsCharacter) {
  // 'a' scrambles to 'a' ^ 0x5A = ';', and ';' XOR ';' is 0.
  const std::string text = std::string("a") + static_cast<char>('a' ^ kScrambleConstant);
  ASSERT_EQ(ScrambleText(text).back(), 0);

  ByteWriter writer;
  WriteScrambledString(writer, text);
  SetScrambledStrings(true);
  StreamHandle stream = writer.OpenStream();
  String s;
  ASSERT_TRUE(s.Read(stream.get()));
  // Stored are 3B 00 00. Only the last zero is dropped as the terminator, then 3B XOR 5A gives 'a'
  // and 00 XOR 3B gives ';'.
  EXPECT_EQ(Contents(s), text);

  // Without the terminator the reader takes the 0 for one and loses it.
  ByteWriter bare;
  bare.U16(2).Raw(ScrambleText(text));
  StreamHandle bare_stream = bare.OpenStream();
  ASSERT_TRUE(s.Read(bare_stream.get()));
  EXPECT_EQ(Contents(s), "a");
}

TEST_F(GameStringTest, ShortReadAtEveryPointFails) {
  ByteWriter writer;
  WriteLengthPrefixedString(writer, "cut");  // 2 length bytes, 4 stored bytes
  const std::vector<uint8_t>& whole = writer.Bytes();
  for (bool seekable : {true, false}) {
    // Of the 6 bytes, cuts 0 and 1 end inside the length and cuts 2 to 5 inside the stored text.
    // At 5 all of "cut" is there and just the terminator is missing, which still fails because the
    // length counts it.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
      SDL_ClearError();
      StreamHandle stream =
          seekable ? OpenMemoryStream(whole.data(), cut) : OpenUnseekableStream(whole.data(), cut);
      String s("stale");
      EXPECT_FALSE(s.Read(stream.get())) << "cut " << cut << " seekable " << seekable;
      EXPECT_TRUE(ErrorSet()) << "cut " << cut << " seekable " << seekable;
      EXPECT_FALSE(HasText(s)) << "cut " << cut << " seekable " << seekable;
      EXPECT_EQ(s.Length(), 0);
    }
  }
}

TEST_F(GameStringTest, LengthBeyondTheDataFailsAndKeepsThePosition) {
  ByteWriter writer;
  // The length claims 65535 bytes where 16 follow.
  writer.U16(0xFFFF).Raw("only a few bytes");
  StreamHandle stream = writer.OpenStream();
  String s;
  EXPECT_FALSE(s.Read(stream.get()));
  EXPECT_TRUE(ErrorSet());
  EXPECT_FALSE(HasText(s));
  EXPECT_EQ(SDL_RWtell(stream.get()), 2) << "the refusal does not move past the length";
}

TEST_F(GameStringTest, GameStringFollowsTheSwitch) {
  ByteWriter writer;
  WriteLengthPrefixedString(writer, "AB");
  // Stored as 03 00 'A' 'B' 00; read NUL-terminated, the length's high byte
  // ends a first string of one character.
  SetLengthPrefixedStrings(false);
  StreamHandle stream = writer.OpenStream();
  String s;
  ASSERT_TRUE(ReadGameString(stream.get(), s));
  EXPECT_EQ(Contents(s), "\x03");
  // The first read used up 03 00, so this one starts at 'A' and ends at the stored terminator.
  ASSERT_TRUE(ReadGameString(stream.get(), s));
  EXPECT_EQ(Contents(s), "AB");
}

// The end of the data before a string's terminator is a short read, as it
// is inside a length-prefixed string: the string is refused, whether or not
// the stream can seek, and a reader looping over names stops there.
TEST_F(GameStringTest, NulTerminatedCutShortByTheEndOfDataFails) {
  SetLengthPrefixedStrings(false);
  ByteWriter writer;
  WriteNulTerminatedString(writer, "whole");
  writer.Raw("unterminated");
  for (const bool seekable : {true, false}) {
    SDL_ClearError();
    StreamHandle stream = seekable ? writer.OpenStream() : OpenUnseekableStream(writer.Bytes());
    String s("stale");
    ASSERT_TRUE(ReadGameString(stream.get(), s));
    EXPECT_EQ(Contents(s), "whole");
    EXPECT_FALSE(ErrorSet());

    // The twelve characters left have no terminator. They are not handed out as a partial string,
    // and "whole" from the read before must be gone too.
    EXPECT_FALSE(ReadGameString(stream.get(), s)) << "seekable " << seekable;
    EXPECT_TRUE(ErrorSet()) << "seekable " << seekable;
    EXPECT_FALSE(HasText(s)) << "nothing undelivered is used";

    // Cleared so that the next failure has to set an error of its own at the very end of the data.
    SDL_ClearError();
    EXPECT_FALSE(ReadGameString(stream.get(), s)) << "nothing left, seekable " << seekable;
    EXPECT_TRUE(ErrorSet()) << "seekable " << seekable;
    EXPECT_FALSE(HasText(s));
  }
}

TEST_F(GameStringTest, NulTerminatedScrambleSwitchHasNoEffect) {
  SetLengthPrefixedStrings(false);
  // The scramble switch matters only for length-prefixed strings, so turning it on must leave this
  // text unchanged.
  SetScrambledStrings(true);
  ByteWriter writer;
  WriteNulTerminatedString(writer, "plain");
  StreamHandle stream = writer.OpenStream();
  String s;
  ASSERT_TRUE(ReadGameString(stream.get(), s));
  EXPECT_EQ(Contents(s), "plain");
}

TEST(ReadByteTest, EndOfDataGivesMinusOne) {
  ByteWriter writer;
  writer.U8(0).U8(0xFF);
  StreamHandle stream = writer.OpenStream();
  EXPECT_EQ(ReadByte(stream.get()), 0);
  // A stored 0xFF has to come back as 255. If it were sign-extended it would be -1 and look like
  // the end of the data.
  EXPECT_EQ(ReadByte(stream.get()), 0xFF);
  EXPECT_EQ(ReadByte(stream.get()), -1);
}

}  // namespace
