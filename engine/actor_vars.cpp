#include "engine/actor_vars.h"

#include <cstdlib>
#include <cstring>

#include "script/driver.h"

namespace {

size_t blockSize = kActorVarsHeadSize;

// A zeroed data block in the script region: scripts keep pointers to actor
// blocks (a saved getclone, a name), and a freed data block is reused only
// as script data, so a write through such a pointer after the actor is gone
// never reaches a host structure. Without a usable region (scripts
// then cannot run at all) the engine still needs the engine fields, so the
// block comes from the host heap. Only a host out of memory ends the
// program here.
void* ZeroedBlock(size_t size) {
  void* block = scriptDataCalloc(1, size);
  if (block == nullptr) {
    block = std::calloc(1, size);
  }
  if (block == nullptr) {
    std::abort();
  }
  return block;
}

}  // namespace

size_t ActorVarsSize() { return blockSize; }

void SetActorVarsSize(size_t size) {
  blockSize = size < kActorVarsHeadSize ? kActorVarsHeadSize : size;
}

stActorVars* AllocateActorVars() { return static_cast<stActorVars*>(ZeroedBlock(blockSize)); }

stActorVars* ReallocateActorVars(stActorVars* block, size_t oldSize, size_t size) {
  if (size < kActorVarsHeadSize) {
    size = kActorVarsHeadSize;
  }
  // A fresh zeroed block rather than a reallocation, so that the bytes a
  // larger block adds read as 0.
  void* fresh = ZeroedBlock(size);
  if (block != nullptr) {
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    FreeActorVars(block);
  }
  return static_cast<stActorVars*>(fresh);
}

void FreeActorVars(stActorVars* block) {
  if (block == nullptr) {
    return;
  }
  if (scriptAddressSpace().InHeap(block)) {
    scriptDataFree(block);
  } else {
    std::free(block);
  }
}

void CopyActorVars(stActorVars* destination, const stActorVars* source) {
  if (destination != nullptr && source != nullptr && destination != source) {
    std::memcpy(destination, source, blockSize);
  }
}
