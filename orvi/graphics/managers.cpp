// Factories of the per-kind managers and the font stack.
#include "orvi/graphics/managers.h"

#include <cstdio>
#include <new>

#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/line_point_2d.h"
#include "orvi/graphics/line_point_3d.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/texture.h"

namespace {

// Logged factory: name in blue, set-up, then "Success!" or "Failed!".
template <typename T, typename Setup>
T* Logged(CResourceManager* owner, const char* name, bool colon, Setup setup) {
  T* object = new (std::nothrow) T(owner);
  if (!object) return nullptr;
  OrviLog::PrintBlue("%s", name);
  if (colon) OrviLog::Print(" : ");
  if (!setup(object)) {
    OrviLog::PrintRed("Failed!");
    OrviLog::PrintLineBreak();
    object->Release();
    return nullptr;
  }
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return object;
}

// Named factory: set-up, then the name formatted from size and format.
template <typename Setup>
CTexture* Named(CResourceManager* owner, const char* format, Setup setup) {
  CTexture* t = new (std::nothrow) CTexture(owner);
  if (!t) return nullptr;
  if (!setup(t)) {
    t->Release();
    return nullptr;
  }
  if (format) {
    char name[CRefObject::kNameSize];
    std::snprintf(name, sizeof name, format, static_cast<int>(t->GetImageWidth()),
                  static_cast<int>(t->GetImageHeight()), Orvi3D::GetFormatName(t->GetFormat(), nullptr));
    t->SetName(name);
  }
  return t;
}

}  // namespace

// ---- textures ---------------------------------------------------------------------

CTexture* CTextureManager::FindByName(const char* name) {
  if (!name || !name[0]) return nullptr;
  for (CRefObject* m = CObjectList::GetTop(); m; m = GetNext(m))
    if (OrviSameTextNoCase(m->GetName(), name)) return static_cast<CTexture*>(m);
  return nullptr;
}

CTexture* CTextureManager::CreateOffscreen(std::int32_t width, std::int32_t height, FormatKind kind) {
  return Named(this, "OFFSCREEN [%dx%d] %s", [&](CTexture* t) { return t->Create(width, height, kind); });
}

CTexture* CTextureManager::CreateOffscreenEx(std::int32_t width, std::int32_t height, std::uint32_t levels,
                                             std::uint32_t usage, D3DFORMAT format, D3DPOOL pool) {
  return Named(this, "OFFSCREEN_EX [%dx%d] %s",
               [&](CTexture* t) { return t->CreateEx(width, height, levels, usage, format, pool); });
}

CTexture* CTextureManager::CreateRenderTarget(std::int32_t width, std::int32_t height, FormatKind kind) {
  return Named(this, "RENDER_TARGET [%dx%d] %s",
               [&](CTexture* t) { return t->CreateRenderTarget(width, height, kind); });
}

CTexture* CTextureManager::CreateRenderTargetLike(CTexture* other) {
  return Named(this, "RENDER_TARGET [%dx%d] %s", [&](CTexture* t) { return t->CreateRenderTargetLike(other); });
}

CTexture* CTextureManager::CreateFromMemory(const void* data, std::uint32_t size, FormatKind kind,
                                            std::uint32_t colorKey) {
  return Named(this, nullptr, [&](CTexture* t) { return t->CreateFromMemory(data, size, kind, colorKey); });
}

CTexture* CTextureManager::CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  char resolved[260] = {};
  if (!path || !OrviFileSystem::ResolvePath(resolved, path)) return nullptr;
  resolved[sizeof resolved - 1] = 0;
  if (CTexture* found = FindByName(resolved)) {
    found->AddRef();
    return found;
  }
  CTexture* t = new (std::nothrow) CTexture(this);
  if (!t) return nullptr;
  if (!t->CreateFromFile(path, kind, colorKey)) {
    t->Release();
    return nullptr;
  }
  t->SetName(resolved);
  return t;
}

CTexture* CTextureManager::CreateFromOAG(const char* archive, const char* member, FormatKind kind) {
  char resolved[260] = {};
  if (!archive || !member || !OrviFileSystem::ResolvePath(resolved, archive)) return nullptr;
  resolved[sizeof resolved - 1] = 0;
  char name[CRefObject::kNameSize];
  int n = std::snprintf(name, sizeof name, "%s[%s]", resolved, member);
  // A name that does not fit is never shared: its cut form could match
  // another archive member's.
  bool shareable = n > 0 && static_cast<std::size_t>(n) < sizeof name;
  if (shareable) {
    if (CTexture* found = FindByName(name)) {
      found->AddRef();
      return found;
    }
  }
  CTexture* t = new (std::nothrow) CTexture(this);
  if (!t) return nullptr;
  if (!t->CreateFromOAG(resolved, member, kind)) {
    t->Release();
    return nullptr;
  }
  if (shareable) t->SetName(name);
  return t;
}

// ---- 2D drawables ----------------------------------------------------------------

CSprite2D* CSprite2DManager::Create(std::uint32_t count, std::uint32_t formatIndex, bool sorted) {
  return Logged<CSprite2D>(this, "CSprite2D::Create", false,
                           [&](CSprite2D* s) { return s->Setup(count, formatIndex, sorted); });
}

CPrimitive2D* CPrimitive2DManager::Create(std::uint32_t count, std::uint32_t formatIndex, bool sorted) {
  return Logged<CPrimitive2D>(this, "CPrimitive2D::Create", false,
                              [&](CPrimitive2D* p) { return p->Setup(count, formatIndex, sorted); });
}

CLine2D* CLine2DManager::Create(std::uint32_t count) {
  return Logged<CLine2D>(this, "CLine2D::Create", false, [&](CLine2D* l) { return l->Setup(count); });
}

CPoint2D* CPoint2DManager::Create(std::uint32_t count) {
  return Logged<CPoint2D>(this, "CPoint2D::Create", false, [&](CPoint2D* p) { return p->Setup(count); });
}

// ---- 3D drawables ----------------------------------------------------------------

CSprite3D* CSprite3DManager::Create(std::uint32_t count, std::uint32_t formatIndex) {
  return Logged<CSprite3D>(this, "CSprite3D::Create", false,
                           [&](CSprite3D* s) { return s->Setup(count, formatIndex); });
}

CPrimitive3D* CPrimitive3DManager::Create(std::uint32_t count, std::uint32_t formatIndex) {
  return Logged<CPrimitive3D>(this, "CPrimitive3D::Create", false,
                              [&](CPrimitive3D* p) { return p->Setup(count, formatIndex); });
}

CLine3D* CLine3DManager::Create(std::uint32_t count) {
  return Logged<CLine3D>(this, "CLine3D::Create", false, [&](CLine3D* l) { return l->Setup(count); });
}

CPoint3D* CPoint3DManager::Create(std::uint32_t count) {
  return Logged<CPoint3D>(this, "CPoint3D::Create", false, [&](CPoint3D* p) { return p->Setup(count); });
}

// ---- fonts ------------------------------------------------------------------------

CFontManager::CFontManager(IDirect3DDevice9* device, std::int32_t capacity)
    : CResourceManager(device), capacity_(capacity > 0 ? capacity : 0) {
  stack_ = new CFont*[static_cast<std::size_t>(capacity_) + 1]();
}

CFontManager::~CFontManager() {
  for (std::int32_t i = 0; i < capacity_; ++i) {
    if (stack_[i]) {
      if (i <= top_) stack_[i]->EndDraw();
      stack_[i]->Release();
      stack_[i] = nullptr;
    }
  }
  delete[] stack_;
  stack_ = nullptr;
}

CFont* CFontManager::Create(const char* face, std::int32_t size, bool italic, bool bold) {
  return Logged<CFont>(this, "CFont::Create", true,
                       [&](CFont* f) { return f->Setup(face, size, italic ? 1 : 0, bold ? 1 : 0); });
}

void CFontManager::Push(CFont* font, bool flag) {
  if (!font || top_ + 1 >= capacity_) return;
  font->AddRef();
  stack_[++top_] = font;
  font->BeginDraw(flag ? 1 : 0);
}

void CFontManager::Pop() {
  if (top_ < 0) return;
  CFont* f = stack_[top_];
  stack_[top_] = nullptr;
  --top_;
  if (f) {
    // The same font lower on the stack keeps drawing.
    bool stillPushed = false;
    for (std::int32_t i = 0; i <= top_; ++i) stillPushed |= stack_[i] == f;
    if (!stillPushed) f->EndDraw();
    f->Release();
  }
}

void CFontManager::DrawCharacter(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code) {
  if (CFont* f = GetTopFont()) f->DrawCharacter(x, y, color, code);
}

void CFontManager::DrawCharacterAlt(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code) {
  if (CFont* f = GetTopFont()) f->DrawCharacterGray(x, y, color, code);
}

std::int32_t CFontManager::DrawText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  CFont* f = GetTopFont();
  return f ? f->DrawText(x, y, color, text) : 0;
}

std::int32_t CFontManager::DrawTextAlt(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  CFont* f = GetTopFont();
  return f ? f->DrawTextGray(x, y, color, text) : 0;
}

std::int32_t CFontManager::DrawTextEx(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  CFont* f = GetTopFont();
  return f ? f->DrawTextEx(x, y, color, text) : 0;
}

std::int32_t CFontManager::DrawTextExAlt(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  CFont* f = GetTopFont();
  return f ? f->DrawTextExGray(x, y, color, text) : 0;
}
