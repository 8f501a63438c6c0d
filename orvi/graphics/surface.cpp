// Surfaces.
#include "orvi/graphics/surface.h"

#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "platform/cp932.h"

CSurface::CSurface(CResourceManager* owner) : CTextureBase(owner) {}

CSurface::~CSurface() {
  OrviLog::PrintRed("CSurface Destruct [%s]", GetName());
  OrviLog::PrintLineBreak();
  if (copy_) copy_->Release();
  copy_ = nullptr;
  if (surface_) surface_->Release();
  surface_ = nullptr;
}

// Logs text as a format string whose single %s receives the readable error text for hr; every
// create path and the restore path report through it.
void CSurface::Failed(const char* text, HRESULT hr) {
  OrviLog::PrintRed(text, Orvi3D::GetErrorText(hr));
  OrviLog::PrintLineBreak();
}

// Builds a default-pool offscreen plain surface. The old surface is released first, so a failed
// call leaves no surface, while width_, height_, kind_ and the flags keep their earlier values.
bool CSurface::Create(std::uint32_t width, std::uint32_t height, FormatKind kind) {
  OrviLog::PrintBlue("CSurface::Create");
  IDirect3DDevice9* device = GetDevicePointer();
  D3DFORMAT format = Orvi3D::ChooseFormat(kind, D3DFMT_UNKNOWN);
  OrviLog::Print("[ %u x %u ] : [ %s ] : ", width, height, Orvi3D::GetFormatName(format, nullptr));
  if (surface_) surface_->Release();
  surface_ = nullptr;
  // Without a device no call is made and hr is D3DERR_INVALIDCALL, so the same failure branch logs
  // and returns false.
  HRESULT hr = device ? device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_DEFAULT, &surface_, nullptr)
                      : D3DERR_INVALIDCALL;
  // A success code that still leaves surface_ null is also treated as failure and reported as
  // D3DERR_INVALIDCALL.
  if (FAILED(hr) || !surface_) {
    surface_ = nullptr;
    Failed(SJIS("サーフェイスの生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  kind_ = kind;
  surfaceFormat_ = format_ = format;
  width_ = width;
  height_ = height;
  // Clearing both flags makes OnResetDevice rebuild this object as an offscreen plain surface.
  renderTarget_ = depthStencil_ = false;
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return true;
}

// Reads the file, fills imageInfo_ through ReadImageInfo, makes a system-memory copy and a
// default-pool surface at the picture's exact size, decodes into the copy and uploads it with
// UpdateSurface. The copy is kept so OnResetDevice can upload the picture again.
bool CSurface::CreateFromFile(const char* path, FormatKind kind) {
  OrviLog::PrintBlue("CSurface::CreateFromFile");
  void* data = nullptr;
  unsigned size = 0;
  // A missing path, a failed load or a null buffer returns false before either existing surface is
  // touched.
  if (!path || !OrviFileSystem::LoadFile(path, &data, &size) || !data) {
    OrviLog::PrintRed("%s", SJIS("ファイルがみつかりません"));
    OrviLog::Print(" : ");
    return false;
  }
  IDirect3DDevice9* device = GetDevicePointer();
  bool ok = false;
  // When the header cannot be read, nothing is released and only the file buffer is freed.
  if (ReadImageInfo(data, size)) {
    const std::uint32_t w = imageInfo_.Width, h = imageInfo_.Height;
    D3DFORMAT format = Orvi3D::ChooseFormat(kind, D3DFMT_UNKNOWN);
    OrviLog::Print("[ %u x %u ] : [ %s ] : ", w, h, Orvi3D::GetFormatName(format, nullptr));
    if (copy_) copy_->Release();
    copy_ = nullptr;
    if (surface_) surface_->Release();
    surface_ = nullptr;
    HRESULT hr = device ? device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &copy_, nullptr)
                        : D3DERR_INVALIDCALL;
    // The default-pool surface is made only when the system-memory copy succeeded.
    if (SUCCEEDED(hr)) hr = device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, &surface_, nullptr);
    if (FAILED(hr) || !copy_ || !surface_) {
      Failed(SJIS("サーフェイスの生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    } else if (FAILED(hr = LoadImageRect(copy_, data, size, w, h, 0))) {
      Failed(SJIS("画像の読み込みに失敗しました [ %s ]"), hr);
    } else if (FAILED(hr = device->UpdateSurface(copy_, nullptr, surface_, nullptr))) {
      Failed(SJIS("サーフェイスの生成に失敗 [ %s ]"), hr);
    } else {
      kind_ = kind;
      surfaceFormat_ = format_ = format;
      width_ = w;
      height_ = h;
      renderTarget_ = depthStencil_ = false;
      OrviLog::PrintGreen("Success!");
      OrviLog::PrintLineBreak();
      ok = true;
    }
    // Any failure releases both surfaces, so the object never keeps one without the other.
    if (!ok) {
      if (copy_) copy_->Release();
      copy_ = nullptr;
      if (surface_) surface_->Release();
      surface_ = nullptr;
    }
  }
  // The file buffer is freed on every path that got past the load.
  OrviMemory::Free(data);
  return ok;
}

// Makes a lockable render target with no multisampling. renderTarget_ is set so OnResetDevice
// rebuilds it the same way.
bool CSurface::CreateRenderTarget(std::uint32_t width, std::uint32_t height, FormatKind kind) {
  OrviLog::PrintBlue("CSurface::CreateRenderTarget");
  IDirect3DDevice9* device = GetDevicePointer();
  D3DFORMAT format = Orvi3D::ChooseFormat(kind, D3DFMT_UNKNOWN);
  OrviLog::Print("[ %u x %u ] : [ %s ] : ", width, height, Orvi3D::GetFormatName(format, nullptr));
  if (surface_) surface_->Release();
  surface_ = nullptr;
  HRESULT hr = device ? device->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, &surface_,
                                                   nullptr)
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr) || !surface_) {
    surface_ = nullptr;
    Failed(SJIS("サーフェイスの生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  kind_ = kind;
  surfaceFormat_ = format_ = format;
  width_ = width;
  height_ = height;
  renderTarget_ = true;
  depthStencil_ = false;
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return true;
}

// Makes a depth-stencil surface with discard enabled and no multisampling. depthStencil_ is set so
// OnResetDevice rebuilds it the same way.
bool CSurface::CreateDepthStencil(std::uint32_t width, std::uint32_t height, FormatKind kind) {
  OrviLog::PrintBlue("CSurface::CreateDepthStencil");
  IDirect3DDevice9* device = GetDevicePointer();
  D3DFORMAT format = Orvi3D::ChooseFormat(kind, D3DFMT_UNKNOWN);
  OrviLog::Print(" : SIZE [ %u x %u ] : FORMAT [ %s ] : ", width, height, Orvi3D::GetFormatName(format, nullptr));
  if (surface_) surface_->Release();
  surface_ = nullptr;
  HRESULT hr = device ? device->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                          &surface_, nullptr)
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr) || !surface_) {
    surface_ = nullptr;
    Failed(SJIS("サーフェイスの生成に失敗 [ %s ]"), FAILED(hr) ? hr : D3DERR_INVALIDCALL);
    return false;
  }
  kind_ = kind;
  surfaceFormat_ = format_ = format;
  width_ = width;
  height_ = height;
  renderTarget_ = false;
  depthStencil_ = true;
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return true;
}

// Only the default-pool surface is dropped. copy_ lives in system memory and survives the lost
// device.
void CSurface::OnLostDevice() {
  if (surface_) surface_->Release();
  surface_ = nullptr;
}

// Rebuilds surface_ by the flags kept from the last successful create. On failure surface_ stays
// null and format_ still follows surfaceFormat_.
void CSurface::OnResetDevice() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (surface_) surface_->Release();
  surface_ = nullptr;
  // A surface that was never made has nothing to come back.
  if (width_ == 0 || height_ == 0) return;
  HRESULT hr = D3DERR_INVALIDCALL;
  if (device) {
    if (renderTarget_) {
      surfaceFormat_ = Orvi3D::ChooseFormat(kind_, D3DFMT_UNKNOWN);
      hr = device->CreateRenderTarget(width_, height_, surfaceFormat_, D3DMULTISAMPLE_NONE, 0, TRUE, &surface_,
                                      nullptr);
    } else if (depthStencil_) {
      // A depth stencil keeps its earlier surfaceFormat_ instead of choosing the format again.
      hr = device->CreateDepthStencilSurface(width_, height_, surfaceFormat_, D3DMULTISAMPLE_NONE, 0, TRUE,
                                             &surface_, nullptr);
    } else {
      surfaceFormat_ = Orvi3D::ChooseFormat(kind_, D3DFMT_UNKNOWN);
      hr = device->CreateOffscreenPlainSurface(width_, height_, surfaceFormat_, D3DPOOL_DEFAULT, &surface_,
                                               nullptr);
      // Only a file-loaded surface has copy_, so only it gets its pixels back.
      if (SUCCEEDED(hr) && copy_) hr = device->UpdateSurface(copy_, nullptr, surface_, nullptr);
    }
  }
  if (FAILED(hr)) {
    if (surface_) surface_->Release();
    surface_ = nullptr;
    Failed(SJIS("サーフェイスのリストアに失敗 [ %s ]"), hr);
  }
  format_ = surfaceFormat_;
}

// A null rectangle becomes the whole of that surface. For example, a null destination on a 256 x
// 128 surface becomes {0,0,256,128}. Both rectangles go to ClipBlitRect, and a false answer stops
// the blit. Linear filtering is tried first, then the copy is retried with no filter.
bool CSurface::Blit(const RECT* destRect, CSurface* source, const RECT* sourceRect) {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!device || !surface_ || !source || !source->surface_) return false;
  RECT dest = destRect ? *destRect
                       : RECT{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
  RECT src = sourceRect ? *sourceRect
                        : RECT{0, 0, static_cast<LONG>(source->width_), static_cast<LONG>(source->height_)};
  if (!Orvi3D::ClipBlitRect(&dest, &src)) return false;
  if (SUCCEEDED(device->StretchRect(source->surface_, &src, surface_, &dest, D3DTEXF_LINEAR))) return true;
  return SUCCEEDED(device->StretchRect(source->surface_, &src, surface_, &dest, D3DTEXF_NONE));
}

// Returns null without a surface or when the surface refuses. A DC that is returned must be given
// back through ReleaseDC.
HDC CSurface::GetDC() {
  HDC dc = nullptr;
  if (!surface_ || FAILED(surface_->GetDC(&dc))) return nullptr;
  return dc;
}

void CSurface::ReleaseDC(HDC dc) {
  if (dc && surface_) surface_->ReleaseDC(dc);
}

// The caller receives its own reference and must Release it.
void CSurface::GetSurface(IDirect3DSurface9** out) {
  if (!out) return;
  *out = surface_;
  if (surface_) surface_->AddRef();
}

// The device is taken from the surface itself. GetDevice adds a reference, which is released after
// the bind.
bool CSurface::SetAsRenderTarget() {
  if (!surface_) return false;
  IDirect3DDevice9* device = nullptr;
  if (FAILED(surface_->GetDevice(&device)) || !device) return false;
  HRESULT hr = device->SetRenderTarget(0, surface_);
  device->Release();
  return SUCCEEDED(hr);
}

bool CSurface::SetAsDepthStencil() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!surface_ || !device) return false;
  return SUCCEEDED(device->SetDepthStencilSurface(surface_));
}
