/*
 * Writes a path as one flat record: after the name come 38 bytes of fixed fields, 48 bytes per key
 * and the end byte, so two keys make 38 + 96 + 1 = 135 bytes.
 */
#include "tools/path_writer.h"

#include "tools/game_strings.h"

void WritePathRecord(ByteWriter& writer, const PathRecordSpec& path, uint32_t version) {
  WriteGameString(writer, path.name, LStringFormForGameVersion(version));
  writer.U16(path.dimensions);
  // The override changes only this figure; all keys are still written below.
  writer.U16(path.keyCountOverride.value_or(Count16(path.keys.size())));
  writer.U16(path.frameCount);
  writer.Raw(path.reserved.data(), path.reserved.size());
  writer.U16(path.value0).U16(path.value1).I32(path.value2);
  writer.I32(path.startX).I32(path.startY);
  for (const PathKeySpec& key : path.keys) {
    writer.Double(key.x).Double(key.y).Double(key.tension).Double(key.continuity).Double(key.bias);
    writer.U16(static_cast<uint16_t>(key.linear)).U16(key.frame).U32(key.padding);
  }
  writer.U8(path.endByte);
}

std::vector<uint8_t> PathRecordBytes(const PathRecordSpec& path, uint32_t version) {
  ByteWriter writer;
  WritePathRecord(writer, path, version);
  return writer.Bytes();
}
