// The blended rectangle fill. The colour is fixed for the call, so
// everything that depends only on it (bright colour, inversion, the scaled
// add and subtract values) is worked out once before the rows.
#include <cstdint>
#include <cstring>

#include "tarvo/core/geometry.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/blit.h"
#include "tarvo/softrender/kernel_state.h"
#include "tarvo/softrender/pixel_ops.h"
#include "tarvo/softrender/vector_rows.h"

namespace {

// Fill parameters fixed for the call. dst points at the clipped rectangle's top-left pixel, pitch
// is the row stride in bytes, w and h are both positive, p is the blend parameter clamped to
// 0-255, and s holds the table-scaled channels packed where the pixel keeps them.
struct FillJob {
  uint8_t* dst;
  int64_t pitch;
  int w, h;
  uint32_t color;  // after the bright colour
  int p;
  int c[3];        // the colour's channels, blue, green, red (RGB565: fields)
  uint32_t s;      // packed add / subtract value
};

// Mode 0: the first row is filled word by word, the others are copies of it.
void FillRows(const FillJob& j, int bpp) {
  // Row 0 must already hold the filled pixels, since every other row is a byte copy of it.
  const size_t bytes = static_cast<size_t>(j.w) * bpp;
  for (int y = 1; y < j.h; ++y) std::memcpy(j.dst + y * j.pitch, j.dst, bytes);
}

template <int Mode>
void Fill32(const FillJob& j) {
  if constexpr (Mode == 0) {
    FillRows32(j.dst, j.pitch, j.w, j.h, j.color);
    return;
  }
  if constexpr (Mode == 1 || Mode == 10) {
    // Mode 10 is the mode-1 step towards the inverted colour.
    const uint32_t color = Mode == 10 ? ~j.color : j.color;
    for (int y = 0; y < j.h; ++y) BlendFillRow32(j.dst + y * j.pitch, j.w, color, j.p);
    return;
  }
  if constexpr (Mode == 11) {
    for (int y = 0; y < j.h; ++y) ProductFillRow32(j.dst + y * j.pitch, j.w, j.color, j.p);
    return;
  }
  // Here q = 256 - p, so the two weights always add up to 256.
  const int p = j.p, q = 256 - p;
  const int* c = j.c;
  for (int y = 0; y < j.h; ++y) {
    uint8_t* row = j.dst + y * j.pitch;
    for (int x = 0; x < j.w; ++x) {
      uint8_t* px = row + x * 4;
      // Per pixel_ops, the packed add sets the fourth byte to red's carry and the packed subtract
      // clears it, so these modes do not keep the destination alpha.
      if constexpr (Mode == 2) {
        StorePixel32(px, PackedAdd32(LoadPixel32(px), j.s));
      } else if constexpr (Mode == 3) {
        StorePixel32(px, PackedSub32(LoadPixel32(px), j.s));
      } else {
        for (int i = 0; i < 3; ++i) {
          const int d = px[i];
          int v;
          // Only bytes 0-2 are written, so byte 3 of the pixel is left alone. Mode 4 example:
          // destination 200 and colour 128 give 200 * 128 >> 8 = 100.
          if constexpr (Mode == 1) v = (c[i] * p + d * q) >> 8;
          else if constexpr (Mode == 4) v = (d * c[i]) >> 8;
          else if constexpr (Mode == 10) v = ((255 - c[i]) * p + d * q) >> 8;
          else v = (((d * c[i]) >> 8) * p + d * q) >> 8;  // 11
          px[i] = static_cast<uint8_t>(v);
        }
      }
    }
  }
}

template <int Mode>
void Fill16(const FillJob& j) {
  // The row is indexed by the signed difference between a colour field and a destination field, so
  // lookups reach from -63 to 63 around it.
  const int32_t* scale = MemImgScaleRow(j.p);
  constexpr int kShift[3] = {0, 5, 11};
  constexpr int kMask[3] = {31, 63, 31};
  constexpr int kBits[3] = {5, 6, 5};
  int inv[3];
  const uint32_t notColor = ~j.color & 0xFFFF;
  // Each inverted field is its maximum minus the colour's field. A blue field of 3 gives 31 - 3 =
  // 28.
  for (int i = 0; i < 3; ++i) inv[i] = (notColor >> kShift[i]) & kMask[i];
  if constexpr (Mode == 0) {
    // Two pixels per word, the odd last one alone.
    const uint32_t pair = j.color | j.color << 16;
    int x = 0;
    for (; x + 1 < j.w; x += 2) StorePixel32(j.dst + x * 2, pair);
    if (x < j.w) StorePixel16(j.dst + x * 2, j.color);
    FillRows(j, 2);
    return;
  }
  if constexpr (Mode == 1 || Mode == 10) {
    // Mode 10 is the mode-1 step towards the inverted colour.
    const uint32_t color = Mode == 10 ? notColor : j.color;
    for (int y = 0; y < j.h; ++y) BlendFillRow16(j.dst + y * j.pitch, j.w, color, j.p);
    return;
  }
  if constexpr (Mode == 11) {
    for (int y = 0; y < j.h; ++y) ProductFillRow16(j.dst + y * j.pitch, j.w, j.color, j.p);
    return;
  }
  for (int y = 0; y < j.h; ++y) {
    uint8_t* row = j.dst + y * j.pitch;
    for (int x = 0; x < j.w; ++x) {
      uint8_t* px = row + x * 2;
      const uint32_t d = LoadPixel16(px);
      if constexpr (Mode == 2) {
        StorePixel16(px, PackedAdd16(d, j.s));
      } else if constexpr (Mode == 3) {
        StorePixel16(px, PackedSub16(d, j.s));
      } else {
        uint32_t out = 0;
        for (int i = 0; i < 3; ++i) {
          // Field i starts at bit kShift[i] and is kBits[i] wide. Mode 4 example: a blue of 20
          // with a colour blue of 16 gives 20 * 16 >> 5 = 10.
          const int df = (d >> kShift[i]) & kMask[i];
          int v;
          if constexpr (Mode == 1) v = df + scale[j.c[i] - df];
          else if constexpr (Mode == 4) v = (df * j.c[i]) >> kBits[i];
          else if constexpr (Mode == 10) v = df + scale[inv[i] - df];
          else v = df + scale[((df * j.c[i]) >> kBits[i]) - df];  // 11
          // Masking keeps a result from spilling into the neighbouring field.
          out |= static_cast<uint32_t>(v & kMask[i]) << kShift[i];
        }
        StorePixel16(px, out);
      }
    }
  }
}

template <bool K32>
void RunFill(int mode, const FillJob& j) {
  // Turns the runtime mode into a compile-time instantiation. Any mode outside the listed cases
  // draws nothing.
  switch (mode) {
    case 0: K32 ? Fill32<0>(j) : Fill16<0>(j); break;
    case 1: K32 ? Fill32<1>(j) : Fill16<1>(j); break;
    case 2: K32 ? Fill32<2>(j) : Fill16<2>(j); break;
    case 3: K32 ? Fill32<3>(j) : Fill16<3>(j); break;
    case 4: K32 ? Fill32<4>(j) : Fill16<4>(j); break;
    case 10: K32 ? Fill32<10>(j) : Fill16<10>(j); break;
    case 11: K32 ? Fill32<11>(j) : Fill16<11>(j); break;
    default: break;
  }
}

}  // namespace

void PaintMemImgRect(MEMIMG* dest, const IntRect* rect, uint32_t color) {
  if (!IsMemImgValid(dest)) return;
  const MemImgStore* store = dest->store;
  // Palettized images and images with alpha are left untouched.
  if (store->palettized == 1 || store->alpha == 1) return;
  IntRect r{0, 0, dest->width, dest->height};
  // A reversed rectangle is put in order first, so left 10 and right 4 fill columns 4 to 10.
  if (rect) {
    r.left = rect->left < rect->right ? rect->left : rect->right;
    r.right = rect->left < rect->right ? rect->right : rect->left;
    r.top = rect->top < rect->bottom ? rect->top : rect->bottom;
    r.bottom = rect->top < rect->bottom ? rect->bottom : rect->top;
  }
  const KernelDrawState& st = g_KernelDrawState;
  // The rectangle is clipped to the draw area before anything is filled.
  ClipRect(&r, &st.drawArea);
  // Also keep to the image, should the draw area be larger than it.
  const IntRect bounds{0, 0, dest->width, dest->height};
  ClipRect(&r, &bounds);
  FillJob j;
  j.w = r.right - r.left;
  j.h = r.bottom - r.top;
  // A rectangle left empty by the clipping draws nothing.
  if (j.w <= 0 || j.h <= 0) return;
  const bool k32 = store->formatKind == MemImgKind32;
  if (!k32 && store->formatKind != MemImgKind16) return;

  const uint32_t bright = st.brightColor;
  // Each channel is scaled by its bright byte over 256, and in 32-bit the alpha byte is kept. In
  // RGB565 the fields are scaled directly, so a red field of 31 with a bright red of 128 becomes
  // 31 * 128 >> 8 = 15.
  if (!IsPlainBrightColor(bright)) {
    const uint32_t bb = bright & 0xFF, bg = (bright >> 8) & 0xFF, br = (bright >> 16) & 0xFF;
    if (k32) {
      color = (color & 0xFF000000u) | ((((color >> 16) & 0xFF) * br >> 8) << 16) |
              ((((color >> 8) & 0xFF) * bg >> 8) << 8) | ((color & 0xFF) * bb >> 8);
    } else {
      color = (((color >> 11) & 31) * br >> 8) << 11 | (((color >> 5) & 63) * bg >> 8) << 5 |
              ((color & 31) * bb >> 8);
    }
  }
  int mode = st.blendMode;
  if (!(mode >= 0 && mode <= 4) && mode != 10 && mode != 11) return;
  const int p = st.blendParam < 0 ? 0 : (st.blendParam > 255 ? 255 : st.blendParam);
  // A zero parameter would leave the pixels unchanged for blend, add and subtract, so these return
  // early.
  if ((mode == 1 || mode == 2 || mode == 3) && p == 0) return;
  // A blend at full strength is drawn as the plain fill.
  if (mode == 1 && p == 255) mode = 0;

  // The 64-bit arithmetic keeps the offset from overflowing int on large images.
  j.dst = dest->pixels + static_cast<int64_t>(r.top) * store->pitch + static_cast<int64_t>(r.left) * (k32 ? 4 : 2);
  j.pitch = store->pitch;
  j.color = k32 ? color : (color & 0xFFFF);
  j.p = p;
  if (k32) {
    j.c[0] = color & 0xFF;
    j.c[1] = (color >> 8) & 0xFF;
    j.c[2] = (color >> 16) & 0xFF;
    // These are lookups from row p of the product table, placed at the channel positions so that
    // the packed add and subtract apply all three at once.
    j.s = MemImgProductTable[p][j.c[0]] | MemImgProductTable[p][j.c[1]] << 8 |
          MemImgProductTable[p][j.c[2]] << 16;
  } else {
    j.c[0] = color & 31;
    j.c[1] = (color >> 5) & 63;
    j.c[2] = (color >> 11) & 31;
    j.s = MemImgProductTable[p][j.c[0]] | MemImgProductTable[p][j.c[1]] << 5 |
          MemImgProductTable[p][j.c[2]] << 11;
  }
  if (k32) RunFill<true>(mode, j);
  else RunFill<false>(mode, j);
}
