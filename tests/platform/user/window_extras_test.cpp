// Title-bar icons from the program's resources, menus that do not exist,
// the cursor clip and the default IME window, as the headless backend sees
// them.
#include "platform/imm.h"
#include "user_test_support.h"

namespace platform_test {
namespace {

using platform::testing::WindowState;

class WindowExtrasTest : public HeadlessWindowTest {
 protected:
  WindowState StateOf(HWND h) {
    WindowState st;
    EXPECT_TRUE(platform::testing::WindowStateOf(h, &st));
    return st;
  }
};

// A 2x2 picture whose four pixels differ.
const std::vector<std::uint32_t> kQuad = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};

TEST_F(WindowExtrasTest, IconsComeFromTheProgramsResourcesAndShowTheBigOneFirst) {
  HINSTANCE self = GetModuleHandleA(nullptr);
  platform::testing::AddIconResource("Icon_Test_Small", 2, 2, kQuad);
  platform::testing::AddIconResource(MAKEINTRESOURCEA(101), 2, 2, {1, 2, 3, 4});

  // Missing names, files, other kinds and system icons are not there.
  struct Missing {
    HINSTANCE instance;
    const char* name;
    UINT type;
    UINT flags;
  };
  for (const Missing& m : {Missing{self, "NO_SUCH_ICON", IMAGE_ICON, 0},
                           Missing{self, "ICON_TEST_SMALL", IMAGE_BITMAP, 0},
                           Missing{self, "ICON_TEST_SMALL", IMAGE_ICON, LR_LOADFROMFILE},
                           Missing{nullptr, "ICON_TEST_SMALL", IMAGE_ICON, 0}}) {
    SetLastError(0);
    EXPECT_EQ(LoadImageA(m.instance, m.name, m.type, 16, 16, m.flags), nullptr) << m.name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  }
  SetLastError(0);
  EXPECT_EQ(LoadMenuA(self, "MAIN_MENU"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

  HWND h = Make(WS_POPUP | WS_CAPTION);
  ASSERT_TRUE(h);
  EXPECT_TRUE(StateOf(h).icon.empty());

  // Names match in any case; the picture is scaled to the size asked for.
  HICON small = static_cast<HICON>(LoadImageA(self, "icon_test_small", IMAGE_ICON, 4, 4, 0));
  ASSERT_TRUE(small);
  EXPECT_EQ(SendMessageA(h, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
  WindowState st = StateOf(h);
  ASSERT_EQ(st.iconWidth, 4);
  ASSERT_EQ(st.iconHeight, 4);
  EXPECT_EQ(st.icon[0], kQuad[0]);
  EXPECT_EQ(st.icon[3], kQuad[1]);
  EXPECT_EQ(st.icon[15], kQuad[3]);

  // The big icon, at the system's size by default, wins over the small one.
  HICON big = LoadIconA(self, MAKEINTRESOURCEA(101));
  ASSERT_TRUE(big);
  SendMessageA(h, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  st = StateOf(h);
  EXPECT_EQ(st.iconWidth, GetSystemMetrics(SM_CXICON));
  EXPECT_EQ(st.icon[0], 1u);
  // Setting returns the icon set before.
  EXPECT_EQ(SendMessageA(h, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
  EXPECT_EQ(StateOf(h).iconWidth, 4);
}

TEST_F(WindowExtrasTest, AClassIconIsShownByItsWindows) {
  platform::testing::AddIconResource("CLASS_ICON", 2, 2, kQuad);
  std::string name = className_ + "Icon";
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.hIcon = LoadIconA(GetModuleHandleA(nullptr), "CLASS_ICON");
  wc.lpszClassName = name.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND h = CreateWindowExA(0, name.c_str(), "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(StateOf(h).iconWidth, 32);
  DestroyWindow(h);
  UnregisterClassA(name.c_str(), nullptr);
}

TEST_F(WindowExtrasTest, ClipCursorConfinesTheMouseToThePartOfAClientAreaItCovers) {
  HWND h = Make(WS_POPUP, 200, 100);
  ASSERT_TRUE(h);
  SetWindowPos(h, nullptr, 50, 40, 200, 100, SWP_NOZORDER);
  EXPECT_FALSE(StateOf(h).mouseConfined);

  struct Case {
    RECT clip;
    bool confined;
    RECT inClient;
  };
  const Case cases[] = {
      {{60, 50, 160, 90}, true, {10, 10, 110, 50}},      // inside the client area
      {{160, 90, 60, 50}, true, {10, 10, 110, 50}},      // corners the other way round
      {{0, 0, 100000, 100000}, true, {0, 0, 200, 100}},  // the whole screen
      {{240, 120, 400, 400}, true, {190, 80, 200, 100}}, // overlapping a corner
      {{300, 300, 400, 400}, false, {}},                 // missing the window
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip.left);
    EXPECT_TRUE(ClipCursor(&c.clip));
    WindowState st = StateOf(h);
    EXPECT_EQ(st.mouseConfined, c.confined);
    if (c.confined) {
      EXPECT_EQ(st.confine.left, c.inClient.left);
      EXPECT_EQ(st.confine.top, c.inClient.top);
      EXPECT_EQ(st.confine.right, c.inClient.right);
      EXPECT_EQ(st.confine.bottom, c.inClient.bottom);
    }
  }

  // The clip stays where it is on the screen when the window moves.
  RECT clip{60, 50, 160, 90};
  ClipCursor(&clip);
  SetWindowPos(h, nullptr, 100, 40, 200, 100, SWP_NOZORDER);
  EXPECT_EQ(StateOf(h).confine.left, 0);
  EXPECT_EQ(StateOf(h).confine.right, 60);

  EXPECT_TRUE(ClipCursor(nullptr));
  EXPECT_FALSE(StateOf(h).mouseConfined);
}

TEST_F(WindowExtrasTest, ClosingTheDefaultImeWindowStopsTextInputForItsOwner) {
  HWND a = Make();
  HWND b = Make();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ImmGetDefaultIMEWnd(nullptr), nullptr);
  HWND ime = ImmGetDefaultIMEWnd(a);
  ASSERT_TRUE(ime);
  EXPECT_EQ(ImmGetDefaultIMEWnd(a), ime);
  EXPECT_NE(ImmGetDefaultIMEWnd(b), ime);
  EXPECT_FALSE(IsWindowVisible(ime));
  // Not a top-level window of the program: user events still go to `a`.
  EXPECT_EQ(GetParent(ime), a);

  EXPECT_TRUE(StateOf(a).textInput);
  EXPECT_EQ(SendMessageA(ime, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(ime));
  EXPECT_FALSE(StateOf(a).textInput);
  EXPECT_TRUE(StateOf(b).textInput);

  DestroyWindow(a);
  EXPECT_FALSE(IsWindow(ime));
}

}  // namespace
}  // namespace platform_test
