// Lines are clipped once in floating point, then stepped in integers: the
// error term starts at 0, so pixel k lies floor(k * minor / major) along the
// minor axis. The clamp after clipping is what keeps every pixel inside the
// draw area, whatever rounding did to the end points.
#include "tarvo/additions/soft_lines.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "tarvo/image/memimg.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/kernel_state.h"
#include "tarvo/softrender/pixel_ops.h"

namespace {

// Truncates toward zero, holding values beyond the int range at its ends.
int TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

struct LineJob {
  uint8_t* start;   // the first pixel
  int count;        // pixels to draw
  int major, minor;
  bool xMajor;
  int64_t stepMajor, stepMinor;  // byte offsets
  uint32_t color;
  int p;
};

// One pixel of a mode in a format. K32: 32-bit, else RGB565.
template <bool K32, int Mode>
struct PixelOp {
  const int32_t* scale;
  int c[3];     // colour channels: blue, green, red (RGB565: the fields)
  uint32_t s;   // modes 2 and 3: the weighted colour
  uint32_t color;
  int p;

  void Set(uint32_t col, int param) {
    color = col;
    p = param;
    scale = MemImgScaleRow(param);
    if constexpr (K32) {
      c[0] = col & 0xFF;
      c[1] = (col >> 8) & 0xFF;
      c[2] = (col >> 16) & 0xFF;
    } else {
      c[0] = col & 31;
      c[1] = (col >> 5) & 63;
      c[2] = (col >> 11) & 31;
    }
    if constexpr (Mode == 10) {
      if constexpr (K32) {
        for (int& v : c) v = 255 - v;
      } else {
        c[0] = 31 - c[0];
        c[1] = 63 - c[1];
        c[2] = 31 - c[2];
      }
    }
    if constexpr (K32) {
      s = static_cast<uint32_t>(MemImgProductTable[p][c[0]] | MemImgProductTable[p][c[1]] << 8 |
                                MemImgProductTable[p][c[2]] << 16);
    } else {
      s = static_cast<uint32_t>(MemImgProductTable[p][c[0]] | MemImgProductTable[p][c[1]] << 5 |
                                MemImgProductTable[p][c[2]] << 11);
    }
  }

  // d + floor((to - d) * p / 256) for 32-bit, d + TA(p, to - d) for RGB565.
  int Lerp(int d, int to) const {
    if constexpr (K32) return d + (((to - d) * p) >> 8);
    else return d + scale[to - d];
  }

  void operator()(uint8_t* px) const {
    if constexpr (Mode == 0) {
      if constexpr (K32) StorePixel32(px, color);
      else StorePixel16(px, color);
    } else if constexpr (Mode == 2) {
      if constexpr (K32) StorePixel32(px, PackedAdd32(LoadPixel32(px), s));
      else StorePixel16(px, PackedAdd16(LoadPixel16(px), s));
    } else if constexpr (Mode == 3) {
      if constexpr (K32) StorePixel32(px, PackedSub32(LoadPixel32(px), s));
      else StorePixel16(px, PackedSub16(LoadPixel16(px), s));
    } else if constexpr (K32) {
      for (int i = 0; i < 3; ++i) {
        const int d = px[i];
        int v;
        if constexpr (Mode == 1 || Mode == 10) v = Lerp(d, c[i]);
        else if constexpr (Mode == 4) v = (d * c[i]) >> 8;
        else v = Lerp(d, (d * c[i]) >> 8);  // 11
        px[i] = static_cast<uint8_t>(v);
      }
    } else {
      constexpr int kShift[3] = {0, 5, 11};
      constexpr int kMask[3] = {31, 63, 31};
      constexpr int kBits[3] = {5, 6, 5};
      const uint32_t d16 = LoadPixel16(px);
      uint32_t out = 0;
      for (int i = 0; i < 3; ++i) {
        const int d = (d16 >> kShift[i]) & kMask[i];
        int v;
        if constexpr (Mode == 1 || Mode == 10) v = Lerp(d, c[i]);
        else if constexpr (Mode == 4) v = (d * c[i]) >> kBits[i];
        else v = Lerp(d, (d * c[i]) >> kBits[i]);  // 11
        out |= static_cast<uint32_t>(v & kMask[i]) << kShift[i];
      }
      StorePixel16(px, out);
    }
  }
};

template <bool K32, int Mode>
void Walk(const LineJob& j) {
  PixelOp<K32, Mode> op;
  op.Set(j.color, j.p);
  uint8_t* px = j.start;
  int error = 0;
  for (int k = 0; k < j.count; ++k) {
    op(px);
    error += j.minor;
    px += j.stepMajor;
    if (error >= j.major) {
      px += j.stepMinor;
      error -= j.major;
    }
  }
}

template <bool K32>
void WalkMode(int mode, const LineJob& j) {
  switch (mode) {
    case 0: Walk<K32, 0>(j); break;
    case 1: Walk<K32, 1>(j); break;
    case 2: Walk<K32, 2>(j); break;
    case 3: Walk<K32, 3>(j); break;
    case 4: Walk<K32, 4>(j); break;
    case 10: Walk<K32, 10>(j); break;
    case 11: Walk<K32, 11>(j); break;
    default: break;
  }
}

}  // namespace

void SoftDrawLine(MEMIMG* dest, int x1, int y1, int x2, int y2, int color) {
  if (!IsMemImgValid(dest)) return;
  const MemImgStore* store = dest->store;
  const bool k32 = store->formatKind == MemImgKind32;
  if (!k32 && store->formatKind != MemImgKind16) return;
  // A palettized store has one byte a pixel: a 16-bit store would run past
  // its rows.
  if (store->palettized) return;
  const KernelDrawState& st = g_KernelDrawState;
  // The draw area, kept to the image should it be larger.
  const int L = std::max(st.drawArea.left, 0), T = std::max(st.drawArea.top, 0);
  const int R = std::min(st.drawArea.right, dest->width), B = std::min(st.drawArea.bottom, dest->height);
  if (L >= R || T >= B) return;

  // 1. Wholly outside.
  if (std::max(y1, y2) < T || std::min(y1, y2) >= B || std::min(x1, x2) >= R || std::max(x1, x2) < L) return;

  // 2. Slopes in double, from 64-bit differences.
  const int64_t dx = static_cast<int64_t>(x2) - x1, dy = static_cast<int64_t>(y2) - y1;
  const double ky = dx == 0 ? 0.0 : static_cast<double>(dy) / static_cast<double>(dx);
  const double kx = dy == 0 ? 0.0 : static_cast<double>(dx) / static_cast<double>(dy);
  const double by = y1 - ky * x1, bx = x1 - kx * y1;
  auto yAt = [&](int x) { return TruncToInt(by + ky * x); };
  auto xAt = [&](int y) { return TruncToInt(bx + kx * y); };

  // 3-6. The end points moved onto the area's edges (the second one just
  // outside, since it is not drawn).
  if (x1 < L) {
    x1 = L;
    y1 = yAt(L);
  } else if (x1 >= R) {
    x1 = R - 1;
    y1 = yAt(R - 1);
  }
  if (x2 < L) {
    x2 = L - 1;
    y2 = yAt(L - 1);
  } else if (x2 >= R) {
    x2 = R;
    y2 = yAt(R);
  }
  if (y1 < T) {
    x1 = xAt(T);
    y1 = T;
  } else if (y1 >= B) {
    x1 = xAt(B - 1);
    y1 = B - 1;
  }
  if (y2 < T) {
    x2 = xAt(T - 1);
    y2 = T - 1;
  } else if (y2 >= B) {
    x2 = xAt(B);
    y2 = B;
  }
  // 7. The clamp that keeps the pixels inside.
  x1 = std::clamp(x1, L, R - 1);
  y1 = std::clamp(y1, T, B - 1);
  x2 = std::clamp(x2, L - 1, R);
  y2 = std::clamp(y2, T - 1, B);

  // 8-9. Stepping.
  const int runX = x2 - x1, runY = y2 - y1;
  if (runX == 0 && runY == 0) return;
  const int ax = std::abs(runX), ay = std::abs(runY);
  const int bpp = MemImgBytesPerPixel(store);
  const int64_t stepX = runX >= 0 ? bpp : -bpp;
  const int64_t stepY = runY >= 0 ? store->pitch : -static_cast<int64_t>(store->pitch);

  LineJob j;
  j.start = dest->pixels + static_cast<int64_t>(y1) * store->pitch + static_cast<int64_t>(x1) * bpp;
  j.xMajor = ax >= ay;
  j.major = j.xMajor ? ax : ay;
  j.minor = j.xMajor ? ay : ax;
  j.count = j.major;
  j.stepMajor = j.xMajor ? stepX : stepY;
  j.stepMinor = j.xMajor ? stepY : stepX;

  // 10. Bright colour, once per call: (c x bright) >> 8.
  uint32_t c = static_cast<uint32_t>(color);
  const uint32_t bright = st.brightColor;
  if (!IsPlainBrightColor(bright)) {
    const uint32_t bb = bright & 0xFF, bg = (bright >> 8) & 0xFF, br = (bright >> 16) & 0xFF;
    if (k32) {
      c = (c & 0xFF000000u) | ((((c >> 16) & 0xFF) * br >> 8) << 16) | ((((c >> 8) & 0xFF) * bg >> 8) << 8) |
          ((c & 0xFF) * bb >> 8);
    } else {
      c = (((c >> 11) & 31) * br >> 8) << 11 | (((c >> 5) & 63) * bg >> 8) << 5 | ((c & 31) * bb >> 8);
    }
  }
  j.color = k32 ? c : (c & 0xFFFF);

  // 11-18. The mode, chosen once.
  int mode = st.blendMode;
  const int p = std::clamp(st.blendParam, 0, 255);
  j.p = p;
  if ((mode == 1 || mode == 2 || mode == 3 || mode == 10) && p == 0) return;
  if (mode == 1 && p == 255) mode = 0;
  if (k32) WalkMode<true>(mode, j);
  else WalkMode<false>(mode, j);
}

void SoftDrawLines(MEMIMG* dest, const LineRecord* lines, int count) {
  if (!lines || count <= 0) return;
  for (int i = 0; i < count; ++i) SoftDrawLine(dest, lines[i].x1, lines[i].y1, lines[i].x2, lines[i].y2, lines[i].color);
}
