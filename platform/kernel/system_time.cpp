// The performance counter, tick counts and calendar time, all read from the
// platform clock so that the virtual clock of the tests drives them too.
#include <sys/time.h>

#include <cstdint>

#include "kernel/clock.h"
#include "kernel/file_time.h"
#include "platform/mmsystem.h"
#include "platform/win32_kernel.h"

namespace {

// The counter ticks in microseconds of the platform clock.
constexpr LONGLONG kPerformanceFrequency = 1000000;

// Calendar time = the wall clock when first asked, moved on by the platform
// clock from then on (so a test that advances the virtual clock by a day
// sees the date change, and nothing else moves it).
std::int64_t UnixNowUs() {
  static const std::int64_t offset = [] {
    timeval now{};
    gettimeofday(&now, nullptr);
    std::int64_t wallUs = static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    return wallUs - static_cast<std::int64_t>(platform::clock::NowUs());
  }();
  return offset + static_cast<std::int64_t>(platform::clock::NowUs());
}

}  // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(platform::clock::NowUs());
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kPerformanceFrequency;
  return TRUE;
}

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(platform::clock::NowUs() / 1000); }

ULONGLONG WINAPI GetTickCount64() { return platform::clock::NowUs() / 1000; }

DWORD WINAPI timeGetTime() { return static_cast<DWORD>(platform::clock::NowUs() / 1000); }

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  if (time) *time = platform::kernel::SystemTimeFromUnixUs(UnixNowUs(), true);
}

void WINAPI GetSystemTime(LPSYSTEMTIME time) {
  if (time) *time = platform::kernel::SystemTimeFromUnixUs(UnixNowUs(), false);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
  if (time) *time = platform::kernel::FileTimeFromUnixUs(UnixNowUs());
}
