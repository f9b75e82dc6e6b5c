// Event tables: the action records of all actors of one name, filed by the
// event that triggers them, with the dispatchers that run them, the
// registries that find tables by actor name, the contacts behind Collision
// and Collision Finish, and one actor's share of the collision pass.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "engine/action_records.h"
#include "engine/actor_keys.h"
#include "engine/timer_records.h"
#include "utils/containers.h"
#include "utils/string.h"

class Actor;

// The key code under which Key Down and Key Up records for any key are filed.
inline constexpr int32_t kAnyKeyCode = 416;

using ActionList = LinkedList<ActionRecord*>;

class EventTable {
public:
  EventTable();
  EventTable(const EventTable&) = delete;
  EventTable& operator=(const EventTable&) = delete;
  // Outside game mode also drops the compiled scripts its records name.
  virtual ~EventTable();

  // An actor points at the table; the release of the last one unregisters
  // and deletes it.
  void AddReference() { ++referenceCount_; }
  void Release();
  int32_t ReferenceCount() const { return referenceCount_; }
  // Removes the registry entries of the name that point at this table, then
  // deletes it, or, while its records run, once the last of them is done.
  void Unregister();
  // Keeps the table while its records run: an action may end the last actor
  // that holds it.
  void Hold() { ++holds_; }
  void Unhold();
  // Set while its load is under way: scripts that its load compiles may load
  // a table of the same name, which then leaves this one to its loader.
  bool BeingLoaded() const { return beingLoaded_; }
  void SetBeingLoaded(bool on) { beingLoaded_ = on; }

  const String& ActorName() const { return actorName_; }
  void SetActorName(const String& name) { actorName_ = name; }
  uint16_t RecordCount() const { return recordCount_; }
  void SetRecordCount(uint16_t count) { recordCount_ = count; }
  // The chain of every record in file order; the table owns them.
  ActionRecord* FirstRecord() const { return firstRecord_; }
  void AppendRecord(ActionRecord* record);
  // Files a record just appended by the event part copied from it.
  void FileAction(ActionRecord* record, const EventPart& part);

  bool HasCollisionRecords() const;
  bool HasKeyDownRecords() const { return !keyDown_.IsEmpty(); }
  bool HasOutOfVisionRecords() const { return !outOfVision_.IsEmpty(); }
  bool HasRecords() const { return firstRecord_ != nullptr; }

  // Timers filed by the Create Timer action, named by their serials (SDL
  // hands the id of a timer it dropped to the next one it starts): the
  // entry of each timer, and the timer under each timer key (the name and
  // the actor's serial).
  bool HasTimerKey(const String& key) const { return timerKeys_.Find(key) != nullptr; }
  // The serial of the timer under the key; 0 when there is none.
  uint32_t TimerOfKey(const String& key) const;
  void FileTimer(uint32_t timer, const String& key, const char* name, int32_t interval);
  const TimerEntry* FindTimerEntry(uint32_t timer) const { return timerEntries_.Find(timer); }
  // Takes the timer's entry out, and its key for the actor while the key
  // still names that timer; 1 when there was an entry, else 0.
  int RemoveTimer(const Actor* actor, uint32_t timer);
  uint32_t TimerEntryCount() const { return timerEntries_.Count(); }
  uint32_t TimerKeyCount() const { return timerKeys_.Count(); }

  // Records filed under Animation Finish names that are not animations of
  // the actor move to "Any Animation" (old game files named them loosely).
  void RefileUnknownAnimations(Actor* actor);

  // The dispatchers; the actor's event operations call them once its
  // enabled-events bit allows.
  void OnCollision(Actor* actor, Actor* other);
  void OnCollisionFinish(Actor* actor, Actor* other);
  void OnActivationEvent(Actor* actor, Actor* sender);
  // The interval of the timer's entry; 0 when the table has none.
  int32_t OnTimer(Actor* actor, uint32_t timer);
  void OnKeyDown(Actor* actor, int32_t key, int32_t repeat);
  void OnKeyUp(Actor* actor, int32_t key);
  // 1 when a record that ran starts a drag.
  int OnMouseButtonDown(Actor* actor, int32_t x, int32_t y, int32_t button);
  void OnMouseButtonUp(Actor* actor, int32_t x, int32_t y, int32_t button);
  void OnDrawActor(Actor* actor);
  void OnAnimationFinish(Actor* actor);
  void OnPathFinish(Actor* actor);
  void OnCreateActor(Actor* actor);
  void OnDestroyActor(Actor* actor);
  void OnOutOfVision(Actor* actor);

private:
  // Runs a list for the actor. Records that fail the filter are passed
  // over; the result tells whether a record with its drag flag ran.
  bool RunList(ActionList* list, Actor* actor, Actor* other,
               bool (*skip)(const ActionRecord&, bool), bool flag);
  void RunNamed(HashTable<String, ActionList>& map, const String& name, Actor* actor, Actor* other,
                bool (*skip)(const ActionRecord&, bool), bool flag);

  int32_t referenceCount_ = 0;
  int32_t holds_ = 0;
  bool doomed_ = false;
  bool beingLoaded_ = false;
  HashTable<uint32_t, TimerEntry> timerEntries_;
  HashTable<String, uint32_t> timerKeys_;
  String actorName_;
  uint16_t recordCount_ = 0;
  ActionRecord* firstRecord_ = nullptr;
  ActionRecord* lastRecord_ = nullptr;
  HashTable<int32_t, ActionList> keyDown_;
  HashTable<int32_t, ActionList> keyUp_;
  HashTable<String, ActionList> collision_;
  HashTable<String, ActionList> collisionFinish_;
  HashTable<String, ActionList> activation_;
  HashTable<String, ActionList> timer_;
  HashTable<String, ActionList> animationFinish_;
  ActionList drawActor_;
  ActionList pathFinish_;
  ActionList createActor_;
  ActionList destroyActor_;
  ActionList outOfVision_;
  HashTable<uint8_t, ActionList> mouseDown_;
  HashTable<uint8_t, ActionList> mouseUp_;

  friend void CollisionPass(EventTable* table, Actor* actor);
};

// Actor name to its table; the key registries hold the tables that have Key
// Down (Key Up) records, for the delivery of keys.
HashTable<String, EventTable*>& GetEventTableRegistry();
HashTable<String, EventTable*>& GetKeyDownRegistry();
HashTable<String, EventTable*>& GetKeyUpRegistry();
// The actor names of the key registry, in its walk order.
void KeyTableNames(bool keyUp, GrowArray<String>& names);
// Deletes every registered table that no actor holds (tables of a legacy
// game file whose actors never came); the game calls it when it is cleared.
void DeleteUnusedEventTables();

// The ordered pairs (actor, other) in contact, and for each actor the
// actors it shares a pair with, so that an actor that goes takes its own
// pairs out without a walk of every contact of the game.
class ContactSet {
public:
  int Insert(const CollisionPair& pair, uint8_t value);
  const uint8_t* Find(const CollisionPair& pair) const { return pairs_.Find(pair); }
  // 1 when the pair was there.
  int Remove(const CollisionPair& pair);
  // Takes out every pair of the actor, in either order.
  void RemoveActor(Actor* actor);
  void Clear();
  uint32_t Count() const { return pairs_.Count(); }
  bool IsEmpty() const { return pairs_.IsEmpty(); }

private:
  void Unlink(Actor* actor, Actor* partner);

  HashTable<CollisionPair, uint8_t> pairs_;
  HashTable<Actor*, HashTable<Actor*, uint8_t>> partners_;
};

ContactSet& GetContactSet();
void ClearContactSet();
// Forgets every contact of the actor, in either order; called as it dies.
void PurgeContacts(Actor* actor);
// Takes (actor, other) out of the contacts; true when it was there.
bool EndContact(Actor* actor, Actor* other);

// The key under which a table files an actor's timer: the name, cut to the
// 31 characters an entry holds, and the actor's serial in 12 hex digits.
String TimerKey(const char* name, uint32_t serial);

// Set whenever an actor is moved, so that a collision dispatch knows to
// bring the scene tree up to date.
uint8_t& PositionChangedFlag();

// The actor's table, found or loaded by its name and then shared with every
// actor of the name that has none yet; null when the game has none.
EventTable* GetEventTable(Actor* actor);
// Whether the two actors' nodes overlap pixel by pixel in window 0, or the
// first node overlaps a direct child of the second.
bool ActorsOverlap(Actor* actor, Actor* other);
// One actor's collision test of the frame's collision pass.
void CollisionPass(EventTable* table, Actor* actor);

// Reads one event-table stream into an empty table, which is filed under
// its actor name, and then compiles the scripts its records name. False,
// with SDL's error text, when the stream is damaged. A reader that holds the
// shared program stream gets the table with those scripts still waiting.
bool LoadEventTable(EventTable* table, SDL_RWops* stream);
// Compiles the waiting scripts of the tables read, unless this thread holds
// the shared program stream: its outermost reader calls this again once it
// has let the stream go. Their code may run, and load, here.
void CompileScriptsOfLoadedTables();
// The legacy game file's row of tables.
bool LoadEventTables(SDL_RWops* stream);
// The table stored for the name in the game data, or null.
EventTable* LoadEventTableByName(const String& name);

// The event of a record as a text, with the action's name in front of it
// instead of the event's when asked.
String EventDescription(const ActionRecord& record, bool withActionName);
// One line for each script record of the table whose script no longer
// compiles: actor name, event and action.
String ListActionsUsingScript(EventTable* table);
