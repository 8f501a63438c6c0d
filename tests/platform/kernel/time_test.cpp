#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"

namespace {

// Every time function reads the platform clock: with the virtual clock they
// move exactly as far as the test moves it.
TEST(Time, VirtualClockDrivesEveryTimeFunction) {
  platform::clock::UseVirtual();
  LARGE_INTEGER frequency, before, after;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  ASSERT_GT(frequency.QuadPart, 0);
  QueryPerformanceCounter(&before);
  DWORD mmBefore = timeGetTime();
  DWORD tickBefore = GetTickCount();
  SYSTEMTIME dayBefore;
  GetLocalTime(&dayBefore);

  platform::clock::AdvanceVirtualUs(1'500'000);
  QueryPerformanceCounter(&after);
  EXPECT_EQ(after.QuadPart - before.QuadPart, frequency.QuadPart * 3 / 2);
  EXPECT_EQ(timeGetTime() - mmBefore, 1500u);
  EXPECT_EQ(GetTickCount() - tickBefore, 1500u);

  Sleep(250);
  EXPECT_EQ(timeGetTime() - mmBefore, 1750u);
  Sleep(0);
  EXPECT_EQ(timeGetTime() - mmBefore, 1750u);

  platform::clock::AdvanceVirtualUs(24ull * 3600 * 1'000'000);
  SYSTEMTIME dayAfter;
  GetLocalTime(&dayAfter);
  EXPECT_EQ(dayAfter.wDayOfWeek, (dayBefore.wDayOfWeek + 1) % 7);
}

// A finite wait that nobody ends must not hang a test on the virtual clock:
// it counts as the time passing, like a Sleep.
TEST(Time, TimedOutWaitMovesTheVirtualClockToItsDeadline) {
  platform::clock::UseVirtual();
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  DWORD before = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
  EXPECT_EQ(timeGetTime() - before, 5000u);
  SetEvent(event);
  before = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(timeGetTime(), before);  // a satisfied wait takes no time
  CloseHandle(event);
}

TEST(Time, TimerPeriodsAndCapabilities) {
  TIMECAPS caps{};
  EXPECT_EQ(timeGetDevCaps(&caps, sizeof caps), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 1000u);
  EXPECT_EQ(timeGetDevCaps(&caps, 4), static_cast<MMRESULT>(TIMERR_NOCANDO));
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), static_cast<MMRESULT>(TIMERR_NOCANDO));

  EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
  EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOCANDO));  // unmatched
  EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
}

TEST(System, DebuggerOutputShowsOnlyWhenAskedFor) {
  const char* before = std::getenv("GAMES_DEBUG_OUTPUT");
  const std::string saved = before ? before : "";
  unsetenv("GAMES_DEBUG_OUTPUT");
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("quiet\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  setenv("GAMES_DEBUG_OUTPUT", "1", 1);
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("heard\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "heard\n");
  if (before) setenv("GAMES_DEBUG_OUTPUT", saved.c_str(), 1);
  else unsetenv("GAMES_DEBUG_OUTPUT");
}

TEST(System, ReportsTheMachineInWindowsTerms) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_GT(info.dwPageSize, 0u);

  OSVERSIONINFOA version{};
  EXPECT_FALSE(GetVersionExA(&version));  // size not filled in
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExA(&version));
  EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_EQ(version.dwMajorVersion, 6u);

  MEMORYSTATUS memory{};
  GlobalMemoryStatus(&memory);
  EXPECT_GT(memory.dwTotalPhys, 0u);
  EXPECT_LE(memory.dwAvailPhys, memory.dwTotalPhys);
  EXPECT_EQ(GetOEMCP(), 932u);
  EXPECT_EQ(GetACP(), 932u);
}

TEST(Heap, AllocatesZeroesAndGrowsBlocks) {
  HANDLE heap = GetProcessHeap();
  auto* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 16));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, block), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], 0);
  for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(i + 1);
  block = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(HeapSize(heap, 0, block), 64u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block[i], i + 1);
  for (int i = 16; i < 64; ++i) EXPECT_EQ(block[i], 0);
  EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 128), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, block));
  EXPECT_TRUE(HeapFree(heap, 0, nullptr));
  EXPECT_EQ(HeapAlloc(reinterpret_cast<HANDLE>(std::uintptr_t{0x4321}), 0, 8), nullptr);
}

}  // namespace

namespace {

// A busy-wait on the virtual clock ends: reading the same time over and over
// moves the clock on by a millisecond every kSpinReads reads.
TEST(Time, BusyWaitOnTheVirtualClockEnds) {
  platform::clock::UseVirtual();
  const DWORD start = timeGetTime();
  std::uint64_t reads = 0;
  while (timeGetTime() - start < 100) ++reads;
  EXPECT_EQ(timeGetTime() - start, 100u);
  EXPECT_GE(reads, 100u * (platform::clock::kSpinReads - 1));
  EXPECT_LE(reads, 100u * platform::clock::kSpinReads + 1);

  // The performance counter is the same clock.
  LARGE_INTEGER first, now;
  QueryPerformanceCounter(&first);
  do QueryPerformanceCounter(&now);
  while (now.QuadPart == first.QuadPart);
  EXPECT_EQ(now.QuadPart - first.QuadPart, 1000);
}

}  // namespace

namespace {

struct SleeperArgs {
  DWORD sleepMs;
  // Read by the main thread while the sleeper may still write it: what
  // orders the two is the clock, which the sleeper watches through /proc.
  std::atomic<DWORD> wokeAt{0};
};

DWORD WINAPI SleepThenRecord(LPVOID parameter) {
  auto* args = static_cast<SleeperArgs*>(parameter);
  Sleep(args->sleepMs);
  args->wokeAt = timeGetTime();
  return 0;
}

// Threads other than the main one do not push the virtual clock: their
// sleeps last until the clock gets there. Only when it stands still (here
// the main thread blocks on the sleeper) does the sleeper move it.
TEST(Time, OtherThreadsSleepUntilTheVirtualClockGetsThere) {
  platform::clock::UseVirtual();
  SleeperArgs args{1000};
  const DWORD start = timeGetTime();
  HANDLE thread = CreateThread(nullptr, 0, SleepThenRecord, &args, 0, nullptr);
  // A loaded machine may leave the clock standing long enough for the
  // sleeper's stall rule to move it; even then it never wakes early.
  for (int i = 0; i < 5; ++i) {
    platform::clock::AdvanceVirtualUs(10'000);  // keeps the clock from standing still
    if (WaitForSingleObject(thread, 0) != WAIT_TIMEOUT) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const DWORD elapsed = timeGetTime() - start;
  if (elapsed < 1000) platform::clock::AdvanceVirtualUs((1000 - elapsed) * 1000ull);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Never before its deadline; on a loaded machine the clock may have been
  // moved on again before the sleeper read it.
  EXPECT_GE(args.wokeAt - start, 1000u);
  EXPECT_LT(args.wokeAt - start, 1500u);
  CloseHandle(thread);

  SleeperArgs stalled{500};
  const DWORD stallStart = timeGetTime();
  thread = CreateThread(nullptr, 0, SleepThenRecord, &stalled, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(stalled.wokeAt - stallStart, 500u);
  CloseHandle(thread);
}

// A main thread that is busy (slow, not blocked) keeps the clock: a
// sleeping thread does not move it however long the main thread works
// without reading it, and does once the main thread blocks.
TEST(Time, ABusyMainThreadKeepsTheClockFromSleepingThreads) {
  platform::clock::UseVirtual();
  SleeperArgs args{30};
  const std::uint64_t start = platform::clock::NowUs();
  HANDLE thread = CreateThread(nullptr, 0, SleepThenRecord, &args, 0, nullptr);
  // 400 ms of real work on the main thread, four times the stall time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  volatile std::uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < until) sink = sink + 1;
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(args.wokeAt.load(), 0u);
  // Blocked on the sleeper: it moves the clock to its deadline.
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(platform::clock::NowUs() - start, 30'000u);
  CloseHandle(thread);
}

TEST(Time, FileTimesBeyondTheRangeAreRefusedNotWrapped) {
  // The top bit set: no conversion takes it (the sanitizer build would also
  // see a signed overflow on the way).
  const FILETIME huge = {0xFFFFFFFFu, 0x80000000u};
  FILETIME local{};
  SYSTEMTIME st{};
  EXPECT_FALSE(FileTimeToLocalFileTime(&huge, &local));
  EXPECT_FALSE(FileTimeToSystemTime(&huge, &st));
  // The largest FILETIME with the top bit clear still converts.
  const FILETIME top = {0xFFFFFFFFu, 0x7FFFFFFFu};
  EXPECT_TRUE(FileTimeToLocalFileTime(&top, &local));
  EXPECT_EQ(local.dwHighDateTime & 0x80000000u, 0u);
  // East of UTC the local time of the largest one lies beyond what a
  // FILETIME holds: it stays the largest, never wraps to a negative time.
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  setenv("TZ", "JST-9", 1);
  tzset();
  EXPECT_TRUE(FileTimeToLocalFileTime(&top, &local));
  EXPECT_EQ(local.dwHighDateTime, 0x7FFFFFFFu);
  EXPECT_EQ(local.dwLowDateTime, 0xFFFFFFFFu);
  if (zone) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
