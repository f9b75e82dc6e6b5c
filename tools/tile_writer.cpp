/*
 * Serialises one tile set in a fixed field order, either into the caller's writer or, through a
 * local one, into a byte vector.
 */
#include "tools/tile_writer.h"

#include "tools/actor_writer.h"
#include "tools/game_strings.h"

void WriteTileSetRecord(ByteWriter& writer, const TileSetSpec& tiles, uint32_t version) {
  const GameStringForm form = ActorStringFormForVersion(version);
  WriteGameString(writer, tiles.prototypeAnimation, form);
  for (int32_t value : tiles.layout) {
    writer.U32(static_cast<uint32_t>(value));
  }
  // An override changes only the stored number: with two names and an override of 5, a 5 is
  // written and still two names follow.
  writer.U32(tiles.nameCountOverride.value_or(static_cast<uint32_t>(tiles.animationNames.size())));
  for (const std::string& name : tiles.animationNames) {
    WriteGameString(writer, name, form);
  }
  writer.U32(tiles.tileCountOverride.value_or(static_cast<uint32_t>(tiles.tiles.size())));
  for (const TileSpec& tile : tiles.tiles) {
    writer.U32(static_cast<uint32_t>(tile.id));
    // Stored as given, even when no animation name has this index.
    writer.U16(tile.animationIndex);
    writer.U8(tile.frame);
    writer.U32(static_cast<uint32_t>(tile.x));
    writer.U32(static_cast<uint32_t>(tile.y));
  }
  writer.U8(tiles.endByte);
}

std::vector<uint8_t> TileSetRecordBytes(const TileSetSpec& tiles, uint32_t version) {
  ByteWriter writer;
  WriteTileSetRecord(writer, tiles, version);
  return writer.Bytes();
}
