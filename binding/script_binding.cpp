/*
 * Fills the engine's table of script-side entries with the binding's functions, so that engine
 * code reaches scripts, actor variables and global code through plain function pointers.
 */
#include "binding/script_binding.h"

#include "binding/actor_variables.h"
#include "binding/compiled_script.h"
#include "binding/engine_api.h"
#include "binding/global_code.h"
#include "engine/script_side.h"
#include "script/driver.h"

void InstallScriptBinding() {
  ScriptSide& side = ScriptSideEntries();
  side.registerEngineApi = &RegisterEngineApi;
  InstallCompiledScriptEntries(side);

  side.forgetScriptName = [](const String& name) { ForgetScriptName(name.Text()); };
  side.runScriptDeclaration = [](const String& text) { runScriptText(text.Text()); };
  side.declareActorName = [](const String& name) { BindActorVariables(nullptr, name.Text()); };
  side.bindActorVariables = [](Actor* actor) { BindActorVariables(actor, nullptr); };
  side.releaseActorVariables = &ReleaseActorVariables;
  side.forgetActorName = &ForgetActorName;

  side.readUserVariables = &ReadUserVariables;
  side.resetUserVariables = &ResetUserVariables;
  side.loadGlobalCodes = &LoadGlobalCodes;
  // Wired to DropGlobalCodes, not to the narrower ForgetAllGlobalCodes, so that the queue of
  // uncompiled pieces is emptied along with the names.
  side.forgetAllGlobalCodes = &DropGlobalCodes;
}
