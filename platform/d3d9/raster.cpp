// Triangle, line and point rasterisation and the per-pixel pipeline.
//
// Positions are snapped to 1/256 pixel and covered pixels found with exact
// integer edge functions. Varyings are stepped across a span in 32.32 fixed
// point (affine triangles) so that the generic routine and the specialised
// ones compute the very same texel addresses and colours.
#include "d3d9/raster.h"

#include "d3d9/pixel_shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::d3d9 {
namespace {

using i64 = std::int64_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

constexpr double kFixOne = 4294967296.0;
constexpr double kFixLimit = 131072.0;  // varyings are clamped to +-2^17: u * width * 2^32 fits

inline i64 Fix(double v) {
  if (!(v > -kFixLimit)) v = -kFixLimit;  // also catches NaN
  if (v > kFixLimit) v = kFixLimit;
  return RoundHalfAway(v * kFixOne);
}
// llround(f * 256) of a coordinate |f| <= 32768: the product is exact.
inline i64 Snap(float f) { return RoundHalfAway(static_cast<double>(f) * 256.0); }
inline int FixToByte(i64 f) {
  i64 v = (f + (static_cast<i64>(1) << 31)) >> 32;
  return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v));
}
inline int FloatToByte(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 255.0f) return 255;
  return static_cast<int>(RoundHalfAway(f));
}
// round(t / 255) for any t >= 0 (in unsigned arithmetic, which divides by
// the constant with one multiplication).
inline int DivRound255(int t) { return static_cast<int>((2u * static_cast<unsigned>(t) + 255u) / 510u); }

struct Color {
  int r, g, b, a;
};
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

// ---- sampling --------------------------------------------------------------
inline int Address(DWORD mode, int i, int n, bool& border) {
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      int m = i % n;
      return m < 0 ? m + n : m;
    }
    case D3DTADDRESS_MIRROR: {
      int p = 2 * n, m = i % p;
      if (m < 0) m += p;
      return m < n ? m : p - 1 - m;
    }
    case D3DTADDRESS_BORDER:
      if (i < 0 || i >= n) border = true;
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case D3DTADDRESS_MIRRORONCE:
      if (i < 0) i = -i - 1;
      return i >= n ? n - 1 : i;
    default:
      return i < 0 ? 0 : (i >= n ? n - 1 : i);
  }
}

inline __attribute__((always_inline)) u32 Fetch(const SamplerInfo& s, const LevelView& v, int x, int y, int z) {
  bool border = false;
  x = Address(s.addressU, x, v.w, border);
  y = Address(s.addressV, y, v.h, border);
  if (s.volume) z = Address(s.addressW, z, v.d, border);
  else z = 0;
  if (border) return s.border;
  return v.px[z * v.slice + y * v.pitch + x] | s.alphaOr;
}

u32 SampleLevel(const SamplerInfo& s, int level, DWORD filter, i64 u, i64 v, i64 w) {
  const LevelView& lv = s.views[level];
  if (!lv.px) return 0;
  if (filter != D3DTEXF_LINEAR) {
    // Coordinates snap to 1/256 texel before the texel is chosen.
    constexpr i64 kHalfSub = static_cast<i64>(1) << 23;
    int x = static_cast<int>((u * lv.w + kHalfSub) >> 32), y = static_cast<int>((v * lv.h + kHalfSub) >> 32);
    int z = s.volume ? static_cast<int>((w * lv.d + kHalfSub) >> 32) : 0;
    return Fetch(s, lv, x, y, z);
  }
  constexpr i64 kHalfSub = static_cast<i64>(1) << 23;
  i64 tu = ((u * lv.w + kHalfSub) >> 24) - 128, tv = ((v * lv.h + kHalfSub) >> 24) - 128;
  int x0 = static_cast<int>(tu >> 8), y0 = static_cast<int>(tv >> 8);
  int fx = static_cast<int>(tu & 255), fy = static_cast<int>(tv & 255);
  auto bilinear = [&](int z) {
    u32 c00 = Fetch(s, lv, x0, y0, z), c10 = Fetch(s, lv, x0 + 1, y0, z);
    u32 c01 = Fetch(s, lv, x0, y0 + 1, z), c11 = Fetch(s, lv, x0 + 1, y0 + 1, z);
    u32 out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      int a = (c00 >> sh) & 255, b = (c10 >> sh) & 255, c = (c01 >> sh) & 255, d = (c11 >> sh) & 255;
      int top = a * (256 - fx) + b * fx, bot = c * (256 - fx) + d * fx;
      int val = (top * (256 - fy) + bot * fy + 32768) >> 16;
      out |= static_cast<u32>(val) << sh;
    }
    return out;
  };
  if (!s.volume) return bilinear(0);
  i64 tw = ((w * lv.d + kHalfSub) >> 24) - 128;
  int z0 = static_cast<int>(tw >> 8), fz = static_cast<int>(tw & 255);
  u32 a = bilinear(z0), b = bilinear(z0 + 1), out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int val = ((((a >> sh) & 255) * (256 - fz)) + (((b >> sh) & 255) * fz) + 128) >> 8;
    out |= static_cast<u32>(val) << sh;
  }
  return out;
}

u32 Sample(const RasterState& rs, const Triangle& t, int stage, i64 u, i64 v, i64 w) {
  const SamplerInfo& s = rs.samplers[stage];
  DWORD filter = t.magnify[stage] ? s.magFilter : s.minFilter;
  if (filter == D3DTEXF_ANISOTROPIC || filter >= D3DTEXF_PYRAMIDALQUAD) filter = D3DTEXF_LINEAR;
  u32 c = SampleLevel(s, t.level[stage], filter, u, v, w);
  if (t.level2[stage] < 0) return c;
  u32 c2 = SampleLevel(s, t.level2[stage], filter, u, v, w), out = 0;
  int f = t.levelFrac[stage];
  for (int sh = 0; sh < 32; sh += 8) {
    int val = ((((c >> sh) & 255) * (256 - f)) + (((c2 >> sh) & 255) * f) + 128) >> 8;
    out |= static_cast<u32>(val) << sh;
  }
  return out;
}

// ---- texture stages ------------------------------------------------------------
struct StageInputs {
  Color diffuse, specular, current, temp, texture, tfactor, constant;
};

// The per-pixel helpers below are forced inline: called once per channel and
// stage, their call overhead outweighs the work in the generic span.
#define PLATFORM_D3D9_HOT inline __attribute__((always_inline))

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

PLATFORM_D3D9_HOT Color Arg(DWORD arg, const StageInputs& in) {
  Color c = Selected(arg, in);
  if (arg & D3DTA_COMPLEMENT) c = {255 - c.r, 255 - c.g, 255 - c.b, 255 - c.a};
  if (arg & D3DTA_ALPHAREPLICATE) c = {c.a, c.a, c.a, c.a};
  return c;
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
PLATFORM_D3D9_HOT int Op(DWORD op, int a0, int a1, int a2, int a1alpha, const StageInputs& in, bool alpha) {
  return OpOf(op, a0, a1, a2, a1alpha, in.diffuse.a, in.texture.a, in.tfactor.a, in.current.a, alpha);
}

Color RunStages(const RasterState& rs, const Triangle& t, const i64* fx, const Color& diffuse,
                const Color& specular) {
  StageInputs in;
  in.diffuse = diffuse;
  in.specular = specular;
  in.current = diffuse;
  in.temp = {0, 0, 0, 0};
  in.tfactor = Unpack(rs.tfactor);
  for (int s = 0; s < rs.numStages; ++s) {
    const StageInfo& st = rs.stages[s];
    if (st.colorOp == D3DTOP_DISABLE) break;
    if (st.hasTexture) {
      const i64* tc = fx + kVarTex + 3 * st.texSet;
      in.texture = Unpack(Sample(rs, t, s, tc[0], tc[1], tc[2]));
    } else if (st.colorReadsTexture && st.alphaReadsTexture) {
      // A stage that reads a texture none is bound to passes the current
      // colour and alpha on unchanged.
      if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP) in.temp = in.current;
      continue;
    } else {
      in.texture = {255, 255, 255, 255};
    }
    in.constant = Unpack(st.constant);
    Color result;
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      Color a = Arg(st.colorArg[1], in), b = Arg(st.colorArg[2], in);
      int dot = 4 * ((a.r - 128) * (b.r - 128) + (a.g - 128) * (b.g - 128) + (a.b - 128) * (b.b - 128));
      int v = Clamp255(DivRound255(std::max(0, dot)));
      result = {v, v, v, v};
    } else {
      // Only MULTIPLYADD and LERP read the third argument.
      bool three = st.colorOp == D3DTOP_MULTIPLYADD || st.colorOp == D3DTOP_LERP;
      Color a0 = three ? Arg(st.colorArg[0], in) : Color{0, 0, 0, 0};
      Color a1 = Arg(st.colorArg[1], in), a2 = Arg(st.colorArg[2], in);
      result.r = Op(st.colorOp, a0.r, a1.r, a2.r, a1.a, in, false);
      result.g = Op(st.colorOp, a0.g, a1.g, a2.g, a1.a, in, false);
      result.b = Op(st.colorOp, a0.b, a1.b, a2.b, a1.a, in, false);
      if (st.alphaOp == D3DTOP_DISABLE) {
        result.a = in.current.a;
      } else {
        bool threeA = st.alphaOp == D3DTOP_MULTIPLYADD || st.alphaOp == D3DTOP_LERP;
        Color b0 = threeA ? Arg(st.alphaArg[0], in) : Color{0, 0, 0, 0};
        Color b1 = Arg(st.alphaArg[1], in), b2 = Arg(st.alphaArg[2], in);
        result.a = Op(st.alphaOp, b0.a, b1.a, b2.a, b1.a, in, true);
      }
    }
    if (!st.hasTexture) {
      if (st.colorReadsTexture) result.r = in.current.r, result.g = in.current.g, result.b = in.current.b;
      if (st.alphaReadsTexture) result.a = in.current.a;
    }
    if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP) in.temp = result;
    else in.current = result;
  }
  return in.current;
}

// ---- blending --------------------------------------------------------------------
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

Color Blend(const RasterState& rs, const Color& s, const Color& d, bool dstAlphaOne) {
  DWORD sb = rs.srcBlend, db = rs.destBlend;
  if (sb == D3DBLEND_BOTHSRCALPHA) db = D3DBLEND_INVSRCALPHA;
  if (sb == D3DBLEND_BOTHINVSRCALPHA) db = D3DBLEND_SRCALPHA;
  int fs[4], fd[4];
  Factor(sb, s, d, rs.blendFactor, dstAlphaOne, fs);
  Factor(db, s, d, rs.blendFactor, dstAlphaOne, fd);
  Color r;
  r.r = BlendChannel(rs.blendOp, s.r, fs[0], d.r, fd[0]);
  r.g = BlendChannel(rs.blendOp, s.g, fs[1], d.g, fd[1]);
  r.b = BlendChannel(rs.blendOp, s.b, fs[2], d.b, fd[2]);
  if (rs.separateAlpha) {
    int as[4], ad[4];
    Factor(rs.srcBlendAlpha, s, d, rs.blendFactor, dstAlphaOne, as);
    Factor(rs.destBlendAlpha, s, d, rs.blendFactor, dstAlphaOne, ad);
    r.a = BlendChannel(rs.blendOpAlpha, s.a, as[3], d.a, ad[3]);
  } else {
    r.a = BlendChannel(rs.blendOp, s.a, fs[3], d.a, fd[3]);
  }
  return r;
}

// ---- depth and stencil ---------------------------------------------------------------
enum DepthKind { kDepthNone, kDepth16, kDepth15S1, kDepth24S8, kDepth32, kDepth32F };

int DepthKindOf(D3DFORMAT f) {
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

inline u32 QuantiseKind(int kind, double z) {
  if (!(z > 0)) z = 0;
  if (z > 1) z = 1;
  switch (kind) {
    case kDepth16: return static_cast<u32>(std::lround(z * 65535.0));
    case kDepth15S1: return static_cast<u32>(std::lround(z * 32767.0));
    case kDepth24S8: return static_cast<u32>(std::lround(z * 16777215.0));
    case kDepth32: return static_cast<u32>(std::llround(z * 4294967295.0));
    case kDepth32F: {
      float f = static_cast<float>(z);
      u32 b;
      std::memcpy(&b, &f, 4);
      return b;
    }
    default: return 0;
  }
}

struct DepthRef {
  std::uint8_t* p;
  int kind;
  u32 Read() const {
    switch (kind) {
      case kDepth16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
      case kDepth15S1: { std::uint16_t v; std::memcpy(&v, p, 2); return v >> 1; }
      case kDepth24S8: { u32 v; std::memcpy(&v, p, 4); return v >> 8; }
      default: { u32 v; std::memcpy(&v, p, 4); return v; }
    }
  }
  void Write(u32 q) const {
    switch (kind) {
      case kDepth16: { std::uint16_t v = static_cast<std::uint16_t>(q); std::memcpy(p, &v, 2); return; }
      case kDepth15S1: {
        std::uint16_t v; std::memcpy(&v, p, 2);
        v = static_cast<std::uint16_t>((q << 1) | (v & 1)); std::memcpy(p, &v, 2); return;
      }
      case kDepth24S8: { u32 v; std::memcpy(&v, p, 4); v = (q << 8) | (v & 255); std::memcpy(p, &v, 4); return; }
      default: std::memcpy(p, &q, 4); return;
    }
  }
  u32 Stencil() const {
    if (kind == kDepth24S8) return *p;  // little endian: low byte first
    if (kind == kDepth15S1) return *p & 1;
    return 0;
  }
  void SetStencil(u32 s) const {
    if (kind == kDepth24S8) *p = static_cast<std::uint8_t>(s);
    else if (kind == kDepth15S1) *p = static_cast<std::uint8_t>((*p & ~1) | (s & 1));
  }
};

u32 StencilOp(DWORD op, u32 s, u32 ref, int bits) {
  u32 maxv = (1u << bits) - 1;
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

// ---- pixel output ---------------------------------------------------------------------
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

// The pixel shader in place of the stages: colours on 0..1, coordinates as
// they were interpolated; false when the pixel is killed.
struct PsSampleContext {
  const RasterState* rs;
  const Triangle* t;
};

void PsSample(void* context, int sampler, const float coord[4], float rgba[4]) {
  const auto* c = static_cast<const PsSampleContext*>(context);
  if (sampler < 0 || sampler >= kMaxStages || !c->rs->stages[sampler].hasTexture) {
    rgba[0] = rgba[1] = rgba[2] = 0.0f, rgba[3] = 1.0f;
    return;
  }
  auto fix = [](float f) { return Fix(std::isfinite(f) ? std::clamp(f, -65536.0f, 65536.0f) : 0.0f); };
  const u32 texel = Sample(*c->rs, *c->t, sampler, fix(coord[0]), fix(coord[1]), fix(coord[2]));
  rgba[0] = static_cast<float>((texel >> 16) & 255) / 255.0f;
  rgba[1] = static_cast<float>((texel >> 8) & 255) / 255.0f;
  rgba[2] = static_cast<float>(texel & 255) / 255.0f;
  rgba[3] = static_cast<float>(texel >> 24) / 255.0f;
}

bool RunPixelShader(const RasterState& rs, const Triangle& t, const i64* fx, const Color& diffuse,
                    const Color& specular, Color& out) {
  PsRunner runner(*rs.pixelShader, rs.psConstF);
  float* v = runner.colors();
  const int d[4] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
  const int s[4] = {specular.r, specular.g, specular.b, specular.a};
  for (int i = 0; i < 4; ++i) v[i] = d[i] / 255.0f, v[4 + i] = s[i] / 255.0f;
  float* tc = runner.texCoords();
  for (int i = 0; i < kMaxTexSets; ++i) {
    for (int k = 0; k < 3; ++k) tc[4 * i + k] = static_cast<float>(static_cast<double>(fx[kVarTex + 3 * i + k]) / kFixOne);
    tc[4 * i + 3] = 1.0f;
  }
  PsSampleContext context{&rs, &t};
  if (!runner.Run(&PsSample, &context)) return false;
  const float* o = runner.output();
  auto byte = [](float f) { return static_cast<int>(std::lround((f > 0 ? (f < 1 ? f : 1.0f) : 0.0f) * 255.0f)); };
  out = {byte(o[0]), byte(o[1]), byte(o[2]), byte(o[3])};
  return true;
}

// Fog of one pixel at depth z (q: its 1/w), `fogVarying` the vertex fog factor.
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
  int fi = static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * 255.0));
  Color fc = Unpack(rs.fogColor);
  c.r = DivRound255(c.r * fi + fc.r * (255 - fi));
  c.g = DivRound255(c.g * fi + fc.g * (255 - fi));
  c.b = DivRound255(c.b * fi + fc.b * (255 - fi));
}

// The depth and stencil tests of one pixel and their writes; false when
// the pixel goes no further.
bool DepthStencilPass(const RasterState& rs, const Triangle& t, int x, int y, double z) {
  Image& di = *rs.depth;
  if (static_cast<unsigned>(x) < di.width && static_cast<unsigned>(y) < di.height) {
    int dbpp = rs.depthBpp;
    DepthRef dr{di.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(x) * dbpp, rs.depthKind};
    int sbits = rs.depthKind == kDepth24S8 ? 8 : (rs.depthKind == kDepth15S1 ? 1 : 0);
    u32 qz = QuantiseKind(rs.depthKind, z + t.depthOffset);
    bool stencilPass = true;
    u32 sv = 0;
    if (rs.stencil && sbits) {
      sv = dr.Stencil();
      stencilPass = Compare(rs.stencilFunc, sv & rs.stencilMask, rs.stencilRef & rs.stencilMask);
      if (!stencilPass) {
        u32 ns = StencilOp(rs.stencilFail, sv, rs.stencilRef, sbits);
        dr.SetStencil((sv & ~rs.stencilWriteMask) | (ns & rs.stencilWriteMask));
        return false;
      }
    }
    bool depthPass = !rs.zTest || Compare(rs.zFunc, qz, dr.Read());
    if (rs.stencil && sbits) {
      u32 ns = StencilOp(depthPass ? rs.stencilPass : rs.stencilZFail, sv, rs.stencilRef, sbits);
      dr.SetStencil((sv & ~rs.stencilWriteMask) | (ns & rs.stencilWriteMask));
    }
    if (!depthPass) return false;
    if (rs.zWrite) dr.Write(qz);
  }
  return true;
}

// Full pipeline for one pixel. fx holds the fixed-point varyings.
void ShadePixel(const RasterState& rs, const Triangle& t, int x, int y, double z, double q, const i64* fx,
                int bpp) {
  Image& target = *rs.target;
  std::uint8_t* dst = target.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(x) * bpp;
  Color diffuse, specular;
  if (t.constDiffuse) {
    diffuse = {t.flatDiffuseByte[0], t.flatDiffuseByte[1], t.flatDiffuseByte[2], t.flatDiffuseByte[3]};
  } else {
    diffuse = {FixToByte(fx[0]), FixToByte(fx[1]), FixToByte(fx[2]), FixToByte(fx[3])};
  }
  if (rs.flat) {
    specular = {t.flatSpecularByte[0], t.flatSpecularByte[1], t.flatSpecularByte[2], t.flatSpecularByte[3]};
  } else {
    specular = {FixToByte(fx[4]), FixToByte(fx[5]), FixToByte(fx[6]), FixToByte(fx[7])};
  }
  Color c;
  if (rs.pixelShader) {
    if (!RunPixelShader(rs, t, fx, diffuse, specular, c)) return;
  } else {
    c = RunStages(rs, t, fx, diffuse, specular);
  }
  if (rs.specular && !rs.pixelShader) {
    c.r = std::min(255, c.r + specular.r);
    c.g = std::min(255, c.g + specular.g);
    c.b = std::min(255, c.b + specular.b);
  }
  if (rs.fog) ApplyFog(rs, z, q, fx[kVarFog], c);
  if (rs.alphaTest && !Compare(rs.alphaFunc, static_cast<u32>(c.a), static_cast<u32>(rs.alphaRef))) return;

  if (rs.depth && (rs.zTest || rs.zWrite || rs.stencil) && !DepthStencilPass(rs, t, x, y, z)) return;
  if (rs.blend || rs.colorWrite != 0xf) {
    u32 old = ReadTarget(target, dst);
    Color d = Unpack(old);
    bool dstAlphaOne = rs.dstAlphaOne;
    if (rs.blend) c = Blend(rs, c, d, dstAlphaOne);
    if (!(rs.colorWrite & 1)) c.r = d.r;
    if (!(rs.colorWrite & 2)) c.g = d.g;
    if (!(rs.colorWrite & 4)) c.b = d.b;
    if (!(rs.colorWrite & 8)) c.a = d.a;
  }
  WriteTarget(target, dst, PackColor(c));
}

// ---- the generic span by chunks ------------------------------------------------------------
// Affine triangles without a pixel shader: each step of ShadePixel's pipeline
// runs over up to kChunk pixels of the span before the next step begins, its
// choice by the state made once a chunk instead of once a pixel (the texture
// operations, blend factors and blend operations as loops instantiated per
// value), with ShadePixel's own helpers and arithmetic, so the bytes are
// its. Pixels of a span are distinct, so doing each step for all of them
// before the next changes nothing they read. A test turns it off to compare.
bool g_byChunks = true;

constexpr int kChunk = 64;

struct ChunkInputs {
  Color diffuse[kChunk], specular[kChunk], current[kChunk], temp[kChunk], texture[kChunk], tfactor[kChunk],
      constant[kChunk];
  Color scratch[6][kChunk];  // arguments with modifiers
};

// A stage argument for n pixels, as Arg gives it pixel by pixel.
const Color* ChunkArg(DWORD arg, ChunkInputs& in, int n, Color* scratch) {
  const Color* c = Selected(arg, in);
  if (!(arg & (D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE))) return c;
  for (int i = 0; i < n; ++i) {
    Color v = c[i];
    if (arg & D3DTA_COMPLEMENT) v = {255 - v.r, 255 - v.g, 255 - v.b, 255 - v.a};
    if (arg & D3DTA_ALPHAREPLICATE) v = {v.a, v.a, v.a, v.a};
    scratch[i] = v;
  }
  return scratch;
}

// One texture operation over n pixels: the colour channels, or (kAlpha) the
// alpha, of `out`.
template <DWORD kOp, bool kAlpha>
void OpChunk(const Color* a0, const Color* a1, const Color* a2, const ChunkInputs& in, int n, Color* out) {
  for (int i = 0; i < n; ++i) {
    // Only the operations blending by an alpha read one.
    const int da = kOp == D3DTOP_BLENDDIFFUSEALPHA ? in.diffuse[i].a : 0;
    const int ta = kOp == D3DTOP_BLENDTEXTUREALPHA || kOp == D3DTOP_BLENDTEXTUREALPHAPM ? in.texture[i].a : 0;
    const int fa = kOp == D3DTOP_BLENDFACTORALPHA ? in.tfactor[i].a : 0;
    const int ca = kOp == D3DTOP_BLENDCURRENTALPHA ? in.current[i].a : 0;
    if (kAlpha) {
      out[i].a = OpOf(kOp, a0[i].a, a1[i].a, a2[i].a, a1[i].a, da, ta, fa, ca, true);
    } else {
      out[i].r = OpOf(kOp, a0[i].r, a1[i].r, a2[i].r, a1[i].a, da, ta, fa, ca, false);
      out[i].g = OpOf(kOp, a0[i].g, a1[i].g, a2[i].g, a1[i].a, da, ta, fa, ca, false);
      out[i].b = OpOf(kOp, a0[i].b, a1[i].b, a2[i].b, a1[i].a, da, ta, fa, ca, false);
    }
  }
}
template <bool kAlpha>
void RunOpChunk(DWORD op, const Color* a0, const Color* a1, const Color* a2, const ChunkInputs& in, int n,
                Color* out) {
  switch (op) {
#define PLATFORM_D3D9_OP(o) \
  case o: OpChunk<o, kAlpha>(a0, a1, a2, in, n, out); return;
    PLATFORM_D3D9_OP(D3DTOP_SELECTARG1)
    PLATFORM_D3D9_OP(D3DTOP_SELECTARG2)
    PLATFORM_D3D9_OP(D3DTOP_MODULATE)
    PLATFORM_D3D9_OP(D3DTOP_MODULATE2X)
    PLATFORM_D3D9_OP(D3DTOP_MODULATE4X)
    PLATFORM_D3D9_OP(D3DTOP_ADD)
    PLATFORM_D3D9_OP(D3DTOP_ADDSIGNED)
    PLATFORM_D3D9_OP(D3DTOP_ADDSIGNED2X)
    PLATFORM_D3D9_OP(D3DTOP_SUBTRACT)
    PLATFORM_D3D9_OP(D3DTOP_ADDSMOOTH)
    PLATFORM_D3D9_OP(D3DTOP_BLENDDIFFUSEALPHA)
    PLATFORM_D3D9_OP(D3DTOP_BLENDTEXTUREALPHA)
    PLATFORM_D3D9_OP(D3DTOP_BLENDFACTORALPHA)
    PLATFORM_D3D9_OP(D3DTOP_BLENDCURRENTALPHA)
    PLATFORM_D3D9_OP(D3DTOP_BLENDTEXTUREALPHAPM)
    PLATFORM_D3D9_OP(D3DTOP_PREMODULATE)
    PLATFORM_D3D9_OP(D3DTOP_MODULATEALPHA_ADDCOLOR)
    PLATFORM_D3D9_OP(D3DTOP_MODULATECOLOR_ADDALPHA)
    PLATFORM_D3D9_OP(D3DTOP_MODULATEINVALPHA_ADDCOLOR)
    PLATFORM_D3D9_OP(D3DTOP_MODULATEINVCOLOR_ADDALPHA)
    PLATFORM_D3D9_OP(D3DTOP_MULTIPLYADD)
    PLATFORM_D3D9_OP(D3DTOP_LERP)
#undef PLATFORM_D3D9_OP
    default: OpChunk<D3DTOP_DISABLE, kAlpha>(a0, a1, a2, in, n, out); return;  // Op's default: the first argument
  }
}

// The texels of one stage for n pixels from the coordinates (32.32) `u`, `v`, `w`.
void SampleChunk(const RasterState& rs, const Triangle& t, int stage, const i64* u, const i64* v, const i64* w, int n,
                 Color* out) {
  const SamplerInfo& s = rs.samplers[stage];
  DWORD filter = t.magnify[stage] ? s.magFilter : s.minFilter;
  if (filter == D3DTEXF_ANISOTROPIC || filter >= D3DTEXF_PYRAMIDALQUAD) filter = D3DTEXF_LINEAR;
  const LevelView& lv = s.views[t.level[stage]];
  if (filter != D3DTEXF_LINEAR && t.level2[stage] < 0 && !s.volume && lv.px &&
      (s.addressU == D3DTADDRESS_WRAP || s.addressU == D3DTADDRESS_CLAMP) &&
      (s.addressV == D3DTADDRESS_WRAP || s.addressV == D3DTADDRESS_CLAMP)) {
    // Point sampling of a 2D level, wrapped or clamped: SampleLevel's texel
    // choice with the addressing decided once.
    constexpr i64 kHalfSub = static_cast<i64>(1) << 23;
    const bool wrapU = s.addressU == D3DTADDRESS_WRAP, wrapV = s.addressV == D3DTADDRESS_WRAP;
    for (int i = 0; i < n; ++i) {
      int x = static_cast<int>((u[i] * lv.w + kHalfSub) >> 32), y = static_cast<int>((v[i] * lv.h + kHalfSub) >> 32);
      if (wrapU) {
        x %= lv.w;
        if (x < 0) x += lv.w;
      } else {
        x = x < 0 ? 0 : (x >= lv.w ? lv.w - 1 : x);
      }
      if (wrapV) {
        y %= lv.h;
        if (y < 0) y += lv.h;
      } else {
        y = y < 0 ? 0 : (y >= lv.h ? lv.h - 1 : y);
      }
      out[i] = Unpack(lv.px[static_cast<std::size_t>(y) * lv.pitch + static_cast<std::size_t>(x)] | s.alphaOr);
    }
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = Unpack(Sample(rs, t, stage, u[i], v[i], w[i]));
}

// RunStages for n pixels: the colours in `in.current`.
void RunStagesChunk(const RasterState& rs, const Triangle& t, const i64* const* var, ChunkInputs& in, int n) {
  // The texture factor and temp register only where some stage reads them.
  bool readsFactor = false, readsTemp = false;
  for (int s = 0; s < rs.numStages && rs.stages[s].colorOp != D3DTOP_DISABLE; ++s) {
    const StageInfo& st = rs.stages[s];
    readsFactor |= st.colorOp == D3DTOP_BLENDFACTORALPHA || st.alphaOp == D3DTOP_BLENDFACTORALPHA;
    for (int a = 0; a < 3; ++a) {
      for (const DWORD sel : {st.colorArg[a] & D3DTA_SELECTMASK, st.alphaArg[a] & D3DTA_SELECTMASK}) {
        readsFactor |= sel == D3DTA_TFACTOR;
        readsTemp |= sel == D3DTA_TEMP;
      }
    }
  }
  std::copy(in.diffuse, in.diffuse + n, in.current);
  if (readsTemp) std::fill(in.temp, in.temp + n, Color{0, 0, 0, 0});
  if (readsFactor) std::fill(in.tfactor, in.tfactor + n, Unpack(rs.tfactor));
  Color result[kChunk];
  for (int s = 0; s < rs.numStages; ++s) {
    const StageInfo& st = rs.stages[s];
    if (st.colorOp == D3DTOP_DISABLE) break;
    if (st.hasTexture) {
      const int set = kVarTex + 3 * st.texSet;
      SampleChunk(rs, t, s, var[set], var[set + 1], var[set + 2], n, in.texture);
    } else if (st.colorReadsTexture && st.alphaReadsTexture) {
      if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP) std::copy(in.current, in.current + n, in.temp);
      continue;
    } else {
      std::fill(in.texture, in.texture + n, Color{255, 255, 255, 255});
    }
    bool readsConstant = false;
    for (int a = 0; a < 3; ++a)
      readsConstant |= (st.colorArg[a] & D3DTA_SELECTMASK) == D3DTA_CONSTANT ||
                       (st.alphaArg[a] & D3DTA_SELECTMASK) == D3DTA_CONSTANT;
    if (readsConstant) std::fill(in.constant, in.constant + n, Unpack(st.constant));
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      const Color* a = ChunkArg(st.colorArg[1], in, n, in.scratch[1]);
      const Color* b = ChunkArg(st.colorArg[2], in, n, in.scratch[2]);
      for (int i = 0; i < n; ++i) {
        int dot = 4 * ((a[i].r - 128) * (b[i].r - 128) + (a[i].g - 128) * (b[i].g - 128) +
                       (a[i].b - 128) * (b[i].b - 128));
        int v = Clamp255(DivRound255(std::max(0, dot)));
        result[i] = {v, v, v, v};
      }
    } else {
      const bool three = st.colorOp == D3DTOP_MULTIPLYADD || st.colorOp == D3DTOP_LERP;
      static const Color kNone[kChunk] = {};
      const Color* a0 = three ? ChunkArg(st.colorArg[0], in, n, in.scratch[0]) : kNone;
      const Color* a1 = ChunkArg(st.colorArg[1], in, n, in.scratch[1]);
      const Color* a2 = ChunkArg(st.colorArg[2], in, n, in.scratch[2]);
      const bool threeA = st.alphaOp == D3DTOP_MULTIPLYADD || st.alphaOp == D3DTOP_LERP;
      // The alpha's arguments are taken before the colour is written anywhere.
      const Color *b0 = kNone, *b1 = nullptr, *b2 = nullptr;
      if (st.alphaOp != D3DTOP_DISABLE) {
        if (threeA) b0 = ChunkArg(st.alphaArg[0], in, n, in.scratch[3]);
        b1 = ChunkArg(st.alphaArg[1], in, n, in.scratch[4]);
        b2 = ChunkArg(st.alphaArg[2], in, n, in.scratch[5]);
      }
      RunOpChunk<false>(st.colorOp, a0, a1, a2, in, n, result);
      if (st.alphaOp == D3DTOP_DISABLE) {
        for (int i = 0; i < n; ++i) result[i].a = in.current[i].a;
      } else {
        RunOpChunk<true>(st.alphaOp, b0, b1, b2, in, n, result);
      }
    }
    if (!st.hasTexture) {
      for (int i = 0; i < n; ++i) {
        if (st.colorReadsTexture) result[i].r = in.current[i].r, result[i].g = in.current[i].g, result[i].b = in.current[i].b;
        if (st.alphaReadsTexture) result[i].a = in.current[i].a;
      }
    }
    Color* to = (st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP ? in.temp : in.current;
    std::copy(result, result + n, to);
  }
}

// Blend factors of n pixels (Factor's).
template <DWORD kF>
void FactorChunk(const Color* s, const Color* d, u32 blendFactor, bool dstAlphaOne, int n, int (*out)[4]) {
  for (int i = 0; i < n; ++i) Factor(kF, s[i], d[i], blendFactor, dstAlphaOne, out[i]);
}
void RunFactorChunk(DWORD f, const Color* s, const Color* d, u32 blendFactor, bool dstAlphaOne, int n,
                    int (*out)[4]) {
  switch (f) {
#define PLATFORM_D3D9_FACTOR(v) \
  case v: FactorChunk<v>(s, d, blendFactor, dstAlphaOne, n, out); return;
    PLATFORM_D3D9_FACTOR(D3DBLEND_ZERO)
    PLATFORM_D3D9_FACTOR(D3DBLEND_ONE)
    PLATFORM_D3D9_FACTOR(D3DBLEND_SRCCOLOR)
    PLATFORM_D3D9_FACTOR(D3DBLEND_INVSRCCOLOR)
    PLATFORM_D3D9_FACTOR(D3DBLEND_SRCALPHA)
    PLATFORM_D3D9_FACTOR(D3DBLEND_INVSRCALPHA)
    PLATFORM_D3D9_FACTOR(D3DBLEND_DESTALPHA)
    PLATFORM_D3D9_FACTOR(D3DBLEND_INVDESTALPHA)
    PLATFORM_D3D9_FACTOR(D3DBLEND_DESTCOLOR)
    PLATFORM_D3D9_FACTOR(D3DBLEND_INVDESTCOLOR)
    PLATFORM_D3D9_FACTOR(D3DBLEND_SRCALPHASAT)
    PLATFORM_D3D9_FACTOR(D3DBLEND_BOTHSRCALPHA)
    PLATFORM_D3D9_FACTOR(D3DBLEND_BOTHINVSRCALPHA)
    PLATFORM_D3D9_FACTOR(D3DBLEND_BLENDFACTOR)
    PLATFORM_D3D9_FACTOR(D3DBLEND_INVBLENDFACTOR)
#undef PLATFORM_D3D9_FACTOR
    default: FactorChunk<D3DBLEND_ONE>(s, d, blendFactor, dstAlphaOne, n, out); return;  // Factor's default
  }
}

// One blend operation over n pixels (BlendChannel's): the colour channels,
// the alpha, or both (kWhich 1, 2, 3).
template <DWORD kOp, int kWhich>
void BlendChunkOp(const Color* s, const int (*fs)[4], const Color* d, const int (*fd)[4], int n, Color* out) {
  for (int i = 0; i < n; ++i) {
    if (kWhich & 1) {
      out[i].r = BlendChannel(kOp, s[i].r, fs[i][0], d[i].r, fd[i][0]);
      out[i].g = BlendChannel(kOp, s[i].g, fs[i][1], d[i].g, fd[i][1]);
      out[i].b = BlendChannel(kOp, s[i].b, fs[i][2], d[i].b, fd[i][2]);
    }
    if (kWhich & 2) out[i].a = BlendChannel(kOp, s[i].a, fs[i][3], d[i].a, fd[i][3]);
  }
}
template <int kWhich>
void RunBlendChunkOp(DWORD op, const Color* s, const int (*fs)[4], const Color* d, const int (*fd)[4], int n,
                     Color* out) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: BlendChunkOp<D3DBLENDOP_SUBTRACT, kWhich>(s, fs, d, fd, n, out); return;
    case D3DBLENDOP_REVSUBTRACT: BlendChunkOp<D3DBLENDOP_REVSUBTRACT, kWhich>(s, fs, d, fd, n, out); return;
    case D3DBLENDOP_MIN: BlendChunkOp<D3DBLENDOP_MIN, kWhich>(s, fs, d, fd, n, out); return;
    case D3DBLENDOP_MAX: BlendChunkOp<D3DBLENDOP_MAX, kWhich>(s, fs, d, fd, n, out); return;
    default: BlendChunkOp<D3DBLENDOP_ADD, kWhich>(s, fs, d, fd, n, out); return;
  }
}

// Blend of n source colours `c` over the target's `d`, in place (Blend's).
void BlendChunk(const RasterState& rs, Color* c, const Color* d, bool dstAlphaOne, int n) {
  DWORD sb = rs.srcBlend, db = rs.destBlend;
  if (sb == D3DBLEND_BOTHSRCALPHA) db = D3DBLEND_INVSRCALPHA;
  if (sb == D3DBLEND_BOTHINVSRCALPHA) db = D3DBLEND_SRCALPHA;
  int fs[kChunk][4], fd[kChunk][4];
  RunFactorChunk(sb, c, d, rs.blendFactor, dstAlphaOne, n, fs);
  RunFactorChunk(db, c, d, rs.blendFactor, dstAlphaOne, n, fd);
  // Each pixel's channels are read before they are written, and the
  // factors are all taken first: the colours blend in place.
  const Color* s = c;
  if (rs.separateAlpha) {
    int as[kChunk][4], ad[kChunk][4];
    RunFactorChunk(rs.srcBlendAlpha, s, d, rs.blendFactor, dstAlphaOne, n, as);
    RunFactorChunk(rs.destBlendAlpha, s, d, rs.blendFactor, dstAlphaOne, n, ad);
    RunBlendChunkOp<1>(rs.blendOp, s, fs, d, fd, n, c);
    RunBlendChunkOp<2>(rs.blendOpAlpha, s, as, d, ad, n, c);
  } else {
    RunBlendChunkOp<3>(rs.blendOp, s, fs, d, fd, n, c);
  }
}

// ShadePixel for the pixels x0..x1 of row y of an affine triangle.
void SpanGenericChunks(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  Image& target = *rs.target;
  const int bpp = rs.targetBpp;
  const double dy = y - t.y0;
  const std::uint64_t active = rs.activeVaryings;
  int list[kNumVaryings], nActive = 0;
  for (std::uint64_t m = active; m; m &= m - 1) list[nActive++] = __builtin_ctzll(m);
  i64 fx[kNumVaryings];
  for (int j = 0; j < nActive; ++j) {
    const int i = list[j];
    fx[i] = t.fv[i] + (x0 - t.xr) * t.fdx[i] + (y - t.yr) * t.fdy[i];
  }
  // Varyings pixel by pixel (zero where none is carried, as SpanGeneric's).
  alignas(64) i64 values[kNumVaryings][kChunk];
  static const i64 kZeros[kChunk] = {};
  // The rows the stages and the fog read.
  const i64* read[kNumVaryings];
  read[kVarFog] = active >> kVarFog & 1 ? values[kVarFog] : kZeros;
  for (int st = 0; st < rs.numStages && rs.stages[st].colorOp != D3DTOP_DISABLE; ++st) {
    const int set = kVarTex + 3 * rs.stages[st].texSet;
    for (int i = set; i < set + 3; ++i) read[i] = active >> i & 1 ? values[i] : kZeros;
  }
  ChunkInputs in;
  Color c[kChunk], d[kChunk];
  bool alive[kChunk];
  const bool depthWork = rs.depth && (rs.zTest || rs.zWrite || rs.stencil);
  const bool specularOn = (active >> kVarSpecular & 0xf) != 0;
  for (int xs = x0; xs <= x1; xs += kChunk) {
    const int n = std::min(kChunk, x1 - xs + 1);
    for (int j = 0; j < nActive; ++j) {
      const int i = list[j];
      const i64 step = t.fdx[i];
      // Diffuse colours of one value and flat specular ones are not read.
      if ((i < kVarSpecular && t.constDiffuse) || (i >= kVarSpecular && i < kVarFog && rs.flat)) {
        fx[i] += n * step;
        continue;
      }
      i64 f = fx[i];
      for (int k = 0; k < n; ++k, f += step) values[i][k] = f;
      fx[i] = f;
    }
    if (t.constDiffuse) {
      std::fill(in.diffuse, in.diffuse + n,
                Color{t.flatDiffuseByte[0], t.flatDiffuseByte[1], t.flatDiffuseByte[2], t.flatDiffuseByte[3]});
    } else {
      for (int k = 0; k < n; ++k)
        in.diffuse[k] = {FixToByte(values[0][k]), FixToByte(values[1][k]), FixToByte(values[2][k]),
                         FixToByte(values[3][k])};
    }
    if (rs.flat) {
      std::fill(in.specular, in.specular + n,
                Color{t.flatSpecularByte[0], t.flatSpecularByte[1], t.flatSpecularByte[2], t.flatSpecularByte[3]});
    } else if (specularOn) {
      for (int k = 0; k < n; ++k)
        in.specular[k] = {FixToByte(values[4][k]), FixToByte(values[5][k]), FixToByte(values[6][k]),
                          FixToByte(values[7][k])};
    } else {
      std::fill(in.specular, in.specular + n, Color{0, 0, 0, 0});
    }
    RunStagesChunk(rs, t, read, in, n);
    std::copy(in.current, in.current + n, c);
    if (rs.specular) {
      for (int k = 0; k < n; ++k) {
        c[k].r = std::min(255, c[k].r + in.specular[k].r);
        c[k].g = std::min(255, c[k].g + in.specular[k].g);
        c[k].b = std::min(255, c[k].b + in.specular[k].b);
      }
    }
    if (rs.fog) {
      for (int k = 0; k < n; ++k) {
        const double z = t.z0 + t.dzdx * (xs + k - t.x0) + t.dzdy * dy;
        ApplyFog(rs, z, t.q0, read[kVarFog][k], c[k]);
      }
    }
    for (int k = 0; k < n; ++k)
      alive[k] = !rs.alphaTest || Compare(rs.alphaFunc, static_cast<u32>(c[k].a), static_cast<u32>(rs.alphaRef));
    if (depthWork) {
      for (int k = 0; k < n; ++k) {
        if (!alive[k]) continue;
        const double z = t.z0 + t.dzdx * (xs + k - t.x0) + t.dzdy * dy;
        alive[k] = DepthStencilPass(rs, t, xs + k, y, z);
      }
    }
    std::uint8_t* row = target.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(xs) * bpp;
    if (rs.blend || rs.colorWrite != 0xf) {
      for (int k = 0; k < n; ++k) d[k] = Unpack(ReadTarget(target, row + static_cast<std::size_t>(k) * bpp));
      if (rs.blend) BlendChunk(rs, c, d, rs.dstAlphaOne, n);
      if (rs.colorWrite != 0xf) {
        for (int k = 0; k < n; ++k) {
          if (!(rs.colorWrite & 1)) c[k].r = d[k].r;
          if (!(rs.colorWrite & 2)) c[k].g = d[k].g;
          if (!(rs.colorWrite & 4)) c[k].b = d[k].b;
          if (!(rs.colorWrite & 8)) c[k].a = d[k].a;
        }
      }
    }
    for (int k = 0; k < n; ++k)
      if (alive[k]) WriteTarget(target, row + static_cast<std::size_t>(k) * bpp, PackColor(c[k]));
  }
}

bool LevelsAt(const RasterState& rs, Triangle& t, double cx, double cy);

void SpanGeneric(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  if (t.affine && g_byChunks && !rs.pixelShader) {
    SpanGenericChunks(rs, t, y, x0, x1);
    return;
  }
  const int bpp = rs.targetBpp;
  const double dy = y - t.y0;
  i64 fx[kNumVaryings] = {};
  std::uint64_t active = rs.activeVaryings;
  int list[kNumVaryings], n = 0;
  for (int i = 0; i < kNumVaryings; ++i)
    if (active & (1ull << i)) list[n++] = i;
  if (t.affine) {
    i64 step[kNumVaryings];
    for (int j = 0; j < n; ++j) {
      int i = list[j];
      fx[i] = t.fv[i] + (x0 - t.xr) * t.fdx[i] + (y - t.yr) * t.fdy[i];
      step[i] = t.fdx[i];
    }
    for (int x = x0; x <= x1; ++x) {
      double z = t.z0 + t.dzdx * (x - t.x0) + t.dzdy * dy;
      ShadePixel(rs, t, x, y, z, t.q0, fx, bpp);
      for (int j = 0; j < n; ++j) fx[list[j]] += step[list[j]];
    }
    return;
  }
  // The mip level and filter of a perspective triangle follow its
  // minification pixel by pixel.
  Triangle perPixel;
  const Triangle* tp = &t;
  if (t.lodPerPixel) {
    perPixel = t;
    tp = &perPixel;
  }
  for (int x = x0; x <= x1; ++x) {
    double dx = x - t.x0;
    if (t.lodPerPixel) LevelsAt(rs, perPixel, dx, dy);
    double q = t.q0 + t.dqdx * dx + t.dqdy * dy;
    double inv = q != 0 ? 1.0 / q : 0.0;
    for (int j = 0; j < n; ++j) {
      int i = list[j];
      fx[i] = Fix((t.v0[i] + t.dvdx[i] * dx + t.dvdy[i] * dy) * inv);
    }
    double z = t.z0 + t.dzdx * dx + t.dzdy * dy;
    ShadePixel(rs, *tp, x, y, z, q, fx, bpp);
  }
}

// ---- specialised 2D spans ----------------------------------------------------------------
// 32-bit target, one point-sampled or bilinear 2D texture (colour and alpha
// each the texel or texel x diffuse, times 1, 2 or 4), optional alpha test,
// blending off / source alpha
// over / source alpha added, and the sprite blends: added (one, one),
// subtracted by source alpha or whole (reverse subtract), multiplied (zero,
// source colour), inverting (inverse destination colour, zero) and keeping
// the target (zero, one). Bytes equal SpanGeneric's.
enum FastBlend {
  kFastOpaque, kFastAlpha, kFastAdd, kFastAddOne, kFastSubAlpha, kFastSubOne, kFastMul, kFastInvert, kFastKeep
};

// The blend of one channel for the kinds without a source-alpha-over form
// of their own; the generic blend's arithmetic (rounding by DivRound255).
template <int kBlend>
inline int FastBlendChannel(int s, int d, int a) {
  switch (kBlend) {
    case kFastAddOne: return std::min(255, s + d);
    case kFastSubAlpha: return Clamp255(DivRound255(std::max(0, d * 255 - s * a)));
    case kFastSubOne: return std::max(0, d - s);
    case kFastMul: return DivRound255(d * s);
    case kFastInvert: return DivRound255(s * (255 - d));
    case kFastKeep: return d;
    default: return s;
  }
}

template <int kBlend>
inline u32 FastBlendPixel(u32 src, u32 dst) {
  int a = static_cast<int>(src >> 24);
  u32 out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int sc = static_cast<int>((src >> sh) & 255), dc = static_cast<int>((dst >> sh) & 255);
    out |= static_cast<u32>(FastBlendChannel<kBlend>(sc, dc, a)) << sh;
  }
  return out;
}

constexpr u64 kLaneMask = 0x00FF00FF00FF00FFull;
inline u64 Spread(u32 p) { return (static_cast<u64>(p & 0xFF00FF00u) << 24) | (p & 0x00FF00FFu); }
inline u32 Gather(u64 v) { return static_cast<u32>((v & 0x00FF00FFu) | ((v >> 24) & 0xFF00FF00u)); }
inline u64 RoundLanes(u64 x) {  // round(x / 255) in each 16-bit lane, x <= 65025
  x += 0x0080008000800080ull;
  return ((x + ((x >> 8) & kLaneMask)) >> 8) & kLaneMask;
}

// A texel channel times a diffuse byte as the stage operations MODULATE,
// MODULATE2X and MODULATE4X compute it (scale 1, 2 or 4).
inline int ModulateScaled(int t, int d, int scale) {
  return scale == 1 ? Mul255(t, d) : std::min(255, DivRound255(scale * t * d));
}
inline int ModulateScale(DWORD op) { return op == D3DTOP_MODULATE2X ? 2 : (op == D3DTOP_MODULATE4X ? 4 : 1); }
inline bool IsModulate(DWORD op) {
  return op == D3DTOP_MODULATE || op == D3DTOP_MODULATE2X || op == D3DTOP_MODULATE4X;
}

#if defined(__SSE2__)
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
#endif

#if defined(__SSE2__)
// ---- one-to-one rows -------------------------------------------------------------------
// Texel rows read one to one onto target rows: an opaque copy, the source-alpha
// blend of the texels' own alpha, and the same blend by one constant alpha
// (texels without alpha times a diffuse alpha). Bytes as SpanFastRow's.

// out = in | forced, n pixels.
void OrCopySse2(u32* out, const u32* in, std::size_t n, u32 forced) {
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
#if defined(__GNUC__) && defined(__x86_64__)
// The same in 32-byte steps where the processor has them (checked once).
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
const bool g_avx2 = __builtin_cpu_supports("avx2");
inline void OrCopy(u32* out, const u32* in, std::size_t n, u32 forced) {
  if (g_avx2) OrCopyAvx2(out, in, n, forced);
  else OrCopySse2(out, in, n, forced);
}
#else
inline void OrCopy(u32* out, const u32* in, std::size_t n, u32 forced) { OrCopySse2(out, in, n, forced); }
#endif

// Texels copied where their alpha passes the alpha test, the target left
// where it fails (a colour key drawn by an alpha test without a blend):
// `alphaOr` forced into the texels before the test, `forced` into the
// pixels written. `lt`, `eq`, `gt`: all ones where the test passes an
// alpha below, equal to or above `ref`.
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
    const __m256i a = _mm256_srli_epi32(src, 24);
    const __m256i pass = _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_cmpgt_epi32(refV, a), lt),
                                                         _mm256_and_si256(_mm256_cmpeq_epi32(a, refV), eq)),
                                         _mm256_and_si256(_mm256_cmpgt_epi32(a, refV), gt));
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
inline void KeyedCopy(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced, DWORD func, u32 ref) {
  if (g_avx2) KeyedCopyAvx2(out, in, n, alphaOr, forced, func, ref);
  else KeyedCopySse2(out, in, n, alphaOr, forced, func, ref);
}
#else
inline void KeyedCopy(u32* out, const u32* in, std::size_t n, u32 alphaOr, u32 forced, DWORD func, u32 ref) {
  KeyedCopySse2(out, in, n, alphaOr, forced, func, ref);
}
#endif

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
__attribute__((target("avx2"))) void OverRowAvx2(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  const OverConstsAvx2 k = OverConstants(alphaOr, xrgb);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) OverGroupAvx2(out + i, run + i, k, xrgb);
  if (i < n) OverRowSse2(out + i, run + i, n - i, alphaOr, xrgb);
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
inline void OverRow(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  if (g_avx2) OverRowAvx2(out, run, n, alphaOr, xrgb);
  else OverRowSse2(out, run, n, alphaOr, xrgb);
}
inline void OverRowConst(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb) {
  if (g_avx2) OverRowConstAvx2(out, run, n, a, xrgb);
  else OverRowConstSse2(out, run, n, a, xrgb);
}
#else
inline void OverRow(u32* out, const u32* run, std::size_t n, u32 alphaOr, bool xrgb) {
  OverRowSse2(out, run, n, alphaOr, xrgb);
}
inline void OverRowConst(u32* out, const u32* run, std::size_t n, u32 a, bool xrgb) {
  OverRowConstSse2(out, run, n, a, xrgb);
}
#endif
#endif

#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
// ---- scaled rows ----------------------------------------------------------------------
// Stretched and shrunk pictures read along one texture row at a constant
// step, every column the span reads inside the texture: eight pixels at a
// time where the processor has AVX2, their texels fetched by the very
// columns SpanFastRow computes one by one (point sampling: (u + k du) >> 32;
// the bilinear filter: column and fraction of ((u + k du) >> 24) - 128),
// then copied or blended by their alpha under the alpha test as its groups
// do, the last group through masks. Bytes as SpanFastRow's.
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
};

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

// The n pixels of a span from `out` on.
template <int kBlend, bool kLinear>
__attribute__((target("avx2"))) void ScaledRowAvx2(u32* out, std::size_t n, const ScaledRow& p) {
  static_assert(kBlend == kFastOpaque || kBlend == kFastAlpha);
  const OverConstsAvx2 k = OverConstants(p.alphaOr, p.xrgb);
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
  // The texels of the next eight pixels, `lanes` picking those read.
  auto texels = [&](__m256i lanes) __attribute__((target("avx2"), always_inline)) {
    __m256i src;
    if (!kLinear) {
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
  for (; out != end; out += 8) {
    const __m256i src = texels(all);
    __m256i* o = reinterpret_cast<__m256i*>(out);
    if (kBlend == kFastOpaque) {
      const __m256i px = _mm256_or_si256(src, k.forced);
      if (alphaTest) _mm256_storeu_si256(o, _mm256_blendv_epi8(_mm256_loadu_si256(o), px, passing(src)));
      else _mm256_storeu_si256(o, px);
      continue;
    }
    // Opaque texels replace the target, clear ones leave it (an X8R8G8B8
    // target's alpha set), where the alpha test lets them through.
    if (_mm256_testc_si256(src, k.opaque)) {
      if (passOpaque) _mm256_storeu_si256(o, src);
      continue;
    }
    const __m256i dst = _mm256_loadu_si256(o);
    if (_mm256_testz_si256(src, k.opaque)) {
      if (xrgb && passClear && !_mm256_testc_si256(dst, k.opaque))
        _mm256_storeu_si256(o, _mm256_or_si256(dst, k.opaque));
      continue;
    }
    const __m256i res = OverBlendAvx2(src, _mm256_or_si256(dst, k.forced), k);
    _mm256_storeu_si256(o, alphaTest ? _mm256_blendv_epi8(dst, res, passing(src)) : res);
  }
  if (groups == n) return;
  // The last pixels as one masked group: the blend's own result for opaque
  // and clear texels is the short cuts'.
  const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - groups)),
                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  const __m256i src = texels(lanes);
  const __m256i pass = alphaTest ? _mm256_and_si256(lanes, passing(src)) : lanes;
  int* o = reinterpret_cast<int*>(out);
  if (kBlend == kFastOpaque) {
    _mm256_maskstore_epi32(o, pass, _mm256_or_si256(src, k.forced));
    return;
  }
  const __m256i dst = _mm256_maskload_epi32(o, lanes);
  _mm256_maskstore_epi32(o, pass, OverBlendAvx2(src, _mm256_or_si256(dst, k.forced), k));
}
#endif

template <bool kGouraud, int kBlend, bool kLinear>
void SpanFastRow(const RasterState& rs, const Triangle& t, int y, int x0, int x1, u32* out, bool xrgb) {
  const SamplerInfo& s = rs.samplers[0];
  const LevelView& lv = s.views[t.level[0]];
  const i64 ox = x0 - t.xr, oy = y - t.yr;
  const int set = kVarTex + 3 * rs.stages[0].texSet;
  const i64 su = t.fv[set] + ox * t.fdx[set] + oy * t.fdy[set], du = t.fdx[set];
  const i64 sv = t.fv[set + 1] + ox * t.fdx[set + 1] + oy * t.fdy[set + 1], dv = t.fdx[set + 1];
  const i64 W = lv.w, H = lv.h;
  // Snapped to 1/256 texel like the generic sampler.
  i64 uw = su * W + (static_cast<i64>(1) << 23), duw = du * W, vh = sv * H + (static_cast<i64>(1) << 23), dvh = dv * H;
  const bool wrapU = s.addressU == D3DTADDRESS_WRAP, wrapV = s.addressV == D3DTADDRESS_WRAP;
  const int wm = lv.w - 1, hm = lv.h - 1;
  const u32 alphaOr = s.alphaOr;
  const StageInfo& st = rs.stages[0];
  const bool modColor = IsModulate(st.colorOp), modAlpha = IsModulate(st.alphaOp);
  const int colorScale = ModulateScale(st.colorOp), alphaScale = ModulateScale(st.alphaOp);
  const bool alphaTest = rs.alphaTest;
  const DWORD alphaFunc = rs.alphaFunc;
  const u32 alphaRef = static_cast<u32>(rs.alphaRef);

  int dr = 255, dg = 255, db = 255, da = 255;
  i64 cr = 0, cg = 0, cb = 0, ca = 0, sr = 0, sg = 0, sb = 0, sa = 0;
  if (!kGouraud) {
    dr = FloatToByte(t.flatDiffuse[0]), dg = FloatToByte(t.flatDiffuse[1]), db = FloatToByte(t.flatDiffuse[2]),
    da = FloatToByte(t.flatDiffuse[3]);
  } else {
    cr = t.fv[0] + ox * t.fdx[0] + oy * t.fdy[0], sr = t.fdx[0];
    cg = t.fv[1] + ox * t.fdx[1] + oy * t.fdy[1], sg = t.fdx[1];
    cb = t.fv[2] + ox * t.fdx[2] + oy * t.fdy[2], sb = t.fdx[2];
    ca = t.fv[3] + ox * t.fdx[3] + oy * t.fdy[3], sa = t.fdx[3];
  }
  // The texel's colour and alpha pass unchanged (no operation on them, or a
  // plain MODULATE by white).
  const bool keepColor = !modColor || (!kGouraud && colorScale == 1 && dr == 255 && dg == 255 && db == 255);
  const bool keepAlpha = !modAlpha || (!kGouraud && alphaScale == 1 && da == 255);
  const bool invertTexel = rs.fastInvertTexel, towardsFactor = rs.fastTowardsFactor;
  const u32 factor = rs.tfactor;
  // A blend that keeps the target changes nothing but an X8R8G8B8 target's
  // alpha bytes where no alpha test picks pixels.
  if (kBlend == kFastKeep && !alphaTest) {
    if (xrgb)
      for (int i = 0; i <= x1 - x0; ++i) out[i] |= 0xff000000u;
    return;
  }
  const u32* px = lv.px;
  const std::size_t pitch = lv.pitch;
  // The generic sampler's bilinear filter, with the coordinates already
  // snapped to 1/256 texel (uw and vh carry that rounding).
  auto bilinear = [&](i64 u, i64 v) -> u32 {
    i64 tu = (u >> 24) - 128, tv = (v >> 24) - 128;
    int xa = static_cast<int>(tu >> 8), ya = static_cast<int>(tv >> 8);
    int fx = static_cast<int>(tu & 255), fy = static_cast<int>(tv & 255);
    int xb = xa + 1, yb = ya + 1;
    if (wrapU) xa &= wm, xb &= wm;
    else xa = std::clamp(xa, 0, wm), xb = std::clamp(xb, 0, wm);
    if (wrapV) ya &= hm, yb &= hm;
    else ya = std::clamp(ya, 0, hm), yb = std::clamp(yb, 0, hm);
    const u32* ra = px + static_cast<std::size_t>(ya) * pitch;
    const u32* rb = px + static_cast<std::size_t>(yb) * pitch;
    u32 c00 = ra[xa] | alphaOr, c10 = ra[xb] | alphaOr, c01 = rb[xa] | alphaOr, c11 = rb[xb] | alphaOr;
    u32 out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      int top = static_cast<int>((c00 >> sh) & 255) * (256 - fx) + static_cast<int>((c10 >> sh) & 255) * fx;
      int bot = static_cast<int>((c01 >> sh) & 255) * (256 - fx) + static_cast<int>((c11 >> sh) & 255) * fx;
      out |= static_cast<u32>((top * (256 - fy) + bot * fy + 32768) >> 16) << sh;
    }
    return out;
  };
  // Unscaled 2D draws: one texel a pixel along one texture row, so texels
  // can be read four at a time. The step may be a hair off one texel; the
  // texel index still rises by exactly one a pixel when the fraction stays
  // within [0, 1) at both ends of the span (it moves monotonically).
  const u32* run = nullptr;
  if (!kLinear && dvh == 0 && (!wrapU || (lv.w & wm) == 0)) {
    const i64 one = static_cast<i64>(1) << 32, n = x1 - x0 + 1;
    const i64 ix0 = uw >> 32, frac = uw - (ix0 << 32), e = duw - one;
    if (e > -one && e < one && ix0 >= 0 && ix0 + n - 1 <= wm) {
      const i64 endFrac = frac + (n - 1) * e;
      if (endFrac >= 0 && endFrac < one) {
        int iy = static_cast<int>(vh >> 32);
        iy = wrapV ? (iy & hm) : (iy < 0 ? 0 : (iy > hm ? hm : iy));
        run = px + static_cast<std::size_t>(iy) * pitch + static_cast<std::size_t>(ix0);
      }
    }
  }
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
  // Stretched and shrunk pictures: the whole span eight pixels at a time.
  if constexpr (!kGouraud && (kBlend == kFastOpaque || kBlend == kFastAlpha)) {
    constexpr i64 kStepLimit = static_cast<i64>(1) << 46, kOne = static_cast<i64>(1) << 32;
    if (g_avx2 && run == nullptr && dvh == 0 && keepColor && keepAlpha && !invertTexel && !towardsFactor &&
        duw > -kStepLimit && duw < kStepLimit) {
      const i64 n = x1 - x0 + 1;
      ScaledRow sr{px, px, nullptr, lv.w, uw, duw, 0, alphaOr, xrgb, alphaTest,
                   !alphaTest || Compare(alphaFunc, 255, alphaRef), !alphaTest || Compare(alphaFunc, 0, alphaRef),
                   alphaFunc, alphaRef};
      const i64 below = vh + t.fdy[set + 1] * H;  // the span below's row coordinate
      auto rowOf = [&](i64 iy) {
        return px + static_cast<std::size_t>(wrapV ? (iy & hm) : std::clamp<i64>(iy, 0, hm)) * pitch;
      };
      bool inside;
      if (!kLinear) {
        const i64 first = uw >> 32, last = (uw + (n - 1) * duw) >> 32;
        inside = std::min(first, last) >= 0 && std::max(first, last) <= wm;
        sr.rowA = rowOf(vh >> 32);
        const u32* next = rowOf(below >> 32);
        sr.nextRow = next != sr.rowA ? next : nullptr;
      } else {
        // Near one to one the four-pixel groups' loads of five columns serve better.
        const bool nearOne = duw > kOne - (kOne >> 3) && duw < kOne + (kOne >> 3);
        const i64 first = ((uw >> 24) - 128) >> 8, last = (((uw + (n - 1) * duw) >> 24) - 128) >> 8;
        inside = !nearOne && std::min(first, last) >= 0 && std::max(first, last) + 1 <= wm;
        const i64 tv = (vh >> 24) - 128;
        sr.fy = static_cast<int>(tv & 255);
        sr.rowA = rowOf(tv >> 8), sr.rowB = rowOf((tv >> 8) + 1);
        const u32* next = rowOf((((below >> 24) - 128) >> 8) + 1);
        sr.nextRow = next != sr.rowA && next != sr.rowB ? next : nullptr;
      }
      if (inside) {
        ScaledRowAvx2<kBlend, kLinear>(out, static_cast<std::size_t>(n), sr);
        return;
      }
    }
  }
#endif
  int x = x0;
#if defined(__SSE2__)
  // Filtered and Gouraud pixels cost enough that a last partial group runs
  // through the four-pixel code too; point-sampled ones finish one by one.
  constexpr bool kPartial = kLinear || kGouraud;
  if (kPartial || x1 - x0 >= 3) {
    // Four pixels at a time in 16-bit lanes; the same rounding as below.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i full = _mm_set1_epi16(255);
    const bool modulate = !keepColor || !keepAlpha;
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i alphaOrV = _mm_set1_epi32(static_cast<int>(alphaOr));
    const __m128i colourBits = _mm_set1_epi32(0x00ffffff);
    const __m128i factorLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(factor)), zero);
    if (run != nullptr && !alphaTest && !kGouraud && !invertTexel && !towardsFactor) {
      const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
      if (kBlend == kFastOpaque && !modulate) {
        // A one-to-one opaque copy: the texel row as it stands.
        const u32 forced = alphaOr | (xrgb ? 0xff000000u : 0u);
        if (forced == 0) std::memcpy(out, run, n * 4);
        else OrCopy(out, run, n, forced);
        return;
      }
      if (kBlend == kFastAlpha && !modulate) {
        OverRow(out, run, n, alphaOr, xrgb);
        return;
      }
      if (kBlend == kFastAlpha && keepColor && alphaScale == 1 && alphaOr == 0xff000000u) {
        OverRowConst(out, run, n, static_cast<u32>(da), xrgb);
        return;
      }
    }
    const short mb = static_cast<short>(modColor ? db : 255), mg = static_cast<short>(modColor ? dg : 255),
                mr = static_cast<short>(modColor ? dr : 255), ma = static_cast<short>(modAlpha ? da : 255);
    __m128i mulLo = _mm_setr_epi16(mb, mg, mr, ma, mb, mg, mr, ma), mulHi = mulLo;
    // Lanes doubled once (scale 2 and 4) and once more (scale 4).
    const short c2 = colorScale >= 2 ? -1 : 0, a2 = alphaScale >= 2 ? -1 : 0;
    const short c4 = colorScale == 4 ? -1 : 0, a4 = alphaScale == 4 ? -1 : 0;
    const __m128i twice = _mm_setr_epi16(c2, c2, c2, a2, c2, c2, c2, a2);
    const __m128i again = _mm_setr_epi16(c4, c4, c4, a4, c4, c4, c4, a4);
    const bool scaled = colorScale != 1 || alphaScale != 1;
    const __m128i ref = _mm_set1_epi32(static_cast<int>(alphaRef));
    const bool passOpaque = !alphaTest || Compare(alphaFunc, 255, alphaRef);
    const bool passClear = !alphaTest || Compare(alphaFunc, 0, alphaRef);
    // (x + (x >> 8)) >> 8 of x = v + 128 is x * 257 >> 16.
    const __m128i k257 = _mm_set1_epi16(0x0101);
    auto round255 = [&](__m128i v) { return _mm_mulhi_epu16(_mm_add_epi16(v, half), k257); };
    // texel x diffuse (<= 65025) doubled with saturation: every sum that
    // saturates rounds to 255 or more, which the pack clamps to 255 as the
    // generic min(255, ...) does.
    auto modulateLanes = [&](__m128i texel, __m128i mul) {
      __m128i p = _mm_mullo_epi16(texel, mul);
      if (!scaled) return round255(p);
      p = _mm_adds_epu16(p, _mm_and_si128(p, twice));
      p = _mm_adds_epu16(p, _mm_and_si128(p, again));
      p = _mm_adds_epu16(p, half);
      return _mm_srli_epi16(_mm_adds_epu16(p, _mm_srli_epi16(p, 8)), 8);
    };
    auto alphas = [](__m128i v) {
      return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    };
    const bool rowConst = dvh == 0 && !wrapV;
    const u32* row = px + static_cast<std::size_t>(std::clamp(static_cast<int>(vh >> 32), 0, hm)) * pitch;
    // Texels of one row with a constant step (scaled, unrotated draws):
    // the row is fixed for the span, only the column moves.
    const bool rowStep = !kLinear && run == nullptr && dvh == 0;
    const u32* fixedRow = px;
    // The texture row the triangle's next row reads, when it is another:
    // scaled pictures are read a texture row a target row, rows a page or
    // more apart that no hardware prefetcher follows, so its texels are
    // asked for while this row is drawn.
    const u32* nextRow = nullptr;
    // Every column of the span lies inside the texture: no wrapping or
    // clamping per texel (the column moves monotonically, so both ends tell;
    // steps below 2^14 texels keep the sum far from overflowing).
    bool columnsInside = false;
    if (rowStep) {
      int iy = static_cast<int>(vh >> 32), ny = static_cast<int>((vh + t.fdy[set + 1] * H) >> 32);
      iy = wrapV ? (iy & hm) : (iy < 0 ? 0 : (iy > hm ? hm : iy));
      ny = wrapV ? (ny & hm) : (ny < 0 ? 0 : (ny > hm ? hm : ny));
      fixedRow = px + static_cast<std::size_t>(iy) * pitch;
      if (ny != iy) nextRow = px + static_cast<std::size_t>(ny) * pitch;
      constexpr i64 kStepLimit = static_cast<i64>(1) << 46;
      if (duw > -kStepLimit && duw < kStepLimit) {
        const i64 first = uw >> 32, last = (uw + static_cast<i64>(x1 - x0) * duw) >> 32;
        columnsInside = first >= 0 && first <= wm && last >= 0 && last <= wm;
      }
    }
    auto column = [&](i64 u) {
      int ix = static_cast<int>(u >> 32);
      return wrapU ? (ix & wm) : (ix < 0 ? 0 : (ix > wm ? wm : ix));
    };
    // Filtered draws along one texture row at about a texel a pixel (one to
    // one, or a hair off it): wherever four pixels read five consecutive
    // columns that need no wrapping or clamping, the corners are four-texel
    // loads. The column rises by one a pixel when it rises by three over
    // three equal steps of less than two texels each.
    const i64 oneTexel = static_cast<i64>(1) << 32;
    const bool linearRow = kLinear && dvh == 0 && duw > 0 && duw < 2 * oneTexel;
    // Filtered draws along one texture row at any other step (stretched or
    // shrunk pictures): where every pixel's two columns lie inside the
    // texture, the corners come from the two fixed rows unclamped.
    bool linearInside = false;
    if (kLinear && dvh == 0) {
      constexpr i64 kStepLimit = static_cast<i64>(1) << 46;
      if (duw > -kStepLimit && duw < kStepLimit) {
        const i64 first = ((uw >> 24) - 128) >> 8, last = (((uw + static_cast<i64>(x1 - x0) * duw) >> 24) - 128) >> 8;
        linearInside = std::min(first, last) >= 0 && std::max(first, last) + 1 <= wm;
      }
    }
    __m128i rowFy = zero;
    const u32 *rowA = px, *rowB = px;
    if (linearRow || linearInside) {
      const i64 tv = (vh >> 24) - 128;
      rowFy = _mm_set1_epi16(static_cast<short>(tv & 255));
      int ya = static_cast<int>(tv >> 8), yb = ya + 1;
      if (wrapV) ya &= hm, yb &= hm;
      else ya = std::clamp(ya, 0, hm), yb = std::clamp(yb, 0, hm);
      rowA = px + static_cast<std::size_t>(ya) * pitch;
      rowB = px + static_cast<std::size_t>(yb) * pitch;
    }
    // Four pixels from x on; `whole` when all four lie in the span (a last
    // partial group works on a copy of the pixels it has, and reads texels
    // only through the wrapped or clamped addresses).
    auto group = [&](u32* out, bool whole) __attribute__((always_inline)) {
      __m128i src;
      if (kLinear) {
        const i64 t0 = (uw >> 24) - 128, t3 = ((uw + 3 * duw) >> 24) - 128;
        // Wrapping textures are powers of two: the five columns wrap as one.
        const i64 col = wrapU ? ((t0 >> 8) & wm) : (t0 >> 8);
        if (whole && linearRow && (t3 >> 8) == (t0 >> 8) + 3) {
          const i64 t1 = ((uw + duw) >> 24) - 128, t2 = ((uw + 2 * duw) >> 24) - 128;
          const u32* a = rowA + col;
          const u32* b = rowB + col;
          // At the texture's edges the five columns are wrapped or clamped
          // one by one.
          u32 edgeA[5], edgeB[5];
          if (col < 0 || col + 4 > wm) {
            for (int k = 0; k < 5; ++k) {
              const i64 c = (t0 >> 8) + k;
              const int ci = wrapU ? static_cast<int>(c & wm) : static_cast<int>(c < 0 ? 0 : (c > wm ? wm : c));
              edgeA[k] = rowA[ci], edgeB[k] = rowB[ci];
            }
            a = edgeA, b = edgeB;
          }
          auto ld = [&](const u32* p) {
            return _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), alphaOrV);
          };
          src = Bilinear4(ld(a), ld(a + 1), ld(b), ld(b + 1), Lanes4(static_cast<int>(t0 & 255), static_cast<int>(t1 & 255)),
                          rowFy, Lanes4(static_cast<int>(t2 & 255), static_cast<int>(t3 & 255)), rowFy);
          uw += 4 * duw;
        } else if (whole && linearInside) {
          i64 tk[4];
          for (int k = 0; k < 4; ++k) tk[k] = ((uw + k * duw) >> 24) - 128;
          const u32* a0 = rowA + (tk[0] >> 8);
          const u32* a1 = rowA + (tk[1] >> 8);
          const u32* a2 = rowA + (tk[2] >> 8);
          const u32* a3 = rowA + (tk[3] >> 8);
          const u32* b0 = rowB + (tk[0] >> 8);
          const u32* b1 = rowB + (tk[1] >> 8);
          const u32* b2 = rowB + (tk[2] >> 8);
          const u32* b3 = rowB + (tk[3] >> 8);
          src = Bilinear4(_mm_or_si128(Pixels4(a0[0], a1[0], a2[0], a3[0]), alphaOrV),
                          _mm_or_si128(Pixels4(a0[1], a1[1], a2[1], a3[1]), alphaOrV),
                          _mm_or_si128(Pixels4(b0[0], b1[0], b2[0], b3[0]), alphaOrV),
                          _mm_or_si128(Pixels4(b0[1], b1[1], b2[1], b3[1]), alphaOrV),
                          Lanes4(static_cast<int>(tk[0] & 255), static_cast<int>(tk[1] & 255)), rowFy,
                          Lanes4(static_cast<int>(tk[2] & 255), static_cast<int>(tk[3] & 255)), rowFy);
          uw += 4 * duw;
        } else {
          u32 c[4][4];
          int fx[4], fy[4];
          for (int k = 0; k < 4; ++k, uw += duw, vh += dvh) {
            const i64 tu = (uw >> 24) - 128, tv = (vh >> 24) - 128;
            int xa = static_cast<int>(tu >> 8), ya = static_cast<int>(tv >> 8);
            fx[k] = static_cast<int>(tu & 255), fy[k] = static_cast<int>(tv & 255);
            int xb = xa + 1, yb = ya + 1;
            if (wrapU) xa &= wm, xb &= wm;
            else xa = std::clamp(xa, 0, wm), xb = std::clamp(xb, 0, wm);
            if (wrapV) ya &= hm, yb &= hm;
            else ya = std::clamp(ya, 0, hm), yb = std::clamp(yb, 0, hm);
            const u32* ra = px + static_cast<std::size_t>(ya) * pitch;
            const u32* rb = px + static_cast<std::size_t>(yb) * pitch;
            c[0][k] = ra[xa], c[1][k] = ra[xb], c[2][k] = rb[xa], c[3][k] = rb[xb];
          }
          __m128i q[4];
          for (int i = 0; i < 4; ++i) q[i] = _mm_or_si128(Pixels4(c[i][0], c[i][1], c[i][2], c[i][3]), alphaOrV);
          src = Bilinear4(q[0], q[1], q[2], q[3], Lanes4(fx[0], fx[1]), Lanes4(fy[0], fy[1]), Lanes4(fx[2], fx[3]),
                          Lanes4(fy[2], fy[3]));
        }
      } else if (whole && run != nullptr) {
        src = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + (x - x0))), alphaOrV);
        uw += 4 * duw;
      } else if (whole && rowStep) {
        // Built in registers: a round trip through memory would stall on
        // the store forwarding.
        u32 t0, t1, t2, t3;
        if (columnsInside) {
          const i64 c0 = uw >> 32;
          if (nextRow) __builtin_prefetch(nextRow + c0, 0, 3);
          t0 = fixedRow[c0], t1 = fixedRow[(uw + duw) >> 32];
          t2 = fixedRow[(uw + 2 * duw) >> 32], t3 = fixedRow[(uw + 3 * duw) >> 32];
        } else {
          const int c0 = column(uw);
          if (nextRow) __builtin_prefetch(nextRow + c0, 0, 3);
          t0 = fixedRow[c0], t1 = fixedRow[column(uw + duw)];
          t2 = fixedRow[column(uw + 2 * duw)], t3 = fixedRow[column(uw + 3 * duw)];
        }
        uw += 4 * duw;
        src = _mm_or_si128(Pixels4(t0, t1, t2, t3), alphaOrV);
      } else {
        u32 tex4[4];
        for (int k = 0; k < 4; ++k, uw += duw, vh += dvh) {
          int ix = column(uw);
          const u32* r = row;
          if (!rowConst) {
            int iy = static_cast<int>(vh >> 32);
            iy = wrapV ? (iy & hm) : (iy < 0 ? 0 : (iy > hm ? hm : iy));
            r = px + static_cast<std::size_t>(iy) * pitch;
          }
          tex4[k] = r[ix];
        }
        src = _mm_or_si128(Pixels4(tex4[0], tex4[1], tex4[2], tex4[3]), alphaOrV);
      }
      if (invertTexel) src = _mm_xor_si128(src, colourBits);
      if (kGouraud) {
        int d[4][4];
        for (int k = 0; k < 4; ++k) {
          d[k][0] = modColor ? FixToByte(cb) : 255, d[k][1] = modColor ? FixToByte(cg) : 255;
          d[k][2] = modColor ? FixToByte(cr) : 255, d[k][3] = modAlpha ? FixToByte(ca) : 255;
          cr += sr, cg += sg, cb += sb, ca += sa;
        }
        auto lanes = [&](int k) {
          return _mm_setr_epi16(static_cast<short>(d[k][0]), static_cast<short>(d[k][1]), static_cast<short>(d[k][2]),
                                static_cast<short>(d[k][3]), static_cast<short>(d[k + 1][0]),
                                static_cast<short>(d[k + 1][1]), static_cast<short>(d[k + 1][2]),
                                static_cast<short>(d[k + 1][3]));
        };
        mulLo = lanes(0), mulHi = lanes(2);
      }
      if (modulate) {
        __m128i lo = modulateLanes(_mm_unpacklo_epi8(src, zero), mulLo);
        __m128i hi = modulateLanes(_mm_unpackhi_epi8(src, zero), mulHi);
        src = _mm_packus_epi16(lo, hi);
      }
      if (towardsFactor) {
        // colour x alpha + factor x (255 - alpha); the alpha stays.
        const __m128i slo = _mm_unpacklo_epi8(src, zero), shi = _mm_unpackhi_epi8(src, zero);
        const __m128i alo = alphas(slo), ahi = alphas(shi);
        const __m128i vlo = _mm_add_epi16(_mm_mullo_epi16(slo, alo), _mm_mullo_epi16(factorLanes, _mm_sub_epi16(full, alo)));
        const __m128i vhi = _mm_add_epi16(_mm_mullo_epi16(shi, ahi), _mm_mullo_epi16(factorLanes, _mm_sub_epi16(full, ahi)));
        src = _mm_or_si128(_mm_and_si128(_mm_packus_epi16(round255(vlo), round255(vhi)), colourBits),
                           _mm_and_si128(src, opaque));
      }
      if (kBlend == kFastAlpha) {
        // Four fully transparent texels leave the target as it is; four
        // opaque ones replace it (the blend's arithmetic gives exactly that),
        // where the alpha test lets alpha 0 or 255 through.
        const int opaqueMask = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(src, opaque), opaque));
        if (opaqueMask == 0xffff) {
          if (passOpaque) _mm_storeu_si128(reinterpret_cast<__m128i*>(out), src);
          return;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(src, opaque), zero)) == 0xffff) {
          if (xrgb && passClear)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out)), opaque));
          return;
        }
      }
      // An opaque copy without alpha test reads no target.
      const __m128i dst = kBlend != kFastOpaque || alphaTest ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out))
                                                             : zero;
      __m128i res = src;
      if (kBlend != kFastOpaque) {
        __m128i d = xrgb ? _mm_or_si128(dst, opaque) : dst;
        __m128i slo = _mm_unpacklo_epi8(src, zero), shi = _mm_unpackhi_epi8(src, zero);
        __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        __m128i alo = alphas(slo), ahi = alphas(shi);
        if (kBlend == kFastAlpha) {
          __m128i vlo = _mm_add_epi16(_mm_mullo_epi16(slo, alo), _mm_mullo_epi16(dlo, _mm_sub_epi16(full, alo)));
          __m128i vhi = _mm_add_epi16(_mm_mullo_epi16(shi, ahi), _mm_mullo_epi16(dhi, _mm_sub_epi16(full, ahi)));
          res = _mm_packus_epi16(round255(vlo), round255(vhi));
        } else if (kBlend == kFastAddOne) {
          res = _mm_adds_epu8(src, d);
        } else if (kBlend == kFastSubOne) {
          res = _mm_subs_epu8(d, src);
        } else if (kBlend == kFastSubAlpha) {
          // Products stay below 65536; the unsigned subtraction stops at 0.
          __m128i vlo = _mm_subs_epu16(_mm_mullo_epi16(dlo, full), _mm_mullo_epi16(slo, alo));
          __m128i vhi = _mm_subs_epu16(_mm_mullo_epi16(dhi, full), _mm_mullo_epi16(shi, ahi));
          res = _mm_packus_epi16(round255(vlo), round255(vhi));
        } else if (kBlend == kFastMul) {
          res = _mm_packus_epi16(round255(_mm_mullo_epi16(dlo, slo)), round255(_mm_mullo_epi16(dhi, shi)));
        } else if (kBlend == kFastInvert) {
          __m128i vlo = _mm_mullo_epi16(slo, _mm_sub_epi16(full, dlo));
          __m128i vhi = _mm_mullo_epi16(shi, _mm_sub_epi16(full, dhi));
          res = _mm_packus_epi16(round255(vlo), round255(vhi));
        } else if (kBlend == kFastKeep) {
          res = d;
        } else {
          __m128i vlo = _mm_add_epi16(round255(_mm_mullo_epi16(slo, alo)), dlo);
          __m128i vhi = _mm_add_epi16(round255(_mm_mullo_epi16(shi, ahi)), dhi);
          res = _mm_packus_epi16(vlo, vhi);
        }
      }
      if (xrgb) res = _mm_or_si128(res, opaque);
      if (alphaTest) {
        __m128i a = _mm_srli_epi32(src, 24), pass;
        switch (alphaFunc) {
          case D3DCMP_NEVER: pass = zero; break;
          case D3DCMP_LESS: pass = _mm_cmpgt_epi32(ref, a); break;
          case D3DCMP_EQUAL: pass = _mm_cmpeq_epi32(a, ref); break;
          case D3DCMP_LESSEQUAL: pass = _mm_xor_si128(_mm_cmpgt_epi32(a, ref), _mm_set1_epi32(-1)); break;
          case D3DCMP_GREATER: pass = _mm_cmpgt_epi32(a, ref); break;
          case D3DCMP_NOTEQUAL: pass = _mm_xor_si128(_mm_cmpeq_epi32(a, ref), _mm_set1_epi32(-1)); break;
          case D3DCMP_GREATEREQUAL: pass = _mm_xor_si128(_mm_cmpgt_epi32(ref, a), _mm_set1_epi32(-1)); break;
          default: pass = _mm_set1_epi32(-1); break;
        }
        res = _mm_or_si128(_mm_and_si128(pass, res), _mm_andnot_si128(pass, dst));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), res);
    };
    for (; x + 3 <= x1; x += 4, out += 4) group(out, true);
    if (kPartial) {
      if (x <= x1) {
        const std::size_t n = static_cast<std::size_t>(x1 - x + 1);
        u32 part[4] = {};
        std::memcpy(part, out, n * 4);
        group(part, false);
        std::memcpy(out, part, n * 4);
      }
      return;
    }
  }
#endif
  for (; x <= x1; ++x, ++out, uw += duw, vh += dvh) {
    int ix = static_cast<int>(uw >> 32), iy = static_cast<int>(vh >> 32);
    ix = wrapU ? (ix & wm) : (ix < 0 ? 0 : (ix > wm ? wm : ix));
    iy = wrapV ? (iy & hm) : (iy < 0 ? 0 : (iy > hm ? hm : iy));
    u32 tex = kLinear ? bilinear(uw, vh) : px[static_cast<std::size_t>(iy) * pitch + static_cast<std::size_t>(ix)] | alphaOr;
    if (invertTexel) tex ^= 0x00ffffffu;
    if (kGouraud) {
      dr = FixToByte(cr), dg = FixToByte(cg), db = FixToByte(cb), da = FixToByte(ca);
      cr += sr, cg += sg, cb += sb, ca += sa;
    }
    u32 src = tex;
    if (!keepColor) {
      int r = ModulateScaled((tex >> 16) & 255, dr, colorScale), g = ModulateScaled((tex >> 8) & 255, dg, colorScale),
          b = ModulateScaled(tex & 255, db, colorScale);
      src = (src & 0xff000000u) | (static_cast<u32>(r) << 16) | (static_cast<u32>(g) << 8) | static_cast<u32>(b);
    }
    if (!keepAlpha)
      src = (src & 0x00ffffffu) | (static_cast<u32>(ModulateScaled(static_cast<int>(tex >> 24), da, alphaScale)) << 24);
    if (towardsFactor) {
      const int a = static_cast<int>(src >> 24);
      u32 moved = src & 0xff000000u;
      for (int sh = 0; sh < 24; sh += 8)
        moved |= static_cast<u32>(DivRound255(static_cast<int>((src >> sh) & 255) * a +
                                              static_cast<int>((factor >> sh) & 255) * (255 - a)))
                 << sh;
      src = moved;
    }
    if (alphaTest && !Compare(alphaFunc, src >> 24, alphaRef)) continue;
    if (kBlend == kFastOpaque) {
      *out = src;
    } else {
      u32 a = src >> 24;
      u32 dst = *out;
      if (xrgb) dst |= 0xff000000u;
      if (kBlend == kFastAlpha) {
        u64 v = Spread(src) * a + Spread(dst) * (255 - a);
        *out = Gather(RoundLanes(v));
      } else if (kBlend != kFastAdd) {
        *out = FastBlendPixel<kBlend>(src, dst);
      } else {
        u64 v = RoundLanes(Spread(src) * a) + Spread(dst);
        u64 over = (v >> 8) & 0x0001000100010001ull;
        v = (v | (over * 0xFF)) & kLaneMask;
        *out = Gather(v);
      }
    }
    if (xrgb) *out |= 0xff000000u;
  }
}

// Untextured triangles of one colour (fills, flat-shaded shapes): the stages
// run once per triangle through the generic code and the span only blends.
template <int kBlend>
void SpanConstRow(const RasterState&, const Triangle& t, int, int x0, int x1, u32* out, bool xrgb) {
  u32* end = out + (x1 - x0 + 1);
  const u32 src = t.constColor;
  const u32 a = src >> 24;
  if (kBlend == kFastOpaque) {
    std::fill(out, end, xrgb ? (src | 0xff000000u) : src);
    return;
  }
  const u64 s = Spread(src);
  const u32 forced = xrgb ? 0xff000000u : 0;
#if defined(__SSE2__)
  if (kBlend == kFastAlpha) {
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    const __m128i sv = _mm_set1_epi32(static_cast<int>(src));
    const __m128i av = _mm_set1_epi16(static_cast<short>(a)), iav = _mm_set1_epi16(static_cast<short>(255 - a));
    const __m128i sterm = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(sv, zero), av), half);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(forced));
    for (; out + 4 <= end; out += 4) {
      __m128i d = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out)), opaque);
      __m128i lo = _mm_add_epi16(sterm, _mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), iav));
      __m128i hi = _mm_add_epi16(sterm, _mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), iav));
      lo = _mm_mulhi_epu16(lo, _mm_set1_epi16(0x0101));
      hi = _mm_mulhi_epu16(hi, _mm_set1_epi16(0x0101));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
  }
#endif
  for (; out < end; ++out) {
    u32 dst = *out | forced;
    u64 v;
    if (kBlend == kFastAlpha) {
      v = RoundLanes(s * a + Spread(dst) * (255 - a));
    } else {
      v = RoundLanes(s * a) + Spread(dst);
      u64 over = (v >> 8) & 0x0001000100010001ull;
      v = (v | (over * 0xFF)) & kLaneMask;
    }
    *out = Gather(v) | forced;
  }
}

// 32-bit targets are written in place; 16-bit ones whose every bit is a
// colour bit (their decode and encode are exact inverses) go through a row of
// ARGB, so the bytes equal the generic span's.
using RowFn = void (*)(const RasterState&, const Triangle&, int, int, int, u32*, bool);
template <RowFn kRow>
void SpanOnTarget(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  Image& img = *rs.target;
  if (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8) {
    kRow(rs, t, y, x0, x1, reinterpret_cast<u32*>(img.Row(static_cast<unsigned>(y))) + x0,
         img.format == D3DFMT_X8R8G8B8);
    return;
  }
  thread_local std::vector<u32> row;
  int n = x1 - x0 + 1;
  row.resize(static_cast<std::size_t>(n));
  std::uint8_t* p = img.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(x0) * rs.targetBpp;
  DecodeRow(img.format, p, row.data(), n);
  kRow(rs, t, y, x0, x1, row.data(), rs.dstAlphaOne);
  EncodeRow(img.format, row.data(), p, n);
}

template <bool kGouraud, int kBlend, bool kLinear>
void SpanFast(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  SpanOnTarget<&SpanFastRow<kGouraud, kBlend, kLinear>>(rs, t, y, x0, x1);
}
template <int kBlend>
void SpanConst(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  SpanOnTarget<&SpanConstRow<kBlend>>(rs, t, y, x0, x1);
}

// ---- set-up ------------------------------------------------------------------------------
// The sampling choice of every textured stage from the derivatives of its
// texel coordinates at (cx, cy), relative to the triangle's first vertex.
// True when some stage measured them (its choice may change across a
// perspective triangle).
bool LevelsAt(const RasterState& rs, Triangle& t, double cx, double cy) {
  bool measured = false;
  for (int s = 0; s < rs.numStages; ++s) {
    t.level[s] = 0, t.level2[s] = -1, t.levelFrac[s] = 0, t.magnify[s] = true;
    const StageInfo& st = rs.stages[s];
    if (st.colorOp == D3DTOP_DISABLE && !rs.pixelShader) break;
    if (!st.hasTexture) continue;
    const SamplerInfo& smp = rs.samplers[s];
    int first = std::min(smp.firstLevel, smp.levelCount - 1);
    t.level[s] = first;
    // Same filter either way and no mip levels to choose: nothing to measure.
    if (smp.magFilter == smp.minFilter && (smp.mipFilter == D3DTEXF_NONE || smp.levelCount - first <= 1)) continue;
    measured = true;
    const LevelView& base = smp.views[first];
    int set = kVarTex + 3 * st.texSet;
    double dudx = t.dvdx[set], dudy = t.dvdy[set], dvdx = t.dvdx[set + 1], dvdy = t.dvdy[set + 1];
    if (!t.affine) {
      double q = t.q0 + t.dqdx * cx + t.dqdy * cy;
      if (q != 0) {
        double u = (t.v0[set] + t.dvdx[set] * cx + t.dvdy[set] * cy) / q;
        double vv = (t.v0[set + 1] + t.dvdx[set + 1] * cx + t.dvdy[set + 1] * cy) / q;
        dudx = (t.dvdx[set] - u * t.dqdx) / q, dudy = (t.dvdy[set] - u * t.dqdy) / q;
        dvdx = (t.dvdx[set + 1] - vv * t.dqdx) / q, dvdy = (t.dvdy[set + 1] - vv * t.dqdy) / q;
      }
    }
    double lx = std::hypot(dudx * base.w, dvdx * base.h), ly = std::hypot(dudy * base.w, dvdy * base.h);
    double rho = std::max(lx, ly);
    double lod = rho > 0 ? std::log2(rho) + smp.lodBias : -100.0;
    t.level[s] = first;
    if (lod < 1.0 / 256) continue;  // level of detail has 8 fractional bits
    t.magnify[s] = false;
    if (smp.mipFilter == D3DTEXF_NONE || smp.levelCount - first <= 1) continue;
    int last = smp.levelCount - 1;
    if (smp.mipFilter == D3DTEXF_POINT) {
      t.level[s] = std::min(last, first + static_cast<int>(std::floor(lod + 0.5)));
    } else {
      int l0 = static_cast<int>(std::floor(lod));
      int frac = static_cast<int>((lod - l0) * 256.0);
      if (first + l0 >= last) {
        t.level[s] = last;
      } else {
        t.level[s] = first + l0;
        t.level2[s] = first + l0 + 1;
        t.levelFrac[s] = frac;
      }
    }
  }
  return measured;
}

// Affine triangles have the same derivatives everywhere: one choice, made at
// the centroid, holds for every pixel. Perspective ones choose per pixel
// (SpanGeneric), starting from the centroid's choice.
void ChooseLevels(const RasterState& rs, Triangle& t, const ScreenVertex* v[3]) {
  double cx = (v[0]->x + v[1]->x + v[2]->x) / 3.0 - t.x0, cy = (v[0]->y + v[1]->y + v[2]->y) / 3.0 - t.y0;
  t.lodPerPixel = LevelsAt(rs, t, cx, cy) && !t.affine;
}

inline i64 FloorDiv(i64 a, i64 b) {  // b > 0
  i64 q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}
inline i64 CeilDiv(i64 a, i64 b) { return -FloorDiv(-a, b); }

}  // namespace

namespace {
bool g_fastPaths = true;
}  // namespace

void SetFastPathsEnabled(bool enabled) { g_fastPaths = enabled; }
void SetGenericByChunks(bool enabled) { g_byChunks = enabled; }
bool FastPathsEnabled() { return g_fastPaths; }

void RasterState::Prepare() {
  depthKind = depth ? DepthKindOf(depth->format) : kDepthNone;
  depthBpp = depth && depthKind != kDepthNone ? FindFormat(depth->format)->bits / 8 : 0;
  dstAlphaOne = target && !FindFormat(target->format)->alpha;
  targetBpp = target ? FindFormat(target->format)->bits / 8 : 4;
  if (!depth || depthKind == kDepthNone) zTest = zWrite = stencil = false;
  // Sampling views.
  for (int s = 0; s < numStages; ++s) {
    SamplerInfo& smp = samplers[s];
    for (int l = 0; l < smp.levelCount; ++l) {
      const Image* img = smp.levels[l];
      LevelView& v = smp.views[l];
      v.px = img->Argb();
      v.w = static_cast<int>(img->width), v.h = static_cast<int>(img->height), v.d = static_cast<int>(img->depth);
      v.pitch = img->ArgbPitch();
      v.slice = img->DirectArgb() ? img->slicePitch / 4 : static_cast<std::size_t>(img->width) * img->height;
    }
  }
  // Which stages read a texture through their operation's arguments.
  auto readsTexture = [](DWORD op, const DWORD* arg) {
    if (op == D3DTOP_DISABLE) return false;
    if (op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM || op == D3DTOP_PREMODULATE) return true;
    auto tex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    if (op == D3DTOP_SELECTARG1) return tex(arg[1]);
    if (op == D3DTOP_SELECTARG2) return tex(arg[2]);
    bool three = op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
    return tex(arg[1]) || tex(arg[2]) || (three && tex(arg[0]));
  };
  for (int s = 0; s < numStages; ++s) {
    StageInfo& st = stages[s];
    st.colorReadsTexture = readsTexture(st.colorOp, st.colorArg);
    st.alphaReadsTexture = st.alphaOp == D3DTOP_DISABLE ? st.colorReadsTexture : readsTexture(st.alphaOp, st.alphaArg);
  }
  // Which varyings the pixels read.
  activeVaryings = 0;
  bool usesDiffuse = false, usesSpecular = specular;
  for (int s = 0; s < numStages; ++s) {
    const StageInfo& st = stages[s];
    if (st.colorOp == D3DTOP_DISABLE) break;
    // The third coordinate is read by volume textures only.
    if (st.hasTexture) activeVaryings |= (samplers[s].volume ? 7ull : 3ull) << (kVarTex + 3 * st.texSet);
    for (int i = 0; i < 3; ++i) {
      for (DWORD a : {st.colorArg[i], st.alphaArg[i]}) {
        DWORD sel = a & D3DTA_SELECTMASK;
        if (sel == D3DTA_DIFFUSE || (sel == D3DTA_CURRENT && s == 0)) usesDiffuse = true;
        if (sel == D3DTA_SPECULAR) usesSpecular = true;
      }
    }
    if (st.colorOp == D3DTOP_BLENDDIFFUSEALPHA || st.alphaOp == D3DTOP_BLENDDIFFUSEALPHA) usesDiffuse = true;
  }
  if (numStages == 0 || stages[0].colorOp == D3DTOP_DISABLE) usesDiffuse = true;
  usesDiffuse = true;  // current starts as diffuse; cheap enough to always carry
  if (usesDiffuse) activeVaryings |= 0xfull << kVarDiffuse;
  if (usesSpecular) activeVaryings |= 0xfull << kVarSpecular;
  if (fog && fogTableMode == D3DFOG_NONE) activeVaryings |= 1ull << kVarFog;
  if (pixelShader) {
    activeVaryings |= 0xffull << kVarDiffuse;
    for (int i = 0; i < kMaxTexSets; ++i)
      if (pixelShader->texCoords >> i & 1) activeVaryings |= 7ull << (kVarTex + 3 * i);
  }

  span = nullptr;
  gouraudSpan = nullptr;
  pointSpan = nullptr;
  pointGouraudSpan = nullptr;
  constSpan = nullptr;
  spanBlend = -1;
  fastInvertTexel = fastTowardsFactor = false;
  if (!g_fastPaths || pixelShader) return;
  const bool target32 = target && (target->format == D3DFMT_A8R8G8B8 || target->format == D3DFMT_X8R8G8B8 ||
                                   target->format == D3DFMT_R5G6B5 || target->format == D3DFMT_A1R5G5B5 ||
                                   target->format == D3DFMT_A4R4G4B4);
  if (!target32 || colorWrite != 0xf || zTest || zWrite || stencil || fog || specular) return;
  int blendKind = -1;
  if (!blend || (srcBlend == D3DBLEND_ONE && destBlend == D3DBLEND_ZERO && blendOp == D3DBLENDOP_ADD)) blendKind = kFastOpaque;
  else if (separateAlpha) blendKind = -1;
  else if (blendOp == D3DBLENDOP_ADD && ((srcBlend == D3DBLEND_SRCALPHA && destBlend == D3DBLEND_INVSRCALPHA) ||
                                         srcBlend == D3DBLEND_BOTHSRCALPHA))
    blendKind = kFastAlpha;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_SRCALPHA && destBlend == D3DBLEND_ONE) blendKind = kFastAdd;
  bool textured = false;
  for (int s = 0; s < numStages; ++s) textured |= stages[s].hasTexture;
  if (!textured && blendKind >= 0) {
    constSpan = blendKind == kFastOpaque ? &SpanConst<kFastOpaque>
                : blendKind == kFastAlpha ? &SpanConst<kFastAlpha>
                                          : &SpanConst<kFastAdd>;
  }
  if (numStages < 1 || !stages[0].hasTexture) return;
  // A second stage may only move the colour towards the texture factor by
  // the alpha (BLENDCURRENTALPHA of current and TFACTOR, the alpha kept).
  bool towards = false;
  if (numStages > 1 && stages[1].colorOp != D3DTOP_DISABLE) {
    const StageInfo& s1 = stages[1];
    const bool alphaKept =
        s1.alphaOp == D3DTOP_DISABLE || (s1.alphaOp == D3DTOP_SELECTARG1 && s1.alphaArg[1] == D3DTA_CURRENT);
    if (s1.colorOp != D3DTOP_BLENDCURRENTALPHA || s1.colorArg[1] != D3DTA_CURRENT || s1.colorArg[2] != D3DTA_TFACTOR ||
        !alphaKept || (s1.resultArg & D3DTA_SELECTMASK) != D3DTA_CURRENT)
      return;
    if (numStages > 2 && stages[2].colorOp != D3DTOP_DISABLE) return;
    towards = true;
  }
  const StageInfo& st = stages[0];
  auto texDiffuse = [](DWORD op, const DWORD* arg, DWORD texture) {
    if (op == D3DTOP_SELECTARG1) return arg[1] == texture;
    if (op == D3DTOP_SELECTARG2) return arg[2] == texture;
    if (op != D3DTOP_MODULATE && op != D3DTOP_MODULATE2X && op != D3DTOP_MODULATE4X) return false;
    auto isDiffuse = [](DWORD a) { return a == D3DTA_DIFFUSE || a == D3DTA_CURRENT; };
    return (arg[1] == texture && isDiffuse(arg[2])) || (arg[2] == texture && isDiffuse(arg[1]));
  };
  // The texel colour may be inverted first (D3DTA_COMPLEMENT).
  const bool invert = !texDiffuse(st.colorOp, st.colorArg, D3DTA_TEXTURE);
  if (invert && !texDiffuse(st.colorOp, st.colorArg, D3DTA_TEXTURE | D3DTA_COMPLEMENT)) return;
  if (!texDiffuse(st.alphaOp, st.alphaArg, D3DTA_TEXTURE)) return;
  if ((st.resultArg & D3DTA_SELECTMASK) != D3DTA_CURRENT) return;
  const SamplerInfo& smp = samplers[0];
  // Triangles that need another filter or a second mip level fall back to
  // the generic span (decided per triangle).
  if (smp.volume) return;
  if (smp.magFilter != D3DTEXF_POINT && smp.magFilter != D3DTEXF_LINEAR) return;
  const bool linear = smp.magFilter == D3DTEXF_LINEAR;
  int first = std::min(smp.firstLevel, smp.levelCount - 1);
  const LevelView& lv = smp.views[first];
  for (DWORD mode : {smp.addressU, smp.addressV}) {
    if (mode != D3DTADDRESS_CLAMP && mode != D3DTADDRESS_WRAP) return;
  }
  if (smp.addressU == D3DTADDRESS_WRAP && (lv.w & (lv.w - 1))) return;
  if (smp.addressV == D3DTADDRESS_WRAP && (lv.h & (lv.h - 1))) return;
  int kind;
  if (!blend || (srcBlend == D3DBLEND_ONE && destBlend == D3DBLEND_ZERO && blendOp == D3DBLENDOP_ADD)) kind = kFastOpaque;
  else if (separateAlpha) return;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_SRCALPHA && destBlend == D3DBLEND_INVSRCALPHA) kind = kFastAlpha;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_BOTHSRCALPHA) kind = kFastAlpha;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_SRCALPHA && destBlend == D3DBLEND_ONE) kind = kFastAdd;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_ONE && destBlend == D3DBLEND_ONE) kind = kFastAddOne;
  else if (blendOp == D3DBLENDOP_REVSUBTRACT && srcBlend == D3DBLEND_SRCALPHA && destBlend == D3DBLEND_ONE)
    kind = kFastSubAlpha;
  else if (blendOp == D3DBLENDOP_REVSUBTRACT && srcBlend == D3DBLEND_ONE && destBlend == D3DBLEND_ONE)
    kind = kFastSubOne;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_ZERO && destBlend == D3DBLEND_SRCCOLOR) kind = kFastMul;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_INVDESTCOLOR && destBlend == D3DBLEND_ZERO)
    kind = kFastInvert;
  else if (blendOp == D3DBLENDOP_ADD && srcBlend == D3DBLEND_ZERO && destBlend == D3DBLEND_ONE) kind = kFastKeep;
  else return;
  // The Gouraud choice is made per triangle; keep the flat one here.
#define PLATFORM_D3D9_SPANS(g, l)                                                                          \
  {&SpanFast<g, kFastOpaque, l>, &SpanFast<g, kFastAlpha, l>, &SpanFast<g, kFastAdd, l>,                  \
   &SpanFast<g, kFastAddOne, l>, &SpanFast<g, kFastSubAlpha, l>, &SpanFast<g, kFastSubOne, l>,            \
   &SpanFast<g, kFastMul, l>, &SpanFast<g, kFastInvert, l>, &SpanFast<g, kFastKeep, l>}
  static const SpanFn kSpans[2][2][9] = {{PLATFORM_D3D9_SPANS(false, false), PLATFORM_D3D9_SPANS(false, true)},
                                         {PLATFORM_D3D9_SPANS(true, false), PLATFORM_D3D9_SPANS(true, true)}};
#undef PLATFORM_D3D9_SPANS
  span = kSpans[0][linear][kind];
  spanBlend = kind;
  gouraudSpan = kSpans[1][linear][kind];
  fastInvertTexel = invert, fastTowardsFactor = towards;
  if (linear) pointSpan = kSpans[0][0][kind], pointGouraudSpan = kSpans[1][0][kind];
}

namespace {

// A triangle ready to be rasterised: positions snapped to 1/256 pixel, the
// set-up of its varyings and the span routine chosen for it.
struct SetUpTriangle {
  Triangle t;
  SpanFn span;
  i64 X[3], Y[3];
  int order[3];
};

// Unit steps of a whole number of texels along x and y, and a zero snapped
// fraction at the reference pixel: then every pixel samples a texel centre
// and the bilinear filter returns the nearest texel, the point sample.
bool OnTexelCentres(const RasterState& rs, const Triangle& t) {
  const SamplerInfo& smp = rs.samplers[0];
  const LevelView& lv = smp.views[t.level[0]];
  const int set = kVarTex + 3 * rs.stages[0].texSet;
  constexpr i64 kWhole = (static_cast<i64>(1) << 32) - 1;
  const i64 W = lv.w, H = lv.h;
  if (((t.fdx[set] * W) & kWhole) || ((t.fdy[set] * W) & kWhole)) return false;
  if (((t.fdx[set + 1] * H) & kWhole) || ((t.fdy[set + 1] * H) & kWhole)) return false;
  constexpr i64 kHalfSub = static_cast<i64>(1) << 23;
  const i64 tu = ((t.fv[set] * W + kHalfSub) >> 24) - 128, tv = ((t.fv[set + 1] * H + kHalfSub) >> 24) - 128;
  return (tu & 255) == 0 && (tv & 255) == 0;
}

// Set-up of one triangle; false when it draws nothing.
bool SetUp(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, SetUpTriangle& out) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  for (const ScreenVertex* p : v)
    if (!std::isfinite(p->x) || !std::isfinite(p->y) || std::fabs(p->x) > 32768.f || std::fabs(p->y) > 32768.f)
      return false;
  i64* X = out.X;
  i64* Y = out.Y;
  for (int i = 0; i < 3; ++i) X[i] = Snap(v[i]->x), Y[i] = Snap(v[i]->y);
  i64 area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return false;
  int* order = out.order;
  order[0] = 0, order[1] = 1, order[2] = 2;
  if (area < 0) std::swap(order[1], order[2]);

  Triangle& t = out.t;
  t.x0 = X[0] / 256.0, t.y0 = Y[0] / 256.0;
  double x1 = X[1] / 256.0 - t.x0, y1 = Y[1] / 256.0 - t.y0, x2 = X[2] / 256.0 - t.x0, y2 = Y[2] / 256.0 - t.y0;
  double det = x1 * y2 - x2 * y1;
  auto plane = [&](double f0, double f1, double f2, double& f, double& dx, double& dy) {
    f = f0;
    // A value the same at all three corners (flat colours, 2D depth, the
    // w of affine triangles) has no slope: the divisions would give zeros.
    if (f0 == f1 && f0 == f2) {
      dx = dy = 0.0;
      return;
    }
    dx = ((f1 - f0) * y2 - (f2 - f0) * y1) / det;
    dy = ((f2 - f0) * x1 - (f1 - f0) * x2) / det;
  };
  plane(a.z, b.z, c.z, t.z0, t.dzdx, t.dzdy);
  t.affine = a.rhw == b.rhw && a.rhw == c.rhw;
  plane(a.rhw, b.rhw, c.rhw, t.q0, t.dqdx, t.dqdy);
  const std::uint64_t active = rs.activeVaryings;
  for (std::uint64_t m = active; m; m &= m - 1) {
    const int i = __builtin_ctzll(m);
    if (t.affine) plane(a.v[i], b.v[i], c.v[i], t.v0[i], t.dvdx[i], t.dvdy[i]);
    else plane(a.v[i] * a.rhw, b.v[i] * b.rhw, c.v[i] * c.rhw, t.v0[i], t.dvdx[i], t.dvdy[i]);
  }
  if (t.affine) {
    t.xr = static_cast<int>(std::floor(t.x0)), t.yr = static_cast<int>(std::floor(t.y0));
    for (std::uint64_t m = active; m; m &= m - 1) {
      const int i = __builtin_ctzll(m);
      t.fv[i] = Fix(t.v0[i] + t.dvdx[i] * (t.xr - t.x0) + t.dvdy[i] * (t.yr - t.y0));
      t.fdx[i] = Fix(t.dvdx[i]);
      t.fdy[i] = Fix(t.dvdy[i]);
    }
  }
  for (int k = 0; k < 4; ++k) t.flatDiffuse[k] = a.v[kVarDiffuse + k], t.flatSpecular[k] = a.v[kVarSpecular + k];
  for (int k = 0; k < 4; ++k)
    t.flatDiffuseByte[k] = FloatToByte(t.flatDiffuse[k]), t.flatSpecularByte[k] = FloatToByte(t.flatSpecular[k]);
  t.constDiffuse = rs.flat;
  if (!t.constDiffuse) {
    t.constDiffuse = true;
    for (int k = 0; k < 4; ++k)
      if (a.v[k] != b.v[k] || a.v[k] != c.v[k]) t.constDiffuse = false;
  }
  t.depthOffset = 0;
  if (rs.depthBias != 0 || rs.slopeScaleDepthBias != 0)
    t.depthOffset = rs.depthBias + rs.slopeScaleDepthBias * std::max(std::fabs(t.dzdx), std::fabs(t.dzdy));
  ChooseLevels(rs, t, v);

  SpanFn span = &SpanGeneric;
  t.constColor = 0;
  if (rs.constSpan && t.constDiffuse && (rs.flat || !(rs.activeVaryings & (0xfull << kVarSpecular)))) {
    Color diffuse{FloatToByte(t.flatDiffuse[0]), FloatToByte(t.flatDiffuse[1]), FloatToByte(t.flatDiffuse[2]),
                  FloatToByte(t.flatDiffuse[3])};
    Color spec{FloatToByte(t.flatSpecular[0]), FloatToByte(t.flatSpecular[1]), FloatToByte(t.flatSpecular[2]),
               FloatToByte(t.flatSpecular[3])};
    i64 none[kNumVaryings] = {};
    Color col = RunStages(rs, t, none, diffuse, spec);
    if (rs.alphaTest && !Compare(rs.alphaFunc, static_cast<u32>(col.a), static_cast<u32>(rs.alphaRef))) return false;
    t.constColor = PackColor(col);
    span = rs.constSpan;
  } else if (rs.span && t.affine) {
    const SamplerInfo& smp = rs.samplers[0];
    DWORD filter = t.magnify[0] ? smp.magFilter : smp.minFilter;
    if (t.level[0] == std::min(smp.firstLevel, smp.levelCount - 1) && t.level2[0] < 0 && filter == smp.magFilter) {
      // Bilinear sampling exactly on texel centres is the point sample.
      const bool point = rs.pointSpan && OnTexelCentres(rs, t);
      span = t.constDiffuse ? (point ? rs.pointSpan : rs.span) : (point ? rs.pointGouraudSpan : rs.gouraudSpan);
    }
  }
  out.span = span;
  return true;
}

void Rasterise(RasterState& rs, const SetUpTriangle& s) {
  const i64* X = s.X;
  const i64* Y = s.Y;
  const Triangle& t = s.t;
  const SpanFn span = s.span;
  // Edge functions, positive inside, with the top-left rule as a threshold.
  struct Edge {
    i64 A, B, Xa, Ya, t;
  } e[3];
  for (int i = 0; i < 3; ++i) {
    int ia = s.order[i], ib = s.order[(i + 1) % 3];
    Edge& E = e[i];
    E.A = -(Y[ib] - Y[ia]);
    E.B = X[ib] - X[ia];
    E.Xa = X[ia], E.Ya = Y[ia];
    bool topLeft = E.A > 0 || (E.A == 0 && E.B > 0);
    E.t = topLeft ? 0 : 1;
  }
  i64 minY = std::min({Y[0], Y[1], Y[2]}), maxY = std::max({Y[0], Y[1], Y[2]});
  i64 minX = std::min({X[0], X[1], X[2]}), maxX = std::max({X[0], X[1], X[2]});
  i64 yStart = std::max<i64>(CeilDiv(minY, 256), rs.clip.top);
  i64 yEnd = std::min<i64>(FloorDiv(maxY, 256), rs.clip.bottom - 1);
  i64 xLo = std::max<i64>(CeilDiv(minX, 256), rs.clip.left);
  i64 xHi = std::min<i64>(FloorDiv(maxX, 256), rs.clip.right - 1);
  if (xLo > xHi) return;
  if (yStart > yEnd) return;
  // Per edge, E(x) = A*256*x + K(y) with K growing by 256*B per row. The
  // bound floor((K - t) / (256|A|)) is stepped exactly as quotient and
  // remainder, so no row needs a division.
  struct Step {
    i64 q, r, D, cq, cr, K;
  } st[3];
  for (int i = 0; i < 3; ++i) {
    const Edge& E = e[i];
    Step& S = st[i];
    S.K = E.B * (yStart * 256 - E.Ya) - E.A * E.Xa;
    if (E.A == 0) continue;
    S.D = 256 * (E.A > 0 ? E.A : -E.A);
    S.q = FloorDiv(S.K - E.t, S.D);
    S.r = (S.K - E.t) - S.q * S.D;
    S.cq = FloorDiv(256 * E.B, S.D);
    S.cr = 256 * E.B - S.cq * S.D;
  }
  for (i64 y = yStart; y <= yEnd; ++y) {
    i64 lo = xLo, hi = xHi;
    for (int i = 0; i < 3; ++i) {
      const Edge& E = e[i];
      Step& S = st[i];
      if (E.A > 0) lo = std::max(lo, -S.q);
      else if (E.A < 0) hi = std::min(hi, S.q);
      else if (S.K < E.t) lo = 1, hi = 0;
      if (E.A != 0) {
        S.q += S.cq, S.r += S.cr;
        if (S.r >= S.D) S.r -= S.D, ++S.q;
      } else {
        S.K += 256 * E.B;
      }
    }
    if (lo <= hi) span(rs, t, static_cast<int>(y), static_cast<int>(lo), static_cast<int>(hi));
  }
}

// The two triangles of one set-up rectangle give every pixel the same
// values: the same span, sampling choice, colours and depth, and the same
// fixed-point varyings once the second's are taken to the first's
// reference pixel.
bool SameSetUp(const RasterState& rs, const SetUpTriangle& p, const SetUpTriangle& q) {
  const Triangle &a = p.t, &b = q.t;
  if (p.span != q.span || !a.affine || !b.affine) return false;
  if (a.dzdx != 0 || a.dzdy != 0 || b.dzdx != 0 || b.dzdy != 0 || a.z0 != b.z0 || a.q0 != b.q0) return false;
  if (a.depthOffset != b.depthOffset || a.constDiffuse != b.constDiffuse || a.constColor != b.constColor) return false;
  for (int k = 0; k < 4; ++k)
    if (a.flatDiffuse[k] != b.flatDiffuse[k] || a.flatDiffuseByte[k] != b.flatDiffuseByte[k] ||
        a.flatSpecularByte[k] != b.flatSpecularByte[k])
      return false;
  for (int s = 0; s < rs.numStages; ++s)
    if (a.level[s] != b.level[s] || a.level2[s] != b.level2[s] || a.levelFrac[s] != b.levelFrac[s] ||
        a.magnify[s] != b.magnify[s])
      return false;
  const i64 dx = a.xr - b.xr, dy = a.yr - b.yr;
  for (int i = 0; i < kNumVaryings; ++i) {
    if (!(rs.activeVaryings & (1ull << i))) continue;
    if (a.fdx[i] != b.fdx[i] || a.fdy[i] != b.fdy[i] || a.fv[i] != b.fv[i] + dx * b.fdx[i] + dy * b.fdy[i])
      return false;
  }
  return true;
}

}  // namespace

void DrawTriangle(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  SetUpTriangle s;
  if (!SetUp(rs, a, b, c, s)) return;
  Rasterise(rs, s);
  rs.target->Touch();
}

namespace {

// Rows y0..y1 of the rectangle's columns x0..x1, one call a row. Rows of
// small rectangles lie far apart in memory, where no hardware prefetcher
// follows them: the target row two ahead is asked for.
template <typename RowFn>
void ForRectRows(RasterState& rs, i64 x0, i64 x1, i64 y0, i64 y1, RowFn row) {
  Image& img = *rs.target;
  const std::size_t first = static_cast<std::size_t>(x0) * static_cast<std::size_t>(rs.targetBpp);
  const std::size_t bytes = static_cast<std::size_t>(x1 - x0 + 1) * static_cast<std::size_t>(rs.targetBpp);
  auto prefetch = [&](i64 y) {
    if (y > y1) return;
    const std::uint8_t* p = img.Row(static_cast<unsigned>(y)) + first;
    for (std::size_t off = 0; off < bytes + 63; off += 64) __builtin_prefetch(p + std::min(off, bytes - 1), 1, 3);
  };
  prefetch(y0);
  prefetch(y0 + 1);
  for (i64 y = y0; y <= y1; ++y) {
    prefetch(y + 2);
    row(static_cast<int>(y));
  }
}

#if defined(__SSE2__)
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
using OneToOneRowFn = void (*)(u32* out, const u32* in, std::size_t n, const RowParams& p);
void CopyRow(u32* out, const u32* in, std::size_t n, const RowParams&) { std::memcpy(out, in, n * 4); }
void ForcedCopyRow(u32* out, const u32* in, std::size_t n, const RowParams& p) { OrCopy(out, in, n, p.forced); }
void KeyedCopyRow(u32* out, const u32* in, std::size_t n, const RowParams& p) {
  KeyedCopy(out, in, n, p.alphaOr, p.forced, p.alphaFunc, p.alphaRef);
}
void OverTexelAlphaRow(u32* out, const u32* in, std::size_t n, const RowParams& p) {
  OverRow(out, in, n, p.alphaOr, p.xrgb);
}
void OverConstAlphaRow(u32* out, const u32* in, std::size_t n, const RowParams& p) {
  OverRowConst(out, in, n, p.alpha, p.xrgb);
}

// A rectangle of such rows: `rows` rows of n texels from `in` (texel rows
// `inPitch` apart) onto the target rows from `out` (`outPitch` bytes
// apart).
struct RectRows {
  std::uint8_t* out;
  std::size_t outPitch;
  const u32* in;
  std::size_t inPitch, n, rows;
};
using OneToOneRectFn = void (*)(const RectRows& r, const RowParams& p);
template <OneToOneRowFn Row>
void ByRows(const RectRows& r, const RowParams& p) {
  std::uint8_t* out = r.out;
  const u32* in = r.in;
  for (std::size_t y = 0; y < r.rows; ++y, out += r.outPitch, in += r.inPitch)
    Row(reinterpret_cast<u32*>(out), in, r.n, p);
}
#if defined(__GNUC__) && defined(__x86_64__)
// The last n < 8 pixels of a row blended as one masked group (the blend's
// result for opaque and clear texels is the short cuts' own).
__attribute__((target("avx2"), always_inline)) inline void OverTailAvx2(u32* out, const u32* run, __m256i mask,
                                                                       const OverConstsAvx2& k) {
  const __m256i src = _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(run), mask), k.alphaOr);
  const __m256i d = _mm256_or_si256(_mm256_maskload_epi32(reinterpret_cast<const int*>(out), mask), k.forced);
  _mm256_maskstore_epi32(reinterpret_cast<int*>(out), mask, OverBlendAvx2(src, d, k));
}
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
// Rows of whole groups (sprites' widths) go without the tail's test.
template <bool kXrgb>
__attribute__((target("avx2"))) void OverTexelAlphaRectAvx2(const RectRows& r, const RowParams& p) {
  if (r.n % 8 == 0) OverTexelAlphaRectAvx2<kXrgb, false>(r, p);
  else OverTexelAlphaRectAvx2<kXrgb, true>(r, p);
}
#endif
#endif

// Quads whose texels map one to one onto pixels, recognised from their six
// vertices before any set-up: the same depth, rhw and varyings at every
// corner except the texel coordinates, and texel coordinates that are the
// snapped corner's position plus one offset (u * width - x and
// v * height - y the same at every corner, up to a spread far below the
// filter's margin). The set-up of either triangle then interpolates, at
// every pixel (x, y) it covers, texel coordinates within that spread plus
// its fixed-point error of (x + cu, y + cv): point
// sampling reads texel (x + ku, y + kv) for one (ku, kv) when no pixel's
// coordinates can cross a texel edge, and bilinear filtering returns that
// texel alone when they stay within the 1/512 texel on either side of its
// centre that the filter snaps to it. Such a quad is drawn row by row:
// texel rows copied or blended straight onto 32-bit target rows where the
// state's operation has a row loop of its own and the rectangle reads
// inside the texture, the point-sampled span of one exact set-up otherwise.
// False (nothing drawn) for any other quad. `X`, `Y`: the snapped corners;
// [x0, x1) x [y0, y1) the rectangle in 1/256 pixel; `tu`, `tv`: stage 0's
// texel coordinates at the corners; `diffuse`: the colour of every corner
// (the caller has checked that nothing else differs between corners).
bool DrawOneToOneRect(RasterState& rs, const i64 X[6], const i64 Y[6], const float tu[6], const float tv[6], i64 x0,
                      i64 x1, i64 y0, i64 y1, const float diffuse[4]) {
  if (!rs.span || rs.spanBlend < 0) return false;
  const StageInfo& st = rs.stages[0];
  const SamplerInfo& smp = rs.samplers[0];
  const int level = std::min(smp.firstLevel, smp.levelCount - 1);
  // The set-up magnifies the first level (a one-to-one quad's level of
  // detail is 0) unless a positive bias makes it minify.
  const bool measured =
      !(smp.magFilter == smp.minFilter && (smp.mipFilter == D3DTEXF_NONE || smp.levelCount - level <= 1));
  if (measured && !(smp.lodBias <= 0)) return false;
  const int set = kVarTex + 3 * st.texSet;
  const LevelView& lv = smp.views[level];
  const double W = lv.w, H = lv.h;
  double cu[2], cv[2];
#if defined(__SSE2__)
  {
    // u * W - X / 256 and v * H - Y / 256 side by side (the same operations
    // on each as one at a time; X / 256 is exactly X * (1 / 256)).
    const __m128d scale = _mm_set_pd(H, W), inv = _mm_set1_pd(1.0 / 256), limit = _mm_set1_pd(1e9);
    const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffff));
    __m128d lo = _mm_set1_pd(1e300), hi = _mm_set1_pd(-1e300), outside = _mm_setzero_pd();
    for (int i = 0; i < 6; ++i) {
      const __m128d t = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(tu + i), _mm_load_ss(tv + i)));
      const __m128d c = _mm_sub_pd(_mm_mul_pd(t, scale),
                                   _mm_mul_pd(_mm_set_pd(static_cast<double>(Y[i]), static_cast<double>(X[i])), inv));
      outside = _mm_or_pd(outside, _mm_cmpnlt_pd(_mm_and_pd(c, magnitude), limit));  // or not a number
      lo = _mm_min_pd(lo, c), hi = _mm_max_pd(hi, c);
    }
    if (_mm_movemask_pd(outside)) return false;
    double l[2], h[2];
    _mm_storeu_pd(l, lo), _mm_storeu_pd(h, hi);
    cu[0] = l[0], cu[1] = h[0], cv[0] = l[1], cv[1] = h[1];
  }
#else
  cu[0] = cv[0] = 1e300, cu[1] = cv[1] = -1e300;
  for (int i = 0; i < 6; ++i) {
    const double u = static_cast<double>(tu[i]) * W - X[i] / 256.0;
    const double w = static_cast<double>(tv[i]) * H - Y[i] / 256.0;
    if (!(std::fabs(u) < 1e9) || !(std::fabs(w) < 1e9)) return false;
    cu[0] = std::min(cu[0], u), cu[1] = std::max(cu[1], u);
    cv[0] = std::min(cv[0], w), cv[1] = std::max(cv[1], w);
  }
#endif
  // The fixed-point interpolation's error in texels: half a unit of 2^-32
  // for the start and for each step, over at most the rectangle's width and
  // height plus one from the reference pixel, and the double set-up's
  // rounding of coordinates up to 2^17 (generously).
  const double steps = 4.0 + static_cast<double>(x1 - x0 + y1 - y0) / 256.0;
  const double errU = W * (steps + 4.0) / 4294967296.0, errV = H * (steps + 4.0) / 4294967296.0;
  const bool linear = smp.magFilter == D3DTEXF_LINEAR;
  // floor() of the offsets (below 2^31 here), without the library's call.
  auto floorOf = [](double v) {
    const i64 i = static_cast<i64>(v);
    return i - static_cast<i64>(static_cast<double>(i) > v);
  };
  auto offset = [&](const double c[2], double err, i64& k) {
    const double lo = c[0] - err, hi = c[1] + err;
    if (linear) {
      k = floorOf(lo + 1.0 / 512 - 0.5);
      return lo >= k + 0.5 - 1.0 / 512 && hi < k + 0.5 + 1.0 / 512;
    }
    k = floorOf(lo + 1.0 / 512);
    return floorOf(hi + 1.0 / 512) == k;
  };
  i64 ku = 0, kv = 0;
  if (!offset(cu, errU, ku) || !offset(cv, errV, kv)) return false;

  // Pixel centres in [x0, x1) x [y0, y1).
  const i64 yStart = std::max<i64>(CeilDiv(y0, 256), rs.clip.top);
  const i64 yEnd = std::min<i64>(CeilDiv(y1, 256) - 1, rs.clip.bottom - 1);
  const i64 xLo = std::max<i64>(CeilDiv(x0, 256), rs.clip.left);
  const i64 xHi = std::min<i64>(CeilDiv(x1, 256) - 1, rs.clip.right - 1);
  if (xLo > xHi || yStart > yEnd) return true;
  const int wm = lv.w - 1, hm = lv.h - 1;
  // Texels read: columns xLo + ku .. xHi + ku, rows yStart + kv .. yEnd + kv.
  const bool inside = xLo + ku >= 0 && xHi + ku <= wm && yStart + kv >= 0 && yEnd + kv <= hm;
  const Image& img = *rs.target;
  const bool target32 = img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8;
#if defined(__SSE2__)
  if (inside && target32 && !rs.fastInvertTexel && !rs.fastTowardsFactor) {
    const bool xrgb = img.format == D3DFMT_X8R8G8B8;
    const int dr = FloatToByte(diffuse[0]), dg = FloatToByte(diffuse[1]), db = FloatToByte(diffuse[2]),
              da = FloatToByte(diffuse[3]);
    const bool modColor = IsModulate(st.colorOp), modAlpha = IsModulate(st.alphaOp);
    const int colorScale = ModulateScale(st.colorOp), alphaScale = ModulateScale(st.alphaOp);
    const bool keepColor = !modColor || (colorScale == 1 && dr == 255 && dg == 255 && db == 255);
    const bool keepAlpha = !modAlpha || (alphaScale == 1 && da == 255);
    const RowParams params{smp.alphaOr, smp.alphaOr | (xrgb ? 0xff000000u : 0u), static_cast<u32>(da), xrgb,
                           rs.alphaFunc, static_cast<u32>(rs.alphaRef)};
    OneToOneRectFn rect = nullptr;
    if (rs.spanBlend == kFastOpaque && keepColor && keepAlpha)
      rect = rs.alphaTest ? ByRows<KeyedCopyRow> : (params.forced == 0 ? ByRows<CopyRow> : ByRows<ForcedCopyRow>);
    else if (rs.alphaTest)
      rect = nullptr;
    else if (rs.spanBlend == kFastAlpha && keepColor && keepAlpha)
#if defined(__GNUC__) && defined(__x86_64__)
      rect = !g_avx2 ? ByRows<OverTexelAlphaRow>
                     : (xrgb ? OverTexelAlphaRectAvx2<true> : OverTexelAlphaRectAvx2<false>);
#else
      rect = ByRows<OverTexelAlphaRow>;
#endif
    else if (rs.spanBlend == kFastAlpha && keepColor && alphaScale == 1 && smp.alphaOr == 0xff000000u)
      rect = ByRows<OverConstAlphaRow>;
    if (rect) {
      const RectRows r{rs.target->Row(static_cast<unsigned>(yStart)) + static_cast<std::size_t>(xLo) * 4,
                       img.pitch,
                       lv.px + static_cast<std::size_t>(yStart + kv) * lv.pitch + static_cast<std::size_t>(xLo + ku),
                       lv.pitch,
                       static_cast<std::size_t>(xHi - xLo + 1),
                       static_cast<std::size_t>(yEnd - yStart + 1)};
      rect(r, params);
      return true;
    }
  }
#endif
  // One set-up whose fixed point gives texel (x + ku, y + kv) at every
  // pixel (the span wraps or clamps it): the start half a texel in, steps
  // of a texel rounded (their error stays below 2^28 of the 2^32 a texel
  // over 2^15 pixels of a texture at most 8192 wide).
  Triangle t;
  t.xr = static_cast<int>(xLo), t.yr = static_cast<int>(yStart);
  t.level[0] = level;
  const i64 one = static_cast<i64>(1) << 32;
  t.fdx[set] = (one + lv.w / 2) / lv.w, t.fdy[set] = 0;
  t.fdx[set + 1] = 0, t.fdy[set + 1] = (one + lv.h / 2) / lv.h;
  t.fv[set] = ((xLo + ku) * one + one / 2) / lv.w;
  t.fv[set + 1] = ((yStart + kv) * one + one / 2) / lv.h;
  for (int k = 0; k < 4; ++k) t.flatDiffuse[k] = diffuse[k];
  const SpanFn span = linear ? rs.pointSpan : rs.span;
  ForRectRows(rs, xLo, xHi, yStart, yEnd,
              [&](int y) { span(rs, t, y, static_cast<int>(xLo), static_cast<int>(xHi)); });
  return true;
}

// The same for two triangles of screen vertices: the same depth, rhw and
// varyings at every corner except stage 0's texel coordinates.
bool DrawOneToOne(RasterState& rs, const ScreenVertex* const v[6], const i64 X[6], const i64 Y[6], i64 x0, i64 x1,
                  i64 y0, i64 y1) {
  const ScreenVertex& a = *v[0];
  for (int i = 0; i < 6; ++i)
    if (v[i]->z != a.z || v[i]->rhw != a.rhw) return false;
  const int set = kVarTex + 3 * rs.stages[0].texSet;
  for (int k = 0; k < kNumVaryings; ++k) {
    if (!(rs.activeVaryings >> k & 1) || k == set || k == set + 1) continue;
    for (int i = 1; i < 6; ++i)
      if (!(v[i]->v[k] == a.v[k])) return false;
  }
  float tu[6], tv[6];
  for (int i = 0; i < 6; ++i) tu[i] = v[i]->v[set], tv[i] = v[i]->v[set + 1];
  return DrawOneToOneRect(rs, X, Y, tu, tv, x0, x1, y0, y1, a.v + kVarDiffuse);
}

// The least and greatest of six coordinates, and masks of the coordinates
// (bit i for coordinate i) equal to each; a coordinate not a number equals
// neither.
struct TwoValues {
  float lo, hi;
  int atLo, atHi;
};
inline TwoValues TwoValuesOf(const float c[6]) {
#if defined(__SSE2__)
  const __m128 a = _mm_loadu_ps(c), b = _mm_setr_ps(c[4], c[5], c[4], c[5]);
  __m128 lo = _mm_min_ps(a, b), hi = _mm_max_ps(a, b);
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(2, 3, 0, 1)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(2, 3, 0, 1)));
  lo = _mm_min_ps(lo, _mm_shuffle_ps(lo, lo, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm_max_ps(hi, _mm_shuffle_ps(hi, hi, _MM_SHUFFLE(1, 0, 3, 2)));
  return {_mm_cvtss_f32(lo), _mm_cvtss_f32(hi),
          _mm_movemask_ps(_mm_cmpeq_ps(a, lo)) | (_mm_movemask_ps(_mm_cmpeq_ps(b, lo)) & 3) << 4,
          _mm_movemask_ps(_mm_cmpeq_ps(a, hi)) | (_mm_movemask_ps(_mm_cmpeq_ps(b, hi)) & 3) << 4};
#else
  TwoValues t{c[0], c[0], 0, 0};
  for (int i = 1; i < 6; ++i) t.lo = std::min(t.lo, c[i]), t.hi = std::max(t.hi, c[i]);
  for (int i = 0; i < 6; ++i) t.atLo |= (c[i] == t.lo) << i, t.atHi |= (c[i] == t.hi) << i;
  return t;
#endif
}

// Snapped corners of an upright rectangle, each triangle three of them and
// the two missing opposite corners: the triangles meet on a diagonal and
// cover the rectangle exactly once between them (top-left rule). `X`, `Y`:
// the snapped corners; [x0, x1) x [y0, y1) the rectangle in 1/256 pixel.
bool UprightRectangle(const float x[6], const float y[6], i64 X[6], i64 Y[6], i64& x0, i64& x1, i64& y0, i64& y1) {
  // Most rectangles come with two coordinates on each axis, each the same
  // float wherever it recurs: only those four are snapped (snapping keeps
  // the order of coordinates, so the corners sort as their floats do).
  // Others (different floats that snap alike, not finite) the long way.
  const TwoValues tx = TwoValuesOf(x), ty = TwoValuesOf(y);
  if ((tx.atLo | tx.atHi) == 63 && (ty.atLo | ty.atHi) == 63 && tx.lo >= -32768.f && tx.hi <= 32768.f &&
      ty.lo >= -32768.f && ty.hi <= 32768.f) {
    x0 = Snap(tx.lo), x1 = Snap(tx.hi), y0 = Snap(ty.lo), y1 = Snap(ty.hi);
    if (!(x0 < x1 && y0 < y1)) return false;
    // Corner of vertex i: 0 left top, 1 right top, 2 left bottom, 3 right
    // bottom; each triangle's missing corners as bits.
    int missing[2] = {15, 15};
    for (int i = 0; i < 6; ++i) {
      const int right = tx.atHi >> i & 1, bottom = ty.atHi >> i & 1;
      missing[i / 3] &= ~(1 << (right + 2 * bottom));
      X[i] = right ? x1 : x0, Y[i] = bottom ? y1 : y0;
    }
    // Three corners each (one missing), the missing two opposite.
    const int both = missing[0] | missing[1];
    return missing[0] && missing[1] && !(missing[0] & missing[1]) && (both == 9 || both == 6);
  }
  for (int i = 0; i < 6; ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || std::fabs(x[i]) > 32768.f || std::fabs(y[i]) > 32768.f)
      return false;
    X[i] = Snap(x[i]), Y[i] = Snap(y[i]);
  }
  x0 = std::min({X[0], X[1], X[2], X[3], X[4], X[5]}), x1 = std::max({X[0], X[1], X[2], X[3], X[4], X[5]});
  y0 = std::min({Y[0], Y[1], Y[2], Y[3], Y[4], Y[5]}), y1 = std::max({Y[0], Y[1], Y[2], Y[3], Y[4], Y[5]});
  if (!(x0 < x1 && y0 < y1)) return false;
  int missing[2] = {0, 0};
  for (int h = 0; h < 2; ++h) {
    int seen = 0;
    for (int i = 3 * h; i < 3 * h + 3; ++i) {
      const bool right = X[i] == x1, bottom = Y[i] == y1;
      if ((!right && X[i] != x0) || (!bottom && Y[i] != y0)) return false;
      const int corner = 1 << ((right ? 1 : 0) + (bottom ? 2 : 0));
      if (seen & corner) return false;
      seen |= corner;
    }
    missing[h] = 15 & ~seen;
  }
  // Corners 1 (left top), 2 (right top), 4 (left bottom), 8 (right bottom).
  return (missing[0] == 1 && missing[1] == 8) || (missing[0] == 8 && missing[1] == 1) ||
         (missing[0] == 2 && missing[1] == 4) || (missing[0] == 4 && missing[1] == 2);
}

}  // namespace

bool DrawOneToOneQuad(RasterState& rs, const OneToOneQuad& q) {
  i64 X[6], Y[6], x0, x1, y0, y1;
  if (!g_fastPaths || !UprightRectangle(q.x, q.y, X, Y, x0, x1, y0, y1) ||
      !DrawOneToOneRect(rs, X, Y, q.u, q.v, x0, x1, y0, y1, q.diffuse))
    return false;
  rs.target->Touch();
  return true;
}

void DrawTrianglePair(RasterState& rs, const ScreenVertex* first[3], const ScreenVertex* second[3]) {
  const ScreenVertex* verts[6] = {first[0], first[1], first[2], second[0], second[1], second[2]};
  float x[6], y[6];
  for (int i = 0; i < 6; ++i) x[i] = verts[i]->x, y[i] = verts[i]->y;
  i64 X[6], Y[6], x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  const bool rect = g_fastPaths && UprightRectangle(x, y, X, Y, x0, x1, y0, y1);
  if (rect && DrawOneToOne(rs, verts, X, Y, x0, x1, y0, y1)) {
    rs.target->Touch();
    return;
  }
  SetUpTriangle s[2];
  const bool drawn[2] = {SetUp(rs, *first[0], *first[1], *first[2], s[0]),
                         SetUp(rs, *second[0], *second[1], *second[2], s[1])};
  if (rect && drawn[0] && drawn[1] && SameSetUp(rs, s[0], s[1])) {
    // Pixel centres in [x0, x1) x [y0, y1).
    const i64 yStart = std::max<i64>(CeilDiv(y0, 256), rs.clip.top);
    const i64 yEnd = std::min<i64>(CeilDiv(y1, 256) - 1, rs.clip.bottom - 1);
    const i64 xLo = std::max<i64>(CeilDiv(x0, 256), rs.clip.left);
    const i64 xHi = std::min<i64>(CeilDiv(x1, 256) - 1, rs.clip.right - 1);
    if (xLo <= xHi && yStart <= yEnd)
      ForRectRows(rs, xLo, xHi, yStart, yEnd, [&](int y) {
        s[0].span(rs, s[0].t, y, static_cast<int>(xLo), static_cast<int>(xHi));
      });
  } else {
    if (drawn[0]) Rasterise(rs, s[0]);
    if (drawn[1]) Rasterise(rs, s[1]);
  }
  rs.target->Touch();
}

namespace {
// Shades one pixel of a line or point with varyings interpolated between two
// vertices (s in 0..1).
void ShadeLerp(RasterState& rs, const Triangle& t, const ScreenVertex& a, const ScreenVertex& b, double s, int x,
               int y) {
  if (x < rs.clip.left || x >= rs.clip.right || y < rs.clip.top || y >= rs.clip.bottom) return;
  i64 fx[kNumVaryings] = {};
  double qa = a.rhw, qb = b.rhw;
  double q = qa + (qb - qa) * s;
  for (int i = 0; i < kNumVaryings; ++i) {
    if (!(rs.activeVaryings & (1ull << i))) continue;
    double val = t.affine ? a.v[i] + (b.v[i] - a.v[i]) * s
                          : (q != 0 ? (a.v[i] * qa + (b.v[i] * qb - a.v[i] * qa) * s) / q : a.v[i]);
    fx[i] = Fix(val);
  }
  double z = a.z + (b.z - a.z) * s;
  ShadePixel(rs, t, x, y, z, q, fx, rs.targetBpp);
}

Triangle LineTriangle(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b) {
  Triangle t{};
  t.affine = a.rhw == b.rhw;
  for (int k = 0; k < 4; ++k) t.flatDiffuse[k] = a.v[kVarDiffuse + k], t.flatSpecular[k] = a.v[kVarSpecular + k];
  for (int k = 0; k < 4; ++k)
    t.flatDiffuseByte[k] = FloatToByte(t.flatDiffuse[k]), t.flatSpecularByte[k] = FloatToByte(t.flatSpecular[k]);
  t.constDiffuse = rs.flat;
  for (int s = 0; s < kMaxStages; ++s) {
    t.level[s] = std::min(rs.samplers[s].firstLevel, std::max(0, rs.samplers[s].levelCount - 1));
    t.level2[s] = -1, t.levelFrac[s] = 0, t.magnify[s] = true;
  }
  return t;
}
}  // namespace

void DrawLine(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, bool last) {
  if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return;
  Triangle t = LineTriangle(rs, a, b);
  double dx = b.x - a.x, dy = b.y - a.y;
  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  double len = xMajor ? dx : dy;
  if (len == 0) return;
  double start = xMajor ? a.x : a.y, end = xMajor ? b.x : b.y;
  double lo = std::min(start, end), hi = std::max(start, end);
  // Pixels whose centre lies in [start, end) along the major axis.
  long i0 = static_cast<long>(std::ceil(lo - 0.5 + 0.5)), i1 = static_cast<long>(std::ceil(hi - 0.5 + 0.5)) - 1;
  if (last) i1 = std::max(i1, static_cast<long>(std::lround(hi)));
  i0 = std::max(i0, -65536L), i1 = std::min(i1, 65536L);
  for (long i = i0; i <= i1; ++i) {
    double s = (i - start) / len;
    if (s < 0) s = 0;
    if (s > 1) s = 1;
    double minor = xMajor ? a.y + dy * s : a.x + dx * s;
    int m = static_cast<int>(std::floor(minor + 0.5));
    int x = xMajor ? static_cast<int>(i) : m, y = xMajor ? m : static_cast<int>(i);
    ShadeLerp(rs, t, a, b, s, x, y);
  }
  rs.target->Touch();
}

void DrawPoint(RasterState& rs, const ScreenVertex& a, float size) {
  if (!std::isfinite(a.x) || !std::isfinite(a.y)) return;
  Triangle t = LineTriangle(rs, a, a);
  t.affine = true;
  if (!(size > 1.0f)) {
    ShadeLerp(rs, t, a, a, 0.0, static_cast<int>(std::floor(a.x + 0.5)), static_cast<int>(std::floor(a.y + 0.5)));
  } else {
    float h = size * 0.5f;
    int x0 = static_cast<int>(std::ceil(a.x - h)), x1 = static_cast<int>(std::ceil(a.x + h)) - 1;
    int y0 = static_cast<int>(std::ceil(a.y - h)), y1 = static_cast<int>(std::ceil(a.y + h)) - 1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) ShadeLerp(rs, t, a, a, 0.0, x, y);
  }
  rs.target->Touch();
}

std::uint32_t QuantiseDepth(D3DFORMAT format, float z) { return QuantiseKind(DepthKindOf(format), z); }

void FillDepth(Image& depth, const RECT& r, bool clearZ, float z, bool clearStencil, DWORD stencil) {
  int kind = DepthKindOf(depth.format);
  if (kind == kDepthNone) return;
  int bpp = FindFormat(depth.format)->bits / 8;
  u32 q = QuantiseKind(kind, z);
  // Each pixel becomes (old & keep) | set, so a whole row is one simple
  // loop; the bits are those DepthRef's Write and SetStencil touch.
  u32 keep = 0, set = 0;
  switch (kind) {
    case kDepth16: keep = clearZ ? 0 : 0xFFFFu; set = clearZ ? q : 0; break;
    case kDepth15S1:
      keep = (clearZ ? 0 : 0xFFFEu) | (clearStencil ? 0 : 1u);
      set = (clearZ ? (q << 1) & 0xFFFEu : 0) | (clearStencil ? stencil & 1u : 0);
      break;
    case kDepth24S8:
      keep = (clearZ ? 0 : 0xFFFFFF00u) | (clearStencil ? 0 : 0xFFu);
      set = (clearZ ? q << 8 : 0) | (clearStencil ? stencil & 0xFFu : 0);
      break;
    default: keep = clearZ ? 0 : 0xFFFFFFFFu; set = clearZ ? q : 0; break;
  }
  const std::size_t n = static_cast<std::size_t>(r.right - r.left);
  // Every bit replaced: a plain fill, by memset when the value's bytes are
  // alike (1.0 and 0.0 in most formats), else sixteen bytes a store.
  const std::size_t bytes = n * static_cast<std::size_t>(bpp);
  const u32 pattern = bpp == 2 ? (set & 0xFFFFu) * 0x10001u : set;
  const bool bytesAlike = pattern == (pattern & 0xFFu) * 0x01010101u;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint8_t* row = depth.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(r.left) * bpp;
    if (keep == 0) {
      if (bytesAlike) {
        std::memset(row, static_cast<int>(pattern & 0xFFu), bytes);
        continue;
      }
      std::size_t i = 0;
#if defined(__SSE2__)
      const __m128i v = _mm_set1_epi32(static_cast<int>(pattern));
      for (; i + 16 <= bytes; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
#endif
      for (; i < bytes; i += 4) std::memcpy(row + i, &pattern, std::min<std::size_t>(4, bytes - i));
      continue;
    }
    if (bpp == 2) {
      const auto k16 = static_cast<std::uint16_t>(keep), s16 = static_cast<std::uint16_t>(set);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        v = static_cast<std::uint16_t>((v & k16) | s16);
        std::memcpy(row + 2 * i, &v, 2);
      }
    } else {
      std::size_t i = 0;
#if defined(__SSE2__)
      const __m128i k = _mm_set1_epi32(static_cast<int>(keep)), st = _mm_set1_epi32(static_cast<int>(set));
      for (; i + 4 <= n; i += 4) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 4 * i);
        _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), k), st));
      }
#endif
      for (; i < n; ++i) {
        u32 v;
        std::memcpy(&v, row + 4 * i, 4);
        v = (v & keep) | set;
        std::memcpy(row + 4 * i, &v, 4);
      }
    }
  }
  depth.Touch();
}

}  // namespace platform::d3d9
