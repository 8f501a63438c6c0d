// Lock files for names shared across processes.
#include "kernel/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform::kernel {
namespace {

// Names are hashed into the file name so that any bytes (CP932, slashes)
// give a safe, fixed-length file name.
std::string LockPath(std::string_view kind, std::string_view name) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a 64
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char file[64];
  std::snprintf(file, sizeof file, "/%.16s-%016llx.lock", std::string(kind).c_str(),
                static_cast<unsigned long long>(h));
  return RuntimeDirectory() + file;
}

}  // namespace

// Lock files in a directory anyone else can write into could be replaced
// under us, so only a private one is trusted.
bool IsPrivateDirectory(const std::string& d) {
  struct stat st{};
  return lstat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 022) == 0;
}

std::string RuntimeDirectory() {
  static const std::string dir = [] {
    std::string base;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/' && IsPrivateDirectory(xdg)) {
      base = xdg;
    } else {
      base = "/run/user/" + std::to_string(getuid());
      if (!IsPrivateDirectory(base) || access(base.c_str(), W_OK) != 0) base = "/tmp";
    }
    std::string d = base + "/games-platform-" + std::to_string(getuid());
    mkdir(d.c_str(), 0700);
    if (IsPrivateDirectory(d)) return d;
    // Someone else holds the shared name: keep the locks in a fresh private
    // directory, which only this process sees.
    std::string tmpl = base + "/games-platform-XXXXXX";
    if (mkdtemp(tmpl.data()) != nullptr) return tmpl;
    return d;
  }();
  return dir;
}

NamedLock::~NamedLock() { Release(); }

bool NamedLock::TryAcquire(std::string_view kind, std::string_view name) {
  Release();
  int fd = open(LockPath(kind, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // flock locks belong to the open file description, so a second open in
  // this same process is refused too, as a second instance must be.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void NamedLock::Release() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
}

bool NamedLock::IsHeldElsewhere(std::string_view kind, std::string_view name) {
  int fd = open(LockPath(kind, name).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
  if (!held) flock(fd, LOCK_UN);
  close(fd);
  return held;
}

}  // namespace platform::kernel
