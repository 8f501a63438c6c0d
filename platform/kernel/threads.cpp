// Threads: creation (optionally suspended), exit codes, ids, sleeping and
// the few scheduling calls the engines make.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "kernel/clock.h"
#include "kernel/kernel_objects.h"
#include "platform/testing.h"

namespace platform::kernel {
namespace {

class ThreadObject : public WaitableObject {
 public:
  ThreadObject() : WaitableObject(ObjectKind::Thread) {}
  bool IsSignaledFor(DWORD) const override { return finished; }
  void Acquire(DWORD) override {}

  // All guarded by WaitLock().
  DWORD threadId = 0;
  bool started = false;
  bool suspended = false;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
};

struct StartRecord {
  std::shared_ptr<ThreadObject> self;
  LPTHREAD_START_ROUTINE routine;
  LPVOID parameter;
};

thread_local std::shared_ptr<ThreadObject> t_self;

// The processors the process may run on, as it started. Read before main,
// while no thread has been pinned yet: Linux hands a creator's pinning on to
// its new threads, but here a new thread runs on every processor of the
// process, and affinity masks name only these.
const cpu_set_t& ProcessProcessors() {
  static const cpu_set_t set = [] {
    cpu_set_t s;
    CPU_ZERO(&s);
    if (sched_getaffinity(0, sizeof s, &s) != 0 || CPU_COUNT(&s) == 0) {
      long n = sysconf(_SC_NPROCESSORS_ONLN);
      for (long i = 0; i < (n < 1 ? 1 : n) && i < CPU_SETSIZE; ++i) CPU_SET(i, &s);
    }
    return s;
  }();
  return set;
}
[[maybe_unused]] const bool g_processorsRead = (ProcessProcessors(), true);

// Bit n of a mask is processor n; a mask word holds the first 64.
DWORD_PTR MaskOf(const cpu_set_t& set) {
  DWORD_PTR mask = 0;
  for (int i = 0; i < 64 && i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) mask |= DWORD_PTR{1} << i;
  return mask;
}

cpu_set_t SetOf(DWORD_PTR mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64 && i < CPU_SETSIZE; ++i)
    if (mask & (DWORD_PTR{1} << i)) CPU_SET(i, &set);
  return set;
}

// The mask of a running thread (0: the calling one).
DWORD_PTR AffinityOf(pid_t tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(tid, sizeof set, &set) != 0) return MaskOf(ProcessProcessors());
  DWORD_PTR mask = MaskOf(set);
  return mask ? mask : MaskOf(ProcessProcessors());
}
thread_local int t_pseudoPriority = THREAD_PRIORITY_NORMAL;

void Finish(ThreadObject& thread, DWORD exitCode) {
  std::lock_guard<std::mutex> lock(WaitLock());
  if (thread.finished) return;
  thread.exitCode = exitCode;
  thread.finished = true;
  WakeWaiters(thread);
}

void* ThreadEntry(void* argument) {
  std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(argument));
  t_self = start->self;
  {
    std::unique_lock<std::mutex> lock(WaitLock());
    t_self->threadId = static_cast<DWORD>(::gettid());
    t_self->started = true;
    WaitChanged().notify_all();
    WaitChanged().wait(lock, [] { return !t_self->suspended; });
  }
  DWORD code = start->routine(start->parameter);
  Finish(*t_self, code);
  return nullptr;
}

std::shared_ptr<ThreadObject> FindThread(HANDLE handle) {
  auto thread = FindObjectOf<ThreadObject>(handle, ObjectKind::Thread);
  if (!thread) ::SetLastError(ERROR_INVALID_HANDLE);
  return thread;
}

}  // namespace
}  // namespace platform::kernel

using namespace platform::kernel;

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES /*security*/, SIZE_T /*stackSize*/,
                           LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                           DWORD creationFlags, LPDWORD threadId) {
  if (!startAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The requested stack size is not applied: the default (8 MB) is larger
  // than anything the engines ask for.
  auto thread = std::make_shared<ThreadObject>();
  thread->suspended = (creationFlags & CREATE_SUSPENDED) != 0;
  auto* start = new StartRecord{thread, startAddress, parameter};
  pthread_t id;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setaffinity_np(&attr, sizeof(cpu_set_t), &ProcessProcessors());
  int created = pthread_create(&id, &attr, ThreadEntry, start);
  pthread_attr_destroy(&attr);
  if (created != 0) created = pthread_create(&id, nullptr, ThreadEntry, start);
  if (created != 0) {
    delete start;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_detach(id);
  {
    // The id is the new thread's own gettid(), so wait until it has told us.
    std::unique_lock<std::mutex> lock(WaitLock());
    WaitChanged().wait(lock, [&] { return thread->started; });
    if (threadId) *threadId = thread->threadId;
  }
  return AddObject(std::move(thread));
}

void WINAPI ExitThread(DWORD exitCode) {
  if (t_self) Finish(*t_self, exitCode);
  pthread_exit(nullptr);
}

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (handle == CurrentThreadPseudoHandle()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto thread = FindThread(handle);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  *exitCode = thread->finished ? thread->exitCode : static_cast<DWORD>(STILL_ACTIVE);
  return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE handle) {
  auto thread = FindThread(handle);
  if (!thread) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> lock(WaitLock());
  DWORD previous = thread->suspended ? 1 : 0;
  thread->suspended = false;
  WaitChanged().notify_all();
  return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE handle, int priority) {
  if (handle == CurrentThreadPseudoHandle()) {
    t_pseudoPriority = priority;
    return TRUE;
  }
  auto thread = FindThread(handle);
  if (!thread) return FALSE;
  std::lock_guard<std::mutex> lock(WaitLock());
  thread->priority = priority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE handle) {
  if (handle == CurrentThreadPseudoHandle()) return t_pseudoPriority;
  auto thread = FindThread(handle);
  if (!thread) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  std::lock_guard<std::mutex> lock(WaitLock());
  return thread->priority;
}

DWORD_PTR WINAPI SetThreadAffinityMask(HANDLE handle, DWORD_PTR mask) {
  // Processors the process does not have are left out; a mask naming none
  // of its processors is refused.
  DWORD_PTR usable = mask & MaskOf(ProcessProcessors());
  if (usable == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t set = SetOf(usable);
  if (handle == CurrentThreadPseudoHandle()) {
    DWORD_PTR old = AffinityOf(0);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    return old;
  }
  auto thread = FindThread(handle);
  if (!thread) return 0;
  // Under the lock a thread that has not finished cannot end, so its id
  // still names it.
  std::lock_guard<std::mutex> lock(WaitLock());
  if (thread->finished) return MaskOf(ProcessProcessors());
  pid_t tid = static_cast<pid_t>(thread->threadId);
  DWORD_PTR old = AffinityOf(tid);
  if (sched_setaffinity(tid, sizeof set, &set) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return old;
}

DWORD WINAPI SetThreadIdealProcessor(HANDLE handle, DWORD /*idealProcessor*/) {
  if (handle != CurrentThreadPseudoHandle() && !FindThread(handle)) return static_cast<DWORD>(-1);
  return 0;
}

DWORD WINAPI GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(::gettid());
  return id;
}

DWORD WINAPI GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {
std::atomic<platform::testing::SleepObserver> g_sleepObserver{nullptr};
}  // namespace

void platform::testing::SetSleepObserver(SleepObserver observer) { g_sleepObserver.store(observer); }

void WINAPI Sleep(DWORD milliseconds) {
  if (platform::testing::SleepObserver observe = g_sleepObserver.load()) observe(milliseconds);
  platform::clock::SleepUs(static_cast<std::uint64_t>(milliseconds) * 1000);
}

DWORD WINAPI SleepEx(DWORD milliseconds, BOOL /*alertable*/) {
  Sleep(milliseconds);
  return 0;
}

BOOL WINAPI SwitchToThread() {
  sched_yield();
  return TRUE;
}
