/*
 * Tests the display-mode layer on the headless desktop: listing modes, changing them with
 * ChangeDisplaySettingsA, the WM_DISPLAYCHANGE notices windows receive, refusals injected through
 * platform::testing, and the depth the screen's device context reports. The DisplaySettings
 * fixture switches to the headless backend and clears refusals before each test. After each test
 * it clears them again and sets the desktop depth back to 0, so a refused mode or a changed depth
 * cannot leak into the next test. Current reads the active mode, and Request builds a mode request
 * whose dmFields name only the members it sets. The SystemSettings tests run without the fixture
 * and check that SystemParametersInfoA stores its values and that AttachThreadInput tracks joined
 * thread pairs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>
#include <tuple>

#include "platform/testing.h"
#include "platform/win32.h"

namespace {

class DisplaySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test in this fixture relies on the fixed headless desktop, 1920 x 1080 at 32 bits and
    // 60 Hz.
    platform::testing::UseHeadless();
    platform::testing::ClearDisplayRefusals();
  }
  void TearDown() override {
    platform::testing::ClearDisplayRefusals();
    // Depth 0 goes back to the backend's own desktop depth, which the depth test below expects to
    // be 32.
    platform::testing::SetDesktopDepth(0);
  }

  static DEVMODEA Current() {
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    // An EXPECT rather than an ASSERT, because an ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm));
    return dm;
  }
  static DEVMODEA Request(DWORD w, DWORD h, DWORD bits, DWORD hz = 0) {
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    dm.dmPelsWidth = w;
    dm.dmPelsHeight = h;
    dm.dmBitsPerPel = bits;
    // The refresh rate is named in dmFields only when one is given, so hz 0 leaves the rate to the
    // current mode.
    dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL;
    if (hz) {
      dm.dmDisplayFrequency = hz;
      dm.dmFields |= DM_DISPLAYFREQUENCY;
    }
    return dm;
  }
};

// The headless desktop is 1920 x 1080, 32 bits, 60 Hz.
TEST_F(DisplaySettings, ModesFitTheDesktopInEveryDepth) {
  std::set<std::tuple<DWORD, DWORD, DWORD>> modes;
  DEVMODEA dm{};
  dm.dmSize = sizeof dm;
  DWORD n = 0;
  // Enumeration counts indices up from 0 until the first refusal, so n ends as the number of modes
  // listed.
  for (; EnumDisplaySettingsA(nullptr, n, &dm); ++n) {
    EXPECT_LE(dm.dmPelsWidth, 1920u);
    EXPECT_LE(dm.dmPelsHeight, 1080u);
    // Each listed mode carries the desktop's 60 Hz, so modes can differ only in size and depth.
    EXPECT_EQ(dm.dmDisplayFrequency, 60u);
    // 156 is the size of the Win32 DEVMODEA, so this also checks that the struct's layout matches.
    EXPECT_EQ(dm.dmSize, 156u);
    modes.insert({dm.dmPelsWidth, dm.dmPelsHeight, dm.dmBitsPerPel});
  }
  // The set drops repeats, so if a (width, height, depth) triple were listed twice the set would
  // hold fewer entries than n.
  EXPECT_EQ(modes.size(), n) << "no mode twice";
  for (DWORD bits : {8u, 16u, 32u}) {
    EXPECT_TRUE(modes.count({320, 240, bits}));
    EXPECT_TRUE(modes.count({640, 480, bits}));
    EXPECT_TRUE(modes.count({1920, 1080, bits}));
  }
  // The first index past the end must keep failing, so callers can stop at the first FALSE.
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, n, &dm));
  // Only the primary display is enumerated; a named second device is refused.
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", 0, &dm));
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 0, nullptr));
  DEVMODEA desk = Current();
  EXPECT_EQ(desk.dmPelsWidth, 1920u);
  EXPECT_EQ(desk.dmBitsPerPel, 32u);
}

TEST_F(DisplaySettings, ChangesTakeListedModesOnly) {
  struct Case {
    DWORD w, h, bits, hz, flags;
    LONG result;
  };
  const Case cases[] = {
      {640, 480, 16, 0, CDS_FULLSCREEN, DISP_CHANGE_SUCCESSFUL},
      {640, 480, 16, 60, 0, DISP_CHANGE_SUCCESSFUL},
      {640, 480, 16, 75, CDS_FULLSCREEN, DISP_CHANGE_BADMODE},  // rate not offered
      {1000, 700, 32, 0, 0, DISP_CHANGE_BADMODE},
      {640, 480, 24, 0, 0, DISP_CHANGE_BADMODE},
      {2560, 1440, 32, 0, 0, DISP_CHANGE_BADMODE},  // larger than the desktop
      {640, 480, 16, 0, 0x100, DISP_CHANGE_BADFLAGS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits) + "@" +
                 std::to_string(c.hz));
    // Each case starts from the desktop mode, so a refused case can check that the width is still
    // 1920.
    ChangeDisplaySettingsA(nullptr, 0);
    DEVMODEA dm = Request(c.w, c.h, c.bits, c.hz);
    EXPECT_EQ(ChangeDisplaySettingsA(&dm, c.flags), c.result);
    const DEVMODEA now = Current();
    // For example, the first case asks for 640 x 480 x 16 with no rate, so only the size and depth
    // are matched and the result is 640 wide at 16 bits.
    if (c.result == DISP_CHANGE_SUCCESSFUL) {
      EXPECT_EQ(now.dmPelsWidth, c.w);
      EXPECT_EQ(now.dmBitsPerPel, c.bits);
    } else {
      EXPECT_EQ(now.dmPelsWidth, 1920u) << "a refused change leaves the mode";
    }
  }
  // A test change checks without changing; null goes back to the desktop.
  DEVMODEA small = Request(800, 600, 16);
  // CDS_TEST only checks whether the mode would be accepted; the mode stays 1920 wide.
  EXPECT_EQ(ChangeDisplaySettingsA(&small, CDS_TEST), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current().dmPelsWidth, 1920u);
  // This real switch to 800 x 600 is what the depth-only request below builds on.
  EXPECT_EQ(ChangeDisplaySettingsA(&small, 0), DISP_CHANGE_SUCCESSFUL);
  // Fields left out keep the current mode's values.
  DEVMODEA depthOnly{};
  depthOnly.dmSize = sizeof depthOnly;
  depthOnly.dmBitsPerPel = 32;
  depthOnly.dmFields = DM_BITSPERPEL;
  // Only the depth is named, so width and height come from the current 800 x 600 mode.
  EXPECT_EQ(ChangeDisplaySettingsA(&depthOnly, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current().dmPelsWidth, 800u);
  EXPECT_EQ(Current().dmBitsPerPel, 32u);
  EXPECT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(Current().dmPelsWidth, 1920u);
}

TEST_F(DisplaySettings, WindowsHearOfAChangedMode) {
  // The process id keeps the class name apart from one registered by another test process running
  // at the same time.
  const std::string cls = "DisplaySettingsTest" + std::to_string(::getpid());
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = cls.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, cls.c_str(), "d", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(hwnd, nullptr);
  // Takes only this window's WM_DISPLAYCHANGE messages, so other queued traffic is neither counted
  // nor removed.
  auto notices = [&] {
    std::vector<MSG> out;
    MSG msg{};
    while (PeekMessageA(&msg, hwnd, WM_DISPLAYCHANGE, WM_DISPLAYCHANGE, PM_REMOVE)) out.push_back(msg);
    return out;
  };
  // Throws away any notices left over from window creation or earlier changes.
  notices();
  DEVMODEA vga = Request(640, 480, 16);
  ASSERT_EQ(ChangeDisplaySettingsA(&vga, CDS_FULLSCREEN), DISP_CHANGE_SUCCESSFUL);
  std::vector<MSG> got = notices();
  ASSERT_EQ(got.size(), 1u);
  // wParam carries the new depth in bits, and lParam packs the width into its low word and the
  // height into its high word.
  EXPECT_EQ(got[0].wParam, 16u);
  EXPECT_EQ(LOWORD(got[0].lParam), 640);
  EXPECT_EQ(HIWORD(got[0].lParam), 480);
  EXPECT_EQ(ChangeDisplaySettingsA(&vga, 0), DISP_CHANGE_SUCCESSFUL);
  // The call still reports success even though the mode does not change and no notice is sent.
  EXPECT_TRUE(notices().empty()) << "the same mode again changes nothing";
  ASSERT_EQ(ChangeDisplaySettingsA(nullptr, 0), DISP_CHANGE_SUCCESSFUL);
  got = notices();
  ASSERT_EQ(got.size(), 1u);
  // The null request goes back to the desktop, so this notice reports its 32 bits.
  EXPECT_EQ(got[0].wParam, 32u);
  DestroyWindow(hwnd);
  UnregisterClassA(cls.c_str(), nullptr);
}

TEST_F(DisplaySettings, RefusedModesFailUntilCleared) {
  // Only 320 x 240 is refused; other sizes still switch.
  platform::testing::RefuseDisplayMode(320, 240);
  DEVMODEA small = Request(320, 240, 16);
  DEVMODEA vga = Request(640, 480, 16);
  EXPECT_EQ(ChangeDisplaySettingsA(&small, 0), DISP_CHANGE_FAILED);
  EXPECT_EQ(ChangeDisplaySettingsA(&vga, 0), DISP_CHANGE_SUCCESSFUL);
  // After this, even the 640 x 480 mode that just worked fails, so 0 x 0 acts here as a refusal of
  // every mode.
  platform::testing::RefuseDisplayMode(0, 0);
  EXPECT_EQ(ChangeDisplaySettingsA(&vga, 0), DISP_CHANGE_FAILED);
  // Clearing the refusals also puts the desktop mode back, as the width check below shows.
  platform::testing::ClearDisplayRefusals();
  EXPECT_EQ(Current().dmPelsWidth, 1920u) << "cleared back to the desktop";
  EXPECT_EQ(ChangeDisplaySettingsA(&small, 0), DISP_CHANGE_SUCCESSFUL);
}

}  // namespace

namespace {

// The desktop depth a test sets is what the screen's device context, the
// registry mode and every listed size at the desktop's own size report.
TEST_F(DisplaySettings, DesktopDepthReachesTheScreenContextAndTheModes) {
  // 24 bits is not among the listed 8, 16 and 32, yet the desktop itself may be set to that depth.
  for (int bits : {24, 16, 32}) {
    platform::testing::SetDesktopDepth(bits);
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    // Multiplying planes by bits per plane gives the total depth whatever way the device context
    // splits it.
    EXPECT_EQ(GetDeviceCaps(screen, PLANES) * GetDeviceCaps(screen, BITSPIXEL), bits);
    ReleaseDC(nullptr, screen);
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    ASSERT_TRUE(EnumDisplaySettingsA(nullptr, ENUM_REGISTRY_SETTINGS, &dm));
    EXPECT_EQ(dm.dmBitsPerPel, static_cast<DWORD>(bits));
    EXPECT_EQ(Current().dmBitsPerPel, static_cast<DWORD>(bits));
  }
  // Without this, the last depth from the loop (32) would be the one checked, and the reset would
  // not be tested.
  platform::testing::SetDesktopDepth(0);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 32);
  ReleaseDC(nullptr, screen);
}

TEST(SystemSettings, ScreenSaverAndForegroundLockTimeOutAreKept) {
  BOOL on = FALSE;
  // For the screen-saver flag, the new value travels in uiParam, so pvParam stays null.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 0, nullptr, SPIF_SENDWININICHANGE));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &on, 0));
  EXPECT_EQ(on, FALSE);
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, SPIF_SENDWININICHANGE));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &on, 0));
  EXPECT_EQ(on, TRUE);

  DWORD saved = 0, timeout = 7;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &saved, 0));
  // The foreground lock time-out travels as the pointer value itself, not through a pointed-to
  // DWORD.
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(std::uintptr_t{1234}), 0));
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 1234u);
  // Puts back the value read before, so later tests see the time-out they started with.
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(std::uintptr_t{saved}), 0);

  // A getter without a place for its answer, and actions not kept here.
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, nullptr, 0));
  EXPECT_FALSE(SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0));
  // An action number this layer does not handle is refused even though a buffer is given.
  EXPECT_FALSE(SystemParametersInfoA(0x0068, 0, &timeout, 0));
}

TEST(SystemSettings, ThreadInputsJoinAndPartInPairs) {
  // The thread ids 5 and 6 are only checked as a pair; joining a thread with itself or with id 0
  // is refused.
  EXPECT_FALSE(AttachThreadInput(5, 5, TRUE));   // a thread with itself
  EXPECT_FALSE(AttachThreadInput(0, 5, TRUE));
  EXPECT_FALSE(AttachThreadInput(5, 0, TRUE));
  EXPECT_FALSE(AttachThreadInput(5, 6, FALSE));  // never joined
  EXPECT_TRUE(AttachThreadInput(5, 6, TRUE));
  EXPECT_FALSE(AttachThreadInput(6, 5, FALSE));  // the pair has an order
  EXPECT_TRUE(AttachThreadInput(5, 6, FALSE));
  EXPECT_FALSE(AttachThreadInput(5, 6, FALSE));  // parted once only
}

}  // namespace
