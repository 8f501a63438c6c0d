// The cursor's display count, the mouse position in screen pixels and the
// clipboard text on the headless desktop.
#include "tarvo/core/cursor_clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graphics_device.h"

namespace {

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class CursorClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    saved_ = g_system;
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "CursorClipboardTest";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "CursorClipboardTest", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    g_system.mainWindow = window_;
    Drain();
  }
  void TearDown() override {
    platform::testing::HoldClipboardElsewhere(false);
    DestroyWindow(window_);
    Drain();
    g_system = saved_;
  }
  int Drain(UINT count = 0) {
    MSG m;
    int n = 0;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (count == 0 || m.message == count) ++n;
    return n;
  }
  // The display count, read without changing it.
  static int DisplayCount() {
    ShowCursor(TRUE);
    return ShowCursor(FALSE);
  }

  SystemState saved_{};
  HWND window_ = nullptr;
};

TEST_F(CursorClipboardTest, HidingTwiceChangesTheCountOnceAndReapplyingAlwaysActs) {
  while (DisplayCount() < 0) ShowCursor(TRUE);
  while (DisplayCount() > 0) ShowCursor(FALSE);
  g_system.cursorVisible = 1;
  g_system.cursorShown = 1;

  ASSERT_EQ(SetCursorVisible(0), 0);
  EXPECT_EQ(DisplayCount(), -1);
  EXPECT_EQ(g_system.cursorShown, 0);
  EXPECT_EQ(Drain(WM_SETCURSOR), 1);
  ASSERT_EQ(SetCursorVisible(0), 0);
  EXPECT_EQ(DisplayCount(), -1);
  EXPECT_EQ(Drain(WM_SETCURSOR), 0);

  // Re-applying hides once more and tells the window again.
  ASSERT_EQ(SetCursorVisible(-1), 0);
  EXPECT_EQ(DisplayCount(), -2);
  EXPECT_EQ(Drain(WM_SETCURSOR), 1);

  ASSERT_EQ(SetCursorVisible(1), 0);
  EXPECT_EQ(DisplayCount(), 0);
  EXPECT_EQ(g_system.cursorShown, 1);
}

TEST_F(CursorClipboardTest, MousePositionInScreenPixels) {
  g_system.clientScreenRect = RECT{10, 20, 650, 500};
  g_system.windowScaleX = 2.0;
  g_system.windowScaleY = 2.0;
  struct Case {
    int windowed, cursorX, cursorY, x, y;
  };
  const Case cases[] = {
      {1, 110, 51, 50, 15},  // 100 and 31 pixels into the client area
      {1, 7, 17, -1, -1},    // outside: truncated toward zero, not clamped
      {0, 110, 51, 110, 51}, // full screen: the screen position
  };
  for (const Case& c : cases) {
    g_system.windowed = c.windowed;
    // The scripted mouse moves the cursor by steps.
    POINT now{};
    GetCursorPos(&now);
    platform::testing::MoveMouse(c.cursorX - now.x, c.cursorY - now.y);
    int x = 0, y = 0;
    ASSERT_EQ(ReadMousePosition(&x, &y), 0);
    EXPECT_EQ(x, c.x) << c.cursorX;
    EXPECT_EQ(y, c.y) << c.cursorY;
    EXPECT_EQ(ReadMousePosition(nullptr, &y), 0);
  }
}

TEST_F(CursorClipboardTest, ClipboardTextRoundTripsAndSizesTheCallersBuffer) {
  ASSERT_EQ(WriteClipboardText("abc"), 0);
  const int size = ReadClipboardText(nullptr);
  EXPECT_EQ(size, 5);  // the block of 4 bytes, plus one
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(ReadClipboardText(buffer, size), 0);
  EXPECT_STREQ(buffer, "abc");

  // Double-byte text stays CP932 on the engine's side.
  const std::string japanese = platform::Utf8ToCp932("日本語テキスト");
  ASSERT_EQ(WriteClipboardText(japanese.c_str()), 0);
  ASSERT_EQ(ReadClipboardText(nullptr), static_cast<int>(japanese.size()) + 2);
  std::string read(japanese.size() + 2, '#');
  ASSERT_EQ(ReadClipboardText(read.data(), static_cast<int>(read.size())), 0);
  EXPECT_EQ(std::string(read.c_str()), japanese);
}

// The copy is bound by the text and the room the caller gives, whatever an
// earlier size query answered (or whether there was one). A text that does
// not fit is not cut: the call answers the size to reserve.
TEST_F(CursorClipboardTest, AReadIsBoundByTheCallersRoomAndTheText) {
  struct Case {
    const char* queried;  // the text at the size query; null: no query
    const char* text;     // the text at the read
    int room;
    int result;
    const char* read;  // null: the buffer is untouched
  };
  const Case cases[] = {
      {nullptr, "abc", 8, 0, "abc"},
      {nullptr, "abc", 4, 0, "abc"},
      {nullptr, "abc", 3, 5, nullptr},
      {"abc", "abcdefghijkl", 5, 14, nullptr},
      {"abc", "abcdefghijkl", 13, 0, "abcdefghijkl"},
      {"abcdefghijkl", "ab", 14, 0, "ab"},
      {nullptr, "abc", 0, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.room));
    if (c.queried != nullptr) {
      ASSERT_EQ(WriteClipboardText(c.queried), 0);
      ASSERT_GT(ReadClipboardText(nullptr), 0);
    }
    ASSERT_EQ(WriteClipboardText(c.text), 0);
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ReadClipboardText(buffer, c.room), c.result);
    if (c.read != nullptr) {
      EXPECT_STREQ(buffer, c.read);
      EXPECT_EQ(buffer[std::strlen(c.read) + 1], '#');
    } else {
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, '#'));
    }
  }
}

TEST_F(CursorClipboardTest, ClipboardHeldByAnotherProgram) {
  ASSERT_EQ(WriteClipboardText("kept"), 0);
  platform::testing::HoldClipboardElsewhere(true);
  char buffer[8] = {};
  EXPECT_EQ(ReadClipboardText(nullptr), -1);
  EXPECT_EQ(ReadClipboardText(buffer, sizeof buffer), -1);
  const long blocks = platform::testing::LiveGlobalBlocks();
  EXPECT_EQ(WriteClipboardText("lost"), 0);  // frees its block, still 0
  EXPECT_EQ(platform::testing::LiveGlobalBlocks(), blocks);
  platform::testing::HoldClipboardElsewhere(false);
  ASSERT_EQ(ReadClipboardText(nullptr), 6);
  ASSERT_EQ(ReadClipboardText(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "kept");
}

// In full screen the cursor setting is applied again on every call, on the
// device path only while the mouse is below the top 61 rows (where the menu
// would show); windowed, never.
TEST_F(CursorClipboardTest, FullScreenMenuUpdateAppliesTheCursorBelowTheTopRows) {
  const int hardware = g_graphics.hardware;
  struct Case {
    int windowed, hardware, y;
    bool applied;
  };
  const Case cases[] = {
      {0, 1, 60, false}, {0, 1, 61, true}, {0, 1, 0, false},
      {0, 0, 0, true},   {0, 0, 200, true}, {1, 1, 200, false}, {1, 0, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.windowed) + " " + std::to_string(c.hardware) + " " +
                 std::to_string(c.y));
    g_system.windowed = c.windowed;
    g_system.clientScreenRect = RECT{0, 0, 640, 480};
    g_system.windowScaleX = g_system.windowScaleY = 1.0;
    g_graphics.hardware = c.hardware;
    POINT now{};
    GetCursorPos(&now);
    platform::testing::MoveMouse(10 - now.x, c.y - now.y);
    g_system.cursorVisible = 0;
    g_system.cursorShown = 1;  // the setting is not applied yet
    Drain();
    ASSERT_EQ(UpdateFullScreenMenu(), 0);
    EXPECT_EQ(g_system.cursorShown, c.applied ? 0 : 1);
    EXPECT_EQ(Drain(WM_SETCURSOR), c.applied ? 1 : 0);
  }
  g_graphics.hardware = hardware;
  SetCursorVisible(1);
}

}  // namespace
