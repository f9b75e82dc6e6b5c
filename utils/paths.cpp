#include "utils/paths.h"

#include <SDL.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "utils/platform/platform.h"
#include "utils/sized_stream.h"

namespace {

std::atomic<PackedFileOpener> packedFileOpener{nullptr};

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

// Packed files are read-only windows of the game data, so only binary
// reads may be served from them.
bool IsBinaryRead(const char* mode) { return mode[0] == 'r' && mode[1] == 'b'; }
bool IsReadOnly(const char* mode) { return mode[0] == 'r' && std::strchr(mode, '+') == nullptr; }

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// SDL_mixer walks the chunks of an IFF sound (AIFF, AIFC, 8SVX) until it has
// seen the two it needs, and never stops at the end of the data, so a
// damaged file hangs the player. Walk them first, within the stream's size
// and stepping as SDL_mixer does (its sample loader pads odd chunk lengths
// to even, its music loader does not): every chunk up to the two needed ones
// must lie inside the data. Any other stream passes untouched. The stream is
// left where it was.
bool IffChunksComplete(SDL_RWops* stream, bool padOddChunks) {
  const int start = SDL_RWtell(stream);
  if (start < 0) {
    return true;  // not seekable: nothing SDL_mixer can loop over either
  }
  const int end = SDL_RWseek(stream, 0, RW_SEEK_END);
  SDL_RWseek(stream, start, RW_SEEK_SET);
  unsigned char header[12];
  if (end < start + 12 || SDL_RWread(stream, header, 1, 12) != 12 ||
      std::memcmp(header, "FORM", 4) != 0) {
    SDL_RWseek(stream, start, RW_SEEK_SET);
    return true;
  }
  const char* first = nullptr;
  const char* second = nullptr;
  if (std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0) {
    first = "COMM";
    second = "SSND";
  } else if (std::memcmp(header + 8, "8SVX", 4) == 0) {
    first = "VHDR";
    second = "BODY";
  } else {
    SDL_RWseek(stream, start, RW_SEEK_SET);
    return true;
  }
  bool seenFirst = false;
  bool seenSecond = false;
  int64_t position = int64_t{start} + 12;
  while (!(seenFirst && seenSecond)) {
    unsigned char chunk[8];
    if (position + 8 > end || SDL_RWseek(stream, static_cast<int>(position), RW_SEEK_SET) < 0 ||
        SDL_RWread(stream, chunk, 1, 8) != 8) {
      break;
    }
    const int64_t length = BigEndian32(chunk + 4);
    const int64_t next = position + 8 + length + (padOddChunks ? (length & 1) : 0);
    if (position + 8 + length > end) {
      break;
    }
    seenFirst = seenFirst || std::memcmp(chunk, first, 4) == 0;
    seenSecond = seenSecond || std::memcmp(chunk, second, 4) == 0;
    position = next;
  }
  SDL_RWseek(stream, start, RW_SEEK_SET);
  if (!(seenFirst && seenSecond)) {
    SDL_SetError("Damaged IFF sound: missing %s or %s chunk", first, second);
    return false;
  }
  return true;
}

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
  SDL_RWops* disk = OpenDiskFile(normalised.data(), mode);
  return IsReadOnly(mode) ? KeepStreamSize(disk) : disk;
}

Mix_Music* LoadMusicFile(const char* path) {
  SDL_RWops* stream = OpenFileStream(path, "rb");
  if (stream == nullptr) {
    return nullptr;
  }
  if (!IffChunksComplete(stream, false)) {
    SDL_RWclose(stream);
    return nullptr;
  }
  // With freesrc set, SDL_mixer closes the stream exactly once: when the
  // music is freed, or before it returns null from a failed load.
  return Mix_LoadMUSType_RW(stream, MUS_NONE, 1);
}

Mix_Chunk* LoadSoundFile(const char* path) {
  // A stream that could not be opened is still handed over, so that the
  // failure carries SDL_mixer's error text.
  SDL_RWops* stream = OpenFileStream(path, "rb");
  if (stream != nullptr && !IffChunksComplete(stream, true)) {
    SDL_RWclose(stream);
    return nullptr;
  }
  return Mix_LoadWAV_RW(stream, 1);
}
