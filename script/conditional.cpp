/*
 * Evaluates the expression of a preprocessor #if to a 32-bit integer. The text is rewritten in
 * stages: each "defined" becomes 1 or 0, macros are expanded, and the names still left become 0.
 * The evaluator then walks the result once with a single cursor, reading operands by recursion and
 * combining them by operator level. Errors are reported through preprocessorError and evaluation
 * mostly goes on with a substitute value. Only nesting that is too deep abandons the whole
 * expression.
 */
#include "script/conditional.h"

#include <climits>

#include "script/preprocessor.h"

namespace {

// Says how the 32 bits of an operand are to be read. The bits themselves are kept unsigned, so
// arithmetic on them wraps instead of overflowing.
enum class Kind : uint8_t { kUnsigned = 1, kSigned = 2 };

struct Operand {
  uint32_t value;
  Kind kind;
};

// Operator codes, in level order from the loosest.
enum Operator : int32_t {
  kNone = 0,
  kLogicalOr = 1,
  kLogicalAnd = 2,
  kBitOr = 3,
  kBitXor = 4,
  kBitAnd = 5,
  kEqual = 6,
  kNotEqual = 7,
  kLess = 8,
  kLessEqual = 9,
  kGreater = 10,
  kGreaterEqual = 11,
  kShiftLeft = 12,
  kShiftRight = 13,
  kAdd = 14,
  kSubtract = 15,
  kMultiply = 16,
  kDivide = 17,
  kRemainder = 18,
};

// Must match the highest case in scanOperator: evalLevel starts its search there, and an operator
// on a higher level would not be found.
constexpr int32_t kTightestLevel = 10;
// Parentheses and unary operators nest by recursion; deeper than this the
// expression is given up rather than the stack.
constexpr int32_t kMaxNesting = 256;

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordStart(char c) { return isLetter(c) || c == '_'; }
bool isWordChar(char c) { return isWordStart(c) || isDigit(c); }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
int32_t hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A negative result ends the digit loops, and the terminating null gives one too, so they stop
  // at the end of the text.
  return -1;
}

// Each "defined NAME" or "defined ( NAME )" becomes 1 or 0; outside
// character constants only.
std::string replaceDefined(const std::string& text) {
  std::string out;
  bool inCharacter = false;
  size_t i = 0;
  const size_t size = text.size();
  while (i < size) {
    const char c = text[i];
    if (c == '\'') {
      inCharacter = !inCharacter;
      out += c;
      ++i;
      continue;
    }
    if (inCharacter || !isWordStart(c)) {
      // A number with letters glued to it holds no words.
      if (!inCharacter && isDigit(c)) {
        while (i < size && (isWordChar(text[i]) || text[i] == '.')) out += text[i++];
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < size && isWordChar(text[i])) ++i;
    // The whole word has to match, so names such as "undefined" or "defined2" are copied
    // unchanged.
    if (text.compare(start, i - start, "defined") != 0) {
      out.append(text, start, i - start);
      continue;
    }
    while (i < size && isBlank(text[i])) ++i;
    const bool parenthesised = i < size && text[i] == '(';
    if (parenthesised) {
      ++i;
      while (i < size && isBlank(text[i])) ++i;
    }
    const size_t nameStart = i;
    while (i < size && isWordChar(text[i])) ++i;
    const std::string name = text.substr(nameStart, i - nameStart);
    if (name.empty()) {
      preprocessorError("Missing identifier");
    } else {
      // With A defined, "defined(A) && B" becomes "1 && B". The name is consumed here, before
      // macro expansion could replace it.
      out += findMacro(name.c_str()) >= 0 ? '1' : '0';
    }
    if (parenthesised) {
      while (i < size && isBlank(text[i])) ++i;
      if (i < size && text[i] == ')') {
        ++i;
      } else {
        preprocessorError("Missing ')'");
      }
    }
  }
  return out;
}

// Names left after the expansion count 0; numbers and character constants go
// as written up to the next blank, so a name glued to one is not a name.
std::string replaceIfIdentifiers(const std::string& text) {
  std::string out;
  size_t i = 0;
  const size_t size = text.size();
  while (i < size) {
    const char c = text[i];
    if (isBlank(c)) {
      out += c;
      ++i;
    } else if (isWordStart(c)) {
      const size_t start = i;
      while (i < size && isWordChar(text[i])) ++i;
      // sizeof gets a message of its own and leaves nothing in the output, where another name
      // would leave 0: "FOO + 1" becomes "0 + 1".
      if (text.compare(start, i - start, "sizeof") == 0) {
        preprocessorError("Illegal sizeof operator");
      } else {
        out += '0';
      }
    } else if (isDigit(c) || c == '\'') {
      while (i < size && !isBlank(text[i])) out += text[i++];
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

class IfEvaluator {
public:
  // Keeps only the pointer, so the text must outlive the evaluator and end with a null.
  explicit IfEvaluator(const char* text) : cursor_(text) {}

  // Reads one operand, then looks for operators from the tightest level down to the lowest
  // allowed. The right side is read one level tighter, which makes equal levels group to the left:
  // in "8 - 2 - 1" the first right side is just 2, giving 6 and then 5. In "1 + 2 * 3" the right
  // side of "+" takes in 2 * 3, giving 7. Both sides of "||" and "&&" are evaluated, as the cursor
  // has to pass them anyway.
  Operand evalLevel(int32_t lowest) {
    Operand left = parseOperand();
    for (int32_t level = kTightestLevel; level >= lowest && level >= 1; --level) {
      for (Operator op = scanOperator(level); op != kNone; op = scanOperator(level)) {
        const Operand right = evalLevel(level + 1);
        left = apply(op, left, right);
      }
    }
    return left;
  }

private:
  void skipBlanks() {
    while (isBlank(*cursor_)) ++cursor_;
  }

  // Takes the text when it is next.
  bool take(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
      // A mismatch leaves the cursor where it was. The terminating null also counts as one, so
      // nothing behind the end is read.
      if (cursor_[n] != text[n]) return false;
      ++n;
    }
    cursor_ += n;
    return true;
  }

  // Only the operators of the level; "|" and "&" leave "||" and "&&" to
  // their own levels, "<" and ">" leave the shifts.
  Operator scanOperator(int32_t level) {
    // Once the expression is given up, finding no operator lets the pending evalLevel loops finish
    // without further messages.
    if (abandoned_) return kNone;
    skipBlanks();
    const char c = cursor_[0];
    // The second character is read only when the first is not the end of the text.
    const char d = c != '\0' ? cursor_[1] : '\0';
    switch (level) {
      case 1: return take("||") ? kLogicalOr : kNone;
      case 2: return take("&&") ? kLogicalAnd : kNone;
      case 3:
        if (c == '|' && d != '|') return ++cursor_, kBitOr;
        return kNone;
      case 4:
        if (c == '^') return ++cursor_, kBitXor;
        return kNone;
      case 5:
        if (c == '&' && d != '&') return ++cursor_, kBitAnd;
        return kNone;
      case 6:
        if (take("==")) return kEqual;
        if (take("!=")) return kNotEqual;
        return kNone;
      case 7:
        // The two-character forms come first, otherwise "<=" would be taken as "<" and leave "="
        // behind.
        if (take("<=")) return kLessEqual;
        if (take(">=")) return kGreaterEqual;
        if (c == '<' && d != '<') return ++cursor_, kLess;
        if (c == '>' && d != '>') return ++cursor_, kGreater;
        return kNone;
      case 8:
        if (take("<<")) return kShiftLeft;
        if (take(">>")) return kShiftRight;
        return kNone;
      case 9:
        if (c == '+') return ++cursor_, kAdd;
        if (c == '-') return ++cursor_, kSubtract;
        return kNone;
      case 10:
        if (c == '*') return ++cursor_, kMultiply;
        if (c == '/') return ++cursor_, kDivide;
        if (c == '%') return ++cursor_, kRemainder;
        return kNone;
      default: return kNone;
    }
  }

  Operand parseNumber() {
    // Reads hexadecimal, octal or decimal by prefix; a lone 0 takes the octal branch. Values too
    // large wrap, so 4294967296 becomes 0.
    uint32_t value = 0;
    if (cursor_[0] == '0' && (cursor_[1] == 'x' || cursor_[1] == 'X')) {
      cursor_ += 2;
      for (int32_t digit = hexValue(*cursor_); digit >= 0; digit = hexValue(*++cursor_))
        value = value * 16 + uint32_t(digit);
    } else if (cursor_[0] == '0') {
      while (isOctal(*cursor_)) value = value * 8 + uint32_t(*cursor_++ - '0');
    } else {
      while (isDigit(*cursor_)) value = value * 10 + uint32_t(*cursor_++ - '0');
    }
    // A value above the int range counts as unsigned even without a suffix: 0x7FFFFFFF is signed,
    // 0x80000000 is not.
    Kind kind = value > 0x7FFFFFFFu ? Kind::kUnsigned : Kind::kSigned;
    if (*cursor_ == 'u' || *cursor_ == 'U') {
      kind = Kind::kUnsigned;
      ++cursor_;
    }
    if (*cursor_ == 'l' || *cursor_ == 'L') ++cursor_;
    return {value, kind};
  }

  // After the backslash of a character constant, which is not at the end.
  uint32_t scanEscape() {
    const char c = *cursor_++;
    switch (c) {
      case '"':
      case '\'':
      case '\\': return uint32_t(static_cast<unsigned char>(c));
      case 'a': return 7;
      case 'b': return 8;
      case 'f': return 12;
      case 'n': return 10;
      case 'r': return 13;
      case 't': return 9;
      case 'v': return 11;
      default: break;
    }
    if (c == 'x' || c == 'X') {
      uint32_t value = 0;
      bool tooLarge = false;
      for (int32_t digit = hexValue(*cursor_); digit >= 0; digit = hexValue(*++cursor_)) {
        value = value * 16 + uint32_t(digit);
        // The flag is kept once set, because a long run of digits can wrap the value back below
        // 256.
        tooLarge = tooLarge || value > 255;
      }
      if (tooLarge) preprocessorError("Illegal character hex value");
      return value;
    }
    if (isDigit(c)) {
      // Steps back so that the loop reads the first digit as well. For 8 or 9 the loop takes
      // nothing, and parseCharacter then finds no closing quote.
      --cursor_;
      uint32_t value = 0;
      bool tooLarge = false;
      while (isOctal(*cursor_)) {
        value = value * 8 + uint32_t(*cursor_++ - '0');
        tooLarge = tooLarge || value > 255;
      }
      if (tooLarge) preprocessorError("Illegal character octal value");
      return value;
    }
    preprocessorError("Illegal character escape sequence `\\%c'", c);
    return uint32_t(static_cast<unsigned char>(c));
  }

  // After the opening quote. The end of the text is never passed.
  Operand parseCharacter() {
    uint32_t value = 0;
    // Catches the end of the text right after the quote or after a backslash, which is what
    // scanEscape requires of its caller.
    if (*cursor_ == '\0' || (*cursor_ == '\\' && cursor_[1] == '\0')) {
      if (*cursor_ == '\\') ++cursor_;
      preprocessorError("Missing closing single quote '");
      return {0, Kind::kSigned};
    }
    if (*cursor_ == '\\') {
      ++cursor_;
      value = scanEscape();
    } else {
      // A plain character is sign-extended: the byte 0xFF becomes 0xFFFFFFFF, which is -1 when
      // read as signed.
      value = uint32_t(int32_t(static_cast<signed char>(*cursor_++)));
    }
    if (*cursor_ == '\'') {
      ++cursor_;
    } else {
      preprocessorError("Missing closing single quote '");
    }
    return {value, Kind::kSigned};
  }

  // Parentheses and unary operators all come back through here, so counting at this one place
  // bounds the recursion. After the limit is hit, abandoned_ turns every further call into an
  // immediate 0.
  Operand parseOperand() {
    if (abandoned_) return {0, Kind::kSigned};
    if (nesting_ >= kMaxNesting) {
      preprocessorError("Illegal constant expression");
      abandoned_ = true;
      return {0, Kind::kSigned};
    }
    ++nesting_;
    const Operand operand = parseOperandNested();
    --nesting_;
    return operand;
  }

  Operand parseOperandNested() {
    skipBlanks();
    const char c = *cursor_;
    if (isDigit(c)) return parseNumber();
    switch (c) {
      case '(': {
        ++cursor_;
        const Operand inner = evalLevel(0);
        // An abandoned expression has stopped short of its closing parenthesis, so looking for one
        // would only add a misleading message.
        if (abandoned_) return inner;
        skipBlanks();
        if (*cursor_ == ')') {
          ++cursor_;
        } else {
          preprocessorError("Unbalanced parenthesis");
          // Skips the character found in place of the parenthesis, but not the end of the text.
          if (*cursor_ != '\0') ++cursor_;
        }
        return inner;
      }
      case '!': {
        ++cursor_;
        const Operand inner = parseOperand();
        return {inner.value == 0 ? 1u : 0u, inner.kind};
      }
      case '-': {
        ++cursor_;
        // Only reports; the second sign is then read as an operator of its own.
        if (*cursor_ == '-') preprocessorError("-- not allowed in operand of #if");
        const Operand inner = parseOperand();
        return {0u - inner.value, Kind::kSigned};
      }
      case '+': {
        ++cursor_;
        if (*cursor_ == '+') preprocessorError("++ not allowed in operand of #if");
        return parseOperand();
      }
      case '~': {
        ++cursor_;
        const Operand inner = parseOperand();
        return {~inner.value, inner.kind};
      }
      case '\'': ++cursor_; return parseCharacter();
      // An empty expression ends here too, since the cursor is then on the terminating null.
      default:
        // The cursor stays: whatever follows ends the expression.
        preprocessorError("Illegal constant expression");
        return {0, Kind::kSigned};
    }
  }

  static Operand apply(Operator op, Operand left, Operand right) {
    // One unsigned side makes the whole operation unsigned: "-1 < 0u" compares 0xFFFFFFFF with 0
    // and gives 0, while "-1 < 0" gives 1.
    const Kind kind = left.kind == Kind::kUnsigned || right.kind == Kind::kUnsigned
                          ? Kind::kUnsigned
                          : Kind::kSigned;
    const bool isUnsigned = kind == Kind::kUnsigned;
    const uint32_t a = left.value;
    const uint32_t b = right.value;
    const auto sa = static_cast<int32_t>(a);
    const auto sb = static_cast<int32_t>(b);
    uint32_t value = 0;
    switch (op) {
      case kLogicalOr: value = (a != 0 || b != 0) ? 1 : 0; break;
      case kLogicalAnd: value = (a != 0 && b != 0) ? 1 : 0; break;
      case kBitOr: value = a | b; break;
      case kBitXor: value = a ^ b; break;
      case kBitAnd: value = a & b; break;
      case kEqual: value = a == b; break;
      case kNotEqual: value = a != b; break;
      case kLess: value = isUnsigned ? a < b : sa < sb; break;
      case kLessEqual: value = isUnsigned ? a <= b : sa <= sb; break;
      case kGreater: value = isUnsigned ? a > b : sa > sb; break;
      case kGreaterEqual: value = isUnsigned ? a >= b : sa >= sb; break;
      case kShiftLeft: {
        // Only the low byte of the count is used, so a count of 256 shifts by 0. Counts from 32 to
        // 255 are handled apart because shifting a 32-bit value that far is undefined in C++.
        const uint32_t count = b & 0xFF;
        value = count >= 32 ? 0 : a << count;
        break;
      }
      case kShiftRight: {
        const uint32_t count = b & 0xFF;
        if (isUnsigned) {
          value = count >= 32 ? 0 : a >> count;
        } else if (count >= 32) {
          // Shifting out all bits of a signed value leaves only copies of its sign: -8 >> 40 is
          // -1, in line with -8 >> 1 being -4.
          value = sa < 0 ? 0xFFFFFFFFu : 0;
        } else {
          value = static_cast<uint32_t>(sa >> count);
        }
        break;
      }
      case kAdd: value = a + b; break;
      case kSubtract: value = a - b; break;
      case kMultiply: value = a * b; break;
      case kDivide:
      case kRemainder:
        // As in the machine: a divisor of 0 leaves the left operand, and
        // INT_MIN / -1 is INT_MIN with remainder 0.
        if (b == 0) {
          value = a;
        } else if (isUnsigned) {
          value = op == kDivide ? a / b : a % b;
        } else if (sa == INT32_MIN && sb == -1) {
          value = op == kDivide ? a : 0;
        } else {
          value = static_cast<uint32_t>(op == kDivide ? sa / sb : sa % sb);
        }
        break;
      default: break;
    }
    return {value, kind};
  }

  const char* cursor_;
  // Counts the parseOperand calls now open, and returns to 0 when the expression has been read.
  int32_t nesting_ = 0;
  // Set once and not cleared again, so an evaluator serves a single expression.
  bool abandoned_ = false;
};

}  // namespace

// Changes the caller's string, which is left with its "defined" tests replaced but its macros not
// yet expanded. The result is non-zero for true; an unsigned value above the int range comes back
// negative and so still counts as true.
int32_t evalIfExpression(std::string& text) {
  text = replaceDefined(text);
  std::string expanded;
  // "defined()" alone leaves nothing to expand: its message is enough.
  if (!expandMacros(text, 0, 0, &expanded)) return 0;
  // Must follow the expansion, otherwise names of macros would be turned into 0 before their
  // values could take their place.
  const std::string prepared = replaceIfIdentifiers(expanded);
  IfEvaluator evaluator(prepared.c_str());
  return static_cast<int32_t>(evaluator.evalLevel(0).value);
}
