// GDI fonts over the system's Japanese gothic face: metrics, glyph bitmaps
// in every format, ABC widths, extents, and text drawn into a memory DC
// pixel for pixel where the glyph bitmaps say.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "platform/cp932.h"
#include "platform/win32.h"

namespace {

const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

class FontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dc = CreateCompatibleDC(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kW;
    info.bmiHeader.biHeight = -kH;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &p, nullptr, 0);
    bits = static_cast<DWORD*>(p);
    oldBitmap = SelectObject(dc, bitmap);
  }
  void TearDown() override {
    if (oldFont) SelectObject(dc, oldFont);
    if (font) DeleteObject(font);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  void Use(int height, DWORD quality = NONANTIALIASED_QUALITY, const char* face = SJIS("ＭＳ ゴシック"),
           int weight = FW_NORMAL) {
    if (oldFont) SelectObject(dc, oldFont);
    if (font) DeleteObject(font);
    font = CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, SHIFTJIS_CHARSET, OUT_TT_PRECIS,
                       CLIP_DEFAULT_PRECIS, quality, FIXED_PITCH | FF_MODERN, face);
    ASSERT_NE(font, nullptr);
    oldFont = SelectObject(dc, font);
  }
  // The 1-bit glyph of a code: metrics and rows.
  std::vector<BYTE> Bitmap1(UINT code, GLYPHMETRICS* gm) {
    DWORD size = GetGlyphOutlineA(dc, code, GGO_BITMAP, gm, 0, nullptr, &kIdentity);
    EXPECT_NE(size, GDI_ERROR);
    std::vector<BYTE> buf(size);
    EXPECT_EQ(GetGlyphOutlineA(dc, code, GGO_BITMAP, gm, size, buf.data(), &kIdentity), size);
    return buf;
  }

  static constexpr int kW = 96, kH = 48;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ oldBitmap = nullptr;
  DWORD* bits = nullptr;
  HFONT font = nullptr;
  HGDIOBJ oldFont = nullptr;
};

TEST_F(FontTest, HeightsFollowTheCellOrTheEm) {
  TEXTMETRICA tm{};
  Use(16);
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 16);  // a positive height is the whole cell
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, 16);
  EXPECT_GT(tm.tmAscent, tm.tmDescent);
  EXPECT_EQ(tm.tmCharSet, SHIFTJIS_CHARSET);
  EXPECT_EQ(tm.tmWeight, FW_NORMAL);
  EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
  Use(-20);
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  // A negative height is the em; the rest of the cell is internal leading.
  EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
  EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
  char face[LF_FACESIZE];
  EXPECT_GT(GetTextFaceA(dc, LF_FACESIZE, face), 0);
  EXPECT_STREQ(face, SJIS("ＭＳ ゴシック"));
}

TEST_F(FontTest, GlyphFormatsAgreeAndFullWidthIsTwiceHalfWidth) {
  Use(24);
  GLYPHMETRICS a{}, full{};
  std::vector<BYTE> bitsA = Bitmap1('A', &a);
  ASSERT_GT(a.gmBlackBoxX, 0u);
  // Rows of 1-bit glyphs are padded to 4 bytes.
  EXPECT_EQ(bitsA.size(), ((a.gmBlackBoxX + 31) / 32) * 4 * a.gmBlackBoxY);
  bool any = false;
  for (BYTE b : bitsA) any = any || b;
  EXPECT_TRUE(any);
  // Double-byte codes are lead byte x 256 + trail byte: 0x82A0 is "あ".
  std::vector<BYTE> bitsFull = Bitmap1(0x82A0, &full);
  EXPECT_EQ(full.gmCellIncX, 2 * a.gmCellIncX);
  EXPECT_EQ(full.gmCellIncY, 0);

  for (UINT format : {GGO_GRAY2_BITMAP, GGO_GRAY4_BITMAP, GGO_GRAY8_BITMAP}) {
    SCOPED_TRACE(format);
    int top = format == GGO_GRAY2_BITMAP ? 4 : format == GGO_GRAY4_BITMAP ? 16 : 64;
    GLYPHMETRICS gm{};
    DWORD size = GetGlyphOutlineA(dc, 0x82A0, format, &gm, 0, nullptr, &kIdentity);
    ASSERT_NE(size, GDI_ERROR);
    DWORD pitch = (gm.gmBlackBoxX + 3) & ~3u;
    EXPECT_EQ(size, pitch * gm.gmBlackBoxY);
    std::vector<BYTE> buf(size);
    EXPECT_EQ(GetGlyphOutlineA(dc, 0x82A0, format, &gm, size, buf.data(), &kIdentity), size);
    int maxLevel = 0;
    for (BYTE v : buf) maxLevel = std::max<int>(maxLevel, v);
    EXPECT_EQ(maxLevel, top);  // solid strokes reach the top level, never beyond
    EXPECT_EQ(gm.gmCellIncX, full.gmCellIncX);
    // A buffer too small is refused.
    EXPECT_EQ(GetGlyphOutlineA(dc, 0x82A0, format, &gm, size - 1, buf.data(), &kIdentity), GDI_ERROR);
  }
  // Without a matrix, or with an outline format, there is no answer.
  GLYPHMETRICS gm{};
  EXPECT_EQ(GetGlyphOutlineA(dc, 'A', GGO_BITMAP, &gm, 0, nullptr, nullptr), GDI_ERROR);
  EXPECT_EQ(GetGlyphOutlineA(dc, 'A', GGO_NATIVE, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
}

// Glyphs are kept once rendered: a glyph asked for in another format, with a
// matrix, or from a font made again from the same description comes out as
// if rendered anew.
TEST_F(FontTest, KeptGlyphsAnswerOnlyTheSameFormatAndNoMatrix) {
  Use(24, ANTIALIASED_QUALITY);
  auto grey = [&](const MAT2* m, GLYPHMETRICS* gm) {
    DWORD size = GetGlyphOutlineA(dc, 'L', GGO_GRAY8_BITMAP, gm, 0, nullptr, m);
    EXPECT_NE(size, GDI_ERROR);
    std::vector<BYTE> buf(size);
    EXPECT_EQ(GetGlyphOutlineA(dc, 'L', GGO_GRAY8_BITMAP, gm, size, buf.data(), m), size);
    return buf;
  };
  GLYPHMETRICS mono{};
  Bitmap1('L', &mono);
  GLYPHMETRICS first{};
  const std::vector<BYTE> upright = grey(&kIdentity, &first);
  const MAT2 quarterTurn = {{0, 0}, {0, 1}, {0, -1}, {0, 0}};
  GLYPHMETRICS turned{};
  grey(&quarterTurn, &turned);
  // An upright L is taller than wide; a quarter turn lays it down.
  EXPECT_GT(first.gmBlackBoxY, first.gmBlackBoxX);
  EXPECT_GT(turned.gmBlackBoxX, turned.gmBlackBoxY);
  GLYPHMETRICS again{};
  EXPECT_EQ(grey(&kIdentity, &again), upright);
  EXPECT_EQ(std::memcmp(&again, &first, sizeof again), 0);
  // Grey levels between clear and solid: not the two-level glyph.
  EXPECT_TRUE(std::any_of(upright.begin(), upright.end(), [](BYTE v) { return v > 0 && v < 64; }));

  Use(24, ANTIALIASED_QUALITY);
  GLYPHMETRICS remade{};
  EXPECT_EQ(grey(&kIdentity, &remade), upright);
  EXPECT_EQ(std::memcmp(&remade, &first, sizeof remade), 0);
}

TEST_F(FontTest, BlankGlyphsAreOneClearPixel) {
  Use(16);
  for (UINT code : {0x20u, 0x8140u}) {
    SCOPED_TRACE(code);
    GLYPHMETRICS gm{};
    std::vector<BYTE> buf = Bitmap1(code, &gm);
    EXPECT_EQ(gm.gmBlackBoxX, 1u);
    EXPECT_EQ(gm.gmBlackBoxY, 1u);
    EXPECT_EQ(buf, std::vector<BYTE>(4, 0));
    EXPECT_GT(gm.gmCellIncX, 0);
    ABC abc{};
    ASSERT_TRUE(GetCharABCWidthsA(dc, code, code, &abc));
    EXPECT_EQ(abc.abcA + static_cast<int>(abc.abcB) + abc.abcC, gm.gmCellIncX);
  }
}

TEST_F(FontTest, AbcWidthsAndExtentsAddUpToAdvances) {
  Use(20, ANTIALIASED_QUALITY);
  ABC abc[3]{};
  ASSERT_TRUE(GetCharABCWidthsA(dc, 'A', 'C', abc));
  int sum = 0;
  for (UINT c = 'A'; c <= 'C'; ++c) {
    GLYPHMETRICS gm{};
    ASSERT_NE(GetGlyphOutlineA(dc, c, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity), GDI_ERROR);
    const ABC& w = abc[c - 'A'];
    EXPECT_EQ(w.abcA, gm.gmptGlyphOrigin.x);
    EXPECT_EQ(w.abcB, gm.gmBlackBoxX);
    EXPECT_EQ(w.abcA + static_cast<int>(w.abcB) + w.abcC, gm.gmCellIncX);
    sum += gm.gmCellIncX;
  }
  SIZE size{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "ABC", 3, &size));
  EXPECT_EQ(size.cx, sum);
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  EXPECT_EQ(size.cy, tm.tmHeight);
  // A lead byte at the very end stands alone.
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "\x82", 1, &size));
  EXPECT_FALSE(GetCharABCWidthsA(dc, 'C', 'A', abc));
}

TEST_F(FontTest, TextOutDrawsExactlyTheGlyphBitmaps) {
  Use(24);
  TEXTMETRICA tm{};
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  std::string text = std::string("A") + SJIS("あ");
  for (int mode : {TRANSPARENT, OPAQUE}) {
    SCOPED_TRACE(mode);
    std::fill(bits, bits + kW * kH, 0x00102030u);
    SetTextColor(dc, RGB(255, 0, 0));
    SetBkColor(dc, RGB(0, 0, 255));
    SetBkMode(dc, mode);
    const int x0 = 5, y0 = 3;
    ASSERT_TRUE(TextOutA(dc, x0, y0, text.c_str(), static_cast<int>(text.size())));
    // Expected picture: the glyphs' set bits at their origins from the pen,
    // the cells in the background colour when opaque.
    std::vector<DWORD> expect(kW * kH, 0x00102030u);
    int pen = x0;
    for (UINT code : {UINT('A'), 0x82A0u}) {
      GLYPHMETRICS gm{};
      std::vector<BYTE> g = Bitmap1(code, &gm);
      std::size_t pitch = ((gm.gmBlackBoxX + 31) / 32) * 4;
      if (mode == OPAQUE)
        for (int y = y0; y < y0 + tm.tmHeight; ++y)
          for (int x = pen; x < pen + gm.gmCellIncX; ++x) expect[y * kW + x] = 0x0000FFu;
      for (UINT y = 0; y < gm.gmBlackBoxY; ++y)
        for (UINT x = 0; x < gm.gmBlackBoxX; ++x)
          if (g[y * pitch + x / 8] & (0x80 >> (x % 8)))
            expect[(y0 + tm.tmAscent - gm.gmptGlyphOrigin.y + y) * kW + pen + gm.gmptGlyphOrigin.x + x] =
                0xFF0000u;
      pen += gm.gmCellIncX;
    }
    EXPECT_EQ(std::vector<DWORD>(bits, bits + kW * kH), expect);
  }
}

TEST_F(FontTest, ExtTextOutFillsAndClipsToItsRectangle) {
  Use(24);
  std::fill(bits, bits + kW * kH, 0u);
  SetBkMode(dc, TRANSPARENT);
  SetBkColor(dc, RGB(0, 255, 0));
  SetTextColor(dc, RGB(255, 255, 255));
  RECT r{2, 2, 12, 30};
  ASSERT_TRUE(ExtTextOutA(dc, 0, 0, ETO_OPAQUE | ETO_CLIPPED, &r, "WWWW", 4, nullptr));
  int white = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      DWORD p = bits[y * kW + x];
      bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (inside) {
        EXPECT_TRUE(p == 0x00FF00u || p == 0xFFFFFFu) << x << "," << y;
      } else {
        EXPECT_EQ(p, 0u) << x << "," << y;
      }
      white += p == 0xFFFFFFu;
    }
  EXPECT_GT(white, 0);
  // Per-byte advances: a double-byte character moves by both of its entries.
  SetBkMode(dc, OPAQUE);
  std::fill(bits, bits + kW * kH, 0u);
  std::string text = SJIS("あ") + std::string("A");
  INT dx[3] = {30, 0, 10};
  ASSERT_TRUE(ExtTextOutA(dc, 0, 0, 0, nullptr, text.c_str(), 3, dx));
  EXPECT_EQ(bits[1 * kW + 39], 0x00FF00u);  // the opaque cells span 40 pixels
  EXPECT_EQ(bits[1 * kW + 40], 0u);
}

TEST_F(FontTest, SyntheticBoldWidensStrokes) {
  Use(24, NONANTIALIASED_QUALITY, SJIS("ＭＳ ゴシック"), FW_NORMAL);
  GLYPHMETRICS normal{};
  std::vector<BYTE> n = Bitmap1('l', &normal);
  Use(24, NONANTIALIASED_QUALITY, SJIS("ＭＳ ゴシック"), FW_BOLD);
  GLYPHMETRICS bold{};
  std::vector<BYTE> b = Bitmap1('l', &bold);
  auto count = [](const std::vector<BYTE>& v) {
    int c = 0;
    for (BYTE x : v) c += __builtin_popcount(x);
    return c;
  };
  EXPECT_GT(count(b), count(n));
}

TEST(FontResourceTest, PrivateFontsAddAndRemoveByPath) {
  EXPECT_EQ(AddFontResourceExA("no\\such\\font.ttf", FR_PRIVATE, nullptr), 0);
  EXPECT_FALSE(RemoveFontResourceExA("no\\such\\font.ttf", FR_PRIVATE, nullptr));
  const char* ipa = "C:\\usr\\share\\fonts\\opentype\\ipafont-gothic\\ipag.ttf";
  ASSERT_EQ(AddFontResourceExA(ipa, FR_PRIVATE, nullptr), 1);
  // Its Japanese family name finds it.
  HDC dc = CreateCompatibleDC(nullptr);
  HFONT f = CreateFontA(16, 0, 0, 0, 0, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, SJIS("IPAゴシック"));
  HGDIOBJ old = SelectObject(dc, f);
  TEXTMETRICA tm{};
  EXPECT_TRUE(GetTextMetricsA(dc, &tm));
  SelectObject(dc, old);
  DeleteObject(f);
  DeleteDC(dc);
  EXPECT_TRUE(RemoveFontResourceExA(ipa, FR_PRIVATE, nullptr));
  EXPECT_FALSE(RemoveFontResourceExA(ipa, FR_PRIVATE, nullptr));
  // A file that is not a font is refused.
  EXPECT_EQ(AddFontResourceExA("C:\\etc\\passwd", FR_PRIVATE, nullptr), 0);
}

// The fonts a system ships, as a player's folder may hold them: each that
// FreeType opens is taken whole, whatever its tables' order or kind
// (TrueType outlines, CFF outlines, bitmaps).
TEST(FontResourceTest, EveryInstalledFontIsTaken) {
  int tried = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts", error)) {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".ttf" && ext != ".otf" && ext != ".ttc" && ext != ".otc")) continue;
    std::string windows = "C:" + entry.path().string();
    std::replace(windows.begin(), windows.end(), '/', '\\');
    EXPECT_GE(AddFontResourceExA(windows.c_str(), FR_PRIVATE, nullptr), 1) << entry.path();
    RemoveFontResourceExA(windows.c_str(), FR_PRIVATE, nullptr);
    ++tried;
  }
  if (tried == 0) GTEST_SKIP() << "no fonts under /usr/share/fonts";
}

std::uint32_t Be32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<unsigned char>(b[at + 3]);
}

void PutBe32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A collection holding one font, made from a plain one: its header ahead of
// the font, every table moved by the header's size.
std::string OneFontCollection(const std::string& font) {
  const std::uint32_t shift = 16;
  std::string out = font;
  const std::size_t tables = static_cast<unsigned char>(font[4]) << 8 | static_cast<unsigned char>(font[5]);
  for (std::size_t i = 0; i < tables; ++i) PutBe32(out, 12 + i * 16 + 8, Be32(font, 12 + i * 16 + 8) + shift);
  std::string head(shift, '\0');
  head.replace(0, 4, "ttcf");
  PutBe32(head, 4, 0x00010000u);
  PutBe32(head, 8, 1);
  PutBe32(head, 12, shift);
  return head + out;
}

// Where the last table ends, in a font whose directory starts at `at`.
std::uint64_t TablesEnd(const std::string& b, std::size_t at) {
  const std::size_t tables = static_cast<unsigned char>(b[at + 4]) << 8 | static_cast<unsigned char>(b[at + 5]);
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t r = at + 12 + i * 16;
    end = std::max<std::uint64_t>(end, std::uint64_t{Be32(b, r + 8)} + Be32(b, r + 12));
  }
  return end;
}

// A file cut exactly where its last table ends is whole; one byte short of
// it is not. So for a plain font and for a collection.
TEST(FontResourceTest, FontsCutAtTheirLastTableAreTakenAndOneByteShortAreNot) {
  std::ifstream in("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(plain.size(), 1000u);
  const std::string collection = OneFontCollection(plain);
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t directory;
  } cases[] = {{"plain", plain, 0}, {"collection", collection, 16}};
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("font-cut-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    const std::uint64_t end = TablesEnd(c.bytes, c.directory);
    ASSERT_LE(end, c.bytes.size()) << c.what;
    for (const auto& [cut, taken] : {std::pair{c.bytes.size(), true}, std::pair<std::size_t, bool>{end, true},
                                     std::pair<std::size_t, bool>{end - 1, false}}) {
      const std::filesystem::path file = folder / "font.ttc";
      std::ofstream(file, std::ios::binary | std::ios::trunc).write(c.bytes.data(), static_cast<std::streamsize>(cut));
      std::string windows = "C:" + file.string();
      std::replace(windows.begin(), windows.end(), '/', '\\');
      EXPECT_EQ(AddFontResourceExA(windows.c_str(), FR_PRIVATE, nullptr) >= 1, taken) << c.what << " cut at " << cut;
      RemoveFontResourceExA(windows.c_str(), FR_PRIVATE, nullptr);
    }
  }
  std::filesystem::remove_all(folder);
}

// A collection of many fonts sharing one set of tables (each with its own
// directory): its first 64 fonts are taken, and refused all together where
// the last of them names a table past the end.
TEST(FontResourceTest, ACollectionIsTakenUpTo64FontsAndRefusedWhereOneOfThemIsCut) {
  std::ifstream in("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", std::ios::binary);
  const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(plain.size(), 1000u);
  const std::size_t tables = static_cast<unsigned char>(plain[4]) << 8 | static_cast<unsigned char>(plain[5]);
  const std::size_t directory = 12 + tables * 16;
  for (const std::uint32_t fonts : {2u, 64u, 65u, 200u}) {
    for (const bool cut : {false, true}) {
      // The header, the directories one after another, then the tables.
      const std::uint32_t head = 12 + 4 * fonts;
      const std::uint32_t shift = head + static_cast<std::uint32_t>(directory) * (fonts - 1);
      std::string file(head, '\0');
      file.replace(0, 4, "ttcf");
      PutBe32(file, 4, 0x00010000u);
      PutBe32(file, 8, fonts);
      std::string dir = plain.substr(0, directory);
      for (std::size_t t = 0; t < tables; ++t) PutBe32(dir, 12 + t * 16 + 8, Be32(plain, 12 + t * 16 + 8) + shift);
      for (std::uint32_t k = 0; k < fonts; ++k) {
        PutBe32(file, 12 + 4 * k, static_cast<std::uint32_t>(file.size()));
        std::string d = dir;
        if (cut && k + 1 == std::min(fonts, 64u)) PutBe32(d, 12 + 8, 0x7FFFFFF0u);
        file += d;
      }
      file += plain.substr(directory);
      const std::filesystem::path folder =
          std::filesystem::temp_directory_path() / ("font-many-" + std::to_string(::getpid()));
      std::filesystem::create_directories(folder);
      const std::filesystem::path path = folder / "many.ttc";
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));
      std::string windows = "C:" + path.string();
      std::replace(windows.begin(), windows.end(), '/', '\\');
      const int added = AddFontResourceExA(windows.c_str(), FR_PRIVATE, nullptr);
      if (cut)
        EXPECT_EQ(added, 0) << fonts << " fonts";
      else
        EXPECT_EQ(added, static_cast<int>(std::min(fonts, 64u))) << fonts << " fonts";
      RemoveFontResourceExA(windows.c_str(), FR_PRIVATE, nullptr);
      std::filesystem::remove_all(folder);
    }
  }
}

}  // namespace
