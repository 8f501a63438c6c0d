// Device contexts as the user layer makes them for painting.
#pragma once

#include "platform/win32_gdi.h"

namespace platform::gdi {

HDC CreateWindowDc(HWND hwnd);
void DeleteWindowDc(HDC dc);
// Fills a client rectangle of the DC's window with a brush; false when the
// DC or the brush is not valid.
bool FillWithBrush(HDC dc, const RECT& rect, HBRUSH brush);

}  // namespace platform::gdi
