// Triangle kernel: coverage and clipping of the span walk, the refusals,
// and worked pixel examples of every blend mode, one table per mode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "memimg_fixtures.h"
#include "tarvo/softrender/pixel_ops.h"
#include "tarvo/softrender/triangle.h"

namespace {

using fixtures::Img;

// A draw area of 2^20 by 2^20, far larger than any image here, so clipping comes from the
// destination alone.
const IntRect kAll{0, 0, 1 << 20, 1 << 20};

// Pixels of dest that differ from `background`.
int CountChanged(const Img& img, uint32_t background) {
  int n = 0;
  for (int y = 0; y < img.m.height; ++y)
    for (int x = 0; x < img.m.width; ++x) n += img.get(x, y) != background;
  return n;
}

// Draws one flat-coloured triangle with no source, no blend image, transparency off and color as
// the last argument. Vertices are {x, y, u, v}.
void Flat(Img& dest, TriangleVertex a, TriangleVertex b, TriangleVertex c, uint32_t color) {
  const TriangleVertex v[3] = {a, b, c};
  RenderMemImgTriangle(&dest.m, nullptr, v, 0, nullptr, color);
}

class TriangleGeometry : public ::testing::Test {
 protected:
  // Every test of the fixture starts in mode 0 with p 255 and a white bright colour over kAll.
  void SetUp() override {
    fixtures::EnsureTables();
    fixtures::Settings(0, 255, 0xFFFFFF, kAll);
  }
};

// The triangle (0,0), (10,0), (0,10) is expected to fill row y from x = 0 to 10 - y inclusive for
// y 0 to 9, and nothing on row 10: 11 + 10 + ... + 2 = 65 pixels.
TEST_F(TriangleGeometry, FlatTriangleCoversInclusiveSpansAndNotTheBottomRow) {
  Img dest;
  fixtures::Setup(dest, MemImgKind32, 16, 16);
  Flat(dest, {0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}, 0xFF00FF00u);
  EXPECT_EQ(CountChanged(dest, 0), 65);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      EXPECT_EQ(dest.get(x, y), (y < 10 && x <= 10 - y) ? 0xFF00FF00u : 0u) << x << ',' << y;
}

TEST_F(TriangleGeometry, DegenerateTrianglesDrawNothing) {
  // Each case has zero area.
  const TriangleVertex cases[][3] = {
      {{1, 1, 0, 0}, {5, 5, 0, 0}, {9, 9, 0, 0}},    // collinear
      {{3, 3, 0, 0}, {3, 3, 0, 0}, {8, 2, 0, 0}},    // two coincide
      {{4, 4, 0, 0}, {4, 4, 0, 0}, {4, 4, 0, 0}},    // a single point
      {{0, 5, 0, 0}, {7, 5, 0, 0}, {12, 5, 0, 0}},   // one row
      {{6, 0, 0, 0}, {6, 4, 0, 0}, {6, 11, 0, 0}},   // one column
  };
  Img dest, src;
  fixtures::Setup(dest, MemImgKind16, 16, 16);
  fixtures::Setup(src, MemImgKind16, 4, 4);
  src.fill(0x1234);
  for (const auto& v : cases) {
    // Each case is drawn both flat and textured; neither draw may touch the image.
    RenderMemImgTriangle(&dest.m, nullptr, v, 0, nullptr, 0xFFFF);
    RenderMemImgTriangle(&dest.m, &src.m, v, 0, nullptr, 0);
  }
  EXPECT_EQ(CountChanged(dest, 0), 0);
}

// Rounding down: a triangle reaching above or left of the image keeps its
// rows and columns, and no row is walked twice.
TEST_F(TriangleGeometry, NegativeCoordinatesKeepTheirRowsAndColumns) {
  Img a, b;
  fixtures::Setup(a, MemImgKind32, 20, 20);
  fixtures::Setup(b, MemImgKind32, 20, 20);
  // b is a with every vertex one row higher, so b's row y must equal a's row y + 1 for y 0 to 18.
  Flat(a, {0, 0, 0, 0}, {10, 0, 0, 0}, {0, 10, 0, 0}, 1);
  Flat(b, {0, -1, 0, 0}, {10, -1, 0, 0}, {0, 9, 0, 0}, 1);
  for (int y = 0; y < 19; ++y)
    for (int x = 0; x < 20; ++x) EXPECT_EQ(b.get(x, y), a.get(x, y + 1)) << x << ',' << y;

  // Wholly left of column 0: nothing, not the pixel (0, 0).
  Img c;
  fixtures::Setup(c, MemImgKind32, 8, 8);
  // The triangle spans x from -10 to -1, wholly left of column 0.
  Flat(c, {-10, 0, 0, 0}, {-1, 0, 0, 0}, {-10, 10, 0, 0}, 1);
  EXPECT_EQ(CountChanged(c, 0), 0);

  // Top above row 0, middle vertex on the left at or below row 0: with an
  // adding mode every covered pixel is added to exactly once.
  fixtures::Settings(2, 255, 0xFFFFFF, kAll);
  for (int midY : {0, 1, 3}) {
    Img d;
    fixtures::Setup(d, MemImgKind32, 16, 16);
    Flat(d, {5, -3, 0, 0}, {0, midY, 0, 0}, {9, 12, 0, 0}, 1);
    int ones = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        EXPECT_LE(d.get(x, y), 1u) << midY << ": " << x << ',' << y;
        ones += d.get(x, y) == 1;
      }
    EXPECT_GT(ones, 20);
  }
}

// A quad drawn as two triangles with the graph's corners as (u, v): every
// pixel takes its own texel, also when the quad starts off the image, and the
// right and bottom edges (u = width, v = height) draw nothing.
TEST_F(TriangleGeometry, QuadMapsTexelsWithoutShift) {
  // Nine placements: three off the top edge and three off the left.
  for (int ox : {0, -2, 3})
    for (int oy : {0, -3, 2}) {
      Img dest, src;
      fixtures::Setup(dest, MemImgKind32, 12, 12);
      dest.fill(0xEEEEEEEE);
      fixtures::Setup(src, MemImgKind32, 6, 5);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) src.set(x, y, 0x01000000u * (y + 1) + x + 1);
      // Corner u and v equal the source's 6 by 5 size; t1 and t2 share the diagonal from q[1] to
      // q[2].
      const TriangleVertex q[4] = {{ox, oy, 0, 0}, {ox + 6, oy, 6, 0}, {ox, oy + 5, 0, 5}, {ox + 6, oy + 5, 6, 5}};
      const TriangleVertex t1[3] = {q[0], q[1], q[2]}, t2[3] = {q[1], q[2], q[3]};
      RenderMemImgTriangle(&dest.m, &src.m, t1, 0, nullptr, 0);
      RenderMemImgTriangle(&dest.m, &src.m, t2, 0, nullptr, 0);
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x) {
          const int sx = x - ox, sy = y - oy;
          // Pixel (x, y) must hold texel (x - ox, y - oy) when that lies in the source, else the
          // 0xEEEEEEEE background.
          const uint32_t want = (sx >= 0 && sx < 6 && sy >= 0 && sy < 5) ? src.get(sx, sy) : 0xEEEEEEEEu;
          EXPECT_EQ(dest.get(x, y), want) << ox << ',' << oy << " at " << x << ',' << y;
        }
    }
}

TEST_F(TriangleGeometry, ClipsToDrawAreaAndDestination) {
  Img dest;
  fixtures::Setup(dest, MemImgKind16, 10, 10);
  // The area's left and top are inclusive, its right and bottom exclusive: the expected pixels are
  // x 2 to 6 and y 3 to 5, 15 in all.
  fixtures::Settings(0, 255, 0xFFFFFF, IntRect{2, 3, 7, 6});
  Flat(dest, {-5, -5, 0, 0}, {30, -5, 0, 0}, {-5, 30, 0, 0}, 0xABCD);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(dest.get(x, y), (x >= 2 && x < 7 && y >= 3 && y < 6) ? 0xABCDu : 0u) << x << ',' << y;
  // A draw area larger than the image stops at its edges.
  fixtures::Settings(0, 255, 0xFFFFFF, IntRect{-100, -100, 1000, 1000});
  // This triangle covers the whole 10 by 10 image, so every pixel must become 0x1111.
  Flat(dest, {-50, -50, 0, 0}, {80, -50, 0, 0}, {-50, 80, 0, 0}, 0x1111);
  EXPECT_EQ(CountChanged(dest, 0x1111), 0);
}

TEST_F(TriangleGeometry, LongEdgesNeitherOverflowNorLoop) {
  Img dest;
  fixtures::Setup(dest, MemImgKind32, 16, 16);
  // Rows and columns of 12000 pixels: the left edge is x = y.
  Flat(dest, {-6000, -6000, 0, 0}, {6000, -6000, 0, 0}, {6000, 6000, 0, 0}, 7);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(dest.get(x, y), x >= y ? 7u : 0u) << x << ',' << y;
  // Coordinates no screen can mean are refused.
  Img other;
  fixtures::Setup(other, MemImgKind32, 16, 16);
  // Two triangles with coordinates near 2^30 and at the int32 limits; both must leave the image at
  // 0.
  Flat(other, {-(1 << 30), -(1 << 30), 0, 0}, {1 << 30, 0, 0, 0}, {0, 1 << 30, 0, 0}, 7);
  Flat(other, {INT32_MIN, 0, 0, 0}, {INT32_MAX, 5, 0, 0}, {0, INT32_MAX, 0, 0}, 7);
  EXPECT_EQ(CountChanged(other, 0), 0);
  // A texture gradient too steep for 14.18 is held, not undefined.
  Img src;
  fixtures::Setup(src, MemImgKind32, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src.set(x, y, 0x100000u * (x + 1) + 0x10u * (y + 1));
  // u grows by 100000 per column and v falls by 100000 per row.
  const TriangleVertex steep[3] = {{0, 0, 0, 0}, {1, 0, 100000, 0}, {0, 1, 0, -100000}};
  RenderMemImgTriangle(&other.m, &src.m, steep, 0, nullptr, 0);
  // The corner pixel takes the texel at its own corner; the pixel next to it
  // steps beyond the picture, where nothing is read.
  EXPECT_EQ(other.get(0, 0), src.get(0, 0));
  // Only (0, 0) is expected to change.
  EXPECT_EQ(CountChanged(other, 0), 1);
}

TEST_F(TriangleGeometry, RefusedCallsDrawNothing) {
  Img d32, d16, src16, pal, alpha;
  fixtures::Setup(d32, MemImgKind32, 8, 8);
  fixtures::Setup(d16, MemImgKind16, 8, 8);
  fixtures::Setup(src16, MemImgKind16, 8, 8);
  src16.fill(0xFFFF);
  fixtures::Setup(pal, MemImgKind32, 8, 8, 1);
  fixtures::Setup(alpha, MemImgKind32, 8, 8, 0, 1);
  // Corners (0,0), (8,0), (0,8) with matching u and v, covering the upper-left half of each 8 by 8
  // image.
  const TriangleVertex v[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 8}};
  // Each of these three calls is expected to draw nothing: a 16-bit source on a 32-bit
  // destination, then flat fills on a palettized and on an alpha destination.
  RenderMemImgTriangle(&d32.m, &src16.m, v, 0, nullptr, 0);  // another kind
  RenderMemImgTriangle(&pal.m, nullptr, v, 0, nullptr, 5);
  RenderMemImgTriangle(&alpha.m, nullptr, v, 0, nullptr, 5);
  EXPECT_EQ(CountChanged(d32, 0), 0);
  EXPECT_EQ(CountChanged(pal, 0), 0);
  EXPECT_EQ(CountChanged(alpha, 0), 0);
  // Modes 5 to 9, 12 and -1 are all expected to draw nothing on a 16-bit image, textured or flat.
  // d16 is checked once, after all fourteen calls.
  for (int mode : {5, 6, 7, 8, 9, 12, -1}) {
    fixtures::Settings(mode, 128, 0xFFFFFF, kAll);
    RenderMemImgTriangle(&d16.m, &src16.m, v, 0, nullptr, 0);
    RenderMemImgTriangle(&d16.m, nullptr, v, 0, nullptr, 0x1234);
  }
  EXPECT_EQ(CountChanged(d16, 0), 0);
}

TEST_F(TriangleGeometry, BlendImageSmallerThanSourceDrawsOnlyWhereItReaches) {
  Img dest, src, blend;
  fixtures::Setup(dest, MemImgKind32, 8, 8);
  fixtures::Setup(src, MemImgKind32, 8, 8);
  src.fill(0x00FFFFFF);
  // A 3 by 2 blend image of weight 255 over an 8 by 8 source: only the pixels it reaches, x below
  // 3 and y below 2, are expected to change.
  fixtures::Setup(blend, MemImgKindChannel8, 3, 2);
  blend.fill(0xFF);
  const TriangleVertex t1[3] = {{0, 0, 0, 0}, {8, 0, 8, 0}, {0, 8, 0, 8}};
  const TriangleVertex t2[3] = {{8, 0, 8, 0}, {0, 8, 0, 8}, {8, 8, 8, 8}};
  RenderMemImgTriangle(&dest.m, &src.m, t1, 0, &blend.m, 0);
  RenderMemImgTriangle(&dest.m, &src.m, t2, 0, &blend.m, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dest.get(x, y) != 0, x < 3 && y < 2) << x << ',' << y;
}

// --- pixel examples --------------------------------------------------------

enum { kPal = 0, kDirect = 1, kAlpha = 2, kFlat = 3 };
// A w of kNoBlend draws without a blend image.
constexpr int kNoBlend = -1;

// One pixel drawn from a one-texel source (or as a flat fill), with a blend
// weight of w when w >= 0.
struct PixelCase {
  bool k32;
  int src;
  int mode, p;
  uint32_t bright;
  int w;
  int trans;
  uint32_t texel;  // texel word, palette entry (index 3), or flat colour
  uint32_t dest;
  uint32_t want;
  uint32_t transparent = 0x5A5A5A5A;
};

// The shared border table is copied aside, replaced by the identity and restored before returning.
// Other tests in the process read the same table, so leaving it changed would alter their results.
uint32_t DrawPixel(const PixelCase& c) {
  fixtures::EnsureTables();
  uint8_t saved[256];
  std::memcpy(saved, MemImgBorderTable, 256);
  for (int i = 0; i < 256; ++i) MemImgBorderTable[i] = static_cast<uint8_t>(i);  // weight = byte
  fixtures::Settings(c.mode, c.p, c.bright, kAll);
  const int kind = c.k32 ? MemImgKind32 : MemImgKind16;
  Img dest, src, blend;
  // A 2 by 2 destination. The triangle reaches (4,0) and (0,4) with u and v 0 at every corner, so
  // pixel (0,0) is covered and takes texel (0,0).
  fixtures::Setup(dest, kind, 2, 2);
  dest.fill(c.dest);
  const TriangleVertex v[3] = {{0, 0, 0, 0}, {4, 0, 0, 0}, {0, 4, 0, 0}};  // every pixel takes texel (0, 0)
  // Flat: no source, and the texel field is the fill colour.
  if (c.src == kFlat) {
    RenderMemImgTriangle(&dest.m, nullptr, v, c.trans, nullptr, c.texel);
  } else {
    // A 1 by 1 source, palettized for kPal and alpha for kAlpha.
    fixtures::Setup(src, kind, 1, 1, c.src == kPal, c.src == kAlpha, c.transparent);
    if (c.src == kPal) {
      // Palette entry 3 holds the colour, and the single pixel holds index 3.
      src.setPalette(3, c.texel);
      src.set(0, 0, 3);
    } else {
      src.set(0, 0, c.texel);
    }
    if (c.w >= 0) {
      // A 1 by 1 8-bit blend image whose byte is the weight.
      fixtures::Setup(blend, MemImgKindChannel8, 1, 1);
      blend.set(0, 0, static_cast<uint32_t>(c.w));
    }
    RenderMemImgTriangle(&dest.m, &src.m, v, c.trans, c.w >= 0 ? &blend.m : nullptr, 0);
  }
  std::memcpy(MemImgBorderTable, saved, 256);
  return dest.get(0, 0);
}

// Runs each case and reports a mismatch with the table name, the case's index from 0, and the
// texel and destination in hex.
void CheckTable(const char* name, std::initializer_list<PixelCase> cases) {
  int i = 0;
  for (const PixelCase& c : cases) {
    EXPECT_EQ(DrawPixel(c), c.want) << name << " case " << i << std::hex << ": texel " << c.texel << " dest "
                                    << c.dest;
    ++i;
  }
}

constexpr uint32_t P = 0xFFFFFF;  // plain bright colour

TEST(TrianglePixels, ModeNone) {
  // In mode 1, p 256 and 100000 expect the same word as p 255. Bright 0x808080 turns the 565 white
  // 0xFFFF into 0x7BEF, that is red 15, green 31, blue 15. Bright 0xFFFFFE keeps the destination's
  // top byte 0xAB and lowers blue from 0xFF to 0xFE, while 0x11FFFFFF copies the texel whole.
  CheckTable("mode 0", {
      {true, kDirect, 0, 0, P, kNoBlend, 0, 0x12345678, 0, 0x12345678},          // whole texel
      {true, kDirect, 1, 255, P, kNoBlend, 0, 0x12345678, 0, 0x12345678},        // alpha at 255 = mode 0
      {true, kDirect, 1, 256, P, kNoBlend, 0, 0x12345678, 0, 0x12345678},        // above 255: 255
      {true, kDirect, 1, 100000, P, kNoBlend, 0, 0x12345678, 0x00FFFFFF, 0x12345678},
      {true, kDirect, 0, 0, 0xFFFFFE, kNoBlend, 0, 0x7F0000FF, 0xAB000000, 0xAB0000FE},
      {true, kDirect, 0, 0, 0x11FFFFFF, kNoBlend, 0, 0x7F0000FF, 0xAB000000, 0x7F0000FF},
      {false, kDirect, 0, 0, 0x808080, kNoBlend, 0, 0xFFFF, 0xFFFF, 0x7BEF},
      {true, kPal, 0, 0, P, kNoBlend, 0, 0x44332211, 0, 0x44332211},
      {true, kAlpha, 0, 0, P, kNoBlend, 1, 0x00FFFFFF, 0x55443322, 0x55443322},  // a = 0 skipped
      {true, kAlpha, 0, 0, P, kNoBlend, 1, 0xFF102030, 0, 0xFF102030},           // a = 255 copied
      {true, kAlpha, 0, 0, P, kNoBlend, 1, 0x80FFFFFF, 0, 0x007F7F7F},
      {true, kAlpha, 0, 0, P, kNoBlend, 0, 0xFFFFFFFF, 0, 0x00FEFEFE},           // flag clear: stepped
      {true, kAlpha, 0, 0, P, kNoBlend, 0, 0xFF000000, 0x00FFFFFF, 0},
      {true, kDirect, 0, 0, P, 0, 0, 0x00FFFFFF, 0x33000000, 0x33000000},        // w = 0
      {true, kDirect, 0, 0, P, 255, 0, 0x00FFFFFF, 0, 0x00FEFEFE},
      {true, kDirect, 0, 0, P, 255, 0, 0, 0x00FFFFFF, 0},
      {true, kAlpha, 0, 0, P, 255, 1, 0xFFFFFFFF, 0, 0x00FEFEFE},
      {true, kAlpha, 0, 0, P, 255, 0, 0xFFFFFFFF, 0, 0x00FDFDFD},
      {true, kAlpha, 0, 0, P, 255, 1, 0xFF000000, 0x00FFFFFF, 0},
      {true, kAlpha, 0, 0, P, 255, 0, 0xFF000000, 0x00FFFFFF, 0x00010101},
      {true, kDirect, 0, 0, P, 1, 0, 0, 0x01, 0},                                // the uneven floor
      {true, kDirect, 0, 0, P, 255, 0, 0x01, 0, 0},
      {false, kDirect, 0, 0, P, 255, 0, 0xFFFF, 0, 0xF7DE},
      // The transparent test compares all four bytes, a palette index as is.
      {true, kDirect, 0, 0, P, kNoBlend, 1, 0x01112233, 0, 0x01112233, 0x00112233},
      {true, kDirect, 0, 0, P, kNoBlend, 1, 0x00112233, 0, 0, 0x00112233},
      {true, kDirect, 0, 0, P, kNoBlend, 0, 0x00112233, 0, 0x00112233, 0x00112233},
      {true, kPal, 0, 0, P, kNoBlend, 1, 0x998877, 0, 0, 3},
      {true, kPal, 0, 0, P, kNoBlend, 1, 0x998877, 0, 0x998877, 0x103},
      {false, kDirect, 0, 0, P, kNoBlend, 1, 0x1234, 0, 0, 0x1234},
  });
}

TEST(TrianglePixels, ModeAlpha) {
  // The three worked-example rows share bright 0x80FF40, weight 200, p 128 and destination
  // 0x7F00FA0A, and differ only in texel alpha: 0x64, 0xFF and 0x00. Alpha 0 leaves the
  // destination word as it was. Bright 0 with p 128 on 0x808080 expects 0x404040, and p 0 or
  // weight 0 leave the destination.
  CheckTable("mode 1", {
      {true, kAlpha, 1, 254, P, kNoBlend, 1, 0xFFFFFFFF, 0, 0x00FDFDFD},
      {true, kAlpha, 1, 254, P, kNoBlend, 0, 0xFFFFFFFF, 0, 0x00FCFCFC},
      {true, kAlpha, 1, 254, P, 255, 0, 0xFFFFFFFF, 0, 0x00FBFBFB},
      {true, kAlpha, 1, 254, P, 255, 0, 0xFF000000, 0x00FFFFFF, 0x00030303},
      {true, kAlpha, 1, 254, P, 255, 1, 0xFFFFFFFF, 0, 0x00FCFCFC},
      {true, kAlpha, 1, 128, P, kNoBlend, 1, 0x00FFFFFF, 0x12345678, 0x12345678},
      {true, kAlpha, 1, 128, P, kNoBlend, 0, 0x00FFFFFF, 0x12345678, 0x12345678},
      {true, kAlpha, 1, 128, P, kNoBlend, 1, 0x80FFFFFF, 0, 0x003F3F3F, 0x80FFFFFF},
      {true, kDirect, 1, 128, P, kNoBlend, 1, 0x80FFFFFF, 0, 0, 0x80FFFFFF},
      {true, kDirect, 1, 128, P, kNoBlend, 0, 0x646464, 0x656565, 0x646464},
      {false, kDirect, 1, 128, P, kNoBlend, 0, 0x5000, 0x5800, 0x5800},
      {false, kAlpha, 1, 128, P, kNoBlend, 1, 0xFF5000, 0x5800, 0x5800},        // a = 255: the table step
      {true, kDirect, 1, 128, 0, kNoBlend, 0, 0xFFFFFF, 0x808080, 0x404040},
      {true, kDirect, 1, 0, P, 200, 0, 0xFFFFFF, 0x808080, 0x808080},
      {true, kDirect, 1, 128, P, 0, 0, 0xFFFFFF, 0x808080, 0x808080},
      // The worked example, and the same texel opaque and invisible.
      {true, kAlpha, 1, 128, 0x80FF40, 200, 1, 0x64FF32C8, 0x7F00FA0A, 0x7F13DB10},
      {true, kAlpha, 1, 128, 0x80FF40, 200, 1, 0xFFFF32C8, 0x7F00FA0A, 0x7F32AB19},
      {true, kAlpha, 1, 128, 0x80FF40, 200, 1, 0x00FF32C8, 0x7F00FA0A, 0x7F00FA0A},
      {true, kPal, 1, 128, P, kNoBlend, 1, 0xFFFFFF, 0, 0, 3},
  });
}

TEST(TrianglePixels, ModeAdd) {
  // Each channel stops at its maximum: 0x20 + 0xF0 gives 0xFF. In 565, 0x8410 (red 16, green 32,
  // blue 16) added to itself expects 0xFFFF. p 0 leaves the destination, and p 128 adds 0x80 of a
  // texel 0xFF.
  CheckTable("mode 2", {
      {true, kDirect, 2, 255, P, kNoBlend, 0, 0x202020, 0xF0F0F0, 0x01FFFFFF},
      {true, kDirect, 2, 255, P, kNoBlend, 0, 0x020000, 0xFE0000, 0x01FF0000},
      {true, kDirect, 2, 255, P, kNoBlend, 0, 0x000001, 0x0000FF, 0x000001FF},
      {true, kDirect, 2, 255, P, kNoBlend, 0, 0x010101, 0x010101, 0x010102},
      {true, kDirect, 2, 255, P, kNoBlend, 0, 0x010000, 0x7F0000, 0x7F0000},
      {false, kDirect, 2, 255, P, kNoBlend, 0, 0x8410, 0x8410, 0xFFFF},
      {false, kDirect, 2, 255, P, kNoBlend, 0, 0x0821, 0x0821, 0x0822},
      {false, kDirect, 2, 255, P, kNoBlend, 0, 0x0040, 0x07C0, 0x0FC0},
      {false, kDirect, 2, 255, P, kNoBlend, 0, 0x0001, 0x001F, 0x003F},
      {true, kDirect, 2, 255, P, 255, 0, 0xFFFFFF, 0, 0x00FDFDFD},
      {false, kDirect, 2, 255, P, 255, 0, 0xFFFF, 0, 0xF7DE},
      {true, kAlpha, 2, 255, P, kNoBlend, 1, 0xFFFFFFFF, 0, 0x00FFFFFF},
      {true, kAlpha, 2, 255, P, kNoBlend, 0, 0xFFFFFFFF, 0, 0x00FDFDFD},
      {true, kAlpha, 2, 255, P, kNoBlend, 0, 0x00FFFFFF, 0xFF123456, 0x00123456},  // adds 0, rewrites
      {true, kAlpha, 2, 255, P, kNoBlend, 1, 0x00FFFFFF, 0xFF123456, 0xFF123456},
      {true, kAlpha, 2, 255, P, kNoBlend, 1, 0x805A5A5A, 0, 0x002C2C2C, 0x805A5A5A},
      {true, kDirect, 2, 0, P, kNoBlend, 0, 0xFFFFFF, 0x10, 0x10},
      {true, kPal, 2, 0, P, kNoBlend, 0, 0xFFFFFF, 0x10, 0x10},
      {true, kDirect, 2, 128, P, kNoBlend, 0, 0xFF, 0, 0x80},
  });
}

TEST(TrianglePixels, ModeSubtract) {
  // Several expectations come from PackedSub32 and PackedSub16 of pixel_ops.h with the amount
  // written out, such as 12 << 11 or 0xFDFDFD. With p 0, a direct texel leaves 0xFF123456
  // unchanged.
  CheckTable("mode 3", {
      {true, kPal, 3, 0, P, kNoBlend, 0, 0xFFFFFF, 0xFF123456, 0x00133556},  // p = 0 still rewrites
      {false, kPal, 3, 0, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0xFFDF},
      {false, kPal, 3, 0, P, kNoBlend, 0, 0xFFFF, (2 << 11) | (17 << 5) | 20, (3 << 11) | (16 << 5) | 20},
      {true, kDirect, 3, 0, P, kNoBlend, 0, 0xFFFFFF, 0xFF123456, 0xFF123456},
      {true, kDirect, 3, 255, P, kNoBlend, 0, 0x010101, 0x808080, 0x81817F},
      {true, kDirect, 3, 255, P, kNoBlend, 0, 0xFFFFFF, 0xFFFFFF, 0x010100},
      {false, kDirect, 3, 255, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0x0800},
      {true, kDirect, 3, 128, P, kNoBlend, 0, 0x3264C8, 0xFF646464, 0x004D3300},
      {false, kAlpha, 3, 255, 0x80FFFF, kNoBlend, 0, 0xC8F800, 0xF800, PackedSub16(0xF800, 12 << 11)},
      {true, kAlpha, 3, 255, P, 255, 1, 0xFFFFFFFF, 0xFFFFFF, PackedSub32(0xFFFFFF, 0xFDFDFD)},
      {true, kAlpha, 3, 255, P, 255, 0, 0xFFFFFFFF, 0xFFFFFF, PackedSub32(0xFFFFFF, 0xFCFCFC)},
      {true, kAlpha, 3, 255, P, kNoBlend, 0, 0xFFFFFFFF, 0xFFFFFF, PackedSub32(0xFFFFFF, 0xFDFDFD)},
      {true, kAlpha, 3, 255, P, kNoBlend, 1, 0x00FFFFFF, 0xFFFFFF, 0xFFFFFF},
      {false, kDirect, 3, 255, 0x80FFFF, kNoBlend, 0, 0xF800, 0xF800, PackedSub16(0xF800, 15 << 11)},
  });
}

TEST(TrianglePixels, ModeMultiply) {
  // The expected channels fit a product shifted down by 8: 200 × 100 >> 8 = 78 (0x4E) and 255 ×
  // 255 >> 8 = 254 (0xFE); the 565 case writes (31 * 15) >> 5 itself. p 0 and p 255 expect the
  // same word, the destination's top byte is kept, and texel 0 blackens the colour.
  CheckTable("mode 4", {
      {true, kDirect, 4, 0, P, kNoBlend, 0, 0xC8C8C8, 0x12646464, 0x124E4E4E},
      {true, kDirect, 4, 255, P, kNoBlend, 0, 0xC8C8C8, 0x12646464, 0x124E4E4E},
      {true, kDirect, 4, 0, P, kNoBlend, 0, 0, 0x12646464, 0x12000000},
      {true, kDirect, 4, 0, P, kNoBlend, 0, 0xFFFFFF, 0xFFFFFF, 0xFEFEFE},
      {true, kDirect, 4, 0, P, 255, 0, 0xFFFFFF, 0xFFFFFF, 0xFDFDFD},
      {true, kAlpha, 4, 0, P, 255, 0, 0xFFFFFFFF, 0xFFFFFF, 0xFCFCFC},
      {true, kAlpha, 4, 0, P, 255, 0, 0xFEFFFFFF, 0xFFFFFF, 0xFBFBFB},
      {true, kAlpha, 4, 0, P, kNoBlend, 1, 0xFFFFFFFF, 0xFFFFFF, 0xFEFEFE},
      {true, kAlpha, 4, 0, P, kNoBlend, 0, 0xFFFFFFFF, 0xFFFFFF, 0xFDFDFD},
      {false, kDirect, 4, 0, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0xF7DE},
      {false, kDirect, 4, 0, P, 255, 0, 0xFFFF, 0xFFFF, 0xEFBD},
      {true, kAlpha, 4, 0, P, kNoBlend, 1, 0x00FFFFFF, 0x12FFFFFF, 0x12000000},  // alpha 0 blackens
      {true, kAlpha, 4, 0, P, kNoBlend, 0, 0x00FFFFFF, 0x12FFFFFF, 0x12000000},
      {true, kAlpha, 4, 0, P, kNoBlend, 0, 0x80FFFFFF, 0xC8C8C8, 0x636363},
      {true, kDirect, 4, 0, P, 0, 0, 0xFFFFFF, 0x34FFFFFF, 0x34000000},
      {true, kDirect, 4, 0, 0xFFFFFE, kNoBlend, 0, 0xFFFFFF, 0xFFFFFF, 0xFEFEFD},
      {false, kDirect, 4, 0, 0xFFFF80, kNoBlend, 0, 0x001F, 0x001F, (31 * 15) >> 5},
      {true, kDirect, 4, 0, P, kNoBlend, 1, 0x5A5A5A5A, 0xFFFFFF, 0xFFFFFF},
  });
}

TEST(TrianglePixels, ModeInvertedAlpha) {
  // At p 255, texel 0 over 0 expects 0xFEFEFE, and 0xFFFFFF over 0xFFFFFF expects 0. p 0 and
  // weight 0 leave the destination, and bright 0 on 0xFF808080 expects 0xFF000000.
  CheckTable("mode 10", {
      {true, kDirect, 10, 255, P, kNoBlend, 0, 0, 0, 0xFEFEFE},
      {true, kDirect, 10, 255, P, kNoBlend, 0, 0xFFFFFF, 0xFFFFFF, 0},
      {true, kDirect, 10, 128, P, kNoBlend, 0, 0x646464, 0x646464, 0x7F7F7F},
      {true, kDirect, 10, 128, P, kNoBlend, 0, 0x646464, 0xC8C8C8, 0xB1B1B1},
      {true, kDirect, 10, 0, P, kNoBlend, 0, 0, 0x12345678, 0x12345678},
      {false, kDirect, 10, 255, P, kNoBlend, 0, 0x1234, 0x5678, 0xEDCB},
      {false, kDirect, 10, 128, P, kNoBlend, 0, 0, 0, (15 << 11) | (31 << 5) | 15},
      {false, kDirect, 10, 128, P, kNoBlend, 0, 0xFFFF, 0xFFFF, (16 << 11) | (32 << 5) | 16},
      {true, kAlpha, 10, 255, P, kNoBlend, 1, 0xFF000000, 0, 0xFEFEFE},
      {true, kAlpha, 10, 255, P, kNoBlend, 0, 0xFF000000, 0, 0xFDFDFD},
      {true, kAlpha, 10, 255, P, kNoBlend, 1, 0x00000000, 0x11223344, 0x11223344},
      {false, kAlpha, 10, 255, P, kNoBlend, 1, 0x000000, 0x1234, 0x1234},
      {true, kDirect, 10, 255, P, 255, 0, 0, 0, 0xFDFDFD},
      {true, kAlpha, 10, 255, P, 255, 0, 0xFF000000, 0, 0xFCFCFC},
      {true, kDirect, 10, 255, P, 0, 0, 0, 0x99, 0x99},
      {true, kDirect, 10, 255, 0, kNoBlend, 0, 0, 0xFF808080, 0xFF000000},
  });
}

TEST(TrianglePixels, ModeWeightedMultiply) {
  constexpr uint32_t kG1A128 = (128u << 16) | (1u << 5);  // 16-bit alpha texel: green 1, alpha 128
  // p 255 with texel 0x808080 on 0x808080 expects 0x404040, since 128 × 128 >> 8 = 64. Texel 0
  // clears the colour but keeps the top byte 0x77, and p 0 or weight 0 leave the destination. The
  // two kG1A128 cases differ only in bright, 0xFFFFFF against 0xFFFFFE, and expect green 32
  // against 31.
  CheckTable("mode 11", {
      {true, kDirect, 11, 255, P, kNoBlend, 0, 0x808080, 0x808080, 0x404040},
      {true, kDirect, 11, 255, P, kNoBlend, 0, 0, 0x77808080, 0x77000000},
      {true, kDirect, 11, 128, P, kNoBlend, 0, 0x646464, 0xC8C8C8, 0x8B8B8B},
      {true, kDirect, 11, 1, P, kNoBlend, 0, 0xFFFFFF, 0x8080FF00, 0x807FFE00},
      {true, kDirect, 11, 0, P, kNoBlend, 0, 0, 0x8080FF00, 0x8080FF00},
      {false, kDirect, 11, 254, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0xFFFF},
      {false, kDirect, 11, 255, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0xF7DE},
      {false, kDirect, 11, 255, P, kNoBlend, 0, 0xFFFF, 0x8410, 0x7BEF},
      {false, kDirect, 11, 255, 0x80FFFF, kNoBlend, 0, 0xF800, 0xF800, 14 << 11},
      {true, kAlpha, 11, 255, P, kNoBlend, 1, 0xFF000000, 0xFF, 0},
      {true, kAlpha, 11, 255, P, kNoBlend, 0, 0xFF000000, 0xFF, 1},
      {true, kAlpha, 11, 255, P, kNoBlend, 0, 0x00000000, 0xABCDEF, 0xABCDEF},
      {true, kDirect, 11, 255, P, 255, 0, 0, 0xFF, 1},
      {true, kAlpha, 11, 255, P, 255, 0, 0xFF000000, 0xFF, 2},
      {true, kDirect, 11, 255, P, 0, 0, 0, 0xFF, 0xFF},
      {false, kDirect, 11, 255, P, 255, 0, 0, 0xFFFF, 0},
      {false, kAlpha, 11, 255, P, kNoBlend, 0, kG1A128, 63 << 5, 32 << 5},       // fine green
      {false, kAlpha, 11, 255, 0xFFFFFE, kNoBlend, 0, kG1A128, 63 << 5, 31 << 5},
      {true, kDirect, 11, 255, P, kNoBlend, 1, 0x01000000, 0xFF, 0, 0},
      {true, kDirect, 11, 255, P, kNoBlend, 1, 0, 0xFF, 0xFF, 0},
  });
}

TEST(TrianglePixels, FlatFill) {
  // Several rows expect the same words as the textured tables, such as 0x202020 added to 0xF0F0F0
  // giving 0x01FFFFFF, and 0xC8C8C8 multiplied into 0x12646464 giving 0x124E4E4E. Bright 0x808080
  // with the colour 0x00FFFFFF expects 0x00808080.
  CheckTable("flat", {
      {true, kFlat, 0, 0, P, kNoBlend, 0, 0x12345678, 0, 0x12345678},
      {true, kFlat, 0, 0, 0x808080, kNoBlend, 0, 0x00FFFFFF, 0, 0x00808080},
      {false, kFlat, 0, 0, 0x800000, kNoBlend, 0, 0xF800, 0, 15 << 11},
      {true, kFlat, 1, 0, P, kNoBlend, 0, 0xFFFFFF, 0x10, 0x10},
      {true, kFlat, 1, 255, P, kNoBlend, 0, 0x12345678, 0, 0x12345678},
      {true, kFlat, 1, 128, P, kNoBlend, 0, 0xFFFFFF, 0x33000000, 0x337F7F7F},
      {false, kFlat, 1, 128, P, kNoBlend, 0, 0xFFFF, 0, (15 << 11) | (31 << 5) | 15},
      {true, kFlat, 2, 255, P, kNoBlend, 0, 0x202020, 0xF0F0F0, 0x01FFFFFF},
      {true, kFlat, 2, 0, P, kNoBlend, 0, 0x202020, 0xF0F0F0, 0xF0F0F0},
      {true, kFlat, 3, 255, P, kNoBlend, 0, 0xFFFFFF, 0xFFFFFF, 0x010100},
      {false, kFlat, 3, 0, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0xFFFF},
      {true, kFlat, 4, 0, P, kNoBlend, 0, 0xC8C8C8, 0x12646464, 0x124E4E4E},
      {true, kFlat, 10, 0, P, kNoBlend, 0, 0, 0x12345678, 0x12345678},
      {true, kFlat, 10, 128, P, kNoBlend, 0, 0x646464, 0x646464, 0x7F7F7F},
      {true, kFlat, 11, 255, P, kNoBlend, 0, 0x808080, 0x808080, 0x404040},
      {false, kFlat, 11, 255, P, kNoBlend, 0, 0xFFFF, 0xFFFF, 0xF7DE},
      {true, kFlat, 0, 0, P, kNoBlend, 1, 0x5A5A5A5A, 0, 0x5A5A5A5A},  // the flag does not apply
  });
}

// A quad drawn as the software quad drawing does, its second triangle's
// first edge (the shared diagonal) left open, turned to every angle so
// that the diagonal runs both ways between the triangles' first two
// vertices, on either side of the second triangle and across its middle
// row: with an adding mode every pixel of the quad is added to exactly
// once, and no pixel either closed triangle covers is missed.
TEST_F(TriangleGeometry, QuadsDrawTheirOpenDiagonalOnceAtEveryAngle) {
  // 72 angles in steps of 5 degrees, each with a square of half side 17 and a rectangle of 17 by
  // 7.65, rotated about the centre (24, 24).
  constexpr int kSide = 48;
  for (int degrees = 0; degrees < 360; degrees += 5)
    for (const double stretch : {1.0, 0.45}) {
      const double a = degrees * 3.14159265358979 / 180.0;
      const double c = kSide / 2.0, hw = 17.0, hh = 17.0 * stretch;
      const double corner[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};  // tl, tr, br, bl
      TriangleVertex q[4];
      // Each corner is rotated by a and rounded to the nearest pixel.
      for (int i = 0; i < 4; ++i)
        q[i] = TriangleVertex{static_cast<int>(std::lround(c + corner[i][0] * std::cos(a) - corner[i][1] * std::sin(a))),
                              static_cast<int>(std::lround(c + corner[i][0] * std::sin(a) + corner[i][1] * std::cos(a))),
                              0, 0};
      // first is top left, top right, bottom left; second is top right, bottom left, bottom right,
      // so its first edge is the diagonal shared with first.
      const TriangleVertex first[3] = {q[0], q[1], q[3]}, second[3] = {q[1], q[3], q[2]};
      Img added, covered;
      fixtures::Setup(added, MemImgKind32, kSide, kSide);
      fixtures::Setup(covered, MemImgKind32, kSide, kSide);
      // added uses mode 2 to add 1, with the second triangle given the extra trailing argument 1.
      // covered uses mode 0 with both triangles drawn without it, marking every pixel either
      // closed triangle reaches.
      fixtures::Settings(2, 255, 0xFFFFFF, kAll);
      RenderMemImgTriangle(&added.m, nullptr, first, 0, nullptr, 1);
      RenderMemImgTriangle(&added.m, nullptr, second, 0, nullptr, 1, 1);
      fixtures::Settings(0, 255, 0xFFFFFF, kAll);
      RenderMemImgTriangle(&covered.m, nullptr, first, 0, nullptr, 1);
      RenderMemImgTriangle(&covered.m, nullptr, second, 0, nullptr, 1);
      int twice = 0, missed = 0;
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
          // twice counts pixels added to more than once; missed counts pixels that covered reaches
          // but added leaves at 0.
          twice += added.get(x, y) > 1;
          missed += added.get(x, y) == 0 && covered.get(x, y) != 0;
        }
      EXPECT_EQ(twice, 0) << degrees << " degrees, stretch " << stretch;
      EXPECT_EQ(missed, 0) << degrees << " degrees, stretch " << stretch;
      // Even the flattened rectangle spans about 34 by 15 pixels, so fewer than 300 changed pixels
      // means the quad drew far too little.
      EXPECT_GT(CountChanged(covered, 0), 300) << degrees;
    }
}

}  // namespace
