// A slow reference of the triangle kernel: the rows and spans in closed
// form (each row's edge positions computed from the edge start, not stepped),
// (u, v) computed afresh at every pixel, and every pixel rule written with
// divisions and a branch for every choice, so that the kernel's variants can
// be compared with it pixel by pixel.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_reference.h"

#include "tarvo/core/geometry.h"
#include "tarvo/image/memimg.h"
#include "tarvo/softrender/triangle.h"

namespace tref {

struct Settings {
  int mode;
  int p;
  uint32_t bright;
  IntRect area;
};

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return q;
}
inline int64_t Whole(int64_t v) { return FloorDiv(v, 262144); }

// The add and subtract modes channel by channel, written out from what they
// do rather than taken from the kernel. Adding: blue saturates; green and red
// add their upper bits, a lower channel's overflow lands in their lowest bit,
// which otherwise is the OR of the two lowest bits; a red overflow leaves 1
// in the fourth byte (32-bit). Subtracting: a channel that would go below
// zero becomes 0; green's and red's lowest bit tells whether the channel
// below did not (and is cleared in a 16-bit green).
inline uint32_t AddRule32(uint32_t d, uint32_t s) {
  const int db = d & 255, dg = (d >> 8) & 255, dr = (d >> 16) & 255;
  const int sb = s & 255, sg = (s >> 8) & 255, sr = (s >> 16) & 255;
  const int bsum = db + sb, bc = bsum > 255;
  const int b = bc ? 255 : bsum;
  const int gsum = (dg & ~1) + (sg & ~1) + bc, gc = gsum > 255;
  const int g = gc ? 255 : (gsum | ((dg | sg) & 1));
  const int rsum = (dr & ~1) + (sr & ~1) + gc, rc = rsum > 255;
  const int r = rc ? 255 : (rsum | ((dr | sr) & 1));
  return uint32_t(rc) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
inline uint32_t SubRule32(uint32_t d, uint32_t s) {
  const int db = d & 255, dg = (d >> 8) & 255, dr = (d >> 16) & 255;
  const int sb = s & 255, sg = (s >> 8) & 255, sr = (s >> 16) & 255;
  const int bOk = db >= sb, gOk = (dg >> 1) >= (sg >> 1), rOk = (dr >> 1) >= (sr >> 1);
  const int b = bOk ? db - sb : 0;
  const int g = gOk ? (((dg >> 1) - (sg >> 1)) << 1 | bOk) : 0;
  const int r = rOk ? (((dr >> 1) - (sr >> 1)) << 1 | gOk) : 0;
  return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}
inline uint32_t AddRule16(uint32_t d, uint32_t s) {
  const int db = d & 31, dg = (d >> 5) & 63, dr = (d >> 11) & 31;
  const int sb = s & 31, sg = (s >> 5) & 63, sr = (s >> 11) & 31;
  const int bsum = db + sb, bc = bsum > 31;
  const int b = bc ? 31 : bsum;
  const int gsum = (dg & ~1) + (sg & ~1) + bc, gc = gsum > 63;
  // A saturated green keeps its lowest bit from the sum and the OR.
  const int g = (gc ? (62 | (gsum & 1)) : gsum) | ((dg | sg) & 1);
  const int rsum = (dr & ~1) + (sr & ~1) + gc, rc = rsum > 31;
  const int r = rc ? 31 : (rsum | ((dr | sr) & 1));
  return uint32_t(r) << 11 | uint32_t(g) << 5 | uint32_t(b);
}
inline uint32_t SubRule16(uint32_t d, uint32_t s) {
  const int db = d & 31, dg = (d >> 5) & 63, dr = (d >> 11) & 31;
  const int sb = s & 31, sg = (s >> 5) & 63, sr = (s >> 11) & 31;
  const int bOk = db >= sb, gOk = (dg >> 1) >= (sg >> 1), rOk = (dr >> 1) >= (sr >> 1);
  const int b = bOk ? db - sb : 0;
  const int g = gOk ? ((dg >> 1) - (sg >> 1)) << 1 : 0;
  const int r = rOk ? (((dr >> 1) - (sr >> 1)) << 1 | gOk) : 0;
  return uint32_t(r) << 11 | uint32_t(g) << 5 | uint32_t(b);
}

// A pixel the walk visits, with its (u, v) in 14.18.
struct Visit {
  int x, y;
  int64_t u, v;
};

// Every pixel of the triangle inside clip (right, bottom exclusive).
inline std::vector<Visit> Coverage(const TriangleVertex* vt, IntRect clip) {
  std::vector<Visit> out;
  int64_t X[3], Y[3], U[3], V[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = int64_t(vt[i].x) * 262144 + 131072;
    Y[i] = int64_t(vt[i].y) * 262144 + 131072;
    U[i] = int64_t(vt[i].u) * 262144;
    V[i] = int64_t(vt[i].v) * 262144;
  }
  auto sort = [](const int64_t* key, int* o) {
    o[0] = 0, o[1] = 1, o[2] = 2;
    for (int i = 0; i < 2; ++i)
      for (int j = i + 1; j < 3; ++j)
        if (key[o[i]] > key[o[j]]) std::swap(o[i], o[j]);
  };
  int xo[3], yo[3];
  sort(X, xo);
  sort(Y, yo);
  const int a = xo[0], b = xo[1], c = xo[2];
  const int64_t dx1 = vt[b].x - int64_t(vt[a].x), dy1 = vt[b].y - int64_t(vt[a].y);
  const int64_t du1 = vt[b].u - int64_t(vt[a].u), dv1 = vt[b].v - int64_t(vt[a].v);
  const int64_t dx2 = vt[c].x - int64_t(vt[a].x), dy2 = vt[c].y - int64_t(vt[a].y);
  const int64_t du2 = vt[c].u - int64_t(vt[a].u), dv2 = vt[c].v - int64_t(vt[a].v);
  const int64_t det = dy1 * dx2 - dy2 * dx1;
  if (det == 0) return out;
  auto grad = [&](int64_t num) { return int64_t(262144.0 * double(num) / double(det)); };
  const int64_t dudx = grad(dy1 * du2 - dy2 * du1), dudy = grad(du1 * dx2 - dx1 * du2);
  const int64_t dvdx = grad(dy1 * dv2 - dy2 * dv1), dvdy = grad(dv1 * dx2 - dx1 * dv2);

  struct E {
    int64_t x0, row0, step, rows;
    int64_t at(int64_t y) const { return x0 + (y - row0) * step; }
  };
  auto edge = [&](int64_t xa, int64_t ya, int64_t xb, int64_t yb) {
    const int64_t rows = Whole(yb - ya);
    return E{xa, Whole(ya), (xb - xa) / rows, rows};
  };
  const int t = yo[0], m = yo[1], bt = yo[2];
  // Each side as one or two edges; the second starts at the middle row.
  E l0{}, l1{}, r0{}, r1{};
  bool l2 = false, r2 = false;
  if (Y[t] == Y[m]) {
    const int L = X[t] > X[m] ? m : t, R = X[t] > X[m] ? t : m;
    l0 = edge(X[L], Y[L], X[bt], Y[bt]);
    r0 = edge(X[R], Y[R], X[bt], Y[bt]);
  } else if (Y[m] == Y[bt]) {
    const int L = X[m] > X[bt] ? bt : m, R = X[m] > X[bt] ? m : bt;
    l0 = edge(X[t], Y[t], X[L], Y[L]);
    r0 = edge(X[t], Y[t], X[R], Y[R]);
  } else {
    const double s1 = double(X[m] - X[t]) / double(Whole(Y[m] - Y[t]));
    const double s2 = double(X[bt] - X[t]) / double(Whole(Y[bt] - Y[t]));
    if (s1 < s2) {
      l0 = edge(X[t], Y[t], X[m], Y[m]);
      l1 = edge(X[m], Y[m], X[bt], Y[bt]);
      l2 = true;
      r0 = edge(X[t], Y[t], X[bt], Y[bt]);
    } else {
      l0 = edge(X[t], Y[t], X[bt], Y[bt]);
      r0 = edge(X[t], Y[t], X[m], Y[m]);
      r1 = edge(X[m] + 1, Y[m], X[bt], Y[bt]);
      r2 = true;
    }
  }
  const int64_t y0 = Whole(Y[t]), y1 = Whole(Y[bt]);
  const int64_t ym = Whole(Y[m]);
  for (int64_t y = y0; y < y1; ++y) {
    if (y < clip.top || y >= clip.bottom) continue;
    const int64_t lx = (l2 && y >= ym) ? l1.at(y) : l0.at(y);
    const int64_t rx = (r2 && y >= ym) ? r1.at(y) : r0.at(y);
    const int64_t xl = Whole(lx), xe = Whole(rx);
    for (int64_t x = xl; x <= xe; ++x) {
      if (x < clip.left || x >= clip.right) continue;
      const int64_t u = U[a] + (y - vt[a].y) * dudy + (x - vt[a].x) * dudx;
      const int64_t v = V[a] + (y - vt[a].y) * dvdy + (x - vt[a].x) * dvdx;
      out.push_back(Visit{int(x), int(y), u, v});
    }
  }
  return out;
}

using chref::Bits;
inline int Max(bool k32, int i) { return (1 << Bits(k32, i)) - 1; }
inline int Prod(int a, int b) { return a * b / 255; }

enum Src { kPal, kDirect, kAlpha };

// One textured pixel: the texel (raw word or index), its blend weight w (-1
// without a blend image) and the destination; returns whether it writes.
inline bool TexelRule(bool k32, int src, int mode, int p, uint32_t bright, bool trans, uint32_t transparent,
                      const uint8_t* palette, uint32_t raw, int w, uint32_t d, uint32_t* out) {
  const bool plain = (bright & 0xFFFFFF) == 0xFFFFFF;
  const bool blend = w >= 0;
  uint32_t col;
  int a = 255;
  bool useA = false;
  if (src == kPal) {
    if (trans && raw == transparent) return false;
    col = 0;
    std::memcpy(&col, palette + raw * (k32 ? 4 : 2), k32 ? 4 : 2);
  } else if (src == kDirect) {
    col = k32 ? raw : (raw & 0xFFFF);
    if (trans && col == transparent) return false;
  } else {
    col = k32 ? raw : (raw & 0xFFFF);
    a = k32 ? int(raw >> 24) : int((raw >> 16) & 255);
    if (trans) {
      if (a == 0 && (mode <= 3 || (mode == 10 && !k32))) return false;
      useA = a != 255;
    } else {
      useA = true;
    }
  }
  const int bc[3] = {int(bright & 255), int((bright >> 8) & 255), int((bright >> 16) & 255)};
  auto map = [&](int i, int v) { return plain ? v : Prod(bc[i], v); };
  int c[3], dc[3], r[3];
  chref::Split(k32, col, c);
  chref::Split(k32, d, dc);
  const uint32_t keep = k32 ? (d & 0xFF000000u) : 0;

  if (mode == 0) {
    if (!blend && !useA) {
      if (plain) {
        *out = col;
        return true;
      }
      for (int i = 0; i < 3; ++i) r[i] = map(i, c[i]);
    } else {
      int64_t F;
      int k;
      if (blend && !useA) F = w, k = 8;
      else if (!blend) F = a, k = 8;
      else F = int64_t(w) * a, k = 16;
      for (int i = 0; i < 3; ++i) r[i] = int(dc[i] + FloorDiv((map(i, c[i]) - dc[i]) * F, int64_t(1) << k));
    }
    *out = keep | chref::Pack(k32, r);
    return true;
  }
  if (mode == 2 || mode == 3) {
    for (int i = 0; i < 3; ++i) {
      const int64_t bv = map(i, c[i]);
      if (k32) {
        if (!blend && !useA) r[i] = Prod(p, int(bv));
        else if (blend && !useA) r[i] = int(bv * w * p / 65536);
        else if (!blend) r[i] = int(bv * a * p / 65536);
        else r[i] = int(bv * w * a * p / 16777216);
      } else {
        int64_t idx;
        if (!blend && !useA) idx = bv;
        else if (blend && !useA) idx = bv * w / 256;
        else if (!blend) idx = map(i, c[i] * a / 256);
        else idx = bv * w * a / 65536;
        r[i] = Prod(p, int(idx));
      }
    }
    const uint32_t s = chref::Pack(k32, r);
    if (k32) *out = mode == 2 ? AddRule32(d, s) : SubRule32(d, s);
    else *out = mode == 2 ? AddRule16(d, s) : SubRule16(d, s);
    return true;
  }
  if (mode == 4) {
    for (int i = 0; i < 3; ++i) {
      int64_t v = int64_t(dc[i]) * map(i, c[i]);
      int shift = Bits(k32, i);
      if (blend) v *= w, shift += 8;
      if (useA) v *= a, shift += 8;
      r[i] = int(v >> shift);
    }
    *out = keep | chref::Pack(k32, r);
    return true;
  }
  // 1, 10, 11: the five steps toward x.
  for (int i = 0; i < 3; ++i) {
    const int ci = mode == 10 ? map(i, Max(k32, i) - c[i]) : map(i, c[i]);
    const int x = mode == 11 ? int(FloorDiv(int64_t(ci) * dc[i], int64_t(1) << Bits(k32, i))) : ci;
    const int64_t diff = x - dc[i];
    int64_t nv;
    if (!blend && !useA) nv = k32 ? dc[i] + FloorDiv(diff * p, 256) : dc[i] + diff * p / 255;
    else if (!blend) {
      if (mode == 11 && !k32 && i == 1 && plain)
        nv = dc[i] + FloorDiv((int64_t(c[1]) * dc[1] / 2 - 32 * dc[1]) * a * p, 2097152);
      else
        nv = dc[i] + FloorDiv(diff * a * p, 65536);
    } else if (!useA) nv = dc[i] + FloorDiv(diff * w * p, 65536);
    else nv = dc[i] + FloorDiv(diff * w * a * p, 16777216);
    r[i] = int(nv);
  }
  *out = keep | chref::Pack(k32, r);
  return true;
}

// One flat pixel of the colour already mapped through the bright colour.
inline uint32_t FlatRule(bool k32, int mode, int p, uint32_t color, uint32_t d) {
  int c[3], dc[3], r[3];
  chref::Split(k32, color, c);
  chref::Split(k32, d, dc);
  if (mode == 0) return color;
  if (mode == 2 || mode == 3) {
    for (int i = 0; i < 3; ++i) r[i] = Prod(p, c[i]);
    const uint32_t s = chref::Pack(k32, r);
    if (k32) return mode == 2 ? AddRule32(d, s) : SubRule32(d, s);
    return mode == 2 ? AddRule16(d, s) : SubRule16(d, s);
  }
  for (int i = 0; i < 3; ++i) {
    int x = c[i];
    if (mode == 10) x = Max(k32, i) - c[i];
    if (mode == 11) x = (dc[i] * c[i]) >> Bits(k32, i);
    if (mode == 4) r[i] = (dc[i] * c[i]) >> Bits(k32, i);
    else if (k32) r[i] = (x * p + dc[i] * (256 - p)) >> 8;
    else r[i] = dc[i] + (x - dc[i]) * p / 255;
  }
  return (k32 ? (d & 0xFF000000u) : 0) | chref::Pack(k32, r);
}

using chref::Canvas;
using chref::ReadCanvas;

// RenderMemImgTriangle, written out: the canvas is dest's pixels before the
// call and becomes what the call should leave. ontoItself: src is dest, and
// each pixel reads its texel as the pixels drawn before it (row by row from
// the top, each row from the left) left it.
inline void Triangle(Canvas& out, const MEMIMG* dest, const MEMIMG* src, const TriangleVertex* vt, int transFlag,
                     const MEMIMG* blend, uint32_t color, const Settings& st, const uint8_t border[256],
                     bool ontoItself = false) {
  const MemImgStore* ds = dest->store;
  const bool k32 = ds->formatKind == MemImgKind32;
  if (src && src->store->formatKind != ds->formatKind) return;
  if (ds->palettized || ds->alpha) return;
  int mode = st.mode;
  const int p = st.p;
  if (!((mode >= 0 && mode <= 4) || mode == 10 || mode == 11)) return;
  if ((mode == 1 || mode == 2) && p == 0) return;
  if (mode == 3 && p == 0 && !(src && src->store->palettized)) return;
  if (mode == 1 && p == 255) mode = 0;
  IntRect clip = st.area;
  const IntRect bounds{0, 0, dest->width, dest->height};
  ClipRect(&clip, &bounds);
  const std::vector<Visit> cover = Coverage(vt, clip);

  if (!src) {
    uint32_t col = k32 ? color : (color & 0xFFFF);
    int c[3];
    chref::Split(k32, col, c);
    const int bc[3] = {int(st.bright & 255), int((st.bright >> 8) & 255), int((st.bright >> 16) & 255)};
    for (int i = 0; i < 3; ++i) c[i] = Prod(bc[i], c[i]);
    col = (k32 ? (col & 0xFF000000u) : 0) | chref::Pack(k32, c);
    for (const Visit& v : cover) out.at(v.x, v.y) = FlatRule(k32, mode, p, col, out.at(v.x, v.y));
    return;
  }
  const MemImgStore* ss = src->store;
  const int sk = ss->palettized ? kPal : (ss->alpha == 1 ? kAlpha : kDirect);
  const int bpp = MemImgBytesPerPixel(ss);
  for (const Visit& v : cover) {
    if (v.u < 0 || v.v < 0 || v.u >= int64_t(src->width) * 262144 || v.v >= int64_t(src->height) * 262144) continue;
    const int64_t ui = v.u / 262144, vi = v.v / 262144;
    int w = -1;
    if (blend) {
      if (ui >= int64_t(blend->width) * MemImgBytesPerPixel(blend->store) || vi >= blend->height) continue;
      w = border[blend->pixels[vi * blend->store->pitch + ui]];
    }
    uint32_t raw = 0;
    if (ontoItself) raw = out.at(static_cast<int>(ui), static_cast<int>(vi));
    else std::memcpy(&raw, src->pixels + vi * ss->pitch + ui * bpp, bpp);
    uint32_t nv;
    if (TexelRule(k32, sk, mode, p, st.bright, transFlag != 0, ss->transparentColor, ss->palette, raw, w,
                  out.at(v.x, v.y), &nv))
      out.at(v.x, v.y) = k32 ? nv : (nv & 0xFFFF);
  }
}

}  // namespace tref
