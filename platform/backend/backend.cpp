// Chooses the backend once: headless when a test asked for it, else SDL.
#include "backend/backend.h"

#include <time.h>

#include <atomic>
#include <csignal>
#include <mutex>

namespace platform::backend {
namespace {

std::mutex g_mutex;
bool g_wantHeadless = false;
bool g_tried = false;
const Backend* g_active = nullptr;
EventSink g_sink = nullptr;
// Written by the signal handler on whichever thread the signal reached and
// read by the pump on its own: atomics, not volatile, so that the time a
// request was noted is seen with the request (a stale time would make a
// fresh request look overdue, and its second signal kill the process).
// While a handler is noting a request it holds kNoting.
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");
constexpr int kNoting = -1;
std::atomic<int> g_closeSignal{0};
std::atomic<bool> g_closingOnSignal{false};
// When the pending request was noted (monotonic milliseconds), and how long
// it may wait for the pump before a further signal ends the process.
static_assert(std::atomic<long long>::is_always_lock_free, "read and written in a signal handler");
std::atomic<long long> g_closeNotedAtMs{0};
std::atomic<long long> g_closeGraceMs{kCloseGraceMs};
std::atomic<bool> g_displayLost{false};

// clock_gettime is safe in a signal handler.
long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A backend keeps the sink it was started with. Started through this
// trampoline, it reaches the sink set last, also when something (a desktop
// query before the first window) started it before the sink was set.
void ForwardEvent(const Event& e) {
  EventSink sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) sink(e);
}

}  // namespace

void SetEventSink(EventSink sink) {
  std::lock_guard lock(g_mutex);
  g_sink = sink;
}

void NoteCloseSignal(int signal) {
  // Any close signal while one waits is the same request: the first stays.
  int none = 0;
  if (g_closeSignal.compare_exchange_strong(none, kNoting)) {
    g_closeNotedAtMs = MonotonicMs();
    g_closeSignal = signal;
  }
  g_closingOnSignal = true;
}

bool CloseSignalOverdue() {
  return g_closeSignal.load() > 0 && MonotonicMs() - g_closeNotedAtMs.load() >= g_closeGraceMs.load();
}

void SetCloseGraceMs(long long ms) { g_closeGraceMs = ms; }

void NoteDisplayLost() { g_displayLost = true; }

bool DisplayLost() { return g_displayLost; }

// A request still being noted is not there yet: the next pump takes it.
int PendingCloseSignal() {
  const int signal = g_closeSignal;
  return signal > 0 ? signal : 0;
}

void TakeCloseSignal() { g_closeSignal = 0; }

bool ClosingOnSignal() { return g_closingOnSignal; }

const Backend* Active() {
  std::lock_guard lock(g_mutex);
  if (!g_tried) {
    g_tried = true;
    const Backend& b = g_wantHeadless ? HeadlessBackend() : SdlBackend();
    if (b.init(&ForwardEvent)) g_active = &b;
  }
  return g_active;
}

bool Ready() {
  std::lock_guard lock(g_mutex);
  return g_active != nullptr;
}

// Called by the test driver; a later Active() picks the headless backend.
void SelectHeadless() {
  std::lock_guard lock(g_mutex);
  if (g_wantHeadless) return;
  g_wantHeadless = true;
  g_tried = false;
  g_active = nullptr;
}

bool HeadlessSelected() {
  std::lock_guard lock(g_mutex);
  return g_wantHeadless;
}

}  // namespace platform::backend
