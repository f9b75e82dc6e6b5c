/*
 * Equal seeds give equal sequences, since Seed rewrites both state and table, and each Next call
 * advances them together.
 */
#include "utils/random.h"

#include <utility>

void RandomSource::Seed(uint32_t seed) {
  state_ = seed;
  for (uint16_t& entry : table_) {
    Advance();
    entry = static_cast<uint16_t>(state_);
  }
  for (uint16_t& entry : table_) {
    Advance();
    std::swap(entry, table_[Pick(state_)]);
  }
}

uint16_t RandomSource::Next() {
  Advance();
  const int k = Pick(state_);
  // Saved before the refill, or the state that picked the slot would itself be returned.
  const uint16_t result = table_[k];
  table_[k] = static_cast<uint16_t>(state_);
  return result;
}
