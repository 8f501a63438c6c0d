// OrviSimple: quad corners and texture coordinates, rotation, vertex
// conversion, limits and an end-to-end picture.
#include <cstring>

#include "graphics_fixture.h"
#include "orvi/graphics/texture.h"

namespace {

using orvi_gfx_test::GraphicsTest;

// Runs each test on a 640 x 480 target, the size the full-screen quad and the picture test compare
// against; Buffer reads back what the last OrviSimple draw wrote.
class OrviSimpleTest : public GraphicsTest {
 protected:
  int Width() const override { return 640; }
  int Height() const override { return 480; }

  // The first n vertices the last draw put into the buffer.
  std::vector<Vertex2D> Buffer(int n) {
    // The vector is sized before the lock so that memcpy copies exactly n vertices; an empty
    // vector comes back when there is no vertex buffer or the read-only lock fails.
    std::vector<Vertex2D> out(static_cast<std::size_t>(n));
    void* p = nullptr;
    IDirect3DVertexBuffer9* vb = OrviSimple::GetVertexBuffer();
    if (!vb || FAILED(vb->Lock(0, 0, &p, D3DLOCK_READONLY))) return {};
    std::memcpy(out.data(), p, sizeof(Vertex2D) * out.size());
    vb->Unlock();
    return out;
  }
};

TEST_F(OrviSimpleTest, FullScreenQuadCornersAndCoordinates) {
  CTexture* t = OrviTexture::Create(640, 480, 12);
  ASSERT_NE(t, nullptr);
  // The 640 x 480 picture sits in a 1024-wide texture, yet the texture coordinates checked below
  // are fractions of 640 and 480, not of the texture's size.
  ASSERT_EQ(t->GetWidth(), 1024u);
  RectF screen{0, 0, 640, 480};
  for (bool bilinear : {false, true}) {
    SCOPED_TRACE(bilinear);
    Orvi3D::SetBilinearFilter(bilinear);
    // With bilinear filtering the coordinates are pulled half a texel inwards on each side; point
    // sampling uses none.
    float o = bilinear ? 0.5f : 0.0f;
    OrviSimple::DrawTexture(t, &screen, &screen, 0xFFFFFFFF);
    std::vector<Vertex2D> v = Buffer(4);
    ASSERT_EQ(v.size(), 4u);
    // Corners go top-left, top-right, bottom-right, bottom-left, each shifted by half a pixel: x 0
    // becomes -0.5 and x 640 becomes 639.5.
    const float xs[4] = {-0.5f, 639.5f, 639.5f, -0.5f}, ys[4] = {-0.5f, -0.5f, 479.5f, 479.5f};
    const float us[4] = {o, 640 - o, 640 - o, o}, vs[4] = {o, o, 480 - o, 480 - o};
    for (int i = 0; i < 4; ++i) {
      EXPECT_FLOAT_EQ(v[i].x, xs[i]);
      EXPECT_FLOAT_EQ(v[i].y, ys[i]);
      EXPECT_EQ(v[i].z, 0.0f);
      EXPECT_EQ(v[i].rhw, 1.0f);
      // Filtered, corner 1 expects u = (640 - 0.5) / 640 = 0.99921875; unfiltered, it expects
      // exactly 1.
      EXPECT_FLOAT_EQ(v[i].uv[0][0], us[i] / 640);
      EXPECT_FLOAT_EQ(v[i].uv[0][1], vs[i] / 480);
      // The second coordinate set is left at zero by a single-texture draw.
      EXPECT_EQ(v[i].uv[1][0], 0.0f);
    }
  }
  OrviTexture::Release(t);
}

TEST_F(OrviSimpleTest, QuarterTurnAboutTheCentreOrTheOffset) {
  RectF r{100, 100, 40, 20};  // centre (120, 110)
  // Rotation 16384 is the quarter turn of the test's name; a null offset pivots about the
  // rectangle's centre.
  OrviSimple::DrawQuad(&r, 16384, nullptr, 0xFFFFFFFF, nullptr, 0, 0, 0);
  std::vector<Vertex2D> v = Buffer(4);
  // The top-left corner (-20, -10) turns to (10, -20).
  EXPECT_NEAR(v[0].x, 130 - 0.5f, 1e-4);
  EXPECT_NEAR(v[0].y, 90 - 0.5f, 1e-4);
  // The corner's offset from this pivot, (-30, -10), turns to (10, -30), giving (140, 80) before
  // the shift.
  OrviSimple::DrawQuad(&r, 16384, nullptr, 0xFFFFFFFF, nullptr, 0, 10, 0);  // about (130, 110)
  v = Buffer(4);
  EXPECT_NEAR(v[0].x, 130 + 10 - 0.5f, 1e-4);
  EXPECT_NEAR(v[0].y, 110 - 30 - 0.5f, 1e-4);
}

TEST_F(OrviSimpleTest, VerticesAreConvertedInPlaceAndLimitsHold) {
  CTexture* t = OrviTexture::Create(64, 32, 12);
  CTexture* list[1] = {t};
  Vertex2D v[3];
  std::memset(v, 0, sizeof v);
  v[1].x = 10;
  v[1].uv[0][0] = 32;
  v[2].y = 10;
  v[2].uv[0][1] = 16;
  OrviSimple::DrawVertices(v, 3, list, 1);
  // Conversion is in place: x 10 becomes 9.5, and u 32 over a 64-wide texture becomes 0.5, as v 16
  // over 32 does.
  EXPECT_EQ(v[1].x, 9.5f);
  EXPECT_EQ(v[0].y, -0.5f);
  EXPECT_EQ(v[1].uv[0][0], 0.5f);
  EXPECT_EQ(v[2].uv[0][1], 0.5f);

  // Refused: more vertices than the buffer, more than four textures,
  // fewer than three vertices. Nothing is converted.
  std::vector<Vertex2D> many(257);
  std::memset(many.data(), 0, sizeof(Vertex2D) * many.size());
  OrviSimple::DrawVertices(many.data(), 257, nullptr, 0);
  EXPECT_EQ(many[0].x, 0.0f);
  CTexture* five[5] = {t, t, t, t, t};
  OrviSimple::DrawVertices(many.data(), 3, five, 5);
  EXPECT_EQ(many[0].x, 0.0f);
  // A refused call must not count polygons either, so the counter is read before the last two
  // refusals.
  int before = OrviApp::Timer().polygons2D;
  OrviSimple::DrawVertices(many.data(), 2, nullptr, 0);
  EXPECT_EQ(many[0].x, 0.0f);
  OrviSimple::DrawFan(1, nullptr, 0);
  EXPECT_EQ(OrviApp::Timer().polygons2D, before);
  // Without a buffer nothing is drawn.
  OrviSimple::ReleaseVertexBuffer();
  // v was converted already, so a second conversion would move x to 9.0; 9.5 shows the call did
  // nothing.
  OrviSimple::DrawVertices(v, 3, list, 1);
  EXPECT_EQ(v[1].x, 9.5f);
  // Resetting the device makes the vertex buffer again, leaving the fixture as it began.
  OrviSimple::OnResetDevice();
  EXPECT_NE(OrviSimple::GetVertexBuffer(), nullptr);
  OrviTexture::Release(t);
}

// A fan draws without depth and without culling, whatever was set before,
// on the device and in the state cache alike.
TEST_F(OrviSimpleTest, AFanTurnsOffDepthAndCulling) {
  // Both cull modes are tried, so the fan's state cannot match either of them by chance.
  for (std::uint32_t cull : {static_cast<std::uint32_t>(D3DCULL_CW), static_cast<std::uint32_t>(D3DCULL_CCW)}) {
    SCOPED_TRACE(cull);
    Orvi3D::SetRenderStateCached(D3DRS_ZENABLE, TRUE);
    Orvi3D::SetRenderStateCached(D3DRS_CULLMODE, cull);
    DWORD z = 0, mode = 0;
    Device()->GetRenderState(D3DRS_ZENABLE, &z);
    // Confirms that the cached setter reached the device before the draw.
    ASSERT_EQ(z, static_cast<DWORD>(TRUE));
    Vertex2D v[3];
    std::memset(v, 0, sizeof v);
    v[1].x = 10;
    v[2].y = 10;
    OrviSimple::DrawVertices(v, 3, nullptr, 0);
    Device()->GetRenderState(D3DRS_ZENABLE, &z);
    Device()->GetRenderState(D3DRS_CULLMODE, &mode);
    EXPECT_EQ(z, static_cast<DWORD>(FALSE));
    EXPECT_EQ(mode, static_cast<DWORD>(D3DCULL_NONE));
    // The state cache must agree with the device after the draw, not still hold the values set
    // above.
    EXPECT_EQ(Orvi3D::State().renderStates[D3DRS_ZENABLE], static_cast<std::uint32_t>(FALSE));
    EXPECT_EQ(Orvi3D::State().renderStates[D3DRS_CULLMODE], static_cast<std::uint32_t>(D3DCULL_NONE));
  }
}

TEST_F(OrviSimpleTest, PictureAndUntexturedQuadOnScreen) {
  // A 4 x 4 picture over the whole screen, point sampled: texel (x / 160,
  // y / 120) at every pixel; then an untextured quad on top.
  auto texel = [](int x, int y) {
    // Red is x * 0x40 + 0x20, green y * 0x40 and blue 0x11, so texel(1, 2) is 0xFF608011 and no
    // two of the 16 texels match.
    return 0xFF000000u | static_cast<std::uint32_t>(x * 0x40 + 0x20) << 16 | static_cast<std::uint32_t>(y * 0x40) << 8 |
           0x11u;
  };
  CTexture* t = OrviTexture::Create(4, 4, 12);
  ASSERT_NE(t, nullptr);
  void* bits = nullptr;
  std::int32_t pitch = 0;
  ASSERT_TRUE(t->Lock(nullptr, &bits, &pitch, nullptr, nullptr, nullptr));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(bits) + y * pitch)[x] = texel(x, y);
  t->Unlock();
  Orvi3D::SetBlendMode(1);
  Orvi3D::SetBilinearFilter(false);
  Orvi3D::SetAlphaTest(true);
  Orvi3D::ClearTarget(D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0, nullptr);
  Orvi3D::StartScene();
  RectF dest{0, 0, 640, 480}, src{0, 0, 4, 4};
  OrviSimple::DrawTexture(t, &dest, &src, 0xFFFFFFFF);
  RectF box{10, 10, 4, 4};
  OrviSimple::DrawQuad(&box, 0, nullptr, 0xFF808080, nullptr, 0, 0, 0);  // untextured
  Orvi3D::FinishScene();
  std::vector<std::uint32_t> px = Pixels();
  int wrong = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      bool box = x >= 10 && x < 14 && y >= 10 && y < 14;
      // Pixels carry no alpha, hence the mask; pixel (200, 250) falls in texel (1, 2) and expects
      // 0x608011.
      std::uint32_t want = box ? 0x808080u : texel(x / 160, y / 120) & 0xFFFFFFu;
      // Every mismatch is counted, but only the first five are reported.
      if (px[y * 640 + x] != want && wrong++ < 5) ADD_FAILURE() << x << "," << y << " " << std::hex << px[y * 640 + x];
    }
  EXPECT_EQ(wrong, 0);
  OrviTexture::Release(t);
}

}  // namespace
