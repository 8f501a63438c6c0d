// MT19937, 1998 seeding. An unseeded generator seeds itself with 4357 and
// refills once more, so the first block of that seed is never handed out.
#include "tarvo/core/random.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr int kWords = 624;
constexpr int kShift = 397;
constexpr std::uint32_t kMatrix = 0x9908B0DFu;
constexpr std::uint32_t kUpper = 0x80000000u;
constexpr std::uint32_t kLower = 0x7FFFFFFFu;

RandomGenerator g_random = {{}, kWords, {}, 0, 0};

inline std::uint32_t Temper(std::uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

inline std::uint32_t Twist(std::uint32_t k, std::uint32_t k1, std::uint32_t far) {
  const std::uint32_t y = (k & kUpper) | (k1 & kLower);
  return far ^ (y >> 1) ^ ((k1 & 1u) ? kMatrix : 0u);
}

// A vectorised refill would give the same words; this is the scalar one.
void Refill(RandomGenerator* g) {
  std::uint32_t* s = g->state;
  int k = 0;
  for (; k < kWords - kShift; ++k) {
    s[k] = Twist(s[k], s[k + 1], s[k + kShift]);
    g->outputs[k] = Temper(s[k]);
  }
  s[kWords] = s[0];
  for (; k < kWords; ++k) {
    s[k] = Twist(s[k], s[k + 1], s[k + kShift - kWords]);
    g->outputs[k] = Temper(s[k]);
  }
  g->outputIndex = 0;
}

}  // namespace

RandomGenerator* GetRandomGenerator() { return &g_random; }

int HasCpuMmx() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (__get_cpuid_max(0, nullptr) == 0) return 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return (d & (1u << 23)) ? 1 : 0;
#else
  return 0;
#endif
}

void SeedRandom(std::uint32_t seed) {
  RandomGenerator* g = &g_random;
  for (int i = 0; i < kWords; ++i) {
    g->state[i] = seed & 0xFFFF0000u;
    seed = 69069u * seed + 1u;
    g->state[i] |= (seed & 0xFFFF0000u) >> 16;
    seed = 69069u * seed + 1u;
  }
  g->seeded = 1;
  g->mmx = HasCpuMmx();
  Refill(g);
}

std::uint32_t NextRandom() {
  RandomGenerator* g = &g_random;
  if (g->outputIndex >= kWords) {
    if (!g->seeded) SeedRandom(4357);
    Refill(g);
  }
  return g->outputs[g->outputIndex++];
}

int GetRandomInt(int max) {
  // max + 1 in 64 bits: max may be INT_MAX.
  const std::int64_t product = static_cast<std::int64_t>(NextRandom()) * (static_cast<std::int64_t>(max) + 1);
  return static_cast<int>(product >> 32);
}
