// The device: creation, states with Direct3D 9's defaults, resources,
// copies between surfaces, scenes, Clear, Present, loss and Reset.
#include "d3d9/device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "d3d9/present.h"
#include "platform/win32_user.h"
#include "kernel/clock.h"

namespace platform::d3d9 {
namespace {

// Every device alive now, added in the constructor and removed in the destructor. It is a
// function-local static, so it exists before the first device is made.
std::set<Device*>& LiveDevices() {
  static std::set<Device*> devices;
  return devices;
}

// The bit pattern of a float, because render states keep float values in DWORD slots; memcpy
// copies the bytes without breaking aliasing rules.
inline DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

Surface* AsSurface(IDirect3DSurface9* s) { return static_cast<Surface*>(s); }

constexpr std::uint64_t kRefreshHz = 60;

// Microsecond time of vertical blank number k.
std::uint64_t VBlankTime(std::uint64_t k) { return (k * 1000000 + kRefreshHz - 1) / kRefreshHz; }
// The number of the vertical blank at or before time us. It rounds down while VBlankTime rounds
// up, so VBlankIndex(VBlankTime(k)) is k: blank 1 is at 16667 us, and 16667 * 60 / 1000000 is 1,
// while 16666 gives 0.
std::uint64_t VBlankIndex(std::uint64_t us) { return us * kRefreshHz / 1000000; }

// True when r is not empty and lies wholly inside a w by h surface. Right and bottom are
// exclusive, so a rectangle may end exactly at the surface's edge.
bool RectInside(const RECT& r, unsigned w, unsigned h) {
  return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && static_cast<unsigned>(r.right) <= w &&
         static_cast<unsigned>(r.bottom) <= h;
}

}  // namespace

// Walks a copy of the set, so fn may create or destroy devices without breaking the iteration.
void ForEachDevice(void (*fn)(Device*)) {
  std::vector<Device*> copy(LiveDevices().begin(), LiveDevices().end());
  for (Device* d : copy) fn(d);
}

// Sleeps until count blanks after the last one that passed, with 0 taken as 1. At now = 20000 us
// the last blank is 1 and the target is blank 2 at 33334 us, so it sleeps 13334 us.
void WaitForNextVBlank(unsigned count) {
  std::uint64_t now = clock::NowUs();
  std::uint64_t target = VBlankTime(VBlankIndex(now) + std::max(1u, count));
  if (target > now) clock::SleepUs(target - now);
}

void ReadRasterStatus(D3DRASTER_STATUS* status, unsigned height) {
  // A 60 Hz display whose last 5% of each refresh is the vertical blank.
  // Polling moves a virtual clock on a little, as real polling takes time.
  if (clock::IsVirtual()) clock::SleepUs(100);
  std::uint64_t now = clock::NowUs();
  std::uint64_t k = VBlankIndex(now);
  std::uint64_t start = VBlankTime(k), end = VBlankTime(k + 1);
  // The fraction of the current refresh already gone, from 0 up to just below 1.
  double phase = static_cast<double>(now - start) / static_cast<double>(end - start);
  unsigned total = std::max(1u, height) * 20 / 19;
  unsigned line = static_cast<unsigned>(phase * total);
  status->InVBlank = line >= height ? TRUE : FALSE;
  status->ScanLine = status->InVBlank ? 0 : line;
}

// ---- Device ---------------------------------------------------------------------------
Device::Device(Direct3D* d3d, bool ex, D3DDEVTYPE type, HWND focus, DWORD flags)
    : Object(nullptr), d3d_(d3d), ex_(ex), type_(type), focus_(focus), flags_(flags) {
  // The device holds its Direct3D object until the destructor releases it.
  d3d_->AddRef();
  LiveDevices().insert(this);
  // Records whether the device was created for software vertex processing;
  // SetSoftwareVertexProcessing can change it later.
  softwareVP_ = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
  // An identity gamma ramp: i * 257 spreads 0..255 over 0..65535, so 255 becomes 65535.
  for (int i = 0; i < 256; ++i) {
    WORD v = static_cast<WORD>(i * 257);
    gamma_.red[i] = gamma_.green[i] = gamma_.blue[i] = v;
  }
}

// Bindings are dropped before the swap chain is destroyed, so no slot still points at a back
// buffer or depth surface that is being deleted.
Device::~Device() {
  LiveDevices().erase(this);
  ReleaseBindings();
  DestroySwapChain();
  // Objects that the application still holds outlive the device; each tracked object has its
  // device pointer cleared so it no longer refers to this device.
  for (Object* o : std::vector<Object*>(objects_.begin(), objects_.end())) o->device_ = nullptr;
  d3d_->Release();
}

// The swap chain must exist before ResetStates runs, because ResetStates binds the first back
// buffer and the auto depth surface and sizes the viewport from them.
HRESULT Device::Init(D3DPRESENT_PARAMETERS* params) {
  HRESULT hr = CreateSwapChain(params);
  if (FAILED(hr)) return hr;
  ResetStates();
  InBackground();  // notes whether the window has the foreground now
  return D3D_OK;
}

// Validates and completes the presentation parameters, then builds the implicit swap chain, its
// back buffers and the optional auto depth surface, and writes the completed parameters back to
// the caller. A windowed chain with a width or height of 0 takes the window's client size, or 640
// by 480 when that is 0. A windowed chain with an unknown format takes the desktop's format.
HRESULT Device::CreateSwapChain(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  // Swap effects from DISCARD through COPY are accepted, and multisampled back buffers are
  // refused.
  if (p->SwapEffect < D3DSWAPEFFECT_DISCARD || p->SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  // Presenting copies one back buffer; more could not be rotated.
  if (p->BackBufferCount > 1) return D3DERR_INVALIDCALL;
  if (p->MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_INVALIDCALL;
  // The work is done on a copy, so a refused call leaves both the caller's parameters and params_
  // unchanged.
  D3DPRESENT_PARAMETERS q = *p;
  if (q.BackBufferCount == 0) q.BackBufferCount = 1;
  if (q.BackBufferWidth == 0 || q.BackBufferHeight == 0) {
    if (!q.Windowed) return D3DERR_INVALIDCALL;
    unsigned w = 0, h = 0;
    WindowClientSize(q.hDeviceWindow ? q.hDeviceWindow : focus_, &w, &h);
    if (q.BackBufferWidth == 0) q.BackBufferWidth = w ? w : 640;
    if (q.BackBufferHeight == 0) q.BackBufferHeight = h ? h : 480;
  }
  if (q.BackBufferFormat == D3DFMT_UNKNOWN) {
    if (!q.Windowed) return D3DERR_INVALIDCALL;
    q.BackBufferFormat = CurrentDisplayMode().Format;
  }
  const FormatInfo* f = FindFormat(q.BackBufferFormat);
  // Back buffers must use a colour format that can be rendered to, with at most 32 bits per pixel.
  if (!f || f->cls != FormatClass::kColor || !f->renderTarget || f->bits > 32) return D3DERR_INVALIDCALL;
  if (q.EnableAutoDepthStencil && !IsDepthFormat(q.AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
  if (q.BackBufferWidth > 8192 || q.BackBufferHeight > 8192) return D3DERR_INVALIDCALL;
  if (!q.hDeviceWindow) q.hDeviceWindow = focus_;

  // Implicit objects start with no application references (ext_ of 0) and are owned by the device,
  // which deletes them directly in DestroySwapChain.
  auto* sc = new SwapChain(this);
  sc->implicit_ = true;
  sc->ext_ = 0;
  sc->deviceRef_ = true;
  sc->params = q;
  bool lockable = (q.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
  for (UINT i = 0; i < q.BackBufferCount; ++i) {
    auto* s = new Surface(this, q.BackBufferFormat, q.BackBufferWidth, q.BackBufferHeight, D3DPOOL_DEFAULT,
                          D3DUSAGE_RENDERTARGET, lockable);
    s->implicit_ = true;
    s->ext_ = 0;
    s->deviceRef_ = true;
    sc->backBuffers.push_back(s);
    Register(s);
  }
  Register(sc);
  swapChain_ = sc;
  if (q.EnableAutoDepthStencil) {
    autoDepth_ = new Surface(this, q.AutoDepthStencilFormat, q.BackBufferWidth, q.BackBufferHeight, D3DPOOL_DEFAULT,
                             D3DUSAGE_DEPTHSTENCIL, false);
    autoDepth_->implicit_ = true;
    autoDepth_->ext_ = 0;
    autoDepth_->deviceRef_ = true;
    Register(autoDepth_);
  }
  // params_ changes only after every step has succeeded.
  params_ = q;
  *p = q;
  return D3D_OK;
}

// Deletes the implicit objects outright rather than through reference counts. Each one is
// unregistered first and marked dead before it is deleted.
void Device::DestroySwapChain() {
  if (swapChain_) {
    for (Surface* s : swapChain_->backBuffers) {
      Unregister(s);
      s->dead_ = true;
      delete s;
    }
    Unregister(swapChain_);
    swapChain_->dead_ = true;
    delete swapChain_;
    swapChain_ = nullptr;
  }
  if (autoDepth_) {
    Unregister(autoDepth_);
    autoDepth_->dead_ = true;
    delete autoDepth_;
    autoDepth_ = nullptr;
  }
}

// Takes a hold on the new object before dropping the old one, and moves the slot off the old
// object before its Unbind. If that Unbind drops the last hold, the slot no longer points at the
// object. Setting the same object again does nothing.
void Device::SetBound(Object*& slot, Object* value) {
  if (slot == value) return;
  if (value) value->Bind();
  Object* old = slot;
  slot = value;
  if (old) old->Unbind();
}

// Empties every binding slot. The stream table is reset as well, because it keeps its own copy of
// each buffer pointer, offset and stride.
void Device::ReleaseBindings() {
  for (Object*& t : textures_) SetBound(t, nullptr);
  for (Object*& r : renderTargets_) SetBound(r, nullptr);
  SetBound(depthStencil_, nullptr);
  for (int i = 0; i < 16; ++i) {
    SetBound(streamObjects_[i], nullptr);
    streams_[i] = StreamBinding{};
  }
  SetBound(indices_, nullptr);
  SetBound(declaration_, nullptr);
  SetBound(vertexShader_, nullptr);
  SetBound(pixelShader_, nullptr);
}

// Returns the device to Direct3D 9's creation state. All render, stage and sampler states are
// zeroed and then given their defaults, and transforms, material, lights and clip planes are
// cleared. The back buffer and auto depth surface are bound, with a viewport and scissor that
// cover the whole back buffer.
void Device::ResetStates() {
  ReleaseBindings();
  std::memset(rs_, 0, sizeof rs_);
  // Depth testing starts on only when the swap chain made an auto depth surface.
  rs_[D3DRS_ZENABLE] = params_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  rs_[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs_[D3DRS_ZWRITEENABLE] = TRUE;
  rs_[D3DRS_ALPHATESTENABLE] = FALSE;
  rs_[D3DRS_LASTPIXEL] = TRUE;
  rs_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs_[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs_[D3DRS_ALPHAREF] = 0;
  rs_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRS_FOGSTART] = FloatBits(0.0f);
  rs_[D3DRS_FOGEND] = FloatBits(1.0f);
  rs_[D3DRS_FOGDENSITY] = FloatBits(1.0f);
  rs_[D3DRS_STENCILFAIL] = rs_[D3DRS_STENCILZFAIL] = rs_[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs_[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRS_STENCILMASK] = rs_[D3DRS_STENCILWRITEMASK] = 0xffffffff;
  rs_[D3DRS_TEXTUREFACTOR] = 0xffffffff;
  rs_[D3DRS_CLIPPING] = TRUE;
  rs_[D3DRS_LIGHTING] = TRUE;
  rs_[D3DRS_COLORVERTEX] = TRUE;
  rs_[D3DRS_LOCALVIEWER] = TRUE;
  rs_[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs_[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs_[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs_[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs_[D3DRS_POINTSIZE] = FloatBits(1.0f);
  rs_[D3DRS_POINTSIZE_MIN] = FloatBits(1.0f);
  rs_[D3DRS_POINTSCALE_A] = FloatBits(1.0f);
  rs_[D3DRS_POINTSCALE_B] = FloatBits(0.0f);
  rs_[D3DRS_POINTSCALE_C] = FloatBits(0.0f);
  rs_[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs_[D3DRS_MULTISAMPLEMASK] = 0xffffffff;
  rs_[D3DRS_DEBUGMONITORTOKEN] = 0xbaadcafe;
  rs_[D3DRS_POINTSIZE_MAX] = FloatBits(64.0f);
  rs_[D3DRS_COLORWRITEENABLE] = 0xf;
  rs_[D3DRS_TWEENFACTOR] = FloatBits(0.0f);
  rs_[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs_[D3DRS_POSITIONDEGREE] = 3;  // cubic
  rs_[D3DRS_NORMALDEGREE] = 1;    // linear
  rs_[D3DRS_MINTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs_[D3DRS_MAXTESSELLATIONLEVEL] = FloatBits(1.0f);
  rs_[D3DRS_ADAPTIVETESS_Z] = FloatBits(1.0f);
  rs_[D3DRS_CCW_STENCILFAIL] = rs_[D3DRS_CCW_STENCILZFAIL] = rs_[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs_[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs_[D3DRS_COLORWRITEENABLE1] = rs_[D3DRS_COLORWRITEENABLE2] = rs_[D3DRS_COLORWRITEENABLE3] = 0xf;
  rs_[D3DRS_BLENDFACTOR] = 0xffffffff;
  rs_[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs_[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs_[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  // Stage 0 multiplies its texture by the incoming colour and takes alpha from the texture. The
  // other stages start disabled, each reading the texture coordinate set with its own number.
  for (int s = 0; s < kMaxStages; ++s) {
    DWORD* t = tss_[s];
    std::memset(t, 0, sizeof tss_[s]);
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  // Every sampler starts with wrap addressing and point filtering, with no mipmap filtering.
  for (auto& s : ss_) {
    std::memset(s, 0, sizeof s);
    s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    s[D3DSAMP_MAXANISOTROPY] = 1;
  }
  // Cleared transforms read back as identity through GetTransform.
  transforms_.clear();
  material_ = D3DMATERIAL9{};
  lights_.clear();
  std::memset(clipPlanes_, 0, sizeof clipPlanes_);
  fvf_ = 0;
  Surface* bb = swapChain_->backBuffers[0];
  SetBound(renderTargets_[0], bb);
  // autoDepth_ may be null, which leaves no depth surface bound.
  SetBound(depthStencil_, autoDepth_);
  viewport_ = {0, 0, bb->image.width, bb->image.height, 0.0f, 1.0f};
  scissor_ = {0, 0, static_cast<LONG>(bb->image.width), static_cast<LONG>(bb->image.height)};
  inScene_ = false;
}

// IDirect3DDevice9Ex is answered only by a device that was created as Ex.
HRESULT Device::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DDevice9 || (ex_ && riid == IID_IDirect3DDevice9Ex)) {
    *out = static_cast<IDirect3DDevice9Ex*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// ext_ counts the application's references, together with one for each resource the device
// created.
ULONG Device::AddRef() { return static_cast<ULONG>(++ext_); }

// A Release past zero returns 0 and deletes nothing, so an extra release cannot delete the device
// twice.
ULONG Device::Release() {
  if (ext_ <= 0) return 0;
  int n = --ext_;
  if (n == 0) delete this;
  return static_cast<ULONG>(n);
}

// A full-screen device is lost when another window takes the foreground
// from its window, and stays lost (D3DERR_DEVICELOST) until its window is
// the foreground again; then Reset brings it back.
bool Device::InBackground() {
  // Windowed devices and Ex devices are never lost this way.
  if (ex_ || params_.Windowed) return false;
  HWND mine = focus_ ? focus_ : params_.hDeviceWindow;
  HWND fg = GetForegroundWindow();
  // The foreground counts as the device's own when it is held by either the focus window or the
  // device window.
  if (fg == mine || (params_.hDeviceWindow && fg == params_.hDeviceWindow)) {
    hadForeground_ = true;
    return false;
  }
  // A window that never had the foreground (made but not yet shown) is not
  // taken from.
  if (!hadForeground_) return false;
  lost_ = true;
  return true;
}

// D3DERR_DEVICENOTRESET tells the application that it may call Reset now. While the window is
// still in the background, or DeviceLossHeld returns true, the application gets D3DERR_DEVICELOST
// instead.
HRESULT Device::TestCooperativeLevel() {
  const bool background = InBackground();
  if (!lost_) return D3D_OK;
  return DeviceLossHeld() || background ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
}

// Updates the loss state from the foreground window before answering, as the other loss checks do.
HRESULT Device::CheckDeviceState(HWND) {
  InBackground();
  return lost_ ? D3DERR_DEVICELOST : D3D_OK;
}

void Device::Lose() {
  // Ex devices ignore requests to lose them.
  if (!ex_) lost_ = true;
}

// Reports a fixed 512 MiB budget, less the bytes of default-pool textures (all their levels) and
// default-pool surfaces, rounded down to whole MiB. With 3.5 MiB in use it reports 508 MiB.
UINT Device::GetAvailableTextureMem() {
  constexpr std::uint64_t kBudget = 512ull << 20;
  std::uint64_t used = 0;
  for (Object* o : objects_) {
    if (auto* t = dynamic_cast<Texture*>(o)) {
      if (t->info.pool != D3DPOOL_DEFAULT) continue;
      for (Surface* s : t->levels) used += s->image.bits.size();
    } else if (auto* s = dynamic_cast<Surface*>(o)) {
      if (s->info.pool == D3DPOOL_DEFAULT) used += s->image.bits.size();
    }
  }
  // Use above the budget reports 0 instead of wrapping around.
  std::uint64_t left = used >= kBudget ? 0 : kBudget - used;
  return static_cast<UINT>(left & ~((1ull << 20) - 1));
}

// The returned interface carries a new reference.
HRESULT Device::GetDirect3D(IDirect3D9** d3d) {
  if (!d3d) return D3DERR_INVALIDCALL;
  *d3d = d3d_;
  d3d_->AddRef();
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  FillCaps(caps, type_);
  return D3D_OK;
}

// Only swap chain 0 exists. A windowed device reports the desktop mode. A full-screen device
// reports the size and format of its back buffer, with a refresh rate of 0 read as 60.
HRESULT Device::GetDisplayMode(UINT swapChain, D3DDISPLAYMODE* mode) {
  if (!mode || swapChain != 0) return D3DERR_INVALIDCALL;
  if (params_.Windowed) {
    *mode = CurrentDisplayMode();
  } else {
    *mode = {params_.BackBufferWidth, params_.BackBufferHeight,
             params_.FullScreen_RefreshRateInHz ? params_.FullScreen_RefreshRateInHz : 60, params_.BackBufferFormat};
  }
  return D3D_OK;
}

// The extended mode is built from GetDisplayMode and is reported as progressive and unrotated.
HRESULT Device::GetDisplayModeEx(UINT swapChain, D3DDISPLAYMODEEX* mode, D3DDISPLAYROTATION* rotation) {
  D3DDISPLAYMODE m;
  HRESULT hr = GetDisplayMode(swapChain, &m);
  if (FAILED(hr) || !mode) return D3DERR_INVALIDCALL;
  *mode = {sizeof(D3DDISPLAYMODEEX), m.Width, m.Height, m.RefreshRate, m.Format, D3DSCANLINEORDERING_PROGRESSIVE};
  if (rotation) *rotation = D3DDISPLAYROTATION_IDENTITY;
  return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = {0, type_, focus_, flags_};
  return D3D_OK;
}

// The device does not manage the cursor and reports FALSE whatever is asked.
BOOL Device::ShowCursor(BOOL) { return FALSE; }

// Hands out the implicit swap chain with a new reference. Only index 0 is accepted.
HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** chain) {
  if (!chain || index != 0) return D3DERR_INVALIDCALL;
  *chain = swapChain_;
  swapChain_->AddRef();
  return D3D_OK;
}

// Rebuilds the swap chain with new parameters and returns every state to its default. On a non-Ex
// device, any default-pool resource or swap chain that the application still holds refuses the
// reset and marks the device lost. If building with the new parameters fails, the chain is built
// again from the old parameters, and a non-Ex device stays lost until a reset succeeds.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* params) {
  if (!params) return D3DERR_INVALIDCALL;
  if (!ex_) {
    // Every default-pool object the application still holds blocks a reset.
    for (Object* o : objects_) {
      if (o->ext_ <= 0) continue;
      // Objects of the kinds not listed below count as managed and never block a reset.
      D3DPOOL pool = D3DPOOL_MANAGED;
      if (auto* s = dynamic_cast<Surface*>(o)) pool = s->info.pool;
      else if (auto* t = dynamic_cast<Texture*>(o)) pool = t->info.pool;
      else if (auto* v = dynamic_cast<VolumeTexture*>(o)) pool = v->info.pool;
      else if (auto* b = dynamic_cast<VertexBuffer*>(o)) pool = b->info.pool;
      else if (auto* i = dynamic_cast<IndexBuffer*>(o)) pool = i->info.pool;
      else if (dynamic_cast<SwapChain*>(o)) pool = D3DPOOL_DEFAULT;
      if (pool == D3DPOOL_DEFAULT) {
        lost_ = true;
        return D3DERR_INVALIDCALL;
      }
    }
  }
  // A lost device whose window is still in the background cannot be reset yet.
  if ((DeviceLossHeld() || InBackground()) && lost_) return D3DERR_DEVICELOST;
  D3DPRESENT_PARAMETERS old = params_;
  ReleaseBindings();
  DestroySwapChain();
  HRESULT hr = CreateSwapChain(params);
  if (FAILED(hr)) {
    D3DPRESENT_PARAMETERS back = old;
    CreateSwapChain(&back);
    ResetStates();
    lost_ = !ex_;
    return hr;
  }
  ResetStates();
  lost_ = false;
  return D3D_OK;
}

// The display mode argument is not used, so ResetEx behaves as Reset.
HRESULT Device::ResetEx(D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX*) { return Reset(params); }

HRESULT Device::Present(const RECT* source, const RECT* dest, HWND window, const void*) {
  return PresentFrame(window, source, dest);
}

HRESULT Device::PresentEx(const RECT* source, const RECT* dest, HWND window, const void*, DWORD) {
  return PresentFrame(window, source, dest);
}

// Turns the first back buffer into a frame of 32-bit pixels with the top byte cleared and hands
// the frame to a window. That window is the one given, else the device window, else the focus
// window. It waits for vertical blanks first unless the interval is immediate.
HRESULT Device::PresentFrame(HWND window, const RECT* source, const RECT* dest) {
  InBackground();
  if (lost_) return D3DERR_DEVICELOST;
  Surface* bb = swapChain_->backBuffers[0];
  const Image& img = bb->image;
  const std::int64_t bw = img.width, bh = img.height;
  // The rectangles: the source must lie inside the back buffer, the
  // destination is the frame's size and place, both not empty.
  std::int64_t sx0 = 0, sy0 = 0, sx1 = bw, sy1 = bh;
  if (source) {
    sx0 = source->left;
    sy0 = source->top;
    sx1 = source->right;
    sy1 = source->bottom;
    if (sx0 < 0 || sy0 < 0 || sx1 > bw || sy1 > bh || sx0 >= sx1 || sy0 >= sy1) return D3DERR_INVALIDCALL;
  }
  // Without a destination rectangle, the frame has the source's size and sits at the window's
  // origin.
  std::int64_t dx0 = 0, dy0 = 0, dx1 = sx1 - sx0, dy1 = sy1 - sy0;
  if (dest) {
    dx0 = dest->left;
    dy0 = dest->top;
    dx1 = dest->right;
    dy1 = dest->bottom;
    if (dx0 < 0 || dy0 < 0 || dx0 >= dx1 || dy0 >= dy1 || dx1 > 16384 || dy1 > 16384) return D3DERR_INVALIDCALL;
  }
  // D3DPRESENT_INTERVAL_DEFAULT and ONE wait for one blank; TWO to FOUR wait for that many.
  UINT interval = params_.PresentationInterval;
  if (interval != static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE)) {
    unsigned n = 1;
    if (interval == D3DPRESENT_INTERVAL_TWO) n = 2;
    else if (interval == D3DPRESENT_INTERVAL_THREE) n = 3;
    else if (interval == D3DPRESENT_INTERVAL_FOUR) n = 4;
    WaitForNextVBlank(n);
  }
  // The frame buffer that this present fills, taken from the swap chain.
  std::vector<std::uint32_t>& frame = swapChain_->FreeFrame();
  // Plain means the source and the destination are both the whole back buffer; the back buffer's
  // rows are then copied one for one.
  const bool plain = sx0 == 0 && sy0 == 0 && sx1 == bw && sy1 == bh && dx0 == 0 && dy0 == 0 && dx1 == bw && dy1 == bh;
  unsigned fw = img.width, fh = img.height;
  HWND target = window ? window : (params_.hDeviceWindow ? params_.hDeviceWindow : focus_);
  if (plain) {
    frame.resize(static_cast<std::size_t>(img.width) * img.height);
    const bool direct = img.format == D3DFMT_X8R8G8B8 || img.format == D3DFMT_A8R8G8B8;
    for (unsigned y = 0; y < img.height; ++y) {
      std::uint32_t* row = frame.data() + static_cast<std::size_t>(y) * img.width;
      if (direct) {  // one pass: the frame is the pixels without their top byte
        const std::uint8_t* src = img.Row(y);
        unsigned x = 0;
#if defined(__SSE2__)
        // With SSE2 the loop masks four pixels per step, and the scalar loop below finishes the
        // last zero to three.
        const __m128i mask = _mm_set1_epi32(0x00ffffff);
        for (; x + 4 <= img.width; x += 4)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x),
                           _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * std::size_t{x})), mask));
#endif
        for (; x < img.width; ++x) {
          std::uint32_t v;
          std::memcpy(&v, src + 4 * static_cast<std::size_t>(x), 4);
          row[x] = v & 0x00ffffffu;
        }
        continue;
      }
      // Other formats are first decoded to 32-bit ARGB and then lose their top byte in the same
      // way.
      DecodeRow(img.format, img.Row(y), row, static_cast<int>(img.width));
      for (unsigned x = 0; x < img.width; ++x) row[x] &= 0x00ffffff;
    }
  } else {
    // Stretched to the destination, each pixel sampled at its centre; the
    // frame reaches to the destination's right and bottom, black outside it.
    fw = static_cast<unsigned>(dx1);
    fh = static_cast<unsigned>(dy1);
    frame.assign(static_cast<std::size_t>(fw) * fh, 0);
    std::vector<std::uint32_t> src(static_cast<std::size_t>(img.width));
    // Nearest sampling at pixel centres: destination pixel i reads source sx0 + (2i + 1) * sw / (2
    // * dw). Halving 640 columns to 320, i = 0 reads column 1 and i = 1 reads column 3.
    const std::int64_t sw = sx1 - sx0, sh = sy1 - sy0, dw = dx1 - dx0, dh = dy1 - dy0;
    // The last source row decoded. When enlarging, several destination rows land on the same
    // source row, and this lets that row be decoded once.
    std::int64_t decodedRow = -1;
    for (std::int64_t j = 0; j < dh; ++j) {
      std::int64_t sy = sy0 + ((2 * j + 1) * sh) / (2 * dh);
      if (sy != decodedRow) {
        DecodeRow(img.format, img.Row(static_cast<unsigned>(sy)), src.data(), static_cast<int>(img.width));
        decodedRow = sy;
      }
      std::uint32_t* row = frame.data() + static_cast<std::size_t>(dy0 + j) * fw + dx0;
      for (std::int64_t i = 0; i < dw; ++i) row[i] = src[sx0 + ((2 * i + 1) * sw) / (2 * dw)] & 0x00ffffff;
    }
  }
  // The front buffer is pointed at whichever of the swap chain's frames was just filled, and its
  // size is kept, so GetFrontBufferData can read it later.
  for (auto& f : swapChain_->frames)
    if (f && f.get() == &frame) swapChain_->frontBuffer = f;
  swapChain_->frontWidth = fw;
  swapChain_->frontHeight = fh;
  // The frame goes to the window as it is: the next present fills another.
  ShowSharedFrame(target, swapChain_->frontBuffer, static_cast<int>(fw), static_cast<int>(fh));
  lastPresentUs_ = clock::NowUs();
  return D3D_OK;
}

// Only swap chain 0 exists; the swap chain itself checks the index and the type.
HRESULT Device::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) {
  if (swapChain != 0) return D3DERR_INVALIDCALL;
  return swapChain_->GetBackBuffer(index, type, surface);
}

// Uses the height of the display mode, so a full-screen device's scan lines follow its back buffer
// height.
HRESULT Device::GetRasterStatus(UINT swapChain, D3DRASTER_STATUS* status) {
  if (!status || swapChain != 0) return D3DERR_INVALIDCALL;
  D3DDISPLAYMODE m;
  GetDisplayMode(0, &m);
  ReadRasterStatus(status, m.Height);
  return D3D_OK;
}

// The swap chain argument is not checked, and every value waits for one blank.
HRESULT Device::WaitForVBlank(UINT) {
  WaitForNextVBlank(1);
  return D3D_OK;
}

HRESULT Device::SetDialogBoxMode(BOOL enable) {
  // Needs a lockable back buffer and no multi-sampling, as on Windows.
  if (enable && !(params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) return D3DERR_INVALIDCALL;
  dialogBoxMode_ = enable != FALSE;
  return D3D_OK;
}

// A null ramp is ignored; the swap chain and flags arguments are not used.
void Device::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp) {
  if (ramp) gamma_ = *ramp;
}

void Device::GetGammaRamp(UINT, D3DGAMMARAMP* ramp) {
  if (ramp) *ramp = gamma_;
}

// 0 selects the default of 3, and values above 16 are refused.
HRESULT Device::SetMaximumFrameLatency(UINT latency) {
  if (latency > 16) return D3DERR_INVALIDCALL;
  frameLatency_ = latency == 0 ? 3 : latency;
  return D3D_OK;
}

// Returns the value kept by SetMaximumFrameLatency.
HRESULT Device::GetMaximumFrameLatency(UINT* latency) {
  if (!latency) return D3DERR_INVALIDCALL;
  *latency = frameLatency_;
  return D3D_OK;
}

HRESULT Device::GetGPUThreadPriority(INT* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = 0;
  return D3D_OK;
}

// ---- resources ----------------------------------------------------------------------------
static bool ValidPool(D3DPOOL pool) { return pool <= D3DPOOL_SCRATCH; }

// Checks the request against the format's class and the usage, then builds the texture and its
// levels. A bad_alloc while building means the process has run out of memory. A texture built
// without storage for level 0 is deleted again and reported as out of video memory.
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (shared || !ValidPool(pool) || width == 0 || height == 0 || width > 8192 || height > 8192)
    return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  if (!f || f->cls == FormatClass::kIndex) return D3DERR_INVALIDCALL;
  // Render-target and depth-stencil textures live only in the default pool, and dynamic textures
  // never in the managed pool.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_RENDERTARGET) && !f->renderTarget) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DEPTHSTENCIL) && f->cls != FormatClass::kDepth) return D3DERR_INVALIDCALL;
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  Texture* t = nullptr;
  try {
    t = new Texture(this, width, height, levels, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;  // the machine itself is short of memory
  }
  if (t->levels.empty() || t->levels[0]->image.bits.empty()) {
    // The failed texture is torn down with no application references and marked dead, in the same
    // way as implicit objects.
    t->ext_ = 0;
    t->dead_ = true;
    delete t;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  // Each created resource adds a reference to the device, counted in the same ext_ as the
  // application's references.
  t->deviceRef_ = true;
  AddRef();
  Register(t);
  *texture = t;
  return D3D_OK;
}

// Volume textures take each side from 1 to 2048, colour or block formats only, and are never
// render targets or depth buffers.
HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                    HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (shared || !ValidPool(pool) || width == 0 || height == 0 || depth == 0 || width > 2048 || height > 2048 ||
      depth > 2048)
    return D3DERR_INVALIDCALL;
  const FormatInfo* f = FindFormat(format);
  if (!f || (f->cls != FormatClass::kColor && f->cls != FormatClass::kBlock)) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  VolumeTexture* t = nullptr;
  try {
    t = new VolumeTexture(this, width, height, depth, levels, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (t->levels.empty() || t->levels[0]->image.bits.empty()) {
    t->ext_ = 0;
    t->dead_ = true;
    delete t;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  t->deviceRef_ = true;
  AddRef();
  Register(t);
  *texture = t;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  // Buffers may be from 1 byte up to 1 GiB long; the usage and FVF are kept with the buffer.
  if (shared || !ValidPool(pool) || length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
  auto* b = new VertexBuffer(this, length, usage, fvf, pool);
  b->deviceRef_ = true;
  AddRef();
  Register(b);
  *buffer = b;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || !ValidPool(pool) || length == 0 || length > (1u << 30)) return D3DERR_INVALIDCALL;
  // Only the 16-bit and 32-bit index formats are accepted.
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) return D3DERR_INVALIDCALL;
  auto* b = new IndexBuffer(this, length, usage, format, pool);
  b->deviceRef_ = true;
  AddRef();
  Register(b);
  *buffer = b;
  return D3D_OK;
}

// The common tail of the surface creators. make builds the surface, and running out of memory or
// getting no storage is reported as in CreateTexture. A good surface adds a device reference, is
// registered and goes to out.
template <typename Make>
static HRESULT NewSurface(Device* dev, Make make, IDirect3DSurface9** out) {
  Surface* s = nullptr;
  try {
    s = make();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (s->image.bits.empty()) {
    s->ext_ = 0;
    s->dead_ = true;
    delete s;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  s->deviceRef_ = true;
  dev->AddRef();
  dev->Register(s);
  *out = s;
  return D3D_OK;
}

// The multisample quality is ignored, and any multisampling is refused.
HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD,
                                   BOOL lockable, IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const FormatInfo* f = FindFormat(format);
  if (shared || !f || !f->renderTarget || ms != D3DMULTISAMPLE_NONE || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  return NewSurface(
      this, [&] { return new Surface(this, format, width, height, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, lockable != FALSE); },
      surface);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE ms, DWORD,
                                          BOOL, IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (shared || !IsDepthFormat(format) || ms != D3DMULTISAMPLE_NONE || width == 0 || height == 0)
    return D3DERR_INVALIDCALL;
  // Only the two lockable depth formats make lockable surfaces; the discard flag is not used.
  bool lockable = format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE;
  return NewSurface(
      this, [&] { return new Surface(this, format, width, height, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, lockable); },
      surface);
}

// Any valid pool except managed is accepted, and off-screen plain surfaces are always made
// lockable.
HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* shared) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  const FormatInfo* f = FindFormat(format);
  if (shared || !f || pool == D3DPOOL_MANAGED || !ValidPool(pool) || width == 0 || height == 0)
    return D3DERR_INVALIDCALL;
  if (f->cls != FormatClass::kColor && f->cls != FormatClass::kBlock) return D3DERR_INVALIDCALL;
  return NewSurface(this, [&] { return new Surface(this, format, width, height, pool, 0, true); }, surface);
}

// Counts the elements up to the D3DDECL_END marker (stream 0xFF), which is not itself counted.
// More than MAXD3DDECLLENGTH elements, a stream above 15 or an unknown type is refused.
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
  if (!elements || !decl) return D3DERR_INVALIDCALL;
  *decl = nullptr;
  UINT n = 0;
  while (elements[n].Stream != 0xFF) {
    if (n >= MAXD3DDECLLENGTH || elements[n].Stream >= 16 || elements[n].Type >= D3DDECLTYPE_UNUSED)
      return D3DERR_INVALIDCALL;
    ++n;
  }
  auto* d = new VertexDeclaration(this, elements, n);
  d->deviceRef_ = true;
  AddRef();
  Register(d);
  *decl = d;
  return D3D_OK;
}


// width is the number of values per constant register: 4 for float and integer constants, 1 for
// boolean constants. Setting 2 float registers from register 10 needs a store of at least 48
// values and writes values 40 to 47.
template <typename T>
static HRESULT SetConstants(std::vector<T>& store, UINT start, const T* data, UINT count, UINT width) {
  if (!data || static_cast<std::size_t>(start + count) * width > store.size()) return D3DERR_INVALIDCALL;
  std::copy(data, data + count * width, store.begin() + start * width);
  return D3D_OK;
}
template <typename T>
static HRESULT GetConstants(const std::vector<T>& store, UINT start, T* data, UINT count, UINT width) {
  if (!data || static_cast<std::size_t>(start + count) * width > store.size()) return D3DERR_INVALIDCALL;
  std::copy(store.begin() + start * width, store.begin() + (start + count) * width, data);
  return D3D_OK;
}
HRESULT Device::SetVertexShaderConstantF(UINT s, const float* d, UINT c) { return SetConstants(vsConstF_, s, d, c, 4); }
HRESULT Device::GetVertexShaderConstantF(UINT s, float* d, UINT c) { return GetConstants(vsConstF_, s, d, c, 4); }
HRESULT Device::SetVertexShaderConstantI(UINT s, const int* d, UINT c) { return SetConstants(vsConstI_, s, d, c, 4); }
HRESULT Device::GetVertexShaderConstantI(UINT s, int* d, UINT c) { return GetConstants(vsConstI_, s, d, c, 4); }
HRESULT Device::SetVertexShaderConstantB(UINT s, const BOOL* d, UINT c) { return SetConstants(vsConstB_, s, d, c, 1); }
HRESULT Device::GetVertexShaderConstantB(UINT s, BOOL* d, UINT c) { return GetConstants(vsConstB_, s, d, c, 1); }
HRESULT Device::SetPixelShaderConstantF(UINT s, const float* d, UINT c) { return SetConstants(psConstF_, s, d, c, 4); }
HRESULT Device::GetPixelShaderConstantF(UINT s, float* d, UINT c) { return GetConstants(psConstF_, s, d, c, 4); }
HRESULT Device::SetPixelShaderConstantI(UINT s, const int* d, UINT c) { return SetConstants(psConstI_, s, d, c, 4); }
HRESULT Device::GetPixelShaderConstantI(UINT s, int* d, UINT c) { return GetConstants(psConstI_, s, d, c, 4); }
HRESULT Device::SetPixelShaderConstantB(UINT s, const BOOL* d, UINT c) { return SetConstants(psConstB_, s, d, c, 1); }
HRESULT Device::GetPixelShaderConstantB(UINT s, BOOL* d, UINT c) { return GetConstants(psConstB_, s, d, c, 1); }

// ---- copies -----------------------------------------------------------------------------------
static void CopyRaw(const Image& src, const RECT& sr, Image& dst, LONG dx, LONG dy, bool touch = true) {
  // Copies a rectangle of raw bytes between images of one format, without conversion. Block
  // formats copy whole rows of 4 by 4 blocks: a source running from row 4 to row 10 copies block
  // rows 1 and 2, which are pixel rows 4 to 11. Passing touch as false lets the caller mark only
  // the area that changed.
  const FormatInfo* f = FindFormat(src.format);
  if (f->cls == FormatClass::kBlock) {
    std::size_t bytes = RowBytes(src.format, static_cast<unsigned>(sr.right - sr.left));
    for (LONG by = sr.top / 4; by < (sr.bottom + 3) / 4; ++by)
      std::memcpy(dst.bits.data() + (dy / 4 + by - sr.top / 4) * dst.pitch + (dx / 4) * static_cast<std::size_t>(f->blockBytes),
                  src.bits.data() + by * src.pitch + (sr.left / 4) * static_cast<std::size_t>(f->blockBytes), bytes);
  } else {
    std::size_t bpp = f->bits / 8, bytes = bpp * (sr.right - sr.left);
    for (LONG y = sr.top; y < sr.bottom; ++y)
      std::memcpy(dst.Row(static_cast<unsigned>(dy + y - sr.top)) + dx * bpp, src.Row(static_cast<unsigned>(y)) + sr.left * bpp,
                  bytes);
  }
  if (touch) dst.Touch();
}

// Copies from a system-memory surface to a default-pool surface of the same format, without
// stretching. Depth surfaces and locked surfaces are refused, and the rectangle placed at
// destPoint must fit inside the destination.
HRESULT Device::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                              const POINT* destPoint) {
  if (!source || !dest) return D3DERR_INVALIDCALL;
  Surface* s = AsSurface(source);
  Surface* d = AsSurface(dest);
  if (s->info.pool != D3DPOOL_SYSTEMMEM || d->info.pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (s->image.format != d->image.format || IsDepthFormat(s->image.format)) return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect
                       : RECT{0, 0, static_cast<LONG>(s->image.width), static_cast<LONG>(s->image.height)};
  if (!RectInside(sr, s->image.width, s->image.height)) return D3DERR_INVALIDCALL;
  LONG dx = destPoint ? destPoint->x : 0, dy = destPoint ? destPoint->y : 0;
  // The destination takes the source rectangle's size, placed at destPoint.
  RECT dr{dx, dy, dx + sr.right - sr.left, dy + sr.bottom - sr.top};
  if (!RectInside(dr, d->image.width, d->image.height)) return D3DERR_INVALIDCALL;
  // A source still locked is refused, and block formats move whole blocks
  // (a rectangle may end at the edge of its surface).
  if (s->isLocked || d->isLocked) return D3DERR_INVALIDCALL;
  if (IsBlockFormat(s->image.format)) {
    // Block formats need both corners on the 4-pixel grid, except where the source rectangle
    // reaches its surface's right or bottom edge.
    if ((sr.left | sr.top | dx | dy) & 3) return D3DERR_INVALIDCALL;
    auto whole = [](LONG v, unsigned edge) { return (v & 3) == 0 || static_cast<unsigned>(v) == edge; };
    if (!whole(sr.right, s->image.width) || !whole(sr.bottom, s->image.height)) return D3DERR_INVALIDCALL;
  }
  CopyRaw(s->image, sr, d->image, dx, dy);
  return D3D_OK;
}

// Copies a system-memory texture into a default-pool texture of the same kind and format, level by
// level. The copy starts from the source level whose size matches the destination's first level.
HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
  BaseTexture* s = AsBaseTexture(source);
  BaseTexture* d = AsBaseTexture(dest);
  if (!s || !d || s->resourceType() != d->resourceType()) return D3DERR_INVALIDCALL;
  if (s->resourceInfo().pool != D3DPOOL_SYSTEMMEM || d->resourceInfo().pool != D3DPOOL_DEFAULT)
    return D3DERR_INVALIDCALL;
  const Image* s0 = s->levelImage(0);
  const Image* d0 = d->levelImage(0);
  if (s0->format != d0->format || s->levelCount() < d->levelCount()) return D3DERR_INVALIDCALL;
  // Source levels may start larger than the destination's first level.
  unsigned skip = 0;
  // For example, a 256-wide source with 9 levels copied into a 64-wide destination skips 256 and
  // 128, so skip is 2, and the destination may have up to 7 levels.
  while (skip < s->levelCount() && (s->levelImage(skip)->width != d0->width || s->levelImage(skip)->height != d0->height ||
                                    s->levelImage(skip)->depth != d0->depth))
    ++skip;
  if (skip + d->levelCount() > s->levelCount()) return D3DERR_INVALIDCALL;
  bool autogen = (d->resourceInfo().usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
  // A destination with automatic mipmaps takes only its top level from the source and rebuilds the
  // lower levels afterwards.
  unsigned count = autogen ? 1 : d->levelCount();
  // Every level that is copied must match in byte size.
  for (unsigned l = 0; l < count; ++l)
    if (s->levelImage(skip + l)->bits.size() != d->levelImage(l)->bits.size()) return D3DERR_INVALIDCALL;
  // The kinds by their type (BaseTexture is one of the two).
  if (auto* st = s->resourceType() == D3DRTYPE_TEXTURE ? static_cast<Texture*>(s) : nullptr) {
    // Only the source's dirty region is copied: its rectangles of level 0
    // and the matching rectangles of the smaller levels (rounded out to
    // whole texels, and to whole blocks in compressed formats). A source
    // with nothing dirty copies nothing; after the copy it is clean.
    for (unsigned l = 0; l < count; ++l) {
      const unsigned k = skip + l;
      const Image& si = *s->levelImage(k);
      Image& di = *d->levelImage(l);
      const bool blocks = IsBlockFormat(si.format);
      for (const RECT& r : st->dirtyRects) {
        // Level k is 2^k times smaller, so edges are shifted right by k, with right and bottom
        // rounded up and clamped to the level. A rectangle ending at column 10 ends at column 3 on
        // level 2, since (10 + 3) >> 2 is 3.
        unsigned left = static_cast<unsigned>(r.left) >> k, top = static_cast<unsigned>(r.top) >> k;
        unsigned right = std::min(si.width, static_cast<unsigned>((static_cast<std::uint64_t>(r.right) + (1u << k) - 1) >> k));
        unsigned bottom =
            std::min(si.height, static_cast<unsigned>((static_cast<std::uint64_t>(r.bottom) + (1u << k) - 1) >> k));
        if (blocks) {
          // Block formats widen the part out to the 4-pixel grid, clamped to the level's size.
          left &= ~3u, top &= ~3u;
          right = std::min(si.width, (right + 3) & ~3u), bottom = std::min(si.height, (bottom + 3) & ~3u);
        }
        // Parts that become empty after shifting and clamping are skipped.
        if (left >= right || top >= bottom) continue;
        const RECT part{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                        static_cast<LONG>(bottom)};
        // Zero bytes onto zero bytes change nothing (a new texture cleared
        // whole through its lock, then handed on).
        if (si.ZeroAt(left, top, right, bottom) && di.ZeroAt(left, top, right, bottom)) continue;
        CopyRaw(si, part, di, part.left, part.top, false);
        // Only the copied part of the destination is marked as touched.
        di.TouchRect(left, top, right, bottom);
      }
    }
    st->dirtyRects.clear();
  } else if (auto* vt = s->resourceType() == D3DRTYPE_VOLUMETEXTURE ? static_cast<VolumeTexture*>(s) : nullptr;
             vt && vt->dirty) {
    // A volume texture keeps a single dirty flag, so a dirty one is copied as whole levels.
    for (unsigned l = 0; l < count; ++l) {
      Image* di = d->levelImage(l);
      di->bits.CopyFrom(s->levelImage(skip + l)->bits);
      di->Touch();
    }
    vt->dirty = false;
  }
  // Called through the destination's interface to fill the levels below the copied top level.
  if (autogen) dynamic_cast<IDirect3DBaseTexture9*>(d->object())->GenerateMipSubLevels();
  return D3D_OK;
}

// Reads a default-pool surface back into a system-memory surface of the same size and format,
// copying the whole image.
HRESULT Device::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
  if (!renderTarget || !dest) return D3DERR_INVALIDCALL;
  Surface* s = AsSurface(renderTarget);
  Surface* d = AsSurface(dest);
  if (d->info.pool != D3DPOOL_SYSTEMMEM || s->info.pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  if (s->image.format != d->image.format || s->image.width != d->image.width || s->image.height != d->image.height)
    return D3DERR_INVALIDCALL;
  d->image.bits.CopyFrom(s->image.bits);
  d->image.Touch();
  return D3D_OK;
}

// Fills an A8R8G8B8 system-memory surface from the last presented frame, with alpha set opaque.
// Pixels beyond the frame's width or height become opaque black.
HRESULT Device::GetFrontBufferData(UINT swapChain, IDirect3DSurface9* dest) {
  if (!dest || swapChain != 0) return D3DERR_INVALIDCALL;
  Surface* d = AsSurface(dest);
  if (d->image.format != D3DFMT_A8R8G8B8 || d->info.pool != D3DPOOL_SYSTEMMEM) return D3DERR_INVALIDCALL;
  const SwapChain* sc = swapChain_;
  for (unsigned y = 0; y < d->image.height; ++y)
    for (unsigned x = 0; x < d->image.width; ++x) {
      std::uint32_t c = (x < sc->frontWidth && y < sc->frontHeight)
                            ? (*sc->frontBuffer)[static_cast<std::size_t>(y) * sc->frontWidth + x] | 0xff000000u
                            : 0xff000000u;
      std::memcpy(d->image.Row(y) + 4 * x, &c, 4);
    }
  d->image.Touch();
  return D3D_OK;
}

// Copies between default-pool surfaces, stretching when the sizes differ, and refuses overlapping
// rectangles on one surface. Depth surfaces copy only whole and alike. Compressed surfaces copy
// raw blocks without stretching. Same-size, same-format copies are raw. Anything else goes through
// 32-bit ARGB with point or bilinear sampling.
HRESULT Device::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                            const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
  if (!source || !dest) return D3DERR_INVALIDCALL;
  Surface* s = AsSurface(source);
  Surface* d = AsSurface(dest);
  if (s->info.pool != D3DPOOL_DEFAULT || d->info.pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
  // Only the none, point and linear filters are accepted.
  if (filter != D3DTEXF_NONE && filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  RECT sr = sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(s->image.width), static_cast<LONG>(s->image.height)};
  RECT dr = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(d->image.width), static_cast<LONG>(d->image.height)};
  if (!RectInside(sr, s->image.width, s->image.height) || !RectInside(dr, d->image.width, d->image.height))
    return D3DERR_INVALIDCALL;
  if (s == d && sr.left < dr.right && dr.left < sr.right && sr.top < dr.bottom && dr.top < sr.bottom)
    return D3DERR_INVALIDCALL;
  // A texture level is a destination only as a render target, and a source
  // only as one too (the device does not report stretching from textures).
  if (d->container_ && !(d->info.usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  if (s->container_ && !(s->info.usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  bool depth = IsDepthFormat(s->image.format) || IsDepthFormat(d->image.format);
  if (depth) {
    // Depth copies only of whole surfaces of one size and format, outside a
    // scene; explicit rectangles are fine when they are the whole surface.
    if (inScene_) return D3DERR_INVALIDCALL;
    auto whole = [](const RECT& r, const Image& img) {
      return r.left == 0 && r.top == 0 && r.right == static_cast<LONG>(img.width) &&
             r.bottom == static_cast<LONG>(img.height);
    };
    if (s->image.format != d->image.format || !whole(sr, s->image) || !whole(dr, d->image) ||
        s->image.width != d->image.width || s->image.height != d->image.height)
      return D3DERR_INVALIDCALL;
    d->image.bits.CopyFrom(s->image.bits);
    d->image.Touch();
    return D3D_OK;
  }
  // All four sizes are positive, because RectInside has already refused empty rectangles.
  int sw = sr.right - sr.left, sh = sr.bottom - sr.top, dw = dr.right - dr.left, dh = dr.bottom - dr.top;
  const bool stretched = sw != dw || sh != dh;
  // An off-screen plain destination is stretched to only from another one.
  auto plain = [](const Surface* x) {
    return !x->container_ && !(x->info.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL));
  };
  if (stretched && plain(d) && !plain(s)) return D3DERR_INVALIDCALL;
  // Compressed surfaces take part only in unstretched copies of their own
  // format, in whole blocks (a rectangle may end at its surface's edge); the
  // blocks are copied as they are.
  if (IsBlockFormat(s->image.format) || IsBlockFormat(d->image.format)) {
    if (stretched || s->image.format != d->image.format) return D3DERR_INVALIDCALL;
    auto whole = [](LONG v, unsigned edge) { return (v & 3) == 0 || static_cast<unsigned>(v) == edge; };
    if (((sr.left | sr.top | dr.left | dr.top) & 3) || !whole(sr.right, s->image.width) ||
        !whole(sr.bottom, s->image.height) || !whole(dr.right, d->image.width) || !whole(dr.bottom, d->image.height))
      return D3DERR_INVALIDCALL;
    CopyRaw(s->image, sr, d->image, dr.left, dr.top);
    return D3D_OK;
  }
  if (!stretched && s->image.format == d->image.format) {
    CopyRaw(s->image, sr, d->image, dr.left, dr.top);
  } else {
    // Stretched or converting copies read the source rectangle as ARGB, sample it into out, and
    // write out in the destination's format.
    std::vector<std::uint32_t> src(static_cast<std::size_t>(sw) * sh), out(static_cast<std::size_t>(dw) * dh);
    s->image.ReadArgb(sr, src.data());
    for (int y = 0; y < dh; ++y) {
      for (int x = 0; x < dw; ++x) {
        std::uint32_t c;
        // Point sampling also serves D3DTEXF_NONE and unstretched format conversions: each output
        // pixel takes the source pixel under its centre.
        if (filter != D3DTEXF_LINEAR || (sw == dw && sh == dh)) {
          int sx = static_cast<int>((2 * static_cast<std::int64_t>(x) + 1) * sw / (2 * dw));
          int sy = static_cast<int>((2 * static_cast<std::int64_t>(y) + 1) * sh / (2 * dh));
          c = src[static_cast<std::size_t>(sy) * sw + sx];
        } else {
          // Bilinear with 8-bit weights, sample centres mapped centre to centre.
          std::int64_t fx = ((2 * static_cast<std::int64_t>(x) + 1) * sw * 256) / (2 * dw) - 128;
          std::int64_t fy = ((2 * static_cast<std::int64_t>(y) + 1) * sh * 256) / (2 * dh) - 128;
          // Worked example, doubling 2 columns to 4. At x = 0, fx = -64, so x0 = -1 (clamped to
          // column 0) and column 0 gets weight 192, which is all of column 0. At x = 1, fx = 64,
          // giving three quarters of column 0 and one quarter of column 1.
          int x0 = static_cast<int>(fx >> 8), y0 = static_cast<int>(fy >> 8);
          int ax = static_cast<int>(fx & 255), ay = static_cast<int>(fy & 255);
          // Samples beyond the rectangle's edge repeat its edge pixels.
          auto at = [&](int px, int py) {
            px = std::clamp(px, 0, sw - 1), py = std::clamp(py, 0, sh - 1);
            return src[static_cast<std::size_t>(py) * sw + px];
          };
          std::uint32_t c00 = at(x0, y0), c10 = at(x0 + 1, y0), c01 = at(x0, y0 + 1), c11 = at(x0 + 1, y0 + 1);
          c = 0;
          // Each of the four 8-bit channels is blended on its own. The weights sum to 65536, so
          // adding 32768 before the shift rounds to the nearest value.
          for (int shf = 0; shf < 32; shf += 8) {
            int top = static_cast<int>((c00 >> shf) & 255) * (256 - ax) + static_cast<int>((c10 >> shf) & 255) * ax;
            int bot = static_cast<int>((c01 >> shf) & 255) * (256 - ax) + static_cast<int>((c11 >> shf) & 255) * ax;
            c |= static_cast<std::uint32_t>((top * (256 - ay) + bot * ay + 32768) >> 16) << shf;
          }
        }
        out[static_cast<std::size_t>(y) * dw + x] = c;
      }
    }
    d->image.WriteArgb(dr, out.data());
  }
  return D3D_OK;
}

// Fills a rectangle of a default-pool surface with one ARGB colour, written through WriteArgb in
// the surface's format. Depth surfaces are refused, and block formats need whole blocks.
HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR color) {
  if (!surface) return D3DERR_INVALIDCALL;
  Surface* s = AsSurface(surface);
  if (s->info.pool != D3DPOOL_DEFAULT || IsDepthFormat(s->image.format)) return D3DERR_INVALIDCALL;
  // Render targets and off-screen plain surfaces only: a level of a texture
  // that is no render target is refused.
  if (s->container_ && !(s->info.usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(s->image.width), static_cast<LONG>(s->image.height)};
  if (!RectInside(r, s->image.width, s->image.height)) return D3DERR_INVALIDCALL;
  if (IsBlockFormat(s->image.format)) {  // whole blocks, or up to the edge of the surface
    auto whole = [](LONG v, unsigned edge) { return (v & 3) == 0 || static_cast<unsigned>(v) == edge; };
    if ((r.left & 3) || (r.top & 3) || !whole(r.right, s->image.width) || !whole(r.bottom, s->image.height))
      return D3DERR_INVALIDCALL;
  }
  std::vector<std::uint32_t> fill(static_cast<std::size_t>(r.right - r.left) * (r.bottom - r.top), color);
  s->image.WriteArgb(r, fill.data());
  return D3D_OK;
}

// ---- targets and scenes -----------------------------------------------------------------------------
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  // Only slot 0 holds a target: it cannot be emptied, and slots 1 to 3 can only be emptied.
  if (index >= 4) return D3DERR_INVALIDCALL;
  if (index == 0 && !surface) return D3DERR_INVALIDCALL;
  if (index > 0 && surface) return D3DERR_INVALIDCALL;  // one simultaneous target
  if (surface) {
    Surface* s = AsSurface(surface);
    if (!(s->info.usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    SetBound(renderTargets_[index], s);
    // Setting a target resets the viewport and the scissor to cover the whole target.
    viewport_ = {0, 0, s->image.width, s->image.height, 0.0f, 1.0f};
    scissor_ = {0, 0, static_cast<LONG>(s->image.width), static_cast<LONG>(s->image.height)};
  } else {
    SetBound(renderTargets_[index], nullptr);
  }
  return D3D_OK;
}

// Returns the bound target with a new reference, or D3DERR_NOTFOUND for an empty slot.
HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface || index >= 4) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!renderTargets_[index]) return D3DERR_NOTFOUND;
  Surface* s = static_cast<Surface*>(renderTargets_[index]);
  s->AddRef();
  *surface = s;
  return D3D_OK;
}

// Null unbinds the depth surface, and a surface that is not in a depth format is refused.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  if (surface && !IsDepthFormat(AsSurface(surface)->image.format)) return D3DERR_INVALIDCALL;
  SetBound(depthStencil_, surface ? AsSurface(surface) : nullptr);
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  *surface = nullptr;
  if (!depthStencil_) return D3DERR_NOTFOUND;
  Surface* s = static_cast<Surface*>(depthStencil_);
  s->AddRef();
  *surface = s;
  return D3D_OK;
}

// Scenes only track nesting: a second BeginScene, or an EndScene without a begin, is refused.
// StretchRect reads inScene_ to refuse depth copies inside a scene.
HRESULT Device::BeginScene() {
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

// Clears the first render target and/or the depth-stencil surface inside the viewport, narrowed
// further by the scissor rectangle when scissor testing is on. Each given rectangle is clipped to
// that area and to each surface's size.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
  if (!(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  // Only target 0 is cleared, because the other slots never hold a surface.
  Surface* rt = static_cast<Surface*>(renderTargets_[0]);
  Surface* ds = static_cast<Surface*>(depthStencil_);
  if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !ds) return D3DERR_INVALIDCALL;
  // Clearing stencil needs a depth format that has stencil bits.
  if ((flags & D3DCLEAR_STENCIL) && ds && !FindFormat(ds->image.format)->stencil) return D3DERR_INVALIDCALL;
  // z must lie in 0 to 1, and it is checked only when depth is cleared.
  if (flags & D3DCLEAR_ZBUFFER && (z < 0.0f || z > 1.0f)) return D3DERR_INVALIDCALL;
  RECT area{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
            static_cast<LONG>(viewport_.X + viewport_.Width), static_cast<LONG>(viewport_.Y + viewport_.Height)};
  if (rs_[D3DRS_SCISSORTESTENABLE]) {
    area.left = std::max(area.left, scissor_.left), area.top = std::max(area.top, scissor_.top);
    area.right = std::min(area.right, scissor_.right), area.bottom = std::min(area.bottom, scissor_.bottom);
  }
  auto clearRect = [&](RECT r) {
    r.left = std::max(r.left, area.left), r.top = std::max(r.top, area.top);
    r.right = std::min(r.right, area.right), r.bottom = std::min(r.bottom, area.bottom);
    if (flags & D3DCLEAR_TARGET && rt) {
      RECT t = r;
      t.right = std::min<LONG>(t.right, static_cast<LONG>(rt->image.width));
      t.bottom = std::min<LONG>(t.bottom, static_cast<LONG>(rt->image.height));
      if (t.right > t.left && t.bottom > t.top) {
        // The colour is encoded once into a row in the target's format, and that row is copied to
        // every line of the rectangle.
        std::vector<std::uint32_t> fill(static_cast<std::size_t>(t.right - t.left), color);
        const FormatInfo* f = FindFormat(rt->image.format);
        std::vector<std::uint8_t> row(RowBytes(rt->image.format, static_cast<unsigned>(t.right - t.left)));
        EncodeRow(rt->image.format, fill.data(), row.data(), t.right - t.left);
        for (LONG y = t.top; y < t.bottom; ++y)
          std::memcpy(rt->image.Row(static_cast<unsigned>(y)) + static_cast<std::size_t>(t.left) * (f->bits / 8),
                      row.data(), row.size());
        rt->image.Touch();
      }
    }
    if (ds && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
      RECT t = r;
      t.right = std::min<LONG>(t.right, static_cast<LONG>(ds->image.width));
      t.bottom = std::min<LONG>(t.bottom, static_cast<LONG>(ds->image.height));
      // Depth and stencil go to FillDepth together, with flags saying which of the two to write.
      if (t.right > t.left && t.bottom > t.top)
        FillDepth(ds->image, t, (flags & D3DCLEAR_ZBUFFER) != 0, z, (flags & D3DCLEAR_STENCIL) != 0, stencil);
    }
  };
  // A list with a count of 0 clears nothing; a count without a list clears
  // the whole viewport.
  if (!rects) {
    clearRect(area);
  } else {
    for (DWORD i = 0; i < count; ++i) clearRect(RECT{rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
  }
  return D3D_OK;
}

// ---- states -------------------------------------------------------------------------------------
static bool TransformKey(D3DTRANSFORMSTATETYPE state) {
  // Accepts view, projection, the eight texture transforms and world matrices 0 to 255
  // (D3DTS_WORLDMATRIX(n) is 256 + n).
  DWORD s = state;
  return s == D3DTS_VIEW || s == D3DTS_PROJECTION || (s >= D3DTS_TEXTURE0 && s <= D3DTS_TEXTURE7) ||
         (s >= 256 && s < 512);
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix || !TransformKey(state)) return D3DERR_INVALIDCALL;
  // Kept by state number; a transform never set reads as identity.
  transforms_[state] = *matrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (!matrix || !TransformKey(state)) return D3DERR_INVALIDCALL;
  auto it = transforms_.find(state);
  *matrix = it == transforms_.end() ? Identity() : it->second;
  return D3D_OK;
}

// Stores the given matrix times the current one, with the given matrix on the left. A transform
// never set starts from identity.
HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (!matrix || !TransformKey(state)) return D3DERR_INVALIDCALL;
  D3DMATRIX a;
  GetTransform(state, &a);
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += matrix->m[i][k] * a.m[k][j];
      r.m[i][j] = s;
    }
  transforms_[state] = r;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  // A viewport reaching past the target is kept as given and clipped to the
  // target when drawing; its size only has to stay within what a target
  // can be, so the sums below cannot overflow.
  if (vp->Width > 16384 || vp->Height > 16384 || vp->X > 16384 || vp->Y > 16384) return D3DERR_INVALIDCALL;
  // Both depths must lie in 0 to 1; because the test is negated, NaN values are refused too.
  if (!(vp->MinZ >= 0 && vp->MinZ <= 1 && vp->MaxZ >= 0 && vp->MaxZ <= 1)) return D3DERR_INVALIDCALL;
  viewport_ = *vp;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
  if (!vp) return D3DERR_INVALIDCALL;
  *vp = viewport_;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  material_ = *m;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = material_;
  return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  // Only point, spot and directional lights are accepted. Setting a light keeps its slot's enabled
  // flag.
  if (!light || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  lights_[index].light = *light;
  return D3D_OK;
}

// A light index that was never set or enabled is refused.
HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  auto it = lights_.find(index);
  if (!light || it == lights_.end()) return D3DERR_INVALIDCALL;
  *light = it->second.light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  auto it = lights_.find(index);
  // Enabling or disabling an index that was never set first creates it as a white directional
  // light pointing along +z.
  if (it == lights_.end()) {
    // Enabling a light never set gives the default white directional light.
    LightSlot slot;
    slot.light.Type = D3DLIGHT_DIRECTIONAL;
    slot.light.Diffuse = {1, 1, 1, 0};
    slot.light.Direction = {0, 0, 1};
    it = lights_.emplace(index, slot).first;
  }
  it->second.enabled = enable != FALSE;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  auto it = lights_.find(index);
  if (!enable || it == lights_.end()) return D3DERR_INVALIDCALL;
  *enable = it->second.enabled ? 128 : FALSE;  // Windows reports 128 for enabled
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  if (!plane || index >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(clipPlanes_[index], plane, sizeof clipPlanes_[index]);
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (!plane || index >= 6) return D3DERR_INVALIDCALL;
  std::memcpy(plane, clipPlanes_[index], sizeof clipPlanes_[index]);
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= 256) return D3DERR_INVALIDCALL;
  // Any state number below 256 is stored as given, without checking the value.
  rs_[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || state >= 256) return D3DERR_INVALIDCALL;
  *value = rs_[state];
  return D3D_OK;
}

// Always reports an empty clip status.
HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* status) {
  if (!status) return D3DERR_INVALIDCALL;
  *status = {0, 0};
  return D3D_OK;
}

// Only samplers 0 to 15 exist; higher numbers map to -1 and are refused.
static int SamplerSlot(DWORD sampler) {
  if (sampler < 16) return static_cast<int>(sampler);
  return -1;
}

// Hands back the bound texture with a new reference, or null for an empty stage.
HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (!texture || stage >= 16) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  if (textures_[stage]) {
    *texture = dynamic_cast<IDirect3DBaseTexture9*>(textures_[stage]);
    (*texture)->AddRef();
  }
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  if (stage >= 16) return D3DERR_INVALIDCALL;
  BaseTexture* t = AsBaseTexture(texture);
  if (texture && !t) return D3DERR_INVALIDCALL;
  // The device reads textures from system memory (D3DDEVCAPS_TEXTURESYSTEMMEMORY),
  // so those are drawn like any other; scratch textures are never bound.
  if (t && t->resourceInfo().pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // The slot holds the texture's object, which GetTexture casts back to the interface.
  SetBound(textures_[stage], t ? t->object() : nullptr);
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  // Stages at or beyond kMaxStages, and stage state types above 32, are refused.
  if (!value || stage >= kMaxStages || type > 32) return D3DERR_INVALIDCALL;
  *value = tss_[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kMaxStages || type > 32) return D3DERR_INVALIDCALL;
  tss_[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  int s = SamplerSlot(sampler);
  // Sampler state types above 13 are refused.
  if (!value || s < 0 || type > 13) return D3DERR_INVALIDCALL;
  *value = ss_[s][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  int s = SamplerSlot(sampler);
  if (s < 0 || type > 13) return D3DERR_INVALIDCALL;
  ss_[s][type] = value;
  return D3D_OK;
}

// Always reports a single pass.
HRESULT Device::ValidateDevice(DWORD* passes) {
  if (!passes) return D3DERR_INVALIDCALL;
  *passes = 1;
  return D3D_OK;
}

HRESULT Device::GetCurrentTexturePalette(UINT* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = 0;
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  scissor_ = *rect;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
  if (!rect) return D3DERR_INVALIDCALL;
  *rect = scissor_;
  return D3D_OK;
}

HRESULT Device::SetSoftwareVertexProcessing(BOOL software) {
  softwareVP_ = software ? TRUE : FALSE;
  return D3D_OK;
}

// Any pointer is taken as a vertex buffer of this device. The offset and stride are stored even
// when the buffer is null.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (stream >= 16) return D3DERR_INVALIDCALL;
  auto* vb = static_cast<VertexBuffer*>(buffer);
  SetBound(streamObjects_[stream], vb);
  streams_[stream].buffer = vb;
  streams_[stream].offset = offset;
  streams_[stream].stride = stride;
  return D3D_OK;
}

// The buffer comes back with a new reference when one is bound.
HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= 16 || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  *buffer = streams_[stream].buffer;
  if (*buffer) (*buffer)->AddRef();
  *offset = streams_[stream].offset;
  *stride = streams_[stream].stride;
  return D3D_OK;
}

HRESULT Device::SetStreamSourceFreq(UINT stream, UINT divider) {
  if (stream >= 16) return D3DERR_INVALIDCALL;
  // The divider is stored as given and is only read back by GetStreamSourceFreq.
  streams_[stream].freq = divider;
  return D3D_OK;
}

HRESULT Device::GetStreamSourceFreq(UINT stream, UINT* divider) {
  if (stream >= 16 || !divider) return D3DERR_INVALIDCALL;
  *divider = streams_[stream].freq;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indices) {
  // Null unbinds the index buffer.
  SetBound(indices_, static_cast<IndexBuffer*>(indices));
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** indices) {
  if (!indices) return D3DERR_INVALIDCALL;
  *indices = static_cast<IndexBuffer*>(indices_);
  if (*indices) (*indices)->AddRef();
  return D3D_OK;
}

// A declaration sets the current FVF to the one it stores, and null sets it to 0.
HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  auto* d = static_cast<VertexDeclaration*>(decl);
  SetBound(declaration_, d);
  fvf_ = d ? d->fvf : 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  *decl = static_cast<VertexDeclaration*>(declaration_);
  if (*decl) (*decl)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  // Setting an FVF drops any bound declaration. The same FVF with no declaration bound changes
  // nothing.
  if (fvf == fvf_ && !declaration_) return D3D_OK;
  fvf_ = fvf;
  SetBound(declaration_, nullptr);
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = fvf_;
  return D3D_OK;
}

}  // namespace platform::d3d9
