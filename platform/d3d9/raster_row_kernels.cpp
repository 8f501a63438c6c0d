// Row kernels: texel rows copied or blended one to one (rows and whole rectangles), and scaled rows.
#include "d3d9/raster_internal.h"

#include <type_traits>

namespace platform::d3d9::raster {

#if defined(__SSE2__)
// ---- one-to-one rows -------------------------------------------------------------------
// Texel rows read one to one onto target rows: an opaque copy, the source-alpha
// blend of the texels' own alpha, and the same blend by one constant alpha
// (texels without alpha times a diffuse alpha). Bytes as SpanFastRow's.

#if defined(__GNUC__) && defined(__x86_64__)
// OrCopySse2 in 32-byte steps where the processor has them (checked once).
__attribute__((target("avx2"))) void OrCopyAvx2(u32* out, const u32* in, std::size_t n, u32 forced) {
  const __m256i f = _mm256_set1_epi32(static_cast<int>(forced));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(a, f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_or_si256(b, f));
  }
  for (; i < n; ++i) out[i] = in[i] | forced;
}
bool g_avx2 = __builtin_cpu_supports("avx2");
#endif

// Texels copied where their alpha passes the alpha test, the target left
// where it fails (a colour key drawn by an alpha test without a blend):
// `alphaOr` forced into the texels before the test, `forced` into the
// pixels written. `lt`, `eq`, `gt`: all ones where the test passes an
// alpha below, equal to or above `ref`.
namespace {
struct AlphaTestMasks {
  u32 lt, eq, gt;
};
inline AlphaTestMasks MasksOf(DWORD func) {
  switch (func) {
    case D3DCMP_NEVER: return {0, 0, 0};
    case D3DCMP_LESS: return {~0u, 0, 0};
    case D3DCMP_EQUAL: return {0, ~0u, 0};
    case D3DCMP_LESSEQUAL: return {~0u, ~0u, 0};
    case D3DCMP_GREATER: return {0, 0, ~0u};
    case D3DCMP_NOTEQUAL: return {~0u, 0, ~0u};
    case D3DCMP_GREATEREQUAL: return {0, ~0u, ~0u};
    default: return {~0u, ~0u, ~0u};
  }
}
}  // namespace
void KeyedCopySse2(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced, DWORD func, u32 ref) {
  const AlphaTestMasks m = MasksOf(func);
  const __m128i lt = _mm_set1_epi32(static_cast<int>(m.lt)), eq = _mm_set1_epi32(static_cast<int>(m.eq)),
                gt = _mm_set1_epi32(static_cast<int>(m.gt));
  const __m128i refV = _mm_set1_epi32(static_cast<int>(ref)), alphaOrV = _mm_set1_epi32(static_cast<int>(alphaOr)),
                forcedV = _mm_set1_epi32(static_cast<int>(forced));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i src = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), alphaOrV);
    const __m128i a = _mm_srli_epi32(src, 24);
    const __m128i pass = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(refV, a), lt),
                                                   _mm_and_si128(_mm_cmpeq_epi32(a, refV), eq)),
                                      _mm_and_si128(_mm_cmpgt_epi32(a, refV), gt));
    const int mask = _mm_movemask_epi8(pass);
    if (mask == 0) continue;
    const __m128i px = _mm_or_si128(src, forcedV);
    if (mask == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), px);
      continue;
    }
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_and_si128(pass, px), _mm_andnot_si128(pass, dst)));
  }
  for (; i < n; ++i) {
    const u32 src = in[i] | alphaOr;
    if (Compare(func, src >> 24, ref)) out[i] = src | forced;
  }
}
#if defined(__GNUC__) && defined(__x86_64__)
// Where the alpha test passes for eight texels (alphaOr forced in first):
// all ones where the alpha is below `ref` and `lt` is set, and so on.
__attribute__((target("avx2"), always_inline)) inline __m256i AlphaPassAvx2(__m256i src, __m256i ref, __m256i lt,
                                                                           __m256i eq, __m256i gt) {
  const __m256i a = _mm256_srli_epi32(src, 24);
  return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(ref, a), lt),
                                         _mm256_and_si256(_mm256_cmpeq_epi32(a, ref), eq)),
                         _mm256_and_si256(_mm256_cmpgt_epi32(a, ref), gt));
}
__attribute__((target("avx2"))) void KeyedCopyAvx2(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced,
                                                   DWORD func, u32 ref) {
  const AlphaTestMasks m = MasksOf(func);
  const __m256i lt = _mm256_set1_epi32(static_cast<int>(m.lt)), eq = _mm256_set1_epi32(static_cast<int>(m.eq)),
                gt = _mm256_set1_epi32(static_cast<int>(m.gt));
  const __m256i refV = _mm256_set1_epi32(static_cast<int>(ref)),
                alphaOrV = _mm256_set1_epi32(static_cast<int>(alphaOr)),
                forcedV = _mm256_set1_epi32(static_cast<int>(forced));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i src = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), alphaOrV);
    const __m256i pass = AlphaPassAvx2(src, refV, lt, eq, gt);
    const int mask = _mm256_movemask_epi8(pass);
    if (mask == 0) continue;
    const __m256i px = _mm256_or_si256(src, forcedV);
    if (mask == -1) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), px);
      continue;
    }
    const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_blendv_epi8(dst, px, pass));
  }
  if (i < n) KeyedCopySse2(out + i, in + i, n - i, alphaOr, forced, func, ref);
}
#endif

namespace {

// round(v / 255) in each 16-bit lane, v <= 65025: (x + (x >> 8)) >> 8 of
// x = v + 128, which is x * 257 >> 16.
inline __m128i Round255(__m128i v) {
  return _mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(128)), _mm_set1_epi16(0x0101));
}

// The source-alpha blend of one pixel (straight alpha): the generic
// DivRound255(s * a + d * (255 - a)) of every channel; `forced` is the
// alpha an X8R8G8B8 target reads and stores.
inline u32 OverPixel(u32 src, u32 dst, u32 forced) {
  const u32 a = src >> 24;
  return Gather(RoundLanes(Spread(src) * a + Spread(dst | forced) * (255 - a))) | forced;
}

}  // namespace

// Texels over the target by their own alpha (`alphaOr` forced into them).
void OverRowSse2(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const __m128i alphaOrV = _mm_set1_epi32(static_cast<int>(alphaOr));
  const u32 forced = xrgb ? 0xff000000u : 0u;
  const __m128i forcedV = _mm_set1_epi32(static_cast<int>(forced));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i src = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)), alphaOrV);
    const __m128i a = _mm_and_si128(src, opaque);
    // Four opaque texels replace the target, four clear ones leave it (an
    // X8R8G8B8 target reads and keeps alpha 255).
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, opaque)) == 0xffff) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), src);
      continue;
    }
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xffff) {
      if (xrgb && _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(dst, opaque), opaque)) != 0xffff)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(dst, opaque));
      continue;
    }
    const __m128i d = _mm_or_si128(dst, forcedV);
    const __m128i slo = _mm_unpacklo_epi8(src, zero), shi = _mm_unpackhi_epi8(src, zero);
    const __m128i alo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(slo, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i ahi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(shi, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i vlo = _mm_add_epi16(_mm_mullo_epi16(slo, alo),
                                      _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, alo)));
    const __m128i vhi = _mm_add_epi16(_mm_mullo_epi16(shi, ahi),
                                      _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, ahi)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_packus_epi16(Round255(vlo), Round255(vhi)), forcedV));
  }
  for (; i < n; ++i) out[i] = OverPixel(run[i] | alphaOr, out[i], forced);
}

// Texels without alpha over the target by the constant alpha `a` (their
// alpha channel is a, as MODULATE of 255 by the diffuse alpha gives).
void OverRowConstSse2(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i av = _mm_set1_epi16(static_cast<short>(a)), iav = _mm_set1_epi16(static_cast<short>(255 - a));
  const __m128i colour = _mm_set1_epi32(0x00ffffff), alphaV = _mm_set1_epi32(static_cast<int>(a << 24));
  const u32 forced = xrgb ? 0xff000000u : 0u;
  const __m128i forcedV = _mm_set1_epi32(static_cast<int>(forced));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i src =
        _mm_or_si128(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + i)), colour), alphaV);
    const __m128i d = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)), forcedV);
    const __m128i vlo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(src, zero), av),
                                      _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), iav));
    const __m128i vhi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(src, zero), av),
                                      _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), iav));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_packus_epi16(Round255(vlo), Round255(vhi)), forcedV));
  }
  for (; i < n; ++i) out[i] = OverPixel((run[i] & 0x00ffffffu) | (a << 24), out[i], forced);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same two blends eight pixels at a time where the processor has AVX2
// (each 128-bit half unpacked, multiplied and packed as the SSE2 forms do);
// the last pixels through those.
namespace {
__attribute__((target("avx2"))) inline __m256i Round255Avx2(__m256i v) {
  return _mm256_mulhi_epu16(_mm256_add_epi16(v, _mm256_set1_epi16(128)), _mm256_set1_epi16(0x0101));
}
// Eight texels over eight target pixels by the texels' own alpha: opaque
// groups stored, clear ones left (an X8R8G8B8 target's alpha set), the rest
// blended. `k`: the constants, made once a row or a rectangle.
struct OverConstsAvx2 {
  __m256i zero, full, opaque, alphaOr, forced, spread;
};
__attribute__((target("avx2"))) inline OverConstsAvx2 OverConstants(u32 alphaOr, bool xrgb) {
  // The alpha word of each pixel into its four lanes.
  return {_mm256_setzero_si256(),
          _mm256_set1_epi16(255),
          _mm256_set1_epi32(static_cast<int>(0xff000000u)),
          _mm256_set1_epi32(static_cast<int>(alphaOr)),
          _mm256_set1_epi32(static_cast<int>(xrgb ? 0xff000000u : 0u)),
          _mm256_setr_epi8(6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14, 15, 14, 15, 14, 15, 6, 7, 6, 7, 6, 7, 6, 7, 14, 15, 14,
                           15, 14, 15, 14, 15)};
}
// Eight texels `src` over eight target pixels `d` (their forced alpha set)
// by the texels' alpha.
__attribute__((target("avx2"), always_inline)) inline __m256i OverBlendAvx2(__m256i src, __m256i d,
                                                                           const OverConstsAvx2& k) {
  const __m256i slo = _mm256_unpacklo_epi8(src, k.zero), shi = _mm256_unpackhi_epi8(src, k.zero);
  const __m256i alo = _mm256_shuffle_epi8(slo, k.spread), ahi = _mm256_shuffle_epi8(shi, k.spread);
  const __m256i dlo = _mm256_unpacklo_epi8(d, k.zero), dhi = _mm256_unpackhi_epi8(d, k.zero);
  const __m256i vlo =
      _mm256_add_epi16(_mm256_mullo_epi16(slo, alo), _mm256_mullo_epi16(dlo, _mm256_sub_epi16(k.full, alo)));
  const __m256i vhi =
      _mm256_add_epi16(_mm256_mullo_epi16(shi, ahi), _mm256_mullo_epi16(dhi, _mm256_sub_epi16(k.full, ahi)));
  return _mm256_or_si256(_mm256_packus_epi16(Round255Avx2(vlo), Round255Avx2(vhi)), k.forced);
}
__attribute__((target("avx2"), always_inline)) inline void OverGroupAvx2(u32* out, const u32* run,
                                                                        const OverConstsAvx2& k, bool xrgb) {
  const __m256i src = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run)), k.alphaOr);
  const __m256i a = _mm256_and_si256(src, k.opaque);
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(a, k.opaque)) == -1) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), src);
    return;
  }
  const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
  if (_mm256_testz_si256(a, a)) {
    if (xrgb && !_mm256_testc_si256(dst, k.opaque))
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_or_si256(dst, k.opaque));
    return;
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), OverBlendAvx2(src, _mm256_or_si256(dst, k.forced), k));
}
// The last n < 8 pixels of a row blended as one masked group (the blend's
// result for opaque and clear texels is the short cuts' own).
__attribute__((target("avx2"), always_inline)) inline void OverTailAvx2(u32* out, const u32* run, __m256i mask,
                                                                       const OverConstsAvx2& k) {
  const __m256i src = _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(run), mask), k.alphaOr);
  const __m256i d = _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(out), mask), k.forced);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(out), mask, OverBlendAvx2(src, d, k));
}
}  // namespace
__attribute__((target("avx2"))) void OverRowAvx2(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  const OverConstsAvx2 k = OverConstants(alphaOr, xrgb);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) OverGroupAvx2(out + i, run + i, k, xrgb);
  if (i < n) {
    const __m256i tail = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    OverTailAvx2(out + i, run + i, tail, k);
  }
}
__attribute__((target("avx2"))) void OverRowConstAvx2(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i av = _mm256_set1_epi16(static_cast<short>(a)), iav = _mm256_set1_epi16(static_cast<short>(255 - a));
  const __m256i colour = _mm256_set1_epi32(0x00ffffff), alphaV = _mm256_set1_epi32(static_cast<int>(a << 24));
  const __m256i forcedV = _mm256_set1_epi32(static_cast<int>(xrgb ? 0xff000000u : 0u));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i src = _mm256_or_si256(
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + i)), colour), alphaV);
    const __m256i d = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i)), forcedV);
    const __m256i vlo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(src, zero), av),
                                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), iav));
    const __m256i vhi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(src, zero), av),
                                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), iav));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_or_si256(_mm256_packus_epi16(Round255Avx2(vlo), Round255Avx2(vhi)), forcedV));
  }
  if (i < n) OverRowConstSse2(out + i, run + i, n - i, a, xrgb);
}

// ---- one-to-one rectangles -------------------------------------------------------------
namespace {
// The texel-alpha blend of a whole rectangle in one call, without a call
// or the constants' set-up per row (sprites' rows are short); everything
// the rows need is held in locals (the stores may alias any memory).
template <bool kXrgb, bool kTail>
__attribute__((target("avx2"))) void OverTexelAlphaRectAvx2(const RectRows& r, const RowParams& p) {
  const OverConstsAvx2 k = OverConstants(p.alphaOr, kXrgb);
  const std::size_t n = r.n, rows = r.rows, outPitch = r.outPitch, inPitch = r.inPitch;
  const std::size_t groups = n & ~static_cast<std::size_t>(7);
  const __m256i tail =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - groups)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  if (rows == 0 || (!kTail && groups == 0)) return;
  std::uint8_t* out = r.out;
  const u32* in = r.in;
  // One loop over the rectangle's groups (the rows' loop inside it kept
  // GCC from holding the constants in registers).
  std::size_t y = rows, i = 0;
  for (;;) {
    if (kTail && i == groups) {
      OverTailAvx2(reinterpret_cast<u32*>(out) + groups, in + groups, tail, k);
    } else {
      OverGroupAvx2(reinterpret_cast<u32*>(out) + i, in + i, k, kXrgb);
      i += 8;
      if (kTail || i < groups) continue;
    }
    if (--y == 0) break;
    i = 0, out += outPitch, in += inPitch;
  }
}
}  // namespace
// Rows of whole groups (sprites' widths) go without the tail's test.
template <bool kXrgb>
__attribute__((target("avx2"))) void OverTexelAlphaRectAvx2(const RectRows& r, const RowParams& p) {
  if (r.n % 8 == 0) OverTexelAlphaRectAvx2<kXrgb, false>(r, p);
  else OverTexelAlphaRectAvx2<kXrgb, true>(r, p);
}
template void OverTexelAlphaRectAvx2<false>(const RectRows& r, const RowParams& p);
template void OverTexelAlphaRectAvx2<true>(const RectRows& r, const RowParams& p);

// The colour-keyed copy of a whole rectangle (KeyedCopyRow's bytes): the
// test's masks and constants made once, each row's last n % 8 texels one
// masked group, so that glyph-sized rows cost no call and no set-up each.
__attribute__((target("avx2"))) void KeyedCopyRectAvx2(const RectRows& r, const RowParams& p) {
  const AlphaTestMasks m = MasksOf(p.alphaFunc);
  const __m256i lt = _mm256_set1_epi32(static_cast<int>(m.lt)), eq = _mm256_set1_epi32(static_cast<int>(m.eq)),
                gt = _mm256_set1_epi32(static_cast<int>(m.gt));
  const __m256i refV = _mm256_set1_epi32(static_cast<int>(p.alphaRef)),
                alphaOrV = _mm256_set1_epi32(static_cast<int>(p.alphaOr)),
                forcedV = _mm256_set1_epi32(static_cast<int>(p.forced));
  const std::size_t n = r.n, groups = n & ~static_cast<std::size_t>(7);
  const __m256i tail =
      _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - groups)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  std::uint8_t* outRow = r.out;
  const u32* in = r.in;
  for (std::size_t y = 0; y < r.rows; ++y, outRow += r.outPitch, in += r.inPitch) {
    u32* out = reinterpret_cast<u32*>(outRow);
    // Without branches on the test's outcome: keyed texels (a glyph's
    // edges) come too irregularly for a prediction; the pixels that fail
    // are written back as they were.
    for (std::size_t i = 0; i < groups; i += 8) {
      const __m256i src = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)), alphaOrV);
      const __m256i pass = AlphaPassAvx2(src, refV, lt, eq, gt);
      const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                          _mm256_blendv_epi8(dst, _mm256_or_si256(src, forcedV), pass));
    }
    if (groups == n) continue;
    // The texels past the row's end are neither read nor written.
    const __m256i src = _mm256_or_si256(
        _mm256_maskload_epi32(reinterpret_cast<const int*>(in + groups), tail), alphaOrV);
    const __m256i pass = _mm256_and_si256(AlphaPassAvx2(src, refV, lt, eq, gt), tail);
    _mm256_maskstore_epi32(reinterpret_cast<int*>(out + groups), pass, _mm256_or_si256(src, forcedV));
  }
}
#endif
#endif

#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
// ---- scaled rows ----------------------------------------------------------------------
// Stretched and shrunk pictures read along one texture row at a constant
// step (point sampling: every column the span reads inside the texture;
// the bilinear filter: its columns clamped or wrapped at the edges as the
// sampler's): eight pixels at a time where the processor has AVX2, their
// texels fetched by the very columns SpanFastRow computes one by one (point
// sampling: (u + k du) >> 32; the bilinear filter: column and fraction of
// ((u + k du) >> 24) - 128),
// then copied or blended by their alpha under the alpha test as its groups
// do, the last group through masks. Bytes as SpanFastRow's.

namespace {

// The high (kHigh) or low halves of eight 64-bit values, `a` holding those
// of pixels 0, 1, 4, 5 and `b` those of pixels 2, 3, 6, 7, as eight 32-bit
// lanes in pixel order.
template <bool kHigh>
__attribute__((target("avx2"), always_inline)) inline __m256i Halves(__m256i a, __m256i b) {
  constexpr int kPick = kHigh ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
  return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), kPick));
}

// Bilinear2 on eight pixels' corners in 16-bit lanes (two pixels a 128-bit
// half): the same sums, each weighted pair a * (256 - f) + b * f written as
// a * 256 + (b - a) * f, one product instead of two. Every such sum lies in
// [0, 65280], so the 16-bit lanes' arithmetic modulo 2^16 gives it exactly.
__attribute__((target("avx2"), always_inline)) inline __m256i Lerp16Avx2(__m256i a, __m256i b, __m256i f) {
  return _mm256_add_epi16(_mm256_slli_epi16(a, 8), _mm256_mullo_epi16(_mm256_sub_epi16(b, a), f));
}
__attribute__((target("avx2"), always_inline)) inline __m256i Bilinear2Avx2(__m256i c00, __m256i c10, __m256i c01,
                                                                            __m256i c11, __m256i fx, __m256i fy) {
  const __m256i low = _mm256_set1_epi16(255);
  const __m256i top = Lerp16Avx2(c00, c10, fx), bot = Lerp16Avx2(c01, c11, fx);
  const __m256i m1 = Lerp16Avx2(_mm256_srli_epi16(top, 8), _mm256_srli_epi16(bot, 8), fy);
  const __m256i m2 = Lerp16Avx2(_mm256_and_si256(top, low), _mm256_and_si256(bot, low), fy);
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(m1, _mm256_srli_epi16(m2, 8)), _mm256_set1_epi16(128)),
                           8);
}

// The texels of eight columns `col` of one row. Steps below two texels keep
// eight pixels' columns (and the filter's next ones) within 16 texels of the
// first, `first`: there (`window`, those 16 inside the row) two loads and
// two permutes by the columns relative to it, `rel`; a gather otherwise,
// `lanes` picking the pixels read.
__attribute__((target("avx2"), always_inline)) inline __m256i Texels8(const u32* row, __m256i col, __m256i rel,
                                                                      int first, bool window, __m256i lanes) {
  if (window) {
    const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first));
    const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first + 8));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(w0, rel), _mm256_permutevar8x32_epi32(w1, rel),
                              _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7)));
  }
  return _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(row), col, lanes, 4);
}

// The bilinear filter's second half on eight pixels' sums of two rows
// (FilterRowAvx2's, less 32768), `w` holding 256 - fy and fy in each
// 32-bit lane: top * (256 - fy) + bottom * fy in one multiply-add of signed
// 16-bit pairs, the 32768 * 256 taken off by the sums put back with the
// rounding, then >> 16; the generic filter's very sum.
__attribute__((target("avx2"), always_inline)) inline __m256i BlendSums8(const u64* top, const u64* bottom,
                                                                        __m256i w) {
  const __m256i bias = _mm256_set1_epi32(32768 * 256 + 32768);
  auto half = [&](const u64* t, const u64* b) __attribute__((target("avx2"), always_inline)) {
    const __m256i tv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t));
    const __m256i bv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(tv, bv), w), bias);
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(tv, bv), w), bias);
    return _mm256_packus_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));  // pixels 0, 1 | 2, 3
  };
  const __m256i first = half(top, bottom), second = half(top + 4, bottom + 4);
  // Pixels 0, 1, 4, 5 | 2, 3, 6, 7 back in order.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

// Four pixels at a time: each pixel's two texels side by side (one
// permute or gather by the pair of columns), their bytes interleaved
// channel by channel, and one unsigned-by-signed multiply-add per channel:
// (255 - f) (c0 - 128) + f (c1 - 128) lies within +-32640, and adding c0
// and 128 * 255 gives c0 (256 - f) + c1 f exactly; less 32768 that is the
// product plus c0 less 128.
__attribute__((target("avx2"))) void FilterRowAvx2(u64* sums, const u32* row, const u32* ahead, int width,
                                                   const FilterColumns& c, std::size_t n) {
  const __m256i alphaOrV = _mm256_set1_epi32(static_cast<int>(c.alphaOr));
  const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                              3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i firstWide = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 0, -1, 1, -1,
                                             2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
  const __m256i signs = _mm256_set1_epi8(static_cast<char>(0x80)), k128 = _mm256_set1_epi16(128);
  const __m256i seven = _mm256_set1_epi32(7);
  const bool narrow = c.narrow;
  // Four pixels' sums from their pairs of columns relative to the first
  // column (`rel`) or absolute (`col`).
  auto four = [&](__m256i col, __m256i rel, const __m256i* window, __m256i lanes, const u64* weights)
                  __attribute__((target("avx2"), always_inline)) {
    __m256i pairs;
    if (window)
      pairs = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(window[0], rel),
                                 _mm256_permutevar8x32_epi32(window[1], rel), _mm256_cmpgt_epi32(rel, seven));
    else
      pairs = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(row), col, lanes, 4);
    pairs = _mm256_or_si256(pairs, alphaOrV);
    const __m256i texels = _mm256_xor_si256(_mm256_shuffle_epi8(pairs, interleave), signs);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_sub_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(w, texels), _mm256_shuffle_epi8(pairs, firstWide)),
                            k128);
  };
  for (std::size_t k = 0; k < n; k += 8) {
    const bool whole = k + 8 <= n;
    const int first = static_cast<int>(c.pairs[k]);
    if (ahead) __builtin_prefetch(ahead + first, 0, 3);
    const __m256i colA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.pairs + k));
    const __m256i colB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.pairs + k + 4));
    const __m256i base = _mm256_set1_epi32(first);
    // Columns wrapped at the texture's right edge never meet a window: eight
    // pixels' columns lie within 15 of the first, so a wrap among them needs
    // a first column past width - 16.
    __m256i q0, q1;
    if (narrow && first + 16 <= width) {
      const __m256i window[2] = {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + first + 8))};
      q0 = four(colA, _mm256_sub_epi32(colA, base), window, _mm256_setzero_si256(), c.weights + k);
      q1 = four(colB, _mm256_sub_epi32(colB, base), window, _mm256_setzero_si256(), c.weights + k + 4);
    } else {
      const __m256i left = _mm256_set1_epi32(static_cast<int>(std::min<std::size_t>(n - k, 8)));
      q0 = four(colA, colA, nullptr, _mm256_cmpgt_epi32(left, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)),
                c.weights + k);
      q1 = four(colB, colB, nullptr, _mm256_cmpgt_epi32(left, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7)),
                c.weights + k + 4);
    }
    if (whole) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k), q0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + k + 4), q1);
    } else {
      const __m256i left = _mm256_set1_epi64x(static_cast<long long>(n - k));
      _mm256_maskstore_epi64(reinterpret_cast<long long*>(sums + k),
                             _mm256_cmpgt_epi64(left, _mm256_setr_epi64x(0, 1, 2, 3)), q0);
      _mm256_maskstore_epi64(reinterpret_cast<long long*>(sums + k + 4),
                             _mm256_cmpgt_epi64(left, _mm256_setr_epi64x(4, 5, 6, 7)), q1);
    }
  }
}

namespace {

// The n pixels of a span from `out` on (kSums: from the rows' filtered sums).
template <int kBlend, bool kLinear, bool kSums>
__attribute__((target("avx2"), always_inline)) inline void ScaledRowBody(u32* out, std::size_t n,
                                                                        const ScaledRow& p) {
  static_assert(kBlend == kFastOpaque || kBlend == kFastAlpha || kBlend == kFastAdd || kBlend == kFastAddOne);
  const OverConstsAvx2 k = OverConstants(p.alphaOr, p.xrgb);
  // MODULATE by the diffuse colour: Mul255 of each channel, round(t d / 255).
  const bool tinted = p.tinted;
  const __m256i tint = _mm256_unpacklo_epi8(_mm256_set1_epi32(static_cast<int>(p.tint)), k.zero);
  auto tintOf = [&](__m256i src) __attribute__((target("avx2"), always_inline)) {
    if (!tinted) return src;
    return _mm256_packus_epi16(Round255Avx2(_mm256_mullo_epi16(_mm256_unpacklo_epi8(src, k.zero), tint)),
                               Round255Avx2(_mm256_mullo_epi16(_mm256_unpackhi_epi8(src, k.zero), tint)));
  };
  // The blend of eight texels over eight target pixels `dst` as they stand
  // (an X8R8G8B8 target's alpha forced here), for the kinds without short
  // cuts of their own and the last group: added by source alpha (each
  // channel min(255, round(s a / 255) + d)) or whole (min(255, s + d)).
  auto blendOf = [&](__m256i src, __m256i dst) __attribute__((target("avx2"), always_inline)) {
    const __m256i d = _mm256_or_si256(dst, k.forced);
    if (kBlend == kFastAlpha) return OverBlendAvx2(src, d, k);
    if (kBlend == kFastAddOne) return _mm256_or_si256(_mm256_adds_epu8(src, d), k.forced);
    const __m256i slo = _mm256_unpacklo_epi8(src, k.zero), shi = _mm256_unpackhi_epi8(src, k.zero);
    const __m256i alo = _mm256_shuffle_epi8(slo, k.spread), ahi = _mm256_shuffle_epi8(shi, k.spread);
    const __m256i lo = _mm256_add_epi16(Round255Avx2(_mm256_mullo_epi16(slo, alo)), _mm256_unpacklo_epi8(d, k.zero));
    const __m256i hi = _mm256_add_epi16(Round255Avx2(_mm256_mullo_epi16(shi, ahi)), _mm256_unpackhi_epi8(d, k.zero));
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), k.forced);
  };
  const AlphaTestMasks m = MasksOf(p.alphaFunc);
  const __m256i lt = _mm256_set1_epi32(static_cast<int>(m.lt)), eq = _mm256_set1_epi32(static_cast<int>(m.eq)),
                gt = _mm256_set1_epi32(static_cast<int>(m.gt)), ref = _mm256_set1_epi32(static_cast<int>(p.alphaRef));
  const i64 du = p.du;
  __m256i posA = _mm256_add_epi64(_mm256_set1_epi64x(p.u), _mm256_setr_epi64x(0, du, 4 * du, 5 * du));
  __m256i posB = _mm256_add_epi64(_mm256_set1_epi64x(p.u), _mm256_setr_epi64x(2 * du, 3 * du, 6 * du, 7 * du));
  const __m256i step = _mm256_set1_epi64x(8 * du);
  const __m256i half = _mm256_set1_epi64x(128), byteMask = _mm256_set1_epi32(255), one = _mm256_set1_epi32(1);
  const __m256i fy = _mm256_set1_epi16(static_cast<short>(p.fy));
  const bool narrow = du >= 0 && du < (static_cast<i64>(2) << 32);
  const bool alphaTest = p.alphaTest, passOpaque = p.passOpaque, passClear = p.passClear, xrgb = p.xrgb;
  const u32 *rowA = p.rowA, *rowB = p.rowB, *nextRow = p.nextRow;
  const int width = p.width;
  const u64 *topSums = p.topSums, *bottomSums = p.bottomSums;
  const __m256i weights = _mm256_set1_epi32((p.fy << 16) | (256 - p.fy));
  // The texels of the next eight pixels, `lanes` picking those read.
  auto texels = [&](__m256i lanes) __attribute__((target("avx2"), always_inline)) {
    __m256i src;
    if (kSums) {
      // The sums are there for every pixel of the span and eight more.
      src = BlendSums8(topSums, bottomSums, weights);
      topSums += 8, bottomSums += 8;
    } else if (!kLinear) {
      const __m256i col = Halves<true>(posA, posB);
      const int first = _mm256_cvtsi256_si32(col);
      if (nextRow) __builtin_prefetch(nextRow + first, 0, 3);
      const __m256i rel = _mm256_sub_epi32(col, _mm256_broadcastd_epi32(_mm256_castsi256_si128(col)));
      src = _mm256_or_si256(Texels8(rowA, col, rel, first, narrow && first + 16 <= width, lanes), k.alphaOr);
    } else {
      // Every column is inside the texture, so the coordinates are positive.
      const __m256i t = Halves<false>(_mm256_sub_epi64(_mm256_srli_epi64(posA, 24), half),
                                      _mm256_sub_epi64(_mm256_srli_epi64(posB, 24), half));
      const __m256i col = _mm256_srli_epi32(t, 8), fx32 = _mm256_and_si256(t, byteMask);
      const __m256i next = _mm256_add_epi32(col, one);
      const int first = _mm256_cvtsi256_si32(col);
      if (nextRow) __builtin_prefetch(nextRow + first, 0, 3);
      const bool window = narrow && first + 16 <= width;
      const __m256i rel = _mm256_sub_epi32(col, _mm256_broadcastd_epi32(_mm256_castsi256_si128(col)));
      const __m256i relNext = _mm256_add_epi32(rel, one);
      const __m256i c00 = _mm256_or_si256(Texels8(rowA, col, rel, first, window, lanes), k.alphaOr);
      const __m256i c10 = _mm256_or_si256(Texels8(rowA, next, relNext, first, window, lanes), k.alphaOr);
      const __m256i c01 = _mm256_or_si256(Texels8(rowB, col, rel, first, window, lanes), k.alphaOr);
      const __m256i c11 = _mm256_or_si256(Texels8(rowB, next, relNext, first, window, lanes), k.alphaOr);
      // Each pixel's fraction in its four 16-bit lanes, in the unpacked
      // order (pixels 0, 1 | 4, 5 low; 2, 3 | 6, 7 high).
      const __m256i fxw = _mm256_or_si256(fx32, _mm256_slli_epi32(fx32, 16));
      const __m256i fxLo = _mm256_unpacklo_epi32(fxw, fxw), fxHi = _mm256_unpackhi_epi32(fxw, fxw);
      const __m256i lo =
          Bilinear2Avx2(_mm256_unpacklo_epi8(c00, k.zero), _mm256_unpacklo_epi8(c10, k.zero),
                        _mm256_unpacklo_epi8(c01, k.zero), _mm256_unpacklo_epi8(c11, k.zero), fxLo, fy);
      const __m256i hi =
          Bilinear2Avx2(_mm256_unpackhi_epi8(c00, k.zero), _mm256_unpackhi_epi8(c10, k.zero),
                        _mm256_unpackhi_epi8(c01, k.zero), _mm256_unpackhi_epi8(c11, k.zero), fxHi, fy);
      src = _mm256_packus_epi16(lo, hi);
    }
    posA = _mm256_add_epi64(posA, step), posB = _mm256_add_epi64(posB, step);
    return src;
  };
  auto passing = [&](__m256i src) __attribute__((target("avx2"), always_inline)) {
    const __m256i a = _mm256_srli_epi32(src, 24);
    return _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(ref, a), lt),
                                           _mm256_and_si256(_mm256_cmpeq_epi32(a, ref), eq)),
                           _mm256_and_si256(_mm256_cmpgt_epi32(a, ref), gt));
  };
  const std::size_t groups = n & ~static_cast<std::size_t>(7);
  const __m256i all = _mm256_set1_epi32(-1);
  u32* const end = out + groups;
  // Eight texels onto the target (their test and blend); kPassOpaque: what
  // passOpaque says, known ahead.
  auto put = [&](__m256i texels8, __m256i* o, auto passOpaqueKnown) __attribute__((target("avx2"), always_inline)) {
    const __m256i src = tintOf(texels8);
    if (kBlend == kFastAdd || kBlend == kFastAddOne) {
      const __m256i dst = _mm256_loadu_si256(o);
      const __m256i res = blendOf(src, dst);
      _mm256_storeu_si256(o, alphaTest ? _mm256_blendv_epi8(dst, res, passing(src)) : res);
      return;
    }
    if (kBlend == kFastOpaque) {
      const __m256i px = _mm256_or_si256(src, k.forced);
      if (alphaTest) _mm256_storeu_si256(o, _mm256_blendv_epi8(_mm256_loadu_si256(o), px, passing(src)));
      else _mm256_storeu_si256(o, px);
      return;
    }
    // Opaque texels replace the target, clear ones leave it (an X8R8G8B8
    // target's alpha set), where the alpha test lets them through.
    if (_mm256_testc_si256(src, k.opaque)) {
      if (decltype(passOpaqueKnown)::value || passOpaque) _mm256_storeu_si256(o, src);
      return;
    }
    const __m256i dst = _mm256_loadu_si256(o);
    if (_mm256_testz_si256(src, k.opaque)) {
      if (xrgb && passClear && !_mm256_testc_si256(dst, k.opaque))
        _mm256_storeu_si256(o, _mm256_or_si256(dst, k.opaque));
      return;
    }
    const __m256i res = OverBlendAvx2(src, _mm256_or_si256(dst, k.forced), k);
    _mm256_storeu_si256(o, alphaTest ? _mm256_blendv_epi8(dst, res, passing(src)) : res);
  };
  if constexpr (!kLinear) {
    // Point sampling at steps below two texels: while eight pixels' window
    // lies inside the row, a loop without the other cases' tests (the row
    // itself asked for again where no other row comes next).
    if (narrow) {
      const u32* ahead = nextRow ? nextRow : rowA;
      auto windowed = [&](auto passOpaqueKnown) __attribute__((target("avx2"), always_inline)) {
        for (; out != end; out += 8) {
          const __m256i col = Halves<true>(posA, posB);
          const int first = _mm256_cvtsi256_si32(col);
          if (first + 16 > width) return;
          __builtin_prefetch(ahead + first, 0, 3);
          const __m256i rel = _mm256_sub_epi32(col, _mm256_set1_epi32(first));
          const __m256i w0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowA + first));
          const __m256i w1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowA + first + 8));
          const __m256i src = _mm256_or_si256(
              _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(w0, rel), _mm256_permutevar8x32_epi32(w1, rel),
                                 _mm256_cmpgt_epi32(rel, _mm256_set1_epi32(7))),
              k.alphaOr);
          posA = _mm256_add_epi64(posA, step), posB = _mm256_add_epi64(posB, step);
          put(src, reinterpret_cast<__m256i*>(out), passOpaqueKnown);
        }
      };
      if (passOpaque) windowed(std::true_type{});
      else windowed(std::false_type{});
    }
  }
  for (; out != end; out += 8) put(texels(all), reinterpret_cast<__m256i*>(out), std::false_type{});
  if (groups == n) return;
  // The last pixels as one masked group: the blend's own result for opaque
  // and clear texels is the short cuts'.
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - groups)),
                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i src = tintOf(texels(lanes));
  const __m256i pass = alphaTest ? _mm256_and_si256(lanes, passing(src)) : lanes;
  int* o = reinterpret_cast<int*>(out);
  if (kBlend == kFastOpaque) {
    _mm256_maskstore_epi32(o, pass, _mm256_or_si256(src, k.forced));
    return;
  }
  const __m256i dst = _mm256_maskload_epi32(o, lanes);
  _mm256_maskstore_epi32(o, pass, blendOf(src, dst));
}

}  // namespace

template <int kBlend, bool kLinear>
__attribute__((target("avx2"))) void ScaledRowAvx2(u32* out, std::size_t n, const ScaledRow& p) {
  if constexpr (kLinear) {
    if (p.topSums != nullptr) {
      ScaledRowBody<kBlend, true, true>(out, n, p);
      return;
    }
  }
  ScaledRowBody<kBlend, kLinear, false>(out, n, p);
}
template void ScaledRowAvx2<kFastOpaque, false>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastOpaque, true>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastAlpha, false>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastAlpha, true>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastAdd, false>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastAdd, true>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastAddOne, false>(u32* out, std::size_t n, const ScaledRow& p);
template void ScaledRowAvx2<kFastAddOne, true>(u32* out, std::size_t n, const ScaledRow& p);

namespace {

// The snapped coordinates (the 32.32 value shifted down by 24) of eight
// pixels from b on, stepping by d: (b >> 24) + k (d >> 24) plus the carry of
// the low 24 bits, modulo 2^32, exact wherever the true values are ints.
__attribute__((target("avx2"), always_inline)) inline __m256i SnappedLanes(i64 b, i64 d, __m256i lanes) {
  const __m256i high = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(static_cast<u32>(b >> 24))),
                                        _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(static_cast<u32>(d >> 24)))));
  const __m256i low = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(b & 0xffffff)),
                                       _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int>(d & 0xffffff))));
  return _mm256_add_epi32(high, _mm256_srai_epi32(low, 24));
}
// One axis's addressing in eight lanes, its constants made once a row:
// clamped to [0, last], wrapped over a power of two (the low bits), or,
// wrapped over any size or mirrored, the remainder by the period (the size,
// or twice it) through a float quotient. Every lane is within 2^23 + 1 of
// 0, so it converts exactly and the quotient is at most one off either way
// from the truncated exact one; the remainder is put right below (twice
// up where the quotient was one high or the lane negative, once down where
// it was one low).
// (`near`: every lane lies within a period either side of [0, p), and the
// remainder needs no quotient.)
struct LaneAxis8 {
  int kind;
  bool near;
  __m256i last, size, period, periodLess1;
  __m256 reciprocal;
};
__attribute__((target("avx2"), always_inline)) inline LaneAxis8 LaneAxisOf8(int kind, int last, bool near) {
  const int size = last + 1, period = kind == kAxisMirror ? 2 * size : size;
  return {kind, near, _mm256_set1_epi32(last), _mm256_set1_epi32(size), _mm256_set1_epi32(period),
          _mm256_set1_epi32(period - 1), _mm256_set1_ps(1.0f / static_cast<float>(period))};
}
__attribute__((target("avx2"), always_inline)) inline __m256i Remainders8(__m256i x, const LaneAxis8& a) {
  if (a.near) {
    const __m256i m = _mm256_add_epi32(x, _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), x), a.period));
    return _mm256_sub_epi32(m, _mm256_and_si256(_mm256_cmpgt_epi32(m, a.periodLess1), a.period));
  }
  const __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(x), a.reciprocal));
  const __m256i zero = _mm256_setzero_si256();
  __m256i m = _mm256_sub_epi32(x, _mm256_mullo_epi32(q, a.period));
  m = _mm256_add_epi32(m, _mm256_and_si256(_mm256_cmpgt_epi32(zero, m), a.period));
  m = _mm256_add_epi32(m, _mm256_and_si256(_mm256_cmpgt_epi32(zero, m), a.period));
  return _mm256_sub_epi32(m, _mm256_and_si256(_mm256_cmpgt_epi32(m, a.periodLess1), a.period));
}
// A remainder by the mirrored period folded back: m below the size, else p - 1 - m.
__attribute__((target("avx2"), always_inline)) inline __m256i Folded8(__m256i m, const LaneAxis8& a) {
  if (a.kind != kAxisMirror) return m;
  return _mm256_blendv_epi8(_mm256_sub_epi32(a.periodLess1, m), m, _mm256_cmpgt_epi32(a.size, m));
}
// Columns (or rows) addressed: whatever the lane holds, the result lies
// inside the texture.
// (kAny: the kinds may include the remainders' ones.)
template <bool kAny>
__attribute__((target("avx2"), always_inline)) inline __m256i AddressLanes(__m256i x, const LaneAxis8& a) {
  if (a.kind == kAxisWrapPow2) return _mm256_and_si256(x, a.last);
  if (!kAny || a.kind == kAxisClamp) return _mm256_min_epi32(_mm256_max_epi32(x, _mm256_setzero_si256()), a.last);
  return Folded8(Remainders8(x, a), a);
}
// A column and the next one addressed (the filter's two): by remainders,
// the next one's is the first one's plus one, round the period.
template <bool kAny>
__attribute__((target("avx2"), always_inline)) inline void AddressPair8(__m256i x, const LaneAxis8& a,
                                                                        __m256i& first, __m256i& second) {
  if (kAny && (a.kind == kAxisWrap || a.kind == kAxisMirror)) {
    const __m256i m = Remainders8(x, a);
    __m256i m2 = _mm256_add_epi32(m, _mm256_set1_epi32(1));
    m2 = _mm256_sub_epi32(m2, _mm256_and_si256(_mm256_cmpgt_epi32(m2, a.periodLess1), a.period));
    first = Folded8(m, a), second = Folded8(m2, a);
    return;
  }
  first = AddressLanes<kAny>(x, a), second = AddressLanes<kAny>(_mm256_add_epi32(x, _mm256_set1_epi32(1)), a);
}
// Eight texels at the offsets row + column, the format's alpha forced in.
__attribute__((target("avx2"), always_inline)) inline __m256i GatherTexels(const int* px, __m256i row, __m256i col,
                                                                         __m256i alphaOr) {
  return _mm256_or_si256(_mm256_i32gather_epi32(px, _mm256_add_epi32(row, col), 4), alphaOr);
}
// The bilinear sums of two pixels in each 128-bit half (the chunks' and
// the sampler's arithmetic, split so that every sum fits 16 bits).
__attribute__((target("avx2"), always_inline)) inline __m256i TurnedBilinear2(__m256i c00, __m256i c10, __m256i c01,
                                                                            __m256i c11, __m256i fx, __m256i fy) {
  const __m256i w256 = _mm256_set1_epi16(256), low = _mm256_set1_epi16(255);
  const __m256i ix = _mm256_sub_epi16(w256, fx), iy = _mm256_sub_epi16(w256, fy);
  const __m256i top = _mm256_add_epi16(_mm256_mullo_epi16(c00, ix), _mm256_mullo_epi16(c10, fx));
  const __m256i bot = _mm256_add_epi16(_mm256_mullo_epi16(c01, ix), _mm256_mullo_epi16(c11, fx));
  const __m256i m1 = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(top, 8), iy),
                                      _mm256_mullo_epi16(_mm256_srli_epi16(bot, 8), fy));
  const __m256i m2 = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(top, low), iy),
                                      _mm256_mullo_epi16(_mm256_and_si256(bot, low), fy));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(m1, _mm256_srli_epi16(m2, 8)), _mm256_set1_epi16(128)),
                           8);
}

// Both coordinates over the whole span within 2^54 of 0 (checked at its
// ends, the values between being on the line): their snapped values are
// then ints, and lane sums modulo 2^32 give them exactly. Texel offsets
// must fit a 32-bit index.
bool TurnedRowNear(std::size_t n, const TurnedRow& r) {
  constexpr i64 kNear = static_cast<i64>(1) << 54;
  if (n == 0) return false;
  const __int128 lastU = static_cast<__int128>(r.uw) + static_cast<__int128>(r.duw) * static_cast<i64>(n - 1);
  const __int128 lastV = static_cast<__int128>(r.vh) + static_cast<__int128>(r.dvh) * static_cast<i64>(n - 1);
  return r.uw >= -kNear && r.uw < kNear && r.vh >= -kNear && r.vh < kNear && lastU >= -kNear && lastU < kNear &&
         lastV >= -kNear && lastV < kNear && r.pitch * (static_cast<std::size_t>(r.hm) + 1) <= 0x7fffffffu &&
         r.wm < (1 << 22) && r.hm < (1 << 22);
}

// Wrapped and mirrored axes repeat with their period: a row's coordinates
// move by whole periods towards 0 (the same texels; exact where their sums
// over the span do not leave the 64-bit range, which the sampler's own
// steps would wrap). True where every column of the span (the filter's
// first ones one lower), and of the lanes past its end up to a multiple of
// eight, then lies within a period either side of [0, p) (which the
// power-of-two wrap, taking the low bits, does not need).
bool ShiftedByPeriods(i64& c, i64 d, std::size_t n, int kind, int last) {
  if (kind == kAxisClamp) return false;
  const i64 p = (kind == kAxisMirror ? 2 : 1) * (static_cast<i64>(last) + 1);
  const std::size_t lanes = (n + 7) & ~static_cast<std::size_t>(7);
  const __int128 end = static_cast<__int128>(c) + static_cast<__int128>(d) * static_cast<i64>(lanes - 1);
  if (end < INT64_MIN || end > INT64_MAX) return false;
  const i64 col = c >> 32;
  const i64 k = col / p - (col % p < 0 ? 1 : 0);  // floor(col / p)
  const __int128 shift = static_cast<__int128>(k * p) << 32;
  const __int128 first = static_cast<__int128>(c) - shift, last128 = end - shift;
  c = static_cast<i64>(first);  // within [0, 2^32 p)
  const __int128 lo = (first < last128 ? first : last128) >> 32, hi = (first < last128 ? last128 : first) >> 32;
  return lo - 1 >= -p && hi < 2 * p;
}
// A row ready for the lanes: shifted by periods, and whether each axis is near.
struct PreparedRow {
  TurnedRow r;
  bool nearU, nearV;
};
PreparedRow Prepared(const TurnedRow& r, std::size_t n) {
  PreparedRow p{r, false, false};
  if (n == 0) return p;
  p.nearU = ShiftedByPeriods(p.r.uw, r.duw, n, r.kindU, r.wm);
  p.nearV = ShiftedByPeriods(p.r.vh, r.dvh, n, r.kindV, r.hm);
  return p;
}

}  // namespace

namespace {
// The rows' loop, its addressing compiled without the remainders where no
// axis takes them (kAny false).
template <bool kLinear, bool kAny>
__attribute__((target("avx2"), always_inline)) inline void TurnedLanes8(u32* out, std::size_t n,
                                                                        const PreparedRow& prepared) {
  const TurnedRow& r = prepared.r;
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i pitch = _mm256_set1_epi32(static_cast<int>(r.pitch));
  const __m256i alphaOr = _mm256_set1_epi32(static_cast<int>(r.alphaOr));
  const LaneAxis8 au = LaneAxisOf8(r.kindU, r.wm, prepared.nearU), av = LaneAxisOf8(r.kindV, r.hm, prepared.nearV);
  const int* px = reinterpret_cast<const int*>(r.px);
  i64 bu = r.uw, bv = r.vh;
  const i64 stepU = WrapMul(8, r.duw), stepV = WrapMul(8, r.dvh);
  // Lanes past n are computed from coordinates past the span's end, their
  // columns and rows addressed into the texture all the same, and dropped.
  for (std::size_t i = 0; i < n; i += 8, bu = WrapAdd(bu, stepU), bv = WrapAdd(bv, stepV)) {
    const __m256i su = SnappedLanes(bu, r.duw, lanes), sv = SnappedLanes(bv, r.dvh, lanes);
    __m256i texels;
    if (!kLinear) {
      const __m256i x = AddressLanes<kAny>(_mm256_srai_epi32(su, 8), au);
      const __m256i y = AddressLanes<kAny>(_mm256_srai_epi32(sv, 8), av);
      texels = _mm256_or_si256(
          _mm256_i32gather_epi32(px, _mm256_add_epi32(_mm256_mullo_epi32(y, pitch), x), 4), alphaOr);
    } else {
      const __m256i tu = _mm256_sub_epi32(su, _mm256_set1_epi32(128)), tv = _mm256_sub_epi32(sv, _mm256_set1_epi32(128));
      __m256i xa, xb, ya, yb;
      AddressPair8<kAny>(_mm256_srai_epi32(tu, 8), au, xa, xb);
      AddressPair8<kAny>(_mm256_srai_epi32(tv, 8), av, ya, yb);
      const __m256i rowA = _mm256_mullo_epi32(ya, pitch), rowB = _mm256_mullo_epi32(yb, pitch);
      const __m256i c00 = GatherTexels(px, rowA, xa, alphaOr), c10 = GatherTexels(px, rowA, xb, alphaOr);
      const __m256i c01 = GatherTexels(px, rowB, xa, alphaOr), c11 = GatherTexels(px, rowB, xb, alphaOr);
      const __m256i byte = _mm256_set1_epi32(255);
      const __m256i fx = _mm256_and_si256(tu, byte), fy = _mm256_and_si256(tv, byte);
      // Each 128-bit half holds four pixels: the low bytes' unpacking takes
      // its first two, the high bytes' its last two, each pixel's weight in
      // the four 16-bit lanes of its channels.
      const __m256i firstTwo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5, 0, 1, 0, 1, 0, 1, 0,
                                                1, 4, 5, 4, 5, 4, 5, 4, 5);
      const __m256i lastTwo = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13, 8, 9, 8, 9, 8,
                                               9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
      const __m256i zero = _mm256_setzero_si256();
      const __m256i lo = TurnedBilinear2(_mm256_unpacklo_epi8(c00, zero), _mm256_unpacklo_epi8(c10, zero),
                                         _mm256_unpacklo_epi8(c01, zero), _mm256_unpacklo_epi8(c11, zero),
                                         _mm256_shuffle_epi8(fx, firstTwo), _mm256_shuffle_epi8(fy, firstTwo));
      const __m256i hi = TurnedBilinear2(_mm256_unpackhi_epi8(c00, zero), _mm256_unpackhi_epi8(c10, zero),
                                         _mm256_unpackhi_epi8(c01, zero), _mm256_unpackhi_epi8(c11, zero),
                                         _mm256_shuffle_epi8(fx, lastTwo), _mm256_shuffle_epi8(fy, lastTwo));
      texels = _mm256_packus_epi16(lo, hi);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), texels);
  }
}
}  // namespace

template <bool kLinear>
__attribute__((target("avx2"))) bool TurnedTexelsAvx2(u32* out, std::size_t n, const TurnedRow& given) {
  const bool any = given.kindU == kAxisWrap || given.kindU == kAxisMirror || given.kindV == kAxisWrap ||
                   given.kindV == kAxisMirror;
  const bool repeats = any || given.kindU == kAxisWrapPow2 || given.kindV == kAxisWrapPow2;
  const PreparedRow prepared = repeats ? Prepared(given, n) : PreparedRow{given, false, false};
  if (!TurnedRowNear(n, prepared.r)) return false;
  if (any) TurnedLanes8<kLinear, true>(out, n, prepared);
  else TurnedLanes8<kLinear, false>(out, n, prepared);
  return true;
}
template bool TurnedTexelsAvx2<false>(u32* out, std::size_t n, const TurnedRow& r);
template bool TurnedTexelsAvx2<true>(u32* out, std::size_t n, const TurnedRow& r);

// ---- the same in four lanes (SSE4.1), the texels loaded one by one ----------------------
namespace {

__attribute__((target("sse4.1"), always_inline)) inline __m128i SnappedLanes4(i64 b, i64 d, __m128i lanes) {
  const __m128i high = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(static_cast<u32>(b >> 24))),
                                     _mm_mullo_epi32(lanes, _mm_set1_epi32(static_cast<int>(static_cast<u32>(d >> 24)))));
  const __m128i low = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(b & 0xffffff)),
                                    _mm_mullo_epi32(lanes, _mm_set1_epi32(static_cast<int>(d & 0xffffff))));
  return _mm_add_epi32(high, _mm_srai_epi32(low, 24));
}
struct LaneAxis4 {
  int kind;
  bool near;
  __m128i last, size, period, periodLess1;
  __m128 reciprocal;
};
__attribute__((target("sse4.1"), always_inline)) inline LaneAxis4 LaneAxisOf4(int kind, int last, bool near) {
  const int size = last + 1, period = kind == kAxisMirror ? 2 * size : size;
  return {kind, near, _mm_set1_epi32(last), _mm_set1_epi32(size), _mm_set1_epi32(period), _mm_set1_epi32(period - 1),
          _mm_set1_ps(1.0f / static_cast<float>(period))};
}
__attribute__((target("sse4.1"), always_inline)) inline __m128i Remainders4(__m128i x, const LaneAxis4& a) {
  if (a.near) {
    const __m128i m = _mm_add_epi32(x, _mm_and_si128(_mm_cmpgt_epi32(_mm_setzero_si128(), x), a.period));
    return _mm_sub_epi32(m, _mm_and_si128(_mm_cmpgt_epi32(m, a.periodLess1), a.period));
  }
  const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(x), a.reciprocal));
  const __m128i zero = _mm_setzero_si128();
  __m128i m = _mm_sub_epi32(x, _mm_mullo_epi32(q, a.period));
  m = _mm_add_epi32(m, _mm_and_si128(_mm_cmpgt_epi32(zero, m), a.period));
  m = _mm_add_epi32(m, _mm_and_si128(_mm_cmpgt_epi32(zero, m), a.period));
  return _mm_sub_epi32(m, _mm_and_si128(_mm_cmpgt_epi32(m, a.periodLess1), a.period));
}
__attribute__((target("sse4.1"), always_inline)) inline __m128i Folded4(__m128i m, const LaneAxis4& a) {
  if (a.kind != kAxisMirror) return m;
  return _mm_blendv_epi8(_mm_sub_epi32(a.periodLess1, m), m, _mm_cmpgt_epi32(a.size, m));
}
__attribute__((target("sse4.1"), always_inline)) inline __m128i AddressLanes4(__m128i x, const LaneAxis4& a) {
  if (a.kind == kAxisWrapPow2) return _mm_and_si128(x, a.last);
  if (a.kind == kAxisClamp) return _mm_min_epi32(_mm_max_epi32(x, _mm_setzero_si128()), a.last);
  return Folded4(Remainders4(x, a), a);
}
__attribute__((target("sse4.1"), always_inline)) inline void AddressPair4(__m128i x, const LaneAxis4& a,
                                                                          __m128i& first, __m128i& second) {
  if (a.kind == kAxisWrap || a.kind == kAxisMirror) {
    const __m128i m = Remainders4(x, a);
    __m128i m2 = _mm_add_epi32(m, _mm_set1_epi32(1));
    m2 = _mm_sub_epi32(m2, _mm_and_si128(_mm_cmpgt_epi32(m2, a.periodLess1), a.period));
    first = Folded4(m, a), second = Folded4(m2, a);
    return;
  }
  first = AddressLanes4(x, a), second = AddressLanes4(_mm_add_epi32(x, _mm_set1_epi32(1)), a);
}
// Four texels at four offsets, the format's alpha forced in.
__attribute__((target("sse4.1"), always_inline)) inline __m128i LoadTexels4(const u32* px, __m128i at,
                                                                            __m128i alphaOr) {
  const u32 t0 = px[static_cast<u32>(_mm_cvtsi128_si32(at))], t1 = px[static_cast<u32>(_mm_extract_epi32(at, 1))];
  const u32 t2 = px[static_cast<u32>(_mm_extract_epi32(at, 2))], t3 = px[static_cast<u32>(_mm_extract_epi32(at, 3))];
  return _mm_or_si128(_mm_setr_epi32(static_cast<int>(t0), static_cast<int>(t1), static_cast<int>(t2),
                                     static_cast<int>(t3)),
                      alphaOr);
}

}  // namespace

template <bool kLinear>
__attribute__((target("sse4.1"))) bool TurnedTexelsSse41(u32* out, std::size_t n, const TurnedRow& given) {
  const PreparedRow prepared = Prepared(given, n);
  const TurnedRow& r = prepared.r;
  if (!TurnedRowNear(n, r)) return false;
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i pitch = _mm_set1_epi32(static_cast<int>(r.pitch));
  const __m128i alphaOr = _mm_set1_epi32(static_cast<int>(r.alphaOr));
  const LaneAxis4 au = LaneAxisOf4(r.kindU, r.wm, prepared.nearU), av = LaneAxisOf4(r.kindV, r.hm, prepared.nearV);
  i64 bu = r.uw, bv = r.vh;
  const i64 stepU = WrapMul(4, r.duw), stepV = WrapMul(4, r.dvh);
  for (std::size_t i = 0; i < n; i += 4, bu = WrapAdd(bu, stepU), bv = WrapAdd(bv, stepV)) {
    const __m128i su = SnappedLanes4(bu, r.duw, lanes), sv = SnappedLanes4(bv, r.dvh, lanes);
    __m128i texels;
    if (!kLinear) {
      const __m128i x = AddressLanes4(_mm_srai_epi32(su, 8), au), y = AddressLanes4(_mm_srai_epi32(sv, 8), av);
      texels = LoadTexels4(r.px, _mm_add_epi32(_mm_mullo_epi32(y, pitch), x), alphaOr);
    } else {
      const __m128i tu = _mm_sub_epi32(su, _mm_set1_epi32(128)), tv = _mm_sub_epi32(sv, _mm_set1_epi32(128));
      __m128i xa, xb, ya, yb;
      AddressPair4(_mm_srai_epi32(tu, 8), au, xa, xb);
      AddressPair4(_mm_srai_epi32(tv, 8), av, ya, yb);
      const __m128i rowA = _mm_mullo_epi32(ya, pitch), rowB = _mm_mullo_epi32(yb, pitch);
      const __m128i c00 = LoadTexels4(r.px, _mm_add_epi32(rowA, xa), alphaOr);
      const __m128i c10 = LoadTexels4(r.px, _mm_add_epi32(rowA, xb), alphaOr);
      const __m128i c01 = LoadTexels4(r.px, _mm_add_epi32(rowB, xa), alphaOr);
      const __m128i c11 = LoadTexels4(r.px, _mm_add_epi32(rowB, xb), alphaOr);
      const __m128i byte = _mm_set1_epi32(255);
      const __m128i fx = _mm_and_si128(tu, byte), fy = _mm_and_si128(tv, byte);
      const __m128i firstTwo = _mm_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
      const __m128i lastTwo = _mm_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
      texels = Bilinear4(c00, c10, c01, c11, _mm_shuffle_epi8(fx, firstTwo), _mm_shuffle_epi8(fy, firstTwo),
                         _mm_shuffle_epi8(fx, lastTwo), _mm_shuffle_epi8(fy, lastTwo));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), texels);
  }
  return true;
}
template bool TurnedTexelsSse41<false>(u32* out, std::size_t n, const TurnedRow& r);
template bool TurnedTexelsSse41<true>(u32* out, std::size_t n, const TurnedRow& r);

// ---- any coordinate, one texel at a time ------------------------------------------------
namespace {
// SampleLevel's addressing of one axis of the kinds above (the column kept wide).
inline i64 AddressWide(i64 x, int kind, int last) {
  const i64 size = static_cast<i64>(last) + 1;
  switch (kind) {
    case kAxisWrapPow2: return x & last;
    case kAxisWrap: {
      const i64 m = x % size;
      return m < 0 ? m + size : m;
    }
    case kAxisMirror: {
      const i64 p = 2 * size;
      i64 m = x % p;
      if (m < 0) m += p;
      return m < size ? m : p - 1 - m;
    }
    default: return std::clamp<i64>(x, 0, last);
  }
}
}  // namespace

template <bool kLinear>
void TurnedTexelsAnywhere(u32* out, std::size_t n, const TurnedRow& r) {
  i64 u = r.uw, v = r.vh;
  auto at = [&](i64 x, i64 y) {
    return r.px[static_cast<std::size_t>(AddressWide(y, r.kindV, r.hm)) * r.pitch +
                static_cast<std::size_t>(AddressWide(x, r.kindU, r.wm))] |
           r.alphaOr;
  };
  for (std::size_t i = 0; i < n; ++i, u = WrapAdd(u, r.duw), v = WrapAdd(v, r.dvh)) {
    if (!kLinear) {
      out[i] = at(u >> 32, v >> 32);
      continue;
    }
    const i64 tu = (u >> 24) - 128, tv = (v >> 24) - 128;
    const i64 xa = tu >> 8, ya = tv >> 8;
    const int fx = static_cast<int>(tu & 255), fy = static_cast<int>(tv & 255);
    const u32 c00 = at(xa, ya), c10 = at(xa + 1, ya), c01 = at(xa, ya + 1), c11 = at(xa + 1, ya + 1);
    u32 texel = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      const int top = static_cast<int>((c00 >> sh) & 255) * (256 - fx) + static_cast<int>((c10 >> sh) & 255) * fx;
      const int bot = static_cast<int>((c01 >> sh) & 255) * (256 - fx) + static_cast<int>((c11 >> sh) & 255) * fx;
      texel |= static_cast<u32>((top * (256 - fy) + bot * fy + 32768) >> 16) << sh;
    }
    out[i] = texel;
  }
}
template void TurnedTexelsAnywhere<false>(u32* out, std::size_t n, const TurnedRow& r);
template void TurnedTexelsAnywhere<true>(u32* out, std::size_t n, const TurnedRow& r);

const bool g_sse41Turned = __builtin_cpu_supports("sse4.1");
#endif

}  // namespace platform::d3d9::raster
