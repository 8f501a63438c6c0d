// MT19937 with its standard block regeneration and tempering.
#include "orvi/core/random.h"

#include "orvi/core/lock.h"

namespace {

constexpr int kN = 624;
constexpr int kM = 397;

struct State {
  std::uint32_t words[kN];
  int next = kN + 1;  // unseeded: the first draw seeds with 5489
};

State& GetState() {
  static State state;
  return state;
}

void SeedState(State& s, std::uint32_t seed) {
  s.words[0] = seed;
  for (int i = 1; i < kN; ++i) {
    std::uint32_t prev = s.words[i - 1];
    s.words[i] = 1812433253u * (prev ^ (prev >> 30)) + static_cast<std::uint32_t>(i);
  }
  s.next = kN;
}

void Regenerate(State& s) {
  constexpr std::uint32_t kUpper = 0x80000000u;
  constexpr std::uint32_t kLower = 0x7FFFFFFFu;
  constexpr std::uint32_t kMatrix = 0x9908B0DFu;
  for (int i = 0; i < kN; ++i) {
    std::uint32_t y = (s.words[i] & kUpper) | (s.words[(i + 1) % kN] & kLower);
    s.words[i] = s.words[(i + kM) % kN] ^ (y >> 1) ^ ((y & 1) ? kMatrix : 0u);
  }
  s.next = 0;
}

}  // namespace

CLock& OrviRandom::Lock() {
  static CLock lock;
  return lock;
}

void OrviRandom::Seed(std::uint32_t seed) {
  CLockScope scope(Lock());
  SeedState(GetState(), seed);
}

std::uint32_t OrviRandom::Next() {
  State& s = GetState();
  if (s.next > kN) SeedState(s, 5489u);
  if (s.next >= kN) Regenerate(s);
  std::uint32_t y = s.words[s.next++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

int OrviRandom::GetRange(int min, int max) {
  // Below min there is no range (the span would be 0): no draw is taken.
  if (max < min) return min;
  CLockScope scope(Lock());
  // The span in 64 bits: max - min + 1 overflows an int for wide ranges.
  std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(max) - min) + 1;
  std::uint64_t draw = Next() >> 1;
  return static_cast<int>(static_cast<std::int64_t>(min) + static_cast<std::int64_t>(draw % span));
}
