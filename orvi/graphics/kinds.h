// The flat per-kind interfaces: each kind owns its one manager and a lock,
// creates and destroys the manager at boot and shut-down, passes device
// loss and restore on, and offers the functions the game calls with plain
// object pointers.
#pragma once

#include <cstdint>

#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/vertex_object_2d.h"

// Forward declarations suffice because this header passes only pointers and references to these
// types.
class CLock;
class CTexture;
class CSprite2D;
class CFont;
class CTextureManager;
class CSurfaceManager;
class CSheetManager;
class CFontManager;
class CFontSprite2DManager;
class CFontSprite3DManager;
class CSprite2DManager;
class CPrimitive2DManager;
class CLine2DManager;
class CPoint2DManager;
class CSprite3DManager;
class CPrimitive3DManager;
class CLine3DManager;
class CPoint3DManager;
class CSprite3D;

// The common part of every kind: Initialize, Finalize and (for kinds with
// device objects) OnLostDevice / OnResetDevice. Every call checks the
// manager, so calls before Initialize or after Finalize do nothing.
#define ORVI_KIND_COMMON(Manager)        \
 public:                                 \
  static bool Initialize();              \
  static void Finalize();                \
  static Manager* GetManager();          \
  static CLock& Lock();

// Has only the lifecycle and device loss and restore.
class OrviSurface {
  ORVI_KIND_COMMON(CSurfaceManager)
  static void OnLostDevice();
  static void OnResetDevice();
};

// Creation and release go through the manager under the kind's lock. The texel helpers forward to
// the manager or to the given texture and give 0 when either is missing.
class OrviTexture {
  ORVI_KIND_COMMON(CTextureManager)
  static void OnLostDevice();
  static void OnResetDevice();
  // Makes an offscreen texture of the given size and format.
  static CTexture* Create(std::int32_t width, std::int32_t height, FormatKind kind);
  // colorKey is handed to the manager with the file path and format.
  static CTexture* CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey);
  static CTexture* CreateFromOAG(const char* archive, const char* member, FormatKind kind);
  // A null texture is ignored.
  static void Release(CTexture* texture);
  static void AddRef(CTexture* texture);
  static void SetTexelOffset(float offset);
  static float GetTexelOffset();
  static float PixelToTexelU(CTexture* texture, float x);
  static float PixelToTexelV(CTexture* texture, float y);
};

// Has only the lifecycle. Sheets get no device loss or restore handlers here.
class OrviSheet {
  ORVI_KIND_COMMON(CSheetManager)
};

class OrviFont {
  // The manager is constructed with kStackSize as its second argument.
  ORVI_KIND_COMMON(CFontManager)
  static constexpr std::int32_t kStackSize = 16;
  static CFont* Create(const char* face, std::int32_t size, bool italic, bool bold);
  static void Release(CFont* font);
  // Ignored when the font is null or the manager is missing. The flag is passed through unchanged.
  static void Push(CFont* font, bool flag);
  static void Pop();
  // Formats into 1024 bytes (longer texts are cut), then draws with the
  // top font; returns its advance.
  static std::int32_t DrawFormattedText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* format,
                                        ...) __attribute__((format(printf, 4, 5)));
};

class OrviPoint2D {
  ORVI_KIND_COMMON(CPoint2DManager)
  static void OnLostDevice();
  static void OnResetDevice();
  // This and SetPerspective forward without the kind's lock and do nothing before Initialize.
  static void SetScaling(bool enable, float centerX, float centerY, float scale);
  static void SetPerspective(bool enable, float centerX, float centerY, float depth);
};

class OrviPoint3D {
  ORVI_KIND_COMMON(CPoint3DManager)
  static void OnLostDevice();
  static void OnResetDevice();
};

class OrviLine2D {
  ORVI_KIND_COMMON(CLine2DManager)
  static void OnLostDevice();
  static void OnResetDevice();
  static void SetScaling(bool enable, float centerX, float centerY, float scale);
  static void SetPerspective(bool enable, float centerX, float centerY, float depth);
};

class OrviLine3D {
  ORVI_KIND_COMMON(CLine3DManager)
  static void OnLostDevice();
  static void OnResetDevice();
};

class OrviPrimitive2D {
  ORVI_KIND_COMMON(CPrimitive2DManager)
  static void OnLostDevice();
  static void OnResetDevice();
  static void SetScaling(bool enable, float centerX, float centerY, float scale);
  static void SetPerspective(bool enable, float centerX, float centerY, float depth);
};

class OrviPrimitive3D {
  ORVI_KIND_COMMON(CPrimitive3DManager)
  static void OnLostDevice();
  static void OnResetDevice();
};

// The per-sprite calls take a plain sprite pointer and do nothing, or give false, when it is null.
class OrviSprite2D {
  ORVI_KIND_COMMON(CSprite2DManager)
  static void OnLostDevice();
  static void OnResetDevice();
  // sorted is passed unchanged to the manager.
  static CSprite2D* Create(std::uint32_t count, std::uint32_t formatIndex, bool sorted);
  static void Release(CSprite2D* sprite);
  static void SetScaling(bool enable, float centerX, float centerY, float scale);
  static void SetPerspective(bool enable, float centerX, float centerY, float depth);
  static void AttachTexture(CSprite2D* sprite, std::uint32_t stage, CTexture* texture);
  static void ClearBuffer(CSprite2D* sprite);
  // Gives false for a null sprite.
  static bool DrawRect(CSprite2D* sprite, const RectF* dest, float z, const RectF* sources, std::uint32_t color,
                       std::uint32_t textureCount);
  static bool DrawRectRotated(CSprite2D* sprite, const RectF* dest, float z, const RectF* sources,
                              std::uint32_t color, std::int32_t angle, std::uint32_t textureCount, float offsetX,
                              float offsetY);
  static void FlushBuffer(CSprite2D* sprite);
  static void Render(CSprite2D* sprite);
};

class OrviSprite3D {
  ORVI_KIND_COMMON(CSprite3DManager)
  static void OnLostDevice();
  static void OnResetDevice();
  static CSprite3D* Create(std::uint32_t count, std::uint32_t formatIndex);
};

// The font sprite kinds have only the lifecycle, with no loss handlers or drawing wrappers here.
class OrviFontSprite2D {
  ORVI_KIND_COMMON(CFontSprite2DManager)
};

class OrviFontSprite3D {
  ORVI_KIND_COMMON(CFontSprite3DManager)
};

#undef ORVI_KIND_COMMON
