#include "platform/kernel/path_map.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "kernel_test_support.h"
#include "platform/cp932.h"
#include "platform/load_budget.h"
#include "platform/win32.h"

namespace {

using kernel_test::CurrentDirGuard;
using kernel_test::ScratchDir;

class PathMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.MakeFile("Data/Image/Ika.BMP", "bmp");
    scratch_.MakeFile("ソ/a.txt", "so");  // CP932 0x83 0x5C
    scratch_.MakeFile("表/Sub/b.txt", "hyo");  // CP932 0x95 0x5C
    scratch_.MakeFile("Dup/x");
    scratch_.MakeFile("dUP/x");
    ASSERT_EQ(::chdir(scratch_.posix().c_str()), 0);
  }
  ScratchDir scratch_;
  CurrentDirGuard cwd_;
};

TEST_F(PathMapTest, MapsWindowsPathsToWhatIsOnDisk) {
  const std::string root = scratch_.windows();  // "C:\tmp\kernel-test-..."
  const std::string posix = scratch_.posix();
  struct Case {
    std::string windows;
    std::string expected;
  } cases[] = {
      {"C:\\", "/"},
      {"c:\\tmp", "/tmp"},
      {"\\tmp", "/tmp"},
      {"C:", "."},
      {root + "\\Data\\Image\\Ika.BMP", posix + "/Data/Image/Ika.BMP"},
      {"data\\image\\ika.bmp", "Data/Image/Ika.BMP"},  // case differs everywhere
      {"DATA/Image\\IKA.bmp", "Data/Image/Ika.BMP"},   // both separators
      {"Data\\\\Image\\", "Data/Image"},               // doubled and trailing separators
      {"C:data\\image", "Data/Image"},                 // drive-relative
      {platform::Utf8ToCp932("ソ\\a.txt"), "ソ/a.txt"},  // 0x5C second byte kept
      {platform::Utf8ToCp932("表\\SUB\\B.TXT"), "表/Sub/b.txt"},
      {root + "\\" + platform::Utf8ToCp932("ソ\\A.TXT"), posix + "/ソ/a.txt"},
      {"dup\\x", "Dup/x"},  // two case variants: the first in byte order
      {"dUP\\x", "dUP/x"},  // spelt as on disk: kept, though another variant comes first
      {"Data\\Image\\missing.png", "Data/Image/missing.png"},
      {"NoDir\\Sub\\file.txt", "NoDir/Sub/file.txt"},  // missing: kept as written
      {"Data\\..\\data\\.\\image", "Data/../Data/./Image"},
  };
  // Outside a load every name is looked at on disk; inside one each folder
  // is read once and later names are found among its entries (the second
  // pass finds every folder read already): both map every name alike.
  auto mapAll = [&](const char* road) {
    for (const auto& c : cases) {
      std::string mapped;
      DWORD error = 12345;
      EXPECT_TRUE(platform::kernel::MapPath(c.windows, mapped, &error)) << c.windows << " " << road;
      EXPECT_EQ(mapped, c.expected) << c.windows << " " << road;
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_SUCCESS)) << c.windows << " " << road;
    }
  };
  mapAll("outside a load");
  platform::LoadScope load;
  mapAll("first in a load");
  mapAll("again in the load");
  EXPECT_GT(load.Budget().Worked(), 0u);
}

// Inside a load a folder is read once: a name missing from it, or spelt in
// another case, costs a search of its entries and not a read of the folder
// for every name. 1,000 names of another case and 1,000 missing ones in a
// folder of 1,000 files cost the folder's one read (16 steps an entry) and
// a few steps a name; a load starting after the folder changed sees the
// change.
TEST_F(PathMapTest, ALoadReadsEachFolderOnceAndSeesItAsItWasRead) {
  for (int i = 0; i < 1000; ++i) scratch_.MakeFile("Many/Pic" + std::to_string(i) + ".PNG");
  std::uint64_t worked = 0;
  {
    platform::LoadScope load;
    for (int i = 0; i < 1000; ++i) {
      std::string mapped;
      ASSERT_TRUE(platform::kernel::MapPath("many\\pic" + std::to_string(i) + ".png", mapped));
      EXPECT_EQ(mapped, "Many/Pic" + std::to_string(i) + ".PNG");
      ASSERT_TRUE(platform::kernel::MapPath("many\\gone" + std::to_string(i) + ".png", mapped));
      EXPECT_EQ(mapped, "Many/gone" + std::to_string(i) + ".png");
    }
    worked = load.Budget().Worked();
    // (the scratch folder, Many and a few looks at paths: no folder twice)
    EXPECT_GE(worked, 1000u * 16);
    EXPECT_LT(worked, 1000u * 16 + 2000u * 8 + 100u * 16);
    // Within the load the folder is as it was read.
    scratch_.MakeFile("Many/gone7.PNG");
    std::string mapped;
    ASSERT_TRUE(platform::kernel::MapPath("many\\GONE7.png", mapped));
    EXPECT_EQ(mapped, "Many/GONE7.png");
  }
  platform::LoadScope next;
  std::string mapped;
  ASSERT_TRUE(platform::kernel::MapPath("many\\GONE7.png", mapped));
  EXPECT_EQ(mapped, "Many/gone7.PNG");
}

// An open of a name absent from a folder already read answers as the file
// system would (the last name missing: file not found; a folder on the way
// missing: path not found) without looking again: inside a load, a file
// made after its folder was read is not opened, as the folder was read
// without it. Names present, in any case, still open.
TEST_F(PathMapTest, AnOpenOfANameAbsentFromAFolderReadIsAnsweredFromIt) {
  scratch_.MakeFile("Pics/Here.png", "here");
  struct Case {
    const char* name;
    DWORD error;  // ERROR_SUCCESS: opens
  } cases[] = {
      {"pics\\here.PNG", ERROR_SUCCESS},
      {"Pics\\Here.png", ERROR_SUCCESS},
      {"pics\\gone.png", ERROR_FILE_NOT_FOUND},
      {"Pics\\gone.png", ERROR_FILE_NOT_FOUND},
      {"nowhere\\p0.png", ERROR_PATH_NOT_FOUND},
      {"pics\\nowhere\\deeper\\p0.png", ERROR_PATH_NOT_FOUND},
      {"nowhere.png", ERROR_FILE_NOT_FOUND},
      {"nowhere\\..\\Pics\\Here.png", ERROR_PATH_NOT_FOUND},
  };
  auto openAll = [&](const char* road) {
    for (const auto& c : cases) {
      SetLastError(ERROR_SUCCESS);
      HANDLE h = CreateFileA(c.name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
      EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.error == ERROR_SUCCESS) << c.name << " " << road;
      if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
      else
        EXPECT_EQ(GetLastError(), c.error) << c.name << " " << road;
    }
  };
  openAll("outside a load");
  platform::LoadScope load;
  openAll("first in a load");
  openAll("again in the load");
  scratch_.MakeFile("Pics/gone.png", "late");
  HANDLE h = CreateFileA("Pics\\gone.png", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// What this process makes inside a load (files by each creating
// disposition, a folder and a file in it) opens afterwards in the same
// load, in any case, though its folder was read before it was made.
TEST_F(PathMapTest, WhatALoadMakesOpensLaterInTheSameLoad) {
  scratch_.MakeFile("Pics/Here.png", "here");
  platform::LoadScope load;
  auto open = [](const char* name, DWORD disposition) {
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    const bool opened = h != INVALID_HANDLE_VALUE;
    if (opened) CloseHandle(h);
    return opened;
  };
  // Each folder read first, each name found absent.
  EXPECT_FALSE(open("Pics\\made1.png", OPEN_EXISTING));
  EXPECT_FALSE(open("made4.cache", OPEN_EXISTING));
  EXPECT_FALSE(open("NewDir\\inner.bin", OPEN_EXISTING));
  ASSERT_TRUE(open("Pics\\made1.png", CREATE_ALWAYS));
  ASSERT_TRUE(open("Pics\\made2.png", OPEN_ALWAYS));
  ASSERT_TRUE(open("Pics\\made3.png", CREATE_NEW));
  ASSERT_TRUE(open("made4.cache", CREATE_ALWAYS));
  ASSERT_TRUE(CreateDirectoryA("NewDir", nullptr));
  ASSERT_TRUE(open("NewDir\\inner.bin", CREATE_ALWAYS));
  for (const char* name : {"Pics\\made1.png", "pics\\MADE2.png", "Pics\\made3.png", "made4.cache", "MADE4.CACHE",
                           "NewDir\\inner.bin", "newdir\\Inner.bin", "Pics\\Here.png"})
    EXPECT_TRUE(open(name, OPEN_EXISTING)) << name << " " << GetLastError();
  EXPECT_FALSE(open("Pics\\made5.png", OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A load that changes the current directory finds relative names in the
// new one, though it read the folders of the old one under the same names.
TEST_F(PathMapTest, ALoadThatChangesDirectoryFindsNamesInTheNewOne) {
  scratch_.MakeFile("B/y.png", "y");
  scratch_.MakeFile("B/Sub/z.png", "z");
  scratch_.MakeFile("Sub/other.png", "o");
  platform::LoadScope load;
  auto opens = [](const char* name) {
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  EXPECT_FALSE(opens("y.png"));
  EXPECT_FALSE(opens("Sub\\z.png"));
  ASSERT_TRUE(SetCurrentDirectoryA("B"));
  for (const char* name : {"y.png", "Y.PNG", "Sub\\z.png", "sub\\Z.png"}) EXPECT_TRUE(opens(name)) << name;
  EXPECT_FALSE(opens("other.png"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A folder a load cannot pay to read finds nothing in it: the name is kept
// as written and the load's budget is spent.
TEST_F(PathMapTest, AFolderTheLoadCannotPayForFindsNothing) {
  for (int i = 0; i < 200; ++i) scratch_.MakeFile("Big/f" + std::to_string(i));
  platform::LoadScope load(std::size_t{1} << 20, 1000, 100 * 16);
  std::string mapped;
  ASSERT_TRUE(platform::kernel::MapPath("big\\F7", mapped));
  EXPECT_EQ(mapped, "Big/F7");
  EXPECT_TRUE(load.Budget().Spent());
}

// What a load pays for its folders: the entries it keeps of a folder read
// (two names and their bytes each, and the folder's own name), and each
// search of them (a step, and one more for every 64 bytes of the name read
// by each of the search's compares).
TEST_F(PathMapTest, ALoadPaysForTheEntriesItKeepsAndEachSearchOfThem) {
  std::size_t kept = 64 + 2 * std::string("Steps/").size();
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i);
    scratch_.MakeFile("Steps/" + name);
    kept += 2 * sizeof(std::string) + 2 * name.size();
  }
  platform::LoadScope load;
  std::string mapped;
  const std::size_t bytesBefore = load.Budget().BytesLeft();
  ASSERT_TRUE(platform::kernel::MapPath("Steps\\absent", mapped));
  EXPECT_EQ(bytesBefore - load.Budget().BytesLeft(), kept);
  // Now the folder is read: "Steps" is looked at as a path (16 steps), the
  // long name searched for as spelt and then in any case among 1000
  // entries: 11 compares of at most 201 bytes each, twice.
  const std::uint64_t before = load.Budget().Worked();
  ASSERT_TRUE(platform::kernel::MapPath("Steps\\" + std::string(200, 'x'), mapped));
  EXPECT_EQ(load.Budget().Worked() - before, 16u + 2 * (1 + 11 * 201 / 64));
  EXPECT_EQ(load.Budget().BytesLeft(), bytesBefore - kept);
}

// Outside a load nothing of a folder is kept: a name missing from it, then
// made in another case, then removed, is answered as the folder stands at
// each open.
TEST_F(PathMapTest, OutsideALoadEachOpenSeesTheFolderAsItIs) {
  scratch_.MakeFile("Pics/Here.png", "here");
  auto opens = [](const char* name) {
    SetLastError(ERROR_SUCCESS);
    HANDLE h = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
  };
  EXPECT_FALSE(opens("pics\\late.png"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  scratch_.MakeFile("Pics/LATE.png", "late");
  EXPECT_TRUE(opens("pics\\late.png"));
  std::filesystem::remove(scratch_.posix() + "/Pics/LATE.png");
  EXPECT_FALSE(opens("pics\\late.png"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A name too long for the file system is the file system's to refuse, with
// its own error, not "not found", inside a load or outside one: the last
// name, a folder's name on the way, or the path as a whole.
TEST_F(PathMapTest, ANameTooLongIsRefusedAsTooLong) {
  scratch_.MakeFile("Pics/Here.png", "here");
  std::string deep = "Pics";
  while (deep.size() < 4200) deep += "\\" + std::string(200, 'd');
  const std::string names[] = {"Pics\\" + std::string(300, 'n') + ".png",
                               "pics\\" + std::string(300, 'n') + ".png",
                               "Pics\\" + std::string(300, 'n') + "\\Here.png", deep + "\\Here.png"};
  auto openAll = [&](const char* road) {
    for (const std::string& name : names) {
      SetLastError(ERROR_SUCCESS);
      HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << road;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE)) << road << " " << name.size();
    }
  };
  openAll("outside a load");
  platform::LoadScope load;
  openAll("first in a load");
  openAll("again in the load");
}

TEST_F(PathMapTest, RefusesPathsThatCannotBeMapped) {
  struct Case {
    std::string windows;
    DWORD error;
  } cases[] = {
      {"", ERROR_PATH_NOT_FOUND},
      {"D:\\games\\a.txt", ERROR_PATH_NOT_FOUND},  // only C: exists
      {"\\\\server\\share\\a.txt", ERROR_BAD_PATHNAME},
      {"\\\\?\\C:\\a.txt", ERROR_BAD_PATHNAME},
      {"C:\\a:stream", ERROR_INVALID_NAME},
      {"a*b.txt", ERROR_INVALID_NAME},
      {"a?b.txt", ERROR_INVALID_NAME},
      {"a|b", ERROR_INVALID_NAME},
      {"a<b>", ERROR_INVALID_NAME},
      {std::string("a\tb"), ERROR_INVALID_NAME},
      {std::string("abc\x83"), ERROR_INVALID_NAME},       // lead byte with no trail
      {std::string("\x83\x20x"), ERROR_INVALID_NAME},     // not a CP932 character
  };
  for (const auto& c : cases) {
    std::string mapped = "untouched";
    DWORD error = 0;
    EXPECT_FALSE(platform::kernel::MapPath(c.windows, mapped, &error)) << c.windows;
    EXPECT_EQ(error, c.error) << c.windows;
    EXPECT_EQ(mapped, "untouched");
  }
  // A trail byte that is '|' belongs to its character, not to the name rules.
  std::string mapped;
  EXPECT_TRUE(platform::kernel::MapPath(std::string("\x83\x7C"), mapped));  // "ポ"
  EXPECT_EQ(mapped, "ポ");
}

TEST(PathMap, ConvertsPosixPathsBackToWindowsShape) {
  using platform::kernel::ToWindowsPath;
  EXPECT_EQ(ToWindowsPath("/"), "C:\\");
  EXPECT_EQ(ToWindowsPath("/home/me"), "C:\\home\\me");
  EXPECT_EQ(ToWindowsPath("data/image"), "data\\image");
  EXPECT_EQ(ToWindowsPath("/tmp/ソ/表"), "C:\\tmp\\" + platform::Utf8ToCp932("ソ\\表"));
}

TEST(PathMap, FindsTheFileNameAfterTheLastRealSeparator) {
  using platform::kernel::FileNameOffset;
  EXPECT_EQ(FileNameOffset("a\\b/c.txt"), 4u);
  EXPECT_EQ(FileNameOffset("name"), 0u);
  // "dir\ソ": the 0x5C of "ソ" is not a separator.
  EXPECT_EQ(FileNameOffset(platform::Utf8ToCp932("dir\\ソ")), 4u);
}

}  // namespace
