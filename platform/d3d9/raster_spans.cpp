// The specialised 2D spans: one texture's rows and one colour's rows, chosen once per draw.
//
// 32-bit target, one point-sampled or bilinear 2D texture (colour and alpha
// each the texel or texel x diffuse, times 1, 2 or 4), optional alpha test,
// blending off / source alpha
// over / source alpha added, and the sprite blends: added (one, one),
// subtracted by source alpha or whole (reverse subtract), multiplied (zero,
// source colour), inverting (inverse destination colour, zero) and keeping
// the target (zero, one): the kinds of FastBlend. Bytes equal SpanGeneric's.
#include "d3d9/raster_internal.h"

#include <vector>

namespace platform::d3d9::raster {
namespace {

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

// A texel channel times a diffuse byte as the stage operations MODULATE,
// MODULATE2X and MODULATE4X compute it (scale 1, 2 or 4).
inline int ModulateScaled(int t, int d, int scale) {
  return scale == 1 ? Mul255(t, d) : std::min(255, DivRound255(scale * t * d));
}


#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
// Texture rows filtered along the row (FilterRowAvx2's sums) kept from span
// to span within one draw: a picture scaled by less than two rows a row
// filters each texture row for two target rows, as the lower row of one and
// the upper row of the next (or both, magnified). A row's sums at target
// column x are those of column coordinate origin + x du, the same in every
// span with the same origin and step; the draw's serial keeps a texture
// changed between draws from being read stale.
struct FilteredRow {
  std::uint64_t draw = 0;
  const u32* row = nullptr;
  i64 origin = 0, du = 0;
  u32 alphaOr = 0;
  int lo = 0, hi = -1;  // the target columns whose sums are held
  std::vector<u64> sums;  // by target column, eight spare at the end
};
thread_local FilteredRow t_filtered[2];

// The filter's column and fraction of each target column (the same for
// every row of a draw's triangle, given its origin and step), kept as the
// rows' sums are.
struct FilterColumnTable {
  std::uint64_t draw = 0;
  i64 origin = 0, du = 0;
  int width = 0;  // the level's, whose edges clamp or wrap the columns
  bool wrap = false;
  int lo = 0, hi = -1;
  std::vector<u64> pairs;  // FilterColumns' by target column, eight spare at the end
  std::vector<u64> weights;
};
thread_local FilterColumnTable t_columns;

// The upper and lower rows' sums of a span's pixels x0 to x1, from x0 on:
// the rows kept where they are, filtered (wholly or the columns they lack)
// where not.
void FilteredSums(const RasterState& rs, const LevelView& lv, ScaledRow& sr, int x0, int x1) {
  const i64 origin =
      static_cast<i64>(static_cast<u64>(sr.u) - static_cast<u64>(static_cast<i64>(x0)) * static_cast<u64>(sr.du));
  auto find = [&](const u32* row) -> FilteredRow* {
    for (FilteredRow& f : t_filtered)
      if (f.draw == rs.drawSerial && f.row == row && f.origin == origin && f.du == sr.du && f.alphaOr == sr.alphaOr)
        return &f;
    return nullptr;
  };
  auto claim = [&](FilteredRow* f, const u32* row) {
    f->draw = rs.drawSerial, f->row = row, f->origin = origin, f->du = sr.du, f->alphaOr = sr.alphaOr;
    f->lo = 0, f->hi = -1;
    return f;
  };
  // What a kept row or table holds, [lo, hi], made to cover the span by
  // `fill` of the columns it lacks.
  auto extend = [&](int& lo, int& hi, auto&& fill) {
    if (lo > hi || x0 > hi + 1 || x1 < lo - 1) {
      fill(x0, x1);
      lo = x0, hi = x1;
      return;
    }
    if (x0 < lo) fill(x0, lo - 1), lo = x0;
    if (x1 > hi) fill(hi + 1, x1), hi = x1;
  };
  FilterColumnTable& table = t_columns;
  const bool wrap = rs.samplers[0].addressU == D3DTADDRESS_WRAP;
  if (table.draw != rs.drawSerial || table.origin != origin || table.du != sr.du || table.width != lv.w ||
      table.wrap != wrap) {
    table.draw = rs.drawSerial, table.origin = origin, table.du = sr.du, table.width = lv.w, table.wrap = wrap;
    table.lo = 0, table.hi = -1;
  }
  const i64 wm = lv.w - 1;
  if (table.pairs.size() < static_cast<std::size_t>(x1) + 9) {
    table.pairs.resize(static_cast<std::size_t>(x1) + 9);
    table.weights.resize(static_cast<std::size_t>(x1) + 9);
  }
  extend(table.lo, table.hi, [&](int a, int b) {
    for (int x = a; x <= b; ++x) {
      // As the sampler: ((u + k du) >> 24) - 128, column and fraction.
      const i64 pos = static_cast<i64>(static_cast<u64>(origin) + static_cast<u64>(static_cast<i64>(x)) * static_cast<u64>(sr.du));
      // The two columns wrapped (a power of two wide) or clamped as the
      // sampler does at the texture's edges, so that no read leaves the row.
      const i64 tu = (pos >> 24) - 128, c = tu >> 8;
      const u32 f = static_cast<u32>(tu & 255);
      const u32 left = static_cast<u32>(wrap ? (c & wm) : std::clamp<i64>(c, 0, wm));
      const u32 right = static_cast<u32>(wrap ? ((c + 1) & wm) : std::clamp<i64>(c + 1, 0, wm));
      table.pairs[static_cast<std::size_t>(x)] = left | static_cast<u64>(right) << 32;
      table.weights[static_cast<std::size_t>(x)] = ((255 - f) | f << 8) * 0x0001000100010001ull;
    }
  });
  const bool narrow = sr.du >= 0 && sr.du < (static_cast<i64>(2) << 32);
  auto cover = [&](FilteredRow* f) {
    if (f->sums.size() < static_cast<std::size_t>(x1) + 9) f->sums.resize(static_cast<std::size_t>(x1) + 9);
    extend(f->lo, f->hi, [&](int a, int b) {
      // The row the span below filters is read ahead.
      const FilterColumns c{table.pairs.data() + a, table.weights.data() + a, sr.alphaOr, narrow};
      FilterRowAvx2(f->sums.data() + a, f->row, sr.nextRow, lv.w, c, static_cast<std::size_t>(b - a + 1));
    });
  };
  FilteredRow* const lower = find(sr.rowB);
  FilteredRow* upper = find(sr.rowA);
  if (!upper) upper = claim(lower == &t_filtered[0] ? &t_filtered[1] : &t_filtered[0], sr.rowA);
  cover(upper);
  FilteredRow* bottom = find(sr.rowB);
  if (!bottom) bottom = claim(upper == &t_filtered[0] ? &t_filtered[1] : &t_filtered[0], sr.rowB);
  if (bottom != upper) cover(bottom);
  sr.topSums = upper->sums.data() + x0, sr.bottomSums = bottom->sums.data() + x0;
}
#endif

template <bool kGouraud, int kBlend, bool kLinear>
void SpanFastRow(const RasterState& rs, const Triangle& t, int y, int x0, int x1, u32* out, bool xrgb,
                 const u32* found) {
  const SamplerInfo& s = rs.samplers[0];
  const LevelView& lv = s.views[t.level[0]];
  const int set = kVarTex + 3 * rs.stages[0].texSet;
  // A perspective triangle's texels come from the generic sampler pixel by
  // pixel (its coordinates step unevenly); the groups below blend them as
  // they blend a turned quad's gathered ones. Its steps are set so that no
  // road taking even steps along a row (dvh == 0) is taken.
  const bool perspective = !t.affine;
  alignas(32) u32 givenTexels[kPerspectiveRun + 8];
  const u32* given = nullptr;
  if (perspective) {
    if (found) {
      given = found;
    } else {
      // The target's pixels are asked for while the texels are found (the
      // blend waits on them otherwise).
      for (int i = 0; i <= x1 - x0; i += 16) __builtin_prefetch(out + i, 1);
      __builtin_prefetch(out + (x1 - x0), 1);
      PerspectiveTexels(rs, t, y, x0, x1, givenTexels);
      std::memset(givenTexels + (x1 - x0 + 1), 0, 8 * sizeof(u32));
      given = givenTexels;
    }
#if defined(__SSE2__)
    // The texels as they are, copied or over the target (the commonest
    // perspective draws): written here, without the set-up below, as the
    // one-to-one runs below write them.
    if constexpr (!kGouraud && (kBlend == kFastOpaque || kBlend == kFastAlpha)) {
      if (!rs.alphaTest && !rs.fastInvertTexel && !rs.fastTowardsFactor) {
        const StageInfo& st = rs.stages[0];
        auto white = [&](DWORD op, int from, int to) {
          if (!IsModulate(op)) return true;
          if (ModulateScale(op) != 1) return false;
          for (int k = from; k < to; ++k)
            if (FloatToByte(t.flatDiffuse[k]) != 255) return false;
          return true;
        };
        const bool keepColor = white(st.colorOp, 0, 3), keepAlpha = white(st.alphaOp, 3, 4);
        const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
        if (keepColor && keepAlpha) {
          if (kBlend == kFastOpaque) {
            if (xrgb) OrCopy(out, given, n, 0xff000000u);
            else std::memcpy(out, given, n * 4);
          } else {
            OverRow(out, given, n, 0u, xrgb);
          }
          return;
        }
        if (kBlend == kFastAlpha && keepColor && ModulateScale(st.alphaOp) == 1 && s.alphaOr == 0xff000000u) {
          OverRowConst(out, given, n, static_cast<u32>(FloatToByte(t.flatDiffuse[3])), xrgb);
          return;
        }
      }
    }
#endif
  }
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
  else if (rs.fastAnyAddress) {
    // A mirrored texture or a tile of a size no power of two: the run's
    // texels are gathered first, addressed lane by lane (SpanFast keeps
    // runs within kPerspectiveRun), and blended as a perspective run's.
    const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
    const i64 W = lv.w, H = lv.h;
    const TurnedRow tr{lv.px,
                       lv.pitch,
                       lv.w - 1,
                       lv.h - 1,
                       AxisKind(s.addressU, lv.w),
                       AxisKind(s.addressV, lv.h),
                       WrapAdd(WrapMul(FixAt(t, set, x0, y), W), static_cast<i64>(1) << 23),
                       t.fdx[set] * W,
                       WrapAdd(WrapMul(FixAt(t, set + 1, x0, y), H), static_cast<i64>(1) << 23),
                       t.fdx[set + 1] * H,
                       s.alphaOr};
    if (!(g_avx2 ? TurnedTexelsAvx2<kLinear>(givenTexels, n, tr)
                 : g_sse41Turned && TurnedTexelsSse41<kLinear>(givenTexels, n, tr)))
      TurnedTexelsAnywhere<kLinear>(givenTexels, n, tr);
    std::memset(givenTexels + n, 0, 8 * sizeof(u32));
    given = givenTexels;
  }
#endif
  // Texels found beforehand leave no road that takes even steps along the
  // row (dvh == 0).
  const bool byTexels = given != nullptr;
  const i64 su = byTexels ? 0 : FixAt(t, set, x0, y), du = byTexels ? 0 : t.fdx[set];
  const i64 sv = byTexels ? 0 : FixAt(t, set + 1, x0, y), dv = byTexels ? 1 : t.fdx[set + 1];
  const i64 W = lv.w, H = lv.h;
  // Snapped to 1/256 texel like the generic sampler (SnappedTexel, before
  // its shift), stepped modulo 2^64 as it steps. The steps themselves fit:
  // 2^17 texture widths of at most 2^13 texels in 32.32.
  i64 uw = WrapAdd(WrapMul(su, W), static_cast<i64>(1) << 23), duw = du * W;
  i64 vh = WrapAdd(WrapMul(sv, H), static_cast<i64>(1) << 23), dvh = dv * H;
  const bool wrapU = s.addressU == D3DTADDRESS_WRAP, wrapV = s.addressV == D3DTADDRESS_WRAP;
  const int wm = lv.w - 1, hm = lv.h - 1;
#if defined(__SSE2__) && defined(__GNUC__) && defined(__x86_64__)
  // Stretched and shrunk pictures: the whole span eight pixels at a time,
  // decided before the rest of the set-up below (two spans a row of a
  // full-screen picture would pay for it).
  // (Texels found beforehand step along no row: none of this is theirs.)
  if constexpr (!kGouraud &&
                (kBlend == kFastOpaque || kBlend == kFastAlpha || kBlend == kFastAdd || kBlend == kFastAddOne)) if (!byTexels) {
    constexpr i64 kStepLimit = static_cast<i64>(1) << 46, kOne = static_cast<i64>(1) << 32;
    // The texel as it stands or times one diffuse colour (no operation on
    // it, or a plain MODULATE), not one texel a pixel (the texel runs below
    // copy those).
    const StageInfo& st = rs.stages[0];
    const bool modColor = IsModulate(st.colorOp), modAlpha = IsModulate(st.alphaOp);
    const bool asItStands = (!modColor || ModulateScale(st.colorOp) == 1) && (!modAlpha || ModulateScale(st.alphaOp) == 1);
    auto byte = [&](bool modulated, int k) { return modulated ? static_cast<u32>(FloatToByte(t.flatDiffuse[k])) : 255u; };
    const u32 tint = byte(modAlpha, 3) << 24 | byte(modColor, 0) << 16 | byte(modColor, 1) << 8 | byte(modColor, 2);
    const i64 n = x1 - x0 + 1;
    bool oneToOne = false;
    if (!kLinear && (!wrapU || (lv.w & wm) == 0)) {
      const i64 ix0 = uw >> 32, frac = uw - (ix0 << 32), e = duw - kOne;
      if (e > -kOne && e < kOne && ix0 >= 0 && ix0 + n - 1 <= wm) {
        const i64 endFrac = frac + (n - 1) * e;
        oneToOne = endFrac >= 0 && endFrac < kOne;
      }
    }
    if (g_avx2 && dvh == 0 && !oneToOne && asItStands && !rs.fastInvertTexel && !rs.fastTowardsFactor &&
        duw > -kStepLimit && duw < kStepLimit) {
      const u32* px = lv.px;
      const std::size_t pitch = lv.pitch;
      const bool alphaTest = rs.alphaTest;
      const DWORD alphaFunc = rs.alphaFunc;
      const u32 alphaRef = static_cast<u32>(rs.alphaRef);
      ScaledRow sr{px, px, nullptr, lv.w, uw, duw, 0, s.alphaOr, xrgb, alphaTest,
                   !alphaTest || Compare(alphaFunc, 255, alphaRef), !alphaTest || Compare(alphaFunc, 0, alphaRef),
                   alphaFunc, alphaRef};
      const i64 below = WrapAdd(vh, t.fdy[set + 1] * H);  // the span below's row coordinate
      auto rowOf = [&](i64 iy) {
        return px + static_cast<std::size_t>(wrapV ? (iy & hm) : std::clamp<i64>(iy, 0, hm)) * pitch;
      };
      bool inside;
      if (!kLinear) {
        // A first column inside keeps the sum from wrapping: the check is exact.
        const i64 first = uw >> 32, last = WrapAdd(uw, (n - 1) * duw) >> 32;
        inside = std::min(first, last) >= 0 && std::max(first, last) <= wm;
        sr.rowA = rowOf(vh >> 32);
        const u32* next = rowOf(below >> 32);
        sr.nextRow = next != sr.rowA ? next : nullptr;
      } else {
        // Near one to one the four-pixel groups' loads of five columns serve better.
        // Columns past the texture's edges are clamped or wrapped in the
        // filter's table of columns.
        const bool nearOne = duw > kOne - (kOne >> 3) && duw < kOne + (kOne >> 3);
        inside = !nearOne;
        const i64 tv = (vh >> 24) - 128;
        sr.fy = static_cast<int>(tv & 255);
        sr.rowA = rowOf(tv >> 8), sr.rowB = rowOf((tv >> 8) + 1);
        const u32* next = rowOf((((below >> 24) - 128) >> 8) + 1);
        sr.nextRow = next != sr.rowA && next != sr.rowB ? next : nullptr;
      }
      sr.tinted = tint != 0xffffffffu, sr.tint = tint;
      if (inside) {
        if (kLinear) FilteredSums(rs, lv, sr, x0, x1);
        ScaledRowAvx2<kBlend, kLinear>(out, static_cast<std::size_t>(n), sr);
        return;
      }
    }
  }
#endif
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
    cr = FixAt(t, 0, x0, y), sr = t.fdx[0];
    cg = FixAt(t, 1, x0, y), sg = t.fdx[1];
    cb = FixAt(t, 2, x0, y), sb = t.fdx[2];
    ca = FixAt(t, 3, x0, y), sa = t.fdx[3];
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
  // The four texels around (u, v), left and right of the upper row then of
  // the lower, and the weights of the right and lower ones.
  auto corners = [&](i64 u, i64 v, u32 c[4], int& fx, int& fy) {
    // The columns and rows and their neighbours wrapped or clamped while
    // wide: a column from any coordinate is within 2^31 + 1 of 0.
    const i64 tu = (u >> 24) - 128, tv = (v >> 24) - 128;
    i64 xa = tu >> 8, ya = tv >> 8;
    fx = static_cast<int>(tu & 255), fy = static_cast<int>(tv & 255);
    i64 xb = xa + 1, yb = ya + 1;
    if (wrapU) xa &= wm, xb &= wm;
    else xa = std::clamp<i64>(xa, 0, wm), xb = std::clamp<i64>(xb, 0, wm);
    if (wrapV) ya &= hm, yb &= hm;
    else ya = std::clamp<i64>(ya, 0, hm), yb = std::clamp<i64>(yb, 0, hm);
    const u32* ra = px + static_cast<std::size_t>(ya) * pitch;
    const u32* rb = px + static_cast<std::size_t>(yb) * pitch;
    c[0] = ra[xa], c[1] = ra[xb], c[2] = rb[xa], c[3] = rb[xb];
  };
  auto bilinear = [&](i64 u, i64 v) -> u32 {
    u32 c[4];
    int fx, fy;
    corners(u, v, c, fx, fy);
    u32 c00 = c[0] | alphaOr, c10 = c[1] | alphaOr, c01 = c[2] | alphaOr, c11 = c[3] | alphaOr;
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
  int x = x0;
#if defined(__SSE2__)
  // Filtered and Gouraud pixels cost enough that a last partial group runs
  // through the four-pixel code too, and so do texels found beforehand
  // (their buffer reaches past the span); other point-sampled ones finish
  // one by one.
  const bool partial = kLinear || kGouraud || given != nullptr;
  if (partial || x1 - x0 >= 3) {
    // Four pixels at a time in 16-bit lanes; the same rounding as below.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i full = _mm_set1_epi16(255);
    const bool modulate = !keepColor || !keepAlpha;
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i alphaOrV = _mm_set1_epi32(static_cast<int>(alphaOr));
    const __m128i colourBits = _mm_set1_epi32(0x00ffffff);
    const __m128i factorLanes = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(factor)), zero);
    // A one-to-one run of the texture's row, or the texels found beforehand
    // (the format's alpha already forced into those).
    const u32* const texelRow = run != nullptr ? run : given;
    const u32 rowOr = run != nullptr ? alphaOr : 0u;
    if (texelRow != nullptr && !alphaTest && !kGouraud && !invertTexel && !towardsFactor) {
      const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
      if (kBlend == kFastOpaque && !modulate) {
        // A one-to-one opaque copy: the texel row as it stands.
        const u32 forced = rowOr | (xrgb ? 0xff000000u : 0u);
        if (forced == 0) std::memcpy(out, texelRow, n * 4);
        else OrCopy(out, texelRow, n, forced);
        return;
      }
      if (kBlend == kFastAlpha && !modulate) {
        OverRow(out, texelRow, n, rowOr, xrgb);
        return;
      }
      if (kBlend == kFastAlpha && keepColor && alphaScale == 1 && alphaOr == 0xff000000u) {
        OverRowConst(out, texelRow, n, static_cast<u32>(da), xrgb);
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
      int iy = static_cast<int>(vh >> 32), ny = static_cast<int>(WrapAdd(vh, t.fdy[set + 1] * H) >> 32);
      iy = wrapV ? (iy & hm) : (iy < 0 ? 0 : (iy > hm ? hm : iy));
      ny = wrapV ? (ny & hm) : (ny < 0 ? 0 : (ny > hm ? hm : ny));
      fixedRow = px + static_cast<std::size_t>(iy) * pitch;
      if (ny != iy) nextRow = px + static_cast<std::size_t>(ny) * pitch;
      constexpr i64 kStepLimit = static_cast<i64>(1) << 46;
      if (duw > -kStepLimit && duw < kStepLimit) {
        const i64 first = uw >> 32, last = WrapAdd(uw, static_cast<i64>(x1 - x0) * duw) >> 32;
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
        const i64 first = ((uw >> 24) - 128) >> 8,
                  last = ((WrapAdd(uw, static_cast<i64>(x1 - x0) * duw) >> 24) - 128) >> 8;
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
    // Turned quads (rows along which both coordinates step): the span's
    // texels gathered eight at a time before the groups below blend them.
    const u32* turned = given;
#if defined(__GNUC__) && defined(__x86_64__)
    constexpr std::size_t kTurnedMax = 2048;
    alignas(32) u32 turnedTexels[kTurnedMax + 8];
    if (!given && dvh != 0 && static_cast<std::size_t>(x1 - x0 + 1) <= kTurnedMax) {
      // (Wrapping here is over a power of two.)
      const TurnedRow tr{px,   pitch, wm, hm, wrapU ? kAxisWrapPow2 : kAxisClamp, wrapV ? kAxisWrapPow2 : kAxisClamp,
                         uw,   duw,   vh, dvh, alphaOr};
      const std::size_t n = static_cast<std::size_t>(x1 - x0 + 1);
      if (g_avx2 ? TurnedTexelsAvx2<kLinear>(turnedTexels, n, tr)
                 : g_sse41Turned && TurnedTexelsSse41<kLinear>(turnedTexels, n, tr))
        turned = turnedTexels;
    }
#endif
    // Four pixels from x on; `whole` when all four lie in the span (a last
    // partial group works on a copy of the pixels it has, and reads texels
    // only through the wrapped or clamped addresses, or from the gathered
    // ones, whose buffer reaches past the span's end).
    auto group = [&](u32* out, bool whole) __attribute__((always_inline)) {
      __m128i src;
      if (turned != nullptr) {
        src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(turned + (x - x0)));
        uw = WrapAdd(uw, WrapMul(4, duw)), vh = WrapAdd(vh, WrapMul(4, dvh));
      } else if (kLinear) {
        const i64 t0 = (uw >> 24) - 128, t3 = (WrapAdd(uw, WrapMul(3, duw)) >> 24) - 128;
        // Wrapping textures are powers of two: the five columns wrap as one.
        const i64 col = wrapU ? ((t0 >> 8) & wm) : (t0 >> 8);
        if (whole && linearRow && (t3 >> 8) == (t0 >> 8) + 3) {
          const i64 t1 = (WrapAdd(uw, duw) >> 24) - 128, t2 = (WrapAdd(uw, 2 * duw) >> 24) - 128;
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
          uw = WrapAdd(uw, WrapMul(4, duw));
        } else if (whole && linearInside) {
          i64 tk[4];
          for (int k = 0; k < 4; ++k) tk[k] = (WrapAdd(uw, k * duw) >> 24) - 128;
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
          uw = WrapAdd(uw, WrapMul(4, duw));
        } else {
          u32 c[4][4];
          int fx[4], fy[4];
          for (int k = 0; k < 4; ++k, uw = WrapAdd(uw, duw), vh = WrapAdd(vh, dvh)) corners(uw, vh, c[k], fx[k], fy[k]);
          __m128i q[4];
          for (int i = 0; i < 4; ++i) q[i] = _mm_or_si128(Pixels4(c[0][i], c[1][i], c[2][i], c[3][i]), alphaOrV);
          src = Bilinear4(q[0], q[1], q[2], q[3], Lanes4(fx[0], fx[1]), Lanes4(fy[0], fy[1]), Lanes4(fx[2], fx[3]),
                          Lanes4(fy[2], fy[3]));
        }
      } else if (whole && run != nullptr) {
        src = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run + (x - x0))), alphaOrV);
        uw = WrapAdd(uw, WrapMul(4, duw));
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
          t0 = fixedRow[c0], t1 = fixedRow[column(WrapAdd(uw, duw))];
          t2 = fixedRow[column(WrapAdd(uw, WrapMul(2, duw)))], t3 = fixedRow[column(WrapAdd(uw, WrapMul(3, duw)))];
        }
        uw = WrapAdd(uw, WrapMul(4, duw));
        src = _mm_or_si128(Pixels4(t0, t1, t2, t3), alphaOrV);
      } else {
        u32 tex4[4];
        for (int k = 0; k < 4; ++k, uw = WrapAdd(uw, duw), vh = WrapAdd(vh, dvh)) {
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
          cr = WrapAdd(cr, sr), cg = WrapAdd(cg, sg), cb = WrapAdd(cb, sb), ca = WrapAdd(ca, sa);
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
    if (partial) {
      if (x <= x1) {
        const std::size_t n = static_cast<std::size_t>(x1 - x + 1);
        // (One to three pixels, copied without a call.)
        u32 part[4] = {};
        switch (n) {
          case 3: part[2] = out[2]; [[fallthrough]];
          case 2: part[1] = out[1]; [[fallthrough]];
          default: part[0] = out[0];
        }
        group(part, false);
        switch (n) {
          case 3: out[2] = part[2]; [[fallthrough]];
          case 2: out[1] = part[1]; [[fallthrough]];
          default: out[0] = part[0];
        }
      }
      return;
    }
  }
#endif
  for (; x <= x1; ++x, ++out, uw = WrapAdd(uw, duw), vh = WrapAdd(vh, dvh)) {
    int ix = static_cast<int>(uw >> 32), iy = static_cast<int>(vh >> 32);
    ix = wrapU ? (ix & wm) : (ix < 0 ? 0 : (ix > wm ? wm : ix));
    iy = wrapV ? (iy & hm) : (iy < 0 ? 0 : (iy > hm ? hm : iy));
    u32 tex = given ? given[x - x0]
                    : (kLinear ? bilinear(uw, vh)
                               : px[static_cast<std::size_t>(iy) * pitch + static_cast<std::size_t>(ix)] | alphaOr);
    if (invertTexel) tex ^= 0x00ffffffu;
    if (kGouraud) {
      dr = FixToByte(cr), dg = FixToByte(cg), db = FixToByte(cb), da = FixToByte(ca);
      cr = WrapAdd(cr, sr), cg = WrapAdd(cg, sg), cb = WrapAdd(cb, sb), ca = WrapAdd(ca, sa);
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
void SpanConstRow(const RasterState&, const Triangle& t, int, int x0, int x1, u32* out, bool xrgb, const u32*) {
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
// `found`: a perspective row's texels where found beforehand (eight more
// readable past them), else null.
using RowFn = void (*)(const RasterState&, const Triangle&, int, int, int, u32*, bool, const u32*);
template <RowFn kRow>
void SpanOnTargetRow(const RasterState& rs, const Triangle& t, int y, int x0, int x1, const u32* found) {
  Image& img = *rs.target;
  if (img.format == D3DFMT_A8R8G8B8 || img.format == D3DFMT_X8R8G8B8) {
    kRow(rs, t, y, x0, x1, reinterpret_cast<u32*>(img.Row(static_cast<unsigned>(y))) + x0,
         img.format == D3DFMT_X8R8G8B8, found);
    return;
  }
  thread_local std::vector<u32> row;
  int n = x1 - x0 + 1;
  row.resize(static_cast<std::size_t>(n));
  std::uint8_t* p = img.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(x0) * rs.targetBpp;
  DecodeRow(img.format, p, row.data(), n);
  kRow(rs, t, y, x0, x1, row.data(), rs.dstAlphaOne, found);
  EncodeRow(img.format, row.data(), p, n);
}
// With a depth test or write, or a stencil: they are made first, a piece
// of the row at a time, and the span shades each run of pixels that
// passed (Prepare gives no span an alpha test after a depth or stencil
// write).
template <RowFn kRow>
void SpanOnTarget(const RasterState& rs, const Triangle& t, int y, int x0, int x1, const u32* found = nullptr) {
  if (!(rs.zTest || rs.zWrite || rs.stencil)) {
    SpanOnTargetRow<kRow>(rs, t, y, x0, x1, found);
    return;
  }
  constexpr int kPiece = 256;
  bool alive[kPiece];
  for (int a = x0; a <= x1; a += kPiece) {
    const int b = std::min(x1, a + kPiece - 1);
    DepthRow(rs, t, y, a, b, alive);
    for (int k = 0; k <= b - a;) {
      if (!alive[k]) {
        ++k;
        continue;
      }
      int e = k;
      while (e + 1 <= b - a && alive[e + 1]) ++e;
      SpanOnTargetRow<kRow>(rs, t, y, a + k, a + e, found ? found + (a + k - x0) : nullptr);
      k = e + 1;
    }
  }
}

template <bool kGouraud, int kBlend, bool kLinear>
void SpanFast(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  // A perspective triangle's texels are found a run at a time, and so are
  // those of a mirrored texture or a tile of a size no power of two.
  const bool byRuns = !t.affine || rs.fastAnyAddress;
  for (int a = x0; byRuns && a <= x1; a += kPerspectiveRun) {
    SpanOnTarget<&SpanFastRow<kGouraud, kBlend, kLinear>>(rs, t, y, a, std::min(x1, a + kPerspectiveRun - 1));
  }
  if (!byRuns) SpanOnTarget<&SpanFastRow<kGouraud, kBlend, kLinear>>(rs, t, y, x0, x1);
}
// A perspective triangle's rows (flat, one diffuse colour), the texels of
// short ones found several rows at a time: runs of rows of at most
// kPerspectiveBatch pixels in all share one search; a longer row, or a
// run whose texels take the road row by row, goes as SpanFast takes it.
template <int kBlend, bool kLinear>
void SpanFastRows(const RasterState& rs, const Triangle& t, const RowSpan* rows, int count) {
  alignas(32) u32 found[kPerspectiveBatch + 8];
  for (int i = 0; i < count;) {
    int j = i, pixels = 0;
    while (j < count && pixels + (rows[j].x1 - rows[j].x0 + 1) <= kPerspectiveBatch)
      pixels += rows[j].x1 - rows[j].x0 + 1, ++j;
    if (j - i < 2) {
      // (A row alone, or one longer than a batch.)
      SpanFast<false, kBlend, kLinear>(rs, t, rows[i].y, rows[i].x0, rows[i].x1);
      ++i;
      continue;
    }
    // The target's pixels are asked for while the texels are found.
    for (int r = i; r < j; ++r) {
      const std::uint8_t* at = rs.target->Row(static_cast<unsigned>(rows[r].y)) +
                               static_cast<std::size_t>(rows[r].x0) * rs.targetBpp;
      const int bytes = (rows[r].x1 - rows[r].x0) * rs.targetBpp;
      for (int b = 0; b < bytes; b += 64) __builtin_prefetch(at + b, 1);
      __builtin_prefetch(at + bytes, 1);
    }
    if (PerspectiveTexelsRows(rs, t, rows + i, j - i, found)) {
      std::memset(found + pixels, 0, 8 * sizeof(u32));
      for (const u32* at = found; i < j; ++i) {
        SpanOnTarget<&SpanFastRow<false, kBlend, kLinear>>(rs, t, rows[i].y, rows[i].x0, rows[i].x1, at);
        at += rows[i].x1 - rows[i].x0 + 1;
      }
      continue;
    }
    // (Rows the batch does not take.)
    for (; i < j; ++i) SpanFast<false, kBlend, kLinear>(rs, t, rows[i].y, rows[i].x0, rows[i].x1);
  }
}

template <int kBlend>
void SpanConst(const RasterState& rs, const Triangle& t, int y, int x0, int x1) {
  SpanOnTarget<&SpanConstRow<kBlend>>(rs, t, y, x0, x1);
}

}  // namespace

SpanRowsFn FastSpanRows(bool linear, int blend) {
#define PLATFORM_D3D9_ROWS(l)                                                                              \
  {&SpanFastRows<kFastOpaque, l>, &SpanFastRows<kFastAlpha, l>, &SpanFastRows<kFastAdd, l>,               \
   &SpanFastRows<kFastAddOne, l>, &SpanFastRows<kFastSubAlpha, l>, &SpanFastRows<kFastSubOne, l>,         \
   &SpanFastRows<kFastMul, l>, &SpanFastRows<kFastInvert, l>, &SpanFastRows<kFastKeep, l>}
  static const SpanRowsFn kRows[2][9] = {PLATFORM_D3D9_ROWS(false), PLATFORM_D3D9_ROWS(true)};
#undef PLATFORM_D3D9_ROWS
  return kRows[linear][blend];
}

SpanFn FastSpan(bool gouraud, bool linear, int blend) {
  // The Gouraud choice is made per triangle; keep the flat one here.
#define PLATFORM_D3D9_SPANS(g, l)                                                                          \
  {&SpanFast<g, kFastOpaque, l>, &SpanFast<g, kFastAlpha, l>, &SpanFast<g, kFastAdd, l>,                  \
   &SpanFast<g, kFastAddOne, l>, &SpanFast<g, kFastSubAlpha, l>, &SpanFast<g, kFastSubOne, l>,            \
   &SpanFast<g, kFastMul, l>, &SpanFast<g, kFastInvert, l>, &SpanFast<g, kFastKeep, l>}
  static const SpanFn kSpans[2][2][9] = {{PLATFORM_D3D9_SPANS(false, false), PLATFORM_D3D9_SPANS(false, true)},
                                         {PLATFORM_D3D9_SPANS(true, false), PLATFORM_D3D9_SPANS(true, true)}};
#undef PLATFORM_D3D9_SPANS
  return kSpans[gouraud][linear][blend];
}

SpanFn ConstSpan(int blend) {
  return blend == kFastOpaque  ? &SpanConst<kFastOpaque>
         : blend == kFastAlpha ? &SpanConst<kFastAlpha>
                               : &SpanConst<kFastAdd>;
}

}  // namespace platform::d3d9::raster
