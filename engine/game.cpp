#include "engine/game.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/activation_canvas.h"
#include "engine/actor.h"
#include "engine/axis.h"
#include "engine/deferred_requests.h"
#include "engine/events.h"
#include "engine/frame_tick.h"
#include "engine/path.h"
#include "engine/regions.h"
#include "engine/script_side.h"
#include "engine/sequences.h"
#include "engine/tiles.h"
#include "engine/timers.h"
#include "script/driver.h"
#include "sprite/nodes.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "utils/mutex_guard.h"
#include "utils/paths.h"
#include "utils/platform/platform.h"
#include "utils/working_directory.h"

namespace {

Game* instance = nullptr;
SpriteEngine* spriteEngine = nullptr;
int32_t depthCounter = 0;

// The edit-mode screen size and axis position, restored when game mode ends.
int32_t savedEditWidth = 0;
int32_t savedEditHeight = 0;
int32_t savedAxisX = 0;
int32_t savedAxisY = 0;

// The cursor shown last, so that the next one can hide it, and the names of
// every cursor node made.
String lastCursorName;
bool cursorShown = false;
GrowArray<String> cursorNodeNames;

constexpr uint16_t kMixerFormat = 0x8010;  // signed 16-bit little-endian samples
constexpr int kMixerChunkSize = 512;
// SDL's audio thread sleeps in proportion to one sample period, so a game
// that asks for a few hertz would stall every close of the device for
// minutes. The device runs within the range SDL serves well; the settings
// keep the frequency the game stored.
constexpr int kLowestDeviceFrequency = 8000;
constexpr int kHighestDeviceFrequency = 96000;
constexpr int kFullVolume = 128;
constexpr uint8_t kCentrePan = 255;

bool AudioDeviceOpen() {
  int frequency = 0;
  Uint16 format = 0;
  int channels = 0;
  return Mix_QuerySpec(&frequency, &format, &channels) != 0;
}

bool IsTemplateActor(const Actor* actor) { return actor->IsTemplate(); }
bool IsActiveActor(const Actor* actor) { return actor->IsActive(); }

}  // namespace

// The request a music thread works on, and whether it is done.
struct MusicLoader {
  Game* game = nullptr;
  String path;
  int32_t volume = 0;
  int32_t loops = 1;
  int32_t priority = 0;
  SDL_Thread* thread = nullptr;
  std::atomic<bool> done{false};
};

SpriteEngine* GetSpriteEngine() { return spriteEngine; }
void SetSpriteEngine(SpriteEngine* engine) { spriteEngine = engine; }
int32_t& ActorDepthCounter() { return depthCounter; }

SDL_mutex* MusicMutex() {
  static SDL_mutex* mutex = SDL_CreateMutex();
  return mutex;
}

void SoundPanning(int16_t pan, uint8_t& left, uint8_t& right) {
  left = static_cast<uint8_t>(pan > 0 ? 255 - pan : 255);
  right = static_cast<uint8_t>(pan < 0 ? 255 + pan : 255);
}

int MixerPlayCount(int32_t loops) { return loops < 1 ? 0 : loops - 1; }

bool CursorSpec::Read(SDL_RWops* stream) {
  if (!spriteName.Read(stream)) {
    return false;
  }
  uint8_t bytes[10];
  if (SDL_RWread(stream, bytes, 1, sizeof bytes) != static_cast<int>(sizeof bytes)) {
    SDL_SetError("Unexpected end of data in a cursor record");
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    values[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  animate = bytes[8];
  return true;
}

SDL_Surface* LoadBuiltinIcon(const String& name) {
  if (spriteEngine != nullptr && spriteEngine->GetResourceStore() != nullptr) {
    spriteEngine->GetResourceStore()->FindBinaryData(name);
  }
  return nullptr;
}

void DrawCursor(SpriteEngine* engine, const CursorSpec* cursor, int32_t x, int32_t y,
                bool redrawNow) {
  if (engine == nullptr) {
    return;
  }
  SceneTree* tree = engine->GetSceneTree();
  if (cursor == nullptr) {
    SDL_ShowCursor(SDL_ENABLE);
    if (cursorShown) {
      if (SceneNode* last = tree->FindByName(lastCursorName)) {
        last->SetVisible(0, kAllWindows);
      }
    }
    cursorShown = false;
    lastCursorName.Clear();
    return;
  }
  SpriteResource* sprite = engine->GetResourceStore()->FindSprite(cursor->spriteName);
  if (sprite == nullptr) {
    return;
  }
  SDL_ShowCursor(SDL_DISABLE);
  SceneNode* node = tree->FindByName(cursor->spriteName);
  if (node == nullptr) {
    node = new SpriteNode(sprite, nullptr);
    node->SetName(cursor->spriteName);
    tree->AddNode(nullptr, node);
    node->SetDepth(0xffff);
    node->SetHitTestable(0);
    cursorNodeNames.PushBack(cursor->spriteName);
  }
  node->SetPosition(x, y, kAllWindows);
  if (cursorShown && lastCursorName.Differs(cursor->spriteName)) {
    if (SceneNode* last = tree->FindByName(lastCursorName)) {
      last->SetVisible(0, kAllWindows);
    }
  }
  node->SetVisible(1, kAllWindows);
  if (cursor->animate != 0) {
    if (SpriteNode* spriteNode = node->AsSpriteNode()) {
      spriteNode->Step(true, 30.0);
    }
  }
  if (redrawNow) {
    tree->Update();
    engine->InvalidateRect(node->GetBounds(0), 0);
    engine->Draw();
    tree->GetFirstRoot()->Invalidate(kAllWindows);
  }
  lastCursorName = cursor->spriteName;
  cursorShown = true;
}

void RemoveCursorNodes(SpriteEngine* engine) {
  if (engine != nullptr) {
    SceneTree* tree = engine->GetSceneTree();
    for (uint32_t i = 0; i < cursorNodeNames.Count(); ++i) {
      if (SceneNode* node = tree->FindByName(*cursorNodeNames.At(i))) {
        tree->DeleteNode(node);
      }
    }
  }
  cursorNodeNames.Clear();
  lastCursorName.Clear();
  cursorShown = false;
}

// ---------------------------------------------------------------------------
// Creation and destruction

Game* Game::Instance() {
  if (instance == nullptr) {
    instance = new Game();
  }
  return instance;
}

Game* Game::Existing() { return instance; }

void Game::Destroy() {
  if (instance != nullptr) {
    delete instance;
    instance = nullptr;
  }
}

Game::Game() {
  FrameCounter().store(0);
  // Area nodes that let their owner decide a hit ask the actor.
  SetOwnerHitTest([](Actor* owner, int32_t x, int32_t y) { return owner->HitTest(x, y); });
  // The sampler on the timer thread finds its count made.
  RealFps();
  const DisplayProperties display = ReadDisplayProperties();
  screenWidth_ = static_cast<uint16_t>(display.width > 0 ? display.width : kFallbackScreenWidth);
  screenHeight_ =
      static_cast<uint16_t>(display.height > 0 ? display.height : kFallbackScreenHeight);
  if (ScriptSideEntries().registerEngineApi != nullptr) {
    ScriptSideEntries().registerEngineApi();
  }
  // The audio frequency starts at 0, so this opens the audio device.
  ApplySettings(screenWidth_, screenHeight_, kDefaultFrameRate, GameSettings());
  RecordStartupDirectory();
  SetDefaultKeyMap();
  samplerTimer_ = SDL_AddTimer(1000, &Game::SampleFrameRate, nullptr);
  // A script run stops when the player is asked to quit.
  setRunInterruptCheck([] {
    Game* game = Existing();
    return game != nullptr && game->QuitRequested();
  });
}

Game::~Game() {
  setRunInterruptCheck(nullptr);
  if (frameTimer_ != nullptr) {
    SDL_RemoveTimer(frameTimer_);
    frameTimer_ = nullptr;
  }
  if (samplerTimer_ != nullptr) {
    SDL_RemoveTimer(samplerTimer_);
    samplerTimer_ = nullptr;
  }
  WaitForMusicThreads();
  ClearGame();
  ForgetGameDataStream();
  delete axis_;
  axis_ = nullptr;
  // Forget the requests; their actors are gone or will be.
  ForgetRequests();
}

void Game::CreateAxis() {
  // The axis is recorded only once it is whole: while it is being made,
  // neither it nor its canvas may take it as their parent.
  if (axis_ == nullptr) {
    AxisActor* axis = new AxisActor();
    axis_ = axis;
  }
}

int32_t Game::ScreenWidth() {
  if (spriteEngine != nullptr) {
    return spriteEngine->ScreenWidth();
  }
  return instance != nullptr ? instance->screenWidth_ : kFallbackScreenWidth;
}

int32_t Game::ScreenHeight() {
  if (spriteEngine != nullptr) {
    return spriteEngine->ScreenHeight();
  }
  return instance != nullptr ? instance->screenHeight_ : kFallbackScreenHeight;
}

// ---------------------------------------------------------------------------
// Settings and video

void Game::ApplySettings(int32_t width, int32_t height, int32_t frameRate,
                         const GameSettings& settings) {
  uint16_t frequency = audioFrequency_;
  if (settings.audioFrequency != audioFrequency_ || settings.stereo != stereo_) {
    // Opening the device must not fail a load, so its error text goes; what
    // the loader reported before it must stay for the loader to see.
    const String before(SDL_GetError());
    Mix_CloseAudio();
    const int deviceFrequency = std::clamp(static_cast<int>(settings.audioFrequency),
                                           kLowestDeviceFrequency, kHighestDeviceFrequency);
    if (Mix_OpenAudio(deviceFrequency, kMixerFormat, settings.stereo != 0 ? 2 : 1,
                      kMixerChunkSize) != 0) {
      frequency = 0;
    } else {
      frequency = settings.audioFrequency;
      Mix_AllocateChannels(settings.channels);
    }
    SDL_ClearError();
    if (before.Length() > 0) {
      SDL_SetError("%s", before.Text());
    }
  }
  fullScreen_ = settings.fullScreen;
  screenWidth_ = static_cast<uint16_t>(width);
  screenHeight_ = static_cast<uint16_t>(height);
  frameRate_ = static_cast<uint16_t>(frameRate);
  audioFrequency_ = frequency;
  stereo_ = settings.stereo;
  channels_ = settings.channels;
  showMouse_ = settings.showMouse;
  title_ = settings.title;
  caption_ = settings.caption;
  if (axis_ != nullptr) {
    axis_->SetScreenSize(width, height);
  }
  if (instance == this) {
    if (Actor* view = GetActor(String("view"), false, false, true);
        view != nullptr && view != EventActorMarker() && view != CollideActorMarker()) {
      view->SetViewSize(width, height, settings.viewFlag != 0);
    }
  }
}

bool Game::SetVideoMode(SDL_Surface* screen, int32_t width, int32_t height) {
  if (screen != nullptr && screen->w == width && screen->h == height &&
      (screen->flags & SDL_FULLSCREEN) != 0) {
    return true;
  }
  // The pixel writer draws 16-bit pixels, so the surface must have them.
  SDL_Surface* surface = SDL_SetVideoMode(width, height, 16, SDL_FULLSCREEN | SDL_DOUBLEBUF);
  if (surface == nullptr) {
    videoFailed_ = 1;
    return false;
  }
  if (spriteEngine != nullptr) {
    const Rect window(0, 0, surface->w - 1, surface->h - 1);
    spriteEngine->Init(surface, 1, &window);
    spriteEngine->GetSceneTree()->GetFirstRoot()->Invalidate(kAllWindows);
  }
  if (axis_ != nullptr) {
    axis_->SetScreenSize(surface->w, surface->h);
  }
  return true;
}

void Game::SetActiveTileSet(TileSet* tiles) {
  if (activeTileSet_ != nullptr) {
    activeTileSet_->SetPrototypesVisible(false);
  }
  if (tiles != nullptr) {
    tiles->SetPrototypesVisible(true);
  }
  activeTileSet_ = tiles;
}

// ---------------------------------------------------------------------------
// Modes

void Game::SetGameMode(bool on, bool setVideo) {
  SetActiveTileSet(nullptr);
  if ((gameMode_ != 0) == on) {
    return;
  }
  if (!on) {
    // Music threads read the game data and set the current music; none may
    // run while the game they belong to is taken down.
    WaitForMusicThreads();
  }
  gameMode_ = on ? 1 : 0;
  collisionSet_.Clear();
  FrameCounter().store(0);
  SceneNode* axisNode = axis_ != nullptr ? axis_->GetNode() : nullptr;
  if (on) {
    if (axisNode != nullptr) {
      savedAxisX = axisNode->GetX(0);
      savedAxisY = axisNode->GetY(0);
    }
    if (axis_ != nullptr) {
      axis_->SetPosition(ScreenWidth() / 2, ScreenHeight() / 2, false);
    }
    if (gameFolder_.Length() > 0) {
      ChangeWorkingDirectory(gameFolder_.Text());
    }
    lastKey_ = 0;
    runtimeKeyMap_.Clear();
  }
  if (axisNode != nullptr) {
    axisNode->Invalidate(0);
  }
  if (embeddedGame_ == 0) {
    // Design-time actors show only while the game is edited.
    GrowArray<ActorRef> actors;
    SnapshotActors(actors);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      Actor* actor = LiveOrNull(*actors.At(i));
      if (actor == nullptr || !(actor->IsEditorOnly() || actor->IsTemplate())) {
        continue;
      }
      if (SceneNode* node = actor->GetNode()) {
        node->SetVisible(on ? 0 : 1, kAllWindows);
      }
    }
  }
  RestartAllSequences();
  if (on) {
    EnterGameMode(setVideo);
  } else {
    LeaveGameMode(setVideo);
  }
}

void Game::LeaveGameMode(bool setVideo) {
  // No contact outlives the game, so they go in one sweep before the actors
  // instead of one actor at a time.
  ClearContactSet();
  collisionPairs_.Clear();
  clearing_ = 1;
  DeleteActors(&IsActiveActor);
  clearing_ = 0;
  actorIndex_.ForEachValue([](ActorOffsetEntry& entry) { entry.taken = 0; });
  FreeSounds();
  FreeMusic();
  ResetChannels();
  if (setVideo) {
    SetVideoMode(spriteEngine != nullptr ? spriteEngine->GetScreen() : nullptr, savedEditWidth,
                 savedEditHeight);
    SDL_ShowCursor(SDL_ENABLE);
  }
  ForgetRegions();
  ClearContactSet();
  SetFrameRate(kDefaultFrameRate);
  SDL_EnableKeyRepeat(500, 30);
}

void Game::EnterGameMode(bool setVideo) {
  if (embeddedGame_ != 0) {
    StartViewAndItsParents();
  }
  StartRegionsForGameMode(embeddedGame_ != 0);
  if (embeddedGame_ == 0) {
    // The running game is made of the templates as they were edited.
    actorIndex_.Clear();
    GrowArray<ActorRef> actors;
    SnapshotActors(actors);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      if (Actor* actor = LiveOrNull(*actors.At(i)); actor != nullptr && actor->IsTemplate()) {
        ActorOffsetEntry entry;
        entry.taken = 0;
        entry.offset = 1;
        actorIndex_.Insert(actor->GetCloneName(), entry);
      }
    }
    if (Actor* view = FindViewActor()) {
      view->Clone(false);
    }
  }
  if (showMouse_ == 0) {
    SDL_ShowCursor(SDL_DISABLE);
  }
  savedEditWidth = ScreenWidth();
  savedEditHeight = ScreenHeight();
  if (setVideo) {
    SetVideoMode(spriteEngine != nullptr ? spriteEngine->GetScreen() : nullptr, screenWidth_,
                 screenHeight_);
  }
  SetFrameRate(0);
  SDL_EnableKeyRepeat(0, 0);
}

void Game::StartViewAndItsParents() {
  // Applying the settings loads the view before the game runs, and with it
  // the actors it hangs under; regions never bring the view in, and find
  // those actors resting and leave them so. They start here, outermost
  // first as they were made, before any region looks: a region that names
  // one then finds it and makes no second one. No chain is longer than the
  // actors that exist.
  GrowArray<Actor*> chain;
  for (Actor* actor = GetViewActor();
       actor != nullptr && !IsGameOwnedActor(actor) && chain.Count() <= liveActors_.Count();
       actor = actor->GetParent()) {
    chain.PushBack(actor);
  }
  for (uint32_t i = chain.Count(); i-- > 0;) {
    Actor* actor = *chain.At(i);
    if (!actor->IsActive()) {
      actor->StartAsRecorded();
    }
  }
}

namespace {

// Each actor whose node is in the scene tree, ranked in an order where a
// node comes after every node above it. One walk of the tree, without
// recursion, however deep its chains of parents go.
std::unordered_map<const Actor*, uint32_t> RankByTreeOrder() {
  std::unordered_map<const Actor*, uint32_t> ranks;
  SpriteEngine* engine = GetSpriteEngine();
  SceneTree* tree = engine != nullptr ? engine->GetSceneTree() : nullptr;
  if (tree == nullptr) {
    return ranks;
  }
  uint32_t next = 1;
  std::vector<SceneNode*> pending{tree->GetSecondRoot()};
  while (!pending.empty()) {
    SceneNode* node = pending.back();
    pending.pop_back();
    if (Actor* owner = node->GetOwner(); owner != nullptr && owner->GetNode() == node) {
      ranks.emplace(owner, next++);
    }
    ChildListIterator children = node->GetChildIterator();
    for (children.Begin(); !children.Done(); children.Next()) {
      pending.push_back(children.Current());
    }
  }
  return ranks;
}

// Puts the actors whose nodes lie deeper in the scene tree first, so that
// an actor goes before the actors it hangs under. Deleted in this order, no
// actor of the list is moved under the axis (with a frame drawn) because
// its parent went first, and each node deleted has no subtree left: ending
// a game whose actors hang in one long chain costs as little as ending one
// whose actors stand side by side.
void DeepestFirst(GrowArray<ActorRef>& actors) {
  if (actors.Count() < 2) {
    return;
  }
  const std::unordered_map<const Actor*, uint32_t> ranks = RankByTreeOrder();
  std::vector<std::pair<uint32_t, ActorRef>> ranked;
  ranked.reserve(actors.Count());
  for (uint32_t i = 0; i < actors.Count(); ++i) {
    const ActorRef& ref = *actors.At(i);
    const auto found = ranks.find(ref.actor);
    ranked.emplace_back(found != ranks.end() ? found->second : 0, ref);
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (uint32_t i = 0; i < actors.Count(); ++i) {
    *actors.At(i) = ranked[i].second;
  }
}

}  // namespace

void Game::DeleteActors(bool (*which)(const Actor*)) {
  // A deletion can delete other actors too, and make new ones: each round
  // takes the actors as they are, deletes those still live, and the rounds
  // end when one finds nothing. Walking the set once a round, not once an
  // actor, keeps the deletion of many actors linear; so does deleting the
  // actors that hang under others before those, and stopping their SDL
  // timers together once they are gone.
  TimerRemovalBatch timerStops;
  for (;;) {
    GrowArray<ActorRef> victims;
    HashTableIterator<uint32_t, Actor*> walk(liveActors_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if (which(*walk.Value())) {
        victims.PushBack(RefTo(*walk.Value()));
      }
    }
    if (victims.IsEmpty()) {
      return;
    }
    DeepestFirst(victims);
    for (uint32_t i = 0; i < victims.Count(); ++i) {
      if (Actor* victim = LiveOrNull(*victims.At(i)); victim != nullptr && which(victim)) {
        DeleteActor(victim);
      }
    }
  }
}

void Game::DeleteActor(Actor* actor) {
  // The axis owns its canvas, and the game owns the axis.
  if (IsGameOwnedActor(actor)) {
    return;
  }
  const uint32_t serial = actor->Serial();
  delete actor;
  // An actor leaves the registries in its destructor; one that did not
  // must not stay reachable through them.
  if (liveActors_.Find(serial) != nullptr) {
    ForgetActor(actor, serial, true);
  }
}

void Game::ClearGame() {
  const ScriptSide& scripts = ScriptSideEntries();
  gamePath_.Clear();
  gameFolder_.Clear();
  title_.Clear();
  caption_.Clear();
  depthCounter = 0;
  clearing_ = 1;
  DeleteActors(&IsTemplateActor);
  clearing_ = 0;
  {
    // An actor that outlives the game keeps none of its paths.
    GrowArray<ActorRef> actors;
    SnapshotActors(actors);
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      Actor* actor = LiveOrNull(*actors.At(i));
      if (actor != nullptr && (actor->GetXPath() != nullptr || actor->GetYPath() != nullptr)) {
        actor->SetPath(String(), 0);
      }
    }
    ForgetLoadedPaths();
  }
  // Tables that no actor took up would otherwise hand the next game's actor
  // of the name this game's records.
  DeleteUnusedEventTables();
  {
    HashTableIterator<String, CompiledScript*> walk(compiledScripts_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if (scripts.deleteCompiledScript != nullptr) {
        scripts.deleteCompiledScript(*walk.Value());
      }
    }
    compiledScripts_.Clear();
  }
  FreeSounds();
  FreeMusic();
  {
    HashTableIterator<String, int32_t> walk(userVariableTypes_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if (scripts.forgetScriptName != nullptr) {
        scripts.forgetScriptName(*walk.Key());
      }
    }
    userVariableTypes_.Clear();
  }
  timerSpecs_.Clear();
  RemoveAllRegions();
  ClearActivationLinks();
  if (scripts.resetUserVariables != nullptr) {
    scripts.resetUserVariables();
  }
  if (scripts.forgetAllGlobalCodes != nullptr) {
    scripts.forgetAllGlobalCodes();
  }
  SetDefaultKeyMap();
}

void Game::ResetGame() {
  ClearGame();
  NewRecordActor(String("view"), nullptr, true, kViewActor, 0, 0);
}

// ---------------------------------------------------------------------------
// Sound and music

void Game::FreeSounds() {
  HashTableIterator<String, Mix_Chunk*> walk(soundCache_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    if (*walk.Value() != nullptr) {
      Mix_FreeChunk(*walk.Value());
    }
  }
  soundCache_.Clear();
}

void Game::FreeMusic() {
  MutexGuard guard(MusicMutex());
  if (currentMusic_ != nullptr) {
    Mix_FreeMusic(currentMusic_);
    currentMusic_ = nullptr;
  }
}

void Game::ResetChannels() {
  // With no device open SDL_mixer's channel state is unset or freed, and
  // these calls would read it.
  if (!AudioDeviceOpen()) {
    return;
  }
  Mix_VolumeMusic(kFullVolume);
  const int allocated = Mix_AllocateChannels(-1);
  for (int channel = 0; channel < channels_ && channel < allocated; ++channel) {
    Mix_Volume(channel, kFullVolume);
    Mix_SetPanning(channel, kCentrePan, kCentrePan);
  }
}

int Game::PlaySound(bool isMusic, const String& path, int32_t volume, int32_t loops,
                    int32_t priority, int16_t pan) {
  const int playCount = MixerPlayCount(loops);
  if (isMusic) {
    ReapMusicThreads();
    if (priority == kMediumPriorityMusic || priority == kLowPriorityMusic) {
      MusicLoader* loader = new MusicLoader();
      loader->game = this;
      loader->path = path;
      loader->volume = volume;
      loader->loops = loops;
      loader->priority = priority;
      loader->thread = SDL_CreateThread(&Game::MusicThread, loader);
      if (loader->thread == nullptr) {
        delete loader;
        return 0;
      }
      musicLoaders_.PushBack(loader);
      return 1;
    }
    MutexGuard guard(MusicMutex());
    if (currentMusic_ != nullptr) {
      Mix_FreeMusic(currentMusic_);
      currentMusic_ = nullptr;
    }
    currentMusic_ = LoadMusicFile(path.Text());
    if (currentMusic_ == nullptr) {
      return 0;
    }
    Mix_PlayMusic(currentMusic_, playCount);
    Mix_VolumeMusic(volume);
    return 1;
  }
  Mix_Chunk* chunk = nullptr;
  if (Mix_Chunk** cached = soundCache_.Find(path)) {
    chunk = *cached;
  } else {
    // A failed load is cached too, so the same path is not tried again.
    chunk = LoadSoundFile(path.Text());
    soundCache_.Insert(path, chunk);
  }
  if (chunk == nullptr) {
    return 0;
  }
  Mix_VolumeChunk(chunk, volume);
  const int channel = Mix_PlayChannelTimed(-1, chunk, playCount, -1);
  if (channel < 0) {
    return 0;
  }
  uint8_t left = 255;
  uint8_t right = 255;
  SoundPanning(pan, left, right);
  Mix_SetPanning(channel, left, right);
  return channel + 2;
}

int Game::MusicThread(void* request) {
  MusicLoader* loader = static_cast<MusicLoader*>(request);
  {
    MutexGuard guard(MusicMutex());
    if (loader->priority == kLowPriorityMusic) {
      LowerCurrentThreadPriority();
    }
    Game* game = loader->game;
    if (game->currentMusic_ != nullptr) {
      Mix_FreeMusic(game->currentMusic_);
      game->currentMusic_ = nullptr;
    }
    game->currentMusic_ = LoadMusicFile(loader->path.Text());
    // A music that failed to load leaves SDL_mixer's error text.
    Mix_PlayMusic(game->currentMusic_, MixerPlayCount(loader->loops));
    Mix_VolumeMusic(loader->volume);
  }
  loader->done.store(true);
  return 0;
}

void Game::ReapMusicThreads() {
  LinkedListIterator<MusicLoader*> walk(musicLoaders_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    MusicLoader* loader = *walk.Current();
    if (loader->done.load()) {
      SDL_WaitThread(loader->thread, nullptr);
      musicLoaders_.Remove(loader);
      delete loader;
    }
  }
}

void Game::WaitForMusicThreads() {
  while (!musicLoaders_.IsEmpty()) {
    MusicLoader* loader = *musicLoaders_.Front();
    musicLoaders_.PopFront();
    SDL_WaitThread(loader->thread, nullptr);
    delete loader;
  }
}
