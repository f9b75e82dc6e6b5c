// Connects the script binding to the engine: fills the engine's script-side
// entries. The player and the tests call it once, before the game singleton
// is made.
#pragma once

void InstallScriptBinding();
