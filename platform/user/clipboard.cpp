// The clipboard (text). The text lives on the backend's desktop: SDL's clipboard with a display, an in-process one
// headless. Engines see CP932; the desktop holds UTF-8.
#include <cstring>
#include <mutex>
#include <string>

#include "backend/backend.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "user/user_state.h"

namespace backend = platform::backend;

namespace {

struct ClipboardState {
  std::mutex mutex;
  DWORD openThread = 0;  // 0: closed
  HWND owner = nullptr;
  bool heldElsewhere = false;  // another program has it open (test driver)
  // The block the clipboard owns: the last one set or handed out.
  HGLOBAL block = nullptr;
  std::string blockText;  // what the block was made from (CP932)
  // Without a backend (no display) the text stays in the process.
  bool hasLocalText = false;
  std::string localText;
};

ClipboardState& Clip() {
  static ClipboardState* state = new ClipboardState;  // lives as long as the process
  return *state;
}

const backend::Backend* Desktop() { return backend::Active(); }

bool DesktopText(std::string* utf8) {
  if (const backend::Backend* b = Desktop()) return b->clipboardText(utf8);
  ClipboardState& c = Clip();
  if (!c.hasLocalText) return false;
  *utf8 = c.localText;
  return true;
}

void SetDesktopText(const char* utf8) {
  if (const backend::Backend* b = Desktop()) {
    b->setClipboardText(utf8);
    return;
  }
  ClipboardState& c = Clip();
  c.hasLocalText = utf8 != nullptr;
  c.localText = utf8 ? utf8 : "";
}

bool OpenedByCaller() { return Clip().openThread == GetCurrentThreadId(); }

void DropBlockLocked() {
  ClipboardState& c = Clip();
  if (c.block != nullptr) GlobalFree(c.block);
  c.block = nullptr;
  c.blockText.clear();
}

// The text of a CF_TEXT block: up to its terminator or its size.
std::string BlockText(HGLOBAL block) {
  const SIZE_T size = GlobalSize(block);
  const char* p = static_cast<const char*>(GlobalLock(block));
  if (p == nullptr) return {};
  std::string text(p, strnlen(p, size));
  GlobalUnlock(block);
  return text;
}

}  // namespace

BOOL WINAPI OpenClipboard(HWND owner) {
  ClipboardState& c = Clip();
  std::lock_guard lock(c.mutex);
  const DWORD me = GetCurrentThreadId();
  if (c.heldElsewhere || (c.openThread != 0 && c.openThread != me)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.openThread = me;
  c.owner = owner;
  return TRUE;
}

BOOL WINAPI CloseClipboard() {
  ClipboardState& c = Clip();
  std::lock_guard lock(c.mutex);
  if (!OpenedByCaller()) return FALSE;
  c.openThread = 0;
  c.owner = nullptr;
  return TRUE;
}

BOOL WINAPI EmptyClipboard() {
  ClipboardState& c = Clip();
  std::lock_guard lock(c.mutex);
  if (!OpenedByCaller()) return FALSE;
  DropBlockLocked();
  SetDesktopText(nullptr);
  return TRUE;
}

BOOL WINAPI IsClipboardFormatAvailable(UINT format) {
  if (format != CF_TEXT) return FALSE;
  std::lock_guard lock(Clip().mutex);
  std::string text;
  return DesktopText(&text) ? TRUE : FALSE;
}

HANDLE WINAPI GetClipboardData(UINT format) {
  ClipboardState& c = Clip();
  std::lock_guard lock(c.mutex);
  if (!OpenedByCaller() || format != CF_TEXT) return nullptr;
  std::string utf8;
  if (!DesktopText(&utf8)) return nullptr;
  const std::string text = platform::Utf8ToCp932(utf8);
  if (c.block != nullptr && c.blockText == text) return c.block;
  DropBlockLocked();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (block == nullptr) return nullptr;
  char* p = static_cast<char*>(GlobalLock(block));
  std::memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(block);
  c.block = block;
  c.blockText = text;
  return block;
}

HANDLE WINAPI SetClipboardData(UINT format, HANDLE data) {
  ClipboardState& c = Clip();
  std::lock_guard lock(c.mutex);
  if (!OpenedByCaller() || format != CF_TEXT || data == nullptr) return nullptr;
  const std::string text = BlockText(data);
  if (c.block != data) DropBlockLocked();
  c.block = data;
  c.blockText = text;
  SetDesktopText(platform::Cp932ToUtf8(text).c_str());
  return data;
}

namespace platform::testing {

void HoldClipboardElsewhere(bool held) {
  std::lock_guard lock(Clip().mutex);
  Clip().heldElsewhere = held;
}

}  // namespace platform::testing
