// Writes the tile-set record that follows an actor record's tile flag: the
// prototype animation name, seven layout values, the animation names by
// index and the tiles. Its strings take the actor record's form of the
// version (a length always, scrambled from 16).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"

struct TileSpec {
  int32_t id = 0;
  uint16_t animationIndex = 0;
  uint8_t frame = 0;
  int32_t x = 0;
  int32_t y = 0;
};

struct TileSetSpec {
  std::string prototypeAnimation;
  int32_t layout[7] = {};
  // The i-th name is that of animation index i.
  std::vector<std::string> animationNames;
  std::vector<TileSpec> tiles;
  // Damaged counts, written instead of the true ones.
  std::optional<uint32_t> nameCountOverride;
  std::optional<uint32_t> tileCountOverride;
  uint8_t endByte = 0;
};

void WriteTileSetRecord(ByteWriter& writer, const TileSetSpec& tiles, uint32_t version);
std::vector<uint8_t> TileSetRecordBytes(const TileSetSpec& tiles, uint32_t version);
