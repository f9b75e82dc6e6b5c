/*
 * Keeps the one script-side table that all callers share.
 */
#include "engine/script_side.h"

ScriptSide& ScriptSideEntries() {
  // Built on the first call, with every entry null until filled.
  static ScriptSide entries;
  return entries;
}
