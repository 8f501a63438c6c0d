// 3D primitives, sprites, lines and points, and the index and vertex
// buffers of the model meshes: stores, coordinates, layouts and what the
// device draws from them (depth-tested and lit scenes).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "graphics_fixture.h"
#include "orvi/graphics/line_point_3d.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/model_buffers.h"
#include "orvi/graphics/sprite_3d.h"
#include "orvi/graphics/texture.h"

namespace {

using orvi_gfx_test::GraphicsTest;

Vertex3D V(float x, float y, float z, std::uint32_t color = 0xFFFFFFFF) {
  Vertex3D v;
  std::memset(&v, 0, sizeof v);
  v.x = x;
  v.y = y;
  v.z = z;
  v.color = color;
  return v;
}

D3DMATRIX Identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

class OrviDrawables3DTest : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(OrviPrimitive3D::Initialize());
    ASSERT_TRUE(OrviSprite3D::Initialize());
    ASSERT_TRUE(OrviLine3D::Initialize());
    ASSERT_TRUE(OrviPoint3D::Initialize());
    // Camera: view and projection identity, so world x, y in -1..1 cover
    // the screen and z is the depth.
    D3DMATRIX id = Identity();
    Device()->SetTransform(D3DTS_VIEW, &id);
    Device()->SetTransform(D3DTS_PROJECTION, &id);
    Orvi3D::SetBlendMode(0);
  }
  void TearDown() override {
    if (depth_) depth_->Release();
    OrviPoint3D::Finalize();
    OrviLine3D::Finalize();
    OrviSprite3D::Finalize();
    OrviPrimitive3D::Finalize();
    GraphicsTest::TearDown();
  }
  void UseDepthBuffer() {
    ASSERT_EQ(Device()->CreateDepthStencilSurface(Width(), Height(), D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                  &depth_, nullptr),
              D3D_OK);
    ASSERT_EQ(Device()->SetDepthStencilSurface(depth_), D3D_OK);
    Orvi3D::SetRenderStateCached(D3DRS_ZENABLE, D3DZB_TRUE);
    Orvi3D::SetRenderStateCached(D3DRS_ZWRITEENABLE, TRUE);
    Orvi3D::SetRenderStateCached(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  }
  // Stored vertex i expanded to the full record.
  static Vertex3D Stored(const CVertexObject3D* o, std::uint32_t i) {
    Vertex3D v;
    std::memset(&v, 0, sizeof v);
    std::memcpy(&v, o->GetStore() + i * o->GetStride(), o->GetStride());
    return v;
  }
  // A quad x0..x1 by y0..y1 at depth z as two triangles.
  static bool PushQuad(CPrimitive3D* p, float x0, float y0, float x1, float y1, float z, std::uint32_t color) {
    Vertex3D t[6] = {V(x0, y0, z, color), V(x0, y1, z, color), V(x1, y1, z, color),
                     V(x0, y0, z, color), V(x1, y1, z, color), V(x1, y0, z, color)};
    return p->PushTriangles(t, 2);
  }

  IDirect3DSurface9* depth_ = nullptr;
};

TEST_F(OrviDrawables3DTest, PrimitiveStoreCapacityAndFormats) {
  CPrimitive3D* p = OrviPrimitive3D::GetManager()->Create(6, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetStride(), 16u);
  EXPECT_EQ(p->GetFvf(), 0x042u);
  Vertex3D tri[3] = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  tri[0].uv[0][0] = 7.0f;  // format 0 keeps no texture coordinates
  EXPECT_TRUE(p->PushTriangles(tri, 1));
  EXPECT_TRUE(p->PushTriangles(tri, 1));
  EXPECT_FALSE(p->PushTriangles(tri, 1));
  EXPECT_EQ(p->GetStoredCount(), 6u);
  EXPECT_EQ(p->GetRequestedCount(), 9u);
  EXPECT_EQ(Stored(p, 0).uv[0][0], 0.0f);
  EXPECT_EQ(Stored(p, 1).x, 1.0f);
  // Two triangles in one call into a store with room for one: the first stays.
  p->ClearBuffer();
  EXPECT_EQ(p->GetRequestedCount(), 0u);
  Vertex3D three[9] = {tri[0], tri[1], tri[2], tri[0], tri[1], tri[2], tri[0], tri[1], tri[2]};
  EXPECT_TRUE(p->PushTriangles(three, 1));
  EXPECT_FALSE(p->PushTriangles(three, 2));
  EXPECT_EQ(p->GetStoredCount(), 6u);
  EXPECT_EQ(p->GetRequestedCount(), 9u);
  p->Release();

  struct Case {
    std::uint32_t index, fvf, stride;
  };
  const Case cases[] = {{0, 0x042, 16}, {1, 0x142, 24}, {2, 0x242, 32}, {3, 0x342, 40}, {4, 0x442, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    CPrimitive3D* q = OrviPrimitive3D::GetManager()->Create(3, c.index);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->GetFvf(), c.fvf);
    EXPECT_EQ(q->GetStride(), c.stride);
    Vertex3D t[3] = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    for (int s = 0; s < 4; ++s) t[2].uv[s][0] = t[2].uv[s][1] = static_cast<float>(s + 1);
    ASSERT_TRUE(q->PushTriangles(t, 1));
    Vertex3D back = Stored(q, 2);
    for (std::uint32_t s = 0; s < 4; ++s) EXPECT_EQ(back.uv[s][1], s < c.index ? static_cast<float>(s + 1) : 0.0f);
    q->Release();
  }
  EXPECT_EQ(OrviPrimitive3D::GetManager()->Create(3, 5), nullptr);
  EXPECT_EQ(OrviPrimitive3D::GetManager()->GetCount(), 0);
}

TEST_F(OrviDrawables3DTest, RenderWithNothingStoredMakesNoCall) {
  CPrimitive3D* p = OrviPrimitive3D::GetManager()->Create(6, 0);
  ASSERT_NE(p, nullptr);
  D3DMATRIX marker = Identity();
  marker._41 = 5.0f;
  Device()->SetTransform(D3DTS_WORLD, &marker);
  int before = OrviApp::Timer().polygons3D;
  p->FlushBuffer();
  p->Render();
  D3DMATRIX world{};
  Device()->GetTransform(D3DTS_WORLD, &world);
  EXPECT_EQ(world._41, 5.0f);
  EXPECT_EQ(OrviApp::Timer().polygons3D, before);
  p->Release();
}

TEST_F(OrviDrawables3DTest, DepthTestedLitSceneAndPosture) {
  UseDepthBuffer();
  CPrimitive3D* nearQuad = OrviPrimitive3D::GetManager()->Create(6, 0);
  CPrimitive3D* farQuad = OrviPrimitive3D::GetManager()->Create(6, 0);
  ASSERT_NE(nearQuad, nullptr);
  ASSERT_NE(farQuad, nullptr);
  ASSERT_TRUE(PushQuad(nearQuad, -1, -1, 0, 1, 0.2f, 0xFFFF0000));  // left half, near
  ASSERT_TRUE(PushQuad(farQuad, -1, -1, 1, 1, 0.8f, 0xFF00FF00));   // whole screen, far
  nearQuad->FlushBuffer();
  farQuad->FlushBuffer();
  auto frame = [&] {
    Orvi3D::ClearTarget(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0, nullptr);
    Orvi3D::StartScene();
    nearQuad->Render();
    farQuad->Render();
    Orvi3D::FinishScene();
  };
  int before = OrviApp::Timer().polygons3D;
  frame();
  EXPECT_EQ(OrviApp::Timer().polygons3D, before + 4);
  EXPECT_EQ(Pixel(10, 24), 0xFF0000u);  // the near quad drawn first stays in front
  EXPECT_EQ(Pixel(50, 24), 0x00FF00u);
  // The posture's world matrix moves the near quad to the right half.
  nearQuad->GetPosture().SetPosition(1.0f, 0.0f, 0.0f);
  nearQuad->GetPosture().UpdateMatrices();
  frame();
  EXPECT_EQ(Pixel(10, 24), 0x00FF00u);
  EXPECT_EQ(Pixel(50, 24), 0xFF0000u);
  // Lit: no normals, so only the ambient light reaches them, taken with the
  // vertex colour as the ambient material.
  Orvi3D::SetRenderStateCached(D3DRS_LIGHTING, TRUE);
  Orvi3D::SetRenderStateCached(D3DRS_AMBIENT, 0xFF408020);
  Orvi3D::SetRenderStateCached(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR1);
  frame();
  EXPECT_EQ(Pixel(50, 24), 0x400000u);
  EXPECT_EQ(Pixel(10, 24), 0x008000u);
  Orvi3D::SetRenderStateCached(D3DRS_LIGHTING, FALSE);
  // Without the depth test the quad drawn last covers everything.
  Orvi3D::SetRenderStateCached(D3DRS_ZENABLE, D3DZB_FALSE);
  frame();
  EXPECT_EQ(Pixel(50, 24), 0x00FF00u);
  // After a device loss and reset the flushed geometry draws again unpushed.
  OrviPrimitive3D::OnLostDevice();
  EXPECT_EQ(nearQuad->GetVertexBuffer(), nullptr);
  nearQuad->Render();  // no buffer: nothing happens
  OrviPrimitive3D::OnResetDevice();
  ASSERT_NE(nearQuad->GetVertexBuffer(), nullptr);
  Orvi3D::SetRenderStateCached(D3DRS_ZENABLE, D3DZB_TRUE);
  frame();
  EXPECT_EQ(Pixel(50, 24), 0xFF0000u);
  nearQuad->Release();
  farQuad->Release();
}

TEST_F(OrviDrawables3DTest, SpriteRectCornersAndTextureCoordinates) {
  CTexture* t = OrviTexture::Create(64, 32, 12);
  CSprite3D* s = OrviSprite3D::Create(12, 2);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(s, nullptr);
  s->AttachTexture(0, t);
  s->AttachTexture(4, t);  // ignored
  EXPECT_EQ(s->GetTexture(0), t);
  Orvi3D::SetBilinearFilter(false);
  CPosture posture;
  RectF src[2] = {{0, 0, 64, 32}, {0, 0, 64, 32}};
  ASSERT_TRUE(s->DrawRect(posture, 0, 0, 0, 2, 4, src, 0xFF102030, 2));
  // Corner 1 (1, 2) with L, T; corner 2 (-1, 2) R, T; corner 3 (-1, -2) R, B;
  // corner 3; corner 4 (1, -2) L, B; corner 1. Stage 1 has no texture.
  const float xs[6] = {1, -1, -1, -1, 1, 1}, ys[6] = {2, 2, -2, -2, -2, 2};
  const float us[6] = {0, 1, 1, 1, 0, 0}, vs[6] = {0, 0, 1, 1, 1, 0};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    Vertex3D v = Stored(s, i);
    EXPECT_EQ(v.x, xs[i]);
    EXPECT_EQ(v.y, ys[i]);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(v.color, 0xFF102030u);
    EXPECT_FLOAT_EQ(v.uv[0][0], us[i]);
    EXPECT_FLOAT_EQ(v.uv[0][1], vs[i]);
    EXPECT_EQ(v.uv[1][0], 0.0f);
  }
  // A posture turned a quarter about up, plus an offset.
  s->ClearBuffer();
  posture.RotateYaw(16384);
  posture.UpdateMatrices();
  ASSERT_TRUE(s->DrawRect(posture, 10, 20, 30, 2, 4, src, 0xFFFFFFFF, 1));
  Vertex3D c1 = Stored(s, 0);
  EXPECT_NEAR(c1.x, 10.0f, 1e-5f);
  EXPECT_NEAR(c1.y, 22.0f, 1e-5f);
  EXPECT_NEAR(c1.z, 29.0f, 1e-5f);  // right (1, 0, 0) turned to (0, 0, -1)
  // The store holds two quads.
  EXPECT_TRUE(s->DrawRect(posture, 0, 0, 0, 1, 1, src, 0, 1));
  EXPECT_FALSE(s->DrawRect(posture, 0, 0, 0, 1, 1, src, 0, 1));
  s->Release();
  OrviTexture::Release(t);
}

TEST_F(OrviDrawables3DTest, RingCylinderAndRibbons) {
  CSprite3D* s = OrviSprite3D::Create(60, 1);
  ASSERT_NE(s, nullptr);
  CPosture posture;
  // One ring segment spans the whole turn from -16384 to 49152: its ends meet.
  s->DrawRing(posture, 5, 6, 7, nullptr, 1.0f, 2.0f, 0xFF000001, 0xFF000002, 1, 1.0f, 0);
  ASSERT_EQ(s->GetStoredCount(), 6u);
  Vertex3D outer0 = Stored(s, 0), outer1 = Stored(s, 1), inner0 = Stored(s, 4);
  EXPECT_NEAR(outer0.x, 5.0f, 1e-5f);
  EXPECT_NEAR(outer0.y, 4.0f, 1e-5f);  // radius 2 at -16384: straight down
  EXPECT_EQ(outer0.z, 7.0f);
  EXPECT_NEAR(outer1.x, outer0.x, 1e-5f);
  EXPECT_NEAR(outer1.y, outer0.y, 1e-5f);
  EXPECT_NEAR(inner0.y, 5.0f, 1e-5f);
  EXPECT_EQ(outer0.color, 0xFF000002u);
  EXPECT_EQ(inner0.color, 0xFF000001u);
  // Both triangles share the diagonal outer a0 - inner a1.
  EXPECT_EQ(std::memcmp(&outer0, s->GetStore() + 5 * 24, 24), 0);
  EXPECT_EQ(std::memcmp(s->GetStore() + 2 * 24, s->GetStore() + 3 * 24, 24), 0);
  // No segments: nothing.
  s->ClearBuffer();
  s->DrawRing(posture, 0, 0, 0, nullptr, 1, 2, 0, 0, 0, 1.0f, 0);
  s->DrawCylinder(posture, 0, 0, 0, nullptr, 1, 2, 0, -3, 1.0f, 0);
  EXPECT_EQ(s->GetStoredCount(), 0u);
  // Four cylinder segments: 24 vertices, lower edge at z -1, upper at +1.
  s->DrawCylinder(posture, 0, 0, 0, nullptr, 1, 2, 0xFFFFFFFF, 4, 1.0f, 0);
  ASSERT_EQ(s->GetStoredCount(), 24u);
  EXPECT_EQ(Stored(s, 0).z, -1.0f);
  EXPECT_EQ(Stored(s, 1).z, 1.0f);
  EXPECT_NEAR(Stored(s, 0).y, -1.0f, 1e-5f);
  EXPECT_NEAR(Stored(s, 2).x, 1.0f, 1e-5f);  // a1 of segment 0 is angle 0
  // Ribbons: angle 0, half-width 1 widens YZ along z only, XY along y, XZ along z.
  const float x[2] = {0, 10}, y[2] = {1, 1}, z[2] = {2, 2}, hw[2] = {1, 1};
  const std::int32_t angles[2] = {0, 0};
  const std::uint32_t colors[2] = {0xFF0000FF, 0xFF00FF00};
  struct Case {
    const char* name;
    void (CSprite3D::*draw)(const float*, const float*, const float*, const float*, const std::int32_t*,
                            const std::uint32_t*, std::int32_t, const RectF*);
    float left[3], right[3];
  };
  const Case cases[] = {
      {"YZ", &CSprite3D::DrawRibbonYZ, {0, 1, 2}, {0, 1, 2}},
      {"XY", &CSprite3D::DrawRibbonXY, {0, 0, 2}, {0, 2, 2}},
      {"XZ", &CSprite3D::DrawRibbonXZ, {0, 1, 1}, {0, 1, 3}},
  };
  // YZ turns (ox, oy) = (0, 1) into y - oy, z - ox: left (0, 0, 2), right (0, 2, 2).
  const float yzLeft[3] = {0, 0, 2}, yzRight[3] = {0, 2, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s->ClearBuffer();
    (s->*c.draw)(x, y, z, hw, angles, colors, 2, nullptr);
    ASSERT_EQ(s->GetStoredCount(), 6u);
    Vertex3D l = Stored(s, 0), r = Stored(s, 1);
    const float* el = c.name[0] == 'Y' ? yzLeft : c.left;
    const float* er = c.name[0] == 'Y' ? yzRight : c.right;
    EXPECT_NEAR(l.x, el[0], 1e-5f);
    EXPECT_NEAR(l.y, el[1], 1e-5f);
    EXPECT_NEAR(l.z, el[2], 1e-5f);
    EXPECT_NEAR(r.x, er[0], 1e-5f);
    EXPECT_NEAR(r.y, er[1], 1e-5f);
    EXPECT_NEAR(r.z, er[2], 1e-5f);
    EXPECT_EQ(Stored(s, 2).color, 0xFF00FF00u);
  }
  // Fewer than two points draw nothing.
  s->ClearBuffer();
  s->DrawRibbonXY(x, y, z, hw, angles, colors, 1, nullptr);
  EXPECT_EQ(s->GetStoredCount(), 0u);
  s->Release();
}

// The segmented draws stop once the store has no room for another
// triangle: into 62 vertices ten segments and no more are built (the
// requested count stops at 60); into 63 one triangle of the eleventh fits
// and its second is the last one asked for (66).
TEST_F(OrviDrawables3DTest, SegmentedDrawsStopWhenTheStoreIsFull) {
  CPosture posture;
  std::vector<float> xs(1001), ys(1001, 1.0f), zs(1001, 2.0f), ws(1001, 1.0f);
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = static_cast<float>(i);
  const std::vector<std::int32_t> angles(1001, 0);
  const std::vector<std::uint32_t> colors(1001, 0xFFFFFFFF);
  const struct {
    const char* name;
    std::function<void(CSprite3D*)> draw;
  } draws[] = {
      {"ring", [&](CSprite3D* s) { s->DrawRing(posture, 0, 0, 0, nullptr, 1, 2, 0, 0, 1000, 1.0f, 0); }},
      {"cylinder", [&](CSprite3D* s) { s->DrawCylinder(posture, 0, 0, 0, nullptr, 1, 2, 0, 1000, 1.0f, 0); }},
      {"ribbon XY", [&](CSprite3D* s) {
         s->DrawRibbonXY(xs.data(), ys.data(), zs.data(), ws.data(), angles.data(), colors.data(), 1001, nullptr);
       }},
      {"ribbon YZ", [&](CSprite3D* s) {
         s->DrawRibbonYZ(xs.data(), ys.data(), zs.data(), ws.data(), angles.data(), colors.data(), 1001, nullptr);
       }},
      {"ribbon XZ", [&](CSprite3D* s) {
         s->DrawRibbonXZ(xs.data(), ys.data(), zs.data(), ws.data(), angles.data(), colors.data(), 1001, nullptr);
       }},
  };
  for (const auto& d : draws)
    for (std::uint32_t capacity : {62u, 63u}) {
      SCOPED_TRACE(::testing::Message() << d.name << ", capacity " << capacity);
      CSprite3D* s = OrviSprite3D::Create(capacity, 1);
      ASSERT_NE(s, nullptr);
      d.draw(s);
      EXPECT_EQ(s->GetStoredCount(), capacity == 62 ? 60u : 63u);
      EXPECT_EQ(s->GetRequestedCount(), capacity == 62 ? 60u : 66u);
      s->Release();
    }
}

// A ring or cylinder wall whose radius or height is not finite has no
// vertex that could be drawn: it stores nothing and asks for nothing.
// Unusual finite sizes (0, negative, huge) still draw every segment.
TEST_F(OrviDrawables3DTest, RingsAndCylindersOfSizesThatAreNotFiniteDrawNothing) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const CPosture posture;
  struct Case {
    float r1, r2, height;
  } cases[] = {
      {nan, 2, 2}, {1, nan, 2}, {inf, 2, 2}, {1, -inf, 2}, {1, 2, nan},
      {1, 2, inf}, {0, 0, 0},   {-1, -2, -2}, {1e30f, 3e38f, 3e38f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.r1 << ", " << c.r2 << ", height " << c.height);
    CSprite3D* s = OrviSprite3D::Create(6000, 1);
    ASSERT_NE(s, nullptr);
    s->DrawRing(posture, 0, 0, 0, nullptr, c.r1, c.r2, 0, 0, 8, 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), std::isfinite(c.r1) && std::isfinite(c.r2) ? 48u : 0u);
    s->ClearBuffer();
    s->DrawCylinder(posture, 0, 0, 0, nullptr, c.r2, c.height, 0, 8, 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), std::isfinite(c.r2) && std::isfinite(c.height) ? 48u : 0u);
    EXPECT_EQ(s->GetRequestedCount(), s->GetStoredCount());
    s->ClearBuffer();
    s->DrawRing(posture, 0, 0, 0, nullptr, c.r1, c.r2, 0, 0, std::numeric_limits<std::int32_t>::max(), 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), std::isfinite(c.r1) && std::isfinite(c.r2) ? 6000u : 0u);
    s->Release();
  }
}

// A centre that is not finite moves every vertex out of reach, as a size
// that is not finite does: nothing stored, nothing asked for, even at the
// largest segment count. A far but finite centre still draws.
TEST_F(OrviDrawables3DTest, RingsAndCylindersWithACentreThatIsNotFiniteDrawNothing) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const CPosture posture;
  const float centres[][3] = {{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}, {inf, 0, 0}, {0, -inf, 0},
                              {0, 0, inf}, {-3e38f, 1e30f, 3e38f}, {-0.0f, 0, 0}};
  for (const auto& c : centres) {
    SCOPED_TRACE(::testing::Message() << c[0] << ", " << c[1] << ", " << c[2]);
    const bool finite = std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
    CSprite3D* s = OrviSprite3D::Create(6000, 1);
    ASSERT_NE(s, nullptr);
    s->DrawRing(posture, c[0], c[1], c[2], nullptr, 1, 2, 0, 0, 8, 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), finite ? 48u : 0u);
    s->ClearBuffer();
    s->DrawCylinder(posture, c[0], c[1], c[2], nullptr, 2, 2, 0, 8, 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), finite ? 48u : 0u);
    EXPECT_EQ(s->GetRequestedCount(), s->GetStoredCount());
    s->ClearBuffer();
    s->DrawRing(posture, c[0], c[1], c[2], nullptr, 1, 2, 0, 0, std::numeric_limits<std::int32_t>::max(), 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), finite ? 6000u : 0u);
    s->Release();
  }
}

// The ring and the cylinder turn their points by the posture's rotation
// only: the posture's position never moves them (the centre does).
TEST_F(OrviDrawables3DTest, RingAndCylinderIgnoreThePosturePosition) {
  CSprite3D* s = OrviSprite3D::Create(60, 1);
  ASSERT_NE(s, nullptr);
  CPosture posture;
  posture.SetPosition(100, 200, 300);
  posture.RotateYaw(16384);  // (x, y, z) turns to (z, y, -x)
  posture.UpdateMatrices();
  // Ring, 4 segments: outer a1 of segment 0 is local (2, 0, 0).
  s->DrawRing(posture, 5, 6, 7, nullptr, 1.0f, 2.0f, 0xFFFFFFFF, 0xFFFFFFFF, 4, 1.0f, 0);
  ASSERT_EQ(s->GetStoredCount(), 24u);
  Vertex3D v = Stored(s, 1);
  EXPECT_NEAR(v.x, 5.0f, 1e-5f);
  EXPECT_NEAR(v.y, 6.0f, 1e-5f);
  EXPECT_NEAR(v.z, 5.0f, 1e-5f);
  // Cylinder, radius 1 and height 2: (a0, lower) of segment 0 is local (0, -1, -1).
  s->ClearBuffer();
  s->DrawCylinder(posture, 5, 6, 7, nullptr, 1.0f, 2.0f, 0xFFFFFFFF, 4, 1.0f, 0);
  ASSERT_EQ(s->GetStoredCount(), 24u);
  v = Stored(s, 0);
  EXPECT_NEAR(v.x, 4.0f, 1e-5f);
  EXPECT_NEAR(v.y, 5.0f, 1e-5f);
  EXPECT_NEAR(v.z, 7.0f, 1e-5f);
  s->Release();
}

// A ring drawn on screen covers its whole band: no pixel between the radii
// keeps the clear colour (away from the edges, where the polygon's chords
// and the rasteriser's rule decide).
class OrviRingCoverTest : public OrviDrawables3DTest {
 protected:
  int Width() const override { return 128; }
  int Height() const override { return 128; }
};

TEST_F(OrviRingCoverTest, RingCoversItsWholeBand) {
  CSprite3D* s = OrviSprite3D::Create(24 * 6, 1);
  ASSERT_NE(s, nullptr);
  CPosture posture;
  const float inner = 0.5f, outer = 0.95f;
  s->DrawRing(posture, 0, 0, 0.5f, nullptr, inner, outer, 0xFFFFFFFF, 0xFFFFFFFF, 24, 1.0f, 0);
  s->FlushBuffer();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  s->Render();
  Orvi3D::FinishScene();
  std::vector<std::uint32_t> px = Pixels();
  ASSERT_EQ(px.size(), 128u * 128u);
  // The outer edge of 24 chords comes in to outer x cos(pi / 24).
  const double lo = inner + 0.03, hi = outer * std::cos(3.14159265358979 / 24) - 0.03;
  int band = 0, uncovered = 0, outside = 0;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      double nx = x / 64.0 - 1.0, ny = 1.0 - y / 64.0, r = std::sqrt(nx * nx + ny * ny);
      std::uint32_t p = px[static_cast<std::size_t>(y) * 128 + x];
      if (r >= lo && r <= hi) {
        ++band;
        if (p != 0xFFFFFFu) ++uncovered;
      } else if ((r < inner - 0.03 || r > outer + 0.03) && p != 0) {
        ++outside;
      }
    }
  EXPECT_GT(band, 4000);
  EXPECT_EQ(uncovered, 0);
  EXPECT_EQ(outside, 0);
  s->Release();
}

TEST_F(OrviDrawables3DTest, SpriteOnScreenWithItsTexture) {
  CTexture* t = OrviTexture::Create(4, 4, 12);
  ASSERT_NE(t, nullptr);
  t->Fill(0xFF3366CC);
  CSprite3D* s = OrviSprite3D::Create(6, 1);
  ASSERT_NE(s, nullptr);
  s->AttachTexture(0, t);
  CPosture posture;
  RectF src{0, 0, 4, 4};
  ASSERT_TRUE(s->DrawRect(posture, 0, 0, 0.5f, 1, 1, &src, 0xFFFFFFFF, 1));
  s->FlushBuffer();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  s->Render();
  Orvi3D::FinishScene();
  // x -0.5..0.5 and y -0.5..0.5 cover pixels 16..47 and 12..35.
  EXPECT_EQ(Pixel(32, 24), 0x3366CCu);
  EXPECT_EQ(Pixel(16, 12), 0x3366CCu);
  EXPECT_EQ(Pixel(15, 24), 0u);
  EXPECT_EQ(Pixel(48, 24), 0u);
  s->Release();
  OrviTexture::Release(t);
}

TEST_F(OrviDrawables3DTest, LinesAndPoints) {
  CPoint3D* points = OrviPoint3D::GetManager()->Create(3);
  ASSERT_NE(points, nullptr);
  Vertex3D p[3] = {V(0, 0, 0.5f, 0xFFFF0000), V(0.5f, 0, 0.5f, 0xFF00FF00), V(0, 0.5f, 0.5f)};
  EXPECT_TRUE(points->PushPoints(p, 1));
  EXPECT_TRUE(points->PushPoints(p + 1, 1));
  EXPECT_FALSE(points->PushPoints(p + 2, 1));  // "at least": 3 vertices hold 2 points
  EXPECT_EQ(points->GetStoredCount(), 2u);
  EXPECT_EQ(points->GetRequestedCount(), 3u);
  points->ClearBuffer();
  EXPECT_EQ(points->GetRequestedCount(), 3u);  // counts since creation
  EXPECT_EQ(points->GetStoredCount(), 0u);
  ASSERT_TRUE(points->PushPoints(p, 2));
  points->FlushBuffer();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  points->Render();
  Orvi3D::FinishScene();
  EXPECT_EQ(Pixel(32, 24), 0xFF0000u);
  EXPECT_EQ(Pixel(48, 24), 0x00FF00u);
  points->Release();

  CPoint3D* many = OrviPoint3D::GetManager()->Create(100);
  ASSERT_NE(many, nullptr);
  Vertex3D five[5];
  for (int i = 0; i < 5; ++i) five[i] = V(static_cast<float>(i), 0, 0, 0xFF000000u + i);
  ASSERT_TRUE(many->PushPoints(five, 5));
  ASSERT_EQ(many->GetStoredCount(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::memcmp(many->GetStore() + i * 16, &five[i], 16), 0);
  many->Release();

  CLine3D* lines = OrviLine3D::GetManager()->Create(6);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->GetStride(), 16u);
  Vertex3D l[4] = {V(-1, 0, 0.5f, 0xFF0000FF), V(1, 0, 0.5f, 0xFF0000FF), V(0, -1, 0.5f), V(0, 1, 0.5f)};
  EXPECT_TRUE(lines->PushLines(l, 2));
  EXPECT_FALSE(lines->PushLines(l, 1));  // 6 vertices hold 2 lines
  lines->FlushBuffer();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  lines->Render();
  Orvi3D::FinishScene();
  EXPECT_EQ(Pixel(5, 24), 0x0000FFu);
  EXPECT_EQ(Pixel(32, 5), 0xFFFFFFu);
  EXPECT_EQ(Pixel(5, 5), 0u);
  lines->Release();
}

// ---- index and vertex buffers ------------------------------------------------------

class OrviModelBufferTest : public OrviDrawables3DTest {
 protected:
  static ModelVertex Sample(int i) {
    ModelVertex v;
    std::memset(&v, 0, sizeof v);
    for (int k = 0; k < 3; ++k) {
      v.position[k] = 1.0f + k + 100 * i;
      v.normal[k] = 4.0f + k + 100 * i;
      v.position2[k] = 7.0f + k + 100 * i;
      v.normal2[k] = 10.0f + k + 100 * i;
      v.weights[k] = 0.25f * (k + 1);
    }
    for (int k = 0; k < 4; ++k) v.indices[k] = static_cast<std::uint8_t>(10 * k + i);
    v.color = 0xFF112233u + i;
    v.uv[0] = 0.5f + i;
    v.uv[1] = 0.75f + i;
    return v;
  }
};

TEST_F(OrviModelBufferTest, LayoutsWriteWhatTheirDeclarationsDescribe) {
  const std::uint32_t sizes[8] = {36, 60, 44, 48, 52, 68, 72, 76};
  for (std::uint32_t layout = 0; layout < 8; ++layout) {
    SCOPED_TRACE(layout);
    CVertexBuffer* vb = new CVertexBuffer(2);
    vb->GetData()[0] = Sample(0);
    vb->GetData()[1] = Sample(1);
    ASSERT_TRUE(vb->Create(0, 0, layout));
    ASSERT_EQ(ModelVertexLayout::Get(layout)->size, sizes[layout]);
    D3DVERTEXBUFFER_DESC desc{};
    vb->GetBuffer()->GetDesc(&desc);
    EXPECT_EQ(desc.Size, 2 * sizes[layout]);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
    UINT n = 0;
    ASSERT_EQ(vb->GetDeclaration()->GetDeclaration(elements, &n), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->GetBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int weights = 0, morph = 0;
    WORD end = 0;
    for (UINT e = 0; e + 1 < n; ++e) {
      const D3DVERTEXELEMENT9& el = elements[e];
      for (int i = 0; i < 2; ++i) {
        ModelVertex src = Sample(i);
        const unsigned char* at = bytes + i * sizes[layout] + el.Offset;
        const void* expect = nullptr;
        std::size_t len = 0;
        switch (el.Usage) {
          case D3DDECLUSAGE_POSITION: expect = el.UsageIndex ? src.position2 : src.position, len = 12; break;
          case D3DDECLUSAGE_NORMAL: expect = el.UsageIndex ? src.normal2 : src.normal, len = 12; break;
          case D3DDECLUSAGE_BLENDWEIGHT:
            expect = src.weights, len = 4 * (el.Type - D3DDECLTYPE_FLOAT1 + 1);
            break;
          case D3DDECLUSAGE_BLENDINDICES: expect = src.indices, len = 4; break;
          case D3DDECLUSAGE_COLOR: expect = &src.color, len = 4; break;
          case D3DDECLUSAGE_TEXCOORD: expect = src.uv, len = 8; break;
          default: ADD_FAILURE() << "usage " << int(el.Usage);
        }
        if (expect) {
          EXPECT_EQ(std::memcmp(at, expect, len), 0) << "usage " << int(el.Usage);
        }
        if (i == 0 && expect) end = std::max<WORD>(end, static_cast<WORD>(el.Offset + len));
      }
      if (el.Usage == D3DDECLUSAGE_BLENDWEIGHT) weights = el.Type - D3DDECLTYPE_FLOAT1 + 1;
      if (el.UsageIndex == 1) ++morph;
    }
    vb->GetBuffer()->Unlock();
    EXPECT_EQ(end, sizes[layout]);  // the elements fill the vertex
    const int expectWeights[8] = {0, 0, 1, 2, 3, 1, 2, 3};
    const int expectMorph[8] = {0, 2, 0, 0, 0, 2, 2, 2};
    EXPECT_EQ(weights, expectWeights[layout]);
    EXPECT_EQ(morph, expectMorph[layout]);
    vb->Release();
  }
  // Layout 0 as written out: colour at 24, u at 28, v at 32.
  CVertexBuffer* vb = new CVertexBuffer(1);
  vb->GetData()[0] = Sample(0);
  ASSERT_TRUE(vb->Create(0, 0, 0));
  void* data = nullptr;
  ASSERT_EQ(vb->GetBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  std::uint32_t color;
  float u, v;
  std::memcpy(&color, static_cast<char*>(data) + 24, 4);
  std::memcpy(&u, static_cast<char*>(data) + 28, 4);
  std::memcpy(&v, static_cast<char*>(data) + 32, 4);
  vb->GetBuffer()->Unlock();
  EXPECT_EQ(color, 0xFF112233u);
  EXPECT_EQ(u, 0.5f);
  EXPECT_EQ(v, 0.75f);
  vb->Release();
}

TEST_F(OrviModelBufferTest, PoolsRecreationAndRefusals) {
  StartLog();
  CIndexBuffer* ib = new CIndexBuffer(3);
  CVertexBuffer* vb = new CVertexBuffer(3);
  // A shader version the device runs in hardware: default pool, dynamic.
  Orvi3D::State().caps.hwTransformAndLight = true;
  Orvi3D::State().caps.vertexShaderVersion = 0xFFFE0200u;
  ASSERT_TRUE(ib->Create(2, 0));
  ASSERT_TRUE(vb->Create(2, 0, 0));
  D3DINDEXBUFFER_DESC idesc{};
  D3DVERTEXBUFFER_DESC vdesc{};
  ib->GetBuffer()->GetDesc(&idesc);
  vb->GetBuffer()->GetDesc(&vdesc);
  EXPECT_EQ(idesc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(idesc.Format, D3DFMT_INDEX16);
  EXPECT_EQ(idesc.Size, 6u);
  EXPECT_EQ(vdesc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(vdesc.Usage, static_cast<DWORD>(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));
  // Calling Create again (version 3.0, beyond the device) releases the first
  // objects and builds system-memory ones with software processing.
  IDirect3DVertexBuffer9* first = vb->GetBuffer();
  IDirect3DVertexDeclaration9* firstDecl = vb->GetDeclaration();
  first->AddRef();
  firstDecl->AddRef();
  ASSERT_TRUE(ib->Create(3, 0));
  ASSERT_TRUE(vb->Create(3, 0, 0));
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(firstDecl->Release(), 0u);
  ib->GetBuffer()->GetDesc(&idesc);
  vb->GetBuffer()->GetDesc(&vdesc);
  EXPECT_EQ(idesc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(vdesc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(vdesc.Usage, static_cast<DWORD>(D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING));
  // Loss releases; reset builds again with the remembered version and layout.
  ib->OnLostDevice();
  vb->OnLostDevice();
  EXPECT_EQ(ib->GetBuffer(), nullptr);
  EXPECT_EQ(vb->GetBuffer(), nullptr);
  EXPECT_EQ(vb->GetDeclaration(), nullptr);
  ib->OnResetDevice();
  vb->OnResetDevice();
  ASSERT_NE(vb->GetBuffer(), nullptr);
  vb->GetBuffer()->GetDesc(&vdesc);
  EXPECT_EQ(vdesc.Pool, D3DPOOL_SYSTEMMEM);
  EXPECT_EQ(vdesc.Size, 3 * 36u);
  // A layout outside 0-7 (8 is a mesh's "none yet") is refused before
  // anything is read or made.
  EXPECT_FALSE(vb->Create(0, 0, 8));
  EXPECT_EQ(vb->GetBuffer(), nullptr);
  EXPECT_NE(vb->Apply(), D3D_OK);
  // Empty arrays make no buffers.
  CIndexBuffer* empty = new CIndexBuffer(0);
  EXPECT_FALSE(empty->Create(0, 0));
  empty->Release();
  ib->Release();
  vb->Release();
  std::vector<std::string> lines = Lines();
  std::string invalid = Orvi3D::GetErrorText(D3DERR_INVALIDCALL);
  const std::vector<std::string> expected = {
      "<B><FONT color=\"RED\">" + J("頂点シェーダ宣言の生成に失敗 [ ") + invalid + " ]</FONT></B>",
      "<B><FONT color=\"RED\">" + J("インデックスバッファの生成に失敗 [ ") + invalid + " ]</FONT></B>"};
  EXPECT_EQ(lines, expected);
}

TEST_F(OrviModelBufferTest, LitIndexedTriangleThroughTheDeclaration) {
  CIndexBuffer* ib = new CIndexBuffer(6);
  CVertexBuffer* vb = new CVertexBuffer(4);
  const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
  for (int i = 0; i < 4; ++i) {
    ModelVertex& v = vb->GetData()[i];
    v.position[0] = corners[i][0];
    v.position[1] = corners[i][1];
    v.position[2] = 0.5f;
    v.normal[2] = -1.0f;
    v.color = 0xFFFFFFFF;
  }
  const std::uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
  std::memcpy(ib->GetData(), idx, sizeof idx);
  ASSERT_TRUE(ib->Create(0, 0));
  ASSERT_TRUE(vb->Create(0, 0, 0));
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  light.Direction = {0.0f, 0.0f, 1.0f};
  ASSERT_EQ(Device()->SetLight(0, &light), D3D_OK);
  ASSERT_EQ(Device()->LightEnable(0, TRUE), D3D_OK);
  Orvi3D::SetRenderStateCached(D3DRS_LIGHTING, TRUE);
  Orvi3D::SetRenderStateCached(D3DRS_AMBIENT, 0);
  Orvi3D::SetTextureStage(0, nullptr);
  D3DMATRIX id = Identity();
  Device()->SetTransform(D3DTS_WORLD, &id);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  ASSERT_EQ(ib->Apply(), D3D_OK);
  ASSERT_EQ(vb->Apply(), D3D_OK);
  ASSERT_EQ(Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  Orvi3D::FinishScene();
  std::uint32_t lit = Pixel(32, 24);
  EXPECT_EQ(lit, Pixel(2, 2));
  EXPECT_EQ(lit, 0xFF8040u);  // (1, 0.5, 0.25) x 255, rounded
  // The light turned away leaves the quad black.
  light.Direction = {0.0f, 0.0f, -1.0f};
  Device()->SetLight(0, &light);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0x00FFFFFF, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  Device()->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
  Orvi3D::FinishScene();
  EXPECT_EQ(Pixel(32, 24), 0u);
  Orvi3D::SetRenderStateCached(D3DRS_LIGHTING, FALSE);
  ib->Release();
  vb->Release();
}

}  // namespace
