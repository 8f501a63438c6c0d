// Screen-mode choice before and after start-up, and the key-to-pad map.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "tarvo/additions/screen_and_pad.h"
#include "tarvo/core/input.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graphics_device.h"

namespace {

// Mode holds the four recorded screen values, with a defaulted == so a whole mode can be compared
// in one EXPECT_EQ.
struct Mode {
  int w, h, bits, refresh;
  bool operator==(const Mode&) const = default;
};

// Stored reads back the four g_graphics fields that SelectScreenMode records before start-up, or
// that the mode change sets after it.
Mode Stored() {
  return {g_graphics.screenWidth, g_graphics.screenHeight, g_graphics.screenBits, g_graphics.refreshRate};
}

// What the stand-in for the mode change does with a request, and the
// arguments of the last call.
Mode g_nextResult;
// g_applied counts the calls that reach FakeApply, so a test can tell whether a request went to
// the mode change at all.
int g_applied = 0;
struct ApplyCall {
  int w, h, bits, windowModeChanged, refresh;
  bool operator==(const ApplyCall&) const = default;
} g_lastCall;
// FakeApply ignores the request when setting the screen. It copies g_nextResult into g_graphics,
// so each case picks what the screen "became", and it always returns 0, so the result of
// SelectScreenMode depends only on that outcome.
int FakeApply(int w, int h, int bits, int windowModeChanged, int refresh) {
  ++g_applied;
  g_lastCall = {w, h, bits, windowModeChanged, refresh};
  g_graphics.screenWidth = g_nextResult.w;
  g_graphics.screenHeight = g_nextResult.h;
  g_graphics.screenBits = g_nextResult.bits;
  g_graphics.refreshRate = g_nextResult.refresh;
  return 0;
}

class ScreenModeChoice : public ::testing::Test {
 protected:
  // SetUp starts each test from a default GraphicsDeviceState and the not-started state, with
  // FakeApply installed. TearDown uninstalls it with nullptr and restores the globals saved here.
  void SetUp() override {
    savedGraphics_ = g_graphics;
    savedStarted_ = g_system.started;
    g_graphics = GraphicsDeviceState{};
    g_system.started = 0;
    g_applied = 0;
    SetScreenModeApplier(FakeApply);
  }
  void TearDown() override {
    SetScreenModeApplier(nullptr);
    g_graphics = savedGraphics_;
    g_system.started = savedStarted_;
  }
  GraphicsDeviceState savedGraphics_;
  int savedStarted_ = 0;
};

// Before start-up, an accepted request is only recorded, never applied, so g_applied stays 0. A
// zero or negative size, or 24 or 15 bits, gets -1, while 1x1x8 and 4000x3000x32 are accepted.
TEST_F(ScreenModeChoice, BeforeStartUpValidRequestsAreRecordedAndOthersRefused) {
  struct Case {
    int w, h, bits, refresh, result;
  };
  const Case cases[] = {
      {640, 480, 24, 60, -1}, {0, 480, 16, 0, -1},   {640, 0, 16, 0, -1},  {-640, 480, 16, 0, -1},
      {640, -1, 16, 0, -1},   {640, 480, 15, 0, -1}, {1, 1, 8, 0, 0},      {4000, 3000, 32, 75, 0},
      {640, 480, 16, 60, 0},
  };
  for (const Case& c : cases) {
    const Mode before = Stored();
    EXPECT_EQ(SelectScreenMode(c.w, c.h, c.bits, c.refresh), c.result) << c.w << "x" << c.h << "x" << c.bits;
    // On success the stored mode becomes the request itself; on refusal it stays what it was
    // before the call.
    const Mode want = c.result == 0 ? Mode{c.w, c.h, c.bits, c.refresh} : before;
    EXPECT_EQ(Stored(), want);
  }
  EXPECT_EQ(g_applied, 0);
}

// After start-up the result compares the screen afterwards with the request and the fall-back. It
// is 0 if the screen matches the request, -2 if it moved to 640x480x16 at 0, and -1 otherwise.
TEST_F(ScreenModeChoice, AfterStartUpTheResultTellsWhatTheScreenBecame) {
  g_system.started = 1;
  struct Case {
    const char* what;
    Mode current, request, after;
    int result;
  };
  const Case cases[] = {
      {"as asked", {800, 600, 32, 0}, {1024, 768, 32, 60}, {1024, 768, 32, 60}, 0},
      {"already in force", {640, 480, 16, 60}, {640, 480, 16, 60}, {640, 480, 16, 60}, 0},
      {"fell back", {800, 600, 32, 0}, {1024, 768, 32, 60}, {640, 480, 16, 0}, -2},
      {"unchanged", {800, 600, 32, 0}, {1024, 768, 32, 60}, {800, 600, 32, 0}, -1},
      {"other mode", {800, 600, 32, 0}, {1024, 768, 32, 60}, {800, 600, 16, 0}, -1},
      // Already 640 x 480 x 16 at 0: no change to report as a fall-back.
      {"fall-back mode kept", {640, 480, 16, 0}, {1024, 768, 32, 60}, {640, 480, 16, 0}, -1},
  };
  for (const Case& c : cases) {
    g_graphics.screenWidth = c.current.w;
    g_graphics.screenHeight = c.current.h;
    g_graphics.screenBits = c.current.bits;
    g_graphics.refreshRate = c.current.refresh;
    g_nextResult = c.after;
    g_lastCall = {};
    EXPECT_EQ(SelectScreenMode(c.request.w, c.request.h, c.request.bits, c.request.refresh), c.result) << c.what;
    // The request goes to the mode change as it stands, window mode unchanged.
    EXPECT_EQ(g_lastCall, (ApplyCall{c.request.w, c.request.h, c.request.bits, 0, c.request.refresh})) << c.what;
  }
  // Each of the six cases reaches the mode change exactly once.
  EXPECT_EQ(g_applied, 6);
  EXPECT_EQ(SelectScreenMode(640, 480, 24, 0), -1);
  EXPECT_EQ(g_applied, 6) << "a refused request changes nothing";
}

// Every entry is filled with 77 so that Untouched can detect any write; the saved map is put back
// in TearDown.
class KeyMap : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memcpy(saved_, g_input.keyToPadMap, sizeof saved_);
    for (auto& pad : g_input.keyToPadMap)
      for (auto& bit : pad)
        for (int& code : bit) code = 77;
  }
  void TearDown() override { std::memcpy(g_input.keyToPadMap, saved_, sizeof saved_); }
  bool Untouched() const {
    for (auto& pad : g_input.keyToPadMap)
      for (auto& bit : pad)
        for (int code : bit)
          if (code != 77) return false;
    return true;
  }
  std::int32_t saved_[kMaxPads][kPadMapBits][kPadMapCodes];
};

// Type 0x1001 is pad 1 with the 0x1000 flag and lands at index 0; mask 0x10 is bit 4. Type 16 is
// pad 16, at index 15, and mask 0x80000001 selects bits 0 and 31.
TEST_F(KeyMap, BindsFourCodesToEverySetBitOfTheNamedPad) {
  EXPECT_EQ(MapKeysToPadBits(0x1001, 0x10, 28, -1, -1, -1), 0);
  const int want[4] = {28, -1, -1, -1};
  EXPECT_EQ(0, std::memcmp(g_input.keyToPadMap[0][4], want, sizeof want));
  // Rebinding replaces all four.
  EXPECT_EQ(MapKeysToPadBits(0x1001, 0x10, 1, 2, 3, 4), 0);
  const int again[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, std::memcmp(g_input.keyToPadMap[0][4], again, sizeof again));
  // Several bits, and the last pad, with and without the keyboard flag.
  EXPECT_EQ(MapKeysToPadBits(16, 0x80000001u, 5, 6, 7, 8), 0);
  const int last[4] = {5, 6, 7, 8};
  EXPECT_EQ(0, std::memcmp(g_input.keyToPadMap[15][0], last, sizeof last));
  EXPECT_EQ(0, std::memcmp(g_input.keyToPadMap[15][31], last, sizeof last));
  EXPECT_EQ(g_input.keyToPadMap[15][1][0], 77);
  EXPECT_EQ(g_input.keyToPadMap[0][5][0], 77);
}

// Each of these types is outside 1..16 once the 0x1000 flag is taken off, and a zero mask has no
// bits. All still return 0 and write nothing.
TEST_F(KeyMap, PadsOutsideOneToSixteenAndNoBitsChangeNothing) {
  for (int type : {0, 0x1000, 17, 0x1011, -1, INT_MIN, INT_MIN | 0x1000, INT_MAX}) {
    EXPECT_EQ(MapKeysToPadBits(type, 0xFFFFFFFFu, 1, 2, 3, 4), 0) << type;
  }
  EXPECT_EQ(MapKeysToPadBits(0x1001, 0, 1, 2, 3, 4), 0);
  EXPECT_TRUE(Untouched());
}

}  // namespace
