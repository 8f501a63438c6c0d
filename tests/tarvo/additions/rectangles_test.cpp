// Filled and outlined rectangles on both paths: the same pixels for every
// corner order, corners drawn once, clipping and suppressed drawing.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "../graphics/graphics_fixture.h"
#include "tarvo/additions/rectangles.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/pixel_convert.h"

namespace {

using Pixel = std::pair<int, int>;

// Fixture for every test below: the parameter picks the Direct3D path (true) or the software path
// (false), and each test starts on the cleared back screen.
class Rectangles : public GraphicsFixture {
 protected:
  // The draw target is set to BackScreen here so that ReadTarget reads the same screen the
  // rectangles are drawn on; TearDown clears g_system.started again so later tests do not inherit
  // it.
  void SetUp() override {
    GraphicsFixture::SetUp();
    ASSERT_TRUE(Start());
    g_system.started = 1;
    ASSERT_EQ(SetDrawTarget(BackScreen), 0);
    ClearDrawTarget();
  }
  void TearDown() override {
    g_system.started = 0;
    GraphicsFixture::TearDown();
  }
  // The back screen as 0x00RRGGBB.
  std::vector<std::uint32_t> ReadTarget() {
    // Queued vertices must reach the target before it is locked. Without this, a rectangle still
    // waiting in the batch would be missing from the pixels read back.
    FlushVertexBatch();
    const IntRect all = {0, 0, 640, 480};
    BasicImage image{};
    // Prefilled with 0xDEADBEEF rather than 0, so a failed lock cannot pass for an empty black
    // screen.
    std::vector<std::uint32_t> out(640 * 480, 0xDEADBEEF);
    if (LockDrawTargetPixels(&all, &image) != 0) return out;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) {
        int r = 0, g = 0, b = 0, a = 0;
        ReadBasicImagePixel(&image, x, y, &r, &g, &b, &a);
        // Packed as 0x00RRGGBB, the same form OnScreen returns and the hex constants in the tests
        // use.
        out[y * 640 + x] = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
      }
    UnlockDrawTargetPixels();
    return out;
  }
  // Every pixel that is not black, with its colour.
  std::vector<std::pair<Pixel, std::uint32_t>> Drawn() {
    // Only exact 0 counts as undrawn, so the tests draw in colours that are never black.
    std::vector<std::pair<Pixel, std::uint32_t>> out;
    const std::vector<std::uint32_t> px = ReadTarget();
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (px[y * 640 + x] != 0) out.push_back({{x, y}, px[y * 640 + x]});
    return out;
  }
  std::set<Pixel> DrawnSet() {
    std::set<Pixel> out;
    for (const auto& p : Drawn()) out.insert(p.first);
    return out;
  }
};

// The colour as the screen keeps it (a 16-bit screen drops low bits).
std::uint32_t OnScreen(std::uint32_t c) {
  int r = 0, g = 0, b = 0;
  // Round-tripping through the screen's own colour makes the expected values follow the screen
  // depth: on a 16-bit screen 0x404040 comes back with its dropped low bits, not as given.
  SplitScreenColor(MakeScreenColor((c >> 16) & 255, (c >> 8) & 255, c & 255), &r, &g, &b);
  return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
}

// Half-open: x1 <= x < x2 and y1 <= y < y2, so Area(10, 10, 20, 20) holds 100 pixels.
std::set<Pixel> Area(int x1, int y1, int x2, int y2) {
  std::set<Pixel> out;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) out.insert({x, y});
  return out;
}

// The outer ring of Area: for 10 x 10 that is 100 - 8 x 8 = 36 pixels, the count the
// inactive-window test expects for an outline.
std::set<Pixel> Border(int x1, int y1, int x2, int y2) {
  std::set<Pixel> out;
  for (const Pixel& p : Area(x1, y1, x2, y2))
    if (p.first == x1 || p.first == x2 - 1 || p.second == y1 || p.second == y2 - 1) out.insert(p);
  return out;
}

TEST_P(Rectangles, FillAndOutlineCoverTheSamePixelsForEveryCornerOrder) {
  const unsigned white = MakeScreenColor(255, 255, 255);
  // The same 10 x 10 rectangle is given by each pair of opposite corners. Every order must give
  // Area(10, 10, 20, 20), so the far corner is exclusive whichever pair comes first.
  const int corners[][4] = {{10, 10, 20, 20}, {20, 20, 10, 10}, {20, 10, 10, 20}, {10, 20, 20, 10}};
  for (const auto& c : corners) {
    SCOPED_TRACE(::testing::Message() << c[0] << "," << c[1] << "," << c[2] << "," << c[3]);
    ClearDrawTarget();
    EXPECT_EQ(DrawRectangle(c[0], c[1], c[2], c[3], white, 1), 0);
    EXPECT_EQ(DrawnSet(), Area(10, 10, 20, 20));
    ClearDrawTarget();
    EXPECT_EQ(DrawRectangle(c[0], c[1], c[2], c[3], white, 0), 0);
    EXPECT_EQ(DrawnSet(), Border(10, 10, 20, 20));
  }
}

TEST_P(Rectangles, OutlineDrawsEachPixelOnceInAnAddingBlend) {
  ChangeBlendMode(kBlendAdd, 255);
  const unsigned grey = MakeScreenColor(64, 64, 64);
  // In an adding blend, a pixel drawn twice would read 0x808080 rather than 0x404040. Every border
  // pixel equal to 0x404040 therefore shows each one, corners included, is drawn exactly once.
  EXPECT_EQ(DrawRectangle(100, 50, 130, 61, grey, 0), 0);
  ChangeBlendMode(kBlendNone, 255);
  const auto drawn = Drawn();
  std::set<Pixel> where;
  for (const auto& p : drawn) {
    where.insert(p.first);
    EXPECT_EQ(p.second, OnScreen(0x404040)) << p.first.first << "," << p.first.second;
  }
  EXPECT_EQ(where, Border(100, 50, 130, 61));
}

// In an alpha blend the outline is blended like the fill, under the same
// bright colour: each of its pixels comes out as the fill's.
TEST_P(Rectangles, OutlineIsBlendedLikeTheFill) {
  const unsigned white = MakeScreenColor(255, 255, 255);
  // The bright colour 128 dims green. Fill and outline are drawn under the same state, so they
  // must still match.
  for (int bright : {255, 128}) {
    ClearDrawTarget();
    SetBrightColor(255, bright, 255);
    ChangeBlendMode(kBlendAlpha, 100);
    EXPECT_EQ(DrawRectangle(10, 10, 20, 20, white, 1), 0);
    EXPECT_EQ(DrawRectangle(30, 10, 40, 20, white, 0), 0);
    ChangeBlendMode(kBlendNone, 255);
    SetBrightColor(255, 255, 255);
    const std::vector<std::uint32_t> px = ReadTarget();
    // The centre of the filled rectangle serves as the reference colour for every outline pixel.
    const std::uint32_t fill = px[15 * 640 + 15];
    EXPECT_NE(fill, OnScreen(0xFFFFFF)) << "the fill is blended";
    EXPECT_NE(fill, 0u);
    for (const Pixel& p : Border(30, 10, 40, 20))
      ASSERT_EQ(px[p.second * 640 + p.first], fill) << "bright " << bright << " at " << p.first << "," << p.second;
  }
}

TEST_P(Rectangles, ClippedToTheDrawAreaAndNothingWhileItIsEmpty) {
  const unsigned white = MakeScreenColor(255, 255, 255);
  // The clip's right and bottom edges are exclusive: the 10 x 10 fill keeps only Area(10, 10, 15,
  // 15), 25 pixels.
  SetDrawClipRect(0, 0, 15, 15);
  EXPECT_EQ(DrawRectangle(10, 10, 20, 20, white, 1), 0);
  EXPECT_EQ(DrawnSet(), Area(10, 10, 15, 15));
  ClearDrawTarget();
  EXPECT_EQ(DrawRectangle(10, 10, 20, 20, white, 0), 0);
  std::set<Pixel> cut;
  for (const Pixel& p : Border(10, 10, 20, 20))
    if (p.first < 15 && p.second < 15) cut.insert(p);
  EXPECT_EQ(DrawnSet(), cut);
  ClearDrawTarget();
  SetDrawClipRect(0, 0, 640, 480);

  // The flag is set directly. Both calls still return 0, and it is cleared before reading so only
  // the draws are suppressed.
  g_drawSettings.drawAreaEmpty = 1;
  EXPECT_EQ(DrawRectangle(10, 10, 20, 20, white, 1), 0);
  EXPECT_EQ(DrawRectangle(10, 10, 20, 20, white, 0), 0);
  g_drawSettings.drawAreaEmpty = 0;
  EXPECT_TRUE(DrawnSet().empty());
}

// Inside the rectangle the draw paints over a copy of the real target, so
// the pixels it does not touch keep the background.
TEST_P(Rectangles, MaskedRectanglesPassOnlyWhereTheMaskLetsThem) {
  if (Hardware()) GTEST_SKIP() << "the hand-made mask screen is the software path's";
  const unsigned white = MakeScreenColor(255, 255, 255), grey = MakeScreenColor(0x40, 0x40, 0x40);
  for (int fill : {1, 0}) {
    SCOPED_TRACE(fill);
    ClearDrawTarget();
    EXPECT_EQ(FillRectangle(0, 0, 30, 30, grey), 0);
    // As the expectation below shows, the mask lets through only columns 15 and beyond.
    StartTestMask(15);
    EXPECT_EQ(DrawRectangle(20, 20, 10, 10, white, fill), 0);
    EndTestMask();
    const std::set<Pixel> drawn = fill ? Area(10, 10, 20, 20) : Border(10, 10, 20, 20);
    const std::vector<std::uint32_t> px = ReadTarget();
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // For fill 1, (16, 12) comes out white, while (12, 12) lies under the mask and keeps the
        // grey of the 30 x 30 block. Pixels outside that block stay black.
        const std::uint32_t want = drawn.count({x, y}) && x >= 15 ? 0xFFFFFFu : x < 30 && y < 30 ? OnScreen(0x404040) : 0u;
        ASSERT_EQ(px[y * 640 + x], want) << x << "," << y;
      }
  }
}

// Without blend operations the device subtracts between two inverting fills
// over the rectangle; the pixels are those of a real subtraction.
TEST_P(Rectangles, SubtractGivesTheSameWithAndWithoutBlendOperations) {
  if (!Hardware()) GTEST_SKIP() << "the emulation is the Direct3D path's";
  // The device's blend-operation setting is forced both ways and restored after the loop.
  const int saved = g_graphics.blendOperation;
  std::vector<std::uint32_t> results[2];
  // results[1] holds the native blend operation and results[0] the emulation, which are compared
  // at the end.
  for (int native : {1, 0}) {
    g_graphics.blendOperation = native;
    ClearDrawTarget();
    ChangeBlendMode(kBlendNone, 255);
    EXPECT_EQ(FillRectangle(0, 0, 40, 20, MakeScreenColor(0x80, 0x60, 0x40)), 0);
    ChangeBlendMode(kBlendSubtract, 255);
    EXPECT_EQ(FillRectangle(10, 0, 20, 20, MakeScreenColor(0x20, 0x40, 0x10)), 0);
    EXPECT_EQ(FrameRectangle(24, 2, 34, 12, MakeScreenColor(0x20, 0x40, 0x10)), 0);
    ChangeBlendMode(kBlendNone, 255);
    results[native] = ReadTarget();
  }
  g_graphics.blendOperation = saved;
  // 0x806040 - 0x204010 = 0x602030 at (15, 5), inside the subtracted fill. (30, 2) lies on the
  // frame's top edge and gets the same value. (30, 5) is in the frame's hollow and keeps 0x806040.
  EXPECT_EQ(results[0][5 * 640 + 15], OnScreen(0x602030));
  EXPECT_EQ(results[0][2 * 640 + 30], OnScreen(0x602030));
  EXPECT_EQ(results[0][5 * 640 + 30], OnScreen(0x806040));
  EXPECT_TRUE(results[0] == results[1]);
}

TEST_P(Rectangles, DeviceOutlineIsEightTrianglesOfTheFourEdges) {
  if (!Hardware()) {
    EXPECT_EQ(DeviceFrameRect(0, 0, 4, 4, 0), -1) << "no device on the software path";
    return;
  }
  FlushVertexBatch();
  // With a white vertex colour, the red passes unchanged into each vertex as ARGB 0xFFFF0000.
  g_vertexDrawColor = 0xFFFFFFFF;
  EXPECT_EQ(DeviceFrameRect(10, 20, 40, 30, MakeScreenColor(255, 0, 0)), 0);
  ASSERT_EQ(g_vertexBatch.kind, 0);
  // 24 = four edge quads of two triangles, six vertices each.
  ASSERT_EQ(g_vertexBatch.pending, 24);
  // Top edge 10..40 by 20..21, right 39..40 by 21..30, left 10..11 by 21..30, bottom 11..39 by
  // 29..30. The four quads do not overlap, so no pixel is covered twice.
  const float want[4][4] = {{10, 20, 40, 21}, {39, 21, 40, 30}, {10, 21, 11, 30}, {11, 29, 39, 30}};
  for (int q = 0; q < 4; ++q) {
    const float l = want[q][0], t = want[q][1], r = want[q][2], b = want[q][3];
    // Each quad's triangles are (l,t) (r,t) (l,b) and (r,b) (l,b) (r,t).
    const float xs[6] = {l, r, l, r, l, r}, ys[6] = {t, t, b, b, b, t};
    for (int i = 0; i < 6; ++i) {
      const Vertex2DColor& v = g_vertexBatch.colorBuffer[q * 6 + i];
      EXPECT_EQ(v.x, xs[i]) << q << "," << i;
      EXPECT_EQ(v.y, ys[i]) << q << "," << i;
      EXPECT_EQ(v.color, 0xFFFF0000u) << q << "," << i;
    }
  }
}

// This procedure handles no message itself, so s.active can only change through the library's own
// message handling while a rectangle is drawn.
LRESULT CALLBACK PlainWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// While the window is inactive both rectangles wait, pumping messages, until
// it is active again: an activation left in the queue is taken before the
// rectangle is drawn.
TEST_P(Rectangles, WaitWhileTheWindowIsInactive) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainWindowProc;
  wc.lpszClassName = "RectanglesTestWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "RectanglesTestWindow", "rectangles", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SystemState& s = g_system;
  // The system state is pointed at the test window and restored afterwards, so the following tests
  // see the fixture's window again.
  const HWND keptWindow = s.mainWindow;
  const auto keptThread = s.mainThreadId;
  const int keptWindowed = s.windowed, keptMinimized = s.minimized, keptRun = s.runWhileInactive, keptActive = s.active;
  s.mainWindow = hwnd;
  s.mainThreadId = GetCurrentThreadId();
  s.windowed = 1;
  s.minimized = 0;
  // Windowed, not minimized and not running while inactive: the settings under which an inactive
  // window makes drawing wait.
  s.runWhileInactive = 0;
  const unsigned white = MakeScreenColor(255, 255, 255);
  for (int fill : {1, 0}) {
    ClearDrawTarget();
    s.active = 0;
    // The activation is posted, not sent, so it sits in the queue until DrawRectangle's pumping
    // takes it.
    ASSERT_TRUE(PostMessageA(hwnd, WM_ACTIVATEAPP, 1, 0));
    EXPECT_EQ(DrawRectangle(10, 10, 20, 20, white, fill), 0);
    EXPECT_EQ(s.active, 1) << "drawn without waiting for the activation, fill " << fill;
    // 100 is the 10 x 10 fill, and 36 its border.
    EXPECT_EQ(Drawn().size(), fill ? 100u : 36u);
  }
  s.mainWindow = keptWindow;
  s.mainThreadId = keptThread;
  s.windowed = keptWindowed;
  s.minimized = keptMinimized;
  s.runWhileInactive = keptRun;
  s.active = keptActive;
  DestroyWindow(hwnd);
}

// true runs the Direct3D path, false the software path; HardwareName names each instance.
INSTANTIATE_TEST_SUITE_P(Paths, Rectangles, ::testing::Values(true, false), HardwareName);

}  // namespace
