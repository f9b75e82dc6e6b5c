/*
 * Writes stored scripts in the form of version 2 and later or in the old line-by-line form. Each
 * form has a writer that appends to a given ByteWriter and a wrapper that returns the bytes alone.
 * The form is the caller's choice: the newer writer refuses old versions, and the old one takes no
 * version.
 */
#include "tools/script_writer.h"

#include <stdexcept>

#include "tools/game_file_writer.h"
#include "tools/game_strings.h"

void WriteStoredScript(ByteWriter& writer, const StoredScriptSpec& script, uint32_t version) {
  if (version < kFirstWholeScriptTextVersion) {
    throw std::invalid_argument("stored scripts below version 2 have the old form");
  }
  const GameStringForm lform = LStringFormForGameVersion(version);
  WriteGameString(writer, script.name, lform);
  WriteGameString(writer, script.text, lform);
  // Versions 2 to 8 have neither count nor names, so referenced names in the spec are dropped
  // there and the closing byte follows the text.
  if (version > kLastLegacyGameFileVersion) {
    writer.U32(script.referencedCountOverride.value_or(
        static_cast<uint32_t>(script.referencedNames.size())));
    // The referenced names follow the version's name form, chosen apart from the form of the
    // function name and text above.
    const GameStringForm form = NameFormForGameVersion(version);
    for (const std::string& name : script.referencedNames) {
      WriteGameString(writer, name, form);
    }
  }
  writer.U8(script.endByte);
}

std::vector<uint8_t> StoredScriptBytes(const StoredScriptSpec& script, uint32_t version) {
  ByteWriter writer;
  WriteStoredScript(writer, script, version);
  return writer.Bytes();
}

NamedRecordSpec StoredScriptRecord(const StoredScriptSpec& script, uint32_t version) {
  return NamedRecordSpec{script.name, StoredScriptBytes(script, version)};
}

// Three lists, each led by a 16-bit count, where the newer form has one 32-bit count. A count
// override leaves the list's items as they are.
void WriteOldStoredScript(ByteWriter& writer, const OldStoredScriptSpec& script) {
  WriteLengthPrefixedString(writer, script.identifier);
  writer.U16(script.lineCountOverride.value_or(Count16(script.lines.size())));
  for (const std::string& line : script.lines) {
    WriteLengthPrefixedString(writer, line);
  }
  writer.U16(script.valueCountOverride.value_or(Count16(script.values.size())));
  for (const OldScriptValueSpec& value : script.values) {
    WriteLengthPrefixedString(writer, value.name);
    writer.U32(value.value);
  }
  writer.U16(script.nameCountOverride.value_or(Count16(script.names.size())));
  for (const std::string& name : script.names) {
    WriteLengthPrefixedString(writer, name);
  }
  writer.U32(script.trailer);
  writer.U8(script.endByte);
}

std::vector<uint8_t> OldStoredScriptBytes(const OldStoredScriptSpec& script) {
  ByteWriter writer;
  WriteOldStoredScript(writer, script);
  return writer.Bytes();
}
