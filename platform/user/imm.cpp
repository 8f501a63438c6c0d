// Default IME windows: one hidden child of each top-level window that asks
// for one. Closing it closes the input method's window, which here means
// text input through an input method stops for the top-level window.
#include "platform/imm.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend/backend.h"
#include "platform/cp932.h"
#include "user/user_state.h"

using namespace platform::user;
namespace backend = platform::backend;

namespace {

// Registered once by ImmGetDefaultIMEWnd; FindImeWindow recognises IME windows by this class.
constexpr const char* kImeClass = "IME";

// WM_CLOSE turns off the backend's text input for the parent's backend window and returns 0
// without DestroyWindow; every other message gets the default handling.
LRESULT CALLBACK ImeWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CLOSE) {
    // The IME window is not destroyed: it lives as long as its owner.
    void* bw = BackendWindowOf(GetParent(hwnd));
    // Without a ready backend, or a backend window for the parent, the close changes nothing.
    if (bw && backend::Ready()) backend::Active()->setTextInput(bw, false);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Climbs parents while WS_CHILD is set; an unknown handle anywhere on the chain gives null.
HWND TopLevelOf(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  while (w && (w->style & WS_CHILD)) w = FindWindowLocked(w->parent);
  return w ? w->handle : nullptr;
}

// A linear scan of every window in order. Windows being destroyed are skipped, so a new IME window
// is made for the owner; before the class is registered, cls is null and nothing matches.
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
  // call_once registers the class a single time, even when several threads ask at once.
  static std::once_flag registered;
  std::call_once(registered, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ImeWindowProc;
    wc.lpszClassName = kImeClass;
    RegisterClassA(&wc);
  });
  // A zero-sized child with no WS_VISIBLE, so it stays hidden.
  return CreateWindowExA(0, kImeClass, "Default IME", WS_CHILD, 0, 0, 0, 0, owner, nullptr,
                         nullptr, nullptr);
}

// Input contexts: one per top-level window, filled from the backend's
// composition events (SDL text editing) or the test driver.
namespace {

// composition holds CP932 bytes and cursorBytes is a byte offset into it; result keeps the last
// completed text until the next completion; open is only stored.
struct InputContext {
  HWND owner = nullptr;
  BOOL open = FALSE;
  bool composing = false;
  std::string composition;  // CP932
  int cursorBytes = 0;
  std::string result;
};

// Guards the context map and every context. Within this file it is never held together with the
// user state lock: TopLevelOf and QueueImeMessage take that lock only outside it.
std::mutex g_contextMutex;
std::map<HWND, std::unique_ptr<InputContext>>& Contexts() {
  // Heap-allocated and never freed; entries are never removed, so a handle stays valid for the
  // process.
  static auto* contexts = new std::map<HWND, std::unique_ptr<InputContext>>;
  return *contexts;
}

// An HIMC is the context's address. Every entry is scanned, so an unknown handle yields null
// instead of being dereferenced; the caller holds g_contextMutex.
InputContext* ContextOf(HIMC himc) {
  for (auto& [hwnd, c] : Contexts())
    if (reinterpret_cast<HIMC>(c.get()) == himc) return c.get();
  return nullptr;
}

// operator[] creates the entry on first use; the unique_ptr keeps the context's address fixed as
// the map grows, so handed-out HIMCs stay valid.
InputContext* ContextForLocked(HWND top) {
  auto& slot = Contexts()[top];
  if (!slot) {
    slot = std::make_unique<InputContext>();
    slot->owner = top;
  }
  return slot.get();
}

// A zero length or null buffer asks for the size: with size 6 that returns 6 and copies nothing.
// With length 4 the data is cut to 4 bytes and 4 is returned; no terminator is added.
LONG CopyOut(const void* data, std::size_t size, LPVOID buffer, DWORD length) {
  if (length == 0 || buffer == nullptr) return static_cast<LONG>(size);
  const std::size_t n = size < length ? size : length;
  std::memcpy(buffer, data, n);
  return static_cast<LONG>(n);
}

// Messages for an unknown window are dropped; otherwise they go to that window's thread queue and
// waiters are woken.
void QueueImeMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return;
  QueueLocked(w->thread).input.push_back(MSG{hwnd, msg, wParam, lParam, 0, POINT{0, 0}});
  S().changed.notify_all();
}

}  // namespace

namespace platform::user {

// The input method's composition for the window: text in CP932 with the
// cursor in characters; empty text ends the composition.
void CompositionEvent(HWND hwnd, const std::string& textCp932, int cursorChars) {
  HWND top = TopLevelOf(hwnd);
  if (!top) return;
  bool start = false;
  bool end = false;
  {
    std::lock_guard lock(g_contextMutex);
    InputContext* c = ContextForLocked(top);
    start = !c->composing && !textCp932.empty();
    end = c->composing && textCp932.empty();
    c->composing = !textCp932.empty();
    c->composition = textCp932;
    // The cursor as a byte position, never inside a character.
    int bytes = 0;
    // A lead byte with a byte after it counts as two, else one, and the walk stops at the end of
    // the text. Example: one single-byte character then one double-byte character (3 bytes) with
    // cursorChars 2 gives 1, then 3; cursorChars 5 also stops at 3.
    for (int i = 0; i < cursorChars && bytes < static_cast<int>(textCp932.size()); ++i)
      bytes += platform::IsCp932LeadByte(static_cast<unsigned char>(textCp932[bytes])) &&
                       bytes + 1 < static_cast<int>(textCp932.size())
                   ? 2
                   : 1;
    c->cursorBytes = bytes;
  }
  // Order matters: START comes before the first COMPOSITION, and an ending sends one more
  // COMPOSITION, which reads an empty string, before END.
  if (start) QueueImeMessage(top, WM_IME_STARTCOMPOSITION, 0, 0);
  if (!textCp932.empty())
    QueueImeMessage(top, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS);
  if (end) {
    QueueImeMessage(top, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_COMPATTR | GCS_CURSORPOS);
    QueueImeMessage(top, WM_IME_ENDCOMPOSITION, 0, 0);
  }
}

}  // namespace platform::user

// Every window under one top-level window gets the same handle.
HIMC WINAPI ImmGetContext(HWND hwnd) {
  HWND top = TopLevelOf(hwnd);
  if (!top) return nullptr;
  std::lock_guard lock(g_contextMutex);
  return reinterpret_cast<HIMC>(ContextForLocked(top));
}

// Contexts are never freed, so release only checks for a handle.
BOOL WINAPI ImmReleaseContext(HWND, HIMC context) { return context != nullptr ? TRUE : FALSE; }

BOOL WINAPI ImmGetOpenStatus(HIMC context) {
  std::lock_guard lock(g_contextMutex);
  InputContext* c = ContextOf(context);
  return c != nullptr ? c->open : FALSE;
}

BOOL WINAPI ImmSetOpenStatus(HIMC context, BOOL open) {
  HWND owner = nullptr;
  {
    std::lock_guard lock(g_contextMutex);
    InputContext* c = ContextOf(context);
    if (c == nullptr) return FALSE;
    // Normalised to TRUE or FALSE; the backend is not told, only the owner is notified.
    c->open = open != FALSE ? TRUE : FALSE;
    owner = c->owner;
  }
  QueueImeMessage(owner, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
  return TRUE;
}

BOOL WINAPI ImmGetConversionStatus(HIMC context, LPDWORD conversion, LPDWORD sentence) {
  std::lock_guard lock(g_contextMutex);
  if (ContextOf(context) == nullptr) return FALSE;
  // Conversion and sentence modes are always reported as 0.
  if (conversion) *conversion = 0;
  if (sentence) *sentence = 0;
  return TRUE;
}

BOOL WINAPI ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD) {
  std::lock_guard lock(g_contextMutex);
  InputContext* c = ContextOf(context);
  // Other index values return TRUE and change nothing; neither case queues messages.
  if (c == nullptr || action != NI_COMPOSITIONSTR) return FALSE;
  if (index == CPS_CANCEL) {
    c->composition.clear();
    c->cursorBytes = 0;
    c->composing = false;
  } else if (index == CPS_COMPLETE) {
    c->result = c->composition;
    c->composition.clear();
    c->cursorBytes = 0;
    c->composing = false;
  }
  return TRUE;
}

LONG WINAPI ImmGetCompositionStringA(HIMC context, DWORD index, LPVOID buffer, DWORD length) {
  std::lock_guard lock(g_contextMutex);
  InputContext* c = ContextOf(context);
  if (c == nullptr) return IMM_ERROR_GENERAL;
  switch (index) {
    case GCS_COMPSTR:
      return CopyOut(c->composition.data(), c->composition.size(), buffer, length);
    case GCS_RESULTSTR:
      return CopyOut(c->result.data(), c->result.size(), buffer, length);
    case GCS_CURSORPOS:
      // The cursor is returned directly, as a byte offset, not through the buffer.
      return c->cursorBytes;
    case GCS_COMPATTR: {
      // The whole composition is input not yet converted.
      const std::string attributes(c->composition.size(), static_cast<char>(ATTR_INPUT));
      return CopyOut(attributes.data(), attributes.size(), buffer, length);
    }
    case GCS_COMPCLAUSE: {
      // One clause over the whole composition.
      const DWORD clauses[2] = {0, static_cast<DWORD>(c->composition.size())};
      // An empty composition gives 0; otherwise two DWORD offsets, 0 and the byte size, are
      // copied, 8 bytes.
      return c->composition.empty() ? 0 : CopyOut(clauses, sizeof clauses, buffer, length);
    }
    default:
      // Any other index, such as the reading strings, has no data.
      return IMM_ERROR_NODATA;
  }
}

BOOL WINAPI ImmSetCompositionStringA(HIMC context, DWORD index, LPCVOID composition,
                                     DWORD compositionLength, LPCVOID, DWORD) {
  std::lock_guard lock(g_contextMutex);
  InputContext* c = ContextOf(context);
  if (c == nullptr || index != SCS_SETSTR || (composition == nullptr && compositionLength != 0))
    return FALSE;
  c->composition.assign(static_cast<const char*>(composition), compositionLength);
  // The cursor goes to the end of the new text; no composition messages are queued.
  c->cursorBytes = static_cast<int>(compositionLength);
  c->composing = compositionLength != 0;
  return TRUE;
}

DWORD WINAPI ImmGetCandidateListA(HIMC context, DWORD, LPCANDIDATELIST, DWORD) {
  // The backend reports no candidates: the list is always empty.
  std::lock_guard lock(g_contextMutex);
  (void)ContextOf(context);
  // The context is looked up, but the result is ignored.
  return 0;
}

BOOL WINAPI WINNLSEnableIME(HWND hwnd, BOOL enable) {
  HWND top = TopLevelOf(hwnd);
  // Text input is switched for the backend window of the top-level window, when one exists and the
  // backend is ready.
  void* bw = top ? BackendWindowOf(top) : nullptr;
  if (bw && backend::Ready()) backend::Active()->setTextInput(bw, enable != FALSE);
  return TRUE;  // the previous state is not kept
}
