// The engine's clocks: 31-bit milliseconds for pacing and time-outs, 64-bit
// microseconds for vertical-blank, movie and IME timing.
#pragma once

#include <cstdint>

// timeGetTime masked to 31 bits; wraps to 0 after about 24.8 days.
int GetClockMs();
// Milliseconds from `since` to `now` of that clock, right across its wrap.
int ClockMsElapsed(int now, int since);
// Time-stamp counter when usable, asked for and the engine is started; else
// the performance counter when chosen; else timeGetTime x 1000.
std::uint64_t GetClockUs(int useTsc);
// Year, month, day, hour, minute, second of the local time; 0.
int ReadLocalDateTime(int out[6]);
