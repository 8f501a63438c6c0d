// The fixed-function vertex stage: transforms and viewport, lighting, fog,
// texture transforms, indexed draws from buffers, lines and points.
#include <cmath>

#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

// The layout matches D3DFVF_XYZ | D3DFVF_NORMAL: position and then normal, six floats.
struct LitVertex {
  float x, y, z, nx, ny, nz;
};

TEST_F(DeviceTest, DirectionalLightAndMaterialGiveTheExpectedColour) {
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_AMBIENT, 0xff202020);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  mat.Ambient = {1.0f, 1.0f, 1.0f, 1.0f};
  device->SetMaterial(&mat);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
  // The normal (0,0,-1) faces against the light direction, so N·(-L) = 1 and the light's full
  // diffuse applies.
  light.Direction = {0, 0, 1};  // pointing away from the viewer, onto the -z facing normal
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ClearTo(0xff000000);
  // The hypotenuse from (-1,3) to (3,-1) passes through (1,1), so the triangle covers the whole
  // square from -1 to 1 in x and y.
  LitVertex tri[3] = {{-1, -1, 0.5f, 0, 0, -1}, {-1, 3, 0.5f, 0, 0, -1}, {3, -1, 0.5f, 0, 0, -1}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(LitVertex)), D3D_OK);
  // diffuse 0.5 * material + ambient 0x20/255
  auto ch = [](float m) { return static_cast<std::uint32_t>(std::lround(std::min(1.0f, 0.5f * m + 32 / 255.0f) * 255)); };
  EXPECT_EQ(Pixel(ReadBack(), 10, 10), (ch(1.0f) << 16) | (ch(0.5f) << 8) | ch(0.25f));
  // GetLightEnable reports enabled as some nonzero value, so the test compares against FALSE
  // rather than TRUE.
  BOOL on = FALSE;
  device->GetLightEnable(0, &on);
  EXPECT_NE(on, FALSE);
}

TEST_F(DeviceTest, VertexFogBlendsTowardsTheFogColour) {
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  float start = 0.0f, end = 1.0f;
  DWORD s, e;
  // Render states are DWORDs, so the float fog range is passed as its bit pattern.
  std::memcpy(&s, &start, 4), std::memcpy(&e, &end, 4);
  device->SetRenderState(D3DRS_FOGSTART, s);
  device->SetRenderState(D3DRS_FOGEND, e);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  } tri[3] = {{-1, -1, 0.25f, 0xffffffff}, {-1, 3, 0.25f, 0xffffffff}, {3, -1, 0.25f, 0xffffffff}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ClearTo(0xff000000);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
  // Fog factor 0.75 at eye depth 0.25: white * 0.75 + blue * 0.25.
  int f = static_cast<int>(std::lround(0.75 * 255));
  std::uint32_t rg = static_cast<std::uint32_t>((2 * 255 * f + 255) / 510);
  std::uint32_t b = static_cast<std::uint32_t>((2 * (255 * f + 255 * (255 - f)) + 255) / 510);
  EXPECT_EQ(Pixel(ReadBack(), 20, 20), (rg << 16) | (rg << 8) | b);
}

TEST_F(DeviceTest, IndexedDrawFromBuffersWithBaseVertex) {
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(8 * sizeof(ColorVertex), D3DUSAGE_WRITEONLY, kColorFvf, D3DPOOL_MANAGED, &vb,
                                       nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  ColorVertex* v = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0), D3D_OK);
  // Vertices 0 to 3 are red and lie at the origin, so if the base vertex were ignored, red would
  // show at pixel (0,0) instead of green at (15,15).
  for (int i = 0; i < 4; ++i) v[i] = {0, 0, 0, 1, 0xffff0000};  // never drawn
  v[4] = {10, 10, 0, 1, 0xff00ff00}, v[5] = {20, 10, 0, 1, 0xff00ff00};
  v[6] = {10, 20, 0, 1, 0xff00ff00}, v[7] = {20, 20, 0, 1, 0xff00ff00};
  vb->Unlock();
  std::uint16_t* idx = nullptr;
  ASSERT_EQ(ib->Lock(0, 0, reinterpret_cast<void**>(&idx), 0), D3D_OK);
  const std::uint16_t order[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(idx, order, sizeof order);
  ib->Unlock();
  device->SetStreamSource(0, vb, 0, sizeof(ColorVertex));
  device->SetIndices(ib);
  device->SetFVF(kColorFvf);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ClearTo(0xff000000);
  // Base vertex 4 maps indices 0 to 3 onto vertices 4 to 7, the green square from 10 to 20; then
  // MinIndex 0, NumVertices 4, StartIndex 0, two triangles.
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 0, 2), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 15, 15), 0x00ff00u);
  EXPECT_EQ(Pixel(px, 0, 0), 0u);
  // Reading past the index buffer is refused.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 4, 0, 4, 3, 2), D3DERR_INVALIDCALL);
  // Indices past the vertex buffer draw nothing and do not crash.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1000, 0, 4, 0, 2), D3D_OK);
  // The buffers are unbound before release, so later draws in the fixture find no stream or
  // indices bound.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  vb->Release(), ib->Release();
}

TEST_F(DeviceTest, LinesAndPointsLightTheirPixels) {
  ClearTo(0xff000000);
  ColorVertex line[2] = {{2, 5, 0, 1, 0xffffffff}, {12, 5, 0, 1, 0xffffffff}};
  device->SetFVF(kColorFvf);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // With LASTPIXEL off, the line's end pixel stays unlit, so x runs from 2 to 11 and pixel 12
  // stays black.
  device->SetRenderState(D3DRS_LASTPIXEL, FALSE);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(ColorVertex)), D3D_OK);
  ColorVertex point = {30, 30, 0, 1, 0xff00ff00};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(ColorVertex)), D3D_OK);
  auto px = ReadBack();
  for (int x = 2; x < 12; ++x) EXPECT_EQ(Pixel(px, x, 5), 0xffffffu) << x;
  EXPECT_EQ(Pixel(px, 12, 5), 0u);
  EXPECT_EQ(Pixel(px, 1, 5), 0u);
  // A point lights exactly one pixel; its neighbour at x = 31 must stay black.
  EXPECT_EQ(Pixel(px, 30, 30), 0x00ff00u);
  EXPECT_EQ(Pixel(px, 31, 30), 0u);
}

TEST_F(DeviceTest, TextureTransformScrollsCoordinates) {
  IDirect3DTexture9* t = MakeTexture(2, 1, {0xffff0000, 0xff0000ff});
  device->SetTexture(0, t);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  // On this two-texel texture, u in [0, 0.5) becomes [0.5, 1), the blue texel, and u in [0.5, 1)
  // becomes [1, 1.5), which wraps to the red texel.
  m._31 = 0.5f;  // a 2D coordinate is translated by the third row
  device->SetTransform(D3DTS_TEXTURE0, &m);
  // COUNT2 makes the stage apply the matrix and pass on two coordinates; without it the
  // translation would not take effect.
  device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
  struct V {
    float x, y, z, u, v;
  } quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  ClearTo(0xff000000);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 5, 20), 0x0000ffu);   // left half shows the right texel
  EXPECT_EQ(Pixel(px, 40, 20), 0xff0000u);  // and wraps
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
}  // namespace d3d9_test
