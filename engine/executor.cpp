#include "engine/executor.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "engine/actions.h"
#include "engine/actor.h"
#include "engine/events.h"
#include "engine/game.h"
#include "engine/registries.h"
#include "engine/script_side.h"
#include "script/driver.h"

static_assert(kDefaultEventChainTimeLimit == kDefaultRunTimeLimit,
              "a chain of events has the time a script run has");

using ChainClock = std::chrono::steady_clock;

struct EventChainWatch {
  // Set by the chain's first nested level: an event that raises none reads
  // no clock.
  bool timed = false;
  ChainClock::time_point deadline;
  bool stopped = false;
  // Whether the chain said that a level would have nested too deep.
  bool saidTooDeep = false;
  // What began the chain: the record (and its table) or the script run, and
  // the event actor. Good while the chain's outermost level is under way,
  // which holds the table; the actor is looked up again.
  EventTable* table = nullptr;
  const ActionRecord* record = nullptr;
  ActorRef actor;
  // Copied from them once the chain queues work, which may run when the
  // record and the actor are gone.
  bool copied = false;
  bool copiedEvent = false;
  uint8_t event[record_field::kEventPartSize] = {};
  char actorName[64] = {};
};

namespace {

Actor* eventActor = nullptr;
Actor* collideActor = nullptr;
EventTable* currentTable = nullptr;
LinkedList<Actor*> savedActors;
LinkedList<EventTable*> savedTables;
uint32_t chainDepth = 0;
uint32_t chainTimeLimit = kDefaultEventChainTimeLimit;
// The watch of the chain under way: its own until it queues work for
// later, then one it shares with that work.
EventChainWatch ownWatch;
std::shared_ptr<EventChainWatch> sharedWatch;
EventChainWatch* watch = &ownWatch;
// What the next outermost level begins with, named by the record that is
// about to enter it (or run the script that does).
struct ChainStart {
  EventTable* table = nullptr;
  const ActionRecord* record = nullptr;
  Actor* actor = nullptr;
};
ChainStart nextStart;
// A chain looks for a quit request this often, with the time it read for
// its limit.
constexpr auto kQuitLookInterval = std::chrono::milliseconds(10);
ChainClock::time_point nextQuitLook;

// Bytes of the Set Text record.
constexpr size_t kTextField = 72;
constexpr size_t kTextFieldSize = 256;
constexpr size_t kFontField = 328;
constexpr size_t kFontFieldSize = 256;
constexpr size_t kFontValue1 = 584;
constexpr size_t kFontValue2 = 586;
constexpr int32_t kFullColour = 255;
constexpr int32_t kTextAlignment = 1;

// The saved context comes back on every path out of a record.
class ContextScope {
public:
  ContextScope(EventTable* table, Actor* event, Actor* collide) {
    PushEventContext();
    eventActor = event;
    collideActor = collide;
    currentTable = table;
  }
  ~ContextScope() { PopEventContext(); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
};

bool IsLive(const ActorRef& ref) {
  Game* game = Game::Existing();
  return ref.actor != nullptr && game != nullptr && game->IsLive(ref);
}

// A new text display of the record's text, or none for an empty text.
void ApplyText(Actor* actor, const String& text, const String& font, int32_t value1,
               int32_t value2) {
  if (text.Length() == 0) {
    actor->SetTextDisplay(nullptr);
    return;
  }
  actor->SetTextDisplay(actor->CreateTextDisplay(text, 0, 0, kTextAlignment, kFullColour,
                                                 kFullColour, kFullColour, font, value1, value2));
}

void PerformSetText(const ActionRecord& record, Actor* event, Actor* collide) {
  Game* game = Game::Existing();
  if (game == nullptr) {
    return;
  }
  const String target = record.Target();
  const String text = record.Text(kTextField, kTextFieldSize);
  const String font = record.Text(kFontField, kFontFieldSize);
  const int32_t value1 = record.U16(kFontValue1);
  const int32_t value2 = record.U16(kFontValue2);
  auto applyTo = [&](Actor* actor, bool viewLosesText) {
    if (actor->IsView()) {
      if (viewLosesText) {
        actor->SetTextDisplay(nullptr);
      }
      return;
    }
    ApplyText(actor, text, font, value1, value2);
  };
  if (target.Equals("Event Actor")) {
    if (event != nullptr) {
      applyTo(event, true);
    }
    return;
  }
  if (target.Equals("Collide Actor")) {
    if (collide != nullptr) {
      applyTo(collide, true);
    }
    return;
  }
  if (LinkedList<Actor*>* list = ActorsByName().Find(target)) {
    GrowArray<ActorRef> actors;
    LinkedListIterator<Actor*> walk(list);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      actors.PushBack(RefTo(*walk.Current()));
    }
    for (uint32_t i = 0; i < actors.Count(); ++i) {
      if (IsLive(*actors.At(i)) && actors.At(i)->actor->IsActive()) {
        applyTo(actors.At(i)->actor, false);
      }
    }
    return;
  }
  if (target.FindChar('.') != String::npos) {
    Actor* actor = game->GetActor(target, true, false, true);
    if (actor != nullptr && actor != EventActorMarker() && actor != CollideActorMarker()) {
      applyTo(actor, false);
    }
  }
}

// Runs the script a record names; true when it was found and ran.
bool RunScript(const ActionRecord& record, Actor* event, Actor* collide) {
  Game* game = Game::Existing();
  if (game == nullptr || ScriptSideEntries().runCompiledScript == nullptr) {
    return false;
  }
  CompiledScript* script = game->FindCompiledScript(record.ScriptName());
  return script != nullptr && ScriptSideEntries().runCompiledScript(script, event, collide) == 1;
}

void PerformConditional(EventTable* table, ActionRecord* record, Actor* event, Actor* collide) {
  // A condition whose script is missing or did not run leaves the result of
  // an earlier one behind; only a run of this one may open the block.
  if (!RunScript(*record, event, collide) || !ConditionResult()) {
    return;
  }
  const ActorRef eventRef = RefTo(event);
  bool first = true;
  for (ActionRecord* member = record->next; member != nullptr; member = member->next) {
    if (!first && (member->Kind() == kActionConditional || !member->InsideBlock())) {
      break;
    }
    first = false;
    ExecuteAction(table, member, event, collide, true, false);
    if (event != nullptr && !IsLive(eventRef)) {
      return;
    }
  }
}

void Perform(EventTable* table, ActionRecord* record, Actor* event, Actor* collide) {
  using namespace record_field;
  const ActionRecord& r = *record;
  const String target = r.Target();
  const char* t = target.Text();
  auto text32 = [&](size_t offset) { return r.Text(offset, 32); };
  switch (r.Kind()) {
    case kActionChangeAnimation:
      Actions::ChangeAnimation(t, text32(kParameters).Text(), r.U16(104));
      break;
    case kActionChangeAnimationDirection: Actions::ChangeAnimationDirection(t, r.U16(104)); break;
    case kActionChangePath: Actions::ChangePath(t, text32(kParameters).Text(), r.U16(104)); break;
    case kActionCollisionState: Actions::CollisionState(t, r.U8(kParameters)); break;
    case kActionChangeTransparency: Actions::ChangeTransparency(t, r.Double(80)); break;
    case kActionChangeParent: Actions::ChangeParent(t, text32(kParameters).Text()); break;
    case kActionChangeCursor:
      Actions::ChangeCursor(t, r.Text(kParameters, 256).Text(), r.U16(328), r.U16(330), r.U16(332),
                            r.U16(334));
      break;
    case kActionCreateTimer: Actions::CreateTimer(t, text32(kParameters).Text(), r.U16(104)); break;
    case kActionDestroyTimer: Actions::DestroyTimer(text32(kParameters).Text()); break;
    case kActionDestroyActor: Actions::DestroyActor(text32(kParameters).Text()); break;
    case kActionCreateActor:
      Actions::CreateActor(text32(kParameters).Text(), text32(104).Text(), text32(136).Text(),
                           text32(168).Text(), r.I32(kCreateX), r.I32(kCreateY),
                           r.U8(kAbsoluteOrDrag));
      break;
    case kActionPlaySound: {
      const double volume = r.U16(330) * (1.0 / 128.0);
      const String path = r.Text(73, 256);
      if (r.U8(kParameters) != 0) {
        Actions::PlayMusic(path.Text(), volume, r.U16(332), r.U8(334));
      } else {
        Actions::PlaySound(path.Text(), volume, r.U16(332), r.I16(336));
      }
      break;
    }
    case kActionVisibilityState: Actions::VisibilityState(t, r.U8(kParameters)); break;
    case kActionFollowMouse: Actions::FollowMouse(t, r.U16(104)); break;
    case kActionScript: RunScript(r, event, collide); break;
    case kActionSetText: PerformSetText(r, event, collide); break;
    case kActionConditional: PerformConditional(table, record, event, collide); break;
    case kActionChangeZDepth: Actions::ChangeZDepth(t, r.U32(kParameters) * (1.0 / 60000.0)); break;
    case kActionEventEnable:
      if (r.U8(kParameters) != 0) {
        Actions::EventEnable(t, r.U32(76));
      } else {
        Actions::EventDisable(t, r.U32(76));
      }
      break;
    case kActionToAnteriorPosition: Actions::ToAnteriorPosition(t); break;
    case kActionMoveTo: Actions::MoveTo(t, r.Double(72), r.Double(80), r.Double(88)); break;
    case kActionActivationEvent:
      if (event != nullptr && r.WaitAnimation().Equals(event->GetCloneName())) {
        Actions::SendActivationEvent(t);
      }
      break;
    case kActionPhysicalResponse:
      // The stored record keeps the collide actor's multiplier first.
      Actions::PhysicalResponse(r.I32(72), r.I32(76), r.Double(80), r.Double(88), r.Double(104),
                                r.Double(96));
      break;
    default: break;
  }
}

// The actor of the event that began the chain: its clone name, or its name
// once it is gone.
const char* ChainActorName(const EventChainWatch& chain) {
  if (chain.copied) {
    return chain.actorName;
  }
  if (IsLive(chain.actor)) {
    return chain.actor.actor->GetCloneName().Text();
  }
  return chain.table != nullptr ? chain.table->ActorName().Text() : "no actor";
}

// Keeps what names the chain's start in the chain itself.
void CopyChainStart(EventChainWatch& chain) {
  if (chain.copied) {
    return;
  }
  chain.copiedEvent = chain.record != nullptr;
  if (chain.record != nullptr) {
    std::memcpy(chain.event, chain.record->Image() + record_field::kEventPart, sizeof chain.event);
  }
  std::snprintf(chain.actorName, sizeof chain.actorName, "%s", ChainActorName(chain));
  chain.copied = true;
  chain.table = nullptr;
  chain.record = nullptr;
  chain.actor = ActorRef();
}

// "\"Key Down (space)\" of ship.0": the event that began the chain and its
// actor.
String DescribeChainStart(const EventChainWatch& chain) {
  String event("a script run");
  if (chain.record != nullptr) {
    event = EventDescription(*chain.record, false);
  } else if (chain.copiedEvent) {
    ActionRecord start{};
    std::memcpy(start.Image() + record_field::kEventPart, chain.event, sizeof chain.event);
    event = EventDescription(start, false);
  }
  char text[1024];
  std::snprintf(text, sizeof text, "\"%s\" of %s", event.Text(), ChainActorName(chain));
  return String(text);
}

// Nothing more of the chain under way runs; a chain whose time is up says
// so, once.
void StopChain(bool timeIsUp) {
  watch->stopped = true;
  if (timeIsUp) {
    char line[1200];
    std::snprintf(line, sizeof line, kEventChainTimeLimitText, DescribeChainStart(*watch).Text());
    std::fputs(line, stderr);
  }
}

// Whether a level nested in the chain under way may run, looking no further
// than its depth and whether it was stopped. The first level of a chain
// refused for its depth says so; the chain's other levels go on.
bool ChainMayGoOn() {
  if (watch->stopped) {
    return false;
  }
  if (chainDepth < kMaxEventChainDepth) {
    return true;
  }
  if (!watch->saidTooDeep) {
    watch->saidTooDeep = true;
    char line[1200];
    std::snprintf(line, sizeof line, kEventChainDepthText, DescribeChainStart(*watch).Text());
    std::fputs(line, stderr);
  }
  return false;
}

// The same, and whether the chain's time is up or a quit was asked for,
// which stop it.
bool ChainGoesOn() {
  if (!ChainMayGoOn()) {
    return false;
  }
  const ChainClock::time_point now = ChainClock::now();
  if (!watch->timed) {
    watch->timed = true;
    watch->deadline = chainTimeLimit != 0 ? now + std::chrono::milliseconds(chainTimeLimit)
                                          : ChainClock::time_point::max();
  } else if (now >= watch->deadline) {
    StopChain(true);
    return false;
  }
  if (now >= nextQuitLook) {
    nextQuitLook = now + kQuitLookInterval;
    Game* game = Game::Existing();
    if (game != nullptr && game->QuitRequested()) {
      StopChain(false);
      return false;
    }
  }
  return true;
}

void BeginChain() {
  sharedWatch.reset();
  watch = &ownWatch;
  ownWatch.timed = false;
  ownWatch.stopped = false;
  ownWatch.saidTooDeep = false;
  ownWatch.copied = false;
  ownWatch.table = nextStart.table;
  ownWatch.record = nextStart.record;
  ownWatch.actor = RefTo(nextStart.actor);
  nextStart = ChainStart();
}

}  // namespace

void SetEventChainTimeLimit(uint32_t milliseconds) { chainTimeLimit = milliseconds; }

uint32_t EventChainTimeLimit() { return chainTimeLimit; }

EventChainLevel::EventChainLevel() {
  if (chainDepth == 0) {
    BeginChain();
  } else if (!ChainGoesOn()) {
    return;
  }
  ++chainDepth;
  entered_ = true;
}

EventChainLevel::~EventChainLevel() {
  if (entered_) {
    --chainDepth;
  }
}

EventChainPlace CurrentEventChainPlace() {
  EventChainPlace place;
  place.depth = chainDepth;
  if (chainDepth == 0) {
    return place;
  }
  if (sharedWatch == nullptr) {
    sharedWatch = std::make_shared<EventChainWatch>(*watch);
    CopyChainStart(*sharedWatch);
    watch = sharedWatch.get();
  }
  place.watch = sharedWatch;
  return place;
}

ResumedEventChain::ResumedEventChain(const EventChainPlace& place)
    : savedDepth_(chainDepth), savedWatch_(watch), savedShared_(sharedWatch) {
  if (place.depth > chainDepth) {
    chainDepth = place.depth;
  }
  if (place.watch != nullptr) {
    sharedWatch = place.watch;
    watch = sharedWatch.get();
  }
}

ResumedEventChain::~ResumedEventChain() {
  chainDepth = savedDepth_;
  watch = savedWatch_;
  sharedWatch = savedShared_;
}

uint32_t EventChainDepth() { return chainDepth; }

Actor* GetEventActor() { return eventActor; }
Actor* GetCollideActor() { return collideActor; }
EventTable* GetCurrentEventTable() { return currentTable; }

void PushEventContext() {
  savedActors.PushFront(eventActor);
  savedActors.PushFront(collideActor);
  savedTables.PushFront(currentTable);
}

void PopEventContext() {
  if (!savedTables.IsEmpty()) {
    currentTable = *savedTables.Front();
    savedTables.PopFront();
  }
  if (!savedActors.IsEmpty()) {
    collideActor = *savedActors.Front();
    savedActors.PopFront();
  }
  if (!savedActors.IsEmpty()) {
    eventActor = *savedActors.Front();
    savedActors.PopFront();
  }
}

uint32_t EventContextDepth() { return savedTables.Count(); }

bool ConditionResult() {
  return ScriptSideEntries().conditionResult != nullptr && ScriptSideEntries().conditionResult();
}

namespace {

bool RunRecord(EventTable* table, ActionRecord* record, Actor* event, Actor* collide,
               bool fromConditional, bool force) {
  if (record == nullptr) {
    return false;
  }
  // A block member runs only through its condition; a waiting record that
  // its block queued runs when its frame comes, block or not. One passed
  // over is no event of the chain.
  if (record->InsideBlock() && !fromConditional && !force) {
    return false;
  }
  // A script's record and its run are one event of the chain: the run
  // enters the level, and looks at the chain's time.
  const bool runsScript = record->Kind() == kActionScript || record->Kind() == kActionConditional;
  std::optional<EventChainLevel> level;
  if (runsScript) {
    if (chainDepth != 0 && !ChainMayGoOn()) {
      return false;
    }
  } else if (!level.emplace().Entered()) {
    return false;
  }
  ContextScope context(table, event, collide);
  if (!force && record->WaitsForFrames()) {
    if (event != nullptr) {
      event->QueueWaitingAction(record);
    }
    return false;
  }
  // The records belong to the table, which an action may leave without
  // actors; it stays until the record is done.
  if (table != nullptr) {
    table->Hold();
  }
  Perform(table, record, event, collide);
  if (table != nullptr) {
    table->Unhold();
  }
  return true;
}

}  // namespace

bool ExecuteAction(EventTable* table, ActionRecord* record, Actor* event, Actor* collide,
                   bool fromConditional, bool force) {
  // A record outside any chain begins one, which names it when it is
  // stopped.
  if (chainDepth != 0) {
    return RunRecord(table, record, event, collide, fromConditional, force);
  }
  nextStart = ChainStart{table, record, event};
  const bool performed = RunRecord(table, record, event, collide, fromConditional, force);
  nextStart = ChainStart();
  return performed;
}
