// WinMM, the multimedia family. For now its time functions, all read from
// the platform clock (virtual in tests).
#pragma once

#include "platform/win32_types.h"

using MMRESULT = UINT;

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;

// Milliseconds on the platform clock; wraps like a 32-bit counter.
DWORD WINAPI timeGetTime();
// The clock always runs at 1 ms resolution: periods are only counted, so
// that an unmatched timeEndPeriod still reports TIMERR_NOCANDO.
MMRESULT WINAPI timeBeginPeriod(UINT period);
MMRESULT WINAPI timeEndPeriod(UINT period);
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT capsSize);
