#include <gtest/gtest.h>

#include <cmath>

#include "orvi/core/animation.h"

namespace {

class OrviAnimationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(OrviAnimation::Initialize()); }
  void TearDown() override { OrviAnimation::Finalize(); }

  static int Curve(std::initializer_list<std::pair<float, float>> keys) {
    int h = OrviAnimation::Create(static_cast<int>(keys.size()));
    unsigned i = 0;
    for (auto [time, value] : keys) OrviAnimation::SetKey(h, i++, time, value, false, false, 0, 0);
    return h;
  }
};

TEST_F(OrviAnimationTest, TwoKeysAtAndBetweenTheKeys) {
  const int h = Curve({{0, 0}, {10, 100}});
  ASSERT_EQ(h, 0);
  struct Case {
    float time;
    unsigned interpolation;
    float value;
  } cases[] = {
      {5, OrviAnimation::kLinear, 50},  {2.5f, OrviAnimation::kLinear, 25},
      {5, OrviAnimation::kStep, 0},     {9.9f, OrviAnimation::kStep, 0},
      {10, OrviAnimation::kLinear, 100}, {20, OrviAnimation::kStep, 100},
      {-1, OrviAnimation::kLinear, 0},  {0, OrviAnimation::kHermite, 0},
      // Free tangents of a two-key curve span no time: they are flat, so
      // the curve eases in and out (3t² - 2t³ of the way).
      {5, OrviAnimation::kHermite, 50}, {2.5f, OrviAnimation::kHermite, 15.625f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "time " << c.time << " interpolation " << c.interpolation);
    EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, c.time, c.interpolation, -1), c.value);
  }
}

// Key 0's value stands for times up to 0 only: a curve that starts later
// is carried back from its first interval before its first key.
// FindKey gives the key whose interval holds the time: the first key up to
// its own time, the last key from its own time on (not the interval that
// ends there), and between, the key that starts the interval.
TEST_F(OrviAnimationTest, FindKeyTakesTheLastKeyFromItsOwnTimeOn) {
  AnimationKey keys[5] = {};
  const float times[5] = {0, 10, 20, 30, 40};
  for (int i = 0; i < 5; ++i) keys[i].time = times[i];
  const struct {
    float time;
    int count, key;
  } cases[] = {
      {-1, 5, 0}, {0, 5, 0},  {5, 5, 0},     {10.5f, 5, 1}, {19.5f, 5, 1}, {30.5f, 5, 3}, {39.99f, 5, 3},
      {40, 5, 4}, {41, 5, 4}, {30, 4, 3},    {29.9f, 4, 2}, {20, 3, 2},    {10, 2, 1},    {7, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "time " << c.time << " of " << c.count << " keys");
    EXPECT_EQ(OrviAnimation::FindKey(keys, c.time, c.count), &keys[c.key]);
  }
  EXPECT_EQ(OrviAnimation::FindKey(keys, 5, 0), nullptr);
  EXPECT_EQ(OrviAnimation::FindKey(nullptr, 5, 5), nullptr);
}

TEST_F(OrviAnimationTest, BeforeALaterFirstKeyTheFirstIntervalExtends) {
  const int h = Curve({{5, 10}, {15, 30}});
  struct Case {
    float time, value;
  } cases[] = {{-1, 10}, {0, 10}, {2, 4}, {5, 10}, {10, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, c.time, OrviAnimation::kLinear, -1), c.value);
  }
}

TEST_F(OrviAnimationTest, EqualNeighboursHoldTheirValueWhateverTheTangents) {
  const int h = OrviAnimation::Create(3);
  OrviAnimation::SetKey(h, 0, 0, 5, true, true, 100, 100);
  OrviAnimation::SetKey(h, 1, 10, 5, true, true, -100, 100);
  OrviAnimation::SetKey(h, 2, 20, 9, false, false, 0, 0);
  for (unsigned interpolation : {0u, 1u, 3u})
    for (float time : {1.0f, 5.0f, 9.0f})
      EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, time, interpolation, -1), 5) << interpolation << " " << time;
}

TEST_F(OrviAnimationTest, HermiteTangentsComeFromTheNeighboursOrTheFixedValues) {
  const int h = Curve({{0, 0}, {10, 10}, {20, 40}, {30, 30}});
  // At 15: k = (10, 10), n = (20, 40), p = (0, 0), q = (30, 30), t = 0.5;
  // m0 = 10 / 20 × 40 = 20, m1 = (30 + (30 - 40)) × 10 / 20 = 10.
  EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, 15, OrviAnimation::kHermite, -1),
                  20 * 0.125f + 10 * 0.5f + 40 * 0.5f + 10 * -0.125f);
  // Fixed: k's out tangent and n's in tangent; k's in tangent and n's out
  // tangent play no part.
  OrviAnimation::SetKey(h, 1, 10, 10, true, true, 1000, 0);
  OrviAnimation::SetKey(h, 2, 20, 40, true, true, 4, -1000);
  EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, 15, OrviAnimation::kHermite, -1),
                  0 * 0.125f + 10 * 0.5f + 40 * 0.5f + 4 * -0.125f);
  // The first interval: p is the last key by the ring. t = 0.5, m0 =
  // 10 / (10 - 30) × (10 - 30) = 10; m1 is key 1's fixed in tangent.
  EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, 5, OrviAnimation::kHermite, -1),
                  10 * 0.125f + 0 * 0.5f + 10 * 0.5f + 1000 * -0.125f);
}

TEST_F(OrviAnimationTest, PolynomialIsTheNewtonFormOverTheKeyTimes) {
  const int h = Curve({{0, 0}, {10, 0}, {20, 0}});
  EXPECT_EQ(OrviAnimation::GetValue(h, 5, OrviAnimation::kPolynomial, -1), 0.0f);  // nothing set
  AnimationSlot* slot = OrviAnimation::GetSlot(h);
  ASSERT_NE(slot, nullptr);
  slot->coefficients[0] = 1;
  slot->coefficients[1] = 2;
  slot->coefficients[2] = 3;
  // (3 × (5 - 10) + 2) × (5 - 0) + 1
  EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, 5, OrviAnimation::kPolynomial, -1), -64);
}

TEST_F(OrviAnimationTest, KeysAtOneTimeMakeAJumpInsteadOfDividingByZero) {
  const int h = Curve({{0, 0}, {5, 10}, {5, 20}, {10, 30}});
  EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, 5, OrviAnimation::kLinear, -1), 10);
  EXPECT_FLOAT_EQ(OrviAnimation::GetValue(h, 7.5f, OrviAnimation::kLinear, -1), 25);
  EXPECT_FALSE(std::isnan(OrviAnimation::GetValue(h, 5, OrviAnimation::kHermite, -1)));
}

TEST_F(OrviAnimationTest, HandlesIndicesAndCountsOutsideTheTable) {
  EXPECT_EQ(OrviAnimation::Create(0), -1);
  EXPECT_EQ(OrviAnimation::Create(-3), -1);
  const int h = Curve({{0, 1}, {10, 2}, {20, 3}});
  // Index count + 1 is key 1; the first and last times follow keys 0 and 2.
  OrviAnimation::SetKey(h, 4, 12, 7, false, false, 0, 0);
  EXPECT_EQ(OrviAnimation::GetSlot(h)->keys[1].time, 12);
  EXPECT_EQ(OrviAnimation::GetSlot(h)->keys[1].value, 7);
  OrviAnimation::SetKey(h, 5, 30, 8, false, false, 0, 0);
  EXPECT_EQ(OrviAnimation::GetSlot(h)->lastTime, 30);
  OrviAnimation::SetKey(h, 3, -2, 1, false, false, 0, 0);
  EXPECT_EQ(OrviAnimation::GetSlot(h)->firstTime, -2);

  EXPECT_EQ(OrviAnimation::GetValue(h, 15, 4, -9), -9);  // no such interpolation
  for (int bad : {-1, -5, 1, OrviAnimation::kDefaultSlots, OrviAnimation::kDefaultSlots + 1})
    EXPECT_EQ(OrviAnimation::GetValue(bad, 15, 1, -9), -9) << bad;
  OrviAnimation::SetKey(-1, 0, 0, 0, false, false, 0, 0);
  OrviAnimation::Release(-1);
  OrviAnimation::Release(12345);  // a free slot
  OrviAnimation::Release(h);
  EXPECT_EQ(OrviAnimation::GetValue(h, 15, 1, -9), -9);
}

TEST_F(OrviAnimationTest, The65537thCurveCannotBeMadeUntilOneIsReleased) {
  for (int i = 0; i < OrviAnimation::kDefaultSlots; ++i) ASSERT_EQ(OrviAnimation::Create(1), i);
  EXPECT_EQ(OrviAnimation::Create(1), -1);
  OrviAnimation::Release(777);
  EXPECT_EQ(OrviAnimation::Create(2), 777);
  // The lowest free slot comes first, then the next.
  OrviAnimation::Release(900);
  OrviAnimation::Release(5);
  EXPECT_EQ(OrviAnimation::Create(1), 5);
  EXPECT_EQ(OrviAnimation::Create(1), 900);
  EXPECT_EQ(OrviAnimation::Create(1), -1);
}

TEST(OrviAnimationWithoutTable, RefusesEverything) {
  OrviAnimation::Finalize();
  EXPECT_EQ(OrviAnimation::Create(2), -1);
  EXPECT_EQ(OrviAnimation::GetValue(0, 1, 1, -4), -4);
}

}  // namespace
