// The action executor: runs one action record for an event, with the event
// context that actions read (event actor, collide actor, current table),
// conditional blocks and records that wait for animation frames.
#pragma once

#include <memory>

#include "engine/action_records.h"

class Actor;
class EventTable;

// The event context. Outside any action all three are null.
Actor* GetEventActor();
Actor* GetCollideActor();
EventTable* GetCurrentEventTable();
// Saves the context; PopEventContext brings back the one saved last.
void PushEventContext();
void PopEventContext();
// How many contexts are saved (0 outside any action).
uint32_t EventContextDepth();

// Events raise each other through the records and scripts they run: an
// actor that answers its own activation event, a rock whose creation makes
// another rock, a destroyed actor whose Destroy Actor event makes one that
// is destroyed in turn. Each event of such a chain is one level: a record,
// or a script with the record that runs it. A level that would nest deeper
// than this does not run; the level that raised it goes on with what
// follows, as does the rest of the frame.
inline constexpr uint32_t kMaxEventChainDepth = 100;

// A chain that fans out, each event raising several, may stay below the
// depth and still grow with the power of it. So a chain runs at most this
// many levels in all, counted from its outermost record or script together
// with the deferred requests it queued; past them nothing more of it runs,
// and the frame goes on. Even levels that each make an actor then hold the
// frame for no more than a fraction of a second.
inline constexpr uint32_t kMaxEventsPerChain = 10000;

// One level of the chain a record or a script run adds. Entered() is false
// when the chain is at its depth or has run all its levels; the level must
// then not run.
class EventChainLevel {
public:
  EventChainLevel();
  ~EventChainLevel();
  EventChainLevel(const EventChainLevel&) = delete;
  EventChainLevel& operator=(const EventChainLevel&) = delete;
  bool Entered() const { return entered_; }

private:
  bool entered_ = false;
};

// Where in its chain a piece of work was queued: the depth, and the levels
// left, which the chain shares with everything it queued. Work queued
// outside any chain has none and starts chains of its own.
struct EventChainPlace {
  uint32_t depth = 0;
  std::shared_ptr<uint32_t> levelsLeft;
};

// The place of the chain under way, for work queued now.
EventChainPlace CurrentEventChainPlace();

// Work queued for later that belongs to the chain that queued it (a
// deferred request run in the same frame) goes on where it was queued, so
// a chain that passes through the queue ends as one that nests.
class ResumedEventChain {
public:
  explicit ResumedEventChain(const EventChainPlace& place);
  ~ResumedEventChain();
  ResumedEventChain(const ResumedEventChain&) = delete;
  ResumedEventChain& operator=(const ResumedEventChain&) = delete;

private:
  uint32_t savedDepth_;
  uint32_t* savedLeft_;
  std::shared_ptr<uint32_t> savedShared_;
};

// How deep the chain under way is (0 outside any record or script).
uint32_t EventChainDepth();

// Runs one record (see the file comment). fromConditional: run as a member
// of a conditional block; force: run a waiting record now instead of
// queueing it. True when the record's action was performed (not passed over
// as a block member, nor queued to wait, nor refused by its chain of events).
bool ExecuteAction(EventTable* table, ActionRecord* record, Actor* eventActor, Actor* collideActor,
                   bool fromConditional, bool force);

// True when the last condition a script reported is not zero.
bool ConditionResult();
