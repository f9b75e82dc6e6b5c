// The prime bucket counts of the hash tables.
#pragma once

#include <cstdint>

// The largest bucket count a table can have; growth stops there.
inline constexpr uint32_t kLargestTablePrime = 299951;

// The smallest table prime that is not below value: 31 for every value up to
// 31, kLargestTablePrime for every value above it. The table holds every 22nd
// prime from the 11th (31) to kLargestTablePrime, 1182 in all.
uint32_t NextPrime(uint32_t value);
