// OrviMemory: zero-filled heap blocks. Every engine table, record and file
// buffer is taken and given back through these two.
#pragma once

#include <cstddef>

class CLock;

class OrviMemory {
 public:
  // A block of `size` bytes filled with zeros; null when none is available.
  static void* Alloc(std::size_t size);
  // Gives a block of Alloc back; null is accepted.
  static void Free(void* block);

  // The lock shared by the heap calls and the log.
  static CLock& Lock();
};
