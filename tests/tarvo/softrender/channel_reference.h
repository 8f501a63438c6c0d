// Colour channels of the two memory-image pixel kinds (32-bit X8R8G8B8 and
// 16-bit R5G6B5) as the slow references of the kernels see them: blue,
// green, red in c[0..2].
#pragma once

#include <cstdint>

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

}  // namespace chref
