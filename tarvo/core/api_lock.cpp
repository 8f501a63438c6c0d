// The engine-wide recursive lock taken by InitEngine, EndEngine and
// PumpMessages. Waiters queue in arrival order, each on one of a pool of
// events made once at first use, so a waiting thread never creates one.
#include "tarvo/core/api_lock.h"

#include "platform/win32.h"

namespace {

constexpr int kQueueSize = kApiLockQueueSize;

struct ApiLockWaiter {
  DWORD threadId;
  HANDLE event;
};

struct ApiLock {
  int depth;
  int locked;
  DWORD owner;  // 0xFFFFFFFF after the last release
  ApiLockWaiter queue[kQueueSize];
  int created;
  int count;
  CRITICAL_SECTION guard;
};

ApiLock g_lock{};

void CreateOnce() {
  // Start-up and the first pump run on the game's thread before any other
  // thread can take the lock, so the creation itself needs no guard.
  if (g_lock.created) return;
  for (ApiLockWaiter& w : g_lock.queue) {
    w.threadId = 0;
    w.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  InitializeCriticalSection(&g_lock.guard);
  g_lock.owner = 0xFFFFFFFFu;
  g_lock.created = 1;
}

void Take(DWORD self) {
  ++g_lock.depth;
  g_lock.locked = 1;
  g_lock.owner = self;
  LeaveCriticalSection(&g_lock.guard);
}

}  // namespace

void EnterApiLock() {
  CreateOnce();
  const DWORD self = GetCurrentThreadId();
  for (;;) {
    EnterCriticalSection(&g_lock.guard);
    if (!g_lock.locked) {
      if (g_lock.count == 0 || g_lock.owner == self) {
        Take(self);
        return;
      }
      if (g_lock.queue[0].threadId == self) {
        // Our turn: leave the queue; our event goes back to the pool at
        // the end of the queue.
        const HANDLE event = g_lock.queue[0].event;
        for (int i = 1; i < g_lock.count; ++i) g_lock.queue[i - 1] = g_lock.queue[i];
        g_lock.queue[g_lock.count - 1] = ApiLockWaiter{0, event};
        --g_lock.count;
        Take(self);
        return;
      }
    } else if (g_lock.owner == self) {
      Take(self);
      return;
    }
    if (g_lock.count == kQueueSize) {
      LeaveCriticalSection(&g_lock.guard);
      Sleep(1);
      continue;
    }
    // Queue once; a thread already waiting goes on waiting in its slot.
    HANDLE event = nullptr;
    for (int i = 0; i < g_lock.count; ++i) {
      if (g_lock.queue[i].threadId == self) event = g_lock.queue[i].event;
    }
    if (event == nullptr) {
      g_lock.queue[g_lock.count].threadId = self;
      event = g_lock.queue[g_lock.count].event;
      ++g_lock.count;
    }
    LeaveCriticalSection(&g_lock.guard);
    WaitForSingleObject(event, INFINITE);
    ResetEvent(event);
  }
}

void LeaveApiLock() {
  if (!g_lock.created) return;
  EnterCriticalSection(&g_lock.guard);
  bool wake = false;
  HANDLE first = nullptr;
  if (g_lock.depth == 1) {
    g_lock.locked = 0;
    g_lock.owner = 0xFFFFFFFFu;
    wake = g_lock.count > 0;
    if (wake) first = g_lock.queue[0].event;
  }
  if (g_lock.depth > 0) --g_lock.depth;
  LeaveCriticalSection(&g_lock.guard);
  if (wake) {
    SetEvent(first);
    Sleep(0);
  }
}

void DestroyApiLock() {
  if (!g_lock.created) return;
  for (ApiLockWaiter& w : g_lock.queue) {
    CloseHandle(w.event);
    w = ApiLockWaiter{0, nullptr};
  }
  DeleteCriticalSection(&g_lock.guard);
  g_lock.created = 0;
  g_lock.count = 0;
  g_lock.depth = 0;
  g_lock.locked = 0;
}

// Read under the guard: other threads change these while they queue.
ApiLockInfo GetApiLockInfo() {
  ApiLockInfo info{};
  if (!g_lock.created) return info;
  EnterCriticalSection(&g_lock.guard);
  info.created = g_lock.created;
  info.depth = g_lock.depth;
  info.locked = g_lock.locked;
  info.count = g_lock.count;
  LeaveCriticalSection(&g_lock.guard);
  return info;
}
