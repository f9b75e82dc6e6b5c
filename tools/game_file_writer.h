// Writes game files in every format version the loader reads differently:
// the indexed layout of versions 9 to 23 and the all-in-order layout of
// version 8 and below, with the string forms each version selects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"
#include "tools/region_writer.h"
#include "utils/game_data.h"

// Names and texts ("game strings"): NUL-terminated below 15, length-prefixed
// at 15, scrambled from 16.
GameStringForm NameFormForGameVersion(uint32_t version);
// The strings always stored with a length (actor variables, timers, title,
// caption): scrambled from 16, plain below.
GameStringForm LStringFormForGameVersion(uint32_t version);

struct GameIndexEntrySpec {
  std::string name;
  uint32_t offset = 0;  // from the game file's first byte
};

struct ActorVariableSpec {
  std::string name;
  uint8_t type = 0;  // 0 long, 1 double, 2 string
};

struct TimerRecordSpec {
  std::string name;
  uint32_t interval = 0;  // ms; versions 10 and below store its low 16 bits
  uint32_t minimum = 0;
  int32_t count = -10;
  uint32_t type = 2;
};

struct KeyRemapSpec {
  uint16_t from = 0;
  uint16_t to = 0;
};

// The user-variable record: a name of its own length and a kind byte.
struct UserVariableSpec {
  std::string name;  // stored raw at every version
  uint8_t kind = 0;
};

struct GlobalCodeSpec {
  std::string name;  // game strings, both
  std::string text;
};

// Records that other parts of the engine read, stored in the legacy layout
// as a count and the records in a row, given here as the bytes of the row.
struct RecordRowSpec {
  uint16_t count = 0;
  std::vector<uint8_t> records;
};

struct GameFileSpec {
  uint32_t version = kNewestGameFileVersion;
  uint32_t build = kNewestGameFileBuild;  // not stored below 9

  // Versions 9 and later.
  std::vector<GameIndexEntrySpec> eventTables;
  std::vector<GameIndexEntrySpec> paths;
  std::vector<GameIndexEntrySpec> scripts;
  std::vector<GameIndexEntrySpec> actors;
  std::vector<UserVariableSpec> userVariables;  // 12 and later
  std::vector<RegionSpec> regions;
  std::vector<GlobalCodeSpec> globalCodes;  // 13 and later
  uint32_t depthCounter = 0;                // 21 and later
  std::vector<KeyRemapSpec> keyRemaps;      // 18 and later

  // Version 8 and below: the rows that precede and follow the actor
  // variables (the event-table row ends with one byte more).
  RecordRowSpec legacyPaths;
  RecordRowSpec legacyScripts;
  RecordRowSpec legacyEventTables;
  RecordRowSpec legacyActors;

  // Every version.
  std::vector<ActorVariableSpec> actorVariables;
  std::vector<TimerRecordSpec> timers;
  uint16_t screenWidth = 240;  // the design size; used only below 9
  uint16_t screenHeight = 320;
  uint8_t fullScreen = 1;
  uint16_t frameRate = 30;
  uint16_t audioFrequency = 44100;
  uint8_t stereo = 1;
  uint16_t channels = 8;
  uint8_t showMouse = 1;
  uint8_t gridFirstFlag = 0;
  uint8_t gridSecondFlag = 0;
  uint16_t gridWidth = 16;
  uint16_t gridHeight = 16;
  std::string title;  // 5 and later in the legacy layout
  std::string caption;
  uint8_t reserved = 0;  // the last byte of the legacy layout

  // Damaged counts, written instead of the true ones.
  std::optional<uint32_t> eventTableCountOverride;
  std::optional<uint32_t> pathCountOverride;
  std::optional<uint32_t> scriptCountOverride;
  std::optional<uint32_t> actorCountOverride;
  std::optional<uint16_t> actorVariableCountOverride;
  std::optional<uint16_t> timerCountOverride;
  std::optional<uint16_t> keyRemapCountOverride;
  std::optional<uint16_t> userVariableCountOverride;
  std::optional<uint16_t> globalCodeCountOverride;
  std::optional<uint32_t> regionCountOverride;
};

void WriteGameFile(ByteWriter& writer, const GameFileSpec& game);
std::vector<uint8_t> GameFileBytes(const GameFileSpec& game);

// The sections that other parts of the engine read, on their own.
// A count override is written instead of the true count.
void WriteUserVariables(ByteWriter& writer, const std::vector<UserVariableSpec>& variables,
                        std::optional<uint16_t> countOverride = std::nullopt);
void WriteGlobalCodes(ByteWriter& writer, const std::vector<GlobalCodeSpec>& codes,
                      GameStringForm form, std::optional<uint16_t> countOverride = std::nullopt);
