// Millisecond and microsecond clocks and the local date.
#include "tarvo/core/clock.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "tarvo/core/helpers.h"
#include "tarvo/core/system_state.h"

namespace {

// ticks x 1000000 / rate, exact in 128 bits; the low 64 bits of the quotient.
std::uint64_t ScaleToUs(std::uint64_t ticks, std::uint64_t rate) {
  // A zero rate gives 0 instead of dividing by zero.
  if (rate == 0) return 0;
  std::uint32_t product[4], quotient[4];
  // The product is formed in 128 bits because ticks x 1000000 leaves 64 bits once ticks pass about
  // 1.8e13 (2^45 ticks is already 3.5e19).
  Mul64To128(ticks, 1000000u, product);
  Div128By64(product, rate, quotient);
  return static_cast<std::uint64_t>(quotient[0]) | (static_cast<std::uint64_t>(quotient[1]) << 32);
}

}  // namespace

// The mask clears the top bit, so the int is never negative; ClockMsElapsed relies on the same
// 31-bit range.
int GetClockMs() { return static_cast<int>(timeGetTime() & 0x7FFFFFFFu); }

std::uint64_t GetClockUs(int useTsc) {
#if defined(__x86_64__) || defined(__i386__)
  // All four conditions must hold for the time-stamp counter; otherwise it falls through to the
  // next source.
  if (g_system.tscUsable && useTsc == 1 && g_system.started && g_system.tscTicksPerSecond > 0)
    return ScaleToUs(__rdtsc(), static_cast<std::uint64_t>(g_system.tscTicksPerSecond));
#else
  (void)useTsc;
#endif
  if (g_system.perfCounterUsable && g_system.perfCounterFrequency > 0) {
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return ScaleToUs(static_cast<std::uint64_t>(count.QuadPart), static_cast<std::uint64_t>(g_system.perfCounterFrequency));
  }
  // This fallback has only millisecond resolution, and the multiplication is done in 64 bits, so
  // it does not wrap at 32.
  return static_cast<std::uint64_t>(timeGetTime()) * 1000u;
}

int ClockMsElapsed(int now, int since) {
  // Unsigned subtraction and the 31-bit mask carry the difference across the wrap: since
  // 0x7FFFFFFE and now 5 give 0x80000007 & 0x7FFFFFFF = 7.
  return static_cast<int>((static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(since)) & 0x7FFFFFFFu);
}

int ReadLocalDateTime(int out[6]) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  out[0] = t.wYear;
  out[1] = t.wMonth;
  out[2] = t.wDay;
  out[3] = t.wHour;
  out[4] = t.wMinute;
  out[5] = t.wSecond;
  return 0;
}
