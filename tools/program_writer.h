// Writes a program file that carries a game: the player's own bytes, then
// the resource store, the game file right where the store's header ends,
// the packed files' contents, the packed-file table and the trailer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/game_strings.h"
#include "tools/resource_writer.h"
#include "utils/game_data.h"

struct PackedFileSpec {
  std::string name;
  std::vector<uint8_t> bytes;
  // Damaged table figures, written instead of the true ones.
  std::optional<uint32_t> offsetOverride;
  std::optional<uint32_t> sizeOverride;
};

// Where the parts of a built program file lie (absolute positions).
struct ProgramLayout {
  uint32_t gameData = 0;                // the store header (the trailer's first offset)
  uint32_t gameFile = 0;                // the game file's first byte
  uint32_t packedBase = 0;              // the trailer's second offset
  uint32_t packedTable = 0;             // the trailer's third offset
  std::vector<uint32_t> packedOffsets;  // each packed file's offset from the base
  uint32_t trailer = 0;                 // the trailer's first byte
};

class ProgramFileBuilder {
public:
  explicit ProgramFileBuilder(std::vector<uint8_t> player = {});

  // The store's base padding and trailing bytes are set by Build.
  void SetStore(ResourceStoreBuilder store) { store_ = std::move(store); }
  ResourceStoreBuilder& Store() { return store_; }
  void SetGameFile(std::vector<uint8_t> gameFile) { gameFile_ = std::move(gameFile); }
  void AddPackedFile(PackedFileSpec file) { packed_.push_back(std::move(file)); }
  // The form of the table's names: that of the game file's names.
  void SetPackedNameForm(GameStringForm form) { packedNameForm_ = form; }

  // Damaged trailers and tables.
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  void SetGameDataOverride(uint32_t offset) { gameDataOverride_ = offset; }
  void SetPackedBaseOverride(uint32_t offset) { packedBaseOverride_ = offset; }
  void SetPackedTableOverride(uint32_t offset) { packedTableOverride_ = offset; }
  void SetPackedCountOverride(uint32_t count) { packedCountOverride_ = count; }

  std::vector<uint8_t> Build();
  // Known after Build.
  const ProgramLayout& Layout() const { return layout_; }

private:
  std::vector<uint8_t> player_;
  ResourceStoreBuilder store_;
  std::vector<uint8_t> gameFile_;
  std::vector<PackedFileSpec> packed_;
  GameStringForm packedNameForm_ = GameStringForm::kScrambled;
  std::string tag_ = std::string(kTrailerTag, sizeof kTrailerTag);
  std::optional<uint32_t> gameDataOverride_;
  std::optional<uint32_t> packedBaseOverride_;
  std::optional<uint32_t> packedTableOverride_;
  std::optional<uint32_t> packedCountOverride_;
  ProgramLayout layout_;
};

// Whole files, for tools that copy the player and write the result. Both
// throw std::runtime_error when the file cannot be read or written.
std::vector<uint8_t> ReadWholeFile(const std::string& path);
// With executable, the file gets the owner's, group's and others' execute
// permission, as the player needs.
void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                    bool executable = false);
