// The global codes of a game: loading, the queue of an appended game, and
// the refusals that keep pieces from stepping on each other.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "binding/global_code.h"
#include "engine/game.h"
#include "engine/game_file.h"
#include "script/data_cells.h"
#include "script/function_types.h"
#include "script/symbols.h"
#include "tests/binding/binding_fixture.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"
#include "tools/game_strings.h"
#include "utils/string.h"

namespace {

// Each test feeds pieces of global code either through Load, as a game file's records, or through
// Apply, as a single change, then looks at the interpreter's symbols, the record kept for each
// code, the message text and the values scripts read. The records, the pending queue and the
// string-form flags are reached through free functions and outlive a test, so set-up and tear-down
// both reset them. Comparing SymbolNames before and after a step shows names left behind or lost,
// while RecordSymbols shows which code is held to own a name.
class GlobalCodeTest : public BindingFixture {
protected:
  void SetUp() override {
    BindingFixture::SetUp();
    ForgetAllGlobalCodes();
    PendingGlobalCodes().Clear();
    SetForm(GameStringForm::kLengthPrefixed);
  }

  void TearDown() override {
    ForgetAllGlobalCodes();
    PendingGlobalCodes().Clear();
    SetForm(GameStringForm::kLengthPrefixed);
    // Tests of the queue switch this on and leave it on; a later test would then find its codes
    // queued instead of compiled.
    game_->SetEmbeddedGame(false);
    BindingFixture::TearDown();
  }

  // Two flags express three forms: length-prefixed is true and false, NUL-terminated is false and
  // false, scrambled is true and true. Scrambled strings therefore keep the length-prefixed flag,
  // and both flags are written on each call so that nothing of the previous form remains.
  static void SetForm(GameStringForm form) {
    SetLengthPrefixedStrings(form != GameStringForm::kNulTerminated);
    SetScrambledStrings(form == GameStringForm::kScrambled);
  }

  // Writes the codes in the given form and sets the reader to the same form before loading, since
  // the two must agree. The form stays set after the return. A true result says that the records
  // could be read, not that each piece compiled.
  static bool Load(const std::vector<GlobalCodeSpec>& codes,
                   GameStringForm form = GameStringForm::kLengthPrefixed) {
    ByteWriter writer;
    WriteGlobalCodes(writer, codes, form);
    SetForm(form);
    StreamHandle stream = writer.OpenStream();
    return LoadGlobalCodes(stream.get());
  }

  static bool Known(const char* name) { return FindGlobalSymbol(name) != nullptr; }

  // Walks the chain of each bucket in the interpreter's symbol table. The result is a set of names
  // alone, so comparing two of them finds added or lost names but not changed values or types.
  static std::set<std::string> SymbolNames() {
    std::set<std::string> names;
    for (const Symbol* chain : symbolTable().buckets) {
      for (const Symbol* symbol = chain; symbol != nullptr; symbol = symbol->next) {
        names.insert(symbol->name);
      }
    }
    return names;
  }

  // The names the record of this code lists as its own, whether or not the interpreter still has
  // them. An empty set can mean a missing record as well as a record without names.
  static std::set<std::string> RecordSymbols(const char* code) {
    std::set<std::string> names;
    GlobalCodeRecord** record = GlobalCodes().Find(String(code));
    if (record != nullptr) {
      ConstHashTableIterator<String, char> walk((*record)->Symbols());
      for (walk.Begin(); !walk.Done(); walk.Next()) {
        names.insert(walk.Key()->Text());
      }
    }
    return names;
  }

  // Loads names whose cells a script then forges, then the next game; 0
  // when the next game plays.
  static int ForgeTheCellsAndLoadAnotherGame() {
    // The first piece gives scripts raw reads and writes at an integer address, and the second
    // declares one name for each kind of cell to be forged. A distinct result from 2 to 7 marks
    // each step that can fail, so the child's exit code tells where it stopped.
    const bool loaded = Load({{"peeks",
                               "#pragma push_unsafeptr\n"
                               "int gpeek(int at) { int *U = (int*)at; return *U; }\n"
                               "int gpoke(int at, int v) { int *U = (int*)at; *U = v; return 0; }\n"
                               "#pragma pop_ptr\n"},
                              {"names",
                               "int gkept = 1; int gfake[4] = { 4, 5, 0x41414140, 0x4141 };"
                               "int gvictim(void) { return 7; } int gproto(void); char garr[16];"
                               "struct GS { int a; int b; } gs; union GU { int a; char c[8]; } gu;"
                               "int gholder(void) { static int st[4]; return ++st[0]; }"}});
    if (!loaded) return 2;
    // The address of a name's cell as scripts see it, or 0 when the name or its cell is missing;
    // the loop below turns that 0 into result 4 before anything is written there.
    auto cellAt = [](const char* name) {
      const Symbol* symbol = FindGlobalSymbol(name);
      return symbol != nullptr && globalCellOf(symbol) != nullptr
                 ? scriptAddress(globalCellOf(symbol))
                 : 0u;
    };
    // A static local has no global name to look up, so its cell is reached through the function's
    // type: the first entry of its statics is an index into the global cells.
    const Symbol* holder = FindGlobalSymbol("gholder");
    const FunctionInfo* info = holder != nullptr ? functionInfoOf(holder->type) : nullptr;
    if (info == nullptr || info->staticCount != 1) return 3;
    const uint32_t staticAt = scriptAddress(&dataCells().globalCells[info->statics[0]]);
    // This is script text, evaluated at each forging: it reads the word 16 bytes into the cell of
    // gkept, so the aggregates and the static array get a word that belongs to another name.
    const std::string keptType = "gpeek(" + std::to_string(cellAt("gkept") + 16) + ")";
    const std::string fake = "(int)gfake";
    // The two function names are made to point at the script's own array gfake; the three
    // aggregates and the static array get the word taken from gkept.
    const std::pair<uint32_t, std::string> forgeries[] = {
        {cellAt("gvictim"), fake}, {cellAt("gproto"), fake}, {cellAt("garr"), keptType},
        {cellAt("gs"), keptType},  {cellAt("gu"), keptType}, {staticAt, keptType},
    };
    for (const auto& [at, word] : forgeries) {
      if (at == 0) return 4;
      IntOf("gpoke(" + std::to_string(at) + ", " + word + ")");
    }
    // This load has to forget the names whose cells were just overwritten. Afterwards bump() must
    // give 2 + 40 = 42, which shows that new variables and functions still work.
    if (!Load({{"next", "int beta = 2; int bump(void) { return beta + 40; }"}})) return 5;
    if (Known("gvictim") || Known("garr") || !Known("beta")) return 6;
    return IntOf("bump()") == 42 ? 0 : 7;
  }

  // The text comes before the name here, the reverse of GlobalCodeSpec. With check left false,
  // names held by other codes are not looked for.
  static bool Apply(const char* text, const char* name, bool check = false) {
    return GlobalCodeManager().Apply(String(text), String(name), check);
  }
};

class GlobalCodeFormTest : public GlobalCodeTest,
                           public ::testing::WithParamInterface<GameStringForm> {};

TEST_P(GlobalCodeFormTest, EveryCodeIsCompiledWithTheNamesItAdded) {
  ASSERT_TRUE(Load({{"helpers", "int twice(int n) { return n * 2; }"}, {"state", "int lives = 3;"}},
                   GetParam()))
      << SDL_GetError();
  // Load left the reader in the row's form; the checks below run in the default one.
  SetForm(GameStringForm::kLengthPrefixed);
  EXPECT_EQ(IntOf("twice(lives)"), 6);
  EXPECT_EQ(RecordSymbols("helpers"), std::set<std::string>{"twice"});
  EXPECT_EQ(RecordSymbols("state"), std::set<std::string>{"lives"});
}

INSTANTIATE_TEST_SUITE_P(Forms, GlobalCodeFormTest,
                         ::testing::Values(GameStringForm::kLengthPrefixed,
                                           GameStringForm::kNulTerminated,
                                           GameStringForm::kScrambled));

TEST_F(GlobalCodeTest, ACodeWithAnErrorIsLeftOutAndTheNextStillCompiles) {
  // Taken before the load, so that a half-compiled piece leaving any name behind shows as a
  // difference.
  const std::set<std::string> before = SymbolNames();
  ASSERT_TRUE(Load({{"broken", "int half(int n) { return n / 2 }"}}));
  EXPECT_EQ(SymbolNames(), before) << "the failed unit is rolled back";
  EXPECT_EQ(GlobalCodes().Find(String("broken")), nullptr);
  EXPECT_NE(GlobalCodeMessage().Find("Error:"), String::npos);

  // The broken piece goes first, so fine is reached only if the load carries on past the error.
  ASSERT_TRUE(Load({{"broken", "int half(int n) { return n / 2 }"}, {"fine", "int fine = 4;"}}));
  EXPECT_EQ(IntOf("fine"), 4);
  EXPECT_FALSE(Known("half"));
}

// The second return draws a warning without stopping the compile, so the piece must still get its
// record and early() must return 1.
TEST_F(GlobalCodeTest, AWarningAloneLetsACodeIn) {
  ASSERT_TRUE(Apply("int early() { return 1; return 2; }", "warned"));
  EXPECT_NE(GetScriptError().Find("Warning:"), String::npos) << GetScriptError().Text();
  EXPECT_EQ(RecordSymbols("warned"), std::set<std::string>{"early"});
  EXPECT_EQ(IntOf("early()"), 1);
}

// The raw bytes of a damaged block of codes, and the string form the reader is set to before it
// meets them.
struct DamagedRow {
  const char* name;
  GameStringForm form;
  std::vector<uint8_t> bytes;
};

class DamagedGlobalCodeTest : public GlobalCodeTest,
                              public ::testing::WithParamInterface<DamagedRow> {};

TEST_P(DamagedGlobalCodeTest, FailsTheLoadWithAnErrorText) {
  const DamagedRow& row = GetParam();
  SetForm(row.form);
  StreamHandle stream = OpenMemoryStream(row.bytes);
  // Cleared first, so that an error text left by an earlier call cannot satisfy the check below.
  SDL_ClearError();
  EXPECT_FALSE(LoadGlobalCodes(stream.get()));
  EXPECT_STRNE(SDL_GetError(), "");
  EXPECT_TRUE(GlobalCodes().IsEmpty());
}

// The count is written as given and not taken from the strings, so it can promise more than
// follows. Strings go in pairs of name and text: a count of 3 with four strings holds two whole
// codes and lacks the third.
std::vector<uint8_t> Record(uint16_t count, const std::vector<std::string>& strings,
                            GameStringForm form) {
  ByteWriter writer;
  writer.U16(count);
  for (const std::string& text : strings) {
    WriteGameString(writer, text, form);
  }
  return writer.Bytes();
}

// Takes its argument by value, so the caller's bytes stay whole. The vector must not be empty.
std::vector<uint8_t> WithoutLastByte(std::vector<uint8_t> bytes) {
  bytes.pop_back();
  return bytes;
}

// The rows break off at different depths: inside the two-byte count, after fewer codes than
// counted, between a name and its text, and within the text. In the NUL-terminated form the byte
// cut off is the terminator itself.
INSTANTIATE_TEST_SUITE_P(
    Rows, DamagedGlobalCodeTest,
    ::testing::Values(
        DamagedRow{"NoCount", GameStringForm::kLengthPrefixed, {0x01}},
        DamagedRow{"CountBeyondTheData", GameStringForm::kLengthPrefixed,
                   Record(40000, {"a", "int a;"}, GameStringForm::kLengthPrefixed)},
        DamagedRow{"TextMissing", GameStringForm::kLengthPrefixed,
                   Record(1, {"a"}, GameStringForm::kLengthPrefixed)},
        DamagedRow{"TextCutShort", GameStringForm::kLengthPrefixed,
                   WithoutLastByte(Record(1, {"a", "int a;"}, GameStringForm::kLengthPrefixed))},
        DamagedRow{"NulFormTextWithoutItsEnd", GameStringForm::kNulTerminated,
                   WithoutLastByte(Record(1, {"a", "int a;"}, GameStringForm::kNulTerminated))},
        DamagedRow{"NulFormThirdCodeMissing", GameStringForm::kNulTerminated,
                   Record(3, {"a", "b", "c", "d"}, GameStringForm::kNulTerminated)}),
    [](const ::testing::TestParamInfo<DamagedRow>& info) { return info.param.name; });

TEST_F(GlobalCodeTest, AnAppendedGameQueuesItsCodesUntilAsked) {
  // With the game marked as embedded, Load only fills the queue: both codes wait there and thrice
  // is unknown until the compile is asked for. Then thrice(coins) is 2 * 3 = 6.
  game_->SetEmbeddedGame(true);
  ASSERT_TRUE(
      Load({{"helpers", "int thrice(int n) { return n * 3; }"}, {"state", "int coins = 2;"}}));
  EXPECT_FALSE(Known("thrice"));
  EXPECT_EQ(PendingGlobalCodes().Count(), 2u);
  CompilePendingGlobalCodes();
  EXPECT_TRUE(PendingGlobalCodes().IsEmpty());
  EXPECT_EQ(IntOf("thrice(coins)"), 6);
  CompilePendingGlobalCodes();
  EXPECT_EQ(IntOf("thrice(coins)"), 6) << "an empty queue changes nothing";
}

// A repeated name is no change of the piece: the first that compiles stays,
// queued or not.
TEST_F(GlobalCodeTest, ARepeatedNameKeepsItsFirstPieceThatCompiles) {
  // The first text is a syntax error, so it must not claim the name lib; the second compiles and
  // claims it, and the third then comes too late.
  const std::vector<GlobalCodeSpec> codes = {
      {"lib", "int first = 1 +;"}, {"lib", "int second = 2;"}, {"lib", "int third = 3;"}};
  for (const bool appended : {false, true}) {
    game_->SetEmbeddedGame(appended);
    ASSERT_TRUE(Load(codes));
    // Does the compiling in the appended round; in the direct round the codes were compiled by
    // Load already, and the outcome must be the same.
    CompilePendingGlobalCodes();
    EXPECT_FALSE(Known("first")) << appended;
    EXPECT_EQ(IntOf("second"), 2) << appended;
    EXPECT_FALSE(Known("third")) << appended;
    EXPECT_EQ(RecordSymbols("lib"), std::set<std::string>{"second"}) << appended;
  }
}

TEST_F(GlobalCodeTest, ANewLoadForgetsTheCodesOfTheLastGame) {
  ASSERT_TRUE(Load({{"first", "int alpha = 1;"}}));
  ASSERT_TRUE(Known("alpha"));
  ASSERT_TRUE(Load({{"second", "int beta = 2;"}}));
  EXPECT_FALSE(Known("alpha"));
  EXPECT_TRUE(Known("beta"));
  EXPECT_EQ(GlobalCodes().Count(), 1u);
}

// A game's scripts may write the cells that show a function's body or an
// aggregate's block, naming records of other names or blocks of their own;
// the next load forgets those names and frees only what the host made for
// them, so the game plays on. Run in a child: a host that trusted the words
// would crash.
TEST_F(GlobalCodeTest, ALoadAfterScriptsForgedTheCellsOfTheLastGameFreesOnlyItsOwnBlocks) {
  // The result becomes the child's exit code, so the forged cells stay out of this process and a
  // crash fails only this test.
  EXPECT_EXIT(std::exit(ForgeTheCellsAndLoadAnotherGame()), ::testing::ExitedWithCode(0), "");
}

// Many codes of one pattern, their names crowding a few chains: each name
// holds its own value and function, a repeated code name keeps its first
// piece, a checked piece that takes a name of one of them is refused (and
// the code it belongs to compiled again), and
// the next load forgets them all, reusing the cells they held.
TEST_F(GlobalCodeTest, ManyCodesOfOnePatternKeepTheirOwnNames) {
  constexpr int32_t kCodes = 600;
  std::vector<GlobalCodeSpec> codes;
  for (int32_t i = 0; i < kCodes; ++i) {
    const std::string n = std::to_string(i);
    codes.push_back({"code" + n, "int g" + n + " = " + n + ";\nint f" + n + "() { return g" + n +
                                     " + 1; }\nchar *w" + n + " = \"text " + n + "\";"});
  }
  codes.push_back({"code7", "int g7 = -1;"});
  // Of the 601 pieces loaded, the last repeats code7, so 600 records remain and g7 keeps the value
  // 7 instead of -1.
  ASSERT_TRUE(Load(codes));
  EXPECT_EQ(GlobalCodes().Count(), size_t(kCodes));
  // Steps of 37 sample 17 codes, from 0 to 592. For code 37, g37 is 37, f37() is 38 and w37 reads
  // "text 37".
  for (int32_t i = 0; i < kCodes; i += 37) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(IntOf("g" + n), i) << n;
    EXPECT_EQ(IntOf("f" + n + "()"), i + 1) << n;
    EXPECT_EQ(IntOf("strcmp(w" + n + ", \"text " + n + "\") == 0"), 1) << n;
  }
  EXPECT_EQ(IntOf("g7"), 7);
  EXPECT_EQ(RecordSymbols("code300"), (std::set<std::string>{"g300", "f300", "w300"}));
  // A name gone missing from the interpreter is still its code's.
  Run(":rm g450");
  EXPECT_FALSE(Apply("int g450 = 2; int intruding = 3;", "intruder", true));
  EXPECT_STREQ(GlobalCodeMessage().Text(), "'g450' already defined in 'code450'\n");
  EXPECT_FALSE(Known("intruding"));
  EXPECT_EQ(IntOf("g450"), 450);

  // Taken while all the codes are loaded. The count must be the same after the next load, which
  // shows that beta went into a freed cell and did not extend the array.
  const int32_t cells = dataCells().globalCount;
  ASSERT_TRUE(Load({{"other", "int beta = 2;"}}));
  for (int32_t i = 0; i < kCodes; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_FALSE(Known(("g" + n).c_str()) || Known(("f" + n).c_str()) || Known(("w" + n).c_str()))
        << n;
  }
  EXPECT_EQ(IntOf("beta"), 2);
  EXPECT_EQ(dataCells().globalCount, cells);
}

TEST_F(GlobalCodeTest, ANameAnotherCodeHoldsIsRefusedWhenChecked) {
  ASSERT_TRUE(Apply("int shared = 1;", "owner"));
  // The owner's name went missing from the interpreter, so a new code may
  // declare it again: the check still knows whose it is.
  Run(":rm shared");
  ASSERT_FALSE(Known("shared"));
  EXPECT_FALSE(Apply("int shared = 2; int extra = 3;", "intruder", true));
  EXPECT_STREQ(GlobalCodeMessage().Text(), "'shared' already defined in 'owner'\n");
  EXPECT_FALSE(Known("extra"));
  EXPECT_EQ(IntOf("shared"), 1) << "the owner is compiled again";
  EXPECT_EQ(GlobalCodes().Find(String("intruder")), nullptr);

  // The refusal above compiled the owner again and brought shared back, so it has to be removed
  // once more before the unchecked piece can declare it.
  Run(":rm shared");
  EXPECT_TRUE(Apply("int shared = 2;", "unchecked")) << "without the check it goes in";
}

// The new text lacks a semicolon. After the refusal both the running function and the text in the
// record must be the old ones, or the two would disagree at the next rebuild.
TEST_F(GlobalCodeTest, AChangeThatDoesNotCompileKeepsTheOldText) {
  ASSERT_TRUE(Apply("int level() { return 1; }", "levels"));
  EXPECT_FALSE(Apply("int level() { return 2 }", "levels"));
  EXPECT_NE(GlobalCodeMessage().Find("Error:"), String::npos);
  EXPECT_EQ(IntOf("level()"), 1);
  EXPECT_STREQ((*GlobalCodes().Find(String("levels")))->Text().Text(), "int level() { return 1; }");
}

TEST_F(GlobalCodeTest, AChangeThatBreaksAnotherCodeIsRefused) {
  ASSERT_TRUE(Apply("int base = 1;", "base"));
  ASSERT_TRUE(Apply("int derived() { return base + 1; }", "derived"));
  // The new text compiles by itself but no longer declares base, which derived needs. The whole
  // change is undone: renamed disappears, base returns and derived() is again 1 + 1 = 2.
  EXPECT_FALSE(Apply("int renamed = 5;", "base"));
  EXPECT_STREQ(GlobalCodeMessage().Text(), "This modification can cause error on:\n\nderived\n");
  EXPECT_FALSE(Known("renamed"));
  EXPECT_EQ(IntOf("derived()"), 2);
  EXPECT_EQ(RecordSymbols("base"), std::set<std::string>{"base"});
}

TEST_F(GlobalCodeTest, AnAcceptedChangeRebuildsTheCodesThatUseIt) {
  ASSERT_TRUE(Apply("int base = 1;", "base"));
  ASSERT_TRUE(Apply("int derived() { return base + 1; }", "derived"));
  // Here base is still declared, so derived can be built again on top of it and gives 10 + 1 = 11.
  // The new name more joins the record of base, and derived's record keeps its single name.
  EXPECT_TRUE(Apply("int base = 10; int more = 1;", "base"));
  EXPECT_EQ(IntOf("derived()"), 11) << "the other code reads the new variable";
  EXPECT_EQ(RecordSymbols("base"), (std::set<std::string>{"base", "more"}));
  EXPECT_EQ(RecordSymbols("derived"), std::set<std::string>{"derived"});
}

}  // namespace

namespace {

// A piece that uses the actor type, given too little memory at each of its
// allocations in turn: the piece is refused with the out-of-memory message
// and the names are as before, and with memory to spare it goes in.
TEST_F(GlobalCodeTest, APieceThatFindsTheHeapFullIsRefusedCleanly) {
  const GlobalCodeSpec piece = {
      "actors",
      "Actor *kept;\nint speedOf(Actor *a) { return (int)a->xvelocity + kept != 0; }\n"
      "struct pair { Actor *first; int n; } pairs[2];\nint count = 2;"};
  // A first run with enough memory counts the allocations the piece makes, which sets how many
  // rounds the loop needs. It also proves that the piece itself compiles.
  const int64_t before = trackedAllocationCount();
  ASSERT_TRUE(
      GlobalCodeManager().Apply(String(piece.text.c_str()), String(piece.name.c_str()), false))
      << GlobalCodeMessage().Text();
  const int64_t total = trackedAllocationCount() - before;
  ForgetAllGlobalCodes();
  // The baseline is taken after the trial piece is forgotten, so its names are not part of it.
  const std::set<std::string> names = SymbolNames();
  for (int64_t nth = 1; nth <= total; ++nth) {
    // Arms a failure at the nth allocation, counting from 1. It is switched off with 0 straight
    // after the attempt, so that the checks and the second attempt run with memory to spare.
    failTrackedAllocation(nth);
    const bool in =
        GlobalCodeManager().Apply(String(piece.text.c_str()), String(piece.name.c_str()), false);
    failTrackedAllocation(0);
    if (in) {
      // The failed allocation came after the compile, in the bookkeeping.
      ForgetAllGlobalCodes();
    } else {
      EXPECT_NE(GlobalCodeMessage().Find("Out of script memory"), String::npos)
          << "allocation " << nth << ": " << GlobalCodeMessage().Text();
    }
    // Holds for both branches, since a piece that got in was forgotten again. It is an assertion
    // that stops the test, because a leftover name would spoil the rounds that follow.
    ASSERT_EQ(SymbolNames(), names) << "allocation " << nth;
    // The same piece must go in right after the failure, which shows that the refused attempt left
    // nothing that blocks it.
    ASSERT_TRUE(
        GlobalCodeManager().Apply(String(piece.text.c_str()), String(piece.name.c_str()), false))
        << "allocation " << nth << ": " << GlobalCodeMessage().Text();
    // Multiplying by 0 keeps the value at 2 while the expression still needs kept to be declared.
    EXPECT_EQ(IntOf("count + sizeof(kept) * 0"), 2);
    // Each round must start without the piece, or the next Apply would be a change to an existing
    // code and make other allocations.
    ForgetAllGlobalCodes();
  }
}

}  // namespace
