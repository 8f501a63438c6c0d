// DirectInput keyboard, joypads and mouse with the WinMM joystick and
// keyboard-state fall-backs; the key-to-pad map; pad vibration.
#include "tarvo/core/input.h"

#include <cstring>

#include "tarvo/core/clock.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/system_state.h"
#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"

// The single input state read and written by every function here. StartDirectInput clears it apart
// from the fields it keeps.
InputState g_input;

// Each pair takes an entry of the Windows key-state table (virtualKey) and stores it into one slot
// of the 256-byte key state (keyCode). It is used only when keys are read with GetKeyboardState.
// Key codes not listed stay 0, that is, up.
const VkKeyCodePair VkToKeyCodeTable[100] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21},
    {0x47, 0x22}, {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26},
    {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13},
    {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D},
    {0x59, 0x15}, {0x5A, 0x2C},
    {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04}, {0x34, 0x05}, {0x35, 0x06},
    {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0},
    {0xBB, 0x27}, {0xBA, 0x92}, {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B},
    {0xBC, 0x33}, {0xDE, 0x90}, {0xBD, 0x0C}, {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35},
    {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39}, {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C},
    {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50}, {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C},
    {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48}, {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E},
    {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5}, {0x0D, 0x9C},
    {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9}, {0x22, 0xD1},
    {0x23, 0xCF}, {0x24, 0xC7}, {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8}, {0x91, 0x46},
    {0x14, 0x3A}, {0x13, 0xC5},
    {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D}, {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40},
    {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43}, {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
};

namespace {

struct PadDefault {
  int bit;
  int codes[2];
};
// Defaults for map row 0 only. Each entry gives a pad bit and up to two key codes, where -1 means
// no key.
constexpr PadDefault kPadDefaults[] = {
    {0, {0x50, 0xD0}}, {1, {0x4B, 0xCB}}, {2, {0x4D, 0xCD}}, {3, {0x48, 0xC8}},
    {4, {0x2C, -1}},   {5, {0x2D, -1}},   {6, {0x2E, -1}},   {7, {0x1E, -1}},
    {8, {0x1F, -1}},   {9, {0x20, -1}},   {10, {0x10, -1}},  {11, {0x11, -1}},
    {12, {0x01, -1}},  {13, {0x39, -1}},
};

// Every row and bit is cleared first: the first two entries get -1, the rest 0. The flag is kept
// across restarts, so a map the program changed is not overwritten by the defaults again.
void SetPadMapDefaults() {
  for (auto& pad : g_input.keyToPadMap)
    for (auto& entry : pad) {
      entry[0] = entry[1] = -1;
      entry[2] = entry[3] = 0;
    }
  for (const PadDefault& d : kPadDefaults) {
    g_input.keyToPadMap[0][d.bit][0] = d.codes[0];
    g_input.keyToPadMap[0][d.bit][1] = d.codes[1];
  }
  g_input.padMapDefaultsSet = 1;
}

bool UsingDirectInput() {
  // kInputWithoutDirectInput marks an input layer that started without DirectInput, so that value
  // counts as not using it.
  return g_input.directInput && g_input.directInput != kInputWithoutDirectInput;
}

IDirectInputDevice7A* CreateInputDevice(REFGUID guid) {
  if (!UsingDirectInput()) return nullptr;
  // With DirectInput 8 the device comes from CreateDevice. The version 7 object needs
  // CreateDeviceEx with the version 7 interface id.
  if (g_input.directInput8) {
    IDirectInputDevice8A* device = nullptr;
    auto* object = static_cast<IDirectInput8A*>(g_input.directInput);
    return SUCCEEDED(object->CreateDevice(guid, &device, nullptr)) ? device : nullptr;
  }
  void* device = nullptr;
  auto* object = static_cast<IDirectInput7A*>(g_input.directInput);
  if (FAILED(object->CreateDeviceEx(guid, IID_IDirectInputDevice7A, &device, nullptr))) return nullptr;
  return static_cast<IDirectInputDevice7A*>(device);
}

void ReleaseDirectInputObject() {
  if (!UsingDirectInput()) return;
  if (g_input.directInput8) static_cast<IDirectInput8A*>(g_input.directInput)->Release();
  else static_cast<IDirectInput7A*>(g_input.directInput)->Release();
}

// A zero timeout makes this a test that never blocks. A null event reads as not signalled.
bool EventSignalled(HANDLE event) { return event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Releases what start-up made so far and stops the program.
[[noreturn]] void FailDeviceStart(const char* utf8Text) {
  if (g_input.keyboard) g_input.keyboard->Release();
  if (g_input.mouse) g_input.mouse->Release();
  if (g_input.keyboardEvent) CloseHandle(g_input.keyboardEvent);
  g_input.keyboard = g_input.mouse = nullptr;
  g_input.keyboardEvent = nullptr;
  ReleaseJoypads();
  ReleaseDirectInputObject();
  g_input.directInput = nullptr;
  g_input.starting = 0;
  // Start-up texts are written in UTF-8 and converted to CP932 before the fatal exit.
  ExitOnFatalError(platform::Utf8ToCp932(utf8Text).c_str());
}

void ReleasePad(PadRecord& pad) {
  // The device is unacquired and its notification detached before its effects and the device are
  // released. Last, the record is zeroed so its slot reads as empty.
  if (pad.device) {
    pad.device->Unacquire();
    pad.device->SetEventNotification(nullptr);
  }
  for (IDirectInputEffect** effect : {&pad.constantEffect, &pad.sineEffect}) {
    if (!*effect) continue;
    (*effect)->Stop();
    (*effect)->Release();
  }
  if (pad.device) pad.device->Release();
  if (pad.event) CloseHandle(pad.event);
  std::memset(&pad, 0, sizeof pad);
}

bool MainThread() { return GetCurrentThreadId() == g_system.mainThreadId; }

// Axes get the range -1000 to 1000, the same scale MapWinmmAxis gives the WinMM path. The call's
// HRESULT goes to *result for the caller to test.
void SetAxisProperty(IDirectInputDevice7A* device, DWORD offset, bool range, HRESULT* result) {
  if (range) {
    DIPROPRANGE p{};
    p.diph = {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET};
    p.lMin = -1000;
    p.lMax = 1000;
    *result = device->SetProperty(DIPROP_RANGE, &p.diph);
  } else {
    DIPROPDWORD p{};
    p.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), offset, DIPH_BYOFFSET};
    p.dwData = 3500;
    *result = device->SetProperty(DIPROP_DEADZONE, &p.diph);
  }
}

// Public calls start input on first use; 1 when the caller should read.
bool InputReady(int* result) {
  WaitWhileInactive();
  if (g_input.directInput) return true;
  if (g_system.closeState != 0) return true;  // ending: read what is left
  *result = StartDirectInput();
  return false;
}

void StopVibrationOf(int index) {
  if (index < 0 || index >= g_input.padCount) return;
  PadRecord& pad = g_input.pads[index];
  if (!pad.device || !pad.constantEffect || !pad.vibrationOn) return;
  pad.vibrationOn = 0;
  // Power goes back to the 10000 that AddJoypad sets, so the next vibration starts from full.
  pad.vibrationPower = 10000;
  RefreshPadEffects();
}

}  // namespace

int MapWinmmAxis(std::uint32_t position) {
  int p = static_cast<int>(position > 65535 ? 65535 : position);
  // The lower quarter maps to -1000..0 and the middle half reads 0. For example, 0 gives -1000,
  // 32768 gives 0, and 65535 gives (16383 × 1000) / 16383 = 1000.
  if (p < 16384) return (p - 16384) * 1000 / 16384;
  if (p <= 49152) return 0;
  // 16383 steps above the middle half so that full deflection reads 1000.
  return (p - 49152) * 1000 / 16383;
}

int StartDirectInput() {
  // The starting flag blocks re-entry from message pumping and device enumeration while start-up
  // runs.
  if (g_input.directInput || g_input.starting) return 0;
  // Keep the settings and the map across restarts, and the keys and the
  // frames' presses too: a graphics restart between a tap and the next
  // frame's readers must not lose the tap, nor turn a key held over it into
  // a new press when the next refresh finds it down. (Static: the record
  // is large.)
  static InputState kept;
  kept = g_input;
  std::memset(&g_input, 0, sizeof g_input);
  g_input.useWinmmPads = kept.useWinmmPads;
  g_input.noEffects = kept.noEffects;
  g_input.keyboardThroughDirectInput = kept.keyboardThroughDirectInput;
  g_input.padMapDefaultsSet = kept.padMapDefaultsSet;
  std::memcpy(g_input.keyToPadMap, kept.keyToPadMap, sizeof g_input.keyToPadMap);
  std::memcpy(g_input.keyState, kept.keyState, sizeof g_input.keyState);
  std::memcpy(g_input.framePressed, kept.framePressed, sizeof g_input.framePressed);
  std::memcpy(g_input.carriedPressed, kept.carriedPressed, sizeof g_input.carriedPressed);
  std::memcpy(g_input.frameLooked, kept.frameLooked, sizeof g_input.frameLooked);
  std::memcpy(g_input.frameUnread, kept.frameUnread, sizeof g_input.frameUnread);
  g_input.frameStarting = kept.frameStarting;
  // Set after the kept fields are copied back, so a start-up that fails leaves none of the old
  // devices in g_input.
  g_input.starting = 1;
  int result = 0;

  // useWinmmPads is kept across restarts, so once DirectInput has failed or been turned off, later
  // starts go straight to the WinMM path.
  if (!g_input.useWinmmPads) {
    WriteLog(SJIS("DirectInput関係初期化処理\n"));
    IndentLog();
    WriteLog(SJIS("DirectInput7 の取得中... "));
    void* object = nullptr;
    // Version 7 is tried first. Version 8 is tried only when creating or initializing version 7
    // fails.
    HRESULT hr = CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                                  &object);
    if (FAILED(hr)) {
      WriteLog(SJIS("取得に失敗。\n"));
      WriteLogFormat(SJIS("エラーコード 0x%x"), static_cast<unsigned>(hr));
      object = nullptr;
    } else {
      WriteLog(SJIS("成功\n"));
      IndentLog();
      WriteLog(SJIS("引き続き初期化処理... "));
      auto* di7 = static_cast<IDirectInput7A*>(object);
      if (FAILED(di7->Initialize(g_system.instance, 0x700))) {
        WriteLog(SJIS("初期化に失敗。"));
        di7->Release();
        object = nullptr;
      } else {
        WriteLog(SJIS("初期化成功\n"));
      }
    }
    if (!object) {
      WriteLog(SJIS("DirectInput8 の取得を試みます..."));
      hr = CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput8A, &object);
      if (FAILED(hr)) {
        WriteLog(SJIS("取得に失敗。"));
        object = nullptr;
      } else {
        auto* di8 = static_cast<IDirectInput8A*>(object);
        if (FAILED(di8->Initialize(g_system.instance, 0x800))) {
          WriteLog(SJIS("初期化に失敗。"));
          di8->Release();
          object = nullptr;
        } else {
          WriteLog(SJIS("初期化成功\n"));
          g_input.directInput8 = 1;
        }
      }
    }
    if (!object) {
      WriteLog(SJIS("DirectInput を使用しません。\n"));
      UnindentLog();
      // With neither version available, the WinMM block below runs instead.
      g_input.useWinmmPads = 1;
    } else {
      g_input.directInput = object;
      UnindentLog();
      if (g_system.mainWindow) BringWindowToTop(g_system.mainWindow);
      // Messages are pumped before the devices are set up. Mouse and keyboard failures end the
      // program through FailDeviceStart, while a joypad that fails is only left out.
      PumpMessagesUnlocked();
      SetupJoypads();

      WriteLog(SJIS("マウスデバイスの初期化... "));
      g_input.mouse = CreateInputDevice(GUID_SysMouse);
      if (!g_input.mouse) FailDeviceStart("マウスデバイスの取得に失敗しました");
      if (FAILED(g_input.mouse->SetDataFormat(&c_dfDIMouse2)))
        FailDeviceStart("マウスデバイスのデータ形式の設定に失敗しました");
      if (FAILED(g_input.mouse->SetCooperativeLevel(g_system.mainWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
        FailDeviceStart("マウスデバイスの協調レベルの設定に失敗しました");
      WriteLog(SJIS("初期化成功\n"));

      WriteLog(SJIS("キーボードデバイスの初期化... "));
      g_input.keyboard = CreateInputDevice(GUID_SysKeyboard);
      if (!g_input.keyboard) FailDeviceStart("キーボードデバイスの取得に失敗しました");
      if (FAILED(g_input.keyboard->SetDataFormat(&c_dfDIKeyboard)))
        FailDeviceStart("キーボードデバイスのデータ形式の設定に失敗しました");
      if (FAILED(g_input.keyboard->SetCooperativeLevel(g_system.mainWindow,
                                                       DISCL_NONEXCLUSIVE | DISCL_BACKGROUND)))
        FailDeviceStart("キーボードデバイスの協調レベルの設定に失敗しました");
      // The keyboard keeps a buffer of 100 events.
      DIPROPDWORD buffer{};
      buffer.diph = {sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE};
      buffer.dwData = 100;
      if (FAILED(g_input.keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
        WriteLog(SJIS("キーボードのプロパティ設定に失敗しました\n"));
      // A manual-reset event, so UpdateKeyboardState has to reset it after each read.
      g_input.keyboardEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      hr = g_input.keyboard->SetEventNotification(g_input.keyboardEvent);
      if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        WriteLog(SJIS("キーボードイベントのセットアップが失敗しました\n"));
        // A failed notification only makes start-up return -1. The keyboard is still acquired and
        // used.
        result = -1;
      }
      // Acquire is tried a second time before the failure is fatal.
      if (FAILED(g_input.keyboard->Acquire()) && FAILED(g_input.keyboard->Acquire()))
        FailDeviceStart("キーボードデバイスの取得に失敗しました");
      WriteLog(SJIS("初期化成功\n"));
      // Stamping the time means a keyboard refresh in the same millisecond waits for the event.
      g_input.lastKeyboardRefreshMs = timeGetTime();
      UnindentLog();
      WriteLog(SJIS("DirectInput 関連の初期化は正常に終了しました\n"));
    }
  }

  if (!g_input.directInput) {
    IndentLog();
    int found = 0;
    // Pad ids are counted until the first one WinMM does not report. Each one found records
    // whether it has both Z and R axes.
    for (; found < kMaxPads; ++found) {
      JOYCAPSA caps{};
      if (joyGetDevCapsA(static_cast<UINT_PTR>(found), &caps, sizeof caps) != JOYERR_NOERROR) break;
      g_input.pads[found].hasZAndR =
          (caps.wCaps & (JOYCAPS_HASZ | JOYCAPS_HASR)) == (JOYCAPS_HASZ | JOYCAPS_HASR);
    }
    WriteLogFormat(SJIS("パッドの数は %d 個です"), found);
    UnindentLog();
    g_input.directInput = kInputWithoutDirectInput;
    WriteLog(SJIS("入力関連の初期化をしました\n"));
    // padCount is set to kMaxPads whatever the count found, so every pad index is read through
    // joyGetPosEx.
    g_input.padCount = kMaxPads;
  }

  if (!g_input.padMapDefaultsSet) SetPadMapDefaults();
  g_input.starting = 0;
  return result;
}

int EndDirectInput() {
  if (!g_input.directInput) return 0;
  // Without DirectInput there is nothing to release. Clearing the pointer makes the next public
  // call start input again.
  if (g_input.directInput == kInputWithoutDirectInput) {
    WriteLog(SJIS("入力関連の終了処理... 完了\n"));
    g_input.directInput = nullptr;
    return 0;
  }
  WriteLog(SJIS("DirectInput 関連の終了処理... 完了\n"));
  ReleaseJoypads();
  if (g_input.keyboard) {
    g_input.keyboard->Unacquire();
    g_input.keyboard->Release();
    g_input.keyboard = nullptr;
  }
  if (g_input.keyboardEvent) CloseHandle(g_input.keyboardEvent);
  g_input.keyboardEvent = nullptr;
  if (g_input.mouse) {
    g_input.mouse->Unacquire();
    g_input.mouse->Release();
    g_input.mouse = nullptr;
  }
  ReleaseDirectInputObject();
  g_input.directInput = nullptr;
  return 0;
}

int SetupJoypads() {
  // Old pads are released first, because AddJoypad refills the records from index 0.
  ReleaseJoypads();
  WriteLog(SJIS("ジョイパッドの初期化... \n"));
  g_input.padCount = 0;
  if (g_input.directInput8)
    static_cast<IDirectInput8A*>(g_input.directInput)
        ->EnumDevices(DI8DEVCLASS_GAMECTRL, AddJoypad, nullptr, DIEDFL_ATTACHEDONLY);
  else
    static_cast<IDirectInput7A*>(g_input.directInput)
        ->EnumDevices(DIDEVTYPE_JOYSTICK, AddJoypad, nullptr, DIEDFL_ATTACHEDONLY);
  WriteLog(SJIS("ジョイパッドの初期化は正常に終了しました\n"));
  return 0;
}

BOOL WINAPI AddJoypad(const DIDEVICEINSTANCEA* instance, void* /*context*/) {
  // At most kMaxPads pads are kept. Enumeration stops once they are full.
  if (g_input.padCount >= kMaxPads) return DIENUM_STOP;
  WriteLog(SJIS("入力装置を見つけました\n"));
  IDirectInputDevice7A* device = CreateInputDevice(instance->guidInstance);
  if (!device) {
    WriteLog(SJIS("入力装置の取得に失敗しました\n"));
    return DIENUM_CONTINUE;
  }
  // The new pad is built in the first unused record. padCount only grows after every step has
  // succeeded.
  PadRecord& pad = g_input.pads[g_input.padCount];
  std::memset(&pad, 0, sizeof pad);
  DIDEVICEINSTANCEA info{};
  info.dwSize = sizeof info;
  device->GetDeviceInfo(&info);
  std::memcpy(pad.instanceName, info.tszInstanceName, sizeof pad.instanceName);
  std::memcpy(pad.productName, info.tszProductName, sizeof pad.productName);
  // The names are cut at index 259 so they are always terminated.
  pad.instanceName[259] = pad.productName[259] = 0;
  WriteLogFormat(SJIS("デバイスの登録名:%s"), pad.instanceName);
  WriteLogFormat(SJIS("デバイスの製品登録名:%s"), pad.productName);
  // Releases the device and zeroes the record without counting it, so the next device found reuses
  // the slot.
  auto drop = [&](const char* utf8) {
    device->Release();
    WriteLog(platform::Utf8ToCp932(utf8).c_str());
    std::memset(&pad, 0, sizeof pad);
    return DIENUM_CONTINUE;
  };
  if (FAILED(device->SetDataFormat(&c_dfDIJoystick)))
    return drop("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
  // A cooperative level that cannot be set is only logged. The pad is still used.
  if (FAILED(device->SetCooperativeLevel(g_system.mainWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
    WriteLog(SJIS("ジョイパッドデバイスの協調レベルの設定に失敗しました\n"));
  HRESULT hr = S_OK;
  SetAxisProperty(device, DIJOFS_X, true, &hr);
  if (FAILED(hr)) return drop("ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n");
  SetAxisProperty(device, DIJOFS_Y, true, &hr);
  if (FAILED(hr)) return drop("ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
  // Z and rotation axes may be missing. Their results are overwritten by the X dead-zone call, so
  // only X and Y can drop the pad.
  for (DWORD offset : {DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ}) SetAxisProperty(device, offset, true, &hr);
  SetAxisProperty(device, DIJOFS_X, false, &hr);
  if (FAILED(hr)) return drop("ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n");
  SetAxisProperty(device, DIJOFS_Y, false, &hr);
  if (FAILED(hr)) return drop("ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
  for (DWORD offset : {DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ}) SetAxisProperty(device, offset, false, &hr);

  // With noEffects set, both effect pointers stay null and RefreshPadEffects leaves this pad
  // silent.
  if (!g_input.noEffects) {
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    DIENVELOPE envelope = {sizeof(DIENVELOPE), 0, 500000, 0, 1000000};
    DIPERIODIC periodic = {10000, 0, 0, 1500000};
    DIEFFECT effect{};
    effect.dwSize = sizeof effect;
    effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    effect.dwDuration = INFINITE_DURATION;
    effect.dwGain = 10000;
    effect.dwTriggerButton = DIEB_NOTRIGGER;
    effect.cAxes = 2;
    effect.rgdwAxes = axes;
    effect.rglDirection = direction;
    effect.lpEnvelope = &envelope;
    effect.cbTypeSpecificParams = sizeof periodic;
    effect.lpvTypeSpecificParams = &periodic;
    // An effect that cannot be created is left null. RefreshPadEffects tests for null before
    // starting or stopping it.
    if (FAILED(device->CreateEffect(GUID_Sine, &effect, &pad.sineEffect, nullptr))) pad.sineEffect = nullptr;
    DICONSTANTFORCE force = {10000};
    effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    effect.lpEnvelope = nullptr;
    effect.cbTypeSpecificParams = sizeof force;
    effect.lpvTypeSpecificParams = &force;
    if (FAILED(device->CreateEffect(GUID_ConstantForce, &effect, &pad.constantEffect, nullptr))) {
      pad.constantEffect = nullptr;
      WriteLog(SJIS("周期的エフェクトの作成に失敗しました。\n"));
    }
  }
  pad.vibrationOn = 0;
  pad.vibrationPower = 10000;
  pad.constantPlaying = pad.sinePlaying = 0;
  // A manual-reset event like the keyboard's. UpdatePadState resets it after a read.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  hr = device->SetEventNotification(event);
  if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
    WriteLog(SJIS("ジョイパッドイベントのセットアップが失敗しました\n"));
    // The device and event are stored so ReleasePad can free them together with any effects
    // created above.
    pad.device = device;
    pad.event = event;
    ReleasePad(pad);
    return DIENUM_CONTINUE;
  }
  // The Acquire result is not checked. UpdatePadState acquires again when a read fails.
  device->Acquire();
  pad.device = device;
  pad.event = event;
  std::memset(&pad.state, 0, sizeof pad.state);
  ++g_input.padCount;
  WriteLog(SJIS("ジョイパッドの追加は正常に終了しました\n"));
  return g_input.padCount >= kMaxPads ? DIENUM_STOP : DIENUM_CONTINUE;
}

int ReleaseJoypads() {
  // Every record is checked, not just the first padCount, so a record left half-built is freed
  // too.
  for (PadRecord& pad : g_input.pads)
    if (pad.device || pad.event) ReleasePad(pad);
  g_input.padCount = 0;
  return 0;
}

void BeginKeyFrame() {
  for (int code = 0; code < 256; ++code)
    g_input.framePressed[code] = g_input.carriedPressed[code] | (g_input.frameUnread[code] ? 0x80 : 0);
  std::memset(g_input.carriedPressed, 0, sizeof g_input.carriedPressed);
  std::memset(g_input.frameUnread, 0, sizeof g_input.frameUnread);
  std::memset(g_input.frameLooked, 0, sizeof g_input.frameLooked);
  g_input.frameStarting = 1;
}

void EndKeyFrameStart() { g_input.frameStarting = 0; }

namespace {

// Takes a refreshed key state: every key that went down since the last one
// is a press the frame's readers must all see, even when the next refresh
// finds it up again (a tap whose down and up came in one pump).
void TakeKeyState(const BYTE* state) {
  for (int code = 0; code < 256; ++code) {
    // Only keys that went from up to down count as presses.
    if (!(state[code] & 0x80) || (g_input.keyState[code] & 0x80)) continue;
    g_input.framePressed[code] = 0x80;
    // Presses found while the frame is starting belong to this frame alone.
    if (g_input.frameStarting) continue;
    // A key a reader has already looked at is carried into the next frame, so that reader still
    // sees the press. An unread press waits for BeginKeyFrame, unless a later MarkLooked shows it
    // in this frame.
    if (g_input.frameLooked[code]) g_input.carriedPressed[code] = 0x80;
    else g_input.frameUnread[code] = 1;
  }
  std::memcpy(g_input.keyState, state, sizeof g_input.keyState);
}

// True when the key is held now or was pressed in this frame.
bool KeyDown(int code) { return ((g_input.keyState[code] | g_input.framePressed[code]) & 0x80) != 0; }

// A reader looks at the key: a press found before then is seen in this frame.
void MarkLooked(int code) {
  g_input.frameLooked[code] = 1;
  g_input.frameUnread[code] = 0;
}

}  // namespace

int UpdateKeyboardState() {
  // Pumping messages below can call back into readers. The flag turns such nested refreshes into
  // no-ops.
  if (g_input.refreshing) return 0;
  g_input.refreshing = 1;
  int result = 0;
  std::uint32_t now = timeGetTime();
  // Keys come from GetKeyboardState without DirectInput or without a keyboard device. They also do
  // when windowsVersion is 0x108 or more, unless keyboardThroughDirectInput is set.
  bool tableSource = g_input.directInput == kInputWithoutDirectInput || !g_input.keyboard ||
                     (g_system.windowsVersion >= 0x108 && !g_input.keyboardThroughDirectInput);
  if (!tableSource) {
    // The keyboard is read at most once per millisecond unless its event reports new input.
    if (now == g_input.lastKeyboardRefreshMs && !EventSignalled(g_input.keyboardEvent)) goto done;
    // A nonzero result from the message pump abandons the refresh.
    if (PumpMessagesUnlocked() != 0) goto done;
    // The pump may have ended input, so the device is checked again.
    if (!g_input.keyboard) goto done;
    BYTE state[256];
    if (FAILED(g_input.keyboard->GetDeviceState(256, state))) {
      // A read that fails gets one re-acquire and one retry. Otherwise the old state is kept.
      if (FAILED(g_input.keyboard->Acquire())) goto done;
      if (FAILED(g_input.keyboard->GetDeviceState(256, state))) goto done;
    }
    g_input.lastKeyboardRefreshMs = now;
    if (EventSignalled(g_input.keyboardEvent)) ResetEvent(g_input.keyboardEvent);
    // The device may not tell the two shift keys apart; the table does.
    BYTE table[256];
    GetKeyboardState(table);
    state[0x36] = table[VK_RSHIFT] & 0x80;
    TakeKeyState(state);
    result = 1;
  } else {
    // The table source is read only from the main thread.
    if (!MainThread()) goto done;
    if (now == g_input.lastKeyboardRefreshMs) goto done;
    g_input.lastKeyboardRefreshMs = now;
    if (PumpMessagesUnlocked() != 0) goto done;
    BYTE table[256];
    GetKeyboardState(table);
    BYTE state[256] = {};
    for (const VkKeyCodePair& pair : VkToKeyCodeTable) state[pair.keyCode] = table[pair.virtualKey];
    TakeKeyState(state);
    result = 1;
  }
done:
  g_input.refreshing = 0;
  return result;
}

int UpdatePadState(int padIndex) {
  if (padIndex < 0 || padIndex >= kMaxPads) return -1;
  PadRecord& pad = g_input.pads[padIndex];
  std::uint32_t now = timeGetTime();
  if (UsingDirectInput()) {
    if (!pad.device) return 0;
    // A DirectInput pad is read at most once per millisecond unless its event is set.
    if (now == pad.lastPollMs && !EventSignalled(pad.event)) return 0;
    pad.lastPollMs = now;
    pad.device->Poll();
    DIJOYSTATE state;
    if (FAILED(pad.device->GetDeviceState(sizeof state, &state))) {
      // -1 when message pumping asks to stop or input ends meanwhile. A failed re-acquire or
      // second read returns 0 and keeps the old state.
      if (PumpMessagesUnlocked() != 0 || !UsingDirectInput()) return -1;
      if (FAILED(pad.device->Acquire())) return 0;
      if (PumpMessagesUnlocked() != 0 || !UsingDirectInput()) return -1;
      if (FAILED(pad.device->GetDeviceState(sizeof state, &state))) return 0;
    }
    pad.state = state;
    if (EventSignalled(pad.event)) ResetEvent(pad.event);
    return 0;
  }
  // WinMM pads are also polled at most once per millisecond.
  if (now == pad.lastPollMs) return 0;
  pad.lastPollMs = now;
  JOYINFOEX info{};
  info.dwSize = sizeof info;
  info.dwFlags = JOY_RETURNALL;
  // The state is cleared first, so a pad that cannot be read reports nothing pressed.
  std::memset(&pad.state, 0, sizeof pad.state);
  if (joyGetPosEx(static_cast<UINT>(padIndex), &info) != JOYERR_NOERROR) return 0;
  pad.state.lX = MapWinmmAxis(info.dwXpos);
  pad.state.lY = MapWinmmAxis(info.dwYpos);
  if (pad.hasZAndR) {
    pad.state.lZ = MapWinmmAxis(info.dwZpos);
    pad.state.lRz = MapWinmmAxis(info.dwRpos);
  }
  // The low 24 button bits are stored the way DirectInput reports a pressed button (0x80).
  for (int b = 0; b < 24; ++b) pad.state.rgbButtons[b] = (info.dwButtons >> b) & 1 ? 0x80 : 0;
  return 0;
}

namespace {

int LookAtKey(int keyCode, bool withFramePresses) {
  int started = 0;
  if (!InputReady(&started)) return started;
  // While the program is closing and input is already gone, keys read 0.
  if (!g_input.directInput) return 0;
  if (keyCode < 0 || keyCode > 255) return 0;
  UpdateKeyboardState();
  // Marking the key looked lets a press found later in this frame carry into the next one.
  MarkLooked(keyCode);
  // CheckKeyDown also reports a press from this frame that has already been released. CheckKeyHeld
  // reports only the current state.
  if (withFramePresses) return KeyDown(keyCode) ? 1 : 0;
  return (g_input.keyState[keyCode] & 0x80) ? 1 : 0;
}

}  // namespace

int CheckKeyDown(int keyCode) { return LookAtKey(keyCode, true); }

int CheckKeyHeld(int keyCode) { return LookAtKey(keyCode, false); }

int ReadPadInput(int inputType) {
  int started = 0;
  if (!InputReady(&started)) return started;
  // The low bits name the pad from 1 upward, and kPadKeyboard adds the key map. For example,
  // kPadKeyboard|1 reads pad 0 and map row 0, while kPadKeyboard alone gives index -1, which reads
  // keys only.
  int index = (inputType & ~kPadKeyboard) - 1;
  bool keyboard = (inputType & kPadKeyboard) != 0;
  // With pads present, a pad type outside the pads reads 0. When padCount is 0 this test is
  // skipped and the checks below decide.
  if (g_input.padCount != 0 && !keyboard && (index < -1 || index >= g_input.padCount)) return 0;
  int result = 0;
  if (index >= 0 && index < g_input.padCount) {
    UpdatePadState(index);
    const DIJOYSTATE& s = g_input.pads[index].state;
    // Left, right, up and down become bits 1, 2, 3 and 0. Button b becomes bit b + 4.
    if (s.lX < 0) result |= 0x2;
    if (s.lX > 0) result |= 0x4;
    if (s.lY < 0) result |= 0x8;
    if (s.lY > 0) result |= 0x1;
    for (int b = 0; b < 24; ++b)
      if (s.rgbButtons[b] & 0x80) result |= 1 << (b + 4);
  }
  if (keyboard) {
    // Rows outside the map (negative types, pads above 16) read no keys.
    int row = index == -1 ? 0 : index;
    if (row < 0 || row >= kMaxPads) return result;
    UpdateKeyboardState();
    for (int bit = 0; bit < kPadMapBits; ++bit) {
      // Each code in the entry is checked. Codes outside 0..255 are skipped.
      for (int code : g_input.keyToPadMap[row][bit]) {
        if (code < 0 || code >= 256) continue;
        MarkLooked(code);
        if (KeyDown(code)) result |= static_cast<int>(1u << bit);
      }
    }
  }
  return result;
}

int RefreshInputAcquire() {
  if (!UsingDirectInput()) return 0;
  for (int i = 0; i < g_input.padCount; ++i) {
    PadRecord& pad = g_input.pads[i];
    if (!pad.device) continue;
    // The device is unacquired before the cooperative level is changed, then acquired again. Pads
    // are exclusive in the foreground while the program is active and nonexclusive in the
    // background otherwise.
    pad.device->Unacquire();
    pad.device->SetCooperativeLevel(g_system.mainWindow, g_system.active
                                                             ? DISCL_EXCLUSIVE | DISCL_FOREGROUND
                                                             : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
    pad.device->Acquire();
  }
  if (g_input.keyboard) {
    g_input.keyboard->Unacquire();
    g_input.keyboard->Acquire();
  }
  return 0;
}

int ServicePadEffects() {
  if (!UsingDirectInput()) return 0;
  int now = GetClockMs();
  for (int i = 0; i < g_input.padCount; ++i) {
    PadRecord& pad = g_input.pads[i];
    // A vibration with a negative duration is never timed out here.
    if (!pad.device || !pad.vibrationOn || pad.vibrationDurationMs < 0) continue;
    if (now != pad.vibrationLastServiceMs) {
      // If the clock reads earlier than the last service, the step adds 0. For example, a last
      // service of 1000 and now 1016 add 16 ms played.
      if (now < pad.vibrationLastServiceMs) pad.vibrationLastServiceMs = now;
      pad.vibrationPlayedMs += now - pad.vibrationLastServiceMs;
      pad.vibrationLastServiceMs = now;
    }
    if (pad.vibrationPlayedMs >= pad.vibrationDurationMs) StopVibrationOf(i);
  }
  // Effects are refreshed for all pads after the timing pass, which also applies any stops made by
  // StopVibrationOf.
  return RefreshPadEffects();
}

int RefreshPadEffects() {
  if (!UsingDirectInput()) return 0;
  for (int i = 0; i < g_input.padCount; ++i) {
    PadRecord& pad = g_input.pads[i];
    if (g_system.active) {
      bool constant = pad.vibrationOn != 0;
      // The constant force plays whenever vibration is on. The sine plays too above power 5000.
      bool sine = pad.vibrationOn && pad.vibrationPower > 5000;
      // An effect is started or stopped only when its wanted state differs from the playing flag.
      if (pad.constantEffect && constant != (pad.constantPlaying != 0)) {
        if (constant) pad.constantEffect->Start(1, 0);
        else pad.constantEffect->Stop();
        pad.constantPlaying = constant;
      }
      if (pad.sineEffect && sine != (pad.sinePlaying != 0)) {
        if (sine) pad.sineEffect->Start(1, 0);
        else pad.sineEffect->Stop();
        pad.sinePlaying = sine;
      }
    } else {
      // While the program is inactive, both effects are stopped and marked not playing, so the
      // next active refresh starts them again.
      if (pad.constantPlaying && pad.constantEffect) pad.constantEffect->Stop();
      if (pad.sinePlaying && pad.sineEffect) pad.sineEffect->Stop();
      pad.constantPlaying = pad.sinePlaying = 0;
    }
  }
  return 0;
}

int StopPadVibration(int inputType) {
  int started = 0;
  if (!InputReady(&started)) return started;
  if (!UsingDirectInput()) return 0;
  // The keyboard flag is stripped and the pad number turned into an index. StopVibrationOf ignores
  // indexes outside the pads.
  StopVibrationOf((inputType & ~kPadKeyboard) - 1);
  return 0;
}

void SetWindowNoticeFlag1() { g_input.noticeFlag1 = 1; }
void ClearWindowNoticeFlag1() { g_input.noticeFlag1 = 0; }
void SetWindowNoticeFlag2() { g_input.noticeFlag2 = 1; }
void ClearWindowNoticeFlag2() { g_input.noticeFlag2 = 0; }
