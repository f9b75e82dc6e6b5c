// Hostile text-data and binary-data bodies.
#include <SDL.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_switches.h"
#include "sprite/data_resources.h"

// Parses what follows the first byte as a binary or text resource, chosen by that byte's 8 bit;
// its lower three bits set the format switches.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  ApplyFuzzSwitches(data[0]);
  SDL_RWops* stream = SDL_RWFromConstMem(data + 1, static_cast<int>(size - 1));
  const uint32_t body = static_cast<uint32_t>(size - 1);
  if ((data[0] & 8) != 0) {
    BinaryDataResource binary(body, stream);
    if (binary.Size() > 0) {
      // Volatile keeps the compiler from dropping this read at the end of the reported size.
      volatile uint8_t last = binary.Data()[binary.Size() - 1];
      (void)last;
    }
  } else {
    TextDataResource text(body, stream);
    volatile size_t length = static_cast<size_t>(text.GetText().Length());
    (void)length;
  }
  SDL_RWclose(stream);
  // The switches outlive this call, so they are put back.
  ResetFuzzSwitches();
  return 0;
}
