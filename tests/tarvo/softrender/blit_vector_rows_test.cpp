// The whole-row vector forms of the blit and fill kernels against the slow
// reference: every parameter with every pair of channel values (the tables'
// whole domain), then rows of every length around the vector widths at
// every alignment of source and destination, clipped and unclipped.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "blit_reference.h"
#include "memimg_fixtures.h"
#include "tarvo/softrender/blit.h"

namespace {

using fixtures::Img;

// Reads the kernel's result back from dest and walks it in row order against want. Only the first
// differing pixel is reported, with its coordinates and both words in hex, and the walk stops
// there, so each call adds at most one failure. want.w indexes both arrays, so want must have been
// read from the same image.
void ExpectSame(const ref::Canvas& want, const MEMIMG* dest, const std::string& what) {
  const ref::Canvas got = ref::ReadCanvas(dest);
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) {
      // The size_t cast comes before the multiply, so the row offset is computed in the wider
      // type.
      const size_t i = size_t(y) * want.w + x;
      if (got.px[i] != want.px[i]) {
        ADD_FAILURE() << what << " first difference at (" << x << "," << y << "): kernel 0x" << std::hex << got.px[i]
                      << " reference 0x" << want.px[i];
        return;
      }
    }
}

// Source and destination pictures in which every channel takes every pair
// of source and destination values (each channel in its own order), so one
// call per parameter covers the tables' whole domain.
struct PairImages {
  // Both pictures are side by side pixels of the same kind; pixel n sits at column n % side, row n
  // / side.
  Img src, dest;
  explicit PairImages(bool k32) {
    const int bits[3] = {k32 ? 8 : 5, k32 ? 8 : 6, k32 ? 8 : 5};
    const int shift[3] = {0, k32 ? 8 : 5, k32 ? 16 : 11};
    const int side = k32 ? 256 : 64;  // side * side = every pair of the widest channel
    const int kind = k32 ? MemImgKind32 : MemImgKind16;
    fixtures::Setup(src, kind, side, side);
    fixtures::Setup(dest, kind, side, side);
    std::mt19937 rng(17);
    // For pixel n, channel i works from k = n + i * 12345: the destination takes the low bits of k
    // and the source the next bits up. Because k runs over side * side consecutive values, every
    // (source, destination) pair of the widest channel turns up exactly once. For example, in
    // 32-bit channel 0 with n = 300, dest = 300 & 255 = 44 and source = 300 >> 8 = 1. The 5-bit
    // channels of 565 see each of their 1024 pairs four times among the 4096 pixels.
    for (int n = 0; n < side * side; ++n) {
      // In 32-bit the top byte of both pictures is random; in 565 nothing is set above bit 15.
      uint32_t s = k32 ? (rng() & 0xFF000000u) : 0, d = k32 ? (rng() & 0xFF000000u) : 0;
      for (int i = 0; i < 3; ++i) {
        const int k = n + i * 12345;
        const int mask = (1 << bits[i]) - 1;
        s |= static_cast<uint32_t>((k >> bits[i]) & mask) << shift[i];
        d |= static_cast<uint32_t>(k & mask) << shift[i];
      }
      src.set(n % side, n / side, s);
      dest.set(n % side, n / side, d);
    }
  }
};

// For each pixel kind, each mode listed and every parameter 0 to 255, one whole-picture draw of
// the pair images at (0, 0), with the transparency test off, goes through both the kernel and the
// reference.
TEST(BlitVectorRows, WeightedBlitsMatchTheTablesForEveryParameterAndChannelPair) {
  fixtures::EnsureTables();
  for (bool k32 : {true, false}) {
    PairImages im(k32);
    const IntRect area{0, 0, im.dest.m.width, im.dest.m.height};
    for (int mode : {1, 2, 3, 10, 11})
      for (int p = 0; p < 256; ++p) {
        // The kernel takes mode, parameter, bright colour and draw area from the global draw
        // state, the reference from st; the two lines must always carry the same values.
        fixtures::Settings(mode, p, 0xFFFFFFFF, area);
        const ref::Settings st{mode, p, 0xFFFFFFFF, area};
        // The destination is not reset between calls. Each reference starts from a fresh read of
        // what the previous kernel call left, so both sides begin from the same pixels.
        ref::Canvas want = ref::ReadCanvas(&im.dest.m);
        ref::Render(want, &im.dest.m, &im.src.m, 0, 0, 0, nullptr, st, MemImgBorderTable);
        RenderMemImg(&im.dest.m, &im.src.m, 0, 0, 0, nullptr);
        std::ostringstream o;
        o << (k32 ? "32" : "565") << " mode " << mode << " p " << p;
        ExpectSame(want, &im.dest.m, o.str());
        // Stops at the first failing parameter, so a broken table gives one message instead of
        // hundreds.
        if (HasFailure()) return;
      }
  }
}

TEST(BlitVectorRows, BlendFillsMatchTheTablesForEveryParameterAndChannelPair) {
  fixtures::EnsureTables();
  for (bool k32 : {true, false}) {
    // One row holding every destination value in every channel; the fill
    // colour takes every value, a different one in each channel.
    const int values = k32 ? 256 : 64;
    // One row of values pixels, 256 or 64, redrawn for every colour.
    Img dest;
    fixtures::Setup(dest, k32 ? MemImgKind32 : MemImgKind16, values, 1);
    const IntRect area{0, 0, values, 1};
    for (int mode : {1, 10, 11})
    for (int p = 0; p < 256; ++p)
      for (int c = 0; c < values; ++c) {
        // The row is rewritten before every fill because the previous fill changed it. In 32-bit,
        // red is x, green 255 - x and blue x ^ 0x55, each a reordering of 0 to 255, so each
        // channel holds every value once. In 565, green runs 0 to 63 and the 5-bit channels hold
        // every value twice.
        for (int x = 0; x < values; ++x)
          dest.set(x, 0, k32 ? (0xA5000000u | uint32_t(x) << 16 | uint32_t(255 - x) << 8 | uint32_t(x ^ 0x55))
                             : (uint32_t(x & 31) << 11 | uint32_t(x) << 5 | uint32_t(31 - (x & 31))));
        fixtures::Settings(mode, p, 0xFFFFFFFF, area);
        const ref::Settings st{mode, p, 0xFFFFFFFF, area};
        // The fill colour gets c, c ^ 0xAA and 255 - c (32-bit), or 31 - (c & 31), c ^ 0x2A and c
        // & 31 (565). Each channel takes every value over the c loop, but never in step with the
        // others. With c below 64, c ^ 0x2A stays inside the 6-bit green.
        const uint32_t color = k32 ? (0x5A000000u | uint32_t(c) << 16 | uint32_t(c ^ 0xAA) << 8 | uint32_t(255 - c))
                                   : (uint32_t(31 - (c & 31)) << 11 | uint32_t(c ^ 0x2A) << 5 | uint32_t(c & 31));
        ref::Canvas want = ref::ReadCanvas(&dest.m);
        // Both calls take a null rectangle; the draw area set above is the whole row.
        ref::Paint(want, nullptr, color, st);
        PaintMemImgRect(&dest.m, nullptr, color);
        std::ostringstream o;
        o << (k32 ? "32" : "565") << " fill mode " << mode << " p " << p << " colour " << std::hex << color;
        ExpectSame(want, &dest.m, o.str());
        if (HasFailure()) return;
      }
  }
}

// Random pictures with the transparent colour, and sprites with alpha in
// stretches of 0 and 255 beside single soft pixels.
void RandomSource(Img& img, std::mt19937& rng, bool k32, bool alpha, int w, int h, uint32_t key) {
  // The source's transparent colour is key and its alpha flag follows alpha; the picture is never
  // palettized.
  fixtures::Setup(img, k32 ? MemImgKind32 : MemImgKind16, w, h, 0, alpha ? 1 : 0, key);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = rng();
      if (alpha) {
        // Alpha comes in runs of nine columns, shifted one run per row. Block 0 is fully
        // transparent and block 1 fully opaque. In blocks 2 and 3, about one pixel in three is 0
        // or 255 and the rest take any alpha. For example, x = 20, y = 1 gives (2 + 1) % 4 = 3, a
        // soft block.
        const int block = (x / 9 + y) % 4;
        const uint32_t a = block == 0 ? 0 : block == 1 ? 255 : (rng() % 3 == 0 ? (rng() & 1) * 255 : rng() & 255);
        // The 32-bit form keeps the random colour in the low 24 bits with alpha in the top byte;
        // the 16-bit form keeps 16 colour bits with alpha from bit 16.
        v = k32 ? ((v & 0xFFFFFF) | a << 24) : ((v & 0xFFFF) | a << 16);
      } else {
        if (!k32) v &= 0xFFFF;
        // About one pixel in five becomes the key, so the transparency test has pixels to skip.
        if (rng() % 5 == 0) v = key;
      }
      img.set(x, y, v);
    }
}

// Also through the run table, as loaded pictures are drawn (runs of every
// length, mode 0 as well).
TEST(BlitVectorRows, AlphaSpritesInMode1MatchTheReferenceForEveryParameter) {
  fixtures::EnsureTables();
  std::mt19937 rng(99);
  Img src, dest;
  // A 256 by 16 alpha sprite with key 0.
  RandomSource(src, rng, true, true, 256, 16, 0);
  Img runSrc;
  // A second 32-bit alpha picture of the same size, set up with work at 1, which receives src's
  // pixels below.
  fixtures::Setup(runSrc, MemImgKind32, 256, 16, 0, 1, 0, 1);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x) runSrc.set(x, y, src.get(x, y));
  // Built after the copy, so the table is made over the finished pixels; the valid flag is then
  // set by hand.
  BuildMemImgRunTable(runSrc.store());
  runSrc.store()->runTableValid = 1;
  fixtures::Setup(dest, MemImgKind32, 256, 16);
  const IntRect area{0, 0, 256, 16};
  // trans 2: the run table's source, drawn with the transparency test.
  for (int trans : {0, 1, 2})
    for (int p = trans == 2 ? 0 : 1; p < 256; ++p) {
      const Img& from = trans == 2 ? runSrc : src;
      const int mode = p == 0 ? 0 : 1;
      // Every pass draws onto a fresh random background.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 256; ++x) dest.set(x, y, rng());
      fixtures::Settings(mode, p, 0xFFFFFFFF, area);
      const ref::Settings st{mode, p, 0xFFFFFFFF, area};
      ref::Canvas want = ref::ReadCanvas(&dest.m);
      // trans 2 is passed as 1: the transparency test is on and only the source picture differs.
      ref::Render(want, &dest.m, &from.m, 0, 0, trans ? 1 : 0, nullptr, st, MemImgBorderTable);
      RenderMemImg(&dest.m, &from.m, 0, 0, trans ? 1 : 0, nullptr);
      std::ostringstream o;
      o << "alpha sprite mode " << mode << " p " << p << (trans == 2 ? " through the run table" : " trans ")
        << (trans ? 1 : 0);
      ExpectSame(want, &dest.m, o.str());
      if (HasFailure()) return;
    }
}

// Stretches wider than the kernel's block of columns (512), doubled and
// uneven, in the constant-weight modes.
TEST(BlitVectorRows, WideWeightedStretchesMatchTheReference) {
  fixtures::EnsureTables();
  std::mt19937 rng(515);
  Img src, dest;
  // A 320 by 5 keyed source (key 0), drawn below with trans 1 and p 150.
  RandomSource(src, rng, true, false, 320, 5, 0);
  fixtures::Setup(dest, MemImgKind32, 700, 12);
  const IntRect area{0, 0, 700, 12};
  // {0, 0, 640, 10} doubles the source exactly (320 × 2 columns, 5 × 2 rows). {3, 1, 700, 12}
  // stretches it to 697 by 11, an uneven scale ending on the image's right and bottom edges. {699,
  // 11, 1, 0} gives its corners in reverse, the form the later test calls mirrored. The first two
  // are wider than 512 columns.
  const IntRect rects[] = {{0, 0, 640, 10}, {3, 1, 700, 12}, {699, 11, 1, 0}};
  for (int mode : {1, 2, 10, 11})
    for (const IntRect& r : rects) {
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 700; ++x) dest.set(x, y, rng());
      fixtures::Settings(mode, 150, 0xFFFFFFFF, area);
      const ref::Settings st{mode, 150, 0xFFFFFFFF, area};
      ref::Canvas want = ref::ReadCanvas(&dest.m);
      ref::RenderStretched(want, &dest.m, &src.m, r, 1, nullptr, st, MemImgBorderTable);
      RenderMemImgStretched(&dest.m, &src.m, &r, 1, nullptr);
      std::ostringstream o;
      o << "wide stretch mode " << mode << " rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      // No early return here: all four modes and three rectangles run, 12 comparisons.
      ExpectSame(want, &dest.m, o.str());
    }
}

// One row case: mode and p go to the draw state, alpha asks RandomSource for an alpha sprite, and
// trans is the transparency flag of both draws.
struct RowCase {
  const char* name;
  int mode, p;
  bool alpha;
  int trans;
};

TEST(BlitVectorRows, RowsOfEveryLengthAndAlignmentMatchTheReference) {
  fixtures::EnsureTables();
  const RowCase cases[] = {
      {"copy", 0, 0, false, 0},          {"keyed copy", 0, 0, false, 1}, {"mode 1", 1, 77, false, 0},
      {"keyed mode 1", 1, 200, false, 1}, {"mode 2", 2, 200, false, 0},  {"keyed mode 2", 2, 3, false, 1},
      {"mode 3", 3, 254, false, 0},       {"keyed mode 3", 3, 129, false, 1}, {"alpha sprite", 0, 0, true, 1},
      {"mode 10", 10, 200, false, 0},     {"keyed mode 10", 10, 255, false, 1}, {"mode 11", 11, 0, false, 0},
      {"keyed mode 11", 11, 200, false, 1}, {"average", 1, 128, false, 0}, {"keyed average", 1, 128, false, 1},
      {"full add", 2, 255, false, 0},     {"keyed full add", 2, 255, false, 1}, {"full subtract", 3, 255, false, 0},
      {"keyed full subtract", 3, 255, false, 1}, {"alpha sprite mode 1", 1, 200, true, 1},
      {"alpha sprite mode 1 without the test", 1, 77, true, 0},
  };
  // Widths sit one below, on and one above 8, 16, 32, 64 and 128, plus a few between. The source
  // is w + 8 wide, so each row drawn is w + 8 long, or w + 3 when five columns are clipped.
  const int widths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 127, 128, 129, 200};
  std::mt19937 rng(4242);
  for (bool k32 : {true, false})
    for (const RowCase& c : cases)
      for (int w : widths) {
        // A new key per width; in 565 it is cut to 16 bits, as the pixels are.
        const uint32_t key = k32 ? rng() : (rng() & 0xFFFF);
        Img src, dest;
        RandomSource(src, rng, k32, c.alpha, w + 8, 3, key);
        // The destination is 16 columns wider than the source and one row taller. Drawn at x up to
        // 7 and y = 1, the three source rows land on rows 1 to 3 without reaching the right edge,
        // and row 0 must come out unchanged.
        fixtures::Setup(dest, k32 ? MemImgKind32 : MemImgKind16, w + 24, 4);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < w + 24; ++x) dest.set(x, y, k32 ? rng() : (rng() & 0xFFFF));
        // Destination offsets 0-7 move its alignment; a draw area starting
        // inside the picture moves the source's first pixel too.
        for (int dx = 0; dx < 8; ++dx)
          for (int clip : {0, 5}) {
            // With clip 0 the draw area starts at the draw position. With clip 5 it starts five
            // columns in, so the first source pixel drawn is column 5. The destination is not
            // reset between offsets; each reference reads it afresh.
            const IntRect area{dx + clip, 0, dest.m.width, dest.m.height};
            fixtures::Settings(c.mode, c.p, 0xFFFFFFFF, area);
            const ref::Settings st{c.mode, c.p, 0xFFFFFFFF, area};
            ref::Canvas want = ref::ReadCanvas(&dest.m);
            ref::Render(want, &dest.m, &src.m, dx, 1, c.trans, nullptr, st, MemImgBorderTable);
            RenderMemImg(&dest.m, &src.m, dx, 1, c.trans, nullptr);
            std::ostringstream o;
            o << (k32 ? "32 " : "565 ") << c.name << " width " << w + 8 << " at " << dx << " clipped " << clip;
            ExpectSame(want, &dest.m, o.str());
          }
        // Checked once per width, after all 16 offset and clip combinations.
        if (HasFailure()) return;
      }
}

// Fills a rectangle of width w at column offsets 0 to 7. It then draws a w by 3 source stretched
// into five rectangles, first in mode 0, then in weighted modes with and without transparency.
TEST(BlitVectorRows, FillsAndDoubledCopiesOfEveryLengthAndAlignmentMatchTheReference) {
  fixtures::EnsureTables();
  std::mt19937 rng(77);
  for (bool k32 : {true, false})
    for (int w : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 129}) {
      Img dest, src;
      // 2w + 12 columns and 9 rows hold every rectangle below: the rightmost edge is dx + 2w ≤ 2w
      // + 7.
      fixtures::Setup(dest, k32 ? MemImgKind32 : MemImgKind16, 2 * w + 12, 9);
      for (int y = 0; y < dest.m.height; ++y)
        for (int x = 0; x < dest.m.width; ++x) dest.set(x, y, k32 ? rng() : (rng() & 0xFFFF));
      // Key 0, no alpha; random pixels are set to the key about one time in five.
      RandomSource(src, rng, k32, false, w, 3, 0);
      for (int dx = 0; dx < 8; ++dx) {
        const IntRect area{0, 0, dest.m.width, dest.m.height};
        for (int mode : {0, 1}) {
          // Mode 1 gets a random p from 1 to 254, never 0 or 255.
          const int p = mode == 0 ? 0 : 1 + int(rng() % 254);
          fixtures::Settings(mode, p, 0xFFFFFFFF, area);
          const ref::Settings st{mode, p, 0xFFFFFFFF, area};
          // Columns dx to dx + w, top 1, bottom 8.
          const IntRect r{dx, 1, dx + w, 8};
          const uint32_t color = k32 ? rng() : (rng() & 0xFFFF);
          ref::Canvas want = ref::ReadCanvas(&dest.m);
          ref::Paint(want, &r, color, st);
          PaintMemImgRect(&dest.m, &r, color);
          std::ostringstream o;
          o << (k32 ? "32" : "565") << " fill mode " << mode << " p " << p << " width " << w << " at " << dx;
          ExpectSame(want, &dest.m, o.str());
        }
        // Doubled rows (each source row twice), tripled and squeezed ones,
        // upright and mirrored, clipped at the top so the first row drawn
        // is the second copy of its source row.
        fixtures::Settings(0, 0, 0xFFFFFFFF, area);
        const ref::Settings st{0, 0, 0xFFFFFFFF, area};
        // From 3 source rows: {dx, 0, dx + 2w, 6} doubles both ways; {dx, 0, dx + w + 3, 9} widens
        // by three columns and triples the rows; {dx + 2w, 8, dx, -1} has its corners reversed,
        // the mirrored form; {dx, -1, dx + 2w, 5} starts one row above the image; {dx, 0, dx + w,
        // 2} squeezes 3 rows into 2.
        const IntRect rects[] = {{dx, 0, dx + 2 * w, 6}, {dx, 0, dx + w + 3, 9}, {dx + 2 * w, 8, dx, -1},
                                 {dx, -1, dx + 2 * w, 5}, {dx, 0, dx + w, 2}};
        for (const IntRect& r : rects) {
          ref::Canvas want = ref::ReadCanvas(&dest.m);
          ref::RenderStretched(want, &dest.m, &src.m, r, 0, nullptr, st, MemImgBorderTable);
          RenderMemImgStretched(&dest.m, &src.m, &r, 0, nullptr);
          std::ostringstream o;
          o << (k32 ? "32" : "565") << " stretched copy width " << w << " rect " << r.left << "," << r.top << ","
            << r.right << "," << r.bottom;
          ExpectSame(want, &dest.m, o.str());
        }
        // The same rectangles in the constant-weight modes, with and without
        // the transparency test (the source holds the key, 0).
        const int weighted[][2] = {{1, 200}, {1, 128}, {2, 200}, {2, 255}, {3, 77}, {10, 200}, {11, 150}};
        for (const auto& [mode, p] : weighted)
          for (int trans : {0, 1}) {
            fixtures::Settings(mode, p, 0xFFFFFFFF, area);
            const ref::Settings wst{mode, p, 0xFFFFFFFF, area};
            for (const IntRect& r : rects) {
              ref::Canvas want = ref::ReadCanvas(&dest.m);
              ref::RenderStretched(want, &dest.m, &src.m, r, trans, nullptr, wst, MemImgBorderTable);
              RenderMemImgStretched(&dest.m, &src.m, &r, trans, nullptr);
              std::ostringstream o;
              o << (k32 ? "32" : "565") << " stretched mode " << mode << " p " << p << " trans " << trans << " width "
                << w << " rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
              ExpectSame(want, &dest.m, o.str());
            }
          }
      }
      // Checked once per width, after all eight offsets.
      if (HasFailure()) return;
    }
}

}  // namespace
