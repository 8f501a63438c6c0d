// Default IME windows: one hidden child of each top-level window that asks
// for one. Closing it closes the input method's window, which here means
// text input through an input method stops for the top-level window.
#include "platform/imm.h"

#include <mutex>

#include "backend/backend.h"
#include "user/user_state.h"

using namespace platform::user;
namespace backend = platform::backend;

namespace {

constexpr const char* kImeClass = "IME";

LRESULT CALLBACK ImeWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // The IME window is not destroyed: it lives as long as its owner.
    void* bw = BackendWindowOf(GetParent(hwnd));
    if (bw && backend::Ready()) backend::Active()->setTextInput(bw, false);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND TopLevelOf(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  while (w && (w->style & WS_CHILD)) w = FindWindowLocked(w->parent);
  return w ? w->handle : nullptr;
}

HWND FindImeWindow(HWND owner) {
  std::lock_guard lock(S().mutex);
  WindowClass* cls = FindClassLocked(kImeClass);
  for (HWND h : S().order) {
    Window* w = FindWindowLocked(h);
    if (w && cls && w->cls.get() == cls && w->parent == owner && !w->destroying) return h;
  }
  return nullptr;
}

}  // namespace

HWND WINAPI ImmGetDefaultIMEWnd(HWND hwnd) {
  HWND owner = TopLevelOf(hwnd);
  if (!owner) return nullptr;
  if (HWND ime = FindImeWindow(owner)) return ime;
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ImeWindowProc;
    wc.lpszClassName = kImeClass;
    RegisterClassA(&wc);
  });
  return CreateWindowExA(0, kImeClass, "Default IME", WS_CHILD, 0, 0, 0, 0, owner, nullptr,
                         nullptr, nullptr);
}
