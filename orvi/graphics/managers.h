// The per-kind managers: each builds objects of its kind, runs their
// set-up and hands them out, or destroys them again when set-up fails.
// Textures from files are shared by resolved path; the font manager keeps
// the stack of fonts that text is drawn with.
#pragma once

#include <cstdint>

#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/resource_manager.h"

class CTexture;
class CSprite2D;
class CPrimitive2D;
class CLine2D;
class CPoint2D;
class CFont;
class CSprite3D;
class CPrimitive3D;
class CLine3D;
class CPoint3D;
class CSurface;
class CSheet;
class CFontSprite2D;
class CFontSprite3D;

// File textures are shared under their canonical resolved path, and archive members under
// "path[member]". Each creator returns one reference that the caller must release.
class CTextureManager : public CDeviceResourceManager {
 public:
  using CDeviceResourceManager::CDeviceResourceManager;

  virtual CTexture* CreateOffscreen(std::int32_t width, std::int32_t height, FormatKind kind);
  virtual CTexture* CreateOffscreenEx(std::int32_t width, std::int32_t height, std::uint32_t levels,
                                      std::uint32_t usage, D3DFORMAT format, D3DPOOL pool);
  virtual CTexture* CreateRenderTarget(std::int32_t width, std::int32_t height, FormatKind kind);
  virtual CTexture* CreateRenderTargetLike(CTexture* other);
  virtual CTexture* CreateFromOAG(const char* archive, const char* member, FormatKind kind);
  virtual CTexture* CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey);
  virtual CTexture* CreateFromMemory(const void* data, std::uint32_t size, FormatKind kind,
                                     std::uint32_t colorKey);
  // The offset is stored here only, for callers to read back.
  void SetTexelOffset(float offset) { texelOffset_ = offset; }
  float GetTexelOffset() const { return texelOffset_; }

  // The member whose name equals name without regard to case, or null
  // (no reference added).
  CTexture* FindByName(const char* name);

 private:
  float texelOffset_ = 0.0f;
};

// Each surface creator makes a new object every time. Offscreen, render-target and depth-stencil
// surfaces are named from their width, height and format name.
class CSurfaceManager : public CDeviceResourceManager {
 public:
  using CDeviceResourceManager::CDeviceResourceManager;

  virtual CSurface* CreateOffscreen(std::uint32_t width, std::uint32_t height, FormatKind kind);
  // Named by the resolved path; never shared.
  virtual CSurface* CreateFromFile(const char* path, FormatKind kind);
  virtual CSurface* CreateRenderTarget(std::uint32_t width, std::uint32_t height, FormatKind kind);
  virtual CSurface* CreateDepthStencil(std::uint32_t width, std::uint32_t height, FormatKind kind);
};

class CSheetManager : public CResourceManager {
 public:
  using CResourceManager::CResourceManager;

  // The member whose name equals name without regard to case, with a
  // reference added, or null.
  virtual CSheet* FindByName(const char* name);
  // Shared by resolved path.
  virtual CSheet* CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey);
  // Takes the data (an OrviMemory block); never shared.
  virtual CSheet* CreateFromMemory(void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey);
  // Shared by "archive[entry]".
  virtual CSheet* CreateFromOAG(const char* archive, const char* entry, FormatKind kind);
};

// Holds a fixed-size stack of fonts. Text and character calls draw with the top font, and each
// stacked entry holds its own reference.
class CFontManager : public CResourceManager {
 public:
  CFontManager(IDirect3DDevice9* device, std::int32_t capacity);
  ~CFontManager() override;

  virtual CFont* Create(const char* face, std::int32_t size, bool italic, bool bold);
  // flag reaches the font's BeginDraw as 1 or 0.
  virtual void Push(CFont* font, bool flag);
  virtual void Pop();
  virtual void DrawCharacter(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code);
  virtual void DrawCharacterAlt(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code);
  virtual std::int32_t DrawText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual std::int32_t DrawTextAlt(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual std::int32_t DrawTextEx(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);
  virtual std::int32_t DrawTextExAlt(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text);

  // Returns -1 when the stack is empty.
  std::int32_t GetTopIndex() const { return top_; }
  // No reference is added; the stack's own reference keeps the font alive only until it is popped.
  CFont* GetTopFont() const { return top_ >= 0 ? stack_[top_] : nullptr; }

 private:
  // The number of slots Push may fill; this is never negative.
  std::int32_t capacity_ = 0;
  // The index of the top font; -1 while the stack is empty.
  std::int32_t top_ = -1;
  // capacity_ + 1 null-initialised slots, owned and deleted by the destructor.
  CFont** stack_ = nullptr;
};

// The font sprite creators log the kind, run its set-up, and release the object when set-up fails.
class CFontSprite2DManager : public CResourceManager {
 public:
  using CResourceManager::CResourceManager;
  virtual CFontSprite2D* Create(const char* text, std::uint32_t count, CFont* font, std::uint8_t sorted,
                                std::uint8_t grey);
  virtual CFontSprite2D* CreateFromFile(const char* path, const char* names, std::uint32_t count,
                                        std::uint8_t sorted, FormatKind kind);
};

class CFontSprite3DManager : public CResourceManager {
 public:
  using CResourceManager::CResourceManager;
  virtual CFontSprite3D* Create(const char* text, std::uint32_t count, CFont* font, std::uint8_t grey);
  virtual CFontSprite3D* CreateFromFile(const char* path, const char* names, std::uint32_t count, FormatKind kind);
};

// Each drawable manager's Create logs the kind, runs its set-up with the given count, and returns
// the object or null.
class CSprite2DManager : public CManager2D {
 public:
  using CManager2D::CManager2D;
  virtual CSprite2D* Create(std::uint32_t count, std::uint32_t formatIndex, bool sorted);
};

class CPrimitive2DManager : public CManager2D {
 public:
  using CManager2D::CManager2D;
  virtual CPrimitive2D* Create(std::uint32_t count, std::uint32_t formatIndex, bool sorted);
};

class CLine2DManager : public CManager2D {
 public:
  using CManager2D::CManager2D;
  virtual CLine2D* Create(std::uint32_t count);
};

class CPoint2DManager : public CManager2D {
 public:
  using CManager2D::CManager2D;
  virtual CPoint2D* Create(std::uint32_t count);
};

class CSprite3DManager : public CManager3D {
 public:
  using CManager3D::CManager3D;
  virtual CSprite3D* Create(std::uint32_t count, std::uint32_t formatIndex);
};

class CPrimitive3DManager : public CManager3D {
 public:
  using CManager3D::CManager3D;
  virtual CPrimitive3D* Create(std::uint32_t count, std::uint32_t formatIndex);
};

class CLine3DManager : public CManager3D {
 public:
  using CManager3D::CManager3D;
  virtual CLine3D* Create(std::uint32_t count);
};

class CPoint3DManager : public CManager3D {
 public:
  using CManager3D::CManager3D;
  virtual CPoint3D* Create(std::uint32_t count);
};
