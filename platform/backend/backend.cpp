// Chooses the backend once: headless when a test asked for it, else SDL.
#include "backend/backend.h"

#include <csignal>
#include <mutex>

namespace platform::backend {
namespace {

std::mutex g_mutex;
bool g_wantHeadless = false;
bool g_tried = false;
const Backend* g_active = nullptr;
EventSink g_sink = nullptr;
volatile std::sig_atomic_t g_closeSignal = 0;
volatile std::sig_atomic_t g_closingOnSignal = 0;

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
  g_closeSignal = signal;
  g_closingOnSignal = 1;
}

int PendingCloseSignal() { return g_closeSignal; }

void TakeCloseSignal() { g_closeSignal = 0; }

bool ClosingOnSignal() { return g_closingOnSignal != 0; }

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
