#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "graphics_fixture.h"
#include "tarvo/graphics/vertex_batch.h"
#include "platform/cp932.h"
#include "platform/testing.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/draw_settings.h"
#include "tarvo/graphics/lights_camera.h"
#include "tarvo/graphics/draw_target.h"
#include "tarvo/graphics/draw_target_access.h"
#include "tarvo/graphics/screen_mode.h"

namespace {

DWORD RenderState(D3DRENDERSTATETYPE s) {
  DWORD v = 0;
  g_graphics.device->GetRenderState(s, &v);
  return v;
}

using DeviceStates = GraphicsFixture;

TEST_P(DeviceStates, SettersSendChangesAndTheForcedRestoreSendsEverything) {
  ASSERT_TRUE(Start());
  struct Row {
    int mode;
    DWORD cull;
  } rows[] = {{1, D3DCULL_CCW}, {2, D3DCULL_CW}, {0, D3DCULL_NONE}};
  for (const Row& r : rows) {
    EXPECT_EQ(SetDeviceCullMode(r.mode), 0);
    EXPECT_EQ(RenderState(D3DRS_CULLMODE), r.cull) << r.mode;
  }
  // An equal value makes no device call: a state changed behind the cache's
  // back stays changed.
  g_graphics.device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  EXPECT_EQ(SetDeviceCullMode(0), 0);
  EXPECT_EQ(RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
  // The restore after a restart sends every cached value.
  g_graphics.device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  EXPECT_EQ(RestoreDeviceStates(), 0);
  EXPECT_EQ(RenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(RenderState(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
  EXPECT_EQ(g_graphics.cache.force, 0);
  // Samplers 0-7 or all eight; 8 is refused.
  EXPECT_EQ(SetTextureAddressMode(D3DTADDRESS_WRAP, 8), -1);
  EXPECT_EQ(SetTextureAddressMode(D3DTADDRESS_WRAP, -1), 0);
  for (int s = 0; s < 8; ++s) {
    DWORD v = 0;
    g_graphics.device->GetSamplerState(s, D3DSAMP_ADDRESSV, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP)) << s;
  }
  EXPECT_EQ(SetDeviceFilterMode(3), -1);
  EXPECT_EQ(SetDeviceFilterMode(2), 0);
  DWORD mip = 0;
  g_graphics.device->GetSamplerState(0, D3DSAMP_MIPFILTER, &mip);
  EXPECT_EQ(mip, static_cast<DWORD>(D3DTEXF_LINEAR));
}

TEST_P(DeviceStates, FogConstantFromStartEndAndDensity) {
  ASSERT_TRUE(Start());
  SetDeviceFogStartEnd(100.0f, 500.0f);
  SetDeviceFogDensity(0.5f);
  float c[4];
  ComputeFogConstant(c);
  EXPECT_FLOAT_EQ(c[0], 1.25f);
  EXPECT_FLOAT_EQ(c[1], -0.0025f);
  EXPECT_FLOAT_EQ(c[2], 0.5f);
  EXPECT_FLOAT_EQ(c[3], 2.7182817f);
}

using DrawTargetAccess = GraphicsFixture;

TEST_P(DrawTargetAccess, LocksCheckTheirArea) {
  ASSERT_TRUE(Start());
  BasicImage img{};
  IntRect whole = {0, 0, 640, 480};
  ASSERT_EQ(LockDrawTargetPixels(&whole, &img), 0);
  EXPECT_EQ(img.width, 640);
  EXPECT_EQ(img.height, 480);
  EXPECT_GE(img.pitch, 640 * img.format.bytesPerPixel);
  EXPECT_EQ(UnlockDrawTargetPixels(), 0);
  IntRect wide = {0, 0, 641, 480};
  EXPECT_EQ(LockDrawTargetPixels(&wide, &img), -1);
  IntRect empty = {10, 10, 10, 20};
  EXPECT_EQ(LockDrawTargetPixels(&empty, &img), -1);
  int w = 0, h = 0;
  EXPECT_EQ(GetGraphExtent(-4, &w, &h), 0);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(GetGraphExtent(12345, &w, &h), -1);
}

TEST_P(DrawTargetAccess, CopyIntoAGraphRoundTrips) {
  ASSERT_TRUE(Start());
  // Paint the screen's corner, then copy it into a plain graph.
  if (Hardware()) {
    D3DRECT r = {0, 0, 8, 8};
    g_graphics.device->Clear(1, &r, D3DCLEAR_TARGET, 0x00FF0000, 1.0f, 0);
  } else {
    IntRect r = {0, 0, 8, 8};
    FillMemImgRect(&g_graphics.screenImage, &r, 0xF800);
  }
  ObjectHandle g = MakeBlankGraph(8, 8);
  ASSERT_NE(g, -1);
  EXPECT_EQ(CopyDrawTargetToGraph(0, 0, 9, 8, g), -1) << "sizes must match";
  EXPECT_EQ(CopyDrawTargetToGraph(0, 0, 8, 8, g), 0);
  EXPECT_EQ(ReadGraphPixel(g, 7, 7) & 0xF8F8F8, 0xF80000u);
}

TEST_P(DeviceStates, InitialStatesEndWithOnePointInTheBatch) {
  ASSERT_TRUE(Start());
  ASSERT_EQ(SetupInitialDeviceStates(), 0);
  EXPECT_EQ(g_vertexBatch.pending, 1);
  EXPECT_EQ(g_vertexBatch.primitive, static_cast<int>(D3DPT_POINTLIST));
  EXPECT_EQ(g_vertexBatch.colorBuffer[0].x, 0.0f);
  EXPECT_EQ(g_vertexBatch.colorBuffer[0].y, 0.0f);
  EXPECT_EQ(g_vertexBatch.colorBuffer[0].z, 0.0f);
  // A quad after it draws the point first, as a one-point list.
  const std::uint64_t before = g_vertexBatch.drawCalls;
  ASSERT_NE(ReserveTexVertices(6), nullptr);
  EXPECT_EQ(g_vertexBatch.drawCalls - before, 1u);
  EXPECT_EQ(g_vertexBatch.primitive, static_cast<int>(D3DPT_TRIANGLELIST));
  g_vertexBatch.pending = 0;
}

// The flags of a draw pick lighting, specular, the depth set and the
// samplers' address modes.
TEST_P(DeviceStates, DrawFlagsChooseLightingSpecularDepthAndAddressing) {
  ASSERT_TRUE(Start());
  DrawSettings& s = g_drawSettings;
  s.depth2d[0] = 0, s.depth2d[1] = 0, s.depth2d[2] = D3DCMP_LESSEQUAL, s.depth2d[3] = 0;
  s.depth3d[0] = 1, s.depth3d[1] = 1, s.depth3d[2] = D3DCMP_GREATER, s.depth3d[3] = 7;
  for (int i = 0; i < 8; ++i) s.addressU[i] = D3DTADDRESS_WRAP, s.addressV[i] = D3DTADDRESS_MIRROR;
  ASSERT_EQ(SetTextureAddressU(D3DTADDRESS_CLAMP, 5), 0);
  struct Case {
    int flags;
    int specularOff;
    DWORD lighting, specular, zEnable, zWrite, zFunc, bias, addressU5, addressV0;
  } cases[] = {
      {kDrawLighting | kDrawSpecular | kDrawDepth3D | kDrawAddressFromSettings, 0, TRUE, TRUE, TRUE, TRUE,
       D3DCMP_GREATER, 7, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR},
      {0, 0, FALSE, FALSE, FALSE, FALSE, D3DCMP_LESSEQUAL, 0, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
      {kDrawSpecular, 1, FALSE, FALSE, FALSE, FALSE, D3DCMP_LESSEQUAL, 0, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    s.specularOff = c.specularOff;
    ASSERT_EQ(ApplyDrawStates(nullptr, nullptr, c.flags), 0);
    EXPECT_EQ(RenderState(D3DRS_LIGHTING), c.lighting);
    EXPECT_EQ(RenderState(D3DRS_SPECULARENABLE), c.specular);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), c.zEnable);
    EXPECT_EQ(RenderState(D3DRS_ZWRITEENABLE), c.zWrite);
    EXPECT_EQ(RenderState(D3DRS_ZFUNC), c.zFunc);
    EXPECT_EQ(RenderState(D3DRS_DEPTHBIAS), c.bias);
    DWORD u5 = 0, v0 = 0;
    g_graphics.device->GetSamplerState(5, D3DSAMP_ADDRESSU, &u5);
    g_graphics.device->GetSamplerState(0, D3DSAMP_ADDRESSV, &v0);
    // Without the flag only samplers 0-3 are clamped: sampler 5 keeps what
    // the case before it set.
    EXPECT_EQ(u5, c.addressU5);
    EXPECT_EQ(v0, c.addressV0);
  }
  // Lighting brings the default light of the settings reset to the device.
  BOOL enabled = FALSE;
  EXPECT_EQ(g_graphics.device->GetLightEnable(0, &enabled), D3D_OK);
  EXPECT_NE(enabled, FALSE);
}

TEST_P(DeviceStates, DepthEnableAndLightSettersGoToTheDevice) {
  ASSERT_TRUE(Start());
  for (int flag : {1, 0, 2, 1}) {
    EXPECT_EQ(SetDeviceDepthEnable(flag), 0);
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), flag == 1 ? static_cast<DWORD>(TRUE) : static_cast<DWORD>(FALSE)) << flag;
  }
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = D3DCOLORVALUE{0.5f, 0.25f, 1.0f, 1.0f};
  light.Position = D3DVECTOR{1.0f, 2.0f, 3.0f};
  light.Range = 100.0f;
  ASSERT_EQ(SetLightAndEnable(9, 1, &light), 0);
  D3DLIGHT9 got{};
  ASSERT_EQ(g_graphics.device->GetLight(9, &got), D3D_OK);
  EXPECT_EQ(got.Type, D3DLIGHT_POINT);
  EXPECT_EQ(got.Diffuse.g, 0.25f);
  EXPECT_EQ(got.Position.z, 3.0f);
  BOOL on = FALSE;
  g_graphics.device->GetLightEnable(9, &on);
  EXPECT_NE(on, FALSE);
  ASSERT_EQ(SetLightAndEnable(9, 0, &light), 0);
  g_graphics.device->GetLightEnable(9, &on);
  EXPECT_EQ(on, FALSE);
}

// A clear of the draw target clears its depth only when a draw may have
// written depth since the last clear of that area; a draw after the clear
// that tests depth with LESS shows only when the depth really is 1 again.
TEST_P(DeviceStates, ClearsSkipOnlyDepthThatNoDrawHasWritten) {
  ASSERT_TRUE(Start());
  IDirect3DDevice9* d = g_graphics.device;
  auto lit = [&](int x, int y) {
    FlushVertexBatch();
    D3DSURFACE_DESC desc{};
    g_graphics.backBuffer->GetDesc(&desc);
    IDirect3DSurface9* sys = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr),
              D3D_OK);
    d->GetRenderTargetData(g_graphics.backBuffer, sys);
    D3DLOCKED_RECT lr{};
    sys->LockRect(&lr, nullptr, D3DLOCK_READONLY);
    std::uint32_t v = 0;
    const int bpp = desc.Format == D3DFMT_R5G6B5 || desc.Format == D3DFMT_X1R5G5B5 ? 2 : 4;
    std::memcpy(&v, static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * bpp, bpp);
    sys->UnlockRect();
    sys->Release();
    return (v & 0xFFFFFF) != 0;
  };
  DrawSettings& s = g_drawSettings;
  auto depthWrites = [&](bool on) {
    s.depth2d[0] = on, s.depth2d[1] = on, s.depth2d[2] = D3DCMP_LESS, s.depth2d[3] = 0;
  };
  const IntRect all{0, 0, 640, 480};
  const RECT corner{0, 0, 100, 100};

  // Depth written, then cleared: the same depth passes again.
  depthWrites(true);
  ClearDrawTarget();
  ASSERT_EQ(DeviceFillRect(&all, 0xFFFFFFFFu), 0);
  EXPECT_TRUE(lit(320, 240));
  ClearDrawTarget();
  EXPECT_FALSE(lit(320, 240));
  ASSERT_EQ(DeviceFillRect(&all, 0xFFFFFFFFu), 0);
  EXPECT_TRUE(lit(320, 240));

  // A frame of 2-D drawing without depth leaves the depth clean: its clear
  // is skipped, and a draw that writes depth afterwards still passes.
  ClearDrawTarget();
  depthWrites(false);
  ASSERT_EQ(DeviceFillRect(&all, 0xFFFFFFFFu), 0);
  FlushVertexBatch();
  ClearDrawTarget();
  EXPECT_TRUE(g_graphics.depthClean);
  depthWrites(true);
  ASSERT_EQ(DeviceFillRect(&all, 0xFFFFFFFFu), 0);
  EXPECT_TRUE(lit(320, 240));
  EXPECT_FALSE(g_graphics.depthClean);

  // A clear of a corner makes only the corner clean: the next whole clear
  // still clears the rest.
  ClearDrawTarget(&corner);
  ClearDrawTarget();
  ASSERT_EQ(DeviceFillRect(&all, 0xFFFFFFFFu), 0);
  EXPECT_TRUE(lit(50, 50));
  EXPECT_TRUE(lit(320, 240));
  depthWrites(false);
}

// Each matrix setter keeps world x view x projection x screen-centre.
TEST_P(DeviceStates, MatrixSettersKeepTheCombinedMatrix) {
  ASSERT_TRUE(Start());
  auto expectCombined = [] {
    const DrawSettings& s = g_drawSettings;
    Mat4 a, b, c;
    MakeProductMatrix(&a, &s.world, &s.view);
    MakeProductMatrix(&b, &a, &s.projection);
    MakeProductMatrix(&c, &b, &s.screenCenter);
    EXPECT_EQ(g_projection.combinedUpToDate, 1);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(g_projection.combined.m[r][k], c.m[r][k]) << r << "," << k;
  };
  Mat4 m;
  MakeIdentityMatrix(&m);
  m.m[3][0] = 5.0f;
  ASSERT_EQ(SetWorldMatrix(&m), 0);
  expectCombined();
  m.m[3][1] = -2.0f;
  ASSERT_EQ(SetViewMatrix(&m), 0);
  expectCombined();
  m.m[0][0] = 3.0f;
  ASSERT_EQ(SetProjectionMatrix(&m), 0);
  expectCombined();
  ASSERT_EQ(SetProjectionCenter(100.0f, 80.0f), 0);
  expectCombined();
}

// A viewport the device refuses fails with its whole log line (the error
// code in hexadecimal, the line ended once) and leaves the cached one.
TEST_P(DeviceStates, ARefusedViewportLogsOneWholeLine) {
  ASSERT_TRUE(Start());
  D3DVIEWPORT9 good = {0, 0, 320, 240, 0.0f, 1.0f};
  ASSERT_EQ(SetDeviceViewport(&good), 0);
  D3DVIEWPORT9 bad = {0, 0, 20000, 240, 0.0f, 1.0f};
  const std::size_t logged = RawLog().size();
  EXPECT_EQ(SetDeviceViewport(&bad), -1);
  const std::string added = RawLog().substr(logged);
  const std::string line = SJIS("ビューポートのセットに失敗しました ErrorCode 8876086c") + std::string("\r\n");
  ASSERT_GE(added.size(), line.size()) << added;
  EXPECT_EQ(added.substr(added.size() - line.size()), line);
  EXPECT_EQ(added.find("\r\n"), added.size() - 2) << "one line";
  EXPECT_EQ(g_graphics.cache.viewport.Width, 320u);
}

INSTANTIATE_TEST_SUITE_P(Direct3D, DeviceStates, ::testing::Values(true), HardwareName);
INSTANTIATE_TEST_SUITE_P(Paths, DrawTargetAccess, ::testing::Values(true, false), HardwareName);

TEST(VertexGrid, RowPairsAsStripsWithinTheIndexBuffer) {
  std::vector<std::vector<unsigned short>> batches;
  auto sink = [](const unsigned short* idx, int n, void* ctx) {
    static_cast<std::vector<std::vector<unsigned short>>*>(ctx)->emplace_back(idx, idx + n);
  };
  ASSERT_EQ(BuildVertexGridBatches(3, 2, sink, &batches), 0);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<unsigned short>{3, 0, 4, 1, 5, 2}));
  EXPECT_EQ(BuildVertexGridBatches(1, 5, sink, &batches), -1);
  // 3 rows: the pairs are joined by repeating the ends.
  batches.clear();
  BuildVertexGridBatches(2, 3, sink, &batches);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0], (std::vector<unsigned short>{2, 0, 3, 1, 1, 4, 4, 2, 5, 3}));
  // A grid wider than one buffer is split: every batch fits, and every
  // quad of the grid is drawn.
  batches.clear();
  const int cols = 1200, rows = 3;
  BuildVertexGridBatches(cols, rows, sink, &batches);
  std::vector<int> covered((cols - 1) * (rows - 1), 0);
  for (const auto& b : batches) {
    EXPECT_LE(b.size(), 1000u);
    for (size_t i = 0; i + 3 < b.size(); i += 1) {
      // A quad appears as lower c, upper c, lower c+1, upper c+1.
      int l0 = b[i], u0 = b[i + 1], l1 = b[i + 2], u1 = b[i + 3];
      if (l0 == u0 + cols && l1 == l0 + 1 && u1 == u0 + 1 && u0 % cols != cols - 1) covered[(u0 / cols) * (cols - 1) + u0 % cols] = 1;
    }
  }
  for (size_t q = 0; q < covered.size(); ++q) ASSERT_EQ(covered[q], 1) << "quad " << q;
}

using ScreenModes = GraphicsFixture;

TEST_P(ScreenModes, DisplayModeListAndQueries) {
  int n = CountDisplayModes();
  ASSERT_GT(n, 0);
  DisplayModeEntry e{};
  for (int i = 0; i < n; ++i) EXPECT_GT(GetDisplayModeEntry(&e, i)->bits, 15) << "no 8-bit modes";
  for (int bad : {-1, n}) {
    GetDisplayModeEntry(&e, bad);
    EXPECT_EQ(e.width, -1);
    EXPECT_EQ(e.height, -1);
    EXPECT_EQ(e.bits, -1);
    EXPECT_EQ(e.refreshRate, -1);
  }
  EXPECT_EQ(HasDisplayMode(640, 480, 16), 1);
  EXPECT_EQ(HasDisplayMode(640, 480, 8), 0);
  int w = 0, h = 0, b = 0;
  GetScreenDimensions(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(GetScreenDepthBits(), 16);
  // Full screen 320 x 240: a 640 x 480 screen that answers 320 x 240.
  g_system.windowed = 0;
  g_graphics.screenWidth = 320;
  g_graphics.screenHeight = 240;
  ASSERT_TRUE(Start());
  GetScreenDimensions(&w, &h);
  EXPECT_EQ(w, 640);
  QueryScreenMode(&w, &h, &b);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  End();
  FreeDisplayModeList();
}

TEST_P(ScreenModes, ModeChangesAfterStartUpRestartGraphics) {
  ASSERT_TRUE(Start());
  g_system.started = 1;
  EXPECT_EQ(ApplyScreenMode(-1, -1, -1, 0, -1), 0);
  EXPECT_EQ(RawLog().find(SJIS("画面モード変更処理を開始します")), std::string::npos) << "an equal request does nothing";
  EXPECT_EQ(ApplyScreenMode(800, 600, 32, 0, -1), 0);
  int w = 0, h = 0;
  GetScreenDimensions(&w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(g_graphics.started, 1);
  EXPECT_EQ(g_graphics.hardware, Hardware() ? 1 : 0);
  EXPECT_NE(RawLog().find(SJIS("画面モード変更処理は正常に終了しました")), std::string::npos);
  // Full screen: a mode the display does not list changes nothing.
  g_system.windowed = 0;
  EXPECT_EQ(ApplyScreenMode(1000, 700, 32, 0, -1), 0);
  GetScreenDimensions(&w, &h);
  EXPECT_EQ(w, 800);
  g_system.windowed = 1;
  g_system.started = 0;
}

// After start-up a full-screen request for 320 x 240 runs a 640 x 480
// screen that answers 320 x 240; going back to a window brings back a
// 320 x 240 window; a window asked for 320 x 240 is that size itself.
TEST_P(ScreenModes, ModeChangesToAndFrom320x240) {
  ASSERT_TRUE(Start());
  g_system.started = 1;
  g_system.windowed = 0;
  int w = 0, h = 0, b = 0;
  EXPECT_EQ(ApplyScreenMode(320, 240, 16, 0, -1), 0);
  EXPECT_EQ(g_graphics.emulation320x240, 1);
  GetScreenDimensions(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  QueryScreenMode(&w, &h, &b);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // Back to a window (the window mode has just changed).
  g_system.windowed = 1;
  EXPECT_EQ(ApplyScreenMode(-1, -1, -1, 1, -1), 0);
  EXPECT_EQ(g_graphics.emulation320x240, 0);
  GetScreenDimensions(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(g_graphics.started, 1);
  // A full-screen request for another size clears the emulation.
  g_system.windowed = 0;
  EXPECT_EQ(ApplyScreenMode(320, 240, 16, 0, -1), 0);
  EXPECT_EQ(ApplyScreenMode(800, 600, 16, 0, -1), 0);
  EXPECT_EQ(g_graphics.emulation320x240, 0);
  QueryScreenMode(&w, &h, &b);
  EXPECT_EQ(w, 800);
  g_system.windowed = 1;
  g_system.started = 0;
}

TEST_P(ScreenModes, FullScreenModeChangeFallsBack) {
  auto current = [] {
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, &dm);
    return dm;
  };
  g_graphics.screenWidth = 640;
  g_graphics.screenHeight = 480;
  g_graphics.screenBits = 16;
  g_graphics.refreshRate = 75;  // the display offers 60 Hz only
  EXPECT_EQ(ChangeDisplayModeForFullScreen(), 0);
  EXPECT_EQ(g_graphics.refreshRate, 0) << "a refused rate is dropped";
  EXPECT_EQ(current().dmPelsWidth, 640u);
  EXPECT_EQ(current().dmBitsPerPel, 16u);
  g_graphics.screenWidth = 320;
  g_graphics.screenHeight = 240;
  platform::testing::RefuseDisplayMode(320, 240);
  EXPECT_EQ(ChangeDisplayModeForFullScreen(), 0);
  EXPECT_EQ(g_graphics.screenWidth, 640);
  EXPECT_EQ(g_graphics.fallback320x240, 1);
  EXPECT_EQ(current().dmPelsWidth, 640u);
  platform::testing::RefuseDisplayMode(0, 0);
  EXPECT_EQ(ChangeDisplayModeForFullScreen(), -1);
  EXPECT_NE(RawLog().find(SJIS("画面モードの変更に失敗しました")), std::string::npos);
  platform::testing::ClearDisplayRefusals();
  g_graphics.screenBits = 24;
  EXPECT_EQ(ChangeDisplayModeForFullScreen(), -1);
  // Releasing the device layer of a full-screen program gives the desktop
  // its mode back.
  g_system.windowed = 0;
  ReleaseDirect3D();
  g_system.windowed = 1;
  EXPECT_EQ(current().dmBitsPerPel, 32u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScreenModes, ::testing::Values(true, false), HardwareName);

}  // namespace
