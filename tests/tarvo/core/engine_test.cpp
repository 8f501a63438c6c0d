#include "tarvo/core/engine.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "log_fixture.h"
#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/api_lock.h"
#include "tarvo/core/key_input.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graphics_device.h"

namespace {

std::string Sj(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// Each test starts from a record as at program start; only the memory list
// (which other tests' blocks may still be linked into) carries over.
void ResetEngineRecord() {
  static SystemState fresh;
  fresh = SystemState{};
  fresh.memory = g_system.memory;
  g_system = fresh;
}

class EngineTest : public LogDirFixture {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    LogDirFixture::SetUp();
    ResetEngineRecord();
    // A quit message left by an earlier test's window would end this one.
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  void TearDown() override {
    EndEngine();
    ResetEngineRecord();
    LogDirFixture::TearDown();
  }

  // Starts windowed with a title unique to the test, so that tests running
  // side by side never meet each other's window class.
  int StartWindowed(const std::string& title = "") {
    ChangeWindowMode(1);
    title_ = title.empty() ? UniqueTitle() : title;
    SetWindowTitle(title_.c_str());
    return InitEngine();
  }
  static std::string UniqueTitle() {
    return "EngineTest " + std::to_string(::getpid()) + " " +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // Runs this test program again with one hidden test selected, in `dir`.
  int RunChild(const char* test, const std::string& dir) {
    return RunTestInChild(std::string("EngineChild.DISABLED_") + test,
                          {"TARVO_CHILD_DIR=" + dir, "TARVO_CHILD_TITLE=" + title_});
  }

  std::string title_;
};

TEST_F(EngineTest, StartsAndEndsCleanly) {
  const int liveBlocks = g_system.memory.count;
  ASSERT_EQ(StartWindowed(), 0);
  HWND hwnd = GetMainWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(IsWindowed(), 1);
  EXPECT_EQ(IsWindowActive(), 1);
  EXPECT_STREQ(g_system.windowClassName, title_.c_str());
  EXPECT_EQ(InitEngine(), 0);  // already started: nothing more
  EXPECT_EQ(GetMainWindow(), hwnd);
  EXPECT_EQ(PumpMessages(), 0);

  const std::string log = Log();
  const char* expected[] = {
      "T:システムの情報を出力します\r\n",
      "T:\tＴａｒｖｏライブラリ Ver3.05e\r\n",
      "T:ＣＯＭの初期化... 成功しました\r\n",
      "T:タイマーの精度を検査します\r\n",
      "T:精度結果 更新回数 マルチメディアタイマー：60  パフォーマンスカウンター：60 "
      "パフォーマンスカウンターを使用します タイマー精度 : 1000.000000 KHz  "
      "ソフトの二重起動検査... 二重起動はされていませんでした\r\n",
      "T:ウインドウクラスを登録します... 登録に成功しました\r\n",
      "T:ウインドウモード起動用のウインドウを作成します\r\n",
      "T:ウインドウの作成に成功しました\r\n",
      "T:ＩＭＥを無効にしました\r\n",
  };
  std::size_t at = 0;
  for (const char* line : expected) {
    const std::size_t found = log.find(Sj(line), at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << platform::Cp932ToUtf8(log);
    at = found;
  }

  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(g_system.started, 0);
  EXPECT_EQ(EndEngine(), 0);  // not started: nothing to do
  const std::string end = Log();
  at = end.find(Sj("T:ＣＯＭを終了... 完了\r\n"));
  EXPECT_NE(at, std::string::npos);
  EXPECT_NE(end.find("T:Alloc memory dump\r\n", at), std::string::npos);
  char totals[96];
  std::snprintf(totals, sizeof(totals), "  Alloc num:%d\r\n", liveBlocks);
  EXPECT_NE(end.find(totals, at), std::string::npos) << platform::Cp932ToUtf8(end);
  EXPECT_EQ(g_system.memory.count, liveBlocks);
  EXPECT_EQ(g_system.ole32.ole32Module, nullptr);  // unbound
}

TEST_F(EngineTest, DefaultClassNameAndTitle) {
  ChangeWindowMode(1);
  ASSERT_EQ(InitEngine(), 0);
  EXPECT_STREQ(g_system.windowClassName, "K519264Q");
  EXPECT_STREQ(g_system.windowTitle, "Tarvo");
  char text[64] = {};
  GetWindowTextA(GetMainWindow(), text, sizeof(text));
  EXPECT_STREQ(text, "Tarvo");
}

TEST_F(EngineTest, LongTitleIsCutBetweenCharacters) {
  const std::string title(400, 't');
  SetWindowTitle(title.c_str());
  EXPECT_EQ(std::string(g_system.windowTitle), title.substr(0, 255));
  const std::string kana = std::string(254, 'a') + Sj("あい");
  SetWindowTitle(kana.c_str());
  EXPECT_EQ(std::string(g_system.windowTitle), std::string(254, 'a'));
}

TEST_F(EngineTest, WindowedClientAreaIsTheScreenSizeCentred) {
  ASSERT_EQ(StartWindowed(), 0);
  RECT client{};
  GetClientRect(GetMainWindow(), &client);
  EXPECT_EQ(client.right - client.left, 640);
  EXPECT_EQ(client.bottom - client.top, 480);
  RECT screen{};
  GetClientScreenRect(&screen);
  EXPECT_EQ(screen.right - screen.left, 640);
  EXPECT_EQ(screen.bottom - screen.top, 480);
  EXPECT_GT(g_system.captionHeight, 0);
}

TEST_F(EngineTest, LeakedBlockAppearsInTheEndReport) {
  ASSERT_EQ(StartWindowed(), 0);
  void* leak = AllocMemory(24, "leak.cpp", 77);
  std::memcpy(leak, "leaked bytes", 12);
  EndEngine();
  char line[256];
  std::snprintf(line, sizeof(line),
                "T:\tsize:        24(     0.023kb)  file:leak.cpp                    line:77     "
                "ID:%-5d  addr:%016llx  data:<leaked bytes",
                reinterpret_cast<MemoryBlockHeader*>(static_cast<char*>(leak) - 80)->id,
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(leak)));
  const std::string log = Log();
  const std::size_t dump = log.find("T:Alloc memory dump\r\n");
  ASSERT_NE(dump, std::string::npos);
  EXPECT_NE(log.find(line, dump), std::string::npos) << log;
  FreeMemory(leak);
}

TEST_F(EngineTest, CloseBoxEndsThePump) {
  ASSERT_EQ(StartWindowed(), 0);
  platform::testing::CloseWindow();
  int result = 0;
  for (int i = 0; i < 10 && result == 0; ++i) result = PumpMessages();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(IsQuitRequested(), 1);
  const std::string log = Log();
  const std::size_t closing = log.find(Sj("T:ウインドウを閉じようとしています\r\n"));
  ASSERT_NE(closing, std::string::npos);
  EXPECT_NE(log.find(Sj("T:ウインドウが破棄されようとしています\r\n"), closing), std::string::npos);
}

TEST_F(EngineTest, QuitMessageEndsThePump) {
  ASSERT_EQ(StartWindowed(), 0);
  PostQuitMessage(0);
  EXPECT_EQ(PumpMessages(), -1);
  EXPECT_EQ(PumpMessages(), -1);
}

TEST_F(EngineTest, InactiveWindowHoldsThePumpUntilReactivated) {
  ASSERT_EQ(StartWindowed(), 0);
  platform::testing::ActivateWindow(GetMainWindow());
  platform::testing::DeactivateWindow(GetMainWindow());
  ASSERT_EQ(IsWindowActive(), 0);
  const DWORD start = timeGetTime();
  std::atomic<bool> activated{false};
  std::atomic<bool> returned{false};
  std::thread user([&] {
    // Reactivate once the held pump has slept through a few passes.
    while (timeGetTime() - start < 300 && !returned) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    activated = true;
    platform::testing::ActivateWindow(GetMainWindow());
  });
  EXPECT_EQ(PumpMessages(), 0);
  returned = true;
  user.join();
  EXPECT_TRUE(activated.load());
  EXPECT_GE(timeGetTime() - start, 300u);
  EXPECT_EQ(IsWindowActive(), 1);
}

TEST_F(EngineTest, InactiveWindowDoesNotHoldWhenRunningWhileInactive) {
  SetRunWhileInactive(1);
  ASSERT_EQ(StartWindowed(), 0);
  platform::testing::ActivateWindow(GetMainWindow());
  platform::testing::DeactivateWindow(GetMainWindow());
  ASSERT_EQ(IsWindowActive(), 0);
  const DWORD start = timeGetTime();
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_LT(timeGetTime() - start, 25u);
}

LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  static int* counter = nullptr;
  if (msg == WM_USER + 7) {
    counter = reinterpret_cast<int*>(lParam);
    return 0;
  }
  if (msg == WM_USER + 8 && counter != nullptr) ++*counter;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// One pump call dispatches at most five messages: twelve posted take three
// calls, of five, five and two.
TEST_F(EngineTest, APumpCallDispatchesAtMostFiveMessages) {
  ASSERT_EQ(StartWindowed(), 0);
  WNDCLASSA wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "PumpCountingWindow";
  RegisterClassA(&wc);
  HWND counting = CreateWindowExA(0, "PumpCountingWindow", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                                  nullptr);
  ASSERT_NE(counting, nullptr);
  int dispatched = 0;
  SendMessageA(counting, WM_USER + 7, 0, reinterpret_cast<LPARAM>(&dispatched));
  for (int i = 0; i < 20; ++i) PumpMessages();  // what start-up left
  for (int i = 0; i < 12; ++i) PostMessageA(counting, WM_USER + 8, 0, 0);
  std::vector<int> perCall;
  for (int call = 0; call < 3; ++call) {
    const int before = dispatched;
    EXPECT_EQ(PumpMessages(), 0);
    perCall.push_back(dispatched - before);
  }
  EXPECT_EQ(perCall, (std::vector<int>{5, 5, 2}));
  DestroyWindow(counting);
}

struct HeldPumpSleep {
  std::uint32_t ms;
  std::uint32_t at;           // the clock when it began
  std::int32_t lastRepaint;   // the held pump's last repaint by then
  std::uint64_t presents;     // frames shown by then
};
std::vector<HeldPumpSleep> g_heldSleeps;
DWORD g_heldThread = 0;
HWND g_heldWindow = nullptr;
std::atomic<int> g_heldLongSleeps{0};  // sleeps of the held pump's thread
void RecordHeldSleep(std::uint32_t ms) {
  if (GetCurrentThreadId() != g_heldThread) return;
  g_heldSleeps.push_back(
      {ms, timeGetTime(), g_system.lastRepaintMs, platform::testing::LastFrame(g_heldWindow).serial});
  ++g_heldLongSleeps;
}

// While the window is inactive the pump holds: each pass sleeps 1 ms, takes
// its messages, sleeps 24 ms; and it repaints the screen on the first pass
// more than 64 ms after its last repaint.
TEST_F(EngineTest, AHeldPumpSleepsAndRepaintsAtItsCadence) {
  ASSERT_EQ(StartWindowed(), 0);
  HWND hwnd = GetMainWindow();
  platform::testing::ActivateWindow(hwnd);
  platform::testing::DeactivateWindow(hwnd);
  ASSERT_EQ(IsWindowActive(), 0);
  g_heldSleeps.clear();
  g_heldLongSleeps = 0;
  g_heldThread = GetCurrentThreadId();
  g_heldWindow = hwnd;
  std::atomic<bool> returned{false};
  std::thread user([&] {
    // Some 30 passes, or a few seconds where a changed pump sleeps otherwise.
    for (int i = 0; i < 5000 && g_heldLongSleeps < 60 && !returned; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::testing::ActivateWindow(hwnd);
  });
  platform::testing::SetSleepObserver(RecordHeldSleep);
  EXPECT_EQ(PumpMessages(), 0);
  platform::testing::SetSleepObserver(nullptr);
  returned = true;
  user.join();
  const std::vector<HeldPumpSleep> sleeps = g_heldSleeps;
  ASSERT_GE(sleeps.size(), 60u);
  // The passes: 1 ms, then 24 ms, and nothing else.
  for (std::size_t i = 0; i + 1 < sleeps.size(); i += 2) {
    EXPECT_EQ(sleeps[i].ms, 1u) << i;
    EXPECT_EQ(sleeps[i + 1].ms, 24u) << i;
  }
  // A repaint comes between a pass's two sleeps and shows a frame. Between
  // two repaints: more than 64 ms, and no more than one plain pass (25 ms)
  // longer.
  std::vector<std::uint32_t> repaints;
  for (std::size_t i = 0; i + 1 < sleeps.size(); i += 2) {
    if (sleeps[i + 1].lastRepaint == sleeps[i].lastRepaint) continue;
    const auto at = static_cast<std::uint32_t>(sleeps[i + 1].lastRepaint);
    EXPECT_GE(at, sleeps[i].at + 1) << i;
    EXPECT_LE(at, sleeps[i + 1].at) << i;
    EXPECT_GT(sleeps[i + 1].presents, sleeps[i].presents) << i;
    repaints.push_back(at);
  }
  ASSERT_GE(repaints.size(), 5u);
  for (std::size_t k = 1; k < repaints.size(); ++k) {
    const std::uint32_t gap = repaints[k] - repaints[k - 1];
    EXPECT_GT(gap, 64u) << k;
    EXPECT_LE(gap, 64u + 25u) << k;
  }
}

// The engine's clock is 31 bits wide. A repaint taken just before it wraps
// must not hold back the next ones (run in a child, whose clock may be moved
// on by weeks without the other tests' sound catching up with it).
TEST_F(EngineTest, RepaintsGoOnAcrossTheClockWrap) {
  title_ = UniqueTitle();
  EXPECT_EQ(RunChild("RepaintsAcrossTheClockWrap", dir_), 0);
}

TEST_F(EngineTest, ActivationsDuringThePumpAreHandledAfterIt) {
  ASSERT_EQ(StartWindowed(), 0);
  HWND hwnd = GetMainWindow();
  SetRunWhileInactive(1);
  g_system.pumping = 1;  // as inside a dispatch
  MainWindowProc(hwnd, WM_ACTIVATE, 0, 0);
  MainWindowProc(hwnd, WM_ACTIVATE, 1, 0);
  MainWindowProc(hwnd, WM_ACTIVATE, 0, 0);
  EXPECT_EQ(g_system.activationCount, 3);
  EXPECT_EQ(IsWindowActive(), 1);  // not handled yet
  g_system.pumping = 0;
  PumpMessagesUnlocked();
  EXPECT_EQ(g_system.activationCount, 0);
  EXPECT_EQ(IsWindowActive(), 0);  // the last one, oldest first

  // A full queue hands the activation over at once.
  g_system.pumping = 1;
  for (int i = 0; i < kActivationQueueSize; ++i) MainWindowProc(hwnd, WM_ACTIVATE, 0, 0);
  MainWindowProc(hwnd, WM_ACTIVATE, 1, 0);
  EXPECT_EQ(g_system.activationCount, kActivationQueueSize);
  EXPECT_EQ(IsWindowActive(), 1);
  g_system.pumping = 0;
  PumpMessagesUnlocked();
  EXPECT_EQ(g_system.activationCount, 0);
}

TEST_F(EngineTest, WindowProcedureAnswersScreenSaverAndKeepsOthersDefault) {
  ASSERT_EQ(StartWindowed(), 0);
  HWND hwnd = GetMainWindow();
  EXPECT_EQ(MainWindowProc(hwnd, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 1);
  EXPECT_EQ(MainWindowProc(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER, 0), 1);
  EXPECT_EQ(MainWindowProc(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER + 1, 0),
            DefWindowProcA(hwnd, WM_SYSCOMMAND, SC_MONITORPOWER + 1, 0));
}

// The desktop's colour bits come from the screen's device context: a
// 24-bit desktop refuses a windowed start with the log line, before any
// window is made.
TEST_F(EngineTest, TwentyFourBitDesktopRefusesAWindowedStart) {
  struct Case {
    int bits;
    int result;
  };
  for (const Case& c : {Case{24, -1}, Case{32, 0}}) {
    SCOPED_TRACE(c.bits);
    platform::testing::SetDesktopDepth(c.bits);
    int bits = 0;
    GetDesktopMode(nullptr, nullptr, &bits);
    EXPECT_EQ(bits, c.bits);
    const int result = StartWindowed(UniqueTitle() + std::to_string(c.bits));
    platform::testing::SetDesktopDepth(0);
    EXPECT_EQ(result, c.result);
    const std::string refusal = Sj("T:Ｔａｒｖｏライブラリは２４ビットカラーモードに対応していません\r\n");
    const std::string log = Log();
    if (c.result == -1) {
      EXPECT_EQ(GetMainWindow(), nullptr);
      const std::size_t at = log.find(refusal);
      ASSERT_NE(at, std::string::npos) << platform::Cp932ToUtf8(log);
      EXPECT_TRUE(at == 0 || log[at - 1] == '\n') << "a whole line";
      EXPECT_EQ(log.find(Sj("ウインドウクラスを登録します")), std::string::npos) << "refused before the window";
    } else {
      EXPECT_NE(GetMainWindow(), nullptr);
      EXPECT_EQ(log.find(refusal), std::string::npos);
      EXPECT_EQ(g_system.desktopBits, 32);
    }
    EndEngine();
    ResetEngineRecord();
    std::snprintf(g_system.logDirectory, sizeof(g_system.logDirectory), "%s", dir_.c_str());
  }
}

TEST_F(EngineTest, ScreenSaverIsOffWhileTheEngineRuns) {
  auto screenSaver = [] {
    BOOL on = 2;
    SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &on, 0);
    return on;
  };
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, nullptr, 0);
  ASSERT_EQ(StartWindowed(), 0);
  EXPECT_EQ(screenSaver(), FALSE);
  EXPECT_EQ(EndEngine(), 0);
  EXPECT_EQ(screenSaver(), TRUE);
}

// Before start-up has finished a paint fills the asked rectangle black;
// afterwards the paint shows the screen instead.
TEST_F(EngineTest, PaintBeforeStartUpHasEndedIsBlack) {
  ASSERT_EQ(StartWindowed(), 0);
  HWND hwnd = GetMainWindow();
  HDC dc = GetDC(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  ASSERT_EQ(FillRect(dc, &client, white), 1);
  ReleaseDC(hwnd, dc);
  platform::testing::Frame frame = platform::testing::LastFrame(hwnd);
  ASSERT_EQ(frame.pixels.size(), 640u * 480u);
  EXPECT_EQ(frame.pixels[0], 0xFFFFFFu);

  g_system.started = 0;
  const RECT part{100, 50, 300, 200};
  InvalidateRect(hwnd, &part, FALSE);
  UpdateWindow(hwnd);
  g_system.started = 1;
  frame = platform::testing::LastFrame(hwnd);
  ASSERT_EQ(frame.pixels.size(), 640u * 480u);
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const bool inside = x >= part.left && x < part.right && y >= part.top && y < part.bottom;
      ASSERT_EQ(frame.pixels[y * 640 + x], inside ? 0u : 0xFFFFFFu) << x << "," << y;
    }
  }
}

// The foreground is taken with the lock time-out at 0 and the user's
// time-out put back afterwards.
TEST_F(EngineTest, ForcedForegroundPutsTheLockTimeOutBack) {
  ASSERT_EQ(StartWindowed(), 0);
  HWND hwnd = GetMainWindow();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "EngineTestOther";
  RegisterClassA(&wc);
  HWND other = CreateWindowExA(0, "EngineTestOther", "other", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);
  DWORD saved = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &saved, 0);
  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(std::uintptr_t{4321}), 0);

  ForceForegroundWindow(hwnd, 0);
  EXPECT_EQ(GetForegroundWindow(), hwnd);
  DWORD timeout = 0;
  SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0);
  EXPECT_EQ(timeout, 4321u);

  SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(std::uintptr_t{saved}), 0);
  DestroyWindow(other);
  UnregisterClassA("EngineTestOther", nullptr);
}

TEST_F(EngineTest, WindowScaleFactors) {
  ChangeWindowMode(1);
  g_system.windowScaleX = 0.0;
  g_system.windowScaleY = -2.0;
  double x = 0.0;
  double y = 0.0;
  EXPECT_EQ(GetWindowScale(&x, &y), 1.0);
  EXPECT_EQ(x, 1.0);
  EXPECT_EQ(y, 1.0);
  EXPECT_EQ(g_system.windowScaleY, 1.0);
  SetWindowScale(2.0, 0.0);  // y takes x
  EXPECT_EQ(GetWindowScale(&x, &y), 2.0);
  EXPECT_EQ(y, 2.0);
  ASSERT_EQ(StartWindowed(), 0);
  RECT client{};
  GetClientRect(GetMainWindow(), &client);
  EXPECT_EQ(client.right, 1280);
  EXPECT_EQ(client.bottom, 960);
}

TEST_F(EngineTest, SecondInstanceFailsStartUpAndLeavesTheFirstOnesLog) {
  ASSERT_EQ(StartWindowed(), 0);
  // Started in the same folder: the refused instance must not touch the
  // running one's log.
  const std::string before = RawLog();
  ASSERT_NE(before.find(Sj("ソフトの二重起動検査... 二重起動はされていませんでした\r\n")), std::string::npos);
  EXPECT_EQ(RunChild("SecondInstance", dir_), 0);
  EXPECT_EQ(RawLog(), before);
}

TEST_F(EngineTest, FatalErrorLogsAndExitsWithMinusOne) {
  const std::string childDir = dir_ + "/child";
  std::filesystem::create_directory(childDir);
  title_ = UniqueTitle();
  EXPECT_EQ(RunChild("FatalError", childDir), 255);
  std::ifstream in(childDir + "/Log.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  EXPECT_NE(log.find(Sj("描画に失敗しました 7\r\n")), std::string::npos) << log;
  EXPECT_NE(log.find(Sj("ＣＯＭを終了... 完了\r\n")), std::string::npos) << log;
}

// An editing key taken in the same pump that sees the window deactivated:
// the key-input pass reads Shift for it, and that read must not wait for an
// activation that only a pump, which cannot run inside the pass, would
// bring (the child is stopped by an alarm when it hangs).
TEST_F(EngineTest, AnEditingKeyBesideADeactivationDoesNotHoldTheKeyInputPass) {
  EXPECT_EQ(RunChild("EditingKeyBesideADeactivation", dir_), 0);
}

// Full screen on a system where losing activation leaves the window
// unminimized: coming back restarts the device, and the input restart in it
// pumps; that pump must not hold for an activation it is itself handling
// (the child is stopped by an alarm when it hangs).
TEST_F(EngineTest, AFullScreenWindowComingBackUnminimizedRestartsItsDeviceAndGoesOn) {
  EXPECT_EQ(RunChild("FullScreenComesBackUnminimized", dir_), 0);
}

// Run only as child processes of the tests above.
class EngineChild : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::UseHeadless();
    const char* dir = std::getenv("TARVO_CHILD_DIR");
    ASSERT_NE(dir, nullptr);
    std::filesystem::current_path(dir);
    ChangeWindowMode(1);
    SetWindowTitle(std::getenv("TARVO_CHILD_TITLE"));
  }
};

TEST_F(EngineChild, DISABLED_SecondInstance) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(InitEngine(), -1);
  // The refusal is said to the player, readably, in one line.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(program_invocation_short_name) + ": 二重起動されています、ソフトを終了します\n");
  EXPECT_EQ(IsQuitRequested(), 1);
  EXPECT_EQ(g_system.started, 0);
  EXPECT_EQ(g_system.comInitialised, 0);  // the failed start-up was undone
  EXPECT_EQ(g_system.ole32.ole32Module, nullptr);
}

// The held pump repaints every 64 ms and partial paints of the window
// repaint once 64 ms have passed, also across the wrap of the clock. Each
// repaint is one present of the window.
TEST_F(EngineChild, DISABLED_RepaintsAcrossTheClockWrap) {
  SetNoSound(1);  // no mixer to make weeks of silence
  ASSERT_EQ(InitEngine(), 0);
  HWND hwnd = GetMainWindow();
  auto presents = [hwnd] { return platform::testing::LastFrame(hwnd).serial; };
  auto toBeforeWrap = [](std::uint32_t ms) {
    const std::uint32_t now = timeGetTime() & 0x7FFFFFFFu;
    platform::testing::AdvanceClockMs(0x80000000u - ms - now);
  };

  // Partial paints of the back screen: the first only notes the time.
  ASSERT_EQ(SetDrawTarget(-2), 0);
  const RECT part = {0, 0, 10, 10};
  toBeforeWrap(40);
  InvalidateRect(hwnd, &part, FALSE);
  UpdateWindow(hwnd);
  std::uint64_t before = presents();
  platform::testing::AdvanceClockMs(100);  // past the wrap
  InvalidateRect(hwnd, &part, FALSE);
  UpdateWindow(hwnd);
  EXPECT_EQ(presents(), before + 1) << "a partial paint 100 ms later, across the wrap";

  // The held pump.
  platform::testing::ActivateWindow(hwnd);
  platform::testing::DeactivateWindow(hwnd);
  ASSERT_EQ(IsWindowActive(), 0);
  toBeforeWrap(40);
  g_system.lastRepaintMs = static_cast<std::int32_t>(timeGetTime() & 0x7FFFFFFFu);
  const DWORD start = timeGetTime();
  std::atomic<bool> returned{false};
  std::thread user([&] {
    while (timeGetTime() - start < 300 && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::testing::ActivateWindow(hwnd);
  });
  before = presents();
  EXPECT_EQ(PumpMessages(), 0);
  returned = true;
  user.join();
  // Held 300 ms or more: a repaint at least every 75 ms (three passes of 25).
  EXPECT_GE(presents() - before, 3u);
  EXPECT_EQ(EndEngine(), 0);
}

TEST_F(EngineChild, DISABLED_EditingKeyBesideADeactivation) {
  alarm(10);
  ASSERT_EQ(InitEngine(), 0);
  HWND hwnd = GetMainWindow();
  platform::testing::ActivateWindow(hwnd);
  ASSERT_EQ(PumpMessages(), 0);
  const ObjectHandle input = MakeKeyInput(16, 0, 0, 0);
  ASSERT_GE(input, 0);
  ASSERT_EQ(SetActiveKeyInput(input), 0);
  for (char c : std::string("ab")) PutInputByte(static_cast<unsigned char>(c));
  ASSERT_EQ(PumpMessages(), 0);
  // Left, then the switch to another program, both waiting for one pump.
  platform::testing::PressKey(VK_LEFT);
  platform::testing::ReleaseKey(VK_LEFT);
  std::thread away([hwnd] { platform::testing::DeactivateWindow(hwnd); });
  away.join();
  // Back to this program later, from the other program's side.
  std::thread back([hwnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    platform::testing::ActivateWindow(hwnd);
  });
  EXPECT_EQ(PumpMessages(), 0);
  back.join();
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(IsWindowActive(), 1);
  const KeyInputRecord* record = FindKeyInput(input);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->cursor, 1) << "Left moved the cursor once";
  EXPECT_EQ(EndEngine(), 0);
}

TEST_F(EngineChild, DISABLED_FatalError) {
  ASSERT_EQ(InitEngine(), 0);
  ExitOnFatalErrorFormat(SJIS("描画に失敗しました %d"), 7);
}

TEST_F(EngineChild, DISABLED_FullScreenComesBackUnminimized) {
  alarm(10);
  g_graphics.screenWidth = 800;
  g_graphics.screenHeight = 600;
  ChangeWindowMode(0);
  ASSERT_EQ(InitEngine(), 0);
  ASSERT_EQ(IsWindowed(), 0);
  ASSERT_EQ(g_graphics.hardware, 1);
  HWND hwnd = GetMainWindow();
  platform::testing::ActivateWindow(hwnd);
  ASSERT_EQ(PumpMessages(), 0);
  g_system.windowsVersion = 0x106;  // losing activation does not minimize
  std::thread away([hwnd] { platform::testing::DeactivateWindow(hwnd); });
  away.join();
  std::thread back([hwnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    platform::testing::ActivateWindow(hwnd);
  });
  while (IsWindowActive() == 0 && PumpMessages() == 0) {
  }
  back.join();
  EXPECT_EQ(g_system.minimized, 0);
  EXPECT_EQ(IsWindowActive(), 1);
  EXPECT_EQ(PumpMessages(), 0);
  EXPECT_EQ(EndEngine(), 0);
  // Input started twice: at start-up and in the device restart.
  std::ifstream in(std::string(std::getenv("TARVO_CHILD_DIR")) + "/Log.txt", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  const std::string started = Sj("DirectInput関係初期化処理\r\n");
  int starts = 0;
  for (std::size_t at = log.find(started); at != std::string::npos; at = log.find(started, at + 1)) ++starts;
  EXPECT_EQ(starts, 2) << "the device and input were restarted";
}

}  // namespace
