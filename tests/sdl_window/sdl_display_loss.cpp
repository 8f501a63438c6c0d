// Losing the display on a real desktop: a private Xvfb server and a window
// through the platform layer (SDL). With the argument "server" the X server
// is killed under the running program; with "window" another client destroys
// the program's window and the program then paints it. Either way the window
// must receive its close request and the program end through its own message
// loop (exit code 0 and the last line below), not through Xlib's exit.
// An alarm ends it, and the X server with it, whatever happens.
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32.h"
#include "xvfb_server.h"

namespace {

volatile pid_t g_server = 0;
bool g_closed = false;

void OnAlarm(int) {
  static const char msg[] = "sdl_display_loss: timed out\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  if (g_server > 0) kill(g_server, SIGKILL);
  _exit(1);
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_CLOSE:
      g_closed = true;
      DestroyWindow(h);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r{0, 0, 64, 64};
      FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(h, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(h, m, w, l);
  }
}

// Pumps until WM_QUIT or the time runs out; `each` runs between passes.
template <typename F>
bool PumpUntilQuit(int ms, F each) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) return true;
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    each();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Destroys the top-level window of the given title from a second connection.
bool DestroyFromOutside(const char* title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  bool done = false;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name) {
        if (std::strcmp(name, title) == 0) {
          XDestroyWindow(d, children[i]);
          done = true;
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return done;
}

int Check(bool killServer) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "SdlDisplayLoss";
  if (!RegisterClassA(&wc)) return 1;
  const char* title = "display loss";
  HWND hwnd = CreateWindowExA(0, "SdlDisplayLoss", title, WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                              nullptr, nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "sdl_display_loss: no window\n");
    return 1;
  }
  // The window shows and paints before anything is lost.
  if (PumpUntilQuit(300, [&] { InvalidateRect(hwnd, nullptr, FALSE); })) {
    std::fprintf(stderr, "sdl_display_loss: the program ended before the display was lost\n");
    return 1;
  }
  if (killServer) {
    kill(g_server, SIGKILL);
    waitpid(g_server, nullptr, 0);
    g_server = 0;
  } else if (!DestroyFromOutside(title)) {
    std::fprintf(stderr, "sdl_display_loss: the window was not found from outside\n");
    return 1;
  }
  // The program goes on painting, as a game does every frame.
  if (!PumpUntilQuit(10000, [&] {
        if (IsWindow(hwnd)) InvalidateRect(hwnd, nullptr, FALSE);
      })) {
    std::fprintf(stderr, "sdl_display_loss: no close request arrived\n");
    return 1;
  }
  if (!g_closed) {
    std::fprintf(stderr, "sdl_display_loss: the loop ended without WM_CLOSE\n");
    return 1;
  }
  std::printf("sdl_display_loss: the window closed through its message loop\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool killServer = argc > 1 && std::strcmp(argv[1], "server") == 0;
  signal(SIGALRM, OnAlarm);
  alarm(60);
  const int display = StartXvfb("320x240x24", false, &g_server);
  if (display < 0) {
    std::fprintf(stderr, "sdl_display_loss: could not start Xvfb\n");
    if (g_server > 0) kill(g_server, SIGKILL);
    return 1;
  }
  const std::string name = ":" + std::to_string(display);
  setenv("DISPLAY", name.c_str(), 1);
  const int result = Check(killServer);
  if (g_server > 0) {
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
  }
  return result;
}
