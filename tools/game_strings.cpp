/*
 * Encodes text in the three stored forms, with WriteGameString choosing among them. The two forms
 * with a length share WritePrefixed, which sets the length and the final 0; scrambling happens
 * before that, so the 0 itself is stored unscrambled.
 */
#include "tools/game_strings.h"

#include <stdexcept>

#include "utils/game_data.h"

namespace {

void WritePrefixed(ByteWriter& writer, const void* data, size_t size, bool terminator) {
  const size_t stored = size + (terminator ? 1 : 0);
  // With a terminator the longest text is 65534 bytes. The check comes before the first write, so
  // a text that is too long leaves the writer as it was.
  if (stored > 0xFFFF) {
    throw std::length_error("game string longer than a 16-bit length holds");
  }
  writer.U16(static_cast<uint16_t>(stored));
  writer.Raw(data, size);
  if (terminator) {
    writer.U8(0);
  }
}

}  // namespace

std::vector<uint8_t> ScrambleText(std::string_view text) {
  // Each byte is mixed with its already scrambled predecessor, the first
  // with the fixed constant: the reader undoes it walking backwards.
  std::vector<uint8_t> scrambled(text.begin(), text.end());
  if (!scrambled.empty()) {
    scrambled[0] ^= kScrambleConstant;
  }
  // Must run forwards, since each step needs the scrambled predecessor: after a stored 0x10, the
  // text byte 0x41 becomes 0x51.
  for (size_t i = 1; i < scrambled.size(); ++i) {
    scrambled[i] ^= scrambled[i - 1];
  }
  return scrambled;
}

void WriteLengthPrefixedString(ByteWriter& writer, std::string_view text, bool terminator) {
  WritePrefixed(writer, text.data(), text.size(), terminator);
}

void WriteNulTerminatedString(ByteWriter& writer, std::string_view text) {
  writer.Raw(text);
  writer.U8(0);
}

void WriteScrambledString(ByteWriter& writer, std::string_view text) {
  const std::vector<uint8_t> scrambled = ScrambleText(text);
  WritePrefixed(writer, scrambled.data(), scrambled.size(), true);
}

void WriteGameString(ByteWriter& writer, std::string_view text, GameStringForm form) {
  switch (form) {
    case GameStringForm::kLengthPrefixed: WriteLengthPrefixedString(writer, text); break;
    case GameStringForm::kNulTerminated: WriteNulTerminatedString(writer, text); break;
    case GameStringForm::kScrambled: WriteScrambledString(writer, text); break;
  }
}
