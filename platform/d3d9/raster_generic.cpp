// The generic span, which handles every state: pixel by pixel, and by chunks of pixels for affine triangles.
#include "d3d9/raster_internal.h"

namespace platform::d3d9::raster {


// ---- the generic span by chunks ------------------------------------------------------------
// Affine triangles without a pixel shader: each step of ShadePixel's pipeline
// runs over up to kChunk pixels of the span before the next step begins, its
// choice by the state made once a chunk instead of once a pixel (the texture
// operations, blend factors and blend operations as loops instantiated per
// value), with ShadePixel's own helpers and arithmetic, so the bytes are
// its. Pixels of a span are distinct, so doing each step for all of them
// before the next changes nothing they read. A test turns it off to compare.
bool g_byChunks = true;

namespace {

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

}  // namespace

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

}  // namespace platform::d3d9::raster

namespace platform::d3d9 {

void SetGenericByChunks(bool enabled) { raster::g_byChunks = enabled; }

}  // namespace platform::d3d9
