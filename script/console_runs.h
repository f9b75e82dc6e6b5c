// How the console runs its units. A unit at the console goes on as long as
// it takes: the time limit of the machine guards a game's frames, and a
// console run holds up nothing but the console. Instead an interrupt signal
// (SIGINT, Ctrl-C at a terminal) ends the run under way as a run-time fault
// with kInterruptedText, and every run it is nested in with it; the next
// unit runs as usual.
#pragma once

#include "script/driver.h"

// Sets the rules for the runs that follow: no time limit, and the interrupt
// check that ends a run once a signal has come during its unit.
void startConsoleRuns();

// Runs the text as one unit, with SIGINT caught while it compiles and runs:
// a line shows its value, as runConsoleText does; a file does not, as
// runScriptText. Outside a unit SIGINT keeps the disposition it had, and a
// signal that came during a unit that never looked for it is forgotten when
// the unit ends.
UnitStatus runInterruptibleUnit(const char* text, bool showValue);
