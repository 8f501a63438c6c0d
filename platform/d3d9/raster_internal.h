// The rasteriser's internal helpers and entry points, shared by its files.
//
// Fixed point and colours, the pipeline steps that the generic span and its
// chunks both use, the specialised spans' blend kinds and lane arithmetic,
// the row kernels, and each file's functions that the others call.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "d3d9/formats.h"
#include "d3d9/raster.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

// The functions and variables declared here are the rasteriser's own: hidden
// from outside the library, so that (built as position-independent code)
// calls between them bind within it and the compiler optimises across them
// in a file as it did when they were one file's.
#pragma GCC visibility push(hidden)

namespace platform::d3d9::raster {

using i64 = std::int64_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

struct Color {
  int r, g, b, a;
};

// The inline helpers below are in unnamed namespaces: each file has its own
// copy with internal linkage, as when the rasteriser was one file, which
// keeps the compiler's inlining and code layout of the spans as they were
// (with vague linkage, one specialised span came out laid out otherwise and
// measurably slower).
namespace {

constexpr double kFixOne = 4294967296.0;
constexpr double kFixLimit = 131072.0;  // varyings are clamped to +-2^17: u * width * 2^32 fits

inline i64 Fix(double v) {
  if (!(v > -kFixLimit)) v = -kFixLimit;  // also catches NaN
  if (v > kFixLimit) v = kFixLimit;
  return RoundHalfAway(v * kFixOne);
}
// llround(f * 256) of a coordinate |f| <= 32768: the product is exact.
inline i64 Snap(float f) { return RoundHalfAway(static_cast<double>(f) * 256.0); }
// round(f / 2^32) as (f + 2^31) >> 32, without the sum (f may be any value).
inline int FixToByte(i64 f) {
  i64 v = (f >> 32) + ((f >> 31) & 1);
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}
// The fixed-point varyings are stepped modulo 2^64. A triangle's plane, its
// derivatives bounded only to 2^17 a pixel, can leave the 64-bit range far
// from its reference pixel (a thin triangle far off-screen, a band whose
// coordinate changes by thousands of texture widths across a pixel): there
// every path steps to the same wrapped value, so they still agree, and the
// sampler takes whatever value it is given to a texel inside the texture.
// Where the plane stays in range the wrapped values are its exact ones.
inline i64 WrapAdd(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b)); }
inline i64 WrapMul(i64 a, i64 b) { return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b)); }
// The snapped 24.8 texel coordinate (u * size + 2^23) >> 24 of a 32.32 one,
// any value of u (its low 40 bits of texels kept, modulo 2^64 as above).
inline i64 SnappedTexel(i64 u, int size) {
  return WrapAdd(WrapMul(u, size), static_cast<i64>(1) << 23) >> 24;
}
// Varying i of an affine triangle at pixel (x, y), as every span starts it.
inline i64 FixAt(const Triangle& t, int i, int x, int y) {
  return WrapAdd(t.fv[i], WrapAdd(WrapMul(x - t.xr, t.fdx[i]), WrapMul(y - t.yr, t.fdy[i])));
}

inline int FloatToByte(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 255.0f) return 255;
  return static_cast<int>(RoundHalfAway(f));
}
// round(t / 255) for any t >= 0 (in unsigned arithmetic, which divides by
// the constant with one multiplication).
inline int DivRound255(int t) { return static_cast<int>((2u * static_cast<unsigned>(t) + 255u) / 510u); }

inline Color Unpack(u32 c) {
  return {static_cast<int>((c >> 16) & 255), static_cast<int>((c >> 8) & 255), static_cast<int>(c & 255),
          static_cast<int>(c >> 24)};
}
inline u32 PackColor(const Color& c) {
  return (static_cast<u32>(c.a) << 24) | (static_cast<u32>(c.r) << 16) | (static_cast<u32>(c.g) << 8) |
         static_cast<u32>(c.b);
}
inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

inline bool Compare(DWORD func, u32 a, u32 ref) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < ref;
    case D3DCMP_EQUAL: return a == ref;
    case D3DCMP_LESSEQUAL: return a <= ref;
    case D3DCMP_GREATER: return a > ref;
    case D3DCMP_NOTEQUAL: return a != ref;
    case D3DCMP_GREATEREQUAL: return a >= ref;
    default: return true;
  }
}

inline i64 FloorDiv(i64 a, i64 b) {  // b > 0
  i64 q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}
inline i64 CeilDiv(i64 a, i64 b) { return -FloorDiv(-a, b); }

}  // namespace

// Switches a test turns off to compare with the general paths: the
// specialised paths (spans, rectangles, pre-transformed vertices) and the
// generic span by chunks.
extern bool g_fastPaths;
extern bool g_byChunks;

// ---- sampling --------------------------------------------------------------
// The texel of one stage at the coordinates (32.32) u, v, w.
u32 Sample(const RasterState& rs, const Triangle& t, int stage, i64 u, i64 v, i64 w);

// ---- texture stages ------------------------------------------------------------
// The per-pixel helpers below are forced inline: called once per channel and
// stage, their call overhead outweighs the work in the generic span.
#define PLATFORM_D3D9_HOT inline __attribute__((always_inline))

namespace {

// The register a stage argument selects, of one pixel's inputs or of a
// chunk's (the same member names).
template <typename Inputs>
PLATFORM_D3D9_HOT auto& Selected(DWORD arg, Inputs& in) {
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: return in.diffuse;
    case D3DTA_TEXTURE: return in.texture;
    case D3DTA_TFACTOR: return in.tfactor;
    case D3DTA_SPECULAR: return in.specular;
    case D3DTA_TEMP: return in.temp;
    case D3DTA_CONSTANT: return in.constant;
    default: return in.current;
  }
}

// One channel of a texture operation; `alpha` tells which lane is computed,
// ax are the alpha values of the arguments for the *ALPHA operations.
// `da`, `ta`, `fa`, `ca`: the alphas of the diffuse colour, the texture,
// the texture factor and the current colour (the BLEND*ALPHA operations).
PLATFORM_D3D9_HOT int OpOf(DWORD op, int a0, int a1, int a2, int a1alpha, int da, int ta, int fa, int ca, bool alpha) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return Mul255(a1, a2);
    case D3DTOP_MODULATE2X: return std::min(255, DivRound255(2 * a1 * a2));
    case D3DTOP_MODULATE4X: return std::min(255, DivRound255(4 * a1 * a2));
    case D3DTOP_ADD: return std::min(255, a1 + a2);
    case D3DTOP_ADDSIGNED: return Clamp255(a1 + a2 - 128);
    case D3DTOP_ADDSIGNED2X: return Clamp255(2 * (a1 + a2) - 255);
    case D3DTOP_SUBTRACT: return std::max(0, a1 - a2);
    case D3DTOP_ADDSMOOTH: return std::min(255, a1 + Mul255(a2, 255 - a1));
    case D3DTOP_BLENDDIFFUSEALPHA: return DivRound255(a1 * da + a2 * (255 - da));
    case D3DTOP_BLENDTEXTUREALPHA: return DivRound255(a1 * ta + a2 * (255 - ta));
    case D3DTOP_BLENDFACTORALPHA: return DivRound255(a1 * fa + a2 * (255 - fa));
    case D3DTOP_BLENDCURRENTALPHA: return DivRound255(a1 * ca + a2 * (255 - ca));
    case D3DTOP_BLENDTEXTUREALPHAPM: return std::min(255, a1 + Mul255(a2, 255 - ta));
    case D3DTOP_PREMODULATE: return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return alpha ? a1 : std::min(255, a1 + Mul255(a1alpha, a2));
    case D3DTOP_MODULATECOLOR_ADDALPHA: return alpha ? a1 : std::min(255, Mul255(a1, a2) + a1alpha);
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return alpha ? a1 : std::min(255, a1 + Mul255(255 - a1alpha, a2));
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA: return alpha ? a1 : std::min(255, Mul255(255 - a1, a2) + a1alpha);
    case D3DTOP_MULTIPLYADD: return std::min(255, a0 + Mul255(a1, a2));
    case D3DTOP_LERP: return DivRound255(a0 * a1 + (255 - a0) * a2);
    default: return a1;
  }
}

}  // namespace

// The stages of one pixel from its varyings (fixed point) and colours.
Color RunStages(const RasterState& rs, const Triangle& t, const i64* fx, const Color& diffuse,
                const Color& specular);

// ---- blending --------------------------------------------------------------------
namespace {

PLATFORM_D3D9_HOT void Factor(DWORD f, const Color& s, const Color& d, u32 blendFactor, bool dstAlphaOne, int out[4]) {
  int da = dstAlphaOne ? 255 : d.a;
  Color bf = Unpack(blendFactor);
  switch (f) {
    case D3DBLEND_ZERO: out[0] = out[1] = out[2] = out[3] = 0; return;
    case D3DBLEND_ONE: out[0] = out[1] = out[2] = out[3] = 255; return;
    case D3DBLEND_SRCCOLOR: out[0] = s.r, out[1] = s.g, out[2] = s.b, out[3] = s.a; return;
    case D3DBLEND_INVSRCCOLOR: out[0] = 255 - s.r, out[1] = 255 - s.g, out[2] = 255 - s.b, out[3] = 255 - s.a; return;
    case D3DBLEND_SRCALPHA:
    case D3DBLEND_BOTHSRCALPHA: out[0] = out[1] = out[2] = out[3] = s.a; return;
    case D3DBLEND_INVSRCALPHA:
    case D3DBLEND_BOTHINVSRCALPHA: out[0] = out[1] = out[2] = out[3] = 255 - s.a; return;
    case D3DBLEND_DESTALPHA: out[0] = out[1] = out[2] = out[3] = da; return;
    case D3DBLEND_INVDESTALPHA: out[0] = out[1] = out[2] = out[3] = 255 - da; return;
    case D3DBLEND_DESTCOLOR: out[0] = d.r, out[1] = d.g, out[2] = d.b, out[3] = da; return;
    case D3DBLEND_INVDESTCOLOR: out[0] = 255 - d.r, out[1] = 255 - d.g, out[2] = 255 - d.b, out[3] = 255 - da; return;
    case D3DBLEND_SRCALPHASAT: {
      int f2 = std::min(s.a, 255 - da);
      out[0] = out[1] = out[2] = f2;
      out[3] = 255;
      return;
    }
    case D3DBLEND_BLENDFACTOR: out[0] = bf.r, out[1] = bf.g, out[2] = bf.b, out[3] = bf.a; return;
    case D3DBLEND_INVBLENDFACTOR: out[0] = 255 - bf.r, out[1] = 255 - bf.g, out[2] = 255 - bf.b, out[3] = 255 - bf.a; return;
    default: out[0] = out[1] = out[2] = out[3] = 255; return;
  }
}

PLATFORM_D3D9_HOT int BlendChannel(DWORD op, int s, int fs, int d, int fd) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return Clamp255(DivRound255(std::max(0, s * fs - d * fd)));
    case D3DBLENDOP_REVSUBTRACT: return Clamp255(DivRound255(std::max(0, d * fd - s * fs)));
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return std::min(255, DivRound255(s * fs + d * fd));
  }
}

}  // namespace

// ---- depth and stencil ---------------------------------------------------------------
enum DepthKind { kDepthNone, kDepth16, kDepth15S1, kDepth24S8, kDepth32, kDepth32F };

namespace {

inline int DepthKindOf(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_D16:
    case D3DFMT_D16_LOCKABLE: return kDepth16;
    case D3DFMT_D15S1: return kDepth15S1;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
    case D3DFMT_D24X4S4:
    case D3DFMT_D24FS8: return kDepth24S8;
    case D3DFMT_D32: return kDepth32;
    case D3DFMT_D32F_LOCKABLE: return kDepth32F;
    default: return kDepthNone;
  }
}

// A stencil value of `bits` bits after the operation `op`.
inline u32 StencilOp(DWORD op, u32 s, u32 ref, int bits) {
  const u32 maxv = (1u << bits) - 1;
  switch (op) {
    case D3DSTENCILOP_ZERO: return 0;
    case D3DSTENCILOP_REPLACE: return ref & maxv;
    case D3DSTENCILOP_INCRSAT: return s < maxv ? s + 1 : maxv;
    case D3DSTENCILOP_DECRSAT: return s > 0 ? s - 1 : 0;
    case D3DSTENCILOP_INVERT: return ~s & maxv;
    case D3DSTENCILOP_INCR: return (s + 1) & maxv;
    case D3DSTENCILOP_DECR: return (s - 1) & maxv;
    default: return s;
  }
}

inline u32 QuantiseKind(int kind, double z) {
  if (!(z > 0)) z = 0;
  if (z > 1) z = 1;
  switch (kind) {
    // (Rounded half away from zero, inline: a library call here costs more
    // than the rest of the depth test.)
    case kDepth16: return static_cast<u32>(RoundHalfAway(z * 65535.0));
    case kDepth15S1: return static_cast<u32>(RoundHalfAway(z * 32767.0));
    case kDepth24S8: return static_cast<u32>(RoundHalfAway(z * 16777215.0));
    case kDepth32: return static_cast<u32>(RoundHalfAway(z * 4294967295.0));
    case kDepth32F: {
      float f = static_cast<float>(z);
      u32 b;
      std::memcpy(&b, &f, 4);
      return b;
    }
    default: return 0;
  }
}

}  // namespace

// The depth and stencil tests of one pixel and their writes; false when
// the pixel goes no further.
bool DepthStencilPass(const RasterState& rs, const Triangle& t, int x, int y, double z);

// ---- pixel output ---------------------------------------------------------------------
namespace {

inline u32 ReadTarget(const Image& img, std::uint8_t* p) {
  if (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8) {
    u32 v;
    std::memcpy(&v, p, 4);
    return img.format == D3DFMT_X8R8G8B8 ? v | 0xff000000u : v;
  }
  u32 v;
  DecodeRow(img.format, p, &v, 1);
  return v;
}
inline void WriteTarget(const Image& img, std::uint8_t* p, u32 c) {
  if (img.format == D3DFMT_X8R8G8B8) c |= 0xff000000u;
  if (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8) std::memcpy(p, &c, 4);
  else EncodeRow(img.format, &c, p, 1);
}

// Fog of one pixel at depth z (q: its 1/w), `fogVarying` the vertex fog factor.
// A fog factor as a byte: clamped to [0, 1], times 255 and rounded half
// away from zero (the whole part and the fraction of a value below 256 are
// exact); NaN gives 0, full fog.
inline int FogByte(double f) {
  const double x = std::clamp(f, 0.0, 1.0) * 255.0;
  if (!(x >= 0.0)) return 0;
  const double whole = std::trunc(x);
  return static_cast<int>(whole) + (x - whole >= 0.5 ? 1 : 0);
}
// A vertex fog varying (32.32) as a byte, as FogByte gives it from the
// varying over 2^32: the clamped varying times 255 is below 2^40, exact
// in a double, so the rounding is an integer one.
inline int FogVaryingByte(i64 v) {
  constexpr i64 kOne = static_cast<i64>(1) << 32;
  const i64 clamped = v < 0 ? 0 : (v > kOne ? kOne : v);
  return static_cast<int>((clamped * 255 + (static_cast<i64>(1) << 31)) >> 32);
}
inline void ApplyFog(const RasterState& rs, double z, double q, i64 fogVarying, Color& c) {
  double f;
  if (rs.fogTableMode != D3DFOG_NONE) {
    double d = rs.fogFromW ? (q != 0 ? 1.0 / q : 0.0) : z;
    switch (rs.fogTableMode) {
      case D3DFOG_LINEAR:
        // Equal ends make a step: no fog before the distance, full fog from it on.
        f = rs.fogEnd == rs.fogStart ? (d < rs.fogEnd ? 1.0 : 0.0) : (rs.fogEnd - d) / (rs.fogEnd - rs.fogStart);
        break;
      case D3DFOG_EXP: f = std::exp(-d * rs.fogDensity); break;
      default: f = std::exp(-(d * rs.fogDensity) * (d * rs.fogDensity)); break;
    }
  } else {
    f = static_cast<double>(fogVarying) / kFixOne;
  }
  int fi = FogByte(f);
  Color fc = Unpack(rs.fogColor);
  c.r = DivRound255(c.r * fi + fc.r * (255 - fi));
  c.g = DivRound255(c.g * fi + fc.g * (255 - fi));
  c.b = DivRound255(c.b * fi + fc.b * (255 - fi));
}

}  // namespace

// Full pipeline for one pixel. fx holds the fixed-point varyings.
void ShadePixel(const RasterState& rs, const Triangle& t, int x, int y, double z, double q, const i64* fx,
                int bpp);

// ---- spans ------------------------------------------------------------------------
// Every state, pixel by pixel (pixel shaders, textures drawn onto
// themselves) or by chunks (every other triangle, affine or perspective).
void SpanGeneric(const RasterState& rs, const Triangle& t, int y, int x0, int x1);

// Stage 0's texels as Sample gives them (packed ARGB, the format's alpha
// forced in; the level and filter chosen pixel by pixel where the stage
// measures them) for the pixels x0..x1 of row y of a perspective triangle,
// by chunks in the copy the processor takes; at most kPerspectiveRun pixels
// (a run's texels are kept on the stack of a span that may be called deep).
// `out` has room for eight more, which may be written.
constexpr int kPerspectiveRun = 256;
void PerspectiveTexels(const RasterState& rs, const Triangle& t, int y, int x0, int x1, u32* out);
// The depth and stencil tests and writes of pixels x0..x1 of row y by
// chunks, ahead of a span that shades the pixels they leave (alive[k] for
// pixel x0 + k) and drops none after them.
void DepthRow(const RasterState& rs, const Triangle& t, int y, int x0, int x1, bool* alive);
// The same for several rows' spans of at most kPerspectiveBatch pixels in
// all, their texels one span after the other in `out` (room for eight
// more, which may be written); false (nothing decided) where the triangle's
// sampling or a coordinate takes the road above, row by row.
constexpr int kPerspectiveBatch = 64;
bool PerspectiveTexelsRows(const RasterState& rs, const Triangle& t, const RowSpan* rows, int count, u32* out);
// Whether PerspectiveTexelsRows takes the triangle's sampling at all.
bool PerspectiveRowsTaken(const RasterState& rs, const Triangle& t);

// The blends the specialised spans compute (RasterState::spanBlend).
enum FastBlend {
  kFastOpaque, kFastAlpha, kFastAdd, kFastAddOne, kFastSubAlpha, kFastSubOne, kFastMul, kFastInvert, kFastKeep
};

namespace {

constexpr u64 kLaneMask = 0x00FF00FF00FF00FFull;
inline u64 Spread(u32 p) { return (static_cast<u64>(p & 0xFF00FF00u) << 24) | (p & 0x00FF00FFu); }
inline u32 Gather(u64 v) { return static_cast<u32>((v & 0x00FF00FFu) | ((v >> 24) & 0xFF00FF00u)); }
inline u64 RoundLanes(u64 x) {  // round(x / 255) in each 16-bit lane, x <= 65025
  x += 0x0080008000800080ull;
  return ((x + ((x >> 8) & kLaneMask)) >> 8) & kLaneMask;
}

inline int ModulateScale(DWORD op) { return op == D3DTOP_MODULATE2X ? 2 : (op == D3DTOP_MODULATE4X ? 4 : 1); }
inline bool IsModulate(DWORD op) {
  return op == D3DTOP_MODULATE || op == D3DTOP_MODULATE2X || op == D3DTOP_MODULATE4X;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// The sampler's bilinear filter for two pixels in 16-bit lanes (pixel 0 in
// lanes 0-3, pixel 1 in lanes 4-7): corners c00, c10 (next column), c01
// (next row), c11, fractions fx and fy in 1/256. The generic filter's
// (top * (256 - fy) + bot * fy + 32768) >> 16 with top and bottom split in
// high and low bytes, so that every product and sum fits 16 bits:
// 256 * m1 + m2 is that weighted sum, and m1 + (m2 >> 8) + 128 <= 65408.
inline __m128i Bilinear2(__m128i c00, __m128i c10, __m128i c01, __m128i c11, __m128i fx, __m128i fy) {
  const __m128i w256 = _mm_set1_epi16(256), low = _mm_set1_epi16(255);
  const __m128i ix = _mm_sub_epi16(w256, fx), iy = _mm_sub_epi16(w256, fy);
  const __m128i top = _mm_add_epi16(_mm_mullo_epi16(c00, ix), _mm_mullo_epi16(c10, fx));
  const __m128i bot = _mm_add_epi16(_mm_mullo_epi16(c01, ix), _mm_mullo_epi16(c11, fx));
  const __m128i m1 =
      _mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(top, 8), iy), _mm_mullo_epi16(_mm_srli_epi16(bot, 8), fy));
  const __m128i m2 =
      _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(top, low), iy), _mm_mullo_epi16(_mm_and_si128(bot, low), fy));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m1, _mm_srli_epi16(m2, 8)), _mm_set1_epi16(128)), 8);
}
// Four filtered pixels from four texels of each corner (ARGB in 32-bit lanes).
inline __m128i Bilinear4(__m128i c00, __m128i c10, __m128i c01, __m128i c11, __m128i fxLo, __m128i fyLo,
                         __m128i fxHi, __m128i fyHi) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = Bilinear2(_mm_unpacklo_epi8(c00, zero), _mm_unpacklo_epi8(c10, zero), _mm_unpacklo_epi8(c01, zero),
                         _mm_unpacklo_epi8(c11, zero), fxLo, fyLo);
  __m128i hi = Bilinear2(_mm_unpackhi_epi8(c00, zero), _mm_unpackhi_epi8(c10, zero), _mm_unpackhi_epi8(c01, zero),
                         _mm_unpackhi_epi8(c11, zero), fxHi, fyHi);
  return _mm_packus_epi16(lo, hi);
}
inline __m128i Lanes4(int a, int b) {  // a in lanes 0-3, b in lanes 4-7
  return _mm_setr_epi16(static_cast<short>(a), static_cast<short>(a), static_cast<short>(a), static_cast<short>(a),
                        static_cast<short>(b), static_cast<short>(b), static_cast<short>(b), static_cast<short>(b));
}
inline __m128i Pixels4(u32 a, u32 b, u32 c, u32 d) {
  return _mm_setr_epi32(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d));
}
}  // namespace
#endif

// The specialised spans of a blend kind: textured (flat or Gouraud diffuse,
// point-sampled or bilinear) and untextured of one colour (opaque, source
// alpha over or added).
SpanFn FastSpan(bool gouraud, bool linear, int blend);
// The flat FastSpan's rows of a perspective triangle a few at a time.
SpanRowsFn FastSpanRows(bool linear, int blend);
SpanFn ConstSpan(int blend);

#if defined(__SSE2__)
// ---- one-to-one rows -------------------------------------------------------------------
// Texel rows read one to one onto target rows (raster_row_kernels.cpp).

namespace {

// out = in | forced, n pixels.
inline void OrCopySse2(u32* out, const u32* in, std::size_t n, u32 forced) {
  const __m128i f = _mm_set1_epi32(static_cast<int>(forced));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(a, f));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_or_si128(b, f));
  }
  for (; i < n; ++i) out[i] = in[i] | forced;
}

}  // namespace
void KeyedCopySse2(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced, DWORD func, u32 ref);
// Texels over the target by their own alpha (`alphaOr` forced into them).
void OverRowSse2(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb);
// Texels without alpha over the target by the constant alpha `a`.
void OverRowConstSse2(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb);
#if defined(__GNUC__) && defined(__x86_64__)
// The same in 32-byte steps where the processor has them (checked once;
// a test may turn them off to compare).
extern bool g_avx2;
__attribute__((target("avx2"))) void OrCopyAvx2(u32* out, const u32* in, std::size_t n, u32 forced);
__attribute__((target("avx2"))) void KeyedCopyAvx2(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced,
                                                   DWORD func, u32 ref);
__attribute__((target("avx2"))) void OverRowAvx2(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb);
__attribute__((target("avx2"))) void OverRowConstAvx2(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb);
namespace {

inline void OrCopy(u32* out, const u32* in, std::size_t n, u32 forced) {
  if (g_avx2) OrCopyAvx2(out, in, n, forced);
  else OrCopySse2(out, in, n, forced);
}
inline void KeyedCopy(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced, DWORD func, u32 ref) {
  if (g_avx2) KeyedCopyAvx2(out, in, n, alphaOr, forced, func, ref);
  else KeyedCopySse2(out, in, n, alphaOr, forced, func, ref);
}
inline void OverRow(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  if (g_avx2) OverRowAvx2(out, run, n, alphaOr, xrgb);
  else OverRowSse2(out, run, n, alphaOr, xrgb);
}
inline void OverRowConst(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb) {
  if (g_avx2) OverRowConstAvx2(out, run, n, a, xrgb);
  else OverRowConstSse2(out, run, n, a, xrgb);
}

}  // namespace
#else
namespace {

inline void OrCopy(u32* out, const u32* in, std::size_t n, u32 forced) { OrCopySse2(out, in, n, forced); }
inline void KeyedCopy(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced, DWORD func, u32 ref) {
  KeyedCopySse2(out, in, n, alphaOr, forced, func, ref);
}
inline void OverRow(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  OverRowSse2(out, run, n, alphaOr, xrgb);
}
inline void OverRowConst(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb) {
  OverRowConstSse2(out, run, n, a, xrgb);
}

}  // namespace
#endif

// Row kernels of one-to-one rectangles: n texels from `in` onto the target
// row `out`, with what the state's operation needs besides.
struct RowParams {
  u32 alphaOr;  // forced into the texels (formats without alpha)
  u32 forced;   // forced into the pixels written (the texels' and an X8R8G8B8 target's)
  u32 alpha;    // the constant alpha of OverConstAlphaRow
  bool xrgb;
  DWORD alphaFunc;  // the alpha test of KeyedCopyRow
  u32 alphaRef;
};

// A rectangle of such rows: `rows` rows of n texels from `in` (texel rows
// `inPitch` apart) onto the target rows from `out` (`outPitch` bytes
// apart).
struct RectRows {
  std::uint8_t* out;
  std::size_t outPitch;
  const u32* in;
  std::size_t inPitch, n, rows;
};
#if defined(__GNUC__) && defined(__x86_64__)
// The texel-alpha blend of a whole rectangle in one call (kXrgb: an
// X8R8G8B8 target).
template <bool kXrgb>
__attribute__((target("avx2"))) void OverTexelAlphaRectAvx2(const RectRows& r, const RowParams& p);
// The colour-keyed copy (KeyedCopyRow) of a whole rectangle in one call.
__attribute__((target("avx2"))) void KeyedCopyRectAvx2(const RectRows& r, const RowParams& p);
#endif
#endif

#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
// ---- scaled rows ----------------------------------------------------------------------
// Stretched and shrunk pictures along one texture row, eight pixels at a
// time (kFastOpaque, kFastAlpha, kFastAdd or kFastAddOne; point-sampled or,
// kLinear, bilinear), the texels tinted by one diffuse colour or not.
struct ScaledRow {
  const u32* rowA;     // the texture row read (point) or the filter's upper row
  const u32* rowB;     // the filter's lower row
  const u32* nextRow;  // the row the span below reads first, when another one (asked for ahead), or null
  int width;           // texels a row
  i64 u, du;           // the first pixel's column in 32.32 texels (snapped as the sampler snaps) and the step
  int fy;              // the filter's row fraction
  u32 alphaOr;
  bool xrgb, alphaTest, passOpaque, passClear;
  DWORD alphaFunc;
  u32 alphaRef;
  // The filter's two rows already filtered along the row (FilterRowAvx2),
  // from the span's first pixel on, or null: then only the blend between
  // them remains (kLinear).
  const u64* topSums = nullptr;
  const u64* bottomSums = nullptr;
  // MODULATE of the texels by one diffuse colour (ARGB; 255 in the
  // channels no modulation reads).
  bool tinted = false;
  u32 tint = 0xffffffffu;
};
template <int kBlend, bool kLinear>
__attribute__((target("avx2"))) void ScaledRowAvx2(u32* out, std::size_t n, const ScaledRow& p);
// The bilinear filter's first half for n pixels along one texture row:
// pixel k's texels at the two columns of pairs[k] (the low and the high
// 32 bits: a column and the next), weighted by 255 - f and f (the bytes of
// weights[k], four times over), c0 * (256 - f) + c1 * f per channel, less
// 32768, as four 16-bit lanes of sums[k] (blue in the low one). Every
// column lies inside the row (the texture's edges clamped or wrapped where
// the table is made); `pairs` and `weights` have eight spare
// entries past n. The same columns of `ahead` (when not null) are asked for
// on the way.
struct FilterColumns {
  const u64* pairs;
  const u64* weights;
  u32 alphaOr;
  bool narrow;  // steps of 0 to 2 texels a pixel
};
__attribute__((target("avx2"))) void FilterRowAvx2(u64* sums, const u32* row, const u32* ahead, int width,
                                                   const FilterColumns& c, std::size_t n);
// The texels of n pixels of a row along which both texture coordinates
// step (a turned quad), eight at a time: the point sample, or (kLinear)
// the bilinear filter, as the specialised span reads them pixel by pixel,
// the format's alpha forced in. `out` has room for n rounded up to eight.
// False, with nothing written, where a coordinate leaves the range whose
// snapped values are ints or an offset in the texture would not fit one.
// The addressing of each axis: clamped, wrapped over a power of two,
// wrapped over any size, or mirrored.
enum : int { kAxisClamp = 0, kAxisWrapPow2 = 1, kAxisWrap = 2, kAxisMirror = 3 };
inline int AxisKind(DWORD mode, int size) {
  if (mode == D3DTADDRESS_WRAP) return (size & (size - 1)) == 0 ? kAxisWrapPow2 : kAxisWrap;
  return mode == D3DTADDRESS_MIRROR ? kAxisMirror : kAxisClamp;
}
struct TurnedRow {
  const u32* px;
  std::size_t pitch;
  int wm, hm;          // the last column and row
  int kindU, kindV;    // each axis's addressing (kAxisClamp ...)
  i64 uw, duw, vh, dvh;  // the coordinates times the size plus 2^23 (32.32), and their steps
  u32 alphaOr;
};
template <bool kLinear>
__attribute__((target("avx2"))) bool TurnedTexelsAvx2(u32* out, std::size_t n, const TurnedRow& r);
// The same four at a time with SSE4.1 (`out` has room for n rounded up to
// four), for processors without AVX2 or with it turned off.
template <bool kLinear>
__attribute__((target("sse4.1"))) bool TurnedTexelsSse41(u32* out, std::size_t n, const TurnedRow& r);
extern const bool g_sse41Turned;
// The same one texel at a time, for any coordinates.
template <bool kLinear>
void TurnedTexelsAnywhere(u32* out, std::size_t n, const TurnedRow& r);
#endif

// ---- set-up ------------------------------------------------------------------------------
// The sampling choice of every textured stage from the derivatives of its
// texel coordinates at (cx, cy), relative to the triangle's first vertex.
// True when some stage measured them (its choice may change across a
// perspective triangle).
bool LevelsAt(const RasterState& rs, Triangle& t, double cx, double cy);

// The level of detail of texel-coordinate steps along x and y on a level of
// w x h texels, with the sampler's bias; below 1/256 (its 8 fractional bits)
// it magnifies. Bounded to +-100 (far past the 16 levels) so that callers
// may convert it to int; NaN (a NaN bias or NaN coordinates) is level 0.
inline double LevelOfDetail(const SamplerInfo& smp, double w, double h, double dudx, double dudy, double dvdx,
                            double dvdy) {
  const double rho = std::max(std::hypot(dudx * w, dvdx * h), std::hypot(dudy * w, dvdy * h));
  const double lod = rho > 0 ? std::log2(rho) + smp.lodBias : -100.0;
  if (std::isnan(lod)) return 0.0;
  return std::clamp(lod, -100.0, 100.0);
}
inline bool Magnifies(double lod) { return lod < 1.0 / 256; }

// A triangle ready to be rasterised: positions snapped to 1/256 pixel, the
// set-up of its varyings and the span routine chosen for it.
struct SetUpTriangle {
  Triangle t;
  SpanFn span;
  SpanRowsFn rows;  // where set, the rows go to it a few at a time
  i64 X[3], Y[3];
  int order[3];
};
// Set-up of one triangle; false when it draws nothing.
bool SetUp(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, SetUpTriangle& out);
// The rows of a set-up triangle through its span routine.
void Rasterise(RasterState& rs, const SetUpTriangle& s);

}  // namespace platform::d3d9::raster

#pragma GCC visibility pop
