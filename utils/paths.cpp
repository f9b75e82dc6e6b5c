#include "utils/paths.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "utils/platform/platform.h"

namespace {

std::atomic<PackedFileOpener> packedFileOpener{nullptr};

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

// Packed files are read-only windows of the game data, so only binary
// reads may be served from them.
bool IsBinaryRead(const char* mode) { return mode[0] == 'r' && mode[1] == 'b'; }

}  // namespace

void NormalizePath(const char* source, char* destination) {
  char* out = destination;
  for (const char* in = source; *in != '\0'; ++in) {
    const char ch = *in;
    if (IsSeparator(ch)) {
      if (out != destination && out[-1] == '\\') {
        continue;
      }
      *out++ = '\\';
    } else {
      *out++ = ch;
    }
  }
  *out = '\0';
}

void SetPackedFileOpener(PackedFileOpener opener) { packedFileOpener.store(opener); }

SDL_RWops* OpenFileStream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    SDL_SetError("No file or no mode specified");
    return nullptr;
  }
  std::vector<char> normalised(std::strlen(path) + 1);
  NormalizePath(path, normalised.data());
  if (IsBinaryRead(mode)) {
    if (PackedFileOpener opener = packedFileOpener.load(); opener != nullptr) {
      if (SDL_RWops* packed = opener(normalised.data(), mode); packed != nullptr) {
        return packed;
      }
    }
  }
  return OpenDiskFile(normalised.data(), mode);
}

Mix_Music* LoadMusicFile(const char* path) {
  SDL_RWops* stream = OpenFileStream(path, "rb");
  if (stream == nullptr) {
    return nullptr;
  }
  // With freesrc set, SDL_mixer closes the stream exactly once: when the
  // music is freed, or before it returns null from a failed load.
  return Mix_LoadMUSType_RW(stream, MUS_NONE, 1);
}

Mix_Chunk* LoadSoundFile(const char* path) {
  // A stream that could not be opened is still handed over, so that the
  // failure carries SDL_mixer's error text.
  return Mix_LoadWAV_RW(OpenFileStream(path, "rb"), 1);
}
