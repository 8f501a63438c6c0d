// The line kernel: pixels against a slow reference, clipping at every edge,
// and the pixel arithmetic of each blend mode in both formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "../softrender/memimg_fixtures.h"
#include "tarvo/additions/soft_lines.h"
#include "tarvo/softrender/blit.h"

namespace {

using fixtures::Img;
using Pixel = std::pair<int, int>;

constexpr uint32_t kPlain = 0xFFFFFF;

// Every pixel that differs from the background 0.
std::set<Pixel> Drawn(const Img& img) {
  std::set<Pixel> out;
  for (int y = 0; y < img.m.height; ++y)
    for (int x = 0; x < img.m.width; ++x)
      if (img.get(x, y) != 0) out.insert({x, y});
  return out;
}

// The unclipped line as the stepping rule defines it: pixel k is k along
// the major axis and floor(k * minor / major) along the minor one.
std::set<Pixel> Reference(int x1, int y1, int x2, int y2) {
  std::set<Pixel> out;
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  const int64_t ax = std::llabs(dx), ay = std::llabs(dy);
  const int sx = dx >= 0 ? 1 : -1, sy = dy >= 0 ? 1 : -1;
  const int64_t major = std::max(ax, ay), minor = std::min(ax, ay);
  for (int64_t k = 0; k < major; ++k) {
    const int64_t m = k * minor / major;
    if (ax >= ay) out.insert({int(x1 + sx * k), int(y1 + sy * m)});
    else out.insert({int(x1 + sx * m), int(y1 + sy * k)});
  }
  return out;
}

// The line as drawn into the area [L, R) x [T, B): the end points moved
// onto the area's edges along the line (the first onto the first row or
// column inside, the second, which is not drawn, onto the first outside),
// clamped, then stepped as above.
std::set<Pixel> ClippedReference(int x1, int y1, int x2, int y2, const IntRect& a) {
  const int L = a.left, T = a.top, R = a.right, B = a.bottom;
  if (std::max(y1, y2) < T || std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(x1, x2) < L) return {};
  const double ky = x1 == x2 ? 0.0 : double(y2 - y1) / double(x2 - x1);
  const double kx = y1 == y2 ? 0.0 : double(x2 - x1) / double(y2 - y1);
  const double by = y1 - ky * x1, bx = x1 - kx * y1;
  auto yAt = [&](int x) { return int(by + ky * x); };
  auto xAt = [&](int y) { return int(bx + kx * y); };
  if (x1 < L) x1 = L, y1 = yAt(L);
  else if (x1 >= R) x1 = R - 1, y1 = yAt(R - 1);
  if (x2 < L) x2 = L - 1, y2 = yAt(L - 1);
  else if (x2 >= R) x2 = R, y2 = yAt(R);
  if (y1 < T) x1 = xAt(T), y1 = T;
  else if (y1 >= B) x1 = xAt(B - 1), y1 = B - 1;
  if (y2 < T) x2 = xAt(T - 1), y2 = T - 1;
  else if (y2 >= B) x2 = xAt(B), y2 = B;
  x1 = std::clamp(x1, L, R - 1), y1 = std::clamp(y1, T, B - 1);
  x2 = std::clamp(x2, L - 1, R), y2 = std::clamp(y2, T - 1, B);
  return Reference(x1, y1, x2, y2);
}

class SoftLines : public ::testing::Test {
 protected:
  void SetUp() override { fixtures::EnsureTables(); }
};

TEST_F(SoftLines, PixelsOfShortLinesAndClippedEnds) {
  struct Case {
    int x1, y1, x2, y2;
    std::set<Pixel> pixels;
  };
  std::set<Pixel> clippedLeft, clippedRight;
  for (int x = 0; x <= 9; ++x) clippedLeft.insert({x, 5});
  for (int x = 630; x <= 639; ++x) clippedRight.insert({x, 5});
  std::set<Pixel> clippedLeftwards;
  for (int x = 0; x <= 10; ++x) clippedLeftwards.insert({x, 5});
  std::set<Pixel> clippedUpwards;
  for (int y = 0; y <= 10; ++y) clippedUpwards.insert({5, y});
  const Case cases[] = {
      {0, 0, 3, 0, {{0, 0}, {1, 0}, {2, 0}}},
      {3, 0, 0, 0, {{3, 0}, {2, 0}, {1, 0}}},
      {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {5, 5, 5, 5, {}},
      {7, 2, 7, 6, {{7, 2}, {7, 3}, {7, 4}, {7, 5}}},
      {7, 6, 7, 2, {{7, 6}, {7, 5}, {7, 4}, {7, 3}}},
      {-10, 5, 10, 5, clippedLeft},
      {630, 5, 700, 5, clippedRight},
      // Leaving through the left edge: column 0 is drawn, the end just outside.
      {10, 5, -10, 5, clippedLeftwards},
      // And through the top: row 0 is drawn.
      {5, 10, 5, -10, clippedUpwards},
      {-50, -50, -1, -1, {}},
      {640, 5, 700, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2);
    for (int kind : {MemImgKind16, MemImgKind32}) {
      Img img;
      fixtures::Setup(img, kind, 640, 16);
      fixtures::Settings(0, 255, kPlain, {0, 0, 640, 480});
      SoftDrawLine(&img.m, c.x1, c.y1, c.x2, c.y2, kind == MemImgKind32 ? 0xFFFFFF : 0xFFFF);
      EXPECT_EQ(Drawn(img), c.pixels) << "kind " << kind;
    }
  }
}

TEST_F(SoftLines, RandomLinesMatchTheReferenceInsideAndClipped) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> coord(-40, 80), near(3, 38);
  const IntRect area{5, 3, 37, 29};
  int inside = 0, leaving[4] = {};
  for (int i = 0; i < 4000; ++i) {
    // Every other line with its ends near the area, so many lie inside it.
    auto& d = i % 2 ? near : coord;
    const int x1 = d(rng), y1 = d(rng), x2 = d(rng), y2 = d(rng);
    Img img;
    fixtures::Setup(img, MemImgKind32, 48, 40);
    fixtures::Settings(0, 255, kPlain, area);
    SoftDrawLine(&img.m, x1, y1, x2, y2, 0xFFFFFF);
    const std::set<Pixel> got = Drawn(img);
    for (const Pixel& p : got) {
      ASSERT_TRUE(p.first >= area.left && p.first < area.right && p.second >= area.top && p.second < area.bottom)
          << x1 << "," << y1 << " -> " << x2 << "," << y2 << " drew " << p.first << "," << p.second;
    }
    const bool whollyInside = std::min(x1, x2) >= area.left && std::max(x1, x2) < area.right &&
                              std::min(y1, y2) >= area.top && std::max(y1, y2) < area.bottom;
    if (whollyInside) {
      ++inside;
      ASSERT_EQ(got, Reference(x1, y1, x2, y2)) << x1 << "," << y1 << " -> " << x2 << "," << y2;
    }
    // Lines leaving through any edge, either end outside.
    ASSERT_EQ(got, ClippedReference(x1, y1, x2, y2, area)) << x1 << "," << y1 << " -> " << x2 << "," << y2;
    if (x1 >= area.left && x1 < area.right && y1 >= area.top && y1 < area.bottom) {
      leaving[0] += x2 < area.left, leaving[1] += x2 >= area.right;
      leaving[2] += y2 < area.top, leaving[3] += y2 >= area.bottom;
    }
  }
  EXPECT_GT(inside, 300);
  for (int edge = 0; edge < 4; ++edge) EXPECT_GT(leaving[edge], 30) << "edge " << edge;
}

TEST_F(SoftLines, ExtremeCoordinatesStayInsideTheArea) {
  const int big = 2147483647, small = -2147483647 - 1;
  const int ends[][4] = {{small, small, big, big}, {big, 0, small, 7}, {3, small, 4, big}, {small, 5, big, 6}};
  for (const auto& e : ends) {
    Img img;
    fixtures::Setup(img, MemImgKind16, 32, 16);
    fixtures::Settings(0, 255, kPlain, {0, 0, 32, 16});
    SoftDrawLine(&img.m, e[0], e[1], e[2], e[3], 0xFFFF);
    for (const Pixel& p : Drawn(img)) {
      EXPECT_TRUE(p.first >= 0 && p.first < 32 && p.second >= 0 && p.second < 16);
    }
  }
}

// One pixel drawn over d in a mode: the line (0, 0) -> (1, 0).
uint32_t OnePixel(int kind, int mode, int p, uint32_t bright, uint32_t d, uint32_t c) {
  Img img;
  fixtures::Setup(img, kind, 4, 1);
  img.set(0, 0, d);
  fixtures::Settings(mode, p, bright, {0, 0, 4, 1});
  SoftDrawLine(&img.m, 0, 0, 1, 0, static_cast<int>(c));
  EXPECT_EQ(img.get(1, 0), 0u) << "the end point is not drawn";
  return img.get(0, 0);
}

TEST_F(SoftLines, BlendArithmeticOfEveryModeInBothFormats) {
  struct Case {
    const char* what;
    int kind, mode, p;
    uint32_t bright, d, c, want;
  };
  const Case cases[] = {
      // Store: the whole 32-bit word, fourth byte included.
      {"mode 0", MemImgKind32, 0, 0, kPlain, 0x00123456, 0xAB102030, 0xAB102030},
      {"mode 1 at 255 stores", MemImgKind32, 1, 255, kPlain, 0x00123456, 0xAB102030, 0xAB102030},
      {"bright 0x80 on white", MemImgKind32, 0, 255, 0x808080, 0, 0xFFFFFF, 0x7F7F7F},
      {"bright keeps the fourth byte", MemImgKind32, 0, 255, 0x408020, 0x00123456, 0xAB80FF40, 0xAB207F08},
      {"bright on RGB565", MemImgKind16, 0, 255, 0x808080, 0, 0xFFFF, 0x7BEF},
      // Mode 1: d + floor((c - d) p / 256).
      {"mode 1 up", MemImgKind32, 1, 128, kPlain, 0x000000, 0xFFFFFF, 0x7F7F7F},
      {"mode 1 down floors", MemImgKind32, 1, 128, kPlain, 0xFFFFFF, 0x000000, 0x7F7F7F},
      {"mode 1 p 0", MemImgKind32, 1, 0, kPlain, 0x112233, 0xFFFFFF, 0x112233},
      {"mode 1 RGB565", MemImgKind16, 1, 128, kPlain, 0x0000, 0xFFFF, (15 << 11) | (31 << 5) | 15},
      // Mode 2: saturating add of the weighted colour (red's carry lands in
      // the fourth byte).
      {"mode 2 saturates", MemImgKind32, 2, 255, kPlain, 0x80F010, 0x80F010, 0x1FFFF20},
      {"mode 2 half", MemImgKind32, 2, 128, kPlain, 0x000000, 0xFF0000, 0x800000},
      {"mode 2 p 0", MemImgKind32, 2, 0, kPlain, 0x010101, 0xFFFFFF, 0x010101},
      // Mode 3: floor at 0, the fourth byte cleared.
      {"mode 3 floors", MemImgKind32, 3, 255, kPlain, 0xFF102030, 0x204010, 0x00000020},
      {"mode 3 p 0", MemImgKind32, 3, 0, kPlain, 0x102030, 0x102030, 0x102030},
      // Mode 4: (d c) >> 8; RGB565 red and blue >> 5, green >> 6.
      {"mode 4", MemImgKind32, 4, 255, kPlain, 0x804020, 0xFF8040, 0x7F2008},
      {"mode 4 RGB565", MemImgKind16, 4, 255, kPlain, 0xFFFF, (16 << 11) | (32 << 5) | 8,
       (15 << 11) | (31 << 5) | 7},
      // Mode 10: the inverted colour, then mode 1.
      {"mode 10", MemImgKind32, 10, 128, kPlain, 0x000000, 0x000000, 0x7F7F7F},
      {"mode 10 p 0", MemImgKind32, 10, 0, kPlain, 0x123456, 0x000000, 0x123456},
      // Mode 11: m = (d c) >> 8, then the lerp towards m.
      {"mode 11", MemImgKind32, 11, 128, kPlain, 0x808080, 0x000000, 0x404040},
      // Modes 5-9 and others draw nothing.
      {"mode 5", MemImgKind32, 5, 255, kPlain, 0x123456, 0xFFFFFF, 0x123456},
      {"mode 9", MemImgKind32, 9, 255, kPlain, 0x123456, 0xFFFFFF, 0x123456},
      {"mode 12", MemImgKind32, 12, 255, kPlain, 0x123456, 0xFFFFFF, 0x123456},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OnePixel(c.kind, c.mode, c.p, c.bright, c.d, c.c), c.want) << c.what << std::hex;
}

// Modes 2, 3 and 4 share their formulas with the rectangle fill: a pixel
// of a line equals the same pixel filled, in both formats and with a bright
// colour.
TEST_F(SoftLines, AddSubtractAndMultiplyMatchTheFillKernel) {
  std::mt19937 rng(11);
  for (int kind : {MemImgKind16, MemImgKind32}) {
    const uint32_t mask = kind == MemImgKind32 ? 0xFFFFFF : 0xFFFF;
    for (int mode : {2, 3, 4}) {
      for (int i = 0; i < 200; ++i) {
        const uint32_t d = rng() & mask, c = rng() & mask, bright = i % 2 ? kPlain : (rng() & 0xFFFFFF);
        const int p = 1 + static_cast<int>(rng() % 255);
        Img filled;
        fixtures::Setup(filled, kind, 1, 1);
        filled.set(0, 0, d);
        fixtures::Settings(mode, p, bright, {0, 0, 1, 1});
        PaintMemImgRect(&filled.m, nullptr, c);
        ASSERT_EQ(OnePixel(kind, mode, p, bright, d, c), filled.get(0, 0))
            << "kind " << kind << " mode " << mode << " p " << p << std::hex << " d " << d << " c " << c;
      }
    }
  }
}

TEST_F(SoftLines, RecordsDrawInOrderAndUnsupportedImagesStayUntouched) {
  Img img;
  fixtures::Setup(img, MemImgKind32, 8, 4);
  fixtures::Settings(0, 255, kPlain, {0, 0, 8, 4});
  // The second line paints over the first one's shared pixel.
  const LineRecord lines[2] = {{0, 1, 4, 1, 0x111111, 0}, {2, 1, 6, 1, 0x222222, 0}};
  SoftDrawLines(&img.m, lines, 0);
  SoftDrawLines(&img.m, lines, -3);
  EXPECT_TRUE(Drawn(img).empty());
  SoftDrawLines(&img.m, lines, 2);
  EXPECT_EQ(img.get(1, 1), 0x111111u);
  EXPECT_EQ(img.get(2, 1), 0x222222u);
  EXPECT_EQ(img.get(5, 1), 0x222222u);
  EXPECT_EQ(img.get(6, 1), 0u);

  Img channel;
  fixtures::Setup(channel, MemImgKindChannel8, 8, 4);
  SoftDrawLine(&channel.m, 0, 0, 7, 0, 0xFF);
  EXPECT_TRUE(Drawn(channel).empty());
  Img palettized;
  fixtures::Setup(palettized, MemImgKind16, 8, 4, 1);
  SoftDrawLine(&palettized.m, 0, 0, 8, 0, 0xFFFF);
  EXPECT_TRUE(Drawn(palettized).empty());
  MEMIMG invalid{};
  SoftDrawLine(&invalid, 0, 0, 4, 0, 1);
}

}  // namespace
