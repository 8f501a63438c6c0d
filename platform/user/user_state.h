// The user layer's shared state: window classes, windows, per-thread message
// queues and timers, all behind one lock. Window procedures are always called
// with the lock released, so they may call back into the layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/named_lock.h"
#include "platform/win32_user.h"

namespace platform::user {

struct WindowClass {
  std::string name;  // as registered
  std::string key;   // lower-case, for lookups without regard to case
  ATOM atom = 0;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int classExtra = 0;
  int windowExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  int windows = 0;  // live windows of the class in this process
  // Held while a window of the class exists, so that other processes'
  // FindWindowA sees it.
  std::unique_ptr<platform::kernel::NamedLock> instanceLock;
};

struct Window {
  HWND handle = nullptr;
  DWORD thread = 0;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  LONG_PTR userData = 0;
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  HWND parent = nullptr;
  HMENU menu = nullptr;
  HICON iconBig = nullptr;  // WM_SETICON
  HICON iconSmall = nullptr;
  std::string title;  // CP932
  // Window rectangle in screen (or parent client) coordinates.
  int x = 0, y = 0, width = 0, height = 0;
  int clientWidth = 0, clientHeight = 0;
  int clientLeft = 0, clientTop = 0;  // client origin inside the window
  bool visible = false;
  bool iconic = false;
  bool destroying = false;
  // The update region is kept as its bounding rectangle.
  bool needsPaint = false;
  bool eraseOnPaint = false;
  RECT update{};
  // The client area's pixels (0x00RRGGBB, top-down): what GDI output and
  // presents draw into and what the backend is shown. A whole frame from a
  // device becomes the surface as it is, shared with the device and the
  // backend; it is copied before anything draws into it (never written
  // while another holds it). Null while the client area is empty.
  std::shared_ptr<std::vector<std::uint32_t>> surface;
  void* backendWindow = nullptr;
};

struct SentMessage {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  LRESULT result = 0;
  bool done = false;
};

struct Queue {
  std::deque<MSG> posted;  // PostMessage, PostThreadMessage
  std::deque<MSG> input;   // keys and characters, after every posted message
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  DWORD thread = 0;
  UINT elapseMs = 0;
  std::uint64_t dueUs = 0;
  TIMERPROC proc = nullptr;
};

// The layer's lock, which knows whether the calling thread holds it: code
// that may run while its own thread is inside the lock (a destructor run by
// an exit() called from a backend's error handler in the middle of a
// present) must not take it again.
class UserLock {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(Me(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(Me(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(nullptr, std::memory_order_relaxed);
    mutex_.unlock();
  }
  bool HeldByThisThread() const { return owner_.load(std::memory_order_relaxed) == Me(); }

 private:
  static const void* Me() {
    thread_local const char tag = 0;
    return &tag;
  }
  std::mutex mutex_;
  std::atomic<const void*> owner_{nullptr};
};

struct State {
  UserLock mutex;
  std::condition_variable_any changed;  // any queue or sent message changed
  std::map<std::string, std::shared_ptr<WindowClass>> classes;  // by key
  ATOM nextAtom = 0xC000;
  std::map<HWND, std::shared_ptr<Window>> windows;
  std::vector<HWND> order;  // creation order, for "the first window"
  std::uintptr_t nextHandle = 0x10000;
  std::map<DWORD, Queue> queues;
  std::vector<Timer> timers;
  UINT_PTR nextTimerId = 1;
  HWND foreground = nullptr;
  HWND focus = nullptr;
  bool appActive = false;
  DWORD backendThread = 0;  // the thread that pumps the backend's events
};

State& S();
DWORD CurrentThread();
std::string LowerAscii(const char* s);

// Lookups under the lock.
Window* FindWindowLocked(HWND hwnd);
// IsWindow with the lock held.
bool IsWindowLocked(HWND hwnd);
Queue& QueueLocked(DWORD thread);
WindowClass* FindClassLocked(LPCSTR nameOrAtom);

// Calls a procedure; the lock must not be held.
LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Delivers a message the way the system sends its own notifications: at once
// on the window's own thread, else queued for that thread without waiting.
void NotifyWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the sent messages waiting for the calling thread.
void ProcessSentMessages();

// The frame around a client area for a style (what AdjustWindowRectEx adds).
RECT FrameInsets(DWORD style, DWORD exStyle, bool menu);
// Recomputes the client size from the window rectangle; true when it changed.
bool UpdateClientLocked(Window& w);

// Activation and the system's own changes of a window.
void ActivateApp(HWND hwnd, bool minimized);
void DeactivateApp();
void MinimizeWindow(HWND hwnd, bool fromBackend);
void RestoreWindow(HWND hwnd, bool fromBackend);
// The desktop lost the window's pixels (it was uncovered): its last picture
// is shown again at once, as a compositing desktop keeps it, whatever the
// program does with the WM_PAINT that follows (a paused game paints
// nothing).
void ExposeWindow(HWND hwnd);
void InvalidateAllLocked(Window& w, bool erase);

// Top-level windows in creation order.
std::vector<HWND> TopLevelWindows();
// Where the test driver's and the backend's events go when no window is named.
HWND FirstTopLevelWindow();
void* BackendWindowOf(HWND hwnd);

// Keyboard state, fed by the backend's key events.
void KeyEvent(HWND target, int vk, int scan, bool extended, bool down, bool repeat);
void CharEvent(HWND target, unsigned ch);
// Typed text (UTF-8): one WM_CHAR for each byte of its CP932 form.
void TextEvent(HWND target, const std::string& utf8);
// The input method's composition (CP932, cursor in characters; empty: ended).
void CompositionEvent(HWND hwnd, const std::string& textCp932, int cursorChars);
// Brings the program's key state up to a key message it has just taken.
void SyncKeyStateLocked(const MSG& m);

// Makes sure the backend exists and its events reach the user layer.
bool EnsureBackend();
// Turns a pending SIGINT, SIGTERM or SIGHUP into a close of the first
// top-level window; called by the pump on the backend's thread.
void DeliverCloseSignal();

// The program's icons (resources.cpp). Pixels are 0xAARRGGBB, top-down.
void AddIconResource(LPCSTR name, int width, int height, const std::uint32_t* argb);
// A new handle on the icon scaled to cx x cy (0: the icon's own size, or
// the system's icon size when `defaultSize`); null when there is none.
HICON LoadProgramIcon(LPCSTR name, int cx, int cy, bool defaultSize);
// WM_SETICON's default handling: keeps the icon, returns the one before.
LRESULT SetWindowIconDefault(HWND hwnd, WPARAM which, HICON icon);
// Shows the window's icon (its own, else its class's) in its title bar.
void ShowWindowIcon(HWND hwnd);

// The cursor clip (system.cpp), applied again to a window that moved.
void ApplyCursorClip();

}  // namespace platform::user
