// The demo game that the README describes, built with the game-data writer:
// a ship steered by the arrow keys inside a walled arena, rocks that the
// ship knocks about for points and that bounce off the walls and each
// other, a sound at every knock, and a hunter that a script steers towards
// the ship. The score and the lives are global variables of the game's
// global code, shown in the title by a global function; the hunter catching
// the ship costs a life, and the last one ends the game.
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

// The hunter starts in the lower left corner and closes in on the ship by
// a pixel a frame on each axis; catching it sends the hunter back there.
inline constexpr int32_t kHunterSize = 14;
inline constexpr int32_t kHunterHomeX = 24;
inline constexpr int32_t kHunterHomeY = 290;

inline constexpr int32_t kLives = 3;
inline constexpr int32_t kPointsPerKnock = 10;

inline constexpr const char* kBumpSound = "sounds\\bump.wav";
// The title shows the score and the lives, then the end of the game.
inline constexpr const char* kTitleText = "SCORE 0 LIVES 3";
inline constexpr const char* kGameOverText = "GAME OVER";
std::string ScoreText(int32_t score, int32_t lives);

// The colours of the ship's two frames, the rocks, the walls and the text.
struct Colour {
  uint8_t red;
  uint8_t green;
  uint8_t blue;
};
inline constexpr Colour kShipColours[] = {{240, 200, 40}, {250, 120, 30}};
inline constexpr Colour kRockColour = {150, 150, 160};
inline constexpr Colour kHunterColour = {230, 40, 40};
inline constexpr Colour kWallColour = {40, 90, 200};

// The knock: a tenth of a second of a 440 Hz square wave, 8-bit mono PCM.
std::vector<uint8_t> BumpWav();

GameSpec DemoGame();
ResourceStoreBuilder DemoResources();
// The player's bytes with the demo appended.
std::vector<uint8_t> DemoProgram(std::vector<uint8_t> player);

}  // namespace demo
