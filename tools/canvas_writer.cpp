/*
 * Makes solid pixel data and writes the canvas stream in front of which a reader finds its flags
 * and size. WriteCanvasPixels packs the pixels and leaves the layout to WriteRawCanvasPixels,
 * which also takes bytes packed elsewhere.
 */
#include "tools/canvas_writer.h"

#include <stdexcept>

#include "tools/packed_blocks.h"

std::vector<uint8_t> SolidCanvasPixels(int32_t width, int32_t height, uint8_t red, uint8_t green,
                                       uint8_t blue, uint8_t alpha) {
  std::vector<uint8_t> pixels;
  pixels.reserve(static_cast<size_t>(width) * height * 4);
  for (int32_t i = 0; i < width * height; ++i) {
    // Blue comes first in the stream although the parameters start with red.
    pixels.insert(pixels.end(), {blue, green, red, alpha});
  }
  return pixels;
}

void WriteCanvasPixels(ByteWriter& writer, uint32_t flags, int32_t width, int32_t height,
                       const std::vector<uint8_t>& pixels, int32_t formatVersion) {
  std::optional<std::vector<uint8_t>> packed = PackBlock(formatVersion, pixels);
  // Packing is settled before the first field is written, so a failure leaves the writer
  // unchanged.
  if (!packed) {
    throw std::runtime_error("canvas pixels cannot be packed for that version");
  }
  WriteRawCanvasPixels(writer, flags, width, height, *packed);
}

void WriteRawCanvasPixels(ByteWriter& writer, uint32_t flags, int32_t width, int32_t height,
                          const std::vector<uint8_t>& packed,
                          std::optional<uint32_t> packedLengthOverride) {
  writer.U32(flags);
  writer.I32(width);
  writer.I32(height);
  // An override changes this field alone; the packed bytes still follow in full.
  writer.U32(packedLengthOverride.value_or(static_cast<uint32_t>(packed.size())));
  writer.Raw(packed);
}
