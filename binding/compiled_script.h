// The compiled script function behind each script action and conditional
// action: a void function without parameters, compiled once from the
// action's C text, and run whenever the action fires with the event's
// actors bound to the names the text uses. A condition is the same function
// with the text assigned to the engine variable conditionalResult.
//
// A run publishes the engine variables, refreshes the block of every actor
// the text may reach, runs the code and writes every change back to the
// engine. Runs nest (an action a script calls may fire events that run
// further scripts); each run sees its own engine variables, event-actor
// block, collide block and touched actors again when the inner ones return.
#pragma once

#include <cstdint>
#include <vector>

#include "utils/containers.h"
#include "utils/string.h"

struct SDL_RWops;
struct ScriptSide;
struct stActorVars;
class Actor;

class CompiledScript {
public:
  // Registers the engine API with the interpreter on first use.
  CompiledScript();
  // Removes the script's function from the interpreter, when it is still
  // the one this script compiled.
  virtual ~CompiledScript();
  CompiledScript(const CompiledScript&) = delete;
  CompiledScript& operator=(const CompiledScript&) = delete;

  // Fills name, text and referenced names from a stored script record of
  // that format version at the stream's position. False with SDL's error
  // text when the record is cut short or its counts exceed its data.
  bool Read(SDL_RWops* stream, uint32_t version);
  // Gives the script a new function name that the interpreter does not
  // know yet.
  void MakeName();
  // Compiles the text as the body of the script's function (as the right
  // side of conditionalResult = when asCondition). keepNames declares the
  // referenced names that no live actor holds on the default block, so that
  // the text compiles without them, and afterwards adds the actor names the
  // text uses that the list lacks; without it the referenced names are
  // collected from the text afterwards. Any message, even a warning, fails
  // the compile. Returns whether it compiled.
  bool Compile(const String& text, bool asCondition, bool keepNames);
  // Compiles the stored text as a condition when it reads like one, else
  // (or when that fails) as a plain body. keepError leaves the messages in
  // the script error text. True when the last compile gave no message.
  bool CompileAuto(bool keepNames, bool keepError);
  // The referenced names: every actor name of the game (registered or in
  // its actor index) that occurs in the text, and "collide" when the text
  // contains it.
  void CollectActorNames();
  // Runs the script for an event: 0 when it is not compiled (or runs are
  // nested too deep), else 1.
  int Run(Actor* eventActor, Actor* collideActor);

  const String& Name() const { return name_; }
  const String& Text() const { return text_; }
  // Compiled, and the function compiled then is still the interpreter's.
  bool IsCompiled() const;
  const HashTable<String, char>& ReferencedNames() const { return referencedNames_; }

private:
  // Lists the referenced names in the set's walk order; called whenever the
  // set changes.
  void ListReferencedNames();

  String name_;
  String text_;
  HashTable<String, char> referencedNames_;
  // The set's keys in its walk order, so that a run visits them without
  // walking the set's buckets.
  std::vector<const String*> referencedOrder_;
  uint8_t compiled_ = 0;
  // The serial of the function symbol the last compile made, 0 when none;
  // its code is run only while a symbol of the name with that serial lives.
  int64_t functionSerial_ = 0;
};

// Loads the stored script of that name from the game data and compiles it
// (once more after the pending global codes when it does not compile alone).
void CompileScriptOnDemand(const String& name);

// The collide actor's current block in the run in progress; null outside a
// run and in a run without a collide actor.
stActorVars* GetCollideActorVars();
// Hands a script another actor's block: refreshes it at most once per run
// and notes it once, so that the run applies its changes when it ends. An
// actor that an enclosing run refreshed and has not applied yet gets those
// changes applied first.
void TouchActor(Actor* actor);
// How deeply runs are nested now (0 outside any run). Runs count in the
// chain of events they belong to (kMaxEventChainDepth); a run beyond its
// limit does nothing.
uint32_t ScriptRunDepth();

// Fills the script side's entries for compiled scripts.
void InstallCompiledScriptEntries(ScriptSide& side);
