// The main window: its creation, its window procedure, the switch between
// windowed and full screen, and the exit request.
#include <cstdio>

#include "orvi/core/app.h"
#include "orvi/core/app_state.h"
#include "orvi/core/log.h"
#include "orvi/core/input.h"
#include "orvi/core/pending_services.h"
#include "platform/cp932.h"

#ifndef MM_MCINOTIFY
// Used as a case label below, so it must exist even where the headers lack it.
#define MM_MCINOTIFY 0x3B9
#endif

namespace {

// The outer size of a captioned window whose client area is the screen size.
void WindowedSize(const AppState& s, bool withMenu, int* width, int* height) {
  *width = s.screenWidth + GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXDLGFRAME) +
           GetSystemMetrics(SM_CXBORDER);
  *height = s.screenHeight + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYEDGE) +
            GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER);
  // The menu row adds height only when a menu is attached, so the client area keeps the screen
  // size.
  if (withMenu) *height += GetSystemMetrics(SM_CYMENU);
}

constexpr DWORD kWindowedStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

}  // namespace

bool OrviApp::CreateMainWindow() {
  AppState& s = State();
  DWORD style;
  int x = 0, y = 0, width, height;
  if (s.windowed) {
    style = kWindowedStyle;
    WindowedSize(s, s.menu != nullptr, &width, &height);
    // The window is centred on the desktop: a 1920-wide desktop and a 646-wide window give x = 960
    // - 323 = 637.
    x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
  } else {
    // Full screen is a bare popup at the origin, exactly the screen size, with no frame to
    // subtract.
    style = WS_POPUP;
    width = s.screenWidth;
    height = s.screenHeight;
  }
  // appName serves as both the class name and the title. A failure returns false with mainWindow
  // left unchanged.
  HWND window = CreateWindowExA(0, s.appName, s.appName, style, x, y, width, height, nullptr,
                                s.menu, s.instance, nullptr);
  if (!window) return false;
  s.mainWindow = window;
  // Title-bar icons, when the program carries them.
  HANDLE icon = LoadImageA(s.instance, "ICON_TITLEBAR_SMALL", IMAGE_ICON,
                           GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
  // Each icon is set only when its resource loads, so a program without these icons keeps the
  // class icons.
  if (icon) SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  icon = LoadImageA(s.instance, "ICON_TITLEBAR_BIG", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                    GetSystemMetrics(SM_CYICON), 0);
  if (icon) SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  UpdateWindow(window);
  ShowWindow(window, SW_SHOW);
  return true;
}

void OrviApp::UpdateWindowStyle() {
  AppState& s = State();
  HWND window = s.mainWindow;
  if (!window) return;
  if (s.windowed) {
    SetWindowLongA(window, GWL_STYLE,
                   static_cast<LONG>(WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
    int width, height;
    WindowedSize(s, false, &width, &height);
    int x = GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2;
    int y = GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2;
    // HWND_NOTOPMOST drops the topmost placement that full screen sets below. The size is computed
    // as without a menu.
    SetWindowPos(window, HWND_NOTOPMOST, x, y, width, height, SWP_SHOWWINDOW);
  } else {
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(WS_VISIBLE));
    SetWindowPos(window, HWND_TOPMOST, 0, 0, s.screenWidth, s.screenHeight, SWP_SHOWWINDOW);
  }
}

void OrviApp::RequestExit() {
  AppState& s = State();
  // With exit disabled, the request is only recorded in exitPending. No message is posted and
  // nothing is logged.
  if (s.exitDisabled) {
    s.exitPending = true;
    return;
  }
  s.exitRequested = true;
  // The close arrives later through WindowProc's WM_CLOSE case. The exit banner is logged here,
  // between two line breaks.
  PostMessageA(s.mainWindow, WM_CLOSE, 0, 0);
  OrviLog::PrintLineBreak();
  OrviLog::PrintTitle("%s", SJIS("アプリケーション終了"));
  OrviLog::PrintLineBreak();
}

LRESULT CALLBACK OrviApp::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  AppState& s = State();
  // The user procedure sees every message before the engine's own handling, and its result does
  // not change what is returned.
  UserMessageProc(message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      // The cursor is hidden at creation when it should be invisible. The WM_CLOSE case below
      // shows it again, keeping the ShowCursor count balanced.
      if (!s.cursorVisible) ShowCursor(FALSE);
      break;
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_MOVE:
      if (s.cursorClipped) {
        RECT r;
        if (GetWindowRect(window, &r)) ClipCursor(&r);
      }
      break;
    case WM_CLOSE:
      // Closing proceeds only once the worker thread is done. While exit is disabled, the close is
      // just recorded and 0 is returned without reaching DefWindowProcA.
      if (IsWorkerThreadDone()) {
        if (s.exitDisabled) {
          s.exitPending = true;
          return 0;
        }
        if (!s.cursorVisible) ShowCursor(TRUE);
        OrviDebug::Finalize();
        // mainWindow is cleared before the destroy, so UpdateWindowStyle does nothing afterwards.
        // Sending WM_DESTROY runs the case above, which posts the quit message.
        s.mainWindow = nullptr;
        SendMessageA(window, WM_DESTROY, 0, 0);
      }
      break;
    case WM_ACTIVATEAPP:
      // Tracks whether the application has focus; wParam is nonzero on activation.
      s.active = wParam != 0;
      break;
    case WM_CHAR:
      OrviFep::OnChar(wParam);
      break;
    case WM_SYSKEYDOWN:
      // Alt+Enter toggles the mode unless switching is disabled. Going full screen changes the
      // window before the device reset; going windowed resets the device first.
      if (wParam == VK_RETURN) {
        if (!s.windowModeSwitchDisabled) {
          if (s.windowed) {
            s.windowed = false;
            UpdateWindowStyle();
            Orvi3D::ResetDevice(true);
          } else {
            s.windowed = true;
            Orvi3D::ResetDevice(true);
            UpdateWindowStyle();
          }
        }
      } else if (wParam == VK_F4) {
        // Alt+F4 goes through RequestExit, so the exit switch and the log banner apply to it too.
        RequestExit();
      }
      break;
    case WM_SYSCOMMAND:
      // No screen saver or monitor power-down while the game has focus.
      if (wParam == SC_SCREENSAVE || wParam == SC_MONITORPOWER) return 0;
      break;
    case WM_LBUTTONDBLCLK:
      OrviInput::SetLeftDoubleClick();
      break;
    case WM_RBUTTONDBLCLK:
      OrviInput::SetRightDoubleClick();
      break;
    case WM_MBUTTONDBLCLK:
      OrviInput::SetMiddleDoubleClick();
      break;
    case WM_MOUSEWHEEL:
      // The delta is the signed high word, so the cast keeps its sign: 0xFF88 becomes -120.
      OrviInput::AddWheelDelta(static_cast<short>(HIWORD(wParam)));
      break;
    case MM_MCINOTIFY:
      OrviCdda::OnNotify(wParam, lParam);
      break;
    // Fixed private message numbers, one for socket events and one for media graph events.
    case WM_USER + 1:
      OrviNetwork::OnSocketMessage(window, wParam, lParam);
      break;
    case WM_USER + 2:
      OrviMedia::OnGraphEvent();
      break;
    default:
      break;
  }
  // Every message, handled or not, still goes to DefWindowProcA, and its result is returned.
  return DefWindowProcA(window, message, wParam, lParam);
}
