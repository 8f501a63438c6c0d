// The test driver: headless backend, virtual clock, and what a user would do
// to the windows, delivered through the same paths as the backend's events.
#include <png.h>

#include <cstdio>
#include <string>

#include "backend/backend.h"
#include "backend/headless/headless_backend.h"
#include "kernel/clock.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "platform/whole_file.h"
#include "user/keyboard.h"
#include "user/user_state.h"

namespace platform::testing {
namespace {

using namespace platform::user;

// A null handle means the first top-level window in creation order. The result is itself null when
// no top-level window is left, so every caller below checks it or passes it on to code that does.
HWND Target(HWND hwnd) { return hwnd ? hwnd : FirstTopLevelWindow(); }

// Keys and characters go to the window holding keyboard focus, as on a desktop. Only when nothing
// has focus do they fall back to the first top-level window.
HWND KeyTarget() {
  HWND f = GetFocus();
  return f ? f : FirstTopLevelWindow();
}

// The notify is done under the layer's lock, so a thread that has just tested its condition and is
// about to sleep on `changed` cannot miss it. After the virtual clock moves, every waiter wakes
// and looks again.
void WakeWaiters() {
  std::lock_guard lock(S().mutex);
  S().changed.notify_all();
}

void Key(int vk, bool down) {
  // Left and right modifier keys reach the window as the generic key with
  // the scan code of their side.
  int generic = vk;
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) generic = VK_SHIFT;
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) generic = VK_CONTROL;
  if (vk == VK_LMENU || vk == VK_RMENU) generic = VK_MENU;
  // The scan code comes from the side-specific key. For example, VK_RSHIFT reaches the window as
  // VK_SHIFT with right shift's scan code. Repeat is always false here, so each call is a fresh
  // press or release.
  KeyScan ks = ScanOfVirtualKey(vk);
  KeyEvent(KeyTarget(), generic, ks.scan, ks.extended, down, false);
}

}  // namespace

// Selects the headless backend and switches the clock to virtual time. Top-level windows get their
// backend window from the backend active when they are created, so this belongs before the first
// window exists.
void UseHeadless() {
  platform::backend::SelectHeadless();
  platform::clock::UseVirtual();
}

bool IsHeadless() { return platform::backend::HeadlessSelected(); }

// With the real clock this does nothing at all: neither the time moves nor are waiters woken.
void AdvanceClockUs(std::uint64_t us) {
  if (!platform::clock::IsVirtual()) return;
  platform::clock::AdvanceVirtualUs(us);
  WakeWaiters();
}

// The value is widened before multiplying, so large millisecond counts cannot overflow 32 bits.
// For example, 5000 ms becomes 5,000,000 µs.
void AdvanceClockMs(std::uint32_t ms) { AdvanceClockUs(static_cast<std::uint64_t>(ms) * 1000); }

// Only the low byte is kept as the virtual key, so anything packed above it is dropped.
void PressKey(int virtualKey) { Key(virtualKey & 0xFF, true); }
void ReleaseKey(int virtualKey) { Key(virtualKey & 0xFF, false); }
// The char goes through unsigned char so that bytes above 0x7F arrive as 128..255 rather than as
// negative values.
void TypeChar(char ch) { CharEvent(KeyTarget(), static_cast<unsigned char>(ch)); }
void TypeText(const char* utf8) {
  HWND to = KeyTarget();
  platform::backend::headless::WindowState st;
  // Climbs from the target through WS_CHILD parents to its top-level window, since only top-level
  // windows have a backend window whose state can be read.
  HWND top = to;
  while (top && (GetWindowLongA(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  // Text is dropped only when the state could be read and text input is off. When the state cannot
  // be read, for example with no backend window, the text goes through.
  if (platform::backend::headless::StateOf(BackendWindowOf(top), &st) && !st.textInput) return;
  TextEvent(to, utf8 ? utf8 : "");
}
// The composition goes to the named window as given, without Target's fallback. A null string
// becomes empty, which the header reads as the end of the composition.
void ComposeText(HWND hwnd, const char* utf8, int cursorChars) {
  platform::user::CompositionEvent(hwnd, platform::Utf8ToCp932(utf8 ? utf8 : ""), cursorChars);
}

// Takes the same call a backend kActivate event makes, including whether the window is minimized,
// so tests exercise that path.
void ActivateWindow(HWND hwnd) {
  HWND h = Target(hwnd);
  ActivateApp(h, IsIconic(h) != FALSE);
}

// Does nothing unless the window is the foreground one.
void DeactivateWindow(HWND hwnd) {
  HWND h = Target(hwnd);
  if (h && GetForegroundWindow() == h) DeactivateApp();
}

// False marks these changes as the driver's rather than the backend's.
void MinimizeWindow(HWND hwnd) { platform::user::MinimizeWindow(Target(hwnd), false); }
void RestoreWindow(HWND hwnd) { platform::user::RestoreWindow(Target(hwnd), false); }
void ExposeWindow(HWND hwnd) { platform::user::ExposeWindow(Target(hwnd)); }

// Asks the way a close box does, so the program's own WM_SYSCOMMAND handling decides what happens.
// NotifyWindow runs the message at once on the window's thread and queues it for any other thread.
void CloseWindow(HWND hwnd) {
  HWND h = Target(hwnd);
  if (h) NotifyWindow(h, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void SetCloseSignalGraceMs(long long ms) { platform::backend::SetCloseGraceMs(ms); }

// Returns an empty Frame with serial 0 when the backend is not headless. SaveLastFrame reads
// serial 0 as "no frame yet".
Frame LastFrame(HWND hwnd) {
  Frame out;
  if (!IsHeadless()) return out;
  auto f = platform::backend::headless::FrameOf(BackendWindowOf(Target(hwnd)));
  out.width = f.width;
  out.height = f.height;
  out.pixels = std::move(f.pixels);
  out.serial = f.serial;
  return out;
}

namespace {

// Kept apart so that nothing it changes after setjmp is read after a longjmp.
bool WritePng(png_structp png, png_infop info, std::string* out, const Frame& f,
              std::vector<png_byte>& row) {
  // Any libpng error longjmps back here with a nonzero value, and the half-built output is
  // abandoned by returning false.
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  // Bytes are appended to the string by the write callback. The flush callback is empty because
  // nothing reaches a file until the image is complete.
  png_set_write_fn(
      png, out,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
      },
      [](png_structp) {});
  // 8-bit RGB with no alpha channel, so the unused top byte of each 0x00RRGGBB pixel is dropped.
  png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      // For example, 0x00336699 becomes the bytes 0x33, 0x66, 0x99. `row` is reused for each line
      // and must hold width*3 bytes, which the caller provides.
      std::uint32_t p = f.pixels[static_cast<std::size_t>(y) * f.width + x];
      row[static_cast<std::size_t>(x) * 3 + 0] = static_cast<png_byte>(p >> 16);
      row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<png_byte>(p >> 8);
      row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<png_byte>(p);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

// Fails on a null path, when no frame has been shown yet (serial 0), or when the frame has a zero
// or negative size.
bool SaveLastFrame(const char* path, HWND hwnd) {
  Frame f = LastFrame(hwnd);
  if (!path || f.serial == 0 || f.width <= 0 || f.height <= 0) return false;
  // Made whole in memory, then written whole: a failed write or a close that
  // reports a lost write fails the save and leaves no cut picture.
  std::string bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // The row buffer is owned out here, so the function that calls setjmp owns nothing whose
  // destructor a longjmp could skip.
  std::vector<png_byte> row(static_cast<std::size_t>(f.width) * 3);
  const bool ok = png && info && WritePng(png, info, &bytes, f, row);
  // Passing null for a part that was never created lets one call free whichever of the two
  // structures exist.
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // The file is touched only when encoding succeeded.
  return ok && platform::files::WriteWhole(path, bytes.data(), bytes.size(), nullptr);
}

// Copies the headless backend's record into the testing type. The confine area turns from origin
// and size into a RECT; for example, x 10, y 20, width 100, height 50 gives {10, 20, 110, 70}.
bool WindowStateOf(HWND hwnd, WindowState* out) {
  if (!out || !IsHeadless()) return false;
  platform::backend::headless::WindowState st;
  if (!platform::backend::headless::StateOf(BackendWindowOf(Target(hwnd)), &st)) return false;
  out->titleUtf8 = std::move(st.titleUtf8);
  out->clientWidth = st.clientWidth;
  out->clientHeight = st.clientHeight;
  out->shown = st.shown;
  out->minimized = st.minimized;
  out->icon = std::move(st.icon);
  out->iconWidth = st.iconWidth;
  out->iconHeight = st.iconHeight;
  out->mouseConfined = st.mouseConfined;
  out->confine = RECT{st.confineX, st.confineY, st.confineX + st.confineWidth,
                      st.confineY + st.confineHeight};
  out->textInput = st.textInput;
  return true;
}

void AddIconResource(const char* name, int width, int height,
                     const std::vector<std::uint32_t>& argb) {
  // Rejects pixel data shorter than width*height. A negative dimension counts as zero, so it
  // requires no pixels and the call is passed on.
  if (argb.size() < static_cast<std::size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0))
    return;
  platform::user::AddIconResource(name, width, height, argb.data());
}

// Converts each recorded box into the testing layer's own type, keeping the order the headless
// backend returns them in.
std::vector<RecordedMessageBox> MessageBoxes() {
  std::vector<RecordedMessageBox> out;
  for (auto& b : platform::backend::headless::MessageBoxes())
    out.push_back(RecordedMessageBox{b.text, b.caption, b.type});
  return out;
}

void ClearMessageBoxes() { platform::backend::headless::ClearMessageBoxes(); }

// Only the headless backend's depth changes. Desktop() reports whichever backend is active.
void SetDesktopDepth(int bits) { platform::backend::headless::SetDesktopBits(bits); }

}  // namespace platform::testing
