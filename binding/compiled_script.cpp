#include "binding/compiled_script.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "binding/global_code.h"
#include "engine/actor.h"
#include "engine/actor_names.h"
#include "engine/executor.h"
#include "engine/frame_tick.h"
#include "engine/game.h"
#include "engine/game_file.h"
#include "engine/registries.h"
#include "engine/script_side.h"
#include "script/driver.h"
#include "sprite/body_reader.h"
#include "sprite/resources.h"
#include "utils/game_data.h"
#include "utils/mutex_guard.h"

namespace {

// Script function names are written into the text that declares the
// function, so only plain C identifiers of a bounded length may stand there.
constexpr int32_t kLongestFunctionName = 200;

bool IsFunctionName(const String& name) {
  return name.Length() <= kLongestFunctionName && IsScriptIdentifier(name.Text());
}

// The live function symbol of that name with that serial, or null.
Symbol* LiveFunction(const String& name, int64_t serial) {
  if (serial == 0 || name.Length() == 0) {
    return nullptr;
  }
  Symbol* symbol = lookupSymbol(kNameSpaceOrdinary, name.Text());
  return symbol != nullptr && symbol->id == serial ? symbol : nullptr;
}

// Whether a recompile may take the name over: only a script function (or
// its prototype) is replaced, never a built-in, variable or type of that
// name.
bool NameHoldsFunction(const String& name) {
  const Symbol* symbol = lookupSymbol(kNameSpaceOrdinary, name.Text());
  if (symbol == nullptr) {
    return false;
  }
  const int32_t code = typeCode(symbol->type);
  return code == kTypeFunction || code == kTypePrototype;
}

// A text reads as a condition when its only ';' ends it and it compares.
bool ReadsAsCondition(const String& text) {
  const int32_t semicolon = text.FindChar(';');
  if (semicolon < 0 || semicolon != text.Length() - 1) {
    return false;
  }
  return text.FindChar('>') >= 0 || text.FindChar('<') >= 0 || text.Find("==") >= 0;
}

uint32_t nameCounter = 0;

// Reads length stored bytes as a text that ends at the first NUL among them.
bool ReadBoundedText(BodyReader& reader, uint16_t length, std::string& out) {
  out.assign(length, '\0');
  const bool read = reader.Bytes(out.data(), length);
  out.resize(std::strlen(out.c_str()));
  return read;
}

// ---------------------------------------------------------------------------
// Runs in progress

// What a run saves of the runs around it and what it keeps of its own.
struct RunFrame {
  int32_t frame = 0;
  int32_t realFps = 0;
  int32_t xmouse = 0;
  int32_t ymouse = 0;
  double musicvol = 0.0;
  stActorVars* collideBlock = nullptr;
  // The event-actor block as the enclosing run left it.
  std::vector<unsigned char> savedEventBlock;
  // The event-actor block as this run filled it, before its code ran.
  std::vector<unsigned char> eventSnapshot;
  // Serials of the actors this run refreshed and has not applied yet.
  std::unordered_set<uint32_t> refreshed;
  // Actors reached through the actor functions, each once, in the order
  // they were reached; a script may reach many, so the serials are kept
  // for the test as well.
  std::vector<ActorRef> touched;
  std::unordered_set<uint32_t> touchedSerials;
  // For each referenced name, the actor it was bound to before the code
  // ran (null when the binding did not take).
  std::vector<Actor*> boundBefore;
};

// One frame a nesting level, kept for reuse so that a run allocates only
// when a block grows.
std::vector<std::unique_ptr<RunFrame>> runFrames;
uint32_t scriptRunDepth = 0;
stActorVars* collideBlock = nullptr;

bool Holds(const std::unordered_set<uint32_t>& serials, uint32_t serial) {
  return serials.count(serial) != 0;
}

Actor* LiveOrNull(Actor* actor, uint32_t serial) {
  Game* game = Game::Existing();
  if (actor == nullptr || game == nullptr) {
    return nullptr;
  }
  return game->FindLiveActor(serial) == actor ? actor : nullptr;
}

bool HasBlocks(const Actor* actor) {
  return actor != nullptr && actor->Vars() != nullptr && actor->PreviousVars() != nullptr;
}

// Refreshes the actor's block for the innermost run, at most once a run.
// The copy a refresh takes is what the run's changes are measured against,
// so a second refresh would turn the writes made so far into "previous"
// values that are never applied; and an actor an enclosing run refreshed
// gets that run's pending changes applied before they are measured again.
void RefreshForRun(Actor* actor) {
  if (!HasBlocks(actor) || scriptRunDepth == 0) {
    return;
  }
  RunFrame& run = *runFrames[scriptRunDepth - 1];
  const uint32_t serial = actor->Serial();
  if (Holds(run.refreshed, serial)) {
    return;
  }
  for (uint32_t level = scriptRunDepth - 1; level > 0; --level) {
    if (Holds(runFrames[level - 1]->refreshed, serial)) {
      actor->ApplyVarsAfterScript();
      break;
    }
  }
  actor->UpdateVarsBeforeScript();
  run.refreshed.insert(serial);
}

void ApplyIfLive(Actor* actor, uint32_t serial) {
  if (Actor* live = LiveOrNull(actor, serial); HasBlocks(live)) {
    live->ApplyVarsAfterScript();
  }
}

// The live actor a script name stands for, without side effects: the first
// of the name (or of the clone name) in play, or in a game appended to the
// player the first of the name.
Actor* ScriptActor(const String& name) {
  Game* game = Game::Existing();
  return game != nullptr ? game->FindScriptActor(name) : nullptr;
}

// Whether two fields hold the same bytes; the sizes of doubles and ints
// compare without a call.
bool SameBytes(const unsigned char* a, const unsigned char* b, uint32_t size) {
  switch (size) {
    case 8: return std::memcmp(a, b, 8) == 0;
    case 4: return std::memcmp(a, b, 4) == 0;
    default: return std::memcmp(a, b, size) == 0;
  }
}

// Writes into the actor's block only the fields that the run changed on the
// event-actor block: what the engine or other names wrote meanwhile (a
// return to the previous position, velocities from a collision response,
// writes through the actor's own name) stays.
void CopyChangedField(unsigned char* target, const unsigned char* changed,
                      const unsigned char* before, uint32_t offset, uint32_t size, size_t limit) {
  if (offset + size > limit) {
    return;
  }
  if (!SameBytes(changed + offset, before + offset, size)) {
    std::memcpy(target + offset, changed + offset, size);
  }
}

void CopyChangedFields(stActorVars* target, const stActorVars* changed, const unsigned char* before,
                       size_t size) {
  auto* to = reinterpret_cast<unsigned char*>(target);
  const auto* from = reinterpret_cast<const unsigned char*>(changed);
  const GrowArray<UserVariableSlot>& fields = ActorBlockFields();
  for (uint32_t i = 0; i < fields.Count(); ++i) {
    CopyChangedField(to, from, before, fields.At(i)->offset, fields.At(i)->size, size);
  }
}

// A script's musicvol as the mixer's volume: NaN changes nothing, anything
// else saturates to the int range (a negative volume only asks the mixer).
void ApplyMusicVolume(double volume, double published) {
  if (std::isnan(volume) || volume == published) {
    return;
  }
  Mix_VolumeMusic(SaturatingToInt(volume * 128.0));
}

// Adds every actor name of the game that occurs in the text (the names of
// registered actors and of the game's actor index, without a clone index),
// and "collide" when the text has it. The order of the additions decides
// the set's walk, and so the order in which a run binds and applies the
// actors: registered names in the registry's walk order, then the index's.
void AddNamesInText(const String& text, HashTable<String, char>& names) {
  std::vector<const String*> found;
  FindActorNamesInText(text, found);
  for (const String* name : found) {
    names.Insert(*name, 1);
  }
  if (text.Find("collide") >= 0) {
    names.Insert(String("collide"), 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// CompiledScript

CompiledScript::CompiledScript() {
  RegisterEngineApi();
  if (EngineVariables* vars = ScriptEngineVariables()) {
    vars->conditionalResult = 0;
  }
}

CompiledScript::~CompiledScript() {
  if (LiveFunction(name_, functionSerial_) != nullptr) {
    ForgetScriptName(name_.Text());
  }
}

bool CompiledScript::IsCompiled() const {
  return compiled_ != 0 && LiveFunction(name_, functionSerial_) != nullptr;
}

void CompiledScript::MakeName() {
  const uint32_t frame = FrameCounter().load();
  const uint32_t ticks = SDL_GetTicks();
  char text[64];
  do {
    std::snprintf(text, sizeof text, "ex%ld%ld%ld", static_cast<long>(frame),
                  static_cast<long>(ticks), static_cast<long>(nameCounter++));
  } while (FindGlobalSymbol(text) != nullptr);
  name_ = String(text);
}

bool CompiledScript::Read(SDL_RWops* stream, uint32_t version) {
  BodyReader reader(stream);
  referencedNames_.Clear();
  if (version >= kFirstWholeScriptTextVersion) {
    reader.PlainString(name_);
    reader.PlainString(text_);
    if (version > kLastLegacyGameFileVersion) {
      uint32_t count = 0;
      reader.U32(count);
      // Each stored name takes at least its terminator or its length.
      const uint32_t smallest = LengthPrefixedStrings() ? 2 : 1;
      if (!reader.Failed() && static_cast<uint64_t>(count) * smallest > reader.Left()) {
        reader.Fail("Stored script names beyond their data");
      }
      for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
        String name;
        if (reader.GameString(name)) {
          referencedNames_.Insert(name, 1);
        }
      }
    }
    reader.Skip(1);
  } else {
    uint16_t length = 0;
    reader.U16(length);
    std::string bytes;
    ReadBoundedText(reader, length, bytes);
    name_ = String("ex").Concat(bytes.c_str());
    uint16_t lines = 0;
    reader.U16(lines);
    if (!reader.Failed() && static_cast<uint32_t>(lines) * 2 > reader.Left()) {
      reader.Fail("Stored script lines beyond their data");
    }
    std::string text;
    for (uint32_t i = 0; i < lines && !reader.Failed(); ++i) {
      reader.U16(length);
      if (!ReadBoundedText(reader, length, bytes)) {
        break;
      }
      for (char& c : bytes) {
        c = c == '_' ? '.' : c;
      }
      text += bytes;
      text += ";\n";
    }
    text_ = String(text.c_str());
    // Two lists the player has no use for: items of a length, bytes and a
    // word, then items of a length and bytes.
    for (uint32_t list = 0; list < 2 && !reader.Failed(); ++list) {
      uint16_t count = 0;
      reader.U16(count);
      const uint32_t smallest = list == 0 ? 6 : 2;
      if (!reader.Failed() && static_cast<uint32_t>(count) * smallest > reader.Left()) {
        reader.Fail("Stored script items beyond their data");
      }
      for (uint32_t i = 0; i < count && !reader.Failed(); ++i) {
        reader.U16(length);
        reader.Skip(length + (list == 0 ? 4u : 0u));
      }
    }
    reader.Skip(4);
    reader.Skip(1);
  }
  if (reader.Failed()) {
    referencedNames_.Clear();
    ListReferencedNames();
    char reason[256];
    std::snprintf(reason, sizeof reason, "%s", SDL_GetError());
    SDL_SetError("Stored script cannot be read: %s", reason);
    return false;
  }
  ListReferencedNames();
  return true;
}

bool CompiledScript::Compile(const String& text, bool asCondition, bool keepNames) {
  if (name_.Length() == 0) {
    MakeName();
  }
  if (NameHoldsFunction(name_)) {
    ForgetScriptName(name_.Text());
  }
  text_ = text;
  compiled_ = 0;
  functionSerial_ = 0;
  if (keepNames) {
    HashTableIterator<String, char> walk(referencedNames_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      if (FindGlobalSymbol(walk.Key()->Text()) == nullptr) {
        BindActorVariables(nullptr, walk.Key()->Text());
      }
    }
  }
  ClearScriptError();
  if (!IsFunctionName(name_)) {
    AppendScriptError("Error: a script function needs a C identifier for its name\n");
  } else {
    String source("void ");
    source.Append(name_);
    source.Append("() {\n");
    if (asCondition) {
      source.Append("conditionalResult = ");
    }
    source.Append(text);
    source.Append("\n}");
    MutexGuard guard(ScriptMutex());
    beginCapture();
    runScriptText(source.Text());
    endCapture();
    const Symbol* function = capturedFunction();
    if (function != nullptr && function->name != nullptr &&
        std::strcmp(function->name, name_.Text()) == 0) {
      functionSerial_ = function->id;
    }
  }
  compiled_ = GetScriptError().Length() == 0 && functionSerial_ != 0 ? 1 : 0;
  if (!keepNames) {
    CollectActorNames();
  } else {
    // A stored list may lack names the text writes through; their changes
    // would reach the actor's block and never be applied.
    AddNamesInText(text_, referencedNames_);
    ListReferencedNames();
  }
  return compiled_ != 0;
}

bool CompiledScript::CompileAuto(bool keepNames, bool keepError) {
  const String text = text_;
  const bool condition = ReadsAsCondition(text);
  if (!Compile(text, condition, keepNames) && condition) {
    Compile(text, false, keepNames);
  }
  const bool success = GetScriptError().Length() == 0;
  if (!keepError) {
    ClearScriptError();
  }
  return success;
}

void CompiledScript::CollectActorNames() {
  referencedNames_.Clear();
  AddNamesInText(text_, referencedNames_);
  ListReferencedNames();
}

void CompiledScript::ListReferencedNames() {
  referencedOrder_.clear();
  HashTableIterator<String, char> walk(referencedNames_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    referencedOrder_.push_back(walk.Key());
  }
}

int CompiledScript::Run(Actor* eventActor, Actor* collideActor) {
  EngineVariables* vars = ScriptEngineVariables();
  stActorVars* eventBlock = EventActorBlock();
  Symbol* function = compiled_ != 0 ? LiveFunction(name_, functionSerial_) : nullptr;
  // A run is a level of the chain of events it belongs to: the level of
  // the event whose record runs it, or one of its own for a run that a run
  // starts.
  const EventChainLevel level;
  if (function == nullptr || vars == nullptr || eventBlock == nullptr || !level.Entered()) {
    return 0;
  }
  const CodeBlock* code = functionCode(function);
  if (code == nullptr) {
    return 0;
  }
  if (!HasBlocks(eventActor)) {
    eventActor = nullptr;
  }
  if (!HasBlocks(collideActor)) {
    collideActor = nullptr;
  }
  const uint32_t eventSerial = ActorSerial(eventActor);
  const uint32_t collideSerial = ActorSerial(collideActor);
  const size_t blockSize = GetActorVarsSize();
  auto* eventBytes = reinterpret_cast<unsigned char*>(eventBlock);

  // Save what the enclosing run sees.
  if (runFrames.size() <= scriptRunDepth) {
    runFrames.push_back(std::make_unique<RunFrame>());
  }
  RunFrame& run = *runFrames[scriptRunDepth];
  run.frame = vars->frame;
  run.realFps = vars->real_fps;
  run.xmouse = vars->xmouse;
  run.ymouse = vars->ymouse;
  run.musicvol = vars->musicvol;
  run.collideBlock = collideBlock;
  run.savedEventBlock.assign(eventBytes, eventBytes + blockSize);
  run.refreshed.clear();
  run.touched.clear();
  run.touchedSerials.clear();
  run.boundBefore.assign(referencedOrder_.size(), nullptr);
  ++scriptRunDepth;

  if (stActorVars* invalid = InvalidActorBlock()) {
    std::memset(invalid, 0, blockSize);
    std::strcpy(invalid->name, "invalid actor");
    invalid->cloneindex = -1;
  }

  // Bind the names the text uses to their actors and refresh those.
  {
    for (size_t i = 0; i < referencedOrder_.size(); ++i) {
      const String& name = *referencedOrder_[i];
      if (Actor* actor = ScriptActor(name)) {
        if (BindActorVariables(actor, name)) {
          run.boundBefore[i] = actor;
        }
        if (actor != eventActor) {
          RefreshForRun(actor);
        }
      } else if (collideActor != nullptr && collideActor != eventActor && name.Equals("collide")) {
        RefreshForRun(collideActor);
      }
    }
  }
  if (eventActor != nullptr) {
    RefreshForRun(eventActor);
  }

  ClearScriptError();
  vars->conditionalResult = 0;

  // Publish the engine variables.
  Game* game = Game::Existing();
  vars->frame = static_cast<int32_t>(FrameCounter().load());
  vars->real_fps = RealFps().load();
  vars->xmouse = game != nullptr ? game->MouseX() : 0;
  vars->ymouse = game != nullptr ? game->MouseY() : 0;
  const double publishedVolume = Mix_VolumeMusic(-1) / 128.0;
  vars->musicvol = publishedVolume;

  if (eventActor != nullptr) {
    std::memcpy(eventBlock, eventActor->Vars(), blockSize);
  }
  run.eventSnapshot.assign(eventBytes, eventBytes + blockSize);
  if (collideActor != nullptr) {
    collideBlock = collideActor->Vars();
    BindActorVariables(collideActor, "collide");
  } else {
    collideBlock = nullptr;
  }

  const uint64_t hostCallsBefore = hostCallsMade();
  runCompiledCode(code);
  // Code that called no host function changed no binding, so binding a
  // name again to the actor it was bound to before the code ran would
  // change nothing; only "collide" may have moved since, to the collide
  // actor.
  const bool bindingsKept = hostCallsMade() == hostCallsBefore;

  // Write every change back.
  {
    for (size_t i = 0; i < referencedOrder_.size(); ++i) {
      const String& name = *referencedOrder_[i];
      if (Actor* actor = ScriptActor(name)) {
        if (!bindingsKept || i >= run.boundBefore.size() || run.boundBefore[i] != actor ||
            name.Equals("collide")) {
          BindActorVariables(actor, name);
        }
        if (HasBlocks(actor)) {
          actor->ApplyVarsAfterScript();
        }
      } else if (collideActor != nullptr && name.Equals("collide")) {
        ApplyIfLive(collideActor, collideSerial);
      }
    }
  }
  if (Actor* actor = LiveOrNull(eventActor, eventSerial); HasBlocks(actor)) {
    stActorVars* block = actor->Vars();
    const double keptX = block->xvelocity;
    const double keptY = block->yvelocity;
    CopyChangedFields(block, eventBlock, run.eventSnapshot.data(),
                      std::min(blockSize, run.eventSnapshot.size()));
    // A script cannot change the velocity of an actor moving to a point.
    if (actor->IsMovingTo()) {
      SetActorXVelocity(actor, keptX);
      SetActorYVelocity(actor, keptY);
    }
    actor->ApplyVarsAfterScript();
  }
  for (const ActorRef& touched : run.touched) {
    ApplyIfLive(touched.actor, touched.serial);
  }
  run.touched.clear();
  run.touchedSerials.clear();
  ApplyMusicVolume(vars->musicvol, publishedVolume);

  // Give the enclosing run back what it saw.
  --scriptRunDepth;
  collideBlock = run.collideBlock;
  std::memcpy(eventBytes, run.savedEventBlock.data(),
              std::min(run.savedEventBlock.size(), GetActorVarsSize()));
  vars->musicvol = run.musicvol;
  vars->ymouse = run.ymouse;
  vars->xmouse = run.xmouse;
  vars->real_fps = run.realFps;
  vars->frame = run.frame;
  return 1;
}

// ---------------------------------------------------------------------------
// Loading on demand

void CompileScriptOnDemand(const String& name) {
  Game* game = Game::Existing();
  SDL_RWops* stream = game != nullptr ? game->GameDataStream() : nullptr;
  const uint32_t offset = game != nullptr ? game->FindScriptOffset(name) : 0;
  if (stream == nullptr || offset == 0) {
    return;
  }
  auto script = std::make_unique<CompiledScript>();
  bool read = false;
  {
    // Music threads read the same stream: the lock covers the seek, the
    // whole record and the seek back, but not the compile, whose code may
    // play music. A packed file that read last goes on without seeking, so
    // the stream must stand where it was found whenever the lock is free.
    StreamLockScope lock;
    const int resume = SDL_RWtell(stream);
    if (resume >= 0 &&
        SDL_RWseek(stream, static_cast<int>(offset), RW_SEEK_SET) == static_cast<int>(offset)) {
      read = script->Read(stream, game->DataVersion());
    }
    if (resume >= 0) {
      SDL_RWseek(stream, resume, RW_SEEK_SET);
    }
  }
  // A record that names a script already filed would delete that one,
  // which may be running right now: the first of a name stays.
  if (read && game->FindCompiledScript(script->Name()) == nullptr) {
    CompiledScript* filed = script.release();
    game->AddCompiledScript(filed);
    // An appended game's global code waits for the first script that needs
    // it. This may happen inside a run (an action that creates an actor
    // loads its table): the codes compile as units of their own, which put
    // the local stack back where the live frame left it.
    if (!filed->CompileAuto(true, false) && !PendingGlobalCodes().IsEmpty()) {
      CompilePendingGlobalCodes();
      filed->CompileAuto(true, false);
    }
  }
}

// ---------------------------------------------------------------------------
// The actor functions' share

stActorVars* GetCollideActorVars() { return scriptRunDepth > 0 ? collideBlock : nullptr; }

void TouchActor(Actor* actor) {
  if (!HasBlocks(actor)) {
    return;
  }
  if (scriptRunDepth == 0) {
    actor->UpdateVarsBeforeScript();
    return;
  }
  RunFrame& run = *runFrames[scriptRunDepth - 1];
  const uint32_t serial = actor->Serial();
  if (run.touchedSerials.insert(serial).second) {
    run.touched.push_back(RefTo(actor));
  }
  RefreshForRun(actor);
}

uint32_t ScriptRunDepth() { return scriptRunDepth; }

// ---------------------------------------------------------------------------
// The script side's entries

void InstallCompiledScriptEntries(ScriptSide& side) {
  side.compiledScriptName = [](const CompiledScript* script) -> const String& {
    return script->Name();
  };
  side.deleteCompiledScript = [](CompiledScript* script) { delete script; };
  side.readLegacyScript = [](SDL_RWops* stream, uint32_t version) -> CompiledScript* {
    auto script = std::make_unique<CompiledScript>();
    return script->Read(stream, version) ? script.release() : nullptr;
  };
  side.compileScript = [](CompiledScript* script, bool keepNames) {
    script->CompileAuto(keepNames, false);
  };
  side.isScriptCompiled = [](const CompiledScript* script) { return script->IsCompiled(); };
  side.compileScriptOnDemand = &CompileScriptOnDemand;
  side.recompileScript = [](CompiledScript* script) {
    script->CompileAuto(true, true);
    return GetScriptError().Length() != 0;
  };
  side.runCompiledScript = [](CompiledScript* script, Actor* eventActor, Actor* collideActor) {
    return script->Run(eventActor, collideActor);
  };
  side.conditionResult = []() {
    const EngineVariables* vars = ScriptEngineVariables();
    return vars != nullptr && vars->conditionalResult != 0;
  };
}
