// Every blit and fill variant against the slow reference: random sprites,
// every format, source kind, blend mode, parameter class, bright colour,
// blend image, transparency flag and path, drawn clipped and unclipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "blit_reference.h"
#include "memimg_fixtures.h"
#include "tarvo/softrender/blit.h"

namespace {

using fixtures::Img;

constexpr int kModes[] = {0, 1, 2, 3, 4, 10, 11, 5, 12};

uint32_t RandomPixel(std::mt19937& rng, bool k32) { return k32 ? rng() : (rng() & 0xFFFF); }

// A source of the given kind with a share of transparent pixels (or alpha
// 0 and 255) so that every branch is taken.
void MakeSource(Img& img, std::mt19937& rng, bool k32, int srcKind, int w, int h, bool runTable) {
  const int kind = k32 ? MemImgKind32 : MemImgKind16;
  const uint32_t trans = srcKind == ref::kPal ? 7 : RandomPixel(rng, k32);
  // Half the RGB565 stores carry bits above their 16-bit transparent colour:
  // every path compares the colour alone.
  const uint32_t key = !k32 && srcKind == ref::kDirect && rng() % 2 ? trans | (rng() | 1u) << 16 : trans;
  fixtures::Setup(img, kind, w, h, srcKind == ref::kPal, srcKind == ref::kAlpha, key, runTable ? 1 : 0);
  if (srcKind == ref::kPal) {
    for (int i = 0; i < 256; ++i) img.setPalette(i, k32 ? (rng() & 0xFFFFFF) : (rng() & 0xFFFF));
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned pick = rng() % 8;
      uint32_t v;
      if (srcKind == ref::kPal) {
        v = pick == 0 ? 7 : rng() & 255;
      } else if (srcKind == ref::kDirect) {
        v = pick == 0 ? trans : RandomPixel(rng, k32);
      } else {
        // Stretches of six pixels wholly transparent or wholly opaque
        // beside single pixels of any alpha.
        const int block = (x / 6 + y) % 4;
        const uint32_t a = block == 0 ? 0 : block == 1 ? 255 : pick == 0 ? 0 : (pick == 1 ? 255 : rng() & 255);
        v = k32 ? ((rng() & 0xFFFFFF) | a << 24) : ((rng() & 0xFFFF) | a << 16 | (rng() & 255) << 24);
      }
      img.set(x, y, v);
    }
  if (runTable) {
    BuildMemImgRunTable(img.store());
    img.store()->runTableValid = 1;
  }
}

void RandomDest(Img& img, std::mt19937& rng, bool k32, int w, int h) {
  fixtures::Setup(img, k32 ? MemImgKind32 : MemImgKind16, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.set(x, y, RandomPixel(rng, k32));
}

void ExpectCanvas(const ref::Canvas& want, const MEMIMG* dest, const std::string& what) {
  const ref::Canvas got = ref::ReadCanvas(dest);
  for (int y = 0; y < want.h; ++y)
    for (int x = 0; x < want.w; ++x)
      if (got.px[size_t(y) * want.w + x] != want.px[size_t(y) * want.w + x]) {
        ADD_FAILURE() << what << " first difference at (" << x << "," << y << "): kernel 0x" << std::hex
                      << got.px[size_t(y) * want.w + x] << " reference 0x" << want.px[size_t(y) * want.w + x];
        return;
      }
}

struct Case {
  bool k32;
  int srcKind, mode, p;
  uint32_t bright;
  bool blend;
  int trans;
  bool runTable;
  std::string Describe() const {
    std::ostringstream o;
    o << (k32 ? "32" : "565") << " src " << srcKind << " mode " << mode << " p " << p << " bright " << std::hex
      << bright << std::dec << " blend " << blend << " trans " << trans << " runs " << runTable;
    return o.str();
  }
};

template <class Fn>
void ForEachCase(Fn&& fn) {
  const int params[] = {0, 1, 77, 128, 254, 255};
  const uint32_t brights[] = {0xFFFFFFFF, 0x00C08040};
  for (bool k32 : {false, true})
    for (int srcKind : {ref::kPal, ref::kDirect, ref::kAlpha})
      for (int mode : kModes)
        for (int p : params)
          for (uint32_t bright : brights)
            for (bool blend : {false, true})
              for (int trans : {0, 1, 2})
                for (bool runTable : {false, true}) fn(Case{k32, srcKind, mode, p, bright, blend, trans, runTable});
}

TEST(BlitDifferential, PlainBlitMatchesReferenceInEveryVariant) {
  fixtures::EnsureTables();
  std::mt19937 rng(1234);
  ForEachCase([&](const Case& c) {
    SetMemImgBlendImageBorder(rng() & 255, rng() & 255);
    Img src, dest, blend;
    const int sw = 5 + rng() % 14, sh = 2 + rng() % 4;
    MakeSource(src, rng, c.k32, c.srcKind, sw, sh, c.runTable);
    RandomDest(dest, rng, c.k32, 30, 10);
    if (c.blend) {
      fixtures::Setup(blend, MemImgKindChannel8, sw + 1, sh);
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw + 1; ++x) blend.set(x, y, rng() & 255);
    }
    const IntRect area{1, 1, 28, 9};
    fixtures::Settings(c.mode, c.p, c.bright, area);
    const ref::Settings st{c.mode, c.p, c.bright, area};
    // Unclipped (the run path can apply), then clipped on the left and top,
    // then on the right and bottom.
    const int positions[][2] = {{3, 2}, {-2, -1}, {28 - sw + 3, 9 - sh + 1}};
    for (const auto& pos : positions) {
      ref::Canvas want = ref::ReadCanvas(&dest.m);
      ref::Render(want, &dest.m, &src.m, pos[0], pos[1], c.trans, c.blend ? &blend.m : nullptr, st,
                  MemImgBorderTable);
      RenderMemImg(&dest.m, &src.m, pos[0], pos[1], c.trans, c.blend ? &blend.m : nullptr);
      ExpectCanvas(want, &dest.m, c.Describe() + " at " + std::to_string(pos[0]) + "," + std::to_string(pos[1]));
    }
  });
}

TEST(BlitDifferential, StretchedBlitMatchesReferenceInEveryVariant) {
  fixtures::EnsureTables();
  std::mt19937 rng(99);
  ForEachCase([&](const Case& c) {
    if (c.runTable) return;  // no run path here
    SetMemImgBlendImageBorder(rng() & 255, rng() & 255);
    Img src, dest, blend;
    const int sw = 2 + rng() % 7, sh = 2 + rng() % 5;
    MakeSource(src, rng, c.k32, c.srcKind, sw, sh, false);
    RandomDest(dest, rng, c.k32, 30, 16);
    if (c.blend) {
      fixtures::Setup(blend, MemImgKindChannel8, sw, sh + 2);
      for (int y = 0; y < sh + 2; ++y)
        for (int x = 0; x < sw; ++x) blend.set(x, y, rng() & 255);
    }
    const IntRect area{2, 1, 28, 15};
    fixtures::Settings(c.mode, c.p, c.bright, area);
    const ref::Settings st{c.mode, c.p, c.bright, area};
    const IntRect rects[] = {
        {3, 2, 3 + sw * 2, 2 + sh * 2},          // doubled
        {20, 12, 20 - sw * 3 + 1, 12 - sh - 3},  // mirrored both ways, odd scale
        {0, 0, 29, 3},                           // clipped left and top, squeezed
        {25, 14, 25 + sw / 2 + 1, 14 + 5},       // clipped right and bottom
        {4, 3, 4 + sw, 3 + sh},                  // own size: handed to the plain blit
        {4 + sw, 3, 4, 3 + sh},                  // own size mirrored: not handed over
    };
    for (const IntRect& r : rects) {
      ref::Canvas want = ref::ReadCanvas(&dest.m);
      ref::RenderStretched(want, &dest.m, &src.m, r, c.trans, c.blend ? &blend.m : nullptr, st, MemImgBorderTable);
      RenderMemImgStretched(&dest.m, &src.m, &r, c.trans, c.blend ? &blend.m : nullptr);
      std::ostringstream o;
      o << c.Describe() << " rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      ExpectCanvas(want, &dest.m, o.str());
    }
  });
}

// An image drawn onto itself one or a few columns (and a row) to the right
// or the left, in every mode, parameter class, bright colour and
// transparency flag: each pixel reads the source as the pixels drawn before
// it left it, row by row from the left, whatever path the variant takes
// (one column to the right, each pixel of a pair reads what its partner
// has just written).
TEST(BlitDifferential, ImageDrawnOntoItselfFollowsThePixelOrder) {
  fixtures::EnsureTables();
  std::mt19937 rng(4242);
  const int shifts[][2] = {{1, 0}, {-1, 0}, {3, 0}, {-3, 0}, {5, 1}, {-2, -1}, {1, -1}, {0, 0}};
  for (bool k32 : {false, true})
    for (int mode : kModes)
      for (int p : {1, 77, 128, 254, 255})
        for (uint32_t bright : {0xFFFFFFFFu, 0x00C08040u})
          for (int trans : {0, 1, 2})
            for (const auto& shift : shifts) {
              Img img;
              const uint32_t key = RandomPixel(rng, k32);
              fixtures::Setup(img, k32 ? MemImgKind32 : MemImgKind16, 40, 6, 0, 0, key);
              for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 40; ++x) img.set(x, y, rng() % 8 == 0 ? key : RandomPixel(rng, k32));
              const IntRect area{0, 0, 40, 6};
              fixtures::Settings(mode, p, bright, area);
              const ref::Settings st{mode, p, bright, area};
              ref::Canvas want = ref::ReadCanvas(&img.m);
              ref::Render(want, &img.m, &img.m, shift[0], shift[1], trans, nullptr, st, MemImgBorderTable, true);
              RenderMemImg(&img.m, &img.m, shift[0], shift[1], trans, nullptr);
              std::ostringstream o;
              o << (k32 ? "32" : "565") << " mode " << mode << " p " << p << " bright " << std::hex << bright
                << std::dec << " trans " << trans << " shift " << shift[0] << "," << shift[1];
              ExpectCanvas(want, &img.m, o.str());
            }
}

TEST(BlitDifferential, FillMatchesReferenceInEveryVariant) {
  fixtures::EnsureTables();
  std::mt19937 rng(7);
  for (bool k32 : {false, true})
    for (int mode : kModes)
      for (int p : {0, 1, 77, 128, 254, 255})
        for (uint32_t bright : {0xFFFFFFFFu, 0x00FFFFFEu, 0x00C08040u}) {
          Img dest;
          RandomDest(dest, rng, k32, 13, 7);
          const IntRect area{1, 1, 12, 6};
          fixtures::Settings(mode, p, bright, area);
          const ref::Settings st{mode, p, bright, area};
          const uint32_t color = k32 ? rng() : (rng() & 0xFFFF);
          const IntRect rects[] = {{9, 5, 2, 0}, {0, 0, 13, 7}, {3, 2, 4, 3}};
          for (const IntRect& r : rects) {
            ref::Canvas want = ref::ReadCanvas(&dest.m);
            ref::Paint(want, &r, color, st);
            PaintMemImgRect(&dest.m, &r, color);
            std::ostringstream o;
            o << (k32 ? "32" : "565") << " mode " << mode << " p " << p << " bright " << std::hex << bright;
            ExpectCanvas(want, &dest.m, o.str());
          }
          ref::Canvas want = ref::ReadCanvas(&dest.m);
          ref::Paint(want, nullptr, color, st);
          PaintMemImgRect(&dest.m, nullptr, color);
          ExpectCanvas(want, &dest.m, "null rect");
        }
}

}  // namespace
