// The main loop's process-wide state: the user events, the frame-tick
// bookkeeping shared with SDL's timer thread, and the keyboard state of the
// handheld's key codes.
#pragma once

#include <atomic>
#include <cstdint>

// SDL user event types of the player.
enum UserEventType : uint8_t {
  kFrameTickEvent = 24,
  kReloadEvent = 25,
  kActorTimerEvent = 26,
};

// The frame rate used when none is set (a game file may store 0).
inline constexpr int32_t kDefaultFrameRate = 30;

// Set while no frame tick waits in the queue; the timer pushes a tick only
// then, so a slow frame drops ticks instead of queueing them.
std::atomic<uint8_t>& TickPending();
// Frames drawn since the last change of game mode.
std::atomic<uint32_t>& FrameCounter();
// The frame count at the previous one-second sample.
std::atomic<uint32_t>& SampledFrameCount();
// The frame interval the timer callback returns. The callback reads this
// copy, never the game: SDL may still run it after the game is gone.
std::atomic<uint32_t>& SharedFrameInterval();
// The measured frames per second. The sampler on SDL's timer thread owns
// it; scripts read real_fps, a copy the main thread publishes before each
// run.
std::atomic<int32_t>& RealFps();

// The key codes that have a state entry: 0 to 416.
bool IsKeyCodeInRange(int32_t code);
// 1 while the key is down, for codes in range; 0 for any other code.
uint8_t KeyState(int32_t code);
void SetKeyState(int32_t code, bool down);
// The whole state array, kKeyCodeCount entries.
const uint8_t* KeyStates();
