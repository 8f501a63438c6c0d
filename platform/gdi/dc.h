// Device contexts as other families of the layer make them: windows' DCs
// for painting, and DCs that draw into a caller's pixels (Direct3D
// surfaces' GetDC).
#pragma once

#include <cstddef>

#include "platform/win32_gdi.h"

namespace platform::gdi {

HDC CreateWindowDc(HWND hwnd);
void DeleteWindowDc(HDC dc);
// Fills a client rectangle of the DC's window with a brush; false when the
// DC or the brush is not valid.
bool FillWithBrush(HDC dc, const RECT& rect, HBRUSH brush);

// A memory DC whose bitmap is the caller's pixels: top-down rows `pitch`
// bytes apart, 16 or 32 bits with the red, green and blue `masks`, or 24
// bits (blue, green, red bytes). The pixels must outlive the DC. Null for a
// layout GDI cannot draw.
HDC CreateDcOverPixels(void* bits, int width, int height, std::size_t pitch, int bitsPerPixel,
                       const DWORD masks[3]);
// Deletes such a DC with its bitmap; false for an unknown DC.
bool DeleteDcOverPixels(HDC dc);

}  // namespace platform::gdi
