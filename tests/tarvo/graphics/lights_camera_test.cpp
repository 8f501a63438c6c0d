// Light handles and their device slots, and the camera projection.
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics_fixture.h"
#include "platform/cp932.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/lights_camera.h"

namespace {

class LightsCamera : public GraphicsFixture {
 protected:
  ObjectHandle Make(D3DLIGHTTYPE type) {
    const ObjectHandle h = CreateLightHandle();
    if (LightRecord* r = FindLightRecord(h)) r->light.Type = type;
    return h;
  }
  // Device slot of each light, and whether each device light is enabled.
  int Slot(ObjectHandle h) { return FindLightRecord(h)->deviceIndex; }
  bool DeviceEnabled(int index) {
    BOOL on = FALSE;
    g_graphics.device->GetLightEnable(static_cast<DWORD>(index), &on);
    return on != FALSE;
  }
};

TEST_P(LightsCamera, StartUpMakesOneDirectionalLightThatTakesDeviceSlotZero) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(g_lights.table.usedCount, 1);
  LightRecord* r = FindLightRecord(g_lights.defaultLight);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->light.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_NEAR(r->light.Direction.x, 0.57735f, 1e-5f);
  EXPECT_NEAR(r->light.Direction.y, -0.57735f, 1e-5f);
  EXPECT_NEAR(r->light.Direction.z, 0.57735f, 1e-5f);
  EXPECT_EQ(r->enabled, 1);
  EXPECT_EQ(r->light.Range, 2000.0f);
  EXPECT_EQ(r->light.Attenuation0, 0.1f);
  EXPECT_EQ(r->light.Ambient.r, 0.33f);
  // The draw-settings reset gives the default light its colours.
  for (const D3DCOLORVALUE& c : {r->light.Diffuse, r->light.Specular}) {
    EXPECT_EQ(c.r, 0.8f);
    EXPECT_EQ(c.g, 0.8f);
    EXPECT_EQ(c.b, 0.8f);
    EXPECT_EQ(c.a, 1.0f);
  }
  ASSERT_EQ(ApplyLightsToDevice(), 0);
  EXPECT_EQ(r->deviceIndex, 0);
  D3DLIGHT9 device{};
  g_graphics.device->GetLight(0, &device);
  EXPECT_EQ(device.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_EQ(device.Direction.y, r->light.Direction.y);
  EXPECT_EQ(device.Diffuse.g, 0.8f);
  EXPECT_TRUE(DeviceEnabled(0));
  EXPECT_EQ(g_lights.lightsChanged, 0);
}

TEST_P(LightsCamera, DeviceSlotsGoByTypeThenSlotAndDeletionRenumbers) {
  ASSERT_TRUE(Start());
  const ObjectHandle def = g_lights.defaultLight;
  const ObjectHandle point = Make(D3DLIGHT_POINT);
  const ObjectHandle spot = Make(D3DLIGHT_SPOT);
  const ObjectHandle dir = Make(D3DLIGHT_DIRECTIONAL);
  ASSERT_EQ(ApplyLightsToDevice(), 0);
  EXPECT_EQ(Slot(def), 0);
  EXPECT_EQ(Slot(dir), 1);
  EXPECT_EQ(Slot(spot), 2);
  EXPECT_EQ(Slot(point), 3);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(DeviceEnabled(i)) << i;

  ASSERT_EQ(FreeLightHandle(dir), 0);
  EXPECT_EQ(g_lights.lightsChanged, 1);
  ASSERT_EQ(ApplyLightsToDevice(), 0);
  EXPECT_EQ(Slot(def), 0);
  EXPECT_EQ(Slot(spot), 1);
  EXPECT_EQ(Slot(point), 2);
  EXPECT_FALSE(DeviceEnabled(3));
  D3DLIGHT9 device{};
  g_graphics.device->GetLight(1, &device);
  EXPECT_EQ(device.Type, D3DLIGHT_SPOT);
  EXPECT_EQ(FreeLightHandle(dir), -1);
  EXPECT_EQ(FreeLightHandle(MakeObjectHandle(HandleIndex(def), HandleCheckId(def), HANDLE_GRAPH)), -1);
}

TEST_P(LightsCamera, FreedTopSlotIsTakenAgainAndAHoleBelowIsNot) {
  ASSERT_TRUE(Start());
  // The default light holds slot 0.
  const ObjectHandle a = CreateLightHandle();
  const ObjectHandle b = CreateLightHandle();
  const ObjectHandle c = CreateLightHandle();
  ASSERT_EQ(HandleIndex(c), 3);
  ASSERT_EQ(FreeLightHandle(c), 0);
  const ObjectHandle c2 = CreateLightHandle();
  EXPECT_EQ(HandleIndex(c2), 3);
  EXPECT_NE(HandleCheckId(c2), HandleCheckId(c));
  ASSERT_EQ(FreeLightHandle(b), 0);
  EXPECT_EQ(HandleIndex(CreateLightHandle()), 4);
  (void)a;
}

TEST_P(LightsCamera, FullTableAndZeroDirectionAreRefused) {
  ASSERT_TRUE(Start());
  const Vector3 zero{0.0f, 0.0f, 0.0f};
  EXPECT_EQ(CreateDirectionalLight(&zero), -1);
  EXPECT_EQ(g_lights.table.usedCount, 1);
  std::vector<ObjectHandle> made;
  for (;;) {
    const ObjectHandle h = Make(D3DLIGHT_DIRECTIONAL);
    if (h < 0) break;
    made.push_back(h);
    ASSERT_LE(made.size(), static_cast<std::size_t>(kLightTableSize));
  }
  EXPECT_EQ(made.size(), static_cast<std::size_t>(kLightTableSize - 1));
  // Only the state cache's 256 device lights are used; the rest are logged once.
  ASSERT_EQ(ApplyLightsToDevice(), 0);
  EXPECT_EQ(FindLightRecord(made[kMaxDeviceLights - 2])->deviceIndex, kMaxDeviceLights - 1);
  EXPECT_EQ(FindLightRecord(made[kMaxDeviceLights - 1])->deviceIndex, -1);
  const std::string log = Log();
  const std::string line = platform::Utf8ToCp932("有効なライトが多すぎます。256 個を超えるライトは無視されます\r\n");
  EXPECT_NE(log.find(line), std::string::npos);
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_EQ(log.find(line + "\r\n"), std::string::npos) << "no empty line after it";
  for (ObjectHandle h : made) ASSERT_EQ(FreeLightHandle(h), 0);
}

TEST_P(LightsCamera, PerspectiveFromTheTargetsAspectAndBackFromACustomMatrix) {
  ASSERT_TRUE(Start());
  SetCameraPerspective(g_drawSettings.cameraFov);
  Mat4 expected;
  MakePerspectiveMatrix(&expected, 1.0471976f, 10.0f, 10000.0f, 0.75f);  // 480 / 640
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(g_drawSettings.projection.m[i][j], expected.m[i][j]) << i << j;

  Mat4 custom;
  MakeIdentityMatrix(&custom);
  custom.m[0][0] = 3.0f;
  ASSERT_EQ(SetCustomProjection(&custom), 0);
  EXPECT_EQ(g_drawSettings.projection.m[0][0], 3.0f);
  SetCameraNearFar(10.0f, 10000.0f);  // a custom matrix stays while the mode is custom
  EXPECT_EQ(g_drawSettings.projection.m[0][0], 3.0f);
  ASSERT_EQ(SetCameraPerspective(1.0471976f), 0);
  EXPECT_EQ(g_drawSettings.projection.m[0][0], expected.m[0][0]);
  EXPECT_EQ(g_drawSettings.projection.m[2][3], expected.m[2][3]);
}

// After a restart every light is sent to the new device again, though none
// changed.
TEST_P(LightsCamera, ARestartSendsTheLightsAgain) {
  // Devices made through the 9Ex object are never lost: use the plain one.
  platform::testing::SetExportAbsent("d3d9.dll", "Direct3DCreate9Ex", true);
  ASSERT_TRUE(Start());
  ASSERT_EQ(ApplyLightsToDevice(), 0);
  platform::testing::LoseD3D9Devices();
  // The state cache gives the new device the lights it knew; here it knows
  // none, as a cache set up afresh, so only the lights' own re-sending
  // brings them back.
  std::memset(g_graphics.cache.lights, 0, sizeof g_graphics.cache.lights);
  std::memset(g_graphics.cache.lightEnabled, 0, sizeof g_graphics.cache.lightEnabled);
  std::memset(g_graphics.cache.lightInUse, 0, sizeof g_graphics.cache.lightInUse);
  ASSERT_EQ(RecoverGraphicsDevice(), 0);
  ASSERT_EQ(IsDeviceLost(), 0);
  EXPECT_FALSE(DeviceEnabled(0));
  ASSERT_EQ(ApplyLightsToDevice(), 0);
  D3DLIGHT9 device{};
  ASSERT_EQ(g_graphics.device->GetLight(0, &device), D3D_OK);
  EXPECT_EQ(device.Type, D3DLIGHT_DIRECTIONAL);
  EXPECT_NEAR(device.Direction.y, -0.57735f, 1e-5f);
  EXPECT_TRUE(DeviceEnabled(0));
}

// Check ids of lights: the counter plus one, from 2047 on to 0.
TEST_P(LightsCamera, CheckIdsFollowTheCounter) {
  ASSERT_EQ(g_lights.table.usedCount, 0);
  g_lights.tableReady = 0;  // a table as at the first start-up
  ASSERT_TRUE(Start());
  EXPECT_EQ(HandleCheckId(g_lights.defaultLight), 1);
  EXPECT_EQ(HandleCheckId(CreateLightHandle()), 2);
  g_lights.table.nextCheckId = 2047;
  EXPECT_EQ(HandleCheckId(CreateLightHandle()), 2047);
  EXPECT_EQ(HandleCheckId(CreateLightHandle()), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, LightsCamera, ::testing::Values(true), HardwareName);

}  // namespace
