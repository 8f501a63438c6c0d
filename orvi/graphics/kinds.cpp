// The flat per-kind interfaces.
#include "orvi/graphics/kinds.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "orvi/core/lock.h"
#include "orvi/core/pending_services.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/texture.h"

namespace {

// Holds the state of one kind: the manager and its lock. Each class gets exactly one instance, a
// function-local static returned by its State() function, so it is built on first use by any of
// the kind's calls.
template <typename Manager>
struct Kind {
  // Null before Initialize succeeds and again after Finalize. Every wrapper tests it before
  // forwarding. Initialize returns true without making a second manager while it is set, and
  // returns false without touching it when the start-up trace step refuses.
  Manager* manager = nullptr;
  // Only Finalize, device loss and reset, and the create and release wrappers take this lock. This
  // keeps the manager from being deleted while one of those calls is using it. Calls such as
  // AddRef, Push, SetScaling and the draw wrappers call in without it.
  CLock lock;
};

}  // namespace

// Initialize / Finalize / GetManager / Lock of one kind. Initialize and
// Finalize report to the start-up trace, which the frame's tests read.
#define ORVI_KIND_BASICS(Class, Manager, ...)                                 \
  namespace {                                                                 \
  Kind<Manager>& Class##State() {                                             \
    static Kind<Manager> kind;                                                \
    return kind;                                                              \
  }                                                                           \
  }                                                                           \
  bool Class::Initialize() {                                                  \
    if (!orvi::pending::Step(#Class "::Initialize")) return false;            \
    Kind<Manager>& k = Class##State();                                        \
    if (k.manager) return true;                                               \
    k.manager = new (std::nothrow) Manager(Orvi3D::GetDevice() __VA_ARGS__);  \
    return k.manager != nullptr;                                              \
  }                                                                           \
  void Class::Finalize() {                                                    \
    if (!orvi::pending::Step(#Class "::Finalize")) return;                    \
    Kind<Manager>& k = Class##State();                                        \
    CLockScope scope(k.lock);                                                 \
    delete k.manager;                                                         \
    k.manager = nullptr;                                                      \
  }                                                                           \
  Manager* Class::GetManager() { return Class##State().manager; }             \
  CLock& Class::Lock() { return Class##State().lock; }

// Forwards device loss and restore to the manager under the kind's lock, and does nothing when
// there is no manager. It is instantiated only for kinds whose class declares these two methods.
#define ORVI_KIND_LOSS(Class)                         \
  void Class::OnLostDevice() {                        \
    CLockScope scope(Lock());                         \
    if (GetManager()) GetManager()->OnLostDevice();   \
  }                                                   \
  void Class::OnResetDevice() {                       \
    CLockScope scope(Lock());                         \
    if (GetManager()) GetManager()->OnResetDevice();  \
  }

// Forwards screen scaling and perspective to the manager without taking the lock. It does nothing
// before Initialize or after Finalize.
#define ORVI_KIND_2D(Class)                                                            \
  void Class::SetScaling(bool enable, float centerX, float centerY, float scale) {     \
    if (GetManager()) GetManager()->SetScaling(enable, centerX, centerY, scale);       \
  }                                                                                    \
  void Class::SetPerspective(bool enable, float centerX, float centerY, float depth) { \
    if (GetManager()) GetManager()->SetPerspective(enable, centerX, centerY, depth);   \
  }

// Anything after the manager name is pasted right after the device in the constructor call, so it
// must begin with a comma. The font line's empty argument before kStackSize yields
// CFontManager(device, kStackSize); every other kind gets Manager(device). The sheet, font and
// both font sprite kinds get no loss handlers. Only the 2D point, line, primitive and sprite kinds
// get scaling and perspective.
ORVI_KIND_BASICS(OrviSurface, CSurfaceManager)
ORVI_KIND_LOSS(OrviSurface)
ORVI_KIND_BASICS(OrviTexture, CTextureManager)
ORVI_KIND_LOSS(OrviTexture)
ORVI_KIND_BASICS(OrviSheet, CSheetManager)
ORVI_KIND_BASICS(OrviFont, CFontManager, , OrviFont::kStackSize)
ORVI_KIND_BASICS(OrviPoint2D, CPoint2DManager)
ORVI_KIND_LOSS(OrviPoint2D)
ORVI_KIND_2D(OrviPoint2D)
ORVI_KIND_BASICS(OrviPoint3D, CPoint3DManager)
ORVI_KIND_LOSS(OrviPoint3D)
ORVI_KIND_BASICS(OrviLine2D, CLine2DManager)
ORVI_KIND_LOSS(OrviLine2D)
ORVI_KIND_2D(OrviLine2D)
ORVI_KIND_BASICS(OrviLine3D, CLine3DManager)
ORVI_KIND_LOSS(OrviLine3D)
ORVI_KIND_BASICS(OrviPrimitive2D, CPrimitive2DManager)
ORVI_KIND_LOSS(OrviPrimitive2D)
ORVI_KIND_2D(OrviPrimitive2D)
ORVI_KIND_BASICS(OrviPrimitive3D, CPrimitive3DManager)
ORVI_KIND_LOSS(OrviPrimitive3D)
ORVI_KIND_BASICS(OrviSprite2D, CSprite2DManager)
ORVI_KIND_LOSS(OrviSprite2D)
ORVI_KIND_2D(OrviSprite2D)
ORVI_KIND_BASICS(OrviSprite3D, CSprite3DManager)
ORVI_KIND_LOSS(OrviSprite3D)
ORVI_KIND_BASICS(OrviFontSprite2D, CFontSprite2DManager)
ORVI_KIND_BASICS(OrviFontSprite3D, CFontSprite3DManager)

// ---- textures ------------------------------------------------------------------------

CTexture* OrviTexture::Create(std::int32_t width, std::int32_t height, FormatKind kind) {
  // The lock is held across creation so Finalize cannot delete the manager midway. The result is
  // null when there is no manager.
  CLockScope scope(Lock());
  return GetManager() ? GetManager()->CreateOffscreen(width, height, kind) : nullptr;
}

// The colour key and format are passed through unchanged. The result is null when there is no
// manager.
CTexture* OrviTexture::CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  CLockScope scope(Lock());
  return GetManager() ? GetManager()->CreateFromFile(path, kind, colorKey) : nullptr;
}

// Loads the named member of an OAG archive. The result is null when there is no manager.
CTexture* OrviTexture::CreateFromOAG(const char* archive, const char* member, FormatKind kind) {
  CLockScope scope(Lock());
  return GetManager() ? GetManager()->CreateFromOAG(archive, member, kind) : nullptr;
}

void OrviTexture::Release(CTexture* texture) {
  // Releases under the kind's lock so the release does not interleave with creation or manager
  // teardown. A null texture is ignored.
  CLockScope scope(Lock());
  if (texture) texture->Release();
}

void OrviTexture::AddRef(CTexture* texture) {
  // Takes no lock and ignores a null texture.
  if (texture) texture->AddRef();
}

void OrviTexture::SetTexelOffset(float offset) {
  if (GetManager()) GetManager()->SetTexelOffset(offset);
}

// Gives 0 when there is no manager, not the last value set.
float OrviTexture::GetTexelOffset() { return GetManager() ? GetManager()->GetTexelOffset() : 0.0f; }

// Both conversions are done by the texture itself and give 0 for a null texture.
float OrviTexture::PixelToTexelU(CTexture* texture, float x) { return texture ? texture->PixelToTexelU(x) : 0.0f; }

float OrviTexture::PixelToTexelV(CTexture* texture, float y) { return texture ? texture->PixelToTexelV(y) : 0.0f; }

// ---- fonts ------------------------------------------------------------------------------

CFont* OrviFont::Create(const char* face, std::int32_t size, bool italic, bool bold) {
  CLockScope scope(Lock());
  // Face, size and style go to the manager under the lock. The result is null when there is no
  // manager.
  return GetManager() ? GetManager()->Create(face, size, italic, bold) : nullptr;
}

void OrviFont::Release(CFont* font) {
  CLockScope scope(Lock());
  if (font) font->Release();
}

void OrviFont::Push(CFont* font, bool flag) {
  // A null font is ignored, so a failed Create cannot push an empty entry onto the manager's
  // stack.
  if (font && GetManager()) GetManager()->Push(font, flag);
}

void OrviFont::Pop() {
  if (GetManager()) GetManager()->Pop();
}

std::int32_t OrviFont::DrawFormattedText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* format,
                                         ...) {
  // The fixed 1024-byte buffer lives on the stack. For example, a 1500-character result keeps its
  // first 1023 characters plus the terminator.
  char text[1024];
  // Zeroing the buffer first means a null format draws an empty string.
  std::memset(text, 0, sizeof text);
  if (format) {
    va_list args;
    va_start(args, format);
    // vsnprintf never writes past the buffer and always terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  // The advance comes from the manager, and is 0 when there is no manager.
  return GetManager() ? GetManager()->DrawText(x, y, color, text) : 0;
}

// ---- 2D sprites ---------------------------------------------------------------------------

CSprite2D* OrviSprite2D::Create(std::uint32_t count, std::uint32_t formatIndex, bool sorted) {
  // The sorted flag and vertex format index go straight to the manager under the lock.
  CLockScope scope(Lock());
  return GetManager() ? GetManager()->Create(count, formatIndex, sorted) : nullptr;
}

void OrviSprite2D::Release(CSprite2D* sprite) {
  CLockScope scope(Lock());
  // A null sprite is ignored.
  if (sprite) sprite->Release();
}

void OrviSprite2D::AttachTexture(CSprite2D* sprite, std::uint32_t stage, CTexture* texture) {
  // The texture is attached to the given stage. A null sprite is ignored.
  if (sprite) sprite->AttachTexture(stage, texture);
}

void OrviSprite2D::ClearBuffer(CSprite2D* sprite) {
  if (sprite) sprite->ClearBuffer();
}

bool OrviSprite2D::DrawRect(CSprite2D* sprite, const RectF* dest, float z, const RectF* sources,
                            std::uint32_t color, std::uint32_t textureCount) {
  // Gives false for a null sprite, otherwise whatever the sprite's own DrawRect reports.
  // textureCount says how many source rectangles the sources array holds.
  return sprite ? sprite->DrawRect(dest, z, sources, color, textureCount) : false;
}

bool OrviSprite2D::DrawRectRotated(CSprite2D* sprite, const RectF* dest, float z, const RectF* sources,
                                   std::uint32_t color, std::int32_t angle, std::uint32_t textureCount,
                                   float offsetX, float offsetY) {
  // The angle and the offsets are passed unchanged to the sprite. Gives false for a null sprite.
  return sprite ? sprite->DrawRectRotated(dest, z, sources, color, angle, textureCount, offsetX, offsetY) : false;
}

void OrviSprite2D::FlushBuffer(CSprite2D* sprite) {
  // Copies the sprite's pushed quads to its device buffer; Render then draws them, so this call
  // goes between drawing and Render.
  if (sprite) sprite->FlushBuffer();
}

void OrviSprite2D::Render(CSprite2D* sprite) {
  if (sprite) sprite->Render();
}

// ---- 3D sprites ---------------------------------------------------------------------------

CSprite3D* OrviSprite3D::Create(std::uint32_t count, std::uint32_t formatIndex) {
  CLockScope scope(Lock());
  // Mirrors the 2D Create without the sorted flag.
  return GetManager() ? GetManager()->Create(count, formatIndex) : nullptr;
}
