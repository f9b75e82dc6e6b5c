// A small shuffled random source: a linear congruential state whose outputs
// pass through a table of 16 entries, so that consecutive values are not
// consecutive states.
#pragma once

#include <cstdint>

class RandomSource {
public:
  explicit RandomSource(uint32_t seed) { Seed(seed); }

  // state = state * 39421 + 1, modulo 2^32.
  void Advance() { state_ = state_ * 39421u + 1u; }

  // Fills the table with the low halves of 16 states, then shuffles it with
  // 16 more.
  void Seed(uint32_t seed);

  // The entry that bits 12 to 15 of the next state select; the entry is then
  // refilled with the low half of that state.
  uint16_t Next();

  uint32_t State() const { return state_; }
  uint16_t Entry(int index) const { return table_[index & 15]; }

private:
  static int Pick(uint32_t state) { return static_cast<int>((state >> 12) & 15u); }

  uint32_t state_ = 0;
  uint16_t table_[16] = {};
};
