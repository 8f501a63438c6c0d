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

// Several members of one archive, some of them the same member twice, read
// in turns of random sizes in a random order, each handle asynchronous or
// waited, with the readiness asked only now and then (so that one member's
// read is still under way when another's starts): every handle gets its
// member's bytes, as a plain read gives them, at the positions it reported.
TEST_F(ArchiveFiles, MembersOfOneArchiveReadInTurnsKeepTheirOwnBytes) {
  const std::vector<std::string> members = {Payload(70000, 11), Payload(5000, 12), Payload(120000, 13), "tiny"};
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed members" : "stored members");
    tva::Options options;
    options.compress = packed;
    std::vector<tva::Node> files;
    for (std::size_t i = 0; i < members.size(); ++i) files.push_back(File("m" + std::to_string(i), members[i]));
    CloseAllArchives();
    Save("turns.TVA", tva::BuildArchive(Dir("", files), options));
    for (unsigned seed = 0; seed < 24; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      struct Reader {
        FileHandle h;
        std::size_t member;
        int async;
        std::string out;
        std::size_t at = 0;
        bool done = false;
      };
      std::vector<Reader> readers(2 + rng() % 4);
      constexpr std::size_t kMostAsked = 40000;
      for (Reader& r : readers) {
        r.member = rng() % members.size();
        r.async = seed == 0 ? 1 : static_cast<int>(rng() % 3 != 0);  // the first round all asynchronous
        r.out.assign(members[r.member].size() + kMostAsked, '\0');
        const std::string path = "turns\\m" + std::to_string(r.member);
        r.h = OpenEngineFile(path.c_str(), 0, 1, r.async);
        ASSERT_NE(r.h, 0u);
      }
      for (std::size_t left = readers.size(); left > 0;) {
        Reader& r = readers[rng() % readers.size()];
        if (rng() % 4 == 0) {
          Reader& other = readers[rng() % readers.size()];
          while (!IsEngineFileReady(other.h)) Sleep(0);
        }
        if (r.done) continue;
        const std::size_t asked = rng() % 8 == 0 ? kMostAsked : 1 + rng() % 3000;
        const std::size_t got = ReadEngineFile(r.out.data() + r.at, 1, asked, r.h);
        ASSERT_LE(got, asked);
        r.at += got;
        if (got == 0) {
          r.done = true;
          --left;
        }
      }
      for (Reader& r : readers) {
        while (!IsEngineFileReady(r.h)) Sleep(0);
        const std::string& want = members[r.member];
        EXPECT_EQ(r.at, want.size()) << "member " << r.member << (r.async ? ", asynchronous" : ", waited");
        EXPECT_EQ(TellEngineFile(r.h), static_cast<int>(want.size()));
        EXPECT_NE(IsEngineFileEof(r.h), 0);
        EXPECT_TRUE(r.out.compare(0, want.size(), want) == 0)
            << "member " << r.member << (r.async ? ", asynchronous" : ", waited") << ": bytes differ";
        CloseEngineFile(r.h);
      }
    }
  }
}

// A member whose asynchronous read is still under way is closed, or moved
// by a seek, before another member of the archive reads on: the read that
// went on is finished into its own buffer, and the other member gets its
// own bytes.
TEST_F(ArchiveFiles, AMemberClosedOrMovedDuringItsReadLeavesTheOthersBytesAlone) {
  const std::vector<std::string> members = {Payload(300000, 21), Payload(200000, 22)};
  for (const bool packed : {false, true}) {
    tva::Options options;
    options.compress = packed;
    CloseAllArchives();
    Save("pend.TVA", tva::BuildArchive(Dir("", {File("a", members[0]), File("b", members[1])}), options));
    for (const bool close : {true, false}) {
      SCOPED_TRACE(std::string(packed ? "packed" : "stored") + (close ? ", closed" : ", moved"));
      const FileHandle a = OpenEngineFile("pend\\a", 0, 1, 1);
      const FileHandle b = OpenEngineFile("pend\\b", 0, 1, 1);
      ASSERT_NE(a, 0u);
      ASSERT_NE(b, 0u);
      std::string gotA(members[0].size(), '\0');
      std::string gotB(members[1].size(), '\0');
      ASSERT_EQ(ReadEngineFile(gotA.data(), 1, 100000, a), 100000u);
      if (close) {
        CloseEngineFile(a);
      } else {
        EXPECT_EQ(SeekEngineFile(a, 5, 0), 0);
        EXPECT_TRUE(gotA.compare(0, 100000, members[0], 0, 100000) == 0);
      }
      ASSERT_EQ(ReadEngineFile(gotB.data(), 1, gotB.size(), b), gotB.size());
      while (!IsEngineFileReady(b)) Sleep(0);
      EXPECT_TRUE(gotB == members[1]);
      if (!close) {
        ASSERT_EQ(ReadEngineFile(gotA.data(), 1, 10, a), 10u);
        while (!IsEngineFileReady(a)) Sleep(0);
        EXPECT_EQ(gotA.substr(0, 10), members[0].substr(5, 10));
        CloseEngineFile(a);
      }
      CloseEngineFile(b);
    }
  }
}

// The end flag of a member read asynchronously follows the waited road's: a
// read that reaches the end exactly leaves it clear, the read after it finds
// nothing and sets it, a seek clears it; a read that asks past the end gets
// the rest with the flag clear.
TEST_F(ArchiveFiles, TheEndFlagIsTheSameOnBothReadRoads) {
  for (const char* path : {"graph\\a.png", "data\\pack\\img\\a.png"}) {  // packed, stored
    for (const int async : {0, 1}) {
      SCOPED_TRACE(std::string(path) + (async ? ", asynchronous" : ", waited"));
      const FileHandle h = OpenEngineFile(path, 0, 1, async);
      ASSERT_NE(h, 0u);
      std::string got(big.size() + 100, '\0');
      auto read = [&](std::size_t at, std::size_t n) {
        const std::size_t count = ReadEngineFile(got.data() + at, 1, n, h);
        while (!IsEngineFileReady(h)) Sleep(0);
        return count;
      };
      EXPECT_EQ(read(0, big.size()), big.size());
      EXPECT_EQ(IsEngineFileEof(h), 0);
      EXPECT_TRUE(got.compare(0, big.size(), big) == 0);
      EXPECT_EQ(read(0, 10), 0u);
      EXPECT_NE(IsEngineFileEof(h), 0);
      EXPECT_EQ(SeekEngineFile(h, -10, 2), 0);
      EXPECT_EQ(IsEngineFileEof(h), 0);
      EXPECT_EQ(read(0, 100), 10u);
      EXPECT_EQ(IsEngineFileEof(h), 0);
      EXPECT_EQ(got.substr(0, 10), big.substr(big.size() - 10));
      EXPECT_EQ(read(0, 100), 0u);
      EXPECT_NE(IsEngineFileEof(h), 0);
      CloseEngineFile(h);
    }
  }
}

// A file cut while an asynchronous read runs, a stored member's archive or a
// plain file: the read promised its count before the reader thread read, so
// what it reports at once may be more than arrives. Once it is finished the
// position stands after the bytes that arrived (all of them right), and
// when fewer came than were asked, the end flag is set. Whether the cut
// lands before, during or after the read is the race's; every outcome must
// keep these rules.
TEST_F(ArchiveFiles, AFileCutWhileAnAsynchronousReadRunsKeepsWhatArrived) {
  const std::string member = Payload(2000000, 5);
  tva::Options options;
  options.compress = false;
  const std::vector<unsigned char> image = tva::BuildArchive(Dir("", {File("m.bin", member)}), options);
  std::uint32_t start = 0;
  {
    Save("cut.TVA", image);
    ArchiveRecord a;
    ClearArchive(&a);
    ASSERT_EQ(OpenArchiveOnDisk(&a, "cut.TVA", nullptr), 0);
    ArchiveMember m;
    ASSERT_EQ(OpenArchiveMember(&m, &a, "m.bin", 0), 0);
    start = a.header.dataStart + m.entry.dataOffset;
    CloseArchiveMember(&m);
    CloseArchive(&a);
  }
  struct Road {
    const char* opened;  // the engine's path
    const char* cut;     // the file cut
    std::vector<unsigned char> bytes;
    std::uint32_t start;  // where the member's bytes begin in it
  };
  const Road roads[] = {{"cut\\m.bin", "cut.TVA", image, start},
                        {"plain_cut.bin", "plain_cut.bin", std::vector<unsigned char>(member.begin(), member.end()), 0}};
  std::string got(member.size(), '\0');
  for (const Road& road : roads) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(std::string(road.opened) + " round " + std::to_string(round));
      CloseAllArchives();
      Save(road.cut, road.bytes);
      const FileHandle h = OpenEngineFile(road.opened, 0, 1, 1);
      ASSERT_NE(h, 0u);
      std::fill(got.begin(), got.end(), '\0');
      const std::size_t promised = ReadEngineFile(got.data(), 1, got.size(), h);
      std::filesystem::resize_file(road.cut, road.start + 1000 * static_cast<std::uint32_t>(round + 1));
      while (!IsEngineFileReady(h)) Sleep(0);
      const int arrived = TellEngineFile(h);
      ASSERT_GE(arrived, 0);
      EXPECT_LE(static_cast<std::size_t>(arrived), promised);
      EXPECT_TRUE(got.compare(0, static_cast<std::size_t>(arrived), member, 0, static_cast<std::size_t>(arrived)) ==
                  0);
      if (static_cast<std::size_t>(arrived) < member.size()) {
        EXPECT_NE(IsEngineFileEof(h), 0);
        EXPECT_EQ(ReadEngineFile(got.data(), 1, 100, h), 0u);
        while (!IsEngineFileReady(h)) Sleep(0);
        EXPECT_EQ(TellEngineFile(h), arrived);
      }
      CloseEngineFile(h);
    }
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

// A plain file cut while one long asynchronous read of it runs (32 MB, so
// that the cut lands while the reader thread is still reading): what the
// read promised gives way to what arrived, and a read that came short sets
// the end flag, seen from the first question asked once it has finished
// (whether it is ready, where the file stands, or whether it has ended).
TEST_F(ArchiveFiles, ALongAsynchronousReadOfAPlainFileCutWhileItRunsEndsTheFile) {
  const std::string content = Payload(std::size_t{32} << 20, 11);
  const std::vector<unsigned char> bytes(content.begin(), content.end());
  std::string got(content.size(), '\0');
  int shortReads = 0;
  for (int round = 0; round < 3; ++round) {
    for (const bool askEofFirst : {false, true}) {
      SCOPED_TRACE("round " + std::to_string(round) + (askEofFirst ? ", end asked first" : ", ready asked first"));
      Save("long_cut.bin", bytes);
      const FileHandle h = OpenEngineFile("long_cut.bin", 0, 1, 1);
      ASSERT_NE(h, 0u);
      const std::size_t promised = ReadEngineFile(got.data(), 1, got.size(), h);
      ASSERT_EQ(promised, content.size());
      std::filesystem::resize_file("long_cut.bin", 1000);
      int ended = 0;
      if (askEofFirst) {
        // Asked until the read has finished: the answer may change once.
        while (!(ended = IsEngineFileEof(h)) && !IsEngineFileReady(h)) Sleep(0);
        ended = IsEngineFileEof(h);
      } else {
        while (!IsEngineFileReady(h)) Sleep(0);
        ended = IsEngineFileEof(h);
      }
      const int arrived = TellEngineFile(h);
      ASSERT_GE(arrived, 0);
      EXPECT_TRUE(got.compare(0, static_cast<std::size_t>(arrived), content, 0, static_cast<std::size_t>(arrived)) == 0);
      if (static_cast<std::size_t>(arrived) < promised) {
        ++shortReads;
        EXPECT_NE(ended, 0) << arrived;
        EXPECT_EQ(ReadEngineFile(got.data(), 1, 100, h), 0u);
      } else {
        EXPECT_EQ(ended, 0);
      }
      CloseEngineFile(h);
    }
  }
  // The cut landed inside the reads: the rule above was put to work.
  EXPECT_GT(shortReads, 0);
}

}  // namespace
