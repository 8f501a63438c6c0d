// Real and virtual clocks behind every time function of the layer.
#include "kernel/clock.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform::clock {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point& Origin() {
  static const Steady::time_point origin = Steady::now();
  return origin;
}

// Starting a little after zero keeps tick counts of 0 meaning "never".
constexpr std::uint64_t kStartUs = 1'000'000;

std::atomic<bool> g_virtual{false};
std::atomic<std::uint64_t> g_virtualUs{kStartUs};

std::uint64_t RealNowUs() {
  auto d = Steady::now() - Origin();
  return kStartUs + static_cast<std::uint64_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

// What the main thread is doing, from /proc: whether it is running or
// ready to run, and the CPU time it has used. A main thread that cannot be
// read counts as blocked.
struct MainThreadState {
  bool runnable = false;
  std::uint64_t cpuNs = 0;
};
MainThreadState ReadMainThread() {
  MainThreadState m;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(::getpid()));
  if (std::FILE* f = std::fopen(path, "r")) {
    char line[512] = {};
    std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = 0;
    // The state follows the command name's closing parenthesis.
    if (const char* close = std::strrchr(line, ')'); close && close[1] == ' ') m.runnable = close[2] == 'R';
  }
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(::getpid()));
  if (std::FILE* f = std::fopen(path, "r")) {
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) == 1) m.cpuNs = ns;
    std::fclose(f);
  }
  return m;
}

}  // namespace

std::uint64_t NowUs() {
  if (!g_virtual.load(std::memory_order_acquire)) return RealNowUs();
  thread_local std::uint64_t lastSeen = 0;
  thread_local std::uint32_t sameReads = 0;
  std::uint64_t now = g_virtualUs.load(std::memory_order_acquire);
  if (now != lastSeen) {
    lastSeen = now;
    sameReads = 0;
    return now;
  }
  if (++sameReads < kSpinReads) return now;
  sameReads = 0;
  return lastSeen = g_virtualUs.fetch_add(1000, std::memory_order_acq_rel) + 1000;
}

void SleepUs(std::uint64_t us) {
  if (g_virtual.load(std::memory_order_acquire)) {
    if (us == 0 || IsMainThread()) {
      g_virtualUs.fetch_add(us, std::memory_order_acq_rel);
      std::this_thread::yield();
      return;
    }
    VirtualDeadline deadline(us);
    while (!deadline.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  if (us == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

bool IsVirtual() { return g_virtual.load(std::memory_order_acquire); }

void UseVirtual() {
  if (g_virtual.load(std::memory_order_acquire)) return;
  g_virtualUs.store(RealNowUs(), std::memory_order_release);
  g_virtual.store(true, std::memory_order_release);
}

void AdvanceVirtualUs(std::uint64_t us) { g_virtualUs.fetch_add(us, std::memory_order_acq_rel); }

void AdvanceVirtualToUs(std::uint64_t targetUs) {
  std::uint64_t now = g_virtualUs.load(std::memory_order_acquire);
  while (now < targetUs &&
         !g_virtualUs.compare_exchange_weak(now, targetUs, std::memory_order_acq_rel)) {
  }
}

bool IsMainThread() { return ::gettid() == ::getpid(); }

VirtualDeadline::VirtualDeadline(std::uint64_t durationUs)
    : targetUs_(g_virtualUs.load(std::memory_order_acquire) + durationUs),
      main_(IsMainThread()),
      graceEnd_(Steady::now() +
                std::chrono::milliseconds(std::min<std::uint64_t>(durationUs / 1000,
                                                                  kMainWaitGraceRealMs))),
      lastSeenUs_(g_virtualUs.load(std::memory_order_acquire)),
      lastChange_(Steady::now()) {}

bool VirtualDeadline::Expired() {
  std::uint64_t now = g_virtualUs.load(std::memory_order_acquire);
  if (now >= targetUs_) return true;
  Steady::time_point real = Steady::now();
  if (main_) {
    if (real < graceEnd_) return false;
  } else {
    if (now != lastSeenUs_) {
      lastSeenUs_ = now;
      lastChange_ = real;
      probed_ = false;
      return false;
    }
    if (real - lastChange_ < std::chrono::milliseconds(kStallRealMs)) return false;
    // A main thread that is slow (a loaded machine, a sanitizer build) is
    // not a blocked one: it moves the clock itself when it comes to it. Only
    // a main thread that neither runs nor is ready to, and has used almost
    // no CPU for a while, lets this thread move the clock.
    if (probed_ && real - probeTime_ < std::chrono::milliseconds(kProbeRealMs)) return false;
    MainThreadState main = ReadMainThread();
    if (!probed_ || main.runnable || main.cpuNs - probeCpuNs_ > kProbeBusyNs) {
      probed_ = true;
      probeCpuNs_ = main.cpuNs;
      probeTime_ = real;
      return false;
    }
  }
  AdvanceVirtualToUs(targetUs_);
  return true;
}

}  // namespace platform::clock
