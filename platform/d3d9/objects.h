// The objects behind the Direct3D 9 interfaces: reference counting with the
// device's own (binding) references kept apart from the application's, pixel
// storage, resources, swap chain and the device itself.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "d3d9/formats.h"
#include "platform/d3d9.h"

namespace platform::d3d9 {

class Device;

// The identity every COM-shaped object answers to.
inline const IID& IID_IUnknownLayer() {
  static constexpr IID iid = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  return iid;
}

// `n` zero bytes from calloc (null when memory is short), to be given back
// with free. Every surface, texture and volume takes its pixels here; a test
// program may define its own, to make memory run short on purpose.
void* AllocateZeroedPixels(std::size_t n);

// The bytes of one level: its own allocation, or a stretch of its texture's
// single allocation of all levels. Never copied by assignment: copies between
// levels go through CopyFrom, which checks the sizes.
class PixelStore {
 public:
  PixelStore() = default;
  PixelStore(const PixelStore&) = delete;
  PixelStore& operator=(const PixelStore&) = delete;
  std::uint8_t* data() { return ptr_; }
  const std::uint8_t* data() const { return ptr_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Zero bytes of its own. They come from calloc, so that the pages of a
  // large surface cost nothing until they are written: a load refused
  // before it wrote there has not paid for them. Throws std::bad_alloc.
  void Own(std::size_t n) {
    std::unique_ptr<std::uint8_t, Free> fresh(static_cast<std::uint8_t*>(AllocateZeroedPixels(n ? n : 1)));
    if (!fresh) throw std::bad_alloc();
    owned_ = std::move(fresh);
    ptr_ = owned_.get(), size_ = n;
  }
  void Borrow(std::uint8_t* p, std::size_t n) {
    owned_.reset();
    ptr_ = p, size_ = n;
  }
  // Copies another store of the same size; false (and nothing copied) otherwise.
  bool CopyFrom(const PixelStore& other);

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> owned_;
  std::uint8_t* ptr_ = nullptr;
  std::size_t size_ = 0;
};

// Pixel storage of one surface or volume level, in its own format.
struct Image {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  unsigned width = 0, height = 0, depth = 1;
  std::size_t pitch = 0, slicePitch = 0;
  PixelStore bits;
  std::uint64_t version = 1;  // raised on every change, for the sampling copy
  mutable std::vector<std::uint32_t> argb;
  mutable std::uint64_t argbVersion = 0;
  // While version == zeroVersion the pixels are zero bytes (as allocated)
  // outside the rectangle [dirtyLeft, dirtyRight) x [dirtyTop, dirtyBottom)
  // that TouchRect has reported since (a write of zero bytes leaves it as
  // it was): the sampling copy is then made from one zero texel and that
  // rectangle alone.
  std::uint64_t zeroVersion = 0;
  unsigned dirtyLeft = 0, dirtyTop = 0, dirtyRight = 0, dirtyBottom = 0;

  // Bytes a level of this format and size takes (0: not a valid level).
  static std::size_t Bytes(D3DFORMAT fmt, unsigned w, unsigned h, unsigned d = 1);
  // Lays the level out; its bytes are its own, or `storage` (Bytes() long,
  // zeroed, owned by the caller) when given.
  bool Allocate(D3DFORMAT fmt, unsigned w, unsigned h, unsigned d = 1, std::uint8_t* storage = nullptr);
  std::uint8_t* Row(unsigned y, unsigned z = 0) { return bits.data() + z * slicePitch + y * pitch; }
  const std::uint8_t* Row(unsigned y, unsigned z = 0) const { return bits.data() + z * slicePitch + y * pitch; }
  bool DirectArgb() const { return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8; }
  // ARGB pixels for sampling, width x height (x depth), pitch = width.
  const std::uint32_t* Argb() const;
  std::size_t ArgbPitch() const { return DirectArgb() ? pitch / 4 : width; }
  void Touch() { ++version; }
  // A change to one rectangle alone: a current sampling copy is brought up
  // to date there instead of being decoded whole.
  void TouchRect(unsigned left, unsigned top, unsigned right, unsigned bottom);
  // Whether the rectangle is known to hold zero bytes without reading it:
  // the image is still zero outside its written rectangle, and this one
  // lies outside that.
  bool ZeroAt(unsigned left, unsigned top, unsigned right, unsigned bottom) const {
    return zeroVersion == version && depth == 1 && !IsBlockFormat(format) &&
           (dirtyLeft >= dirtyRight || dirtyTop >= dirtyBottom || right <= dirtyLeft || left >= dirtyRight ||
            bottom <= dirtyTop || top >= dirtyBottom);
  }
  // Whether every byte of the rectangle (of a colour format) is zero.
  bool RectIsZero(unsigned left, unsigned top, unsigned right, unsigned bottom) const;
  // Reads / writes a rectangle as ARGB (colour and block formats).
  void ReadArgb(const RECT& r, std::uint32_t* out, unsigned z = 0) const;
  void WriteArgb(const RECT& r, const std::uint32_t* in, unsigned z = 0);
};

// Reference counts: ext_ counts the application's references (each of which
// also keeps the device alive); bound_ counts the device's own references
// from bound state. An object dies when both reach zero, or with the device
// when the device owns it (the swap chain's surfaces).
class BaseTexture;

class Object {
 public:
  explicit Object(Device* device) : device_(device) {}
  virtual ~Object() = default;
  ULONG DoAddRef();
  ULONG DoRelease();
  void Bind();
  void Unbind();
  Device* device() const { return device_; }
  int externalRefs() const { return container_ ? container_->ext_ : ext_; }
  Object* owner() { return container_ ? container_ : this; }
  // The texture side of a texture object (null for every other object).
  virtual BaseTexture* asBaseTexture() { return nullptr; }

  Device* device_;
  Object* container_ = nullptr;
  int ext_ = 1;
  int bound_ = 0;
  bool implicit_ = false;
  bool deviceRef_ = false;  // holds a reference on the device while ext_ > 0
  bool dead_ = false;

 protected:
  void MaybeDestroy();
};

#define PLATFORM_D3D9_IUNKNOWN                                            \
  HRESULT QueryInterface(REFIID riid, void** out) override;              \
  ULONG AddRef() override { return DoAddRef(); }                          \
  ULONG Release() override { return DoRelease(); }

// Common resource data.
struct ResourceInfo {
  D3DRESOURCETYPE type = D3DRTYPE_SURFACE;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  DWORD usage = 0;
  DWORD priority = 0;
};

class Texture;
class VolumeTexture;

class Surface final : public IDirect3DSurface9, public Object {
 public:
  // `storage`: the level's bytes inside its texture's allocation (null: its own).
  Surface(Device* device, D3DFORMAT format, unsigned w, unsigned h, D3DPOOL pool, DWORD usage, bool lockable,
          std::uint8_t* storage = nullptr);
  ~Surface() override;
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
  HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
  DWORD SetPriority(DWORD p) override;
  DWORD GetPriority() override { return info.priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;
  HRESULT GetDC(HDC* dc) override;
  HRESULT ReleaseDC(HDC dc) override;

  Image image;
  ResourceInfo info;
  bool lockable = true;
  bool isLocked = false;
  bool lockedReadOnly = false;
  bool lockNoDirty = false;  // D3DLOCK_NO_DIRTY_UPDATE: the lock records no dirty region
  RECT lockArea{};  // the rectangle of the current lock
  // A change to the pixels of `area` by the application (a lock, a DC, a
  // load): the sampling copy follows, a texture records it as dirty unless
  // told not to, and level 0 of an automatically mipmapped texture brings the
  // smaller levels along.
  void Written(const RECT& area, bool recordDirty = true);
  bool hasDC = false;
  HDC dc = nullptr;  // the GDI DC over the pixels while it is out
  std::vector<std::uint8_t> stencil;  // one byte per pixel for formats with stencil
};

class BaseTexture {
 public:
  virtual ~BaseTexture() = default;
  virtual Object* object() = 0;
  virtual unsigned levelCount() const = 0;
  virtual const Image* levelImage(unsigned level) const = 0;
  virtual Image* levelImage(unsigned level) = 0;
  virtual D3DRESOURCETYPE resourceType() const = 0;
  virtual const ResourceInfo& resourceInfo() const = 0;
};

class Texture final : public IDirect3DTexture9, public Object, public BaseTexture {
 public:
  Texture(Device* device, unsigned w, unsigned h, unsigned levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture() override;
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
  HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
  DWORD SetPriority(DWORD p) override;
  DWORD GetPriority() override { return info.priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels.size()); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE t) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override;

  Object* object() override { return this; }
  unsigned levelCount() const override { return static_cast<unsigned>(levels.size()); }
  const Image* levelImage(unsigned l) const override { return &levels[l]->image; }
  Image* levelImage(unsigned l) override { return &levels[l]->image; }
  D3DRESOURCETYPE resourceType() const override { return D3DRTYPE_TEXTURE; }
  BaseTexture* asBaseTexture() override { return this; }
  const ResourceInfo& resourceInfo() const override { return info; }

  // The level a surface is (levels.size() when it is none of them).
  unsigned LevelOf(const Surface* s) const;
  // Adds a rectangle of `level` to the dirty region, scaled up to level 0.
  void AddDirtyLevelRect(unsigned level, const RECT& r);
  void MarkAllDirty();

  ResourceInfo info;
  PixelStore chain;  // every level's bytes, level after level, zero until written
  std::vector<Surface*> levels;
  DWORD lod = 0;
  D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
  // What UpdateTexture copies from this texture: rectangles of level 0 (the
  // smaller levels' matching rectangles go with them). A new texture is dirty
  // all over; an update leaves it clean.
  std::vector<RECT> dirtyRects;
  static constexpr std::size_t kMaxDirtyRects = 16;  // more are merged into their bounds
};

class Volume final : public IDirect3DVolume9, public Object {
 public:
  Volume(Device* device, D3DFORMAT format, unsigned w, unsigned h, unsigned d, std::uint8_t* storage = nullptr);
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetContainer(REFIID riid, void** container) override;
  HRESULT GetDesc(D3DVOLUME_DESC* desc) override;
  HRESULT LockBox(D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox() override;
  Image image;
  bool isLocked = false;
  bool lockedReadOnly = false;
  bool lockNoDirty = false;
  ResourceInfo* info = nullptr;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public Object, public BaseTexture {
 public:
  VolumeTexture(Device* device, unsigned w, unsigned h, unsigned d, unsigned levels, DWORD usage,
                D3DFORMAT format, D3DPOOL pool);
  ~VolumeTexture() override;
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
  HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
  DWORD SetPriority(DWORD p) override;
  DWORD GetPriority() override { return info.priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  DWORD SetLOD(DWORD l) override;
  DWORD GetLOD() override { return lod; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels.size()); }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
  HRESULT GetVolumeLevel(UINT level, IDirect3DVolume9** volume) override;
  HRESULT LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override;
  HRESULT UnlockBox(UINT level) override;
  HRESULT AddDirtyBox(const D3DBOX* box) override;

  Object* object() override { return this; }
  unsigned levelCount() const override { return static_cast<unsigned>(levels.size()); }
  const Image* levelImage(unsigned l) const override { return &levels[l]->image; }
  Image* levelImage(unsigned l) override { return &levels[l]->image; }
  D3DRESOURCETYPE resourceType() const override { return D3DRTYPE_VOLUMETEXTURE; }
  BaseTexture* asBaseTexture() override { return this; }
  const ResourceInfo& resourceInfo() const override { return info; }

  ResourceInfo info;
  PixelStore chain;  // every level's bytes, level after level, zero until written
  std::vector<Volume*> levels;
  DWORD lod = 0;
  // Volumes are tracked whole: anything written since the last update makes
  // the next one copy every level.
  bool dirty = true;
};

BaseTexture* AsBaseTexture(IDirect3DBaseTexture9* t);

template <class Iface, D3DRESOURCETYPE kType>
class Buffer : public Iface, public Object {
 public:
  Buffer(Device* device, UINT length, DWORD usage, D3DPOOL pool) : Object(device), data(length) {
    info.type = kType;
    info.pool = pool;
    info.usage = usage;
  }
  ULONG AddRef() override { return DoAddRef(); }
  ULONG Release() override { return DoRelease(); }
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return D3D_OK; }
  HRESULT GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND; }
  HRESULT FreePrivateData(REFGUID) override { return D3D_OK; }
  DWORD SetPriority(DWORD p) override {
    DWORD old = info.priority;
    info.priority = p;
    return old;
  }
  DWORD GetPriority() override { return info.priority; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return kType; }
  HRESULT Lock(UINT offset, UINT size, void** out, DWORD flags) override {
    if (!out || offset > data.size()) return D3DERR_INVALIDCALL;
    if (size == 0) size = static_cast<UINT>(data.size() - offset);
    if (size > data.size() - offset) return D3DERR_INVALIDCALL;
    (void)flags;
    *out = data.data() + offset;
    ++lockCount;
    return D3D_OK;
  }
  HRESULT Unlock() override {
    if (lockCount > 0) --lockCount;
    return D3D_OK;
  }
  std::vector<std::uint8_t> data;
  ResourceInfo info;
  int lockCount = 0;
};

class VertexBuffer final : public Buffer<IDirect3DVertexBuffer9, D3DRTYPE_VERTEXBUFFER> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
      : Buffer(device, length, usage, pool), fvf(fvf) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
  DWORD fvf;
};

class IndexBuffer final : public Buffer<IDirect3DIndexBuffer9, D3DRTYPE_INDEXBUFFER> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
      : Buffer(device, length, usage, pool), format(format) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
  D3DFORMAT format;
};

class VertexDeclaration final : public IDirect3DVertexDeclaration9, public Object {
 public:
  VertexDeclaration(Device* device, const D3DVERTEXELEMENT9* elements, UINT count);
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  std::vector<D3DVERTEXELEMENT9> elements;  // without the end marker
  DWORD fvf = 0;                             // the FVF it was made from, if any
};

class SwapChain final : public IDirect3DSwapChain9, public Object {
 public:
  explicit SwapChain(Device* device) : Object(device) {}
  PLATFORM_D3D9_IUNKNOWN
  HRESULT Present(const RECT* source, const RECT* dest, HWND window, const void* dirty, DWORD flags) override;
  HRESULT GetFrontBufferData(IDirect3DSurface9* dest) override;
  HRESULT GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetRasterStatus(D3DRASTER_STATUS* status) override;
  HRESULT GetDisplayMode(D3DDISPLAYMODE* mode) override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;
  D3DPRESENT_PARAMETERS params{};
  std::vector<Surface*> backBuffers;
  // The last presented frame, XRGB, shared with the window and the backend
  // (null before the first present); never written while they hold it.
  std::shared_ptr<std::vector<std::uint32_t>> frontBuffer;
  unsigned frontWidth = 0, frontHeight = 0;
  // The frames made lately, for the next present to fill one nobody holds.
  std::shared_ptr<std::vector<std::uint32_t>> frames[3];
  std::vector<std::uint32_t>& FreeFrame();
};

// Adapter facts shared by the Direct3D object and the device.
void FillCaps(D3DCAPS9* caps, D3DDEVTYPE type);
D3DDISPLAYMODE CurrentDisplayMode();
bool IsTextureFormatSupported(D3DFORMAT f);

}  // namespace platform::d3d9
