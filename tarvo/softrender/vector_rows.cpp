// The vector rows of vector_rows.h. They are written with the compiler's
// vector types, so one source builds for any processor; every exported row
// is cloned for AVX2 and the baseline, and the loader chooses the clone.
// The last pixels of a row that do not fill a vector go through the same
// vector code on a small copy, so a row has a single formula.
// The 32-byte vector helpers are all inlined into the rows below; the
// baseline clone passes none of them across a call.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tarvo/softrender/vector_rows.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "tarvo/softrender/pixel_ops.h"

namespace {

#if defined(__x86_64__) && !defined(__clang__)
// Only GCC on x86-64 builds the AVX2 and baseline clones and a resolver that picks one when the
// program is loaded; with clang or on other processors each exported row is a single ordinary
// function for the compiler's own target.
#define ROW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ROW_CLONES
#endif
// The forced inlining compiles every helper into each clone with that clone's instruction set, and
// it keeps 32-byte vectors from being passed as call arguments, the case the silenced -Wpsabi
// warning is about.
#define ROW_INLINE inline __attribute__((always_inline))

using U32v = uint32_t __attribute__((vector_size(32)));
using U16v = uint16_t __attribute__((vector_size(32)));
using I16v = int16_t __attribute__((vector_size(32)));
using U16h = uint16_t __attribute__((vector_size(16)));

// Going through memcpy lets p have any alignment and avoids aliasing rules; the compiler turns the
// copy into one unaligned vector load.
template <class T>
ROW_INLINE T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <class T>
ROW_INLINE void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}
// Subscripting a vector gives a reference, so the qualifiers and reference are removed to get the
// plain lane type.
template <class T>
using Lane = std::remove_cvref_t<decltype(std::declval<T>()[0])>;
template <class T, class E>
ROW_INLINE T Splat(E e) {
  // Adding a scalar to a zero vector copies it into every lane. The value is cast to the lane type
  // first, so Splat<U16v>(256 - p) with p = 200 gives sixteen lanes of 56.
  return T{} + static_cast<Lane<T>>(e);
}
// Lanes of `mask` (all ones or zero) take a, the others b.
template <class T>
ROW_INLINE T Select(T mask, T a, T b) {
  // The masks come from vector comparisons, which set a lane to all ones when it holds and to zero
  // when it does not.
  return (a & mask) | (b & ~mask);
}

// floor(x / 255) for 0 <= x <= 255 * 255: the product table's division.
template <class T>
ROW_INLINE T Div255(T x) {
  // Worked values: x = 65025 gives (65025 + 1 + 254) >> 8 = 255; x = 254 gives 0; x = 255 gives 1.
  // The largest intermediate is 65280, so this also works in 16-bit lanes.
  return (x + 1 + (x >> 8)) >> 8;
}
// floor(x / 63) for 0 <= x <= 63 * 63: the mix table's division.
template <class T>
ROW_INLINE T Div63(T x) {
  // Worked values: x = 3969 gives (3969 + 1 + 62) >> 6 = 63; x = 62 gives 0; x = 63 gives 1.
  return (x + 1 + (x >> 6)) >> 6;
}

// Runs op over a row N pixels at a time; the remaining pixels are copied
// into zeroed blocks, worked there and copied back. SrcBpp 0: no source.
template <int N, int SrcBpp, int DstBpp, class Op>
ROW_INLINE void EachBlock(const uint8_t* s, uint8_t* d, int w, Op op) {
  int x = 0;
  // Byte offsets are multiplied in ptrdiff_t, not int.
  for (; x + N <= w; x += N) op(s + static_cast<ptrdiff_t>(x) * SrcBpp, d + static_cast<ptrdiff_t>(x) * DstBpp);
  // Example: w = 21 and N = 8 run two full blocks, which leaves x = 16 and rest = 5.
  const int rest = w - x;
  if (rest > 0) {
    // A zero-sized array is not allowed, so a row with no source still gets a one-pixel-per-lane
    // buffer that op never reads. Both buffers start zeroed, so lanes past the row hold defined
    // values, and their results are thrown away.
    alignas(32) uint8_t sb[N * (SrcBpp ? SrcBpp : 1)] = {};
    alignas(32) uint8_t db[N * DstBpp] = {};
    if (SrcBpp) std::memcpy(sb, s + static_cast<ptrdiff_t>(x) * SrcBpp, static_cast<size_t>(rest) * SrcBpp);
    // The destination pixels are copied in too, because every op reads d before it writes it.
    std::memcpy(db, d + static_cast<ptrdiff_t>(x) * DstBpp, static_cast<size_t>(rest) * DstBpp);
    op(sb, db);
    // Only the rest pixels are written back, so memory past the end of the row is never touched.
    std::memcpy(d + static_cast<ptrdiff_t>(x) * DstBpp, db, static_cast<size_t>(rest) * DstBpp);
  }
}

// d + floor((c - d) * f / 256) for the three colour bytes of each lane, with
// f and 256 - f given per 16-bit half (so f may differ per pixel); the
// fourth byte is d's.
ROW_INLINE U32v Weigh32(U32v c, U32v d, U16v f, U16v g) {
  // Masking with 0xFF00FF puts bytes 0 and 2 each in the low byte of a 16-bit half. Then c * f + d
  // * (256 - f) is at most 255 * 256 = 65280, which fits in a half. Since d is a whole number, the
  // shifted sum equals d + floor((c - d) * f / 256). Example: c = 200, d = 100, f = 128 gives
  // (25600 + 12800) >> 8 = 150.
  const U32v rb = reinterpret_cast<U32v>(
      (reinterpret_cast<U16v>(c & 0xFF00FFu) * f + reinterpret_cast<U16v>(d & 0xFF00FFu) * g) >> 8);
  const U32v gr = reinterpret_cast<U32v>(
      (reinterpret_cast<U16v>((c >> 8) & 0xFFu) * f + reinterpret_cast<U16v>((d >> 8) & 0xFFu) * g) >> 8);
  // Byte 3 always comes from d, whatever the source holds.
  return (d & 0xFF000000u) | (rb & 0xFF00FFu) | (gr & 0xFFu) << 8;
}

template <bool Trans>
ROW_INLINE void BlendRow32Body(const uint8_t* s, uint8_t* d, int w, int p, uint32_t key) {
  // The weights are built once per row and captured by reference in the block lambda.
  const U16v f = Splat<U16v>(p), g = Splat<U16v>(256 - p);
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp), dv = Load<U32v>(dp);
    U32v out = Weigh32(sv, dv, f, g);
    // The key test compares the whole 32-bit source word, fourth byte included. A matching lane
    // keeps d unchanged.
    if constexpr (Trans) out = Select(reinterpret_cast<U32v>(sv == key), dv, out);
    Store(dp, out);
  });
}

// Modes 10 and 11 aim each channel at a target other than the source:
// 255 - c (the inverted source) or d * c >> 8 (the product); then the
// mode-1 step d + floor((x - d) * p / 256). Form 0 is mode 1 itself.
enum WeighForm { kWeighSource = 0, kWeighInverted = 1, kWeighProduct = 2 };

template <int Form>
ROW_INLINE U32v WeighTarget32(U32v c, U32v d, U16v f, U16v g) {
  if constexpr (Form == kWeighSource) {
    return Weigh32(c, d, f, g);
  } else if constexpr (Form == kWeighInverted) {
    // ~c also flips byte 3, but Weigh32 masks that byte out, so only the colour bytes become 255 -
    // c.
    return Weigh32(~c, d, f, g);
  } else {
    const U16v d0 = reinterpret_cast<U16v>(d & 0xFF00FFu), d1 = reinterpret_cast<U16v>((d >> 8) & 0xFFu);
    // The product d * c is at most 255 * 255 = 65025, so it fits a 16-bit half. Because of the >>
    // 8, a source of 255 does not give d back exactly: c = 255 and d = 200 gives 199.
    const U16v x0 = (reinterpret_cast<U16v>(c & 0xFF00FFu) * d0) >> 8;
    const U16v x1 = (reinterpret_cast<U16v>((c >> 8) & 0xFFu) * d1) >> 8;
    // Here the product x takes the place of c in the mode-1 step, with the same 65280 bound.
    const U32v rb = reinterpret_cast<U32v>((x0 * f + d0 * g) >> 8);
    const U32v gr = reinterpret_cast<U32v>((x1 * f + d1 * g) >> 8);
    return (d & 0xFF000000u) | (rb & 0xFF00FFu) | (gr & 0xFFu) << 8;
  }
}

template <bool Trans, int Form>
ROW_INLINE void WeighRow32Body(const uint8_t* s, uint8_t* d, int w, int p, uint32_t key) {
  const U16v f = Splat<U16v>(p), g = Splat<U16v>(256 - p);
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp), dv = Load<U32v>(dp);
    U32v out = WeighTarget32<Form>(sv, dv, f, g);
    if constexpr (Trans) out = Select(reinterpret_cast<U32v>(sv == key), dv, out);
    Store(dp, out);
  });
}

// Sprites with alpha in mode 1: d + floor((c - d) * W / 65536) per channel
// with W = p * a, or p * 256 for an alpha of 255 when the transparency test
// is on (the opaque form); the fourth byte is d's. An alpha of 0 leaves the
// pixel as it was either way. The products need 32-bit lanes.
template <bool Trans>
ROW_INLINE void AlphaBlendRow32Body(const uint8_t* s, uint8_t* d, int w, int p) {
  using I32v = int32_t __attribute__((vector_size(32)));
  const I32v pv = Splat<I32v>(p);
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp);
    uint64_t words[4];
    std::memcpy(words, &sv, 32);
    // On little-endian words, 0xFF000000FF000000 picks the alpha byte of both pixels in each
    // 64-bit word. When all eight alphas are zero the block is left as it was, and no destination
    // load or store happens.
    if (((words[0] | words[1] | words[2] | words[3]) & 0xFF000000FF000000u) == 0) return;
    const U32v dv = Load<U32v>(dp);
    const I32v a = reinterpret_cast<I32v>(sv >> 24);
    // With the transparency test on, an alpha of 255 becomes 256, so the weight is p * 256 and the
    // result is exactly the mode-1 step. The largest product, 255 * 256 * 256, fits in int32.
    const I32v weight = (Trans ? Select(reinterpret_cast<I32v>(a == 255), Splat<I32v>(256), a) : a) * pv;
    U32v out = dv & 0xFF000000u;
    // Each colour byte gets its own 32-bit lanes, since (c - d) * weight needs more than 16 bits.
    for (int shift = 0; shift < 24; shift += 8) {
      const I32v c = reinterpret_cast<I32v>((sv >> shift) & 0xFFu), dc = reinterpret_cast<I32v>((dv >> shift) & 0xFFu);
      // The right shift of a signed lane rounds toward minus infinity, which gives the floor.
      // Example: c = 255, d = 0, a = 255, p = 256 with no test gives 16646400 >> 16 = 254.
      out |= (reinterpret_cast<U32v>(dc + (((c - dc) * weight) >> 16)) & 0xFFu) << shift;
    }
    Store(dp, out);
  });
}

// The parameter classes that work on whole words: the average (mode 1 at
// p = 128) and the full-strength add and subtract (modes 2 and 3 at 255).
template <bool Trans, int Op>
ROW_INLINE void WordRow32Body(const uint8_t* s, uint8_t* d, int w, uint32_t key) {
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp), dv = Load<U32v>(dp);
    U32v out;
    // Each byte is halved, and the mask clears the bit that moved in from the byte above, along
    // with byte 3. Two halves add to at most 254, so no carry reaches the next byte. The result is
    // floor(s / 2) + floor(d / 2) with a fourth byte of 0. Example: s = d = 1 gives 0.
    if constexpr (Op == kWordAverage) out = ((sv >> 1) & 0x7F7F7Fu) + ((dv >> 1) & 0x7F7F7Fu);
    else if constexpr (Op == kWordAdd) out = PackedAdd32FastOf(dv, sv);
    else out = PackedSub32Of(dv, sv);
    if constexpr (Trans) out = Select(reinterpret_cast<U32v>(sv == key), dv, out);
    Store(dp, out);
  });
}

// The mode-11 fill: ((d * c >> 8) * p + d * (256 - p)) >> 8 per channel.
ROW_INLINE void ProductFillRow32Body(uint8_t* d, int w, uint32_t color, int p) {
  // SrcBpp 0 means EachBlock takes no source. The same splatted colour is used for every block.
  const U32v c = Splat<U32v>(color);
  const U16v f = Splat<U16v>(p), g = Splat<U16v>(256 - p);
  EachBlock<8, 0, 4>(nullptr, d, w, [&](const uint8_t*, uint8_t* dp) __attribute__((always_inline)) {
    Store(dp, WeighTarget32<kWeighProduct>(c, Load<U32v>(dp), f, g));
  });
}

template <bool Trans, bool Sub>
ROW_INLINE void ScaledAddRow32Body(const uint8_t* s, uint8_t* d, int w, int p, uint32_t key) {
  const U16v f = Splat<U16v>(p);
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp), dv = Load<U32v>(dp);
    // For p up to 255, Div255(c * p) is floor(c * p / 255). Example: c = 255, p = 128 gives 32640,
    // then (32640 + 1 + 127) >> 8 = 128.
    const U32v rb = reinterpret_cast<U32v>(Div255(reinterpret_cast<U16v>(sv & 0xFF00FFu) * f));
    const U32v gr = reinterpret_cast<U32v>(Div255(reinterpret_cast<U16v>((sv >> 8) & 0xFFu) * f));
    // The scaled word has a zero fourth byte.
    const U32v scaled = rb | gr << 8;
    U32v out = Sub ? PackedSub32Of(dv, scaled) : PackedAdd32Of(dv, scaled);
    if constexpr (Trans) out = Select(reinterpret_cast<U32v>(sv == key), dv, out);
    Store(dp, out);
  });
}

template <bool Trans>
ROW_INLINE void MixRow16Body(const uint8_t* s, uint8_t* d, int w, int p, uint32_t key) {
  // k = p >> 2 maps p in 0..255 to 0..63, and f + g is always 63. With p = 255, k = 63 and each
  // field becomes the source field.
  const int k = p >> 2;
  const U16v f = Splat<U16v>(k), g = Splat<U16v>(63 - k);
  const U16v key16 = Splat<U16v>(key & 0xFFFFu);
  EachBlock<16, 2, 2>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U16v sv = Load<U16v>(sp), dv = Load<U16v>(dp);
    // Green is at most 63 * 63 = 3969, inside Div63's range. The >> 11 on unsigned lanes leaves
    // the 5 red bits with no mask.
    const U16v b = Div63((sv & 31) * f + (dv & 31) * g);
    const U16v gr = Div63(((sv >> 5) & 63) * f + ((dv >> 5) & 63) * g);
    const U16v r = Div63((sv >> 11) * f + (dv >> 11) * g);
    // Every field result is within its field width, so the fields are combined without masking.
    U16v out = b | gr << 5 | r << 11;
    if constexpr (Trans) out = Select(reinterpret_cast<U16v>(sv == key16), dv, out);
    Store(dp, out);
  });
}

// RGB565 fields: df + trunc(p * (x - df) / 255), the scale table's step,
// the division on the magnitude and the sign put back after.
ROW_INLINE I16v Towards16(I16v x, I16v df, I16v pv) {
  const I16v diff = x - df;
  // Arithmetic shift of the int16 difference gives -1 when it is negative and 0 otherwise. The xor
  // and subtract that follow make the magnitude, then put the sign back. This truncates toward
  // zero rather than flooring.
  const I16v neg = diff >> 15;
  // The magnitude is at most 63 and p at most 255, so 16065 fits in int16. Example: df = 20, x =
  // 10, p = 128 gives q = 5 and a result of 15.
  const I16v q = Div255(((diff ^ neg) - neg) * pv);
  return df + ((q ^ neg) - neg);
}

// Modes 10 and 11 on RGB565 fields: the table step towards the inverted
// source field (max - c) or towards df * c >> bits.
template <int Form>
ROW_INLINE U16v TowardsTarget16(U16v sv, U16v dv, I16v pv) {
  // The fields are widened into signed lanes so that x - df can go negative.
  const I16v cb = reinterpret_cast<I16v>(sv & 31), cg = reinterpret_cast<I16v>((sv >> 5) & 63),
             cr = reinterpret_cast<I16v>(sv >> 11);
  const I16v db = reinterpret_cast<I16v>(dv & 31), dg = reinterpret_cast<I16v>((dv >> 5) & 63),
             dr = reinterpret_cast<I16v>(dv >> 11);
  I16v xb, xg, xr;
  if constexpr (Form == kWeighInverted) {
    xb = 31 - cb, xg = 63 - cg, xr = 31 - cr;
  } else {
    // These products stay small: 31 * 31 >> 5 = 30 and 63 * 63 >> 6 = 62.
    xb = (db * cb) >> 5, xg = (dg * cg) >> 6, xr = (dr * cr) >> 5;
  }
  // Each field is masked to its width before it is shifted into place.
  return reinterpret_cast<U16v>(Towards16(xb, db, pv) & 31) | reinterpret_cast<U16v>(Towards16(xg, dg, pv) & 63) << 5 |
         reinterpret_cast<U16v>(Towards16(xr, dr, pv) & 31) << 11;
}

template <bool Trans, int Form>
ROW_INLINE void TowardsRow16Body(const uint8_t* s, uint8_t* d, int w, int p, uint32_t key) {
  const I16v pv = Splat<I16v>(p);
  const U16v key16 = Splat<U16v>(key & 0xFFFFu);
  EachBlock<16, 2, 2>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U16v sv = Load<U16v>(sp), dv = Load<U16v>(dp);
    U16v out = TowardsTarget16<Form>(sv, dv, pv);
    if constexpr (Trans) out = Select(reinterpret_cast<U16v>(sv == key16), dv, out);
    Store(dp, out);
  });
}

template <bool Trans, bool Sub>
ROW_INLINE void ScaledAddRow16Body(const uint8_t* s, uint8_t* d, int w, int p, uint32_t key) {
  using U16x8 = U16h;
  const U16x8 f = Splat<U16x8>(p);
  const U32v key32 = Splat<U32v>(key & 0xFFFFu);
  EachBlock<8, 2, 2>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U16x8 s16 = Load<U16x8>(sp), d16 = Load<U16x8>(dp);
    // Each field is scaled by p / 255 through Div255 while still in 16-bit lanes. The largest
    // product is 63 * 255.
    const U16x8 scaled16 = Div255((s16 & 31) * f) | Div255(((s16 >> 5) & 63) * f) << 5 | Div255((s16 >> 11) * f) << 11;
    // Zero-extending each pixel into a 32-bit lane lets the key, taken as its low 16 bits, be
    // compared per lane.
    const U32v sv = __builtin_convertvector(s16, U32v), dv = __builtin_convertvector(d16, U32v);
    const U32v scaled = __builtin_convertvector(scaled16, U32v);
    U32v out = Sub ? PackedSub16Of(dv, scaled) : PackedAdd16Of(dv, scaled);
    if constexpr (Trans) out = Select(reinterpret_cast<U32v>(sv == key32), dv, out);
    // Narrowing keeps the low 16 bits of each lane.
    Store(dp, __builtin_convertvector(out, U16x8));
  });
}

}  // namespace

namespace {

ROW_INLINE void CopyRowBody(uint8_t* d, const uint8_t* s, size_t bytes) {
  size_t i = 0;
  // One unaligned block, then stores on 32-byte boundaries.
  if (bytes >= 64) {
    Store(d, Load<U32v>(s));
    i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
  }
  // Four vectors per pass, 128 bytes. Whole vectors follow, then memcpy for fewer than 32 bytes.
  for (; i + 128 <= bytes; i += 128) {
    const U32v a = Load<U32v>(s + i), b = Load<U32v>(s + i + 32), c = Load<U32v>(s + i + 64),
               e = Load<U32v>(s + i + 96);
    Store(d + i, a);
    Store(d + i + 32, b);
    Store(d + i + 64, c);
    Store(d + i + 96, e);
  }
  for (; i + 32 <= bytes; i += 32) Store(d + i, Load<U32v>(s + i));
  if (i < bytes) std::memcpy(d + i, s + i, bytes - i);
}

ROW_INLINE void FillRowBody(uint8_t* d, int w, uint32_t color) {
  const U32v c = Splat<U32v>(color);
  int x = 0;
  // Thirty-two pixels per pass, then eight at a time, then one at a time.
  for (; x + 32 <= w; x += 32) {
    Store(d + x * 4, c);
    Store(d + x * 4 + 32, c);
    Store(d + x * 4 + 64, c);
    Store(d + x * 4 + 96, c);
  }
  for (; x + 8 <= w; x += 8) Store(d + x * 4, c);
  for (; x < w; ++x) StorePixel32(d + x * 4, color);
}

}  // namespace

ROW_CLONES void CopyPixelRow(uint8_t* d, const uint8_t* s, size_t bytes) { CopyRowBody(d, s, bytes); }

ROW_CLONES void CopyPixelRows(uint8_t* d, int64_t dPitch, const uint8_t* s, int64_t sPitch, size_t bytes, int h) {
  // y * dPitch is computed in 64 bits because the pitch is int64_t.
  for (int y = 0; y < h; ++y) CopyRowBody(d + y * dPitch, s + y * sPitch, bytes);
}

ROW_CLONES void DoubleRow32(uint8_t* d, const uint8_t* s, int n) {
  using U32x4 = uint32_t __attribute__((vector_size(16)));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // Four source pixels are read from byte (i / 2) * 4 = i * 2, and each is written twice, eight
    // pixels in all. Example: i = 8 reads source pixels 4 to 7 and writes output pixels 8 to 15.
    const U32x4 v = Load<U32x4>(s + i * 2);
    Store(d + i * 4, __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3));
  }
  for (; i < n; ++i) StorePixel32(d + i * 4, LoadPixel32(s + (i >> 1) * 4));
}

ROW_CLONES void DoubleRow16(uint8_t* d, const uint8_t* s, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Eight source pixels are read from byte (i / 2) * 2 = i and spread over sixteen output
    // pixels.
    const U16h v = Load<U16h>(s + i);
    Store(d + i * 2, __builtin_shufflevector(v, v, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7));
  }
  for (; i < n; ++i) StorePixel16(d + i * 2, LoadPixel16(s + (i >> 1) * 2));
}

ROW_CLONES void BlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key) {
  // Turning the runtime flag into a template argument removes the key test from the loop when it
  // is off.
  if (trans) BlendRow32Body<true>(s, d, w, p, key);
  else BlendRow32Body<false>(s, d, w, p, key);
}

ROW_CLONES void InvertedBlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key) {
  if (trans) WeighRow32Body<true, kWeighInverted>(s, d, w, p, key);
  else WeighRow32Body<false, kWeighInverted>(s, d, w, p, key);
}

ROW_CLONES void ProductBlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key) {
  if (trans) WeighRow32Body<true, kWeighProduct>(s, d, w, p, key);
  else WeighRow32Body<false, kWeighProduct>(s, d, w, p, key);
}

ROW_CLONES void AlphaBlendRow32(const uint8_t* s, uint8_t* d, int w, int p, bool trans) {
  if (trans) AlphaBlendRow32Body<true>(s, d, w, p);
  else AlphaBlendRow32Body<false>(s, d, w, p);
}

template <bool Trans, int Op>
ROW_INLINE void WordRows32Body(const uint8_t* s, int64_t sPitch, uint8_t* d, int64_t dPitch, int w, int h,
                               uint32_t key) {
  for (int y = 0; y < h; ++y) WordRow32Body<Trans, Op>(s + y * sPitch, d + y * dPitch, w, key);
}

ROW_CLONES void WordRows32(const uint8_t* s, int64_t sPitch, uint8_t* d, int64_t dPitch, int w, int h, int op,
                           bool trans, uint32_t key) {
  // op and trans are packed into one case value. Example: kWordAdd with trans gives 3. The default
  // handles kWordSub with trans.
  switch (op * 2 + (trans ? 1 : 0)) {
    case kWordAverage * 2: WordRows32Body<false, kWordAverage>(s, sPitch, d, dPitch, w, h, key); break;
    case kWordAverage * 2 + 1: WordRows32Body<true, kWordAverage>(s, sPitch, d, dPitch, w, h, key); break;
    case kWordAdd * 2: WordRows32Body<false, kWordAdd>(s, sPitch, d, dPitch, w, h, key); break;
    case kWordAdd * 2 + 1: WordRows32Body<true, kWordAdd>(s, sPitch, d, dPitch, w, h, key); break;
    case kWordSub * 2: WordRows32Body<false, kWordSub>(s, sPitch, d, dPitch, w, h, key); break;
    default: WordRows32Body<true, kWordSub>(s, sPitch, d, dPitch, w, h, key); break;
  }
}

ROW_CLONES void ProductFillRow32(uint8_t* d, int w, uint32_t color, int p) { ProductFillRow32Body(d, w, color, p); }

ROW_CLONES void ScaledAddRow32(const uint8_t* s, uint8_t* d, int w, int p, bool sub, bool trans, uint32_t key) {
  if (sub) {
    if (trans) ScaledAddRow32Body<true, true>(s, d, w, p, key);
    else ScaledAddRow32Body<false, true>(s, d, w, p, key);
  } else {
    if (trans) ScaledAddRow32Body<true, false>(s, d, w, p, key);
    else ScaledAddRow32Body<false, false>(s, d, w, p, key);
  }
}

ROW_CLONES void AlphaWeighRow32(const uint8_t* s, uint8_t* d, int w) {
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp);
    uint64_t words[4];
    std::memcpy(words, &sv, 32);
    if (((words[0] | words[1] | words[2] | words[3]) & 0xFF000000FF000000u) == 0) return;
    const U32v a32 = sv >> 24;
    // Alpha is at most 255, so the same alpha lands in both 16-bit halves of its pixel, which
    // gives per-pixel weights.
    const U16v a = reinterpret_cast<U16v>(a32 | a32 << 16);
    // An alpha of 255 weighs d by 1, so the source does not fully replace it: c = 255, d = 0 gives
    // 254.
    Store(dp, Weigh32(sv, Load<U32v>(dp), a, 256 - a));
  });
}

ROW_CLONES void AlphaOverRow32(const uint8_t* s, uint8_t* d, int w) {
  EachBlock<8, 4, 4>(s, d, w, [&](const uint8_t* sp, uint8_t* dp) __attribute__((always_inline)) {
    const U32v sv = Load<U32v>(sp);
    // Sprites are mostly wholly transparent or wholly opaque: eight such
    // pixels are skipped or copied as they are.
    uint64_t words[4];
    std::memcpy(words, &sv, 32);
    const uint64_t any = words[0] | words[1] | words[2] | words[3];
    // In a tail block the zeroed padding lanes have alpha 0, so the all-opaque shortcut never
    // applies there, and the lane select below gives the same result.
    const uint64_t all = words[0] & words[1] & words[2] & words[3];
    constexpr uint64_t kAlpha = 0xFF000000FF000000u;
    if ((any & kAlpha) == 0) return;
    if ((all & kAlpha) == kAlpha) {
      // Opaque pixels are stored with the source's fourth byte, while blended pixels keep d's.
      Store(dp, sv);
      return;
    }
    const U32v dv = Load<U32v>(dp);
    const U32v a32 = sv >> 24;
    const U16v a = reinterpret_cast<U16v>(a32 | a32 << 16);
    const U32v out = Weigh32(sv, dv, a, 256 - a);
    Store(dp, Select(reinterpret_cast<U32v>(a32 == 255u), sv, out));
  });
}

ROW_CLONES void FillRow32(uint8_t* d, int w, uint32_t color) { FillRowBody(d, w, color); }

ROW_CLONES void FillRows32(uint8_t* d, int64_t pitch, int w, int h, uint32_t color) {
  for (int y = 0; y < h; ++y) FillRowBody(d + y * pitch, w, color);
}

ROW_CLONES void BlendFillRow32(uint8_t* d, int w, uint32_t color, int p) {
  const U32v c = Splat<U32v>(color);
  const U16v f = Splat<U16v>(p), g = Splat<U16v>(256 - p);
  EachBlock<8, 0, 4>(nullptr, d, w, [&](const uint8_t*, uint8_t* dp) __attribute__((always_inline)) {
    Store(dp, Weigh32(c, Load<U32v>(dp), f, g));
  });
}

ROW_CLONES void MixRow16(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key) {
  if (trans) MixRow16Body<true>(s, d, w, p, key);
  else MixRow16Body<false>(s, d, w, p, key);
}

ROW_CLONES void ScaledAddRow16(const uint8_t* s, uint8_t* d, int w, int p, bool sub, bool trans, uint32_t key) {
  if (sub) {
    if (trans) ScaledAddRow16Body<true, true>(s, d, w, p, key);
    else ScaledAddRow16Body<false, true>(s, d, w, p, key);
  } else {
    if (trans) ScaledAddRow16Body<true, false>(s, d, w, p, key);
    else ScaledAddRow16Body<false, false>(s, d, w, p, key);
  }
}

ROW_CLONES void InvertedBlendRow16(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key) {
  if (trans) TowardsRow16Body<true, kWeighInverted>(s, d, w, p, key);
  else TowardsRow16Body<false, kWeighInverted>(s, d, w, p, key);
}

ROW_CLONES void ProductBlendRow16(const uint8_t* s, uint8_t* d, int w, int p, bool trans, uint32_t key) {
  if (trans) TowardsRow16Body<true, kWeighProduct>(s, d, w, p, key);
  else TowardsRow16Body<false, kWeighProduct>(s, d, w, p, key);
}

ROW_CLONES void ProductFillRow16(uint8_t* d, int w, uint32_t color, int p) {
  const I16v pv = Splat<I16v>(p);
  // The colour is taken as one RGB565 pixel from its low 16 bits.
  const U16v c = Splat<U16v>(color & 0xFFFFu);
  EachBlock<16, 0, 2>(nullptr, d, w, [&](const uint8_t*, uint8_t* dp) __attribute__((always_inline)) {
    Store(dp, TowardsTarget16<kWeighProduct>(c, Load<U16v>(dp), pv));
  });
}

ROW_CLONES void BlendFillRow16(uint8_t* d, int w, uint32_t color, int p) {
  const I16v pv = Splat<I16v>(p);
  // The colour's fields are split once per row.
  const I16v cb = Splat<I16v>(color & 31), cg = Splat<I16v>((color >> 5) & 63), cr = Splat<I16v>((color >> 11) & 31);
  // df + trunc(p * (c - df) / 255): the division on the magnitude, the sign
  // put back after.
  const auto towards = [&](I16v c, I16v df) __attribute__((always_inline)) {
    const I16v diff = c - df;
    const I16v neg = diff >> 15;
    const I16v q = Div255(((diff ^ neg) - neg) * pv);
    return df + ((q ^ neg) - neg);
  };
  EachBlock<16, 0, 2>(nullptr, d, w, [&](const uint8_t*, uint8_t* dp) __attribute__((always_inline)) {
    const I16v dv = reinterpret_cast<I16v>(Load<U16v>(dp));
    const I16v b = towards(cb, dv & 31), g = towards(cg, (dv >> 5) & 63);
    // Red is shifted as unsigned lanes, because an arithmetic shift of int16 would carry bit 15
    // into the field.
    const I16v r = towards(cr, reinterpret_cast<I16v>(reinterpret_cast<U16v>(dv) >> 11));
    const U16v out = reinterpret_cast<U16v>(b & 31) | reinterpret_cast<U16v>(g & 63) << 5 |
                     reinterpret_cast<U16v>(r & 31) << 11;
    Store(dp, out);
  });
}
