// Names that must be seen by every process of the user: single-instance
// window classes and named mutexes. Each name is a lock file in the user's
// runtime directory, held with flock() for as long as its owner lives, so a
// crashed owner never leaves a stale lock behind.
#pragma once

#include <string>
#include <string_view>

namespace platform::kernel {

// The per-user directory for lock files (created on first use).
std::string RuntimeDirectory();

// True for a real directory (not a link) owned by this user that neither
// group nor others can write into.
bool IsPrivateDirectory(const std::string& path);

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // `kind` separates name spaces ("mutex", "wndclass"); `name` is any bytes.
  // True when this process now holds the lock; false when another holder
  // (this or another process) has it, or the file cannot be made.
  bool TryAcquire(std::string_view kind, std::string_view name);
  void Release();
  bool Held() const { return fd_ >= 0; }

  // True while some process holds the lock of that name.
  static bool IsHeldElsewhere(std::string_view kind, std::string_view name);

 private:
  int fd_ = -1;
};

}  // namespace platform::kernel
