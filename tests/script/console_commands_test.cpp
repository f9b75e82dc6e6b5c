// The console commands: ":rm", the include-path switches and commands a
// host registers.
#include <gtest/gtest.h>

#include <string>

#include "script/console_commands.h"
#include "tests/script/compiler_fixture.h"

namespace {

using compiler_test::CompilerTest;

class ConsoleCommandsTest : public CompilerTest {
protected:
  void SetUp() override {
    // Comes first, as it starts the interpreter and takes the marks; dres is declared after them,
    // so the base TearDown removes it along with the symbols of the units.
    CompilerTest::SetUp();
    result_ = hostVariable<int>("int dres");
  }

  // Borrowed: the base fixture keeps the block and frees it in TearDown.
  int* result_ = nullptr;
};

TEST_F(ConsoleCommandsTest, RemoveCommandTakesNamesTagsAndItems) {
  runClean("int da; int db; struct DTag { int a; }; struct DKeep { int k; }; struct DKeep dkept;");
  runClean(":rm da, db");
  EXPECT_FALSE(declared("da"));
  EXPECT_FALSE(declared("db"));
  runClean(":rm DTag");
  EXPECT_FALSE(declared("DTag", kNameSpaceTags));

  // The variable keeps the description of the tag removed under it.
  runClean(":rm DKeep");
  EXPECT_FALSE(declared("DKeep", kNameSpaceTags));
  runClean("dkept.k = 6; dres = dkept.k + sizeof(dkept);");
  // 6 from the member plus 4, the size of a struct with one int; both need the description that
  // outlived the tag.
  EXPECT_EQ(*result_, 10);

  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {":rm 999999999", "Error: line 1: Memory item 999999999 is not a leak\n\n"},
      {":rm dnothing", "Error: line 1: Unknown identifier dnothing\n"},
      {":rm 1.5", "Error: line 1: UnExpected input to rm\n"},
  };
  for (const Row& row : rows) {
    // The hook appends, so without this a row would be compared with the messages of earlier rows
    // too.
    output().clear();
    run(row.text);
    EXPECT_EQ(output(), row.message) << row.text;
  }
}

TEST_F(ConsoleCommandsTest, RegisteredCommandReadsTheRestOfItsLine) {
  // Static so that the lambda, which captures nothing, can reach it; set to 0 again below because
  // a repeated run in one process keeps the old value.
  static int32_t seen = 0;
  seen = 0;
  ASSERT_NE(registerCommand("dset",
                            [] {
                              if (nextToken() == kTokenIntConstant) seen = currentToken().value.i;
                            }),
            nullptr);
  runClean(":dset 17");
  EXPECT_EQ(seen, 17);
}

TEST_F(ConsoleCommandsTest, SwitchesKeepTheIncludePathList) {
  // The listing goes to standard output and not through the output hook, so it has to be captured.
  auto listed = [](const char* text) {
    testing::internal::CaptureStdout();
    run(text);
    return testing::internal::GetCapturedStdout();
  };
  runClean(":-I /tmp/ludora-include");
  // -Include is taken like -I, and a path already in the list is not added twice.
  runClean(":-Include /tmp/ludora-include");
  EXPECT_EQ(listed(":-L"), "/tmp/ludora-include\n") << "listed once";
  runClean(":-R /tmp/ludora-include");
  EXPECT_EQ(listed(":-L"), "");

  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {":-R /tmp/ludora-none", "Warning: line 1: Failed to remove path\n"},
      {":-I", "Warning: line 1: Failed to add path\n"},
      {":-X /tmp", "Error: line 1: Unknown command switch\n"},
      {":- 5", "Error: line 1: Expected command switch\n"},
  };
  for (const Row& row : rows) {
    output().clear();
    run(row.text);
    EXPECT_EQ(output(), row.message) << row.text;
  }
}

}  // namespace
