// Pixel access for every bitmap layout the layer draws into.
#include <algorithm>
#include <bit>
#include <cstring>

#include "gdi/gdi_objects.h"

namespace platform::gdi {
namespace {

// A channel of `mask` widened to 8 bits by repeating its bits, so full scale
// stays full scale (31 -> 255).
std::uint32_t Expand(std::uint32_t raw, std::uint32_t mask) {
  // A zero mask is a channel the layout lacks, and it reads as 0.
  if (!mask) return 0;
  int shift = std::countr_zero(mask), bits = std::popcount(mask);
  std::uint32_t v = (raw & mask) >> shift;
  // Channels of 8 bits or more keep only their top 8 bits.
  if (bits >= 8) return (v >> (bits - 8)) & 0xFF;
  std::uint32_t out = 0;
  int filled = 0;
  // Narrower channels are repeated until at least 8 bits are filled, then the low surplus is cut
  // off. For a 5-bit channel holding 31: out goes 31, then 1023 (10 bits), and 1023 >> 2 is 255.
  while (filled < 8) {
    out = (out << bits) | v;
    filled += bits;
  }
  return (out >> (filled - 8)) & 0xFF;
}

// 8 bits narrowed to the channel by dropping low bits.
std::uint32_t Narrow(std::uint32_t v8, std::uint32_t mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask), bits = std::popcount(mask);
  // For 255 into a 5-bit mask at shift 10: 255 >> 3 is 31, and 31 << 10 is 0x7C00. Read's Expand
  // turns 31 back into 255, so full scale round-trips.
  std::uint32_t v = bits >= 8 ? v8 << (bits - 8) : v8 >> (8 - bits);
  return (v << shift) & mask;
}

// A COLORREF keeps red in the low byte, then green, then blue.
inline int R(COLORREF c) { return c & 0xFF; }
inline int G(COLORREF c) { return (c >> 8) & 0xFF; }
inline int B(COLORREF c) { return (c >> 16) & 0xFF; }

// Picks the palette entry at the least squared RGB distance. Ties keep the earliest index because
// the test is strict, and an empty palette yields index 0.
std::uint32_t NearestIndex(const std::vector<RGBQUAD>& pal, COLORREF c) {
  std::uint32_t best = 0;
  long bestD = -1;
  for (std::size_t i = 0; i < pal.size(); ++i) {
    long dr = pal[i].rgbRed - R(c), dg = pal[i].rgbGreen - G(c), db = pal[i].rgbBlue - B(c);
    long d = dr * dr + dg * dg + db * db;
    if (bestD < 0 || d < bestD) bestD = d, best = static_cast<std::uint32_t>(i);
  }
  return best;
}

std::uint32_t Pack(const Canvas& cv, COLORREF c) {
  // Palette layouts store an index, and one with no palette stores 0. 24-bit packs red into bits
  // 16-23, so Store's byte order writes blue first.
  if (cv.bpp <= 8) return cv.palette ? NearestIndex(*cv.palette, c) : 0;
  if (cv.bpp == 24) return (static_cast<std::uint32_t>(R(c)) << 16) | (G(c) << 8) | B(c);
  // 16- and 32-bit layouts place each channel through its mask with Narrow.
  return Narrow(R(c), cv.masks[0]) | Narrow(G(c), cv.masks[1]) | Narrow(B(c), cv.masks[2]);
}

// No bounds check: callers test Inside first. The row offset uses the signed stride, so a
// bottom-up bitmap with its negative stride is walked the same way.
void Store(const Canvas& cv, int x, int y, std::uint32_t raw) {
  std::uint8_t* row = cv.top + static_cast<std::ptrdiff_t>(y) * cv.stride;
  switch (cv.bpp) {
    // memcpy copies in native byte order and needs no alignment of the row.
    case 32: std::memcpy(row + static_cast<std::size_t>(x) * 4, &raw, 4); break;
    case 24: {
      std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
      p[0] = raw & 0xFF;
      p[1] = (raw >> 8) & 0xFF;
      p[2] = (raw >> 16) & 0xFF;
      break;
    }
    case 16: {
      auto v = static_cast<std::uint16_t>(raw);
      std::memcpy(row + static_cast<std::size_t>(x) * 2, &v, 2);
      break;
    }
    case 8: row[x] = static_cast<std::uint8_t>(raw); break;
    // At 4 bits the even x takes the high nibble, and the other nibble is kept.
    case 4: {
      std::uint8_t& b = row[x / 2];
      b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (raw & 0xF))
                  : static_cast<std::uint8_t>((b & 0x0F) | ((raw & 0xF) << 4));
      break;
    }
    // At 1 bit the leftmost pixel of each byte is its most significant bit.
    case 1: {
      std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x / 8] = (raw & 1) ? (row[x / 8] | bit) : (row[x / 8] & ~bit);
      break;
    }
    // Any other depth is silently left unwritten.
    default: break;
  }
}

}  // namespace

// Like Store, it does no bounds check, and each case mirrors Store's layout for that depth.
COLORREF Canvas::Read(int x, int y) const {
  const std::uint8_t* row = top + static_cast<std::ptrdiff_t>(y) * stride;
  std::uint32_t raw = 0;
  switch (bpp) {
    case 32: std::memcpy(&raw, row + static_cast<std::size_t>(x) * 4, 4); break;
    case 24: {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * 3;
      return RGB(p[2], p[1], p[0]);
    }
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + static_cast<std::size_t>(x) * 2, 2);
      raw = v;
      break;
    }
    case 8: raw = row[x]; break;
    case 4: raw = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF; break;
    case 1: raw = (row[x / 8] >> (7 - (x & 7))) & 1; break;
    default: return 0;
  }
  if (bpp <= 8) {
    // A palette index past the end of the palette, or a missing palette, reads as black.
    if (!palette || raw >= palette->size()) return 0;
    const RGBQUAD& q = (*palette)[raw];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
  }
  // Both 16- and 32-bit pixels are split through the masks.
  return RGB(Expand(raw, masks[0]), Expand(raw, masks[1]), Expand(raw, masks[2]));
}

void Canvas::Write(int x, int y, COLORREF c) {
  if (!Inside(x, y)) return;
  Store(*this, x, y, Pack(*this, c));
}

void Canvas::Blend(int x, int y, COLORREF c, int cover) {
  // A cover of 0 or less draws nothing.
  if (!Inside(x, y) || cover <= 0) return;
  // Full cover skips the read of the destination.
  if (cover >= 255) return Write(x, y, c);
  COLORREF d = Read(x, y);
  // Rounded linear mix. With cover 128, source 255 and destination 0: (32640 + 127) / 255 gives
  // 128.
  auto mix = [cover](int s, int t) { return (s * cover + t * (255 - cover) + 127) / 255; };
  Write(x, y, RGB(mix(R(c), R(d)), mix(G(c), G(d)), mix(B(c), B(d))));
}

void Canvas::Fill(const RECT& r, COLORREF c) {
  // The rectangle is clipped to the canvas, with right and bottom exclusive; an empty result draws
  // nothing.
  int l = std::max<int>(0, r.left), t = std::max<int>(0, r.top);
  int rr = std::min<int>(width, r.right), b = std::min<int>(height, r.bottom);
  if (l >= rr || t >= b) return;
  // The colour is packed once, so a palette search runs once per fill rather than once per pixel.
  std::uint32_t raw = Pack(*this, c);
  for (int y = t; y < b; ++y) {
    // The 32-bit path writes the same bytes as Store's case 32 without its switch.
    if (bpp == 32) {
      auto* row = reinterpret_cast<std::uint8_t*>(top + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = l; x < rr; ++x) std::memcpy(row + static_cast<std::size_t>(x) * 4, &raw, 4);
    } else {
      for (int x = l; x < rr; ++x) Store(*this, x, y, raw);
    }
  }
}

bool BitmapCanvas(Bitmap* b, Canvas* c) {
  // A null bitmap, a bitmap without bits, or one at depth 0 is refused, and c is left untouched.
  if (!b || !b->bits || b->bpp == 0) return false;
  c->width = b->width;
  c->height = b->height;
  c->bpp = b->bpp;
  std::memcpy(c->masks, b->masks, sizeof c->masks);
  // The canvas points into the bitmap's palette and bits, so it is valid only while the bitmap
  // lives and is not resized.
  c->palette = &b->palette;
  if (b->bottomUp) {
    // Bottom-up rows are stored last-row-first. For height 4 and stride 8, top is bits + 24 and
    // stride is -8, so y = 0 is the row shown at the top.
    c->top = b->bits + static_cast<std::size_t>(b->height - 1) * b->stride;
    c->stride = -static_cast<std::ptrdiff_t>(b->stride);
  } else {
    c->top = b->bits;
    c->stride = static_cast<std::ptrdiff_t>(b->stride);
  }
  return true;
}

}  // namespace platform::gdi
