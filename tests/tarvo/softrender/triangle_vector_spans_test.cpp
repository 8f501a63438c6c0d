// The triangle spans that go through the whole-row vector forms against the
// slow reference: every parameter with every pair of source and destination
// channel values, along rows (texels one to one) and through gathered texels
// (a mirrored quad), the flat mode-1 fills for every parameter, colour value
// and destination value, and spans of every length and start.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "memimg_fixtures.h"
#include "tarvo/softrender/triangle.h"
#include "triangle_reference.h"

namespace {

using fixtures::Img;

void ExpectSame(const tref::Canvas& want, const MEMIMG* dest, const std::string& what) {
  const tref::Canvas got = tref::ReadCanvas(dest);
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x) {
      const size_t i = size_t(y) * want.w + x;
      if (got.px[i] != want.px[i]) {
        ADD_FAILURE() << what << " first difference at (" << x << "," << y << "): kernel 0x" << std::hex << got.px[i]
                      << " reference 0x" << want.px[i];
        return;
      }
    }
}

// Both halves of the quad from (x0, y0) to (x1, y1) with texels from
// (u0, v0) to (u1, v1), through the kernel and through the reference.
void DrawQuad(Img& dest, const MEMIMG* src, int trans, uint32_t color, const tref::Settings& st, int x0, int y0,
              int x1, int y1, int u0, int v0, int u1, int v1, const std::string& what) {
  const TriangleVertex q[4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
  const TriangleVertex t1[3] = {q[0], q[1], q[2]}, t2[3] = {q[1], q[2], q[3]};
  fixtures::Settings(st.mode, st.p, st.bright, st.area);
  tref::Canvas want = tref::ReadCanvas(&dest.m);
  tref::Triangle(want, &dest.m, src, t1, trans, nullptr, color, st, MemImgBorderTable);
  RenderMemImgTriangle(&dest.m, src, t1, trans, nullptr, color);
  ExpectSame(want, &dest.m, what + " first half");
  want = tref::ReadCanvas(&dest.m);
  tref::Triangle(want, &dest.m, src, t2, trans, nullptr, color, st, MemImgBorderTable);
  RenderMemImgTriangle(&dest.m, src, t2, trans, nullptr, color);
  ExpectSame(want, &dest.m, what + " second half");
}

// Source and destination in which the channels between them take every
// pair of source and destination values (each channel a third of the pairs,
// the 32-bit channels being alike), or with `sourceOnly` one row of every
// source value; `mirrored` holds the source flipped left to right, so that a
// mirrored quad lays the same pairs through gathered texels.
struct PairImages {
  Img src, mirrored, dest;
  int w, h;
  PairImages(bool k32, bool alpha, bool sourceOnly = false) {
    const int bits[3] = {k32 ? 8 : 5, k32 ? 8 : 6, k32 ? 8 : 5};
    const int shift[3] = {0, k32 ? 8 : 5, k32 ? 16 : 11};
    w = k32 ? 256 : 64;
    const int pairs = w * w;
    h = sourceOnly ? 2 : (k32 ? (pairs + 3 * w - 1) / (3 * w) : w);
    const int kind = k32 ? MemImgKind32 : MemImgKind16;
    fixtures::Setup(src, kind, w, h, 0, alpha ? 1 : 0, 0x00123456u);
    fixtures::Setup(mirrored, kind, w, h, 0, alpha ? 1 : 0, 0x00123456u);
    fixtures::Setup(dest, kind, w, h);
    std::mt19937 rng(23);
    for (int n = 0; n < w * h; ++n) {
      uint32_t s = k32 ? (rng() & 0xFF000000u) : 0, d = k32 ? (rng() & 0xFF000000u) : 0;
      for (int i = 0; i < 3; ++i) {
        // RGB565 channels differ in width: each takes every pair itself.
        const int k = sourceOnly ? (n << bits[i]) + n * 7 + i : (k32 ? n + i * (w * h) : n + i * 12345) % pairs;
        const int mask = (1 << bits[i]) - 1;
        s |= static_cast<uint32_t>((k >> bits[i]) & mask) << shift[i];
        d |= static_cast<uint32_t>(k & mask) << shift[i];
      }
      // Sprites: the alpha takes every value, 0 and 255 among them.
      if (alpha) s = k32 ? ((s & 0xFFFFFF) | static_cast<uint32_t>((n * 7) & 255) << 24)
                         : ((s & 0xFFFF) | static_cast<uint32_t>((n * 7) & 255) << 16);
      // Now and then the transparent colour.
      if (!alpha && n % 97 == 0) s = k32 ? 0x00123456u : 0x3456u;
      src.set(n % w, n / w, s);
      mirrored.set(w - 1 - n % w, n / w, s);
      dest.set(n % w, n / w, d);
    }
  }
};

// Mode 1 depends on the source, destination and parameter; modes 2 and 3
// weigh the source alone before the shared packed add, so every source
// value with every parameter covers them.
TEST(TriangleVectorSpans, WeightedSpansMatchTheTablesForEveryParameterAndChannelPair) {
  fixtures::EnsureTables();
  for (bool k32 : {true, false})
    for (int mode : {1, 2, 3}) {
      if (mode == 1 && !k32) continue;  // RGB565 mode 1 keeps its pixel loop
      PairImages im(k32, false, mode != 1);
      const IntRect area{0, 0, im.w, im.h};
      for (int p = 0; p < 256; ++p) {
        std::ostringstream o;
        o << (k32 ? "32" : "565") << " mode " << mode << " p " << p;
        const tref::Settings st{mode, p, 0xFFFFFF, area};
        const int trans = p % 2;
        DrawQuad(im.dest, &im.src.m, trans, 0, st, 0, 0, im.w, im.h, 0, 0, im.w, im.h, o.str() + " upright");
        if (p % 15 == 0)
          DrawQuad(im.dest, &im.mirrored.m, trans, 0, st, 0, 0, im.w, im.h, im.w, 0, 0, im.h, o.str() + " mirrored");
        if (HasFailure()) return;
      }
    }
}

TEST(TriangleVectorSpans, AlphaSpritesMatchTheReferenceAlongRowsAndGathered) {
  fixtures::EnsureTables();
  for (bool k32 : {true, false}) {
    PairImages im(k32, true);
    for (int trans : {1, 0}) {
      const std::string what = std::string(k32 ? "32" : "565") + " alpha trans " + std::to_string(trans);
      const tref::Settings st{0, 0, 0xFFFFFF, IntRect{0, 0, im.w, im.h}};
      DrawQuad(im.dest, &im.src.m, trans, 0, st, 0, 0, im.w, im.h, 0, 0, im.w, im.h, what + " upright");
      DrawQuad(im.dest, &im.mirrored.m, trans, 0, st, 0, 0, im.w, im.h, im.w, 0, 0, im.h, what + " mirrored");
    }
  }
}

TEST(TriangleVectorSpans, FlatAlphaFillsMatchTheTablesForEveryParameterColourAndDestination) {
  fixtures::EnsureTables();
  for (bool k32 : {true, false}) {
    // One row holding every destination value in each channel.
    const int n = k32 ? 256 : 64;
    Img dest;
    fixtures::Setup(dest, k32 ? MemImgKind32 : MemImgKind16, n, 2);
    const int bits[3] = {k32 ? 8 : 5, k32 ? 8 : 6, k32 ? 8 : 5};
    const int shift[3] = {0, k32 ? 8 : 5, k32 ? 16 : 11};
    const auto pack = [&](int v, int i) { return static_cast<uint32_t>(v & ((1 << bits[i]) - 1)) << shift[i]; };
    for (int p = 0; p < 256; ++p)
      for (int c = 0; c < n; ++c) {
        for (int x = 0; x < n; ++x)
          for (int y = 0; y < 2; ++y) dest.set(x, y, pack(x, 0) | pack(x * 3 + y, 1) | pack(x * 5 + 1, 2) | (k32 ? 0xA5000000u : 0));
        const uint32_t color = pack(c, 0) | pack(c * 7 + 3, 1) | pack(c * 11 + 5, 2) | (k32 ? 0x5A000000u : 0);
        std::ostringstream o;
        o << (k32 ? "32" : "565") << " flat mode 1 p " << p << " colour " << std::hex << color;
        DrawQuad(dest, nullptr, 0, color, tref::Settings{1, p, 0xFFFFFF, IntRect{0, 0, n, 2}}, 0, 0, n, 2, 0, 0, 0, 0,
                 o.str());
        if (HasFailure()) return;
      }
  }
}

// Spans of every length around the vector widths, at every start, clipped
// on either side, for each variant with a whole-row form (and the solid fill).
TEST(TriangleVectorSpans, SpansOfEveryLengthAndStartMatchTheReference) {
  fixtures::EnsureTables();
  std::mt19937 rng(5);
  struct Variant {
    bool k32;
    int mode, p;
    bool alpha, flat;
  };
  const Variant variants[] = {{true, 1, 77, false, false},  {true, 2, 200, false, false}, {true, 3, 129, false, false},
                              {false, 2, 200, false, false}, {false, 3, 31, false, false}, {true, 0, 0, true, false},
                              {false, 0, 0, true, false},
                              {true, 0, 0, false, true},     {true, 1, 99, false, true},   {false, 1, 180, false, true}};
  for (const Variant& v : variants) {
    constexpr int kW = 80, kH = 6;
    Img dest, src;
    const int kind = v.k32 ? MemImgKind32 : MemImgKind16;
    fixtures::Setup(dest, kind, kW, kH);
    fixtures::Setup(src, kind, kW, kH, 0, v.alpha ? 1 : 0, v.k32 ? 0x00ABCDEFu : 0xCDEFu);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        uint32_t s = v.k32 ? rng() : (rng() & 0xFFFF);
        if (v.alpha) {
          const uint32_t a = rng() % 3 == 0 ? 0 : (rng() % 2 ? 255 : rng() & 255);
          s = v.k32 ? ((s & 0xFFFFFF) | a << 24) : ((s & 0xFFFF) | a << 16);
        } else if (rng() % 5 == 0) {
          s = v.k32 ? 0x00ABCDEFu : 0xCDEFu;
        }
        src.set(x, y, s);
      }
    for (int start = 0; start < 9; ++start)
      for (int len = 1; len <= 70; ++len)
        for (int mirror : {0, 1}) {
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) dest.set(x, y, v.k32 ? rng() : (rng() & 0xFFFF));
          // Clipped on the left, the right or neither.
          const int clip = int(rng() % 3);
          const IntRect area{clip == 1 ? start + 3 : 0, 0, clip == 2 ? start + len - 2 : kW, kH};
          std::ostringstream o;
          o << (v.k32 ? "32" : "565") << " mode " << v.mode << " p " << v.p << (v.alpha ? " alpha" : "")
            << (v.flat ? " flat" : "") << " start " << start << " length " << len << " mirrored " << mirror
            << " clip " << clip;
          const int u0 = mirror ? len + 3 : 3, u1 = mirror ? 3 : len + 3;
          DrawQuad(dest, v.flat ? nullptr : &src.m, 1, v.k32 ? 0x80336699u : 0x3399u,
                   tref::Settings{v.mode, v.p, 0xFFFFFF, area}, start, 1, start + len, 5, u0, 0, u1, 4, o.str());
          if (HasFailure()) return;
        }
  }
}

}  // namespace
