/*
 * Turns a printf-style format and its arguments into characters that are handed one at a time to a
 * callback. A single template walks the format, parses each conversion into a spec, asks a reader
 * object for the argument, builds the text in a local buffer and passes it to one placement
 * routine for sign, cutting and padding. Two readers feed that walk, one over a C argument list
 * and one over bounded script arguments, so a change to the walk affects both. The printf-like
 * entry points only choose a callback and its state: a stdio file, a moving cursor or a bounded
 * buffer. The SDL error helpers at the end go through the C library's formatter instead.
 */
#include "utils/format.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utils/number_text.h"

namespace {

// One conversion as the format states it.
struct ConversionSpec {
  bool left = false;          // '-'
  bool zero = false;          // '0'
  bool plus = false;          // '+'
  bool alternate = false;     // '#'
  bool centre = false;        // '|', and '!'
  bool point_centre = false;  // '!'
  // For width and precision, -1 means the format gave none. A precision of 0 is a real value and
  // cuts a string to nothing, so test against 0 with >= and not for truth.
  int width = -1;
  int precision = -1;
  bool is_long = false;      // 'l'
  int short_count = 0;       // 'h', honoured only where %n stores
  bool long_double = false;  // 'L', honoured only where a double is read
};

// Hands characters to the sink and counts them.
class Output {
public:
  Output(FormatSink sink, void* sinkData) : sink_(sink), sink_data_(sinkData) {}

  void Put(char ch) {
    // The cast keeps bytes from 0x80 up positive, so a sink receives 0 to 255 whether or not char
    // is signed.
    sink_(static_cast<unsigned char>(ch), sink_data_);
    ++count_;
  }
  void Put(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      Put(text[i]);
    }
  }
  void Repeat(char ch, int64_t times) {
    for (int64_t i = 0; i < times; ++i) {
      Put(ch);
    }
  }
  int64_t Count() const { return count_; }
  // The count is kept in 64 bits and clamped only here, so output longer than INT_MAX returns
  // INT_MAX instead of a wrapped number.
  int Result() const { return static_cast<int>(std::min<int64_t>(count_, INT_MAX)); }

private:
  FormatSink sink_;
  void* sink_data_;
  int64_t count_ = 0;
};

// A string argument: its text (null prints nothing) and how far it may be
// read at most.
struct StringArgument {
  const char* text = nullptr;
  size_t limit = 0;
};

// Reads a run of decimal digits, saturating at the largest field size.
int ReadFieldSize(const char*& format) {
  int value = 0;
  while (*format >= '0' && *format <= '9') {
    // Clamping at every digit keeps the product within int: at most 65535 * 10 + 9. The remaining
    // digits are still consumed, so an oversized number does not spill into the conversion letter.
    value = std::min(value * 10 + (*format - '0'), kMaxFieldSize);
    ++format;
  }
  return value;
}

void Place(Output& out, const ConversionSpec& spec, const char* text, size_t length, bool numeric,
           bool floating) {
  // Decided before the precision cuts the text. Checking the length first means an empty text is
  // not inspected, and it still gets its '+'.
  const bool sign = spec.plus && (length == 0 || text[0] != '-');
  char pad = spec.zero ? '0' : ' ';
  int64_t minimum = 0;
  // A precision on an integer forces zero padding even without the '0' flag, and that pad also
  // fills the width: %5.2d of 12345 is cut to 12 and printed as 00012.
  if (numeric && spec.precision >= 0) {
    pad = '0';
    minimum = spec.precision;
  }
  // A floating precision counts fraction digits and has been applied.
  if (spec.precision >= 0 && !floating) {
    length = std::min(length, static_cast<size_t>(spec.precision));
  }
  // The sign takes a column of the field but is no character of the text.
  const int64_t columns = static_cast<int64_t>(length) + (sign ? 1 : 0);
  int64_t padding = 0;
  // The precision's minimum counts only when the width adds nothing. %.5d of 42 gives 00042, but
  // %3.5d gives 042, because the width of 3 already supplied one column of padding.
  if (columns < spec.width) {
    padding = spec.width - columns;
  } else if (minimum > columns) {
    padding = minimum - columns;
  }
  int64_t left_padding = 0;
  int64_t right_padding = 0;
  if (spec.centre) {
    left_padding = padding / 2;
    right_padding = padding - left_padding;
    const void* point = floating && spec.point_centre ? std::memchr(text, '.', length) : nullptr;
    if (point != nullptr) {
      const int64_t point_index = static_cast<const char*>(point) - text;
      // Puts the point at the middle column. For %!9.2f of 3.14, padding is 5 and columns is 4, so
      // the middle is 9 / 2 = 4; the point is at index 1, which leaves 3 columns on the left and 2
      // on the right. A '+' takes a column before the text and is therefore subtracted.
      left_padding = std::max<int64_t>(0, (padding + columns) / 2 - (sign ? 1 : 0) - point_index);
      // A long fraction can push the left share above the whole padding, so the right share is
      // held at zero.
      right_padding = std::max<int64_t>(0, padding - left_padding);
    }
  } else if (spec.left) {
    right_padding = padding;
  } else {
    left_padding = padding;
  }
  // %+05d of 42 has three columns and two of padding, and comes out as +0042. When there is
  // padding on the right, as in centring, the sign stays next to the text instead.
  if (sign && right_padding == 0 && pad == '0') {
    out.Put('+');
    out.Repeat(pad, left_padding);
  } else {
    out.Repeat(pad, left_padding);
    if (sign) {
      out.Put('+');
    }
  }
  out.Put(text, length);
  out.Repeat(pad, right_padding);
}

// Both forms share one walk of the format; the reader decides what each
// argument is. A reader provides:
//   int Star();                          a '*' width or precision
//   bool Wide(bool is_long);             whether integers use the long forms
//   long Signed(bool wide);              d i o
//   unsigned long Unsigned(bool wide);   u x X b
//   unsigned long PointerBits();         p
//   int Character();                     c
//   StringArgument String();             s
//   double Double(bool long_double);     e E f g G
//   void StoreCount(int64_t, const ConversionSpec&);  n
template <typename Reader>
void FormatWith(Output& out, const char* format, Reader& reader) {
  const char* at = format;
  while (*at != '\0') {
    if (*at != '%') {
      out.Put(*at++);
      continue;
    }
    ++at;
    // Only a '%' directly after the first one is the escape. In "%5%" the second '%' arrives as a
    // conversion letter and takes the default case below.
    if (*at == '%') {
      out.Put('%');
      ++at;
      continue;
    }
    ConversionSpec spec;
    // Flags may come in any order and may repeat. Every leading '0' is taken here, so a literal
    // width starts at a digit from 1 to 9.
    for (;; ++at) {
      if (*at == '-') {
        spec.left = true;
      } else if (*at == '0') {
        spec.zero = true;
      } else if (*at == '+') {
        spec.plus = true;
      } else if (*at == '#') {
        spec.alternate = true;
      } else if (*at == '|') {
        spec.centre = true;
      } else if (*at == '!') {
        spec.centre = spec.point_centre = true;
      } else {
        break;
      }
    }
    if (*at == '*') {
      // A negative width left-justifies with the width's magnitude.
      const int64_t width = reader.Star();
      if (width < 0) {
        spec.left = true;
      }
      // The width is held in 64 bits so that negating INT_MIN cannot overflow. An argument of -8
      // becomes left alignment with a width of 8.
      spec.width = static_cast<int>(std::min<int64_t>(width < 0 ? -width : width, kMaxFieldSize));
      ++at;
    } else if (*at >= '0' && *at <= '9') {
      spec.width = ReadFieldSize(at);
    }
    if (*at == '.') {
      ++at;
      if (*at == '*') {
        // A negative precision is taken as none.
        const int precision = reader.Star();
        spec.precision = precision < 0 ? -1 : std::min(precision, kMaxFieldSize);
        ++at;
      } else {
        // A '.' with no digits after it reads as precision 0, since the digit run is empty.
        spec.precision = ReadFieldSize(at);
      }
    }
    for (;; ++at) {
      if (*at == 'l') {
        spec.is_long = true;
      } else if (*at == 'h') {
        ++spec.short_count;
      } else if (*at == 'L') {
        spec.long_double = true;
      } else {
        break;
      }
    }
    const char conversion = *at;
    // The format ended inside a conversion: nothing is printed for it, though any '*' arguments
    // have already been taken.
    if (conversion == '\0') {
      return;
    }
    // Step past the letter before the switch, so that each case, including the default that copies
    // the rest, continues at the following character.
    ++at;

    char text[kDoubleTextCapacity];
    switch (conversion) {
      case 'd':
      case 'i':
      case 'o': {
        const int radix = conversion == 'o' ? 8 : 10;
        const bool wide = reader.Wide(spec.is_long);
        char* digits = text;
        // The prefix is written into the text itself, so a precision counts it as a digit and may
        // cut it.
        if (conversion == 'o' && spec.alternate) {
          *digits++ = '0';
        }
        const long value = reader.Signed(wide);
        if (wide) {
          LongToText(value, digits, radix);
        } else {
          IntToText(static_cast<int32_t>(value), digits, radix);
        }
        Place(out, spec, text, std::strlen(text), true, false);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'b': {
        const int radix = conversion == 'u' ? 10 : conversion == 'b' ? 2 : 16;
        const bool wide = reader.Wide(spec.is_long);
        char* digits = text;
        if (conversion != 'u' && conversion != 'b' && spec.alternate) {
          *digits++ = '0';
          *digits++ = 'x';
        }
        const unsigned long value = reader.Unsigned(wide);
        if (wide) {
          UnsignedLongToText(value, digits, radix);
        } else {
          UnsignedToText(static_cast<uint32_t>(value), digits, radix);
        }
        // Runs over the whole text, prefix included, so %#X of 255 prints 0XFF.
        if (conversion == 'X') {
          for (char* c = text; *c != '\0'; ++c) {
            if (*c >= 'a' && *c <= 'z') {
              *c = static_cast<char>(*c - 'a' + 'A');
            }
          }
        }
        // Binary is placed as plain text: a precision can cut it but adds no zeros. %.8b of 5
        // prints 101, while %08b prints 00000101.
        Place(out, spec, text, std::strlen(text), conversion != 'b', false);
        break;
      }
      case 'p':
        UnsignedLongToText(reader.PointerBits(), text, 16);
        Place(out, spec, text, std::strlen(text), false, false);
        break;
      case 'c': {
        const char ch = static_cast<char>(reader.Character());
        text[0] = ch;
        // A NUL character becomes an empty text, so only its padding is printed and no NUL reaches
        // the sink.
        Place(out, spec, text, ch == '\0' ? 0 : 1, false, false);
        break;
      }
      case 's': {
        const StringArgument string = reader.String();
        size_t limit = string.limit;
        if (spec.precision >= 0) {
          // The precision bounds the read as well as the output: %.3s looks at no more than three
          // bytes, so such a string needs no terminator.
          limit = std::min(limit, static_cast<size_t>(spec.precision));
        }
        const size_t length = string.text == nullptr ? 0 : strnlen(string.text, limit);
        Place(out, spec, string.text == nullptr ? "" : string.text, length, false, false);
        break;
      }
      // Prints nothing. The count covers everything handed to the sink so far, including
      // characters a bounded buffer did not keep.
      case 'n': reader.StoreCount(out.Count(), spec); break;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        const double value = reader.Double(spec.long_double);
        int precision = spec.precision < 0 ? 6 : spec.precision;
        char form = conversion;
        bool strip = false;
        if (conversion == 'g' || conversion == 'G') {
          if (spec.alternate) {
            precision = std::max(precision, 1);
          } else {
            strip = true;
          }
          // The power of ten decides the form; zero counts as 1.
          const int power = value == 0 ? 1 : DecimalExponent(value);
          // With the default precision of 6, a power from -4 to 5 selects the fixed form, and -5
          // or 6 selects the exponent form. Zero skips DecimalExponent and uses power 1.
          form = power >= -4 && power < precision ? 'f' : conversion == 'g' ? 'e' : 'E';
        }
        DoubleToText(value, text, sizeof text, precision, form, strip);
        // The precision was used up in the conversion, so Place is told the text is floating and
        // neither cuts it nor pads it to a minimum.
        Place(out, spec, text, std::strlen(text), false, true);
        break;
      }
      default:
        // Flags, width and precision already parsed are not printed: "%5y %d" yields "y %d", and
        // the later %d is copied, not converted.
        out.Put(conversion);
        while (*at != '\0') {
          out.Put(*at++);
        }
        return;
    }
  }
}

// Arguments of a C argument list, by C type.
class EngineReader {
public:
  // Holds a pointer to the list, so each va_arg advances the same list. The list must outlive the
  // reader and be ended by its owner.
  explicit EngineReader(va_list* args) : args_(args) {}

  int Star() { return va_arg(*args_, int); }
  bool Wide(bool is_long) const { return is_long; }
  // va_arg has to name the type that was passed. Taking an int where a long was given, or the
  // reverse, is undefined, so the 'l' in the format must match the caller's argument.
  long Signed(bool wide) { return wide ? va_arg(*args_, long) : va_arg(*args_, int); }
  unsigned long Unsigned(bool wide) {
    return wide ? va_arg(*args_, unsigned long) : va_arg(*args_, unsigned int);
  }
  unsigned long PointerBits() { return reinterpret_cast<uintptr_t>(va_arg(*args_, void*)); }
  int Character() { return va_arg(*args_, int); }
  StringArgument String() { return {va_arg(*args_, const char*), SIZE_MAX}; }
  double Double(bool long_double) {
    return long_double ? static_cast<double>(va_arg(*args_, long double)) : va_arg(*args_, double);
  }
  void StoreCount(int64_t count, const ConversionSpec& spec) {
    // The argument is taken before the null test, so a null target still uses up its place in the
    // list.
    void* target = va_arg(*args_, void*);
    if (target == nullptr) {
      return;
    }
    // Stored at the width the format names, so %hn never writes past a short.
    if (spec.short_count >= 2) {
      *static_cast<signed char*>(target) = static_cast<signed char>(count);
    } else if (spec.short_count == 1) {
      *static_cast<short*>(target) = static_cast<short>(count);
    } else if (spec.is_long) {
      *static_cast<long*>(target) = static_cast<long>(count);
    } else {
      *static_cast<int*>(target) = static_cast<int>(count);
    }
  }

private:
  va_list* args_;
};

// Arguments of a script call. Integers are 32-bit words whatever the length
// letter says; every pointer access stays inside the pointer's area.
class ScriptReader {
public:
  // Keeps a reference, so the arguments must outlive the reader. The count is read once, here.
  explicit ScriptReader(const FormatArguments& args) : args_(args), count_(args.Count()) {}

  int Star() { return static_cast<int32_t>(NextWord()); }
  // Answering false sends integers through the 32-bit conversions in FormatWith, whatever the
  // length letters were.
  bool Wide(bool) const { return false; }
  long Signed(bool) { return static_cast<int32_t>(NextWord()); }
  unsigned long Unsigned(bool) { return NextWord(); }
  unsigned long PointerBits() { return NextWord(); }
  int Character() { return static_cast<int>(NextWord()); }
  StringArgument String() {
    const FormatPointer pointer = NextPointer();
    if (pointer.address == 0) {
      return {};
    }
    const char* text = reinterpret_cast<const char*>(pointer.address);
    if (pointer.unsafe) {
      return {text, SIZE_MAX};
    }
    // Checking both bounds first keeps the subtraction below from wrapping. A pointer outside its
    // area gets limit 0 and prints as an empty string.
    if (pointer.address < pointer.start || pointer.address >= pointer.end) {
      return {text, 0};
    }
    return {text, pointer.end - pointer.address};
  }
  double Double(bool) {
    // The index moves on even past the end, and a '*' uses up an argument of its own like any
    // conversion.
    const int32_t index = index_++;
    return index < count_ ? args_.Double(index) : 0.0;
  }
  void StoreCount(int64_t count, const ConversionSpec&) {
    const FormatPointer pointer = NextPointer();
    if (pointer.address == 0) {
      return;
    }
    // The order of tests keeps end - address from going below zero. With three bytes left the
    // store is skipped; an address equal to end passes the comparisons but has zero bytes left.
    const bool fits = pointer.address >= pointer.start && pointer.address <= pointer.end &&
                      pointer.end - pointer.address >= sizeof(int32_t);
    if (!pointer.unsafe && !fits) {
      return;
    }
    const int32_t value = static_cast<int32_t>(count);
    // Copied bytewise because the script's address need not be aligned for an int32_t.
    std::memcpy(reinterpret_cast<void*>(pointer.address), &value, sizeof value);
  }

private:
  uint32_t NextWord() {
    const int32_t index = index_++;
    return index < count_ ? args_.Word(index) : 0;
  }
  FormatPointer NextPointer() {
    const int32_t index = index_++;
    return index < count_ ? args_.Pointer(index) : FormatPointer{};
  }

  const FormatArguments& args_;
  int32_t count_;
  int32_t index_ = 0;
};

void PutToFile(int ch, void* sinkData) { std::fputc(ch, static_cast<FILE*>(sinkData)); }

}  // namespace

void AppendToBoundedBuffer(int ch, void* sinkData) {
  auto* sink = static_cast<BoundedBuffer*>(sinkData);
  // The capacity is tested first because 0 - 1 would wrap to the largest size_t. With capacity 4
  // and "hello", "hel" and its NUL are stored while count reaches 5.
  if (sink->capacity > 0 && sink->count < sink->capacity - 1) {
    sink->buffer[sink->count] = static_cast<char>(ch);
    sink->buffer[sink->count + 1] = '\0';
  }
  ++sink->count;
}

void AppendToBuffer(int ch, void* sinkData) {
  // A reference to the caller's own pointer, so the advance carries over to the next character.
  char*& cursor = *static_cast<char**>(sinkData);
  cursor[0] = static_cast<char>(ch);
  cursor[1] = '\0';
  ++cursor;
}

int FormatOutput(FormatSink sink, void* sinkData, const char* format, va_list args) {
  Output out(sink, sinkData);
  va_list copy;
  // Where va_list is an array type, the parameter has decayed to a pointer and its address is not
  // a va_list*. The local copy has the right type, and it must be ended before returning.
  va_copy(copy, args);
  EngineReader reader(&copy);
  FormatWith(out, format, reader);
  va_end(copy);
  return out.Result();
}

// The name differs from the engine form's only in the case of its first letter.
int formatOutput(FormatSink sink, void* sinkData, const char* format, const FormatArguments& args) {
  Output out(sink, sinkData);
  ScriptReader reader(args);
  FormatWith(out, format, reader);
  return out.Result();
}

int EnginePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = FormatOutput(PutToFile, stdout, format, args);
  va_end(args);
  return count;
}

int EngineFprintf(FILE* file, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = FormatOutput(PutToFile, file, format, args);
  va_end(args);
  return count;
}

int EngineSprintf(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = EngineVsprintf(buffer, format, args);
  va_end(args);
  return count;
}

int EngineVsprintf(char* buffer, const char* format, va_list args) {
  // The buffer is written while the arguments are still being read, so no string argument may
  // point into it.
  buffer[0] = '\0';
  char* cursor = buffer;
  return FormatOutput(AppendToBuffer, &cursor, format, args);
}

int EngineSnprintf(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int count = EngineVsnprintf(buffer, capacity, format, args);
  va_end(args);
  return count;
}

int EngineVsnprintf(char* buffer, size_t capacity, const char* format, va_list args) {
  // With capacity 0 the buffer is never touched, so a call can be used just to measure the text.
  if (capacity > 0) {
    buffer[0] = '\0';
  }
  BoundedBuffer sink{buffer, capacity, 0};
  FormatOutput(AppendToBoundedBuffer, &sink, format, args);
  return static_cast<int>(std::min<size_t>(sink.count, INT_MAX));
}

void SetFormattedErrorList(const char* format, va_list arguments) {
  char text[256];
  // Follows the C library's rules, so the 'b', '|' and '!' extensions do not apply here. Text
  // beyond 255 characters is cut. The list is used up by this call and stays the caller's to end.
  std::vsnprintf(text, sizeof text, format, arguments);
  // Passed as an argument and not as the format, so a '%' in the finished message is not
  // interpreted a second time.
  SDL_SetError("%s", text);
}

void SetFormattedError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  SetFormattedErrorList(format, arguments);
  va_end(arguments);
}
