/*
 * Checks RandomSource, a linear congruential generator whose output is shuffled through a table of
 * 16 entries. The class is held against pinned first values and against a second implementation of
 * the same rule, run side by side from the same seed. Other tests look at single steps through
 * State() and Entry(): one advance, one draw with its refill, and a reseed.
 */
#include "utils/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The shuffled source written out step by step, independent of the class.
struct ReferenceSource {
  uint32_t state;
  std::array<uint16_t, 16> table{};

  // Fills the table from 16 steps, then swaps entries over 16 more. The state runs on between the
  // loops, and its arithmetic wraps at 32 bits. From seed 0 the first two entries are 1 and 39422
  // before the swaps.
  explicit ReferenceSource(uint32_t seed) : state(seed) {
    for (int i = 0; i < 16; ++i) {
      state = state * 39421u + 1u;
      table[i] = static_cast<uint16_t>(state & 0xFFFFu);
    }
    for (int i = 0; i < 16; ++i) {
      state = state * 39421u + 1u;
      std::swap(table[i], table[(state >> 12) & 15u]);
    }
  }

  uint16_t Next() {
    state = state * 39421u + 1u;
    const uint32_t k = (state >> 12) & 15u;
    // The old entry must be read before the refill overwrites it. Index and refill come from one
    // state: if its low 16 bits are 0xA123, entry 10 is returned and then becomes 0xA123.
    const uint16_t result = table[k];
    table[k] = static_cast<uint16_t>(state & 0xFFFFu);
    return result;
  }
};

TEST(RandomSourceTest, AdvanceIsTheLinearCongruentialStep) {
  RandomSource source(0);
  const uint32_t before = source.State();
  source.Advance();
  EXPECT_EQ(source.State(), before * 39421u + 1u);

  // Seeding takes 32 steps from the seed itself.
  uint32_t state = 7;
  for (int i = 0; i < 32; ++i) {
    state = state * 39421u + 1u;
  }
  EXPECT_EQ(RandomSource(7).State(), state);
}

struct PinnedSequence {
  const char* name;
  uint32_t seed;
  std::array<uint16_t, 6> values;
};

class RandomSourceSequenceTest : public testing::TestWithParam<PinnedSequence> {};

TEST_P(RandomSourceSequenceTest, FirstValuesAreFixedBySeed) {
  const PinnedSequence& row = GetParam();
  RandomSource source(row.seed);
  for (size_t i = 0; i < row.values.size(); ++i) {
    EXPECT_EQ(source.Next(), row.values[i]) << "value " << i;
  }
}

TEST_P(RandomSourceSequenceTest, LongRunMatchesTheRule) {
  const PinnedSequence& row = GetParam();
  RandomSource source(row.seed);
  ReferenceSource reference(row.seed);
  // Comparing the tables before any draw tells a seeding error from a drawing error.
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(source.Entry(i), reference.table[i]) << "table entry " << i << " after seeding";
  }
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(source.Next(), reference.Next()) << "value " << i;
  }
  EXPECT_EQ(source.State(), reference.state);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RandomSourceSequenceTest,
    testing::Values(PinnedSequence{"Zero", 0, {38555, 58698, 20193, 3332, 54307, 29439}},
                    PinnedSequence{"One", 1, {54307, 29041, 37272, 39422, 6230, 38555}},
                    PinnedSequence{"Ticks", 12345, {36898, 52653, 34998, 50075, 47017, 42709}},
                    PinnedSequence{
                        "AllBits", 0xFFFFFFFFu, {26615, 63089, 33519, 42921, 58056, 38613}}),
    [](const testing::TestParamInfo<PinnedSequence>& info) { return info.param.name; });

TEST(RandomSourceTest, NextReturnsTheSelectedEntryAndRefillsIt) {
  RandomSource source(0);
  for (int i = 0; i < 100; ++i) {
    // Advancing a copy reveals which entry the next draw will select without moving the source
    // itself.
    RandomSource peek = source;
    peek.Advance();
    const int k = static_cast<int>((peek.State() >> 12) & 15u);
    const uint16_t expected = source.Entry(k);
    ASSERT_EQ(source.Next(), expected);
    ASSERT_EQ(source.Entry(k), static_cast<uint16_t>(source.State() & 0xFFFFu));
  }
}

TEST(RandomSourceTest, ReseedingRestartsTheSequence) {
  RandomSource source(99);
  std::vector<uint16_t> first;
  for (int i = 0; i < 10; ++i) {
    first.push_back(source.Next());
  }
  // The draws above replaced table entries, so seeding must rebuild the table as well as the
  // state.
  source.Seed(99);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(source.Next(), first[i]) << "value " << i;
  }
}

}  // namespace
