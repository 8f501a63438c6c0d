#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "tarvo/core/archive.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Stream(std::uint32_t decoded, unsigned char escape, const Bytes& codes) {
  Bytes s(9);
  const std::uint32_t stored = static_cast<std::uint32_t>(codes.size() + 9);
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<unsigned char>(decoded >> (8 * i));
    s[4 + i] = static_cast<unsigned char>(stored >> (8 * i));
  }
  s[8] = escape;
  s.insert(s.end(), codes.begin(), codes.end());
  return s;
}

std::string Decode(const Bytes& stream, int* result = nullptr) {
  std::string out(DecompressArchiveData(stream.data(), nullptr) > 0 ? DecompressArchiveData(stream.data(), nullptr) : 0,
                  '\0');
  const int r = DecompressArchiveDataChecked(stream.data(), stream.size(), out.data(), out.size());
  if (result != nullptr) *result = r;
  return r < 0 ? std::string("<refused>") : out;
}

TEST(ArchiveDecompress, Codes) {
  const unsigned char E = 0xF0;
  const struct {
    const char* what;
    std::uint32_t decoded;
    Bytes codes;
    std::string expected;
  } cases[] = {
      // Code byte c = length-4 << 3 | kind; 6 << 3 = 0x30, distance byte 0 means 1.
      {"length 10 at distance 1", 11, {'a', E, 0x30, 0x00}, std::string(11, 'a')},
      {"escape twice is a literal escape", 2, {E, E, 'z'}, std::string("\xF0z")},
      {"distance 3 repeats the pattern", 9, {'a', 'b', 'c', E, 0x10, 0x02}, "abcabcabc"},
      {"kind 3 reuses the distance", 11, {'x', 'y', E, 0x00, 0x01, '-', E, 0x03}, "xyxyxy-y-y-"},
      {"length extension", 4 + 40 + 1, {'k', E, 0x04 | (8 << 3), 0x01, 0x00}, std::string(45, 'k')},
      {"u16 distance", 3 + 4, {'a', 'b', 'c', E, 0x01, 0x02, 0x00}, "abcabca"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Decode(Stream(c.decoded, E, c.codes)), c.expected) << c.what;
  }
  // A code byte above the escape: c = 0xF1 stands for 0xF0 = length 30+4, kind 0.
  Bytes codes = {'r', E, 0xF1, 0x00};
  EXPECT_EQ(Decode(Stream(35, E, codes)), std::string(35, 'r'));
  EXPECT_EQ(DecompressArchiveData(Stream(1234, E, {'x'}).data(), nullptr), 1234);
}

// One code byte makes at most kArchiveMaxExpansion bytes (a 3-byte back
// reference makes 8195): a stated size beyond that is refused, also when
// only the size is asked, so nobody allocates it.
// A back reference is a forward byte copy: at a distance shorter than its
// length it repeats the last `distance` bytes. Every distance 1-20 after
// that many distinct literals, at lengths around whole numbers of periods
// and a long one, against the copy made byte by byte.
TEST(ArchiveDecompress, BackReferencesRepeatTheLastBytesAtEveryDistance) {
  const unsigned char E = 0xF0;
  for (unsigned distance = 1; distance <= 20; ++distance) {
    for (unsigned length : {4u, distance, distance + 1, 2 * distance + 3, 3 * distance, 7 * distance + 1, 8000u}) {
      if (length < 4) continue;
      Bytes codes;
      std::string expected;
      for (unsigned i = 0; i < distance; ++i) {
        codes.push_back(static_cast<unsigned char>('A' + i));
        expected += static_cast<char>('A' + i);
      }
      // Kind 0 with the length extension: c = (length - 4) & 31 << 3 | 4,
      // then (length - 4) >> 5, then distance - 1. Code bytes at or above
      // the escape are written one higher.
      const unsigned extra = length - 4;
      unsigned c = ((extra & 31) << 3) | 4;
      if (c >= E) c += 1;
      codes.insert(codes.end(), {E, static_cast<unsigned char>(c), static_cast<unsigned char>(extra >> 5),
                                 static_cast<unsigned char>(distance - 1)});
      for (unsigned i = 0; i < length; ++i) expected += expected[expected.size() - distance];
      EXPECT_EQ(Decode(Stream(static_cast<std::uint32_t>(expected.size()), E, codes)), expected)
          << "distance " << distance << ", length " << length;
    }
  }
}

TEST(ArchiveDecompress, DecodedSizesTheCodesCannotMakeAreRefused) {
  const unsigned char E = 0xF0;
  EXPECT_EQ(DecompressArchiveData(Stream(2732, E, {'x'}).data(), nullptr), 2732);
  EXPECT_EQ(DecompressArchiveData(Stream(2733, E, {'x'}).data(), nullptr), -1);
  EXPECT_EQ(DecompressArchiveData(Stream(1, E, {}).data(), nullptr), -1);
  EXPECT_EQ(DecompressArchiveData(Stream(0, E, {}).data(), nullptr), 0);
  // The densest codes: kind 0 with the length extension (0xFD stands for
  // 0xFC: length 31 | 255 << 5, distance 1) makes 8195 from 4 bytes; kind 3
  // with it (0xF8 for 0xF7: length 30 | 255 << 5) makes 8194 from 3.
  const Bytes codes = {'a', E, 0xFD, 0xFF, 0x00, E, 0xF8, 0xFF};
  int result = 0;
  const std::string out = Decode(Stream(1 + 8195 + 8194, E, codes), &result);
  EXPECT_EQ(result, 1 + 8195 + 8194);
  EXPECT_EQ(out, std::string(1 + 8195 + 8194, 'a'));
}

TEST(ArchiveDecompress, DamagedStreamsAreRefused) {
  const unsigned char E = 0xF0;
  const struct {
    const char* what;
    std::uint32_t decoded;
    Bytes codes;
  } cases[] = {
      {"distance before any output", 4, {E, 0x00, 0x00}},
      {"distance beyond the output", 8, {'a', 'b', E, 0x00, 0x05}},
      {"kind 3 with no earlier reference", 5, {'a', E, 0x03}},
      {"writes past the decoded size", 3, {'a', E, 0x00, 0x00}},
      {"literal past the decoded size", 1, {'a', 'b'}},
      {"escape at the end", 2, {'a', E}},
      {"distance bytes missing", 6, {'a', 'b', E, 0x01, 0x00}},
      {"length byte missing", 40, {'a', E, 0x04}},
      {"stream ends early", 10, {'a', 'b'}},
  };
  for (const auto& c : cases) {
    int result = 0;
    Decode(Stream(c.decoded, E, c.codes), &result);
    EXPECT_EQ(result, -1) << c.what;
  }
  // A stored size larger than the bytes given.
  Bytes s = Stream(2, E, {'a', 'b'});
  unsigned char out[2];
  EXPECT_EQ(DecompressArchiveDataChecked(s.data(), s.size() - 1, out, 2), -1);
  EXPECT_EQ(DecompressArchiveDataChecked(s.data(), 5, out, 2), -1);
  EXPECT_EQ(DecompressArchiveDataChecked(s.data(), s.size(), out, 1), -1);
}

TEST(ArchiveDecompress, PackerRoundTrip) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 37) + " of the text\n";
  for (int i = 0; i < 70000; ++i) text += static_cast<char>((i * 7919) >> 3);  // far repeats, every byte value
  text += text.substr(1000, 70000);
  const Bytes packed = tva::Compress(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_LT(packed.size(), text.size());
  std::string out(text.size(), '\0');
  ASSERT_EQ(DecompressArchiveDataChecked(packed.data(), packed.size(), out.data(), out.size()),
            static_cast<int>(text.size()));
  EXPECT_EQ(out, text);
}

TEST(ArchiveNames, RecordsAndKey) {
  ArchiveName name;
  int length = 0;
  ASSERT_EQ(MakeArchiveNameForKind(&name, 1, "ab", &length), 0);
  EXPECT_EQ(name.units, 1);
  EXPECT_EQ(name.checksum, 0x41 + 0x42);
  EXPECT_EQ(std::memcmp(name.name, "AB\0\0", 4), 0);
  ASSERT_EQ(MakeArchiveNameForKind(&name, 1, "abcd\\rest", &length), 0);
  EXPECT_EQ(name.units, 2);
  EXPECT_EQ(length, 4);
  // A double-byte character whose second byte is 0x5C stays whole and
  // is not upper-cased; the letter after it is.
  ASSERT_EQ(MakeArchiveNameForKind(&name, 1, "\x83\x5C" "a", &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(name.name, "\x83\x5C" "A", 3), 0);
  EXPECT_EQ(name.checksum, 0x83 + 0x5C + 0x41);
  // A lone lead byte at the end does not run past the terminator.
  ASSERT_EQ(MakeArchiveNameForKind(&name, 1, "x\x83", &length), 0);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(MakeArchiveNameForKind(&name, 1, std::string(300, 'a').c_str(), &length), -1);

  unsigned char none[12], empty[12], key[12], alt[12];
  BuildArchiveKey(nullptr, none);
  BuildArchiveKey("", empty);  // an empty string is the default key, not an endless loop
  EXPECT_EQ(std::memcmp(none, empty, 12), 0);
  BuildArchiveKey("abc", key);
  EXPECT_NE(std::memcmp(none, key, 12), 0);
  GetAlternativeArchiveKey(alt);
  for (unsigned char b : alt) EXPECT_EQ(b, kArchiveAlternativeKeyByte);
  unsigned char data[30];
  for (int i = 0; i < 30; ++i) data[i] = static_cast<unsigned char>(i);
  EXPECT_EQ(ScrambleArchiveBytes(30, data, 5, key), (5 + 30) % 12);
  EXPECT_EQ(data[0], 0 ^ key[5]);
  ScrambleArchiveBytes(30, data, 5, key);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(data[i], i);
}

TEST(ArchiveNames, Wildcards) {
  const struct {
    const char* name;
    const char* pattern;
    int match;
  } cases[] = {
      {"A.PNG", "*.PNG", 1},   {"A.BMP", "*.PNG", 0}, {"AXBXB", "A*B", 0},  // no backtracking
      {"AXB", "A*B", 1},       {"ABC", "A?C", 1},     {"AC", "A?C", 0},
      {"ANYTHING", "*", 1},    {"", "*", 1},          {"ABC", "ABC", 1},
      {"ABCD", "ABC", 0},      {"\x83\x5C.TXT", "?.TXT", 1},  // ? takes a whole double-byte character
      {"\x83\x5C" "Z", "*Z", 1}, {".", "*.PNG", 0},
      // A star before ? takes nothing: "*?" is "?" (one character, a
      // double-byte one whole).
      {"A", "*?", 1},          {"AB", "*?", 0},       {"", "*?", 0},
      {"\x83\x5C", "*?", 1},   {"A.TXT", "**?.TXT", 1}, {"AB.TXT", "*?.TXT", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchArchiveWildcard(c.name, c.pattern, 1), c.match) << c.name << " " << c.pattern;
  char dir[260], name[260];
  const struct {
    const char* path;
    const char* dir;
    const char* name;
  } splits[] = {{"A\\B\\*.PNG", "A\\B", "*.PNG"}, {"*.PNG", "", "*.PNG"}, {"\\X", "\\", "X"}, {"\x83\x5C", "", "\x83\x5C"}};
  for (const auto& s : splits) {
    ASSERT_EQ(SplitArchivePath(s.path, dir, name, 1), 0);
    EXPECT_STREQ(dir, s.dir);
    EXPECT_STREQ(name, s.name);
  }
}

// ---------------------------------------------------------------------------

tva::Node File(const std::string& name, const std::string& data) {
  tva::Node n;
  n.name = name;
  n.data.assign(data.begin(), data.end());
  n.writeTime = 133000000000000000ull;
  return n;
}
tva::Node Dir(const std::string& name, std::vector<tva::Node> children) {
  tva::Node n;
  n.name = name;
  n.directory = true;
  n.children = std::move(children);
  return n;
}

std::string Repetitive(int n) {
  std::string s;
  while (static_cast<int>(s.size()) < n) s += "tarvo archive member ";
  s.resize(n);
  return s;
}

tva::Node SampleTree() {
  return Dir("", {File("a.png", "PNG-A"), File("Readme.txt", Repetitive(5000)),
                  Dir("sub", {File("b.bin", Repetitive(300)), Dir("deep", {File("c", "ccc")})}),
                  File(platform::Utf8ToCp932("ソ.txt"), "sjis")});
}

std::string ReadMember(ArchiveRecord* a, const char* path) {
  ArchiveMember m;
  if (OpenArchiveMember(&m, a, path, 0) != 0) return "<missing>";
  std::string out(m.entry.size, '\0');
  const int got = ReadArchiveMember(&m, out.data(), static_cast<int>(out.size()) + 10);
  CloseArchiveMember(&m);
  out.resize(got < 0 ? 0 : got);
  return out;
}

TEST(ArchiveMemory, RoundTripThroughEveryVersion) {
  for (int version = 0; version <= 4; ++version) {
    tva::Options options;
    options.version = version;
    Bytes image = tva::BuildArchive(SampleTree(), options);
    ASSERT_FALSE(image.empty());
    const Bytes original = image;
    ArchiveRecord a;
    ClearArchive(&a);
    ASSERT_EQ(OpenArchiveFromMemory(&a, image.data(), static_cast<int>(image.size()), nullptr), 0) << version;
    EXPECT_EQ(a.header.version, version);
    EXPECT_EQ(ArchiveEntrySize(&a), version >= 2 ? 44 : 40);
    EXPECT_EQ(a.codePage, version == 4 ? 932 : 0);
    EXPECT_EQ(a.charSet, version == 4 ? 1 : 0);
    EXPECT_EQ(ReadMember(&a, "a.png"), "PNG-A");
    EXPECT_EQ(ReadMember(&a, "A.PNG"), "PNG-A");  // without regard to case
    EXPECT_EQ(ReadMember(&a, "README.TXT"), Repetitive(5000));
    EXPECT_EQ(ReadMember(&a, "sub\\b.bin"), Repetitive(300));
    EXPECT_EQ(ReadMember(&a, "SUB/DEEP/C"), "ccc");
    EXPECT_EQ(ReadMember(&a, "\\sub\\deep\\c"), "ccc");
    EXPECT_EQ(ReadMember(&a, platform::Utf8ToCp932("ソ.TXT").c_str()), "sjis");
    EXPECT_EQ(ReadMember(&a, "sub"), "<missing>");  // a directory is not a file
    EXPECT_EQ(ReadMember(&a, "nope\\c"), "<missing>");
    EXPECT_EQ(a.currentDir, 0u);  // lookups restore the directory
    int position = 0, size = 0;
    ASSERT_EQ(FindArchiveFile(&a, "a.png", &position, &size), 0);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(std::memcmp(image.data() + position, "PNG-A", 5), 0);
    // The packer packs only from version 2 on.
    ArchiveEntry e;
    ASSERT_EQ(FindArchiveEntry(&a, "readme.txt", &e), 0);
    EXPECT_EQ(e.packedSize != kArchiveStoredUnpacked, version >= 2);
    CloseArchive(&a);
    EXPECT_EQ(image, original) << "the caller's image comes back unchanged";
  }
}

TEST(ArchiveMemory, DirectoryChanges) {
  Bytes image = tva::BuildArchive(SampleTree(), tva::Options{});
  ArchiveRecord a;
  ClearArchive(&a);
  ASSERT_EQ(OpenArchiveFromMemory(&a, image.data(), static_cast<int>(image.size()), nullptr), 0);
  EXPECT_EQ(ChangeArchiveDir(&a, "..", 1, nullptr), -1);  // at the root
  ASSERT_EQ(ChangeArchiveDir(&a, "SUB\\DEEP", 1, nullptr), 0);
  const std::uint32_t deep = a.currentDir;
  EXPECT_EQ(ChangeArchiveDir(&a, ".", 1, nullptr), 0);
  EXPECT_EQ(a.currentDir, deep);
  ASSERT_EQ(ChangeArchiveDir(&a, "..", 1, nullptr), 0);
  EXPECT_NE(a.currentDir, deep);
  EXPECT_EQ(ChangeArchiveDir(&a, "deep\\..", 1, nullptr), -1);  // ".." inside a path names no directory
  ASSERT_EQ(ChangeArchiveDir(&a, "/", 1, nullptr), 0);
  EXPECT_EQ(a.currentDir, 0u);
  CloseArchive(&a);
}

TEST(ArchiveMemory, AlternativeKeyAndRefusals) {
  tva::Options alt;
  alt.alternativeKey = true;
  Bytes image = tva::BuildArchive(SampleTree(), alt);
  ArchiveRecord a;
  ClearArchive(&a);
  ASSERT_EQ(OpenArchiveFromMemory(&a, image.data(), static_cast<int>(image.size()), nullptr), 0);
  EXPECT_EQ(ReadMember(&a, "a.png"), "PNG-A");
  EXPECT_EQ(OpenArchiveFromMemory(&a, image.data(), static_cast<int>(image.size()), nullptr), -1);  // already open
  CloseArchive(&a);

  // Version 5: refused, and the image is scrambled back.
  tva::Options v3;
  Bytes v5 = tva::BuildArchive(SampleTree(), v3);
  unsigned char key[12];
  BuildArchiveKey(nullptr, key);
  ScrambleArchiveBytes(4, v5.data(), 0, key);
  v5[2] = 5;
  ScrambleArchiveBytes(4, v5.data(), 0, key);
  const Bytes before = v5;
  EXPECT_EQ(OpenArchiveFromMemory(&a, v5.data(), static_cast<int>(v5.size()), nullptr), -1);
  EXPECT_EQ(v5, before);
  Bytes junk(100, 0x55);
  EXPECT_EQ(OpenArchiveFromMemory(&a, junk.data(), 100, nullptr), -1);
}

// Patches a plain (descrambled) image, then scrambles it for the reader.
struct Corruption {
  const char* what;
  void (*apply)(Bytes& plain);
};

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Offset in the image of the first root entry.
std::size_t FirstEntry(const Bytes& p) { return Get32(p, 12) + Get32(p, 16); }
std::size_t RootRecord(const Bytes& p) { return Get32(p, 12) + Get32(p, 20); }

TEST(ArchiveMemory, CorruptArchivesAreRefusedCleanly) {
  const Corruption cases[] = {
      {"table block past the end", [](Bytes& p) { Put32(p, 4, 0x7FFFFFF0); }},
      {"table start past the end", [](Bytes& p) { Put32(p, 12, 0xFFFFFFF0); }},
      {"directory table outside the block", [](Bytes& p) { Put32(p, 20, Get32(p, 4)); }},
      {"data start past the end", [](Bytes& p) { Put32(p, 8, 0x40000000); }},
      {"root entry count huge", [](Bytes& p) { Put32(p, RootRecord(p) + 8, 0x10000000); }},
      {"root first entry outside", [](Bytes& p) { Put32(p, RootRecord(p) + 12, 0xFFFFFF00); }},
      {"name offset outside", [](Bytes& p) { Put32(p, FirstEntry(p), 0x7FFFFFFF); }},
      {"member data outside", [](Bytes& p) { Put32(p, FirstEntry(p) + 32, 0x7FFFFFFF); }},
      {"member size past the end", [](Bytes& p) { Put32(p, FirstEntry(p) + 36, 0x10000); }},
      {"packed size wrong", [](Bytes& p) { Put32(p, FirstEntry(p) + 44 + 40, 3); }},
      {"packed stream bytes damaged", [](Bytes& p) {
         const std::size_t at = Get32(p, 8) + Get32(p, FirstEntry(p) + 44 + 32);
         Put32(p, at + 4, 0xFFFF);  // stored size in the stream header
       }},
      {"truncated", [](Bytes& p) { p.resize(p.size() / 2); }},
  };
  for (const auto& c : cases) {
    // Sorted by name: "README.TXT" sits second and is packed.
    Bytes plain = tva::BuildArchive(Dir("", {File("A.PNG", "PNG-A"), File("README.TXT", Repetitive(4000))}), tva::Options{});
    unsigned char key[12];
    BuildArchiveKey(nullptr, key);
    ScrambleArchiveBytes(static_cast<int>(plain.size()), plain.data(), 0, key);
    c.apply(plain);
    ScrambleArchiveBytes(static_cast<int>(plain.size()), plain.data(), 0, key);
    ArchiveRecord a;
    ClearArchive(&a);
    if (OpenArchiveFromMemory(&a, plain.data(), static_cast<int>(plain.size()), nullptr) != 0) continue;  // refused at open
    const std::string first = ReadMember(&a, "A.PNG");
    const std::string second = ReadMember(&a, "README.TXT");
    EXPECT_TRUE(first == "<missing>" || second == "<missing>") << c.what << ": " << first.size() << " " << second.size();
    CloseArchive(&a);
  }
}

}  // namespace

namespace {

TEST(ArchivePacker, PacksAFolderWithJapaneseNames) {
  char tmpl[] = "/tmp/tva-pack-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/画像");
  std::ofstream(dir + "/画像/ソ.png", std::ios::binary) << Repetitive(3000);
  std::ofstream(dir + "/top.txt", std::ios::binary) << "top";
  tva::Node root;
  std::string error;
  ASSERT_TRUE(tva::ReadFolder(dir, &root, &error)) << error;
  std::filesystem::remove_all(dir);
  Bytes image = tva::BuildArchive(root, tva::Options{});
  ArchiveRecord a;
  ClearArchive(&a);
  ASSERT_EQ(OpenArchiveFromMemory(&a, image.data(), static_cast<int>(image.size()), nullptr), 0);
  EXPECT_EQ(ReadMember(&a, "TOP.TXT"), "top");
  const std::string member = platform::Utf8ToCp932("画像\\ソ.PNG");
  EXPECT_EQ(ReadMember(&a, member.c_str()), Repetitive(3000));
  // The way the graphics layer takes a packed member: its stream in the image.
  int position = 0, size = 0;
  ASSERT_EQ(FindArchiveFile(&a, member.c_str(), &position, &size), 0);
  EXPECT_EQ(DecompressArchiveData(image.data() + position, nullptr), 3000);
  std::string out(3000, '\0');
  EXPECT_EQ(DecompressArchiveData(image.data() + position, out.data()), 3000);
  EXPECT_EQ(out, Repetitive(3000));
  CloseArchive(&a);
  EXPECT_FALSE(tva::ReadFolder(dir, &root, &error));
}


// The reader folds letter case: two names it cannot tell apart are refused,
// naming both; names that differ beyond a-z (full-width letters, the second
// byte of "ャ" against that of "ア") are packed and found apart.
TEST(ArchivePacker, NamesTheReaderCannotTellApartAreRefused) {
  char tmpl[] = "/tmp/tva-pack-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::filesystem::create_directories(dir + "/Sub");
  std::ofstream(dir + "/Sub/a.txt", std::ios::binary) << "small";
  std::ofstream(dir + "/ｂ.txt", std::ios::binary) << "full-width small";
  std::ofstream(dir + "/Ｂ.txt", std::ios::binary) << "full-width capital";
  std::ofstream(dir + "/ャ.txt", std::ios::binary) << "small ya";
  std::ofstream(dir + "/ア.txt", std::ios::binary) << "a";
  tva::Node root;
  std::string error;
  ASSERT_TRUE(tva::ReadFolder(dir, &root, &error)) << error;
  Bytes image = tva::BuildArchive(root, tva::Options{});
  ArchiveRecord a;
  ClearArchive(&a);
  ASSERT_EQ(OpenArchiveFromMemory(&a, image.data(), static_cast<int>(image.size()), nullptr), 0);
  EXPECT_EQ(ReadMember(&a, platform::Utf8ToCp932("ｂ.txt").c_str()), "full-width small");
  EXPECT_EQ(ReadMember(&a, platform::Utf8ToCp932("Ｂ.txt").c_str()), "full-width capital");
  EXPECT_EQ(ReadMember(&a, platform::Utf8ToCp932("ャ.txt").c_str()), "small ya");
  EXPECT_EQ(ReadMember(&a, platform::Utf8ToCp932("ア.txt").c_str()), "a");
  CloseArchive(&a);
  // a second name in another case, in a folder or at the top (a folder against a file)
  for (const std::string& clash : {std::string("/Sub/A.txt"), std::string("/sub")}) {
    SCOPED_TRACE(clash);
    std::ofstream(dir + clash, std::ios::binary) << "capital";
    tva::Node again;
    EXPECT_FALSE(tva::ReadFolder(dir, &again, &error));
    const std::string first = clash == "/sub" ? dir + "/Sub" : dir + "/Sub/A.txt";
    const std::string second = clash == "/sub" ? dir + "/sub" : dir + "/Sub/a.txt";
    EXPECT_EQ(error, first + " and " + second + " differ only in letter case; the archive's reader would find only one of them");
    std::filesystem::remove(dir + clash);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// The one-pass copy gives what a copy followed by the in-place descramble
// gives, from every place in the key, for lengths around the vector blocks.
TEST(ArchiveScramble, CopyingDescrambleMatchesTheInPlaceOne) {
  unsigned char key[kArchiveKeySize];
  BuildArchiveKey("a key of our own", key);
  std::vector<unsigned char> source(700);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 31 + 7);
  for (std::uint32_t position = 0; position < 2 * kArchiveKeySize; ++position)
    for (int count : {0, 1, 11, 12, 95, 96, 97, 191, 192, 193, 288, 300, 500, 600}) {
      std::vector<unsigned char> want(source.begin() + position, source.begin() + position + count);
      ScrambleArchiveBytes(count, want.data(), position, key);
      std::vector<unsigned char> got(static_cast<std::size_t>(count) + 1, 0xEE);
      CopyScrambledBytes(got.data(), source.data() + position, count, position, key);
      EXPECT_EQ(got.back(), 0xEE) << "wrote past the end: position " << position << " count " << count;
      got.pop_back();
      EXPECT_EQ(got, want) << "position " << position << " count " << count;
    }
}

}  // namespace
