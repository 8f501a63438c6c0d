// DefWindowProcA: what a window does with a message its procedure passes on.
#include "gdi/dc.h"
#include "user/user_state.h"

namespace platform::user {
// Tried first by DefWindowProcA: when it reports the message handled, the result it stored is
// returned unchanged and the switch below is skipped.
bool DefaultTextMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
}

using namespace platform::user;

// Messages the text handler leaves fall into the switch; every message not listed returns 0.
LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (DefaultTextMessage(hwnd, msg, wParam, lParam, &r)) return r;
  switch (msg) {
    // Returning TRUE lets window creation go on.
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    // Nothing is drawn, but BeginPaint and EndPaint still run as a pair, so the paint is taken as
    // handled.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      HBRUSH brush = nullptr;
      {
        // The state lock is held only while the class brush is looked up, and is released before
        // GetClientRect and the fill run.
        std::lock_guard lock(S().mutex);
        Window* w = FindWindowLocked(hwnd);
        if (w) brush = w->cls->background;
      }
      // A class with no background brush leaves the background alone and reports 0, not erased.
      if (!brush) return 0;
      RECT r{};
      GetClientRect(hwnd, &r);
      // wParam carries the DC to erase; 1 tells the caller that the background was filled.
      return platform::gdi::FillWithBrush(reinterpret_cast<HDC>(wParam), r, brush) ? 1 : 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits of an SC_ value are masked off before comparing, since only the upper
      // bits name the command.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: {
          bool noClose = false;
          {
            std::lock_guard lock(S().mutex);
            Window* w = FindWindowLocked(hwnd);
            noClose = w && (w->cls->style & CS_NOCLOSE);
          }
          // Sent rather than posted, so WM_CLOSE (and DestroyWindow by default) is handled before
          // this returns; a class with CS_NOCLOSE ignores the command.
          if (!noClose) SendMessageA(hwnd, WM_CLOSE, 0, 0);
          return 0;
        }
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          return 0;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          return 0;
        default:
          return 0;
      }
    // Bit 29 of lParam is the Alt flag; the close is posted as SC_CLOSE so it still honours
    // CS_NOCLOSE.
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the window.
      if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SETICON:
      return SetWindowIconDefault(hwnd, wParam, reinterpret_cast<HICON>(lParam));
    // Every point counts as client area: there is no caption or border to hit.
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      return 1;  // activate
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      return 0;
  }
}
