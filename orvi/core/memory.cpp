// OrviMemory over the C heap, serialised by the lock it shares with the log.
#include "orvi/core/memory.h"

#include <cstdlib>

#include "orvi/core/lock.h"

CLock& OrviMemory::Lock() {
  // Built on first use so that engine statics constructed before main may
  // already allocate.
  static CLock lock;
  return lock;
}

void* OrviMemory::Alloc(std::size_t size) {
  CLockScope scope(Lock());
  // A block of 0 bytes is still a distinct block, as the heap gives one.
  return std::calloc(size ? size : 1, 1);
}

void OrviMemory::Free(void* block) {
  if (!block) return;
  CLockScope scope(Lock());
  std::free(block);
}
