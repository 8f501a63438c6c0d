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
namespace {

std::string Reason(const std::string& path, int error) {
  return "cannot write " + path + ": " + std::strerror(error);
}

// A name beside path that no file has yet, made by mkstemp; the open file
// in *fd, or -1 with errno set.
std::string NewFileBeside(const std::string& path, const char* tag, int* fd) {
  std::vector<char> name(path.begin(), path.end());
  name.insert(name.end(), tag, tag + std::strlen(tag) + 1);  // with its terminator
  *fd = ::mkstemp(name.data());
  return *fd < 0 ? std::string() : std::string(name.data());
}

// Writes the bytes to a new file beside path, flushed and closed; its name
// goes to *temp. False with the reason, and nothing left behind, otherwise.
bool WriteTemporary(const std::string& path, const void* data, std::size_t size, std::string* temp,
                    std::string* why) {
  int fd = -1;
  *temp = NewFileBeside(path, ".partXXXXXX", &fd);
  if (fd < 0) {
    if (why) *why = Reason(path, errno);
    return false;
  }
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(temp->c_str());
    if (why) *why = Reason(path, error);
    return false;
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
    ::unlink(temp->c_str());
    if (why) *why = Reason(path, error);
    return false;
  }
  return true;
}

}  // namespace

bool WriteWhole(const std::string& path, const void* data, std::size_t size, std::string* why) {
  return WriteAllWhole({{path, data, size}}, why);
}

bool WriteAllWhole(const std::vector<OutputFile>& files, std::string* why) {
  std::vector<std::string> temps;
  auto discard = [&] {
    for (const std::string& t : temps) ::unlink(t.c_str());
  };
  for (const OutputFile& f : files) {
    std::string temp;
    if (!WriteTemporary(f.path, f.data, f.size, &temp, why)) {
      discard();
      return false;
    }
    temps.push_back(temp);
  }
  // Every file is whole on disk; now each takes its name. An earlier file
  // is kept under a second name until all are in place, so that a rename
  // refused part-way puts back what was there.
  struct Placed {
    std::string path, kept;  // kept: the earlier file's second name, or empty
  };
  std::vector<Placed> placed;
  auto restore = [&] {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      if (it->kept.empty())
        ::unlink(it->path.c_str());
      else
        ::rename(it->kept.c_str(), it->path.c_str());
    }
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    std::string kept;
    struct stat earlier{};
    if (files.size() > 1 && ::lstat(path.c_str(), &earlier) == 0 && !S_ISDIR(earlier.st_mode)) {
      // A second link where the file system has them, so that the name
      // never stands empty; a move where it has not.
      int fd = -1;
      kept = NewFileBeside(path, ".oldXXXXXX", &fd);
      if (fd >= 0) {
        ::close(fd);
        ::unlink(kept.c_str());
      }
      if (fd < 0 || (::link(path.c_str(), kept.c_str()) != 0 && ::rename(path.c_str(), kept.c_str()) != 0)) {
        const int error = errno;
        if (fd >= 0) ::unlink(kept.c_str());
        restore();
        discard();
        if (why) *why = Reason(path, error);
        return false;
      }
    }
    if (::rename(temps[i].c_str(), path.c_str()) != 0) {
      const int error = errno;
      if (!kept.empty()) ::rename(kept.c_str(), path.c_str());
      restore();
      discard();
      if (why) *why = Reason(path, error);
      return false;
    }
    placed.push_back({path, kept});
  }
  for (const Placed& p : placed)
    if (!p.kept.empty()) ::unlink(p.kept.c_str());
  return true;
}

}  // namespace tool_files
