// Small helpers shared by the kernel tests: a scratch directory and a
// guard that restores the current directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/path_map.h"

namespace kernel_test {

// A fresh directory under /tmp, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/kernel-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    posix_ = made ? made : "";
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(posix_, ignored);
  }
  const std::string& posix() const { return posix_; }
  // Windows-shaped: "C:\tmp\kernel-test-abc123".
  std::string windows() const { return platform::kernel::ToWindowsPath(posix_); }
  // Makes a file (and its directories) from a path relative to the scratch
  // directory, in UTF-8.
  void MakeFile(const std::string& relative, const std::string& content = "") const {
    std::filesystem::path path = std::filesystem::path(posix_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(posix_) / relative);
  }

 private:
  std::string posix_;
};

class CurrentDirGuard {
 public:
  CurrentDirGuard() : saved_(std::filesystem::current_path()) {}
  ~CurrentDirGuard() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }

 private:
  std::filesystem::path saved_;
};

}  // namespace kernel_test
