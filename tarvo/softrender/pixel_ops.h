// Pixel arithmetic shared by the software kernels (blits, fills, lines and
// triangles): pixel loads and stores, the packed saturating add and
// subtract, the averages, and the per-variant blit pixel operation.
//
// The packed forms are the kernels' own arithmetic, kept bit for bit: they
// work on all channels of a pixel at once and saturate through the carries,
// which makes a channel's lowest bit depend on its neighbour's.
#pragma once

#include <cstdint>
#include <cstring>

#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"

inline uint32_t LoadPixel32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t LoadPixel16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void StorePixel32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void StorePixel16(uint8_t* p, uint32_t v) {
  const uint16_t v16 = static_cast<uint16_t>(v);
  std::memcpy(p, &v16, 2);
}

// The packed forms are written once for a pixel word or for a vector of
// them (compiler vector types of 32-bit lanes), so the vector rows compute
// exactly what the single-pixel code does.
//
// 32-bit packed add of s (channels in bytes 0-2) to d; the fourth byte
// becomes red's carry.
template <class T>
inline T PackedAdd32Of(T d, T s) {
  const T t = (d & 0xFEFEFFu) + (s & 0xFEFEFFu);
  const T cy = t & 0x1010100u;
  return t | (cy - (cy >> 8)) | ((d | s) & 0x10100u);
}
// The same without the low-bit term (the full-strength fast path).
template <class T>
inline T PackedAdd32FastOf(T d, T s) {
  const T t = (d & 0xFEFEFFu) + (s & 0xFEFEFFu);
  const T cy = t & 0x1010100u;
  return t | (cy - (cy >> 8));
}
// 32-bit packed subtract; the fourth byte becomes 0.
template <class T>
inline T PackedSub32Of(T d, T s) {
  const T t = (d | 0x1010100u) - (s & 0xFEFEFFu);
  const T cy = t & 0x1010100u;
  return t & (cy - (cy >> 8));
}
// RGB565 packed add and subtract; results in the low 16 bits.
template <class T>
inline T PackedAdd16Of(T d, T s) {
  const T t = (d & 0xF7DFu) + (s & 0xF7DFu);
  const T cy = t & 0x10820u;
  return ((t & 0xFFFFu) | (cy - (cy >> 5)) | ((d | s) & 0x820u)) & 0xFFFFu;
}
template <class T>
inline T PackedAdd16FastOf(T d, T s) {
  const T t = (d & 0xF7DFu) + (s & 0xF7DFu);
  const T cy = t & 0x10820u;
  return ((t & 0xFFFFu) | (cy - (cy >> 5))) & 0xFFFFu;
}
template <class T>
inline T PackedSub16Of(T d, T s) {
  const T t = (d | 0x8210820u) - (s & 0xF7DFu);
  const T cy = t & 0x8210820u;
  return (t & 0xFFFFu) & (cy - (cy >> 5));
}
inline uint32_t PackedAdd32(uint32_t d, uint32_t s) { return PackedAdd32Of(d, s); }
inline uint32_t PackedAdd32Fast(uint32_t d, uint32_t s) { return PackedAdd32FastOf(d, s); }
inline uint32_t PackedSub32(uint32_t d, uint32_t s) { return PackedSub32Of(d, s); }
inline uint32_t PackedAdd16(uint32_t d, uint32_t s) { return PackedAdd16Of(d, s); }
inline uint32_t PackedAdd16Fast(uint32_t d, uint32_t s) { return PackedAdd16FastOf(d, s); }
inline uint32_t PackedSub16(uint32_t d, uint32_t s) { return PackedSub16Of(d, s); }
// Two RGB565 pixels in one word (first pixel in the low half). The second
// pixel's blue loses its lowest bit to the first pixel's red carry.
inline uint32_t PackedAdd16Pair(uint32_t d, uint32_t s) {
  const uint64_t sum = static_cast<uint64_t>(d & 0xF7DEF7DFu) + (s & 0xF7DEF7DFu);
  const uint32_t t = static_cast<uint32_t>(sum);
  const uint32_t c = static_cast<uint32_t>(sum >> 32);
  const uint32_t cy = t & 0x8210820u;
  return t | (cy - ((cy >> 5) | (c << 27)));
}
inline uint32_t PackedSub16Pair(uint32_t d, uint32_t s) {
  const uint32_t a = d | 0x8210820u;
  const uint32_t b = s & 0xF7DEF7DFu;
  const uint32_t t = a - b;
  const bool borrow = a < b;
  const uint32_t cy = t & 0x8210820u;
  return t & ((cy - (cy >> 5)) | (borrow ? 0u : 0xF8000000u));
}
inline uint32_t Average32(uint32_t s, uint32_t d) { return ((s >> 1) & 0x7F7F7Fu) + ((d >> 1) & 0x7F7F7Fu); }
inline uint32_t Average16(uint32_t s, uint32_t d) { return ((s >> 1) & 0x7BEFu) + ((d >> 1) & 0x7BEFu); }

// ---------------------------------------------------------------------------
// Blit variants. A variant is fixed for a whole call; every one is its own
// instantiation of the templates below, so the pixel loops test nothing but
// the transparency of each pixel.

enum BlitSourceKind : int { BlitSrcPalette = 0, BlitSrcDirect = 1, BlitSrcAlpha = 2 };
// Which kernel loop: the plain blit, the run-table blit, the stretched blit.
// Each keeps its own formula choices (fast paths exist only on the plain one).
enum BlitPath : int { BlitPathPlain = 0, BlitPathRun = 1, BlitPathStretch = 2 };
// Parameter classes with a formula of their own: mode 1 at p = 128 (the
// average) and modes 2 and 3 at p = 255 (the source itself).
enum BlitFast : int { BlitFastNone = 0, BlitFastAverage = 1, BlitFastFull = 2 };

template <int Kind, int Src, int Mode, bool Blend, bool Bright, bool Trans, int Path, int Fast>
struct BlitVariant {
  static constexpr int kind = Kind;
  static constexpr bool k32 = Kind == MemImgKind32;
  static constexpr int src = Src;
  static constexpr int mode = Mode;  // 0 (also 1 at p = 255), 1, 2, 3, 4, 10 or 11
  static constexpr bool blend = Blend;
  static constexpr bool bright = Bright;
  static constexpr bool trans = Trans;
  static constexpr int path = Path;
  static constexpr int fast = Fast;
  static constexpr int srcBpp = Src == BlitSrcPalette ? 1 : (Src == BlitSrcAlpha || Kind == MemImgKind32 ? 4 : 2);
  static constexpr int dstBpp = Kind == MemImgKind32 ? 4 : 2;
  // The plain copy: the source colour is stored as it is.
  static constexpr bool plainCopy = Mode == 0 && Src != BlitSrcAlpha && !Bright && !Blend;
};

// What a call reads besides the pixels, fixed for the call.
struct BlitContext {
  int p;
  const int32_t* product;    // product row p
  const int32_t* scale;      // scale row p, at difference 0
  const uint8_t* mix;        // mix block p >> 2
  const int32_t* bright[3];  // product rows of the bright blue, green, red
  const uint8_t* border;     // blend-image threshold table
  const uint8_t* palette;    // the call's palette copy
  uint32_t transparent;      // index, 16-bit colour or whole 32-bit pixel
};

namespace blit_detail {

template <bool K32>
inline void SplitChannels(uint32_t v, int c[3]) {
  if constexpr (K32) {
    c[0] = v & 0xFF;
    c[1] = (v >> 8) & 0xFF;
    c[2] = (v >> 16) & 0xFF;
  } else {
    c[0] = v & 0x1F;
    c[1] = (v >> 5) & 0x3F;
    c[2] = (v >> 11) & 0x1F;
  }
}
template <bool K32>
inline uint32_t PackChannels(const int c[3]) {
  if constexpr (K32) {
    return static_cast<uint32_t>(c[0] & 0xFF) | static_cast<uint32_t>(c[1] & 0xFF) << 8 |
           static_cast<uint32_t>(c[2] & 0xFF) << 16;
  } else {
    return static_cast<uint32_t>(c[0] & 0x1F) | static_cast<uint32_t>(c[1] & 0x3F) << 5 |
           static_cast<uint32_t>(c[2] & 0x1F) << 11;
  }
}
template <bool K32>
constexpr int ChannelBits(int i) {
  return K32 ? 8 : (i == 1 ? 6 : 5);
}
template <bool K32>
constexpr int ChannelMax(int i) {
  return (1 << ChannelBits<K32>(i)) - 1;
}

// d + floor(diff * f / 2^shift). 32-bit pixels form the product in 32-bit
// arithmetic: it may wrap with three factors, but the low byte of the
// result, the only part kept, is exact.
inline int Towards(int d, int diff, uint32_t f, int shift) {
  const int32_t prod = static_cast<int32_t>(static_cast<uint32_t>(diff) * f);
  return d + (prod >> shift);
}

}  // namespace blit_detail

// Draws one pixel of colour `col` (a 32-bit pixel, palette entry or 16-bit
// colour) onto `dst`. UseA: the source alpha `a` is a factor; `w` is the
// blend-image weight when the variant has a blend image.
template <class V, bool UseA>
inline void BlitApply(const BlitContext& k, uint32_t col, uint32_t a, uint32_t w, uint8_t* dst) {
  using namespace blit_detail;
  constexpr bool K32 = V::k32;
  constexpr int M = V::mode;
  const uint32_t d = K32 ? LoadPixel32(dst) : LoadPixel16(dst);

  if constexpr (M == 0 && !V::blend && !UseA && !V::bright) {
    if constexpr (K32) StorePixel32(dst, col);
    else StorePixel16(dst, col);
    return;
  } else if constexpr (V::fast == BlitFastAverage) {
    if constexpr (K32) StorePixel32(dst, Average32(col, d));
    else StorePixel16(dst, Average16(col, d));
    return;
  } else if constexpr (V::fast == BlitFastFull) {
    if constexpr (K32) StorePixel32(dst, M == 2 ? PackedAdd32Fast(d, col) : PackedSub32(d, col));
    else StorePixel16(dst, M == 2 ? PackedAdd16Fast(d, col) : PackedSub16(d, col));
    return;
  } else {
    int c[3], dc[3], out[3];
    SplitChannels<K32>(col, c);
    SplitChannels<K32>(d, dc);

    if constexpr (M == 2 || M == 3) {
      for (int i = 0; i < 3; ++i) {
        int cb = V::bright ? k.bright[i][c[i]] : c[i];
        if constexpr (K32) {
          if constexpr (!V::blend && !UseA) {
            out[i] = k.product[cb];
          } else {
            uint32_t f = static_cast<uint32_t>(cb) * static_cast<uint32_t>(k.p);
            int shift = 8;
            if constexpr (V::blend) f *= w, shift += 8;
            if constexpr (UseA) f *= a, shift += 8;
            out[i] = static_cast<int>(f >> shift);
          }
        } else {
          int x;
          if constexpr (!V::blend && !UseA) x = cb;
          else if constexpr (V::blend && !UseA) x = static_cast<int>((cb * w) >> 8);
          else if constexpr (!V::blend && UseA) x = V::bright ? k.bright[i][(c[i] * a) >> 8] : static_cast<int>((c[i] * a) >> 8);
          else x = static_cast<int>((cb * w * a) >> 16);
          out[i] = k.product[x];
        }
      }
      const uint32_t s = PackChannels<K32>(out);
      if constexpr (K32) StorePixel32(dst, M == 2 ? PackedAdd32(d, s) : PackedSub32(d, s));
      else StorePixel16(dst, M == 2 ? PackedAdd16(d, s) : PackedSub16(d, s));
      return;
    } else {
      constexpr bool hasP = M == 1 || M == 10 || M == 11;
      uint32_t f = 1;
      int shift = 0;
      if constexpr (hasP) f *= static_cast<uint32_t>(k.p), shift += 8;
      if constexpr (V::blend) f *= w, shift += 8;
      if constexpr (UseA) f *= a, shift += 8;
      // RGB565 without alpha and blend image weighs by p through the tables.
      constexpr bool tables = !K32 && V::src != BlitSrcAlpha && !V::blend;
      for (int i = 0; i < 3; ++i) {
        int ci = c[i];
        if constexpr (M == 10) ci = ChannelMax<K32>(i) - ci;
        if constexpr (V::bright) ci = k.bright[i][ci];
        const int di = dc[i];
        if constexpr (M == 0) {
          out[i] = shift == 0 ? ci : Towards(di, ci - di, f, shift);
        } else if constexpr (M == 1 || M == 10) {
          if constexpr (tables && M == 1 && V::path == BlitPathPlain && !V::bright) {
            out[i] = k.mix[ci * 64 + di];
          } else if constexpr (tables) {
            out[i] = di + k.scale[ci - di];
          } else {
            out[i] = Towards(di, ci - di, f, shift);
          }
        } else if constexpr (M == 11) {
          const int m = (di * ci) >> ChannelBits<K32>(i);
          if constexpr (tables) out[i] = di + k.scale[m - di];
          else out[i] = Towards(di, m - di, f, shift);
        } else {  // mode 4
          out[i] = static_cast<int>((static_cast<uint32_t>(ci) * static_cast<uint32_t>(di) * f) >>
                                    (ChannelBits<K32>(i) + shift));
        }
      }
      if constexpr (K32) StorePixel32(dst, (d & 0xFF000000u) | PackChannels<K32>(out));
      else StorePixel16(dst, PackChannels<K32>(out));
    }
  }
}

// One source pixel through the variant's transparency handling.
template <class V>
inline void BlitPixel(const BlitContext& k, const uint8_t* s, const uint8_t* b, uint8_t* dst) {
  const uint32_t w = V::blend ? k.border[*b] : 0;
  if constexpr (V::src == BlitSrcPalette) {
    const uint32_t index = *s;
    if (V::trans && index == (k.transparent & 0xFF)) return;
    const uint32_t col = V::k32 ? LoadPixel32(k.palette + index * 4) : LoadPixel16(k.palette + index * 2);
    BlitApply<V, false>(k, col, 0, w, dst);
  } else if constexpr (V::src == BlitSrcDirect) {
    const uint32_t col = V::k32 ? LoadPixel32(s) : LoadPixel16(s);
    if (V::trans && col == (V::k32 ? k.transparent : (k.transparent & 0xFFFF))) return;
    BlitApply<V, false>(k, col, 0, w, dst);
  } else {
    const uint32_t word = LoadPixel32(s);
    const uint32_t col = V::k32 ? word : (word & 0xFFFF);
    const uint32_t a = V::k32 ? (word >> 24) : ((word >> 16) & 0xFF);
    if constexpr (V::trans) {
      if (a == 255) {
        BlitApply<V, false>(k, col, 0, w, dst);
        return;
      }
      constexpr bool skipZero = V::mode <= 3 || (!V::k32 && V::mode == 10);
      if (skipZero && a == 0) return;
      BlitApply<V, true>(k, col, a, w, dst);
    } else if constexpr (V::path == BlitPathPlain && V::mode == 0 && !V::bright && !V::blend) {
      BlitApply<V, false>(k, col, 0, w, dst);  // the whole pixel is copied
    } else {
      BlitApply<V, true>(k, col, a, w, dst);
    }
  }
}

// A run-table pixel: opaque runs draw without the alpha factor, partly
// transparent runs with it.
template <class V, bool AlphaRun>
inline void BlitRunPixel(const BlitContext& k, const uint8_t* s, const uint8_t* b, uint8_t* dst) {
  const uint32_t w = V::blend ? k.border[*b] : 0;
  if constexpr (V::src == BlitSrcPalette) {
    const uint32_t index = *s;
    const uint32_t col = V::k32 ? LoadPixel32(k.palette + index * 4) : LoadPixel16(k.palette + index * 2);
    BlitApply<V, false>(k, col, 0, w, dst);
  } else if constexpr (V::src == BlitSrcDirect) {
    BlitApply<V, false>(k, V::k32 ? LoadPixel32(s) : LoadPixel16(s), 0, w, dst);
  } else {
    const uint32_t word = LoadPixel32(s);
    const uint32_t col = V::k32 ? word : (word & 0xFFFF);
    if constexpr (AlphaRun) {
      BlitApply<V, true>(k, col, V::k32 ? (word >> 24) : ((word >> 16) & 0xFF), w, dst);
    } else {
      BlitApply<V, false>(k, col, 0, w, dst);
    }
  }
}
