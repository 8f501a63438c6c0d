#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "log_fixture.h"
#include "platform/cp932.h"
#include "platform/win32.h"
#include "tarvo/core/archive.h"
#include "tarvo/core/file_access.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

tva::Node File(const std::string& name, const std::string& data) {
  tva::Node n;
  n.name = name;
  n.data.assign(data.begin(), data.end());
  n.writeTime = 133000000000000000ull;  // 2022
  n.creationTime = n.writeTime;
  return n;
}
tva::Node Dir(const std::string& name, std::vector<tva::Node> children) {
  tva::Node n;
  n.name = name;
  n.directory = true;
  n.children = std::move(children);
  return n;
}

std::string Payload(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += "piece " + std::to_string(rng() % 50) + ";";
  s.resize(n);
  return s;
}

void Save(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void SaveText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

struct ArchiveFiles : LogDirFixture {
  const std::string big = Payload(300000, 1);
  const std::string small = "small member";
  void SetUp() override {
    LogDirFixture::SetUp();
    SetFileFunctionTable(nullptr);
    tva::Options options;
    Save("graph.TVA", tva::BuildArchive(Dir("", {File("a.png", big), File("b.txt", small),
                                                 Dir("sub", {File("c.bin", small)})}),
                                        options));
    // The same bytes as plain files, for comparison.
    std::filesystem::create_directories("plain/sub");
    SaveText("plain/a.png", big);
    // A directory named like the archive, holding a file the archive lacks.
    std::filesystem::create_directories("graph");
    SaveText("graph/disk_only.txt", "disk");
    // An archive lying inside a directory path, with stored members.
    std::filesystem::create_directories("data");
    options.compress = false;
    options.version = 4;
    Save("data/pack.tva", tva::BuildArchive(Dir("", {Dir("img", {File("a.png", big)})}), options));
  }
  void TearDown() override {
    CloseAllArchives();
    LogDirFixture::TearDown();
  }

  static std::string ReadAll(const char* path, int async = 0, std::size_t chunk = 65536) {
    const FileHandle h = OpenEngineFile(path, 0, 1, async);
    if (h == 0) return "<missing>";
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
      const std::size_t got = ReadEngineFile(buf.data(), 1, chunk, h);
      while (!IsEngineFileReady(h)) Sleep(0);
      if (got == 0) break;
      out.append(buf.data(), got);
    }
    EXPECT_NE(IsEngineFileEof(h), 0);
    CloseEngineFile(h);
    return out;
  }
};

TEST_F(ArchiveFiles, EveryPathReadsTheSameBytes) {
  EXPECT_TRUE(ReadAll("plain\\a.png") == big);
  EXPECT_TRUE(ReadAll("graph\\a.png") == big);                  // packed member
  EXPECT_TRUE(ReadAll("GRAPH\\A.PNG", 1, 1000) == big);         // any case, asynchronous
  EXPECT_TRUE(ReadAll("data\\pack\\img\\a.png") == big);        // nested in a directory path
  EXPECT_TRUE(ReadAll("data\\pack\\img\\a.png", 1, 777) == big);  // stored member, asynchronous
  EXPECT_TRUE(ReadAll("data\\pack\\img\\a.png", 0, 300001) == big);  // one read longer than a piece
  EXPECT_EQ(ReadAll("graph/sub/c.bin"), small);
  // Read through the plain set too, and from the archive loaded whole.
  SetFileFunctionTable(GetPlainFileFunctions());
  EXPECT_TRUE(ReadAll("plain\\a.png", 1) == big);
  SetFileFunctionTable(nullptr);
  ArchiveRecord loaded;
  ClearArchive(&loaded);
  ASSERT_EQ(LoadArchiveImageFile(&loaded, "graph.TVA", nullptr, 1), 0);
  ASSERT_NE(WaitArchiveImage(&loaded), nullptr);
  ArchiveMember m;
  ASSERT_EQ(OpenArchiveMember(&m, &loaded, "b.txt", 0), 0);
  std::string out(small.size(), '\0');
  EXPECT_EQ(ReadArchiveMember(&m, out.data(), 100), static_cast<int>(small.size()));
  EXPECT_EQ(out, small);
  CloseArchiveMember(&m);
  CloseArchive(&loaded);
}

TEST_F(ArchiveFiles, MemberReadsReportOnlyTheBytesThatArrived) {
  // A stored member of an archive that is cut short after it was opened:
  // the read delivers nothing and must say so.
  const FileHandle h = OpenEngineFile("data\\pack\\img\\a.png", 0, 1, 0);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(SeekEngineFile(h, 200000, 0), 0);
  std::filesystem::resize_file("data/pack.tva", 0);
  std::vector<char> buf(1000);
  EXPECT_EQ(ReadEngineFile(buf.data(), 1, buf.size(), h), 0u);
  EXPECT_EQ(TellEngineFile(h), 200000) << "nothing read, nothing moved";
  CloseEngineFile(h);
}

TEST_F(ArchiveFiles, ScrambledReadsThroughTheReaderThreadReportWhatArrived) {
  // The archive's own file is read by a reader thread, whose reads promise
  // their count before the data exists. A file cut short after it was
  // opened delivers ten bytes of a thousand: ten are reported, and only
  // they are descrambled.
  const std::string bytes = Payload(1000, 7);
  SaveText("cut.bin", bytes);
  DiskFile* file = OpenDiskFile("cut.bin", 0, 1, 1);
  ASSERT_NE(file, nullptr);
  std::filesystem::resize_file("cut.bin", 10);
  unsigned char key[kArchiveKeySize];
  GetAlternativeArchiveKey(key);
  std::string got(1000, '\0');
  EXPECT_EQ(ReadScrambledBytes(0, file, got.data(), 1000, key), 10);
  std::string want = bytes.substr(0, 10);
  ScrambleArchiveBytes(10, want.data(), 0, key);
  EXPECT_EQ(got.substr(0, 10), want);
  EXPECT_EQ(got.find_first_not_of('\0', 10), std::string::npos) << "nothing is descrambled past what arrived";
  EXPECT_EQ(TellDiskFile(file), 10);
  CloseDiskFile(file);
}

// A stored member of 100,000 bytes whose archive is cut 10 bytes past the
// member's start after it was opened. On both read roads a read of 1000
// reports the 10 bytes that arrived (descrambled), the position moves by
// 10, and the end comes: the next read reports 0 and leaves the position.
TEST_F(ArchiveFiles, ReadsOfACutArchiveReportWhatArrivedOnBothRoads) {
  const std::string member = Payload(100000, 3);
  tva::Options options;
  options.compress = false;
  const std::vector<unsigned char> image = tva::BuildArchive(Dir("", {File("m.bin", member)}), options);
  for (const int async : {0, 1}) {
    SCOPED_TRACE(async ? "asynchronous" : "waited");
    Save("cut.TVA", image);
    std::uint32_t start = 0;
    {
      ArchiveRecord a;
      ClearArchive(&a);
      ASSERT_EQ(OpenArchiveOnDisk(&a, "cut.TVA", nullptr), 0);
      ArchiveMember m;
      ASSERT_EQ(OpenArchiveMember(&m, &a, "m.bin", 0), 0);
      start = a.header.dataStart + m.entry.dataOffset;
      CloseArchiveMember(&m);
      CloseArchive(&a);
    }
    const FileHandle h = OpenEngineFile("cut\\m.bin", 0, 1, async);
    ASSERT_NE(h, 0u);
    std::filesystem::resize_file("cut.TVA", start + 10);
    std::string got(1000, '\0');
    EXPECT_EQ(ReadEngineFile(got.data(), 1, got.size(), h), 10u);
    while (!IsEngineFileReady(h)) Sleep(0);
    EXPECT_EQ(got.substr(0, 10), member.substr(0, 10));
    EXPECT_EQ(TellEngineFile(h), 10);
    EXPECT_NE(IsEngineFileEof(h), 0);
    EXPECT_EQ(ReadEngineFile(got.data(), 1, got.size(), h), 0u);
    while (!IsEngineFileReady(h)) Sleep(0);
    EXPECT_EQ(TellEngineFile(h), 10);
    EXPECT_NE(IsEngineFileEof(h), 0);
    CloseEngineFile(h);
    CloseAllArchives();
  }
}

TEST_F(ArchiveFiles, ArchivesComeBeforeTheDiskWithoutFallback) {
  // The archive is found, the member is not: the disk file is never tried.
  EXPECT_EQ(OpenEngineFile("graph\\disk_only.txt", 0, 1, 0), 0u);
  EXPECT_EQ(ReadAll("plain\\a.png").size(), big.size());  // no archive along the path
  int first = -1, second = -1;
  char name[MAX_PATH], inner[MAX_PATH];
  ASSERT_EQ(ResolveArchivePath("graph\\a.png", &first, name, inner), 0);
  EXPECT_NE(std::string(name).find("GRAPH.TVA"), std::string::npos);
  EXPECT_STREQ(inner, "A.PNG");
  ASSERT_EQ(ResolveArchivePath("graph\\sub\\c.bin", &second, nullptr, inner), 0);
  EXPECT_EQ(second, first);  // the cached archive serves the directory again
  EXPECT_STREQ(inner, "SUB\\C.BIN");
  ReleaseArchiveSlot(first);
  ReleaseArchiveSlot(second);
}

TEST_F(ArchiveFiles, MemberSeeksAreClamped) {
  const FileHandle h = OpenEngineFile("graph\\b.txt", 0, 1, 0);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(h & 0xF0000000u, 0xF0000000u);
  char buf[8] = {};
  EXPECT_EQ(SeekEngineFile(h, -6, 2), 0);
  EXPECT_EQ(ReadEngineFile(buf, 2, 3, h), 3u);
  EXPECT_EQ(std::string(buf, 6), "member");
  EXPECT_EQ(ReadEngineFile(buf, 1, 1, h), 0u);
  EXPECT_NE(IsEngineFileEof(h), 0);
  EXPECT_EQ(SeekEngineFile(h, 1000, 0), 0);
  EXPECT_EQ(TellEngineFile(h), static_cast<int>(small.size()));
  EXPECT_EQ(IsEngineFileEof(h), 0);
  EXPECT_EQ(SeekEngineFile(h, -1000, 1), 0);
  EXPECT_EQ(TellEngineFile(h), 0);
  EXPECT_EQ(CloseEngineFile(h), 0);
  EXPECT_EQ(CloseEngineFile(h), -1);  // no longer open
  EXPECT_EQ(TellEngineFile(h), -1);
}

TEST_F(ArchiveFiles, FindInsideArchives) {
  FileFindInfo info;
  FindHandle find = FindFirstArchiveFile("graph\\*.png", &info);
  ASSERT_NE(find, -1);
  EXPECT_STREQ(info.name, "a.png");
  EXPECT_EQ(info.directory, 0);
  EXPECT_EQ(info.sizeLow, static_cast<int>(big.size()));
  EXPECT_EQ(info.writeTime.year, 2022);
  EXPECT_EQ(FindNextArchiveFile(find, &info), -1);
  EXPECT_EQ(FindCloseArchiveFile(find), 0);

  std::vector<std::string> names;
  find = FindFirstArchiveFile("graph\\sub\\*", &info);
  ASSERT_NE(find, -1);
  do names.push_back(info.name);
  while (FindNextArchiveFile(find, &info) == 0);
  FindCloseArchiveFile(find);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "c.bin"}));

  names.clear();
  find = FindFirstArchiveFile("graph\\*", &info);
  ASSERT_NE(find, -1);
  do names.push_back(info.name + std::string(info.directory ? "/" : ""));
  while (FindNextArchiveFile(find, &info) == 0);
  FindCloseArchiveFile(find);
  EXPECT_EQ(names, (std::vector<std::string>{"./", "a.png", "b.txt", "sub/"}));  // no ".." at the root

  EXPECT_EQ(FindFirstArchiveFile("graph\\*.gif", &info), -1);
  EXPECT_EQ(FindFirstArchiveFile("graph\\nodir\\*", &info), -1);
  find = FindFirstArchiveFile("plain\\*.png", &info);  // no archive: the disk
  ASSERT_NE(find, -1);
  EXPECT_STREQ(info.name, "a.png");
  FindCloseArchiveFile(find);
}

// 512 files open at once, and no more: the count is written out here, so
// that a changed limit fails the test.
TEST_F(ArchiveFiles, OpenFileLimit) {
  StartLog();
  std::vector<FileHandle> open;
  for (int i = 0; i < 512; ++i) {
    const FileHandle h = OpenEngineFile("graph\\b.txt", 0, 1, 0);
    ASSERT_NE(h, 0u) << i;
    open.push_back(h);
  }
  const std::size_t logged = Log().size();
  EXPECT_EQ(OpenEngineFile("graph\\b.txt", 0, 1, 0), 0u);
  EXPECT_EQ(Log().substr(logged), "T:" + platform::Utf8ToCp932("同時に開けるファイルの数が限界を超えました\r\n"));
  CloseEngineFile(open.back());
  open.pop_back();
  const FileHandle again = OpenEngineFile("graph\\b.txt", 0, 1, 0);
  EXPECT_NE(again, 0u);
  open.push_back(again);
  for (FileHandle h : open) CloseEngineFile(h);
}

TEST_F(ArchiveFiles, DamagedArchiveFilesAreRefused) {
  std::vector<unsigned char> good = tva::BuildArchive(Dir("", {File("x.txt", Payload(5000, 2))}), tva::Options{});
  const struct {
    const char* what;
    std::size_t keep;
  } cuts[] = {{"empty", 0}, {"magic only", 4}, {"header cut", 20}, {"tables cut", good.size() - 10}};
  for (const auto& cut : cuts) {
    std::filesystem::remove_all("cut");
    Save("cut.TVA", std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(cut.keep)));
    EXPECT_EQ(OpenEngineFile("cut\\x.txt", 0, 1, 0), 0u) << cut.what;
    ArchiveRecord a;
    ClearArchive(&a);
    EXPECT_EQ(OpenArchiveOnDisk(&a, "cut.TVA", nullptr), -1) << cut.what;
  }
  // A member whose data passes the end of a shortened file.
  std::vector<unsigned char> plain = tva::BuildArchive(Dir("", {File("x.txt", Payload(5000, 2))}), tva::Options{});
  unsigned char key[12];
  BuildArchiveKey(nullptr, key);
  ScrambleArchiveBytes(static_cast<int>(plain.size()), plain.data(), 0, key);
  const std::size_t entry = plain[12] | (plain[13] << 8) | (plain[14] << 16);
  const std::size_t fileTable = entry + (plain[16] | (plain[17] << 8));
  plain[fileTable + 36] = 0xFF;  // the decoded size grows past what the stream gives
  plain[fileTable + 37] = 0xFF;
  ScrambleArchiveBytes(static_cast<int>(plain.size()), plain.data(), 0, key);
  Save("bad.TVA", plain);
  EXPECT_EQ(OpenEngineFile("bad\\x.txt", 0, 1, 0), 0u);
  // Asynchronous opens decode later: the damage shows as an empty member.
  const FileHandle h = OpenEngineFile("bad\\x.txt", 0, 1, 1);
  ASSERT_NE(h, 0u);
  while (!IsEngineFileReady(h)) Sleep(0);
  char buf[16];
  EXPECT_EQ(ReadEngineFile(buf, 1, sizeof buf, h), 0u);
  EXPECT_NE(IsEngineFileEof(h), 0);
  CloseEngineFile(h);
}

}  // namespace
