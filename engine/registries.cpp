#include "engine/registries.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>

#include "engine/actor.h"
#include "engine/actor_names.h"
#include "engine/deferred_requests.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/path.h"
#include "engine/regions.h"
#include "engine/script_side.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "utils/random.h"

namespace {

std::atomic<uint32_t> nextSerial{1};

bool Matches(const Actor* actor, bool hasIndex, int32_t cloneIndex) {
  return !hasIndex || actor->GetCloneIndex() == cloneIndex;
}

// A name as targets give it: an actor name, or an actor name, '.' and a
// clone index.
struct TargetName {
  String actorName;
  bool hasIndex = false;
  int32_t cloneIndex = 0;

  explicit TargetName(const String& name) : actorName(name) {
    const int32_t dot = name.FindChar('.');
    if (dot >= 1) {
      actorName = name.Substring(0, dot);
      hasIndex = true;
      // As the handheld's 32-bit atol reads it: digits after optional blanks
      // and sign, letters give 0.
      cloneIndex = static_cast<int32_t>(std::strtoll(name.Text() + dot + 1, nullptr, 10));
    }
  }

  // The name under which the actor's record is filed: the name itself, or
  // the first clone's for a plain actor name.
  String RecordName(const String& name) const { return hasIndex ? name : actorName.Concat(".0"); }
};

// The first actor in play and the first at rest among those that answer a
// target, walked in registration order. Only the first actor in play
// matters when one is looked for, and the first at rest otherwise: the walk
// ends there, so that a name with many actors is not walked whole on every
// creation.
struct Answering {
  Actor* inPlay = nullptr;
  Actor* resting = nullptr;
};

Answering FindAnswering(const TargetName& target, LinkedList<Actor*>* list, bool embedded,
                        bool wantsInPlay) {
  Answering found;
  // The actors of a clone name are filed by it.
  LinkedListIterator<Actor*> walk(
      target.hasIndex ? ActorsByCloneName().Find(CloneKey{target.actorName, target.cloneIndex})
                      : list);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    Actor* actor = *walk.Current();
    if (!Matches(actor, target.hasIndex, target.cloneIndex)) {
      continue;
    }
    if (found.inPlay == nullptr && (actor->IsActive() || embedded)) {
      found.inPlay = actor;
    }
    if (found.resting == nullptr && !actor->IsActive()) {
      found.resting = actor;
    }
    if (wantsInPlay ? found.inPlay != nullptr : found.resting != nullptr) {
      break;
    }
  }
  return found;
}

// Sets SDL's error text to a text read from it. SDL keeps 127 characters
// of each argument, so the text goes in pieces, as many as SDL takes.
void SetErrorText(const String& text) {
  constexpr int32_t kPiece = 127;
  constexpr int kPieces = 5;
  std::string pieces[kPieces];
  const std::string whole(text.Text(), static_cast<size_t>(text.Length()));
  for (int i = 0; i < kPieces; ++i) {
    const size_t at = static_cast<size_t>(i) * kPiece;
    if (at < whole.size()) {
      pieces[i] = whole.substr(at, kPiece);
    }
  }
  SDL_SetError("%s%s%s%s%s", pieces[0].c_str(), pieces[1].c_str(), pieces[2].c_str(),
               pieces[3].c_str(), pieces[4].c_str());
}

}  // namespace

uint32_t NextActorSerial() { return nextSerial.fetch_add(1); }

uint32_t ActorSerial(const Actor* actor) { return actor != nullptr ? actor->Serial() : 0; }

Actor* EventActorMarker() { return reinterpret_cast<Actor*>(uintptr_t{1}); }
Actor* CollideActorMarker() { return reinterpret_cast<Actor*>(uintptr_t{2}); }

HashTable<String, LinkedList<Actor*>>& ActorsByName() {
  static HashTable<String, LinkedList<Actor*>> registry;
  return registry;
}

String CloneNameOf(const String& name, int32_t index) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%ld", static_cast<long>(index));
  return name.Concat(suffix);
}

HashTable<CloneKey, LinkedList<Actor*>>& ActorsByCloneName() {
  static HashTable<CloneKey, LinkedList<Actor*>> registry;
  return registry;
}

namespace {

// The clone indexes under which live actors of each name are filed, by the
// name (the key's index is 0), so that the highest is found without a walk
// of the name's actors. Kept in step with the clone names' registry.
HashTable<CloneKey, std::set<int32_t>>& HeldCloneIndexes() {
  static HashTable<CloneKey, std::set<int32_t>> indexes;
  return indexes;
}

uint64_t cloneIndexSteps = 0;

// A clone name no live actor is filed under any more.
void ForgetHeldCloneIndex(const CloneKey& key) {
  const CloneKey byName{key.name, 0};
  if (std::set<int32_t>* held = HeldCloneIndexes().Find(byName)) {
    held->erase(key.index);
    if (held->empty()) {
      HeldCloneIndexes().Remove(byName);
    }
  }
}

// Files the actor under its clone name, after every actor registered before
// it: serials grow with every actor made.
void FileCloneName(Actor* actor) {
  LinkedList<Actor*>* list =
      ActorsByCloneName().FindOrInsert(CloneKey{actor->GetName(), actor->GetCloneIndex()});
  if (list->IsEmpty()) {
    HeldCloneIndexes().FindOrInsert(CloneKey{actor->GetName(), 0})->insert(actor->GetCloneIndex());
  }
  if (list->IsEmpty() || (*list->Tail()).item->Serial() < actor->Serial()) {
    actor->CloneNameEntry() = list->PushBack(actor);
    return;
  }
  // An older actor given the index of newer ones: the list is laid out again.
  GrowArray<Actor*> actors;
  for (LinkedList<Actor*>::Node* node = list->Head(); node != nullptr; node = node->next) {
    actors.PushBack(node->item);
  }
  list->Clear();
  bool filed = false;
  for (uint32_t i = 0; i < actors.Count(); ++i) {
    Actor* other = *actors.At(i);
    if (!filed && other->Serial() > actor->Serial()) {
      actor->CloneNameEntry() = list->PushBack(actor);
      filed = true;
    }
    other->CloneNameEntry() = list->PushBack(other);
  }
}

// True when the actor was filed under that clone name.
bool ForgetCloneName(Actor* actor, const CloneKey& key) {
  HashTable<CloneKey, LinkedList<Actor*>>& registry = ActorsByCloneName();
  LinkedList<Actor*>* list = registry.Find(key);
  LinkedList<Actor*>::Node*& entry = actor->CloneNameEntry();
  if (list == nullptr || entry == nullptr || entry->item != actor) {
    return false;
  }
  list->RemoveNode(entry);
  entry = nullptr;
  if (list->IsEmpty()) {
    registry.Remove(key);
    ForgetHeldCloneIndex(key);
  }
  return true;
}

// Takes the actor out of every list of the registry, comparing addresses
// only: the actor may be gone already. The keys of the lists it empties go
// into emptied, and out of the registry once the walk is over.
template <typename K>
void RemoveFromEveryList(HashTable<K, LinkedList<Actor*>>& registry, Actor* actor,
                         GrowArray<K>& emptied) {
  HashTableIterator<K, LinkedList<Actor*>> walk(registry);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    LinkedList<Actor*>* list = walk.Value();
    bool removed = false;
    while (list->Remove(actor) != 0) {
      removed = true;
    }
    if (removed && list->IsEmpty()) {
      emptied.PushBack(*walk.Key());
    }
  }
  for (uint32_t i = 0; i < emptied.Count(); ++i) {
    registry.Remove(*emptied.At(i));
  }
}

}  // namespace

int32_t HighestCloneIndex(const String& name) {
  ++cloneIndexSteps;
  const std::set<int32_t>* held = HeldCloneIndexes().Find(CloneKey{name, 0});
  return held != nullptr && !held->empty() ? *held->rbegin() : -1;
}

bool CloneIndexHeldByOther(const String& name, int32_t cloneIndex, const Actor* actor) {
  ++cloneIndexSteps;
  LinkedList<Actor*>* list = ActorsByCloneName().Find(CloneKey{name, cloneIndex});
  return list != nullptr && !list->IsEmpty() && (list->Count() > 1 || *list->Front() != actor);
}

uint64_t CloneIndexSearchSteps() { return cloneIndexSteps; }

void RefileCloneIndex(Actor* actor, int32_t oldIndex) {
  // Only a registered actor is filed.
  if (ForgetCloneName(actor, CloneKey{actor->GetName(), oldIndex})) {
    FileCloneName(actor);
  }
}

SDL_mutex* ActorTimerMutex() {
  static SDL_mutex* mutex = SDL_CreateMutex();
  return mutex;
}

// ---------------------------------------------------------------------------
// Actors

Actor* Game::LiveOrNull(const ActorRef& ref) const {
  if (ref.actor == nullptr) {
    return nullptr;
  }
  Actor* const* live = liveActors_.Find(ref.serial);
  return live != nullptr && *live == ref.actor ? ref.actor : nullptr;
}

Actor* Game::GetViewActor() const {
  if (Actor* view = LiveOrNull(viewActor_)) {
    return view;
  }
  return FindViewActor();
}

Actor* Game::FindLiveActor(uint32_t serial) const {
  Actor* const* live = liveActors_.Find(serial);
  return live != nullptr ? *live : nullptr;
}

void Game::RegisterActor(Actor* actor) {
  HashTable<String, LinkedList<Actor*>>& registry = ActorsByName();
  const uint32_t names = registry.Count();
  actor->NameEntry() = registry.FindOrInsert(actor->GetName())->PushBack(actor);
  if (registry.Count() != names) {
    NoteActorNameFiled(actor->GetName());
  }
  FileCloneName(actor);
  liveActors_.Insert(actor->Serial(), actor);
}

void Game::UnregisterActor(Actor* actor) {
  const uint32_t serial = actor->Serial();
  HashTable<String, LinkedList<Actor*>>& registry = ActorsByName();
  LinkedList<Actor*>::Node*& entry = actor->NameEntry();
  if (LinkedList<Actor*>* list = registry.Find(actor->GetName());
      list != nullptr && entry != nullptr && entry->item == actor) {
    list->RemoveNode(entry);
    entry = nullptr;
    if (list->IsEmpty()) {
      registry.Remove(actor->GetName());
      NoteActorNameEmptied(actor->GetName());
    }
  }
  ForgetCloneName(actor, CloneKey{actor->GetName(), actor->GetCloneIndex()});
  ForgetActor(actor, serial, false);
}

void Game::ForgetActor(Actor* actor, uint32_t serial, bool searchNames) {
  // Every reference the game keeps across events ends with the actor, the
  // resize grip's holder among them.
  for (ActorRef* ref : {&mouseOver_, &pressed_, &dragged_, &resizeTarget_, &viewActor_}) {
    if (ref->serial == serial) {
      *ref = ActorRef();
    }
  }
  // Only an actor that bypassed UnregisterActor is still in a name list.
  if (searchNames) {
    GrowArray<String> emptiedNames;
    RemoveFromEveryList(ActorsByName(), actor, emptiedNames);
    for (uint32_t i = 0; i < emptiedNames.Count(); ++i) {
      NoteActorNameEmptied(*emptiedNames.At(i));
    }
    GrowArray<CloneKey> emptiedCloneNames;
    RemoveFromEveryList(ActorsByCloneName(), actor, emptiedCloneNames);
    for (uint32_t i = 0; i < emptiedCloneNames.Count(); ++i) {
      ForgetHeldCloneIndex(*emptiedCloneNames.At(i));
    }
  }
  liveActors_.Remove(serial);
  collisionSet_.Remove(serial);
  // Requests sent by or to the actor go with it.
  DropRequestsNaming(serial);
  PurgeContacts(actor);
  // Pairs hash through their actors, so none may outlive one of them; the
  // pass's pairs are few between passes, and gathered in one walk.
  GrowArray<ActorPair> gone;
  ConstHashTableIterator<ActorPair, uint8_t> walk(collisionPairs_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    if (walk.Key()->first == actor || walk.Key()->second == actor) {
      gone.PushBack(*walk.Key());
    }
  }
  for (uint32_t i = 0; i < gone.Count(); ++i) {
    collisionPairs_.Remove(*gone.At(i));
  }
}

void Game::SnapshotActors(GrowArray<ActorRef>& out) const {
  HashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
  for (names.Begin(); !names.Done(); names.Next()) {
    LinkedListIterator<Actor*> actors(names.Value());
    for (actors.Begin(); !actors.Done(); actors.Next()) {
      out.PushBack(RefTo(*actors.Current()));
    }
  }
}

void Game::SnapshotActorsNamed(const String& name, GrowArray<ActorRef>& out) const {
  LinkedList<Actor*>* list = ActorsByName().Find(name);
  LinkedListIterator<Actor*> actors(list);
  for (actors.Begin(); !actors.Done(); actors.Next()) {
    out.PushBack(RefTo(*actors.Current()));
  }
}

ActorLookup Game::LookUpActor(const String& name, bool preferLive, bool allowLoaded,
                              bool load) const {
  ActorLookup lookup;
  auto answer = [&lookup](ActorLookup::Answer kind, Actor* actor) {
    lookup.answer = kind;
    lookup.actor = actor;
  };
  // The Axis is never found by name; the markers stand for the event's own
  // actors, which the action executor puts in their place.
  if (name.Equals("Axis")) {
    return lookup;
  }
  if (name.Equals("Event Actor") || name.Equals("Collide Actor")) {
    answer(ActorLookup::Answer::kActor,
           name.Equals("Event Actor") ? EventActorMarker() : CollideActorMarker());
    return lookup;
  }
  const TargetName target(name);
  // The name under which the actor's record is filed.
  const String recordName = target.RecordName(name);
  const bool embedded = embeddedGame_ != 0;
  // An appended game in play files what it finds with the region being
  // activated; a game file in play takes only what is there.
  const bool findsOnly = gameMode_ != 0 && !embedded;
  lookup.joinsRegion = gameMode_ != 0 && embedded;

  if (LinkedList<Actor*>* list = ActorsByName().Find(target.actorName); list != nullptr) {
    if (list->IsEmpty()) {
      return lookup;
    }
    const bool activating = RegionsCreating();
    const Answering found =
        FindAnswering(target, list, embedded, preferLive || embedded || activating);
    // The choice between the actor itself and a copy of it, for an actor
    // that is not in play: a copy only of one created at start whose record
    // is there, the actor itself, out of sight, when it waits for an event.
    auto takeResting = [&]() {
      if (found.resting == nullptr) {
        return;
      }
      if (found.resting->CreatesAtStart()) {
        if (FindActorOffset(recordName, allowLoaded) != 0) {
          answer(ActorLookup::Answer::kCopy, found.resting);
        }
        return;
      }
      answer(ActorLookup::Answer::kActor, found.resting);
      lookup.hidesNode = true;
    };
    if (preferLive || embedded) {
      if (found.inPlay != nullptr) {
        answer(ActorLookup::Answer::kActor, found.inPlay);
      } else if (!embedded) {
        takeResting();
      }
    } else if (activating) {
      // As above, without the appended game's shortcut.
      if (found.inPlay != nullptr) {
        answer(ActorLookup::Answer::kActor, found.inPlay);
      } else {
        takeResting();
      }
    } else if (found.resting != nullptr) {
      answer(ActorLookup::Answer::kActor, found.resting);
    }
  }
  if (lookup.answer != ActorLookup::Answer::kNone || findsOnly || !load) {
    return lookup;
  }
  // Actor::LoadByName reads nothing without the stream or the record.
  if (gameDataStream_ != nullptr && FindActorOffset(recordName, allowLoaded) != 0) {
    lookup.answer = ActorLookup::Answer::kLoad;
    lookup.record = recordName;
  }
  return lookup;
}

Actor* Game::GetActor(const String& name, bool preferLive, bool allowLoaded, bool load) {
  const ActorLookup lookup = LookUpActor(name, preferLive, allowLoaded, load);
  Actor* result = nullptr;
  switch (lookup.answer) {
    case ActorLookup::Answer::kNone: return nullptr;
    case ActorLookup::Answer::kActor:
      result = lookup.actor;
      if (lookup.hidesNode) {
        if (SceneNode* node = result->GetNode()) {
          node->SetVisible(0, kAllWindows);
        }
      }
      break;
    case ActorLookup::Answer::kCopy: result = lookup.actor->Clone(false); break;
    case ActorLookup::Answer::kLoad: result = Actor::LoadByName(lookup.record, allowLoaded); break;
  }
  if (result != nullptr && lookup.joinsRegion) {
    AttachToActivatingRegion(result);
  }
  return result;
}

Actor* Game::TemplateToCopy(const String& name) const {
  const ActorLookup lookup = LookUpActor(name, true, false, true);
  return lookup.answer == ActorLookup::Answer::kCopy ? lookup.actor : nullptr;
}

String Game::RecordToLoad(const String& name) const {
  const ActorLookup lookup = LookUpActor(name, false, false, true);
  return lookup.answer == ActorLookup::Answer::kLoad ? lookup.record : String();
}

Actor* Game::FindScriptActor(const String& name) const {
  if (name.Equals("Axis") || name.Equals("Event Actor") || name.Equals("Collide Actor")) {
    return nullptr;
  }
  const bool embedded = embeddedGame_ != 0;
  // Scripts look their names up on every run, and most are plain actor
  // names: those are looked up as they are, without a copy.
  std::optional<TargetName> target;
  if (name.FindChar('.') >= 1) {
    target.emplace(name);
  }
  LinkedListIterator<Actor*> walk(
      target ? ActorsByCloneName().Find(CloneKey{target->actorName, target->cloneIndex})
             : ActorsByName().Find(name));
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    Actor* actor = *walk.Current();
    if (actor->IsActive() || embedded) {
      return actor;
    }
  }
  return nullptr;
}

Actor* Game::FindActorByCloneIndex(const String& name, int32_t cloneIndex) const {
  LinkedList<Actor*>* list = ActorsByCloneName().Find(CloneKey{name, cloneIndex});
  return list != nullptr && !list->IsEmpty() ? *list->Front() : nullptr;
}

Actor* Game::FindViewActor() const {
  LinkedListIterator<Actor*> walk(ActorsByName().Find(String("view")));
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    Actor* actor = *walk.Current();
    if (actor->IsTemplate() && actor->IsView()) {
      return actor;
    }
  }
  return nullptr;
}

FontResource* Game::FindFont(const String& name) const {
  SpriteEngine* engine = GetSpriteEngine();
  if (engine == nullptr || engine->GetResourceStore() == nullptr) {
    return nullptr;
  }
  return engine->GetResourceStore()->FindFont(name);
}

// ---------------------------------------------------------------------------
// Paths

Path* Game::FindPath(const String& name) {
  String wanted = name;
  if (name.Equals("random path")) {
    LoadEveryIndexedPath();
    if (paths_.Count() > 0) {
      RandomSource random(SDL_GetTicks());
      wanted = RandomPathName(random.Next());
    }
  }
  if (Path** loaded = paths_.Find(wanted)) {
    return *loaded;
  }
  return LoadPath(wanted);
}

void Game::LoadEveryIndexedPath() {
  RandomPathMemory& memory = randomPaths_;
  if (memory.settled && memory.indexChanges == pathIndex_.Changes() &&
      memory.stream == gameDataStream_) {
    // Trying the index again would file nothing: a record not loaded under
    // its own name either fails again or holds a path loaded already. Of
    // all it did, only the error text the failures leave would show.
    ++randomPathSteps_;
    if (memory.leavesError) {
      SetErrorText(memory.error);
    }
    return;
  }
  GrowArray<String> missing;
  ConstHashTableIterator<String, uint32_t> entries(pathIndex_.Entries());
  for (entries.Begin(); !entries.Done(); entries.Next()) {
    ++randomPathSteps_;
    if (paths_.Find(*entries.Key()) == nullptr) {
      missing.PushBack(*entries.Key());
    }
  }
  // A record that cannot be read sets SDL's error text, and sets it again
  // each time it is tried; without a stream nothing is read or set.
  GrowArray<String> errors;
  for (uint32_t i = 0; i < missing.Count(); ++i) {
    const bool loaded = LoadPath(*missing.At(i)) != nullptr;
    errors.PushBack(!loaded && gameDataStream_ != nullptr ? String(SDL_GetError()) : String());
  }
  // The records tried again are those still not loaded under their names,
  // in the same order; the last of them to set a text leaves it.
  memory.leavesError = false;
  memory.error.Clear();
  for (uint32_t i = 0; i < missing.Count(); ++i) {
    ++randomPathSteps_;
    if (paths_.Find(*missing.At(i)) == nullptr && errors.At(i)->Length() != 0) {
      memory.leavesError = true;
      memory.error = *errors.At(i);
    }
  }
  memory.settled = true;
  memory.indexChanges = pathIndex_.Changes();
  memory.stream = gameDataStream_;
}

String Game::RandomPathName(uint32_t number) {
  if (paths_.Count() == 0) {
    return String();
  }
  // The table's walk order, taken once for as long as no path joins it.
  RandomPathMemory& memory = randomPaths_;
  if (!memory.namesKnown) {
    memory.names.Clear();
    ConstHashTableIterator<String, Path*> walk(paths_);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      ++randomPathSteps_;
      memory.names.PushBack(*walk.Key());
    }
    memory.namesKnown = true;
  }
  ++randomPathSteps_;
  return *memory.names.At(number % memory.names.Count());
}

void Game::FilePath(const String& name, Path* path) {
  paths_.Insert(name, path);
  // A new path changes the table's walk order, and is one more that an
  // index entry may name.
  randomPaths_.settled = false;
  randomPaths_.namesKnown = false;
}

void Game::ForgetLoadedPaths() {
  HashTableIterator<String, Path*> walk(paths_);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    delete *walk.Value();
  }
  paths_.Clear();
  randomPaths_ = RandomPathMemory();
}

Path* Game::LoadPath(const String& name) {
  const uint32_t* position = pathIndex_.Find(name);
  if (position == nullptr || gameDataStream_ == nullptr) {
    return nullptr;
  }
  Path* path = new Path(String());
  bool read = false;
  {
    // The shared program-file stream is held from the seek to the seek back.
    StreamLockScope lock;
    const int resume = SDL_RWtell(gameDataStream_);
    if (resume < 0 || SDL_RWseek(gameDataStream_, static_cast<int>(*position), RW_SEEK_SET) < 0) {
      SDL_SetError("Couldn't seek to the path %s", name.Text());
      delete path;
      return nullptr;
    }
    read = path->Read(gameDataStream_);
    SDL_RWseek(gameDataStream_, resume, RW_SEEK_SET);
  }
  if (!read) {
    delete path;
    return nullptr;
  }
  // Actors may hold the path already loaded under the record's name; it
  // stays, and the new copy goes.
  const String recordName = path->GetName();
  if (Path** loaded = paths_.Find(recordName)) {
    delete path;
    return *loaded;
  }
  FilePath(recordName, path);
  return path;
}

String Game::PathNameAt(uint32_t index) const {
  ConstHashTableIterator<String, Path*> walk(paths_);
  uint32_t i = 0;
  for (walk.Begin(); !walk.Done(); walk.Next(), ++i) {
    if (i == index) {
      return *walk.Key();
    }
  }
  return String();
}

// ---------------------------------------------------------------------------
// Timers, scripts and record offsets

bool Game::AddTimer(const String& name, uint32_t interval, int32_t count, uint8_t type,
                    uint32_t minimum) {
  if (interval == 0 || (type == 1 && interval < minimum) ||
      (count != kTimerRepeatForever && count <= 0)) {
    return false;
  }
  if (timerSpecs_.Find(name) != nullptr) {
    return false;
  }
  TimerSpec spec;
  spec.interval = interval;
  spec.minimum = minimum;
  spec.count = count;
  spec.type = type;
  timerSpecs_.Insert(name, spec);
  return true;
}

const TimerSpec* Game::FindTimerSpec(const String& name) const {
  const int32_t cut = name.Find(" (");
  return timerSpecs_.Find(cut >= 0 ? name.Substring(0, cut) : name);
}

String Game::AddCompiledScript(CompiledScript* script) {
  const ScriptSide& scripts = ScriptSideEntries();
  if (scripts.compiledScriptName == nullptr) {
    return String();
  }
  const String name = scripts.compiledScriptName(script);
  if (CompiledScript** existing = compiledScripts_.Find(name);
      existing != nullptr && *existing != script && scripts.deleteCompiledScript != nullptr) {
    scripts.deleteCompiledScript(*existing);
  }
  compiledScripts_.Insert(name, script);
  return name;
}

CompiledScript* Game::FindCompiledScript(const String& name) const {
  if (CompiledScript* const* script = compiledScripts_.Find(name)) {
    return *script;
  }
  if (CompiledScript* const* script = compiledScripts_.Find(String("ex").Concat(name))) {
    return *script;
  }
  return nullptr;
}

bool Game::RemoveCompiledScript(const String& name) {
  CompiledScript** script = compiledScripts_.Find(name);
  if (script == nullptr) {
    return false;
  }
  if (ScriptSideEntries().deleteCompiledScript != nullptr) {
    ScriptSideEntries().deleteCompiledScript(*script);
  }
  compiledScripts_.Remove(name);
  return true;
}

uint32_t Game::FindEventTableOffset(const String& name) const {
  const uint32_t* offset = eventTableIndex_.Find(name);
  return offset != nullptr ? *offset : 0;
}

uint32_t Game::FindScriptOffset(const String& name) const {
  const uint32_t* offset = scriptIndex_.Find(name);
  return offset != nullptr ? *offset : 0;
}

uint32_t Game::FindActorOffset(const String& name, bool allowLoaded) const {
  const ActorOffsetEntry* entry = actorIndex_.Find(name);
  if (entry == nullptr || (entry->taken != 0 && !allowLoaded)) {
    return 0;
  }
  return entry->offset;
}

void Game::MarkActorLoaded(const String& name) {
  if (ActorOffsetEntry* entry = actorIndex_.Find(name)) {
    entry->taken = 1;
  }
}
