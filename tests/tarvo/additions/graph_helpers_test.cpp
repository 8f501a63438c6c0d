// Refilling a graph from a picture of its size, and the release of a
// draw-target source's textures when its last graph goes.
#include <gtest/gtest.h>

#include <cstdint>

#include "../graphics/graphics_fixture.h"
#include "tarvo/additions/graph_helpers.h"
#include "tarvo/additions/rectangles.h"
#include "tarvo/core/data_stream.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_drawing.h"
#include "tarvo/graphics/graph_handles.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/image/basic_image.h"
#include "tarvo/image/pixel_convert.h"

namespace {

class GraphHelpers : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    ASSERT_TRUE(Start());
    g_system.started = 1;
  }
  void TearDown() override {
    g_graphCreate.topLeftTransColor = 0;
    g_system.started = 0;
    GraphicsFixture::TearDown();
  }
  // A pixel of the draw target as 0x00RRGGBB.
  static std::uint32_t DrawTargetPixel(int x, int y) {
    const IntRect one = {x, y, x + 1, y + 1};
    BasicImage image{};
    if (LockDrawTargetPixels(&one, &image) != 0) return 0xDEADBEEF;
    int r = 0, g = 0, b = 0, a = 0;
    ReadBasicImagePixel(&image, 0, 0, &r, &g, &b, &a);
    UnlockDrawTargetPixels();
    return static_cast<std::uint32_t>(r << 16 | g << 8 | b);
  }
  // What a picture's pixel becomes on the draw target: drawn alone, opaque.
  static std::uint32_t ReadTargetColorOf(BasicImage& picture, int x, int y) {
    const ObjectHandle solo = MakeGraphFromImage(&picture, nullptr);
    ClearDrawTarget();
    DrawGraphAt(0, 0, solo, 0);
    const std::uint32_t v = DrawTargetPixel(x, y);
    FreeGraphHandle(solo);
    return v;
  }
  // An opaque picture whose pixel (x, y) is base + x + y * 256 in blue and green.
  static void Picture(BasicImage* image, int w, int h, int base) {
    ASSERT_EQ(AllocBasicImageXRGB8(w, h, image), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) WriteBasicImagePixel(image, x, y, 0x80, (base + y * 16) & 255, (base + x) & 255, 255);
  }
};

TEST_P(GraphHelpers, RefillReplacesEveryPixelAndRefusesAnotherSize) {
  BasicImage first{}, second{}, tall{};
  Picture(&first, 256, 8, 0);
  Picture(&second, 256, 8, 100);
  Picture(&tall, 256, 9, 50);
  const ObjectHandle g = MakeGraphFromImage(&first, nullptr);
  ASSERT_NE(g, -1);
  const std::uint32_t cornerBefore = ReadGraphPixel(g, 0, 0);
  const std::uint32_t lastBefore = ReadGraphPixel(g, 255, 7);
  const std::uint32_t settingBefore = g_graphCreate.transColor;

  EXPECT_EQ(RefillGraphFromImage(&tall, g), -1);
  EXPECT_EQ(ReadGraphPixel(g, 0, 0), cornerBefore);
  EXPECT_EQ(ReadGraphPixel(g, 255, 7), lastBefore);
  EXPECT_EQ(RefillGraphFromImage(&second, 12345), -1);
  EXPECT_EQ(RefillGraphFromImage(nullptr, g), -1);

  EXPECT_EQ(RefillGraphFromImage(&second, g), 0);
  // The same picture made into a new graph: the path's own colour
  // conversion applies to both.
  const ObjectHandle fresh = MakeGraphFromImage(&second, nullptr);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 256; ++x) ASSERT_EQ(ReadGraphPixel(g, x, y), ReadGraphPixel(fresh, x, y)) << x << "," << y;
  EXPECT_NE(ReadGraphPixel(g, 0, 0), cornerBefore);

  // The top-left pixel's colour is the transparent colour for this transfer
  // only: drawn with transparency, the refilled graph lets the background
  // through there and nowhere its colour is not. (The Direct3D path bakes
  // the transparent colour into the texture as it transfers; the software
  // path keys a graph's pixels by its own colour when it draws.)
  const unsigned back = MakeScreenColor(0x20, 0xC0, 0x60);
  auto drawn = [&](int x, int y) {
    ClearDrawTarget();
    EXPECT_EQ(FillRectangle(0, 0, 640, 480, back), 0);
    EXPECT_EQ(DrawGraphAt(0, 0, g, 1), 0);
    return DrawTargetPixel(x, y);
  };
  ASSERT_EQ(SetDrawTarget(BackScreen), 0);
  EXPECT_EQ(RefillGraphFromImage(&first, g), 0);
  const std::uint32_t opaqueCorner = drawn(0, 0);
  const std::uint32_t background = DrawTargetPixel(300, 300);
  EXPECT_NE(opaqueCorner, background);
  g_graphCreate.topLeftTransColor = 1;
  EXPECT_EQ(RefillGraphFromImage(&first, g), 0);
  EXPECT_EQ(g_graphCreate.transColor, settingBefore);
  EXPECT_EQ(FindGraphRecord(g)->source->transColor, settingBefore);
  if (Hardware()) {
    EXPECT_EQ(drawn(0, 0), background);
    EXPECT_EQ(drawn(0, 1), ReadTargetColorOf(first, 0, 1));
    // Without the flag the next refill makes the corner opaque again.
    g_graphCreate.topLeftTransColor = 0;
    EXPECT_EQ(RefillGraphFromImage(&first, g), 0);
    EXPECT_EQ(drawn(0, 0), opaqueCorner);
  }

  FreeGraphHandle(fresh);
  FreeGraphHandle(g);
  FreeBasicImage(&first);
  FreeBasicImage(&second);
  FreeBasicImage(&tall);
}

TEST_P(GraphHelpers, LastGraphOfADrawTargetSourceReleasesEachTextureOnce) {
  SetGraphCreateDrawableFlag(1);
  const ObjectHandle g = MakeBlankGraph(64, 32);
  SetGraphCreateDrawableFlag(0);
  ASSERT_NE(g, -1);
  const ObjectHandle sub = DeriveSubGraph(0, 0, 16, 16, g);
  ASSERT_NE(sub, -1);
  GraphSource* source = FindGraphRecord(g)->source;
  EXPECT_EQ(source->kind.drawable, 1);
  if (!Hardware()) {
    EXPECT_EQ(ReleaseGraphSourceImage(source), 0);
    FreeGraphHandle(sub);
    FreeGraphHandle(g);
    return;
  }
  ASSERT_GT(source->pieceCount, 0);
  IDirect3DTexture9* texture = source->pieces[0].texture;
  ASSERT_NE(texture, nullptr);
  texture->AddRef();
  FreeGraphHandle(sub);  // the source lives on with the first graph
  EXPECT_EQ(source->pieces[0].texture, texture);
  FreeGraphHandle(g);
  // Only the reference taken here is left.
  EXPECT_EQ(texture->Release(), 0u);

  // A source that is not a draw target keeps its textures.
  BasicImage image{};
  Picture(&image, 8, 8, 0);
  const ObjectHandle plain = MakeGraphFromImage(&image, nullptr);
  GraphSource* plainSource = FindGraphRecord(plain)->source;
  EXPECT_EQ(ReleaseGraphSourceImage(plainSource), 0);
  EXPECT_NE(plainSource->pieces[0].texture, nullptr);
  FreeGraphHandle(plain);
  FreeBasicImage(&image);
}

TEST(MemoryStream, IsAlwaysReady) { EXPECT_EQ(ReturnOne(nullptr), 1); }

INSTANTIATE_TEST_SUITE_P(Paths, GraphHelpers, ::testing::Values(true, false), HardwareName);

}  // namespace
