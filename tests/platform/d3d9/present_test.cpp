// Present against the platform clock, the raster status a vertical-blank
// measurement polls, and the presented frame.
#include "d3d9_fixture.h"
#include "platform/kernel/clock.h"

namespace d3d9_test {
namespace {

TEST_F(DeviceTest, IntervalOneWaitsForTheNextSixtiethOfASecond) {
  platform::clock::UseVirtual();
  Destroy();
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 8, pp.BackBufferHeight = 8, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD, pp.Windowed = TRUE, pp.hDeviceWindow = FakeWindow();
  pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
            D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  for (int i = 0; i < 3; ++i) {
    std::uint64_t before = platform::clock::NowUs();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::uint64_t after = platform::clock::NowUs();
    EXPECT_NEAR(static_cast<double>(after - before), 1e6 / 60, 1.0);
  }
  // Immediate presents do not wait.
  D3DPRESENT_PARAMETERS immediate = pp;
  immediate.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  ASSERT_EQ(device->Reset(&immediate), D3D_OK);
  std::uint64_t before = platform::clock::NowUs();
  device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(platform::clock::NowUs(), before);
}

TEST_F(DeviceTest, RasterStatusPollingEndsOnTheVirtualClock) {
  platform::clock::UseVirtual();
  D3DRASTER_STATUS rs{};
  auto waitFor = [&](BOOL state) {
    for (int i = 0; i < 100000; ++i) {
      EXPECT_EQ(device->GetRasterStatus(0, &rs), D3D_OK);
      if (rs.InVBlank == state) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(TRUE));
  ASSERT_TRUE(waitFor(FALSE));
  std::uint64_t start = platform::clock::NowUs();
  ASSERT_TRUE(waitFor(TRUE));
  ASSERT_TRUE(waitFor(FALSE));
  double period = static_cast<double>(platform::clock::NowUs() - start);
  EXPECT_NEAR(period, 1e6 / 60, 300.0);
}

TEST_F(DeviceTest, PresentedFrameIsTheBackBuffer) {
  ClearTo(0xff000000);
  FillQuad(1, 1, 3, 3, 0xffc08040);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr),
            D3D_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, copy), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](int x, int y) { return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x]; };
  EXPECT_EQ(at(2, 2), 0xffc08040u);
  EXPECT_EQ(at(0, 0), 0xff000000u);
  copy->UnlockRect();
  copy->Release();
}

}  // namespace
}  // namespace d3d9_test
