/*
 * Joins the player, the store, the game file and the packed files into one run of bytes, and reads
 * and writes such files whole. Build notes where each part lands as it goes; the table and the
 * trailer come last because they hold the offsets of what lies before them. The overrides change
 * only the figures written, while the layout keeps the true ones.
 */
#include "tools/program_writer.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/byte_writer.h"

ProgramFileBuilder::ProgramFileBuilder(std::vector<uint8_t> player) : player_(std::move(player)) {}

std::vector<uint8_t> ProgramFileBuilder::Build() {
  // The store writes its positions as absolute ones, so it is built over a
  // padding as long as the player, which the player's bytes then replace.
  store_.SetBasePadding(static_cast<uint32_t>(player_.size()));
  // As the store's trailing bytes, the game file starts exactly at the resume position, which is
  // read back below once the store is built.
  store_.SetTrailer(gameFile_);
  std::vector<uint8_t> stored = store_.Build();
  if (!player_.empty()) {
    std::memcpy(stored.data(), player_.data(), player_.size());
  }

  // A fresh layout keeps a second Build from appending to the offsets of the first.
  layout_ = ProgramLayout();
  layout_.gameData = static_cast<uint32_t>(player_.size());
  layout_.gameFile = store_.ResumePosition();

  ByteWriter writer;
  writer.Raw(stored);
  layout_.packedBase = static_cast<uint32_t>(writer.Size());
  for (const PackedFileSpec& file : packed_) {
    // Taken before the contents are written and counted from the base: files of 10 and 5 bytes get
    // the offsets 0 and 10.
    layout_.packedOffsets.push_back(static_cast<uint32_t>(writer.Size()) - layout_.packedBase);
    writer.Raw(file.bytes);
  }
  layout_.packedTable = static_cast<uint32_t>(writer.Size());
  writer.U32(packedCountOverride_.value_or(static_cast<uint32_t>(packed_.size())));
  for (size_t i = 0; i < packed_.size(); ++i) {
    const PackedFileSpec& file = packed_[i];
    WriteGameString(writer, file.name, packedNameForm_);
    writer.U32(file.offsetOverride.value_or(layout_.packedOffsets[i]));
    writer.U32(file.sizeOverride.value_or(static_cast<uint32_t>(file.bytes.size())));
  }
  layout_.trailer = static_cast<uint32_t>(writer.Size());
  writer.U32(gameDataOverride_.value_or(layout_.gameData));
  writer.U32(packedBaseOverride_.value_or(layout_.packedBase));
  writer.U32(packedTableOverride_.value_or(layout_.packedTable));
  writer.Raw(std::string_view(tag_));
  return writer.Bytes();
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  // Stream buffer iterators take the bytes as they are, without skipping white space.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, bool executable) {
  {
    // The stream lives only in this block, so the file is closed before its mode changes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
      throw std::runtime_error("cannot write " + path);
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      throw std::runtime_error("cannot write " + path);
    }
  }
  if (executable && chmod(path.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + path + " executable");
  }
}
