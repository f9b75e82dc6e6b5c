// Writes the header of a PCM WAV file, for the sounds and music that tests
// and the demo hand to SDL_mixer.
#pragma once

#include <cstdint>

#include "tools/byte_writer.h"

struct WaveFormat {
  uint16_t channels = 1;
  uint32_t rate = 22050;  // frames a second
  uint16_t bitsPerSample = 16;
};

// The bytes one frame takes: a sample of every channel.
uint16_t WaveFrameBytes(const WaveFormat& format);

// "RIFF", "WAVE", the "fmt " chunk of the format and the head of the "data"
// chunk for dataBytes bytes of samples, which the caller writes next.
void WriteWaveHeader(ByteWriter& writer, const WaveFormat& format, uint32_t dataBytes);
