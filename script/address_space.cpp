#include "script/address_space.h"

#include <SDL.h>
#include <mimalloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

#include "utils/platform/platform.h"

namespace {

constexpr uint64_t kFourGiB = uint64_t(1) << 32;

size_t roundUp(size_t value, size_t unit) {
  return (value + unit - 1) / unit * unit;
}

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
  const long page = sysconf(_SC_PAGESIZE);
  if (page > 0) pageSize_ = size_t(page);
  heapSize = roundUp(heapSize == 0 ? kAlignment : heapSize, kAlignment);
  reservationSize = roundUp(reservationSize, kAlignment);
  unsigned char* region = mapLowRegion(heapSize + reservationSize, kAlignment);
  if (region == nullptr) {
    SDL_SetError("Cannot reserve the script address space below 4 GiB");
    return;
  }
  mi_arena_id_t arena = 0;
  // The arena commits pages as mimalloc hands them out (is_committed false),
  // and serves only the heap made in it (exclusive).
  if (!mi_manage_os_memory_ex(region, heapSize, false, false, true, -1, true, &arena)) {
    UnmapAddressSpace(region, heapSize + reservationSize);
    SDL_SetError("Cannot hand the script address space to the allocator");
    return;
  }
  mi_heap_t* heap = mi_heap_new_in_arena(arena);
  if (heap == nullptr) {
    // The arena stays registered with mimalloc, so the region stays mapped.
    SDL_SetError("Cannot create the script heap");
    return;
  }
  region_ = region;
  heapSize_ = heapSize;
  reservationSize_ = reservationSize;
  heap_ = heap;
  if (reservationSize_ > 0) freeSpans_.push_back({0, reservationSize_});
}

AddressSpace::~AddressSpace() {
  if (heap_ != nullptr && OnOwnerThread()) mi_heap_destroy(asHeap(heap_));
  heap_ = nullptr;
}

bool AddressSpace::OnOwnerThread() const {
  return std::this_thread::get_id() == owner_;
}

void* AddressSpace::Allocate(size_t size) {
  if (heap_ == nullptr || !OnOwnerThread()) {
    SDL_SetError("Script memory used outside its thread or without a region");
    return nullptr;
  }
  void* block = mi_heap_malloc(asHeap(heap_), size);
  if (block == nullptr) SDL_SetError("Out of script memory (%lu bytes)", (unsigned long)size);
  return block;
}

void* AddressSpace::AllocateZeroed(size_t count, size_t size) {
  if (heap_ == nullptr || !OnOwnerThread()) {
    SDL_SetError("Script memory used outside its thread or without a region");
    return nullptr;
  }
  // mimalloc checks count x size for overflow.
  void* block = mi_heap_calloc(asHeap(heap_), count, size);
  if (block == nullptr) SDL_SetError("Out of script memory");
  return block;
}

void* AddressSpace::Reallocate(void* block, size_t size) {
  if (block == nullptr) return Allocate(size);
  if (heap_ == nullptr || !OnOwnerThread() || !InHeap(block)) {
    SDL_SetError("Reallocation of a block outside the script heap");
    return nullptr;
  }
  void* moved = mi_heap_realloc(asHeap(heap_), block, size);
  if (moved == nullptr) SDL_SetError("Out of script memory (%lu bytes)", (unsigned long)size);
  return moved;
}

void AddressSpace::Free(void* block) {
  if (block == nullptr || !InHeap(block)) return;
  mi_free(block);
}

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
  SDL_SetError("Script address space: no reservation of %lu bytes left",
               (unsigned long)capacity);
  return false;
}

void AddressSpace::Discard(unsigned char* start, size_t length) {
  if (length == 0) return;
  madvise(start, length, MADV_DONTNEED);
  mprotect(start, length, PROT_NONE);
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
    if (mprotect(reservation.base + committed, wanted - committed, PROT_READ | PROT_WRITE) != 0) {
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
  if (i + 1 < freeSpans_.size() && freeSpans_[i].offset + freeSpans_[i].length == freeSpans_[i + 1].offset) {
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

bool inScriptRegion(const void* address, size_t size) {
  return scriptAddressSpace().Contains(address, size);
}
