/*
 * Serialises a game file spec, with the version choosing the layout, the string forms and the
 * sections that appear. WriteGameFile hands old versions to WriteLegacyGameFile and writes the
 * others itself, beginning with four indexes of names and offsets; both routes share the helpers
 * for counts, settings and grid. Sections follow one another directly, so the order of the calls
 * is the format. Index offsets are written as given, which means the caller has to work them out
 * first.
 */
#include "tools/game_file_writer.h"

#include <stdexcept>

namespace {

// An override changes only the number: two entries with an override of 5 give a count of 5 and
// still two entries. An offset takes four bytes whatever its value, so the index can be measured
// before the offsets are known.
void WriteIndex(ByteWriter& writer, const std::vector<GameIndexEntrySpec>& entries,
                std::optional<uint32_t> countOverride, GameStringForm form) {
  writer.U32(countOverride.value_or(static_cast<uint32_t>(entries.size())));
  for (const GameIndexEntrySpec& entry : entries) {
    WriteGameString(writer, entry.name, form);
    writer.U32(entry.offset);
  }
}

// Hides the one-argument helper of the same name, hence the :: in the call. The argument of
// value_or is evaluated first, so the true count passes through that helper even when an override
// replaces it.
uint16_t Count16(size_t count, std::optional<uint16_t> countOverride) {
  return countOverride.value_or(::Count16(count));
}

// The count is not compared with the bytes, so whoever fills the row must keep the two in step.
void WriteRow(ByteWriter& writer, const RecordRowSpec& row) {
  writer.U16(row.count);
  writer.Raw(row.records);
}

void WriteSettings(ByteWriter& writer, const GameFileSpec& game) {
  writer.U8(game.fullScreen);
  writer.U16(game.frameRate);
  writer.U16(game.audioFrequency);
  writer.U8(game.stereo);
  writer.U16(game.channels);
  writer.U8(game.showMouse);
}

void WriteGrid(ByteWriter& writer, const GameFileSpec& game) {
  writer.U8(game.gridFirstFlag);
  writer.U8(game.gridSecondFlag);
  writer.U16(game.gridWidth);
  writer.U16(game.gridHeight);
}

void WriteLegacyGameFile(ByteWriter& writer, const GameFileSpec& game) {
  const uint32_t v = game.version;
  const GameStringForm lform = LStringFormForGameVersion(v);
  writer.U32(v);
  WriteRow(writer, game.legacyPaths);
  WriteRow(writer, game.legacyScripts);
  writer.U16(Count16(game.actorVariables.size(), game.actorVariableCountOverride));
  for (const ActorVariableSpec& variable : game.actorVariables) {
    WriteGameString(writer, variable.name, lform);
    // Versions before typed variables have eight bytes of padding in place of the one type byte,
    // so the spec's type is dropped for them.
    if (v >= kFirstTypedActorVariableVersion) {
      writer.U8(variable.type);
    } else {
      writer.Padding(8);
    }
  }
  WriteRow(writer, game.legacyEventTables);
  // Not part of the row's own bytes, so it is written even after an empty row.
  writer.U8(0);
  writer.U16(Count16(game.timers.size(), game.timerCountOverride));
  for (const TimerRecordSpec& timer : game.timers) {
    WriteGameString(writer, timer.name, lform);
    // The cast keeps the low 16 bits, so an interval of 70000 is stored as 4464. Minimum, count
    // and type have no place in this layout.
    writer.U16(static_cast<uint16_t>(timer.interval));
  }
  WriteRow(writer, game.legacyActors);
  writer.U16(game.screenWidth);
  writer.U16(game.screenHeight);
  WriteSettings(writer, game);
  WriteGrid(writer, game);
  if (v >= kFirstTitleVersion) {
    WriteGameString(writer, game.title, lform);
    WriteGameString(writer, game.caption, lform);
  }
  writer.U8(game.reserved);
}

}  // namespace

GameStringForm NameFormForGameVersion(uint32_t version) {
  // Tested first because a scrambled version would also pass the length-prefixed test below.
  if (version >= kFirstScrambledVersion) {
    return GameStringForm::kScrambled;
  }
  return version >= kFirstLengthPrefixedVersion ? GameStringForm::kLengthPrefixed
                                                : GameStringForm::kNulTerminated;
}

// Differs from the name form only in versions below the length-prefixed one: at 14 a name ends
// with a 0 and has no length, while a timer's name has one.
GameStringForm LStringFormForGameVersion(uint32_t version) {
  return version >= kFirstScrambledVersion ? GameStringForm::kScrambled
                                           : GameStringForm::kLengthPrefixed;
}

void WriteUserVariables(ByteWriter& writer, const std::vector<UserVariableSpec>& variables,
                        std::optional<uint16_t> countOverride) {
  writer.U16(Count16(variables.size(), countOverride));
  for (const UserVariableSpec& variable : variables) {
    // The length counts the name's bytes alone and no 0 follows, unlike in a length-prefixed game
    // string: "abc" gives a length of 3 and three bytes.
    writer.U16(Count16(variable.name.size(), std::nullopt));
    writer.Raw(std::string_view(variable.name));
    writer.U8(variable.kind);
  }
}

void WriteGlobalCodes(ByteWriter& writer, const std::vector<GlobalCodeSpec>& codes,
                      GameStringForm form, std::optional<uint16_t> countOverride) {
  writer.U16(Count16(codes.size(), countOverride));
  for (const GlobalCodeSpec& code : codes) {
    WriteGameString(writer, code.name, form);
    WriteGameString(writer, code.text, form);
  }
}

void WriteGameFile(ByteWriter& writer, const GameFileSpec& game) {
  const uint32_t v = game.version;
  if (v <= kLastLegacyGameFileVersion) {
    WriteLegacyGameFile(writer, game);
    return;
  }
  const GameStringForm form = NameFormForGameVersion(v);
  const GameStringForm lform = LStringFormForGameVersion(v);
  writer.U32(v);
  writer.U32(game.build);
  WriteIndex(writer, game.eventTables, game.eventTableCountOverride, form);
  WriteIndex(writer, game.paths, game.pathCountOverride, form);
  WriteIndex(writer, game.scripts, game.scriptCountOverride, form);
  WriteIndex(writer, game.actors, game.actorCountOverride, form);
  if (v >= kFirstUserVariableVersion) {
    WriteUserVariables(writer, game.userVariables, game.userVariableCountOverride);
  }
  WriteRegions(writer, game.regions, form, game.regionCountOverride);
  // The global codes moved from before the actor variables to after them. This test and the one
  // below the variables exclude each other, so the section is written at most once.
  if (v >= kFirstGlobalCodeVersion && v < kFirstGlobalCodeAfterVariablesVersion) {
    WriteGlobalCodes(writer, game.globalCodes, form, game.globalCodeCountOverride);
  }
  writer.U16(Count16(game.actorVariables.size(), game.actorVariableCountOverride));
  for (const ActorVariableSpec& variable : game.actorVariables) {
    WriteGameString(writer, variable.name, lform);
    writer.U8(variable.type);
  }
  if (v >= kFirstGlobalCodeAfterVariablesVersion) {
    WriteGlobalCodes(writer, game.globalCodes, form, game.globalCodeCountOverride);
  }
  writer.U16(Count16(game.timers.size(), game.timerCountOverride));
  for (const TimerRecordSpec& timer : game.timers) {
    WriteGameString(writer, timer.name, lform);
    // The full record has four 32-bit fields; the short one keeps just the low half of the
    // interval.
    if (v >= kFirstFullTimerVersion) {
      writer.U32(timer.interval).U32(timer.minimum).I32(timer.count).U32(timer.type);
    } else {
      writer.U16(static_cast<uint16_t>(timer.interval));
    }
  }
  if (v >= kFirstDepthCounterVersion) {
    writer.U32(game.depthCounter);
  }
  writer.U16(game.screenWidth);
  writer.U16(game.screenHeight);
  WriteSettings(writer, game);
  if (v >= kFirstKeyRemapVersion) {
    writer.U16(Count16(game.keyRemaps.size(), game.keyRemapCountOverride));
    for (const KeyRemapSpec& remap : game.keyRemaps) {
      writer.U16(remap.from).U16(remap.to);
    }
  }
  WriteGrid(writer, game);
  WriteGameString(writer, game.title, lform);
  WriteGameString(writer, game.caption, lform);
}

std::vector<uint8_t> GameFileBytes(const GameFileSpec& game) {
  ByteWriter writer;
  WriteGameFile(writer, game);
  return writer.Bytes();
}
