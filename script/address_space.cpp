#include "script/address_space.h"

#include <SDL.h>
#include <mimalloc.h>

#include <cstring>
#include <new>

#include "utils/platform/platform.h"

// The watched heap (LUDORA_WATCHED_HEAP, address_space.h): every block gets
// the bytes behind it (mimalloc's slack and at least kRedZone more)
// poisoned, and a freed block stays poisoned in a quarantine for a while
// before mimalloc may reuse it.
#if LUDORA_WATCHED_HEAP
#include <sanitizer/asan_interface.h>
#endif

namespace {

#if LUDORA_WATCHED_HEAP
constexpr size_t kRedZone = 16;
constexpr size_t kQuarantineBytes = size_t(32) << 20;
constexpr size_t kQuarantineBlocks = 1 << 16;

// Leaves the first size bytes of a fresh block usable and poisons the rest.
void* watchBlock(void* block, size_t size) {
  if (block == nullptr) return nullptr;
  const size_t usable = mi_usable_size(block);
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  ASAN_POISON_MEMORY_REGION(static_cast<unsigned char*>(block) + size, usable - size);
  return block;
}

size_t paddedSize(size_t size) { return size > SIZE_MAX - kRedZone ? SIZE_MAX : size + kRedZone; }
#else
constexpr size_t kRedZone = 0;
#endif

// Data size classes: 16-byte steps up to 64 bytes, then four classes per
// doubling, so a block wastes at most a fifth of itself. Index 107 ends at
// 4 GiB, beyond any size a script can name.
constexpr size_t kSmallDataStep = 16;
constexpr size_t kSmallDataLimit = 64;

struct DataClass {
  size_t index;
  size_t size;
};

DataClass dataClassOf(size_t size) {
  if (size <= kSmallDataLimit) {
    const size_t index = size == 0 ? 0 : (size - 1) / kSmallDataStep;
    return {index, (index + 1) * kSmallDataStep};
  }
  // 2^(bits-1) <= size-1 < 2^bits, and the classes of that doubling are its
  // quarters.
  const unsigned bits = 64u - unsigned(__builtin_clzll(uint64_t(size - 1)));
  const size_t step = size_t(1) << (bits - 3);
  const size_t rounded = (size + step - 1) & ~(step - 1);
  const size_t quarter = rounded >> (bits - 3);  // 5 to 8
  return {4 + (bits - 7) * 4 + (quarter - 5), rounded};
}

size_t dataClassSize(size_t index) {
  if (index < 4) return (index + 1) * kSmallDataStep;
  const size_t bits = 7 + (index - 4) / 4;
  const size_t quarter = 5 + (index - 4) % 4;
  return quarter << (bits - 3);
}

// The largest class a block of usable bytes can serve (usable >= 16).
DataClass dataClassWithin(size_t usable) {
  DataClass found = dataClassOf(usable);
  if (found.size > usable && found.index > 0) {
    --found.index;
    found.size = dataClassSize(found.index);
  }
  return found;
}

// Freed data blocks this large give their pages back to the system; the
// addresses stay theirs and read as zero when touched again.
constexpr size_t kDataDiscardSize = size_t(256) << 10;

constexpr uint64_t kFourGiB = uint64_t(1) << 32;

size_t roundUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

mi_heap_t* asHeap(void* heap) { return static_cast<mi_heap_t*>(heap); }

// Maps size bytes, inaccessible and without swap reserved, so that the whole
// span ends below 4 GiB and starts on an alignment boundary. Null on failure.
unsigned char* mapLowRegion(size_t size, size_t alignment) {
  const size_t request = size + alignment;
  void* mapped = MapLowAddressSpace(request);
  if (mapped == nullptr) return nullptr;
  auto* start = static_cast<unsigned char*>(mapped);
  const uintptr_t aligned = roundUp(reinterpret_cast<uintptr_t>(start), alignment);
  auto* region = reinterpret_cast<unsigned char*>(aligned);
  // The host may place the mapping anywhere, so the result is checked.
  if (uint64_t(aligned) + size > kFourGiB) {
    UnmapAddressSpace(mapped, request);
    return nullptr;
  }
  if (region > start) UnmapAddressSpace(start, size_t(region - start));
  unsigned char* tail = region + size;
  unsigned char* mappedEnd = start + request;
  if (mappedEnd > tail) UnmapAddressSpace(tail, size_t(mappedEnd - tail));
  return region;
}

}  // namespace

AddressSpace::AddressSpace(size_t heapSize, size_t reservationSize)
    : owner_(std::this_thread::get_id()) {
  pageSize_ = PageSize();
  const size_t recordsSize = roundUp(heapSize / 2 == 0 ? 1 : heapSize / 2, kAlignment);
  const size_t dataSize = roundUp(heapSize > recordsSize ? heapSize - recordsSize : 1, kAlignment);
  heapSize = recordsSize + dataSize;
  reservationSize = roundUp(reservationSize, kAlignment);
  unsigned char* region = mapLowRegion(heapSize + reservationSize, kAlignment);
  if (region == nullptr) {
    SDL_SetError("Cannot reserve the script address space below 4 GiB");
    return;
  }
  // Each arena commits pages as mimalloc hands them out (is_committed
  // false), and serves only the heap made in it (exclusive).
  mi_arena_id_t recordsArena = 0;
  mi_arena_id_t dataArena = 0;
  if (!mi_manage_os_memory_ex(region, recordsSize, false, false, true, -1, true, &recordsArena)) {
    UnmapAddressSpace(region, heapSize + reservationSize);
    SDL_SetError("Cannot hand the script address space to the allocator");
    return;
  }
  // From here on an arena stays registered with mimalloc, so the region
  // stays mapped whatever fails.
  if (!mi_manage_os_memory_ex(region + recordsSize, dataSize, false, false, true, -1, true,
                              &dataArena)) {
    SDL_SetError("Cannot hand the script address space to the allocator");
    return;
  }
  mi_heap_t* heap = mi_heap_new_in_arena(recordsArena);
  mi_heap_t* dataHeap = heap != nullptr ? mi_heap_new_in_arena(dataArena) : nullptr;
  if (heap == nullptr || dataHeap == nullptr) {
    SDL_SetError("Cannot create the script heap");
    return;
  }
  region_ = region;
  heapSize_ = heapSize;
  recordsSize_ = recordsSize;
  reservationSize_ = reservationSize;
  heap_ = heap;
  dataHeap_ = dataHeap;
  if (reservationSize_ > 0) freeSpans_.push_back({0, reservationSize_});
}

AddressSpace::~AddressSpace() {
  // Destroying the heap frees the quarantined blocks too.
#if LUDORA_WATCHED_HEAP
  for (void* block : quarantine_) ASAN_UNPOISON_MEMORY_REGION(block, mi_usable_size(block));
#endif
  quarantine_.clear();
  quarantineBytes_ = 0;
  for (std::vector<void*>& waiting : freeData_) waiting.clear();
  waitingDataBytes_ = 0;
  if (heap_ != nullptr && OnOwnerThread()) {
    mi_heap_destroy(asHeap(dataHeap_));
    mi_heap_destroy(asHeap(heap_));
  }
  heap_ = nullptr;
  dataHeap_ = nullptr;
}

bool AddressSpace::OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

void* AddressSpace::Allocate(size_t size) {
  if (heap_ == nullptr || !OnOwnerThread()) {
    SDL_SetError("Script memory used outside its thread or without a region");
    return nullptr;
  }
#if LUDORA_WATCHED_HEAP
  void* block = watchBlock(mi_heap_malloc(asHeap(heap_), paddedSize(size)), size);
#else
  void* block = mi_heap_malloc(asHeap(heap_), size);
#endif
  if (block == nullptr) SDL_SetError("Out of script memory (%lu bytes)", (unsigned long)size);
  return block;
}

void* AddressSpace::AllocateZeroed(size_t count, size_t size) {
  if (heap_ == nullptr || !OnOwnerThread()) {
    SDL_SetError("Script memory used outside its thread or without a region");
    return nullptr;
  }
#if LUDORA_WATCHED_HEAP
  if (size != 0 && count > SIZE_MAX / size) {
    SDL_SetError("Out of script memory");
    return nullptr;
  }
  // mimalloc's own zeroing would go through the sanitizer's memset and
  // trip over the poison of the block's last owner, so the zeroing is ours.
  void* block = watchBlock(mi_heap_malloc(asHeap(heap_), paddedSize(count * size)), count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
#else
  // mimalloc checks count x size for overflow.
  void* block = mi_heap_calloc(asHeap(heap_), count, size);
#endif
  if (block == nullptr) SDL_SetError("Out of script memory");
  return block;
}

void* AddressSpace::Reallocate(void* block, size_t size) {
  if (block == nullptr) return Allocate(size);
  if (heap_ == nullptr || !OnOwnerThread() || !InHeap(block)) {
    SDL_SetError("Reallocation of a block outside the script heap");
    return nullptr;
  }
  if (IsDataBlock(block)) {
    const size_t kept = dataClassWithin(mi_usable_size(block) - kRedZone).size;
    void* moved = AllocateData(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, kept < size ? kept : size);
    FreeData(block);
    return moved;
  }
#if LUDORA_WATCHED_HEAP
  // Always a new block, so a pointer kept to the old one is caught.
  void* moved = Allocate(size);
  if (moved == nullptr) return nullptr;
  const size_t old = mi_usable_size(block);
  ASAN_UNPOISON_MEMORY_REGION(block, old);
  // The old block's slack was never the caller's; what lies in it is
  // mimalloc's and harmless to copy.
  std::memcpy(moved, block, old < size ? old : size);
  Free(block);
#else
  void* moved = mi_heap_realloc(asHeap(heap_), block, size);
  if (moved == nullptr) SDL_SetError("Out of script memory (%lu bytes)", (unsigned long)size);
#endif
  return moved;
}

void AddressSpace::Free(void* block) {
  if (block == nullptr || !InHeap(block)) return;
  // A data block keeps its place among the data blocks, however it is
  // given back.
  if (IsDataBlock(block)) {
    FreeData(block);
    return;
  }
#if LUDORA_WATCHED_HEAP
  const size_t usable = mi_usable_size(block);
  ASAN_POISON_MEMORY_REGION(block, usable);
  quarantine_.push_back(block);
  quarantineBytes_ += usable;
  while (quarantineBytes_ > kQuarantineBytes || quarantine_.size() > kQuarantineBlocks) {
    void* oldest = quarantine_.front();
    quarantine_.pop_front();
    const size_t size = mi_usable_size(oldest);
    quarantineBytes_ -= size;
    // mimalloc may reuse the memory for its own records and clear them with
    // memset, which the sanitizer checks, so what goes back is unpoisoned.
    ASAN_UNPOISON_MEMORY_REGION(oldest, size);
    mi_free(oldest);
  }
#else
  mi_free(block);
#endif
}

bool AddressSpace::IsDataBlock(const void* block) const {
  return mi_heap_contains_block(asHeap(dataHeap_), block);
}

size_t AddressSpace::DataBlockSize(size_t size) { return dataClassOf(size).size; }

void* AddressSpace::TakeDataBlock(size_t size, bool zeroed) {
  if (heap_ == nullptr || !OnOwnerThread()) {
    SDL_SetError("Script memory used outside its thread or without a region");
    return nullptr;
  }
  if (size > DataHeapSize()) {
    SDL_SetError("Out of script memory (%lu bytes)", (unsigned long)size);
    return nullptr;
  }
  const DataClass dataClass = dataClassOf(size);
  std::vector<void*>& waiting = freeData_[dataClass.index];
  if (!waiting.empty()) {
    void* block = waiting.back();
    waiting.pop_back();
    waitingDataBytes_ -= dataClass.size;
#if LUDORA_WATCHED_HEAP
    // A block may serve a larger class than it was first made for.
    ASAN_UNPOISON_MEMORY_REGION(block, dataClass.size);
#endif
    if (zeroed) std::memset(block, 0, size);
    return block;
  }
  // Zeroing by mimalloc is not used: under the sanitizer its memset would
  // trip over the poison of the slack, which is never the block's anyway.
  void* block = mi_heap_malloc(asHeap(dataHeap_), dataClass.size + kRedZone);
  if (block == nullptr) {
    SDL_SetError("Out of script memory (%lu bytes)", (unsigned long)size);
    return nullptr;
  }
#if LUDORA_WATCHED_HEAP
  // The whole class stays usable for good: a stale pointer of an earlier
  // owner may reach that far. Only what lies behind the class is poisoned.
  watchBlock(block, dataClass.size);
#endif
  if (zeroed) std::memset(block, 0, size);
  return block;
}

void* AddressSpace::AllocateData(size_t size) { return TakeDataBlock(size, false); }

void* AddressSpace::AllocateDataZeroed(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) {
    SDL_SetError("Out of script memory");
    return nullptr;
  }
  return TakeDataBlock(count * size, true);
}

void AddressSpace::FreeData(void* block) {
  if (block == nullptr || !InHeap(block)) return;
  // The class comes from the block itself, so no caller can make it serve
  // more than it holds.
  const DataClass dataClass = dataClassWithin(mi_usable_size(block) - kRedZone);
  if (dataClass.size >= kDataDiscardSize) {
    // The pages wholly inside the block go back to the system.
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    const uintptr_t start = roundUp(first, pageSize_);
    const uintptr_t end = (first + dataClass.size) / pageSize_ * pageSize_;
    if (end > start) DiscardPages(reinterpret_cast<void*>(start), end - start);
  }
  // When the list cannot grow, the block is lost to the heap, but it is
  // never handed to mimalloc.
  try {
    freeData_[dataClass.index].push_back(block);
    waitingDataBytes_ += dataClass.size;
  } catch (const std::bad_alloc&) {
  }
}

size_t AddressSpace::WaitingDataBlocks() const {
  size_t count = 0;
  for (const std::vector<void*>& waiting : freeData_) count += waiting.size();
  return count;
}

size_t AddressSpace::WaitingDataBytes() const { return waitingDataBytes_; }

bool AddressSpace::InHeap(const void* address) const {
  const auto* p = static_cast<const unsigned char*>(address);
  return region_ != nullptr && p >= region_ && p < region_ + heapSize_;
}

bool AddressSpace::Contains(const void* address, size_t size) const {
  if (region_ == nullptr) return false;
  const uintptr_t p = reinterpret_cast<uintptr_t>(address);
  const uintptr_t start = reinterpret_cast<uintptr_t>(region_);
  if (p < start) return false;
  const size_t offset = p - start;
  const size_t total = RegionSize();
  return offset < total && size <= total - offset;
}

bool AddressSpace::Reserve(size_t capacity, Reservation* out) {
  *out = Reservation{};
  if (region_ == nullptr || capacity == 0) return false;
  const size_t length = roundUp(capacity, pageSize_);
  if (length < capacity) return false;
  for (size_t i = 0; i < freeSpans_.size(); ++i) {
    Span& span = freeSpans_[i];
    if (span.length < length) continue;
    out->base = region_ + heapSize_ + span.offset;
    out->capacity = length;
    out->size = 0;
    span.offset += length;
    span.length -= length;
    if (span.length == 0) freeSpans_.erase(freeSpans_.begin() + long(i));
    return true;
  }
  SDL_SetError("Script address space: no reservation of %lu bytes left", (unsigned long)capacity);
  return false;
}

void AddressSpace::Discard(unsigned char* start, size_t length) {
  if (length == 0) return;
  DecommitPages(start, length);
}

bool AddressSpace::Resize(Reservation& reservation, size_t size) {
  if (reservation.base == nullptr || size > reservation.capacity) {
    SDL_SetError("Script reservation exhausted (%lu of %lu bytes)", (unsigned long)size,
                 (unsigned long)reservation.capacity);
    return false;
  }
  const size_t committed = roundUp(reservation.size, pageSize_);
  const size_t wanted = roundUp(size, pageSize_);
  if (wanted > committed) {
    if (!CommitPages(reservation.base + committed, wanted - committed)) {
      SDL_SetError("Cannot commit script reservation memory");
      return false;
    }
  } else if (wanted < committed) {
    Discard(reservation.base + wanted, committed - wanted);
  }
  // Bytes given up earlier inside a page that stayed committed must read as
  // new ones.
  if (size > reservation.size) {
    const size_t clearEnd = size < committed ? size : committed;
    if (clearEnd > reservation.size)
      std::memset(reservation.base + reservation.size, 0, clearEnd - reservation.size);
  }
  reservation.size = size;
  return true;
}

void AddressSpace::Release(Reservation& reservation) {
  if (reservation.base == nullptr || region_ == nullptr) return;
  Discard(reservation.base, reservation.capacity);
  ReturnSpan(size_t(reservation.base - (region_ + heapSize_)), reservation.capacity);
  reservation = Reservation{};
}

void AddressSpace::ReturnSpan(size_t offset, size_t length) {
  size_t i = 0;
  while (i < freeSpans_.size() && freeSpans_[i].offset < offset) ++i;
  freeSpans_.insert(freeSpans_.begin() + long(i), Span{offset, length});
  // Merge with the following span, then with the preceding one.
  if (i + 1 < freeSpans_.size() &&
      freeSpans_[i].offset + freeSpans_[i].length == freeSpans_[i + 1].offset) {
    freeSpans_[i].length += freeSpans_[i + 1].length;
    freeSpans_.erase(freeSpans_.begin() + long(i) + 1);
  }
  if (i > 0 && freeSpans_[i - 1].offset + freeSpans_[i - 1].length == freeSpans_[i].offset) {
    freeSpans_[i - 1].length += freeSpans_[i].length;
    freeSpans_.erase(freeSpans_.begin() + long(i));
  }
}

AddressSpace& scriptAddressSpace() {
  // Never destroyed: blocks of the heap may be freed by static destructors
  // of other parts at exit.
  static AddressSpace* space =
      new AddressSpace(AddressSpace::kDefaultHeapSize, AddressSpace::kDefaultReservationSize);
  return *space;
}

void* scriptHeapAlloc(size_t size) { return scriptAddressSpace().Allocate(size); }

void* scriptHeapCalloc(size_t count, size_t size) {
  return scriptAddressSpace().AllocateZeroed(count, size);
}

void* scriptHeapRealloc(void* block, size_t size) {
  return scriptAddressSpace().Reallocate(block, size);
}

void scriptHeapFree(void* block) { scriptAddressSpace().Free(block); }

void* scriptDataAlloc(size_t size) { return scriptAddressSpace().AllocateData(size); }

void* scriptDataCalloc(size_t count, size_t size) {
  return scriptAddressSpace().AllocateDataZeroed(count, size);
}

void scriptDataFree(void* block) { scriptAddressSpace().FreeData(block); }

bool inScriptRegion(const void* address, size_t size) {
  return scriptAddressSpace().Contains(address, size);
}
