// How many bytes a stream has left, and streams that know it without asking.
//
// A reader bounds every length and count by the bytes left before it
// allocates or loops. Asking a file stream for its end moves it there and
// back, which costs system calls and empties its buffer, so the files the
// player reads are opened as streams that measured their size once.
#pragma once

#include <cstdint>

struct SDL_RWops;

// Bytes left from the stream's position to its end, or -1 when the stream
// cannot tell. A position past the end leaves 0, and so does a stream that
// cannot go back to its position after looking for its end: nothing more
// can be read from it in order.
int64_t StreamBytesLeft(SDL_RWops* stream);

// A stream over the read-only stream that answers StreamBytesLeft from the
// size measured now; reads, seeks and closing go to the inner stream, which
// the new one owns. A stream that cannot tell its size is handed back as it
// is, and so is null.
SDL_RWops* KeepStreamSize(SDL_RWops* stream);
