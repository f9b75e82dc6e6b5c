// Reads game strings from arbitrary bytes. The first byte picks the string
// switches and whether the stream can seek; the rest is the data.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "tools/byte_writer.h"
#include "utils/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const uint8_t switches = data[0];
  SetLengthPrefixedStrings((switches & 1) != 0);
  SetScrambledStrings((switches & 2) != 0);
  const bool seekable = (switches & 4) == 0;
  const uint8_t* body = data + 1;
  const size_t body_size = size - 1;

  StreamHandle stream =
      seekable ? OpenMemoryStream(body, body_size) : OpenUnseekableStream(body, body_size);
  if (!stream) {
    return 0;
  }
  // Every read consumes at least one byte or meets the end, so the data
  // bounds the number of reads; a seekable stream must also move forward.
  int previous = 0;
  for (size_t reads = 0; reads <= body_size; ++reads) {
    String text("previous");
    const bool read = ReadGameString(stream.get(), text);
    if (text.Length() < 0 || static_cast<size_t>(text.Length()) > body_size ||
        text.Text()[text.Length()] != '\0' || (!read && text.Length() != 0)) {
      __builtin_trap();
    }
    // Touch every character so the sanitizer sees any byte that was never
    // delivered.
    volatile uint8_t sink = 0;
    for (int32_t i = 0; i < text.Length(); ++i) {
      sink = sink ^ static_cast<uint8_t>(text.Text()[i]);
    }
    if (!read && !seekable) {
      break;
    }
    if (seekable) {
      const int position = SDL_RWtell(stream.get());
      if (position < previous || static_cast<size_t>(position) > body_size) {
        __builtin_trap();
      }
      if (static_cast<size_t>(position) == body_size || position == previous) {
        break;
      }
      previous = position;
    }
  }
  return 0;
}
