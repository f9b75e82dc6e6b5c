// Every reader of the script side's game records stops at the end of its
// data, whether or not the stream can tell how much is left: a record cut
// anywhere is refused with SDL's error text, and a count that says more
// than the data holds ends at the first short read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/actor_variables.h"
#include "binding/compiled_script.h"
#include "binding/global_code.h"
#include "tests/binding/binding_fixture.h"
#include "tests/engine/reader_table.h"
#include "tools/game_file_writer.h"
#include "tools/script_writer.h"

namespace {

std::vector<uint8_t> UserVariables(std::optional<uint16_t> count = std::nullopt) {
  ByteWriter writer;
  WriteUserVariables(writer, {{"score", 0}, {"speed", 1}}, count);
  return writer.Bytes();
}

bool ReadVariables(SDL_RWops* stream, uint32_t) { return ReadUserVariables(stream); }

std::vector<uint8_t> GlobalCodes(uint32_t version, std::optional<uint16_t> count = std::nullopt) {
  ByteWriter writer;
  WriteGlobalCodes(writer, {{"first", "int a;"}, {"second", "int b;"}},
                   NameFormForGameVersion(version), count);
  return writer.Bytes();
}

bool ReadGlobalCodes(SDL_RWops* stream, uint32_t) {
  const bool read = LoadGlobalCodes(stream);
  ForgetAllGlobalCodes();
  return read;
}

StoredScriptSpec StoredScript(std::optional<uint32_t> count = std::nullopt) {
  StoredScriptSpec script;
  script.name = "ex1";
  script.text = "x = x + 1;";
  script.referencedNames = {"ship", "rock"};
  script.referencedCountOverride = count;
  return script;
}

bool ReadStoredScript(SDL_RWops* stream, uint32_t version) {
  CompiledScript script;
  return script.Read(stream, version);
}

class ScriptRecordReaderTest : public BindingFixture,
                               public ::testing::WithParamInterface<ReaderRow> {};

TEST_P(ScriptRecordReaderTest, StopsAtTheEndOfItsData) {
  // Each row in a child started afresh: a reader that loops on ends the
  // child, not the run, and no thread of the parent's SDL is missing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(reader_table::CheckRow(GetParam())), ::testing::ExitedWithCode(0), "");
}

const ReaderRow kRows[] = {
    {"UserVariables", 23, [](uint32_t) { return UserVariables(); },
     [](uint32_t) { return UserVariables(0xFFFF); }, &ReadVariables},
    {"GlobalCodesNulNames", 13, [](uint32_t v) { return GlobalCodes(v); },
     [](uint32_t v) { return GlobalCodes(v, 0xFFFF); }, &ReadGlobalCodes},
    {"GlobalCodesScrambledNames", 23, [](uint32_t v) { return GlobalCodes(v); },
     [](uint32_t v) { return GlobalCodes(v, 0xFFFF); }, &ReadGlobalCodes},
    {"StoredScriptNulNames", 10, [](uint32_t v) { return StoredScriptBytes(StoredScript(), v); },
     [](uint32_t v) { return StoredScriptBytes(StoredScript(0x7FFFFFFFu), v); }, &ReadStoredScript,
     false},
    {"StoredScriptScrambledNames", 23,
     [](uint32_t v) { return StoredScriptBytes(StoredScript(), v); },
     [](uint32_t v) { return StoredScriptBytes(StoredScript(0x7FFFFFFFu), v); }, &ReadStoredScript,
     false},
};

INSTANTIATE_TEST_SUITE_P(Readers, ScriptRecordReaderTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
