#include "script/address_space.h"

#include <SDL.h>
#include <mimalloc.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "utils/format.h"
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
  // The records' arena commits pages as mimalloc hands them out
  // (is_committed false), and serves only the heap made in it (exclusive).
  mi_arena_id_t recordsArena = 0;
  if (!mi_manage_os_memory_ex(region, recordsSize, false, false, true, -1, true, &recordsArena)) {
    UnmapAddressSpace(region, heapSize + reservationSize);
    SDL_SetError("Cannot hand the script address space to the allocator");
    return;
  }
  // From here on the arena stays registered with mimalloc, so the region
  // stays mapped whatever fails. What scripts may reach is readable and
  // writable throughout; untouched pages still cost nothing.
  if (!CommitPages(region + recordsSize, dataSize + reservationSize)) {
    SDL_SetError("Cannot open the script data part");
    return;
  }
  mi_heap_t* heap = mi_heap_new_in_arena(recordsArena);
  if (heap == nullptr) {
    SDL_SetError("Cannot create the script heap");
    return;
  }
  try {
    dataUnits_.assign(dataSize / kDataUnit, DataUnit{});
  } catch (const std::bad_alloc&) {
    SDL_SetError("Cannot create the script heap");
    return;
  }
  region_ = region;
  heapSize_ = heapSize;
  recordsSize_ = recordsSize;
  reservationSize_ = reservationSize;
  heap_ = heap;
  data_ = region + recordsSize;
  dataSize_ = dataSize;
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
  if (heap_ != nullptr && OnOwnerThread()) mi_heap_destroy(asHeap(heap_));
  heap_ = nullptr;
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
  if (block == nullptr) SetFormattedError("Out of script memory (%zu bytes)", size);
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
  size_t index = 0;
  if (InDataPart(block)) {
    if (!DataBlockClass(block, &index)) {
      SDL_SetError("Reallocation of an address that is no data block");
      return nullptr;
    }
    const size_t kept = dataClassSize(index);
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
  if (moved == nullptr) SetFormattedError("Out of script memory (%zu bytes)", size);
#endif
  return moved;
}

void AddressSpace::Free(void* block) {
  if (block == nullptr || !InHeap(block)) return;
  // A data block keeps its place among the data blocks, however it is
  // given back; nothing of the data part ever goes to mimalloc.
  if (InDataPart(block)) {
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

size_t AddressSpace::DataBlockSize(size_t size) { return dataClassOf(size).size; }

size_t AddressSpace::DataSlabLength(size_t classSize) {
  // Small classes share a slab of eight blocks or more; a block of a unit
  // or larger has a slab to itself.
  const size_t wanted = classSize >= kDataUnit ? classSize : classSize * 8;
  return roundUp(wanted, kDataUnit);
}

bool AddressSpace::DataBlockClass(const void* block, size_t* index) const {
  const auto* p = static_cast<const unsigned char*>(block);
  if (data_ == nullptr || p < data_ || p >= data_ + dataTop_) return false;
  const size_t offset = size_t(p - data_);
  const DataUnit& unit = dataUnits_[offset / kDataUnit];
  if (unit.classPlusOne == 0) return false;
  const size_t found = size_t(unit.classPlusOne) - 1;
  const size_t size = dataClassSize(found);
  const size_t slab = size_t(unit.slab) * kDataUnit;
  if ((offset - slab) % size != 0) return false;
  // The slab its class carves now has handed out only what lies below the
  // cursor.
  const DataCursor& cursor = dataCursors_[found];
  if (cursor.end == slab + DataSlabLength(size) && offset >= cursor.next) return false;
  *index = found;
  return true;
}

void* AddressSpace::CarveDataBlock(size_t index) {
  const size_t size = dataClassSize(index);
  DataCursor& cursor = dataCursors_[index];
  if (cursor.end - cursor.next < size) {
    const size_t length = DataSlabLength(size);
    if (length > dataSize_ - dataTop_) return nullptr;
    const size_t first = dataTop_ / kDataUnit;
    for (size_t unit = first; unit < (dataTop_ + length) / kDataUnit; ++unit)
      dataUnits_[unit] = DataUnit{uint32_t(first), uint8_t(index + 1)};
    cursor = DataCursor{dataTop_, dataTop_ + length};
    dataTop_ += length;
  }
  void* block = data_ + cursor.next;
  cursor.next += size;
  return block;
}

void* AddressSpace::TakeDataBlock(size_t size, bool zeroed) {
  if (heap_ == nullptr || !OnOwnerThread()) {
    SDL_SetError("Script memory used outside its thread or without a region");
    return nullptr;
  }
  if (size > DataHeapSize()) {
    SetFormattedError("Out of script memory (%zu bytes)", size);
    return nullptr;
  }
  const DataClass dataClass = dataClassOf(size);
  std::vector<void*>& waiting = freeData_[dataClass.index];
  void* block = nullptr;
  if (!waiting.empty()) {
    block = waiting.back();
    waiting.pop_back();
    waitingDataBytes_ -= dataClass.size;
  } else {
    block = CarveDataBlock(dataClass.index);
  }
  if (block == nullptr) {
    SetFormattedError("Out of script memory (%zu bytes)", size);
    return nullptr;
  }
  // What lies in a block beyond its size is script data of an earlier
  // owner or of a stray write, never anything the host reads.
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
  // The class comes from the slab the block lies in, so no caller can make
  // a block serve more than it holds, and an address that is no block's
  // start is left alone.
  size_t index = 0;
  if (block == nullptr || !DataBlockClass(block, &index)) return;
  const size_t size = dataClassSize(index);
  if (size >= kDataDiscardSize) {
    // The pages wholly inside the block go back to the system.
    const uintptr_t first = reinterpret_cast<uintptr_t>(block);
    const uintptr_t start = roundUp(first, pageSize_);
    const uintptr_t end = (first + size) / pageSize_ * pageSize_;
    if (end > start) DiscardPages(reinterpret_cast<void*>(start), end - start);
  }
  // When the list cannot grow, the block is lost to the heap.
  try {
    freeData_[index].push_back(block);
    waitingDataBytes_ += size;
  } catch (const std::bad_alloc&) {
  }
}

size_t AddressSpace::WaitingDataBlocks() const {
  size_t count = 0;
  for (const std::vector<void*>& waiting : freeData_) count += waiting.size();
  return count;
}

size_t AddressSpace::WaitingDataBytes() const { return waitingDataBytes_; }

bool AddressSpace::InDataPart(const void* address) const {
  const auto* p = static_cast<const unsigned char*>(address);
  return data_ != nullptr && p >= data_ && p < data_ + dataSize_;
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
  SetFormattedError("Script address space: no reservation of %zu bytes left", capacity);
  return false;
}

// Reservations lie where scripts may reach, so their pages stay readable
// and writable; given up, they only lose their contents.
void AddressSpace::Discard(unsigned char* start, size_t length) {
  if (length == 0) return;
  DiscardPages(start, length);
}

bool AddressSpace::Resize(Reservation& reservation, size_t size) {
  if (reservation.base == nullptr || size > reservation.capacity) {
    SetFormattedError("Script reservation exhausted (%zu of %zu bytes)", size,
                      reservation.capacity);
    return false;
  }
  const size_t committed = roundUp(reservation.size, pageSize_);
  const size_t wanted = roundUp(size, pageSize_);
  if (wanted > committed) {
    // A stray write of a script may have reached pages beyond the size;
    // new bytes read as 0 all the same.
    Discard(reservation.base + committed, wanted - committed);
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

bool inScriptPart(const void* address, size_t size) {
  const AddressSpace& space = scriptAddressSpace();
  const auto* p = static_cast<const unsigned char*>(address);
  const unsigned char* start = space.ScriptPartStart();
  if (start == nullptr || p < start) return false;
  const size_t offset = size_t(p - start);
  return offset < space.ScriptPartSize() && size <= space.ScriptPartSize() - offset;
}
