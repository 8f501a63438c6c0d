// Which face a font name becomes: the Windows Japanese faces stand in as
// Debian's IPA fonts, and a font file added privately is found by its own
// family name. Faces are told apart by the bitmaps of their glyphs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// The 1-bit bitmap of a character in a face, with its metrics in front.
std::vector<BYTE> GlyphOf(const char* face, const char* character, BYTE pitch = FIXED_PITCH) {
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT font = CreateFontA(32, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, NONANTIALIASED_QUALITY, pitch,
                           face);
  HGDIOBJ old = SelectObject(dc, font);
  const auto* s = reinterpret_cast<const unsigned char*>(character);
  UINT code = s[1] ? (static_cast<UINT>(s[0]) << 8) | s[1] : s[0];
  GLYPHMETRICS gm{};
  std::vector<BYTE> out;
  DWORD size = GetGlyphOutlineA(dc, code, GGO_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (size != GDI_ERROR) {
    out.resize(sizeof gm + size);
    GetGlyphOutlineA(dc, code, GGO_BITMAP, &gm, size, out.data() + sizeof gm, &kIdentity);
    std::memcpy(out.data(), &gm, sizeof gm);
  }
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  return out;
}

TEST(FontFaceTest, WindowsJapaneseFacesBecomeTheIpaFonts) {
  struct Case {
    const char* asked;
    const char* face;
  };
  const Case cases[] = {
      {"ＭＳ ゴシック", "IPAGothic"}, {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"ＭＳ 明朝", "IPAMincho"},
      {"ＭＳ Ｐ明朝", "IPAPMincho"},  {"MS Gothic", "IPAGothic"},        {"MS PMincho", "IPAPMincho"},
  };
  // "あ" differs between the gothic and the Mincho faces, and "i" between
  // the fixed and the proportional ones.
  for (const char* ch : {"あ", "i"}) {
    const std::string c = SJIS(ch);
    for (const Case& k : cases) {
      std::vector<BYTE> asked = GlyphOf(SJIS(k.asked), c.c_str());
      ASSERT_FALSE(asked.empty()) << k.asked;
      EXPECT_EQ(asked, GlyphOf(k.face, c.c_str())) << k.asked << " " << ch;
    }
  }
  EXPECT_NE(GlyphOf("IPAGothic", SJIS("あ")), GlyphOf("IPAMincho", SJIS("あ")));
  EXPECT_NE(GlyphOf("IPAGothic", "i"), GlyphOf("IPAPGothic", "i"));
}

// Renames a TrueType font's family in its name table, in place and of the
// same length, so the copy is a face the system does not know.
bool RenameFamily(std::vector<char>& font, const std::string& from, const std::string& to) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(font[at]) << 8 | static_cast<unsigned char>(font[at + 1]));
  };
  auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  if (font.size() < 12) return false;
  unsigned tables = u16(4);
  for (unsigned i = 0; i < tables; ++i) {
    std::size_t rec = 12 + 16 * static_cast<std::size_t>(i);
    if (rec + 16 > font.size()) return false;
    if (std::memcmp(&font[rec], "name", 4) != 0) continue;
    std::size_t off = u32(rec + 8), len = u32(rec + 12);
    if (off + len > font.size()) return false;
    // Plain and UTF-16BE spellings of the name.
    std::string wideFrom, wideTo;
    for (char c : from) wideFrom += std::string{'\0', c};
    for (char c : to) wideTo += std::string{'\0', c};
    int replaced = 0;
    for (auto [f, t] : {std::pair{from, to}, std::pair{wideFrom, wideTo}}) {
      for (std::size_t p = off; p + f.size() <= off + len; ++p)
        if (std::memcmp(&font[p], f.data(), f.size()) == 0) {
          std::memcpy(&font[p], t.data(), t.size());
          ++replaced;
        }
    }
    return replaced > 0;
  }
  return false;
}

TEST(FontFaceTest, PrivateFontIsFoundByItsOwnFamilyName) {
  const char* source = "/usr/share/fonts/opentype/ipafont-mincho/ipam.ttf";
  std::ifstream in(source, std::ios::binary);
  ASSERT_TRUE(in) << "the Mincho font is installed by scripts/deps.sh";
  std::vector<char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(RenameFamily(font, "IPAMincho", "QzvGlyphs"));
  std::string dir = std::filesystem::temp_directory_path() / ("font-face-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = dir + "/renamed.ttf";
  std::ofstream(path, std::ios::binary).write(font.data(), static_cast<std::streamsize>(font.size()));
  std::string windowsPath = "C:" + path;
  for (char& c : windowsPath)
    if (c == '/') c = '\\';

  const std::vector<BYTE> mincho = GlyphOf("IPAMincho", SJIS("あ"));
  // Unknown before it is added: the gothic stand-in answers.
  EXPECT_NE(GlyphOf("QzvGlyphs", SJIS("あ")), mincho);
  ASSERT_EQ(AddFontResourceExA(windowsPath.c_str(), FR_PRIVATE, nullptr), 1);
  EXPECT_EQ(GlyphOf("QzvGlyphs", SJIS("あ")), mincho);
  EXPECT_TRUE(RemoveFontResourceExA(windowsPath.c_str(), FR_PRIVATE, nullptr));
  EXPECT_NE(GlyphOf("QzvGlyphs", SJIS("あ")), mincho);
  std::filesystem::remove_all(dir);
}

}  // namespace
