/*
 * Drives the game's frames from two SDL timer callbacks and a tick run on the main thread. The
 * frame timer queues a tick event while the pending flag is set and then clears it; FrameTick sets
 * it again on each way out. A tick steps the actors, scrolls to the view, handles collisions and
 * draws, while a second callback turns the count of drawn frames into a rate. Since actions may
 * delete actors in mid-tick, actors are looked up again through their refs between steps.
 */
#include "engine/frame_tick.h"

#include <SDL.h>

#include <cstring>

#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/regions.h"
#include "script/driver.h"
#include "sprite/sprite_engine.h"

std::atomic<uint8_t>& TickPending() {
  // Starts at 1 so that the timer's first call can queue a tick.
  static std::atomic<uint8_t> pending{1};
  return pending;
}

std::atomic<uint32_t>& FrameCounter() {
  static std::atomic<uint32_t> counter{0};
  return counter;
}

std::atomic<uint32_t>& SampledFrameCount() {
  static std::atomic<uint32_t> sampled{0};
  return sampled;
}

std::atomic<uint32_t>& SharedFrameInterval() {
  static std::atomic<uint32_t> interval{1000 / kDefaultFrameRate};
  return interval;
}

std::atomic<int32_t>& RealFps() {
  static std::atomic<int32_t> value{kDefaultFrameRate};
  return value;
}

// ---------------------------------------------------------------------------
// Frame timer

void Game::SetFrameRate(int32_t fps) {
  // Zero or less falls back to the stored rate, then to 30; EnterGameMode passes 0 to get the
  // game's own rate.
  if (fps <= 0) {
    fps = frameRate_;
  }
  if (fps <= 0) {
    fps = kDefaultFrameRate;
  }
  // Whole milliseconds, rounded down: 30 gives 33 and 60 gives 16.
  frameInterval_ = static_cast<uint32_t>(1000 / fps);
  SharedFrameInterval().store(frameInterval_);
  // The old timer must go first, or two timers would push ticks.
  if (frameTimer_ != nullptr) {
    SDL_RemoveTimer(frameTimer_);
  }
  frameTimer_ = SDL_AddTimer(frameInterval_, &Game::PushFrameTick, nullptr);
}

Uint32 Game::PushFrameTick(Uint32 /*interval*/, void* /*param*/) {
  // A script run busy in long host calls looks at its time limit and for a
  // quit once a frame, however few calls it makes.
  askRunToLook();
  if (TickPending().load() != 0) {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = kFrameTickEvent;
    // When the event cannot be added, the flag stays set and the next timer call tries again.
    if (SDL_PeepEvents(&event, 1, SDL_ADDEVENT, 0) == 1) {
      TickPending().store(0);
    }
  }
  return SharedFrameInterval().load();
}

Uint32 Game::SampleFrameRate(Uint32 /*interval*/, void* /*param*/) {
  const uint32_t count = FrameCounter().load();
  const uint32_t previous = SampledFrameCount().load();
  // After a reset of the counter the last rate stands for that second.
  if (count > previous) {
    // A count of 120 after 90 stores 30. Equal counts, from a second without a drawn frame, also
    // keep the old rate, so 0 is never stored.
    RealFps().store(static_cast<int32_t>(count - previous));
  }
  SampledFrameCount().store(count);
  return 1000;
}

// ---------------------------------------------------------------------------
// Frame tick

void Game::FrameTick() {
  int mouseX = 0;
  int mouseY = 0;
  SDL_GetMouseState(&mouseX, &mouseY);
  tickMouseX_ = mouseX;
  tickMouseY_ = mouseY;
  // Deferred requests run before the snapshot, so the loop below starts from the actors they leave
  // behind.
  ProcessDeferredRequests();
  {
    GrowArray<ActorRef> actors;
    SnapshotActors(actors);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      // A frame of very many actors may take long; a quit request ends it
      // where it is, and the player then quits.
      if (QuitRequested()) {
        // An early return must set the flag too, or the timer would queue no further tick.
        TickPending().store(1);
        return;
      }
      Actor* actor = LiveOrNull(*actors.At(i));
      if (actor == nullptr) {
        continue;
      }
      if (actor->IsActive()) {
        StepActor(actor);
      } else if (gameMode_ == 0 && actor->IsEditorOnly()) {
        // Inactive actors take no steps, but an editor-only one still gets its draw event while
        // the game is edited.
        actor->OnDrawActor();
      }
    }
  }
  if (gameMode_ != 0) {
    ScrollToView();
  }
  CollisionPass();
  // Saved after the collision pass, during which the previous positions are still those of the
  // last tick.
  SavePreviousPositions();
  if (QuitRequested()) {
    TickPending().store(1);
    return;
  }
  if (gameMode_ == 0 || showMouse_ != 0) {
    ShowCursorAtMouse();
  }
  if (gameMode_ != 0) {
    UpdateRegions();
  }
  if (SpriteEngine* engine = GetSpriteEngine()) {
    engine->Draw();
  }
  // Ticks cut short by a quit request never get here, so they do not count towards the measured
  // rate.
  FrameCounter().fetch_add(1);
  mouseX_ = mouseX;
  mouseY_ = mouseY;
  TickPending().store(1);
}

void Game::StepActor(Actor* actor) {
  const ActorRef ref = RefTo(actor);
  const bool gameMode = gameMode_ != 0;
  // Actions run by each step may end the actor; the steps after stop.
  if (gameMode && actor->HasKeyDownActions()) {
    // The held keys are copied first, because a key's actions may change the table while it is
    // walked.
    GrowArray<int32_t> keys;
    HashTableIterator<int32_t, uint8_t> held(heldKeys_);
    for (held.Begin(); !held.Done(); held.Next()) {
      keys.PushBack(*held.Key());
    }
    for (uint32_t i = 0; i < keys.Count(); ++i) {
      if (LiveOrNull(ref) == nullptr) {
        return;
      }
      actor->OnKeyDown(*keys.At(i), 1);
    }
  }
  using Step = void (*)(Game & game, Actor * actor);
  // The order matters: movement comes before the draw event and the visibility check, and waiting
  // actions run last, after the animation has advanced in this tick.
  static constexpr Step kSteps[] = {
      [](Game& game, Actor* a) { a->StepHorizontal(game.gameMode_ != 0); },
      [](Game& game, Actor* a) { a->StepVertical(game.gameMode_ != 0); },
      [](Game& game, Actor* a) { a->FollowMouse(game.tickMouseX_, game.tickMouseY_); },
      [](Game& game, Actor* a) {
        if (game.gameMode_ != 0) {
          a->OnDrawActor();
        }
      },
      [](Game& game, Actor* a) {
        if (game.gameMode_ != 0) {
          a->CheckVisibility();
        }
      },
      [](Game& game, Actor* a) {
        if (game.gameMode_ != 0) {
          a->StepMoveTo();
        }
      },
      [](Game& game, Actor* a) { a->StepAnimation(game.gameMode_ != 0, RealFps().load()); },
      [](Game&, Actor* a) { a->RunWaitingActions(); },
  };
  for (Step step : kSteps) {
    if (LiveOrNull(ref) == nullptr) {
      return;
    }
    step(*this, actor);
  }
}

void Game::ScrollToView() {
  Actor* view = LiveOrNull(viewActor_);
  if (view == nullptr || axis_ == nullptr) {
    return;
  }
  SceneNode* viewNode = view->GetNode();
  SceneNode* axisNode = axis_->GetNode();
  if (viewNode == nullptr || axisNode == nullptr) {
    return;
  }
  viewNode->ComputeTransform(0);
  int32_t x = 0;
  int32_t y = 0;
  // Directly under the axis, the view's own position serves: at (120, 40) the axis moves to (-120,
  // -40). Under another parent that position is relative to the parent, so the screen position is
  // converted to axis coordinates instead.
  if (view->GetParent() == axis_) {
    x = viewNode->GetX(0);
    y = viewNode->GetY(0);
  } else {
    const NodeTransform& screen = viewNode->GetCompositeTransform(0);
    FixedPoint local;
    axisNode->ScreenToLocal(screen.x.ToInt(), screen.y.ToInt(), local, 0);
    x = local.x.Round();
    y = local.y.Round();
  }
  // The scene scrolls so that the view stays at the origin.
  axis_->SetPosition(-x, -y, false);
}

void Game::ShowCursorAtMouse() {
  // Stays null when no live actor is under the mouse; DrawCursor then hides the last sprite cursor
  // and shows the system one.
  const CursorSpec* cursor = nullptr;
  if (Actor* over = LiveOrNull(mouseOver_)) {
    cursor = over->GetCursor();
  }
  DrawCursor(GetSpriteEngine(), cursor, mouseX_, mouseY_, false);
}

void Game::SavePreviousPositions() {
  // Walks the live table itself, not a snapshot, so SavePreviousPosition must not create or delete
  // actors.
  HashTableIterator<uint32_t, Actor*> walk(liveActors_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    (*walk.Value())->SavePreviousPosition();
  }
}
