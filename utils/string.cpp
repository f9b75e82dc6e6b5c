#include "utils/string.h"

#include <SDL.h>

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "utils/game_data.h"
#include "utils/sized_stream.h"

namespace {

// What Text() hands out for a String without text, so no caller sees null.
const char kEmptyText[] = "";

bool length_prefixed_strings = false;
bool scrambled_strings = false;

char* NewBlock(int32_t length) {
  char* block = new char[static_cast<size_t>(length) + 1];
  block[length] = '\0';
  return block;
}

}  // namespace

String::String() = default;

String::String(const char* text, int32_t max) {
  if (text == nullptr) {
    return;
  }
  // A bounded field need not hold a NUL, so never look past max.
  const size_t length = max > 0 ? strnlen(text, static_cast<size_t>(max)) : strlen(text);
  CopyFrom(text, static_cast<int32_t>(length));
}

String::String(const String& other) { CopyFrom(other.Text(), other.length_); }

String::String(String&& other) noexcept
    : text_(std::exchange(other.text_, nullptr)), length_(std::exchange(other.length_, 0)) {}

String::~String() { Clear(); }

String& String::operator=(const String& other) {
  Assign(other);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    Clear();
    text_ = std::exchange(other.text_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void String::Clear() {
  delete[] text_;
  text_ = nullptr;
  length_ = 0;
}

const char* String::Text() const { return text_ != nullptr ? text_ : kEmptyText; }

char String::CharAt(int32_t index) const {
  if (text_ == nullptr || static_cast<uint32_t>(index) >= static_cast<uint32_t>(length_)) {
    return 0;
  }
  return text_[index];
}

void String::CopyFrom(const char* source, int32_t count) {
  // The source may be part of the old text: copy first, free afterwards.
  char* block = NewBlock(count);
  memcpy(block, source, static_cast<size_t>(count));
  delete[] text_;
  text_ = block;
  length_ = count;
}

void String::AppendBytes(const char* source, int32_t count) {
  // The source may be part of the old text: it is read before the old block
  // goes away.
  char* block = NewBlock(length_ + count);
  if (text_ != nullptr) {
    memcpy(block, text_, static_cast<size_t>(length_));
  }
  memcpy(block + length_, source, static_cast<size_t>(count));
  delete[] text_;
  text_ = block;
  length_ += count;
}

void String::Assign(const String& other) {
  // Both without text counts as sharing one block: the target stays without.
  if (text_ == other.text_) {
    return;
  }
  CopyFrom(other.Text(), other.length_);
}

void String::Assign(const char* text) {
  if (text == nullptr) {
    return;
  }
  if (*text == '\0') {
    Clear();
    return;
  }
  CopyFrom(text, static_cast<int32_t>(strlen(text)));
}

void String::Append(const String& other) { AppendBytes(other.Text(), other.length_); }

void String::Append(const char* text) {
  if (text == nullptr) {
    return;
  }
  AppendBytes(text, static_cast<int32_t>(strlen(text)));
}

void String::AppendChar(char ch) { AppendBytes(&ch, 1); }

String String::Concat(const char* text) const {
  String result(*this);
  result.Append(text);
  return result;
}

String String::Concat(const String& other) const {
  String result(*this);
  result.Append(other);
  return result;
}

int32_t String::Find(const char* needle, int32_t start) const {
  if (text_ == nullptr || needle == nullptr ||
      static_cast<uint32_t>(start) >= static_cast<uint32_t>(length_)) {
    return npos;
  }
  const char* found = strstr(text_ + start, needle);
  return found != nullptr ? static_cast<int32_t>(found - text_) : npos;
}

int32_t String::Find(const String& needle, int32_t start) const {
  return Find(needle.Text(), start);
}

int32_t String::FindChar(char ch, int32_t start) const {
  if (text_ == nullptr || static_cast<uint32_t>(start) >= static_cast<uint32_t>(length_)) {
    return npos;
  }
  // The search includes the terminator, so a search for 0 finds the end.
  const char* found = strchr(text_ + start, ch);
  return found != nullptr ? static_cast<int32_t>(found - text_) : npos;
}

int32_t String::FindLastChar(char ch, int32_t start) const {
  if (text_ == nullptr || static_cast<uint32_t>(start) >= static_cast<uint32_t>(length_)) {
    return npos;
  }
  const char* found = strrchr(text_ + start, ch);
  return found != nullptr ? static_cast<int32_t>(found - (text_ + start)) : npos;
}

String String::Substring(int32_t start, int32_t count) const {
  String result;
  if (text_ == nullptr || static_cast<uint32_t>(start) >= static_cast<uint32_t>(length_)) {
    result.CopyFrom(kEmptyText, 0);
    return result;
  }
  const int32_t available = length_ - start;
  const int32_t taken = count <= 0 || count > available ? available : count;
  result.CopyFrom(text_ + start, taken);
  return result;
}

bool String::Equals(const String& other) const {
  if (text_ == nullptr) {
    return other.text_ == nullptr;
  }
  return length_ == other.length_ && memcmp(text_, other.Text(), static_cast<size_t>(length_)) == 0;
}

bool String::Equals(const char* text) const {
  if (text_ == nullptr) {
    return text == nullptr;
  }
  return text != nullptr && strcmp(text_, text) == 0;
}

bool String::Read(SDL_RWops* stream) {
  Clear();
  uint8_t prefix[2];
  if (SDL_RWread(stream, prefix, 1, 2) != 2) {
    SDL_SetError("Game string length cut short");
    return false;
  }
  const int32_t stored = prefix[0] | (prefix[1] << 8);
  if (stored == 0) {
    return true;
  }
  // A seekable stream says how much is left, so a hostile length is refused
  // before anything is allocated for it.
  const int64_t left = StreamBytesLeft(stream);
  if (left >= 0 && left < stored) {
    SDL_SetError("Game string of %d bytes, only %d left", static_cast<int>(stored),
                 static_cast<int>(left));
    return false;
  }
  char* block = NewBlock(stored);
  const int delivered = SDL_RWread(stream, block, 1, stored);
  if (delivered != stored) {
    delete[] block;
    SDL_SetError("Game string of %d bytes cut short after %d", static_cast<int>(stored),
                 delivered < 0 ? 0 : delivered);
    return false;
  }
  text_ = block;
  length_ = stored;
  if (text_[length_ - 1] == '\0') {
    --length_;
  }
  if (scrambled_strings) {
    Unscramble();
  }
  text_[length_] = '\0';
  return true;
}

void String::Unscramble() {
  if (text_ == nullptr || length_ <= 0) {
    return;
  }
  // Walking from the end keeps each predecessor in its stored form until its
  // successor has been restored.
  for (int32_t i = length_ - 1; i >= 1; --i) {
    text_[i] = static_cast<char>(text_[i] ^ text_[i - 1]);
  }
  text_[0] = static_cast<char>(text_[0] ^ kScrambleConstant);
}

int ReadByte(SDL_RWops* stream) {
  uint8_t byte = 0;
  if (SDL_RWread(stream, &byte, 1, 1) != 1) {
    return -1;
  }
  return byte;
}

bool ReadGameString(SDL_RWops* stream, String& out) {
  if (length_prefixed_strings) {
    return out.Read(stream);
  }
  out.Clear();
  // Gathered first and appended once: the result is the same as appending
  // byte by byte, without a reallocation per byte.
  std::vector<char> bytes;
  int byte = ReadByte(stream);
  for (; byte > 0; byte = ReadByte(stream)) {
    bytes.push_back(static_cast<char>(byte));
  }
  // The data ending before the terminator is a short read: the string is
  // cut, and a stream that cannot tell its size has no other way to say
  // that it is used up.
  if (byte < 0) {
    SDL_SetError("Game string cut short before its terminator");
    return false;
  }
  if (!bytes.empty()) {
    out.Append(String(bytes.data(), static_cast<int32_t>(bytes.size())));
  }
  return true;
}

void SetLengthPrefixedStrings(bool on) { length_prefixed_strings = on; }
void SetScrambledStrings(bool on) { scrambled_strings = on; }
bool LengthPrefixedStrings() { return length_prefixed_strings; }
bool ScrambledStrings() { return scrambled_strings; }

bool IsScriptIdentifier(const char* text) {
  if (text == nullptr || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) {
    return false;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (ch >= 0x80 || !(std::isalnum(ch) || ch == '_')) {
      return false;
    }
  }
  return true;
}
