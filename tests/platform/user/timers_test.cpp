// WM_TIMER on the virtual clock.
#include <atomic>
#include <thread>

#include "platform/kernel/clock.h"
#include "user_test_support.h"

namespace platform_test {
namespace {

// Timers run on the virtual clock that platform::testing advances, so the tests don't sleep for
// real periods.
class TimerTest : public HeadlessWindowTest {};

// Counts waiting WM_TIMER messages for the window; with PM_NOREMOVE it stops after one, since the
// same message would match forever, and with PM_REMOVE it stops once n passes 10, so at most 11
// are counted.
int TimersWaiting(HWND hwnd, UINT remove) {
  MSG m;
  int n = 0;
  while (PeekMessageA(&m, hwnd, WM_TIMER, WM_TIMER, remove)) {
    ++n;
    if (!(remove & PM_REMOVE) || n > 10) break;
  }
  return n;
}

TEST_F(TimerTest, FiresOnTheVirtualClockWithoutPilingUp) {
  HWND a = Make();
  Drain();
  // A window timer answers with the id given.
  ASSERT_EQ(SetTimer(a, 7, 100, nullptr), 7u);
  // At 99 ms the 100 ms timer is not yet due.
  platform::testing::AdvanceClockMs(99);
  EXPECT_EQ(TimersWaiting(a, PM_REMOVE), 0);
  platform::testing::AdvanceClockMs(1);
  MSG m;
  // Looking does not consume it.
  ASSERT_TRUE(PeekMessageA(&m, a, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 7u);
  ASSERT_TRUE(PeekMessageA(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(TimersWaiting(a, PM_REMOVE), 0);
  // Three and a half periods late: still one message.
  platform::testing::AdvanceClockMs(350);
  EXPECT_EQ(TimersWaiting(a, PM_REMOVE), 1);
  platform::testing::AdvanceClockMs(100);
  // The kill also drops the timer that came due in the last 100 ms.
  EXPECT_TRUE(KillTimer(a, 7));
  EXPECT_EQ(TimersWaiting(a, PM_REMOVE), 0);
  // A second kill of the same id fails.
  EXPECT_FALSE(KillTimer(a, 7));
}

TEST_F(TimerTest, PostedMessagesComeBeforeTimersAndTimersResetOnSetTimer) {
  HWND a = Make();
  Drain();
  SetTimer(a, 1, 50, nullptr);
  platform::testing::AdvanceClockMs(60);
  PostMessageA(a, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  // The timer has been due since 60 ms, yet the posted message is taken first.
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER));
  // Setting the same timer again starts its period over.
  SetTimer(a, 1, 50, nullptr);
  EXPECT_EQ(TimersWaiting(a, PM_REMOVE), 0);
  platform::testing::AdvanceClockMs(50);
  EXPECT_EQ(TimersWaiting(a, PM_REMOVE), 1);
}

// Globals because the timer procedure is a plain callback with no place for state.
std::atomic<int> g_procCalls{0};
UINT_PTR g_procId = 0;
void CALLBACK CountingTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  // Only a thread timer's call with the id SetTimer returned is counted.
  if (!hwnd && msg == WM_TIMER && id == g_procId) ++g_procCalls;
}

TEST_F(TimerTest, ThreadTimerWithProcedureIsCalledByDispatch) {
  g_procCalls = 0;
  // With a null window the id passed in is ignored and SetTimer picks a nonzero one.
  g_procId = SetTimer(nullptr, 0, 30, CountingTimerProc);
  ASSERT_NE(g_procId, 0u);
  UINT_PTR second = SetTimer(nullptr, 0, 30, CountingTimerProc);
  EXPECT_NE(second, g_procId);
  // The second timer is killed before it fires, so it must add no call.
  KillTimer(nullptr, second);
  platform::testing::AdvanceClockMs(30);
  MSG m;
  // A thread timer's WM_TIMER has no window, so the thread-only filter finds it.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  DispatchMessageA(&m);
  // Exactly one call shows that only the first timer fired.
  EXPECT_EQ(g_procCalls, 1);
  // A forged WM_TIMER with an unknown procedure address is not called.
  MSG forged = m;
  forged.lParam = 0x1234;
  forged.wParam = 999;
  // The procedure comes from the message's lParam, and an address that no timer registered must
  // not be called.
  DispatchMessageA(&forged);
  KillTimer(nullptr, g_procId);
}

TEST_F(TimerTest, GetMessageWaitsUntilAnotherThreadAdvancesTheClock) {
  HWND a = Make();
  Drain();
  SetTimer(a, 3, 1000, nullptr);
  std::thread clockThread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Advances the virtual clock to the timer's period, which is what wakes the blocked
    // GetMessageA.
    platform::testing::AdvanceClockMs(1000);
  });
  MSG m;
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  EXPECT_EQ(m.wParam, 3u);
  clockThread.join();
}

// Here nothing else advances the clock, so GetMessageA moves it forward itself to the timer's due
// time.
TEST_F(TimerTest, GetMessageOnTheMainThreadWaitsTheTimerOutOnTheVirtualClock) {
  HWND a = Make();
  Drain();
  std::uint64_t start = platform::clock::NowUs();
  SetTimer(a, 4, 250, nullptr);
  MSG m;
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  std::uint64_t waited = platform::clock::NowUs() - start;
  EXPECT_GE(waited, 250000u);
  // NowUs counts microseconds: the 250 ms period means at least 250000 µs, with less than 10 ms
  // over.
  EXPECT_LT(waited, 260000u);
}

TEST_F(TimerTest, DestroyingTheWindowEndsItsTimers) {
  HWND a = Make();
  SetTimer(a, 1, 10, nullptr);
  // The window is destroyed, which ends its timer.
  DestroyWindow(a);
  platform::testing::AdvanceClockMs(100);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // A timer cannot be set on a window that no longer exists; SetTimer returns 0.
  EXPECT_EQ(SetTimer(a, 1, 10, nullptr), 0u);
}

}  // namespace
}  // namespace platform_test
