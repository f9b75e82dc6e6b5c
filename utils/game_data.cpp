#include "utils/game_data.h"

#include <atomic>

namespace {
// Music-loading threads expand packed blocks too, so the version is read atomically.
std::atomic<int32_t> currentFormatVersion{0};
}  // namespace

int32_t GameFormatVersion() { return currentFormatVersion.load(std::memory_order_relaxed); }

void SetGameFormatVersion(int32_t version) {
  currentFormatVersion.store(version, std::memory_order_relaxed);
}
