// Pixel conversion between colour formats, DXT decoding, DIB conversion,
// copies, scaling, mip averaging, and mirroring and turning of base images.
#pragma once

#include <cstdint>

#include "tarvo/image/basic_image.h"

struct IntRect;  // tarvo/core/geometry.h

// Dither modes of ConvertPixelRect.
enum PixelDitherMode {
  kDitherNone = 0,
  kDitherOrdered = 1,  // 4x4 ordered matrix
  kDitherRunning = 2,  // running error per channel
};

// Copies the source rectangle (right and bottom exclusive) to (dstX, dstY) of
// the destination, converting between any two formats. The same rectangle
// selects the pixels of the optional alpha area, whose red channel becomes
// the alpha wherever the source has none. No clipping: both areas must hold
// the rectangle. Options:
//   mirror             each row written right to left
//   transToAlpha       destination alpha 0 for the transparent colour, full otherwise
//   transColor         0x00RRGGBB for transToAlpha; a raw source value for skip
//   ditherMode         PixelDitherMode
//   zeroColor          red, green, blue written as 0
//   redToAlpha         destination alpha takes the source's red field
//   skip               pixels equal to transColor are not written
//   paletteRemap       indexes mapped into a different destination palette
// Returns -1 for an empty rectangle, the highest index for a plain copy between
// palettized areas, otherwise 0.
int ConvertPixelRect(void* dst, int dstPitch, const ColorFormat* dstFormat, const void* src,
                     int srcPitch, const ColorFormat* srcFormat, const void* alpha, int alphaPitch,
                     const ColorFormat* alphaFormat, int dstX, int dstY, const IntRect* srcRect,
                     int mirror, int transToAlpha, std::uint32_t transColor, int ditherMode,
                     int zeroColor, int redToAlpha, int skip, int paletteRemap);

// Decodes DXT1-5 data in place into ARGB8 (pitch width x 4); plain data is
// left alone. Only the first mip level is decoded. 0, or -1 when memory runs
// out.
int DecodeDxtBasicImage(BasicImage* image);

// Fills a BITMAPINFO block (at least 1064 bytes: header and 256 palette
// entries) for a top-down DIB of the image, 8-bit with palette or 24-bit.
// 1 when *bits is a new allocation owned by the caller, 0 when it is the
// image's own pixels, -1 when memory runs out.
int ConvertBasicImageToDib(BasicImage* image, void* info, void** bits, int alwaysCopy,
                           int force24);

// Clipped copy; 0, or -1 when a DXT decode fails.
int CopyBasicImageRect(int srcX, int srcY, int width, int height, int dstX, int dstY,
                       BasicImage* src, BasicImage* dst);
// Scales the source rectangle into the destination rectangle (nearest, or
// bilinear with `bilinear` 1). -1 for a rectangle outside its image.
int ScaleBasicImageRect(int srcLeft, int srcTop, int srcRight, int srcBottom, BasicImage* src,
                        int dstLeft, int dstTop, int dstRight, int dstBottom, BasicImage* dst,
                        int bilinear);
// Averages 2x2 blocks of a 16- or 32-bit area (mip building). -1 when a
// source size is odd and not 1.
int HalfScaleImageRect(const ColorFormat* format, void* dst, int dstPitch, const void* src,
                       int srcPitch, int dstX, int dstY, int srcX, int srcY, int srcWidth,
                       int srcHeight);
// 0xAARRGGBB of a 2-, 3- or 4-byte pixel, each channel at the top of its
// byte; 0 when the image has no pixels.
std::uint32_t ReadBasicImagePixelARGB(const BasicImage* image, int x, int y);
// Mirrors every row. -1 for a zero width or height.
int FlipBasicImageHorizontal(BasicImage* image);
// Turns the image by half a turn (rows swapped end for end, each reversed).
// -1 for block-compressed data.
int FlipBasicImageVertical(BasicImage* image);
