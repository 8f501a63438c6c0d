// Resampling kernels. The vector kernels interpolate in 16-bit lanes with
// whole-word arithmetic that gives the scalar result exactly:
//   with w the fraction as an unsigned word, the true sum
//   T = s0 * 65536 + s1 * w - s0 * w fits in 32 bits (it is 65536 times a
//   point between s0 and s1), so v = T >> 16 is
//   s0 + hi(s1 * w) - hi(s0 * w) - (lo(s1 * w) <u lo(s0 * w) ? 1 : 0),
//   where hi/lo are the words of the 32-bit products. The signed high word
//   of s * w with w >= 32768 is the high word of s * (w - 65536) plus s.
// The gain is applied the same way: (v * g) >> 16 is hi(v * g).
#include "audio/resample.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#define MIX_X86 1
#include <immintrin.h>
#endif

namespace platform::audio {
namespace {

inline std::int32_t Lerp(std::int32_t difference, std::int32_t frac) {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(difference) * frac) >> 16);
}

void ScalarFrames(std::int32_t* acc, const std::int16_t* src, std::uint64_t* pos, std::uint64_t step,
                  int frames, std::int32_t gl, std::int32_t gr) {
  std::uint64_t p = *pos;
  for (int k = 0; k < frames; ++k) {
    const std::int16_t* a = src + (p >> 32) * 2;
    std::int32_t frac = static_cast<std::int32_t>((p >> 16) & 0xFFFF);
    std::int32_t l = a[0] + Lerp(a[2] - a[0], frac);
    std::int32_t r = a[1] + Lerp(a[3] - a[1], frac);
    acc[2 * k] += (l * gl) >> 16;
    acc[2 * k + 1] += (r * gr) >> 16;
    p += step;
  }
  *pos = p;
}

void Scalar(std::int32_t* acc, const std::int16_t* src, std::uint64_t, std::uint64_t* pos, std::uint64_t step,
            int frames, std::int32_t gl, std::int32_t gr) {
  ScalarFrames(acc, src, pos, step, frames, gl, gr);
}

#if MIX_X86
// The source is read this far ahead (a mix moves through many buffers, too
// many at once for the processor to follow them all by itself).
constexpr int kPrefetchFrames = 128;

// The gain as a word, and the mask that adds the sample back for gains of
// 32768 and more.
inline std::uint16_t GainWord(std::int32_t g) { return static_cast<std::uint16_t>(g & 0xFFFF); }
inline std::uint16_t GainPlus(std::int32_t g) { return g >= 32768 ? 0xFFFF : 0; }
inline int PairOf(std::uint16_t left, std::uint16_t right) {
  return static_cast<int>(static_cast<std::uint32_t>(left) | (static_cast<std::uint32_t>(right) << 16));
}

// Interpolates 8 samples: s0 and s1 the samples and their successors, w the
// fractions as words.
inline __m128i Interpolate(__m128i s0, __m128i s1, __m128i w) {
  const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
  __m128i high = _mm_sub_epi16(_mm_mulhi_epi16(s1, w), _mm_mulhi_epi16(s0, w));
  __m128i fix = _mm_and_si128(_mm_sub_epi16(s1, s0), _mm_srai_epi16(w, 15));
  __m128i borrow = _mm_cmpgt_epi16(_mm_xor_si128(_mm_mullo_epi16(s0, w), sign),
                                   _mm_xor_si128(_mm_mullo_epi16(s1, w), sign));
  return _mm_add_epi16(_mm_add_epi16(s0, high), _mm_add_epi16(fix, borrow));
}

void Sse2(std::int32_t* acc, const std::int16_t* src, std::uint64_t, std::uint64_t* pos, std::uint64_t step,
          int frames, std::int32_t gl, std::int32_t gr) {
  const __m128i gains = _mm_set1_epi32(PairOf(GainWord(gl), GainWord(gr)));
  const __m128i plus = _mm_set1_epi32(PairOf(GainPlus(gl), GainPlus(gr)));
  std::uint64_t p = *pos;
  const auto s = static_cast<std::uint32_t>(step);
  // The low halves of four positions; their high words are the fractions.
  __m128i low = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(p))),
                              _mm_set_epi32(static_cast<int>(3 * s), static_cast<int>(2 * s), static_cast<int>(s), 0));
  const __m128i low4 = _mm_set1_epi32(static_cast<int>(4 * s));
  int k = 0;
  for (; k + 4 <= frames; k += 4) {
    // Each load: a frame and its successor (left, right, left, right).
    _mm_prefetch(reinterpret_cast<const char*>(src + ((p >> 32) + kPrefetchFrames) * 2), _MM_HINT_T0);
    __m128i q0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (p >> 32) * 2));
    __m128i q1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + ((p + step) >> 32) * 2));
    __m128i q2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + ((p + 2 * step) >> 32) * 2));
    __m128i q3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + ((p + 3 * step) >> 32) * 2));
    p += 4 * step;
    __m128i x01 = _mm_unpacklo_epi32(q0, q1), x23 = _mm_unpacklo_epi32(q2, q3);
    __m128i s0 = _mm_unpacklo_epi64(x01, x23), s1 = _mm_unpackhi_epi64(x01, x23);
    __m128i w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(low, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
    low = _mm_add_epi32(low, low4);
    __m128i v = Interpolate(s0, s1, w);
    __m128i scaled = _mm_add_epi16(_mm_mulhi_epi16(v, gains), _mm_and_si128(v, plus));
    __m128i sign = _mm_srai_epi16(scaled, 15);
    __m128i* out = reinterpret_cast<__m128i*>(acc + 2 * k);
    _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi16(scaled, sign)));
    _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_loadu_si128(out + 1), _mm_unpackhi_epi16(scaled, sign)));
  }
  *pos = p;
  ScalarFrames(acc + 2 * k, src, pos, step, frames - k, gl, gr);
}

__attribute__((target("avx2"))) inline __m256i Interpolate8(__m256i s0, __m256i s1, __m256i w) {
  const __m256i sign = _mm256_set1_epi16(static_cast<short>(0x8000));
  __m256i high = _mm256_sub_epi16(_mm256_mulhi_epi16(s1, w), _mm256_mulhi_epi16(s0, w));
  __m256i fix = _mm256_and_si256(_mm256_sub_epi16(s1, s0), _mm256_srai_epi16(w, 15));
  __m256i borrow = _mm256_cmpgt_epi16(_mm256_xor_si256(_mm256_mullo_epi16(s0, w), sign),
                                      _mm256_xor_si256(_mm256_mullo_epi16(s1, w), sign));
  return _mm256_add_epi16(_mm256_add_epi16(s0, high), _mm256_add_epi16(fix, borrow));
}

// Scales 8 interpolated frames and adds them to acc.
__attribute__((target("avx2"))) inline void AddScaled8(std::int32_t* acc, __m256i v, __m256i gains, __m256i plus) {
  __m256i scaled = _mm256_add_epi16(_mm256_mulhi_epi16(v, gains), _mm256_and_si256(v, plus));
  __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(scaled));
  __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(scaled, 1));
  auto* out = reinterpret_cast<__m256i*>(acc);
  _mm256_storeu_si256(out, _mm256_add_epi32(_mm256_loadu_si256(out), lo));
  _mm256_storeu_si256(out + 1, _mm256_add_epi32(_mm256_loadu_si256(out + 1), hi));
}

// The frames at `offsets` (0..15) of the 16 from `from`.
__attribute__((target("avx2"))) inline __m256i PickOf16(const std::int32_t* from, __m256i offsets, __m256i upper) {
  __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)), offsets);
  __m256i b = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 8)), offsets);
  return _mm256_blendv_epi8(a, b, upper);
}

__attribute__((target("avx2"))) void Avx2Frames(std::int32_t* acc, const std::int16_t* src, std::uint64_t total,
                                                std::uint64_t* pos, std::uint64_t step, int frames,
                                                std::int32_t gl, std::int32_t gr) {
  const __m256i gains = _mm256_set1_epi32(PairOf(GainWord(gl), GainWord(gr)));
  const __m256i plus = _mm256_set1_epi32(PairOf(GainPlus(gl), GainPlus(gr)));
  const auto* framesOf = reinterpret_cast<const std::int32_t*>(src);  // a stereo frame is one dword
  std::uint64_t p = *pos;
  int k = 0;
  if (step <= (1ull << 32) && total > 8) {
    // At most one frame a step: 8 output frames read inside the 9 source
    // frames from the first one's, two loads permuted by the offsets.
    // Positions in 64-bit lanes, ordered so that one shuffle of the two
    // vectors gives the 8 high (and the 8 low) halves in order.
    const std::uint64_t permuteEnd = (total - 8) << 32;  // first frame + 8 inside
    auto at = [&](int i) { return static_cast<long long>(p + static_cast<std::uint64_t>(i) * step); };
    __m256i pa = _mm256_set_epi64x(at(5), at(4), at(1), at(0));
    __m256i pb = _mm256_set_epi64x(at(7), at(6), at(3), at(2));
    const __m256i step8 = _mm256_set1_epi64x(static_cast<long long>(8 * step));
    for (; k + 8 <= frames && p < permuteEnd; k += 8) {
      __m256 fa = _mm256_castsi256_ps(pa), fb = _mm256_castsi256_ps(pb);
      __m256i whole = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
      __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
      pa = _mm256_add_epi64(pa, step8);
      pb = _mm256_add_epi64(pb, step8);
      __m256i offsets = _mm256_sub_epi32(whole, _mm256_broadcastd_epi32(_mm256_castsi256_si128(whole)));
      const std::int32_t* first = framesOf + (p >> 32);
      _mm_prefetch(reinterpret_cast<const char*>(first + kPrefetchFrames), _MM_HINT_T0);
      p += 8 * step;
      __m256i s0 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first)), offsets);
      __m256i s1 = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + 1)), offsets);
      __m256i w = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(low, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
      AddScaled8(acc + 2 * k, Interpolate8(s0, s1, w), gains, plus);
    }
  }
  if (step > (1ull << 32) && step <= (2ull << 32) && total > 16) {
    // One to two frames a step: inside the 17 source frames from the first
    // one's, four loads, each pair permuted and blended.
    const std::uint64_t permuteEnd = (total - 16) << 32;  // first frame + 16 inside
    auto at = [&](int i) { return static_cast<long long>(p + static_cast<std::uint64_t>(i) * step); };
    __m256i pa = _mm256_set_epi64x(at(5), at(4), at(1), at(0));
    __m256i pb = _mm256_set_epi64x(at(7), at(6), at(3), at(2));
    const __m256i step8 = _mm256_set1_epi64x(static_cast<long long>(8 * step));
    const __m256i seven = _mm256_set1_epi32(7);
    for (; k + 8 <= frames && p < permuteEnd; k += 8) {
      __m256 fa = _mm256_castsi256_ps(pa), fb = _mm256_castsi256_ps(pb);
      __m256i whole = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
      __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
      pa = _mm256_add_epi64(pa, step8);
      pb = _mm256_add_epi64(pb, step8);
      __m256i offsets = _mm256_sub_epi32(whole, _mm256_broadcastd_epi32(_mm256_castsi256_si128(whole)));
      __m256i upper = _mm256_cmpgt_epi32(offsets, seven);  // from the second eight (the index's low 3 bits pick)
      const std::int32_t* first = framesOf + (p >> 32);
      _mm_prefetch(reinterpret_cast<const char*>(first + 2 * kPrefetchFrames), _MM_HINT_T0);
      p += 8 * step;
      __m256i s0 = PickOf16(first, offsets, upper), s1 = PickOf16(first + 1, offsets, upper);
      __m256i w = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(low, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
      AddScaled8(acc + 2 * k, Interpolate8(s0, s1, w), gains, plus);
    }
  }
  {
    // Any step: each frame and its successor loaded apart.
    const auto s = static_cast<std::uint32_t>(step);
    __m256i low = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(p))),
        _mm256_set_epi32(static_cast<int>(7 * s), static_cast<int>(6 * s), static_cast<int>(5 * s),
                         static_cast<int>(4 * s), static_cast<int>(3 * s), static_cast<int>(2 * s),
                         static_cast<int>(s), 0));
    const __m256i low8 = _mm256_set1_epi32(static_cast<int>(8 * s));
    for (; k + 8 <= frames; k += 8) {
      __m128i q[8];
      _mm_prefetch(reinterpret_cast<const char*>(framesOf + (p >> 32) + 2 * kPrefetchFrames), _MM_HINT_T0);
      for (int i = 0; i < 8; ++i) {
        q[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(framesOf + (p >> 32)));
        p += step;
      }
      __m256i x01 = _mm256_set_m128i(_mm_unpacklo_epi32(q[4], q[5]), _mm_unpacklo_epi32(q[0], q[1]));
      __m256i x23 = _mm256_set_m128i(_mm_unpacklo_epi32(q[6], q[7]), _mm_unpacklo_epi32(q[2], q[3]));
      __m256i s0 = _mm256_unpacklo_epi64(x01, x23), s1 = _mm256_unpackhi_epi64(x01, x23);
      __m256i w = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(low, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
      low = _mm256_add_epi32(low, low8);
      AddScaled8(acc + 2 * k, Interpolate8(s0, s1, w), gains, plus);
    }
  }
  // Legacy SSE code follows: leave the upper halves clean.
  _mm256_zeroupper();
  *pos = p;
  ScalarFrames(acc + 2 * k, src, pos, step, frames - k, gl, gr);
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
#endif

using Kernel = void (*)(std::int32_t*, const std::int16_t*, std::uint64_t, std::uint64_t*, std::uint64_t, int,
                        std::int32_t, std::int32_t);

Kernel KernelOf(ResampleKernel kernel) {
  switch (kernel) {
#if MIX_X86
    case ResampleKernel::kSse2: return &Sse2;
    case ResampleKernel::kAvx2: return &Avx2Frames;
#endif
    default: return &Scalar;
  }
}

ResampleKernel Fastest() {
#if MIX_X86
  return HasAvx2() ? ResampleKernel::kAvx2 : ResampleKernel::kSse2;
#else
  return ResampleKernel::kScalar;
#endif
}

struct Choice {
  std::atomic<ResampleKernel> kernel{Fastest()};
  std::atomic<Kernel> run{KernelOf(kernel.load())};
};
Choice& Chosen() {
  static Choice choice;
  return choice;
}

}  // namespace

void AddResampledStereo16(std::int32_t* acc, const std::int16_t* src, std::uint64_t total, std::uint64_t* pos,
                          std::uint64_t step, int frames, std::int32_t gainL, std::int32_t gainR) {
  if (frames <= 0) return;
  Chosen().run.load(std::memory_order_relaxed)(acc, src, total, pos, step, frames, gainL, gainR);
}

bool ResampleKernelAvailable(ResampleKernel kernel) {
  switch (kernel) {
    case ResampleKernel::kScalar: return true;
#if MIX_X86
    case ResampleKernel::kSse2: return true;
    case ResampleKernel::kAvx2: return HasAvx2();
#endif
    default: return false;
  }
}

ResampleKernel UseResampleKernel(ResampleKernel kernel) {
  Choice& c = Chosen();
  ResampleKernel before = c.kernel.load();
  if (!ResampleKernelAvailable(kernel)) return before;
  c.kernel = kernel;
  c.run = KernelOf(kernel);
  return before;
}

}  // namespace platform::audio
