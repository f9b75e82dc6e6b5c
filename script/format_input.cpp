/*
 * Reads characters from a ScanSource against a scanf-style format and hands the converted values
 * to a ScanArguments. Scanner::Run walks the format, builds one Conversion for each % item, skips
 * input blanks where that item calls for it, then passes control to the matching Scan* method.
 * These methods draw on one shared Input, whose count of consumed characters is what %n stores, so
 * reading and giving back must both go through it. A Scan* that returns false has set result_
 * first, and Run returns that value. Integer text becomes a number in convertInteger32, which also
 * works on its own.
 */
#include "script/format_input.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A field's characters go to a number buffer of this many bytes, its NUL
// included.
constexpr int32_t kNumberBufferSize = 256;
constexpr int32_t kFieldLimit = kNumberBufferSize - 1;
constexpr int32_t kEndOfInput = -1;
// Got nothing: the field's width was reached first.
constexpr int32_t kWidthReached = -2;
// Larger than a loop here can count to, so the width tests need no separate case for a missing
// width; only %c treats it specially, as 1.
constexpr int64_t kNoWidth = INT64_MAX;

bool isBlank(int32_t ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
bool isDigit(int32_t ch) { return ch >= '0' && ch <= '9'; }

int32_t digitValue(int32_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 10;
  // Above the highest base accepted, 36, so a digit loop that tests for a value below the base
  // also stops at the terminating NUL.
  return 99;
}

// The input as the scan sees it: every character consumed is counted for
// %n, and a character given back is no longer consumed.
class Input {
public:
  explicit Input(ScanSource& source) : source_(source) {}

  int32_t Get() {
    const int32_t ch = source_.Get();
    // Folding negative results into one value and masking the rest to 0..255 keeps a real
    // character from being taken for kEndOfInput or kWidthReached.
    if (ch < 0) return kEndOfInput;
    ++consumed_;
    return ch & 0xff;
  }
  void GiveBack(int32_t ch) {
    // Callers may pass back whatever stopped them, end of input included; a negative marker was
    // never counted, so it must not lower the count.
    if (ch < 0) return;
    --consumed_;
    source_.GiveBack(ch);
  }
  // Skips white space; the first other character stays in the input. False
  // when the input ends first.
  bool SkipBlanks() {
    int32_t ch;
    do {
      ch = Get();
    } while (isBlank(ch));
    GiveBack(ch);
    return ch != kEndOfInput;
  }
  int64_t Consumed() const { return consumed_; }

private:
  ScanSource& source_;
  int64_t consumed_ = 0;
};

// The characters of one field, at most limit of them.
class Field {
public:
  Field(Input& input, int64_t limit) : input_(input), limit_(limit) {}
  // Only Take moves the field towards its limit. A character that Next returned but that was not
  // taken is still counted as consumed, so the caller has to give it back.
  int32_t Next() { return int64_t(text_.size()) < limit_ ? input_.Get() : kWidthReached; }
  void Take(int32_t ch) { text_ += char(ch); }
  void DropLast() { text_.pop_back(); }
  const std::string& Text() const { return text_; }

private:
  Input& input_;
  int64_t limit_;
  std::string text_;
};

// A width of 5 stays 5, while 300 or no width at all becomes 255.
int64_t numberLimit(int64_t width) { return width < kFieldLimit ? width : kFieldLimit; }

// Run builds a fresh one for each % item, so no flag, width or set carries over to the next. The
// set is filled only for '['.
struct Conversion {
  bool suppress = false;
  int64_t width = kNoWidth;
  char size = 0;  // 'h', 'l', 'L' or none
  unsigned char character = 0;
  bool set[256] = {};
};

bool storesShort(const Conversion& c) { return c.size == 'h'; }

// Stores an integer at the width its size letter names.
bool storeInteger(ScanArguments& arguments, const Conversion& c, uint32_t value) {
  if (storesShort(c)) {
    // Keeps the low 16 bits: 70000 is stored as 4464. The other size letters leave the value at 32
    // bits.
    const uint16_t narrow = static_cast<uint16_t>(value);
    return arguments.Store(&narrow, sizeof narrow);
  }
  return arguments.Store(&value, sizeof value);
}

int32_t integerBase(unsigned char conversion, const std::string& text) {
  switch (conversion) {
    case 'o': return 8;
    case 'x':
    case 'X':
    case 'p': return 16;
    case 'b': return 2;
    default: return !text.empty() && text[0] == '0' ? 8 : 10;
  }
}

// The scan of one run: each Scan* returns false when the scan ends there.
class Scanner {
public:
  Scanner(ScanSource& source, ScanArguments& arguments) : input_(source), arguments_(arguments) {}

  int32_t Run(const unsigned char* format);

private:
  // What the scan returns when the input ended there.
  int32_t EndedInput() const { return count_ == 0 ? -1 : count_; }
  // What it returns after a mismatch with ch.
  int32_t Mismatch(int32_t ch) const { return ch == kEndOfInput ? EndedInput() : count_; }

  bool ScanInteger(const Conversion& c);
  bool ScanFloat(const Conversion& c);
  bool ScanString(const Conversion& c);
  bool ScanCharacters(const Conversion& c);
  bool ScanSet(const Conversion& c);

  Input input_;
  ScanArguments& arguments_;
  // Goes up for suppressed fields as well as stored ones, but not for %n.
  int32_t count_ = 0;
  int32_t result_ = 0;  // the result when a Scan* ended the scan
};

bool Scanner::ScanInteger(const Conversion& c) {
  Field field(input_, numberLimit(c.width));
  for (;;) {
    const int32_t ch = field.Next();
    if (ch == kWidthReached) break;
    if (ch == kEndOfInput || isBlank(ch)) {
      input_.GiveBack(ch);
      break;
    }
    field.Take(ch);
  }
  const std::string& text = field.Text();
  if (c.suppress) {
    ++count_;
    return true;
  }
  result_ = count_;
  if (text.empty()) return false;
  const bool isSigned = c.character == 'd' || c.character == 'i';
  int32_t used = 0;
  const uint32_t value =
      convertInteger32(text.c_str(), integerBase(c.character, text), isSigned, &used);
  // The field was collected up to a blank or its limit without looking at digits, so what the
  // conversion did not use goes back, last character first, to restore the input order. For "12,7"
  // under %d, used is 2, and '7' then ',' are returned. The source must therefore accept up to 255
  // characters back in a row.
  for (int32_t i = int32_t(text.size()); i-- > used;)
    input_.GiveBack(static_cast<unsigned char>(text[size_t(i)]));
  if (used == 0) return false;
  if (!storeInteger(arguments_, c, value)) return false;
  ++count_;
  return true;
}

bool Scanner::ScanFloat(const Conversion& c) {
  Field field(input_, numberLimit(c.width));
  int32_t ch = field.Next();
  if (ch == '+' || ch == '-') {
    field.Take(ch);
    ch = field.Next();
  }
  while (isDigit(ch)) {
    field.Take(ch);
    ch = field.Next();
  }
  if (ch == '.') {
    field.Take(ch);
    ch = field.Next();
    while (isDigit(ch)) {
      field.Take(ch);
      ch = field.Next();
    }
  }
  if (ch == 'e' || ch == 'E') {
    const int32_t exponent = ch;
    field.Take(exponent);
    ch = field.Next();
    if (ch == '+' || ch == '-' || isDigit(ch)) {
      if (!isDigit(ch)) {
        field.Take(ch);
        ch = field.Next();
      }
      while (isDigit(ch)) {
        field.Take(ch);
        ch = field.Next();
      }
    } else if (ch != kEndOfInput && ch != kWidthReached && !isBlank(ch)) {
      // Not an exponent after all: the 'e' goes back behind the character
      // that followed it, and out of the field.
      input_.GiveBack(ch);
      input_.GiveBack(exponent);
      field.DropLast();
      // The character in ch has already gone back; this marker keeps the shared step below from
      // returning it a second time. For "2ex" the field ends as "2", and "ex" is next in the
      // input.
      ch = kWidthReached;
    }
  }
  if (ch != kWidthReached) input_.GiveBack(ch);
  const std::string& text = field.Text();
  result_ = count_;
  if (text.empty()) return false;
  if (c.suppress) {
    ++count_;
    return true;
  }
  const double value = std::strtod(text.c_str(), nullptr);
  bool stored;
  if (c.size == 'l' || c.size == 'L') {
    stored = arguments_.Store(&value, sizeof value);
  } else {
    const float narrow = static_cast<float>(value);
    stored = arguments_.Store(&narrow, sizeof narrow);
  }
  if (!stored) return false;
  ++count_;
  return true;
}

bool Scanner::ScanString(const Conversion& c) {
  // A destination that cannot hold what comes is refused when the field
  // outgrows it: no more of the input than that is collected.
  const uint64_t room = c.suppress ? UINT64_MAX : arguments_.Room();
  std::string text;
  for (int64_t taken = 0; taken < c.width; ++taken) {
    const int32_t ch = input_.Get();
    if (ch == kEndOfInput || ch == 0xff) break;
    if (isBlank(ch)) {
      input_.GiveBack(ch);
      break;
    }
    if (c.suppress) continue;
    // The text may grow to the full room, which leaves no place for the NUL. With room for 4 and
    // input "abcde", it stops at "abcd" and Store is asked for 5 bytes, one more than fits.
    if (text.size() >= room) break;
    text += char(ch);
  }
  result_ = count_;
  if (!c.suppress && !arguments_.Store(text.c_str(), uint64_t(text.size()) + 1)) return false;
  ++count_;
  return true;
}

bool Scanner::ScanCharacters(const Conversion& c) {
  const int64_t width = c.width == kNoWidth ? 1 : c.width;
  const uint64_t room = c.suppress ? 0 : arguments_.Room();
  std::string text;
  for (int64_t taken = 0; taken < width; ++taken) {
    const int32_t ch = input_.Get();
    if (ch == kEndOfInput) {
      result_ = EndedInput();
      return false;
    }
    // Collects at most one character more than the room, so a huge width cannot make the buffer
    // grow with it, yet the whole width is still consumed. With room for 4 and a width of 10, text
    // holds 5 characters while Store is given the size 10, so Store must refuse by size before it
    // reads the data. No NUL is added for %c.
    if (!c.suppress && text.size() <= room) text += char(ch);
  }
  result_ = count_;
  if (!c.suppress && !arguments_.Store(text.data(), uint64_t(width))) return false;
  ++count_;
  return true;
}

bool Scanner::ScanSet(const Conversion& c) {
  const uint64_t room = c.suppress ? UINT64_MAX : arguments_.Room();
  std::string text;
  int32_t ch = kWidthReached;
  int64_t matched = 0;
  for (int64_t taken = 0; taken < c.width; ++taken) {
    ch = input_.Get();
    if (ch == kEndOfInput) break;
    // The end of input has to be ruled out first, since ch is the index here; the mask in
    // Input::Get keeps other values within the 256 entries.
    if (!c.set[ch]) {
      input_.GiveBack(ch);
      break;
    }
    ++matched;
    if (c.suppress) continue;
    if (text.size() >= room) break;
    text += char(ch);
  }
  // Like a C library, a set that matched nothing is a mismatch.
  if (matched == 0) {
    result_ = Mismatch(ch);
    return false;
  }
  result_ = count_;
  if (!c.suppress && !arguments_.Store(text.c_str(), uint64_t(text.size()) + 1)) return false;
  ++count_;
  return true;
}

// The scan set after '[': its characters (a ']' right at the start belongs
// to it) up to the next ']'. Null when the format ends first.
const unsigned char* readScanSet(const unsigned char* at, Conversion* c) {
  bool negate = false;
  if (*at == '^') {
    negate = true;
    ++at;
  }
  bool member[256] = {};
  if (*at == ']') {
    member[static_cast<unsigned char>(']')] = true;
    ++at;
  }
  while (*at != ']') {
    if (*at == '\0') return nullptr;
    member[*at] = true;
    ++at;
  }
  // With negate set, the comparison flips each entry. A '-' has no range meaning: "[a-z]" accepts
  // just 'a', '-' and 'z'.
  for (int32_t i = 0; i < 256; ++i) c->set[i] = member[i] != negate;
  return at + 1;
}

bool isConversion(unsigned char ch) {
  // strchr also finds the terminating NUL of its string, so without the first test a format ending
  // right after '%' would pass as a conversion.
  return ch != '\0' && std::strchr("diuoxXpbeEfgGsc[n", ch) != nullptr;
}

int32_t Scanner::Run(const unsigned char* at) {
  while (*at != '\0') {
    if (isBlank(*at)) {
      while (isBlank(*at)) ++at;
      // Blanks at the very end of the format consume no input. Elsewhere the result of the skip
      // can be ignored, because the next item meets the end of input itself.
      if (*at != '\0') input_.SkipBlanks();
      continue;
    }
    if (*at != '%') {
      while (*at != '\0' && !isBlank(*at) && *at != '%') {
        const int32_t ch = input_.Get();
        if (ch != *at) return Mismatch(ch);
        ++at;
      }
      continue;
    }
    ++at;
    if (*at == '%') {
      const int32_t ch = input_.Get();
      if (ch != '%') return Mismatch(ch);
      ++at;
      continue;
    }

    Conversion c;
    if (*at == '*') {
      c.suppress = true;
      ++at;
    }
    if (isDigit(*at)) {
      int64_t width = 0;
      while (isDigit(*at)) {
        // Stops growing once it reaches INT32_MAX, so a long run of digits cannot overflow: the
        // largest possible result is 21474836469, well inside 64 bits. A width of 0 is treated as
        // none.
        width = width < INT32_MAX ? width * 10 + (*at - '0') : width;
        ++at;
      }
      if (width != 0) c.width = width;
    }
    // The skip of input white space is decided here, before the size
    // letter is passed.
    const unsigned char afterWidth = *at;
    if (*at == 'h' || *at == 'l' || *at == 'L') c.size = char(*at++);
    c.character = *at;
    if (!isConversion(c.character)) return count_;
    ++at;
    if (c.character == '[') {
      at = readScanSet(at, &c);
      if (at == nullptr) return count_;
    }
    // Tested before the item touches the input, so running out of destinations leaves its blanks
    // and characters unread.
    if (!c.suppress && !arguments_.Available()) return count_;
    // An item exempt from the skip sees blanks as data, and %n can still store its count when the
    // input has ended. As afterWidth holds the size letter if there is one, "%lc" skips blanks and
    // "%c" does not.
    if (afterWidth != 'c' && afterWidth != '[' && afterWidth != 'n' && !input_.SkipBlanks())
      return EndedInput();

    bool goesOn = true;
    switch (c.character) {
      case 'n':
        if (!c.suppress) {
          const uint32_t consumed = static_cast<uint32_t>(input_.Consumed());
          goesOn = storeInteger(arguments_, c, consumed);
          result_ = count_;
        }
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': goesOn = ScanFloat(c); break;
      case 's': goesOn = ScanString(c); break;
      case 'c': goesOn = ScanCharacters(c); break;
      case '[': goesOn = ScanSet(c); break;
      default: goesOn = ScanInteger(c); break;
    }
    if (!goesOn) return result_;
  }
  return count_;
}

}  // namespace

int32_t formatInput(ScanSource& source, const char* format, ScanArguments& arguments) {
  if (format == nullptr) return 0;
  Scanner scanner(source, arguments);
  // Unsigned bytes are needed: they compare equal to the 0..255 values from Input::Get, and they
  // index the scan set without going negative.
  return scanner.Run(reinterpret_cast<const unsigned char*>(format));
}

uint32_t convertInteger32(const char* text, int32_t base, bool isSigned, int32_t* used) {
  *used = 0;
  if (text == nullptr || base < 2 || base > 36) return 0;
  const char* at = text;
  while (isBlank(static_cast<unsigned char>(*at))) ++at;
  bool negative = false;
  if (*at == '+' || *at == '-') {
    negative = *at == '-';
    ++at;
  }
  // The prefix counts only if a hex digit follows. "0x1f" gives 31, while "0xg" gives 0 with just
  // the '0' used, leaving 'x' for the caller.
  if (base == 16 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
      digitValue(static_cast<unsigned char>(at[2])) < 16)
    at += 2;
  uint64_t magnitude = 0;
  bool overflow = false;
  const char* digits = at;
  for (; digitValue(static_cast<unsigned char>(*at)) < base; ++at) {
    magnitude = magnitude * uint64_t(base) + uint64_t(digitValue(static_cast<unsigned char>(*at)));
    if (magnitude > UINT32_MAX) {
      overflow = true;
      // Pinned just above the 32-bit range, so the next multiplication by at most 36 cannot wrap
      // 64 bits. The loop goes on, so that used covers every digit of the number.
      magnitude = uint64_t(UINT32_MAX) + 1;
    }
  }
  // Without a digit, used stays 0 even if blanks or a sign were passed; that is how a caller tells
  // no number from a real 0.
  if (at == digits) return 0;
  *used = static_cast<int32_t>(at - text);
  if (isSigned) {
    if (negative) {
      // The negative side reaches one further: "-2147483648" fits exactly, and anything lower is
      // clamped to it. The negation below is done in 64 bits because that magnitude has no
      // positive int32_t.
      if (overflow || magnitude > uint64_t(INT32_MAX) + 1) return static_cast<uint32_t>(INT32_MIN);
      return static_cast<uint32_t>(-static_cast<int64_t>(magnitude));
    }
    if (overflow || magnitude > uint64_t(INT32_MAX)) return static_cast<uint32_t>(INT32_MAX);
    return static_cast<uint32_t>(magnitude);
  }
  if (overflow) return UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  // An unsigned number with a minus wraps modulo 2^32, so "-1" gives 4294967295. An overflow was
  // answered with UINT32_MAX above, whatever the sign.
  return negative ? 0u - value : value;
}
