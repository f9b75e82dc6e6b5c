/*
 * Turns queued SDL events into calls on actors and keeps the keyboard, mouse and quit state they
 * depend on. WaitForEvent yields one event at a time, with a pending quit ahead of the queue, and
 * DispatchEvent hands it to a handler; a false result ends the program. Handlers reach actors
 * through ActorRef snapshots and ask LiveOrNull before use, since an actor's own handler may
 * destroy it or others. A mouse press sets pressed_ and dragged_, motion moves the dragged actor,
 * and the release clears them. A reload is queued by RequestLoad and carried out later, outside
 * the handler that asked for it.
 */
#include "engine/main_loop.h"

#include <SDL.h>

#include <cstring>

#include "engine/activation_canvas.h"
#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/tiles.h"
#include "engine/timers.h"
#include "sprite/sprite_engine.h"
#include "utils/platform/platform.h"

namespace {

// Indexed by the raw key code, before any remapping; HandleKey writes it through SetKeyState.
uint8_t keyStates[kKeyCodeCount] = {};

// SDL stores key codes in an enum that holds only 0 to 511; pushed events
// and remaps can carry any int, so the field is read and written as one.
int32_t EventKey(const SDL_Event& event) {
  int32_t key = 0;
  static_assert(sizeof(event.key.keysym.sym) == sizeof(key), "SDLKey is an int");
  std::memcpy(&key, &event.key.keysym.sym, sizeof key);
  return key;
}

void SetEventKey(SDL_Event& event, int32_t key) {
  std::memcpy(&event.key.keysym.sym, &key, sizeof key);
}

// Tested against an actor's EnabledEvents to see whether it takes button presses in game mode.
constexpr int32_t kButtonDownEnabled = 0x1;
// How often a busy player looks for a quit event in the queue, and how long
// the main loop sleeps between looks when the queue is empty (as SDL_WaitEvent
// does), in milliseconds.
constexpr uint32_t kQuitLookInterval = 20;
constexpr Uint32 kIdleWait = 10;
constexpr int32_t kRightControl = 305;
constexpr int32_t kRightShift = 303;

}  // namespace

// Guards each access to keyStates by code, because pushed events can carry negative or very large
// codes; those read as 0 and are not stored.
bool IsKeyCodeInRange(int32_t code) { return code >= 0 && code < kKeyCodeCount; }

uint8_t KeyState(int32_t code) { return IsKeyCodeInRange(code) ? keyStates[code] : 0; }

void SetKeyState(int32_t code, bool down) {
  if (IsKeyCodeInRange(code)) {
    keyStates[code] = down ? 1 : 0;
  }
}

const uint8_t* KeyStates() { return keyStates; }

// ---------------------------------------------------------------------------
// Keys

void Game::SetDefaultKeyMap() {
  // The direction keys get real targets. The others are entered with 0, which MapGameKey treats as
  // no target, so they pass through unchanged.
  gameKeyMap_.Clear();
  gameKeyMap_.Insert(kKeyPocketUp, SDLK_UP);
  gameKeyMap_.Insert(kKeyPocketDown, SDLK_DOWN);
  gameKeyMap_.Insert(kKeyPocketLeft, SDLK_LEFT);
  gameKeyMap_.Insert(kKeyPocketRight, SDLK_RIGHT);
  for (int32_t key : {kKeyPocketStart, kKeyPocketA, kKeyPocketB, kKeyPocketC}) {
    gameKeyMap_.Insert(key, 0);
  }
  for (int32_t key = kKeyPocketAux1; key <= kKeyPocketAux8; ++key) {
    gameKeyMap_.Insert(key, 0);
  }
}

// Looks up one step and does not follow chains: with 1 mapped to 2 and 2 mapped to 3, key 1 gives
// 2. Outside game mode, or with a target of 0, the key comes back as it was.
int32_t Game::MapRuntimeKey(int32_t key) const {
  if (gameMode_ != 0) {
    if (const int32_t* target = runtimeKeyMap_.Find(key); target != nullptr && *target != 0) {
      return *target;
    }
  }
  return key;
}

int32_t Game::MapGameKey(int32_t key) const {
  if (gameMode_ != 0) {
    if (const int32_t* target = gameKeyMap_.Find(key); target != nullptr && *target != 0) {
      return *target;
    }
  }
  return key;
}

void Game::RemapKey(int32_t fromKey, int32_t toKey) { runtimeKeyMap_.Insert(fromKey, toKey); }

// ---------------------------------------------------------------------------
// Dispatch

bool Game::DispatchEvent(SDL_Event& event) {
  // Without a surface nothing can be drawn; the program ends.
  if (videoFailed_ != 0) {
    return false;
  }
  switch (event.type) {
    case SDL_QUIT: {
      static bool quitting = false;
      if (quitting) {
        return true;
      }
      quitting = true;
      // Closing the window ends only an appended game; a quit signal is the
      // system asking the process to end, and ends the player in edit mode
      // too.
      const bool end = embeddedGame_ != 0 || quitSignalled_ != 0;
      quitting = false;
      return !end;
    }
    // The reload itself may lose the video surface, so the flag is tested again after it.
    case kReloadEvent: return HandleReload() && videoFailed_ == 0;
    case SDL_KEYDOWN: HandleKey(event, true); return true;
    case SDL_KEYUP: HandleKey(event, false); return true;
    case SDL_MOUSEMOTION: HandleMouseMotion(event); return true;
    case SDL_MOUSEBUTTONDOWN: HandleMouseButtonDown(event); return true;
    case SDL_MOUSEBUTTONUP: HandleMouseButtonUp(event); return true;
    case SDL_VIDEORESIZE: HandleVideoResize(event); return videoFailed_ == 0;
    case kFrameTickEvent: FrameTick(); return true;
    case kActorTimerEvent: HandleActorTimer(event); return true;
    default: return true;
  }
}

// Blocks until there is an event. The result is false only when SDL_PeepEvents reports an error.
// quitRequested_ is not cleared here, so once it is set each later call gives SDL_QUIT again.
bool Game::WaitForEvent(SDL_Event& event) {
  for (;;) {
    if (TakeQuitSignal()) {
      // Kept apart from quitRequested_ so that DispatchEvent can tell a signal, which ends edit
      // mode too, from a closed window.
      quitSignalled_ = 1;
      quitRequested_ = 1;
    }
    if (quitRequested_ != 0) {
      std::memset(&event, 0, sizeof event);
      event.type = SDL_QUIT;
      return true;
    }
    SDL_PumpEvents();
    const int got = SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS);
    if (got < 0) {
      return false;
    }
    if (got == 1) {
      return true;
    }
    SDL_Delay(kIdleWait);
  }
}

// For long-running work that must notice a quit without returning to the main loop. Once true, it
// stays true through quitRequested_; the signal is tested on each call, the event queue at most
// once per interval.
bool Game::QuitRequested() {
  if (quitRequested_ != 0) {
    return true;
  }
  if (QuitSignalled()) {
    quitSignalled_ = 1;
    quitRequested_ = 1;
    return true;
  }
  // Only an appended game ends when its window is closed.
  if (embeddedGame_ == 0) {
    return false;
  }
  const uint32_t now = SDL_GetTicks();
  // The unsigned difference stays right when the tick counter wraps: with a last look at
  // 0xFFFFFFF0 and now at 4 it is 20, so the queue is looked at.
  if (now - lastQuitLook_ < kQuitLookInterval) {
    return false;
  }
  lastQuitLook_ = now;
  SDL_PumpEvents();
  SDL_Event event;
  // Peeks without removing the event; the flag alone already makes WaitForEvent report the quit.
  if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUITMASK) == 1) {
    quitRequested_ = 1;
  }
  return quitRequested_ != 0;
}

// Only queues the load, so the running handler can finish before its game is torn down. The path
// is held in one member: two requests made before the first is dispatched both load the later
// path.
void Game::RequestLoad(const String& path) {
  SDL_Event event;
  std::memset(&event, 0, sizeof event);
  event.type = kReloadEvent;
  SDL_PushEvent(&event);
  reloadPath_ = path;
}

// Loads reloadPath_ with the game folder as the working directory, then goes back to the directory
// in use before. An embedded game is reopened as a whole and its failure ends the program;
// otherwise just the game file is loaded.
bool Game::HandleReload() {
  char saved[256];
  const bool haveSaved = GetWorkingDirectory(saved, sizeof saved) != nullptr;
  if (gameFolder_.Length() > 0) {
    ChangeWorkingDirectory(gameFolder_.Text());
  }
  // A reload of an appended game that fails ends the program, saying what
  // failed; one that a quit request stopped ends it as the quit would.
  auto fail = [&]() {
    // The error text is kept only when no quit is pending, so that stopping a load on purpose is
    // not reported as a failure.
    if (!QuitRequested()) {
      reloadFailed_ = 1;
      loadFailure_.Assign(SDL_GetError());
    }
    return false;
  };
  if (embeddedGame_ != 0) {
    // Music threads read packed files through the stream that goes now.
    WaitForMusicThreads();
    ForgetGameDataStream();
    SetGameMode(false, false);
    if (SpriteEngine* engine = GetSpriteEngine()) {
      RemoveCursorNodes(engine);
      engine->RenewResourceStore();
    }
    // A path that cannot be opened leaves the player without a game, as a
    // failed load does: the game runs only once it is back in game mode.
    const String path = reloadPath_;
    if (!OpenGame(path) || gameMode_ == 0) {
      return fail();
    }
  } else {
    // A game file named on the command line plays on after a failed
    // reload, with the game cleared.
    SetGameMode(false, false);
    LoadGameFile(reloadPath_, false);
    SetGameMode(true, true);
  }
  if (haveSaved) {
    ChangeWorkingDirectory(saved);
  }
  // Keys held during the load do not count as held in the new game.
  heldKeys_.Clear();
  return true;
}

// Records the raw code in keyStates, then maps it through the runtime map and the result through
// the game map. With 97 remapped to kKeyPocketUp and the default map, KeyState(97) becomes 1 while
// heldKeys_, lastKey_ and the actors see SDLK_UP.
void Game::HandleKey(SDL_Event& event, bool down) {
  const int32_t raw = EventKey(event);
  SetKeyState(raw, down);
  const int32_t key = MapGameKey(MapRuntimeKey(raw));
  SetEventKey(event, key);
  if (down) {
    heldKeys_.Insert(key, 1);
    lastKey_ = key;
  } else {
    heldKeys_.Remove(key);
    clickCycle_ = 0;
  }
  GrowArray<ActorRef> actors;
  // In game mode only actors named in the table for this key direction are called; in edit mode
  // the snapshot is taken without names.
  if (gameMode_ != 0) {
    GrowArray<String> names;
    KeyTableNames(!down, names);
    for (uint32_t i = 0; i < names.Count(); ++i) {
      SnapshotActorsNamed(*names.At(i), actors);
    }
  } else {
    if (activeTileSet_ != nullptr) {
      // Pressing right Ctrl hides the prototypes and the next event of another key, or any
      // release, shows them again. Brightness is 200 from a right Shift press until the next key
      // event that is not such a press.
      activeTileSet_->SetPrototypesVisible(!down || key != kRightControl);
      activeTileSet_->SetPrototypeBrightness(down && key == kRightShift ? 200 : 255);
    }
    SnapshotActors(actors);
  }
  for (uint32_t i = 0; i < actors.Count(); ++i) {
    if (Actor* actor = LiveOrNull(*actors.At(i))) {
      if (down) {
        actor->OnKeyDown(key, 0);
      } else {
        actor->OnKeyUp(key);
      }
    }
  }
}

// Without a live dragged actor this only tracks hovering: leave, enter and move go out in that
// order. With one, it moves that actor and skips hover tracking.
void Game::HandleMouseMotion(const SDL_Event& event) {
  const int32_t x = event.motion.x;
  const int32_t y = event.motion.y;
  mouseX_ = x;
  mouseY_ = y;
  SpriteEngine* engine = GetSpriteEngine();
  Actor* dragged = LiveOrNull(dragged_);
  if (dragged == nullptr) {
    dragged_ = ActorRef();
    Actor* hit = nullptr;
    if (engine != nullptr) {
      SceneNodeList hits;
      int window = -1;
      engine->GetSceneTree()->HitTest(x, y, 0, hits, window);
      if (hits.Count() > 0) {
        hit = (*hits.At(0))->GetOwner();
      }
    }
    if (hit != nullptr) {
      // Taken before OnMouseLeave runs, because that handler may destroy the actor about to be
      // entered.
      const ActorRef hitRef = RefTo(hit);
      if (Actor* over = LiveOrNull(mouseOver_); over != hit) {
        if (over != nullptr) {
          over->OnMouseLeave(x, y);
        }
        if (Actor* entered = LiveOrNull(hitRef)) {
          entered->OnMouseEnter(x, y);
        }
        mouseOver_ = hitRef;
      }
      if (Actor* moved = LiveOrNull(hitRef)) {
        moved->OnMouseMove(x, y);
      }
    } else {
      if (Actor* over = LiveOrNull(mouseOver_)) {
        over->OnMouseLeave(x, y);
      }
      mouseOver_ = ActorRef();
    }
    return;
  }
  if (axis_ != nullptr && dragged->IsTemplate()) {
    // Snaps the stored position, while x and y keep the real one for OnMouseMove.
    axis_->Snap(mouseX_, mouseY_);
  }
  int32_t px = mouseX_;
  int32_t py = mouseY_;
  // A child's position is relative to its parent, so the mouse point is converted into the
  // parent's coordinates first.
  if (Actor* parent = dragged->GetParent(); parent != nullptr && parent->GetNode() != nullptr) {
    FixedPoint local;
    parent->GetNode()->ScreenToLocal(mouseX_, mouseY_, local, 0);
    px = local.x.Round();
    py = local.y.Round();
  }
  const ActorRef draggedRef = dragged_;
  // Taking off the grab offset keeps the grabbed point under the mouse: grabbed 12 pixels in, with
  // the mouse at 100, the actor goes to 88.
  dragged->SetPosition(px - dragX_, py - dragY_, true);
  if (Actor* still = LiveOrNull(draggedRef)) {
    still->OnMouseMove(x, y);
  }
  if (gameMode_ == 0 && axis_ != nullptr) {
    if (Actor* still = LiveOrNull(draggedRef);
        still != nullptr && IsLinkedNameShown(still->GetCloneName())) {
      if (SceneNode* axisNode = axis_->GetNode()) {
        axisNode->Invalidate(0);
      }
    }
  }
}

// Stores where inside the actor it was grabbed. Templates are snapped here just as in
// HandleMouseMotion; with only one of the two snapped, they would jump when the drag starts.
void Game::DragOffsetsFor(Actor* actor, int32_t x, int32_t y) {
  if (axis_ != nullptr && actor->IsTemplate()) {
    axis_->Snap(x, y);
  }
  dragX_ = 0;
  dragY_ = 0;
  if (SceneNode* node = actor->GetNode()) {
    FixedPoint local;
    node->ScreenToLocal(x, y, local, 0);
    dragX_ = local.x.Round();
    dragY_ = local.y.Round();
  }
}

void Game::HandleMouseButtonDown(const SDL_Event& event) {
  const int32_t x = event.button.x;
  const int32_t y = event.button.y;
  const int32_t button = event.button.button;
  mouseX_ = x;
  mouseY_ = y;
  // Cleared before any early return, so that a release cannot go to the actor of an earlier press.
  pressed_ = ActorRef();
  SpriteEngine* engine = GetSpriteEngine();
  if (engine == nullptr) {
    return;
  }
  const SDLMod modifiers = SDL_GetModState();
  const bool leftControl = (modifiers & KMOD_LCTRL) != 0;
  const bool rightControl = (modifiers & KMOD_RCTRL) != 0;
  const bool gameMode = gameMode_ != 0;
  SceneNodeList hits;
  int window = -1;
  engine->GetSceneTree()->HitTest(x, y, gameMode || leftControl ? kHitEveryNode : 0, hits, window);
  // In edit mode right Ctrl ignores what lies under the mouse, so the scene can be dragged even
  // where actors cover it.
  if (!gameMode && rightControl) {
    hits.Clear();
  }
  const uint32_t count = hits.Count();
  if (count > 0) {
    // Repeated clicks with left Ctrl walk down through stacked actors.
    if (!gameMode && leftControl) {
      // With three hits, successive clicks pick indexes 1, 2, 0 and 1 again; a key release sets
      // the count back to 0.
      clickCycle_ = static_cast<int32_t>((static_cast<uint32_t>(clickCycle_) + 1) % count);
    } else {
      clickCycle_ = 0;
    }
    Actor* candidate = nullptr;
    for (uint32_t i = static_cast<uint32_t>(clickCycle_); i < count; ++i) {
      Actor* owner = (*hits.At(i))->GetOwner();
      // Edit mode takes the first node looked at, whatever its owner. Game mode goes down the
      // stack past nodes without an owner or whose owner does not take button presses.
      if (!gameMode || (owner != nullptr && (owner->EnabledEvents() & kButtonDownEnabled) != 0)) {
        candidate = owner;
        break;
      }
    }
    if (candidate == nullptr) {
      return;
    }
    DragOffsetsFor(candidate, x, y);
    const ActorRef ref = RefTo(candidate);
    pressed_ = ref;
    // The handler's result decides about dragging, and the actor must have survived its own
    // handler.
    if (candidate->OnMouseButtonDown(x, y, button) != 0 && LiveOrNull(ref) != nullptr) {
      dragged_ = ref;
    }
    return;
  }
  if (!gameMode && axis_ != nullptr) {
    // An empty spot drags the whole scene.
    dragged_ = RefTo(axis_);
    dragX_ = 0;
    dragY_ = 0;
    if (SceneNode* node = axis_->GetNode()) {
      FixedPoint local;
      node->ScreenToLocal(x, y, local, 0);
      // The axis is moved in screen pixels when it has no parent, so the local offset is scaled
      // back: 30 at a scale of 2 becomes 60.
      dragX_ = FixedToInt(FixedMul(local.x.raw, node->GetScaleX(0).raw));
      dragY_ = FixedToInt(FixedMul(local.y.raw, node->GetScaleY(0).raw));
    }
  }
}

// The resize target is told first and does not use up the release. After it the dragged actor,
// then in game mode the pressed one, then the first node hit gets the release, and the first that
// is alive ends the search.
void Game::HandleMouseButtonUp(const SDL_Event& event) {
  const int32_t x = event.button.x;
  const int32_t y = event.button.y;
  const int32_t button = event.button.button;
  mouseX_ = x;
  mouseY_ = y;
  if (Actor* resizing = LiveOrNull(resizeTarget_)) {
    resizing->OnMouseButtonUp(0, 0, 0);
  }
  resizeTarget_ = ActorRef();
  if (Actor* dragged = LiveOrNull(dragged_)) {
    // Reset before the call, so the handler already finds the drag ended.
    dragged_ = ActorRef();
    dragged->OnMouseButtonUp(x, y, button);
    return;
  }
  dragged_ = ActorRef();
  if (gameMode_ != 0) {
    if (Actor* pressed = LiveOrNull(pressed_)) {
      pressed_ = ActorRef();
      pressed->OnMouseButtonUp(x, y, button);
      return;
    }
  }
  if (SpriteEngine* engine = GetSpriteEngine()) {
    SceneNodeList hits;
    int window = -1;
    engine->GetSceneTree()->HitTest(x, y, 0, hits, window);
    if (hits.Count() > 0) {
      if (Actor* owner = (*hits.At(0))->GetOwner()) {
        owner->OnMouseButtonUp(x, y, button);
      }
    }
  }
}

void Game::HandleVideoResize(const SDL_Event& event) {
  if (embeddedGame_ != 0) {
    return;
  }
  SpriteEngine* engine = GetSpriteEngine();
  if (!SetVideoMode(engine != nullptr ? engine->GetScreen() : nullptr, event.resize.w,
                    event.resize.h)) {
    return;
  }
  if (axis_ != nullptr && axis_->GetNode() != nullptr) {
    // Keeps the scene's origin in the middle: a window of 800 by 600 puts it at (400, 300).
    axis_->GetNode()->SetPosition(event.resize.w / 2, event.resize.h / 2, kAllWindows);
  }
}

void Game::HandleActorTimer(const SDL_Event& event) { DeliverActorTimer(event); }
