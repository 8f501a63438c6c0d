// WinMM timer resolution requests and capabilities. The platform clock is
// always read at full resolution, so a period changes nothing; the requests
// are only counted so that mismatched calls are refused as on Windows.
#include <map>
#include <mutex>

#include "platform/mmsystem.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

std::mutex g_periodMutex;
std::map<UINT, int> g_periods;

}  // namespace

MMRESULT WINAPI timeBeginPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(g_periodMutex);
  ++g_periods[period];
  return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
  std::lock_guard<std::mutex> lock(g_periodMutex);
  auto it = g_periods.find(period);
  if (it == g_periods.end()) return TIMERR_NOCANDO;
  if (--it->second == 0) g_periods.erase(it);
  return TIMERR_NOERROR;
}

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS caps, UINT capsSize) {
  if (!caps || capsSize < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}
