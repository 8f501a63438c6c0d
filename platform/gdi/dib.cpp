// DIBs: SetDIBitsToDevice and StretchDIBits of 1-, 4-, 8-bit (palette),
// 16-bit (5-5-5, or any masks with BI_BITFIELDS), 24- and 32-bit DIBs,
// bottom-up and top-down, onto any DC (a window's client pixels or a memory
// DC's bitmap); DIB sections and compatible bitmaps.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gdi/dc.h"
#include "gdi/gdi_objects.h"

namespace platform::gdi {
namespace {
// Sides larger than this are refused before any size arithmetic.
constexpr LONG kMaxSide = 1 << 15;

struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::uint8_t expand[256];  // channel value -> 8 bits, when bits <= 8
};

struct DibFormat {
  int width = 0;
  int height = 0;
  bool bottomUp = true;
  int bpp = 0;
  std::size_t stride = 0;
  bool plain32 = false;  // 0x00RRGGBB as it stands
  Channel ch[3];
  std::uint32_t masks[3] = {0, 0, 0};
  std::vector<RGBQUAD> palette;  // 1, 4 and 8 bits
};

void SetChannel(Channel& c, std::uint32_t mask) {
  c.mask = mask;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  if (c.bits > 8) return;
  // Fewer than 8 bits are widened by repeating them, so full scale stays
  // full scale (31 -> 255).
  for (std::uint32_t v = 0; v < (1u << c.bits); ++v) {
    std::uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
      out = (out << c.bits) | v;
      filled += c.bits;
    }
    c.expand[v] = static_cast<std::uint8_t>(out >> (filled - 8));
  }
}

bool Parse(const BITMAPINFO* info, DibFormat* f) {
  if (!info) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biSize < sizeof(BITMAPINFOHEADER)) return false;
  if (h.biWidth <= 0 || h.biWidth > kMaxSide || h.biHeight == 0 || h.biHeight > kMaxSide ||
      h.biHeight < -kMaxSide)
    return false;
  int bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  f->width = h.biWidth;
  f->height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  f->bottomUp = h.biHeight > 0;
  f->bpp = bpp;
  f->stride = ((static_cast<std::size_t>(f->width) * f->bpp + 31) / 32) * 4;
  const BYTE* after = reinterpret_cast<const BYTE*>(info) + h.biSize;
  if (bpp <= 8) {
    if (h.biCompression != BI_RGB) return false;
    DWORD count = h.biClrUsed ? std::min<DWORD>(h.biClrUsed, 1u << bpp) : (1u << bpp);
    f->palette.resize(count);
    std::memcpy(f->palette.data(), after, count * sizeof(RGBQUAD));
    return true;
  }
  if (bpp == 24) {
    if (h.biCompression != BI_RGB) return false;
    f->masks[0] = 0xFF0000;
    f->masks[1] = 0xFF00;
    f->masks[2] = 0xFF;
    return true;
  }
  std::uint32_t* masks = f->masks;
  if (h.biCompression == BI_RGB) {
    if (f->bpp == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else {
      masks[0] = 0xFF0000;
      masks[1] = 0x00FF00;
      masks[2] = 0x0000FF;
    }
  } else if (h.biCompression == BI_BITFIELDS) {
    // The masks follow a plain header and sit inside the larger headers at
    // the same offset.
    std::memcpy(masks, reinterpret_cast<const BYTE*>(info) + sizeof(BITMAPINFOHEADER), 3 * sizeof(DWORD));
  } else {
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    std::uint32_t m = masks[i];
    if (m == 0 || (f->bpp == 16 && m > 0xFFFF)) return false;
    // Only contiguous masks describe a channel.
    std::uint32_t shifted = m >> std::countr_zero(m);
    if ((shifted & (shifted + 1)) != 0) return false;
    SetChannel(f->ch[i], m);
  }
  f->plain32 = f->bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
  return true;
}

inline std::uint32_t Component(const Channel& c, std::uint32_t px) {
  std::uint32_t v = (px & c.mask) >> c.shift;
  return c.bits <= 8 ? c.expand[v] : (v >> (c.bits - 8)) & 0xFF;
}

inline std::uint32_t PaletteColor(const DibFormat& f, std::uint32_t index) {
  if (index >= f.palette.size()) return 0;
  const RGBQUAD& q = f.palette[index];
  return (static_cast<std::uint32_t>(q.rgbRed) << 16) | (q.rgbGreen << 8) | q.rgbBlue;
}

// 0x00RRGGBB of a pixel.
inline std::uint32_t ReadPixel(const DibFormat& f, const BYTE* row, int x) {
  std::uint32_t px;
  switch (f.bpp) {
    case 1: return PaletteColor(f, (row[x / 8] >> (7 - (x & 7))) & 1);
    case 4: return PaletteColor(f, (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF);
    case 8: return PaletteColor(f, row[x]);
    case 24: {
      const BYTE* p = row + static_cast<std::size_t>(x) * 3;
      return (static_cast<std::uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
    }
    default: break;
  }
  if (f.bpp == 32) {
    std::memcpy(&px, row + static_cast<std::size_t>(x) * 4, 4);
    if (f.plain32) return px & 0x00FFFFFFu;
  } else {
    std::uint16_t p16;
    std::memcpy(&p16, row + static_cast<std::size_t>(x) * 2, 2);
    px = p16;
  }
  return (Component(f.ch[0], px) << 16) | (Component(f.ch[1], px) << 8) | Component(f.ch[2], px);
}

// Converts a run of n pixels of one row, starting at column sx, to
// 0x00RRGGBB. 16-bit pixels go through a table of all 65536 values, made
// once per thread for the last set of masks seen (a flip converts a whole
// screen per call).
void ConvertRun(const DibFormat& f, const BYTE* row, std::int64_t sx, std::int64_t n, std::uint32_t* out) {
  if (f.bpp == 32 && f.plain32) {
    const BYTE* p = row + static_cast<std::size_t>(sx) * 4;
    for (std::int64_t i = 0; i < n; ++i) {
      std::uint32_t px;
      std::memcpy(&px, p + i * 4, 4);
      out[i] = px & 0x00FFFFFFu;
    }
    return;
  }
  if (f.bpp == 16 && f.ch[0].mask == 0xF800 && f.ch[1].mask == 0x07E0 && f.ch[2].mask == 0x001F) {
    // RGB565, the usual screen: each channel widened by repeating its top
    // bits, as the table below does, eight pixels a step.
    const BYTE* p = row + static_cast<std::size_t>(sx) * 2;
    std::int64_t i = 0;
#if defined(__SSE2__)
    const __m128i five = _mm_set1_epi16(31), six = _mm_set1_epi16(63);
    for (; i + 8 <= n; i += 8) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i * 2));
      const __m128i r = _mm_and_si128(_mm_srli_epi16(px, 11), five);
      const __m128i g = _mm_and_si128(_mm_srli_epi16(px, 5), six);
      const __m128i b = _mm_and_si128(px, five);
      const __m128i r8 = _mm_or_si128(_mm_slli_epi16(r, 3), _mm_srli_epi16(r, 2));
      const __m128i g8 = _mm_or_si128(_mm_slli_epi16(g, 2), _mm_srli_epi16(g, 4));
      const __m128i b8 = _mm_or_si128(_mm_slli_epi16(b, 3), _mm_srli_epi16(b, 2));
      const __m128i gb = _mm_or_si128(_mm_slli_epi16(g8, 8), b8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(gb, r8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(gb, r8));
    }
#endif
    for (; i < n; ++i) {
      std::uint16_t px;
      std::memcpy(&px, p + i * 2, 2);
      const std::uint32_t r = px >> 11, g = (px >> 5) & 63, b = px & 31;
      out[i] = (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
    }
    return;
  }
  if (f.bpp == 16) {
    struct Table {
      std::uint32_t masks[3] = {0, 0, 0};
      std::vector<std::uint32_t> values;
    };
    thread_local Table table;
    if (table.values.empty() || table.masks[0] != f.ch[0].mask || table.masks[1] != f.ch[1].mask ||
        table.masks[2] != f.ch[2].mask) {
      table.values.resize(65536);
      for (std::uint32_t v = 0; v < 65536; ++v)
        table.values[v] = (Component(f.ch[0], v) << 16) | (Component(f.ch[1], v) << 8) | Component(f.ch[2], v);
      for (int c = 0; c < 3; ++c) table.masks[c] = f.ch[c].mask;
    }
    const std::uint32_t* t = table.values.data();
    const BYTE* p = row + static_cast<std::size_t>(sx) * 2;
    for (std::int64_t i = 0; i < n; ++i) {
      std::uint16_t px;
      std::memcpy(&px, p + i * 2, 2);
      out[i] = t[px];
    }
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) out[i] = ReadPixel(f, row, static_cast<int>(sx + i));
}

// A canvas that holds 0x00RRGGBB as it stands (a window's pixels, a plain
// 32-bit bitmap): whole runs are converted straight into it.
inline bool PlainCanvas(const Canvas& cv) {
  return cv.bpp == 32 && cv.masks[0] == 0xFF0000 && cv.masks[1] == 0xFF00 && cv.masks[2] == 0xFF;
}

inline COLORREF ToColorRef(std::uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace
}  // namespace platform::gdi

using namespace platform::gdi;

int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                             int ySrc, UINT startScan, UINT scanLines, const void* bits,
                             const BITMAPINFO* info, UINT colorUse) {
  DibFormat f;
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc || !bits || colorUse != DIB_RGB_COLORS || !Parse(info, &f)) return 0;
  if (startScan >= static_cast<UINT>(f.height)) return 0;
  std::int64_t lines = std::min<std::int64_t>(scanLines, f.height - static_cast<std::int64_t>(startScan));
  if (lines <= 0) return 0;
  const BYTE* data = static_cast<const BYTE*>(bits);
  std::int64_t w = std::min<std::int64_t>(width, kMaxSide), h = std::min<std::int64_t>(height, kMaxSide);
  WithCanvas(dc, [&](Canvas& cv) {
    bool drawn = false;
    for (std::int64_t j = 0; j < h; ++j) {
      std::int64_t dy = yDest + j;
      if (dy < 0 || dy >= cv.height) continue;
      // Row counted from the DIB's origin: the bottom line of a bottom-up
      // DIB, the top line of a top-down one; it is also the storage order.
      std::int64_t r = f.bottomUp ? ySrc + (h - 1 - j) : ySrc + j;
      if (r < static_cast<std::int64_t>(startScan) || r >= static_cast<std::int64_t>(startScan) + lines)
        continue;
      const BYTE* row = data + static_cast<std::size_t>(r - startScan) * f.stride;
      // The columns inside both the target and the DIB.
      std::int64_t i0 = std::max<std::int64_t>({0, -static_cast<std::int64_t>(xDest), -static_cast<std::int64_t>(xSrc)});
      std::int64_t i1 = std::min<std::int64_t>(
          {w, cv.width - static_cast<std::int64_t>(xDest), f.width - static_cast<std::int64_t>(xSrc)});
      if (i0 >= i1) continue;
      if (PlainCanvas(cv)) {
        auto* out = reinterpret_cast<std::uint32_t*>(cv.top + static_cast<std::ptrdiff_t>(dy) * cv.stride);
        ConvertRun(f, row, xSrc + i0, i1 - i0, out + xDest + i0);
      } else {
        for (std::int64_t i = i0; i < i1; ++i)
          cv.Write(static_cast<int>(xDest + i), static_cast<int>(dy),
                   ToColorRef(ReadPixel(f, row, static_cast<int>(xSrc + i))));
      }
      drawn = true;
    }
    return drawn;
  });
  return static_cast<int>(lines);
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int destWidth, int destHeight, int xSrc,
                         int ySrc, int srcWidth, int srcHeight, const void* bits,
                         const BITMAPINFO* info, UINT colorUse, DWORD rop) {
  DibFormat f;
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc || !bits || colorUse != DIB_RGB_COLORS || !Parse(info, &f)) return 0;
  // Only copying is done here; other raster operations have no caller.
  if (rop != SRCCOPY) return 0;
  if (destWidth == 0 || destHeight == 0 || srcWidth == 0 || srcHeight == 0) return 0;
  std::int64_t dx0 = xDest, dy0 = yDest, dw = destWidth, dh = destHeight;
  std::int64_t sx0 = xSrc, sy0 = ySrc, sw = srcWidth, sh = srcHeight;
  bool flipX = false, flipY = false;
  // Negative extents mirror the picture.
  if (dw < 0) { dx0 += dw; dw = -dw; flipX = !flipX; }
  if (sw < 0) { sx0 += sw; sw = -sw; flipX = !flipX; }
  if (dh < 0) { dy0 += dh; dh = -dh; flipY = !flipY; }
  if (sh < 0) { sy0 += sh; sh = -sh; flipY = !flipY; }
  dw = std::min<std::int64_t>(dw, kMaxSide);
  dh = std::min<std::int64_t>(dh, kMaxSide);
  const BYTE* data = static_cast<const BYTE*>(bits);
  WithCanvas(dc, [&](Canvas& cv) {
    bool drawn = false;
    for (std::int64_t j = 0; j < dh; ++j) {
      std::int64_t dy = dy0 + j;
      if (dy < 0 || dy >= cv.height) continue;
      std::int64_t jj = flipY ? dh - 1 - j : j;
      // Sample at the centre of each destination pixel.
      std::int64_t rel = ((2 * jj + 1) * sh) / (2 * dh);
      // The source rectangle's y counts from the picture's bottom line for
      // both row orders, as the call is defined.
      std::int64_t r = f.bottomUp ? sy0 + sh - 1 - rel : f.height - sy0 - sh + rel;
      if (r < 0 || r >= f.height) continue;
      const BYTE* row = data + static_cast<std::size_t>(r) * f.stride;
      for (std::int64_t i = 0; i < dw; ++i) {
        std::int64_t dx = dx0 + i;
        if (dx < 0 || dx >= cv.width) continue;
        std::int64_t ii = flipX ? dw - 1 - i : i;
        std::int64_t sx = sx0 + ((2 * ii + 1) * sw) / (2 * dw);
        if (sx < 0 || sx >= f.width) continue;
        cv.Write(static_cast<int>(dx), static_cast<int>(dy), ToColorRef(ReadPixel(f, row, static_cast<int>(sx))));
        drawn = true;
      }
    }
    return drawn;
  });
  return static_cast<int>(dh);
}

HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD offset) {
  if (bits) *bits = nullptr;
  DibFormat f;
  // Sections in file mappings have no caller here.
  if (section || offset || usage != DIB_RGB_COLORS || !Parse(info, &f)) return nullptr;
  if (hdc && !FindDc(hdc)) return nullptr;
  auto* b = new Bitmap;
  b->dib = true;
  b->width = f.width;
  b->height = f.height;
  b->bpp = f.bpp;
  std::memcpy(b->masks, f.masks, sizeof b->masks);
  b->palette = f.palette;
  if (b->bpp <= 8) b->palette.resize(std::size_t{1} << b->bpp, RGBQUAD{0, 0, 0, 0});
  b->stride = f.stride;
  b->bottomUp = f.bottomUp;
  b->owned.assign(f.stride * static_cast<std::size_t>(f.height), 0);
  b->bits = b->owned.data();
  b->header = info->bmiHeader;
  b->header.biSize = sizeof(BITMAPINFOHEADER);
  b->header.biSizeImage = static_cast<DWORD>(b->owned.size());
  Register(b);
  if (bits) *bits = b->bits;
  return reinterpret_cast<HBITMAP>(static_cast<Object*>(b));
}

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // Display-compatible: 32-bit pixels, whatever DC is given.
  if (!FindDc(hdc) || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  auto* b = new Bitmap;
  b->width = width;
  b->height = height;
  b->bpp = 32;
  b->masks[0] = 0xFF0000;
  b->masks[1] = 0xFF00;
  b->masks[2] = 0xFF;
  b->stride = static_cast<std::size_t>(width) * 4;
  b->owned.assign(b->stride * static_cast<std::size_t>(height), 0);
  b->bits = b->owned.data();
  Register(b);
  return reinterpret_cast<HBITMAP>(static_cast<Object*>(b));
}
