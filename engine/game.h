// The game singleton: the one object that holds a loaded game together. It
// keeps the settings, the edit and game modes, the video mode, the key maps,
// the frame timers, sound and music, the name indexes of the game file and
// the registries through which the engine finds actors, paths, timers and
// scripts. Everything but the timer callbacks and the music threads runs on
// the main thread.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdint>

#include "engine/actor_keys.h"
#include "engine/actor_names.h"
#include "engine/game_file.h"
#include "engine/registries.h"
#include "engine/timer_records.h"
#include "utils/containers.h"
#include "utils/string.h"

class Actor;
class AxisActor;
class CompiledScript;
struct DeferredRequest;
class FontResource;
class Path;
class SpriteEngine;
class TileSet;

// The settings a game file gives, handed to Game::ApplySettings.
struct GameSettings {
  uint8_t fullScreen = 0;
  uint16_t audioFrequency = 44100;
  uint8_t stereo = 1;
  uint16_t channels = 8;
  uint8_t showMouse = 1;
  String title;
  String caption;
  // Handed to the view actor's resize.
  uint8_t viewFlag = 1;
};

// The cursor an actor shows at the stylus.
struct CursorSpec {
  String spriteName;
  int16_t values[4] = {};
  uint8_t animate = 0;

  // Name (16-bit length-prefixed), four u16, the animate byte and one byte
  // that is read and ignored. False with SDL's error text on a short read.
  bool Read(SDL_RWops* stream);
};

// Priorities of Game::PlaySound for music.
enum MusicPriority : int32_t {
  kHighPriorityMusic = 0,
  kMediumPriorityMusic = 1,
  kLowPriorityMusic = 2,
};

// The channel volumes of a pan from -255 (left) to 255 (right); values
// beyond wrap modulo 256.
void SoundPanning(int16_t pan, uint8_t& left, uint8_t& right);
// The repeat count SDL_mixer takes for a number of plays (below 1: one).
int MixerPlayCount(int32_t loops);

// The one sprite engine of the process; null before start-up makes it.
SpriteEngine* GetSpriteEngine();
void SetSpriteEngine(SpriteEngine* engine);

// The built-in window icon of that name; it yields no image, so the window
// keeps the system's default icon.
SDL_Surface* LoadBuiltinIcon(const String& name);

// Shows the cursor at (x, y): its sprite as a scene node above everything,
// or the system cursor when there is none.
void DrawCursor(SpriteEngine* engine, const CursorSpec* cursor, int32_t x, int32_t y,
                bool redrawNow);

// Deletes the scene nodes of the cursors shown so far, which show sprites of
// the resource store: they must go before the store is renewed.
void RemoveCursorNodes(SpriteEngine* engine);

// The next z-depth of loaded actors, which the game file may set.
int32_t& ActorDepthCounter();

// Held by music threads for their whole work and by the main thread around
// every free or replacement of the current music.
SDL_mutex* MusicMutex();

// A music-loading thread and whether it has finished its work.
struct MusicLoader;

class Game {
public:
  // The instance, created on first use.
  static Game* Instance();
  // The instance or null; never creates one.
  static Game* Existing();
  // Deletes the instance. The pointer stays set while the destructor runs,
  // since the actors it deletes reach the game through Instance.
  static void Destroy();

  virtual ~Game();
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // ---- Modes, settings and video -----------------------------------------

  bool HasEmbeddedGame() const { return embeddedGame_ != 0; }
  void SetEmbeddedGame(bool on) { embeddedGame_ = on ? 1 : 0; }
  bool IsGameMode() const { return gameMode_ != 0; }
  void SetGameMode(bool on, bool setVideo);
  void ApplySettings(int32_t width, int32_t height, int32_t frameRate,
                     const GameSettings& settings);
  // False when the new mode could not be set: no usable surface remains,
  // and the program must end (VideoFailed tells it).
  bool SetVideoMode(SDL_Surface* screen, int32_t width, int32_t height);
  bool VideoFailed() const { return videoFailed_ != 0; }
  void ClearGame();
  void ResetGame();

  uint16_t ScreenWidthSetting() const { return screenWidth_; }
  uint16_t ScreenHeightSetting() const { return screenHeight_; }
  void SetScreenSize(uint16_t width, uint16_t height) {
    screenWidth_ = width;
    screenHeight_ = height;
  }
  // The size of the sprite engine's first window.
  static int32_t ScreenWidth();
  static int32_t ScreenHeight();
  uint8_t FullScreen() const { return fullScreen_; }
  uint16_t FrameRate() const { return frameRate_; }
  uint16_t AudioFrequency() const { return audioFrequency_; }
  uint8_t Stereo() const { return stereo_; }
  uint16_t Channels() const { return channels_; }
  bool ShowMouse() const { return showMouse_ != 0; }
  uint32_t FrameInterval() const { return frameInterval_; }
  const String& Title() const { return title_; }
  const String& Caption() const { return caption_; }
  const String& GamePath() const { return gamePath_; }
  const String& GameFolder() const { return gameFolder_; }
  const String& ReloadPath() const { return reloadPath_; }

  AxisActor* GetAxis() const { return axis_; }
  // Makes the root axis through its module, once.
  void CreateAxis();
  // The view of the running game; once its actor is gone, the view template,
  // or null.
  Actor* GetViewActor() const;
  void SetViewActor(Actor* actor) { viewActor_ = RefTo(actor); }
  void SetActiveTileSet(TileSet* tiles);
  TileSet* ActiveTileSet() const { return activeTileSet_; }
  bool IsClearing() const { return clearing_ != 0; }

  // ---- Frame timer and event loop ----------------------------------------

  // fps 0: the game's frame rate.
  void SetFrameRate(int32_t fps);
  static Uint32 PushFrameTick(Uint32 interval, void* param);
  static Uint32 SampleFrameRate(Uint32 interval, void* param);
  void RequestLoad(const String& path);
  // False ends the main loop.
  bool DispatchEvent(SDL_Event& event);
  // The main loop's wait for the next event, as SDL_WaitEvent waits; a quit
  // signal arrives as SDL's quit event. False when the queue fails.
  bool WaitForEvent(SDL_Event& event);
  // Whether a quit request that the game honours is waiting: a quit signal,
  // or SDL's quit event in the queue (closing the window puts one there).
  // A window close ends only an appended game; a quit signal ends the player
  // in either mode. Long work asks it at every step and stops when it says
  // so, so the player ends soon whatever it is doing:
  // a load stops as a failed load, a frame stops where it is, a script run
  // ends as a run-time fault. Main thread only; it looks at the queue every
  // few milliseconds at most, and once it has said yes it stays so.
  bool QuitRequested();
  // Whether the last reload failed (the program then ends), and what failed:
  // SDL's error text at the time.
  bool ReloadFailed() const { return reloadFailed_ != 0; }
  const String& LoadFailure() const { return loadFailure_; }

  // ---- Keys ----------------------------------------------------------------

  void SetDefaultKeyMap();
  int32_t MapRuntimeKey(int32_t key) const;
  int32_t MapGameKey(int32_t key) const;
  void RemapKey(int32_t fromKey, int32_t toKey);
  // Game-file remaps; a key that is present gets the new target.
  void SetGameKey(int32_t fromKey, int32_t toKey) { gameKeyMap_.Insert(fromKey, toKey); }
  int32_t LastKey() const { return lastKey_; }
  bool IsKeyHeld(int32_t key) const { return heldKeys_.Find(key) != nullptr; }
  uint32_t HeldKeyCount() const { return heldKeys_.Count(); }

  // ---- Mouse ---------------------------------------------------------------

  int32_t MouseX() const { return mouseX_; }
  int32_t MouseY() const { return mouseY_; }
  void SetMousePosition(int32_t x, int32_t y) {
    mouseX_ = x;
    mouseY_ = y;
  }
  // The three stylus references; null once their actor is gone.
  Actor* MouseOverActor() const { return LiveOrNull(mouseOver_); }
  Actor* PressedActor() const { return LiveOrNull(pressed_); }
  Actor* DraggedActor() const { return LiveOrNull(dragged_); }
  int32_t ClickCycleIndex() const { return clickCycle_; }
  // The canvas or area actor being resized by a corner handle in edit mode.
  void SetResizeTarget(Actor* actor) { resizeTarget_ = RefTo(actor); }
  Actor* ResizeTarget() const { return LiveOrNull(resizeTarget_); }

  // ---- Sound and music -----------------------------------------------------

  // channel + 2 for a sound, 1 for music, 0 on failure.
  int PlaySound(bool isMusic, const String& path, int32_t volume, int32_t loops, int32_t priority,
                int16_t pan);
  // Waits for every music thread; none may run while the game tears down.
  void WaitForMusicThreads();
  uint32_t CachedSoundCount() const { return soundCache_.Count(); }

  // ---- Registries ----------------------------------------------------------

  void RegisterActor(Actor* actor);
  void UnregisterActor(Actor* actor);
  // Liveness is told by serial, so a reference to a dead actor never
  // matches a new actor at the same address.
  bool IsLive(const ActorRef& ref) const { return LiveOrNull(ref) != nullptr; }
  Actor* FindLiveActor(uint32_t serial) const;
  uint32_t LiveActorCount() const { return liveActors_.Count(); }
  // Does what LookUpActor decides for the same arguments.
  Actor* GetActor(const String& name, bool preferLive, bool allowLoaded, bool load);
  // What GetActor would do for these arguments in the present state, doing
  // nothing itself.
  ActorLookup LookUpActor(const String& name, bool preferLive, bool allowLoaded, bool load) const;
  // The record GetActor without prefer live (and with allowLoaded clear)
  // loads for the name, or an empty name when it would load none.
  String RecordToLoad(const String& name) const;
  // The actor at rest that GetActor with prefer live (and allowLoaded
  // clear) copies for the name, or null when it would copy none.
  Actor* TemplateToCopy(const String& name) const;
  // The actor a script means by a name (an actor name, or name '.' clone
  // index), without side effects: the first matching actor in play, or with
  // an appended game the first matching actor. Null for "Event Actor",
  // "Collide Actor" and "Axis", which scripts do not reach by name.
  Actor* FindScriptActor(const String& name) const;
  Actor* FindActorByCloneIndex(const String& name, int32_t cloneIndex) const;
  Actor* FindViewActor() const;
  FontResource* FindFont(const String& name) const;

  void QueueRequest(Actor* sender, Actor* target, int32_t a, int32_t b);
  void RequestCollisionRemoval(Actor* actor);
  void ProcessDeferredRequests();
  uint32_t PendingRequestCount() const { return requests_.Count(); }
  void AddToCollisionSet(Actor* actor);
  bool InCollisionSet(const Actor* actor) const;
  uint32_t CollisionSetCount() const { return collisionSet_.Count(); }
  void MarkCollisionPair(const ActorPair& pair);
  bool HasCollisionPair(const ActorPair& pair) const;
  void CollisionPass();
  void SavePreviousPositions();

  Path* FindPath(const String& name);
  Path* LoadPath(const String& name);
  String PathNameAt(uint32_t index) const;
  uint32_t LoadedPathCount() const { return paths_.Count(); }
  // The loaded path that a random number picks for "random path": the
  // number modulo the count of loaded paths, as a place in the path table's
  // walk order (PathNameAt); empty without paths.
  String RandomPathName(uint32_t number);
  // Entries of the path index and of the path table that the "random path"
  // choice has looked at, for tests that check what one choice costs.
  uint64_t RandomPathSteps() const { return randomPathSteps_; }

  bool AddTimer(const String& name, uint32_t interval, int32_t count, uint8_t type,
                uint32_t minimum);
  const TimerSpec* FindTimerSpec(const String& name) const;

  String AddCompiledScript(CompiledScript* script);
  CompiledScript* FindCompiledScript(const String& name) const;
  bool RemoveCompiledScript(const String& name);

  uint32_t FindEventTableOffset(const String& name) const;
  uint32_t FindScriptOffset(const String& name) const;
  uint32_t FindActorOffset(const String& name, bool allowLoaded) const;
  void MarkActorLoaded(const String& name);

  // The index tables of the game file: name to absolute stream position.
  HashTable<String, uint32_t>& EventTableIndex() { return eventTableIndex_; }
  PathIndexTable& PathIndex() { return pathIndex_; }
  HashTable<String, uint32_t>& ScriptIndex() { return scriptIndex_; }
  ActorIndexTable& ActorIndex() { return actorIndex_; }
  HashTable<String, int32_t>& UserVariableTypes() { return userVariableTypes_; }
  SDL_RWops* GameDataStream() const { return gameDataStream_; }
  uint32_t DataVersion() const { return dataVersion_; }

  // ---- Game data (program file and game file) ------------------------------

  // True when the file cannot be opened (no appended game) or its appended
  // game was loaded; false when it has no trailer or its data fail to load.
  bool OpenGame(const String& path);
  void SetWindowIcon();
  bool LoadGame(SDL_RWops* stream, bool keepGame, uint32_t base);
  bool LoadLegacyGame(SDL_RWops* stream, bool keepGame, uint32_t version);
  bool LoadGameFile(const String& path, bool keepGame);
  bool AddActorVariable(const String& name, int32_t type);
  // Forgets the kept game-data stream. The resource store closes it when it
  // holds it too (a store with a name index); otherwise nobody else would, so
  // it is closed here. Called before a reload renews the store and when the
  // game is destroyed.
  void ForgetGameDataStream();

private:
  friend class GameTestAccess;

  Game();

  Actor* LiveOrNull(const ActorRef& ref) const;

  // Parts of DispatchEvent.
  bool HandleReload();
  void HandleKey(SDL_Event& event, bool down);
  void HandleMouseMotion(const SDL_Event& event);
  void HandleMouseButtonDown(const SDL_Event& event);
  void HandleMouseButtonUp(const SDL_Event& event);
  void HandleVideoResize(const SDL_Event& event);
  void HandleActorTimer(const SDL_Event& event);
  void FrameTick();
  void StepActor(Actor* actor);
  // The actors to reach, taken before any of them runs an action: actions
  // may create actors, which would re-file the registry under a walk.
  void SnapshotActors(GrowArray<ActorRef>& out) const;
  void SnapshotActorsNamed(const String& name, GrowArray<ActorRef>& out) const;
  // The point in the coordinates of the actor's node (snapped first when
  // the actor is a template or path points exist).
  void DragOffsetsFor(Actor* actor, int32_t x, int32_t y);
  void ScrollToView();
  void ShowCursorAtMouse();

  void EnterGameMode(bool setVideo);
  // The view of an appended game and the actors it hangs under come into
  // play, each once, as their records say.
  void StartViewAndItsParents();
  void LeaveGameMode(bool setVideo);
  void DeleteActors(bool (*which)(const Actor*));
  void DeleteActor(Actor* actor);
  // Takes the actor out of every registry without touching it; the name
  // lists are searched only when asked.
  void ForgetActor(Actor* actor, uint32_t serial, bool searchNames);
  // Loads every path of the index not in the path table yet, as "random
  // path" asks before it picks one.
  void LoadEveryIndexedPath();
  // Files a path read from the game data in the path table.
  void FilePath(const String& name, Path* path);
  // Deletes every loaded path, and what the "random path" choice learnt.
  void ForgetLoadedPaths();
  // Files the request under its sender and its target, or takes it out.
  void IndexRequest(DeferredRequest* request);
  void UnindexRequest(DeferredRequest* request);
  // Takes out of the queue and frees every request that names the actor.
  void DropRequestsNaming(uint32_t serial);
  void ForgetRequests();
  void FreeSounds();
  // Frees the current music under the music mutex.
  void FreeMusic();
  void ResetChannels();
  void ReapMusicThreads();
  static int MusicThread(void* request);

  ActorRef viewActor_;
  // Keyed by serial; the value is the live actor.
  HashTable<uint32_t, Actor*> liveActors_;
  HashTable<uint32_t, Actor*> collisionSet_;
  LinkedList<DeferredRequest*> requests_;
  // The queued requests that name each actor (by serial), as sender or
  // target: an actor that goes takes its own out of the queue.
  HashTable<uint32_t, LinkedList<DeferredRequest*>> requestsNaming_;
  HashTable<String, Path*> paths_;
  // What the "random path" choice learnt of the path index and the path
  // table (LoadEveryIndexedPath, RandomPathName).
  struct RandomPathMemory {
    // Every path of the index was tried since the index, the stream or the
    // table last changed: trying again would file nothing new.
    bool settled = false;
    uint64_t indexChanges = 0;
    SDL_RWops* stream = nullptr;
    // The error text that trying again would leave, when it would leave one.
    bool leavesError = false;
    String error;
    // The names of the loaded paths in the table's walk order, while the
    // table stays as it was.
    bool namesKnown = false;
    GrowArray<String> names;
  };
  RandomPathMemory randomPaths_;
  uint64_t randomPathSteps_ = 0;
  HashTable<String, TimerSpec> timerSpecs_;
  uint8_t gameMode_ = 0;
  AxisActor* axis_ = nullptr;
  String gamePath_;
  String gameFolder_;
  String title_;
  String caption_;
  HashTable<String, CompiledScript*> compiledScripts_;
  int32_t mouseX_ = 0;
  int32_t mouseY_ = 0;
  HashTable<String, int32_t> userVariableTypes_;
  HashTable<String, Mix_Chunk*> soundCache_;
  Mix_Music* currentMusic_ = nullptr;
  uint16_t screenWidth_ = 0;
  uint16_t screenHeight_ = 0;
  uint8_t fullScreen_ = 0;
  uint16_t frameRate_ = 0;
  uint16_t audioFrequency_ = 0;
  uint8_t stereo_ = 0;
  uint16_t channels_ = 0;
  uint8_t showMouse_ = 0;
  uint32_t frameInterval_ = 0;
  SDL_TimerID frameTimer_ = nullptr;
  SDL_TimerID samplerTimer_ = nullptr;
  String reloadPath_;
  uint8_t embeddedGame_ = 0;
  ActorRef mouseOver_;
  ActorRef pressed_;
  ActorRef dragged_;
  ActorRef resizeTarget_;
  TileSet* activeTileSet_ = nullptr;
  // The stylus position read at the start of the current frame tick.
  int32_t tickMouseX_ = 0;
  int32_t tickMouseY_ = 0;
  int32_t dragX_ = 0;
  int32_t dragY_ = 0;
  int32_t clickCycle_ = 0;
  HashTable<int32_t, uint8_t> heldKeys_;
  SDL_RWops* gameDataStream_ = nullptr;
  uint32_t dataVersion_ = 0;
  HashTable<String, uint32_t> eventTableIndex_;
  PathIndexTable pathIndex_;
  HashTable<String, uint32_t> scriptIndex_;
  ActorIndexTable actorIndex_;
  uint8_t clearing_ = 0;
  HashTable<int32_t, int32_t> gameKeyMap_;
  HashTable<int32_t, int32_t> runtimeKeyMap_;
  int32_t lastKey_ = 0;
  HashTable<ActorPair, uint8_t> collisionPairs_;
  LinkedList<MusicLoader*> musicLoaders_;
  uint8_t videoFailed_ = 0;
  uint8_t quitRequested_ = 0;
  // The quit came from a signal, which ends edit mode too.
  uint8_t quitSignalled_ = 0;
  // When QuitRequested last looked at the queue (SDL ticks).
  uint32_t lastQuitLook_ = 0;
  uint8_t reloadFailed_ = 0;
  String loadFailure_;
};
