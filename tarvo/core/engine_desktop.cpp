// Desktop services for the main window, over the platform's window layer.
// Until the platform offers the GDI and system-settings calls these stand
// for, each answers as a plain 32-bit desktop would and changes nothing.
#include "platform/win32.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/subsystem_hooks.h"

int EngineDesktopBits() { return 32; }
void EngineFillBlack(HDC, const RECT*) {}
HBRUSH EngineNullBrush() { return nullptr; }
void EngineSetScreenSaverActive(int) {}
DWORD EngineForegroundLockTimeout() { return 0; }
void EngineSetForegroundLockTimeout(DWORD) {}
void EngineAttachThreadInput(DWORD, DWORD, BOOL) {}
void EngineRestoreDesktopMode() {}
void EngineShowInactivePicture(HWND) { ShowInactiveWindowPicture(nullptr); }
