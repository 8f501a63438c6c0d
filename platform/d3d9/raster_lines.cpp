// Lines and points: pixels shaded one by one, their varyings interpolated between two vertices.
#include "d3d9/raster_internal.h"

namespace platform::d3d9 {

using namespace raster;


namespace {
// Shades one pixel of a line or point with varyings interpolated between two
// vertices (s in 0..1).
void ShadeLerp(RasterState& rs, const Triangle& t, const ScreenVertex& a, const ScreenVertex& b, double s, int x,
               int y) {
  // The clip rectangle excludes its right and bottom edges; pixels outside it are dropped before
  // any interpolation work is done.
  if (x < rs.clip.left || x >= rs.clip.right || y < rs.clip.top || y >= rs.clip.bottom) return;
  i64 fx[kNumVaryings] = {};
  double qa = a.rhw, qb = b.rhw;
  // q is rhw interpolated linearly in screen space. It is the perspective divisor below, and
  // ShadePixel receives it for fog.
  double q = qa + (qb - qa) * s;
  for (int i = 0; i < kNumVaryings; ++i) {
    if (!(rs.activeVaryings & (1ull << i))) continue;
    // With equal rhw at both ends a plain lerp is used. Otherwise v*rhw is lerped and divided by
    // q. Example: qa=1, qb=0.5, a.v=0, b.v=1, s=0.5 gives q=0.75 and val=0.25/0.75≈0.333. A zero q
    // falls back to the first vertex's value.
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
  // Flat diffuse and specular come from the first vertex only.
  for (int k = 0; k < 4; ++k) t.flatDiffuse[k] = a.v[kVarDiffuse + k], t.flatSpecular[k] = a.v[kVarSpecular + k];
  for (int k = 0; k < 4; ++k)
    t.flatDiffuseByte[k] = FloatToByte(t.flatDiffuse[k]), t.flatSpecularByte[k] = FloatToByte(t.flatSpecular[k]);
  t.constDiffuse = rs.flat;
  for (int s = 0; s < kMaxStages; ++s) {
    // Lines and points have no derivatives, so they take a single mip level: firstLevel, capped at
    // the last existing level. There is no second level to blend, and the magnification filter is
    // used.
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
  // Equal extents count as x-major.
  bool xMajor = std::fabs(dx) >= std::fabs(dy);
  double len = xMajor ? dx : dy;
  // Here len is zero only when both ends coincide, so such a line draws nothing.
  if (len == 0) return;
  double start = xMajor ? a.x : a.y, end = xMajor ? b.x : b.y;
  double lo = std::min(start, end), hi = std::max(start, end);
  // Pixels whose centre lies in [start, end) along the major axis.
  long i0 = static_cast<long>(std::ceil(lo - 0.5 + 0.5)), i1 = static_cast<long>(std::ceil(hi - 0.5 + 0.5)) - 1;
  // Before this line i0=ceil(lo) and i1=ceil(hi)-1. For example lo=2.3 and hi=5.0 give pixels
  // 3..4. A last line widens the range to lround(hi), giving 3..5.
  if (last) i1 = std::max(i1, static_cast<long>(std::lround(hi)));
  // The bounds keep the loop finite for huge but finite coordinates.
  i0 = std::max(i0, -65536L), i1 = std::min(i1, 65536L);
  for (long i = i0; i <= i1; ++i) {
    // len is signed, so s still runs from 0 at a to 1 at b when b lies before a. Example:
    // start=10, len=-8, i=6 gives s=0.5. End pixels can fall slightly outside and are clamped.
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
  // The negated test also sends a NaN size to the single-pixel case.
  if (!(size > 1.0f)) {
    ShadeLerp(rs, t, a, a, 0.0, static_cast<int>(std::floor(a.x + 0.5)), static_cast<int>(std::floor(a.y + 0.5)));
  } else {
    float h = size * 0.5f;
    // Example: a.x=10, size=3 gives h=1.5, x0=ceil(8.5)=9 and x1=ceil(11.5)-1=11, so three
    // columns.
    int x0 = static_cast<int>(std::ceil(a.x - h)), x1 = static_cast<int>(std::ceil(a.x + h)) - 1;
    int y0 = static_cast<int>(std::ceil(a.y - h)), y1 = static_cast<int>(std::ceil(a.y + h)) - 1;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) ShadeLerp(rs, t, a, a, 0.0, x, y);
  }
  rs.target->Touch();
}

}  // namespace platform::d3d9
