// Window classes and windows: creation, destruction, styles, geometry,
// titles and the lookup of windows by class, also across processes.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "backend/backend.h"
#include "platform/cp932.h"
#include "platform/whole_file.h"
#include "user/user_state.h"
#include "user/window_surface.h"

namespace platform::user {
namespace {

// Stand-ins for windows that are not ours to act on.
HWND const kDesktopWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFE0));
// Both this handle and the desktop handle pass IsWindowLocked although no Window record exists for
// them. FindWindowA returns this one when another process holds the class's named lock.
HWND const kOtherProcessWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0xFFF0));

// Frame metrics of our windows (also what GetSystemMetrics reports).
constexpr int kCaption = 19;
constexpr int kMenu = 19;
constexpr int kBorder = 1;
constexpr int kFixedFrame = 3;
constexpr int kSizeFrame = 4;
constexpr int kClientEdge = 2;

// The lock kind under which a top-level window's class key is held. TryAcquire and IsHeldElsewhere
// both use it, so both processes look at the same name.
constexpr const char* kLockKind = "wndclass";

void SendSizeAndMove(HWND hwnd);

}  // namespace

// A function-local static, created on the first call from whichever thread comes first. The
// language guarantees that creation happens exactly once.
State& S() {
  static State* s = new State;  // never destroyed: windows may outlive statics
  return *s;
}

// The kernel thread id is fetched once per thread and cached. Window::thread, Timer::thread and
// the keys of `queues` all hold these values.
DWORD CurrentThread() {
  thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

// Only ASCII letters are folded; bytes above 0x7F pass through unchanged. A null name becomes an
// empty string, which RegisterClassCommon refuses as a key.
std::string LowerAscii(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The caller must hold the lock. The pointer stays valid only while the window remains in the map.
Window* FindWindowLocked(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second.get();
}

// A value that IS_INTRESOURCE accepts is an atom, found by a linear scan because the map is keyed
// by name. Any other value is a name, looked up case-insensitively by its lowered key.
WindowClass* FindClassLocked(LPCSTR nameOrAtom) {
  if (!nameOrAtom) return nullptr;
  if (IS_INTRESOURCE(nameOrAtom)) {
    ATOM atom = static_cast<ATOM>(reinterpret_cast<std::uintptr_t>(nameOrAtom));
    for (auto& [key, cls] : S().classes)
      if (cls->atom == atom) return cls.get();
    return nullptr;
  }
  auto it = S().classes.find(LowerAscii(nameOrAtom));
  return it == S().classes.end() ? nullptr : it->second.get();
}

// The thick frame wins over the dialog frame, which wins over a plain border, and edges add to it.
// For example, WS_OVERLAPPEDWINDOW has WS_THICKFRAME and WS_CAPTION: b = 4 and top = 4 + 19 = 23,
// which becomes 42 with a menu, giving {4, 42, 4, 4}.
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu) {
  int b = 0;
  if (style & WS_THICKFRAME)
    b = kSizeFrame;
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    b = kFixedFrame;
  else if (style & WS_BORDER)
    b = kBorder;
  if (exStyle & WS_EX_CLIENTEDGE) b += kClientEdge;
  if (exStyle & WS_EX_STATICEDGE) b += kBorder;
  int top = b;
  // WS_CAPTION is two bits (WS_BORDER and WS_DLGFRAME), and both are required, so a bare WS_BORDER
  // adds no caption height.
  if ((style & WS_CAPTION) == static_cast<DWORD>(WS_CAPTION)) top += kCaption;
  if (menu) top += kMenu;
  return RECT{b, top, b, b};
}

// For example, a 640x480 WS_OVERLAPPEDWINDOW without a menu gets a 632x453 client area (640 - 4 -
// 4 and 480 - 23 - 4) at offset (4, 23). Whenever the size changes, the surface is replaced by a
// fresh zeroed buffer, so the old pixels are lost.
bool UpdateClientLocked(Window& w) {
  RECT in = FrameInsets(w.style, w.exStyle, w.menu != nullptr && !(w.style & WS_CHILD));
  int cw = std::max(0, w.width - static_cast<int>(in.left + in.right));
  int ch = std::max(0, w.height - static_cast<int>(in.top + in.bottom));
  w.clientLeft = in.left;
  w.clientTop = in.top;
  // Also recreates the surface when its presence does not match the size, that is, when a
  // non-empty client area has no buffer or an empty one has a buffer.
  if (cw == w.clientWidth && ch == w.clientHeight && (w.surface != nullptr) == (cw * ch > 0))
    return false;
  w.clientWidth = cw;
  w.clientHeight = ch;
  w.surface = cw * ch > 0 ? std::make_shared<std::vector<std::uint32_t>>(static_cast<std::size_t>(cw) * ch, 0)
                          : nullptr;
  return true;
}

// Takes the lock itself, so callers must not already hold it: UserLock wraps a std::mutex and is
// not recursive. Windows being destroyed are left out.
std::vector<HWND> TopLevelWindows() {
  std::lock_guard lock(S().mutex);
  std::vector<HWND> out;
  for (HWND h : S().order) {
    Window* w = FindWindowLocked(h);
    if (w && !(w->style & WS_CHILD) && !w->destroying) out.push_back(h);
  }
  return out;
}

HWND FirstTopLevelWindow() {
  auto tops = TopLevelWindows();
  return tops.empty() ? nullptr : tops.front();
}

// Null for child windows, for unknown handles, and for a top-level window whose createWindow call
// has not returned yet.
void* BackendWindowOf(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w ? w->backendWindow : nullptr;
}

// The procedure is read under the lock and called after it is released, so the procedure may call
// back into the layer. A procedure replaced during the call takes effect from the next message. An
// unknown handle yields 0.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (w) proc = w->proc;
  }
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

namespace {

void BackendEvent(const backend::Event& e);

// SIGINT, SIGTERM and SIGHUP ask the program to close, as its window's close
// box does: the next pump on the backend's thread turns the request into a
// close of its first top-level window, so the program ends its own way (a
// modal dialog does not hold it, see backend::ClosingOnSignal). Signals that
// come while the request waits for the pump join it, whatever their kind; a
// program whose pump has not taken the request for five seconds is not
// answering, and a further signal then ends it at once.
void OnCloseSignal(int signal) {
  // Once the request is overdue, pending files are removed and the default action is restored and
  // raised again. The process then ends by the signal itself, without running exit handlers or
  // destructors.
  if (backend::CloseSignalOverdue()) {
    platform::files::RemovePendingFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return;
  }
  // Otherwise the signal is only recorded; the pump picks it up on the backend's thread.
  backend::NoteCloseSignal(signal);
}

void InstallCloseSignals() {
  struct sigaction action{};
  action.sa_handler = OnCloseSignal;
  // One handler at a time: a SIGHUP right behind a SIGTERM waits for it.
  sigemptyset(&action.sa_mask);
  // All three signals are blocked while the handler runs.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  // With SA_RESTART, slow system calls interrupted by these signals resume instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

// The target is the first top-level window owned by the calling thread, so the close is handled
// where this pump runs. The request is taken only once such a window exists.
void DeliverCloseSignal() {
  if (backend::PendingCloseSignal() == 0) return;
  HWND target = nullptr;
  {
    std::lock_guard lock(S().mutex);
    for (HWND h : S().order) {
      Window* w = FindWindowLocked(h);
      if (w && w->thread == CurrentThread() && !(w->style & WS_CHILD) && !w->destroying) {
        target = h;
        break;
      }
    }
  }
  if (!target) return;  // kept until a window can take it
  backend::TakeCloseSignal();
  NotifyWindow(target, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// call_once installs the event sink and signal handlers once per process, even if no backend is
// active yet. backendThread records the first thread that calls this with a backend active.
bool EnsureBackend() {
  static std::once_flag once;
  std::call_once(once, [] {
    backend::SetEventSink(&BackendEvent);
    InstallCloseSignals();
  });
  const backend::Backend* b = backend::Active();
  if (!b) return false;
  std::lock_guard lock(S().mutex);
  if (S().backendThread == 0) S().backendThread = CurrentThread();
  return true;
}

// Falls back to the headless backend's mode when no backend is active, so desktop queries work
// before any window exists.
DesktopInfo Desktop() {
  const backend::Backend* b = backend::Active();
  backend::DisplayMode m = b ? b->desktopMode() : backend::HeadlessBackend().desktopMode();
  return DesktopInfo{m.width, m.height, m.bitsPerPixel, m.refreshHz};
}

void ExposeWindow(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return;
  // Marks the whole client area invalid without erasing it. The existing pixels are then presented
  // at once if the surface matches the client size; presentShared takes the shared buffer itself.
  InvalidateAllLocked(*w, false);
  if (w->surface && w->backendWindow && w->clientWidth > 0 && w->clientHeight > 0 &&
      w->surface->size() == static_cast<std::size_t>(w->clientWidth) * w->clientHeight)
    backend::Active()->presentShared(w->backendWindow, w->surface, w->clientWidth, w->clientHeight);
  // Wakes threads waiting on the state so they see the new update region.
  S().changed.notify_all();
}

namespace {

// The owner is the HWND given to createWindow. An event for a window that is already gone is
// dropped here.
void BackendEvent(const backend::Event& e) {
  HWND h = static_cast<HWND>(e.owner);
  if (!IsWindow(h)) return;
  switch (e.kind) {
    case backend::EventKind::kClose:
      NotifyWindow(h, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case backend::EventKind::kKeyDown:
    case backend::EventKind::kKeyUp:
      KeyEvent(h, e.vk, e.scan, e.extended, e.kind == backend::EventKind::kKeyDown, e.repeat);
      break;
    case backend::EventKind::kChar:
      CharEvent(h, e.ch);
      break;
    case backend::EventKind::kText:
      TextEvent(h, e.text);
      break;
    case backend::EventKind::kComposition:
      // Converted to CP932 here because CompositionEvent takes CP932 text.
      CompositionEvent(h, platform::Utf8ToCp932(e.text), e.cursor);
      break;
    case backend::EventKind::kActivate:
      ActivateApp(h, IsIconic(h) != FALSE);
      break;
    case backend::EventKind::kDeactivate:
      DeactivateApp();
      break;
    case backend::EventKind::kMinimize:
      MinimizeWindow(h, true);
      break;
    case backend::EventKind::kRestore:
      RestoreWindow(h, true);
      break;
    case backend::EventKind::kExpose:
      ExposeWindow(h);
      break;
  }
}

// The client size is read under the lock, which is released before the procedure runs. WM_MOVE
// carries the screen position of the client origin, not of the window rectangle.
void SendSizeAndMove(HWND hwnd) {
  int cw = 0, ch = 0;
  POINT origin{0, 0};
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return;
    cw = w->clientWidth;
    ch = w->clientHeight;
  }
  ClientToScreen(hwnd, &origin);
  ApplyCursorClip();
  CallProc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(cw, ch));
  CallProc(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// Refuses atoms used as names, a null procedure, an empty name and duplicates regardless of case;
// for example, "Game" followed by "GAME" makes the second call return 0. Each successful
// registration takes the next atom, and atoms are not reused. The menu name is not stored.
ATOM RegisterClassCommon(const WNDCLASSEXA& wc) {
  if (!wc.lpszClassName || IS_INTRESOURCE(wc.lpszClassName) || !wc.lpfnWndProc) return 0;
  std::lock_guard lock(S().mutex);
  std::string key = LowerAscii(wc.lpszClassName);
  if (key.empty() || S().classes.count(key)) return 0;
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc.lpszClassName;
  cls->key = key;
  cls->atom = S().nextAtom++;
  cls->style = wc.style;
  cls->proc = wc.lpfnWndProc;
  cls->classExtra = wc.cbClsExtra;
  cls->windowExtra = wc.cbWndExtra;
  cls->instance = wc.hInstance;
  cls->icon = wc.hIcon;
  cls->iconSmall = wc.hIconSm;
  cls->cursor = wc.hCursor;
  cls->background = wc.hbrBackground;
  S().classes[key] = cls;
  return cls->atom;
}

}  // namespace
}  // namespace platform::user

using namespace platform::user;
namespace backend = platform::backend;

// hIconSm is left null in the converted structure.
ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc) return 0;
  WNDCLASSEXA ex{};
  ex.cbSize = sizeof ex;
  ex.style = wc->style;
  ex.lpfnWndProc = wc->lpfnWndProc;
  ex.cbClsExtra = wc->cbClsExtra;
  ex.cbWndExtra = wc->cbWndExtra;
  ex.hInstance = wc->hInstance;
  ex.hIcon = wc->hIcon;
  ex.hCursor = wc->hCursor;
  ex.hbrBackground = wc->hbrBackground;
  ex.lpszMenuName = wc->lpszMenuName;
  ex.lpszClassName = wc->lpszClassName;
  return RegisterClassCommon(ex);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* wc) {
  // cbSize must match exactly; any other value fails.
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXA)) return 0;
  return RegisterClassCommon(*wc);
}

BOOL WINAPI UnregisterClassA(LPCSTR className, HINSTANCE) {
  std::lock_guard lock(S().mutex);
  WindowClass* cls = FindClassLocked(className);
  // A class stays while windows of it exist, as callers expect.
  if (!cls || cls->windows > 0) return FALSE;
  S().classes.erase(cls->key);
  return TRUE;
}

BOOL WINAPI GetClassInfoExA(HINSTANCE, LPCSTR className, WNDCLASSEXA* out) {
  std::lock_guard lock(S().mutex);
  WindowClass* cls = FindClassLocked(className);
  if (!cls || !out) return FALSE;
  out->cbSize = sizeof *out;
  out->style = cls->style;
  out->lpfnWndProc = cls->proc;
  out->cbClsExtra = cls->classExtra;
  out->cbWndExtra = cls->windowExtra;
  out->hInstance = cls->instance;
  out->hIcon = cls->icon;
  out->hCursor = cls->cursor;
  out->hbrBackground = cls->background;
  out->lpszMenuName = nullptr;
  // The name points into the class record and stays valid only while the class remains registered.
  out->lpszClassName = cls->name.c_str();
  out->hIconSm = cls->iconSmall;
  return TRUE;
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                            int x, int y, int width, int height, HWND parent, HMENU menu,
                            HINSTANCE instance, LPVOID param) {
  bool child = (style & WS_CHILD) != 0;
  // A child needs an existing parent, and a top-level window needs a backend.
  if (child && !IsWindow(parent)) return nullptr;
  if (!child && !EnsureBackend()) return nullptr;

  HWND hwnd = nullptr;
  std::string titleUtf8;
  int clientX = 0, clientY = 0, cw = 0, ch = 0;
  {
    std::lock_guard lock(S().mutex);
    WindowClass* clsRaw = FindClassLocked(className);
    // An unknown class fails before anything has been created.
    if (!clsRaw) return nullptr;
    auto w = std::make_shared<Window>();
    w->cls = S().classes[clsRaw->key];
    // The handle grows by 0x10 per window, so with the initial nextHandle the first window is
    // 0x10010 and the next is 0x10020. Handles are not reused.
    S().nextHandle += 0x10;
    hwnd = reinterpret_cast<HWND>(S().nextHandle);
    w->handle = hwnd;
    w->thread = CurrentThread();
    w->proc = w->cls->proc;
    // WS_VISIBLE is kept out of the stored style; visibility comes only from the ShowWindow call
    // at the end, which sends WM_SHOWWINDOW and activates.
    w->style = style & ~static_cast<DWORD>(WS_VISIBLE);
    w->exStyle = exStyle;
    w->instance = instance;
    w->parent = parent;
    // For a child, the menu argument is its id.
    if (child)
      w->id = reinterpret_cast<LONG_PTR>(menu);
    else
      w->menu = menu;
    w->title = windowName ? windowName : "";
    // CW_USEDEFAULT as x resets both x and y to 0; as width it gives 640x480. CREATESTRUCT below
    // receives these adjusted values.
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) {
      width = 640;
      height = 480;
    }
    w->x = x;
    w->y = y;
    w->width = std::max(0, width);
    w->height = std::max(0, height);
    UpdateClientLocked(*w);
    clientX = x + w->clientLeft;
    clientY = y + w->clientTop;
    cw = w->clientWidth;
    ch = w->clientHeight;
    S().windows[hwnd] = w;
    S().order.push_back(hwnd);
    // Only the first top-level window of a class tries to take the named lock.
    if (++w->cls->windows == 1 && !child) {
      w->cls->instanceLock = std::make_unique<platform::kernel::NamedLock>();
      // Another process may hold it already; then its FindWindowA is the
      // one that sees the class, and ours sees theirs.
      if (!w->cls->instanceLock->TryAcquire(kLockKind, w->cls->key)) w->cls->instanceLock.reset();
    }
    titleUtf8 = platform::Cp932ToUtf8(w->title);
  }

  if (!child) {
    // The backend window is created outside the lock. It takes the client size and the client
    // origin in screen coordinates.
    void* bw = backend::Active()->createWindow(hwnd, cw, ch, titleUtf8.c_str(), clientX, clientY);
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (w) w->backendWindow = bw;
    // When the backend fails, the record and class count are undone before any message has been
    // sent.
    if (!bw) {
      // Undo quietly: the window never existed for its procedure.
      if (--w->cls->windows == 0) w->cls->instanceLock.reset();
      S().order.erase(std::find(S().order.begin(), S().order.end(), hwnd));
      S().windows.erase(hwnd);
      return nullptr;
    }
  }
  // The icon is shown before WM_NCCREATE.
  if (!child) ShowWindowIcon(hwnd);

  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;
  // WM_NCCREATE returning 0, or WM_CREATE returning -1, aborts creation; DestroyWindow then still
  // sends WM_DESTROY and WM_NCDESTROY.
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // The procedure may have destroyed the window during WM_CREATE.
  if (!IsWindow(hwnd)) return nullptr;
  // The first WM_SIZE and WM_MOVE arrive before the window is shown.
  SendSizeAndMove(hwnd);
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  if (style & WS_MINIMIZE) ShowWindow(hwnd, SW_MINIMIZE);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  std::vector<HWND> children;
  bool wasForeground = false;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    // Only the owning thread may destroy a window.
    if (!w || w->destroying || w->thread != CurrentThread()) return FALSE;
    w->destroying = true;
    // Only direct children are collected; grandchildren are reached through the recursive calls
    // below.
    for (HWND h : S().order) {
      Window* c = FindWindowLocked(h);
      if (c && c->parent == hwnd && (c->style & WS_CHILD)) children.push_back(h);
    }
    wasForeground = S().appActive && S().foreground == hwnd;
  }
  // A foreground window loses activation first, so its procedure receives WM_ACTIVATE,
  // WM_ACTIVATEAPP and WM_KILLFOCUS before WM_DESTROY.
  if (wasForeground) {
    {
      std::lock_guard lock(S().mutex);
      S().foreground = nullptr;
      S().focus = nullptr;
      S().appActive = false;
    }
    CallProc(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
    CallProc(hwnd, WM_ACTIVATEAPP, FALSE, 0);
    CallProc(hwnd, WM_KILLFOCUS, 0, 0);
  }
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (w && w->visible && w->backendWindow)
      backend::Active()->setShowState(w->backendWindow, backend::ShowState::kHidden);
    if (w) w->visible = false;
  }
  CallProc(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : children) DestroyWindow(c);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);

  void* bw = nullptr;
  {
    std::lock_guard lock(S().mutex);
    auto it = S().windows.find(hwnd);
    if (it == S().windows.end()) return TRUE;
    std::shared_ptr<Window> w = it->second;
    bw = w->backendWindow;
    auto& timers = S().timers;
    // The window's timers and queued posted and input messages go, so none of them are delivered
    // to the dead handle.
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
    Queue& q = QueueLocked(w->thread);
    auto ofWindow = [&](const MSG& m) { return m.hwnd == hwnd; };
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(), ofWindow), q.posted.end());
    q.input.erase(std::remove_if(q.input.begin(), q.input.end(), ofWindow), q.input.end());
    // The last window of a class releases the named lock, so other processes' FindWindowA stops
    // seeing the class.
    if (--w->cls->windows == 0) w->cls->instanceLock.reset();
    if (S().focus == hwnd) S().focus = nullptr;
    if (S().foreground == hwnd) S().foreground = nullptr;
    S().order.erase(std::find(S().order.begin(), S().order.end(), hwnd));
    S().windows.erase(it);
    S().changed.notify_all();
  }
  // The backend window is destroyed after the lock is released.
  if (bw) backend::Active()->destroyWindow(bw);
  return TRUE;
}

LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

bool platform::user::IsWindowLocked(HWND hwnd) {
  // Also true for the desktop handle and the other-process handle, which have no records.
  return hwnd == kDesktopWindow || hwnd == kOtherProcessWindow || FindWindowLocked(hwnd) != nullptr;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  return IsWindowLocked(hwnd);
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && w->visible;
}

BOOL WINAPI IsIconic(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && w->iconic;
}

HWND WINAPI GetParent(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w ? w->parent : nullptr;
}

HWND WINAPI GetDesktopWindow() { return kDesktopWindow; }

DWORD WINAPI GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  // Always this process's id.
  if (processId) *processId = static_cast<DWORD>(getpid());
  return w->thread;
}

// Searches top-level windows in creation order, matching the class key case-insensitively and the
// title byte for byte as CP932. An atom is first turned into its class's key.
HWND WINAPI FindWindowA(LPCSTR className, LPCSTR windowName) {
  std::lock_guard lock(S().mutex);
  std::string key;
  if (className) {
    if (IS_INTRESOURCE(className)) {
      WindowClass* cls = FindClassLocked(className);
      if (!cls) return nullptr;
      key = cls->key;
    } else {
      key = LowerAscii(className);
    }
  }
  for (HWND h : S().order) {
    Window* w = FindWindowLocked(h);
    if (!w || (w->style & WS_CHILD)) continue;
    if (className && w->cls->key != key) continue;
    if (windowName && w->title != windowName) continue;
    return h;
  }
  // Another process's window of that class: its lock file is held.
  if (className) {
    auto it = S().classes.find(key);
    bool heldHere = it != S().classes.end() && it->second->instanceLock;
    // The other-process check runs only for a class name given without a title, and only when this
    // process does not hold that class's lock itself.
    if (!heldHere && !windowName && platform::kernel::NamedLock::IsHeldElsewhere(kLockKind, key))
      return kOtherProcessWindow;
  }
  return nullptr;
}

// ---- Styles and data ------------------------------------------------------

LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->parent);
    case GWLP_ID: return w->id;
    // The stored style never keeps WS_VISIBLE or WS_MINIMIZE, so both are added back from the
    // window's state.
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) |
                                                 (w->iconic ? WS_MINIMIZE : 0));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_USERDATA: return w->userData;
    default: return 0;
  }
}

LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  bool show = false, hide = false;
  LONG_PTR old = 0;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    switch (index) {
      case GWLP_WNDPROC:
        // A null procedure is refused, and the old one stays.
        if (!value) return 0;
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
      case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        return old;
      case GWL_EXSTYLE:
        old = w->exStyle;
        w->exStyle = static_cast<DWORD>(value);
        return old;
      case GWL_STYLE: {
        // The old value reports WS_VISIBLE but not WS_MINIMIZE. WS_MINIMIZE in the new value is
        // dropped.
        old = static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
        DWORD s = static_cast<DWORD>(value);
        // The frame changes with the next SetWindowPos; visibility at once.
        bool visible = (s & WS_VISIBLE) != 0;
        show = visible && !w->visible;
        hide = !visible && w->visible;
        w->style = s & ~static_cast<DWORD>(WS_VISIBLE | WS_MINIMIZE);
        break;
      }
      default:
        return 0;
    }
  }
  // ShowWindow runs after the lock is released because it sends messages. Showing through a style
  // change does not activate the window.
  if (show) ShowWindow(hwnd, SW_SHOWNA);
  if (hide) ShowWindow(hwnd, SW_HIDE);
  return old;
}

LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
  // A procedure's address does not fit in a LONG here; GetWindowLongPtrA has it.
  if (index == GWLP_WNDPROC) return 0;
  return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}

LONG WINAPI SetWindowLongA(HWND hwnd, int index, LONG value) {
  // The procedure cannot be set through a LONG either.
  if (index == GWLP_WNDPROC) return 0;
  LONG_PTR v = value;
  // Style values pass through DWORD, so a style with the top bit set, negative as a LONG, stays a
  // 32-bit value instead of sign-extending.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) v = static_cast<LONG_PTR>(static_cast<DWORD>(value));
  return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, v));
}

// ---- Geometry ---------------------------------------------------------------

BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  // For example, {0, 0, 640, 480} with WS_OVERLAPPEDWINDOW and no menu becomes {-4, -23, 644,
  // 484}.
  RECT in = FrameInsets(style, exStyle, menu != FALSE);
  rect->left -= in.left;
  rect->top -= in.top;
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) {
  return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  // The desktop's client area is the whole desktop as reported by Desktop().
  if (hwnd == kDesktopWindow) {
    DesktopInfo d = Desktop();
    *rect = RECT{0, 0, d.width, d.height};
    return TRUE;
  }
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  *rect = RECT{0, 0, w->clientWidth, w->clientHeight};
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  if (hwnd == kDesktopWindow) return GetClientRect(hwnd, rect);
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  int ox = 0, oy = 0;
  // A child's position is relative to its parent's client area, so each ancestor's position plus
  // its client offset is added. For example, a child at (5, 5) in a parent at (100, 50) with
  // offset (4, 23) starts at (109, 78).
  for (Window* p = w->parent && (w->style & WS_CHILD) ? FindWindowLocked(w->parent) : nullptr; p;
       p = p->parent && (p->style & WS_CHILD) ? FindWindowLocked(p->parent) : nullptr) {
    ox += p->x + p->clientLeft;
    oy += p->y + p->clientTop;
  }
  *rect = RECT{ox + w->x, oy + w->y, ox + w->x + w->width, oy + w->y + w->height};
  return TRUE;
}

namespace {
bool ClientOrigin(HWND hwnd, POINT* origin) {
  if (hwnd == kDesktopWindow) {
    *origin = POINT{0, 0};
    return true;
  }
  RECT r;
  // GetWindowRect takes the lock itself, so the client offset is read under a second, separate
  // lock.
  if (!GetWindowRect(hwnd, &r)) return false;
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  *origin = POINT{r.left + w->clientLeft, r.top + w->clientTop};
  return true;
}
}  // namespace

BOOL WINAPI ClientToScreen(HWND hwnd, LPPOINT point) {
  POINT o;
  if (!point || !ClientOrigin(hwnd, &o)) return FALSE;
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hwnd, LPPOINT point) {
  POINT o;
  if (!point || !ClientOrigin(hwnd, &o)) return FALSE;
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

BOOL WINAPI SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  bool moved = false, sized = false, clientChanged = false;
  int cw = 0, ch = 0;
  bool iconic = false;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    int oldX = w->x, oldY = w->y, oldW = w->width, oldH = w->height;
    int oldCl = w->clientLeft, oldCt = w->clientTop;
    // Negative sizes are clamped to 0. Only the parts not masked by flags change.
    if (!(flags & SWP_NOMOVE)) {
      w->x = x;
      w->y = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      w->width = std::max(0, cx);
      w->height = std::max(0, cy);
    }
    // Of the z-order, only the topmost state is recorded.
    if (!(flags & SWP_NOZORDER)) {
      if (insertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (insertAfter == HWND_NOTOPMOST) w->exStyle &= ~static_cast<DWORD>(WS_EX_TOPMOST);
    }
    // The frame follows the current style (a style change takes effect here).
    clientChanged = UpdateClientLocked(*w);
    // A changed frame inset also counts as a move, because the client origin shifts.
    moved = w->x != oldX || w->y != oldY || w->clientLeft != oldCl || w->clientTop != oldCt;
    sized = clientChanged || w->width != oldW || w->height != oldH;
    cw = w->clientWidth;
    ch = w->clientHeight;
    iconic = w->iconic;
    if (w->backendWindow) {
      if (clientChanged) backend::Active()->setClientSize(w->backendWindow, cw, ch);
      // The backend receives the client size and the client origin, not the window rectangle.
      if (moved) backend::Active()->setPosition(w->backendWindow, w->x + w->clientLeft, w->y + w->clientTop);
    }
    if (clientChanged && !(flags & SWP_NOREDRAW)) InvalidateAllLocked(*w, true);
  }
  // Show and hide commands and all messages come after the lock is released. WM_MOVE is sent
  // before WM_SIZE.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  if (moved) {
    // The screen's cursor clip now covers another part of the client area.
    ApplyCursorClip();
    POINT o{0, 0};
    ClientToScreen(hwnd, &o);
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(o.x, o.y));
  }
  if (sized)
    SendMessageA(hwnd, WM_SIZE, iconic ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(cw, ch));
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Only reports whether the handle is a window; nothing is reordered.
BOOL WINAPI BringWindowToTop(HWND hwnd) { return IsWindow(hwnd); }

BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow) {
  bool wasVisible = false, iconic = false, child = false;
  void* bw = nullptr;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    wasVisible = w->visible;
    iconic = w->iconic;
    child = (w->style & WS_CHILD) != 0;
    bw = w->backendWindow;
  }
  switch (cmdShow) {
    case SW_HIDE:
      // Hiding an already hidden window sends nothing and returns FALSE.
      if (!wasVisible) return FALSE;
      {
        std::lock_guard lock(S().mutex);
        if (Window* w = FindWindowLocked(hwnd)) w->visible = false;
      }
      if (bw) backend::Active()->setShowState(bw, backend::ShowState::kHidden);
      SendMessageA(hwnd, WM_SHOWWINDOW, FALSE, 0);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
      // A hidden window is first shown without activation, then minimized. The return value is the
      // visibility from before.
      if (!wasVisible) ShowWindow(hwnd, SW_SHOWNA);
      MinimizeWindow(hwnd, false);
      return wasVisible;
    default:
      break;
  }
  if (!wasVisible) {
    {
      std::lock_guard lock(S().mutex);
      Window* w = FindWindowLocked(hwnd);
      if (!w) return FALSE;
      w->visible = true;
      // The first show invalidates with erase and wakes waiters before WM_SHOWWINDOW. The backend
      // then shows the window, or shows it minimized when it is iconic.
      InvalidateAllLocked(*w, true);
      S().changed.notify_all();
    }
    SendMessageA(hwnd, WM_SHOWWINDOW, TRUE, 0);
    if (bw)
      backend::Active()->setShowState(bw, iconic ? backend::ShowState::kMinimized
                                                 : backend::ShowState::kShown);
  }
  // Children never activate, and SW_SHOWNA or SW_SHOWNOACTIVATE never do.
  bool activate = cmdShow != SW_SHOWNA && cmdShow != SW_SHOWNOACTIVATE && !child;
  // These commands restore an iconic window. A visible, non-iconic window is activated again even
  // when it was already shown.
  if (iconic && (cmdShow == SW_RESTORE || cmdShow == SW_SHOWNORMAL || cmdShow == SW_SHOWDEFAULT ||
                 cmdShow == SW_SHOWMAXIMIZED)) {
    RestoreWindow(hwnd, false);
  } else if (activate && !iconic) {
    ActivateApp(hwnd, false);
  }
  return wasVisible;
}

// ---- Titles -----------------------------------------------------------------

BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  // Goes through the procedure, so it can intercept the message; the default handling stores the
  // title.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) != 0;
}

int WINAPI GetWindowTextA(HWND hwnd, LPSTR out, int maxCount) {
  if (!out || maxCount <= 0) return 0;
  // The buffer size travels in wParam; the result is the number of bytes copied.
  return static_cast<int>(
      SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(out)));
}

int WINAPI GetWindowTextLengthA(HWND hwnd) {
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

namespace platform::user {

// The parts of DefWindowProcA that deal with a window's own record.
bool DefaultTextMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  // Returns true when it has handled the message and set *result, and false to let the caller
  // handle the message.
  switch (msg) {
    case WM_SETTEXT: {
      const char* text = reinterpret_cast<const char*>(lParam);
      std::string utf8;
      void* bw = nullptr;
      {
        std::lock_guard lock(S().mutex);
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
          *result = FALSE;
          return true;
        }
        // The title is stored as CP932 and converted to UTF-8 only for the backend, whose title is
        // set under the lock.
        w->title = text ? text : "";
        bw = w->backendWindow;
        utf8 = platform::Cp932ToUtf8(w->title);
        if (bw) backend::Active()->setTitle(bw, utf8.c_str());
      }
      *result = TRUE;
      return true;
    }
    case WM_GETTEXT: {
      char* out = reinterpret_cast<char*>(lParam);
      std::lock_guard lock(S().mutex);
      Window* w = FindWindowLocked(hwnd);
      *result = 0;
      if (!w || !out || wParam == 0) return true;
      // The copy is cut to leave room for the terminator. For example, the title "Hello" with
      // wParam 4 gives "Hel" and a result of 3.
      std::size_t n = std::min<std::size_t>(w->title.size(), wParam - 1);
      std::memcpy(out, w->title.data(), n);
      out[n] = '\0';
      *result = static_cast<LRESULT>(n);
      return true;
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(S().mutex);
      Window* w = FindWindowLocked(hwnd);
      *result = w ? static_cast<LRESULT>(w->title.size()) : 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace platform::user
