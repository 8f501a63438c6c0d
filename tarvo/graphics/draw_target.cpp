// Draw targets, clearing and flipping on both paths. The software path
// shows the screen image through GDI (a top-down bit-field DIB); the
// Direct3D path presents its swap chain.
#include "tarvo/graphics/draw_target.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/win32.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/screen_log.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/memimg.h"

namespace {

bool IsScreenValue(int target) { return target == -2 || target == -3 || target == -4 || target == -5; }

IDirect3DDevice9* Dev() { return g_graphics.hardware ? g_graphics.device : nullptr; }

void SetRenderTargetSurface(IDirect3DSurface9* surface, IDirect3DSurface9* depth) {
  IDirect3DDevice9* d = Dev();
  if (!d || !surface) return;
  // Through the state cache: the device resets its viewport with the target.
  SetDeviceRenderTarget(surface);
  d->SetDepthStencilSurface(depth);
}

// Clears the depth of the draw target's rectangle to 1. A depth surface
// that no draw has written since it was cleared over that rectangle is left
// as it is: 2-D drawing never writes depth, so a frame's clear is usually
// one of the target alone.
void ClearDepth(IDirect3DDevice9* d, const D3DRECT& r, int viewWidth, int viewHeight) {
  GraphicsDeviceState& g = g_graphics;
  IDirect3DSurface9* current = nullptr;
  if (FAILED(d->GetDepthStencilSurface(&current))) current = nullptr;
  const bool main = current && current == g.depthSurface;
  if (current) current->Release();
  const RECT& c = g.depthCleanRect;
  if (main && g.depthClean && r.x1 >= c.left && r.y1 >= c.top && r.x2 <= c.right && r.y2 <= c.bottom) return;
  if (FAILED(d->Clear(1, &r, D3DCLEAR_ZBUFFER, 0, 1.0f, 0)) || !main) return;
  // The device clears only inside the viewport and the surface; what was
  // clean before is counted clean only where this clear reached.
  const LONG right = std::min<LONG>({r.x2, viewWidth, g.depthWidth});
  const LONG bottom = std::min<LONG>({r.y2, viewHeight, g.depthHeight});
  g.depthClean = r.x1 >= 0 && r.y1 >= 0 && r.x1 < right && r.y1 < bottom;
  g.depthCleanRect = RECT{r.x1, r.y1, right, bottom};
}

// The screen as presented: the whole image, or its top-left quarter under
// the 320 x 240 emulation.
bool Emulating320(int w, int h) {
  return (g_graphics.emulation320x240 || g_graphics.fallback320x240) && w == 640 && h == 480;
}

}  // namespace

int GetDrawTarget() { return g_drawSettings.drawTarget; }

int GetDrawTargetSize(int* width, int* height) {
  int target = g_drawSettings.drawTarget;
  if (target == -3 || target == -5) return -1;
  if (IsScreenValue(target)) return GetScreenDimensions(width, height);
  GraphRecord* rec = FindGraphRecord(target);
  if (!rec) return -1;
  if (width) *width = rec->width;
  if (height) *height = rec->height;
  return 0;
}

namespace {

int SelectDrawTarget(int target);

}  // namespace

int SetDrawTarget(int target) {
  if (!g_graphics.started) return -1;
  WaitWhileInactive();
  return SelectDrawTarget(target);
}

void LeaveDrawTargetGraph(int graph) {
  if (!g_graphics.started || IsScreenValue(graph) || g_drawSettings.drawTarget != graph) return;
  SelectDrawTarget(BackScreen);
}

namespace {

int SelectDrawTarget(int target) {
  GraphRecord* graph = nullptr;
  if (!IsScreenValue(target)) {
    // Only a live graph made drawable can take drawing: a stale handle whose
    // slot now holds another graph is refused.
    graph = FindGraphRecord(target);
    if (!graph || !graph->source->kind.drawable) return -1;
  }
  DrawSettings& s = g_drawSettings;
  int oldWidth = s.targetWidth, oldHeight = s.targetHeight;

  if (Dev()) {
    FlushVertexBatch();
    EndDeviceScene();
    Dev()->SetTexture(0, nullptr);
    g_graphics.cache.texture = nullptr;
    g_graphics.cache.textureChanged = 1;
    if (graph) {
      TexturePiece& piece = graph->source->pieces[0];
      IDirect3DSurface9* depth = piece.depth;
      if (!depth && g_graphics.depthSurface && graph->width <= g_graphics.depthWidth &&
          graph->height <= g_graphics.depthHeight)
        depth = g_graphics.depthSurface;
      SetRenderTargetSurface(piece.msTarget ? piece.msTarget : piece.surface, depth);
    } else {
      SetRenderTargetSurface(g_graphics.subBackBuffer ? g_graphics.subBackBuffer : g_graphics.backBuffer,
                             g_graphics.depthSurface);
    }
  }
  if (!g_graphics.hardware)
    g_graphics.drawTargetImage = graph ? &graph->view : &g_graphics.screenImage;

  s.drawTarget = target;
  if (target == FrontScreen && g_system.mainWindow)
    SetTimer(g_system.mainWindow, kFrontScreenTimerId, kFrontScreenPeriodMs, FrontScreenTimerProc);

  int width = oldWidth, height = oldHeight;
  if (target != -3 && target != -5) GetGraphExtent(graph ? target : BackScreen, &width, &height);
  s.targetWidth = width;
  s.targetHeight = height;

  if (width == oldWidth && height == oldHeight && (s.drawArea.right > s.drawArea.left || s.drawAreaEmpty))
    ReapplyDrawClipRect();
  else
    SetDrawClipRect(0, 0, width, height);

  float hw = width * 0.5f, hh = height * 0.5f;
  Mat4 identity;
  MakeIdentityMatrix(&identity);
  SetWorldMatrix(&identity);
  MakeViewportMatrix(&s.drawAreaMatrix, hw, hh, static_cast<float>(width), static_cast<float>(height));
  if (InvertMatrix(&s.drawAreaInverse, &s.drawAreaMatrix) != 0) MakeIdentityMatrix(&s.drawAreaInverse);
  SetProjectionCenter(hw, hh);
  float d = static_cast<float>(height / 2) / 0.57735026f;
  Vector3 eye = {hw, hh, -d}, at = {hw, hh, -d + 1.0f}, up = {0.0f, 1.0f, 0.0f};
  Mat4 view, projection;
  MakeLookAtMatrix(&view, &eye, &at, &up);
  SetViewMatrix(&view);
  MakePerspectiveMatrix(&projection, 1.0471976f, d * 0.1f, d + 20000.0f, -1.0f);
  SetProjectionMatrix(&projection);
  return 0;
}

}  // namespace

int ClearDrawTarget(const RECT* rect) {
  if (rect && (rect->left < 0 || rect->top < 0)) rect = nullptr;
  if (!g_graphics.hardware) {
    MEMIMG* image = g_graphics.drawTargetImage ? g_graphics.drawTargetImage : &g_graphics.screenImage;
    if (!IsMemImgValid(image)) return 0;
    IntRect area = {0, 0, image->width, image->height};
    if (rect) {
      IntRect r = {rect->left, rect->top, rect->right, rect->bottom};
      ClipRect(&r, &area);
      area = r;
    }
    FillMemImgRect(image, &area, EncodeColorForFormat(image->store->colorFormat, 0, 0, 0, 0));
    return 0;
  }
  IDirect3DDevice9* d = Dev();
  if (!d) return 0;
  FlushVertexBatch();
  EndDeviceScene();
  int w = 0, h = 0;
  if (GetDrawTargetSize(&w, &h) != 0) {
    w = g_drawSettings.targetWidth;
    h = g_drawSettings.targetHeight;
  }
  SetDeviceViewportRect(0, 0, w, h);
  D3DRECT r = {0, 0, w, h};
  if (rect) r = {rect->left, rect->top, rect->right, rect->bottom};
  d->Clear(1, &r, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
  if (g_graphics.depthSurface) ClearDepth(d, r, w, h);
  const IntRect& a = g_drawSettings.drawArea;
  if (a.right > a.left && a.bottom > a.top) SetDeviceViewportRect(a.left, a.top, a.right, a.bottom);
  return 0;
}

int FlipCore() {
  if (!g_system.started || g_system.quitRequested) return -1;
  // A device restart that failed is tried again each frame; until it
  // succeeds there is no screen to show.
  if (g_graphics.restartPending && !EnsureGraphicsDeviceReady()) return -1;
  int sw = 640, sh = 480;
  GetScreenDimensions(&sw, &sh);
  if (IsScreenLogShown()) {
    // The log goes over the whole screen, plain and white; the caller's
    // draw area, blend mode and bright colour come back afterwards.
    DrawSettings& d = g_drawSettings;
    const int given[4] = {d.clipGiven[0], d.clipGiven[1], d.clipGiven[2], d.clipGiven[3]};
    const int mode = d.blendMode, parameter = d.blendParam;
    const BrightColor bright = d.brightColor;
    SetDrawClipRect(0, 0, sw, sh);
    ChangeBlendMode(0, 0);
    SetBrightColor(255, 255, 255);
    DrawScreenLog();
    SetDrawClipRect(given[0], given[1], given[2], given[3]);
    ChangeBlendMode(mode, parameter);
    SetBrightColorPacked(bright);
  }
  bool emulate = Emulating320(sw, sh);
  RECT src = {0, 0, emulate ? 320 : sw, emulate ? 240 : sh};
  int dw = sw, dh = sh;
  if (g_system.windowed) {
    double sx = g_system.windowScaleX > 0 ? g_system.windowScaleX : 1.0;
    double sy = g_system.windowScaleY > 0 ? g_system.windowScaleY : 1.0;
    dw = static_cast<int>(std::lround(sw * sx));
    dh = static_cast<int>(std::lround(sh * sy));
  }
  HWND hwnd = g_system.mainWindow;

  if (g_graphics.hardware) {
    if (!g_graphics.device) return -1;
    FlushVertexBatch();
    EndDeviceScene();
    RECT dst = {0, 0, dw, dh};
    if (emulate) dst = {0, 0, 640, 480};
    if (g_graphics.subBackBuffer &&
        FAILED(g_graphics.device->StretchRect(g_graphics.subBackBuffer, nullptr, g_graphics.backBuffer, nullptr,
                                              D3DTEXF_NONE)))
      return -1;
    if (!g_graphics.swapChain) return 0;
    std::uint64_t before = GetClockUs(0);
    HRESULT hr;
    if (g_system.windowed || emulate) hr = g_graphics.swapChain->Present(&src, &dst, hwnd, nullptr, 0);
    else hr = g_graphics.swapChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
    if (FAILED(hr)) return -1;
    std::uint64_t after = GetClockUs(0);
    if (g_system.runWhileInactive && IsVSyncWaitEnabled() && after - before < 500) WaitVBlank();
    return 0;
  }

  MEMIMG& screen = g_graphics.screenImage;
  if (!IsMemImgValid(&screen)) return 0;
  if (IsVSyncWaitEnabled()) WaitVBlank();
  const ColorFormat* f = screen.store->colorFormat;
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info{};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = screen.width;
  info.header.biHeight = -screen.height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(f->bitDepth);
  info.header.biCompression = BI_BITFIELDS;
  info.masks[0] = f->redMask;
  info.masks[1] = f->greenMask;
  info.masks[2] = f->blueMask;
  const auto* bmi = reinterpret_cast<const BITMAPINFO*>(&info);
  HDC dc = GetDC(hwnd);
  if (!dc) return 0;
  if (emulate) {
    // Source y counts from the bottom of the DIB here, as the call defines it.
    StretchDIBits(dc, 0, 0, 640, 480, 0, 240, 320, 240, screen.store->pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
  } else if (dw == sw && dh == sh) {
    SetDIBitsToDevice(dc, 0, 0, sw, sh, 0, 0, 0, sh, screen.store->pixels, bmi, DIB_RGB_COLORS);
  } else {
    StretchDIBits(dc, 0, 0, dw, dh, 0, 0, sw, sh, screen.store->pixels, bmi, DIB_RGB_COLORS, SRCCOPY);
  }
  ReleaseDC(hwnd, dc);
  return 0;
}

int FlipScreen() { return FlipCore(); }

int RepaintScreen() {
  if (g_graphics.hardware && !g_system.windowed) CopyBackBufferToSubBackBuffer();
  return FlipCore();
}

void CALLBACK FrontScreenTimerProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
  KillTimer(hwnd, kFrontScreenTimerId);
  if (g_drawSettings.drawTarget != FrontScreen) return;
  if (g_graphics.hardware && !g_system.windowed) CopyBackBufferToSubBackBuffer();
  FlipCore();
  SetTimer(hwnd, kFrontScreenTimerId, kFrontScreenPeriodMs, FrontScreenTimerProc);
}
