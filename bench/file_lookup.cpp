// Looking up names outside any load: an open of a name missing from a
// large folder (the mapping looks at the path, then through the folder for
// the name in another case), and Tarvo's archive-aware open of a picture
// named in another case in a folder of 5,000, which first tries an archive
// for each folder on its path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32.h"
#include "tarvo/core/archive.h"

namespace {

// A folder of count empty pictures, "bgNNNNN.png", under a fresh folder.
struct Folder {
  std::string dir;
  std::string windowsDir;
  explicit Folder(int count) {
    char tmpl[] = "/tmp/lookup-bench-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (made == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = std::string(made) + "/graph";
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/bg%05d.png", i);
      const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, "png", 3) != 3 || ::close(fd) != 0) {
        std::perror("fixture");
        std::exit(1);
      }
    }
    windowsDir = "C:" + dir;
    for (char& c : windowsDir)
      if (c == '/') c = '\\';
  }
  ~Folder() { std::filesystem::remove_all(std::filesystem::path(dir).parent_path()); }
};

Folder& FolderOf(int count) {
  static Folder small(2000);
  static Folder large(20000);
  static Folder pictures(5000);
  return count == 2000 ? small : count == 20000 ? large : pictures;
}

void BM_OpenMissingName(benchmark::State& state) {
  const std::string path = FolderOf(static_cast<int>(state.range(0))).windowsDir + "\\absent.png";
  for (auto _ : state) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) state.SkipWithError("opened");
  }
}

// (other: the picture named in upper case, as the engines' tables often do)
void ArchiveAwareOpen(benchmark::State& state, bool other) {
  const std::string path = FolderOf(5000).windowsDir + (other ? "\\BG01234.PNG" : "\\bg01234.png");
  for (auto _ : state) {
    const FileHandle file = OpenArchiveFile(path.c_str(), 0, 1, 0);
    if (file == 0) {
      state.SkipWithError("not opened");
      break;
    }
    CloseArchiveFile(file);
  }
}
void BM_ArchiveAwareOpenOtherCase(benchmark::State& state) { ArchiveAwareOpen(state, true); }
void BM_ArchiveAwareOpenExactCase(benchmark::State& state) { ArchiveAwareOpen(state, false); }

}  // namespace

BENCHMARK(BM_OpenMissingName)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveAwareOpenOtherCase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveAwareOpenExactCase)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
