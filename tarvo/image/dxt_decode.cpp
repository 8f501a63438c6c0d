// In-place decoding of DXT1-DXT5 block data into 32-bit ARGB pixels.
#include <climits>
#include <cstring>

#include "tarvo/core/memory.h"
#include "tarvo/image/pixel_convert.h"

namespace {

struct Rgb {
  unsigned r, g, b;
};

// Scales each 5- or 6-bit field to 0-255 with truncation: red 31 gives 255, and green 32 gives 32
// * 255 / 63 = 129.
Rgb Expand565(unsigned c) {
  return {((c >> 11) & 31) * 255 / 31, ((c >> 5) & 63) * 255 / 63, (c & 31) * 255 / 31};
}

// Writes one decoded 4x4 block at (bx, by), leaving out the pixels of a
// partial block that lie outside the image.
void DecodeBlock(const std::uint8_t* block, std::uint32_t kind, std::uint8_t* out, int pitch,
                 int bx, int by, int width, int height) {
  // Per-pixel alpha in row order; DXT1 uses colorAlpha instead.
  std::uint8_t alpha[16];
  const std::uint8_t* colorHalf = block;
  if (kind == kColorDataDxt2 || kind == kColorDataDxt3) {
    for (int i = 0; i < 16; ++i) {
      // Explicit 4-bit alpha, low nibble first. Multiplying by 17 stretches 15 to 255.
      unsigned nibble = (block[i / 2] >> ((i & 1) * 4)) & 0xF;
      alpha[i] = static_cast<std::uint8_t>(nibble * 17);
    }
    colorHalf = block + 8;
  } else if (kind == kColorDataDxt4 || kind == kColorDataDxt5) {
    unsigned a0 = block[0], a1 = block[1];
    unsigned values[8] = {a0, a1};
    // Two endpoints and a 3-bit index per pixel. a0 > a1 gives six interpolated steps; otherwise
    // there are four steps plus 0 and 255. For a0 200 and a1 60, values[2] is (6 * 200 + 60) / 7 =
    // 180.
    if (a0 > a1) {
      for (int i = 1; i <= 6; ++i) values[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
      for (int i = 1; i <= 4; ++i) values[i + 1] = ((5 - i) * a0 + i * a1) / 5;
      values[6] = 0;
      values[7] = 255;
    }
    std::uint64_t bits = 0;
    // The 48 index bits are little-endian, with pixel 0 in the lowest three.
    for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) alpha[i] = static_cast<std::uint8_t>(values[(bits >> (3 * i)) & 7]);
    colorHalf = block + 8;
  } else {
    std::memset(alpha, 255, sizeof(alpha));
  }

  // Colour endpoints are little-endian 5-6-5 values.
  unsigned c0 = colorHalf[0] | (colorHalf[1] << 8);
  unsigned c1 = colorHalf[2] | (colorHalf[3] << 8);
  Rgb e0 = Expand565(c0), e1 = Expand565(c1);
  Rgb colors[4] = {e0, e1};
  unsigned colorAlpha[4] = {255, 255, 255, 255};
  // DXT1 with c0 <= c1 switches to three colours plus a transparent index 3; DXT2-5 always use
  // four colours.
  if (kind != kColorDataDxt1 || c0 > c1) {
    colors[2] = {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3};
    colors[3] = {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3};
  } else {
    colors[2] = {(e0.r + e1.r) / 2, (e0.g + e1.g) / 2, (e0.b + e1.b) / 2};
    colors[3] = colors[2];
    colorAlpha[3] = 0;
  }
  bool premultiplied = kind == kColorDataDxt2 || kind == kColorDataDxt4;

  for (int py = 0; py < 4; ++py) {
    int y = by * 4 + py;
    if (y >= height) break;
    // One byte per row, two bits per pixel, with the leftmost pixel in the lowest bits.
    unsigned row = colorHalf[4 + py];
    for (int px = 0; px < 4; ++px) {
      int x = bx * 4 + px;
      if (x >= width) break;
      unsigned index = (row >> (px * 2)) & 3;
      Rgb c = colors[index];
      unsigned a = kind == kColorDataDxt1 ? colorAlpha[index] : alpha[py * 4 + px];
      if (premultiplied && a != 0) {
        // Colours were stored multiplied by alpha; alpha 0 keeps them as stored.
        auto unmultiply = [a](unsigned v) { return v * 255 / a > 255 ? 255u : v * 255 / a; };
        // Division truncates and is capped at 255: a 128 and v 100 give 25500 / 128 = 199.
        c = {unmultiply(c.r), unmultiply(c.g), unmultiply(c.b)};
      }
      std::uint8_t* p = out + static_cast<long long>(y) * pitch + x * 4;
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = static_cast<std::uint8_t>(a);
    }
  }
}

}  // namespace

// Decodes block by block into a cleared 32-bit buffer, frees the block data and switches the
// format to ARGB8. Plain images return 0 untouched. Blocks are read in rows, left to right, so
// pixels must hold blocksX * blocksY blocks of 8 (DXT1) or 16 bytes.
int DecodeDxtBasicImage(BasicImage* image) {
  std::uint32_t kind = image->format.dataKind;
  if (kind < kColorDataDxt1 || kind > kColorDataDxt5) return 0;
  int width = image->width, height = image->height;
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide ||
      image->pixels == nullptr)
    return -1;
  long long bytes = static_cast<long long>(width) * height * 4;
  if (bytes > INT_MAX) return -1;
  auto* out = static_cast<std::uint8_t*>(TV_ALLOC_CLEARED(static_cast<int>(bytes)));
  if (out == nullptr) return -1;
  int blockBytes = kind == kColorDataDxt1 ? 8 : 16;
  // Partial blocks count: width 5 needs two blocks across.
  int blocksX = (width + 3) / 4, blocksY = (height + 3) / 4;
  const std::uint8_t* block = image->pixels;
  for (int by = 0; by < blocksY; ++by) {
    for (int bx = 0; bx < blocksX; ++bx) {
      // The pitch is width * 4 because the output has no row padding.
      DecodeBlock(block, kind, out, width * 4, bx, by, width, height);
      block += blockBytes;
    }
  }
  FreeMemory(image->pixels);
  image->pixels = out;
  image->pitch = width * 4;
  InitColorFormatARGB8(&image->format);
  return 0;
}
