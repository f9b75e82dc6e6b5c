// The action executor: runs one action record for an event, with the event
// context that actions read (event actor, collide actor, current table),
// conditional blocks and records that wait for animation frames.
#pragma once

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
// is destroyed in turn. A chain that reaches this many nested records and
// scripts is cut: nothing more of it runs until its outermost record is
// done, and the frame goes on.
inline constexpr uint32_t kMaxEventChainDepth = 100;

// One level of the chain a record or a script run adds. Entered() is false
// when the chain is at its limit or has been cut; the level must then not
// run.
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

// Work queued for later that belongs to the chain that queued it (a
// deferred request run in the same frame) goes on at the depth it was
// queued at, so a chain that passes through the queue ends as one that
// nests.
class ResumedEventChain {
public:
  explicit ResumedEventChain(uint32_t depth);
  ~ResumedEventChain();
  ResumedEventChain(const ResumedEventChain&) = delete;
  ResumedEventChain& operator=(const ResumedEventChain&) = delete;

private:
  uint32_t saved_;
};

// How deep the chain under way is (0 outside any record or script).
uint32_t EventChainDepth();

// Runs one record (see the file comment). fromConditional: run as a member
// of a conditional block; force: run a waiting record now instead of
// queueing it. True when the record's action was performed (not passed over
// as a block member, nor queued to wait, nor refused as too deep in a chain of events).
bool ExecuteAction(EventTable* table, ActionRecord* record, Actor* eventActor, Actor* collideActor,
                   bool fromConditional, bool force);

// True when the last condition a script reported is not zero.
bool ConditionResult();
