// Reading a 64 MB file: plain POSIX read() against the engine's plain
// disk-file set and against an unpacked member of a TVA archive, all over
// the same bytes in the same run (the file stays in the page cache). Wall
// time: the threaded paths hand every read to a reader thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tarvo/core/archive.h"
#include "tarvo/core/file_access.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kChunk = 1u << 20;

struct Fixture {
  std::string dir;          // POSIX
  std::string windowsDir;   // as the engine sees it
  Fixture() {
    char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    windowsDir = "C:" + dir;
    for (char& c : windowsDir)
      if (c == '/') c = '\\';
    std::vector<unsigned char> data(kFileSize);
    std::mt19937_64 rng(5);
    for (std::size_t i = 0; i < kFileSize; i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    std::ofstream(dir + "/data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    tva::Node root;
    root.directory = true;
    tva::Node member;
    member.name = "data.bin";
    member.data = std::move(data);
    root.children.push_back(std::move(member));
    tva::Options options;
    options.compress = false;
    const std::vector<unsigned char> archive = tva::BuildArchive(root, options);
    std::ofstream(dir + "/pack.TVA", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

Fixture& Files() {
  static Fixture fixture;
  return fixture;
}

void BM_PosixRead(benchmark::State& state) {
  const std::string path = Files().dir + "/data.bin";
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), kChunk)) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadThroughTable(benchmark::State& state, const FileFunctionTable* table, const std::string& path, int readCache) {
  SetFileFunctionTable(table);
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const FileHandle file = OpenEngineFile(path.c_str(), readCache, 1, 0);
    std::size_t total = 0;
    for (std::size_t got; (got = ReadEngineFile(buffer.data(), 1, kChunk, file)) > 0;) total += got;
    CloseEngineFile(file);
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
  CloseAllArchives();
}

void BM_PlainSet(benchmark::State& state) {
  ReadThroughTable(state, GetPlainFileFunctions(), Files().windowsDir + "\\data.bin", 0);
}
void BM_PlainSetReadCache(benchmark::State& state) {
  ReadThroughTable(state, GetPlainFileFunctions(), Files().windowsDir + "\\data.bin", 1);
}
void BM_PlainSetAsync(benchmark::State& state) {
  std::vector<char> buffer(kChunk);
  const std::string path = Files().windowsDir + "\\data.bin";
  for (auto _ : state) {
    DiskFile* file = OpenDiskFile(path.c_str(), 0, 1, 1);
    std::size_t total = 0;
    for (std::size_t got; (got = ReadDiskFile(buffer.data(), 1, kChunk, file)) > 0;) {
      while (!IsDiskFileReady(file)) {
      }
      total += got;
    }
    CloseDiskFile(file);
    if (total != kFileSize) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
void BM_ArchiveMember(benchmark::State& state) {
  ReadThroughTable(state, GetArchiveFileFunctions(), Files().windowsDir + "\\pack\\data.bin", 0);
}

}  // namespace

BENCHMARK(BM_PosixRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSetReadCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSetAsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveMember)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
