// The program file: its trailer, the packed-file table read from it, the
// packed files served as windows of the one shared stream (from several
// threads at once), and Game::OpenGame over whole program files.
#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/game.h"
#include "engine/program_file.h"
#include "sprite/data_resources.h"
#include "sprite/resources.h"
#include "sprite/sprite_engine.h"
#include "tests/engine/game_fixture.h"
#include "tests/utils/temp_directory.h"
#include "tools/byte_writer.h"
#include "tools/game_file_writer.h"
#include "tools/program_writer.h"
#include "tools/resource_writer.h"
#include "tools/wave_writer.h"
#include "utils/game_data.h"
#include "utils/paths.h"
#include "utils/string.h"

namespace {

// Copies just the characters, with no terminator, so "HIT" becomes 3 bytes. The entry sizes
// checked further down rely on that.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Makes a single read call of at most size * count bytes, 256 by default, so a longer stream is
// cut there. SDL counts whole items, so bytes of a trailing partial item are left out of the
// result, and an error or end of data (0 or less) gives an empty string.
std::string ReadAll(SDL_RWops* stream, int size = 1, int count = 256) {
  std::vector<char> buffer(static_cast<size_t>(size) * count);
  const int items = SDL_RWread(stream, buffer.data(), size, count);
  return items > 0 ? std::string(buffer.data(), static_cast<size_t>(items) * size) : std::string();
}

std::string ReadBytes(SDL_RWops* stream, int count) { return ReadAll(stream, 1, count); }

// A program file whose game file is a minimal one of the newest version, so
// that the trailer and the table are what a test varies.
ProgramFileBuilder SmallProgram() {
  // The two packed names use different separators on purpose, and their payloads are 11 and 3
  // bytes long. Tests rely on both: the second entry starts at offset 11 from the packed base.
  ProgramFileBuilder program(Bytes("#!player bytes#"));
  GameFileSpec game;
  program.SetGameFile(GameFileBytes(game));
  program.AddPackedFile({"music\\theme.wav", Bytes("THEME-BYTES"), std::nullopt, std::nullopt});
  program.AddPackedFile({"sounds/hit.wav", Bytes("HIT"), std::nullopt, std::nullopt});
  return program;
}

// One way to alter a good program file and the status the trailer read must then give. The damage
// function runs before the bytes are built, so it works through the builder's overrides.
struct TrailerRow {
  const char* name;
  std::function<void(ProgramFileBuilder&)> damage;
  TrailerStatus expected;
};

class ProgramTrailerTest : public ::testing::TestWithParam<TrailerRow> {};

// The offsets are compared with the builder's own layout, which is filled in by Build(), so the
// builder must be built before Layout() is asked for anything.
TEST_P(ProgramTrailerTest, FindsOnlyTrailersWhoseOffsetsLieBeforeIt) {
  ProgramFileBuilder program = SmallProgram();
  GetParam().damage(program);
  const std::vector<uint8_t> bytes = program.Build();
  StreamHandle stream = OpenMemoryStream(bytes);
  ProgramTrailer trailer;
  // Cleared first, so that a non-empty error after a bad-offset row can only come from this read.
  SDL_ClearError();
  EXPECT_EQ(ReadProgramTrailer(stream.get(), trailer), GetParam().expected);
  if (GetParam().expected == TrailerStatus::kFound) {
    EXPECT_EQ(trailer.gameData, program.Layout().gameData);
    EXPECT_EQ(trailer.packedBase, program.Layout().packedBase);
    EXPECT_EQ(trailer.packedTable, program.Layout().packedTable);
    EXPECT_EQ(trailer.trailerStart, program.Layout().trailer);
  }
  // Bad offsets must leave a message, because the tag was there and the file claimed to be a
  // program. A missing tag carries no such demand here.
  if (GetParam().expected == TrailerStatus::kBadOffsets) {
    EXPECT_STRNE(SDL_GetError(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Trailers, ProgramTrailerTest,
    ::testing::Values(TrailerRow{"Whole", [](ProgramFileBuilder&) {}, TrailerStatus::kFound},
                      TrailerRow{"OtherTag", [](ProgramFileBuilder& p) { p.SetTag("VYRZ"); },
                                 TrailerStatus::kNoTag},
                      TrailerRow{"GameDataInTrailer",
                                 [](ProgramFileBuilder& p) {
                                   // This first build serves only to learn where the trailer lies.
                                   // The test body builds again, this time with the override in
                                   // place.
                                   p.Build();
                                   p.SetGameDataOverride(p.Layout().trailer);
                                 },
                                 TrailerStatus::kBadOffsets},
                      TrailerRow{
                          "PackedBaseFarAway",
                          [](ProgramFileBuilder& p) { p.SetPackedBaseOverride(0xFFFFFFF0u); },
                          TrailerStatus::kBadOffsets},
                      TrailerRow{"TablePastEnd",
                                 [](ProgramFileBuilder& p) {
                                   p.Build();
                                   // The trailer is three 4-byte offsets and a 4-byte tag, 16
                                   // bytes in all, so 20 bytes past its start lies beyond the end
                                   // of the file.
                                   p.SetPackedTableOverride(p.Layout().trailer + 20);
                                 },
                                 TrailerStatus::kBadOffsets}),
    [](const auto& info) { return std::string(info.param.name); });

// The texts are 4, 14 and 15 bytes long, and a trailer needs 16. The last one is a single byte
// short, which pins down the exact limit.
TEST(ProgramTrailerShortFileTest, FileShorterThanTheTrailerHasNone) {
  // Ends in the tag, but the three offsets are not there to be read.
  for (const std::string text : {"VYRX", "0123456789VYRX", "01234567890VYRX"}) {
    const std::vector<uint8_t> bytes = Bytes(text);
    StreamHandle stream = OpenMemoryStream(bytes);
    ProgramTrailer trailer;
    EXPECT_EQ(ReadProgramTrailer(stream.get(), trailer), TrailerStatus::kNoTag) << text;
  }
  ProgramTrailer trailer;
  // A null stream is answered like a file without the tag, so a caller need not check an open that
  // failed before asking for the trailer.
  EXPECT_EQ(ReadProgramTrailer(nullptr, trailer), TrailerStatus::kNoTag);
}

// The table is read with the string switches of the game file.
class PackedListTest : public ::testing::Test {
protected:
  // The switches are global and the reader takes the string form from them, so they must be set
  // before Read() runs. A test that wants another form sets them again in its body.
  void SetUp() override {
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(true);
  }
  void TearDown() override {
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
  }

  // Builds the program, finds its trailer and reads the table, then copies the entries out because
  // the list dies with this call. The return value of the table read goes to stated: it is the
  // count the file claims, which can be larger than the number of entries kept.
  std::vector<PackedFileEntry> Read(ProgramFileBuilder& program, uint32_t* stated = nullptr) {
    bytes_ = program.Build();
    StreamHandle stream = OpenMemoryStream(bytes_);
    ProgramTrailer trailer;
    EXPECT_EQ(ReadProgramTrailer(stream.get(), trailer), TrailerStatus::kFound);
    LinkedList<PackedFileEntry> list;
    const uint32_t count = ReadPackedFileList(stream.get(), trailer, list);
    if (stated != nullptr) {
      *stated = count;
    }
    std::vector<PackedFileEntry> out;
    ConstLinkedListIterator<PackedFileEntry> walk(list);
    for (walk.Begin(); !walk.Done(); walk.Next()) {
      out.push_back(*walk.Current());
    }
    return out;
  }

  // Held by the fixture so that the bytes outlive the stream opened over them in Read().
  std::vector<uint8_t> bytes_;
};

// Offsets count from the packed base, not from the start of the file, so the first entry is at 0
// and the second at 11, right after the first one's 11 bytes. Names come back with the separators
// they were stored with.
TEST_F(PackedListTest, ReadsEveryEntryInFileOrder) {
  ProgramFileBuilder program = SmallProgram();
  uint32_t stated = 0;
  const std::vector<PackedFileEntry> files = Read(program, &stated);
  EXPECT_EQ(stated, 2u);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_STREQ(files[0].name.Text(), "music\\theme.wav");
  EXPECT_EQ(files[0].offset, 0u);
  EXPECT_EQ(files[0].size, 11u);
  EXPECT_STREQ(files[1].name.Text(), "sounds/hit.wav");
  EXPECT_EQ(files[1].offset, 11u);
  EXPECT_EQ(files[1].size, 3u);
}

// Writer and reader must agree: the switches select the form that is read, and SetPackedNameForm
// the form that is written. Both are changed here from what SetUp() chose.
TEST_F(PackedListTest, NamesFollowTheSwitches) {
  SetLengthPrefixedStrings(false);
  SetScrambledStrings(false);
  ProgramFileBuilder program = SmallProgram();
  program.SetPackedNameForm(GameStringForm::kNulTerminated);
  const std::vector<PackedFileEntry> files = Read(program);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_STREQ(files[1].name.Text(), "sounds/hit.wav");
}

// The claimed count is handed back untouched, but the loop must stop when the table's data runs
// out. Trusting the count would mean some four billion reads.
TEST_F(PackedListTest, HugeCountReadsOnlyWhatTheTableHolds) {
  ProgramFileBuilder program = SmallProgram();
  program.SetPackedCountOverride(0xFFFFFFFFu);
  uint32_t stated = 0;
  const std::vector<PackedFileEntry> files = Read(program, &stated);
  EXPECT_EQ(stated, 0xFFFFFFFFu);
  EXPECT_EQ(files.size(), 2u);
}

// A window is judged by its own offset and size, and a bad one is skipped without ending the read,
// so "last" still arrives. The claimed count stays 4 while 2 entries are kept.
TEST_F(PackedListTest, DropsWindowsThatPassTheTrailerOrWrap) {
  ProgramFileBuilder program(Bytes("player"));
  program.SetGameFile(GameFileBytes(GameFileSpec()));
  program.AddPackedFile({"fits", Bytes("0123"), std::nullopt, std::nullopt});
  program.AddPackedFile({"too long", Bytes("4567"), std::nullopt, 4000u});
  // In 32 bits 0xFFFFFFF0 + 0x20 wraps round to 0x10, which looks like an end well inside the
  // file. The check must therefore not compare a plain 32-bit sum.
  program.AddPackedFile({"wraps", Bytes("89"), 0xFFFFFFF0u, 0x20u});
  program.AddPackedFile({"last", Bytes("AB"), std::nullopt, std::nullopt});
  uint32_t stated = 0;
  const std::vector<PackedFileEntry> files = Read(program, &stated);
  EXPECT_EQ(stated, 4u);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_STREQ(files[0].name.Text(), "fits");
  EXPECT_STREQ(files[1].name.Text(), "last");
  // The dropped entries' bytes still take up room in the file: 4 for "fits", 4 for "too long" and
  // 2 for "wraps" put "last" at 10.
  EXPECT_EQ(files[1].offset, 10u);
}

// The trailer is filled in by hand to get past the checks of ReadProgramTrailer. From 2 to the
// trailer at 4 there are only 2 bytes, too few for the 4-byte count. The stream itself goes on to
// byte 20, so the limit has to be the trailer's start and not the end of the data.
TEST_F(PackedListTest, TableThatCannotHoldItsCountIsEmpty) {
  const std::vector<uint8_t> bytes = Bytes("0123456789ABCDEF0123");
  StreamHandle stream = OpenMemoryStream(bytes);
  ProgramTrailer trailer;
  trailer.trailerStart = 4;
  trailer.packedTable = 2;
  LinkedList<PackedFileEntry> list;
  EXPECT_EQ(ReadPackedFileList(stream.get(), trailer, list), 0u);
  EXPECT_TRUE(list.IsEmpty());
}

struct NameRow {
  const char* a;
  const char* b;
  bool equal;
};

// Either separator equals the other, but each character is still compared one for one: "a//b" does
// not match "a\b", since a doubled separator is not folded into one.
TEST(PackedNameTest, SeparatorsMatchEitherWayAndCaseCounts) {
  const NameRow rows[] = {
      {"sounds/a.wav", "sounds\\a.wav", true},
      {"sounds\\a.wav", "sounds/a.wav", true},
      {"Sounds/a.wav", "sounds/a.wav", false},
      {"sounds/a.wav", "sounds/a.wa", false},
      {"a//b", "a\\b", false},
      {"", "", true},
      {"a/b/c", "a\\b/c", true},
  };
  for (const NameRow& row : rows) {
    EXPECT_EQ(ComparePackedName(row.a, row.b) == 0, row.equal) << row.a << " vs " << row.b;
  }
  EXPECT_TRUE(PathCharsEqual('/', '\\'));
  EXPECT_FALSE(PathCharsEqual('a', 'A'));
  // The sign matters as well as equality: names have an order in which a prefix comes before the
  // longer name, as a sorted lookup needs.
  EXPECT_LT(ComparePackedName("a", "b"), 0);
  EXPECT_GT(ComparePackedName("ab", "a"), 0);
}

// The cut is made at the first ".vyr" anywhere in the path, even inside a directory name:
// "dir.vyrx/game.vyr" loses everything from the directory's suffix on and becomes "dir.dat". The
// match is case-sensitive, and a path without it comes back unchanged.
TEST(GameDataPathTest, VyrAndAllAfterItBecomesDat) {
  const std::pair<const char*, const char*> rows[] = {
      {"games/space.vyr", "games/space.dat"},
      {"space.vyr.exe", "space.dat"},
      {"dir.vyrx/game.vyr", "dir.dat"},
      {"build/ludora", "build/ludora"},
      {"space.VYR", "space.VYR"},
  };
  for (const auto& [path, expected] : rows) {
    EXPECT_STREQ(GameDataPathFor(String(path)).Text(), expected) << path;
  }
}

// Two packed files after a 6-byte header, one entry's window reaching past
// the shared stream's end.
class PackedFileTableTest : public ::testing::Test {
protected:
  // The length of "HEADER". Entry offsets are added to it to find a position in the shared stream.
  static constexpr uint32_t kBase = 6;

  void SetUp() override {
    // 32 bytes: the 6-byte header, 10 letters for a.bin and 16 characters for b.bin. Changing this
    // text moves the windows set up in Register().
    shared_ = Bytes("HEADERabcdefghij0123456789ABCDEF");
    stream_ = OpenMemoryStream(shared_);
    Register(stream_.get());
  }

  // The table is one instance for the whole process, so it must let go of the stream before the
  // fixture's stream_ is destroyed. The opener, lock and hook are reset too, since a test may have
  // installed them.
  void TearDown() override {
    PackedFileTable::Instance().Deactivate();
    PackedFileTable::Instance().Clear();
    SetPackedFileOpener(nullptr);
    SetResourceStreamLock(nullptr);
    SetResourceStreamClosedHook(nullptr);
  }

  static void Register(SDL_RWops* stream) {
    LinkedList<PackedFileEntry> list;
    list.PushBack({String("data/a.bin"), 0, 10});
    list.PushBack({String("data\\b.bin"), 10, 16});
    // Starts at 6 + 20 = 26 in a stream of 32 bytes, so only 6 of its stated 50 bytes exist.
    // Register() accepts it, and the shortfall shows when it is read.
    list.PushBack({String("cut.bin"), 20, 50});
    PackedFileTable::Instance().Register(stream, kBase, list);
    // Registering takes the entries out of the caller's list, so a list cannot be registered twice
    // without being filled again.
    EXPECT_TRUE(list.IsEmpty());
  }

  // Goes straight to the table, not through OpenFileStream, so a null result means the table
  // refused and no disk file was tried. The handle closes the stream when it goes out of scope.
  static StreamHandle Open(const char* name, const char* mode = "rb") {
    return StreamHandle(PackedFileTable::Instance().Open(name, mode));
  }

  std::vector<uint8_t> shared_;
  StreamHandle stream_;
};

// A mode is accepted if it reads in binary: "rb" and "rb+" pass, while "r" lacks the b and "wb"
// writes. Names match with either separator but not with other letter case, and a null name gives
// null.
TEST_F(PackedFileTableTest, OpensBinaryReadsOfPackedNamesOnly) {
  EXPECT_TRUE(PackedFileTable::Instance().IsActive());
  EXPECT_EQ(PackedFileTable::Instance().Count(), 3u);
  EXPECT_NE(Open("data\\a.bin"), nullptr);
  EXPECT_NE(Open("data/b.bin"), nullptr);
  EXPECT_NE(Open("data/a.bin", "rb+"), nullptr);
  EXPECT_EQ(Open("DATA/a.bin"), nullptr);
  EXPECT_EQ(Open("data/a.bin", "r"), nullptr);
  EXPECT_EQ(Open("data/a.bin", "wb"), nullptr);
  EXPECT_EQ(Open("data/c.bin"), nullptr);
  EXPECT_EQ(Open(nullptr), nullptr);
}

// Thousands of names of one pattern, and one name given twice with the
// separators the other way: each opens its own window, the first of a name
// in the table's order, whichever separators the caller writes.
TEST_F(PackedFileTableTest, ManyNamesOpenTheFirstWindowOfTheirName) {
  constexpr int kNames = 3000;
  LinkedList<PackedFileEntry> list;
  list.PushBack({String("dup/x.bin"), 3, 1});
  for (int i = 0; i < kNames; ++i) {
    list.PushBack({String(("sounds\\s" + std::to_string(i) + ".wav").c_str()),
                   static_cast<uint32_t>(i % 20), 1});
  }
  list.PushBack({String("dup\\x.bin"), 4, 1});
  // Replaces the table that SetUp() registered; the new windows lie over the same stream and base.
  PackedFileTable::Instance().Register(stream_.get(), kBase, list);
  const std::string payload = "abcdefghij0123456789";
  // Steps of 7 keep the number of opens down, yet still reach each of the 20 payload offsets,
  // because 7 and 20 share no factor.
  for (int i = 0; i < kNames; i += 7) {
    const std::string name = "sounds/s" + std::to_string(i) + ".wav";
    StreamHandle file = Open(name.c_str());
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(ReadBytes(file.get(), 1), payload.substr(static_cast<size_t>(i % 20), 1)) << name;
  }
  // Offset 3 holds "d" and offset 4 holds "e", so "d" for both spellings shows that the earlier
  // entry won, even for the spelling used by the later one.
  EXPECT_EQ(ReadBytes(Open("dup\\x.bin").get(), 1), "d");
  EXPECT_EQ(ReadBytes(Open("dup/x.bin").get(), 1), "d");
  // One past the last name registered, s2999: a lookup among near-identical names must not settle
  // for a neighbour.
  EXPECT_EQ(Open("sounds/s3000.wav"), nullptr);
  EXPECT_EQ(Open("sounds/S1.wav"), nullptr);
  PackedFileTable::Instance().Clear();
  EXPECT_EQ(Open("dup/x.bin"), nullptr);
}

// Both streams move the position of the one shared stream, so each must keep its own and go back
// to it before reading. Otherwise the third read would carry on after "012" instead of after
// "abc".
TEST_F(PackedFileTableTest, AlternatingReadersEachReadTheirOwnBytes) {
  StreamHandle a = Open("data/a.bin");
  StreamHandle b = Open("data/b.bin");
  EXPECT_EQ(ReadBytes(a.get(), 3), "abc");
  EXPECT_EQ(ReadBytes(b.get(), 3), "012");
  EXPECT_EQ(ReadBytes(a.get(), 3), "def");
  EXPECT_EQ(ReadBytes(b.get(), 3), "345");
}

// A seek is remembered by the stream it was made on: moving a to 5 leaves b at its start, and a
// still reads "fg" after b has moved the shared stream. Positions are told relative to the window,
// hence 2 for b.
TEST_F(PackedFileTableTest, SeekOnOneThenReadOnAnother) {
  StreamHandle a = Open("data/a.bin");
  StreamHandle b = Open("data/b.bin");
  EXPECT_EQ(SDL_RWseek(a.get(), 5, RW_SEEK_SET), 5);
  EXPECT_EQ(ReadBytes(b.get(), 2), "01");
  EXPECT_EQ(ReadBytes(a.get(), 2), "fg");
  EXPECT_EQ(SDL_RWtell(b.get()), 2);
}

// Targets outside the 10-byte window are pulled to its nearest edge instead of failing: 100
// becomes 10, and 10 - 50 becomes 0. From 7 a read of 10 yields the 3 bytes left. An unknown
// whence does fail, with -1 and a message, and writing is refused.
TEST_F(PackedFileTableTest, SeeksStayInsideTheWindow) {
  StreamHandle a = Open("data/a.bin");
  EXPECT_EQ(SDL_RWseek(a.get(), 100, RW_SEEK_SET), 10);
  EXPECT_EQ(ReadBytes(a.get(), 4), "");
  EXPECT_EQ(SDL_RWseek(a.get(), -50, RW_SEEK_CUR), 0);
  EXPECT_EQ(SDL_RWseek(a.get(), -3, RW_SEEK_END), 7);
  EXPECT_EQ(ReadBytes(a.get(), 10), "hij");
  SDL_ClearError();
  EXPECT_EQ(SDL_RWseek(a.get(), 0, 7), -1);
  EXPECT_STREQ(SDL_GetError(), "Unknown value for 'whence'");
  EXPECT_EQ(SDL_RWwrite(a.get(), "x", 1, 1), 0);
}

TEST_F(PackedFileTableTest, CountIsCutToTheWholeItemsLeft) {
  StreamHandle a = Open("data/a.bin");
  SDL_RWseek(a.get(), 1, RW_SEEK_SET);
  char items[40] = {};
  // From position 1 there are 9 bytes left, so 9 / 4 = 2 whole items are read and the position
  // moves to 9.
  EXPECT_EQ(SDL_RWread(a.get(), items, 4, 10), 2);
  EXPECT_EQ(std::string(items, 8), "bcdefghi");
  // The one byte left is no whole item, so nothing is read and the position stays put. That is why
  // "j" can still be read next.
  EXPECT_EQ(SDL_RWread(a.get(), items, 4, 10), 0);
  EXPECT_EQ(ReadBytes(a.get(), 5), "j");
  // An item size of 0 must return 0 and not reach the division by the size.
  EXPECT_EQ(SDL_RWread(a.get(), items, 0, 10), 0);
}

// The window claims 50 bytes, so 12 items of 4 pass its own limit, and it is the shared stream
// that runs out after 6. One whole item is reported, but all 6 bytes are delivered, the position
// moves by 6 and an error is set.
TEST_F(PackedFileTableTest, ShortSharedStreamDeliversOnlyWhatItHas) {
  StreamHandle cut = Open("cut.bin");
  // The shared stream ends 6 bytes into this window.
  EXPECT_EQ(SDL_RWseek(cut.get(), 0, RW_SEEK_END), 6);
  SDL_RWseek(cut.get(), 0, RW_SEEK_SET);
  SDL_ClearError();
  char items[64] = {};
  EXPECT_EQ(SDL_RWread(cut.get(), items, 4, 12), 1);
  EXPECT_EQ(std::string(items, 6), "ABCDEF");
  EXPECT_STRNE(SDL_GetError(), "");
  EXPECT_EQ(SDL_RWtell(cut.get()), 6);
}

// Closing some unrelated stream must change nothing. When the shared one is announced as closing,
// the table goes inactive, and streams already open stay valid handles whose reads give nothing
// and set an error.
TEST_F(PackedFileTableTest, StreamsGoQuietOnceTheSharedStreamCloses) {
  StreamHandle a = Open("data/a.bin");
  StreamHandle other = OpenMemoryStream(shared_);
  PackedFileTable::Instance().StreamClosing(other.get());
  EXPECT_TRUE(PackedFileTable::Instance().IsActive());
  PackedFileTable::Instance().StreamClosing(stream_.get());
  EXPECT_FALSE(PackedFileTable::Instance().IsActive());
  EXPECT_EQ(Open("data/a.bin"), nullptr);
  SDL_ClearError();
  EXPECT_EQ(ReadBytes(a.get(), 3), "");
  EXPECT_STRNE(SDL_GetError(), "");
}

// Earlier streams are retired even though the same stream and the same entries are registered
// again. A window is tied to the registration it was opened under and not just to its stream.
TEST_F(PackedFileTableTest, NewRegistrationRetiresEarlierStreams) {
  StreamHandle a = Open("data/a.bin");
  Register(stream_.get());
  EXPECT_EQ(ReadBytes(a.get(), 3), "");
  StreamHandle again = Open("data/a.bin");
  EXPECT_EQ(ReadBytes(again.get(), 3), "abc");
}

TEST_F(PackedFileTableTest, OpenWrapperServesPackedFilesFirst) {
  // Connects the table to OpenFileStream. Until this call the tests of this fixture reach packed
  // files only through the table itself.
  InstallProgramFileServices();
  StreamHandle packed(OpenFileStream("data/b.bin", "rb"));
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(ReadBytes(packed.get(), 4), "0123");
  SDL_ClearError();
  // Text mode is not served from the table, so the call falls through to the disk, where there is
  // no such file. The message is SDL's own for a failed file open.
  EXPECT_EQ(OpenFileStream("data/b.bin", "r"), nullptr);
  EXPECT_NE(std::string(SDL_GetError()).find("Couldn't open"), std::string::npos);
}

// What one reader thread gets. The stream and text are its own, while the two counters are shared
// by both threads and so are atomic. The job only borrows its pointers, so their targets must live
// until the thread is joined.
struct ReaderJob {
  SDL_RWops* file;
  std::string expected;
  int rounds;
  std::atomic<int>* wrong;
  std::atomic<int>* waiting;
};

int ReadRepeatedly(void* data) {
  auto* job = static_cast<ReaderJob*>(data);
  // Both threads start reading together.
  --*job->waiting;
  // Spins until the other thread has counted down as well. The counter must start at the number of
  // readers, or this loop would not end.
  while (job->waiting->load() > 0) {
  }
  for (int i = 0; i < job->rounds; ++i) {
    SDL_RWseek(job->file, 0, RW_SEEK_SET);
    std::string got;
    char ch = 0;
    // Byte by byte, so the two threads' reads interleave as finely as can be.
    while (SDL_RWread(job->file, &ch, 1, 1) == 1) {
      got.push_back(ch);
    }
    // Mismatches are only counted here; the main thread checks the total once both threads have
    // been joined.
    if (got != job->expected) {
      ++*job->wrong;
    }
  }
  return 0;
}

// A seek by one thread between the other's seek and read would deliver bytes from the wrong
// window, so the two steps must stay together. Each thread does 20000 rounds, which makes 200,000
// and 320,000 one-byte reads to give such a mix-up room to happen.
TEST_F(PackedFileTableTest, ThreadsReadingAtOnceKeepTheirPositions) {
  StreamHandle a = Open("data/a.bin");
  StreamHandle b = Open("data/b.bin");
  std::atomic<int> wrong{0};
  std::atomic<int> waiting{2};
  ReaderJob first{a.get(), "abcdefghij", 20000, &wrong, &waiting};
  ReaderJob second{b.get(), "0123456789ABCDEF", 20000, &wrong, &waiting};
  SDL_Thread* one = SDL_CreateThread(ReadRepeatedly, &first);
  SDL_Thread* two = SDL_CreateThread(ReadRepeatedly, &second);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  // The jobs and counters live on this function's stack, so both threads must finish before it
  // returns.
  SDL_WaitThread(one, nullptr);
  SDL_WaitThread(two, nullptr);
  EXPECT_EQ(wrong.load(), 0);
}

// A mono 16-bit PCM WAV file.
std::vector<uint8_t> MakeWav(uint32_t rate, uint32_t frames) {
  ByteWriter w;
  // Each mono 16-bit frame takes 2 bytes, so 4410 frames give 8820 bytes of data.
  WriteWaveHeader(w, WaveFormat{1, rate, 16}, frames * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // A sawtooth of 50 steps that peaks at 49 * 600 = 29400, within the range of a signed 16-bit
    // sample.
    w.U16(static_cast<uint16_t>((i % 50) * 600));
  }
  return w.Bytes();
}

// An AIFF file of 16-bit mono samples (the rate as an 80-bit extended).
std::vector<uint8_t> MakeAiff(uint16_t rate, uint32_t frames) {
  // AIFF stores its numbers high byte first, unlike WAV, so multi-byte values go through these two
  // helpers and not through the writer's U16 and U32.
  auto be16 = [](ByteWriter& w, uint16_t v) {
    w.U8(static_cast<uint8_t>(v >> 8)).U8(static_cast<uint8_t>(v));
  };
  auto be32 = [&](ByteWriter& w, uint32_t v) {
    be16(w, static_cast<uint16_t>(v >> 16));
    be16(w, static_cast<uint16_t>(v));
  };
  ByteWriter file;
  const uint32_t soundBytes = frames * 2;
  file.Raw("FORM");
  // The size of all that follows this field: the form type (4), the COMM chunk with its head (8 +
  // 18), the SSND chunk head (8), its two leading fields (8) and the samples. For 2205 frames that
  // is 46 + 4410 = 4456.
  be32(file, 4 + 8 + 18 + 8 + 8 + soundBytes);
  file.Raw("AIFF");
  file.Raw("COMM");
  // 2 bytes of channels, 4 of frames, 2 of sample bits and 10 of rate.
  be32(file, 18);
  be16(file, 1);
  be32(file, frames);
  be16(file, 16);
  // 80-bit extended: exponent 16383 + 15 for a rate below 65536, then the
  // mantissa with its leading one at the top.
  int exponent = 0;
  // Counts the halvings down to 1, which gives the place of the highest set bit: 14 for 22050. The
  // stored exponent is then 16397, and the shift by 31 - 14 = 17 brings that bit to the top of the
  // 32-bit word.
  for (uint32_t r = rate; r > 1; r >>= 1) {
    ++exponent;
  }
  be16(file, static_cast<uint16_t>(16383 + exponent));
  be32(file, static_cast<uint32_t>(rate) << (31 - exponent));
  // The lower half of the 64-bit mantissa; a whole-number rate of 16 bits leaves it zero.
  be32(file, 0);
  file.Raw("SSND");
  // The chunk size includes the offset and block-size fields, written next as two zeros, besides
  // the samples.
  be32(file, 8 + soundBytes);
  be32(file, 0);
  be32(file, 0);
  for (uint32_t i = 0; i < frames; ++i) {
    be16(file, static_cast<uint16_t>(i * 300));
  }
  return file.Bytes();
}

// Sounds and streamed music read from packed files through SDL_mixer, while
// the main thread reads another packed file of the same shared stream.
class PackedMediaTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
    // The same rate, format and channel count as the generated sounds, so SDL_mixer has nothing to
    // resample and the tests can expect exact lengths.
    ASSERT_EQ(Mix_OpenAudio(22050, AUDIO_S16SYS, 1, 512), 0) << Mix_GetError();
    ByteWriter data;
    // These 4 bytes are the base passed to Register() below; the two must change together.
    data.Raw("HEAD");
    const std::vector<uint8_t> wav = MakeWav(22050, 4410);
    const std::vector<uint8_t> aiff = MakeAiff(22050, 2205);
    const std::string text = "the quick brown fox jumps over the lazy dog";
    LinkedList<PackedFileEntry> list;
    // The offsets must follow the order in which the payloads are appended below: wav, aiff, text.
    list.PushBack({String("sounds\\tone.wav"), 0, static_cast<uint32_t>(wav.size())});
    list.PushBack({String("sounds\\tone.aiff"), static_cast<uint32_t>(wav.size()),
                   static_cast<uint32_t>(aiff.size())});
    list.PushBack({String("text.txt"), static_cast<uint32_t>(wav.size() + aiff.size()),
                   static_cast<uint32_t>(text.size())});
    data.Raw(wav).Raw(aiff).Raw(std::string_view(text));
    shared_ = data.Bytes();
    text_ = text;
    stream_ = OpenMemoryStream(shared_);
    InstallProgramFileServices();
    PackedFileTable::Instance().Register(stream_.get(), 4, list);
  }

  void TearDown() override {
    // Music is stopped first, because the audio thread could otherwise still be reading its packed
    // file while the table is being taken down.
    Mix_HaltMusic();
    PackedFileTable::Instance().Deactivate();
    PackedFileTable::Instance().Clear();
    SetPackedFileOpener(nullptr);
    SetResourceStreamLock(nullptr);
    SetResourceStreamClosedHook(nullptr);
    Mix_CloseAudio();
    SDL_Quit();
  }

  std::vector<uint8_t> shared_;
  std::string text_;
  StreamHandle stream_;
};

TEST_F(PackedMediaTest, SamplesLoadFromPackedFiles) {
  Mix_Chunk* wav = LoadSoundFile("sounds/tone.wav");
  ASSERT_NE(wav, nullptr) << Mix_GetError();
  // alen counts bytes: 4410 frames of 2 bytes. The load also shows that a name asked for with "/"
  // finds an entry stored with "\".
  EXPECT_EQ(wav->alen, 4410u * 2);
  Mix_FreeChunk(wav);
  Mix_Chunk* aiff = LoadSoundFile("sounds/tone.aiff");
  ASSERT_NE(aiff, nullptr) << Mix_GetError();
  EXPECT_EQ(aiff->alen, 2205u * 2);
  Mix_FreeChunk(aiff);
}

TEST_F(PackedMediaTest, StreamedMusicAndMainThreadReadsShareTheStream) {
  Mix_Music* music = LoadMusicFile("sounds/tone.wav");
  ASSERT_NE(music, nullptr) << Mix_GetError();
  ASSERT_EQ(Mix_PlayMusic(music, 0), 0) << Mix_GetError();
  int wrong = 0;
  int rounds = 0;
  // The audio thread reads the music while this thread reads the text.
  const Uint32 until = SDL_GetTicks() + 3000;
  // The music lasts 4410 / 22050 = 0.2 seconds. The 3-second limit only keeps a stalled player
  // from hanging the test.
  while (Mix_PlayingMusic() != 0 && SDL_GetTicks() < until) {
    StreamHandle text(OpenFileStream("text.txt", "rb"));
    ASSERT_NE(text, nullptr);
    // The text is 43 bytes, so one default read of up to 256 takes all of it. Bytes of the music
    // in the result would mean the two readers disturbed each other.
    if (ReadAll(text.get()) != text_) {
      ++wrong;
    }
    ++rounds;
  }
  // Tells a normal end from the time limit: if the music were still playing here, the loop had run
  // out of time.
  EXPECT_EQ(Mix_PlayingMusic(), 0);
  EXPECT_GT(rounds, 0);
  EXPECT_EQ(wrong, 0);
  Mix_FreeMusic(music);
}

// Game::OpenGame over program files written to disk, with the game
// singleton and a sprite engine over a dummy screen.
class OpenGameTest : public GameFixture {
protected:
  // The fixture's own teardown comes first, then the process-wide state is put back: the table,
  // the hooks, the format version and the string switches. What one program file set must not
  // reach the next test.
  void TearDown() override {
    GameFixture::TearDown();
    PackedFileTable::Instance().Deactivate();
    PackedFileTable::Instance().Clear();
    SetPackedFileOpener(nullptr);
    SetResourceStreamLock(nullptr);
    SetResourceStreamClosedHook(nullptr);
    SetGameFormatVersion(0);
    SetLengthPrefixedStrings(true);
    SetScrambledStrings(false);
  }

  // A complete program: 300 filler bytes as the player, a store with one text resource, a game
  // file with values that can be recognised, and one packed file. Tests replace single parts of
  // it. The store comes first because the resource body must be written in that store's string
  // form.
  static ProgramFileBuilder DemoProgram() {
    ResourceStoreBuilder store("VYRI", "2.1.2");
    store.Add({"readme", kWrittenTextDataType,
               TextDataBody("readme", 3, "hello", store.StringForm()), 0, std::nullopt,
               std::nullopt});
    ProgramFileBuilder program(Bytes(std::string(300, 'P')));
    program.SetStore(store);
    GameFileSpec game;
    game.frameRate = 50;
    game.title = "Space";
    game.caption = "Space Game";
    game.audioFrequency = 44100;
    program.SetGameFile(GameFileBytes(game));
    program.AddPackedFile({"sounds\\blip.wav", Bytes("BLIP-DATA"), std::nullopt, std::nullopt});
    return program;
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    return temp_.WriteFile(name, bytes).string();
  }

  TempDirectory temp_;
};

TEST_F(OpenGameTest, LoadsTheAppendedGameAndItsPackedFiles) {
  ProgramFileBuilder program = DemoProgram();
  const std::string path = Write("space", program.Build());
  // The path has no ".vyr" in it, so the program file itself is opened and not a ".dat" beside it.
  ASSERT_TRUE(game_->OpenGame(String(path.c_str()))) << SDL_GetError();
  EXPECT_TRUE(game_->HasEmbeddedGame());
  EXPECT_TRUE(game_->IsGameMode());
  EXPECT_STREQ(game_->Caption().Text(), "Space Game");
  EXPECT_STREQ(game_->Title().Text(), "Space");
  EXPECT_EQ(game_->FrameRate(), 50);
  EXPECT_EQ(game_->DataVersion(), 23u);
  EXPECT_NE(game_->GameDataStream(), nullptr);
  char* caption = nullptr;
  // The returned text belongs to SDL and is not freed here. It shows that the caption reached the
  // window and not just the game object.
  SDL_WM_GetCaption(&caption, nullptr);
  ASSERT_NE(caption, nullptr);
  EXPECT_STREQ(caption, "Space Game");
  EXPECT_STREQ(SDL_GetError(), "");

  // The store reads its resources lazily from the same stream.
  ResourceStore* store = engine_->GetResourceStore();
  EXPECT_TRUE(store->HasStream());
  Resource* readme = store->Find(kTextDataResourceType, String("readme"));
  ASSERT_NE(readme, nullptr);
  ASSERT_NE(readme->AsTextData(), nullptr);

  EXPECT_EQ(PackedFileTable::Instance().Count(), 1u);
  StreamHandle blip(OpenFileStream("sounds/blip.wav", "rb"));
  ASSERT_NE(blip, nullptr);
  EXPECT_EQ(ReadAll(blip.get()), "BLIP-DATA");
}

// A file that is not there is no failure: the call returns true and the game simply has nothing
// embedded. An existing file without the tag, in contrast, makes it return false.
TEST_F(OpenGameTest, MissingFileMeansNoAppendedGame) {
  EXPECT_TRUE(game_->OpenGame(String((temp_.Path() / "nothing-here").string().c_str())));
  EXPECT_FALSE(game_->HasEmbeddedGame());
  EXPECT_FALSE(game_->IsGameMode());
}

TEST_F(OpenGameTest, VyrPlayerReadsTheDatFile) {
  ProgramFileBuilder program = DemoProgram();
  // Only the ".dat" file is written. The ".vyr" path given below does not exist, so the game can
  // only have come from the renamed path.
  Write("space.dat", program.Build());
  ASSERT_TRUE(game_->OpenGame(String((temp_.Path() / "space.vyr").string().c_str())));
  EXPECT_TRUE(game_->HasEmbeddedGame());
  EXPECT_STREQ(game_->Caption().Text(), "Space Game");
}

struct FailureRow {
  const char* name;
  std::function<void(ProgramFileBuilder&)> damage;
  bool embedded;  // whether the tag was found
};

// The parameter comes in through WithParamInterface because OpenGameTest already brings the test
// base class; TestWithParam would add a second one.
class OpenGameFailureTest : public OpenGameTest,
                            public ::testing::WithParamInterface<FailureRow> {};

// Each failure closes the program-file stream exactly once: a second close
// or a leak shows under the sanitizers.
TEST_P(OpenGameFailureTest, FailsAndLetsGoOfTheStream) {
  ProgramFileBuilder program = DemoProgram();
  GetParam().damage(program);
  const std::string path = Write("broken", program.Build());
  EXPECT_FALSE(game_->OpenGame(String(path.c_str())));
  // Finding the tag and loading the game are separate results: with a tag present this stays true
  // even though OpenGame failed.
  EXPECT_EQ(game_->HasEmbeddedGame(), GetParam().embedded);
  EXPECT_FALSE(game_->IsGameMode());
  EXPECT_EQ(game_->GameDataStream(), nullptr);
  EXPECT_FALSE(engine_->GetResourceStore()->HasStream());
  EXPECT_FALSE(PackedFileTable::Instance().IsActive());
}

// The rows break the load at different points: no tag, an offset past the trailer, an offset of 10
// that lands in the filler bytes, and game files that are found but cannot be loaded.
INSTANTIATE_TEST_SUITE_P(
    Failures, OpenGameFailureTest,
    ::testing::Values(FailureRow{"NoTag", [](ProgramFileBuilder& p) { p.SetTag("ELF!"); }, false},
                      FailureRow{"GameDataPastTrailer",
                                 [](ProgramFileBuilder& p) { p.SetGameDataOverride(0x7FFFFFF0u); },
                                 true},
                      FailureRow{"GarbageAtGameData",
                                 [](ProgramFileBuilder& p) { p.SetGameDataOverride(10); }, true},
                      FailureRow{"GameFileTooNew",
                                 [](ProgramFileBuilder& p) {
                                   GameFileSpec game;
                                   // One above 23, the version the valid game file reports, so it
                                   // is the lowest that must be refused.
                                   game.version = 24;
                                   p.SetGameFile(GameFileBytes(game));
                                 },
                                 true},
                      FailureRow{"GameFileCountBeyondData",
                                 [](ProgramFileBuilder& p) {
                                   GameFileSpec game;
                                   game.actorCountOverride = 0x10000000u;
                                   p.SetGameFile(GameFileBytes(game));
                                 },
                                 true},
                      FailureRow{"HeaderOnlyStoreAndBadGame",
                                 [](ProgramFileBuilder& p) {
                                   // With a header-only store the game is the stream's sole
                                   // holder, so this failure has to close it by a different path
                                   // than when the store shares it.
                                   p.SetStore(ResourceStoreBuilder("VYRA", "2.1.2"));
                                   p.SetGameFile({0x30, 0x00, 0x00, 0x00});
                                 },
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenGameTest, HeaderOnlyStoreKeepsTheStreamForTheGameAlone) {
  ProgramFileBuilder program = DemoProgram();
  program.SetStore(ResourceStoreBuilder("VYRA", "2.1.2"));
  const std::string path = Write("plain", program.Build());
  ASSERT_TRUE(game_->OpenGame(String(path.c_str()))) << SDL_GetError();
  // A store without resources has nothing to read later, so it does not hold on to the stream as
  // the store of DemoProgram() does.
  EXPECT_FALSE(engine_->GetResourceStore()->HasStream());
  ASSERT_NE(game_->GameDataStream(), nullptr);
  // Nobody else holds it, so forgetting it closes it (a leak would show).
  game_->ForgetGameDataStream();
  EXPECT_EQ(game_->GameDataStream(), nullptr);
  // Closing the stream must also reach the packed-file table, whose windows would otherwise point
  // into a stream that is gone.
  EXPECT_FALSE(PackedFileTable::Instance().IsActive());
}

TEST_F(OpenGameTest, WindowIconComesFromTheIconResource) {
  // A 1 x 1 24-bit BMP.
  ByteWriter bmp;
  // The pixel data starts at 14 + 40 = 54, after the two headers, and the file is 58 bytes long.
  bmp.Raw("BM").U32(58).U32(0).U32(54);
  bmp.U32(40).I32(1).I32(1).U16(1).U16(24).U32(0).U32(4).I32(2835).I32(2835).U32(0).U32(0);
  // One red pixel in blue, green, red order, and a fourth byte because BMP rows are padded to a
  // multiple of 4.
  bmp.U8(0).U8(0).U8(255).U8(0);
  ProgramFileBuilder program = DemoProgram();
  ResourceStoreBuilder store("VYRI", "2.1.2");
  store.Add({"vyr Game Icon", kWrittenBinaryDataType,
             BinaryDataBody("vyr Game Icon", 1, bmp.Bytes(), store.StringForm()), 0, std::nullopt,
             std::nullopt});
  // Takes the place of the demo store, so "readme" is gone and the icon is the only resource, as
  // the count at the end expects.
  program.SetStore(store);
  const std::string path = Write("iconic", program.Build());
  ASSERT_TRUE(game_->OpenGame(String(path.c_str()))) << SDL_GetError();
  // The icon resource was looked up (and so loaded) from the store.
  BinaryDataResource* icon = engine_->GetResourceStore()->FindBinaryData(String("vyr Game Icon"));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->Size(), bmp.Size());
  EXPECT_EQ(engine_->GetResourceStore()->ResourceCount(), 1u);
}

}  // namespace
