// OrviInput: devices, the per-frame refresh and the virtual pads.
#include "orvi/core/input.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"

namespace {

// Shared by every OrviInput function in this file; it is zero-initialised before g_defaultsAtStart
// gives it its defaults.
InputState g_input = {};

// With these defaults, one pad is read and keyboard keys feed it. A held button repeats on its
// first held frame, then after 30 more frames, then every 3 frames.
void ApplyDefaultSettings(InputState& s) {
  s.padCount = 1;
  s.useKeyboard = true;
  s.repeatDelay = 30;
  s.repeatInterval = 3;
}

// Its constructor runs during static initialisation, so g_input holds the defaults before any
// OrviInput call. ResetState applies the same function, so both starts agree.
struct DefaultsAtStart {
  DefaultsAtStart() { ApplyDefaultSettings(g_input); }
} g_defaultsAtStart;

void LogLine(const char* text) {
  OrviLog::Print("%s", text);
  OrviLog::PrintLineBreak();
}

void LogRed(const char* text) {
  OrviLog::PrintRed("%s", text);
  OrviLog::PrintLineBreak();
}

// The pads' joystick format: every axis aspect, two sliders (all aspects
// onto the same two values), four hats and 48 buttons, each optional and of
// any instance.
constexpr DWORD kAnyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL;
constexpr DWORD kAnyPov = DIDFT_POV | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL;
constexpr DWORD kAnyButton = DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL;

// Built once by PadDataFormat. Aspect 0 axes sit at offsets 0 to 20 and sliders at 96 and 100.
// Hats follow at 104 to 116 and buttons at 120 to 167. Aspects 1 to 3 put their six axes at 24, 48
// and 72 plus 4 per axis, but reuse slider offsets 96 and 100. That makes 8+4+48+3*8 = 84 objects,
// the size of objects.
struct PadFormatTable {
  DIOBJECTDATAFORMAT objects[84];
  DIDATAFORMAT format;
  PadFormatTable() {
    const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    const DWORD aspects[4] = {DIDOI_ASPECTPOSITION, DIDOI_ASPECTVELOCITY, DIDOI_ASPECTACCEL, DIDOI_ASPECTFORCE};
    int n = 0;
    // Each call appends eight objects. For example, the acceleration aspect (2) puts RyAxis (a=4)
    // at 48+16 = 64.
    auto addAxes = [&](int aspect) {
      for (int a = 0; a < 6; ++a)
        objects[n++] = {axes[a], static_cast<DWORD>(24 * aspect + 4 * a), kAnyAxis, aspects[aspect]};
      for (int s = 0; s < 2; ++s)
        objects[n++] = {&GUID_Slider, static_cast<DWORD>(96 + 4 * s), kAnyAxis, aspects[aspect]};
    };
    addAxes(0);
    for (int p = 0; p < 4; ++p) objects[n++] = {&GUID_POV, static_cast<DWORD>(104 + 4 * p), kAnyPov, 0};
    for (int b = 0; b < 48; ++b) objects[n++] = {nullptr, static_cast<DWORD>(120 + b), kAnyButton, 0};
    for (int aspect = 1; aspect < 4; ++aspect) addAxes(aspect);
    format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_ABSAXIS,
              static_cast<DWORD>(sizeof(PadJoyState)), static_cast<DWORD>(n), objects};
  }
};

// Rejects negative pads and pads at or above kPadMax, so indexing into the pads array stays in
// range.
bool ValidPad(int pad) { return pad >= 0 && pad < OrviInput::kPadMax; }
bool ValidPadButton(int button) { return button >= 0 && button < OrviInput::kPadButtons; }

// The 64-bit shift lets pad button numbers reach 63; ValidPadButton keeps callers below
// kPadButtons.
std::uint64_t Bit(int button) { return std::uint64_t{1} << button; }

// Zeros, hats centred.
void ClearRaw(PadJoyState& raw) {
  // A hat value of -1 is the centred state. UpdatePads acts only on hats from 0 to 315, so a
  // cleared pad reports no direction.
  std::memset(&raw, 0, sizeof raw);
  for (std::int32_t& hat : raw.hats) hat = -1;
}

// Nulling device makes a second call do nothing, and Finalize and InitJoysticks skip the pad
// afterwards.
void ReleaseJoystick(VirtualPad& pad) {
  if (!pad.device) return;
  pad.device->Unacquire();
  pad.device->Release();
  pad.device = nullptr;
}

// The axis slot of an axis object's type GUID, or -1.
int AxisSlotOf(const GUID& type) {
  const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
  for (int a = 0; a < 6; ++a)
    if (type == *axes[a]) return a;
  return -1;
}

// The state word bits of a button that is down now.
int MouseButtonState(bool down, int previous) {
  bool wasDown = previous == 2 || previous == 3;
  return down ? (wasDown ? 3 : 2) : (wasDown ? 1 : 0);
}

// Carries the pad being set up and a failure flag through the void* context that EnumObjects
// passes to EnumAxisCallback.
struct AxisEnumContext {
  VirtualPad* pad;
  bool failed;
};

}  // namespace

InputState& OrviInput::State() { return g_input; }

void OrviInput::ResetState() {
  g_input = {};
  ApplyDefaultSettings(g_input);
}

// The function-local static is built on the first call. The returned format points into the same
// table's objects, so it stays valid for the whole run.
const DIDATAFORMAT& OrviInput::PadDataFormat() {
  static const PadFormatTable table;
  return table.format;
}

// Maps centre to 0 and centre±half to ±0xFFFF. With centre 32767 and half 32768, raw 65535 gives
// 65535 and raw 0 gives -65533, truncated toward zero. A zero half returns 0 instead of dividing.
// The clamp covers small halves that push the result past int32.
std::int32_t OrviInput::ScaleAxis(std::int32_t raw, const PadAxisRange& range) {
  if (range.half <= 0) return 0;
  std::int64_t v = (static_cast<std::int64_t>(raw) - range.centre) * 0xFFFF / range.half;
  v = std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                               std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(v);
}

// Only a failed pad allocation or a failed DirectInput create or initialise makes this return
// false. Keyboard or joystick setup failures are logged and the function still succeeds.
bool OrviInput::Initialize() {
  InputState& s = g_input;
  s.pads = static_cast<VirtualPad*>(OrviMemory::Alloc(sizeof(VirtualPad) * kPadMax));
  if (!s.pads) {
    LogRed(SJIS("　エラー : ジョイスティック用メモリ確保に失敗"));
    return false;
  }
  for (int p = 0; p < kPadMax; ++p) {
    ClearRaw(s.pads[p].raw);
    // A pad button no joystick button was assigned to reads nothing; it
    // does not follow joystick button 0 (which a zero-filled table would
    // make every one of pad buttons 4 to 19 do).
    for (std::int32_t& b : s.pads[p].joyButton) b = kPadUnassigned;
  }
  s.joystickCount = 0;
  std::memset(s.keys, 0, sizeof s.keys);

  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_ALL, IID_IDirectInput8A, &object)) ||
      !object) {
    LogRed(SJIS("　エラー : DirectInputオブジェクトの生成に失敗"));
    LogLine(SJIS("　　[ DirectX8.1以降をインストールしてください ]"));
    return false;
  }
  s.directInput = static_cast<IDirectInput8A*>(object);
  // 0x0800 is the DirectInput version requested, matching the IDirectInput8A interface created
  // above.
  if (FAILED(s.directInput->Initialize(OrviApp::GetInstance(), 0x0800))) {
    LogRed(SJIS("　エラー : DirectInputオブジェクトの初期化に失敗"));
    return false;
  }
  InitKeyboard();
  InitJoysticks();
  return true;
}

// Each setup step that fails logs and returns, leaving s.keyboard set. Refresh still reads from it
// and calls Acquire again whenever a read fails.
void OrviInput::InitKeyboard() {
  InputState& s = g_input;
  if (FAILED(s.directInput->CreateDevice(GUID_SysKeyboard, &s.keyboard, nullptr)) || !s.keyboard) {
    s.keyboard = nullptr;
    LogRed(SJIS("　　エラー : キーボードデバイスの生成に失敗"));
    return;
  }
  if (FAILED(s.keyboard->SetDataFormat(&c_dfDIKeyboard))) {
    LogRed(SJIS("　　エラー : データフォーマットの設定に失敗"));
    return;
  }
  if (FAILED(s.keyboard->SetCooperativeLevel(OrviApp::GetWindow(), DISCL_FOREGROUND | DISCL_NONEXCLUSIVE))) {
    LogRed(SJIS("　　エラー : 協調レベルの設定に失敗"));
    return;
  }
  // A buffer of 32 events matches the count of 32 that Refresh asks GetDeviceData for each frame.
  DIPROPDWORD buffer{};
  buffer.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
  buffer.dwData = 32;
  if (FAILED(s.keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph))) {
    LogRed(SJIS("　　エラー : プロパティの設定に失敗"));
    return;
  }
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  s.keyboard->GetCapabilities(&caps);
  OrviLog::Print(SJIS("　　%dキー キーボード"), static_cast<int>(caps.dwButtons));
  OrviLog::PrintLineBreak();
  // The result is not checked. With foreground cooperation the acquire can fail while the window
  // is inactive, and Refresh retries it after a failed read.
  s.keyboard->Acquire();
}

// Places devices into pads in enumeration order. A CreateDevice failure stops the whole
// enumeration, and reaching joystickLimit stops it too.
BOOL WINAPI OrviInput::EnumJoystickCallback(LPCDIDEVICEINSTANCEA instance, LPVOID) {
  InputState& s = g_input;
  if (!instance || s.joystickCount >= s.joystickLimit) return DIENUM_STOP;
  IDirectInputDevice8A* device = nullptr;
  if (FAILED(s.directInput->CreateDevice(instance->guidInstance, &device, nullptr)) || !device)
    return DIENUM_STOP;
  s.pads[s.joystickCount++].device = device;
  return s.joystickCount < s.joystickLimit ? DIENUM_CONTINUE : DIENUM_STOP;
}

// Reads each object's reported range and logs it. A failed GetProperty sets failed, which makes
// InitJoysticks drop the whole device.
BOOL WINAPI OrviInput::EnumAxisCallback(LPCDIDEVICEOBJECTINSTANCEA object, LPVOID context) {
  auto* ctx = static_cast<AxisEnumContext*>(context);
  if (!object || !ctx) return DIENUM_STOP;
  DIPROPRANGE range{};
  range.diph = {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), object->dwType, DIPH_BYID};
  if (FAILED(ctx->pad->device->GetProperty(DIPROP_RANGE, &range.diph))) {
    ctx->failed = true;
    return DIENUM_STOP;
  }
  int slot = AxisSlotOf(object->guidType);
  // The label is only for the log line. The enumeration is filtered by DIDFT_AXIS, so sliders also
  // arrive here and are logged but not stored.
  const char* kind = slot >= 0 ? "Axis" : object->guidType == GUID_Slider ? "Slider"
                                        : object->guidType == GUID_POV    ? "POV"
                                                                          : "Other";
  OrviLog::Print(SJIS("　　　%s [ Type:0x%08X ID:%u ] %d - %d"), kind, static_cast<unsigned>(object->dwType),
                 static_cast<unsigned>(DIDFT_GETINSTANCE(object->dwType)), static_cast<int>(range.lMin),
                 static_cast<int>(range.lMax));
  OrviLog::PrintLineBreak();
  if (slot >= 0) {
    // Computed wide: a range over the whole of int32 still fits.
    std::int64_t centre = (static_cast<std::int64_t>(range.lMin) + range.lMax) / 2;
    std::int64_t half = range.lMax - centre;
    ctx->pad->axes[slot].centre = static_cast<std::int32_t>(centre);
    ctx->pad->axes[slot].half = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(half, 0, std::numeric_limits<std::int32_t>::max()));
  }
  return DIENUM_CONTINUE;
}

void OrviInput::InitJoysticks() {
  InputState& s = g_input;
  // The pad count is capped at kPadMax, so EnumJoystickCallback never writes past the pads array.
  s.joystickLimit = static_cast<int>(std::min<UINT>(joyGetNumDevs(), kPadMax));
  s.joystickCount = 0;
  if (s.joystickLimit > 0 &&
      FAILED(s.directInput->EnumDevices(DI8DEVCLASS_GAMECTRL, &EnumJoystickCallback, nullptr,
                                        DIEDFL_ATTACHEDONLY))) {
    // Devices created before the failure are released. joystickCount keeps its value, but every
    // such pad now has a null device.
    for (int p = 0; p < s.joystickCount; ++p) ReleaseJoystick(s.pads[p]);
    LogRed(SJIS("　　エラー : ジョイスティックデバイスの列挙に失敗"));
    return;
  }
  HWND window = OrviApp::GetWindow();
  // A device that fails setup is released and its pad keeps a null device. Pad indices are not
  // compacted, so RefreshJoysticks treats that pad as unreadable.
  for (int p = 0; p < s.joystickCount; ++p) {
    VirtualPad& pad = s.pads[p];
    if (!pad.device) continue;
    if (FAILED(pad.device->SetDataFormat(&PadDataFormat()))) {
      LogRed(SJIS("　　エラー : データフォーマットの設定に失敗"));
      ReleaseJoystick(pad);
      continue;
    }
    // Exclusive foreground access means the device is only readable while the window is in front.
    // RefreshJoysticks reacquires it after a failed read.
    if (FAILED(pad.device->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_EXCLUSIVE))) {
      LogRed(SJIS("　　エラー : 協調レベルの設定に失敗"));
      ReleaseJoystick(pad);
      continue;
    }
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    DIDEVCAPS caps{};
    caps.dwSize = sizeof caps;
    if (FAILED(pad.device->GetDeviceInfo(&info)) || FAILED(pad.device->GetCapabilities(&caps))) {
      LogRed(SJIS("　　エラー : デバイス情報の取得に失敗"));
      ReleaseJoystick(pad);
      continue;
    }
    pad.polling = (caps.dwFlags & (DIDC_POLLEDDEVICE | DIDC_POLLEDDATAFORMAT)) != 0;
    pad.forceFeedback = (caps.dwFlags & DIDC_FORCEFEEDBACK) != 0;
    info.tszProductName[sizeof info.tszProductName - 1] = 0;
    OrviLog::Print(SJIS("　　%s"), info.tszProductName);
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　%d軸 %dボタン %dPov"), static_cast<int>(caps.dwAxes),
                   static_cast<int>(caps.dwButtons), static_cast<int>(caps.dwPOVs));
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　ポーリング : %s"), pad.polling ? "YES" : "NO");
    OrviLog::PrintLineBreak();
    OrviLog::Print(SJIS("　　　フォースフィードバック : %s"), pad.forceFeedback ? "YES" : "NO");
    OrviLog::PrintLineBreak();
    // The default centre 0 and half 0xFFFF make ScaleAxis return raw unchanged for any axis the
    // device does not report.
    for (PadAxisRange& axis : pad.axes) axis = {0, 0xFFFF};
    AxisEnumContext ctx{&pad, false};
    if (FAILED(pad.device->EnumObjects(&EnumAxisCallback, &ctx, DIDFT_AXIS)) || ctx.failed) {
      LogRed(SJIS("　　エラー : プロパティの設定に失敗"));
      ReleaseJoystick(pad);
      continue;
    }
    pad.device->Acquire();
  }
}

// Joysticks and the keyboard are released before the DirectInput object that created them. Keys
// and events are cleared so that later reads see nothing pressed.
void OrviInput::Finalize() {
  InputState& s = g_input;
  if (s.pads) {
    for (int p = 0; p < kPadMax; ++p) {
      if (!s.pads[p].device) continue;
      ReleaseJoystick(s.pads[p]);
      OrviLog::Print("Joystick Release [ No.%d ]", p);
      OrviLog::PrintLineBreak();
    }
  }
  if (s.keyboard) {
    s.keyboard->Unacquire();
    s.keyboard->Release();
    s.keyboard = nullptr;
    LogLine("Keyboard Release");
  }
  if (s.directInput) {
    s.directInput->Release();
    s.directInput = nullptr;
    LogLine("DirectInput Release");
  }
  OrviMemory::Free(s.pads);
  s.pads = nullptr;
  s.joystickCount = s.joystickLimit = 0;
  std::memset(s.keys, 0, sizeof s.keys);
  s.keyEventCount = 0;
}

// Polls polled devices and reads the raw state. Axes are then scaled with dead-zone values set to
// 0. Hats are turned from hundredths of degrees into degrees, for example 9000 into 90, and a low
// word of 0xFFFF becomes -1. Buttons become 0 or 1.
void OrviInput::RefreshJoysticks() {
  InputState& s = g_input;
  if (!s.pads) return;
  for (int p = 0; p < s.joystickCount; ++p) {
    VirtualPad& pad = s.pads[p];
    bool read = false;
    if (pad.device) {
      if (pad.polling) pad.device->Poll();
      read = SUCCEEDED(pad.device->GetDeviceState(sizeof pad.raw, &pad.raw));
    }
    if (!read) {
      // One joystick that cannot be read clears what every pad saw.
      if (pad.device) pad.device->Acquire();
      // Every pad is cleared, including later ones not yet read this frame, and the loop stops.
      // The whole frame therefore reports no joystick input.
      for (int q = 0; q < kPadMax; ++q) ClearRaw(s.pads[q].raw);
      return;
    }
    for (int a = 0; a < 6; ++a) {
      std::int32_t v = ScaleAxis(pad.raw.axes[a], pad.axes[a]);
      pad.raw.axes[a] = (v > -kAxisDeadZone && v < kAxisDeadZone) ? 0 : v;
    }
    for (std::int32_t& hat : pad.raw.hats) {
      std::uint32_t value = static_cast<std::uint32_t>(hat);
      hat = (value & 0xFFFFu) == 0xFFFFu ? -1 : static_cast<std::int32_t>(value / 100);
    }
    for (std::uint8_t& button : pad.raw.buttons) button = (button & 0x80) ? 1 : 0;
  }
}

// Double-click flags raised by the Set*DoubleClick calls are reported for exactly one refresh and
// then cleared. movement is the change in client-area position since the previous refresh.
void OrviInput::RefreshMouse() {
  MouseState& m = g_input.mouse;
  m.left = MouseButtonState(GetKeyState(VK_LBUTTON) & 0x80, m.left);
  m.right = MouseButtonState(GetKeyState(VK_RBUTTON) & 0x80, m.right);
  m.middle = MouseButtonState(GetKeyState(VK_MBUTTON) & 0x80, m.middle);
  m.leftDoubleClick = g_input.doubleClickPending[0];
  m.rightDoubleClick = g_input.doubleClickPending[1];
  m.middleDoubleClick = g_input.doubleClickPending[2];
  for (bool& pending : g_input.doubleClickPending) pending = false;
  POINT position{};
  GetCursorPos(&position);
  ScreenToClient(OrviApp::GetWindow(), &position);
  m.movement = {position.x - m.position.x, position.y - m.position.y};
  m.position = position;
}

// Must run before UpdatePads, which reads the keys and raw joystick states captured here. If the
// keyboard read fails, the device is reacquired and every key counts as up for this frame.
void OrviInput::Refresh() {
  InputState& s = g_input;
  RefreshJoysticks();
  BYTE keys[256] = {};
  if (s.keyboard && FAILED(s.keyboard->GetDeviceState(sizeof keys, keys))) {
    s.keyboard->Acquire();
    std::memset(keys, 0, sizeof keys);
  }
  for (int k = 0; k < 256; ++k) s.keys[k] = (keys[k] & 0x80) ? 1 : 0;
  s.keyEventCount = 0;
  if (s.keyboard) {
    DWORD count = 32;
    if (FAILED(s.keyboard->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), s.keyEvents, &count, 0)))
      s.keyboard->Acquire();
    else
      s.keyEventCount = std::min<DWORD>(count, 32);
  }
  RefreshMouse();
}

// Builds each pad's 64-bit word from bits 0 to 3 (key slots 0 Up, 1 Down, 2 Left, 3 Right),
// buttons 4 to 19 and hat 0, combining joystick and keyboard with OR. It then derives edges, hold
// and repeat from the previous word.
void OrviInput::UpdatePads() {
  InputState& s = g_input;
  if (!s.pads) return;
  // Key codes outside 0 to 255 never count as pressed, so an unassigned key slot reads as up.
  auto keyDown = [&](int key) { return key >= 0 && key < 256 && s.keys[key] != 0; };
  for (int p = 0; p < s.padCount && p < kPadMax; ++p) {
    VirtualPad& pad = s.pads[p];
    pad.previous = pad.current;
    std::uint64_t now = 0;
    if (pad.device) {
      const PadJoyState& raw = pad.raw;
      if (raw.axes[0] < -kAxisDirection) now |= kPadLeft;
      if (raw.axes[0] > kAxisDirection) now |= kPadRight;
      if (raw.axes[1] < -kAxisDirection) now |= kPadUp;
      if (raw.axes[1] > kAxisDirection) now |= kPadDown;
      for (int b = 4; b < 20; ++b) {
        std::int32_t j = pad.joyButton[b];
        if (j >= 0 && j < kJoyButtons && raw.buttons[j]) now |= Bit(b);
      }
      if (pad.hatSwitch) {
        static const std::uint64_t kHat[8] = {kPadUp,   kPadUp | kPadRight,   kPadRight, kPadDown | kPadRight,
                                              kPadDown, kPadDown | kPadLeft, kPadLeft,  kPadUp | kPadLeft};
        std::int32_t hat = raw.hats[0];
        // Only the eight exact multiples of 45 degrees count. For example, 135 selects entry 3,
        // Down|Right.
        if (hat >= 0 && hat <= 315 && hat % 45 == 0) now |= kHat[hat / 45];
      }
    }
    if (s.useKeyboard) {
      if (keyDown(pad.key[2])) now |= kPadLeft;
      if (keyDown(pad.key[3])) now |= kPadRight;
      if (keyDown(pad.key[0])) now |= kPadUp;
      if (keyDown(pad.key[1])) now |= kPadDown;
      for (int b = 4; b < 20; ++b)
        if (keyDown(pad.key[b])) now |= Bit(b);
    }
    pad.current = now;
    pad.push = pad.current & ~pad.previous;
    pad.release = pad.previous & ~pad.current;
    pad.hold = pad.previous & pad.current;
    pad.repeat = 0;
    for (int b = 0; b < kPadButtons; ++b) {
      std::int32_t& c = pad.repeatCount[b];
      if (!(pad.hold & Bit(b))) {
        c = 0;
        continue;
      }
      // hold needs the button down on both frames, so count 0 is the second frame down. With delay
      // 30 and interval 3, repeat fires on held frames 1, 34, 37 and so on.
      if (c == 0 || (c > s.repeatDelay && c % s.repeatInterval == 0)) pad.repeat |= Bit(b);
      if (c < std::numeric_limits<std::int32_t>::max()) ++c;
    }
    // The mask hides events and hold but leaves current and previous intact. Edges therefore stay
    // correct once a button is enabled again.
    pad.push &= ~pad.disableMask;
    pad.release &= ~pad.disableMask;
    pad.hold &= ~pad.disableMask;
    pad.repeat &= ~pad.disableMask;
  }
}

// padCount is clamped to 0 to kPadMax. repeatInterval is raised to at least 1 so the modulo in
// UpdatePads never divides by zero.
void OrviInput::SetPadConfig(int padCount, bool useKeyboard, int repeatDelay, int repeatInterval) {
  InputState& s = g_input;
  s.padCount = std::clamp(padCount, 0, kPadMax);
  s.useKeyboard = useKeyboard;
  s.repeatDelay = repeatDelay;
  s.repeatInterval = std::max(repeatInterval, 1);
}

// Ignored before Initialize allocates pads, and for out-of-range pad or button numbers.
void OrviInput::AssignPadKey(int pad, int padButton, int keyCode) {
  if (!g_input.pads || !ValidPad(pad) || !ValidPadButton(padButton)) return;
  g_input.pads[pad].key[padButton] = keyCode;
}

// The value is stored unchecked. UpdatePads uses it only for pad buttons 4 to 19, and only when it
// lies in 0 to kJoyButtons-1.
void OrviInput::AssignPadJoyButton(int pad, int padButton, int joyButton) {
  if (!g_input.pads || !ValidPad(pad) || !ValidPadButton(padButton)) return;
  g_input.pads[pad].joyButton[padButton] = joyButton;
}

// Bad pad or button numbers and unknown kinds all return false.
bool OrviInput::CheckPadButton(int pad, int kind, int padButton) {
  if (!g_input.pads || !ValidPad(pad) || !ValidPadButton(padButton)) return false;
  const VirtualPad& p = g_input.pads[pad];
  std::uint64_t word = 0;
  switch (kind) {
    case kPadPush: word = p.push; break;
    case kPadRelease: word = p.release; break;
    case kPadHold: word = p.hold; break;
    case kPadRepeat: word = p.repeat; break;
    case kPadCurrent: word = p.current; break;
    case kPadPrevious: word = p.previous; break;
    default: return false;
  }
  return (word & Bit(padButton)) != 0;
}

// The flag stays set until the next RefreshMouse copies it into the mouse state.
void OrviInput::SetLeftDoubleClick() { g_input.doubleClickPending[0] = true; }

void OrviInput::SetRightDoubleClick() { g_input.doubleClickPending[1] = true; }

void OrviInput::SetMiddleDoubleClick() { g_input.doubleClickPending[2] = true; }

// Deltas add up in mouse.wheel, and nothing in this file resets it.
void OrviInput::AddWheelDelta(short delta) { g_input.mouse.wheel += delta; }
