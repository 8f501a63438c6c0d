// The per-pixel pipeline: sampling, texture stages, blending, depth and stencil, output; depth clears.
#include "d3d9/pixel_shader.h"
#include "d3d9/raster_internal.h"

namespace platform::d3d9::raster {
namespace {


// ---- sampling --------------------------------------------------------------
// The texel index of a texel coordinate: any column the sampler computes
// (and its neighbour) fits i64 whatever the coordinate.
inline int Address(DWORD mode, i64 i, int n, bool& border) {
  switch (mode) {
    case D3DTADDRESS_WRAP: {
      // The C++ remainder keeps the sign of i, so negatives are shifted up. Example: i=-1, n=4
      // gives m=-1, which becomes 3.
      i64 m = i % n;
      return static_cast<int>(m < 0 ? m + n : m);
    }
    case D3DTADDRESS_MIRROR: {
      // The period is 2n, and the second half runs backwards. Example: n=4, i=5 gives p=8, m=5,
      // and the result is 8-1-5=2.
      i64 p = 2 * static_cast<i64>(n), m = i % p;
      if (m < 0) m += p;
      return static_cast<int>(m < n ? m : p - 1 - m);
    }
    case D3DTADDRESS_BORDER:
      // The index is clamped only so that it stays addressable; Fetch returns the border colour
      // instead of reading it.
      if (i < 0 || i >= n) border = true;
      return i < 0 ? 0 : (i >= n ? n - 1 : static_cast<int>(i));
    case D3DTADDRESS_MIRRORONCE:
      // A negative index is mirrored once (-1→0, -3→2) and then clamped like the default case.
      if (i < 0) i = -i - 1;
      return i >= n ? n - 1 : static_cast<int>(i);
    default:
      return i < 0 ? 0 : (i >= n ? n - 1 : static_cast<int>(i));
  }
}

inline __attribute__((always_inline)) u32 Fetch(const SamplerInfo& s, const LevelView& v, i64 x, i64 y, i64 z) {
  bool border = false;
  // One border flag is shared across all axes, so an out-of-range coordinate on any axis yields
  // the border colour.
  x = Address(s.addressU, x, v.w, border);
  y = Address(s.addressV, y, v.h, border);
  if (s.volume) z = Address(s.addressW, z, v.d, border);
  else z = 0;
  if (border) return s.border;
  // alphaOr is ORed into every texel fetched from memory, but not into the border colour.
  return v.px[static_cast<std::size_t>(z) * v.slice + static_cast<std::size_t>(y) * v.pitch + static_cast<std::size_t>(x)] |
         s.alphaOr;
}

u32 SampleLevel(const SamplerInfo& s, int level, DWORD filter, i64 u, i64 v, i64 w) {
  const LevelView& lv = s.views[level];
  // A level with no pixel data samples as 0.
  if (!lv.px) return 0;
  // SnappedTexel yields positions with 8 fractional bits, as the >>8 and &255 uses show.
  if (filter != D3DTEXF_LINEAR) {
    // Coordinates snap to 1/256 texel before the texel is chosen.
    const i64 x = SnappedTexel(u, lv.w) >> 8, y = SnappedTexel(v, lv.h) >> 8;
    const i64 z = s.volume ? SnappedTexel(w, lv.d) >> 8 : 0;
    return Fetch(s, lv, x, y, z);
  }
  // Subtracting half a texel (128) picks the four texels surrounding the sample. Example: 2.75
  // texels is 704; 704-128=576, so x0=2 and fx=64, giving texel 2 weight 192/256 and texel 3
  // weight 64/256.
  i64 tu = SnappedTexel(u, lv.w) - 128, tv = SnappedTexel(v, lv.h) - 128;
  i64 x0 = tu >> 8, y0 = tv >> 8;
  int fx = static_cast<int>(tu & 255), fy = static_cast<int>(tv & 255);
  auto bilinear = [&](i64 z) {
    u32 c00 = Fetch(s, lv, x0, y0, z), c10 = Fetch(s, lv, x0 + 1, y0, z);
    u32 c01 = Fetch(s, lv, x0, y0 + 1, z), c11 = Fetch(s, lv, x0 + 1, y0 + 1, z);
    u32 out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
      int a = (c00 >> sh) & 255, b = (c10 >> sh) & 255, c = (c01 >> sh) & 255, d = (c11 >> sh) & 255;
      int top = a * (256 - fx) + b * fx, bot = c * (256 - fx) + d * fx;
      // Each axis's weights sum to 256, so the product is scaled by 65536; adding 32768 rounds to
      // nearest.
      int val = (top * (256 - fy) + bot * fy + 32768) >> 16;
      out |= static_cast<u32>(val) << sh;
    }
    return out;
  };
  if (!s.volume) return bilinear(0);
  i64 tw = SnappedTexel(w, lv.d) - 128;
  i64 z0 = tw >> 8;
  int fz = static_cast<int>(tw & 255);
  // Volume textures blend two bilinear slices by fz out of 256, with rounding.
  u32 a = bilinear(z0), b = bilinear(z0 + 1), out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    int val = ((((a >> sh) & 255) * (256 - fz)) + (((b >> sh) & 255) * fz) + 128) >> 8;
    out |= static_cast<u32>(val) << sh;
  }
  return out;
}

}  // namespace

u32 Sample(const RasterState& rs, const Triangle& t, int stage, i64 u, i64 v, i64 w) {
  const SamplerInfo& s = rs.samplers[stage];
  // The triangle's magnify flag chooses between the magnification and minification filter.
  DWORD filter = t.magnify[stage] ? s.magFilter : s.minFilter;
  // Anisotropic filtering and filters from PYRAMIDALQUAD upward fall back to bilinear.
  if (filter == D3DTEXF_ANISOTROPIC || filter >= D3DTEXF_PYRAMIDALQUAD) filter = D3DTEXF_LINEAR;
  u32 c = SampleLevel(s, t.level[stage], filter, u, v, w);
  // A negative second level means no blend between mip levels.
  if (t.level2[stage] < 0) return c;
  u32 c2 = SampleLevel(s, t.level2[stage], filter, u, v, w), out = 0;
  // levelFrac is the weight of the second level out of 256.
  int f = t.levelFrac[stage];
  for (int sh = 0; sh < 32; sh += 8) {
    int val = ((((c >> sh) & 255) * (256 - f)) + (((c2 >> sh) & 255) * f) + 128) >> 8;
    out |= static_cast<u32>(val) << sh;
  }
  return out;
}

namespace {

// ---- texture stages ------------------------------------------------------------
struct StageInputs {
  Color diffuse, specular, current, temp, texture, tfactor, constant;
};

PLATFORM_D3D9_HOT Color Arg(DWORD arg, const StageInputs& in) {
  Color c = Selected(arg, in);
  // Complement is applied before alpha replication, so both flags together give the complemented
  // alpha in every channel.
  if (arg & D3DTA_COMPLEMENT) c = {255 - c.r, 255 - c.g, 255 - c.b, 255 - c.a};
  if (arg & D3DTA_ALPHAREPLICATE) c = {c.a, c.a, c.a, c.a};
  return c;
}

PLATFORM_D3D9_HOT int Op(DWORD op, int a0, int a1, int a2, int a1alpha, const StageInputs& in, bool alpha) {
  // OpOf also receives the diffuse, texture, tfactor and current alphas, which blend-style ops
  // read.
  return OpOf(op, a0, a1, a2, a1alpha, in.diffuse.a, in.texture.a, in.tfactor.a, in.current.a, alpha);
}

}  // namespace

Color RunStages(const RasterState& rs, const Triangle& t, const i64* fx, const Color& diffuse,
                const Color& specular) {
  StageInputs in;
  in.diffuse = diffuse;
  in.specular = specular;
  // The chain starts with current set to diffuse and temp zeroed; only current is returned.
  in.current = diffuse;
  in.temp = {0, 0, 0, 0};
  in.tfactor = Unpack(rs.tfactor);
  for (int s = 0; s < rs.numStages; ++s) {
    const StageInfo& st = rs.stages[s];
    // The first disabled colour op ends the chain, and later stages are ignored.
    if (st.colorOp == D3DTOP_DISABLE) break;
    if (st.hasTexture) {
      // Each texture set takes three consecutive fixed-point varyings (u, v, w), chosen by the
      // stage's texSet.
      const i64* tc = fx + kVarTex + 3 * st.texSet;
      in.texture = Unpack(Sample(rs, t, s, tc[0], tc[1], tc[2]));
    } else if (st.colorReadsTexture && st.alphaReadsTexture) {
      // A stage that reads a texture none is bound to passes the current
      // colour and alpha on unchanged.
      if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP) in.temp = in.current;
      continue;
    } else {
      // An untextured stage that does not read a texture with both ops sees the texture as opaque
      // white.
      in.texture = {255, 255, 255, 255};
    }
    in.constant = Unpack(st.constant);
    Color result;
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      Color a = Arg(st.colorArg[1], in), b = Arg(st.colorArg[2], in);
      // Arguments are centred on 128, and their dot product is scaled by 4/255. Example:
      // a=b=(255,128,128) gives 127²·4=64516, which is about 253. Negative results become 0, and
      // the value fills all four channels, alpha included.
      int dot = 4 * ((a.r - 128) * (b.r - 128) + (a.g - 128) * (b.g - 128) + (a.b - 128) * (b.b - 128));
      int v = Clamp255(DivRound255(std::max(0, dot)));
      result = {v, v, v, v};
    } else {
      // Only MULTIPLYADD and LERP read the third argument.
      bool three = st.colorOp == D3DTOP_MULTIPLYADD || st.colorOp == D3DTOP_LERP;
      // The first argument is read only for the two ops that use it.
      Color a0 = three ? Arg(st.colorArg[0], in) : Color{0, 0, 0, 0};
      Color a1 = Arg(st.colorArg[1], in), a2 = Arg(st.colorArg[2], in);
      result.r = Op(st.colorOp, a0.r, a1.r, a2.r, a1.a, in, false);
      result.g = Op(st.colorOp, a0.g, a1.g, a2.g, a1.a, in, false);
      result.b = Op(st.colorOp, a0.b, a1.b, a2.b, a1.a, in, false);
      if (st.alphaOp == D3DTOP_DISABLE) {
        // With alpha disabled the stage keeps the incoming alpha.
        result.a = in.current.a;
      } else {
        bool threeA = st.alphaOp == D3DTOP_MULTIPLYADD || st.alphaOp == D3DTOP_LERP;
        Color b0 = threeA ? Arg(st.alphaArg[0], in) : Color{0, 0, 0, 0};
        Color b1 = Arg(st.alphaArg[1], in), b2 = Arg(st.alphaArg[2], in);
        result.a = Op(st.alphaOp, b0.a, b1.a, b2.a, b1.a, in, true);
      }
    }
    if (!st.hasTexture) {
      // Without a bound texture, whichever of colour and alpha reads the texture keeps the current
      // value. A stage that reads only one of them still runs the other.
      if (st.colorReadsTexture) result.r = in.current.r, result.g = in.current.g, result.b = in.current.b;
      if (st.alphaReadsTexture) result.a = in.current.a;
    }
    // resultArg sends the result to temp or to current; only current carries into the next stage
    // and out.
    if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP) in.temp = result;
    else in.current = result;
  }
  return in.current;
}

namespace {

// ---- blending --------------------------------------------------------------------
Color Blend(const RasterState& rs, const Color& s, const Color& d, bool dstAlphaOne) {
  DWORD sb = rs.srcBlend, db = rs.destBlend;
  // The BOTH modes override whatever destination blend is set.
  if (sb == D3DBLEND_BOTHSRCALPHA) db = D3DBLEND_INVSRCALPHA;
  if (sb == D3DBLEND_BOTHINVSRCALPHA) db = D3DBLEND_SRCALPHA;
  int fs[4], fd[4];
  Factor(sb, s, d, rs.blendFactor, dstAlphaOne, fs);
  Factor(db, s, d, rs.blendFactor, dstAlphaOne, fd);
  Color r;
  r.r = BlendChannel(rs.blendOp, s.r, fs[0], d.r, fd[0]);
  r.g = BlendChannel(rs.blendOp, s.g, fs[1], d.g, fd[1]);
  r.b = BlendChannel(rs.blendOp, s.b, fs[2], d.b, fd[2]);
  // Separate alpha blending uses its own factors and op, taking the fourth (alpha) factor of each.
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
struct DepthRef {
  std::uint8_t* p;
  int kind;
  // Returns the depth with stencil bits shifted off: one low bit for 15S1, the low byte for 24S8.
  // Unknown kinds read all 32 bits as depth.
  u32 Read() const {
    switch (kind) {
      case kDepth16: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
      case kDepth15S1: { std::uint16_t v; std::memcpy(&v, p, 2); return v >> 1; }
      case kDepth24S8: { u32 v; std::memcpy(&v, p, 4); return v >> 8; }
      default: { u32 v; std::memcpy(&v, p, 4); return v; }
    }
  }
  // Writes depth while preserving the stencil bits that Read strips.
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
  // Formats without stencil ignore the write; for 15S1 only bit 0 of s is stored.
  void SetStencil(u32 s) const {
    if (kind == kDepth24S8) *p = static_cast<std::uint8_t>(s);
    else if (kind == kDepth15S1) *p = static_cast<std::uint8_t>((*p & ~1) | (s & 1));
  }
};

// ---- pixel shader ---------------------------------------------------------------------
// The pixel shader in place of the stages: colours on 0..1, coordinates as
// they were interpolated; false when the pixel is killed.
struct PsSampleContext {
  // Points at the caller's state and triangle for the duration of one Run, so that shader samples
  // use the triangle's mip levels.
  const RasterState* rs;
  const Triangle* t;
};

void PsSample(void* context, int sampler, const float coord[4], float rgba[4]) {
  const auto* c = static_cast<const PsSampleContext*>(context);
  // An out-of-range sampler or a stage without a texture samples as opaque black.
  if (sampler < 0 || sampler >= kMaxStages || !c->rs->stages[sampler].hasTexture) {
    rgba[0] = rgba[1] = rgba[2] = 0.0f, rgba[3] = 1.0f;
    return;
  }
  // Non-finite coordinates become 0, and others are clamped to ±65536 before conversion to fixed
  // point.
  auto fix = [](float f) { return Fix(std::isfinite(f) ? std::clamp(f, -65536.0f, 65536.0f) : 0.0f); };
  const u32 texel = Sample(*c->rs, *c->t, sampler, fix(coord[0]), fix(coord[1]), fix(coord[2]));
  // Texels are unpacked as alpha in the top byte, then red, green and blue.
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
  // Diffuse fills colour slots 0..3 and specular slots 4..7, each on 0..1.
  for (int i = 0; i < 4; ++i) v[i] = d[i] / 255.0f, v[4 + i] = s[i] / 255.0f;
  float* tc = runner.texCoords();
  for (int i = 0; i < kMaxTexSets; ++i) {
    // Each set's u, v and w are converted back from fixed point, and the fourth component is 1.
    for (int k = 0; k < 3; ++k) tc[4 * i + k] = static_cast<float>(static_cast<double>(fx[kVarTex + 3 * i + k]) / kFixOne);
    tc[4 * i + 3] = 1.0f;
  }
  PsSampleContext context{&rs, &t};
  // A killed pixel writes nothing: no depth, stencil or colour.
  if (!runner.Run(&PsSample, &context)) return false;
  const float* o = runner.output();
  // Output is clamped to 0..1 and rounded to a byte; NaN fails f > 0 and becomes 0.
  auto byte = [](float f) { return static_cast<int>(std::lround((f > 0 ? (f < 1 ? f : 1.0f) : 0.0f) * 255.0f)); };
  out = {byte(o[0]), byte(o[1]), byte(o[2]), byte(o[3])};
  return true;
}

}  // namespace

// ---- one pixel: depth and stencil, then the whole pipeline ------------------------------
// The depth and stencil tests of one pixel and their writes; false when
// the pixel goes no further.
bool DepthStencilPass(const RasterState& rs, const Triangle& t, int x, int y, double z) {
  Image& di = *rs.depth;
  // The unsigned casts also reject negative x and y. Pixels outside the depth image skip both
  // tests and pass.
  if (static_cast<unsigned>(x) < di.width && static_cast<unsigned>(y) < di.height) {
    int dbpp = rs.depthBpp;
    DepthRef dr{di.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(x) * dbpp, rs.depthKind};
    // sbits is the stencil width that StencilOp wraps or saturates within.
    int sbits = rs.depthKind == kDepth24S8 ? 8 : (rs.depthKind == kDepth15S1 ? 1 : 0);
    // The triangle's depth offset is added before quantising, so both the compare and the write
    // use the offset depth.
    u32 qz = QuantiseKind(rs.depthKind, z + t.depthOffset);
    bool stencilPass = true;
    u32 sv = 0;
    if (rs.stencil && sbits) {
      sv = dr.Stencil();
      stencilPass = Compare(rs.stencilFunc, sv & rs.stencilMask, rs.stencilRef & rs.stencilMask);
      // A stencil failure applies the fail op through the write mask and rejects the pixel without
      // testing depth.
      if (!stencilPass) {
        u32 ns = StencilOp(rs.stencilFail, sv, rs.stencilRef, sbits);
        dr.SetStencil((sv & ~rs.stencilWriteMask) | (ns & rs.stencilWriteMask));
        return false;
      }
    }
    // With zTest off depth always passes, but zWrite still stores the new depth.
    bool depthPass = !rs.zTest || Compare(rs.zFunc, qz, dr.Read());
    if (rs.stencil && sbits) {
      // The depth result chooses between the pass and z-fail ops; both use the stencil value read
      // before any change.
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
  // constDiffuse uses the first vertex's byte colour instead of interpolating.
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
  // Specular is added only in the stage path, saturating each channel at 255.
  if (rs.specular && !rs.pixelShader) {
    c.r = std::min(255, c.r + specular.r);
    c.g = std::min(255, c.g + specular.g);
    c.b = std::min(255, c.b + specular.b);
  }
  if (rs.fog) ApplyFog(rs, z, q, fx[kVarFog], c);
  // The alpha test runs before depth, so a pixel it rejects leaves depth and stencil untouched.
  if (rs.alphaTest && !Compare(rs.alphaFunc, static_cast<u32>(c.a), static_cast<u32>(rs.alphaRef))) return;

  // The depth stage runs only with a depth buffer and at least one test or write enabled.
  if (rs.depth && (rs.zTest || rs.zWrite || rs.stencil) && !DepthStencilPass(rs, t, x, y, z)) return;
  // The target is read only when blending or a partial colour mask needs the old value.
  if (rs.blend || rs.colorWrite != 0xf) {
    u32 old = ReadTarget(target, dst);
    Color d = Unpack(old);
    bool dstAlphaOne = rs.dstAlphaOne;
    if (rs.blend) c = Blend(rs, c, d, dstAlphaOne);
    // Mask bits 1, 2, 4 and 8 guard red, green, blue and alpha; a cleared bit keeps the old
    // channel.
    if (!(rs.colorWrite & 1)) c.r = d.r;
    if (!(rs.colorWrite & 2)) c.g = d.g;
    if (!(rs.colorWrite & 4)) c.b = d.b;
    if (!(rs.colorWrite & 8)) c.a = d.a;
  }
  WriteTarget(target, dst, PackColor(c));
}

}  // namespace platform::d3d9::raster

namespace platform::d3d9 {

using namespace raster;

std::uint32_t QuantiseDepth(D3DFORMAT format, float z) { return QuantiseKind(DepthKindOf(format), z); }

void FillDepth(Image& depth, const RECT& r, bool clearZ, float z, bool clearStencil, DWORD stencil) {
  int kind = DepthKindOf(depth.format);
  // Formats with no depth kind leave the buffer untouched.
  if (kind == kDepthNone) return;
  int bpp = FindFormat(depth.format)->bits / 8;
  u32 q = QuantiseKind(kind, z);
  // Each pixel becomes (old & keep) | set, so a whole row is one simple
  // loop; the bits are those DepthRef's Write and SetStencil touch.
  u32 keep = 0, set = 0;
  // Example: a 24S8 stencil-only clear to 5 gives keep=0xFFFFFF00 and set=5, leaving depth intact.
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
  // A 16-bit value is doubled to fill 32 bits: 0x1234 becomes 0x12341234.
  const u32 pattern = bpp == 2 ? (set & 0xFFFFu) * 0x10001u : set;
  // The four bytes are alike when the pattern equals its low byte repeated.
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
      // The tail copies at most four bytes, so an odd 16-bit pixel count ends with a two-byte
      // copy.
      for (; i < bytes; i += 4) std::memcpy(row + i, &pattern, std::min<std::size_t>(4, bytes - i));
      continue;
    }
    // A partial clear reads, masks and rewrites each pixel.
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
      // Each SSE step handles four 32-bit pixels; the scalar loop below finishes the rest.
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
  // The buffer is marked as touched once all rows are filled.
  depth.Touch();
}

}  // namespace platform::d3d9
