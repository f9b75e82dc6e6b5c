#include "utils/sized_stream.h"

#include <SDL.h>

namespace {

// The inner stream, its size, and the position it stands at as far as the
// reads and seeks through here tell it (-1 once unknown), so that telling
// the position asks the inner stream nothing.
struct SizedStream {
  SDL_RWops* inner;
  int64_t size;
  int64_t position;
};

SizedStream* StateOf(SDL_RWops* stream) {
  return static_cast<SizedStream*>(stream->hidden.unknown.data1);
}

int SizedSeek(SDL_RWops* stream, int offset, int whence) {
  SizedStream* state = StateOf(stream);
  if (whence == RW_SEEK_CUR && offset == 0 && state->position >= 0) {
    return static_cast<int>(state->position);
  }
  const int reached = SDL_RWseek(state->inner, offset, whence);
  state->position = reached >= 0 ? reached : -1;
  return reached;
}

int SizedRead(SDL_RWops* stream, void* buffer, int size, int count) {
  SizedStream* state = StateOf(stream);
  const int delivered = SDL_RWread(state->inner, buffer, size, count);
  // A short read of objects larger than a byte may have taken part of the
  // next one.
  if (state->position >= 0 && delivered >= 0 && (delivered == count || size == 1)) {
    state->position += int64_t{delivered} * size;
  } else {
    state->position = -1;
  }
  return delivered;
}

int SizedWrite(SDL_RWops* stream, const void* buffer, int size, int count) {
  SizedStream* state = StateOf(stream);
  state->position = -1;
  return SDL_RWwrite(state->inner, buffer, size, count);
}

int SizedClose(SDL_RWops* stream) {
  SizedStream* state = StateOf(stream);
  const int closed = SDL_RWclose(state->inner);
  delete state;
  SDL_FreeRW(stream);
  return closed;
}

// Looks for the end and goes back; -2 when the stream stays elsewhere.
int64_t MeasureEnd(SDL_RWops* stream, int position) {
  const int end = SDL_RWseek(stream, 0, RW_SEEK_END);
  if (SDL_RWseek(stream, position, RW_SEEK_SET) != position) {
    return -2;
  }
  return end;
}

}  // namespace

int64_t StreamBytesLeft(SDL_RWops* stream) {
  if (stream == nullptr) {
    return -1;
  }
  const int position = SDL_RWtell(stream);
  if (position < 0) {
    return -1;
  }
  const int64_t end =
      stream->seek == SizedSeek ? StateOf(stream)->size : MeasureEnd(stream, position);
  if (end == -2) {
    return 0;
  }
  if (end < 0) {
    return -1;
  }
  return end > position ? end - position : 0;
}

SDL_RWops* KeepStreamSize(SDL_RWops* stream) {
  if (stream == nullptr) {
    return nullptr;
  }
  const int position = SDL_RWtell(stream);
  if (position < 0) {
    return stream;
  }
  const int64_t end = MeasureEnd(stream, position);
  SDL_RWops* sized = end >= 0 ? SDL_AllocRW() : nullptr;
  if (sized == nullptr) {
    return stream;
  }
  sized->seek = SizedSeek;
  sized->read = SizedRead;
  sized->write = SizedWrite;
  sized->close = SizedClose;
  sized->hidden.unknown.data1 = new SizedStream{stream, end, position};
  return sized;
}
