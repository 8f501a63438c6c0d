// Rectangles drawn row by row: quads mapping texels one to one onto pixels, and triangle pairs with one set-up.
#include "d3d9/raster_internal.h"

namespace platform::d3d9::raster {
namespace {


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
  for (int i = 0; i < kNumVaryings; ++i) {
    if (!(rs.activeVaryings & (1ull << i))) continue;
    if (a.fdx[i] != b.fdx[i] || a.fdy[i] != b.fdy[i] || a.fv[i] != FixAt(b, i, a.xr, a.yr))
      return false;
  }
  return true;
}

// The pixel centres of the rectangle [x0, x1) x [y0, y1) (in 1/256 pixel)
// inside the clip rectangle: columns xLo..xHi of rows yStart..yEnd, none
// when xLo > xHi or yStart > yEnd.
struct PixelCentres {
  i64 xLo, xHi, yStart, yEnd;
};
inline PixelCentres PixelCentresOf(const RasterState& rs, i64 x0, i64 x1, i64 y0, i64 y1) {
  return {std::max<i64>(CeilDiv(x0, 256), rs.clip.left), std::min<i64>(CeilDiv(x1, 256) - 1, rs.clip.right - 1),
          std::max<i64>(CeilDiv(y0, 256), rs.clip.top), std::min<i64>(CeilDiv(y1, 256) - 1, rs.clip.bottom - 1)};
}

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
// Row kernels of one-to-one rectangles (RowParams).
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


using OneToOneRectFn = void (*)(const RectRows& r, const RowParams& p);
template <OneToOneRowFn Row>
void ByRows(const RectRows& r, const RowParams& p) {
  std::uint8_t* out = r.out;
  const u32* in = r.in;
  for (std::size_t y = 0; y < r.rows; ++y, out += r.outPitch, in += r.inPitch)
    Row(reinterpret_cast<u32*>(out), in, r.n, p);
}
void KeyedCopyRect(const RectRows& r, const RowParams& p) {
#if defined(__GNUC__) && defined(__x86_64__)
  if (g_avx2) {
    KeyedCopyRectAvx2(r, p);
    return;
  }
#endif
  ByRows<KeyedCopyRow>(r, p);
}
#endif

// Whether the set-up chooses magnification for the triangle of corners
// i, i + 1 and i + 2 (LevelsAt's measure on the plane SetUp fits through
// them, with the same arithmetic): the level of detail of the texel
// coordinates' steps along x and y in texels of the first level (W x H),
// plus the bias, below 1/256.
bool SetUpMagnifies(const SamplerInfo& smp, double W, double H, const i64 X[6], const i64 Y[6], const float tu[6],
                    const float tv[6], int i) {
  const double x0 = X[i] / 256.0, y0 = Y[i] / 256.0;
  const double x1 = X[i + 1] / 256.0 - x0, y1 = Y[i + 1] / 256.0 - y0;
  const double x2 = X[i + 2] / 256.0 - x0, y2 = Y[i + 2] / 256.0 - y0;
  const double det = x1 * y2 - x2 * y1;
  auto slopes = [&](double f0, double f1, double f2, double& dx, double& dy) {
    if (f0 == f1 && f0 == f2) {
      dx = dy = 0.0;
      return;
    }
    dx = ((f1 - f0) * y2 - (f2 - f0) * y1) / det;
    dy = ((f2 - f0) * x1 - (f1 - f0) * x2) / det;
  };
  double dudx, dudy, dvdx, dvdy;
  slopes(tu[i], tu[i + 1], tu[i + 2], dudx, dudy);
  slopes(tv[i], tv[i + 1], tv[i + 2], dvdx, dvdy);
  return Magnifies(LevelOfDetail(smp, W, H, dudx, dudy, dvdx, dvdy));
}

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
  // (Its rows and its set-up carry no depth: a depth test or write, or a
  // stencil, takes the triangles' own set-up.)
  if (!rs.span || rs.spanBlend < 0 || rs.zTest || rs.zWrite || rs.stencil) return false;
  const StageInfo& st = rs.stages[0];
  const SamplerInfo& smp = rs.samplers[0];
  const int level = std::min(smp.firstLevel, smp.levelCount - 1);
  // Where the set-up measures the level of detail (the filters differ, or
  // there are mip levels to choose), the rows are the first level
  // magnified only when it chooses that for both triangles: a quad shrunk
  // by less than a texel may still read one texel cell at every corner,
  // and a positive bias minifies even a one-to-one quad.
  const bool measured =
      !(smp.magFilter == smp.minFilter && (smp.mipFilter == D3DTEXF_NONE || smp.levelCount - level <= 1));
  if (measured && !(smp.lodBias <= 0)) return false;
  const int set = kVarTex + 3 * st.texSet;
  const LevelView& lv = smp.views[level];
  const double W = lv.w, H = lv.h;
  if (measured && !(SetUpMagnifies(smp, W, H, X, Y, tu, tv, 0) && SetUpMagnifies(smp, W, H, X, Y, tu, tv, 3)))
    return false;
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

  const auto [xLo, xHi, yStart, yEnd] = PixelCentresOf(rs, x0, x1, y0, y1);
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
      rect = rs.alphaTest ? KeyedCopyRect : (params.forced == 0 ? ByRows<CopyRow> : ByRows<ForcedCopyRow>);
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
  t.affine = true;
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
              [&, xl = static_cast<int>(xLo), xh = static_cast<int>(xHi)](int y) { span(rs, t, y, xl, xh); });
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
}  // namespace platform::d3d9::raster

namespace platform::d3d9 {

using namespace raster;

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
  // Pixels of a texture drawn onto itself read what the triangles before
  // them wrote: each triangle whole, in turn.
  const bool rect = g_fastPaths && !rs.readsTarget && UprightRectangle(x, y, X, Y, x0, x1, y0, y1);
  if (rect && DrawOneToOne(rs, verts, X, Y, x0, x1, y0, y1)) {
    rs.target->Touch();
    return;
  }
  SetUpTriangle s[2];
  const bool drawn[2] = {SetUp(rs, *first[0], *first[1], *first[2], s[0]),
                         SetUp(rs, *second[0], *second[1], *second[2], s[1])};
  if (rect && drawn[0] && drawn[1] && SameSetUp(rs, s[0], s[1])) {
    const auto [xLo, xHi, yStart, yEnd] = PixelCentresOf(rs, x0, x1, y0, y1);
    if (xLo <= xHi && yStart <= yEnd)
      ForRectRows(rs, xLo, xHi, yStart, yEnd, [&, xl = static_cast<int>(xLo), xh = static_cast<int>(xHi)](int y) {
        s[0].span(rs, s[0].t, y, xl, xh);
      });
  } else {
    if (drawn[0]) Rasterise(rs, s[0]);
    if (drawn[1]) Rasterise(rs, s[1]);
  }
  rs.target->Touch();
}

}  // namespace platform::d3d9
