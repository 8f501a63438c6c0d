// What the engines ask about the machine: processors, memory, version, code
// pages; and debugger output and process exit.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend/backend.h"
#include "platform/cp932.h"
#include "platform/exit_status.h"
#include "platform/win32_kernel.h"

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  long page = sysconf(_SC_PAGESIZE);
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x10000});
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(std::uintptr_t{0x7FFFFFFEFFFF});
  // With 8 processors the mask is (1 << 8) - 1 = 0xFF, bits 0 to 7. At 64 or more every bit is set
  // instead, because shifting a 64-bit word by 64 or more is undefined.
  info->dwActiveProcessorMask =
      processors >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << processors) - 1);
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  info->dwProcessorType = PROCESSOR_AMD_X8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  // Only the two known structure sizes are accepted. Any other size fails with
  // ERROR_INSUFFICIENT_BUFFER before a single field is written.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  info->dwMajorVersion = 6;
  info->dwMinorVersion = 1;
  info->dwBuildNumber = 7601;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  // The whole CSD array is cleared before the copy, so the bytes after the terminator are zero as
  // well.
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  std::strcpy(info->szCSDVersion, "Service Pack 1");
  // The extended fields are written only when the caller declared the larger structure. Otherwise
  // the buffer may be only as large as OSVERSIONINFOA.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
    ex->wServicePackMajor = 1;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;  // workstation
    ex->wReserved = 0;
  }
  return TRUE;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo si{};
  if (sysinfo(&si) != 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // sysinfo counts memory in units of mem_unit bytes. A unit of 0 is treated as 1.
  const ULONGLONG unit = si.mem_unit ? si.mem_unit : 1;
  status->ullTotalPhys = si.totalram * unit;
  // Buffer memory is counted as available along with free memory.
  status->ullAvailPhys = (si.freeram + si.bufferram) * unit;
  status->ullTotalPageFile = (si.totalram + si.totalswap) * unit;
  status->ullAvailPageFile = (si.freeram + si.bufferram + si.freeswap) * unit;
  status->ullTotalVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailVirtual = 0x7FFFFFFE0000ull;
  status->ullAvailExtendedVirtual = 0;
  // Load is the used share of physical memory in whole percent. For example, 16 GiB total with 4
  // GiB available gives 100 - 25 = 75. A total of zero gives 0 rather than a division by zero.
  status->dwMemoryLoad =
      status->ullTotalPhys
          ? static_cast<DWORD>(100 - status->ullAvailPhys * 100 / status->ullTotalPhys)
          : 0;
  return TRUE;
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  // The result is built from the extended call. When that call fails, the caller's structure is
  // left untouched.
  if (!GlobalMemoryStatusEx(&ex)) return;
  status->dwLength = sizeof(MEMORYSTATUS);
  status->dwMemoryLoad = ex.dwMemoryLoad;
  status->dwTotalPhys = ex.ullTotalPhys;
  status->dwAvailPhys = ex.ullAvailPhys;
  status->dwTotalPageFile = ex.ullTotalPageFile;
  status->dwAvailPageFile = ex.ullAvailPageFile;
  status->dwTotalVirtual = ex.ullTotalVirtual;
  status->dwAvailVirtual = ex.ullAvailVirtual;
}

// Both code pages report 932, matching the CP932 conversion used for all narrow text here.
UINT WINAPI GetOEMCP() { return 932; }
UINT WINAPI GetACP() { return 932; }

// Debugger output shows nowhere unless someone listens: here, unless the
// environment asks for it with GAMES_DEBUG_OUTPUT=1.
void WINAPI OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  const char* wanted = std::getenv("GAMES_DEBUG_OUTPUT");
  // Only the exact value "1" enables output. The text is converted from CP932 to UTF-8 and flushed
  // at once, so it is not lost if the process exits soon after.
  if (!wanted || std::strcmp(wanted, "1") != 0) return;
  std::string utf8 = platform::Cp932ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), stderr);
  std::fflush(stderr);
}

int platform::ProgramExitStatus(int status) {
  // A clean exit becomes status 1 when the backend reports that the display was lost. Nonzero
  // statuses pass through unchanged.
  return status == 0 && platform::backend::DisplayLost() ? 1 : status;
}

void WINAPI ExitProcess(UINT exitCode) {
  // _Exit runs no atexit handlers or static destructors, so every stdio stream is flushed here
  // first.
  std::fflush(nullptr);
  std::_Exit(platform::ProgramExitStatus(static_cast<int>(exitCode)));
}

// A null pointer counts as length 0.
int WINAPI lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }
