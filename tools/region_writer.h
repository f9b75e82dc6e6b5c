// Writes activation regions: the block's count, then per region its
// rectangle, the start-region byte, a name count and the names as game
// strings of the format version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"

struct RegionSpec {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t startRegion = 0;
  std::vector<std::string> actorNames;  // game strings
  // A damaged name count, written instead of the true one.
  std::optional<uint32_t> nameCountOverride;
};

RegionSpec RegionRecord(int32_t x, int32_t y, int32_t width, int32_t height,
                        std::vector<std::string> actorNames, uint8_t startRegion = 0);

void WriteRegionRecord(ByteWriter& writer, const RegionSpec& region, GameStringForm form);
// A count override is written instead of the true count.
void WriteRegions(ByteWriter& writer, const std::vector<RegionSpec>& regions, GameStringForm form,
                  std::optional<uint32_t> countOverride = std::nullopt);
std::vector<uint8_t> RegionsBytes(const std::vector<RegionSpec>& regions, GameStringForm form,
                                  std::optional<uint32_t> countOverride = std::nullopt);
