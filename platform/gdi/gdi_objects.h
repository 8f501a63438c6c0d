// The objects behind GDI handles (device contexts, bitmaps, brushes, fonts)
// and the pixel access every drawing call goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32_gdi.h"

namespace platform::gdi {

enum class Kind { kDc, kBrush, kBitmap, kFont };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;   // never deleted
  bool pinned = false;  // owned by the layer (a surface's DC bitmap): DeleteObject refuses
};

struct Brush : Object {
  Brush(COLORREF c, bool h) : Object(Kind::kBrush), color(c), hollow(h) {}
  COLORREF color;
  bool hollow;
};

struct Dc;

// A bitmap's pixels: DIB sections (own storage), layer bitmaps over a
// caller's pixels, and the one-pixel monochrome bitmap of a new memory DC.
struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  int width = 0, height = 0;
  int bpp = 0;                      // 1, 4, 8, 16, 24 or 32
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue (16 and 32 bits)
  std::vector<RGBQUAD> palette;     // 1, 4 and 8 bits
  std::size_t stride = 0;           // bytes from one stored row to the next
  bool bottomUp = false;            // first stored row is the bottom one
  std::uint8_t* bits = nullptr;     // first stored row
  std::vector<std::uint8_t> owned;
  bool dib = false;                 // made by CreateDIBSection
  BITMAPINFOHEADER header{};        // as GetObjectA reports a DIB section
  Dc* selectedIn = nullptr;
};

struct RealFont;

struct Font : Object {
  Font() : Object(Kind::kFont) {}
  LOGFONTA lf{};
  std::shared_ptr<RealFont> real;  // made on first use
  bool realised = false;
};

struct Dc : Object {
  Dc() : Object(Kind::kDc) {}
  HWND hwnd = nullptr;  // window DCs; null with memory false: the desktop
  bool memory = false;
  Bitmap* bitmap = nullptr;  // memory DCs
  Bitmap* ownBitmap = nullptr;  // a DC over a caller's pixels: its bitmap, deleted with it
  Font* font = nullptr;
  Brush* brush = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  UINT textAlign = TA_LEFT | TA_TOP;
};

// Pixel access to a DC's drawing surface; rows counted from the top.
struct Canvas {
  std::uint8_t* top = nullptr;  // the top row
  std::ptrdiff_t stride = 0;    // negative for bottom-up storage
  int width = 0, height = 0;
  int bpp = 32;
  std::uint32_t masks[3] = {0xFF0000, 0xFF00, 0xFF};
  const std::vector<RGBQUAD>* palette = nullptr;

  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // 0x00BBGGRR as COLORREF.
  COLORREF Read(int x, int y) const;
  void Write(int x, int y, COLORREF c);
  // Writes `cover` (0-255) of `c` over what is there.
  void Blend(int x, int y, COLORREF c, int cover);
  void Fill(const RECT& r, COLORREF c);
};

// The one lock of the layer's GDI objects; held across drawing into memory
// DCs so a bitmap cannot go away under a call.
std::recursive_mutex& Mutex();

// Registered objects by handle; null for an unknown handle or another kind.
Object* FindObject(const void* handle);
Dc* FindDc(HDC h);
Bitmap* FindBitmap(HGDIOBJ h);
Font* FindFont(HGDIOBJ h);
void Register(Object* o);

// Runs `draw` on the DC's pixels (the selected bitmap, or the window's
// client pixels). True when the DC exists; `draw`'s result tells whether
// anything was drawn for a window to show. The desktop has no pixels of
// ours: `draw` is not run and the result is true. Lock held by the caller.
bool WithCanvas(Dc* dc, const std::function<bool(Canvas&)>& draw);

// Canvas of a bitmap; false for the monochrome placeholder.
bool BitmapCanvas(Bitmap* b, Canvas* c);

// The font selected into a DC made real; null when no face could be found.
RealFont* DcFont(Dc* dc);
void ReleaseFontObject(Font* f);

}  // namespace platform::gdi
