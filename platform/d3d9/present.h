// Where the device meets the rest of the layer: the window's size, showing a
// finished frame, the display clock and the test driver's device loss.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9.h"

namespace platform::d3d9 {

// Client size of a window, 0 x 0 when unknown.
void WindowClientSize(HWND window, unsigned* width, unsigned* height);
// Shows a frame of 0x00RRGGBB pixels, top-down, rows packed, in the window.
// The frame is not written again while the window or the backend holds it:
// it is handed over without a copy when it fills the client area.
void ShowSharedFrame(HWND window, const std::shared_ptr<std::vector<std::uint32_t>>& frame, int width, int height);
// Sleeps on the platform clock until the count-th next 1/60 s boundary.
void WaitForNextVBlank(unsigned count);
void ReadRasterStatus(D3DRASTER_STATUS* status, unsigned height);
// True while the test driver keeps lost devices from being reset.
bool DeviceLossHeld();

}  // namespace platform::d3d9
