// Glue between the device and the windows, the backend and the test driver.
#include "d3d9/present.h"

#include <algorithm>
#include <cstring>

#include "d3d9/device.h"
#include "platform/win32_user.h"
#include "user/window_surface.h"

namespace platform::d3d9 {
namespace {
bool g_lossHeld = false;
}  // namespace

void WindowClientSize(HWND window, unsigned* width, unsigned* height) {
  *width = 0;
  *height = 0;
  RECT r{};
  if (window && GetClientRect(window, &r) && r.right > r.left && r.bottom > r.top) {
    *width = static_cast<unsigned>(r.right - r.left);
    *height = static_cast<unsigned>(r.bottom - r.top);
  }
}

void ShowFrame(HWND window, const std::uint32_t* pixels, int width, int height) {
  if (window) user::PresentToWindow(window, pixels, width, height, width);
}

void ShowFrameByRows(HWND window, std::uint32_t* frame, int width, int height,
                     const std::function<void(int y, std::uint32_t* row)>& produce) {
  bool produced = false;
  if (window) {
    user::DrawToWindow(window, [&](std::uint32_t* dst, int dw, int dh) {
      const int cw = std::min(dw, width);
      for (int y = 0; y < height; ++y) {
        std::uint32_t* row = frame + static_cast<std::size_t>(y) * width;
        produce(y, row);
        if (y < dh) std::memcpy(dst + static_cast<std::size_t>(y) * dw, row, sizeof(std::uint32_t) * cw);
      }
      produced = true;
      return true;
    });
  }
  if (produced) return;
  for (int y = 0; y < height; ++y) produce(y, frame + static_cast<std::size_t>(y) * width);
}

bool DeviceLossHeld() { return g_lossHeld; }

D3DDISPLAYMODE CurrentDisplayMode() {
  user::DesktopInfo d = user::Desktop();
  D3DDISPLAYMODE m{};
  m.Width = d.width > 0 ? static_cast<UINT>(d.width) : 640;
  m.Height = d.height > 0 ? static_cast<UINT>(d.height) : 480;
  m.RefreshRate = d.refreshHz > 0 ? static_cast<UINT>(d.refreshHz) : 60;
  m.Format = d.bitsPerPixel == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
  return m;
}

void SetDeviceLossHeld(bool held) { g_lossHeld = held; }

}  // namespace platform::d3d9
