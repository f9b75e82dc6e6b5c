// Writes a whole game: the game file with its name indexes pointing at the
// event tables, paths, scripts and actor records written right after it (or,
// for version 8 and below, with those records in the rows of the legacy
// layout), and the program file that carries it with its resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/actor_writer.h"
#include "tools/event_table_writer.h"
#include "tools/game_file_writer.h"
#include "tools/program_writer.h"
#include "tools/resource_writer.h"

// A record of another module (a path or a stored script) as its writer
// gives it, filed under a name.
struct NamedRecordSpec {
  std::string name;
  std::vector<uint8_t> bytes;
};

struct GameSpec {
  // The settings, variables, timers and regions. Index entries and legacy
  // rows already in it are written after the ones made from the records
  // below (so a test can add entries that lead nowhere).
  GameFileSpec file;
  std::vector<EventTableSpec> eventTables;  // indexed under their actor names
  std::vector<NamedRecordSpec> paths;
  std::vector<NamedRecordSpec> scripts;
  std::vector<ActorRecordSpec> actors;  // indexed under their clone names
};

std::vector<uint8_t> GameBytes(const GameSpec& game);

// Where the records of a written game lie, from the game file's first byte
// (versions 9 and later).
struct GameLayout {
  std::vector<uint32_t> eventTables;
  std::vector<uint32_t> paths;
  std::vector<uint32_t> scripts;
  std::vector<uint32_t> actors;
};
std::vector<uint8_t> GameBytes(const GameSpec& game, GameLayout& layout);

// A program file: the player's bytes (may be empty), the store, the game
// and the packed files, with the packed table's names in the game's form.
std::vector<uint8_t> GameProgramBytes(ResourceStoreBuilder store, const GameSpec& game,
                                      std::vector<PackedFileSpec> packedFiles = {},
                                      std::vector<uint8_t> player = {});
