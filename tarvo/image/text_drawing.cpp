// Text drawing: the layout core shared by measuring and both drawing paths,
// the Direct3D glyph draws from the cache graph and the software writer
// that copies glyph pixels out of the memory cache.
#include "tarvo/image/text_drawing.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/helpers.h"
#include "tarvo/core/log.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/draw_brackets.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/mask_screen.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/image/font_handles.h"
#include "tarvo/image/memimg.h"
#include "tarvo/softrender/blit.h"

namespace {

struct TextColors {
  std::uint32_t screen;  // the screen's format without its unused bits
  std::uint32_t packed;  // 0xFF000000 | r << 16 | g << 8 | b
};

TextColors MakeTextColors(unsigned color) {
  int r = 0, g = 0, b = 0;
  SplitScreenColor(color, &r, &g, &b);
  const std::uint32_t bright = g_drawSettings.brightColor;
  r = r * static_cast<int>((bright >> 16) & 255) / 255;
  g = g * static_cast<int>((bright >> 8) & 255) / 255;
  b = b * static_cast<int>(bright & 255) / 255;
  TextColors c;
  c.screen = MakeScreenColor(r, g, b) & ~MakeScreenColor(0, 0, 0);
  c.packed = 0xFF000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
             static_cast<std::uint32_t>(b);
  return c;
}

// Positions near the ends of the int range: boxes are worked out in 64 bits
// and only what is inside the int range is kept, as the graph drawing does.
int ClampToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }
int ClampToInt(double v) {
  if (!(v > INT_MIN)) return INT_MIN;  // also NaN
  if (v >= INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}
IntRect ClampedBox(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  return IntRect{ClampToInt(left), ClampToInt(top), ClampToInt(right), ClampToInt(bottom)};
}

bool IsSpace(const TextCharEntry& e) {
  return (e.bytes[0] == 0x20 && e.bytes[1] == 0) || (e.bytes[0] == 0x81 && e.bytes[1] == 0x40);
}

// What one glyph draw needs.
struct GlyphDraw {
  const FontRecord* font;
  const GlyphSlot* slot;
  std::int64_t x, y;  // text origin (already shifted)
  double pen;
  int cx, cy;     // glyph origin in the cache
  double scaleX, scaleY;
  bool scaled;
  bool vertical;
};

void DrawRotatedGlyph(const GlyphDraw& d, int graph, int graphWidth, std::uint32_t color) {
  // The graph turned 90 degrees clockwise so that the glyph's cell lands on
  // its box; the narrowed draw area lets only the box through. DrawGraphQuad
  // takes pixel positions and moves them onto the pixel grid itself.
  const FontRecord* f = d.font;
  const GlyphSlot* s = d.slot;
  int gh = 0, gw = 0;
  GetGraphExtent(graph, &gw, &gh);
  const float R = static_cast<float>(d.x + f->lineHeight - s->topOffset);
  const float gy = static_cast<float>(d.y + static_cast<std::int64_t>(d.pen) + s->originX);
  const float A = R + d.cy, B = gy - d.cx, C = B + graphWidth, D = R + d.cy - gh;
  SetBrightColorPacked(color);
  DrawGraphQuad(A, B, A, C, D, C, D, B, graph, 1);
}

void DrawGlyphDirect3D(const GlyphDraw& d, const TextColors& text, const TextColors& edge) {
  const FontRecord* f = d.font;
  const GlyphSlot* s = d.slot;
  const bool edged = (f->fontType & kFontTypeEdge) != 0 && f->edgeGraph >= 0;
  const int bw = s->boxWidth, bh = s->boxHeight;
  DrawSettings& ds = g_drawSettings;
  if (!d.vertical && !d.scaled) {
    const int gx = ClampToInt(d.x + static_cast<std::int64_t>(d.pen) + s->originX),
              gy = ClampToInt(d.y + s->topOffset);
    if (edged) {
      SetBrightColorPacked(edge.packed);
      DrawGraphPart(gx, gy, d.cx, d.cy, bw, bh, f->edgeGraph, 1, 0);
    }
    SetBrightColorPacked(text.packed);
    DrawGraphPart(gx, gy, d.cx, d.cy, bw, bh, f->cacheGraph, 1, 0);
    return;
  }
  if (!d.vertical) {
    const float x1 = static_cast<float>(d.x + d.pen + s->originX * d.scaleX);
    const float y1 = static_cast<float>(d.y + s->topOffset * d.scaleY);
    const float x2 = static_cast<float>(x1 + bw * d.scaleX), y2 = static_cast<float>(y1 + bh * d.scaleY);
    if (edged) {
      SetBrightColorPacked(edge.packed);
      DrawGraphPartStretched(x1, y1, x2, y2, d.cx, d.cy, bw, bh, f->edgeGraph, 1);
    }
    SetBrightColorPacked(text.packed);
    DrawGraphPartStretched(x1, y1, x2, y2, d.cx, d.cy, bw, bh, f->cacheGraph, 1);
    return;
  }
  const IntRect kept = ds.drawArea;
  int keptGiven[4];
  std::memcpy(keptGiven, ds.clipGiven, sizeof keptGiven);
  if (!d.scaled) {
    const std::int64_t R = d.x + f->lineHeight - s->topOffset;
    const std::int64_t gy = d.y + static_cast<std::int64_t>(d.pen) + s->originX;
    IntRect area = ClampedBox(R - bh - 1, gy, R + 1, gy + bw);
    ClipRect(&area, &kept);
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    if (edged) DrawRotatedGlyph(d, f->edgeGraph, f->cacheWidth, edge.packed);
    int gw = 0;
    GetGraphExtent(f->cacheGraph, &gw, nullptr);
    DrawRotatedGlyph(d, f->cacheGraph, gw, text.packed);
  } else {
    const double R = d.x + (f->lineHeight - s->topOffset) * d.scaleX;
    const double T = d.y + d.pen + s->originX * d.scaleY;
    const double L = R - bh * d.scaleX, Bm = T + bw * d.scaleY;
    // Each edge rounded to a float and truncated, as FloatToInt would.
    auto toInt = [](double v) -> std::int64_t { return ClampToInt(static_cast<double>(static_cast<float>(v))); };
    IntRect area =
        ClampedBox(toInt(R - std::trunc(bh * d.scaleX)) - 1, toInt(T), toInt(R) + 1, toInt(Bm));
    ClipRect(&area, &kept);
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
    auto drawSub = [&](int graph, std::uint32_t color, bool filter) {
      int sub = DeriveSubGraph(d.cx, d.cy, bw, bh, graph);
      if (sub < 0) return;
      SetBrightColorPacked(color);
      int keptFilter = GetFilterMode();
      if (filter) ChangeFilterMode(1);
      const float r = static_cast<float>(R), t = static_cast<float>(T), l = static_cast<float>(L),
                  b = static_cast<float>(Bm);
      DrawGraphQuad(r, t, r, b, l, b, l, t, sub, 1);
      // The filter goes back with the rest of the settings the text changed.
      ChangeFilterMode(keptFilter);
      FreeGraphHandle(sub);
    };
    if (edged) drawSub(f->edgeGraph, edge.packed, false);
    drawSub(f->cacheGraph, text.packed, true);
  }
  SetDrawClipRect(kept.left, kept.top, kept.right, kept.bottom);
  std::memcpy(ds.clipGiven, keptGiven, sizeof keptGiven);
}

// Where the software writer puts pixels and in which size.
struct SoftTarget {
  MEMIMG* image;
  int bytes;      // 1, 2 or 4 a pixel; 0 = write nothing
  bool alphaPixels;
  int depth;      // 8, 16 or 32
};

SoftTarget SoftTargetFor(MEMIMG* image, int fontType) {
  SoftTarget t{image, 0, false, GetScreenDepthBits()};
  const bool aa = (fontType & kFontTypeAntiAlias) != 0;
  switch (t.depth) {
    case 8: t.bytes = aa ? 0 : 1; break;
    case 16: t.bytes = aa ? 4 : 2; t.alphaPixels = aa; break;
    case 32: t.bytes = 4; t.alphaPixels = aa; break;
    default: t.bytes = 0; break;
  }
  // The image must hold pixels of that size; anything else is not written.
  if (!IsMemImgValid(image) || MemImgBytesPerPixel(image->store) != t.bytes) t.bytes = 0;
  return t;
}

// Type 3's mix of text colour C and edge colour E by glyph level g and
// outline strength s (both 1-15 here).
std::uint32_t MixChannels(std::uint32_t c, std::uint32_t e, int t, int depth) {
  auto mix = [t](int cc, int ee) { return ee + (((cc - ee) * t) >> 8); };
  if (depth == 16) {
    int r = mix((c >> 11) & 31, (e >> 11) & 31), g = mix((c >> 5) & 63, (e >> 5) & 63), b = mix(c & 31, e & 31);
    return static_cast<std::uint32_t>((r << 11) | (g << 5) | b);
  }
  int r = mix((c >> 16) & 255, (e >> 16) & 255), g = mix((c >> 8) & 255, (e >> 8) & 255),
      b = mix(c & 255, e & 255);
  return static_cast<std::uint32_t>((r << 16) | (g << 8) | b);
}

// The common case of the software writer: a horizontal plain or edged
// glyph over what is there (pixels of value 0 are left alone).
template <typename Pixel>
void WritePlainRows(const FontRecord* f, MEMIMG* image, const IntRect& cut, int sL, int sT, int sR, int sB,
                    std::uint32_t C, std::uint32_t E) {
  const int pitch = image->store->pitch;
  const Pixel c = static_cast<Pixel>(C), e = static_cast<Pixel>(E);
  for (int v = sT; v < sB; ++v) {
    const std::uint8_t* row = f->memPixels + static_cast<std::ptrdiff_t>(v) * f->memPitch;
    Pixel* dst = reinterpret_cast<Pixel*>(image->pixels + static_cast<std::ptrdiff_t>(cut.top + v - sT) * pitch) +
                 cut.left;
    if (f->memBits == 1) {
      for (int u = sL; u < sR;) {
        const int bits = row[u >> 3];
        if (bits == 0) {
          u = (u | 7) + 1;
          continue;
        }
        if ((bits >> (7 - (u & 7))) & 1) dst[u - sL] = c;
        ++u;
      }
    } else {
      for (int u = sL; u < sR; ++u) {
        const std::uint8_t value = row[u];
        if (value) dst[u - sL] = value == 1 ? c : e;
      }
    }
  }
}

void WriteGlyphSoftware(const GlyphDraw& d, const SoftTarget& target, const IntRect* clip, int transparent,
                        const TextColors& text, const TextColors& edge) {
  const FontRecord* f = d.font;
  const GlyphSlot* s = d.slot;
  if (target.bytes == 0 || !f->memPixels) return;
  const int bw = s->boxWidth, bh = s->boxHeight;
  const std::int64_t pen = static_cast<std::int64_t>(d.pen);
  std::int64_t boxLeft, boxTop, boxRight, boxBottom;
  if (!d.vertical) {
    boxLeft = d.x + pen + s->originX;
    boxTop = d.y + s->topOffset;
    boxRight = boxLeft + bw;
    boxBottom = boxTop + bh;
  } else {
    boxLeft = d.x + f->lineHeight - s->topOffset - bh;
    boxTop = d.y + pen + s->originX;
    boxRight = boxLeft + bh;
    boxBottom = boxTop + bw;
  }
  IntRect limit = clip ? *clip : IntRect{0, 0, target.image->width, target.image->height};
  IntRect whole = {0, 0, target.image->width, target.image->height};
  ClipRect(&limit, &whole);
  IntRect cut = ClampedBox(std::max<std::int64_t>(boxLeft, limit.left), std::max<std::int64_t>(boxTop, limit.top),
                           std::min<std::int64_t>(boxRight, limit.right),
                           std::min<std::int64_t>(boxBottom, limit.bottom));
  if (cut.left >= cut.right || cut.top >= cut.bottom) return;
  // Inside the box now, so every cut is less than the box's side.
  const int cl = static_cast<int>(cut.left - boxLeft), ct = static_cast<int>(cut.top - boxTop),
            cr = static_cast<int>(boxRight - cut.right), cb = static_cast<int>(boxBottom - cut.bottom);
  int sL, sT, sR, sB;
  if (!d.vertical) {
    sL = d.cx + cl;
    sT = d.cy + ct;
    sR = d.cx + bw - cr;
    sB = d.cy + bh - cb;
  } else {
    sL = d.cx + ct;
    sR = d.cx + bw - cb;
    sT = d.cy + cr;
    sB = d.cy + bh - cl;
  }
  MemImgStore* st = target.image->store;
  const int type = f->fontType & 3;
  const std::uint32_t C = text.screen, E = edge.screen;
  if (!d.vertical && transparent && type < 2 && !target.alphaPixels) {
    if (target.bytes == 2)
      WritePlainRows<std::uint16_t>(f, target.image, cut, sL, sT, sR, sB, C, E);
    else if (target.bytes == 4)
      WritePlainRows<std::uint32_t>(f, target.image, cut, sL, sT, sR, sB, C, E);
    else
      WritePlainRows<std::uint8_t>(f, target.image, cut, sL, sT, sR, sB, C, E);
    return;
  }
  for (int v = sT; v < sB; ++v) {
    const std::uint8_t* row = f->memPixels + static_cast<std::ptrdiff_t>(v) * f->memPitch;
    for (int u = sL; u < sR; ++u) {
      int px, py;
      if (!d.vertical) {
        px = cut.left + u - sL;
        py = cut.top + v - sT;
      } else {
        px = cut.right - 1 - (v - sT);
        py = cut.top + (u - sL);
      }
      int value = f->memBits == 1 ? (row[u >> 3] >> (7 - (u & 7))) & 1 : row[u];
      bool write = true;
      std::uint32_t color = 0;
      int alpha = -1;  // -1: no alpha written
      switch (type) {
        case 0:
          write = value != 0;
          color = C;
          break;
        case 1:
          write = value != 0;
          color = value == 1 ? C : E;
          break;
        case 2:
          write = value > 0;
          color = C;
          alpha = value * 16;
          break;
        default: {
          int g = value & 15, sv = value >> 4;
          if (g == 0 && sv == 0) {
            write = false;
          } else if (g == 0) {
            color = E;
            alpha = sv * 16;
          } else if (g == 15) {
            color = C;
            alpha = 255;
          } else {
            int a = (15 - g) * sv + 16 * g;
            int t = g * 4096 / a;
            color = MixChannels(C, E, t, target.depth);
            alpha = a;
          }
          break;
        }
      }
      std::uint8_t* p = target.image->pixels + static_cast<std::ptrdiff_t>(py) * st->pitch + px * target.bytes;
      if (!write) {
        if (!transparent) std::memset(p, 0, static_cast<std::size_t>(target.bytes));
        continue;
      }
      std::uint32_t out = color;
      if (target.alphaPixels) {
        int a = alpha < 0 ? 0 : std::min(alpha, 255);
        out = target.depth == 16 ? ((color & 0xFFFF) | (static_cast<std::uint32_t>(a) << 16))
                                 : ((color & 0xFFFFFF) | (static_cast<std::uint32_t>(a) << 24));
      }
      std::memcpy(p, &out, static_cast<std::size_t>(target.bytes));
    }
  }
}

MEMIMG* DrawTargetImage() {
  return g_graphics.drawTargetImage ? g_graphics.drawTargetImage : &g_graphics.screenImage;
}

}  // namespace

int DrawTextCore(int mode, int x, int y, std::uint8_t scaleFlag, double scaleX, double scaleY, const char* text,
                 unsigned color, MEMIMG* image, const IntRect* clip, int transparent, int handle,
                 unsigned edgeColor, int lengthLimit, int vertical, int* sizeOut) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  // Saturated, NaN (0 x infinity) as no shift: the scales are not checked
  // yet, and any double may come.
  const double adjust = f->heightAdjust * scaleY;
  const int d = std::isnan(adjust) ? 0 : ClampToInt(adjust) / 2;
  std::int64_t startX = x, startY = y;
  if (vertical)
    startX -= d;
  else
    startY -= d;
  if ((mode == 1 && scaleFlag == 0) || !f->textureCache) {
    scaleFlag = 0;
    scaleX = scaleY = 1.0;
  }
  const double advanceScale = vertical ? scaleY : scaleX;
  const TextColors textColor = MakeTextColors(color), edge = MakeTextColors(edgeColor);
  if (!text || text[0] == '\0') return 0;
  const int length = static_cast<int>(std::strlen(text));
  int n = length;
  if (lengthLimit != -1 && lengthLimit < n) n = std::max(0, lengthLimit);
  TextCharEntry* list = g_fontSystem.writerList;
  TextCharEntry* allocated = nullptr;
  if (length > kTextWorkListSize) {
    allocated = static_cast<TextCharEntry*>(TV_ALLOC(3 * length));
    if (!allocated) return -1;
    list = allocated;
  }
  int count = 0;
  CacheTextGlyphs(text, n, handle, list, &count);

  const bool draw = mode == 1;
  const bool direct3d = draw && f->textureCache;
  DrawSettings& ds = g_drawSettings;
  // The settings the Direct3D glyph draws change, kept for the whole text.
  const int keptBlend = ds.blendGraph, keptBorder = ds.blendBorderParam, keptRange = ds.blendBorderRange;
  const std::uint32_t keptBright = ds.brightColor;
  if (direct3d) SelectBlendGraph(-1, 0, 0);
  SoftTarget soft{};
  if (draw && !f->textureCache && image) soft = SoftTargetFor(image, f->fontType);

  GlyphDraw gd{};
  gd.font = f;
  gd.x = startX;
  gd.y = startY;
  gd.scaleX = scaleX;
  gd.scaleY = scaleY;
  gd.scaled = scaleFlag != 0;
  gd.vertical = vertical != 0;
  const int offset = f->textureCache ? 1 : 0;
  double pen = 0.0;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    const TextCharEntry& e = list[i];
    const GlyphLookupEntry& le = f->lookup[TextCharCode(e)];
    GlyphSlot* slot = le.inUse ? le.slot : RenderGlyphsToCache(handle, 1, &e);
    if (!slot) {
      WriteLogFormat("%s", SJIS("テキストキャッシュの作成に失敗しました"));
      result = -1;
      break;
    }
    // A glyph whose outline could not be had holds no slot: nothing to
    // draw and no advance to take.
    if (!slot->used) continue;
    if (draw && !IsSpace(e) && (slot->boxWidth != 0 || slot->boxHeight != 0)) {
      gd.slot = slot;
      gd.pen = pen;
      FontCellCorner(f, slot->cell, &gd.cx, &gd.cy);
      gd.cx += offset;
      gd.cy += offset;
      if (f->textureCache)
        DrawGlyphDirect3D(gd, textColor, edge);
      else if (soft.bytes)
        WriteGlyphSoftware(gd, soft, clip, transparent, textColor, edge);
    }
    // A spacing near the ends of the int range runs the pen past them.
    pen += (static_cast<double>(slot->advance) + f->charSpacing) * advanceScale;
  }
  if (direct3d) {
    SelectBlendGraph(keptBlend, keptBorder, keptRange);
    SetBrightColorPacked(keptBright);
  }
  if (allocated) FreeMemory(allocated);
  if (result != 0) return -1;
  if (sizeOut) {
    sizeOut[0] = vertical ? f->lineHeight : ClampToInt(pen);
    sizeOut[1] = vertical ? ClampToInt(pen) : f->lineHeight;
  }
  return ClampToInt(pen);
}

int DrawTextByCache(int handle, const char* text, int x, int y, unsigned color, unsigned edgeColor, int vertical) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f || !f->textureCache) return 0;
  RebuildFontCacheTexture(handle);
  DrawTextCore(1, x, y, 0, 1.0, 1.0, text, color, nullptr, &g_drawSettings.drawArea, 1, handle, edgeColor,
               text ? static_cast<int>(std::strlen(text)) : 0, vertical, nullptr);
  return 0;
}

int DrawTextToMemImg(int handle, const char* text, int x, int y, unsigned color, unsigned edgeColor, int vertical) {
  FontRecord* f = LookupFontRecord(handle);
  if (!f) return -1;
  // A font that fell back to the memory cache while the engine draws
  // through Direct3D has no memory image to write into.
  MEMIMG* target = DrawTargetImage();
  if (g_graphics.hardware || !IsMemImgValid(target)) return -1;
  int size[2] = {0, 0};
  DrawTextCore(0, x, y, 0, 1.0, 1.0, text, 0, nullptr, nullptr, 0, handle, 0, -1, vertical, size);
  DrawSettings& ds = g_drawSettings;
  const bool aa = (f->fontType & kFontTypeAntiAlias) != 0;
  if (!aa && (ds.blendMode == kBlendNone || (ds.blendMode == kBlendAlpha && ds.blendParam == 255))) {
    DrawTextCore(1, x, y, 0, 1.0, 1.0, text, color, target, &ds.drawArea, 1, handle, edgeColor, -1, vertical,
                 nullptr);
    return 0;
  }
  MEMIMG* work = aa ? &g_graphics.TextWorkAlphaImage : &g_graphics.TextWorkImage;
  if (!IsMemImgValid(work)) return -1;
  const IntRect keptArea = ds.drawArea;
  float keptF[4];
  std::memcpy(keptF, ds.drawAreaF, sizeof keptF);
  const int keptEmpty = ds.drawAreaEmpty;
  const std::uint32_t keptBright = ds.brightColor;
  auto setArea = [&](const IntRect& r) {
    ds.drawArea = r;
    ds.drawAreaF[0] = static_cast<float>(r.left);
    ds.drawAreaF[1] = static_cast<float>(r.top);
    ds.drawAreaF[2] = static_cast<float>(r.right);
    ds.drawAreaF[3] = static_cast<float>(r.bottom);
    ds.drawAreaEmpty = r.left >= r.right || r.top >= r.bottom ? 1 : 0;
    SyncKernelDrawState();
  };
  // The part of the target the text may touch: its line, shifted as the
  // layout shifts it, with a cell's margin all round for glyphs that reach
  // past the line or their advance, within the draw area. The work image
  // holds exactly that part, so the text lands where the direct path would
  // put it and loses no row or column to the work image's edge.
  const std::int64_t shift = f->heightAdjust / 2, margin = f->cellSize;
  const std::int64_t left = static_cast<std::int64_t>(x) - (vertical ? shift : 0),
                     top = static_cast<std::int64_t>(y) - (vertical ? 0 : shift);
  IntRect ext = ClampedBox(left - margin, top - margin, left + size[0] + margin, top + size[1] + margin);
  ClipRect(&ext, &keptArea);
  IntRect workRect = {0, 0, ext.right - ext.left, ext.bottom - ext.top};
  IntRect workAll = {0, 0, work->width, work->height};
  ClipRect(&workRect, &workAll);
  if (workRect.right <= workRect.left || workRect.bottom <= workRect.top) return 0;
  setArea(workRect);
  MemImgStore* st = work->store;
  if (aa) {
    st->transparentColor = 0;
    FillMemImgRect(work, &workRect, 0);
  } else {
    // The key colour must differ from every colour the text is written in:
    // the colours as given and as the writer puts them.
    const TextColors written = MakeTextColors(color), writtenEdge = MakeTextColors(edgeColor);
    const std::uint32_t valueMask = MemImgBytesPerPixel(st) == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    std::uint32_t key = st->transparentColor & valueMask;
    while (key == (color & valueMask) || key == (edgeColor & valueMask) || key == written.screen ||
           key == writtenEdge.screen)
      key = (key + 1) & valueMask;
    st->transparentColor = key;
    FillMemImgRect(work, &workRect, key);
  }
  // The work image's origin is the part's corner; the text starts within a
  // cell of it.
  DrawTextCore(1, ClampToInt(static_cast<std::int64_t>(x) - ext.left),
               ClampToInt(static_cast<std::int64_t>(y) - ext.top), 0, 1.0, 1.0, text, color, work, &workRect, 1, handle,
               edgeColor, -1, vertical, nullptr);
  setArea(ClampedBox(ext.left, ext.top, static_cast<std::int64_t>(ext.left) + workRect.right,
                     static_cast<std::int64_t>(ext.top) + workRect.bottom));
  SetBrightColorPacked(0xFFFFFF);
  if (!ds.drawAreaEmpty) RenderMemImg(target, work, ext.left, ext.top, 1, ds.blendImage);
  ds.drawArea = keptArea;
  std::memcpy(ds.drawAreaF, keptF, sizeof keptF);
  ds.drawAreaEmpty = keptEmpty;
  SetBrightColorPacked(keptBright);
  SyncKernelDrawState();
  return 0;
}

int DrawTextWithHandle(int x, int y, const char* text, unsigned color, int font, unsigned edgeColor,
                       int vertical) {
  if (!text || text[0] == '\0' || g_drawSettings.drawAreaEmpty) return 0;
  FontRecord* f = LookupFontRecord(font);
  if (!f) {
    WriteLog(SJIS("フォントハンドル値が異常です\n"));
    return -1;
  }
  WaitWhileInactive();
  const DrawSettings& ds = g_drawSettings;
  const bool masked = g_maskScreen.active != 0;
  const bool subtract = ds.blendMode == kBlendSubtract && f->textureCache;
  IntRect cover{};
  if (subtract || masked || ds.drawTarget == FrontScreen) {
    const std::int64_t half = f->heightAdjust / 2, reach = static_cast<std::int64_t>(f->size) + 3;
    if (!vertical)
      cover = ClampedBox(x, y - half, ds.drawArea.right, y - half + reach);
    else
      cover = ClampedBox(x - half, y, x - half + reach, ds.drawArea.bottom);
    if (cover.left >= ds.drawArea.right) return 0;
  }
  return DrawInBrackets(cover, subtract && !g_graphics.blendOperation, [&] {
    return f->textureCache ? DrawTextByCache(font, text, x, y, color, edgeColor, vertical)
                           : DrawTextToMemImg(font, text, x, y, color, edgeColor, vertical);
  });
}
