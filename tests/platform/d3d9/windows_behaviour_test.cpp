// Behaviour a Direct3D 9 program can see and relies on: untextured stages,
// viewports, lighting, fog, capabilities, mip levels, Clear's lists, texture
// coordinates, and the calls the device refuses. Each case draws and reads
// pixels back or checks the returned codes.
#include <unistd.h>

#include <cmath>
#include <string>

#include "d3d9_fixture.h"
#include "platform/win32.h"

namespace d3d9_test {
namespace {

DWORD FloatBits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

// The default stage 0 (texture x current, alpha from the texture) with no
// texture bound passes the vertex colour and alpha on: blending sees it.
TEST_F(DeviceTest, StageWithoutTextureKeepsVertexAlphaForBlendAndAlphaTest) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetFVF(kColorFvf);
  device->SetTexture(0, nullptr);
  // Default stage states: COLOROP MODULATE (texture, current), ALPHAOP SELECTARG1 (texture).
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  ClearTo(0xff000000);
  ColorVertex v[4] = {{0, 0, 0, 1, 0x80ff0000}, {32, 0, 0, 1, 0x80ff0000}, {0, 48, 0, 1, 0x80ff0000},
                      {32, 48, 0, 1, 0x80ff0000}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
  // red 255 at alpha 0x80 over black: round(255 * 128 / 255) = 128.
  EXPECT_EQ(Pixel(ReadBack(), 10, 10), 0x800000u);

  // The alpha test sees the vertex alpha too: 0x80 fails GREATER 0x90.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_ALPHAREF, 0x90);
  ClearTo(0xff000000);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 10, 10), 0u);
  device->SetRenderState(D3DRS_ALPHAREF, 0x70);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 10, 10), 0xff0000u);

  // Only one of the two operations reading the missing texture: that one
  // passes the current value on, the other runs (a white texel would give
  // white or alpha 255 instead).
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40404040);
  struct Case {
    DWORD colorArg, alphaArg;
    std::uint32_t expected;
  } cases[] = {
      // Colour from the texture: red passes; alpha 0x40 from the factor.
      {D3DTA_TEXTURE, D3DTA_TFACTOR, 0x400000u},
      // Alpha from the texture: 0x80 passes; colour from the factor.
      {D3DTA_TFACTOR, D3DTA_TEXTURE, 0x202020u},
  };
  for (const Case& c : cases) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg);
    ClearTo(0xff000000);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
    EXPECT_EQ(Pixel(ReadBack(), 10, 10), c.expected) << "colour arg " << c.colorArg << " alpha arg " << c.alphaArg;
  }
}

// A stage whose operation reads no texture still runs without one.
TEST_F(DeviceTest, StageWithoutTextureStillRunsOperationsThatReadNoTexture) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xff00ff00);
  device->SetFVF(kColorFvf);
  device->SetTexture(0, nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  ClearTo(0xff000000);
  ColorVertex v[4] = {{0, 0, 0, 1, 0xff800000}, {32, 0, 0, 1, 0xff800000}, {0, 48, 0, 1, 0xff800000},
                      {32, 48, 0, 1, 0xff800000}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 10, 10), 0x80ff00u);
}

struct XyzColor {
  float x, y, z;
  D3DCOLOR c;
};

// A viewport reaching past the target is accepted and clipped to it, and a
// viewport given without a depth range (MinZ = MaxZ = 0) still draws.
TEST_F(DeviceTest, ViewportLargerThanTargetAndEmptyDepthRangeDraw) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Twice the target's size: the right half of clip space lands beyond it.
  D3DVIEWPORT9 vp{0, 0, 2 * kWidth, 2 * kHeight, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
  D3DVIEWPORT9 got{};
  device->GetViewport(&got);
  EXPECT_EQ(got.Width, 2 * kWidth);
  ClearTo(0xff000000);
  // Clip-space x in [-1, 0], y in [0, 1]: pixels 0..63 x 0..47, the whole target.
  XyzColor tri[6] = {{-1, 1, 0.5f, 0xff00ff00}, {0, 1, 0.5f, 0xff00ff00}, {-1, 0, 0.5f, 0xff00ff00},
                     {0, 1, 0.5f, 0xff00ff00}, {0, 0, 0.5f, 0xff00ff00}, {-1, 0, 0.5f, 0xff00ff00}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, tri, sizeof(XyzColor)), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 0, 0), 0x00ff00u);
  EXPECT_EQ(Pixel(px, kWidth - 1, kHeight - 1), 0x00ff00u);
  // Clear with that viewport clears the target without running past it.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), kWidth - 1, kHeight - 1), 0x0000ffu);
}

class DepthDeviceTest : public DeviceTest {
 protected:
  void SetUp() override { ASSERT_EQ(Create(D3DFMT_X8R8G8B8, TRUE, D3DFMT_D24S8), D3D_OK); }
};

// X, Y, Width and Height only, with depth testing on.
TEST_F(DepthDeviceTest, EmptyDepthRangeDrawsWithDepthTest) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  D3DVIEWPORT9 vp{};
  vp.Width = kWidth, vp.Height = kHeight;
  ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0), D3D_OK);
  XyzColor tri[3] = {{-1, -1, 0.5f, 0xffff0000}, {-1, 3, 0.5f, 0xffff0000}, {3, -1, 0.5f, 0xffff0000}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(XyzColor)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 20, 20), 0xff0000u);
  // Out-of-range depths are still refused.
  vp.MaxZ = 1.5f;
  EXPECT_EQ(device->SetViewport(&vp), D3DERR_INVALIDCALL);
}

struct LitVertex {
  float x, y, z, nx, ny, nz;
};

class LightingTest : public DeviceTest {
 protected:
  // One directional light along +z onto a full-screen triangle facing -z,
  // white material; returns the pixel in the middle.
  std::uint32_t DrawLit(const D3DMATERIAL9& mat, const D3DMATRIX* world, const LitVertex* tri,
                        D3DVECTOR direction = {0, 0, 1}) {
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_AMBIENT, 0);
    device->SetMaterial(&mat);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    light.Specular = {1, 1, 1, 1};
    light.Direction = direction;
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    if (world) device->SetTransform(D3DTS_WORLD, world);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    ClearTo(0xff000000);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(LitVertex)), D3D_OK);
    return Pixel(ReadBack(), kWidth / 2, kHeight / 2);
  }
};

// Specular with a distant viewer: the light shines along +z onto a surface
// facing the viewer (normal -z); the view direction is -z, so the halfway
// vector is the normal itself and specular is full whatever the power.
TEST_F(LightingTest, DistantViewerSpecularAndPowerZero) {
  LitVertex tri[3] = {{-1, -1, 0.5f, 0, 0, -1}, {-1, 3, 0.5f, 0, 0, -1}, {3, -1, 0.5f, 0, 0, -1}};
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_LOCALVIEWER, FALSE);
  D3DMATERIAL9 mat{};
  mat.Specular = {0, 0, 1, 1};  // blue specular only, no diffuse
  mat.Power = 40.0f;
  EXPECT_EQ(DrawLit(mat, nullptr, tri), 0x0000ffu);
  // Power 0: pow(x, 0) = 1 even for a surface tilted away from the halfway vector.
  const float s = std::sqrt(0.5f);
  LitVertex tilted[3] = {{-1, -1, 0.5f, 0, s, -s}, {-1, 3, 0.5f, 0, s, -s}, {3, -1, 0.5f, 0, s, -s}};
  mat.Power = 0.0f;
  EXPECT_EQ(DrawLit(mat, nullptr, tilted), 0x0000ffu);
  mat.Power = 40.0f;  // cos(45 degrees)^40 is about 1e-6: no specular left
  EXPECT_EQ(DrawLit(mat, nullptr, tilted), 0u);
  // A light from the side that reaches the surface (n.l > 0) while the
  // halfway vector points away from it (n.h < 0): pow(n.h, 0) is still 1.
  const float n = 1.0f / std::sqrt(1.25f);
  LitVertex side[3] = {{-1, -1, 0.5f, n, 0, n / 2}, {-1, 3, 0.5f, n, 0, n / 2}, {3, -1, 0.5f, n, 0, n / 2}};
  mat.Power = 0.0f;
  EXPECT_EQ(DrawLit(mat, nullptr, side, {-s, 0, s}), 0x0000ffu);
  mat.Power = 40.0f;
  EXPECT_EQ(DrawLit(mat, nullptr, side, {-s, 0, s}), 0u);
}

// A world matrix that scales x by 4 turns a 45-degree normal: transformed
// by the inverse transpose it leans towards z (n.l grows), by the matrix
// itself it would lean towards x.
TEST_F(LightingTest, NormalsUseTheInverseTransposeOfTheWorldMatrix) {
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1, 1, 1, 1};
  D3DMATRIX world{};
  world._11 = 4, world._22 = 1, world._33 = 1, world._44 = 1;
  const float s = std::sqrt(0.5f);
  // Positions scaled by the world: x in [-0.25, 0.75] covers the screen.
  LitVertex tri[3] = {{-0.25f, -1, 0.5f, s, 0, -s}, {-0.25f, 3, 0.5f, s, 0, -s}, {0.75f, -1, 0.5f, s, 0, -s}};
  // Inverse transpose: (s/4, 0, -s) normalised; n.l = s / sqrt(s*s/16 + s*s) = 1 / sqrt(1 + 1/16).
  const double ndl = 1.0 / std::sqrt(1.0 + 1.0 / 16.0);
  const std::uint32_t c = static_cast<std::uint32_t>(std::lround(ndl * 255.0));
  EXPECT_EQ(DrawLit(mat, &world, tri), (c << 16) | (c << 8) | c);
}

// Linear fog with FOGSTART equal to FOGEND is a step: no fog nearer than the
// distance, full fog at and beyond it, in vertex fog and in table fog.
TEST_F(DeviceTest, FogWithEqualStartAndEndIsAStep) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  struct Case {
    DWORD vertexMode, tableMode;
    float distance, depth;
    std::uint32_t expected;
  } cases[] = {
      {D3DFOG_LINEAR, D3DFOG_NONE, 0.5f, 0.25f, 0xffffffu},  // nearer: no fog
      {D3DFOG_LINEAR, D3DFOG_NONE, 0.5f, 0.75f, 0x0000ffu},  // farther: full fog
      {D3DFOG_LINEAR, D3DFOG_NONE, 0.5f, 0.5f, 0x0000ffu},   // at the distance: full fog
      {D3DFOG_NONE, D3DFOG_LINEAR, 0.5f, 0.25f, 0xffffffu},
      {D3DFOG_NONE, D3DFOG_LINEAR, 0.5f, 0.75f, 0x0000ffu},
      {D3DFOG_NONE, D3DFOG_LINEAR, 0.5f, 0.5f, 0x0000ffu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vertex " << c.vertexMode << " table " << c.tableMode << " depth " << c.depth);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, c.vertexMode);
    device->SetRenderState(D3DRS_FOGTABLEMODE, c.tableMode);
    device->SetRenderState(D3DRS_FOGSTART, FloatBits(c.distance));
    device->SetRenderState(D3DRS_FOGEND, FloatBits(c.distance));
    ClearTo(0xff000000);
    XyzColor tri[3] = {{-1, -1, c.depth, 0xffffffff}, {-1, 3, c.depth, 0xffffffff}, {3, -1, c.depth, 0xffffffff}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(XyzColor)), D3D_OK);
    EXPECT_EQ(Pixel(ReadBack(), 20, 20), c.expected);
  }
}

TEST_F(DeviceTest, CapabilitiesAndFormatQueriesAreHonest) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  // Pre-transformed vertices are not clipped against the depth range.
  EXPECT_EQ(caps.PrimitiveMiscCaps & D3DPMISCCAPS_CLIPTLVERTS, 0u);
  const D3DFORMAT display = D3DFMT_X8R8G8B8;
  struct Case {
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
      {0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_LEGACYBUMPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3D_OK},
      {D3DUSAGE_QUERY_FILTER, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_QUERY_WRAPANDMIP, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3D_OK},
      {D3DUSAGE_QUERY_WRAPANDMIP, D3DRTYPE_SURFACE, D3DFMT_R5G6B5, D3DERR_NOTAVAILABLE},
      {D3DUSAGE_RENDERTARGET | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8, D3D_OK},
      {D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "usage " << std::hex << c.usage << " format " << c.format);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, display, c.usage, c.type, c.format), c.expected);
  }
}

// Three 4 x 4 levels of different colours; MAXMIPLEVEL 1 would pick the
// second, but without mip filtering the first is read.
TEST_F(DeviceTest, MaxMipLevelIsIgnoredWithoutMipFiltering) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  const std::uint32_t colors[3] = {0xffff0000, 0xff00ff00, 0xff0000ff};
  for (UINT l = 0; l < 3; ++l) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &colors[l], 4);
    t->UnlockRect(l);
  }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, t);
  device->SetFVF(kTLFvf);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
  TLVertex v[4] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {4, 0, 0, 1, 0xffffffff, 1, 0}, {0, 4, 0, 1, 0xffffffff, 0, 1},
                   {4, 4, 0, 1, 0xffffffff, 1, 1}};
  struct Case {
    DWORD mipFilter;
    std::uint32_t expected;
  } cases[] = {{D3DTEXF_NONE, 0xff0000u}, {D3DTEXF_POINT, 0x00ff00u}};
  for (const Case& c : cases) {
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
    ClearTo(0xff000000);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
    EXPECT_EQ(Pixel(ReadBack(), 1, 1), c.expected) << "mip filter " << c.mipFilter;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

std::uint32_t ReadTexel(IDirect3DTexture9* t, UINT level) {
  D3DLOCKED_RECT lr;
  EXPECT_EQ(t->LockRect(level, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  std::uint32_t v;
  std::memcpy(&v, lr.pBits, 4);
  t->UnlockRect(level);
  return v;
}

void FillLevel0(IDirect3DSurface9* s, std::uint32_t color, UINT w, UINT h) {
  D3DLOCKED_RECT lr;
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &color, 4);
  s->UnlockRect();
}

TEST_F(DeviceTest, MipGenerationOnlyForAutoGeneratedTexturesAndThroughSurfaces) {
  // A plain texture: GenerateMipSubLevels leaves its level 1 alone.
  IDirect3DTexture9* plain = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &plain, nullptr), D3D_OK);
  IDirect3DSurface9* s = nullptr;
  ASSERT_EQ(plain->GetSurfaceLevel(0, &s), D3D_OK);
  FillLevel0(s, 0xff00ff00, 4, 4);
  s->Release();
  plain->GenerateMipSubLevels();
  EXPECT_EQ(ReadTexel(plain, 1), 0u);
  plain->Release();

  // An automatically mipmapped one follows level 0 written through its surface.
  IDirect3DTexture9* autoTex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &autoTex, nullptr),
            D3D_OK);
  ASSERT_EQ(autoTex->GetSurfaceLevel(0, &s), D3D_OK);
  FillLevel0(s, 0xff00ff00, 4, 4);
  EXPECT_EQ(ReadTexel(autoTex, 1), 0xff00ff00u);
  FillLevel0(s, 0x800000ff, 4, 4);
  EXPECT_EQ(ReadTexel(autoTex, 1), 0x800000ffu);
  s->Release();
  autoTex->Release();
}

// Clear with a list and a count of 0 clears nothing; with a count and no
// list, the whole target.
TEST_F(DeviceTest, ClearCountAndListRules) {
  ClearTo(0xff000000);
  D3DRECT r{0, 0, 8, 8};
  EXPECT_EQ(device->Clear(0, &r, D3DCLEAR_TARGET, 0xffff0000, 1.0f, 0), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 1, 1), 0u);
  EXPECT_EQ(device->Clear(3, nullptr, D3DCLEAR_TARGET, 0xff00ff00, 1.0f, 0), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 0, 0), 0x00ff00u);
  EXPECT_EQ(Pixel(px, kWidth - 1, kHeight - 1), 0x00ff00u);
  EXPECT_EQ(device->Clear(1, &r, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0), D3D_OK);
  px = ReadBack();
  EXPECT_EQ(Pixel(px, 7, 7), 0x0000ffu);
  EXPECT_EQ(Pixel(px, 8, 8), 0x00ff00u);
}

TEST_F(DeviceTest, CallsTheDeviceDoesNotOfferFailAndClearTheirOutPointers) {
  auto* junk = reinterpret_cast<IDirect3DStateBlock9*>(static_cast<std::uintptr_t>(0x1234));
  IDirect3DStateBlock9* block = junk;
  EXPECT_EQ(device->CreateStateBlock(1, &block), D3DERR_INVALIDCALL);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(device->BeginStateBlock(), D3DERR_INVALIDCALL);
  block = junk;
  EXPECT_EQ(device->EndStateBlock(&block), D3DERR_INVALIDCALL);
  EXPECT_EQ(block, nullptr);
  IDirect3DSwapChain9* chain = reinterpret_cast<IDirect3DSwapChain9*>(static_cast<std::uintptr_t>(0x1234));
  D3DPRESENT_PARAMETERS pp = params;
  EXPECT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(chain, nullptr);
  IDirect3DQuery9* query = reinterpret_cast<IDirect3DQuery9*>(static_cast<std::uintptr_t>(0x1234));
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(query, nullptr);
  EXPECT_EQ(device->ProcessVertices(0, 0, 1, nullptr, nullptr, 0), D3DERR_INVALIDCALL);

  // Two back buffers cannot be rotated: CreateDevice and Reset refuse them.
  pp = params;
  pp.BackBufferCount = 2;
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  IDirect3DDevice9* second = reinterpret_cast<IDirect3DDevice9*>(static_cast<std::uintptr_t>(0x1234));
  pp = params;
  pp.BackBufferCount = 2;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &second),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(second, nullptr);
  // The device still works after the refused reset.
  pp = params;
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  ClearTo(0xff00ff00);
  EXPECT_EQ(Pixel(ReadBack(), 0, 0), 0x00ff00u);
}


// Texture coordinates: a set the vertices lack enters the texture
// transform as (0, 0, 0, 1), so the matrix's last row (its translation for
// a 3-element transform) chooses the texel; projected coordinates without a
// transform are divided by their last element.
TEST_F(DeviceTest, MissingCoordinateSetAndProjectionWithoutTransform) {
  // 4 x 1 texture: red, green, blue, white.
  IDirect3DTexture9* t = MakeTexture(4, 1, {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff});
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  // Untransformed vertices without texture coordinates.
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  m._41 = 0.625f;  // fourth row: (0, 0, 0, 1) picks it up, u = 0.625 -> third texel
  m._31 = 0.375f;  // third row: a (0, 0, 1, 0) input would pick this, u = 0.375 -> second texel
  device->SetTransform(D3DTS_TEXTURE0, &m);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  ClearTo(0xff000000);
  XyzColor tri[3] = {{-1, -1, 0.5f, 0xffffffff}, {-1, 3, 0.5f, 0xffffffff}, {3, -1, 0.5f, 0xffffffff}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(XyzColor)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 20, 20), 0x0000ffu);

  // Pre-transformed vertices with three coordinates, projected, no count:
  // (1.25, 0, 2) reads u = 0.625.
  struct V {
    float x, y, z, rhw;
    float u, v, q;
  } quad[4] = {{0, 0, 0, 1, 1.25f, 0, 2}, {64, 0, 0, 1, 1.25f, 0, 2}, {0, 48, 0, 1, 1.25f, 0, 2},
               {64, 48, 0, 1, 1.25f, 0, 2}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_PROJECTED);
  ClearTo(0xff000000);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 20, 20), 0x0000ffu);
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  ClearTo(0xff000000);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  EXPECT_EQ(Pixel(ReadBack(), 20, 20), 0xffffffu);  // u = 1.25 clamps to the last texel
  device->SetTexture(0, nullptr);
  t->Release();
}

// The device reports points of one pixel at most, and draws every point
// size (state or vertex) clamped to that.
TEST_F(DeviceTest, PointSizesAreClampedToTheReportedMaximum) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.MaxPointSize, 1.0f);
  device->SetRenderState(D3DRS_POINTSIZE, FloatBits(8.0f));
  ClearTo(0xff000000);
  device->SetFVF(kColorFvf);
  device->SetTexture(0, nullptr);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ColorVertex p{20, 20, 0, 1, 0xffffffff};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &p, sizeof p), D3D_OK);
  auto px = ReadBack();
  int lit = 0;
  for (std::uint32_t v : px) lit += (v & 0xffffff) != 0;
  EXPECT_EQ(lit, 1);
  EXPECT_EQ(Pixel(px, 20, 20), 0xffffffu);
}

TEST_F(DeviceTest, ColorFillOnlyOnTargetsAndPlainSurfacesAndWholeBlocks) {
  IDirect3DTexture9* plainTex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &plainTex, nullptr), D3D_OK);
  IDirect3DTexture9* targetTex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &targetTex,
                                  nullptr),
            D3D_OK);
  IDirect3DSurface9* offscreen = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_DEFAULT, &offscreen, nullptr), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(plainTex->GetSurfaceLevel(0, &level), D3D_OK);
  EXPECT_EQ(device->ColorFill(level, nullptr, 0xffff0000), D3DERR_INVALIDCALL);
  level->Release();
  ASSERT_EQ(targetTex->GetSurfaceLevel(0, &level), D3D_OK);
  EXPECT_EQ(device->ColorFill(level, nullptr, 0xffff0000), D3D_OK);
  level->Release();
  struct Case {
    RECT r;
    HRESULT expected;
  } cases[] = {{{0, 0, 4, 4}, D3D_OK}, {{4, 4, 8, 8}, D3D_OK}, {{0, 0, 8, 8}, D3D_OK},
               {{2, 0, 4, 4}, D3DERR_INVALIDCALL}, {{0, 0, 6, 4}, D3DERR_INVALIDCALL},
               {{0, 1, 4, 4}, D3DERR_INVALIDCALL}};
  for (const Case& c : cases) {
    EXPECT_EQ(device->ColorFill(offscreen, &c.r, 0xff00ff00), c.expected)
        << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }
  offscreen->Release();
  targetTex->Release();
  plainTex->Release();
}


// A full-screen device is lost when another window takes the foreground,
// through the platform's own activation, and comes back through Reset once
// its window is in front again.
TEST(D3D9DeviceLoss, FullScreenDeviceIsLostWhenAnotherWindowTakesTheForeground) {
  platform::testing::UseHeadless();
  std::string cls = "D3D9Loss" + std::to_string(getpid());
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = cls.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND game = CreateWindowExA(0, cls.c_str(), "game", WS_POPUP, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
  HWND other = CreateWindowExA(0, cls.c_str(), "other", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(game, nullptr);
  ASSERT_NE(other, nullptr);
  platform::testing::ActivateWindow(game);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 640, pp.BackBufferHeight = 480, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = game;
  pp.Windowed = FALSE;
  pp.FullScreen_RefreshRateInHz = 60;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  const D3DPRESENT_PARAMETERS saved = pp;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, game, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  platform::testing::ActivateWindow(other);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  pp = saved;
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);

  platform::testing::ActivateWindow(game);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  pp = saved;
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  // A windowed device is not lost by the same change.
  pp = saved;
  pp.Windowed = TRUE;
  pp.FullScreen_RefreshRateInHz = 0;
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  platform::testing::ActivateWindow(other);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
  DestroyWindow(other);
  DestroyWindow(game);
  UnregisterClassA(cls.c_str(), nullptr);
}


TEST_F(DeviceTest, StretchRectAndUpdateSurfaceRefuseWhatWindowsRefuses) {
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
  IDirect3DSurface9* plain = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  IDirect3DSurface9* texLevel = nullptr;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &texLevel), D3D_OK);
  RECT half{0, 0, 8, 8};
  EXPECT_EQ(device->StretchRect(target, nullptr, texLevel, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(target, nullptr, plain, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(device->StretchRect(plain, nullptr, target, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(device->StretchRect(target, nullptr, plain, &half, D3DTEXF_POINT), D3DERR_INVALIDCALL)
      << "a plain surface is stretched to only from a plain surface";
  // A compressed destination takes only a same-format, unstretched copy.
  IDirect3DSurface9* dxtPlain = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxtPlain, nullptr), D3D_OK);
  EXPECT_EQ(device->StretchRect(target, nullptr, dxtPlain, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  dxtPlain->Release();
  texLevel->Release();
  tex->Release();

  // Depth: whole surfaces only, and explicit rectangles naming the whole surface are that.
  IDirect3DSurface9* z1 = nullptr;
  IDirect3DSurface9* z2 = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &z1, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &z2, nullptr), D3D_OK);
  RECT all{0, 0, 16, 16};
  EXPECT_EQ(device->StretchRect(z1, &all, z2, &all, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(device->StretchRect(z1, nullptr, z2, nullptr, D3DTEXF_NONE), D3D_OK);
  EXPECT_EQ(device->StretchRect(z1, &half, z2, &half, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  z1->Release(), z2->Release();

  // UpdateSurface: whole blocks, and never from a locked source.
  IDirect3DSurface9* sys = nullptr;
  IDirect3DSurface9* dxt = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxt, nullptr), D3D_OK);
  RECT partial{0, 0, 6, 4}, block{4, 4, 8, 8};
  POINT origin{0, 0};
  EXPECT_EQ(device->UpdateSurface(sys, &partial, dxt, &origin), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->UpdateSurface(sys, &block, dxt, &origin), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(device->UpdateSurface(sys, nullptr, dxt, nullptr), D3DERR_INVALIDCALL);
  sys->UnlockRect();
  EXPECT_EQ(device->UpdateSurface(sys, nullptr, dxt, nullptr), D3D_OK);
  sys->Release(), dxt->Release(), plain->Release(), target->Release();
}

}  // namespace
}  // namespace d3d9_test
