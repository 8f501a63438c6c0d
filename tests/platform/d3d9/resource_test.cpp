// Locks, pools and the copies between surfaces and textures.
#include <unistd.h>

#include <cstdio>

#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

// Default-pool textures without D3DUSAGE_DYNAMIC refuse any lock. A dynamic one takes a single
// lock at a time, and an unlock with nothing locked fails. Lock rectangles are checked against the
// level's bounds, and for DXT1 against its 4 x 4 blocks.
TEST_F(DeviceTest, LocksFollowPoolAndUsageRules) {
  IDirect3DTexture9* def = nullptr;
  IDirect3DTexture9* dyn = nullptr;
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &def, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dyn, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  EXPECT_EQ(def->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(dyn->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  EXPECT_EQ(dyn->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL) << "already locked";
  EXPECT_EQ(dyn->UnlockRect(0), D3D_OK);
  EXPECT_EQ(dyn->UnlockRect(0), D3DERR_INVALIDCALL);
  RECT inside{2, 2, 4, 4}, outside{6, 6, 9, 9}, unaligned{2, 0, 6, 4}, block{4, 4, 8, 8};
  // `outside` ends at 9, past the 8-texel level, so the lock is refused.
  EXPECT_EQ(dyn->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(dyn->LockRect(0, &lr, &inside, 0), D3D_OK);
  // 8 texels x 4 bytes = 32. The pitch is the whole level's row even when only a 2 x 2 rectangle
  // is locked.
  EXPECT_EQ(lr.Pitch, 32);
  dyn->UnlockRect(0);
  // `unaligned` starts at x = 2, inside a block, so the DXT1 lock is refused. `block` covers
  // exactly the block at (4, 4).
  EXPECT_EQ(dxt->LockRect(0, &lr, &unaligned, 0), D3DERR_INVALIDCALL);
  ASSERT_EQ(dxt->LockRect(0, &lr, &block, 0), D3D_OK);
  EXPECT_EQ(lr.Pitch, 16);  // two 8-byte blocks per row of blocks
  dxt->UnlockRect(0);
  def->Release(), dyn->Release(), dxt->Release();
}

// Data goes from system memory into a default-pool render-target level through UpdateSurface, back
// out through GetRenderTargetData, and onto the back buffer through StretchRect. UpdateSurface
// only goes from system memory to the default pool.
TEST_F(DeviceTest, CopiesBetweenPools) {
  // System memory -> default pool render target texture -> back buffer.
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xff000000u | (y << 8) | x;
  sys->UnlockRect();
  IDirect3DTexture9* rtTex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rtTex, nullptr),
            D3D_OK);
  IDirect3DSurface9* rt = nullptr;
  rtTex->GetSurfaceLevel(0, &rt);
  // The fill colour marks texels that the copy must leave alone.
  ASSERT_EQ(device->ColorFill(rt, nullptr, 0xffabcdef), D3D_OK);
  RECT src{1, 1, 3, 3};
  POINT at{5, 6};
  EXPECT_EQ(device->UpdateSurface(rt, nullptr, sys, nullptr), D3DERR_INVALIDCALL) << "wrong direction";
  // `src` (1,1)-(3,3) goes to (5, 6). Source texel (1, 1) lands at (5, 6) and reads 0x000101; (2,
  // 2) lands at (6, 7) and reads 0x000202.
  ASSERT_EQ(device->UpdateSurface(sys, &src, rt, &at), D3D_OK);
  // Read it back through GetRenderTargetData.
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &back, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTargetData(rt, back), D3D_OK);
  ASSERT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Masks off the X byte, whose value X8R8G8B8 leaves unspecified.
  auto at2 = [&](int x, int y) {
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] & 0xffffff;
  };
  EXPECT_EQ(at2(5, 6), 0x000101u);
  EXPECT_EQ(at2(6, 7), 0x000202u);
  // (4, 6) is just left of the copied square, so it keeps the fill.
  EXPECT_EQ(at2(4, 6), 0xabcdefu);
  back->UnlockRect();
  // StretchRect doubles the copied 2 x 2 block onto the back buffer with point filtering.
  IDirect3DSurface9* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  ClearTo(0xff000000);
  RECT from{5, 6, 7, 8}, to{0, 0, 4, 4};
  // A 2 x 2 source goes onto a 4 x 4 destination, so each texel covers 2 x 2 pixels. Pixel (3, 0)
  // takes rt's (6, 6), which holds source texel (2, 1) = 0x000102.
  ASSERT_EQ(device->StretchRect(rt, &from, bb, &to, D3DTEXF_POINT), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 0, 0), 0x000101u);
  EXPECT_EQ(Pixel(px, 1, 1), 0x000101u);
  EXPECT_EQ(Pixel(px, 2, 2), 0x000202u);
  EXPECT_EQ(Pixel(px, 3, 0), 0x000102u);
  // StretchRect takes no system-memory source.
  EXPECT_EQ(device->StretchRect(sys, nullptr, bb, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL)
      << "system memory source";
  bb->Release(), back->Release(), rt->Release(), rtTex->Release(), sys->Release();
}

// UpdateTexture copies a whole DXT5 chain. It refuses a destination of another format.
TEST_F(DeviceTest, UpdateTextureCopiesEveryLevel) {
  IDirect3DTexture9* staging = nullptr;
  IDirect3DTexture9* target = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT5, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT5, D3DPOOL_DEFAULT, &target, nullptr), D3D_OK);
  // 0 levels asks for the whole chain: 8, 4, 2, 1 gives 4 levels.
  ASSERT_EQ(staging->GetLevelCount(), 4u);
  for (UINT l = 0; l < 4; ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(staging->LockRect(l, &lr, nullptr, 0), D3D_OK);
    // A DXT5 block is 16 bytes, alpha part then colour part, so every byte of the first block is
    // 0x10 + level.
    std::memset(lr.pBits, static_cast<int>(0x10 + l), 16);  // first block of each level
    staging->UnlockRect(l);
  }
  ASSERT_EQ(device->UpdateTexture(staging, target), D3D_OK);
  IDirect3DTexture9* wrongFormat = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &wrongFormat, nullptr), D3D_OK);
  EXPECT_EQ(device->UpdateTexture(staging, wrongFormat), D3DERR_INVALIDCALL);
  // Read the default-pool texture back by drawing level 3 (a single block).
  device->SetTexture(0, target);
  // Limits sampling to level 3, the 1 x 1 level that holds a single block.
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 3);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);  // MAXMIPLEVEL counts only with mip filtering
  device->SetFVF(kTLFvf);
  ClearTo(0xff000000);
  TLVertex v[4] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {1, 0, 0, 1, 0xffffffff, 1, 0},
                   {0, 1, 0, 1, 0xffffffff, 0, 1}, {1, 1, 0, 1, 0xffffffff, 1, 1}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
  // Block bytes 0x13: colour end points 0x1313 (r=2,g=24,b=19 in 5:6:5) with index 0.
  std::uint32_t p = Pixel(ReadBack(), 0, 0);
  // Each channel is widened with rounding. Red 2 gives (510 + 15) / 31 = 16, green 24 gives 97,
  // and blue 19 gives 156.
  EXPECT_EQ(p, static_cast<std::uint32_t>((((2 * 255 + 15) / 31) << 16) | (((24 * 255 + 31) / 63) << 8) |
                                          ((19 * 255 + 15) / 31)));
  device->SetTexture(0, nullptr);
  staging->Release(), target->Release(), wrongFormat->Release();
}

TEST_F(DeviceTest, SixteenBitTargetsBlendThroughTheirFormat) {
  // Recreates the device with a 5:6:5 back buffer. The result therefore goes through that format's
  // precision.
  Destroy();
  ASSERT_EQ(Create(D3DFMT_R5G6B5, FALSE, D3DFMT_UNKNOWN), D3D_OK);
  ClearTo(0xffffffff);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Black at alpha 0x80 over the white clear: each channel becomes 255 x (255 - 128) / 255.
  FillQuad(0, 0, 4, 4, 0x80000000);
  IDirect3DSurface9* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::uint16_t v;
  // Reads pixel (0, 0)'s two bytes through memcpy, with no cast of the locked pointer.
  std::memcpy(&v, lr.pBits, 2);
  bb->UnlockRect();
  bb->Release();
  // 255 * 127 / 255 = 127 -> 5 bits 16 (127*31/255 = 15.4 -> 15), 6 bits 31.
  EXPECT_EQ(v, static_cast<std::uint16_t>((15 << 11) | (31 << 5) | 15));
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Resident set size in bytes: the second field of /proc/self/statm counts pages, and it is scaled
// by the page size. It returns 0 when the file cannot be opened or the two fields are not read.
std::size_t ResidentBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long total = 0, resident = 0;
  const int got = std::fscanf(f, "%lu %lu", &total, &resident);
  std::fclose(f);
  return got == 2 ? resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// A texture's levels are zero pages that cost nothing until written: a
// picture refused after its texture was made has not paid for the texture.
// Plain and volume textures, one level and whole chains alike.
TEST_F(DeviceTest, LargeTexturesCostNothingUntilWritten) {
  // 48 MiB of slack allows for unrelated growth while staying far below the 256 MiB that one
  // texture states.
  constexpr std::size_t kSlack = 48u << 20;
  // One level, then 0, which asks for the whole chain down to 1 x 1.
  for (UINT levels : {1u, 0u}) {
    SCOPED_TRACE(levels);
    const std::size_t before = ResidentBytes();
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(8192, 8192, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    EXPECT_LT(ResidentBytes(), before + kSlack);  // 256 MiB stated
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Reads level 0's last texel, row 8191 at Pitch / 4 texels per row plus column 8191. This
    // touches only the page that holds it.
    EXPECT_EQ(static_cast<const std::uint32_t*>(lr.pBits)[8191 * lr.Pitch / 4 + 8191], 0u);  // zero all the same
    t->UnlockRect(0);
    t->Release();
  }
  const std::size_t before = ResidentBytes();
  IDirect3DVolumeTexture9* v = nullptr;
  // 512 x 512 x 256 texels x 4 bytes = 256 MiB for level 0 alone, with 0 levels asking for the
  // whole chain.
  ASSERT_EQ(device->CreateVolumeTexture(512, 512, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &v, nullptr), D3D_OK);
  EXPECT_LT(ResidentBytes(), before + kSlack);  // 256 MiB stated
  v->Release();
}

}  // namespace
}  // namespace d3d9_test
