// CLock: the engine's critical section. Recursive on one thread, so a log
// write inside a locked step of the same thread does not deadlock.
#pragma once

#include <mutex>

class CLock {
 public:
  CLock() = default;
  virtual ~CLock() = default;
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a CLock for one scope.
class CLockScope {
 public:
  explicit CLockScope(CLock& lock) : lock_(lock) { lock_.Enter(); }
  ~CLockScope() { lock_.Leave(); }
  CLockScope(const CLockScope&) = delete;
  CLockScope& operator=(const CLockScope&) = delete;

 private:
  CLock& lock_;
};
