// Font handles and the glyph cache: creation with the height correction for
// the font's leading, the cache geometry of both paths, rendering glyphs
// (plain, anti-aliased and edged) into cells, and deletion.
#include "tarvo/image/font_handles.h"

#include <algorithm>
#include <climits>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/helpers.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/core/system_state.h"
#include "tarvo/core/text_rules.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/screen_mode.h"

// Shared font state: the handle table, the default settings and the work lists CacheTextGlyphs
// uses. default_font.cpp reads and writes it too.
FontSystemState g_fontSystem;

// Every GDI call in this file goes through g_fontGdi, which is filled from this set at start, so
// the functions can be swapped as a set.
FontGdiFunctions PlatformFontGdiFunctions() {
  return FontGdiFunctions{CreateFontA, CreateCompatibleDC, SelectObject, GetTextMetricsA,
                          GetGlyphOutlineA, DeleteObject, DeleteDC};
}

FontGdiFunctions g_fontGdi = PlatformFontGdiFunctions();

// Engine character-set numbers 1 to 4 map to GDI sets; every other value gives DEFAULT_CHARSET.
int FontCharSetToGdi(int charSet) {
  switch (charSet) {
    case 1: return SHIFTJIS_CHARSET;
    case 2: return 129;  // HANGUL_CHARSET
    case 3: return 136;  // CHINESEBIG5_CHARSET
    case 4: return 134;  // GB2312_CHARSET
    default: return DEFAULT_CHARSET;
  }
}

namespace {

// Largest glyph bitmap GetGlyphOutlineA may ask a buffer for.
constexpr DWORD kMaxGlyphBytes = 16u << 20;

bool IsLeadFor(const FontRecord* f, const char* p) { return IsDoubleByteLead(p, f->charSet) != 0; }

// Copies at most size - 1 bytes, never splitting a double-byte character.
void CopyFaceBounded(char* dest, int size, const char* src, int charSet) {
  // A lead byte followed by the terminator counts as one byte. With size 4, "a" followed by two
  // double-byte characters copies "a" and the first character (3 bytes). It then stops, since the
  // second would need 5.
  int n = 0;
  while (src[n] != '\0') {
    int len = (IsDoubleByteLead(src + n, charSet) && src[n + 1] != '\0') ? 2 : 1;
    if (n + len > size - 1) break;
    n += len;
  }
  std::memcpy(dest, src, static_cast<std::size_t>(n));
  dest[n] = '\0';
}

// MAT2 fields are fixed-point with the integer part in value. 1 on the diagonal and 0 elsewhere
// leaves glyphs unscaled and unrotated.
MAT2 IdentityMatrix() {
  MAT2 m{};
  m.eM11.value = 1;
  m.eM22.value = 1;
  return m;
}

// The cache texture's pixel values (Data model: white, alpha and level(x)).
struct CachePixels {
  std::uint32_t white = 0, alpha = 0;
  int levelShift = 0;
  int bytes = 2;
  // Coverage x (0-16) becomes alpha bits: (x << levelShift) - 1 fills the alpha field up to level
  // x, and the colour bits stay white. With a 4-bit alpha at shift 12, 16 gives 0xFFFF (full
  // alpha) and 8 gives 0x7FFF (alpha 7). 0 or below gives white with no alpha.
  std::uint32_t Level(int x) const {
    if (x <= 0) return white;
    // 64 bits, because a 32-bit format has levelShift 28 and 16 << 28 does not fit in 32 bits.
    std::uint64_t v = (static_cast<std::uint64_t>(x) << levelShift) - 1;
    return (static_cast<std::uint32_t>(v) | white);
  }
};

CachePixels CacheFormat(const FontRecord* f) {
  CachePixels p;
  const ColorFormat& cf = f->cacheImage.format;
  p.white = cf.redMask | cf.greenMask | cf.blueMask;
  p.alpha = cf.alphaMask;
  // Points at the top four alpha bits: alpha width 8 at shift 24 gives 28.
  p.levelShift = std::max(0, cf.alphaWidth + cf.alphaShift - 4);
  // Only 4- and 2-byte pixels are handled; any other size is written as 2 bytes.
  p.bytes = cf.bytesPerPixel == 4 ? 4 : 2;
  return p;
}

// Pixel access to the cache image.
struct CacheImageAccess {
  // Plain loads and stores of bytes-wide pixels with no bounds check. Callers keep x and y inside
  // the image; the edged path clips with CellPlace and NeighbourRangeIn.
  BasicImage* image;
  int bytes;
  std::uint32_t Get(int x, int y) const {
    const std::uint8_t* p = image->pixels + static_cast<std::ptrdiff_t>(y) * image->pitch + x * bytes;
    std::uint32_t v = 0;
    std::memcpy(&v, p, static_cast<std::size_t>(bytes));
    return v;
  }
  void Set(int x, int y, std::uint32_t v) const {
    std::uint8_t* p = image->pixels + static_cast<std::ptrdiff_t>(y) * image->pitch + x * bytes;
    std::memcpy(p, &v, static_cast<std::size_t>(bytes));
  }
};

// The outline neighbourhood of radius r: whether (dx, dy) belongs to it.
bool InNeighbourhood(int r, int dx, int dy) {
  static const char* const kDisc2[5] = {".XXX.", "XXXXX", "XXXXX", "XXXXX", ".XXX."};
  static const char* const kDisc3[7] = {"...X...", ".XXXXX.", ".XXXXX.", "XXXXXXX",
                                        ".XXXXX.", ".XXXXX.", "...X..."};
  static const char* const kDisc4[9] = {"..XXXXX..", ".XXXXXXX.", "XXXXXXXXX", "XXXXXXXXX", "XXXXXXXXX",
                                        "XXXXXXXXX", "XXXXXXXXX", ".XXXXXXX.", "..XXXXX.."};
  // Radius 0 is the centre alone. Radius 1 is the four direct neighbours without the centre. Radii
  // 2 to 4 follow the masks above, indexed from the centre. Larger radii take the full square.
  if (r <= 0) return dx == 0 && dy == 0;
  if (r == 1) return (dx == 0) != (dy == 0) && std::abs(dx) + std::abs(dy) == 1;
  if (r == 2) return kDisc2[dy + 2][dx + 2] == 'X';
  if (r == 3) return kDisc3[dy + 3][dx + 3] == 'X';
  if (r == 4) return kDisc4[dy + 4][dx + 4] == 'X';
  return true;  // the whole square
}

// A glyph bitmap as GetGlyphOutlineA gave it: rows of `pitch` bytes.
struct GlyphBits {
  const std::uint8_t* rows;
  int pitch;
  int width, height;
  bool gray;
  // 0-16 for grey bitmaps, 0 or 1 for 1-bit ones.
  int Value(int x, int y) const {
    const std::uint8_t* r = rows + static_cast<std::ptrdiff_t>(y) * pitch;
    // GGO_GRAY4_BITMAP bytes run 0-16; larger bytes are capped.
    if (gray) return std::min<int>(r[x], 16);
    // Two-level rows are packed, most significant bit first.
    return (r[x >> 3] >> (7 - (x & 7))) & 1;
  }
};

// Where a glyph goes: the cell square [cellX, cellX + cell) and the glyph
// origin inside it.
struct CellPlace {
  int cellX, cellY, cell;
  int originX, originY;
  // Half-open on both axes.
  bool Inside(int x, int y) const { return x >= cellX && y >= cellY && x < cellX + cell && y < cellY + cell; }
};

// The offsets of the radius-r neighbourhood of (x, y) that lie inside the
// cell: the rest is cut anyway, and a wide edge costs no more than its cell.
struct NeighbourRange {
  int left, top, right, bottom;
};
// Clamps the offsets so x + dx and y + dy stay in the cell. For cell 0-31, x 1 and r 3, left is -1
// and right is 3.
NeighbourRange NeighbourRangeIn(const CellPlace& c, int r, int x, int y) {
  return {std::max(-r, c.cellX - x), std::max(-r, c.cellY - y), std::min(r, c.cellX + c.cell - 1 - x),
          std::min(r, c.cellY + c.cell - 1 - y)};
}

// Bits [x0, x1) of a row of a two-level glyph (most significant bit first)
// as pixels `off` or `on` at `out`: eight pixels from each whole byte at once.
template <typename Pixel>
void ExpandBitRow(const std::uint8_t* bits, int x0, int x1, std::uint32_t off, std::uint32_t on, std::uint8_t* out) {
  // Pixels before the first byte boundary go one at a time. The rest of the row is whole bytes:
  // eight pixels at a time under SSE2, otherwise through the trailing loop.
  int x = x0;
  auto one = [&](int at) {
    const Pixel value = static_cast<Pixel>((bits[at >> 3] >> (7 - (at & 7))) & 1 ? on : off);
    std::memcpy(out, &value, sizeof value);
    out += sizeof value;
  };
  // For x0 3, pixels 3 to 7 go here and byte 1 starts the next loop.
  for (; x < x1 && (x & 7) != 0; ++x) one(x);
#if defined(__SSE2__)
  const __m128i offs = sizeof(Pixel) == 2 ? _mm_set1_epi16(static_cast<short>(off)) : _mm_set1_epi32(static_cast<int>(off));
  const __m128i ons = sizeof(Pixel) == 2 ? _mm_set1_epi16(static_cast<short>(on)) : _mm_set1_epi32(static_cast<int>(on));
  // Each lane's bit of the byte, and the lanes where it is set.
  auto select = [&](__m128i byte, __m128i lanes) {
    // A lane is on when the byte has that lane's bit set; the result picks on or off per lane.
    const __m128i set = sizeof(Pixel) == 2 ? _mm_cmpeq_epi16(_mm_and_si128(byte, lanes), lanes)
                                           : _mm_cmpeq_epi32(_mm_and_si128(byte, lanes), lanes);
    return _mm_or_si128(_mm_and_si128(set, ons), _mm_andnot_si128(set, offs));
  };
  for (; x < x1; x += 8) {
    // Eight pixels of this byte; a last, partial byte writes only its own.
    alignas(16) Pixel eight[8];
    if constexpr (sizeof(Pixel) == 2) {
      // Eight 16-bit lanes fit one register; 32-bit pixels need two stores of four lanes.
      const __m128i byte = _mm_set1_epi16(bits[x >> 3]);
      _mm_store_si128(reinterpret_cast<__m128i*>(eight), select(byte, _mm_setr_epi16(128, 64, 32, 16, 8, 4, 2, 1)));
    } else {
      const __m128i byte = _mm_set1_epi32(bits[x >> 3]);
      _mm_store_si128(reinterpret_cast<__m128i*>(eight), select(byte, _mm_setr_epi32(128, 64, 32, 16)));
      _mm_store_si128(reinterpret_cast<__m128i*>(eight + 4), select(byte, _mm_setr_epi32(8, 4, 2, 1)));
    }
    // Only the pixels up to x1 are copied, so a last partial byte does not write past the row's
    // end.
    const int n = std::min(8, x1 - x);
    std::memcpy(out, eight, static_cast<std::size_t>(n) * sizeof(Pixel));
    out += static_cast<std::size_t>(n) * sizeof(Pixel);
  }
#endif
  // Under SSE2, x is already at or past x1 here, so this loop only does work without it.
  for (; x < x1; ++x) one(x);
}

// Three paths. The texture cache gets final pixel values; a 1-bit memory cache gets the glyph's
// bit rows copied; an 8-bit memory cache gets grey levels 0-15, one per byte.
void WritePlainGlyph(FontRecord* f, const CellPlace& c, const GlyphBits& g) {
  if (f->textureCache) {
    const CachePixels px = CacheFormat(f);
    // The box's columns and rows that fall inside the cell; each pixel's
    // value from a table of the levels (or of the bit's two values).
    const int x0 = std::max(0, c.cellX - c.originX), x1 = std::min(g.width, c.cellX + c.cell - c.originX);
    const int y0 = std::max(0, c.cellY - c.originY), y1 = std::min(g.height, c.cellY + c.cell - c.originY);
    std::uint32_t values[17];
    // Grey bitmaps index this table with their level; two-level bitmaps use only entries 0 and 1.
    for (int v = 0; v <= 16; ++v) values[v] = g.gray ? px.Level(v) : (v ? (px.alpha | px.white) : px.white);
    // One body serves both pixel widths; the argument only carries its type.
    auto rows = [&](auto pixel) {
      using Pixel = decltype(pixel);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* bits = g.rows + static_cast<std::ptrdiff_t>(y) * g.pitch;
        std::uint8_t* out = f->cacheImage.pixels + static_cast<std::ptrdiff_t>(c.originY + y) * f->cacheImage.pitch +
                            static_cast<std::ptrdiff_t>(c.originX + x0) * sizeof(Pixel);
        if (!g.gray) {
          ExpandBitRow<Pixel>(bits, x0, x1, values[0], values[1], out);
          continue;
        }
        for (int x = x0; x < x1; ++x, out += sizeof(Pixel)) {
          const Pixel value = static_cast<Pixel>(values[std::min<int>(bits[x], 16)]);
          std::memcpy(out, &value, sizeof value);
        }
      }
    };
    if (px.bytes == 4)
      rows(std::uint32_t{});
    else
      rows(std::uint16_t{});
    return;
  }
  if (!g.gray) {
    // Whole bytes of each row, cut at the cell's width.
    int bits = std::min(g.width, c.cell);
    int bytes = (bits + 7) / 8;
    for (int y = 0; y < g.height && c.originY + y < c.cellY + c.cell; ++y) {
      std::uint8_t* dst = f->memPixels + static_cast<std::ptrdiff_t>(c.originY + y) * f->memPitch;
      const std::uint8_t* src = g.rows + static_cast<std::ptrdiff_t>(y) * g.pitch;
      std::memcpy(dst, src, static_cast<std::size_t>(bytes));
      // Bits past the cell's width in the last byte are cleared. For 5 bits, 0xFF00 >> 5 has low
      // byte 0xF8, which keeps the top five.
      if (bits & 7) dst[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (bits & 7));
    }
    return;
  }
  // Levels 1-16 are stored as 0-15. Level 0 leaves the cleared 0, so levels 0 and 1 both read as
  // 0.
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      int dx = c.originX + x, dy = c.originY + y;
      if (!c.Inside(dx, dy)) continue;
      int v = g.Value(x, y);
      if (v > 0) f->memPixels[static_cast<std::ptrdiff_t>(dy) * f->memPitch + dx] = static_cast<std::uint8_t>(v - 1);
    }
}

// The glyph is shifted right and down by e so the outline fits in the cell. In the texture cache
// the body goes to the left half, and the outline goes to the same place in the right half,
// cacheWidth further on. Grey levels are first stored raw (0-16) and converted after all pixels
// are drawn, because the outline blend reads back earlier values.
void WriteEdgedGlyph(FontRecord* f, const CellPlace& c, const GlyphBits& g, int e) {
  const int gx = c.originX + e, gy = c.originY + e;
  const int r = e;
  if (f->textureCache) {
    CachePixels px = CacheFormat(f);
    CacheImageAccess img{&f->cacheImage, px.bytes};
    const int layer = f->cacheWidth;
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        int v = g.Value(x, y);
        if (v == 0) continue;
        int pxX = gx + x, pxY = gy + y;
        if (c.Inside(pxX, pxY)) img.Set(pxX, pxY, g.gray ? static_cast<std::uint32_t>(v) : (px.alpha | px.white));
        const NeighbourRange nr = NeighbourRangeIn(c, r, pxX, pxY);
        for (int ny = nr.top; ny <= nr.bottom; ++ny)
          for (int nx = nr.left; nx <= nr.right; ++nx) {
            if (!InNeighbourhood(r, nx, ny)) continue;
            int ex = pxX + nx + layer, ey = pxY + ny;
            if (g.gray) {
              int E = static_cast<int>(img.Get(ex, ey));
              // Coverage combines as 16 - (16 - E)(16 - v) / 16. E 8 and v 8 give (256 - 64) >> 4
              // = 12; either value at 16 gives 16.
              img.Set(ex, ey, static_cast<std::uint32_t>((256 - (16 - E) * (16 - v)) >> 4));
            } else if ((img.Get(ex, ey) & px.alpha) == 0) {
              img.Set(ex, ey, px.alpha | px.white);
            }
          }
      }
    // The pass covers the box plus e on every side, the area that holds raw levels.
    if (g.gray) {
      // Raw levels 0-16 in both layers become pixel values.
      for (int y = 0; y < g.height + 2 * e; ++y)
        for (int x = 0; x < g.width + 2 * e; ++x) {
          int ax = c.originX + x, ay = c.originY + y;
          if (!c.Inside(ax, ay)) continue;
          img.Set(ax, ay, px.Level(static_cast<int>(img.Get(ax, ay))));
          img.Set(ax + layer, ay, px.Level(static_cast<int>(img.Get(ax + layer, ay))));
        }
    }
    return;
  }
  // Memory cache path. An edged font always has a nonzero type, so its cache holds one byte per
  // pixel. Grey fonts keep the body level in the low nibble and the outline level in the high
  // nibble. Two-level fonts store 1 for body and 2 for outline, and body wins.
  auto at = [&](int x, int y) -> std::uint8_t& {
    return f->memPixels[static_cast<std::ptrdiff_t>(y) * f->memPitch + x];
  };
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      int v = g.Value(x, y);
      if (v == 0) continue;
      int pxX = gx + x, pxY = gy + y;
      if (c.Inside(pxX, pxY)) {
        if (g.gray)
          at(pxX, pxY) = static_cast<std::uint8_t>((at(pxX, pxY) & 0xF0) | (v - 1));
        else
          at(pxX, pxY) = 1;
      }
      const NeighbourRange nr = NeighbourRangeIn(c, r, pxX, pxY);
      for (int ny = nr.top; ny <= nr.bottom; ++ny)
        for (int nx = nr.left; nx <= nr.right; ++nx) {
          if (!InNeighbourhood(r, nx, ny)) continue;
          std::uint8_t& n = at(pxX + nx, pxY + ny);
          if (g.gray) {
            // The outline keeps the strongest level any neighbouring body pixel gives it.
            int high = std::max(n >> 4, v - 1);
            n = static_cast<std::uint8_t>((high << 4) | (n & 0x0F));
          } else if (n != 1) {
            n = 2;
          }
        }
    }
}

// The memory cache is one cell wide, so clearing whole rows clears exactly the cell.
void ClearCell(FontRecord* f, const CellPlace& c) {
  if (f->textureCache) {
    ClearBasicImageRect(&f->cacheImage, c.cellX, c.cellY, c.cell, c.cell);
    if (f->fontType & kFontTypeEdge)
      ClearBasicImageRect(&f->cacheImage, c.cellX + f->cacheWidth, c.cellY, c.cell, c.cell);
    return;
  }
  std::memset(f->memPixels + static_cast<std::ptrdiff_t>(c.cellY) * f->memPitch, 0,
              static_cast<std::size_t>(f->memPitch) * static_cast<std::size_t>(c.cell));
}

// Edged fonts send only the glyph's area, clipped to the cell, in both halves; other fonts send
// the whole cell square. Nothing is sent without a texture.
void UploadCell(FontRecord* f, const CellPlace& c, int areaW, int areaH) {
  if (!f->textureCache || f->cacheGraph < 0) return;
  if (f->fontType & kFontTypeEdge) {
    // For a 10 x 12 box with e 1, areaW 12 and areaH 14 are further cut to what remains of the
    // cell past the origin.
    int w = std::min(areaW, c.cellX + c.cell - c.originX), h = std::min(areaH, c.cellY + c.cell - c.originY);
    if (w <= 0 || h <= 0) return;
    IntRect main = {c.originX, c.originY, c.originX + w, c.originY + h};
    TransferImageRectToGraph(&f->cacheImage, nullptr, &main, main.left, main.top, f->cacheGraph);
    IntRect edge = {main.left + f->cacheWidth, main.top, main.right + f->cacheWidth, main.bottom};
    TransferImageRectToGraph(&f->cacheImage, nullptr, &edge, edge.left, edge.top, f->cacheGraph);
    return;
  }
  IntRect square = {c.cellX, c.cellY, c.cellX + c.cell, c.cellY + c.cell};
  TransferImageRectToGraph(&f->cacheImage, nullptr, &square, square.left, square.top, f->cacheGraph);
}

// Whole cells waiting to go to the cache texture: the cells of one column
// that follow one another down it go in one transfer, as they would one by
// one (each cell is written once before the run goes).
struct CellRun {
  IntRect area{0, 0, 0, 0};
  bool Empty() const { return area.right <= area.left; }
};
void FlushCellRun(FontRecord* f, CellRun* run) {
  if (run->Empty()) return;
  if (f->textureCache && f->cacheGraph >= 0)
    TransferImageRectToGraph(&f->cacheImage, nullptr, &run->area, run->area.left, run->area.top, f->cacheGraph);
  run->area = IntRect{0, 0, 0, 0};
}
// UploadCell for a font without edges, through the run.
void QueueCellUpload(FontRecord* f, const CellPlace& c, CellRun* run) {
  if (!f->textureCache || f->cacheGraph < 0) return;
  // A cell directly below the run in the same column extends it: run (0, 0)-(32, 32) and a cell at
  // (0, 32) give bottom 64. Anything else sends the run and starts a new one, so the caller must
  // flush at the end.
  if (!run->Empty() && run->area.left == c.cellX && run->area.bottom == c.cellY) {
    run->area.bottom = c.cellY + c.cell;
    return;
  }
  FlushCellRun(f, run);
  run->area = IntRect{c.cellX, c.cellY, c.cellX + c.cell, c.cellY + c.cell};
}

// Clamps to the int16_t range before narrowing, so large metrics saturate instead of wrapping.
std::int16_t Clamp16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

void LogOutlineFailure(FontRecord* f) {
  // One log line per font, however many glyphs fail.
  if (f->outlineFailLogged) return;
  f->outlineFailLogged = 1;
  WriteLog(SJIS("GetGlyphOutline 関数が失敗しました\n"));
}

// Texture-cache size for a cell size (cache cell count setting n, 0 = by size).
void TextureCacheSize(int cell, int n, int* width, int* height, int* cells) {
  // With no setting, the texture starts at 512 x 512 and doubles the smaller side (width on a tie)
  // until 10 cells fit. Cell 200 gives 2 x 2 = 4 cells at first; then 1024 x 512 gives 5 x 2 = 10,
  // and the loop stops.
  if (n <= 0) {
    int w = 512, h = 512;
    long long count = static_cast<long long>(w / cell) * (h / cell);
    while (count < 10) {
      if (w <= h)
        w *= 2;
      else
        h *= 2;
      count = static_cast<long long>(w / cell) * (h / cell);
    }
    *width = w;
    *height = h;
    *cells = static_cast<int>(std::min<long long>(count, kMaxGlyphSlots));
    return;
  }
  // With a setting n, the texture is square: a power of two, from 8 up, that holds s cells across,
  // where s is FloatToInt of sqrt(n) plus 1. n 100 and cell 24 give s 11 and 264 pixels, so side
  // 512 and 21 x 21 = 441 cells before the kMaxGlyphSlots cap.
  long long s = FloatToInt(SqrtFloat(static_cast<float>(n))) + 1;
  long long side = 8;
  while (side < s * cell) side *= 2;
  long long per = side / cell;
  *width = *height = static_cast<int>(side);
  *cells = static_cast<int>(std::min<long long>(per * per, kMaxGlyphSlots));
}

// A value in 64 bits kept at the ends of the int range.
int SaturateToInt(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

HFONT MakeGdiFont(FontRecord* f, int extraHeight, int gdiCharSet, bool* ok) {
  // Sizes and thicknesses near the ends of the int range ask for the
  // largest height and weight there are.
  const int h = SaturateToInt(static_cast<long long>(f->size) + extraHeight);
  // Thickness 6 asks for weight 600.
  const int weight = SaturateToInt(100LL * f->thickness);
  HFONT font = nullptr;
  *ok = true;
  // A named face tries the requested set, then DEFAULT_CHARSET, then SHIFTJIS_CHARSET; the first
  // font GDI returns wins.
  if (f->face[0] != '\0') {
    const int sets[3] = {gdiCharSet, DEFAULT_CHARSET, SHIFTJIS_CHARSET};
    for (int cs : sets) {
      font = g_fontGdi.createFont(h, 0, 0, 0, weight, f->italic, 0, 0, static_cast<DWORD>(cs), 0, 0,
                                  NONANTIALIASED_QUALITY, FIXED_PITCH, f->face);
      if (font) return font;
    }
    WriteLog(SJIS("指定のフォントの作成に失敗しました\n"));
    *ok = false;
    return nullptr;
  }
  // Without a face, three tries in turn: the fixed gothic face name with the requested set and
  // italic; the same name with DEFAULT_CHARSET and no italic; then a null face.
  const char* gothic = SJIS("ＭＳ ゴシック");
  font = g_fontGdi.createFont(h, 0, 0, 0, weight, f->italic, 0, 0, static_cast<DWORD>(gdiCharSet), 0, 0,
                              NONANTIALIASED_QUALITY, FIXED_PITCH, gothic);
  if (!font)
    font = g_fontGdi.createFont(h, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                                FIXED_PITCH, gothic);
  if (!font)
    font = g_fontGdi.createFont(h, 0, 0, 0, weight, 0, 0, 0, DEFAULT_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                                FIXED_PITCH, nullptr);
  if (!font) {
    WriteLog(SJIS("フォントの作成に失敗しました\n"));
    *ok = false;
  }
  return font;
}

// Steps 8-13 of creation: the GDI font, with the second pass that makes up
// for the leading. False when it failed (logged).
bool SetupGdiFont(FontRecord* f) {
  // Pass 0 only measures. When the leading lies between 0 and the height, pass 1 asks for a taller
  // font so the glyphs, not the line, reach the requested size. heightAdjust records how much
  // taller the second font's line is than the first.
  const int gdiCharSet = FontCharSetToGdi(f->charSet);
  int extra = 0, firstHeight = 0;
  for (int pass = 0; pass < 2; ++pass) {
    bool ok = false;
    HFONT font = MakeGdiFont(f, extra, gdiCharSet, &ok);
    if (!ok) return false;
    HDC dc = g_fontGdi.createCompatibleDc(nullptr);
    if (!dc) {
      WriteLog(SJIS("ＤＣの取得に失敗しました\n"));
      g_fontGdi.deleteObject(font);
      return false;
    }
    HGDIOBJ old = g_fontGdi.selectObject(dc, font);
    TEXTMETRICA tm{};
    BOOL measured = g_fontGdi.getTextMetrics(dc, &tm);
    if (!measured || tm.tmHeight <= 0) {
      // A font that cannot be measured has no face behind it.
      g_fontGdi.selectObject(dc, old);
      g_fontGdi.deleteDc(dc);
      g_fontGdi.deleteObject(font);
      WriteLog(f->face[0] ? SJIS("指定のフォントの作成に失敗しました\n") : SJIS("フォントの作成に失敗しました\n"));
      return false;
    }
    if (pass == 0) {
      int leading = tm.tmInternalLeading + tm.tmExternalLeading;
      // A leading of the whole height or more leaves nothing to scale by.
      if (leading > 0 && leading < tm.tmHeight) {
        // For size 16, height 16 and leading 2, q is 16 / (1 - 2/16) = 18.29, and extra is
        // FloatToInt of that minus 16.
        long double q = static_cast<long double>(f->size) /
                        (1.0L - static_cast<long double>(leading) / static_cast<long double>(tm.tmHeight));
        const float height = static_cast<float>(q);
        // Float values outside the int range are held at INT_MAX or INT_MIN before conversion.
        const long long whole = height >= 2147483648.0f ? INT_MAX : (height < -2147483648.0f ? INT_MIN : FloatToInt(height));
        extra = SaturateToInt(whole - f->size);
        firstHeight = tm.tmHeight;
        g_fontGdi.selectObject(dc, old);
        g_fontGdi.deleteDc(dc);
        g_fontGdi.deleteObject(font);
        continue;
      }
      // Without a second pass, the first font is kept and its height is not adjusted.
      f->heightAdjust = 0;
    } else {
      f->heightAdjust = tm.tmHeight - firstHeight;
    }
    // In 64 bits: an edge near the int range must not wrap to a small cell.
    const long long e = (f->fontType & kFontTypeEdge) ? f->edgeSize : 0;
    // Cell width is the widest character plus 2 plus the outline on both sides, rounded up to a
    // multiple of 8; line height is rounded up to even. Max char width 16 with e 1 gives 20, then
    // 24. Height 18 with e 1 gives 20, so the cell is 24.
    long long w = static_cast<long long>(tm.tmMaxCharWidth) + 2 + 2 * e;
    w = (w + 7) & ~7LL;
    long long line = static_cast<long long>(tm.tmHeight) + 2 * e;
    if (line & 1) ++line;
    const long long cell = std::max(w, line);
    if (cell > kMaxFontCellSize) {
      // No glyph cache holds such a cell.
      g_fontGdi.selectObject(dc, old);
      g_fontGdi.deleteDc(dc);
      g_fontGdi.deleteObject(font);
      WriteLogFormat("%s", SJIS("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle"));
      return false;
    }
    f->lineHeight = static_cast<int>(line);
    // At least 1, so later divisions by the cell size are never by zero.
    f->cellSize = std::max(1, static_cast<int>(cell));
    g_fontGdi.selectObject(dc, old);
    g_fontGdi.deleteDc(dc);
    f->gdiFont = font;
    return true;
  }
  return false;
}

// Step 14's image of the texture cache; false when it failed (logged).
bool SetupCacheImage(FontRecord* f) {
  // Anti-aliased fonts ask for an alpha format, others for a transparent-colour one. Edged fonts
  // get twice the width for the outline half.
  const ColorFormat* cf = GetGraphTextureColorFormat(f->fontType & kFontTypeAntiAlias ? 1 : 0,
                                                     f->fontType & kFontTypeAntiAlias ? 0 : 1, 0, 0);
  int width = f->cacheWidth * ((f->fontType & kFontTypeEdge) ? 2 : 1);
  if (!cf || AllocBasicImageWithFormat(width, f->cacheHeight, cf, &f->cacheImage) != 0) {
    WriteLog(SJIS("文字キャッシュ基本イメージ用のメモリの確保に失敗しました\n"));
    return false;
  }
  // Cleared so that cells never rendered read as empty.
  std::memset(f->cacheImage.pixels, 0,
              static_cast<std::size_t>(f->cacheImage.pitch) * static_cast<std::size_t>(f->cacheImage.height));
  return true;
}

// Step 15: the memory cache; false when it failed (logged).
bool SetupMemoryCache(FontRecord* f) {
  const int cell = f->cellSize;
  // Only a plain font (type 0) is cached at 1 bit per pixel; anti-aliased or edged fonts take a
  // byte per pixel.
  f->memBits = f->fontType == 0 ? 1 : 8;
  // Without a set count, slots are 327680 / cell², with a floor of 20: cell 32 gives 320.
  long long slots = g_fontSystem.cacheCellCount > 0 ? g_fontSystem.cacheCellCount
                                                    : std::max<long long>(20, 327680LL / (static_cast<long long>(cell) * cell));
  slots = std::min<long long>(slots, kMaxGlyphSlots);
  f->slotCount = static_cast<int>(slots);
  // One column of slots, one cell wide, stacked downward. These values overwrite any texture
  // geometry set before.
  f->cacheWidth = cell;
  f->cacheHeight = static_cast<int>(std::min<long long>(slots * cell, INT_MAX));
  f->cellsPerColumn = f->slotCount;
  // Row bytes are rounded up: cell 20 at 1 bit gives 3.
  f->memPitch = static_cast<int>((static_cast<long long>(cell) * f->memBits + 7) / 8);
  long long bytes = static_cast<long long>(f->memPitch) * slots * cell;
  f->memPixels = bytes <= INT_MAX ? static_cast<std::uint8_t*>(TV_ALLOC(static_cast<int>(bytes))) : nullptr;
  if (!f->memPixels) {
    WriteLogFormat("%s", SJIS("フォントのキャッシュ用メモリの確保に失敗しました in CreateFontToHandle"));
    return false;
  }
  return true;
}

}  // namespace

// A handle resolves only when it is non-negative, of font kind and inside the table, and its slot
// is taken with a matching check id. A handle to a slot that was since reused therefore returns
// null.
FontRecord* LookupFontRecord(int handle) {
  if (handle < 0 || HandleKind(handle) != HANDLE_FONT) return nullptr;
  int index = HandleIndex(handle);
  if (index >= kFontTableSize) return nullptr;
  FontRecord* f = g_fontSystem.table[index];
  if (!f || f->record.checkId != HandleCheckId(handle)) return nullptr;
  return f;
}

int IsFontHandle(int handle) { return LookupFontRecord(handle) ? 1 : 0; }

int GetFontHandleSize(int handle) {
  FontRecord* f = LookupFontRecord(handle);
  return f ? f->size : -1;
}

int QueryFontSettings(char* faceOut, int* sizeOut, int* thicknessOut, int handle) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  // faceOut must hold kFontFaceSize bytes; the copy never splits a double-byte character.
  if (faceOut) CopyFaceBounded(faceOut, kFontFaceSize, f->face, f->charSet);
  if (sizeOut) *sizeOut = f->size;
  if (thicknessOut) *thicknessOut = f->thickness;
  return 0;
}

int SetFontCharSpacing(int spacing, int handle) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  f->charSpacing = spacing;
  return 0;
}

int AttachFontDeleteNotice(int handle, int* flag) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  // The flag reads 0 now, and DestroyFontHandle sets it to 1. A null flag only removes the notice.
  f->deletedNotice = flag;
  if (flag) *flag = 0;
  return 0;
}

// Forgets every cached glyph: lookup entries and slots are zeroed, slot i gets cell i, and filling
// starts again at slot 0. Cell images are not cleared here; each is cleared when a glyph next goes
// into it.
int ResetFontCache(int handle) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  std::memset(f->lookup, 0, sizeof f->lookup);
  std::memset(f->slots, 0, sizeof f->slots);
  for (int i = 0; i < f->slotCount; ++i) f->slots[i].cell = i;
  f->nextSlot = 0;
  return 0;
}

int RebuildFontCacheTexture(int handle) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  // Only a cache marked lost (exactly 1) is rebuilt; otherwise nothing changes.
  if (f->cacheLost != 1) return 0;
  f->cacheLost = 0;
  // Graphs a lost device left behind are gone already; the others go now.
  if (f->edgeGraph >= 0) FreeGraphHandle(f->edgeGraph);
  if (f->cacheGraph >= 0) FreeGraphHandle(f->cacheGraph);
  f->cacheGraph = f->edgeGraph = -1;
  f->cacheLost = 0;
  // The three graph-creation settings are saved and restored around MakeBlankGraph, so callers'
  // settings survive. The cache asks for 16 bits, with alpha for anti-aliased fonts and a
  // transparent colour otherwise.
  const int alpha = GetGraphCreateAlphaFlag(), depth = GetGraphCreateColorDepth(),
            trans = GetGraphCreateTransColorFlag();
  const bool aa = (f->fontType & kFontTypeAntiAlias) != 0, edged = (f->fontType & kFontTypeEdge) != 0;
  SetGraphCreateAlphaFlag(aa ? 1 : 0);
  SetGraphCreateTransColorFlag(aa ? 0 : 1);
  SetGraphCreateColorDepth(16);
  int cache = MakeBlankGraph(f->cacheWidth * (edged ? 2 : 1), f->cacheHeight);
  int edge = -1;
  // The outline graph is a view of the right half of the cache graph.
  if (cache >= 0 && edged) edge = DeriveSubGraph(f->cacheWidth, 0, f->cacheWidth, f->cacheHeight, cache);
  SetGraphCreateAlphaFlag(alpha);
  SetGraphCreateColorDepth(depth);
  SetGraphCreateTransColorFlag(trans);
  if (cache < 0) return -1;
  // An edged cache without its outline half is not kept.
  if (edged && edge < 0) {
    FreeGraphHandle(cache);
    return -1;
  }
  f->cacheGraph = cache;
  f->edgeGraph = edge;
  SetGraphLostFlagPointer(cache, &f->cacheLost);
  // The new texture is blank, so the cache is reset and every glyph is drawn again on use.
  FillGraphWithColor(cache, 255, 255, 255, 0);
  ResetFontCache(handle);
  return 0;
}

// Frees the GDI font, the memory cache, both graphs and the cache image, and sets any delete
// notice. It then empties the slot and frees the record, so handles to it stop resolving.
int DestroyFontHandle(int handle) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  if (f->gdiFont) g_fontGdi.deleteObject(f->gdiFont);
  f->gdiFont = nullptr;
  if (f->memPixels) FreeMemory(f->memPixels);
  f->memPixels = nullptr;
  if (f->cacheGraph >= 0) {
    FreeGraphHandle(f->cacheGraph);
    if (f->edgeGraph >= 0) FreeGraphHandle(f->edgeGraph);
    f->cacheGraph = f->edgeGraph = -1;
  }
  if (f->cacheImage.pixels) FreeBasicImage(&f->cacheImage);
  if (f->deletedNotice) *f->deletedNotice = 1;
  g_fontSystem.table[HandleIndex(handle)] = nullptr;
  FreeMemory(f);
  return 0;
}

int DeleteAllFonts() {
  for (int i = 0; i < kFontTableSize; ++i) {
    FontRecord* f = g_fontSystem.table[i];
    // Each handle is rebuilt from the stored check id so that the lookup accepts it.
    if (f) DestroyFontHandle(MakeObjectHandle(i, f->record.checkId, HANDLE_FONT));
  }
  return 0;
}

// Creates a record and its glyph cache in the given slot with the given check id, or in a free
// slot with the next id when they are -1. Returns the handle, or -1 when the window is gone, an
// argument is out of range, the table is full or a setup step fails.
int CreateFontToHandle(const char* face, int size, int thickness, int fontType, int charSet, int edgeSize,
                       int italic, int slot, int checkId) {
  FontSystemState& fs = g_fontSystem;
  if (g_system.windowDestroyed) return -1;
  if (fontType == -1) fontType = 0;
  // Only the edge and anti-alias bits are kept; an edge size above 1 turns the edge bit on.
  fontType &= kFontTypeEdge | kFontTypeAntiAlias;
  if (edgeSize > 1) fontType |= kFontTypeEdge;
  if (size == -1) size = 16;
  if (thickness == -1) thickness = 6;
  if (edgeSize == -1) edgeSize = 1;
  // A negative outline has no meaning; it would place glyphs outside their cells.
  if (edgeSize < 0) edgeSize = 0;
  if (charSet == -1) charSet = g_system.charSet;
  // An explicit check id must fit the handle's check field.
  if (checkId != -1 && (checkId < 0 || checkId > kHandleCheckMask)) return -1;

  if (slot == -1) {
    for (int i = 0; i < kFontTableSize && slot == -1; ++i)
      if (!fs.table[i]) slot = i;
    if (slot == -1) {
      WriteLogFormat(SJIS("作成できるフォントハンドル数 %d の限界を超えました"), kFontTableSize);
      return -1;
    }
  } else if (slot < 0 || slot >= kFontTableSize || fs.table[slot]) {
    return -1;
  }
  auto* f = static_cast<FontRecord*>(TV_ALLOC_CLEARED(static_cast<int>(sizeof(FontRecord))));
  if (!f) {
    WriteLog(SJIS("フォント管理用メモリ領域の確保に失敗しました\n"));
    return -1;
  }
  fs.table[slot] = f;
  f->cacheGraph = f->edgeGraph = -1;
  // On an 8-bit screen, anti-aliasing is dropped before the type is stored.
  if (GetScreenDepthBits() == 8) fontType &= ~kFontTypeAntiAlias;
  f->fontType = fontType;
  f->size = size;
  f->thickness = thickness;
  f->edgeSize = edgeSize;
  f->italic = static_cast<std::uint32_t>(italic);
  f->charSpacing = 0;
  f->charSet = charSet;
  if (checkId != -1) {
    f->record.checkId = checkId;
  } else {
    f->record.checkId = fs.nextCheckId;
    // The counter wraps from kHandleCheckMask back to 0.
    fs.nextCheckId = fs.nextCheckId >= kHandleCheckMask ? 0 : fs.nextCheckId + 1;
  }
  const int handle = MakeObjectHandle(slot, f->record.checkId, HANDLE_FONT);
  f->record.handle = handle;
  // The texture cache needs hardware graphics and no memory-only setting.
  f->textureCache = g_graphics.hardware && fs.memoryCacheOnly == 0 ? 1 : 0;
  if (face) CopyFaceBounded(f->face, kFontFaceSize, face, charSet);

  auto fail = [&]() {
    // The half-made font goes through the ordinary deletion.
    f->record.checkId = 0;
    DestroyFontHandle(MakeObjectHandle(slot, 0, HANDLE_FONT));
    return -1;
  };
  if (!SetupGdiFont(f)) return fail();

  bool textureReady = false;
  if (f->textureCache) {
    int w = 0, h = 0, cells = 0;
    TextureCacheSize(f->cellSize, fs.cacheCellCount, &w, &h, &cells);
    f->cacheWidth = w;
    f->cacheHeight = h;
    f->slotCount = cells;
    // Cells per column come from the texture's height.
    f->cellsPerColumn = h / f->cellSize;
    // Marked lost so that RebuildFontCacheTexture, which otherwise returns at once, builds the
    // texture.
    f->cacheLost = 1;
    if (RebuildFontCacheTexture(handle) != 0) {
      WriteLog(SJIS("テクスチャ文字キャッシュの作成に失敗しました\n"));
      // Without a texture, the font falls back to the memory cache below; a failed cache image, by
      // contrast, fails creation.
      f->textureCache = 0;
    } else {
      if (!SetupCacheImage(f)) return fail();
      textureReady = true;
    }
  }
  if (!textureReady && !SetupMemoryCache(f)) return fail();
  ResetFontCache(handle);
  f->charSet = charSet;
  f->deletedNotice = nullptr;
  return handle;
}

// Splits text into one- or two-byte characters, written to listOut or a work list. It then
// renders, in one batch, the distinct characters not yet cached, at most slotCount of them.
// countOut gets the character count. lengthLimit -1 means the whole string; other negative limits
// give none.
int CacheTextGlyphs(const char* text, int lengthLimit, int handle, TextCharEntry* listOut, int* countOut) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  FontSystemState& fs = g_fontSystem;
  int n = text ? static_cast<int>(std::strlen(text)) : 0;
  if (lengthLimit != -1 && lengthLimit < n) n = std::max(0, lengthLimit);
  std::uint16_t* codes = fs.codeList;
  TextCharEntry* fresh = fs.newCharList;
  std::uint8_t* block = nullptr;
  if (n > kTextWorkListSize) {
    // A longer text gets one block: 2n bytes of codes, then the new-character entries.
    block = static_cast<std::uint8_t*>(TV_ALLOC(5 * n));
    if (!block) return -1;
    // The codes first, so that they stay aligned whatever n is.
    codes = reinterpret_cast<std::uint16_t*>(block);
    fresh = reinterpret_cast<TextCharEntry*>(block + 2 * n);
  }
  TextCharEntry* list = listOut ? listOut : (n <= kTextWorkListSize ? fs.charList : fresh);
  int count = 0, freshCount = 0;
  for (int pos = 0; pos < n;) {
    TextCharEntry e{};
    e.bytes[0] = static_cast<std::uint8_t>(text[pos]);
    // A lead byte whose second byte lies past the text stands alone.
    if (IsLeadFor(f, text + pos) && pos + 1 < n) {
      e.bytes[1] = static_cast<std::uint8_t>(text[pos + 1]);
      pos += 2;
    } else {
      pos += 1;
    }
    list[count++] = e;
    int code = TextCharCode(e);
    // inUse marks both cached characters and ones already gathered in this call, so each missing
    // character goes in once. The cap keeps one batch from evicting its own glyphs.
    if (!f->lookup[code].inUse && freshCount < f->slotCount) {
      f->lookup[code].inUse = 1;
      codes[freshCount] = static_cast<std::uint16_t>(code);
      fresh[freshCount++] = e;
    }
  }
  // The temporary marks are removed before rendering, which sets inUse again for each character it
  // caches.
  for (int i = 0; i < freshCount; ++i) f->lookup[codes[i]].inUse = 0;
  if (freshCount > 0) RenderGlyphsToCache(handle, freshCount, fresh);
  if (countOut) *countOut = count;
  if (block) FreeMemory(block);
  return 0;
}

// Puts each listed character into the slot at nextSlot, round robin, evicting the slot's previous
// character from the lookup. For each one: clear the cell, ask GDI for the size, fetch the bitmap,
// draw, queue the upload and record the metrics. Returns the last slot taken, or null for a bad
// handle or empty list. A DC failure goes to ExitOnFatalError.
GlyphSlot* RenderGlyphsToCache(int handle, int count, const TextCharEntry* list) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f || count < 1 || !list) return nullptr;
  HDC dc = g_fontGdi.createCompatibleDc(nullptr);
  if (!dc) ExitOnFatalError(SJIS("テキストキャッシュサーフェスのＤＣの取得に失敗しました"));
  HGDIOBJ old = g_fontGdi.selectObject(dc, f->gdiFont);
  if (!old) ExitOnFatalError(SJIS("テキストキャッシュサーフェスのＤＣの取得に失敗しました"));
  TEXTMETRICA tm{};
  g_fontGdi.getTextMetrics(dc, &tm);
  const int e = (f->fontType & kFontTypeEdge) ? f->edgeSize : 0;
  const bool gray = (f->fontType & kFontTypeAntiAlias) != 0;
  const UINT format = gray ? GGO_GRAY4_BITMAP : GGO_BITMAP;
  const MAT2 identity = IdentityMatrix();
  // Texture cells leave a one-pixel margin at the top and left.
  const int offset = f->textureCache ? 1 : 0;
  GlyphSlot* last = nullptr;
  CellRun run;
  for (int i = 0; i < count; ++i) {
    const TextCharEntry& entry = list[i];
    GlyphSlot* slot = &f->slots[f->nextSlot];
    last = slot;
    if (slot->used) {
      if (slot->entry) {
        slot->entry->inUse = 0;
        slot->entry->slot = nullptr;
      }
      slot->entry = nullptr;
      slot->used = 0;
    }
    CellPlace place{};
    FontCellCorner(f, slot->cell, &place.cellX, &place.cellY);
    place.cell = f->cellSize;
    place.originX = place.cellX + offset;
    place.originY = place.cellY + offset;
    ClearCell(f, place);

    // A two-byte character is passed as lead << 8 | trail.
    const UINT code = entry.bytes[1] ? (static_cast<UINT>(entry.bytes[0]) << 8) | entry.bytes[1] : entry.bytes[0];
    GLYPHMETRICS gm{};
    // With no buffer, the call returns the bitmap size it needs.
    DWORD size = g_fontGdi.getGlyphOutline(dc, code, format, &gm, 0, nullptr, &identity);
    if (size == GDI_ERROR) {
      LogOutlineFailure(f);
      // A failed character leaves the slot empty and nextSlot unchanged, so the next character
      // takes the same slot.
      continue;
    }
    // The single-byte space and the two-byte code 0x81 0x40 are taken as spaces: only their
    // advance is kept, and no bitmap is fetched.
    const bool space = (entry.bytes[0] == 0x20 && entry.bytes[1] == 0) ||
                       (entry.bytes[0] == 0x81 && entry.bytes[1] == 0x40);
    int boxW = 0, boxH = 0;
    slot->originX = 0;
    slot->topOffset = 0;
    if (space) {
      slot->advance = gm.gmCellIncX;
    } else if (gm.gmBlackBoxY == 0 || gm.gmBlackBoxX == 0 || size == 0) {
      // An empty bitmap: metrics only.
      slot->originX = Clamp16(gm.gmptGlyphOrigin.x);
      slot->topOffset = Clamp16(tm.tmAscent - gm.gmptGlyphOrigin.y);
      slot->advance = gm.gmCellIncX;
    } else {
      if (size > kMaxGlyphBytes) {
        LogOutlineFailure(f);
        continue;
      }
      // GDI rows are DWORD-aligned, so the pitch is the size per row rounded down to 4: 96 bytes
      // over 12 rows gives 8. The buffer has one spare pitch before the bitmap and one after.
      const int pitch = static_cast<int>(size / gm.gmBlackBoxY) & ~3;
      auto* buffer = static_cast<std::uint8_t*>(TV_ALLOC_CLEARED(static_cast<int>(size) + 2 * pitch));
      if (!buffer) ExitOnFatalError(SJIS("アンチエイリアス文字取得用バッファの確保に失敗しました"));
      DWORD got = g_fontGdi.getGlyphOutline(dc, code, format, &gm, size, buffer + pitch, &identity);
      // The bitmap must be what the first call announced: rows that hold
      // the box's pixels, all inside the buffer.
      const long long rowBytes = gray ? gm.gmBlackBoxX : (gm.gmBlackBoxX + 7) / 8;
      if (got == GDI_ERROR || gm.gmBlackBoxY == 0 || pitch < rowBytes ||
          static_cast<long long>(pitch) * gm.gmBlackBoxY > static_cast<long long>(size)) {
        FreeMemory(buffer);
        LogOutlineFailure(f);
        continue;
      }
      slot->originX = Clamp16(gm.gmptGlyphOrigin.x);
      slot->topOffset = Clamp16(tm.tmAscent - gm.gmptGlyphOrigin.y);
      slot->advance = gm.gmCellIncX;
      boxW = static_cast<int>(std::min<UINT>(gm.gmBlackBoxX, 32767));
      boxH = static_cast<int>(std::min<UINT>(gm.gmBlackBoxY, 32767));
      GlyphBits bits{buffer + pitch, pitch, boxW, boxH, gray};
      // An edged font with outline size 0 still takes the two-half path.
      if (e > 0 || (f->fontType & kFontTypeEdge)) {
        WriteEdgedGlyph(f, place, bits, e);
        UploadCell(f, place, boxW + 2 * e, boxH + 2 * e);
      } else {
        WritePlainGlyph(f, place, bits);
        QueueCellUpload(f, place, &run);
      }
      FreeMemory(buffer);
    }
    // The advance grows by the outline on both sides, as the box does below.
    slot->advance = Clamp16(slot->advance + 2 * e);
    // The box never reaches past its cell, so drawing reads this cell only.
    const int room = f->cellSize - offset;
    slot->boxWidth = Clamp16(std::min(boxW + 2 * e, room));
    slot->boxHeight = Clamp16(std::min(boxH + 2 * e, room));
    // The lookup entry and the slot point at each other, so a later eviction can clear the lookup.
    GlyphLookupEntry* le = &f->lookup[TextCharCode(entry)];
    le->inUse = 1;
    le->slot = slot;
    slot->entry = le;
    slot->used = 1;
    // Slots wrap to 0 after the last one.
    f->nextSlot = f->nextSlot + 1 >= f->slotCount ? 0 : f->nextSlot + 1;
  }
  // Sends any cells still waiting in the run.
  FlushCellRun(f, &run);
  g_fontGdi.selectObject(dc, old);
  g_fontGdi.deleteDc(dc);
  return last;
}
