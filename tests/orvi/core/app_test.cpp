// The application frame run whole on the headless backend with the test
// program's callbacks (tests/orvi/support/test_program.cpp).
#include "orvi/core/app.h"

#include "orvi/core/app_state.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvi/core/file_system.h"
#include "orvi/core/input.h"
#include "orvi/core/log.h"
#include "orvi/core/pending_services.h"
#include "orvi/support/temp_dir.h"
#include "orvi/support/test_program.h"
#include "platform/cp932.h"
#include "platform/imm.h"
#include "platform/testing.h"

namespace {

using orvi_test::Program;
using Strings = std::vector<std::string>;

std::string WindowsPath(const std::string& posix) {
  std::string out = "C:" + posix;
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The application name doubles as the single-instance name, which all
// processes of the user share: test processes running side by side each
// take their own.
const std::string& AppName() {
  static const std::string name = "Tolvek" + std::to_string(::getpid());
  return name;
}

// The game's own settings.
bool GameInit() {
  OrviApp::SetAppName(AppName().c_str());
  OrviApp::SetScreenSize(640, 480, true);
  OrviApp::SetFramesPerSecond(60);
  OrviApp::EnableTitleStats();
  OrviApp::EnableCursor();
  OrviFileSystem::MountPack(0, "Data", "Data.bin");
  OrviApp::SetUseFlags(7);
  return true;
}

Strings Boxes() {
  Strings texts;
  for (const auto& box : platform::testing::MessageBoxes()) {
    EXPECT_EQ(box.caption, "ERROR");
    EXPECT_EQ(box.type, static_cast<unsigned>(MB_ICONERROR));
    texts.push_back(platform::Cp932ToUtf8(box.text));
  }
  return texts;
}

// The recorded calls.
Strings Steps() { return orvi::pending::Trace(); }

// The sleeps of the thread that runs the frame loop, in milliseconds.
DWORD g_frameThread = 0;
std::vector<std::uint32_t>& FrameThreadSleeps() {
  static std::vector<std::uint32_t> sleeps;
  return sleeps;
}
void RecordFrameThreadSleep(std::uint32_t ms) {
  if (GetCurrentThreadId() == g_frameThread) FrameThreadSleeps().push_back(ms);
}

// The log without the device layer's own sections (its start-up survey,
// device creation and release), which the graphics tests check: what is
// left is the frame's part.
std::string WithoutDeviceSections(std::string log) {
  for (const char* title : {"Orvi3Dクラスの初期化", "Orvi3Dクラスの起動", "Orvi3Dクラスの解放"}) {
    std::size_t at = log.find(platform::Utf8ToCp932(title));
    if (at == std::string::npos) continue;
    std::size_t begin = log.rfind("<TABLE", at);
    std::size_t tableEnd = log.find("</TABLE>", at);
    if (begin == std::string::npos || tableEnd == std::string::npos) continue;
    std::size_t end = std::min({log.find("<TABLE", tableEnd), log.find("<B><FONT color=\"BLUE\">Library Version", tableEnd),
                                log.find("</BODY>", tableEnd)});
    if (end == std::string::npos) continue;
    log.erase(begin, end - begin);
  }
  return log;
}

Strings Concat(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Strings kSystems = {
    "OrviFep::Initialize",    "OrviAnimation::Initialize", "OrviNetwork::Initialize",
    "OrviMicroThread::Initialize", "OrviCamera::Initialize", "OrviLight::Initialize",
    "OrviModel::Initialize",  "OrviFieldMesh::Initialize"};
const Strings kManagers = {
    "OrviSurface::Initialize",     "OrviTexture::Initialize",      "OrviSheet::Initialize",
    "OrviSimple::Initialize",      "OrviFont::Initialize",         "OrviPoint2D::Initialize",
    "OrviPoint3D::Initialize",     "OrviLine2D::Initialize",       "OrviLine3D::Initialize",
    "OrviPrimitive2D::Initialize", "OrviPrimitive3D::Initialize",  "OrviSprite2D::Initialize",
    "OrviSprite3D::Initialize",    "OrviFontSprite2D::Initialize", "OrviFontSprite3D::Initialize",
    "OrviModelEx::Initialize"};
const Strings kBootTail = {"Orvi3D::Set2DScaling", "Orvi3D::Set2DPerspective",
                           "OrviMicroThread::StartMain"};
const Strings kFinalizers = {
    "OrviSimple::ReleaseVertexBuffer", "OrviFieldMesh::Finalize",   "OrviModelEx::Finalize",
    "OrviModel::Finalize",             "OrviCamera::Finalize",      "OrviSprite3D::Finalize",
    "OrviPoint2D::Finalize",           "OrviPoint3D::Finalize",     "OrviLine2D::Finalize",
    "OrviLine3D::Finalize",            "OrviPrimitive3D::Finalize", "OrviShaderFx::DestroyAll",
    "OrviFontSprite3D::Finalize",      "OrviFontSprite2D::Finalize", "OrviFont::Finalize",
    "OrviSprite2D::Finalize",          "OrviPrimitive2D::Finalize", "OrviSheet::Finalize",
    "OrviTexture::Finalize",           "OrviSurface::Finalize",     "OrviNetwork::Finalize",
    "OrviFep::Finalize",               "OrviAnimation::Finalize",   "OrviDebug::Finalize"};

class OrviAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    platform::testing::ClearMessageBoxes();
    OrviApp::ResetState();
    orvi::pending::Reset();
    orvi_test::ResetProgram();
    OrviLog::SetFileName("");
    OrviApp::SetProgramDirectory(WindowsPath(dir_.path()).c_str());
    // A run that ends on a closed window leaves its WM_QUIT in this thread's
    // queue (a process would end there); it is not the next run's.
    MSG stale;
    while (PeekMessageA(&stale, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override {
    orvi_test::ResetProgram();
    orvi::pending::Reset();
    OrviLog::SetFileName("");
  }

  int Run() {
    char name[] = "shooter";
    char* argv[] = {name, nullptr};
    // A run pins this thread to the first processor; the test process is
    // given its processors back afterwards.
    cpu_set_t processors;
    CPU_ZERO(&processors);
    sched_getaffinity(0, sizeof processors, &processors);
    int code = OrviApp::Run(GetModuleHandleA(nullptr), 1, argv);
    sched_setaffinity(0, sizeof processors, &processors);
    return code;
  }

  orvi_test::TempDir dir_;
};

TEST_F(OrviAppTest, RunsPacedFramesWithTitleStatisticsAndShutsDownInOrder) {
  OrviLog::SetFileName("run.html");
  std::vector<std::int64_t> releases;
  Strings titles;
  std::int64_t frequency = 0;
  int argcSeen = 0;
  int padFrames = 0;
  Program().init = GameInit;
  Program().main = [&](int argc, char**) {
    argcSeen = argc;
    ASSERT_TRUE(OrviApp::Boot());
    // Every frame refreshes the pads: a key held all along is seen in each.
    OrviInput::AssignPadKey(0, 0, DIK_UP);
    platform::testing::PressKey(VK_UP);
    frequency = OrviApp::GetCounterFrequency();
    releases.push_back(OrviApp::Timer().lastFrame);
    std::string lastTitle;
    int frame = 0;
    while (OrviApp::AdvanceFrame(false)) {
      releases.push_back(OrviApp::Timer().lastFrame);
      char title[300] = {};
      GetWindowTextA(OrviApp::GetWindow(), title, sizeof title);
      if (title != lastTitle) titles.push_back(lastTitle = title);
      ++frame;
      if (OrviInput::CheckPadButton(0, kPadCurrent, 0)) ++padFrames;
      OrviApp::AddPolygons(3);
      // Frame work: 5 ms, except one late frame of 20 ms.
      platform::testing::AdvanceClockMs(frame == 90 ? 20 : 5);
      if (frame == 120) OrviApp::RequestExit();
    }
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(argcSeen, 1);
  EXPECT_EQ(OrviApp::GetWindow(), nullptr);
  EXPECT_TRUE(Boxes().empty());

  // Each frame is released one period (1/60 s of the counter) after the
  // previous one; the late frame at once, and the next period counts from it.
  ASSERT_EQ(releases.size(), 121u);
  const std::int64_t period = frequency / 60;
  for (std::size_t i = 1; i < releases.size(); ++i) {
    std::int64_t expected = i == 91 ? 20000 * frequency / 1000000 : period;
    EXPECT_EQ(releases[i] - releases[i - 1], expected) << "frame " << i;
  }

  // Statistics once a second: frames are counted up to and including the
  // first frame whose pass starts (after its 5 ms of work) a second or more
  // after the second began.
  ASSERT_EQ(titles.size(), 2u);
  EXPECT_EQ(titles[0], AppName());
  const std::int64_t work = 5000 * frequency / 1000000;
  int frames = 1;
  while (period * (frames - 1) + work < frequency) ++frames;
  const std::int64_t span = period * (frames - 1) + work;
  const int fps = static_cast<int>(static_cast<double>(frequency) * frames / span + 0.5);
  const int pps = 3 * (frames - 1);
  EXPECT_EQ(fps, 61);
  EXPECT_EQ(titles[1], AppName() + " FPS[" + std::to_string(fps) + "] PPS[" + std::to_string(pps) +
                           "] PPF[" + std::to_string(pps / frames) + "] PPF3D[0]");

  Strings expected = Concat({{"Orvi3D::Initialize"}, kSystems, {"Orvi3D::CreateDevice"}, kManagers,
                             kBootTail,
                             {"OrviDebug::Finalize", "OrviMicroThread::Exit",
                              "OrviMicroThread::Finalize"},
                             kFinalizers, {"Orvi3D::Finalize"}});
  EXPECT_EQ(Steps(), expected);
  platform::testing::ReleaseKey(VK_UP);
  EXPECT_EQ(padFrames, 120);

  std::string log = Crlf(platform::Utf8ToCp932(
      "<HTML>\n<HEAD>\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\n"
      "<TITLE>" + AppName() + "</TITLE>\n<STYLE type=\"text/css\">\n<!--\nBODY{\n  font-size : 12px;\n"
      "  font-family : \"ＭＳ ゴシック\";\n}\n-->\n</STYLE>\n</HEAD>\n"
      "<BODY bgcolor=\"#ffffff\" text=\"#000000\" link=\"#444444\" vlink=\"#444444\" alink=\"#444444\">\n"
      "<B><FONT color=\"BLUE\">Library Version</FONT></B><BR>\n"
      "　　　[ Orvi for \"DirectX 9.0c\" - Phase 35.58 : 2007.12.01 ]<BR>\n<BR>\n"
      "<BR>\n"  // the model table's start
      "<TABLE width=\"100%\" bgcolor=\"#000000\">\n  <TBODY>\n    <TR>\n      <TD align=\"center\">\n"
      "        <B>\n          <FONT color=\"WHITE\">アプリケーション開始</FONT>\n        </B>\n"
      "      </TD>\n    </TR>\n  </TBODY>\n</TABLE>\n<BR>\n"
      "<B><FONT color=\"GREEN\">OrviMicroThread::メインマイクロスレッドの起動</FONT></B><BR>\n"
      "<B><FONT color=\"BLUE\">OrviMicroThread::UpdateList</FONT></B><BR>\n"
      "　[32] -> [32]<BR>\n"
      "<BR>\n"
      "<TABLE width=\"100%\" bgcolor=\"#000000\">\n  <TBODY>\n    <TR>\n      <TD align=\"center\">\n"
      "        <B>\n          <FONT color=\"WHITE\">アプリケーション終了</FONT>\n        </B>\n"
      "      </TD>\n    </TR>\n  </TBODY>\n</TABLE>\n<BR>\n"
      "<B><FONT color=\"GREEN\">OrviMicroThread::全マイクロスレッドの終了</FONT></B><BR>\n"
      "Keyboard Release<BR>\n"
      "DirectInput Release<BR>\n"
      "DirectSound Release<BR>\n"
      "DirectMusicLoader Release<BR>\n"
      "<BR>\n"
      "</BODY>\n</HTML>\n"));
  EXPECT_EQ(WithoutDeviceSections(orvi_test::ReadFile(dir_ / "run.html")), log);
}

TEST_F(OrviAppTest, FailingStartUpStepsShowTheirBoxAndEndTheRun) {
  const Strings shutdownFor7 = Concat(
      {{"OrviMicroThread::Exit", "OrviMicroThread::Finalize"},
       kFinalizers,
       {"Orvi3D::Finalize"}});
  const Strings begin = Concat({{"Orvi3D::Initialize"}, kSystems, {"Orvi3D::CreateDevice"}});
  struct Case {
    const char* name;
    Strings failing;
    int flags;
    Strings boxes;
    Strings steps;
    bool framesRun;
    const char* absentModule = nullptr;  // a stand-in module made absent
  } cases[] = {
      {"UserInit", {}, 7, {"ユーザー初期化に失敗"}, {}, false},
      {"3D system", {"Orvi3D::Initialize"}, 7, {"３Ｄシステムの初期化に失敗"},
       {"Orvi3D::Initialize", "Orvi3D::Finalize"}, false},
      {"fibers", {"OrviFiber::Initialize"}, 0x20, {"ファイバーの初期化に失敗", "DirectXの初期化に失敗"},
       {"Orvi3D::Initialize", "OrviFep::Initialize", "OrviAnimation::Initialize",
        "OrviNetwork::Initialize", "OrviMicroThread::Initialize", "OrviFiber::Initialize",
        "Orvi3D::Finalize"},
       false},
      {"camera table", {"OrviCamera::Initialize"}, 7, {"DirectXの初期化に失敗"},
       {"Orvi3D::Initialize", "OrviFep::Initialize", "OrviAnimation::Initialize",
        "OrviNetwork::Initialize", "OrviMicroThread::Initialize", "OrviCamera::Initialize",
        "Orvi3D::Finalize"},
       false},
      {"device", {"Orvi3D::CreateDevice"}, 7, {"３Ｄシステムの起動に失敗"},
       Concat({begin, shutdownFor7}), false},
      {"a manager", {"OrviTexture::Initialize"}, 7, {},
       Concat({begin, {"OrviSurface::Initialize", "OrviTexture::Initialize"}, shutdownFor7}), false},
      {"music", {}, 7, {}, Concat({begin, kManagers, shutdownFor7}), false, "dmusic.dll"},
      {"input", {}, 7, {}, Concat({begin, kManagers, shutdownFor7}), false, "dinput8.dll"},
      {"media", {"OrviMedia::Initialize"}, 0x0F, {},
       Concat({begin, kManagers, {"OrviMedia::Initialize", "OrviMicroThread::Exit",
                                  "OrviMicroThread::Finalize", "OrviMedia::Finalize"},
               kFinalizers, {"Orvi3D::Finalize"}}),
       false},
      // Sound is optional: the program runs on without it.
      {"sound", {}, 7, {}, Concat({begin, kManagers, kBootTail, {"OrviDebug::Finalize"}, shutdownFor7}),
       true, "dsound.dll"},
      // Fibers and CD audio: fibers start with the window's services, and
      // both end first in the shutdown.
      {"fibers and CD audio", {}, 0x30, {},
       Concat({{"Orvi3D::Initialize", "OrviFep::Initialize", "OrviAnimation::Initialize",
                "OrviNetwork::Initialize", "OrviMicroThread::Initialize", "OrviFiber::Initialize",
                "OrviCamera::Initialize", "OrviLight::Initialize", "OrviModel::Initialize",
                "OrviFieldMesh::Initialize", "Orvi3D::CreateDevice"},
               kManagers, kBootTail,
               {"OrviDebug::Finalize", "OrviMicroThread::Exit", "OrviMicroThread::Finalize",
                "OrviFiber::Finalize", "OrviCdda::Finalize"},
               kFinalizers, {"Orvi3D::Finalize"}}),
       true},
      // No optional services at all.
      {"flags 0", {}, 0, {},
       Concat({begin, kManagers, kBootTail, {"OrviDebug::Finalize", "OrviMicroThread::Exit",
                                             "OrviMicroThread::Finalize"},
               kFinalizers, {"Orvi3D::Finalize"}}),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    orvi::pending::SetFailing(c.failing);
    platform::testing::ResetAbsences();
    if (c.absentModule) platform::testing::SetModuleAbsent(c.absentModule, true);
    bool framesRun = false;
    bool initFails = std::string(c.name) == "UserInit";
    Program().init = [&] {
      OrviApp::SetAppName(AppName().c_str());
      OrviApp::SetScreenSize(320, 240, true);
      OrviApp::SetFramesPerSecond(60);
      OrviApp::SetUseFlags(c.flags);
      return !initFails;
    };
    Program().main = [&](int, char**) {
      if (!OrviApp::Boot()) return;
      while (OrviApp::AdvanceFrame(false)) {
        framesRun = true;
        OrviApp::RequestExit();
      }
    };
    OrviLog::SetFileName("failing.html");
    // A run that could not start ends with exit code 1.
    EXPECT_EQ(Run(), c.framesRun ? 0 : 1);
    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(Steps(), c.steps);
    EXPECT_EQ(framesRun, c.framesRun);
    // A failure while the window's services start leaves the window and its
    // class to the end of the process; this process goes on, so they go here.
    if (HWND left = OrviApp::GetWindow()) DestroyWindow(left);
    UnregisterClassA(AppName().c_str(), GetModuleHandleA(nullptr));
    MSG left;
    while (PeekMessageA(&left, nullptr, 0, 0, PM_REMOVE)) {
    }
    platform::testing::ResetAbsences();
    // No log is opened when UserInit fails.
    EXPECT_EQ(std::filesystem::exists(dir_ / "failing.html"), !initFails);
    std::filesystem::remove(dir_ / "failing.html");
    TearDown();
  }
}

TEST_F(OrviAppTest, ASecondInstanceIsRefused) {
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string name = AppName();  // the parent's name, also in the child
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first instance: holds the application's mutex until told to stop.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
    char c = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0 ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  bool mainRan = false;
  Program().init = GameInit;
  Program().main = [&](int, char**) { mainRan = true; };
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Boxes(), Strings{"２重起動は許可されてません"});
  EXPECT_FALSE(mainRan);
  EXPECT_EQ(Steps(), (Strings{"Orvi3D::Initialize", "Orvi3D::Finalize"}));
  (void)!::write(release[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);

  // With the first instance gone the name is free again.
  platform::testing::ClearMessageBoxes();
  orvi::pending::Reset();
  Program().main = [&](int, char**) {
    mainRan = OrviApp::Boot();
    OrviApp::RequestExit();
    while (OrviApp::AdvanceFrame(false)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(mainRan);
  EXPECT_TRUE(Boxes().empty());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// While inactive the game's frame does not run, messages are still handled,
// and the loop sleeps 50 ms per pass.
TEST_F(OrviAppTest, InactiveApplicationWaitsForActivation) {
  constexpr UINT kPing = WM_USER + 100;
  int pings = 0;
  std::vector<std::int64_t> counters;
  Program().init = GameInit;
  Program().message = [&](unsigned message, WPARAM, LPARAM) {
    if (message != kPing) return;
    if (++pings == 1) {
      PostMessageA(OrviApp::GetWindow(), kPing, 0, 0);
    } else {
      platform::testing::ActivateWindow();
    }
  };
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    ASSERT_TRUE(OrviApp::AdvanceFrame(false));
    counters.push_back(OrviApp::GetCounter());
    platform::testing::DeactivateWindow();
    EXPECT_FALSE(OrviApp::State().active);
    PostMessageA(OrviApp::GetWindow(), kPing, 0, 0);
    ASSERT_TRUE(OrviApp::AdvanceFrame(false));
    counters.push_back(OrviApp::GetCounter());
    EXPECT_EQ(pings, 2);
    // Running while inactive needs no activation.
    platform::testing::DeactivateWindow();
    ASSERT_TRUE(OrviApp::AdvanceFrame(true));
    counters.push_back(OrviApp::GetCounter());
    OrviApp::RequestExit();
    while (OrviApp::AdvanceFrame(true)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(counters.size(), 3u);
  // One 50 ms sleep, longer than the period: the frame is released at once.
  EXPECT_EQ(counters[1] - counters[0], 50000);
  EXPECT_EQ(counters[2] - counters[1], 1000000 / 60);
}

TEST_F(OrviAppTest, WindowSizeStylesAndAltEnter) {
  struct Seen {
    LONG style;
    bool windowed;
  };
  std::vector<Seen> atReset;
  Program().init = GameInit;
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    HWND window = OrviApp::GetWindow();
    RECT r;
    ASSERT_TRUE(GetWindowRect(window, &r));
    int width = 640 + GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXDLGFRAME) +
                GetSystemMetrics(SM_CXBORDER);
    int height = 480 + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYEDGE) +
                 GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER);
    EXPECT_EQ(r.right - r.left, width);
    EXPECT_EQ(r.bottom - r.top, height);
    EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN) / 2 - width / 2);
    EXPECT_EQ(r.top, GetSystemMetrics(SM_CYSCREEN) / 2 - height / 2);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CAPTION,
              static_cast<DWORD>(WS_CAPTION));

    orvi::pending::SetObserver([&](const std::string& name) {
      if (name == "Orvi3D::ResetDevice")
        atReset.push_back({GetWindowLongA(window, GWL_STYLE), OrviApp::State().windowed});
    });
    // Windowed to full screen: the style changes before the reset.
    SendMessageA(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29);
    ASSERT_TRUE(GetWindowRect(window, &r));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 640);
    // Full screen to windowed: the reset comes before the style changes.
    SendMessageA(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & WS_CAPTION,
              static_cast<DWORD>(WS_CAPTION));
    orvi::pending::SetObserver(nullptr);

    // The screen saver is refused; other system commands go on.
    EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);
    EXPECT_EQ(SendMessageA(window, WM_SYSCOMMAND, SC_MONITORPOWER, 2), 0);
    // Wheel turns and double clicks go to the input's mouse.
    const int wheel = OrviInput::State().mouse.wheel;
    SendMessageA(window, WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
    SendMessageA(window, WM_LBUTTONDBLCLK, 0, 0);
    EXPECT_EQ(OrviInput::State().mouse.wheel, wheel + 120);
    EXPECT_TRUE(OrviInput::State().doubleClickPending[0]);
    SendMessageA(window, WM_CHAR, 'a', 0);

    // Alt+F4 ends the loop like RequestExit.
    SendMessageA(window, WM_SYSKEYDOWN, VK_F4, 1 << 29);
    EXPECT_TRUE(OrviApp::State().exitRequested);
    while (OrviApp::AdvanceFrame(false)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(atReset.size(), 2u);
  EXPECT_EQ(static_cast<DWORD>(atReset[0].style), static_cast<DWORD>(WS_VISIBLE));
  EXPECT_FALSE(atReset[0].windowed);
  EXPECT_EQ(static_cast<DWORD>(atReset[1].style), static_cast<DWORD>(WS_VISIBLE));
  EXPECT_TRUE(atReset[1].windowed);
  Strings steps = Steps();
  EXPECT_NE(std::find(steps.begin(), steps.end(), "OrviFep::OnChar"), steps.end());
}

TEST_F(OrviAppTest, ExitRequestsWhileExitIsDisabledOnlyPend) {
  Program().init = GameInit;
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    OrviApp::State().exitDisabled = true;
    OrviApp::RequestExit();
    EXPECT_TRUE(OrviApp::State().exitPending);
    EXPECT_FALSE(OrviApp::State().exitRequested);
    platform::testing::CloseWindow();  // the close box
    EXPECT_TRUE(IsWindow(OrviApp::GetWindow()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(OrviApp::AdvanceFrame(false));
    OrviApp::State().exitDisabled = false;
    platform::testing::CloseWindow();
    while (OrviApp::AdvanceFrame(false)) {
    }
    EXPECT_EQ(OrviApp::GetWindow(), nullptr);
  };
  EXPECT_EQ(Run(), 0);
}

TEST_F(OrviAppTest, FramesPerSecondZeroDoesNotPace) {
  std::vector<std::int64_t> counters;
  Program().init = [] {
    OrviApp::SetAppName(AppName().c_str());
    OrviApp::SetScreenSize(320, 240, false);
    return true;
  };
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    g_frameThread = GetCurrentThreadId();
    FrameThreadSleeps().clear();
    platform::testing::SetSleepObserver(RecordFrameThreadSleep);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(OrviApp::AdvanceFrame(false));
      counters.push_back(OrviApp::GetCounter());
    }
    platform::testing::SetSleepObserver(nullptr);
    OrviApp::RequestExit();
    while (OrviApp::AdvanceFrame(false)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[2], counters[0]);
  // Each frame gives the processor away once, with SleepEx(0).
  EXPECT_EQ(FrameThreadSleeps(), (std::vector<std::uint32_t>{0, 0, 0}));
}

// The frame is held by a sleep that ends a millisecond early and a spin on
// the counter for the rest: a wait of w whole milliseconds sleeps w - 1 when
// w is above 2, and not at all otherwise; a late frame does not wait.
TEST_F(OrviAppTest, PacingSleepsAllButTheLastMillisecondAndSpinsTheRest) {
  struct Case {
    int workUs;
    std::vector<std::uint32_t> sleeps;
  } cases[] = {
      {5000, {10}},   // 11,666 us left: a wait of 11 ms, a sleep of 10
      {13000, {2}},   // 3,666 us: 3 ms, a sleep of 2
      {14000, {}},    // 2,666 us: 2 ms, a spin only
      {16666, {}},    // the whole period gone: released at once
      {20000, {}},    // late: released at once
  };
  std::vector<std::vector<std::uint32_t>> sleeps;
  std::vector<std::int64_t> gaps;
  Program().init = GameInit;
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    ASSERT_TRUE(OrviApp::AdvanceFrame(false));
    g_frameThread = GetCurrentThreadId();
    platform::testing::SetSleepObserver(RecordFrameThreadSleep);
    for (const Case& c : cases) {
      const std::int64_t before = OrviApp::Timer().lastFrame;
      platform::testing::AdvanceClockUs(c.workUs);
      FrameThreadSleeps().clear();
      ASSERT_TRUE(OrviApp::AdvanceFrame(false));
      sleeps.push_back(FrameThreadSleeps());
      gaps.push_back(OrviApp::Timer().lastFrame - before);
    }
    platform::testing::SetSleepObserver(nullptr);
    OrviApp::RequestExit();
    while (OrviApp::AdvanceFrame(false)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(sleeps.size(), std::size(cases));
  for (std::size_t i = 0; i < sleeps.size(); ++i) {
    SCOPED_TRACE("work " + std::to_string(cases[i].workUs) + " us");
    EXPECT_EQ(sleeps[i], cases[i].sleeps);
    EXPECT_EQ(gaps[i], std::max<std::int64_t>(cases[i].workUs, 1000000 / 60));
  }
}

// The exit code is the wParam of the WM_QUIT that ended the frame loop.
TEST_F(OrviAppTest, TheExitCodeIsTheQuitMessagesWParam) {
  Program().init = GameInit;
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    PostQuitMessage(3);
    while (OrviApp::AdvanceFrame(false)) {
    }
    // The window's own WM_QUIT (0) stays in the queue, unread.
    DestroyWindow(OrviApp::GetWindow());
  };
  EXPECT_EQ(Run(), 3);
}

// Two ends before UserMain: the window cannot be made (its class name is
// taken), with its two boxes; the pre-start callback asks to exit, quietly.
TEST_F(OrviAppTest, AWindowThatCannotBeMadeAndAnExitBeforeTheStartEndTheRun) {
  bool mainRan = false;
  Program().init = GameInit;
  Program().main = [&](int, char**) { mainRan = true; };
  WNDCLASSA taken = {};
  taken.lpfnWndProc = DefWindowProcA;
  taken.lpszClassName = AppName().c_str();
  ASSERT_NE(RegisterClassA(&taken), 0);
  EXPECT_EQ(Run(), 1) << "a run that could not start fails";
  EXPECT_EQ(Boxes(), (Strings{"ウィンドウ生成に失敗", "DirectXの初期化に失敗"}));
  EXPECT_EQ(Steps(), (Strings{"Orvi3D::Initialize", "Orvi3D::Finalize"}));
  EXPECT_FALSE(mainRan);
  EXPECT_EQ(OrviApp::GetWindow(), nullptr);
  EXPECT_TRUE(UnregisterClassA(AppName().c_str(), GetModuleHandleA(nullptr)));

  static int preStarts;
  for (bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "exit asked before the start" : "no exit asked");
    SetUp();
    preStarts = 0;
    Program().init = [exits] {
      GameInit();
      if (exits) {
        OrviApp::State().preStart = [] {
          ++preStarts;
          OrviApp::State().exitRequested = true;
        };
      } else {
        OrviApp::State().preStart = [] { ++preStarts; };
      }
      return true;
    };
    mainRan = false;
    Program().main = [&](int, char**) {
      mainRan = OrviApp::Boot();
      OrviApp::RequestExit();
      while (OrviApp::AdvanceFrame(false)) {
      }
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(preStarts, 1);
    EXPECT_EQ(mainRan, !exits);
    EXPECT_TRUE(Boxes().empty());
    if (exits) {
      EXPECT_EQ(Steps(), (Strings{"Orvi3D::Initialize", "Orvi3D::Finalize"}));
      EXPECT_EQ(OrviApp::GetWindow(), nullptr);
    }
    TearDown();
  }
}

TEST_F(OrviAppTest, ProgramIconsAndAClippedCursorFollowTheWindow) {
  platform::testing::AddIconResource("ICON_TITLEBAR_SMALL", 1, 1, {0xFF0000FFu});
  platform::testing::AddIconResource("icon_titlebar_big", 1, 1, {0xFFFF0000u});
  bool clippedAfterShutdown = true;
  Program().init = [] {
    GameInit();
    OrviApp::State().cursorClipped = true;
    return true;
  };
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    HWND window = OrviApp::GetWindow();
    platform::testing::WindowState st;
    ASSERT_TRUE(platform::testing::WindowStateOf(window, &st));
    // Both icons are set at their sizes; the big one shows.
    ASSERT_EQ(st.iconWidth, GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(st.icon[0], 0xFFFF0000u);
    SendMessageA(window, WM_SETICON, ICON_BIG, 0);
    ASSERT_TRUE(platform::testing::WindowStateOf(window, &st));
    EXPECT_EQ(st.iconWidth, GetSystemMetrics(SM_CXSMICON));
    EXPECT_EQ(st.icon[0], 0xFF0000FFu);

    // Clipped to the window's rectangle, which holds the whole client area.
    auto expectConfinedToClient = [&] {
      ASSERT_TRUE(platform::testing::WindowStateOf(window, &st));
      EXPECT_TRUE(st.mouseConfined);
      EXPECT_EQ(st.confine.left, 0);
      EXPECT_EQ(st.confine.top, 0);
      EXPECT_EQ(st.confine.right, 640);
      EXPECT_EQ(st.confine.bottom, 480);
    };
    expectConfinedToClient();
    // The clip moves with the window to full screen and back.
    SendMessageA(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29);
    expectConfinedToClient();
    SendMessageA(window, WM_SYSKEYDOWN, VK_RETURN, 1 << 29);
    expectConfinedToClient();

    OrviApp::Shutdown();
    EXPECT_FALSE(OrviApp::State().cursorClipped);
    ASSERT_TRUE(platform::testing::WindowStateOf(window, &st));
    clippedAfterShutdown = st.mouseConfined;
    OrviApp::RequestExit();
    while (OrviApp::AdvanceFrame(false)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(clippedAfterShutdown);
}

TEST_F(OrviAppTest, MessageBoxesCloseTheInputMethodAndAnswerWithTheButton) {
  bool textInputBefore = false, textInputAfter = true;
  int answer = 0;
  Program().init = GameInit;
  Program().main = [&](int, char**) {
    ASSERT_TRUE(OrviApp::Boot());
    // The text input service closed the input method as it started; it is
    // opened again to see the box close it.
    WINNLSEnableIME(OrviApp::GetWindow(), TRUE);
    platform::testing::WindowState st;
    ASSERT_TRUE(platform::testing::WindowStateOf(OrviApp::GetWindow(), &st));
    textInputBefore = st.textInput;
    answer = OrviApp::ShowMessageBox(MB_YESNO | MB_ICONQUESTION, "Q", "%s", "100% <sure>?");
    ASSERT_TRUE(platform::testing::WindowStateOf(OrviApp::GetWindow(), &st));
    textInputAfter = st.textInput;
    EXPECT_TRUE(IsWindow(ImmGetDefaultIMEWnd(OrviApp::GetWindow())));
    OrviApp::RequestExit();
    while (OrviApp::AdvanceFrame(false)) {
    }
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_TRUE(textInputBefore);
  EXPECT_FALSE(textInputAfter);
  EXPECT_EQ(answer, IDYES);
  auto boxes = platform::testing::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "100% <sure>?");
  EXPECT_EQ(boxes[0].caption, "Q");
  EXPECT_EQ(boxes[0].type, static_cast<unsigned>(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(OrviAppTest, TheMainThreadRunsOnTheFirstProcessorForTheRun) {
  cpu_set_t before;
  CPU_ZERO(&before);
  sched_getaffinity(0, sizeof before, &before);
  cpu_set_t during;
  CPU_ZERO(&during);
  Program().init = GameInit;
  Program().main = [&](int, char**) { sched_getaffinity(0, sizeof during, &during); };
  EXPECT_EQ(Run(), 0);
  if (!CPU_ISSET(0, &before)) GTEST_SKIP() << "processor 0 is not this process's";
  EXPECT_EQ(CPU_COUNT(&during), 1);
  EXPECT_TRUE(CPU_ISSET(0, &during));
}

// Steps recorded for the whole run (every reset, mode switch and typed
// character adds some) keep only the latest ones.
TEST(OrviPendingTraceTest, TheTraceKeepsTheLatestStepsOnly) {
  orvi::pending::Reset();
  int seen = 0;
  orvi::pending::SetObserver([&](const std::string&) { ++seen; });
  for (std::size_t i = 0; i < 3 * orvi::pending::kTraceLimit; ++i)
    orvi::pending::Step(i % 2 ? "OrviFep::OnChar" : "Orvi3D::ResetDevice");
  orvi::pending::Step("Last");
  EXPECT_EQ(seen, static_cast<int>(3 * orvi::pending::kTraceLimit + 1));
  EXPECT_LE(orvi::pending::Trace().size(), orvi::pending::kTraceLimit);
  EXPECT_GE(orvi::pending::Trace().size(), orvi::pending::kTraceLimit / 2);
  EXPECT_EQ(orvi::pending::Trace().back(), "Last");
  orvi::pending::Reset();
}

TEST(OrviAppSettingsTest, ScreenSizeSetsVirtualSizeAndRatios) {
  OrviApp::ResetState();
  EXPECT_EQ(OrviApp::VirtualToScreenX(100.0f), 0.0f);
  EXPECT_STREQ(OrviApp::State().appName, OrviApp::kBanner);
  OrviApp::SetScreenSize(800, 600, true);
  EXPECT_EQ(OrviApp::VirtualToScreenX(100.0f), 100.0f);
  EXPECT_EQ(OrviApp::VirtualToScreenY(-2.5f), -2.5f);
  EXPECT_EQ(OrviApp::State().virtualWidth, 800);
  int w = 0;
  bool windowed = false;
  OrviApp::GetScreenInfo(&w, nullptr, &windowed);
  EXPECT_EQ(w, 800);
  EXPECT_TRUE(windowed);
  EXPECT_EQ(OrviApp::SetUseFlags(7), 7);
  std::string longName(400, 'n');
  OrviApp::SetAppName(longName.c_str());
  EXPECT_EQ(std::string(OrviApp::State().appName), std::string(259, 'n'));
  OrviApp::ResetState();
}

}  // namespace
