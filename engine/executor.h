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
// follows, as does the rest of the frame. The first such level of a chain
// says so in one line on the standard error.
inline constexpr uint32_t kMaxEventChainDepth = 100;
// The line, with the event and its actor, as kEventChainTimeLimitText.
inline constexpr const char* kEventChainDepthText =
    "Depth limit: the chain of events from %s nested deeper than 100 events; the deeper ones "
    "do not run\n";
static_assert(kMaxEventChainDepth == 100, "the line names the depth");

// A chain that fans out, each event raising several, may stay below the
// depth and still grow with the power of it, while a set-up that makes
// thousands of actors from one script raises as many events and ends. Only
// time tells the two apart, so a chain has the time a script run has, time
// in the engine's and the library's calls included, and shared with the
// deferred requests it queued. It counts from the first event the outermost
// record or script raises: the clock is read once for each nested level
// and never for an event that raises none, the most common kind, whose
// script is watched by its own run's limit anyway. Once the time has
// passed, nothing more of that chain runs, one line on the standard error
// says whose chain it was, and the frame goes on. A quit request stops a
// chain too, without a word. 0 is no limit.
inline constexpr uint32_t kDefaultEventChainTimeLimit = 5000;
void SetEventChainTimeLimit(uint32_t milliseconds);
uint32_t EventChainTimeLimit();
// The line, with the event and its actor ("\"Key Down (space)\" of ship.0").
inline constexpr const char* kEventChainTimeLimitText =
    "Time limit: the chain of events from %s went on too long; the rest of it does not run\n";

// One level of the chain a record or a script run adds. Entered() is false
// when the chain is at its depth or was stopped; the level must then not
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

// What a chain keeps while it runs: when its time is up, whether it was
// stopped, and what began it.
struct EventChainWatch;

// Where in its chain a piece of work was queued: the depth, and the chain's
// watch, which the chain shares with everything it queued. Work queued
// outside any chain has none and starts chains of its own.
struct EventChainPlace {
  uint32_t depth = 0;
  std::shared_ptr<EventChainWatch> watch;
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
  EventChainWatch* savedWatch_;
  std::shared_ptr<EventChainWatch> savedShared_;
};

// How deep the chain under way is (0 outside any record or script).
uint32_t EventChainDepth();

// Runs one record (see the file comment). fromConditional: run as a member
// of a conditional block; force: run a waiting record now instead of
// queueing it. True when the record's action was performed (not passed over
// as a block member, nor queued to wait, nor refused by its chain of events;
// a script's run may still be refused).
bool ExecuteAction(EventTable* table, ActionRecord* record, Actor* eventActor, Actor* collideActor,
                   bool fromConditional, bool force);

// True when the last condition a script reported is not zero.
bool ConditionResult();
