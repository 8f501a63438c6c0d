// The SDL backend for real: starts a private Xvfb server, shows a known DIB
// in a window through the platform layer, takes an X screenshot with xwd and
// checks the window's pixels in it. Exits 0 on success; never hangs (an
// alarm ends it, and the X server with it).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/cp932.h"
#include "platform/imm.h"
#include "platform/win32.h"
#include "xvfb_server.h"

namespace {

// The client area and the picture drawn into it, in pixels; each quarter of the picture has its
// own colour, written as 0x00RRGGBB like the screenshot's pixels.
constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr std::uint32_t kTopLeft = 0xFF0000, kTopRight = 0x00FF00, kBottomLeft = 0x0000FF,
                        kBottomRight = 0xFFFF00;

// Holds the Xvfb process id from the moment StartXvfb forks it; volatile because OnAlarm reads it
// from the signal handler.
volatile pid_t g_server = 0;

// Calls only write, kill and _exit, which POSIX allows in a signal handler; the empty if merely
// consumes write's result.
void OnAlarm(int) {
  static const char msg[] = "sdl_window_pixels: timed out\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  if (g_server > 0) kill(g_server, SIGKILL);
  _exit(1);
}

// Runs xwd on the whole root window of the given display and waits for it; true only when it
// exited with status 0, so a missing xwd (the child's 127) or a failed dump counts as no
// screenshot.
bool RunXwd(const std::string& display, const std::string& out) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execlp("xwd", "xwd", "-root", "-silent", "-display", display.c_str(), "-out", out.c_str(),
           static_cast<char*>(nullptr));
    std::perror("xwd");
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An X window dump: a header of big-endian 32-bit fields, the window name,
// the colour map, then the pixels.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0x00RRGGBB
};

std::uint32_t Be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Scales one masked channel to 8 bits: for the 5-bit mask 0xF800 and pixel 0xF800, shift is 11 and
// v is 31, which becomes 31 << 3 = 248; an 8-bit mask such as 0xFF0000 gives its byte unchanged.
std::uint32_t Channel(std::uint32_t px, std::uint32_t mask) {
  if (!mask) return 0;
  int shift = __builtin_ctz(mask);
  int bits = __builtin_popcount(mask);
  std::uint32_t v = (px & mask) >> shift;
  return bits >= 8 ? v >> (bits - 8) : (v << (8 - bits));
}

bool ReadXwd(const std::string& path, Screenshot* out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), {});
  // The 25 big-endian header fields read below take exactly 100 bytes.
  if (b.size() < 100) return false;
  std::uint32_t f[25];
  for (int i = 0; i < 25; ++i) f[i] = Be32(&b[i * 4]);
  std::uint32_t headerSize = f[0], format = f[2], width = f[4], height = f[5], byteOrder = f[7],
                bpp = f[11], bytesPerLine = f[12], red = f[14], green = f[15], blue = f[16],
                colours = f[19];
  // Field 1 must be file version 7 and field 2 ZPixmap (2); the 8192 cap keeps width * height and
  // the row offsets below far from overflow.
  if (f[1] != 7 || format != 2 || width == 0 || height == 0 || width > 8192 || height > 8192)
    return false;
  // A 24-bit visual's pixels come packed in 3 bytes or in 4.
  if (bpp != 24 && bpp != 32) return false;
  std::uint32_t step = bpp / 8;
  if (bytesPerLine < width * step) return false;
  // Pixels start after the header, whose size includes the window name, and after the colour map's
  // 12-byte entries.
  std::size_t offset = std::size_t(headerSize) + std::size_t(colours) * 12;
  // Dividing instead of multiplying height by bytesPerLine avoids overflow; bytesPerLine is at
  // least 3 here, so the division is defined.
  if (offset > b.size() || (b.size() - offset) / bytesPerLine < height) return false;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->rgb.resize(std::size_t(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = &b[offset + std::size_t(y) * bytesPerLine + x * step];
      std::uint32_t px = 0;
      for (std::uint32_t k = 0; k < step; ++k)
        px |= std::uint32_t(p[k]) << (8 * (byteOrder == 0 ? k : step - 1 - k));
      out->rgb[std::size_t(y) * width + x] =
          (Channel(px, red) << 16) | (Channel(px, green) << 8) | Channel(px, blue);
    }
  return true;
}

std::uint32_t Expected(int x, int y) {
  // Splits at x 32 and y 24: the point (40, 10) is in the top right quarter, 0x00FF00.
  bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
  return bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
}

// Looks for the whole picture in the screenshot and checks that the client
// area ends where it should (the root around it is black).
bool FindPicture(const Screenshot& s, int* foundX, int* foundY) {
  auto at = [&](int x, int y) { return s.rgb[std::size_t(y) * s.width + x]; };
  // The bounds stop one short of each edge so the look at the pixels just right of and just below
  // the picture stays inside the screenshot.
  for (int y = 0; y + kHeight < s.height; ++y)
    for (int x = 0; x + kWidth < s.width; ++x) {
      // Only a pixel of the top-left colour can start a match.
      if (at(x, y) != kTopLeft) continue;
      bool ok = true;
      for (int j = 0; j < kHeight && ok; ++j)
        for (int i = 0; i < kWidth && ok; ++i) ok = at(x + i, y + j) == Expected(i, j);
      if (!ok) continue;
      // The pixels past the picture's right and bottom edges must be the black root (Xvfb runs
      // with -br), so the client area is exactly 64x48.
      if (at(x + kWidth, y) != 0 || at(x, y + kHeight) != 0) continue;
      *foundX = x;
      *foundY = y;
      return true;
    }
  return false;
}

// Every message gets the default handling.
LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

// Drains the queue, then sleeps 5 ms, until ms milliseconds have passed, so each call lasts about
// that long.
void Pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  MSG m;
  while (std::chrono::steady_clock::now() < end) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Draw(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  // The left and top parts from a 32-bit bottom-up DIB.
  std::vector<std::uint32_t> bits(std::size_t(kWidth) * kHeight);
  // The DIB is bottom-up (positive height), so picture row y goes to stored row kHeight - 1 - y;
  // the bottom-right quarter is left 0 (black) here and turns yellow only through the stretched
  // 16-bit pixel.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      bits[std::size_t(kHeight - 1 - y) * kWidth + x] = Expected(x, y) == kBottomRight ? 0 : Expected(x, y);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = kWidth;
  info.bmiHeader.biHeight = kHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, bits.data(), &info, DIB_RGB_COLORS);
  // The bottom right quarter from one 16-bit 5-6-5 pixel, stretched.
  struct {
    BITMAPINFOHEADER h;
    DWORD masks[3];
  } info16{};
  info16.h.biSize = sizeof(BITMAPINFOHEADER);
  info16.h.biWidth = 1;
  // A negative height makes the one-row DIB top-down.
  info16.h.biHeight = -1;
  info16.h.biPlanes = 1;
  info16.h.biBitCount = 16;
  info16.h.biCompression = BI_BITFIELDS;
  // With BI_BITFIELDS the three DWORD masks after the header give the 5-6-5 layout.
  info16.masks[0] = 0xF800;
  info16.masks[1] = 0x07E0;
  info16.masks[2] = 0x001F;
  // 0xFFE0 fills the red (31) and green (63) fields and leaves blue 0, so the screen must show
  // 0xFFFF00; the second WORD pads the row to the four bytes each DIB row takes.
  WORD yellow[2] = {0xFFE0, 0};
  // Stretches the single source pixel over the 32x24 quarter that starts at (32, 24).
  StretchDIBits(dc, kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2, 0, 0, 1, 1, yellow,
                reinterpret_cast<const BITMAPINFO*>(&info16), DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(hwnd, dc);
}

// The SDL window behind our one window, found by its title.
SDL_Window* OurSdlWindow() {
  // SDL window ids start at 1; ids up to 63 are tried.
  for (Uint32 id = 1; id < 64; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    // The SDL title is UTF-8, so it is converted to CP932 to compare it with the title the window
    // was created with.
    if (w && platform::Utf8ToCp932(SDL_GetWindowTitle(w)) == SJIS("画素の検査")) return w;
  }
  return nullptr;
}

// ClipCursor keeps the mouse in the window's part of the clip, in client
// coordinates; closing the IME window stops text input.
int CheckMouseClipAndTextInput(HWND hwnd) {
  SDL_Window* w = OurSdlWindow();
  if (!w) {
    std::fprintf(stderr, "sdl_window_pixels: no SDL window\n");
    return 1;
  }
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  // Client rectangle (10,5)-(30,25) in screen coordinates; SDL's mouse rectangle, in window
  // coordinates, must then be x 10, y 5, w 20, h 20.
  RECT clip{origin.x + 10, origin.y + 5, origin.x + 30, origin.y + 25};
  ClipCursor(&clip);
  const SDL_Rect* r = SDL_GetWindowMouseRect(w);
  if (!r || r->x != 10 || r->y != 5 || r->w != 20 || r->h != 20) {
    std::fprintf(stderr, "sdl_window_pixels: mouse rectangle not set from the clip\n");
    return 1;
  }
  // Ending the clip must remove the mouse rectangle, so SDL_GetWindowMouseRect then returns null.
  ClipCursor(nullptr);
  if (SDL_GetWindowMouseRect(w)) {
    std::fprintf(stderr, "sdl_window_pixels: mouse rectangle kept after the clip ended\n");
    return 1;
  }
  // Text input is turned on first so the check below can see closing the IME window turn it off.
  SDL_StartTextInput();
  SendMessageA(ImmGetDefaultIMEWnd(hwnd), WM_CLOSE, 0, 0);
  if (SDL_IsTextInputActive()) {
    std::fprintf(stderr, "sdl_window_pixels: text input still on after the IME window closed\n");
    return 1;
  }
  return 0;
}

// The legacy window name is the title as compound text (SDL left its UTF-8
// bytes typed as Latin-1), for window managers that read only WM_NAME.
int CheckLegacyName() {
  SDL_Window* w = OurSdlWindow();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) {
    std::fprintf(stderr, "sdl_window_pixels: no X window\n");
    return 1;
  }
  Display* d = info.info.x11.display;
  XTextProperty name{};
  // XGetWMName returns 0 when the window has no WM_NAME.
  if (!XGetWMName(d, info.info.x11.window, &name)) {
    std::fprintf(stderr, "sdl_window_pixels: no WM_NAME\n");
    return 1;
  }
  char* type = XGetAtomName(d, name.encoding);
  const std::string encoding = type ? type : "";
  if (type) XFree(type);
  char** list = nullptr;
  int count = 0;
  std::string text;
  // Only a property that decodes to exactly one string is taken; otherwise text stays empty and
  // fails the comparison below.
  if (Xutf8TextPropertyToTextList(d, &name, &list, &count) == Success && count == 1) text = list[0];
  if (list) XFreeStringList(list);
  XFree(name.value);
  if (encoding != "COMPOUND_TEXT" || text != "画素の検査") {
    std::fprintf(stderr, "sdl_window_pixels: WM_NAME is '%s' as %s\n", text.c_str(), encoding.c_str());
    return 1;
  }
  return 0;
}

int Check(const std::string& display) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "SdlWindowPixels";
  if (!RegisterClassExA(&wc)) return 1;
  // WS_POPUP has no frame, so the 64x48 window size should be the client size, which the next
  // check confirms.
  HWND hwnd = CreateWindowExA(0, "SdlWindowPixels", SJIS("画素の検査"), WS_POPUP | WS_VISIBLE, 100,
                              80, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "sdl_window_pixels: no window\n");
    return 1;
  }
  RECT client;
  GetClientRect(hwnd, &client);
  if (client.right != kWidth || client.bottom != kHeight) {
    std::fprintf(stderr, "sdl_window_pixels: client area %ldx%ld\n", long(client.right),
                 long(client.bottom));
    return 1;
  }
  // mkdtemp replaces the XXXXXX in place, so dir must be a writable array.
  char dir[] = "/tmp/sdl_window_pixels_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string shot = std::string(dir) + "/root.xwd";
  int result = 1;
  // The window is mapped asynchronously: draw and look again until it shows.
  for (int attempt = 0; attempt < 40 && result != 0; ++attempt) {
    Pump(100);
    Draw(hwnd);
    Pump(50);
    Screenshot s;
    if (!RunXwd(display, shot) || !ReadXwd(shot, &s)) continue;
    int x = 0, y = 0;
    if (FindPicture(s, &x, &y)) {
      std::printf("sdl_window_pixels: picture found at %d,%d after %d attempts\n", x, y, attempt + 1);
      result = 0;
    }
  }
  if (result != 0) std::fprintf(stderr, "sdl_window_pixels: the picture never appeared on the screen\n");
  // The later checks run only once the picture has shown, and each runs only if every earlier
  // check passed.
  if (result == 0) result = CheckMouseClipAndTextInput(hwnd);
  if (result == 0) result = CheckLegacyName();
  // The screenshot file goes before rmdir, which removes only empty directories.
  std::remove(shot.c_str());
  rmdir(dir);
  DestroyWindow(hwnd);
  return result;
}

}  // namespace

int main() {
  // The alarm is set before Xvfb starts, so a hang while starting it also ends the test.
  signal(SIGALRM, OnAlarm);
  alarm(60);
  // A 640x480 screen of 24-bit depth with a black root (the true).
  int display = StartXvfb("640x480x24", true, &g_server);
  if (display < 0) {
    std::fprintf(stderr, "sdl_window_pixels: could not start Xvfb\n");
    // StartXvfb may have forked the server before failing to read its display number.
    if (g_server > 0) kill(g_server, SIGKILL);
    return 1;
  }
  std::string name = ":" + std::to_string(display);
  // SDL's X11 video driver opens the display named by DISPLAY.
  setenv("DISPLAY", name.c_str(), 1);
  int result = Check(name);
  // Stops the server and reaps it before the test's result is returned.
  kill(g_server, SIGTERM);
  waitpid(g_server, nullptr, 0);
  return result;
}
