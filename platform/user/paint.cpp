// Update regions, WM_PAINT, BeginPaint/EndPaint and the window's client
// pixels that GDI output and device presents draw into.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "backend/backend.h"
#include "gdi/dc.h"
#include "user/user_state.h"
#include "user/window_surface.h"

namespace platform::user {

// Marks the whole client area for repainting; the caller holds S().mutex. The erase request is
// only ever added here, never cleared, so it survives until BeginPaint or a covering ValidateRect
// resets it.
void InvalidateAllLocked(Window& w, bool erase) {
  w.update = RECT{0, 0, w.clientWidth, w.clientHeight};
  w.needsPaint = true;
  w.eraseOnPaint = w.eraseOnPaint || erase;
}

// Runs `draw` under the lock on the window's client pixels, clientWidth by clientHeight. Returns
// false only for an unknown window; a window without a surface counts as drawn, with nothing done.
// The frame goes to the backend only when `draw` returns true and the window has a backend window.
bool DrawToWindow(HWND hwnd,
                  const std::function<bool(std::uint32_t* pixels, int width, int height)>& draw) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return false;
  if (!w->surface) return true;
  // A frame shared with a device and the backend is copied before it is drawn on.
  if (w->surface.use_count() != 1) w->surface = std::make_shared<std::vector<std::uint32_t>>(*w->surface);
  std::atomic_thread_fence(std::memory_order_acquire);
  // The surface rows are packed, so the pitch handed to the backend is the client width.
  if (draw(w->surface->data(), w->clientWidth, w->clientHeight) && w->backendWindow)
    backend::Active()->present(w->backendWindow, w->surface->data(), w->clientWidth,
                               w->clientHeight, w->clientWidth);
  return true;
}

// The frame must hold exactly width*height pixels (640x480 needs 307200). When it matches the
// client size, the window adopts it by reference with no copy, and a later DrawToWindow copies it
// first because it is then shared. Any other size goes through the copying path.
bool ShowWholeFrame(HWND hwnd, const std::shared_ptr<std::vector<std::uint32_t>>& frame, int width, int height) {
  if (!frame || width <= 0 || height <= 0 || frame->size() != static_cast<std::size_t>(width) * height) return false;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return false;
    if (w->surface && w->clientWidth == width && w->clientHeight == height) {
      w->surface = frame;
      if (w->backendWindow) backend::Active()->presentShared(w->backendWindow, frame, width, height);
      return true;
    }
  }
  // The lock scope has closed by now, because DrawToWindow takes S().mutex itself.
  return PresentToWindow(hwnd, frame->data(), width, height, width);
}

// Copies the overlap at the top-left corner. An 800x600 source into a 640x480 client copies 480
// rows of 640 pixels, stepping source rows by `pitch`. A smaller source leaves the rest of the
// client as it was.
bool PresentToWindow(HWND hwnd, const std::uint32_t* pixels, int width, int height, int pitch) {
  if (!pixels || width <= 0 || height <= 0 || pitch < width) return false;
  return DrawToWindow(hwnd, [&](std::uint32_t* dst, int dw, int dh) {
    int cw = std::min(dw, width), ch = std::min(dh, height);
    for (int y = 0; y < ch; ++y)
      std::memcpy(dst + static_cast<std::size_t>(y) * dw,
                  pixels + static_cast<std::size_t>(y) * pitch, sizeof(std::uint32_t) * cw);
    return true;
  });
}

}  // namespace platform::user

using namespace platform::user;

// A null hwnd invalidates every window. The given rect is first clipped to the client area. The
// update region stays a single bounding rectangle: {0,0,10,10} followed by {20,20,30,30} gives
// {0,0,30,30}. A rect that misses the client changes nothing, yet TRUE is still returned.
BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  std::lock_guard lock(S().mutex);
  auto invalidate = [&](Window& w) {
    RECT r{0, 0, w.clientWidth, w.clientHeight};
    if (rect) {
      r.left = std::max(r.left, rect->left);
      r.top = std::max(r.top, rect->top);
      r.right = std::min(r.right, rect->right);
      r.bottom = std::min(r.bottom, rect->bottom);
    }
    if (r.left >= r.right || r.top >= r.bottom) return;
    if (w.needsPaint) {
      w.update.left = std::min(w.update.left, r.left);
      w.update.top = std::min(w.update.top, r.top);
      w.update.right = std::max(w.update.right, r.right);
      w.update.bottom = std::max(w.update.bottom, r.bottom);
    } else {
      w.update = r;
    }
    w.needsPaint = true;
    w.eraseOnPaint = w.eraseOnPaint || erase;
  };
  if (!hwnd) {
    for (auto& [h, w] : S().windows) invalidate(*w);
  } else {
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    invalidate(*w);
  }
  // Wakes threads waiting for messages, so that one of them can pick up the WM_PAINT.
  S().changed.notify_all();
  return TRUE;
}

// A rect that covers only part of the region leaves all of it pending; the call still returns
// TRUE.
BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  // The region is a rectangle: it goes when the given one covers it.
  if (!rect || (rect->left <= w->update.left && rect->top <= w->update.top &&
                rect->right >= w->update.right && rect->bottom >= w->update.bottom)) {
    w->needsPaint = false;
    w->eraseOnPaint = false;
    w->update = RECT{};
  }
  return TRUE;
}

// The erase argument is ignored. With nothing pending, an empty rect is stored and FALSE is
// returned.
BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rect, BOOL) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  if (rect) *rect = w->needsPaint ? w->update : RECT{};
  return w->needsPaint;
}

// The update state is taken and cleared under the lock, so the message queue stops producing
// WM_PAINT for this window from here on.
HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  if (!ps) return nullptr;
  bool erase = false;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return nullptr;
    std::memset(ps, 0, sizeof *ps);
    ps->rcPaint = w->needsPaint ? w->update : RECT{};
    erase = w->eraseOnPaint;
    w->needsPaint = false;
    w->eraseOnPaint = false;
    w->update = RECT{};
  }
  // The DC is created and WM_ERASEBKGND is sent outside the lock, since the procedure may call
  // back into these functions.
  HDC dc = platform::gdi::CreateWindowDc(hwnd);
  ps->hdc = dc;
  // fErase tells the procedure it still has to erase the background.
  ps->fErase = erase ? (SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0)
                     : FALSE;
  return dc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* ps) {
  if (ps && ps->hdc) platform::gdi::DeleteWindowDc(ps->hdc);
  return TRUE;
}

// Calls the procedure directly instead of going through the queue. The pending state is left for
// the procedure's BeginPaint to clear. Hidden windows are skipped.
BOOL WINAPI UpdateWindow(HWND hwnd) {
  bool paint = false;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    paint = w->needsPaint && w->visible;
  }
  if (paint) CallProc(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}
