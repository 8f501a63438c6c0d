// The graphics device: start-up, the software fall-back, vertical-blank
// waits, scenes, release and rebuilding.
#include "tarvo/graphics/graphics_device.h"

#include <cstdio>
#include <cstring>

#include "platform/cp932.h"
#include "platform/mmsystem.h"
#include "platform/win32.h"
#include "tarvo/core/clock.h"
#include "tarvo/core/engine.h"
#include "tarvo/core/engine_internal.h"
#include "tarvo/core/geometry.h"
#include "tarvo/core/input.h"
#include "tarvo/core/log.h"
#include "tarvo/core/main_window.h"
#include "tarvo/core/system_state.h"
#include "tarvo/graphics/device_textures.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/graphics_hooks.h"
#include "tarvo/graphics/shader_pack.h"
#include "tarvo/graphics/screen_mode.h"
#include "tarvo/image/color_format.h"
#include "tarvo/image/memimg_tables.h"
#include "tarvo/softrender/blit.h"

// Brings up the Direct3D 9 device with DirectDraw alongside it, or falls back to a software MEMIMG
// screen when no device can be made or hardware is turned off. CreateDirect3DDevice creates the
// device, measures the refresh and vertical-blank periods, reads the caps and fills
// g_graphics.textureFormats, which later texture creation reads by index. All state lives in
// g_graphics. StartGraphicsSystem calls StartGraphicsDevice, which runs the DirectDraw, Direct3D
// object, device and depth buffer steps in that order. Recovery releases every device object,
// restarts the device and input, then recreates the objects and refills the graphs through
// RestoreGraphs, or leaves restartPending set for the next frame to retry.
GraphicsDeviceState g_graphics{};

namespace {

constexpr UINT kSdkVersion = 32;
// Raster-status polls before the refresh-period measurement gives up; the
// device reports a blank every 1/60 s, so this is generous.
constexpr int kRasterPollLimit = 200000;

// Microsecond clock used for all vertical-blank and timing arithmetic in this file.
std::int64_t NowUs() { return static_cast<std::int64_t>(GetClockUs(0)); }

template <typename T>
void ReleaseInto(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

void ReleaseDevice(const char* logLine) {
  GraphicsDeviceState& g = g_graphics;
  if (!g.device) return;
  // device and deviceEx point at the same object, so it is released once and both pointers are
  // cleared. The open-scene flag is dropped so the next device starts a fresh scene.
  if (logLine) WriteLog(logLine);
  g.sceneOpen = 0;
  g.device->Release();
  g.device = nullptr;
  g.deviceEx = nullptr;
}

D3DFORMAT FormatForBits(IDirect3D9* d3d, int bits) {
  // 16 bits prefers R5G6B5 when the adapter lists any mode in it, otherwise X1R5G5B5. Any depth
  // other than 16 or 32 gives D3DFMT_UNKNOWN, which the caller rejects.
  if (bits == 16) return d3d->GetAdapterModeCount(D3DADAPTER_DEFAULT, D3DFMT_R5G6B5) > 0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
  if (bits == 32) return D3DFMT_X8R8G8B8;
  return D3DFMT_UNKNOWN;
}

bool FormatAccepted(D3DFORMAT format, DWORD usage) {
  // Checked against the current back-buffer format, so it gives valid answers only after
  // backBufferFormat is set.
  return SUCCEEDED(g_graphics.direct3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                          g_graphics.backBufferFormat, usage,
                                                          D3DRTYPE_TEXTURE, format));
}

// One entry of the texture format table: the first accepted candidate.
D3DFORMAT PickFormat(const D3DFORMAT* candidates, int count, DWORD usage) {
  for (int i = 0; i < count; ++i)
    if (FormatAccepted(candidates[i], usage)) return candidates[i];
  return D3DFMT_UNKNOWN;
}

// A slot of the texture format table: its candidates in order of
// preference and the log lines for none found and for the one chosen.
struct FormatChoice {
  int index;
  D3DFORMAT c[3];
  int n;
  const char* missing;
  const char* found;
};

// Fills slots 0-17 of the texture format table. D3DFMT_UNKNOWN is 0, so `!t[i]` means no format
// was found. A missing 16-bit plain format or any of slots 2-5 makes device creation fail. Slot 1
// falls back to slot 0, and each DXT slot falls back to an uncompressed format. Render-target
// slots 11-15 are optional and stay UNKNOWN when none fits. Slots 16 and 17 copy the drawable and
// alpha-test formats that match the screen depth.
int FillTextureFormatTable() {
  GraphicsDeviceState& g = g_graphics;
  D3DFORMAT* t = g.textureFormats;
  auto log = [](const char* fmt, D3DFORMAT f) { WriteLogFormat(fmt, TextureFormatName(f)); };
  {
    const D3DFORMAT c[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5};
    t[0] = PickFormat(c, 2, 0);
    if (!t[0]) {
      WriteLog(SJIS("使用できる 16bit カラーフォーマットが見つかりませんでした\n"));
      return -1;
    }
    log(SJIS("16bit カラーフォーマットは %s です"), t[0]);
  }
  {
    const D3DFORMAT c[] = {D3DFMT_X8R8G8B8};
    t[1] = PickFormat(c, 1, 0);
    if (!t[1]) t[1] = t[0];
    log(SJIS("32bit カラーフォーマットは %s です"), t[1]);
  }
  const FormatChoice required[] = {
      {2, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, 2,
       "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
       "アルファ付き 16bit カラーフォーマットは %s です"},
      {3, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, 2,
       "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
       "アルファ付き 32bit カラーフォーマットは %s です"},
      {4, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, 3,
       "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n",
       "アルファテスト用 16bit カラーフォーマットは %s です"},
      {5, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}, 3,
       "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n",
       "アルファテスト用 32bit カラーフォーマットは %s です"},
  };
  for (const auto& r : required) {
    t[r.index] = PickFormat(r.c, r.n, 0);
    if (!t[r.index]) {
      WriteLog(SJIS(r.missing));
      return -1;
    }
    log(SJIS(r.found), t[r.index]);
  }
  const D3DFORMAT dxt[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  const char* dxtNames[5] = {"ＤＸＴ１テクスチャフォーマットは%s", "ＤＸＴ２テクスチャフォーマットは%s",
                             "ＤＸＴ３テクスチャフォーマットは%s", "ＤＸＴ４テクスチャフォーマットは%s",
                             "ＤＸＴ５テクスチャフォーマットは%s"};
  for (int i = 0; i < 5; ++i) {
    bool ok = FormatAccepted(dxt[i], 0);
    // An unsupported DXT1 falls back to the 1-bit-alpha 16-bit format in slot 4. DXT2-5 fall back
    // to the alpha 32-bit format in slot 3.
    t[6 + i] = ok ? dxt[i] : t[i == 0 ? 4 : 3];
    char name[32];
    std::snprintf(name, sizeof name, SJIS(" T_D3DFMT_DXT%d です"), i + 1);
    WriteLogFormat(SJIS(dxtNames[i]), ok ? name : SJIS("使えません"));
  }
  // The drawable 16-bit slot prefers the back buffer's own 16-bit layout and tries the other one
  // second.
  D3DFORMAT own16 = g.backBufferFormat == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
  D3DFORMAT other16 = own16 == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
  const FormatChoice targets[] = {
      {11, {own16, other16, D3DFMT_X8R8G8B8}, 3, "使用できる描画用 16bit カラーフォーマットがありませんでした\n",
       "描画用 16bit カラーフォーマットは %s です"},
      {12, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, 3,
       "使用できる描画用 32bit カラーフォーマットがありませんでした\n", "描画用 32bit カラーフォーマットは %s です"},
      {13, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, 2,
       "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n",
       "描画用アルファ付き 32bit カラーフォーマットは %s です"},
      {14, {D3DFMT_A16B16G16R16F}, 1,
       "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n",
       "描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です"},
      {15, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, 2,
       "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n",
       "描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です"},
  };
  for (const auto& r : targets) {
    t[r.index] = PickFormat(r.c, r.n, D3DUSAGE_RENDERTARGET);
    if (!t[r.index]) {
      WriteLog(SJIS(r.missing));
    } else {
      log(SJIS(r.found), t[r.index]);
    }
  }
  // screenBits can be changed by CreateDirect3DDevice for a windowed desktop, so these two slots
  // follow the real screen depth.
  int bits32 = g.screenBits == 32;
  t[16] = bits32 ? t[12] : t[11];
  t[17] = bits32 ? t[5] : t[4];
  return 0;
}

// Copies the back buffer's corner directly (locking it) and through a
// temporary render target; the times in microseconds, -1 on failure.
void TimeBackBufferReads(int side, std::int64_t* direct, std::int64_t* indirect) {
  GraphicsDeviceState& g = g_graphics;
  IDirect3DDevice9* d = g.device;
  *direct = *indirect = -1;
  // With an unknown back-buffer format, 4 bytes per pixel are assumed.
  const ColorFormat* cf = GetD3DFormatColorFormat(g.backBufferFormat);
  int bpp = cf ? cf->bytesPerPixel : 4;
  IDirect3DSurface9* sys = nullptr;
  if (FAILED(d->CreateOffscreenPlainSurface(side, side, g.backBufferFormat, D3DPOOL_SYSTEMMEM, &sys, nullptr)))
    return;
  D3DLOCKED_RECT out{};
  if (FAILED(sys->LockRect(&out, nullptr, D3DLOCK_READONLY))) {
    sys->Release();
    return;
  }
  RECT corner = {0, 0, side, side};
  std::int64_t t0 = NowUs();
  D3DLOCKED_RECT in{};
  // The direct time covers only the locked row copy from the back buffer's corner.
  if (SUCCEEDED(g.backBuffer->LockRect(&in, &corner, D3DLOCK_READONLY))) {
    for (int y = 0; y < side; ++y)
      std::memcpy(static_cast<char*>(out.pBits) + y * out.Pitch, static_cast<char*>(in.pBits) + y * in.Pitch,
                  side * bpp);
    g.backBuffer->UnlockRect();
    *direct = NowUs() - t0;
  }
  // The indirect time includes creating the temporary render target and system-memory surface, the
  // StretchRect and GetRenderTargetData, and the row copy out of the surface.
  t0 = NowUs();
  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* sys2 = nullptr;
  bool ok = SUCCEEDED(d->CreateRenderTarget(side, side, g.backBufferFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr)) &&
            SUCCEEDED(d->CreateOffscreenPlainSurface(side, side, g.backBufferFormat, D3DPOOL_SYSTEMMEM, &sys2, nullptr)) &&
            SUCCEEDED(d->StretchRect(g.backBuffer, &corner, rt, nullptr, D3DTEXF_NONE)) &&
            SUCCEEDED(d->GetRenderTargetData(rt, sys2));
  if (ok) {
    D3DLOCKED_RECT in2{};
    if (SUCCEEDED(sys2->LockRect(&in2, nullptr, D3DLOCK_READONLY))) {
      for (int y = 0; y < side; ++y)
        std::memcpy(static_cast<char*>(out.pBits) + y * out.Pitch,
                    static_cast<char*>(in2.pBits) + y * in2.Pitch, side * bpp);
      sys2->UnlockRect();
      *indirect = NowUs() - t0;
    }
  }
  ReleaseInto(rt);
  ReleaseInto(sys2);
  sys->UnlockRect();
  sys->Release();
}

}  // namespace

int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

const char* TextureFormatName(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_R5G6B5: return "T_D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return "T_D3DFMT_X1R5G5B5";
    case D3DFMT_X8R8G8B8: return "T_D3DFMT_X8R8G8B8";
    case D3DFMT_A4R4G4B4: return "T_D3DFMT_A4R4G4B4";
    case D3DFMT_A8R8G8B8: return "T_D3DFMT_A8R8G8B8";
    case D3DFMT_A1R5G5B5: return "T_D3DFMT_A1R5G5B5";
    case D3DFMT_A16B16G16R16F: return "T_D3DFMT_A16B16G16R16F";
    case D3DFMT_A32B32G32R32F: return "T_D3DFMT_A32B32G32R32F";
    // Any format not listed, including DXT and UNKNOWN, is logged under the R5G5B5 name.
    default: return "T_D3DFMT_R5G5B5";
  }
}

int GetHardwareRenderFlag() { return g_graphics.softwareOnly ? 0 : 1; }

int SetHardwareRenderFlag(int allow) {
  // Refused with -1 once the engine is initialising or started, so the choice holds only for the
  // next start.
  if (g_system.started || g_system.initialising) return -1;
  g_graphics.softwareOnly = allow ? 0 : 1;
  return 0;
}

int IsSoftwareRenderOnly() { return g_graphics.softwareOnly; }
int HasDirect3DDevice() { return g_graphics.device != nullptr; }
int IsDirect3DLayerInUse() { return g_graphics.hardware; }
void* GetDirectDrawObject() { return g_graphics.directDraw; }

void* FetchDirectDrawCaps(void* caps) {
  // Only zero-fills 380 bytes and returns the pointer; no device is asked.
  if (caps) std::memset(caps, 0, 380);
  return caps;
}

int GetShaderModel() {
  const GraphicsDeviceState& g = g_graphics;
  // With no device, the answer comes from whatever caps are stored. Shader model 3.0 needs both
  // the vertex and the pixel version at 3.0 or higher.
  if (g.device && !g.programmableShaders) return 0;
  return (g.caps.VertexShaderVersion & 0xFFFF) >= 0x300 && (g.caps.PixelShaderVersion & 0xFFFF) >= 0x300 ? 300 : 200;
}

int CreateDirectDrawObject() {
  GraphicsDeviceState& g = g_graphics;
  ReleaseInto(g.directDraw);
  WriteLog(SJIS("DirectDraw オブジェクトの取得を行います....  "));
  using CoCreate = HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
  // Uses the bound CoCreateInstance from the engine's ole32 table when present, otherwise the
  // linked one.
  CoCreate create = g_system.ole32.pCoCreateInstance ? BoundCall<CoCreate>(g_system.ole32.pCoCreateInstance)
                                                      : &CoCreateInstance;
  void* object = nullptr;
  if (FAILED(create(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object)) || !object) {
    WriteLog(SJIS("オブジェクトの取得に失敗しました\n"));
    return -1;
  }
  g.directDraw = static_cast<IDirectDraw7*>(object);
  WriteLog(SJIS("成功\n"));
  WriteLog(SJIS("引き続き初期化処理... "));
  if (FAILED(g.directDraw->Initialize(nullptr))) {
    WriteLog(SJIS("DirectDrawオブジェクトの初期化に失敗しました\n"));
    ReleaseInto(g.directDraw);
    return -1;
  }
  WriteLog(SJIS("初期化に成功しました\n"));
  // The result of SetCooperativeLevel is not checked; the object counts as created here.
  g.directDraw->SetCooperativeLevel(g_system.mainWindow, DDSCL_NORMAL);
  return 0;
}

int CreateDirect3DObject() {
  GraphicsDeviceState& g = g_graphics;
  ReleaseInto(g.direct3d);
  g.direct3dEx = nullptr;
  WriteLog(SJIS("IDirect3D9Ex オブジェクトを取得します.... "));
  FARPROC createEx = GetProcAddress(g.d3d9Module, "Direct3DCreate9Ex");
  IDirect3D9Ex* ex = nullptr;
  // When Direct3DCreate9Ex exists and succeeds, direct3d and direct3dEx point at the same object,
  // and only direct3d is ever released. Otherwise only direct3d is set.
  if (createEx && SUCCEEDED(BoundCall<PFN_Direct3DCreate9Ex>(createEx)(kSdkVersion, &ex)) && ex) {
    g.direct3dEx = ex;
    g.direct3d = ex;
  } else {
    WriteLog(SJIS("IDirect3D9 オブジェクトを取得します.... "));
    FARPROC create = GetProcAddress(g.d3d9Module, "Direct3DCreate9");
    if (!create) {
      WriteLog(SJIS("Direct3DCreate9 APIのアドレス取得に失敗しました\n"));
      return -1;
    }
    g.direct3d = BoundCall<PFN_Direct3DCreate9>(create)(kSdkVersion);
    if (!g.direct3d) {
      WriteLog(SJIS("IDirect3D9 オブジェクトの取得に失敗しました\n"));
      return -1;
    }
  }
  WriteLog(SJIS("成功\n"));
  return 0;
}

int CreateDirect3DDevice() {
  GraphicsDeviceState& g = g_graphics;
  if (!g.direct3d) return -1;
  ReleaseDevice(SJIS("Direct3DDevice9 の解放 1\n"));

  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = g.screenWidth;
  pp.BackBufferHeight = g.screenHeight;
  pp.BackBufferCount = 1;
  pp.MultiSampleType = D3DMULTISAMPLE_NONE;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = g_system.mainWindow;
  pp.EnableAutoDepthStencil = FALSE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.PresentationInterval = IsVSyncWaitEnabled() ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
  D3DDISPLAYMODEEX modeEx{};
  bool fullScreenMode = false;
  // A full-screen 320x240 emulation or fallback changes the display mode itself and then presents
  // in windowed mode.
  bool changedMode = g_system.windowsVersion >= 0x108 && (g.emulation320x240 || g.fallback320x240);
  if (g_system.windowed) {
    D3DDISPLAYMODE mode{};
    g.direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    pp.BackBufferFormat = mode.Format;
    pp.Windowed = TRUE;
    // A windowed back buffer takes the desktop's format, so screenBits is corrected to the desktop
    // depth.
    if (mode.Format == D3DFMT_X8R8G8B8) g.screenBits = 32;
    if (mode.Format == D3DFMT_R5G6B5 || mode.Format == D3DFMT_X1R5G5B5 || mode.Format == D3DFMT_A1R5G5B5)
      g.screenBits = 16;
    SetDesktopComposition(1);
  } else {
    pp.BackBufferFormat = FormatForBits(g.direct3d, g.screenBits);
    if (!pp.BackBufferFormat) {
      WriteLog(SJIS("非対応のバックバッファービット深度が指定されました\n"));
      return -1;
    }
    if (changedMode) {
      pp.Windowed = TRUE;
    } else {
      pp.Windowed = FALSE;
      pp.FullScreen_RefreshRateInHz = g.refreshRate;
      // Only exclusive full screen passes a display mode to CreateDeviceEx.
      modeEx = {24, static_cast<UINT>(g.screenWidth), static_cast<UINT>(g.screenHeight),
                static_cast<UINT>(g.refreshRate), pp.BackBufferFormat, D3DSCANLINEORDERING_PROGRESSIVE};
      fullScreenMode = true;
      SetDesktopComposition(0);
      if (g_system.dwmEnableComposition) WriteLog(SJIS("Desktop Window Manager を無効にしました\n"));
    }
  }

  D3DCAPS9 adapterCaps{};
  g.direct3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &adapterCaps);
  g.shaderCapableAdapter = (adapterCaps.VertexShaderVersion & 0xFFFF) >= 0x200 &&
                           (adapterCaps.PixelShaderVersion & 0xFFFF) >= 0x200;
  // Mixed vertex processing only when the adapter reports version 2.0 shaders for both kinds. The
  // retry below always uses software vertex processing.
  DWORD flags = g.shaderCapableAdapter ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  bool firstAttempt = true;
  if (g.direct3dEx) {
    WriteLog(SJIS("IDirect3DDevice9Ex オブジェクトを取得します.... "));
    IDirect3DDevice9Ex* dev = nullptr;
    D3DPRESENT_PARAMETERS p2 = pp;
    HRESULT hr = g.direct3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_system.mainWindow, flags, &p2,
                                              fullScreenMode ? &modeEx : nullptr, &dev);
    if (FAILED(hr)) {
      // Clearing this flag on the retry also leaves vertexShader20 and pixelShader20 off further
      // down.
      g.shaderCapableAdapter = 0;
      firstAttempt = false;
      p2 = pp;
      hr = g.direct3dEx->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_system.mainWindow,
                                        D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p2,
                                        fullScreenMode ? &modeEx : nullptr, &dev);
      if (FAILED(hr)) {
        WriteLog(SJIS("Direct3DDevice9Ex の作成に失敗しました\n"));
        return -1;
      }
    }
    g.deviceEx = dev;
    g.device = dev;
    dev->SetMaximumFrameLatency(1);
  } else {
    WriteLog(SJIS("IDirect3DDevice9 オブジェクトを取得します.... "));
    IDirect3DDevice9* dev = nullptr;
    D3DPRESENT_PARAMETERS p2 = pp;
    HRESULT hr = g.direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_system.mainWindow, flags, &p2, &dev);
    if (FAILED(hr)) {
      g.shaderCapableAdapter = 0;
      firstAttempt = false;
      p2 = pp;
      hr = g.direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_system.mainWindow,
                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p2, &dev);
      if (FAILED(hr)) {
        WriteLog(SJIS("Direct3DDevice9 の作成に失敗しました\n"));
        return -1;
      }
    }
    g.device = dev;
  }
  WriteLog(firstAttempt ? SJIS("ハードウエア頂点演算を使用します\n") : SJIS("ソフトウエア頂点演算を使用します\n"));
  IDirect3DDevice9* d = g.device;

  // Measured while the device is fresh. It also sets lastVBlankUs through its final WaitVBlank.
  MeasureVBlankPeriod();
  g.cache.vertexShader = g.cache.vertexDeclaration = g.cache.pixelShader = nullptr;
  g.cache.fvf = 0;
  g.cache.streamWord1 = g.cache.streamWord2 = 0;
  d->SetRenderState(D3DRS_ZENABLE, TRUE);

  // Clears four times and presents three of them, so the front buffer starts black and the last
  // clear stays in the back buffer.
  for (int i = 0; i < 4; ++i) {
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x000000, 1.0f, 0);
    if (i < 3) d->Present(nullptr, nullptr, g_system.mainWindow, nullptr);
  }
  d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &g.backBuffer);
  d->GetSwapChain(0, &g.swapChain);

  // Refresh period from the raster status, bounded so that a display that
  // never reports a blank cannot hold start-up.
  g.refreshPeriodMs = 0;
  if (g.swapChain) {
    auto waitFor = [&](BOOL want) {
      D3DRASTER_STATUS rs{};
      for (int i = 0; i < kRasterPollLimit; ++i) {
        if (FAILED(g.swapChain->GetRasterStatus(&rs))) return false;
        if (rs.InVBlank == want) return true;
      }
      return false;
    };
    // The first pair of waits lines up on the end of a blank. The time to the end of the next
    // blank is one refresh period in milliseconds, and it stays 0 if any wait runs out of polls or
    // fails.
    if (waitFor(TRUE) && waitFor(FALSE)) {
      DWORD t1 = timeGetTime();
      if (waitFor(TRUE) && waitFor(FALSE)) g.refreshPeriodMs = static_cast<int>(timeGetTime() - t1);
    }
  }
  WriteLog(SJIS("成功\n"));

  d->GetDeviceCaps(&g.caps);
  g.vertexShader20 = g.shaderCapableAdapter && (g.caps.VertexShaderVersion & 0xFFFF) >= 0x200;
  g.pixelShader20 = g.shaderCapableAdapter && (g.caps.PixelShaderVersion & 0xFFFF) >= 0x200;
  g.stageTempRegister = (g.caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
  g.blendOperation = (g.caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
  // A cap of 0 is treated as 256. maxTextureSize is the smaller of width and height.
  g.maxTextureWidth = g.caps.MaxTextureWidth ? static_cast<int>(g.caps.MaxTextureWidth) : 256;
  g.maxTextureHeight = g.caps.MaxTextureHeight ? static_cast<int>(g.caps.MaxTextureHeight) : 256;
  g.maxTextureSize = g.maxTextureWidth < g.maxTextureHeight ? g.maxTextureWidth : g.maxTextureHeight;
  g.cache.diffuseFromVertexColor = 255;
  g.cache.specularFromVertexColor = 255;

  D3DADAPTER_IDENTIFIER9 id{};
  g.direct3d->GetAdapterIdentifier(D3DADAPTER_DEFAULT, 0, &id);
  WriteLogFormat("Driver:%s  Description:%s", id.Driver, id.Description);

  D3DSURFACE_DESC desc{};
  if (g.backBuffer) g.backBuffer->GetDesc(&desc);
  // Must be set before the depth match and FillTextureFormatTable, which both test against this
  // format.
  g.backBufferFormat = desc.Format;
  switch (desc.Format) {
    case D3DFMT_X8R8G8B8: WriteLogFormat(SJIS("画面のフォーマットは %s です"), "D3DFMT_X8R8G8B8"); break;
    case D3DFMT_R5G6B5: WriteLogFormat(SJIS("画面のフォーマットは %s です"), "D3DFMT_R5G6B5"); break;
    case D3DFMT_X1R5G5B5: WriteLogFormat(SJIS("画面のフォーマットは %s です"), "D3DFMT_X1R5G5B5"); break;
    default: WriteLogFormat(SJIS("バックバッファが対応していないフォーマット %d です"), static_cast<int>(desc.Format));
  }

  const D3DFORMAT depth[3] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32};
  const char* depthNames[3] = {"D3DFMT_D16", "D3DFMT_D24X8", "D3DFMT_D32"};
  g.textureFormats[kTexFmtDepth] = D3DFMT_UNKNOWN;
  // The first of D16, D24X8 and D32 that matches the back buffer is used; with none, device
  // creation fails.
  for (int i = 0; i < 3; ++i) {
    if (SUCCEEDED(g.direct3d->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g.backBufferFormat,
                                                     g.backBufferFormat, depth[i]))) {
      g.textureFormats[kTexFmtDepth] = depth[i];
      WriteLogFormat(SJIS("Ｚバッファのフォーマットは %s です"), depthNames[i]);
      break;
    }
  }
  if (!g.textureFormats[kTexFmtDepth]) {
    WriteLog(SJIS("使用できる Zバッファフォーマットが見つかりませんでした\n"));
    return -1;
  }
  if (FillTextureFormatTable() != 0) return -1;

  WriteLogFormat(SJIS("最大テクスチャサイズ　幅:%d 高さ:%d"), g.maxTextureWidth, g.maxTextureHeight);
  WriteLogFormat(SJIS("テクスチャステージテンポラリレジスタ：%s"), g.stageTempRegister ? SJIS("使用可") : SJIS("使用不可"));
  WriteLogFormat(SJIS("減算合成のハードウェア対応：%s"), g.blendOperation ? SJIS("ネイティブ") : SJIS("エミュレート"));
  WriteLogFormat(SJIS("頂点シェーダーバージョンコード：%x"), static_cast<unsigned>(g.caps.VertexShaderVersion));
  WriteLogFormat(SJIS("ピクセルシェーダーバージョンコード：%x"), static_cast<unsigned>(g.caps.PixelShaderVersion));

  int side = 256;
  while (side > 1 && (side > g.screenWidth || side > g.screenHeight)) side >>= 1;
  std::int64_t direct = -1, indirect = -1;
  if (g.backBuffer)
    for (int pass = 0; pass < 3; ++pass) TimeBackBufferReads(side, &direct, &indirect);
  g.backBufferLock = 0;
  if (direct == -1 || indirect == -1) {
    WriteLog(SJIS("バックバッファロックはロックできません\n"));
  } else {
    WriteLogFormat(SJIS("バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec"),
                   static_cast<int>(direct), static_cast<int>(indirect));
    // The back buffer is locked directly only when the direct copy measured faster than the copy
    // through a render target.
    if (direct < indirect) {
      g.backBufferLock = 1;
      WriteLog(SJIS("バックバッファロックを使用します\n"));
    } else {
      WriteLog(SJIS("バックバッファロックを使用しません\n"));
    }
  }
  return 0;
}

void NoteDeviceDraw(IDirect3DDevice9* device) {
  DWORD z = TRUE, write = TRUE;
  // depthClean is cleared unless depth testing is off or depth writes are off. It is also cleared
  // when either state cannot be read.
  if (FAILED(device->GetRenderState(D3DRS_ZENABLE, &z)) || FAILED(device->GetRenderState(D3DRS_ZWRITEENABLE, &write)) ||
      (z != D3DZB_FALSE && write))
    g_graphics.depthClean = false;
}

int CreateDepthBuffer() {
  GraphicsDeviceState& g = g_graphics;
  if (!g.device) return -1;
  g.depthClean = false;
  ReleaseInto(g.depthSurface);
  WriteLog(SJIS("Ｚバッファを作成します.... "));
  // Power-of-two size, so 640x480 gives a 1024x512 depth buffer.
  g.depthWidth = NextPowerOfTwo(g.screenWidth);
  g.depthHeight = NextPowerOfTwo(g.screenHeight);
  if (FAILED(g.device->CreateDepthStencilSurface(g.depthWidth, g.depthHeight, g.textureFormats[kTexFmtDepth],
                                                 D3DMULTISAMPLE_NONE, 0, TRUE, &g.depthSurface, nullptr))) {
    WriteLog(SJIS("Ｚバッファの作成に失敗しました\n"));
    return -1;
  }
  g.device->SetDepthStencilSurface(g.depthSurface);
  // Cleared to 1.0 at creation.
  g.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  WriteLog(SJIS("成功\n"));
  return 0;
}

int CreateSubBackBuffer() {
  GraphicsDeviceState& g = g_graphics;
  if (!g.device) return -1;
  // Made once and kept until ReleaseDirect3D.
  if (g.subBackBuffer) return 0;
  if (FAILED(g.device->CreateRenderTarget(g.screenWidth, g.screenHeight, g.backBufferFormat, D3DMULTISAMPLE_NONE, 0,
                                          FALSE, &g.subBackBuffer, nullptr))) {
    WriteLog(SJIS("サブバックバッファの作成に失敗しました\n"));
    return -1;
  }
  return 0;
}

int MeasureVBlankPeriod() {
  GraphicsDeviceState& g = g_graphics;
  g.vblankPeriodUs = -1;
  if (g.directDraw) {
    g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    std::int64_t last = NowUs();
    std::int64_t previous = 0, sum = 0;
    int count = 0;
    // Waits for up to 60 blank starts. An interval is counted only when it is within 999 µs of the
    // one before, and any larger jump restarts the count. After 10 counted intervals their average
    // becomes the period, for example 16667 µs each gives 16667. Without DirectDraw, or with no
    // steady run, the period stays -1.
    for (int i = 0; i < 60 && count < 10; ++i) {
      g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
      std::int64_t now = NowUs();
      std::int64_t interval = now - last;
      last = now;
      std::int64_t diff = interval - previous;
      if (diff > 999 || diff < -999) {
        count = 0;
        sum = 0;
      } else {
        ++count;
        sum += interval;
      }
      previous = interval;
      if (count > 9) g.vblankPeriodUs = sum / count;
      Sleep(5);
    }
  }
  WaitVBlank();
  return 0;
}

void WaitVBlank() {
  GraphicsDeviceState& g = g_graphics;
  // With a known period, waiting starts 3 ms before the next expected blank: a 16667 µs period
  // gives 13667 µs. With no known period, the threshold is 4000 µs.
  std::int64_t threshold = g.vblankPeriodUs == -1 ? 4000 : g.vblankPeriodUs - 3000;
  // When enough time has passed since the last blank, the wait for the blank starts at once.
  if (NowUs() - g.lastVBlankUs >= threshold) {
    if (g.directDraw) g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
    g.lastVBlankUs = NowUs();
    Sleep(0);
    return;
  }
  Sleep(0);
  while (NowUs() - g.lastVBlankUs < threshold) Sleep(1);
  if (g.directDraw) g.directDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
  g.lastVBlankUs = NowUs();
}

int SetupSoftwareScreen() {
  GraphicsDeviceState& g = g_graphics;
  // The software screen uses only the 16- or 32-bit kind; any other screenBits gives 32.
  int kind = g.screenBits == 16 ? MemImgKind16 : MemImgKind32;
  if (SetupScreenMemImg(&g.screenImage, g.screenWidth, g.screenHeight, kind) != 0)
    ExitOnFatalError(SJIS("プライマリサーフェス用の MEMIMG の作成に失敗しました\n"));
  std::memset(&g.TextWorkImage, 0, sizeof g.TextWorkImage);
  std::memset(&g.TextWorkAlphaImage, 0, sizeof g.TextWorkAlphaImage);
  SetupMemImg(&g.TextWorkImage, g.screenWidth, g.screenHeight, -1, 0, kind, 0, 0, 0, nullptr);
  SetupMemImg(&g.TextWorkAlphaImage, g.screenWidth, g.screenHeight, -1, 0, kind, 0, 1, 0, nullptr);
  IntRect all = {0, 0, g.screenWidth, g.screenHeight};
  // The screen image starts filled with black at full alpha, and becomes the draw target.
  FillMemImgRect(&g.screenImage, &all, EncodeColorForFormat(g.screenImage.store->colorFormat, 0, 0, 0, 255));
  g.drawTargetImage = &g.screenImage;
  return 0;
}

HRESULT BeginDeviceScene() {
  GraphicsDeviceState& g = g_graphics;
  // Returns 0 without calling BeginScene when there is no device or a scene is already open, so
  // nested calls open only one scene.
  if (!g.direct3d || !g.device || g.sceneOpen) return 0;
  HRESULT hr = g.device->BeginScene();
  g.sceneOpen = 1;
  // The texture cache and batch target are reset at each new scene.
  g.cachedTexture = nullptr;
  g.batchTarget = 0;
  return hr;
}

HRESULT EndDeviceScene() {
  GraphicsDeviceState& g = g_graphics;
  if (!g.sceneOpen || !g.device) return 0;
  g.sceneOpen = 0;
  return g.device->EndScene();
}

int SetDeviceDialogMode(int mode) {
  if (!g_graphics.device) return 0;
  // The scene is closed before the dialog mode changes.
  EndDeviceScene();
  g_graphics.device->SetDialogBoxMode(mode);
  return 0;
}

int StartGraphicsDevice() {
  GraphicsDeviceState& g = g_graphics;
  g.d3d9Module = LoadLibraryA("d3d9.dll");
  if (!g.d3d9Module) {
    WriteLog(SJIS("d3d9.dll の読み込みに失敗しました\n"));
    return -1;
  }
  // DirectDraw is needed on both paths: it provides the vertical-blank waits.
  if (CreateDirectDrawObject() != 0) {
    WriteLog(SJIS("Direct3D9 DLL の解放 3\n"));
    FreeLibrary(g.d3d9Module);
    g.d3d9Module = nullptr;
    return -1;
  }
  g.hardware = 0;
  if (!g.softwareOnly) {
    bool ok = true;
    // A full-screen 320x240 emulation or fallback changes the display mode before the device is
    // made.
    if (!g_system.windowed && g_system.windowsVersion >= 0x108 && (g.emulation320x240 || g.fallback320x240))
      ok = ChangeDisplayModeForFullScreen() == 0;
    if (ok) ok = CreateDirect3DObject() == 0 && CreateDirect3DDevice() == 0 && CreateDepthBuffer() == 0;
    if (ok) {
      g.hardware = 1;
      SetupProgrammableShaders();
      if (g.programmableShaders) {
        CreateShaderVertexDeclarations();
        CreateMaxBrightnessVolumeTexture();
      }
      return 0;
    }
    // A partial start is undone in reverse order before falling back to software. g.hardware stays
    // 0.
    ReleaseInto(g.depthSurface);
    ReleaseInto(g.backBuffer);
    ReleaseInto(g.swapChain);
    ReleaseDevice(SJIS("Direct3DDevice9 の解放 2\n"));
    ReleaseInto(g.direct3d);
    g.direct3dEx = nullptr;
  }
  // Software full screen sets the display mode itself.
  if (!g_system.windowed && ChangeDisplayModeForFullScreen() != 0) return -1;
  MeasureVBlankPeriod();
  return 0;
}

int StartGraphicsSystem() {
  GraphicsDeviceState& g = g_graphics;
  if (g.started) return 0;
  // The graph table is emptied by count only; its slots are not freed here.
  GraphTable.usedCount = 0;
  GraphTable.highWater = 0;
  if (!g.screenWidth) g.screenWidth = 640;
  if (!g.screenHeight) g.screenHeight = 480;
  if (!g.screenBits) g.screenBits = 16;
  // Only full-screen 320x240 starts the emulation.
  if (g.screenWidth == 320 && g.screenHeight == 240 && !g_system.windowed) StartScreenEmulation320x240();
  // Projections with no aspect of their own take the draw screen's.
  SetGeometryScreenSize(g.screenWidth, g.screenHeight);
  if (StartGraphicsDevice() != 0) {
    EndGraphicsSystem();
    return -1;
  }
  g.started = 1;
  g.restartPending = 0;
  // Device states, or the software screen, must exist before the draw settings are reset and the
  // blend tables and fonts are built.
  if (g.hardware) {
    SetupInitialDeviceStates();
  } else {
    SetupSoftwareScreen();
  }
  ResetDrawSettings();
  BuildMemImgBlendTables();
  StartFontSystem();
  return 0;
}

int ReleaseDirect3D() {
  GraphicsDeviceState& g = g_graphics;
  ReleaseModelDeviceObjects();
  ReleaseShaderDeclarations();
  ReleasePackShaders();
  // The display mode is reset only in the cases where this code changed it itself: software full
  // screen, and the full-screen 320x240 emulation or fallback.
  if (!g_system.windowed &&
      (!g.hardware || (g_system.windowsVersion >= 0x108 && (g.emulation320x240 || g.fallback320x240))))
    ChangeDisplaySettingsA(nullptr, 0);
  ReleaseInto(g.depthSurface);
  ReleaseInto(g.subBackBuffer);
  ReleaseInto(g.backBuffer);
  ReleaseInto(g.swapChain);
  ReleaseDevice(SJIS("Direct3DDevice9 の解放 3\n"));
  ReleaseInto(g.direct3d);
  g.direct3dEx = nullptr;
  ReleaseInto(g.directDraw);
  if (g.d3d9Module) {
    FreeLibrary(g.d3d9Module);
    g.d3d9Module = nullptr;
    WriteLog(SJIS("Direct3D9 DLL の解放 4\n"));
  }
  FreeDisplayModeList();
  return 0;
}

int ReleaseAllDeviceObjects() {
  // Scans slots up to highWater and skips empty slots.
  for (int i = 0; i < GraphTable.highWater; ++i) {
    auto* r = reinterpret_cast<GraphRecord*>(GraphTable.slots[i]);
    if (r && r->source) ReleaseGraphSourceTextures(r->source);
  }
  ReleaseBufferDeviceObjects();
  ReleaseShaderHandleObjects();
  return 0;
}

int RecreateAllDeviceObjects() {
  for (int i = 0; i < GraphTable.highWater; ++i) {
    auto* r = reinterpret_cast<GraphRecord*>(GraphTable.slots[i]);
    // Sub-graphs share their source: the first record makes its textures,
    // the others find them made.
    if (r && r->source && r->source->kind.hardware) CreateGraphSourceTextures(r->source);
  }
  RecreateBufferDeviceObjects();
  RecreateShaderHandleObjects();
  return 0;
}

int IsDeviceLost() {
  GraphicsDeviceState& g = g_graphics;
  // A pending restart counts as lost even when no device exists.
  if (g.restartPending) return 1;
  if (!g.device) return 0;
  return g.device->TestCooperativeLevel() != D3D_OK;
}

namespace {

int RecoverGraphicsDeviceOnce() {
  GraphicsDeviceState& g = g_graphics;
  if (!g_system.noGraphics) {
    // Device objects are released before the device, and only when a device path was in use.
    if (g.hardware || g.restartPending) {
      ReleaseMaskSurfaces();
      ReleaseAllDeviceObjects();
    }
    ReleaseDirect3D();
  }
  // Input is restarted whatever the graphics mode is, including when there are no graphics.
  EndDirectInput();
  StartDirectInput();
  if (g_system.noGraphics) return 0;
  bool wasHardware = g.hardware || g.restartPending;
  int started = StartGraphicsDevice();
  // A device path that restarts in software or fails drops back to pending, and
  // EnsureGraphicsDeviceReady retries on the next frame.
  if (wasHardware && (started != 0 || !g.hardware)) {
    // The graphs' sources are of the device kind: drawing waits for the
    // device to come back instead of running into a screen that is not
    // there. Later frames try again.
    ReleaseDirect3D();
    g.hardware = 0;
    g.restartPending = 1;
    WriteLog(SJIS("グラフィックデバイスの復帰に失敗しました 次のフレームで再試行します\n"));
    return 0;
  }
  g.restartPending = 0;
  if (!g.hardware) return 0;
  // Textures are remade first, because RestoreGraphs below writes pixels into them. The matrices
  // are saved before the states are reset and restored last.
  RecreateAllDeviceObjects();
  RecreateMaskSurfaces();
  SaveRestartMatrices();
  SetDrawTarget(GetDrawTarget());
  RestoreDeviceStates();
  // Clears and flips twice so that both buffers are cleared before the graphs are refilled.
  for (int i = 0; i < 2; ++i) {
    ClearDrawTarget();
    FlipCore();
  }
  RestoreGraphs();
  ReapplyDeviceStates();
  RestoreModelDeviceState();
  RestoreDrawAreaViewport();
  RestoreRestartMatrices();
  return 0;
}

}  // namespace

int RecoverGraphicsDevice() {
  // The input restart below pumps messages, and a paint or an activation
  // handled there would start a second rebuild inside this one.
  static bool recovering = false;
  // A nested call returns 0 at once and changes nothing.
  if (recovering) return 0;
  recovering = true;
  const int result = RecoverGraphicsDeviceOnce();
  recovering = false;
  return result;
}

int EnsureGraphicsDeviceReady() {
  GraphicsDeviceState& g = g_graphics;
  // Returns 1 when the device can be drawn to. It returns 0 before the system has started, and 0
  // while a rebuild is still pending after an attempt.
  if (!g.started) return 0;
  if (g.restartPending) {
    RecoverGraphicsDevice();
    return g.restartPending ? 0 : 1;
  }
  if (g.device && g.device->TestCooperativeLevel() != D3D_OK) {
    RecoverGraphicsDevice();
    return g.restartPending ? 0 : 1;
  }
  return 1;
}
