// System metrics and settings, the cursor and message boxes.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "backend/backend.h"
#include "platform/cp932.h"
#include "user/user_state.h"
#include "user/window_surface.h"

using namespace platform::user;
namespace backend = platform::backend;

namespace {

// The ShowCursor display count. The cursor is visible while it is zero or more, and it starts
// visible.
std::atomic<int> g_cursorCount{0};

// The rectangle of the screen the cursor is kept in (ClipCursor).
std::mutex g_clipMutex;
// True while ClipCursor holds a rectangle. The next flag records whether the backend was last
// given a confinement, so that one release still reaches the backend after the clip ends.
bool g_clipped = false;
bool g_clipApplied = false;  // the backend keeps the mouse somewhere
RECT g_clip{};
std::atomic<HCURSOR> g_cursor{nullptr};

// Stock cursors and icons: non-null handles that stand for the system's own.
HCURSOR StockCursor(LPCSTR name) {
  // Static objects give stable, distinct, non-null handles. Every name other than IDC_ARROW and
  // IDC_WAIT shares one handle.
  static HICON__ arrow, wait, other;
  if (name == IDC_ARROW) return &arrow;
  if (name == IDC_WAIT) return &wait;
  return &other;
}

// The MB_DEFBUTTON bits become an index. MB_YESNOCANCEL with MB_DEFBUTTON2 gives 1, which is IDNO.
// An index of 3 wraps to 0, and the third entry of a two-button type repeats its first. MB_OK and
// unknown types give IDOK.
int DefaultButton(UINT type) {
  int def = static_cast<int>((type & MB_DEFMASK) >> 8);  // 0, 1, 2
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: { const int b[] = {IDOK, IDCANCEL, IDOK}; return b[def % 3]; }
    case MB_ABORTRETRYIGNORE: { const int b[] = {IDABORT, IDRETRY, IDIGNORE}; return b[def % 3]; }
    case MB_YESNOCANCEL: { const int b[] = {IDYES, IDNO, IDCANCEL}; return b[def % 3]; }
    case MB_YESNO: { const int b[] = {IDYES, IDNO, IDYES}; return b[def % 3]; }
    case MB_RETRYCANCEL: { const int b[] = {IDRETRY, IDCANCEL, IDRETRY}; return b[def % 3]; }
    default: return IDOK;
  }
}

}  // namespace

// Screen sizes come from Desktop(), frame sizes from FrameInsets, and the rest are fixed numbers.
// Any other index gives 0.
int WINAPI GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXMAXIMIZED:
    case SM_CXVIRTUALSCREEN:
      return Desktop().width;
    case SM_CYSCREEN:
    case SM_CYMAXIMIZED:
    case SM_CYVIRTUALSCREEN:
      return Desktop().height;
    case SM_CYFULLSCREEN:
      return Desktop().height - GetSystemMetrics(SM_CYCAPTION);
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN:
      return 0;
    case SM_CMONITORS:
    case SM_MOUSEPRESENT:
      return 1;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      return 17;
    case SM_CYCAPTION:
    case SM_CYMENU:
      // The top inset with a caption minus the top inset with a dialog frame alone leaves the
      // caption's own height.
      return FrameInsets(WS_CAPTION, 0, false).top - FrameInsets(WS_DLGFRAME, 0, false).top + 0;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return FrameInsets(WS_BORDER, 0, false).left;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
      return FrameInsets(WS_DLGFRAME, 0, false).left;
    case SM_CXFRAME:
    case SM_CYFRAME:
      return FrameInsets(WS_THICKFRAME, 0, false).left;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return FrameInsets(0, WS_EX_CLIENTEDGE, false).left;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_CXSIZE:
    case SM_CYSIZE:
      return 18;
    case SM_CXMIN:
      return 112;
    case SM_CYMIN:
      return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    default:
      return 0;
  }
}

// Returns the new count. Starting from 0, one hide gives -1 and hides the cursor; a second hide
// gives -2 with no backend call; a show back to -1 keeps it hidden.
int WINAPI ShowCursor(BOOL show) {
  int before = show ? g_cursorCount.fetch_add(1) : g_cursorCount.fetch_sub(1);
  int now = show ? before + 1 : before - 1;
  // The backend is told only when visibility flips.
  if ((before >= 0) != (now >= 0) && backend::Ready()) backend::Active()->showCursor(now >= 0);
  return now;
}

namespace platform::user {

// The backend keeps the mouse per window, in client coordinates: each of our
// windows gets the part of the clip that covers its client area (a window
// the clip misses leaves the mouse free while it has it).
void ApplyCursorClip() {
  const backend::Backend* b = backend::Ready() ? backend::Active() : nullptr;
  if (!b) return;
  bool clipped;
  RECT clip;
  {
    std::lock_guard lock(g_clipMutex);
    // Returns early when there is no clip now and none is held by the backend. After one pass that
    // releases a clip, later calls return here.
    if (!g_clipped && !g_clipApplied) return;
    clipped = g_clipped;
    clip = g_clip;
    g_clipApplied = clipped;
  }
  for (HWND h : TopLevelWindows()) {
    void* bw = BackendWindowOf(h);
    if (!bw) continue;
    POINT origin{0, 0};
    RECT client{};
    if (!ClientToScreen(h, &origin) || !GetClientRect(h, &client)) continue;
    // Intersects the clip with the client area in screen coordinates. With a client at (100,50) of
    // size 640x480, the clip {200,100,400,300} is sent as {100,50,200,200} relative to the client.
    LONG left = std::max(clip.left, origin.x), top = std::max(clip.top, origin.y);
    LONG right = std::min(clip.right, origin.x + client.right);
    LONG bottom = std::min(clip.bottom, origin.y + client.bottom);
    // Releases the window when there is no clip or the clip misses it.
    if (!clipped || right <= left || bottom <= top) {
      b->confineMouse(bw, nullptr);
      continue;
    }
    backend::Rect r{static_cast<int>(left - origin.x), static_cast<int>(top - origin.y),
                    static_cast<int>(right - left), static_cast<int>(bottom - top)};
    b->confineMouse(bw, &r);
  }
}

}  // namespace platform::user

// Orders the corners and clamps them to the screen. On 800x600, {900,700,-10,20} becomes
// {0,20,800,600}. A null rect releases the clip. Always returns TRUE.
BOOL WINAPI ClipCursor(const RECT* rect) {
  {
    std::lock_guard lock(g_clipMutex);
    if (rect) {
      // Kept within the screen, corners in either order.
      DesktopInfo d = Desktop();
      g_clip.left = std::clamp<LONG>(std::min(rect->left, rect->right), 0, d.width);
      g_clip.right = std::clamp<LONG>(std::max(rect->left, rect->right), 0, d.width);
      g_clip.top = std::clamp<LONG>(std::min(rect->top, rect->bottom), 0, d.height);
      g_clip.bottom = std::clamp<LONG>(std::max(rect->top, rect->bottom), 0, d.height);
    }
    g_clipped = rect != nullptr;
  }
  ApplyCursorClip();
  return TRUE;
}

// Only records the handle and returns the previous one; nothing reaches the backend.
HCURSOR WINAPI SetCursor(HCURSOR cursor) { return g_cursor.exchange(cursor); }

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance || !IS_INTRESOURCE(name)) return nullptr;  // no resources of our own
  return StockCursor(name);
}

// With an instance, loads the program's icon at the default icon size. Any numeric name without
// one gets a single shared stock handle.
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name) {
  if (instance) return LoadProgramIcon(name, 0, 0, true);
  if (!IS_INTRESOURCE(name)) return nullptr;
  static HICON__ application;
  return &application;
}

int WINAPI MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type) {
  if (!text) text = "";
  if (!caption) caption = "Error";
  int def = DefaultButton(type);
  // The comma operator runs EnsureBackend before the backend is looked up.
  const backend::Backend* b = (EnsureBackend(), backend::Active());
  // With no backend, the text is printed as UTF-8 and the default button is returned at once,
  // without waiting.
  if (!b) {
    std::fprintf(stderr, "%s: %s\n", platform::Cp932ToUtf8(caption).c_str(),
                 platform::Cp932ToUtf8(text).c_str());
    return def;
  }
  return b->messageBox(BackendWindowOf(hwnd), text, caption, type, def);
}

namespace {

std::atomic<BOOL> g_screenSaverActive{TRUE};
std::atomic<DWORD> g_foregroundLockTimeoutMs{200000};  // the system's usual setting

std::mutex g_attachMutex;
std::set<std::pair<DWORD, DWORD>> g_attachedInputs;

}  // namespace

// Only four actions are known; any other gives FALSE. The values live in process memory only, and
// the lock timeout is set from the pointer-sized value of `param` itself.
BOOL WINAPI SystemParametersInfoA(UINT action, UINT uiParam, PVOID param, UINT) {
  switch (action) {
    case SPI_GETSCREENSAVEACTIVE:
      if (!param) return FALSE;
      *static_cast<BOOL*>(param) = g_screenSaverActive.load();
      return TRUE;
    case SPI_SETSCREENSAVEACTIVE:
      g_screenSaverActive = uiParam != 0 ? TRUE : FALSE;
      return TRUE;
    case SPI_GETFOREGROUNDLOCKTIMEOUT:
      if (!param) return FALSE;
      *static_cast<DWORD*>(param) = g_foregroundLockTimeoutMs.load();
      return TRUE;
    case SPI_SETFOREGROUNDLOCKTIMEOUT:
      g_foregroundLockTimeoutMs = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(param));
      return TRUE;
    default:
      return FALSE;
  }
}

// Only records the pairs, in order, so (a,b) and (b,a) differ. Attaching twice is harmless, while
// detaching a pair that was never recorded returns FALSE.
BOOL WINAPI AttachThreadInput(DWORD attachThread, DWORD toThread, BOOL attach) {
  if (attachThread == 0 || toThread == 0 || attachThread == toThread) return FALSE;
  std::lock_guard lock(g_attachMutex);
  const auto pair = std::make_pair(attachThread, toThread);
  if (attach) {
    g_attachedInputs.insert(pair);
    return TRUE;
  }
  return g_attachedInputs.erase(pair) != 0 ? TRUE : FALSE;
}
