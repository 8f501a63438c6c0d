// Virtual pads, the keyboard, joysticks and the mouse through the
// DirectInput stand-in, driven by scripted keys, pads and mouse moves.
#include "orvi/core/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/log.h"
#include "orvi/support/temp_dir.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

namespace pt = platform::testing;

// Passes every message to the default handler; the window only has to exist, be shown and be
// active.
LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Prefixes a drive and turns every slash into a backslash, so "/tmp/a" becomes "C:\tmp\a". The
// temporary directory then becomes the program directory, where the log tests later find
// input.html.
std::string WindowsPath(const std::string& posix) {
  std::string out = "C:" + posix;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// Each test gets a headless platform with no pads and no absent modules, and one shown, active 64
// by 64 window set as the app's main window. It also gets the temporary directory as the program
// directory and fresh input state. TearDown releases the input devices first and then undoes the
// rest, so no device, held key or window outlives a test.
class OrviInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::UseHeadless();
    pt::ResetAbsences();
    pt::DetachAllPads();
    // TearDown calls CoUninitialize only when this call succeeded, so the two stay balanced.
    comInit_ = SUCCEEDED(CoInitialize(nullptr));
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "OrviInputTestWindow";
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "OrviInputTestWindow", "input", WS_OVERLAPPEDWINDOW, 100, 50, 64, 64,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    // Keys are only read while the window is active, as the inactive-window test shows, so every
    // test starts with it active.
    pt::ActivateWindow(window_);
    OrviApp::ResetState();
    OrviApp::State().mainWindow = window_;
    OrviApp::SetProgramDirectory(WindowsPath(dir_.path()).c_str());
    OrviInput::ResetState();
  }
  void TearDown() override {
    // Finalize runs before ResetState, so the devices still held in the state are released before
    // the state is wiped.
    OrviInput::Finalize();
    OrviInput::ResetState();
    OrviLog::Close();
    OrviLog::SetFileName("");
    // Releases every key StartAsTheGame maps, so a test that stops with one held does not leave it
    // pressed for the next test.
    for (int vk : {int{VK_UP}, int{VK_DOWN}, int{VK_LEFT}, int{VK_RIGHT}, int{'Z'}, int{'X'}, int{'Q'}})
      pt::ReleaseKey(vk);
    pt::DetachAllPads();
    pt::ResetAbsences();
    DestroyWindow(window_);
    UnregisterClassA("OrviInputTestWindow", nullptr);
    OrviApp::ResetState();
    if (comInit_) CoUninitialize();
  }

  // The game's pad settings.
  void StartAsTheGame() {
    // Sets up one pad, with the keyboard on, a repeat delay of 30 and an interval of 3. Pad
    // buttons 0 to 6 take the arrows, Z, X and Q, so in Word up is 0x1, down 0x2, left 0x4, right
    // 0x8, Z 0x10, X 0x20 and Q 0x40. Pad buttons 4 to 7 also take joystick buttons 0 to 3, so Z
    // and joystick button 0 both set 0x10.
    ASSERT_TRUE(OrviInput::Initialize());
    OrviInput::SetPadConfig(1, true, 30, 3);
    const int keys[7] = {DIK_UP, DIK_DOWN, DIK_LEFT, DIK_RIGHT, DIK_Z, DIK_X, DIK_Q};
    for (int b = 0; b < 7; ++b) OrviInput::AssignPadKey(0, b, keys[b]);
    for (int b = 0; b < 4; ++b) OrviInput::AssignPadJoyButton(0, 4 + b, b);
  }

  // Runs one frame: Refresh reads the devices, and UpdatePads turns what was read into the pad
  // words, so every expectation follows a whole Frame.
  static void Frame() {
    OrviInput::Refresh();
    OrviInput::UpdatePads();
  }

  // Collects one kind for one pad into a mask with bit b set when pad button b answers true; for
  // example, UP and Z held give 0x11 for kPadCurrent.
  static std::uint64_t Word(int pad, int kind) {
    std::uint64_t word = 0;
    for (int b = 0; b < OrviInput::kPadButtons; ++b)
      if (OrviInput::CheckPadButton(pad, kind, b)) word |= std::uint64_t{1} << b;
    return word;
  }

  // The body of the log file between the header and the trailer.
  std::string LogBody() {
    // Closing first writes the trailer, so the file is complete when it is read.
    OrviLog::Close();
    std::string html = orvi_test::ReadFile(dir_ / "input.html");
    // The header ends with the BODY tag's alink attribute and a CRLF. The body starts right after
    // it and ends at the last </BODY>. If either marker is missing, the whole file is returned, so
    // the comparison shows what was written instead.
    std::string open = "alink=\"#444444\">\r\n";
    std::size_t from = html.find(open);
    std::size_t to = html.rfind("</BODY>");
    if (from == std::string::npos || to == std::string::npos) return html;
    from += open.size();
    return html.substr(from, to - from);
  }

  orvi_test::TempDir dir_;
  HWND window_ = nullptr;
  bool comInit_ = false;
};

// Turns each "\n" into "\r\n", because the log file ends its lines with CRLF; "a\nb" becomes
// "a\r\nb".
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The key goes down before frame 1 and up before frame 41. So push shows only on frame 1, hold on
// frames 2 to 40 and release only on frame 41; current follows the key (frames 1 to 40), and
// previous is one frame behind it (frames 2 to 41). With delay 30 and interval 3, the repeat fires
// on the first hold frame and then on frames 35 and 38. With delay 0 and interval 1, it fires on
// every hold frame from 2 to 40.
TEST_F(OrviInputTest, HeldKeyReportsPushRepeatHoldAndReleaseByTheRepeatRule) {
  struct Case {
    int delay, interval;
    std::set<int> repeats;
  } cases[] = {
      {30, 3, {2, 35, 38}},
      {0, 1, {}},
  };
  for (int f = 2; f <= 40; ++f) cases[1].repeats.insert(f);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delay " << c.delay << " interval " << c.interval);
    StartAsTheGame();
    // Replaces the delay and interval StartAsTheGame set, keeping one pad and the keyboard.
    OrviInput::SetPadConfig(1, true, c.delay, c.interval);
    // An idle frame before the press, so frame 1 sees the key change from up to down.
    Frame();
    pt::PressKey(VK_UP);
    for (int f = 1; f <= 42; ++f) {
      if (f == 41) pt::ReleaseKey(VK_UP);
      Frame();
      SCOPED_TRACE(testing::Message() << "frame " << f);
      EXPECT_EQ(Word(0, kPadPush), f == 1 ? 1u : 0u);
      EXPECT_EQ(Word(0, kPadRepeat), c.repeats.count(f) ? 1u : 0u);
      EXPECT_EQ(Word(0, kPadHold), f >= 2 && f <= 40 ? 1u : 0u);
      EXPECT_EQ(Word(0, kPadRelease), f == 41 ? 1u : 0u);
      EXPECT_EQ(Word(0, kPadCurrent), f <= 40 ? 1u : 0u);
      EXPECT_EQ(Word(0, kPadPrevious), f >= 2 && f <= 41 ? 1u : 0u);
    }
    // Releases the devices, because the next case calls StartAsTheGame and so Initialize again.
    OrviInput::Finalize();
  }
}

TEST_F(OrviInputTest, KeysAndJoysticksDrivePadButtonsAsAssigned) {
  // The pad is attached before the start, so Initialize finds it as joystick 0.
  int pad = pt::AttachPad("Test Pad", false, false);
  ASSERT_EQ(pad, 0);
  StartAsTheGame();
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::vector<int> joyButtons;
    int axisX, axisY;
    bool useKeyboard;
    std::uint64_t current;
  } cases[] = {
      {"arrow keys", {VK_LEFT, VK_DOWN}, {}, 0, 0, true, kPadLeft | kPadDown},
      {"all four arrows", {VK_LEFT, VK_RIGHT, VK_UP, VK_DOWN}, {}, 0, 0, true, 0xF},
      {"Z X Q", {'Z', 'X', 'Q'}, {}, 0, 0, true, 0x70},
      {"joystick buttons 0-3", {}, {0, 1, 2, 3}, 0, 0, true, 0xF0},
      // Pad buttons 8-19 have no joystick button until one is assigned.
      {"joystick button 4 is unassigned", {}, {4}, 0, 0, true, 0},
      {"stick up right", {}, {}, 32767, -32768, true, kPadUp | kPadRight},
      {"keyboard off", {VK_LEFT, 'Z'}, {1}, 0, 32767, false, kPadDown | 0x20},
  };
  // Each case presses its keys and joystick buttons and sets the stick, then checks the current
  // word after one frame. It then lets everything go and checks that the word is empty again, so
  // nothing carries into the next case. In the last case the keyboard is off, so LEFT and Z count
  // for nothing. Joystick button 1 gives pad button 5 (0x20), and Y at 32767 gives down, just as Y
  // at -32768 gives up.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, because the last case turns the keyboard off.
    OrviInput::SetPadConfig(1, c.useKeyboard, 30, 3);
    for (int vk : c.keys) pt::PressKey(vk);
    for (int b : c.joyButtons) pt::SetPadButton(0, b, true);
    pt::SetPadAxis(0, 0, c.axisX);
    pt::SetPadAxis(0, 1, c.axisY);
    Frame();
    EXPECT_EQ(Word(0, kPadCurrent), c.current);
    for (int vk : c.keys) pt::ReleaseKey(vk);
    for (int b : c.joyButtons) pt::SetPadButton(0, b, false);
    pt::SetPadAxis(0, 0, 0);
    pt::SetPadAxis(0, 1, 0);
    Frame();
    EXPECT_EQ(Word(0, kPadCurrent), 0u);
  }
  // A joystick button index outside the 48 drives nothing.
  OrviInput::AssignPadJoyButton(0, 9, 48);
  OrviInput::AssignPadJoyButton(0, 10, -5);
  pt::SetPadButton(0, 0, true);
  Frame();
  // Joystick button 0 still reaches pad button 4 (0x10), and nothing sets pad buttons 9 or 10.
  EXPECT_EQ(Word(0, kPadCurrent), 0x10u);
}

// ScaleAxis maps raw minus centre onto plus or minus 65535 per half range and truncates. For
// example, (100 - 0) * 65535 / 1000 = 6553.5 reads 6553, and (0 - 32767) * 65535 / 32768 =
// -65533.00003 reads -65533. A half of zero or below gives 0.
TEST_F(OrviInputTest, AxisValuesAreScaledByTheirRangeWithADeadZone) {
  struct Scale {
    std::int32_t raw, centre, half, value;
  } scales[] = {
      {32767, 32767, 32768, 0},
      {65535, 32767, 32768, 65535},
      {0, 32767, 32768, -65533},  // truncated towards zero
      {100, 0, 1000, 6553},
      {-100, 0, 1000, -6553},
      {5, 5, 0, 0},    // no range: the axis counts as absent
      {5, 0, -10, 0},
      // Wide ranges: the product needs 64 bits, the result is kept in int32.
      {2147483647, 0, 2147483647, 65535},
      {2147483647, -2147483647 - 1, 1, 2147483647},
  };
  for (const Scale& s : scales) {
    SCOPED_TRACE(testing::Message() << s.raw << " " << s.centre << " " << s.half);
    EXPECT_EQ(OrviInput::ScaleAxis(s.raw, {s.centre, s.half}), s.value);
  }

  // Through the stand-in (its range 0-65535): the dead zone and the
  // half-deflection thresholds.
  pt::AttachPad("Test Pad", false, false);
  StartAsTheGame();
  struct Chain {
    int device;
    std::int32_t value;
    std::uint64_t direction;
  } chain[] = {
      {0, 0, 0},
      {1600, 0, 0},  // 3201: inside the dead zone
      {1700, 3401, 0},
      {-1700, -3397, 0},
      {16383, 32767, 0},  // not past half deflection
      {-16385, -32767, 0},
      {16384, 32769, kPadRight},  // past it
      {-16386, -32769, kPadLeft},
      {32767, 65535, kPadRight},
      {-32768, -65533, kPadLeft},
  };
  // The device value v is read as v + 32768 on the 0 to 65535 range, then scaled with centre 32767
  // and half 32768. So 1600 gives (34368 - 32767) * 65535 / 32768 = 3201, which falls inside the
  // dead zone and becomes 0, while 1700 gives 3401 and is kept. For directions, a value of 32767
  // gives none, and 32769 gives right.
  for (const Chain& c : chain) {
    SCOPED_TRACE(c.device);
    pt::SetPadAxis(0, 0, c.device);
    Frame();
    EXPECT_EQ(OrviInput::State().pads[0].raw.axes[0], c.value);
    EXPECT_EQ(Word(0, kPadCurrent), c.direction);
  }
  // The dead zone is strictly inside +-3276: with a range that scales by
  // one, the values on its edges are kept.
  OrviInput::State().pads[0].axes[0] = {32768, 65535};
  const std::int32_t edges[][2] = {{3276, 3276}, {3275, 0}, {-3276, -3276}, {-3275, 0}};
  for (const auto& e : edges) {
    SCOPED_TRACE(e[0]);
    pt::SetPadAxis(0, 0, e[0]);
    Frame();
    EXPECT_EQ(OrviInput::State().pads[0].raw.axes[0], e[1]);
  }
}

// POV values are hundredths of a degree and are stored in hats[0] as whole degrees whether or not
// hatSwitch is set. Only with hatSwitch do they drive directions, and only at whole multiples of
// 45, so 10 and 655 give none. A POV whose low 16 bits are 0xFFFF reads -1, so 0x2FFFF counts as
// centred while 0xFFFE reads 655.
TEST_F(OrviInputTest, HatDrivesDirectionsOnlyWithTheHatSwitchAtWholeEighths) {
  pt::AttachPad("Test Pad", false, false);
  StartAsTheGame();
  struct Case {
    int pov;
    std::int32_t degrees;
    std::uint64_t direction;
  } cases[] = {
      {0, 0, kPadUp},
      {4500, 45, kPadUp | kPadRight},
      {9000, 90, kPadRight},
      {13500, 135, kPadDown | kPadRight},
      {18000, 180, kPadDown},
      {22500, 225, kPadDown | kPadLeft},
      {27000, 270, kPadLeft},
      {31500, 315, kPadUp | kPadLeft},
      {1000, 10, 0},
      {4550, 45, kPadUp | kPadRight},  // degrees are whole: 45.5 reads 45
      {-1, -1, 0},
      // Centred is read from the low 16 bits alone.
      {0xFFFF, -1, 0},
      {0x2FFFF, -1, 0},
      {0xFFFE, 655, 0},
  };
  for (bool hatSwitch : {false, true}) {
    // Set straight in the state, so the same cases run once with directions off and once with them
    // on.
    OrviInput::State().pads[0].hatSwitch = hatSwitch;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "pov " << c.pov << " switch " << hatSwitch);
      pt::SetPadPov(0, c.pov);
      Frame();
      EXPECT_EQ(OrviInput::State().pads[0].raw.hats[0], c.degrees);
      // The pad has one POV, as its log line shows, so the second hat stays at -1.
      EXPECT_EQ(OrviInput::State().pads[0].raw.hats[1], -1);
      EXPECT_EQ(Word(0, kPadCurrent), hatSwitch ? c.direction : 0u);
    }
  }
}

// Bit 4 of disableMask is Z. With UP and Z held, push, repeat, hold and release show only UP
// (0x1), while current and previous keep both (0x11). The second frame repeats UP, as the first
// hold frame does with a delay of 30.
TEST_F(OrviInputTest, DisableMaskSilencesEdgesButNotTheDownWords) {
  StartAsTheGame();
  OrviInput::State().pads[0].disableMask = 0x10;  // pad button 4 (Z)
  pt::PressKey('Z');
  pt::PressKey(VK_UP);
  Frame();
  EXPECT_EQ(Word(0, kPadPush), 0x1u);
  EXPECT_EQ(Word(0, kPadRepeat), 0u);
  EXPECT_EQ(Word(0, kPadCurrent), 0x11u);
  Frame();
  EXPECT_EQ(Word(0, kPadHold), 0x1u);
  EXPECT_EQ(Word(0, kPadRepeat), 0x1u);
  EXPECT_EQ(Word(0, kPadPrevious), 0x11u);
  pt::ReleaseKey('Z');
  pt::ReleaseKey(VK_UP);
  Frame();
  EXPECT_EQ(Word(0, kPadRelease), 0x1u);
  EXPECT_EQ(Word(0, kPadPrevious), 0x11u);
}

// Before Initialize there are no pads, so the assignment, the query and UpdatePads are all
// accepted and change nothing.
TEST_F(OrviInputTest, QueriesOutsideThePadsAndBeforeStartAnswerFalse) {
  // Not started: nothing to ask, and assignments go nowhere.
  OrviInput::AssignPadKey(0, 0, DIK_UP);
  EXPECT_FALSE(OrviInput::CheckPadButton(0, kPadCurrent, 0));
  OrviInput::UpdatePads();

  StartAsTheGame();
  // With two pads, pad 1 gets DOWN on button 0, so its word is 0x1, while pad 0 has the arrows and
  // Z (0x1F).
  OrviInput::SetPadConfig(2, true, 30, 3);
  OrviInput::AssignPadKey(1, 0, DIK_DOWN);
  OrviInput::AssignPadKey(2, 0, DIK_LEFT);  // beyond the pad count
  OrviInput::AssignPadKey(16, 0, DIK_RIGHT);
  OrviInput::AssignPadKey(0, 52, DIK_Z);
  OrviInput::AssignPadKey(0, -1, DIK_Z);
  pt::PressKey(VK_UP);
  pt::PressKey(VK_DOWN);
  pt::PressKey(VK_LEFT);
  pt::PressKey(VK_RIGHT);
  pt::PressKey('Z');
  Frame();
  EXPECT_EQ(Word(0, kPadCurrent), 0x1Fu);
  EXPECT_EQ(Word(1, kPadCurrent), 0x1u);
  // Pad 2 reads nothing while the count is 2, yet its assignment is kept.
  EXPECT_EQ(Word(2, kPadCurrent), 0u);
  struct Query {
    int pad, kind, button;
  } outside[] = {{-1, kPadCurrent, 0}, {16, kPadCurrent, 0}, {0, kPadCurrent, 52},
                 {0, kPadCurrent, -1}, {0, 6, 0},            {0, -1, 0}};
  for (const Query& q : outside) EXPECT_FALSE(OrviInput::CheckPadButton(q.pad, q.kind, q.button));
  // Counts above 16 are held to 16; an interval below 1 is 1.
  OrviInput::SetPadConfig(40, true, 0, 0);
  EXPECT_EQ(OrviInput::State().padCount, 16);
  EXPECT_EQ(OrviInput::State().repeatInterval, 1);
  Frame();
  // Once the count reaches 16, the LEFT assignment made for pad 2 shows while LEFT is held.
  EXPECT_EQ(Word(2, kPadCurrent), 0x1u);
}

// Deactivating the window empties the key array, so UP reads as let go and pad 0 sees a release.
// After activation, the first frame gets the keyboard back and the second reads it. Since UP was
// up on the frame before, it shows as a new push.
TEST_F(OrviInputTest, NoKeysWhileTheWindowIsInactiveAndAcquiredAgainAfter) {
  StartAsTheGame();
  pt::PressKey(VK_UP);
  Frame();
  EXPECT_EQ(OrviInput::State().keys[DIK_UP], 1);
  pt::DeactivateWindow(window_);
  Frame();
  EXPECT_EQ(OrviInput::State().keys[DIK_UP], 0);
  EXPECT_EQ(Word(0, kPadRelease), 1u);
  pt::ActivateWindow(window_);
  Frame();  // acquires the keyboard again
  Frame();
  EXPECT_EQ(OrviInput::State().keys[DIK_UP], 1);
  EXPECT_EQ(Word(0, kPadPush), 1u);
}

// One press between frames gives one buffered event, with the DIK code as its offset and 0x80, the
// DirectInput key-down bit, in its data. A frame with no change fetches none.
TEST_F(OrviInputTest, KeyChangesAreFetchedAsBufferedEvents) {
  StartAsTheGame();
  // An idle frame first, so the press is the only change between two refreshes.
  Frame();
  pt::PressKey('Z');
  Frame();
  ASSERT_EQ(OrviInput::State().keyEventCount, 1u);
  EXPECT_EQ(OrviInput::State().keyEvents[0].dwOfs, static_cast<DWORD>(DIK_Z));
  EXPECT_EQ(OrviInput::State().keyEvents[0].dwData, 0x80u);
  Frame();
  EXPECT_EQ(OrviInput::State().keyEventCount, 0u);
}

// Both pads are driven by joysticks with the keyboard off. Pad 1 also gets joystick button 0 on
// pad button 4, so both words read 0x10. Unplugging clears the raw state of every pad, buttons to
// 0 and hats to -1, and the words follow.
TEST_F(OrviInputTest, UnpluggedJoystickClearsEveryPadUntilItReadsAgain) {
  pt::AttachPad("Pad A", false, false);
  pt::AttachPad("Pad B", false, false);
  StartAsTheGame();
  OrviInput::SetPadConfig(2, false, 30, 3);
  OrviInput::AssignPadJoyButton(1, 4, 0);
  ASSERT_EQ(OrviInput::State().joystickCount, 2);
  pt::SetPadButton(0, 0, true);
  pt::SetPadButton(1, 0, true);
  // The hat on the second joystick shows that hats are cleared as well as buttons.
  pt::SetPadPov(1, 9000);
  Frame();
  EXPECT_EQ(Word(0, kPadCurrent), 0x10u);
  EXPECT_EQ(Word(1, kPadCurrent), 0x10u);
  EXPECT_EQ(OrviInput::State().pads[1].raw.hats[0], 90);

  pt::DetachAllPads();
  Frame();
  for (int p = 0; p < 2; ++p) {
    const PadJoyState& raw = OrviInput::State().pads[p].raw;
    EXPECT_EQ(raw.buttons[0], 0);
    for (std::int32_t hat : raw.hats) EXPECT_EQ(hat, -1);
  }
  EXPECT_EQ(Word(0, kPadCurrent), 0u);
  EXPECT_EQ(Word(1, kPadCurrent), 0u);

  pt::AttachPad("Pad A", false, false);
  pt::AttachPad("Pad B", false, false);
  pt::SetPadButton(1, 0, true);
  // The refresh that acquires the joystick again still clears every pad;
  // the next one reads them.
  Frame();
  EXPECT_EQ(Word(1, kPadCurrent), 0u);
  Frame();
  EXPECT_EQ(Word(1, kPadCurrent), 0x10u);
}

// Each mouse button reads 0 while up, 2 on the refresh it goes down, 3 while held and 1 on the
// refresh it comes up. Masks 1, 2 and 4 are left, right and middle, so moving from left to right
// shows left 1 and right 2 in the same step.
TEST_F(OrviInputTest, MouseButtonsStepThroughTheirStatesAndDoubleClicksLastOneRefresh) {
  StartAsTheGame();
  struct Step {
    unsigned buttons;
    int left, right, middle;
  } steps[] = {
      {0, 0, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, 0}, {2, 1, 2, 0}, {4, 0, 1, 2}, {4, 0, 0, 3}, {0, 0, 0, 1}, {0, 0, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.buttons);
    pt::MoveMouse(0, 0, 0, s.buttons);
    Frame();
    const MouseState& m = OrviInput::State().mouse;
    EXPECT_EQ(m.left, s.left);
    EXPECT_EQ(m.right, s.right);
    EXPECT_EQ(m.middle, s.middle);
  }

  // The double-click flags show only after the next refresh and are gone after the one after that;
  // the right flag stays false.
  OrviInput::SetLeftDoubleClick();
  OrviInput::SetMiddleDoubleClick();
  EXPECT_FALSE(OrviInput::State().mouse.leftDoubleClick);
  Frame();
  EXPECT_TRUE(OrviInput::State().mouse.leftDoubleClick);
  EXPECT_FALSE(OrviInput::State().mouse.rightDoubleClick);
  EXPECT_TRUE(OrviInput::State().mouse.middleDoubleClick);
  Frame();
  EXPECT_FALSE(OrviInput::State().mouse.leftDoubleClick);
  EXPECT_FALSE(OrviInput::State().mouse.middleDoubleClick);

  // Wheel deltas add up at once, without a refresh: 120 - 360 = -240.
  OrviInput::AddWheelDelta(120);
  OrviInput::AddWheelDelta(-360);
  EXPECT_EQ(OrviInput::State().mouse.wheel, -240);

  // The cursor in client coordinates, and how far it went.
  POINT origin{0, 0};
  // The client origin in screen coordinates, so the cursor can be aimed at client point 10, 20.
  ClientToScreen(window_, &origin);
  pt::MoveMouse(origin.x + 10, origin.y + 20);
  Frame();
  EXPECT_EQ(OrviInput::State().mouse.position.x, 10);
  EXPECT_EQ(OrviInput::State().mouse.position.y, 20);
  // Movement is the change since the last refresh and adds onto the position: 10 + 5 = 15 and 20 -
  // 7 = 13.
  pt::MoveMouse(5, -7);
  Frame();
  EXPECT_EQ(OrviInput::State().mouse.position.x, 15);
  EXPECT_EQ(OrviInput::State().mouse.position.y, 13);
  EXPECT_EQ(OrviInput::State().mouse.movement.x, 5);
  EXPECT_EQ(OrviInput::State().mouse.movement.y, -7);
}

// A pad with polling and force feedback reports six axes on 0 to 65535. Each axis gets centre
// 32767, the midpoint rounded down, and half 32768, the rest of the range. Finalize logs releasing
// the joystick, the keyboard and DirectInput, in that order, and leaves no pad array.
TEST_F(OrviInputTest, StartLogsDevicesAndFinalizeReleasesThem) {
  pt::AttachPad("Test Pad", true, true);
  OrviLog::SetFileName("input.html");
  ASSERT_TRUE(OrviLog::Open("input"));
  StartAsTheGame();
  EXPECT_NE(OrviInput::State().pads[0].device, nullptr);
  EXPECT_TRUE(OrviInput::State().pads[0].polling);
  EXPECT_TRUE(OrviInput::State().pads[0].forceFeedback);
  EXPECT_EQ(OrviInput::State().pads[0].axes[0].centre, 32767);
  EXPECT_EQ(OrviInput::State().pads[0].axes[0].half, 32768);
  OrviInput::Finalize();
  EXPECT_EQ(OrviInput::State().pads, nullptr);

  // The keyboard has as many keys as the stand-in reports.
  IDirectInput8A* di = nullptr;
  // A separate DirectInput keyboard gives the key count that the log line must show, so the
  // expected text has no fixed number there.
  ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di), nullptr),
            DI_OK);
  IDirectInputDevice8A* keyboard = nullptr;
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(keyboard->GetCapabilities(&caps), DI_OK);
  keyboard->Release();
  di->Release();

  // Six axis lines, one per type and ID, each with the 0 to 65535 range.
  std::string axes;
  for (const char* name : {"0x00000002 ID:0", "0x00000102 ID:1", "0x00000202 ID:2", "0x00000302 ID:3",
                           "0x00000402 ID:4", "0x00000502 ID:5"})
    axes += std::string("　　　Axis [ Type:") + name + " ] 0 - 65535<BR>\n";
  // The log is written in code page 932 with CRLF endings, so the expected UTF-8 text is converted
  // the same way.
  std::string expected = Crlf(platform::Utf8ToCp932(
      "　　" + std::to_string(caps.dwButtons) + "キー キーボード<BR>\n"
      "　　Test Pad<BR>\n"
      "　　　6軸 32ボタン 1Pov<BR>\n"
      "　　　ポーリング : YES<BR>\n"
      "　　　フォースフィードバック : YES<BR>\n" +
      axes +
      "Joystick Release [ No.0 ]<BR>\n"
      "Keyboard Release<BR>\n"
      "DirectInput Release<BR>\n"));
  EXPECT_EQ(LogBody(), expected);
}

// With dinput8.dll made absent, the start fails and logs a red error line and a hint; Finalize
// after the failed start adds nothing to the log.
TEST_F(OrviInputTest, StartFailsWithoutDirectInputAndLogsWhy) {
  OrviLog::SetFileName("input.html");
  ASSERT_TRUE(OrviLog::Open("input"));
  pt::SetModuleAbsent("dinput8.dll", true);
  EXPECT_FALSE(OrviInput::Initialize());
  OrviInput::Finalize();
  EXPECT_EQ(LogBody(), Crlf(platform::Utf8ToCp932(
                           "<B><FONT color=\"RED\">　エラー : DirectInputオブジェクトの生成に失敗</FONT></B><BR>\n"
                           "　　[ DirectX8.1以降をインストールしてください ]<BR>\n")));
}

}  // namespace
