// Writes the canvas pixel stream of canvas actors: flags, width, height, a
// packed length and the packed pixels (blue, green, red, alpha per pixel).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/byte_writer.h"

// Bytes of width x height pixels, every one the same colour.
std::vector<uint8_t> SolidCanvasPixels(int32_t width, int32_t height, uint8_t red, uint8_t green,
                                       uint8_t blue, uint8_t alpha);

// Packs the pixel bytes by the format version's method (19 LZO, 20 and
// above UCL); throws for a version that has no packer here.
void WriteCanvasPixels(ByteWriter& writer, uint32_t flags, int32_t width, int32_t height,
                       const std::vector<uint8_t>& pixels, int32_t formatVersion);
// Stores the given packed bytes as they are, with a packed length that may
// differ from their count (for damaged data).
void WriteRawCanvasPixels(ByteWriter& writer, uint32_t flags, int32_t width, int32_t height,
                          const std::vector<uint8_t>& packed,
                          std::optional<uint32_t> packedLengthOverride = std::nullopt);
