// Keyboard, pads and vibration through the DirectInput stand-in and through
// the WinMM and keyboard-table fall-backs, driven by scripted keys and pads.
#include <gtest/gtest.h>

#include <cstring>

#include "../core/log_fixture.h"
#include "platform/cp932.h"
#include "platform/dinput.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/system_state.h"

namespace {

namespace pt = platform::testing;

// Restarts input from inside a pump, as a graphics restart on activation does.
constexpr UINT kRestartInputMessage = WM_APP + 7;

LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == kRestartInputMessage) {
    EndDirectInput();
    StartDirectInput();
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

class Input : public LogDirFixture {
 protected:
  void SetUp() override {
    LogDirFixture::SetUp();
    pt::UseHeadless();
    pt::ResetAbsences();
    pt::DetachAllPads();
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "InputTestWindow";
    RegisterClassA(&wc);
    hwnd_ = CreateWindowExA(0, "InputTestWindow", "input", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                            nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    pt::ActivateWindow(hwnd_);
    g_system.mainWindow = hwnd_;
    g_system.mainThreadId = GetCurrentThreadId();
    g_system.active = 1;
    g_system.closeState = 0;
    g_system.windowsVersion = 0;
    std::memset(&g_input, 0, sizeof g_input);
  }
  void TearDown() override {
    EndDirectInput();
    for (int vk : pressed_) pt::ReleaseKey(vk);
    Pump();
    DestroyWindow(hwnd_);
    pt::DetachAllPads();
    pt::ResetAbsences();
    g_system.mainWindow = nullptr;
    if (comInit_) CoUninitialize();
    LogDirFixture::TearDown();
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // A key down, seen on the next tick of the clock.
  void Press(int vk) {
    pt::PressKey(vk);
    pressed_.push_back(vk);
    Pump();
    pt::AdvanceClockMs(1);
  }
  void Release(int vk) {
    pt::ReleaseKey(vk);
    Pump();
    pt::AdvanceClockMs(1);
  }
  void WithoutDirectInput() {
    pt::SetModuleAbsent("dinput.dll", true);
    pt::SetModuleAbsent("dinput8.dll", true);
  }
  // A frame of the game's loop: its PumpMessages call.
  void NextFrame() {
    pt::AdvanceClockMs(1);
    PumpMessages();
  }
  HWND hwnd_ = nullptr;
  bool comInit_ = false;
  std::vector<int> pressed_;
};

// Frames of a game loop as the Tarvo games run it: PumpMessages, then three
// readers of the Down key a tick apart (the Escape check's CheckKeyDown, the
// pad read through the map, a scene's own CheckKeyDown), then a refresh no
// reader follows (a pump pass inside a load late in the frame). Keys go down
// or up at one of the points between these steps; their messages wait in
// the queue for whichever refresh pumps next.
enum Point { kBeforePump, kBeforeReader0, kBeforeReader1, kBeforeReader2, kBeforeLateRefresh, kAfterLateRefresh };
struct KeyChange {
  int frame;
  Point point;
  int vk;
  bool down;
};

// Bit r of frame f: reader r saw Down in frame f.
// Input restarts (a graphics restart ends and starts it again) at the given
// points, after that point's key changes; one before the pump runs inside it.
struct Restart {
  int frame;
  Point point;
};

std::vector<int> RunFrames(int frames, const std::vector<KeyChange>& changes,
                           const std::vector<Restart>& restarts = {}) {
  std::vector<int> seen(frames, 0);
  auto changeAt = [&](int frame, Point point) {
    for (const KeyChange& c : changes)
      if (c.frame == frame && c.point == point) {
        if (c.down) pt::PressKey(c.vk);
        else pt::ReleaseKey(c.vk);
      }
    for (const Restart& r : restarts)
      if (r.frame == frame && r.point == point) {
        if (point == kBeforePump) {
          PostMessageA(g_system.mainWindow, kRestartInputMessage, 0, 0);
          continue;
        }
        EndDirectInput();
        StartDirectInput();
      }
  };
  for (int f = 0; f < frames; ++f) {
    changeAt(f, kBeforePump);
    pt::AdvanceClockMs(1);
    PumpMessages();
    for (int r = 0; r < 3; ++r) {
      changeAt(f, static_cast<Point>(kBeforeReader0 + r));
      pt::AdvanceClockMs(1);
      const bool down = r == 1 ? (ReadPadInput(0x1001) & 0x1) != 0 : CheckKeyDown(DIK_DOWN) == 1;
      if (down) seen[f] |= 1 << r;
    }
    changeAt(f, kBeforeLateRefresh);
    pt::AdvanceClockMs(1);
    UpdateKeyboardState();
    changeAt(f, kAfterLateRefresh);
  }
  return seen;
}

struct KeyBit {
  int vk;
  int bit;
};
const KeyBit kPad1Keys[] = {{VK_DOWN, 0x1},    {VK_NUMPAD2, 0x1},  {VK_LEFT, 0x2},   {VK_NUMPAD4, 0x2},
                            {VK_RIGHT, 0x4},   {VK_NUMPAD6, 0x4},  {VK_UP, 0x8},     {VK_NUMPAD8, 0x8},
                            {'Z', 0x10},       {'X', 0x20},        {'C', 0x40},      {'A', 0x80},
                            {'S', 0x100},      {'D', 0x200},       {'Q', 0x400},     {'W', 0x800},
                            {VK_ESCAPE, 0x1000}, {VK_SPACE, 0x2000}};

TEST_F(Input, FirstCallStartsInputAndReturnsZero) {
  EXPECT_EQ(g_input.directInput, nullptr);
  Press('Z');
  EXPECT_EQ(CheckKeyDown(DIK_Z), 0);
  EXPECT_NE(g_input.directInput, nullptr);
  EXPECT_NE(g_input.directInput, kInputWithoutDirectInput);
  pt::AdvanceClockMs(1);
  EXPECT_EQ(CheckKeyDown(DIK_Z), 1);
}

TEST_F(Input, KeysReachPad1ThroughDirectInputAndThroughTheTable) {
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (fallback) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    EXPECT_EQ(g_input.directInput == kInputWithoutDirectInput, fallback);
    // Each look in a frame of its own: a key pressed in a frame reads down
    // to its end.
    for (const KeyBit& k : kPad1Keys) {
      Press(k.vk);
      NextFrame();
      EXPECT_EQ(ReadPadInput(0x1001), k.bit) << std::hex << k.vk;
      Release(k.vk);
      NextFrame();
      EXPECT_EQ(ReadPadInput(0x1001), 0) << std::hex << k.vk;
    }
  }
}

// A key pressed since the game's previous frame reads down to every reader
// of the frame that follows, whichever refresh took its messages: a tap
// between two frames in that frame alone; a tap the frame's readers could
// only partly see (taken after its pump) through the next frame as well.
TEST_F(Input, ATapReachesEveryReaderOfAFrame) {
  const int all = 0b111;
  struct Case {
    const char* what;
    std::vector<KeyChange> changes;
    std::vector<int> seen;  // by frame
  } cases[] = {
      {"tapped between frames", {{1, kBeforePump, VK_DOWN, true}, {1, kBeforePump, VK_DOWN, false}}, {0, all, 0, 0}},
      {"tapped before the first reader",
       {{1, kBeforeReader0, VK_DOWN, true}, {1, kBeforeReader0, VK_DOWN, false}},
       {0, all, 0, 0}},
      // A latch that waits for a frame without the key counts these as two.
      {"tapped before the first reader in every other frame",
       {{1, kBeforeReader0, VK_DOWN, true}, {1, kBeforeReader0, VK_DOWN, false}, {3, kBeforeReader0, VK_DOWN, true},
        {3, kBeforeReader0, VK_DOWN, false}},
       {0, all, 0, all, 0}},
      {"tapped after the first reader",
       {{1, kBeforeReader1, VK_DOWN, true}, {1, kBeforeReader1, VK_DOWN, false}},
       {0, 0b110, all, 0}},
      {"tapped before the last reader",
       {{1, kBeforeReader2, VK_DOWN, true}, {1, kBeforeReader2, VK_DOWN, false}},
       {0, 0b100, all, 0}},
      {"tapped after the last reader, taken by a refresh no reader follows",
       {{1, kBeforeLateRefresh, VK_DOWN, true}, {1, kBeforeLateRefresh, VK_DOWN, false}},
       {0, 0, all, 0}},
      {"tapped with another key",
       {{1, kBeforePump, VK_RIGHT, true}, {1, kBeforePump, VK_DOWN, true}, {1, kBeforePump, VK_RIGHT, false},
        {1, kBeforePump, VK_DOWN, false}},
       {0, all, 0, 0}},
      {"pressed late in a frame, let go early in the next",
       {{1, kBeforeReader2, VK_DOWN, true}, {2, kBeforeReader0, VK_DOWN, false}},
       {0, 0b100, all, 0}},
      {"tapped in two frames in a row",
       {{1, kBeforePump, VK_DOWN, true}, {1, kBeforePump, VK_DOWN, false}, {2, kBeforePump, VK_DOWN, true},
        {2, kBeforePump, VK_DOWN, false}},
       {0, all, all, 0}},
  };
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    for (const Case& c : cases) EXPECT_EQ(RunFrames(static_cast<int>(c.seen.size()), c.changes), c.seen) << c.what;
  }
}

// The pad read counts as a look at every key of its map: a tap taken after
// it, by another key's check, still reaches the pad in the next frame.
TEST_F(Input, ATapAfterThePadReadReachesItNextFrame) {
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(ReadPadInput(0x1001) & 0x1, 0);
    pt::PressKey(VK_DOWN);
    pt::ReleaseKey(VK_DOWN);
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_ESCAPE), 0);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(ReadPadInput(0x1001) & 0x1, 0x1);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(ReadPadInput(0x1001) & 0x1, 0);
  }
}

// A game that reads only the pad in its play (no check of a single key): the
// pad read is its look at every key of the map, so a tap it saw is not
// carried into the next frame, and taps in frames 1 and 3 stay two presses
// instead of one key held down over frames 1-3.
TEST_F(Input, APadOnlyReaderSeesTapsTwoFramesApartAsTwoPresses) {
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    std::vector<int> seen;
    for (int frame = 0; frame < 5; ++frame) {
      NextFrame();
      if (frame == 1 || frame == 3) {
        pt::PressKey(VK_DOWN);
        pt::ReleaseKey(VK_DOWN);
      }
      pt::AdvanceClockMs(1);
      seen.push_back(ReadPadInput(0x1001) & 0x1);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 0, 1, 0}));
  }
}

// A tap taken late in a frame whose readers did not look at that key (a
// pump inside another call after them) reaches the next frame's readers;
// one a reader of its frame saw after it was taken is not seen again.
TEST_F(Input, ATapNoReaderOfItsFrameSawReachesTheNextFrame) {
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    for (bool lateReader : {false, true}) {
      SCOPED_TRACE(lateReader ? "a reader looks after the refresh" : "no reader looks after the refresh");
      NextFrame();
      pt::AdvanceClockMs(1);
      EXPECT_EQ(CheckKeyDown(DIK_ESCAPE), 0);
      pt::PressKey(VK_DOWN);
      pt::ReleaseKey(VK_DOWN);
      pt::AdvanceClockMs(1);
      UpdateKeyboardState();
      if (lateReader) {
        EXPECT_EQ(CheckKeyDown(DIK_DOWN), 1);
      }
      NextFrame();
      pt::AdvanceClockMs(1);
      EXPECT_EQ(CheckKeyDown(DIK_DOWN), lateReader ? 0 : 1);
      EXPECT_EQ(ReadPadInput(0x1001) & 0x1, lateReader ? 0 : 0x1);
      NextFrame();
      pt::AdvanceClockMs(1);
      EXPECT_EQ(CheckKeyDown(DIK_DOWN), 0);
    }
  }
}

// A key held over frames reads as it is, down while held and up from its
// release on, to each reader.
TEST_F(Input, AHeldKeyReadsAsItIs) {
  const int all = 0b111;
  struct Case {
    const char* what;
    std::vector<KeyChange> changes;
    std::vector<int> seen;
  } cases[] = {
      {"pressed between frames", {{1, kBeforePump, VK_DOWN, true}, {3, kBeforeReader1, VK_DOWN, false}},
       {0, all, all, 0b001, 0}},
      {"pressed in a frame", {{1, kBeforeReader1, VK_DOWN, true}, {4, kBeforeReader2, VK_DOWN, false}},
       {0, 0b110, all, all, 0b011, 0}},
  };
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    for (const Case& c : cases) EXPECT_EQ(RunFrames(static_cast<int>(c.seen.size()), c.changes), c.seen) << c.what;
  }
}

// A restart of input (the graphics restart ends and starts it) keeps the
// frames' presses: a tap taken before it still reaches every reader of the
// next frame, and a key held over it is no new press when it is found again.
TEST_F(Input, TapsAndHeldKeysKeepTheirFramesOverAnInputRestart) {
  const int all = 0b111;
  struct Case {
    const char* what;
    std::vector<KeyChange> changes;
    std::vector<Restart> restarts;
    std::vector<int> seen;
  } cases[] = {
      {"tapped after the last reader, taken by a late refresh, restarted after it",
       {{1, kBeforeLateRefresh, VK_DOWN, true}, {1, kBeforeLateRefresh, VK_DOWN, false}},
       {{1, kAfterLateRefresh}},
       {0, 0, all, 0}},
      {"tapped before the last reader, restarted after the frame",
       {{1, kBeforeReader2, VK_DOWN, true}, {1, kBeforeReader2, VK_DOWN, false}},
       {{1, kAfterLateRefresh}},
       {0, 0b100, all, 0}},
      {"tapped between frames, restarted before the first reader",
       {{1, kBeforePump, VK_DOWN, true}, {1, kBeforePump, VK_DOWN, false}},
       {{1, kBeforeReader0}},
       {0, all, 0, 0}},
      {"tapped between frames, restarted inside the frame's pump",
       {{1, kBeforePump, VK_DOWN, true}, {1, kBeforePump, VK_DOWN, false}},
       {{1, kBeforePump}},
       {0, all, 0, 0}},
      {"tapped after the first reader, taken by the restart's pump",
       {{1, kBeforeReader1, VK_DOWN, true}, {1, kBeforeReader1, VK_DOWN, false}},
       {{1, kBeforeReader1}},
       {0, 0b110, all, 0}},
      {"held over a restart before a late refresh, let go between frames",
       {{1, kBeforeReader0, VK_DOWN, true}, {2, kBeforePump, VK_DOWN, false}},
       {{1, kBeforeLateRefresh}},
       {0, all, 0, 0}},
      {"held over a restart, let go after the next frame's first reader",
       {{1, kBeforePump, VK_DOWN, true}, {2, kBeforeReader1, VK_DOWN, false}},
       {{1, kAfterLateRefresh}},
       {0, all, 0b001, 0}},
  };
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    for (const Case& c : cases)
      EXPECT_EQ(RunFrames(static_cast<int>(c.seen.size()), c.changes, c.restarts), c.seen) << c.what;
    // A tap taken late in a frame whose readers looked at other keys only,
    // then a restart: the next frame's readers see it once.
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_ESCAPE), 0);
    pt::PressKey(VK_DOWN);
    pt::ReleaseKey(VK_DOWN);
    pt::AdvanceClockMs(1);
    UpdateKeyboardState();
    EndDirectInput();
    StartDirectInput();
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_DOWN), 1);
    EXPECT_EQ(ReadPadInput(0x1001) & 0x1, 0x1);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_DOWN), 0);
  }
}

TEST_F(Input, EnterSetsBothEnterCodesFromTheTable) {
  WithoutDirectInput();
  StartDirectInput();
  Press(VK_RETURN);
  EXPECT_EQ(CheckKeyDown(DIK_RETURN), 1);
  EXPECT_EQ(CheckKeyDown(DIK_NUMPADENTER), 1);
}

// Shift, Ctrl and Alt reach the window as their generic keys with the side
// in the scan code; a tap of either side reads down for the frame that
// follows, from both sources, and a side held meanwhile stays down.
TEST_F(Input, ATappedModifierReadsDownForTheNextFrame) {
  struct Modifier {
    int vk;
    int code;
  } modifiers[] = {{VK_LSHIFT, DIK_LSHIFT}, {VK_RSHIFT, DIK_RSHIFT}, {VK_LCONTROL, 0x1D},
                   {VK_RCONTROL, 0x9D},     {VK_LMENU, 0x38},        {VK_RMENU, 0xB8}};
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "keyboard table" : "DirectInput");
    EndDirectInput();
    if (table) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    for (const Modifier& m : modifiers) {
      NextFrame();
      pt::PressKey(m.vk);
      pt::ReleaseKey(m.vk);
      NextFrame();
      pt::AdvanceClockMs(1);
      EXPECT_EQ(CheckKeyDown(m.code), 1) << "tapped " << std::hex << m.vk;
      NextFrame();
      pt::AdvanceClockMs(1);
      EXPECT_EQ(CheckKeyDown(m.code), 0) << "the frame after the tap " << std::hex << m.vk;
    }
    // The other side held through a tap of this one.
    Press(VK_LSHIFT);
    NextFrame();
    pt::PressKey(VK_RSHIFT);
    pt::ReleaseKey(VK_RSHIFT);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_RSHIFT), 1);
    EXPECT_EQ(CheckKeyDown(DIK_LSHIFT), 1);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_RSHIFT), 0);
    EXPECT_EQ(CheckKeyDown(DIK_LSHIFT), 1);
    Release(VK_LSHIFT);
    NextFrame();
    pt::AdvanceClockMs(1);
    EXPECT_EQ(CheckKeyDown(DIK_LSHIFT), 0);
  }
}

TEST_F(Input, RightShiftComesFromTheKeyTable) {
  StartDirectInput();
  Press(VK_RSHIFT);
  EXPECT_EQ(CheckKeyDown(DIK_RSHIFT), 1);
  EXPECT_EQ(CheckKeyDown(DIK_LSHIFT), 0);
}

TEST_F(Input, KeyStateIsReadAtMostOncePerMillisecond) {
  StartDirectInput();
  EXPECT_EQ(CheckKeyDown(DIK_SPACE), 0);
  pt::PressKey(VK_SPACE);
  pressed_.push_back(VK_SPACE);
  Pump();
  EXPECT_EQ(CheckKeyDown(DIK_SPACE), 0) << "same tick: the old state";
  pt::AdvanceClockMs(1);
  EXPECT_EQ(CheckKeyDown(DIK_SPACE), 1);
}

TEST_F(Input, TypesOutsideThePadsAndKeysOutsideTheTableReadNothing) {
  pt::AttachPad("pad");
  StartDirectInput();
  ASSERT_EQ(g_input.padCount, 1);
  Press('Z');
  struct Case {
    int type, result;
  } cases[] = {{0, 0}, {3, 0}, {0x1003, 0}, {0x1000, 0x10}, {0x1001, 0x10}, {-5, 0}, {0x1000 | 17, 0},
               {0x1000 | 0x7FF, 0}, {static_cast<int>(0xFFFFF000u), 0}};
  for (const Case& c : cases) EXPECT_EQ(ReadPadInput(c.type), c.result) << std::hex << c.type;
  for (int code : {-1, 256, 1 << 20}) EXPECT_EQ(CheckKeyDown(code), 0) << code;
}

TEST_F(Input, DirectInputPadAxesAndButtons) {
  int pad = pt::AttachPad("pad", true);
  StartDirectInput();
  ASSERT_EQ(g_input.padCount, 1);
  EXPECT_STREQ(g_input.pads[0].productName, "pad");
  struct Case {
    int axis, value, bits;
  } cases[] = {{0, -32768, 0x2}, {0, 32767, 0x4}, {1, -32768, 0x8}, {1, 32767, 0x1}, {0, 8000, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    pt::SetPadAxis(pad, 0, 0);
    pt::SetPadAxis(pad, 1, 0);
    pt::SetPadAxis(pad, c.axis, c.value);
    pt::AdvanceClockMs(1);
    EXPECT_EQ(ReadPadInput(1), c.bits) << c.axis << "," << c.value;
  }
  pt::SetPadAxis(pad, 0, -32768);
  pt::AdvanceClockMs(1);
  ReadPadInput(1);
  EXPECT_EQ(g_input.pads[0].state.lX, -1000) << "full deflection reads the end of the range";
  pt::SetPadAxis(pad, 0, 0);
  pt::SetPadPov(pad, 9000);
  for (int b : {0, 5, 23}) {
    pt::SetPadButton(pad, b, true);
    pt::AdvanceClockMs(1);
    EXPECT_EQ(ReadPadInput(1), 1 << (b + 4)) << b;
    pt::SetPadButton(pad, b, false);
  }
  pt::SetPadButton(pad, 24, true);
  pt::AdvanceClockMs(1);
  EXPECT_EQ(ReadPadInput(1), 0) << "buttons past 23 have no bit";
}

// Every axis of a pad has a dead zone of 35% of its deflection either way:
// just inside it reads the centre, just outside it a value off the centre.
// The keyboard device buffers 100 events.
TEST_F(Input, PadDeadZonesAndTheKeyboardBuffer) {
  const int pad = pt::AttachPad("pad", true, true);
  StartDirectInput();
  ASSERT_EQ(g_input.padCount, 1);
  const DIJOYSTATE& state = g_input.pads[0].state;
  const LONG* axes[] = {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy, &state.lRz};
  struct Row {
    int raw, sign;
  } rows[] = {{11436, 0}, {-11436, 0}, {11502, 1}, {-11503, -1}};  // 34.9% and 35.1%
  for (int axis = 0; axis < 6; ++axis) {
    for (const Row& r : rows) {
      for (int a = 0; a < 6; ++a) pt::SetPadAxis(pad, a, 0);
      pt::SetPadAxis(pad, axis, r.raw);
      pt::AdvanceClockMs(1);
      ReadPadInput(1);
      const LONG v = *axes[axis];
      EXPECT_EQ(v > 0 ? 1 : v < 0 ? -1 : 0, r.sign) << "axis " << axis << " raw " << r.raw << " read " << v;
    }
  }
  ASSERT_NE(g_input.keyboard, nullptr);
  DIPROPDWORD buffer{};
  buffer.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  ASSERT_EQ(g_input.keyboard->GetProperty(DIPROP_BUFFERSIZE, &buffer.diph), DI_OK);
  EXPECT_EQ(buffer.dwData, 100u);
}

TEST_F(Input, WinmmAxisMapAndAbsentPads) {
  struct Case {
    unsigned position;
    int value;
  } cases[] = {{0, -1000}, {8192, -500}, {16383, 0}, {16384, 0}, {32767, 0}, {40000, 0},
               {49152, 0}, {49153, 0}, {57344, 500}, {65535, 1000}};
  for (const Case& c : cases) EXPECT_EQ(MapWinmmAxis(c.position), c.value) << c.position;

  int pad = pt::AttachPad("pad", false, true);
  WithoutDirectInput();
  StartDirectInput();
  EXPECT_EQ(g_input.padCount, kMaxPads);
  EXPECT_EQ(g_input.pads[0].hasZAndR, 1);
  pt::SetPadAxis(pad, 0, 32767);
  pt::SetPadButton(pad, 2, true);
  pt::AdvanceClockMs(1);
  EXPECT_EQ(ReadPadInput(1), 0x4 | (1 << 6));
  for (int type = 2; type <= 16; ++type) EXPECT_EQ(ReadPadInput(type), 0) << type;
}

TEST_F(Input, VibrationRunsItsDurationAndStopsWhenInactive) {
  int pad = pt::AttachPad("pad", true);
  StartDirectInput();
  PadRecord& p = g_input.pads[0];
  ASSERT_NE(p.constantEffect, nullptr);
  ASSERT_NE(p.sineEffect, nullptr);
  p.vibrationOn = 1;
  p.vibrationPower = 8000;
  p.vibrationDurationMs = 100;
  p.vibrationPlayedMs = 0;
  p.vibrationLastServiceMs = GetClockMs();
  ServicePadEffects();
  auto spy = pt::PadEffectsOf(pad);
  EXPECT_TRUE(spy.constantPlaying);
  EXPECT_TRUE(spy.sinePlaying);
  pt::AdvanceClockMs(100);
  ServicePadEffects();
  spy = pt::PadEffectsOf(pad);
  EXPECT_FALSE(spy.constantPlaying);
  EXPECT_FALSE(spy.sinePlaying);
  EXPECT_EQ(p.vibrationOn, 0);

  // Low power: the constant force alone. Inactive: everything stops.
  p.vibrationOn = 1;
  p.vibrationPower = 3000;
  p.vibrationDurationMs = -1;
  RefreshPadEffects();
  spy = pt::PadEffectsOf(pad);
  EXPECT_TRUE(spy.constantPlaying);
  EXPECT_FALSE(spy.sinePlaying);
  g_system.active = 0;
  RefreshPadEffects();
  spy = pt::PadEffectsOf(pad);
  EXPECT_FALSE(spy.constantPlaying);
  g_system.active = 1;
}

TEST_F(Input, PadsWithoutRumbleGetNoEffects) {
  pt::AttachPad("plain", false);
  StartDirectInput();
  ASSERT_EQ(g_input.padCount, 1);
  EXPECT_EQ(g_input.pads[0].constantEffect, nullptr);
  EXPECT_EQ(g_input.pads[0].sineEffect, nullptr);
}

TEST_F(Input, MapSurvivesARestart) {
  StartDirectInput();
  g_input.keyToPadMap[1][4][0] = DIK_SPACE;
  EndDirectInput();
  StartDirectInput();
  EXPECT_EQ(g_input.keyToPadMap[1][4][0], DIK_SPACE);
  Press(VK_SPACE);
  EXPECT_EQ(ReadPadInput(0x1002), 0x10);
}

TEST_F(Input, StartUpLogsWholeLinesAtTheirIndent) {
  StartLog();
  StartDirectInput();
  std::string log = Log();
  auto has = [&](const char* text) {
    EXPECT_NE(log.find(platform::Utf8ToCp932(text)), std::string::npos) << text << "\n"
                                                                         << platform::Cp932ToUtf8(log);
  };
  has("T:DirectInput関係初期化処理\r\nT:\tDirectInput7 の取得中... 成功\r\n"
      "T:\t\t引き続き初期化処理... 初期化成功\r\n");
  has("T:\tマウスデバイスの初期化... 初期化成功\r\n");
  has("T:\tキーボードデバイスの初期化... 初期化成功\r\nT:DirectInput 関連の初期化は正常に終了しました\r\n");
  EndDirectInput();

  // Without DirectInput the pad count is one line, and no empty one follows.
  pt::AttachPad("pad", false, true);
  WithoutDirectInput();
  StartLog();
  StartDirectInput();
  log = Log();
  has("T:\tパッドの数は 1 個です\r\nT:入力関連の初期化をしました\r\n");
  // The failed creation's error code is one line at the same level, the next
  // attempt right after it.
  const std::string code = platform::Utf8ToCp932("T:\tDirectInput7 の取得中... 取得に失敗。\r\nT:\tエラーコード 0x");
  const std::size_t at = log.find(code);
  ASSERT_NE(at, std::string::npos) << platform::Cp932ToUtf8(log);
  const std::size_t digits = log.find_first_not_of("0123456789abcdef", at + code.size());
  EXPECT_GT(digits, at + code.size());
  EXPECT_EQ(log.substr(digits, 4 + std::strlen("\tDirectInput8")), "\r\nT:\tDirectInput8")
      << platform::Cp932ToUtf8(log.substr(at));
}

TEST_F(Input, ActivationRefreshesInputForTheNewState) {
  int pad = pt::AttachPad("pad", true);
  g_system.windowed = 1;
  g_system.creatingWindow = 0;
  StartDirectInput();
  PadRecord& p = g_input.pads[0];
  ASSERT_NE(p.constantEffect, nullptr);
  p.vibrationOn = 1;
  p.vibrationPower = 3000;
  p.vibrationDurationMs = -1;
  RefreshPadEffects();
  ASSERT_TRUE(pt::PadEffectsOf(pad).constantPlaying);
  HandleActivation(0);
  EXPECT_EQ(g_system.active, 0);
  EXPECT_EQ(pt::PadEffectsOf(pad).cooperation, static_cast<unsigned long>(DISCL_NONEXCLUSIVE | DISCL_BACKGROUND));
  EXPECT_FALSE(pt::PadEffectsOf(pad).constantPlaying) << "an inactive window plays no effects";
  HandleActivation(1);
  EXPECT_EQ(g_system.active, 1);
  EXPECT_EQ(pt::PadEffectsOf(pad).cooperation, static_cast<unsigned long>(DISCL_EXCLUSIVE | DISCL_FOREGROUND));
  EXPECT_TRUE(pt::PadEffectsOf(pad).constantPlaying);
}

}  // namespace

// Pad 1 with the keyboard merged: the pad's directions and buttons and the
// keys' bits together, through DirectInput and through WinMM.
TEST_F(Input, PadAndKeyboardMergeIntoPad1OnBothSources) {
  for (bool winmm : {false, true}) {
    SCOPED_TRACE(winmm ? "WinMM" : "DirectInput");
    EndDirectInput();
    pt::DetachAllPads();
    int pad = pt::AttachPad("pad", false);
    if (winmm) WithoutDirectInput();
    ASSERT_EQ(StartDirectInput(), 0);
    struct Case {
      int axis, value, button, padBits;
    } cases[] = {{1, -32768, 0, 0x8 | 0x10}, {1, 32767, 3, 0x1 | 0x80}, {0, -32768, 7, 0x2 | 0x800},
                 {0, 32767, 9, 0x4 | 0x2000}};
    for (const Case& c : cases) {
      pt::SetPadAxis(pad, 0, 0);
      pt::SetPadAxis(pad, 1, 0);
      pt::SetPadAxis(pad, c.axis, c.value);
      pt::SetPadButton(pad, c.button, true);
      Press('X');
      EXPECT_EQ(ReadPadInput(1), c.padBits) << c.button;
      EXPECT_EQ(ReadPadInput(0x1001), c.padBits | 0x20) << c.button;
      Release('X');
      pt::SetPadButton(pad, c.button, false);
    }
  }
}

// From the first version with the keyboard table as its source, keys come
// from the table even with DirectInput present (Enter then sets both codes).
TEST_F(Input, NewerSystemsReadKeysFromTheTableDespiteDirectInput) {
  g_system.windowsVersion = 0x108;
  ASSERT_EQ(StartDirectInput(), 0);
  ASSERT_NE(g_input.directInput, kInputWithoutDirectInput);
  Press(VK_RETURN);
  EXPECT_EQ(CheckKeyDown(DIK_RETURN), 1);
  EXPECT_EQ(CheckKeyDown(DIK_NUMPADENTER), 1);
  EXPECT_EQ(ReadPadInput(0x1001), 0);
  Press(VK_LEFT);
  EXPECT_EQ(ReadPadInput(0x1001), 0x2);
}
