// Writes stored scripts, the records behind script and condition actions, in
// both forms the reader tells apart: the named form of version 2 and later
// (with the names of actors the text refers to from version 9), and the
// line-by-line form of versions 0 and 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_writer.h"

// Version 2 and later: the function name and the text as length-prefixed
// strings (scrambled from 16), then from 9 a u32 count and the referenced
// names as game strings of the version, then one closing byte.
struct StoredScriptSpec {
  std::string name;  // the script function's name, such as "ex1"
  std::string text;
  std::vector<std::string> referencedNames;  // stored from version 9
  uint8_t endByte = 0;
  // A damaged count, written instead of the true one.
  std::optional<uint32_t> referencedCountOverride;
};

// Versions 0 and 1 store what the script editor of the time kept: an
// identifier (the function's name is "ex" followed by it), the lines of the
// text, two lists the player skips, a word and a closing byte.
struct OldScriptValueSpec {
  std::string name;
  uint32_t value = 0;
};

struct OldStoredScriptSpec {
  std::string identifier;
  // Stored as they are, each followed by a 0 counted in its length (the
  // reader turns '_' into '.' and ends each line with ";\n").
  std::vector<std::string> lines;
  std::vector<OldScriptValueSpec> values;  // u16 name length, name, u32
  std::vector<std::string> names;          // u16 length, bytes
  uint32_t trailer = 0;
  uint8_t endByte = 0;
  // Damaged counts, written instead of the true ones.
  std::optional<uint16_t> lineCountOverride;
  std::optional<uint16_t> valueCountOverride;
  std::optional<uint16_t> nameCountOverride;
};

// Throws std::invalid_argument for versions below 2, whose records have the
// old form.
void WriteStoredScript(ByteWriter& writer, const StoredScriptSpec& script, uint32_t version);
std::vector<uint8_t> StoredScriptBytes(const StoredScriptSpec& script, uint32_t version);

// The record filed in a game's script index under the script's name, which
// is the name that script and condition actions give.
NamedRecordSpec StoredScriptRecord(const StoredScriptSpec& script, uint32_t version);

void WriteOldStoredScript(ByteWriter& writer, const OldStoredScriptSpec& script);
std::vector<uint8_t> OldStoredScriptBytes(const OldStoredScriptSpec& script);
