// The demo game that the README describes, built with the game-data writer:
// a ship steered by the arrow keys inside a walled arena, rocks that the
// ship knocks about and that bounce off the walls and each other, a title
// text that tells what happened last, and a sound at every knock. It uses
// no scripts: every rule is an action record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/game_writer.h"

// What the demo is made of, for the tools that write it and the tests that
// play it.
namespace demo {

inline constexpr uint32_t kFormatVersion = 23;
inline constexpr uint16_t kFrameRate = 30;
inline constexpr const char* kCaption = "Ludora demo";

// The arena: the screen, with walls along its edges.
inline constexpr int32_t kScreenWidth = 240;
inline constexpr int32_t kScreenHeight = 320;
inline constexpr int32_t kWallThickness = 8;

inline constexpr int32_t kShipSize = 16;
inline constexpr int32_t kShipX = 112;  // top-left corner, in the middle
inline constexpr int32_t kShipY = 152;  // the middle, where the arrows steer straight
inline constexpr double kShipSpeed = 3.0;

inline constexpr int32_t kRockSize = 14;
struct RockPlace {
  int32_t x;
  int32_t y;
};
inline constexpr RockPlace kRocks[] = {{113, 120}, {60, 80}, {170, 250}};

inline constexpr const char* kBumpSound = "sounds\\bump.wav";
inline constexpr const char* kTitleText = "ARROWS STEER THE SHIP";
inline constexpr const char* kKnockText = "KNOCK!";
inline constexpr const char* kWallText = "OUCH - A WALL";

// The colours of the ship's two frames, the rocks, the walls and the text.
struct Colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
inline constexpr Colour kShipColours[] = {{240, 200, 40}, {250, 120, 30}};
inline constexpr Colour kRockColour = {150, 150, 160};
inline constexpr Colour kWallColour = {40, 90, 200};

// The knock: a tenth of a second of a 440 Hz square wave, 8-bit mono PCM.
std::vector<uint8_t> BumpWav();

GameSpec DemoGame();
ResourceStoreBuilder DemoResources();
// The player's bytes with the demo appended.
std::vector<uint8_t> DemoProgram(std::vector<uint8_t> player);

}  // namespace demo
