// What the binding teaches the interpreter before the first script is
// compiled: the engine's constants, the actor type, the key codes, the
// engine's functions, the engine variables, the actor variables and the
// math, canvas and C-library functions. Also the process-wide objects the
// rest of the binding shares: the script mutex, the script error text and
// the three shared actor blocks.
#pragma once

#include <SDL_mutex.h>

#include <cstdint>

#include "engine/actor_vars.h"
#include "utils/string.h"

// The variables of the engine that scripts name directly. They live in the
// script region at fixed addresses; the binding publishes the engine's
// values into them before each run.
struct EngineVariables {
  int32_t frame;
  // The copy a run publishes; the sampler's own count is the engine's.
  int32_t real_fps;
  int32_t xmouse;
  int32_t ymouse;
  double musicvol;
  int32_t conditionalResult;
  // The results of the alignment probe: the room a long takes before a
  // double, and the room a double takes before a long.
  int32_t s1;
  int32_t s2;
};

// Registers everything with the interpreter; only the first call does
// anything. Every CompiledScript calls it when it is made.
void RegisterEngineApi();
bool EngineApiRegistered();

// Declares getclone, getactor and CreateActor again, whose prototypes name
// the actor type; called whenever that type is declared again.
void RegisterActorFunctions();

// The engine variables; null before the registration made them.
EngineVariables* ScriptEngineVariables();

// The three shared blocks, each at a fixed address for the process's life
// and of the current block size: the default block (names not bound to a
// live actor point here), the block the actor functions return when no
// actor is found, and the event actor's block that the plain names (x, y,
// ...) are declared on. Null before the registration made them.
stActorVars* DefaultActorBlock();
stActorVars* InvalidActorBlock();
stActorVars* EventActorBlock();
// Gives the three blocks the new size; bytes a larger size adds read as 0.
void ResizeSharedActorBlocks(size_t size);

// Held around script compiles, ":rm" commands and name bindings.
SDL_mutex* ScriptMutex();

// The messages of the interpreter since the text was last emptied.
const String& GetScriptError();
void ClearScriptError();
// The interpreter's output hook: appends the message unchanged.
void AppendScriptError(const char* text);
