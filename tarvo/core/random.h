// The engine's random numbers: MT19937 in its 1998 form, refilled 624 outputs
// at a time.
#pragma once

#include <cstdint>

struct RandomGenerator {
  std::uint32_t state[624 + 1];  // the extra word holds state[0] during a refill
  int outputIndex;               // 624 at program start: the first call refills
  std::uint32_t outputs[624];
  int seeded;
  int mmx;
};

RandomGenerator* GetRandomGenerator();
void SeedRandom(std::uint32_t seed);
std::uint32_t NextRandom();
// 0..max for max >= 0; a negative max yields the high word of the product.
int GetRandomInt(int max);
int HasCpuMmx();
