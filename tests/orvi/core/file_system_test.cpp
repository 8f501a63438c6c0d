#include "orvi/core/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/crc32.h"
#include "orvi/core/memory.h"
#include "orvi/support/temp_dir.h"

namespace {

using orvi_test::ReadFile;
using orvi_test::RunPackTool;
using orvi_test::WriteFile;

class OrviFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty program directory leaves found paths without a prefix, as the results expected from
    // Resolve show, such as "Data\\Graph/Crystal.png".
    OrviApp::SetProgramDirectory("");
    OrviFileSystem::Initialize();
  }
  void TearDown() override { OrviFileSystem::Finalize(); }

  // LoadFile as a string; "<none>" when it fails.
  static std::string Load(const char* name) {
    // LoadFile gives a buffer of size bytes that must be freed with OrviMemory::Free. The size is
    // used rather than a terminator, since members may hold any byte.
    void* buffer = nullptr;
    unsigned size = 0;
    if (!OrviFileSystem::LoadFile(name, &buffer, &size)) return "<none>";
    std::string text(static_cast<const char*>(buffer), size);
    OrviMemory::Free(buffer);
    return text;
  }

  static std::string Resolve(const char* name) {
    // Room for a Windows MAX_PATH-length path with its terminator.
    char path[260] = {};
    return OrviFileSystem::ResolvePath(path, name) ? std::string(path) : "<none>";
  }

  orvi_test::TempDir dir_;
};

// Each file name has a different set of copies, so each lookup step can be seen on its own.
// Crystal is in all three places, Only is only in the pack, and Bare is only a bare file.
TEST_F(OrviFileSystemTest, LookupGoesSlotDirectoryThenPackThenBareName) {
  WriteFile(dir_ / "src/Graph/Crystal.png", "packed crystal");
  WriteFile(dir_ / "src/Graph/Only.png", "only in the pack");
  ASSERT_EQ(RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  WriteFile(dir_ / "Data/Graph/Crystal.png", "plain crystal");
  WriteFile(dir_ / "Graph/Crystal.png", "bare crystal");
  WriteFile(dir_ / "Graph/Bare.png", "bare only");

  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  // The directory is stored with a trailing backslash added.
  EXPECT_STREQ(OrviFileSystem::Slot(0).directory, "Data\\");
  // The two members built from src/Graph.
  EXPECT_EQ(OrviFileSystem::Slot(0).count, 2u);

  EXPECT_EQ(Load("Graph/Crystal.png"), "plain crystal");
  EXPECT_EQ(Resolve("Graph/Crystal.png"), "Data\\Graph/Crystal.png");
  EXPECT_EQ(Load("Graph/Only.png"), "only in the pack");
  // ResolvePath gives only paths that exist on disk, so a name found only in the pack resolves to
  // its bare form.
  EXPECT_EQ(Resolve("Graph/Only.png"), "Graph/Only.png");
  EXPECT_EQ(Load("Graph/Bare.png"), "bare only");
  EXPECT_EQ(Resolve("Graph/Bare.png"), "Graph/Bare.png");
  EXPECT_EQ(Load("Graph/Missing.png"), "<none>");
  EXPECT_EQ(Resolve("Graph/Missing.png"), "<none>");
  // With null outputs, LoadFile only reports whether the name can be found.
  EXPECT_TRUE(OrviFileSystem::LoadFile("Graph/Only.png", nullptr, nullptr));
  EXPECT_FALSE(OrviFileSystem::LoadFile("Graph/Missing.png", nullptr, nullptr));

  // Without the plain copy the pack comes before the bare name.
  std::filesystem::remove(dir_ / "Data/Graph/Crystal.png");
  EXPECT_EQ(Load("Graph/Crystal.png"), "packed crystal");
}

// The pack tool stores the names as written, and the lookups below vary the case and the slash, so
// all of them have to reduce to one key.
TEST_F(OrviFileSystemTest, PackKeysIgnoreCaseAndSlashKind) {
  WriteFile(dir_ / "src/Sound/CURSOR03.WAV", "cursor");
  WriteFile(dir_ / "src/graph/backsky2.png", "sky");
  ASSERT_EQ(RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  // A trailing slash is not doubled: "Data/" becomes "Data\\" just as "Data" does.
  OrviFileSystem::MountPack(0, "Data/", "Data.bin");
  EXPECT_STREQ(OrviFileSystem::Slot(0).directory, "Data\\");
  const char* names[] = {"Sound/CURSOR03.WAV", "sound\\cursor03.wav", "SOUND/Cursor03.Wav"};
  for (const char* name : names) EXPECT_EQ(Load(name), "cursor") << name;
  EXPECT_EQ(Load("Graph/BackSky2.PNG"), "sky");
  // The key of a path is the CRC-32 of its normalised form.
  EXPECT_TRUE(OrviFileSystem::FindPackEntry(OrviFileSystem::Slot(0).entries,
                                            OrviFileSystem::Slot(0).count, "GRAPH\\BACKSKY2.PNG",
                                            nullptr, nullptr, nullptr));
}

// Slot 3 is mounted first, yet slot 0 is searched first. So the order comes from the slot number
// and not from the order of mounting.
TEST_F(OrviFileSystemTest, SlotsAreSearchedInOrder) {
  WriteFile(dir_ / "a/Shared.txt", "from slot 0");
  WriteFile(dir_ / "b/Shared.txt", "from slot 3");
  WriteFile(dir_ / "b/Second.txt", "only slot 3");
  ASSERT_EQ(RunPackTool(dir_ / "a " + dir_ / "A.bin"), 0);
  ASSERT_EQ(RunPackTool(dir_ / "b " + dir_ / "B.bin"), 0);
  OrviFileSystem::MountPack(3, "", "B.bin");
  OrviFileSystem::MountPack(0, "", "A.bin");
  EXPECT_EQ(Load("Shared.txt"), "from slot 0");
  EXPECT_EQ(Load("Second.txt"), "only slot 3");
  EXPECT_STREQ(OrviFileSystem::Slot(3).directory, "");
  // Remounting a slot replaces its pack.
  OrviFileSystem::MountPack(0, "", "B.bin");
  EXPECT_EQ(Load("Shared.txt"), "from slot 3");
}

// Text.txt is repetitive enough to shrink. Noise.bin has bytes that mostly won't repeat, and
// Empty.txt checks that a member of size zero still decodes.
TEST_F(OrviFileSystemTest, LzssMembersAndFilesAreDecodedOnLoadOnly) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 37) + "\n";
  std::string noise;
  for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919 + (i >> 3) * 31) & 0xFF);
  WriteFile(dir_ / "src/Text.txt", text);
  WriteFile(dir_ / "src/Noise.bin", noise);
  WriteFile(dir_ / "src/Empty.txt", "");
  ASSERT_EQ(RunPackTool("-z " + dir_ / "src " + dir_ / "Data.bin"), 0);
  // With -z the whole pack is smaller than the text member alone, which shows that the members
  // were stored compressed.
  EXPECT_LT(std::filesystem::file_size(dir_ / "Data.bin"), text.size());
  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  EXPECT_EQ(Load("Text.txt"), text);
  EXPECT_EQ(Load("Noise.bin"), noise);
  EXPECT_EQ(Load("Empty.txt"), "");

  // A plain file made by the tool's compressor is decoded as well.
  WriteFile(dir_ / "raw.txt", text);
  std::filesystem::create_directories(dir_ / "Data");
  // -c compresses one file into a plain file in the slot directory rather than into a pack.
  ASSERT_EQ(RunPackTool("-c " + dir_ / "raw.txt " + dir_ / "Data/Plain.txt"), 0);
  EXPECT_EQ(Load("Plain.txt"), text);

  // Streaming reads the stored bytes.
  FileHandle* fh = OrviFileSystem::Open("Text.txt", true);
  ASSERT_NE(fh, nullptr);
  // pack is 1 for a stream over a pack member, and 0 for a plain file, as the last test shows.
  EXPECT_EQ(fh->pack, 1);
  char magic[4] = {};
  EXPECT_EQ(OrviFileSystem::Read(fh, 4, magic), 4u);
  EXPECT_EQ(std::string(magic, 4), "LZSS");
  OrviFileSystem::Close(fh);
}

TEST_F(OrviFileSystemTest, PlainFileThatFailsToDecodeIsNoHit) {
  // A plain file with an LZSS header whose stream can't be decoded. It is passed over, and the
  // bare copy is found instead. none.bin does not exist, so the slot has only its directory.
  WriteFile(dir_ / "Data/Broken.txt", std::string("LZSS\x05\0\0\0\xFF" "ab", 11));
  WriteFile(dir_ / "Broken.txt", "bare copy");
  OrviFileSystem::MountPack(0, "Data", "none.bin");
  EXPECT_EQ(Load("Broken.txt"), "bare copy");
}

TEST_F(OrviFileSystemTest, NonPackFileLeavesPlainService) {
  // A header that is not a pack's leaves the slot without a pack, but its directory is still
  // searched.
  WriteFile(dir_ / "Data.bin", "NOTAPACKFILE");
  WriteFile(dir_ / "Data/File.txt", "plain");
  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  EXPECT_EQ(OrviFileSystem::Slot(0).pack, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Load("File.txt"), "plain");
}

// Packs with a damaged table or member are refused without reading outside
// the file; the other members stay usable.
TEST_F(OrviFileSystemTest, CorruptedPacksAreRefused) {
  WriteFile(dir_ / "src/A.txt", "first member");
  WriteFile(dir_ / "src/B.txt", "second member");
  ASSERT_EQ(RunPackTool(dir_ / "src " + dir_ / "good.bin"), 0);
  const std::string good = ReadFile(dir_ / "good.bin");
  // An 8-byte header, two 80-byte records, then the 12 and 13 bytes of the two members. In the
  // header the count sits at byte 4. In each record the key sits at byte 64, the offset at 72 and
  // the size at 76.
  ASSERT_EQ(good.size(), 8 + 160 + 12 + 13u);
  // Writes v little-endian, matching the order in which get32 reads it back.
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto get32 = [](const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
  };
  // Which record holds A.txt (records are sorted by key).
  std::size_t a = get32(good, 8 + 64) == orvi::Crc32("A.TXT", 5) ? 8 : 88;
  std::size_t b = a == 8 ? 88 : 8;

  struct Case {
    const char* name;
    std::string pack;
    bool mounts;   // the table is accepted
    bool aLoads;   // A.txt can still be read
  };
  std::vector<Case> cases;
  auto with = [&](auto change) {
    std::string s = good;
    change(s);
    return s;
  };
  cases.push_back({"count of 2^32 - 1", with([&](std::string& s) { put32(s, 4, 0xFFFFFFFFu); }), false, false});
  // 0x03333334 * 80 is 0x100000040, which is 64 once cut to 32 bits. A table size checked in 32
  // bits would seem to fit inside the file.
  cases.push_back({"count making 80 x N wrap in 32 bits",
                   with([&](std::string& s) { put32(s, 4, 0x03333334u); }), false, false});
  // Three records need 8 + 240 = 248 bytes, while the file has 193.
  cases.push_back({"table one record longer than the file",
                   with([&](std::string& s) { put32(s, 4, 3); }), false, false});
  cases.push_back({"only the header", good.substr(0, 8), false, false});
  cases.push_back({"shorter than a header", good.substr(0, 6), false, false});
  cases.push_back({"offset beyond the file",
                   with([&](std::string& s) { put32(s, a + 72, 0x7FFFFFF0u); }), true, false});
  cases.push_back({"size beyond the file",
                   with([&](std::string& s) { put32(s, a + 76, 1000); }), true, false});
  // 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 16, inside the file.
  cases.push_back({"offset plus size wraps in 32 bits",
                   with([&](std::string& s) { put32(s, a + 72, 0xFFFFFFF0u); put32(s, a + 76, 0x20); }),
                   true, false});
  // In these LZSS cases the table is accepted and only A.txt is damaged, so mounting works while
  // loading A fails.
  cases.push_back({"member with an overlong LZSS size",
                   with([&](std::string& s) {
                     s.replace(get32(s, a + 72), 12, std::string("LZSS\xFF\xFF\xFF\x7F\xFF" "abc", 12));
                   }),
                   true, false});
  cases.push_back({"member whose LZSS stream ends early",
                   with([&](std::string& s) {
                     s.replace(get32(s, a + 72), 12, std::string("LZSS\x09\0\0\0\xFF" "abc", 12));
                   }),
                   true, false});
  // Cutting the last byte spoils only the member stored last. So A.txt still loads exactly when
  // its data comes before B.txt's.
  cases.push_back({"data cut before the last member ends",
                   good.substr(0, good.size() - 1), true, get32(good, a + 72) < get32(good, b + 72)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "bad.bin", c.pack);
    OrviFileSystem::MountPack(0, "", "bad.bin");
    EXPECT_EQ(OrviFileSystem::Slot(0).pack != INVALID_HANDLE_VALUE, c.mounts);
    EXPECT_EQ(Load("A.txt"), c.aLoads ? "first member" : "<none>");
    FileHandle* fh = OrviFileSystem::Open("A.txt", true);
    if (fh) {
      // A stream may open only over bytes that lie inside the file.
      EXPECT_LE(fh->start + static_cast<std::uint64_t>(fh->size), c.pack.size());
      OrviFileSystem::Close(fh);
    }
    // Releases this round's pack before the next round rewrites bad.bin and mounts it again.
    OrviFileSystem::Finalize();
  }
}

// The table sizes include one entry, the small sizes 4 to 7 and a large one, so the search is
// tried at many table lengths. The table is sorted by key as a pack's is. The names are already
// uppercase without slashes, so each name's key is simply its CRC-32.
TEST_F(OrviFileSystemTest, FindPackEntrySearchesTablesOfAnySize) {
  for (std::uint32_t count : {1u, 4u, 5u, 6u, 7u, 100u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < count; ++i) names.push_back("FILE" + std::to_string(i));
    std::vector<PackEntry> table(count);
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) {
      return orvi::Crc32(x.data(), x.size()) < orvi::Crc32(y.data(), y.size());
    });
    for (std::uint32_t i = 0; i < count; ++i) {
      std::memset(&table[i], 0, sizeof(PackEntry));
      table[i].key = orvi::Crc32(names[i].data(), names[i].size());
      table[i].offset = 1000 + i;
      table[i].size = i;
      table[i].spare = 7 * i;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t offset = 0, size = 99, spare = 0;
      ASSERT_TRUE(OrviFileSystem::FindPackEntry(table.data(), count, names[i].c_str(), &offset,
                                                &size, &spare))
          << names[i];
      EXPECT_EQ(offset, 1000 + i);
      EXPECT_EQ(size, i);
      EXPECT_EQ(spare, 7 * i);
    }
    // Names that are not in the table: below, above and between the keys.
    int misses = 0;
    for (int i = 0; i < 300; ++i) {
      std::string other = "OTHER" + std::to_string(i);
      misses += !OrviFileSystem::FindPackEntry(table.data(), count, other.c_str(), nullptr, nullptr,
                                               nullptr);
    }
    EXPECT_EQ(misses, 300);
  }
  // An empty table finds nothing, even with a null pointer.
  EXPECT_FALSE(OrviFileSystem::FindPackEntry(nullptr, 0, "A", nullptr, nullptr, nullptr));
}

TEST_F(OrviFileSystemTest, StreamingAPackEntry) {
  WriteFile(dir_ / "src/Before.txt", "0123456789");
  WriteFile(dir_ / "src/Entry.txt", "abcdefghij");
  WriteFile(dir_ / "src/After.txt", "ZYXWVUTSRQ");
  ASSERT_EQ(RunPackTool(dir_ / "src " + dir_ / "Data.bin"), 0);
  OrviFileSystem::MountPack(0, "", "Data.bin");
  FileHandle* fh = OrviFileSystem::Open("entry.TXT", true);
  ASSERT_NE(fh, nullptr);
  EXPECT_EQ(OrviFileSystem::GetSize(fh), 10u);
  // A pack member's stream keeps the pack file's path, not the member's name.
  EXPECT_STREQ(fh->path, "Data.bin");

  char buffer[32] = {};
  EXPECT_EQ(OrviFileSystem::Read(fh, 4, buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // Reading past the end stops at the entry's end.
  EXPECT_EQ(OrviFileSystem::Read(fh, 32, buffer), 6u);
  EXPECT_EQ(std::string(buffer, 6), "efghij");
  EXPECT_EQ(OrviFileSystem::Read(fh, 32, buffer), 0u);

  // Origin 1 counts from the start and 2 from the end. Seeks may reach the end exactly, but not go
  // past either end.
  struct Case {
    int offset, origin;
    bool ok;
    const char* next;  // the bytes read from there ("" at the end)
  } cases[] = {
      {0, 1, true, "abcdefghij"}, {3, 1, true, "defghij"},  {10, 1, true, ""},
      {11, 1, false, nullptr},    {-1, 1, false, nullptr},  {0, 2, true, ""},
      {-2, 2, true, "ij"},        {1, 2, false, nullptr},   {-11, 2, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " from " << c.origin);
    // Each case starts from position 5, so a failed seek shows up as reading "fghij".
    ASSERT_TRUE(OrviFileSystem::Seek(fh, 5, 1));
    EXPECT_EQ(OrviFileSystem::Seek(fh, c.offset, c.origin), c.ok);
    std::uint32_t n = OrviFileSystem::Read(fh, 32, buffer);
    std::string got(buffer, n);
    EXPECT_EQ(got, c.ok ? c.next : "fghij");  // a failed seek leaves the position
  }
  // Relative and "other" origins.
  ASSERT_TRUE(OrviFileSystem::Seek(fh, 2, 1));
  // Origin 0 is relative: 2 + 3 = 5. Origin 7 returns true and does not move. Reading 'f' at 5
  // leaves the position at 6, where -7 would give -1 and fails, while -6 reaches 0.
  EXPECT_TRUE(OrviFileSystem::Seek(fh, 3, 0));
  EXPECT_TRUE(OrviFileSystem::Seek(fh, 99, 7));
  EXPECT_EQ(OrviFileSystem::Read(fh, 1, buffer), 1u);
  EXPECT_EQ(buffer[0], 'f');
  EXPECT_FALSE(OrviFileSystem::Seek(fh, -7, 0));
  EXPECT_TRUE(OrviFileSystem::Seek(fh, -6, 0));
  OrviFileSystem::Close(fh);

  // A null handle reads nothing, has size 0 and can be closed.
  EXPECT_EQ(OrviFileSystem::Read(nullptr, 4, buffer), 0u);
  EXPECT_EQ(OrviFileSystem::GetSize(nullptr), 0u);
  OrviFileSystem::Close(nullptr);
}

TEST_F(OrviFileSystemTest, StreamingAPlainFileKeepsItsAccessTime) {
  WriteFile(dir_ / "Data/Plain.bin", "plain bytes");
  // Known access and modification times, so that any change made by the read shows up in the stat
  // below.
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / "Data/Plain.bin").c_str(), times, 0), 0);
  // An empty pack name gives a slot with only its plain directory.
  OrviFileSystem::MountPack(0, "Data", "");
  FileHandle* fh = OrviFileSystem::Open("plain.bin", true);
  ASSERT_NE(fh, nullptr);
  EXPECT_EQ(fh->pack, 0);
  EXPECT_EQ(OrviFileSystem::GetSize(fh), 11u);
  char buffer[16];
  EXPECT_EQ(OrviFileSystem::Read(fh, 16, buffer), 11u);
  OrviFileSystem::Close(fh);
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "Data/Plain.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
}

}  // namespace
