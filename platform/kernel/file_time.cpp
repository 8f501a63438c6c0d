// FILETIME and SYSTEMTIME conversions.
#include "kernel/file_time.h"

#include <cstdint>

namespace platform::kernel {
namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600LL;

// Rounds toward negative infinity, whereas / truncates toward zero. For example,
// FloorDiv(-1500000, 1000000) is -2, not -1, so the microsecond remainder of a time before 1970
// stays in 0..999999.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

FILETIME FileTimeFromUnixUs(std::int64_t unixUs) {
  // In 128 bits: times before 1601 become 0, times beyond what a FILETIME
  // holds (top bit clear) its largest value.
  __int128 wide = (static_cast<__int128>(unixUs) + static_cast<__int128>(kEpochDifferenceSeconds) * 1000000) * 10;
  // FILETIME counts 100 ns ticks from 1601. For example, Unix time 0 gives (0 + 11644473600 *
  // 1000000) * 10 = 116444736000000000 ticks.
  if (wide < 0) wide = 0;
  if (wide > INT64_MAX) wide = INT64_MAX;
  const std::int64_t ticks = static_cast<std::int64_t>(wide);
  FILETIME time;
  // The 64-bit tick count is split into two 32-bit halves, low half first.
  time.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks));
  time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
  return time;
}

// The inverse conversion keeps only whole microseconds: ticks / 10 drops the last 100 ns tick, so
// 15 ticks become 1 microsecond.
std::int64_t UnixUsFromFileTime(const FILETIME& time) {
  std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10) - kEpochDifferenceSeconds * 1000000;
}

// Nanoseconds are truncated to microseconds before the conversion.
FILETIME FileTimeFromTimespec(const timespec& time) {
  return FileTimeFromUnixUs(static_cast<std::int64_t>(time.tv_sec) * 1000000 +
                            time.tv_nsec / 1000);
}

std::int64_t LocalOffsetUs(std::int64_t unixUs) {
  // A negative time is floored to the second that contains it. If localtime_r fails, the offset is
  // 0 and the time counts as UTC; tm_gmtoff is given in seconds east of UTC.
  time_t seconds = static_cast<time_t>(FloorDiv(unixUs, 1000000));
  struct tm local{};
  if (!localtime_r(&seconds, &local)) return 0;
  return static_cast<std::int64_t>(local.tm_gmtoff) * 1000000;
}

SYSTEMTIME SystemTimeFromUnixUs(std::int64_t unixUs, bool local) {
  std::int64_t seconds = FloorDiv(unixUs, 1000000);
  // Because of FloorDiv, micros stays in 0..999999, so wMilliseconds is 0..999 even before 1970.
  std::int64_t micros = unixUs - seconds * 1000000;
  time_t t = static_cast<time_t>(seconds);
  struct tm parts{};
  if (local)
    localtime_r(&t, &parts);
  else
    gmtime_r(&t, &parts);
  SYSTEMTIME out{};
  out.wYear = static_cast<WORD>(parts.tm_year + 1900);
  out.wMonth = static_cast<WORD>(parts.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
  out.wDay = static_cast<WORD>(parts.tm_mday);
  out.wHour = static_cast<WORD>(parts.tm_hour);
  out.wMinute = static_cast<WORD>(parts.tm_min);
  out.wSecond = static_cast<WORD>(parts.tm_sec);
  out.wMilliseconds = static_cast<WORD>(micros / 1000);
  return out;
}

DWORD FileAttributesFromStat(const struct stat& st) {
  DWORD attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // A file is read-only only when its owner-write bit is clear, whatever the other permission bits
  // say. NORMAL is reported only when no other attribute applies.
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace platform::kernel

using namespace platform::kernel;

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  // A FILETIME with the top bit set is refused; FileTimeFromUnixUs never produces one.
  if (!fileTime || !localFileTime || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The offset is taken at the UTC instant and added to it, so the result is local wall-clock time
  // stored in a FILETIME.
  std::int64_t us = UnixUsFromFileTime(*fileTime);
  *localFileTime = FileTimeFromUnixUs(us + LocalOffsetUs(us));
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime || (fileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = SystemTimeFromUnixUs(UnixUsFromFileTime(*fileTime), false);
  return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  // The day is checked only against 31 and wDayOfWeek is ignored; timegm then normalises a day
  // such as 31 April into the next month.
  if (!systemTime || !fileTime || systemTime->wMonth < 1 || systemTime->wMonth > 12 ||
      systemTime->wDay < 1 || systemTime->wDay > 31 || systemTime->wHour > 23 ||
      systemTime->wMinute > 59 || systemTime->wSecond > 59 || systemTime->wMilliseconds > 999 ||
      systemTime->wYear < 1601) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct tm parts{};
  parts.tm_year = systemTime->wYear - 1900;
  parts.tm_mon = systemTime->wMonth - 1;
  parts.tm_mday = systemTime->wDay;
  parts.tm_hour = systemTime->wHour;
  parts.tm_min = systemTime->wMinute;
  parts.tm_sec = systemTime->wSecond;
  // timegm reads the fields as UTC, so no time-zone offset is applied.
  std::int64_t seconds = timegm(&parts);
  *fileTime = FileTimeFromUnixUs(seconds * 1000000 + systemTime->wMilliseconds * 1000LL);
  return TRUE;
}
