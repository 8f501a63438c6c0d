// Whole-file writes for the tools: see file_out.h.
#include "tools/file_out/file_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tool_files {

bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string* why) {
  auto fail = [&](int error) {
    if (why) *why = "cannot write " + path + ": " + std::strerror(error);
    return false;
  };
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".partXXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with its terminator
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno);
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temp.data());
    return fail(error);
  };
  // The target keeps the permissions a new file of its name would have.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return abandon(errno);
  const char* p = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(errno);
    if (n == 0) return abandon(ENOSPC);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // A file system may report a full disk or a lost write only here.
  if (::fsync(fd) != 0 && errno != EINVAL) return abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.data());
    return fail(error);
  }
  if (::rename(temp.data(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.data());
    return fail(error);
  }
  return true;
}

}  // namespace tool_files
