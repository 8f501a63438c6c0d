// Per-thread message queues: posted, sent and input messages, WM_QUIT,
// WM_PAINT and WM_TIMER, in the order a Windows program expects them:
// sent messages are run inside PeekMessage/GetMessage, then posted messages,
// the quit request, input, paint and timers.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "backend/backend.h"
#include "kernel/clock.h"
#include "net/async_select.h"
#include "user/user_state.h"

namespace platform::user {
namespace {

HWND const kThreadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

DWORD NowMs() { return static_cast<DWORD>(platform::clock::NowUs() / 1000); }

// Window procedures of this thread running from DispatchMessageA: a pump
// inside one is an inner pump of the pass that took the message.
thread_local int t_dispatchDepth = 0;

bool IsDescendantLocked(HWND child, HWND ancestor) {
  for (Window* w = FindWindowLocked(child); w && w->parent; w = FindWindowLocked(w->parent))
    if (w->parent == ancestor) return true;
  return false;
}

bool HwndMatchesLocked(HWND hwnd, HWND filter) {
  if (!filter) return true;
  if (filter == kThreadOnly) return hwnd == nullptr;
  return hwnd == filter || (hwnd && IsDescendantLocked(hwnd, filter));
}

bool InRange(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

bool ThreadExists(DWORD tid) {
  std::string path = "/proc/self/task/" + std::to_string(tid);
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Takes the next message for the calling thread `tid`, whose queue is `q`;
// the lock is held.
bool TakeLocked(DWORD tid, Queue& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  State& s = S();
  auto take = [&](std::deque<MSG>& list) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (!HwndMatchesLocked(it->hwnd, filter) || !InRange(it->message, lo, hi)) continue;
      *out = *it;
      if (remove) list.erase(it);
      return true;
    }
    return false;
  };
  if (take(q.posted)) return true;
  if (q.quit && (!filter || filter == kThreadOnly) && InRange(WM_QUIT, lo, hi)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, NowMs(), POINT{0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  if (take(q.input)) {
    if (remove) SyncKeyStateLocked(*out);
    return true;
  }
  if (InRange(WM_PAINT, lo, hi)) {
    for (HWND h : s.order) {
      Window* w = FindWindowLocked(h);
      if (!w || w->thread != tid || !w->needsPaint || !w->visible || w->destroying) continue;
      if (!HwndMatchesLocked(h, filter)) continue;
      // WM_PAINT stays until the window is validated (BeginPaint).
      *out = MSG{h, WM_PAINT, 0, 0, NowMs(), POINT{0, 0}};
      return true;
    }
  }
  if (InRange(WM_TIMER, lo, hi) && !s.timers.empty()) {
    std::uint64_t now = platform::clock::NowUs();
    for (Timer& t : s.timers) {
      if (t.thread != tid || t.dueUs > now || !HwndMatchesLocked(t.hwnd, filter)) continue;
      *out = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), NowMs(), POINT{0, 0}};
      // Expired periods do not pile up: one WM_TIMER, then a full period.
      if (remove) t.dueUs = now + static_cast<std::uint64_t>(t.elapseMs) * 1000;
      return true;
    }
  }
  return false;
}

bool ValidFilterLocked(HWND filter) {
  return !filter || filter == kThreadOnly || IsWindowLocked(filter);
}

// The backend's events reach the windows on the thread that pumps them.
void PumpBackend() {
  if (const backend::Backend* b = backend::Active()) b->pumpEvents();
  DeliverCloseSignal();
}

// The earliest due time of the calling thread's timers, 0 for none.
std::uint64_t NextTimerDueLocked() {
  std::uint64_t next = 0;
  DWORD tid = CurrentThread();
  for (const Timer& t : S().timers)
    if (t.thread == tid && (next == 0 || t.dueUs < next)) next = t.dueUs;
  return next;
}

// How long a waiting thread may sleep before a timer of its own is due.
std::chrono::microseconds WaitLimitLocked() {
  std::chrono::microseconds limit(5000);
  if (platform::clock::IsVirtual()) return limit;
  std::uint64_t now = platform::clock::NowUs();
  DWORD tid = CurrentThread();
  for (const Timer& t : S().timers) {
    if (t.thread != tid) continue;
    auto d = std::chrono::microseconds(t.dueUs > now ? t.dueUs - now : 0);
    limit = std::min(limit, d);
  }
  return limit;
}

// Waits for something to arrive for the calling thread. On the virtual clock
// a wait for a timer is a timed wait like any other: once the clock's rules
// allow it (see clock.h), the clock moves on to the timer.
class MessageWait {
 public:
  void Wait() {
    std::unique_lock lock(S().mutex);
    if (platform::clock::IsVirtual()) {
      std::uint64_t due = NextTimerDueLocked();
      if (due != 0) {
        std::uint64_t now = platform::clock::NowUs();
        if (!deadline_ || due != target_) {
          deadline_.emplace(due > now ? due - now : 0);
          target_ = due;
        }
        lock.unlock();
        if (deadline_->Expired()) return;
        lock.lock();
        S().changed.wait_for(lock, std::chrono::milliseconds(1));
        return;
      }
    }
    S().changed.wait_for(lock, WaitLimitLocked());
  }

 private:
  std::optional<platform::clock::VirtualDeadline> deadline_;
  std::uint64_t target_ = 0;
};

}  // namespace

Queue& QueueLocked(DWORD thread) { return S().queues[thread]; }

void ProcessSentMessages() {
  DWORD tid = CurrentThread();
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard lock(S().mutex);
      Queue& q = QueueLocked(tid);
      if (q.sent.empty()) return;
      m = q.sent.front();
      q.sent.pop_front();
    }
    LRESULT r = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
    std::lock_guard lock(S().mutex);
    m->result = r;
    m->done = true;
    S().changed.notify_all();
  }
}

void NotifyWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return;
    if (w->thread != CurrentThread()) {
      auto m = std::make_shared<SentMessage>();
      m->hwnd = hwnd;
      m->message = msg;
      m->wParam = wParam;
      m->lParam = lParam;
      QueueLocked(w->thread).sent.push_back(m);
      S().changed.notify_all();
      return;
    }
  }
  CallProc(hwnd, msg, wParam, lParam);
}

// Drops the queue of a thread that ends, with its thread timers, so that a
// later thread given the same id starts clean.
// A thread's destructors also run inside exit(), which may be called while
// this very thread holds the lock (an X error handler's exit in the middle of
// a present): then the queue is left as it is, the process is ending. The
// process's first thread is left out too (its id never comes back).
struct QueueCleanup {
  ~QueueCleanup() {
    DWORD tid = CurrentThread();
    if (tid == static_cast<DWORD>(::getpid()) || S().mutex.HeldByThisThread()) return;
    std::lock_guard lock(S().mutex);
    S().queues.erase(tid);
    auto& timers = S().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.thread == tid && !t.hwnd; }),
                 timers.end());
  }
};

void TouchQueueCleanup() { thread_local QueueCleanup cleanup; (void)cleanup; }

}  // namespace platform::user

using namespace platform::user;

// One pass under the lock before the pumps (the filter, whose thread pumps
// the backend) and one after them (the sent messages waiting, the message).
BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  if (!msg) return FALSE;
  State& s = S();
  const DWORD tid = CurrentThread();
  bool backendThread = false;
  {
    std::lock_guard lock(s.mutex);
    if (!ValidFilterLocked(hwnd)) return FALSE;
    backendThread = s.backendThread != 0 && s.backendThread == tid;
  }
  TouchQueueCleanup();
  if (backendThread) PumpBackend();
  platform::net::PollSocketEvents(t_dispatchDepth > 0);
  std::unique_lock lock(s.mutex);
  Queue* q = &QueueLocked(tid);
  if (!q->sent.empty()) {
    lock.unlock();
    ProcessSentMessages();
    lock.lock();
    q = &QueueLocked(tid);
  }
  if (TakeLocked(tid, *q, msg, hwnd, filterMin, filterMax, (removeMsg & PM_REMOVE) != 0)) return TRUE;
  platform::net::EndPumpPass();
  return FALSE;
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  bool valid = false;
  if (msg) {
    std::lock_guard lock(S().mutex);
    valid = ValidFilterLocked(hwnd);
  }
  if (!valid) return -1;
  MessageWait wait;
  for (;;) {
    if (PeekMessageA(msg, hwnd, filterMin, filterMax, PM_REMOVE)) return msg->message != WM_QUIT;
    wait.Wait();
  }
}

BOOL WINAPI WaitMessage() {
  MSG m;
  MessageWait wait;
  for (;;) {
    if (PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) return TRUE;
    wait.Wait();
  }
}

BOOL WINAPI PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(S().mutex);
  if (!S().queues.count(threadId) && !ThreadExists(threadId)) return FALSE;
  QueueLocked(threadId).posted.push_back(MSG{nullptr, msg, wParam, lParam, NowMs(), POINT{0, 0}});
  S().changed.notify_all();
  return TRUE;
}

BOOL WINAPI PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageA(CurrentThread(), msg, wParam, lParam);
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) PostMessageA(h, msg, wParam, lParam);
    return TRUE;
  }
  std::lock_guard lock(S().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  QueueLocked(w->thread).posted.push_back(MSG{hwnd, msg, wParam, lParam, NowMs(), POINT{0, 0}});
  S().changed.notify_all();
  return TRUE;
}

LRESULT WINAPI SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == HWND_BROADCAST) {
    for (HWND h : TopLevelWindows()) SendMessageA(h, msg, wParam, lParam);
    return 0;
  }
  auto m = std::make_shared<SentMessage>();
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    if (w->thread != CurrentThread()) {
      m->hwnd = hwnd;
      m->message = msg;
      m->wParam = wParam;
      m->lParam = lParam;
      QueueLocked(w->thread).sent.push_back(m);
      S().changed.notify_all();
    } else {
      m.reset();
    }
  }
  if (!m) return CallProc(hwnd, msg, wParam, lParam);
  // Another thread's window: wait for its reply, running messages sent to
  // this thread meanwhile so that two threads sending to each other do not
  // wait forever.
  for (;;) {
    ProcessSentMessages();
    std::unique_lock lock(S().mutex);
    if (m->done) return m->result;
    if (!FindWindowLocked(hwnd)) return 0;
    S().changed.wait_for(lock, std::chrono::milliseconds(10));
    if (m->done) return m->result;
  }
}

void WINAPI PostQuitMessage(int exitCode) {
  std::lock_guard lock(S().mutex);
  Queue& q = QueueLocked(CurrentThread());
  q.quit = true;
  q.quitCode = exitCode;
  S().changed.notify_all();
}

LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only a procedure given to SetTimer is called: lParam of a posted
    // message is anyone's number.
    TIMERPROC proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    bool known = false;
    {
      std::lock_guard lock(S().mutex);
      for (const Timer& t : S().timers)
        if (t.proc == proc && t.hwnd == msg->hwnd && t.id == msg->wParam) known = true;
    }
    if (known) {
      proc(msg->hwnd, WM_TIMER, msg->wParam, NowMs());
      return 0;
    }
  }
  if (!msg->hwnd) return 0;
  struct Depth {
    Depth() { ++t_dispatchDepth; }
    ~Depth() { --t_dispatchDepth; }
  } depth;
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::lock_guard lock(S().mutex);
  DWORD thread = CurrentThread();
  if (hwnd) {
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    thread = w->thread;
  }
  elapseMs = std::clamp<UINT>(elapseMs, 10, 0x7FFFFFFF);
  std::uint64_t due = platform::clock::NowUs() + static_cast<std::uint64_t>(elapseMs) * 1000;
  auto& timers = S().timers;
  for (Timer& t : timers) {
    bool same = hwnd ? (t.hwnd == hwnd && t.id == id)
                     : (!t.hwnd && id != 0 && t.id == id && t.thread == thread);
    if (same) {
      t.elapseMs = elapseMs;
      t.dueUs = due;
      t.proc = proc;
      return hwnd ? (id ? id : 1) : id;
    }
  }
  Timer t;
  t.hwnd = hwnd;
  t.thread = thread;
  t.elapseMs = elapseMs;
  t.dueUs = due;
  t.proc = proc;
  if (hwnd) {
    t.id = id;
  } else {
    // Thread timers get an id of their own, never one in use.
    for (;;) {
      UINT_PTR candidate = S().nextTimerId++;
      if (candidate == 0) continue;
      bool used = std::any_of(timers.begin(), timers.end(),
                              [&](const Timer& o) { return !o.hwnd && o.id == candidate; });
      if (!used) {
        t.id = candidate;
        break;
      }
    }
  }
  timers.push_back(t);
  S().changed.notify_all();
  return hwnd ? (id ? id : 1) : t.id;
}

BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(S().mutex);
  auto& timers = S().timers;
  auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.id == id && (hwnd || t.thread == CurrentThread());
  });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  return TRUE;
}
