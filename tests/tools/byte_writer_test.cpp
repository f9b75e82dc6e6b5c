/*
 * Pins the exact bytes the writer produces: fields stored least significant byte first, a later
 * patch made in place, and the same contents delivered through streams. Comparing whole vectors
 * makes a wrong width or order fail, not only a wrong value. The same short read runs over a
 * seekable and an unseekable stream.
 */
#include "tools/byte_writer.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

TEST(ByteWriter, FieldsAreLittleEndian) {
  ByteWriter writer;
  // -2 is 0xFFFFFFFE and lands as FE FF FF FF. The fields add up to 1 + 2 + 4 + 4 + 2 + 2 = 15
  // bytes.
  writer.U8(0x01).U16(0x0302).U32(0x07060504).I32(-2).Raw("VY").Padding(2, 0xEE);
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xFE,
                                                  0xFF, 0xFF, 0xFF, 'V', 'Y', 0xEE, 0xEE}));
  EXPECT_EQ(writer.Size(), 15u);
}

TEST(ByteWriter, DoubleIsStoredLeastSignificantByteFirst) {
  ByteWriter writer;
  writer.Double(1.0);  // 0x3FF0000000000000
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
}

TEST(ByteWriter, PatchU32OverwritesInPlace) {
  ByteWriter writer;
  writer.U8(0xAA).U32(0).U8(0xBB);
  writer.PatchU32(1, 0x44332211);
  EXPECT_EQ(writer.Bytes(), (std::vector<uint8_t>{0xAA, 0x11, 0x22, 0x33, 0x44, 0xBB}));
  // Four bytes from offset 3 would need index 6, but the six bytes end at index 5.
  EXPECT_THROW(writer.PatchU32(3, 0), std::out_of_range);
}

TEST(ByteWriter, StreamsDeliverTheBytes) {
  ByteWriter writer;
  writer.U16(0xBEEF);
  for (bool seekable : {true, false}) {
    StreamHandle stream = seekable ? writer.OpenStream() : OpenUnseekableStream(writer.Bytes());
    ASSERT_TRUE(stream);
    uint8_t bytes[3] = {};
    EXPECT_EQ(SDL_RWread(stream.get(), bytes, 1, 3), 2) << seekable;
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[1], 0xBE);
    EXPECT_EQ(SDL_RWtell(stream.get()), seekable ? 2 : -1);
  }
  StreamHandle empty = OpenMemoryStream(std::vector<uint8_t>{});
  ASSERT_TRUE(empty);
  uint8_t byte = 0;
  EXPECT_EQ(SDL_RWread(empty.get(), &byte, 1, 1), 0);
}

}  // namespace
