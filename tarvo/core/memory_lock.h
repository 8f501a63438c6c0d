// The memory manager's lock: one recursive lock, re-entered by nested memory
// operations on the same thread (a failed allocation dumping the list, the
// log allocating a work buffer while the dump writes).
#pragma once

#include <mutex>

std::recursive_mutex& MemoryLock();

class MemoryLockGuard {
 public:
  MemoryLockGuard() { MemoryLock().lock(); }
  ~MemoryLockGuard() { MemoryLock().unlock(); }
  MemoryLockGuard(const MemoryLockGuard&) = delete;
  MemoryLockGuard& operator=(const MemoryLockGuard&) = delete;
};
