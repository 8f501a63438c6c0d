// The system report written to the log at start-up: library version,
// processors, system version and the processor's features and speed.
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
// This marks x86 builds, where the CPUID and RDTSC intrinsics exist. Elsewhere the CPU facts stay
// zero.
#define TARVO_HAS_CPUID 1
#endif

#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "tarvo/core/log.h"
#include "tarvo/core/system_state.h"

namespace {

constexpr const char* kLibraryVersion = "3.05e";

// The levels nest: SSE is only looked for when MMX is present, and SSE2 only with SSE. Level 2 is
// never set.
struct CpuFacts {
  int level = 0;  // 0 no CPUID, 1 CPUID, 3 MMX, 4 SSE, 5 SSE2
  int tsc = 0;
  char vendor[13] = {};
  char brand[49] = {};
};

CpuFacts ReadCpuFacts() {
  CpuFacts f;
#ifdef TARVO_HAS_CPUID
  unsigned a = 0, b = 0, c = 0, d = 0;
  // On the processors this runs on CPUID always exists (the EFLAGS bit 21
  // test of older machines is implied by the instruction set).
  if (__get_cpuid(0, &a, &b, &c, &d) == 0) return f;
  f.level = 1;
  // The vendor text is the EBX, EDX, ECX words of leaf 0, in that order. The array's 13th byte
  // stays zero as a terminator.
  std::memcpy(f.vendor, &b, 4);
  std::memcpy(f.vendor + 4, &d, 4);
  std::memcpy(f.vendor + 8, &c, 4);
  if (a >= 1) {
    __get_cpuid(1, &a, &b, &c, &d);
    // In leaf 1, EDX bit 23 is MMX, bit 25 SSE and bit 26 SSE2.
    if (d & (1u << 23)) {
      f.level = 3;
      if (d & (1u << 25)) {
        f.level = 4;
        if (d & (1u << 26)) f.level = 5;
      }
    }
    // EDX bit 4 of leaf 1 reports the time-stamp counter.
    f.tsc = (d & (1u << 4)) ? 1 : 0;
  }
  // The brand text is read only when extended leaf 0x80000004 exists. Leaves 0x80000002-0x80000004
  // give 16 bytes each, 48 in all.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) != 0 && a >= 0x80000004u) {
    unsigned regs[12];
    for (unsigned i = 0; i < 3; ++i) {
      __get_cpuid(0x80000002u + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2],
                  &regs[i * 4 + 3]);
    }
    std::memcpy(f.brand, regs, 48);
    f.brand[48] = '\0';
  }
#endif
  return f;
}

unsigned long long ReadTimeStampCounter() {
#ifdef TARVO_HAS_CPUID
  return __rdtsc();
#else
  return 0;
#endif
}

// The name suffix after "Windows" and the version code; false for versions
// the engine does not know (the code is then left as it was).
bool NameVersion(const OSVERSIONINFOA& v, const char** suffix, const char** extra, int* code) {
  *extra = "";
  if (v.dwPlatformId == VER_PLATFORM_WIN32s) {
    *suffix = "3.1";
    *code = 0;
    return true;
  }
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    switch (v.dwMinorVersion) {
      case 0:
        *suffix = "95";
        // On the 9x line, the first character of the service text tells the revision apart: 'C'
        // for 95 and 'A' for 98.
        if (v.szCSDVersion[0] == 'C') *extra = "OSR2";
        *code = 1;
        return true;
      case 10:
        *suffix = "98";
        if (v.szCSDVersion[0] == 'A') *extra = "SE";
        *code = 2;
        return true;
      case 90:
        *suffix = "Me";
        *code = 3;
        return true;
    }
    return false;
  }
  if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    // Any NT 3 minor version is reported as "NT 3.51".
    if (v.dwMajorVersion == 3) {
      *suffix = "NT 3.51";
      *code = 0x104;
      return true;
    }
    if (v.dwMajorVersion == 4) {
      *suffix = "4.0";
      *code = 0x105;
      return true;
    }
    // Only 5.0 and 5.1 are named; 5.2 falls through to false.
    if (v.dwMajorVersion == 5 && v.dwMinorVersion <= 1) {
      *suffix = v.dwMinorVersion == 0 ? "2000" : "XP";
      *code = v.dwMinorVersion == 0 ? 0x106 : 0x107;
      return true;
    }
    // Only 6.0 and 6.1 are named; later versions return false and leave the code unchanged.
    if (v.dwMajorVersion == 6 && v.dwMinorVersion <= 1) {
      *suffix = v.dwMinorVersion == 0 ? "Vista" : "7";
      *code = v.dwMinorVersion == 0 ? 0x108 : 0x109;
      return true;
    }
  }
  return false;
}

}  // namespace

int LogSystemInfo() {
  SystemState& s = g_system;
  WriteLog(SJIS("システムの情報を出力します\n"));
  IndentLog();
  // This text brings its own line end, so it is not written as a format line.
  char versionLine[64];
  std::snprintf(versionLine, sizeof(versionLine), SJIS("Ｔａｒｖｏライブラリ Ver%s\n"),
                kLibraryVersion);
  WriteLog(versionLine);

  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  s.processorCount = static_cast<int>(info.dwNumberOfProcessors);
  WriteLogFormat(SJIS("論理プロセッサの数 : %d"), s.processorCount);

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExA(&version);
  const char* suffix = "";
  const char* extra = "";
  // The code starts as the stored value, so an unknown version keeps whatever windowsVersion
  // already held.
  int code = s.windowsVersion;
  if (NameVersion(version, &suffix, &extra, &code)) s.windowsVersion = code;
  char name[64];
  std::snprintf(name, sizeof(name), "Windows%s%s", suffix, extra);
  // szCSDVersion need not end in a zero, so its length is bounded with %.* and the buffer has one
  // extra byte.
  char servicePack[sizeof(version.szCSDVersion) + 1];
  std::snprintf(servicePack, sizeof(servicePack), "%.*s",
                static_cast<int>(sizeof(version.szCSDVersion)), version.szCSDVersion);
  // For example, a 98 system with service text "A" gives "Windows98SE" as the name.
  std::snprintf(s.osText, sizeof(s.osText), "%s ( Build %d %s )", name,
                static_cast<int>(version.dwBuildNumber), servicePack);
  WriteLog(SJIS("ＯＳ  "));
  WriteLogFormat("%s", s.osText);

  TIMECAPS caps{};
  timeGetDevCaps(&caps, sizeof(caps));
  // The finest timer period is requested so that Sleep(1) and timeGetTime tick finely during the
  // speed measurement below.
  timeBeginPeriod(caps.wPeriodMin);

  const CpuFacts cpu = ReadCpuFacts();
  s.tscUsable = cpu.tsc;
  if (s.tscUsable) {
    const unsigned long long before = ReadTimeStampCounter();
    const DWORD start = timeGetTime();
    // Sleeping rather than spinning lets the wait pass on any clock.
    while (timeGetTime() - start < 100) Sleep(1);
    const unsigned long long ticks = ReadTimeStampCounter() - before;
    // Ticks in 100 ms divided by 100000 give MHz. For example, 300000000 ticks give 3000 MHz,
    // logged as 3.00 GHz, and 3000000000 ticks per second.
    const long long mhz = static_cast<long long>(ticks / 100000);
    s.tscTicksPerSecond = static_cast<std::int64_t>(ticks * 10);
    WriteLogFormat(SJIS("ＣＰＵ動作速度：大体%.2fGHz"), static_cast<double>(mhz) / 1000.0);
  }

  // The flags follow the nested levels, so each implies the ones before it.
  s.mmxUsable = cpu.level >= 3 ? 1 : 0;
  s.sseUsable = cpu.level >= 4 ? 1 : 0;
  s.sse2Usable = cpu.level >= 5 ? 1 : 0;
  switch (cpu.level) {
    case 0:
      WriteLog(SJIS("ＣＰＵＩＤ命令は使えません\n"));
      break;
    case 1:
      WriteLog(SJIS("ＭＭＸは使えません\n"));
      break;
    default:
      WriteLog(SJIS("ＭＭＸ命令を使用します\n"));
      if (cpu.level >= 4) WriteLog(SJIS("ＳＳＥ命令が使用可能です\n"));
      if (cpu.level >= 5) WriteLog(SJIS("ＳＳＥ２命令が使用可能です\n"));
      break;
  }

  if (cpu.level >= 1) {
    WriteLog(SJIS("ＣＰＵベンダ："));
    for (int i = 0; i < 3; ++i) {
      char piece[5] = {};
      std::memcpy(piece, cpu.vendor + i * 4, 4);
      WriteLog(piece);
    }
    WriteLog("\n");
    if (cpu.brand[0] != '\0') {
      WriteLogFormat(SJIS("ＣＰＵ名：%s"), cpu.brand);
      // cpuName is written only when a brand text was read; otherwise it keeps its kept value.
      std::snprintf(s.cpuName, sizeof(s.cpuName), "%s", cpu.brand);
    }
  }
  UnindentLog();
  return 0;
}
