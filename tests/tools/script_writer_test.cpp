// The writer of stored scripts, user variables and global codes: each field
// the test chose reads back through the engine's own string readers, set as
// the version sets them, and damaged counts land where the readers look.
#include <SDL.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/utils/string_switches.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"
#include "tools/script_writer.h"
#include "utils/game_data.h"
#include "utils/string.h"

namespace {

// Reads the length-prefixed form in which a script's own name and text are stored, even in
// versions whose game strings end at a NUL. A failed read is recorded with EXPECT and the text is
// still returned, because ASSERT cannot be used in a function that returns a value.
std::string ReadLString(SDL_RWops* stream) {
  String text;
  EXPECT_TRUE(text.Read(stream));
  return text.Text();
}

// Unlike ReadLString, this goes through the game string reader, whose form changes with the
// version. The string switches must already be set for the version under test.
std::string ReadName(SDL_RWops* stream) {
  String text;
  EXPECT_TRUE(ReadGameString(stream, text));
  return text.Text();
}

// Every byte of the stream has been read.
bool AtEnd(SDL_RWops* stream) {
  // Consumes a byte when there is one left, so it can only be the last check on a stream.
  uint8_t byte = 0;
  return SDL_RWread(stream, &byte, 1, 1) == 0;
}

struct ScriptVersionRow {
  const char* form;
  uint32_t version;
  // True from version 9 on. It decides whether the test expects a 32-bit count and the names
  // between the text and the end byte.
  bool storesReferencedNames;
};

class StoredScriptWriterTest : public ::testing::TestWithParam<ScriptVersionRow> {};

// Reads the fields in the order they were written. No position is computed: a field of the wrong
// length shifts everything behind it, and the end byte or the check for the end of the stream then
// fails.
TEST_P(StoredScriptWriterTest, FieldsReadBackInTheFormsOfTheVersion) {
  const ScriptVersionRow row = GetParam();
  StoredScriptSpec script;
  script.name = "ex12_7";
  // The text holds a line break and dots, so it shows that the writer neither splits nor rewrites
  // it.
  script.text = "x = x + 1;\ncollide.y = hero.y;";
  script.referencedNames = {"hero", "collide"};
  script.endByte = 0xA5;
  const std::vector<uint8_t> bytes = StoredScriptBytes(script, row.version);
  // Has to stand before the first read, since the readers take the form of the strings from these
  // switches and not from the stream.
  StringSwitches switches(row.version);
  StreamHandle stream = OpenMemoryStream(bytes);
  EXPECT_EQ(ReadLString(stream.get()), "ex12_7") << row.form;
  EXPECT_EQ(ReadLString(stream.get()), script.text) << row.form;
  if (row.storesReferencedNames) {
    EXPECT_EQ(SDL_ReadLE32(stream.get()), 2u) << row.form;
    EXPECT_EQ(ReadName(stream.get()), "hero") << row.form;
    EXPECT_EQ(ReadName(stream.get()), "collide") << row.form;
  }
  EXPECT_EQ(ReadByte(stream.get()), 0xA5) << row.form;
  EXPECT_TRUE(AtEnd(stream.get())) << row.form;
}

// The rows sit on both sides of the changes: 8 and 9 for the arrival of referenced names, 15 and
// 16 for scrambling.
INSTANTIATE_TEST_SUITE_P(
    Versions, StoredScriptWriterTest,
    ::testing::Values(ScriptVersionRow{"named, no referenced names", 2, false},
                      ScriptVersionRow{"last legacy layout", 8, false},
                      ScriptVersionRow{"referenced names up to a NUL", 9, true},
                      ScriptVersionRow{"referenced names length-prefixed", 15, true},
                      ScriptVersionRow{"everything scrambled", 16, true},
                      ScriptVersionRow{"newest", 23, true}),
    [](const ::testing::TestParamInfo<ScriptVersionRow>& info) {
      return "V" + std::to_string(info.param.version);
    });

TEST(StoredScriptWriter, ScrambledNamesDifferFromPlainOnes) {
  StoredScriptSpec script;
  script.name = "ex1";
  script.text = "y = 2;";
  const std::vector<uint8_t> plain = StoredScriptBytes(script, 15);
  const std::vector<uint8_t> scrambled = StoredScriptBytes(script, 16);
  // Scrambling keeps the length. The sizes must match before the same six bytes of both scripts
  // can be compared.
  ASSERT_EQ(plain.size(), scrambled.size());
  // Six bytes are the whole name field: a 2-byte length, "ex1" and its terminator.
  EXPECT_NE(std::vector<uint8_t>(plain.begin(), plain.begin() + 6),
            std::vector<uint8_t>(scrambled.begin(), scrambled.begin() + 6));
}

TEST(StoredScriptWriter, ADamagedCountIsWrittenWhereTheTrueOneWouldBe) {
  StoredScriptSpec script;
  script.name = "ex2";
  script.text = "z;";
  script.referencedNames = {"a"};
  // The largest 32-bit count, while only one name is stored.
  script.referencedCountOverride = 0xFFFFFFFFu;
  StringSwitches switches(23);
  const std::vector<uint8_t> bytes = StoredScriptBytes(script, 23);
  StreamHandle stream = OpenMemoryStream(bytes);
  // The name and the text are read only to move the stream on to the count.
  ReadLString(stream.get());
  ReadLString(stream.get());
  EXPECT_EQ(SDL_ReadLE32(stream.get()), 0xFFFFFFFFu);
  // The true name still follows, so the false count replaces the number and leaves the list as it
  // was.
  EXPECT_EQ(ReadName(stream.get()), "a");
}

TEST(StoredScriptWriter, VersionsBelowTwoNeedTheOldForm) {
  EXPECT_THROW(StoredScriptBytes(StoredScriptSpec{}, kFirstWholeScriptTextVersion - 1),
               std::invalid_argument);
}

// The old form stores three lists, each behind a 16-bit count: lines, values with a 32-bit number
// after each name, and names. The whole-text form has one list behind a 32-bit count, so the two
// need separate readers.
TEST(OldStoredScriptWriter, EveryFieldIsStoredInOrder) {
  OldStoredScriptSpec script;
  script.identifier = "42";
  script.lines = {"hero_x = 3", "y = 4"};
  // Four different bytes, so a wrong byte order cannot go unnoticed.
  script.values = {{"speed", 0x01020304}};
  script.names = {"ignored"};
  script.trailer = 0xCAFEF00D;
  script.endByte = 7;
  const std::vector<uint8_t> bytes = OldStoredScriptBytes(script);
  StringSwitches switches(1);
  StreamHandle stream = OpenMemoryStream(bytes);
  EXPECT_EQ(ReadLString(stream.get()), "42");
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 2);
  EXPECT_EQ(ReadLString(stream.get()), "hero_x = 3") << "stored as written, '_' and all";
  EXPECT_EQ(ReadLString(stream.get()), "y = 4");
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 1);
  EXPECT_EQ(ReadLString(stream.get()), "speed");
  EXPECT_EQ(SDL_ReadLE32(stream.get()), 0x01020304u);
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 1);
  EXPECT_EQ(ReadLString(stream.get()), "ignored");
  EXPECT_EQ(SDL_ReadLE32(stream.get()), 0xCAFEF00Du);
  EXPECT_EQ(ReadByte(stream.get()), 7);
  EXPECT_TRUE(AtEnd(stream.get()));
}

TEST(OldStoredScriptWriter, DamagedCountsReplaceTheTrueOnes) {
  OldStoredScriptSpec script;
  script.identifier = "1";
  // Three different values, so that counts written in the wrong order would show.
  script.lineCountOverride = 0xFFFF;
  script.valueCountOverride = 0xFFFE;
  script.nameCountOverride = 0xFFFD;
  // The lists are empty, so the three counts stand side by side. The last 5 bytes are the 4-byte
  // trailer and the end byte.
  const std::vector<uint8_t> bytes = OldStoredScriptBytes(script);
  // "1" and its terminator behind a u16 length, then the three counts.
  ASSERT_EQ(bytes.size(), 4u + 6u + 5u);
  StreamHandle stream = OpenMemoryStream(bytes);
  ReadLString(stream.get());
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 0xFFFF);
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 0xFFFE);
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 0xFFFD);
}

// The 16-bit length is 5 for "score" and counts no terminator, and none is stored: the byte after
// the last letter is already the kind.
TEST(UserVariableWriter, NamesAreRawAndEachHasItsKind) {
  ByteWriter writer;
  WriteUserVariables(writer, {{"score", 0}, {"speed", 1}, {"label", 2}});
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{3, 0,                              //
                                                  5, 0, 's', 'c', 'o', 'r', 'e', 0,  //
                                                  5, 0, 's', 'p', 'e', 'e', 'd', 1,  //
                                                  5, 0, 'l', 'a', 'b', 'e', 'l', 2}));
}

TEST(UserVariableWriter, ADamagedCountReplacesTheTrueOne) {
  ByteWriter writer;
  WriteUserVariables(writer, {{"hp", 1}}, 0x8000);
  // 0x8000 is stored as 00 80, and the single variable follows unchanged.
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{0x00, 0x80, 2, 0, 'h', 'p', 1}));
}

// Compares two whole game files that differ only in the override, so the test need not know where
// in the file the count lies.
TEST(UserVariableWriter, TheGameFileCarriesTheDamagedCount) {
  GameFileSpec game;
  game.userVariables = {{"hp", 0}};
  GameFileSpec damaged = game;
  damaged.userVariableCountOverride = 9;
  const std::vector<uint8_t> plain = GameFileBytes(game);
  const std::vector<uint8_t> broken = GameFileBytes(damaged);
  ASSERT_EQ(plain.size(), broken.size());
  std::vector<size_t> differences;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] != broken[i]) {
      differences.push_back(i);
    }
  }
  // Must hold before the first element is used. Going from 1 to 9 changes only the low byte of the
  // 16-bit count, hence a single difference.
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(plain[differences[0]], 1);
  EXPECT_EQ(broken[differences[0]], 9);
}

struct GlobalCodeRow {
  const char* form;
  uint32_t version;
};

class GlobalCodeWriterTest : public ::testing::TestWithParam<GlobalCodeRow> {};

// Here the text of a code is read as a game string just like its name, while a stored script keeps
// both in the length-prefixed form in every version.
TEST_P(GlobalCodeWriterTest, NamesAndTextsAreGameStringsOfTheVersion) {
  const GlobalCodeRow row = GetParam();
  ByteWriter writer;
  // The form of the names is passed in explicitly. It has to belong to the same version as the
  // switches below, or the readers would expect another layout.
  WriteGlobalCodes(writer,
                   {{"lib", "int lives = 3;"}, {"util", "int twice(int a) { return 2 * a; }"}},
                   NameFormForGameVersion(row.version));
  StringSwitches switches(row.version);
  StreamHandle stream = writer.OpenStream();
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 2) << row.form;
  EXPECT_EQ(ReadName(stream.get()), "lib") << row.form;
  EXPECT_EQ(ReadName(stream.get()), "int lives = 3;") << row.form;
  EXPECT_EQ(ReadName(stream.get()), "util") << row.form;
  EXPECT_EQ(ReadName(stream.get()), "int twice(int a) { return 2 * a; }") << row.form;
  EXPECT_TRUE(AtEnd(stream.get())) << row.form;
}

// 13, 15 and 16 cover the three string forms. At 22 the block itself is read back in the same way
// as at 16.
INSTANTIATE_TEST_SUITE_P(Versions, GlobalCodeWriterTest,
                         ::testing::Values(GlobalCodeRow{"up to a NUL", 13},
                                           GlobalCodeRow{"length-prefixed", 15},
                                           GlobalCodeRow{"scrambled", 16},
                                           GlobalCodeRow{"after the actor variables", 22}),
                         [](const ::testing::TestParamInfo<GlobalCodeRow>& info) {
                           return "V" + std::to_string(info.param.version);
                         });

// Only the count is looked at, so no string switches are needed here.
TEST(GlobalCodeWriter, ADamagedCountReplacesTheTrueOne) {
  ByteWriter writer;
  WriteGlobalCodes(writer, {{"a", "int b;"}}, NameFormForGameVersion(23), 0xFFFF);
  StreamHandle stream = writer.OpenStream();
  EXPECT_EQ(SDL_ReadLE16(stream.get()), 0xFFFF);
}

}  // namespace
