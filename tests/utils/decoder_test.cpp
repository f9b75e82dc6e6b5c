/*
 * Tests the expansion of packed blocks from the bottom up: the bit reader and bit writer alone,
 * then the arithmetic decoder built on bits, then LZO and UCL blocks, the choice of method by
 * version, and damaged input. The format version is shared by the whole process, so the fixture's
 * helpers set it before each decode and its TearDown returns it to 0. Output goes into marked
 * buffers with guard bytes behind them, which makes a cleared byte, an untouched byte and a write
 * past the end tell apart. Packed input comes from the packer of the same version.
 */
#include "utils/decoder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tools/packed_blocks.h"
#include "utils/game_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Must not be 0: a failed decode clears its destination, and with a zero mark a cleared byte could
// not be told from an untouched one.
constexpr uint8_t kUntouched = 0xCC;
constexpr size_t kGuardBytes = 16;

// The standard fixes the number sequence of mt19937, so a seed gives the same bytes on every
// platform and a failure can be repeated.
Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(generator());
  }
  return bytes;
}

Bytes TextBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Text with long repeats and short random stretches, as game data tends to be.
Bytes MixedBytes(size_t size) {
  Bytes bytes(size);
  const Bytes noise = RandomBytes(size, 99);
  for (size_t i = 0; i < size; ++i) {
    // Of every 300 bytes the first 200 run through 13 letters and the last 100 are noise. The
    // letters follow the absolute index: a run starts with 'a' at 0 but with 'b' at 300, since 300
    // % 13 is 1.
    bytes[i] = (i % 300) < 200 ? static_cast<uint8_t>('a' + (i % 13)) : noise[i];
  }
  return bytes;
}

// True for size 0, as a method that produced nothing leaves nothing to clear.
bool AllZero(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != 0) {
      return false;
    }
  }
  return true;
}

// A destination of exactly capacity bytes with guard bytes behind it, all
// filled with a mark, so that both the zero-fill and any write past the
// capacity show.
struct Destination {
  // Inside the initializers the name capacity means the parameter, so the size of the buffer does
  // not depend on the order in which the members are declared.
  explicit Destination(size_t capacity)
      : capacity(capacity), bytes(capacity + kGuardBytes, kUntouched) {}

  uint8_t* data() { return bytes.data(); }
  // Copies only the capacity and leaves the guard bytes out, so it can be compared directly with
  // the expected data.
  Bytes Written() const { return Bytes(bytes.begin(), bytes.begin() + capacity); }
  bool GuardIntact() const {
    for (size_t i = capacity; i < bytes.size(); ++i) {
      if (bytes[i] != kUntouched) {
        return false;
      }
    }
    return true;
  }

  size_t capacity;
  Bytes bytes;
};

// Sets the format version for one test and leaves none behind.
class DecoderTest : public ::testing::Test {
protected:
  void TearDown() override { SetGameFormatVersion(0); }

  // Uses a new decoder for each call, so no state carries over from one block to the next. The
  // version stays set afterwards until another helper or TearDown changes it.
  DecodeResult DecodeAt(int32_t version, const Bytes& source, Destination& destination,
                        bool use_version_rule = true) {
    SetGameFormatVersion(version);
    PackedBlockDecoder decoder;
    return decoder.Decode(source.data(), static_cast<uint32_t>(source.size()), destination.data(),
                          static_cast<uint32_t>(destination.capacity), use_version_rule);
  }

  // Does not clear the destination itself: that is the caller's part of the bargain. One test
  // below passes marked bytes on purpose to see which of them are touched.
  DecodeResult DecodeIntoZeroedAt(int32_t version, const Bytes& source, Destination& destination) {
    SetGameFormatVersion(version);
    PackedBlockDecoder decoder;
    return decoder.DecodeIntoZeroed(source.data(), static_cast<uint32_t>(source.size()),
                                    destination.data(),
                                    static_cast<uint32_t>(destination.capacity));
  }

  // A helper that returns a value cannot use ASSERT, so a version without a packer is recorded as
  // a failure and an empty block is returned.
  static Bytes Pack(int32_t version, const Bytes& data) {
    std::optional<Bytes> packed = PackBlock(version, data);
    EXPECT_TRUE(packed.has_value()) << "version " << version;
    return packed.value_or(Bytes{});
  }
};

// ---------------------------------------------------------------------------
// BitReader

// Every answer up to and including the first kClosed, or limit answers.
std::vector<int> ReadBits(BitReader& reader, size_t limit = 64) {
  // An end answer of -1 is kept and reading goes on; only kClosed stops it early. The limit is
  // needed for sources that never reach an end mark.
  std::vector<int> bits;
  while (bits.size() < limit) {
    const int bit = reader.GetBit();
    bits.push_back(bit);
    if (bit == BitReader::kClosed) {
      break;
    }
  }
  return bits;
}

std::vector<int> Repeat(int bit, size_t count) { return std::vector<int>(count, bit); }

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const std::vector<int>& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

struct ReaderCase {
  const char* name;
  Bytes source;
  std::vector<int> bits;  // what GetBit answers, in order
};

// Found by gtest through argument lookup. It prints the name of the row where the default would
// dump its bytes; the other overloads below do the same for their rows.
void PrintTo(const ReaderCase& row, std::ostream* out) { *out << row.name; }

class BitReaderTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(BitReaderTest, MemorySourceDeliversTheBits) {
  const ReaderCase& row = GetParam();
  BitReader reader;
  reader.OpenMemory(row.source.data(), static_cast<uint32_t>(row.source.size()));
  // The number of expected answers is also the limit, so what the reader would say after the last
  // one is left open.
  EXPECT_EQ(ReadBits(reader, row.bits.size()), row.bits);
}

TEST_P(BitReaderTest, StreamAndFileSourcesDeliverTheSameBits) {
  const ReaderCase& row = GetParam();
  static const uint8_t kNothing = 0;
  // The data pointer of an empty vector may be null, so the stream gets a valid address together
  // with a size of 0.
  const void* data = row.source.empty() ? &kNothing : row.source.data();
  SDL_RWops* stream = SDL_RWFromConstMem(data, static_cast<int>(row.source.size()));
  ASSERT_NE(stream, nullptr);
  BitReader reader;
  reader.OpenStream(stream);
  EXPECT_EQ(ReadBits(reader, row.bits.size()), row.bits) << "stream";
  SDL_RWclose(stream);

  // A temporary file is removed by the system when it is closed.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  if (!row.source.empty()) {
    ASSERT_EQ(std::fwrite(row.source.data(), 1, row.source.size(), file), row.source.size());
  }
  // Goes back to the first byte. A stream that was written to also needs a positioning call before
  // it may be read.
  std::rewind(file);
  // The same reader is opened again, so this also shows that nothing of the closed stream is left
  // in it.
  reader.OpenFile(file);
  EXPECT_EQ(ReadBits(reader, row.bits.size()), row.bits) << "file";
  std::fclose(file);
}

// In these rows -1 is the answer at the end mark and -2 the one after it. For FF 00 the first byte
// becomes 00 and carries. The second then takes both the one and the carry and is read as 0b10: a
// single 0, then the end mark.
const ReaderCase kReaderCases[] = {
    {"ZeroByteIsOnlyTheEndMark", {0x00}, {-1, -2}},
    // 0x2C is read as 0x2D = 0b00101101, lowest bit first.
    {"LeastSignificantBitFirstAfterAddingOne", {0x2C, 0x00}, {1, 0, 1, 1, 0, 1, 0, 0, -1, -2}},
    // 0x05 is read as 0b110: the highest 1 of the last byte is the end mark.
    {"HighestOneOfTheLastByteEnds", {0x05}, {0, 1, -1, -2}},
    {"FFBecomesZeroAndCarries", {0xFF, 0x00}, Concat({Repeat(0, 8), {0, -1, -2}})},
    {"FFAtTheEndGetsOneMoreByte", {0xFF}, Concat({Repeat(0, 8), {-1, -2}})},
    {"FEFFCarriesPastTheEnd", {0xFE, 0xFF}, Concat({Repeat(1, 8), Repeat(0, 8), {-1, -2}})},
    // Without a last byte there is no end mark: zeros for as long as asked.
    {"EmptySourceNeverEnds", {}, Repeat(0, 40)},
};

INSTANTIATE_TEST_SUITE_P(Bits, BitReaderTest, ::testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Opening already fetches one byte for the bit functions, so a caller that switches to GetByte
// straight away starts with the second byte of the source.
TEST(BitReader, ReadsOneByteAheadAndAnswersClosedAfterReset) {
  const Bytes source = {1, 2, 3};
  BitReader reader;
  // A reader that was never opened answers like a closed one.
  EXPECT_EQ(reader.GetBit(), BitReader::kClosed);

  reader.OpenMemory(source.data(), static_cast<uint32_t>(source.size()));
  // The first byte is already the lookahead.
  EXPECT_EQ(reader.GetByte(), 2);
  EXPECT_EQ(reader.GetByte(), 3);
  EXPECT_EQ(reader.GetByte(), -1);
  // Asking again after the end gives the same answer.
  EXPECT_EQ(reader.GetByte(), -1);

  // Opening again starts from the first byte, although the same source had been read to its end.
  reader.OpenMemory(source.data(), static_cast<uint32_t>(source.size()));
  EXPECT_EQ(reader.GetBit(), 0);  // 1 + 1 = 0b10
  reader.Reset();
  EXPECT_EQ(reader.GetBit(), BitReader::kClosed);
  EXPECT_EQ(reader.GetByte(), -1);
}

// ---------------------------------------------------------------------------
// BitWriter

// Puts the bits of a text of '0' and '1' (other characters are ignored) and
// checks that none of them reports anything.
void PutBits(BitWriter& writer, const char* bits) {
  // Returns nothing, because ASSERT needs a void function. A failed bit ends only this helper, not
  // the test that called it.
  for (const char* c = bits; *c != '\0'; ++c) {
    if (*c == '0' || *c == '1') {
      ASSERT_EQ(writer.PutBit(*c - '0'), 0) << "bit " << (c - bits);
    }
  }
}

struct WriterCase {
  const char* name;
  const char* bits;  // written before the end mark
  Bytes bytes;       // what the sink holds afterwards
};

void PrintTo(const WriterCase& row, std::ostream* out) { *out << row.name; }

class BitWriterEndTest : public ::testing::TestWithParam<WriterCase> {};

// Writes the bits, then the end mark, and looks at the count, the stored bytes and the first byte
// behind them.
TEST_P(BitWriterEndTest, EndMarkIsAOneBitAndTheFlushDropsAnEmptyTail) {
  const WriterCase& row = GetParam();
  // Larger than the longest row, which stores three bytes, so a full sink plays no part here.
  Destination sink(8);
  BitWriter writer;
  writer.OpenMemory(sink.data(), static_cast<uint32_t>(sink.capacity));
  PutBits(writer, row.bits);
  EXPECT_EQ(writer.PutBit(BitWriter::kWriteEnd), BitWriter::kEndWritten);
  EXPECT_EQ(writer.ByteCount(), row.bytes.size());
  EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + row.bytes.size()), row.bytes);
  // Shows that a dropped end byte was never stored, and not merely left out of the count.
  EXPECT_EQ(sink.bytes[row.bytes.size()], kUntouched);
  // The end mark closes the writer.
  EXPECT_EQ(writer.PutBit(1), BitWriter::kFlushed);
}

// The end mark adds a 1 bit and pads with zeros: after "01" that gives 011, stored as 0x60. On a
// byte boundary it makes a byte of its own, 0x80. That byte is dropped if a zero byte came earlier
// and only 00 or 80 bytes followed it; an ordinary byte such as 0x12 in between makes it stay.
const WriterCase kWriterEndCases[] = {
    {"FreshWriterStoresOneEndByte", "", {0x80}},
    {"MostSignificantBitFirst", "10100001 01", {0xA1, 0x60}},
    {"EndBitCompletesAPartialByte", "000", {0x10}},
    {"EndByteKeptAfterAnOrdinaryByte", "01010101", {0x55, 0x80}},
    {"EndByteDroppedAfterAZeroByte", "00000000", {0x00}},
    {"EndByteDroppedAfterZeroThen80", "00000000 10000000", {0x00, 0x80}},
    {"EndByteKeptAfter80WithoutAZeroBefore", "10000000", {0x80, 0x80}},
    {"OrdinaryByteClearsTheZeroFlag", "00000000 00010010", {0x00, 0x12, 0x80}},
    {"ZeroAfter80KeepsTheFlags", "00000000 10000000 00000000", {0x00, 0x80, 0x00}},
    {"PartialByteAfterAZeroIsKept", "00000000 1", {0x00, 0xC0}},
};

INSTANTIATE_TEST_SUITE_P(Ends, BitWriterEndTest, ::testing::ValuesIn(kWriterEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A flush adds no end bit, so only bits that were really written count. Seven zeros leave an empty
// partial byte, which is dropped; an eighth would have completed a byte. The flush closes the
// writer as the end mark does.
TEST(BitWriter, FlushStoresAPartialByteUnlessItIsEmpty) {
  const struct {
    const char* bits;
    Bytes bytes;
  } rows[] = {
      {"", {}},
      {"0000000", {}},
      {"1", {0x80}},
      {"011", {0x60}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bits);
    Destination sink(4);
    BitWriter writer;
    writer.OpenMemory(sink.data(), static_cast<uint32_t>(sink.capacity));
    PutBits(writer, row.bits);
    EXPECT_EQ(writer.PutBit(BitWriter::kFlush), BitWriter::kFlushed);
    EXPECT_EQ(writer.ByteCount(), row.bytes.size());
    EXPECT_EQ(Bytes(sink.bytes.begin(), sink.bytes.begin() + row.bytes.size()), row.bytes);
    EXPECT_EQ(writer.PutBit(0), BitWriter::kFlushed);
  }
}

TEST(BitWriter, ReportsFullOnTheFillingByteAndDropsTheRest) {
  Destination sink(2);
  BitWriter writer;
  writer.OpenMemory(sink.data(), static_cast<uint32_t>(sink.capacity));
  // Fifteen bits, one short of filling the two-byte sink.
  PutBits(writer, "11110000 0000111");
  // This bit completes 0000111 to 0x0F, and storing that byte fills the sink. The report comes
  // with the filling byte itself, not with the first one that no longer fits.
  EXPECT_EQ(writer.PutBit(1), BitWriter::kFull);
  // Past the capacity bytes still count but are not stored.
  PutBits(writer, "10101010");
  EXPECT_EQ(writer.PutBit(BitWriter::kWriteEnd), BitWriter::kEndWritten);
  EXPECT_EQ(sink.Written(), (Bytes{0xF0, 0x0F}));
  EXPECT_TRUE(sink.GuardIntact());
  // Two bytes were stored, one was dropped, and the end mark made a fourth, also dropped.
  EXPECT_EQ(writer.ByteCount(), 4u);

  // PutByte says 1 only for the store that fills the sink.
  Destination small(2);
  writer.OpenMemory(small.data(), static_cast<uint32_t>(small.capacity));
  // Opening again sets the count back to 0.
  EXPECT_EQ(writer.ByteCount(), 0u);
  EXPECT_EQ(writer.PutByte(7), 0);
  EXPECT_EQ(writer.PutByte(8), 1);
  EXPECT_EQ(writer.PutByte(9), 0);
  EXPECT_EQ(small.Written(), (Bytes{7, 8}));
  EXPECT_TRUE(small.GuardIntact());
}

// The eight bits of 0x55 end on a byte boundary, so the end mark adds 0x80 as a third byte. The
// fourth byte of the buffer is not looked at.
TEST(BitWriter, StreamSinkGetsTheSameBytes) {
  uint8_t buffer[4] = {0, 0, 0, 0};
  SDL_RWops* stream = SDL_RWFromMem(buffer, sizeof buffer);
  ASSERT_NE(stream, nullptr);
  BitWriter writer;
  writer.OpenStream(stream);
  PutBits(writer, "10100001 01010101");
  EXPECT_EQ(writer.PutBit(BitWriter::kWriteEnd), BitWriter::kEndWritten);
  SDL_RWclose(stream);
  EXPECT_EQ(writer.ByteCount(), 3u);
  EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0xA1, 0x55, 0x80}));
}

// ---------------------------------------------------------------------------
// The arithmetic decoder

struct ArithmeticCase {
  const char* name;
  Bytes source;
  // The number of bytes the block must fill exactly: a block that ends short of it fails.
  uint32_t capacity;
  bool ok;
  Bytes expanded;  // what the destination holds afterwards
};

void PrintTo(const ArithmeticCase& row, std::ostream* out) { *out << row.name; }

class ArithmeticBlockTest : public DecoderTest,
                            public ::testing::WithParamInterface<ArithmeticCase> {};

TEST_P(ArithmeticBlockTest, ExpandsAsTheCoderRulesSay) {
  const ArithmeticCase& row = GetParam();
  Destination destination(row.capacity);
  // Version 18 is the last one that uses the arithmetic method.
  const DecodeResult result = DecodeAt(18, row.source, destination);
  EXPECT_EQ(result.ok, row.ok);
  EXPECT_EQ(destination.Written(), row.expanded);
  EXPECT_TRUE(destination.GuardIntact());
}

// The bytes follow from the reader and writer rules above. 0x01 is read as 0b10, one 0 before the
// end mark; that 0 and the writer's end bit give 01, padded to 0x40. 0x03 is read as 0b100, two
// bits, and the output 011 is padded to 0x60. A single byte cannot fill a capacity of 2, so that
// row fails and leaves zeros.
const ArithmeticCase kArithmeticCases[] = {
    // The end mark alone leaves the coder nothing, but the writer's end
    // handling still stores the end byte.
    {"EndMarkAloneGivesTheEndByte", {0x00}, 1, true, {0x80}},
    {"EndMarkAloneCannotFillTwoBytes", {0x00}, 2, false, {0x00, 0x00}},
    // One undecoded bit, then the code value meets the end condition.
    {"OneBitBlock", {0x01}, 1, true, {0x40}},
    // One undecoded bit and one decision.
    {"TwoBitBlock", {0x03}, 1, true, {0x60}},
};

INSTANTIATE_TEST_SUITE_P(Blocks, ArithmeticBlockTest, ::testing::ValuesIn(kArithmeticCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TerminationCase {
  const char* name;
  Bytes source;
};

void PrintTo(const TerminationCase& row, std::ostream* out) { *out << row.name; }

class ArithmeticTerminationTest : public DecoderTest,
                                  public ::testing::WithParamInterface<TerminationCase> {};

// Sets no fixed output for these sources. It demands only that decoding stops, stays inside the
// capacity, and gives the same result whether the coder is called directly or through Decode.
TEST_P(ArithmeticTerminationTest, StopsWithinTheCapacity) {
  const TerminationCase& row = GetParam();
  for (uint32_t capacity : {1u, 3u, 64u, 4096u}) {
    SCOPED_TRACE(capacity);
    Destination raw(capacity);
    PackedBlockDecoder decoder;
    // Called directly, the coder does not consult the format version, and it returns the number of
    // bytes stored. It reports no failure when that is less than the capacity.
    const uint32_t stored = decoder.DecodeArithmetic(
        row.source.data(), static_cast<uint32_t>(row.source.size()), raw.data(), capacity);
    EXPECT_LE(stored, capacity);
    EXPECT_TRUE(raw.GuardIntact());

    // Through Decode: exactly the capacity, or nothing at all.
    Destination destination(capacity);
    const DecodeResult result = DecodeAt(18, row.source, destination);
    // The produced count survives a failure, even though the bytes themselves have then been
    // cleared.
    EXPECT_EQ(result.produced, stored);
    EXPECT_EQ(result.ok, stored == capacity);
    // A block that ended within the capacity never ran out of room.
    if (!result.ok) {
      EXPECT_FALSE(result.out_of_room);
    }
    if (result.ok) {
      EXPECT_EQ(destination.Written(), raw.Written());
    } else {
      EXPECT_TRUE(AllZero(destination.data(), capacity));
    }
    EXPECT_TRUE(destination.GuardIntact());
  }
}

// The empty source has no end mark at all, so there only the capacity can end the loop.
const TerminationCase kTerminationCases[] = {
    {"Empty", {}},
    {"AllZero", Bytes(200, 0x00)},
    {"AllFF", Bytes(200, 0xFF)},
    {"RandomShort", RandomBytes(7, 1)},
    {"RandomLong", RandomBytes(3000, 2)},
};

INSTANTIATE_TEST_SUITE_P(Sources, ArithmeticTerminationTest, ::testing::ValuesIn(kTerminationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DecoderTest, EmptyArithmeticSourceDecodesUntilTheDestinationIsFull) {
  // With no end mark ever the coder runs on zero bits, and only the
  // destination stops it.
  Destination destination(100);
  // Version 0, the state before any game file is loaded, selects the arithmetic method too.
  const DecodeResult result = DecodeAt(0, Bytes{}, destination);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.produced, 100u);
  EXPECT_TRUE(destination.GuardIntact());
}

TEST_F(DecoderTest, ArithmeticOutputDependsOnTheCapacityOnlyByWhereItStops) {
  // A longer destination holds the same bytes first: the coder does not look
  // at the capacity until the destination is full.
  const Bytes source = RandomBytes(500, 3);
  Destination longer(300);
  Destination shorter(120);
  PackedBlockDecoder decoder;
  const uint32_t long_stored = decoder.DecodeArithmetic(source.data(), 500, longer.data(), 300);
  const uint32_t short_stored = decoder.DecodeArithmetic(source.data(), 500, shorter.data(), 120);
  // The shorter run must really be stopped by its capacity. Otherwise both runs might end by
  // themselves and the comparison would prove nothing.
  ASSERT_EQ(short_stored, 120u);
  ASSERT_GE(long_stored, short_stored);
  EXPECT_EQ(shorter.Written(), Bytes(longer.bytes.begin(), longer.bytes.begin() + 120));
}

TEST_F(DecoderTest, ArithmeticCoderKeepsReadingPastItsFirst62Bits) {
  // Renormalising shifts source bits into the code value as decoding goes:
  // a change far behind the start must change the output.
  const Bytes source = RandomBytes(400, 5);
  Bytes changed = source;
  // Flips one bit in byte 200, which starts 1600 bits into the source.
  changed[200] ^= 0x10;
  Destination first(400);
  Destination second(400);
  PackedBlockDecoder decoder;
  const uint32_t first_stored = decoder.DecodeArithmetic(source.data(), 400, first.data(), 400);
  const uint32_t second_stored = decoder.DecodeArithmetic(changed.data(), 400, second.data(), 400);
  EXPECT_GT(first_stored, 0u);
  // The change may alter how much is stored or only what is stored. Bytes behind the stored part
  // keep the mark in both buffers and cannot cause a difference by themselves.
  EXPECT_TRUE(first_stored != second_stored || first.Written() != second.Written());
}

// ---------------------------------------------------------------------------
// LZO and UCL blocks

struct PackedCase {
  const char* name;
  Bytes data;
};

// Ranges from the smallest block over repeated text and one long run to random bytes, which offer
// a packer next to nothing to match.
const PackedCase kPackedCases[] = {
    {"OneByte", {0x42}},
    {"Text", TextBytes("The quick brown fox jumps over the lazy dog. "
                       "The quick brown fox jumps over the lazy dog.")},
    {"Zeros", Bytes(5000, 0)},
    {"Mixed", MixedBytes(40000)},
    {"Incompressible", RandomBytes(3000, 4)},
};

struct LibraryCase {
  int32_t version;
  PackedCase data;
};

void PrintTo(const LibraryCase& row, std::ostream* out) {
  *out << "version " << row.version << ", " << row.data.name;
}

class LibraryBlockTest : public DecoderTest, public ::testing::WithParamInterface<LibraryCase> {};

// The destination has exactly the size of the data. One byte more or less would be a failure, as
// the damage cases below show.
TEST_P(LibraryBlockTest, ExpandsExactly) {
  const LibraryCase& row = GetParam();
  const Bytes packed = Pack(row.version, row.data.data);
  Destination destination(row.data.data.size());
  const DecodeResult result = DecodeAt(row.version, packed, destination);
  EXPECT_TRUE(result.ok) << SDL_GetError();
  EXPECT_EQ(result.produced, row.data.data.size());
  EXPECT_EQ(destination.Written(), row.data.data);
  EXPECT_TRUE(destination.GuardIntact());
}

// Into a zeroed destination a valid block comes out the same, and its
// packed length bounds its size by the method's largest expansion.
TEST_P(LibraryBlockTest, ExpandsTheSameIntoZeroedAndWithinTheLargestExpansion) {
  const LibraryCase& row = GetParam();
  const Bytes packed = Pack(row.version, row.data.data);
  Destination destination(row.data.data.size());
  // Clears the capacity only, so the guard bytes keep their mark.
  std::fill(destination.bytes.begin(), destination.bytes.begin() + destination.capacity, 0);
  const DecodeResult result = DecodeIntoZeroedAt(row.version, packed, destination);
  EXPECT_TRUE(result.ok) << SDL_GetError();
  EXPECT_FALSE(result.out_of_room);
  EXPECT_EQ(destination.Written(), row.data.data);
  EXPECT_TRUE(destination.GuardIntact());
  // The bound takes no version as argument, so it relies on the version the decode above has just
  // set.
  EXPECT_GE(PackedBlockDecoder::LargestExpansion(static_cast<uint32_t>(packed.size())),
            row.data.data.size());
}

// Three versions times five blocks make 15 rows. 20 and 23 share the UCL method.
std::vector<LibraryCase> LibraryCases() {
  std::vector<LibraryCase> cases;
  for (int32_t version : {19, 20, 23}) {
    for (const PackedCase& data : kPackedCases) {
      cases.push_back({version, data});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, LibraryBlockTest, ::testing::ValuesIn(LibraryCases()),
                         [](const auto& info) {
                           return "Version" + std::to_string(info.param.version) +
                                  info.param.data.name;
                         });

// The densest blocks a packer makes, long runs of one byte, still expand
// within the bound that lets a store refuse larger claims unread.
TEST_F(DecoderTest, LzoLargestExpansionHoldsForTheDensestBlocks) {
  // Pack receives its version directly; this call is for the bound, which goes by the shared
  // format version.
  SetGameFormatVersion(19);
  for (size_t size : {size_t{1}, size_t{300}, size_t{70000}, size_t{1} << 20, size_t{16} << 20}) {
    SCOPED_TRACE(size);
    const Bytes packed = Pack(19, Bytes(size, 0x3C));
    // A bound below the true size would make a valid block look impossible.
    EXPECT_GE(PackedBlockDecoder::LargestExpansion(static_cast<uint32_t>(packed.size())), size);
    // Keeps the bound useful as well as true: 100 packed bytes must never be allowed a claim of
    // 25600 or more.
    EXPECT_LT(PackedBlockDecoder::LargestExpansion(static_cast<uint32_t>(packed.size())),
              uint64_t{256} * packed.size());
  }
}

TEST(PackBlock, PacksRepeatsSmallerAndHasNoArithmeticPacker) {
  const Bytes zeros(5000, 0);
  for (int32_t version : {19, 20, 23}) {
    SCOPED_TRACE(version);
    const std::optional<Bytes> packed = PackBlock(version, zeros);
    ASSERT_TRUE(packed.has_value());
    // 5000 zeros have to shrink to fewer than 500 bytes.
    EXPECT_LT(packed->size(), zeros.size() / 10);
  }
  // Versions that expand with the arithmetic method get an empty optional, not an exception, so
  // callers have to test for it.
  EXPECT_FALSE(PackBlock(18, zeros).has_value());
  EXPECT_FALSE(PackBlock(0, zeros).has_value());
}

// ---------------------------------------------------------------------------
// The version rule

enum class Method { kArithmetic, kLzo, kUcl };

struct RuleCase {
  const char* name;
  int32_t version;
  // When false, the version is ignored and the block is taken as UCL, even at 18 and 19.
  bool use_version_rule;
  Method method;
};

void PrintTo(const RuleCase& row, std::ostream* out) { *out << row.name; }

class VersionRuleTest : public DecoderTest, public ::testing::WithParamInterface<RuleCase> {};

// Offers one block of each kind to the decoder and expects only the block of the chosen method to
// come out right. The method is thus found from its results, without asking the decoder for it.
TEST_P(VersionRuleTest, PicksTheMethod) {
  const RuleCase& row = GetParam();
  const Bytes data = TextBytes("packed by one method, read by one method only");
  const Bytes lzo = Pack(19, data);
  const Bytes ucl = Pack(20, data);

  Destination from_lzo(data.size());
  EXPECT_EQ(
      DecodeAt(row.version, lzo, from_lzo, row.use_version_rule).ok && from_lzo.Written() == data,
      row.method == Method::kLzo);

  Destination from_ucl(data.size());
  EXPECT_EQ(
      DecodeAt(row.version, ucl, from_ucl, row.use_version_rule).ok && from_ucl.Written() == data,
      row.method == Method::kUcl);

  // The arithmetic coder's end mark alone gives its end byte; the libraries
  // refuse a lone zero byte.
  Destination from_end_mark(1);
  const DecodeResult end_mark =
      DecodeAt(row.version, Bytes{0x00}, from_end_mark, row.use_version_rule);
  EXPECT_EQ(end_mark.ok && from_end_mark.Written() == Bytes{0x80},
            row.method == Method::kArithmetic);
}

// The neighbours 18, 19 and 20 pin both points at which the method changes.
const RuleCase kRuleCases[] = {
    {"BeforeAnyGameFile", 0, true, Method::kArithmetic},
    {"Version8", 8, true, Method::kArithmetic},
    {"Version18", 18, true, Method::kArithmetic},
    {"Version19", 19, true, Method::kLzo},
    {"Version20", 20, true, Method::kUcl},
    {"Version23", 23, true, Method::kUcl},
    {"Version18WithoutTheRule", 18, false, Method::kUcl},
    {"Version19WithoutTheRule", 19, false, Method::kUcl},
};

INSTANTIATE_TEST_SUITE_P(Versions, VersionRuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Damaged blocks

struct DamageCase {
  const char* name;
  // Damages the block in place, or changes the capacity to expand it into.
  void (*damage)(Bytes& packed, size_t& capacity);
  // Whether the method must report that it ran out of room, must not, or
  // may either way (for bytes whose meaning the damage leaves open).
  enum Room { kEither, kEnough, kTooLittle } room = kEither;
};

// The block is made from 2000 bytes. A capacity of 2001 leaves it one byte short without running
// out of room, while 1999 and 666 are too small for it. Cutting the block in half or emptying it
// must not count as lack of room. Where the altered bytes could mean anything, the reason is left
// open, but the decode must fail all the same.
const DamageCase kDamageCases[] = {
    {"TruncatedByOneByte", [](Bytes& packed, size_t&) { packed.pop_back(); }},
    {"TruncatedToHalf", [](Bytes& packed, size_t&) { packed.resize(packed.size() / 2); },
     DamageCase::kEnough},
    {"EmptySource", [](Bytes& packed, size_t&) { packed.clear(); }, DamageCase::kEnough},
    {"EndOverwritten",
     [](Bytes& packed, size_t&) {
       // Inverts the last three bytes. The subtraction is unsigned, so the packed block must be at
       // least three bytes long.
       for (size_t i = packed.size() - 3; i < packed.size(); ++i) {
         packed[i] ^= 0xFF;
       }
     }},
    {"Garbage", [](Bytes& packed, size_t&) { packed.assign(packed.size(), 0xFF); }},
    {"ExpandsToLessThanTheCapacity", [](Bytes&, size_t& capacity) { capacity += 1; },
     DamageCase::kEnough},
    {"WouldExpandPastTheCapacity", [](Bytes&, size_t& capacity) { capacity -= 1; },
     DamageCase::kTooLittle},
    {"WouldExpandFarPastTheCapacity", [](Bytes&, size_t& capacity) { capacity /= 3; },
     DamageCase::kTooLittle},
};

struct DamagedCase {
  int32_t version;
  DamageCase damage;
};

void PrintTo(const DamagedCase& row, std::ostream* out) {
  *out << "version " << row.version << ", " << row.damage.name;
}

class DamagedBlockTest : public DecoderTest, public ::testing::WithParamInterface<DamagedCase> {};

// Every kind of damage must end in a failed result, an all-zero destination and an SDL error
// message.
TEST_P(DamagedBlockTest, FailsAndLeavesTheDestinationZero) {
  const DamagedCase& row = GetParam();
  const Bytes data = MixedBytes(2000);
  Bytes packed = Pack(row.version, data);
  size_t capacity = data.size();
  row.damage.damage(packed, capacity);

  Destination destination(capacity);
  // An old message would satisfy the check below, so it is cleared first.
  SDL_ClearError();
  const DecodeResult result = DecodeAt(row.version, packed, destination);
  EXPECT_FALSE(result.ok);
  // The buffer was filled with the mark before, so these zeros come from the decode itself.
  EXPECT_TRUE(AllZero(destination.data(), capacity));
  EXPECT_TRUE(destination.GuardIntact());
  EXPECT_STRNE(SDL_GetError(), "");
  if (row.damage.room != DamageCase::kEither) {
    // Running out of room is reported apart from the plain failure, so a caller can tell a
    // capacity that is too small from a broken block.
    EXPECT_EQ(result.out_of_room, row.damage.room == DamageCase::kTooLittle);
  }
}

// Into a destination said to be zeroed, a failure clears only the bytes the
// method wrote: the rest, here marked, is never touched, so a damaged block
// costs what it produced however large its capacity.
TEST_P(DamagedBlockTest, IntoZeroedClearsOnlyWhatTheMethodWrote) {
  const DamagedCase& row = GetParam();
  const Bytes data = MixedBytes(2000);
  Bytes packed = Pack(row.version, data);
  size_t capacity = data.size();
  row.damage.damage(packed, capacity);

  Destination plain(capacity);
  // The ordinary decode of the same block supplies the expected count and reason. Its own
  // destination is not looked at.
  const DecodeResult expected = DecodeAt(row.version, packed, plain);
  Destination destination(capacity);
  SDL_ClearError();
  const DecodeResult result = DecodeIntoZeroedAt(row.version, packed, destination);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.produced, expected.produced);
  EXPECT_EQ(result.out_of_room, expected.out_of_room);
  EXPECT_STRNE(SDL_GetError(), "");
  // Has to stop the test when it fails: the unsigned subtraction below would wrap around to an
  // enormous size.
  ASSERT_LE(result.produced, capacity);
  EXPECT_TRUE(AllZero(destination.data(), result.produced));
  const Bytes untouched(capacity - result.produced, kUntouched);
  EXPECT_EQ(
      Bytes(destination.bytes.begin() + result.produced, destination.bytes.begin() + capacity),
      untouched);
  EXPECT_TRUE(destination.GuardIntact());
}

// Eight kinds of damage for each of the two library methods give 16 rows. 23 is left out because
// it uses the same method as 20.
std::vector<DamagedCase> DamagedCases() {
  std::vector<DamagedCase> cases;
  for (int32_t version : {19, 20}) {
    for (const DamageCase& damage : kDamageCases) {
      cases.push_back({version, damage});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Blocks, DamagedBlockTest, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) {
                           return "Version" + std::to_string(info.param.version) +
                                  info.param.damage.name;
                         });

// ---------------------------------------------------------------------------
// Capacity 0

TEST_F(DecoderTest, CapacityZeroReturnsAtOnceForEveryMethod) {
  const Bytes lzo = Pack(19, TextBytes("anything"));
  for (int32_t version : {0, 18, 19, 20, 23}) {
    SCOPED_TRACE(version);
    // An empty arithmetic source would never end by itself.
    for (const Bytes& source : {Bytes{}, lzo}) {
      // The guard bytes alone make up this buffer, so a single stored byte would be noticed.
      Destination destination(0);
      const DecodeResult result = DecodeAt(version, source, destination);
      EXPECT_TRUE(result.ok);
      EXPECT_EQ(result.produced, 0u);
      EXPECT_TRUE(destination.GuardIntact());
    }
  }
  // Null pointers are accepted when both sizes are 0. The version is still 23 from the end of the
  // loop, so the arithmetic coder is called by name to cover it as well.
  PackedBlockDecoder decoder;
  EXPECT_TRUE(decoder.Decode(nullptr, 0, nullptr, 0).ok);
  EXPECT_EQ(decoder.DecodeArithmetic(nullptr, 0, nullptr, 0), 0u);
}

}  // namespace
