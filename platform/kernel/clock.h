// The one clock every time function of the layer reads.
// On a real backend it is the monotonic clock; once a test has chosen the
// headless backend it is a virtual clock, so timing code runs instantly and
// deterministically.
//
// Who moves the virtual clock:
//  - a test, with AdvanceVirtualUs;
//  - the process's main thread (the game's or the test's own thread) when
//    it sleeps or a timed wait of it runs out: that time counts as passed;
//  - any thread spinning on the clock: when one thread reads the same
//    virtual time kSpinReads times in a row, the clock moves on by 1 ms, so
//    a busy-wait "until 100 ms have passed" ends after a bounded number of
//    reads, the same on every run, while a frame loop that reads the clock a
//    few times per frame never comes near the limit.
// Other threads (file readers, sound and movie threads) do not push the
// clock: their sleeps and timed waits last until the clock reaches their
// deadline. Only when the clock has stood still for kStallRealMs of real
// time and the main thread is blocked (perhaps on that very thread: neither
// running nor ready to run, and using less than kProbeBusyNs of CPU over
// kProbeRealMs) does such a thread move it to its deadline, so nothing can
// hang for good, while a main thread that is merely slow keeps the clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform::clock {

inline constexpr std::uint32_t kSpinReads = 10000;
inline constexpr std::uint32_t kStallRealMs = 100;
inline constexpr std::uint32_t kProbeRealMs = 20;
inline constexpr std::uint64_t kProbeBusyNs = 5'000'000;
// Real time the main thread's timed wait gives its object before the
// timeout counts as passed (at most the timeout itself).
inline constexpr std::uint32_t kMainWaitGraceRealMs = 50;

// Microseconds since the clock's origin (never 0 on the real clock).
std::uint64_t NowUs();
// Sleeps; on the virtual clock as described above. 0 only yields.
void SleepUs(std::uint64_t us);
bool IsVirtual();
// Switches to the virtual clock, continuing from the current time.
void UseVirtual();
void AdvanceVirtualUs(std::uint64_t us);
// Moves the virtual clock forward to `targetUs` unless it is already there.
void AdvanceVirtualToUs(std::uint64_t targetUs);
// True on the process's main thread.
bool IsMainThread();

// The end of a timed wait on the virtual clock, `durationUs` from now.
// Poll Expired() every millisecond or so of real time while waiting for
// something else; it turns true when the clock has reached the deadline,
// or when (by the rules above) the caller may move it there, which it does.
class VirtualDeadline {
 public:
  explicit VirtualDeadline(std::uint64_t durationUs);
  bool Expired();

 private:
  using Steady = std::chrono::steady_clock;
  std::uint64_t targetUs_;
  bool main_;
  Steady::time_point graceEnd_;    // main thread
  std::uint64_t lastSeenUs_;       // other threads: stall detection
  Steady::time_point lastChange_;
  bool probed_ = false;            // the main thread's CPU time was read
  std::uint64_t probeCpuNs_ = 0;
  Steady::time_point probeTime_;
};

}  // namespace platform::clock
