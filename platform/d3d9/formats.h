// Pixel formats of the software device: sizes, classes, and conversion of
// rows to and from 8-bit ARGB (0xAARRGGBB), the one form the rasteriser and
// the copy operations work in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9.h"

namespace platform::d3d9 {

enum class FormatClass { kColor, kBlock, kDepth, kIndex, kOther };

struct FormatInfo {
  D3DFORMAT format;
  FormatClass cls;
  int bits;        // bits per pixel (per texel for block formats)
  int blockBytes;  // bytes per 4x4 block, 0 when not block compressed
  bool alpha;      // has an alpha channel
  bool renderTarget;
  bool stencil;
};

// Null for a format the device does not know.
const FormatInfo* FindFormat(D3DFORMAT format);
bool IsBlockFormat(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);
// Bytes of one row of pixels (one row of 4x4 blocks for DXT) and the number
// of such rows in a surface of the given height.
std::size_t RowBytes(D3DFORMAT format, unsigned width);
unsigned ByteRows(D3DFORMAT format, unsigned height);

// Converts n pixels. Unknown formats give transparent black / write nothing.
void DecodeRow(D3DFORMAT format, const std::uint8_t* src, std::uint32_t* dst, int n);
void EncodeRow(D3DFORMAT format, const std::uint32_t* src, std::uint8_t* dst, int n);
// DecodeRow over h rows of w pixels (rows srcPitch bytes and dstPitch
// pixels apart), with the format's choice made once.
void DecodeRect(D3DFORMAT format, const std::uint8_t* src, std::size_t srcPitch, std::uint32_t* dst,
                std::size_t dstPitch, int w, int h);
// Decodes a whole DXT image (4x4 blocks) into ARGB with the given pitch.
void DecodeBlocks(D3DFORMAT format, const std::uint8_t* src, std::size_t srcPitch, unsigned width,
                  unsigned height, std::uint32_t* dst, std::size_t dstPitchPixels);
// Encodes ARGB into DXT blocks (a simple range fit; exact for flat blocks).
void EncodeBlocks(D3DFORMAT format, const std::uint32_t* src, std::size_t srcPitchPixels, unsigned width,
                  unsigned height, std::uint8_t* dst, std::size_t dstPitch);

// Exact 8-bit helpers shared by every path.
inline int Mul255(int a, int b) {  // round(a * b / 255) for 0..255 inputs
  int t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
inline int Div255(int t) {  // round(t / 255) for 0 <= t <= 255 * 255 * 2
  t += 128;
  return (t + (t >> 8)) >> 8;
}

}  // namespace platform::d3d9
