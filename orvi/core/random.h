// OrviRandom: the engine's Mersenne Twister (MT19937).
#pragma once

#include <cstdint>

class CLock;

class OrviRandom {
 public:
  // The standard initialisation; the next draw regenerates the block.
  static void Seed(std::uint32_t seed);
  // The next output; takes no lock of its own (callers hold the lock or are
  // alone on the main thread).
  static std::uint32_t Next();
  // min + (Next() >> 1) mod (max - min + 1), under the lock; min when max
  // is below min.
  static int GetRange(int min, int max);

  static CLock& Lock();
};
