// A whole game as a player runs it, on a private Xvfb server: the program
// is copied with its data into a fresh folder and started from another
// folder (as from a menu or another shell's folder); once its window shows,
// it is asked to end from outside (a termination signal, the X server
// killed, or its window destroyed by another client). It must end through
// its own exit path: exit code 0 within a short time, the file that path
// writes (the ranking) present in the program's own folder, and nothing
// written in the folder it was started from. Its stderr names no data file
// it could not load; with --missing FILE that file is taken from the copy
// and stderr must name it in one line. --stdout-line TEXT expects TEXT as a
// whole line of its standard output. An alarm ends everything, whatever
// happens.
// With keys:K1,K2 the window takes the focus once it has drawn, and each
// key (an X key name) is tapped: pressed and released in one go, so both
// reach the game in one pump, as after a slow frame.
//   game_exit <program> <data folder> <data place: . or a folder name>
//             <term|int|hup|server|window|keys:K1,...> [file the exit writes]
//             [--missing FILE] [--stdout-line TEXT] [--taps N]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// Waits until the window shows something other than black: the game has
// drawn (and so read its input for) at least one frame.
bool WaitForPicture(Display* d, Window w) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a)) return false;
    XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    bool drawn = false;
    for (int y = 0; image && y < a.height && !drawn; y += 4)
      for (int x = 0; x < a.width && !drawn; x += 4) drawn = (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
    if (image) XDestroyImage(image);
    if (drawn) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A key pressed and released at once, sent to the window.
void Tap(Display* d, Window w, const std::string& name) {
  XKeyEvent e{};
  e.display = d;
  e.window = w;
  e.root = DefaultRootWindow(d);
  e.subwindow = None;
  e.time = CurrentTime;
  e.same_screen = True;
  e.keycode = XKeysymToKeycode(d, XStringToKeysym(name.c_str()));
  e.type = KeyPress;
  XSendEvent(d, w, True, KeyPressMask, reinterpret_cast<XEvent*>(&e));
  e.type = KeyRelease;
  XSendEvent(d, w, True, KeyReleaseMask, reinterpret_cast<XEvent*>(&e));
  XFlush(d);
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

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Options {
  std::string written;      // the file the exit path writes, or empty
  std::string missing;      // a data file taken away, or empty
  std::string stdoutLine;   // a whole line expected on stdout, or empty
  // How many times the keys may be tapped. A Tarvo game shows a tap once, to
  // whichever refresh of its key table takes the key's messages; a game that
  // refreshes the table more than once a frame (pokona: its Escape check, its
  // pad read) loses a tap taken by a later refresh than the one its check
  // reads, which a loaded machine makes likely enough to fail a single tap.
  int taps = 1;
};

// The game's own lines naming a data file it could not load.
std::vector<std::string> CannotLoadLines(const std::string& errors, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(errors))
    if (line.rfind(name + ": cannot load ", 0) == 0) found.push_back(line);
  return found;
}

int CheckOutput(const fs::path& run, const fs::path& exe, const fs::path& elsewhere, const Options& o) {
  const std::string errors = ReadFile(run / "stderr.txt");
  const std::string name = exe.filename().string();
  const std::vector<std::string> cannot = CannotLoadLines(errors, name);
  const std::vector<std::string> expected =
      o.missing.empty() ? std::vector<std::string>{}
                        : std::vector<std::string>{name + ": cannot load " + o.missing + " (in " + run.string() + ")"};
  if (cannot != expected) {
    std::fprintf(stderr, "game_exit: the lines naming files that could not be loaded are not the expected ones; stderr:\n%s",
                 errors.c_str());
    return 1;
  }
  if (!o.stdoutLine.empty()) {
    // A whole line: ended, and at the start of the output or after an end.
    const std::string text = "\n" + ReadFile(run / "stdout.txt");
    if (text.find("\n" + o.stdoutLine + "\n") == std::string::npos) {
      std::fprintf(stderr, "game_exit: no line '%s' on stdout:\n%s", o.stdoutLine.c_str(),
                   ReadFile(run / "stdout.txt").c_str());
      return 1;
    }
  }
  if (!fs::is_empty(elsewhere)) {
    std::fprintf(stderr, "game_exit: the game wrote into the folder it was started from: %s\n",
                 fs::directory_iterator(elsewhere)->path().c_str());
    return 1;
  }
  return 0;
}

int Run(const std::string& program, const std::string& data, const std::string& place, const std::string& how,
        const Options& options) {
  char folder[] = "/tmp/game-exit-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const fs::path run = folder;
  const fs::path exe = run / fs::path(program).filename();
  fs::copy_file(program, exe);
  fs::copy(data, place == "." ? run : run / place, fs::copy_options::recursive);
  if (!options.missing.empty() && !fs::remove(run / options.missing)) {
    std::fprintf(stderr, "game_exit: no %s in the game's data\n", options.missing.c_str());
    return 1;
  }
  // Started from another folder, with its output kept apart.
  char otherFolder[] = "/tmp/game-exit-elsewhere-XXXXXX";
  if (!mkdtemp(otherFolder)) return 1;
  const fs::path elsewhere = otherFolder;
  if (mkdir((run / "runtime").c_str(), 0700) != 0) return 1;
  const fs::path out = run / "stdout.txt", err = run / "stderr.txt";

  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(elsewhere.c_str()) != 0) _exit(126);
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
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
  int ended = -1;  // the game's wait status once it has ended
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
  } else if (how.rfind("keys:", 0) == 0) {
    // The window takes the focus, then each key is tapped: pressed and
    // released in one go, so both reach the game in one pump.
    XSetInputFocus(d, shown, RevertToParent, CurrentTime);
    XSync(d, False);
    if (!WaitForPicture(d, shown)) {
      std::fprintf(stderr, "game_exit: the window never showed a picture\n");
      return 1;
    }
    // With --taps N the keys go again, a second apart, while the game runs,
    // up to N times in all (see Options::taps).
    for (int round = 0; round < options.taps && ended == -1; ++round) {
      if (round > 0 && (ended = WaitForEnd(1)) != -1) break;
      std::stringstream keys(how.substr(5));
      for (std::string key; std::getline(keys, key, ',');) Tap(d, shown, key);
    }
  } else {
    std::fprintf(stderr, "game_exit: unknown way to end: %s\n", how.c_str());
    return 1;
  }
  const int status = ended != -1 ? ended : WaitForEnd(30);
  if (d) XCloseDisplay(d);
  if (status == -1) {
    std::fprintf(stderr, "game_exit: the game did not end (hung)\n");
    return 1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "game_exit: the game did not end through its exit path (status 0x%x); stderr:\n%s", status,
                 ReadFile(err).c_str());
    return 1;
  }
  if (!options.written.empty() && ReadFile(run / options.written).empty()) {
    std::fprintf(stderr, "game_exit: the exit path did not write %s in the game's folder\n", options.written.c_str());
    return 1;
  }
  if (CheckOutput(run, exe, elsewhere, options) != 0) return 1;
  std::error_code ignored;
  fs::remove_all(run, ignored);
  fs::remove_all(elsewhere, ignored);
  std::printf("game_exit: %s ended through its exit path after '%s'\n", program.c_str(), how.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: game_exit program data place term|int|hup|server|window [written file]"
                 " [--missing FILE] [--stdout-line TEXT] [--taps N]\n");
    return 2;
  }
  Options options;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--taps" && i + 1 < argc)
      options.taps = std::max(1, std::atoi(argv[++i]));
    else if ((arg == "--missing" || arg == "--stdout-line") && i + 1 < argc)
      (arg == "--missing" ? options.missing : options.stdoutLine) = argv[++i];
    else if (arg.rfind("--", 0) != 0 && options.written.empty())
      options.written = arg;
    else {
      std::fprintf(stderr, "game_exit: unknown argument %s\n", arg.c_str());
      return 2;
    }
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
  const int result = Run(argv[1], argv[2], argv[3], argv[4], options);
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
