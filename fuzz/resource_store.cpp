// Hostile resource store data: the header and index, then every indexed
// entry loaded lazily, packed or not. Loads may fail; nothing may crash.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sprite/resources.h"
#include "sprite/sprite_resource.h"
#include "utils/game_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  // The first byte picks the game's format version, which selects the
  // method of packed bodies. The arithmetic method of older versions has a
  // fuzz target of its own: a hostile entry can make it decode up to 8 bits
  // per byte of a 64 MiB body, which would leave no time for the store here.
  static const int32_t kVersions[] = {19, 20, 26};
  SetGameFormatVersion(kVersions[data[0] % 3]);
  std::vector<uint8_t> bytes(data + 1, data + size);
  SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  {
    ResourceStore store;
    const bool loaded = store.LoadIndex(stream);
    const bool kept = store.HasStream();
    if (!kept) {
      SDL_RWclose(stream);
    }
    if (loaded && kept) {
      GrowArray<String> names;
      store.IndexNames(names);
      for (uint32_t i = 0; i < names.Count() && i < 64; ++i) {
        const String& name = *names.At(i);
        store.FindSprite(name);
        store.FindFont(name);
        store.FindBinaryData(name);
        store.Find(7, name);
      }
    }
  }
  SetLengthPrefixedStrings(true);
  SetScrambledStrings(false);
  SetGameFormatVersion(0);
  return 0;
}
