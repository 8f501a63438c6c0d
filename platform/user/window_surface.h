// How pixels reach a window: GDI output and device presents draw into the
// window's client pixels, which are then handed to the backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/win32_types.h"

namespace platform::user {

// Runs `draw` on the window's client pixels (0x00RRGGBB, top-down, `width`
// pixels a row) under the layer's lock; when it returns true the pixels are
// presented to the backend. False when `hwnd` is not a window.
bool DrawToWindow(HWND hwnd,
                  const std::function<bool(std::uint32_t* pixels, int width, int height)>& draw);

// Copies a whole frame into the client area (clipped to it, from the top
// left) and presents it.
bool PresentToWindow(HWND hwnd, const std::uint32_t* pixels, int width, int height, int pitch);

// The same for a frame of 0x00RRGGBB pixels, rows packed, that its maker
// will not write into while anyone else holds it: when it is the client
// area's size it becomes the window's pixels and goes to the backend as it
// is, without a copy; otherwise it is copied as above.
bool ShowWholeFrame(HWND hwnd, const std::shared_ptr<std::vector<std::uint32_t>>& frame, int width, int height);

// The desktop's size, depth and refresh rate as the backend reports them.
struct DesktopInfo {
  int width;
  int height;
  int bitsPerPixel;
  int refreshHz;
};
DesktopInfo Desktop();

}  // namespace platform::user
