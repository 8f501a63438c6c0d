// The input-method (IME) calls of the platform layer. There is no IME window
// system here: each top-level window gets a hidden default IME window whose
// WM_CLOSE turns the backend's text input off for that window.
#pragma once

#include "platform/win32_types.h"

// The default IME window of the window's top-level window (made on first
// use, gone with that window); null for no window.
HWND WINAPI ImmGetDefaultIMEWnd(HWND hwnd);
