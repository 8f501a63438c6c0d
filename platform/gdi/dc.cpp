// Device contexts of windows, of the desktop and in memory; the handle
// table of GDI objects; stock objects, brushes, selection, colours and
// modes, and the pixel calls (FillRect, SetPixel, GetPixel, BitBlt).
#include "gdi/dc.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "gdi/gdi_objects.h"
#include "platform/win32_user.h"
#include "user/window_surface.h"

namespace platform::gdi {
namespace {

// The set of live handles that the layer created. A handle is the object's own address, so
// membership is the only check before a handle is used.
std::unordered_set<const void*>& Table() {
  // A function-local static is built on first use, whatever the order of static initialization.
  static std::unordered_set<const void*> table;
  return table;
}

// The entries follow the Win32 stock brush indices, WHITE_BRUSH through NULL_BRUSH, the last one
// hollow. They are never freed and never in Table; IsStock lets FindObject accept them.
Brush* StockBrush(int index) {
  static Brush* stock[6] = {
      new Brush(RGB(255, 255, 255), false), new Brush(RGB(192, 192, 192), false),
      new Brush(RGB(128, 128, 128), false), new Brush(RGB(64, 64, 64), false),
      new Brush(RGB(0, 0, 0), false),       new Brush(0, true)};
  // Marks them stock once, on the first call only.
  static bool marked = [] {
    for (Brush* b : stock) b->stock = true;
    return true;
  }();
  (void)marked;
  // Out of range gives null, which lets GetStockObject go on to the fonts.
  return index >= 0 && index < 6 ? stock[index] : nullptr;
}

// The system font stands for whatever a DC starts with.
Font* StockFont(int index) {
  auto make = [](LONG height, BYTE pitch) {
    auto* f = new Font;
    f->stock = true;
    f->lf.lfHeight = height;
    f->lf.lfWeight = FW_NORMAL;
    f->lf.lfCharSet = SHIFTJIS_CHARSET;
    f->lf.lfPitchAndFamily = pitch;
    return f;
  };
  // Each stock font is made on first request and lives for the whole process.
  static Font* system = make(16, VARIABLE_PITCH | FF_SWISS);
  static Font* fixed = make(12, FIXED_PITCH | FF_MODERN);
  static Font* gui = make(-12, VARIABLE_PITCH | FF_SWISS);
  switch (index) {
    case SYSTEM_FONT: return system;
    case ANSI_FIXED_FONT: return fixed;
    case DEFAULT_GUI_FONT: return gui;
    default: return nullptr;
  }
}

// What a new memory DC has selected: one black pixel.
Bitmap* StockBitmap() {
  // A 1-bit, 1x1 bitmap whose row is padded to 4 bytes. Its zero bits select palette entry 0,
  // which is black.
  static Bitmap* b = [] {
    auto* m = new Bitmap;
    m->stock = true;
    m->width = m->height = 1;
    m->bpp = 1;
    m->stride = 4;
    m->owned.assign(4, 0);
    m->bits = m->owned.data();
    m->palette = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    return m;
  }();
  return b;
}

// Compares h against each stock object; this creates any that are not made yet.
bool IsStock(const void* h) {
  for (int i = 0; i < 6; ++i)
    if (StockBrush(i) == h) return true;
  return h == StockFont(SYSTEM_FONT) || h == StockFont(ANSI_FIXED_FONT) ||
         h == StockFont(DEFAULT_GUI_FONT) || h == StockBitmap();
}

// A class background may also be a system colour index plus one.
bool BrushColor(HBRUSH brush, COLORREF* color) {
  // Handles 1 to 31 are taken as system colour indices plus one, so COLOR_WINDOW + 1 fills white.
  // Unlisted indices give light grey.
  auto v = reinterpret_cast<std::uintptr_t>(brush);
  if (v > 0 && v <= 31) {
    *color = (v - 1 == COLOR_WINDOW) ? RGB(255, 255, 255)
             : (v - 1 == COLOR_WINDOWTEXT || v - 1 == COLOR_BACKGROUND) ? RGB(0, 0, 0)
                                                                          : RGB(240, 240, 240);
    return true;
  }
  Object* o = FindObject(brush);
  // Any other handle must be a registered brush. A hollow brush has no colour, so a fill with it
  // fails and draws nothing.
  if (!o || o->kind != Kind::kBrush) return false;
  auto* b = static_cast<Brush*>(o);
  if (b->hollow) return false;
  *color = b->color;
  return true;
}

// A new DC starts with the system font and the white brush, and a memory DC also starts with the
// stock bitmap. The DC is registered before it is returned.
Dc* NewDc(HWND hwnd, bool memory) {
  auto* dc = new Dc;
  dc->hwnd = hwnd;
  dc->memory = memory;
  dc->font = StockFont(SYSTEM_FONT);
  dc->brush = StockBrush(WHITE_BRUSH);
  if (memory) dc->bitmap = StockBitmap();
  Register(dc);
  return dc;
}

void DestroyDc(Dc* dc) {
  // Releasing the selection lets the bitmap be selected elsewhere or deleted. The bitmap itself is
  // not freed here.
  if (dc->bitmap && dc->bitmap->selectedIn == dc) dc->bitmap->selectedIn = nullptr;
  Table().erase(dc);
  delete dc;
}

}  // namespace

// Recursive, because public calls take the lock and then call FindObject, Register or NewDc, which
// lock again.
std::recursive_mutex& Mutex() {
  static std::recursive_mutex m;
  return m;
}

void Register(Object* o) {
  std::lock_guard lock(Mutex());
  Table().insert(o);
}

Object* FindObject(const void* handle) {
  if (!handle) return nullptr;
  std::lock_guard lock(Mutex());
  // Stock objects pass without a table lookup. Any other pointer is dereferenced only after the
  // table shows it is live.
  if (IsStock(handle)) return static_cast<Object*>(const_cast<void*>(handle));
  return Table().count(handle) ? static_cast<Object*>(const_cast<void*>(handle)) : nullptr;
}

Dc* FindDc(HDC h) {
  Object* o = FindObject(h);
  // The kind field tells DCs from other objects, so a brush handle passed as a DC gives null.
  return o && o->kind == Kind::kDc ? static_cast<Dc*>(o) : nullptr;
}

Bitmap* FindBitmap(HGDIOBJ h) {
  Object* o = FindObject(h);
  return o && o->kind == Kind::kBitmap ? static_cast<Bitmap*>(o) : nullptr;
}

Font* FindFont(HGDIOBJ h) {
  Object* o = FindObject(h);
  return o && o->kind == Kind::kFont ? static_cast<Font*>(o) : nullptr;
}

// The result is true whatever draw returns. A memory DC draws into its selected bitmap; a window
// DC draws into the window's 32-bit pixels through DrawToWindow.
bool WithCanvas(Dc* dc, const std::function<bool(Canvas&)>& draw) {
  if (dc->memory) {
    Canvas c;
    if (BitmapCanvas(dc->bitmap, &c)) draw(c);
    return true;
  }
  // A DC with no window is the desktop's, and drawing on it does nothing yet reports success.
  if (!dc->hwnd) return true;  // the desktop is not ours to paint
  platform::user::DrawToWindow(dc->hwnd, [&](std::uint32_t* pixels, int w, int h) {
    Canvas c;
    c.top = reinterpret_cast<std::uint8_t*>(pixels);
    c.stride = static_cast<std::ptrdiff_t>(w) * 4;
    c.width = w;
    c.height = h;
    return draw(c);
  });
  return true;
}

// The handle is the Dc's address taken through its Object base, which is the form FindObject
// compares against.
HDC CreateWindowDc(HWND hwnd) { return reinterpret_cast<HDC>(static_cast<Object*>(NewDc(hwnd, false))); }

void DeleteWindowDc(HDC hdc) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  // Memory DCs are ignored here and are freed through DeleteDC.
  if (dc && !dc->memory) DestroyDc(dc);
}

// The window a DC draws to; false for an unknown DC or a memory DC.
bool DcWindow(HDC hdc, HWND* hwnd) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc || dc->memory) return false;
  *hwnd = dc->hwnd;
  return true;
}

bool FillWithBrush(HDC hdc, const RECT& rect, HBRUSH brush) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  COLORREF c = 0;
  // Fails only for an unknown DC or a brush with no colour. An empty clipped rectangle still
  // counts as success, because WithCanvas returns true.
  if (!dc || !BrushColor(brush, &c)) return false;
  return WithCanvas(dc, [&](Canvas& cv) {
    RECT r = rect;
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, cv.width);
    r.bottom = std::min<LONG>(r.bottom, cv.height);
    if (r.left >= r.right || r.top >= r.bottom) return false;
    cv.Fill(r, c);
    return true;
  });
}

HDC CreateDcOverPixels(void* bits, int width, int height, std::size_t pitch, int bitsPerPixel,
                       const DWORD masks[3]) {
  // Wraps pixel memory that the caller provides. For width 10 at 24 bits, the pitch must be at
  // least 30 bytes.
  if (!bits || width <= 0 || height <= 0) return nullptr;
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
  if (pitch < static_cast<std::size_t>(width) * (bitsPerPixel / 8)) return nullptr;
  auto* b = new Bitmap;
  // Pinned, so DeleteObject refuses it and SelectObject puts it only into this DC.
  b->pinned = true;
  b->width = width;
  b->height = height;
  b->bpp = bitsPerPixel;
  // 24-bit pixels have a fixed byte order and take no masks.
  if (bitsPerPixel != 24) std::memcpy(b->masks, masks, sizeof b->masks);
  b->stride = pitch;
  b->bits = static_cast<std::uint8_t*>(bits);
  // The lock is taken only once the bitmap is built; Register and NewDc lock again, which the
  // recursive mutex allows.
  std::lock_guard lock(Mutex());
  Register(b);
  Dc* dc = NewDc(nullptr, true);
  dc->bitmap = b;
  dc->ownBitmap = b;
  b->selectedIn = dc;
  return reinterpret_cast<HDC>(static_cast<Object*>(dc));
}

bool DeleteDcOverPixels(HDC hdc) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  // Only DCs made by CreateDcOverPixels have ownBitmap set.
  if (!dc || !dc->ownBitmap) return false;
  Bitmap* mine = dc->ownBitmap;
  DestroyDc(dc);
  // DestroyDc has cleared the selection, so the bitmap record can be removed and freed.
  Table().erase(mine);
  delete mine;
  return true;
}

}  // namespace platform::gdi

using namespace platform::gdi;

namespace {

// Nothing more than FindDc; the caller already holds the lock.
Dc* LockedDc(HDC h) { return FindDc(h); }

}  // namespace

HDC WINAPI GetDC(HWND hwnd) {
  // The desktop window maps to a DC with no window, which reads and draws nothing.
  if (hwnd == GetDesktopWindow()) hwnd = nullptr;
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  return CreateWindowDc(hwnd);
}

int WINAPI ReleaseDC(HWND, HDC hdc) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  // Memory DCs are not released this way and give 0.
  if (!dc || dc->memory) return 0;
  DestroyDc(dc);
  return 1;
}

HWND WINAPI WindowFromDC(HDC dc) {
  HWND h = nullptr;
  return DcWindow(dc, &h) ? h : nullptr;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
  Dc* dc = FindDc(hdc);
  if (!dc) return 0;
  // Every DC here is a display DC, memory ones included: it reports the desktop.
  platform::user::DesktopInfo d = platform::user::Desktop();
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES:
    case DESKTOPHORZRES: return d.width;
    case VERTRES:
    case DESKTOPVERTRES: return d.height;
    // For example, 1920 dots wide gives 1920 * 254 / 960, which is 508 mm.
    case HORZSIZE: return d.width * 254 / 960;  // millimetres at 96 dots per inch
    case VERTSIZE: return d.height * 254 / 960;
    case BITSPIXEL: return d.bitsPerPixel;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case VREFRESH: return d.refreshHz;
    default: return 0;
  }
}

HGDIOBJ WINAPI GetStockObject(int index) {
  // Brush indices are tried first, then font indices; anything else gives null.
  if (Brush* b = StockBrush(index)) return static_cast<Object*>(b);
  if (Font* f = StockFont(index)) return static_cast<Object*>(f);
  return nullptr;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  // The top byte is dropped, so only the RGB part is kept.
  auto* b = new Brush(color & 0xFFFFFF, false);
  Register(b);
  return reinterpret_cast<HBRUSH>(static_cast<Object*>(b));
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(Mutex());
  Object* o = FindObject(object);
  // DCs are freed through DeleteDC or ReleaseDC, not here.
  if (!o || o->kind == Kind::kDc) return FALSE;
  if (o->stock) return TRUE;  // stock objects may be deleted; nothing happens to them
  // Pinned bitmaps belong to CreateDcOverPixels and are freed only by DeleteDcOverPixels.
  if (o->pinned) return FALSE;
  switch (o->kind) {
    case Kind::kBitmap:
      // A bitmap in use by a DC stays.
      if (static_cast<Bitmap*>(o)->selectedIn) return FALSE;
      break;
    case Kind::kBrush:
    case Kind::kFont:
      // Still selected somewhere: the DC goes back to its starting object,
      // so it never points at freed memory.
      for (const void* h : Table()) {
        auto* other = static_cast<Object*>(const_cast<void*>(h));
        if (other->kind != Kind::kDc) continue;
        auto* dc = static_cast<Dc*>(other);
        if (dc->brush == o) dc->brush = static_cast<Brush*>(static_cast<Object*>(GetStockObject(WHITE_BRUSH)));
        if (dc->font == o) dc->font = static_cast<Font*>(static_cast<Object*>(GetStockObject(SYSTEM_FONT)));
      }
      if (o->kind == Kind::kFont) ReleaseFontObject(static_cast<Font*>(o));
      break;
    default: break;
  }
  // The handle leaves the table before it is freed, so later lookups reject it.
  Table().erase(o);
  delete o;
  return TRUE;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return FillWithBrush(dc, *rect, brush) ? 1 : 0;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  std::lock_guard lock(Mutex());
  // A null hdc is allowed; an unknown one fails.
  if (hdc && !FindDc(hdc)) return nullptr;
  return reinterpret_cast<HDC>(static_cast<Object*>(NewDc(nullptr, true)));
}

BOOL WINAPI DeleteDC(HDC hdc) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc) return FALSE;
  // The layer's own DCs (a surface's) are given back through their owner.
  if (dc->ownBitmap) return FALSE;
  DestroyDc(dc);
  return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard lock(Mutex());
  // Each branch returns the previously selected object, or null on failure.
  Dc* dc = LockedDc(hdc);
  Object* o = FindObject(object);
  if (!dc || !o) return nullptr;
  switch (o->kind) {
    case Kind::kBrush: {
      Object* old = dc->brush;
      dc->brush = static_cast<Brush*>(o);
      return old;
    }
    case Kind::kFont: {
      Object* old = dc->font;
      dc->font = static_cast<Font*>(o);
      return old;
    }
    case Kind::kBitmap: {
      auto* b = static_cast<Bitmap*>(o);
      // Bitmaps go only into memory DCs, and a pinned bitmap goes only into the DC that wraps it.
      if (!dc->memory || (b->pinned && dc->ownBitmap != b)) return nullptr;
      // A bitmap lives in one DC at a time (the stock one in any number).
      if (!b->stock && b->selectedIn && b->selectedIn != dc) return nullptr;
      Bitmap* old = dc->bitmap;
      // The old bitmap is released only if it recorded this DC. The stock bitmap never records
      // one.
      if (old && old->selectedIn == dc) old->selectedIn = nullptr;
      dc->bitmap = b;
      if (!b->stock) b->selectedIn = dc;
      return static_cast<Object*>(old);
    }
    default: return nullptr;
  }
}

DWORD WINAPI GetObjectType(HGDIOBJ object) {
  Object* o = FindObject(object);
  if (!o) return 0;
  switch (o->kind) {
    case Kind::kDc: return static_cast<Dc*>(o)->memory ? OBJ_MEMDC : OBJ_DC;
    case Kind::kBrush: return OBJ_BRUSH;
    case Kind::kBitmap: return OBJ_BITMAP;
    case Kind::kFont: return OBJ_FONT;
  }
  return 0;
}

// A null out asks for the size needed. Fonts copy as much of the LOGFONTA as size allows.
int WINAPI GetObjectA(HGDIOBJ object, int size, void* out) {
  std::lock_guard lock(Mutex());
  Object* o = FindObject(object);
  if (!o || size < 0) return 0;
  if (o->kind == Kind::kFont) {
    auto* f = static_cast<Font*>(o);
    if (!out) return sizeof(LOGFONTA);
    int n = std::min<int>(size, sizeof(LOGFONTA));
    std::memcpy(out, &f->lf, static_cast<std::size_t>(n));
    return n;
  }
  if (o->kind != Kind::kBitmap) return 0;
  auto* b = static_cast<Bitmap*>(o);
  DIBSECTION ds{};
  ds.dsBm.bmType = 0;
  ds.dsBm.bmWidth = b->width;
  ds.dsBm.bmHeight = b->height;
  ds.dsBm.bmWidthBytes = static_cast<LONG>(b->stride);
  ds.dsBm.bmPlanes = 1;
  ds.dsBm.bmBitsPixel = static_cast<WORD>(b->bpp);
  ds.dsBm.bmBits = b->dib ? b->bits : nullptr;
  int full = b->dib ? static_cast<int>(sizeof(DIBSECTION)) : static_cast<int>(sizeof(BITMAP));
  if (!out) return full;
  // A DIB with room for a DIBSECTION gets the header and masks too. Otherwise only the BITMAP part
  // is copied, and less room than that gives 0.
  if (b->dib && size >= static_cast<int>(sizeof(DIBSECTION))) {
    ds.dsBmih = b->header;
    std::memcpy(ds.dsBitfields, b->masks, sizeof ds.dsBitfields);
    std::memcpy(out, &ds, sizeof ds);
    return sizeof(DIBSECTION);
  }
  if (size < static_cast<int>(sizeof(BITMAP))) return 0;
  std::memcpy(out, &ds.dsBm, sizeof(BITMAP));
  return sizeof(BITMAP);
}

BOOL WINAPI GdiFlush() { return TRUE; }

// Generates a Set/Get pair for one DC field. Set returns the old value, and both return fail for
// an unknown DC.
#define PLATFORM_GDI_DC_FIELD(Name, Type, field, fail)   \
  Type WINAPI Set##Name(HDC hdc, Type value) {            \
    std::lock_guard lock(Mutex());                        \
    Dc* dc = FindDc(hdc);                                 \
    if (!dc) return fail;                                 \
    Type old = dc->field;                                 \
    dc->field = value;                                    \
    return old;                                           \
  }                                                       \
  Type WINAPI Get##Name(HDC hdc) {                        \
    std::lock_guard lock(Mutex());                        \
    Dc* dc = FindDc(hdc);                                 \
    return dc ? dc->field : fail;                         \
  }

PLATFORM_GDI_DC_FIELD(TextColor, COLORREF, textColor, CLR_INVALID)
PLATFORM_GDI_DC_FIELD(BkColor, COLORREF, bkColor, CLR_INVALID)
PLATFORM_GDI_DC_FIELD(TextAlign, UINT, textAlign, GDI_ERROR)
#undef PLATFORM_GDI_DC_FIELD

int WINAPI SetBkMode(HDC hdc, int mode) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  // Only TRANSPARENT and OPAQUE are accepted; anything else gives 0 and leaves the mode unchanged.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

int WINAPI GetBkMode(HDC hdc) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  return dc ? dc->bkMode : 0;
}

COLORREF WINAPI SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF result = CLR_INVALID;
  WithCanvas(dc, [&](Canvas& c) {
    // A point outside the canvas leaves the result as CLR_INVALID.
    if (!c.Inside(x, y)) return false;
    c.Write(x, y, color & 0xFFFFFF);
    // What the pixel now holds, which a 16-bit bitmap rounds.
    result = c.Read(x, y);
    return true;
  });
  return result;
}

COLORREF WINAPI GetPixel(HDC hdc, int x, int y) {
  std::lock_guard lock(Mutex());
  Dc* dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF result = CLR_INVALID;
  WithCanvas(dc, [&](Canvas& c) {
    if (c.Inside(x, y)) result = c.Read(x, y);
    // Returning false marks that nothing was drawn.
    return false;
  });
  return result;
}

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                   DWORD rop) {
  std::lock_guard lock(Mutex());
  Dc* d = FindDc(dest);
  if (!d || width < 0 || height < 0) return FALSE;
  // These two fill the destination alone; the source DC is never looked up.
  if (rop == BLACKNESS || rop == WHITENESS) {
    COLORREF c = rop == BLACKNESS ? RGB(0, 0, 0) : RGB(255, 255, 255);
    WithCanvas(d, [&](Canvas& cv) {
      cv.Fill(RECT{x, y, x + width, y + height}, c);
      return true;
    });
    return TRUE;
  }
  if (rop != SRCCOPY) return FALSE;  // no caller mixes source and destination
  Dc* s = FindDc(src);
  if (!s) return FALSE;
  // The source is read whole first, so overlapping copies within one DC
  // come out as if copied at once.
  std::vector<COLORREF> pixels(static_cast<std::size_t>(width) * height);
  std::vector<std::uint8_t> valid(pixels.size(), 0);
  WithCanvas(s, [&](Canvas& cv) {
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i)
        if (cv.Inside(xSrc + i, ySrc + j)) {
          std::size_t k = static_cast<std::size_t>(j) * width + i;
          pixels[k] = cv.Read(xSrc + i, ySrc + j);
          // Source pixels outside the source canvas are flagged invalid, and their destination
          // pixels are left as they were.
          valid[k] = 1;
        }
    return false;
  });
  WithCanvas(d, [&](Canvas& cv) {
    bool drawn = false;
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i) {
        std::size_t k = static_cast<std::size_t>(j) * width + i;
        if (valid[k] && cv.Inside(x + i, y + j)) {
          cv.Write(x + i, y + j, pixels[k]);
          drawn = true;
        }
      }
    return drawn;
  });
  // Success is reported even when no pixel lands inside the destination.
  return TRUE;
}
