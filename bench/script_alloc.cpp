// The cost of script memory against the host's malloc, measured in one run:
// the script heap alone (the low-region mimalloc arena), its data blocks
// (freed ones kept on free lists of their own), the memory tracker on top of
// the heap and the script's own malloc and free, each as pairs of
// allocation and free and as batches of live blocks freed together.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "script/driver.h"

namespace {

constexpr int kPairs = 1000000;
constexpr int kBatch = 10000;
constexpr int kBatches = 50;

// Sizes of the interpreter's usual blocks: type nodes, symbols, texts, arrays.
size_t sizeFor(int i) {
  static const size_t kSizes[] = {24, 40, 7, 96, 16, 240, 64, 12};
  return kSizes[i % 8];
}

struct Allocator {
  const char* name;
  void* (*allocate)(size_t);
  void (*release)(void*);
};

void* hostAllocate(size_t size) { return std::malloc(size); }
void hostRelease(void* block) { std::free(block); }
void* trackedAllocate(size_t size) { return TRACKED_ALLOC(size); }
void trackedRelease(void* block) { TRACKED_FREE(block); }
void* scriptAllocate(size_t size) { return scriptMalloc(size); }

double nanosecondsSince(std::chrono::steady_clock::time_point start, long operations) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return std::chrono::duration<double, std::nano>(elapsed).count() / double(operations);
}

// Touches each block so that no allocator is timed on memory it never gives.
void touch(void* block) { static_cast<volatile char*>(block)[0] = 1; }

double pairs(const Allocator& allocator) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kPairs; ++i) {
    void* block = allocator.allocate(sizeFor(i));
    touch(block);
    allocator.release(block);
  }
  return nanosecondsSince(start, kPairs);
}

double batches(const Allocator& allocator) {
  std::vector<void*> blocks(kBatch);
  const auto start = std::chrono::steady_clock::now();
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kBatch; ++i) {
      blocks[size_t(i)] = allocator.allocate(sizeFor(i));
      touch(blocks[size_t(i)]);
    }
    for (int i = kBatch - 1; i >= 0; --i) allocator.release(blocks[size_t(i)]);
  }
  return nanosecondsSince(start, long(kBatch) * kBatches);
}

}  // namespace

int main() {
  if (!scriptAddressSpace().Usable()) {
    std::printf("no script address space\n");
    return 1;
  }
  const Allocator allocators[] = {
      {"host malloc/free", hostAllocate, hostRelease},
      {"script heap", scriptHeapAlloc, scriptHeapFree},
      {"script data blocks", scriptDataAlloc, scriptDataFree},
      {"tracked script memory", trackedAllocate, trackedRelease},
      {"script malloc/free", scriptAllocate, scriptFree},
  };
  // One warm-up round each, so that no allocator pays for first use.
  for (const Allocator& allocator : allocators) batches(allocator);
  std::printf("%-24s %14s %22s\n", "allocator", "ns per pair", "ns per block (batch)");
  double host[2] = {0, 0};
  for (const Allocator& allocator : allocators) {
    const double pair = pairs(allocator);
    const double batch = batches(allocator);
    if (host[0] == 0) {
      host[0] = pair;
      host[1] = batch;
    }
    std::printf("%-24s %14.1f %22.1f   (x%.2f, x%.2f of malloc)\n", allocator.name, pair, batch,
                pair / host[0], batch / host[1]);
  }
  std::printf("batch: %d live blocks allocated, then freed, %d times\n", kBatch, kBatches);
  std::printf(
      "host malloc is the process's own: mimalloc's when linked, the sanitizer's under it\n");
  return 0;
}
