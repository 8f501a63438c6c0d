// Desktop services for the main window: the screen's colour bits, the black
// paint before start-up, the screen saver switch, the foreground calls and
// the desktop mode, over the platform's GDI, user and display calls.
#include <cstdint>

#include "platform/win32.h"
#include "platform/win32_display.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/subsystem_hooks.h"

int EngineDesktopBits() {
  HDC dc = GetDC(nullptr);
  if (dc == nullptr) return 0;
  const int bits = GetDeviceCaps(dc, PLANES) * GetDeviceCaps(dc, BITSPIXEL);
  ReleaseDC(nullptr, dc);
  return bits;
}

void EngineFillBlack(HDC dc, const RECT* rect) {
  FillRect(dc, rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

HBRUSH EngineNullBrush() { return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)); }

void EngineSetScreenSaverActive(int active) {
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, active != 0 ? 1 : 0, nullptr, SPIF_SENDWININICHANGE);
}

DWORD EngineForegroundLockTimeout() {
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  return timeout;
}

void EngineSetForegroundLockTimeout(DWORD timeout) {
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0,
                        reinterpret_cast<PVOID>(static_cast<std::uintptr_t>(timeout)), SPIF_SENDWININICHANGE);
}

void EngineAttachThreadInput(DWORD thread, DWORD toThread, BOOL attach) {
  AttachThreadInput(thread, toThread, attach);
}

void EngineRestoreDesktopMode() { ChangeDisplaySettingsA(nullptr, 0); }

void EngineShowInactivePicture(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  ShowInactiveWindowPicture(dc);
  if (dc != nullptr) ReleaseDC(hwnd, dc);
}
