/*
 * Tests the shared global random generator: a fixed seed must give a fixed sequence across a block
 * boundary, an unseeded generator must seed itself on first use, and GetRandomInt must map raw
 * outputs into the asked range, including the extreme maxima. Every test sets the generator's
 * state itself first, because all of them share one generator.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "tarvo/core/random.h"

namespace {

// Marks the shared generator unseeded and puts its output index at the end of a 624-output block,
// so the next NextRandom call must seed and refill first.
void ForceUnseeded() {
  RandomGenerator* g = GetRandomGenerator();
  g->seeded = 0;
  g->outputIndex = 624;
}

TEST(Random, SeededSequenceMatchesReference) {
  SeedRandom(4357);
  const std::uint32_t first[] = {2867219139u, 1585203162u, 3113124129u, 2953900839u, 2463794868u};
  for (std::uint32_t expected : first) EXPECT_EQ(NextRandom(), expected);
  // Draws outputs 6 through 623, so the next call returns the last output of the first block.
  for (int i = 5; i < 623; ++i) NextRandom();
  EXPECT_EQ(NextRandom(), 589403970u);  // output #624
  EXPECT_EQ(NextRandom(), 1044672925u);  // the next block follows
}

TEST(Random, UnseededGeneratorSkipsItsFirstBlock) {
  ForceUnseeded();
  // The expected value is the one the seeded test above gets just after its first 624 outputs.
  EXPECT_EQ(NextRandom(), 1044672925u);
  EXPECT_EQ(NextRandom(), 1965277612u);
  EXPECT_EQ(NextRandom(), 1713774522u);
  EXPECT_EQ(GetRandomGenerator()->seeded, 1);
}

TEST(Random, RandomIntRanges) {
  SeedRandom(4357);
  const int expected[] = {6, 3, 7, 6, 5};
  for (int e : expected) EXPECT_EQ(GetRandomInt(9), e);
  // A max of 0 gives 0 on every call.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(GetRandomInt(0), 0);
  int highest = 0;
  for (int i = 0; i < 2000; ++i) {
    const int v = GetRandomInt(0x7FFFFFFF);  // max + 1 must not overflow
    ASSERT_GE(v, 0);
    if (v > highest) highest = v;
    const int w = GetRandomInt(0x7FFFFFFE);
    ASSERT_GE(w, 0);
    ASSERT_LE(w, 0x7FFFFFFE);
  }
  // The highest of 2000 draws must pass 0x70000000, so the results are not squeezed into a small
  // part of the range.
  EXPECT_GT(highest, 0x70000000);  // the whole range is used
}

TEST(Random, NegativeMaxGivesTheProductsHighWord) {
  SeedRandom(1);
  // Reads the first raw output straight from the generator's outputs array, without advancing it.
  const std::uint32_t r = GetRandomGenerator()->outputs[0];
  const std::int64_t product = static_cast<std::int64_t>(r) * static_cast<std::int64_t>(-9);
  // For max -10 the expected value is the high 32 bits of that output times -9, taken with an
  // arithmetic shift.
  EXPECT_EQ(GetRandomInt(-10), static_cast<int>(product >> 32));
}

}  // namespace
