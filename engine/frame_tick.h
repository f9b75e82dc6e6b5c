// The frame tick's bookkeeping shared with SDL's timer thread: whether a
// tick waits in the queue, the frame counts, the interval the frame timer
// returns and the measured frame rate. The tick itself is Game::FrameTick,
// run by the main loop for each frame-tick event.
#pragma once

#include <atomic>
#include <cstdint>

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
