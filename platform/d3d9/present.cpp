// Glue between the device and the windows, the backend and the test driver.
#include "d3d9/present.h"

#include "d3d9/device.h"

namespace platform::d3d9 {
namespace {
bool g_lossHeld = false;
}  // namespace

void WindowClientSize(HWND, unsigned* width, unsigned* height) {
  *width = 0;
  *height = 0;
}

void ShowFrame(HWND, const std::uint32_t*, int, int) {}

bool DeviceLossHeld() { return g_lossHeld; }

D3DDISPLAYMODE CurrentDisplayMode() { return {1920, 1080, 60, D3DFMT_X8R8G8B8}; }

void SetDeviceLossHeld(bool held) { g_lossHeld = held; }

}  // namespace platform::d3d9
