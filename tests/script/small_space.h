// One small script address space for the whole test program, beside the
// process-wide one: mimalloc keeps every arena for the life of the process,
// and the low addresses every space needs are scarce. Its records' part, its
// data blocks' part and its reservations serve tests that count or exhaust
// them.
#pragma once

#include "script/address_space.h"

inline AddressSpace& smallSpace() {
  static AddressSpace* space = new AddressSpace(AddressSpace::kAlignment, AddressSpace::kAlignment);
  return *space;
}
