// Screen modes and display modes, over the platform's display settings.
#include "tarvo/graphics/screen_mode.h"

#include "platform/cp932.h"
#include "platform/win32.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/log.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"

namespace {

// Cached list of display modes, built on the first query. FreeDisplayModeList empties it, so the
// next query enumerates again.
int g_modeCount = 0;
DisplayModeEntry* g_modes = nullptr;

}  // namespace

void FreeDisplayModeList() {
  if (g_modes) HeapFree(GetProcessHeap(), 0, g_modes);
  g_modes = nullptr;
  g_modeCount = 0;
}

// Makes two passes: the first counts modes, the second fills an array of that size. The second
// pass stops at the counted number, and count reports how many entries were actually filled.
void BuildDisplayModeList(int* count, DisplayModeEntry** list) {
  if (*list) HeapFree(GetProcessHeap(), 0, *list);
  *list = nullptr;
  *count = 0;
  DEVMODEA dm{};
  dm.dmSize = sizeof dm;
  int n = 0;
  for (DWORD i = 0; EnumDisplaySettingsA(nullptr, i, &dm); ++i)
    if (dm.dmBitsPerPel > 15) ++n;
  if (n == 0) return;
  auto* modes = static_cast<DisplayModeEntry*>(HeapAlloc(GetProcessHeap(), 0, n * sizeof(DisplayModeEntry)));
  if (!modes) return;
  int k = 0;
  for (DWORD i = 0; k < n && EnumDisplaySettingsA(nullptr, i, &dm); ++i)
    if (dm.dmBitsPerPel > 15)
      modes[k++] = {static_cast<int>(dm.dmPelsWidth), static_cast<int>(dm.dmPelsHeight),
                    static_cast<int>(dm.dmBitsPerPel), static_cast<int>(dm.dmDisplayFrequency)};
  *list = modes;
  *count = k;
}

int CountDisplayModes() {
  if (!g_modes) BuildDisplayModeList(&g_modeCount, &g_modes);
  return g_modeCount;
}

// An index out of range fills every field with -1. The same entry pointer is returned.
DisplayModeEntry* GetDisplayModeEntry(DisplayModeEntry* entry, int index) {
  if (!g_modes) BuildDisplayModeList(&g_modeCount, &g_modes);
  if (index < 0 || index >= g_modeCount) {
    *entry = {-1, -1, -1, -1};
  } else {
    *entry = g_modes[index];
  }
  return entry;
}

// The refresh rate is not compared, so any frequency of a size and depth matches.
int HasDisplayMode(int width, int height, int bits) {
  if (!g_modes) BuildDisplayModeList(&g_modeCount, &g_modes);
  for (int i = 0; i < g_modeCount; ++i)
    if (g_modes[i].width == width && g_modes[i].height == height && g_modes[i].bits == bits)
      return 1;
  return 0;
}

// In 320×240 emulation or fallback this reports 320×240, although the display runs at 640×480.
int QueryScreenMode(int* width, int* height, int* bits) {
  bool small = g_graphics.emulation320x240 || g_graphics.fallback320x240;
  int w = 0, h = 0;
  GetScreenDimensions(&w, &h);
  if (width) *width = small ? 320 : w;
  if (height) *height = small ? 240 : h;
  if (bits) *bits = GetScreenDepthBits();
  return 0;
}

// Unset sizes read as 640×480, and an unset depth as 16 bits.
int GetScreenDimensions(int* width, int* height) {
  if (width) *width = g_graphics.screenWidth ? g_graphics.screenWidth : 640;
  if (height) *height = g_graphics.screenHeight ? g_graphics.screenHeight : 480;
  return 0;
}

int GetScreenDepthBits() { return g_graphics.screenBits ? g_graphics.screenBits : 16; }

int IsFullScreenMode() { return g_system.windowed ? 0 : 1; }

void StartScreenEmulation320x240() {
  g_graphics.emulation320x240 = 1;
  g_graphics.screenWidth = 640;
  g_graphics.screenHeight = 480;
}

int SetEmulation320x240(int on) {
  g_graphics.fallback320x240 = on;
  return 0;
}

// Only 16 and 32 bits are tried. The first attempt uses the stored refresh rate; after a failure
// the rate is cleared and the mode is tried without it; a 320×240 request then falls back to
// 640×480 with emulation.
int ChangeDisplayModeForFullScreen() {
  GraphicsDeviceState& g = g_graphics;
  WriteLogFormat(SJIS("画面モードの変更処理を開始します %u x %u  %u bit "),
                 static_cast<unsigned>(g.screenWidth), static_cast<unsigned>(g.screenHeight),
                 static_cast<unsigned>(g.screenBits));
  IndentLog();
  if (g.screenBits != 16 && g.screenBits != 32) {
    UnindentLog();
    return -1;
  }
  WriteLog(SJIS("画面解像度を変更します... "));
  DEVMODEA mode{};
  mode.dmSize = sizeof mode;
  mode.dmPelsWidth = static_cast<DWORD>(g.screenWidth);
  mode.dmPelsHeight = static_cast<DWORD>(g.screenHeight);
  mode.dmBitsPerPel = static_cast<DWORD>(g.screenBits);
  mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
  if (g.refreshRate) {
    mode.dmDisplayFrequency = static_cast<DWORD>(g.refreshRate);
    mode.dmFields |= DM_DISPLAYFREQUENCY;
  }
  int ok = ChangeDisplaySettingsA(&mode, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
  if (!ok) {
    g.refreshRate = 0;
    mode.dmDisplayFrequency = 0;
    mode.dmFields &= ~static_cast<DWORD>(DM_DISPLAYFREQUENCY);
    ok = ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
    if (!ok && g.screenWidth == 320 && g.screenHeight == 240) {
      g.screenWidth = 640;
      g.screenHeight = 480;
      SetEmulation320x240(1);
      mode.dmPelsWidth = 640;
      mode.dmPelsHeight = 480;
      ok = ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
      if (ok) ApplyWindowStyle();
    }
  }
  if (ok) {
    WriteLog(SJIS("成功しました\n"));
  } else {
    WriteLog(SJIS("画面モードの変更に失敗しました\n"));
  }
  UnindentLog();
  return ok ? 0 : -1;
}

// A value of -1 keeps the current setting. A full-screen 320×240 request becomes 640×480 with
// emulation. When the window mode changes from emulated 640×480, 320×240 is asked for again.
int ApplyScreenMode(int width, int height, int bits, int windowModeChanged, int refreshRate) {
  GraphicsDeviceState& g = g_graphics;
  FlushVertexBatch();
  int curW = 0, curH = 0;
  GetScreenDimensions(&curW, &curH);
  if (!g_system.windowed) {
    if (width == 320 && height == 240) {
      g.emulation320x240 = 1;
      width = 640;
      height = 480;
    } else {
      g.emulation320x240 = 0;
      if (width == -1) width = curW;
      if (height == -1) height = curH;
    }
  } else {
    if (windowModeChanged == 1 && g.emulation320x240 && curW == 640 && curH == 480) {
      width = 320;
      height = 240;
    }
    g.emulation320x240 = 0;
    if (width == -1) width = curW;
    if (height == -1) height = curH;
  }
  if (bits == -1) bits = GetScreenDepthBits();
  if (refreshRate == -1) refreshRate = g.refreshRate;
  // Nothing differs, so nothing restarts; for example, (-1, -1, -1, 0, -1) returns at once.
  if (width == curW && height == curH && bits == GetScreenDepthBits() &&
      refreshRate == g.refreshRate && windowModeChanged == 0)
    return 0;

  WriteLog(SJIS("画面モード変更処理を開始します\n"));
  IndentLog();
  int fontSize = -1, fontThickness = -1;
  // The default font's size and thickness are read before the graphics system ends and are applied
  // again after the restart.
  int haveFont = g.started && GetDefaultFontSettings(&fontSize, &fontThickness) == 0;
  DisplayModeEntry old = {curW, curH, GetScreenDepthBits(), g.refreshRate};

  // Before the system is started or initialising, and for a full-screen mode not in the list, the
  // function returns 0 without changing anything.
  if (!g_system.started && !g_system.initialising) {
    UnindentLog();
    return 0;
  }
  if (!g_system.windowed && !HasDisplayMode(width, height, bits)) {
    UnindentLog();
    return 0;
  }
  if (g.started) EndGraphicsSystem();
  g.screenWidth = width;
  g.screenHeight = height;
  g.screenBits = bits;
  g.refreshRate = refreshRate;
  // Fallbacks in order: 640×480 emulation for a 320×240 request, then the old mode, then 640×480
  // at 16 bits with no refresh rate; if all of them fail, the program exits.
  if (StartGraphicsSystem() != 0) {
    int ok = 0;
    if (width == 320 && height == 240) {
      g.screenWidth = 640;
      g.screenHeight = 480;
      SetEmulation320x240(1);
      ok = StartGraphicsSystem() == 0;
    }
    if (!ok) {
      g.screenWidth = old.width;
      g.screenHeight = old.height;
      g.screenBits = old.bits;
      g.refreshRate = old.refreshRate;
      ok = StartGraphicsSystem() == 0;
    }
    if (!ok) {
      g.screenWidth = 640;
      g.screenHeight = 480;
      g.screenBits = 16;
      g.refreshRate = 0;
      ok = StartGraphicsSystem() == 0;
    }
    if (!ok) ExitOnFatalError(SJIS("予期せぬ画面モード変更不能現象が起きました2\n"));
  }
  if (g_system.windowed) ApplyWindowStyle();
  if (haveFont) SetDefaultFontSizeThickness(nullptr, fontSize, fontThickness);
  UnindentLog();
  WriteLog(SJIS("画面モード変更処理は正常に終了しました\n"));
  PumpMessagesUnlocked();
  // Sets the current draw target again on the restarted device.
  SetDrawTarget(GetDrawTarget());
  return 0;
}
