// A frame drawn by the device and presented to a window on the headless
// backend comes back through the test driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/d3d9.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

TEST(D3D9Present, FrameReachesTheWindowHeadless) {
  platform::testing::UseHeadless();
  std::string cls = "D3D9Present" + std::to_string(getpid());
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = cls.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, cls.c_str(), "d3d9", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);

  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferFormat = D3DFMT_UNKNOWN;  // windowed: the desktop's format and the client size
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = hwnd;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  EXPECT_EQ(pp.BackBufferWidth, 64u);
  EXPECT_EQ(pp.BackBufferHeight, 48u);

  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff102030, 1.0f, 0), D3D_OK);
  D3DRECT box{10, 5, 20, 15};
  ASSERT_EQ(device->Clear(1, &box, D3DCLEAR_TARGET, 0xffc08040, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  platform::testing::Frame f = platform::testing::LastFrame(hwnd);
  ASSERT_GT(f.serial, 0u);
  ASSERT_EQ(f.width, 64);
  ASSERT_EQ(f.height, 48);
  EXPECT_EQ(f.pixels[0] & 0xffffff, 0x102030u);
  EXPECT_EQ(f.pixels[10 * 64 + 15] & 0xffffff, 0xc08040u);
  EXPECT_EQ(f.pixels[15 * 64 + 20] & 0xffffff, 0x102030u);

  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
  DestroyWindow(hwnd);
  UnregisterClassA(cls.c_str(), nullptr);
}

}  // namespace
