// The pixel loops of the blit kernels and the once-per-call choice of the
// variant that runs them. Internal to the kernels; the public entry points
// are in blit.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "tarvo/softrender/pixel_ops.h"
#include "tarvo/softrender/vector_rows.h"

// Everything a loop needs, set up once per call.
struct BlitJob {
  BlitContext ctx;
  const uint8_t* src;  // plain and run paths: first drawn pixel; stretched: the view's pixels
  int64_t srcPitch;
  const uint8_t* blend;  // same addressing as src, one byte per pixel; null without
  int64_t blendPitch;
  uint8_t* dst;  // first destination pixel drawn
  int64_t dstPitch;
  int w, h;               // destination pixels drawn
  const uint8_t* runs;    // run path: the store's run table
  // Stretched path: the source is walked by 16.16 error counters.
  int srcW, srcH;
  int dirX, dirY;
  int64_t stepX, stepY, cntX0, cntY0;
  int col0, row0;
};

// The variant's runtime description, from which the dispatch picks the
// instantiation.
struct BlitChoice {
  int kind;
  int src;
  int mode;  // 1 at p = 255 already made 0
  bool blend, bright, trans;
  int fast;
};

// --- loops -----------------------------------------------------------------

// RGB565 add or subtract of the source itself, two pixels per word; a pixel
// without a partner (the odd last one, or one beside a transparent pixel)
// takes the single-pixel form. `inOrder`: the source row may be the
// destination row itself (an image drawn onto itself); then each pixel's
// source is read after the pixel before it is written. A pair's first pixel
// comes out of the pair formula as out of the single one, so it is written
// alone before its partner is read.
template <class V>
inline void BlitPairRow(const BlitContext& k, const uint8_t* s, uint8_t* d, int w, bool inOrder) {
  auto colour = [&](int x) -> uint32_t {
    if constexpr (V::src == BlitSrcPalette) return LoadPixel16(k.palette + s[x] * 2);
    else return LoadPixel16(s + x * 2);
  };
  auto skipped = [&](int x) -> bool {
    if constexpr (!V::trans) return false;
    else if constexpr (V::src == BlitSrcPalette) return s[x] == (k.transparent & 0xFF);
    else return LoadPixel16(s + x * 2) == (k.transparent & 0xFFFF);
  };
  auto single = [&](int x) {
    const uint32_t dv = LoadPixel16(d + x * 2);
    StorePixel16(d + x * 2, V::mode == 2 ? PackedAdd16Fast(dv, colour(x)) : PackedSub16(dv, colour(x)));
  };
  int x = 0;
  if (inOrder) {
    for (; x < w; x += 2) {
      const bool t0 = skipped(x);
      const uint32_t c0 = colour(x), d0 = LoadPixel16(d + x * 2);
      if (!t0) single(x);
      if (x + 1 >= w || skipped(x + 1)) continue;
      if (t0) {
        single(x + 1);
      } else {
        const uint32_t pd = d0 | LoadPixel16(d + x * 2 + 2) << 16, ps = c0 | colour(x + 1) << 16;
        StorePixel16(d + x * 2 + 2, (V::mode == 2 ? PackedAdd16Pair(pd, ps) : PackedSub16Pair(pd, ps)) >> 16);
      }
    }
    return;
  }
  for (; x + 1 < w; x += 2) {
    const bool t0 = skipped(x), t1 = skipped(x + 1);
    if (!t0 && !t1) {
      const uint32_t pd = LoadPixel32(d + x * 2);
      const uint32_t ps = colour(x) | colour(x + 1) << 16;
      StorePixel32(d + x * 2, V::mode == 2 ? PackedAdd16Pair(pd, ps) : PackedSub16Pair(pd, ps));
    } else if (!t0) {
      single(x);
    } else if (!t1) {
      single(x + 1);
    }
  }
  if (x < w && !skipped(x)) single(x);
}

// Rows of whole 32-bit words where each new pixel depends only on the
// source and destination words. A pixel the transparency test skips keeps
// its destination word. The rows may share memory (an image drawn onto
// itself, where the whole-row forms do not go): each pixel reads its source
// after the pixels before it are written.
template <class Op>
inline void BlitWordRow32(const uint8_t* s, uint8_t* d, int w, bool trans, uint32_t key, Op op) {
  if (trans) {
    for (int x = 0; x < w; ++x) {
      const uint32_t sv = LoadPixel32(s + x * 4), dv = LoadPixel32(d + x * 4);
      StorePixel32(d + x * 4, sv == key ? dv : op(sv, dv));
    }
  } else {
    for (int x = 0; x < w; ++x) StorePixel32(d + x * 4, op(LoadPixel32(s + x * 4), LoadPixel32(d + x * 4)));
  }
}

// RGB565 sprites with alpha in mode 0 with the transparency test: alpha 255
// copies the colour, anything else is d + floor((c - d) * a / 256) per
// channel, which leaves alpha 0 unchanged; the form without branches
// vectorises. (32-bit sprites have their row in vector_rows.)
// Four pixels at a time in 16-bit lanes (compiler vector types, so the same
// source builds for any target).
using BlitVecU32 = uint32_t __attribute__((vector_size(16)));
using BlitVecU16 = uint16_t __attribute__((vector_size(16)));
using BlitVecU16x4 = uint16_t __attribute__((vector_size(8)));

inline BlitVecU32 BlitBlendLanes(BlitVecU32 s, BlitVecU32 d, BlitVecU16 a, BlitVecU16 ia) {
  // Two 8-bit (or narrower) values per lane pair: d * (256 - a) + s * a <= 65280.
  return reinterpret_cast<BlitVecU32>((reinterpret_cast<BlitVecU16>(d) * ia + reinterpret_cast<BlitVecU16>(s) * a) >> 8);
}

inline void BlitAlphaOverRow16(const uint8_t* __restrict s, uint8_t* __restrict d, int w) {
  int x = 0;
  for (; x + 4 <= w; x += 4) {
    BlitVecU32 sv;
    BlitVecU16x4 d16;
    std::memcpy(&sv, s + x * 4, 16);
    const uint32_t all = sv[0] & sv[1] & sv[2] & sv[3], any = sv[0] | sv[1] | sv[2] | sv[3];
    if ((any & 0xFF0000u) == 0) continue;
    if ((all & 0xFF0000u) == 0xFF0000u) {
      const BlitVecU16x4 colours = __builtin_convertvector(sv & 0xFFFF, BlitVecU16x4);
      std::memcpy(d + x * 2, &colours, 8);
      continue;
    }
    std::memcpy(&d16, d + x * 2, 8);
    const BlitVecU32 dv = __builtin_convertvector(d16, BlitVecU32);
    const BlitVecU32 a32 = (sv >> 16) & 0xFF;
    const BlitVecU16 a = reinterpret_cast<BlitVecU16>(a32 | a32 << 16);
    const BlitVecU16 ia = 256 - a;
    const BlitVecU32 c = sv & 0xFFFF;
    // Red in the low half of each lane, blue in the high half; green alone.
    const BlitVecU32 rb = BlitBlendLanes(c >> 11 | (c & 0x1F) << 16, dv >> 11 | (dv & 0x1F) << 16, a, ia);
    const BlitVecU32 g = BlitBlendLanes((c >> 5) & 0x3F, (dv >> 5) & 0x3F, a, ia) & 0xFFFF;
    const BlitVecU32 blended = (rb & 0x1F) << 11 | g << 5 | rb >> 16;
    const BlitVecU32 copy = reinterpret_cast<BlitVecU32>(a32 == 255);
    const BlitVecU16x4 out = __builtin_convertvector((c & copy) | (blended & ~copy), BlitVecU16x4);
    std::memcpy(d + x * 2, &out, 8);
  }
  for (; x < w; ++x) {
    const uint32_t sv = LoadPixel32(s + x * 4), dv = LoadPixel16(d + x * 2);
    const uint32_t a = (sv >> 16) & 0xFF, ia = 256 - a;
    const uint32_t r = (((dv & 0xF800u) * ia + (sv & 0xF800u) * a) >> 8) & 0xF800u;
    const uint32_t g = (((dv & 0x7E0u) * ia + (sv & 0x7E0u) * a) >> 8) & 0x7E0u;
    const uint32_t b = (((dv & 0x1Fu) * ia + (sv & 0x1Fu) * a) >> 8) & 0x1Fu;
    StorePixel16(d + x * 2, a == 255 ? sv : (r | g | b));
  }
}

// Whether a variant's plain-path rows have a word-wise form above.
template <class V>
constexpr bool kWordRow32 = V::k32 && V::src == BlitSrcDirect && V::path == BlitPathPlain &&
                            (V::fast == BlitFastAverage || V::fast == BlitFastFull);
template <class V>
constexpr bool kAlphaOverRow = V::src == BlitSrcAlpha && V::mode == 0 && !V::bright && !V::blend && V::trans &&
                               V::path == BlitPathPlain;

// Opaque sources drawn with a constant weight in modes 1, 2 and 3 (the
// parameter classes with formulas of their own excepted): whole rows in
// vector_rows. RGB565 mode 1 is the mix-table form of the plain path.
template <class V>
constexpr bool kWeightModes = V::src == BlitSrcDirect && !V::blend && !V::bright && V::fast == BlitFastNone &&
                              (V::mode == 1 || V::mode == 2 || V::mode == 3 || V::mode == 10 || V::mode == 11);
template <class V>
constexpr bool kWeightRow = kWeightModes<V> && V::path == BlitPathPlain;
// 32-bit sprites with alpha in mode 1.
template <class V>
constexpr bool kAlphaBlendRow = V::k32 && V::src == BlitSrcAlpha && V::mode == 1 && !V::bright && !V::blend &&
                                V::path == BlitPathPlain;

// One row of a constant-weight variant (kWeightModes) from its row function.
template <class V>
inline void WeightRow(const BlitContext& k, const uint8_t* s, uint8_t* d, int w) {
  const bool trans = V::trans;
  if constexpr (V::k32 && V::mode == 1) BlendRow32(s, d, w, k.p, trans, k.transparent);
  else if constexpr (V::k32 && V::mode == 10) InvertedBlendRow32(s, d, w, k.p, trans, k.transparent);
  else if constexpr (V::k32 && V::mode == 11) ProductBlendRow32(s, d, w, k.p, trans, k.transparent);
  else if constexpr (V::k32) ScaledAddRow32(s, d, w, k.p, V::mode == 3, trans, k.transparent);
  else if constexpr (V::mode == 1) MixRow16(s, d, w, k.p, trans, k.transparent);
  else if constexpr (V::mode == 10) InvertedBlendRow16(s, d, w, k.p, trans, k.transparent);
  else if constexpr (V::mode == 11) ProductBlendRow16(s, d, w, k.p, trans, k.transparent);
  else ScaledAddRow16(s, d, w, k.p, V::mode == 3, trans, k.transparent);
}

// Whether the call's source rows and destination rows share memory (an
// image drawn onto itself). Whole-row forms read a block of source pixels
// before they write any; such calls keep to the pixel-by-pixel loops, in
// which every pixel, copies included, reads its source after the pixels
// before it are written.
inline bool BlitRowsOverlap(const BlitJob& j, int srcBpp, int dstBpp) {
  const auto lo = [](const uint8_t* base, int64_t pitch, int h) {
    return reinterpret_cast<uintptr_t>(pitch < 0 ? base + pitch * (h - 1) : base);
  };
  const auto hi = [](const uint8_t* base, int64_t pitch, int h, int rowBytes) {
    return reinterpret_cast<uintptr_t>((pitch < 0 ? base : base + pitch * (h - 1)) + rowBytes);
  };
  const uintptr_t s0 = lo(j.src, j.srcPitch, j.h), s1 = hi(j.src, j.srcPitch, j.h, j.w * srcBpp);
  const uintptr_t d0 = lo(j.dst, j.dstPitch, j.h), d1 = hi(j.dst, j.dstPitch, j.h, j.w * dstBpp);
  return s0 < d1 && d0 < s1;
}

template <class V>
void BlitPlainRows(const BlitJob& j) {
  constexpr bool kCopy = V::plainCopy && V::src == BlitSrcDirect && !V::trans;
  bool wholeRows = false;
  if constexpr (kCopy || kWeightRow<V> || kAlphaOverRow<V> || kAlphaBlendRow<V> || kWordRow32<V> ||
                (!V::k32 && V::fast == BlitFastFull))
    wholeRows = !BlitRowsOverlap(j, V::srcBpp, V::dstBpp);
  for (int y = 0; y < j.h; ++y) {
    const uint8_t* s = j.src + y * j.srcPitch;
    const uint8_t* b = V::blend ? j.blend + y * j.blendPitch : nullptr;
    uint8_t* d = j.dst + y * j.dstPitch;
    if (kCopy && wholeRows) {
      CopyPixelRows(d, j.dstPitch, s, j.srcPitch, static_cast<size_t>(j.w) * V::dstBpp, j.h);
      return;
    } else if (kWeightRow<V> && wholeRows) {
      WeightRow<V>(j.ctx, s, d, j.w);
    } else if (kAlphaBlendRow<V> && wholeRows) {
      AlphaBlendRow32(s, d, j.w, j.ctx.p, V::trans);
    } else if constexpr (!V::k32 && V::fast == BlitFastFull) {
      BlitPairRow<V>(j.ctx, s, d, j.w, !wholeRows);
    } else if (kWordRow32<V> && wholeRows) {
      WordRows32(s, j.srcPitch, d, j.dstPitch, j.w, j.h,
                 V::fast == BlitFastAverage ? kWordAverage : (V::mode == 2 ? kWordAdd : kWordSub), V::trans,
                 j.ctx.transparent);
      return;
    } else if constexpr (kWordRow32<V>) {
      if constexpr (V::fast == BlitFastAverage) {
        BlitWordRow32(s, d, j.w, V::trans, j.ctx.transparent, [](uint32_t sv, uint32_t dv) { return Average32(sv, dv); });
      } else if constexpr (V::mode == 2) {
        BlitWordRow32(s, d, j.w, V::trans, j.ctx.transparent, [](uint32_t sv, uint32_t dv) { return PackedAdd32Fast(dv, sv); });
      } else {
        BlitWordRow32(s, d, j.w, V::trans, j.ctx.transparent, [](uint32_t sv, uint32_t dv) { return PackedSub32(dv, sv); });
      }
    } else if (kAlphaOverRow<V> && wholeRows) {
      if constexpr (V::k32) AlphaOverRow32(s, d, j.w);
      else BlitAlphaOverRow16(s, d, j.w);
    } else {
      for (int x = 0; x < j.w; ++x) {
        BlitPixel<V>(j.ctx, s + x * V::srcBpp, V::blend ? b + x : nullptr, d + x * V::dstBpp);
      }
    }
  }
}

// 32-bit sprites with alpha in mode 1 on the run path: opaque runs take the
// mode-1 row (weight p), partly transparent runs the alpha row without the
// opaque form (weight p * a), whatever alpha their pixels hold.
template <class V>
constexpr bool kAlphaBlendRuns = V::k32 && V::src == BlitSrcAlpha && V::mode == 1 && !V::bright && !V::blend;
// And in mode 0: opaque runs are copied, partly transparent runs weighed by
// their alpha (255 included).
template <class V>
constexpr bool kAlphaOverRuns = V::k32 && V::src == BlitSrcAlpha && V::mode == 0 && !V::bright && !V::blend;

template <class V>
void BlitRunRows(const BlitJob& j) {
  bool rowForms = false;
  if constexpr (kAlphaBlendRuns<V> || kAlphaOverRuns<V>) rowForms = !BlitRowsOverlap(j, V::srcBpp, V::dstBpp);
  const uint8_t* r = j.runs;
  for (int y = 0; y < j.h; ++y) {
    const uint8_t* s = j.src + y * j.srcPitch;
    const uint8_t* b = V::blend ? j.blend + y * j.blendPitch : nullptr;
    uint8_t* d = j.dst + y * j.dstPitch;
    int x = 0;
    for (;;) {
      const uint8_t run = *r++;
      if (run >= kMemImgRunEnd) break;
      int length = (run & 63) + 1;
      if (length > j.w - x) length = j.w - x;  // never past the row
      const int type = run >> 6;
      if (kAlphaBlendRuns<V> && rowForms && type != kMemImgRunTransparent) {
        if (type == kMemImgRunOpaque) BlendRow32(s + x * 4, d + x * 4, length, j.ctx.p, false, 0);
        else if (type == kMemImgRunAlpha) AlphaBlendRow32(s + x * 4, d + x * 4, length, j.ctx.p, false);
      } else if (kAlphaOverRuns<V> && rowForms && type != kMemImgRunTransparent) {
        if (type == kMemImgRunOpaque) std::memcpy(d + x * 4, s + x * 4, static_cast<size_t>(length) * 4);
        else if (type == kMemImgRunAlpha) AlphaWeighRow32(s + x * 4, d + x * 4, length);
      } else if (type == kMemImgRunOpaque) {
        for (int i = x; i < x + length; ++i) {
          BlitRunPixel<V, false>(j.ctx, s + i * V::srcBpp, V::blend ? b + i : nullptr, d + i * V::dstBpp);
        }
      } else if (type == kMemImgRunAlpha) {
        for (int i = x; i < x + length; ++i) {
          BlitRunPixel<V, true>(j.ctx, s + i * V::srcBpp, V::blend ? b + i : nullptr, d + i * V::dstBpp);
        }
      }
      x += length;
    }
  }
}

// Steps an axis's error counter past one destination pixel.
template <bool StopAtZero>
inline void StretchAdvance(int64_t& cnt, int& index, int64_t step, int dir, int last) {
  cnt -= 65536;
  if (cnt <= 0) {
    do {
      cnt += step;
      index += dir;
    } while (StopAtZero ? cnt < 0 : cnt <= 0);
    // Truncated steps over very long sources may run one pixel past.
    index = index < 0 ? 0 : (index > last ? last : index);
  }
}

template <class V>
void BlitStretchRows(const BlitJob& j) {
  // Plain copies and the full-strength subtract stop an advance on a counter
  // of exactly 0; every other variant goes on to the first positive value.
  constexpr bool stopAtZero = V::plainCopy || V::fast == BlitFastFull;
  // Every row reads the same columns: walk the column counter once per
  // stretch of up to kChunk destination columns, then draw those columns
  // of every row.
  constexpr int kChunk = 512;
  int cols[kChunk];
  // Whether the source rows lie wholly apart from the destination rows.
  const auto rowsApart = [&j] {
    const uintptr_t s0 = reinterpret_cast<uintptr_t>(j.src);
    const uintptr_t s1 = s0 + static_cast<uintptr_t>(j.srcPitch) * static_cast<uintptr_t>(j.srcH);
    const uintptr_t d0 = reinterpret_cast<uintptr_t>(j.dst);
    const uintptr_t d1 = d0 + static_cast<uintptr_t>(j.dstPitch) * static_cast<uintptr_t>(j.h);
    return j.srcPitch > 0 && j.dstPitch > 0 && (s1 <= d0 || d1 <= s0);
  };
  // A plain copy writes the same pixels for every destination row that
  // reads the same source row, so such a row is copied from the one above
  // (unless the source is the destination's own memory).
  constexpr bool kCopy = V::plainCopy && V::src == BlitSrcDirect && !V::trans;
  bool repeatRows = false;
  if constexpr (kCopy) repeatRows = rowsApart();
  // 32-bit constant-weight variants gather the columns of a source row
  // into a block and run the row form over it (the gathered block is kept
  // while destination rows read the same source row). The source is read
  // a row before it is drawn, so it must not be the destination's memory.
  constexpr bool kGather = V::k32 && kWeightModes<V>;
  bool gather = false;
  if constexpr (kGather) gather = rowsApart();
  alignas(32) uint8_t gathered[kGather ? kChunk * 4 : 4];
  int col = j.col0;
  int64_t cntX = j.cntX0;
  for (int x0 = 0; x0 < j.w; x0 += kChunk) {
    const int n = j.w - x0 < kChunk ? j.w - x0 : kChunk;
    for (int i = 0; i < n; ++i) {
      cols[i] = col;
      StretchAdvance<stopAtZero>(cntX, col, j.stepX, j.dirX, j.srcW - 1);
    }
    // Columns that read every source pixel twice in order (a doubled width)
    // are drawn by widening whole blocks of the source row.
    bool doubled = false;
    if constexpr (kCopy || kGather) {
      doubled = kCopy ? repeatRows : gather;
      for (int i = 0; i < n && doubled; ++i) doubled = cols[i] == cols[0] + (i >> 1);
    }
    int row = j.row0;
    int64_t cntY = j.cntY0;
    uint8_t* d = j.dst + static_cast<int64_t>(x0) * V::dstBpp;
    int lastRow = -1;
    for (int y = 0; y < j.h; ++y) {
      const uint8_t* s = j.src + row * j.srcPitch;
      const uint8_t* b = V::blend ? j.blend + row * j.blendPitch : nullptr;
      if (kCopy && repeatRows && row == lastRow) {
        CopyPixelRow(d, d - j.dstPitch, static_cast<size_t>(n) * V::dstBpp);
      } else if (kCopy && doubled) {
        lastRow = row;
        if constexpr (V::k32) DoubleRow32(d, s + cols[0] * 4, n);
        else DoubleRow16(d, s + cols[0] * 2, n);
      } else if constexpr (kCopy) {
        lastRow = row;
        for (int i = 0; i < n; ++i) {
          if constexpr (V::k32) StorePixel32(d + i * 4, LoadPixel32(s + cols[i] * 4));
          else StorePixel16(d + i * 2, LoadPixel16(s + cols[i] * 2));
        }
      } else {
        bool drawn = false;
        if constexpr (kGather) {
          if (gather) {
            if (row != lastRow) {
              lastRow = row;
              if (doubled) DoubleRow32(gathered, s + cols[0] * 4, n);
              else
                for (int i = 0; i < n; ++i) std::memcpy(gathered + i * 4, s + cols[i] * 4, 4);
            }
            WeightRow<V>(j.ctx, gathered, d, n);
            drawn = true;
          }
        }
        if (!drawn)
          for (int i = 0; i < n; ++i) {
            BlitPixel<V>(j.ctx, s + cols[i] * V::srcBpp, V::blend ? b + cols[i] : nullptr, d + i * V::dstBpp);
          }
      }
      d += j.dstPitch;
      StretchAdvance<stopAtZero>(cntY, row, j.stepY, j.dirY, j.srcH - 1);
    }
  }
}

// --- dispatch --------------------------------------------------------------

namespace blit_detail {

template <int Path, int Kind, int Src, int Mode, bool Blend, bool Bright, bool Trans, class Fn>
void PickFast(const BlitChoice& c, Fn& fn) {
  constexpr bool eligible = Src != BlitSrcAlpha && !Blend && !Bright;
  if constexpr (eligible && Path == BlitPathPlain && Mode == 1) {
    if (c.fast == BlitFastAverage) {
      fn.template operator()<BlitVariant<Kind, Src, Mode, Blend, Bright, Trans, Path, BlitFastAverage>>();
      return;
    }
  }
  if constexpr (eligible && ((Path == BlitPathPlain && (Mode == 2 || Mode == 3)) ||
                             (Path == BlitPathStretch && Mode == 3))) {
    if (c.fast == BlitFastFull) {
      fn.template operator()<BlitVariant<Kind, Src, Mode, Blend, Bright, Trans, Path, BlitFastFull>>();
      return;
    }
  }
  fn.template operator()<BlitVariant<Kind, Src, Mode, Blend, Bright, Trans, Path, BlitFastNone>>();
}

template <int Path, int Kind, int Src, int Mode, bool Blend, bool Bright, class Fn>
void PickTrans(const BlitChoice& c, Fn& fn) {
  // The run table itself says which pixels are transparent.
  if constexpr (Path == BlitPathRun) {
    PickFast<Path, Kind, Src, Mode, Blend, Bright, true>(c, fn);
  } else {
    if (c.trans) PickFast<Path, Kind, Src, Mode, Blend, Bright, true>(c, fn);
    else PickFast<Path, Kind, Src, Mode, Blend, Bright, false>(c, fn);
  }
}

template <int Path, int Kind, int Src, int Mode, bool Blend, class Fn>
void PickBright(const BlitChoice& c, Fn& fn) {
  if (c.bright) PickTrans<Path, Kind, Src, Mode, Blend, true>(c, fn);
  else PickTrans<Path, Kind, Src, Mode, Blend, false>(c, fn);
}

template <int Path, int Kind, int Src, int Mode, class Fn>
void PickBlend(const BlitChoice& c, Fn& fn) {
  if (c.blend) PickBright<Path, Kind, Src, Mode, true>(c, fn);
  else PickBright<Path, Kind, Src, Mode, false>(c, fn);
}

template <int Path, int Kind, int Src, class Fn>
void PickMode(const BlitChoice& c, Fn& fn) {
  switch (c.mode) {
    case 0: PickBlend<Path, Kind, Src, 0>(c, fn); break;
    case 1: PickBlend<Path, Kind, Src, 1>(c, fn); break;
    case 2: PickBlend<Path, Kind, Src, 2>(c, fn); break;
    case 3: PickBlend<Path, Kind, Src, 3>(c, fn); break;
    case 4: PickBlend<Path, Kind, Src, 4>(c, fn); break;
    case 10: PickBlend<Path, Kind, Src, 10>(c, fn); break;
    case 11: PickBlend<Path, Kind, Src, 11>(c, fn); break;
    default: break;
  }
}

template <int Path, int Kind, class Fn>
void PickSource(const BlitChoice& c, Fn& fn) {
  switch (c.src) {
    case BlitSrcPalette: PickMode<Path, Kind, BlitSrcPalette>(c, fn); break;
    case BlitSrcDirect: PickMode<Path, Kind, BlitSrcDirect>(c, fn); break;
    case BlitSrcAlpha: PickMode<Path, Kind, BlitSrcAlpha>(c, fn); break;
    default: break;
  }
}

}  // namespace blit_detail

// Calls fn.template operator()<V>() with the variant of `c` on path Path,
// for format kind Kind.
template <int Path, int Kind, class Fn>
void DispatchBlit(const BlitChoice& c, Fn&& fn) {
  blit_detail::PickSource<Path, Kind>(c, fn);
}

// One per path and format kind, each in its own source file.
void RunBlitPlain16(const BlitChoice& c, const BlitJob& j);
void RunBlitPlain32(const BlitChoice& c, const BlitJob& j);
void RunBlitRuns16(const BlitChoice& c, const BlitJob& j);
void RunBlitRuns32(const BlitChoice& c, const BlitJob& j);
void RunBlitStretch16(const BlitChoice& c, const BlitJob& j);
void RunBlitStretch32(const BlitChoice& c, const BlitJob& j);
