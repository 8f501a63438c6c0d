// Text through the real GDI layer (FreeType over the IPA fonts): a Japanese
// line drawn on each path and compared across them, pinned by a hash per
// path, and the double-byte traps of CP932 rendered as their characters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../graphics/screen_window_fixture.h"
#include "platform/cp932.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/text_drawing.h"

namespace {

class RealText : public ScreenWindowFixture {
 protected:
  std::vector<std::uint32_t> ReadTarget() {
    IntRect all = {0, 0, 640, 480};
    BasicImage image{};
    std::vector<std::uint32_t> out(640 * 480, 0xDEADBEEF);
    if (LockDrawTargetPixels(&all, &image) != 0) return out;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        int r = 0, g = 0, b = 0, a = 0;
        ReadBasicImagePixel(&image, x, y, &r, &g, &b, &a);
        out[static_cast<std::size_t>(y) * 640 + x] = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
      }
    UnlockDrawTargetPixels();
    return out;
  }
  // The scene: one line in each font type, and one vertical line.
  std::vector<std::uint32_t> DrawScene(bool hardware) {
    if (!StartPath(hardware)) return {};
    SetDrawTarget(BackScreen);
    ClearDrawTarget();
    const std::string line = SJIS("吾輩は猫である。名前はまだ無い。ｱｲｳ ソ表");
    const unsigned white = MakeScreenColor(255, 255, 255), red = MakeScreenColor(255, 64, 32);
    int fonts[4] = {CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1),
                    CreateFontToHandle(nullptr, 20, -1, 1, -1, 2, 0, -1, -1),
                    CreateFontToHandle(nullptr, 16, -1, 2, -1, -1, 0, -1, -1),
                    CreateFontToHandle(nullptr, 24, -1, 3, -1, 2, 0, -1, -1)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(fonts[i], -1);
      DrawTextWithHandle(8, 8 + 40 * i, line.c_str(), white, fonts[i], red, 0);
    }
    DrawTextWithHandle(560, 200, SJIS("縦書きの「ソ表」ｱｲ"), white, fonts[0], red, 1);
    DrawTextWithHandle(600, 200, SJIS("縦書き"), white, fonts[1], red, 1);
    std::vector<std::uint32_t> pixels = ReadTarget();
    for (int f : fonts) DestroyFontHandle(f);
    EndPath();
    return pixels;
  }
};

std::uint64_t Fnv1a(const std::vector<std::uint32_t>& pixels) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t p : pixels)
    for (int i = 0; i < 4; ++i) {
      h ^= (p >> (8 * i)) & 255;
      h *= 1099511628211ull;
    }
  return h;
}

TEST_F(RealText, BothPathsPutTheSameGlyphPixels) {
  const std::vector<std::uint32_t> software = DrawScene(false);
  const std::vector<std::uint32_t> direct3d = DrawScene(true);
  ASSERT_EQ(software.size(), direct3d.size());
  // Plain and edged lines (the upper two and the vertical ones) are equal
  // to the pixel. Anti-aliased ones differ by the grey levels' scale (the
  // texture's 4-bit alpha gives 17 a level, the memory cache 16); edged
  // anti-aliased ones also by how the outline's strength is formed (the
  // texture accumulates the neighbours' coverage, the memory cache keeps
  // the strongest).
  int largestGrey = 0, largestGreyEdged = 0, lit = 0;
  std::size_t differing = 0;
  for (std::size_t i = 0; i < software.size(); ++i) {
    if (software[i]) ++lit;
    int d = 0;
    for (int s = 0; s < 24; s += 8)
      d = std::max(d, std::abs(static_cast<int>((software[i] >> s) & 255) - static_cast<int>((direct3d[i] >> s) & 255)));
    if (d == 0) continue;
    ++differing;
    const int y = static_cast<int>(i / 640), x = static_cast<int>(i % 640);
    EXPECT_TRUE(y >= 80 && y < 160) << "plain text differs at " << x << "," << y;
    (y < 120 ? largestGrey : largestGreyEdged) = std::max(y < 120 ? largestGrey : largestGreyEdged, d);
  }
  EXPECT_GT(lit, 2000);
  EXPECT_LE(largestGrey, 16);
  EXPECT_LE(largestGreyEdged, 128);
  std::printf("text across paths: %zu of %d lit pixels differ; largest channel difference %d (grey), %d (grey edged)\n",
              differing, lit, largestGrey, largestGreyEdged);
  // Golden hashes of each path's scene.
  EXPECT_EQ(Fnv1a(software), 6886020810107550379ull) << std::hex << Fnv1a(software);
  EXPECT_EQ(Fnv1a(direct3d), 11298575575367159621ull) << std::hex << Fnv1a(direct3d);
}

TEST_F(RealText, DoubleByteTrapsRenderAsTheirCharacters) {
  ASSERT_TRUE(StartPath(false));
  int font = CreateFontToHandle(nullptr, 16, -1, 0, -1, -1, 0, -1, -1);
  ASSERT_NE(font, -1);
  FontRecord* f = LookupFontRecord(font);
  struct Case {
    const char* utf8;
    int code;    // lookup code
    bool blank;  // a space: no box
    bool wide;   // as wide as "あ", else as wide as "A"
  };
  const Case cases[] = {
      {"ソ", 0x5C83, false, true},  // trail byte 0x5C
      {"表", 0x5C95, false, true},
      {"能", 0x5C94, false, true},
      {"\\", 0x5C, false, false},
      {"ｱ", 0xB1, false, false},  // half-width katakana: one byte
      {"ﾟ", 0xDF, false, false},
      {"あ", 0xA082, false, true},
      {"　", 0x4081, true, true},
      {" ", 0x20, true, false},
      {"A", 0x41, false, false},
  };
  std::string text;
  for (const Case& c : cases) text += SJIS(c.utf8);
  TextCharEntry list[32];
  int count = 0;
  ASSERT_EQ(CacheTextGlyphs(text.c_str(), -1, font, list, &count), 0);
  ASSERT_EQ(count, static_cast<int>(std::size(cases)));
  const int full = f->lookup[0xA082].slot->advance, half = f->lookup[0x41].slot->advance;
  EXPECT_GT(full, half);
  for (int i = 0; i < count; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(TextCharCode(list[i]), c.code) << c.utf8;
    const GlyphSlot* s = f->lookup[c.code].slot;
    ASSERT_NE(s, nullptr) << c.utf8;
    EXPECT_EQ(s->advance, c.wide ? full : half) << c.utf8;
    EXPECT_EQ(s->boxWidth == 0 && s->boxHeight == 0, c.blank) << c.utf8;
  }
  // "ソ" is not the backslash: their boxes differ.
  const GlyphSlot* so = f->lookup[0x5C83].slot;
  const GlyphSlot* backslash = f->lookup[0x5C].slot;
  EXPECT_NE(std::make_pair(so->boxWidth, so->boxHeight), std::make_pair(backslash->boxWidth, backslash->boxHeight));
  DestroyFontHandle(font);
}

}  // namespace
