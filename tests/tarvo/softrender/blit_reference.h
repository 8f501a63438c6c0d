// A slow reference of the blit and fill kernels, written straight from the
// formulas with divisions instead of tables and a branch for every choice,
// so that the kernels' variants can be checked pixel by pixel against it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "channel_reference.h"

#include "tarvo/core/geometry.h"
#include "tarvo/image/memimg.h"

namespace ref {

// Which kernel path a pixel goes through: Render picks kRun only for an unclipped whole-store
// sprite with a valid run table and transparency flag 1, kPlain otherwise, and RenderStretched
// always passes kStretch.
enum Path { kPlain, kRun, kStretch };
enum SrcKind { kPal, kDirect, kAlpha };

struct Settings {
  int mode;
  int p;
  uint32_t bright;
  IntRect area;
};

// Marker returned by Pixel meaning the destination pixel is left as it was; Render and
// RenderStretched test for it before writing.
constexpr uint32_t kSkip = 0xFFFFFFFFu;

// Rounds toward negative infinity, unlike a plain shift of a negated value: v = -1, bits = 8 gives
// -((1 + 255) >> 8) = -1, and v = -257 gives -2.
inline int FloorShift(int64_t v, int bits) {  // floor(v / 2^bits)
  return static_cast<int>(v >= 0 ? v >> bits : -((-v + (int64_t{1} << bits) - 1) >> bits));
}

using chref::Bits;
using chref::Pack;
using chref::Split;

// Saturating add of three 8-bit channels: the masks clear the low bits of green and red so each
// channel's carry lands there, and cy - (cy >> 8) turns each carry into 0xFF over its channel,
// e.g. green 0xF0 + 0x20 carries and becomes 0xFF. `low` ORs the cleared low bits back in.
inline uint32_t Add32(uint32_t d, uint32_t s, bool low) {
  uint32_t t = (d & 0xFEFEFF) + (s & 0xFEFEFF);
  uint32_t cy = t & 0x1010100;
  uint32_t r = t | (cy - (cy >> 8));
  if (low) r |= (d | s) & 0x10100;
  return r;
}
// Saturating subtract: a guard bit sits above each channel, and a guard that survives the
// subtraction widens into a 0xFF mask keeping that channel, while a consumed guard (a borrow)
// leaves the mask 0 and clamps the channel to zero.
inline uint32_t Sub32(uint32_t d, uint32_t s) {
  uint32_t t = (d | 0x1010100) - (s & 0xFEFEFF);
  uint32_t cy = t & 0x1010100;
  return t & (cy - (cy >> 8));
}
// Add32's scheme for RGB565: bits 5 and 11 are cleared to catch the blue and green carries, bit 16
// catches red's, and cy - (cy >> 5) widens them into the 5-, 5- and 5-bit masks 0x1F, 0x7C0 and
// 0xF800.
inline uint32_t Add16(uint32_t d, uint32_t s, bool low) {
  uint32_t t = (d & 0xF7DF) + (s & 0xF7DF);
  uint32_t cy = t & 0x10820;
  uint32_t r = (t & 0xFFFF) | (cy - (cy >> 5));
  if (low) r |= (d | s) & 0x820;
  return r & 0xFFFF;
}
inline uint32_t Sub16(uint32_t d, uint32_t s) {
  // The guard word also holds bits 21 and 27, but only the guards at 5, 11 and 16 reach the 16
  // bits kept at the end.
  uint32_t t = (d | 0x8210820) - (s & 0xF7DF);
  uint32_t cy = t & 0x8210820;
  return (t & 0xFFFF) & (cy - (cy >> 5));
}

// The new value of destination pixel d (32-bit word or 16-bit colour), or
// kSkip. `col` is the source colour (palette entry, pixel, or the colour part
// of an alpha pixel), `a` its alpha, `D` the blend-image weight (hasBlend).
// runType is the pixel's run class on the run path.
inline uint32_t Pixel(bool k32, SrcKind sk, const Settings& st, bool hasBlend, int D, int transFlag,
                      Path path, int runType, uint32_t col, int a, uint32_t d) {
  int mode = st.mode;
  const int p = st.p;
  // Blending at full weight is the same as copying, so mode 1 with p 255 takes every mode-0
  // shortcut below.
  if (mode == 1 && p == 255) mode = 0;
  // Only the three colour bytes of the bright colour count; all of them at 255 means no tint.
  const bool plainBright = (st.bright & 0xFFFFFF) == 0xFFFFFF;
  const bool alphaSrc = sk == kAlpha;
  bool useA = alphaSrc;
  if (path == kRun) {
    // On the run path the run class decides: transparent runs are skipped and alpha weighs only
    // partial pixels (class 2), so fully opaque alpha pixels are drawn as plain colour.
    if (runType == 0) return kSkip;
    useA = alphaSrc && runType == 2;
  } else if (alphaSrc && transFlag) {
    // With the transparency flag, alpha 255 drops the alpha weight and alpha 0 skips the pixel in
    // modes 0 to 3 (and 10 on 16-bit); in the other modes an alpha of 0 still enters the formulas
    // below.
    if (a == 255) useA = false;
    else if (a == 0 && (mode <= 3 || (!k32 && mode == 10))) return kSkip;
  } else if (alphaSrc && path == kPlain && mode == 0 && plainBright && !hasBlend) {
    // Untinted, unblended mode-0 drawing of an alpha source without the transparency flag ignores
    // alpha and copies the colour part.
    useA = false;
  }
  // Conditions under which the kernels' shortcuts below apply; they hold only on the plain path.
  const bool fastOk = !alphaSrc && plainBright && !hasBlend && path == kPlain;
  if (mode == 0 && !hasBlend && !useA && plainBright) return k32 ? col : (col & 0xFFFF);
  // Half-and-half blend by halving both and adding, so each channel loses its low bit: 32-bit
  // channels 0xFF and 0x01 give 0x7F + 0x00 = 0x7F, not 0x80.
  if (mode == 1 && p == 128 && fastOk) {
    return k32 ? ((col >> 1) & 0x7F7F7F) + ((d >> 1) & 0x7F7F7F)
               : (((col >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF)) & 0xFFFF;
  }
  // Full-strength add or subtract of the raw colour, without restoring the low bits that
  // Add32/Add16 clear.
  if ((mode == 2 || mode == 3) && p == 255 && fastOk) {
    if (mode == 2) return k32 ? Add32(d, col, false) : Add16(d, col, false);
    return k32 ? Sub32(d, col) : Sub16(d, col);
  }
  int c[3], dc[3], out[3];
  Split(k32, col, c);
  Split(k32, d, dc);
  // Per-channel tint factors, taken from the bright colour's low three bytes in the order Split
  // returns channels.
  const int bch[3] = {int(st.bright & 255), int((st.bright >> 8) & 255), int((st.bright >> 16) & 255)};
  int cp[3];
  for (int i = 0; i < 3; ++i) {
    int v = c[i];
    if (mode == 10) v = (1 << Bits(k32, i)) - 1 - v;
    // Tint divides by 255 and truncates: channel 200 with factor 128 gives 200 * 128 / 255 = 100.
    if (!plainBright) v = bch[i] * v / 255;
    cp[i] = v;
  }
  const bool hasP = mode == 1 || mode == 2 || mode == 3 || mode == 10 || mode == 11;
  // F is the product of the k 8-bit weights in play (p, blend weight, alpha), so the effective
  // weight is F / 256^k: p = 128 and alpha 64 give F = 8192, k = 2, i.e. 8192 >> 16 = 0.125.
  int64_t F = 1;
  int k = 0;
  if (hasP) F *= p, ++k;
  if (hasBlend) F *= D, ++k;
  if (useA) F *= a, ++k;
  if (mode == 2 || mode == 3) {
    int s[3];
    for (int i = 0; i < 3; ++i) {
      if (k32) {
        // Modes 2 and 3 always count p, so k == 1 means p alone, scaled by /255; more weights are
        // combined by a shift of 8 per factor.
        s[i] = k == 1 ? p * cp[i] / 255 : int((cp[i] * F) >> (8 * k));
      } else {
        // The 16-bit formulas apply blend and alpha with shifts first and p / 255 last; tint with
        // alpha is applied to the alpha-scaled raw channel rather than to the pre-tinted one.
        int x;
        if (k == 1) x = cp[i];
        else if (hasBlend && useA) x = int((int64_t(cp[i]) * D * a) >> 16);
        else if (hasBlend) x = (cp[i] * D) >> 8;
        else if (!plainBright) x = bch[i] * ((c[i] * a) >> 8) / 255;
        else x = (cp[i] * a) >> 8;
        s[i] = p * x / 255;
      }
    }
    const uint32_t S = Pack(k32, s);
    // The scaled source then goes through the saturating add with the cleared low bits restored,
    // or the saturating subtract.
    if (mode == 2) return k32 ? Add32(d, S, true) : Add16(d, S, true);
    return k32 ? Sub32(d, S) : Sub16(d, S);
  }
  // 16-bit drawing of non-alpha sources without a blend image uses division by 255 (or 63) instead
  // of shifts.
  const bool tables = !k32 && !alphaSrc && !hasBlend;
  for (int i = 0; i < 3; ++i) {
    const int w = Bits(k32, i);
    const int di = dc[i];
    if (mode == 0 || mode == 1 || mode == 10) {
      // k is 0 only with no p, blend or alpha weight, so the (tinted or inverted) source replaces
      // the channel.
      if (k == 0) out[i] = cp[i];
      else if (tables && mode == 1 && path == kPlain && plainBright) {
        // Untinted mode 1 on the plain path weighs in 64 steps: p = 128 gives b = 32, so source 31
        // over destination 0 becomes 32 * 31 / 63 = 15.
        const int b = p >> 2;
        out[i] = (b * cp[i] + (63 - b) * di) / 63;
      } else if (tables) out[i] = di + p * (cp[i] - di) / 255;
      else out[i] = di + FloorShift((cp[i] - di) * F, 8 * k);
    } else if (mode == 11) {
      // Multiply mode first takes the product scaled by the channel width, e.g. 8-bit 200 * 100 >>
      // 8 = 78, then blends toward it by the weights.
      const int m = (di * cp[i]) >> w;
      if (tables) out[i] = di + p * (m - di) / 255;
      else out[i] = di + FloorShift((m - di) * F, 8 * k);
    } else {  // 4: F has no p
      // Mode 4 is not weighted by p; F holds only blend and alpha weights and is 1 when there are
      // none.
      out[i] = int((int64_t(cp[i]) * di * F) >> (w + 8 * k));
    }
  }
  // 32-bit results keep the destination's top byte; 16-bit results are the packed colour only.
  return k32 ? ((d & 0xFF000000) | Pack(true, out)) : Pack(false, out);
}

// Reads what the kernels read of a source pixel at (x, y) of a view.
struct SrcPixel {
  // Colour of the pixel, or its palette entry; `a` stays 0 and `index` -1 unless the source is
  // alpha or palettized.
  uint32_t col;
  int a;
  int index;
};
inline SrcPixel ReadSource(const MEMIMG* src, int x, int y) {
  const MemImgStore* s = src->store;
  const bool k32 = s->formatKind == MemImgKind32;
  // Offset computed in 64 bits from the view's pixel pointer, row pitch and bytes per pixel.
  const uint8_t* px = src->pixels + int64_t(y) * s->pitch + int64_t(x) * MemImgBytesPerPixel(s);
  SrcPixel r{0, 0, -1};
  if (s->palettized) {
    r.index = px[0];
    if (k32) std::memcpy(&r.col, s->palette + r.index * 4, 4);
    else { uint16_t v; std::memcpy(&v, s->palette + r.index * 2, 2); r.col = v; }
  } else if (s->alpha) {
    uint32_t v; std::memcpy(&v, px, 4);
    r.col = k32 ? v : (v & 0xFFFF);
    r.a = k32 ? int(v >> 24) : int((v >> 16) & 255);
  } else if (k32) {
    std::memcpy(&r.col, px, 4);
  } else {
    uint16_t v; std::memcpy(&v, px, 2); r.col = v;
  }
  return r;
}
inline SrcKind KindOf(const MEMIMG* src) {
  // A palettized store counts as palettized even if its alpha flag is set.
  return src->store->palettized ? kPal : (src->store->alpha ? kAlpha : kDirect);
}
inline bool SkippedByTransparency(const MEMIMG* src, const SrcPixel& sp, int transFlag) {
  // Alpha sources are never skipped here (Pixel handles their alpha), and 16-bit colours are
  // compared with only the low 16 bits of the transparent colour, so bits stored above it are
  // ignored.
  if (!transFlag) return false;
  const MemImgStore* s = src->store;
  if (s->palettized) return uint32_t(sp.index) == (s->transparentColor & 0xFF);
  if (s->alpha) return false;
  return s->formatKind == MemImgKind32 ? sp.col == s->transparentColor : sp.col == (s->transparentColor & 0xFFFF);
}
inline int RunType(const MEMIMG* src, const SrcPixel& sp) {
  const MemImgStore* s = src->store;
  if (s->palettized) return uint32_t(sp.index) == (s->transparentColor & 0xFF) ? 0 : 1;
  // Run classes: 0 transparent, 1 opaque, 2 partial alpha; only the run path consults them.
  if (s->alpha) return sp.a == 0 ? 0 : (sp.a == 255 ? 1 : 2);
  const uint32_t t = s->formatKind == MemImgKind32 ? s->transparentColor : (s->transparentColor & 0xFFFF);
  return sp.col == t ? 0 : 1;
}

using chref::Canvas;
using chref::ReadCanvas;

// True means the kernel draws nothing: mismatched formats, palettized or alpha destinations,
// format kinds other than 0 and 1, modes outside 0 to 4, 10 and 11, or p = 0 in modes 1 and 2, and
// in mode 3 only for non-palettized sources.
inline bool Gated(const MEMIMG* dest, const MEMIMG* src, const Settings& st) {
  const MemImgStore* ds = dest->store;
  const MemImgStore* ss = src->store;
  if (ss->formatKind != ds->formatKind || ds->palettized || ds->alpha) return true;
  if (ds->formatKind != 0 && ds->formatKind != 1) return true;
  const int m = st.mode;
  if (!((m >= 0 && m <= 4) || m == 10 || m == 11)) return true;
  if ((m == 1 || m == 2) && st.p == 0) return true;
  if (m == 3 && st.p == 0 && !ss->palettized) return true;
  return false;
}

inline int BlendWeight(const MEMIMG* blend, const uint8_t border[256], int x, int y) {
  if (!blend) return 0;
  // Indexed by source coordinates, and mapped through the border table passed in.
  return border[blend->pixels[int64_t(y) * blend->store->pitch + x]];
}

// RenderMemImg, written out. `ontoItself`: the source is the destination's
// own view, each pixel read as the pixels drawn before it (row by row, left
// to right) left it.
inline void Render(Canvas& out, const MEMIMG* dest, const MEMIMG* src, int x, int y, int transFlag,
                   const MEMIMG* blend, const Settings& st, const uint8_t border[256], bool ontoItself = false) {
  if (Gated(dest, src, st)) return;
  const int left = std::max(x, st.area.left), top = std::max(y, st.area.top);
  // The drawn area is the placed sprite intersected with the clip area; an empty intersection
  // draws nothing.
  const int right = std::min(x + src->width, st.area.right), bottom = std::min(y + src->height, st.area.bottom);
  if (right <= left || bottom <= top) return;
  const MemImgStore* ss = src->store;
  const bool whole = src->pixels == ss->pixels && src->width == ss->width && src->height == ss->height;
  // The run path needs the whole store as the view and no clipping at all: a sprite placed at (-2,
  // -1) falls back to the plain path.
  const bool runPath = transFlag == 1 && ss->runTableValid == 1 && whole && right - left == src->width &&
                       bottom - top == src->height;
  const Path path = runPath ? kRun : kPlain;
  const bool k32 = out.k32;
  const SrcKind sk = KindOf(src);
  const bool plainBright = (st.bright & 0xFFFFFF) == 0xFFFFFF;
  // 16-bit full-strength add or subtract of untinted, unblended non-alpha sources is drawn two
  // pixels at a time, and that pairing changes the second pixel's rounding.
  const bool pairs = !k32 && (st.mode == 2 || st.mode == 3) && st.p == 255 && sk != kAlpha && plainBright &&
                     !blend && path == kPlain;
  const auto read = [&](int sx, int sy) {
    // Drawing onto itself reads the canvas as already updated; source coordinates index it
    // directly because the source is the destination.
    return ontoItself ? SrcPixel{out.at(sx, sy), 0, -1} : ReadSource(src, sx, sy);
  };
  for (int dy = top; dy < bottom; ++dy) {
    const int sy = dy - y;
    if (pairs) {
      // Pixels two at a time from the first drawn one. Each pixel reads its
      // source after the pixel before it is written (an image drawn onto
      // itself); the pair's first pixel comes out of the pair formula as out
      // of the single one, so it is written before its partner is read.
      const auto pair = [&](uint32_t pd, uint32_t ps) {
        if (st.mode == 2) {
          // Both pixels are added in one word: the mask also clears the high pixel's lowest blue
          // bit to catch the low pixel's red carry, and the high pixel's red carry leaves the word
          // and is taken from bit 32 of the 64-bit sum.
          const uint64_t sum = uint64_t(pd & 0xF7DEF7DF) + (ps & 0xF7DEF7DF);
          const uint32_t t = uint32_t(sum), c = uint32_t(sum >> 32);
          const uint32_t cy = t & 0x8210820;
          return t | (cy - ((cy >> 5) | (c << 27)));
        }
        const uint32_t A = pd | 0x8210820, B = ps & 0xF7DEF7DF;
        const uint32_t t = A - B;
        const uint32_t cy = t & 0x8210820;
        // The high pixel's red borrow would need a guard at bit 32, so a whole-word underflow (A <
        // B) stands in for it.
        return t & ((cy - (cy >> 5)) | (A < B ? 0u : 0xF8000000u));
      };
      const auto single = [&](uint32_t d, uint32_t s) { return st.mode == 2 ? Add16(d, s, false) : Sub16(d, s); };
      // Pairs start at the first drawn column, so where the clip puts the left edge decides which
      // pixels pair up.
      for (int dx = left; dx < right; dx += 2) {
        const SrcPixel s0 = read(dx - x, sy);
        const bool t0 = SkippedByTransparency(src, s0, transFlag);
        const uint32_t d0 = out.at(dx, dy);
        if (!t0) out.at(dx, dy) = single(d0, s0.col);
        // With an odd count the last pixel is drawn alone.
        if (dx + 1 >= right) break;
        const SrcPixel s1 = read(dx + 1 - x, sy);
        if (SkippedByTransparency(src, s1, transFlag)) continue;
        const uint32_t d1 = out.at(dx + 1, dy);
        // If the first pixel was transparent the partner is drawn alone; otherwise the pair
        // formula reuses d0, the first pixel's value before it was written, and keeps the high
        // half.
        out.at(dx + 1, dy) = t0 ? single(d1, s1.col) : pair(d0 | d1 << 16, s0.col | s1.col << 16) >> 16;
      }
      continue;
    }
    for (int dx = left; dx < right; ++dx) {
      const int sx = dx - x;
      const SrcPixel sp = read(sx, sy);
      // Only the plain path skips by transparent colour; the run path skips by run class inside
      // Pixel.
      if (path == kPlain && SkippedByTransparency(src, sp, transFlag)) continue;
      const uint32_t v = Pixel(k32, sk, st, blend != nullptr, BlendWeight(blend, border, sx, sy), transFlag, path,
                               RunType(src, sp), sp.col, sp.a, out.at(dx, dy));
      if (v != kSkip) out.at(dx, dy) = v;
    }
  }
}

// The source column (or row) each destination pixel of a stretched blit
// reads, by the error counters, before clipping is applied at `skip`.
inline std::vector<int> StretchIndices(int64_t dstLen, int srcLen, int64_t skip, int count, int dir, bool stopAtZero) {
  // step is the destination length per source pixel in 16.16 fixed point, at least 1: a 5-pixel
  // source over 10 gives step 131072, so each source index repeats for two destination pixels, 0,
  // 0, 1, 1.
  const int64_t step = std::max<int64_t>(1, (dstLen << 16) / srcLen);
  const int64_t skip16 = skip << 16;
  int64_t cnt = step - skip16 % step;
  // The start skips the clipped part of the rectangle; mirrored runs count back from the last
  // source pixel.
  int64_t idx = dir > 0 ? skip16 / step : srcLen - skip16 / step - 1;
  std::vector<int> out;
  for (int n = 0; n < count; ++n) {
    out.push_back(int(std::clamp<int64_t>(idx, 0, srcLen - 1)));
    cnt -= 65536;
    if (cnt <= 0) {
      cnt += step;
      idx += dir;
      // stopAtZero stops at a counter of exactly 0: with step 32768 the first advance is one
      // source pixel, without it two.
      while (stopAtZero ? cnt < 0 : cnt <= 0) {
        cnt += step;
        idx += dir;
      }
      idx = std::clamp<int64_t>(idx, 0, srcLen - 1);
    }
  }
  return out;
}

inline void RenderStretched(Canvas& out, const MEMIMG* dest, const MEMIMG* src, IntRect rc, int transFlag,
                            const MEMIMG* blend, const Settings& st, const uint8_t border[256]) {
  const int left = std::min(rc.left, rc.right), right = std::max(rc.left, rc.right);
  const int top = std::min(rc.top, rc.bottom), bottom = std::max(rc.top, rc.bottom);
  const int dirX = rc.left > rc.right ? -1 : 1, dirY = rc.top > rc.bottom ? -1 : 1;
  if (right == left || bottom == top) return;
  // A same-size, unmirrored rectangle is drawn as a plain blit, including its run path and gate.
  if (right - left == src->width && bottom - top == src->height && dirX == 1 && dirY == 1) {
    Render(out, dest, src, left, top, transFlag, blend, st, border);
    return;
  }
  if (Gated(dest, src, st)) return;
  const int cl = std::clamp(left, st.area.left, st.area.right), cr = std::clamp(right, st.area.left, st.area.right);
  const int ct = std::clamp(top, st.area.top, st.area.bottom), cb = std::clamp(bottom, st.area.top, st.area.bottom);
  if (cr <= cl || cb <= ct) return;
  const SrcKind sk = KindOf(src);
  const int mode = st.mode == 1 && st.p == 255 ? 0 : st.mode;
  const bool plainBright = (st.bright & 0xFFFFFF) == 0xFFFFFF;
  // Which counter rule applies is chosen from the source kind, tint, blend image and effective
  // mode.
  const bool stopAtZero = sk != kAlpha && plainBright && !blend && (mode == 0 || (mode == 3 && st.p == 255));
  // The skip is the clipped amount from the normalised rectangle's left or top edge, whatever the
  // drawing direction.
  const auto cols = StretchIndices(right - left, src->width, cl - left, cr - cl, dirX, stopAtZero);
  const auto rows = StretchIndices(bottom - top, src->height, ct - top, cb - ct, dirY, stopAtZero);
  for (int dy = ct; dy < cb; ++dy) {
    const int sy = rows[dy - ct];
    for (int dx = cl; dx < cr; ++dx) {
      const int sx = cols[dx - cl];
      const SrcPixel sp = ReadSource(src, sx, sy);
      if (SkippedByTransparency(src, sp, transFlag)) continue;
      const uint32_t v = Pixel(out.k32, sk, st, blend != nullptr, BlendWeight(blend, border, sx, sy), transFlag,
                               kStretch, 0, sp.col, sp.a, out.at(dx, dy));
      if (v != kSkip) out.at(dx, dy) = v;
    }
  }
}

// PaintMemImgRect, written out.
inline void Paint(Canvas& out, const IntRect* rect, uint32_t color, const Settings& st) {
  // A null rectangle fills the whole canvas, still clipped to the area.
  IntRect r = rect ? *rect : IntRect{0, 0, out.w, out.h};
  const int l = std::min(r.left, r.right), rr = std::max(r.left, r.right);
  const int t = std::min(r.top, r.bottom), b = std::max(r.top, r.bottom);
  const int cl = std::clamp(l, st.area.left, st.area.right), cr = std::clamp(rr, st.area.left, st.area.right);
  const int ct = std::clamp(t, st.area.top, st.area.bottom), cb = std::clamp(b, st.area.top, st.area.bottom);
  if (cr <= cl || cb <= ct) return;
  const bool k32 = out.k32;
  int c[3];
  Split(k32, color, c);
  if ((st.bright & 0xFFFFFF) != 0xFFFFFF) {
    const int bch[3] = {int(st.bright & 255), int((st.bright >> 8) & 255), int((st.bright >> 16) & 255)};
    // The fill's tint shifts by 8 instead of dividing by 255: channel 200 with factor 128 gives
    // 100; 32-bit colours keep their top byte.
    for (int i = 0; i < 3; ++i) c[i] = (c[i] * bch[i]) >> 8;
    color = k32 ? ((color & 0xFF000000) | Pack(true, c)) : Pack(false, c);
  }
  int mode = st.mode;
  const int p = st.p;
  if (!((mode >= 0 && mode <= 4) || mode == 10 || mode == 11)) return;
  // Unlike Gated, mode 3 with p = 0 draws nothing whatever the colour.
  if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return;
  if (mode == 1 && p == 255) mode = 0;
  for (int y = ct; y < cb; ++y)
    for (int x = cl; x < cr; ++x) {
      uint32_t& d = out.at(x, y);
      if (mode == 0) { d = k32 ? color : (color & 0xFFFF); continue; }
      int s[3];
      for (int i = 0; i < 3; ++i) s[i] = p * c[i] / 255;
      if (mode == 2) { d = k32 ? Add32(d, Pack(true, s), true) : Add16(d, Pack(false, s), true); continue; }
      if (mode == 3) { d = k32 ? Sub32(d, Pack(true, s)) : Sub16(d, Pack(false, s)); continue; }
      int dc[3], o[3];
      Split(k32, d, dc);
      for (int i = 0; i < 3; ++i) {
        const int w = Bits(k32, i), mx = (1 << w) - 1;
        int target;
        if (mode == 1) target = c[i];
        else if (mode == 10) target = mx - c[i];
        else if (mode == 11) target = (dc[i] * c[i]) >> w;
        else { o[i] = (dc[i] * c[i]) >> w; continue; }
        // 32-bit blends weigh by p / 256 against 256 - p: target 255 over 0 with p = 128 gives
        // (255 * 128) >> 8 = 127; 16-bit uses p / 255 and truncates.
        o[i] = k32 ? (target * p + dc[i] * (256 - p)) >> 8 : dc[i] + (target - dc[i]) * p / 255;
      }
      // The destination's top byte survives on 32-bit canvases.
      d = k32 ? ((d & 0xFF000000) | Pack(true, o)) : Pack(false, o);
    }
}

}  // namespace ref
