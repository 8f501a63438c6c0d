// A small device with a 64 x 48 lockable X8R8G8B8 back buffer, and helpers
// to draw pre-transformed quads and read pixels back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/d3d9.h"
#include "platform/testing.h"

namespace d3d9_test {

// Gives each test a fresh 64 x 48 windowed device whose back buffer the CPU can lock, built in
// SetUp through Create and torn down by Destroy, which expects the device's last reference to go.
// A test that needs another back-buffer or depth format calls Destroy and then Create itself.
// params keeps the parameters of the last Create so a test can hand them to Reset. ReadBack and
// ReadBackBytes lock the back buffer read-only and copy it row by row, while FillQuad and
// MakeTexture supply solid quads and filled textures; each vertex struct matches the FVF beside it
// byte for byte.
struct TLVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
  float u, v;
};
// 16 bytes of position and rhw, 4 of diffuse and 8 of one 2D set make 28, the size of TLVertex.
constexpr DWORD kTLFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct ColorVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
// 16 + 4 = 20 bytes, sizeof(ColorVertex), the stride FillQuad passes.
constexpr DWORD kColorFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;

inline HWND FakeWindow() { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000)); }

class DeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 64, kHeight = 48;

  void SetUp() override { ASSERT_EQ(Create(D3DFMT_X8R8G8B8, FALSE, D3DFMT_UNKNOWN), D3D_OK); }
  void TearDown() override { Destroy(); }

  // Overwrites d3d and device without releasing them, so a test must call Destroy first. params is
  // filled before CreateDevice and the call gets pp, so params keeps what was asked for.
  HRESULT Create(D3DFORMAT backBuffer, BOOL autoDepth, D3DFORMAT depthFormat) {
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d) return E_FAIL;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = kWidth;
    pp.BackBufferHeight = kHeight;
    pp.BackBufferFormat = backBuffer;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = FakeWindow();
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = autoDepth;
    pp.AutoDepthStencilFormat = depthFormat;
    // Without this flag the back buffer could not be locked for ReadBack and ReadBackBytes.
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    params = pp;
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                             &pp, &device);
  }

  // Both pointers are nulled, so the TearDown that follows a test's own Destroy does nothing more.
  // The expected zero catches any reference a test left on the device.
  void Destroy() {
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    device = nullptr;
    if (d3d) d3d->Release();
    d3d = nullptr;
  }

  // Pixels of the back buffer as 0xAARRGGBB (alpha forced for X formats).
  std::vector<std::uint32_t> ReadBack() {
    IDirect3DSurface9* bb = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(desc.Width) * desc.Height);
    // Rows are copied one pitch apart and padding is dropped; every row takes Width * 4 bytes, so
    // 64 x 48 gives 3072 pixels.
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(out.data() + y * desc.Width, static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, desc.Width * 4);
    bb->UnlockRect();
    bb->Release();
    return out;
  }
  // The back buffer's bytes as stored, whatever its format.
  std::vector<std::uint8_t> ReadBackBytes() {
    IDirect3DSurface9* bb = nullptr;
    EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DSURFACE_DESC desc;
    bb->GetDesc(&desc);
    // Any format but the two 32-bit ones counts as 2 bytes a pixel: 64 x 48 gives 6144 bytes, or
    // 12288 at 4.
    UINT bpp = desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_A8R8G8B8 ? 4 : 2;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(desc.Width) * desc.Height * bpp);
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(out.data() + y * desc.Width * bpp, static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch,
                  desc.Width * bpp);
    bb->UnlockRect();
    bb->Release();
    return out;
  }
  // Row-major with kWidth, so it fits only buffers 64 wide; the mask drops alpha, so 0xff123456
  // reads 0x123456.
  std::uint32_t Pixel(const std::vector<std::uint32_t>& px, int x, int y) { return px[y * kWidth + x] & 0x00ffffff; }

  void ClearTo(D3DCOLOR c) { ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0), D3D_OK); }

  // Corners in strip order top-left, top-right, bottom-left, bottom-right, with rhw 1. With no
  // texture and stage 0 selecting diffuse, pixels take c, subject to whatever blend and z states
  // the test set.
  void FillQuad(float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.0f) {
    ColorVertex v[4] = {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x0, y1, z, 1, c}, {x1, y1, z, 1, c}};
    device->SetFVF(kColorFvf);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ColorVertex)), D3D_OK);
  }

  // One managed level filled from argb rows of w pixels, copying w * 4 bytes a row; the caller
  // releases the returned texture.
  IDirect3DTexture9* MakeTexture(UINT w, UINT h, const std::vector<std::uint32_t>& argb,
                                 D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, argb.data() + y * w, w * 4);
    t->UnlockRect(0);
    return t;
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  D3DPRESENT_PARAMETERS params{};
};

}  // namespace d3d9_test
