// The one clock every time function of the layer reads.
// On a real backend it is the monotonic clock; once a test has chosen the
// headless backend it is a virtual clock that moves only when a test advances
// it or a thread sleeps, so timing code runs instantly and deterministically.
#pragma once

#include <cstdint>

namespace platform::clock {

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
