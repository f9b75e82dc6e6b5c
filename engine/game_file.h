// The game file: the part of the game data that says where the game's event
// tables, paths, scripts and actors lie and holds its actor variables,
// timers, settings, key remaps, axis grid, title and caption. The loaders
// themselves are members of Game (Game::LoadGame, Game::LoadLegacyGame,
// Game::LoadGameFile, Game::AddActorVariable); this header gives the format's
// limits and the name checks the loader shares with the script side.
#pragma once

#include <cstdint>

#include "utils/game_data.h"
#include "utils/string.h"

struct SDL_RWops;
struct Symbol;
class Actor;

// An entry of the game file's actor index.
struct ActorOffsetEntry {
  uint8_t taken = 0;
  uint32_t offset = 0;  // of the actor's record in the game data
};

// The interpreter's global symbol of that name: the first of the name's
// bucket whose name is equal, whatever its name space; null when none.
Symbol* FindGlobalSymbol(const char* name);

// The engine's own variables of an actor, which a game cannot declare again.
bool IsReservedActorVariable(const char* name);
