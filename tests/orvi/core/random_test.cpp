/*
 * Checks the shared, seeded generator. Seed fixes the sequence that Next returns, and GetRange
 * maps exactly one draw per call into an inclusive range. When max is below min, GetRange returns
 * min.
 */
#include "orvi/core/random.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(OrviRandomTest, MatchesTheReferenceSequence) {
  OrviRandom::Seed(5489u);
  EXPECT_EQ(OrviRandom::Next(), 3499211612u);
  // The loop starts at 2 because the first draw was already checked, so the Next after it is the
  // 10000th draw since seeding.
  for (int i = 2; i < 10000; ++i) OrviRandom::Next();
  EXPECT_EQ(OrviRandom::Next(), 4123659995u);
}

TEST(OrviRandomTest, GetRangeStaysInsideItsBounds) {
  OrviRandom::Seed(1234u);
  struct Case {
    int min, max;
  } cases[] = {{3, 3}, {0, 1}, {-5, 5}, {100, 163}, {INT_MIN, INT_MAX}, {-1, INT_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max);
    bool sawMin = false;
    bool sawMax = false;
    for (int i = 0; i < 2000; ++i) {
      int v = OrviRandom::GetRange(c.min, c.max);
      ASSERT_GE(v, c.min);
      ASSERT_LE(v, c.max);
      sawMin |= v == c.min;
      sawMax |= v == c.max;
    }
    // The width is computed in long long because INT_MAX - INT_MIN overflows int. Only ranges
    // narrower than 64 values are expected to hit both ends within 2000 draws.
    if (static_cast<long long>(c.max) - c.min < 64) {
      EXPECT_TRUE(sawMin);
      EXPECT_TRUE(sawMax);
    }
  }
}

TEST(OrviRandomTest, GetRangeFollowsTheDrawAndTakesOneDrawPerCall) {
  OrviRandom::Seed(77u);
  std::uint32_t a = OrviRandom::Next();
  std::uint32_t b = OrviRandom::Next();
  OrviRandom::Seed(77u);
  // The range 10..16 holds 7 values, so the draw is halved and reduced mod 7. For example, a draw
  // of 20 gives 10 + 10 % 7 = 13.
  EXPECT_EQ(OrviRandom::GetRange(10, 16), static_cast<int>(10 + (a >> 1) % 7));
  EXPECT_EQ(OrviRandom::GetRange(3, 3), 3);  // still consumes b
  // If GetRange(3, 3) had skipped its draw, this Next would return b.
  EXPECT_NE(OrviRandom::Next(), b);
}

TEST(OrviRandomTest, GetRangeWithMaxBelowMinReturnsMin) {
  OrviRandom::Seed(1u);
  EXPECT_EQ(OrviRandom::GetRange(5, 4), 5);
  EXPECT_EQ(OrviRandom::GetRange(0, INT_MIN), 0);
}

}  // namespace
