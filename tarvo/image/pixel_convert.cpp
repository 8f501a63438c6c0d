// ConvertPixelRect: the one converter of pixel rectangles between colour
// formats. Special cases first (palette remaps and copies, same-format copies,
// colour keys, the fixed conversions between the common formats), then the
// general rule that reads every format through its masks and shifts.
#include "tarvo/image/pixel_convert.h"

#include "tarvo/core/geometry.h"

#include <cstring>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Assembles 1 to 4 bytes little-endian into one value; any other width reads as 0.
inline u32 LoadValue(const u8* p, int bytes) {
  switch (bytes) {
    case 1: return p[0];
    case 2: return p[0] | (u32{p[1]} << 8);
    case 3: return p[0] | (u32{p[1]} << 8) | (u32{p[2]} << 16);
    case 4: return p[0] | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24);
    default: return 0;
  }
}

// Writes the low `bytes` bytes of v little-endian, never more than 4.
inline void StoreValue(u8* p, int bytes, u32 v) {
  for (int i = 0; i < bytes && i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Palette entries are 4 bytes each, with blue, green and red in bytes 0-2 (as case 1 reads them),
// so the loaded value is laid out as 0x..RRGGBB. The index is masked to 8 bits, so any value stays
// inside the 256 entries.
inline u32 PaletteEntry(const ColorFormat* f, u32 index) {
  return LoadValue(&f->palette[(index & 0xFF) * 4], 4);
}

bool HasMasks(const ColorFormat* f, int depth, u32 r, u32 g, u32 b) {
  return f->bitDepth == depth && f->redMask == r && f->greenMask == g && f->blueMask == b;
}
bool Is565(const ColorFormat* f) { return HasMasks(f, 16, 0xF800, 0x7E0, 0x1F) && !f->alphaMask; }
bool IsX555(const ColorFormat* f) { return HasMasks(f, 16, 0x7C00, 0x3E0, 0x1F) && !f->alphaMask; }
bool IsA555(const ColorFormat* f) {
  return HasMasks(f, 16, 0x7C00, 0x3E0, 0x1F) && f->alphaMask == 0x8000;
}
bool Is24(const ColorFormat* f) { return HasMasks(f, 24, 0xFF0000, 0xFF00, 0xFF); }
bool Is32(const ColorFormat* f) { return HasMasks(f, 32, 0xFF0000, 0xFF00, 0xFF); }
bool IsArgb8(const ColorFormat* f) { return Is32(f) && f->alphaMask == 0xFF000000; }
// Any 1-byte format is treated as palettized.
bool IsPal(const ColorFormat* f) { return f->bytesPerPixel == 1; }

// A field of width s widened or narrowed to width d.
inline u32 ScaleField(u32 field, int s, int d) {
  // Narrowing drops low bits, and a drop of 32 or more gives 0 so the shift stays defined.
  // Widening shifts left and fills the new low bits in proportion: 5 to 8 bits turns 31 into 248 +
  // 31*7/31 = 255, and 16 into 128 + 112/31 = 131.
  if (s == d) return field;
  if (s > d) return s - d >= 32 ? 0 : field >> (s - d);
  if (s == 0) return 0;
  u64 f = field;
  return static_cast<u32>((f << (d - s)) + f * ((u64{1} << (d - s)) - 1) / ((u64{1} << s) - 1));
}

// Keeps the top 5 bits of each channel of 0x00RRGGBB. For example, 0xFF8040 gives red 31, green 16
// and blue 8, which is 0x7E08.
inline u32 Rgb555(u32 c) { return ((c >> 9) & 0x7C00) | ((c >> 6) & 0x3E0) | ((c >> 3) & 0x1F); }
// Moves each 565 field to the top of its byte in 0x00RRGGBB and leaves the low bits zero, so
// 0xFFFF becomes 0xF8FCF8.
inline u32 Expand565(u32 v) { return ((v & 0x1F) << 3) | ((v & 0x7E0) << 5) | ((v & 0xF800) << 8); }
// (v & 0xFFC0) >> 1 keeps red and the top five green bits one place lower, dropping green's lowest
// bit; blue is unchanged.
inline u32 Narrow565To555(u32 v) { return ((v & 0xFFC0) >> 1) | (v & 0x1F); }

// Walks the rectangle pixel by pixel, without mirroring; `convert` maps a
// source value (for palettized sources the index) to the destination value.
template <int SrcBytes, int DstBytes, class Convert>
void ConvertLoop(u8* dst, int dstPitch, int dstX, int dstY, const u8* src, int srcPitch,
                 const IntRect& r, Convert convert) {
  int width = r.right - r.left;
  for (int y = 0; y < r.bottom - r.top; ++y) {
    // Row offsets are computed in long long so that a large pitch times a row number cannot
    // overflow int.
    const u8* s = src + static_cast<long long>(r.top + y) * srcPitch +
                  static_cast<long long>(r.left) * SrcBytes;
    u8* d = dst + static_cast<long long>(dstY + y) * dstPitch + static_cast<long long>(dstX) * DstBytes;
    for (int x = 0; x < width; ++x, s += SrcBytes, d += DstBytes) {
      u32 v = convert(LoadValue(s, SrcBytes));
      if constexpr (DstBytes == 2) {
        d[0] = static_cast<u8>(v);
        d[1] = static_cast<u8>(v >> 8);
      } else if constexpr (DstBytes == 4) {
        std::memcpy(d, &v, 4);  // little-endian host
      } else {
        StoreValue(d, DstBytes, v);
      }
    }
  }
}

// A palettized source through a 256-entry table of destination values.
template <int DstBytes>
void PaletteLoop(u8* dst, int dstPitch, int dstX, int dstY, const u8* src, int srcPitch,
                 const IntRect& r, const u32* table) {
  // The source is one byte per pixel, so every index hits one of the 256 table entries.
  ConvertLoop<1, DstBytes>(dst, dstPitch, dstX, dstY, src, srcPitch, r,
                           [table](u32 index) { return table[index]; });
}

struct Areas {
  u8* dst;
  int dstPitch;
  const u8* src;
  int srcPitch;
  int dstX, dstY;
  IntRect r;
};

// The fixed conversions; false when the pair of formats has none.
bool RunFixedConversion(const Areas& a, const ColorFormat* df, const ColorFormat* sf,
                        bool transToAlpha, u32 transColor, bool useAlpha) {
  // Builds one destination value per palette entry. A 16-bit destination uses the 2-byte loop and
  // every other destination the 4-byte loop; the callers pass only 16- and 32-bit formats.
  auto palette = [&](auto entryToValue) {
    u32 table[256];
    for (u32 i = 0; i < 256; ++i) table[i] = entryToValue(PaletteEntry(sf, i));
    if (df->bitDepth == 16) {
      PaletteLoop<2>(a.dst, a.dstPitch, a.dstX, a.dstY, a.src, a.srcPitch, a.r, table);
    } else {
      PaletteLoop<4>(a.dst, a.dstPitch, a.dstX, a.dstY, a.src, a.srcPitch, a.r, table);
    }
    return true;
  };
  // A lambda with template parameters, called as run.template operator()<S, D> to fix the byte
  // widths.
  auto run = [&]<int S, int D>(auto convert) {
    ConvertLoop<S, D>(a.dst, a.dstPitch, a.dstX, a.dstY, a.src, a.srcPitch, a.r, convert);
    return true;
  };
  u32 key = transColor & 0xFFFFFF;
  // The key reduced to 555 precision, the same as Rgb555(key): 0xFF00FF becomes 0x7C1F.
  u32 key555 = ((key >> 16 & 0xF8) << 7) | ((key >> 8 & 0xF8) << 2) | ((key & 0xFF) >> 3);

  // Without a colour key, destinations with a top bit or top byte get it fully set (0x8000 or
  // 0xFF000000).
  if (!transToAlpha) {
    if (IsPal(sf)) {
      if (Is565(df)) {
        return palette([](u32 e) {
          // Takes the top 5, 6 and 5 bits of red, green and blue, so 0xFF8040 becomes 0xF800 |
          // 0x400 | 8 = 0xFC08.
          return ((e >> 8) & 0xF800) | ((e >> 5) & 0x7E0) | ((e >> 3) & 0x1F);
        });
      }
      if (IsX555(df)) return palette([](u32 e) { return Rgb555(e) | 0x8000; });
      if (Is32(df) && df->alphaMask == 0) return palette([](u32 e) { return e | 0xFF000000; });
      return false;
    }
    if (Is24(sf)) {
      if (Is565(df)) {
        return run.template operator()<3, 2>([](u32 v) {
          return ((v >> 19 & 0x1F) << 11) | ((v >> 10 & 0x3F) << 5) | ((v & 0xFF) >> 3);
        });
      }
      if (IsX555(df)) return run.template operator()<3, 2>([](u32 v) { return Rgb555(v) | 0x8000; });
      if (Is32(df)) return run.template operator()<3, 4>([](u32 v) { return v | 0xFF000000; });
      return false;
    }
    if (Is32(sf) && sf->alphaMask == 0 && !useAlpha && Is565(df)) {
      return run.template operator()<4, 2>([](u32 v) {
        return ((v >> 8) & 0xF800) | ((v >> 5) & 0x7E0) | ((v & 0xF8) >> 3);
      });
    }
    if (Is565(sf) && !useAlpha) {
      if (Is24(df) && df->alphaMask == 0) return run.template operator()<2, 3>(Expand565);
      if (Is32(df) && df->alphaMask == 0) return run.template operator()<2, 4>(Expand565);
      if (IsX555(df)) return run.template operator()<2, 2>(Narrow565To555);
      return false;
    }
    if (IsX555(sf) && !useAlpha && Is565(df)) {
      // Red and green move up one place; v & 0x3F keeps blue and bit 5, so the new lowest green
      // bit repeats the old lowest green bit.
      return run.template operator()<2, 2>([](u32 v) { return ((v & 0x7FE0) << 1) | (v & 0x3F); });
    }
    return false;
  }

  // With a colour key, alpha is set only where the 24-bit colour differs from the key.
  if (IsPal(sf)) {
    if (IsA555(df)) {
      return palette([key](u32 e) { return Rgb555(e) | ((e & 0xFFFFFF) != key ? 0x8000 : 0); });
    }
    if (IsArgb8(df)) {
      return palette([key](u32 e) { return e | ((e & 0xFFFFFF) != key ? 0xFF000000 : 0); });
    }
    return false;
  }
  if (Is24(sf)) {
    if (IsA555(df)) {
      return run.template operator()<3, 2>(
          [key](u32 v) { return Rgb555(v) | (v != key ? 0x8000 : 0); });
    }
    if (IsArgb8(df)) {
      return run.template operator()<3, 4>(
          [key](u32 v) { return v | (v != key ? 0xFF000000 : 0); });
    }
    return false;
  }
  // 565 pixels are compared at 555 precision, so colours that differ only in green's lowest bit
  // also match the key. Other destinations fall through to false.
  if (Is565(sf)) {
    if (IsA555(df)) {
      return run.template operator()<2, 2>([key555](u32 v) {
        u32 c = Narrow565To555(v);
        return c | (c != key555 ? 0x8000 : 0);
      });
    }
    if (IsArgb8(df)) {
      return run.template operator()<2, 4>([key555](u32 v) {
        return Expand565(v) | (Narrow565To555(v) != key555 ? 0xFF000000 : 0);
      });
    }
  }
  return false;
}

// Ordered-dither thresholds 0 to 15, each used once, read at (x & 3) + 4 * (y & 3).
const int kDitherMatrix[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

struct ChannelDesc {
  u32 srcMask;  // unused by the dither: it reads the source value directly
  int srcShift, srcWidth;
  u32 dstMask;
  int dstShift, dstWidth;
};

}  // namespace

// The numbered cases are tried in order and the first one that matches does all the work. The
// result is 0, or -1 for an empty rectangle, or the highest index for a plain index copy.
int ConvertPixelRect(void* dstPixels, int dstPitch, const ColorFormat* dstFormat,
                     const void* srcPixels, int srcPitch, const ColorFormat* srcFormat,
                     const void* alphaPixels, int alphaPitch, const ColorFormat* alphaFormat,
                     int dstX, int dstY, const IntRect* srcRect, int mirror, int transToAlpha,
                     u32 transColor, int ditherMode, int zeroColor, int redToAlpha, int skip,
                     int paletteRemap) {
  const ColorFormat* df = dstFormat;
  const ColorFormat* sf = srcFormat;
  // A zeroed format stands in when there is no alpha format, so af's widths and byte count read as
  // 0.
  static const ColorFormat kNoFormat{};
  const ColorFormat* af = alphaFormat ? alphaFormat : &kNoFormat;
  u8* dst = static_cast<u8*>(dstPixels);
  const u8* src = static_cast<const u8*>(srcPixels);
  const u8* alpha = static_cast<const u8*>(alphaPixels);

  bool dstHasAlpha = df->alphaWidth != 0;
  bool srcHasAlpha = sf->alphaWidth != 0;
  // An alpha picture supplies alpha only when the destination has alpha and the source has none of
  // its own.
  bool useAlpha = dstHasAlpha && (alpha != nullptr || srcHasAlpha);
  bool alphaFromImage = dstHasAlpha && alpha != nullptr && !srcHasAlpha;
  // A colour key into alpha is dropped when real alpha is available, when the destination has no
  // alpha, or when red supplies the alpha.
  if (useAlpha || !dstHasAlpha || redToAlpha) transToAlpha = 0;
  // A mirrored conversion never skips a colour key, so the later key-skipping cases only ever see
  // unmirrored input.
  if (mirror) skip = 0;

  IntRect r = *srcRect;
  int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return -1;

  int sb = sf->bytesPerPixel, db = df->bytesPerPixel, ab = af->bytesPerPixel;
  auto srcAt = [&](int x, int y) {
    return src + static_cast<long long>(r.top + y) * srcPitch +
           static_cast<long long>(r.left + x) * sb;
  };
  auto dstAt = [&](int x, int y) {
    return dst + static_cast<long long>(dstY + y) * dstPitch + static_cast<long long>(dstX + x) * db;
  };
  // Mirroring only moves columns: with width 4, column 0 is written to column 3.
  auto dstColumn = [&](int x) { return mirror ? width - 1 - x : x; };

  // 1. Indexes into a different palette: nearest colour of the new palette.
  if (paletteRemap && sb == 1 && db == 1 && !mirror &&
      std::memcmp(sf->palette, df->palette, sizeof(sf->palette)) != 0) {
    u8 table[256];
    for (int i = 0; i < 256; ++i) {
      const u8* e = &sf->palette[i * 4];
      // Case 1 runs only when the palettes differ byte for byte. Each source entry is encoded in
      // the new palette once, with alpha 0, and then pixels map through that table.
      table[i] = static_cast<u8>(EncodeColorForFormat(df, e[2], e[1], e[0], 0));
    }
    for (int y = 0; y < height; ++y) {
      const u8* s = srcAt(0, y);
      u8* d = dstAt(0, y);
      for (int x = 0; x < width; ++x) d[x] = table[s[x]];
    }
    return 0;
  }

  // 2. Colours into a palette: the nearest entry, compared at 8-bit scale.
  if (db == 1 && sb != 1 && !redToAlpha && !mirror) {
    for (int y = 0; y < height; ++y) {
      const u8* s = srcAt(0, y);
      u8* d = dstAt(0, y);
      for (int x = 0; x < width; ++x, s += sb) {
        int cr, cg, cb, ca;
        // Case 2 decodes every pixel to channels and encodes it again in the palette format; it
        // runs only without mirroring or red-to-alpha.
        DecodeColorForFormat(sf, LoadValue(s, sb), &cr, &cg, &cb, &ca);
        d[x] = static_cast<u8>(EncodeColorForFormat(df, cr, cg, cb, ca));
      }
    }
    return 0;
  }

  // 3. Plain index copy; the caller learns the highest index used.
  if (db == 1 && sb == 1 && !zeroColor && !skip && !redToAlpha && !mirror) {
    int highest = 0;
    for (int y = 0; y < height; ++y) {
      const u8* s = srcAt(0, y);
      std::memcpy(dstAt(0, y), s, static_cast<size_t>(width));
      for (int x = 0; x < width; ++x) highest = s[x] > highest ? s[x] : highest;
    }
    // The highest index used in the copied rectangle, 0 to 255. A rectangle of all zeros also
    // returns 0.
    return highest;
  }

  // 4. Same format: raw copy, optionally mirrored or skipping a colour key.
  if (!transToAlpha && !alphaFromImage && !zeroColor && !redToAlpha &&
      sf->bitDepth == df->bitDepth && sf->redMask == df->redMask &&
      sf->greenMask == df->greenMask && sf->blueMask == df->blueMask &&
      sf->alphaMask == df->alphaMask && sb == db) {
    if (!mirror && !skip) {
      for (int y = 0; y < height; ++y)
        std::memcpy(dstAt(0, y), srcAt(0, y), static_cast<size_t>(width) * sb);
      return 0;
    }
    // The key is masked to the pixel width: 2-byte pixels compare with transColor & 0xFFFF. 4-byte
    // pixels use it whole, which keeps the shift below 32.
    u32 key = sb >= 4 ? transColor : transColor & ((1u << (8 * sb)) - 1);
    for (int y = 0; y < height; ++y) {
      const u8* s = srcAt(0, y);
      for (int x = 0; x < width; ++x, s += sb) {
        // A keyed pixel leaves the destination pixel as it was.
        if (skip && LoadValue(s, sb) == key) continue;
        std::memcpy(dstAt(dstColumn(x), y), s, static_cast<size_t>(sb));
      }
    }
    return 0;
  }

  // 5. Colour key from 32-bit colour into ARGB8.
  if (skip && !transToAlpha && !zeroColor && !redToAlpha && IsArgb8(df) && Is32(sf) &&
      !srcHasAlpha) {
    u32 key = transColor & 0xFFFFFF;
    for (int y = 0; y < height; ++y) {
      const u8* s = srcAt(0, y);
      u8* d = dstAt(0, y);
      for (int x = 0; x < width; ++x, s += 4, d += 4) {
        u32 v = LoadValue(s, 4);
        // Only the colour bits are compared. Keyed pixels are left untouched, and all others are
        // written with alpha forced to 0xFF.
        if ((v & 0xFFFFFF) == key) continue;
        StoreValue(d, 4, v | 0xFF000000);
      }
    }
    return 0;
  }

  // 6. Colour key into alpha between formats of the same colour layout.
  if (!skip && transToAlpha && dstHasAlpha && sf->bitDepth == df->bitDepth &&
      sf->redMask == df->redMask && sf->greenMask == df->greenMask &&
      sf->blueMask == df->blueMask && !zeroColor && !redToAlpha && sb == db) {
    u32 key = EncodeColorForFormat(df, (transColor >> 16) & 0xFF, (transColor >> 8) & 0xFF,
                                   transColor & 0xFF, 255);
    // The key is encoded with full alpha, so 4-byte source pixels get every bit outside the colour
    // masks set before the comparison. A match clears the destination alpha; every other pixel
    // gets it set.
    u32 outside = ~(df->redMask | df->greenMask | df->blueMask);
    for (int y = 0; y < height; ++y) {
      const u8* s = srcAt(0, y);
      for (int x = 0; x < width; ++x, s += sb) {
        u32 v = LoadValue(s, sb);
        if (sb == 4) v |= outside;
        v = v == key ? v & ~df->alphaMask : v | df->alphaMask;
        StoreValue(dstAt(dstColumn(x), y), db, v);
      }
    }
    return 0;
  }

  // 7. Fixed conversions between the common formats.
  if (!ditherMode && !zeroColor && !redToAlpha && !mirror && !skip && alpha == nullptr) {
    Areas areas{dst, dstPitch, src, srcPitch, dstX, dstY, r};
    // When no fixed conversion fits this pair of formats, control falls through to the general
    // rule.
    if (RunFixedConversion(areas, df, sf, transToAlpha != 0, transColor, useAlpha)) return 0;
  }

  // 8. The general rule.
  bool srcPal = sb == 1;
  u32 srcMasks = sf->redMask | sf->greenMask | sf->blueMask | sf->alphaMask;
  // The skip key is limited to the source depth and, for non-palettized sources, to its channel
  // bits, so unused bits cannot stop a match.
  u32 skipKey = transColor & ColorDepthMask(sf->bitDepth);
  if (!srcPal) skipKey &= srcMasks;

  u32 keyR = 0, keyG = 0, keyB = 0;
  // The key is turned into source channel values, going through the palette entry for palettized
  // sources, so the comparison below works at source precision.
  if (transToAlpha) {
    u32 k = EncodeColorForFormat(sf, (transColor >> 16) & 0xFF, (transColor >> 8) & 0xFF,
                                 transColor & 0xFF, 255);
    if (srcPal) k = PaletteEntry(sf, k);
    keyR = (k & sf->redMask) >> sf->redShift;
    keyG = (k & sf->greenMask) >> sf->greenShift;
    keyB = (k & sf->blueMask) >> sf->blueShift;
  }
  // The largest alpha value, for example 0xFF000000 >> 24 = 0xFF.
  u32 fullAlpha = dstHasAlpha ? df->alphaMask >> df->alphaShift : 0;
  // Only the red and green widths, plus the alpha picture's width against the destination alpha,
  // decide scaling. When it is false, every channel passes unscaled.
  bool scaling = sf->redWidth != df->redWidth || sf->greenWidth != df->greenWidth ||
                 (alphaFromImage && af->redWidth != df->alphaWidth);

  // Dither descriptions: red, green, blue, alpha. The alpha's dropped bits
  // come from the alpha picture when it supplies the alpha.
  ChannelDesc ch[4] = {
      {sf->redMask, sf->redShift, sf->redWidth, df->redMask, df->redShift, df->redWidth},
      {sf->greenMask, sf->greenShift, sf->greenWidth, df->greenMask, df->greenShift,
       df->greenWidth},
      {sf->blueMask, sf->blueShift, sf->blueWidth, df->blueMask, df->blueShift, df->blueWidth},
      {sf->alphaMask, sf->alphaShift, sf->alphaWidth, df->alphaMask, df->alphaShift,
       df->alphaWidth},
  };
  if (alphaFromImage) {
    // The alpha picture's red channel is the alpha value.
    ch[3].srcShift = af->redShift;
    ch[3].srcWidth = af->redWidth;
  }
  bool dither = scaling && (ditherMode == kDitherOrdered || ditherMode == kDitherRunning);
  // The running error of each channel is carried across the whole rectangle and is not reset per
  // row.
  u64 errorSum[4] = {0, 0, 0, 0};

  for (int y = 0; y < height; ++y) {
    const u8* s = srcAt(0, y);
    const u8* as = alpha ? alpha + static_cast<long long>(r.top + y) * alphaPitch +
                               static_cast<long long>(r.left) * ab
                         : nullptr;
    for (int x = 0; x < width; ++x, s += sb) {
      u32 v = LoadValue(s, sb);
      if (srcPal) v = PaletteEntry(sf, v);
      u32 av = 0;
      if (alphaFromImage) {
        av = LoadValue(as + static_cast<long long>(x) * ab, ab);
        // A 1-byte alpha picture is read through its palette.
        if (ab == 1) av = PaletteEntry(af, av);
      }
      // Skipped pixels leave the destination untouched.
      if (skip && (srcPal ? v : (v & srcMasks)) == skipKey) continue;

      u32 cr = (v & sf->redMask) >> sf->redShift;
      u32 cg = (v & sf->greenMask) >> sf->greenShift;
      u32 cb = (v & sf->blueMask) >> sf->blueShift;
      u32 ca;
      int alphaFrom;
      // Alpha comes from the first that applies: the colour key, the alpha picture, full alpha
      // when the source has none, zero when the destination has none, otherwise the source's own
      // alpha. alphaFrom records its width for scaling.
      if (transToAlpha) {
        ca = (cr == keyR && cg == keyG && cb == keyB) ? 0 : fullAlpha;
        alphaFrom = df->alphaWidth;
      } else if (alphaFromImage) {
        ca = (av & af->redMask) >> af->redShift;
        alphaFrom = af->redWidth;
      } else if (!srcHasAlpha) {
        ca = fullAlpha;
        alphaFrom = df->alphaWidth;
      } else if (!dstHasAlpha) {
        ca = 0;
        alphaFrom = 0;
      } else {
        ca = (v & sf->alphaMask) >> sf->alphaShift;
        alphaFrom = sf->alphaWidth;
      }
      // Red-to-alpha overrides the choice above and copies red at full destination width.
      if (redToAlpha && !transToAlpha) {
        ca = cr;
        alphaFrom = df->alphaWidth;
      }
      if (scaling) {
        cr = ScaleField(cr, sf->redWidth, df->redWidth);
        cg = ScaleField(cg, sf->greenWidth, df->greenWidth);
        cb = ScaleField(cb, sf->blueWidth, df->blueWidth);
        ca = ScaleField(ca, alphaFrom, df->alphaWidth);
      }
      // Zero-colour keeps only the alpha.
      if (zeroColor) cr = cg = cb = 0;
      if (!dstHasAlpha) ca = 0;  // nowhere to put it: keep it out of the colour bits
      u32 value = (cb << df->blueShift) | (cg << df->greenShift) | (cr << df->redShift) |
                  (ca << df->alphaShift);

      if (dither) {
        u32 out = 0;
        for (int c = 0; c < 4; ++c) {
          const ChannelDesc& d = ch[c];
          u64 part = value & d.dstMask;
          // n is the number of source bits this channel loses. They are read in their source
          // position, from the alpha picture for alpha that came from it.
          int n = d.srcWidth - d.dstWidth;
          if (n > 0 && d.dstMask != 0 && n < 32) {
            u32 bits = (c == 3 && alphaFromImage) ? av : v;
            u64 dropMask = ((u64{1} << n) - 1) << d.srcShift;
            u64 dropped = bits & dropMask;
            bool up;
            if (ditherMode == kDitherOrdered) {
              int i = (x & 3) + 4 * (y & 3);
              // Example, 8 to 5 bits: n = 3 and matrix value 8 give a threshold of 4 << srcShift,
              // so dropped bits worth 5 round up and bits worth 4 do not.
              u64 threshold = (((u64{1} << n) * kDitherMatrix[i]) >> 4) << d.srcShift;
              up = dropped > threshold;
            } else {
              // Running mode adds the dropped bits to the error. Once the sum passes the drop mask
              // it rounds up and keeps only the low part as carry.
              errorSum[c] += dropped;
              up = errorSum[c] > dropMask;
              if (up) errorSum[c] &= dropMask;
            }
            if (up) part += u64{1} << d.dstShift;
          }
          // Rounding up from the top value would carry into the next channel: 565 red 0xF800 +
          // 0x800 = 0x10000, which is clamped back to 0xF800.
          if (part > d.dstMask) part = d.dstMask;
          out |= static_cast<u32>(part);
        }
        value = out;
      }

      u8* d = dstAt(dstColumn(x), y);
      if (db == 2 || db == 4) {
        // 2- and 4-byte destinations also get the format's unused bits set.
        StoreValue(d, db, value | df->unusedMask);
      } else {
        StoreValue(d, db, value);
      }
    }
  }
  return 0;
}
