// Window classes, geometry, titles, metrics, message boxes and FindWindowA,
// also for a window held by another process.
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <pthread.h>

#include <thread>
#include <vector>

#include "platform/cp932.h"
#include "user_test_support.h"

namespace platform_test {
namespace {

class WindowsTest : public HeadlessWindowTest {};

TEST_F(WindowsTest, ClassesAreFoundWithoutRegardToCaseAndStayWhileWindowsExist) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = className_.c_str();
  EXPECT_EQ(RegisterClassExA(&wc), 0);  // already registered
  std::string upper = className_;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  HWND a = CreateWindowExA(0, upper.c_str(), "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_TRUE(a);
  windows_.push_back(a);
  EXPECT_FALSE(UnregisterClassA(className_.c_str(), nullptr));
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            nullptr, nullptr),
            nullptr);
  DestroyWindow(a);
  EXPECT_TRUE(UnregisterClassA(className_.c_str(), nullptr));
  EXPECT_FALSE(UnregisterClassA(className_.c_str(), nullptr));
}

TEST_F(WindowsTest, TerminationSignalsCloseTheFirstWindow) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    HWND a = Make();
    HWND b = Make();
    ASSERT_TRUE(a && b);
    Log().clear();
    ASSERT_EQ(::raise(signal), 0);  // the process lives on: the request waits for the pump
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    const auto closes = Seen(WM_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_FALSE(IsWindow(a)) << "closed as by its close box";
    EXPECT_TRUE(IsWindow(b));
    DestroyWindow(b);
  }
}

// Close signals of any kinds that come before the pump takes the first are
// one request: a session's logout sends SIGTERM and SIGHUP together. One
// that comes once a request has waited past the grace time ends the process.
// Each case runs in a child, which a wrong rule ends.
TEST_F(WindowsTest, CloseSignalsBeforeThePumpAreOneRequestUntilOverdue) {
  struct Case {
    std::vector<int> signals;
    int waitBeforeLastMs;  // the last signal after this wait
    int endsBy;            // 0: lives, one WM_CLOSE; else the signal that ends it
  };
  std::vector<Case> cases;
  const int kinds[] = {SIGTERM, SIGHUP, SIGINT};
  for (int a : kinds)
    for (int b : kinds) {
      cases.push_back({{a, b}, 0, 0});
      for (int c : kinds)
        if (c != a && c != b) cases.push_back({{a, b, c}, 0, 0});
    }
  cases.push_back({{SIGTERM, SIGHUP}, 400, SIGHUP});
  cases.push_back({{SIGINT, SIGINT}, 400, SIGINT});
  cases.push_back({{SIGTERM, SIGHUP, SIGTERM}, 400, SIGTERM});
  for (const Case& c : cases) {
    std::string name;
    for (int signal : c.signals) name += std::to_string(signal) + " ";
    SCOPED_TRACE(name + "wait " + std::to_string(c.waitBeforeLastMs));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::testing::SetCloseSignalGraceMs(200);
      HWND a = Make();
      HWND b = Make();
      if (!a || !b) _exit(10);
      Log().clear();
      for (std::size_t i = 0; i < c.signals.size(); ++i) {
        if (i + 1 == c.signals.size() && c.waitBeforeLastMs > 0) usleep(c.waitBeforeLastMs * 1000);
        ::raise(c.signals[i]);
      }
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      if (Seen(WM_CLOSE).size() != 1 || IsWindow(a) || !IsWindow(b)) _exit(11);
      // Taken by the pump, the request is answered: the next signal is a
      // new one, however late.
      usleep(300 * 1000);
      ::raise(c.signals.front());
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      _exit(Seen(WM_CLOSE).size() == 2 && !IsWindow(b) ? 0 : 12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.endsBy == 0)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status 0x" << std::hex << status;
    else
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endsBy) << "status 0x" << std::hex << status;
  }
}

// Close signals that reach several threads at once, round after round with
// the grace time passed since the last request was taken: each round is one
// fresh request (never taken as overdue by the time of an older one), and
// the process lives.
TEST_F(WindowsTest, CloseSignalsOnManyThreadsAtOnceAreOneFreshRequest) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::testing::SetCloseSignalGraceMs(500);
    for (int round = 0; round < 3; ++round) {
      HWND a = Make();
      if (!a) _exit(10);
      Log().clear();
      usleep(600 * 1000);  // past the grace time since the last request
      std::vector<std::thread> threads;
      for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
          const int kinds[] = {SIGTERM, SIGHUP, SIGINT};
          for (int i = 0; i < 40; ++i) pthread_kill(pthread_self(), kinds[(t + i) % 3]);
        });
      for (std::thread& t : threads) t.join();
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      if (Seen(WM_CLOSE).size() != 1 || IsWindow(a)) _exit(11);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status 0x" << std::hex << status;
}

TEST_F(WindowsTest, CreationMessagesAndRefusal) {
  HWND a = Make();
  EXPECT_EQ(Sequence({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}),
            (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}));
  EXPECT_FALSE(IsWindowVisible(a));
  CurrentHook() = [](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
    *r = -1;
    return m == WM_CREATE;
  };
  Log().clear();
  EXPECT_EQ(Make(), nullptr);
  EXPECT_EQ(Seen(WM_DESTROY).size(), 1u);
}

TEST_F(WindowsTest, AdjustedWindowGivesTheRequestedClientArea) {
  const DWORD styles[] = {static_cast<DWORD>(WS_OVERLAPPEDWINDOW),
                          static_cast<DWORD>(WS_CAPTION | WS_SYSMENU), static_cast<DWORD>(WS_POPUP),
                          static_cast<DWORD>(WS_POPUP | WS_BORDER)};
  for (DWORD style : styles) {
    SCOPED_TRACE(style);
    RECT r{0, 0, 640, 480};
    ASSERT_TRUE(AdjustWindowRectEx(&r, style, FALSE, WS_EX_CLIENTEDGE));
    HWND h = Make(style, r.right - r.left, r.bottom - r.top, WS_EX_CLIENTEDGE);
    ASSERT_TRUE(h);
    RECT c;
    ASSERT_TRUE(GetClientRect(h, &c));
    EXPECT_EQ(c.right, 640);
    EXPECT_EQ(c.bottom, 480);
    // The client origin on the screen is inside the frame.
    POINT p{0, 0};
    ClientToScreen(h, &p);
    EXPECT_EQ(p.x, -r.left);
    EXPECT_EQ(p.y, -r.top);
  }
}

TEST_F(WindowsTest, StyleChangesTakeEffectWithSetWindowPos) {
  HWND h = Make(WS_OVERLAPPEDWINDOW, 300, 200);
  RECT before;
  GetClientRect(h, &before);
  EXPECT_LT(before.right, 300);
  SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(WS_POPUP));
  Log().clear();
  ASSERT_TRUE(SetWindowPos(h, HWND_TOPMOST, 10, 20, 320, 240, SWP_FRAMECHANGED));
  RECT c, w;
  GetClientRect(h, &c);
  GetWindowRect(h, &w);
  EXPECT_EQ(c.right, 320);
  EXPECT_EQ(c.bottom, 240);
  EXPECT_EQ(w.left, 10);
  EXPECT_EQ(w.top, 20);
  EXPECT_TRUE(GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_EQ(Seen(WM_SIZE).size(), 1u);
  EXPECT_EQ(Seen(WM_SIZE)[0].lParam, MAKELPARAM(320, 240));
  // Moving to where it is changes nothing and says nothing.
  Log().clear();
  MoveWindow(h, 10, 20, 320, 240, TRUE);
  EXPECT_TRUE(Seen(WM_SIZE).empty());
  EXPECT_TRUE(Seen(WM_MOVE).empty());
}

TEST_F(WindowsTest, WindowLongsAndTitles) {
  HWND h = Make(WS_POPUP | WS_VISIBLE);
  EXPECT_TRUE(GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE);
  SetWindowLongPtrA(h, GWLP_USERDATA, 0x123456789AB);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0x123456789AB);
  EXPECT_EQ(GetWindowLongPtrA(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&RecordingProc));
  SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(WS_POPUP));  // hides
  EXPECT_FALSE(IsWindowVisible(h));

  const char* title = SJIS("テスト画面");
  ASSERT_TRUE(SetWindowTextA(h, title));
  char buf[64];
  EXPECT_EQ(GetWindowTextA(h, buf, sizeof buf), static_cast<int>(strlen(title)));
  EXPECT_STREQ(buf, title);
  EXPECT_EQ(GetWindowTextA(h, buf, 3), 2);
  EXPECT_EQ(GetWindowTextLengthA(h), static_cast<int>(strlen(title)));
  EXPECT_EQ(FindWindowA(className_.c_str(), title), h);
  EXPECT_EQ(FindWindowA(nullptr, title), h);
  EXPECT_EQ(FindWindowA(className_.c_str(), "other"), nullptr);
}

TEST_F(WindowsTest, MetricsAndDeviceCapsDescribeA32BitDesktop) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
  HDC dc = GetDC(nullptr);
  ASSERT_TRUE(dc);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
  EXPECT_EQ(GetDeviceCaps(dc, PLANES), 1);
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 1920);
  EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 1080);
  EXPECT_EQ(GetDeviceCaps(dc, VREFRESH), 60);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
  EXPECT_EQ(ReleaseDC(nullptr, dc), 0);  // already released
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
  RECT d;
  ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &d));
  EXPECT_EQ(d.right, 1920);
}

TEST_F(WindowsTest, MessageBoxesAreRecordedAndAnsweredWithTheDefaultButton) {
  platform::testing::ClearMessageBoxes();
  struct Case {
    UINT type;
    int answer;
  };
  const Case cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
  };
  for (const Case& c : cases) EXPECT_EQ(MessageBoxA(nullptr, "text", "cap", c.type), c.answer);
  EXPECT_EQ(MessageBoxA(nullptr, SJIS("終了しますか"), nullptr, MB_OK), IDOK);
  auto boxes = platform::testing::MessageBoxes();
  ASSERT_EQ(boxes.size(), std::size(cases) + 1);
  EXPECT_EQ(boxes[1].type, static_cast<unsigned>(MB_OKCANCEL | MB_DEFBUTTON2));
  EXPECT_EQ(boxes.back().text, SJIS("終了しますか"));
  EXPECT_EQ(boxes.back().caption, "Error");
  platform::testing::ClearMessageBoxes();
  EXPECT_TRUE(platform::testing::MessageBoxes().empty());
}

TEST_F(WindowsTest, CursorDisplayCountAndStockCursors) {
  int start = ShowCursor(TRUE) - 1;
  EXPECT_EQ(ShowCursor(FALSE), start);
  EXPECT_EQ(ShowCursor(FALSE), start - 1);
  ShowCursor(TRUE);
  HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  EXPECT_NE(arrow, nullptr);
  SetCursor(arrow);
  EXPECT_EQ(SetCursor(nullptr), arrow);
}

// The second process creates a window of the class and holds it until told
// to end; meanwhile this process must see it through FindWindowA.
TEST_F(WindowsTest, FindWindowSeesAWindowClassHeldByAnotherProcess) {
  std::string cls = "PlatformCrossProcess" + std::to_string(getpid());
  EXPECT_EQ(FindWindowA(cls.c_str(), nullptr), nullptr);
  int ready[2], quit[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(quit), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = cls.c_str();
    char ok = RegisterClassExA(&wc) &&
                      CreateWindowExA(0, cls.c_str(), "child", WS_POPUP, 0, 0, 10, 10, nullptr,
                                      nullptr, nullptr, nullptr)
                  ? 'y'
                  : 'n';
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    if (read(quit[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  HWND found = FindWindowA(cls.c_str(), nullptr);
  EXPECT_NE(found, nullptr);
  EXPECT_TRUE(IsWindow(found));
  // Matching ignores case across processes too.
  std::string lower = cls;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(FindWindowA(lower.c_str(), nullptr), found);
  // It is not ours to destroy.
  EXPECT_FALSE(DestroyWindow(found));

  char c = 'q';
  ASSERT_EQ(write(quit[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The lock went with the process.
  EXPECT_EQ(FindWindowA(cls.c_str(), nullptr), nullptr);
  for (int fd : {ready[0], ready[1], quit[0], quit[1]}) close(fd);
}

}  // namespace
}  // namespace platform_test
