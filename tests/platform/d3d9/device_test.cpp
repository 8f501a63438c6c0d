// Device creation, default states, capabilities, loss and reset.
#include <cstring>

#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

// Checks the device right after creation and across its life: default render, stage and sampler
// states, the depth buffer made by auto depth-stencil, caps and format checks, scene pairing,
// reference counts of bound textures, loss and Reset, and creation through the Ex interface. Most
// tests use the fixture's device. AutoDepthStencilTurnsDepthOn rebuilds it with Destroy and
// Create, and the last test builds its own objects without the fixture. F gives the bit pattern of
// a float as a DWORD, the form in which float render states are read back, so F(1.0f) is compared
// with the stored FOGEND.
DWORD F(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

TEST_F(DeviceTest, RenderStatesStartAtTheirDefaults) {
  struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } cases[] = {
      {D3DRS_ZENABLE, D3DZB_FALSE},       {D3DRS_FILLMODE, D3DFILL_SOLID},      {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ZWRITEENABLE, TRUE},         {D3DRS_ALPHATESTENABLE, FALSE},       {D3DRS_LASTPIXEL, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},     {D3DRS_DESTBLEND, D3DBLEND_ZERO},     {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},     {D3DRS_ALPHABLENDENABLE, FALSE},
      {D3DRS_FOGEND, F(1.0f)},            {D3DRS_FOGDENSITY, F(1.0f)},          {D3DRS_STENCILMASK, 0xffffffff},
      {D3DRS_TEXTUREFACTOR, 0xffffffff},  {D3DRS_LIGHTING, TRUE},               {D3DRS_COLORVERTEX, TRUE},
      {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1}, {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
      {D3DRS_POINTSIZE_MAX, F(64.0f)},    {D3DRS_COLORWRITEENABLE, 0xf},        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {D3DRS_BLENDFACTOR, 0xffffffff},    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},  {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
      {D3DRS_SPECULARENABLE, FALSE},      {D3DRS_CLIPPING, TRUE},               {D3DRS_MULTISAMPLEMASK, 0xffffffff},
  };
  for (auto& c : cases) {
    // The marker makes a Get that returns OK without writing fail, unless a default happens to
    // equal it.
    DWORD v = 0x12345678;
    ASSERT_EQ(device->GetRenderState(c.state, &v), D3D_OK);
    EXPECT_EQ(v, c.value) << "state " << c.state;
  }
  DWORD v;
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
  device->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG1));
  device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
  // Each stage's TEXCOORDINDEX defaults to its own stage number, so stage 3 reads 3.
  device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
  EXPECT_EQ(v, 3u);
  device->GetSamplerState(2, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
  device->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
  device->GetSamplerState(0, D3DSAMP_MAXANISOTROPY, &v);
  EXPECT_EQ(v, 1u);
  // The default viewport spans the whole 64 x 48 back buffer.
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, kWidth);
  EXPECT_EQ(vp.Height, kHeight);
}

TEST_F(DeviceTest, AutoDepthStencilTurnsDepthOn) {
  // Create overwrites device and d3d, so the fixture's objects must be released first.
  Destroy();
  ASSERT_EQ(Create(D3DFMT_X8R8G8B8, TRUE, D3DFMT_D24S8), D3D_OK);
  DWORD v;
  device->GetRenderState(D3DRS_ZENABLE, &v);
  // Auto depth-stencil turns the z-enable default from D3DZB_FALSE, checked in the first test, to
  // D3DZB_TRUE.
  EXPECT_EQ(v, static_cast<DWORD>(D3DZB_TRUE));
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&ds), D3D_OK);
  D3DSURFACE_DESC desc;
  ds->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_D24S8);
  // GetDepthStencilSurface added a reference; without this Release the count Destroy expects to
  // reach zero would stay above it.
  ds->Release();
}

TEST_F(DeviceTest, CapsReportVertexShadersAndNoPixelShaders) {
  D3DCAPS9 caps;
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
  EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
  EXPECT_EQ(caps.PixelShaderVersion, 0u);
  EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP);
  EXPECT_GE(caps.MaxTextureWidth, 2048u);
  // Starts non-null so the test sees that a refused CreatePixelShader writes null rather than
  // leaving the pointer alone.
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  const DWORD token[] = {0xFFFF0200, 0x0000FFFF};
  EXPECT_EQ(device->CreatePixelShader(token, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
}

TEST_F(DeviceTest, FormatChecksFollowWhatTheDeviceStores) {
  struct {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
      {0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
      {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
  };
  // The adapter format is X8R8G8B8 in every case; a failure prints the format number.
  for (auto& c : cases)
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
        << c.format;
  EXPECT_GT(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_D16), D3D_OK);
}

TEST_F(DeviceTest, ScenesDoNotNest) {
  // EndScene with no scene open, and a second BeginScene inside one, are each refused.
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->EndScene(), D3D_OK);
}

TEST_F(DeviceTest, ResourcesKeepTheDeviceAliveAndBindingsDoNotLeak) {
  IDirect3DTexture9* t = nullptr;
  // A level count of 0 asks for the full chain: 8, 4, 2 and 1 make 4 levels.
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  EXPECT_EQ(t->GetLevelCount(), 4u);
  device->SetTexture(0, t);
  EXPECT_EQ(t->Release(), 0u);  // still bound: the device's own reference keeps it
  IDirect3DBaseTexture9* bound = nullptr;
  // GetTexture adds a reference, dropped just below, so only the device's binding holds the
  // texture.
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(t));
  bound->Release();
  device->SetTexture(0, nullptr);  // now it goes
}

TEST_F(DeviceTest, LostDeviceResetsOnlyAfterDefaultPoolResourcesAreReleased) {
  IDirect3DTexture9* rt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
            D3D_OK);
  IDirect3DTexture9* managed = MakeTexture(1, 1, {0xff00ff00});
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  // While the loss is held the device reports DEVICELOST and Present fails; once released it moves
  // to DEVICENOTRESET, where Reset may be tried.
  platform::testing::HoldD3D9DeviceLoss(true);
  platform::testing::LoseD3D9Devices();
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  platform::testing::HoldD3D9DeviceLoss(false);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  // pp is refilled from params before each Reset, since Reset takes a pointer it may write to.
  D3DPRESENT_PARAMETERS pp = params;
  // Refused while rt, a default-pool render target, is alive; the device stays in DEVICENOTRESET.
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  IDirect3DSurface9* bb = nullptr;
  // GetBackBuffer adds a reference that blocks Reset even after rt has gone.
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  rt->Release();
  pp = params;
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL) << "the back buffer is still held";
  bb->Release();
  pp = params;
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  // Managed resources survive and the device draws again.
  ClearTo(0xff000000);
  FillQuad(0, 0, 8, 8, 0xff123456);
  // Pixel (3, 3) lies inside the 8 x 8 quad, and the clear and draw succeeding shows the device
  // works again after Reset.
  EXPECT_EQ(Pixel(ReadBack(), 3, 3), 0x123456u);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  managed->Release();
}

TEST_F(DeviceTest, ResetChangesTheBackBufferAndRestoresDefaults) {
  // Blending is turned on so that Reset can be seen putting it back to FALSE.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  D3DPRESENT_PARAMETERS pp = params;
  pp.BackBufferWidth = 32;
  pp.BackBufferHeight = 16;
  // params keeps 64 x 48 and is not touched here; only the live back buffer becomes 32 x 16.
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  DWORD v;
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &v);
  EXPECT_EQ(v, FALSE);
  IDirect3DSurface9* bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(desc.Height, 16u);
  bb->Release();
}

TEST(Direct3DCreate, RejectsAWrongSdkVersionAndMakesExObjects) {
  // Any version other than D3D_SDK_VERSION gives null.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
  IDirect3D9Ex* ex = nullptr;
  ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3D_OK);
  IDirect3D9* plain = nullptr;
  // The IDirect3D9 interface carries its own reference, released at once so only ex's remains.
  EXPECT_EQ(ex->QueryInterface(IID_IDirect3D9, reinterpret_cast<void**>(&plain)), S_OK);
  plain->Release();
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 16, pp.BackBufferHeight = 16, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD, pp.Windowed = TRUE, pp.hDeviceWindow = FakeWindow();
  IDirect3DDevice9Ex* dev = nullptr;
  // No display mode is passed, as for a windowed device.
  ASSERT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_MIXED_VERTEXPROCESSING, &pp, nullptr, &dev),
            D3D_OK);
  EXPECT_EQ(dev->SetMaximumFrameLatency(1), D3D_OK);
  // Zero shows that no other reference to the Ex device was left.
  EXPECT_EQ(dev->Release(), 0u);
  // Two vertex-processing modes at once are refused.
  IDirect3DDevice9* bad = nullptr;
  EXPECT_EQ(ex->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                             D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &bad),
            D3DERR_INVALIDCALL);
  // The refused CreateDevice wrote nothing that needs releasing, so ex is the last object here.
  ex->Release();
}

}  // namespace
}  // namespace d3d9_test
