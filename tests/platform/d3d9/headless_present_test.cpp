// A frame drawn by the device and presented to a window on the headless
// backend comes back through the test driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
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

// A presented frame is handed to the window and the backend as it is; what
// the device draws next, what GDI draws on the window and what the front
// buffer reads back must each stay apart from the others.
TEST(D3D9Present, HandedOverFramesAreNeverWrittenAgain) {
  platform::testing::UseHeadless();
  std::string cls = "D3D9Handover" + std::to_string(getpid());
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = cls.c_str();
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND hwnd = CreateWindowExA(0, cls.c_str(), "d3d9", WS_POPUP, 0, 0, 32, 24, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = 32, pp.BackBufferHeight = 24, pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.hDeviceWindow = hwnd;
  pp.Windowed = TRUE;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DSurface9* front = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(32, 24, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
  const auto frontPixel = [&](int x, int y) {
    EXPECT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
    front->UnlockRect();
    return v & 0xFFFFFFu;
  };
  const auto shown = [&](int x, int y) { return platform::testing::LastFrame(hwnd).pixels[y * 32 + x] & 0xFFFFFFu; };

  // Several presents in a row, each frame read back before the next is drawn
  // and after the device has begun the next one.
  const std::uint32_t colours[] = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0};
  std::uint64_t serial = 0;
  for (std::uint32_t c : colours) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u | c, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    const platform::testing::Frame f = platform::testing::LastFrame(hwnd);
    EXPECT_GT(f.serial, serial);
    serial = f.serial;
    ASSERT_EQ(f.pixels.size(), 32u * 24u);
    EXPECT_EQ(f.pixels[0], c);
    EXPECT_EQ(f.pixels[32 * 24 - 1], c);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
    EXPECT_EQ(shown(5, 5), c) << "the next frame's drawing reached the shown one";
    EXPECT_EQ(frontPixel(5, 5), c);
  }

  // GDI on the window draws over the shown frame, not into the device's.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  HDC dc = GetDC(hwnd);
  HBRUSH brush = CreateSolidBrush(RGB(0xFF, 0, 0));
  const RECT box{0, 0, 4, 4};
  FillRect(dc, &box, brush);
  DeleteObject(brush);
  ReleaseDC(hwnd, dc);
  EXPECT_EQ(shown(1, 1), 0xFF0000u);
  EXPECT_EQ(shown(10, 10), 0x112233u);
  EXPECT_EQ(frontPixel(1, 1), 0x112233u) << "GDI drew into the device's front buffer";
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF445566u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  EXPECT_EQ(shown(1, 1), 0x445566u);

  // A window of another size takes a copy, clipped, around what it had.
  ASSERT_TRUE(SetWindowPos(hwnd, nullptr, 0, 0, 40, 10, SWP_NOMOVE | SWP_NOZORDER));
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF778899u, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  const platform::testing::Frame f = platform::testing::LastFrame(hwnd);
  ASSERT_EQ(f.width, 40);
  ASSERT_EQ(f.height, 10);
  EXPECT_EQ(f.pixels[9 * 40 + 31], 0x778899u);
  EXPECT_EQ(f.pixels[9 * 40 + 32], 0u);  // beyond the frame: the new client area's black

  front->Release();
  EXPECT_EQ(device->Release(), 0u);
  d3d->Release();
  DestroyWindow(hwnd);
  UnregisterClassA(cls.c_str(), nullptr);
}

}  // namespace
