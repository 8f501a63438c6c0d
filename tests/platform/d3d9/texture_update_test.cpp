// UpdateTexture copies only the source's dirty region: what its locks (all
// but those with D3DLOCK_NO_DIRTY_UPDATE) and AddDirtyRect recorded since the
// last update, whichever destination it goes to; an update leaves the source
// clean.
#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

constexpr int kSide = 8;

// 5:6:5 colours whose channels are all-on or off, so they read back exactly.
constexpr std::uint16_t kColours[5] = {0x0000, 0xF800, 0x07E0, 0x001F, 0xFFFF};

std::uint32_t Expand(std::uint16_t c) {
  return ((c & 0xF800) ? 0xFF0000u : 0) | ((c & 0x07E0) ? 0x00FF00u : 0) | ((c & 0x001F) ? 0x0000FFu : 0);
}

class TextureUpdate : public DeviceTest {
 protected:
  // Writes rows [top, bottom) of the system-memory texture through a lock
  // of just those rows; texel (x, y) becomes colour (x + y + seed) % 5.
  void WriteRows(IDirect3DTexture9* sys, int top, int bottom, int seed, DWORD flags = 0) {
    RECT r{0, top, kSide, bottom};
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(0, &lr, &r, flags), D3D_OK);
    for (int y = top; y < bottom; ++y)
      for (int x = 0; x < kSide; ++x) {
        auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.pBits) + (y - top) * lr.Pitch);
        row[x] = kColours[(x + y + seed) % 5];
        source_[y * kSide + x] = Expand(row[x]);
      }
    sys->UnlockRect(0);
  }
  // What a destination should hold after the source's rows [top, bottom) reached it.
  void Copied(std::uint32_t* dest, int top, int bottom) {
    for (int i = top * kSide; i < bottom * kSide; ++i) dest[i] = source_[i];
  }
  // Draws the texture 1:1 at the top-left corner and compares every texel.
  void ExpectShown(IDirect3DTexture9* tex, const std::uint32_t* expected, const char* what) {
    ClearTo(0xff000000);
    device->SetTexture(0, tex);
    device->SetFVF(kTLFvf);
    const float e = kSide - 0.5f;
    TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0}, {e, -0.5f, 0, 1, 0xffffffff, 1, 0},
                     {-0.5f, e, 0, 1, 0xffffffff, 0, 1}, {e, e, 0, 1, 0xffffffff, 1, 1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
    device->SetTexture(0, nullptr);
    auto px = ReadBack();
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        EXPECT_EQ(Pixel(px, x, y), expected[y * kSide + x]) << what << " at " << x << "," << y;
  }
  std::uint32_t source_[kSide * kSide] = {};
};

// A new texture's texels are zero bytes; one written in a few places before
// it is first drawn, directly or through UpdateTexture, shows what was
// written there and the zero texel everywhere else, and later writes show
// as well.
TEST_F(TextureUpdate, NewTextureWrittenInPlacesShowsZeroElsewhere) {
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* gpu = nullptr;
  IDirect3DTexture9* managed = nullptr;
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  // Columns [left, right) of rows [top, bottom) through a lock of just that
  // rectangle; texel (x, y) becomes colour (x + 2y + seed) % 4 + 1.
  std::uint32_t expected[kSide * kSide] = {};
  auto write = [&](IDirect3DTexture9* t, int left, int top, int right, int bottom, int seed) {
    RECT r{left, top, right, bottom};
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, &r, 0), D3D_OK);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.pBits) + (y - top) * lr.Pitch);
        row[x - left] = kColours[(x + 2 * y + seed) % 4 + 1];
        expected[y * kSide + x] = Expand(row[x - left]);
      }
    t->UnlockRect(0);
  };
  // Two separate places written before the first draw.
  write(managed, 1, 1, 3, 4, 0);
  write(managed, 5, 6, 8, 8, 1);
  ExpectShown(managed, expected, "written before the first draw");
  write(managed, 0, 0, 8, 1, 2);
  ExpectShown(managed, expected, "written after a draw");

  std::fill(std::begin(expected), std::end(expected), 0u);
  write(sys, 2, 0, 4, 8, 3);
  write(sys, 6, 3, 7, 5, 0);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  ExpectShown(gpu, expected, "copied before the first draw");
  sys->Release();
  gpu->Release();
  managed->Release();
}

// A new texture cleared through a lock of all of it (as programs do, since
// new texels are not promised to be zero elsewhere) still holds zero bytes
// only; what is written after shows among zero texels. A whole lock that
// leaves one texel non-zero shows that texel, directly or copied.
TEST_F(TextureUpdate, ClearedThroughAWholeLockThenWrittenInPlaces) {
  for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM}) {
    IDirect3DTexture9* tex = nullptr;
    IDirect3DTexture9* gpu = nullptr;
    ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, pool, &tex, nullptr), D3D_OK);
    if (pool == D3DPOOL_SYSTEMMEM) {
      ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
    }
    IDirect3DTexture9* shown = gpu ? gpu : tex;
    std::uint32_t expected[kSide * kSide] = {};
    // The whole texture through one lock: zero bytes, but for `texel` (x, y) when given.
    auto clear = [&](int x, int y) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
      for (int row = 0; row < kSide; ++row) std::memset(static_cast<std::uint8_t*>(lr.pBits) + row * lr.Pitch, 0, 2 * kSide);
      if (x >= 0) {
        reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = kColours[4];
        expected[y * kSide + x] = Expand(kColours[4]);
      }
      tex->UnlockRect(0);
    };
    auto write = [&](int left, int top, int right, int bottom) {
      RECT r{left, top, right, bottom};
      D3DLOCKED_RECT lr;
      ASSERT_EQ(tex->LockRect(0, &lr, &r, 0), D3D_OK);
      for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
          auto* row = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(lr.pBits) + (y - top) * lr.Pitch);
          row[x - left] = kColours[(x + y) % 4 + 1];
          expected[y * kSide + x] = Expand(row[x - left]);
        }
      tex->UnlockRect(0);
    };
    auto show = [&](const char* what) {
      if (gpu) {
        ASSERT_EQ(device->UpdateTexture(tex, gpu), D3D_OK);
      }
      ExpectShown(shown, expected, what);
    };
    clear(-1, -1);
    write(2, 3, 5, 6);
    show("cleared whole, then written in one place");
    tex->Release();
    if (gpu) gpu->Release();
    gpu = nullptr;
    std::fill(std::begin(expected), std::end(expected), 0u);
    ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, pool, &tex, nullptr), D3D_OK);
    if (pool == D3DPOOL_SYSTEMMEM) {
      ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
    }
    shown = gpu ? gpu : tex;
    clear(7, 6);
    write(0, 0, 2, 2);
    show("a whole lock leaving one texel set");
    tex->Release();
    if (gpu) gpu->Release();
  }
}

// UpdateTexture from a source cleared through a whole lock: a new
// destination shows what was written after the clearing among zero texels;
// a destination that holds other texels there gets the zero bytes.
TEST_F(TextureUpdate, ClearedSourceOverwritesWhatTheDestinationHeld) {
  IDirect3DTexture9* gpu = nullptr;
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  std::uint32_t expected[kSide * kSide] = {};
  // A new system-memory texture cleared whole, then (when `top` < `bottom`)
  // written in rows [top, bottom), handed to gpu.
  auto update = [&](int top, int bottom, bool drawFirst) {
    IDirect3DTexture9* sys = nullptr;
    ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(sys->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int row = 0; row < kSide; ++row) std::memset(static_cast<std::uint8_t*>(lr.pBits) + row * lr.Pitch, 0, 2 * kSide);
    sys->UnlockRect(0);
    std::fill(std::begin(source_), std::end(source_), 0u);
    if (top < bottom) WriteRows(sys, top, bottom, 1);
    if (drawFirst) ExpectShown(gpu, expected, "before the update");
    ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
    std::copy(std::begin(source_), std::end(source_), expected);
    sys->Release();
  };
  update(2, 4, false);
  ExpectShown(gpu, expected, "written rows after the clearing");
  update(0, 0, false);  // nothing but zero bytes over what the first update left
  ExpectShown(gpu, expected, "all zero again");
  update(5, 7, true);
  update(0, 0, true);  // the same over a destination already sampled
  ExpectShown(gpu, expected, "all zero after a sampled destination");
  gpu->Release();
}

TEST_F(TextureUpdate, OnlyTheDirtyRegionIsCopied) {
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* gpu = nullptr;
  IDirect3DTexture9* other = nullptr;
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  // A render target, so that ColorFill may fill it below.
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &gpu, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(kSide, kSide, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &other, nullptr), D3D_OK);
  std::uint32_t onGpu[kSide * kSide] = {}, onOther[kSide * kSide] = {};

  // A new texture is dirty all over.
  WriteRows(sys, 0, kSide, 0);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  Copied(onGpu, 0, kSide);
  ExpectShown(gpu, onGpu, "first copy");

  // Two locks of a few rows are copied; a lock that records nothing is not.
  WriteRows(sys, 2, 4, 1);
  WriteRows(sys, 6, 7, 2);
  WriteRows(sys, 4, 6, 3, D3DLOCK_NO_DIRTY_UPDATE);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  Copied(onGpu, 2, 4);
  Copied(onGpu, 6, 7);
  ExpectShown(gpu, onGpu, "locked rows");

  // AddDirtyRect brings the rows written without a record.
  RECT rows{0, 4, kSide, 6};
  ASSERT_EQ(sys->AddDirtyRect(&rows), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  Copied(onGpu, 4, 6);
  ExpectShown(gpu, onGpu, "added rectangle");

  // A clean source copies nothing, to the same destination after a fill or
  // to another one; AddDirtyRect(NULL) makes it whole again.
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(gpu->GetSurfaceLevel(0, &level), D3D_OK);
  ASSERT_EQ(device->ColorFill(level, nullptr, 0xffffffff), D3D_OK);
  level->Release();
  for (std::uint32_t& c : onGpu) c = 0xffffff;
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  ExpectShown(gpu, onGpu, "clean source after a fill");
  ASSERT_EQ(device->UpdateTexture(sys, other), D3D_OK);
  ExpectShown(other, onOther, "clean source to another texture");
  ASSERT_EQ(sys->AddDirtyRect(nullptr), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(sys, other), D3D_OK);
  Copied(onOther, 0, kSide);
  ExpectShown(other, onOther, "whole texture marked");
  sys->Release(), gpu->Release(), other->Release();
}

// Texel (x, y) of an A8R8G8B8 level as locked.
std::uint32_t& At(const D3DLOCKED_RECT& lr, int x, int y) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
}

// Dirty regions live on level 0: a rectangle of a smaller level marks its
// scaled-up rectangle, and every level's part of a dirty rectangle is copied.
TEST_F(DeviceTest, DirtyRegionsOfSmallerLevelsAndTheirChecks) {
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* dest = nullptr;  // dynamic, so that it can be read back
  ASSERT_EQ(device->CreateTexture(8, 8, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(8, 8, 4, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dest, nullptr), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(sys, dest), D3D_OK);  // both all zero and the source clean

  struct Case {
    RECT r;
    HRESULT expected;
  } cases[] = {{{0, 0, 8, 8}, D3D_OK},           {{7, 7, 8, 8}, D3D_OK},
               {{-1, 0, 4, 4}, D3DERR_INVALIDCALL}, {{0, -1, 4, 4}, D3DERR_INVALIDCALL},
               {{0, 0, 9, 8}, D3DERR_INVALIDCALL},  {{0, 0, 8, 9}, D3DERR_INVALIDCALL},
               {{4, 4, 4, 8}, D3DERR_INVALIDCALL},  {{5, 0, 3, 8}, D3DERR_INVALIDCALL}};
  for (const Case& c : cases) {
    EXPECT_EQ(sys->AddDirtyRect(&c.r), c.expected) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }
  ASSERT_EQ(device->UpdateTexture(sys, dest), D3D_OK);  // clean again

  // Texels written without a record, then texel (2, 2) of level 1 through a
  // lock of just it: level 0's (4..6, 4..6) and level 2's (1, 1) are dirty.
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(0, &lr, nullptr, D3DLOCK_NO_DIRTY_UPDATE), D3D_OK);
  At(lr, 0, 0) = 0xff111111;
  At(lr, 5, 5) = 0xff555555;
  At(lr, 6, 6) = 0xff666666;
  sys->UnlockRect(0);
  ASSERT_EQ(sys->LockRect(2, &lr, nullptr, D3DLOCK_NO_DIRTY_UPDATE), D3D_OK);
  At(lr, 1, 1) = 0xff222222;
  sys->UnlockRect(2);
  ASSERT_EQ(sys->LockRect(1, &lr, nullptr, D3DLOCK_NO_DIRTY_UPDATE), D3D_OK);
  At(lr, 0, 0) = 0xff303030;
  At(lr, 3, 3) = 0xff333333;
  sys->UnlockRect(1);
  ASSERT_EQ(sys->LockRect(3, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);  // records nothing either
  sys->UnlockRect(3);
  RECT texel{2, 2, 3, 3};
  ASSERT_EQ(sys->LockRect(1, &lr, &texel, 0), D3D_OK);
  At(lr, 0, 0) = 0xff444444;
  sys->UnlockRect(1);
  ASSERT_EQ(device->UpdateTexture(sys, dest), D3D_OK);

  struct Texel {
    UINT level;
    int x, y;
    std::uint32_t expected;
  } texels[] = {{0, 0, 0, 0u}, {0, 5, 5, 0xff555555u}, {0, 6, 6, 0u},          {1, 0, 0, 0u},
                {1, 2, 2, 0xff444444u}, {1, 3, 3, 0u}, {2, 1, 1, 0xff222222u}, {3, 0, 0, 0u}};
  for (const Texel& t : texels) {
    ASSERT_EQ(dest->LockRect(t.level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(At(lr, t.x, t.y), t.expected) << "level " << t.level << " at " << t.x << "," << t.y;
    dest->UnlockRect(t.level);
  }
  sys->Release(), dest->Release();
}

// A texture's levels follow one another in one allocation: a program that
// writes the whole chain through level 0's pointer fills every level, and the
// levels drawn afterwards show what it wrote.
TEST_F(DeviceTest, LevelsFollowOneAnotherInOneAllocation) {
  struct Case {
    D3DFORMAT format;
    std::uint32_t colours[4];  // as stored, one per level
    std::uint32_t shown[4];
  } cases[] = {
      {D3DFMT_X8R8G8B8, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff}, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}},
      {D3DFMT_R5G6B5, {0xF800, 0x07E0, 0x001F, 0xFFFF}, {0xff0000, 0x00ff00, 0x0000ff, 0xffffff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const UINT bpp = c.format == D3DFMT_R5G6B5 ? 2 : 4;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 4, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, t);
    device->SetFVF(kTLFvf);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // One texel per pixel, so that MAXMIPLEVEL alone chooses the level.
    TLVertex v[4] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {8, 0, 0, 1, 0xffffffff, 1, 0}, {0, 8, 0, 1, 0xffffffff, 0, 1},
                     {8, 8, 0, 1, 0xffffffff, 1, 1}};
    auto shown = [&](UINT level) {
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, level);
      ClearTo(0xff000000);
      EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
      return Pixel(ReadBack(), 0, 0);
    };
    EXPECT_EQ(shown(1), 0u);  // sampled once before the write below

    // Each level starts where the one before it ends.
    D3DLOCKED_RECT lr;
    std::size_t offsets[4], total = 0;
    std::uint8_t* base = nullptr;
    for (UINT l = 0; l < 4; ++l) {
      ASSERT_EQ(t->LockRect(l, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      if (l == 0) base = static_cast<std::uint8_t*>(lr.pBits);
      offsets[l] = total;
      EXPECT_EQ(static_cast<std::uint8_t*>(lr.pBits) - base, static_cast<std::ptrdiff_t>(total)) << "level " << l;
      total += static_cast<std::size_t>(lr.Pitch) * (8u >> l);
      t->UnlockRect(l);
    }
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    auto* chain = static_cast<std::uint8_t*>(lr.pBits);
    for (UINT l = 0; l < 4; ++l) {
      const std::size_t pitch = l + 1 < 4 ? (offsets[l + 1] - offsets[l]) / (8u >> l) : total - offsets[l];
      for (UINT y = 0; y < (8u >> l); ++y)
        for (UINT x = 0; x < (8u >> l); ++x) std::memcpy(chain + offsets[l] + y * pitch + x * bpp, &c.colours[l], bpp);
    }
    t->UnlockRect(0);
    for (UINT l = 0; l < 4; ++l) EXPECT_EQ(shown(l), c.shown[l]) << "level " << l;
    device->SetTexture(0, nullptr);
    t->Release();
  }
}

}  // namespace
}  // namespace d3d9_test
