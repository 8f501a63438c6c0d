// Orvi3D's device layer: binding the library, creating the device with its
// fall-backs, present parameters, scenes, presenting, device loss and the
// back buffer.
#include <cmath>
#include <cstring>

#include "orvi/core/app.h"
#include "orvi/core/log.h"
#include "orvi/core/pending_services.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/log_text.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/simple.h"
#include "platform/cp932.h"
#include "platform/win32.h"

using orvi_gfx::Format;

// One record for the whole process, built on the first call, so every Orvi3D method shares the
// same device pointers, survey results and state caches.
Orvi3DState& Orvi3D::State() {
  static Orvi3DState state;
  return state;
}

// The arrays without member initializers (the three state caches) come back as zeros rather than
// the 0xFFFFFFFF "not known" marker, and stay that way until InitStateCache runs again.
void Orvi3D::ResetState() { State() = Orvi3DState{}; }

IDirect3DDevice9* Orvi3D::GetDevice() { return State().device; }

bool Orvi3D::Initialize() {
  if (!orvi::pending::Step("Orvi3D::Initialize")) return false;
  OrviLog::PrintTitle("%s", SJIS("Orvi3Dクラスの初期化"));
  OrviLog::PrintLineBreak();
  // The steps run left to right and stop at the first failure; the adapter survey needs s.direct3d
  // from CreateDirect3D. This box appears for any failure, in addition to the box CreateDirect3D
  // shows itself.
  if (CreateDirect3D() && LogAdapterInfo() && LogDeviceCaps()) return true;
  OrviApp::ShowMessageBox(MB_ICONERROR, "Orvi3D", "%s", SJIS("アダプターの初期化に失敗"));
  return false;
}

// The first step that fails picks both the red log line and the message-box text, and the later
// steps are skipped. On failure whatever was already set (the module, perhaps) stays in the record
// for Finalize to free.
bool Orvi3D::CreateDirect3D() {
  Orvi3DState& s = State();
  const char* line = nullptr;
  const char* box = nullptr;
  s.module = LoadLibraryA("d3d9.dll");
  if (!s.module) {
    line = SJIS("　　　エラー : DLLの読み込みに失敗");
    box = SJIS("DLLの読み込みに失敗\nDirectX9cが正しくインストールされているか\n確認して下さい");
  } else {
    auto create = reinterpret_cast<PFN_Direct3DCreate9>(
        reinterpret_cast<void*>(GetProcAddress(s.module, "Direct3DCreate9")));
    if (!create) {
      line = SJIS("　　　エラー : DLLからの関数呼び出しに失敗");
      box = SJIS("DLLからの関数呼び出しに失敗\nDirectX9cが正しくインストールされているか\n確認して下さい");
    } else {
      // D3D_SDK_VERSION lets the runtime refuse a header it does not match; a refusal comes back
      // as null.
      s.direct3d = create(D3D_SDK_VERSION);
      if (!s.direct3d) {
        line = SJIS("　　　エラー : Direct3Dオブジェクトの生成に失敗");
        box = SJIS(
            "Direct3Dオブジェクトの生成に失敗\nDirectX9cが正しくインストールされているか\n確認して下さい");
      }
    }
  }
  // No error line chosen means every step succeeded.
  if (!line) return true;
  OrviLog::PrintRed("%s", line);
  OrviLog::PrintLineBreak();
  OrviLog::PrintRed("%s", SJIS("　　　DirectX9cが正しくインストールされているか確認して下さい"));
  OrviLog::PrintLineBreak();
  OrviApp::ShowMessageBox(MB_ICONERROR, "Orvi3D", "%s", box);
  return false;
}

// Releases in reverse order of creation: the back-buffer reference before the device, the device
// before the Direct3D object, and all of them before the library whose code they run on.
void Orvi3D::Finalize() {
  if (!orvi::pending::Step("Orvi3D::Finalize")) return;
  Orvi3DState& s = State();
  OrviLog::PrintTitle("%s", SJIS("Orvi3Dクラスの解放"));
  OrviLog::PrintLineBreak();
  if (s.backBuffer) {
    s.backBuffer->Release();
    s.backBuffer = nullptr;
  }
  if (s.device) {
    s.device->Release();
    s.device = nullptr;
    OrviLog::Print("%s", SJIS("Direct3Dデバイスを解放"));
    OrviLog::PrintLineBreak();
  }
  if (s.direct3d) {
    s.direct3d->Release();
    s.direct3d = nullptr;
    OrviLog::Print("%s", SJIS("Direct3Dオブジェクトを解放"));
    OrviLog::PrintLineBreak();
  }
  if (s.module) {
    FreeLibrary(s.module);
    s.module = nullptr;
    OrviLog::Print("%s", SJIS("DLLを解放"));
    OrviLog::PrintLineBreak();
  }
  // Cleared so that a later CreateDevice starts with no open scene and no lock.
  s.sceneDepth = 0;
  s.backBufferLocked = false;
}

// The size comes from the application's screen info, with negative values clamped to 0. Only the
// windowed argument chooses the mode; the application's own windowed flag is read but not used
// here.
D3DPRESENT_PARAMETERS Orvi3D::BuildPresentParameters(HWND window, bool windowed) {
  Orvi3DState& s = State();
  int width = 0, height = 0;
  bool appWindowed = true;
  OrviApp::GetScreenInfo(&width, &height, &appWindowed);
  D3DPRESENT_PARAMETERS p{};
  p.BackBufferWidth = static_cast<UINT>(width > 0 ? width : 0);
  p.BackBufferHeight = static_cast<UINT>(height > 0 ? height : 0);
  if (windowed) {
    p.BackBufferFormat = s.desktopMode.Format;
  } else {
    p.BackBufferFormat = static_cast<D3DFORMAT>(s.fullScreen16.format);
    // Displays without a 16-bit mode of the screen size take the desktop's
    // format rather than failing every reset into full screen.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = s.desktopMode.Format;
  }
  p.BackBufferCount = 1;
  p.MultiSampleType = D3DMULTISAMPLE_NONE;
  p.MultiSampleQuality = 0;
  p.SwapEffect = D3DSWAPEFFECT_DISCARD;
  p.hDeviceWindow = window;
  p.Windowed = windowed ? TRUE : FALSE;
  p.EnableAutoDepthStencil = FALSE;
  // Only these three back-buffer formats get a depth format, the first one the survey found; any
  // other format, or an empty depth list, leaves it unknown.
  if ((p.BackBufferFormat == D3DFMT_X8R8G8B8 || p.BackBufferFormat == D3DFMT_X1R5G5B5 ||
       p.BackBufferFormat == D3DFMT_R5G6B5) &&
      s.depthFormatCount > 0) {
    p.AutoDepthStencilFormat = s.depthFormats[0];
  } else {
    p.AutoDepthStencilFormat = D3DFMT_UNKNOWN;
  }
  // LockBackBuffer depends on this flag, since LockRect on a back buffer created without it fails.
  p.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  p.FullScreen_RefreshRateInHz = 0;
  p.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
  return p;
}

bool Orvi3D::CreateDevice(HWND window, bool windowed) {
  if (!orvi::pending::Step("Orvi3D::CreateDevice")) return false;
  Orvi3DState& s = State();
  OrviLog::PrintTitle("%s", SJIS("Orvi3Dクラスの起動"));
  OrviLog::PrintLineBreak();
  if (!s.direct3d) return false;
  // Picks the first of the three attempts (1-based) from the surveyed caps. For example, hardware
  // rasterization without hardware transform gives 2 (HAL with software vertex processing), and no
  // hardware rasterization gives 3, where only the reference device is tried.
  int first = !s.caps.hwRasterization ? 3 : (s.caps.hwTransformAndLight ? 1 : 2);
  s.windowedParams = BuildPresentParameters(window, true);
  s.fullScreenParams = BuildPresentParameters(window, false);
  // Both sets are kept in the record so that ResetDevice can switch modes by changing only their
  // sizes.
  D3DPRESENT_PARAMETERS params = windowed ? s.windowedParams : s.fullScreenParams;
  OrviLog::PrintBold("%s", SJIS("　Direct3Dデバイスの生成"));
  OrviLog::PrintLineBreak();

  struct Attempt {
    D3DDEVTYPE type;
    DWORD behaviour;
    const char* line;
  };
  const Attempt attempts[3] = {
      {D3DDEVTYPE_HAL, D3DCREATE_MIXED_VERTEXPROCESSING,
       "　　　Direct3Dデバイスを [ D3DDEVTYPE_HAL ] [ D3DCREATE_MIXED_VERTEXPROCESSING ] で生成"},
      {D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       "　　　Direct3Dデバイスを [ D3DDEVTYPE_HAL ] [ D3DCREATE_SOFTWARE_VERTEXPROCESSING ] で生成"},
      {D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
       "　　　Direct3Dデバイスを [ D3DDEVTYPE_REF ] [ D3DCREATE_SOFTWARE_VERTEXPROCESSING ] で生成"},
  };
  HRESULT hr = E_FAIL;
  int made = 0;
  // Each attempt gets its own copy of the parameters because CreateDevice may write into them.
  // made stays 0 when every attempt fails, which is why attempts are numbered from 1.
  for (int a = first; a <= 3; ++a) {
    const Attempt& at = attempts[a - 1];
    D3DPRESENT_PARAMETERS p = params;
    IDirect3DDevice9* device = nullptr;
    // Always adapter 0, the one the survey described. The multithreaded flag is added to every
    // attempt.
    hr = s.direct3d->CreateDevice(0, at.type, window, at.behaviour | D3DCREATE_MULTITHREADED, &p, &device);
    if (SUCCEEDED(hr) && device) {
      s.device = device;
      made = a;
      break;
    }
    if (device) device->Release();
  }
  // hr is the result of the last attempt made.
  if (!made) {
    OrviLog::PrintRed(SJIS("　　　エラー：デバイスの作成に失敗 [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    OrviLog::PrintRed("%s", SJIS("　　　　　　：DirectX側のエラーで無い場合は他のソフトがビデオカードを占有してる可能性があります。"));
    OrviLog::PrintLineBreak();
    return false;
  }
  // The attempt texts are plain UTF-8 literals, so they are converted to code page 932 here rather
  // than going through SJIS like the other log texts.
  OrviLog::Print("%s", platform::Utf8ToCp932(attempts[made - 1].line).c_str());
  OrviLog::PrintLineBreak();
  // Shifting by 20 turns bytes into megabytes, for example 268435456 becomes 256.
  OrviLog::PrintBold(SJIS("　推定残テクスチャメモリ容量 <%dMB>"),
                     static_cast<int>(s.device->GetAvailableTextureMem() >> 20));
  OrviLog::PrintLineBreak();
  // Holds a reference to render target 0, which Finalize and ResetDevice release.
  s.device->GetRenderTarget(0, &s.backBuffer);
  // The cache must be filled from the new device first. RestoreDeviceState then pushes the whole
  // cache and the viewport back and clears the target.
  InitStateCache();
  RestoreDeviceState();
  D3DCAPS9 caps;
  // The summary is replaced by the real device's caps for later decisions such as
  // NeedsSoftwareVertexProcessing. The anisotropy written by InitStateCache above still came from
  // the survey's values.
  if (SUCCEEDED(s.device->GetDeviceCaps(&caps))) ReadDeviceCaps(caps, s.caps);
  OrviLog::PrintBold("%s", SJIS("　現在のデバイス情報を取得"));
  OrviLog::PrintLineBreak();
  LogDeviceInfoBlock(s.caps);
  return true;
}

void Orvi3D::ResetDevice(bool force) {
  if (!orvi::pending::Step("Orvi3D::ResetDevice")) return;
  Orvi3DState& s = State();
  if (!s.device) return;
  // Without force, the reset runs only when the cooperative-level test reports anything other than
  // D3D_OK.
  if (!force && s.device->TestCooperativeLevel() == D3D_OK) return;
  int width = 0, height = 0;
  bool windowed = true;
  OrviApp::GetScreenInfo(&width, &height, &windowed);
  // Only the sizes follow the current screen; the formats stay as CreateDevice built them.
  for (D3DPRESENT_PARAMETERS* p : {&s.windowedParams, &s.fullScreenParams}) {
    p->BackBufferWidth = static_cast<UINT>(width > 0 ? width : 0);
    p->BackBufferHeight = static_cast<UINT>(height > 0 ? height : 0);
  }
  D3DPRESENT_PARAMETERS params = windowed ? s.windowedParams : s.fullScreenParams;

  // Every kind drops its device objects before Reset, because a Direct3D 9 Reset fails while
  // default-pool resources remain.
  OrviTexture::OnLostDevice();
  OrviSurface::OnLostDevice();
  OrviSprite2D::OnLostDevice();
  OrviSprite3D::OnLostDevice();
  OrviPrimitive2D::OnLostDevice();
  OrviPrimitive3D::OnLostDevice();
  OrviLine2D::OnLostDevice();
  OrviLine3D::OnLostDevice();
  OrviPoint2D::OnLostDevice();
  OrviPoint3D::OnLostDevice();
  OrviModelEx::OnLostDevice();
  OrviFieldMesh::OnLostDevice();
  OrviSimple::ReleaseVertexBuffer();
  OrviShaderFx::OnLostDevice();

  // For the same reason, the back buffer is unlocked and the held render-target reference released
  // before Reset.
  if (s.backBufferLocked) UnlockBackBuffer();
  if (s.backBuffer) {
    s.backBuffer->Release();
    s.backBuffer = nullptr;
  }
  // A failed Reset shows a box, but the sequence goes on: the render target is fetched again and
  // every kind is told to rebuild.
  if (FAILED(s.device->Reset(&params)))
    OrviApp::ShowMessageBox(MB_ICONERROR, "ERROR", "%s", SJIS("デバイスの復帰に失敗"));
  s.device->GetRenderTarget(0, &s.backBuffer);
  // A scene open across the reset is gone with it.
  s.sceneDepth = 0;

  OrviTexture::OnResetDevice();
  OrviSurface::OnResetDevice();
  OrviSprite2D::OnResetDevice();
  OrviSprite3D::OnResetDevice();
  OrviPrimitive2D::OnResetDevice();
  OrviPrimitive3D::OnResetDevice();
  OrviLine2D::OnResetDevice();
  OrviLine3D::OnResetDevice();
  OrviPoint2D::OnResetDevice();
  OrviPoint3D::OnResetDevice();
  OrviModelEx::OnResetDevice();
  OrviFieldMesh::OnResetDevice();
  OrviSimple::OnResetDevice();
  OrviShaderFx::OnResetDevice();
  // Reset returns the device's states to their defaults, so the cached values are pushed again
  // after the kinds rebuild.
  RestoreDeviceState();
}

void Orvi3D::UpdateVertexProcessing(std::uint16_t shaderMajor, std::uint16_t shaderMinor) {
  IDirect3DDevice9* d = State().device;
  if (d) d->SetSoftwareVertexProcessing(NeedsSoftwareVertexProcessing(shaderMajor, shaderMinor) ? TRUE : FALSE);
}

bool Orvi3D::NeedsSoftwareVertexProcessing(std::uint16_t shaderMajor, std::uint16_t shaderMinor) {
  const CapsSummary& c = State().caps;
  // Builds a vertex-shader version token in the same layout the caps report, for example 2.0 gives
  // 0xFFFE0200. A device reporting 1.1 (0xFFFE0101) is below that, so 2.0 needs software
  // processing. A device without hardware transform always needs it.
  std::uint32_t wanted = 0xFFFE0000u | (static_cast<std::uint32_t>(shaderMajor) << 8) | shaderMinor;
  return !c.hwTransformAndLight || wanted > c.vertexShaderVersion;
}

void Orvi3D::GetFog(float* start, float* end, std::uint32_t* colour) {
  const Orvi3DState& s = State();
  if (start) *start = s.fogStart;
  if (end) *end = s.fogEnd;
  if (colour) *colour = s.fogColor;
}

bool Orvi3D::ClearTarget(std::uint32_t flags, std::uint32_t colour, float z, std::uint32_t stencil,
                         const D3DRECT* rect) {
  IDirect3DDevice9* d = State().device;
  if (!d) return false;
  // With a rectangle the count is 1; with null the count is 0, which clears the whole target.
  return SUCCEEDED(d->Clear(rect ? 1 : 0, rect, flags, colour, z, stencil));
}

// Scenes nest: only the outermost call begins one. The depth is counted even when BeginScene fails
// or there is no device, so the matching FinishScene calls still balance. Only the outermost call
// can return false.
bool Orvi3D::StartScene() {
  Orvi3DState& s = State();
  bool ok = true;
  if (s.sceneDepth == 0) ok = s.device && SUCCEEDED(s.device->BeginScene());
  ++s.sceneDepth;
  return ok;
}

void Orvi3D::FinishScene() {
  Orvi3DState& s = State();
  if (s.sceneDepth <= 0) {
    s.sceneDepth = 0;  // an unbalanced finish never drives the counter below 0
    return;
  }
  // EndScene is called only when the last open scene closes.
  if (--s.sceneDepth == 0 && s.device) s.device->EndScene();
}

void Orvi3D::Set2DPerspective(bool enable, float centerX, float centerY, float depth) {
  if (!orvi::pending::Step("Orvi3D::Set2DPerspective")) return;
  // The four 2D kinds get the same settings, so they keep drawing in one space.
  OrviPrimitive2D::SetPerspective(enable, centerX, centerY, depth);
  OrviSprite2D::SetPerspective(enable, centerX, centerY, depth);
  OrviLine2D::SetPerspective(enable, centerX, centerY, depth);
  OrviPoint2D::SetPerspective(enable, centerX, centerY, depth);
}

void Orvi3D::Set2DScaling(bool enable, float centerX, float centerY, float scale) {
  if (!orvi::pending::Step("Orvi3D::Set2DScaling")) return;
  OrviPrimitive2D::SetScaling(enable, centerX, centerY, scale);
  OrviSprite2D::SetScaling(enable, centerX, centerY, scale);
  OrviLine2D::SetScaling(enable, centerX, centerY, scale);
  OrviPoint2D::SetScaling(enable, centerX, centerY, scale);
}

// An internal driver error ends the application. On a lost device that is still lost, the thread
// sleeps 10 ms (alertably) and the next frame tries again. When the device is ready for reset, the
// unforced ResetDevice goes ahead because the level is not D3D_OK.
void Orvi3D::ShowFrame(HWND destinationOverride) {
  IDirect3DDevice9* d = State().device;
  if (!d) return;
  HRESULT hr = d->Present(nullptr, nullptr, destinationOverride, nullptr);
  if (hr == D3DERR_DRIVERINTERNALERROR) {
    OrviApp::RequestExit();
  } else if (hr == D3DERR_DEVICELOST) {
    HRESULT level = d->TestCooperativeLevel();
    if (level == D3DERR_DEVICELOST) {
      SleepEx(10, TRUE);
    } else if (level == D3DERR_DEVICENOTRESET) {
      ResetDevice(false);
    }
  }
}

// No surface is kept: the back buffer is fetched for each lock and its reference dropped at once,
// while the lock itself stays open. Format and size are written even when the lock fails; the
// pitch is in bytes.
bool Orvi3D::LockBackBuffer(void** bits, std::int32_t* pitch, D3DFORMAT* format, std::uint32_t* width,
                            std::uint32_t* height) {
  Orvi3DState& s = State();
  if (s.backBufferLocked || !s.device) return false;
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(s.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface)) || !surface) return false;
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  if (format) *format = desc.Format;
  if (width) *width = desc.Width;
  if (height) *height = desc.Height;
  D3DLOCKED_RECT lr{};
  HRESULT hr = surface->LockRect(&lr, nullptr, 0);
  if (SUCCEEDED(hr)) {
    if (bits) *bits = lr.pBits;
    if (pitch) *pitch = lr.Pitch;
  }
  surface->Release();
  s.backBufferLocked = SUCCEEDED(hr);
  return s.backBufferLocked;
}

void Orvi3D::UnlockBackBuffer() {
  Orvi3DState& s = State();
  if (!s.backBufferLocked || !s.device) return;
  IDirect3DSurface9* surface = nullptr;
  // The same surface has to be fetched again to unlock it. If fetching fails, the locked flag
  // stays set.
  if (FAILED(s.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface)) || !surface) return;
  surface->UnlockRect();
  surface->Release();
  s.backBufferLocked = false;
}

bool Orvi3D::ClipBlitRect(RECT* destination, RECT* source) {
  if (!destination || !source) return false;
  RECT d = *destination;
  RECT src = *source;
  // An empty destination has no proportion to carry over.
  if (d.right <= d.left || d.bottom <= d.top) return false;
  const D3DVIEWPORT9& v = State().viewport;
  // Differences in 64 bits: the rectangles are the caller's and may span
  // the whole 32-bit range.
  using i64 = long long;
  // Example: a destination 200 wide over a source 100 wide gives scaleX 0.5. With the viewport at
  // X 0 and width 150, the 50 destination pixels past the right edge move the source right edge in
  // by trunc(25), from 100 to 75.
  float scaleX = static_cast<float>(static_cast<i64>(src.right) - src.left) / static_cast<float>(static_cast<i64>(d.right) - d.left);
  float scaleY = static_cast<float>(static_cast<i64>(src.bottom) - src.top) / static_cast<float>(static_cast<i64>(d.bottom) - d.top);
  // The viewport is the cached one that InitStateCache set, not one read back from the device.
  i64 vx = v.X, vy = v.Y;
  i64 vr = vx + v.Width, vb = vy + v.Height;
  // A cut that does not fit the edge's type is held at its limit.
  auto moved = [](LONG edge, double amount) {
    // Any fraction is dropped before the shift. The tests are written negated so that a NaN also
    // ends at the lower limit.
    double r = static_cast<double>(edge) + std::trunc(amount);
    if (!(r >= -2147483648.0)) r = -2147483648.0;
    if (!(r <= 2147483647.0)) r = 2147483647.0;
    return static_cast<LONG>(r);
  };
  if (d.left < vx) {
    src.left = moved(src.left, static_cast<float>(vx - d.left) * scaleX);
    d.left = static_cast<LONG>(vx);
  }
  if (d.top < vy) {
    src.top = moved(src.top, static_cast<float>(vy - d.top) * scaleY);
    d.top = static_cast<LONG>(vy);
  }
  if (d.right > vr) {
    src.right = moved(src.right, -static_cast<double>(std::trunc(static_cast<float>(d.right - vr) * scaleX)));
    d.right = static_cast<LONG>(vr);
  }
  if (d.bottom > vb) {
    src.bottom = moved(src.bottom, -static_cast<double>(std::trunc(static_cast<float>(d.bottom - vb) * scaleY)));
    d.bottom = static_cast<LONG>(vb);
  }
  *destination = d;
  *source = src;
  // Both rectangles are written back in any case; true only while some area is left.
  return d.left < d.right && d.top < d.bottom;
}
