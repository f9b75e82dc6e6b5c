// A running player without a game for the engine tests: SDL under its dummy
// drivers, a 16-bit screen, the sprite engine and the game singleton; and a
// recording actor that stands in for the real actor classes.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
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
  static void SetDragged(Game& game, Actor* actor) { game.dragged_ = RefTo(actor); }
  static void SetPressed(Game& game, Actor* actor) { game.pressed_ = RefTo(actor); }
  static void SetMouseOver(Game& game, Actor* actor) { game.mouseOver_ = RefTo(actor); }
  static Mix_Music* CurrentMusic(Game& game) { return game.currentMusic_; }
  static uint32_t MusicThreadCount(Game& game) { return game.musicLoaders_.Count(); }
};

// Every operation the engine calls is written to the log as
// "name:Operation args"; a test may act inside any of them.
class FakeActor : public Actor {
public:
  using Log = std::vector<std::string>;

  explicit FakeActor(std::string name, Log* log = nullptr, int32_t cloneIndex = 0)
      : name_(name.c_str()), log_(log), cloneIndex_(cloneIndex) {
    cloneName_ = String((name + "." + std::to_string(cloneIndex)).c_str());
    Game::Instance()->RegisterActor(this);
  }
  ~FakeActor() override {
    Record("Destroyed");
    Game::Instance()->UnregisterActor(this);
    if (node_ != nullptr && GetSpriteEngine() != nullptr) {
      GetSpriteEngine()->GetSceneTree()->DeleteNode(node_);
    }
  }

  // A hit-testable area node covering (x, y) to (x + w - 1, y + h - 1).
  AreaNode* GiveArea(int32_t x, int32_t y, int32_t w, int32_t h) {
    SpriteEngine* engine = GetSpriteEngine();
    AreaNode* area = new AreaNode(this, w, h, engine);
    area->SetHitTestable(1);
    engine->GetSceneTree()->AddNode(nullptr, area);
    area->SetPosition(x, y, kAllWindows);
    node_ = area;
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

  const String& GetName() const override { return name_; }
  int32_t GetCloneIndex() const override { return cloneIndex_; }
  const String& GetCloneName() const override { return cloneName_; }
  Actor* GetParent() const override { return parent; }
  SceneNode* GetNode() const override { return node_; }
  bool IsActive() const override { return active; }
  bool IsTemplate() const override { return isTemplate; }
  bool IsEditorOnly() const override { return editorOnly; }
  bool IsView() const override { return isView; }
  bool CreatesAtStart() const override { return createAtStart; }
  uint32_t EnabledEvents() const override { return enabledEvents; }
  bool HasKeyDownActions() const override { return keyDownActions; }
  bool QualifiesForCollision() const override { return qualifies; }

  bool HasTimer(const ActorTimer* timer) const override {
    return timers.count(const_cast<ActorTimer*>(timer)) != 0;
  }
  void StopTimer(ActorTimer* timer) override {
    Record("StopTimer");
    timers.erase(timer);
  }

  Actor* Clone(bool editorCopy) override {
    Record(std::string("Clone ") + (editorCopy ? "editor" : "run-time"));
    return cloneFactory ? cloneFactory() : nullptr;
  }
  void SetPosition(double x, double y, bool snap) override {
    const int32_t ix = static_cast<int32_t>(x);
    const int32_t iy = static_cast<int32_t>(y);
    Record("SetPosition " + Pair(ix, iy) + (snap ? " snap" : ""));
    if (node_ != nullptr) {
      node_->SetPosition(ix, iy, kAllWindows);
    }
  }
  void ResizeToScreen(int32_t width, int32_t height, bool viewFlag) override {
    Record("ResizeToScreen " + Pair(width, height) + (viewFlag ? " 1" : " 0"));
  }

  void StepHorizontal(bool) override { Record("StepHorizontal"); }
  void StepVertical(bool) override { Record("StepVertical"); }
  void FollowMouse(int32_t x, int32_t y) override { Record("FollowMouse " + Pair(x, y)); }
  void CheckVisibility() override { Record("CheckVisibility"); }
  void StepMoveTo() override { Record("StepMoveTo"); }
  void StepAnimation(bool, int32_t) override { Record("StepAnimation"); }
  void RunWaitingActions() override { Record("RunWaitingActions"); }
  void SavePreviousPosition() override { Record("SavePreviousPosition"); }

  // Runs after an operation is logged, with its log text.
  std::function<void(FakeActor& self, const std::string& operation)> onOperation;
  std::function<Actor*()> cloneFactory;

  Actor* parent = nullptr;
  bool active = false;
  bool isTemplate = false;
  bool editorOnly = false;
  bool isView = false;
  bool createAtStart = false;
  uint32_t enabledEvents = 0xFFFFFFFFu;
  bool keyDownActions = false;
  bool qualifies = false;
  bool startsDrag = false;
  bool keepTimers = false;
  std::set<ActorTimer*> timers;

private:
  static std::string Pair(int32_t a, int32_t b) {
    return std::to_string(a) + "," + std::to_string(b);
  }
  void Record(const std::string& operation) {
    if (log_ != nullptr) {
      log_->push_back(std::string(name_.Text()) + ":" + operation);
    }
    if (onOperation) {
      onOperation(*this, operation);
    }
  }

  String name_;
  String cloneName_;
  Log* log_;
  int32_t cloneIndex_;
  SceneNode* node_ = nullptr;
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
    FakeActor* actor = new FakeActor(name, &log_, cloneIndex);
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
