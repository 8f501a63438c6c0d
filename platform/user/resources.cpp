// The program's own resources: icons (LoadImageA, LoadIconA) and menus
// (LoadMenuA), and the icons a window shows in its title bar (WM_SETICON).
// A program here has no resource section: its icons are the ones the test
// driver adds, and it has no menus.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "platform/win32_kernel.h"
#include "user/user_state.h"

namespace platform::user {
namespace {

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top-down
};

struct Resources {
  std::mutex mutex;
  std::map<std::string, Icon> icons;  // by resource key
  std::map<HICON, Icon> loaded;       // icons handed out, kept for the run
  std::uintptr_t nextHandle = 0x20000;
};

Resources& R() {
  static Resources* r = new Resources;  // icons may be shown until the end
  return *r;
}

// Resource names are matched without regard to case; numbered resources are
// "#n".
std::string ResourceKey(LPCSTR name) {
  if (IS_INTRESOURCE(name)) {
    std::string key(1, '#');
    key += std::to_string(static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(name)));
    return key;
  }
  std::string key = name;
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// The picture scaled to the size asked for (nearest pixel).
Icon Scaled(const Icon& from, int width, int height) {
  if (width == from.width && height == from.height) return from;
  Icon out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    int sy = static_cast<int>(static_cast<long long>(y) * from.height / height);
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<long long>(x) * from.width / width);
      out.pixels[static_cast<std::size_t>(y) * width + x] =
          from.pixels[static_cast<std::size_t>(sy) * from.width + sx];
    }
  }
  return out;
}

}  // namespace

void AddIconResource(LPCSTR name, int width, int height, const std::uint32_t* argb) {
  if (!name || width <= 0 || height <= 0 || !argb) return;
  Icon icon;
  icon.width = width;
  icon.height = height;
  icon.pixels.assign(argb, argb + static_cast<std::size_t>(width) * height);
  std::lock_guard lock(R().mutex);
  R().icons[ResourceKey(name)] = std::move(icon);
}

HICON LoadProgramIcon(LPCSTR name, int cx, int cy, bool defaultSize) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(R().mutex);
  auto it = R().icons.find(ResourceKey(name));
  if (it == R().icons.end()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const Icon& icon = it->second;
  if (cx <= 0) cx = defaultSize ? GetSystemMetrics(SM_CXICON) : icon.width;
  if (cy <= 0) cy = defaultSize ? GetSystemMetrics(SM_CYICON) : icon.height;
  R().nextHandle += 0x10;
  HICON handle = reinterpret_cast<HICON>(R().nextHandle);
  R().loaded[handle] = Scaled(icon, cx, cy);
  return handle;
}

void ShowWindowIcon(HWND hwnd) {
  void* bw = nullptr;
  HICON shown = nullptr;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w || !w->backendWindow) return;
    bw = w->backendWindow;
    // The large icon stands for the window; the small one only when it is
    // the only one set.
    for (HICON h : {w->iconBig, w->iconSmall, w->cls->icon, w->cls->iconSmall})
      if (h && !shown) shown = h;
  }
  const backend::Backend* b = backend::Active();
  if (!b) return;
  std::lock_guard lock(R().mutex);
  auto it = shown ? R().loaded.find(shown) : R().loaded.end();
  if (it == R().loaded.end()) {
    // No picture behind it (a stock icon): the backend keeps its own.
    b->setIcon(bw, nullptr, 0, 0);
    return;
  }
  b->setIcon(bw, it->second.pixels.data(), it->second.width, it->second.height);
}

LRESULT SetWindowIconDefault(HWND hwnd, WPARAM which, HICON icon) {
  HICON old = nullptr;
  {
    std::lock_guard lock(S().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    HICON& slot = which == ICON_BIG ? w->iconBig : w->iconSmall;
    old = slot;
    slot = icon;
  }
  ShowWindowIcon(hwnd);
  return reinterpret_cast<LRESULT>(old);
}

}  // namespace platform::user

using namespace platform::user;

HANDLE WINAPI LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  // Only the program's own icons exist; files, bitmaps, cursors and the
  // system's pictures are not there to load.
  if (!instance || type != IMAGE_ICON || (flags & LR_LOADFROMFILE)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return LoadProgramIcon(name, cx, cy, (flags & LR_DEFAULTSIZE) != 0);
}

HMENU WINAPI LoadMenuA(HINSTANCE, LPCSTR) {
  SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  return nullptr;
}
