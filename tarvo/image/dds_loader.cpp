// DirectDraw surfaces: DXT1-DXT5 blocks and plain formats given by a FourCC
// format number or by channel masks, with their mip-map chain. Cube maps and
// volumes are read as their first surface.
#include <bit>
#include <cstring>

#include "tarvo/core/memory.h"
#include "tarvo/image/loader_io.h"
#include "tarvo/image/picture_loader.h"

using namespace picture_io;

namespace {

struct FourCcFormat {
  std::uint32_t number;
  int bits;
  std::uint32_t r, g, b, a;
};

// Plain formats named by their format number in place of a FourCC.
constexpr FourCcFormat kFourCcFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {27, 8, 0xE0, 0x1C, 0x3, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00},
    {30, 16, 0xF00, 0xF0, 0xF, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000},
};

constexpr std::uint32_t kFlagPitch = 0x8, kFlagMipCount = 0x20000;
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfFourCc = 0x4, kPfRgb = 0x40;
constexpr std::uint32_t kCapsComplex = 0x8, kCapsMipMap = 0x400000;

}  // namespace

int LoadDdsPicture(DataStream* stream, BasicImage* image) {
  long long streamSize = StreamSize(stream);
  std::uint8_t magic[4];
  std::uint8_t h[124];
  if (!ReadExact(stream, magic, 4) || std::memcmp(magic, "DDS ", 4) != 0) return -1;
  if (!ReadExact(stream, h, sizeof(h))) return -1;
  std::uint32_t flags = U32(h + 4);
  long long height = I32(h + 8), width = I32(h + 12);
  long long headerPitch = I32(h + 16);
  int mipCount = I32(h + 24);
  std::uint32_t pfFlags = U32(h + 76), fourCc = U32(h + 80);
  int bitCount = I32(h + 84);
  std::uint32_t masks[4] = {U32(h + 88), U32(h + 92), U32(h + 96), U32(h + 100)};
  std::uint32_t caps = U32(h + 104);
  if (PixelBytes(width, height, 4) < 0) return -1;

  ColorFormat format{};
  bool found = false;
  if (pfFlags == kPfFourCc) {
    for (const FourCcFormat& f : kFourCcFormats) {
      if (f.number == fourCc) {
        InitColorFormatFromMasks(&format, f.bits, f.r, f.g, f.b, f.a);
        found = true;
      }
    }
  }
  std::uint32_t kind = kColorDataPlain;
  if (pfFlags & kPfFourCc) {
    if (std::memcmp(h + 80, "DXT", 3) == 0 && h[83] >= '1' && h[83] <= '5') {
      kind = kColorDataDxt1 + (h[83] - '1');
    } else if (!found) {
      return -1;
    }
  } else if ((pfFlags & ~kPfAlphaPixels) == kPfRgb) {
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return -1;
    // Each channel is one run of bits inside the pixel, and no two share a
    // bit: a mask with gaps would decode to values outside 0-255.
    std::uint32_t seen = 0;
    const std::uint32_t pixelBits = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    for (std::uint32_t m : masks) {
      if (m == 0) continue;
      const std::uint32_t run = m >> std::countr_zero(m);
      if ((run & (run + 1)) != 0 || (m & ~pixelBits) != 0 || (m & seen) != 0) return -1;
      seen |= m;
    }
    InitColorFormatFromMasks(&format, bitCount, masks[0], masks[1], masks[2], masks[3]);
  } else {
    return -1;
  }

  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->mipCount =
      ((flags & kFlagMipCount) && (caps & kCapsComplex) && (caps & kCapsMipMap)) ? mipCount : 0;
  if (image->mipCount < 0) return -1;
  if (kind != kColorDataPlain) {
    InitColorFormatFromMasks(&format, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    format.dataKind = kind;
    format.bitDepth = kind == kColorDataDxt1 ? 4 : 8;
    image->pitch = 0;
  } else {
    // A pitch from the header must hold a whole row.
    long long rowBytes = width * format.bytesPerPixel;
    long long pitch = (flags & kFlagPitch) ? headerPitch : rowBytes;
    if (pitch < rowBytes || PixelBytes(pitch, height, 1) < 0) return -1;
    image->pitch = static_cast<int>(pitch);
  }
  if (kind == kColorDataPlain && format.bytesPerPixel == 1) {
    // A 1-byte format here is a palette picture: pixels of channel masks
    // (R3G3B2) go through a palette of the colours their 256 values hold,
    // decoded as the masks of a 2-byte pixel would decode them.
    ColorFormat masked = format;
    masked.bitDepth = 16, masked.bytesPerPixel = 2;
    const bool alpha = format.alphaMask != 0;
    InitColorFormatPalette8(&format);
    if (alpha) format.alphaWidth = 8, format.alphaShift = 24, format.alphaMask = 0xFF000000, format.unusedMask = 0;
    for (std::uint32_t i = 0; i < 256; ++i) {
      int r = 0, g = 0, b = 0, a = 0;
      DecodeColorForFormat(&masked, i, &r, &g, &b, &a);
      format.palette[i * 4 + 0] = static_cast<std::uint8_t>(b);
      format.palette[i * 4 + 1] = static_cast<std::uint8_t>(g);
      format.palette[i * 4 + 2] = static_cast<std::uint8_t>(r);
      format.palette[i * 4 + 3] = static_cast<std::uint8_t>(alpha ? a : 0);
    }
  }
  image->format = format;
  long long bytes = ComputeBasicImageByteSize(image);
  if (bytes <= 0 || bytes > streamSize - 128) {
    std::memset(image, 0, sizeof(*image));
    return -1;
  }
  image->pixels = static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(bytes)));
  if (image->pixels == nullptr || !ReadExact(stream, image->pixels, bytes)) {
    FreeBasicImage(image);
    return -1;
  }
  return 0;
}
