/*
 * Checks the host side of the platform layer against fixed expectations: key names, screen size,
 * random numbers, the working directory, disk files, the program's own file name and memory pages.
 * Much of this is process-wide state, so the tests seed, initialise or clear it before they rely
 * on it. The directory tests share a fixture that notes the current and start-up directories
 * before a test and restores both afterwards. They change the start-up directory through the
 * reference StartupDirectory() returns, and WorkingDirectoryGuard then acts on that value.
 */
#include "utils/platform/platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/utils/temp_directory.h"
#include "utils/working_directory.h"

namespace {

// ---------------------------------------------------------------------------
// Key names

struct KeyNameRow {
  int code;
  const char* name;
};

class HandheldKeyNameTest : public testing::TestWithParam<KeyNameRow> {};

TEST_P(HandheldKeyNameTest, IsTheHandheldText) {
  EXPECT_STREQ(KeyName(GetParam().code), GetParam().name);
}

// The trailing blanks are part of the expected text, since EXPECT_STREQ compares them too. The
// lambda names a case after its code, so the row for 408 ends in "/408"; codes must stay unique
// here because GoogleTest rejects duplicate case names.
INSTANTIATE_TEST_SUITE_P(
    Codes400To416, HandheldKeyNameTest,
    testing::Values(
        KeyNameRow{400, "Pocket Up   "}, KeyNameRow{401, "Pocket Down "},
        KeyNameRow{402, "Pocket Left "}, KeyNameRow{403, "Pocket Right"},
        KeyNameRow{404, "Pocket A    "}, KeyNameRow{405, "Pocket B    "},
        KeyNameRow{406, "Pocket C    "}, KeyNameRow{407, "Pocket Start"},
        KeyNameRow{408, "Pocket Auxiliary Key 1"}, KeyNameRow{409, "Pocket Auxiliary Key 2"},
        KeyNameRow{410, "Pocket Auxiliary Key 3"}, KeyNameRow{411, "Pocket Auxiliary Key 4"},
        KeyNameRow{412, "Pocket Auxiliary Key 5"}, KeyNameRow{413, "Pocket Auxiliary Key 6"},
        KeyNameRow{414, "Pocket Auxiliary Key 7"}, KeyNameRow{415, "Pocket Auxiliary Key 8"},
        KeyNameRow{416, "any key"}),
    [](const testing::TestParamInfo<KeyNameRow>& info) { return std::to_string(info.param.code); });

TEST(KeyNameTest, ConstantsAreTheHandheldCodes) {
  EXPECT_EQ(kKeyPocketUp, 400);
  EXPECT_EQ(kKeyPocketStart, 407);
  EXPECT_EQ(kKeyPocketAux1, 408);
  EXPECT_EQ(kKeyPocketAux8, 415);
  EXPECT_EQ(kKeyAnyKey, 416);
  // The count is one past the highest code: 416 is the last, so a table indexed by code needs 417
  // entries.
  EXPECT_EQ(kKeyCodeCount, 417);
}

TEST(KeyNameTest, FirstEightNamesArePaddedToTwelve) {
  for (int code = kKeyPocketUp; code <= kKeyPocketStart; ++code) {
    // "Pocket Up   " is nine characters and three blanks, while "Pocket Start" fills the twelve
    // without padding.
    EXPECT_EQ(std::strlen(KeyName(code)), 12u) << code;
  }
}

// SDL fills its key names when video starts; the dummy driver is enough.
TEST(KeyNameTest, SdlCodesKeepSdlNames) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  EXPECT_STREQ(KeyName(SDLK_a), "a");
  EXPECT_STREQ(KeyName(SDLK_UP), "up");
  EXPECT_STREQ(KeyName(SDLK_RCTRL), SDL_GetKeyName(SDLK_RCTRL));
  EXPECT_STREQ(KeyName(SDLK_UNDO), SDL_GetKeyName(SDLK_UNDO));
  // Pairs with the init above. The checks between them are EXPECTs, which don't leave the test, so
  // a wrong name still reaches this line.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

TEST(KeyNameTest, CodesWithoutNameAreUnknown) {
  // 399 and 417 sit just outside the handheld range 400 to 416, and SDLK_LAST is the end marker of
  // SDL's key enum rather than a key. The negative codes and 100000 check that a lookup far
  // outside both ranges still yields a text.
  for (int code : {-1, -400, static_cast<int>(SDLK_LAST), 399, 417, 100000}) {
    EXPECT_STREQ(KeyName(code), "unknown key") << code;
  }
}

// ---------------------------------------------------------------------------
// Display

TEST(DisplayPropertiesTest, AreTheHandheldScreen) {
  const DisplayProperties display = ReadDisplayProperties();
  EXPECT_EQ(display.width, 240);
  EXPECT_EQ(display.height, 320);
  EXPECT_EQ(display.bitsPerPixel, 16);
  EXPECT_EQ(kFallbackScreenWidth, 240);
  EXPECT_EQ(kFallbackScreenHeight, 320);
}

// ---------------------------------------------------------------------------
// The runtime's rand: callers scale by 1/32767 and expect the result to
// reach, never pass, the range they gave, on every host.

TEST(RuntimeRandTest, StaysWithinTheHandheldRange) {
  EXPECT_EQ(kRuntimeRandMax, 32767);
  SeedRuntimeRand(12345);
  // The two start at opposite ends of the range, so the first value drawn already pulls both into
  // place.
  int lowest = kRuntimeRandMax;
  int highest = 0;
  for (int i = 0; i < 200000; ++i) {
    const int value = RuntimeRand();
    // ASSERT ends the test at the first value out of range; EXPECT could report up to 200000
    // failures.
    ASSERT_GE(value, 0);
    ASSERT_LE(value, kRuntimeRandMax);
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  // Sixteen values lie below 16 and sixteen above 32751. With 32768 possible results, 200000 even
  // draws would hit either group about 98 times, so a generator with a narrower range shows up
  // here. The fixed seed makes the outcome repeatable.
  EXPECT_LT(lowest, 16);
  EXPECT_GT(highest, kRuntimeRandMax - 16);
}

TEST(RuntimeRandTest, SeedGivesTheRuntimeSequence) {
  SeedRuntimeRand(1);
  for (int expected : {41, 18467, 6334, 26500, 19169}) {
    EXPECT_EQ(RuntimeRand(), expected);
  }
  // Five values have been drawn by now, so getting 41 again shows that seeding restarts the
  // sequence.
  SeedRuntimeRand(1);
  EXPECT_EQ(RuntimeRand(), 41);
}

// ---------------------------------------------------------------------------
// Working directory

// Every test here changes the process's directory; put it back afterwards.
class WorkingDirectoryTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    original_ = std::filesystem::current_path();
    savedStartup_ = StartupDirectory();
  }
  // Runs before the fixture's members are destroyed, so the process has left the temp directory by
  // the time temp_ goes.
  void TearDown() override {
    std::filesystem::current_path(original_);
    StartupDirectory() = savedStartup_;
  }

  // Nested folders below the temp directory whose full path is longer than
  // the guard's 256-character buffer.
  std::filesystem::path MakeDeepDirectory() {
    std::filesystem::path deep = temp_.Path();
    // A round adds 61 characters, the separator and a 60-character name. From a 20-character temp
    // path, four rounds give 264 and the fifth gives 325, which ends the loop. The length is
    // spread over several names because file systems limit a single name, commonly to 255 bytes.
    while (deep.string().size() <= 300) {
      deep /= std::string(60, 'd');
    }
    std::filesystem::create_directories(deep);
    return deep;
  }

  TempDirectory temp_;
  std::filesystem::path original_;
  String savedStartup_;
};

TEST_F(WorkingDirectoryTest, CallsChangeAndReadTheRealDirectory) {
  const std::filesystem::path target = temp_.Path() / "game";
  std::filesystem::create_directories(target);
  ASSERT_EQ(ChangeWorkingDirectory(target.c_str()), 0);
  char buffer[512];
  ASSERT_NE(GetWorkingDirectory(buffer, sizeof buffer), nullptr);
  // The system reports the directory with symbolic links resolved, so the expected path is made
  // canonical before the two are compared.
  EXPECT_EQ(std::filesystem::path(buffer), std::filesystem::canonical(target));
  EXPECT_EQ(ChangeWorkingDirectory((target / "missing").c_str()), -1);
  EXPECT_EQ(ChangeWorkingDirectory(nullptr), -1);
}

TEST_F(WorkingDirectoryTest, ReadingIntoTooSmallABufferFails) {
  ASSERT_EQ(ChangeWorkingDirectory(temp_.Path().c_str()), 0);
  // Three characters and the terminator fit, too few for the temp directory's path.
  char buffer[4];
  EXPECT_EQ(GetWorkingDirectory(buffer, sizeof buffer), nullptr);
  EXPECT_EQ(GetWorkingDirectory(buffer, 0), nullptr);
}

TEST_F(WorkingDirectoryTest, RecordStartupDirectoryTakesTheCurrentOne) {
  ASSERT_EQ(ChangeWorkingDirectory(temp_.Path().c_str()), 0);
  RecordStartupDirectory();
  EXPECT_EQ(std::filesystem::path(StartupDirectory().Text()),
            std::filesystem::canonical(temp_.Path()));
  // Both calls must give the same object; otherwise a value assigned through one reference would
  // be lost to the next reader.
  EXPECT_EQ(&StartupDirectory(), &StartupDirectory());
}

TEST_F(WorkingDirectoryTest, GuardWorksInTheStartupDirectoryAndReturns) {
  // The temp directory is resolved first and the new names appended after, because canonical()
  // fails on a path that does not exist yet. Without it, the comparisons with current_path() could
  // fail over a symbolic link.
  const std::filesystem::path startup = std::filesystem::canonical(temp_.Path()) / "player";
  const std::filesystem::path game = std::filesystem::canonical(temp_.Path()) / "game";
  std::filesystem::create_directories(startup);
  std::filesystem::create_directories(game);
  StartupDirectory().Assign(startup.c_str());
  std::filesystem::current_path(game);
  {
    // The inner block ends the guard's life before the last check, which looks at what its
    // destructor did.
    WorkingDirectoryGuard guard;
    EXPECT_TRUE(guard.Saved());
    EXPECT_EQ(std::filesystem::current_path(), startup);
  }
  EXPECT_EQ(std::filesystem::current_path(), game);
}

TEST_F(WorkingDirectoryTest, GuardWithoutStartupDirectoryStaysAndReturns) {
  const std::filesystem::path game = std::filesystem::canonical(temp_.Path());
  // With no start-up directory there is nowhere to go, so the guard must leave the process where
  // it is.
  StartupDirectory().Clear();
  std::filesystem::current_path(game);
  {
    WorkingDirectoryGuard guard;
    EXPECT_EQ(std::filesystem::current_path(), game);
  }
  EXPECT_EQ(std::filesystem::current_path(), game);
}

// A directory too long to save must not be "returned to" with whatever the
// buffer holds: the guard leaves the process in the start-up directory.
TEST_F(WorkingDirectoryTest, GuardThatCannotSaveDoesNotChangeBack) {
  const std::filesystem::path deep = MakeDeepDirectory();
  const std::filesystem::path startup = std::filesystem::canonical(temp_.Path());
  StartupDirectory().Assign(startup.c_str());
  std::filesystem::current_path(deep);
  {
    WorkingDirectoryGuard guard;
    EXPECT_FALSE(guard.Saved());
    EXPECT_EQ(std::filesystem::current_path(), startup);
    // A later change inside the scope must survive the guard's end.
    std::filesystem::create_directories(startup / "inner");
    // Being in "inner" at the end tells a guard that does nothing from one that goes back to the
    // deep folder, and from one that enters the start-up directory a second time.
    std::filesystem::current_path(startup / "inner");
  }
  EXPECT_EQ(std::filesystem::current_path(), startup / "inner");
}

// ---------------------------------------------------------------------------
// Disk files

TEST(DiskFileTest, BackslashesBecomeHostSeparators) {
  TempDirectory temp;
  ASSERT_TRUE(temp.Made());
  temp.WriteFile("data/level1.bin", {'o', 'k'});
  std::string name = (temp.Path() / "data").string() + "\\level1.bin";
  // Turns the whole path over, its leading separator included: "/tmp/x/data\level1.bin" becomes
  // "\tmp\x\data\level1.bin".
  std::replace(name.begin(), name.end(), '/', '\\');

  SDL_RWops* stream = OpenDiskFile(name.c_str(), "rb");
  ASSERT_NE(stream, nullptr) << SDL_GetError();
  // Two bytes are read into three zeroed ones, so the last remains as the terminator EXPECT_STREQ
  // needs.
  char bytes[3] = {};
  EXPECT_EQ(SDL_RWread(stream, bytes, 1, 2), 2);
  EXPECT_STREQ(bytes, "ok");
  SDL_RWclose(stream);
}

TEST(DiskFileTest, MissingFileFailsWithSdlError) {
  // SDL keeps its last error until it is replaced or cleared, so an older message could otherwise
  // satisfy the check below.
  SDL_ClearError();
  EXPECT_EQ(OpenDiskFile("\\no\\such\\ludora\\file.bin", "rb"), nullptr);
  EXPECT_NE(std::string(SDL_GetError()).find("Couldn't open"), std::string::npos) << SDL_GetError();
  SDL_ClearError();
  EXPECT_EQ(OpenDiskFile(nullptr, "rb"), nullptr);
  EXPECT_STRNE(SDL_GetError(), "");
}

// A name with a folder is where the program was started from; a bare name
// came through PATH, and the running executable is the program file.
TEST(ProgramFileTest, BareNameIsTheRunningExecutable) {
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  struct Row {
    const char* invoked;
    std::string expected;
  };
  const Row rows[] = {
      {"./ludora", "./ludora"},
      {"/opt/games/pong", "/opt/games/pong"},
      {"games/pong.vyr", "games/pong.vyr"},
      {"pong", self},
      {"pong.vyr", self},
      {"", self},
      {nullptr, self},
  };
  for (const Row& row : rows) {
    // A null name is replaced in the message, since streaming a null char pointer is undefined.
    EXPECT_EQ(ProgramFileName(row.invoked), row.expected)
        << (row.invoked != nullptr ? row.invoked : "(none)");
  }
}

// ---------------------------------------------------------------------------
// Pages of the script region

// The script heap relies on pages it gave back reading as zero, whether they
// stayed accessible or were committed again.
TEST(PagesTest, GivenBackPagesReadAsZero) {
  const size_t page = PageSize();
  ASSERT_GE(page, 4096u);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143 is
  // 4096.
  ASSERT_EQ(page & (page - 1), 0u);
  const size_t size = 2 * page;
  auto* span = static_cast<unsigned char*>(MapLowAddressSpace(size));
  ASSERT_NE(span, nullptr);
  ASSERT_TRUE(CommitPages(span, size));
  // Fills both pages with a non-zero byte, so that a zero read later must come from giving the
  // page back.
  std::memset(span, 0xA5, size);
  // Only the first page is discarded; it is read again without a commit, and the second must keep
  // its bytes.
  DiscardPages(span, page);
  EXPECT_EQ(span[0], 0);
  EXPECT_EQ(span[page - 1], 0);
  EXPECT_EQ(span[page], 0xA5);
  DecommitPages(span + page, page);
  // A decommitted page has to be committed again before it is touched, here by the reads that
  // follow.
  ASSERT_TRUE(CommitPages(span + page, page));
  EXPECT_EQ(span[page], 0);
  EXPECT_EQ(span[size - 1], 0);
  UnmapAddressSpace(span, size);
}

}  // namespace
