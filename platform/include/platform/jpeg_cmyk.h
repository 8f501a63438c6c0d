// CMYK and YCCK JPEGs, for every JPEG reader here (Tarvo's picture loader
// and the D3DX pictures alike): the library hands their samples as cyan,
// magenta, yellow and black (a YCCK picture converted to those), and the
// reader makes each pixel's red, green and blue from them. A picture with
// Adobe's marker holds its inks inverted, as Adobe's programs write them
// (a sample of 255 is no ink); one without holds them as they are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// One colour from an ink and the black, rounded to nearest.
inline std::uint8_t InkToColour(unsigned ink, unsigned black, bool inverted) {
  const unsigned v = inverted ? ink * black : (255 - ink) * (255 - black);
  return static_cast<std::uint8_t>((2 * v + 255) / 510);
}

// `width` pixels of C, M, Y, K samples into red, green, blue at the given
// byte offsets of `pixelBytes`-byte output pixels (red 2 and blue 0 for
// blue, green, red order).
inline void CmykRowToColour(const std::uint8_t* cmyk, std::size_t width, bool inverted, std::uint8_t* out,
                            std::size_t pixelBytes, std::size_t redAt, std::size_t blueAt) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t* s = cmyk + 4 * x;
    std::uint8_t* p = out + pixelBytes * x;
    p[redAt] = InkToColour(s[0], s[3], inverted);
    p[1] = InkToColour(s[1], s[3], inverted);
    p[blueAt] = InkToColour(s[2], s[3], inverted);
  }
}

}  // namespace platform
