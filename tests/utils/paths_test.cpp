/*
 * Checks path normalisation, opening streams by name, and loading sounds and music through those
 * streams. A requested name is normalised, offered to the installed packed-file opener for binary
 * reads, and looked up on the disk if the opener has nothing. FakePackedFiles plays that opener
 * and hands out CountedStream objects, so tests can see which names were asked for and how often a
 * stream was closed. Both keep static state, so Reset() must run before a test relies on it, and
 * the opener must be removed afterwards. Tests built on MixerTest are skipped when no audio device
 * opens.
 */
#include "utils/paths.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/utils/temp_directory.h"
#include "tools/byte_writer.h"
#include "tools/wave_writer.h"

namespace {

// ---------------------------------------------------------------------------
// NormalizePath

struct NormalizeRow {
  // Becomes part of the generated test name, so it must be unique in its table and use only
  // characters that GoogleTest accepts there.
  const char* name;
  const char* source;
  const char* expected;
};

class NormalizePathTest : public testing::TestWithParam<NormalizeRow> {};

TEST_P(NormalizePathTest, Normalises) {
  const NormalizeRow& row = GetParam();
  // The result is at most as long as the source, so this size is enough. The '#' filling keeps a
  // missing terminator from being hidden by zeros.
  std::vector<char> out(std::strlen(row.source) + 1, '#');
  NormalizePath(row.source, out.data());
  EXPECT_STREQ(out.data(), row.expected);
}

TEST_P(NormalizePathTest, WorksInPlace) {
  const NormalizeRow& row = GetParam();
  // The range includes the terminator. Working in place requires that writing never overtakes
  // reading, which holds because runs only get shorter.
  std::vector<char> buffer(row.source, row.source + std::strlen(row.source) + 1);
  NormalizePath(buffer.data(), buffer.data());
  EXPECT_STREQ(buffer.data(), row.expected);
}

// Separators of both kinds become a backslash, and a run of them becomes a single one, at the
// start and end of the path too. MixedRun has four separators in a row and keeps one. Dot segments
// are not resolved.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizePathTest,
    testing::Values(NormalizeRow{"Empty", "", ""},
                    NormalizeRow{"NoSeparators", "music.ogg", "music.ogg"},
                    NormalizeRow{"SlashBecomesBackslash", "data/sounds/a.wav",
                                 "data\\sounds\\a.wav"},
                    NormalizeRow{"BackslashKept", "data\\a.wav", "data\\a.wav"},
                    NormalizeRow{"DoubleSlash", "data//a.wav", "data\\a.wav"},
                    NormalizeRow{"DoubleBackslash", "data\\\\a.wav", "data\\a.wav"},
                    NormalizeRow{"MixedRun", "data/\\/\\a.wav", "data\\a.wav"},
                    NormalizeRow{"LeadingPairKeepsOne", "//server/a", "\\server\\a"},
                    NormalizeRow{"LeadingBackslashPair", "\\\\server\\a", "\\server\\a"},
                    NormalizeRow{"TrailingSlash", "data/", "data\\"},
                    NormalizeRow{"TrailingRun", "data///", "data\\"},
                    NormalizeRow{"OnlySeparators", "/\\/", "\\"},
                    NormalizeRow{"DotsUntouched", "./a/../b", ".\\a\\..\\b"}),
    [](const testing::TestParamInfo<NormalizeRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Test data

// A 16-bit PCM WAV file.
std::vector<uint8_t> MakeWav(uint16_t channels, uint32_t rate, uint32_t frames) {
  const WaveFormat format{channels, rate, 16};
  ByteWriter w;
  // The header states the data size before the data is written: 300 mono frames of 2 bytes make
  // 600.
  WriteWaveHeader(w, format, frames * WaveFrameBytes(format));
  for (uint32_t i = 0; i < frames * channels; ++i) {
    // Gives varying samples instead of silence. The cast wraps the product once it passes 65535,
    // from i = 1772 on.
    w.U16(static_cast<uint16_t>(i * 37));
  }
  return w.Bytes();
}

// A stream over fixed bytes that counts how often it is closed, to check
// that whoever owns it closes it exactly once.
struct CountedStream {
  // One counter for all streams; FakePackedFiles::Reset() sets it back to 0.
  static int closes;

  // Wraps a memory stream whose pointer is kept in the user data of the outer one. The bytes are
  // not copied, so the vector must outlive the stream and stay unchanged while it is open.
  static SDL_RWops* Open(const std::vector<uint8_t>& bytes) {
    SDL_RWops* stream = SDL_AllocRW();
    stream->hidden.unknown.data1 = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    stream->seek = [](SDL_RWops* self, int offset, int whence) {
      return SDL_RWseek(Inner(self), offset, whence);
    };
    stream->read = [](SDL_RWops* self, void* buffer, int size, int count) {
      return SDL_RWread(Inner(self), buffer, size, count);
    };
    // The stream is read-only, so writing reports an error.
    stream->write = [](SDL_RWops*, const void*, int, int) { return -1; };
    // The inner stream is closed first because its pointer is stored in the outer one, which is
    // freed next.
    stream->close = [](SDL_RWops* self) {
      ++closes;
      SDL_RWclose(Inner(self));
      SDL_FreeRW(self);
      return 0;
    };
    return stream;
  }

  static SDL_RWops* Inner(SDL_RWops* self) {
    return static_cast<SDL_RWops*>(self->hidden.unknown.data1);
  }
};
int CountedStream::closes = 0;

// A packed-file table of one file, recording what it was asked.
struct FakePackedFiles {
  // Compared exactly with the requested name, so it has to be given in normalised form, with
  // single backslashes.
  static std::string packedName;
  static std::vector<uint8_t> contents;
  static std::vector<std::string> askedNames;
  static std::vector<std::string> askedModes;

  // Requests are recorded before the name is compared, so misses are logged as well. Null tells
  // the caller that the file is not packed.
  static SDL_RWops* Open(const char* normalisedName, const char* mode) {
    askedNames.emplace_back(normalisedName);
    askedModes.emplace_back(mode);
    if (packedName != normalisedName) {
      return nullptr;
    }
    return CountedStream::Open(contents);
  }

  // Replaces the bytes that open streams read from, so no stream from an earlier Open() may still
  // be in use.
  static void Reset(const std::string& name, std::vector<uint8_t> bytes) {
    packedName = name;
    contents = std::move(bytes);
    askedNames.clear();
    askedModes.clear();
    CountedStream::closes = 0;
  }
};
std::string FakePackedFiles::packedName;
std::vector<uint8_t> FakePackedFiles::contents;
std::vector<std::string> FakePackedFiles::askedNames;
std::vector<std::string> FakePackedFiles::askedModes;

// The path of a file in the temp directory as the game would write it.
std::string GameStylePath(const std::filesystem::path& path) {
  std::string name = path.string();
  // Where the system separates with '/', such a name opens from the disk only if OpenFileStream
  // translates the backslashes back.
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string ReadAll(SDL_RWops* stream) {
  std::string out;
  char buffer[64];
  int got;
  // With an element size of 1 the result is a byte count. Both 0 at the end and a negative error
  // value stop the loop.
  while ((got = SDL_RWread(stream, buffer, 1, sizeof buffer)) > 0) {
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

// ---------------------------------------------------------------------------
// OpenFileStream

class OpenFileStreamTest : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.Made());
    FakePackedFiles::Reset("packed\\readme.txt", {'p', 'a', 'c', 'k', 'e', 'd'});
  }
  // The opener outlives the test, so leaving it installed would let later tests find the fake
  // file.
  void TearDown() override { SetPackedFileOpener(nullptr); }

  TempDirectory temp_;
};

// The same name exists on the disk too: the packed copy wins.
TEST_F(OpenFileStreamTest, PackedFilesAreAskedFirstWithTheNormalisedName) {
  const auto file = temp_.WriteFile("packed/readme.txt", {'d', 'i', 's', 'k'});
  FakePackedFiles::Reset(GameStylePath(file), {'p', 'a', 'c', 'k', 'e', 'd'});
  SetPackedFileOpener(&FakePackedFiles::Open);
  // The doubled and forward slashes differ from the packed name, so the opener can match only if
  // the name was normalised before it was asked.
  const std::string request = temp_.Path().string() + "//packed/readme.txt";

  SDL_RWops* stream = OpenFileStream(request.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadAll(stream), "packed");
  SDL_RWclose(stream);
  EXPECT_EQ(CountedStream::closes, 1);
  ASSERT_EQ(FakePackedFiles::askedNames.size(), 1u);
  EXPECT_EQ(FakePackedFiles::askedNames[0], GameStylePath(file));
  EXPECT_EQ(FakePackedFiles::askedModes[0], "rb");
}

TEST_F(OpenFileStreamTest, NameNotPackedFallsThroughToTheDisk) {
  const auto file = temp_.WriteFile("media/notes.txt", {'d', 'i', 's', 'k'});
  // SetUp() packed a different name, so the opener answers null and the disk file is used after a
  // single request.
  SetPackedFileOpener(&FakePackedFiles::Open);
  const std::string name = GameStylePath(file);

  SDL_RWops* stream = OpenFileStream(name.c_str(), "rb");
  ASSERT_NE(stream, nullptr) << SDL_GetError();
  EXPECT_EQ(ReadAll(stream), "disk");
  SDL_RWclose(stream);
  ASSERT_EQ(FakePackedFiles::askedNames.size(), 1u);
  EXPECT_EQ(FakePackedFiles::askedNames[0], name);
}

// Packed files are read-only binary windows: other modes go to the disk
// without asking.
TEST_F(OpenFileStreamTest, OnlyBinaryReadsAskThePackedFiles) {
  SetPackedFileOpener(&FakePackedFiles::Open);
  const auto file = temp_.WriteFile("packed/readme.txt", {'d', 'i', 's', 'k'});
  // The first mode is not binary and the other two write. The file exists beforehand, so all three
  // can open it.
  for (const char* mode : {"r", "w+b", "ab"}) {
    SDL_RWops* stream = OpenFileStream(GameStylePath(file).c_str(), mode);
    ASSERT_NE(stream, nullptr) << mode << ": " << SDL_GetError();
    SDL_RWclose(stream);
  }
  EXPECT_TRUE(FakePackedFiles::askedNames.empty());

  // A mode of "rb+" does ask the opener and is handed on unchanged. The full temp path is not the
  // packed name, so the disk file opens.
  SDL_RWops* stream = OpenFileStream(GameStylePath(file).c_str(), "rb+");
  ASSERT_NE(stream, nullptr);
  SDL_RWclose(stream);
  EXPECT_EQ(FakePackedFiles::askedModes, std::vector<std::string>{"rb+"});
}

TEST_F(OpenFileStreamTest, ForwardSlashesAndDoubledSeparatorsOpenTheDiskFile) {
  const auto file = temp_.WriteFile("a/b/c.txt", {'x', 'y'});
  const std::string base = temp_.Path().string();
  // Three spellings of one file: plain forward slashes, doubled separators of both kinds, and
  // backslashes throughout.
  for (const std::string& name :
       {base + "/a/b/c.txt", base + "//a\\\\b/c.txt", GameStylePath(file)}) {
    SDL_RWops* stream = OpenFileStream(name.c_str(), "rb");
    ASSERT_NE(stream, nullptr) << name << ": " << SDL_GetError();
    EXPECT_EQ(ReadAll(stream), "xy");
    SDL_RWclose(stream);
  }
}

TEST_F(OpenFileStreamTest, MissingFileFailsWithSdlError) {
  SetPackedFileOpener(&FakePackedFiles::Open);
  // Clears any older message so that the text checked below must come from this failure.
  SDL_ClearError();
  const std::string name = GameStylePath(temp_.Path() / "absent.dat");
  EXPECT_EQ(OpenFileStream(name.c_str(), "rb"), nullptr);
  EXPECT_NE(std::string(SDL_GetError()).find("Couldn't open"), std::string::npos) << SDL_GetError();
  EXPECT_EQ(OpenFileStream(nullptr, "rb"), nullptr);
}

TEST_F(OpenFileStreamTest, RemovedOpenerIsNotAsked) {
  SetPackedFileOpener(&FakePackedFiles::Open);
  SetPackedFileOpener(nullptr);
  // SetUp() packed exactly this name, so the opener would have served it had it still been
  // installed.
  EXPECT_EQ(OpenFileStream("packed\\readme.txt", "rb"), nullptr);
  EXPECT_TRUE(FakePackedFiles::askedNames.empty());
}

// ---------------------------------------------------------------------------
// Sounds and music

// SDL_mixer with the dummy audio driver, mono 16-bit at 22050 Hz so that a
// WAV in that format loads without conversion.
class MixerTest : public testing::Test {
protected:
  static constexpr int kRate = 22050;

  // Runs once per suite, and again for the suites derived from this class. A failure is not
  // reported here; audioOpen_ stays false and SetUp() skips the tests.
  static void SetUpTestSuite() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      return;
    }
    audioOpen_ = Mix_OpenAudio(kRate, AUDIO_S16SYS, 1, 512) == 0;
    if (audioOpen_) {
      int frequency = 0;
      Uint16 format = 0;
      int channels = 0;
      Mix_QuerySpec(&frequency, &format, &channels);
      // The device may open with a format other than the one asked for. Loaded samples are then
      // converted and change size, so byte lengths are checked only when this is true.
      exactFormat_ = frequency == kRate && format == AUDIO_S16SYS && channels == 1;
    }
  }
  static void TearDownTestSuite() {
    if (audioOpen_) {
      Mix_CloseAudio();
      // Reset because derived suites share this variable and open the device anew.
      audioOpen_ = false;
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void SetUp() override {
    if (!audioOpen_) {
      GTEST_SKIP() << "the audio device cannot be opened: " << SDL_GetError();
    }
    ASSERT_TRUE(temp_.Made());
    FakePackedFiles::Reset("sounds\\beep.wav", MakeWav(1, kRate, 300));
  }
  void TearDown() override { SetPackedFileOpener(nullptr); }

  static bool audioOpen_;
  static bool exactFormat_;
  TempDirectory temp_;
};
bool MixerTest::audioOpen_ = false;
bool MixerTest::exactFormat_ = false;

// Needs no audio device, since a name that cannot be opened fails before any decoding. Without the
// fixture it has to remove the opener itself.
TEST(SoundFileTest, NameNeitherPackedNorOnDiskGivesNull) {
  FakePackedFiles::Reset("sounds\\other.wav", MakeWav(1, 22050, 10));
  SetPackedFileOpener(&FakePackedFiles::Open);
  EXPECT_EQ(LoadSoundFile("no/such/ludora/sound.wav"), nullptr);
  EXPECT_STRNE(SDL_GetError(), "");
  EXPECT_EQ(FakePackedFiles::askedNames, std::vector<std::string>{"no\\such\\ludora\\sound.wav"});
  SetPackedFileOpener(nullptr);
  EXPECT_EQ(LoadMusicFile("no/such/ludora/music.wav"), nullptr);
}

TEST_F(MixerTest, SoundLoadsFromTheDisk) {
  const auto file = temp_.WriteFile("sounds/beep.wav", MakeWav(1, kRate, 300));
  Mix_Chunk* chunk = LoadSoundFile(GameStylePath(file).c_str());
  ASSERT_NE(chunk, nullptr) << Mix_GetError();
  // 300 mono frames of 16 bits are 600 bytes, provided that no conversion took place.
  if (exactFormat_) {
    EXPECT_EQ(chunk->alen, 600u);
  }
  Mix_FreeChunk(chunk);
}

TEST_F(MixerTest, SoundLoadsFromThePackedFilesAndClosesTheStream) {
  SetPackedFileOpener(&FakePackedFiles::Open);
  Mix_Chunk* chunk = LoadSoundFile("sounds/beep.wav");
  ASSERT_NE(chunk, nullptr) << Mix_GetError();
  if (exactFormat_) {
    EXPECT_EQ(chunk->alen, 600u);
  }
  // Checked before the chunk is freed: a sound is read completely while loading, so its stream is
  // closed by the time the call returns.
  EXPECT_EQ(CountedStream::closes, 1);
  Mix_FreeChunk(chunk);
}

TEST_F(MixerTest, DamagedSoundGivesNullAndClosesTheStreamOnce) {
  // Only the RIFF mark and two more bytes, so the type looks right but the header ends early. A
  // count of 0 below would mean a leaked stream, and 2 a double close.
  FakePackedFiles::Reset("sounds\\bad.wav", {'R', 'I', 'F', 'F', 0, 0});
  SetPackedFileOpener(&FakePackedFiles::Open);
  EXPECT_EQ(LoadSoundFile("sounds\\bad.wav"), nullptr);
  EXPECT_EQ(CountedStream::closes, 1);
}

// The music keeps reading its stream while it plays, so the stream must
// stay open until the music is freed, and be closed then exactly once.
TEST_F(MixerTest, MusicOwnsItsPackedStreamUntilFreed) {
  FakePackedFiles::Reset("music\\theme.wav", MakeWav(1, kRate, 2000));
  SetPackedFileOpener(&FakePackedFiles::Open);
  Mix_Music* music = LoadMusicFile("music/theme.wav");
  ASSERT_NE(music, nullptr) << Mix_GetError();
  EXPECT_EQ(Mix_GetMusicType(music), MUS_WAV);
  EXPECT_EQ(CountedStream::closes, 0);
  Mix_FreeMusic(music);
  EXPECT_EQ(CountedStream::closes, 1);
}

TEST_F(MixerTest, MusicLoadsFromTheDisk) {
  const auto file = temp_.WriteFile("music/theme.wav", MakeWav(1, kRate, 2000));
  Mix_Music* music = LoadMusicFile(GameStylePath(file).c_str());
  ASSERT_NE(music, nullptr) << Mix_GetError();
  EXPECT_EQ(Mix_GetMusicType(music), MUS_WAV);
  Mix_FreeMusic(music);
}

struct BadMusicRow {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Combines the audio set-up with parameters. TestWithParam would add a second testing::Test base,
// so only the parameter interface is mixed in.
class BadMusicTest : public MixerTest, public testing::WithParamInterface<BadMusicRow> {};

TEST_P(BadMusicTest, GivesNullAndClosesTheStreamOnce) {
  // The name has no extension, so the kind of music can be told only from the contents.
  FakePackedFiles::Reset("music\\bad", GetParam().bytes);
  SetPackedFileOpener(&FakePackedFiles::Open);
  EXPECT_EQ(LoadMusicFile("music\\bad"), nullptr);
  EXPECT_EQ(CountedStream::closes, 1);
}

std::vector<uint8_t> TruncatedWav() {
  std::vector<uint8_t> bytes = MakeWav(1, 22050, 100);
  // In the usual WAV layout 12 bytes of file header and 8 of chunk header come first, so the
  // format chunk is announced but its fields are missing.
  bytes.resize(20);
  return bytes;
}

// The first row has no known signature, while the other two begin like a real format and break off
// or turn to rubbish after it. Failures before and after recognition are thus both covered.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BadMusicTest,
    testing::Values(BadMusicRow{"Unrecognised", std::vector<uint8_t>(64, 'z')},
                    BadMusicRow{"TruncatedWav", TruncatedWav()},
                    BadMusicRow{"DamagedOgg",
                                {'O', 'g', 'g', 'S', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}),
    [](const testing::TestParamInfo<BadMusicRow>& info) { return info.param.name; });

// IFF sounds: SDL_mixer walks their chunks until it has the two it needs and
// never stops at the end of the data, so damaged files must be refused first.
struct IffRow {
  const char* name;
  std::vector<uint8_t> bytes;
  // The sound loader skips a pad byte after a chunk of odd size, so the two expectations differ
  // for files with such a chunk.
  bool soundLoads;
  bool musicLoads;  // the music loader does not pad odd chunks
};

// Copies exactly four characters without the terminator, so the id must have at least that many.
void PutId(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }
// IFF stores numbers with the high byte first: 18 is written as 00 00 00 12 in hexadecimal.
void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}
void PutBigEndian16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Says whether the 3-byte chunk is followed by the pad byte that brings the next chunk to an even
// offset.
enum class NameChunk { None, PaddedOdd, UnpaddedOdd };

// A mono 8-bit AIFF of four samples at 22050 Hz, optionally with a 3-byte
// NAME chunk before COMM.
std::vector<uint8_t> MakeAiff(NameChunk name) {
  // The body is built first because the FORM size must count it whole, including the AIFF mark.
  // The plain file has 4 + 26 + 20 = 50 bytes of body and 58 in all.
  std::vector<uint8_t> body;
  PutId(body, "AIFF");
  if (name != NameChunk::None) {
    PutId(body, "NAME");
    // The stored size leaves out the pad byte, so a reader has to know by rule whether to skip
    // one.
    PutBigEndian32(body, 3);
    body.insert(body.end(), {'a', 'b', 'c'});
    if (name == NameChunk::PaddedOdd) body.push_back(0);
  }
  PutId(body, "COMM");
  // Two bytes for channels, four for frames, two for bits and ten for the rate make 18.
  PutBigEndian32(body, 18);
  PutBigEndian16(body, 1);                                              // channels
  PutBigEndian32(body, 4);                                              // sample frames
  PutBigEndian16(body, 8);                                              // bits
  body.insert(body.end(), {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});  // 22050 as an 80-bit float
  PutId(body, "SSND");
  // Two 4-byte fields, offset and block size, both 0 here, and four 1-byte samples make 12.
  PutBigEndian32(body, 12);
  PutBigEndian32(body, 0);
  PutBigEndian32(body, 0);
  body.insert(body.end(), {0, 20, 40, 60});
  std::vector<uint8_t> file;
  PutId(file, "FORM");
  PutBigEndian32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::vector<uint8_t> AiffWithJunk() {
  std::vector<uint8_t> bytes = MakeAiff(NameChunk::None);
  // Keeps FORM, its size and the AIFF mark. The chunk added next claims 0x7fffffff bytes but has
  // three, so a walk trusting that size would leave the data, and adding the 8 header bytes to it
  // would overflow a signed 32-bit integer.
  bytes.resize(12);
  bytes.insert(bytes.end(), {'j', 'u', 'n', 'k', 0x7f, 0xff, 0xff, 0xff, 1, 2, 3});
  return bytes;
}

std::vector<uint8_t> AiffWithoutSoundData() {
  std::vector<uint8_t> bytes = MakeAiff(NameChunk::None);
  // An 8-byte chunk header and 12 bytes of content. COMM stays intact, so a walk still looking for
  // SSND runs into the end of the data.
  bytes.resize(bytes.size() - 20);  // SSND cut away
  return bytes;
}

class IffSoundTest : public MixerTest, public testing::WithParamInterface<IffRow> {};

TEST_P(IffSoundTest, SoundLoadsOnlyWhenEveryChunkIsInside) {
  FakePackedFiles::Reset("sounds\\iff.aif", GetParam().bytes);
  SetPackedFileOpener(&FakePackedFiles::Open);
  Mix_Chunk* chunk = LoadSoundFile("sounds\\iff.aif");
  EXPECT_EQ(chunk != nullptr, GetParam().soundLoads) << Mix_GetError();
  if (chunk != nullptr) Mix_FreeChunk(chunk);
  // Loaded or refused, the stream has to be closed once by the loader.
  EXPECT_EQ(CountedStream::closes, 1);
}

TEST_P(IffSoundTest, MusicLoadsOnlyWhenEveryChunkIsInside) {
  FakePackedFiles::Reset("music\\iff.aif", GetParam().bytes);
  SetPackedFileOpener(&FakePackedFiles::Open);
  Mix_Music* music = LoadMusicFile("music\\iff.aif");
  if (GetParam().musicLoads) {
    // SDL_mixer may or may not stream this small AIFF as music; a refusal
    // by the walk would show as the damaged-IFF text.
    if (music == nullptr) {
      EXPECT_EQ(std::string(Mix_GetError()).find("Damaged IFF"), std::string::npos);
    }
  } else {
    EXPECT_EQ(music, nullptr);
  }
  // Must come before the count is checked: loaded music holds its stream open until it is freed,
  // whereas a refused file has had its stream closed already.
  if (music != nullptr) Mix_FreeMusic(music);
  EXPECT_EQ(CountedStream::closes, 1);
}

// The two odd-chunk rows mirror each other. A loader that does not skip the pad byte finds a zero
// where COMM should begin, and one that does skip a byte in the unpadded file lands on the O of
// COMM.
INSTANTIATE_TEST_SUITE_P(
    Files, IffSoundTest,
    testing::Values(IffRow{"Plain", MakeAiff(NameChunk::None), true, true},
                    IffRow{"PaddedOddChunk", MakeAiff(NameChunk::PaddedOdd), true, false},
                    IffRow{"UnpaddedOddChunk", MakeAiff(NameChunk::UnpaddedOdd), false, true},
                    IffRow{"JunkAfterHeader", AiffWithJunk(), false, false},
                    IffRow{"SoundDataMissing", AiffWithoutSoundData(), false, false}),
    [](const testing::TestParamInfo<IffRow>& info) { return info.param.name; });

}  // namespace
