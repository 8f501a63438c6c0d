// Every triangle variant against the slow reference: random triangles (many
// partly or wholly outside the image or the draw area), every format, source
// kind, blend mode, parameter class, bright colour, blend image and
// transparent flag.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>

#include "memimg_fixtures.h"
#include "tarvo/softrender/triangle.h"
#include "triangle_reference.h"

namespace {

using fixtures::Img;

// The first seven modes are the ones the reference draws. Modes 5, 9, 12 and -1 are drawn only on
// every fifth iteration. The reference returns without touching the canvas for them, so those
// cases check that the kernel also leaves the destination as it was.
constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11, 5, 9, 12, -1};
// This is one past the reference's source kinds kPal, kDirect and kAlpha (0 to 2). It stands for
// no source image, which makes the draw a flat colour fill.
constexpr int kSrcFlat = 3;

// For 16-bit images only the low 16 bits are kept, because that is all a 16-bit pixel holds.
uint32_t RandomPixel(std::mt19937& rng, bool k32) { return k32 ? rng() : (rng() & 0xFFFF); }

void MakeSource(Img& img, std::mt19937& rng, bool k32, int srcKind, int w, int h) {
  // A palettized source uses index 7 as its transparent key. The other kinds use a random pixel as
  // the key.
  const uint32_t trans = srcKind == tref::kPal ? 7 : RandomPixel(rng, k32);
  fixtures::Setup(img, k32 ? MemImgKind32 : MemImgKind16, w, h, srcKind == tref::kPal, srcKind == tref::kAlpha,
                  trans);
  if (srcKind == tref::kPal)
    for (int i = 0; i < 256; ++i) img.setPalette(i, k32 ? rng() : (rng() & 0xFFFF));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // One pixel in eight is forced to the transparent key, or to alpha 0 in an alpha source, and
      // one in eight to alpha 255. This makes sure the skip and opaque branches of TexelRule are
      // reached often.
      const unsigned pick = rng() % 8;
      uint32_t v;
      if (srcKind == tref::kPal) {
        v = pick == 0 ? 7 : rng() & 255;
      } else if (srcKind == tref::kDirect) {
        v = pick == 0 ? trans : RandomPixel(rng, k32);
      } else {
        const uint32_t a = pick == 0 ? 0 : (pick == 1 ? 255 : rng() & 255);
        // A 32-bit pixel carries alpha in its top byte. A 16-bit pixel carries it in bits 16 to
        // 23, with a random top byte that the rules must ignore, because TexelRule reads (raw >>
        // 16) & 255 and keeps only raw & 0xFFFF as the colour.
        v = k32 ? ((rng() & 0xFFFFFF) | a << 24) : ((rng() & 0xFFFF) | a << 16 | (rng() & 255) << 24);
      }
      img.set(x, y, v);
    }
}

// Holds one randomly drawn call. Describe prints every field, so a failure message is enough to
// rebuild the call.
struct Case {
  bool k32;
  int srcKind, mode, p;
  uint32_t bright;
  int blend;  // 0 none, 1 covering the source, 2 smaller than it
  // Takes the values 0 to 2. The reference treats any non-zero value as on.
  int trans;
  IntRect area;
  TriangleVertex v[3];
  std::string Describe() const {
    std::ostringstream o;
    o << (k32 ? "32" : "16") << " src " << srcKind << " mode " << mode << " p " << p << " bright " << std::hex
      << bright << std::dec << " blend " << blend << " trans " << trans << " area " << area.left << ','
      << area.top << ',' << area.right << ',' << area.bottom << " v";
    for (const auto& t : v) o << " (" << t.x << ',' << t.y << ' ' << t.u << ',' << t.v << ')';
    return o.str();
  }
};

// A third of the time this returns any value from 0 to 255. Otherwise it returns a boundary class.
// With 0, modes 1 and 2 draw nothing, and mode 3 draws nothing unless the source is palettized.
// With 255, mode 1 becomes mode 0.
int RandomParam(std::mt19937& rng) {
  static constexpr int kClasses[] = {0, 1, 127, 128, 254, 255};
  return rng() % 3 == 0 ? int(rng() % 256) : kClasses[rng() % 6];
}

// Case 0 is plain, so the reference skips the mapping. Case 2 is one step below plain, which
// forces the mapping to run with a near-identity colour.
uint32_t RandomBright(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return 0xFFFFFF;
    case 1: return 0xAAFFFFFF;  // plain: the top byte does not count
    case 2: return 0xFFFFFE;
    default: return rng() & 0xFFFFFF;
  }
}

void RunCase(const Case& c, std::mt19937& rng) {
  // The source is 13x11, and the texture coordinates drawn below reach beyond that. Pixels whose
  // texel falls outside the source are skipped.
  constexpr int kW = 40, kH = 32, kSrcW = 13, kSrcH = 11;
  Img dest, src, blend;
  fixtures::Setup(dest, c.k32 ? MemImgKind32 : MemImgKind16, kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) dest.set(x, y, RandomPixel(rng, c.k32));
  const bool flat = c.srcKind == kSrcFlat;
  if (!flat) MakeSource(src, rng, c.k32, c.srcKind, kSrcW, kSrcH);
  if (c.blend) {
    // Blend 1 makes a 15x11 blend image. Blend 2 makes a 9x8 one, so texels past its edge make the
    // reference skip the pixel.
    const int bw = c.blend == 1 ? kSrcW + 2 : kSrcW - 4, bh = c.blend == 1 ? kSrcH : kSrcH - 3;
    fixtures::Setup(blend, MemImgKindChannel8, bw, bh);
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) blend.set(x, y, rng() & 255);
  }
  const uint32_t color = RandomPixel(rng, c.k32);
  // RenderMemImgTriangle takes no mode, parameter, bright colour or area, so they are set here
  // first. The reference receives the same values directly.
  fixtures::Settings(c.mode, c.p, c.bright, c.area);

  // The expected canvas is read before the kernel runs, because the kernel overwrites dest in
  // place.
  tref::Canvas want = tref::ReadCanvas(&dest.m);
  tref::Triangle(want, &dest.m, flat ? nullptr : &src.m, c.v, c.trans, c.blend ? &blend.m : nullptr, color,
                 tref::Settings{c.mode, c.p, c.bright, c.area}, MemImgBorderTable);
  RenderMemImgTriangle(&dest.m, flat ? nullptr : &src.m, c.v, c.trans, c.blend ? &blend.m : nullptr, color);
  const tref::Canvas got = tref::ReadCanvas(&dest.m);
  // At most three differing pixels are reported per case.
  int bad = 0;
  for (int y = 0; y < kH && bad < 3; ++y)
    for (int x = 0; x < kW && bad < 3; ++x)
      if (got.px[size_t(y) * kW + x] != want.px[size_t(y) * kW + x]) {
        ADD_FAILURE() << c.Describe() << " at (" << x << ',' << y << "): got " << std::hex
                      << got.px[size_t(y) * kW + x] << " want " << want.px[size_t(y) * kW + x];
        ++bad;
      }
}

TEST(TriangleDifferential, EveryVariantMatchesTheReference) {
  fixtures::EnsureTables();
  // A border table that is not the identity catches any path that uses a blend weight without
  // passing it through the table.
  SetMemImgBlendImageBorder(100, 60);  // a border table that is not the identity
  // A fixed seed makes the 6000 cases the same on every run.
  std::mt19937 rng(20261214);
  for (int iter = 0; iter < 6000; ++iter) {
    Case c;
    c.k32 = rng() & 1;
    c.srcKind = int(rng() % 4);
    // Every fifth iteration picks from all eleven modes, and the rest pick from the seven drawing
    // modes.
    c.mode = kModes[rng() % (iter % 5 == 0 ? 11 : 7)];
    c.p = RandomParam(rng);
    c.bright = RandomBright(rng);
    c.blend = int(rng() % 3);
    c.trans = rng() % 2 ? int(rng() % 3) : 0;
    // The area is either the exact image, one larger than the image (which the reference clips to
    // the bounds), or a random rectangle. In the random rectangle, left is at most 11 and right is
    // at least 20, so it is never empty. Its right edge can pass the image's width of 40.
    switch (rng() % 4) {
      case 0: c.area = IntRect{0, 0, 40, 32}; break;
      case 1: c.area = IntRect{-5, -5, 100, 100}; break;  // larger than the image
      default: c.area = IntRect{int(rng() % 12), int(rng() % 10), 20 + int(rng() % 25), 15 + int(rng() % 20)};
    }
    const int shape = int(rng() % 6);
    if (shape == 0) {
      // Upright and unscaled: texels step one by one along each row.
      const int x0 = int(rng() % 50) - 12, y0 = int(rng() % 40) - 10, u0 = int(rng() % 8) - 4, v0 = int(rng() % 6) - 3;
      const TriangleVertex q[4] = {{x0, y0, u0, v0}, {x0 + 13, y0, u0 + 13, v0}, {x0, y0 + 11, u0, v0 + 11},
                                   {x0 + 13, y0 + 11, u0 + 13, v0 + 11}};
      // The corners are top left, top right, bottom left and bottom right. The first half is TL,
      // TR, BL and the second is TR, BL, BR, so both halves share the TR-BL diagonal.
      const bool second = rng() & 1;
      c.v[0] = second ? q[1] : q[0];
      c.v[1] = second ? q[2] : q[1];
      c.v[2] = second ? q[3] : q[2];
    } else if (shape <= 2) {
      // Half of a rotated quad, as the software quad drawing passes it.
      const double ang = (rng() % 360) * 3.14159265358979 / 180.0;
      // The half side s ranges from 4 to 23, so a turned quad can be up to 46 pixels across and
      // can spill off every edge.
      const double cx = int(rng() % 60) - 10, cy = int(rng() % 50) - 10, s = 4 + rng() % 20;
      TriangleVertex q[4];
      const int uv[4][2] = {{0, 0}, {13, 0}, {0, 11}, {13, 11}};
      const double corner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
      for (int i = 0; i < 4; ++i) {
        const double x = corner[i][0] * s, y = corner[i][1] * s;
        // The int conversion truncates toward zero, so corners near the origin round toward it.
        q[i] = TriangleVertex{int(cx + x * std::cos(ang) - y * std::sin(ang)),
                              int(cy + x * std::sin(ang) + y * std::cos(ang)), uv[i][0], uv[i][1]};
      }
      const bool second = rng() & 1;
      c.v[0] = second ? q[1] : q[0];
      c.v[1] = second ? q[2] : q[1];
      c.v[2] = second ? q[3] : q[2];
    } else {
      // Screen positions range from -15 to 54 and -14 to 45. Texture positions range from -4 to 17
      // and -4 to 15, which covers texels before, inside and past the source.
      for (auto& t : c.v) t = TriangleVertex{int(rng() % 70) - 15, int(rng() % 60) - 14, int(rng() % 22) - 4,
                                             int(rng() % 20) - 4};
      if (rng() % 8 == 0) c.v[2].y = c.v[rng() % 2].y;  // flat top or bottom
    }
    RunCase(c, rng);
    // The loop stops at the first failing case so that one fault does not flood the output.
    if (HasFailure()) break;
  }
  SetMemImgBlendImageBorder(0, 0);
}

// An image drawn onto itself by triangles: shifted a column or a row either
// way upright and unscaled (texels stepping one by one along each row),
// stretched, and turned, in every mode, parameter class, bright colour and
// transparency flag. Each pixel reads its texel as the pixels drawn before
// it left it, whatever road the variant takes.
TEST(TriangleDifferential, ImageDrawnOntoItselfFollowsThePixelOrder) {
  fixtures::EnsureTables();
  std::mt19937 rng(5150);
  constexpr int kW = 40, kH = 24;
  struct Shape {
    const char* name;
    TriangleVertex q[4];  // top left, top right, bottom left, bottom right
  };
  // Each shape maps screen to texture by a shift or a scale. For example, in "right 1" pixel x
  // reads texel x-1, which was just written, while in "left 1" it reads x+1, which has not been
  // written yet.
  const Shape shapes[] = {
      {"right 1", {{1, 0, 0, 0}, {31, 0, 30, 0}, {1, 20, 0, 20}, {31, 20, 30, 20}}},
      {"left 1", {{0, 2, 1, 2}, {30, 2, 31, 2}, {0, 22, 1, 22}, {30, 22, 31, 22}}},
      {"right 3 down 1", {{5, 3, 2, 2}, {35, 3, 32, 2}, {5, 23, 2, 22}, {35, 23, 32, 22}}},
      {"left 2 up 1", {{0, 0, 2, 1}, {30, 0, 32, 1}, {0, 20, 2, 21}, {30, 20, 32, 21}}},
      {"stretched twice", {{0, 0, 0, 0}, {38, 0, 19, 0}, {0, 20, 0, 20}, {38, 20, 19, 20}}},
      {"halved", {{0, 0, 0, 0}, {19, 0, 38, 0}, {0, 22, 0, 22}, {19, 22, 38, 22}}},
      {"turned", {{12, 0, 0, 0}, {39, 9, 30, 0}, {3, 20, 0, 20}, {30, 23, 30, 20}}},
  };
  // These loops run 2 × 7 × 3 × 2 × 2 × 7 × 2 = 2352 cases, covering only the drawing modes.
  for (bool k32 : {false, true})
    for (int mode : {0, 1, 2, 3, 4, 10, 11})
      for (int p : {1, 128, 255})
        for (uint32_t bright : {0xFFFFFFFFu, 0x00C08040u})
          for (int trans : {0, 1})
            for (const Shape& shape : shapes)
              for (bool second : {false, true}) {
                Img img;
                const uint32_t key = RandomPixel(rng, k32);
                // The image is a direct source with no palette or alpha, keyed on a random pixel.
                // One pixel in eight is set to that key.
                fixtures::Setup(img, k32 ? MemImgKind32 : MemImgKind16, kW, kH, 0, 0, key);
                for (int y = 0; y < kH; ++y)
                  for (int x = 0; x < kW; ++x) img.set(x, y, rng() % 8 == 0 ? key : RandomPixel(rng, k32));
                const IntRect area{0, 0, kW, kH};
                fixtures::Settings(mode, p, bright, area);
                const TriangleVertex v[3] = {second ? shape.q[1] : shape.q[0], second ? shape.q[2] : shape.q[1],
                                             second ? shape.q[3] : shape.q[2]};
                tref::Canvas want = tref::ReadCanvas(&img.m);
                // With the last argument true, the reference reads each texel from the canvas it
                // is updating. This makes earlier writes, row by row and left to right, visible to
                // later pixels.
                tref::Triangle(want, &img.m, &img.m, v, trans, nullptr, 0, tref::Settings{mode, p, bright, area},
                               MemImgBorderTable, true);
                RenderMemImgTriangle(&img.m, &img.m, v, trans, nullptr, 0);
                const tref::Canvas got = tref::ReadCanvas(&img.m);
                int bad = 0;
                for (int y = 0; y < kH && bad < 3; ++y)
                  for (int x = 0; x < kW && bad < 3; ++x)
                    if (got.px[size_t(y) * kW + x] != want.px[size_t(y) * kW + x]) {
                      ADD_FAILURE() << (k32 ? "32" : "565") << " mode " << mode << " p " << p << " bright "
                                    << std::hex << bright << std::dec << " trans " << trans << " " << shape.name
                                    << (second ? " second" : " first") << " half at (" << x << ',' << y
                                    << "): got " << std::hex << got.px[size_t(y) * kW + x] << " want "
                                    << want.px[size_t(y) * kW + x];
                      ++bad;
                    }
                // The whole test returns after the first failing combination.
                if (bad) return;
              }
}

}  // namespace
