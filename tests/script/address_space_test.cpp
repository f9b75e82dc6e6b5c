/*
 * Exercises the memory that scripts reach through 32-bit values: one region below 4 GiB, split
 * into a heap and a part for reservations, and the handles that stand for host objects and
 * functions. Tests of the ordinary paths use the script's own space, while those that exhaust or
 * misuse a space work on the small one. Each of these hands back the blocks and spans it took,
 * since the reservation test needs the whole part free. The handle tests make a value, resolve it
 * by kind, release it and then check that the old value resolves to nothing.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <thread>
#include <vector>

#include "script/data_cells.h"
#include "script/driver.h"
#include "script/handles.h"
#include "tests/script/small_space.h"

namespace {

// One past the highest 32-bit address. The cast comes before the shift because a plain int cannot
// be shifted by 32.
constexpr uint64_t kFourGiB = uint64_t(1) << 32;

// The end is exclusive, so a block may finish exactly at the limit: 16 bytes at 0xFFFFFFF0 pass,
// 17 do not. The sum is made in 64 bits so that it cannot wrap round and look small.
bool below4GiB(const void* p, size_t size) {
  return uint64_t(reinterpret_cast<uintptr_t>(p)) + size <= kFourGiB;
}

TEST(AddressSpace, RegionIsAlignedAndBelow4GiB) {
  AddressSpace& space = scriptAddressSpace();
  ASSERT_TRUE(space.Usable()) << SDL_GetError();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(space.RegionStart()) % AddressSpace::kAlignment, 0u);
  EXPECT_TRUE(below4GiB(space.RegionStart(), space.RegionSize()));
  EXPECT_EQ(space.RegionSize(),
            AddressSpace::kDefaultHeapSize + AddressSpace::kDefaultReservationSize);
}

TEST(AddressSpace, EveryAllocationLiesInTheRegionBelow4GiB) {
  // Size 0 has to give a real block too, as the null check below applies to it as well. The
  // largest, 20 MiB, tests a single big request.
  const size_t sizes[] = {0, 1, 24, 1000, 64 << 10, 1 << 20, 20 << 20};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    void* heapBlock = scriptHeapAlloc(size);
    void* zeroed = scriptHeapCalloc(1, size);
    void* tracked = TRACKED_ALLOC(size);
    for (void* block : {heapBlock, zeroed, tracked}) {
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(below4GiB(block, size));
      EXPECT_TRUE(inScriptRegion(block, size));
      // Turning the pointer into its 32-bit script address and back must lose nothing, which holds
      // only while blocks stay below 4 GiB.
      EXPECT_EQ(hostAddress(scriptAddress(block)), block);
    }
    // The added 8 keeps the new size above zero: 0 becomes 8 and 24 becomes 56. From here only the
    // returned pointer may be used or freed.
    void* grown = TRACKED_REALLOC(tracked, size * 2 + 8);
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(inScriptRegion(grown, size * 2 + 8));
    TRACKED_FREE(grown);
    scriptHeapFree(zeroed);
    scriptHeapFree(heapBlock);
  }
}

TEST(AddressSpace, DataCellsLieInTheRegionAndNeverMove) {
  DataCells& cells = dataCells();
  ASSERT_NE(cells.globalCells, nullptr);
  ASSERT_NE(cells.localCells, nullptr);
  // Capacities count cells, not bytes, and are widened before the multiplication so that the
  // product is not limited to 32 bits.
  EXPECT_TRUE(inScriptRegion(cells.globalCells, size_t(cells.globalCapacity) * sizeof(StackCell)));
  EXPECT_TRUE(inScriptRegion(cells.localCells, size_t(cells.localCapacity) * sizeof(StackCell)));
  EXPECT_GE(cells.globalCapacity, kInitialGlobalCells);
  EXPECT_GE(cells.localCapacity, kInitialLocalCells);

  // Growth must leave this base unchanged, otherwise pointers already held into the cells would
  // dangle.
  StackCell* const localBase = cells.localCells;
  const int32_t before = cells.localCapacity;
  ASSERT_TRUE(reserveLocalCells(before + 5000));
  EXPECT_EQ(cells.localCells, localBase);
  EXPECT_EQ(cells.localCapacity, before + 5000);
  // The cells gained read as zero and can be written.
  EXPECT_EQ(cells.localCells[before + 4999].value.word[0], 0u);
  cells.localCells[before + 4999].value.i = 7;
  // A request past the maximum is refused as a whole: the capacity stays at the value reached
  // before.
  EXPECT_FALSE(reserveLocalCells(kMaxLocalCells + 1));
  EXPECT_EQ(cells.localCapacity, before + 5000);
}

TEST(AddressSpace, ExhaustedHeapFailsCleanlyAndRecovers) {
  AddressSpace& space = smallSpace();
  ASSERT_TRUE(space.Usable()) << SDL_GetError();
  std::vector<void*> blocks;
  size_t total = 0;
  const size_t blockSize = 256 << 10;
  // The bound only ends the loop if allocation never fails: 10000 blocks of 256 KiB are about 2.4
  // GiB.
  for (int i = 0; i < 10000; ++i) {
    void* block = space.Allocate(blockSize);
    if (block == nullptr) break;
    EXPECT_TRUE(space.Contains(block, blockSize));
    blocks.push_back(block);
    total += blockSize;
  }
  ASSERT_FALSE(blocks.empty());
  EXPECT_LE(total, space.HeapSize());
  // The space ran out rather than falling back to memory above 4 GiB.
  EXPECT_LT(blocks.size(), 10000u);
  // Cleared first so that the message found afterwards must come from this failed allocation.
  SDL_ClearError();
  EXPECT_EQ(space.Allocate(blockSize), nullptr);
  EXPECT_STRNE(SDL_GetError(), "");
  // A failed reallocation leaves the old block as it was.
  std::memset(blocks[0], 0x5a, 16);
  // The blocks are all still held, so a request for the whole heap cannot be met. Byte 15 is the
  // last of the 16 just filled.
  EXPECT_EQ(space.Reallocate(blocks[0], space.HeapSize()), nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(blocks[0])[15], 0x5a);

  for (void* block : blocks) space.Free(block);
  void* again = space.Allocate(blockSize);
  EXPECT_NE(again, nullptr);
  space.Free(again);
}

#if LUDORA_WATCHED_HEAP
// In the sanitizer build the script heap is watched like malloc's: a freed
// block and the bytes behind a block are poisoned, and a reallocation moves.
TEST(AddressSpaceDeathTest, SanitizerSeesFreedBlocksAndOverruns) {
  // This style starts the test program afresh for each death test instead of going on in a forked
  // copy.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* block = static_cast<volatile unsigned char*>(scriptHeapAlloc(24));
        scriptHeapFree(const_cast<unsigned char*>(block));
        (void)block[3];
      },
      "use-after-poison");
  // 3 times 7 is 21 bytes, so index 21 is the first one outside. It falls inside an 8-byte group
  // whose first five bytes are valid, so the end must be tracked more finely than by whole groups.
  EXPECT_DEATH(
      {
        auto* block = static_cast<volatile unsigned char*>(scriptHeapCalloc(3, 7));
        (void)block[21];
      },
      "use-after-poison");
  // Seven letters and the terminator fill the block exactly, so the string comparison below also
  // shows that the last byte was copied.
  auto* block = static_cast<unsigned char*>(scriptHeapAlloc(8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdefg", 8);
  auto* moved = static_cast<unsigned char*>(scriptHeapRealloc(block, 64));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, block);
  EXPECT_STREQ(reinterpret_cast<char*>(moved), "abcdefg");
  moved[63] = 1;
  scriptHeapFree(moved);
}
#endif

TEST(AddressSpace, ForeignAddressesAreRefused) {
  AddressSpace& space = smallSpace();
  int onStack = 0;
  std::vector<char> hostBlock(64);
  space.Free(&onStack);  // ignored, no crash
  space.Free(hostBlock.data());
  EXPECT_EQ(space.Reallocate(hostBlock.data(), 128), nullptr);
  EXPECT_FALSE(space.Contains(&onStack));
  EXPECT_FALSE(space.Contains(space.RegionStart() + space.RegionSize()));
  // The whole range has to fit, not just its start: 4 bytes before the end, a length of 8 sticks
  // out by 4 while a length of 4 just fits.
  EXPECT_FALSE(space.Contains(space.RegionStart() + space.RegionSize() - 4, 8));
  EXPECT_TRUE(space.Contains(space.RegionStart() + space.RegionSize() - 4, 4));
  Reservation reservation;
  ASSERT_TRUE(space.Reserve(4096, &reservation));
  // A reservation is not a heap block.
  EXPECT_FALSE(space.InHeap(reservation.base));
  // The address lies in the region, yet only heap blocks can be reallocated, so being inside the
  // region is not enough.
  EXPECT_EQ(space.Reallocate(reservation.base, 16), nullptr);
  space.Release(reservation);
}

TEST(AddressSpace, HeapRefusesOtherThreads) {
  // The space belongs to the thread that reserves it at start-up.
  void* const own = scriptHeapAlloc(16);
  ASSERT_NE(own, nullptr);
  scriptHeapFree(own);
  // Starts as a non-null value so that null at the end can only have come from the other thread's
  // call. The join must come before the comparison.
  void* fromOtherThread = reinterpret_cast<void*>(1);
  std::thread other([&] { fromOtherThread = scriptHeapAlloc(16); });
  other.join();
  EXPECT_EQ(fromOtherThread, nullptr);
}

TEST(Reservation, GrowsInPlaceUpToItsCapacity) {
  AddressSpace& space = smallSpace();
  Reservation reservation;
  ASSERT_TRUE(space.Reserve(100000, &reservation));
  unsigned char* const base = reservation.base;
  EXPECT_TRUE(space.Contains(base, reservation.capacity));
  // The capacity may exceed the request, so later steps use it rather than 100000. The size starts
  // at 0, and bytes are used only after Resize has taken them in.
  EXPECT_GE(reservation.capacity, 100000u);
  EXPECT_EQ(reservation.size, 0u);

  ASSERT_TRUE(space.Resize(reservation, 100));
  std::memset(base, 0xee, 100);
  ASSERT_TRUE(space.Resize(reservation, reservation.capacity));
  EXPECT_EQ(reservation.base, base);
  EXPECT_EQ(base[99], 0xee);
  EXPECT_EQ(base[100], 0);
  EXPECT_EQ(base[reservation.capacity - 1], 0);

  SDL_ClearError();
  const size_t full = reservation.size;
  EXPECT_FALSE(space.Resize(reservation, reservation.capacity + 1));
  EXPECT_EQ(reservation.size, full);
  EXPECT_STRNE(SDL_GetError(), "");

  // Bytes given up and taken again read as new ones, even inside a page
  // that stayed in use.
  ASSERT_TRUE(space.Resize(reservation, 50));
  // Byte 50 held 0xee before the shrink to 50, so reading 0 shows it was cleared. Byte 49 was
  // never given up and keeps its value.
  ASSERT_TRUE(space.Resize(reservation, 100));
  EXPECT_EQ(base[49], 0xee);
  EXPECT_EQ(base[50], 0);
  space.Release(reservation);
  EXPECT_EQ(reservation.base, nullptr);
}

TEST(Reservation, ExhaustedReservationPartFailsAndReleasedSpansJoin) {
  AddressSpace& space = smallSpace();
  const size_t part = space.RegionSize() - space.HeapSize();
  Reservation first, second, third;
  // The two halves must fill the part exactly. If a half were rounded up, the second would no
  // longer fit.
  ASSERT_TRUE(space.Reserve(part / 2, &first));
  ASSERT_TRUE(space.Reserve(part / 2, &second));
  EXPECT_FALSE(space.Reserve(1, &third));
  EXPECT_EQ(third.base, nullptr);
  space.Release(first);
  space.Release(second);
  // The two halves joined again into one span of the whole part.
  ASSERT_TRUE(space.Reserve(part, &third));
  EXPECT_EQ(third.capacity, part);
  space.Release(third);
}

// Handles.

int hostProbe = 0;
Value* probeFunction(Value* result) {
  ++hostProbe;
  return result;
}

TEST(Handles, RoundTripByKind) {
  int object = 0;
  const uint32_t file = makeHandle(HandleKind::kFileStream, &object);
  const uint32_t jump = makeHandle(HandleKind::kJumpRecord, &object);
  const uint32_t host = makeHostFunctionHandle(probeFunction);
  ASSERT_NE(file, kNoHandle);
  ASSERT_NE(host, kNoHandle);
  // The same object under two kinds gets two different handles, so releasing one leaves the other
  // alone.
  EXPECT_NE(file, jump);
  EXPECT_EQ(resolveHandle(file, HandleKind::kFileStream), &object);
  EXPECT_EQ(resolveHandle(jump, HandleKind::kJumpRecord), &object);
  EXPECT_EQ(resolveHostFunction(host), &probeFunction);
  EXPECT_EQ(handleKind(file), HandleKind::kFileStream);
  EXPECT_EQ(handleKind(host), HandleKind::kHostFunction);
  // A handle of one kind is nothing as another kind.
  EXPECT_EQ(resolveHandle(file, HandleKind::kJumpRecord), nullptr);
  EXPECT_EQ(resolveHandle(file, HandleKind::kScriptFunction), nullptr);
  EXPECT_EQ(resolveHostFunction(file), nullptr);
  EXPECT_EQ(resolveHandle(host, HandleKind::kFileStream), nullptr);
  releaseHandle(file);
  releaseHandle(jump);
  releaseHandle(host);
  EXPECT_EQ(makeHandle(HandleKind::kFileStream, nullptr), kNoHandle);
  EXPECT_EQ(makeHandle(HandleKind::kNone, &object), kNoHandle);
}

TEST(Handles, ForgedAndStaleHandlesAreRefused) {
  int object = 0;
  const uint32_t live = makeHandle(HandleKind::kFileStream, &object);
  const int32_t liveBefore = liveHandleCount();
  // The low 20 bits are the slot index and the upper 12 its generation. If live were 0x00300005,
  // slot 5 in generation 3, the next four entries would be 0x00000005, 0x00400005, 0x80300005 and
  // 0x003FFFFF.
  const uint32_t forged[] = {
      0u,                               // never a handle
      live & 0xfffffu,                  // generation 0
      live + (1u << 20),                // the next generation of the same slot
      live ^ 0x80000000u,               // another generation
      (live & 0xfff00000u) | 0xfffffu,  // an index beyond the table
      0xffffffffu,
      scriptAddress(&object),  // an address is not a handle
  };
  for (uint32_t handle : forged) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(resolveHandle(handle, HandleKind::kFileStream), nullptr);
    EXPECT_EQ(handleKind(handle), HandleKind::kNone);
    releaseHandle(handle);  // ignored
  }
  EXPECT_EQ(liveHandleCount(), liveBefore);
  EXPECT_EQ(resolveHandle(live, HandleKind::kFileStream), &object);

  releaseHandle(live);
  EXPECT_EQ(resolveHandle(live, HandleKind::kFileStream), nullptr);
  // The slot is reused under a new generation; the old copy stays dead.
  const uint32_t reused = makeHandle(HandleKind::kFileStream, &object);
  EXPECT_NE(reused, live);
  EXPECT_EQ(resolveHandle(live, HandleKind::kFileStream), nullptr);
  EXPECT_EQ(resolveHandle(reused, HandleKind::kFileStream), &object);
  releaseHandle(reused);
}

TEST(Handles, FunctionValueOfASymbolIsStableAndDiesWithIt) {
  Symbol* function = insertSymbol(kNameSpaceOrdinary, "handleProbe", kTypePrototype);
  ASSERT_NE(function, nullptr);
  function->level = 1;
  const uint32_t value = functionValueOf(function);
  // Asking twice gives the same value, so two references to one function compare equal.
  EXPECT_EQ(functionValueOf(function), value);
  Symbol* symbol = nullptr;
  HostFunction host = nullptr;
  resolveFunctionValue(value, &symbol, &host);
  EXPECT_EQ(symbol, function);
  EXPECT_EQ(host, nullptr);

  const uint32_t hostValue = makeHostFunctionHandle(probeFunction);
  // The symbol still holds the result of the previous call, so null here shows that both outputs
  // are written, also the one that does not apply.
  resolveFunctionValue(hostValue, &symbol, &host);
  EXPECT_EQ(symbol, nullptr);
  EXPECT_EQ(host, &probeFunction);
  releaseHandle(hostValue);

  removeSymbol(function);
  // The symbol's record must not be touched after its removal. Its value resolves to neither kind,
  // and the host pointer left from before is cleared.
  resolveFunctionValue(value, &symbol, &host);
  EXPECT_EQ(symbol, nullptr);
  EXPECT_EQ(host, nullptr);
}

TEST(Handles, FunctionValueOfASweptSymbolIsRefused) {
  // A unit makes a function value and loses the symbol from its chain; the
  // rollback sweep then frees the record without its handle.
  takeMarks();
  // Inserted after the marks were taken, so the rollback counts it among the things to undo.
  Symbol* function = insertSymbol(kNameSpaceOrdinary, "sweptFunction", kTypePrototype);
  const uint32_t value = functionValueOf(function);
  unlinkSymbol(function);
  rollbackToMarks();
  // A non-null start value, so that the null check cannot pass unless the call writes it.
  Symbol* symbol = reinterpret_cast<Symbol*>(1);
  HostFunction host = nullptr;
  resolveFunctionValue(value, &symbol, &host);
  EXPECT_EQ(symbol, nullptr);
  EXPECT_EQ(host, nullptr);
  // The sweep left the handle behind, so it is released here by hand.
  releaseHandle(value);
}

}  // namespace
