// A whole game as a player runs it, on a private Xvfb server: the program
// is copied with its data into a fresh folder and started there; once its
// window shows, it is asked to end from outside (a termination signal, the
// X server killed, or its window destroyed by another client). It must end
// through its own exit path: exit code 0 within a short time, and the file
// that path writes (the ranking) present. An alarm ends everything,
// whatever happens.
//   game_exit <program> <data folder> <data place: . or a folder name>
//             <term|int|hup|server|window> [file the exit writes]
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "xvfb_server.h"

namespace fs = std::filesystem;

namespace {

volatile pid_t g_server = 0;
volatile pid_t g_game = 0;

void OnAlarm(int) {
  static const char msg[] = "game_exit: timed out\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  if (g_game > 0) kill(g_game, SIGKILL);
  if (g_server > 0) kill(g_server, SIGKILL);
  _exit(1);
}

// A window that goes away while it is looked at is no fault of the check's.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The first mapped top-level window on the server, or 0.
Window ShownWindow(Display* d) {
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned count = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 1) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// Waits for the game to end; its wait status, or -1 when it did not end in time.
int WaitForEnd(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    const pid_t done = waitpid(g_game, &status, WNOHANG);
    if (done == g_game) {
      g_game = 0;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int Run(const std::string& program, const std::string& data, const std::string& place, const std::string& how,
        const std::string& written) {
  char folder[] = "/tmp/game-exit-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const fs::path run = folder;
  const fs::path exe = run / fs::path(program).filename();
  fs::copy_file(program, exe);
  fs::copy(data, place == "." ? run : run / place, fs::copy_options::recursive);
  if (mkdir((run / "runtime").c_str(), 0700) != 0) return 1;

  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(run.c_str()) != 0) _exit(126);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Its single-instance lock of its own: games run side by side by the
    // tests are not second instances of each other.
    setenv("XDG_RUNTIME_DIR", (run / "runtime").c_str(), 1);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  g_game = pid;

  XSetErrorHandler(&IgnoreXError);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "game_exit: no display\n");
    return 1;
  }
  Window shown = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!shown && std::chrono::steady_clock::now() < limit) {
    if (waitpid(g_game, nullptr, WNOHANG) == g_game) {
      g_game = 0;
      std::fprintf(stderr, "game_exit: the game ended before it showed a window\n");
      return 1;
    }
    shown = ShownWindow(d);
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!shown) {
    std::fprintf(stderr, "game_exit: no window showed\n");
    return 1;
  }
  // Let it run a moment, as a player would.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  if (how == "term" || how == "int" || how == "hup") {
    kill(g_game, how == "term" ? SIGTERM : how == "int" ? SIGINT : SIGHUP);
  } else if (how == "server") {
    XCloseDisplay(d);
    d = nullptr;
    kill(g_server, SIGKILL);
    waitpid(g_server, nullptr, 0);
    g_server = 0;
  } else if (how == "window") {
    XDestroyWindow(d, shown);
    XSync(d, False);
  } else {
    std::fprintf(stderr, "game_exit: unknown way to end: %s\n", how.c_str());
    return 1;
  }
  const int status = WaitForEnd(30);
  if (d) XCloseDisplay(d);
  if (status == -1) {
    std::fprintf(stderr, "game_exit: the game did not end (hung)\n");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "game_exit: the game did not end through its exit path (status 0x%x)\n", status);
    return 1;
  }
  if (!written.empty()) {
    std::ifstream in(run / written, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in || text.str().empty()) {
      std::fprintf(stderr, "game_exit: the exit path did not write %s\n", written.c_str());
      return 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(run, ignored);
  std::printf("game_exit: %s ended through its exit path after '%s'\n", program.c_str(), how.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: game_exit program data place term|int|hup|server|window [written file]\n");
    return 2;
  }
  signal(SIGALRM, OnAlarm);
  alarm(90);
  const int display = StartXvfb("800x600x24", false, &g_server);
  if (display < 0) {
    std::fprintf(stderr, "game_exit: could not start Xvfb\n");
    if (g_server > 0) kill(g_server, SIGKILL);
    return 1;
  }
  const std::string name = ":" + std::to_string(display);
  setenv("DISPLAY", name.c_str(), 1);
  const int result = Run(argv[1], argv[2], argv[3], argv[4], argc > 5 ? argv[5] : "");
  if (g_game > 0) {
    kill(g_game, SIGKILL);
    waitpid(g_game, nullptr, 0);
  }
  if (g_server > 0) {
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
  }
  return result;
}
