/*
 * Brackets each console unit with interrupt catching, so the check installed by startConsoleRuns
 * can notice a signal and end the run.
 */
#include "script/console_runs.h"

#include "utils/platform/platform.h"

void startConsoleRuns() {
  setRunTimeLimit(0);
  setRunInterruptCheck(&InterruptSignalled);
}

UnitStatus runInterruptibleUnit(const char* text, bool showValue) {
  BeginCatchingInterrupts();
  const UnitStatus status = showValue ? runConsoleText(text) : runScriptText(text);
  EndCatchingInterrupts();
  return status;
}
