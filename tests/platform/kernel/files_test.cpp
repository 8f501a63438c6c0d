/*
 * Tests the file functions of platform/win32.h and win32_mapping.h in a scratch directory whose
 * windows() path each test builds its names from. They cover creation dispositions, reads, writes
 * and seeks with the error each failure sets, lookup that ignores case, FindFirstFileA order and
 * wildcards over CP932 names, the current directory and temporary names, standard handles, the
 * module path, and read-only mappings with their views. Open, ReadAll, FindAll and MakeFile wrap
 * the calls the tests repeat.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "platform/cp932.h"
#include "platform/win32.h"
#include "platform/win32_mapping.h"

namespace {

using kernel_test::CurrentDirGuard;
using kernel_test::ScratchDir;

// Opens with no sharing, default security and no template; callers pass the access and disposition
// under test.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// One ReadFile of up to max bytes, trimmed to the count read, so a read at end of file gives an
// empty string.
std::string ReadAll(HANDLE file, DWORD max = 256) {
  std::string buffer(max, '\0');
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(file, buffer.data(), max, &got, nullptr));
  buffer.resize(got);
  return buffer;
}

TEST(Files, WriteReadSeekRoundTrip) {
  ScratchDir scratch;
  const std::string path = scratch.windows() + "\\Save.DAT";
  HANDLE file = Open(path, GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &written, nullptr));
  EXPECT_EQ(written, 11u);
  // A read through a write-only handle fails with access denied.
  EXPECT_FALSE(ReadFile(file, &written, 1, nullptr, nullptr));  // write-only handle
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseHandle(file));

  file = Open(scratch.windows() + "\\save.dat", GENERIC_READ, OPEN_EXISTING);  // other case
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD high = 99;
  // GetFileSize returns the low 32 bits and writes the high part, here overwriting 99 with 0.
  EXPECT_EQ(GetFileSize(file, &high), 11u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  EXPECT_EQ(ReadAll(file, 5), "world");
  EXPECT_EQ(ReadAll(file), "");  // end of file: success, nothing read
  // From the end of the 11-byte file, -5 lands on 6; -2 from there is 4, and reading 3 bytes gives
  // "o w" and leaves the pointer at 7.
  EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(file, -2, nullptr, FILE_CURRENT), 4u);
  EXPECT_EQ(ReadAll(file, 3), "o w");
  // Moving 100 back from 7 would go below zero, so the call fails and the pointer stays at 7.
  EXPECT_EQ(SetFilePointer(file, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 7u);  // unchanged by the failure
  LONG moveHigh = 0;
  // When a high part is passed it is written back, here 0.
  EXPECT_EQ(SetFilePointer(file, 1, &moveHigh, FILE_BEGIN), 1u);
  EXPECT_EQ(moveHigh, 0);
  DWORD dummy = 0;
  EXPECT_FALSE(WriteFile(file, "x", 1, &dummy, nullptr));  // read-only handle
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseHandle(file));

  // Dispositions on an existing file.
  EXPECT_EQ(Open(path, GENERIC_WRITE, CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // OPEN_ALWAYS on an existing file succeeds, sets ERROR_ALREADY_EXISTS and keeps the contents.
  file = Open(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(file, nullptr), 11u);
  EXPECT_TRUE(FlushFileBuffers(file));
  CloseHandle(file);
  // CREATE_ALWAYS sets the same code yet truncates the file to zero.
  file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileSize(file, nullptr), 0u);  // truncated
  CloseHandle(file);

  // After deletion the attributes report no file and a second delete fails with file not found.
  EXPECT_TRUE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(DeleteFileA(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Files, BadInputFailsCleanly) {
  ScratchDir scratch;
  // Each case must fail with its own error: a missing file, a missing directory for opening or
  // creating, an absent drive, a '|' in the name, a directory opened as a file, and an empty path.
  struct Case {
    std::string path;
    DWORD disposition;
    DWORD error;
  } cases[] = {
      {scratch.windows() + "\\missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {scratch.windows() + "\\nodir\\missing.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {scratch.windows() + "\\nodir\\new.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"Q:\\x.txt", OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
      {scratch.windows() + "\\bad|name", CREATE_ALWAYS, ERROR_INVALID_NAME},
      {scratch.windows(), OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a directory
      {"", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Open(c.path, GENERIC_READ | GENERIC_WRITE, c.disposition), INVALID_HANDLE_VALUE)
        << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // A null name also fails; no error code is checked for it.
  EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);

  // Closed, made-up and sentinel handles: failure, never a crash.
  scratch.MakeFile("f.txt", "abc");
  HANDLE closed = Open(scratch.windows() + "\\f.txt", GENERIC_READ, OPEN_EXISTING);
  ASSERT_TRUE(CloseHandle(closed));
  char buffer[4];
  // got starts at 7 so the check shows a failed ReadFile sets it to 0.
  DWORD got = 7;
  // A closed handle, INVALID_HANDLE_VALUE, null and a made-up value must each fail every call;
  // only ReadFile's error code is checked.
  for (HANDLE bad : {closed, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr),
                     reinterpret_cast<HANDLE>(std::uintptr_t{0x12345})}) {
    EXPECT_FALSE(ReadFile(bad, buffer, 4, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(bad, "x", 1, &got, nullptr));
    EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(FindNextFileA(bad, nullptr));
    EXPECT_FALSE(FindClose(bad));
  }
  // The closed handle stays invalid, so closing it again fails.
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

std::vector<std::string> FindAll(const std::string& pattern, std::vector<DWORD>* sizes = nullptr,
                                  std::vector<DWORD>* attributes = nullptr) {
  // Collects every name the search returns, with the low size word and the attributes when asked;
  // no match gives an empty list. After the last name it expects ERROR_NO_MORE_FILES, closes the
  // search and expects a second FindClose on the same handle to fail.
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(data.cFileName);
    if (sizes) sizes->push_back(data.nFileSizeLow);
    if (attributes) attributes->push_back(data.dwFileAttributes);
  } while (FindNextFileA(find, &data));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  EXPECT_FALSE(FindClose(find));
  return names;
}

TEST(Files, FindListsMatchesInNameOrderWithCp932Names) {
  ScratchDir scratch;
  scratch.MakeFile("Graph/b.TXT", "bb");
  scratch.MakeFile("Graph/a.txt", "a");
  scratch.MakeFile("Graph/c.bmp", "cccc");
  scratch.MakeFile("Graph/ソ.txt", "so");
  scratch.MakeFile("Graph/noext", "");
  scratch.MakeDir("Graph/Sub");
  // Files are made under Graph and searched through graph, so the directory is found whatever its
  // case.
  const std::string dir = scratch.windows() + "\\graph";  // found without regard to case

  std::vector<DWORD> sizes;
  // *.TXT matches .txt in any case; names come back in name order with the CP932 name last, and
  // their sizes are 1, 2 and 2.
  EXPECT_EQ(FindAll(dir + "\\*.TXT", &sizes),
            (std::vector<std::string>{"a.txt", "b.TXT", platform::Utf8ToCp932("ソ.txt")}));
  EXPECT_EQ(sizes, (std::vector<DWORD>{1, 2, 2}));
  EXPECT_EQ(FindAll(dir + "\\?.bmp"), (std::vector<std::string>{"c.bmp"}));
  // The pattern is plain ASCII; ? matches a, b and the one double-byte character ソ, three names in
  // all.
  EXPECT_EQ(FindAll(dir + "\\" + platform::Utf8ToCp932("?.txt")).size(), 3u);
  // A name with no wildcard finds the file whatever its case.
  EXPECT_EQ(FindAll(dir + "\\NOEXT"), (std::vector<std::string>{"noext"}));

  std::vector<DWORD> attributes;
  auto all = FindAll(dir + "\\*.*", nullptr, &attributes);
  // Order ignores case: Sub comes after noext although S sorts before lower case by byte value;
  // "." and ".." lead and the CP932 name, whose first byte is above 0x7F, comes last.
  ASSERT_EQ(all, (std::vector<std::string>{".", "..", "a.txt", "b.TXT", "c.bmp", "noext", "Sub",
                                           platform::Utf8ToCp932("ソ.txt")}));
  // Index 6 is Sub, a directory; index 2 is a.txt.
  EXPECT_TRUE(attributes[6] & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(attributes[2] & FILE_ATTRIBUTE_DIRECTORY);

  WIN32_FIND_DATAA data;
  // No match in an existing directory gives file not found; a missing directory gives path not
  // found.
  EXPECT_EQ(FindFirstFileA((dir + "\\*.png").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileA((scratch.windows() + "\\nodir\\*").c_str(), &data),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST(Files, DirectoriesCurrentDirectoryAndTemporaryNames) {
  ScratchDir scratch;
  // cwd is held for the whole test while the current directory is changed.
  CurrentDirGuard cwd;
  const std::string dir = scratch.windows() + "\\Work";
  EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  // Creating an existing directory fails with ERROR_ALREADY_EXISTS.
  EXPECT_FALSE(CreateDirectoryA(dir.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileAttributesA(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  // The directory is entered by another case, yet GetCurrentDirectoryA returns it as created, with
  // "Work".
  ASSERT_TRUE(SetCurrentDirectoryA((scratch.windows() + "\\WORK").c_str()));
  char buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryA(MAX_PATH, buffer);
  EXPECT_EQ(std::string(buffer), dir);
  EXPECT_EQ(length, dir.size());
  // With a buffer of 3 the call returns the size needed, the length plus the terminator.
  EXPECT_EQ(GetCurrentDirectoryA(3, buffer), dir.size() + 1);  // too small: size needed
  EXPECT_FALSE(SetCurrentDirectoryA("missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // Relative names now resolve in the new current directory.
  HANDLE file = Open("log.txt", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_NE(GetFileAttributesA((dir + "\\LOG.TXT").c_str()), INVALID_FILE_ATTRIBUTES);

  // The return is the 7 characters of "C:\tmp\" without the terminator.
  EXPECT_EQ(GetTempPathA(MAX_PATH, buffer), 7u);
  EXPECT_STREQ(buffer, "C:\\tmp\\");

  char name[MAX_PATH];
  // With unique 0 a new number is chosen and the file is made; the name starts with the directory
  // and "\tmp" and ends in .TMP.
  UINT unique = GetTempFileNameA(dir.c_str(), "tmpfile", 0, name);
  ASSERT_NE(unique, 0u);
  std::string made = name;
  EXPECT_EQ(made.rfind(dir + "\\tmp", 0), 0u) << made;
  EXPECT_EQ(made.substr(made.size() - 4), ".TMP");
  EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // the file was made
  // A second call picks a different number.
  UINT second = GetTempFileNameA(dir.c_str(), "tmp", 0, name);
  EXPECT_NE(second, unique);
  // A given number is returned as is and written in upper-case hex after the prefix, so 0x1A2B
  // gives abc1A2B.TMP.
  EXPECT_EQ(GetTempFileNameA(dir.c_str(), "abc", 0x1A2B, name), 0x1A2Bu);
  EXPECT_EQ(std::string(name), dir + "\\abc1A2B.TMP");
  EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // only named
  // A missing directory gives 0.
  EXPECT_EQ(GetTempFileNameA((dir + "\\nodir").c_str(), "tmp", 0, name), 0u);
}

TEST(Files, StandardHandlesAreWritableFiles) {
  // The error handle is the same on each call and takes a zero-length write; after CloseHandle,
  // GetStdHandle gives a handle that writes again, and an unknown id gives INVALID_HANDLE_VALUE.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(error, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), error);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(error, "", 0, &written, nullptr));
  EXPECT_TRUE(CloseHandle(error));
  HANDLE again = GetStdHandle(STD_ERROR_HANDLE);  // made anew after a close
  EXPECT_TRUE(WriteFile(again, "", 0, &written, nullptr));
  EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
}

TEST(Files, ModuleFileNameIsTheProgramPath) {
  char buffer[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  ASSERT_GT(length, 3u);
  std::string path(buffer, length);
  // The module path starts with a C: drive and its last part is the test program's name.
  EXPECT_EQ(path.rfind("C:\\", 0), 0u);
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "platform_tests");
  // The main module's handle gives the same path and length.
  EXPECT_EQ(GetModuleFileNameA(GetModuleHandleA(nullptr), buffer, MAX_PATH), length);

  char small[5];
  // With a 5-byte buffer the call returns 5, sets ERROR_INSUFFICIENT_BUFFER and keeps the first 4
  // characters with a terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), path.substr(0, 4));
}

}  // namespace

namespace {

// A file of `size` bytes, byte i being i * 7 + 3.
std::string MakeFile(const ScratchDir& scratch, const char* name, DWORD size) {
  const std::string path = scratch.windows() + "\\" + name;
  HANDLE file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  std::vector<unsigned char> bytes(size);
  // The pattern wraps every 256 bytes: byte 65536 is 458755 mod 256, which is 3, the same as byte
  // 0.
  for (DWORD i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  DWORD written = 0;
  // A zero size makes an empty file without calling WriteFile.
  if (size > 0) {
    EXPECT_TRUE(WriteFile(file, bytes.data(), size, &written, nullptr));
  }
  CloseHandle(file);
  return path;
}

TEST(Files, ReadOnlyMappingsShowTheFileAndOutliveTheirHandles) {
  ScratchDir scratch;
  // 196708 bytes, three full 65536-byte granules plus 100, so a view can start on a granule
  // boundary and still end on the last byte.
  constexpr DWORD kSize = 3 * 65536 + 100;
  HANDLE file = Open(MakeFile(scratch, "pack.bin", kSize), GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The file's handle and then the mapping's go first; the views stay.
  ASSERT_TRUE(CloseHandle(file));
  // Offset 0 and size 0 map the whole mapping.
  const auto* whole = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  // tail starts at 131072 and runs 65636 bytes, to the file's last byte.
  const auto* tail = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 2 * 65536, 65536 + 100));
  ASSERT_TRUE(CloseHandle(mapping));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(tail, nullptr);
  // Bytes on either side of the first 64 KiB boundary and the last byte.
  for (DWORD i : {0u, 1u, 65535u, 65536u, kSize - 1})
    EXPECT_EQ(whole[i], static_cast<unsigned char>(i * 7 + 3)) << i;
  EXPECT_EQ(tail[0], static_cast<unsigned char>(2 * 65536 * 7 + 3));
  // tail[65635] is byte 131072 + 65635 = 196707, which is kSize - 1.
  EXPECT_EQ(tail[65536 + 99], static_cast<unsigned char>((kSize - 1) * 7 + 3));
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  // Unmapping the same address twice fails with ERROR_INVALID_ADDRESS.
  EXPECT_FALSE(UnmapViewOfFile(tail));  // already gone
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST(Files, MappingsRefuseWhatTheyCannotShow) {
  ScratchDir scratch;
  constexpr DWORD kSize = 2 * 65536;
  HANDLE file = Open(MakeFile(scratch, "pack.bin", kSize), GENERIC_READ, OPEN_EXISTING);
  HANDLE empty = Open(MakeFile(scratch, "empty.bin", 0), GENERIC_READ, OPEN_EXISTING);
  HANDLE writeOnly = Open(MakeFile(scratch, "out.bin", 10), GENERIC_WRITE, OPEN_EXISTING);
  // Each request must return null and set its error: read-write protection, a name, a size one
  // past the file or a high size word of 1, an empty file, a write-only handle and a made-up
  // handle.
  const struct {
    HANDLE file;
    DWORD protect, high, low;
    const char* name;
    DWORD error;
  } refused[] = {
      {file, 0x04 /* read-write */, 0, 0, nullptr, ERROR_NOT_SUPPORTED},
      {file, PAGE_READONLY, 0, 0, "shared", ERROR_NOT_SUPPORTED},
      {file, PAGE_READONLY, 0, kSize + 1, nullptr, ERROR_NOT_ENOUGH_MEMORY},  // larger than the file
      {file, PAGE_READONLY, 1, 0, nullptr, ERROR_NOT_ENOUGH_MEMORY},
      {empty, PAGE_READONLY, 0, 0, nullptr, ERROR_FILE_INVALID},
      {writeOnly, PAGE_READONLY, 0, 0, nullptr, ERROR_ACCESS_DENIED},
      {reinterpret_cast<HANDLE>(0x7777), PAGE_READONLY, 0, 0, nullptr, ERROR_INVALID_HANDLE},
  };
  for (const auto& r : refused) {
    // The error is cleared first so the check shows the failing call set it.
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingA(r.file, nullptr, r.protect, r.high, r.low, r.name), nullptr) << r.error;
    EXPECT_EQ(GetLastError(), r.error);
  }
  // A mapping of the first 65536 + 10 bytes: views stay inside it, start on
  // whole granules and read only.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 65536 + 10, nullptr);
  ASSERT_NE(mapping, nullptr);
  // Offset 4096 is not on a 65536 granule; 65536 + 11 bytes from 0, or 11 from 65536, go one byte
  // past the 65546-byte mapping; 131072 starts outside it; write access is refused; and a file
  // handle is not a mapping.
  const struct {
    HANDLE mapping;
    DWORD access, low;
    SIZE_T bytes;
    DWORD error;
  } views[] = {
      {mapping, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {mapping, FILE_MAP_READ, 0, 65536 + 11, ERROR_ACCESS_DENIED},
      {mapping, FILE_MAP_READ, 65536, 11, ERROR_ACCESS_DENIED},
      {mapping, FILE_MAP_READ, 2 * 65536, 0, ERROR_ACCESS_DENIED},
      {mapping, 0x0002 /* write */, 0, 0, ERROR_ACCESS_DENIED},
      {file, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},  // a file is no mapping
  };
  for (const auto& v : views) {
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(v.mapping, v.access, 0, v.low, v.bytes), nullptr) << v.low << " " << v.bytes;
    EXPECT_EQ(GetLastError(), v.error);
  }
  // 10 bytes from 65536 end exactly at the mapping's end, so this view is accepted; last[9] is
  // byte 65545.
  const auto* last = static_cast<const unsigned char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 10));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last[9], static_cast<unsigned char>((65536 + 9) * 7 + 3));
  EXPECT_TRUE(UnmapViewOfFile(last));
  for (HANDLE h : {mapping, file, empty, writeOnly}) CloseHandle(h);
}

}  // namespace
