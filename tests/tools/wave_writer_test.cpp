// The WAV header: SDL reads back the format the test chose and exactly the
// samples that follow it.
#include "tools/wave_writer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

struct WaveRow {
  const char* name;
  WaveFormat format;
  // The constant SDL must report for this format: 8-bit samples are unsigned, 16-bit samples are
  // signed and little-endian.
  Uint16 sdlFormat;
};

class WaveWriterTest : public testing::TestWithParam<WaveRow> {};

// Lets SDL parse the header and hand back the samples, so a wrong size field shows as a wrong
// length or a failed load.
TEST_P(WaveWriterTest, SdlReadsTheFormatAndTheSamples) {
  const WaveRow& row = GetParam();
  constexpr uint32_t kFrames = 10;
  // For Stereo16, 10 frames of two 16-bit channels make 40 bytes.
  const uint32_t dataBytes = kFrames * WaveFrameBytes(row.format);
  ByteWriter writer;
  WriteWaveHeader(writer, row.format, dataBytes);
  // The pattern wraps at 256: the last byte of Stereo16 is 39 * 7 = 273, stored as 17.
  for (uint32_t i = 0; i < dataBytes; ++i) writer.U8(static_cast<uint8_t>(i * 7));
  StreamHandle stream = writer.OpenStream();
  SDL_AudioSpec spec{};
  Uint8* samples = nullptr;
  Uint32 length = 0;
  // The 0 tells SDL not to close the stream, which its handle still owns. SDL allocates the
  // samples, and SDL_FreeWAV gives them back.
  ASSERT_NE(SDL_LoadWAV_RW(stream.get(), 0, &spec, &samples, &length), nullptr) << SDL_GetError();
  EXPECT_EQ(spec.channels, row.format.channels);
  EXPECT_EQ(spec.freq, static_cast<int>(row.format.rate));
  EXPECT_EQ(spec.format, row.sdlFormat);
  ASSERT_EQ(length, dataBytes);
  EXPECT_EQ(samples[dataBytes - 1], static_cast<uint8_t>((dataBytes - 1) * 7));
  SDL_FreeWAV(samples);
}

INSTANTIATE_TEST_SUITE_P(Formats, WaveWriterTest,
                         testing::Values(WaveRow{"Mono8", {1, 11025, 8}, AUDIO_U8},
                                         WaveRow{"Mono16", {1, 22050, 16}, AUDIO_S16LSB},
                                         WaveRow{"Stereo16", {2, 44100, 16}, AUDIO_S16LSB}),
                         [](const testing::TestParamInfo<WaveRow>& info) {
                           return info.param.name;
                         });

}  // namespace
