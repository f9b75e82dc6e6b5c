// The scan engine behind fscanf and sscanf, over a string source and
// destinations in host memory that the tests lay out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/format_input.h"

namespace {

// A source over a text that stays at its end once it gets there.
class TextSource final : public ScanSource {
public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  int32_t Get() override {
    if (position_ >= text_.size()) return -1;
    // The cast keeps a byte of 0xff as 255, apart from the -1 that means the end of input.
    return static_cast<unsigned char>(text_[position_++]);
  }
  void GiveBack(int32_t ch) override {
    // Get does not advance at the end of the text, so giving back its -1 must not step back
    // either; otherwise the last character would be read twice.
    if (ch != -1 && position_ > 0) --position_;
  }
  std::string Rest() const { return text_.substr(position_); }

private:
  std::string text_;
  size_t position_ = 0;
};

// Destinations by kind: 'i' int, 'u' unsigned, 'h' short, 'f' float, 'd'
// double, 's' a char array of 16 bytes. Each starts filled with 0x7e
// bytes, so an untouched one shows as "~".
class Destinations final : public ScanArguments {
public:
  // One room applies to each destination, and it is only what the scan is told: the arrays behind
  // them hold 16 bytes whatever it says. A room above 16 would let Store write past an array.
  explicit Destinations(const std::string& kinds, uint64_t room = 16) : kinds_(kinds), room_(room) {
    bytes_.assign(kinds.size(), std::vector<unsigned char>(16, 0x7e));
  }

  bool Available() const override { return next_ < kinds_.size(); }
  uint64_t Room() const override { return Available() ? room_ : 0; }
  // A store is done whole or not at all. A refused one still uses up its destination, so a scan
  // that wrongly went on would write to the next one and leave the refused one untouched.
  bool Store(const void* bytes, uint64_t size) override {
    if (!Available()) return false;
    if (size > room_) {
      ++refusals_;
      ++next_;
      return false;
    }
    std::memcpy(bytes_[next_].data(), bytes, size_t(size));
    ++next_;
    return true;
  }

  // The values joined by '|'.
  std::string Values() const {
    std::string joined;
    for (size_t i = 0; i < kinds_.size(); ++i) {
      if (i > 0) joined += '|';
      joined += Value(i);
    }
    return joined;
  }
  int32_t Refusals() const { return refusals_; }
  const std::vector<unsigned char>& Bytes(size_t i) const { return bytes_[i]; }

private:
  std::string Value(size_t i) const {
    const unsigned char* at = bytes_[i].data();
    // Two filler bytes are taken as untouched, so no row can expect a value whose first two bytes
    // are both 0x7e.
    if (at[0] == 0x7e && at[1] == 0x7e) return "~";
    char text[64];
    switch (kinds_[i]) {
      case 'i': {
        int32_t v;
        // The bytes are copied out because the array is only raw storage; reading it through an
        // int pointer would break the aliasing rules.
        std::memcpy(&v, at, 4);
        std::snprintf(text, sizeof text, "%d", v);
        break;
      }
      case 'u': {
        uint32_t v;
        std::memcpy(&v, at, 4);
        std::snprintf(text, sizeof text, "%u", v);
        break;
      }
      case 'h': {
        int16_t v;
        std::memcpy(&v, at, 2);
        std::snprintf(text, sizeof text, "%d", v);
        break;
      }
      case 'f': {
        float v;
        std::memcpy(&v, at, 4);
        std::snprintf(text, sizeof text, "%g", double(v));
        break;
      }
      case 'd': {
        double v;
        std::memcpy(&v, at, 8);
        std::snprintf(text, sizeof text, "%g", v);
        break;
      }
      default: {
        // The characters up to the NUL, or the whole array when %c left none.
        const void* nul = std::memchr(at, 0, 16);
        const size_t length =
            nul != nullptr ? size_t(static_cast<const unsigned char*>(nul) - at) : 16;
        std::string chars(reinterpret_cast<const char*>(at), length);
        // %c stores no NUL, so "ab" from %2c is followed by 14 filler bytes, which are trimmed
        // here. A stored text that itself ended in '~' would lose that character too.
        chars.erase(chars.find_last_not_of('~') + 1);
        return chars;
      }
    }
    return text;
  }

  std::string kinds_;
  uint64_t room_;
  size_t next_ = 0;
  int32_t refusals_ = 0;
  std::vector<std::vector<unsigned char>> bytes_;
};

// One scan and all it must leave behind: the return value, the destinations as Values joins them,
// and the unread input. kinds has one letter for each destination, so a string shorter than the
// format's conversions tests running out of arguments.
struct ScanCase {
  const char* label;
  std::string input;
  const char* format;
  const char* kinds;
  int32_t result;
  const char* values;
  const char* rest;  // the input the scan left
};

// GoogleTest finds this overload by the argument's type and prints the label for a row instead of
// its raw bytes.
void PrintTo(const ScanCase& row, std::ostream* out) { *out << row.label; }

// 257 characters: a field of at most 255 takes zeros only and leaves the last zero and the 7,
// hence the rest "07". It is defined before the table because the table copies it while being
// initialised.
const std::string kLongZeros = std::string(256, '0') + "7";

// The result counts fields, not stores: "%*d %d" on "5 7" gives 2 with only the 7 stored, while %n
// stores without counting. A size letter before n or c turns on the skipping of white space, so
// "%s%hn" on "ab c" stores 3 and not 2. %hd keeps the low 16 bits: 70000 - 65536 = 4464. A result
// of -1 means that the input ended before any field was done, even if characters were consumed, as
// with "%5c" on "ab".
const ScanCase kScanCases[] = {
    // Integer bases.
    {"d reads a leading 0 as octal", "010", "%d", "i", 1, "8", ""},
    {"x reads hexadecimal with its prefix", "0x1A", "%x", "i", 1, "26", ""},
    {"b reads binary", "101", "%b", "i", 1, "5", ""},
    {"o reads octal", "17", "%o", "i", 1, "15", ""},
    {"i has no hexadecimal prefix", "0x1A", "%i", "i", 1, "0", "x1A"},
    {"a sign keeps base 10", "-010", "%d", "i", 1, "-10", ""},
    {"p reads hexadecimal", "ff", "%p", "u", 1, "255", ""},
    // Integer fields.
    {"unused characters go back", "12abc", "%d%s", "is", 2, "12|abc", ""},
    {"a field ends at white space", "12 34", "%d", "i", 1, "12", " 34"},
    {"white space is skipped first", " \t\n42", "%d", "i", 1, "42", ""},
    {"a width cuts the field", "12345", "%3d%d", "ii", 2, "123|45", ""},
    {"no digit ends the scan", "x1", "%d", "i", 0, "~", "x1"},
    {"h stores a short", "70000", "%hd", "h", 1, "4464", ""},
    {"l stores an int", "-5", "%ld", "i", 1, "-5", ""},
    {"d clamps as a 32-bit strtol", "4294967295", "%d", "i", 1, "2147483647", ""},
    {"d clamps below", "-4294967295", "%d", "i", 1, "-2147483648", ""},
    {"u clamps as a 32-bit strtoul", "4294967296", "%u", "u", 1, "4294967295", ""},
    {"u negates", "-1", "%u", "u", 1, "4294967295", ""},
    {"a field holds 255 characters", kLongZeros, "%d", "i", 1, "0", "07"},
    // Suppression and counting.
    {"a suppressed field counts", "5 7", "%*d %d", "i", 2, "7", ""},
    {"n stores the characters consumed", "abc def", "%s%n", "si", 1, "abc|3", " def"},
    {"a size letter before n lets the skip end the scan", "ab", "%s%hn", "sh", 1, "ab|~", ""},
    {"n with h stores a short after the skip", "ab c", "%s%hn", "sh", 1, "ab|3", "c"},
    {"n counts what was skipped", "  ab  c", "%s %n%c", "sis", 2, "ab|6|c", ""},
    // Literal characters.
    {"a doubled percent needs a percent", "50%", "%d%%", "i", 1, "50", ""},
    {"a missing percent ends the scan", "50x", "%d%%%d", "ii", 1, "50|~", ""},
    {"literals must match", "a=1", "a=%d", "i", 1, "1", ""},
    {"a mismatch consumes its character", "b=1", "a=%d", "i", 0, "~", "=1"},
    {"format blanks skip any input blanks", "1   ,2", "%d ,%d", "ii", 2, "1|2", ""},
    // End of input.
    {"empty input gives -1", "", "%d", "i", -1, "~", ""},
    {"blank input gives -1", "   ", "%d", "i", -1, "~", ""},
    {"input ending after a field gives the count", "abc", "%s%d", "si", 1, "abc|~", ""},
    {"a literal at the end of input gives -1", "", "a%d", "i", -1, "~", ""},
    // Strings and characters.
    {"s stops at the width", "abcdefg", "%5s", "s", 1, "abcde", "fg"},
    {"s ends at a character 255 and consumes it",
     "ab\xff"
     "cd",
     "%s%s", "ss", 2, "ab|cd", ""},
    {"c reads white space", " x", "%c", "s", 1, " ", "x"},
    {"a size letter before c lets the skip happen", " x", "%lc", "s", 1, "x", ""},
    {"c reads its width without a NUL", "abcd", "%2c", "s", 1, "ab", "cd"},
    {"c stops at the end of input", "ab", "%5c", "s", -1, "~", ""},
    {"c at the end after a field gives the count", "1 ab", "%d %5c", "is", 1, "1|~", ""},
    {"a suppressed string consumes its field", "skip keep", "%*s %s", "s", 2, "keep", ""},
    // Scan sets.
    {"a set reads its characters", "abc123", "%[abc]", "s", 1, "abc", "123"},
    {"a negated set reads the others", "abc123", "%[^1]", "s", 1, "abc", "123"},
    {"a ] first belongs to the set", "]]x", "%[]]", "s", 1, "]]", "x"},
    {"a set has a width", "aaaa", "%2[a]", "s", 1, "aa", "aa"},
    {"a set does not skip white space", " a", "%[a]", "s", 0, "~", " a"},
    {"a set without ] ends the scan unread", "abc", "%[abc", "s", 0, "~", "abc"},
    {"a set without ] after a field", "1abc", "%d%[abc", "is", 1, "1|~", "abc"},
    // Floating fields.
    {"f stores a float", "3.5", "%f", "f", 1, "3.5", ""},
    {"lf stores a double", "1e5", "%lf", "d", 1, "100000", ""},
    {"a signed exponent", "2.5E-2", "%lf", "d", 1, "0.025", ""},
    {"a lone point and digits", "-.5", "%f", "f", 1, "-0.5", ""},
    {"an e at the end of input stays in the field", "1.5e", "%f", "f", 1, "1.5", ""},
    {"an e before a letter goes back", "2ex", "%f%s", "fs", 2, "2|ex", ""},
    {"a float field ends at an unfit character", "1.2.3", "%f%s", "fs", 2, "1.2|.3", ""},
    {"a float width cuts the field", "12345", "%3f", "f", 1, "123", "45"},
    {"no float character ends the scan", "abc", "%f", "f", 0, "~", "abc"},
    // Arguments and conversions.
    {"a conversion without an argument ends the scan", "1 2", "%d %d", "i", 1, "1", "2"},
    {"an unknown conversion ends the scan", "1 2", "%d %y", "i", 1, "1", "2"},
    {"a format ending in a conversion", "1", "%d %", "i", 1, "1", ""},
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

// The rest is compared as well as the values, since a scan can store the right number and still
// consume a character too many or fail to give one back.
TEST_P(ScanTest, ScansAsTheFormatSays) {
  const ScanCase& row = GetParam();
  TextSource source(row.input);
  Destinations destinations(row.kinds);
  EXPECT_EQ(formatInput(source, row.format, destinations), row.result);
  EXPECT_EQ(destinations.Values(), row.values);
  EXPECT_EQ(source.Rest(), row.rest);
}

INSTANTIATE_TEST_SUITE_P(Conversions, ScanTest, ::testing::ValuesIn(kScanCases),
                         [](const ::testing::TestParamInfo<ScanCase>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, so each
                           // other character becomes an underscore. Two labels that differ only in
                           // punctuation would end up with the same name, which GoogleTest
                           // rejects.
                           for (const char* c = info.param.label; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// Stores that do not fit are refused whole: nothing of them is written and
// the scan ends.
struct RefusalCase {
  const char* label;
  const char* input;
  const char* format;
  uint64_t room;
  int32_t result;
};

void PrintTo(const RefusalCase& row, std::ostream* out) { *out << row.label; }

// Each room is below what the conversion needs: "abcd" takes five bytes with its NUL and has four,
// and %5c takes five with no NUL. The result is 0 and not -1, because input was there or, for %n,
// none was needed.
const RefusalCase kRefusalCases[] = {
    {"a string needs room for its NUL", "abcd efgh", "%s%s", 4, 0},
    {"a long string is not read past the room", "abcdefghijklmnop", "%s", 3, 0},
    {"characters need room for all of them", "abcdef", "%5c", 4, 0},
    {"a set needs room for its NUL", "aaaa", "%[a]", 4, 0},
    {"an int needs four bytes", "1", "%d", 3, 0},
    {"a short needs two bytes", "1", "%hd", 1, 0},
    {"a double needs eight bytes", "1", "%lf", 4, 0},
    {"a count needs four bytes", "", "%n", 2, 0},
};

class ScanRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ScanRefusalTest, RefusesTheWholeStore) {
  const RefusalCase& row = GetParam();
  TextSource source(row.input);
  // There are two destinations so that a scan that failed to stop would show: with "%s%s" it would
  // go on to "efgh", be refused again and make the refusals 2. The kinds do not matter here, since
  // the raw bytes are compared.
  Destinations destinations("ss", row.room);
  EXPECT_EQ(formatInput(source, row.format, destinations), row.result);
  EXPECT_EQ(destinations.Refusals(), 1);
  EXPECT_EQ(destinations.Bytes(0), std::vector<unsigned char>(16, 0x7e));
}

INSTANTIATE_TEST_SUITE_P(Stores, ScanRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                           std::string name;
                           for (const char* c = info.param.label; *c != '\0'; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

TEST(ScanTest, StoresFitExactly) {
  TextSource source("abc xy");
  Destinations destinations("ss", 4);
  // "abc" and its NUL fill the four bytes exactly. %4c then finds only "xy", so it ends at the end
  // of input without trying a store, and the refusals stay at 0.
  EXPECT_EQ(formatInput(source, "%s %4c", destinations), 1);
  EXPECT_EQ(destinations.Values(), "abc|~");
  EXPECT_EQ(destinations.Refusals(), 0);

  TextSource exact("wxyz");
  Destinations four("s", 4);
  // %4c adds no NUL, so four characters fit a room of four where %s would need five.
  EXPECT_EQ(formatInput(exact, "%4c", four), 1);
  EXPECT_EQ(four.Values(), "wxyz");
}

// value holds the 32 result bits as unsigned even for signed rows, so -2147483648 is written
// 0x80000000u. used is the number of characters consumed, sign and prefix included.
struct ConversionCase {
  const char* text;
  int32_t base;
  bool isSigned;
  uint32_t value;
  int32_t used;
};

TEST(ConvertInteger32Test, ConvertsAsA32BitRuntime) {
  // Values out of range clamp, but all their digits are still consumed: the row of twenty nines
  // uses 20. In the unsigned rows a minus negates modulo 2^32, so "-2" gives 4294967294, yet
  // "-4294967296" is too large before negation and clamps to the maximum. A prefix counts only
  // with a digit behind it: "0x" and "0xg" use just the "0", while "0X1f" uses four characters for
  // 16 + 15 = 31. A sign alone uses nothing.
  const ConversionCase rows[] = {
      {"2147483647", 10, true, 2147483647u, 10},
      {"2147483648", 10, true, 2147483647u, 10},
      {"-2147483648", 10, true, 0x80000000u, 11},
      {"-2147483649", 10, true, 0x80000000u, 11},
      {"99999999999999999999", 10, true, 2147483647u, 20},
      {"4294967295", 10, false, 4294967295u, 10},
      {"4294967296", 10, false, 4294967295u, 10},
      {"-4294967296", 10, false, 4294967295u, 11},
      {"-2", 10, false, 4294967294u, 2},
      {"0x", 16, false, 0, 1},
      {"0xg", 16, false, 0, 1},
      {"0X1f", 16, false, 31, 4},
      {"0b1", 2, false, 0, 1},
      {"+7", 8, true, 7, 2},
      {"-", 10, true, 0, 0},
      {"z", 36, false, 35, 1},
      {"9", 8, true, 0, 0},
  };
  for (const ConversionCase& row : rows) {
    // It starts at -1, which no row expects, so a call that never writes it fails even where the
    // row says 0.
    int32_t used = -1;
    EXPECT_EQ(convertInteger32(row.text, row.base, row.isSigned, &used), row.value) << row.text;
    EXPECT_EQ(used, row.used) << row.text;
  }
}

}  // namespace
