// Device contexts of windows and of the desktop, device capabilities and
// solid brushes.
#include "gdi/dc.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "platform/win32_user.h"
#include "user/window_surface.h"

namespace platform::gdi {
namespace {

struct Dc {
  HWND hwnd = nullptr;  // null: the desktop
};

struct Brush {
  COLORREF color = 0;
  bool hollow = false;
  bool stock = false;
};

std::mutex g_mutex;
std::set<Dc*> g_dcs;
std::set<Brush*> g_brushes;

Brush* StockBrush(int index) {
  static Brush stock[6] = {{RGB(255, 255, 255), false, true}, {RGB(192, 192, 192), false, true},
                           {RGB(128, 128, 128), false, true}, {RGB(64, 64, 64), false, true},
                           {RGB(0, 0, 0), false, true},       {0, true, true}};
  return index >= 0 && index < 6 ? &stock[index] : nullptr;
}

// A class background may also be a system colour index plus one.
bool BrushColor(HBRUSH brush, COLORREF* color) {
  auto v = reinterpret_cast<std::uintptr_t>(brush);
  if (v > 0 && v <= 31) {
    *color = (v - 1 == COLOR_WINDOW) ? RGB(255, 255, 255)
             : (v - 1 == COLOR_WINDOWTEXT || v - 1 == COLOR_BACKGROUND) ? RGB(0, 0, 0)
                                                                          : RGB(240, 240, 240);
    return true;
  }
  auto* b = reinterpret_cast<Brush*>(brush);
  bool known = false;
  for (int i = 0; i < 6; ++i) known = known || StockBrush(i) == b;
  if (!known) {
    std::lock_guard lock(g_mutex);
    known = g_brushes.count(b) != 0;
  }
  if (!known || b->hollow) return false;
  *color = b->color;
  return true;
}

}  // namespace

HDC CreateWindowDc(HWND hwnd) {
  auto* dc = new Dc{hwnd};
  std::lock_guard lock(g_mutex);
  g_dcs.insert(dc);
  return reinterpret_cast<HDC>(dc);
}

void DeleteWindowDc(HDC hdc) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  std::lock_guard lock(g_mutex);
  if (g_dcs.erase(dc)) delete dc;
}

// The window a DC draws to; false for an unknown DC.
bool DcWindow(HDC hdc, HWND* hwnd) {
  auto* dc = reinterpret_cast<Dc*>(hdc);
  std::lock_guard lock(g_mutex);
  if (!g_dcs.count(dc)) return false;
  *hwnd = dc->hwnd;
  return true;
}

bool FillWithBrush(HDC hdc, const RECT& rect, HBRUSH brush) {
  HWND hwnd = nullptr;
  COLORREF c = 0;
  if (!DcWindow(hdc, &hwnd) || !BrushColor(brush, &c)) return false;
  if (!hwnd) return true;  // the desktop is not ours to paint
  std::uint32_t px = (static_cast<std::uint32_t>(c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  return platform::user::DrawToWindow(hwnd, [&](std::uint32_t* pixels, int w, int h) {
    int l = std::max<int>(0, rect.left), t = std::max<int>(0, rect.top);
    int r = std::min<int>(w, rect.right), b = std::min<int>(h, rect.bottom);
    if (l >= r || t >= b) return false;
    for (int y = t; y < b; ++y) std::fill(pixels + static_cast<std::size_t>(y) * w + l,
                                          pixels + static_cast<std::size_t>(y) * w + r, px);
    return true;
  });
}

}  // namespace platform::gdi

using namespace platform::gdi;

HDC WINAPI GetDC(HWND hwnd) {
  if (hwnd == GetDesktopWindow()) hwnd = nullptr;
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  return CreateWindowDc(hwnd);
}

int WINAPI ReleaseDC(HWND, HDC dc) {
  HWND h;
  if (!DcWindow(dc, &h)) return 0;
  DeleteWindowDc(dc);
  return 1;
}

HWND WINAPI WindowFromDC(HDC dc) {
  HWND h = nullptr;
  return DcWindow(dc, &h) ? h : nullptr;
}

int WINAPI GetDeviceCaps(HDC dc, int index) {
  HWND h;
  if (!DcWindow(dc, &h)) return 0;
  // Every DC here is a display DC: it reports the desktop.
  platform::user::DesktopInfo d = platform::user::Desktop();
  switch (index) {
    case TECHNOLOGY: return DT_RASDISPLAY;
    case HORZRES:
    case DESKTOPHORZRES: return d.width;
    case VERTRES:
    case DESKTOPVERTRES: return d.height;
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

HGDIOBJ WINAPI GetStockObject(int index) { return StockBrush(index); }

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  auto* b = new Brush{color & 0xFFFFFF, false, false};
  std::lock_guard lock(g_mutex);
  g_brushes.insert(b);
  return reinterpret_cast<HBRUSH>(b);
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
  auto* b = static_cast<Brush*>(object);
  std::lock_guard lock(g_mutex);
  if (!g_brushes.erase(b)) {
    // Stock objects may be deleted; nothing happens to them.
    for (int i = 0; i < 6; ++i)
      if (StockBrush(i) == b) return TRUE;
    return FALSE;
  }
  delete b;
  return TRUE;
}

int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  if (!rect) return 0;
  return FillWithBrush(dc, *rect, brush) ? 1 : 0;
}
