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
  ASSERT_EQ(ReadClipboardText(buffer), 0);
  EXPECT_STREQ(buffer, "abc");

  // Double-byte text stays CP932 on the engine's side.
  const std::string japanese = platform::Utf8ToCp932("日本語テキスト");
  ASSERT_EQ(WriteClipboardText(japanese.c_str()), 0);
  ASSERT_EQ(ReadClipboardText(nullptr), static_cast<int>(japanese.size()) + 2);
  std::string read(japanese.size() + 2, '#');
  ASSERT_EQ(ReadClipboardText(read.data()), 0);
  EXPECT_EQ(std::string(read.c_str()), japanese);
}

TEST_F(CursorClipboardTest, TextThatGrewAfterTheSizeQueryIsCutToTheReservedSize) {
  ASSERT_EQ(WriteClipboardText("abc"), 0);
  const int size = ReadClipboardText(nullptr);
  ASSERT_EQ(size, 5);
  ASSERT_EQ(WriteClipboardText("abcdefghijkl"), 0);  // another program's change
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  ASSERT_EQ(ReadClipboardText(buffer), 0);
  EXPECT_STREQ(buffer, "abcd");
  EXPECT_EQ(buffer[5], '#');
}

TEST_F(CursorClipboardTest, ClipboardHeldByAnotherProgram) {
  ASSERT_EQ(WriteClipboardText("kept"), 0);
  platform::testing::HoldClipboardElsewhere(true);
  char buffer[8] = {};
  EXPECT_EQ(ReadClipboardText(nullptr), -1);
  EXPECT_EQ(ReadClipboardText(buffer), -1);
  EXPECT_EQ(WriteClipboardText("lost"), 0);  // frees its block, still 0
  platform::testing::HoldClipboardElsewhere(false);
  ASSERT_EQ(ReadClipboardText(nullptr), 6);
  ASSERT_EQ(ReadClipboardText(buffer), 0);
  EXPECT_STREQ(buffer, "kept");
}

}  // namespace
