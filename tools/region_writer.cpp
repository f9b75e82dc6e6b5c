/*
 * Fills region specs and writes them as bytes. RegionsBytes supplies a buffer to WriteRegions,
 * which puts the block's count and calls WriteRegionRecord for each region in order.
 */
#include "tools/region_writer.h"

RegionSpec RegionRecord(int32_t x, int32_t y, int32_t width, int32_t height,
                        std::vector<std::string> actorNames, uint8_t startRegion) {
  RegionSpec region;
  region.x = x;
  region.y = y;
  region.width = width;
  region.height = height;
  region.startRegion = startRegion;
  region.actorNames = std::move(actorNames);
  return region;
}

// The part before the names takes 16 + 1 + 4 = 21 bytes; the names follow in the given form.
void WriteRegionRecord(ByteWriter& writer, const RegionSpec& region, GameStringForm form) {
  writer.I32(region.x).I32(region.y).I32(region.width).I32(region.height);
  writer.U8(region.startRegion);
  writer.U32(region.nameCountOverride.value_or(static_cast<uint32_t>(region.actorNames.size())));
  for (const std::string& name : region.actorNames) {
    WriteGameString(writer, name, form);
  }
}

void WriteRegions(ByteWriter& writer, const std::vector<RegionSpec>& regions, GameStringForm form,
                  std::optional<uint32_t> countOverride) {
  // An override leaves the records alone: 5 given for two regions writes a 5 and then two records.
  // An empty list writes just the count.
  writer.U32(countOverride.value_or(static_cast<uint32_t>(regions.size())));
  for (const RegionSpec& region : regions) {
    WriteRegionRecord(writer, region, form);
  }
}

std::vector<uint8_t> RegionsBytes(const std::vector<RegionSpec>& regions, GameStringForm form,
                                  std::optional<uint32_t> countOverride) {
  ByteWriter writer;
  WriteRegions(writer, regions, form, countOverride);
  return writer.Bytes();
}
