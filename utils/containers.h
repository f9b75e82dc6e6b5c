// The system's containers: hash tables with their prime bucket counts,
// linked lists, growable arrays and child links.
#pragma once

#include "utils/hash_table.h"
#include "utils/lists.h"
#include "utils/primes.h"
