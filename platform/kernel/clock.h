// The one clock every time function of the layer reads.
// On a real backend it is the monotonic clock; once a test has chosen the
// headless backend it is a virtual clock that moves only when a test advances
// it or a thread sleeps, so timing code runs instantly and deterministically.
//
// A thread that spins on the virtual clock (a busy-wait "until 100 ms have
// passed") would never see it move. So when one thread reads the same
// virtual time kSpinReads times in a row, the clock moves on by 1 ms: a
// busy-wait ends after a bounded number of reads, the same number on every
// run, while a frame loop that reads the clock a few times per frame never
// comes near the limit.
#pragma once

#include <cstdint>

namespace platform::clock {

inline constexpr std::uint32_t kSpinReads = 10000;

// Microseconds since the clock's origin (never 0 on the real clock).
std::uint64_t NowUs();
// Sleeps; on the virtual clock this advances time by `us` and only yields.
void SleepUs(std::uint64_t us);
bool IsVirtual();
// Switches to the virtual clock, continuing from the current time.
void UseVirtual();
void AdvanceVirtualUs(std::uint64_t us);
// Moves the virtual clock forward to `targetUs` unless it is already there.
void AdvanceVirtualToUs(std::uint64_t targetUs);

}  // namespace platform::clock
