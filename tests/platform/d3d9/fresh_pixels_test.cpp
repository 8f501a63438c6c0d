// Surfaces, textures and volumes start as zero bytes, however the memory
// they are made from was used before. (Also built into a program of its
// own, without the test programs' allocation hook, so that the device's
// own pixel stores are checked as well.)
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_fixture.h"

namespace d3d9_test {
namespace {

// Every byte of a locked rectangle's rows.
bool AllZero(const D3DLOCKED_RECT& lr, UINT rows, UINT rowBytes) {
  for (UINT y = 0; y < rows; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(lr.pBits) + static_cast<std::size_t>(y) * lr.Pitch;
    for (UINT x = 0; x < rowBytes; ++x)
      if (row[x] != 0) return false;
  }
  return true;
}
void Fill(const D3DLOCKED_RECT& lr, UINT rows, UINT rowBytes) {
  for (UINT y = 0; y < rows; ++y) std::memset(static_cast<std::uint8_t*>(lr.pBits) + static_cast<std::size_t>(y) * lr.Pitch, 0xA5, rowBytes);
}

// Each kind is made, its every byte written, and released, many times over
// in several sizes, so that what is made next is likely to take that memory;
// then made again, and every byte of it must read zero.
TEST_F(DeviceTest, FreshSurfacesTexturesAndVolumesHoldZeroBytes) {
  // A kind's every level: a locked rectangle, its rows and row bytes.
  struct Level {
    D3DLOCKED_RECT lr;
    UINT rows, rowBytes;
  };
  struct Kind {
    const char* name;
    // Makes one and calls `each` on every level, locked; false on failure.
    std::function<bool(UINT size, const std::function<void(const Level&)>& each)> make;
  };
  IDirect3DDevice9* d = device;
  auto surface = [](IDirect3DSurface9* s, UINT h, UINT rowBytes, const std::function<void(const Level&)>& each) {
    Level l{{}, h, rowBytes};
    if (s->LockRect(&l.lr, nullptr, 0) != D3D_OK) return false;
    each(l);
    s->UnlockRect();
    return true;
  };
  auto texture = [](IDirect3DTexture9* t, UINT bytesPerTexel, bool blocks, const std::function<void(const Level&)>& each) {
    for (DWORD i = 0; i < t->GetLevelCount(); ++i) {
      D3DSURFACE_DESC desc;
      t->GetLevelDesc(i, &desc);
      Level l{{}, blocks ? (desc.Height + 3) / 4 : desc.Height,
              blocks ? (desc.Width + 3) / 4 * 8 : desc.Width * bytesPerTexel};
      if (t->LockRect(i, &l.lr, nullptr, 0) != D3D_OK) return false;
      each(l);
      t->UnlockRect(i);
    }
    return true;
  };
  const Kind kinds[] = {
      {"A8R8G8B8 texture with its mips",
       [&](UINT n, const auto& each) {
         IDirect3DTexture9* t = nullptr;
         if (d->CreateTexture(n, n / 2 + 1, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return false;
         const bool ok = texture(t, 4, false, each);
         t->Release();
         return ok;
       }},
      {"R5G6B5 texture",
       [&](UINT n, const auto& each) {
         IDirect3DTexture9* t = nullptr;
         if (d->CreateTexture(n + 3, n, 1, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return false;
         const bool ok = texture(t, 2, false, each);
         t->Release();
         return ok;
       }},
      {"DXT1 texture",
       [&](UINT n, const auto& each) {
         IDirect3DTexture9* t = nullptr;
         if (d->CreateTexture(n, n, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) return false;
         const bool ok = texture(t, 0, true, each);
         t->Release();
         return ok;
       }},
      {"volume texture",
       [&](UINT n, const auto& each) {
         IDirect3DVolumeTexture9* t = nullptr;
         if (d->CreateVolumeTexture(n, n / 2 + 1, 3, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK)
           return false;
         D3DLOCKED_BOX box;
         if (t->LockBox(0, &box, nullptr, 0) != D3D_OK) {
           t->Release();
           return false;
         }
         for (int slice = 0; slice < 3; ++slice) {
           Level l{{box.RowPitch, static_cast<std::uint8_t*>(box.pBits) + static_cast<std::size_t>(slice) * box.SlicePitch},
                   n / 2 + 1, n * 4};
           each(l);
         }
         t->UnlockBox(0);
         t->Release();
         return true;
       }},
      {"plain surface in system memory",
       [&](UINT n, const auto& each) {
         IDirect3DSurface9* s = nullptr;
         if (d->CreateOffscreenPlainSurface(n, n + 1, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr) != D3D_OK)
           return false;
         const bool ok = surface(s, n + 1, n * 4, each);
         s->Release();
         return ok;
       }},
      {"lockable render target",
       [&](UINT n, const auto& each) {
         IDirect3DSurface9* s = nullptr;
         if (d->CreateRenderTarget(n, n, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr) != D3D_OK)
           return false;
         const bool ok = surface(s, n, n * 4, each);
         s->Release();
         return ok;
       }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    for (const UINT n : {8u, 32u, 100u}) {
      SCOPED_TRACE(n);
      for (int round = 0; round < 4; ++round)
        ASSERT_TRUE(kind.make(n, [](const Level& l) { Fill(l.lr, l.rows, l.rowBytes); }));
      int dirty = 0;
      ASSERT_TRUE(kind.make(n, [&](const Level& l) { dirty += !AllZero(l.lr, l.rows, l.rowBytes); }));
      EXPECT_EQ(dirty, 0);
    }
  }
}

}  // namespace
}  // namespace d3d9_test
