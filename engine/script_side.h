// The engine's one door to the script side. The script binding depends on
// the engine, so the engine may not depend on it: the binding fills these
// entries when it is installed (InstallScriptBinding), before the game
// singleton is made. An entry left null means the player has no script
// side: the game then behaves as a game without scripts, and a section of
// the game file that only the script side can read is accepted when it is
// empty and fails the load when it holds records.
#pragma once

#include <cstdint>

#include "utils/string.h"

struct SDL_RWops;
class Actor;
class CompiledScript;

struct ScriptSide {
  // Registers the engine's constants, types, functions and variables with
  // the interpreter; only the first call does anything.
  void (*registerEngineApi)() = nullptr;

  // Compiled scripts, which the game files by name.
  const String& (*compiledScriptName)(const CompiledScript* script) = nullptr;
  void (*deleteCompiledScript)(CompiledScript* script) = nullptr;
  // A new compiled script read from a stored script of the legacy layout
  // at the stream's position, or null.
  CompiledScript* (*readLegacyScript)(SDL_RWops* stream, uint32_t version) = nullptr;
  // Compiles a loaded script; keepNames declares the names the text uses
  // that no live actor holds, so that the text compiles without them.
  void (*compileScript)(CompiledScript* script, bool keepNames) = nullptr;
  bool (*isScriptCompiled)(const CompiledScript* script) = nullptr;
  // Loads and compiles the stored script of that name, for a table's script
  // records as the table is read.
  void (*compileScriptOnDemand)(const String& name) = nullptr;
  // Compiles the script again, keeping going past errors; true when the
  // interpreter then reports an error.
  bool (*recompileScript)(CompiledScript* script) = nullptr;
  // Runs a script action's compiled script for the event's actors; 1 when
  // it ran.
  int (*runCompiledScript)(CompiledScript* script, Actor* eventActor,
                           Actor* collideActor) = nullptr;
  // Whether the last condition script set its result to a value other than
  // 0; false when that script could not run.
  bool (*conditionResult)() = nullptr;

  // Script names.
  // Removes a global name from the interpreter.
  void (*forgetScriptName)(const String& name) = nullptr;
  // Runs one declaration of the game's global variables.
  void (*runScriptDeclaration)(const String& text) = nullptr;
  // Declares a name of the game's actor index as an actor of scripts.
  void (*declareActorName)(const String& actorName) = nullptr;
  // Points the actor's script name at its current block.
  void (*bindActorVariables)(Actor* actor) = nullptr;
  // The actor is going away: every script name bound to its block, whether
  // or not it was active, is pointed at the shared default block.
  void (*releaseActorVariables)(Actor* actor) = nullptr;
  // Forgets the actor's name in the interpreter unless the game runs.
  void (*forgetActorName)(Actor* actor) = nullptr;

  // The game file's script sections.
  // Version 12 and later: the user-variable record (u16 count onwards).
  bool (*readUserVariables)(SDL_RWops* stream) = nullptr;
  // Forgets the user variables of the game being cleared.
  void (*resetUserVariables)() = nullptr;
  // Version 13 and later: the global codes (u16 count onwards).
  bool (*loadGlobalCodes)(SDL_RWops* stream) = nullptr;
  // Forgets the global codes of the game being cleared, queued ones too.
  void (*forgetAllGlobalCodes)() = nullptr;
};

// The process-wide entries.
ScriptSide& ScriptSideEntries();
