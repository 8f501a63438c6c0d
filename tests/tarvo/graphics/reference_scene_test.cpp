// The same scenes drawn on the software path and on the Direct3D path, each
// shown with FlipScreen in a headless window and compared as captured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "screen_window_fixture.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/image/basic_image.h"

namespace {

using platform::testing::Frame;

// A picture of colour(x, y) (0xAARRGGBB), with an alpha channel only when asked.
template <typename F>
int MakePicture(int w, int h, F colour, bool withAlpha = false) {
  BasicImage image{};
  if ((withAlpha ? AllocBasicImageARGB8(w, h, &image) : AllocBasicImageXRGB8(w, h, &image)) != 0) return -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint32_t c = colour(x, y);
      WriteBasicImagePixel(&image, x, y, (c >> 16) & 255, (c >> 8) & 255, c & 255, withAlpha ? (c >> 24) & 255 : 255);
    }
  int handle = MakeGraphFromImage(&image, nullptr);
  FreeBasicImage(&image);
  return handle;
}

// Largest difference of any channel over a rectangle, and how many pixels differ.
struct Difference {
  int largest = 0;
  int pixels = 0;
};
Difference Compare(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1) {
  Difference d;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      std::uint32_t p = a.pixels[y * a.width + x], q = b.pixels[y * b.width + x];
      int most = 0;
      for (int s = 0; s < 24; s += 8) most = std::max(most, std::abs(static_cast<int>((p >> s) & 255) - static_cast<int>((q >> s) & 255)));
      d.largest = std::max(d.largest, most);
      if (most) ++d.pixels;
    }
  return d;
}

class CrossPath : public ScreenWindowFixture {
 protected:
  // Starts graphics on one path, runs the scene on the back screen, flips
  // and returns what the window shows.
  Frame Run(bool hardware, const std::function<void(std::vector<int>&)>& scene) {
    Frame frame;
    if (!StartPath(hardware)) return frame;
    EXPECT_EQ(SetDrawTarget(BackScreen), 0);
    ClearDrawTarget(nullptr);
    std::vector<int> graphs;
    scene(graphs);
    EXPECT_EQ(FlipScreen(), 0);
    frame = platform::testing::LastFrame(window_);
    for (int g : graphs) FreeGraphHandle(g);
    EndPath();
    EXPECT_EQ(frame.width, 640);
    EXPECT_EQ(frame.height, 480);
    return frame;
  }
};

constexpr std::uint32_t kKey = 0xFFFF00FFu;

// A 128 x 32 sheet of four 32 x 32 cells, each a disc on the transparent
// colour, shaded so that every texel differs from its neighbours.
std::uint32_t Sheet(int x, int y) {
  int cell = x / 32, cx = x % 32 - 16, cy = y - 16;
  if (cx * cx + cy * cy > 15 * 15) return kKey;
  static const std::uint32_t base[4] = {0xE04020u, 0x20C0E0u, 0xF0E040u, 0x8040F0u};
  return 0xFF000000u | (base[cell] ^ static_cast<std::uint32_t>((x * 5 & 63) << 8 | (y * 7 & 63)));
}

std::uint32_t Background(int x, int y) {
  return 0xFF000000u | static_cast<std::uint32_t>((x * 255 / 639) << 16 | (y * 255 / 479) << 8 | ((x + y) & 255));
}

// Bands of the reference scene: y ranges and what they hold.
struct Band {
  const char* what;
  int y0, y1;
  bool exact;
};
const Band kBands[] = {
    {"background and sheet parts with the transparent colour", 0, 80, true},
    {"blend modes", 80, 160, false},
    {"bright colour", 160, 240, false},
    {"rotated sprite", 240, 385, false},
    {"background only", 385, 480, true},
};

void ReferenceScene(std::vector<int>& graphs) {
  int bg = MakePicture(640, 480, Background);
  SetGraphCreateTransColor(255, 0, 255);
  int sheet = MakePicture(128, 32, Sheet);
  SetGraphCreateTransColor(0, 0, 0);
  ASSERT_NE(bg, -1);
  ASSERT_NE(sheet, -1);
  graphs = {bg, sheet};
  EXPECT_EQ(DrawGraphAt(0, 0, bg, 0), 0);
  // Parts of the sheet, plain and mirrored, and the whole sheet.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(DrawGraphPart(10 + 40 * i, 10, 32 * i, 0, 32, 32, sheet, 1, 0), 0);
    EXPECT_EQ(DrawGraphPart(200 + 40 * i, 10, 32 * i, 0, 32, 32, sheet, 1, 1), 0);
  }
  EXPECT_EQ(DrawGraphAt(400, 20, sheet, 1), 0);
  EXPECT_EQ(DrawGraphAt(-8, 44, sheet, 1), 0);  // crossing the left edge
  // Every blend mode both paths draw, at a middle parameter.
  const int modes[] = {kBlendAlpha, kBlendAdd, kBlendSubtract, kBlendMultiply, kBlendAlphaInvertedSource,
                       kBlendMultiplyWeighted};
  int x = 10;
  for (int mode : modes) {
    EXPECT_EQ(ChangeBlendMode(mode, 160), 0);
    EXPECT_EQ(DrawGraphPart(x, 90, 0, 0, 32, 32, sheet, 1, 0), 0);
    EXPECT_EQ(DrawGraphPart(x + 34, 90, 32, 0, 32, 32, sheet, 1, 0), 0);
    EXPECT_EQ(ChangeBlendMode(mode, 255), 0);
    EXPECT_EQ(DrawGraphPart(x, 124, 64, 0, 32, 32, sheet, 1, 0), 0);
    x += 90;
  }
  ChangeBlendMode(kBlendNone, 0);
  // Bright colour alone and with the alpha mode.
  SetBrightColor(255, 128, 64);
  EXPECT_EQ(DrawGraphAt(10, 170, sheet, 1), 0);
  ChangeBlendMode(kBlendAlpha, 128);
  EXPECT_EQ(DrawGraphAt(150, 170, sheet, 1), 0);
  ChangeBlendMode(kBlendNone, 0);
  SetBrightColor(255, 255, 255);
  // A sprite turned by 30 degrees about (100, 285), and a sheet cell at 90.
  const double a = 0.5235987755982988;
  float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
  auto at = [&](float px, float py, float cx, float cy, float cc, float ss, float* ox, float* oy) {
    *ox = cx + px * cc - py * ss;
    *oy = cy + px * ss + py * cc;
  };
  float q[8];
  at(-64, -16, 100, 285, c, s, &q[0], &q[1]);
  at(64, -16, 100, 285, c, s, &q[2], &q[3]);
  at(64, 16, 100, 285, c, s, &q[4], &q[5]);
  at(-64, 16, 100, 285, c, s, &q[6], &q[7]);
  EXPECT_EQ(DrawGraphQuad(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], sheet, 1), 0);
  EXPECT_EQ(DrawGraphQuad(332, 250, 332, 378, 300, 378, 300, 250, sheet, 1), 0);
}

TEST_F(CrossPath, ReferenceSceneAgreesOnBothPaths) {
  Frame soft = Run(false, ReferenceScene);
  Frame hard = Run(true, ReferenceScene);
  ASSERT_EQ(soft.pixels.size(), hard.pixels.size());
  ASSERT_FALSE(soft.pixels.empty());
  // The scene really is there: the background's corner and a sheet texel.
  EXPECT_EQ(soft.pixels[479 * 640 + 639] & 0xFFFF00, 0xFFFF00u);
  EXPECT_EQ(soft.pixels[26 * 640 + 26], Sheet(16, 16) & 0xFFFFFF);
  EXPECT_EQ(soft.pixels[10 * 640 + 10], Background(10, 10) & 0xFFFFFF);
  for (const Band& b : kBands) {
    Difference d = Compare(soft, hard, 0, b.y0, 640, b.y1);
    std::printf("%-56s largest channel difference %3d, %5d pixels differ\n", b.what, d.largest, d.pixels);
    if (b.exact) {
      EXPECT_EQ(d.pixels, 0) << b.what;
    } else if (std::string(b.what) == "rotated sprite") {
      // The two rasterisers may place a texel one pixel apart, and point
      // sampling of a turned picture picks the neighbouring texel where a
      // pixel centre falls close to a texel edge: nearly every pixel of
      // one path is found within one pixel in the other (a turned or
      // misplaced sprite would miss thousands; the two sprites cover
      // about 8000 pixels).
      int far = 0;
      for (int y = b.y0 + 1; y < b.y1 - 1; ++y)
        for (int x = 1; x < 639; ++x) {
          bool found = false;
          for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx)
              found = hard.pixels[y * 640 + x] == soft.pixels[(y + dy) * 640 + x + dx];
          if (!found) ++far;
        }
      std::printf("%-56s %5d pixels without their match within one pixel\n", b.what, far);
      EXPECT_LT(far, 800) << b.what;
    } else {
      EXPECT_LE(d.largest, 3) << b.what;
    }
  }
}

// A blend graph whose row y has the same value v = 8y in every byte (grey,
// alpha v), which both paths read alike: as the blend texture's alpha and
// as the kernels' byte per pixel.
void BlendGraphScene(std::vector<int>& graphs) {
  int bg = MakePicture(640, 480, Background);
  int sprite = MakePicture(32, 32, [](int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(x * 8 << 16 | 0x80 << 8 | y * 8); });
  int blend = MakePicture(32, 32, [](int, int y) { return static_cast<std::uint32_t>(y * 8) * 0x01010101u; }, true);
  graphs = {bg, sprite, blend};
  DrawGraphAt(0, 0, bg, 0);
  struct Case {
    int mode, modeParam, border, range;
  } cases[] = {{0, 0, 130, 0}, {0, 0, 100, 255}, {0, 0, 128, 127}, {0, 0, 150, 63}, {1, 200, 90, 255}};
  int x = 10;
  for (const Case& c : cases) {
    ChangeBlendMode(c.mode, c.modeParam);
    EXPECT_EQ(SelectBlendGraph(blend, c.border, c.range), 0);
    EXPECT_EQ(DrawGraphAt(x, 10, sprite, 0), 0);
    EXPECT_EQ(DrawGraphPart(x, 50, 0, 8, 32, 16, sprite, 0, 0), 0);
    x += 40;
  }
  SelectBlendGraph(-1, 0, 0);
  ChangeBlendMode(0, 0);
}

TEST_F(CrossPath, BlendGraphAgreesOnBothPaths) {
  Frame soft = Run(false, BlendGraphScene);
  Frame hard = Run(true, BlendGraphScene);
  ASSERT_EQ(soft.pixels.size(), hard.pixels.size());
  Difference d = Compare(soft, hard, 0, 0, 640, 480);
  std::printf("blend graph: largest channel difference %d, %d pixels differ\n", d.largest, d.pixels);
  EXPECT_LE(d.largest, 3);
  // The hard edge at border 130: rows of value below it keep the background.
  EXPECT_EQ(hard.pixels[(10 + 15) * 640 + 12], Background(12, 25) & 0xFFFFFF);
  EXPECT_EQ(hard.pixels[(10 + 17) * 640 + 12], 0x108000u | (17 * 8));
}

TEST_F(CrossPath, BorderOf255HidesDrawsOnlyWhileABlendGraphIsSet) {
  Frame f = Run(true, [](std::vector<int>& graphs) {
    int sprite = MakePicture(8, 8, [](int, int) { return 0xFF40C080u; });
    int blend = MakePicture(8, 8, [](int, int) { return 0xFFFFFFFFu; }, true);
    graphs = {sprite, blend};
    EXPECT_EQ(SelectBlendGraph(blend, 255, 0), 0);
    EXPECT_EQ(DrawGraphAt(0, 0, sprite, 0), 0);
    // No blend graph, the same border parameter: drawn.
    EXPECT_EQ(SelectBlendGraph(-1, 255, 0), 0);
    EXPECT_EQ(DrawGraphAt(10, 0, sprite, 0), 0);
  });
  ASSERT_FALSE(f.pixels.empty());
  EXPECT_EQ(f.pixels[2 * 640 + 2], 0u);
  EXPECT_EQ(f.pixels[2 * 640 + 12], 0x40C080u);
}

TEST(BlendGraphEdge, OffsetAndSlopeFollowParameterAndRange) {
  struct Case {
    int parameter, range, slope, offset;
  } cases[] = {{0, 255, 1, 255},  {255, 255, 1, -255}, {128, 200, 1, -1}, {10, 129, 1, 235}, {0, 100, 2, 128},
               {200, 100, 2, -173}, {64, 65, 2, 32},   {0, 2, 4, 64},      {100, 64, 4, -62}, {64, 64, 4, -17}};
  for (const Case& c : cases) {
    BlendGraphEdge e = ComputeBlendGraphEdge(c.parameter, c.range);
    EXPECT_EQ(e.slope, c.slope) << c.parameter << "," << c.range;
    EXPECT_EQ(e.offset, c.offset) << c.parameter << "," << c.range;
  }
}

}  // namespace
