// Expands the packed blocks of game data: resource entries, action records
// and canvas pixels. The method follows the game data's format version: the
// system's own adaptive binary arithmetic coder before 19, LZO1X at 19, UCL
// NRV2B from 20 on.
#pragma once

#include <cstdint>
#include <cstdio>

struct SDL_RWops;

// A source of bits, least significant bit of each byte first. Every stored
// byte is read as one more than its value (carrying into the next byte), so
// that the highest 1 bit of the last byte marks the end of the data.
class BitReader {
public:
  // GetBit's answers besides 0 and 1.
  static constexpr int kEndMark = -1;
  static constexpr int kClosed = -2;

  BitReader() { Reset(); }

  // The source must outlive the reader, which never closes it.
  void OpenMemory(const uint8_t* data, uint32_t size);
  void OpenFile(FILE* file);
  void OpenStream(SDL_RWops* stream);

  // 0 or 1; kEndMark once, on the final 1 bit of the data; kClosed after it.
  int GetBit();
  // The next source byte (0 to 255), or -1 at the end.
  int GetByte();
  // Detaches the source; the reader answers kClosed until opened again.
  void Reset();

private:
  enum class Kind : uint8_t { kNone = 0, kFile = 1, kStream = 2, kMemory = 3 };

  void Open(Kind kind);

  bool open_ = false;
  int carry_ = 0;
  int lookahead_ = 0;
  int current_ = 0;
  int mask_ = 0;
  Kind kind_ = Kind::kNone;
  const uint8_t* data_ = nullptr;
  FILE* file_ = nullptr;
  SDL_RWops* stream_ = nullptr;
  uint32_t size_ = 0;
  uint32_t position_ = 0;
};

// A sink of bits, most significant bit of each byte first. The end mark is a
// final 1 bit; the flush leaves out a last byte that holds nothing but that
// bit (0x80) when the bytes before it ended in a 0 byte, or a 0 byte and then
// 0x80 bytes.
class BitWriter {
public:
  // PutBit's answers besides 0.
  static constexpr int kEndWritten = -1;
  static constexpr int kFlushed = -2;  // also: the writer is closed
  static constexpr int kFull = -3;     // the memory sink has just filled

  // PutBit's special arguments.
  static constexpr int kWriteEnd = -1;
  static constexpr int kFlush = -2;

  BitWriter() { Reset(); }

  // The sink must outlive the writer, which never closes it.
  void OpenMemory(uint8_t* buffer, uint32_t capacity);
  void OpenFile(FILE* file);
  void OpenStream(SDL_RWops* stream);

  // 0 or 1 writes that bit, kWriteEnd the end mark and a flush, kFlush a
  // flush alone.
  int PutBit(int bit);
  // Returns 1 exactly when this byte filled the memory sink; bytes past its
  // capacity are dropped.
  int PutByte(uint8_t byte);
  // Detaches the sink; the byte count survives, so that it can be read after
  // the end mark has closed the writer.
  void Reset();

  // Every byte written since the sink was opened, dropped ones included.
  uint64_t ByteCount() const { return byte_count_; }

private:
  enum class Kind : uint8_t { kNone = 0, kFile = 1, kStream = 2, kMemory = 3 };

  void Open(Kind kind);

  bool open_ = false;
  bool zero_byte_ = false;  // set by a complete byte 0, cleared by any byte but 0 or 0x80
  bool byte_80_ = false;    // set by a complete 0x80 after zero_byte_, cleared with it
  uint8_t current_ = 0;
  uint8_t mask_ = 0;
  Kind kind_ = Kind::kNone;
  uint8_t* buffer_ = nullptr;
  FILE* file_ = nullptr;
  SDL_RWops* stream_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  uint64_t byte_count_ = 0;
};

// The outcome of one block. A block succeeds only when it expands to exactly
// the capacity it was given: every stored block records its expanded size.
struct DecodeResult {
  bool ok = false;
  // Bytes the method produced, also on failure (when the destination has
  // been zero-filled all the same).
  uint32_t produced = 0;
  // The method stopped because the capacity was used up while the block may
  // have had more to give: a library's output overrun, or the arithmetic
  // coder filling the destination (it cannot look past it). A block that
  // failed without this would fail the same way in any larger capacity.
  bool out_of_room = false;

  explicit operator bool() const { return ok; }
};

// Created on the stack for each block.
class PackedBlockDecoder {
public:
  PackedBlockDecoder();
  virtual ~PackedBlockDecoder() = default;

  PackedBlockDecoder(const PackedBlockDecoder&) = delete;
  PackedBlockDecoder& operator=(const PackedBlockDecoder&) = delete;

  // Expands source into exactly capacity bytes of destination, by the
  // method of GameFormatVersion() with the version rule, by UCL without.
  // On failure the destination is zero-filled and SDL's error text says why;
  // capacity 0 succeeds at once.
  DecodeResult Decode(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                      uint32_t capacity, bool use_version_rule = true);

  // Decode for a destination that arrives zero-filled (a fresh block from
  // calloc, say): on failure only the bytes the method wrote are cleared, so
  // a damaged block costs what it produced, never its whole capacity, and
  // the destination is all zero again all the same.
  DecodeResult DecodeIntoZeroed(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                                uint32_t capacity, bool use_version_rule = true);

  // The most bytes that source_length bytes can expand to by the method
  // Decode would pick, or UINT64_MAX where the method has no such bound: a
  // UCL match length grows by two bits per doubling, and the arithmetic
  // coder runs on past the end of its source.
  static uint64_t LargestExpansion(uint32_t source_length, bool use_version_rule = true);

  // The arithmetic decoder alone: expands into at most capacity bytes and
  // returns how many it stored. It stops after 8 x capacity output bits at
  // the latest, whatever the source holds.
  uint32_t DecodeArithmetic(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                            uint32_t capacity);

private:
  struct Context {
    uint32_t ones;
    uint32_t total;
  };
  static constexpr int kContextCount = 255;

  DecodeResult Expand(const uint8_t* source, uint32_t source_length, uint8_t* destination,
                      uint32_t capacity, bool use_version_rule, bool destination_zeroed);
  int InputBit();
  void StartArithmetic();
  int DecodeBit(const Context& context);

  uint32_t node_ = 0;
  bool filled_ = false;  // the last DecodeArithmetic stopped at its capacity
  BitReader reader_;
  BitWriter writer_;
  uint32_t m_ = 0;  // end-condition state: 0, 1 or 2
  uint32_t s_ = 0;  // inversion of every output bit, fixed per block
  bool exhausted_ = false;
  bool narrow_ = false;
  uint64_t value_ = 0;
  uint64_t low_ = 0;
  uint64_t high_ = 0;
  Context contexts_[kContextCount] = {};
};
