#include "engine/actor_vars.h"

#include <cstring>

#include "script/address_space.h"

namespace {

size_t blockSize = kActorVarsHeadSize;

}  // namespace

size_t ActorVarsSize() { return blockSize; }

void SetActorVarsSize(size_t size) {
  blockSize = size < kActorVarsHeadSize ? kActorVarsHeadSize : size;
}

stActorVars* AllocateActorVars() {
  return static_cast<stActorVars*>(scriptHeapCalloc(1, blockSize));
}

stActorVars* ReallocateActorVars(stActorVars* block, size_t oldSize, size_t size) {
  if (size < kActorVarsHeadSize) {
    size = kActorVarsHeadSize;
  }
  // A fresh zeroed block rather than a reallocation, so that the bytes a
  // larger block adds read as 0.
  void* fresh = scriptHeapCalloc(1, size);
  if (fresh == nullptr) {
    return nullptr;
  }
  if (block != nullptr) {
    std::memcpy(fresh, block, oldSize < size ? oldSize : size);
    scriptHeapFree(block);
  }
  return static_cast<stActorVars*>(fresh);
}

void FreeActorVars(stActorVars* block) { scriptHeapFree(block); }

void CopyActorVars(stActorVars* destination, const stActorVars* source) {
  if (destination != nullptr && source != nullptr && destination != source) {
    std::memcpy(destination, source, blockSize);
  }
}
