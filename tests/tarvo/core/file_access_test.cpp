/*
 * Exercises the engine's file layer on Windows: DiskFile reads, seeks and end-of-file flags under
 * every cache and async combination, the memory stream's function table, the swappable engine file
 * tables, directory search, path resolution, temporary files and file-time conversion. Disk tests
 * write their inputs into the current directory, open them once per entry of kModes and compare
 * what comes back with the bytes written. A read is treated as complete only after IsDiskFileReady
 * reports it, so WaitReady runs before any buffer is inspected. Tests that set a file function
 * table reset it to null before returning.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "platform/cp932.h"
#include "platform/win32.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/core/file_access.h"
#include "tarvo/core/text_rules.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The fixed seed gives the same data on every run; each char keeps the low byte of one draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// One way of opening a DiskFile: readCache and async feed the second and fourth arguments of
// OpenDiskFile.
struct Mode {
  const char* name;
  int readCache;
  int async;
};
// All four pairings of cache and async, so each disk test repeats its checks four times, labelled
// through SCOPED_TRACE.
const Mode kModes[] = {{"direct", 0, 0}, {"cached", 1, 0}, {"async", 0, 1}, {"cached async", 1, 1}};

using FileAccess = LogDirFixture;

// Sleep(0) gives up the rest of the time slice, so the loop polls without starving the reading
// thread.
void WaitReady(DiskFile* f) {
  while (!IsDiskFileReady(f)) Sleep(0);
}

TEST_F(FileAccess, DiskFileEndsAndSeeksInEveryMode) {
  WriteFile("ten.bin", "0123456789");
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    DiskFile* f = OpenDiskFile("ten.bin", mode.readCache, 1, mode.async);
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    EXPECT_EQ(ReadDiskFile(buf, 0, 5, f), 0u);  // element size 0
    EXPECT_EQ(ReadDiskFile(buf, 2, 5, f), 5u);  // ends exactly at the end
    WaitReady(f);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // Reading exactly to the end leaves the flag clear; only the next read that finds nothing sets
    // it, and it reads as -1 rather than 1.
    EXPECT_EQ(IsDiskFileEof(f), 0);
    EXPECT_EQ(ReadDiskFile(buf, 1, 1, f), 0u);
    EXPECT_EQ(IsDiskFileEof(f), -1);

    // Origins are 0 absolute, 1 relative and 2 from the end, so -3 from the end of 10 bytes is 7.
    EXPECT_EQ(SeekDiskFile(f, -3, 2), 0);  // from the end clears the flag
    EXPECT_EQ(IsDiskFileEof(f), 0);
    EXPECT_EQ(TellDiskFile(f), 7);
    // Only whole elements count here: with 3 bytes left, a 4-byte element yields 0 and sets the
    // flag, unlike MemoryStream.
    EXPECT_EQ(ReadDiskFile(buf, 4, 1, f), 0u);  // 4-byte element, 3 bytes left
    EXPECT_EQ(IsDiskFileEof(f), -1);
    EXPECT_EQ(SeekDiskFile(f, 2, 0), 0);
    EXPECT_EQ(SeekDiskFile(f, 3, 1), 0);
    EXPECT_EQ(TellDiskFile(f), 5);
    EXPECT_EQ(ReadDiskFile(buf, 1, 3, f), 3u);
    WaitReady(f);
    EXPECT_EQ(std::string(buf, 3), "567");
    // Past the end lands at the end; before the start is refused.
    EXPECT_EQ(SeekDiskFile(f, 100, 2), 0);
    EXPECT_EQ(TellDiskFile(f), 10);
    EXPECT_EQ(ReadDiskFile(buf, 1, 4, f), 0u);
    // The refused seek returns -1 and the position stays at 10.
    EXPECT_EQ(SeekDiskFile(f, -20, 1), -1);
    EXPECT_EQ(TellDiskFile(f), 10);
    // A count whose byte total passes any int is clamped, never multiplied out.
    EXPECT_EQ(SeekDiskFile(f, 8, 0), 0);
    // From offset 8 only 2 bytes remain, so one 2-byte element is returned although count times 2
    // would wrap around size_t.
    EXPECT_EQ(ReadDiskFile(buf, 2, static_cast<std::size_t>(-1) / 2 + 5, f), 1u);
    WaitReady(f);
    EXPECT_EQ(std::string(buf, 2), "89");
    EXPECT_EQ(IsDiskFileReady(f), 1);
    EXPECT_EQ(CloseDiskFile(f), 0);
  }
  EXPECT_EQ(OpenDiskFile("missing.bin", 0, 1, 0), nullptr);
  EXPECT_EQ(OpenDiskFile("missing.bin", 1, 1, 0), nullptr);
  // Failed opens must not have written the CP932 form of this text to the log.
  EXPECT_FALSE(LogExists() && Log().find(platform::Utf8ToCp932("オープン")) != std::string::npos);
}

TEST_F(FileAccess, EveryModeReadsTheSameBytes) {
  const std::string data = RandomBytes(700000, 11);
  WriteFile("big.bin", data);
  // Sizes from one byte to the whole buffer, cycled by i % 5 so small and large reads interleave.
  const std::size_t chunks[] = {1, 7, 4096, 131072, 200000};
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    DiskFile* f = OpenDiskFile("big.bin", mode.readCache, 1, mode.async);
    ASSERT_NE(f, nullptr);
    std::string out;
    std::vector<char> buf(200000);
    for (int i = 0; out.size() < data.size(); ++i) {
      const std::size_t chunk = chunks[i % 5];
      const std::size_t got = ReadDiskFile(buf.data(), 1, chunk, f);
      WaitReady(f);
      // A zero count stops the loop, so a short read fails the size check instead of spinning
      // forever.
      if (got == 0) break;
      out.append(buf.data(), got);
      if (i == 3) Sleep(150);  // let the cache read ahead
    }
    EXPECT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
    CloseDiskFile(f);
  }
}

TEST_F(FileAccess, RandomSeeksAndReadsAgreeInEveryMode) {
  const std::string data = RandomBytes(400000, 12);
  WriteFile("seek.bin", data);
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    DiskFile* f = OpenDiskFile("seek.bin", mode.readCache, 1, mode.async);
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(3);
    std::vector<char> buf(150000);
    for (int step = 0; step < 60; ++step) {
      // Every third step jumps to a random absolute offset; the steps between continue from where
      // the previous read stopped.
      if (step % 3 == 0) {
        ASSERT_EQ(SeekDiskFile(f, static_cast<int>(rng() % data.size()), 0), 0);
      }
      if (step == 20) Sleep(120);  // read-ahead fills the cache between requests
      const int from = TellDiskFile(f);
      const std::size_t want = rng() % buf.size();
      const std::size_t got = ReadDiskFile(buf.data(), 1, want, f);
      WaitReady(f);
      // Near the end the count is cut to what remains: from 399990, a request of 50 returns 10.
      ASSERT_EQ(got, std::min(want, data.size() - from));
      ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(got), data.begin() + from)) << step;
    }
    CloseDiskFile(f);
  }
}

TEST_F(FileAccess, MemoryStream) {
  const char data[] = "0123456789";
  // Wraps the 10 digits without the terminator; access goes only through the table from
  // GetMemoryStreamFunctions.
  MemoryStream* s = OpenMemoryStream(data, 10);
  ASSERT_NE(s, nullptr);
  const StreamFunctions* fn = GetMemoryStreamFunctions();
  char buf[16];
  EXPECT_EQ(fn->seek(s, 7, 0), 0);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(fn->read(buf, 4, 1, s), 1u);  // 3 bytes left: the partial element
  EXPECT_EQ(std::string(buf, 4), "789x");
  EXPECT_EQ(fn->read(buf, 1, 1, s), 0u);
  EXPECT_NE(fn->eof(s), 0);
  EXPECT_EQ(fn->seek(s, 100, 0), 0);
  EXPECT_EQ(fn->tell(s), 10);
  EXPECT_EQ(fn->eof(s), 0);
  // Before the start clamps to 0 and still returns 0, where DiskFile refuses with -1.
  EXPECT_EQ(fn->seek(s, -100, 1), 0);
  EXPECT_EQ(fn->tell(s), 0);
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(fn->read(buf, 1, 0, s), 0u);  // a request of nothing copies nothing
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(fn->tell(s), 0);
  EXPECT_EQ(fn->read(buf, 3, 2, s), 2u);
  EXPECT_EQ(std::string(buf, 6), "012345");
  // From position 6 four bytes remain, two 2-byte elements, whatever the oversized count.
  EXPECT_EQ(fn->read(buf, 2, static_cast<std::size_t>(-1) / 2 + 3, s), 2u);  // no overflow
  EXPECT_EQ(fn->seek(s, -2, 2), 0);
  EXPECT_EQ(fn->tell(s), 8);
  EXPECT_EQ(fn->ready(s), 1);
  EXPECT_EQ(fn->close(s), 0);
}

TEST_F(FileAccess, EngineFilesThroughTheTables) {
  WriteFile("f.txt", "hello world");
  for (const FileFunctionTable* table : {GetPlainFileFunctions(), GetArchiveFileFunctions()}) {
    SetFileFunctionTable(table);
    const FileHandle h = OpenEngineFile("f.txt", 0, 1, 0);
    ASSERT_NE(h, 0u);
    // The FileHandle itself serves as the stream's data pointer, so the generic file stream
    // functions receive it on each call.
    DataStream stream = {*GetFileStreamFunctions(), reinterpret_cast<void*>(h)};
    char buf[16] = {};
    EXPECT_EQ(stream.functions.read(buf, 1, 5, stream.data), 5u);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(stream.functions.tell(stream.data), 5);
    EXPECT_EQ(stream.functions.seek(stream.data, -5, 2), 0);
    // The seek put the position at 6 of 11 bytes, so a request for 10 gets the 5 that remain.
    EXPECT_EQ(stream.functions.read(buf, 1, 10, stream.data), 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    EXPECT_EQ(stream.functions.ready(stream.data), 1);
    EXPECT_EQ(stream.functions.close(stream.data), 0);
    EXPECT_EQ(OpenEngineFile("none.txt", 0, 1, 0), 0u);
  }
  // Restores the default so later tests do not inherit the archive table.
  SetFileFunctionTable(nullptr);
}

TEST_F(FileAccess, FindFillsLocalTimes) {
  WriteFile("one.png", "1");
  WriteFile("two.png", "22");
  WriteFile("three.bmp", "333");
  SetFileFunctionTable(GetPlainFileFunctions());
  FileFindInfo info;
  // Only the two .png files match; three.bmp shows the pattern filters by extension.
  const FindHandle find = FindFirstDiskFile("*.png", &info);
  ASSERT_NE(find, -1);
  std::vector<std::string> names = {info.name};
  EXPECT_EQ(info.directory, 0);
  EXPECT_GE(info.writeTime.year, 2020);
  EXPECT_GE(info.writeTime.month, 1);
  while (FindNextDiskFile(find, &info) == 0) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"one.png", "two.png"}));
  EXPECT_EQ(FindCloseDiskFile(find), 0);
  // With no match the result is -1 and there is no handle to close.
  EXPECT_EQ(FindFirstDiskFile("*.gif", &info), -1);
  SetFileFunctionTable(nullptr);
}

TEST_F(FileAccess, ResolveFullPath) {
  // Shift_JIS makes the resolver treat a lead byte and its trail byte as one character, so a trail
  // byte equal to a backslash is not a separator.
  SetEngineCharSet(CHARSET_SHIFT_JIS);
  const std::string sjisTrail5C = "\x83\x5C";  // a character whose second byte is '\'
  // Cases cover parent steps that stop at the drive, rooted paths taking only the base's drive,
  // UNC paths kept as given, drive-relative paths resolved from that drive's root, doubled and
  // trailing separators dropped, and forward slashes turned into backslashes.
  const struct {
    std::string path, base, out;
  } cases[] = {
      {"..\\a\\.\\b", "C:\\x\\y", "C:\\x\\a\\b"},
      {"\\z", "D:\\w", "D:\\z"},
      {"..", "C:", "C:"},
      {"..\\..\\..", "C:\\x", "C:"},
      {"\\\\server\\share\\x", "C:\\w", "\\\\server\\share\\x"},
      {"C:foo", "D:\\w", "C:\\foo"},
      {"C:\\foo\\\\bar\\", "D:\\w", "C:\\foo\\bar"},
      {"a/b", "C:\\w\\", "C:\\w\\a\\b"},
      {sjisTrail5C + "\\x", "C:\\w", "C:\\w\\" + sjisTrail5C + "\\x"},
      {"..", "C:\\w\\" + sjisTrail5C, "C:\\w"},
      {"..", "C:\\" + sjisTrail5C + sjisTrail5C, "C:"},
      {"a\x83", "C:\\w", "C:\\w\\a\x83"},  // a lone lead byte ends the scan at the terminator
  };
  char out[MAX_PATH];
  for (const auto& c : cases) {
    ASSERT_EQ(ResolveFullPath(c.path.c_str(), out, c.base.c_str()), 0);
    EXPECT_EQ(std::string(out), c.out) << c.path << " against " << c.base;
  }
  // Too long to hold: an empty result, and no overrun.
  const std::string longPath = std::string(200, 'a') + "\\" + std::string(200, 'b');
  // Sixteen guard bytes past MAX_PATH, preset to 0x7E, expose any write beyond the buffer.
  char guarded[MAX_PATH + 16];
  std::memset(guarded, 0x7E, sizeof guarded);
  // 401 characters plus the base cannot fit in MAX_PATH.
  ResolveFullPath(longPath.c_str(), guarded, "C:\\w");
  EXPECT_STREQ(guarded, "");
  for (int i = MAX_PATH; i < MAX_PATH + 16; ++i) EXPECT_EQ(guarded[i], 0x7E);
  ResolveFullPath(nullptr, out, "C:\\base");
  EXPECT_STREQ(out, "C:\\base");
  // Without a base, the current directory.
  ResolveFullPath("x.txt", out, nullptr);
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  EXPECT_EQ(std::string(out), std::string(cwd) + "\\x.txt");
}

TEST_F(FileAccess, TemporaryWriteFile) {
  char path[MAX_PATH] = {};
  HANDLE file = CreateTempWriteFile(path);
  ASSERT_NE(file, nullptr);
  DWORD written = 0;
  // The :: prefix picks the Win32 WriteFile rather than this file's helper of the same name.
  EXPECT_TRUE(::WriteFile(file, "abc", 3, &written, nullptr));
  CloseHandle(file);
  EXPECT_NE(std::strstr(path, "tmp"), nullptr);
  // Reading back through DiskFile shows the bytes reached the file once the handle closed.
  DiskFile* f = OpenDiskFile(path, 0, 1, 0);
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  EXPECT_EQ(ReadDiskFile(buf, 1, 3, f), 3u);
  EXPECT_STREQ(buf, "abc");
  CloseDiskFile(f);
  EXPECT_TRUE(DeleteFileA(path));
}

TEST(FileTimes, TimesTheSystemCannotConvertReadAsZero) {
  FileDateTime out;
  // The 0x55 fill proves each zero below was written by the conversion.
  std::memset(&out, 0x55, sizeof out);
  FileTimeToFileDateTime(std::uint64_t{1} << 63, &out);
  EXPECT_EQ(out.year, 0);
  EXPECT_EQ(out.month, 0);
  EXPECT_EQ(out.day, 0);
  EXPECT_EQ(out.second, 0);
}

}  // namespace
