/*
 * Checks the angle helpers, in which a full turn is 65536 units: the sine table, Sin and Cos that
 * use only the low 16 bits, the arctangent table and Atan2, which builds its angle from one table
 * entry per octant and stays in 0 to 65535 even for non-finite input, and Rotate2D.
 */
#include "orvi/core/angle_math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(OrviMathTest, SineTableEntries) {
  const float* t = OrviMath::SineTable();
  EXPECT_EQ(t[0], 0.0f);
  // Entry 16384 is a quarter turn and 49152 three quarters.
  EXPECT_EQ(t[16384], 1.0f);
  EXPECT_EQ(t[49152], -1.0f);
  // Half a turn of single-precision pi is not exactly zero.
  EXPECT_EQ(t[32768], -8.74227766e-08f);
}

TEST(OrviMathTest, SinAndCosTakeTheLow16Bits) {
  struct Case {
    unsigned angle;
    float sin;
    float cos;
  } cases[] = {
      {0, 0.0f, 1.0f},
      {16384, 1.0f, -8.74227766e-08f},
      {65536 + 16384, 1.0f, -8.74227766e-08f},
      {49152, -1.0f, OrviMath::SineTable()[0]},
      {0xFFFFFFFFu, OrviMath::SineTable()[65535], OrviMath::SineTable()[16383]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(OrviMath::Sin(c.angle), c.sin);
    EXPECT_EQ(OrviMath::Cos(c.angle), c.cos);
  }
}

TEST(OrviMathTest, ArctangentTablePinnedEntries) {
  const std::int32_t* t = OrviMath::AtanTable();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1269], 1602);
  EXPECT_EQ(t[6638], 7102);
  EXPECT_EQ(t[8192], 8191);
  // The whole table must never decrease, or the octant angles would stop being monotonic.
  for (int i = 1; i < OrviMath::kAtanEntries; ++i) ASSERT_LE(t[i - 1], t[i]) << i;
}

TEST(OrviMathTest, Atan2Cases) {
  const std::int32_t* t = OrviMath::AtanTable();
  struct Case {
    float x, y;
    int expected;
  } cases[] = {
      {1, 1, 8191},
      {-1, 0, 32768},
      {5, 0, 0},
      {0, 0, 16384},
      {0, 3, 16384},
      {0, -5, 49152},
      // One per octant: k = smaller * 8192 / larger = 4096.
      {2, 1, t[4096]},
      {1, 2, 16384 - t[4096]},
      {-1, 2, 16384 + t[4096]},
      {-2, 1, 32768 - t[4096]},
      {-2, -1, 32768 + t[4096]},
      {-1, -2, 49152 - t[4096]},
      {1, -2, 49152 + t[4096]},
      {2, -1, 65536 - t[4096]},
      // 65536 - T[0] is a full turn: angle 0.
      {1.0f, -1e-6f, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    EXPECT_EQ(OrviMath::Atan2(c.x, c.y), c.expected);
  }
}

TEST(OrviMathTest, Atan2StaysInRangeForNonFiniteInput) {
  float inf = INFINITY;
  float values[] = {inf, -inf, NAN, 1.0f, -1.0f};
  // All 25 pairs of infinities, NaN and ±1 must give an in-range angle.
  for (float x : values) {
    for (float y : values) {
      int a = OrviMath::Atan2(x, y);
      EXPECT_GE(a, 0);
      EXPECT_LE(a, 65535);
    }
  }
}

TEST(OrviMathTest, Rotate2DQuarterTurn) {
  float p[2] = {2.0f, 0.0f};
  OrviMath::Rotate2D(p, 16384);
  EXPECT_NEAR(p[0], 0.0f, 1e-6f);
  // A quarter turn takes (2, 0) to (0, 2), with only the x part left inexact.
  EXPECT_EQ(p[1], 2.0f);
  float q[2] = {1.0f, 1.0f};
  OrviMath::Rotate2D(q, 32768);
  EXPECT_NEAR(q[0], -1.0f, 1e-6f);
  EXPECT_NEAR(q[1], -1.0f, 1e-6f);
}

}  // namespace
