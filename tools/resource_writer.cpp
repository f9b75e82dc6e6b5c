/*
 * Builds a resource store and the bodies of text and binary data. Build goes forward once: header,
 * index, entries, trailing bytes. Positions are not known while the index is written, so it holds
 * zeros that are patched as the entries land. The store's version picks the form of the index
 * names, and its tag decides whether there is an index.
 */
#include "tools/resource_writer.h"

#include <stdexcept>

#include "tools/packed_blocks.h"
#include "utils/game_data.h"

GameStringForm StringFormForStoreVersion(std::string_view version) {
  if (version == "2.1.2" || version == "2.1.1") {
    return GameStringForm::kScrambled;
  }
  if (version == "2.0.4" || version == "2.0.2") {
    return GameStringForm::kNulTerminated;
  }
  return GameStringForm::kLengthPrefixed;
}

uint32_t ImageLevelForStoreVersion(std::string_view version) {
  return version == "2.1.2" ? 2u : 0u;
}

void WriteResourceEntry(ByteWriter& writer, const ResourceEntrySpec& entry) {
  std::vector<uint8_t> stored = entry.body;
  if (entry.packVersion != 0) {
    // Packing comes before the first write, so a failure throws with the writer still untouched.
    std::optional<std::vector<uint8_t>> packed = PackBlock(entry.packVersion, entry.body);
    if (!packed) {
      throw std::runtime_error("resource body cannot be packed for that version");
    }
    stored = std::move(*packed);
  }
  writer.U32(entry.type);
  // The first size counts the bytes that follow, the second the body before packing; without
  // packing or overrides they are equal.
  writer.U32(entry.storedSizeOverride.value_or(static_cast<uint32_t>(stored.size())));
  writer.U32(entry.sizeOverride.value_or(static_cast<uint32_t>(entry.body.size())));
  writer.Raw(stored);
}

ResourceStoreBuilder::ResourceStoreBuilder(std::string tag, std::string version)
    : tag_(std::move(tag)), version_(std::move(version)) {}

void ResourceStoreBuilder::Add(ResourceEntrySpec entry) { entries_.push_back(std::move(entry)); }

void ResourceStoreBuilder::AddIndexOnly(std::string name, uint32_t position) {
  indexOnly_.push_back({std::move(name), position});
}

std::vector<uint8_t> ResourceStoreBuilder::Build() {
  const GameStringForm form = StringForm();
  // With any other tag the entries follow the reserved words directly, and the index-only entries
  // and both header overrides go unused.
  const bool withIndex = tag_ == std::string_view(kIndexedStoreTag, sizeof kIndexedStoreTag);
  ByteWriter writer;
  // Positions are taken from the writer's size, so this padding is what makes them absolute: with
  // 100 bytes of it, no entry lies below 100.
  writer.Padding(basePadding_, 0xEE);
  writer.Raw(std::string_view(tag_));
  WriteNulTerminatedString(writer, version_);
  writer.U32(0).U32(0).U32(0);
  size_t resumeAt = 0;
  std::vector<size_t> positionAt;
  if (withIndex) {
    resumeAt = writer.Size();
    writer.U32(0);
    writer.U32(countOverride_.value_or(static_cast<uint32_t>(entries_.size() + indexOnly_.size())));
    for (const ResourceEntrySpec& entry : entries_) {
      WriteGameString(writer, entry.name, form);
      // Remembers where this entry's zero stands; the list runs parallel to the entries, so the
      // same number finds it when patching.
      positionAt.push_back(writer.Size());
      writer.U32(0);
    }
    for (const IndexOnly& entry : indexOnly_) {
      WriteGameString(writer, entry.name, form);
      writer.U32(entry.position);
    }
  }
  // Cleared so that a repeated Build does not keep the positions of the last one.
  entryPositions_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const uint32_t position = static_cast<uint32_t>(writer.Size());
    entryPositions_.push_back(position);
    if (withIndex) {
      writer.PatchU32(positionAt[i], position);
    }
    WriteResourceEntry(writer, entries_[i]);
  }
  // Taken before the trailing bytes are added. The member keeps the true position even when an
  // override is written to the header.
  resumePosition_ = static_cast<uint32_t>(writer.Size());
  if (withIndex) {
    writer.PatchU32(resumeAt, resumeOverride_.value_or(resumePosition_));
  }
  writer.Raw(trailer_);
  return writer.Bytes();
}

std::vector<uint8_t> TextDataBody(std::string_view name, uint32_t id, std::string_view text,
                                  GameStringForm form) {
  ByteWriter writer;
  WriteGameString(writer, name, form);
  writer.U32(id);
  WriteGameString(writer, text, form);
  return writer.Bytes();
}

std::vector<uint8_t> BinaryDataBody(std::string_view name, uint32_t id,
                                    const std::vector<uint8_t>& data, GameStringForm form,
                                    std::optional<uint32_t> lengthOverride) {
  ByteWriter writer;
  WriteGameString(writer, name, form);
  writer.U32(id);
  writer.U32(lengthOverride.value_or(static_cast<uint32_t>(data.size())));
  writer.Raw(data);
  return writer.Bytes();
}
