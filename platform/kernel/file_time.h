// Conversions between POSIX times and FILETIME / SYSTEMTIME, and file
// attributes from stat.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>

#include "platform/win32_kernel.h"

namespace platform::kernel {

FILETIME FileTimeFromUnixUs(std::int64_t unixUs);
std::int64_t UnixUsFromFileTime(const FILETIME& time);
FILETIME FileTimeFromTimespec(const timespec& time);
// Local (time zone of the machine) or UTC calendar time.
SYSTEMTIME SystemTimeFromUnixUs(std::int64_t unixUs, bool local);
// Offset of local time from UTC at that instant, in microseconds.
std::int64_t LocalOffsetUs(std::int64_t unixUs);
DWORD FileAttributesFromStat(const struct stat& st);

}  // namespace platform::kernel
