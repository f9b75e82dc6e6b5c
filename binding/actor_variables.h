// The script side of the actor variable block: the typedef that declares
// struct stActorVars (Actor) to the interpreter, the game's user variables
// that follow the 496-byte head, the plain names (x, y, ...) of the event
// actor, `collide`, and the one name per live actor that scripts reach
// other actors by.
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/lists.h"
#include "utils/string.h"

struct SDL_RWops;
class Actor;

// The kinds of a user variable in the game file.
enum UserVariableKind : uint8_t {
  kUserLong = 0,
  kUserDouble = 1,
  kUserString = 2,
};

// The fixed part of the typedef text, up to the user members.
const char* ActorTypedefHead();
inline constexpr const char* kActorTypedefTail = "} Actor;";

// Reads the user-variable record (u16 count onwards) into the user
// variables and declares the actor type again with them. A short or
// oversized record fails with SDL's error text set.
bool ReadUserVariables(SDL_RWops* stream);
// Declares the actor type with the user variables, gives every block the
// new size and declares the names on the blocks again.
void RebuildActorTypedef();
// Forgets the user variables and goes back to the 496-byte type.
void ResetUserVariables();
// The user variables the last declaration of the actor type left out, one
// line each with why: a name that no member can have (a keyword, a macro, a
// type) is left out of the type, and a name that something else holds (a
// built-in, an engine name, an actor) keeps its meaning and gets no plain
// name. The lines also go to the script error text.
const String& LeftOutUserVariables();
// The plain names on the event-actor block, and `collide` on the default
// block.
void DeclareActorVariables();

// The user variable's offset in every block, -1 when the game has none of
// that name.
int32_t UserVariableOffset(const char* name);
// Where one user variable lies in every block.
struct UserVariableSlot {
  uint32_t offset;
  uint32_t size;
};
// The user variables that the type declares, in member order.
const GrowArray<UserVariableSlot>& UserVariableSlots();
// Every field of a block: the head's 26 fields in order, then the user
// variables. Valid until the actor type is declared again.
const GrowArray<UserVariableSlot>& ActorBlockFields();
// The size of every block: the head and the user variables as the
// interpreter lays them out.
size_t GetActorVarsSize();

// Points a script name of type Actor at the actor's current block, or at
// the default block when actor is null. The name is the given one or else
// the actor's own. A name that is no C identifier is never declared, and a
// name that another symbol holds is left alone. True when the name points
// at the block.
bool BindActorVariables(Actor* actor, const char* name);
// The same for a name held as a String, without a copy of it.
bool BindActorVariables(Actor* actor, const String& name);
// Points a name the binding declared at the default block.
void UnbindActorVariables(const char* name);
// Points every name bound to the actor's block at the default block.
void ReleaseActorVariables(Actor* actor);
// Removes the actor's name from the interpreter unless the game runs.
void ForgetActorName(Actor* actor);
// Removes a global name from the interpreter (":rm"); nothing for a name
// that is unknown or that scripts could not write as one word.
void ForgetScriptName(const char* name);

void SetActorXVelocity(Actor* actor, double velocity);
void SetActorYVelocity(Actor* actor, double velocity);
