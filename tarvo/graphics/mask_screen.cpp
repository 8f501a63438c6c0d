// Mask screens and mask handles.
#include "tarvo/graphics/mask_screen.h"

#include <cstring>

#include "platform/cp932.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/memory.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/graphics_device.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/vertex_batch.h"

// Mask-screen state shared by every function below. The Direct3D path uses its surfaces and
// textures, and the software path uses its MEMIMG fields.
MaskScreenState g_maskScreen;
// Indexed by the index part of a mask handle. A record whose used field is 0 is free.
MaskHandleRecord g_maskHandles[kMaskHandleCount];

namespace {

// False means the software MEMIMG path.
bool D3dPath() { return g_graphics.hardware != 0 && g_graphics.device != nullptr; }

IntRect DrawArea() { return g_drawSettings.drawArea; }

// The surface a draw lands on without a mask: the draw target graph's or
// the back buffer.
IDirect3DSurface9* RealTargetSurface() {
  IDirect3DSurface9* surface = nullptr;
  if (g_graphics.device != nullptr) g_graphics.device->GetRenderTarget(0, &surface);
  // When the device already targets the mask screen, the saved real target is returned instead. It
  // gets its own AddRef, so the caller holds one reference in either case.
  if (surface != nullptr && surface == g_maskScreen.screenSurface) {
    surface->Release();
    surface = g_maskScreen.realTargetSurface;
    if (surface != nullptr) surface->AddRef();
  }
  return surface;
}

// Called after each render-target switch, because Direct3D 9 resets the viewport to the whole new
// target when the target changes.
void SetViewportToDrawArea() {
  const IntRect a = DrawArea();
  SetDeviceViewportRect(a.left, a.top, a.right, a.bottom);
}

// The composed rectangle on the Direct3D path: the screen texture's colour
// where the mask texture's alpha lets it through.
void ComposeOnDevice(const IntRect& r) {
  MaskScreenState& m = g_maskScreen;
  IDirect3DDevice9* d = g_graphics.device;
  if (m.realTargetSurface == nullptr || m.screenTexture == nullptr || m.maskTexture == nullptr) return;
  d->SetRenderTarget(0, m.realTargetSurface);
  BeginDeviceScene();
  SetViewportToDrawArea();
  struct Vertex {
    float x, y, z, rhw;
    DWORD diffuse;
    float u, v;
  };
  const float tw = static_cast<float>(m.maskTextureWidth);
  const float th = static_cast<float>(m.maskTextureHeight);
  // The -0.5 offset lines pretransformed pixel corners up with texel centres. u is x divided by
  // the texture width; for example, x = 320 on a 1024-wide texture gives 0.3125.
  auto corner = [&](int x, int y) {
    return Vertex{static_cast<float>(x) - 0.5f, static_cast<float>(y) - 0.5f, 0.0f, 1.0f,
                  0xFFFFFFFFu, static_cast<float>(x) / tw, static_cast<float>(y) / th};
  };
  const Vertex quad[4] = {corner(r.left, r.top), corner(r.right, r.top), corner(r.left, r.bottom),
                          corner(r.right, r.bottom)};
  d->SetTexture(0, m.screenTexture);
  d->SetTexture(1, m.maskTexture);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // The vertex carries one coordinate set, so the mask texture is sampled at the same place as the
  // screen texture.
  d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  NoteDeviceDraw(d);
  d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex));
  // The stages go back to what the state cache believes they hold.
  d->SetTexture(1, nullptr);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // Clearing the cached texture and FVF and flagging stage setup make the next batched draw set
  // all of them again, instead of trusting values this draw changed.
  DeviceStateCache& cache = g_graphics.cache;
  cache.texture = nullptr;
  cache.blendTexture = nullptr;
  cache.stageSetupNeeded = 1;
  cache.fvf = 0;
  // Switching back to the mask surface keeps the following draws landing on the mask screen.
  d->SetRenderTarget(0, m.screenSurface);
  SetViewportToDrawArea();
}

// The composed rectangle on the software path, 16- and 32-bit pixels.
void ComposeInMemory(const IntRect& r) {
  // Pixels are 2 bytes for format kind 0 and 4 bytes otherwise. Nothing is copied when the work
  // and real images differ in format. Each pixel is checked against the mask, real and work sizes.
  MaskScreenState& m = g_maskScreen;
  const MEMIMG* work = &m.workImage;
  MEMIMG* real = m.realTargetImage;
  if (real == nullptr || m.bitmap == nullptr || !IsMemImgValid(work) || !IsMemImgValid(real)) return;
  const int bytes = real->store->formatKind == 0 ? 2 : 4;
  if (work->store->formatKind != real->store->formatKind) return;
  for (int y = r.top; y < r.bottom; ++y) {
    if (y < 0 || y >= m.height || y >= real->height || y >= work->height) continue;
    const unsigned char* mask = m.bitmap + static_cast<std::size_t>(y) * m.pitch;
    const std::uint8_t* src = work->pixels + static_cast<std::size_t>(y) * work->store->pitch;
    std::uint8_t* dst = real->pixels + static_cast<std::size_t>(y) * real->store->pitch;
    for (int x = r.left; x < r.right; ++x) {
      if (x < 0 || x >= m.width || x >= real->width || x >= work->width) continue;
      // Normally a pixel passes where its mask byte is 0; with reverse set it passes where the
      // byte is non-zero.
      const bool pass = m.reverse != 0 ? mask[x] != 0 : mask[x] == 0;
      if (pass) std::memcpy(dst + x * bytes, src + x * bytes, static_cast<std::size_t>(bytes));
    }
  }
}

// Composes the whole draw area once. nesting is forced to 1 so that EndMaskedDraw's decrement
// reaches 0 and it composes, and the caller's nesting is restored afterwards.
void FlushPending() {
  MaskScreenState& m = g_maskScreen;
  if (m.flushPending == 0) return;
  if (m.active != 0) {
    const IntRect area = DrawArea();
    const int nesting = m.nesting;
    m.nesting = 1;
    EndMaskedDraw(&area);
    m.nesting = nesting;
  }
  m.flushPending = 0;
}

}  // namespace

void ResetMaskScreenFlags() {
  g_maskScreen.requested = 1;
  g_maskScreen.active = 0;
}

// Reports the requested flag, which can be 1 when no mask screen has been created.
int IsMaskScreenActive() { return g_maskScreen.requested; }

// Returns -1 before CreateMaskScreenBuffers has made the bitmap. active becomes 1 only when
// masking is requested and a mask screen exists.
int ActivateMaskScreen(int flag) {
  MaskScreenState& m = g_maskScreen;
  if (m.bitmap == nullptr) return -1;
  FlushPending();
  const int wasActive = m.active;
  m.requested = flag;
  m.active = flag != 0 && m.created != 0 ? 1 : 0;
  if (D3dPath()) {
    // Queued vertices are drawn before the target changes, so they land on the target they were
    // queued for.
    FlushVertexBatch();
    if (m.active != 0 && m.screenSurface != nullptr) {
      // The real target is saved only on the change from inactive to active; otherwise the mask
      // surface itself could be saved as the real target. The kept reference is released in
      // ReleaseMaskScreenBuffers, not on deactivation.
      if (wasActive == 0) {
        if (m.realTargetSurface != nullptr) m.realTargetSurface->Release();
        m.realTargetSurface = RealTargetSurface();
      }
      g_graphics.device->SetRenderTarget(0, m.screenSurface);
    } else if (m.realTargetSurface != nullptr) {
      g_graphics.device->SetRenderTarget(0, m.realTargetSurface);
    }
    SetViewportToDrawArea();
  } else {
    if (m.active != 0 && m.workImageMade != 0) {
      // The same rule on the software path: the real image is saved only on activation, and the
      // draw target pointer is then swapped to the work image.
      if (wasActive == 0) m.realTargetImage = g_graphics.drawTargetImage;
      g_graphics.drawTargetImage = &m.workImage;
    } else if (wasActive != 0 && m.realTargetImage != nullptr) {
      g_graphics.drawTargetImage = m.realTargetImage;
    }
  }
  return 0;
}

// nesting rises even when rect is null or masking is inactive, so each call needs a matching
// EndMaskedDraw. Only the outermost call copies the real target's clipped rectangle into the work
// surface, so drawing starts from the current picture.
int BeginMaskedDraw(const IntRect* rect) {
  MaskScreenState& m = g_maskScreen;
  FlushPending();
  if (++m.nesting != 1 || rect == nullptr) return 0;
  IntRect r = *rect;
  const IntRect area = DrawArea();
  ClipRect(&r, &area);
  if (m.active == 0 || r.right <= r.left || r.bottom <= r.top) return 0;
  if (D3dPath()) {
    if (m.realTargetSurface != nullptr && m.screenSurface != nullptr) {
      const RECT box{r.left, r.top, r.right, r.bottom};
      g_graphics.device->StretchRect(m.realTargetSurface, &box, m.screenSurface, &box, D3DTEXF_NONE);
    }
  } else if (m.realTargetImage != nullptr && m.workImageMade != 0) {
    CopyMemImgRect(&m.workImage, m.realTargetImage, &r, r.left, r.top);
  }
  return 0;
}

// nesting never drops below 0. Only the call that ends the outermost draw composes, over the
// rectangle clipped to the draw area.
int EndMaskedDraw(const IntRect* rect) {
  MaskScreenState& m = g_maskScreen;
  if (m.nesting > 0) --m.nesting;
  if (m.nesting != 0 || rect == nullptr) return 0;
  IntRect r = *rect;
  const IntRect area = DrawArea();
  ClipRect(&r, &area);
  if (r.right <= r.left || r.bottom <= r.top || m.active == 0) return 0;
  if (D3dPath()) {
    ComposeOnDevice(r);
  } else {
    ComposeInMemory(r);
  }
  return 0;
}

// A createdFlag of 0 does nothing, and the function does not set created itself. The bitmap pitch
// is rounded up to a multiple of 4; for example, width 641 gives 644. An existing bitmap is kept
// with its old size.
int CreateMaskScreenBuffers(int createdFlag) {
  MaskScreenState& m = g_maskScreen;
  if (createdFlag == 0) return 0;
  int width = 0, height = 0;
  GetDrawTargetSize(&width, &height);
  if (width <= 0 || height <= 0) return -1;
  if (m.bitmap == nullptr) {
    const int pitch = (width + 3) / 4 * 4;
    m.bitmap = static_cast<unsigned char*>(TV_ALLOC_CLEARED(pitch * height));
    if (m.bitmap == nullptr) return -1;
    m.pitch = pitch;
    m.width = width;
    m.height = height;
  }
  if (!D3dPath()) {
    if (!IsMemImgValid(&m.workImage)) {
      const MEMIMG* screen = &g_graphics.screenImage;
      // The work image takes the screen image's format, or kind 1 when there is no screen image.
      const int kind = IsMemImgValid(screen) ? screen->store->formatKind : 1;
      if (SetupMemImg(&m.workImage, width, height, -1, 0, kind, 0, 0, 0, nullptr) != 0)
        ExitOnFatalError(SJIS("マスク用 MEMIMG の作成に失敗しました"));
      m.workImageMade = 1;
    }
    return 0;
  }
  const D3DFORMAT colour = g_graphics.textureFormats[kTexFmtTargetScreen];
  const D3DFORMAT alpha = g_graphics.textureFormats[kTexFmt32Alpha];
  if (colour == D3DFMT_UNKNOWN)
    ExitOnFatalError(SJIS("マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした"));
  if (alpha == D3DFMT_UNKNOWN)
    ExitOnFatalError(
        SJIS("マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした"));
  m.maskTextureWidth = NextPowerOfTwo(width);
  m.maskTextureHeight = NextPowerOfTwo(height);
  IDirect3DDevice9* d = g_graphics.device;
  if (m.maskTexture == nullptr) {
    if (FAILED(d->CreateTexture(static_cast<UINT>(m.maskTextureWidth),
                                static_cast<UINT>(m.maskTextureHeight), 1, D3DUSAGE_DYNAMIC, alpha,
                                D3DPOOL_DEFAULT, &m.maskTexture, nullptr)))
      ExitOnFatalError(SJIS("マスク用イメージテクスチャの作成に失敗しました"));
    // Clearing the whole mask texture gives it zero alpha everywhere until mask data is written.
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(m.maskTexture->LockRect(0, &locked, nullptr, 0)) && locked.pBits != nullptr) {
      std::memset(locked.pBits, 0,
                  static_cast<std::size_t>(locked.Pitch) * static_cast<std::size_t>(m.maskTextureHeight));
      m.maskTexture->UnlockRect(0);
    }
  }
  if (m.screenTexture == nullptr) {
    if (FAILED(d->CreateTexture(static_cast<UINT>(m.maskTextureWidth),
                                static_cast<UINT>(m.maskTextureHeight), 1, D3DUSAGE_RENDERTARGET,
                                colour, D3DPOOL_DEFAULT, &m.screenTexture, nullptr)))
      ExitOnFatalError(SJIS("マスク用スクリーンテクスチャの作成に失敗しました"));
    m.screenTexture->GetSurfaceLevel(0, &m.screenSurface);
  }
  return 0;
}

// Each pointer is nulled after release, so a second call does nothing more. Neither the draw
// target nor the render target is restored here; EndMaskScreen deactivates first.
int ReleaseMaskScreenBuffers() {
  MaskScreenState& m = g_maskScreen;
  if (m.bitmap != nullptr) FreeMemory(m.bitmap);
  m.bitmap = nullptr;
  if (m.workImageMade != 0) ReleaseMemImg(&m.workImage);
  m.workImageMade = 0;
  m.workImage = MEMIMG{};
  if (m.maskTexture != nullptr) m.maskTexture->Release();
  m.maskTexture = nullptr;
  if (m.screenSurface != nullptr) m.screenSurface->Release();
  m.screenSurface = nullptr;
  if (m.screenTexture != nullptr) m.screenTexture->Release();
  m.screenTexture = nullptr;
  if (m.realTargetSurface != nullptr) m.realTargetSurface->Release();
  m.realTargetSurface = nullptr;
  return 0;
}

// Rebuilds the buffers after a device restart, then switches the target again when masking was
// requested.
int RestoreMaskScreen() {
  CreateMaskScreenBuffers(g_maskScreen.created);
  if (g_maskScreen.requested != 0) ActivateMaskScreen(1);
  return 0;
}

int EndMaskScreen() {
  MaskScreenState& m = g_maskScreen;
  if (m.requested != 0) ActivateMaskScreen(0);
  ReleaseMaskScreenBuffers();
  m.created = 0;
  m.active = 0;
  return 0;
}

// Rejects a negative handle, another kind, an index out of range, a free record or a check id that
// does not match, each with -1.
int DeleteMaskHandle(ObjectHandle handle) {
  if (handle < 0 || HandleKind(handle) != HANDLE_MASK) return -1;
  const int index = HandleIndex(handle);
  if (index >= kMaskHandleCount) return -1;
  MaskHandleRecord& r = g_maskHandles[index];
  if (r.used == 0 || r.checkId != HandleCheckId(handle)) return -1;
  if (r.data != nullptr) FreeMemory(r.data);
  r = MaskHandleRecord{};
  return 0;
}

int DeleteAllMaskHandles() {
  for (int i = 0; i < kMaskHandleCount; ++i) {
    if (g_maskHandles[i].used != 0)
      DeleteMaskHandle(MakeObjectHandle(i, g_maskHandles[i].checkId, HANDLE_MASK));
  }
  return 0;
}

// The device layer's calls.
int ReleaseMaskSurfaces() { return ReleaseMaskScreenBuffers(); }
int RecreateMaskSurfaces() { return RestoreMaskScreen(); }
// Ends the mask screen first, then frees every mask handle.
int EndMaskScreens() {
  EndMaskScreen();
  DeleteAllMaskHandles();
  return 0;
}
