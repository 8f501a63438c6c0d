// Where the device meets the rest of the layer: the window's size, showing a
// finished frame, the display clock and the test driver's device loss.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/d3d9.h"

namespace platform::d3d9 {

// Client size of a window, 0 x 0 when unknown.
void WindowClientSize(HWND window, unsigned* width, unsigned* height);
// Shows a frame of 0x00RRGGBB pixels, top-down, in the window.
void ShowFrame(HWND window, const std::uint32_t* pixels, int width, int height);
// The same for a frame made row by row: `produce` writes row y of `frame`
// (width pixels a row), and each row goes on to the window while it is
// still in the cache. Every row is produced, with or without a window.
void ShowFrameByRows(HWND window, std::uint32_t* frame, int width, int height,
                     const std::function<void(int y, std::uint32_t* row)>& produce);
// Sleeps on the platform clock until the count-th next 1/60 s boundary.
void WaitForNextVBlank(unsigned count);
void ReadRasterStatus(D3DRASTER_STATUS* status, unsigned height);
// True while the test driver keeps lost devices from being reset.
bool DeviceLossHeld();

}  // namespace platform::d3d9
