// Plays written games in tests without real time: the player brought up as
// its main function does it (SDL under the dummy drivers, a 16-bit screen,
// the sprite engine, the game and its axis), a program file opened as the
// player opens its own, then input and frame ticks handed straight to the
// game's dispatcher. Tests read the actors by name or clone name, the pixels
// of the screen surface and the sounds the game started.
//
// The game's scripts run as in the player: the harness installs the script
// binding before it makes the game. A test of the engine alone says so with
// HarnessScripts::kOff; its games then play as games without scripts.
//
// Frame ticks never wait: the harness dispatches them itself and holds the
// measured frame rate at the game's rate, so animations step as they would
// at full speed. Sounds are caught on their channels: the audio device stays
// paused, so a started sound is still on its channel after the tick, where
// the harness notes and halts it.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "binding/script_binding.h"
#include "engine/actor.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "engine/regions.h"
#include "engine/script_side.h"
#include "sprite/sprite_engine.h"
#include "tests/utils/temp_directory.h"
#include "utils/containers.h"
#include "utils/string.h"

// A sound the game started: the name the test gave its bytes, and the
// chunk volume it was played at.
struct PlayedSound {
  std::string name;
  int volume = 0;
};

// Whether the harness plays a game's scripts.
enum class HarnessScripts {
  kAsThePlayer,  // the script binding installed, as the player installs it
  kOff,          // no script side: every script action does nothing
};

class GameHarness {
public:
  explicit GameHarness(HarnessScripts scripts = HarnessScripts::kAsThePlayer) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // Chosen before the game is made, which registers the engine with the
    // interpreter when there is a script side.
    if (scripts == HarnessScripts::kAsThePlayer) {
      InstallScriptBinding();
    } else {
      ScriptSideEntries() = ScriptSide();
    }
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) {
      error_ = SDL_GetError();
      return;
    }
    game_ = Game::Instance();
    screen_ = SDL_SetVideoMode(game_->ScreenWidthSetting(), game_->ScreenHeightSetting(), 16,
                               SDL_FULLSCREEN | SDL_DOUBLEBUF);
    if (screen_ == nullptr) {
      error_ = "no video mode";
      return;
    }
    SDL_ClearError();
    engine_ = new SpriteEngine(screen_);
    SetSpriteEngine(engine_);
    game_->CreateAxis();
    game_->SetFrameRate(0);
  }

  ~GameHarness() {
    if (game_ != nullptr) {
      if (engine_ != nullptr) {
        game_->SetGameMode(false, false);
      }
      Game::Destroy();
    }
    delete engine_;
    SetSpriteEngine(nullptr);
    for (auto& known : knownSounds_) {
      Mix_FreeChunk(known.second);
    }
    Mix_CloseAudio();
    SDL_Quit();
  }

  GameHarness(const GameHarness&) = delete;
  GameHarness& operator=(const GameHarness&) = delete;

  // Empty when start-up went well.
  const std::string& StartError() const { return error_; }
  Game* GetGame() const { return game_; }
  SDL_Surface* Screen() const { return screen_; }

  // Opens the program file as the player opens its own and puts the game's
  // actors in play. False with SDL's error text when the game cannot load.
  bool Load(const std::vector<uint8_t>& program) {
    if (!Open(program)) {
      return false;
    }
    CreateIndexedActors();
    PauseSound();
    return true;
  }

  // Opens the program file as the player does and leaves the rest to the
  // first frame, whose actors act before the regions make the others.
  bool Open(const std::vector<uint8_t>& program) {
    if (game_ == nullptr || engine_ == nullptr) {
      return false;
    }
    const std::string path = folder_.WriteFile("game.exe", program).string();
    SDL_ClearError();
    if (!game_->OpenGame(String(path.c_str())) || game_->VideoFailed() ||
        !game_->HasEmbeddedGame()) {
      return false;
    }
    PauseSound();
    return true;
  }

  // ---- Input ---------------------------------------------------------------

  bool KeyDown(int32_t key) { return Dispatch(KeyEvent(true, key)); }
  bool KeyUp(int32_t key) { return Dispatch(KeyEvent(false, key)); }
  bool MouseDown(int32_t x, int32_t y, uint8_t button = 1) {
    return Dispatch(ButtonEvent(true, x, y, button));
  }
  bool MouseUp(int32_t x, int32_t y, uint8_t button = 1) {
    return Dispatch(ButtonEvent(false, x, y, button));
  }
  bool MouseMove(int32_t x, int32_t y) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.type = SDL_MOUSEMOTION;
    event.motion.x = static_cast<Uint16>(x);
    event.motion.y = static_cast<Uint16>(y);
    return Dispatch(event);
  }
  bool Dispatch(SDL_Event event) {
    const bool going = game_->DispatchEvent(event);
    CollectSounds();
    return going;
  }

  // ---- Frame ticks -----------------------------------------------------------

  // Runs n frame ticks back to back; actor timers that have fired by then
  // are delivered before each tick. False when the dispatcher ended the game.
  bool Tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      DeliverFiredTimers();
      RealFps().store(game_->FrameRate() > 0 ? game_->FrameRate() : kDefaultFrameRate);
      SDL_Event tick{};
      tick.type = kFrameTickEvent;
      const bool going = game_->DispatchEvent(tick);
      // The one-second sampler then finds no new frame and leaves the rate.
      SampledFrameCount().store(FrameCounter().load());
      CollectSounds();
      ++ticks_;
      if (!going) {
        return false;
      }
    }
    return true;
  }
  int TicksRun() const { return ticks_; }

  // Delivers the actor-timer events SDL's timer thread has queued; frame
  // ticks it queued are dropped, since the harness runs its own.
  void DeliverFiredTimers() {
    SDL_Event event;
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_ALLEVENTS) == 1) {
      if (event.type == kActorTimerEvent) {
        game_->DispatchEvent(event);
      } else if (event.type == kFrameTickEvent) {
        TickPending().store(1);
      }
    }
  }

  // Waits (real time) until an actor timer has fired, at most the limit;
  // then delivers what fired. For games whose timers the test waits for.
  void WaitForTimers(uint32_t milliseconds) {
    SDL_Delay(milliseconds);
    DeliverFiredTimers();
    CollectSounds();
  }

  // ---- Actors ---------------------------------------------------------------

  // The live actors of a name, in the registry's order.
  std::vector<Actor*> ActorsNamed(const std::string& name) const {
    std::vector<Actor*> out;
    LinkedList<Actor*>* list = ActorsByName().Find(String(name.c_str()));
    LinkedListIterator<Actor*> walk(list);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      out.push_back(*walk.Current());
    }
    return out;
  }
  // The live actor of a name ("hero": the first in play) or a clone name
  // ("hero.2"), or null.
  Actor* Find(const std::string& name) const {
    const size_t dot = name.find('.');
    if (dot != std::string::npos) {
      return game_->FindActorByCloneIndex(String(name.substr(0, dot).c_str()),
                                          std::atoi(name.c_str() + dot + 1));
    }
    Actor* any = nullptr;
    for (Actor* actor : ActorsNamed(name)) {
      if (actor->IsActive()) {
        return actor;
      }
      if (any == nullptr) {
        any = actor;
      }
    }
    return any;
  }
  size_t CountNamed(const std::string& name) const { return ActorsNamed(name).size(); }

  // The actor's position as its variable block holds it, and its node's.
  static double X(const Actor* actor) { return actor->Vars() != nullptr ? actor->Vars()->x : 0; }
  static double Y(const Actor* actor) { return actor->Vars() != nullptr ? actor->Vars()->y : 0; }

  // ---- Screen ---------------------------------------------------------------

  // The 5-6-5 value of a screen pixel (0 outside the screen).
  uint16_t Pixel(int32_t x, int32_t y) const {
    if (screen_ == nullptr || x < 0 || y < 0 || x >= screen_->w || y >= screen_->h) {
      return 0;
    }
    SDL_LockSurface(screen_);
    uint16_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(screen_->pixels) + y * screen_->pitch + x * 2,
                sizeof value);
    SDL_UnlockSurface(screen_);
    return value;
  }
  static uint16_t Rgb565(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
  }
  // How many screen pixels are not the given value.
  uint32_t CountPixelsOtherThan(uint16_t background) const {
    uint32_t count = 0;
    for (int32_t y = 0; y < (screen_ != nullptr ? screen_->h : 0); ++y) {
      for (int32_t x = 0; x < screen_->w; ++x) {
        count += Pixel(x, y) != background ? 1 : 0;
      }
    }
    return count;
  }
  uint32_t CountPixels(uint16_t value) const {
    const uint32_t all = screen_ != nullptr ? static_cast<uint32_t>(screen_->w * screen_->h) : 0;
    return all - CountPixelsOtherThan(value);
  }
  // How many screen pixels differ from the scene painted whole afresh: the
  // pixels a frame left stale. Call after a tick.
  uint32_t StalePixels() const {
    if (screen_ == nullptr || engine_ == nullptr) {
      return 0;
    }
    const SDL_PixelFormat* format = screen_->format;
    SDL_Surface* whole = SDL_CreateRGBSurface(SDL_SWSURFACE, screen_->w, screen_->h, 16,
                                              format->Rmask, format->Gmask, format->Bmask, 0);
    if (whole == nullptr) {
      return static_cast<uint32_t>(screen_->w * screen_->h);
    }
    engine_->DrawWhole(whole);
    uint32_t stale = 0;
    SDL_LockSurface(screen_);
    for (int32_t y = 0; y < screen_->h; ++y) {
      const uint16_t* shown = reinterpret_cast<const uint16_t*>(
          static_cast<const uint8_t*>(screen_->pixels) + y * screen_->pitch);
      const uint16_t* fresh = reinterpret_cast<const uint16_t*>(
          static_cast<const uint8_t*>(whole->pixels) + y * whole->pitch);
      for (int32_t x = 0; x < screen_->w; ++x) {
        stale += shown[x] != fresh[x] ? 1 : 0;
      }
    }
    SDL_UnlockSurface(screen_);
    SDL_FreeSurface(whole);
    return stale;
  }

  // ---- Sounds -----------------------------------------------------------------

  // Names the sound whose file holds these bytes, so that its plays are
  // told apart from others'. Call after Load (the game sets the audio up).
  void KnowSound(const std::string& name, const std::vector<uint8_t>& fileBytes) {
    SDL_RWops* stream = SDL_RWFromConstMem(fileBytes.data(), static_cast<int>(fileBytes.size()));
    if (Mix_Chunk* chunk = Mix_LoadWAV_RW(stream, 1)) {
      knownSounds_[name] = chunk;
    }
  }
  const std::vector<PlayedSound>& SoundsPlayed() const { return played_; }
  size_t CountPlayed(const std::string& name) const {
    size_t count = 0;
    for (const PlayedSound& sound : played_) {
      count += sound.name == name ? 1 : 0;
    }
    return count;
  }

private:
  // The regions that meet the view create their actors, as the first frame
  // tick would, so that a test finds them before it ticks.
  void CreateIndexedActors() {
    UpdateRegions();
    SDL_ClearError();
  }

  void PauseSound() { SDL_PauseAudio(1); }

  void CollectSounds() {
    PauseSound();
    const int channels = Mix_AllocateChannels(-1);
    for (int channel = 0; channel < channels; ++channel) {
      if (Mix_Playing(channel) == 0) {
        continue;
      }
      Mix_Chunk* chunk = Mix_GetChunk(channel);
      PlayedSound sound;
      sound.name = "?";
      if (chunk != nullptr) {
        sound.volume = chunk->volume;
        for (const auto& known : knownSounds_) {
          if (known.second->alen == chunk->alen &&
              std::memcmp(known.second->abuf, chunk->abuf, chunk->alen) == 0) {
            sound.name = known.first;
            break;
          }
        }
      }
      played_.push_back(sound);
      Mix_HaltChannel(channel);
    }
  }

  static SDL_Event KeyEvent(bool down, int32_t code) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.type = event.type;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = static_cast<SDLKey>(code);
    return event;
  }
  static SDL_Event ButtonEvent(bool down, int32_t x, int32_t y, uint8_t button) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.type = event.type;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.x = static_cast<Uint16>(x);
    event.button.y = static_cast<Uint16>(y);
    return event;
  }

  std::string error_;
  Game* game_ = nullptr;
  SDL_Surface* screen_ = nullptr;
  SpriteEngine* engine_ = nullptr;
  TempDirectory folder_;
  int ticks_ = 0;
  std::map<std::string, Mix_Chunk*> knownSounds_;
  std::vector<PlayedSound> played_;
};
