// Colour formats: how a pixel value is built from red, green, blue and alpha,
// the fixed formats the picture loaders produce, the building of a format from
// channel masks, and the encoding and decoding of single colours.
#pragma once

#include <cstdint>

// What the pixel data of a format holds.
enum ColorDataKind : std::uint32_t {
  kColorDataPlain = 0,  // plain pixel rows
  kColorDataDxt1 = 1,   // 4x4 blocks of DXT1 ... DXT5
  kColorDataDxt2 = 2,
  kColorDataDxt3 = 3,
  kColorDataDxt4 = 4,
  kColorDataDxt5 = 5,
};

struct ColorFormat {
  std::uint16_t bitDepth;       // 8/16/24/32; 4 for DXT1, 8 for DXT2-5
  std::uint16_t bytesPerPixel;  // 1 means palettized: a pixel is a palette index
  std::uint8_t redWidth, greenWidth, blueWidth, alphaWidth;  // 0 = channel absent
  std::uint8_t redShift, greenShift, blueShift, alphaShift;
  // For a palettized format the masks describe one palette entry read as a
  // little-endian 32-bit value.
  std::uint32_t redMask, greenMask, blueMask, alphaMask;
  std::uint32_t unusedMask;  // set to 1 in every value EncodeColorForFormat builds
  std::uint8_t palette[256 * 4];  // blue, green, red, alpha per entry
  std::uint8_t unusedShift, unusedWidth;  // lowest run of unused bits
  std::uint32_t dataKind;  // ColorDataKind
};

// The fixed formats; each fills `format` and returns 0.
int InitColorFormatPalette8(ColorFormat* format);  // palette left as it was
int InitColorFormatXRGB8(ColorFormat* format);
int InitColorFormatARGB8(ColorFormat* format);
int InitColorFormatRGB24(ColorFormat* format);
int InitColorFormatGray8(ColorFormat* format);  // palette: grey ramp, alpha 0
int InitColorFormatFromMasks(ColorFormat* format, int bitDepth, std::uint32_t redMask,
                             std::uint32_t greenMask, std::uint32_t blueMask,
                             std::uint32_t alphaMask);
// Recomputes the unused-bit mask only.
ColorFormat* UpdateColorFormatUnusedMask(ColorFormat* format);

// A pixel value of `format` for the colour; palettized formats give the index
// of the nearest palette entry (the lowest index among equals).
std::uint32_t EncodeColorForFormat(const ColorFormat* format, int r, int g, int b, int a);
// Splits a pixel value into 0-255 channels; any out pointer may be null.
int DecodeColorForFormat(const ColorFormat* format, std::uint32_t value, int* r, int* g, int* b,
                         int* a);

// Internal helpers shared by the image code.
// (1 << depth) - 1 for depths below 32, all ones for 32, 0 above.
std::uint32_t ColorDepthMask(int bitDepth);
