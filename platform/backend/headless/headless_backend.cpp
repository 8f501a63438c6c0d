// The headless backend: windows without a screen. Frames are kept as pixels
// for the test driver, message boxes are recorded and answered at once, and
// user input comes from the test driver instead of an OS.
#include "backend/headless/headless_backend.h"

#include <atomic>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <mutex>

#include "backend/backend.h"
#include "kernel/clock.h"

namespace platform::backend::headless {
namespace {

// The last frame: kept as the presenter's own buffer when it was handed over
// whole, else as a copy in `copy` (reused while nobody else holds it).
struct KeptFrame {
  // The size the last present gave; `pixels` holds width*height packed rows, or is null before any
  // frame.
  int width = 0;
  int height = 0;
  SharedFrame pixels;
  // The buffer `Present` writes into, kept across presents so that one allocation serves every
  // frame while no one else holds it.
  std::shared_ptr<std::vector<std::uint32_t>> copy;
  // Taken from `g_serial`, which one counter feeds for all windows: a larger serial is a later
  // frame, and 0 means nothing was presented yet.
  std::uint64_t serial = 0;
};

struct HeadlessWindow {
  void* owner = nullptr;
  WindowState state;
  KeptFrame frame;
};

// Guards every window's state and frame, the recorded message boxes, the serial and the clipboard.
std::mutex g_mutex;
std::uint64_t g_serial = 0;
std::vector<CapturedMessageBox> g_boxes;

// Switches the platform clock to virtual time. The sink is not kept, since this backend reports no
// OS events.
bool Init(EventSink) {
  platform::clock::UseVirtual();
  return true;
}

void* CreateWindow(void* owner, int clientWidth, int clientHeight, const char* titleUtf8, int,
                   int) {
  auto* w = new HeadlessWindow;
  w->owner = owner;
  w->state.clientWidth = clientWidth;
  w->state.clientHeight = clientHeight;
  w->state.titleUtf8 = titleUtf8 ? titleUtf8 : "";
  return w;
}

void DestroyWindow(void* window) {
  std::lock_guard lock(g_mutex);
  delete static_cast<HeadlessWindow*>(window);
}

void SetTitle(void* window, const char* titleUtf8) {
  std::lock_guard lock(g_mutex);
  static_cast<HeadlessWindow*>(window)->state.titleUtf8 = titleUtf8 ? titleUtf8 : "";
}

void SetClientSize(void* window, int clientWidth, int clientHeight) {
  std::lock_guard lock(g_mutex);
  auto* w = static_cast<HeadlessWindow*>(window);
  w->state.clientWidth = clientWidth;
  w->state.clientHeight = clientHeight;
}

void SetPosition(void*, int, int) {}

void SetShowState(void* window, ShowState state) {
  std::lock_guard lock(g_mutex);
  auto* w = static_cast<HeadlessWindow*>(window);
  w->state.shown = state != ShowState::kHidden;
  w->state.minimized = state == ShowState::kMinimized;
}

void Present(void* window, const std::uint32_t* pixels, int width, int height, int pitch) {
  std::lock_guard lock(g_mutex);
  auto* w = static_cast<HeadlessWindow*>(window);
  KeptFrame& f = w->frame;
  f.width = width;
  f.height = height;
  // The frame is copied, into the copy of the last time when nobody else
  // holds it any more.
  f.pixels.reset();
  // Dropping `pixels` first leaves `copy` as this window's only reference unless someone else
  // still holds the last frame; a count above 1 gets a fresh vector instead of rewriting one in
  // use.
  if (!f.copy || f.copy.use_count() != 1) f.copy = std::make_shared<std::vector<std::uint32_t>>();
  // Once the count is seen as 1, the former holders' last use of the buffer happens before it is
  // overwritten.
  std::atomic_thread_fence(std::memory_order_acquire);
  f.copy->resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // `pitch` counts pixels, not bytes, and may exceed `width`; the copy is packed at `width` a
    // row.
    const std::uint32_t* src = pixels + static_cast<std::size_t>(y) * pitch;
    std::uint32_t* dst = f.copy->data() + static_cast<std::size_t>(y) * width;
    int x = 0;
#if defined(__SSE2__)
    // Four pixels a step: a frame is copied on every present.
    const __m128i mask = _mm_set1_epi32(0x00FFFFFF);
    // With `width` 10, this loop copies pixels 0 to 7 and the tail loop copies 8 and 9.
    for (; x + 4 <= width; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                       _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), mask));
#endif
    // The top byte is cleared, so 0xFF123456 is kept as 0x00123456, as the 0x00RRGGBB format
    // requires.
    for (; x < width; ++x) dst[x] = src[x] & 0x00FFFFFFu;
  }
  f.pixels = f.copy;
  f.serial = ++g_serial;
}

// A whole frame handed over: kept as it is, no copy.
void PresentShared(void* window, const SharedFrame& pixels, int width, int height) {
  std::lock_guard lock(g_mutex);
  KeptFrame& f = static_cast<HeadlessWindow*>(window)->frame;
  f.width = width;
  f.height = height;
  // `copy` is left alone, so a later `Present` can still reuse it once this shared frame is no
  // longer kept.
  f.pixels = pixels;
  f.serial = ++g_serial;
}

void PumpEvents() {}

int MessageBox(void*, const char* text, const char* caption, unsigned type, int defaultButton) {
  std::lock_guard lock(g_mutex);
  // Null texts are recorded as empty strings. The box is answered at once with the button that
  // Enter would pick.
  g_boxes.push_back({text ? text : "", caption ? caption : "", type});
  return defaultButton;
}

// Atomic because `DesktopMode` and `SetDesktopBits` read and write it without taking `g_mutex`.
std::atomic<int> g_desktopBits{32};

DisplayMode DesktopMode() { return DisplayMode{1920, 1080, g_desktopBits.load(), 60}; }

void ShowCursor(bool) {}

void SetIcon(void* window, const std::uint32_t* pixels, int width, int height) {
  std::lock_guard lock(g_mutex);
  WindowState& st = static_cast<HeadlessWindow*>(window)->state;
  // A null icon or a non-positive size returns to the backend's own icon, stored as an empty icon
  // of size 0 x 0.
  if (!pixels || width <= 0 || height <= 0) {
    st.icon.clear();
    st.iconWidth = st.iconHeight = 0;
    return;
  }
  st.icon.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
  st.iconWidth = width;
  st.iconHeight = height;
}

void ConfineMouse(void* window, const Rect* clientRect) {
  std::lock_guard lock(g_mutex);
  WindowState& st = static_cast<HeadlessWindow*>(window)->state;
  st.mouseConfined = clientRect != nullptr;
  // A null rectangle frees the mouse and zeroes the stored rectangle.
  Rect r = clientRect ? *clientRect : Rect{};
  st.confineX = r.x;
  st.confineY = r.y;
  st.confineWidth = r.width;
  st.confineHeight = r.height;
}

void SetTextInput(void* window, bool on) {
  std::lock_guard lock(g_mutex);
  static_cast<HeadlessWindow*>(window)->state.textInput = on;
}

// The in-process clipboard of the headless desktop.
bool g_hasClipboardText = false;
std::string g_clipboardText;

bool ClipboardText(std::string* utf8) {
  std::lock_guard lock(g_mutex);
  if (!g_hasClipboardText) return false;
  *utf8 = g_clipboardText;
  return true;
}

void SetClipboardText(const char* utf8) {
  std::lock_guard lock(g_mutex);
  // Null means the clipboard holds no text, which is not the same as empty text: `ClipboardText`
  // then returns false rather than "".
  g_hasClipboardText = utf8 != nullptr;
  g_clipboardText = utf8 ? utf8 : "";
}

// Positional, so the entries must stay in the order of `Backend`'s fields.
const Backend kHeadless = {
    "headless",   Init,    CreateWindow,   DestroyWindow, SetTitle,    SetClientSize,
    SetPosition,  SetShowState, Present, PumpEvents,    MessageBox,  DesktopMode,
    ShowCursor,   SetIcon, ConfineMouse,   SetTextInput, ClipboardText, SetClipboardText,
    PresentShared,
};

}  // namespace

CapturedFrame FrameOf(void* window) {
  std::lock_guard lock(g_mutex);
  if (!window) return {};
  const KeptFrame& f = static_cast<HeadlessWindow*>(window)->frame;
  CapturedFrame out;
  out.width = f.width;
  out.height = f.height;
  out.serial = f.serial;
  // The pixels are copied while the lock is held, so a later present cannot change what the caller
  // got; a window never presented gives 0 x 0 and no pixels.
  if (f.pixels) out.pixels = *f.pixels;
  return out;
}

bool StateOf(void* window, WindowState* out) {
  std::lock_guard lock(g_mutex);
  if (!window) return false;
  *out = static_cast<HeadlessWindow*>(window)->state;
  return true;
}

// A bit depth of zero or below resets the reported depth to 32.
void SetDesktopBits(int bits) { g_desktopBits = bits > 0 ? bits : 32; }

std::vector<CapturedMessageBox> MessageBoxes() {
  std::lock_guard lock(g_mutex);
  return g_boxes;
}

void ClearMessageBoxes() {
  std::lock_guard lock(g_mutex);
  g_boxes.clear();
}

}  // namespace platform::backend::headless

namespace platform::backend {
const Backend& HeadlessBackend() { return headless::kHeadless; }
}  // namespace platform::backend
