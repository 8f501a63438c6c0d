// Surface GetDC / ReleaseDC: the formats that have one, exclusion with
// locks, and GDI drawing landing in the surface's pixels.
#include <string>

#include "d3d9_fixture.h"
#include "platform/cp932.h"
#include "platform/win32.h"

namespace d3d9_test {
namespace {

IDirect3DSurface9* Plain(IDirect3DDevice9* device, D3DFORMAT format, UINT w = 8, UINT h = 4) {
  IDirect3DSurface9* s = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
  return s;
}

// Bytes of pixel (x, y) of a surface as stored.
std::vector<BYTE> PixelBytes(IDirect3DSurface9* s, int x, int y, int bytes) {
  D3DLOCKED_RECT lr;
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const BYTE* p = static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * bytes;
  std::vector<BYTE> out(p, p + bytes);
  s->UnlockRect();
  return out;
}

TEST_F(DeviceTest, SurfaceDcDrawsInEachAllowedFormat) {
  struct Case {
    D3DFORMAT format;
    int bytes;
    std::vector<BYTE> filled;  // a FillRect of RGB(0xFF, 0x80, 0x08)
  };
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, 4, {0x08, 0x80, 0xFF, 0x00}},
      {D3DFMT_R8G8B8, 3, {0x08, 0x80, 0xFF}},
      {D3DFMT_R5G6B5, 2, {0x01, 0xFC}},
      {D3DFMT_X1R5G5B5, 2, {0x01, 0x7E}},
  };
  HBRUSH brush = CreateSolidBrush(RGB(0xFF, 0x80, 0x08));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    IDirect3DSurface9* s = Plain(device, c.format, 7, 5);  // odd width: 24-bit rows are not 4-aligned
    HDC dc = nullptr;
    ASSERT_EQ(s->GetDC(&dc), D3D_OK);
    ASSERT_NE(dc, nullptr);
    RECT r{1, 1, 7, 5};
    EXPECT_EQ(FillRect(dc, &r, brush), 1);
    SetPixel(dc, 6, 4, RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0));
    ASSERT_EQ(s->ReleaseDC(dc), D3D_OK);
    EXPECT_EQ(PixelBytes(s, 1, 1, c.bytes), c.filled);
    EXPECT_EQ(PixelBytes(s, 5, 4, c.bytes), c.filled);
    EXPECT_EQ(PixelBytes(s, 6, 4, c.bytes), std::vector<BYTE>(c.bytes, 0));
    EXPECT_EQ(PixelBytes(s, 0, 1, c.bytes), std::vector<BYTE>(c.bytes, 0));
    // The DC is gone with the release.
    EXPECT_EQ(GetObjectType(dc), 0u);
    s->Release();
  }
  DeleteObject(brush);

  for (D3DFORMAT refused : {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_DXT1}) {
    SCOPED_TRACE(refused);
    IDirect3DSurface9* s = Plain(device, refused, 8, 4);
    HDC dc = reinterpret_cast<HDC>(1);
    EXPECT_EQ(s->GetDC(&dc), D3DERR_INVALIDCALL);
    EXPECT_EQ(dc, reinterpret_cast<HDC>(1));  // a refusal leaves the handle as it was
    s->Release();
  }
}

TEST_F(DeviceTest, SurfaceDcAndLocksExcludeEachOther) {
  IDirect3DSurface9* s = Plain(device, D3DFMT_X8R8G8B8);
  D3DLOCKED_RECT lr;
  HDC dc = nullptr;
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(s->GetDC(&dc), D3DERR_INVALIDCALL);
  s->UnlockRect();
  ASSERT_EQ(s->GetDC(&dc), D3D_OK);
  HDC second = nullptr;
  EXPECT_EQ(s->GetDC(&second), D3DERR_INVALIDCALL);
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
  // Only the surface's own DC is taken back, and only once; GDI cannot
  // delete it behind the surface's back.
  HDC other = CreateCompatibleDC(nullptr);
  EXPECT_EQ(s->ReleaseDC(other), D3DERR_INVALIDCALL);
  EXPECT_FALSE(DeleteDC(dc));
  EXPECT_EQ(s->ReleaseDC(dc), D3D_OK);
  EXPECT_EQ(s->ReleaseDC(dc), D3DERR_INVALIDCALL);
  DeleteDC(other);
  EXPECT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  s->UnlockRect();
  // A surface released with its DC out takes the DC with it.
  ASSERT_EQ(s->GetDC(&dc), D3D_OK);
  EXPECT_EQ(s->Release(), 0u);
  EXPECT_EQ(GetObjectType(dc), 0u);
}

TEST_F(DeviceTest, TextDrawnThroughATextureDcReachesTheDefaultPoolCopy) {
  // The usual way: draw text into a system-memory texture with GDI, then
  // UpdateTexture into the texture that is drawn with.
  IDirect3DTexture9* sys = nullptr;
  IDirect3DTexture9* gpu = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(64, 32, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &gpu, nullptr), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);
  IDirect3DSurface9* level = nullptr;
  ASSERT_EQ(sys->GetSurfaceLevel(0, &level), D3D_OK);
  HDC dc = nullptr;
  ASSERT_EQ(level->GetDC(&dc), D3D_OK);
  HFONT font = CreateFontA(24, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS,
                           NONANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, SJIS("ＭＳ ゴシック"));
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 255, 255));
  std::string text = SJIS("文字");
  ASSERT_TRUE(TextOutA(dc, 2, 2, text.c_str(), static_cast<int>(text.size())));
  SIZE extent{};
  ASSERT_TRUE(GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent));
  SelectObject(dc, old);
  DeleteObject(font);
  ASSERT_EQ(level->ReleaseDC(dc), D3D_OK);
  ASSERT_EQ(device->UpdateTexture(sys, gpu), D3D_OK);

  // Read the default-pool copy back by drawing it one to one (StretchRect
  // takes no texture that is no render target as its source).
  ClearTo(0xff000000);
  device->SetTexture(0, gpu);
  device->SetFVF(kTLFvf);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  TLVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xffffffff, 0, 0}, {63.5f, -0.5f, 0, 1, 0xffffffff, 1, 0},
                   {-0.5f, 31.5f, 0, 1, 0xffffffff, 0, 1}, {63.5f, 31.5f, 0, 1, 0xffffffff, 1, 1}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  device->SetTexture(0, nullptr);
  const std::vector<std::uint32_t> px = ReadBack();
  int white = 0, other = 0, outside = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) {
      const std::uint32_t p = Pixel(px, x, y);
      bool inCells = x >= 2 && x < 2 + extent.cx && y >= 2 && y < 2 + extent.cy;
      if (p == 0xFFFFFF) ++white, outside += !inCells;
      else if (p != 0) ++other;
    }
  EXPECT_GT(white, 20);  // two ideographs' worth of strokes
  EXPECT_EQ(other, 0);   // two-level text: only the text colour
  EXPECT_EQ(outside, 0);
  level->Release();
  sys->Release(), gpu->Release();
}

}  // namespace
}  // namespace d3d9_test
