/*
 * Compares streams that remember their size with ordinary SDL streams over the same bytes. One
 * scripted run of reads and seeks drives two streams in step, and after each step the result, the
 * position and the bytes left must agree. Hand-built SDL_RWops then stand in for streams that
 * count their seeks or refuse some of them, to show how often the end is looked for and what
 * happens when it can't be found or left again.
 */
#include "utils/sized_stream.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/utils/temp_directory.h"
#include "tools/byte_writer.h"
#include "utils/paths.h"
#include "utils/string.h"

namespace {

std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // With 37 bytes the values run from 0 to 36 * 7 = 252, all different, so a read from the wrong
    // place shows up as wrong bytes.
    bytes[i] = static_cast<uint8_t>(i * 7);
  }
  return bytes;
}

// One step on a stream: a seek, or a read of count objects of size bytes.
struct StreamStep {
  const char* name;
  bool seek;
  int offset;  // or the object size of a read
  int whence;  // or the object count of a read
};

// The steps build on each other, so their order matters. On 37 bytes the first two reads end at
// 15, then the seek to 10 and two back gives 8. From 36 one byte is left, too few for an object of
// four; from 20 the 17 left hold three objects of five and two odd bytes.
const StreamStep kSteps[] = {
    {"three bytes", false, 1, 3},
    {"four objects of three", false, 3, 4},
    {"to 10", true, 10, RW_SEEK_SET},
    {"two back", true, -2, RW_SEEK_CUR},
    {"a byte", false, 1, 1},
    {"one before the end", true, -1, RW_SEEK_END},
    {"objects of four past the end", false, 4, 3},
    {"to 5", true, 5, RW_SEEK_SET},
    {"bytes past the end", false, 1, 60},
    {"to 20", true, 20, RW_SEEK_SET},
    {"objects of five up to the end", false, 5, 9},
    {"to the start", true, 0, RW_SEEK_SET},
    {"everything", false, 1, 40},
};

// Takes every step on a stream that keeps its size and on a plain one over
// the same bytes, and checks that both read the same, stand at the same
// place and have the same bytes left.
void ExpectSameAsPlain(SDL_RWops* sized, SDL_RWops* plain, const char* kind) {
  ASSERT_NE(sized, nullptr) << kind;
  ASSERT_NE(plain, nullptr) << kind;
  ASSERT_NE(sized, plain);
  EXPECT_EQ(StreamBytesLeft(sized), StreamBytesLeft(plain)) << kind << ", at first";
  for (const StreamStep& step : kSteps) {
    if (step.seek) {
      EXPECT_EQ(SDL_RWseek(sized, step.offset, step.whence),
                SDL_RWseek(plain, step.offset, step.whence))
          << kind << ", " << step.name;
    } else {
      // Size times count gives the buffer length. Both buffers start with the same filler, so when
      // "everything" asks for 40 of 37 bytes, the last three differ only if a stream wrote there.
      std::vector<uint8_t> a(static_cast<size_t>(step.offset * step.whence), 0xEE);
      std::vector<uint8_t> b(a);
      EXPECT_EQ(SDL_RWread(sized, a.data(), step.offset, step.whence),
                SDL_RWread(plain, b.data(), step.offset, step.whence))
          << kind << ", " << step.name;
      EXPECT_EQ(a, b) << kind << ", " << step.name;
    }
    EXPECT_EQ(SDL_RWtell(sized), SDL_RWtell(plain)) << kind << ", " << step.name;
    EXPECT_EQ(StreamBytesLeft(sized), StreamBytesLeft(plain)) << kind << ", " << step.name;
  }
}

TEST(SizedStream, ReadsSeeksAndTellsBytesLeftAsThePlainStream) {
  const std::vector<uint8_t> bytes = Counting(37);
  SDL_RWops* sized = KeepStreamSize(OpenMemoryStream(bytes).release());
  StreamHandle memory = OpenMemoryStream(bytes);
  ExpectSameAsPlain(sized, memory.get(), "memory");
  SDL_RWclose(sized);

  TempDirectory folder;
  ASSERT_TRUE(folder.Made());
  const std::string file = folder.WriteFile("data.bin", bytes).string();
  SDL_RWops* opened = OpenFileStream(file.c_str(), "rb");
  SDL_RWops* plain = SDL_RWFromFile(file.c_str(), "rb");
  ExpectSameAsPlain(opened, plain, "file");
  SDL_RWclose(opened);
  SDL_RWclose(plain);
}

// A stream over memory that counts the seeks it is asked for, by kind.
struct SeekLog {
  int ends = 0;
  int tells = 0;
};

// The stream owns inner and closes it; log is borrowed and has to outlive the stream.
struct LoggedStream {
  SDL_RWops* inner;
  SeekLog* log;
};

SDL_RWops* OpenLoggedStream(const std::vector<uint8_t>& bytes, SeekLog& log) {
  SDL_RWops* stream = SDL_AllocRW();
  stream->hidden.unknown.data1 = new LoggedStream{OpenMemoryStream(bytes).release(), &log};
  // Lambdas without captures convert to the plain function pointers SDL wants, so their state has
  // to come through data1.
  stream->seek = [](SDL_RWops* self, int offset, int whence) {
    auto* logged = static_cast<LoggedStream*>(self->hidden.unknown.data1);
    logged->log->ends += whence == RW_SEEK_END ? 1 : 0;
    // SDL_RWtell is a seek by 0 from the current place, so just that form counts as a tell.
    logged->log->tells += whence == RW_SEEK_CUR && offset == 0 ? 1 : 0;
    return SDL_RWseek(logged->inner, offset, whence);
  };
  stream->read = [](SDL_RWops* self, void* buffer, int size, int count) {
    return SDL_RWread(static_cast<LoggedStream*>(self->hidden.unknown.data1)->inner, buffer, size,
                      count);
  };
  stream->write = [](SDL_RWops*, const void*, int, int) { return -1; };
  stream->close = [](SDL_RWops* self) {
    auto* logged = static_cast<LoggedStream*>(self->hidden.unknown.data1);
    SDL_RWclose(logged->inner);
    delete logged;
    SDL_FreeRW(self);
    return 0;
  };
  return stream;
}

TEST(SizedStream, ManyStringsAskTheInnerStreamForItsEndOnce) {
  ByteWriter w;
  for (int i = 0; i < 100; ++i) {
    const std::string text = "rock." + std::to_string(i);
    w.U16(static_cast<uint16_t>(text.size())).Raw(std::string_view(text));
  }
  SeekLog log;
  // The log sits below the size keeping, so seeks made by KeepStreamSize itself are counted too.
  SDL_RWops* stream = KeepStreamSize(OpenLoggedStream(w.Bytes(), log));
  for (int i = 0; i < 100; ++i) {
    String read;
    ASSERT_TRUE(read.Read(stream)) << i;
    EXPECT_TRUE(read.Equals(("rock." + std::to_string(i)).c_str()));
  }
  EXPECT_EQ(StreamBytesLeft(stream), 0);
  EXPECT_EQ(log.ends, 1);
  EXPECT_LE(log.tells, 1);
  SDL_RWclose(stream);
}

TEST(SizedStream, StreamThatCannotTellItsPlaceStaysAsItIs) {
  const std::vector<uint8_t> bytes = Counting(8);
  StreamHandle unseekable = OpenUnseekableStream(bytes);
  // The same pointer comes back, so the handle still owns the stream. A result of -1 stands for an
  // unknown number of bytes left.
  EXPECT_EQ(KeepStreamSize(unseekable.get()), unseekable.get());
  EXPECT_EQ(StreamBytesLeft(unseekable.get()), -1);
  EXPECT_EQ(KeepStreamSize(nullptr), nullptr);
  EXPECT_EQ(StreamBytesLeft(nullptr), -1);
}

// Finds its end but cannot seek to a position after that.
SDL_RWops* OpenOneWayStream(const std::vector<uint8_t>& bytes) {
  SDL_RWops* stream = SDL_AllocRW();
  stream->hidden.unknown.data1 = OpenMemoryStream(bytes).release();
  stream->seek = [](SDL_RWops* self, int offset, int whence) {
    return whence == RW_SEEK_SET
               ? -1
               : SDL_RWseek(static_cast<SDL_RWops*>(self->hidden.unknown.data1), offset, whence);
  };
  stream->read = [](SDL_RWops* self, void* buffer, int size, int count) {
    return SDL_RWread(static_cast<SDL_RWops*>(self->hidden.unknown.data1), buffer, size, count);
  };
  stream->write = [](SDL_RWops*, const void*, int, int) { return -1; };
  stream->close = [](SDL_RWops* self) {
    SDL_RWclose(static_cast<SDL_RWops*>(self->hidden.unknown.data1));
    SDL_FreeRW(self);
    return 0;
  };
  return stream;
}

TEST(SizedStream, StreamLeftAtItsEndHasNothingLeft) {
  ByteWriter w;
  w.U16(4).Raw("rock").U16(4).Raw("ship");
  SDL_RWops* stream = OpenOneWayStream(w.Bytes());
  // The stream holds 12 bytes, but looking for the end leaves it there with no way back, so 0 is
  // the true answer for where it now stands.
  EXPECT_EQ(StreamBytesLeft(stream), 0);
  String read;
  EXPECT_FALSE(read.Read(stream)) << "the looking moved it to its end";
  SDL_RWclose(stream);
}

}  // namespace
