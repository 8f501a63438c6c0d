// Rules a Direct3D 9 program meets when it locks, binds and copies
// resources: which lock rectangles and boxes are taken, which pools a stage
// may sample, and which surface combinations StretchRect copies between.
#include <initializer_list>

#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

// Rectangles inside the level and not empty; compressed levels in whole
// blocks, where a rectangle may end at the level's edge. The pointer of a
// lock is the rectangle's first texel (or block).
TEST_F(DeviceTest, LockRectanglesAreCheckedAsWindowsChecksThem) {
  IDirect3DTexture9* plain = nullptr;
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 16, 4, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), D3D_OK);
  struct Case {
    IDirect3DTexture9* texture;
    UINT level;
    RECT r;
    HRESULT expected;
    std::ptrdiff_t offset;  // from the whole level's pointer
  } cases[] = {
      {plain, 0, {0, 0, 16, 16}, D3D_OK, 0},
      {plain, 0, {4, 2, 8, 8}, D3D_OK, 2 * 64 + 4 * 4},
      {plain, 0, {15, 15, 16, 16}, D3D_OK, 15 * 64 + 15 * 4},
      {plain, 1, {0, 0, 8, 8}, D3D_OK, 0},
      {plain, 1, {0, 0, 9, 8}, D3DERR_INVALIDCALL, 0},
      {plain, 0, {8, 4, 4, 8}, D3DERR_INVALIDCALL, 0},    // left past right
      {plain, 0, {4, 8, 8, 4}, D3DERR_INVALIDCALL, 0},    // top past bottom
      {plain, 0, {4, 4, 4, 8}, D3DERR_INVALIDCALL, 0},    // no width
      {plain, 0, {-4, 0, 4, 4}, D3DERR_INVALIDCALL, 0},
      {plain, 0, {0, -4, 4, 4}, D3DERR_INVALIDCALL, 0},
      {plain, 0, {12, 0, 20, 4}, D3DERR_INVALIDCALL, 0},
      {plain, 0, {0, 12, 4, 20}, D3DERR_INVALIDCALL, 0},
      {plain, 0, {16, 0, 20, 4}, D3DERR_INVALIDCALL, 0},
      {dxt, 0, {4, 4, 8, 8}, D3D_OK, 1 * 32 + 1 * 8},
      {dxt, 0, {2, 0, 6, 4}, D3DERR_INVALIDCALL, 0},
      {dxt, 0, {0, 2, 4, 6}, D3DERR_INVALIDCALL, 0},
      {dxt, 0, {0, 0, 6, 4}, D3DERR_INVALIDCALL, 0},
      {dxt, 0, {0, 0, 4, 6}, D3DERR_INVALIDCALL, 0},
      {dxt, 3, {0, 0, 2, 2}, D3D_OK, 0},  // a 2 x 2 level is one block, ending at its edge
      {dxt, 3, {0, 0, 1, 2}, D3DERR_INVALIDCALL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.texture == dxt ? "DXT1" : "ARGB") << " level " << c.level << " "
                                    << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom);
    D3DLOCKED_RECT whole, part;
    ASSERT_EQ(c.texture->LockRect(c.level, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    c.texture->UnlockRect(c.level);
    part.pBits = &part;
    EXPECT_EQ(c.texture->LockRect(c.level, &part, &c.r, D3DLOCK_READONLY), c.expected);
    if (c.expected == D3D_OK) {
      EXPECT_EQ(static_cast<std::uint8_t*>(part.pBits) - static_cast<std::uint8_t*>(whole.pBits), c.offset);
      EXPECT_EQ(c.texture->UnlockRect(c.level), D3D_OK);
    } else {
      EXPECT_EQ(part.pBits, nullptr);
      EXPECT_EQ(c.texture->UnlockRect(c.level), D3DERR_INVALIDCALL) << "a refused lock leaves nothing locked";
    }
  }
  plain->Release(), dxt->Release();

  // Boxes of a compressed volume follow the same block rules.
  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(8, 6, 2, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  struct BoxCase {
    D3DBOX box;
    HRESULT expected;
  } boxes[] = {{{0, 0, 8, 6, 0, 2}, D3D_OK}, {{4, 4, 8, 6, 1, 2}, D3D_OK}, {{0, 0, 6, 4, 0, 1}, D3DERR_INVALIDCALL},
               {{0, 0, 4, 5, 0, 1}, D3DERR_INVALIDCALL}, {{0, 0, 8, 6, 1, 1}, D3DERR_INVALIDCALL}};
  for (const BoxCase& b : boxes) {
    D3DLOCKED_BOX lb;
    EXPECT_EQ(volume->LockBox(0, &lb, &b.box, D3DLOCK_READONLY), b.expected)
        << b.box.Left << "," << b.box.Top << "," << b.box.Right << "," << b.box.Bottom << "," << b.box.Front << ","
        << b.box.Back;
    if (b.expected == D3D_OK) volume->UnlockBox(0);
  }
  volume->Release();
}

// The device reads textures from system memory (and says so in its caps), so
// a system-memory texture is bound and drawn like any other; a scratch
// texture is never bound and leaves the stage as it was.
TEST_F(DeviceTest, SystemMemoryTexturesAreDrawnAndScratchTexturesRefused) {
  D3DCAPS9 caps;
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_NE(caps.DevCaps & D3DDEVCAPS_TEXTURESYSTEMMEMORY, 0u);
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* scratch = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, &scratch, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = 0xff00ff00;
  sys->UnlockRect(0);

  EXPECT_EQ(device->SetTexture(0, sys), D3D_OK);
  EXPECT_EQ(device->SetTexture(0, scratch), D3DERR_INVALIDCALL);
  IDirect3DBaseTexture9* bound = nullptr;
  ASSERT_EQ(device->GetTexture(0, &bound), D3D_OK);
  EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(sys));
  if (bound) bound->Release();

  ClearTo(0xff000000);
  device->SetFVF(kTLFvf);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  TLVertex v[4] = {{0, 0, 0, 1, 0xffff0000, 0, 0}, {2, 0, 0, 1, 0xffff0000, 1, 0}, {0, 2, 0, 1, 0xffff0000, 0, 1},
                   {2, 2, 0, 1, 0xffff0000, 1, 1}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 0, 0), 0x00ff00u);
  EXPECT_EQ(Pixel(px, 1, 1), 0x00ff00u);
  device->SetTexture(0, nullptr);
  sys->Release(), scratch->Release();
}

// StretchRect between the kinds of default-pool surfaces: render targets
// (plain or texture levels) take everything; off-screen plain surfaces take
// copies, and stretches only from their own kind; textures that are no
// render targets take part in nothing; compressed surfaces only in
// unstretched whole-block copies of their format, which move the blocks as
// they are; depth only whole and outside a scene.
TEST_F(DeviceTest, StretchRectTakesTheSurfaceCombinationsWindowsTakes) {
  IDirect3DSurface9 *rt = nullptr, *rtLevel = nullptr, *plainA = nullptr, *plainB = nullptr, *texLevel = nullptr;
  IDirect3DSurface9 *dxtA = nullptr, *dxtB = nullptr;
  IDirect3DTexture9 *rtTex = nullptr, *tex = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rtTex, nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  ASSERT_EQ(rtTex->GetSurfaceLevel(0, &rtLevel), D3D_OK);
  ASSERT_EQ(tex->GetSurfaceLevel(0, &texLevel), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plainA, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plainB, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxtA, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxtB, nullptr), D3D_OK);

  const RECT all{0, 0, 16, 16}, half{0, 0, 8, 8}, block{4, 4, 8, 8}, block2{8, 8, 12, 12}, split{2, 0, 6, 4};
  struct Case {
    const char* what;
    IDirect3DSurface9* source;
    const RECT* sourceRect;
    IDirect3DSurface9* dest;
    const RECT* destRect;
    HRESULT expected;
  } cases[] = {
      {"target to target level", rt, nullptr, rtLevel, nullptr, D3D_OK},
      {"target level to target, stretched", rtLevel, &all, rt, &half, D3D_OK},
      {"plain to target, stretched", plainA, &all, rt, &half, D3D_OK},
      {"plain to plain", plainA, nullptr, plainB, nullptr, D3D_OK},
      {"plain to plain, stretched", plainA, &half, plainB, &all, D3D_OK},
      {"target to plain", rt, &half, plainA, &half, D3D_OK},
      {"target to plain, stretched", rt, &all, plainA, &half, D3DERR_INVALIDCALL},
      {"target level to plain, stretched", rtLevel, &half, plainA, &all, D3DERR_INVALIDCALL},
      {"texture to target", texLevel, nullptr, rt, nullptr, D3DERR_INVALIDCALL},
      {"target to texture", rt, nullptr, texLevel, nullptr, D3DERR_INVALIDCALL},
      {"compressed whole", dxtA, nullptr, dxtB, nullptr, D3D_OK},
      {"compressed blocks", dxtA, &block, dxtB, &block2, D3D_OK},
      {"compressed part of a block", dxtA, &split, dxtB, &split, D3DERR_INVALIDCALL},
      {"compressed, stretched", dxtA, &half, dxtB, &all, D3DERR_INVALIDCALL},
      {"compressed to target", dxtA, nullptr, rt, nullptr, D3DERR_INVALIDCALL},
      {"plain to compressed", plainA, nullptr, dxtA, nullptr, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device->StretchRect(c.source, c.sourceRect, c.dest, c.destRect, D3DTEXF_NONE), c.expected) << c.what;
  }

  // Blocks are copied as stored, not decoded and encoded again.
  std::uint8_t pattern[32 * 4];
  for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = static_cast<std::uint8_t>(i * 37 + 11);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(dxtA->LockRect(&lr, nullptr, 0), D3D_OK);
  for (int row = 0; row < 4; ++row) std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + row * lr.Pitch, pattern + row * 32, 32);
  dxtA->UnlockRect();
  ASSERT_EQ(device->StretchRect(dxtA, nullptr, dxtB, nullptr, D3DTEXF_NONE), D3D_OK);
  ASSERT_EQ(dxtB->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ(std::memcmp(static_cast<std::uint8_t*>(lr.pBits) + row * lr.Pitch, pattern + row * 32, 32), 0) << row;
  dxtB->UnlockRect();

  // Depth: only outside a scene.
  IDirect3DSurface9 *z1 = nullptr, *z2 = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &z1, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &z2, nullptr), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->StretchRect(z1, nullptr, z2, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(device->StretchRect(z1, nullptr, z2, nullptr, D3DTEXF_NONE), D3D_OK);
  z1->Release(), z2->Release();

  for (IUnknown* u : std::initializer_list<IUnknown*>{rt, rtLevel, plainA, plainB, texLevel, dxtA, dxtB, rtTex, tex})
    u->Release();
}

}  // namespace
}  // namespace d3d9_test
