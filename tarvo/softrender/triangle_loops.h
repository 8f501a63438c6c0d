// The span walk of the triangle kernel and the pixel operation of every
// variant. Internal to the kernel; the entry point is in triangle.h.
//
// A variant (format kind, source kind, blend mode, blend image, bright
// colour, transparent flag) is one instantiation of TriangleLoop, picked
// once per call from the tables that the per-mode source files build; the
// loop itself tests nothing but the texel bounds, the transparent colour and
// the source alpha of each pixel.
#pragma once

#include <cstdint>
#include <cstring>

#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/blit_loops.h"
#include "tarvo/softrender/pixel_ops.h"
#include "tarvo/softrender/vector_rows.h"

// One edge of a side: start X (14.18), start row, step per row (14.18) and
// number of rows.
struct TriangleEdge {
  int64_t x;
  int64_t row;
  int64_t step;
  int64_t rows;
  int64_t open = 0;  // 1: the edge's own pixels are left out of the spans
};

// The set-up of one call: edges, gradients, clip and destination. All of it
// is 64-bit so that long edges and large coordinates neither overflow nor
// walk forever.
struct TriangleWalk {
  TriangleEdge left[2], right[2];
  int leftEdges, rightEdges;
  int64_t firstRow;
  int64_t xref, yref, uref, vref;
  int64_t dudx, dudy, dvdx, dvdy;
  int clipX1, clipY1, clipX2, clipY2;  // draw area within the destination; x2, y2 exclusive
  uint8_t* dst;
  int64_t dstPitch;
};

// What the pixel operations read, fixed for the call.
struct TriangleContext {
  int p;
  const int32_t* product;    // product row p
  const int32_t* scale;      // scale row p, at difference 0
  const int32_t* bright[3];  // product rows of the bright blue, green, red
  const uint8_t* border;     // blend-image threshold table
  const uint8_t* palette;
  uint32_t transparent;      // compared with the raw texel or index
  const uint8_t* src;
  int64_t srcPitch;
  const uint8_t* blend;      // one byte per texel; null without
  int64_t blendPitch;
  uint64_t texW, texH;       // texel bounds in 14.18 (source, and blend image when given)
  // Flat fills: the colour after the bright colour, its channels, and the
  // scaled add / subtract value.
  uint32_t color;
  int c[3];
  uint32_t s;
};

enum TriangleSourceKind : int { TriSrcPalette = BlitSrcPalette, TriSrcDirect = BlitSrcDirect, TriSrcAlpha = BlitSrcAlpha, TriSrcFlat = 3 };

template <int Kind, int Src, int Mode, bool Blend, bool Bright, bool Trans>
struct TriangleVariant {
  static constexpr bool k32 = Kind == MemImgKind32;
  static constexpr int src = Src;
  static constexpr int mode = Mode;  // 0 (also 1 at p = 255), 1, 2, 3, 4, 10 or 11
  static constexpr bool blend = Blend;
  static constexpr bool bright = Bright;
  static constexpr bool trans = Trans;
  static constexpr int srcBpp = Src == TriSrcPalette ? 1 : (Src == TriSrcAlpha || k32 ? 4 : 2);
  static constexpr int dstBpp = k32 ? 4 : 2;
};

using TriangleLoopFn = void (*)(const TriangleWalk&, const TriangleContext&);

namespace tri_detail {

using blit_detail::ChannelBits;
using blit_detail::ChannelMax;
using blit_detail::PackChannels;
using blit_detail::SplitChannels;
using blit_detail::Towards;

// The textured pixel: x is the target value of each channel (the texel after
// inversion and the bright colour), UseA whether the source alpha weighs it.
template <class V, bool UseA>
inline void TexelApply(const TriangleContext& k, uint32_t col, uint32_t a, uint32_t w, uint8_t* dst) {
  constexpr bool K32 = V::k32;
  constexpr int M = V::mode;
  if constexpr (M == 0 && !V::blend && !UseA && !V::bright) {
    // Plain copy: the whole texel or palette entry.
    if constexpr (K32) StorePixel32(dst, col);
    else StorePixel16(dst, col);
    return;
  } else {
    const uint32_t d = K32 ? LoadPixel32(dst) : LoadPixel16(dst);
    int c[3], dc[3], out[3];
    SplitChannels<K32>(col, c);
    SplitChannels<K32>(d, dc);
    if constexpr (M == 2 || M == 3) {
      for (int i = 0; i < 3; ++i) {
        const int b = V::bright ? k.bright[i][c[i]] : c[i];
        if constexpr (K32) {
          // The parameter is a factor wherever a weight scales the channel.
          if constexpr (!V::blend && !UseA) out[i] = k.product[b];
          else if constexpr (V::blend && !UseA) out[i] = static_cast<int>((uint32_t(b) * w * uint32_t(k.p)) >> 16);
          else if constexpr (!V::blend && UseA) out[i] = static_cast<int>((uint32_t(b) * a * uint32_t(k.p)) >> 16);
          else out[i] = static_cast<int>((uint32_t(b) * w * a * uint32_t(k.p)) >> 24);
        } else {
          // RGB565 scales the field first and takes the parameter last; the
          // alpha alone scales before the bright colour.
          int idx;
          if constexpr (!V::blend && !UseA) idx = b;
          else if constexpr (V::blend && !UseA) idx = static_cast<int>((uint32_t(b) * w) >> 8);
          else if constexpr (!V::blend && UseA) {
            const int f = static_cast<int>((uint32_t(c[i]) * a) >> 8);
            idx = V::bright ? k.bright[i][f] : f;
          } else {
            idx = static_cast<int>((uint32_t(b) * w * a) >> 16);
          }
          out[i] = k.product[idx];
        }
      }
      const uint32_t s = PackChannels<K32>(out);
      if constexpr (K32) StorePixel32(dst, M == 2 ? PackedAdd32(d, s) : PackedSub32(d, s));
      else StorePixel16(dst, M == 2 ? PackedAdd16(d, s) : PackedSub16(d, s));
      return;
    } else if constexpr (M == 4) {
      uint32_t f = 1;
      int shift = 0;
      if constexpr (V::blend) f *= w, shift += 8;
      if constexpr (UseA) f *= a, shift += 8;
      for (int i = 0; i < 3; ++i) {
        const uint32_t cb = V::bright ? uint32_t(k.bright[i][c[i]]) : uint32_t(c[i]);
        out[i] = static_cast<int>((uint32_t(dc[i]) * cb * f) >> (ChannelBits<K32>(i) + shift));
      }
    } else {
      // Modes 0, 1, 10 and 11 move each channel towards a target x.
      constexpr bool hasP = M != 0;
      uint32_t f = 1;
      int shift = 0;
      if constexpr (hasP) f *= static_cast<uint32_t>(k.p), shift += 8;
      if constexpr (V::blend) f *= w, shift += 8;
      if constexpr (UseA) f *= a, shift += 8;
      // Weighed by p alone, RGB565 takes the difference table (p / 255).
      constexpr bool table = !K32 && hasP && !V::blend && !UseA;
      // RGB565 weighted multiply with source alpha and a plain bright
      // colour carries green's product with five more bits.
      constexpr bool fineGreen = !K32 && M == 11 && V::src == TriSrcAlpha && UseA && !V::blend && !V::bright;
      for (int i = 0; i < 3; ++i) {
        int ci = c[i];
        if constexpr (M == 10) ci = ChannelMax<K32>(i) - ci;
        if constexpr (V::bright) ci = k.bright[i][ci];
        const int di = dc[i];
        int x = ci;
        if constexpr (M == 11) x = (ci * di) >> ChannelBits<K32>(i);
        if constexpr (M == 0 && !V::blend && !UseA) {
          out[i] = x;  // mapped copy
        } else if constexpr (table) {
          out[i] = di + k.scale[x - di];
        } else if constexpr (fineGreen) {
          if (i == 1) out[i] = Towards(di, ((ci * di) >> 1) - 32 * di, f, 21);
          else out[i] = Towards(di, x - di, f, shift);
        } else {
          out[i] = Towards(di, x - di, f, shift);
        }
      }
    }
    if constexpr (K32) StorePixel32(dst, (d & 0xFF000000u) | PackChannels<K32>(out));
    else StorePixel16(dst, PackChannels<K32>(out));
  }
}

// One texel that passed the bounds test: fetch, transparent and alpha tests.
template <class V>
inline void TexelPixel(const TriangleContext& k, const uint8_t* s, const uint8_t* b, uint8_t* dst) {
  const uint32_t w = V::blend ? k.border[*b] : 0;
  if constexpr (V::src == TriSrcPalette) {
    const uint32_t index = *s;
    if (V::trans && index == k.transparent) return;
    const uint32_t col = V::k32 ? LoadPixel32(k.palette + index * 4) : LoadPixel16(k.palette + index * 2);
    TexelApply<V, false>(k, col, 0, w, dst);
  } else if constexpr (V::src == TriSrcDirect) {
    const uint32_t col = V::k32 ? LoadPixel32(s) : LoadPixel16(s);
    if (V::trans && col == k.transparent) return;
    TexelApply<V, false>(k, col, 0, w, dst);
  } else {
    const uint32_t word = LoadPixel32(s);
    const uint32_t col = V::k32 ? word : (word & 0xFFFF);
    const uint32_t a = V::k32 ? (word >> 24) : ((word >> 16) & 0xFF);
    if constexpr (V::trans) {
      // Alpha 0 is skipped where the mode says so; elsewhere its step leaves
      // the pixel as it is (or, multiplying, blackens it).
      constexpr bool skipZero = V::mode <= 3 || (!V::k32 && V::mode == 10);
      if (skipZero && a == 0) return;
      if (a == 255) TexelApply<V, false>(k, col, 0, w, dst);
      else TexelApply<V, true>(k, col, a, w, dst);
    } else {
      TexelApply<V, true>(k, col, a, w, dst);
    }
  }
}

// The flat fill's pixel: the colour was mapped through the bright colour
// once for the call.
template <class V>
inline void FlatPixel(const TriangleContext& k, uint8_t* dst) {
  constexpr bool K32 = V::k32;
  constexpr int M = V::mode;
  if constexpr (M == 0) {
    if constexpr (K32) StorePixel32(dst, k.color);
    else StorePixel16(dst, k.color);
  } else if constexpr (M == 2 || M == 3) {
    if constexpr (K32) {
      const uint32_t d = LoadPixel32(dst);
      StorePixel32(dst, M == 2 ? PackedAdd32(d, k.s) : PackedSub32(d, k.s));
    } else {
      const uint32_t d = LoadPixel16(dst);
      StorePixel16(dst, M == 2 ? PackedAdd16(d, k.s) : PackedSub16(d, k.s));
    }
  } else if constexpr (K32) {
    const int p = k.p, q = 256 - p;
    for (int i = 0; i < 3; ++i) {
      const int d = dst[i], c = k.c[i];
      int v;
      if constexpr (M == 1) v = (c * p + d * q) >> 8;
      else if constexpr (M == 4) v = (d * c) >> 8;
      else if constexpr (M == 10) v = ((255 - c) * p + d * q) >> 8;
      else v = (((d * c) >> 8) * p + d * q) >> 8;  // 11
      dst[i] = static_cast<uint8_t>(v);
    }
  } else {
    const uint32_t d = LoadPixel16(dst);
    int dc[3], out[3];
    SplitChannels<false>(d, dc);
    for (int i = 0; i < 3; ++i) {
      const int df = dc[i], c = k.c[i];
      if constexpr (M == 1) out[i] = df + k.scale[c - df];
      else if constexpr (M == 4) out[i] = (df * c) >> ChannelBits<false>(i);
      else if constexpr (M == 10) out[i] = df + k.scale[(ChannelMax<false>(i) - c) - df];
      else out[i] = df + k.scale[((df * c) >> ChannelBits<false>(i)) - df];  // 11
    }
    StorePixel16(dst, PackChannels<false>(out));
  }
}

inline int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
  const int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Narrows [lo, hi) to the pixel indices i with 0 <= a + i * d < limit: the
// bounds test of every pixel of a span, solved once for the span.
inline void TexelRun(int64_t a, int64_t d, int64_t limit, int64_t& lo, int64_t& hi) {
  int64_t first, end;
  if (d == 0) {
    if (a >= 0 && a < limit) return;
    hi = lo;
    return;
  }
  if (d == (int64_t{1} << 18)) {  // one texel a pixel: no division
    first = -(a >> 18);
    end = -((a - limit) >> 18);
  } else if (d > 0) {
    first = -FloorDiv(a, d);          // ceil(-a / d)
    end = -FloorDiv(a - limit, d);    // ceil((limit - a) / d)
  } else {
    first = FloorDiv(a - limit, -d) + 1;
    end = FloorDiv(a, -d) + 1;
  }
  if (first > lo) lo = first;
  if (end < hi) hi = end;
}

// The rows of the triangle, top to bottom; span(y, xl, count) draws count
// pixels from column xl of row y, all inside the clip. Rows above the clip
// are passed over by count, and the walk stops at the clip's bottom.
template <class Span>
inline void WalkRows(const TriangleWalk& t, Span&& span) {
  int li = 0, ri = 0;
  int64_t lx = t.left[0].x, rx = t.right[0].x;
  int64_t lc = t.left[0].rows, rc = t.right[0].rows;
  int64_t y = t.firstRow;
  for (;;) {
    if (y >= t.clipY2) return;
    if (y < t.clipY1) {
      int64_t n = t.clipY1 - y;
      if (lc < n) n = lc;
      if (rc < n) n = rc;
      lx += n * t.left[li].step;
      rx += n * t.right[ri].step;
      y += n;
      lc -= n;
      rc -= n;
    } else {
      int64_t xl = (lx >> 18) + t.left[li].open;
      const int64_t xe = (rx >> 18) - t.right[ri].open;
      int64_t n = xe - xl;
      if (xl < t.clipX1) {
        n -= t.clipX1 - xl;
        xl = t.clipX1;
      }
      n += 1;
      if (xl < t.clipX2 && n > 0) {
        const int64_t room = t.clipX2 - xl;
        span(y, static_cast<int>(xl), static_cast<int>(n < room ? n : room));
      }
      lx += t.left[li].step;
      rx += t.right[ri].step;
      ++y;
      --lc;
      --rc;
    }
    if (lc == 0) {
      if (li + 1 == t.leftEdges) return;
      ++li;
      lx = t.left[li].x;
      y = t.left[li].row;
      lc = t.left[li].rows;
    }
    if (rc == 0) {
      if (ri + 1 == t.rightEdges) return;
      ++ri;
      rx = t.right[ri].x;
      rc = t.right[ri].rows;
    }
  }
}

// Variants whose spans have a whole-row form (vector_rows, and the blit's
// RGB565 alpha row), with the same formula as the pixel code above: opaque
// sources weighed by the parameter alone in modes 1 (32-bit; RGB565 takes the
// difference table here, not the blit's mix table), 2 and 3, and sprites
// with alpha laid on with the transparent flag (alpha 0 left alone, 255
// copied whole).
template <class V>
constexpr bool kVectorSpan = !V::blend && !V::bright &&
                             ((V::src == TriSrcDirect && ((V::mode == 1 && V::k32) || V::mode == 2 || V::mode == 3)) ||
                              (V::src == TriSrcAlpha && V::mode == 0 && V::trans));
// Flat spans with a whole-row form: the 32-bit solid fill and the mode-1 fills.
template <class V>
constexpr bool kVectorFlatSpan = V::src == TriSrcFlat && ((V::mode == 0 && V::k32) || V::mode == 1);

// n source pixels from s (contiguous, not overlapping d) onto d.
template <class V>
inline void VectorSpan(const TriangleContext& k, const uint8_t* s, uint8_t* d, int n) {
  if constexpr (V::src == TriSrcAlpha && V::k32) AlphaOverRow32(s, d, n);
  else if constexpr (V::src == TriSrcAlpha) BlitAlphaOverRow16(s, d, n);
  else if constexpr (V::k32 && V::mode == 1) BlendRow32(s, d, n, k.p, V::trans, k.transparent);
  else if constexpr (V::k32) ScaledAddRow32(s, d, n, k.p, V::mode == 3, V::trans, k.transparent);
  else ScaledAddRow16(s, d, n, k.p, V::mode == 3, V::trans, k.transparent);
}

}  // namespace tri_detail

template <class V>
void TriangleLoop(const TriangleWalk& t, const TriangleContext& k) {
  using namespace tri_detail;
  if constexpr (kVectorFlatSpan<V>) {
    WalkRows(t, [&](int64_t y, int xl, int count) {
      uint8_t* d = t.dst + y * t.dstPitch + int64_t(xl) * V::dstBpp;
      if constexpr (V::mode == 0) FillRow32(d, count, k.color);
      else if constexpr (V::k32) BlendFillRow32(d, count, k.color, k.p);
      else BlendFillRow16(d, count, k.color, k.p);
    });
  } else if constexpr (V::src == TriSrcFlat) {
    WalkRows(t, [&](int64_t y, int xl, int count) {
      uint8_t* d = t.dst + y * t.dstPitch + int64_t(xl) * V::dstBpp;
      for (int i = 0; i < count; ++i, d += V::dstBpp) FlatPixel<V>(k, d);
    });
  } else {
    // Texels step one by one along a row when the quad is upright and
    // unscaled; such spans address the source like a blit does.
    const bool rowWise = t.dudx == (int64_t{1} << 18) && t.dvdx == 0;
    // The whole-row forms read a block of texels before they write; they
    // need a source apart from the destination (an RGB565 transparent
    // colour is compared in 16 bits there).
    bool vectorSpans = false;
    if constexpr (kVectorSpan<V>) {
      const auto range = [](const uint8_t* base, int64_t pitch, int64_t rows, uintptr_t out[2]) {
        const uint8_t* first = pitch < 0 ? base + pitch * (rows - 1) : base;
        out[0] = reinterpret_cast<uintptr_t>(first);
        out[1] = reinterpret_cast<uintptr_t>(first + (pitch < 0 ? -pitch : pitch) * rows);
      };
      uintptr_t s[2], d[2];
      range(k.src, k.srcPitch, static_cast<int64_t>(k.texH >> 18), s);
      range(t.dst, t.dstPitch, t.clipY2, d);
      vectorSpans = (s[1] <= d[0] || d[1] <= s[0]) &&
                    (V::k32 || V::src != TriSrcDirect || !V::trans || k.transparent <= 0xFFFFu);
    }
    WalkRows(t, [&](int64_t y, int xl, int count) {
      uint8_t* d = t.dst + y * t.dstPitch + int64_t(xl) * V::dstBpp;
      int64_t u = t.uref + (y - t.yref) * t.dudy + (xl - t.xref) * t.dudx;
      int64_t v = t.vref + (y - t.yref) * t.dvdy + (xl - t.xref) * t.dvdx;
      // The pixels whose (u, v) fall inside the source form one run of the
      // span; only those are visited.
      int64_t lo = 0, hi = count;
      TexelRun(u, t.dudx, static_cast<int64_t>(k.texW), lo, hi);
      TexelRun(v, t.dvdx, static_cast<int64_t>(k.texH), lo, hi);
      if (lo >= hi) return;
      d += lo * V::dstBpp;
      u += lo * t.dudx;
      v += lo * t.dvdx;
      const int64_t n = hi - lo;
      if (rowWise) {
        const int64_t ui = u >> 18, vi = v >> 18;
        const uint8_t* s = k.src + vi * k.srcPitch + ui * V::srcBpp;
        const size_t bytes = static_cast<size_t>(n) * V::dstBpp;
        constexpr bool copy = V::mode == 0 && V::src == TriSrcDirect && !V::blend && !V::bright && !V::trans;
        // A source row overlapping the destination span takes the pixel loop.
        const bool apart = d + bytes <= s || s + bytes <= d;
        if (copy && apart) {
          std::memcpy(d, s, bytes);
        } else if (kVectorSpan<V> && vectorSpans && apart) {
          VectorSpan<V>(k, s, d, static_cast<int>(n));
        } else {
          const uint8_t* b = nullptr;
          if constexpr (V::blend) b = k.blend + vi * k.blendPitch + ui;
          for (int64_t i = 0; i < n; ++i, d += V::dstBpp, s += V::srcBpp) {
            TexelPixel<V>(k, s, b, d);
            if constexpr (V::blend) ++b;
          }
        }
        return;
      }
      const int64_t du = t.dudx, dv = t.dvdx;
      if constexpr (kVectorSpan<V>) {
        if (vectorSpans) {
          // The texels of a turned or scaled span gathered into a row, a
          // block at a time, then laid on as a row. A source that is the
          // destination itself keeps the pixel loop: a gathered texel could
          // be one the span has already written.
          constexpr int kBlock = 256;
          alignas(32) uint8_t row[kBlock * V::srcBpp];
          for (int64_t done = 0; done < n;) {
            const int m = static_cast<int>(n - done < kBlock ? n - done : kBlock);
            for (int i = 0; i < m; ++i, u += du, v += dv)
              std::memcpy(row + i * V::srcBpp, k.src + (v >> 18) * k.srcPitch + (u >> 18) * V::srcBpp, V::srcBpp);
            VectorSpan<V>(k, row, d, m);
            d += int64_t(m) * V::dstBpp;
            done += m;
          }
          return;
        }
      }
      for (int64_t i = 0; i < n; ++i, d += V::dstBpp, u += du, v += dv) {
        const int64_t ui = u >> 18, vi = v >> 18;
        const uint8_t* s = k.src + vi * k.srcPitch + ui * V::srcBpp;
        const uint8_t* b = nullptr;
        if constexpr (V::blend) b = k.blend + vi * k.blendPitch + ui;
        TexelPixel<V>(k, s, b, d);
      }
    });
  }
}

// The loop of a variant for one mode. Each mode's instantiations live in
// their own source file (triangle_mode*.cpp).
template <int Mode>
TriangleLoopFn PickTriangleLoop(int kind, int src, bool blend, bool bright, bool trans);
template <> TriangleLoopFn PickTriangleLoop<0>(int, int, bool, bool, bool);
template <> TriangleLoopFn PickTriangleLoop<1>(int, int, bool, bool, bool);
template <> TriangleLoopFn PickTriangleLoop<2>(int, int, bool, bool, bool);
template <> TriangleLoopFn PickTriangleLoop<3>(int, int, bool, bool, bool);
template <> TriangleLoopFn PickTriangleLoop<4>(int, int, bool, bool, bool);
template <> TriangleLoopFn PickTriangleLoop<10>(int, int, bool, bool, bool);
template <> TriangleLoopFn PickTriangleLoop<11>(int, int, bool, bool, bool);

namespace tri_detail {

template <int Mode, int Kind, int Src>
TriangleLoopFn PickFlags(bool blend, bool bright, bool trans) {
  const int i = (blend ? 4 : 0) | (bright ? 2 : 0) | (trans ? 1 : 0);
  static constexpr TriangleLoopFn table[8] = {
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, false, false, false>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, false, false, true>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, false, true, false>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, false, true, true>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, true, false, false>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, true, false, true>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, true, true, false>>,
      &TriangleLoop<TriangleVariant<Kind, Src, Mode, true, true, true>>,
  };
  return table[i];
}

template <int Mode, int Kind>
TriangleLoopFn PickSource(int src, bool blend, bool bright, bool trans) {
  switch (src) {
    case TriSrcPalette: return PickFlags<Mode, Kind, TriSrcPalette>(blend, bright, trans);
    case TriSrcDirect: return PickFlags<Mode, Kind, TriSrcDirect>(blend, bright, trans);
    case TriSrcAlpha: return PickFlags<Mode, Kind, TriSrcAlpha>(blend, bright, trans);
    default: return &TriangleLoop<TriangleVariant<Kind, TriSrcFlat, Mode, false, false, false>>;
  }
}

template <int Mode>
TriangleLoopFn PickMode(int kind, int src, bool blend, bool bright, bool trans) {
  return kind == MemImgKind32 ? PickSource<Mode, MemImgKind32>(src, blend, bright, trans)
                              : PickSource<Mode, MemImgKind16>(src, blend, bright, trans);
}

}  // namespace tri_detail

#define TARVO_TRIANGLE_MODE(M)                                                                     \
  template <>                                                                                      \
  TriangleLoopFn PickTriangleLoop<M>(int kind, int src, bool blend, bool bright, bool trans) {     \
    return tri_detail::PickMode<M>(kind, src, blend, bright, trans);                               \
  }
