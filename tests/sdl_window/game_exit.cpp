// A whole game as a player runs it, on a private Xvfb server: the program
// is copied with its data into a fresh folder and started from another
// folder (as from a menu or another shell's folder); once its window shows,
// it is asked to end from outside (a termination signal, the X server
// killed, or its window destroyed by another client). It must end through
// its own exit path: exit code 0 within a short time (1 after its X server
// was killed: the game failed), the file that path
// writes (the ranking) present in the program's own folder, and nothing
// written in the folder it was started from. Its stderr names no data file
// it could not load; with --missing FILE that file is taken from the copy
// and stderr must name it in one line. --stdout-line TEXT expects TEXT as a
// whole line of its standard output. An alarm ends everything, whatever
// happens.
// With keys:K1,K2 the window takes the focus once it has drawn, and each
// key (an X key name; K*N for N taps of K) is tapped once: pressed and
// released in one go, so both reach the game in one pump, as after a slow
// frame. --settle MS waits that long after the first picture before the
// first tap, --gap MS at least between taps; --busy N keeps N busy loops
// running beside the game meanwhile. A tap goes only once the game has drawn
// three frames since the one before (the frame that took it, one that saw
// the key up again, and one for a draw already under way): a game reads its
// keys once a frame, so two taps within one frame, or in two frames in a
// row, are one press to it however it reads them, and a slow build on a
// loaded machine can take longer than the gap for a frame. The keys must
// lead the game to its exit, which it reaches only when it saw every tap.
// term, int, hup: that termination signal; term+hup sends two or more back
// to back (a session's logout), term,hup a frame apart.
// With --dialog the termination signal (term, int, hup) goes once a second
// top-level window (the game's modal dialog) shows. second-int starts a
// second instance of the game beside the first, sends it SIGINT once its
// dialog ("already running") has drawn, expects the dialog to go and the
// second instance to end with the status of a game that could not start;
// the first then ends on SIGTERM.
// cover: another window takes the focus (the game pauses, or runs on, as
// it does in the background), then is moved over the game's window and
// away; the game's window is taken off the screen and shown again (as
// minimised and restored) and moved half off the screen and back. After
// each the window shows no pixel of the other window, and with --paused
// exactly the picture it had before; with --dialog, all that while the
// game's modal dialog is up. The game then ends on SIGTERM.
// above: under a window manager (openbox), the game's dialog stays above its
// window when the window is clicked, and when it is minimised and restored;
// the game then ends on SIGTERM.
// close: the game's window gets the window manager's close (with --dialog
// while the dialog is up); dialogs the game shows after it are closed.
// nodisplay: the game is started without DISPLAY, then with a DISPLAY that
// names no server: each time it must end by itself with a failure status
// and say on stderr that it cannot open a display.
//   game_exit <program> <data folder> <data place: . or a folder name>
//             <term|int|hup|close|server|window|second-int|keys:K1,...|cover|above|nodisplay>
//             [file the exit writes] [--missing FILE] [--stdout-line TEXT]
//             [--settle MS] [--gap MS] [--busy N] [--dialog] [--paused]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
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
volatile pid_t g_second = 0;  // second-int: the second instance
volatile pid_t g_windowManager = 0;  // above: the window manager

void OnAlarm(int) {
  static const char msg[] = "game_exit: timed out\n";
  if (write(2, msg, sizeof msg - 1) < 0) {
  }
  if (g_game > 0) kill(g_game, SIGKILL);
  if (g_second > 0) kill(g_second, SIGKILL);
  if (g_windowManager > 0) kill(g_windowManager, SIGKILL);
  if (g_server > 0) kill(g_server, SIGKILL);
  _exit(1);
}

// A window that goes away while it is looked at is no fault of the check's.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The mapped top-level windows on the server, oldest first.
std::vector<Window> ShownWindows(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> shown;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return shown;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width > 1)
      shown.push_back(children[i]);
  }
  if (children) XFree(children);
  return shown;
}

// The first mapped top-level window on the server, or 0.
Window ShownWindow(Display* d) {
  const std::vector<Window> shown = ShownWindows(d);
  return shown.empty() ? 0 : shown.front();
}

// The window manager's close of a window (its close box).
void SendClose(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
}

// Waits until `count` top-level windows show, or `pid` ends; false then.
bool WaitForWindows(Display* d, std::size_t count, pid_t pid, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (ShownWindows(d).size() >= count) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Busy loops beside the game, as other programs on a loaded machine; they
// end with the test.
std::vector<pid_t> StartBusyLoops(int count) {
  std::vector<pid_t> loops;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spins = 0;
      for (;;) spins = spins + 1;
    }
    if (pid > 0) loops.push_back(pid);
  }
  return loops;
}

void StopBusyLoops(std::vector<pid_t>& loops) {
  for (pid_t pid : loops) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  loops.clear();
}

// keys:Down*3,z: the X key names to tap, in order.
std::vector<std::string> KeysToTap(const std::string& list) {
  std::vector<std::string> keys;
  std::stringstream in(list);
  for (std::string key; std::getline(in, key, ',');) {
    const std::size_t star = key.find('*');
    const int times = star == std::string::npos ? 1 : std::max(1, std::atoi(key.c_str() + star + 1));
    for (int i = 0; i < times; ++i) keys.push_back(key.substr(0, star));
  }
  return keys;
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

// Counts the frames the game draws into its window: each frame's picture
// reaches the window as one drawing, which the damage extension reports.
class FrameWatch {
 public:
  FrameWatch(Display* d, Window w) : d_(d) {
    int error = 0;
    if (XDamageQueryExtension(d, &eventBase_, &error)) damage_ = XDamageCreate(d, w, XDamageReportNonEmpty);
  }
  ~FrameWatch() {
    if (damage_) XDamageDestroy(d_, damage_);
  }
  bool Ready() const { return damage_ != 0; }
  // Forgets the frames drawn so far: every report the server made before
  // this call is taken and dropped.
  void Restart() {
    XSync(d_, False);
    Take();
    count_ = 0;
  }
  // Waits until `frames` frames were drawn since Restart; false when the
  // game ended or drew nothing for `seconds`.
  bool WaitFor(int frames, pid_t game, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (count_ < frames) {
      const int before = count_;
      Take();
      if (count_ != before) end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
      if (count_ >= frames) break;
      if (std::chrono::steady_clock::now() > end || waitpid(game, nullptr, WNOHANG) == game) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  // Takes the reports waiting: one a frame, as each is cleared when taken.
  void Take() {
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == eventBase_ + XDamageNotify) {
        XDamageSubtract(d_, damage_, None, None);
        ++count_;
      }
    }
  }

  Display* d_;
  int eventBase_ = 0;
  Damage damage_ = 0;
  int count_ = 0;
};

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

// The window's pixels, or empty when they cannot be read.
std::vector<unsigned long> Pixels(Display* d, Window w) {
  std::vector<unsigned long> pixels;
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return pixels;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

// The other window's colour: no game draws it.
constexpr unsigned long kCoverColour = 0x13579B;

// After one way of hiding the game's window: the window holds none of the
// other window's pixels, and a paused game exactly its picture from before.
bool PictureKept(Display* d, Window w, const std::vector<unsigned long>& before, bool paused, const char* after) {
  // The game's pump takes the expose within its own sleeps (50 ms paused).
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const std::vector<unsigned long> now = Pixels(d, w);
  const auto covered = std::count(now.begin(), now.end(), kCoverColour);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < now.size() && i < before.size(); ++i) changed += now[i] != before[i];
  if (now.size() != before.size() || covered != 0 || (paused && changed != 0)) {
    std::fprintf(stderr, "game_exit: after %s the window lost its picture: %zu pixels of the other window, %zu of %zu changed\n",
                 after, static_cast<std::size_t>(covered), changed, now.size());
    return false;
  }
  return true;
}

// A paused game's window covered and uncovered, taken off the screen and
// back, moved half off the screen and back.
// With a dialog up the window may still be black.
bool CoverAndUncover(Display* d, Window game, bool paused, bool dialog) {
  XWindowAttributes a;
  if ((!dialog && !WaitForPicture(d, game)) || !XGetWindowAttributes(d, game, &a)) {
    std::fprintf(stderr, "game_exit: the window never showed a picture\n");
    return false;
  }
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kCoverColour;
  attributes.override_redirect = True;
  const Window other = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
  XMapRaised(d, other);
  XSync(d, False);
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  XSync(d, False);
  // The game sees the focus go and settles in the background.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const std::vector<unsigned long> before = Pixels(d, game);
  if (before.empty() || (!dialog && std::count(before.begin(), before.end(), 0ul) == static_cast<long>(before.size()))) {
    std::fprintf(stderr, "game_exit: the game's window showed nothing before it was covered\n");
    return false;
  }
  XMoveResizeWindow(d, other, a.x - 10, a.y - 10, a.width + 20, a.height + 20);
  XRaiseWindow(d, other);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  XMoveResizeWindow(d, other, 0, 0, 16, 16);
  XSync(d, False);
  if (!PictureKept(d, game, before, paused, "a window over it and away")) return false;
  XUnmapWindow(d, game);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  XMapWindow(d, game);
  XSync(d, False);
  if (!PictureKept(d, game, before, paused, "taken off the screen and shown again")) return false;
  XMoveWindow(d, game, DisplayWidth(d, DefaultScreen(d)) - a.width / 2, a.y);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  XMoveWindow(d, game, a.x, a.y);
  XSync(d, False);
  if (!PictureKept(d, game, before, paused, "moved half off the screen and back")) return false;
  XDestroyWindow(d, other);
  XSync(d, False);
  return true;
}

// The termination signals a way to end names ("term", "int+hup",
// "hup,term,int"), in order; empty when it names something else.
std::vector<int> CloseSignals(const std::string& how) {
  std::vector<int> signals;
  std::size_t start = 0;
  while (start <= how.size()) {
    const std::size_t end = std::min(how.find_first_of("+,", start), how.size());
    const std::string name = how.substr(start, end - start);
    if (name == "term" || name == "int" || name == "hup")
      signals.push_back(name == "term" ? SIGTERM : name == "int" ? SIGINT : SIGHUP);
    else
      return {};
    start = end + 1;
  }
  return signals;
}


// above: the program's windows as a window manager manages them. Clients are
// the windows it marked with WM_STATE; each sits in a frame of its own, a
// child of the root, and the root's children are in stacking order.
void FindClients(Display* d, Window w, Atom wmState, std::vector<Window>& out) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, wmState, 0, 2, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      type != None) {
    if (data) XFree(data);
    out.push_back(w);
    return;
  }
  if (data) XFree(data);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned i = 0; i < n; ++i) FindClients(d, children[i], wmState, out);
  if (children) XFree(children);
}

std::vector<Window> Clients(Display* d) {
  std::vector<Window> out;
  FindClients(d, DefaultRootWindow(d), XInternAtom(d, "WM_STATE", False), out);
  return out;
}

// The root's child that holds `w` (its frame), or 0.
Window FrameOf(Display* d, Window w) {
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

// Where the window's frame stands among the root's children (higher is
// nearer the player), or -1.
int StackingPlace(Display* d, Window w) {
  const Window frame = FrameOf(d, w);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  int place = -1;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n))
    for (unsigned i = 0; i < n; ++i)
      if (children[i] == frame) place = static_cast<int>(i);
  if (children) XFree(children);
  return place;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// What a click on a window or a pick from the task list does: the window
// manager shows (restores) the window, raises it and gives it the focus.
void Activate(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from the user, through a pager
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XRaiseWindow(d, w);
  XSync(d, False);
}

// Starts the window manager on the display and waits until it manages it.
bool StartWindowManager(Display* d) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    // A configuration folder of its own: nothing of the user's.
    char home[] = "/tmp/game-exit-wm-XXXXXX";
    if (mkdtemp(home)) setenv("HOME", home, 1);
    setenv("XDG_CONFIG_HOME", home, 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  g_windowManager = pid;
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  for (int attempt = 0; attempt < 200; ++attempt) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool managed = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format,
                                            &count, &after, &data) == Success &&
                         count == 1;
    if (data) XFree(data);
    if (managed) return true;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      g_windowManager = 0;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The game's dialog above its window after the window was clicked, and
// after it was minimised and restored.
bool DialogStaysAbove(Display* d, pid_t game) {
  std::vector<Window> clients;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((clients = Clients(d)).size() < 2) {
    if (std::chrono::steady_clock::now() > end || waitpid(game, nullptr, WNOHANG) == game) {
      std::fprintf(stderr, "game_exit: the game showed no window and dialog\n");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The game's window is the larger one.
  auto area = [&](Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(d, w, &a) ? a.width * a.height : 0;
  };
  std::sort(clients.begin(), clients.end(), [&](Window a, Window b) { return area(a) > area(b); });
  const Window window = clients[0], dialog = clients[1];
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto above = [&](const char* after) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const int windowPlace = StackingPlace(d, window), dialogPlace = StackingPlace(d, dialog);
    if (!Viewable(d, dialog) || dialogPlace <= windowPlace) {
      std::fprintf(stderr, "game_exit: after %s the dialog is %s (its place %d, the window's %d)\n", after,
                   Viewable(d, dialog) ? "below the game's window" : "not shown", dialogPlace, windowPlace);
      return false;
    }
    return true;
  };
  Activate(d, window);
  if (!above("a click on the game's window")) return false;
  XIconifyWindow(d, window, DefaultScreen(d));
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Activate(d, window);
  return above("the game's window minimised and restored");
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
  int settleMs = 0;         // keys: the wait after the first picture
  int gapMs = 0;            // keys: the wait between taps
  int busy = 0;             // keys: busy loops beside the game
  bool dialog = false;      // the signal goes once the game's dialog shows
  bool paused = false;      // cover: the game draws nothing in the background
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

// A display number no server holds: no lock file of a server for it.
int FreeDisplayNumber() {
  for (int n = 600; n < 700; ++n)
    if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return n;
  return 699;
}

// The game started without DISPLAY (also with SDL_VIDEODRIVER set but
// empty, as unset), then with one that names no server: it ends by itself
// with a failure status, having said why on stderr.
template <typename Start>
int StartsWithoutDisplay(const Start& start, const fs::path& run) {
  const std::string noServer = ":" + std::to_string(FreeDisplayNumber());
  struct Case {
    const char* display;
    bool emptyDriver;
  };
  for (const Case c : {Case{nullptr, false}, Case{nullptr, true}, Case{noServer.c_str(), false}}) {
    const char* display = c.display;
    const std::string name = (display ? std::string("DISPLAY=") + display : "no DISPLAY") +
                             (c.emptyDriver ? " and an empty SDL_VIDEODRIVER" : "");
    unsetenv("WAYLAND_DISPLAY");
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    if (c.emptyDriver)
      setenv("SDL_VIDEODRIVER", "", 1);
    else
      unsetenv("SDL_VIDEODRIVER");
    const auto began = std::chrono::steady_clock::now();
    g_game = start("stdout.txt", "stderr.txt");
    if (g_game < 0) return 1;
    // Not a measure of speed (a sanitizer build on a loaded machine takes
    // many seconds to start): a game that runs on unseen is caught here.
    const int status = WaitForEnd(40);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    const std::string errors = ReadFile(run / "stderr.txt");
    if (status == -1) {
      std::fprintf(stderr, "game_exit: with %s the game ran on unseen; stderr:\n%s", name.c_str(), errors.c_str());
      return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) {
      std::fprintf(stderr, "game_exit: with %s the game did not end with a failure status (status 0x%x)\n",
                   name.c_str(), status);
      return 1;
    }
    // Named as a display, not a library: none set, or which one is silent.
    const std::string reason = display ? std::string("no X server answers at DISPLAY=") + display
                                       : "neither DISPLAY nor WAYLAND_DISPLAY is set";
    bool said = false;
    for (const std::string& line : Lines(errors))
      said = said || line == "platform: cannot open a display for windows (" + reason + ")";
    if (!said) {
      std::fprintf(stderr, "game_exit: with %s the game did not say it has no display; stderr:\n%s", name.c_str(),
                   errors.c_str());
      return 1;
    }
    std::printf("game_exit: with %s the game ended in %lld ms with status %d\n", name.c_str(),
                static_cast<long long>(ms), WEXITSTATUS(status));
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
  const fs::path err = run / "stderr.txt";

  // Started from another folder, its output in the run's folder.
  auto start = [&](const char* outName, const char* errName) -> pid_t {
    const fs::path out = run / outName, errors = run / errName;
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (chdir(elsewhere.c_str()) != 0) _exit(126);
    if (!freopen(out.c_str(), "w", stdout) || !freopen(errors.c_str(), "w", stderr)) _exit(126);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Its single-instance lock of its own: games run side by side by the
    // tests are not second instances of each other.
    setenv("XDG_RUNTIME_DIR", (run / "runtime").c_str(), 1);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  };
  if (how == "nodisplay") return StartsWithoutDisplay(start, run);
  XSetErrorHandler(&IgnoreXError);
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "game_exit: no display\n");
    return 1;
  }
  if (how == "above" && !StartWindowManager(d)) {
    std::fprintf(stderr, "game_exit: the window manager (openbox) did not start\n");
    return 1;
  }
  const pid_t pid = start("stdout.txt", "stderr.txt");
  if (pid < 0) return 1;
  g_game = pid;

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
  if (!CloseSignals(how).empty()) {
    if (options.dialog && !WaitForWindows(d, 2, g_game, 30)) {
      std::fprintf(stderr, "game_exit: the game showed no dialog\n");
      return 1;
    }
    // A moment for the dialog to take its events.
    if (options.dialog) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // term+hup: back to back, as a session's logout sends them; term,hup:
    // a frame apart.
    const bool apart = how.find(',') != std::string::npos;
    for (int signal : CloseSignals(how)) {
      kill(g_game, signal);
      if (apart) std::this_thread::sleep_for(std::chrono::milliseconds(17));
    }
  } else if (how == "second-int") {
    // The second instance refuses to run in a dialog; Ctrl-C (SIGINT) ends
    // it as it ends a game without one.
    const pid_t second = start("stdout2.txt", "stderr2.txt");
    if (second < 0) return 1;
    g_second = second;
    Window dialog = 0;
    if (WaitForWindows(d, 2, second, 30))
      for (Window w : ShownWindows(d))
        if (w != shown) dialog = w;
    // Drawn, the dialog is in its own event loop: the signal reaches it
    // there.
    if (!dialog || !WaitForPicture(d, dialog)) {
      std::fprintf(stderr, "game_exit: the second instance showed no dialog; stderr:\n%s",
                   ReadFile(run / "stderr2.txt").c_str());
      return 1;
    }
    kill(second, SIGINT);
    // The dialog gives way at once; the process then ends, which in a
    // sanitizer build includes the leak check at exit: symbolizing the
    // debug program takes seconds of its own, 5 to 10 with eight runs side
    // by side on one machine. A dialog that held the program would hold it
    // for good, so only a wait far beyond that is taken as a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto dialogShows = [&] {
      const std::vector<Window> now = ShownWindows(d);
      return std::find(now.begin(), now.end(), dialog) != now.end();
    };
    while (dialogShows()) {
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "game_exit: the second instance's dialog did not give way to SIGINT\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    int status = 0;
    while (waitpid(second, &status, WNOHANG) != second) {
      if (std::chrono::steady_clock::now() > end) {
        std::fprintf(stderr, "game_exit: the second instance did not end within 30 s of SIGINT\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_second = 0;
    // 1: the status of a game that could not start, which a second
    // instance is; a leak found at exit would give the sanitizer's own.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      std::fprintf(stderr, "game_exit: the second instance did not end through its exit path with status 1 "
                   "(wait status 0x%x); stderr:\n%s", status, ReadFile(run / "stderr2.txt").c_str());
      return 1;
    }
    kill(g_game, SIGTERM);
  } else if (how == "close") {
    // The game window's close box; with --dialog, while the dialog is up.
    // Every dialog the game shows after it is closed in its turn.
    if (options.dialog && !WaitForWindows(d, 2, g_game, 30)) {
      std::fprintf(stderr, "game_exit: the game showed no dialog\n");
      return 1;
    }
    if (options.dialog) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SendClose(d, shown);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ended == -1 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(g_game, &status, WNOHANG) == g_game) {
        g_game = 0;
        ended = status;
        break;
      }
      for (Window w : ShownWindows(d))
        if (w != shown) SendClose(d, w);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (ended == -1) {
      std::fprintf(stderr, "game_exit: the game did not end after its window's close box\n");
      return 1;
    }
  } else if (how == "server") {
    // With --dialog, the display dies under the game's dialog.
    if (options.dialog && !WaitForWindows(d, 2, g_game, 30)) {
      std::fprintf(stderr, "game_exit: the game showed no dialog\n");
      return 1;
    }
    if (options.dialog) std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    FrameWatch frames(d, shown);
    if (!frames.Ready()) {
      std::fprintf(stderr, "game_exit: the X server cannot report the game's frames\n");
      return 1;
    }
    std::vector<pid_t> busy = StartBusyLoops(options.busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(options.settleMs));
    const std::vector<std::string> keys = KeysToTap(how.substr(5));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      Tap(d, shown, keys[i]);
      if (i + 1 == keys.size()) break;
      frames.Restart();
      std::this_thread::sleep_for(std::chrono::milliseconds(options.gapMs));
      if (!frames.WaitFor(3, g_game, 20)) {
        StopBusyLoops(busy);
        std::fprintf(stderr, "game_exit: the game ended or stopped drawing after tap %zu of %zu (%s)\n", i + 1,
                     keys.size(), keys[i].c_str());
        return 1;
      }
    }
    ended = WaitForEnd(20);
    StopBusyLoops(busy);
    if (ended == -1) {
      std::fprintf(stderr, "game_exit: the game did not reach its exit: it lost a tap\n");
      return 1;
    }
  } else if (how == "above") {
    if (!DialogStaysAbove(d, g_game)) return 1;
    kill(g_game, SIGTERM);
  } else if (how == "cover") {
    if (options.dialog && !WaitForWindows(d, 2, g_game, 30)) {
      std::fprintf(stderr, "game_exit: the game showed no dialog\n");
      return 1;
    }
    if (!CoverAndUncover(d, shown, options.paused, options.dialog)) return 1;
    kill(g_game, SIGTERM);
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
  // Its display gone, the game still ends its own way (keeping what it
  // writes) but says it failed: status 1.
  const int expected = how == "server" ? 1 : 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    std::fprintf(stderr, "game_exit: the game did not end through its exit path with status %d (status 0x%x); stderr:\n%s",
                 expected, status, ReadFile(err).c_str());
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
                 "usage: game_exit program data place"
                 " term|int|hup|close|server|window|second-int|keys:K1,...|cover|above|nodisplay"
                 " [written file] [--missing FILE] [--stdout-line TEXT] [--settle MS] [--gap MS]"
                 " [--busy N] [--dialog] [--paused]\n");
    return 2;
  }
  Options options;
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--settle" || arg == "--gap" || arg == "--busy") && i + 1 < argc)
      (arg == "--settle" ? options.settleMs : arg == "--gap" ? options.gapMs : options.busy) =
          std::max(0, std::atoi(argv[++i]));
    else if (arg == "--dialog")
      options.dialog = true;
    else if (arg == "--paused")
      options.paused = true;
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
  // Taps wait for the game's frames, which a sanitizer build on a loaded
  // machine draws a few a second: each tap has time of its own.
  const std::string how = argv[4];
  const std::size_t taps = how.rfind("keys:", 0) == 0 ? KeysToTap(how.substr(5)).size() : 0;
  alarm(static_cast<unsigned>(90 + 3 * taps));
  if (how != "nodisplay") {
    const int display = StartXvfb("800x600x24", false, &g_server);
    if (display < 0) {
      std::fprintf(stderr, "game_exit: could not start Xvfb\n");
      if (g_server > 0) kill(g_server, SIGKILL);
      return 1;
    }
    const std::string name = ":" + std::to_string(display);
    setenv("DISPLAY", name.c_str(), 1);
  }
  const int result = Run(argv[1], argv[2], argv[3], argv[4], options);
  for (pid_t pid : {g_game, g_second, g_windowManager}) {
    if (pid <= 0) continue;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (g_server > 0) {
    kill(g_server, SIGTERM);
    waitpid(g_server, nullptr, 0);
  }
  return result;
}
