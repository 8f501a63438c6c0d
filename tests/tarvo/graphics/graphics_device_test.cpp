/*
 * Checks start-up and shutdown of the graphics system on the path picked by the bool test
 * parameter (true means Direct3D), through the fixture's Start and End, which act on the
 * g_graphics and g_system globals. Some tests mark d3d9.dll or its create exports absent
 * beforehand to force a fallback or a failure.
 */
#include <gtest/gtest.h>

#include "graphics_fixture.h"
#include "platform/testing.h"
#include "tarvo/core/geometry.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/graph_loading.h"
#include "tarvo/graphics/screen_mode.h"
#include "../image/picture_fixtures.h"

namespace {

using GraphicsPaths = GraphicsFixture;

// On both paths the DirectDraw object is kept. After End the device, the d3d9 module and the
// screen image are all released.
TEST_P(GraphicsPaths, StartsOnTheChosenPathAndEndsClean) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(g_graphics.started, 1);
  EXPECT_EQ(g_graphics.hardware, Hardware() ? 1 : 0);
  if (Hardware()) {
    ASSERT_NE(g_graphics.device, nullptr);
    EXPECT_NE(g_graphics.direct3dEx, nullptr) << "the 9Ex object is tried first";
    EXPECT_EQ(g_graphics.depthWidth, 1024);
    EXPECT_EQ(g_graphics.depthHeight, 512);
    EXPECT_EQ(g_graphics.screenBits, 32) << "a window on the 32-bit desktop";
    EXPECT_NE(g_graphics.textureFormats[kTexFmt16], 0);
    EXPECT_NE(g_graphics.textureFormats[kTexFmtDepth], 0);
    EXPECT_EQ(g_graphics.textureFormats[kTexFmtTargetScreen], g_graphics.textureFormats[kTexFmtTarget32]);
  } else {
    EXPECT_EQ(g_graphics.device, nullptr);
    EXPECT_EQ(IsMemImgValid(&g_graphics.screenImage), 1);
    EXPECT_EQ(g_graphics.drawTargetImage, &g_graphics.screenImage);
  }
  EXPECT_NE(g_graphics.directDraw, nullptr) << "kept on both paths";
  End();
  EXPECT_EQ(g_graphics.device, nullptr);
  EXPECT_EQ(g_graphics.d3d9Module, nullptr);
  EXPECT_EQ(IsMemImgValid(&g_graphics.screenImage), 0);
}

// With the library absent, start-up fails whichever path the parameter asks for.
TEST_P(GraphicsPaths, WithoutD3d9StartUpFails) {
  platform::testing::SetModuleAbsent("d3d9.dll", true);
  EXPECT_FALSE(Start());
  EXPECT_EQ(g_graphics.started, 0);
}

// The flag is refused with -1 while g_system.started is set and accepted once it is cleared.
TEST_P(GraphicsPaths, HardwareFlagOnlyBeforeStartUp) {
  g_system.started = 1;
  EXPECT_EQ(SetHardwareRenderFlag(0), -1);
  EXPECT_EQ(g_graphics.softwareOnly, 0);
  g_system.started = 0;
  EXPECT_EQ(SetHardwareRenderFlag(0), 0);
  EXPECT_EQ(GetHardwareRenderFlag(), 0);
}

// An aspect of -1 takes height over width of the screen: 400 / 800 = 0.5, so the x scale is half
// the y scale.
TEST_P(GraphicsPaths, ProjectionsWithoutAnAspectFollowTheScreen) {
  g_graphics.screenWidth = 800;
  g_graphics.screenHeight = 400;
  ASSERT_TRUE(Start());
  Mat4 p{}, o{};
  ASSERT_EQ(MakePerspectiveMatrix(&p, 1.0f, 1.0f, 100.0f, -1.0f), 0);
  EXPECT_FLOAT_EQ(p.m[0][0], p.m[1][1] * 0.5f);
  ASSERT_EQ(MakeOrthoMatrix(&o, 2.0f, 1.0f, 100.0f, -1.0f), 0);
  EXPECT_FLOAT_EQ(o.m[0][0], o.m[1][1] * 0.5f);
  // Puts the geometry screen size back to 640 x 480 so later tests start from it.
  SetGeometryScreenSize(640, 480);
}

INSTANTIATE_TEST_SUITE_P(Paths, GraphicsPaths, ::testing::Values(true, false), HardwareName);

using DeviceFallback = GraphicsFixture;

// Absences are not cleared between the two starts, so the second start lacks both exports.
TEST_P(DeviceFallback, MissingCreateExportsTakeThePlainObjectOrTheSoftwarePath) {
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  ASSERT_TRUE(Start());
  EXPECT_EQ(g_graphics.hardware, 1);
  EXPECT_EQ(g_graphics.direct3dEx, nullptr);
  EXPECT_NE(g_graphics.device, nullptr);
  End();
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9", true);
  ASSERT_TRUE(Start());
  EXPECT_EQ(g_graphics.hardware, 0) << "no Direct3D object: the software path";
  EXPECT_EQ(IsMemImgValid(&g_graphics.screenImage), 1);
}

// Only the Direct3D parameter, since a fallback needs hardware to be asked for first.
INSTANTIATE_TEST_SUITE_P(Direct3D, DeviceFallback, ::testing::Values(true), HardwareName);

}  // namespace
