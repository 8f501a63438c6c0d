// The DirectInput stand-in's devices as a reader with its own data format
// sees them: object binding, capabilities and objects, ranges by id,
// foreground acquisition and buffered keys; and the cursor calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dinput.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

namespace pt = platform::testing;

// Window procedure for the test window; every message goes to DefWindowProcA, since the tests only
// need a window to own activation and cooperative levels.
LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// An axis entry that takes any axis instance and is marked optional, so binding a format does not
// fail when the device has no axis left for it; Y and Rz use it, while X leaves out DIDFT_OPTIONAL
// and so must be bound.
constexpr DWORD kAnyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL;

// A small format of our own: X and Y, one hat, two hats the pad lacks, a
// rotation it lacks, three buttons.
struct SmallState {
  // Axes in the caller's own layout; rz has an optional entry for a rotation the pad does not
  // have, so after a read it is expected to hold zero rather than whatever was in the buffer.
  LONG x, y, rz;
  // The first hat binds to the pad's one POV; the other two have optional entries with nothing to
  // bind to and are expected to read 0xFFFFFFFF, the centred value.
  DWORD hats[3];
  // Three button entries fill buttons[0] to buttons[2]; buttons[3] has no entry at all, yet the
  // reading test expects it zero, so a read is expected to clear the whole state before filling
  // it.
  BYTE buttons[4];
};

// Gives each test a headless platform with no pads attached, a shown and active window, an
// IDirectInput8A in di_ and a ready-made SmallState format; tests attach their own pads and create
// their devices from di_.
class DirectInputDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    // Headless mode and the reset of absences and pads come first, so nothing attached by an
    // earlier test shows in this one's enumeration.
    pt::UseHeadless();
    pt::ResetAbsences();
    pt::DetachAllPads();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TestProc;
    wc.lpszClassName = "DinputTestWindow";
    // The class is registered in every SetUp; TearDown unregisters it so the next test can
    // register it again.
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "DinputTestWindow", "dinput", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr,
                              nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    ShowWindow(window_, SW_SHOW);
    // The window is made active before any device exists, because foreground devices acquire only
    // while their window is active, as the foreground test shows.
    pt::ActivateWindow(window_);
    ASSERT_EQ(DirectInput8Create(nullptr, 0x0800, IID_IDirectInput8A, reinterpret_cast<void**>(&di_), nullptr),
              DI_OK);
    // Entry order matters, since the binding test edits entries by index: 0 X, 1 Y, 2 Rz, 3 to 5
    // hats, 6 and 7 buttons, 8 a required button instance 5. Entries 6 and 7 pass no GUID and take
    // any button; entry 8 names instance 5 without DIDFT_OPTIONAL, so a pad lacking that button
    // must refuse the format.
    objects_ = {
        {&GUID_XAxis, offsetof(SmallState, x), DIDFT_AXIS | DIDFT_ANYINSTANCE, DIDOI_ASPECTPOSITION},
        {&GUID_YAxis, offsetof(SmallState, y), kAnyAxis, DIDOI_ASPECTPOSITION},
        {&GUID_RzAxis, offsetof(SmallState, rz), kAnyAxis, 0},
        {&GUID_POV, offsetof(SmallState, hats[0]), DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
        {&GUID_POV, offsetof(SmallState, hats[1]), DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
        {&GUID_POV, offsetof(SmallState, hats[2]), DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
        {nullptr, offsetof(SmallState, buttons[0]), DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
        {nullptr, offsetof(SmallState, buttons[1]), DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
        {&GUID_Button, offsetof(SmallState, buttons[2]), DIDFT_BUTTON | DIDFT_MAKEINSTANCE(5), 0},
    };
    // rgodf points into objects_, so a test that copies format_ and objects_ must point the copy's
    // rgodf at its own vector, as the binding test does; DIDF_ABSAXIS asks for absolute axis
    // positions.
    format_ = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS, sizeof(SmallState),
               static_cast<DWORD>(objects_.size()), objects_.data()};
  }
  // Devices made by a test are released in that test; TearDown releases the factory, detaches pads
  // and removes the window and its class.
  void TearDown() override {
    if (di_) di_->Release();
    pt::DetachAllPads();
    DestroyWindow(window_);
    UnregisterClassA("DinputTestWindow", nullptr);
  }

  // Returns a device for the pad-th attached game controller in enumeration order, counting from
  // zero; the callback copies that instance and stops the enumeration. If the list is shorter, the
  // EXPECT_EQ on CreateDevice records the failure.
  IDirectInputDevice8A* PadDevice(int pad) {
    DIDEVICEINSTANCEA found{};
    struct Ctx {
      int wanted, seen;
      DIDEVICEINSTANCEA* out;
    } ctx{pad, 0, &found};
    di_->EnumDevices(
        DI8DEVCLASS_GAMECTRL,
        [](LPCDIDEVICEINSTANCEA info, LPVOID ref) -> BOOL {
          auto* c = static_cast<Ctx*>(ref);
          // seen counts the devices before this one: with wanted 1 the first call compares 0 and
          // continues, the second compares 1 and copies.
          if (c->seen++ == c->wanted) {
            *c->out = *info;
            return DIENUM_STOP;
          }
          return DIENUM_CONTINUE;
        },
        &ctx, DIEDFL_ATTACHEDONLY);
    IDirectInputDevice8A* device = nullptr;
    // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function that
    // returns a value.
    EXPECT_EQ(di_->CreateDevice(found.guidInstance, &device, nullptr), DI_OK);
    return device;
  }

  HWND window_ = nullptr;
  IDirectInput8A* di_ = nullptr;
  std::vector<DIOBJECTDATAFORMAT> objects_;
  DIDATAFORMAT format_{};
};

// Every case starts from a fresh copy of the fixture's format, with rgodf repointed at the copy,
// so one case's edit never reaches the next; all cases bind the same pad device, and only the
// unedited format is expected to succeed.
TEST_F(DirectInputDevices, CallersFormatsAreBoundOrRefused) {
  pt::AttachPad("Pad", false, false);
  IDirectInputDevice8A* pad = PadDevice(0);
  ASSERT_NE(pad, nullptr);
  // Each case pairs an edit with the expected result: asking for button instance 40 or making Rz
  // required, moving an entry past the end of the state or off four-byte alignment, and breaking
  // the header's entry size, entry pointer or state size (30 is not a multiple of four); the
  // absent-hat case shows that even an optional entry with nothing to bind is checked against the
  // state size.
  struct Case {
    const char* name;
    void (*change)(DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>&);
    HRESULT result;
  } cases[] = {
      {"as made", [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>&) {}, DI_OK},
      {"required button the pad lacks",
       [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[8].dwType = DIDFT_BUTTON | DIDFT_MAKEINSTANCE(40); },
       DIERR_INVALIDPARAM},
      {"required rotation the pad lacks",
       [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[2].dwType = DIDFT_AXIS | DIDFT_ANYINSTANCE; },
       DIERR_INVALIDPARAM},
      {"axis past the end", [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[0].dwOfs = sizeof(SmallState) - 2; },
       DIERR_INVALIDPARAM},
      {"axis far past the end", [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[1].dwOfs = 0xFFFFFFFEu; },
       DIERR_INVALIDPARAM},
      {"axis not on four bytes", [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[0].dwOfs = 2; },
       DIERR_INVALIDPARAM},
      {"absent hat past the end",
       [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[5].dwOfs = sizeof(SmallState); },
       DIERR_INVALIDPARAM},
      {"button past the end",
       [](DIDATAFORMAT&, std::vector<DIOBJECTDATAFORMAT>& o) { o[6].dwOfs = sizeof(SmallState); },
       DIERR_INVALIDPARAM},
      {"entry size", [](DIDATAFORMAT& f, std::vector<DIOBJECTDATAFORMAT>&) { f.dwObjSize = 16; }, DIERR_INVALIDPARAM},
      {"no entries", [](DIDATAFORMAT& f, std::vector<DIOBJECTDATAFORMAT>&) { f.rgodf = nullptr; }, DIERR_INVALIDPARAM},
      {"odd state size", [](DIDATAFORMAT& f, std::vector<DIOBJECTDATAFORMAT>&) { f.dwDataSize = 30; },
       DIERR_INVALIDPARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DIOBJECTDATAFORMAT> objects = objects_;
    DIDATAFORMAT format = format_;
    format.rgodf = objects.data();
    // rgodf was repointed first, so edits to objects reach the format being bound.
    c.change(format, objects);
    EXPECT_EQ(pad->SetDataFormat(&format), c.result);
  }
  pad->Release();

  // The keyboard reads the standard keyboard format only.
  IDirectInputDevice8A* keyboard = nullptr;
  ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  // The keyboard refuses SmallState's format, even though the pad accepts it unedited.
  EXPECT_EQ(keyboard->SetDataFormat(&format_), DIERR_INVALIDPARAM);
  keyboard->Release();
}

TEST_F(DirectInputDevices, StateFollowsTheCallersFormat) {
  // Pad inputs are set before the device exists and its format is bound; the reads below trace
  // them into SmallState.
  pt::AttachPad("Pad", true, false);
  // Raw axis values run from -32768 to 32767; under the default range of 0 to 65535, read back by
  // offset below, 32767 reads as 65535 and -32768 as 0.
  pt::SetPadAxis(0, 0, 32767);
  pt::SetPadAxis(0, 1, -32768);
  // POV values are in hundredths of a degree, so 9000 is 90 degrees; it lands in hats[0].
  pt::SetPadPov(0, 9000);
  // Button 0 fills buttons[0] through the first any-instance entry and button 5 fills buttons[2]
  // through the entry naming instance 5, while buttons[1], bound by the second any-instance entry,
  // reads up.
  pt::SetPadButton(0, 0, true);
  pt::SetPadButton(0, 5, true);
  IDirectInputDevice8A* pad = PadDevice(0);
  ASSERT_EQ(pad->SetDataFormat(&format_), DI_OK);
  ASSERT_EQ(pad->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_EXCLUSIVE), DI_OK);
  ASSERT_EQ(pad->Acquire(), DI_OK);
  SmallState state;
  // A nonzero fill, so any byte the read left alone would show; rz and buttons[3] are expected
  // zero.
  std::memset(&state, 0x5A, sizeof state);
  // A buffer smaller than the bound state size is refused.
  EXPECT_EQ(pad->GetDeviceState(sizeof state - 4, &state), DIERR_INVALIDPARAM);
  ASSERT_EQ(pad->GetDeviceState(sizeof state, &state), DI_OK);
  EXPECT_EQ(state.x, 65535);
  EXPECT_EQ(state.y, 0);
  EXPECT_EQ(state.rz, 0);  // no such axis: left zero
  EXPECT_EQ(state.hats[0], 9000u);
  EXPECT_EQ(state.hats[1], 0xFFFFFFFFu);  // hats the pad lacks read centred
  EXPECT_EQ(state.hats[2], 0xFFFFFFFFu);
  EXPECT_EQ(state.buttons[0], 0x80);
  EXPECT_EQ(state.buttons[1], 0);
  EXPECT_EQ(state.buttons[2], 0x80);  // button instance 5
  EXPECT_EQ(state.buttons[3], 0);

  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(pad->GetCapabilities(&caps), DI_OK);
  // Caps describe the device, not the format: two axes and one POV although the format asked for
  // Rz and three hats.
  EXPECT_EQ(caps.dwFlags, DIDC_ATTACHED | DIDC_POLLEDDEVICE | DIDC_FORCEFEEDBACK);
  EXPECT_EQ(caps.dwAxes, 2u);
  EXPECT_EQ(caps.dwButtons, 32u);
  EXPECT_EQ(caps.dwPOVs, 1u);

  // Axes listed with their place in this format; their ranges read by id.
  std::vector<DIDEVICEOBJECTINSTANCEA> axes;
  // With DIDFT_AXIS only the device's axes are listed, not the format's entries, so Rz does not
  // appear; each listed object's dwOfs is its place in the bound format.
  ASSERT_EQ(pad->EnumObjects(
                [](LPCDIDEVICEOBJECTINSTANCEA o, LPVOID ref) -> BOOL {
                  static_cast<std::vector<DIDEVICEOBJECTINSTANCEA>*>(ref)->push_back(*o);
                  return DIENUM_CONTINUE;
                },
                &axes, DIDFT_AXIS),
            DI_OK);
  ASSERT_EQ(axes.size(), 2u);
  EXPECT_TRUE(axes[1].guidType == GUID_YAxis);
  EXPECT_EQ(axes[1].dwOfs, offsetof(SmallState, y));
  // An absolute axis at instance 1; this id is passed unchanged as dwObj for DIPH_BYID below.
  EXPECT_EQ(axes[1].dwType, DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(1));
  EXPECT_EQ(std::string(axes[1].tszName), "Y Axis");

  DIPROPRANGE set{};
  set.diph = {sizeof set, sizeof(DIPROPHEADER), axes[1].dwType, DIPH_BYID};
  set.lMin = -100;
  set.lMax = 100;
  // The range is changed while unacquired, and the device is acquired again before the read that
  // shows it.
  ASSERT_EQ(pad->Unacquire(), DI_OK);
  ASSERT_EQ(pad->SetProperty(DIPROP_RANGE, &set.diph), DI_OK);
  DIPROPRANGE range{};
  range.diph = {sizeof range, sizeof(DIPROPHEADER), axes[1].dwType, DIPH_BYID};
  ASSERT_EQ(pad->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  EXPECT_EQ(range.lMin, -100);
  EXPECT_EQ(range.lMax, 100);
  // A button id names an object with no range.
  range.diph.dwObj = DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(0);
  EXPECT_EQ(pad->GetProperty(DIPROP_RANGE, &range.diph), DIERR_OBJECTNOTFOUND);
  // DIPH_BYOFFSET finds objects by their place in the bound format; X still has the default 0 to
  // 65535.
  range.diph = {sizeof range, sizeof(DIPROPHEADER), offsetof(SmallState, x), DIPH_BYOFFSET};
  ASSERT_EQ(pad->GetProperty(DIPROP_RANGE, &range.diph), DI_OK);
  EXPECT_EQ(range.lMin, 0);
  EXPECT_EQ(range.lMax, 65535);
  // Rz's offset is in the format but bound to nothing.
  range.diph.dwObj = offsetof(SmallState, rz);
  EXPECT_EQ(pad->GetProperty(DIPROP_RANGE, &range.diph), DIERR_OBJECTNOTFOUND);
  ASSERT_EQ(pad->Acquire(), DI_OK);
  ASSERT_EQ(pad->GetDeviceState(sizeof state, &state), DI_OK);
  // The same raw -32768 on Y now maps to the bottom of -100 to 100.
  EXPECT_EQ(state.y, -100);
  pad->Release();
}

TEST_F(DirectInputDevices, ForegroundDevicesWorkOnlyWhileTheirWindowIsActive) {
  IDirectInputDevice8A* fore = nullptr;
  IDirectInputDevice8A* back = nullptr;
  // Two keyboards on one window that differ only in foreground or background level; the window's
  // activation decides which can acquire and read.
  ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &fore, nullptr), DI_OK);
  ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &back, nullptr), DI_OK);
  for (IDirectInputDevice8A* d : {fore, back}) ASSERT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(fore->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  ASSERT_EQ(back->SetCooperativeLevel(window_, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  // Z is held through the test, so every successful read must show it; it is released at the end
  // so no key stays down afterwards.
  pt::PressKey('Z');
  BYTE keys[256];
  pt::DeactivateWindow(window_);
  // With the window inactive the foreground device refuses to acquire, while the background one
  // acquires and reads.
  EXPECT_EQ(fore->Acquire(), DIERR_OTHERAPPHASPRIO);
  EXPECT_EQ(back->Acquire(), DI_OK);
  EXPECT_EQ(back->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Z], 0x80);
  pt::ActivateWindow(window_);
  ASSERT_EQ(fore->Acquire(), DI_OK);
  ASSERT_EQ(fore->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Z], 0x80);
  pt::DeactivateWindow(window_);
  // Deactivating the window while fore is acquired makes its next read report input lost.
  EXPECT_EQ(fore->GetDeviceState(256, keys), DIERR_INPUTLOST);
  pt::ActivateWindow(window_);
  EXPECT_EQ(fore->GetDeviceState(256, keys), DIERR_NOTACQUIRED);  // lost stays lost
  pt::ReleaseKey('Z');
  fore->Release();
  back->Release();
}

TEST_F(DirectInputDevices, BufferedKeysKeepTheirOrderAndReportOverflow) {
  IDirectInputDevice8A* keyboard = nullptr;
  // A two-event buffer is filled by the presses of Z and X; Z's release is a third event it cannot
  // hold.
  ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(keyboard->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  DIDEVICEOBJECTDATA events[4] = {};
  DWORD count = 4;
  // Before DIPROP_BUFFERSIZE is set the device has no buffer.
  EXPECT_EQ(keyboard->GetDeviceData(sizeof events[0], events, &count, 0), DIERR_NOTBUFFERED);
  // The buffer size is set while unacquired, then the device is acquired again.
  keyboard->Unacquire();
  DIPROPDWORD size{};
  size.diph = {sizeof size, sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  size.dwData = 2;
  ASSERT_EQ(keyboard->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  // cbObjectData must match sizeof(DIDEVICEOBJECTDATA); 16 is refused.
  EXPECT_EQ(keyboard->GetDeviceData(16, events, &count, 0), DIERR_INVALIDPARAM);

  pt::PressKey('Z');
  pt::PressKey('X');
  BYTE keys[256];
  ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);  // notes the changes
  pt::ReleaseKey('Z');
  count = 4;
  // DIGDD_PEEK returns the two held events and the overflow without removing them, so the plain
  // read next gets the same two.
  EXPECT_EQ(keyboard->GetDeviceData(sizeof events[0], events, &count, DIGDD_PEEK), DI_BUFFEROVERFLOW);
  ASSERT_EQ(count, 2u);
  count = 4;
  // The removing read also reports DI_BUFFEROVERFLOW, since the third event was dropped.
  EXPECT_EQ(keyboard->GetDeviceData(sizeof events[0], events, &count, 0), DI_BUFFEROVERFLOW);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(events[0].dwOfs, static_cast<DWORD>(DIK_Z));
  EXPECT_EQ(events[0].dwData, 0x80u);
  EXPECT_EQ(events[1].dwOfs, static_cast<DWORD>(DIK_X));
  EXPECT_LT(events[0].dwSequence, events[1].dwSequence);
  pt::ReleaseKey('X');
  count = 4;
  // DI_OK: the overflow was reported by the removing read and is not reported again.
  EXPECT_EQ(keyboard->GetDeviceData(sizeof events[0], events, &count, 0), DI_OK);
  ASSERT_EQ(count, 1u);  // Z's release was lost; X's comes now
  EXPECT_EQ(events[0].dwOfs, static_cast<DWORD>(DIK_X));
  EXPECT_EQ(events[0].dwData, 0u);
  keyboard->Release();
}

// A key pressed and released between two reads of a keyboard (both reach
// the program in one pump after a slow frame) reads down once, in each
// device's next look and in GetAsyncKeyState's low bit alike; the buffer
// gets its press and its release. Presses from before an acquisition are
// not shown.
TEST_F(DirectInputDevices, AKeyTappedBetweenTwoReadsShowsDownOnce) {
  // a is buffered with room for eight events, b has no buffer, and late is acquired only after the
  // Return tap below, so the three show how a tap reaches a look, a second device and a late
  // acquisition.
  IDirectInputDevice8A* keyboards[3] = {};
  for (IDirectInputDevice8A*& k : keyboards) {
    ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &k, nullptr), DI_OK);
    ASSERT_EQ(k->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(k->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  }
  IDirectInputDevice8A* a = keyboards[0];
  IDirectInputDevice8A* b = keyboards[1];
  IDirectInputDevice8A* late = keyboards[2];
  DIPROPDWORD size{};
  size.diph = {sizeof size, sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  size.dwData = 8;
  ASSERT_EQ(a->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  ASSERT_EQ(a->Acquire(), DI_OK);
  ASSERT_EQ(b->Acquire(), DI_OK);
  BYTE keys[256];
  DIDEVICEOBJECTDATA events[8] = {};
  DWORD count = 8;
  // Drains a's buffer and compares (dwOfs, dwData) pairs in order; count is reset each time
  // because GetDeviceData writes back how many it returned.
  auto events_are = [&](std::vector<std::pair<DWORD, DWORD>> expected) {
    count = 8;
    ASSERT_EQ(a->GetDeviceData(sizeof events[0], events, &count, 0), DI_OK);
    std::vector<std::pair<DWORD, DWORD>> got;
    for (DWORD i = 0; i < count; ++i) got.emplace_back(events[i].dwOfs, events[i].dwData);
    EXPECT_EQ(got, expected);
  };

  pt::PressKey('Z');
  pt::ReleaseKey('Z');
  // After the tap the key is up, so there is no high bit and only the low bit shows, once; the
  // devices' reads below are unaffected.
  EXPECT_EQ(GetAsyncKeyState('Z'), 1);  // a reader of its own
  EXPECT_EQ(GetAsyncKeyState('Z'), 0);
  // a's first look after the tap shows Z down; its second look shows the current, released state.
  ASSERT_EQ(a->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Z], 0x80);
  ASSERT_EQ(a->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Z], 0);  // once
  ASSERT_EQ(b->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Z], 0x80);  // each device has its own look
  EXPECT_EQ(keys[DIK_X], 0);
  // The buffer keeps both edges of the tap even though the looks already reported it.
  events_are({{DIK_Z, 0x80}, {DIK_Z, 0}});

  // Read through the buffer alone, a tap gives both events at once.
  pt::PressKey('X');
  pt::ReleaseKey('X');
  events_are({{DIK_X, 0x80}, {DIK_X, 0}});
  ASSERT_EQ(a->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_X], 0);  // the buffer's read was the look

  // A held key released and pressed again between two looks stays down,
  // with its release and its press in the buffer.
  pt::PressKey('Q');
  ASSERT_EQ(a->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Q], 0x80);
  pt::ReleaseKey('Q');
  pt::PressKey('Q');
  ASSERT_EQ(a->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Q], 0x80);
  events_are({{DIK_Q, 0x80}, {DIK_Q, 0}, {DIK_Q, 0x80}});
  pt::ReleaseKey('Q');
  // Once released with no press after it, the next look shows Q up.
  ASSERT_EQ(a->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_Q], 0);

  // An extended key's tap shows at its own code.
  pt::PressKey(VK_LEFT);
  pt::ReleaseKey(VK_LEFT);
  // b, with no buffer, still shows the tap at DIK_LEFT, the extended code.
  ASSERT_EQ(b->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_LEFT], 0x80);
  // The same code without its top bit, 0x4B, which the table gives to numpad 4, must stay up.
  EXPECT_EQ(keys[DIK_LEFT & 0x7F], 0);

  pt::PressKey(VK_RETURN);
  pt::ReleaseKey(VK_RETURN);
  // late acquires only after Return's tap, so its first look shows Return up.
  ASSERT_EQ(late->Acquire(), DI_OK);
  ASSERT_EQ(late->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[DIK_RETURN], 0);
  for (IDirectInputDevice8A* k : keyboards) k->Release();
}

// Every key of the keyboard reads at its own DirectInput key code, and at
// that one alone. NumLock and Pause share the scan code 0x45 and differ by
// the extended mark, which their key codes carry the other way round.
TEST_F(DirectInputDevices, EveryKeyReadsAtItsKeyCode) {
  // A virtual-key code and the one DirectInput code it must read at.
  struct Key {
    int vk;
    int code;
  };
  // Keys with codes of their own; the main rows and F1 to F10 are added below from their runs.
  std::vector<Key> table = {
      {VK_ESCAPE, 0x01},    {VK_OEM_MINUS, 0x0C}, {VK_OEM_PLUS, 0x0D},  {VK_BACK, 0x0E},
      {VK_TAB, 0x0F},       {VK_OEM_4, 0x1A},     {VK_OEM_6, 0x1B},     {VK_RETURN, 0x1C},
      {VK_LCONTROL, 0x1D},  {VK_OEM_1, 0x27},     {VK_OEM_7, 0x28},     {VK_OEM_3, 0x29},
      {VK_LSHIFT, 0x2A},    {VK_OEM_5, 0x2B},     {VK_OEM_COMMA, 0x33}, {VK_OEM_PERIOD, 0x34},
      {VK_OEM_2, 0x35},     {VK_RSHIFT, 0x36},    {VK_MULTIPLY, 0x37},  {VK_LMENU, 0x38},
      {VK_SPACE, 0x39},     {VK_CAPITAL, 0x3A},   {VK_NUMLOCK, 0x45},   {VK_SCROLL, 0x46},
      {VK_NUMPAD7, 0x47},   {VK_NUMPAD8, 0x48},   {VK_NUMPAD9, 0x49},   {VK_SUBTRACT, 0x4A},
      {VK_NUMPAD4, 0x4B},   {VK_NUMPAD5, 0x4C},   {VK_NUMPAD6, 0x4D},   {VK_ADD, 0x4E},
      {VK_NUMPAD1, 0x4F},   {VK_NUMPAD2, 0x50},   {VK_NUMPAD3, 0x51},   {VK_NUMPAD0, 0x52},
      {VK_DECIMAL, 0x53},   {VK_OEM_102, 0x56},   {VK_F11, 0x57},       {VK_F12, 0x58},
      {VK_KANA, 0x70},      {VK_CONVERT, 0x79},   {VK_NONCONVERT, 0x7B}, {VK_RCONTROL, 0x9D},
      {VK_DIVIDE, 0xB5},    {VK_SNAPSHOT, 0xB7},  {VK_RMENU, 0xB8},     {VK_PAUSE, 0xC5},
      {VK_HOME, 0xC7},      {VK_UP, 0xC8},        {VK_PRIOR, 0xC9},     {VK_LEFT, 0xCB},
      {VK_RIGHT, 0xCD},     {VK_END, 0xCF},       {VK_DOWN, 0xD0},      {VK_NEXT, 0xD1},
      {VK_INSERT, 0xD2},    {VK_DELETE, 0xD3},    {VK_LWIN, 0xDB},      {VK_RWIN, 0xDC},
      {VK_APPS, 0xDD},
  };
  // Each row's codes run on from its first: digits 1 to 0 take 0x02 to 0x0B, Q starts at 0x10, A
  // at 0x1E and Z at 0x2C.
  const char* rows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  const int rowStarts[] = {0x02, 0x10, 0x1E, 0x2C};
  for (int r = 0; r < 4; ++r)
    for (int i = 0; rows[r][i]; ++i) table.push_back({rows[r][i], rowStarts[r] + i});
  // F1 to F10 run from 0x3B, so F10 is 0x44; F11 and F12 sit in the table at 0x57 and 0x58.
  for (int f = 0; f < 10; ++f) table.push_back({VK_F1 + f, 0x3B + f});

  IDirectInputDevice8A* keyboard = nullptr;
  ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &keyboard, nullptr), DI_OK);
  ASSERT_EQ(keyboard->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  ASSERT_EQ(keyboard->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  ASSERT_EQ(keyboard->Acquire(), DI_OK);
  BYTE keys[256];
  for (const Key& k : table) {
    SCOPED_TRACE(::testing::Message() << "virtual key 0x" << std::hex << k.vk);
    pt::PressKey(k.vk);
    ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
    // With only this key down its code must read 0x80 and every other one of the 256 codes zero.
    for (int code = 0; code < 256; ++code) EXPECT_EQ(keys[code], code == k.code ? 0x80 : 0) << "code " << code;
    pt::ReleaseKey(k.vk);
    // After the release the key's own code reads up again.
    ASSERT_EQ(keyboard->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[k.code], 0);
  }
  keyboard->Release();
}

TEST_F(DirectInputDevices, CursorPositionAndMouseButtonsFollowTheMouse) {
  // The fourth argument is a button mask; with 1 | 4 the checks expect left and middle down and
  // right up.
  pt::MoveMouse(30, 40, 0, 1 | 4);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 40);
  EXPECT_TRUE(GetKeyState(VK_LBUTTON) & 0x80);
  EXPECT_FALSE(GetKeyState(VK_RBUTTON) & 0x80);
  EXPECT_LT(GetKeyState(VK_MBUTTON), 0);
  // Movement is relative: -5 takes x from 30 to 25, and the mask 0 lets every button up, so the
  // left button's state reads 0 in full.
  pt::MoveMouse(-5, 0, 0, 0);
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 25);
  EXPECT_EQ(GetKeyState(VK_LBUTTON), 0);
  // A null pointer makes GetCursorPos return FALSE.
  EXPECT_FALSE(GetCursorPos(nullptr));
}

}  // namespace
