// Writes strings in the forms that game data stores them in.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tools/byte_writer.h"

enum class GameStringForm {
  kLengthPrefixed,  // u16 length, the bytes, a terminating 0 counted in the length
  kNulTerminated,   // the bytes, then 0
  kScrambled,       // as kLengthPrefixed, the text scrambled, the 0 always kept
};

// The text as the scrambled form stores it (without the terminator).
std::vector<uint8_t> ScrambleText(std::string_view text);

// u16 length, then the bytes; with terminator a 0 byte follows and is
// counted in the length. Texts longer than the form holds throw
// std::length_error.
void WriteLengthPrefixedString(ByteWriter& writer, std::string_view text, bool terminator = true);
void WriteNulTerminatedString(ByteWriter& writer, std::string_view text);
// Always ends with the terminator, so a text whose last scrambled byte is 0
// still reads back whole.
void WriteScrambledString(ByteWriter& writer, std::string_view text);

void WriteGameString(ByteWriter& writer, std::string_view text, GameStringForm form);
