// The clipboard on a real desktop: a private Xvfb server, a window through
// the platform layer (SDL), and xclip as the other program. Text written by
// the engine is read by xclip, and text xclip offers is read by the engine:
// CP932 on the engine's side, UTF-8 on the desktop's. Exits 0 on success;
// an alarm ends it, and the X server with it, whatever happens.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/cp932.h"
#include "platform/win32.h"
#include "xvfb_server.h"
#include "tarvo/core/cursor_clipboard.h"
#include "tarvo/core/system_state.h"

namespace {

volatile pid_t g_server = 0;

void OnAlarm(int) {
  static const char msg[] = "sdl_clipboard: timed out\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  if (g_server > 0) kill(g_server, SIGKILL);
  _exit(1);
}

void PumpOnce() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

void Pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    PumpOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Runs xclip with the given direction, feeding `input` (for -i) or
// collecting its output (for -o), while our window keeps pumping so that
// SDL can answer xclip's requests for the selection. False when it failed.
bool RunXclip(bool out, const std::string& input, std::string* output) {
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    close(toChild[1]);
    close(fromChild[0]);
    execlp("xclip", "xclip", "-selection", "clipboard", out ? "-o" : "-i", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  if (!out && !input.empty()) {
    if (write(toChild[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    }
  }
  close(toChild[1]);
  fcntl(fromChild[0], F_SETFL, O_NONBLOCK);
  int status = 0;
  bool done = false;
  for (int i = 0; i < 2000 && !done; ++i) {
    PumpOnce();
    char buffer[256];
    ssize_t n;
    while ((n = read(fromChild[0], buffer, sizeof buffer)) > 0) {
      if (output) output->append(buffer, static_cast<std::size_t>(n));
    }
    done = waitpid(pid, &status, WNOHANG) == pid;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  char buffer[256];
  ssize_t n;
  while ((n = read(fromChild[0], buffer, sizeof buffer)) > 0) {
    if (output) output->append(buffer, static_cast<std::size_t>(n));
  }
  close(fromChild[0]);
  if (!done) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

int Check() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "SdlClipboard";
  if (!RegisterClassA(&wc)) return 1;
  HWND hwnd = CreateWindowExA(0, "SdlClipboard", "clipboard", WS_POPUP | WS_VISIBLE, 0, 0, 32, 32,
                              nullptr, nullptr, nullptr, nullptr);
  if (!hwnd) {
    std::fprintf(stderr, "sdl_clipboard: no window\n");
    return 1;
  }
  g_system.mainWindow = hwnd;
  Pump(200);

  // Engine to desktop.
  const std::string written = "日本語のテキスト and ASCII";
  WriteClipboardText(platform::Utf8ToCp932(written).c_str());
  std::string seen;
  if (!RunXclip(true, "", &seen) || seen != written) {
    std::fprintf(stderr, "sdl_clipboard: xclip read \"%s\", wanted \"%s\"\n", seen.c_str(),
                 written.c_str());
    return 1;
  }

  // Desktop to engine. xclip stays behind to serve the selection until the
  // server ends.
  const std::string offered = "逆方向 ｶﾅ back";
  if (!RunXclip(false, offered, nullptr)) {
    std::fprintf(stderr, "sdl_clipboard: xclip could not take the clipboard\n");
    return 1;
  }
  const std::string expected = platform::Utf8ToCp932(offered);
  int size = -1;
  for (int i = 0; i < 100 && size != static_cast<int>(expected.size()) + 2; ++i) {
    Pump(20);
    size = ReadClipboardText(nullptr);
  }
  if (size != static_cast<int>(expected.size()) + 2) {
    std::fprintf(stderr, "sdl_clipboard: size query gave %d, wanted %zu\n", size,
                 expected.size() + 2);
    return 1;
  }
  std::string read(static_cast<std::size_t>(size), '#');
  if (ReadClipboardText(read.data(), size) != 0 || std::string(read.c_str()) != expected) {
    std::fprintf(stderr, "sdl_clipboard: the engine read \"%s\"\n",
                 platform::Cp932ToUtf8(read.c_str()).c_str());
    return 1;
  }
  DestroyWindow(hwnd);
  std::printf("sdl_clipboard: both directions passed\n");
  return 0;
}

}  // namespace

int main() {
  signal(SIGALRM, OnAlarm);
  alarm(60);
  const int display = StartXvfb("320x240x24", false, &g_server);
  if (display < 0) {
    std::fprintf(stderr, "sdl_clipboard: could not start Xvfb\n");
    if (g_server > 0) kill(g_server, SIGKILL);
    return 1;
  }
  const std::string name = ":" + std::to_string(display);
  setenv("DISPLAY", name.c_str(), 1);
  const int result = Check();
  kill(g_server, SIGTERM);
  waitpid(g_server, nullptr, 0);
  return result;
}
