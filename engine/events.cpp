/*
 * Runs the actions filed under an actor's events, and loads, registers and frees the tables that
 * hold them. LoadEventTable reads records from a stream, AppendRecord chains them for ownership
 * and FileAction puts the same pointers in a list per event. A dispatcher holds its table, picks
 * lists by name, key or button and passes them to RunList, which executes the records and stops
 * once an actor is gone. CollisionPass tests candidate actors, and a shared contact set tells new
 * contacts from old or ended ones. Scripts named by loaded records wait in a queue until the
 * shared stream is free.
 */
#include "engine/events.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/activation_canvas.h"
#include "engine/actor.h"
#include "engine/executor.h"
#include "engine/game.h"
#include "engine/program_file.h"
#include "engine/registries.h"
#include "engine/script_side.h"
#include "engine/timers.h"
#include "sprite/resources.h"
#include "sprite/scene.h"
#include "sprite/sprite_engine.h"
#include "utils/game_data.h"
#include "utils/platform/platform.h"
#include "utils/sized_stream.h"
#include "utils/walk_order.h"

namespace {

// These wildcards are looked up in the same maps as real names, so they must match the text that
// the records carry in their event parts.
const char* const kAnyActor = "Any Actor";
const char* const kAllActors = "All Actors";
const char* const kAnyAnimation = "Any Animation";

// Code outside reaches this flag through PositionChangedFlag(). The collision dispatchers clear it
// on entry and look at it after their records have run.
uint8_t positionChanged = 0;

// Keeps a table alive while its records run, since an action may drop the last reference to it.
// Unregister then only marks the table, and the last Unhold deletes it. A dispatcher must
// therefore not touch its members once the hold has ended.
class TableHold {
public:
  explicit TableHold(EventTable* table) : table_(table) { table_->Hold(); }
  ~TableHold() { table_->Unhold(); }
  TableHold(const TableHold&) = delete;
  TableHold& operator=(const TableHold&) = delete;

private:
  EventTable* table_;
};

// A collision dispatcher's own use of the position flag: an inner
// dispatcher (a physical response raising Collision Finish) must not clear
// what the outer one will look at.
class PositionFlagScope {
public:
  PositionFlagScope() : saved_(positionChanged) { positionChanged = 0; }
  // The saved value is merged in, not put back, so a move made by the inner dispatch still reaches
  // the outer one: saved 0 with an inner 1 leaves 1, and saved 1 with an inner 0 also leaves 1.
  ~PositionFlagScope() { positionChanged = static_cast<uint8_t>(positionChanged | saved_); }
  PositionFlagScope(const PositionFlagScope&) = delete;
  PositionFlagScope& operator=(const PositionFlagScope&) = delete;

  // A move made by this dispatch's records shows in later collision tests
  // of the same frame.
  void UpdateSceneIfMoved() const {
    if (positionChanged != 0) {
      if (SpriteEngine* engine = GetSpriteEngine()) {
        engine->GetSceneTree()->Update();
      }
    }
  }

private:
  uint8_t saved_;
};

// Tests the reference through the game instead of following its pointer, so it can be asked about
// an actor that an action has just deleted. Without a game no actor counts as live.
bool IsLive(const ActorRef& ref) {
  Game* game = Game::Existing();
  return ref.actor != nullptr && game != nullptr && game->IsLive(ref);
}

// A record with its no-repeat byte runs only when the contact begins.
bool SkipRepeatedContact(const ActionRecord& record, bool contactIsOld) {
  return contactIsOld && record.U8(record_field::kNoRepeat) != 0;
}

// The per-frame repeat of a held key passes over records marked for it.
bool SkipOnKeyRepeat(const ActionRecord& record, bool repeat) {
  return repeat && record.U8(record_field::kSkipOnRepeat) != 0;
}

void RemoveFromRegistry(HashTable<String, EventTable*>& registry, const String& name,
                        const EventTable* table) {
  // The entry goes only if it still points to this table; a newer table may have been filed under
  // the same name and must stay reachable.
  if (EventTable* const* filed = registry.Find(name); filed != nullptr && *filed == table) {
    registry.Remove(name);
  }
}

// Files the table under its name; an earlier table of the name that no
// actor holds goes, since nothing else would ever free it, unless its load
// is still under way: its loader holds it.
void FileInRegistry(EventTable* table) {
  HashTable<String, EventTable*>& registry = GetEventTableRegistry();
  if (EventTable* const* earlier = registry.Find(table->ActorName());
      earlier != nullptr && *earlier != table) {
    // The pointer is copied out first because `earlier` points into the registry entry that the
    // next line removes. With that entry gone, Unregister finds nothing of the old table left in
    // this registry.
    EventTable* old = *earlier;
    registry.Remove(table->ActorName());
    if (old->ReferenceCount() == 0 && !old->BeingLoaded()) {
      old->Unregister();
    }
  }
  registry.Insert(table->ActorName(), table);
}

// Marks a table as being loaded for the life of a scope.
class LoadingMark {
public:
  // The earlier state is remembered, so a nested mark on the same table doesn't end the outer one
  // when it goes out of scope.
  explicit LoadingMark(EventTable* table) : table_(table), was_(table->BeingLoaded()) {
    table_->SetBeingLoaded(true);
  }
  ~LoadingMark() { table_->SetBeingLoaded(was_); }
  LoadingMark(const LoadingMark&) = delete;
  LoadingMark& operator=(const LoadingMark&) = delete;

private:
  EventTable* table_;
  bool was_;
};

bool ReadU16(SDL_RWops* stream, uint16_t& out) {
  uint8_t bytes[2];
  if (SDL_RWread(stream, bytes, 1, 2) != 2) {
    SDL_SetError("Event table cut short");
    out = 0;
    return false;
  }
  // The low byte comes first whatever the machine's byte order: bytes 34 12 in hexadecimal give
  // 0x1234.
  out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// Refuses a count whose smallest records cannot fit in what is left.
bool CountFits(SDL_RWops* stream, uint32_t count, uint32_t smallest) {
  const int64_t left = StreamBytesLeft(stream);
  // A negative remainder means that the size is unknown, and the count is let through for the
  // reads themselves to fail. The product is taken in 64 bits so that it can't wrap: 100 records
  // of at least 2 bytes need 200, so 150 bytes left refuse them.
  if (left >= 0 && static_cast<uint64_t>(count) * smallest > static_cast<uint64_t>(left)) {
    SDL_SetError("Event table count %u is beyond its data", count);
    return false;
  }
  return true;
}

bool IsScriptRecord(const ActionRecord& record) {
  return record.Kind() == kActionScript || record.Kind() == kActionConditional;
}

// The scripts that tables read while the shared stream was held name, in
// record order, for compiling once it is free.
std::vector<String>& ScriptsToCompile() {
  // One queue serves all loads. A load that fails cuts it back to the length it had on entry, and
  // CompileScriptsOfLoadedTables empties it.
  static std::vector<String> names;
  return names;
}

}  // namespace

uint8_t& PositionChangedFlag() { return positionChanged; }

// Maps an actor name to its table. The entry doesn't count as a reference, so a filed table can
// have a count of 0 and be removed by DeleteUnusedEventTables.
HashTable<String, EventTable*>& GetEventTableRegistry() {
  static HashTable<String, EventTable*> registry;
  return registry;
}

// Holds just the tables with key-down records, so that their names can be listed without going
// through every table. Unregister must clear this registry and the key-up one too, or they would
// keep a dangling pointer.
HashTable<String, EventTable*>& GetKeyDownRegistry() {
  static HashTable<String, EventTable*> registry;
  return registry;
}

HashTable<String, EventTable*>& GetKeyUpRegistry() {
  static HashTable<String, EventTable*> registry;
  return registry;
}

int ContactSet::Insert(const CollisionPair& pair, uint8_t value) {
  pairs_.Insert(pair, value);
  // The pair itself is ordered, but the partner link is entered both ways, so RemoveActor can
  // start from either actor and find every pair that involves it without searching the whole set.
  partners_.FindOrInsert(pair.actor)->Insert(pair.other, 1);
  partners_.FindOrInsert(pair.other)->Insert(pair.actor, 1);
  return 1;
}

void ContactSet::Unlink(Actor* actor, Actor* partner) {
  if (HashTable<Actor*, uint8_t>* partners = partners_.Find(actor)) {
    partners->Remove(partner);
    // An emptied partner table is dropped, so partners_ has no entry for an actor without
    // contacts.
    if (partners->IsEmpty()) {
      partners_.Remove(actor);
    }
  }
}

int ContactSet::Remove(const CollisionPair& pair) {
  // The result tells whether the contact existed. EndContact passes it on, which is how
  // CollisionPass raises a finish event once and not on each later pass.
  if (pairs_.Remove(pair) == 0) {
    return 0;
  }
  // The two stay partners while the pair in the other order is there.
  if (pairs_.Find(CollisionPair{pair.other, pair.actor}) == nullptr) {
    Unlink(pair.actor, pair.other);
    Unlink(pair.other, pair.actor);
  }
  return 1;
}

void ContactSet::RemoveActor(Actor* actor) {
  HashTable<Actor*, uint8_t>* partners = partners_.Find(actor);
  if (partners == nullptr) {
    return;
  }
  ConstHashTableIterator<Actor*, uint8_t> walk(*partners);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    Actor* partner = *walk.Key();
    pairs_.Remove(CollisionPair{actor, partner});
    pairs_.Remove(CollisionPair{partner, actor});
    // For an actor paired with itself, Unlink would change the very table this walk is reading.
    // The actor's own table is removed whole after the walk instead.
    if (partner != actor) {
      Unlink(partner, actor);
    }
  }
  partners_.Remove(actor);
}

void ContactSet::Clear() {
  pairs_.Clear();
  partners_.Clear();
}

ContactSet& GetContactSet() {
  static ContactSet contacts;
  return contacts;
}

void ClearContactSet() { GetContactSet().Clear(); }

void PurgeContacts(Actor* actor) {
  // The pairs hash through their actors, so the dying actor's own pairs go
  // while it can still be hashed.
  GetContactSet().RemoveActor(actor);
}

bool EndContact(Actor* actor, Actor* other) {
  return GetContactSet().Remove(CollisionPair{actor, other}) != 0;
}

void KeyTableNames(bool keyUp, GrowArray<String>& names) {
  ConstHashTableIterator<String, EventTable*> walk(keyUp ? GetKeyUpRegistry()
                                                         : GetKeyDownRegistry());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    names.PushBack(*walk.Key());
  }
}

// Works in two passes because Unregister removes entries from the registry, which must not happen
// while the iterator is walking it.
void DeleteUnusedEventTables() {
  GrowArray<EventTable*> unused;
  ConstHashTableIterator<String, EventTable*> walk(GetEventTableRegistry());
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    if ((*walk.Value())->ReferenceCount() == 0) {
      unused.PushBack(*walk.Value());
    }
  }
  for (uint32_t i = 0; i < unused.Count(); ++i) {
    (*unused.At(i))->Unregister();
  }
}

// ---------------------------------------------------------------------------
// The table

EventTable::EventTable() = default;

EventTable::~EventTable() {
  ForgetTimerTable(this);
  Game* game = Game::Existing();
  // Compiled scripts are dropped along with their records only when a game exists and is not in
  // game mode; in game mode they stay registered after the table has gone.
  const bool dropScripts = game != nullptr && !game->IsGameMode();
  // The chain owns the records, while the event lists hold pointers to the same ones. Freeing them
  // here and nowhere else avoids a double delete, and `next` is read before its record goes.
  for (ActionRecord* record = firstRecord_; record != nullptr;) {
    ActionRecord* next = record->next;
    if (dropScripts && IsScriptRecord(*record)) {
      game->RemoveCompiledScript(record->ScriptName());
    }
    delete record;
    record = next;
  }
  firstRecord_ = lastRecord_ = nullptr;
}

// May delete the table, so the caller must not use it afterwards unless it has a hold on it.
void EventTable::Release() {
  if (--referenceCount_ <= 0) {
    referenceCount_ = 0;
    Unregister();
  }
}

// Takes the table out of all three registries before deciding its fate, so that no lookup can find
// it while it waits to die. If a dispatcher holds it, deletion is left to the last Unhold;
// otherwise the object is gone on return.
void EventTable::Unregister() {
  RemoveFromRegistry(GetEventTableRegistry(), actorName_, this);
  RemoveFromRegistry(GetKeyDownRegistry(), actorName_, this);
  RemoveFromRegistry(GetKeyUpRegistry(), actorName_, this);
  if (holds_ > 0) {
    doomed_ = true;
    return;
  }
  delete this;
}

// Holds nest: with two dispatchers active, the inner one takes the count from 2 to 1 and returns,
// and only the outer one acts on a pending deletion.
void EventTable::Unhold() {
  if (--holds_ > 0) {
    return;
  }
  holds_ = 0;
  if (!doomed_) {
    return;
  }
  doomed_ = false;
  if (referenceCount_ <= 0) {
    delete this;
    return;
  }
  // An actor made while the records ran took the table up again.
  if (GetEventTableRegistry().Find(actorName_) == nullptr) {
    // Unregister had removed the name, so the revived table is filed again, but only where no
    // other table has taken the name meanwhile. The key registries are restored on the same terms,
    // and only if the table has records for them.
    GetEventTableRegistry().Insert(actorName_, this);
  }
  if (!keyDown_.IsEmpty() && GetKeyDownRegistry().Find(actorName_) == nullptr) {
    GetKeyDownRegistry().Insert(actorName_, this);
  }
  if (!keyUp_.IsEmpty() && GetKeyUpRegistry().Find(actorName_) == nullptr) {
    GetKeyUpRegistry().Insert(actorName_, this);
  }
}

// Keeps the records in load order and makes the table their owner. The record must not already be
// in a chain, since its `next` is overwritten.
void EventTable::AppendRecord(ActionRecord* record) {
  record->next = nullptr;
  if (lastRecord_ == nullptr) {
    firstRecord_ = record;
  } else {
    lastRecord_->next = record;
  }
  lastRecord_ = record;
}

// Puts the record in the list its event will run, creating that list on first use. The actor name
// must be set beforehand, because key records also file the table under it. A kind not listed here
// is filed nowhere, yet its record stays in the chain and is freed with the table.
void EventTable::FileAction(ActionRecord* record, const EventPart& part) {
  switch (part.kind) {
    case kEventKindDrawActor: drawActor_.PushBack(record); break;
    case kEventKindPathFinish: pathFinish_.PushBack(record); break;
    case kEventKindCreateActor: createActor_.PushBack(record); break;
    case kEventKindDestroyActor: destroyActor_.PushBack(record); break;
    case kEventKindOutOfVision: outOfVision_.PushBack(record); break;
    case kEventKindAnimationFinish:
      animationFinish_.FindOrInsert(part.Name())->PushBack(record);
      break;
    case kEventKindCollision: collision_.FindOrInsert(part.Name())->PushBack(record); break;
    case kEventKindTimer: timer_.FindOrInsert(part.Name())->PushBack(record); break;
    case kEventKindActivationEvent: activation_.FindOrInsert(part.Name())->PushBack(record); break;
    case kEventKindCollisionFinish:
      collisionFinish_.FindOrInsert(part.Name())->PushBack(record);
      break;
    case kEventKindKeyDown:
      keyDown_.FindOrInsert(part.Key())->PushBack(record);
      GetKeyDownRegistry().Insert(actorName_, this);
      break;
    case kEventKindKeyUp:
      keyUp_.FindOrInsert(part.Key())->PushBack(record);
      GetKeyUpRegistry().Insert(actorName_, this);
      break;
    case kEventKindMouseButtonDown:
      // The drag choice is part of the event, so it is copied into the record's own field before
      // the record is filed under its button.
      record->SetU8(record_field::kAbsoluteOrDrag, part.Drag());
      mouseDown_.FindOrInsert(part.Button())->PushBack(record);
      break;
    case kEventKindMouseButtonUp: mouseUp_.FindOrInsert(part.Button())->PushBack(record); break;
    default: break;
  }
}

bool EventTable::HasCollisionRecords() const {
  return !collision_.IsEmpty() || !collisionFinish_.IsEmpty();
}

uint32_t EventTable::TimerOfKey(const String& key) const {
  const uint32_t* timer = timerKeys_.Find(key);
  // A result of 0 means that no timer is filed under the key.
  return timer != nullptr ? *timer : 0;
}

// Two maps are kept in step: timer number to entry for OnTimer, and key to timer number for
// lookups by name. The key has to be the one TimerKey makes for this name and actor, because
// RemoveTimer rebuilds it from the entry to find it again.
void EventTable::FileTimer(uint32_t timer, const String& key, const char* name, int32_t interval) {
  TimerEntry entry;
  entry.SetName(name, TimerEntry::kNameBytes - 1);
  entry.interval = interval;
  timerEntries_.Insert(timer, entry);
  timerKeys_.Insert(key, timer);
}

int EventTable::RemoveTimer(const Actor* actor, uint32_t timer) {
  const TimerEntry* entry = timerEntries_.Find(timer);
  if (entry == nullptr) {
    return 0;
  }
  const String key = TimerKey(entry->name, ActorSerial(actor));
  // A later timer may have taken over the key. If timer 4 and then timer 7 were filed under one
  // key, removing 4 must leave the key leading to 7.
  if (const uint32_t* filed = timerKeys_.Find(key); filed != nullptr && *filed == timer) {
    timerKeys_.Remove(key);
  }
  timerEntries_.Remove(timer);
  return 1;
}

// Moves animation-finish records whose animation the actor doesn't have to the "Any Animation"
// list, so that they run for whichever animation ends. The records themselves are rewritten too,
// to agree with the list they are now in.
void EventTable::RefileUnknownAnimations(Actor* actor) {
  const String any(kAnyAnimation);
  // The names go in the table's order, taken once. Only the first filing
  // under "Any Animation" can grow the table, and with it the order: the
  // names left then go in the order the grown table gives.
  GrowArray<String> names;
  KeysInWalkOrder(animationFinish_, names);
  uint32_t next = 0;
  while (next < names.Count()) {
    const String name = *names.At(next++);
    const ActionList* found = animationFinish_.Find(name);
    if (found == nullptr || name.Equals(any) || actor->FindSequence(name) != nullptr) {
      continue;
    }
    // The list is copied before FindOrInsert, which may grow the table and leave `found` pointing
    // at storage that has moved.
    const ActionList records = *found;
    const uint32_t buckets = animationFinish_.BucketCount();
    ActionList* target = animationFinish_.FindOrInsert(any);
    LinkedListIterator<ActionRecord*> each(const_cast<ActionList&>(records));
    for (each.Begin(); !each.Done(); each.Next()) {
      ActionRecord* record = *each.Current();
      uint8_t* part = record->Image() + record_field::kEventPart;
      // The whole part is cleared before the kind goes into its first byte and the name in at
      // offset 4. The zeros left behind end the name, since memcpy copies no terminator.
      std::memset(part, 0, record_field::kEventPartSize);
      part[0] = static_cast<uint8_t>(kEventKindAnimationFinish);
      std::memcpy(part + 4, kAnyAnimation, std::strlen(kAnyAnimation));
      target->PushBack(record);
    }
    animationFinish_.Remove(name);
    // A changed bucket count means a new walk order, so the remaining names are taken afresh.
    // Starting again at 0 repeats no work: names already moved are gone from the map, and the
    // others are skipped as before.
    if (animationFinish_.BucketCount() != buckets) {
      names.Clear();
      KeysInWalkOrder(animationFinish_, names);
      next = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Dispatchers

bool EventTable::RunList(ActionList* list, Actor* actor, Actor* other,
                         bool (*skip)(const ActionRecord&, bool), bool flag) {
  // Lookups that found no list come here as null, so dispatchers needn't test for it themselves.
  if (list == nullptr) {
    return false;
  }
  // Read once, so that all records run by this call carry the same dispatch time however long the
  // earlier ones take.
  const uint32_t now = SDL_GetTicks();
  // References are taken before the first record runs, since any action may delete either actor
  // and leave the plain pointers unusable.
  const ActorRef actorRef = RefTo(actor);
  const ActorRef otherRef = RefTo(other);
  bool dragged = false;
  LinkedListIterator<ActionRecord*> walk(list);
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    ActionRecord* record = *walk.Current();
    if (skip != nullptr && skip(*record, flag)) {
      continue;
    }
    record->dispatchTime = now;
    // Only a record that ExecuteAction reports as run can start a drag. One is enough, and the
    // records after it still run.
    if (ExecuteAction(this, record, actor, other, false, false) && record->DragFlag()) {
      dragged = true;
    }
    // Records of an actor that has gone have no one to act for.
    if (!IsLive(actorRef) || (other != nullptr && !IsLive(otherRef))) {
      break;
    }
  }
  return dragged;
}

void EventTable::RunNamed(HashTable<String, ActionList>& map, const String& name, Actor* actor,
                          Actor* other, bool (*skip)(const ActionRecord&, bool), bool flag) {
  RunList(map.Find(name), actor, other, skip, flag);
}

// Runs the records for the other actor's name, then its clone name, then "Any Actor". An early
// return after an actor has gone leaves out the remaining lists and the scene update, while the
// scopes still release the table and merge the position flag.
void EventTable::OnCollision(Actor* actor, Actor* other) {
  TableHold hold(this);
  PositionFlagScope positions;
  const bool contactIsOld = GetContactSet().Find(CollisionPair{actor, other}) != nullptr;
  if (!contactIsOld) {
    // Entered before the records run, so a nested dispatch of the same pair already sees the
    // contact as old. `contactIsOld` keeps the earlier answer, so no-repeat records still run this
    // time.
    GetContactSet().Insert(CollisionPair{actor, other}, 1);
  }
  if (Game* game = Game::Existing()) {
    const ActorPair pair{actor, other};
    if (!game->HasCollisionPair(pair)) {
      // CollisionPass takes a marked pair as colliding without testing the overlap again, so a
      // pair handled here stays a contact for this pass even if an action moves one of the actors
      // apart.
      game->MarkCollisionPair(pair);
    }
  }
  // The names are taken first: the other actor may be gone after a list.
  const String otherName = other->GetName();
  const String otherClone = other->GetCloneName();
  const ActorRef actorRef = RefTo(actor);
  const ActorRef otherRef = RefTo(other);
  for (const String* name : {&otherName, &otherClone}) {
    RunNamed(collision_, *name, actor, other, &SkipRepeatedContact, contactIsOld);
    if (!IsLive(actorRef) || !IsLive(otherRef)) {
      return;
    }
  }
  RunNamed(collision_, String(kAnyActor), actor, other, &SkipRepeatedContact, contactIsOld);
  positions.UpdateSceneIfMoved();
}

// Follows the same order of names as OnCollision but skips no record: CollisionPass removes the
// contact before it raises this event, so there is no repeat to suppress.
void EventTable::OnCollisionFinish(Actor* actor, Actor* other) {
  TableHold hold(this);
  PositionFlagScope positions;
  const String otherName = other->GetName();
  const String otherClone = other->GetCloneName();
  const ActorRef actorRef = RefTo(actor);
  const ActorRef otherRef = RefTo(other);
  for (const String* name : {&otherName, &otherClone}) {
    RunNamed(collisionFinish_, *name, actor, other, nullptr, false);
    if (!IsLive(actorRef) || !IsLive(otherRef)) {
      return;
    }
  }
  RunNamed(collisionFinish_, String(kAnyActor), actor, other, nullptr, false);
  positions.UpdateSceneIfMoved();
}

void EventTable::OnActivationEvent(Actor* actor, Actor* sender) {
  TableHold hold(this);
  // The name is copied before any record runs, because the sender may be gone by the time the
  // later lists need it. The records get no second actor, so the loss of the sender doesn't stop
  // them.
  const String senderClone = sender != nullptr ? sender->GetCloneName() : String("");
  const ActorRef actorRef = RefTo(actor);
  RunNamed(activation_, senderClone, actor, nullptr, nullptr, false);
  if (!IsLive(actorRef)) {
    return;
  }
  RunNamed(activation_, String(kAnyActor), actor, nullptr, nullptr, false);
  if (!IsLive(actorRef)) {
    return;
  }
  // "All Actors" records run only when CountActivationSender returns true for this sender. The
  // call comes after the other two lists, so it isn't made at all if one of them removed the
  // actor.
  if (actor->CountActivationSender(senderClone)) {
    RunNamed(activation_, String(kAllActors), actor, nullptr, nullptr, false);
  }
}

int32_t EventTable::OnTimer(Actor* actor, uint32_t timer) {
  const TimerEntry* entry = timerEntries_.Find(timer);
  if (entry == nullptr) {
    return 0;
  }
  // The entry may go while its records run (a Destroy Timer among them).
  const String name(entry->name, static_cast<int32_t>(TimerEntry::kNameBytes - 1));
  const int32_t interval = entry->interval;
  // The hold is needed even though the timer's name and interval have been copied: the list being
  // run belongs to the table.
  TableHold hold(this);
  RunNamed(timer_, name, actor, nullptr, nullptr, false);
  // This is the interval from before the records ran, and it is returned even if one of them
  // removed the timer. An unknown timer gives 0.
  return interval;
}

// Records for the exact key run before those for any key, and the second list is left out if the
// first removed the actor. A nonzero repeat passes over marked records in both lists.
void EventTable::OnKeyDown(Actor* actor, int32_t key, int32_t repeat) {
  TableHold hold(this);
  const ActorRef actorRef = RefTo(actor);
  RunList(keyDown_.Find(key), actor, nullptr, &SkipOnKeyRepeat, repeat != 0);
  if (IsLive(actorRef)) {
    RunList(keyDown_.Find(kAnyKeyCode), actor, nullptr, &SkipOnKeyRepeat, repeat != 0);
  }
}

void EventTable::OnKeyUp(Actor* actor, int32_t key) {
  TableHold hold(this);
  const ActorRef actorRef = RefTo(actor);
  RunList(keyUp_.Find(key), actor, nullptr, nullptr, false);
  if (IsLive(actorRef)) {
    RunList(keyUp_.Find(kAnyKeyCode), actor, nullptr, nullptr, false);
  }
}

// Returns 1 if a record that ran asks for a drag, otherwise 0. The coordinates take no part in
// choosing records; only the button does, cut to the 8-bit key of the map.
int EventTable::OnMouseButtonDown(Actor* actor, int32_t, int32_t, int32_t button) {
  TableHold hold(this);
  return RunList(mouseDown_.Find(static_cast<uint8_t>(button)), actor, nullptr, nullptr, false) ? 1
                                                                                                : 0;
}

void EventTable::OnMouseButtonUp(Actor* actor, int32_t, int32_t, int32_t button) {
  TableHold hold(this);
  RunList(mouseUp_.Find(static_cast<uint8_t>(button)), actor, nullptr, nullptr, false);
}

void EventTable::OnDrawActor(Actor* actor) {
  TableHold hold(this);
  RunList(&drawActor_, actor, nullptr, nullptr, false);
}

void EventTable::OnAnimationFinish(Actor* actor) {
  TableHold hold(this);
  const ActorRef actorRef = RefTo(actor);
  // The animation name is read as the call is made, so an action that changes the animation
  // doesn't affect which list is run here.
  RunNamed(animationFinish_, actor->GetAnimationName(), actor, nullptr, nullptr, false);
  if (IsLive(actorRef)) {
    RunNamed(animationFinish_, String(kAnyAnimation), actor, nullptr, nullptr, false);
  }
}

void EventTable::OnPathFinish(Actor* actor) {
  TableHold hold(this);
  RunList(&pathFinish_, actor, nullptr, nullptr, false);
}

void EventTable::OnCreateActor(Actor* actor) {
  // The actor's own event mask is tested before the table is used, so one actor can have this
  // event off while others sharing the table still receive it.
  if ((actor->EnabledEvents() & kEventCreate) == 0) {
    return;
  }
  TableHold hold(this);
  RunList(&createActor_, actor, nullptr, nullptr, false);
}

void EventTable::OnDestroyActor(Actor* actor) {
  Game* game = Game::Existing();
  // While the game is being cleared, destroy records don't run, so their actions can't act on a
  // game that is being taken down.
  if ((actor->EnabledEvents() & kEventDestroy) == 0 || game == nullptr || game->IsClearing()) {
    return;
  }
  TableHold hold(this);
  RunList(&destroyActor_, actor, nullptr, nullptr, false);
}

void EventTable::OnOutOfVision(Actor* actor) {
  if ((actor->EnabledEvents() & kEventOutOfVision) == 0) {
    return;
  }
  TableHold hold(this);
  RunList(&outOfVision_, actor, nullptr, nullptr, false);
}

// ---------------------------------------------------------------------------
// Finding tables and the collision pass

EventTable* GetEventTable(Actor* actor) {
  if (actor == nullptr) {
    return nullptr;
  }
  // An attached table is final here: the registry and the file are consulted only for an actor
  // that has none yet.
  if (EventTable* own = actor->GetEventTable()) {
    return own;
  }
  EventTable* table = nullptr;
  if (EventTable* const* filed = GetEventTableRegistry().Find(actor->GetName())) {
    table = *filed;
  }
  if (table == nullptr) {
    table = LoadEventTableByName(actor->GetName());
  }
  if (table == nullptr) {
    return nullptr;
  }
  actor->AttachEventTable(table);
  // Actors of one name share a table, so the others without one get it now and are spared a lookup
  // of their own. Those that already have a table keep it.
  LinkedListIterator<Actor*> others(ActorsByName().Find(actor->GetName()));
  for (others.Begin(); !others.Done(); others.Next()) {
    Actor* other = *others.Current();
    if (other->GetEventTable() == nullptr) {
      other->AttachEventTable(table);
    }
  }
  // The table is held by its actors before its scripts compile, so a load
  // their code makes of the same table leaves this one be.
  CompileScriptsOfLoadedTables();
  return table;
}

namespace {

// Collects references instead of pointers, so that the pass can tell later which of these actors
// are still live.
void AppendNamed(const String& name, GrowArray<ActorRef>& out) {
  LinkedListIterator<Actor*> walk(ActorsByName().Find(name));
  for (walk.Begin(); !walk.Done(); walk.Next()) {
    out.PushBack(RefTo(*walk.Current()));
  }
}

}  // namespace

// Tries the two visual nodes against each other first, and only if that finds nothing asks the
// scene tree, which takes children into account. An actor without a node overlaps nothing.
bool ActorsOverlap(Actor* actor, Actor* other) {
  SceneNode* node = actor->GetNode();
  SceneNode* otherNode = other->GetNode();
  if (node == nullptr || otherNode == nullptr) {
    return false;
  }
  VisualNode* visual = node->AsVisualNode();
  VisualNode* otherVisual = otherNode->AsVisualNode();
  if (visual != nullptr && otherVisual != nullptr &&
      VisualNode::Collide(visual, otherVisual, 0) != 0) {
    return true;
  }
  SpriteEngine* engine = GetSpriteEngine();
  if (engine == nullptr) {
    return false;
  }
  SceneNodeList touched;
  return engine->GetSceneTree()->CollideWithChildren(node, otherNode, touched, 0) != 0;
}

// Compares one actor with its candidates and raises a collision or a collision finish for each.
// The table must not be used after the first event, since an action may have released it; the loop
// works from the game and the references alone.
void CollisionPass(EventTable* table, Actor* actor) {
  Game* game = Game::Existing();
  if (table == nullptr || actor == nullptr || game == nullptr) {
    return;
  }
  // The candidates are taken before any of them is tested: their events run
  // actions that create and load actors, which re-file the registry.
  GrowArray<ActorRef> candidates;
  const String any(kAnyActor);
  // A wildcard in either map makes every named actor a candidate. Those for a finish event are
  // needed as well, because the end of a contact is noticed only by testing the actor again.
  if (table->collision_.Find(any) != nullptr || table->collisionFinish_.Find(any) != nullptr) {
    ConstHashTableIterator<String, LinkedList<Actor*>> names(ActorsByName());
    for (names.Begin(); !names.Done(); names.Next()) {
      AppendNamed(*names.Key(), candidates);
    }
  } else {
    ConstHashTableIterator<String, ActionList> names(table->collision_);
    for (names.Begin(); !names.Done(); names.Next()) {
      AppendNamed(*names.Key(), candidates);
    }
  }
  const ActorRef self = RefTo(actor);
  for (uint32_t i = 0; i < candidates.Count(); ++i) {
    // One actor's pass over very many others may take long; a quit request
    // ends it where it is.
    if (!game->IsLive(self) || game->QuitRequested()) {
      return;
    }
    // Looked up anew on each turn, because an event raised for an earlier candidate may have
    // deleted this one.
    Actor* other = game->IsLive(*candidates.At(i)) ? candidates.At(i)->actor : nullptr;
    if (other == nullptr) {
      continue;
    }
    // An inactive actor, or one with collisions off, counts as not touching, so a contact it had
    // ends with a finish event. The cheap tests come first, and a pair already marked in this pass
    // saves the overlap test.
    const bool collides =
        other != actor && other->IsActive() && other->IsCollisionEnabled() &&
        (game->HasCollisionPair(ActorPair{actor, other}) || ActorsOverlap(actor, other));
    if (collides) {
      actor->OnCollision(other);
    } else if (EndContact(actor, other)) {
      actor->OnCollisionFinish(other);
    }
  }
}

// ---------------------------------------------------------------------------
// Loading

void CompileScriptsOfLoadedTables() {
  // A load's reads hold the shared stream, which music threads and the audio
  // thread wait for while they hold locks a script's sound calls take: the
  // scripts wait until the outermost read has let it go.
  Game* game = Game::Existing();
  if (ScriptsToCompile().empty() || ProgramStreamHeldHere() || game == nullptr ||
      ScriptSideEntries().compileScriptOnDemand == nullptr) {
    return;
  }
  // The code compiled may load tables of its own, which queue and compile
  // their scripts in this same way, inside this walk.
  std::vector<String> names;
  // Swapping leaves the shared queue empty, so scripts queued by nested loads go into a fresh list
  // and can't disturb the vector being walked.
  names.swap(ScriptsToCompile());
  for (const String& name : names) {
    // Tested again at this point because two records may name the same script, or an earlier
    // compilation in this loop may have produced it already.
    if (game->FindCompiledScript(name) == nullptr) {
      ScriptSideEntries().compileScriptOnDemand(name);
    }
  }
}

// Reads the actor name, the record count, the stored record size, the records and one closing
// byte. On failure the table stays partly filled and possibly registered, so the caller must
// Unregister it, which also frees the records read so far.
bool LoadEventTable(EventTable* table, SDL_RWops* stream) {
  // The mark also covers the compilation at the end. A nested load of the same name can then
  // replace this table in the registry but not free it.
  const LoadingMark mark(table);
  // A refused table's scripts are not wanted.
  const size_t queued = ScriptsToCompile().size();
  auto refuse = [queued]() {
    ScriptsToCompile().resize(queued);
    return false;
  };
  String name;
  if (!ReadGameString(stream, name)) {
    return refuse();
  }
  table->SetActorName(name);
  // Filed before its records are read, so a lookup by name made during the load finds this table.
  // A refused load leaves it there until the caller unregisters it.
  FileInRegistry(table);
  uint16_t count = 0;
  uint16_t recordSize = 0;
  if (!ReadU16(stream, count) || !ReadU16(stream, recordSize)) {
    return refuse();
  }
  table->SetRecordCount(count);
  const int32_t version = GameFormatVersion();
  const bool packed = version >= static_cast<int32_t>(kFirstPackedRecordVersion);
  // A packed record takes at least its length field; a plain one its stored
  // size, which may be nothing at all.
  if (!CountFits(stream, count, packed ? 2u : recordSize)) {
    return refuse();
  }
  Game* game = Game::Existing();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t image[kActionRecordSize];
    // The record is read into a local buffer first, so a failed read leaves no allocated record
    // behind.
    if (!ReadActionRecord(stream, recordSize, version, image)) {
      return refuse();
    }
    ActionRecord* record = new ActionRecord();
    std::memcpy(record->Image(), image, sizeof image);
    EventPart part;
    CopyEventPart(part, *record);
    // Chained before it is filed, so the table owns the record whatever kind of event it turns out
    // to have.
    table->AppendRecord(record);
    table->FileAction(record, part);
    if (record->Kind() == kActionActivationEvent && game != nullptr && !game->HasEmbeddedGame()) {
      // Loading never changes the receivers' sender counts: the records
      // of the actors keep them.
      RegisterActivationLink(*record, true);
    }
    if (IsScriptRecord(*record) && game != nullptr) {
      const String script = record->ScriptName();
      // Only scripts that aren't compiled yet are queued. The same name can be queued twice; the
      // second is passed over at compile time.
      if (script.Length() > 0 && game->FindCompiledScript(script) == nullptr &&
          ScriptSideEntries().compileScriptOnDemand != nullptr) {
        ScriptsToCompile().push_back(script);
      }
    }
  }
  uint8_t end = 0;
  // The closing byte has to be there, but its value isn't checked. Reading it leaves the stream at
  // whatever follows the table.
  if (SDL_RWread(stream, &end, 1, 1) != 1) {
    SDL_SetError("Event table cut short at its end");
    return refuse();
  }
  CompileScriptsOfLoadedTables();
  return true;
}

bool LoadEventTables(SDL_RWops* stream) {
  uint16_t count = 0;
  // Each table takes at least one byte, so a count of 300 with 200 bytes left is refused before
  // anything is allocated.
  if (!ReadU16(stream, count) || !CountFits(stream, count, 1)) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    EventTable* table = new EventTable();
    if (!LoadEventTable(table, stream)) {
      // Frees only the table that failed; those loaded before it stay registered.
      table->Unregister();
      return false;
    }
    // A load made by its scripts may have filed another table under its
    // name; one that nothing holds then goes.
    if (EventTable* const* filed = GetEventTableRegistry().Find(table->ActorName());
        (filed == nullptr || *filed != table) && table->ReferenceCount() == 0) {
      table->Unregister();
    }
  }
  uint8_t end = 0;
  if (SDL_RWread(stream, &end, 1, 1) != 1) {
    SDL_SetError("Event tables cut short at their end");
    return false;
  }
  return true;
}

EventTable* LoadEventTableByName(const String& name) {
  Game* game = Game::Existing();
  if (game == nullptr) {
    return nullptr;
  }
  SDL_RWops* stream = game->GameDataStream();
  const uint32_t offset = game->FindEventTableOffset(name);
  // An offset of 0 means that the game has no table for this name, which is a normal result and
  // sets no error.
  if (stream == nullptr || offset == 0) {
    return nullptr;
  }
  // The shared program-file stream is held from the seek to the seek back.
  StreamLockScope lock;
  const int resume = SDL_RWtell(stream);
  if (resume < 0 || SDL_RWseek(stream, static_cast<int>(offset), RW_SEEK_SET) < 0) {
    SDL_SetError("Couldn't seek to the event table of %s", name.Text());
    return nullptr;
  }
  EventTable* table = new EventTable();
  // The stream lock is still held, so scripts queued by this load wait. GetEventTable attaches the
  // table to its actors and then has them compiled.
  const bool loaded = LoadEventTable(table, stream);
  // The position is put back whether or not the load succeeded, since whoever else reads the
  // shared stream continues from there.
  SDL_RWseek(stream, resume, RW_SEEK_SET);
  if (!loaded) {
    table->Unregister();
    return nullptr;
  }
  return table;
}

// ---------------------------------------------------------------------------
// Texts

String EventDescription(const ActionRecord& record, bool withActionName) {
  const int32_t kind = record.EventKindOf();
  const String head = withActionName ? ActionName(record) : String(EventKindName(kind));
  const EventPart part = record.GetEventPart();
  // Longer texts are cut by snprintf at 511 characters. The empty start is what an event kind
  // without a case below returns.
  char text[512];
  text[0] = '\0';
  switch (kind) {
    case kEventKindDrawActor:
    case kEventKindPathFinish:
    case kEventKindCreateActor:
    case kEventKindDestroyActor:
    case kEventKindOutOfVision: std::snprintf(text, sizeof text, "%s", head.Text()); break;
    case kEventKindAnimationFinish:
    case kEventKindCollision:
    case kEventKindTimer:
    case kEventKindActivationEvent:
    case kEventKindCollisionFinish:
      std::snprintf(text, sizeof text, "%s (%s)", head.Text(), part.Name().Text());
      break;
    case kEventKindKeyDown:
    case kEventKindKeyUp:
      std::snprintf(text, sizeof text, "%s (%s)", head.Text(), KeyName(part.Key()));
      break;
    case kEventKindMouseButtonDown:
    case kEventKindMouseButtonUp: {
      static const char* const kButtons[] = {"", "Left", "Middle", "Right"};
      const uint8_t button = part.Button();
      // Buttons 1 to 3 index the names, so button 1 gives "Left". Larger values give empty
      // brackets instead of reading past the array.
      std::snprintf(text, sizeof text, "%s (%s)", head.Text(), button <= 3 ? kButtons[button] : "");
      break;
    }
    default: break;
  }
  return String(text);
}

// Goes through the table's script records and recompiles each script that is already compiled. A
// true answer from recompileScript adds a line made of the actor name, the event and the action,
// joined by "->"; other records add nothing.
String ListActionsUsingScript(EventTable* table) {
  String result;
  Game* game = Game::Existing();
  if (table == nullptr || game == nullptr || ScriptSideEntries().recompileScript == nullptr) {
    return result;
  }
  bool first = true;
  for (ActionRecord* record = table->FirstRecord(); record != nullptr; record = record->next) {
    if (!IsScriptRecord(*record)) {
      continue;
    }
    const String name = record->ScriptName();
    CompiledScript* script = name.Length() > 0 ? game->FindCompiledScript(name) : nullptr;
    if (script == nullptr || !ScriptSideEntries().recompileScript(script)) {
      continue;
    }
    // The break goes before each line but the first, so the text doesn't end in one.
    if (!first) {
      result.Append("\n");
    }
    first = false;
    result.Append(table->ActorName());
    result.Append("->");
    result.Append(EventDescription(*record, false));
    result.Append("->");
    result.Append(EventDescription(*record, true));
  }
  return result;
}

// Joins the name and the actor's serial into one key, so actors sharing a table can have timers of
// the same name. The serial always fills 12 hexadecimal digits: "spawn" with serial 26 gives
// "spawn00000000001A". The fixed width keeps a name that ends in digits from running into the
// serial.
String TimerKey(const char* name, uint32_t serial) {
  char text[TimerEntry::kNameBytes + 16];
  TimerEntry bounded;
  // The name is cut to the same length as in FileTimer, so a key built from a long name equals the
  // one RemoveTimer builds from the stored, shortened name.
  bounded.SetName(name, TimerEntry::kNameBytes - 1);
  std::snprintf(text, sizeof text, "%s%012X", bounded.name, serial);
  return String(text);
}
