// Whole-image operations over base images: DIB conversion, clipped copies,
// scaling, mip averaging, pixel reads as ARGB, mirroring and turning.
#include <climits>
#include <cstring>
#include <utility>

#include "tarvo/core/geometry.h"
#include "tarvo/core/memory.h"
#include "tarvo/image/pixel_convert.h"

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// DXT1 through DXT5 are treated as one range of block-compressed kinds, so the enum values between
// them must stay in that order.
bool IsBlockData(const BasicImage* image) {
  return image->format.dataKind >= kColorDataDxt1 && image->format.dataKind <= kColorDataDxt5;
}

// Writes the low 16 bits of v in little-endian order, the byte order of the DIB header fields
// written below.
void Put16(u8* p, int v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void Put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Reads a little-endian pixel value of 1 to 4 bytes; any byte count above 4 is capped at 4.
u32 LoadValue(const u8* p, int bytes) {
  u32 v = 0;
  for (int i = 0; i < bytes && i < 4; ++i) v |= u32{p[i]} << (8 * i);
  return v;
}

// A channel field moved so that its top bit lands on bit 7 of byte `index`.
u32 PlaceTop(u32 field, int width, int index) {
  // Fields of up to 8 bits are shifted left so the low bits are zero, not replicated: a 5-bit red
  // of 31 at index 2 moves by 19 and gives 0xF8 in byte 2. Wider fields keep only their top 8
  // bits, so a 10-bit 1023 becomes 255.
  if (width <= 0) return 0;
  if (width <= 8) return field << (8 * (index + 1) - width);
  return (field >> (width - 8)) << (8 * index);
}

}  // namespace

// Fills infoBlock as a BITMAPINFOHEADER and points bits at top-down pixel rows. A result of 0
// means bits points into the image's own pixels; 1 means a new cleared allocation that the caller
// owns; -1 means decoding, size or allocation failed.
int ConvertBasicImageToDib(BasicImage* image, void* infoBlock, void** bits, int alwaysCopy,
                           int force24) {
  if (DecodeDxtBasicImage(image) != 0) return -1;
  u8* info = static_cast<u8*>(infoBlock);
  int width = image->width, height = image->height;
  // The 40-byte header is cleared first, so compression stays 0 (BI_RGB) and the colour counts
  // stay 0. The 8-bit path writes a 1024-byte palette from offset 40, so infoBlock must then hold
  // 1064 bytes.
  std::memset(info, 0, 44);
  Put32(info + 0, 40);
  Put32(info + 4, static_cast<u32>(width));
  // A negative height marks the rows as top-down, matching the image's row order.
  Put32(info + 8, static_cast<u32>(-height));  // top-down
  Put16(info + 12, 1);
  long long bytes;
  if (image->format.bytesPerPixel == 1 && !force24) {
    Put16(info + 14, 8);
    std::memcpy(info + 40, image->format.palette, 1024);
    // DIB rows are padded to 4 bytes: a width of 5 gives a pitch of 8. When that matches the
    // image's pitch and no copy is forced, the pixels are shared.
    int pitch = (width + 3) / 4 * 4;
    if (!alwaysCopy && pitch == image->pitch) {
      *bits = image->pixels;
      return 0;
    }
    bytes = static_cast<long long>(pitch) * height;
    // The byte count is checked in 64 bits because the allocator takes an int.
    if (bytes > INT_MAX) return -1;
    u8* out = static_cast<u8*>(TV_ALLOC_CLEARED(static_cast<int>(bytes)));
    if (out == nullptr) return -1;
    for (int y = 0; y < height; ++y)
      std::memcpy(out + static_cast<long long>(y) * pitch,
                  image->pixels + static_cast<long long>(y) * image->pitch, width);
    *bits = out;
    return 1;
  }
  Put16(info + 14, 24);
  int pitch = (width * 3 + 3) / 4 * 4;
  const ColorFormat& f = image->format;
  // Only 24-bit pixels with red in the high byte and blue in the low byte match DIB order byte for
  // byte; every other format is converted.
  bool plain24 = f.bitDepth == 24 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 &&
                 f.blueMask == 0xFF;
  if (plain24 && !alwaysCopy && pitch == image->pitch) {
    *bits = image->pixels;
    return 0;
  }
  bytes = static_cast<long long>(pitch) * height;
  if (bytes > INT_MAX) return -1;
  u8* out = static_cast<u8*>(TV_ALLOC_CLEARED(static_cast<int>(bytes)));
  if (out == nullptr) return -1;
  // Plain 24-bit rows whose pitch differs are copied row by row. A forced copy instead goes
  // through the converter.
  if (plain24 && !alwaysCopy) {
    for (int y = 0; y < height; ++y)
      std::memcpy(out + static_cast<long long>(y) * pitch,
                  image->pixels + static_cast<long long>(y) * image->pitch,
                  static_cast<size_t>(width) * 3);
  } else {
    ColorFormat rgb{};
    InitColorFormatRGB24(&rgb);
    IntRect rect{0, 0, width, height};
    ConvertPixelRect(out, pitch, &rgb, image->pixels, image->pitch, &image->format, nullptr, 0,
                     nullptr, 0, 0, &rect, 0, 0, 0, 0, 0, 0, 0, 0);
  }
  *bits = out;
  return 1;
}

// Clips the rectangle against both images, then converts pixels from the source format into the
// destination format. The result is 0 even when nothing overlaps; -1 comes only from a decode
// failure.
int CopyBasicImageRect(int srcX, int srcY, int width, int height, int dstX, int dstY,
                       BasicImage* src, BasicImage* dst) {
  if (DecodeDxtBasicImage(src) != 0 || DecodeDxtBasicImage(dst) != 0) return -1;
  // The values are widened so sums such as dstX + width cannot overflow.
  long long sx = srcX, sy = srcY, w = width, h = height, tx = dstX, ty = dstY;
  // A negative origin cuts the same amount from the size and moves the other image's origin: srcX
  // -3, width 10, dstX 5 gives sx 0, w 7, tx 8.
  if (sx < 0) { w += sx; tx -= sx; sx = 0; }
  if (sy < 0) { h += sy; ty -= sy; sy = 0; }
  if (tx < 0) { w += tx; sx -= tx; tx = 0; }
  if (ty < 0) { h += ty; sy -= ty; ty = 0; }
  if (tx + w > dst->width) w = dst->width - tx;
  if (sx + w > src->width) w = src->width - sx;
  if (ty + h > dst->height) h = dst->height - ty;
  if (sy + h > src->height) h = src->height - sy;
  // Empty overlap or missing pixels end the call quietly.
  if (w <= 0 || h <= 0 || src->pixels == nullptr || dst->pixels == nullptr) return 0;
  IntRect rect{static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(sx + w),
               static_cast<int>(sy + h)};
  ConvertPixelRect(dst->pixels, dst->pitch, &dst->format, src->pixels, src->pitch, &src->format,
                   nullptr, 0, nullptr, static_cast<int>(tx), static_cast<int>(ty), &rect, 0, 0,
                   0, 0, 0, 0, 0, 1);
  return 0;
}

int ScaleBasicImageRect(int srcLeft, int srcTop, int srcRight, int srcBottom, BasicImage* src,
                        int dstLeft, int dstTop, int dstRight, int dstBottom, BasicImage* dst,
                        int bilinear) {
  auto valid = [](int l, int t, int r, int b, const BasicImage* im) {
    return l < r && t < b && l >= 0 && t >= 0 && l < im->width && t < im->height && r >= 1 &&
           b >= 1 && r <= im->width && b <= im->height;
  };
  if (!valid(srcLeft, srcTop, srcRight, srcBottom, src) ||
      !valid(dstLeft, dstTop, dstRight, dstBottom, dst))
    return -1;
  int sw = srcRight - srcLeft, sh = srcBottom - srcTop;
  int dw = dstRight - dstLeft, dh = dstBottom - dstTop;
  if (sw == dw && sh == dh) {
    return CopyBasicImageRect(srcLeft, srcTop, sw, sh, dstLeft, dstTop, src, dst);
  }
  if (DecodeDxtBasicImage(src) != 0 || DecodeDxtBasicImage(dst) != 0) return -1;
  // The step is source pixels per destination pixel in 16.16 form: a source width of 4 onto 8
  // gives 32768, so column 3 samples x = srcLeft + 1 with fraction 32768.
  long long xStep = static_cast<long long>(sw) * 65536 / dw;
  long long yStep = static_cast<long long>(sh) * 65536 / dh;
  for (int row = 0; row < dh; ++row) {
    long long py = static_cast<long long>(srcTop) * 65536 + row * yStep;
    int y = static_cast<int>(py >> 16);
    unsigned long long fy = py & 0xFFFF;
    for (int col = 0; col < dw; ++col) {
      long long px = static_cast<long long>(srcLeft) * 65536 + col * xStep;
      int x = static_cast<int>(px >> 16);
      int c[4] = {0, 0, 0, 0};
      if (!bilinear) {
        ReadBasicImagePixel(src, x, y, &c[0], &c[1], &c[2], &c[3]);
      } else {
        unsigned long long fx = px & 0xFFFF;
        // The four corner weights are products of 16-bit fractions, taken in 64 bits so they
        // cannot overflow.
        unsigned long long weight[4] = {
            (65535 - fx) * (65535 - fy) >> 16, fx * (65535 - fy) >> 16,
            (65535 - fx) * fy >> 16, fx * fy >> 16};
        unsigned long long sum[4] = {0, 0, 0, 0};
        for (int n = 0; n < 4; ++n) {
          // Neighbours past the image's edge repeat the edge pixel.
          int nx = x + (n & 1), ny = y + (n >> 1);
          if (nx >= src->width) nx = src->width - 1;
          if (ny >= src->height) ny = src->height - 1;
          int v[4] = {0, 0, 0, 0};
          ReadBasicImagePixel(src, nx, ny, &v[0], &v[1], &v[2], &v[3]);
          for (int k = 0; k < 4; ++k) sum[k] += weight[n] * static_cast<unsigned>(v[k]);
        }
        // Removes the 16-bit scale that the weights carry.
        for (int k = 0; k < 4; ++k) c[k] = static_cast<int>(sum[k] >> 16);
      }
      WriteBasicImagePixel(dst, dstLeft + col, dstTop + row, c[0], c[1], c[2], c[3]);
    }
  }
  return 0;
}

// Averages 2x2 blocks, or 2x1 or 1x2 when one side is 1, into one destination pixel, as for a mip
// level. Only 16- and 32-bit formats are handled; others return 0 untouched.
int HalfScaleImageRect(const ColorFormat* format, void* dstPixels, int dstPitch,
                       const void* srcPixels, int srcPitch, int dstX, int dstY, int srcX, int srcY,
                       int srcWidth, int srcHeight) {
  // Sides other than 1 must be even, or the call fails with -1 before anything is written.
  if ((srcWidth != 1 && srcWidth % 2 != 0) || (srcHeight != 1 && srcHeight % 2 != 0)) return -1;
  int bytes = format->bitDepth == 16 ? 2 : format->bitDepth == 32 ? 4 : 0;
  if (bytes == 0 || srcWidth <= 0 || srcHeight <= 0) return 0;
  const u8* src = static_cast<const u8*>(srcPixels);
  u8* dst = static_cast<u8*>(dstPixels);
  // A side of 1 is kept at 1, so a 1x8 column becomes 1x4.
  int stepX = srcWidth == 1 ? 1 : 2, stepY = srcHeight == 1 ? 1 : 2;
  int outW = srcWidth / stepX, outH = srcHeight / stepY;
  int count = stepX * stepY;
  int countShift = count == 4 ? 2 : count == 2 ? 1 : 0;
  const u32 masks[4] = {format->redMask, format->greenMask, format->blueMask, format->alphaMask};
  const int shifts[4] = {format->redShift, format->greenShift, format->blueShift,
                         format->alphaShift};
  for (int y = 0; y < outH; ++y) {
    for (int x = 0; x < outW; ++x) {
      u32 values[4];
      for (int n = 0; n < count; ++n) {
        int sx = srcX + x * stepX + (stepX == 2 ? (n & 1) : 0);
        // When only the height is halved, n gives the row offset directly; otherwise n>>1 does.
        int sy = srcY + y * stepY + (stepX == 2 ? (n >> 1) : n);
        values[n] = LoadValue(src + static_cast<long long>(sy) * srcPitch +
                                  static_cast<long long>(sx) * bytes, bytes);
      }
      u32 out;
      if (count == 1) {
        out = values[0];
      } else {
        out = 0;
        for (int c = 0; c < 4; ++c) {
          if (masks[c] == 0) continue;
          unsigned long long sum = 0;
          for (int n = 0; n < count; ++n) sum += (values[n] & masks[c]) >> shifts[c];
          // Each channel sum is divided by shifting, which truncates: 5-bit reds 31, 30, 30, 30
          // sum to 121 and average to 30.
          out |= static_cast<u32>(((sum >> countShift) << shifts[c]) & masks[c]);
        }
      }
      u8* d = dst + static_cast<long long>(dstY + y) * dstPitch +
              static_cast<long long>(dstX + x) * bytes;
      for (int i = 0; i < bytes; ++i) d[i] = static_cast<u8>(out >> (8 * i));
    }
  }
  return 0;
}

// Out-of-range coordinates, missing pixels and block data all read as 0.
u32 ReadBasicImagePixelARGB(const BasicImage* image, int x, int y) {
  if (image->pixels == nullptr || IsBlockData(image)) return 0;
  if (static_cast<unsigned>(x) >= static_cast<unsigned>(image->width) ||
      static_cast<unsigned>(y) >= static_cast<unsigned>(image->height))
    return 0;
  const ColorFormat& f = image->format;
  int bpp = f.bytesPerPixel;
  const u8* p = image->pixels + static_cast<long long>(y) * image->pitch +
                static_cast<long long>(x) * bpp;
  if (bpp == 1) {
    // A palettized image reads its palette entry.
    const u8* e = &f.palette[p[0] * 4];
    // Palette entries are laid out blue, green, red, alpha in memory, so the bytes map straight
    // onto ARGB.
    return (u32{e[3]} << 24) | (u32{e[2]} << 16) | (u32{e[1]} << 8) | e[0];
  }
  u32 v = LoadValue(p, bpp);
  u32 out = PlaceTop((v & f.blueMask) >> f.blueShift, f.blueWidth, 0) |
            PlaceTop((v & f.greenMask) >> f.greenShift, f.greenWidth, 1) |
            PlaceTop((v & f.redMask) >> f.redShift, f.redWidth, 2);
  // A format without alpha leaves the top byte 0.
  if (f.alphaWidth) out |= PlaceTop((v & f.alphaMask) >> f.alphaShift, f.alphaWidth, 3);
  return out;
}

namespace {

void SwapPixels(u8* a, u8* b, int bpp) {
  for (int i = 0; i < bpp; ++i) std::swap(a[i], b[i]);
}

void ReverseRow(u8* row, int width, int bpp) {
  for (int i = 0, j = width - 1; i < j; ++i, --j) SwapPixels(row + i * bpp, row + j * bpp, bpp);
}

}  // namespace

// Returns -1 for empty, pixel-less or block-compressed images. A pixel size outside 1 to 4 bytes
// returns 0 and leaves the image unchanged.
int FlipBasicImageHorizontal(BasicImage* image) {
  if (image->width <= 0 || image->height <= 0 || image->pixels == nullptr || IsBlockData(image))
    return -1;
  int bpp = image->format.bytesPerPixel;
  if (bpp < 1 || bpp > 4) return 0;
  for (int y = 0; y < image->height; ++y)
    ReverseRow(image->pixels + static_cast<long long>(y) * image->pitch, image->width, bpp);
  return 0;
}

// Each pixel is swapped with the pixel at the point-mirrored position, so the image turns by half
// a turn rather than only swapping rows. Empty images return 0, unlike the horizontal flip.
int FlipBasicImageVertical(BasicImage* image) {
  if (IsBlockData(image)) return -1;
  int bpp = image->format.bytesPerPixel;
  if (image->pixels == nullptr || image->width <= 0 || image->height <= 0 || bpp < 1 || bpp > 4)
    return 0;
  int w = image->width, h = image->height;
  for (int i = 0; i < h / 2; ++i) {
    u8* top = image->pixels + static_cast<long long>(i) * image->pitch;
    u8* bottom = image->pixels + static_cast<long long>(h - 1 - i) * image->pitch;
    // Row i pairs with row h-1-i and column j with column w-1-j.
    for (int j = 0; j < w; ++j) SwapPixels(top + j * bpp, bottom + (w - 1 - j) * bpp, bpp);
  }
  // The middle row of an odd height is turned as well.
  if (h % 2 == 1) ReverseRow(image->pixels + static_cast<long long>(h / 2) * image->pitch, w, bpp);
  return 0;
}
