// Reading a 64 MB file: plain POSIX read() against the engine's plain
// disk-file set and against an unpacked member of a TVA archive, all over
// the same bytes in the same run (the file stays in the page cache). Wall
// time: the threaded paths hand every read to a reader thread. Then a packed
// member read whole through the engine against a plain loop decoding the
// same stream in memory, without the file layer. At the end the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/rate_keeper.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/file_access.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

// Each pass reads the 64 MB file in 1 MB pieces, so one iteration makes 64 reads, plus the final
// read that returns 0.
constexpr std::size_t kFileSize = 64u << 20;
constexpr std::size_t kChunk = 1u << 20;
constexpr std::size_t kPackedSize = 16u << 20;

// Text-like bytes that the packer shortens: words of a small vocabulary,
// with now and then a run of random bytes.
std::vector<unsigned char> PackableBytes(std::size_t size) {
  static const char* const kWords[] = {"sprite ", "frame ", "stage ", "score ", "balloon ", "melon ",
                                       "draw ",   "blend ", "table ", "row ",   "pixel ",   "\r\n"};
  std::vector<unsigned char> out;
  out.reserve(size + 16);
  // The fixed seed gives the same bytes on every run, so the packed stream and the ratios printed
  // at the end can be repeated.
  std::mt19937 rng(11);
  while (out.size() < size) {
    // About one pick in 16 writes 12 random bytes instead of a word.
    if (rng() % 16 == 0) {
      for (int i = 0; i < 12; ++i) out.push_back(static_cast<unsigned char>(rng()));
    } else {
      const char* w = kWords[rng() % 12];
      out.insert(out.end(), w, w + std::strlen(w));
    }
  }
  // The last word or run can go past size by at most 12 bytes, which the reserve of size + 16
  // covers; resize then cuts the vector to exactly size.
  out.resize(size);
  return out;
}

struct Fixture {
  std::string dir;          // POSIX
  std::string windowsDir;   // as the engine sees it
  Fixture() {
    // mkdtemp fills the XXXXXX in tmpl in place; the returned pointer into tmpl is copied into dir
    // before tmpl goes out of scope.
    char tmpl[] = "/tmp/tarvo-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // A path such as /tmp/tarvo-bench-ab12CD becomes C:\tmp\tarvo-bench-ab12CD.
    windowsDir = "C:" + dir;
    for (char& c : windowsDir)
      if (c == '/') c = '\\';
    std::vector<unsigned char> data(kFileSize);
    std::mt19937_64 rng(5);
    // Each step stores 8 random bytes, and kFileSize is a multiple of 8, so the last memcpy ends
    // exactly at the buffer's end.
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
    // With compress off, the member is stored unchanged in one run of bytes, which lets the POSIX
    // benchmark read it at a fixed offset.
    options.compress = false;
    const std::vector<unsigned char> archive = tva::BuildArchive(root, options);
    std::ofstream(dir + "/pack.TVA", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));

    // The archive is opened through the engine only to learn memberPosition, and the program exits
    // if the member is missing or its size differs from kFileSize.
    ArchiveRecord record;
    ClearArchive(&record);
    const std::string packPath = windowsDir + "\\pack.TVA";
    int size = 0;
    if (OpenArchiveOnDisk(&record, packPath.c_str(), nullptr) != 0 ||
        FindArchiveFile(&record, "data.bin", &memberPosition, &size) != 0 || size != static_cast<int>(kFileSize)) {
      std::fprintf(stderr, "cannot find the member in the archive\n");
      std::exit(1);
    }
    CloseArchive(&record);

    packable = PackableBytes(kPackedSize);
    // packed comes from the same bytes that go into packed.TVA, so the in-memory decode and the
    // engine read handle the same data.
    packed = tva::Compress(packable.data(), packable.size());
    tva::Node packedRoot;
    packedRoot.directory = true;
    tva::Node packedMember;
    packedMember.name = "text.bin";
    packedMember.data = packable;
    packedRoot.children.push_back(std::move(packedMember));
    // The options object is reused from the unpacked archive, with only compression turned on.
    options.compress = true;
    const std::vector<unsigned char> packedArchive = tva::BuildArchive(packedRoot, options);
    std::ofstream(dir + "/packed.TVA", std::ios::binary)
        .write(reinterpret_cast<const char*>(packedArchive.data()), static_cast<std::streamsize>(packedArchive.size()));
  }
  int memberPosition = 0;               // where the unpacked member's bytes lie in pack.TVA
  std::vector<unsigned char> packable;  // the packed member's bytes
  std::vector<unsigned char> packed;    // and its packed stream
  // The temporary directory and every file in it are removed when the static fixture is destroyed
  // at exit.
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The fixture is built on the first call, which each benchmark makes before its timed loop, so
// setup is never timed.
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
    // The loop stops when read returns 0 at end of file or -1 on error; a failed open gives fd -1,
    // so the total stays 0 and the run is flagged.
    for (ssize_t got; (got = ::read(fd, buffer.data(), kChunk)) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  // This figure is what the bytes_per_second rate, and so the ratios, are computed from.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// The unpacked member's own bytes, read from the archive file with read().
void BM_PosixReadMemberBytes(benchmark::State& state) {
  const std::string path = Files().dir + "/pack.TVA";
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::size_t total = 0;
    // lseek returns the new offset; reading starts only when it equals the member's position,
    // otherwise total stays 0 and the run is flagged.
    if (::lseek(fd, Files().memberPosition, SEEK_SET) == Files().memberPosition) {
      while (total < kFileSize) {
        // min caps the last read at the member's end, so bytes of the archive after the member are
        // never counted.
        const ssize_t got = ::read(fd, buffer.data(), std::min(kChunk, kFileSize - total));
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
      }
    }
    ::close(fd);
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void ReadThroughTable(benchmark::State& state, const FileFunctionTable* table, const std::string& path, int readCache,
                      std::size_t size = kFileSize) {
  // Each caller passes the table it measures, so the set installed here is the one used by the
  // Open, Read and Close calls below.
  SetFileFunctionTable(table);
  std::vector<char> buffer(kChunk);
  for (auto _ : state) {
    const FileHandle file = OpenEngineFile(path.c_str(), readCache, 1, 0);
    std::size_t total = 0;
    // Reads continue until ReadEngineFile returns 0; size is 16 MB for the packed member and 64 MB
    // otherwise.
    for (std::size_t got; (got = ReadEngineFile(buffer.data(), 1, kChunk, file)) > 0;) total += got;
    CloseEngineFile(file);
    if (total != size) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // Archives opened through the engine path are closed after timing has ended.
  CloseAllArchives();
}

void BM_PlainSet(benchmark::State& state) {
  ReadThroughTable(state, GetPlainFileFunctions(), Files().windowsDir + "\\data.bin", 0);
}
void BM_PlainSetReadCache(benchmark::State& state) {
  // This differs from BM_PlainSet only in readCache being 1.
  ReadThroughTable(state, GetPlainFileFunctions(), Files().windowsDir + "\\data.bin", 1);
}
void BM_PlainSetAsync(benchmark::State& state) {
  std::vector<char> buffer(kChunk);
  const std::string path = Files().windowsDir + "\\data.bin";
  for (auto _ : state) {
    DiskFile* file = OpenDiskFile(path.c_str(), 0, 1, 1);
    std::size_t total = 0;
    for (std::size_t got; (got = ReadDiskFile(buffer.data(), 1, kChunk, file)) > 0;) {
      // The busy wait until the file reports ready means each read's wait is inside the timed loop
      // and no read is counted before it is ready.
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
  // The path uses pack, the base name of pack.TVA, as a folder with the member inside it.
  ReadThroughTable(state, GetArchiveFileFunctions(), Files().windowsDir + "\\pack\\data.bin", 0);
}

void BM_ArchivePackedMember(benchmark::State& state) {
  ReadThroughTable(state, GetArchiveFileFunctions(), Files().windowsDir + "\\packed\\text.bin", 0, kPackedSize);
}

// The packed stream decoded by a plain loop: literal bytes, the escape
// byte doubled, and back references copied byte by byte.
std::size_t PlainDecode(const unsigned char* src, unsigned char* dst) {
  std::uint32_t decoded, stored;
  // Stream header: decoded size in bytes 0 to 3, the stream's total length in bytes 4 to 7 (so in
  // counts from the stream's start), and the escape byte at 8.
  std::memcpy(&decoded, src, 4);
  std::memcpy(&stored, src + 4, 4);
  const unsigned escape = src[8];
  std::size_t in = 9, out = 0, previous = 0;
  while (in < stored) {
    const unsigned b = src[in++];
    if (b != escape) {
      dst[out++] = static_cast<unsigned char>(b);
      continue;
    }
    unsigned c = src[in++];
    if (c == escape) {
      dst[out++] = static_cast<unsigned char>(escape);
      continue;
    }
    // Codes above the escape shift down by one, so they run without a gap, skipping the escape's
    // own value.
    if (c > escape) c -= 1;
    // Bits 3 to 7 give the low 5 bits of the length; bit 2 adds a byte holding bits 5 and up; the
    // minimum is 4. For example, c = 26 gives 26 >> 3 = 3, bit 2 clear, so the length is 7, and 26
    // & 3 = 2 selects a 3-byte distance.
    std::size_t length = c >> 3;
    if (c & 4) length |= static_cast<std::size_t>(src[in++]) << 5;
    length += 4;
    std::size_t distance = previous;
    // Low bits 0 to 2 read a 1, 2 or 3-byte little-endian distance plus 1; 3 reuses the previous
    // distance.
    switch (c & 3) {
      case 0: distance = src[in] + 1u; in += 1; break;
      case 1: distance = (src[in] | src[in + 1] << 8) + 1u; in += 2; break;
      case 2: distance = (src[in] | src[in + 1] << 8 | src[in + 2] << 16) + 1u; in += 3; break;
      default: break;
    }
    // Copying byte by byte lets a copy overlap its own output: distance 1 with length 5 repeats
    // the last byte five times.
    for (std::size_t i = 0; i < length; ++i, ++out) dst[out] = dst[out - distance];
    previous = distance;
  }
  return out;
}

void BM_PlainDecodeLoop(benchmark::State& state) {
  const Fixture& f = Files();
  std::vector<unsigned char> out(kPackedSize);
  for (auto _ : state) {
    if (PlainDecode(f.packed.data(), out.data()) != kPackedSize) state.SkipWithError("short decode");
    benchmark::DoNotOptimize(out.data());
  }
  // The output is checked against the original bytes once, after the timed loop.
  if (out != f.packable) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackedSize));
}

// Each row divides a measured rate by an anchor rate. For example, 3000e6 and 6000e6 bytes per
// second print as 3000, 6000 and 0.50.
void PrintRatios(const std::map<std::string, double>& rates) {
  const struct {
    const char* what;
    const char* ours;
    const char* anchor;
  } rows[] = {
      {"unpacked archive member, 1 MB reads, against POSIX read of the same bytes", "BM_ArchiveMember/real_time",
       "BM_PosixReadMemberBytes/real_time"},
      {"unpacked archive member, 1 MB reads, against POSIX read of a plain file", "BM_ArchiveMember/real_time",
       "BM_PosixRead/real_time"},
      {"plain disk file, 1 MB reads, against POSIX read", "BM_PlainSet/real_time", "BM_PosixRead/real_time"},
      {"packed archive member read whole, against the plain decoding loop", "BM_ArchivePackedMember/real_time",
       "BM_PlainDecodeLoop/real_time"},
  };
  std::printf("\n| read | ours (MB/s) | anchor (MB/s) | ratio |\n|---|---|---|---|\n");
  for (const auto& row : rows) {
    const auto o = rates.find(row.ours), a = rates.find(row.anchor);
    // A row is skipped when either of its runs is absent from rates, such as when a benchmark
    // filter left it out.
    if (o == rates.end() || a == rates.end()) continue;
    std::printf("| %s | %.0f | %.0f | %.2f |\n", row.what, o->second / 1e6, a->second / 1e6, o->second / a->second);
  }
}

}  // namespace

// UseRealTime measures wall time and adds the /real_time suffix to run names, which the rows in
// PrintRatios match.
BENCHMARK(BM_PosixRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixReadMemberBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSetReadCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSetAsync)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveMember)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchivePackedMember)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainDecodeLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The keeper is the reporter for the run, and its rates map, keyed by run name, is what
  // PrintRatios reads afterward.
  RateKeeper keeper("bytes_per_second");
  benchmark::RunSpecifiedBenchmarks(&keeper);
  PrintRatios(keeper.rates);
  benchmark::Shutdown();
  return 0;
}
