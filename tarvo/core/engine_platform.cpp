// System services for the log and the memory manager.
#include "tarvo/core/engine_platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/cp932.h"
#include "tarvo/core/text_rules.h"

namespace {

// "C:\dir\file" becomes "/dir/file"; a relative name stays relative.
std::string PosixPath(const char* path) {
  std::string p(path);
  std::size_t start = 0;
  if (p.size() >= 2 && p[1] == ':') start = 2;
  std::string out;
  for (std::size_t i = start; i < p.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (platform::IsCp932LeadByte(c) && i + 1 < p.size()) {
      out += p[i];
      out += p[++i];
    } else {
      out += c == '\\' ? '/' : p[i];
    }
  }
  return platform::Cp932ToUtf8(out);
}

}  // namespace

std::uint32_t EngineTimeMs() {
  using namespace std::chrono;
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void EngineDebugOutput(const char*) {}

void EngineDeleteFile(const char* path) { ::unlink(PosixPath(path).c_str()); }

void EngineCreateNewFile(const char* path) {
  const int fd = ::open(PosixPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

EngineLogFile::EngineLogFile(const char* path) {
  fd_ = ::open(PosixPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

EngineLogFile::~EngineLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

void EngineLogFile::Append(const char* text) {
  if (fd_ < 0) return;
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd_, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool EngineIsDoubleByteLead(unsigned char byte, int charSet) {
  return IsDoubleByteLead(&byte, charSet) != 0;
}
