// Textures: creation (empty, render target, from pictures), pixels, copies,
// device loss and the picture-to-texel mapping.
#include "orvi/graphics/texture.h"

#include <cstring>

#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/oag_loader.h"
#include "platform/cp932.h"

namespace {

// The text goes in as an argument to "%s", so percent signs in it are printed rather than read as
// format codes.
void Red(const char* text) {
  OrviLog::PrintRed("%s", text);
  OrviLog::PrintLineBreak();
}

// These DXT formats store 4 x 4 pixel blocks, so Fill counts one locked row per four pixel rows.
bool IsBlockFormat(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}

}  // namespace

// ---- CTextureBase -------------------------------------------------------------------

CTextureBase::CTextureBase(CResourceManager* owner) : CDeviceResource(owner) {}

// Rounds each side up to a power of two, then halves it until it fits the device cap. A cap of 0
// leaves that side unlimited. For example, 300 x 200 gives 512 x 256, and with a width cap of 256
// it gives 256 x 256. A wanted size of 0 gives 1.
void CTextureBase::RoundSize(std::uint32_t wantedWidth, std::uint32_t wantedHeight, std::uint32_t* width,
                             std::uint32_t* height) {
  auto up = [](std::uint32_t wanted) {
    std::uint32_t v = 1;
    while (v < wanted && v < 0x80000000u) v <<= 1;  // never overflows to 0
    return v;
  };
  std::uint32_t w = up(wantedWidth), h = up(wantedHeight);
  CapsSummary caps;
  Orvi3D::GetCapsSummary(&caps);
  while (caps.maxTextureWidth > 0 && w > caps.maxTextureWidth && w > 1) w >>= 1;
  while (caps.maxTextureHeight > 0 && h > caps.maxTextureHeight && h > 1) h >>= 1;
  *width = w;
  *height = h;
}

// The source rectangle is the whole picture from imageInfo_, so ReadImageInfo must run first. The
// picture is stretched with a triangle filter over 0,0,width,height. For example, a 300 x 200
// picture fills a 512 x 256 level.
HRESULT CTextureBase::LoadImageRect(IDirect3DSurface9* surface, const void* data, std::uint32_t size,
                                    std::uint32_t width, std::uint32_t height, std::uint32_t colorKey) {
  RECT dest{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
  RECT src{0, 0, static_cast<LONG>(imageInfo_.Width), static_cast<LONG>(imageInfo_.Height)};
  return D3DXLoadSurfaceFromFileInMemory(surface, nullptr, &dest, data, size, &src, D3DX_FILTER_TRIANGLE,
                                         colorKey, nullptr);
}

// Fills imageInfo_ from the picture header. On failure it logs and returns false.
bool CTextureBase::ReadImageInfo(const void* data, std::uint32_t size) {
  HRESULT hr = D3DXGetImageInfoFromFileInMemory(data, size, &imageInfo_);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("ファイルの読み込みに失敗しました [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  return true;
}

// ---- CTexture --------------------------------------------------------------------------

CTexture::CTexture(CResourceManager* owner) : CTextureBase(owner) {}

CTexture::~CTexture() {
  if (system_) {
    system_->Release();
    system_ = nullptr;
  }
  ReleaseMain();
}

// Releases main_ only; system_ is left alone.
void CTexture::ReleaseMain() {
  if (main_) {
    main_->Release();
    main_ = nullptr;
  }
}

// Makes an empty managed texture with one level. Negative sizes clamp to 0, and RoundSize then
// makes them 1. imageInfo_ keeps the requested size, so PixelToTexel maps over that area and not
// the rounded one.
bool CTexture::Create(std::int32_t width, std::int32_t height, FormatKind kind) {
  OrviLog::PrintBlue("CTexture::Create");
  IDirect3DDevice9* device = GetDevicePointer();
  format_ = Orvi3D::ChooseFormat(kind, D3DFMT_UNKNOWN);
  imageInfo_.Width = static_cast<std::uint32_t>(width > 0 ? width : 0);
  imageInfo_.Height = static_cast<std::uint32_t>(height > 0 ? height : 0);
  imageInfo_.Format = format_;
  // restoreKind_ 2 asks OnResetDevice to upload from system_; 0 marks a render target.
  restoreKind_ = 2;
  pool_ = D3DPOOL_MANAGED;
  RoundSize(imageInfo_.Width, imageInfo_.Height, &width_, &height_);
  ReleaseMain();
  HRESULT hr = device ? device->CreateTexture(width_, height_, 1, 0, format_, D3DPOOL_MANAGED, &main_, nullptr)
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    main_ = nullptr;
    OrviLog::PrintRed(SJIS(" テクスチャの生成に失敗しました [ %d x %d ] [ %s ]"), static_cast<int>(width_),
                      static_cast<int>(height_), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  OrviLog::Print(" : SIZE [ %d x %d ] FORMAT [ %s ] : ", static_cast<int>(width_), static_cast<int>(height_),
                 Orvi3D::GetFormatName(format_, nullptr));
  return true;
}

// Unlike Create, the size is used as given with no rounding. A reset rebuilds only a DEFAULT-pool
// texture, and it does so with one level and with render-target usage only when restoreKind_ is 0.
bool CTexture::CreateEx(std::int32_t width, std::int32_t height, std::uint32_t levels, std::uint32_t usage,
                        D3DFORMAT format, D3DPOOL pool) {
  IDirect3DDevice9* device = GetDevicePointer();
  imageInfo_.Width = width_ = static_cast<std::uint32_t>(width > 0 ? width : 0);
  imageInfo_.Height = height_ = static_cast<std::uint32_t>(height > 0 ? height : 0);
  imageInfo_.Format = format_ = format;
  restoreKind_ = (usage & D3DUSAGE_RENDERTARGET) ? 0 : 2;
  pool_ = pool;
  ReleaseMain();
  HRESULT hr = device ? device->CreateTexture(width_, height_, levels, usage, format, pool, &main_, nullptr)
                      : D3DERR_INVALIDCALL;
  if (FAILED(hr)) {
    main_ = nullptr;
    OrviLog::PrintRed(SJIS("テクスチャの生成に失敗しました [ %d x %d ] [ %s ]"), static_cast<int>(width_),
                      static_cast<int>(height_), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  OrviLog::Print(" : SIZE [ %d x %d ] FORMAT [ %s ] : ", static_cast<int>(width_), static_cast<int>(height_),
                 Orvi3D::GetFormatName(format_, nullptr));
  return true;
}

// Makes a system-memory texture and a default-pool render-target texture of the same rounded size.
// Lock, GetDC and SaveToFile reach the rendered pixels through system_ after DownloadRenderTarget.
bool CTexture::CreateRenderTarget(std::int32_t width, std::int32_t height, FormatKind kind) {
  IDirect3DDevice9* device = GetDevicePointer();
  format_ = Orvi3D::ChooseFormat(kind, D3DFMT_UNKNOWN);
  imageInfo_.Width = static_cast<std::uint32_t>(width > 0 ? width : 0);
  imageInfo_.Height = static_cast<std::uint32_t>(height > 0 ? height : 0);
  imageInfo_.Format = format_;
  restoreKind_ = 0;
  pool_ = D3DPOOL_DEFAULT;
  RoundSize(imageInfo_.Width, imageInfo_.Height, &width_, &height_);
  // Without a device it returns false after the size, format and pool fields have already been
  // written.
  if (!device) return false;
  HRESULT hr = device->CreateTexture(width_, height_, 1, 0, format_, D3DPOOL_SYSTEMMEM, &system_, nullptr);
  if (FAILED(hr)) {
    system_ = nullptr;
    OrviLog::PrintRed(SJIS("ベーステクスチャの生成に失敗しました [ %d x %d ] [ %s ]"), static_cast<int>(width_),
                      static_cast<int>(height_), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  hr = device->CreateTexture(width_, height_, 1, D3DUSAGE_RENDERTARGET, format_, D3DPOOL_DEFAULT, &main_, nullptr);
  if (FAILED(hr)) {
    main_ = nullptr;
    OrviLog::PrintRed(SJIS("テクスチャの生成に失敗しました [ %d x %d ] [ %s ]"), static_cast<int>(width_),
                      static_cast<int>(height_), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  OrviLog::Print(" : SIZE [ %d x %d ] FORMAT [ %s ] : ", static_cast<int>(width_), static_cast<int>(height_),
                 Orvi3D::GetFormatName(format_, nullptr));
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return true;
}

// Copies size, format and picture info from other and builds the same pair. Level 0 of other's
// main_ is then read into this system_ and pushed into this render target. The read works only
// when other's main_ is a default-pool render target.
bool CTexture::CreateRenderTargetLike(CTexture* other) {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!other || !other->main_ || !device) return false;
  imageInfo_ = other->imageInfo_;
  width_ = other->width_;
  height_ = other->height_;
  format_ = other->format_;
  pool_ = D3DPOOL_DEFAULT;
  // A render target copied from another: it stays a render target.
  restoreKind_ = 0;
  // Converts the message with SJIS and logs it with this texture's size and the error text.
  auto fail = [&](const char* utf8, HRESULT hr) {
    OrviLog::PrintRed(SJIS(utf8), static_cast<int>(width_), static_cast<int>(height_), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  };
  HRESULT hr = device->CreateTexture(width_, height_, 1, 0, format_, D3DPOOL_SYSTEMMEM, &system_, nullptr);
  if (FAILED(hr)) {
    system_ = nullptr;
    return fail("テクスチャの生成に失敗しました [ %d x %d ] [ %s ]", hr);
  }
  hr = device->CreateTexture(width_, height_, 1, D3DUSAGE_RENDERTARGET, format_, D3DPOOL_DEFAULT, &main_, nullptr);
  if (FAILED(hr)) {
    main_ = nullptr;
    return fail("テクスチャの生成に失敗しました [ %d x %d ] [ %s ]", hr);
  }
  IDirect3DSurface9* from = nullptr;
  IDirect3DSurface9* to = nullptr;
  hr = other->main_->GetSurfaceLevel(0, &from);
  if (SUCCEEDED(hr)) hr = system_->GetSurfaceLevel(0, &to);
  if (SUCCEEDED(hr)) hr = device->GetRenderTargetData(from, to);
  if (from) from->Release();
  if (to) to->Release();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("テクスチャのコピーに失敗しました [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  UpdateTexture();
  OrviLog::Print(" : SIZE [ %d x %d ] FORMAT [ %s ] : ", static_cast<int>(width_), static_cast<int>(height_),
                 Orvi3D::GetFormatName(format_, nullptr));
  return true;
}

// LoadImage returns an error string, or null on success. The decoded data is handed to
// LoadFromMemory with colour key 0, and the loader's image is freed whatever the outcome.
bool CTexture::CreateFromOAG(const char* archive, const char* entry, FormatKind kind) {
  OrviLog::PrintBlue("CTexture::CreateFromOAG");
  OrviLog::Print(": [ %s / %s ] : ", archive ? archive : "", entry ? entry : "");
  COAGLoader loader;
  if (const char* error = loader.LoadImage(archive, entry)) {
    OrviLog::PrintRed(SJIS("ファイルの読み込みに失敗しました [ %s ]"), error);
    OrviLog::PrintRed("Failed!");
    OrviLog::PrintLineBreak();
    return false;
  }
  bool ok = LoadFromMemory(loader.GetImageData(), loader.GetImageDataSize(), kind, 0);
  loader.FreeImage();
  if (ok) {
    OrviLog::PrintGreen("Success!");
  } else {
    OrviLog::PrintRed("Failed!");
  }
  OrviLog::PrintLineBreak();
  return ok;
}

bool CTexture::CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  OrviLog::PrintBlue("CTexture::CreateFromFile");
  OrviLog::Print(" : [ %s ] : ", path ? path : "");
  bool ok = LoadFromFile(path, kind, colorKey);
  if (ok) {
    OrviLog::PrintGreen("Success!");
  } else {
    OrviLog::PrintRed("Failed!");
  }
  OrviLog::PrintLineBreak();
  return ok;
}

// main_ is released first, so a failure leaves the object with no texture.
bool CTexture::LoadFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  ReleaseMain();
  void* data = nullptr;
  unsigned size = 0;
  if (!path || !OrviFileSystem::LoadFile(path, &data, &size) || !data) {
    OrviLog::PrintRed("%s", SJIS("ファイルがみつかりません"));
    OrviLog::Print(" : ");
    return false;
  }
  bool ok = false;
  if (!ReadImageInfo(data, size)) {
    OrviLog::PrintRed("%s", SJIS("画像データの展開に失敗"));
    OrviLog::Print(" : ");
  } else if (!CreateFromImage(data, size, kind, colorKey)) {
    OrviLog::PrintRed("%s", SJIS("テクスチャの生成に失敗"));
    OrviLog::Print(" : ");
  } else {
    ok = true;
  }
  OrviMemory::Free(data);
  return ok;
}

bool CTexture::CreateFromMemory(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey) {
  OrviLog::PrintBlue("CTexture::CreateFromMemory");
  bool ok = LoadFromMemory(data, size, kind, colorKey);
  if (ok) {
    OrviLog::PrintGreen("Success!");
  } else {
    OrviLog::PrintRed("Failed!");
  }
  OrviLog::PrintLineBreak();
  return ok;
}

// Null data or zero size returns false. Any later failure also leaves main_ released.
bool CTexture::LoadFromMemory(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey) {
  ReleaseMain();
  if (!data || size == 0) return false;
  if (!ReadImageInfo(data, size) || !CreateFromImage(data, size, kind, colorKey)) {
    ReleaseMain();
    return false;
  }
  return true;
}

// Needs imageInfo_ to be filled already. The size is rounded, and the format is chosen from kind
// with the picture's own format passed as the second argument. A managed texture is made with one
// level, and every level it reports receives the whole picture stretched to that level's size.
bool CTexture::CreateFromImage(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey) {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!device) return false;
  RoundSize(imageInfo_.Width, imageInfo_.Height, &width_, &height_);
  restoreKind_ = 2;
  format_ = Orvi3D::ChooseFormat(kind, imageInfo_.Format);
  pool_ = D3DPOOL_MANAGED;
  ReleaseMain();
  HRESULT hr = device->CreateTexture(width_, height_, 1, 0, format_, D3DPOOL_MANAGED, &main_, nullptr);
  if (FAILED(hr)) {
    main_ = nullptr;
    OrviLog::PrintRed(SJIS("テクスチャの生成に失敗しました [ %d x %d ] [ %s ]"), static_cast<int>(width_),
                      static_cast<int>(height_), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  DWORD levels = main_->GetLevelCount();
  for (DWORD i = 0; i < levels; ++i) {
    IDirect3DSurface9* surface = nullptr;
    hr = main_->GetSurfaceLevel(i, &surface);
    if (FAILED(hr) || !surface) {
      OrviLog::PrintRed(SJIS("サーフェイスの取得に失敗しました [ %s ]"), GetErrorText(hr));
      OrviLog::PrintLineBreak();
      ReleaseMain();
      return false;
    }
    D3DSURFACE_DESC desc{};
    surface->GetDesc(&desc);
    hr = LoadImageRect(surface, data, size, desc.Width, desc.Height, colorKey);
    surface->Release();
    if (FAILED(hr)) {
      OrviLog::PrintRed(SJIS("画像の読み込みに失敗しました [ %s ]"), GetErrorText(hr));
      OrviLog::PrintLineBreak();
      ReleaseMain();
      return false;
    }
  }
  OrviLog::Print("SIZE [ %d x %d ] FORMAT [ %s ] MIPMAP [ %d ] : ", static_cast<int>(width_),
                 static_cast<int>(height_), Orvi3D::GetFormatName(format_, nullptr), static_cast<int>(levels));
  // UpdateTexture returns early without system_, so it copies only when a system texture already
  // exists.
  UpdateTexture();
  return true;
}

// Only default-pool textures are released. Managed textures and system_ survive the lost device.
void CTexture::OnLostDevice() {
  if (pool_ == D3DPOOL_DEFAULT) ReleaseMain();
}

// Rebuilds a one-level default-pool texture from the stored size and format. For restoreKind_ 0 it
// has render-target usage and no content is restored. For 2, UpdateTexture uploads from system_
// when one exists.
void CTexture::OnResetDevice() {
  if (pool_ != D3DPOOL_DEFAULT) return;
  IDirect3DDevice9* device = GetDevicePointer();
  if (!device) return;
  ReleaseMain();
  DWORD usage = restoreKind_ == 0 ? D3DUSAGE_RENDERTARGET : 0;
  HRESULT hr = device->CreateTexture(width_, height_, 1, usage, format_, D3DPOOL_DEFAULT, &main_, nullptr);
  if (FAILED(hr)) {
    main_ = nullptr;
    OrviLog::PrintRed(SJIS("テクスチャの生成に失敗しました [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return;
  }
  if (restoreKind_ == 2) UpdateTexture();
}

// A managed texture is locked directly. A default-pool texture is locked through system_, which
// may be null, and then Lock fails.
IDirect3DTexture9* CTexture::LockTarget() { return pool_ != D3DPOOL_DEFAULT ? main_ : system_; }

// DownloadRenderTarget runs before the lock so a render target's current pixels are read. Only
// level 0 is locked. The width and height reported are the rectangle's, or the whole texture's
// when rect is null.
bool CTexture::Lock(const RECT* rect, void** pixels, std::int32_t* pitch, std::uint32_t* width,
                    std::uint32_t* height, D3DFORMAT* format) {
  if (!main_) return false;
  if (locked_) {
    Red(SJIS("テクスチャは既にロックされています"));
    return false;
  }
  DownloadRenderTarget();
  IDirect3DTexture9* t = LockTarget();
  if (!t) return false;
  D3DLOCKED_RECT lr{};
  HRESULT hr = t->LockRect(0, &lr, rect, 0);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("テクスチャのロックに失敗しました [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  locked_ = true;
  if (format) *format = format_;
  if (width) *width = rect ? static_cast<std::uint32_t>(rect->right - rect->left) : width_;
  if (height) *height = rect ? static_cast<std::uint32_t>(rect->bottom - rect->top) : height_;
  if (pixels) *pixels = lr.pBits;
  if (pitch) *pitch = lr.Pitch;
  return true;
}

// Unlocks the same texture LockTarget picks; a second call does nothing.
void CTexture::Unlock() {
  if (!locked_) return;
  IDirect3DTexture9* t = LockTarget();
  if (t) t->UnlockRect(0);
  locked_ = false;
}

// Acts only for render targets (restoreKind_ 0) that have a system_ texture, copying level 0 from
// the default pool into system memory.
bool CTexture::DownloadRenderTarget() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!main_ || !system_ || restoreKind_ != 0 || !device) return false;
  IDirect3DSurface9* from = nullptr;
  IDirect3DSurface9* to = nullptr;
  HRESULT hr = main_->GetSurfaceLevel(0, &from);
  if (SUCCEEDED(hr)) hr = system_->GetSurfaceLevel(0, &to);
  if (FAILED(hr)) {
    if (from) from->Release();
    OrviLog::PrintRed(SJIS("サーフェイスの取得に失敗 [%s]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  hr = device->GetRenderTargetData(from, to);
  from->Release();
  to->Release();
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("テクスチャのコピー処理に失敗 [%s]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
    return false;
  }
  return true;
}

// The whole of both textures is marked dirty so the device copies all of system_ into main_.
void CTexture::UpdateTexture() {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!main_ || !system_ || !device) return;
  main_->AddDirtyRect(nullptr);
  system_->AddDirtyRect(nullptr);
  HRESULT hr = device->UpdateTexture(system_, main_);
  if (FAILED(hr)) {
    OrviLog::PrintRed(SJIS("UpdateTexture() に失敗しました [ %s ]"), GetErrorText(hr));
    OrviLog::PrintLineBreak();
  }
}

// Locks the whole texture and converts the ARGB colour to its format. For example, 0x80FF8040 in
// R5G6B5 gives 31<<11 | 32<<5 | 8 = 0xFC08, then 0xFC08FC08, so each 32-bit word writes two
// pixels. Formats not listed, DXT included, are written with zero.
void CTexture::Fill(std::uint32_t color) {
  void* bits = nullptr;
  std::int32_t pitch = 0;
  std::uint32_t w = 0, h = 0;
  D3DFORMAT f = D3DFMT_UNKNOWN;
  if (!Lock(nullptr, &bits, &pitch, &w, &h, &f)) return;
  std::uint32_t a = color >> 24, r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  std::uint32_t value = 0;
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: value = color; break;
    case D3DFMT_R5G6B5: value = (r >> 3) << 11 | (g >> 2) << 5 | b >> 3; break;
    case D3DFMT_X1R5G5B5:
    // The single alpha bit is set when alpha is above 127.
    case D3DFMT_A1R5G5B5: value = (a > 127 ? 1u : 0u) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3; break;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: value = (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4; break;
    default: value = 0; break;
  }
  if (f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A1R5G5B5 || f == D3DFMT_A4R4G4B4 ||
      f == D3DFMT_X4R4G4B4)
    value |= value << 16;
  // Block-compressed rows hold four pixel rows each.
  std::uint32_t rows = IsBlockFormat(f) ? (h + 3) / 4 : h;
  if (bits && pitch > 0) {
    // Each row is filled across its whole pitch in 32-bit words; for example, a pitch of 1024
    // gives 256 words.
    std::uint32_t words = static_cast<std::uint32_t>(pitch) / 4;
    for (std::uint32_t y = 0; y < rows; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) +
                                                   static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch));
      for (std::uint32_t x = 0; x < words; ++x) row[x] = value;
    }
  }
  Unlock();
  // After the unlock, the new pixels are pushed into main_ when a system_ copy exists.
  UpdateTexture();
}

// Both rectangles are required. With scale set, they are given in picture pixels and are converted
// to each texture's rounded texel size before StretchRect tries linear, point and no filtering in
// turn.
bool CTexture::CopyRect(const RECT* destRect, CTexture* source, const RECT* sourceRect, std::uint8_t scale) {
  IDirect3DDevice9* device = GetDevicePointer();
  if (!destRect || !source || !sourceRect || !device || !main_ || !source->main_) return false;
  RECT d = *destRect, s = *sourceRect;
  if (scale) {
    if (imageInfo_.Width == 0 || imageInfo_.Height == 0 || source->imageInfo_.Width == 0 ||
        source->imageInfo_.Height == 0)
      return false;
    auto conv = [](LONG v, std::uint32_t texels, std::uint32_t pixels) {
      // Computes v * texels / pixels; for example, left 150 on a 300-pixel picture in a 512
      // texture gives 256.
      return static_cast<LONG>(static_cast<std::uint32_t>(v) * texels / pixels);
    };
    d = {conv(d.left, width_, imageInfo_.Width), conv(d.top, height_, imageInfo_.Height),
         conv(d.right, width_, imageInfo_.Width), conv(d.bottom, height_, imageInfo_.Height)};
    const CTexture& o = *source;
    s = {conv(s.left, o.width_, o.imageInfo_.Width), conv(s.top, o.height_, o.imageInfo_.Height),
         conv(s.right, o.width_, o.imageInfo_.Width), conv(s.bottom, o.height_, o.imageInfo_.Height)};
  }
  IDirect3DSurface9* from = nullptr;
  IDirect3DSurface9* to = nullptr;
  // Results are not checked here; a null surface from either call makes the copy fail below.
  source->main_->GetSurfaceLevel(0, &from);
  main_->GetSurfaceLevel(0, &to);
  bool ok = false;
  if (from && to) {
    for (D3DTEXTUREFILTERTYPE f : {D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_NONE}) {
      if (SUCCEEDED(device->StretchRect(from, &s, to, &d, f))) {
        ok = true;
        break;
      }
    }
  }
  if (from) from->Release();
  if (to) to->Release();
  return ok;
}

// The DC comes from the surface GetSystemSurface picks. It must be returned through ReleaseDC,
// which looks that surface up the same way.
bool CTexture::GetDC(HDC* out) {
  if (!out) return false;
  IDirect3DSurface9* surface = nullptr;
  GetSystemSurface(&surface);
  if (!surface) return false;
  HRESULT hr = surface->GetDC(out);
  surface->Release();
  return SUCCEEDED(hr);
}

void CTexture::ReleaseDC(HDC dc) {
  IDirect3DSurface9* surface = nullptr;
  GetSystemSurface(&surface);
  if (!surface) return;
  surface->ReleaseDC(dc);
  surface->Release();
}

// Level 0 of main_ with a reference added by GetSurfaceLevel, or null without main_.
void CTexture::GetSurface(IDirect3DSurface9** out) {
  if (!out) return;
  *out = nullptr;
  if (main_) main_->GetSurfaceLevel(0, out);
}

// Returns system_ level 0. A managed texture without system_ falls back to main_, and any other
// texture gets null.
void CTexture::GetSystemSurface(IDirect3DSurface9** out) {
  if (!out) return;
  *out = nullptr;
  if (system_) {
    system_->GetSurfaceLevel(0, out);
  } else if (pool_ == D3DPOOL_MANAGED) {
    GetSurface(out);
  }
}

void CTexture::GetTexture(IDirect3DTexture9** out) {
  if (!out) return;
  *out = main_;
  if (main_) main_->AddRef();
}

// The caller owns the returned reference either way.
void CTexture::GetSystemTexture(IDirect3DTexture9** out) {
  if (!out) return;
  *out = nullptr;
  if (system_) {
    system_->AddRef();
    *out = system_;
  } else if (pool_ == D3DPOOL_MANAGED) {
    GetTexture(out);
  }
}

// The surface reference from GetSurface is released after binding, whatever the outcome.
bool CTexture::SetAsRenderTarget() {
  IDirect3DDevice9* device = GetDevicePointer();
  IDirect3DSurface9* surface = nullptr;
  GetSurface(&surface);
  if (!device || !surface) {
    if (surface) surface->Release();
    return false;
  }
  HRESULT hr = device->SetRenderTarget(0, surface);
  surface->Release();
  return SUCCEEDED(hr);
}

// A render target is first copied into system memory. Only system_ is saved, so a texture without
// one returns false.
bool CTexture::SaveToFile(const char* fileName, D3DXIMAGE_FILEFORMAT fileFormat) {
  if (!main_ || !fileName) return false;
  DownloadRenderTarget();
  if (!system_) return false;
  return SUCCEEDED(D3DXSaveTextureToFileA(fileName, fileFormat, system_, nullptr));
}
