// Packs blocks the way game data of a given format version stores them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// LZO1X-1 for version 19, UCL NRV2B (best level) for 20 and above. Versions
// below 19 used an arithmetic coder that has no packer here: they give
// nothing, as does a failure of the library.
std::optional<std::vector<uint8_t>> PackBlock(int32_t format_version, const uint8_t* data,
                                              size_t size);
std::optional<std::vector<uint8_t>> PackBlock(int32_t format_version,
                                              const std::vector<uint8_t>& data);
