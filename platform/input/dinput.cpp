// The DirectInput 7 and 8 objects and their devices. The keyboard reads the
// window layer's key state as the hardware has it now, with the keys pressed
// since the device's last look; the mouse and the joypads read the pad hub. Effects switch the pad's rumble.
#include "platform/dinput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "input/pad_hub.h"
#include "platform/win32.h"
#include "user/keyboard.h"

const DIDATAFORMAT c_dfDIKeyboard = {24, 16, 2, 256, 256, nullptr};
const DIDATAFORMAT c_dfDIMouse2 = {24, 16, 2, sizeof(DIMOUSESTATE2), 11, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {24, 16, 1, sizeof(DIJOYSTATE), 44, nullptr};

// Identifiers of our own; only their distinctness matters.
const CLSID CLSID_DirectInput = {0x7a1f0001, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 1}};
const CLSID CLSID_DirectInput8 = {0x7a1f0001, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectInput7A = {0x7a1f0002, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 7}};
const IID IID_IDirectInput8A = {0x7a1f0002, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 8}};
const IID IID_IDirectInputDevice7A = {0x7a1f0003, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 7}};
const IID IID_IDirectInputDevice8A = {0x7a1f0003, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 8}};
const GUID GUID_SysMouse = {0x7a1f0004, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 1}};
const GUID GUID_SysKeyboard = {0x7a1f0004, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 2}};
const GUID GUID_Joystick = {0x7a1f0004, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 3}};
const GUID GUID_XAxis = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 1}};
const GUID GUID_YAxis = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 2}};
const GUID GUID_ZAxis = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 3}};
const GUID GUID_RxAxis = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 4}};
const GUID GUID_RyAxis = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 5}};
const GUID GUID_RzAxis = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 6}};
const GUID GUID_Slider = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 7}};
const GUID GUID_Button = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 8}};
const GUID GUID_Key = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 9}};
const GUID GUID_POV = {0x7a1f0006, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 10}};
const GUID GUID_Sine = {0x7a1f0005, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 1}};
const GUID GUID_ConstantForce = {0x7a1f0005, 0x4d49, 0x11d0, {0x9a, 0x01, 0, 0, 0, 0, 0, 2}};

namespace platform::input {
namespace {

const IID kIidUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A joypad instance GUID carries its hub index in the last byte.
GUID PadInstanceGuid(int index) {
  GUID g = GUID_Joystick;
  g.Data4[6] = 0x50;
  g.Data4[7] = static_cast<BYTE>(index);
  return g;
}
int PadIndexOfGuid(REFGUID g) {
  GUID base = GUID_Joystick;
  base.Data4[6] = 0x50;
  base.Data4[7] = g.Data4[7];
  return g == base ? g.Data4[7] : -1;
}

// The DirectInput key code of a virtual key, 0 for none: its set-1 scan
// code, extended keys with 0x80. NumLock and Pause are the exceptions: the
// key messages mark NumLock extended and Pause not, while their key codes
// are the other way round (NumLock 0x45, Pause 0xC5).
int KeyCodeOfVirtualKey(int vk) {
  // NumLock and Pause are settled before the scan lookup, so the table's answer for them is never
  // used.
  if (vk == VK_NUMLOCK) return 0x45;
  if (vk == VK_PAUSE) return 0xC5;
  user::KeyScan scan = user::ScanOfVirtualKey(vk);
  if (scan.scan == 0) return 0;
  // The scan's high bit is masked off, so only `extended` can set 0x80: for example, scan 0x1C
  // with extended true gives key code 0x9C, and with extended false gives 0x1C.
  return (scan.scan & 0x7F) | (scan.extended ? 0x80 : 0);
}

// The keyboard as one reader sees it, by DirectInput key code (generic
// shift, control and alt are left out, their sided keys carry them): the keys down
// now, and the keys pressed since this reader's last look (`seen`, the
// press counts it took then, which this look updates). A key pressed and
// released between two looks, as after a slow frame, is only in `pressed`.
struct KeyboardLook {
  // 0x80 at each key code with a virtual key down now; several virtual keys can share one code,
  // and any one of them being down sets it.
  BYTE now[256];
  // 0x80 at each key code whose press count moved since the reader's last look, whether or not the
  // key is still down.
  BYTE pressed[256];
};

// `seen` is indexed by virtual key, not by key code, and has 256 entries; one ReadAsyncKeys call
// feeds the whole look, so `now` and `pressed` describe the same moment.
void LookAtKeyboard(std::uint32_t* seen, KeyboardLook* look) {
  user::AsyncKeys keys;
  user::ReadAsyncKeys(&keys);
  std::memset(look, 0, sizeof *look);
  for (int vk = 1; vk < 256; ++vk) {
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;
    const int code = KeyCodeOfVirtualKey(vk);
    if (code == 0) continue;
    if (keys.down[vk]) look->now[code] = 0x80;
    // The test is a change of count, not its size, so three taps between two looks read as a
    // single press, and a count that wraps still registers.
    if (keys.presses[vk] != seen[vk]) look->pressed[code] = 0x80;
    seen[vk] = keys.presses[vk];
  }
}

// One rumble request on one pad. Start and Stop ignore their arguments and only switch the hub's
// effect of this kind. Release switches the effect off first if it is still playing, so dropping
// the last reference stops the rumble. QueryInterface refuses every IID, IUnknown included.
class Effect final : public IDirectInputEffect {
 public:
  Effect(int pad, EffectKind kind) : pad_(pad), kind_(kind) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1, which is the reference handed back by CreateEffect.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      if (playing_) SetPadEffect(pad_, kind_, false);
      delete this;
    }
    return left;
  }
  HRESULT Start(DWORD, DWORD) override {
    playing_ = true;
    SetPadEffect(pad_, kind_, true);
    return DI_OK;
  }
  HRESULT Stop() override {
    playing_ = false;
    SetPadEffect(pad_, kind_, false);
    return DI_OK;
  }

 private:
  int pad_;
  EffectKind kind_;
  bool playing_ = false;
  std::atomic<ULONG> refs_{1};
};

enum class Kind { kKeyboard, kMouse, kPad };

// The defaults are a range of 0 to 65535 with no dead zone. `deadZone` is in ten-thousandths of
// full deflection, so 10000 is the whole travel (see ScaleAxis and SetProperty).
struct AxisSetting {
  LONG min = 0;
  LONG max = 65535;
  DWORD deadZone = 0;
};

// One object of a device: what EnumObjects lists and a data format binds.
enum class Source { kAxis, kButton, kPov, kKey, kMouseAxis, kMouseButton };
struct DeviceObject {
  const GUID* guid;
  DWORD type;    // DIDFT_* with the instance
  DWORD aspect;  // DIDOI_ASPECT*, 0 for none
  Source source;
  // For pad axes this is the slot 0 to 5 that indexes kAxisGuids, axes_ and PadSnapshot::axes. For
  // keys it is the key code, which is also the object's instance number.
  int index;  // axis slot, button, hat, key code
  std::string name;
};

// Where one object's value goes in the state of the current format.
struct Binding {
  // An index into the device's objects_, or kCentredPov for an optional hat the device lacks.
  int object;  // or kCentredPov
  DWORD offset;
};
constexpr int kCentredPov = -1;

// An axis slot indexes both arrays, and it is also the axis's instance number and its place (4 ×
// slot) in the standard joystick state.
const GUID* const kAxisGuids[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis,
                                   &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
const char* const kAxisNames[6] = {"X Axis", "Y Axis", "Z Axis", "X Rotation", "Y Rotation", "Z Rotation"};

// The DirectInput key codes the keyboard has, ascending.
std::vector<int> KeyCodes() {
  // Several virtual keys can map to one code; the flag array removes the duplicates, and scanning
  // it in order yields the codes ascending.
  bool have[256] = {};
  for (int vk = 1; vk < 256; ++vk) {
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;
    if (int code = KeyCodeOfVirtualKey(vk)) have[code] = true;
  }
  std::vector<int> codes;
  for (int k = 1; k < 256; ++k)
    if (have[k]) codes.push_back(k);
  return codes;
}

// Pad objects come in the order axes, buttons, then hat. This order is what BindFormat's first-fit
// search and EnumObjects see. The instance keeps the slot number, so a pad without Z lists X(0),
// Y(1), Rx(3) and so on. A pad gets at most 48 buttons and at most one hat, whatever the hub
// reports. The `pad` snapshot is only read for kPad.
std::vector<DeviceObject> ObjectsOf(Kind kind, const PadSnapshot& pad) {
  std::vector<DeviceObject> objects;
  switch (kind) {
    case Kind::kPad:
      for (int a = 0; a < 6; ++a) {
        // Without hasR all three rotation axes are skipped together, even if the pad has some of
        // them.
        if ((a == 2 && !pad.hasZ) || (a >= 3 && !pad.hasR)) continue;
        objects.push_back({kAxisGuids[a], DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(a), DIDOI_ASPECTPOSITION,
                           Source::kAxis, a, kAxisNames[a]});
      }
      for (int b = 0; b < pad.buttonCount && b < 48; ++b)
        objects.push_back({&GUID_Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(b), 0, Source::kButton, b,
                           "Button " + std::to_string(b)});
      for (int p = 0; p < pad.povCount && p < 1; ++p)
        objects.push_back({&GUID_POV, DIDFT_POV | DIDFT_MAKEINSTANCE(p), 0, Source::kPov, p, "Hat Switch"});
      break;
    case Kind::kKeyboard:
      for (int k : KeyCodes())
        objects.push_back({&GUID_Key, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(k), 0, Source::kKey, k,
                           "Key " + std::to_string(k)});
      break;
    case Kind::kMouse:
      objects.push_back({&GUID_XAxis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(0), DIDOI_ASPECTPOSITION,
                         Source::kMouseAxis, 0, "X Axis"});
      objects.push_back({&GUID_YAxis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(1), DIDOI_ASPECTPOSITION,
                         Source::kMouseAxis, 1, "Y Axis"});
      objects.push_back({&GUID_ZAxis, DIDFT_RELAXIS | DIDFT_MAKEINSTANCE(2), DIDOI_ASPECTPOSITION,
                         Source::kMouseAxis, 2, "Wheel"});
      for (int b = 0; b < 3; ++b)
        objects.push_back({&GUID_Button, DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(b), 0, Source::kMouseButton, b,
                           "Button " + std::to_string(b)});
      break;
  }
  return objects;
}

// The places of the standard formats' objects.
std::vector<Binding> StandardBindings(const std::vector<DeviceObject>& objects) {
  // The offsets are fixed: axis slot a goes to 4a, so Rz is at 20. The hat goes to 32, and button
  // b to 48 + b; for example, button 5 lands at 53. Pad buttons 32 to 47 are listed but get no
  // binding, because the standard joystick state has room for 32. A key sits at its own code. The
  // mouse axes go to 0, 4 and 8, and its buttons to 12 + b.
  std::vector<Binding> bindings;
  for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
    const DeviceObject& o = objects[i];
    switch (o.source) {
      case Source::kAxis: bindings.push_back({i, static_cast<DWORD>(4 * o.index)}); break;
      case Source::kPov: bindings.push_back({i, static_cast<DWORD>(32 + 4 * o.index)}); break;
      case Source::kButton:
        if (o.index < 32) bindings.push_back({i, static_cast<DWORD>(48 + o.index)});
        break;
      case Source::kKey: bindings.push_back({i, static_cast<DWORD>(o.index)}); break;
      case Source::kMouseAxis: bindings.push_back({i, static_cast<DWORD>(4 * o.index)}); break;
      case Source::kMouseButton: bindings.push_back({i, static_cast<DWORD>(12 + o.index)}); break;
    }
  }
  return bindings;
}

// Axes and hats fill a 4-byte LONG or DWORD and must be 4-aligned; buttons and keys take one byte
// anywhere. BindFormat uses this for its bounds checks.
bool IsFourBytes(Source s) { return s == Source::kAxis || s == Source::kPov || s == Source::kMouseAxis; }

// Binds every entry of a caller's format to the first free object it
// accepts. An entry that finds none fails the format unless it is optional.
// Every entry must lie inside the state it describes.
HRESULT BindFormat(LPCDIDATAFORMAT format, const std::vector<DeviceObject>& objects,
                   std::vector<Binding>* out) {
  // The size limits are checked before dwNumObjs entries are walked. The state must be a whole
  // number of DWORDs, because 4-byte values may sit at any 4-aligned offset.
  constexpr DWORD kMaxDataSize = 1u << 16, kMaxObjects = 1024;
  if (format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || format->dwDataSize == 0 ||
      format->dwDataSize % 4 != 0 || format->dwDataSize > kMaxDataSize || format->dwNumObjs > kMaxObjects ||
      (format->dwNumObjs > 0 && !format->rgodf))
    return DIERR_INVALIDPARAM;
  const auto* entries = static_cast<const DIOBJECTDATAFORMAT*>(format->rgodf);
  std::vector<bool> used(objects.size(), false);
  out->clear();
  // Entries are matched in order, each taking the first unused object that fits. An earlier loose
  // entry, such as any axis, can therefore claim an object that a later, more specific entry
  // needed, and make that entry fail.
  for (DWORD e = 0; e < format->dwNumObjs; ++e) {
    const DIOBJECTDATAFORMAT& entry = entries[e];
    DWORD wantType = DIDFT_GETTYPE(entry.dwType);
    bool anyInstance = (entry.dwType & DIDFT_INSTANCEMASK) == DIDFT_ANYINSTANCE;
    DWORD wantAspect = entry.dwFlags & DIDOI_ASPECTMASK;
    int found = -1;
    for (int i = 0; i < static_cast<int>(objects.size()) && found < 0; ++i) {
      const DeviceObject& o = objects[i];
      if (used[i]) continue;
      // A null pguid accepts any object GUID.
      if (entry.pguid && !(*entry.pguid == *o.guid)) continue;
      // A type of 0 accepts any object type; otherwise the entry's type bits and the object's type
      // bits only need to overlap.
      if (wantType != 0 && (wantType & DIDFT_GETTYPE(o.type)) == 0) continue;
      if (!anyInstance && DIDFT_GETINSTANCE(entry.dwType) != DIDFT_GETINSTANCE(o.type)) continue;
      if (wantAspect != 0 && wantAspect != o.aspect) continue;
      found = i;
    }
    if (found < 0) {
      if (!(entry.dwType & DIDFT_OPTIONAL)) return DIERR_INVALIDPARAM;
      // A hat the device lacks reads centred.
      if (wantType == DIDFT_POV) {
        // The offset is compared before the subtraction, so the size check cannot wrap. For
        // example, with a data size of 80, offset 76 passes, 78 fails alignment, and 80 fails the
        // range check.
        if (entry.dwOfs % 4 != 0 || entry.dwOfs >= format->dwDataSize || format->dwDataSize - entry.dwOfs < 4)
          return DIERR_INVALIDPARAM;
        // GetDeviceState writes 0xFFFFFFFF here, so the missing hat reads centred.
        out->push_back({kCentredPov, entry.dwOfs});
      }
      // An optional entry of any other type that matches nothing is simply dropped, and its bytes
      // stay zero.
      continue;
    }
    bool four = IsFourBytes(objects[found].source);
    if (entry.dwOfs >= format->dwDataSize || format->dwDataSize - entry.dwOfs < (four ? 4u : 1u) ||
        (four && entry.dwOfs % 4 != 0))
      return DIERR_INVALIDPARAM;
    // Marking the object used means no two entries can bind the same object.
    used[found] = true;
    out->push_back({found, entry.dwOfs});
  }
  return DI_OK;
}

// Keyboard, mouse and pad share this one class. The object list is fixed at construction from a
// pad snapshot taken then. The expected order is SetDataFormat, then SetCooperativeLevel, then
// Acquire, and only then GetDeviceState, GetDeviceData or Poll. CheckAcquired drops the
// acquisition when the pad or the foreground is lost.
class Device final : public IDirectInputDevice7A {
 public:
  Device(Kind kind, int pad) : kind_(kind), pad_(pad) {
    PadSnapshot snapshot;
    // Keyboard and mouse pass a default snapshot, which ObjectsOf ignores for those kinds.
    if (kind_ == Kind::kPad) ReadPad(pad_, &snapshot);
    objects_ = ObjectsOf(kind_, snapshot);
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    // All three IIDs get the same pointer, so a version 8 caller is served through the
    // IDirectInputDevice7A methods.
    if (iid == kIidUnknown || iid == IID_IDirectInputDevice7A || iid == IID_IDirectInputDevice8A) {
      AddRef();
      *out = static_cast<IDirectInputDevice7A*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Refused while acquired, because GetDeviceState reads bindings_ and dataSize_ on every call. A
  // standard format is recognised by its address, so a copy with the same bytes at another address
  // takes the custom path, and keyboards and mice then refuse it.
  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
    if (!format) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    const DIDATAFORMAT* standard = kind_ == Kind::kKeyboard ? &c_dfDIKeyboard
                                   : kind_ == Kind::kMouse  ? &c_dfDIMouse2
                                                            : &c_dfDIJoystick;
    if (format == standard) {
      bindings_ = StandardBindings(objects_);
      format_ = format;
      dataSize_ = format->dwDataSize;
      return DI_OK;
    }
    // Formats of the caller's own are read for joypads.
    if (kind_ != Kind::kPad || format == &c_dfDIKeyboard || format == &c_dfDIMouse2 ||
        format == &c_dfDIJoystick)
      return DIERR_INVALIDPARAM;
    // The binding is built into a local vector, so a format that fails to bind leaves the previous
    // format and bindings in place.
    std::vector<Binding> bindings;
    HRESULT hr = BindFormat(format, objects_, &bindings);
    if (FAILED(hr)) return hr;
    bindings_ = std::move(bindings);
    format_ = format;
    dataSize_ = format->dwDataSize;
    return DI_OK;
  }
  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) override {
    // Exactly one of exclusive or non-exclusive, and one of foreground or background, must be set.
    // A window is needed only for foreground or exclusive use; for example,
    // NONEXCLUSIVE|BACKGROUND accepts a null window.
    bool exclusive = flags & DISCL_EXCLUSIVE, shared = flags & DISCL_NONEXCLUSIVE;
    bool fore = flags & DISCL_FOREGROUND, back = flags & DISCL_BACKGROUND;
    if (exclusive == shared || fore == back) return DIERR_INVALIDPARAM;
    if ((fore || exclusive) && !IsWindow(hwnd)) return DIERR_INVALIDPARAM;
    foreground_ = fore;
    window_ = hwnd;
    if (kind_ == Kind::kPad) SetPadCooperation(pad_, flags);
    return DI_OK;
  }
  // The buffer size applies to every kind and can be set only for the whole device. Range and dead
  // zone apply only to pads; DIPH_DEVICE sets all six slots, including axes the pad does not have.
  HRESULT SetProperty(DIPROPGUID property, LPCDIPROPHEADER header) override {
    if (!header) return DIERR_INVALIDPARAM;
    if (property == DIPROP_BUFFERSIZE) {
      if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      bufferSize_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
      return DI_OK;
    }
    if (kind_ != Kind::kPad) return DIERR_UNSUPPORTED;
    if (property != DIPROP_RANGE && property != DIPROP_DEADZONE) return DIERR_UNSUPPORTED;
    int first = 0, last = 5;
    if (header->dwHow != DIPH_DEVICE) {
      int axis = AxisOfHeader(header);
      if (axis == kNotAnAxis) return DIERR_OBJECTNOTFOUND;
      if (axis == kUnsupported) return DIERR_UNSUPPORTED;
      first = last = axis;
    }
    if (property == DIPROP_RANGE) {
      if (header->dwSize != sizeof(DIPROPRANGE)) return DIERR_INVALIDPARAM;
      const auto* range = reinterpret_cast<const DIPROPRANGE*>(header);
      // A strictly increasing range keeps `half` in ScaleAxis positive.
      if (range->lMin >= range->lMax) return DIERR_INVALIDPARAM;
      for (int a = first; a <= last; ++a) axes_[a].min = range->lMin, axes_[a].max = range->lMax;
    } else {
      if (header->dwSize != sizeof(DIPROPDWORD)) return DIERR_INVALIDPARAM;
      DWORD dz = reinterpret_cast<const DIPROPDWORD*>(header)->dwData;
      if (dz > 10000) return DIERR_INVALIDPARAM;
      for (int a = first; a <= last; ++a) axes_[a].deadZone = dz;
    }
    return DI_OK;
  }
  // Range is readable only per object, never with DIPH_DEVICE. The dead zone cannot be read back,
  // and anything else gives DIERR_UNSUPPORTED.
  HRESULT GetProperty(DIPROPGUID property, LPDIPROPHEADER header) override {
    if (!header) return DIERR_INVALIDPARAM;
    if (property == DIPROP_BUFFERSIZE && header->dwHow == DIPH_DEVICE && header->dwSize == sizeof(DIPROPDWORD)) {
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = bufferSize_;
      return DI_OK;
    }
    if (property == DIPROP_RANGE && kind_ == Kind::kPad && header->dwHow != DIPH_DEVICE &&
        header->dwSize == sizeof(DIPROPRANGE)) {
      int axis = AxisOfHeader(header);
      if (axis == kNotAnAxis) return DIERR_OBJECTNOTFOUND;
      if (axis == kUnsupported) return DIERR_UNSUPPORTED;
      auto* range = reinterpret_cast<DIPROPRANGE*>(header);
      range->lMin = axes_[axis].min;
      range->lMax = axes_[axis].max;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }
  // Changes are not pushed: readers poll at most once a millisecond, which
  // is what the event would otherwise save them.
  HRESULT SetEventNotification(HANDLE event) override {
    if (acquired_) return DIERR_ACQUIRED;
    event_ = event;
    // Pads answer DI_POLLEDDEVICE to tell the caller it has to Poll or read the state itself.
    return kind_ == Kind::kPad ? DI_POLLEDDEVICE : DI_OK;
  }
  // A foreground device is only had while its window is the active one.
  HRESULT Acquire() override {
    // A data format is required first, because reading depends on it.
    if (!format_) return DIERR_INVALIDPARAM;
    if (kind_ == Kind::kPad && !Attached()) return DIERR_INPUTLOST;
    if (foreground_ && !WindowIsForeground()) return DIERR_OTHERAPPHASPRIO;
    // The resync happens only on the transition into the acquired state; acquiring an already
    // acquired keyboard keeps its queued events.
    if (!acquired_ && kind_ == Kind::kKeyboard) {
      // Presses from before the acquisition are not this device's to show.
      KeyboardLook look;
      LookAtKeyboard(seenPresses_, &look);
      // lastKeys_ starts at the current state, so keys already held at acquisition give no events.
      std::memcpy(lastKeys_, look.now, sizeof lastKeys_);
      events_.clear();
      overflowed_ = false;
    }
    acquired_ = true;
    return DI_OK;
  }
  // Unacquire keeps the queue; the keyboard's next Acquire clears it.
  HRESULT Unacquire() override {
    acquired_ = false;
    return DI_OK;
  }
  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    if (!data) return DIERR_INVALIDPARAM;
    HRESULT held = CheckAcquired();
    if (FAILED(held)) return held;
    switch (kind_) {
      case Kind::kKeyboard: {
        if (size != 256) return DIERR_INVALIDPARAM;
        // A key pressed since the last look reads down once, even when it
        // is up again: a tap between two reads is seen.
        KeyboardLook look;
        LookAtKeyboard(seenPresses_, &look);
        auto* out = static_cast<BYTE*>(data);
        for (int k = 0; k < 256; ++k) out[k] = look.now[k] | look.pressed[k];
        // This look has just consumed the presses through seenPresses_, so they are queued now;
        // otherwise a later GetDeviceData would not see them.
        QueueKeyChanges(look);
        return DI_OK;
      }
      case Kind::kMouse: {
        if (size != sizeof(DIMOUSESTATE2)) return DIERR_INVALIDPARAM;
        MouseSnapshot m = TakeMouse();
        DIMOUSESTATE2 state{};
        state.lX = m.dx;
        state.lY = m.dy;
        state.lZ = m.wheel;
        // Bit b of the snapshot's button mask becomes rgbButtons[b]; for example, a mask of 0b101
        // gives 0x80, 0 and 0x80 for the first three.
        for (int b = 0; b < 8; ++b) state.rgbButtons[b] = (m.buttons >> b) & 1 ? 0x80 : 0;
        std::memcpy(data, &state, sizeof state);
        return DI_OK;
      }
      case Kind::kPad: {
        // The caller's size must equal the format's dwDataSize exactly; for the standard format
        // that is sizeof(DIJOYSTATE).
        if (size != dataSize_) return DIERR_INVALIDPARAM;
        PadSnapshot pad;
        if (!ReadPad(pad_, &pad)) {
          // A pad that cannot be read loses its acquisition, and Acquire keeps failing with
          // DIERR_INPUTLOST for as long as ReadPad fails.
          acquired_ = false;
          return DIERR_INPUTLOST;
        }
        if (format_ == &c_dfDIJoystick) {
          DIJOYSTATE state{};
          LONG* axes[6] = {&state.lX, &state.lY, &state.lZ, &state.lRx, &state.lRy, &state.lRz};
          for (int a = 0; a < 6; ++a) *axes[a] = ScaleAxis(pad.axes[a], axes_[a]);
          // All four hats start centred, and only the first can carry the pad's direction; a
          // negative pov means centred.
          for (int p = 0; p < 4; ++p) state.rgdwPOV[p] = 0xFFFFFFFFu;
          if (pad.pov >= 0) state.rgdwPOV[0] = static_cast<DWORD>(pad.pov);
          for (int b = 0; b < 32; ++b) state.rgbButtons[b] = pad.buttons[b] ? 0x80 : 0;
          std::memcpy(data, &state, sizeof state);
          return DI_OK;
        }
        auto* bytes = static_cast<BYTE*>(data);
        // The state is zeroed first, so bytes that no binding covers read as 0, and unbound axes
        // read 0 rather than their centre.
        std::memset(bytes, 0, size);
        for (const Binding& b : bindings_) {
          if (b.object == kCentredPov) {
            std::memset(bytes + b.offset, 0xFF, 4);
            continue;
          }
          const DeviceObject& o = objects_[b.object];
          if (o.source == Source::kButton) {
            bytes[b.offset] = pad.buttons[o.index] ? 0x80 : 0;
            continue;
          }
          // Only axes and the hat reach this point, since pads have no key or mouse objects. An
          // axis LONG is stored as its DWORD bit pattern, so a negative range value keeps its sign
          // when read back as a LONG.
          DWORD value = o.source == Source::kAxis
                            ? static_cast<DWORD>(ScaleAxis(pad.axes[o.index], axes_[o.index]))
                            : (pad.pov < 0 ? 0xFFFFFFFFu : static_cast<DWORD>(pad.pov));
          std::memcpy(bytes + b.offset, &value, 4);
        }
        return DI_OK;
      }
    }
    return DIERR_INVALIDPARAM;
  }
  HRESULT Poll() override {
    HRESULT held = CheckAcquired();
    if (FAILED(held)) return held;
    // S_FALSE tells keyboard and mouse callers that polling does nothing. Even for pads nothing is
    // fetched here; each GetDeviceState reads the hub.
    return kind_ == Kind::kPad ? DI_OK : DI_NOEFFECT_POLL;
  }
  HRESULT GetDeviceInfo(LPDIDEVICEINSTANCEA info) override {
    if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
    FillInstance(info);
    return DI_OK;
  }
  // The returned effect carries the one reference the caller must release. Of the DIEFFECT, only
  // its dwSize is looked at, and rumble must be present when the effect is created.
  HRESULT CreateEffect(REFGUID effect, LPCDIEFFECT params, LPDIRECTINPUTEFFECT* out,
                       IUnknown* outer) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (kind_ != Kind::kPad || !params || params->dwSize != sizeof(DIEFFECT)) return DIERR_INVALIDPARAM;
    PadSnapshot pad;
    if (!ReadPad(pad_, &pad) || !pad.rumble) return DIERR_UNSUPPORTED;
    if (effect == GUID_Sine) *out = new Effect(pad_, EffectKind::kSine);
    else if (effect == GUID_ConstantForce) *out = new Effect(pad_, EffectKind::kConstant);
    else return DIERR_UNSUPPORTED;
    return DI_OK;
  }
  // The counts come from the object list: keys and mouse buttons count as buttons. For example, a
  // pad without Z but with rotations, ten buttons and a hat gives 5 axes, 10 buttons and 1 POV. A
  // pad that cannot be read loses DIDC_ATTACHED but keeps DIDC_POLLEDDEVICE.
  HRESULT GetCapabilities(LPDIDEVCAPS caps) override {
    if (!caps || caps->dwSize != sizeof(DIDEVCAPS)) return DIERR_INVALIDPARAM;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwFlags = DIDC_ATTACHED;
    caps->dwDevType = kind_ == Kind::kKeyboard ? DIDEVTYPE_KEYBOARD
                      : kind_ == Kind::kMouse  ? DIDEVTYPE_MOUSE
                                               : DIDEVTYPE_JOYSTICK;
    if (kind_ == Kind::kPad) {
      PadSnapshot pad;
      if (!ReadPad(pad_, &pad)) caps->dwFlags = 0;
      caps->dwFlags |= DIDC_POLLEDDEVICE | (pad.rumble ? DIDC_FORCEFEEDBACK : 0);
    }
    for (const DeviceObject& o : objects_) {
      if (o.source == Source::kAxis || o.source == Source::kMouseAxis) ++caps->dwAxes;
      else if (o.source == Source::kPov) ++caps->dwPOVs;
      else ++caps->dwButtons;
    }
    return DI_OK;
  }
  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags) override {
    if (!callback) return DIERR_INVALIDPARAM;
    // The type filter works as in BindFormat: 0 lists everything, and any overlap of type bits
    // lets an object through.
    DWORD wantType = DIDFT_GETTYPE(flags);
    for (int i = 0; i < static_cast<int>(objects_.size()); ++i) {
      const DeviceObject& o = objects_[i];
      if (wantType != 0 && (wantType & DIDFT_GETTYPE(o.type)) == 0) continue;
      DIDEVICEOBJECTINSTANCEA info{};
      info.dwSize = sizeof info;
      info.guidType = *o.guid;
      // dwOfs is the object's place in the current format, or 0 when it has no binding.
      for (const Binding& b : bindings_)
        if (b.object == i) info.dwOfs = b.offset;
      info.dwType = o.type;
      info.dwFlags = o.aspect;
      // `info` is zeroed and at most size - 1 bytes are copied, so the name stays terminated even
      // when it is cut short.
      std::strncpy(info.tszName, o.name.c_str(), sizeof info.tszName - 1);
      if (callback(&info, ref) == DIENUM_STOP) break;
    }
    return DI_OK;
  }
  // Only a keyboard with a non-zero buffer size has buffered data. A fresh look is taken first, so
  // the queue includes changes up to this call. For example, with *count 10 and 3 events queued, 3
  // are copied and *count becomes 3. With DIGDD_PEEK the events and the overflow flag both stay.
  HRESULT GetDeviceData(DWORD objectDataSize, LPDIDEVICEOBJECTDATA data, DWORD* count,
                        DWORD flags) override {
    if (!count || objectDataSize != sizeof(DIDEVICEOBJECTDATA)) return DIERR_INVALIDPARAM;
    if (kind_ != Kind::kKeyboard || bufferSize_ == 0) return DIERR_NOTBUFFERED;
    HRESULT held = CheckAcquired();
    if (FAILED(held)) return held;
    KeyboardLook look;
    LookAtKeyboard(seenPresses_, &look);
    QueueKeyChanges(look);
    std::size_t n = std::min<std::size_t>(*count, events_.size());
    // A null `data` still reports how many events are pending, up to *count, and without PEEK it
    // also discards them.
    if (data) std::copy(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n), data);
    if (!(flags & DIGDD_PEEK)) events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
    *count = static_cast<DWORD>(n);
    HRESULT hr = overflowed_ ? DI_BUFFEROVERFLOW : DI_OK;
    if (!(flags & DIGDD_PEEK)) overflowed_ = false;
    return hr;
  }

  void FillInstance(DIDEVICEINSTANCEA* info) const {
    // The caller's dwSize is kept and everything else is zeroed, so fields that are not set read
    // as zero.
    DWORD size = info->dwSize;
    std::memset(info, 0, sizeof *info);
    info->dwSize = size;
    if (kind_ == Kind::kPad) {
      PadSnapshot pad;
      ReadPad(pad_, &pad);
      FillPadInstance(pad_, pad, info);
      return;
    }
    const char* name = kind_ == Kind::kKeyboard ? "Keyboard" : "Mouse";
    info->guidInstance = info->guidProduct = kind_ == Kind::kKeyboard ? GUID_SysKeyboard : GUID_SysMouse;
    info->dwDevType = kind_ == Kind::kKeyboard ? DIDEVTYPE_KEYBOARD : DIDEVTYPE_MOUSE;
    std::strncpy(info->tszInstanceName, name, 259);
    std::strncpy(info->tszProductName, name, 259);
  }

  // This is static so Enumerate can describe pads without creating a Device.
  static void FillPadInstance(int index, const PadSnapshot& pad, DIDEVICEINSTANCEA* info) {
    info->guidInstance = PadInstanceGuid(index);
    info->guidProduct = GUID_Joystick;
    info->dwDevType = DIDEVTYPE_JOYSTICK;
    std::strncpy(info->tszInstanceName, pad.instanceName.c_str(), 259);
    std::strncpy(info->tszProductName, pad.productName.c_str(), 259);
  }

 private:
  static constexpr HRESULT DI_NOEFFECT_POLL = S_FALSE;
  static constexpr int kNotAnAxis = -1;
  static constexpr int kUnsupported = -2;

  // Only whether the hub can read the pad matters here; the snapshot is thrown away.
  bool Attached() const {
    PadSnapshot pad;
    return ReadPad(pad_, &pad);
  }

  bool WindowIsForeground() const {
    HWND front = GetForegroundWindow();
    return front != nullptr && front == window_;
  }

  // Not acquired, or a foreground device whose window went to the back
  // (which also takes the device away).
  HRESULT CheckAcquired() {
    // Once the foreground window changes, the acquisition is dropped, so the caller must call
    // Acquire again after getting the focus back.
    if (!acquired_) return DIERR_NOTACQUIRED;
    if (foreground_ && !WindowIsForeground()) {
      acquired_ = false;
      return DIERR_INPUTLOST;
    }
    return DI_OK;
  }

  // The axis slot a by-offset or by-id header names.
  int AxisOfHeader(LPCDIPROPHEADER header) const {
    // The standard joystick format names all six axes by their place.
    if (header->dwHow == DIPH_BYOFFSET && (!format_ || format_ == &c_dfDIJoystick)) {
      if (header->dwObj % 4 != 0 || header->dwObj > DIJOFS_RZ) return kNotAnAxis;
      return static_cast<int>(header->dwObj / 4);
    }
    for (const Binding& b : bindings_) {
      if (b.object == kCentredPov) continue;
      const DeviceObject& o = objects_[b.object];
      if (o.source != Source::kAxis) continue;
      if (header->dwHow == DIPH_BYOFFSET && b.offset == header->dwObj) return o.index;
    }
    if (header->dwHow == DIPH_BYOFFSET) return kNotAnAxis;
    if (header->dwHow != DIPH_BYID) return kUnsupported;
    for (const DeviceObject& o : objects_)
      if ((o.type & 0x00FFFFFFu) == (header->dwObj & 0x00FFFFFFu)) return o.source == Source::kAxis ? o.index : kNotAnAxis;
    return kNotAnAxis;
  }

  // Key changes since the last look become buffered events; when the
  // buffer is full the newest are lost and the next read says so. A key
  // pressed since the last look that is back where it was went both ways:
  // a tap gives its press and its release, a release and press again of a
  // held key both of those.
  void QueueKeyChanges(const KeyboardLook& look) {
    if (bufferSize_ == 0) {
      // Without a buffer, only the last state is tracked, so a buffer enabled later does not
      // replay old changes.
      std::memcpy(lastKeys_, look.now, 256);
      return;
    }
    for (int k = 0; k < 256; ++k) {
      if (look.now[k] == lastKeys_[k]) {
        if (look.pressed[k]) {
          // The key was in the same state at both looks but was pressed in between. For example,
          // up before and up now gives a down event (0x80) then an up (0); down before and down
          // now gives an up then a down.
          QueueKeyEvent(k, static_cast<BYTE>(lastKeys_[k] ^ 0x80));
          QueueKeyEvent(k, lastKeys_[k]);
        }
        continue;
      }
      // The state changed, so one event with the new state is queued, and lastKeys_ follows it.
      lastKeys_[k] = look.now[k];
      QueueKeyEvent(k, look.now[k]);
    }
  }
  void QueueKeyEvent(int key, BYTE state) {
    // When the queue is full, the new event is dropped rather than an old one, and overflowed_
    // makes the next non-peek read return DI_BUFFEROVERFLOW.
    if (events_.size() >= bufferSize_) {
      overflowed_ = true;
      return;
    }
    DIDEVICEOBJECTDATA e{};
    // The key code is also the key's offset in the standard keyboard state, since StandardBindings
    // puts each key at its own code.
    e.dwOfs = static_cast<DWORD>(key);
    e.dwData = state;
    e.dwTimeStamp = GetTickCount();
    e.dwSequence = ++sequence_;
    events_.push_back(e);
  }

  // Device units (-32768 ... 32767) to the set range with the dead zone
  // around the middle; full deflection reaches the ends of the range.
  static LONG ScaleAxis(int raw, const AxisSetting& s) {
    // Negative and positive values use different divisors, so -32768 and 32767 both reach exactly
    // ±1. With a range of 0 to 65535 and no dead zone, these give 0 and 65535, and a raw value of
    // 0 rounds from 32767.5 up to 32768. With a dead zone of 2000, raw 16384 (f ≈ 0.5) gives g =
    // (0.5 - 0.2) / 0.8 = 0.375, which is 375 on a range of -1000 to 1000. A dead zone of 10000
    // reads every value as the centre.
    double f = raw < 0 ? raw / 32768.0 : raw / 32767.0;
    double mag = std::fabs(f), dz = s.deadZone / 10000.0;
    double g = mag <= dz ? 0.0 : (dz >= 1.0 ? 1.0 : (mag - dz) / (1.0 - dz));
    double half = (static_cast<double>(s.max) - s.min) / 2.0;
    double centre = (static_cast<double>(s.max) + s.min) / 2.0;
    double v = centre + (f < 0 ? -g : g) * half;
    return static_cast<LONG>(std::lround(v));
  }

  Kind kind_;
  int pad_;
  std::atomic<ULONG> refs_{1};
  // After SetDataFormat this is only compared by address; bindings_ and dataSize_ hold everything
  // that reading needs.
  const DIDATAFORMAT* format_ = nullptr;
  DWORD dataSize_ = 0;
  std::vector<DeviceObject> objects_;
  std::vector<Binding> bindings_;
  bool acquired_ = false;
  bool foreground_ = false;
  HWND window_ = nullptr;
  HANDLE event_ = nullptr;
  // This is indexed by axis slot 0 to 5, the same as the standard state and kAxisGuids.
  AxisSetting axes_[6];
  // 0 means unbuffered: GetDeviceData refuses, and QueueKeyChanges only tracks state.
  DWORD bufferSize_ = 0;
  // The per-key-code state last turned into events, or last seen when unbuffered; it is compared
  // against each new look.
  BYTE lastKeys_[256] = {};
  std::uint32_t seenPresses_[256] = {};  // the key presses this device last looked at
  std::deque<DIDEVICEOBJECTDATA> events_;
  bool overflowed_ = false;
  // Incremented for each queued event, so dwSequence orders events across reads.
  DWORD sequence_ = 0;
};

HRESULT MakeDevice(REFGUID guid, Device** out) {
  *out = nullptr;
  // Keyboard and mouse are always created. A pad GUID must decode to an index and be readable at
  // this moment, or the call gives DIERR_DEVICENOTREG with *out null.
  if (guid == GUID_SysKeyboard) *out = new Device(Kind::kKeyboard, -1);
  else if (guid == GUID_SysMouse) *out = new Device(Kind::kMouse, -1);
  else {
    int index = PadIndexOfGuid(guid);
    PadSnapshot pad;
    if (index < 0 || !ReadPad(index, &pad)) return DIERR_DEVICENOTREG;
    *out = new Device(Kind::kPad, index);
  }
  return DI_OK;
}

HRESULT Enumerate(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref) {
  if (!callback) return DIERR_INVALIDPARAM;
  // A DIENUM_STOP from the callback ends the whole enumeration, and DI_OK is still returned.
  auto call = [&](DIDEVICEINSTANCEA& info) { return callback(&info, ref) != DIENUM_STOP; };
  // Type 0 lists everything: the mouse, then the keyboard, then the pads in hub order, skipping
  // any pad that cannot be read now. A temporary Device supplies the keyboard and mouse
  // descriptions.
  if (type == 0 || type == DIDEVTYPE_MOUSE || type == DIDEVTYPE_KEYBOARD) {
    for (Kind kind : {Kind::kMouse, Kind::kKeyboard}) {
      if (type != 0 && type != static_cast<DWORD>(kind == Kind::kMouse ? 2 : 3)) continue;
      Device d(kind, -1);
      DIDEVICEINSTANCEA info{};
      info.dwSize = sizeof info;
      d.FillInstance(&info);
      if (!call(info)) return DI_OK;
    }
  }
  if (type == 0 || type == DIDEVTYPE_JOYSTICK) {
    int count = PadCount();
    for (int i = 0; i < count; ++i) {
      PadSnapshot pad;
      if (!ReadPad(i, &pad)) continue;
      DIDEVICEINSTANCEA info{};
      info.dwSize = sizeof info;
      Device::FillPadInstance(i, pad, &info);
      if (!call(info)) return DI_OK;
    }
  }
  return DI_OK;
}

// One object class for both versions; `version8` tells which it was made as.
class Object final : public IDirectInput7A, public IDirectInput8A {
 public:
  // The version is fixed at creation and decides which interface QueryInterface will hand out.
  explicit Object(bool version8) : version8_(version8) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A version 7 object answers IUnknown and 7A; a version 8 object answers IUnknown and 8A.
    // IUnknown is always returned through the IDirectInput7A base.
    if (iid == kIidUnknown || (iid == IID_IDirectInput7A && !version8_)) {
      *out = static_cast<IDirectInput7A*>(this);
    } else if (iid == IID_IDirectInput8A && version8_) {
      *out = static_cast<IDirectInput8A*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Initialize(HINSTANCE, DWORD version) override {
    // Version 8 needs at least 0x800, and version 7 accepts 0x300 to 0x7FF. For example, a version
    // 7 object given 0x700 is accepted, given 0x800 returns DIERR_BETADIRECTINPUTVERSION, and a
    // version 8 object given 0x700 returns DIERR_OLDDIRECTINPUTVERSION.
    if (version8_ ? version < 0x800 : (version < 0x300 || version >= 0x800))
      return version8_ || version < 0x300 ? DIERR_OLDDIRECTINPUTVERSION : DIERR_BETADIRECTINPUTVERSION;
    initialised_ = true;
    return DI_OK;
  }
  HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7A** out, IUnknown* outer) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Until Initialize succeeds, device creation and enumeration both return DIERR_NOTINITIALIZED.
    if (!initialised_) return DIERR_NOTINITIALIZED;
    Device* device = nullptr;
    HRESULT hr = MakeDevice(guid, &device);
    *out = device;
    return hr;
  }
  HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                      DWORD) override {
    if (!initialised_) return DIERR_NOTINITIALIZED;
    return Enumerate(type, callback, ref);
  }
  HRESULT CreateDeviceEx(REFGUID guid, REFIID iid, LPVOID* out, IUnknown* outer) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Only the 7A device IID is accepted here, even though the device itself also answers the 8A
    // IID through its QueryInterface.
    if (!(iid == IID_IDirectInputDevice7A)) return E_NOINTERFACE;
    IDirectInputDevice7A* device = nullptr;
    HRESULT hr = CreateDevice(guid, &device, outer);
    *out = device;
    return hr;
  }

 private:
  bool version8_;
  bool initialised_ = false;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

HRESULT CreateDirectInputObject(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IDirectInput7A) && !(iid == kIidUnknown)) return E_NOINTERFACE;
  // The new object starts with a count of 1, and QueryInterface adds the caller's reference. The
  // Release below drops the creator's reference, leaving the caller as sole owner, or deletes the
  // object if QueryInterface failed. The cast picks one of the two IUnknown bases.
  auto* object = new Object(false);
  HRESULT hr = object->QueryInterface(iid, out);
  static_cast<IDirectInput7A*>(object)->Release();
  return hr;
}

HRESULT CreateDirectInput8Object(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Unlike the version 7 path, IUnknown is refused here; only IDirectInput8A is accepted.
  if (!(iid == IID_IDirectInput8A)) return E_NOINTERFACE;
  auto* object = new Object(true);
  HRESULT hr = object->QueryInterface(iid, out);
  static_cast<IDirectInput7A*>(object)->Release();
  return hr;
}

}  // namespace platform::input

HRESULT WINAPI DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out,
                                   IUnknown* outer) {
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT hr = platform::input::CreateDirectInputObject(iid, out);
  if (FAILED(hr)) return hr;
  auto* object = static_cast<IDirectInput7A*>(*out);
  // Initialize performs the version check. If it fails, the only reference is released and *out is
  // cleared, so the caller gets nothing to free.
  hr = object->Initialize(instance, version);
  if (FAILED(hr)) {
    object->Release();
    *out = nullptr;
  }
  return hr;
}

HRESULT WINAPI DirectInput8Create(HINSTANCE instance, DWORD version, REFIID iid, LPVOID* out,
                                  IUnknown* outer) {
  if (outer) return CLASS_E_NOAGGREGATION;
  HRESULT hr = platform::input::CreateDirectInput8Object(iid, out);
  if (FAILED(hr)) return hr;
  auto* object = static_cast<IDirectInput8A*>(*out);
  // The same pattern as DirectInputCreateEx, so version 8 rules apply: a version below 0x800 fails
  // and the object is freed.
  hr = object->Initialize(instance, version);
  if (FAILED(hr)) {
    object->Release();
    *out = nullptr;
  }
  return hr;
}
