// Reference counting, pixel storage and the resource objects of the device.
#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "d3d9/device.h"
#include "gdi/dc.h"

namespace platform::d3d9 {

// ---- Image -------------------------------------------------------------------------
__attribute__((weak)) void* AllocateZeroedPixels(std::size_t n) { return std::calloc(n, 1); }

bool PixelStore::CopyFrom(const PixelStore& other) {
  if (other.size_ != size_) return false;
  if (size_ != 0 && other.ptr_ != ptr_) std::memcpy(ptr_, other.ptr_, size_);
  return true;
}

// Gives the byte size of a w×h×d image, or 0 for an unknown format, any zero size, a size over
// 16384×16384×2048, or a total over 2^31 bytes; every caller treats 0 as a refusal.
std::size_t Image::Bytes(D3DFORMAT fmt, unsigned w, unsigned h, unsigned d) {
  if (!FindFormat(fmt) || w == 0 || h == 0 || d == 0 || w > 16384 || h > 16384 || d > 2048) return 0;
  // Each row is padded up to a multiple of 4 bytes, so a row of 15 bytes takes 16 and a row of 16
  // stays 16.
  const std::size_t p = (RowBytes(fmt, w) + 3) & ~static_cast<std::size_t>(3);
  const std::size_t total = p * ByteRows(fmt, h) * d;
  return total > (std::size_t(1) << 31) ? 0 : total;
}

// On failure no field changes. On success the pixels either live in caller storage (a level inside
// its texture's chain) or in a buffer the image owns.
bool Image::Allocate(D3DFORMAT fmt, unsigned w, unsigned h, unsigned d, std::uint8_t* storage) {
  const std::size_t total = Bytes(fmt, w, h, d);
  if (total == 0) return false;
  format = fmt, width = w, height = h, depth = d;
  pitch = (RowBytes(fmt, w) + 3) & ~static_cast<std::size_t>(3);
  slicePitch = pitch * ByteRows(fmt, h);
  if (storage) bits.Borrow(storage, total);
  else bits.Own(total);
  // A new version invalidates any decoded ARGB copy. Setting zeroVersion to it records that every
  // pixel is still zero bytes at this version.
  ++version;
  zeroVersion = version;
  // An empty written rectangle: nothing has been written since the pixels were zero.
  dirtyLeft = dirtyTop = dirtyRight = dirtyBottom = 0;
  return true;
}

// Gives the pixels as one ARGB value per texel. Formats already laid out as ARGB return the pixel
// bytes themselves. Otherwise it returns a cached copy, rebuilt only when the cache's version
// differs from the image's version.
const std::uint32_t* Image::Argb() const {
  if (DirectArgb()) return reinterpret_cast<const std::uint32_t*>(bits.data());
  if (argbVersion == version && argb.size() == static_cast<std::size_t>(width) * height * depth) return argb.data();
  // While the pixels are known to be zero except for the written rectangle, the copy is a fill
  // plus one rectangle decode. Block formats always take the full decode below.
  if (zeroVersion == version && !IsBlockFormat(format)) {
    // Zero bytes decode alike everywhere; only the rectangle written since
    // is decoded from the pixels.
    const std::uint8_t zero[16] = {};  // one texel of the widest format
    std::uint32_t value = 0;
    DecodeRow(format, zero, &value, 1);
    argb.assign(static_cast<std::size_t>(width) * height * depth, value);
    // An empty written rectangle means the fill alone is the whole answer.
    if (dirtyTop < dirtyBottom && dirtyLeft < dirtyRight)
      DecodeRect(format, Row(dirtyTop) + static_cast<std::size_t>(dirtyLeft) * (FindFormat(format)->bits / 8), pitch,
                 argb.data() + static_cast<std::size_t>(dirtyTop) * width + dirtyLeft, width,
                 static_cast<int>(dirtyRight - dirtyLeft), static_cast<int>(dirtyBottom - dirtyTop));
    argbVersion = version;
    return argb.data();
  }
  // Full decode of each depth slice. Block formats are decoded a whole slice at a time; other
  // formats are decoded row by row.
  argb.resize(static_cast<std::size_t>(width) * height * depth);
  for (unsigned z = 0; z < depth; ++z) {
    std::uint32_t* out = argb.data() + static_cast<std::size_t>(z) * width * height;
    if (IsBlockFormat(format)) {
      DecodeBlocks(format, bits.data() + z * slicePitch, pitch, width, height, out, width);
    } else {
      for (unsigned y = 0; y < height; ++y)
        DecodeRow(format, Row(y, z), out + static_cast<std::size_t>(y) * width, static_cast<int>(width));
    }
  }
  argbVersion = version;
  return argb.data();
}

// Compares each row of the rectangle with a static zero buffer, 4096 bytes at a time. A row of
// 3000 texels at 4 bytes is 12000 bytes, checked as 4096, 4096 and 3808. Only byte-per-texel
// formats fit the bpp step used here.
bool Image::RectIsZero(unsigned left, unsigned top, unsigned right, unsigned bottom) const {
  const std::size_t bpp = FindFormat(format)->bits / 8;
  const std::size_t n = (right - left) * bpp;
  static const std::uint8_t kZeros[4096] = {};
  for (unsigned y = top; y < bottom; ++y) {
    const std::uint8_t* p = bits.data() + y * pitch + left * bpp;
    for (std::size_t i = 0; i < n; i += sizeof kZeros)
      if (std::memcmp(p + i, kZeros, std::min(n - i, sizeof kZeros)) != 0) return false;
  }
  return true;
}

// Records a write to a rectangle of slice 0 and keeps the ARGB cache valid where it cheaply can.
// Volumes, and empty or out-of-range rectangles, fall back to Touch.
void Image::TouchRect(unsigned left, unsigned top, unsigned right, unsigned bottom) {
  if (depth != 1 || left >= right || top >= bottom || right > width || bottom > height) {
    Touch();
    return;
  }
  // The cache counts as current only if it matched the version before this write and is a separate
  // buffer in a non-block format; then only the written rectangle needs decoding again.
  const bool current = argbVersion == version && !DirectArgb() && !IsBlockFormat(format) &&
                       argb.size() == static_cast<std::size_t>(width) * height;
  // The zero state is used only when there is no current cache to patch.
  const bool zeroAround = !current && zeroVersion == version;
  ++version;
  if (zeroAround) {
    // Still zero outside what was written: the written area grows, unless
    // what was written there is zero bytes too (a new texture cleared
    // through a lock of all of it).
    if (!IsBlockFormat(format) && RectIsZero(left, top, right, bottom)) {
      zeroVersion = version;
      return;
    }
    // The written rectangle grows to the bounding box of both. For example, (0,0,4,4) followed by
    // (8,8,12,12) becomes (0,0,12,12).
    if (dirtyLeft >= dirtyRight || dirtyTop >= dirtyBottom) {
      dirtyLeft = left, dirtyTop = top, dirtyRight = right, dirtyBottom = bottom;
    } else {
      dirtyLeft = std::min(dirtyLeft, left), dirtyTop = std::min(dirtyTop, top);
      dirtyRight = std::max(dirtyRight, right), dirtyBottom = std::max(dirtyBottom, bottom);
    }
    zeroVersion = version;
    return;
  }
  // With neither a current cache nor a zero state there is nothing to patch; the changed version
  // makes the next Argb do a full decode.
  if (!current) return;
  const int bpp = FindFormat(format)->bits / 8;
  DecodeRect(format, Row(top) + static_cast<std::size_t>(left) * bpp, pitch,
             argb.data() + static_cast<std::size_t>(top) * width + left, width, static_cast<int>(right - left),
             static_cast<int>(bottom - top));
  argbVersion = version;
}

// Decodes rectangle r of slice z into out, rows packed w apart. Block formats are read through the
// full ARGB copy; others are decoded straight from the pixels. r must lie inside the image.
void Image::ReadArgb(const RECT& r, std::uint32_t* out, unsigned z) const {
  int w = r.right - r.left;
  if (IsBlockFormat(format)) {
    const std::uint32_t* all = Argb() + static_cast<std::size_t>(z) * width * height;
    for (LONG y = r.top; y < r.bottom; ++y)
      std::memcpy(out + static_cast<std::size_t>(y - r.top) * w, all + static_cast<std::size_t>(y) * width + r.left,
                  static_cast<std::size_t>(w) * 4);
    return;
  }
  int bpp = FindFormat(format)->bits / 8;
  for (LONG y = r.top; y < r.bottom; ++y)
    DecodeRow(format, Row(static_cast<unsigned>(y), z) + static_cast<std::size_t>(r.left) * bpp,
              out + static_cast<std::size_t>(y - r.top) * w, w);
}

// Encodes rectangle r of slice z from in, rows w apart. For block formats the whole slice is
// decoded, patched and encoded again, since blocks span texels outside r.
void Image::WriteArgb(const RECT& r, const std::uint32_t* in, unsigned z) {
  int w = r.right - r.left;
  if (IsBlockFormat(format)) {
    // A private copy of the slice, because Touch below makes the cached copy belong to an old
    // version.
    std::vector<std::uint32_t> all(Argb() + static_cast<std::size_t>(z) * width * height,
                                   Argb() + static_cast<std::size_t>(z + 1) * width * height);
    for (LONG y = r.top; y < r.bottom; ++y)
      std::memcpy(all.data() + static_cast<std::size_t>(y) * width + r.left, in + static_cast<std::size_t>(y - r.top) * w,
                  static_cast<std::size_t>(w) * 4);
    EncodeBlocks(format, all.data(), width, width, height, bits.data() + z * slicePitch, pitch);
    Touch();
    return;
  }
  int bpp = FindFormat(format)->bits / 8;
  for (LONG y = r.top; y < r.bottom; ++y)
    EncodeRow(format, in + static_cast<std::size_t>(y - r.top) * w,
              Row(static_cast<unsigned>(y), z) + static_cast<std::size_t>(r.left) * bpp, w);
  Touch();
}

// ---- Object --------------------------------------------------------------------------
ULONG Object::DoAddRef() {
  if (container_) return container_->DoAddRef();
  if (ext_++ == 0 && deviceRef_ && device_) device_->AddRef();
  return static_cast<ULONG>(ext_);
}

ULONG Object::DoRelease() {
  if (container_) return container_->DoRelease();
  // Releasing an object with no external references changes nothing and returns 0.
  if (ext_ <= 0) return 0;
  int n = --ext_;
  if (n == 0) {
    // The device is read before MaybeDestroy may delete this object. It is released afterwards, so
    // the device outlives this object's teardown.
    Device* d = deviceRef_ ? device_ : nullptr;
    MaybeDestroy();
    if (d) d->Release();
  }
  return static_cast<ULONG>(n);
}

// Bindings are counted apart from external references; a bound object stays alive after its last
// Release.
void Object::Bind() {
  if (container_) return container_->Bind();
  ++bound_;
}

void Object::Unbind() {
  if (container_) return container_->Unbind();
  if (bound_ > 0 && --bound_ == 0) MaybeDestroy();
}

// Deletes the object only when it has no external references and no bindings, is not implicit and
// is not already dead. dead_ is set first so a second call cannot delete it again. The caller must
// not touch members after this returns.
void Object::MaybeDestroy() {
  if (ext_ == 0 && bound_ == 0 && !implicit_ && !dead_) {
    dead_ = true;
    if (device_) device_->Unregister(this);
    delete this;
  }
}

// T is not used. The device gets a reference for the caller. With no device, *out is null and the
// call fails.
template <class T>
static HRESULT GetDeviceOf(Device* d, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = d;
  if (d) d->AddRef();
  return d ? D3D_OK : D3DERR_INVALIDCALL;
}

template <class Iface, D3DRESOURCETYPE kType>
HRESULT Buffer<Iface, kType>::GetDevice(IDirect3DDevice9** out) {
  return GetDeviceOf<void>(device_, out);
}
template class Buffer<IDirect3DVertexBuffer9, D3DRTYPE_VERTEXBUFFER>;
template class Buffer<IDirect3DIndexBuffer9, D3DRTYPE_INDEXBUFFER>;

// Lets every resource kind answer to the shared resource interface id as well.
static bool ResourceIid(REFIID riid) { return riid == IID_IDirect3DResource9; }

// ---- Surface ------------------------------------------------------------------------------
Surface::Surface(Device* device, D3DFORMAT format, unsigned w, unsigned h, D3DPOOL pool, DWORD usage,
                 bool lockable_, std::uint8_t* storage)
    : Object(device), lockable(lockable_) {
  // The result is not checked. The lock and DC paths refuse a surface whose pixels are empty.
  image.Allocate(format, w, h, 1, storage);
  info.type = D3DRTYPE_SURFACE;
  info.pool = pool;
  info.usage = usage;
}

HRESULT Surface::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DSurface9 || ResourceIid(riid)) {
    *out = static_cast<IDirect3DSurface9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Surface::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf<void>(device_, out); }

DWORD Surface::SetPriority(DWORD p) {
  DWORD old = info.priority;
  info.priority = p;
  return old;
}

// A texture level answers through its texture. A standalone surface answers for the device, and
// with neither the call fails. A success adds a reference through QueryInterface.
HRESULT Surface::GetContainer(REFIID riid, void** out) {
  if (!out) return D3DERR_INVALIDCALL;
  if (container_) return static_cast<Texture*>(container_)->QueryInterface(riid, out);
  if (device_) return device_->QueryInterface(riid, out);
  return E_NOINTERFACE;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = image.format;
  d->Type = D3DRTYPE_SURFACE;
  d->Usage = info.usage;
  d->Pool = info.pool;
  d->MultiSampleType = D3DMULTISAMPLE_NONE;
  d->MultiSampleQuality = 0;
  d->Width = image.width;
  d->Height = image.height;
  return D3D_OK;
}

// Checks a lock rectangle against the image; block formats need whole blocks.
static bool ValidLockRect(const Image& img, const RECT* r) {
  // A null rectangle means the whole surface.
  if (!r) return true;
  if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top) return false;
  if (static_cast<unsigned>(r->right) > img.width || static_cast<unsigned>(r->bottom) > img.height) return false;
  if (IsBlockFormat(img.format)) {
    // For a 10×10 block image, (4,4,10,10) passes because right and bottom reach the edge;
    // (4,4,9,10) is refused.
    if ((r->left & 3) || (r->top & 3)) return false;
    if ((r->right & 3) && static_cast<unsigned>(r->right) != img.width) return false;
    if ((r->bottom & 3) && static_cast<unsigned>(r->bottom) != img.height) return false;
  }
  return true;
}

static std::uint8_t* LockPointer(Image& img, const RECT* r) {
  if (!r) return img.bits.data();
  const FormatInfo* f = FindFormat(img.format);
  if (f->cls == FormatClass::kBlock)
    return img.bits.data() + (r->top / 4) * img.pitch + (r->left / 4) * static_cast<std::size_t>(f->blockBytes);
  return img.bits.data() + r->top * img.pitch + static_cast<std::size_t>(r->left) * (f->bits / 8);
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (!locked) return D3DERR_INVALIDCALL;
  locked->pBits = nullptr;
  locked->Pitch = 0;
  // One lock at a time, never while a DC is out, and never on an unlockable depth surface or one
  // without pixels.
  if (isLocked || hasDC || !lockable || image.bits.empty()) return D3DERR_INVALIDCALL;
  if (container_) {
    const ResourceInfo& ti = static_cast<Texture*>(container_)->info;
    // Levels of a default-pool texture lock only when it is dynamic.
    if (ti.pool == D3DPOOL_DEFAULT && !(ti.usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  }
  if (!ValidLockRect(image, rect)) return D3DERR_INVALIDCALL;
  locked->pBits = LockPointer(image, rect);
  locked->Pitch = static_cast<INT>(image.pitch);
  isLocked = true;
  // The flags and area are kept for UnlockRect, which decides from them what to record.
  lockedReadOnly = (flags & D3DLOCK_READONLY) != 0;
  lockNoDirty = (flags & D3DLOCK_NO_DIRTY_UPDATE) != 0;
  lockArea = rect ? *rect : RECT{0, 0, static_cast<LONG>(image.width), static_cast<LONG>(image.height)};
  return D3D_OK;
}

HRESULT Surface::UnlockRect() {
  if (!isLocked) return D3DERR_INVALIDCALL;
  isLocked = false;
  if (!lockedReadOnly) {
    // With D3DLOCK_NO_DIRTY_UPDATE the pixel caches are still updated, but the texture's dirty
    // list is not.
    Written(lockArea, !lockNoDirty);
    // Levels lie one after another in their texture's allocation, and some
    // programs write a whole chain through one whole level's pointer: the
    // sampling copies of the levels after it are made again when next used.
    const bool whole = lockArea.left == 0 && lockArea.top == 0 &&
                       lockArea.right == static_cast<LONG>(image.width) &&
                       lockArea.bottom == static_cast<LONG>(image.height);
    if (whole && container_) {
      auto* t = static_cast<Texture*>(container_);
      // LevelOf gives this level's index, so only the levels after it are touched.
      for (unsigned l = t->LevelOf(this) + 1; l < t->levels.size(); ++l) t->levels[l]->image.Touch();
    }
  }
  return D3D_OK;
}

// Called after every write to the pixels. It updates the image's caches, adds the area to the
// container's dirty list when asked, and passes level 0 writes on to mip generation.
void Surface::Written(const RECT& area, bool recordDirty) {
  image.TouchRect(static_cast<unsigned>(area.left), static_cast<unsigned>(area.top), static_cast<unsigned>(area.right),
                  static_cast<unsigned>(area.bottom));
  if (!container_) return;
  auto* t = static_cast<Texture*>(container_);
  const unsigned level = t->LevelOf(this);
  if (recordDirty) t->AddDirtyLevelRect(level, area);
  // Level 0 of an automatically mipmapped texture, however it was reached,
  // brings the smaller levels along.
  if (level == 0) t->GenerateMipSubLevels();
}

// GDI draws straight into the surface's pixels through a DC over them; only
// the formats GDI has a layout for, and never together with a lock.
HRESULT Surface::GetDC(HDC* out) {
  // A refusal leaves the caller's handle as it was.
  if (!out) return D3DERR_INVALIDCALL;
  // A DC and a lock share the same pixels, so either one blocks the other; a second DC is refused
  // too.
  if (isLocked || hasDC || image.bits.empty()) return D3DERR_INVALIDCALL;
  int bpp = 0;
  DWORD masks[3] = {0, 0, 0};
  switch (image.format) {
    // Masks give the red, green and blue bits of a texel; R5G6B5 has red in 0xF800. R8G8B8 leaves
    // them zero.
    case D3DFMT_R5G6B5: bpp = 16, masks[0] = 0xF800, masks[1] = 0x07E0, masks[2] = 0x001F; break;
    case D3DFMT_X1R5G5B5: bpp = 16, masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F; break;
    case D3DFMT_R8G8B8: bpp = 24; break;
    case D3DFMT_X8R8G8B8: bpp = 32, masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF; break;
    default: return D3DERR_INVALIDCALL;
  }
  // The DC takes the image's padded pitch, so GDI rows line up with the locked rows.
  dc = platform::gdi::CreateDcOverPixels(image.bits.data(), static_cast<int>(image.width),
                                         static_cast<int>(image.height), image.pitch, bpp, masks);
  if (!dc) return D3DERR_INVALIDCALL;
  hasDC = true;
  *out = dc;
  return D3D_OK;
}

HRESULT Surface::ReleaseDC(HDC released) {
  // Only the handle GetDC gave out is accepted.
  if (!hasDC || !released || released != dc) return D3DERR_INVALIDCALL;
  platform::gdi::DeleteDcOverPixels(dc);
  dc = nullptr;
  hasDC = false;
  // What GDI drew is in the pixels: samplers and UpdateTexture see it now.
  Written(RECT{0, 0, static_cast<LONG>(image.width), static_cast<LONG>(image.height)});
  return D3D_OK;
}

Surface::~Surface() {
  // A DC still held when the surface dies is deleted with it.
  if (dc) platform::gdi::DeleteDcOverPixels(dc);
}

// ---- Texture -----------------------------------------------------------------------------
static unsigned FullChain(unsigned w, unsigned h, unsigned d = 1) {
  unsigned n = 1;
  while (w > 1 || h > 1 || d > 1) w = std::max(1u, w / 2), h = std::max(1u, h / 2), d = std::max(1u, d / 2), ++n;
  return n;
}

Texture::Texture(Device* device, unsigned w, unsigned h, unsigned levelsWanted, DWORD usage, D3DFORMAT format,
                 D3DPOOL pool)
    : Object(device) {
  info.type = D3DRTYPE_TEXTURE;
  info.pool = pool;
  info.usage = usage;
  unsigned n = FullChain(w, h);
  // Automatic mipmaps always get the full chain. Otherwise 0 or too many levels also means the
  // full chain.
  if (usage & D3DUSAGE_AUTOGENMIPMAP) levelsWanted = 0;
  if (levelsWanted == 0 || levelsWanted > n) levelsWanted = n;
  // Depth formats are lockable only in their two lockable forms.
  bool lockable = !IsDepthFormat(format) || format == D3DFMT_D16_LOCKABLE || format == D3DFMT_D32F_LOCKABLE;
  // One allocation holds every level, level after level, as programs that
  // write a whole chain through level 0's pointer expect.
  std::size_t total = 0;
  for (unsigned l = 0; l < levelsWanted; ++l) {
    const std::size_t bytes = Image::Bytes(format, std::max(1u, w >> l), std::max(1u, h >> l));
    // Returning here also skips MarkAllDirty, which reads level 0.
    if (bytes == 0 || total + bytes > (std::size_t(1) << 31)) return;  // no levels: refused by the device
    total += bytes;
  }
  chain.Own(total);
  // Memory running short part way leaves no level behind (the destructor
  // does not run for a constructor that throws).
  try {
    levels.reserve(levelsWanted);
    std::size_t offset = 0;
    for (unsigned l = 0; l < levelsWanted; ++l) {
      const unsigned lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
      // Each level borrows its slice of the chain at the running offset, which adds up the same
      // Bytes sizes as the total above.
      Surface* s = new Surface(device, format, lw, lh, pool, usage, lockable, chain.data() + offset);
      offset += Image::Bytes(format, lw, lh);
      // A level forwards its references to the texture and starts with no references of its own.
      s->container_ = this;
      s->ext_ = 0;
      levels.push_back(s);
    }
  } catch (...) {
    for (Surface* s : levels) {
      s->dead_ = true;
      delete s;
    }
    throw;
  }
  // A new texture is wholly dirty, so the first UpdateTexture copies all of it.
  MarkAllDirty();
}

// Returns the index of s, or levels.size() when s is not a level of this texture.
unsigned Texture::LevelOf(const Surface* s) const {
  unsigned l = 0;
  while (l < levels.size() && levels[l] != s) ++l;
  return l;
}

// Replaces the dirty list with one rectangle covering level 0.
void Texture::MarkAllDirty() {
  dirtyRects.assign(1, RECT{0, 0, static_cast<LONG>(levels[0]->image.width),
                            static_cast<LONG>(levels[0]->image.height)});
}

// Scales a rectangle of any level up to level 0 and adds it to the dirty list, skipping it if
// already covered. Example with level 0 at 13×13 (level 2 is 3×3): (1,1,3,3) on level 2 becomes
// (4,4,13,13).
void Texture::AddDirtyLevelRect(unsigned level, const RECT& r) {
  if (level >= levels.size() || r.left >= r.right || r.top >= r.bottom) return;
  const Image& top = levels[0]->image;
  const Image& img = levels[level]->image;
  // A rectangle reaching a level's edge reaches level 0's edge (odd sizes
  // round down on the way to smaller levels).
  auto up = [level](LONG v, unsigned edge, unsigned edge0) {
    return static_cast<unsigned>(v) >= edge ? static_cast<LONG>(edge0)
                                            : std::min(static_cast<LONG>(edge0), static_cast<LONG>(v) << level);
  };
  RECT s{std::min(static_cast<LONG>(top.width), r.left << level), std::min(static_cast<LONG>(top.height), r.top << level),
         up(r.right, img.width, top.width), up(r.bottom, img.height, top.height)};
  // A rectangle that clamps to nothing is dropped.
  if (s.left >= s.right || s.top >= s.bottom) return;
  for (const RECT& d : dirtyRects)
    if (d.left <= s.left && d.top <= s.top && d.right >= s.right && d.bottom >= s.bottom) return;
  if (dirtyRects.size() < kMaxDirtyRects) {
    dirtyRects.push_back(s);
    return;
  }
  // A full list is merged into one bounding box in its first entry, which also takes in the new
  // rectangle; the list then holds only that box.
  RECT& b = dirtyRects[0];
  for (const RECT& d : dirtyRects) {
    b.left = std::min(b.left, d.left), b.top = std::min(b.top, d.top);
    b.right = std::max(b.right, d.right), b.bottom = std::max(b.bottom, d.bottom);
  }
  b.left = std::min(b.left, s.left), b.top = std::min(b.top, s.top);
  b.right = std::max(b.right, s.right), b.bottom = std::max(b.bottom, s.bottom);
  dirtyRects.erase(dirtyRects.begin() + 1, dirtyRects.end());
}

Texture::~Texture() {
  // Levels are deleted whatever their own counts, which forward here; dead_ keeps MaybeDestroy
  // from deleting one again.
  for (Surface* s : levels) {
    s->dead_ = true;
    delete s;
  }
}

HRESULT Texture::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DTexture9 || riid == IID_IDirect3DBaseTexture9 ||
      ResourceIid(riid)) {
    *out = static_cast<IDirect3DTexture9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Texture::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf<void>(device_, out); }

DWORD Texture::SetPriority(DWORD p) {
  DWORD old = info.priority;
  info.priority = p;
  return old;
}

DWORD Texture::SetLOD(DWORD l) {
  DWORD old = lod;
  // Only managed textures keep a level-of-detail, clamped to the last level index. The old value
  // is returned in every case.
  if (info.pool == D3DPOOL_MANAGED) lod = std::min<DWORD>(l, static_cast<DWORD>(levels.size() - 1));
  return old;
}

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE t) {
  // Only point and linear filters are accepted. The value is stored but not read by
  // GenerateMipSubLevels.
  if (t != D3DTEXF_POINT && t != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autoGenFilter = t;
  return D3D_OK;
}

void Texture::GenerateMipSubLevels() {
  // Only textures made to have their levels generated get them generated.
  if (!(info.usage & D3DUSAGE_AUTOGENMIPMAP)) return;
  // Each level is built from the one before it, so level 1 is finished before level 2 reads it.
  for (std::size_t l = 1; l < levels.size(); ++l) {
    const Image& src = levels[l - 1]->image;
    Image& dst = levels[l]->image;
    const std::uint32_t* s = src.Argb();
    std::size_t sp = src.ArgbPitch();
    std::vector<std::uint32_t> out(static_cast<std::size_t>(dst.width) * dst.height);
    for (unsigned y = 0; y < dst.height; ++y)
      for (unsigned x = 0; x < dst.width; ++x) {
        // Each texel averages a 2×2 block of the source. Indices are clamped at the edge, so a
        // 1-wide source uses its one column twice.
        unsigned x0 = std::min(2 * x, src.width - 1), x1 = std::min(2 * x + 1, src.width - 1);
        unsigned y0 = std::min(2 * y, src.height - 1), y1 = std::min(2 * y + 1, src.height - 1);
        std::uint32_t c[4] = {s[y0 * sp + x0], s[y0 * sp + x1], s[y1 * sp + x0], s[y1 * sp + x1]};
        std::uint32_t v = 0;
        // Each 8-bit channel is averaged with rounding: 10, 11, 12 and 13 sum to 46, and (46+2)/4
        // gives 12.
        for (int sh = 0; sh < 32; sh += 8) {
          unsigned sum = 0;
          for (std::uint32_t k : c) sum += (k >> sh) & 255;
          v |= ((sum + 2) / 4) << sh;
        }
        out[static_cast<std::size_t>(y) * dst.width + x] = v;
      }
    RECT r{0, 0, static_cast<LONG>(dst.width), static_cast<LONG>(dst.height)};
    // WriteArgb moves the level to a new version, so the next level down reads fresh values from
    // Argb.
    dst.WriteArgb(r, out.data());
  }
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface || level >= levels.size()) return D3DERR_INVALIDCALL;
  *surface = levels[level];
  // The level's own count forwards to the texture, so one reference on the texture stands for the
  // reference handed out.
  AddRef();
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  HRESULT hr = levels[level]->UnlockRect();
  return hr;
}

// A rectangle of level 0 that the next UpdateTexture copies (null: all of
// it); it must lie inside level 0 and not be empty.
HRESULT Texture::AddDirtyRect(const RECT* rect) {
  // A null rectangle marks all of level 0 dirty.
  if (!rect) {
    MarkAllDirty();
    return D3D_OK;
  }
  const Image& top = levels[0]->image;
  // The rectangle must be non-empty and inside level 0; an invalid one changes nothing.
  if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
      rect->right > static_cast<LONG>(top.width) || rect->bottom > static_cast<LONG>(top.height))
    return D3DERR_INVALIDCALL;
  AddDirtyLevelRect(0, *rect);
  return D3D_OK;
}

// ---- Volume and volume texture ----------------------------------------------------------------
Volume::Volume(Device* device, D3DFORMAT format, unsigned w, unsigned h, unsigned d, std::uint8_t* storage)
    : Object(device) {
  image.Allocate(format, w, h, d, storage);
}

HRESULT Volume::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DVolume9) {
    *out = static_cast<IDirect3DVolume9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT Volume::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf<void>(device_, out); }

// Only a volume inside a volume texture has a container; a standalone one fails.
HRESULT Volume::GetContainer(REFIID riid, void** out) {
  if (!out || !container_) return D3DERR_INVALIDCALL;
  return static_cast<VolumeTexture*>(container_)->QueryInterface(riid, out);
}

HRESULT Volume::GetDesc(D3DVOLUME_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = image.format;
  d->Type = D3DRTYPE_VOLUME;
  // A standalone volume has no shared info, so it reports no usage and the default pool.
  d->Usage = info ? info->usage : 0;
  d->Pool = info ? info->pool : D3DPOOL_DEFAULT;
  d->Width = image.width, d->Height = image.height, d->Depth = image.depth;
  return D3D_OK;
}

HRESULT Volume::LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (!locked || isLocked) return D3DERR_INVALIDCALL;
  // Levels of a default-pool volume texture lock only when it is dynamic.
  if (info && info->pool == D3DPOOL_DEFAULT && !(info->usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
  std::size_t offset = 0;
  if (box) {
    // The box must be non-empty and inside the volume; no box locks all of it.
    if (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back || box->Right > image.width ||
        box->Bottom > image.height || box->Back > image.depth)
      return D3DERR_INVALIDCALL;
    if (IsBlockFormat(image.format)) {
      // Whole blocks, or up to the edge of the level.
      if ((box->Left & 3) || (box->Top & 3) || ((box->Right & 3) && box->Right != image.width) ||
          ((box->Bottom & 3) && box->Bottom != image.height))
        return D3DERR_INVALIDCALL;
      // Block formats step in rows of 4-texel blocks, so Front 1, Top 8, Left 4 with 8-byte blocks
      // is one slice, 2 pitches and 8 bytes in.
      offset = box->Front * image.slicePitch + (box->Top / 4) * image.pitch +
               (box->Left / 4) * static_cast<std::size_t>(FindFormat(image.format)->blockBytes);
    } else {
      offset = box->Front * image.slicePitch + box->Top * image.pitch +
               box->Left * static_cast<std::size_t>(FindFormat(image.format)->bits / 8);
    }
  }
  locked->pBits = image.bits.data() + offset;
  locked->RowPitch = static_cast<INT>(image.pitch);
  locked->SlicePitch = static_cast<INT>(image.slicePitch);
  isLocked = true;
  lockedReadOnly = (flags & D3DLOCK_READONLY) != 0;
  lockNoDirty = (flags & D3DLOCK_NO_DIRTY_UPDATE) != 0;
  return D3D_OK;
}

HRESULT Volume::UnlockBox() {
  if (!isLocked) return D3DERR_INVALIDCALL;
  isLocked = false;
  if (!lockedReadOnly) {
    // The whole volume is touched, since no box is kept from the lock.
    image.Touch();
    if (container_) {
      auto* t = static_cast<VolumeTexture*>(container_);
      // The whole texture is marked dirty, however little was written.
      if (!lockNoDirty) t->dirty = true;
      // The levels after this one may have been written through its pointer.
      bool after = false;
      // Levels after this one in the list are touched, because they follow it in the shared chain.
      for (Volume* v : t->levels) {
        if (after) v->image.Touch();
        after = after || v == this;
      }
    }
  }
  return D3D_OK;
}

// Sizes each level the same way as Texture, halving all three sizes down to 1. No automatic mipmap
// case is handled here.
VolumeTexture::VolumeTexture(Device* device, unsigned w, unsigned h, unsigned d, unsigned levelsWanted, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool)
    : Object(device) {
  info.type = D3DRTYPE_VOLUMETEXTURE;
  info.pool = pool;
  info.usage = usage;
  unsigned n = FullChain(w, h, d);
  if (levelsWanted == 0 || levelsWanted > n) levelsWanted = n;
  auto size = [&](unsigned l) {
    return Image::Bytes(format, std::max(1u, w >> l), std::max(1u, h >> l), std::max(1u, d >> l));
  };
  std::size_t total = 0;
  for (unsigned l = 0; l < levelsWanted; ++l) {
    if (size(l) == 0 || total + size(l) > (std::size_t(1) << 31)) return;  // no levels: refused by the device
    total += size(l);
  }
  chain.Own(total);
  try {
    levels.reserve(levelsWanted);
    std::size_t offset = 0;
    for (unsigned l = 0; l < levelsWanted; ++l) {
      Volume* v = new Volume(device, format, std::max(1u, w >> l), std::max(1u, h >> l), std::max(1u, d >> l),
                             chain.data() + offset);
      offset += size(l);
      v->container_ = this;
      v->ext_ = 0;
      // Every level shares the texture's info, so its description and lock rules follow the
      // texture's pool and usage.
      v->info = &info;
      levels.push_back(v);
    }
  } catch (...) {
    for (Volume* v : levels) {
      v->dead_ = true;
      delete v;
    }
    throw;
  }
}

VolumeTexture::~VolumeTexture() {
  for (Volume* v : levels) {
    v->dead_ = true;
    delete v;
  }
}

HRESULT VolumeTexture::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DVolumeTexture9 || riid == IID_IDirect3DBaseTexture9 ||
      ResourceIid(riid)) {
    *out = static_cast<IDirect3DVolumeTexture9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT VolumeTexture::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf<void>(device_, out); }

DWORD VolumeTexture::SetPriority(DWORD p) {
  DWORD old = info.priority;
  info.priority = p;
  return old;
}

DWORD VolumeTexture::SetLOD(DWORD l) {
  DWORD old = lod;
  if (info.pool == D3DPOOL_MANAGED) lod = std::min<DWORD>(l, static_cast<DWORD>(levels.size() - 1));
  return old;
}

// A box, if given, must be non-empty and inside level 0; only a single texture-wide dirty flag is
// kept, not the box.
HRESULT VolumeTexture::AddDirtyBox(const D3DBOX* box) {
  const Image& top = levels[0]->image;
  if (box && (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back ||
              box->Right > top.width || box->Bottom > top.height || box->Back > top.depth))
    return D3DERR_INVALIDCALL;
  dirty = true;
  return D3D_OK;
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->GetDesc(desc);
}

HRESULT VolumeTexture::GetVolumeLevel(UINT level, IDirect3DVolume9** out) {
  if (!out || level >= levels.size()) return D3DERR_INVALIDCALL;
  *out = levels[level];
  AddRef();
  return D3D_OK;
}

HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->LockBox(locked, box, flags);
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
  if (level >= levels.size()) return D3DERR_INVALIDCALL;
  return levels[level]->UnlockBox();
}

// Returns the device's own texture object behind an interface pointer. An exact type match on the
// two known kinds avoids a cross cast.
BaseTexture* AsBaseTexture(IDirect3DBaseTexture9* t) {
  if (!t) return nullptr;
  // The device's own two kinds by their type, without a cross cast on
  // every bind and update; anything else the slow way (null when foreign).
  switch (t->GetType()) {
    case D3DRTYPE_TEXTURE:
      if (auto* own = static_cast<IDirect3DTexture9*>(t); typeid(*own) == typeid(Texture))
        return static_cast<Texture*>(own);
      break;
    case D3DRTYPE_VOLUMETEXTURE:
      if (auto* own = static_cast<IDirect3DVolumeTexture9*>(t); typeid(*own) == typeid(VolumeTexture))
        return static_cast<VolumeTexture*>(own);
      break;
    default: break;
  }
  // Any other type goes through dynamic_cast, which gives null for objects that are not
  // BaseTexture.
  return dynamic_cast<BaseTexture*>(t);
}

// ---- buffers and declarations ----------------------------------------------------------------------
HRESULT VertexBuffer::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DVertexBuffer9 || ResourceIid(riid)) {
    *out = static_cast<IDirect3DVertexBuffer9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = D3DFMT_VERTEXDATA;
  d->Type = D3DRTYPE_VERTEXBUFFER;
  d->Usage = info.usage;
  d->Pool = info.pool;
  d->Size = static_cast<UINT>(data.size());
  d->FVF = fvf;
  return D3D_OK;
}

HRESULT IndexBuffer::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DIndexBuffer9 || ResourceIid(riid)) {
    *out = static_cast<IDirect3DIndexBuffer9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* d) {
  if (!d) return D3DERR_INVALIDCALL;
  d->Format = format;
  d->Type = D3DRTYPE_INDEXBUFFER;
  d->Usage = info.usage;
  d->Pool = info.pool;
  d->Size = static_cast<UINT>(data.size());
  return D3D_OK;
}

VertexDeclaration::VertexDeclaration(Device* device, const D3DVERTEXELEMENT9* e, UINT count)
    : Object(device), elements(e, e + count) {}

HRESULT VertexDeclaration::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DVertexDeclaration9) {
    *out = static_cast<IDirect3DVertexDeclaration9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf<void>(device_, out); }

// With out null only the count is written. The count includes the D3DDECL_END entry, so out must
// have room for elements.size() + 1 entries.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  if (out) {
    std::copy(elements.begin(), elements.end(), out);
    out[elements.size()] = D3DVERTEXELEMENT9 D3DDECL_END();
  }
  *count = static_cast<UINT>(elements.size() + 1);
  return D3D_OK;
}

// ---- swap chain -------------------------------------------------------------------------------------
HRESULT SwapChain::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DSwapChain9) {
    *out = static_cast<IDirect3DSwapChain9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// The dirty region and flags are not used.
HRESULT SwapChain::Present(const RECT* source, const RECT* dest, HWND window, const void*, DWORD) {
  return device_->PresentFrame(window, source, dest);
}

HRESULT SwapChain::GetFrontBufferData(IDirect3DSurface9* dest) { return device_->GetFrontBufferData(0, dest); }

std::vector<std::uint32_t>& SwapChain::FreeFrame() {
  // A frame that only this list still holds: the window and the backend have
  // moved on to a later one (the one last presented is held as frontBuffer).
  for (auto& f : frames)
    if (f && f.use_count() == 1) {
      // The acquire fence orders this thread's reuse of the frame after the other holders' last
      // use.
      std::atomic_thread_fence(std::memory_order_acquire);
      return *f;
    }
  for (auto& f : frames)
    if (!f) return *(f = std::make_shared<std::vector<std::uint32_t>>());
  // All still held elsewhere: a new one takes the place of one that is not
  // the front buffer; its holders keep it alive.
  auto& slot = frames[0] == frontBuffer ? frames[1] : frames[0];
  slot = std::make_shared<std::vector<std::uint32_t>>();
  return *slot;
}

HRESULT SwapChain::GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** surface) {
  if (!surface || index >= backBuffers.size()) return D3DERR_INVALIDCALL;
  *surface = backBuffers[index];
  // The back buffer is handed out with a reference for the caller.
  backBuffers[index]->AddRef();
  return D3D_OK;
}

HRESULT SwapChain::GetRasterStatus(D3DRASTER_STATUS* status) { return device_->GetRasterStatus(0, status); }

HRESULT SwapChain::GetDisplayMode(D3DDISPLAYMODE* mode) { return device_->GetDisplayMode(0, mode); }

HRESULT SwapChain::GetDevice(IDirect3DDevice9** out) { return GetDeviceOf<void>(device_, out); }

HRESULT SwapChain::GetPresentParameters(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  *p = params;
  return D3D_OK;
}

}  // namespace platform::d3d9
