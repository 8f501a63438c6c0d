/*
 * Stands in for the GDI font calls that the font code reaches through FontGdiFunctions; Table()
 * hands them out, and each one works on the FakeGdi that FakeGdi::Current() points to. Font
 * creation records its arguments, can fail on demand, and hands out counting handles whose heights
 * are kept. The text metrics then read that height back through the font selected into a DC. The
 * glyph outline call draws a FakeGlyph's values as a 1-bit or 4-byte-aligned grey bitmap.
 * ReadTarget copies the draw target out as 0x00RRGGBB pixels.
 */
#include "font_fixture.h"

#include <algorithm>
#include <climits>

namespace {

// Dereferences without a check, so every fake call needs FakeGdi::Current() set first, as
// FontFixture::SetUp does.
FakeGdi& G() { return *FakeGdi::Current(); }

HFONT WINAPI FakeCreateFont(int height, int, int, int, int weight, DWORD italic, DWORD, DWORD, DWORD charSet,
                            DWORD, DWORD, DWORD quality, DWORD pitch, LPCSTR face) {
  FakeGdi& g = G();
  g.creates.push_back({height, weight, italic, charSet, quality, pitch, face ? face : "(null)"});
  // A call is recorded even when it fails; with failCreates 2, the first two calls return null and
  // the third makes a font.
  if (g.failCreates > 0) {
    --g.failCreates;
    return nullptr;
  }
  std::uintptr_t h = g.nextFont++;
  // The handle keys its requested height, which HeightOf finds once the font is selected into a
  // DC.
  g.fontHeights[h] = height;
  ++g.liveFonts;
  return reinterpret_cast<HFONT>(h);
}

HDC WINAPI FakeCreateDc(HDC) {
  FakeGdi& g = G();
  if (g.failDc) return nullptr;
  ++g.liveDcs;
  // This counter is shared by every test and never reset.
  static std::uintptr_t next = 0x900000;
  return reinterpret_cast<HDC>(next++);
}

HGDIOBJ WINAPI FakeSelect(HDC dc, HGDIOBJ object) {
  FakeGdi& g = G();
  auto key = reinterpret_cast<std::uintptr_t>(dc);
  // A DC with nothing selected yet gives back 0x77, which has no height in fontHeights.
  std::uintptr_t old = g.selected.count(key) ? g.selected[key] : 0x77;  // the DC's own font
  g.selected[key] = reinterpret_cast<std::uintptr_t>(object);
  return reinterpret_cast<HGDIOBJ>(old);
}

int HeightOf(HDC dc) {
  FakeGdi& g = G();
  if (g.fixedHeight) return g.fixedHeight;
  // An unselected DC inserts 0 here, which misses fontHeights and yields 16.
  auto it = g.fontHeights.find(g.selected[reinterpret_cast<std::uintptr_t>(dc)]);
  return it == g.fontHeights.end() ? 16 : it->second;
}

BOOL WINAPI FakeMetrics(HDC dc, TEXTMETRICA* tm) {
  FakeGdi& g = G();
  *tm = TEXTMETRICA{};
  tm->tmHeight = HeightOf(dc);
  // Heights at the bottom of the int range keep their ascent there too.
  tm->tmAscent = static_cast<LONG>(std::max<long long>(INT_MIN, static_cast<long long>(tm->tmHeight) - g.ascentFromTop));
  tm->tmDescent = g.ascentFromTop;
  tm->tmInternalLeading = g.internalLeading;
  tm->tmMaxCharWidth = g.maxCharWidth;
  return TRUE;
}

DWORD WINAPI FakeOutline(HDC, UINT code, UINT format, GLYPHMETRICS* gm, DWORD size, void* buffer, const MAT2*) {
  FakeGdi& g = G();
  auto it = g.glyphs.find(code);
  FakeGlyph glyph = it != g.glyphs.end() ? it->second : FakeGdi::Box(6, 10, 8);
  if (glyph.fail) return GDI_ERROR;
  gm->gmBlackBoxX = static_cast<UINT>(glyph.w);
  gm->gmBlackBoxY = static_cast<UINT>(glyph.h);
  gm->gmptGlyphOrigin = {glyph.originX, glyph.originY};
  gm->gmCellIncX = static_cast<SHORT>(glyph.advance);
  const bool gray = format == GGO_GRAY4_BITMAP;
  // Grey rows take a byte a pixel, padded to 4 bytes; 1-bit rows pad to 32 bits, so width 9 gives
  // pitch 12 grey, 4 plain.
  const std::size_t pitch = gray ? (static_cast<std::size_t>(glyph.w) + 3) & ~std::size_t{3}
                                 : ((static_cast<std::size_t>(glyph.w) + 31) / 32) * 4;
  const std::size_t need = pitch * static_cast<std::size_t>(glyph.h);
  // A null buffer or zero size only asks the size, and counts no fill.
  if (!buffer || size == 0) return static_cast<DWORD>(need);
  if (size < need) return GDI_ERROR;
  ++g.fills[code];
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::memset(out, 0, need);
  for (int y = 0; y < glyph.h; ++y)
    for (int x = 0; x < glyph.w; ++x) {
      int v = glyph.values[static_cast<std::size_t>(y) * glyph.w + x];
      if (gray)
        out[y * pitch + x] = static_cast<std::uint8_t>(v);
      else if (v > 0)
        out[y * pitch + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  return static_cast<DWORD>(need);
}

BOOL WINAPI FakeDeleteObject(HGDIOBJ) {
  --G().liveFonts;
  return TRUE;
}

BOOL WINAPI FakeDeleteDc(HDC dc) {
  // Dropping the entry keeps a later DC at this key from seeing a stale font.
  G().selected.erase(reinterpret_cast<std::uintptr_t>(dc));
  --G().liveDcs;
  return TRUE;
}

}  // namespace

FontGdiFunctions FakeGdi::Table() {
  return FontGdiFunctions{FakeCreateFont, FakeCreateDc, FakeSelect, FakeMetrics, FakeOutline, FakeDeleteObject,
                          FakeDeleteDc};
}

std::vector<std::uint32_t> FontFixture::ReadTarget(int* width, int* height) {
  int w = 0, h = 0;
  GetDrawTargetSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
  IntRect all = {0, 0, w, h};
  BasicImage image{};
  // A failed lock returns this fill instead of pixels.
  std::vector<std::uint32_t> out(static_cast<std::size_t>(w) * h, 0xDEADBEEF);
  if (LockDrawTargetPixels(&all, &image) != 0) return out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int r = 0, g = 0, b = 0, a = 0;
      ReadBasicImagePixel(&image, x, y, &r, &g, &b, &a);
      out[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint32_t>(r << 16 | g << 8 | b);
    }
  UnlockDrawTargetPixels();
  return out;
}
