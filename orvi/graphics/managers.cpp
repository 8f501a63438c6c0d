// Factories of the per-kind managers and the font stack.
#include "orvi/graphics/managers.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "orvi/core/file_system.h"
#include "orvi/core/log.h"
#include "orvi/core/memory.h"
#include "orvi/core/sjis.h"
#include "orvi/graphics/font.h"
#include "orvi/graphics/font_sprite.h"
#include "orvi/graphics/line_point_2d.h"
#include "orvi/graphics/line_point_3d.h"
#include "orvi/graphics/sheet.h"
#include "orvi/graphics/surface.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/texture.h"

namespace {

// Logged factory: name in blue, set-up, then "Success!" or "Failed!".
template <typename T, typename Setup>
T* Logged(CResourceManager* owner, const char* name, bool colon, Setup setup) {
  // The object is allocated without throwing, so an allocation failure returns null before
  // anything is logged.
  T* object = new (std::nothrow) T(owner);
  if (!object) return nullptr;
  OrviLog::PrintBlue("%s", name);
  // Only the font factory asks for " : ", which sits between the name and whatever the set-up
  // logs.
  if (colon) OrviLog::Print(" : ");
  if (!setup(object)) {
    OrviLog::PrintRed("Failed!");
    OrviLog::PrintLineBreak();
    // A failed set-up ends in Release rather than delete, so the object's own reference handling
    // destroys it.
    object->Release();
    return nullptr;
  }
  OrviLog::PrintGreen("Success!");
  OrviLog::PrintLineBreak();
  return object;
}

// Named factory: set-up, then the name formatted from size and format.
template <typename T, typename Setup>
T* Named(CResourceManager* owner, const char* format, Setup setup, bool imageSize = true) {
  T* t = new (std::nothrow) T(owner);
  if (!t) return nullptr;
  // The name is formatted only after set-up succeeds, because the width, height and format come
  // from the created object.
  if (!setup(t)) {
    t->Release();
    return nullptr;
  }
  if (format) {
    char name[CRefObject::kNameSize];
    // imageSize picks the GetImageWidth/GetImageHeight pair; surfaces pass false and use
    // GetWidth/GetHeight. snprintf cuts a name longer than kNameSize.
    std::uint32_t w = imageSize ? t->GetImageWidth() : t->GetWidth();
    std::uint32_t h = imageSize ? t->GetImageHeight() : t->GetHeight();
    std::snprintf(name, sizeof name, format, static_cast<int>(w), static_cast<int>(h),
                  Orvi3D::GetFormatName(t->GetFormat(), nullptr));
    t->SetName(name);
  }
  return t;
}

// The name an archive member is shared under; false when it does not fit
// (such a member is never shared: its cut form could match another's).
// The one spelling of a resolved path that names its file, for the stores
// that share file-backed objects: separators as '\\', no empty or "." parts,
// and ".." taking away the part before it, as the system's full path names
// do. ("x\\.\\\\t.png" and "x\\t.png" are one file, so one texture.) The second
// byte of a double-byte character is never taken for a separator.
void CanonicalPath(char (&path)[260]) {
  std::vector<std::string_view> parts;
  std::string_view head;  // a drive ("C:") and the root, kept as they are
  const char* p = path;
  // A leading "X:" is taken as a drive.
  if (p[0] && p[1] == ':') p += 2;
  // A path is rooted when a separator follows the drive, or starts it when there is no drive.
  const bool rooted = *p == '\\' || *p == '/';
  // The head holds just the drive. The root separator is written back as '\\' at the output step.
  head = std::string_view(path, static_cast<std::size_t>(p - path));
  const char* start = p;
  for (;; ++p) {
    const bool end = *p == 0;
    if (end || *p == '\\' || *p == '/') {
      const std::string_view part(start, static_cast<std::size_t>(p - start));
      // ".." removes the part before it when there is one. Otherwise it is dropped in a rooted
      // path and kept in a relative one. For example, "a\\..\\..\\b" becomes "..\\b" and "\\..\\b"
      // becomes "\\b".
      if (part == "..") {
        if (!parts.empty() && parts.back() != "..")
          parts.pop_back();
        else if (!rooted)
          parts.push_back(part);
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      if (end) break;
      start = p + 1;
      continue;
    }
    // A lead byte steps over its trail byte as well, so a trail byte equal to '\\' or '/' never
    // splits a part.
    if (OrviSjis::IsLeadByte(static_cast<unsigned char>(*p)) && p[1]) ++p;
  }
  std::string out(head);
  if (rooted) out += '\\';
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  // (never longer than what it came from)
  std::memcpy(path, out.c_str(), out.size() + 1);
}

// This builds "resolved[member]". It returns true only when snprintf wrote the whole name, that
// is, when the full length is below kNameSize.
bool MemberName(char (&name)[CRefObject::kNameSize], const char* resolved, const char* member) {
  int n = std::snprintf(name, sizeof name, "%s[%s]", resolved, member);
  return n > 0 && static_cast<std::size_t>(n) < sizeof name;
}

}  // namespace

// ---- textures ---------------------------------------------------------------------

CTexture* CTextureManager::FindByName(const char* name) {
  // This returns the first case-insensitive match. Unnamed objects never match, because an empty
  // name is refused first.
  if (!name || !name[0]) return nullptr;
  for (CRefObject* m = CObjectList::GetTop(); m; m = GetNext(m))
    if (OrviSameTextNoCase(m->GetName(), name)) return static_cast<CTexture*>(m);
  return nullptr;
}

CTexture* CTextureManager::CreateOffscreen(std::int32_t width, std::int32_t height, FormatKind kind) {
  return Named<CTexture>(this, "OFFSCREEN [%dx%d] %s", [&](CTexture* t) { return t->Create(width, height, kind); });
}

CTexture* CTextureManager::CreateOffscreenEx(std::int32_t width, std::int32_t height, std::uint32_t levels,
                                             std::uint32_t usage, D3DFORMAT format, D3DPOOL pool) {
  return Named<CTexture>(this, "OFFSCREEN_EX [%dx%d] %s",
               [&](CTexture* t) { return t->CreateEx(width, height, levels, usage, format, pool); });
}

CTexture* CTextureManager::CreateRenderTarget(std::int32_t width, std::int32_t height, FormatKind kind) {
  return Named<CTexture>(this, "RENDER_TARGET [%dx%d] %s",
               [&](CTexture* t) { return t->CreateRenderTarget(width, height, kind); });
}

CTexture* CTextureManager::CreateRenderTargetLike(CTexture* other) {
  return Named<CTexture>(this, "RENDER_TARGET [%dx%d] %s", [&](CTexture* t) { return t->CreateRenderTargetLike(other); });
}

CTexture* CTextureManager::CreateFromMemory(const void* data, std::uint32_t size, FormatKind kind,
                                            std::uint32_t colorKey) {
  // With a null format, textures made from memory stay unnamed, so FindByName never finds or
  // shares them.
  return Named<CTexture>(this, nullptr, [&](CTexture* t) { return t->CreateFromMemory(data, size, kind, colorKey); });
}

CTexture* CTextureManager::CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  char resolved[260] = {};
  if (!path || !OrviFileSystem::ResolvePath(resolved, path)) return nullptr;
  // The last byte is forced to a terminator before the path is canonicalised.
  resolved[sizeof resolved - 1] = 0;
  CanonicalPath(resolved);
  // A shared texture gets a reference for this caller, since this FindByName adds none.
  if (CTexture* found = FindByName(resolved)) {
    found->AddRef();
    return found;
  }
  CTexture* t = new (std::nothrow) CTexture(this);
  if (!t) return nullptr;
  // The texture is loaded from the path as given. The canonical resolved form is used only as its
  // name.
  if (!t->CreateFromFile(path, kind, colorKey)) {
    t->Release();
    return nullptr;
  }
  // The name is set only after a successful load, so a failed load can never be found by name.
  t->SetName(resolved);
  return t;
}

CTexture* CTextureManager::CreateFromOAG(const char* archive, const char* member, FormatKind kind) {
  char resolved[260] = {};
  // The archive path is resolved but not canonicalised, so two spellings of one archive make
  // separate textures.
  if (!archive || !member || !OrviFileSystem::ResolvePath(resolved, archive)) return nullptr;
  resolved[sizeof resolved - 1] = 0;
  char name[CRefObject::kNameSize];
  bool shareable = MemberName(name, resolved, member);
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
  // An unshareable member stays unnamed, so later loads of it never find it.
  if (shareable) t->SetName(name);
  return t;
}

// ---- surfaces ---------------------------------------------------------------------

CSurface* CSurfaceManager::CreateOffscreen(std::uint32_t width, std::uint32_t height, FormatKind kind) {
  return Named<CSurface>(
      this, "OFFSCREEN [%dx%d] %s", [&](CSurface* s) { return s->Create(width, height, kind); }, false);
}

CSurface* CSurfaceManager::CreateRenderTarget(std::uint32_t width, std::uint32_t height, FormatKind kind) {
  return Named<CSurface>(
      this, "RENDER_TARGET [%dx%d] %s", [&](CSurface* s) { return s->CreateRenderTarget(width, height, kind); },
      false);
}

CSurface* CSurfaceManager::CreateDepthStencil(std::uint32_t width, std::uint32_t height, FormatKind kind) {
  return Named<CSurface>(
      this, "DEPTH_STENCIL [%dx%d] %s", [&](CSurface* s) { return s->CreateDepthStencil(width, height, kind); },
      false);
}

CSurface* CSurfaceManager::CreateFromFile(const char* path, FormatKind kind) {
  char resolved[260] = {};
  if (!path || !OrviFileSystem::ResolvePath(resolved, path)) return nullptr;
  resolved[sizeof resolved - 1] = 0;
  // Surfaces are never looked up, so every call loads a new surface even when the names match.
  CSurface* s = new (std::nothrow) CSurface(this);
  if (!s) return nullptr;
  if (!s->CreateFromFile(resolved, kind)) {
    s->Release();
    return nullptr;
  }
  s->SetName(resolved);
  return s;
}

// ---- sheets -----------------------------------------------------------------------

CSheet* CSheetManager::FindByName(const char* name) {
  if (!name || !name[0]) return nullptr;
  for (CRefObject* m = CObjectList::GetTop(); m; m = GetNext(m)) {
    if (OrviSameTextNoCase(m->GetName(), name)) {
      // Unlike the texture lookup, this adds the caller's reference here, so the creators return a
      // found sheet as it is.
      m->AddRef();
      return static_cast<CSheet*>(m);
    }
  }
  return nullptr;
}

CSheet* CSheetManager::CreateFromFile(const char* path, FormatKind kind, std::uint32_t colorKey) {
  char resolved[260] = {};
  if (!path || !OrviFileSystem::ResolvePath(resolved, path)) return nullptr;
  resolved[sizeof resolved - 1] = 0;
  CanonicalPath(resolved);
  if (CSheet* found = FindByName(resolved)) return found;
  CSheet* s = new (std::nothrow) CSheet(this);
  if (!s) return nullptr;
  if (!s->CreateFromFile(path, kind, colorKey)) {
    s->Release();
    return nullptr;
  }
  s->SetName(resolved);
  return s;
}

CSheet* CSheetManager::CreateFromMemory(void* data, std::uint32_t size, FormatKind kind, std::uint32_t colorKey) {
  CSheet* s = new (std::nothrow) CSheet(this);
  if (!s) {
    // The data is freed here only because no sheet exists to take it. Once the sheet is built, its
    // own set-up and Release deal with the data.
    OrviMemory::Free(data);  // the data is the sheet's on every path
    return nullptr;
  }
  if (!s->CreateFromMemory(data, size, kind, colorKey)) {
    s->Release();
    return nullptr;
  }
  return s;
}

CSheet* CSheetManager::CreateFromOAG(const char* archive, const char* member, FormatKind kind) {
  char resolved[260] = {};
  if (!archive || !member || !OrviFileSystem::ResolvePath(resolved, archive)) return nullptr;
  resolved[sizeof resolved - 1] = 0;
  char name[CRefObject::kNameSize];
  bool shareable = MemberName(name, resolved, member);
  if (shareable) {
    if (CSheet* found = FindByName(name)) return found;
  }
  CSheet* s = new (std::nothrow) CSheet(this);
  if (!s) return nullptr;
  if (!s->CreateFromOAG(resolved, member, kind)) {
    s->Release();
    return nullptr;
  }
  if (shareable) s->SetName(name);
  return s;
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
  // CLine3D::Setup logs its own blue "CLine3D::Create" after the one logged here.
  return Logged<CLine3D>(this, "CLine3D::Create", false, [&](CLine3D* l) { return l->Setup(count); });
}

CPoint3D* CPoint3DManager::Create(std::uint32_t count) {
  // Setup is virtual, so CPoint3D's version runs and logs "CPoint3D::Create".
  return Logged<CPoint3D>(this, "CPoint3D::Create", false, [&](CPoint3D* p) { return p->Setup(count); });
}

// ---- font sprites -------------------------------------------------------------------

CFontSprite2D* CFontSprite2DManager::Create(const char* text, std::uint32_t count, CFont* font,
                                            std::uint8_t sorted, std::uint8_t grey) {
  return Logged<CFontSprite2D>(this, "CFontSprite2D::Create", false,
                               [&](CFontSprite2D* f) { return f->Setup(text, count, font, sorted, grey); });
}

CFontSprite2D* CFontSprite2DManager::CreateFromFile(const char* path, const char* names, std::uint32_t count,
                                                    std::uint8_t sorted, FormatKind kind) {
  return Logged<CFontSprite2D>(this, "CFontSprite2D::Create", false, [&](CFontSprite2D* f) {
    return f->SetupFromFile(path, names, count, sorted, kind);
  });
}

CFontSprite3D* CFontSprite3DManager::Create(const char* text, std::uint32_t count, CFont* font,
                                            std::uint8_t grey) {
  return Logged<CFontSprite3D>(this, "CFontSprite3D::Create", false,
                               [&](CFontSprite3D* f) { return f->Setup(text, count, font, grey); });
}

CFontSprite3D* CFontSprite3DManager::CreateFromFile(const char* path, const char* names, std::uint32_t count,
                                                    FormatKind kind) {
  return Logged<CFontSprite3D>(this, "CFontSprite3D::Create", false,
                               [&](CFontSprite3D* f) { return f->CreateFromFile(path, names, count, kind); });
}

// ---- fonts ------------------------------------------------------------------------

CFontManager::CFontManager(IDirect3DDevice9* device, std::int32_t capacity)
    : CResourceManager(device), capacity_(capacity > 0 ? capacity : 0) {
  // A negative capacity becomes 0. The array is null-initialised with capacity_ + 1 slots.
  stack_ = new CFont*[static_cast<std::size_t>(capacity_) + 1]();
}

CFontManager::~CFontManager() {
  for (std::int32_t i = 0; i < capacity_; ++i) {
    if (stack_[i]) {
      // A slot filled by Push is either at or below top_ or nulled by Pop. So this ends drawing
      // for every font still on the stack before releasing the stack's reference.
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
  // A push onto a full stack, or of a null font, is ignored: no reference is added and BeginDraw
  // is not called. Push fills indices 0 through capacity_ - 1.
  if (!font || top_ + 1 >= capacity_) return;
  font->AddRef();
  stack_[++top_] = font;
  // The same font may sit in several slots. Each push adds its own reference and calls BeginDraw
  // again.
  font->BeginDraw(flag ? 1 : 0);
}

void CFontManager::Pop() {
  if (top_ < 0) return;
  CFont* f = stack_[top_];
  // The slot is cleared and top_ lowered before the scan, so the scan sees only the fonts below
  // the popped one.
  stack_[top_] = nullptr;
  --top_;
  if (f) {
    // The same font lower on the stack keeps drawing.
    bool stillPushed = false;
    for (std::int32_t i = 0; i <= top_; ++i) stillPushed |= stack_[i] == f;
    if (!stillPushed) f->EndDraw();
    // This Release balances the AddRef from Push.
    f->Release();
  }
}

void CFontManager::DrawCharacter(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code) {
  // With an empty stack, nothing is drawn.
  if (CFont* f = GetTopFont()) f->DrawCharacter(x, y, color, code);
}

void CFontManager::DrawCharacterAlt(std::int32_t x, std::int32_t y, std::uint32_t color, std::uint32_t code) {
  if (CFont* f = GetTopFont()) f->DrawCharacterGray(x, y, color, code);
}

std::int32_t CFontManager::DrawText(std::int32_t x, std::int32_t y, std::uint32_t color, const char* text) {
  CFont* f = GetTopFont();
  // With an empty stack, nothing is drawn and 0 is returned. The Alt and ExAlt versions send the
  // text to the font's Gray variants in the same way.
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
