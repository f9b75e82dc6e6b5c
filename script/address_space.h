// The script address space: one region below 4 GiB that holds everything a
// script can reach, so that a 32-bit word holds any script address and a
// script address is the host address itself.
//
// The region is split in three. The lowest part is an exclusive mimalloc
// arena behind the heap of the interpreter's records (symbols, types, code,
// value stacks). The next is the data part: the blocks that scripts point
// into (their malloc blocks, variables' storage, string literals, actor
// blocks). The upper part holds fixed reservations: spans of a full size
// chosen up front that grow and shrink in place and never move (the global
// and local cell arrays, the engine's variables and shared actor blocks),
// so that an address taken into them stays valid.
//
// Scripts reach memory only in the last two parts, the script part: every
// access the machine or a library function makes for a script is checked
// against the script part as well as against the pointer's own area, so an
// unsafe pointer, a pointer made from a number or one moved far from its
// block faults outside it like a checked pointer beyond its area. Inside it
// a script may write anywhere, so nothing there is host bookkeeping: the
// data part is not mimalloc's but carved here into slabs of one size class
// each, with the slabs' table, the carving cursors and the free lists in
// host memory. A freed data block never leaves the data part; it waits for
// a later data block of its class, so a write through a stale pointer lands
// in script data. The whole script part is readable and writable from the
// start (untouched pages cost no memory), so a stray write finds no
// unmapped page either; memory a reservation adds is cleared before use.
//
// The heap belongs to the thread that created the space (the main thread);
// calls from any other thread fail like a failed allocation.
#pragma once

// The script heap is mimalloc, which AddressSanitizer does not watch; in a
// sanitizer build the heap watches itself, so overruns and use-after-free of
// interpreter records show up like those of malloc's. The script part is
// not watched: a script may write anywhere in it.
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

  // Data blocks: memory that a script may reach, through a checked pointer
  // even after the block is freed. A freed data block waits on a free list
  // of its size class and is handed out again only as a data block of that
  // class. Fresh ones are carved from the data part.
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
  // The part scripts may reach: the data part and the reservations after it.
  // Every byte of it is script data (data blocks, actor blocks, cells,
  // engine variables) or unused, and readable and writable; interpreter
  // records and every allocator's bookkeeping lie outside it.
  const unsigned char* ScriptPartStart() const { return data_; }
  size_t ScriptPartSize() const { return region_ == nullptr ? 0 : RegionSize() - recordsSize_; }
  // Both heap parts, and the data blocks' part alone.
  size_t HeapSize() const { return heapSize_; }
  size_t DataHeapSize() const { return heapSize_ - recordsSize_; }

private:
  struct Span {
    size_t offset;
    size_t length;
  };
  // The data part is carved in units; a unit belongs to one slab, and a
  // slab to one size class, whose blocks lie one after the other in it.
  static constexpr size_t kDataUnit = size_t(64) << 10;
  struct DataUnit {
    uint32_t slab = 0;         // the unit its slab starts at
    uint8_t classPlusOne = 0;  // 0: not carved yet
  };
  struct DataCursor {
    size_t next = 0;  // offsets into the data part
    size_t end = 0;
  };
  static size_t DataSlabLength(size_t classSize);
  bool OnOwnerThread() const;
  bool InDataPart(const void* address) const;
  // Whether block is the start of a data block handed out at some time,
  // and of which class.
  bool DataBlockClass(const void* block, size_t* index) const;
  void* CarveDataBlock(size_t index);
  void* TakeDataBlock(size_t size, bool zeroed);
  void ReturnSpan(size_t offset, size_t length);
  void Discard(unsigned char* start, size_t length);

  unsigned char* region_ = nullptr;
  size_t heapSize_ = 0;
  size_t recordsSize_ = 0;  // the records' arena, at the region's start
  size_t reservationSize_ = 0;
  void* heap_ = nullptr;           // mi_heap_t of the records
  unsigned char* data_ = nullptr;  // the data part, after the records' arena
  size_t dataSize_ = 0;
  size_t dataTop_ = 0;  // bytes of the data part carved into slabs
  std::thread::id owner_;
  size_t pageSize_ = 4096;
  // Free spans of the reservation part, by offset from its start, sorted and
  // never adjacent.
  std::vector<Span> freeSpans_;
  // Freed data blocks by size class (see address_space.cpp).
  static constexpr size_t kDataClassCount = 108;
  std::array<std::vector<void*>, kDataClassCount> freeData_;
  std::array<DataCursor, kDataClassCount> dataCursors_{};
  std::vector<DataUnit> dataUnits_;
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
// Whether [address, address + size) lies inside the process-wide script part.
bool inScriptPart(const void* address, size_t size = 1);

// The 32-bit script address of a host address below 4 GiB (0 for null).
inline uint32_t scriptAddress(const void* address) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}
// The host address a script address word names. No translation: the word is
// the host address.
inline void* hostAddress(uint32_t address) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}
