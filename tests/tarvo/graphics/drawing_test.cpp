// Draw settings, drawing graphs, draw targets and flipping on both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdlib>
#include <functional>
#include <vector>

#include "graphics_fixture.h"
#include "tarvo/core/engine.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/color_format.h"

namespace {

// Each test starts the graphics layer, marks the system started, draws on a cleared back screen,
// and relies on TearDown to free every graph that MakeGraph made.
class Drawing : public GraphicsFixture {
 protected:
  // Start must succeed before the back screen is chosen as target. The started flag makes later
  // calls act as after program start-up, and the clear leaves every pixel 0, which the pixel
  // checks compare against.
  void SetUp() override {
    GraphicsFixture::SetUp();
    ASSERT_TRUE(Start());
    g_system.started = 1;
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    ClearDrawTarget();
  }
  // The started flag is lowered again so the next test begins from the state the base fixture
  // expects. Every handle recorded by MakeGraph is passed to FreeGraphHandle before the base
  // teardown ends the graphics layer.
  void TearDown() override {
    g_system.started = 0;
    for (int h : graphs_) FreeGraphHandle(h);
    GraphicsFixture::TearDown();
  }
  // A graph whose pixel (x, y) is colour(x, y) (0xAARRGGBB; alpha used only
  // when withAlpha).
  template <typename F>
  int MakeGraph(int w, int h, F color, bool withAlpha = false) {
    // Only a picture without an alpha channel takes the transparent colour.
    BasicImage image{};
    // With withAlpha the picture is ARGB and keeps its own alpha. Otherwise it is XRGB, and only
    // such a picture takes the creation transparent colour.
    EXPECT_EQ(withAlpha ? AllocBasicImageARGB8(w, h, &image) : AllocBasicImageXRGB8(w, h, &image), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Channels are split from 0xAARRGGBB. For 0xFF40C080, r = 0x40, g = 0xC0 and b = 0x80.
        // Without withAlpha the written alpha is 255 whatever the top byte holds.
        std::uint32_t c = color(x, y);
        WriteBasicImagePixel(&image, x, y, (c >> 16) & 255, (c >> 8) & 255, c & 255,
                             withAlpha ? (c >> 24) & 255 : 255);
      }
    // The alpha flag is global creation state. It is raised only around this one creation and put
    // back to 0, so graphs made later, by the test or by the code it tests, are unaffected.
    SetGraphCreateAlphaFlag(withAlpha ? 1 : 0);
    int handle = MakeGraphFromImage(&image, nullptr);
    SetGraphCreateAlphaFlag(0);
    // The graph has been made from the image, so the image buffer is freed at once.
    FreeBasicImage(&image);
    EXPECT_NE(handle, -1);
    // Recorded even when creation failed, so TearDown passes every returned handle to
    // FreeGraphHandle.
    graphs_.push_back(handle);
    return handle;
  }
  // The draw target as 0x00RRGGBB pixels.
  std::vector<std::uint32_t> ReadTarget(int* width = nullptr, int* height = nullptr) {
    // Reads whichever target is current, so the same helper checks both the back screen and graph
    // targets. Callers whose target is not 640 wide get the size back to index rows.
    int w = 0, h = 0;
    GetDrawTargetSize(&w, &h);
    if (width) *width = w;
    if (height) *height = h;
    IntRect all = {0, 0, w, h};
    BasicImage image{};
    // Pre-filled so a failed lock still returns a vector of the right size. Its values have a
    // nonzero top byte, which no read pixel has, so every pixel check then fails.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0xDEADBEEF);
    if (LockDrawTargetPixels(&all, &image) != 0) return out;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int r = 0, g = 0, b = 0, a = 0;
        ReadBasicImagePixel(&image, x, y, &r, &g, &b, &a);
        // Alpha is dropped, giving the 0x00RRGGBB form that OnScreen returns. A cleared target
        // therefore reads as 0.
        out[y * w + x] = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
      }
    // Each successful lock is paired with this unlock before the next draw or read.
    UnlockDrawTargetPixels();
    return out;
  }
  std::vector<int> graphs_;
};

// The exact colour of a screen made from 8-bit channels (16-bit screen).
std::uint32_t OnScreen(std::uint32_t c) {
  // The colour is rounded through the screen format. On a 16-bit screen, 255, 128, 0 becomes
  // 0xFC00 and splits back to green 129, so OnScreen(0xFF8000) is 0xFF8100. On 32 bits the
  // channels come back unchanged.
  int r = 0, g = 0, b = 0;
  SplitScreenColor(MakeScreenColor((c >> 16) & 255, (c >> 8) & 255, c & 255), &r, &g, &b);
  return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

// x * 8 and y * 8 wrap at 256, so columns 32 apart share a red value. For example, Pattern(33, 2)
// is 0xFF081040. Blue is always 0x40, so no drawn pixel reads as the cleared 0.
std::uint32_t Pattern(int x, int y) { return 0xFF000000u | (x * 8 & 255) << 16 | (y * 8 & 255) << 8 | 0x40; }

// The parameter is clamped to 0..255 (300 becomes 255, -5 becomes 0). A refused mode such as 16 or
// -1 returns -1 and leaves the previous mode and parameter stored, as the rows after the refusals
// show.
TEST_P(Drawing, BlendModeParameterIsClampedAndBadModesRefused) {
  struct Case {
    int mode, param, result, storedMode, storedParam;
  } cases[] = {{1, 300, 0, 1, 255}, {1, -5, 0, 1, 0}, {2, 128, 0, 2, 128}, {16, 10, -1, 2, 128},
               {-1, 10, -1, 2, 128}, {0, 77, 0, 0, 77}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChangeBlendMode(c.mode, c.param), c.result) << c.mode << "," << c.param;
    EXPECT_EQ(g_drawSettings.blendMode, c.storedMode);
    EXPECT_EQ(g_drawSettings.blendParam, c.storedParam);
  }
  // Mode 0: the vertex alpha is 255 whatever the parameter.
  EXPECT_EQ(ComputeVertexDrawColor() >> 24, 255u);
  ChangeBlendMode(1, 100);
  SetBrightColor(10, 20, 300);
  // Mode 1 with parameter 100 gives alpha 0x64. The bright colour 10, 20, 300 comes out as 0x0A,
  // 0x14, 0xFF, so the blue of 300 is clamped to 255.
  EXPECT_EQ(ComputeVertexDrawColor(), 0x640A14FFu);
}

// Corners are put in order (100,50,20,10 becomes 20,10,100,50) and clamped to the 640 x 480
// target. A zero width keeps its coordinates but raises the empty flag.
TEST_P(Drawing, DrawClipRectIsOrderedClampedAndCanBeEmpty) {
  struct Case {
    int x1, y1, x2, y2;
    IntRect area;
    int empty;
  } cases[] = {{100, 50, 20, 10, {20, 10, 100, 50}, 0},
               {-10, 0, 700, 480, {0, 0, 640, 480}, 0},
               {5, 5, 5, 100, {5, 5, 5, 100}, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(SetDrawClipRect(c.x1, c.y1, c.x2, c.y2), 0);
    const IntRect& a = g_drawSettings.drawArea;
    EXPECT_EQ(a.left, c.area.left);
    EXPECT_EQ(a.top, c.area.top);
    EXPECT_EQ(a.right, c.area.right);
    EXPECT_EQ(a.bottom, c.area.bottom);
    EXPECT_EQ(g_drawSettings.drawAreaEmpty, c.empty);
  }
  // With the empty area nothing is drawn and the draw succeeds.
  int g = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  // The draw returns 0 even though the empty area lets no pixel through. The area is then widened
  // again for the rest of the test.
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);
  SetDrawClipRect(0, 0, 640, 480);
  auto px = ReadTarget();
  // Every pixel still equals the cleared 0, so the white graph left no trace.
  EXPECT_EQ(std::count(px.begin(), px.end(), 0u), static_cast<long>(px.size()));
}

// A 16-bit screen keeps 5, 6 and 5 bits per channel. So 128 green packs into 0xFC00 and reads back
// as 129. A 32-bit screen keeps each channel and sets the top byte.
TEST_P(Drawing, ScreenColoursInTheScreenFormat) {
  int r = 0, g = 0, b = 0;
  if (GetScreenDepthBits() == 16) {
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFC00u);
    SplitScreenColor(0xFC00, &r, &g, &b);
    EXPECT_EQ(g, 129);
  } else {
    EXPECT_EQ(MakeScreenColor(255, 128, 0), 0xFFFF8000u);
    SplitScreenColor(0xFFFF8000u, &r, &g, &b);
    EXPECT_EQ(g, 128);
  }
  EXPECT_EQ(r, 255);
  EXPECT_EQ(b, 0);
}

// At x = -10, screen column x shows graph column x + 10. Only 22 of the 32 columns land, on rows 5
// to 36, and the rest of the checked block stays 0.
TEST_P(Drawing, GraphCrossingTheLeftEdgeDrawsItsRightColumns) {
  int g = MakeGraph(32, 32, Pattern);
  EXPECT_EQ(DrawGraphAt(-10, 5, g, 0), 0);
  auto px = ReadTarget();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 30; ++x) {
      bool inside = x < 22 && y >= 5 && y < 37;
      std::uint32_t want = inside ? OnScreen(Pattern(x + 10, y - 5)) : 0;
      ASSERT_EQ(px[y * 640 + x], want) << x << "," << y;
    }
  // Wholly outside: nothing changes and the call succeeds.
  EXPECT_EQ(DrawGraphAt(640, 0, g, 0), 0);
  // The whole read is compared with the earlier one, proving that the draw wholly off the right
  // edge changed no pixel.
  EXPECT_EQ(ReadTarget(), px);
}

// Source rectangle x 32..47, y 0..15 of the 64 x 32 graph is drawn twice, the second time with the
// mirror flag.
TEST_P(Drawing, PartOfAGraphPlainAndMirroredRestoresTheArea) {
  int g = MakeGraph(64, 32, Pattern);
  SetDrawClipRect(0, 0, 640, 480);
  EXPECT_EQ(DrawGraphPart(100, 50, 32, 0, 16, 16, g, 1, 0), 0);
  EXPECT_EQ(DrawGraphPart(200, 50, 32, 0, 16, 16, g, 1, 1), 0);
  // While drawing, the part draw must not leave the caller's area narrowed. The full 0..640 area
  // is still in place after both draws.
  EXPECT_EQ(g_drawSettings.drawArea.right, 640);
  EXPECT_EQ(g_drawSettings.drawArea.left, 0);
  auto px = ReadTarget();
  for (int y = 45; y < 70; ++y)
    for (int x = 95; x < 120; ++x) {
      bool inside = x >= 100 && x < 116 && y >= 50 && y < 66;
      ASSERT_EQ(px[y * 640 + x], inside ? OnScreen(Pattern(32 + x - 100, y - 50)) : 0u) << x << "," << y;
      int mx = x + 100;
      // The mirrored copy sits 100 pixels to the right. Destination column x - 100 shows source
      // column 32 + 15 - (x - 100), so screen x 200 shows source column 47 and screen x 215 shows
      // column 32.
      ASSERT_EQ(px[y * 640 + mx], inside ? OnScreen(Pattern(32 + 15 - (x - 100), y - 50)) : 0u) << mx << "," << y;
    }
  // A handle that names no graph is refused, and the area is still the caller's afterwards.
  EXPECT_EQ(DrawGraphPart(0, 0, 0, 0, 4, 4, 12345, 1, 0), -1);
  EXPECT_EQ(g_drawSettings.drawArea.right, 640);
}

// A quad given as an axis-aligned rectangle must match the stretched draw pixel for pixel. A
// stretch whose x corners are swapped (242 to 210) draws that same image mirrored.
TEST_P(Drawing, QuadAsRectangleEqualsStretchedAndMirrorsStretch) {
  int g = MakeGraph(16, 16, Pattern);
  EXPECT_EQ(DrawGraphStretched(10, 10, 42, 42, g, 0), 0);
  EXPECT_EQ(DrawGraphQuad(100, 10, 132, 10, 132, 42, 100, 42, g, 0), 0);
  EXPECT_EQ(DrawGraphStretched(242, 10, 210, 42, g, 0), 0);
  auto px = ReadTarget();
  for (int y = 10; y < 42; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(px[y * 640 + 100 + x], px[y * 640 + 10 + x]) << x << "," << y;
      ASSERT_EQ(px[y * 640 + 210 + x], px[y * 640 + 10 + 31 - x]) << x << "," << y;
    }
  if (Hardware()) {
    EXPECT_EQ(px[10 * 640 + 10], OnScreen(Pattern(0, 0)));
  }
  // A zero-width stretch from x 5 to x 5 is expected to be refused on the device path. The
  // software path is not checked for it here.
  if (Hardware()) {
    EXPECT_EQ(DrawGraphStretched(5, 5, 5, 40, g, 0), -1);
  }
  // Each draw kind refuses a handle that names no graph.
  EXPECT_EQ(DrawGraphAt(0, 0, 999999, 0), -1);
  EXPECT_EQ(DrawGraphPartStretched(0, 0, 10, 10, 0, 0, 4, 4, 999999, 0), -1);
}

// A switch to a target of the back screen's size keeps the clip area. A switch to a target of
// another size resets the area to the whole new target.
TEST_P(Drawing, DrawTargetSwitchesKeepOrResetTheArea) {
  SetGraphCreateDrawableFlag(1);
  int big = MakeGraph(640, 480, [](int, int) { return 0xFF000000u; });
  int small = MakeGraph(64, 32, [](int, int) { return 0xFF000000u; });
  SetGraphCreateDrawableFlag(0);
  int plain = MakeGraph(8, 8, [](int, int) { return 0xFF000000u; });
  SetDrawClipRect(10, 20, 30, 40);
  if (Hardware()) {
    // Software graphs can always take drawing.
    EXPECT_EQ(SetDrawTarget(plain), -1);
    EXPECT_EQ(GetDrawTarget(), BackScreen);
  }
  EXPECT_EQ(SetDrawTarget(big), 0);
  // big is 640 x 480, the back screen's size, so the 10,20 to 30,40 area survives the switch.
  EXPECT_EQ(g_drawSettings.drawArea.right, 30);
  EXPECT_EQ(SetDrawTarget(small), 0);
  // small is 64 x 32, so the area becomes its whole surface, 0,0 to 64,32.
  EXPECT_EQ(g_drawSettings.drawArea.right, 64);
  EXPECT_EQ(g_drawSettings.drawArea.bottom, 32);
  // Clearing with a negative left clears everything.
  int g = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  DrawGraphAt(0, 0, g, 0);
  // A rectangle with a negative left is taken as the whole target. The white 8 x 8 graph is
  // cleared completely, not just its 2 x 2 corner.
  RECT r = {-1, 0, 2, 2};
  ClearDrawTarget(&r);
  int w = 0, h = 0;
  auto px = ReadTarget(&w, &h);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0u), static_cast<long>(px.size()));
  EXPECT_EQ(SetDrawTarget(BackScreen), 0);
}

// The software clear fills with alpha 0: a target with an alpha channel is
// left wholly transparent, in both colour depths.
TEST_P(Drawing, SoftwareClearsLeaveAlphaZero) {
  if (Hardware()) GTEST_SKIP() << "Direct3D draw targets have no alpha";
  for (int depth : {16, 32}) {
    SetGraphCreateColorDepth(depth);
    int g = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; }, true);
    SetGraphCreateColorDepth(0);
    ASSERT_NE(g, -1);
    // The pixel is opaque before the clear, so reading 0 afterwards proves the clear wrote alpha 0
    // rather than keeping the old alpha.
    ASSERT_EQ(ReadGraphPixel(g, 3, 3) >> 24, 0xFFu) << depth;
    ASSERT_EQ(SetDrawTarget(g), 0);
    ClearDrawTarget();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(ReadGraphPixel(g, x, y), 0u) << depth << " at " << x << "," << y;
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    // Freed here so the second colour depth starts with a fresh graph. The handle is also in
    // graphs_ for TearDown.
    FreeGraphHandle(g);
  }
}

// Both halves of each row, at rows 0 and 10, must equal their screen-format colours. Because the
// expected values go through OnScreen, one check serves both paths and both depths.
TEST_P(Drawing, OpaqueDrawsGiveTheSamePixelsOnBothPaths) {
  int g = MakeGraph(8, 8, [](int x, int) { return x < 4 ? 0xFFFF00FFu : 0xFF20C040u; });
  EXPECT_EQ(DrawGraphAt(0, 0, g, 0), 0);
  EXPECT_EQ(DrawGraphAt(0, 10, g, 0), 0);
  auto px = ReadTarget();
  EXPECT_EQ(px[0], OnScreen(0xFF00FF));
  EXPECT_EQ(px[5], OnScreen(0x20C040));
  EXPECT_EQ(px[10 * 640], OnScreen(0xFF00FF));
}

TEST_P(Drawing, FlipAfterQuitRefusesAndFlipShowsTheScreen) {
  int g = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  DrawGraphAt(0, 0, g, 0);
  EXPECT_EQ(FlipScreen(), 0);
  g_system.quitRequested = 1;
  // A flip with a quit requested returns -1. The flag is lowered straight after so TearDown and
  // later tests flip normally.
  EXPECT_EQ(FlipScreen(), -1);
  g_system.quitRequested = 0;
}

// 600 quads of one state, 6 vertices each, take two draw calls. The 390th quad flushes the first
// 389, and the final flush draws the remaining 211.
TEST_P(Drawing, SameStateQuadsShareBatches) {
  if (!Hardware()) GTEST_SKIP() << "the batch is the Direct3D path's";
  int g = MakeGraph(4, 4, [](int, int) { return 0xFFFFFFFFu; });
  FlushVertexBatch();
  std::uint64_t before = g_vertexBatch.drawCalls;
  for (int i = 0; i < 600; ++i) DrawGraphAt(i % 600, 0, g, 0);
  FlushVertexBatch();
  EXPECT_EQ(g_vertexBatch.drawCalls - before, 2u);
  // The quad that would fill the batch (the 390th) draws the 389 before it.
  before = g_vertexBatch.drawCalls;
  for (int i = 0; i < 389; ++i) DrawGraphAt(i, 0, g, 0);
  EXPECT_EQ(g_vertexBatch.drawCalls - before, 0u);
  // 389 quads make 2334 pending vertices, with no draw call yet.
  EXPECT_EQ(g_vertexBatch.pending, 389 * 6);
  DrawGraphAt(0, 8, g, 0);
  // The quad at y = 8 draws the 2334 pending vertices in one call and is left as the only 6
  // pending.
  EXPECT_EQ(g_vertexBatch.drawCalls - before, 1u);
  EXPECT_EQ(g_vertexBatch.pending, 6);
}


// A picture without an alpha channel gets the creation transparent colour;
// one with its own alpha channel keeps that alpha instead (so an ARGB image
// of full alpha shows its transparent-colour pixels).
TEST_P(Drawing, TransparentColourLeavesTheBackgroundOnEveryDrawKind) {
  // Magenta is the key. The blue-grey background shows through wherever the key is made
  // transparent.
  const std::uint32_t bgColour = 0xFF3060A0u, key = 0xFFFF00FFu, ink = 0xFF20C040u;
  int bg = MakeGraph(64, 16, [&](int, int) { return bgColour; });
  // The transparent colour is creation state. It is set before the two sprites are made and reset
  // to 0, 0, 0 afterwards.
  SetGraphCreateTransColor(255, 0, 255);
  auto half = [&](int x, int) { return x < 4 ? key : ink; };
  int sprite = MakeGraph(8, 8, half);
  // The same pixels with an alpha channel of 255 everywhere. Its own alpha wins over the key, so
  // its magenta columns stay visible.
  int withAlpha = MakeGraph(8, 8, half, true);
  SetGraphCreateTransColor(0, 0, 0);
  struct Case {
    const char* what;
    int x;
    int (*draw)(int x, int g, int trans);
    int graph;
    int trans;
    bool keyShows;
  } cases[] = {
      {"at", 0, [](int x, int g, int t) { return DrawGraphAt(x, 0, g, t); }, sprite, 1, false},
      {"part", 8, [](int x, int g, int t) { return DrawGraphPart(x, 0, 0, 0, 8, 8, g, t, 0); }, sprite, 1, false},
      {"stretched", 16, [](int x, int g, int t) { return DrawGraphStretched(x, 0, x + 8, 8, g, t); }, sprite, 1, false},
      {"flag 0", 24, [](int x, int g, int t) { return DrawGraphAt(x, 0, g, t); }, sprite, 0, true},
      {"own alpha", 32, [](int x, int g, int t) { return DrawGraphAt(x, 0, g, t); }, withAlpha, 1, true},
  };
  // The 64-pixel-wide background lies under all five cases, which sit at x 0, 8, 16, 24 and 32.
  EXPECT_EQ(DrawGraphAt(0, 0, bg, 0), 0);
  for (const Case& c : cases) EXPECT_EQ(c.draw(c.x, c.graph, c.trans), 0) << c.what;
  auto px = ReadTarget();
  for (const Case& c : cases)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // Columns 4 to 7 always show ink. Columns 0 to 3 show magenta when keyShows is set, or the
        // background beneath otherwise.
        std::uint32_t want = x >= 4 ? ink : (c.keyShows ? key : bgColour);
        ASSERT_EQ(px[y * 640 + c.x + x], OnScreen(want & 0xFFFFFF)) << c.what << " " << x << "," << y;
      }
}

// Freeing the current draw target sends drawing back to the back screen. On the device the cached
// render target becomes the back buffer or sub back buffer; in software the screen image becomes
// the target.
TEST_P(Drawing, FreeingTheDrawTargetGoesBackToTheBackScreen) {
  SetGraphCreateDrawableFlag(1);
  int target = MakeGraph(32, 32, [](int, int) { return 0xFF000000u; });
  SetGraphCreateDrawableFlag(0);
  ASSERT_EQ(SetDrawTarget(target), 0);
  ASSERT_EQ(FreeGraphHandle(target), 0);
  EXPECT_EQ(GetDrawTarget(), BackScreen);
  if (Hardware()) {
    EXPECT_TRUE(g_graphics.cache.renderTarget == g_graphics.backBuffer ||
                g_graphics.cache.renderTarget == g_graphics.subBackBuffer);
  } else {
    EXPECT_EQ(g_graphics.drawTargetImage, &g_graphics.screenImage);
  }
  // A graph made next may take the freed memory; drawing reaches the screen.
  int white = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  EXPECT_EQ(DrawGraphAt(0, 0, white, 0), 0);
  // The white draw reaches the back screen rather than memory the freed target used.
  EXPECT_EQ(ReadTarget()[0], OnScreen(0xFFFFFF));
}

// A blend graph freed while selected is deselected as a freed draw target
// is: later draws are not refused for it, nor read its freed pixels.
TEST_P(Drawing, FreeingTheBlendGraphDeselectsIt) {
  int blend = MakeGraph(32, 32, [](int, int) { return 0x00000000u; }, true);
  int white = MakeGraph(8, 8, [](int, int) { return 0xFFFFFFFFu; });
  // Selected with parameter 128. The blend graph is wholly transparent, so while it was active it
  // would change what a draw leaves.
  ASSERT_EQ(SelectBlendGraph(blend, 128, 0), 0);
  ASSERT_EQ(FreeGraphHandle(blend), 0);
  // Freeing the selected blend graph deselects it, so the query answers -1.
  EXPECT_EQ(GetBlendGraph(), -1);
  // A graph made next may take the freed slot and memory.
  int other = MakeGraph(4, 4, [](int, int) { return 0xFF000000u; });
  // A graph that may reuse the freed slot must not become the blend graph through the reused
  // handle.
  EXPECT_EQ(GetBlendGraph(), -1);
  EXPECT_EQ(DrawGraphAt(0, 0, white, 0), 0);
  // The draw is neither refused nor blended: pixel 0 is the plain white of the screen format.
  EXPECT_EQ(ReadTarget()[0], OnScreen(0xFFFFFF));
  FreeGraphHandle(other);
  // Freeing another graph leaves the selected blend graph alone.
  int kept = MakeGraph(32, 32, [](int, int) { return 0xFFFFFFFFu; }, true);
  ASSERT_EQ(SelectBlendGraph(kept, 128, 0), 0);
  FreeGraphHandle(white);
  // Freeing white, which is not the blend graph, leaves kept selected.
  EXPECT_EQ(GetBlendGraph(), kept);
  // Deselected with -1 so later draws in this test carry no blend graph.
  SelectBlendGraph(-1, 0, 0);
}

TEST_P(Drawing, TargetsOfOneSizeKeepTheDrawAreaForDrawing) {
  SetGraphCreateDrawableFlag(1);
  int a = MakeGraph(64, 64, [](int, int) { return 0xFF000000u; });
  int b = MakeGraph(64, 64, [](int, int) { return 0xFF000000u; });
  SetGraphCreateDrawableFlag(0);
  int white = MakeGraph(64, 64, [](int, int) { return 0xFFFFFFFFu; });
  ASSERT_EQ(SetDrawTarget(a), 0);
  // The area is set on target a. Since b has the same 64 x 64 size, the switch to b keeps it.
  ASSERT_EQ(SetDrawClipRect(8, 8, 16, 16), 0);
  ASSERT_EQ(SetDrawTarget(b), 0);
  if (Hardware()) {
    // The device reset its viewport with the target; the draw area must
    // reach it again (the scissor alone would hide a stale viewport from
    // the pixels of 2-D draws).
    D3DVIEWPORT9 v{};
    ASSERT_EQ(g_graphics.device->GetViewport(&v), D3D_OK);
    // The viewport must equal the draw area: origin 8, 8 and size 8 x 8.
    EXPECT_EQ(v.X, 8u);
    EXPECT_EQ(v.Y, 8u);
    EXPECT_EQ(v.Width, 8u);
    EXPECT_EQ(v.Height, 8u);
  }
  EXPECT_EQ(DrawGraphAt(0, 0, white, 0), 0);
  auto px = ReadTarget();
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      bool inside = x >= 8 && x < 16 && y >= 8 && y < 16;
      ASSERT_EQ(px[y * 64 + x], inside ? 0xFFFFFFu : 0u) << x << "," << y;
    }
  EXPECT_EQ(SetDrawTarget(BackScreen), 0);
}

// For alpha, add and subtract blends, a quad given as a rectangle must match the stretched draw
// exactly. A pixel blended twice along the diagonal its two triangles share would differ.
TEST_P(Drawing, BlendedQuadAsRectangleDrawsItsDiagonalOnce) {
  int g = MakeGraph(32, 32, [](int, int) { return 0xFFFFFFFFu; });
  int bg = MakeGraph(80, 40, [](int, int) { return 0xFF804020u; });
  const struct {
    int mode, parameter;
  } modes[] = {{kBlendAlpha, 128}, {kBlendAdd, 64}, {kBlendSubtract, 64}};
  for (const auto& m : modes) {
    ChangeBlendMode(kBlendNone, 0);
    // The background is drawn opaque each round, so both copies blend over the same 0x804020
    // pixels.
    ASSERT_EQ(DrawGraphAt(0, 0, bg, 0), 0);
    ChangeBlendMode(m.mode, m.parameter);
    EXPECT_EQ(DrawGraphStretched(2, 2, 34, 34, g, 0), 0);
    EXPECT_EQ(DrawGraphQuad(42, 2, 74, 2, 74, 34, 42, 34, g, 0), 0);
    ChangeBlendMode(kBlendNone, 0);
    auto px = ReadTarget();
    int differ = 0;
    for (int y = 2; y < 34; ++y)
      for (int x = 0; x < 32; ++x) differ += px[y * 640 + 42 + x] != px[y * 640 + 2 + x];
    EXPECT_EQ(differ, 0) << "mode " << m.mode;
  }
}

TEST_P(Drawing, PositionsNearTheIntLimitsAndBadCornersAreSafe) {
  int g = MakeGraph(16, 16, [](int, int) { return 0xFFFFFFFFu; });
  const float nan = std::nanf(""), inf = HUGE_VALF;
  // Positions whose sums leave int are refused; in range nothing shows.
  EXPECT_EQ(DrawGraphMirrored(INT_MAX - 4, 0, g, 0), -1);
  // INT_MAX - 4 plus a part width of 10 leaves int, so the part draw is refused. The mirrored part
  // at INT_MIN + 2 is refused the same way.
  EXPECT_EQ(DrawGraphPart(INT_MAX - 4, 0, 0, 0, 10, 10, g, 0, 0), -1);
  EXPECT_EQ(DrawGraphPart(0, INT_MIN + 2, 0, 8, 4, 4, g, 0, 1), -1);
  // Here the plain draw returns 0 and draws nothing, as the all-zero read at the end confirms.
  EXPECT_EQ(DrawGraphAt(INT_MAX - 4, INT_MAX - 4, g, 0), 0);
  // NaN, both infinities and magnitudes outside int (1e20, -3e9) are refused in an x or y of
  // either float draw.
  const float bad[] = {nan, inf, -inf, 1e20f, -3e9f};
  for (float b : bad) {
    EXPECT_EQ(DrawGraphQuad(b, 0, 16, 0, 16, 16, 0, 16, g, 0), -1) << b;
    EXPECT_EQ(DrawGraphQuad(0, 0, 16, 0, 16, b, 0, 16, g, 0), -1) << b;
    EXPECT_EQ(DrawGraphStretchedF(0, 0, b, 16, g, 0), -1) << b;
  }
  auto px = ReadTarget();
  EXPECT_EQ(std::count(px.begin(), px.end(), 0u), static_cast<long>(px.size())) << "nothing was drawn";
}

// While a mask screen is active every kind of graph draw is composed back
// through the mask over its bounding rectangle; the draw paints over a copy
// of the real target, so its transparent pixels keep the background.
TEST_P(Drawing, MaskedGraphDrawsPassOnlyWhereTheMaskLetsThem) {
  if (Hardware()) GTEST_SKIP() << "the hand-made mask screen is the software path's";
  const int bg = MakeGraph(24, 24, [](int, int) { return 0xFF204060u; });
  // Every fourth column is black. The expected pixels below keep the background there under
  // transparency flag 1.
  const int g = MakeGraph(16, 16, [](int x, int) { return x % 4 == 0 ? 0xFF000000u : 0xFF40C080u; });
  const struct {
    const char* name;
    std::function<int()> draw;
  } draws[] = {
      {"DrawGraphAt", [&] { return DrawGraphAt(0, 0, g, 1); }},
      {"DrawGraphStretched", [&] { return DrawGraphStretched(0, 0, 16, 16, g, 1); }},
      {"DrawGraphStretchedF", [&] { return DrawGraphStretchedF(0.0f, 0.0f, 16.0f, 16.0f, g, 1); }},
      {"DrawGraphQuad", [&] { return DrawGraphQuad(0, 0, 16, 0, 16, 16, 0, 16, g, 1); }},
  };
  for (const auto& d : draws) {
    SCOPED_TRACE(d.name);
    ClearDrawTarget();
    ASSERT_EQ(DrawGraphAt(0, 0, bg, 0), 0);
    // By the expected pixels, the draw reaches the target only at x 8 to 15 while this mask is
    // active.
    StartTestMask(8);
    ASSERT_EQ(d.draw(), 0);
    EndTestMask();
    const auto px = ReadTarget();
    for (int y = 0; y < 26; ++y)
      for (int x = 0; x < 26; ++x) {
        // The 24 x 24 background everywhere it lies, and the cleared 0 beyond it.
        std::uint32_t want = x < 24 && y < 24 ? OnScreen(0x204060) : 0u;
        // Inside the mask's opening, only the non-black columns take the ink.
        if (x >= 8 && x < 16 && y < 16 && x % 4 != 0) want = OnScreen(0x40C080);
        ASSERT_EQ(px[y * 640 + x], want) << x << "," << y;
      }
  }
}

TEST_P(Drawing, SubtractGivesTheSameWithAndWithoutBlendOperations) {
  if (!Hardware()) GTEST_SKIP() << "the emulation is the Direct3D path's";
  int bg = MakeGraph(16, 8, [](int, int) { return 0xFF806040u; });
  int ink = MakeGraph(8, 8, [](int, int) { return 0xFF204010u; });
  const int saved = g_graphics.blendOperation;
  for (int native : {1, 0}) {
    // The device's blend-operation capability is forced on, then off, so the same subtract draw
    // runs natively and through its emulation.
    g_graphics.blendOperation = native;
    ChangeBlendMode(kBlendNone, 0);
    ASSERT_EQ(DrawGraphAt(0, 0, bg, 0), 0);
    ChangeBlendMode(kBlendSubtract, 255);
    ASSERT_EQ(DrawGraphAt(4, 0, ink, 0), 0);
    // The emulation may change the blend mode while it draws, but the caller's subtract mode and
    // parameter are back afterwards.
    EXPECT_EQ(g_drawSettings.blendMode, kBlendSubtract) << "the caller's mode comes back";
    EXPECT_EQ(g_drawSettings.blendParam, 255);
    ChangeBlendMode(kBlendNone, 0);
    auto px = ReadTarget();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(px[y * 640 + x], (x < 4 || x >= 12) ? OnScreen(0x806040) : OnScreen(0x602030))
            << native << " " << x << "," << y;
  }
  g_graphics.blendOperation = saved;
}

// 3-D batches: vertices in world space (the settings' world matrix is set
// aside for the draw and given back after it), each primitive kind drawn
// with its own primitive count.
TEST_P(Drawing, ThreeDimensionalBatchesDrawEachPrimitiveKindInWorldSpace) {
  if (!Hardware()) GTEST_SKIP() << "3-D batches belong to the device";
  // The device projection becomes the identity: clip space is the screen.
  Mat4 identity, shifted;
  MakeIdentityMatrix(&identity);
  shifted = identity;
  shifted.m[3][0] = 1.0f;  // half a screen to the right, were it applied
  ASSERT_EQ(SetViewMatrix(&identity), 0);
  ASSERT_EQ(SetProjectionMatrix(&identity), 0);
  ASSERT_EQ(SetScreenCenterMatrix(&g_drawSettings.drawAreaMatrix), 0);
  // The world matrix shifts by one clip unit. The pixels land where the vertices say only because
  // the batch draws with this matrix set aside.
  ASSERT_EQ(SetWorldMatrix(&shifted), 0);
  const std::uint32_t red = 0xFFFF0000u;
  // Screen pixel (x, y) of a 640 x 480 target in clip space.
  auto at = [](Vertex3DColor* v, float x, float y, std::uint32_t colour) {
    // x 0..640 maps to -1..1, and y 0..480 maps to 1..-1 with y flipped. Pixel 320, 240 becomes
    // clip point 0, 0.
    v->x = x * 2.0f / 640.0f - 1.0f;
    v->y = 1.0f - y * 2.0f / 480.0f;
    v->z = 0.5f;
    v->color = colour;
  };
  struct Case {
    int primitive;
    std::vector<std::pair<float, float>> vertices;
    std::vector<std::pair<int, int>> lit;  // pixels the draw must colour
    int litCount;                         // every coloured pixel, -1: not counted
  } cases[] = {
      {D3DPT_POINTLIST, {{10, 20}, {30, 40}, {50, 60}}, {{10, 20}, {30, 40}, {50, 60}}, 3},
      {D3DPT_LINELIST, {{10, 30}, {90, 30}, {10, 60}, {90, 60}}, {{50, 30}, {50, 60}}, -1},
      {D3DPT_LINESTRIP, {{10, 100}, {90, 100}, {90, 200}}, {{50, 100}, {90, 150}}, -1},
      {D3DPT_TRIANGLELIST, {{0, 0}, {640, 0}, {0, 480}, {640, 0}, {640, 480}, {0, 480}}, {{0, 0}, {639, 479}}, 640 * 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.primitive);
    ClearDrawTarget();
    // The draw states are applied before reserving, so the flush draws with smooth shading.
    ApplyDrawStates(nullptr, nullptr, kDrawSmooth);
    const int n = static_cast<int>(c.vertices.size());
    Vertex3DColor* v = Reserve3DColorVertices(n, c.primitive);
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < n; ++i) at(&v[i], c.vertices[i].first, c.vertices[i].second, red);
    // A dimension of 1 marks the pending vertices as a 3-D batch rather than a 2-D one.
    EXPECT_EQ(g_vertexBatch.dimension, 1);
    EXPECT_EQ(g_vertexBatch.pending, n);
    ASSERT_EQ(FlushVertexBatch(), 0);
    D3DMATRIX world{};
    g_graphics.device->GetTransform(D3DTS_WORLD, &world);
    // After the flush, the device world transform is the settings' shifted matrix again.
    EXPECT_EQ(world.m[3][0], 1.0f) << "the settings' world matrix is back";
    const std::vector<std::uint32_t> pixels = ReadTarget();
    for (const auto& [x, y] : c.lit) EXPECT_EQ(pixels[y * 640 + x], OnScreen(red)) << x << "," << y;
    if (c.litCount >= 0) {
      int count = 0;
      for (std::uint32_t p : pixels) count += p == OnScreen(red) ? 1 : 0;
      EXPECT_EQ(count, c.litCount);
    }
  }
  // A count beyond the shared buffer, or no known primitive kind, is refused.
  EXPECT_EQ(Reserve3DColorVertices(kBatchCap3DColor + 1, D3DPT_POINTLIST), nullptr);
  EXPECT_EQ(Reserve3DTexVertices(kBatchCap3DTex + 1, D3DPT_TRIANGLELIST), nullptr);
  EXPECT_EQ(Reserve3DColorVertices(3, 7), nullptr);
  EXPECT_NE(Reserve3DTexVertices(kBatchCap3DTex, D3DPT_TRIANGLELIST), nullptr);
  // Discards the reserved vertices without drawing them.
  g_vertexBatch.pending = 0;
  // The identity world matrix is put back for the tests that follow.
  ASSERT_EQ(SetWorldMatrix(&identity), 0);
}

// A caller's own stage program: kept by SetUserBlendStages for every draw
// until turned off; programmed once by SetMaskBlendStages.
TEST_P(Drawing, UserStageProgramsReplaceTheBlendTable) {
  if (!Hardware()) GTEST_SKIP() << "stage programs belong to the device";
  // One stage that selects the texture factor for both colour and alpha, with alpha blending off.
  // Its output is the factor passed alongside, not the drawn colour.
  UserBlendStageList factorOnly{};
  factorOnly.alphaBlendEnable = 0;
  factorOnly.srcBlend = factorOnly.destBlend = -1;
  factorOnly.blendOp = D3DBLENDOP_ADD;
  factorOnly.alphaFunc = D3DCMP_ALWAYS;
  factorOnly.stageCount = 1;
  factorOnly.stages[0] = {0, 0, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT,
                          D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_CURRENT};
  const IntRect box = {10, 10, 20, 20};
  auto fillAndRead = [&](std::uint32_t colour) {
    ClearDrawTarget();
    EXPECT_EQ(DeviceFillRect(&box, MakeScreenColor((colour >> 16) & 255, (colour >> 8) & 255, colour & 255)), 0);
    const std::vector<std::uint32_t> pixels = ReadTarget();
    // Pixel 9, 9 lies just outside the 10..20 box and must stay cleared.
    EXPECT_EQ(pixels[9 * 640 + 9], 0u) << "outside the rectangle";
    return pixels[15 * 640 + 15];
  };
  ASSERT_EQ(SetUserBlendStages(&factorOnly, 0xFF00FF00u), 0);
  EXPECT_EQ(fillAndRead(0xFF0000), OnScreen(0x00FF00)) << "the list's value, not the fill colour";
  EXPECT_EQ(fillAndRead(0x0000FF), OnScreen(0x00FF00)) << "kept for every draw";
  // A null list turns the user program off, and draws use the blend table again.
  ASSERT_EQ(SetUserBlendStages(nullptr, 0), 0);
  EXPECT_EQ(fillAndRead(0xFF0000), OnScreen(0xFF0000)) << "off again: the blend table";

  // Programmed once: vertices written straight after it take it, the next
  // draw programs its own stages again.
  ASSERT_EQ(SetMaskBlendStages(&factorOnly, 0xFF0000FFu, 0), 0);
  // Vertices reserved right after the call take the programmed stages, so the red triangle comes
  // out in the blue factor.
  Vertex2DColor* v = ReserveColorVertices(3);
  ASSERT_NE(v, nullptr);
  const float xs[3] = {100, 140, 100}, ys[3] = {100, 100, 140};
  // The fields are screen x, y, z, rhw of 1 and the vertex colour.
  for (int i = 0; i < 3; ++i) v[i] = {xs[i], ys[i], 0.2f, 1.0f, 0xFFFF0000u};
  ASSERT_EQ(FlushVertexBatch(), 0);
  EXPECT_EQ(ReadTarget()[105 * 640 + 105], OnScreen(0x0000FF));
  // The next fill programs its own stages again, so its red shows.
  EXPECT_EQ(fillAndRead(0xFF0000), OnScreen(0xFF0000));

  // Textures named by graph handle; a handle that names no graph gives none.
  int g = MakeGraph(8, 8, [](int, int) { return 0xFF00FF00u; });
  UserBlendStageList textured = factorOnly;
  textured.stages[0].texture = g;
  ASSERT_EQ(SetMaskBlendStages(&textured, 0, 1), 0);
  IDirect3DBaseTexture9* bound = nullptr;
  g_graphics.device->GetTexture(0, &bound);
  // A stage naming graph g binds the texture of that graph's first piece.
  EXPECT_EQ(bound, FindGraphRecord(g)->source->pieces[0].texture);
  // GetTexture adds a reference to the bound texture, so it is released here.
  if (bound) bound->Release();
  textured.stages[0].texture = g + 12345;
  ASSERT_EQ(SetMaskBlendStages(&textured, 0, 1), 0);
  bound = nullptr;
  g_graphics.device->GetTexture(0, &bound);
  // g + 12345 names no graph, so stage 0 has no texture bound.
  EXPECT_EQ(bound, nullptr);
  // Lists of no stage or of more than eight are refused.
  UserBlendStageList bad = factorOnly;
  bad.stageCount = 0;
  EXPECT_EQ(SetUserBlendStages(&bad, 0), -1);
  bad.stageCount = 9;
  // Both setters accept only 1 to 8 stages, so counts of 0 and 9 are refused.
  EXPECT_EQ(SetMaskBlendStages(&bad, 0, 0), -1);
}

// Each Drawing test runs once with the Direct3D path and once with the software path.
INSTANTIATE_TEST_SUITE_P(Paths, Drawing, ::testing::Values(true, false), HardwareName);

}  // namespace
