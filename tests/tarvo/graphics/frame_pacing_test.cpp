// Frame pacing of FlipScreen and the front screen's 32 ms refresh, on the
// headless backend's virtual clock (a 60 Hz display).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/testing.h"
#include "screen_window_fixture.h"
#include "tarvo/core/clock.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"

namespace {

constexpr std::uint64_t kRefreshUs = 16667;

class FramePacing : public ScreenWindowFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void TearDown() override {
    EnableVSyncWait(1);
    g_system.runWhileInactive = 0;
    ScreenWindowFixture::TearDown();
  }
  // Virtual microseconds that n flips take, after one flip to line up
  // with the refresh; each flip shows a frame.
  std::uint64_t TimeOfFlips(int n) {
    EXPECT_EQ(FlipScreen(), 0);
    std::uint64_t t0 = GetClockUs(0);
    for (int i = 0; i < n; ++i) {
      std::uint64_t before = Serial();
      EXPECT_EQ(FlipScreen(), 0);
      EXPECT_GT(Serial(), before);
    }
    return GetClockUs(0) - t0;
  }
  // Presents of any window count in the serial: compare, do not count.
  std::uint64_t Serial() { return platform::testing::LastFrame(window_).serial; }
  // Lets ms pass and the timers run; true when the window was shown anew.
  bool ShownAfter(std::uint32_t ms) {
    std::uint64_t before = Serial();
    platform::testing::AdvanceClockMs(ms);
    Pump();
    return Serial() != before;
  }
};

TEST_P(FramePacing, EachFlipWaitsForTheNextRefresh) {
  ASSERT_TRUE(StartPath(GetParam()));
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  std::uint64_t spent = TimeOfFlips(30);
  EXPECT_GE(spent, 29 * kRefreshUs);
  EXPECT_LE(spent, 31 * kRefreshUs);
  // Running while inactive adds the engine's own wait only when presenting
  // returned at once; the device's present already waited, so still one
  // frame per refresh.
  g_system.runWhileInactive = 1;
  spent = TimeOfFlips(30);
  EXPECT_GE(spent, 29 * kRefreshUs);
  EXPECT_LE(spent, 31 * kRefreshUs);
}

TEST_P(FramePacing, WithoutTheWaitFlipsDoNotWait) {
  // The device's presentation interval is chosen when it is made.
  EnableVSyncWait(0);
  ASSERT_TRUE(StartPath(GetParam()));
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  EXPECT_LT(TimeOfFlips(30), kRefreshUs);
}

TEST_P(FramePacing, FrontScreenIsShownAgainEvery32MsUntilTheTargetChanges) {
  EnableVSyncWait(0);
  ASSERT_TRUE(StartPath(GetParam()));
  ASSERT_EQ(SetDrawTarget(FrontScreen), 0);
  Pump();
  EXPECT_FALSE(ShownAfter(20)) << "shown before 32 ms passed";
  EXPECT_TRUE(ShownAfter(12));
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(ShownAfter(31)) << i;
    EXPECT_TRUE(ShownAfter(1)) << i;
  }
  // The back screen: the next tick stops the timer without showing, and
  // it stays off.
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(ShownAfter(32)) << i;
}

INSTANTIATE_TEST_SUITE_P(Paths, FramePacing, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Direct3D" : "Software");
                         });

}  // namespace
