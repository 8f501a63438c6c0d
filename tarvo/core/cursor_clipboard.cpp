// Cursor, mouse position, clipboard text and dropped files.
#include "tarvo/core/cursor_clipboard.h"

#include <cstring>

#include "platform/win32.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graphics_device.h"

// ClearDroppedFiles frees each name in this list with FreeMemory.
DroppedFileList g_droppedFiles;

namespace {

// Truncates toward zero without overflowing an int.
int ScaledPosition(LONG position, LONG origin, double scale) {
  // A scale of zero or less counts as 1. For example, position 500, origin 100 and scale 2.0 give
  // 200.
  const double v = (static_cast<double>(position) - origin) / (scale > 0.0 ? scale : 1.0);
  // Results beyond the int range are clamped to its ends.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace

int SetCursorVisible(int flag) {
  SystemState& s = g_system;
  if (flag != -1) s.cursorVisible = flag;
  const int state = s.cursorVisible == 1 ? 1 : 0;
  // An explicit flag that matches what is already shown does nothing, while -1 always applies the
  // setting again.
  if (flag != -1 && state == s.cursorShown) return 0;
  if (state == 1) {
    // ShowCursor moves a display counter by one per call, so the loop runs until the counter
    // reaches the shown (>= 0) or hidden (< 0) side.
    while (ShowCursor(TRUE) < 0) {
    }
  } else {
    while (ShowCursor(FALSE) >= 0) {
    }
  }
  // Posting WM_SETCURSOR makes the window apply the cursor again at once.
  PostMessageA(s.mainWindow, WM_SETCURSOR, reinterpret_cast<WPARAM>(s.mainWindow), 0);
  s.cursorShown = state;
  return 0;
}

int ReadMousePosition(int* x, int* y) {
  const SystemState& s = g_system;
  POINT p{};
  GetCursorPos(&p);
  int px = p.x;
  int py = p.y;
  // In windowed mode the position is made relative to the client area and divided by the window
  // scale; in full screen it stays in raw screen pixels.
  if (s.windowed != 0) {
    px = ScaledPosition(p.x, s.clientScreenRect.left, s.windowScaleX);
    py = ScaledPosition(p.y, s.clientScreenRect.top, s.windowScaleY);
  }
  if (x != nullptr) *x = px;
  if (y != nullptr) *y = py;
  return 0;
}

int UpdateFullScreenMenu() {
  const SystemState& s = g_system;
  if (s.windowed != 0) return 0;
  int y = 0;
  ReadMousePosition(nullptr, &y);
  if (IsDirect3DLayerInUse() != 0) {
    // With the Direct3D layer, the setting is applied again only while the pointer is below the
    // top 60 pixels.
    if (y > 60) SetCursorVisible(s.cursorVisible);
  } else {
    SetCursorVisible(s.cursorVisible);
  }
  return 0;
}

int ReadClipboardText(char* buffer, int size) {
  if (OpenClipboard(g_system.mainWindow) == FALSE) return -1;
  if (IsClipboardFormatAvailable(CF_TEXT) == FALSE) {
    CloseClipboard();
    return -1;
  }
  HANDLE data = GetClipboardData(CF_TEXT);
  if (data == nullptr) {
    CloseClipboard();
    return -1;
  }
  const SIZE_T blockSize = GlobalSize(data);
  // One byte is added for a terminator, and the sum is capped at INT_MAX. For example, a block of
  // 10 bytes asks for 11.
  const SIZE_T answer = blockSize + 1;
  const int reserve = answer > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(answer);
  if (buffer == nullptr) {
    CloseClipboard();
    return reserve;
  }
  const char* text = size > 0 ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (text == nullptr) {
    CloseClipboard();
    return -1;
  }
  // Within the block (a text without a terminator ends there) and within
  // the caller's room; the clipboard may have changed since the size query.
  const std::size_t n = strnlen(text, blockSize);
  // The text must be shorter than size to leave room for the terminator: with size 11, a text of
  // 10 bytes fits.
  const bool fits = n < static_cast<std::size_t>(size);
  if (fits) {
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  GlobalUnlock(data);
  CloseClipboard();
  return fits ? 0 : reserve;
}

int WriteClipboardText(const char* text) {
  if (text == nullptr) text = "";
  const std::size_t length = std::strlen(text);
  // The block is GMEM_FIXED, so GlobalLock returns its address directly.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, length + 1);
  if (block == nullptr) return 0;
  std::memcpy(GlobalLock(block), text, length + 1);
  GlobalUnlock(block);
  if (OpenClipboard(g_system.mainWindow) != FALSE) {
    EmptyClipboard();
    // Once SetClipboardData succeeds, the clipboard owns the block; it is freed here only on
    // failure.
    if (SetClipboardData(CF_TEXT, block) == nullptr) GlobalFree(block);
    CloseClipboard();
  } else {
    GlobalFree(block);
  }
  return 0;
}

int ClearDroppedFiles() {
  DroppedFileList& d = g_droppedFiles;
  // The loop stops at kMaxDroppedFiles even when count is larger.
  for (int i = 0; i < d.count && i < kMaxDroppedFiles; ++i) {
    if (d.names[i] != nullptr) FreeMemory(d.names[i]);
    d.names[i] = nullptr;
  }
  d.count = 0;
  return 0;
}
