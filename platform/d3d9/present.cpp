// Glue between the device and the windows, the backend and the test driver.
#include "d3d9/present.h"

#include <algorithm>
#include <cstring>

#include "d3d9/device.h"
#include "platform/win32_user.h"
#include "user/window_surface.h"

namespace platform::d3d9 {
namespace {
// Written only by SetDeviceLossHeld and read only by DeviceLossHeld; a plain bool with no locking.
bool g_lossHeld = false;
}  // namespace

void WindowClientSize(HWND window, unsigned* width, unsigned* height) {
  *width = 0;
  *height = 0;
  RECT r{};
  // A null window, a failed GetClientRect or an empty or inverted rectangle all leave the 0 x 0
  // set above.
  if (window && GetClientRect(window, &r) && r.right > r.left && r.bottom > r.top) {
    *width = static_cast<unsigned>(r.right - r.left);
    *height = static_cast<unsigned>(r.bottom - r.top);
  }
}

void ShowSharedFrame(HWND window, const std::shared_ptr<std::vector<std::uint32_t>>& frame, int width, int height) {
  // A null window drops the frame without showing it.
  if (window) user::ShowWholeFrame(window, frame, width, height);
}

bool DeviceLossHeld() { return g_lossHeld; }

D3DDISPLAYMODE CurrentDisplayMode() {
  user::DesktopInfo d = user::Desktop();
  D3DDISPLAYMODE m{};
  // Zero or negative desktop values fall back to 640 x 480 at 60 Hz.
  m.Width = d.width > 0 ? static_cast<UINT>(d.width) : 640;
  m.Height = d.height > 0 ? static_cast<UINT>(d.height) : 480;
  m.RefreshRate = d.refreshHz > 0 ? static_cast<UINT>(d.refreshHz) : 60;
  // Only 16 bits per pixel maps to R5G6B5; any other depth, such as 24 or 32, reports X8R8G8B8.
  m.Format = d.bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
  return m;
}

void SetDeviceLossHeld(bool held) { g_lossHeld = held; }

}  // namespace platform::d3d9
