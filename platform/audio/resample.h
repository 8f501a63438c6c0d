// The mixer's resampler for 16-bit stereo at another rate: each output frame
// is its source frame plus the step to the next frame times the position's
// fraction, in whole samples, then scaled by the side's gain:
//   idx = pos >> 32, frac = (pos >> 16) & 0xFFFF,
//   v = s[idx] + (((s[idx + 1] - s[idx]) * frac) >> 16)   (33-bit product),
//   acc += (v * gain) >> 16                               (gain 0..65536).
// Every kernel gives these sums to the bit.
#pragma once

#include <cstdint>

namespace platform::audio {

// Adds `frames` frames to `acc` (left, right, left ...), from the source
// position `*pos` (frames, 32.32 fixed point) on by `step` per frame, and
// leaves `*pos` after the last. `src` holds `total` frames; the caller makes
// sure that every frame visited has its successor inside:
// (*pos + (frames - 1) * step) >> 32 < total - 1.
void AddResampledStereo16(std::int32_t* acc, const std::int16_t* src, std::uint64_t total,
                          std::uint64_t* pos, std::uint64_t step, int frames, std::int32_t gainL,
                          std::int32_t gainR);

// How the sums are made: one frame at a time, four with SSE2, eight with
// AVX2 (frames gathered by permutes where the step is at most two frames).
enum class ResampleKernel { kScalar, kSse2, kAvx2 };

// Whether this processor runs the kernel (kScalar always).
bool ResampleKernelAvailable(ResampleKernel kernel);
// The kernel used from now on (the fastest available at start); an
// unavailable one is refused and the current one kept. Returns the kernel
// in use before. For tests and benchmarks.
ResampleKernel UseResampleKernel(ResampleKernel kernel);

}  // namespace platform::audio
