/*
 * Checks what registering the engine API leaves for scripts: constants readable as expressions,
 * alignment results in s1 and s2, and a default actor block that a repeated registration keeps.
 */
#include <gtest/gtest.h>

#include <string>

#include "binding/engine_api.h"
#include "tests/binding/binding_fixture.h"

namespace {

class EngineApiTest : public BindingFixture {};

TEST_F(EngineApiTest, RegistrationCompilesEveryText) { EXPECT_EQ(RegistrationMessages(), ""); }

TEST_F(EngineApiTest, ScriptsSeeTheEngineConstants) {
  struct Row {
    const char* name;
    // Signed because EVENTALL is -1, all 32 bits set, which includes single bits such as 131072 (1
    // << 17).
    int32_t value;
  };
  const Row rows[] = {
      {"true", 1},
      {"BOTH_AXIS", 0},
      {"USE_SPECIFIED_MASS", 4},
      {"LOW_PRIORITY_MUSIC", 2},
      {"EVENTCOLLISIONFINISH", 131072},
      {"EVENTALL", -1},
      {"MAX_SCRIPTTEXT", 256},
      {"CLONE_NAME", 42},
      {"KEY_BACKSPACE", 8},
      {"KEY_z", 122},
      {"KEY_PAD_EQUALS", 272},
      {"KEY_EURO", 321},
      {"KEY_POCKET_AUX8", 415},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IntOf(row.name), row.value) << row.name;
  }
}

TEST_F(EngineApiTest, ScriptPiHasSixDecimals) {
  ASSERT_EQ(Run("x = PI;"), "");
  // Exact equality holds only for the rounded 3.141593; a fuller 3.14159265 would fail.
  EXPECT_EQ(EventActorBlock()->x, 3.141593);
}

TEST_F(EngineApiTest, AlignmentProbeGivesEightForLongAndDouble) {
  // Read before this test runs any script, so the values must already be there when its body
  // starts.
  EXPECT_EQ(ScriptEngineVariables()->s1, 8);
  EXPECT_EQ(ScriptEngineVariables()->s2, 8);
  // The probe's helpers leave no names a game might want.
  EXPECT_EQ(Run("double t; int stAlign;"), "");
}

TEST_F(EngineApiTest, SecondRegistrationDoesNothing) {
  // Taken before the repeated call, so a replaced block would show as a different address.
  stActorVars* block = DefaultActorBlock();
  RegisterEngineApi();
  EXPECT_EQ(DefaultActorBlock(), block);
  EXPECT_EQ(GetScriptError().Length(), 0);
}

}  // namespace
