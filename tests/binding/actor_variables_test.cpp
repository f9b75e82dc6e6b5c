/*
 * Feeds tables of user variables and fake actors to the binding, then compares what compiled
 * scripts see with what the engine side holds. One half reads a table through ReadUserVariables,
 * which extends the actor type past its fixed 496 bytes, and checks offsets and sizes from both
 * sides. The other half binds actor names to actors' blocks and reads them back through script
 * text. The symbol table, the user-variable map and the shared actor blocks outlive a single read,
 * so a test that declares a script global of its own also forgets it.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/engine_api.h"
#include "engine/actor.h"
#include "engine/actor_vars.h"
#include "engine/game_file.h"
#include "tests/binding/binding_fixture.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"

namespace {

class ActorVariablesTest : public BindingFixture {
protected:
  // Without the reset, members declared by one test would still extend the actor type in the next,
  // and checks that expect the bare 496 bytes would depend on the test order.
  void TearDown() override {
    ResetUserVariables();
    BindingFixture::TearDown();
  }

  static bool Read(const std::vector<uint8_t>& bytes) {
    StreamHandle stream = OpenMemoryStream(bytes);
    // Cleared after the stream is opened, so any message found later was left by this read and not
    // by an earlier row of a loop.
    SDL_ClearError();
    return ReadUserVariables(stream.get());
  }

  // Encodes the list with the game file writer, so the record structure is well formed; bytes that
  // are cut short have to go to Read directly.
  static bool ReadVariables(const std::vector<UserVariableSpec>& variables) {
    ByteWriter writer;
    WriteUserVariables(writer, variables);
    return Read(writer.Bytes());
  }

  // Where the interpreter puts a member of the actor type, and a plain name
  // from the event block's start.
  static int32_t MemberOffset(const std::string& member) {
    // The casts to char * make the script's pointer difference count bytes, which is the unit of
    // the engine's offsets.
    return IntOf("(char *)&collide." + member + " - (char *)&collide");
  }
  // Measures from x, so the result is an offset into the block only as long as x is the first
  // member; the first row of the layout test holds that to 0.
  static int32_t PlainOffset(const std::string& name) {
    return IntOf("(char *)&" + name + " - (char *)&x");
  }
};

TEST_F(ActorVariablesTest, HeadLiesWhereTheEngineWritesIt) {
  struct Row {
    const char* field;
    int32_t offset;
  };
  // Literal offsets, so a change of layout on either side shows here. The last field starts at 492
  // and the head ends at 496, a multiple of 8, so the first user variable follows without a gap.
  const Row rows[] = {
      {"x", 0},
      {"transp", 72},
      {"animpos", 96},
      {"animindex", 104},
      {"nframes", 108},
      {"angle", 112},
      {"diretional_velocity", 136},
      {"width", 144},
      {"textNumber", 152},
      {"text", 160},
      {"name", 416},
      {"clonename", 449},
      {"cloneindex", 492},
  };
  for (const Row& row : rows) {
    // A script can reach a field as a member or by its plain name, and both ways must give the
    // same byte.
    EXPECT_EQ(MemberOffset(row.field), row.offset) << row.field;
    EXPECT_EQ(PlainOffset(row.field), row.offset) << row.field;
  }
  EXPECT_EQ(IntOf("sizeof(Actor)"), 496);
  EXPECT_EQ(GetActorVarsSize(), 496u);
}

TEST_F(ActorVariablesTest, OneLongMakesA504ByteBlock) {
  ASSERT_TRUE(ReadVariables({{"lives", kUserLong}})) << SDL_GetError();
  // 504 holds for either size of long: 496 + 4 is rounded up to the next multiple of 8, and 496 +
  // 8 is already there.
  EXPECT_EQ(GetActorVarsSize(), 504u);
  EXPECT_EQ(UserVariableOffset("lives"), 496);
  EXPECT_EQ(IntOf("sizeof(Actor)"), 504);
  EXPECT_EQ(MemberOffset("lives"), 496);
  EXPECT_EQ(PlainOffset("lives"), 496);
  // A plain name writes to the event block, so the value is looked for there, at the raw byte
  // offset.
  ASSERT_EQ(Run("lives = 7;"), "");
  int32_t stored = 0;
  std::memcpy(&stored, reinterpret_cast<unsigned char*>(EventActorBlock()) + 496, 4);
  EXPECT_EQ(stored, 7);
}

TEST_F(ActorVariablesTest, UserVariablesLieWhereTheInterpreterPutsThem) {
  // Longs followed by longs and strings, where a fixed 8-byte long would
  // drift away from the interpreter's members.
  ASSERT_TRUE(ReadVariables({{"lives", kUserLong},
                             {"ammo", kUserLong},
                             {"label", kUserString},
                             {"speed", kUserDouble},
                             {"level", kUserLong}}))
      << SDL_GetError();
  // The expected offsets come from the interpreter itself, so the test follows its sizes and
  // alignment instead of repeating them.
  for (const char* name : {"lives", "ammo", "label", "speed", "level"}) {
    EXPECT_EQ(UserVariableOffset(name), MemberOffset(name)) << name;
    EXPECT_EQ(UserVariableOffset(name), PlainOffset(name)) << name;
  }
  EXPECT_EQ(static_cast<int32_t>(GetActorVarsSize()), IntOf("sizeof(Actor)"));
  // The list ends with a long after a double, so the total may need padding at its end to remain a
  // multiple of 8.
  EXPECT_EQ(GetActorVarsSize() % 8, 0u);
  EXPECT_EQ(UserVariableSlots().Count(), 5u);
}

TEST_F(ActorVariablesTest, StringVariableTakes256Bytes) {
  ASSERT_TRUE(ReadVariables({{"title", kUserString}})) << SDL_GetError();
  EXPECT_EQ(GetActorVarsSize(), 496u + 256u);
  // A size of 256 shows that scripts see an array inside the block; a pointer member would give
  // the size of a pointer.
  EXPECT_EQ(IntOf("sizeof(title)"), 256);
  ASSERT_EQ(Run("strcpy(title, \"won\");"), "");
  EXPECT_STREQ(reinterpret_cast<const char*>(EventActorBlock()) + 496, "won");
}

TEST_F(ActorVariablesTest, NamesThatCannotBeMembersDeclareNothing) {
  // Bad entries are skipped without failing the read. Only "ok" adds anything: 496 + 8 for its
  // double is 504.
  ASSERT_TRUE(ReadVariables({{"ok", kUserDouble},
                             {"bad; int injected", kUserLong},
                             {"9lives", kUserLong},
                             {"transp", kUserLong},
                             {"odd", 7}}))
      << SDL_GetError();
  EXPECT_EQ(GetActorVarsSize(), 504u);
  // Pasted into a declaration, the name with the semicolon would end one member and begin another
  // called injected.
  EXPECT_EQ(FindGlobalSymbol("injected"), nullptr);
  EXPECT_EQ(FindGlobalSymbol("odd"), nullptr);
  EXPECT_NE(FindGlobalSymbol("ok"), nullptr);
  // A user variable named like a fixed field must not move that field away from where the engine
  // writes it.
  EXPECT_EQ(MemberOffset("transp"), 72);
}

TEST_F(ActorVariablesTest, NameEndsAtItsFirstNul) {
  // The length of 10 covers "speed", the NUL and "junk". Without it the string would already end
  // at the NUL and the reader would have nothing to cut.
  ASSERT_TRUE(ReadVariables({{std::string("speed\0junk", 10), kUserDouble}})) << SDL_GetError();
  EXPECT_EQ(UserVariableOffset("speed"), 496);
}

TEST_F(ActorVariablesTest, DamagedRecordsFailTheRead) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A table is a two-byte count, low byte first, then for each variable a two-byte name length,
  // the name and one byte of kind. The third row announces 65535 variables but brings one; the
  // fourth announces a name of 16 bytes with 3 left.
  const std::vector<Row> rows = {
      {"empty", {}},
      {"count cut short", {1}},
      {"count beyond the bytes", {0xFF, 0xFF, 1, 0, 'a', 0}},
      {"name past the end", {1, 0, 0x10, 0, 'a', 'b', 0}},
      {"kind missing", {1, 0, 1, 0, 'a'}},
      {"second variable cut short", {2, 0, 1, 0, 'a', 0, 1}},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(Read(row.bytes)) << row.name;
    EXPECT_STRNE(SDL_GetError(), "") << row.name;
  }
}

// Names of one pattern crowd a few chains of the interpreter's table; every
// one still lies where the member of its name lies, in the order of the
// user-variable map, and leaves with its game.
TEST_F(ActorVariablesTest, ManyVariablesOfOnePatternLieWhereTheirMembersLie) {
  std::vector<UserVariableSpec> variables;
  for (int32_t i = 0; i < 400; ++i) {
    // The kinds 0, 1 and 2 take turns, so neighbours differ in size and an offset cannot be
    // guessed from the index alone.
    variables.push_back({"u" + std::to_string(i), static_cast<uint8_t>(i % 3)});
  }
  ASSERT_TRUE(ReadVariables(variables)) << SDL_GetError();
  EXPECT_EQ(UserVariableSlots().Count(), variables.size());
  int32_t previous = -1;
  for (uint32_t i = 0; i < UserVariableSlots().Count(); ++i) {
    const int32_t offset = static_cast<int32_t>(UserVariableSlots().At(i)->offset);
    // Strictly rising offsets also prove that no two variables start at the same byte. Starting
    // from -1 lets the first slot pass at any valid offset.
    EXPECT_GT(offset, previous) << "slot " << i;
    previous = offset;
  }
  // A step of 7 still meets the three kinds in turn, because 7 leaves 1 when divided by 3: u0, u7
  // and u14 have kinds 0, 1 and 2.
  for (int32_t i = 0; i < 400; i += 7) {
    const std::string name = "u" + std::to_string(i);
    EXPECT_EQ(UserVariableOffset(name.c_str()), MemberOffset(name)) << name;
    EXPECT_EQ(UserVariableOffset(name.c_str()), PlainOffset(name)) << name;
  }
  // u7 is in both tables, so its old symbol must be replaced: an offset kept from the first table
  // would not be 496.
  ASSERT_TRUE(ReadVariables({{"u7", kUserDouble}})) << SDL_GetError();
  EXPECT_EQ(MemberOffset("u7"), 496);
  EXPECT_EQ(PlainOffset("u7"), 496);
  for (int32_t i = 0; i < 400; ++i) {
    const std::string name = "u" + std::to_string(i);
    if (i != 7) {
      EXPECT_EQ(FindGlobalSymbol(name.c_str()), nullptr) << name;
    }
  }
  ResetUserVariables();
  EXPECT_EQ(FindGlobalSymbol("u7"), nullptr);
}

TEST_F(ActorVariablesTest, SecondGameForgetsTheFirstGamesVariables) {
  ASSERT_TRUE(ReadVariables({{"first", kUserLong}})) << SDL_GetError();
  ASSERT_TRUE(ReadVariables({{"second", kUserDouble}})) << SDL_GetError();
  EXPECT_EQ(FindGlobalSymbol("first"), nullptr);
  // -1 is the answer for a name the current table lacks; 0 would be a real offset, that of x.
  EXPECT_EQ(UserVariableOffset("first"), -1);
  EXPECT_EQ(MemberOffset("second"), 496);
  ResetUserVariables();
  EXPECT_EQ(FindGlobalSymbol("second"), nullptr);
  EXPECT_EQ(GetActorVarsSize(), 496u);
  EXPECT_EQ(IntOf("sizeof(Actor)"), 496);
}

TEST_F(ActorVariablesTest, RebuildLetsCollideReachTheNewMembers) {
  ASSERT_TRUE(ReadVariables({{"score", kUserLong}})) << SDL_GetError();
  ASSERT_EQ(Run("collide.score = 3;"), "");
  int32_t stored = 0;
  // With no actor bound to it, collide stands for the default block, so the write is looked for
  // there and not in the event block.
  std::memcpy(&stored, reinterpret_cast<unsigned char*>(DefaultActorBlock()) + 496, 4);
  EXPECT_EQ(stored, 3);
}

TEST_F(ActorVariablesTest, SharedBlocksKeepTheirPlaceAndZeroWhatGrowingAdds) {
  // Taken before the type grows. Script names hold the addresses of these blocks, so growing must
  // not move them.
  stActorVars* const blocks[] = {DefaultActorBlock(), InvalidActorBlock(), EventActorBlock()};
  ASSERT_TRUE(ReadVariables({{"big", kUserString}})) << SDL_GetError();
  // Fills the added part with a visible value before shrinking and growing again. As the block
  // stays in place, the x bytes would show up again if growing did not clear them.
  std::memset(reinterpret_cast<unsigned char*>(EventActorBlock()) + 496, 'x', 256);
  ResetUserVariables();
  ASSERT_TRUE(ReadVariables({{"big", kUserString}})) << SDL_GetError();
  EXPECT_EQ(DefaultActorBlock(), blocks[0]);
  EXPECT_EQ(InvalidActorBlock(), blocks[1]);
  EXPECT_EQ(EventActorBlock(), blocks[2]);
  const unsigned char* added = reinterpret_cast<unsigned char*>(EventActorBlock()) + 496;
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(added[i], 0) << i;
  }
}

// ---------------------------------------------------------------------------
// Names of actors

class ActorNamesTest : public ActorVariablesTest {
protected:
  // Copies the member into the event block's x and reads it there. A script that fails would leave
  // the x of an earlier call, which is why the messages are checked first.
  static double XThrough(const std::string& name) {
    ClearScriptError();
    runScriptText(("x = " + name + ".x;").c_str());
    EXPECT_EQ(GetScriptError().Length(), 0) << name;
    return EventActorBlock()->x;
  }
};

TEST_F(ActorNamesTest, BindingDeclaresOnceAndThenRepoints) {
  FakeActor* first = MakeActor("hero");
  FakeActor* second = MakeActor("hero", 1);
  first->Vars()->x = 11;
  second->Vars()->x = 22;
  // Gives the default block a value neither actor has, so the fallback after unbinding can be told
  // from a stale binding.
  DefaultActorBlock()->x = 0;
  BindActorVariables(first, nullptr);
  EXPECT_EQ(XThrough("hero"), 11);
  BindActorVariables(second, nullptr);
  EXPECT_EQ(XThrough("hero"), 22);
  UnbindActorVariables("hero");
  EXPECT_EQ(XThrough("hero"), 0);
}

// Actors of names of one pattern, whose symbols share chains: each name
// reaches its own actor, a released one falls back to the default block
// while its neighbours keep theirs, and binding again only re-points.
TEST_F(ActorNamesTest, NamesSharingChainsEachReachTheirOwnActor) {
  constexpr int32_t kActors = 300;
  std::vector<FakeActor*> actors;
  for (int32_t i = 0; i < kActors; ++i) {
    actors.push_back(MakeActor(("r" + std::to_string(i)).c_str()));
    // Every actor gets its own x, so a name that reaches a neighbour in the same chain is noticed:
    // r7 must give 1007.
    actors.back()->Vars()->x = 1000 + i;
    ASSERT_TRUE(BindActorVariables(actors.back(), nullptr)) << i;
  }
  DefaultActorBlock()->x = -1;
  for (int32_t i = 0; i < kActors; i += 2) {
    ReleaseActorVariables(actors[static_cast<size_t>(i)]);
  }
  // A new declaration would advance this id, so an unchanged value after the loop proves that
  // binding again reused the symbols.
  const int64_t symbols = nextSymbolId();
  for (int32_t i = 1; i < kActors; i += 2) {
    ASSERT_TRUE(BindActorVariables(actors[static_cast<size_t>(i)], nullptr)) << i;
  }
  EXPECT_EQ(nextSymbolId(), symbols);
  // Steps of 5 alternate between even and odd: r0 gives -1 from the default block, r5 gives 1005,
  // r10 gives -1 again.
  for (int32_t i = 0; i < kActors; i += 5) {
    const std::string name = "r" + std::to_string(i);
    EXPECT_EQ(XThrough(name), i % 2 == 0 ? -1 : 1000 + i) << name;
  }
}

TEST_F(ActorNamesTest, DestroyedActorsNamesFallBackToTheDefaultBlock) {
  FakeActor* enemy = MakeActor("enemy");
  FakeActor* other = MakeActor("enemy", 1);
  enemy->Vars()->x = 5;
  other->Vars()->x = 6;
  DefaultActorBlock()->x = -1;
  BindActorVariables(enemy, nullptr);
  // The second argument binds the actor under another name beside its own, so releasing it has to
  // let go of both.
  BindActorVariables(enemy, "collide");
  // This actor is also called enemy, so a release that went by name and not by actor would take
  // the binding from the first one.
  ReleaseActorVariables(other);  // holds neither name now
  EXPECT_EQ(XThrough("enemy"), 5);
  EXPECT_EQ(XThrough("collide"), 5);
  ReleaseActorVariables(enemy);
  EXPECT_EQ(XThrough("enemy"), -1);
  EXPECT_EQ(XThrough("collide"), -1);
}

TEST_F(ActorNamesTest, NamesHeldByOtherSymbolsAreLeftAlone) {
  ASSERT_EQ(Run("int lives = 3;"), "");
  FakeActor* actor = MakeActor("lives");
  BindActorVariables(actor, nullptr);
  EXPECT_EQ(IntOf("lives"), 3);
  // Built-in functions, the actor type, a constant and a plain event member: binding must not take
  // over their symbols, and unbinding must not remove them.
  for (const char* name : {"max", "round", "Actor", "PI", "x"}) {
    FakeActor* named = MakeActor(name);
    BindActorVariables(named, nullptr);
    UnbindActorVariables(name);
    EXPECT_NE(FindGlobalSymbol(name), nullptr) << name;
  }
  // The script's PI times 1000 is 3141.593, and the cast drops the fraction.
  EXPECT_EQ(IntOf("(int)(PI * 1000)"), 3141);
  // Other tests declare lives as a user variable, so the global must not stay behind.
  ForgetScriptName("lives");
}

TEST_F(ActorNamesTest, NamesThatAreNoIdentifiersAreNeverDeclared) {
  // Each name breaks the identifier rules in its own way: a space, a semicolon, a comma, a leading
  // digit, a percent sign.
  for (const char* name : {"a b", "x;y", "hero,foe", "1st", "%s"}) {
    FakeActor* actor = MakeActor(name);
    BindActorVariables(actor, nullptr);
    EXPECT_EQ(FindGlobalSymbol(name), nullptr) << name;
  }
}

TEST_F(ActorNamesTest, ForgettingTakesOnlyTheBindingsOwnNames) {
  ASSERT_EQ(Run("int score;"), "");
  FakeActor* hero = MakeActor("hero");
  FakeActor* score = MakeActor("score");
  BindActorVariables(hero, nullptr);
  ForgetActorName(hero);
  // This actor was never bound and its name belongs to the script's int, so forgetting has to
  // check who declared the symbol.
  ForgetActorName(score);
  EXPECT_EQ(FindGlobalSymbol("hero"), nullptr);
  EXPECT_NE(FindGlobalSymbol("score"), nullptr);
  ForgetScriptName("score");
}

TEST_F(ActorNamesTest, LiveActorsStayBoundAcrossARebuild) {
  FakeActor* hero = MakeActor("hero");
  BindActorVariables(hero, nullptr);
  // The type is rebuilt while hero is bound. Its symbol must then have the new type, or hero.power
  // would not compile.
  ASSERT_TRUE(ReadVariables({{"power", kUserDouble}})) << SDL_GetError();
  ASSERT_EQ(Run("hero.power = 2.5; hero.x = 9;"), "");
  EXPECT_EQ(hero->Vars()->x, 9);
  double power = 0;
  // Vars() is asked for again after the rebuild, since an actor's own block, unlike the shared
  // ones, is not shown here to stay in place.
  std::memcpy(&power, reinterpret_cast<unsigned char*>(hero->Vars()) + 496, 8);
  EXPECT_EQ(power, 2.5);
}

TEST_F(ActorNamesTest, ForgetScriptNameSkipsWhatItCannotName) {
  ASSERT_EQ(Run("int keep; int gone;"), "");
  const std::string longName(300, 'k');
  // The argument is taken as one name, not as a list, so neither variable may go. The long name
  // after it was never declared and must pass without effect.
  ForgetScriptName("keep, gone");
  ForgetScriptName(longName.c_str());
  EXPECT_NE(FindGlobalSymbol("keep"), nullptr);
  EXPECT_NE(FindGlobalSymbol("gone"), nullptr);
  ForgetScriptName("gone");
  EXPECT_EQ(FindGlobalSymbol("gone"), nullptr);
  ForgetScriptName("keep");
}

// Whatever a script can declare, the binding can forget: the global codes
// of a game go when the game does.
TEST_F(ActorNamesTest, ForgetScriptNameTakesEveryNameAScriptCanDeclare) {
  const std::string longName(300, 'k');
  for (const std::string& name : {std::string("a$b"), std::string("$lead"), longName}) {
    ASSERT_EQ(Run("int " + name + ";"), "") << name;
    // Proves the declaration worked; otherwise the check after forgetting would pass for a name
    // that never existed.
    ASSERT_NE(FindGlobalSymbol(name.c_str()), nullptr) << name;
    ForgetScriptName(name.c_str());
    EXPECT_EQ(FindGlobalSymbol(name.c_str()), nullptr) << name;
  }
}

}  // namespace
