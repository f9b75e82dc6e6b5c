// The script address space: one region below 4 GiB that holds everything a
// script can reach, so that a 32-bit word holds any script address and a
// script address is the host address itself.
//
// The region is split in three. The lowest part is an exclusive mimalloc
// arena behind the heap of the interpreter's records (symbols, types, code);
// the next is another behind the heap of the data blocks that scripts point
// into (their malloc blocks, variables' storage, string literals). Data
// blocks never go back to mimalloc, so the data arena only fills; with an
// arena of their own, however a script allocates, the compiler always has
// the records' part.
// The upper part holds fixed reservations: spans of a full size chosen up
// front that grow and shrink in place and never move (the global and local
// cell arrays), so that an address taken into them stays valid. Untouched
// pages of either part cost no memory.
//
// The heap belongs to the thread that created the space (the main thread);
// calls from any other thread fail like a failed allocation.
#pragma once

// The script heap is mimalloc, which AddressSanitizer does not watch; in a
// sanitizer build the heap watches itself, so overruns and use-after-free of
// interpreter records show up like those of malloc's. Data blocks are not
// watched once freed: a script may go on writing through its old pointers.
#if defined(__SANITIZE_ADDRESS__)
#define LUDORA_WATCHED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUDORA_WATCHED_HEAP 1
#endif
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

// A span of fixed address inside the reservation part.
struct Reservation {
  unsigned char* base = nullptr;
  size_t capacity = 0;  // bytes it may grow to
  size_t size = 0;      // bytes usable now
};

class AddressSpace {
public:
  // The region and its arena are aligned to this, the arena's block size
  // rounded up.
  static constexpr size_t kAlignment = size_t(64) << 20;
  // The process-wide space: 384 MiB of heap (half for the records, half for
  // data blocks), 128 MiB of reservations.
  static constexpr size_t kDefaultHeapSize = size_t(384) << 20;
  static constexpr size_t kDefaultReservationSize = size_t(128) << 20;

  // Reserves a region of heapSize + reservationSize bytes below 4 GiB. The
  // heap is split into halves for the records and the data blocks, each
  // rounded up to kAlignment (so at least 2 x kAlignment in all), and the
  // reservations are rounded up to kAlignment. When that fails the space is
  // not usable: every allocation fails and SDL's error text says why.
  AddressSpace(size_t heapSize, size_t reservationSize);
  // The arena cannot be handed back to mimalloc, so the region stays mapped
  // for the life of the process; only the heap is emptied.
  ~AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  bool Usable() const { return heap_ != nullptr; }

  // The script heap. A failure returns null and sets SDL's error text.
  void* Allocate(size_t size);
  void* AllocateZeroed(size_t count, size_t size);
  // A failure returns null and leaves the old block as it was. Null block:
  // allocates.
  void* Reallocate(void* block, size_t size);
  // Null does nothing; an address outside the heap part is refused.
  void Free(void* block);
  // Whether address lies in the heap part (not whether a block starts there).
  bool InHeap(const void* address) const;

  // Data blocks: memory that a checked pointer of a script may cover, and
  // may go on covering after the block is freed. A freed data block never
  // goes back to mimalloc, whose free lists live inside freed blocks: it
  // waits on a free list of its size class, whose links are host memory,
  // and is handed out again only as a data block of that class. So a write
  // through a stale pointer reaches script data, never a host structure.
  // Fresh data blocks come from mimalloc, in pages apart from the records.
  void* AllocateData(size_t size);
  void* AllocateDataZeroed(size_t count, size_t size);
  // Null does nothing; an address outside the heap part is refused.
  void FreeData(void* block);
  // The bytes a data block of size bytes really has: its class's size. A
  // block keeps its place for any size of the same class.
  static size_t DataBlockSize(size_t size);
  // Freed data blocks waiting for reuse, and their bytes.
  size_t WaitingDataBlocks() const;
  size_t WaitingDataBytes() const;

  // A fixed reservation of capacity bytes (rounded up to whole pages) with
  // size 0. False when the reservation part has no span that large left.
  bool Reserve(size_t capacity, Reservation* out);
  // Makes the first size bytes usable (new bytes read as 0; bytes given up
  // are discarded). False, with nothing changed, when size exceeds capacity.
  bool Resize(Reservation& reservation, size_t size);
  // Gives the span back; its pages are discarded.
  void Release(Reservation& reservation);

  // Whether [address, address + size) lies inside the region.
  bool Contains(const void* address, size_t size = 1) const;
  const unsigned char* RegionStart() const { return region_; }
  size_t RegionSize() const { return heapSize_ + reservationSize_; }
  // Both heap parts, and the data blocks' part alone.
  size_t HeapSize() const { return heapSize_; }
  size_t DataHeapSize() const { return heapSize_ - recordsSize_; }

private:
  struct Span {
    size_t offset;
    size_t length;
  };
  bool OnOwnerThread() const;
  bool IsDataBlock(const void* block) const;
  void* TakeDataBlock(size_t size, bool zeroed);
  void ReturnSpan(size_t offset, size_t length);
  void Discard(unsigned char* start, size_t length);

  unsigned char* region_ = nullptr;
  size_t heapSize_ = 0;
  size_t recordsSize_ = 0;  // the records' arena, at the region's start
  size_t reservationSize_ = 0;
  void* heap_ = nullptr;      // mi_heap_t of the records
  void* dataHeap_ = nullptr;  // mi_heap_t of fresh data blocks
  std::thread::id owner_;
  size_t pageSize_ = 4096;
  // Free spans of the reservation part, by offset from its start, sorted and
  // never adjacent.
  std::vector<Span> freeSpans_;
  // Freed data blocks by size class (see address_space.cpp).
  static constexpr size_t kDataClassCount = 108;
  std::array<std::vector<void*>, kDataClassCount> freeData_;
  size_t waitingDataBytes_ = 0;
  // Under AddressSanitizer: freed record blocks wait here, poisoned, before the
  // heap may hand them out again (see address_space.cpp).
  std::deque<void*> quarantine_;
  size_t quarantineBytes_ = 0;
};

// The process-wide script address space, created on first use.
AddressSpace& scriptAddressSpace();

// Shorthands over the process-wide space.
void* scriptHeapAlloc(size_t size);
void* scriptHeapCalloc(size_t count, size_t size);
void* scriptHeapRealloc(void* block, size_t size);
void scriptHeapFree(void* block);
void* scriptDataAlloc(size_t size);
void* scriptDataCalloc(size_t count, size_t size);
void scriptDataFree(void* block);
// Whether address lies inside the process-wide region.
bool inScriptRegion(const void* address, size_t size = 1);

// The 32-bit script address of a host address below 4 GiB (0 for null).
inline uint32_t scriptAddress(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}
// The host address a script address word names. No translation: the word is
// the host address.
inline void* hostAddress(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}
