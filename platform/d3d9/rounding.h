// Rounding of the rasteriser's set-up, inline: the library's calls cost
// more than the arithmetic around them.
#pragma once

#include <cstdint>

namespace platform::d3d9 {

// std::llround's rounding (halves away from zero) for |v| < 2^62: the
// truncation is exact and so is the fraction it leaves.
inline std::int64_t RoundHalfAway(double v) {
  const std::int64_t i = static_cast<std::int64_t>(v);
  const double f = v - static_cast<double>(i);
  // Without branches: which side of one half the fraction lies is a coin toss.
  return i + static_cast<std::int64_t>(f >= 0.5) - static_cast<std::int64_t>(f <= -0.5);
}

}  // namespace platform::d3d9
