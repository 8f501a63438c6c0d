// Text drawing on both paths against the fake GDI: layout, spacing and
// sizes, the shift by the height adjustment, vertical text, the software
// path's routing through the work images, and the software writer's values.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "tarvo/additions/rectangles.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/memimg.h"

namespace {

class TextDrawing : public FontFixture {
 protected:
  void SetUp() override {
    FontFixture::SetUp();
    // Every glyph a 4 x 6 box standing on the baseline, advance 8.
    for (UINT c = 0x21; c < 0x7F; ++c) gdi_.glyphs[c] = FakeGdi::Box(4, 6, 8);
    gdi_.fixedHeight = 16;
    gdi_.ascentFromTop = 4;  // ascent 12: the box's top is 6 below the line's
  }
  int Make(int type = 0, int edge = -1) { return CreateFontToHandle(nullptr, 16, -1, type, -1, edge, 0, -1, -1); }
  // Pixels of the target that are not black, as (x, y, colour).
  struct Lit {
    int x, y;
    std::uint32_t color;
    bool operator==(const Lit& o) const { return x == o.x && y == o.y && color == o.color; }
  };
  std::vector<Lit> LitPixels() {
    int w = 0;
    std::vector<std::uint32_t> p = ReadTarget(&w);
    std::vector<Lit> out;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (p[i] != 0) out.push_back({static_cast<int>(i % w), static_cast<int>(i / w), p[i]});
    return out;
  }
  // The bounding box of the lit pixels.
  IntRect Bounds() {
    IntRect r = {1 << 20, 1 << 20, -1, -1};
    for (const Lit& l : LitPixels()) {
      r.left = std::min(r.left, l.x);
      r.top = std::min(r.top, l.y);
      r.right = std::max(r.right, l.x + 1);
      r.bottom = std::max(r.bottom, l.y + 1);
    }
    return r;
  }
};

TEST_P(TextDrawing, NothingToDrawReturnsZeroAndBadHandlesAreLogged) {
  ASSERT_TRUE(StartDrawing());
  int h = Make();
  const unsigned white = MakeScreenColor(255, 255, 255);
  EXPECT_EQ(DrawTextWithHandle(0, 0, nullptr, white, h, 0, 0), 0);
  EXPECT_EQ(DrawTextWithHandle(0, 0, "", white, h, 0, 0), 0);
  SetDrawClipRect(10, 10, 10, 20);
  EXPECT_EQ(DrawTextWithHandle(0, 0, "abc", white, h, 0, 0), 0);
  SetDrawClipRect(0, 0, 640, 480);
  EXPECT_TRUE(LitPixels().empty());
  const std::string before = Log();
  EXPECT_EQ(DrawTextWithHandle(0, 0, "abc", white, h + 1, 0, 0), -1);
  EXPECT_EQ(Log(), before + "T:" + SJIS("フォントハンドル値が異常です") + "\r\n");
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, "abc", white, nullptr, nullptr, 0, h + 1, 0, -1, 0, nullptr), -1);
  // On the front screen a text that starts right of the draw area is not drawn.
  SetDrawTarget(FrontScreen);
  EXPECT_EQ(DrawTextWithHandle(640, 0, "abc", white, h, 0, 0), 0);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, AdvancesSpacingAndMeasuredSizes) {
  ASSERT_TRUE(StartDrawing());
  int h = Make();
  SetFontCharSpacing(2, h);
  const int line = Font(h)->lineHeight;
  int size[2] = {0, 0};
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, "ab", 0, nullptr, nullptr, 0, h, 0, -1, 0, size), 20);
  EXPECT_EQ(size[0], 20);
  EXPECT_EQ(size[1], line);
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, "ab", 0, nullptr, nullptr, 0, h, 0, -1, 1, size), 20);
  EXPECT_EQ(size[0], line);
  EXPECT_EQ(size[1], 20);
  // A length limit measures the first characters only.
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, "abc", 0, nullptr, nullptr, 0, h, 0, 1, 0, nullptr), 10);
  // A 300-byte text goes through an allocated list like a short one.
  std::string longText(300, 'z');
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, longText.c_str(), 0, nullptr, nullptr, 0, h, 0, -1, 0, nullptr),
            3000);
  EXPECT_EQ(DrawTextWithHandle(0, 100, longText.c_str(), MakeScreenColor(255, 255, 255), h, 0, 0), 0);
  // 64 of the 300 glyphs (10 pixels apart) fit the 640-pixel screen.
  EXPECT_EQ(LitPixels().size(), 64u * 24u);
  // An odd length of new characters: the allocated work block holds their
  // codes as well, which must stay aligned.
  std::string odd;
  for (int i = 0; i < 301; ++i) odd += static_cast<char>(0x21 + i % 94);
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, odd.c_str(), 0, nullptr, nullptr, 0, h, 0, -1, 0, nullptr), 3010);
  DestroyFontHandle(h);
}

// Spacings at the ends of the int range: the pen runs past the range
// without wrapping, and the measure stops at its ends.
TEST_P(TextDrawing, SpacingsAtTheEndsOfTheIntRangeMeasureTheRangesEnds) {
  ASSERT_TRUE(StartDrawing());
  const int h = Make();
  const struct {
    int spacing;
    const char* text;
    int width;
  } cases[] = {  // each character advances 8 and the spacing
      {INT_MAX, "a", INT_MAX},     {INT_MAX, "ab", INT_MAX},       {INT_MAX - 8, "a", INT_MAX},
      {INT_MAX - 9, "a", INT_MAX - 1}, {INT_MIN, "ab", INT_MIN},   {INT_MIN, "a", INT_MIN + 8},
      {INT_MIN / 2, "abc", INT_MIN}};
  for (const auto& c : cases) {
    SetFontCharSpacing(c.spacing, h);
    int size[2] = {0, 0};
    EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, c.text, 0, nullptr, nullptr, 0, h, 0, -1, 0, size), c.width)
        << c.spacing << " " << c.text;
    EXPECT_EQ(size[0], c.width);
    EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, c.text, 0, nullptr, nullptr, 0, h, 0, -1, 1, size), c.width);
    EXPECT_EQ(size[1], c.width);
    // Drawn, the second character lies far off the screen.
    EXPECT_EQ(DrawTextWithHandle(0, 0, c.text, MakeScreenColor(255, 255, 255), h, 0, 0), 0);
  }
  DestroyFontHandle(h);
}

// Texts at the ends of the int range lie far off the screen: nothing is
// drawn and no box arithmetic leaves the int range on the way.
TEST_P(TextDrawing, TextsAtTheEndsOfTheIntRangeDrawNothing) {
  ASSERT_TRUE(StartDrawing());
  const unsigned white = MakeScreenColor(255, 255, 255);
  for (int type : {0, 1, 2}) {
    int h = Make(type, type == 1 ? 2 : -1);
    ASSERT_NE(h, -1);
    Font(h)->heightAdjust = -3;  // a shift away from zero as well
    for (int blend : {255, 128}) {
      ChangeBlendMode(kBlendAlpha, blend);
      for (int vertical : {0, 1})
        for (int x : {INT_MAX - 3, INT_MAX, INT_MIN, 0})
          for (int y : {INT_MAX - 3, INT_MIN + 1, 0}) {
            if (x == 0 && y == 0) continue;
            EXPECT_EQ(DrawTextWithHandle(x, y, "ab", white, h, white, vertical), 0);
          }
      ChangeBlendMode(kBlendNone, 255);
    }
    SetDrawTarget(FrontScreen);
    EXPECT_EQ(DrawTextWithHandle(INT_MAX - 2, INT_MAX - 2, "ab", white, h, white, 1), 0);
    SetDrawTarget(BackScreen);
    DestroyFontHandle(h);
  }
  EXPECT_TRUE(LitPixels().empty());
}

TEST_P(TextDrawing, SpacesAdvanceWithoutDrawingAndLineFeedsAreGlyphs) {
  ASSERT_TRUE(StartDrawing());
  gdi_.glyphs[0x20] = FakeGdi::Box(4, 6, 8);
  gdi_.glyphs[0x8140] = FakeGdi::Box(4, 6, 16);
  gdi_.glyphs['\n'] = FakeGdi::Box(2, 2, 8);
  int h = Make();
  const unsigned white = MakeScreenColor(255, 255, 255);
  EXPECT_EQ(DrawTextWithHandle(0, 0, "a \x81\x40" "b\n", white, h, 0, 0), 0);
  std::vector<Lit> lit = LitPixels();
  // "a" at 0, the spaces over 8 + 16 pixels, "b" at 32, the line feed at 40.
  IntRect b = Bounds();
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, 42);
  std::size_t between = 0, feed = 0;
  for (const Lit& l : lit) {
    if (l.x >= 4 && l.x < 32) ++between;
    if (l.x >= 40) ++feed;
  }
  EXPECT_EQ(between, 0u);
  EXPECT_EQ(feed, 4u);
  EXPECT_EQ(lit.size(), 24u + 24u + 4u);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, HeightAdjustmentShiftsByHalfOfIt) {
  ASSERT_TRUE(StartDrawing());
  const unsigned white = MakeScreenColor(255, 255, 255);
  // Blended text goes through the work image on the software path and
  // lands in the same place.
  for (int blend : {255, 200})
  for (int adjust : {0, 2, 3}) {
    for (int vertical : {0, 1}) {
      int h = Make();
      Font(h)->heightAdjust = adjust;
      ClearDrawTarget();
      ChangeBlendMode(kBlendAlpha, blend);
      DrawTextWithHandle(100, 100, "a", white, h, 0, vertical);
      ChangeBlendMode(kBlendNone, 255);
      IntRect b = Bounds();
      const int shift = adjust / 2;
      const int line = Font(h)->lineHeight;
      if (!vertical) {
        EXPECT_EQ(b.left, 100);
        EXPECT_EQ(b.top, 100 + 6 - shift) << adjust << " blend " << blend;
        EXPECT_EQ(b.bottom - b.top, 6);
        EXPECT_EQ(b.right - b.left, 4);
      } else {
        // Turned clockwise: the glyph's top faces right, at x + line - 6.
        EXPECT_EQ(b.right, 100 + line - 6 - shift) << adjust << " blend " << blend;
        EXPECT_EQ(b.top, 100);
        EXPECT_EQ(b.right - b.left, 6);
        EXPECT_EQ(b.bottom - b.top, 4);
      }
      DestroyFontHandle(h);
    }
  }
}

// A glyph with a pattern, clipped by the draw area on every side in turn,
// horizontally and vertically: exactly the inside part of the turned glyph.
TEST_P(TextDrawing, ClippedGlyphsShowExactlyTheirInsidePart) {
  ASSERT_TRUE(StartDrawing());
  FakeGlyph g;
  g.w = 5;
  g.h = 7;
  g.originY = 7;
  g.advance = 8;
  // An L with a dot: no turn, mirror or flip of it looks the same, so a
  // glyph written the wrong way round shows.
  const char* rows[7] = {"X....", "X....", "X....", "X...X", "X....", "X....", "XXXX."};
  for (int i = 0; i < 35; ++i) g.values.push_back(rows[i / 5][i % 5] == 'X' ? 1 : 0);
  gdi_.glyphs['p'] = g;
  int h = Make();
  const unsigned white = MakeScreenColor(255, 255, 255);
  const int line = Font(h)->lineHeight, top = Font(h)->slots[0].topOffset;
  (void)top;
  // Cuts through the horizontal box (100-105, 105-112) and the vertical one
  // (104-111, 100-105) on each side.
  const IntRect clips[] = {{0, 0, 640, 480},   {102, 0, 640, 480}, {0, 0, 103, 480}, {0, 107, 640, 480},
                           {0, 0, 640, 110},   {106, 0, 640, 480}, {0, 0, 109, 480}, {0, 102, 640, 480},
                           {0, 0, 640, 103}};
  for (int vertical : {0, 1}) {
    for (const IntRect& clip : clips) {
      SetDrawClipRect(0, 0, 640, 480);
      ClearDrawTarget();
      SetDrawClipRect(clip.left, clip.top, clip.right, clip.bottom);
      DrawTextWithHandle(100, 100, "p", white, h, 0, vertical);
      SetDrawClipRect(0, 0, 640, 480);
      const int boxTop = 100 + 16 - 4 - 7;  // line top + ascent - origin y
      std::vector<Lit> expected;
      for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
          int u, v;
          if (!vertical) {
            u = x - 100;
            v = y - boxTop;
          } else {
            // Source (u, v) goes to (right - 1 - v, top + u).
            const int right = 100 + line - (boxTop - 100);
            v = right - 1 - x;
            u = y - 100;
          }
          if (u < 0 || v < 0 || u >= 5 || v >= 7 || !g.values[v * 5 + u]) continue;
          if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) continue;
          expected.push_back({x, y, 0xFFFFFF});
        }
      EXPECT_EQ(LitPixels(), expected) << "vertical " << vertical << " clip " << clip.left << "," << clip.top
                                       << "," << clip.right << "," << clip.bottom;
    }
  }
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, EdgedTextDrawsTheOutlineInTheEdgeColour) {
  ASSERT_TRUE(StartDrawing());
  gdi_.glyphs['o'] = FakeGdi::Box(1, 1, 4);
  int h = Make(1, 1);
  const unsigned red = MakeScreenColor(255, 0, 0), blue = MakeScreenColor(0, 0, 255);
  DrawTextWithHandle(50, 50, "o", red, h, blue, 0);
  std::vector<Lit> lit = LitPixels();
  ASSERT_EQ(lit.size(), 5u);
  int reds = 0, blues = 0;
  for (const Lit& l : lit) (l.color == 0xFF0000 ? reds : l.color == 0x0000FF ? blues : reds) += 1;
  EXPECT_EQ(reds, 1);
  EXPECT_EQ(blues, 4);
  DestroyFontHandle(h);
}

// The text and edge colours are multiplied channel by channel by the bright
// colour in force (divided by 255), which is set back afterwards.
TEST_P(TextDrawing, TextColoursAreMultipliedByTheBrightColour) {
  ASSERT_TRUE(StartDrawing());
  gdi_.glyphs['o'] = FakeGdi::Box(1, 1, 4);
  int h = Make(1, 1);
  SetBrightColor(128, 255, 64);
  const std::uint32_t keptBright = g_drawSettings.brightColor;
  EXPECT_EQ(DrawTextWithHandle(50, 50, "o", MakeScreenColor(200, 100, 255), h, MakeScreenColor(255, 40, 0), 0), 0);
  EXPECT_EQ(g_drawSettings.brightColor, keptBright);
  SetBrightColor(255, 255, 255);
  std::vector<Lit> lit = LitPixels();
  ASSERT_EQ(lit.size(), 5u);
  int text = 0, edge = 0;
  for (const Lit& l : lit) {
    // 200 x 128 / 255 = 100, 100, 255 x 64 / 255 = 64; the edge 128, 40, 0.
    if (l.color == 0x646440) ++text;
    if (l.color == 0x802800) ++edge;
  }
  EXPECT_EQ(text, 1) << std::hex << lit[0].color;
  EXPECT_EQ(edge, 4);
  DestroyFontHandle(h);
}

// What a text changes to draw itself it gives back: the bright colour (the
// software work image is laid on at full brightness, the Direct3D glyphs
// take the text colour as theirs) and the blend graph (the Direct3D glyphs
// are drawn without one). A picture drawn after the text is tinted as one
// drawn before it, whichever way the text went.
TEST_P(TextDrawing, TextsGiveBackTheBrightColourAndTheBlendGraph) {
  ASSERT_TRUE(StartDrawing());
  BasicImage white{};
  ASSERT_EQ(AllocBasicImageXRGB8(4, 4, &white), 0);
  std::memset(white.pixels, 0xFF, static_cast<std::size_t>(white.pitch) * 4);
  const int picture = MakeGraphFromImage(&white, nullptr);
  const int blend = MakeGraphFromImage(&white, nullptr);
  FreeBasicImage(&white);
  ASSERT_NE(picture, -1);
  ASSERT_NE(blend, -1);
  const int plain = Make(), aa = Make(2), edged = Make(1, 1);
  struct Case {
    const char* what;
    int font, mode, param;
  } cases[] = {{"plain", plain, kBlendNone, 255},
               {"blended (work image)", plain, kBlendAlpha, 128},
               {"anti-aliased (alpha work image)", aa, kBlendNone, 255},
               {"edged, added", edged, kBlendAdd, 200}};
  for (const Case& c : cases) {
    ClearDrawTarget();
    SetBrightColor(128, 255, 64);
    ASSERT_EQ(DrawGraphAt(200, 100, picture, 0), 0);
    ASSERT_EQ(SelectBlendGraph(blend, 10, 20), 0);
    ChangeBlendMode(c.mode, c.param);
    EXPECT_EQ(DrawTextWithHandle(0, 0, "a", MakeScreenColor(255, 255, 255), c.font, MakeScreenColor(0, 0, 255), 0), 0);
    ChangeBlendMode(kBlendNone, 255);
    EXPECT_EQ(GetBlendGraph(), blend) << c.what;
    EXPECT_EQ(g_drawSettings.blendBorderParam, 10) << c.what;
    EXPECT_EQ(g_drawSettings.blendBorderRange, 20) << c.what;
    SelectBlendGraph(-1, 0, 0);
    ASSERT_EQ(DrawGraphAt(300, 100, picture, 0), 0);
    SetBrightColor(255, 255, 255);
    int w = 0;
    const std::vector<std::uint32_t> px = ReadTarget(&w);
    EXPECT_NE(px[100 * w + 200], 0xFFFFFFu);
    EXPECT_EQ(px[100 * w + 300], px[100 * w + 200]) << c.what;
  }
  for (int h : {plain, aa, edged}) DestroyFontHandle(h);
}

// A text on either path waits, pumping messages, while the window is
// inactive: an activation left in the queue is taken before it is drawn.
TEST_P(TextDrawing, TextsWaitWhileTheWindowIsInactive) {
  ASSERT_TRUE(StartDrawing());
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  };
  wc.lpszClassName = "TextDrawingTestWindow";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "TextDrawingTestWindow", "text", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SystemState& s = g_system;
  const HWND keptWindow = s.mainWindow;
  const auto keptThread = s.mainThreadId;
  const int keptWindowed = s.windowed, keptMinimized = s.minimized, keptRun = s.runWhileInactive, keptActive = s.active;
  s.mainWindow = hwnd;
  s.mainThreadId = GetCurrentThreadId();
  s.windowed = 1;
  s.minimized = 0;
  s.runWhileInactive = 0;
  const int h = Make();
  for (int blend : {255, 128}) {
    ClearDrawTarget();
    // The blend mode is set before the window goes inactive: setting it
    // waits too, and would take the activation in the text's place.
    ChangeBlendMode(kBlendAlpha, blend);
    s.active = 0;
    ASSERT_TRUE(PostMessageA(hwnd, WM_ACTIVATEAPP, 1, 0));
    EXPECT_EQ(DrawTextWithHandle(10, 10, "a", MakeScreenColor(255, 255, 255), h, 0, 0), 0);
    EXPECT_EQ(s.active, 1) << "drawn without waiting for the activation, blend " << blend;
    ChangeBlendMode(kBlendNone, 255);
    EXPECT_EQ(LitPixels().size(), 24u);
  }
  DestroyFontHandle(h);
  s.mainWindow = keptWindow;
  s.mainThreadId = keptThread;
  s.windowed = keptWindowed;
  s.minimized = keptMinimized;
  s.runWhileInactive = keptRun;
  s.active = keptActive;
  DestroyWindow(hwnd);
}

// The shift by the height adjustment is worked out before the scales are
// checked: huge, infinite and NaN scales shift without overflow, and a
// draw that drops them still measures the text at scale 1.
TEST_P(TextDrawing, HugeScalesShiftWithoutOverflow) {
  ASSERT_TRUE(StartDrawing());
  const int h = Make();
  Font(h)->heightAdjust = 3;
  const IntRect area = {0, 0, 640, 480};
  const double inf = std::numeric_limits<double>::infinity();
  for (double scale : {1e10, -1e10, 3e9, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(DrawTextCore(1, 100, 100, 0, scale, scale, "ab", MakeScreenColor(255, 255, 255), nullptr, &area, 1, h,
                           0, -1, 0, nullptr),
              16)
        << scale;
    if (!Hardware()) {
      EXPECT_EQ(DrawTextCore(0, 100, 100, 1, scale, scale, "ab", 0, nullptr, nullptr, 0, h, 0, -1, 1, nullptr), 16)
          << scale;
    }
  }
  // Drawn scaled, across and down (the Direct3D path's quads): the glyph
  // boxes at such scales lie far outside, clamped, and nothing is drawn.
  for (double scale : {1e30, -1e30, 1e19, inf}) {
    for (int vertical = 0; vertical < 2; ++vertical) {
      ClearDrawTarget();
      DrawTextCore(1, 100, 100, 1, scale, scale, "ab", MakeScreenColor(255, 255, 255), nullptr, &area, 1, h, 0, -1,
                   vertical, nullptr);
      EXPECT_TRUE(LitPixels().empty()) << scale << (vertical ? " down" : " across");
    }
  }
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, BlendedTextIsDrawnAtHalfStrength) {
  ASSERT_TRUE(StartDrawing());
  int h = Make();
  const unsigned white = MakeScreenColor(255, 255, 255);
  ChangeBlendMode(kBlendAlpha, 128);
  EXPECT_EQ(DrawTextWithHandle(10, 10, "a", white, h, 0, 0), 0);
  ChangeBlendMode(kBlendNone, 255);
  std::vector<Lit> lit = LitPixels();
  ASSERT_EQ(lit.size(), 24u);
  for (const Lit& l : lit) {
    const int c = static_cast<int>(l.color & 255);
    EXPECT_NEAR(c, 128, 2);
    EXPECT_EQ(l.color, c * 0x010101u);
  }
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, MaskedTextPassesOnlyWhereTheMaskLetsIt) {
  if (Hardware()) GTEST_SKIP() << "the hand-made mask screen is the software path's";
  ASSERT_TRUE(StartDrawing());
  const int h = Make();
  const unsigned white = MakeScreenColor(255, 255, 255), grey = MakeScreenColor(0x40, 0x40, 0x40);
  auto draw = [&](bool masked) {
    ClearDrawTarget();
    EXPECT_EQ(FillRectangle(0, 0, 64, 40, grey), 0);
    if (masked) StartTestMask(12);
    EXPECT_EQ(DrawTextWithHandle(0, 10, "abcd", white, h, 0, 0), 0);
    if (masked) EndTestMask();
    return LitPixels();
  };
  const std::vector<Lit> plain = draw(false);
  std::vector<Lit> want;
  for (const Lit& l : plain) {
    Lit kept = l;
    if (l.x < 12 && l.color != plain[0].color) kept.color = plain[0].color;  // the box is held back
    want.push_back(kept);
  }
  ASSERT_EQ(std::count_if(plain.begin(), plain.end(), [&](const Lit& l) { return l.color != plain[0].color; }), 96);
  EXPECT_EQ(draw(true), want);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, SubtractedTextIsTheSameWithAndWithoutBlendOperations) {
  if (!Hardware()) GTEST_SKIP() << "the emulation is the Direct3D path's";
  ASSERT_TRUE(StartDrawing());
  const int h = Make();
  const int saved = g_graphics.blendOperation;
  std::vector<std::uint32_t> results[2];
  for (int native : {1, 0}) {
    g_graphics.blendOperation = native;
    ClearDrawTarget();
    ChangeBlendMode(kBlendNone, 255);
    EXPECT_EQ(FillRectangle(0, 0, 64, 32, MakeScreenColor(0x80, 0x60, 0x40)), 0);
    ChangeBlendMode(kBlendSubtract, 255);
    EXPECT_EQ(DrawTextWithHandle(8, 10, "ab", MakeScreenColor(0x20, 0x40, 0x10), h, 0, 0), 0);
    ChangeBlendMode(kBlendNone, 255);
    results[native] = ReadTarget();
  }
  g_graphics.blendOperation = saved;
  int subtracted = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) subtracted += results[1][y * 640 + x] != results[1][0];
  EXPECT_EQ(subtracted, 48) << "the two boxes, and nothing else of the fill";
  EXPECT_TRUE(results[0] == results[1]);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, SoftwareTextGoesStraightOrThroughTheWorkImages) {
  if (Hardware()) GTEST_SKIP() << "the work images belong to the software path";
  ASSERT_TRUE(StartDrawing());
  const unsigned white = MakeScreenColor(255, 255, 255);
  MemImgStore* work = g_graphics.TextWorkImage.store;
  // Blend mode 0: written straight, the work image untouched.
  int plain = Make();
  work->transparentColor = 0x123456;
  DrawTextWithHandle(0, 0, "a", white, plain, 0, 0);
  EXPECT_EQ(work->transparentColor, 0x123456u);
  // Blended: through the work image, whose key colour moves off the text's
  // colours, as given and as written (black on a 32-bit screen is written
  // without the format's unused bits).
  work->transparentColor = 0;
  ChangeBlendMode(kBlendAlpha, 128);
  const unsigned black = MakeScreenColor(0, 0, 0);
  const unsigned one = MakeScreenColor(0, 0, 1);
  EXPECT_EQ(DrawTextWithHandle(0, 0, "a", black, plain, one, 0), 0);
  EXPECT_EQ(work->transparentColor, 2u);
  ChangeBlendMode(kBlendNone, 255);
  // Anti-aliased fonts always go through the alpha work image.
  FakeGlyph g = FakeGdi::Box(2, 1, 4, 16);
  g.values = {16, 9};
  gdi_.glyphs['q'] = g;
  int aa = Make(2);
  ClearDrawTarget();
  DrawTextWithHandle(0, 0, "q", white, aa, 0, 0);
  std::vector<Lit> lit = LitPixels();
  ASSERT_EQ(lit.size(), 2u);
  // Cache values 15 and 8: alpha 240 and 128 over black.
  EXPECT_NEAR(static_cast<int>(lit[0].color & 255), 240, 1);
  EXPECT_NEAR(static_cast<int>(lit[1].color & 255), 128, 1);
  DestroyFontHandle(plain);
  DestroyFontHandle(aa);
}

// Type 3 (anti-aliased and edged) mixes the text and edge colours by the
// glyph level g and the outline strength s.
TEST_P(TextDrawing, EdgedGreyPixelsMixTextAndEdgeColours) {
  if (Hardware()) GTEST_SKIP() << "the memory cache's writer";
  ASSERT_TRUE(StartDrawing());
  gdi_.glyphs['o'] = FakeGdi::Box(1, 1, 4);
  int h = Make(3, 1);
  FontRecord* f = Font(h);
  DrawTextWithHandle(0, 0, "o", 0, h, 0, 0);  // caches the glyph
  const GlyphSlot* s = f->lookup['o'].slot;
  ASSERT_NE(s, nullptr);
  std::uint8_t& pixel = f->memPixels[(s->cell * f->cellSize + 1) * f->memPitch + 1];
  MEMIMG image{};
  ASSERT_EQ(SetupMemImg(&image, 16, 16, -1, 0, MemImgKind32, 0, 1, 0, nullptr), 0);
  struct Case {
    int g, s;
    std::uint32_t expected;  // alpha << 24 | colour, C = 0xF0F0F0, E = 0x101010
  };
  const Case cases[] = {
      {0, 0, 0x00000000},          // skipped (transparent 0 writes 0)
      {0, 4, 0x40101010},          // E with alpha 4 x 16
      {15, 3, 0xFFF0F0F0},         // C with alpha 255
      {1, 15, 0xE21F1F1F},  // a = 14 x 15 + 16 = 226, t = 4096 / 226 = 18: 16 + (224 x 18) >> 8 = 31
      {8, 8, 0xB8ABABAB},  // a = 7 x 8 + 128 = 184, t = 32768 / 184 = 178: 16 + (224 x 178) >> 8 = 171
  };
  for (const Case& c : cases) {
    pixel = static_cast<std::uint8_t>(c.g | (c.s << 4));
    std::memset(image.pixels, 0x55, static_cast<std::size_t>(image.store->pitch) * 16);
    IntRect clip = {0, 0, 16, 16};
    DrawTextCore(1, 0, 0, 0, 1.0, 1.0, "o", MakeScreenColor(0xF0, 0xF0, 0xF0), &image, &clip, 0, h,
                 MakeScreenColor(0x10, 0x10, 0x10), -1, 0, nullptr);
    const int top = s->topOffset - Font(h)->heightAdjust / 2;
    std::uint32_t v = 0;
    std::memcpy(&v, image.pixels + (top + 1) * image.store->pitch + 4, 4);
    EXPECT_EQ(v, c.expected) << c.g << " " << c.s;
  }
  ReleaseMemImg(&image);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, DoubleByteTrapsSplitIntoTheirCharacters) {
  ASSERT_TRUE(StartDrawing());
  int h = Make();
  struct Case {
    const char* text;
    std::vector<int> codes;  // lookup codes: first + 256 x second
  };
  const Case cases[] = {
      {"\x83\x5C" "A", {0x5C83, 'A'}},           // ソ: trail byte 0x5C is no backslash
      {"\xB1\xB2", {0xB1, 0xB2}},                 // half-width katakana are single bytes
      {"\x82\xA0\x81\x40", {0xA082, 0x4081}},     // あ and the double-byte space
      {"a\x82", {'a', 0x82}},                     // a lead byte at the end stands alone
      {"\xE0\x40\xFC\xFC", {0x40E0, 0xFCFC}},     // the second lead-byte range
  };
  for (const Case& c : cases) {
    TextCharEntry list[8];
    int count = 0;
    ASSERT_EQ(CacheTextGlyphs(c.text, -1, h, list, &count), 0);
    ASSERT_EQ(count, static_cast<int>(c.codes.size())) << c.text;
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(TextCharCode(list[i]), c.codes[i]) << c.text << " " << i;
      EXPECT_EQ(list[i].bytes[2], 0);
      EXPECT_NE(Font(h)->lookup[c.codes[i]].slot, nullptr);
    }
  }
  // The GDI is asked for lead byte x 256 + trail byte.
  EXPECT_EQ(gdi_.fills[0x835C], 1);
  EXPECT_EQ(gdi_.fills[0x82A0], 1);
  // A length limit inside a double-byte character leaves its lead byte alone.
  TextCharEntry list[4];
  int count = 0;
  CacheTextGlyphs("x\x82\xA0", 2, h, list, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(TextCharCode(list[1]), 0x82);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, FailedGlyphsAreSkippedWithoutAnAdvance) {
  ASSERT_TRUE(StartDrawing());
  FakeGlyph bad;
  bad.fail = true;
  gdi_.glyphs['x'] = bad;
  int h = Make();
  EXPECT_EQ(DrawTextCore(0, 0, 0, 0, 1.0, 1.0, "axa", 0, nullptr, nullptr, 0, h, 0, -1, 0, nullptr), 16);
  EXPECT_EQ(DrawTextWithHandle(0, 0, "axa", MakeScreenColor(255, 255, 255), h, 0, 0), 0);
  EXPECT_EQ(LitPixels().size(), 48u);
  DestroyFontHandle(h);
}

TEST_P(TextDrawing, FontsComeBackUnderTheirHandlesAfterADeviceLoss) {
  if (!Hardware()) GTEST_SKIP() << "only the Direct3D device gets lost";
  ASSERT_TRUE(StartDrawing());
  int h = CreateFontToHandle(nullptr, 16, -1, 1, -1, 2, 0, 5, 300);
  ASSERT_EQ(h, MakeObjectHandle(5, 300, HANDLE_FONT));
  SetFontCharSpacing(3, h);
  const unsigned white = MakeScreenColor(255, 255, 255), red = MakeScreenColor(255, 0, 0);
  DrawTextWithHandle(20, 30, "ab", white, h, red, 0);
  const std::vector<std::uint32_t> before = ReadTarget();
  platform::testing::LoseD3D9Devices();
  ASSERT_EQ(RecoverGraphicsDevice(), 0);
  ASSERT_EQ(IsFontHandle(h), 1);
  EXPECT_EQ(Font(h)->charSpacing, 3);
  EXPECT_EQ(Font(h)->lookup['a'].inUse, 0) << "the cache starts empty";
  SetDrawTarget(BackScreen);
  ClearDrawTarget();
  EXPECT_EQ(DrawTextWithHandle(20, 30, "ab", white, h, red, 0), 0);
  EXPECT_EQ(ReadTarget(), before);
  DestroyFontHandle(h);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, TextDrawing, ::testing::Bool(), HardwareName);

}  // namespace
