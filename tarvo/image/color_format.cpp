// Colour formats: the fixed formats, formats from masks, colour encoding and
// decoding, and the nearest-palette-entry search.
#include "tarvo/image/color_format.h"

#include <bit>
#include <cstring>

namespace {

// The shift is the count of trailing zero bits and the width is the run of ones above it: 0x7C00
// gives shift 10, width 5, and a gapped mask 0x0F0F gives shift 0, width 4.
void SetChannel(std::uint32_t mask, std::uint8_t* width, std::uint8_t* shift) {
  if (mask == 0) {
    *width = 0;
    *shift = 0;
    return;
  }
  int s = std::countr_zero(mask);
  // Only the lowest run of ones counts for a mask with gaps.
  int w = std::countr_one(mask >> s);
  *shift = static_cast<std::uint8_t>(s);
  *width = static_cast<std::uint8_t>(w);
}

// The three 8-bit colour channels at their usual places, as every fixed
// format has them.
void SetStandardColorChannels(ColorFormat* f) {
  // The unused-bit fields are left for each caller to set.
  f->redWidth = f->greenWidth = f->blueWidth = 8;
  f->redShift = 16;
  f->greenShift = 8;
  f->blueShift = 0;
  f->redMask = 0xFF0000;
  f->greenMask = 0xFF00;
  f->blueMask = 0xFF;
  f->alphaWidth = 0;
  f->alphaShift = 0;
  f->alphaMask = 0;
  f->dataKind = kColorDataPlain;
}

// The field is mapped onto 0..255 rounding down: a 5-bit 31 gives 255 and 16 gives 4080 / 31 =
// 131. The 64-bit product keeps 32-bit fields from overflowing.
std::uint32_t ScaleTo8(std::uint32_t field, int width) {
  if (width <= 0) return 0;
  std::uint64_t max = (width >= 32) ? 0xFFFFFFFFull : ((1ull << width) - 1);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(field) * 255 / max);
}

// An 8-bit channel value cut (or, for channels wider than 8 bits, widened)
// to `width` bits.
std::uint32_t FitChannel(int value, int width) {
  // An 8-bit value of 200 becomes 200 >> 3 = 25 for a 5-bit channel and 200 << 2 = 800 for a
  // 10-bit one.
  std::uint32_t v = static_cast<std::uint32_t>(value) & 0xFF;
  if (width <= 0) return 0;
  if (width <= 8) return v >> (8 - width);
  if (width >= 32) return v << 24;
  return v << (width - 8);
}

}  // namespace

std::uint32_t ColorDepthMask(int bitDepth) {
  // Depth 32 is answered directly because shifting 1u by 32 bits is undefined.
  if (bitDepth == 32) return 0xFFFFFFFFu;
  if (bitDepth <= 0 || bitDepth > 32) return 0;
  return (1u << bitDepth) - 1;
}

int InitColorFormatPalette8(ColorFormat* f) {
  f->bitDepth = 8;
  f->bytesPerPixel = 1;
  SetStandardColorChannels(f);
  f->unusedMask = 0xFF000000;
  return 0;
}

int InitColorFormatXRGB8(ColorFormat* f) {
  f->bitDepth = 32;
  f->bytesPerPixel = 4;
  SetStandardColorChannels(f);
  f->unusedMask = 0xFF000000;
  f->unusedShift = 24;
  f->unusedWidth = 8;
  return 0;
}

int InitColorFormatARGB8(ColorFormat* f) {
  f->bitDepth = 32;
  f->bytesPerPixel = 4;
  SetStandardColorChannels(f);
  f->alphaWidth = 8;
  f->alphaShift = 24;
  f->alphaMask = 0xFF000000;
  f->unusedMask = 0;
  return 0;
}

int InitColorFormatRGB24(ColorFormat* f) {
  f->bitDepth = 24;
  f->bytesPerPixel = 3;
  SetStandardColorChannels(f);
  f->unusedMask = 0;
  return 0;
}

int InitColorFormatGray8(ColorFormat* f) {
  InitColorFormatPalette8(f);
  // Entry i holds blue, green and red all equal to i, so index i is the grey of that level.
  for (int i = 0; i < 256; ++i) {
    f->palette[i * 4 + 0] = static_cast<std::uint8_t>(i);
    f->palette[i * 4 + 1] = static_cast<std::uint8_t>(i);
    f->palette[i * 4 + 2] = static_cast<std::uint8_t>(i);
    f->palette[i * 4 + 3] = 0;
  }
  return 0;
}

int InitColorFormatFromMasks(ColorFormat* f, int bitDepth, std::uint32_t redMask,
                             std::uint32_t greenMask, std::uint32_t blueMask,
                             std::uint32_t alphaMask) {
  f->bitDepth = static_cast<std::uint16_t>(bitDepth);
  // Integer division: any depth below 16 gives 1 byte, which EncodeColorForFormat treats as a
  // palette.
  f->bytesPerPixel = static_cast<std::uint16_t>(bitDepth / 8);
  f->dataKind = kColorDataPlain;
  f->redMask = redMask;
  f->greenMask = greenMask;
  f->blueMask = blueMask;
  f->alphaMask = alphaMask;
  // Unused bits are those inside the depth that no channel claims: a 16-bit 5-5-5 format gives
  // 0xFFFF & ~0x7FFF = 0x8000, shift 15, width 1.
  f->unusedMask = ColorDepthMask(bitDepth) & ~(redMask | greenMask | blueMask | alphaMask);
  SetChannel(redMask, &f->redWidth, &f->redShift);
  SetChannel(greenMask, &f->greenWidth, &f->greenShift);
  SetChannel(blueMask, &f->blueWidth, &f->blueShift);
  SetChannel(alphaMask, &f->alphaWidth, &f->alphaShift);
  SetChannel(f->unusedMask, &f->unusedWidth, &f->unusedShift);
  return 0;
}

ColorFormat* UpdateColorFormatUnusedMask(ColorFormat* f) {
  // When the channel widths fill the whole depth no bits are left over.
  if (f->redWidth + f->greenWidth + f->blueWidth + f->alphaWidth == f->bitDepth) {
    f->unusedMask = 0;
  } else {
    f->unusedMask =
        ColorDepthMask(f->bitDepth) & ~(f->redMask | f->greenMask | f->blueMask | f->alphaMask);
  }
  return f;
}

std::uint32_t EncodeColorForFormat(const ColorFormat* f, int r, int g, int b, int a) {
  // The search matches on squared red, green and blue distance and ignores alpha.
  if (f->bytesPerPixel == 1) {
    // Every entry is searched, used or not; only a strictly nearer entry
    // replaces the best, so the lowest index wins a tie.
    long long best = 0xFFFFFF;
    std::uint32_t bestIndex = 0;
    for (int i = 0; i < 256; ++i) {
      const std::uint8_t* e = &f->palette[i * 4];
      long long db = e[0] - b, dg = e[1] - g, dr = e[2] - r;
      long long d = db * db + dg * dg + dr * dr;
      if (d < best) {
        best = d;
        bestIndex = static_cast<std::uint32_t>(i);
      }
    }
    return bestIndex;
  }
  // Adding unusedMask sets every unused bit, so an XRGB8 encoding always carries 0xFF in its top
  // byte.
  std::uint32_t v = (FitChannel(b, f->blueWidth) << f->blueShift) +
                    (FitChannel(g, f->greenWidth) << f->greenShift) +
                    (FitChannel(r, f->redWidth) << f->redShift) + f->unusedMask;
  // Alpha is written only when the format has an alpha channel.
  if (f->alphaWidth != 0) v += FitChannel(a, f->alphaWidth) << f->alphaShift;
  return v;
}

int DecodeColorForFormat(const ColorFormat* f, std::uint32_t value, int* r, int* g, int* b,
                         int* a) {
  std::uint32_t fr = (value & f->redMask) >> f->redShift;
  std::uint32_t fg = (value & f->greenMask) >> f->greenShift;
  std::uint32_t fb = (value & f->blueMask) >> f->blueShift;
  std::uint32_t fa = (value & f->alphaMask) >> f->alphaShift;
  std::uint32_t cr, cg, cb, ca;
  // Formats with 8-bit colour channels copy them directly, and only an alpha of an odd width is
  // scaled.
  if (f->redWidth == 8 && f->greenWidth == 8 && f->blueWidth == 8) {
    cr = fr;
    cg = fg;
    cb = fb;
    if (f->alphaWidth == 0) {
      ca = 0;
    } else if (f->alphaWidth == 8) {
      ca = fa;
    } else {
      ca = ScaleTo8(fa, f->alphaWidth);
    }
  } else {
    cr = ScaleTo8(fr, f->redWidth);
    cg = ScaleTo8(fg, f->greenWidth);
    cb = ScaleTo8(fb, f->blueWidth);
    // ScaleTo8 returns 0 for a width of 0, so a format with no alpha decodes alpha as 0.
    ca = ScaleTo8(fa, f->alphaWidth);
  }
  // A null output pointer skips that channel.
  if (r) *r = static_cast<int>(cr);
  if (g) *g = static_cast<int>(cg);
  if (b) *b = static_cast<int>(cb);
  if (a) *a = static_cast<int>(ca);
  return 0;
}
