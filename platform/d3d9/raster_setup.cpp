// Set-up: the state's preparation, the sampling choice, each triangle's set-up and its rows.
//
// Positions are snapped to 1/256 pixel and covered pixels found with exact
// integer edge functions. Varyings are stepped across a span in 32.32 fixed
// point (affine triangles) so that the generic routine and the specialised
// ones compute the very same texel addresses and colours.
#include "d3d9/pixel_shader.h"
#include "d3d9/raster_internal.h"

#include <atomic>

namespace platform::d3d9::raster {

bool g_fastPaths = true;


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
    double lod = LevelOfDetail(smp, base.w, base.h, dudx, dudy, dvdx, dvdy);
    t.level[s] = first;
    if (Magnifies(lod)) continue;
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

namespace {

// Affine triangles have the same derivatives everywhere: one choice, made at
// the centroid, holds for every pixel. Perspective ones choose per pixel
// (SpanGeneric), starting from the centroid's choice.
void ChooseLevels(const RasterState& rs, Triangle& t, const ScreenVertex* v[3]) {
  double cx = (v[0]->x + v[1]->x + v[2]->x) / 3.0 - t.x0, cy = (v[0]->y + v[1]->y + v[2]->y) / 3.0 - t.y0;
  t.lodPerPixel = LevelsAt(rs, t, cx, cy) && !t.affine;
}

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

}  // namespace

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
  SpanRowsFn rows = nullptr;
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
  } else if (rs.span && !t.affine) {
    // A perspective triangle of one diffuse colour: its texels found by the
    // generic sampler, whatever its levels and filters, blended as the span
    // blends.
    if (t.constDiffuse) span = rs.span, rows = PerspectiveRowsTaken(rs, t) ? rs.spanRows : nullptr;
  } else if (rs.span) {
    const SamplerInfo& smp = rs.samplers[0];
    DWORD filter = t.magnify[0] ? smp.magFilter : smp.minFilter;
    if (t.level[0] == std::min(smp.firstLevel, smp.levelCount - 1) && t.level2[0] < 0 && filter == smp.magFilter) {
      // Bilinear sampling exactly on texel centres is the point sample.
      const bool point = rs.pointSpan && OnTexelCentres(rs, t);
      span = t.constDiffuse ? (point ? rs.pointSpan : rs.span) : (point ? rs.pointGouraudSpan : rs.gouraudSpan);
    }
  }
  out.span = span;
  out.rows = rows;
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
  // Rows handed on a few at a time where the triangle's span takes them so.
  constexpr int kRowBatch = 16;
  RowSpan batch[kRowBatch];
  int batched = 0;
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
    if (lo > hi) continue;
    if (!s.rows) {
      span(rs, t, static_cast<int>(y), static_cast<int>(lo), static_cast<int>(hi));
      continue;
    }
    batch[batched++] = RowSpan{static_cast<int>(y), static_cast<int>(lo), static_cast<int>(hi)};
    if (batched == kRowBatch) s.rows(rs, t, batch, batched), batched = 0;
  }
  if (batched) s.rows(rs, t, batch, batched);
}

}  // namespace platform::d3d9::raster

namespace platform::d3d9 {

using namespace raster;

void SetFastPathsEnabled(bool enabled) { g_fastPaths = enabled; }
bool FastPathsEnabled() { return g_fastPaths; }

void RasterState::Prepare() {
  static std::atomic<std::uint64_t> draws{0};
  drawSerial = ++draws;
  depthKind = depth ? DepthKindOf(depth->format) : kDepthNone;
  depthBpp = depth && depthKind != kDepthNone ? FindFormat(depth->format)->bits / 8 : 0;
  dstAlphaOne = target && !FindFormat(target->format)->alpha;
  targetBpp = target ? FindFormat(target->format)->bits / 8 : 4;
  if (!depth || depthKind == kDepthNone) zTest = zWrite = stencil = false;
  // A format without stencil bits (D24X8's fourth byte is padding) has no
  // stencil to test or change.
  if (depth && depthKind != kDepthNone && !FindFormat(depth->format)->stencil) stencil = false;
  // Sampling views, and whether one of them shares memory with the target.
  readsTarget = false;
  const std::uintptr_t t0 = target ? reinterpret_cast<std::uintptr_t>(target->bits.data()) : 0;
  const std::uintptr_t t1 = target ? t0 + target->bits.size() : 0;
  for (int s = 0; s < numStages; ++s) {
    SamplerInfo& smp = samplers[s];
    for (int l = 0; l < smp.levelCount; ++l) {
      const Image* img = smp.levels[l];
      LevelView& v = smp.views[l];
      v.px = img->Argb();
      v.w = static_cast<int>(img->width), v.h = static_cast<int>(img->height), v.d = static_cast<int>(img->depth);
      v.pitch = img->ArgbPitch();
      v.slice = img->DirectArgb() ? img->slicePitch / 4 : static_cast<std::size_t>(img->width) * img->height;
      const auto p = reinterpret_cast<std::uintptr_t>(v.px);
      const std::size_t texels =
          std::max(v.pitch * static_cast<std::size_t>(v.h), v.slice * static_cast<std::size_t>(std::max(v.d, 1)));
      if (p < t1 && t0 < p + 4 * texels) readsTarget = true;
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
  stagesReadFactor = stagesReadTemp = false;
  stagesReadConstant = 0;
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
        if (sel == D3DTA_TFACTOR) stagesReadFactor = true;
        if (sel == D3DTA_TEMP) stagesReadTemp = true;
        if (sel == D3DTA_CONSTANT) stagesReadConstant |= 1u << s;
      }
    }
    if (st.colorOp == D3DTOP_BLENDDIFFUSEALPHA || st.alphaOp == D3DTOP_BLENDDIFFUSEALPHA) usesDiffuse = true;
    if (st.colorOp == D3DTOP_BLENDFACTORALPHA || st.alphaOp == D3DTOP_BLENDFACTORALPHA) stagesReadFactor = true;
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
  spanRows = nullptr;
  gouraudSpan = nullptr;
  pointSpan = nullptr;
  pointGouraudSpan = nullptr;
  constSpan = nullptr;
  spanBlend = -1;
  fastInvertTexel = fastTowardsFactor = fastAnyAddress = false;
  if (!g_fastPaths || pixelShader || readsTarget) return;
  const bool target32 = target && (target->format == D3DFMT_A8R8G8B8 || target->format == D3DFMT_X8R8G8B8 ||
                                   target->format == D3DFMT_R5G6B5 || target->format == D3DFMT_A1R5G5B5 ||
                                   target->format == D3DFMT_A4R4G4B4);
  if (!target32 || colorWrite != 0xf || fog || specular) return;
  // The spans make the depth and stencil work first (DepthRow): no alpha
  // test may drop a pixel after it changed that pixel's depth or stencil.
  const bool depthBeforeAlpha = alphaTest && (zWrite || stencil);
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
    constSpan = ConstSpan(blendKind);
  }
  if (numStages < 1 || !stages[0].hasTexture || depthBeforeAlpha) return;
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
  // Mirrored textures and those wrapped over other sizes take the spans
  // where the gathered texels do (SpanFastRow).
  bool anyAddress = false;
  for (DWORD mode : {smp.addressU, smp.addressV}) {
    if (mode == D3DTADDRESS_MIRROR) anyAddress = true;
    else if (mode != D3DTADDRESS_CLAMP && mode != D3DTADDRESS_WRAP) return;
  }
  if (smp.addressU == D3DTADDRESS_WRAP && (lv.w & (lv.w - 1))) anyAddress = true;
  if (smp.addressV == D3DTADDRESS_WRAP && (lv.h & (lv.h - 1))) anyAddress = true;
#if !(defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__))
  if (anyAddress) return;
#endif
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
  span = FastSpan(false, linear, kind);
  spanRows = FastSpanRows(linear, kind);
  spanBlend = kind;
  gouraudSpan = FastSpan(true, linear, kind);
  fastInvertTexel = invert, fastTowardsFactor = towards, fastAnyAddress = anyAddress;
  if (linear) pointSpan = FastSpan(false, false, kind), pointGouraudSpan = FastSpan(true, false, kind);
}

void DrawTriangle(RasterState& rs, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
  SetUpTriangle s;
  if (!SetUp(rs, a, b, c, s)) return;
  Rasterise(rs, s);
  rs.target->Touch();
}

}  // namespace platform::d3d9
