// The system's owning text string, and the one reader of strings stored in
// game data.
#pragma once

#include <cstdint>

struct SDL_RWops;

class String {
public:
  // The not-found index of the find operations.
  static constexpr int32_t npos = -1;

  String();
  // Copies text; a max above 0 limits the copy to at most max characters and
  // never reads further, so a fixed-size field without a NUL is safe. A null
  // text gives a String without text.
  String(const char* text, int32_t max = 0);
  // Always allocates: a String without text copies as an allocated empty text.
  String(const String& other);
  // Takes the other's text as it is (present or absent); the other is left
  // without text.
  String(String&& other) noexcept;
  virtual ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;

  void Clear();

  // Never null: a String without text reads as the shared empty text.
  const char* Text() const;
  int32_t Length() const { return length_; }
  char CharAt(int32_t index) const;

  // Every growth reallocates the block to exactly length + 1 bytes. Arguments
  // may point into this String's own text.
  void Assign(const String& other);
  void Assign(const char* text);
  void Append(const String& other);
  void Append(const char* text);
  void AppendChar(char ch);
  String Concat(const char* text) const;
  String Concat(const String& other) const;

  // Starts are compared unsigned: a negative start is past the end.
  int32_t Find(const char* needle, int32_t start = 0) const;
  int32_t Find(const String& needle, int32_t start = 0) const;
  int32_t FindChar(char ch, int32_t start = 0) const;
  // The last occurrence at or after start, as an offset from start.
  int32_t FindLastChar(char ch, int32_t start = 0) const;
  // Up to count characters from start (count 0 or less: to the end).
  String Substring(int32_t start, int32_t count = 0) const;

  // Deliberately asymmetric: a String without text equals only a String
  // without text, while a String with text compares against the other's Text().
  bool Equals(const String& other) const;
  // A String without text equals only a null pointer.
  bool Equals(const char* text) const;
  bool Differs(const String& other) const { return !Equals(other); }
  bool Differs(const char* text) const { return !Equals(text); }

  // Reads one string in the length-prefixed form (16-bit little-endian
  // length, the bytes, a final 0 byte not counted), unscrambling it when the
  // scrambled switch is on. On a short read, or a length longer than what is
  // left in a seekable stream, sets SDL's error text, leaves the String
  // without text and returns false.
  bool Read(SDL_RWops* stream);
  // Restores a scrambled text in place.
  void Unscramble();

private:
  // Replaces the text by a fresh copy of count bytes from source, which may
  // lie inside the current text.
  void CopyFrom(const char* source, int32_t count);
  void AppendBytes(const char* source, int32_t count);

  char* text_ = nullptr;
  int32_t length_ = 0;
};

// Whether text is a C identifier: a letter or '_', then letters, digits
// and '_'. Names from game data are written into declaration texts only
// when they are, so that they cannot add code of their own.
bool IsScriptIdentifier(const char* text);

// One byte from the stream, 0 to 255, or -1 when the data has ended.
int ReadByte(SDL_RWops* stream);

// Reads one game string in the form the switches select. The NUL-terminated
// form ends at a 0 byte, and fails, with SDL's error text and an empty out,
// when the data ends first; the length-prefixed form fails as String::Read
// does.
bool ReadGameString(SDL_RWops* stream, String& out);

// The process-wide string switches that readers of game data set from the
// format version before they read strings.
void SetLengthPrefixedStrings(bool on);
void SetScrambledStrings(bool on);
bool LengthPrefixedStrings();
bool ScrambledStrings();
