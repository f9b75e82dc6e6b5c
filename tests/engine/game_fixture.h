// A running player without a game for the engine tests: SDL under its dummy
// drivers, a 16-bit screen, the sprite engine and the game singleton; and an
// actor that records its event operations.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/script_side.h"
#include "sprite/nodes.h"
#include "sprite/sprite_engine.h"

// The expected lines of an operation log.
template <typename... Texts>
std::vector<std::string> Lines(Texts... texts) {
  return {std::string(texts)...};
}

// Reaches the game's private state, as the loaders would set it.
class GameTestAccess {
public:
  static void SetGameDataStream(Game& game, SDL_RWops* stream) { game.gameDataStream_ = stream; }
  static void SetDataVersion(Game& game, uint32_t version) { game.dataVersion_ = version; }
  static Mix_Music* CurrentMusic(Game& game) { return game.currentMusic_; }
  static uint32_t MusicThreadCount(Game& game) { return game.musicLoaders_.Count(); }
};

// A real actor of the area kind, without an event table, whose twenty event
// operations are written to the log as "name:Operation args" instead; a
// test may act inside any of them. Like an actor whose record has it wait
// for an event, it is not created at the start of a game.
class FakeActor : public Actor {
public:
  using Log = std::vector<std::string>;

  FakeActor(const std::string& name, Log* log, int32_t cloneIndex, int32_t kind, bool editorOnly)
      : Actor(String(name.c_str()), nullptr, kind, 0, 0, editorOnly, nullptr), log_(log) {
    SetCloneIndex(cloneIndex);
    SetCreateAtStart(false);
  }
  ~FakeActor() override { Record("Destroyed"); }

  // The actor's area node, hit-testable, covering (x, y) to
  // (x + w - 1, y + h - 1).
  AreaNode* GiveArea(int32_t x, int32_t y, int32_t w, int32_t h) {
    AreaNode* area = GetAreaNode();
    area->Resize(w, h);
    area->SetHitTestable(1);
    SetPosition(x, y, false);
    return area;
  }

  bool HitTest(int32_t x, int32_t y) override {
    Record("HitTest " + Pair(x, y));
    return false;
  }
  void OnCollision(Actor*) override { Record("OnCollision"); }
  void OnCollisionFinish(Actor*) override { Record("OnCollisionFinish"); }
  int OnActivationEvent(Actor*) override {
    Record("OnActivationEvent");
    return 0;
  }
  int OnTimer(ActorTimer*) override {
    Record("OnTimer");
    return keepTimers ? 1 : 0;
  }
  void OnKeyDown(int32_t key, int32_t repeat) override {
    Record("OnKeyDown " + std::to_string(key) + " " + std::to_string(repeat));
  }
  void OnKeyUp(int32_t key) override { Record("OnKeyUp " + std::to_string(key)); }
  int OnMouseButtonDown(int32_t x, int32_t y, int32_t button) override {
    Record("OnMouseButtonDown " + Pair(x, y) + " " + std::to_string(button));
    return startsDrag ? 1 : 0;
  }
  void OnMouseButtonUp(int32_t x, int32_t y, int32_t button) override {
    Record("OnMouseButtonUp " + Pair(x, y) + " " + std::to_string(button));
  }
  void OnDeferredRequest(Actor* sender, int32_t a, int32_t b) override {
    Record("OnDeferredRequest " + std::string(sender != nullptr ? "sender" : "none") + " " +
           Pair(a, b));
  }
  void OnDrawActor() override { Record("OnDrawActor"); }
  void OnAnimationFinish() override { Record("OnAnimationFinish"); }
  void OnPathFinish() override { Record("OnPathFinish"); }
  void OnMouseEnter(int32_t x, int32_t y) override { Record("OnMouseEnter " + Pair(x, y)); }
  void OnMouseLeave(int32_t x, int32_t y) override { Record("OnMouseLeave " + Pair(x, y)); }
  void OnMouseMove(int32_t x, int32_t y) override { Record("OnMouseMove " + Pair(x, y)); }
  int EditorHook(int value) override { return value; }
  const CursorSpec* GetCursor() override { return nullptr; }
  const char* GetTooltip() override { return nullptr; }

  // Runs after an operation is logged, with its log text.
  std::function<void(FakeActor& self, const std::string& operation)> onOperation;

  bool startsDrag = false;
  bool keepTimers = false;

private:
  static std::string Pair(int32_t a, int32_t b) {
    return std::to_string(a) + "," + std::to_string(b);
  }
  void Record(const std::string& operation) {
    if (log_ != nullptr) {
      log_->push_back(std::string(GetName().Text()) + ":" + operation);
    }
    if (onOperation) {
      onOperation(*this, operation);
    }
  }

  Log* log_;
};

// SDL, a 240 x 320 16-bit screen, the sprite engine and the game.
class GameFixture : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ScriptSideEntries() = ScriptSide();
    ASSERT_EQ(SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0)
        << SDL_GetError();
    screen_ = SDL_SetVideoMode(240, 320, 16, SDL_FULLSCREEN | SDL_DOUBLEBUF);
    ASSERT_NE(screen_, nullptr);
    engine_ = new SpriteEngine(screen_);
    SetSpriteEngine(engine_);
    game_ = Game::Instance();
  }

  void TearDown() override {
    DeleteLiveActors();
    Game::Destroy();
    delete engine_;
    SetSpriteEngine(nullptr);
    Mix_CloseAudio();
    SDL_Quit();
    ScriptSideEntries() = ScriptSide();
  }

  // An actor the fixture deletes at the end unless the test does first
  // (through the game).
  FakeActor* MakeActor(const std::string& name, int32_t cloneIndex = 0) {
    return Adopt(new FakeActor(name, &log_, cloneIndex, kAreaActor, false));
  }
  // One that exists only while the game is edited, as a path point.
  FakeActor* MakeEditorOnlyActor(const std::string& name) {
    return Adopt(new FakeActor(name, &log_, 0, kAreaActor, true));
  }
  // One of the view's kind, which the game takes as its view.
  FakeActor* MakeViewActor(const std::string& name, int32_t cloneIndex = 0) {
    return Adopt(new FakeActor(name, &log_, cloneIndex, kViewActor, false));
  }
  // An actor the engine made, which the fixture deletes at the end too.
  template <typename A>
  A* Adopt(A* actor) {
    actors_.push_back(RefTo(actor));
    return actor;
  }

  // Deletes the fixture's actors that are still live.
  void DeleteLiveActors() {
    for (const ActorRef& ref : actors_) {
      if (Game::Existing() != nullptr && Game::Existing()->IsLive(ref)) {
        delete ref.actor;
      }
    }
    actors_.clear();
  }

  bool Dispatch(SDL_Event event) { return game_->DispatchEvent(event); }

  static SDL_Event KeyEvent(bool down, int32_t code) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.keysym.sym = static_cast<SDLKey>(code);
    return event;
  }
  static SDL_Event ButtonEvent(bool down, int32_t x, int32_t y, uint8_t button = 1) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.type = event.type;
    event.button.button = button;
    event.button.x = static_cast<Uint16>(x);
    event.button.y = static_cast<Uint16>(y);
    return event;
  }
  static SDL_Event MotionEvent(int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<Uint16>(x);
    event.motion.y = static_cast<Uint16>(y);
    return event;
  }
  static SDL_Event UserEvent(uint8_t type) {
    SDL_Event event{};
    event.type = type;
    return event;
  }

  // Empties SDL's queue of pushed events.
  static void DrainEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
    }
  }

  // Brings every node's bounds up to date for hit tests.
  void UpdateScene() { engine_->GetSceneTree()->Update(); }

  SDL_Surface* screen_ = nullptr;
  SpriteEngine* engine_ = nullptr;
  Game* game_ = nullptr;
  FakeActor::Log log_;
  std::vector<ActorRef> actors_;
};
