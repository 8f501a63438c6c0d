// Display settings over the backend's desktop: the common mode sizes that
// fit the desktop (and the desktop's own), each in 8, 16 and 32 bits at the
// desktop's refresh rate. A change is only recorded.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/testing.h"
#include "platform/win32_display.h"
#include "platform/win32_user.h"
#include "user/window_surface.h"

namespace platform::user {
namespace {

// Compared whole with memcmp below, so its four ints must stay its only contents.
struct Mode {
  int width, height, bits, refreshHz;
};

// All fields are guarded by mutex; current is only read while changed is true, otherwise the
// desktop's mode stands in.
struct DisplayState {
  std::mutex mutex;
  bool changed = false;  // current differs from the desktop
  Mode current{};
  std::vector<std::pair<int, int>> refused;  // sizes; (0, 0) refuses every change
};

// A function-local static, built on first use.
DisplayState& D() {
  static DisplayState state;
  return state;
}

constexpr int kSizes[][2] = {{320, 240},  {640, 480},  {800, 600},   {1024, 768},
                             {1280, 720}, {1280, 960}, {1280, 1024}, {1920, 1080}};
constexpr int kBits[] = {8, 16, 32};

// A missing or non-positive desktop value falls back to 640x480, 32 bits and 60 Hz, so a usable
// mode always exists.
Mode DesktopMode() {
  DesktopInfo d = Desktop();
  return Mode{d.width > 0 ? d.width : 640, d.height > 0 ? d.height : 480, d.bitsPerPixel > 0 ? d.bitsPerPixel : 32,
              d.refreshHz > 0 ? d.refreshHz : 60};
}

// Modes are ordered by size from the table, then 8, 16, 32 bits; a desktop size not in the table
// comes last. Example: a 1366x768 desktop passes the five sizes up to 1280x720, giving 15 modes,
// then adds 1366x768 in three depths, for 18 in all. Every mode carries the desktop's refresh
// rate.
std::vector<Mode> Modes() {
  const Mode desk = DesktopMode();
  std::vector<Mode> out;
  bool deskListed = false;
  for (const auto& s : kSizes) {
    if (s[0] > desk.width || s[1] > desk.height) continue;
    deskListed |= s[0] == desk.width && s[1] == desk.height;
    for (int bits : kBits) out.push_back({s[0], s[1], bits, desk.refreshHz});
  }
  if (!deskListed)
    for (int bits : kBits) out.push_back({desk.width, desk.height, bits, desk.refreshHz});
  return out;
}

// Only a null name or the first display counts; any other device is refused.
bool IsPrimaryDisplay(LPCSTR device) {
  return device == nullptr || std::strcmp(device, "\\\\.\\DISPLAY1") == 0;
}

// The whole struct is cleared first; the device name is copied with its terminator, 9 bytes.
void Fill(DEVMODEA* out, const Mode& m) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->dmDeviceName, "DISPLAY1", 9);
  out->dmSize = sizeof(DEVMODEA);
  out->dmSpecVersion = 0x0401;
  out->dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  out->dmBitsPerPel = static_cast<DWORD>(m.bits);
  out->dmPelsWidth = static_cast<DWORD>(m.width);
  out->dmPelsHeight = static_cast<DWORD>(m.height);
  out->dmDisplayFrequency = static_cast<DWORD>(m.refreshHz);
}

}  // namespace
}  // namespace platform::user

using namespace platform::user;

// Mode numbers index Modes(), which is rebuilt on every call, so the list follows the desktop.
BOOL WINAPI EnumDisplaySettingsA(LPCSTR device, DWORD modeNum, DEVMODEA* mode) {
  if (!mode || !IsPrimaryDisplay(device)) return FALSE;
  if (modeNum == ENUM_REGISTRY_SETTINGS) {
    Fill(mode, DesktopMode());
    return TRUE;
  }
  if (modeNum == ENUM_CURRENT_SETTINGS) {
    std::lock_guard lock(D().mutex);
    Fill(mode, D().changed ? D().current : DesktopMode());
    return TRUE;
  }
  const std::vector<Mode> modes = Modes();
  // A number past the end returns FALSE, which is how callers stop enumerating.
  if (modeNum >= modes.size()) return FALSE;
  Fill(mode, modes[modeNum]);
  return TRUE;
}

namespace {

// Every top-level window hears of a new mode, as the system tells them.
void AnnounceIfChanged(const Mode& before, const Mode& after) {
  // The whole Mode is compared, so a change of refresh rate alone is also announced; wParam holds
  // the bits, lParam width low and height high.
  if (std::memcmp(&before, &after, sizeof before) == 0) return;
  PostMessageA(HWND_BROADCAST, WM_DISPLAYCHANGE, static_cast<WPARAM>(after.bits),
               MAKELPARAM(after.width, after.height));
}

// Declared ahead so ChangeDisplaySettingsA can call it under the lock.
LONG ChangeLocked(DEVMODEA* mode, DWORD flags);

}  // namespace

LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
  // Any flag beyond these three is refused before the state is read.
  if (flags & ~static_cast<DWORD>(CDS_UPDATEREGISTRY | CDS_TEST | CDS_FULLSCREEN)) return DISP_CHANGE_BADFLAGS;
  Mode before{}, after{};
  LONG result;
  {
    std::lock_guard lock(D().mutex);
    before = D().changed ? D().current : DesktopMode();
    result = ChangeLocked(mode, flags);
    after = D().changed ? D().current : DesktopMode();
  }
  // The broadcast is posted only after the display lock has been released.
  AnnounceIfChanged(before, after);
  return result;
}

namespace {

LONG ChangeLocked(DEVMODEA* mode, DWORD flags) {
  // A null mode drops the recorded change, restoring the desktop mode.
  if (!mode) {
    D().changed = false;
    return DISP_CHANGE_SUCCESSFUL;
  }
  // Fields not named in dmFields keep the mode in effect: with 1024x768x32 current and only
  // DM_BITSPERPEL = 16 given, the request becomes 1024x768x16.
  Mode want = D().changed ? D().current : DesktopMode();
  if (mode->dmFields & DM_PELSWIDTH) want.width = static_cast<int>(mode->dmPelsWidth);
  if (mode->dmFields & DM_PELSHEIGHT) want.height = static_cast<int>(mode->dmPelsHeight);
  if (mode->dmFields & DM_BITSPERPEL) want.bits = static_cast<int>(mode->dmBitsPerPel);
  // A rate of 0 or 1 means any rate; since every listed mode uses the desktop's rate, any other
  // rate gives DISP_CHANGE_BADMODE.
  const bool anyRate = !(mode->dmFields & DM_DISPLAYFREQUENCY) || mode->dmDisplayFrequency <= 1;
  if (!anyRate) want.refreshHz = static_cast<int>(mode->dmDisplayFrequency);
  const Mode* found = nullptr;
  const std::vector<Mode> modes = Modes();
  for (const Mode& m : modes)
    if (m.width == want.width && m.height == want.height && m.bits == want.bits &&
        (anyRate || m.refreshHz == want.refreshHz)) {
      found = &m;
      break;
    }
  if (!found) return DISP_CHANGE_BADMODE;
  // A refusal entry of (0, 0) or the requested size fails the change; this is checked before
  // CDS_TEST, so tests fail as well.
  for (const auto& r : D().refused)
    if ((r.first == 0 && r.second == 0) || (r.first == want.width && r.second == want.height))
      return DISP_CHANGE_FAILED;
  // CDS_TEST checks the mode but records nothing.
  if (flags & CDS_TEST) return DISP_CHANGE_SUCCESSFUL;
  D().current = *found;
  const Mode desk = DesktopMode();
  // Choosing the desktop's own mode clears changed, so readers fall back to DesktopMode again.
  D().changed = std::memcmp(&D().current, &desk, sizeof desk) != 0;
  return DISP_CHANGE_SUCCESSFUL;
}

}  // namespace

namespace platform::testing {

// Refusals accumulate until ClearDisplayRefusals.
void RefuseDisplayMode(int width, int height) {
  std::lock_guard lock(D().mutex);
  D().refused.emplace_back(width, height);
}

void ClearDisplayRefusals() {
  std::lock_guard lock(D().mutex);
  D().refused.clear();
  // Clearing also drops any recorded change, without posting WM_DISPLAYCHANGE.
  D().changed = false;
}

}  // namespace platform::testing
