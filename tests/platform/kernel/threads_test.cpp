/*
 * Checks the Win32 thread and synchronization calls of the platform layer against real threads and
 * a forked process. It covers thread exit codes, ids, suspension and affinity masks, manual and
 * auto-reset events, semaphores, mutexes, critical sections, and named mutexes. Worker routines
 * get their state through the LPVOID parameter as small structs. The main thread polls their
 * atomics with Eventually, which sleeps in real time so it still ends when the layer's clock is
 * virtual. Most tests close their handles and then check that calls on the closed handle fail.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/win32.h"

namespace {

// Real-time polling for a condition another thread makes true; the clock of
// the layer may be virtual, so this does not use Sleep.
template <class F>
bool Eventually(F condition) {
  // Up to 2000 polls one millisecond apart, about two seconds of real time; the final check after
  // the loop catches a condition that became true during the last sleep.
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// State shared between a test and WaitThenReturn or ExitsThroughExitThread. go is the event the
// worker blocks on; seenId and ran are atomics because the main thread reads them while the worker
// may still be writing them.
struct ThreadArgs {
  HANDLE go = nullptr;
  std::atomic<DWORD> seenId{0};
  std::atomic<int> ran{0};
};

DWORD WINAPI WaitThenReturn(LPVOID parameter) {
  auto* args = static_cast<ThreadArgs*>(parameter);
  // Records the id the worker sees for itself, which the test compares with the id CreateThread
  // handed back.
  args->seenId = GetCurrentThreadId();
  // Stored before the wait, so the test can tell the thread has started while it is still blocked
  // on go and therefore still active.
  args->ran = 1;
  WaitForSingleObject(args->go, INFINITE);
  // Becomes the thread's exit code once go is set.
  return 42;
}

// ExitThread ends the calling thread from inside a nested call, so 7 becomes the exit code instead
// of the routine's return value.
void LeaveEarly() { ExitThread(7); }

// Leaving through ExitThread must skip the rest of the routine: ran stays 0 and the exit code is
// 7, not 0.
DWORD WINAPI ExitsThroughExitThread(LPVOID parameter) {
  auto* args = static_cast<ThreadArgs*>(parameter);
  LeaveEarly();
  args->ran = 99;  // never reached
  return 0;
}

TEST(Threads, ExitCodesIdsAndStillActive) {
  ThreadArgs args;
  // Manual-reset and initially unset: the worker stays blocked until SetEvent, which gives the
  // test a window where the thread is known to be alive.
  args.go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, &args, 0, &id);
  ASSERT_NE(thread, nullptr);
  // Polls instead of waiting on the thread handle, because the thread is meant to still be running
  // here.
  ASSERT_TRUE(Eventually([&] { return args.ran == 1; }));
  EXPECT_EQ(args.seenId.load(), id);
  EXPECT_NE(id, GetCurrentThreadId());
  // The layer's thread ids are the kernel's thread ids.
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(::gettid()));

  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // While the routine has not returned, the exit code reads as STILL_ACTIVE and a zero-timeout
  // wait on the thread times out.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  SetEvent(args.go);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_TRUE(CloseHandle(thread));
  // After CloseHandle the handle is dead: queries fail, and a wait reports WAIT_FAILED with
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  ThreadArgs early;
  thread = CreateThread(nullptr, 0, ExitsThroughExitThread, &early, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  // Still 0, showing the line after LeaveEarly never ran.
  EXPECT_EQ(early.ran.load(), 0);
  CloseHandle(thread);
  CloseHandle(args.go);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  ThreadArgs args;
  // Initially set, so once resumed the worker passes its wait at once and the thread ends by
  // itself.
  args.go = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitThenReturn, &args, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  // Setting a priority on a suspended thread succeeds and does not start it, as the check after
  // the sleep shows.
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(args.ran.load(), 0);
  // ResumeThread returns the suspend count before the call: 1 from CREATE_SUSPENDED, which drops
  // to 0 and lets the thread run.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(args.ran.load(), 1);
  // The thread is no longer suspended, so the previous count is 0.
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
  CloseHandle(args.go);
  // On the closed handle ResumeThread fails with (DWORD)-1.
  EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
}

// The calling thread's processors as a mask (the first 64).
DWORD_PTR CurrentAffinity() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  // sched_getaffinity with pid 0 reads the calling thread's set; processors 64 and up do not fit a
  // DWORD_PTR and are left out. Example: processors 0, 2 and 3 give mask 0b1101 = 13.
  DWORD_PTR mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= DWORD_PTR{1} << i;
  return mask;
}

// Runs on a fresh thread and writes that thread's mask through the pointer; the test reads it only
// after the thread has finished.
DWORD WINAPI ReportAffinity(LPVOID parameter) {
  *static_cast<DWORD_PTR*>(parameter) = CurrentAffinity();
  return 0;
}

// pinned holds the worker back until the test has set its affinity from outside; reported tells
// the test the mask has been read, and seen carries that mask.
struct PinnedWaiter {
  HANDLE pinned;
  HANDLE reported;
  std::atomic<DWORD_PTR> seen{0};
};

DWORD WINAPI ReportAffinityOnceTold(LPVOID parameter) {
  auto* w = static_cast<PinnedWaiter*>(parameter);
  WaitForSingleObject(w->pinned, INFINITE);
  // Read only after pinned is set, so it reflects the SetThreadAffinityMask call the test made
  // through the handle.
  w->seen = CurrentAffinity();
  SetEvent(w->reported);
  return 0;
}

TEST(Threads, AffinityMasksPinThreadsToTheProcessorsThatExist) {
  // The processors this thread may use at the start; the test restores this mask before creating
  // the second worker.
  const DWORD_PTR all = CurrentAffinity();
  ASSERT_NE(all, 0u);
  // all & (~all + 1) is all & -all, which keeps only the lowest set bit. Example: all = 0b1100
  // gives ~all + 1 = ...0100, so first = 0b0100.
  const DWORD_PTR first = all & (~all + 1);  // the lowest processor we have

  // Masks naming no processor of ours are refused and change nothing.
  for (DWORD_PTR none : {DWORD_PTR{0}, ~all}) {
    // When all 64 bits are ours, ~all is also 0, so the zero mask is tested only once.
    if (none == 0 && all == ~DWORD_PTR{0}) continue;
    // Cleared first so the ERROR_INVALID_PARAMETER checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), none), 0u) << std::hex << none;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The refused call left the thread's affinity as it was.
    EXPECT_EQ(CurrentAffinity(), all);
  }

  // Pinning returns the previous mask; processors that do not exist are
  // dropped from a mask that names some that do.
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), first), all);
  // The pin is real: the kernel now reports only the lowest processor for this thread.
  EXPECT_EQ(CurrentAffinity(), first);

  // A thread started by a pinned thread runs on every processor.
  DWORD_PTR child = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReportAffinity, &child, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // The worker writes child before it ends, and the wait above orders that write before this read.
  EXPECT_EQ(child, all);
  // A finished thread's mask can still be set; there is nothing to pin.
  EXPECT_NE(SetThreadAffinityMask(thread, first), 0u);
  CloseHandle(thread);

  // All 64 bits ask for every processor; the bits beyond the machine's processors are dropped, so
  // the affinity returns to all and the previous mask, first, is returned.
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), ~DWORD_PTR{0}), first);
  EXPECT_EQ(CurrentAffinity(), all);

  // Another thread pinned through its handle.
  PinnedWaiter w;
  w.pinned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  w.reported = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread = CreateThread(nullptr, 0, ReportAffinityOnceTold, &w, 0, nullptr);
  // Set while the worker is still blocked on pinned; the previous mask returned is all.
  EXPECT_EQ(SetThreadAffinityMask(thread, first), all);
  SetEvent(w.pinned);
  ASSERT_EQ(WaitForSingleObject(w.reported, INFINITE), WAIT_OBJECT_0);
  // The worker reads its own affinity after being pinned from outside and sees only first.
  EXPECT_EQ(w.seen.load(), first);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(w.pinned);
  CloseHandle(w.reported);
  // A handle value that no call here returned is refused with 0.
  EXPECT_EQ(SetThreadAffinityMask(reinterpret_cast<HANDLE>(0x7777), first), 0u);
}

// Both WaitOnce workers share one Waiter, so woken counts how many of them had their wait
// satisfied.
struct Waiter {
  HANDLE event;
  std::atomic<int>* woken;
};

DWORD WINAPI WaitOnce(LPVOID parameter) {
  auto* waiter = static_cast<Waiter*>(parameter);
  // Only a WAIT_OBJECT_0 result counts as a wakeup; any other result leaves woken alone.
  if (WaitForSingleObject(waiter->event, INFINITE) == WAIT_OBJECT_0) ++*waiter->woken;
  return 0;
}

TEST(Events, ManualResetStaysSetAutoResetReleasesOneWaiter) {
  // manual is manual-reset and starts unset; automatic, on the next line, is auto-reset and starts
  // set, so its first zero-timeout wait succeeds and consumes the signal.
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  // A satisfied wait leaves a manual-reset event set, so a second wait also succeeds until
  // ResetEvent.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // initially set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);   // and consumed

  // Two threads wait on the auto-reset event: each SetEvent wakes one.
  std::atomic<int> woken{0};
  Waiter waiter{automatic, &woken};
  HANDLE threads[2] = {CreateThread(nullptr, 0, WaitOnce, &waiter, 0, nullptr),
                       CreateThread(nullptr, 0, WaitOnce, &waiter, 0, nullptr)};
  // A real-time pause so that both workers are likely blocked before the first SetEvent.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  SetEvent(automatic);
  ASSERT_TRUE(Eventually([&] { return woken == 1; }));
  // A further 30 ms in which the second worker must stay blocked; a SetEvent that released both
  // would show woken = 2 here.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(woken.load(), 1);
  SetEvent(automatic);
  // With bWaitAll TRUE this returns WAIT_OBJECT_0 only after both threads have ended, so both
  // waits were satisfied.
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(woken.load(), 2);
  // Each SetEvent was consumed by one waiter, so no signal is left over.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  // Waiting on several: the first signalled one; all of them only together.
  HANDLE both[2] = {manual, automatic};
  SetEvent(automatic);
  // manual is unset and automatic set: wait-any returns WAIT_OBJECT_0 plus index 1 of the
  // signalled handle, and consumes automatic.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  SetEvent(automatic);
  // Wait-all needs manual and automatic set at once; with manual unset, a zero timeout returns
  // WAIT_TIMEOUT.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // not taken by the failed wait
  SetEvent(automatic);
  SetEvent(manual);
  // Both are set: wait-all succeeds, consuming automatic while manual stays set.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);

  for (HANDLE h : {threads[0], threads[1], manual, automatic}) EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(SetEvent(manual));
  EXPECT_FALSE(ResetEvent(automatic));
  // A set of closed handles makes even a wait-any fail.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_FAILED);
}

TEST(Semaphores, CountsWithinTheirMaximum) {
  // Count 1, maximum 2.
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  ASSERT_NE(semaphore, nullptr);
  LONG previous = -1;
  // previous receives the count before the release, 1; the count becomes 2.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(previous, 1);
  // Another release would take the count to 3, above the maximum, so it is refused and the count
  // stays 2; the two successful waits below use up that 2.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  // An initial count above the maximum is refused and no handle is made.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(semaphore);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
}

// The wait result becomes the thread's exit code, so the test learns whether another thread could
// take the object right now.
DWORD WINAPI TryOtherThread(LPVOID parameter) {
  return WaitForSingleObject(static_cast<HANDLE>(parameter), 0);
}

// Exit code 1 if this thread could enter the section (it leaves again at once), 0 if the section
// was held.
DWORD WINAPI TryEnterOtherThread(LPVOID parameter) {
  auto* section = static_cast<CRITICAL_SECTION*>(parameter);
  if (!TryEnterCriticalSection(section)) return 0;
  LeaveCriticalSection(section);
  return 1;
}

// Runs a routine on a fresh thread and blocks until it ends, then returns the routine's exit code.
// The calling test thread keeps whatever it holds during each probe.
DWORD RunAndGetExitCode(LPTHREAD_START_ROUTINE routine, LPVOID parameter) {
  HANDLE thread = CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

TEST(Mutexes, AreRecursiveForTheirOwnerAndRefuseOthers) {
  // bInitialOwner TRUE: the creating thread owns the mutex once.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owner again
  // Another thread's probe times out while this thread owns the mutex twice.
  EXPECT_EQ(RunAndGetExitCode(TryOtherThread, mutex), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(RunAndGetExitCode(TryOtherThread, mutex), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The two releases matched the two acquisitions; a third has no ownership to give up.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  // Only after both releases can another thread take it.
  EXPECT_EQ(RunAndGetExitCode(TryOtherThread, mutex), WAIT_OBJECT_0);
  CloseHandle(mutex);

  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  // Entered twice: the section is recursive for its owner, like the mutex above, and needs as many
  // leaves before another thread can enter.
  EnterCriticalSection(&section);
  EXPECT_EQ(RunAndGetExitCode(TryEnterOtherThread, &section), 0u);
  LeaveCriticalSection(&section);
  EXPECT_EQ(RunAndGetExitCode(TryEnterOtherThread, &section), 0u);
  LeaveCriticalSection(&section);
  EXPECT_EQ(RunAndGetExitCode(TryEnterOtherThread, &section), 1u);
  DeleteCriticalSection(&section);
}

std::string UniqueName(const char* what) {
  // Adding the process id makes the name differ between test processes running at the same time.
  return std::string("kernel-test-") + what + "-" + std::to_string(::getpid());
}

TEST(Mutexes, NamedMutexIsSharedWithinTheProcess) {
  const std::string name = UniqueName("local");
  // The first create makes the object and sets the last error to ERROR_SUCCESS. A second create
  // with the same name opens the same mutex and reports ERROR_ALREADY_EXISTS.
  HANDLE first = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexA(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
  EXPECT_EQ(RunAndGetExitCode(TryOtherThread, second), WAIT_TIMEOUT);  // the same mutex
  // Ownership belongs to the thread, not the handle, so releasing through second frees what was
  // taken through first.
  EXPECT_TRUE(ReleaseMutex(second));
  CloseHandle(first);
  CloseHandle(second);
  HANDLE again = CreateMutexA(nullptr, FALSE, name.c_str());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));  // the last close freed it
  CloseHandle(again);
}

TEST(Mutexes, NamedMutexHeldByAnotherProcessIsSeenUntilItExits) {
  const std::string name = UniqueName("instance");
  // ready carries the child's one-byte status to the parent. When the parent closes release's
  // write end, the child's read returns at end of file, which tells the child to exit.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The other instance: take the name, report, hold it until told to go.
    close(ready[0]);
    close(release[1]);
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    // 'H' only if the child created the mutex fresh and owns it; 'F' if the create failed or the
    // name already existed.
    char status = (mutex && GetLastError() == ERROR_SUCCESS) ? 'H' : 'F';
    (void)!write(ready[1], &status, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);
    // _exit ends the forked copy without running its atexit handlers and static destructors.
    _exit(0);
  }
  // Each side closes the pipe ends it does not use, so release's read end sees end of file once
  // the parent closes its write end.
  close(ready[1]);
  close(release[0]);
  char status = 0;
  ASSERT_EQ(read(ready[0], &status, 1), 1);
  ASSERT_EQ(status, 'H');

  // The child still holds the name, so this create opens the existing mutex, as the
  // ERROR_ALREADY_EXISTS check shows.
  HANDLE mine = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CloseHandle(mine));

  close(release[1]);  // the holder exits
  int exitStatus = 0;
  // Waiting for the child makes sure it has exited before the name is created again.
  ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
  close(ready[0]);
  mine = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(mine, nullptr);
  // With the holder gone, the name no longer exists, so this create makes a new mutex owned by
  // this thread, which ReleaseMutex then confirms.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(ReleaseMutex(mine));
  CloseHandle(mine);
}

}  // namespace
