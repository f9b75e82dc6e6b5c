// The engine built-ins as scripts call them: the game-mode gate, the key
// functions, the sound channels and the checks of text arguments.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actor.h"
#include "engine/game.h"
#include "engine/main_loop.h"
#include "tests/binding/binding_fixture.h"
#include "utils/platform/platform.h"

namespace {

// A test starts outside game mode, where the built-ins answer zero, so one that expects them to
// act must call SetGameMode first.
class EngineBuiltinTest : public BindingFixture {
protected:
  void TearDown() override {
    for (const ActorRef& ref : made_) {
      // A test or the game may already have destroyed the actor, and deleting it again would be a
      // double free. The question goes to game_, so this loop comes before the base teardown.
      if (game_->IsLive(ref)) {
        delete ref.actor;
      }
    }
    // Key states are set through a free function and do not go away with the test object, so a key
    // left pressed would reach the next test.
    for (int32_t code = 0; code < kKeyCodeCount; ++code) {
      SetKeyState(code, false);
    }
    BindingFixture::TearDown();
  }

  // The actor belongs to the fixture: its reference is kept for TearDown, and the test only
  // borrows the pointer.
  Actor* MakeArea(const char* name) {
    Actor* actor = new Actor(String(name), nullptr, kAreaActor, 10, 10, false, nullptr);
    made_.push_back(RefTo(actor));
    actor->Activate();
    return actor;
  }

  std::vector<ActorRef> made_;
};

TEST_F(EngineBuiltinTest, OutsideGameModeNothingActs) {
  Actor* ship = MakeArea("ship");
  // Without this the zeros below could have another cause than the gate. The same calls are
  // repeated after the switch to show that ship was there to be found all along.
  ASSERT_FALSE(game_->IsGameMode());
  EXPECT_EQ(IntOf("ActorCount(\"ship\")"), 0);
  EXPECT_EQ(IntOf("ChangeTransparency(\"ship\", 0.5)"), 0);
  EXPECT_EQ(ship->Vars()->transp, 0.0);
  // Functions that return pointers are compared with 0 inside the script, because IntOf can only
  // bring back an int.
  EXPECT_EQ(IntOf("GetKeyState() == 0"), 1);
  EXPECT_EQ(IntOf("getKeyText(KEY_a) == 0"), 1);
  EXPECT_EQ(IntOf("getclone(\"ship\") == 0"), 1);
  EXPECT_EQ(IntOf("CreateActor(\"ship\", \"\", \"\", \"\", 0, 0, 0) == 0"), 1);
  game_->SetGameMode(true, false);
  EXPECT_EQ(IntOf("ActorCount(\"ship\")"), 1);
  EXPECT_EQ(IntOf("ChangeTransparency(\"ship\", 0.5)"), 1);
  EXPECT_EQ(ship->Vars()->transp, 0.5);
}

TEST_F(EngineBuiltinTest, KeyStatesCoverTheHandheldButtons) {
  game_->SetGameMode(true, false);
  SetKeyState(kKeyPocketA, true);
  SetKeyState(SDLK_LEFT, true);
  EXPECT_EQ(IntOf("GetKeyState()[KEY_POCKET_A]"), 1);
  EXPECT_EQ(IntOf("GetKeyState()[KEY_LEFT]"), 1);
  EXPECT_EQ(IntOf("GetKeyState()[KEY_POCKET_B]"), 0);
  // 417 is the last index a script may read and 418 the first it may not, so the bound is checked
  // from both sides. The failing read uses Run, as IntOf accepts no messages.
  EXPECT_EQ(IntOf("GetKeyState()[417]"), 0);
  EXPECT_EQ(Run("conditionalResult = GetKeyState()[418];"),
            "READ: attempted beyond allowed access area\n");
}

// The name becomes the test's suffix; key is pasted into the script as it stands, so it can be a
// constant or a plain number.
struct KeyTextRow {
  const char* name;
  const char* key;
  const char* text;
};

class KeyTextTest : public EngineBuiltinTest, public ::testing::WithParamInterface<KeyTextRow> {};

TEST_P(KeyTextTest, NamesTheKeyInUpperCase) {
  game_->SetGameMode(true, false);
  // The comparison happens in the script, for example strcmp(getKeyText(KEY_a), "A") == 0, so only
  // its int result has to come back.
  const std::string expression =
      std::string("strcmp(getKeyText(") + GetParam().key + "), \"" + GetParam().text + "\") == 0";
  EXPECT_EQ(IntOf(expression), 1) << expression;
}

// 416 is the last key with a text and 417 the first without one. The blanks after POCKET A belong
// to the text, and strcmp counts them.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyTextTest,
    ::testing::Values(KeyTextRow{"Letter", "KEY_a", "A"}, KeyTextRow{"Arrow", "KEY_UP", "UP"},
                      KeyTextRow{"NegativeIsKeyZero", "-5", "UNKNOWN KEY"},
                      KeyTextRow{"HandheldButton", "KEY_POCKET_A", "POCKET A    "},
                      KeyTextRow{"AnyKey", "416", "ANY KEY"},
                      KeyTextRow{"BeyondTheTable", "417", "UNKNOWN KEY"},
                      KeyTextRow{"FarBeyond", "100000", "UNKNOWN KEY"}),
    [](const ::testing::TestParamInfo<KeyTextRow>& info) { return info.param.name; });

TEST_F(EngineBuiltinTest, LastKeyAndRemapReachTheGame) {
  game_->SetGameMode(true, false);
  // Goes through the event path, because the last key is noted when a key event is handled.
  Dispatch(KeyEvent(true, SDLK_q));
  EXPECT_EQ(IntOf("getLastKey()"), SDLK_q);
  EXPECT_EQ(Run("remapKey(KEY_a, KEY_b);"), "");
  EXPECT_EQ(game_->MapRuntimeKey(SDLK_a), SDLK_b);
}

TEST_F(EngineBuiltinTest, SetVolumeReachesMusicAndChannels) {
  game_->SetGameMode(true, false);
  // Passing -1 only asks for the number of channels and changes nothing.
  const int channels = Mix_AllocateChannels(-1);
  ASSERT_GE(channels, 2) << "the audio device opened with its channels";
  struct Row {
    const char* text;
    int music;
    int channel0;
    int channel1;
  };
  // The rows build on each other: each expects the state left by all rows before it. Script
  // channel 1 is the music, 2 and 3 are mixer channels 0 and 1, and 0 or less is ignored. Volumes
  // scale to 128 and are clamped: 0.25 gives 32, 2.0 gives 128, and a negative or NaN volume gives
  // 0.
  const Row rows[] = {
      {"setVolume(1, 2.0);", 128, 128, 128}, {"setVolume(1, 0.5);", 64, 128, 128},
      {"setVolume(1, -3);", 0, 128, 128},    {"setVolume(1, sqrt(-1));", 0, 128, 128},
      {"setVolume(2, 0.25);", 0, 32, 128},   {"setVolume(3, 0.5);", 0, 32, 64},
      {"setVolume(0, 1);", 0, 32, 64},       {"setVolume(-4, 1);", 0, 32, 64},
  };
  Mix_Volume(-1, MIX_MAX_VOLUME);
  for (const Row& row : rows) {
    EXPECT_EQ(Run(row.text), "") << row.text;
    EXPECT_EQ(Mix_VolumeMusic(-1), row.music) << row.text;
    EXPECT_EQ(Mix_Volume(0, -1), row.channel0) << row.text;
    EXPECT_EQ(Mix_Volume(1, -1), row.channel1) << row.text;
  }
}

// Channels past the mixer's are never handed to it.
TEST_F(EngineBuiltinTest, ChannelsBeyondTheMixerAreIgnored) {
  game_->SetGameMode(true, false);
  const int channels = Mix_AllocateChannels(-1);
  Mix_Volume(-1, MIX_MAX_VOLUME);
  // Script channel n is mixer channel n - 2. With 8 mixer channels, script channel 10 would be
  // mixer channel 8, one past the last, while 9 is still channel 7.
  const std::string beyond = std::to_string(channels + 2);
  // The mixer reports a bad channel through the SDL error, so an empty error afterwards shows it
  // was never asked.
  SDL_ClearError();
  EXPECT_EQ(Run("setPan(" + beyond + ", 0.5); setVolume(" + beyond + ", 0); stopSound(" + beyond +
                "); setPan(2147483647, 1); setVolume(2147483647, 0); stopSound(2147483647);"),
            "");
  EXPECT_STREQ(SDL_GetError(), "") << "the mixer was asked about a channel it does not have";
  // The volume of 0 asked for above must not have landed on a real channel.
  for (int channel = 0; channel < channels; ++channel) {
    EXPECT_EQ(Mix_Volume(channel, -1), MIX_MAX_VOLUME) << channel;
  }
  EXPECT_EQ(Run("setPan(" + std::to_string(channels + 1) + ", sqrt(-1));"), "");
  EXPECT_STREQ(SDL_GetError(), "") << "the last channel is the mixer's own";
}

struct TextArgumentRow {
  const char* name;
  const char* text;
  const char* message;
};

class TextArgumentTest : public EngineBuiltinTest,
                         public ::testing::WithParamInterface<TextArgumentRow> {};

// A text argument whose NUL is not inside its area is refused: the engine
// function never runs, and the run stops.
TEST_P(TextArgumentTest, RefusesTextsWithoutTheirEnd) {
  Actor* ship = MakeArea("ship");
  game_->SetGameMode(true, false);
  // "shi" and its NUL fill n exactly. Writing 'p' over the NUL spells ship, the name of a live
  // actor, so a lenient lookup could find it and change its transparency.
  EXPECT_EQ(Run(std::string("{ char n[4]; strcpy(n, \"shi\"); conditionalResult = 5; ") +
                GetParam().text + " conditionalResult = 6; }"),
            GetParam().message);
  // 5 is set before the row's call and 6 after it, so 5 means the run ended at the call.
  EXPECT_EQ(ScriptEngineVariables()->conditionalResult, 5);
  EXPECT_EQ(ship->Vars()->transp, 0.0);
}

// The last row passes a good first text, which shows that later text arguments are checked as
// well.
INSTANTIATE_TEST_SUITE_P(
    Rows, TextArgumentTest,
    ::testing::Values(TextArgumentRow{"Unterminated", "n[3] = 'p'; ChangeTransparency(n, 0.5);",
                                      "READ: attempted beyond allowed access area\n"},
                      TextArgumentRow{"Null", "ChangeTransparency(0, 0.5);",
                                      "READ: attempted beyond allowed access area\n"},
                      TextArgumentRow{"PastTheStart", "ChangeTransparency(n - 1, 0.5);",
                                      "READ: attempted before allowed access area\n"},
                      TextArgumentRow{"SecondText", "n[3] = 'p'; ChangeAnimation(\"ship\", n, 0);",
                                      "READ: attempted beyond allowed access area\n"}),
    [](const ::testing::TestParamInfo<TextArgumentRow>& info) { return info.param.name; });

TEST_F(EngineBuiltinTest, UnsignedEventBitsPassWhole) {
  Actor* ship = MakeArea("ship");
  game_->SetGameMode(true, false);
  EXPECT_EQ(IntOf("EventDisable(\"ship\", EVENTALL)"), 1);
  EXPECT_EQ(IntOf("EventEnable(\"ship\", EVENTKEYDOWN)"), 1);
  // Everything was disabled first, so exactly the one bit enabled afterwards may be left.
  EXPECT_EQ(ship->EnabledEvents(), static_cast<uint32_t>(256));
}

}  // namespace
