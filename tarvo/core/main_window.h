// The engine's main window: creation, its window procedure, activation,
// windowed and full-screen styles, and the settings made before start-up.
#pragma once

#include <cstdint>

#include "platform/win32_types.h"

// 1 windowed, 0 full screen. 0 when nothing had to change or the switch was
// made, -1 when full screen was refused.
int ChangeWindowMode(int mode);
// Title (CP932) of the window, and its class name unless one is set; longer
// titles are cut to 255 bytes.
int SetWindowTitle(const char* title);
int SetRunWhileInactive(int flag);
int SetWindowScale(double x, double y);
int SetDesktopComposition(int on);
int GetClientScreenRect(RECT* rect);

// Used by start-up, the pump and the screen-mode code.
int CreateMainWindow();
int DestroyMainWindow();
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
int HandleActivation(std::uint32_t wParam);
int StoreWindowedFlag(int mode);
int ApplyWindowStyle();
int FitWindowToClient();
int UpdateClientScreenRect(LPARAM lParam);
void ForceForegroundWindow(HWND hwnd, int topMost);

// Row of the window style table: styles for windowed and full-screen mode.
struct WindowStyleRow {
  DWORD windowedStyle;
  DWORD windowedExStyle;
  DWORD fullScreenStyle;
  DWORD fullScreenExStyle;
};
extern const WindowStyleRow WindowStyleTable[10];

// Virtual keys that put a control character into the key-input buffer;
// ends with a zero key.
struct KeyCharPair {
  unsigned char virtualKey;
  unsigned char character;
};
extern const KeyCharPair KeyInputControlCodes[10];
