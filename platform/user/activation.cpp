// Activation, minimising and restoring: what the user does to a window (or
// the program through ShowWindow), told to the window procedures with the
// messages and in the order Windows programs rely on.
#include "backend/backend.h"
#include "user/user_state.h"

namespace platform::user {
namespace {

// Collects the live top-level windows (not child, not being destroyed) in the order kept by
// S().order; the caller must hold S().mutex.
std::vector<HWND> TopLevelsLocked() {
  std::vector<HWND> out;
  for (HWND h : S().order) {
    Window* w = FindWindowLocked(h);
    if (w && !(w->style & WS_CHILD) && !w->destroying) out.push_back(h);
  }
  return out;
}

}  // namespace

// State is changed under the lock, and messages are sent only after it is released. Messages go to
// the old window first, then the new one.
void ActivateApp(HWND hwnd, bool minimized) {
  HWND prev = nullptr;
  bool wasActive = false;
  std::vector<HWND> tops;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w || w->destroying || (w->style & WS_CHILD)) return;
    // Activating the window that is already foreground in an active app sends no messages.
    if (S().appActive && S().foreground == hwnd) return;
    prev = S().foreground;
    wasActive = S().appActive;
    S().foreground = hwnd;
    S().focus = hwnd;
    S().appActive = true;
    tops = TopLevelsLocked();
  }
  // On the app's first activation, every top-level gets WM_ACTIVATEAPP and no previous window is
  // named; when switching within an active app, only the old foreground is told it lost activation
  // and focus.
  if (!wasActive) {
    for (HWND t : tops) NotifyWindow(t, WM_ACTIVATEAPP, TRUE, 0);
  } else if (prev && prev != hwnd) {
    NotifyWindow(prev, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    NotifyWindow(prev, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  }
  // The high word of wParam carries the minimised flag, so a restore reports activation while
  // still iconic.
  NotifyWindow(hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, minimized ? 1 : 0),
               reinterpret_cast<LPARAM>(wasActive ? prev : nullptr));
  NotifyWindow(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(wasActive ? prev : nullptr), 0);
}

// The old foreground gets WM_ACTIVATE, then every top-level gets WM_ACTIVATEAPP FALSE, and only
// then does the old window get WM_KILLFOCUS.
void DeactivateApp() {
  HWND h = nullptr;
  bool iconic = false;
  std::vector<HWND> tops;
  {
    std::lock_guard lock(S().mutex);
    if (!S().appActive) return;
    h = S().foreground;
    S().appActive = false;
    S().foreground = nullptr;
    S().focus = nullptr;
    if (Window* w = FindWindowLocked(h)) iconic = w->iconic;
    tops = TopLevelsLocked();
  }
  if (h) NotifyWindow(h, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, iconic ? 1 : 0), 0);
  for (HWND t : tops) NotifyWindow(t, WM_ACTIVATEAPP, FALSE, 0);
  if (h) NotifyWindow(h, WM_KILLFOCUS, 0, 0);
}

// When fromBackend is true the backend has already changed the window, so setShowState is not
// called back into it.
void MinimizeWindow(HWND hwnd, bool fromBackend) {
  void* bw = nullptr;
  bool wasForeground = false;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w || w->iconic || w->destroying) return;
    w->iconic = true;
    bw = w->backendWindow;
    wasForeground = S().appActive && S().foreground == hwnd;
  }
  if (!fromBackend && bw) backend::Active()->setShowState(bw, backend::ShowState::kMinimized);
  NotifyWindow(hwnd, WM_SIZE, SIZE_MINIMIZED, 0);
  // Minimising the foreground window deactivates the whole app, not just that window.
  if (wasForeground) DeactivateApp();
}

void RestoreWindow(HWND hwnd, bool fromBackend) {
  void* bw = nullptr;
  int cw = 0, ch = 0;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->iconic || w->destroying) return;
    w->iconic = false;
    bw = w->backendWindow;
    cw = w->clientWidth;
    ch = w->clientHeight;
    // The whole window is invalidated, and waiters on S().changed are woken, because an iconic
    // window was not being drawn.
    InvalidateAllLocked(*w, true);
    S().changed.notify_all();
  }
  if (!fromBackend && bw) backend::Active()->setShowState(bw, backend::ShowState::kShown);
  // The window is activated while still shown minimised, then restored.
  ActivateApp(hwnd, true);
  // lParam packs the stored client size, e.g. 640 by 480 gives low word 640 and high word 480.
  NotifyWindow(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
}

}  // namespace platform::user

using namespace platform::user;

BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  {
    std::lock_guard lock(S().mutex);
    if (!FindWindowLocked(hwnd)) return FALSE;  // another process's window
  }
  ActivateApp(hwnd, IsIconic(hwnd) != FALSE);
  return TRUE;
}

HWND WINAPI GetForegroundWindow() {
  std::lock_guard lock(S().mutex);
  return S().appActive ? S().foreground : nullptr;
}

// Returns the previous foreground even when hwnd is a child and nothing is activated.
HWND WINAPI SetActiveWindow(HWND hwnd) {
  HWND prev = GetForegroundWindow();
  if (IsWindow(hwnd) && !(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CHILD))
    ActivateApp(hwnd, IsIconic(hwnd) != FALSE);
  return prev;
}

HWND WINAPI GetActiveWindow() { return GetForegroundWindow(); }

HWND WINAPI SetFocus(HWND hwnd) {
  HWND prev = nullptr;
  {
    std::lock_guard lock(S().mutex);
    prev = S().focus;
    // An unknown hwnd leaves focus unchanged and returns null; a null hwnd clears focus.
    if (hwnd && !FindWindowLocked(hwnd)) return nullptr;
    S().focus = hwnd;
  }
  // Setting focus to the window that already has it sends no messages.
  if (prev == hwnd) return prev;
  if (prev) NotifyWindow(prev, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) NotifyWindow(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(prev), 0);
  return prev;
}

HWND WINAPI GetFocus() {
  std::lock_guard lock(S().mutex);
  return S().focus;
}
