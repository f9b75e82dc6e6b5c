// The process-wide registries through which the engine finds actors, and the
// records the game's own registries keep (Game holds those; see game.h).
#pragma once

#include <SDL_mutex.h>

#include <cstdint>

#include "engine/actor_keys.h"
#include "utils/containers.h"
#include "utils/string.h"

class Actor;

// A reference that outlives its actor safely: the serial tells whether the
// pointer still names the live actor it was taken from, without touching it.
struct ActorRef {
  Actor* actor = nullptr;
  uint32_t serial = 0;
};

inline ActorRef RefTo(Actor* actor) { return ActorRef{actor, ActorSerial(actor)}; }

// What Game::GetActor returns for "Event Actor" and "Collide Actor": the
// action executor puts the event's own actors in their place.
Actor* EventActorMarker();
Actor* CollideActorMarker();

// What a lookup of an actor by name does (Game::LookUpActor), decided
// before anything is done, so that the code that must know it beforehand
// asks the very rule that Game::GetActor acts on.
struct ActorLookup {
  enum class Answer : uint8_t {
    kNone,   // no actor
    kActor,  // the actor itself: live, at rest, or a marker
    kCopy,   // a run-time copy of the actor at rest
    kLoad,   // the actor loaded from the record of that name
  };
  Answer answer = Answer::kNone;
  // The actor answered, or the one copied.
  Actor* actor = nullptr;
  // An actor at rest that waits for an event is taken as it is, out of
  // sight.
  bool hidesNode = false;
  // The record loaded.
  String record;
  // An appended game in play files what it finds with the region being
  // activated.
  bool joinsRegion = false;
};

// Actor name to the live actors of that name, in registration order. A
// name whose list becomes empty leaves the map. Only the game's
// registration files and drops its keys, and tells the names that texts
// are searched for (actor_names.h) each time.
HashTable<String, LinkedList<Actor*>>& ActorsByName();

// The clone name of an actor name and a clone index: "name.index".
String CloneNameOf(const String& name, int32_t index);

// An actor name and a clone index. Nothing walks the registry below in an
// order a game could see, so its keys mix every byte: clone names differ in
// their last few characters, which the game's own string hash merges.
struct CloneKey {
  String name;
  int32_t index = 0;
};

template <>
struct HashKeyTraits<CloneKey> {
  static uint32_t Hash(const CloneKey& key) {
    uint32_t hash = 2166136261u;
    auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 16777619u; };
    const char* text = key.name.Text();
    for (int32_t i = 0; i < key.name.Length(); ++i) {
      mix(static_cast<uint8_t>(text[i]));
    }
    for (int shift = 0; shift < 32; shift += 8) {
      mix(static_cast<uint8_t>(static_cast<uint32_t>(key.index) >> shift));
    }
    return hash;
  }
  static bool Equal(const CloneKey& a, const CloneKey& b) {
    return a.index == b.index && HashKeyTraits<String>::Equal(a.name, b.name);
  }
};

// Actor name and clone index to the live actors of that name and index, in
// registration order, so that a clone name is found without walking every
// actor of the name. Kept by the game's registration and by
// RefileCloneIndex.
HashTable<CloneKey, LinkedList<Actor*>>& ActorsByCloneName();
// Files a registered actor under its clone index again after the index
// changed from the old one.
void RefileCloneIndex(Actor* actor, int32_t oldIndex);
// The highest clone index among the live actors of a name, or -1.
int32_t HighestCloneIndex(const String& name);
// Whether a live actor other than the one given has the name and clone
// index.
bool CloneIndexHeldByOther(const String& name, int32_t cloneIndex, const Actor* actor);
// Steps taken by HighestCloneIndex and CloneIndexHeldByOther over the whole
// process, for tests that check they do not walk the actors of the name.
uint64_t CloneIndexSearchSteps();

// The path index of a game file: path name to record position. It counts
// its changes, so that what the "random path" choice learnt of the index
// holds exactly as long as the index stays as it was.
class PathIndexTable {
public:
  void Insert(const String& name, uint32_t position) {
    ++changes_;
    entries_.Insert(name, position);
  }
  void Clear() {
    ++changes_;
    entries_.Clear();
  }
  const uint32_t* Find(const String& name) const { return entries_.Find(name); }
  uint32_t Count() const { return entries_.Count(); }
  const HashTable<String, uint32_t>& Entries() const { return entries_; }
  uint64_t Changes() const { return changes_; }

private:
  HashTable<String, uint32_t> entries_;
  uint64_t changes_ = 0;
};

// Guards the set of live actor timers on the main thread and the timer
// thread. Recursive: a timer event runs actions that start or stop timers.
SDL_mutex* ActorTimerMutex();
