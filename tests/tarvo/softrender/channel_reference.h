// What the slow references of the kernels share: the colour channels of the
// two memory-image pixel kinds (32-bit X8R8G8B8 and 16-bit R5G6B5; blue,
// green, red in c[0..2]) and a destination image as plain pixel values.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "tarvo/image/memimg.h"

namespace chref {

inline void Split(bool k32, uint32_t v, int c[3]) {
  if (k32) {
    c[0] = v & 255; c[1] = (v >> 8) & 255; c[2] = (v >> 16) & 255;
  } else {
    c[0] = v & 31; c[1] = (v >> 5) & 63; c[2] = (v >> 11) & 31;
  }
}
inline uint32_t Pack(bool k32, const int c[3]) {
  return k32 ? (uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16)
             : (uint32_t(c[0]) | uint32_t(c[1]) << 5 | uint32_t(c[2]) << 11);
}
// Width in bits of channel i.
inline int Bits(bool k32, int i) { return k32 ? 8 : (i == 1 ? 6 : 5); }

// A destination image as a plain array of pixel values.
struct Canvas {
  int w, h;
  bool k32;
  std::vector<uint32_t> px;
  uint32_t& at(int x, int y) { return px[size_t(y) * w + x]; }
};
inline Canvas ReadCanvas(const MEMIMG* m) {
  Canvas c{m->width, m->height, m->store->formatKind == MemImgKind32, {}};
  c.px.resize(size_t(c.w) * c.h);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, m->pixels + int64_t(y) * m->store->pitch + x * (c.k32 ? 4 : 2), c.k32 ? 4 : 2);
      c.at(x, y) = v;
    }
  return c;
}

}  // namespace chref
