// The console commands: a console line that begins with ':' names a command
// in the command name space, which the parser reads and calls here. The
// driver registers "rm" when it makes the interpreter state; a host may add
// commands of its own.
#pragma once

#include "script/symbols.h"

// Enters a console command in the command name space. Null when the
// interpreter cannot be had or the name cannot be entered.
Symbol* registerCommand(const char* name, CommandCallback callback);

// Calls a command symbol's callback (the parser found ":name"); false when
// the symbol is no live command.
bool callConsoleCommand(const Symbol* command);
// The switch form ":-I path", ":-R path", ":-L": include-path list.
void consoleSwitchCommand();
// ":rm item, item, ...": memory items by number, names, tags.
void rmCommand();
