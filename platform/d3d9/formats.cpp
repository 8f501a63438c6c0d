// Format table and row conversions of the software device.
#include "d3d9/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform::d3d9 {
namespace {

// Entries are scanned in order by FindFormat, so each format must appear once. For block formats
// the bit count is bits per texel (4 for DXT1, 8 for DXT2 to DXT5) and the next number is bytes
// per 4x4 block; RowBytes uses only that block size for them. For every other class that number is
// 0, and RowBytes uses the bit count per texel.
constexpr FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, FormatClass::kColor, 32, 0, true, true, false},
    {D3DFMT_X8R8G8B8, FormatClass::kColor, 32, 0, false, true, false},
    {D3DFMT_R8G8B8, FormatClass::kColor, 24, 0, false, false, false},
    {D3DFMT_R5G6B5, FormatClass::kColor, 16, 0, false, true, false},
    {D3DFMT_X1R5G5B5, FormatClass::kColor, 16, 0, false, true, false},
    {D3DFMT_A1R5G5B5, FormatClass::kColor, 16, 0, true, true, false},
    {D3DFMT_A4R4G4B4, FormatClass::kColor, 16, 0, true, true, false},
    {D3DFMT_X4R4G4B4, FormatClass::kColor, 16, 0, false, true, false},
    {D3DFMT_R3G3B2, FormatClass::kColor, 8, 0, false, false, false},
    {D3DFMT_A8, FormatClass::kColor, 8, 0, true, false, false},
    {D3DFMT_A8R3G3B2, FormatClass::kColor, 16, 0, true, false, false},
    {D3DFMT_A2B10G10R10, FormatClass::kColor, 32, 0, true, true, false},
    {D3DFMT_A8B8G8R8, FormatClass::kColor, 32, 0, true, true, false},
    {D3DFMT_X8B8G8R8, FormatClass::kColor, 32, 0, false, true, false},
    {D3DFMT_A2R10G10B10, FormatClass::kColor, 32, 0, true, true, false},
    {D3DFMT_G16R16, FormatClass::kColor, 32, 0, false, true, false},
    {D3DFMT_A16B16G16R16, FormatClass::kColor, 64, 0, true, true, false},
    {D3DFMT_L8, FormatClass::kColor, 8, 0, false, false, false},
    {D3DFMT_A8L8, FormatClass::kColor, 16, 0, true, false, false},
    {D3DFMT_A4L4, FormatClass::kColor, 8, 0, true, false, false},
    {D3DFMT_L16, FormatClass::kColor, 16, 0, false, false, false},
    {D3DFMT_R16F, FormatClass::kColor, 16, 0, false, true, false},
    {D3DFMT_G16R16F, FormatClass::kColor, 32, 0, false, true, false},
    {D3DFMT_A16B16G16R16F, FormatClass::kColor, 64, 0, true, true, false},
    {D3DFMT_R32F, FormatClass::kColor, 32, 0, false, true, false},
    {D3DFMT_G32R32F, FormatClass::kColor, 64, 0, false, true, false},
    {D3DFMT_A32B32G32R32F, FormatClass::kColor, 128, 0, true, true, false},
    {D3DFMT_DXT1, FormatClass::kBlock, 4, 8, true, false, false},
    {D3DFMT_DXT2, FormatClass::kBlock, 8, 16, true, false, false},
    {D3DFMT_DXT3, FormatClass::kBlock, 8, 16, true, false, false},
    {D3DFMT_DXT4, FormatClass::kBlock, 8, 16, true, false, false},
    {D3DFMT_DXT5, FormatClass::kBlock, 8, 16, true, false, false},
    {D3DFMT_D16_LOCKABLE, FormatClass::kDepth, 16, 0, false, false, false},
    {D3DFMT_D16, FormatClass::kDepth, 16, 0, false, false, false},
    {D3DFMT_D15S1, FormatClass::kDepth, 16, 0, false, false, true},
    {D3DFMT_D24S8, FormatClass::kDepth, 32, 0, false, false, true},
    {D3DFMT_D24X8, FormatClass::kDepth, 32, 0, false, false, false},
    {D3DFMT_D24X4S4, FormatClass::kDepth, 32, 0, false, false, true},
    {D3DFMT_D24FS8, FormatClass::kDepth, 32, 0, false, false, true},
    {D3DFMT_D32, FormatClass::kDepth, 32, 0, false, false, false},
    {D3DFMT_D32F_LOCKABLE, FormatClass::kDepth, 32, 0, false, false, false},
    {D3DFMT_INDEX16, FormatClass::kIndex, 16, 0, false, false, false},
    {D3DFMT_INDEX32, FormatClass::kIndex, 32, 0, false, false, false},
};

// Each argument is expected in 0..255; nothing is masked, so a larger value spills into the next
// field up.
inline std::uint32_t Pack(int a, int r, int g, int b) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(r) << 16) |
         (static_cast<std::uint32_t>(g) << 8) | static_cast<std::uint32_t>(b);
}
// For 5 bits the divisor is 31: v = 16 gives (4080 + 15) / 31 = 132, v = 31 gives 255 and v = 0
// gives 0. bits must be 1..31.
inline int Expand(unsigned v, int bits) {  // n-bit value to 0..255 by rounding
  unsigned maxv = (1u << bits) - 1;
  return static_cast<int>((v * 255 + maxv / 2) / maxv);
}
// Inverse of Expand for 5 bits: 132 gives (4092 + 127) / 255 = 16 and 255 gives 31, so a 5-bit
// value survives Expand then Reduce. c must not be negative.
inline unsigned Reduce(int c, int bits) {  // 0..255 to n bits by rounding
  unsigned maxv = (1u << bits) - 1;
  return (static_cast<unsigned>(c) * maxv + 127) / 255;
}
inline int ToByte(float f) {
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  return static_cast<int>(f * 255.0f + 0.5f);
}

// A zero exponent field is subnormal, m * 2^-24. Otherwise the value is (m + 1024) * 2^(e - 25),
// that is (1 + m / 1024) * 2^(e - 15). Example: 0x3C00 has e = 15 and m = 0, giving 1024 * 2^-10 =
// 1.0.
float HalfToFloat(std::uint16_t h) {
  int s = (h >> 15) & 1, e = (h >> 10) & 31, m = h & 1023;
  float v;
  if (e == 0)
    v = std::ldexp(static_cast<float>(m), -24);
  else if (e == 31)
    v = m ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(m + 1024), e - 25);
  return s ? -v : v;
}
std::uint16_t FloatToHalf(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  std::uint32_t sign = (x >> 16) & 0x8000;
  // Rebias from float's 127 to half's 15. Example: 1.0f has exponent field 127, so e = 15 and the
  // result is 0x3C00.
  int e = static_cast<int>((x >> 23) & 255) - 127 + 15;
  std::uint32_t m = x & 0x7fffff;
  // Too large for a half: infinity with the sign kept. A float NaN or infinity also lands here,
  // because its exponent field 255 gives e = 143, and the mantissa is dropped.
  if (e >= 31) return static_cast<std::uint16_t>(sign | 0x7c00);
  // The result is a half subnormal or zero. Float zero has e = -112 and returns a signed zero on
  // the next line.
  if (e <= 0) {
    if (e < -10) return static_cast<std::uint16_t>(sign);
    // Adds the implicit leading one, then shifts into place. The second term adds the first
    // dropped bit, so a tie rounds up in magnitude.
    m |= 0x800000;
    return static_cast<std::uint16_t>(sign | ((m >> (14 - e)) + ((m >> (13 - e)) & 1)));
  }
  std::uint32_t h = sign | (static_cast<std::uint32_t>(e) << 10) | (m >> 13);
  // Adds the first dropped mantissa bit. A carry out of the mantissa moves into the exponent, so a
  // value just below 2^16 can round up to infinity.
  return static_cast<std::uint16_t>(h + ((m >> 12) & 1));
}

// The same rounding as Expand and Reduce, looked up: rows of 16-bit pixels
// are converted for every span drawn on a 16-bit target and every present.
struct ChannelTables {
  // Each entry holds a channel already expanded to 0..255 and shifted to its ARGB position, so
  // decoding a texel is three lookups ORed together.
  std::uint32_t r5[32], g6[64], b5[32];        // 5:6:5 fields to their place in ARGB
  // Red keeps bit 16 as in r5; green sits at bit 8. Blue of both layouts uses b5.
  std::uint32_t r5x[32], g5x[32];              // 5:5:5 fields likewise
  // Filled with Reduce, so encoding through these tables matches the non-table path.
  std::uint16_t to5[256], to6[256];            // 0..255 to 5 and 6 bits
  // Values come only from Expand and Reduce, so the lookup paths and the arithmetic paths give the
  // same results.
  ChannelTables() {
    for (unsigned v = 0; v < 32; ++v) {
      r5[v] = static_cast<std::uint32_t>(Expand(v, 5)) << 16, b5[v] = static_cast<std::uint32_t>(Expand(v, 5));
      r5x[v] = r5[v], g5x[v] = static_cast<std::uint32_t>(Expand(v, 5)) << 8;
    }
    for (unsigned v = 0; v < 64; ++v) g6[v] = static_cast<std::uint32_t>(Expand(v, 6)) << 8;
    for (int c = 0; c < 256; ++c) {
      to5[c] = static_cast<std::uint16_t>(Reduce(c, 5));
      to6[c] = static_cast<std::uint16_t>(Reduce(c, 6));
    }
  }
};
// Built once on the first call. C++ makes the initialization of a function-local static
// thread-safe.
const ChannelTables& Tables() {
  static const ChannelTables t;
  return t;
}

// memcpy allows unaligned source bytes without breaking aliasing rules; the value is read in
// native byte order.
template <typename T>
T Load(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(std::uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Fields from the top bit down: red in bits 15-11, green in 10-5, blue in 4-0.
void DecodeColor565(std::uint16_t c, int& r, int& g, int& b) {
  r = Expand(c >> 11, 5);
  g = Expand((c >> 5) & 63, 6);
  b = Expand(c & 31, 5);
}

// Decodes one 4x4 block into 16 ARGB texels in row-major order. A DXT1 block is 8 colour bytes.
// The other formats put 8 alpha bytes first and the colour half after them.
void DecodeBlock(D3DFORMAT format, const std::uint8_t* blk, std::uint32_t out[16]) {
  const std::uint8_t* colorBlock = format == D3DFMT_DXT1 ? blk : blk + 8;
  std::uint16_t c0 = Load<std::uint16_t>(colorBlock), c1 = Load<std::uint16_t>(colorBlock + 2);
  int r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  DecodeColor565(c0, r[0], g[0], b[0]);
  DecodeColor565(c1, r[1], g[1], b[1]);
  // Non-DXT1 formats always use four colours. DXT1 uses four only when c0 > c1 as unsigned 16-bit
  // values; otherwise it uses three colours plus transparent black.
  if (format != D3DFMT_DXT1 || c0 > c1) {
    // Index 2 is two thirds of the way toward c0 and index 3 is two thirds toward c1, each rounded
    // by adding 1 before dividing by 3.
    r[2] = (2 * r[0] + r[1] + 1) / 3, g[2] = (2 * g[0] + g[1] + 1) / 3, b[2] = (2 * b[0] + b[1] + 1) / 3;
    r[3] = (r[0] + 2 * r[1] + 1) / 3, g[3] = (g[0] + 2 * g[1] + 1) / 3, b[3] = (b[0] + 2 * b[1] + 1) / 3;
  } else {
    r[2] = (r[0] + r[1] + 1) / 2, g[2] = (g[0] + g[1] + 1) / 2, b[2] = (b[0] + b[1] + 1) / 2;
    // In three-colour mode index 3 is black with zero alpha.
    r[3] = g[3] = b[3] = 0;
    a[3] = 0;
  }
  // Two index bits per texel, texel 0 in the lowest bits.
  std::uint32_t bits = Load<std::uint32_t>(colorBlock + 4);
  int alpha[16];
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    // Explicit 4-bit alpha, low nibble first, two texels per byte; multiplying by 17 maps 15 to
    // 255. DXT2 is decoded exactly as DXT3.
    for (int i = 0; i < 16; ++i) alpha[i] = ((blk[i / 2] >> ((i & 1) * 4)) & 15) * 17;
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    int a0 = blk[0], a1 = blk[1], tab[8] = {a0, a1};
    // With a0 > a1 there are six interpolated values. Example: a0 = 255 and a1 = 0 give tab[2] =
    // (6 * 255 + 3) / 7 = 219.
    if (a0 > a1) {
      for (int i = 1; i < 7; ++i) tab[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
    } else {
      // Otherwise there are four interpolated values, and the last two entries are fixed at 0 and
      // 255.
      for (int i = 1; i < 5; ++i) tab[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
      tab[6] = 0, tab[7] = 255;
    }
    std::uint64_t abits = 0;
    // Bytes 2-7 form a 48-bit little-endian field of sixteen 3-bit indices.
    for (int i = 0; i < 6; ++i) abits |= static_cast<std::uint64_t>(blk[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) alpha[i] = tab[(abits >> (3 * i)) & 7];
  } else {
    // -1 marks DXT1: the alpha then comes from the colour index (255, or 0 for index 3 in
    // three-colour mode).
    for (int i = 0; i < 16; ++i) alpha[i] = -1;
  }
  for (int i = 0; i < 16; ++i) {
    int idx = (bits >> (2 * i)) & 3;
    int al = alpha[i] < 0 ? a[idx] : alpha[i];
    out[i] = Pack(al, r[idx], g[idx], b[idx]);
  }
}

std::uint16_t To565(int r, int g, int b) {
  return static_cast<std::uint16_t>((Reduce(r, 5) << 11) | (Reduce(g, 6) << 5) | Reduce(b, 5));
}

// Encodes 16 ARGB texels into one block. The palette is built from the quantized end points
// exactly as DecodeBlock builds it, so each texel gets the index the decoder will reproduce most
// closely.
void EncodeBlock(D3DFORMAT format, const std::uint32_t px[16], std::uint8_t* blk) {
  // Colour end points: the darkest and brightest pixels by luminance.
  int lo = 0, hi = 0, lmin = 1 << 30, lmax = -1;
  bool transparent = false;
  for (int i = 0; i < 16; ++i) {
    int r = (px[i] >> 16) & 255, g = (px[i] >> 8) & 255, b = px[i] & 255;
    // For DXT1, a texel with alpha below 128 is left out of the end points and forces three-colour
    // mode. If all 16 are transparent, lo and hi stay 0 and texel 0 supplies both colours.
    if (format == D3DFMT_DXT1 && (px[i] >> 24) < 128) {
      transparent = true;
      continue;
    }
    // Luminance weights 3:6:1. Only the extremes are kept, and ties keep the first texel found.
    int l = r * 3 + g * 6 + b;
    if (l < lmin) lmin = l, lo = i;
    if (l > lmax) lmax = l, hi = i;
  }
  std::uint8_t* colorBlock = format == D3DFMT_DXT1 ? blk : blk + 8;
  auto rgb = [&](int i, int sh) { return static_cast<int>((px[i] >> sh) & 255); };
  std::uint16_t c0 = To565(rgb(hi, 16), rgb(hi, 8), rgb(hi, 0));
  std::uint16_t c1 = To565(rgb(lo, 16), rgb(lo, 8), rgb(lo, 0));
  bool threeColor = transparent;
  // The decoder reads DXT1 as four-colour only when c0 > c1, so the larger value goes first. The
  // other formats are swapped the same way.
  if (!threeColor && c0 < c1) std::swap(c0, c1);
  // Three-colour mode needs c0 <= c1.
  if (threeColor && c0 > c1) std::swap(c0, c1);
  if (!threeColor && c0 == c1 && format == D3DFMT_DXT1) {
    // Equal end points would select the three-colour mode; index 0 only.
  }
  Store<std::uint16_t>(colorBlock, c0);
  Store<std::uint16_t>(colorBlock + 2, c1);
  int pr[4], pg[4], pb[4];
  // The palette comes from the 5:6:5 values actually stored, not from the original texels, so
  // distances measure what will be decoded.
  DecodeColor565(c0, pr[0], pg[0], pb[0]);
  DecodeColor565(c1, pr[1], pg[1], pb[1]);
  int ncol = 4;
  // Covers both forced three-colour mode and the case of equal DXT1 end points, which the decoder
  // also reads as three colours. ncol = 3 keeps index 3, which decodes transparent, away from
  // opaque texels.
  if (threeColor || (format == D3DFMT_DXT1 && c0 <= c1)) {
    pr[2] = (pr[0] + pr[1] + 1) / 2, pg[2] = (pg[0] + pg[1] + 1) / 2, pb[2] = (pb[0] + pb[1] + 1) / 2;
    ncol = 3;
  } else {
    pr[2] = (2 * pr[0] + pr[1] + 1) / 3, pg[2] = (2 * pg[0] + pg[1] + 1) / 3, pb[2] = (2 * pb[0] + pb[1] + 1) / 3;
    pr[3] = (pr[0] + 2 * pr[1] + 1) / 3, pg[3] = (pg[0] + 2 * pg[1] + 1) / 3, pb[3] = (pb[0] + 2 * pb[1] + 1) / 3;
  }
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    if (format == D3DFMT_DXT1 && threeColor && (px[i] >> 24) < 128) {
      best = 3;
    } else {
      int bestd = 1 << 30;
      // A strict comparison, so a tie keeps the lower index.
      for (int k = 0; k < ncol; ++k) {
        int dr = rgb(i, 16) - pr[k], dg = rgb(i, 8) - pg[k], db = rgb(i, 0) - pb[k];
        int d = dr * dr + dg * dg + db * db;
        if (d < bestd) bestd = d, best = k;
      }
    }
    bits |= static_cast<std::uint32_t>(best) << (2 * i);
  }
  Store<std::uint32_t>(colorBlock + 4, bits);
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    // Cleared first because the nibbles are ORed in. Example: alpha 200 gives (200 * 15 + 127) /
    // 255 = 12.
    std::memset(blk, 0, 8);
    for (int i = 0; i < 16; ++i) blk[i / 2] |= static_cast<std::uint8_t>(Reduce(px[i] >> 24, 4) << ((i & 1) * 4));
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    int amin = 255, amax = 0;
    // blk[0] gets the maximum and blk[1] the minimum, so the decoder chooses its eight-value table
    // whenever they differ, and tab below matches that table.
    for (int i = 0; i < 16; ++i) amin = std::min<int>(amin, px[i] >> 24), amax = std::max<int>(amax, px[i] >> 24);
    int tab[8] = {amax, amin};
    for (int i = 1; i < 7; ++i) tab[i + 1] = ((7 - i) * amax + i * amin + 3) / 7;
    blk[0] = static_cast<std::uint8_t>(amax);
    blk[1] = static_cast<std::uint8_t>(amin);
    std::uint64_t abits = 0;
    for (int i = 0; i < 16; ++i) {
      int a = px[i] >> 24, best = 0, bestd = 1 << 30;
      // With equal alphas every texel equals tab[0], so only index 0 is tried. This avoids
      // depending on the decoder's other table.
      for (int k = 0; k < (amax > amin ? 8 : 1); ++k) {
        int d = std::abs(a - tab[k]);
        if (d < bestd) bestd = d, best = k;
      }
      abits |= static_cast<std::uint64_t>(best) << (3 * i);
    }
    // Writes the 48 index bits little-endian into bytes 2-7, the layout DecodeBlock reads.
    for (int i = 0; i < 6; ++i) blk[2 + i] = static_cast<std::uint8_t>(abits >> (8 * i));
  }
}

}  // namespace

// Linear scan; returns nullptr for any format missing from kFormats, which the callers below treat
// as unsupported.
const FormatInfo* FindFormat(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

bool IsBlockFormat(D3DFORMAT format) {
  const FormatInfo* f = FindFormat(format);
  return f && f->cls == FormatClass::kBlock;
}

bool IsDepthFormat(D3DFORMAT format) {
  const FormatInfo* f = FindFormat(format);
  return f && f->cls == FormatClass::kDepth;
}

// Block example: DXT1 at width 10 is (13 / 4) = 3 blocks of 8 bytes, 24 bytes. Otherwise the bits
// are rounded up to whole bytes: R8G8B8 at width 5 is 120 bits, 15 bytes. Unknown formats give 0.
std::size_t RowBytes(D3DFORMAT format, unsigned width) {
  const FormatInfo* f = FindFormat(format);
  if (!f) return 0;
  if (f->cls == FormatClass::kBlock) return static_cast<std::size_t>((width + 3) / 4) * f->blockBytes;
  return (static_cast<std::size_t>(width) * f->bits + 7) / 8;
}

// For block formats this counts rows of blocks: height 10 gives 3. Unknown formats count like
// plain rows.
unsigned ByteRows(D3DFORMAT format, unsigned height) {
  return IsBlockFormat(format) ? (height + 3) / 4 : height;
}

#if defined(__SSE2__)
namespace {
// Eight 16-bit texels at a time: each field expanded to 0..255 with the
// tables' rounding, round(v * 255 / max), as (v * 255 + max / 2) / max by a
// multiplication (exact for every 5- and 6-bit value), and the channels
// woven into ARGB. `kind` 0: 5:6:5; 1: X1R5G5B5; 2: A1R5G5B5. Returns how
// many texels it did (a multiple of eight).
__m128i Expand5x8(__m128i v) {  // (v * 255 + 15) / 31 = ((v * 255 + 15) * 4229) >> 17
  // v is at most 31, so v * 255 + 15 is at most 7920 and fits in 16 bits. mulhi keeps the top 16
  // bits of the product, and the shift by 1 completes the shift by 17.
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(255)), _mm_set1_epi16(15));
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(4229)), 1);
}
__m128i Expand6x8(__m128i v) {  // (v * 255 + 31) / 63 = ((v * 255 + 31) * 8323) >> 19
  // At most 63 * 255 + 31 = 16096, which fits in 16 bits; mulhi plus the shift by 3 gives the
  // shift by 19.
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(255)), _mm_set1_epi16(31));
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(8323)), 3);
}
// Handles floor(n / 8) * 8 texels. The caller converts the rest.
int Decode16Sse2(int kind, const std::uint8_t* s, std::uint32_t* d, int n) {
  const __m128i five = _mm_set1_epi16(31), byte = _mm_set1_epi16(255);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
    __m128i r, g, a;
    if (kind == 0) {
      // The shift leaves only 5 bits, so no mask is needed.
      r = Expand5x8(_mm_srli_epi16(c, 11));
      g = Expand6x8(_mm_and_si128(_mm_srli_epi16(c, 5), _mm_set1_epi16(63)));
      a = byte;
    } else {
      r = Expand5x8(_mm_and_si128(_mm_srli_epi16(c, 10), five));
      g = Expand5x8(_mm_and_si128(_mm_srli_epi16(c, 5), five));
      // The arithmetic shift turns bit 15 into all ones or all zeros per lane; the mask gives
      // alpha 255 or 0.
      a = kind == 1 ? byte : _mm_and_si128(_mm_srai_epi16(c, 15), byte);
    }
    const __m128i b = Expand5x8(_mm_and_si128(c, five));
    // Each texel's low word is g:b and its high word is a:r. Interleaving the words forms the
    // little-endian 32-bit value 0xAARRGGBB.
    const __m128i low = _mm_or_si128(_mm_slli_epi16(g, 8), b), high = _mm_or_si128(_mm_slli_epi16(a, 8), r);
    // unpacklo gives texels 0-3 and unpackhi gives texels 4-7.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_unpacklo_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 4), _mm_unpackhi_epi16(low, high));
  }
  return i;
}

#if defined(__GNUC__) && defined(__x86_64__)
// Set once during static initialization from a GCC builtin that queries the running CPU, so the
// AVX2 functions below run only when the processor has AVX2.
const bool kDecodeAvx2 = __builtin_cpu_supports("avx2");

// The same expansions, sixteen texels at a time.
__attribute__((target("avx2"))) __m256i Expand5x16(__m256i v) {
  // Same constants and bounds as Expand5x8, one 16-bit lane per texel.
  const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(255)), _mm256_set1_epi16(15));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(4229)), 1);
}
__attribute__((target("avx2"))) __m256i Expand6x16(__m256i v) {
  const __m256i x = _mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(255)), _mm256_set1_epi16(31));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(8323)), 3);
}
// Sixteen texels woven into ARGB: texels 0-7 in `lo`, 8-15 in `hi`.
template <int kKind>
__attribute__((target("avx2"))) inline void Texels16(__m256i c, __m256i* lo, __m256i* hi) {
  // kKind selects the layout at compile time, with the same meanings as kind in Decode16Sse2.
  const __m256i five = _mm256_set1_epi16(31), byte = _mm256_set1_epi16(255);
  __m256i r, g, a;
  if constexpr (kKind == 0) {
    r = Expand5x16(_mm256_srli_epi16(c, 11));
    g = Expand6x16(_mm256_and_si256(_mm256_srli_epi16(c, 5), _mm256_set1_epi16(63)));
    a = byte;
  } else {
    r = Expand5x16(_mm256_and_si256(_mm256_srli_epi16(c, 10), five));
    g = Expand5x16(_mm256_and_si256(_mm256_srli_epi16(c, 5), five));
    a = kKind == 1 ? byte : _mm256_and_si256(_mm256_srai_epi16(c, 15), byte);
  }
  const __m256i b = Expand5x16(_mm256_and_si256(c, five));
  const __m256i low = _mm256_or_si256(_mm256_slli_epi16(g, 8), b), high = _mm256_or_si256(_mm256_slli_epi16(a, 8), r);
  // The unpacks work within each half: texels 0-3 and 8-11, then 4-7 and
  // 12-15; the halves are put back in order.
  const __m256i first = _mm256_unpacklo_epi16(low, high), second = _mm256_unpackhi_epi16(low, high);
  *lo = _mm256_permute2x128_si256(first, second, 0x20);
  *hi = _mm256_permute2x128_si256(first, second, 0x31);
}
// Decode16Sse2 over the rows of a rectangle, sixteen texels at a time and
// then eight, the kind fixed; returns how many texels of each row it did
// (a multiple of eight).
template <int kKind>
__attribute__((target("avx2"))) int Decode16RectAvx2(const std::uint8_t* src, std::size_t srcPitch, std::uint32_t* dst,
                                                     std::size_t dstPitch, int w, int h) {
  // srcPitch is in bytes because src is a byte pointer. dstPitch is in 32-bit texels because dst
  // is a uint32_t pointer.
  __m256i lo, hi;
  // Example: w = 27 gives sixteens = 16 and eights = 24, leaving 3 texels per row to the caller.
  const int sixteens = w & ~15, eights = w & ~7;
  for (int y = 0; y < h; ++y, src += srcPitch, dst += dstPitch) {
    for (int i = 0; i < sixteens; i += 16) {
      Texels16<kKind>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i)), &lo, &hi);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), lo);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), hi);
    }
    if (eights > sixteens) {
      // Eight more: the upper half of the vector is not stored.
      const __m256i c = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * sixteens)));
      Texels16<kKind>(c, &lo, &hi);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + sixteens), lo);
    }
  }
  // Returned even when h is 0, since it depends only on w.
  return eights;
}
#endif

// The vector part of a rectangle of 16-bit texels: the count of texels of
// each row done (the same for every row).
int Decode16RectVector(int kind, const std::uint8_t* src, std::size_t srcPitch, std::uint32_t* dst,
                       std::size_t dstPitch, int w, int h) {
#if defined(__GNUC__) && defined(__x86_64__)
  // One CPU test per call rather than per row; the kind is bound to a template instance.
  if (kDecodeAvx2) {
    return kind == 0   ? Decode16RectAvx2<0>(src, srcPitch, dst, dstPitch, w, h)
           : kind == 1 ? Decode16RectAvx2<1>(src, srcPitch, dst, dstPitch, w, h)
                       : Decode16RectAvx2<2>(src, srcPitch, dst, dstPitch, w, h);
  }
#endif
  // Each row returns the same count for the same w, so the last value stands. With h == 0 it is 0.
  int done = 0;
  for (int y = 0; y < h; ++y, src += srcPitch, dst += dstPitch) done = Decode16Sse2(kind, src, dst, w);
  return done;
}
}  // namespace
#endif

// srcPitch is in bytes and dstPitch in 32-bit texels. Each row of w texels is converted to ARGB.
void DecodeRect(D3DFORMAT format, const std::uint8_t* src, std::size_t srcPitch, std::uint32_t* dst,
                std::size_t dstPitch, int w, int h) {
#if defined(__SSE2__)
  if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
    // Small rectangles (a glyph's cell) cost their rows' calls more than
    // their texels: one loop, the last texels of each row by the tables.
    const int kind = format == D3DFMT_R5G6B5 ? 0 : (format == D3DFMT_X1R5G5B5 ? 1 : 2);
    const ChannelTables& t = Tables();
    // Vector part first. The loop below re-walks every row for the tail texels, starting at the
    // same count in each row.
    const int done = Decode16RectVector(kind, src, srcPitch, dst, dstPitch, w, h);
    // Returns early when w is a multiple of eight.
    if (done == w) return;
    for (int y = 0; y < h; ++y, src += srcPitch, dst += dstPitch) {
      for (int i = done; i < w; ++i) {
        const unsigned c = Load<std::uint16_t>(src + 2 * i);
        if (kind == 0) {
          dst[i] = 0xff000000u | t.r5[c >> 11] | t.g6[(c >> 5) & 63] | t.b5[c & 31];
        } else {
          // The X1 layout always gives alpha 255; for A1, bit 15 chooses 255 or 0.
          const std::uint32_t a = (kind == 1 || (c >> 15)) ? 0xff000000u : 0u;
          dst[i] = a | t.r5x[(c >> 10) & 31] | t.g5x[(c >> 5) & 31] | t.b5[c & 31];
        }
      }
    }
    return;
  }
#endif
  // Other formats, and every format when SSE2 is not available, go one row at a time through
  // DecodeRow.
  for (int y = 0; y < h; ++y, src += srcPitch, dst += dstPitch) DecodeRow(format, src, dst, w);
}

void DecodeRow(D3DFORMAT format, const std::uint8_t* s, std::uint32_t* d, int n) {
#if defined(__SSE2__)
  // Short rows skip the vector call. Pitches of 0 with a height of 1 make the rectangle routine do
  // exactly this row.
  if (n >= 8 && (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5)) {
    const int kind = format == D3DFMT_R5G6B5 ? 0 : (format == D3DFMT_X1R5G5B5 ? 1 : 2);
    const int done = Decode16RectVector(kind, s, 0, d, 0, n, 1);
    // Moves past the vector part, so the switch below converts only the remaining texels; for
    // these formats that is at most 7.
    s += 2 * done, d += done, n -= done;
  }
#endif
  switch (format) {
    case D3DFMT_A8R8G8B8:
      // The memory layout already matches the output, so the bytes are copied as they are.
      std::memcpy(d, s, static_cast<std::size_t>(n) * 4);
      return;
    case D3DFMT_X8R8G8B8:
      for (int i = 0; i < n; ++i) d[i] = Load<std::uint32_t>(s + 4 * i) | 0xff000000u;
      return;
    case D3DFMT_R8G8B8:
      // Bytes are stored blue, green, red.
      for (int i = 0; i < n; ++i) d[i] = Pack(255, s[3 * i + 2], s[3 * i + 1], s[3 * i]);
      return;
    case D3DFMT_R5G6B5: {
      const ChannelTables& t = Tables();
      for (int i = 0; i < n; ++i) {
        unsigned c = Load<std::uint16_t>(s + 2 * i);
        d[i] = 0xff000000u | t.r5[c >> 11] | t.g6[(c >> 5) & 63] | t.b5[c & 31];
      }
      return;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const ChannelTables& t = Tables();
      const bool x = format == D3DFMT_X1R5G5B5;
      for (int i = 0; i < n; ++i) {
        unsigned c = Load<std::uint16_t>(s + 2 * i);
        std::uint32_t a = (x || (c >> 15)) ? 0xff000000u : 0u;
        d[i] = a | t.r5x[(c >> 10) & 31] | t.g5x[(c >> 5) & 31] | t.b5[c & 31];
      }
      return;
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      for (int i = 0; i < n; ++i) {
        unsigned c = Load<std::uint16_t>(s + 2 * i);
        // Multiplying a nibble by 17 maps 0..15 onto 0..255 exactly.
        int a = format == D3DFMT_X4R4G4B4 ? 255 : static_cast<int>((c >> 12) * 17);
        d[i] = Pack(a, ((c >> 8) & 15) * 17, ((c >> 4) & 15) * 17, (c & 15) * 17);
      }
      return;
    case D3DFMT_R3G3B2:
    case D3DFMT_A8R3G3B2:
      for (int i = 0; i < n; ++i) {
        // R3G3B2 is one byte per texel; A8R3G3B2 is 16 bits with alpha in the high byte.
        unsigned c = format == D3DFMT_R3G3B2 ? s[i] : Load<std::uint16_t>(s + 2 * i);
        int a = format == D3DFMT_R3G3B2 ? 255 : static_cast<int>(c >> 8);
        d[i] = Pack(a, Expand((c >> 5) & 7, 3), Expand((c >> 2) & 7, 3), Expand(c & 3, 2));
      }
      return;
    case D3DFMT_A8:
      // Colour is zero and only alpha is carried.
      for (int i = 0; i < n; ++i) d[i] = static_cast<std::uint32_t>(s[i]) << 24;
      return;
    case D3DFMT_L8:
      for (int i = 0; i < n; ++i) d[i] = Pack(255, s[i], s[i], s[i]);
      return;
    case D3DFMT_A8L8:
      // Luminance is in the first byte and alpha in the second.
      for (int i = 0; i < n; ++i) d[i] = Pack(s[2 * i + 1], s[2 * i], s[2 * i], s[2 * i]);
      return;
    case D3DFMT_A4L4:
      for (int i = 0; i < n; ++i) {
        int l = (s[i] & 15) * 17;
        d[i] = Pack((s[i] >> 4) * 17, l, l, l);
      }
      return;
    case D3DFMT_L16:
      for (int i = 0; i < n; ++i) {
        // Rounded 16-to-8-bit scaling: 65535 gives 255 and 32896 gives 128. The product fits in an
        // int.
        int l = (Load<std::uint16_t>(s + 2 * i) * 255 + 32767) / 65535;
        d[i] = Pack(255, l, l, l);
      }
      return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
      for (int i = 0; i < n; ++i) {
        std::uint32_t c = Load<std::uint32_t>(s + 4 * i);
        int a = format == D3DFMT_X8B8G8R8 ? 255 : static_cast<int>(c >> 24);
        d[i] = Pack(a, c & 255, (c >> 8) & 255, (c >> 16) & 255);
      }
      return;
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
      for (int i = 0; i < n; ++i) {
        std::uint32_t c = Load<std::uint32_t>(s + 4 * i);
        // A2R10G10B10 has red in bits 20-29; A2B10G10R10 has red in bits 0-9. The 2-bit alpha
        // times 85 maps 3 to 255.
        int x0 = Expand(c & 1023, 10), x1 = Expand((c >> 10) & 1023, 10), x2 = Expand((c >> 20) & 1023, 10);
        int a = static_cast<int>(c >> 30) * 85;
        d[i] = format == D3DFMT_A2R10G10B10 ? Pack(a, x2, x1, x0) : Pack(a, x0, x1, x2);
      }
      return;
    case D3DFMT_G16R16:
      for (int i = 0; i < n; ++i) {
        std::uint32_t c = Load<std::uint32_t>(s + 4 * i);
        // Red comes from the low 16 bits and green from the high 16; blue is filled with 255.
        d[i] = Pack(255, ((c & 0xffff) * 255 + 32767) / 65535, ((c >> 16) * 255 + 32767) / 65535, 255);
      }
      return;
    case D3DFMT_A16B16G16R16:
      for (int i = 0; i < n; ++i) {
        // Channels k = 0..3 are stored R, G, B, A at 2-byte steps. The unsigned multiply keeps
        // 65535 * 255 in range.
        auto ch = [&](int k) { return static_cast<int>((Load<std::uint16_t>(s + 8 * i + 2 * k) * 255u + 32767) / 65535); };
        d[i] = Pack(ch(3), ch(0), ch(1), ch(2));
      }
      return;
    case D3DFMT_R16F:
      // Only red is stored, and green and blue are filled with 255, like the other red-only and
      // red-green formats here.
      for (int i = 0; i < n; ++i) d[i] = Pack(255, ToByte(HalfToFloat(Load<std::uint16_t>(s + 2 * i))), 255, 255);
      return;
    case D3DFMT_G16R16F:
      for (int i = 0; i < n; ++i)
        d[i] = Pack(255, ToByte(HalfToFloat(Load<std::uint16_t>(s + 4 * i))),
                    ToByte(HalfToFloat(Load<std::uint16_t>(s + 4 * i + 2))), 255);
      return;
    case D3DFMT_A16B16G16R16F:
      for (int i = 0; i < n; ++i) {
        auto ch = [&](int k) { return ToByte(HalfToFloat(Load<std::uint16_t>(s + 8 * i + 2 * k))); };
        d[i] = Pack(ch(3), ch(0), ch(1), ch(2));
      }
      return;
    case D3DFMT_R32F:
      // Floats outside 0..1 are clamped by ToByte, and NaN becomes 0.
      for (int i = 0; i < n; ++i) d[i] = Pack(255, ToByte(Load<float>(s + 4 * i)), 255, 255);
      return;
    case D3DFMT_G32R32F:
      for (int i = 0; i < n; ++i) d[i] = Pack(255, ToByte(Load<float>(s + 8 * i)), ToByte(Load<float>(s + 8 * i + 4)), 255);
      return;
    case D3DFMT_A32B32G32R32F:
      for (int i = 0; i < n; ++i) {
        auto ch = [&](int k) { return ToByte(Load<float>(s + 16 * i + 4 * k)); };
        d[i] = Pack(ch(3), ch(0), ch(1), ch(2));
      }
      return;
    default:
      // Block, depth, index and unlisted formats come out as zeros.
      std::memset(d, 0, static_cast<std::size_t>(n) * 4);
      return;
  }
}

void EncodeRow(D3DFORMAT format, const std::uint32_t* s, std::uint8_t* d, int n) {
  // The 16-bit colour formats use the lookup tables and return before the per-texel switch.
  if (format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 || format == D3DFMT_A1R5G5B5) {
    const ChannelTables& t = Tables();
    for (int i = 0; i < n; ++i) {
      std::uint32_t c = s[i];
      unsigned r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
      std::uint16_t v;
      if (format == D3DFMT_R5G6B5) {
        v = static_cast<std::uint16_t>((t.to5[r] << 11) | (t.to6[g] << 5) | t.to5[b]);
      } else {
        // For A1R5G5B5, alpha of 128 or more sets bit 15, the same threshold as the DXT1
        // transparency test.
        unsigned top = format == D3DFMT_X1R5G5B5 ? 1u : ((c >> 24) >= 128 ? 1u : 0u);
        v = static_cast<std::uint16_t>((top << 15) | (t.to5[r] << 10) | (t.to5[g] << 5) | t.to5[b]);
      }
      Store<std::uint16_t>(d + 2 * i, v);
    }
    return;
  }
  if (format == D3DFMT_X8R8G8B8) {
    // Alpha is forced to 255 on the way out, as DecodeRow forces it on the way in.
    for (int i = 0; i < n; ++i) Store<std::uint32_t>(d + 4 * i, s[i] | 0xff000000u);
    return;
  }
  for (int i = 0; i < n; ++i) {
    std::uint32_t c = s[i];
    int a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
    switch (format) {
      case D3DFMT_A8R8G8B8:
        Store<std::uint32_t>(d + 4 * i, c);
        break;
      case D3DFMT_X8R8G8B8:
        Store<std::uint32_t>(d + 4 * i, c | 0xff000000u);
        break;
      case D3DFMT_R8G8B8:
        // Written blue, green, red, matching what DecodeRow reads.
        d[3 * i] = static_cast<std::uint8_t>(b), d[3 * i + 1] = static_cast<std::uint8_t>(g),
        d[3 * i + 2] = static_cast<std::uint8_t>(r);
        break;
      case D3DFMT_R5G6B5:
        Store<std::uint16_t>(d + 2 * i, To565(r, g, b));
        break;
      case D3DFMT_X1R5G5B5:
      case D3DFMT_A1R5G5B5: {
        unsigned top = format == D3DFMT_X1R5G5B5 ? 1u : (a >= 128 ? 1u : 0u);
        Store<std::uint16_t>(d + 2 * i, static_cast<std::uint16_t>((top << 15) | (Reduce(r, 5) << 10) |
                                                                    (Reduce(g, 5) << 5) | Reduce(b, 5)));
        break;
      }
      case D3DFMT_A4R4G4B4:
      case D3DFMT_X4R4G4B4: {
        // The X layout stores 15 in the top nibble.
        unsigned top = format == D3DFMT_X4R4G4B4 ? 15u : Reduce(a, 4);
        Store<std::uint16_t>(d + 2 * i, static_cast<std::uint16_t>((top << 12) | (Reduce(r, 4) << 8) |
                                                                    (Reduce(g, 4) << 4) | Reduce(b, 4)));
        break;
      }
      case D3DFMT_R3G3B2:
        d[i] = static_cast<std::uint8_t>((Reduce(r, 3) << 5) | (Reduce(g, 3) << 2) | Reduce(b, 2));
        break;
      case D3DFMT_A8R3G3B2:
        Store<std::uint16_t>(d + 2 * i, static_cast<std::uint16_t>((a << 8) | (Reduce(r, 3) << 5) |
                                                                    (Reduce(g, 3) << 2) | Reduce(b, 2)));
        break;
      case D3DFMT_A8:
        d[i] = static_cast<std::uint8_t>(a);
        break;
      case D3DFMT_L8:
        // Weights 77 + 150 + 29 sum to 256, so shifting by 8 after adding 128 rounds: white gives
        // (255 * 256 + 128) >> 8 = 255.
        d[i] = static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29 + 128) >> 8);
        break;
      case D3DFMT_A8L8:
        d[2 * i] = static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29 + 128) >> 8);
        d[2 * i + 1] = static_cast<std::uint8_t>(a);
        break;
      case D3DFMT_A4L4:
        // Luminance is reduced to the low nibble and alpha to the high nibble.
        d[i] = static_cast<std::uint8_t>((Reduce(a, 4) << 4) | Reduce((r * 77 + g * 150 + b * 29 + 128) >> 8, 4));
        break;
      case D3DFMT_L16:
        // Multiplying 8-bit luminance by 257 maps 255 to 65535, inverting the decoder's scaling.
        Store<std::uint16_t>(d + 2 * i, static_cast<std::uint16_t>(((r * 77 + g * 150 + b * 29 + 128) >> 8) * 257));
        break;
      case D3DFMT_A8B8G8R8:
      case D3DFMT_X8B8G8R8:
        // Red and blue trade places by passing them swapped to Pack.
        Store<std::uint32_t>(d + 4 * i, Pack(format == D3DFMT_X8B8G8R8 ? 255 : a, b, g, r));
        break;
      case D3DFMT_A2R10G10B10:
        Store<std::uint32_t>(d + 4 * i, (Reduce(a, 2) << 30) | (Reduce(r, 10) << 20) | (Reduce(g, 10) << 10) |
                                            Reduce(b, 10));
        break;
      case D3DFMT_A2B10G10R10:
        Store<std::uint32_t>(d + 4 * i, (Reduce(a, 2) << 30) | (Reduce(b, 10) << 20) | (Reduce(g, 10) << 10) |
                                            Reduce(r, 10));
        break;
      case D3DFMT_G16R16:
        // Red goes to the low half and green to the high half; blue and alpha are dropped.
        Store<std::uint32_t>(d + 4 * i, static_cast<std::uint32_t>(r * 257) | (static_cast<std::uint32_t>(g * 257) << 16));
        break;
      case D3DFMT_A16B16G16R16:
        Store<std::uint16_t>(d + 8 * i, static_cast<std::uint16_t>(r * 257));
        Store<std::uint16_t>(d + 8 * i + 2, static_cast<std::uint16_t>(g * 257));
        Store<std::uint16_t>(d + 8 * i + 4, static_cast<std::uint16_t>(b * 257));
        Store<std::uint16_t>(d + 8 * i + 6, static_cast<std::uint16_t>(a * 257));
        break;
      case D3DFMT_R16F:
        // Channels become 0..1 floats; formats without green, blue or alpha drop them.
        Store<std::uint16_t>(d + 2 * i, FloatToHalf(r / 255.0f));
        break;
      case D3DFMT_G16R16F:
        Store<std::uint16_t>(d + 4 * i, FloatToHalf(r / 255.0f));
        Store<std::uint16_t>(d + 4 * i + 2, FloatToHalf(g / 255.0f));
        break;
      case D3DFMT_A16B16G16R16F:
        Store<std::uint16_t>(d + 8 * i, FloatToHalf(r / 255.0f));
        Store<std::uint16_t>(d + 8 * i + 2, FloatToHalf(g / 255.0f));
        Store<std::uint16_t>(d + 8 * i + 4, FloatToHalf(b / 255.0f));
        Store<std::uint16_t>(d + 8 * i + 6, FloatToHalf(a / 255.0f));
        break;
      case D3DFMT_R32F:
        Store<float>(d + 4 * i, r / 255.0f);
        break;
      case D3DFMT_G32R32F:
        Store<float>(d + 8 * i, r / 255.0f);
        Store<float>(d + 8 * i + 4, g / 255.0f);
        break;
      case D3DFMT_A32B32G32R32F:
        Store<float>(d + 16 * i, r / 255.0f);
        Store<float>(d + 16 * i + 4, g / 255.0f);
        Store<float>(d + 16 * i + 8, b / 255.0f);
        Store<float>(d + 16 * i + 12, a / 255.0f);
        break;
      // Any other format returns without writing the row, leaving the destination bytes as they
      // were.
      default:
        return;
    }
  }
}

void DecodeBlocks(D3DFORMAT format, const std::uint8_t* src, std::size_t srcPitch, unsigned width,
                  unsigned height, std::uint32_t* dst, std::size_t dstPitch) {
  const FormatInfo* f = FindFormat(format);
  // Formats that are not block formats are ignored.
  if (!f || f->cls != FormatClass::kBlock) return;
  std::uint32_t px[16];
  // srcPitch is in bytes per row of blocks and dstPitch in texels. A partial last block row or
  // column still counts as a whole block.
  for (unsigned by = 0; by < (height + 3) / 4; ++by) {
    for (unsigned bx = 0; bx < (width + 3) / 4; ++bx) {
      DecodeBlock(format, src + by * srcPitch + bx * f->blockBytes, px);
      for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) {
          unsigned X = bx * 4 + x, Y = by * 4 + y;
          // Clips texels past the image edge. Example: width 6 decodes 2 block columns and drops
          // the texels at X = 6 and 7.
          if (X < width && Y < height) dst[Y * dstPitch + X] = px[y * 4 + x];
        }
    }
  }
}

void EncodeBlocks(D3DFORMAT format, const std::uint32_t* src, std::size_t srcPitch, unsigned width,
                  unsigned height, std::uint8_t* dst, std::size_t dstPitch) {
  const FormatInfo* f = FindFormat(format);
  // The zero check matters because width - 1 and height - 1 below would wrap around in unsigned
  // arithmetic.
  if (!f || f->cls != FormatClass::kBlock || width == 0 || height == 0) return;
  std::uint32_t px[16];
  for (unsigned by = 0; by < (height + 3) / 4; ++by) {
    for (unsigned bx = 0; bx < (width + 3) / 4; ++bx) {
      for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x) {
          // Texels past the edge repeat the last column or row, so padding does not pull the end
          // points toward unrelated colours. Example: width 6, block column 1, x = 3 reads X =
          // min(7, 5) = 5.
          unsigned X = std::min(bx * 4 + x, width - 1), Y = std::min(by * 4 + y, height - 1);
          px[y * 4 + x] = src[Y * srcPitch + X];
        }
      // dstPitch is in bytes per row of blocks.
      EncodeBlock(format, px, dst + by * dstPitch + bx * f->blockBytes);
    }
  }
}

}  // namespace platform::d3d9
