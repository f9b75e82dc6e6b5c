// The game fixture with the script binding installed and registered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "binding/engine_api.h"
#include "binding/script_binding.h"
#include "script/driver.h"
#include "tests/engine/game_fixture.h"

class BindingFixture : public GameFixture {
protected:
  void SetUp() override {
    GameFixture::SetUp();
    InstallScriptBinding();
    if (!EngineApiRegistered()) {
      RegisterEngineApi();
      RegistrationMessages() = GetScriptError().Text() != nullptr ? GetScriptError().Text() : "";
    }
    ClearScriptError();
  }

  // What the interpreter said while the engine API was registered.
  static std::string& RegistrationMessages() {
    static std::string messages;
    return messages;
  }

  // Runs script text as one unit; the messages it left, empty when none.
  static std::string Run(const std::string& text) {
    ClearScriptError();
    runScriptText(text.c_str());
    return GetScriptError().Text() != nullptr ? GetScriptError().Text() : "";
  }

  // The int a script expression gives.
  static int32_t IntOf(const std::string& expression) {
    const std::string errors = Run("conditionalResult = " + expression + ";");
    EXPECT_EQ(errors, "") << expression;
    return ScriptEngineVariables()->conditionalResult;
  }
};
