/*
 * Tests the engine clock. GetClockUs picks its source from flags in g_system: with the faster
 * sources marked unusable it falls back to the multimedia timer, and with the performance counter
 * marked usable it reads that. ClockMsElapsed measures spans across the 31-bit wrap. The masking
 * of bit 31 is checked in a child process whose clock is moved forward. The tests restore the
 * g_system fields they change.
 */
#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/mmsystem.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/system_state.h"

namespace {

TEST(Clock, SourcesInOrderOfPreference) {
  // The saved copy puts back the detected sources afterwards, so later tests keep them.
  const SystemState saved = g_system;
  EXPECT_GE(GetClockMs(), 0);

  g_system.tscUsable = 0;
  g_system.perfCounterUsable = 0;
  const std::uint64_t before = static_cast<std::uint64_t>(timeGetTime()) * 1000;
  const std::uint64_t us = GetClockUs(1);
  const std::uint64_t after = static_cast<std::uint64_t>(timeGetTime()) * 1000;
  EXPECT_EQ(us % 1000, 0u);  // the multimedia timer, in whole milliseconds
  EXPECT_GE(us, before);
  EXPECT_LE(us, after);

  LARGE_INTEGER frequency, count;
  QueryPerformanceFrequency(&frequency);
  g_system.perfCounterUsable = 1;
  g_system.perfCounterFrequency = frequency.QuadPart;
  QueryPerformanceCounter(&count);
  // Taken in 128 bits because the count times 1000000 can overflow 64 bits; the reading must lie
  // between the two conversions around it.
  const unsigned __int128 lowest = static_cast<unsigned __int128>(count.QuadPart) * 1000000 / frequency.QuadPart;
  const std::uint64_t perf = GetClockUs(0);
  QueryPerformanceCounter(&count);
  const unsigned __int128 highest = static_cast<unsigned __int128>(count.QuadPart) * 1000000 / frequency.QuadPart;
  EXPECT_GE(perf, static_cast<std::uint64_t>(lowest));
  EXPECT_LE(perf, static_cast<std::uint64_t>(highest));

  g_system.perfCounterUsable = saved.perfCounterUsable;
  g_system.perfCounterFrequency = saved.perfCounterFrequency;
  g_system.tscUsable = saved.tscUsable;

  int date[6];
  EXPECT_EQ(ReadLocalDateTime(date), 0);
  EXPECT_GE(date[0], 2020);
  EXPECT_TRUE(date[1] >= 1 && date[1] <= 12);
  EXPECT_TRUE(date[2] >= 1 && date[2] <= 31);
}

TEST(Clock, ElapsedMillisecondsCrossTheWrap) {
  struct Case {
    int now, since, elapsed;
  } cases[] = {
      {100, 40, 60},
      {40, 40, 0},
      {0x10, 0x7FFFFFF0, 0x20},       // the clock wrapped 32 ms after `since`
      {0, 0x7FFFFFFF, 1},
      {0x7FFFFFFF, 0, 0x7FFFFFFF},
  };
  // Spans are taken modulo 2^31: from 0x7FFFFFF0 to 0x10 is 16 ms up to the wrap plus 16 after, so
  // 0x20.
  for (const Case& c : cases) EXPECT_EQ(ClockMsElapsed(c.now, c.since), c.elapsed) << c.now << " " << c.since;
}

// The engine's millisecond clock is the system's with bit 31 cleared, so it
// never reads negative (in a child, whose virtual clock may be moved on by
// weeks).
TEST(Clock, TheMillisecondClockHasThirtyOneBits) {
  EXPECT_EQ(RunTestInChild("ClockChild.DISABLED_MasksBit31", {}), 0);
}

TEST(ClockChild, DISABLED_MasksBit31) {
  platform::testing::UseHeadless();
  const std::uint32_t now = timeGetTime();
  // Moves the clock just past bit 31 turning on: with now = 0x10 the advance is 0x7FFFFFF5,
  // reaching 0x80000005.
  platform::testing::AdvanceClockMs(0x80000000u - (now & 0x7FFFFFFFu) + 5);
  const std::uint32_t before = timeGetTime();
  const int ms = GetClockMs();
  const std::uint32_t after = timeGetTime();
  ASSERT_NE(before & 0x80000000u, 0u) << "the system clock has bit 31 set";
  // GetClockMs equals the masked system reading, so it lies between the masked readings taken
  // before and after.
  EXPECT_GE(ms, static_cast<int>(before & 0x7FFFFFFFu));
  EXPECT_LE(ms, static_cast<int>(after & 0x7FFFFFFFu));
}

}  // namespace
