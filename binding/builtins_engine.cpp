// The engine's functions as scripts call them: the actions, keys, sounds
// and music, and the three functions that hand a script another actor's
// variable block. Outside game mode each does nothing and gives 0 (a null
// pointer for the pointer results).
#include <SDL_mixer.h>

#include <array>
#include <cmath>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "binding/builtins.h"
#include "binding/compiled_script.h"
#include "binding/engine_api.h"
#include "engine/actions.h"
#include "engine/actor.h"
#include "engine/actor_vars.h"
#include "engine/axis.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "script/driver.h"
#include "sprite/scene.h"
#include "sprite/sprite_engine.h"
#include "utils/platform/platform.h"
#include "utils/string.h"

namespace {

bool GameRunning() {
  const Game* game = Game::Existing();
  return game != nullptr && game->IsGameMode();
}

// ---------------------------------------------------------------------------
// Arguments

// Argument k as a text whose NUL lies inside its area, copied into host
// memory; false after the access fault. The copy is taken before the engine
// acts: an action that loads an actor, compiles its scripts or pending
// global code, or raises an event runs script code, which may rewrite the
// text where it lies or take its NUL away.
bool ReadArgument(int32_t k, String& out) {
  const SafePointer pointer = pointerArgument(k);
  uint32_t length = 0;
  if (!stringLength(pointer, &length)) {
    return false;
  }
  out = length == 0 ? String("") : String(areaAddress(pointer), static_cast<int32_t>(length));
  return true;
}

bool ReadArgument(int32_t k, int32_t& out) {
  out = intArgument(k);
  return true;
}

bool ReadArgument(int32_t k, uint32_t& out) {
  out = unsignedArgument(k);
  return true;
}

bool ReadArgument(int32_t k, double& out) {
  out = doubleArgument(k);
  return true;
}

// What a call keeps of an argument of type T: the value itself, or for a
// text its host copy.
template <typename T>
struct HeldArgument {
  using Type = std::remove_cvref_t<T>;
};

template <>
struct HeldArgument<const char*> {
  using Type = String;
};

template <typename T>
T Passed(const T& held) {
  return held;
}

const char* Passed(const String& held) { return held.Text(); }

// Calls an engine function with the script's arguments in prototype order,
// read as the function's parameter types, once every text has passed its
// check and been copied; its int is the script's result.
template <auto Function>
struct EngineCall;

template <typename Result, typename... Parameters, Result (*Function)(Parameters...)>
struct EngineCall<Function> {
  static Value* Call(Value* result) {
    return Unpack(result, std::index_sequence_for<Parameters...>{});
  }

  template <size_t... K>
  static Value* Unpack(Value* result, std::index_sequence<K...>) {
    if (!GameRunning()) {
      return returnInt(result, 0);
    }
    std::tuple<typename HeldArgument<Parameters>::Type...> arguments;
    if (!(ReadArgument(static_cast<int32_t>(K), std::get<K>(arguments)) && ...)) {
      return returnInt(result, 0);
    }
    if constexpr (std::is_void_v<Result>) {
      Function(Passed(std::get<K>(arguments))...);
      return returnInt(result, 0);
    } else {
      return returnInt(result, Function(Passed(std::get<K>(arguments))...));
    }
  }
};

template <auto Function>
constexpr HostFunction kEngineCall = EngineCall<Function>::Call;

// A script-visible pointer over size bytes of host memory in the script
// region.
Value* ReturnArea(Value* result, const void* area, size_t size) {
  const uint32_t start = scriptAddress(area);
  return returnPointer(result, SafePointer{start, start, start + static_cast<uint32_t>(size)});
}

// ---------------------------------------------------------------------------
// Keys

// Both buffers lie in the script region, where scripts read them through
// the pointers returned; each call overwrites what the last one returned.
constexpr size_t kKeyStateBytes = 418;
constexpr size_t kKeyTextBytes = 256;

unsigned char* KeyStateBuffer() {
  static auto* buffer = static_cast<unsigned char*>(scriptDataCalloc(1, kKeyStateBytes));
  return buffer;
}

char* KeyTextBuffer() {
  static auto* buffer = static_cast<char*>(scriptDataCalloc(1, kKeyTextBytes));
  return buffer;
}

// The states of every key code the keyboard layer knows, SDL's keys and
// the handheld's buttons alike, indexed by code.
Value* GetKeyStateBuiltin(Value* result) {
  unsigned char* buffer = KeyStateBuffer();
  if (!GameRunning() || buffer == nullptr) {
    return returnNullPointer(result);
  }
  static_assert(kKeyCodeCount <= kKeyStateBytes);
  std::memset(buffer, 0, kKeyStateBytes);
  std::memcpy(buffer, KeyStates(), kKeyCodeCount);
  return ReturnArea(result, buffer, kKeyStateBytes);
}

int32_t LastKey() { return Game::Instance()->LastKey(); }

// The key's name in upper case; a negative code counts as 0, and a code
// that no key has gets the name of an unknown key.
Value* GetKeyTextBuiltin(Value* result) {
  char* buffer = KeyTextBuffer();
  if (!GameRunning() || buffer == nullptr) {
    return returnNullPointer(result);
  }
  const int32_t key = intArgument(0);
  const char* name = KeyName(key < 0 ? 0 : key);
  size_t length = std::strlen(name);
  if (length > kKeyTextBytes - 1) {
    length = kKeyTextBytes - 1;
  }
  for (size_t i = 0; i < length; ++i) {
    const char ch = name[i];
    buffer[i] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  }
  buffer[length] = '\0';
  return ReturnArea(result, buffer, length + 1);
}

void RemapKey(int32_t fromKey, int32_t toKey) { Game::Instance()->RemapKey(fromKey, toKey); }

// ---------------------------------------------------------------------------
// Sound and music

// NaN counts as no pan; anything else is held to [-1, 1].
double ClampedPan(double pan) {
  if (std::isnan(pan)) {
    return 0.0;
  }
  return pan < -1.0 ? -1.0 : (pan > 1.0 ? 1.0 : pan);
}

int PlaySoundCentred(const char* path, double volume, int32_t loops) {
  return Actions::PlaySound(path, volume, loops, 0);
}

int PlaySoundPanned(const char* path, double volume, int32_t loops, double pan) {
  return Actions::PlaySound(path, volume, loops, static_cast<int16_t>(ClampedPan(pan) * 255));
}

int PlayMusicFirst(const char* path, double volume, int32_t loops) {
  return Actions::PlayMusic(path, volume, loops, kHighPriorityMusic);
}

// Script channel 1 is the music and channels 2 and above are the mixer's
// channels from 0; this is the mixer channel of a script channel of 2 or
// above, or -1 when the mixer has no such channel.
int MixerChannel(int32_t channel) {
  if (channel < 2) {
    return -1;
  }
  const int64_t mixerChannel = static_cast<int64_t>(channel) - 2;
  return mixerChannel < Mix_AllocateChannels(-1) ? static_cast<int>(mixerChannel) : -1;
}

void SetPan(int32_t channel, double pan) {
  const int mixerChannel = MixerChannel(channel);
  if (mixerChannel < 0) {
    return;
  }
  const double p = ClampedPan(pan) * 255;
  const double right = p < 0 ? 255 + p : 255;
  const double left = p <= 0 ? 255 : 255 - p;
  Mix_SetPanning(mixerChannel, static_cast<Uint8>(left), static_cast<Uint8>(right));
}

void SetVolume(int32_t channel, double volume) {
  if (channel < 1) {
    return;
  }
  if (std::isnan(volume)) {
    volume = 0.0;
  }
  volume = volume < 0.0 ? 0.0 : (volume > 1.0 ? 1.0 : volume);
  const int mixerVolume = static_cast<int>(volume * MIX_MAX_VOLUME);
  if (channel == 1) {
    Mix_VolumeMusic(mixerVolume);
  } else if (const int mixerChannel = MixerChannel(channel); mixerChannel >= 0) {
    Mix_Volume(mixerChannel, mixerVolume);
  }
}

void StopSound(int32_t channel) {
  if (channel == 1) {
    Mix_HaltMusic();
  } else if (const int mixerChannel = MixerChannel(channel); mixerChannel >= 0) {
    Mix_HaltChannel(mixerChannel);
  }
}

// ---------------------------------------------------------------------------
// Actions with more than a plain call

// The velocity "Move To" just gave the actor, into the block the run copies
// back onto it, so that the copy does not undo it.
void KeepMoveVelocity(const Actor* actor, stActorVars* block) {
  if (actor != nullptr && block != nullptr && actor->Vars() != nullptr) {
    block->xvelocity = actor->Vars()->xvelocity;
    block->yvelocity = actor->Vars()->yvelocity;
  }
}

int MoveToPoint(const char* target, double x, double y, double velocity) {
  const int acted = Actions::MoveTo(target, x, y, velocity);
  if (std::strcmp(target, "Event Actor") == 0) {
    KeepMoveVelocity(GetEventActor(), EventActorBlock());
  } else if (std::strcmp(target, "Collide Actor") == 0) {
    KeepMoveVelocity(GetCollideActor(), GetCollideActorVars());
  }
  return acted;
}

// ---------------------------------------------------------------------------
// Actor blocks

// The actor's current block, or the invalid-actor block when there is no
// actor; an actor handed out is refreshed now and applied after the run.
Value* ReturnActorBlock(Value* result, Actor* actor) {
  if (actor != nullptr && actor->Vars() != nullptr) {
    TouchActor(actor);
    return ReturnArea(result, actor->Vars(), ActorVarsSize());
  }
  stActorVars* invalid = InvalidActorBlock();
  if (invalid == nullptr) {
    return returnNullPointer(result);
  }
  return ReturnArea(result, invalid, ActorVarsSize());
}

Value* GetClone(Value* result) {
  String name;
  if (!GameRunning() || !ReadArgument(0, name)) {
    return returnNullPointer(result);
  }
  return ReturnActorBlock(result, Game::Instance()->FindScriptActor(name));
}

// The actor of the top-most node at a point of the game, hit-tested as the
// stylus is.
Actor* ActorAt(int32_t x, int32_t y) {
  Game* game = Game::Instance();
  SpriteEngine* engine = GetSpriteEngine();
  Actor* axis = game->GetAxis();
  SceneNode* axisNode = axis != nullptr ? axis->GetNode() : nullptr;
  if (engine == nullptr || engine->GetSceneTree() == nullptr || axisNode == nullptr) {
    return nullptr;
  }
  FixedPoint screen;
  axisNode->LocalToScreen(x, y, screen, 0);
  SceneNodeList hits;
  int window = -1;
  engine->GetSceneTree()->HitTest(screen.x.ToInt(), screen.y.ToInt(), 0, hits, window);
  return hits.Count() > 0 ? (*hits.At(0))->GetOwner() : nullptr;
}

Value* GetActorAt(Value* result) {
  if (!GameRunning()) {
    return returnNullPointer(result);
  }
  return ReturnActorBlock(result, ActorAt(intArgument(0), intArgument(1)));
}

Value* CreateActorBuiltin(Value* result) {
  String texts[4];
  if (!GameRunning()) {
    return returnNullPointer(result);
  }
  for (int32_t k = 0; k < 4; ++k) {
    if (!ReadArgument(k, texts[k])) {
      return returnNullPointer(result);
    }
  }
  Actor* actor =
      Actions::CreateActor(texts[0].Text(), texts[1].Text(), texts[2].Text(), texts[3].Text(),
                           intArgument(4), intArgument(5), intArgument(6) != 0 ? 1 : 0);
  return ReturnActorBlock(result, actor);
}

const std::array<BindingBuiltin, 34> kEngineRows{{
    {"GetKeyState", GetKeyStateBuiltin},
    {"getLastKey", kEngineCall<LastKey>},
    {"getKeyText", GetKeyTextBuiltin},
    {"remapKey", kEngineCall<RemapKey>},
    {"ChangeAnimation", kEngineCall<Actions::ChangeAnimation>},
    {"ChangeAnimationDirection", kEngineCall<Actions::ChangeAnimationDirection>},
    {"ChangeTransparency", kEngineCall<Actions::ChangeTransparency>},
    {"CollisionState", kEngineCall<Actions::CollisionState>},
    {"VisibilityState", kEngineCall<Actions::VisibilityState>},
    {"ChangePath", kEngineCall<Actions::ChangePath>},
    {"FollowMouse", kEngineCall<Actions::FollowMouse>},
    {"ChangeParent", kEngineCall<Actions::ChangeParent>},
    {"SendActivationEvent", kEngineCall<Actions::SendActivationEvent>},
    {"ChangeCursor", kEngineCall<Actions::ChangeCursor>},
    {"DestroyActor", kEngineCall<Actions::DestroyActor>},
    {"CreateTimer", kEngineCall<Actions::CreateTimer>},
    {"DestroyTimer", kEngineCall<Actions::DestroyTimer>},
    {"ChangeZDepth", kEngineCall<Actions::ChangeZDepth>},
    {"PlaySound", kEngineCall<PlaySoundCentred>},
    {"PlaySound2", kEngineCall<PlaySoundPanned>},
    {"PlayMusic", kEngineCall<PlayMusicFirst>},
    {"PlayMusic2", kEngineCall<Actions::PlayMusic>},
    {"setPan", kEngineCall<SetPan>},
    {"setVolume", kEngineCall<SetVolume>},
    {"stopSound", kEngineCall<StopSound>},
    {"ToAnteriorPosition", kEngineCall<Actions::ToAnteriorPosition>},
    {"EventEnable", kEngineCall<Actions::EventEnable>},
    {"EventDisable", kEngineCall<Actions::EventDisable>},
    {"ExitGame", kEngineCall<Actions::ExitGame>},
    {"LoadGame", kEngineCall<Actions::LoadGame>},
    {"ActorCount", kEngineCall<Actions::ActorCount>},
    {"CollisionFree", kEngineCall<Actions::CollisionFree>},
    {"MoveTo", kEngineCall<MoveToPoint>},
    {"PhysicalResponse", kEngineCall<Actions::PhysicalResponse>},
}};

const std::array<BindingBuiltin, 3> kActorRows{{
    {"getclone", GetClone},
    {"getactor", GetActorAt},
    {"CreateActor", CreateActorBuiltin},
}};

}  // namespace

std::span<const BindingBuiltin> EngineBuiltins() { return kEngineRows; }
std::span<const BindingBuiltin> ActorBuiltins() { return kActorRows; }
