#include "tools/wave_writer.h"

namespace {

constexpr uint32_t kFormatChunkBytes = 16;
constexpr uint16_t kPcmFormat = 1;
// What the RIFF size counts before the samples: "WAVE", the "fmt " chunk
// and the "data" chunk's head.
constexpr uint32_t kHeaderBytesAfterSize = 4 + 8 + kFormatChunkBytes + 8;

}  // namespace

uint16_t WaveFrameBytes(const WaveFormat& format) {
  return static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
}

void WriteWaveHeader(ByteWriter& writer, const WaveFormat& format, uint32_t dataBytes) {
  const uint16_t frameBytes = WaveFrameBytes(format);
  writer.Raw("RIFF").U32(kHeaderBytesAfterSize + dataBytes).Raw("WAVE");
  writer.Raw("fmt ").U32(kFormatChunkBytes).U16(kPcmFormat);
  writer.U16(format.channels).U32(format.rate).U32(format.rate * frameBytes).U16(frameBytes);
  writer.U16(format.bitsPerSample);
  writer.Raw("data").U32(dataBytes);
}
