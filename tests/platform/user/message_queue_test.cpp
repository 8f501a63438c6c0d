// Posted, thread, sent and quit messages: order and each PeekMessage form.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/user/window_surface.h"
#include "user_test_support.h"

namespace platform_test {
namespace {

// Uses the recording class, so dispatched messages can be checked through Seen and Sequence.
class MessageQueueTest : public HeadlessWindowTest {};

TEST_F(MessageQueueTest, PeekFormsTakeTheRightMessagesInPostedOrder) {
  HWND a = Make();
  HWND b = Make();
  ASSERT_TRUE(a && b);
  Drain();
  // Four messages go into one queue: two for window a, one for window b and one for the thread
  // itself; each peek below takes a different subset.
  ASSERT_TRUE(PostMessageA(a, WM_USER + 1, 1, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 2, 2, 0));
  ASSERT_TRUE(PostMessageA(b, WM_USER + 3, 3, 0));
  ASSERT_TRUE(PostMessageA(a, WM_USER + 4, 4, 0));

  MSG m{};
  // (HWND)-1: thread messages only.
  ASSERT_TRUE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_FALSE(PeekMessageA(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));

  // A given window: only its messages; PM_NOREMOVE leaves them.
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 3));

  // A message range skips earlier messages outside it.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER + 4, WM_USER + 4, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a);
  EXPECT_EQ(m.wParam, 4u);

  // Null window: everything left, in posted order.
  std::vector<UINT> order;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) order.push_back(m.message);
  // The thread message and a's WM_USER + 4 are already gone, and b's WM_USER + 3 stayed because it
  // was only looked at.
  EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
}

TEST_F(MessageQueueTest, PostedMessagesAreDispatchedToTheirProcedure) {
  HWND a = Make();
  // Drain and the clear leave the log holding only what this dispatch delivers.
  Drain();
  Log().clear();
  PostMessageA(a, WM_USER + 9, 7, 8);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&m);
  ASSERT_EQ(Seen(WM_USER + 9).size(), 1u);
  EXPECT_EQ(Seen(WM_USER + 9)[0].wParam, 7u);
  EXPECT_EQ(Seen(WM_USER + 9)[0].lParam, 8);
}

TEST_F(MessageQueueTest, PostingToMissingTargetsFails) {
  // Neither value names a window or thread that exists here.
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x1234560), WM_USER, 0, 0));
  EXPECT_FALSE(PostThreadMessageA(0x7FFFFFF0u, WM_USER, 0, 0));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, reinterpret_cast<HWND>(0x1234560), 0, 0, PM_REMOVE));
  // GetMessageA reports a bad window with -1, which a loop must not confuse with FALSE for
  // WM_QUIT.
  EXPECT_EQ(GetMessageA(&m, reinterpret_cast<HWND>(0x1234560), 0, 0), -1);
}

TEST_F(MessageQueueTest, SendFromOwnThreadCallsTheProcedureAtOnce) {
  HWND a = Make();
  // Hook is a plain function pointer, so the lambda cannot capture; for WM_USER + 5 the result is
  // wParam doubled, 21 giving 42.
  CurrentHook() = [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    if (m != WM_USER + 5) return false;
    *r = static_cast<LRESULT>(w * 2);
    return true;
  };
  PostMessageA(a, WM_USER + 1, 0, 0);
  Log().clear();
  EXPECT_EQ(SendMessageA(a, WM_USER + 5, 21, 0), 42);
  // It did not wait behind the posted message.
  EXPECT_EQ(Sequence({WM_USER + 1, WM_USER + 5}), (std::vector<UINT>{WM_USER + 5}));
}

TEST_F(MessageQueueTest, SendFromAnotherThreadRunsInsidePeekOnTheOwner) {
  HWND a = Make();
  Drain();
  // Static because the captureless hook cannot capture a local; atomic because the owner thread
  // writes it while the sender thread is running.
  static std::atomic<DWORD> procThread{0};
  CurrentHook() = [](HWND, UINT m, WPARAM w, LPARAM, LRESULT* r) {
    if (m != WM_USER + 5) return false;
    procThread = GetCurrentThreadId();
    *r = static_cast<LRESULT>(w + 1);
    return true;
  };
  PostMessageA(a, WM_USER + 1, 0, 0);
  std::atomic<LRESULT> result{-1};
  // The sender blocks in SendMessageA until this thread pumps its queue.
  std::thread sender([&] { result = SendMessageA(a, WM_USER + 5, 41, 0); });
  // A filter that matches nothing posted still runs sent messages.
  MSG m;
  // Polls for at most 20000 x 100 µs, about two seconds, and stops as soon as the sender has its
  // answer.
  for (int i = 0; i < 20000 && result == -1; ++i) {
    // The range matches nothing that was posted, so every peek returns FALSE, yet pending sent
    // messages are still delivered during the call.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_USER + 100, WM_USER + 100, PM_REMOVE));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  sender.join();
  EXPECT_EQ(result, 42);
  // The procedure ran on the window's owner thread, not on the sender's.
  EXPECT_EQ(procThread, GetCurrentThreadId());
  // The posted message is still waiting.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
}

TEST_F(MessageQueueTest, SendToAWindowDestroyedMeanwhileReturnsZero) {
  HWND a = Make();
  Drain();
  std::atomic<bool> done{false};
  std::atomic<LRESULT> result{-1};
  std::thread sender([&] {
    result = SendMessageA(a, WM_USER + 5, 0, 0);
    done = true;
  });
  // Gives the sender time to block waiting for a thread that never pumps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  DestroyWindow(a);
  sender.join();
  EXPECT_TRUE(done);
  // A send whose target window is destroyed while it waits returns 0 instead of hanging.
  EXPECT_EQ(result, 0);
}

TEST_F(MessageQueueTest, QuitComesAfterPostedMessagesAndOnlyForThreadFilters) {
  HWND a = Make();
  Drain();
  PostMessageA(a, WM_USER + 1, 0, 0);
  PostQuitMessage(3);
  PostMessageA(a, WM_USER + 2, 0, 0);
  MSG m;
  // WM_QUIT is not returned when the filter names a window.
  EXPECT_FALSE(PeekMessageA(&m, a, WM_QUIT, WM_QUIT, PM_NOREMOVE));
  // The quit was posted between the two messages, yet both posted messages come out first.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 1));
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 2));
  // GetMessageA returns FALSE for WM_QUIT and passes the exit code through wParam.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
  EXPECT_EQ(m.wParam, 3u);
  // The quit is delivered once; afterwards the queue is empty.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, GetMessageWakesForAMessagePostedByAnotherThread) {
  HWND a = Make();
  Drain();
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageA(a, WM_USER + 6, 0, 0);
  });
  MSG m;
  // Blocks about 20 ms until the other thread's post wakes it.
  ASSERT_EQ(GetMessageA(&m, nullptr, 0, 0), TRUE);
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 6));
  poster.join();
}

TEST_F(MessageQueueTest, QueuesBelongToThreads) {
  HWND a = Make();
  Drain();
  std::atomic<bool> sawOurs{false};
  std::thread other([&] {
    MSG m;
    // This thread id is the other thread's own, so the message goes to that thread's queue, not to
    // the main one.
    PostThreadMessageA(GetCurrentThreadId(), WM_USER + 8, 0, 0);
    // WM_USER + 7 for window a goes to the main thread's queue whenever it is posted, so this peek
    // cannot see it.
    sawOurs = PeekMessageA(&m, nullptr, WM_USER + 7, WM_USER + 7, PM_REMOVE);
    // A window of another thread cannot be destroyed from here.
    EXPECT_FALSE(DestroyWindow(a));
  });
  PostMessageA(a, WM_USER + 7, 0, 0);
  other.join();
  EXPECT_FALSE(sawOurs);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_USER + 7));
  // The refused destroy from the other thread left the window alive.
  EXPECT_TRUE(IsWindow(a));
}

// A thread's queue clean-up also runs inside exit(); an exit() called by a
// thread that holds the layer's lock (an X error handler ending the process
// in the middle of a present) must end the process, not wait on itself.
TEST_F(MessageQueueTest, AnExitWhileThePresentHoldsTheLockEndsTheProcess) {
  HWND a = Make();
  Drain();
  // The child does the exiting, so a hang or crash does not take the test runner with it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::thread presenter([a] {
      MSG m;
      // The peek gives the presenting thread a queue, so its clean-up is among what exit() runs.
      PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread has a queue
      // The drawing callback calls exit(7) from inside the present, while the lock is held.
      platform::user::DrawToWindow(a, [](std::uint32_t*, int, int) -> bool { std::exit(7); });
    });
    presenter.join();
    // Reached only if exit() returned; status 1 then tells it apart from the expected 7.
    _exit(1);
  }
  int status = 0;
  pid_t done = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls without blocking for up to 20 seconds, so a child deadlocked in exit() shows as a
  // timeout rather than hanging the parent.
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done != child) {
    // The child is killed and reaped, so no zombie or stuck process is left behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    FAIL() << "the process hung in its exit";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status 0x" << std::hex << status;
}

}  // namespace
}  // namespace platform_test
