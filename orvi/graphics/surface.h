// CSurface: a plain Direct3D 9 surface in the default pool (offscreen,
// loaded from a picture file with a system-memory copy that survives device
// loss, a render target or a depth-stencil surface). It can be blitted from
// another surface, bound as render target or depth buffer and drawn on
// through a device context.
#pragma once

#include <cstdint>

#include "orvi/graphics/texture.h"

class CSurface : public CTextureBase {
 public:
  explicit CSurface(CResourceManager* owner);
  ~CSurface() override;

  // Releases the surface (a file-loaded surface keeps its system copy).
  void OnLostDevice() override;
  // Creates the surface again by its kind; a file-loaded one gets its
  // picture back from the copy.
  void OnResetDevice() override;
  bool SetAsRenderTarget() override;
  // The device's answer; false without a surface.
  bool SetAsDepthStencil() override;
  D3DFORMAT GetFormat() override { return surfaceFormat_; }

  virtual bool Create(std::uint32_t width, std::uint32_t height, FormatKind kind);
  virtual bool CreateFromFile(const char* path, FormatKind kind);
  virtual bool CreateRenderTarget(std::uint32_t width, std::uint32_t height, FormatKind kind);
  virtual bool CreateDepthStencil(std::uint32_t width, std::uint32_t height, FormatKind kind);
  // Null rectangles mean the whole surface. False when the clipped
  // rectangles are empty, either surface is missing or the device refuses.
  virtual bool Blit(const RECT* destRect, CSurface* source, const RECT* sourceRect);
  virtual HDC GetDC();
  virtual void ReleaseDC(HDC dc);
  // The surface with a reference added, or null.
  virtual void GetSurface(IDirect3DSurface9** out);

  bool IsRenderTarget() const { return renderTarget_; }
  bool IsDepthStencil() const { return depthStencil_; }
  bool HasSystemCopy() const { return copy_ != nullptr; }

 private:
  void Failed(const char* text, HRESULT hr);

  FormatKind kind_ = 0;
  IDirect3DSurface9* surface_ = nullptr;
  IDirect3DSurface9* copy_ = nullptr;
  D3DFORMAT surfaceFormat_ = D3DFMT_UNKNOWN;
  bool renderTarget_ = false;
  bool depthStencil_ = false;
};
