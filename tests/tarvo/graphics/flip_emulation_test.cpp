// The 320 x 240 emulation shows the screen's top-left quarter stretched over
// the window, on both paths and under both of its switches.
#include <gtest/gtest.h>

#include "screen_window_fixture.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/basic_image.h"

namespace {

// Builds a w x h graph of one 0xRRGGBB colour at full alpha by writing an XRGB8 image pixel by
// pixel and making a graph of it. It returns -1 if the image cannot be allocated, otherwise
// whatever MakeGraphFromImage returns; the image is freed once the graph exists.
int SolidGraph(int w, int h, std::uint32_t rgb) {
  BasicImage image{};
  if (AllocBasicImageXRGB8(w, h, &image) != 0) return -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) WriteBasicImagePixel(&image, x, y, (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, 255);
  int handle = MakeGraphFromImage(&image, nullptr);
  FreeBasicImage(&image);
  return handle;
}

struct FlipCase {
  bool hardware;
  int emulation;  // 0 none, 1 the start-up emulation, 2 the fall-back switch
};

class FlipEmulation : public ScreenWindowFixture, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(FlipEmulation, FourQuartersShowAsTheyShould) {
  const FlipCase c = GetParam();
  ASSERT_TRUE(StartPath(c.hardware));
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  const std::uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (int q = 0; q < 4; ++q) {
    int g = SolidGraph(320, 240, colours[q]);
    ASSERT_NE(g, -1);
    // Quarter q goes to column q & 1 and row q >> 1, so red lands at (0,0), green at (320,0), blue
    // at (0,240) and white at (320,240), tiling 640 x 480.
    ASSERT_EQ(DrawGraphAt((q & 1) * 320, (q >> 1) * 240, g, 0), 0);
  }
  // Case 1 sets the global field directly and case 2 goes through SetEmulation320x240; either is
  // switched on only after drawing and before the flip that shows it.
  if (c.emulation == 1) g_graphics.emulation320x240 = 1;
  if (c.emulation == 2) SetEmulation320x240(1);
  ASSERT_EQ(FlipScreen(), 0);
  platform::testing::Frame f = platform::testing::LastFrame(window_);
  ASSERT_GE(f.width, 640);
  ASSERT_GE(f.height, 480);
  auto at = [&](int x, int y) { return f.pixels[static_cast<size_t>(y) * f.width + x] & 0xFFFFFF; };
  const int xs[4] = {0, 639, 0, 639}, ys[4] = {0, 0, 479, 479};
  for (int q = 0; q < 4; ++q) {
    // The top-left 320 x 240 pixels are red: stretched, red is all one sees.
    std::uint32_t want = c.emulation ? colours[0] : colours[q];
    EXPECT_EQ(at(xs[q], ys[q]), want) << q;
    // Each quarter's centre is checked as well as its corner, e.g. (480, 360) for q = 3.
    EXPECT_EQ(at(160 + (q & 1) * 320, 120 + (q >> 1) * 240), want) << q;
  }
  // Both switches are cleared so the next case starts without emulation.
  SetEmulation320x240(0);
  g_graphics.emulation320x240 = 0;
}

const FlipCase kFlipCases[] = {{true, 0}, {true, 1}, {true, 2}, {false, 0}, {false, 1}, {false, 2}};

// Joins the path and the emulation kind, e.g. {false, 2} gives "SoftwareFallBack".
std::string FlipCaseName(const ::testing::TestParamInfo<FlipCase>& info) {
  static const char* kinds[3] = {"Plain", "Emulation", "FallBack"};
  return std::string(info.param.hardware ? "Direct3D" : "Software") + kinds[info.param.emulation];
}

INSTANTIATE_TEST_SUITE_P(Paths, FlipEmulation, ::testing::ValuesIn(kFlipCases), FlipCaseName);

}  // namespace
