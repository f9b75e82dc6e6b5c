// The player as the fuzz targets of game records need it, brought up once
// per process: SDL under the dummy drivers, a 16-bit screen, the sprite
// engine, the game singleton and its axis. Also the shaping of inputs into
// records: an input may stand for the bytes of a record as they are, or for
// changes to a valid record the writer built, which reaches the deeper
// fields sooner.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "binding/script_binding.h"
#include "engine/game.h"
#include "sprite/sprite_engine.h"
#include "utils/game_data.h"
#include "utils/string.h"

inline Game* StartFuzzGame() {
  static Game* game = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE);
    Game* made = Game::Instance();
    SDL_Surface* screen = SDL_SetVideoMode(240, 320, 16, SDL_FULLSCREEN | SDL_DOUBLEBUF);
    SetSpriteEngine(new SpriteEngine(screen));
    made->CreateAxis();
    return made;
  }();
  return game;
}

// The same with the script binding installed first, for the targets that
// run scripts.
inline Game* StartScriptedFuzzGame() {
  static Game* game = [] {
    InstallScriptBinding();
    return StartFuzzGame();
  }();
  return game;
}

// Events the input left queued (ticks, timers, reloads) go with it.
inline void DropQueuedEvents() {
  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1) {
  }
}

// Ends an input's game: the game's stream is let go of (closing it, as no
// resource store shares it) or closed, the game cleared and left as a game
// of no program, and its queued events dropped.
inline void EndFuzzGame(Game* game, SDL_RWops* stream) {
  if (game->GameDataStream() == stream) {
    game->ForgetGameDataStream();
  } else {
    SDL_RWclose(stream);
  }
  SDL_ClearError();
  game->ClearGame();
  game->SetEmbeddedGame(false);
  DropQueuedEvents();
}

// The string forms and packing method of a game file of that version.
inline void UseGameVersion(uint32_t version) {
  SetGameFormatVersion(static_cast<int32_t>(version));
  SetLengthPrefixedStrings(version >= 15);
  SetScrambledStrings(version >= 16);
}

// The changes an input makes to a built record: from its first byte on,
// triples of a 16-bit position (modulo the record's size) and a value XORed
// in there; one or two bytes left over cut the record to that share of its
// length.
inline std::vector<uint8_t> ChangedRecord(std::vector<uint8_t> record, const uint8_t* data,
                                          size_t size) {
  if (record.empty()) {
    return record;
  }
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    record[(data[i] | (data[i + 1] << 8)) % record.size()] ^= data[i + 2];
  }
  if (i < size) {
    record.resize(record.size() * data[i] / 255);
  }
  return record;
}

// The format version an input of at least two bytes picks with its first.
inline uint32_t InputVersion(const uint8_t* data, uint32_t newestVersion) {
  return data[0] % (newestVersion + 1);
}

// The record an input of at least two bytes stands for, with its version's
// string forms put in force: with the low bit of the second byte clear, the
// bytes after the first two as they are; with it set, those bytes' changes
// (ChangedRecord) to the record that build (version, the second byte's
// other bits) makes, which is made once for each pair.
template <typename Build>
std::vector<uint8_t> InputRecord(const uint8_t* data, size_t size, uint32_t newestVersion,
                                 Build build) {
  const uint32_t version = InputVersion(data, newestVersion);
  const uint8_t mode = data[1];
  UseGameVersion(version);
  if ((mode & 1) == 0) {
    return std::vector<uint8_t>(data + 2, data + size);
  }
  static std::map<std::pair<uint32_t, uint8_t>, std::vector<uint8_t>> built;
  const uint8_t choice = static_cast<uint8_t>(mode >> 1);
  std::vector<uint8_t>& record = built[{version, choice}];
  if (record.empty()) {
    record = build(version, choice);
  }
  return ChangedRecord(record, data + 2, size - 2);
}
