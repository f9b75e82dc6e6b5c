// The main loop's process-wide state: the user events it dispatches besides
// SDL's own, and the keyboard state of the handheld's key codes. The loop
// itself is Game::DispatchEvent (see game.h); the frame tick it runs is in
// frame_tick.h.
#pragma once

#include <cstdint>

// SDL user event types of the player.
enum UserEventType : uint8_t {
  kFrameTickEvent = 24,
  kReloadEvent = 25,
  kActorTimerEvent = 26,
};

// The key codes that have a state entry: 0 to 416.
bool IsKeyCodeInRange(int32_t code);
// 1 while the key is down, for codes in range; 0 for any other code.
uint8_t KeyState(int32_t code);
void SetKeyState(int32_t code, bool down);
// The whole state array, kKeyCodeCount entries.
const uint8_t* KeyStates();
