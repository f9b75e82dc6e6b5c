#include "script/console_runs.h"

#include <signal.h>

namespace {

volatile sig_atomic_t gInterruptAsked = 0;

void noteInterrupt(int) { gInterruptAsked = 1; }

}  // namespace

void startConsoleRuns() {
  setRunTimeLimit(0);
  setRunInterruptCheck([] { return gInterruptAsked != 0; });
}

UnitStatus runInterruptibleUnit(const char* text, bool showValue) {
  gInterruptAsked = 0;
  // No SA_RESTART: a host function waiting for input when the signal comes
  // returns at once, so the run can end.
  struct sigaction caught = {};
  caught.sa_handler = noteInterrupt;
  sigemptyset(&caught.sa_mask);
  struct sigaction before = {};
  sigaction(SIGINT, &caught, &before);
  const UnitStatus status = showValue ? runConsoleText(text) : runScriptText(text);
  sigaction(SIGINT, &before, nullptr);
  gInterruptAsked = 0;
  return status;
}
