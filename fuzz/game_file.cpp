// Hostile game files in both layouts: the indexed one of versions 9 to 23
// and the older one of 8 and below, from streams that can tell their size
// and from streams that cannot. Loads may fail; nothing may crash, allocate
// without bound or loop for long.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/game.h"
#include "fuzz/fuzz_game.h"
#include "tools/byte_writer.h"
#include "utils/game_data.h"
#include "utils/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte picks the layout and its version (written ahead of the
  // input, with a build number the loader accepts), or leaves both to the
  // input; and whether the stream can seek.
  const uint8_t selector = data[0];
  ByteWriter head;
  switch (selector & 3) {
    case 0: head.U32((selector >> 3) % 9); break;
    case 1: head.U32(9 + (selector >> 3) % 15).U32(0x100000); break;
    default: break;
  }
  std::vector<uint8_t> bytes = head.Bytes();
  bytes.insert(bytes.end(), data + 1, data + size);
  StreamHandle stream = (selector & 4) != 0 ? OpenUnseekableStream(bytes) : OpenMemoryStream(bytes);

  Game* game = StartFuzzGame();
  SDL_ClearError();
  game->LoadGame(stream.get(), false, 0);
  EndFuzzGame(game, stream.release());
  return 0;
}
