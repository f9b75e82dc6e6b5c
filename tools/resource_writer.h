// Writes the resource part of game data: the store header with its name
// index, the resource entries (packed or not), and the bodies of text-data
// and binary-data resources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/byte_writer.h"
#include "tools/game_strings.h"
#include "utils/game_data.h"

// Type codes of resource entries, as the store reads them.
inline constexpr uint32_t kWrittenEmptyType = 1;
inline constexpr uint32_t kWrittenSpriteType = 2;
inline constexpr uint32_t kWrittenFontType = 5;
inline constexpr uint32_t kWrittenTextDataType = 7;
inline constexpr uint32_t kWrittenBinaryDataType = 8;

// The form in which the store of a version stores its strings: scrambled
// for "2.1.2" and "2.1.1", NUL-terminated for "2.0.4" and "2.0.2",
// length-prefixed for any other.
GameStringForm StringFormForStoreVersion(std::string_view version);
// The image format level a version selects: 2 for "2.1.2", else 0.
uint32_t ImageLevelForStoreVersion(std::string_view version);

// One resource entry: type, stored size, size, then the body, packed by the
// given format version's method (19 LZO, 20 and above UCL) or, with 0, as it
// is. The overrides write other figures than the true ones, for damaged data.
struct ResourceEntrySpec {
  std::string name;  // the name filed in the index
  uint32_t type = kWrittenSpriteType;
  std::vector<uint8_t> body;
  int32_t packVersion = 0;
  std::optional<uint32_t> storedSizeOverride;
  std::optional<uint32_t> sizeOverride;
};

void WriteResourceEntry(ByteWriter& writer, const ResourceEntrySpec& entry);

// A whole store: base padding (the bytes before the header, so positions are
// absolute in the stream), tag, version, three reserved words and, for
// "VYRI", the resume position, the count and the index; then the entries,
// then the trailing bytes (where a game file would begin). The resume
// position is the start of the trailing bytes.
class ResourceStoreBuilder {
public:
  explicit ResourceStoreBuilder(std::string tag = std::string(kIndexedStoreTag,
                                                              sizeof kIndexedStoreTag),
                                std::string version = "2.1.2");

  void SetBasePadding(uint32_t bytes) { basePadding_ = bytes; }
  void SetTrailer(std::vector<uint8_t> bytes) { trailer_ = std::move(bytes); }
  // Entries are written in the order added and indexed under their names.
  void Add(ResourceEntrySpec entry);
  // An index entry that points at a position of the test's choosing
  // (absolute, or past the end) instead of at a written entry.
  void AddIndexOnly(std::string name, uint32_t position);
  // Damaged figures in the header.
  void SetCountOverride(uint32_t count) { countOverride_ = count; }
  void SetResumeOverride(uint32_t position) { resumeOverride_ = position; }

  GameStringForm StringForm() const { return StringFormForStoreVersion(version_); }
  uint32_t ImageLevel() const { return ImageLevelForStoreVersion(version_); }

  std::vector<uint8_t> Build();

  // Known after Build: the absolute position of each added entry, in order,
  // and the resume position.
  const std::vector<uint32_t>& EntryPositions() const { return entryPositions_; }
  uint32_t ResumePosition() const { return resumePosition_; }

private:
  struct IndexOnly {
    std::string name;
    uint32_t position;
  };

  std::string tag_;
  std::string version_;
  uint32_t basePadding_ = 0;
  std::vector<uint8_t> trailer_;
  std::vector<ResourceEntrySpec> entries_;
  std::vector<IndexOnly> indexOnly_;
  std::optional<uint32_t> countOverride_;
  std::optional<uint32_t> resumeOverride_;
  std::vector<uint32_t> entryPositions_;
  uint32_t resumePosition_ = 0;
};

// Text data: name, id, text.
std::vector<uint8_t> TextDataBody(std::string_view name, uint32_t id, std::string_view text,
                                  GameStringForm form);
// Binary data: name, id, length, bytes; the length may be overridden.
std::vector<uint8_t> BinaryDataBody(std::string_view name, uint32_t id,
                                    const std::vector<uint8_t>& data, GameStringForm form,
                                    std::optional<uint32_t> lengthOverride = std::nullopt);
