// The resampling kernels against the interpolation written out in 64-bit
// arithmetic: random sources full of full-scale samples, steps from a
// sliver of a frame to several frames (one frame exactly among them),
// fractional start positions, gains at their edges, runs of every length
// up to the end of short buffers. Every kernel the processor runs, sum for
// sum and position for position.
#include "platform/audio/resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using platform::audio::ResampleKernel;

std::int16_t RandomSample(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return -32768;
    case 1: return 32767;
    default: return static_cast<std::int16_t>(rng());
  }
}

// The arithmetic the kernels promise, one frame at a time in 64 bits.
void Expected(std::vector<std::int32_t>& acc, const std::vector<std::int16_t>& src, std::uint64_t* pos,
              std::uint64_t step, int frames, std::int32_t gl, std::int32_t gr) {
  for (int k = 0; k < frames; ++k) {
    std::uint64_t idx = *pos >> 32;
    std::int64_t frac = static_cast<std::int64_t>((*pos >> 16) & 0xFFFF);
    for (int side = 0; side < 2; ++side) {
      std::int64_t a = src[2 * idx + side], b = src[2 * idx + 2 + side];
      std::int64_t v = a + (((b - a) * frac) >> 16);
      acc[2 * k + side] += static_cast<std::int32_t>((v * (side ? gr : gl)) >> 16);
    }
    *pos += step;
  }
}

struct KernelChoice {
  ResampleKernel before;
  explicit KernelChoice(ResampleKernel k) : before(platform::audio::UseResampleKernel(k)) {}
  ~KernelChoice() { platform::audio::UseResampleKernel(before); }
};

TEST(ResampleKernels, EveryKernelGivesTheInterpolatedSumsExactly) {
  std::mt19937 rng(19);
  const std::int32_t edgeGains[] = {0, 1, 255, 32767, 32768, 32769, 65535, 65536};
  const std::uint64_t edgeSteps[] = {1ull << 32, (1ull << 32) - 1, (1ull << 32) + 1, 1ull << 31,
                                     (22050ull << 32) / 44100, (48000ull << 32) / 44100, 3ull << 31, 1};
  int kernels = 0;
  for (ResampleKernel kernel : {ResampleKernel::kScalar, ResampleKernel::kSse2, ResampleKernel::kAvx2}) {
    if (!platform::audio::ResampleKernelAvailable(kernel)) continue;
    ++kernels;
    KernelChoice use(kernel);
    for (int t = 0; t < 3000; ++t) {
      // Short buffers put the end (and the last full window) inside the run.
      const std::uint64_t total = t % 3 == 0 ? 2 + rng() % 20 : 2 + rng() % 3000;
      std::vector<std::int16_t> src(2 * total);
      for (auto& s : src) s = RandomSample(rng);
      const std::uint64_t step = t % 4 == 0 ? edgeSteps[rng() % 8]
                                            : ((static_cast<std::uint64_t>(rng() % 200000 + 1) << 32) | rng()) / 44100;
      const std::int32_t gl = t % 2 ? edgeGains[rng() % 8] : static_cast<std::int32_t>(rng() % 65537);
      const std::int32_t gr = t % 3 ? edgeGains[rng() % 8] : static_cast<std::int32_t>(rng() % 65537);
      std::uint64_t start = (static_cast<std::uint64_t>(rng() % (total - 1)) << 32) | rng();
      if (t % 5 == 0) start &= ~0xFFFFFFFFull;  // whole frames
      // As many frames as keep every successor inside.
      const std::uint64_t room = (((total - 1) << 32) - start - 1) / step + 1;
      const int frames = static_cast<int>(std::min<std::uint64_t>(room, rng() % 400));
      std::vector<std::int32_t> want(2 * static_cast<std::size_t>(frames) + 8), got(want.size());
      for (std::size_t i = 0; i < want.size(); ++i) want[i] = got[i] = static_cast<std::int32_t>(rng() % 200001) - 100000;
      std::uint64_t wantPos = start, gotPos = start;
      Expected(want, src, &wantPos, step, frames, gl, gr);
      platform::audio::AddResampledStereo16(got.data(), src.data(), total, &gotPos, step, frames, gl, gr);
      ASSERT_EQ(got, want) << "kernel " << static_cast<int>(kernel) << " case " << t << " total " << total
                           << " step " << step << " start " << start << " frames " << frames << " gains " << gl
                           << " " << gr;
      ASSERT_EQ(gotPos, wantPos) << "kernel " << static_cast<int>(kernel) << " case " << t;
    }
  }
  EXPECT_GE(kernels, 1);
}

TEST(ResampleKernels, OnlyAvailableKernelsAreTaken) {
  ResampleKernel first = platform::audio::UseResampleKernel(ResampleKernel::kScalar);
  EXPECT_TRUE(platform::audio::ResampleKernelAvailable(first));
  EXPECT_EQ(platform::audio::UseResampleKernel(first), ResampleKernel::kScalar);
  if (!platform::audio::ResampleKernelAvailable(ResampleKernel::kAvx2)) {
    EXPECT_EQ(platform::audio::UseResampleKernel(ResampleKernel::kAvx2), first);
    EXPECT_EQ(platform::audio::UseResampleKernel(first), first);
  }
}

}  // namespace
