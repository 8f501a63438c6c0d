// The GDI font rasteriser.
#include "orvi/graphics/font.h"

#include <cstdint>
#include <cstring>

#include "orvi/core/log.h"
#include "orvi/core/sjis.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/texture.h"
#include "platform/cp932.h"

namespace {

// MAT2 values are fixed-point pairs {fraction, integer}, so {0,1} is 1.0. This is the identity,
// and glyphs come back untransformed.
const MAT2 kIdentity = {{0, 1}, {0, 0}, {0, 0}, {0, 1}};

// A glyph larger than this is skipped rather than grown into.
constexpr std::uint32_t kMaxGlyphBytes = 16u << 20;

}  // namespace

// Maps the 65 grey levels (0–64) of GGO_GRAY8_BITMAP to 0–255, built once on first call; level 32
// gives 32*255/64 = 127.
const std::uint8_t* CFont::GreyTable() {
  static const auto table = [] {
    struct T {
      std::uint8_t v[65];
    } t{};
    for (int g = 0; g <= 64; ++g) t.v[g] = static_cast<std::uint8_t>(g * 255 / 64);
    return t;
  }();
  return table.v;
}

CFont::CFont(CResourceManager* owner) : CDeviceResource(owner) {}

// An open draw is ended first, so the font is put back and the DC released before the font is
// deleted. The reference taken by SetTarget is then dropped.
CFont::~CFont() {
  OrviLog::PrintRed("CFont Destruct");
  OrviLog::PrintLineBreak();
  if (drawing_) EndDraw();
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  if (target_) target_->Release();
  target_ = nullptr;
}

// Sizes 1 to 4096 are accepted. The glyph buffer starts at size*size*4 bytes, so size 16 gives
// 1024 bytes. Bold asks for weight 1000, otherwise 0. size_ is stored even when font creation
// fails.
bool CFont::Setup(const char* face, std::int32_t size, std::uint8_t italic, std::uint8_t bold) {
  OrviLog::Print("%s", SJIS(" : フォントバッファ用メモリ確保 : "));
  if (size <= 0 || size > 4096) {
    OrviLog::PrintRed("%s", SJIS("フォントバッファ用メモリの確保に失敗"));
    OrviLog::PrintLineBreak();
    return false;
  }
  glyphs_.assign(static_cast<std::size_t>(size) * size * 4, 0);
  hasBuffer_ = true;
  OrviLog::Print(" } ");
  if (font_) DeleteObject(font_);
  font_ = CreateFontA(size, 0, 0, 0, bold ? 1000 : 0, italic ? TRUE : FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                      OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_MODERN | FIXED_PITCH, face);
  size_ = size;
  // A font GDI cannot make is a failed set-up, not a font that draws nothing.
  if (!font_) return false;
  OrviLog::Print("FONT FACE [ %s ] : FONT SIZE [ %u ] : ", face ? face : "", static_cast<unsigned>(size));
  return true;
}

// Must come before any drawing: it gets the DC of the focus window, selects the font and reads the
// text metrics (ascent and height) that layout uses. Grey drawing is enabled only for a target
// texture of a 4444 or 8888 format; with no target, grey calls fall back to 1-bit glyphs.
void CFont::BeginDraw(std::uint8_t update) {
  // A second begin without an end keeps the context it has.
  if (drawing_) {
    update_ = update != 0;
    return;
  }
  drawing_ = true;
  dcWindow_ = GetFocusWindow();
  dc_ = GetDC(dcWindow_);
  previous_ = dc_ ? SelectObject(dc_, font_) : nullptr;
  std::memset(&metrics_, 0, sizeof metrics_);
  if (dc_) GetTextMetricsA(dc_, &metrics_);
  update_ = update != 0;
  grey_ = false;
  if (target_) {
    D3DFORMAT f = target_->GetFormat();
    grey_ = f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_A4R4G4B4 || f == D3DFMT_X4R4G4B4;
  }
}

// The previous font is selected back before the DC is released.
void CFont::EndDraw() {
  if (!drawing_) return;
  drawing_ = false;
  if (dc_) {
    SelectObject(dc_, previous_);
    ReleaseDC(dcWindow_, dc_);
  }
  dc_ = nullptr;
  previous_ = nullptr;
}

// The first call with a null buffer only asks for the size; the second fills the shared glyphs_
// buffer. Returns 0 on error, on an empty glyph or on one over 16 MB. The returned pointer is only
// good until the next GetGlyph.
std::uint32_t CFont::GetGlyph(HDC dc, std::uint32_t code, GLYPHMETRICS* metrics, unsigned char** buffer,
                              std::uint8_t grey) {
  UINT format = grey ? GGO_GRAY8_BITMAP : GGO_BITMAP;
  DWORD size = GetGlyphOutlineA(dc, code, format, metrics, 0, nullptr, &kIdentity);
  if (size == GDI_ERROR || size == 0 || size > kMaxGlyphBytes) return 0;
  // The buffer grows for glyphs larger than the font's cell.
  if (glyphs_.size() < size) glyphs_.resize(size);
  DWORD got = GetGlyphOutlineA(dc, code, format, metrics, size, glyphs_.data(), &kIdentity);
  if (got == GDI_ERROR || got == 0) return 0;
  if (buffer) *buffer = glyphs_.data();
  return size;
}

// Draws into the target texture when one is set, otherwise into the back buffer.
bool CFont::LockTarget(void** pixels, std::int32_t* pitch, D3DFORMAT* format, std::uint32_t* width,
                       std::uint32_t* height) {
  if (target_) return target_->Lock(nullptr, pixels, pitch, width, height, format);
  return Orvi3D::LockBackBuffer(pixels, pitch, format, width, height);
}

// update_ from BeginDraw decides whether the texture is pushed after each unlock.
void CFont::UnlockTarget() {
  if (target_) {
    target_->Unlock();
    if (update_) target_->UpdateTexture();
  } else {
    Orvi3D::UnlockBackBuffer();
  }
}

// Clips the destination to 0..width and 0..height and moves the same source edge by the same
// amount: d.left = -3 becomes 0 and s.left grows by 3. It can return true for an empty rectangle,
// so DrawGlyph checks the source again.
bool CFont::ClipGlyphRect(GlyphImage* d, GlyphImage* s, std::int32_t width, std::int32_t height) {
  if (d->left < 0) {
    s->left += -d->left;
    d->left = 0;
  }
  if (d->right > width) {
    s->right -= d->right - width;
    d->right = width;
  }
  if (d->top < 0) {
    s->top += -d->top;
    d->top = 0;
  }
  if (d->bottom > height) {
    s->bottom -= d->bottom - height;
    d->bottom = height;
  }
  return d->right >= d->left && d->bottom >= d->top;
}

namespace {

// In each 1-bit row the leftmost pixel is the high bit: pixel j is bit 7-(j&7) of byte j>>3. Set
// bits write the colour and clear bits leave the target pixel as it is. The destination pitch is
// rounded down to a whole number of pixels.
template <typename Pixel, typename Write>
void Blit1(GlyphImage* d, const GlyphImage* s, int rowAlign, Write write) {
  std::int32_t pitch = d->pitch / rowAlign * rowAlign;
  for (std::int32_t i = s->top; i < s->bottom; ++i) {
    const unsigned char* src = s->pixels + static_cast<std::ptrdiff_t>(i) * s->pitch;
    auto* dst = reinterpret_cast<Pixel*>(d->pixels + static_cast<std::ptrdiff_t>(d->top + (i - s->top)) * pitch);
    for (std::int32_t j = s->left; j < s->right; ++j) {
      if (src[j >> 3] & (0x80 >> (j & 7))) write(dst[d->left + (j - s->left)]);
    }
  }
}

// One byte per pixel. Levels are clamped to 64 and mapped through GreyTable. Every pixel in the
// rectangle is written, including fully transparent ones.
template <typename Pixel, typename Write>
void BlitGrey(GlyphImage* d, const GlyphImage* s, int rowAlign, Write write) {
  std::int32_t pitch = d->pitch / rowAlign * rowAlign;
  for (std::int32_t i = s->top; i < s->bottom; ++i) {
    const unsigned char* src = s->pixels + static_cast<std::ptrdiff_t>(i) * s->pitch;
    auto* dst = reinterpret_cast<Pixel*>(d->pixels + static_cast<std::ptrdiff_t>(d->top + (i - s->top)) * pitch);
    for (std::int32_t j = s->left; j < s->right; ++j) {
      unsigned level = src[j];
      if (level > 64) level = 64;
      write(dst[d->left + (j - s->left)], CFont::GreyTable()[level]);
    }
  }
}

}  // namespace

// Colour is 0xRRGGBB and the top byte is ignored; 0xFF8040 gives r 31, g 16, b 8, so the pixel is
// 0x8000|0x7C00|0x200|0x8 = 0xFE08.
void CFont::BlitGlyph1555(std::uint32_t c, GlyphImage* d, const GlyphImage* s) {
  std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  auto v = static_cast<std::uint16_t>(0x8000 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
  Blit1<std::uint16_t>(d, s, 2, [v](std::uint16_t& p) { p = v; });
}

// Green keeps 6 bits here and red and blue keep 5, with no alpha bit.
void CFont::BlitGlyph565(std::uint32_t c, GlyphImage* d, const GlyphImage* s) {
  std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  auto v = static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
  Blit1<std::uint16_t>(d, s, 2, [v](std::uint16_t& p) { p = v; });
}

// Each channel keeps its top 4 bits, and the alpha nibble is forced to F.
void CFont::BlitGlyph4444(std::uint32_t c, GlyphImage* d, const GlyphImage* s) {
  std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  auto v = static_cast<std::uint16_t>(0xF000 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
  Blit1<std::uint16_t>(d, s, 2, [v](std::uint16_t& p) { p = v; });
}

// The alpha byte is forced to 0xFF and the colour bits pass through.
void CFont::BlitGlyph8888(std::uint32_t c, GlyphImage* d, const GlyphImage* s) {
  std::uint32_t v = c | 0xFF000000u;
  Blit1<std::uint32_t>(d, s, 4, [v](std::uint32_t& p) { p = v; });
}

// Coverage becomes the alpha nibble: a = 127 gives 0x70, so the pixel is 0x7000|rgb.
void CFont::BlitGrayGlyph4444(std::uint32_t c, GlyphImage* d, const GlyphImage* s) {
  std::uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  std::uint32_t rgb = (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
  BlitGrey<std::uint16_t>(d, s, 2, [rgb](std::uint16_t& p, std::uint8_t a) {
    p = static_cast<std::uint16_t>((a & 0xF0u) << 8 | rgb);
  });
}

// The alpha byte is the coverage level and rgb comes from the colour.
void CFont::BlitGrayGlyph8888(std::uint32_t c, GlyphImage* d, const GlyphImage* s) {
  std::uint32_t rgb = c & 0xFFFFFFu;
  BlitGrey<std::uint32_t>(d, s, 4, [rgb](std::uint32_t& p, std::uint8_t a) {
    p = static_cast<std::uint32_t>(a) << 24 | rgb;
  });
}

// AddRef comes before Release, so setting the texture that is already the target cannot free it.
void CFont::SetTarget(CTexture* texture) {
  if (texture) texture->AddRef();
  if (target_) target_->Release();
  target_ = texture;
}

// y is the top of the text cell: the box starts at y + ascent − glyph origin, so with ascent 14
// and origin 10 it begins 4 rows below y. Formats 1555 and 565 draw only 1-bit glyphs, and any
// other format draws nothing.
void CFont::DrawGlyph(void* bits, std::int32_t pitch, D3DFORMAT format, std::uint32_t width,
                      std::uint32_t height, std::int32_t x, std::int32_t y, std::uint32_t color,
                      std::uint32_t code, bool grey) {
  if (!dc_ || !bits || pitch <= 0) return;
  // Pens far outside any target are not drawn (and never overflow below).
  constexpr std::int64_t kFar = std::int64_t{1} << 28;
  if (x < -kFar || x > kFar || y < -kFar || y > kFar) return;
  GLYPHMETRICS gm{};
  unsigned char* buffer = nullptr;
  std::uint32_t size = GetGlyph(dc_, code, &gm, &buffer, grey ? 1 : 0);
  if (size == 0 || !buffer || gm.gmBlackBoxX == 0 || gm.gmBlackBoxY == 0) return;
  if (gm.gmBlackBoxX > static_cast<UINT>(kFar) || gm.gmBlackBoxY > static_cast<UINT>(kFar)) return;
  // GDI pads each bitmap row to 4 bytes, so the pitch is the total size over the rows; 40 bytes
  // for 10 rows gives 4.
  std::int32_t srcPitch = static_cast<std::int32_t>(size / gm.gmBlackBoxY) / 4 * 4;
  // The rows GDI gave must hold the black box: anything else is not read.
  std::uint32_t rowBytes = grey ? gm.gmBlackBoxX : (gm.gmBlackBoxX + 7) / 8;
  if (srcPitch <= 0 || static_cast<std::uint32_t>(srcPitch) < rowBytes ||
      static_cast<std::uint64_t>(srcPitch) * gm.gmBlackBoxY > size)
    return;
  GlyphImage d{x, y + metrics_.tmAscent - gm.gmptGlyphOrigin.y, 0, 0, pitch, static_cast<unsigned char*>(bits)};
  d.right = d.left + static_cast<std::int32_t>(gm.gmBlackBoxX);
  d.bottom = d.top + static_cast<std::int32_t>(gm.gmBlackBoxY);
  GlyphImage s{0, 0, static_cast<std::int32_t>(gm.gmBlackBoxX), static_cast<std::int32_t>(gm.gmBlackBoxY), srcPitch,
               buffer};
  if (!ClipGlyphRect(&d, &s, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height))) return;
  if (s.left >= s.right || s.top >= s.bottom) return;
  switch (format) {
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
      if (!grey) BlitGlyph1555(color, &d, &s);
      break;
    case D3DFMT_R5G6B5:
      if (!grey) BlitGlyph565(color, &d, &s);
      break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
      if (grey) {
        BlitGrayGlyph4444(color, &d, &s);
      } else {
        BlitGlyph4444(color, &d, &s);
      }
      break;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      if (grey) {
        BlitGrayGlyph8888(color, &d, &s);
      } else {
        BlitGlyph8888(color, &d, &s);
      }
      break;
    default: break;
  }
}

// Locks and unlocks the target for a single character; Text locks once for a whole string.
void CFont::DrawCharacter(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code) {
  void* bits = nullptr;
  std::int32_t pitch = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::uint32_t w = 0, h = 0;
  if (!LockTarget(&bits, &pitch, &format, &w, &h)) return;
  DrawGlyph(bits, pitch, format, w, h, x, y, color, code, false);
  UnlockTarget();
}

// Without grey support this falls back to the 1-bit path.
void CFont::DrawCharacterGray(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code) {
  if (!grey_) {
    DrawCharacter(x, y, color, code);
    return;
  }
  void* bits = nullptr;
  std::int32_t pitch = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::uint32_t w = 0, h = 0;
  if (!LockTarget(&bits, &pitch, &format, &w, &h)) return;
  DrawGlyph(bits, pitch, format, w, h, x, y, color, code, true);
  UnlockTarget();
}

// Starts from GDI's ABC widths and widens B to the black-box width when the glyph is wider.
// Without a DC (outside BeginDraw) it gives all zeros.
void CFont::CharWidths(std::uint32_t code, ABC* abc) {
  std::memset(abc, 0, sizeof *abc);
  if (!dc_) return;
  GetCharABCWidthsA(dc_, code, code, abc);
  GLYPHMETRICS gm{};
  DWORD r = GetGlyphOutlineA(dc_, code, GGO_GRAY8_BITMAP, &gm, 0, nullptr, &kIdentity);
  if (r != GDI_ERROR && gm.gmBlackBoxX > abc->abcB) abc->abcB = gm.gmBlackBoxX;
}

// Reads Shift-JIS characters one at a time. In fixed mode a glyph adds abcA before it and (H/2 or
// H) − abcA after, for a net H/2 per single-byte code and H per double-byte code (8 and 16 for H =
// 16). Proportional mode advances by abcB only.
std::int32_t CFont::Text(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text, bool proportional,
                         bool grey) {
  void* bits = nullptr;
  std::int32_t pitch = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::uint32_t w = 0, h = 0;
  if (!text || !LockTarget(&bits, &pitch, &format, &w, &h)) return 0;
  const std::int64_t H = metrics_.tmHeight;
  // Pens in 64 bits: a long text or a far start never overflows.
  std::int64_t penX = x, penY = y;
  const char* p = text;
  while (*p) {
    std::uint16_t code = 0;
    p += OrviSjis::ReadChar(p, &code);
    ABC abc;
    CharWidths(code, &abc);
    // CR and LF each break the line, so a CRLF pair moves down two lines.
    if (code == 10 || code == 13) {
      penX = x;
      penY += H;
      continue;
    }
    if (!proportional) penX += abc.abcA;
    if (code == 9) {
      penX += 4 * H;
    } else if (code == 0x20) {
      penX += H / 2;
    } else if (code == 0x8140) {
      penX += H;
    } else if (proportional && code == 8) {
      // Backspace moves back only in proportional mode; in fixed mode it is drawn as a glyph.
      penX -= H;
    } else {
      // A pen outside 32 bits skips the glyph but still advances.
      if (penX >= INT32_MIN && penX <= INT32_MAX && penY >= INT32_MIN && penY <= INT32_MAX)
        DrawGlyph(bits, pitch, format, w, h, static_cast<std::int32_t>(penX), static_cast<std::int32_t>(penY), color,
                  code, grey);
      if (proportional) {
        penX += abc.abcB;
      } else {
        penX += (code <= 0xFF ? H / 2 : H) - abc.abcA;
      }
    }
  }
  UnlockTarget();
  // The distance is from x on the last line only, since a line break resets the pen, and it is
  // clamped to 32 bits.
  std::int64_t advance = penX - x;
  return static_cast<std::int32_t>(advance < INT32_MIN ? INT32_MIN : advance > INT32_MAX ? INT32_MAX : advance);
}

std::int32_t CFont::DrawText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  return Text(x, y, color, text, false, false);
}

std::int32_t CFont::DrawTextGray(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  return grey_ ? Text(x, y, color, text, false, true) : DrawText(x, y, color, text);
}

std::int32_t CFont::DrawTextEx(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  return Text(x, y, color, text, true, false);
}

std::int32_t CFont::DrawTextExGray(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  return grey_ ? Text(x, y, color, text, true, true) : DrawTextEx(x, y, color, text);
}

void CFont::GetCharMetrics(std::uint32_t code, ABC* abc) {
  if (abc) CharWidths(code, abc);
}

// Adds A+B+C for ordinary glyphs and, like Text, restarts at 0 on each line break, so the result
// is the last line's width. Here backspace always subtracts H.
std::int32_t CFont::GetTextWidth(const char* text) {
  if (!text) return 0;
  const std::int64_t H = metrics_.tmHeight;
  std::int64_t w = 0;
  // Measured in place: the text is never copied.
  const char* p = text;
  while (*p) {
    std::uint16_t code = 0;
    p += OrviSjis::ReadChar(p, &code);
    ABC abc;
    CharWidths(code, &abc);
    w += abc.abcA;
    if (code == 10 || code == 13) {
      w = 0;
    } else if (code == 9) {
      w += 4 * H;
    } else if (code == 8) {
      w -= H;
    } else if (code == 0x20) {
      w += H / 2;
    } else if (code == 0x8140) {
      w += H;
    } else {
      w += static_cast<std::int64_t>(abc.abcB) + abc.abcC;
    }
  }
  return static_cast<std::int32_t>(w < INT32_MIN ? INT32_MIN : w > INT32_MAX ? INT32_MAX : w);
}
