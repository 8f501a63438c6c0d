// CTextureBase and CTexture: the engine's texture objects. A texture is
// made from a picture file (through the engine's file system, so packs and
// LZSS apply), from picture data in memory, or empty; pictures are
// stretched over a power-of-two texture, and render targets carry a second
// copy in system memory.
#pragma once

#include <cstdint>

#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/resource_manager.h"
#include "platform/d3dx9.h"

class CTextureBase : public CDeviceResource {
 public:
  explicit CTextureBase(CResourceManager* owner);

  virtual HRESULT LoadImageRect(IDirect3DSurface9* surface, const void* data, std::uint32_t size,
                                std::uint32_t width, std::uint32_t height, std::uint32_t colorKey);
  virtual bool ReadImageInfo(const void* data, std::uint32_t size);
  virtual std::uint32_t GetImageWidth() { return imageInfo_.Width; }
  virtual std::uint32_t GetImageHeight() { return imageInfo_.Height; }
  virtual std::uint32_t GetWidth() { return width_; }
  virtual std::uint32_t GetHeight() { return height_; }
  virtual D3DFORMAT GetFormat() { return format_; }
  virtual bool SetAsRenderTarget() = 0;
  virtual bool SetAsDepthStencil() = 0;

  const D3DXIMAGE_INFO& GetImageInfo() const { return imageInfo_; }

 protected:
  // Power-of-two sizes no larger than the device's limits.
  static void RoundSize(std::uint32_t wantedWidth, std::uint32_t wantedHeight, std::uint32_t* width,
                        std::uint32_t* height);

  D3DXIMAGE_INFO imageInfo_{};
  D3DFORMAT format_ = D3DFMT_UNKNOWN;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool locked_ = false;
};

class CTexture final : public CTextureBase {
 public:
  explicit CTexture(CResourceManager* owner);
  ~CTexture() override;

  void OnLostDevice() override;
  void OnResetDevice() override;
  bool SetAsRenderTarget() override;
  bool SetAsDepthStencil() override { return false; }

  virtual bool Create(std::int32_t width, std::int32_t height, FormatKind kind);
  virtual bool CreateEx(std::int32_t width, std::int32_t height, std::uint32_t levels, std::uint32_t usage,
                        D3DFORMAT format, D3DPOOL pool);
  virtual bool CreateRenderTarget(std::int32_t width, std::int32_t height, FormatKind kind);
  virtual bool CreateRenderTargetLike(CTexture* other);
  virtual bool CreateFromOAG(const char* archive, const char* entry, FormatKind kind);
  virtual bool CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey);
  virtual bool CreateFromMemory(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey);
  virtual bool LoadFromMemory(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey);
  virtual bool LoadFromFile(const char* path, FormatKind kind, std::uint32_t colorKey);
  virtual bool CreateFromImage(const void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey);
  // False when already locked (nothing written) or when the lock fails.
  virtual bool Lock(const RECT* rect, void** pixels, std::int32_t* pitch, std::uint32_t* width,
                    std::uint32_t* height, D3DFORMAT* format);
  virtual void Unlock();
  virtual bool CopyRect(const RECT* destRect, CTexture* source, const RECT* sourceRect, std::uint8_t scale);
  virtual bool DownloadRenderTarget();
  virtual void Fill(std::uint32_t color);
  virtual bool GetDC(HDC* out);
  virtual void ReleaseDC(HDC dc);
  virtual void UpdateTexture();
  virtual void GetSurface(IDirect3DSurface9** out);
  virtual void GetSystemSurface(IDirect3DSurface9** out);
  virtual void GetTexture(IDirect3DTexture9** out);
  virtual void GetSystemTexture(IDirect3DTexture9** out);
  // Picture pixels to texture coordinates; 0 for an empty picture size.
  // (Defined here so that the sprites' per-quad calls are inlined.)
  virtual float PixelToTexelU(float x) {
    const std::uint32_t w = imageInfo_.Width;
    return w ? x / static_cast<float>(w) : 0.0f;
  }
  virtual float PixelToTexelV(float y) {
    const std::uint32_t h = imageInfo_.Height;
    return h ? y / static_cast<float>(h) : 0.0f;
  }
  virtual bool SaveToFile(const char* fileName, D3DXIMAGE_FILEFORMAT fileFormat);

  int GetRestoreKind() const { return restoreKind_; }
  D3DPOOL GetPool() const { return pool_; }

 private:
  void ReleaseMain();
  IDirect3DTexture9* LockTarget();

  int restoreKind_ = 0;
  IDirect3DTexture9* main_ = nullptr;
  IDirect3DTexture9* system_ = nullptr;
  D3DPOOL pool_ = D3DPOOL_DEFAULT;
};
