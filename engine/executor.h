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

// Runs one record (see the file comment). fromConditional: run as a member
// of a conditional block; force: run a waiting record now instead of
// queueing it. True when the record's action was performed (not passed over
// as a block member, nor queued to wait).
bool ExecuteAction(EventTable* table, ActionRecord* record, Actor* eventActor, Actor* collideActor,
                   bool fromConditional, bool force);

// True when the last condition a script reported is not zero.
bool ConditionResult();
