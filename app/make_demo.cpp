// Writes the demo game: a copy of the player with a small game appended to
// it, built with the game-data writer. The resource store holds a sprite and
// a canvas, the game file sets the caption and the frame rate, and one sound
// is packed beside them.
//
//   ludora_make_demo <player> <output>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/canvas_writer.h"
#include "tools/game_file_writer.h"
#include "tools/program_writer.h"
#include "tools/resource_writer.h"
#include "tools/sprite_writer.h"

namespace {

constexpr int32_t kFormatVersion = 23;
constexpr const char* kStoreVersion = "2.1.2";
constexpr const char* kCaption = "Ludora demo";
constexpr uint16_t kFrameRate = 40;

// A round ball: one animation of one frame, each row a single run of pixels.
ResourceEntrySpec BallSprite(GameStringForm form, uint32_t level) {
  constexpr int32_t kSize = 16;
  ImageSpec frame;
  frame.width = kSize;
  frame.height = kSize;
  for (int32_t y = 0; y < kSize; ++y) {
    const int32_t dy = 2 * y + 1 - kSize;
    int32_t half = 0;
    while ((2 * half + 2) * (2 * half + 2) + dy * dy <= kSize * kSize) {
      ++half;
    }
    LineSpec line;
    if (half > 0) {
      line.segments.push_back(SolidSegment(kSize / 2 - half, kSize / 2 + half - 1,
                                           Pixel565(240, 200, 40)));
    }
    frame.lines.push_back(line);
  }
  AnimationSpec roll;
  roll.name = "roll";
  roll.id = 1;
  roll.frames.push_back(frame);
  SpriteSpec sprite;
  sprite.name = "ball";
  sprite.id = 1;
  sprite.animations.push_back(roll);

  ResourceEntrySpec entry;
  entry.name = "ball";
  entry.type = kWrittenSpriteType;
  entry.body = SpritePayload(sprite, level, form);
  entry.packVersion = kFormatVersion;
  return entry;
}

// A 32 x 24 board of blue pixels in the canvas pixel stream. Canvases are
// made at run time by the canvas actors that show them; the entry keeps the
// board's pixels with the game for the actor that will draw on it.
ResourceEntrySpec BoardCanvas() {
  constexpr uint32_t kCanvasType = 4;
  ByteWriter pixels;
  WriteCanvasPixels(pixels, 0, 32, 24, SolidCanvasPixels(32, 24, 40, 60, 200, 255), kFormatVersion);
  ResourceEntrySpec entry;
  entry.name = "board";
  entry.type = kCanvasType;
  entry.body = pixels.Bytes();
  return entry;
}

// A tenth of a second of a 440 Hz square wave, 8-bit mono PCM.
std::vector<uint8_t> BeepWav() {
  constexpr uint32_t kRate = 11025;
  constexpr uint32_t kFrames = kRate / 10;
  ByteWriter w;
  w.Raw("RIFF").U32(36 + kFrames).Raw("WAVE");
  w.Raw("fmt ").U32(16).U16(1).U16(1).U32(kRate).U32(kRate).U16(1).U16(8);
  w.Raw("data").U32(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    w.U8((i * 440 * 2 / kRate) % 2 == 0 ? 0xC0 : 0x40);
  }
  return w.Bytes();
}

std::vector<uint8_t> DemoGameFile() {
  GameFileSpec game;
  game.version = kFormatVersion;
  game.frameRate = kFrameRate;
  game.audioFrequency = 22050;
  game.stereo = 1;
  game.channels = 8;
  game.showMouse = 1;
  game.title = kCaption;
  game.caption = kCaption;
  game.timers.push_back({"blink", 500, 0, -10, 2});
  return GameFileBytes(game);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <player> <output>\n", argc > 0 ? argv[0] : "ludora_make_demo");
    return 2;
  }
  try {
    ResourceStoreBuilder store("VYRI", kStoreVersion);
    store.Add(BallSprite(store.StringForm(), store.ImageLevel()));
    store.Add(BoardCanvas());

    ProgramFileBuilder program(ReadWholeFile(argv[1]));
    program.SetStore(store);
    program.SetGameFile(DemoGameFile());
    program.SetPackedNameForm(NameFormForGameVersion(kFormatVersion));
    program.AddPackedFile({"sounds\\beep.wav", BeepWav(), std::nullopt, std::nullopt});
    WriteWholeFile(argv[2], program.Build(), true);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s: %s\n", argv[0], failure.what());
    return 1;
  }
  return 0;
}
