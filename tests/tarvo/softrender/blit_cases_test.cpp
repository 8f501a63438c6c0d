// Worked examples of the kernels' arithmetic, a table per blend mode, and
// the clipping, run-table and stepping rules.
#include <gtest/gtest.h>

#include <vector>

#include "memimg_fixtures.h"
#include "tarvo/core/geometry.h"
#include "tarvo/softrender/blit.h"

namespace {

using fixtures::Img;

enum Src { kPal, kDirect, kAlpha };
enum How { kPlainPath, kRunPath, kStretched };

struct One {
  bool k32;
  Src src;
  uint32_t s;  // source pixel (with alpha in its place), or palette entry
  uint32_t d;
  int mode, p;
  uint32_t bright;
  int trans;
  How how;
  uint32_t want;
  const char* note;
};

// Draws a 1x1 source (2x1 stretched by 1:1 mirroring for the stretched
// path) onto one destination pixel and returns it.
uint32_t DrawOne(const One& c) {
  // Tables are prepared before any image is drawn, as in every test below.
  fixtures::EnsureTables();
  const int kind = c.k32 ? MemImgKind32 : MemImgKind16;
  Img src, dest;
  // Palette sources store index 3 against a transparent value of 200, and direct sources use
  // 0x5A5A5A5A, which no table row's source pixel equals, so a trans flag of 1 never skips the
  // pixel under test; the last argument is set only on the run path, which builds a run table
  // below.
  fixtures::Setup(src, kind, 1, 1, c.src == kPal, c.src == kAlpha, c.src == kPal ? 200 : 0x5A5A5A5A,
                  c.how == kRunPath);
  if (c.src == kPal) {
    src.setPalette(3, c.s);
    src.set(0, 0, 3);
  } else {
    src.set(0, 0, c.s);
  }
  // Building the table and marking it valid lets a trans flag of 1 make RenderMemImg follow the
  // runs, as RunTableRowsAndItsLimits shows.
  if (c.how == kRunPath) {
    BuildMemImgRunTable(src.store());
    src.store()->runTableValid = 1;
  }
  fixtures::Setup(dest, kind, 1, 1);
  dest.set(0, 0, c.d);
  // The draw area covers exactly the one destination pixel.
  fixtures::Settings(c.mode, c.p, c.bright, IntRect{0, 0, 1, 1});
  if (c.how == kStretched) {
    // Left 1 and right 0 give a one-column rectangle drawn mirrored;
    // SameSizeRectanglesFlipInEveryDirection expects only an upright same-size rectangle to take
    // the plain blit.
    const IntRect r{1, 0, 0, 1};  // mirrored: drawn by the stretched kernel
    RenderMemImgStretched(&dest.m, &src.m, &r, c.trans, nullptr);
  } else {
    RenderMemImg(&dest.m, &src.m, 0, 0, c.trans, nullptr);
  }
  return dest.get(0, 0);
}

void RunTable(const std::vector<One>& cases) {
  // gtest evaluates the streamed message only on failure, so the second DrawOne runs only then; it
  // starts from fresh images and so reports the same value.
  for (const One& c : cases) EXPECT_EQ(DrawOne(c), c.want) << std::hex << c.note << " got 0x" << DrawOne(c);
}

// A top byte of zero: the rows "top byte ignored" and "fourth byte kept" show that 0xFFFFFFFF also
// draws unchanged colour, while 0x00FFFFFE scales blue to 254.
constexpr uint32_t kPlainBright = 0xFFFFFF;

// In mode 1 the trans flag picks the weight: with it, 255 over 0 at p 254 gives 255*254/256 = 253;
// without it, 255*255*254/65536 = 252. At p 100, 200 over 50 gives 50 + 150*100/256 = 108 in both
// forms. At p 128 the plain path expects 1 over 1 to give 0, while the run and stretched paths
// keep 1.
TEST(BlitCases, CopyAndAlphaMode) {
  RunTable({
      {true, kDirect, 0xAB102030, 0x11111111, 0, 0, kPlainBright, 0, kPlainPath, 0xAB102030, "whole word"},
      {true, kDirect, 0xAB102030, 0x11111111, 1, 255, kPlainBright, 0, kPlainPath, 0xAB102030, "p 255 is mode 0"},
      {true, kAlpha, 0x00102030, 0x11111111, 0, 0, kPlainBright, 0, kPlainPath, 0x00102030, "alpha ignored"},
      {true, kAlpha, 0xFFFF0000, 0x00000000, 0, 0, kPlainBright, 0, kStretched, 0x00FE0000, "stretched blends"},
      {true, kAlpha, 0x80FFFFFF, 0x00000000, 0, 0, kPlainBright, 0, kStretched, 0x007F7F7F, "alpha 128"},
      {true, kAlpha, 0xFF808080, 0x11000000, 0, 0, kPlainBright, 1, kStretched, 0xFF808080, "alpha 255 copied"},
      {true, kPal, 0x00102030, 0xEE000000, 0, 0, 0xFFFFFFFF, 0, kPlainPath, 0x00102030, "entry stored"},
      {true, kDirect, 0x00C8C8C8, 0x00323232, 1, 100, kPlainBright, 0, kPlainPath, 0x006C6C6C, "200 over 50"},
      {true, kDirect, 0x00323232, 0x00C8C8C8, 1, 100, kPlainBright, 0, kPlainPath, 0x008D8D8D, "50 over 200"},
      {true, kDirect, 0x00FFFFFF, 0x99000000, 1, 128, kPlainBright, 0, kPlainPath, 0x007F7F7F, "average"},
      {true, kDirect, 0x00010101, 0x00010101, 1, 128, kPlainBright, 0, kPlainPath, 0x00000000, "average rounds"},
      {true, kDirect, 0x00010101, 0x00010101, 1, 128, kPlainBright, 1, kRunPath, 0x00010101, "general"},
      {true, kDirect, 0x00010101, 0x00010101, 1, 128, kPlainBright, 0, kStretched, 0x00010101, "general"},
      {true, kAlpha, 0xFFC80000, 0x00320000, 1, 100, kPlainBright, 1, kPlainPath, 0x006C0000, "a 255, flag: p"},
      {true, kAlpha, 0xFFC80000, 0x00320000, 1, 100, kPlainBright, 0, kPlainPath, 0x006C0000, "flag clear: 255p"},
      {true, kAlpha, 0xFFC80032, 0x003200C8, 1, 100, kPlainBright, 0, kPlainPath, 0x006C008D, "flag clear, blue"},
      // 200 over 50 at 100 gives 108 in both forms; 255 over 0 at 254 tells them apart.
      {true, kAlpha, 0xFFFF00FF, 0x00000000, 1, 254, kPlainBright, 1, kPlainPath, 0x00FD00FD, "a 255, flag: 253"},
      {true, kAlpha, 0xFFFF00FF, 0x00000000, 1, 254, kPlainBright, 0, kPlainPath, 0x00FC00FC, "flag clear: 252"},
      {true, kDirect, 0x00FFFFFF, 0x00FFFFFF, 0, 0, 0x00FFFFFE, 0, kPlainPath, 0x00FFFFFE, "bright blue 254"},
      {true, kDirect, 0x00FFFFFF, 0x77000000, 0, 0, 0xFFFFFFFF, 0, kPlainPath, 0x00FFFFFF, "top byte ignored"},
      {true, kDirect, 0x00FFFFFF, 0x77000000, 0, 0, 0x00FFFFFE, 0, kPlainPath, 0x77FFFFFE, "fourth byte kept"},
      {false, kDirect, 0x07E0, 0x0000, 1, 100, kPlainBright, 0, kPlainPath, 25 << 5, "TC: green 25"},
      {false, kDirect, 0x07E0, 0x0000, 1, 100, kPlainBright, 1, kRunPath, 24 << 5, "TA: green 24"},
      {false, kDirect, 0x07E0, 0x0000, 1, 100, kPlainBright, 0, kStretched, 24 << 5, "TA: green 24"},
      {false, kDirect, 0xFFFF, 0x0000, 1, 3, kPlainBright, 0, kPlainPath, 0x0000, "TC block 0"},
      {false, kDirect, 0xFFFF, 0x0000, 1, 128, kPlainBright, 0, kPlainPath, 0x7BEF, "565 average"},
      {false, kAlpha, 0x00FF0000 | 0xF800, 0x0000, 1, 128, kPlainBright, 0, kPlainPath, 0x7800, "alpha 255 x 128"},
  });
}

// The rows expect a carry out of one channel to land in the next: blue C0 + C0 gives 0x1FF, red 80
// + 80 sets the top byte. In 16-bit, red 16 plus 24 gives 31, and blue 1 plus 15 gives 16.
TEST(BlitCases, AddAndSubtract) {
  RunTable({
      // Weighted add (alpha 255 with the flag: the opaque form, p only).
      {true, kAlpha, 0xFF0000C0, 0x000000C0, 2, 255, kPlainBright, 1, kPlainPath, 0x000001FF, "C0 + C0"},
      {true, kDirect, 0x000000C0, 0x000000C0, 2, 255, kPlainBright, 0, kPlainPath, 0x000001FF, "fast: carry stays"},
      {true, kDirect, 0x00000000, 0x00000100, 2, 255, kPlainBright, 0, kPlainPath, 0x00000000, "fast drops LSB"},
      {true, kDirect, 0x00000000, 0x00000100, 2, 255, kPlainBright, 1, kRunPath, 0x00000100, "weighted keeps"},
      {true, kDirect, 0x00000000, 0x00000100, 2, 255, kPlainBright, 0, kStretched, 0x00000100, "weighted keeps"},
      {true, kDirect, 0x00800000, 0x00800000, 2, 255, kPlainBright, 0, kPlainPath, 0x01FF0000, "red carry"},
      {true, kDirect, 0x00010101, 0x00808080, 3, 255, kPlainBright, 0, kPlainPath, 0x0081817F, "sub artefact"},
      {true, kDirect, 0x00030303, 0xFF0A0A0A, 3, 255, kPlainBright, 0, kPlainPath, 0x00090907, "sub 3 from 10"},
      {false, kDirect, 0x8000, 0xC000, 2, 255, kPlainBright, 0, kPlainPath, 0xF800, "565 red 10 + 18"},
      {false, kDirect, 0x0800, 0x0000, 3, 255, kPlainBright, 0, kPlainPath, 0x0800, "565 0 - red 1"},
      {false, kDirect, 0x0001, 0x000F, 2, 255, kPlainBright, 0, kPlainPath, 0x0010, "single pixel"},
      // p = 0: mode 2 draws nothing, mode 3 only for palettized sources.
      {true, kDirect, 0x00FFFFFF, 0x12345678, 2, 0, kPlainBright, 0, kPlainPath, 0x12345678, "add p 0"},
      {true, kDirect, 0x00FFFFFF, 0x12345678, 3, 0, kPlainBright, 0, kPlainPath, 0x12345678, "sub p 0 direct"},
      {true, kPal, 0x00FFFFFF, 0x12345678, 3, 0, kPlainBright, 0, kPlainPath, 0x00355778, "sub p 0 pal"},
      {false, kPal, 0xFFFF, 0x1234, 3, 0, kPlainBright, 0, kPlainPath, 0x1A14, "565 sub p 0 pal"},
      {true, kDirect, 0x00FFFFFF, 0x12345678, 1, 0, kPlainBright, 0, kPlainPath, 0x12345678, "alpha p 0"},
  });
}

// Multiply weighs the source by its alpha first: 255*128/256 = 127, then 200*127/256 = 99 in red.
// Modes 5, 9, 12 and -1 leave the destination untouched.
TEST(BlitCases, MultiplyInvertAndSkippedModes) {
  RunTable({
      {true, kDirect, 0x00FFFFFF, 0x00FFFFFF, 4, 0, kPlainBright, 0, kPlainPath, 0x00FEFEFE, "white x white"},
      {true, kAlpha, 0x80FF0000, 0x00C80000, 4, 0, kPlainBright, 0, kPlainPath, 0x00630000, "a 128: 99"},
      {true, kAlpha, 0x00FFFFFF, 0x55FFFFFF, 4, 0, kPlainBright, 1, kPlainPath, 0x55000000, "a 0: black"},
      {true, kAlpha, 0x00FFFFFF, 0x55FFFFFF, 4, 0, kPlainBright, 1, kRunPath, 0x55FFFFFF, "a 0 run: skipped"},
      {true, kAlpha, 0x00FFFFFF, 0x55808080, 10, 200, kPlainBright, 1, kPlainPath, 0x55808080, "10, a 0: same"},
      {true, kDirect, 0x00000000, 0x00000000, 10, 255, kPlainBright, 0, kPlainPath, 0x00FEFEFE, "inverted"},
      {true, kDirect, 0x00FFFFFF, 0x00404040, 10, 0, kPlainBright, 0, kPlainPath, 0x00404040, "10 p 0"},
      {true, kDirect, 0x00808080, 0x00FFFFFF, 11, 255, kPlainBright, 0, kPlainPath, 0x007F7F7F, "11 p 255"},
      {true, kDirect, 0x00000000, 0x00FFFFFF, 11, 0, kPlainBright, 0, kPlainPath, 0x00FFFFFF, "11 p 0"},
      {false, kDirect, 0x0000, 0x0000, 10, 255, kPlainBright, 0, kPlainPath, 0xFFFF, "565 inverted, TA"},
      {false, kDirect, 0xFFFF, 0xFFFF, 4, 0, kPlainBright, 0, kPlainPath, 0xF7DE, "565 multiply"},
      {true, kDirect, 0x00FFFFFF, 0x12345678, 5, 255, kPlainBright, 0, kPlainPath, 0x12345678, "mode 5"},
      {true, kDirect, 0x00FFFFFF, 0x12345678, 9, 255, kPlainBright, 0, kPlainPath, 0x12345678, "mode 9"},
      {true, kDirect, 0x00FFFFFF, 0x12345678, 12, 255, kPlainBright, 0, kPlainPath, 0x12345678, "mode 12"},
      {true, kDirect, 0x00FFFFFF, 0x12345678, -1, 255, kPlainBright, 0, kPlainPath, 0x12345678, "mode -1"},
  });
}

// The source's transparent value is 0x1111; none of the five pixels uses it, so all are drawn in
// the first pass.
TEST(BlitCases, RGB565PairsCarryIntoTheSecondPixel) {
  fixtures::EnsureTables();
  Img src, dest;
  fixtures::Setup(src, MemImgKind16, 5, 1, 0, 0, 0x1111);
  fixtures::Setup(dest, MemImgKind16, 5, 1);
  const uint32_t s[] = {0x1000, 0x0000, 0x0001, 0x0001, 0x0001};
  const uint32_t d[] = {0xF800, 0x0000, 0x000F, 0x000F, 0x000F};
  for (int x = 0; x < 5; ++x) src.set(x, 0, s[x]), dest.set(x, 0, d[x]);
  // Mode 2 at p 255 is the add that the pair rule applies to.
  fixtures::Settings(2, 255, kPlainBright, IntRect{0, 0, 5, 1});
  RenderMemImg(&dest.m, &src.m, 0, 0, 0, nullptr);
  // Pair 1: the first red's carry lands in the second blue; pair 2: 4-bit
  // blue; the odd last pixel alone.
  const uint32_t want[] = {0xF800, 0x0001, 0x0010, 0x000E, 0x0010};
  // Pixel 0 saturates at red 31 with its carry in pixel 1's blue; within pair 2, 1 + 15 gives 16
  // in the first pixel but 14 in the second, and the lone fifth pixel gives 16.
  for (int x = 0; x < 5; ++x) EXPECT_EQ(dest.get(x, 0), want[x]) << x;

  // A partner skipped as transparent leaves its neighbour to the single form.
  src.set(0, 0, 0x1111);
  for (int x = 0; x < 5; ++x) dest.set(x, 0, 0x000F);
  src.set(1, 0, 0x0001);
  RenderMemImg(&dest.m, &src.m, 0, 0, 1, nullptr);
  EXPECT_EQ(dest.get(0, 0), 0x000Fu);
  // 16 from the single form, where the second pixel of a pair gave 14 above.
  EXPECT_EQ(dest.get(1, 0), 0x0010u);
}

// Each pair is a source and destination the blits should refuse: mixed 16/32-bit kinds, a
// palettized or alpha destination, or channel images on both sides.
TEST(BlitCases, GatesOnFormats) {
  fixtures::EnsureTables();
  fixtures::Settings(0, 255, kPlainBright, IntRect{0, 0, 2, 2});
  struct Pair {
    int srcKind, destKind, destPal, destAlpha;
  } pairs[] = {{MemImgKind32, MemImgKind16, 0, 0}, {MemImgKind16, MemImgKind32, 0, 0},
               {MemImgKind32, MemImgKind32, 1, 0}, {MemImgKind32, MemImgKind32, 0, 1},
               {MemImgKindChannel8, MemImgKindChannel8, 0, 0}};
  for (const Pair& p : pairs) {
    Img src, dest;
    fixtures::Setup(src, p.srcKind, 2, 2);
    src.fill(0x12345678);
    fixtures::Setup(dest, p.destKind, 2, 2, p.destPal, p.destAlpha);
    RenderMemImg(&dest.m, &src.m, 0, 0, 0, nullptr);
    // 4x3 differs from the 2x2 source, so the stretched kernel runs rather than a same-size copy.
    const IntRect r{0, 0, 4, 3};
    RenderMemImgStretched(&dest.m, &src.m, &r, 0, nullptr);
    PaintMemImgRect(&dest.m, nullptr, 0xFFFFFFFF);
    // The fill is refused where the destination has a palette or alpha, or its kind value exceeds
    // 1; otherwise it fills, with the colour cut to 16 bits for kind 0.
    if (p.destPal || p.destAlpha || p.destKind > 1) EXPECT_EQ(dest.get(1, 1), 0u) << p.srcKind << p.destKind;
    else EXPECT_EQ(dest.get(1, 1), 0xFFFFFFFFu & (p.destKind ? 0xFFFFFFFFu : 0xFFFFu));
    // Cleared so that any write by the blits shows; the 0 expected below means both were refused
    // for every pair.
    dest.fill(0);
    RenderMemImg(&dest.m, &src.m, 0, 0, 0, nullptr);
    RenderMemImgStretched(&dest.m, &src.m, &r, 0, nullptr);
    EXPECT_EQ(dest.get(1, 1), 0u) << p.srcKind << p.destKind;
  }
}

TEST(BlitCases, ClippingAtEveryEdge) {
  fixtures::EnsureTables();
  Img src, dest;
  fixtures::Setup(src, MemImgKind32, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src.set(x, y, 0x100 * y + x + 1);
  fixtures::Setup(dest, MemImgKind32, 10, 8);
  struct Case {
    int x, y;
    IntRect area;
  } cases[] = {{3, 2, {0, 0, 10, 8}},  {-2, 1, {0, 0, 10, 8}}, {8, -1, {0, 0, 10, 8}},
               {2, 6, {0, 0, 10, 8}},  {1, 1, {2, 2, 4, 3}},   {20, 1, {0, 0, 10, 8}},
               {1, 1, {3, 0, 3, 8}},   {-4, 0, {0, 0, 10, 8}}};
  for (const Case& c : cases) {
    dest.fill(0);
    fixtures::Settings(0, 0, kPlainBright, c.area);
    RenderMemImg(&dest.m, &src.m, c.x, c.y, 0, nullptr);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        // A pixel is drawn only where the placed source and the draw area overlap.
        const bool inside = x >= c.x && x < c.x + 4 && y >= c.y && y < c.y + 3 && x >= c.area.left &&
                            x < c.area.right && y >= c.area.top && y < c.area.bottom;
        // For case (3,2), destination (4,3) holds source (1,1): 0x100*1 + 1 + 1 = 0x102.
        const uint32_t want = inside ? 0x100 * (y - c.y) + (x - c.x) + 1 : 0;
        ASSERT_EQ(dest.get(x, y), want) << c.x << "," << c.y << " at " << x << "," << y;
      }
  }
}

TEST(BlitCases, RunTableRowsAndItsLimits) {
  fixtures::EnsureTables();
  Img src, dest, view;
  // Row 0: 64 transparent pixels; row 1: 60 transparent, then 4 opaque.
  fixtures::Setup(src, MemImgKind32, 64, 2, 0, 0, 0x00FF00FF, 1);
  src.fill(0x00FF00FF);
  for (int x = 60; x < 64; ++x) src.set(x, 1, 0x00000001);
  BuildMemImgRunTable(src.store());
  // The first byte of each row's run entry is pinned to a fixed value.
  EXPECT_EQ(src.store()->MemImgRunTable[0], 0x3F);
  EXPECT_EQ(src.store()->MemImgRunTable[1], 0xC0);
  src.store()->runTableValid = 1;
  // Spoil the pixels the runs call transparent: a kernel that follows the
  // table never reads them, one that tests pixels draws them.
  src.set(5, 0, 0x00ABCDEF);
  fixtures::Setup(dest, MemImgKind32, 64, 2);
  fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 64, 2});
  RenderMemImg(&dest.m, &src.m, 0, 0, 1, nullptr);
  EXPECT_EQ(dest.get(5, 0), 0u);  // run path: skipped as a transparent run
  EXPECT_EQ(dest.get(61, 1), 1u);
  RenderMemImg(&dest.m, &src.m, 0, 0, 2, nullptr);
  EXPECT_EQ(dest.get(5, 0), 0x00ABCDEFu);  // flag 2: pixel test, no run table
  dest.fill(0);
  // Narrowing the area by one column clips the source, and the expected spoiled pixel shows the
  // clipped draw tests pixels instead.
  fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 63, 2});
  RenderMemImg(&dest.m, &src.m, 0, 0, 1, nullptr);
  EXPECT_EQ(dest.get(5, 0), 0x00ABCDEFu);  // clipped: no run table
  // A view of part of the store never walks the store's runs.
  dest.fill(0);
  fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 64, 2});
  // A 10x1 view at the store's origin; row 1 of the destination stays 0 because the view has one
  // row.
  MakeMemImgView(&view.m, &src.m, 0, 0, 10, 1);
  RenderMemImg(&dest.m, &view.m, 0, 0, 1, nullptr);
  EXPECT_EQ(dest.get(5, 0), 0x00ABCDEFu);
  EXPECT_EQ(dest.get(0, 1), 0u);
}

TEST(BlitCases, BlendImageIsReadAtSourceCoordinates) {
  fixtures::EnsureTables();
  Img src, dest, blend;
  fixtures::Setup(src, MemImgKind32, 3, 1);
  src.fill(0x00FFFFFF);
  fixtures::Setup(blend, MemImgKindChannel8, 3, 1);
  fixtures::Setup(dest, MemImgKind32, 6, 1);
  // Border (128, 0): byte >= 129 weighs 255, 128 weighs 128, below 0.
  SetMemImgBlendImageBorder(128, 0);
  blend.set(0, 0, 0);
  blend.set(1, 0, 128);
  blend.set(2, 0, 200);
  fixtures::Settings(0, 0, kPlainBright, IntRect{1, 0, 6, 1});
  // Blend byte 128 weighs 128: 255*128/256 = 127 (0x7F); byte 200 weighs 255: 255*255/256 = 254
  // (0xFE).
  RenderMemImg(&dest.m, &src.m, 0, 0, 0, &blend.m);  // source column 0 clipped away
  EXPECT_EQ(dest.get(1, 0), 0x007F7F7Fu);  // d + floor((255 - 0) * 128 / 256)
  EXPECT_EQ(dest.get(2, 0), 0x00FEFEFEu);
  // Mirrored: the blend image moves with the source.
  dest.fill(0);
  // Left 6 and right 3 mirror the three columns into destination 3..5, so column 3 shows source
  // column 2 with blend byte 200.
  const IntRect r{6, 0, 3, 1};
  RenderMemImgStretched(&dest.m, &src.m, &r, 0, &blend.m);
  EXPECT_EQ(dest.get(3, 0), 0x00FEFEFEu);
  EXPECT_EQ(dest.get(4, 0), 0x007F7F7Fu);
  // Source column 0, blend byte 0, weighs 0 and leaves black.
  EXPECT_EQ(dest.get(5, 0), 0x00000000u);
  // Resets the global border so it does not carry into other draws.
  SetMemImgBlendImageBorder(0, 0);
  // A blend image narrower or shorter than the source is refused, on the
  // plain and the stretched path.
  Img small, tall, shortBlend;
  fixtures::Setup(small, MemImgKindChannel8, 2, 1);
  dest.fill(0);
  // A 2-wide blend image for a 3-wide source: destination column 3 would show source column 0.
  RenderMemImg(&dest.m, &src.m, 3, 0, 0, &small.m);
  EXPECT_EQ(dest.get(3, 0), 0u);
  fixtures::Setup(tall, MemImgKind32, 3, 2);
  tall.fill(0x00FFFFFF);
  fixtures::Setup(shortBlend, MemImgKindChannel8, 3, 1);
  Img dest2;
  fixtures::Setup(dest2, MemImgKind32, 6, 2);
  fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 6, 2});
  // A 3x2 source with a 3x1 blend image: neither draw may touch dest2.
  RenderMemImg(&dest2.m, &tall.m, 0, 0, 0, &shortBlend.m);
  const IntRect stretched{3, 0, 6, 2};
  RenderMemImgStretched(&dest2.m, &tall.m, &stretched, 0, &shortBlend.m);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dest2.get(x, y), 0u) << x << "," << y;
}

// A blend parameter above 255 draws as 255, on every path of every mode
// that weighs by it.
TEST(BlitCases, ParametersAbove255DrawAs255) {
  // Each mode and path first draws at 255 and 128, then at values above 255 that must match the
  // 255 draw.
  for (int mode : {1, 2, 3, 4, 10, 11})
    for (How how : {kPlainPath, kRunPath, kStretched}) {
      One c{true, kDirect, 0x00806040, 0x00204080, mode, 255, kPlainBright, 0, how, 0, ""};
      const uint32_t full = DrawOne(c);
      c.p = 128;
      const uint32_t half = DrawOne(c);
      for (int p : {256, 1000, 0x7FFFFFFF}) {
        c.p = p;
        EXPECT_EQ(DrawOne(c), full) << "mode " << mode << " path " << how << " p " << p;
      }
      // Mode 4 is left out, so for it the test only requires p above 255 to match 255.
      if (mode != 4) EXPECT_NE(full, half) << "mode " << mode;
    }
}

// Source columns a stretched row reads, seen through a source whose
// pixel values are their column numbers.
std::vector<uint32_t> Columns(int srcW, IntRect rect, IntRect area, int destW = 200) {
  fixtures::EnsureTables();
  Img src, dest;
  fixtures::Setup(src, MemImgKind32, srcW, 1);
  // 0x00010000 + column is never 0xFFFFFFFF and its low 16 bits give the column number.
  for (int x = 0; x < srcW; ++x) src.set(x, 0, 0x00010000 + x);
  fixtures::Setup(dest, MemImgKind32, destW, 1);
  dest.fill(0xFFFFFFFF);
  fixtures::Settings(0, 0, kPlainBright, area);
  RenderMemImgStretched(&dest.m, &src.m, &rect, 0, nullptr);
  std::vector<uint32_t> out;
  for (int x = 0; x < destW; ++x)
    if (dest.get(x, 0) != 0xFFFFFFFF) out.push_back(dest.get(x, 0) & 0xFFFF);
  return out;
}

TEST(BlitCases, StretchedStepping) {
  const IntRect all{0, 0, 200, 1};
  using V = std::vector<uint32_t>;
  // Four columns over eight: each is shown twice.
  EXPECT_EQ(Columns(4, {0, 0, 8, 1}, all), (V{0, 0, 1, 1, 2, 2, 3, 3}));
  // The same step starting at -1: clipping drops the first half of column 0.
  EXPECT_EQ(Columns(4, {-1, 0, 7, 1}, all), (V{0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(Columns(2, {0, 0, 3, 1}, all), (V{0, 0, 1}));
  // Eight columns over four: the first is 0, then the step of 2 reads 1, 3, 5.
  EXPECT_EQ(Columns(8, {0, 0, 4, 1}, all), (V{0, 1, 3, 5}));  // plain copy: stops at 0
  // Sixty columns mirrored over fifty; left 100 lies outside the 200-wide destination row, so only
  // x 50..99 are drawn.
  const V mirrored = Columns(60, {100, 0, 50, 1}, all);
  ASSERT_EQ(mirrored.size(), 50u);
  EXPECT_EQ(mirrored.front(), 59u);  // column 50 shows the last source column
  // Three columns mirrored into x 2..4, read one to one from the other end.
  EXPECT_EQ(Columns(3, {5, 0, 2, 1}, all), (V{2, 1, 0}));  // same size mirrored: still drawn
  EXPECT_EQ(Columns(3, {5, 0, 5, 1}, all), V{});            // zero width
  // x 5..9 lie left of the area's left edge at 10.
  EXPECT_EQ(Columns(3, {5, 0, 9, 1}, {10, 0, 200, 1}), V{});  // outside the area
}

// Eight columns over four; under mode 3 the halving rule shows in which columns are read.
TEST(BlitCases, StretchedHalvingUnderBothRules) {
  // Sampled through mode 3 at p = 255 (plain-copy rule) and p = 254
  // (general rule) on a black destination with colour-coded columns.
  fixtures::EnsureTables();
  for (int p : {255, 254}) {
    Img src, dest;
    fixtures::Setup(src, MemImgKind32, 8, 1);
    // Only blue varies: 0xFF - 0x10*c for c 0..7 never borrows from green.
    for (int x = 0; x < 8; ++x) src.set(x, 0, 0x00FFFFFF - (0x10 * x));
    fixtures::Setup(dest, MemImgKind32, 4, 1);
    // A white destination makes blue after subtract equal 255 - s.
    dest.fill(0x00FFFFFF);
    fixtures::Settings(3, p, kPlainBright, IntRect{0, 0, 4, 1});
    const IntRect r{0, 0, 4, 1};
    RenderMemImgStretched(&dest.m, &src.m, &r, 0, nullptr);
    std::vector<int> cols;
    for (int x = 0; x < 4; ++x) {
      // 255 - s for blue; s = p * (255 - 16c) / 255.
      const uint32_t blue = dest.get(x, 0) & 0xFF;
      for (int c = 0; c < 8; ++c) {
        // At p 255 this is 255 - 16c exactly; at 254 the product is truncated by the integer
        // divide.
        const int s = p * (255 - 16 * c) / 255;
        // The blues for c 0..7 are distinct, so each pixel matches at most one column.
        if (static_cast<int>(blue) == 255 - s) cols.push_back(c);
      }
    }
    // p 255 takes the plain-copy stepping (0, 1, 3, 5), p 254 the general one (0, 2, 4, 6).
    EXPECT_EQ(cols, p == 255 ? (std::vector<int>{0, 1, 3, 5}) : (std::vector<int>{0, 2, 4, 6})) << p;
  }
}

TEST(BlitCases, StretchedLargeRectanglesStayInside) {
  fixtures::EnsureTables();
  Img src, dest;
  fixtures::Setup(src, MemImgKind16, 3, 2);
  src.fill(0x1234);
  fixtures::Setup(dest, MemImgKind16, 8, 4);
  fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 8, 4});
  // Each rectangle spans destination pixel (0,0) despite extreme coordinates: one about 80000
  // wide, one mirrored from INT32_MAX - 5 back to -5, one flipped on both axes into huge negative
  // ranges.
  const IntRect huge[] = {{-40000, -40000, 40000, 40000}, {INT32_MAX - 5, 0, -5, 3}, {7, 3, INT32_MIN + 1, -100000}};
  for (const IntRect& r : huge) {
    dest.fill(0);
    RenderMemImgStretched(&dest.m, &src.m, &r, 0, nullptr);
    // The source is uniform, so any column and row read gives 0x1234.
    EXPECT_EQ(dest.get(0, 0), 0x1234u);
  }
  // A source much wider than the rectangle: steps below one never reach 0.
  Img wide;
  // 70000 source columns into one destination pixel.
  fixtures::Setup(wide, MemImgKind16, 70000, 1);
  wide.fill(0x0F0F);
  const IntRect tiny{0, 0, 1, 1};
  RenderMemImgStretched(&dest.m, &wide.m, &tiny, 0, nullptr);
  EXPECT_EQ(dest.get(0, 0), 0x0F0Fu);
}

TEST(FillCases, ModesOnOnePixel) {
  fixtures::EnsureTables();
  struct Case {
    bool k32;
    uint32_t d, color;
    int mode, p;
    uint32_t bright, want;
    const char* note;
  } cases[] = {
      {true, 0x00000000, 0x00FFFFFF, 0, 0, 0x00FFFFFE, 0x00FEFEFD, "bright FFFFFE"},
      {true, 0x00000000, 0xFF102030, 0, 0, 0xFFFFFFFF, 0xFF102030, "plain bright"},
      {true, 0xAA7F7F7F, 0x00010101, 2, 255, kPlainBright, 0x007F7F80, "add 1 to 127"},
      {true, 0x00808080, 0x00808080, 2, 255, kPlainBright, 0x01FFFFFF, "128 + 128"},
      {true, 0x000A0A0A, 0x00030303, 3, 255, kPlainBright, 0x00090907, "10 - 3"},
      {true, 0x00808080, 0x00808080, 3, 255, kPlainBright, 0x00010100, "128 - 128"},
      {false, (10 << 11) | (21 << 5) | 10, 0x0000, 3, 255, kPlainBright, (11 << 11) | (20 << 5) | 10, "565 - 0"},
      {false, (30 << 11) | (62 << 5) | 30, 0x0821, 2, 255, kPlainBright, 0xFFFF, "565 add 1"},
      {true, 0x55000000, 0xAA102030, 1, 255, kPlainBright, 0xAA102030, "p 255 = mode 0"},
      {true, 0x55000000, 0xAA102030, 1, 0, kPlainBright, 0x55000000, "p 0"},
      {true, 0x55404040, 0xAA102030, 10, 0, kPlainBright, 0x55404040, "10 p 0"},
      {true, 0x55404040, 0xAA102030, 11, 0, kPlainBright, 0x55404040, "11 p 0"},
      {true, 0x55808080, 0x00FF0000, 4, 7, kPlainBright, 0x557F0000, "multiply"},
      {true, 0x55000000, 0x00FFFFFF, 1, 100, kPlainBright, 0x55636363, "alpha"},
      {true, 0x55000000, 0x00000000, 10, 100, kPlainBright, 0x55636363, "inverted"},
      {false, 0x0000, 0xFFFF, 1, 100, kPlainBright, (12 << 11) | (24 << 5) | 12, "565 alpha TA"},
      {false, 0xFFFF, 0x0000, 11, 255, kPlainBright, 0x0000, "565 weighted multiply"},
      {true, 0x12345678, 0x00FFFFFF, 7, 255, kPlainBright, 0x12345678, "mode 7"},
      // A parameter above 255 is 255.
      {true, 0x55000000, 0xAA102030, 1, 256, kPlainBright, 0xAA102030, "alpha p 256"},
      {true, 0x00808080, 0x00808080, 2, 100000, kPlainBright, 0x01FFFFFF, "add p 100000"},
      {true, 0x000A0A0A, 0x00030303, 3, 300, kPlainBright, 0x00090907, "subtract p 300"},
  };
  for (const Case& c : cases) {
    Img dest;
    fixtures::Setup(dest, c.k32 ? MemImgKind32 : MemImgKind16, 3, 1);
    dest.fill(c.d);
    fixtures::Settings(c.mode, c.p, c.bright, IntRect{0, 0, 3, 1});
    PaintMemImgRect(&dest.m, nullptr, c.color);
    // The expected value is checked on the last of three pixels.
    EXPECT_EQ(dest.get(2, 0), c.want) << std::hex << c.note << " got 0x" << dest.get(2, 0);
  }
}

TEST(FillCases, RectanglesAreOrderedAndClipped) {
  fixtures::EnsureTables();
  Img dest;
  fixtures::Setup(dest, MemImgKind16, 7, 5);
  fixtures::Settings(0, 0, kPlainBright, IntRect{1, 1, 6, 5});
  // Reversed corners are ordered to x 2..5, y 2..4, which the area {1,1,6,5} leaves whole.
  const IntRect reversed{5, 4, 2, 2};
  PaintMemImgRect(&dest.m, &reversed, 0x1111);
  // x 6..9 starts at the area's right edge 6, so nothing is painted.
  const IntRect outside{6, 0, 9, 5};
  PaintMemImgRect(&dest.m, &outside, 0x2222);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(dest.get(x, y), x >= 2 && x < 5 && y >= 2 && y < 4 ? 0x1111u : 0u);
  // A draw area larger than the image still keeps to the image.
  fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 100, 100});
  PaintMemImgRect(&dest.m, nullptr, 0x3333);
  EXPECT_EQ(dest.get(6, 4), 0x3333u);
  Img pal, alpha;
  // Palettized and alpha destinations refuse the fill and stay 0.
  fixtures::Setup(pal, MemImgKind32, 2, 2, 1);
  fixtures::Setup(alpha, MemImgKind32, 2, 2, 0, 1);
  PaintMemImgRect(&pal.m, nullptr, 0x33);
  PaintMemImgRect(&alpha.m, nullptr, 0x33);
  EXPECT_EQ(pal.get(1, 1), 0u);
  EXPECT_EQ(alpha.get(1, 1), 0u);
}

}  // namespace

namespace {

// A rectangle the size of the source drawn in each direction: only the
// upright one may take the plain blit; flipped on either axis (or both) the
// rows and columns come from the other end, one to one.
TEST(BlitCases, SameSizeRectanglesFlipInEveryDirection) {
  fixtures::EnsureTables();
  constexpr int kW = 5, kH = 3;
  struct Case {
    IntRect r;
    bool flipX, flipY;
  };
  // Every rectangle has its low corner at (1,2) and its size equal to the source; swapped edges
  // mirror that axis.
  const Case cases[] = {{{1, 2, 1 + kW, 2 + kH}, false, false},
                        {{1 + kW, 2, 1, 2 + kH}, true, false},
                        {{1, 2 + kH, 1 + kW, 2}, false, true},
                        {{1 + kW, 2 + kH, 1, 2}, true, true}};
  for (const int kind : {MemImgKind32, MemImgKind16})
    for (const Case& c : cases) {
      Img src, dest;
      fixtures::Setup(src, kind, kW, kH);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) src.set(x, y, 0x0100u * (y + 1) + x + 1);
      fixtures::Setup(dest, kind, 8, 6);
      // 0xEEEE matches no source pixel, so untouched destination pixels are recognised.
      dest.fill(0xEEEE);
      fixtures::Settings(0, 0, kPlainBright, IntRect{0, 0, 8, 6});
      RenderMemImgStretched(&dest.m, &src.m, &c.r, 0, nullptr);
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
          // Every case's low corner is (1,2), so source coordinates follow by subtracting it.
          const int sx = x - 1, sy = y - 2;
          uint32_t want = 0xEEEE;
          // A flipped axis reads from the other end: x becomes kW - 1 - sx.
          if (sx >= 0 && sx < kW && sy >= 0 && sy < kH) want = src.get(c.flipX ? kW - 1 - sx : sx, c.flipY ? kH - 1 - sy : sy);
          EXPECT_EQ(dest.get(x, y), want) << "kind " << kind << " flip " << c.flipX << c.flipY << " at " << x << ','
                                          << y;
        }
    }
}

}  // namespace
