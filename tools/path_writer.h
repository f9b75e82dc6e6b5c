// Writes path records: a name, the sizes, the values the player keeps
// without use, the start point, the key points (48 bytes each) and an end
// byte.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"

struct PathKeySpec {
  double x = 0.0;
  double y = 0.0;
  double tension = 0.0;
  double continuity = 0.0;
  double bias = 0.0;
  int16_t linear = 0;
  uint16_t frame = 0;
  uint32_t padding = 0;
};

struct PathRecordSpec {
  std::string name;
  uint16_t dimensions = 2;
  uint16_t frameCount = 0;
  std::array<uint8_t, 16> reserved{};
  uint16_t value0 = 0;
  uint16_t value1 = 0;
  int32_t value2 = 0;
  int32_t startX = 0;
  int32_t startY = 0;
  std::vector<PathKeySpec> keys;
  uint8_t endByte = 0;
  // A damaged key count, written instead of the true one.
  std::optional<uint16_t> keyCountOverride;
};

// The name takes the form that strings with a stored length have in that
// format version (scrambled from 16).
void WritePathRecord(ByteWriter& writer, const PathRecordSpec& path,
                     uint32_t version = kNewestGameFileVersion);
std::vector<uint8_t> PathRecordBytes(const PathRecordSpec& path,
                                     uint32_t version = kNewestGameFileVersion);
