// 2D primitives, sprites, lines and points: transform, clipping, stores,
// texture coordinates and what reaches the screen.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "graphics_fixture.h"
#include "orvi/core/angle_math.h"
#include "orvi/core/app.h"
#include "orvi/core/matrix.h"
#include "orvi/core/vector3.h"
#include "orvi/graphics/line_point_2d.h"
#include "orvi/graphics/managers.h"
#include "orvi/graphics/sprite_2d.h"
#include "orvi/graphics/texture.h"

namespace {

using orvi_gfx_test::GraphicsTest;

class OrviDrawables2DTest : public GraphicsTest {
 protected:
  static Vertex2D V(float x, float y, float z = 0.0f, std::uint32_t color = 0xFFFFFFFF) {
    Vertex2D v;
    std::memset(&v, 0, sizeof v);
    v.x = x;
    v.y = y;
    v.z = z;
    v.rhw = 1.0f;
    v.color = color;
    return v;
  }
  // Stored vertex i of an object, expanded to the full form.
  static Vertex2D Stored(const CVertexObject2D* o, std::uint32_t i) {
    Vertex2D v;
    std::memset(&v, 0, sizeof v);
    std::memcpy(&v, o->GetStore() + i * o->GetStride(), o->GetStride());
    return v;
  }
};

TEST_F(OrviDrawables2DTest, TransformMapsToScreenLessHalfAPixel) {
  CPrimitive2D* p = OrviPrimitive2D::GetManager()->Create(30, 4, false);
  ASSERT_NE(p, nullptr);
  Vertex2D tri[3] = {V(10, 20, 32767), V(30, 20, 32767), V(10, 40, 32767)};
  ASSERT_TRUE(p->PushTriangles(tri, 1));
  Vertex2D s = Stored(p, 0);
  EXPECT_EQ(s.x, 9.5f);
  EXPECT_EQ(s.y, 19.5f);
  EXPECT_FLOAT_EQ(s.z, 32767.0f * 1.52590219e-05f);
  // Perspective at depth 32767 and scaling by 1 leave positions unchanged.
  p->SetPerspective(true, 32, 24, 2.0f);
  p->SetScaling(true, 32, 24, 1.0f);
  p->ClearBuffer();
  ASSERT_TRUE(p->PushTriangles(tri, 1));
  s = Stored(p, 1);
  EXPECT_FLOAT_EQ(s.x, 29.5f);
  EXPECT_FLOAT_EQ(s.y, 19.5f);
  // Scaling by 2 about (32, 24).
  p->SetPerspective(false, 0, 0, 0);
  p->SetScaling(true, 32, 24, 2.0f);
  p->ClearBuffer();
  ASSERT_TRUE(p->PushTriangles(tri, 1));
  s = Stored(p, 0);
  EXPECT_EQ(s.x, (10 - 32) * 2.0f + 32 - 0.5f);
  EXPECT_EQ(s.y, (20 - 24) * 2.0f + 24 - 0.5f);
  // Depth 0 with perspective gives no finite rhw: the triangle is dropped.
  p->SetPerspective(true, 32, 24, 2.0f);
  p->ClearBuffer();
  Vertex2D flat[3] = {V(1, 1, 0), V(5, 1, 0), V(1, 5, 0)};
  EXPECT_TRUE(p->PushTriangles(flat, 1));
  EXPECT_EQ(p->GetStoredCount(), 0u);
  p->Release();
}

TEST_F(OrviDrawables2DTest, ClipCases) {
  CPrimitive2D* p = OrviPrimitive2D::GetManager()->Create(30, 4, false);
  ASSERT_NE(p, nullptr);
  RECT clip{10, 10, 50, 40};
  p->SetClipRect(&clip);
  struct Case {
    const char* name;
    Vertex2D tri[3];
    std::uint32_t stored;
  };
  // Screen x = virtual x - 0.5: vertices at virtual 10.5 sit on the left edge.
  const Case cases[] = {
      {"left of the rectangle", {V(0, 20), V(5, 20), V(3, 30)}, 0},
      {"one vertex on the edge", {V(10.5f, 20), V(5, 10.5f), V(5, 30)}, 3},
      {"one vertex on the top edge", {V(20, 10.5f), V(30, 20), V(20, 30)}, 3},
      {"one vertex on the right edge", {V(50.5f, 20), V(30, 20), V(30, 30)}, 3},
      {"inside", {V(20, 20), V(30, 20), V(20, 30)}, 3},
      {"across the left edge", {V(0, 20), V(30, 20), V(30, 30)}, 6},
      {"over a corner", {V(0, 0), V(30.5f, 15.5f), V(15.5f, 30.5f)}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p->ClearBuffer();
    EXPECT_TRUE(p->PushTriangles(c.tri, 1));
    EXPECT_EQ(p->GetStoredCount(), c.stored);
    EXPECT_EQ(p->GetVertexCount(), c.stored);
    for (std::uint32_t i = 0; i < p->GetStoredCount(); ++i) {
      Vertex2D s = Stored(p, i);
      EXPECT_GE(s.x, 10.0f);
      EXPECT_LE(s.x, 50.0f);
      EXPECT_GE(s.y, 10.0f);
      EXPECT_LE(s.y, 40.0f);
    }
  }
  // The new corner vertices carry interpolated colours and coordinates.
  p->ClearBuffer();
  Vertex2D a = V(0.5f, 20.5f, 0, 0xFF000000), b = V(20.5f, 20.5f, 0, 0xFFC80064);
  b.uv[0][0] = 1.0f;
  Vertex2D tri[3] = {a, b, V(20.5f, 30.5f, 0, 0xFFC80064)};
  tri[2].uv[0][0] = 1.0f;
  ASSERT_TRUE(p->PushTriangles(tri, 1));
  Vertex2D first = Stored(p, 0);
  EXPECT_EQ(first.x, 10.0f);
  EXPECT_EQ(first.color, 0xFF640032u);  // half of 0xC8, 0x00, 0x64
  EXPECT_FLOAT_EQ(first.uv[0][0], 0.5f);
  // At t = 0.4 each colour channel is truncated, not rounded: 0.8, 1.2 and
  // 2.8 of 2, 3 and 7 become 0, 1 and 2.
  p->ClearBuffer();
  Vertex2D far = V(25.5f, 20.5f, 0, 0xFF020307);
  Vertex2D fractional[3] = {a, far, V(25.5f, 30.5f, 0, 0xFF020307)};
  ASSERT_TRUE(p->PushTriangles(fractional, 1));
  first = Stored(p, 0);
  EXPECT_EQ(first.x, 10.0f);
  EXPECT_EQ(first.color, 0xFF000102u);
  p->Release();
}

// One call sets the perspective of every 2D kind, and one call takes it away.
TEST_F(OrviDrawables2DTest, TwoDimensionalPerspectiveReachesEveryKind) {
  CPrimitive2D* primitive = OrviPrimitive2D::GetManager()->Create(30, 4, false);
  CSprite2D* sprite = OrviSprite2D::Create(30, 1, false);
  CLine2D* line = OrviLine2D::GetManager()->Create(8);
  CPoint2D* point = OrviPoint2D::GetManager()->Create(8);
  ASSERT_TRUE(primitive && sprite && line && point);
  struct Case {
    const char* name;
    CVertexObject2D* object;
    std::uint32_t count;
  } cases[] = {{"primitive", primitive, 3}, {"sprite", sprite, 3}, {"line", line, 2}, {"point", point, 1}};
  // Depth 16384 with depth factor 1: positions move away from (32, 24) by 65535 / 49152.
  const Vertex2D at[3] = {V(40, 30, 16384), V(50, 30, 16384), V(40, 40, 16384)};
  for (bool on : {true, false}) {
    Orvi3D::Set2DPerspective(on, 32, 24, 1.0f);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (on ? " on" : " off"));
      c.object->ClearBuffer();
      ASSERT_TRUE(c.object->Push(at, c.count));
      ASSERT_EQ(c.object->GetStoredCount(), c.count);
      Vertex2D v = Stored(c.object, 0);
      EXPECT_NEAR(v.x, on ? 8 * 65535.0f / 49152 + 32 - 0.5f : 39.5f, 1e-3f);
      EXPECT_NEAR(v.y, on ? 6 * 65535.0f / 49152 + 24 - 0.5f : 29.5f, 1e-3f);
    }
  }
  primitive->Release();
  OrviSprite2D::Release(sprite);
  line->Release();
  point->Release();
}

// A sprite sets all four stages when it renders: the empty ones to no
// texture, so nothing of the sprite drawn before stays on them.
TEST_F(OrviDrawables2DTest, SpriteRenderSetsEveryStage) {
  CTexture* t = OrviTexture::Create(4, 4, 12);
  ASSERT_NE(t, nullptr);
  CSprite2D* four = OrviSprite2D::Create(6, 1, false);
  CSprite2D* one = OrviSprite2D::Create(6, 1, false);
  for (std::uint32_t stage = 0; stage < 4; ++stage) four->AttachTexture(stage, t);
  one->AttachTexture(0, t);
  RectF dest{0, 0, 4, 4}, src{0, 0, 4, 4};
  for (CSprite2D* s : {four, one}) {
    s->ClearBuffer();
    ASSERT_TRUE(OrviSprite2D::DrawRect(s, &dest, 1.0f, &src, 0xFFFFFFFF, 1));
    s->FlushBuffer();
  }
  auto bound = [&](DWORD stage) {
    IDirect3DBaseTexture9* texture = nullptr;
    Device()->GetTexture(stage, &texture);
    if (texture) texture->Release();
    return texture != nullptr;
  };
  Orvi3D::StartScene();
  four->Render();
  for (DWORD stage = 0; stage < 4; ++stage) EXPECT_TRUE(bound(stage)) << stage;
  one->Render();
  EXPECT_TRUE(bound(0));
  for (DWORD stage = 1; stage < 4; ++stage) EXPECT_FALSE(bound(stage)) << stage;
  Orvi3D::FinishScene();
  OrviSprite2D::Release(four);
  OrviSprite2D::Release(one);
  OrviTexture::Release(t);
}

TEST_F(OrviDrawables2DTest, SortedStoreDrawsFarBucketsFirst) {
  CPrimitive2D* p = OrviPrimitive2D::GetManager()->Create(30, 0, true);
  ASSERT_NE(p, nullptr);
  auto tri = [&](float z, std::uint32_t color) {
    Vertex2D t[3] = {V(1, 1, z, color), V(5, 1, z, color), V(1, 5, z, color)};
    return p->PushTriangles(t, 1);
  };
  ASSERT_TRUE(tri(65535, 0xFF000001));  // key 8191: dropped
  EXPECT_EQ(p->GetStoredCount(), 0u);
  EXPECT_EQ(p->GetVertexCount(), 3u);
  ASSERT_TRUE(tri(100, 0xFF000002));
  ASSERT_TRUE(tri(65534, 0xFF000003));  // bucket 8190
  ASSERT_TRUE(tri(100, 0xFF000004));    // same bucket as the second, pushed later
  EXPECT_EQ(p->GetStoredCount(), 9u);
  p->FlushBuffer();
  void* data = nullptr;
  ASSERT_EQ(p->GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
  std::uint32_t colors[3];
  for (int i = 0; i < 3; ++i) std::memcpy(&colors[i], static_cast<unsigned char*>(data) + i * 60 + 16, 4);
  p->GetVertexBuffer()->Unlock();
  EXPECT_EQ(colors[0], 0xFF000003u);
  EXPECT_EQ(colors[1], 0xFF000004u);
  EXPECT_EQ(colors[2], 0xFF000002u);
  p->Release();
}

TEST_F(OrviDrawables2DTest, CapacityOverflowAndRender) {
  CPrimitive2D* p = OrviPrimitive2D::GetManager()->Create(4, 0, false);
  ASSERT_NE(p, nullptr);
  Vertex2D two[6] = {V(1, 1), V(9, 1), V(1, 9), V(9, 1), V(9, 9), V(1, 9)};
  EXPECT_FALSE(p->PushTriangles(two, 2));
  EXPECT_EQ(p->GetStoredCount(), 3u);  // the first triangle stays
  EXPECT_EQ(p->GetVertexCount(), 6u);  // and the requested count includes the second
  p->ClearBuffer();
  EXPECT_EQ(p->GetVertexCount(), 0u);
  // Nothing stored: no draw and no statistics.
  int before = OrviApp::Timer().polygons2D;
  p->Render();
  EXPECT_EQ(OrviApp::Timer().polygons2D, before);
  ASSERT_TRUE(p->PushTriangles(two, 1));
  p->FlushBuffer();
  Orvi3D::SetBlendMode(0);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  p->Render();
  Orvi3D::FinishScene();
  EXPECT_EQ(OrviApp::Timer().polygons2D, before + 1);
  EXPECT_EQ(Pixel(2, 2), 0xFFFFFFu);
  EXPECT_EQ(Pixel(8, 8), 0u);
  // Resize empties the object.
  ASSERT_TRUE(p->Resize(12));
  EXPECT_EQ(p->GetCapacity(), 12u);
  EXPECT_EQ(p->GetStoredCount(), 0u);
  EXPECT_TRUE(p->PushTriangles(two, 2));
  p->Release();
}

TEST_F(OrviDrawables2DTest, SpriteRectCoordinates) {
  CTexture* t = OrviTexture::Create(64, 64, 12);
  CSprite2D* s = OrviSprite2D::Create(12, 2, false);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(s, nullptr);
  OrviSprite2D::AttachTexture(s, 0, t);
  RectF dest{10, 20, 32, 16};
  RectF src[2] = {{0, 0, 32, 16}, {0, 0, 32, 16}};
  Orvi3D::SetBilinearFilter(false);
  ASSERT_TRUE(OrviSprite2D::DrawRect(s, &dest, 0, src, 0xFFFFFFFF, 2));
  // TL, TR, BR, BR, BL, TL; stage 1 has no texture and stays 0.
  const float xs[6] = {10, 42, 42, 42, 10, 10}, ys[6] = {20, 20, 36, 36, 36, 20};
  const float us[6] = {0, 0.5f, 0.5f, 0.5f, 0, 0}, vs[6] = {0, 0, 0.25f, 0.25f, 0.25f, 0};
  for (int i = 0; i < 6; ++i) {
    Vertex2D v = Stored(s, i);
    EXPECT_EQ(v.x, xs[i] - 0.5f);
    EXPECT_EQ(v.y, ys[i] - 0.5f);
    EXPECT_FLOAT_EQ(v.uv[0][0], us[i]);
    EXPECT_FLOAT_EQ(v.uv[0][1], vs[i]);
    EXPECT_EQ(v.uv[1][0], 0.0f);
  }
  Orvi3D::SetBilinearFilter(true);
  s->ClearBuffer();
  ASSERT_TRUE(OrviSprite2D::DrawRect(s, &dest, 0, src, 0xFFFFFFFF, 1));
  EXPECT_FLOAT_EQ(Stored(s, 0).uv[0][0], 0.5f / 64);
  EXPECT_FLOAT_EQ(Stored(s, 1).uv[0][0], 31.5f / 64);
  EXPECT_FLOAT_EQ(Stored(s, 2).uv[0][1], 15.5f / 64);
  // Texture count 0 leaves every coordinate 0.
  s->ClearBuffer();
  ASSERT_TRUE(OrviSprite2D::DrawRect(s, &dest, 0, src, 0xFFFFFFFF, 0));
  EXPECT_EQ(Stored(s, 2).uv[0][0], 0.0f);
  // A stage of 4 or more is ignored; attaching again keeps the count.
  EXPECT_EQ(t->GetRefCount(), 2);
  OrviSprite2D::AttachTexture(s, 4, t);
  OrviSprite2D::AttachTexture(s, 0, t);
  EXPECT_EQ(t->GetRefCount(), 2);
  OrviSprite2D::Release(s);
  EXPECT_EQ(t->GetRefCount(), 1);
  OrviTexture::Release(t);
}

// Quads of a sprite without clip rectangle, perspective or scaling are
// written straight into the store; a clip rectangle wider than everything
// drawn sends the same quads the general way (transform, clip, store). Both
// must store the same bytes and counts, drop the same triangles with a
// corner that is not finite, and stop at the same place when the store is
// full.
TEST_F(OrviDrawables2DTest, PlainQuadsStoreWhatTheGeneralWayStores) {
  CTexture* t = OrviTexture::Create(64, 32, 12);
  ASSERT_NE(t, nullptr);
  const float nan = std::nanf("");
  const float inf = INFINITY;
  struct Quad {
    RectF dest;
    float z;
    std::uint32_t color;
  };
  const Quad quads[] = {
      {{10, 20, 32, 16}, 0.0f, 0xFFFFFFFF},      {{0.25f, 7.75f, 13.5f, 9.125f}, 32767.0f, 0x80FF2010},
      {{-5, -3, 4, 2}, 65535.0f, 0x00000000},    {{600, 400, 1e-3f, 17.3f}, 12.5f, 0x12345678},
      {{nan, 5, 10, 10}, 0.0f, 0xFFFFFFFF},      {{5, 5, inf, 10}, 0.0f, 0xFFFFFFFF},
      {{5, 5, 10, 10}, nan, 0xFFFFFFFF},         {{3, 4, 5, 6}, 1.0f, 0xFF00FF00},
  };
  const RECT everything = {-100000, -100000, 100000, 100000};
  for (std::uint32_t pairs = 0; pairs <= 4; ++pairs) {
    for (std::uint32_t capacity : {6u * 9u, 15u, 6u}) {
      CSprite2D* plain = OrviSprite2D::Create(capacity, pairs, false);
      CSprite2D* general = OrviSprite2D::Create(capacity, pairs, false);
      ASSERT_NE(plain, nullptr);
      ASSERT_NE(general, nullptr);
      for (std::uint32_t i = 0; i < pairs; ++i) {
        OrviSprite2D::AttachTexture(plain, i, t);
        OrviSprite2D::AttachTexture(general, i, t);
      }
      general->SetClipRect(&everything);
      RectF src[4] = {{0, 0, 32, 16}, {1.5f, 2, 7, 9}, {-4, 3, 70, 1}, {16, 8, 0, 0}};
      for (const Quad& q : quads) {
        SCOPED_TRACE(testing::Message() << "pairs " << pairs << " capacity " << capacity << " quad at "
                                        << q.dest.x << ", " << q.dest.y);
        const bool a = plain->DrawRect(&q.dest, q.z, src, q.color, pairs);
        const bool b = general->DrawRect(&q.dest, q.z, src, q.color, pairs);
        EXPECT_EQ(a, b);
        EXPECT_EQ(plain->GetVertexCount(), general->GetVertexCount());
        ASSERT_EQ(plain->GetStoredCount(), general->GetStoredCount());
        EXPECT_EQ(std::memcmp(plain->GetStore(), general->GetStore(),
                              static_cast<std::size_t>(plain->GetStoredCount()) * plain->GetStride()),
                  0);
      }
      OrviSprite2D::Release(plain);
      OrviSprite2D::Release(general);
    }
  }
  OrviTexture::Release(t);
}

TEST_F(OrviDrawables2DTest, RotatedRectsTurnAboutTheirPivot) {
  CSprite2D* s = OrviSprite2D::Create(12, 0, false);
  ASSERT_NE(s, nullptr);
  RectF dest{10, 20, 20, 10};  // centre (20, 25), w 20, h 10
  ASSERT_TRUE(s->DrawRectRotated(&dest, 0, nullptr, 0xFFFFFFFF, 16384, 0, 0, 0));
  Vertex2D tl = Stored(s, 0);
  // A quarter turn takes the top-left corner right of the centre by h/2
  // and above it by w/2.
  EXPECT_FLOAT_EQ(tl.x, 20 + 5 - 0.5f);
  EXPECT_FLOAT_EQ(tl.y, 25 - 10 - 0.5f);
  s->ClearBuffer();
  ASSERT_TRUE(s->DrawRectRotated(&dest, 0, nullptr, 0xFFFFFFFF, 32768, 0, 10, 0));  // pivot (30, 25)
  tl = Stored(s, 0);
  EXPECT_NEAR(tl.x, 50 - 0.5f, 1e-4);
  EXPECT_NEAR(tl.y, 30 - 0.5f, 1e-4);
  OrviSprite2D::Release(s);
}

TEST_F(OrviDrawables2DTest, RingsAndRibbons) {
  CSprite2D* s = OrviSprite2D::Create(60, 1, false);
  CTexture* t = OrviTexture::Create(16, 16, 12);
  ASSERT_NE(s, nullptr);
  s->AttachTexture(0, t);
  Orvi3D::SetBilinearFilter(false);
  RectF src{0, 0, 16, 16};
  s->DrawRing(32, 24, 0, &src, 5, 10, 0xFF000001, 0xFF000002, 4, 1.0f, 1);
  EXPECT_EQ(s->GetStoredCount(), 24u);
  // First vertex: radius 2 at straight up; second: radius 2 at angle 0.
  Vertex2D v0 = Stored(s, 0), v1 = Stored(s, 1), v2 = Stored(s, 2);
  EXPECT_NEAR(v0.x, 32 - 0.5f, 1e-4);
  EXPECT_NEAR(v0.y, 14 - 0.5f, 1e-4);
  EXPECT_NEAR(v1.x, 42 - 0.5f, 1e-4);
  EXPECT_NEAR(v1.y, 24 - 0.5f, 1e-4);
  EXPECT_NEAR(v2.x, 37 - 0.5f, 1e-4);
  EXPECT_EQ(v0.color, 0xFF000002u);
  EXPECT_EQ(v2.color, 0xFF000001u);
  EXPECT_FLOAT_EQ(v0.uv[0][1], 1.0f);  // bottom at the start angle
  EXPECT_FLOAT_EQ(v1.uv[0][1], 0.0f);
  s->ClearBuffer();
  s->DrawRing(32, 24, 0, &src, 5, 10, 0, 0, 0, 1.0f, 1);
  EXPECT_EQ(s->GetStoredCount(), 0u);
  // A cylinder's near edge lies at z - height / 2, its far edge at z + height / 2.
  s->DrawCylinder(32, 24, 1000, &src, 10, 200, 0xFF000003, 4, 1.0f, 1);
  ASSERT_EQ(s->GetStoredCount(), 24u);
  Vertex2D nearStart = Stored(s, 0), farStart = Stored(s, 1), farEnd = Stored(s, 2);
  EXPECT_FLOAT_EQ(nearStart.z, 900 * 1.52590219e-05f);
  EXPECT_FLOAT_EQ(farStart.z, 1100 * 1.52590219e-05f);
  EXPECT_NEAR(nearStart.x, 32 - 0.5f, 1e-4);  // segment 0 starts straight up
  EXPECT_NEAR(nearStart.y, 14 - 0.5f, 1e-4);
  EXPECT_NEAR(farEnd.x, 42 - 0.5f, 1e-4);  // and ends at angle 0
  EXPECT_EQ(farEnd.color, 0xFF000003u);
  EXPECT_FLOAT_EQ(nearStart.uv[0][0], 1.0f);  // u runs from the far edge (left) to the near edge
  EXPECT_FLOAT_EQ(farStart.uv[0][0], 0.0f);
  s->ClearBuffer();

  const float xs[3] = {10, 20, 30}, ys[3] = {10, 10, 10}, zs[3] = {0, 0, 0}, ws[3] = {2, 2, 2};
  const std::int32_t angles[3] = {0, 0, 0};
  const std::uint32_t colors[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  s->DrawRibbon(xs, ys, zs, ws, angles, colors, 1, &src);
  EXPECT_EQ(s->GetStoredCount(), 0u);
  s->DrawRibbon(xs, ys, zs, ws, angles, colors, 3, &src);
  ASSERT_EQ(s->GetStoredCount(), 12u);
  EXPECT_FLOAT_EQ(Stored(s, 0).uv[0][1], 0.0f);
  EXPECT_FLOAT_EQ(Stored(s, 2).uv[0][1], 0.5f);
  EXPECT_FLOAT_EQ(Stored(s, 8).uv[0][1], 1.0f);
  EXPECT_NEAR(Stored(s, 0).y, 8 - 0.5f, 1e-4);  // left side: minus the turned offset (0, w)
  EXPECT_NEAR(Stored(s, 1).y, 12 - 0.5f, 1e-4);
  // Triangles without a stage-0 texture keep coordinates 0.
  s->AttachTexture(0, nullptr);
  s->ClearBuffer();
  SpriteTriVertex tri[3] = {{0, 0, 0, 0, 0xFFFFFFFF, 4, 4}, {8, 0, 0, 0, 0xFFFFFFFF, 8, 4},
                            {0, 8, 0, 0, 0xFFFFFFFF, 4, 8}};
  EXPECT_TRUE(s->DrawTriangleRotated(tri, 0, 0));
  EXPECT_EQ(Stored(s, 1).uv[0][0], 0.0f);
  OrviSprite2D::Release(s);
  OrviTexture::Release(t);
}

// The segmented draws stop once the store has no room for another
// triangle: 1,000 segments into a store of 62 vertices keep ten and build
// no more (the requested count stops at 60), while a store of 63 takes one
// triangle of the eleventh segment and is full after its second (66).
TEST_F(OrviDrawables2DTest, SegmentedDrawsStopWhenTheStoreIsFull) {
  RectF src{0, 0, 16, 16};
  std::vector<float> xs(1001), ys(1001, 24.0f), zs(1001, 0.0f), ws(1001, 2.0f);
  for (std::size_t i = 0; i < xs.size(); ++i) xs[i] = 4 + static_cast<float>(i) * 0.05f;
  const std::vector<std::int32_t> angles(1001, 0);
  const std::vector<std::uint32_t> colors(1001, 0xFFFFFFFF);
  const struct {
    const char* name;
    std::function<void(CSprite2D*)> draw;
  } draws[] = {
      {"ring", [&](CSprite2D* s) { s->DrawRing(32, 24, 0, &src, 5, 10, 0, 0, 1000, 1.0f, 1); }},
      {"ring from", [&](CSprite2D* s) { s->DrawRingFrom(32, 24, 0, &src, 5, 10, 0, 0, 1000, 100, 1.0f, 1); }},
      {"ring rotated", [&](CSprite2D* s) { s->DrawRingRotatedXYZ(32, 24, 0, &src, 5, 10, 0, 0, 1000, 1, 2, 3, 1.0f, 1); }},
      {"cylinder", [&](CSprite2D* s) { s->DrawCylinder(32, 24, 100, &src, 10, 20, 0, 1000, 1.0f, 1); }},
      {"cylinder from", [&](CSprite2D* s) { s->DrawCylinderFrom(32, 24, 100, &src, 10, 20, 0, 1000, 7, 1.0f, 1); }},
      {"cylinder rotated",
       [&](CSprite2D* s) { s->DrawCylinderRotatedXYZ(32, 24, 100, &src, 10, 20, 0, 1000, 1, 2, 3, 1.0f, 1); }},
      {"ribbon", [&](CSprite2D* s) {
         s->DrawRibbon(xs.data(), ys.data(), zs.data(), ws.data(), angles.data(), colors.data(), 1001, &src);
       }},
  };
  for (const auto& d : draws)
    for (std::uint32_t capacity : {62u, 63u}) {
      SCOPED_TRACE(::testing::Message() << d.name << ", capacity " << capacity);
      CSprite2D* s = OrviSprite2D::Create(capacity, 1, false);
      ASSERT_NE(s, nullptr);
      d.draw(s);
      EXPECT_EQ(s->GetStoredCount(), capacity == 62 ? 60u : 63u);
      EXPECT_EQ(s->GetVertexCount(), capacity == 62 ? 60u : 66u);
      OrviSprite2D::Release(s);
    }
}

// A depth key is the sum of a triangle's three depths times the key scale,
// truncated: a key just below zero (above -1) truncates to bucket 0 and is
// kept; -1 or below is dropped, as is the last bucket's end. Triangles
// pushed alone and the segments of a ring alike.
TEST_F(OrviDrawables2DTest, SortedKeysJustBelowZeroFallIntoTheFirstBucket) {
  const struct {
    float z;
    bool kept;
  } cases[] = {
      {0, true}, {-4, true}, {-7.9f, true}, {-8.2f, false}, {-100, false}, {65534, true}, {65536, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.z);
    CPrimitive2D* p = OrviPrimitive2D::GetManager()->Create(30, 0, true);
    ASSERT_NE(p, nullptr);
    Vertex2D tri[3] = {V(10, 10, c.z), V(20, 10, c.z), V(10, 20, c.z)};
    EXPECT_TRUE(p->PushTriangles(tri, 1));
    EXPECT_EQ(p->GetStoredCount(), c.kept ? 3u : 0u);
    EXPECT_EQ(p->GetVertexCount(), 3u);
    p->Release();
    // A flat ring at that depth: every segment kept, or none, and all of
    // them requested.
    CSprite2D* s = OrviSprite2D::Create(6000, 0, true);
    ASSERT_NE(s, nullptr);
    s->DrawRing(32, 24, c.z, nullptr, 5, 10, 0, 0, 1000, 1.0f, 0);
    EXPECT_EQ(s->GetStoredCount(), c.kept ? 6000u : 0u);
    EXPECT_EQ(s->GetVertexCount(), 6000u);
    OrviSprite2D::Release(s);
  }
}

// A rotated triangle turns about its centre (x2 + x1 + x0) x 0.33333334 (the
// float nearest a third; likewise y): each vertex is that centre plus its
// offset from it, turned. Over many triangles and two angles, the vertices
// are exactly what that centre gives.
TEST_F(OrviDrawables2DTest, RotatedTrianglesTurnAboutTheirCentroid) {
  CSprite2D* s = OrviSprite2D::Create(3, 0, false);
  ASSERT_NE(s, nullptr);
  std::mt19937 random(8104);
  auto coordinate = [&] { return static_cast<float>(random() % 64000) / 1000.0f - 8.0f; };
  for (int round = 0; round < 2000; ++round) {
    const std::int32_t angle = round % 2 ? 8192 : 0;
    SpriteTriVertex tri[3];
    for (SpriteTriVertex& v : tri) v = {coordinate(), coordinate(), 100.0f, 0, 0xFFFFFFFF, 0, 0};
    s->ClearBuffer();
    ASSERT_TRUE(s->DrawTriangleRotated(tri, angle, 0));
    const float cx = (tri[2].x + tri[1].x + tri[0].x) * 0.33333334f;
    const float cy = (tri[2].y + tri[1].y + tri[0].y) * 0.33333334f;
    CMatrix m;
    m.SetRotationAngles(0, 0, angle);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", vertex " << i);
      CVector3 p(tri[i].x - cx, tri[i].y - cy, 0.0f);
      p.TransformCoord(m);
      const Vertex2D v = Stored(s, static_cast<std::uint32_t>(i));
      ASSERT_EQ(v.x, OrviApp::VirtualToScreenX(cx + p.x) - 0.5f);
      ASSERT_EQ(v.y, OrviApp::VirtualToScreenY(cy + p.y) - 0.5f);
    }
  }
  OrviSprite2D::Release(s);
}

// A sprite that counts the triangle pushes of its draws.
class CountingSprite : public CSprite2D {
 public:
  using CSprite2D::CSprite2D;
  bool PushTriangles(const Vertex2D* triangles, std::uint32_t count) override {
    ++pushes;
    return CSprite2D::PushTriangles(triangles, count);
  }
  std::uint64_t pushes = 0;
};

// Rings and cylinder walls none of whose segments can be kept (wholly
// outside the clip rectangle, at a depth the sorted store drops, of a size
// or centre that is not finite) look at no more than two segments per angle
// step, however many segments they ask for; at none unless the clip
// rectangle lies within their reach. Beside them, the same shapes in reach
// still fill the store.
TEST_F(OrviDrawables2DTest, SegmentsThatCannotBeKeptAreNotWalkedOneByOne) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Shape {
    const char* name;
    std::function<void(CSprite2D*, float size, float x, float z, std::int32_t n)> draw;
  } shapes[] = {
      {"ring", [](CSprite2D* s, float r, float x, float z, std::int32_t n) {
         s->DrawRing(x, 24, z, nullptr, r, 10, 0, 0, n, 1.0f, 0);
       }},
      {"ring from", [](CSprite2D* s, float r, float x, float z, std::int32_t n) {
         s->DrawRingFrom(x, 24, z, nullptr, 5, r, 0, 0, n, 1234, 1.0f, 0);
       }},
      {"ring rotated", [](CSprite2D* s, float r, float x, float z, std::int32_t n) {
         s->DrawRingRotatedXYZ(x, 24, z, nullptr, r, 10, 0, 0, n, 100, 200, 300, 1.0f, 0);
       }},
      {"cylinder", [](CSprite2D* s, float r, float x, float z, std::int32_t n) {
         s->DrawCylinder(x, 24, z, nullptr, r, 20, 0, n, 1.0f, 0);
       }},
      {"cylinder from", [](CSprite2D* s, float h, float x, float z, std::int32_t n) {
         s->DrawCylinderFrom(x, 24, z, nullptr, 10, h, 0, n, 777, 1.0f, 0);
       }},
      {"cylinder rotated", [](CSprite2D* s, float r, float x, float z, std::int32_t n) {
         s->DrawCylinderRotatedXYZ(x, 24, z, nullptr, r, 20, 0, n, 1, 2, 3, 1.0f, 0);
       }},
  };
  enum Why { kBeside, kInTheHole, kSorted, kNotFinite, kInReach };
  struct Case {
    const char* name;
    Why why;
    float size, x, z;
  } cases[] = {
      {"clipped away, the clip rectangle beside it", kBeside, 8, 32, 1000},
      {"clipped away, the clip rectangle in its hole", kInTheHole, 8, 32, 1000},
      {"sorted out of range", kSorted, 8, 32, -1000},
      {"sorted beyond the last bucket", kSorted, 8, 32, 70000},
      {"NaN size", kNotFinite, nan, 32, 1000},
      {"infinite size", kNotFinite, inf, 32, 1000},
      {"negative infinite size", kNotFinite, -inf, 32, 1000},
      {"NaN centre", kNotFinite, 8, nan, 1000},
      {"infinite depth", kNotFinite, 8, 32, inf},
      {"in reach", kInReach, 8, 32, 1000},
  };
  // The shapes lie 8 to 10 from (32, 24) (their walls at 8 or 10).
  const RECT beside{120, 100, 130, 110}, hole{30, 22, 34, 26};
  for (const Shape& shape : shapes)
    for (const Case& c : cases)
      for (std::int32_t n : {1 << 22, std::numeric_limits<std::int32_t>::max()}) {
        SCOPED_TRACE(::testing::Message() << shape.name << ", " << c.name << ", " << n << " segments");
        CountingSprite s(OrviSprite2D::GetManager());
        ASSERT_TRUE(s.Setup(600, 0, c.why == kSorted));
        if (c.why == kBeside) s.SetClipRect(&beside);
        if (c.why == kInTheHole) s.SetClipRect(&hole);
        shape.draw(&s, c.size, c.x, c.z, n);
        if (c.why == kInReach) {
          EXPECT_EQ(s.GetStoredCount(), 600u);
          EXPECT_EQ(s.pushes, 100u);
          continue;
        }
        EXPECT_EQ(s.GetStoredCount(), 0u);
        // Wholly beside the clip rectangle, unclipped at depths the sorted
        // store drops, or not finite: not one segment is built; around the
        // clip rectangle, no more than two per angle step.
        ASSERT_LE(s.pushes, c.why == kInTheHole ? 2u * 65536u : 0u);
        // Nothing clipped away or refused counts as requested; what the
        // sorted store drops does, six vertices a segment (counted modulo
        // 2^32), as if each had been pushed.
        EXPECT_EQ(s.GetVertexCount(), c.why == kSorted ? static_cast<std::uint32_t>(n) * 6u : 0u);
      }
}

// Skipping segments that keep nothing leaves the store exactly as pushing
// every segment does: rings of more segments than angle steps, partly
// clipped or not (scaled or in perspective too), partly or wholly dropped
// by depth, with a store that may fill, give the same vertices and
// requested count as the segments built one by one here.
TEST_F(OrviDrawables2DTest, SkippedSegmentsLeaveTheStoreAsAFullWalkWould) {
  auto vertex = [](float cx, float cy, float z, float r, std::int32_t a, std::uint32_t color) {
    Vertex2D v = V(cx + r * OrviMath::Cos(static_cast<unsigned>(a)), cy + r * OrviMath::Sin(static_cast<unsigned>(a)), z,
                   color);
    return v;
  };
  std::mt19937 random(59);
  for (int round = 0; round < 32; ++round) {
    const std::int32_t n = round < 4 ? 65536 - 2 + round : static_cast<std::int32_t>(65537 + random() % 100000);
    const std::int32_t start = static_cast<std::int32_t>(random() % 65536) - 32768;
    const bool sorted = round % 3 == 0;
    const float z = sorted && round % 2 == 1 ? -20.0f : 500.0f;
    const bool clipped = round % 5 != 4;
    const std::uint32_t capacity = 300 + random() % 3000;
    const LONG left = static_cast<LONG>(random() % 40), top = static_cast<LONG>(random() % 30);
    const RECT clip{left, top, left + 1 + static_cast<LONG>(random() % 20), top + 1 + static_cast<LONG>(random() % 20)};
    const float r1 = 3.0f + static_cast<float>(random() % 8), r2 = r1 + static_cast<float>(random() % 12);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << n << " segments from " << start);
    CSprite2D* drawn = OrviSprite2D::Create(capacity, 0, sorted);
    CSprite2D* walked = OrviSprite2D::Create(capacity, 0, sorted);
    ASSERT_NE(drawn, nullptr);
    ASSERT_NE(walked, nullptr);
    for (CSprite2D* s : {drawn, walked}) {
      if (clipped) s->SetClipRect(&clip);
      if (round % 4 == 1) s->SetScaling(true, 30, 20, round % 8 == 1 ? 2.0f : -0.5f);
      if (round % 4 == 2) s->SetPerspective(true, 32, 24, 0.5f);
    }
    drawn->DrawRingFrom(32, 24, z, nullptr, r1, r2, 0xFF000001, 0xFF000002, n, start, 1.0f, 0);
    for (std::int64_t k = 0; k < n && walked->GetStoredCount() + 3 <= capacity; ++k) {
      const std::int32_t a0 = static_cast<std::int32_t>(static_cast<std::uint32_t>(k * 65536 / n) - 16384u +
                                                        static_cast<std::uint32_t>(start));
      const std::int32_t a1 = static_cast<std::int32_t>(static_cast<std::uint32_t>((k + 1) * 65536 / n) - 16384u +
                                                        static_cast<std::uint32_t>(start));
      const Vertex2D v[6] = {vertex(32, 24, z, r2, a0, 0xFF000002), vertex(32, 24, z, r2, a1, 0xFF000002),
                             vertex(32, 24, z, r1, a1, 0xFF000001), vertex(32, 24, z, r1, a1, 0xFF000001),
                             vertex(32, 24, z, r1, a0, 0xFF000001), vertex(32, 24, z, r2, a0, 0xFF000002)};
      walked->PushTriangles(v, 2);
    }
    ASSERT_EQ(drawn->GetStoredCount(), walked->GetStoredCount());
    EXPECT_EQ(drawn->GetVertexCount(), walked->GetVertexCount());
    const std::size_t bytes = sorted ? drawn->GetStoredCount() / 3 * CVertexObject2D::kRecordSize
                                     : drawn->GetStoredCount() * drawn->GetStride();
    EXPECT_EQ(std::memcmp(drawn->GetStore(), walked->GetStore(), bytes), 0);
    OrviSprite2D::Release(drawn);
    OrviSprite2D::Release(walked);
  }
}

// What reaches the screen: a textured sprite drawn with point sampling.
TEST_F(OrviDrawables2DTest, SpritePixels) {
  CTexture* t = OrviTexture::Create(4, 4, 12);
  ASSERT_NE(t, nullptr);
  void* bits = nullptr;
  std::int32_t pitch = 0;
  ASSERT_TRUE(t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x] =
          0xFF000000u | static_cast<std::uint32_t>(x * 0x40) << 16 | static_cast<std::uint32_t>(y * 0x40);
  t->Unlock();
  CSprite2D* s = OrviSprite2D::Create(6, 1, false);
  OrviSprite2D::AttachTexture(s, 0, t);
  Orvi3D::SetBlendMode(1);
  Orvi3D::SetBilinearFilter(false);
  Orvi3D::SetAlphaTest(true);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0, nullptr);
  RectF dest{10, 20, 8, 8}, src{0, 0, 4, 4};
  OrviSprite2D::ClearBuffer(s);
  ASSERT_TRUE(OrviSprite2D::DrawRect(s, &dest, 1.0f, &src, 0xFFFFFFFF, 1));
  OrviSprite2D::FlushBuffer(s);
  Orvi3D::StartScene();
  OrviSprite2D::Render(s);
  Orvi3D::FinishScene();
  std::vector<std::uint32_t> px = Pixels();
  for (int y = 18; y < 30; ++y)
    for (int x = 8; x < 20; ++x) {
      bool inside = x >= 10 && x < 18 && y >= 20 && y < 28;
      std::uint32_t want = inside ? static_cast<std::uint32_t>((x - 10) / 2 * 0x40) << 16 |
                                        static_cast<std::uint32_t>((y - 20) / 2 * 0x40)
                                  : 0u;
      EXPECT_EQ(px[y * 64 + x], want) << x << "," << y;
    }
  OrviSprite2D::Render(nullptr);
  EXPECT_FALSE(OrviSprite2D::DrawRect(nullptr, &dest, 1.0f, &src, 0, 1));
  OrviSprite2D::Release(nullptr);
  OrviSprite2D::Release(s);
  OrviTexture::Release(t);
}

TEST_F(OrviDrawables2DTest, LinesAndPoints) {
  CLine2D* l = OrviLine2D::GetManager()->Create(4);
  ASSERT_NE(l, nullptr);
  Vertex2D line[2] = {V(10.5f, 5), V(-2.7f, 5)};
  EXPECT_TRUE(l->PushLines(line, 1));
  EXPECT_EQ(Stored(l, 0).x, 11 - 0.5f);
  EXPECT_EQ(Stored(l, 1).x, -2 - 0.5f);
  // 4 vertices hold one line: the second push does not fit.
  EXPECT_FALSE(l->PushLines(line, 1));
  l->ClearBuffer();
  EXPECT_EQ(l->GetVertexCount(), 4u);  // counted since creation
  RECT clip{10, 0, 60, 40};
  l->SetClipRect(&clip);
  Vertex2D both[2] = {V(0, 5), V(5, 5)};
  EXPECT_TRUE(l->PushLines(both, 1));
  EXPECT_EQ(l->GetStoredCount(), 0u);
  // Snapped to 1 and 20: screen 0.5 and 19.5, cut halfway at x = 10.
  Vertex2D across[2] = {V(0.5f, 5.5f, 0, 0xFF000000), V(19.6f, 5.5f, 0, 0xFF0000C8)};
  EXPECT_TRUE(l->PushLines(across, 1));
  ASSERT_EQ(l->GetStoredCount(), 2u);
  EXPECT_EQ(Stored(l, 0).x, 10.0f);
  EXPECT_EQ(Stored(l, 0).color, 0xFF000064u);
  l->Release();

  CPoint2D* p1 = OrviPoint2D::GetManager()->Create(1);
  ASSERT_NE(p1, nullptr);
  Vertex2D pt = V(3, 3);
  EXPECT_FALSE(p1->PushPoints(&pt, 1));  // a one-vertex object takes no point
  p1->Release();
  CPoint2D* p = OrviPoint2D::GetManager()->Create(8);
  RECT box{0, 0, 20, 20};
  p->SetClipRect(&box);
  // Screen x 19.5 is inside the right edge 20; 20.5, one pixel further, is not.
  Vertex2D pts[2] = {V(20, 5), V(21, 5)};
  EXPECT_TRUE(p->PushPoints(pts, 2));
  EXPECT_EQ(p->GetStoredCount(), 1u);
  EXPECT_EQ(p->GetVertexCount(), 1u);
  p->FlushBuffer();
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0, 1.0f, 0, nullptr);
  Orvi3D::SetBlendMode(0);
  Orvi3D::StartScene();
  p->Render();
  Orvi3D::FinishScene();
  // The device puts a point at screen 19.5 on pixel 20 (its centre rounded).
  std::vector<std::uint32_t> px = Pixels();
  EXPECT_EQ(px[5 * 64 + 20], 0xFFFFFFu);
  EXPECT_EQ(std::count(px.begin(), px.end(), 0xFFFFFFu), 1);
  // Halved about the origin, x 41 lands exactly on the right edge 20 and is
  // kept; x 43 lands one pixel beyond and is neither kept nor counted.
  p->ClearBuffer();
  p->SetScaling(true, 0, 0, 0.5f);
  Vertex2D edge[2] = {V(41, 11), V(43, 11)};
  EXPECT_TRUE(p->PushPoints(edge, 2));
  ASSERT_EQ(p->GetStoredCount(), 1u);
  EXPECT_EQ(Stored(p, 0).x, 20.0f);
  EXPECT_EQ(p->GetVertexCount(), 2u);
  p->Release();
}

}  // namespace
