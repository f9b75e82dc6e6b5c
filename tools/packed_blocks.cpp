/*
 * Compresses one block in memory with LZO or UCL, chosen by the format version. Both PackBlock
 * forms end in the pointer one, which prepares the libraries, replaces a null address for an empty
 * block and picks the packer. A packer fills a buffer of worst-case size and cuts it to the length
 * the library reports. Failures come back as an empty optional.
 */
#include "tools/packed_blocks.h"

#include <lzo/lzo1x.h>
#include <ucl/ucl.h>

#include <mutex>

#include "utils/game_data.h"

namespace {

constexpr int kUclLevel = 10;

// An empty block may come without storage; the libraries want an address.
const uint8_t kNoBytes[1] = {0};

// The ready flags are set inside call_once and read only after it returns, so they need no lock.
std::once_flag libraries_once;
bool lzo_ready = false;
bool ucl_ready = false;

void PrepareLibraries() {
  std::call_once(libraries_once, [] {
    lzo_ready = lzo_init() == LZO_E_OK;
    ucl_ready = ucl_init() == UCL_E_OK;
  });
}

std::optional<std::vector<uint8_t>> PackLzo(const uint8_t* data, size_t size) {
  if (!lzo_ready) {
    return std::nullopt;
  }
  // The worst case that LZO1X documents for incompressible input.
  std::vector<uint8_t> packed(size + size / 16 + 64 + 3);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint length = packed.size();
  if (lzo1x_1_compress(data, size, packed.data(), &length, work.data()) != LZO_E_OK) {
    return std::nullopt;
  }
  // Drops the unused tail: 160 bytes of input reserve 160 + 10 + 67 = 237 bytes, however few were
  // filled.
  packed.resize(length);
  return packed;
}

std::optional<std::vector<uint8_t>> PackUcl(const uint8_t* data, size_t size) {
  // UCL lengths have 32 bits; with this limit even the worst-case buffer, about 2.4 billion bytes,
  // fits one.
  if (!ucl_ready || size > UINT32_MAX / 2) {
    return std::nullopt;
  }
  // The worst case that UCL documents for incompressible input.
  std::vector<uint8_t> packed(size + size / 8 + 256);
  ucl_uint length = static_cast<ucl_uint>(packed.size());
  if (ucl_nrv2b_99_compress(data, static_cast<ucl_uint>(size), packed.data(), &length, nullptr,
                            kUclLevel, nullptr, nullptr) != UCL_E_OK) {
    return std::nullopt;
  }
  packed.resize(length);
  return packed;
}

}  // namespace

std::optional<std::vector<uint8_t>> PackBlock(int32_t format_version, const uint8_t* data,
                                              size_t size) {
  PrepareLibraries();
  // An empty vector may give a null data(), which is fine; a null address with a length is
  // refused.
  if (data == nullptr) {
    if (size != 0) {
      return std::nullopt;
    }
    data = kNoBytes;
  }
  if (format_version >= kFirstUclVersion) {
    return PackUcl(data, size);
  }
  if (format_version == kFirstLzoVersion) {
    return PackLzo(data, size);
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> PackBlock(int32_t format_version,
                                              const std::vector<uint8_t>& data) {
  return PackBlock(format_version, data.data(), data.size());
}
