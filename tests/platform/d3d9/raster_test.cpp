// Rasterisation rules and the pixel pipeline on small scenes whose results
// are known exactly.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>

#include "d3d9_fixture.h"

namespace d3d9_test {
namespace {

int Round255(int t) { return (2 * t + 255) / 510; }

TEST_F(DeviceTest, TrianglesSharingAnEdgeCoverEachPixelOnce) {
  ClearTo(0xff000000);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  // A quad with fractional corners split along its diagonal, plus a fan
  // around an inner point: every covered pixel must come out exactly 0x10.
  const D3DCOLOR c = 0xff101010;
  ColorVertex quad[6] = {{3.3f, 2.7f, 0, 1, c},  {40.6f, 5.1f, 0, 1, c}, {7.2f, 30.9f, 0, 1, c},
                         {40.6f, 5.1f, 0, 1, c}, {44.5f, 41.2f, 0, 1, c}, {7.2f, 30.9f, 0, 1, c}};
  device->SetFVF(kColorFvf);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, quad, sizeof(ColorVertex)), D3D_OK);
  ColorVertex fan[6] = {{52, 24, 0, 1, c}, {48, 8, 0, 1, c}, {60, 16, 0, 1, c},
                        {60, 40, 0, 1, c}, {48, 40, 0, 1, c}, {48, 8, 0, 1, c}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 4, fan, sizeof(ColorVertex)), D3D_OK);
  auto px = ReadBack();
  int covered = 0;
  for (std::uint32_t p : px) {
    std::uint32_t v = p & 0xffffff;
    EXPECT_TRUE(v == 0 || v == 0x101010) << std::hex << v;
    covered += v == 0x101010;
  }
  EXPECT_GT(covered, 900);
}

TEST_F(DeviceTest, HugePreTransformedQuadStillCoversTheScreen) {
  ClearTo(0xff000000);
  FillQuad(-50000, -50000, 50000, 50000, 0xff336699);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 0, 0), 0x336699u);
  EXPECT_EQ(Pixel(px, kWidth - 1, kHeight - 1), 0x336699u);
}

TEST_F(DeviceTest, PixelCentresAreOnIntegersWithTheTopLeftRule) {
  ClearTo(0xff000000);
  // A 4 x 4 square from (2, 2) to (6, 6) covers pixels 2..5: the left and top
  // edges pass through pixel centres and are in, the right and bottom out.
  FillQuad(2, 2, 6, 6, 0xffffffff);
  auto px = ReadBack();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(px, x, y) != 0, x >= 2 && x < 6 && y >= 2 && y < 6) << x << "," << y;
}

class TexturedQuadTest : public DeviceTest, public ::testing::WithParamInterface<DWORD> {};

TEST_P(TexturedQuadTest, OneToOneQuadCopiesTexelsExactly) {
  const UINT w = 13, h = 7;
  std::vector<std::uint32_t> tex(w * h);
  std::mt19937 rng(5);
  for (auto& t : tex) t = rng() | 0xff000000u;
  IDirect3DTexture9* t = MakeTexture(w, h, tex);
  ClearTo(0xff000000);
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, GetParam());
  device->SetSamplerState(0, D3DSAMP_MINFILTER, GetParam());
  device->SetFVF(kTLFvf);
  // Corners half a pixel up-left put texel centres on pixel centres.
  const float x0 = 10 - 0.5f, y0 = 20 - 0.5f;
  TLVertex v[4] = {{x0, y0, 0, 1, 0xffffffff, 0, 0},
                   {x0 + w, y0, 0, 1, 0xffffffff, 1, 0},
                   {x0, y0 + h, 0, 1, 0xffffffff, 0, 1},
                   {x0 + w, y0 + h, 0, 1, 0xffffffff, 1, 1}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  auto px = ReadBack();
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) ASSERT_EQ(Pixel(px, 10 + x, 20 + y), tex[y * w + x] & 0xffffff) << x << "," << y;
  EXPECT_EQ(Pixel(px, 9, 20), 0u);
  EXPECT_EQ(Pixel(px, 10 + w, 20), 0u);
  device->SetTexture(0, nullptr);
  t->Release();
}
INSTANTIATE_TEST_SUITE_P(Filters, TexturedQuadTest, ::testing::Values(D3DTEXF_POINT, D3DTEXF_LINEAR));

// Source colour (alpha 0x60) over a known destination with each factor.
TEST_F(DeviceTest, EveryBlendFactorAndOperationOnKnownColours) {
  const int sr = 0xC0, sg = 0x40, sb = 0x20, sa = 0x60;
  const int dr = 0x30, dg = 0x90, db = 0xF0;  // X8R8G8B8: destination alpha reads 255
  const int bf[4] = {0x11, 0x22, 0x33, 0x44};   // blend factor r, g, b, a
  auto factor = [&](DWORD f, int ch, int s, int d) -> int {
    int sc[3] = {sr, sg, sb}, dc[3] = {dr, dg, db};
    (void)s, (void)d;
    switch (f) {
      case D3DBLEND_ZERO: return 0;
      case D3DBLEND_ONE: return 255;
      case D3DBLEND_SRCCOLOR: return sc[ch];
      case D3DBLEND_INVSRCCOLOR: return 255 - sc[ch];
      case D3DBLEND_SRCALPHA: return sa;
      case D3DBLEND_INVSRCALPHA: return 255 - sa;
      case D3DBLEND_DESTALPHA: return 255;
      case D3DBLEND_INVDESTALPHA: return 0;
      case D3DBLEND_DESTCOLOR: return dc[ch];
      case D3DBLEND_INVDESTCOLOR: return 255 - dc[ch];
      case D3DBLEND_SRCALPHASAT: return std::min(sa, 0);
      case D3DBLEND_BLENDFACTOR: return bf[ch];
      case D3DBLEND_INVBLENDFACTOR: return 255 - bf[ch];
      default: return -1;
    }
  };
  const DWORD factors[] = {D3DBLEND_ZERO,     D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,  D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT, D3DBLEND_BLENDFACTOR,
                           D3DBLEND_INVBLENDFACTOR};
  const DWORD ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX};
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_BLENDFACTOR, D3DCOLOR_ARGB(bf[3], bf[0], bf[1], bf[2]));
  for (DWORD op : ops) {
    for (DWORD fs : factors) {
      for (DWORD fd : factors) {
        ClearTo(D3DCOLOR_ARGB(0xff, dr, dg, db));
        device->SetRenderState(D3DRS_BLENDOP, op);
        device->SetRenderState(D3DRS_SRCBLEND, fs);
        device->SetRenderState(D3DRS_DESTBLEND, fd);
        FillQuad(0, 0, 2, 2, D3DCOLOR_ARGB(sa, sr, sg, sb));
        int s[3] = {sr, sg, sb}, d[3] = {dr, dg, db};
        std::uint32_t expected = 0;
        for (int ch = 0; ch < 3; ++ch) {
          int a = s[ch] * factor(fs, ch, s[ch], d[ch]), b = d[ch] * factor(fd, ch, s[ch], d[ch]);
          int v;
          switch (op) {
            case D3DBLENDOP_ADD: v = std::min(255, Round255(a + b)); break;
            case D3DBLENDOP_SUBTRACT: v = Round255(std::max(0, a - b)); break;
            case D3DBLENDOP_REVSUBTRACT: v = Round255(std::max(0, b - a)); break;
            case D3DBLENDOP_MIN: v = std::min(s[ch], d[ch]); break;
            default: v = std::max(s[ch], d[ch]); break;
          }
          expected |= static_cast<std::uint32_t>(v) << (16 - 8 * ch);
        }
        auto px = ReadBack();
        ASSERT_EQ(Pixel(px, 0, 0), expected) << "op " << op << " src " << fs << " dst " << fd;
      }
    }
  }
}

TEST_F(DeviceTest, AlphaTestFunctions) {
  struct {
    DWORD func;
    bool at40, at80, atC0;
  } cases[] = {
      {D3DCMP_NEVER, false, false, false},   {D3DCMP_LESS, true, false, false},
      {D3DCMP_EQUAL, false, true, false},    {D3DCMP_LESSEQUAL, true, true, false},
      {D3DCMP_GREATER, false, false, true},  {D3DCMP_NOTEQUAL, true, false, true},
      {D3DCMP_GREATEREQUAL, false, true, true}, {D3DCMP_ALWAYS, true, true, true},
  };
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAREF, 0x80);
  for (auto& c : cases) {
    ClearTo(0xff000000);
    device->SetRenderState(D3DRS_ALPHAFUNC, c.func);
    FillQuad(0, 0, 1, 1, 0x40ffffff);
    FillQuad(1, 0, 2, 1, 0x80ffffff);
    FillQuad(2, 0, 3, 1, 0xc0ffffff);
    auto px = ReadBack();
    EXPECT_EQ(Pixel(px, 0, 0) != 0, c.at40) << c.func;
    EXPECT_EQ(Pixel(px, 1, 0) != 0, c.at80) << c.func;
    EXPECT_EQ(Pixel(px, 2, 0) != 0, c.atC0) << c.func;
  }
}

TEST_F(DeviceTest, DepthTestKeepsTheNearerQuad) {
  Destroy();
  ASSERT_EQ(Create(D3DFMT_X8R8G8B8, TRUE, D3DFMT_D16), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0), D3D_OK);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  FillQuad(0, 0, 10, 10, 0xffff0000, 0.25f);
  FillQuad(5, 0, 15, 10, 0xff00ff00, 0.5f);  // behind the red one where they overlap
  FillQuad(0, 5, 10, 15, 0xff0000ff, 0.1f);  // in front
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 7, 2), 0xff0000u);
  EXPECT_EQ(Pixel(px, 12, 2), 0x00ff00u);
  EXPECT_EQ(Pixel(px, 2, 7), 0x0000ffu);
  device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  FillQuad(0, 0, 15, 15, 0xffffffff, 0.3f);  // passes only where z > 0.3 was stored, and writes no depth
  px = ReadBack();
  EXPECT_EQ(Pixel(px, 12, 2), 0xffffffu);
  EXPECT_EQ(Pixel(px, 7, 2), 0xff0000u);
}

TEST_F(DeviceTest, TexturingIsPerspectiveCorrect) {
  IDirect3DTexture9* t = MakeTexture(2, 1, {0xffff0000, 0xff0000ff});
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->SetFVF(kTLFvf);
  ClearTo(0xff000000);
  // The right edge is four times as far: u = 0.5 falls at 80% of the width.
  TLVertex v[4] = {{0, 0, 0, 1.0f, 0xffffffff, 0, 0}, {40, 0, 0, 0.25f, 0xffffffff, 1, 0},
                   {0, 10, 0, 1.0f, 0xffffffff, 0, 1}, {40, 10, 0, 0.25f, 0xffffffff, 1, 1}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 25, 5), 0xff0000u);
  EXPECT_EQ(Pixel(px, 31, 5), 0xff0000u);
  EXPECT_EQ(Pixel(px, 33, 5), 0x0000ffu);
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_F(DeviceTest, MipLevelFollowsTheMinification) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0xffffff};
  for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[l];
    t->UnlockRect(l);
  }
  device->SetTexture(0, t);
  device->SetFVF(kTLFvf);
  struct {
    DWORD mip;
    float size;
    std::uint32_t expected;
  } cases[] = {{D3DTEXF_NONE, 16, 0xff0000}, {D3DTEXF_POINT, 64, 0xff0000}, {D3DTEXF_POINT, 16, 0x0000ff},
               {D3DTEXF_POINT, 8, 0xffff00}, {D3DTEXF_LINEAR, 32, 0x00ff00}};
  for (auto& c : cases) {
    ClearTo(0xff000000);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    TLVertex v[4] = {{0, 0, 0, 1, 0xffffffff, 0, 0}, {c.size, 0, 0, 1, 0xffffffff, 1, 0},
                     {0, c.size, 0, 1, 0xffffffff, 0, 1}, {c.size, c.size, 0, 1, 0xffffffff, 1, 1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
    EXPECT_EQ(Pixel(ReadBack(), 2, 2), c.expected) << c.mip << " " << c.size;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

// A bias of NaN, an infinity or far past any level count still chooses a
// level: NaN as level of detail 0 (magnified, the first level), the huge
// ones the first or the last level, flat and perspective, on every path.
TEST_F(DeviceTest, HugeAndNaNLodBiasesChooseALevel) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0xffffff};
  ASSERT_EQ(t->GetLevelCount(), 7u);
  for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[l];
    t->UnlockRect(l);
  }
  device->SetTexture(0, t);
  device->SetFVF(kTLFvf);
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float bias;
    std::uint32_t expected;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), colours[0]},
               {-std::numeric_limits<float>::quiet_NaN(), colours[0]},
               {inf, colours[6]},
               {-inf, colours[0]},
               {3e9f, colours[6]},
               {-3e9f, colours[0]},
               {3e38f, colours[6]}};
  for (const Case& c : cases)
    for (DWORD mip : {D3DTEXF_POINT, D3DTEXF_LINEAR})
      for (float farW : {1.0f, 0.9f})
        for (bool fast : {true, false}) {
          platform::testing::SetD3D9FastPaths(fast);
          ClearTo(0xff000000);
          device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
          device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bits(c.bias));
          // A quarter of the texture's size: level 2 without a bias.
          TLVertex v[4] = {{0, 0, 0, farW, 0xffffffff, 0, 0}, {16, 0, 0, farW, 0xffffffff, 1, 0},
                           {0, 16, 0, 1, 0xffffffff, 0, 1}, {16, 16, 0, 1, 0xffffffff, 1, 1}};
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
          const std::vector<std::uint32_t> px = ReadBack();
          for (int y : {1, 8, 14})
            for (int x : {1, 8, 14})
              ASSERT_EQ(Pixel(px, x, y), c.expected)
                  << "bias " << c.bias << " mip " << mip << " far w " << farW << " fast " << fast << " at " << x
                  << "," << y;
        }
  platform::testing::SetD3D9FastPaths(true);
  device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetTexture(0, nullptr);
  t->Release();
}

// A perspective rectangle whose far (top) rows are minified and near
// (bottom) rows magnified picks its mip level pixel by pixel, within one
// triangle: far rows read a smaller level than near ones.
TEST_F(DeviceTest, MipLevelIsChosenPerPixelAcrossAPerspectiveTriangle) {
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
  const std::uint32_t colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff, 0xffffff};
  for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = colours[l];
    t->UnlockRect(l);
  }
  device->SetTexture(0, t);
  device->SetFVF(kTLFvf);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  ClearTo(0xff000000);
  // w = 4 along the top edge, 1 along the bottom: v runs 5.3 texels a pixel
  // at the top (level 2) and a third of one at the bottom (level 0); u one.
  TLVertex v[4] = {{0, 0, 0, 0.25f, 0xffffffff, 0, 0}, {64, 0, 0, 0.25f, 0xffffffff, 1, 0},
                   {0, 48, 0, 1, 0xffffffff, 0, 1}, {64, 48, 0, 1, 0xffffffff, 1, 1}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
  std::vector<std::uint32_t> px = ReadBack();
  // Column 2 lies in the first triangle from top to bottom.
  EXPECT_EQ(Pixel(px, 2, 0), colours[2]);
  EXPECT_EQ(Pixel(px, 2, 44), colours[0]);
  // Down the column the level only ever gets finer, and passes level 1.
  int last = 2;
  bool sawOne = false;
  for (int y = 0; y <= 44; ++y) {
    int level = -1;
    for (int l = 0; l < 3; ++l)
      if (Pixel(px, 2, y) == colours[l]) level = l;
    ASSERT_GE(level, 0) << "row " << y;
    EXPECT_LE(level, last) << "row " << y;
    last = level;
    sawOne = sawOne || level == 1;
  }
  EXPECT_TRUE(sawOne);
  device->SetTexture(0, nullptr);
  t->Release();
}

// Depth clears of rectangles at odd places and widths write every value of
// the rectangle and nothing beside it, in 16- and 32-bit formats, for
// values whose bytes differ (filled by stores) and agree (filled by memset).
TEST_F(DeviceTest, DepthClearsFillExactlyTheirRectangles) {
  struct Case {
    D3DFORMAT format;
    float z;
    std::uint32_t stored;
  } cases[] = {{D3DFMT_D16_LOCKABLE, 0.3f, 19661u}, {D3DFMT_D16_LOCKABLE, 1.0f, 0xFFFFu},
               {D3DFMT_D32F_LOCKABLE, 0.3f, 0x3E99999Au}, {D3DFMT_D32F_LOCKABLE, 0.0f, 0u}};
  for (const Case& c : cases) {
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(ds), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
    const std::uint32_t before = c.format == D3DFMT_D16_LOCKABLE ? 32768u : 0x3F000000u;
    const D3DRECT rects[] = {{3, 1, 40, 7}, {1, 9, 2, 10}, {17, 20, 64, 48}};
    ASSERT_EQ(device->Clear(3, rects, D3DCLEAR_ZBUFFER, 0, c.z, 0), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < static_cast<int>(kHeight); ++y)
      for (int x = 0; x < static_cast<int>(kWidth); ++x) {
        bool inside = false;
        for (const D3DRECT& r : rects) inside = inside || (x >= r.x1 && x < r.x2 && y >= r.y1 && y < r.y2);
        std::uint32_t v = 0;
        const std::uint8_t* p = static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch;
        if (c.format == D3DFMT_D16_LOCKABLE) {
          std::uint16_t h;
          std::memcpy(&h, p + 2 * x, 2);
          v = h;
        } else {
          std::memcpy(&v, p + 4 * x, 4);
        }
        ASSERT_EQ(v, inside ? c.stored : before) << "format " << c.format << " z " << c.z << " at " << x << "," << y;
      }
    ds->UnlockRect();
    device->SetDepthStencilSurface(nullptr);
    ds->Release();
  }
}

TEST_F(DeviceTest, StencilMasksLaterDraws) {
  Destroy();
  ASSERT_EQ(Create(D3DFMT_X8R8G8B8, TRUE, D3DFMT_D24S8), D3D_OK);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xff000000, 1.0f, 0), D3D_OK);
  device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRS_STENCILREF, 5);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  FillQuad(0, 0, 8, 8, 0xffffffff);  // writes stencil only
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  FillQuad(0, 0, 16, 16, 0xff00ff00);
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 4, 4), 0x00ff00u);
  EXPECT_EQ(Pixel(px, 12, 12), 0u);
}

TEST_F(DeviceTest, TransformedTriangleIsClippedAtTheNearPlane) {
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  D3DMATRIX proj{};
  // Perspective: w = z, depth 0 at z = 1, 1 at z = 100.
  float zn = 1, zf = 100;
  proj._11 = 1, proj._22 = 1, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
  device->SetTransform(D3DTS_PROJECTION, &proj);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  ClearTo(0xff000000);
  // One vertex behind the eye: without clipping it would fold over the screen.
  V tri[3] = {{-1, -1, 2, 0xffffffff}, {1, -1, 2, 0xffffffff}, {0, 1, -1, 0xffffffff}};
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)), D3D_OK);
  auto px = ReadBack();
  // The visible part lies in the lower half of the screen (y < 0 in view space).
  int upper = 0, lower = 0;
  for (UINT y = 0; y < kHeight; ++y)
    for (UINT x = 0; x < kWidth; ++x)
      if (Pixel(px, x, y)) (y < kHeight / 2 ? upper : lower)++;
  EXPECT_GT(lower, 100);
  EXPECT_EQ(upper, 0);
}

TEST_F(DeviceTest, FlatShadingTakesTheFirstVertexColour) {
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  ClearTo(0xff000000);
  ColorVertex v[3] = {{0, 0, 0, 1, 0xff204060}, {30, 0, 0, 1, 0xffffffff}, {0, 30, 0, 1, 0xff000000}};
  device->SetFVF(kColorFvf);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ColorVertex));
  auto px = ReadBack();
  EXPECT_EQ(Pixel(px, 1, 1), 0x204060u);
  EXPECT_EQ(Pixel(px, 14, 14), 0x204060u);
}

TEST_F(DeviceTest, TextureStageOperationsAreExact) {
  // texture 0x80402010 (a r g b), diffuse 0xC0A0E0FF, tfactor 0x40302010.
  IDirect3DTexture9* t = MakeTexture(1, 1, {0x80402010});
  device->SetTexture(0, t);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40302010);
  device->SetFVF(kTLFvf);
  const int tx[3] = {0x40, 0x20, 0x10}, df[3] = {0xA0, 0xE0, 0xFF};
  struct {
    DWORD op;
    DWORD arg1, arg2;
    int (*fn)(int t, int d);
  } cases[] = {
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, [](int a, int b) { return (2 * a * b + 255) / 510; }},
      {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, [](int a, int b) { return std::min(255, (4 * a * b + 255) / 510); }},
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, [](int a, int b) { return std::min(255, a + b); }},
      {D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TEXTURE, [](int a, int b) { return std::max(0, b - a); }},
      {D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, [](int a, int b) { return std::clamp(a + b - 128, 0, 255); }},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, [](int, int b) { return b; }},
      {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       [](int a, int b) { return (2 * (a * 0x80 + b * (255 - 0x80)) + 255) / 510; }},
      {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE,
       [](int a, int b) { return (2 * (a * 0xC0 + b * (255 - 0xC0)) + 255) / 510; }},
  };
  for (auto& c : cases) {
    ClearTo(0xff000000);
    device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, c.arg1);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, c.arg2);
    TLVertex v[4] = {{0, 0, 0, 1, 0xC0A0E0FF, 0, 0}, {2, 0, 0, 1, 0xC0A0E0FF, 1, 0},
                     {0, 2, 0, 1, 0xC0A0E0FF, 0, 1}, {2, 2, 0, 1, 0xC0A0E0FF, 1, 1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
    std::uint32_t expected = 0;
    for (int ch = 0; ch < 3; ++ch) expected |= static_cast<std::uint32_t>(c.fn(tx[ch], df[ch])) << (16 - 8 * ch);
    EXPECT_EQ(Pixel(ReadBack(), 0, 0), expected) << "op " << c.op;
  }
  // A second stage adding the texture factor through the temp register.
  ClearTo(0xff000000);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_TEMP);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEMP);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  TLVertex v[4] = {{0, 0, 0, 1, 0, 0, 0}, {2, 0, 0, 1, 0, 1, 0}, {0, 2, 0, 1, 0, 0, 1}, {2, 2, 0, 1, 0, 1, 1}};
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
  EXPECT_EQ(Pixel(ReadBack(), 0, 0), 0x704020u);
  device->SetTexture(0, nullptr);
  t->Release();
}

// Every level of a 32-bit texture filled, row by row, with the generator's
// next values. (Call under ASSERT_NO_FATAL_FAILURE.)
void FillLevelsWithNoise(IDirect3DTexture9* t, std::mt19937& rng) {
  for (DWORD l = 0; l < t->GetLevelCount(); ++l) {
    D3DSURFACE_DESC d;
    t->GetLevelDesc(l, &d);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(t->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT i = 0; i < d.Width; ++i)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[i] = rng();
    t->UnlockRect(l);
  }
}

// The specialised 2D spans must give the generic span's bytes, on 32-bit
// and on 16-bit targets.
class SpanTest : public DeviceTest, public ::testing::WithParamInterface<D3DFORMAT> {
 protected:
  void SetUp() override { ASSERT_EQ(Create(GetParam(), FALSE, D3DFMT_UNKNOWN), D3D_OK); }

  // The states the quad tests vary: the blend, the alpha test, stage 0's
  // texture times the diffuse colour (or the texture alone) and its sampler.
  struct QuadStates {
    BOOL blend = FALSE;
    DWORD src = D3DBLEND_ONE, dst = D3DBLEND_ZERO, op = D3DBLENDOP_ADD;
    BOOL alphaTest = FALSE;
    DWORD alphaFunc = D3DCMP_GREATER, alphaRef = 0;
    DWORD colorOp = D3DTOP_MODULATE, alphaOp = D3DTOP_MODULATE;
    DWORD filter = D3DTEXF_POINT, address = D3DTADDRESS_WRAP;
  };
  // The w x h pixels of `target` (bpp bytes each) set from `bytes`, rows
  // packed; and appended to `out`.
  static void FillSurface(IDirect3DSurface9* target, UINT w, UINT h, UINT bpp, const std::vector<std::uint8_t>& bytes) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(target->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, bytes.data() + y * w * bpp, w * bpp);
    target->UnlockRect();
  }
  static void ReadSurface(IDirect3DSurface9* target, UINT w, UINT h, UINT bpp, std::vector<std::uint8_t>& out) {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < h; ++y) {
      const auto* row = static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch;
      out.insert(out.end(), row, row + w * bpp);
    }
    target->UnlockRect();
  }
  // Draws with `draw` three times on `target`, each from the pixels
  // `start` (rows packed): pixel by pixel, by chunks in the baseline copy
  // and by chunks in the AVX2 copy; keeps the three pictures (rows packed)
  // in `results` and leaves the roads as they are by default. A fourth
  // draw, by chunks in the SSE4.1 copy, must give the baseline copy's.
  // Whether DrawOnTheGenericRoads's chunk copies (the baseline one, then
  // the AVX2 one) drew the pixel road's bytes; the failure names each that
  // did not.
  static ::testing::AssertionResult ChunkCopiesMatch(const std::vector<std::uint8_t> (&results)[3]) {
    const bool baseline = results[1] == results[0], avx2 = results[2] == results[0];
    if (baseline && avx2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (baseline ? "" : avx2 ? "the baseline chunks" : "the baseline and ")
                                         << (avx2 ? "" : "the AVX2 chunks") << " differ from the pixel road";
  }
  template <class Draw>
  void DrawOnTheGenericRoads(IDirect3DSurface9* target, UINT w, UINT h, UINT bpp,
                             const std::vector<std::uint8_t>& start, Draw draw, std::vector<std::uint8_t> (&results)[3]) {
    for (int pass = 0; pass < 3; ++pass) {
      platform::testing::SetD3D9FastPaths(false);
      platform::testing::SetD3D9GenericByChunks(pass != 0);
      platform::testing::SetD3D9GenericChunksWide(pass == 2);
      ASSERT_NO_FATAL_FAILURE(FillSurface(target, w, h, bpp, start));
      ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
      draw();
      if (::testing::Test::HasFatalFailure()) break;
      results[pass].clear();
      ASSERT_NO_FATAL_FAILURE(ReadSurface(target, w, h, bpp, results[pass]));
    }
    // The SSE4.1 copy (AVX2 off, the wider copies on) against the baseline one.
    std::vector<std::uint8_t> sse41;
    if (!::testing::Test::HasFatalFailure()) {
      platform::testing::SetD3D9GenericByChunks(true);
      platform::testing::SetD3D9GenericChunksWide(true);
      platform::testing::SetD3D9Avx2(false);
      ASSERT_NO_FATAL_FAILURE(FillSurface(target, w, h, bpp, start));
      draw();
      platform::testing::SetD3D9Avx2(true);
      ASSERT_NO_FATAL_FAILURE(ReadSurface(target, w, h, bpp, sse41));
      EXPECT_EQ(sse41, results[1]) << "the SSE4.1 chunks differ from the baseline ones";
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9GenericByChunks(true);
    platform::testing::SetD3D9GenericChunksWide(true);
  }

  // Draws with `draw` on the back buffer once on every road, each from the
  // pixels `start`: the specialised spans with AVX2 and their texels by
  // chunks in the AVX2 copy (the roads by default on such a processor), the
  // specialised spans without AVX2 and their texels by chunks in the
  // baseline copy, the chunks in the AVX2 and the baseline copy, the
  // specialised spans without AVX2 whose texels come by chunks in the SSE4.1
  // copy, and last the generic span pixel by pixel;
  // keeps the pictures in `results` in that order and leaves the roads as
  // they are by default.
  static constexpr int kEveryRoad = 6;
  static constexpr const char* kRoadNames[kEveryRoad - 1] = {
      "specialised, AVX2", "specialised, baseline", "chunks, AVX2", "chunks, baseline", "specialised, SSE4.1"};
  template <class Draw>
  void DrawOnEveryRoad(const std::vector<std::uint8_t>& start, Draw draw,
                       std::vector<std::uint8_t> (&results)[kEveryRoad]) {
    for (int road = 0; road < kEveryRoad; ++road) {
      platform::testing::SetD3D9FastPaths(road < 2 || road == 4);
      platform::testing::SetD3D9Avx2(road == 0 || road == 2);
      platform::testing::SetD3D9GenericChunksWide(road == 0 || road == 2 || road == 4);
      platform::testing::SetD3D9GenericByChunks(road < 5);
      FillTarget(start);
      draw();
      results[road] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    platform::testing::SetD3D9GenericByChunks(true);
  }

  // A receding row of `len` pixels from column x of row `row`: two white
  // triangles, rhw rl at its left and rr at its right, u0..u1 across and
  // v0..v1 down.
  static void AppendRecedingRow(std::vector<TLVertex>& strips, int x, int len, int row, float rl, float rr, float u0,
                                float u1, float v0, float v1) {
    const float x0 = static_cast<float>(x) - 0.5f, x1 = x0 + static_cast<float>(len);
    const float y0 = static_cast<float>(row) - 0.5f, y1 = y0 + 1.0f;
    const D3DCOLOR colour = 0xffffffffu;
    const TLVertex q[6] = {{x0, y0, 0.3f, rl, colour, u0, v0}, {x1, y0, 0.3f, rr, colour, u1, v0},
                           {x0, y1, 0.3f, rl, colour, u0, v1}, {x1, y0, 0.3f, rr, colour, u1, v0},
                           {x1, y1, 0.3f, rr, colour, u1, v1}, {x0, y1, 0.3f, rl, colour, u0, v1}};
    strips.insert(strips.end(), q, q + 6);
  }
  // `strips` drawn from `chain` bilinear with a linear mip filter,
  // addressed addrU / addrV, over the same random target on every road.
  void DrawTwoLevelRowsOnEveryRoad(IDirect3DTexture9* chain, DWORD addrU, DWORD addrV,
                                   const std::vector<TLVertex>& strips, std::mt19937& rng,
                                   std::vector<std::uint8_t> (&results)[kEveryRoad]) {
    const std::vector<std::uint8_t> target = RandomTarget(rng);
    DrawOnEveryRoad(target, [&] {
      QuadStates st;
      st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
      st.filter = D3DTEXF_LINEAR, st.address = addrU;
      SetQuadStates(chain, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(strips.size() / 3), strips.data(),
                              sizeof(TLVertex));
    }, results);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTexture(0, nullptr);
  }

  void SetQuadStates(IDirect3DTexture9* t, const QuadStates& s) {
    device->SetTexture(0, t);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, s.blend);
    device->SetRenderState(D3DRS_SRCBLEND, s.src);
    device->SetRenderState(D3DRS_DESTBLEND, s.dst);
    device->SetRenderState(D3DRS_BLENDOP, s.op);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, s.alphaTest);
    device->SetRenderState(D3DRS_ALPHAFUNC, s.alphaFunc);
    device->SetRenderState(D3DRS_ALPHAREF, s.alphaRef);
    device->SetTextureStageState(0, D3DTSS_COLOROP, s.colorOp);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, s.alphaOp);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, s.address);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, s.address);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, s.filter);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, s.filter);
    device->SetFVF(kTLFvf);
  }

  // Ends a draw onto the texture level `surface`: unbinds the texture, puts
  // `backBuffer` back as the target and appends the w x h pixels drawn, read
  // through the system-memory surface `back`, to `out`.
  void TakeDrawn(IDirect3DSurface9* surface, IDirect3DSurface9* back, IDirect3DSurface9* backBuffer, UINT w, UINT h,
                 std::vector<std::uint32_t>* out) {
    device->SetTexture(0, nullptr);
    ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(surface, back), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (UINT y = 0; y < h; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch);
      out->insert(out->end(), row, row + w);
    }
    back->UnlockRect();
  }

  // Bytes for the whole target, random (the alpha bytes of X8R8G8B8
  // included), and the back buffer set to them.
  static std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
  }
  static std::vector<std::uint8_t> RandomTarget(std::mt19937& rng) {
    return RandomBytes(rng, static_cast<std::size_t>(kWidth) * kHeight * 4);
  }
  void FillTarget(const std::vector<std::uint8_t>& bytes) {
    IDirect3DSurface9* bb = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(bb->LockRect(&lr, nullptr, 0), D3D_OK);
    const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
    for (UINT y = 0; y < kHeight; ++y)
      std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, bytes.data() + y * kWidth * 4, kWidth * bpp);
    bb->UnlockRect();
    bb->Release();
  }

  // An upright quad's corners, and the ways of drawing it: a triangle list,
  // a strip or a fan, the triangles meeting on the diagonal right top - left
  // bottom or (otherDiagonal) on left top - right bottom.
  struct Quad {
    TLVertex tl, tr, bl, br;
  };
  enum QuadKind { kList, kStrip, kFan };
  static std::array<TLVertex, 6> ListOf(const Quad& q, bool otherDiagonal) {
    if (otherDiagonal) return {q.tl, q.tr, q.br, q.tl, q.br, q.bl};
    return {q.tl, q.tr, q.bl, q.br, q.bl, q.tr};
  }
  void DrawQuad(const Quad& q, int kind, bool otherDiagonal) {
    const int o = otherDiagonal ? 1 : 0;
    const TLVertex strips[2][4] = {{q.tl, q.tr, q.bl, q.br}, {q.tr, q.tl, q.br, q.bl}};
    const TLVertex fans[2][4] = {{q.tr, q.tl, q.bl, q.br}, {q.tl, q.tr, q.br, q.bl}};
    if (kind == kList) {
      const std::array<TLVertex, 6> l = ListOf(q, otherDiagonal);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, l.data(), sizeof(TLVertex));
    } else if (kind == kStrip) {
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strips[o], sizeof(TLVertex));
    } else {
      device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, fans[o], sizeof(TLVertex));
    }
  }
};
INSTANTIATE_TEST_SUITE_P(Targets, SpanTest,
                         ::testing::Values(D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5));

TEST_P(SpanTest, FastSpansMatchTheGenericSpan) {
  std::vector<std::uint32_t> tex(16 * 16);
  std::mt19937 rng(11);
  for (auto& t : tex) t = rng();
  IDirect3DTexture9* t = MakeTexture(16, 16, tex);
  struct Setup {
    DWORD src, dst, colorOp, addr;
    bool gouraud, alphaTest;
    DWORD filter;
    DWORD op = D3DBLENDOP_ADD;
  } setups[] = {
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, D3DTADDRESS_CLAMP, false, false, D3DTEXF_POINT},
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, D3DTADDRESS_WRAP, true, false, D3DTEXF_POINT},
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_SELECTARG1, D3DTADDRESS_CLAMP, false, true, D3DTEXF_POINT},
      {D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, D3DTADDRESS_WRAP, true, true, D3DTEXF_POINT},
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, D3DTADDRESS_CLAMP, false, true, D3DTEXF_LINEAR},
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_MODULATE, D3DTADDRESS_WRAP, true, false, D3DTEXF_LINEAR},
      // The sprite blends: added, subtracted, multiplied, inverting.
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DTOP_MODULATE, D3DTADDRESS_WRAP, false, false, D3DTEXF_POINT},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DTOP_MODULATE, D3DTADDRESS_CLAMP, true, true, D3DTEXF_POINT},
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_MODULATE, D3DTADDRESS_CLAMP, false, true, D3DTEXF_POINT,
       D3DBLENDOP_REVSUBTRACT},
      {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_MODULATE, D3DTADDRESS_WRAP, true, false, D3DTEXF_LINEAR,
       D3DBLENDOP_REVSUBTRACT},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DTOP_MODULATE, D3DTADDRESS_WRAP, false, false, D3DTEXF_POINT,
       D3DBLENDOP_REVSUBTRACT},
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DTOP_MODULATE, D3DTADDRESS_CLAMP, false, true, D3DTEXF_POINT},
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DTOP_SELECTARG1, D3DTADDRESS_WRAP, true, false, D3DTEXF_POINT},
      {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DTOP_MODULATE, D3DTADDRESS_WRAP, false, false, D3DTEXF_POINT},
      {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DTOP_MODULATE, D3DTADDRESS_CLAMP, true, true, D3DTEXF_LINEAR},
  };
  for (const Setup& s : setups) {
    std::vector<std::uint8_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      platform::testing::SetD3D9FastPaths(pass == 0);
      ClearTo(0xff305070);
      device->SetTexture(0, t);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SRCBLEND, s.src);
      device->SetRenderState(D3DRS_DESTBLEND, s.dst);
      device->SetRenderState(D3DRS_BLENDOP, s.op);
      device->SetRenderState(D3DRS_ALPHATESTENABLE, s.alphaTest);
      device->SetRenderState(D3DRS_ALPHAREF, 0x70);
      device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
      device->SetTextureStageState(0, D3DTSS_COLOROP, s.colorOp);
      device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      device->SetSamplerState(0, D3DSAMP_ADDRESSU, s.addr);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, s.addr);
      device->SetSamplerState(0, D3DSAMP_MAGFILTER, s.filter);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, s.filter);
      device->SetFVF(kTLFvf);
      std::mt19937 geo(3);
      std::uniform_real_distribution<float> pos(-8.0f, 70.0f), uv(-0.7f, 1.8f);
      for (int q = 0; q < 40; ++q) {
        TLVertex v[3];
        for (auto& p : v) {
          D3DCOLOR c = s.gouraud ? (geo() | 0x20000000u) : 0xC0E08040u;
          p = {pos(geo), pos(geo), 0, 1, c, uv(geo), uv(geo)};
        }
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex));
      }
      results[pass] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    ASSERT_EQ(results[0], results[1]) << "blend " << s.src << "/" << s.dst << " op " << s.op;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

TEST_P(SpanTest, ConstantColourSpansMatchTheGenericSpan) {
  struct Setup {
    BOOL blend;
    DWORD src, dst, colorOp;
  } setups[] = {
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_SELECTARG1},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_SELECTARG1},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_MODULATE},
  };
  for (const Setup& s : setups) {
    std::vector<std::uint8_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      platform::testing::SetD3D9FastPaths(pass == 0);
      ClearTo(0xff203040);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, s.blend);
      device->SetRenderState(D3DRS_SRCBLEND, s.src);
      device->SetRenderState(D3DRS_DESTBLEND, s.dst);
      device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
      device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
      device->SetRenderState(D3DRS_ALPHAREF, 0x10);
      device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xc0a08060);
      device->SetTexture(0, nullptr);
      device->SetTextureStageState(0, D3DTSS_COLOROP, s.colorOp);
      device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
      device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
      device->SetFVF(kColorFvf);
      std::mt19937 geo(9);
      std::uniform_real_distribution<float> pos(-8.0f, 70.0f);
      for (int q = 0; q < 40; ++q) {
        ColorVertex v[3];
        for (auto& p : v) p = {pos(geo), pos(geo), 0, 1, static_cast<D3DCOLOR>(geo())};
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ColorVertex));
      }
      results[pass] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    ASSERT_EQ(results[0], results[1]) << "blend " << s.src << "/" << s.dst;
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Random states and quads the specialised spans take (every blend kind,
// MODULATE / 2X / 4X or the texel alone, point and linear filtering, white,
// coloured and Gouraud diffuse, alpha test, clamping and wrapping, textures
// with and without alpha), drawn once with them and once through the
// generic span: whole pixels must match. The quads are one-to-one (texel
// centres on pixel centres, the case read row by row), a hair off one to
// one, scaled, and free triangles, under random viewports.
TEST_P(SpanTest, RandomStatesAndQuadsMatchTheGenericSpan) {
  std::mt19937 rng(20261215);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  struct BlendKind {
    BOOL on;
    DWORD src, dst, op;
  };
  const BlendKind blends[] = {
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
  };
  const DWORD colorOps[] = {D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_MODULATE4X, D3DTOP_SELECTARG1};
  const DWORD alphaOps[] = {D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_SELECTARG1};
  const DWORD funcs[] = {D3DCMP_NEVER, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_LESSEQUAL, D3DCMP_GREATER, D3DCMP_NOTEQUAL,
                         D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
  const UINT sizes[][2] = {{16, 16}, {32, 8}, {8, 32}, {4, 4}, {12, 20}, {64, 64}};
  for (int round = 0; round < 48; ++round) {
    const UINT tw = sizes[pick(6)][0], th = sizes[pick(6)][1];
    std::vector<std::uint32_t> texels(tw * th);
    // Runs of clear, solid and partly clear texels, so that the four-pixel
    // short cuts of the blends are met too.
    for (std::size_t i = 0; i < texels.size(); ++i) {
      std::uint32_t a = (i / 5) % 3 == 0 ? 0u : ((i / 5) % 3 == 1 ? 255u : rng() & 255u);
      texels[i] = (a << 24) | (rng() & 0xffffffu);
    }
    IDirect3DTexture9* t = MakeTexture(tw, th, texels, pick(4) == 0 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8);
    const BlendKind& b = blends[pick(10)];
    const DWORD colorOp = colorOps[pick(4)], alphaOp = alphaOps[pick(3)];
    const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD addr = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    const BOOL alphaTest = pick(3) == 0;
    const DWORD func = funcs[pick(8)], ref = rng() & 255;
    const int diffuseKind = pick(3);  // white, one colour, per vertex
    const D3DCOLOR flat = static_cast<D3DCOLOR>(rng());
    D3DVIEWPORT9 vp{static_cast<DWORD>(pick(20)), static_cast<DWORD>(pick(16)), 0, 0, 0, 1};
    vp.Width = 1 + static_cast<DWORD>(pick(static_cast<int>(kWidth - vp.X)));
    vp.Height = 1 + static_cast<DWORD>(pick(static_cast<int>(kHeight - vp.Y)));
    if (pick(3) == 0) vp = {0, 0, kWidth, kHeight, 0, 1};
    // The quads: corners, texture rectangle and shape.
    struct Quad {
      float x0, y0, x1, y1, u0, v0, u1, v1;
      bool triangle;
      float tx, ty;  // third corner of a free triangle
    };
    std::vector<Quad> quads;
    std::uniform_real_distribution<float> coord(-10.0f, 74.0f), tc(-1.5f, 2.5f);
    for (int q = 0; q < 12; ++q) {
      Quad d{};
      const int shape = pick(4);
      if (shape <= 1) {
        // One to one: a pixel per texel, texel centres on pixel centres;
        // the second shape a hair off it.
        const int w = 1 + pick(40), h = 1 + pick(30);
        const float x = static_cast<float>(pick(70) - 6) - 0.5f, y = static_cast<float>(pick(54) - 6) - 0.5f;
        const float u = static_cast<float>(pick(static_cast<int>(tw) * 2) - static_cast<int>(tw) / 2) / tw;
        const float v = static_cast<float>(pick(static_cast<int>(th) * 2) - static_cast<int>(th) / 2) / th;
        const float hair = shape == 1 ? 1.0f + (static_cast<float>(pick(9)) - 4.0f) / 4096.0f : 1.0f;
        d = {x, y, x + w, y + h, u, v, u + w * hair / tw, v + h / static_cast<float>(th), false, 0, 0};
      } else if (shape == 2) {
        d = {coord(rng), coord(rng), coord(rng), coord(rng), tc(rng), tc(rng), tc(rng), tc(rng), false, 0, 0};
      } else {
        d = {coord(rng), coord(rng), coord(rng), coord(rng), tc(rng), tc(rng), tc(rng), tc(rng), true, coord(rng),
             coord(rng)};
      }
      quads.push_back(d);
    }
    std::vector<D3DCOLOR> colours(quads.size() * 4);
    for (auto& c : colours) c = diffuseKind == 0 ? 0xffffffffu : (diffuseKind == 1 ? flat : static_cast<D3DCOLOR>(rng()));

    std::vector<std::uint8_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      platform::testing::SetD3D9FastPaths(pass == 0);
      D3DVIEWPORT9 full{0, 0, kWidth, kHeight, 0, 1};
      ASSERT_EQ(device->SetViewport(&full), D3D_OK);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80305070, 1.0f, 0), D3D_OK);
      ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
      SetQuadStates(t, {b.on, b.src, b.dst, b.op, alphaTest, func, ref, colorOp, alphaOp, filter, addr});
      for (std::size_t q = 0; q < quads.size(); ++q) {
        const Quad& d = quads[q];
        const D3DCOLOR* c = &colours[q * 4];
        if (d.triangle) {
          TLVertex v[3] = {{d.x0, d.y0, 0, 1, c[0], d.u0, d.v0}, {d.x1, d.y1, 0, 1, c[1], d.u1, d.v0},
                           {d.tx, d.ty, 0, 1, c[2], d.u0, d.v1}};
          device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex));
        } else {
          TLVertex v[4] = {{d.x0, d.y0, 0, 1, c[0], d.u0, d.v0}, {d.x1, d.y0, 0, 1, c[1], d.u1, d.v0},
                           {d.x0, d.y1, 0, 1, c[2], d.u0, d.v1}, {d.x1, d.y1, 0, 1, c[3], d.u1, d.v1}};
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
        }
      }
      device->SetViewport(&full);
      results[pass] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    device->SetTexture(0, nullptr);
    t->Release();
    ASSERT_EQ(results[0], results[1]) << "round " << round << ": blend " << b.src << "/" << b.dst << " op " << b.op
                                      << " colour op " << colorOp << " alpha op " << alphaOp << " filter " << filter
                                      << " address " << addr << " alpha test " << alphaTest << " diffuse "
                                      << diffuseKind;
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Quads drawn texel for pixel (and a hair off it, or off the texel centres)
// as triangle lists, strips and fans, beside pairs of triangles that only
// look like one: opaque copies, blends by the texels' alpha and by one
// constant diffuse alpha, point and linear filtering, over a target holding
// random bytes (X8R8G8B8 alpha bytes included). With the specialised spans
// (rectangles drawn whole, the one-to-one rows) and without, the bytes must
// match.
TEST_P(SpanTest, QuadsDrawnAsRectanglesMatchTheGenericSpan) {
  std::mt19937 rng(31);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  struct Case {
    BOOL blend;
    DWORD colorOp;
    D3DCOLOR diffuse;  // 0: random per quad
    D3DFORMAT texture;
  };
  const Case cases[] = {
      {FALSE, D3DTOP_MODULATE, 0xffffffff, D3DFMT_X8R8G8B8},   // opaque copy, alpha forced
      {FALSE, D3DTOP_SELECTARG1, 0x40ffffff, D3DFMT_A8R8G8B8}, // opaque copy of alpha texels
      {TRUE, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8},    // the texels' own alpha
      {TRUE, D3DTOP_SELECTARG1, 0xffffffff, D3DFMT_X8R8G8B8},  // opaque texels blended
      {TRUE, D3DTOP_MODULATE, 0x80ffffff, D3DFMT_X8R8G8B8},    // one constant alpha
      {TRUE, D3DTOP_SELECTARG1, 0x01ffffff, D3DFMT_X8R8G8B8},
      {TRUE, D3DTOP_MODULATE, 0x80ffffff, D3DFMT_A8R8G8B8},    // texel alpha times a constant
      {TRUE, D3DTOP_MODULATE, 0, D3DFMT_X8R8G8B8},
  };
  const UINT sizes[][2] = {{16, 16}, {32, 8}, {12, 20}, {64, 32}};
  for (const Case& c : cases) {
    for (int round = 0; round < 6; ++round) {
      const UINT tw = sizes[pick(4)][0], th = sizes[pick(4)][1];
      std::vector<std::uint32_t> texels(tw * th);
      for (std::size_t i = 0; i < texels.size(); ++i) {
        std::uint32_t a = (i / 6) % 3 == 0 ? 0u : ((i / 6) % 3 == 1 ? 255u : rng() & 255u);
        texels[i] = (a << 24) | (rng() & 0xffffffu);
      }
      IDirect3DTexture9* t = MakeTexture(tw, th, texels, c.texture);
      const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      const DWORD addr = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
      D3DVIEWPORT9 vp{static_cast<DWORD>(pick(12)), static_cast<DWORD>(pick(10)), 0, 0, 0, 1};
      vp.Width = 1 + static_cast<DWORD>(pick(static_cast<int>(kWidth - vp.X)));
      vp.Height = 1 + static_cast<DWORD>(pick(static_cast<int>(kHeight - vp.Y)));
      if (pick(2) == 0) vp = {0, 0, kWidth, kHeight, 0, 1};
      // Corners (left top, right top, left bottom, right bottom), the
      // diagonal the triangles share, and how they are drawn.
      struct Drawn {
        Quad q;
        bool otherDiagonal;
        int pairing;  // two triangles that make no rectangle: see below
        int kind;
        bool shifted;  // list only: the second triangle's texels a column on
      };
      std::vector<Drawn> quads;
      for (int q = 0; q < 14; ++q) {
        const int w = 1 + pick(40), h = 1 + pick(30);
        float x = static_cast<float>(pick(70) - 6) - 0.5f, y = static_cast<float>(pick(54) - 6) - 0.5f;
        const int shape = pick(7);
        if (shape == 1) x += 0.25f, y += 0.5f;  // off the texel centres
        const float u = static_cast<float>(pick(static_cast<int>(tw))) / tw;
        const float v = static_cast<float>(pick(static_cast<int>(th))) / th;
        const float hair = shape == 2 ? 1.0f + 1.0f / 4096.0f : 1.0f;
        const float u1 = u + w * hair / tw, v1 = v + static_cast<float>(h) / th;
        const D3DCOLOR d = c.diffuse ? c.diffuse : static_cast<D3DCOLOR>(rng());
        Drawn qd{{{x, y, 0, 1, d, u, v}, {x + w, y, 0, 1, d, u1, v}, {x, y + h, 0, 1, d, u, v1},
                  {x + w, y + h, 0, 1, d, u1, v1}},
                 pick(2) == 0, shape == 5 ? 1 + pick(5) : 0, shape == 6 ? kList : pick(3), shape == 6};
        if (shape == 3) qd.q.br.u += 0.5f / tw;  // the two halves sample differently
        if (shape == 4) qd.q.br.color ^= 0x00102030u;
        quads.push_back(qd);
      }
      const std::vector<std::uint8_t> start = RandomTarget(rng);
      std::vector<std::uint8_t> results[2];
      for (int pass = 0; pass < 2; ++pass) {
        platform::testing::SetD3D9FastPaths(pass == 0);
        FillTarget(start);
        ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        QuadStates states;
        states.blend = c.blend, states.src = D3DBLEND_SRCALPHA, states.dst = D3DBLEND_INVSRCALPHA;
        states.colorOp = c.colorOp, states.filter = filter, states.address = addr;
        SetQuadStates(t, states);
        for (const Drawn& d : quads) {
          const Quad& q = d.q;
          if (d.pairing) {
            // Triangles on the rectangle's corners that do not cover it once:
            // both over the same half, halves on crossing diagonals, a
            // triangle with two vertices on one corner beside a half, and a
            // half with a corner 1/128 pixel in across or down. In odd
            // rounds the first vertex 1/4096 pixel off (the same snapped
            // corner, given as another float); in rounds 2 and 3 the edges
            // through pixel centres.
            TLVertex across = q.bl, down = q.tr;
            across.x += 1.0f / 128, down.y += 1.0f / 128;
            TLVertex pairs[5][6] = {{q.tl, q.tr, q.bl, q.tl, q.tr, q.bl},
                                    {q.tr, q.bl, q.br, q.tl, q.bl, q.br},
                                    {q.tl, q.br, q.br, q.tl, q.tr, q.br},
                                    {q.tl, q.tr, q.bl, q.br, across, q.tr},
                                    {q.tl, q.tr, q.bl, q.br, q.bl, down}};
            if (round % 2) pairs[d.pairing - 1][0].x += 1.0f / 4096;
            if (round / 2 == 1)
              for (TLVertex& v : pairs[d.pairing - 1]) v.x += 0.5f, v.y += 0.5f;
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, pairs[d.pairing - 1], sizeof(TLVertex));
          } else if (d.shifted) {
            std::array<TLVertex, 6> l = ListOf(q, d.otherDiagonal);
            for (int k = 3; k < 6; ++k) l[k].u += 1.0f / tw;
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, l.data(), sizeof(TLVertex));
          } else {
            DrawQuad(q, d.kind, d.otherDiagonal);
          }
        }
        D3DVIEWPORT9 full{0, 0, kWidth, kHeight, 0, 1};
        device->SetViewport(&full);
        results[pass] = ReadBackBytes();
      }
      platform::testing::SetD3D9FastPaths(true);
      device->SetTexture(0, nullptr);
      t->Release();
      ASSERT_EQ(results[0], results[1]) << "blend " << c.blend << " colour op " << c.colorOp << " diffuse " << std::hex
                                        << c.diffuse << std::dec << " texture " << c.texture << " filter " << filter
                                        << " address " << addr << " round " << round;
    }
  }
}


// Quads mapping texels one to one onto pixels are recognised from their
// vertices and drawn without the triangles' set-up: the bytes must be the
// general rasteriser's for every such quad (texel rows inside and outside
// the texture, wrapped or clamped, textures whose one-texel step is not
// exact in fixed point, coordinates far from 0), and the quads that only
// look like one (shifted to the edge of the filter's margin, corners off
// the 1/256 pixel grid, depth, rhw or colour differing at a corner, steps a
// hair off, a level of detail biased to the next mip level, quads shrunk by
// less than a texel whose corners still read one texel cell, which the
// set-up minifies or takes to the next mip level) must come out
// as the general rasteriser draws them too, under the cases' blends and
// alpha tests (colour keys: copies where the texel's alpha passes), with
// the minifying filter the magnifying one or the other. Each
// quad is drawn alone as a list, strip or fan, and then all of them in one
// triangle list (read straight from the vertices two triangles at a time),
// from memory, from a vertex buffer that may end before the last vertices,
// or without colours, with a lone triangle last, some quads wound the other
// way under each cull mode and one far off the screen.
TEST_P(SpanTest, OneToOneQuadsMatchTheGenericSpan) {
  std::mt19937 rng(3101);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  struct Case {
    BOOL blend;
    DWORD src, dst;
    DWORD colorOp;
    D3DCOLOR diffuse;
    D3DFORMAT texture;
    BOOL alphaTest;
    DWORD alphaFunc = D3DCMP_GREATER, alphaRef = 0x40;
  };
  const Case cases[] = {
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_X8R8G8B8, FALSE},  // copy
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_SELECTARG1, 0xffffffff, D3DFMT_A8R8G8B8, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, 0x80ffffff, D3DFMT_X8R8G8B8, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, 0x80ff8040, D3DFMT_A8R8G8B8, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE2X, 0xc0806040, D3DFMT_X8R8G8B8, FALSE},
      // Copies where the alpha test passes (colour keys), under each test.
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_GREATER, 0x10},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_SELECTARG1, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_LESSEQUAL,
       0x80},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_EQUAL, 0},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_NOTEQUAL, 0xff},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_LESS, 0x80},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_GREATEREQUAL,
       0xc0},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_X8R8G8B8, TRUE, D3DCMP_GREATEREQUAL,
       0xff},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_X8R8G8B8, TRUE, D3DCMP_LESS, 0x80},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0xffffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_NEVER, 0},
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, 0x7fffffff, D3DFMT_A8R8G8B8, TRUE, D3DCMP_GREATER, 0x10},
  };
  const UINT sizes[][2] = {{16, 16}, {12, 20}, {64, 32}, {100, 60}, {32, 64}};
  for (const Case& c : cases) {
    for (int round = 0; round < 12; ++round) {
      const UINT tw = sizes[pick(5)][0], th = sizes[pick(5)][1];
      // Two levels; the second differs, so that a quad minified to it shows.
      IDirect3DTexture9* t = nullptr;
      ASSERT_EQ(device->CreateTexture(tw, th, 2, 0, c.texture, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
      for (UINT level = 0; level < 2; ++level) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
        const UINT lw = level ? tw / 2 : tw, lh = level ? th / 2 : th;
        for (UINT y = 0; y < lh; ++y)
          for (UINT x = 0; x < lw; ++x) {
            const std::size_t i = y * lw + x;
            // Runs of ten clear, solid and partly clear texels: whole
            // groups of four and of eight for the blends' short cuts.
            const std::uint32_t a = (i / 10) % 3 == 0 ? 0u : ((i / 10) % 3 == 1 ? 255u : rng() & 255u);
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                (a << 24) | (rng() & 0xffffffu);
          }
        t->UnlockRect(level);
      }
      const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      const DWORD minFilter = pick(3) ? filter : (filter == D3DTEXF_LINEAR ? D3DTEXF_POINT : D3DTEXF_LINEAR);
      const DWORD addr = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
      const DWORD mip = pick(2) ? D3DTEXF_POINT : D3DTEXF_NONE;
      const float biases[] = {0.0f, -1.0f, 0.5f};
      const float bias = biases[pick(3)];
      D3DVIEWPORT9 vp{static_cast<DWORD>(pick(12)), static_cast<DWORD>(pick(10)), 0, 0, 0, 1};
      vp.Width = 1 + static_cast<DWORD>(pick(static_cast<int>(kWidth - vp.X)));
      vp.Height = 1 + static_cast<DWORD>(pick(static_cast<int>(kHeight - vp.Y)));
      if (pick(2) == 0) vp = {0, 0, kWidth, kHeight, 0, 1};
      struct Drawn {
        Quad q;
        int kind;
        bool otherDiagonal;
      };
      std::vector<Drawn> quads;
      for (int q = 0; q < 16; ++q) {
        int w = 1 + pick(64), h = 1 + pick(48);
        float x = static_cast<float>(pick(72) - 8) - 0.5f, y = static_cast<float>(pick(56) - 8) - 0.5f;
        // Texel offsets inside the texture (the whole quad reading inside
        // it for shapes 0 and 8), or anywhere from two textures before it
        // to three after (wrapped or clamped).
        const int shape = pick(10);
        int iu = pick(static_cast<int>(tw)), iv = pick(static_cast<int>(th));
        if (shape == 0 || shape == 8) {
          w = 1 + pick(std::min(64, static_cast<int>(tw) - iu));
          h = 1 + pick(std::min(48, static_cast<int>(th) - iv));
        }
        if (shape == 1) iu = pick(5 * static_cast<int>(tw)) - 2 * static_cast<int>(tw), iv = pick(5 * static_cast<int>(th)) - 2 * static_cast<int>(th);
        float u = static_cast<float>(iu) / tw, v = static_cast<float>(iv) / th;
        float stepU = static_cast<float>(w) / tw, stepV = static_cast<float>(h) / th;
        if (shape == 2) x += 0.5f, y += 0.5f;  // corners on pixel centres: texel edges
        if (shape == 3) {
          // At the filter's margin: 1/512 texel either way, a hair inside or outside it.
          const float edge[] = {1.0f / 512 - 1.0f / 8192, 1.0f / 512 + 1.0f / 8192, -1.0f / 512 + 1.0f / 8192,
                                -1.0f / 512 - 1.0f / 8192, 1.0f / 512, -1.0f / 512};
          u += edge[pick(6)] / tw;
        }
        if (shape == 4) x += 1.0f / 1024;  // off the 1/256 pixel grid
        if (shape == 6) stepU *= 1.0f + 1.0f / 65536;  // a hair off one texel a pixel
        if (shape == 7) u += 1000.0f, v -= 500.0f;
        if (shape == 9) {
          // Shrunk by a tenth to nine tenths of a texel across, and maybe
          // down (8 x 33 pixels reading 8.32 x 33 texels, 2 x 2 reading
          // 2.9 x 2.9), the corners' offsets starting 0.05 into a texel.
          w = 1 + pick(8), h = 1 + pick(33);
          const float moreU = static_cast<float>(1 + pick(9)) / 10;
          const float moreV = pick(2) ? 0.0f : static_cast<float>(1 + pick(9)) / 10;
          u -= 0.45f / tw;
          if (moreV > 0) v -= 0.45f / th;
          stepU = (static_cast<float>(w) + moreU) / tw, stepV = (static_cast<float>(h) + moreV) / th;
        }
        const D3DCOLOR d = c.diffuse;
        Drawn qd{{{x, y, 0.25f, 1, d, u, v},
                  {x + w, y, 0.25f, 1, d, u + stepU, v},
                  {x, y + h, 0.25f, 1, d, u, v + stepV},
                  {x + w, y + h, 0.25f, 1, d, u + stepU, v + stepV}},
                 pick(3), pick(2) == 0};
        if (shape == 5) {
          // One corner differs in depth, rhw or colour.
          const int which = pick(3);
          if (which == 0) qd.q.br.z = 0.75f;
          else if (which == 1) qd.q.br.rhw = 0.5f;
          else qd.q.br.color ^= 0x00010203u;
        }
        quads.push_back(qd);
      }
      const std::vector<std::uint8_t> start = RandomTarget(rng);
      // The whole set as one list (rounds 6 on), with what only lists meet.
      const int batch = round < 6 ? 0 : 1 + round % 3;
      std::mt19937 batchRng(static_cast<unsigned>(round));
      const DWORD culls[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
      const DWORD cull = culls[batchRng() % 3];
      const UINT shortBy = batchRng() % 2 ? 0u : 1u + batchRng() % 8;
      std::vector<TLVertex> list;
      for (const Drawn& d : quads) {
        std::array<TLVertex, 6> l = ListOf(d.q, d.otherDiagonal);
        if (batchRng() % 4 == 0) std::swap(l[1], l[2]), std::swap(l[4], l[5]);
        if (&d == &quads[3])
          for (TLVertex& v : l) v.x += 20000.0f;
        list.insert(list.end(), l.begin(), l.end());
      }
      list.insert(list.end(), {quads[0].q.tl, quads[0].q.tr, quads[0].q.bl});
      std::vector<std::uint8_t> results[2];
      for (int pass = 0; pass < 2; ++pass) {
        platform::testing::SetD3D9FastPaths(pass == 0);
        FillTarget(start);
        ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        QuadStates states;
        states.blend = c.blend, states.src = c.src, states.dst = c.dst;
        states.alphaTest = c.alphaTest, states.alphaFunc = c.alphaFunc, states.alphaRef = c.alphaRef;
        states.colorOp = c.colorOp, states.filter = filter, states.address = addr;
        SetQuadStates(t, states);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
        DWORD biasBits;
        std::memcpy(&biasBits, &bias, 4);
        device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
        if (batch == 0) {
          for (const Drawn& d : quads) DrawQuad(d.q, d.kind, d.otherDiagonal);
        } else {
          device->SetRenderState(D3DRS_CULLMODE, cull);
          if (batch == 1) {
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(list.size() / 3), list.data(),
                                    sizeof(TLVertex));
          } else if (batch == 2) {
            // Five vertices before the list; the buffer may end inside it.
            const UINT count = static_cast<UINT>(list.size()) + 5 - shortBy;
            IDirect3DVertexBuffer9* vb = nullptr;
            ASSERT_EQ(device->CreateVertexBuffer(count * sizeof(TLVertex), 0, kTLFvf, D3DPOOL_MANAGED, &vb, nullptr),
                      D3D_OK);
            void* p = nullptr;
            ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
            std::vector<TLVertex> held(5, list.back());
            held.insert(held.end(), list.begin(), list.end());
            std::memcpy(p, held.data(), count * sizeof(TLVertex));
            vb->Unlock();
            device->SetStreamSource(0, vb, 0, sizeof(TLVertex));
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 5, static_cast<UINT>(list.size() / 3));
            device->SetStreamSource(0, nullptr, 0, 0);
            vb->Release();
          } else {
            struct Plain {
              float x, y, z, rhw, u, v;
            };
            std::vector<Plain> plain;
            for (const TLVertex& v : list) plain.push_back({v.x, v.y, v.z, v.rhw, v.u, v.v});
            device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(plain.size() / 3), plain.data(),
                                    sizeof(Plain));
          }
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        }
        D3DVIEWPORT9 full{0, 0, kWidth, kHeight, 0, 1};
        device->SetViewport(&full);
        results[pass] = ReadBackBytes();
      }
      platform::testing::SetD3D9FastPaths(true);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
      device->SetTexture(0, nullptr);
      t->Release();
      ASSERT_EQ(results[0], results[1]) << "blend " << c.blend << " " << c.src << "/" << c.dst << " colour op "
                                        << c.colorOp << " texture " << c.texture << " " << tw << "x" << th
                                        << " filter " << filter << "/" << minFilter << " address " << addr
                                        << " mip " << mip
                                        << " bias " << bias << " alpha test " << c.alphaTest << " "
                                        << c.alphaFunc << " " << c.alphaRef << " round " << round << " cull " << cull
                                        << " short by " << shortBy;
    }
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The source-alpha blend under every alpha test function and a low, middle
// and high reference: four opaque or four clear texels in a row take the
// blend's short cut only as the test lets alpha 255 or 0 through.
TEST_P(SpanTest, AlphaTestedBlendShortCutsMatchTheGenericSpan) {
  std::mt19937 rng(47);
  std::vector<std::uint32_t> texels(32 * 8);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const std::uint32_t a = (i / 4) % 3 == 0 ? 0u : ((i / 4) % 3 == 1 ? 255u : rng() & 255u);
    texels[i] = (a << 24) | (rng() & 0xffffffu);
  }
  IDirect3DTexture9* t = MakeTexture(32, 8, texels);
  const std::vector<std::uint8_t> start = RandomTarget(rng);
  const DWORD funcs[] = {D3DCMP_NEVER, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_LESSEQUAL, D3DCMP_GREATER, D3DCMP_NOTEQUAL,
                         D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
  for (DWORD func : funcs) {
    for (DWORD ref : {0u, 0x80u, 255u}) {
      std::vector<std::uint8_t> results[2];
      for (int pass = 0; pass < 2; ++pass) {
        platform::testing::SetD3D9FastPaths(pass == 0);
        FillTarget(start);
        device->SetTexture(0, t);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        device->SetRenderState(D3DRS_ALPHAFUNC, func);
        device->SetRenderState(D3DRS_ALPHAREF, ref);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        device->SetFVF(kTLFvf);
        // Texel for pixel, and scaled by 1.5 across.
        const D3DCOLOR c = 0xffffffff;
        const TLVertex one[4] = {{3.5f, 2.5f, 0, 1, c, 0, 0}, {35.5f, 2.5f, 0, 1, c, 1, 0},
                                 {3.5f, 10.5f, 0, 1, c, 0, 1}, {35.5f, 10.5f, 0, 1, c, 1, 1}};
        const TLVertex scaled[4] = {{4, 20, 0, 1, c, 0, 0}, {52, 20, 0, 1, c, 1, 0}, {4, 40, 0, 1, c, 0, 1},
                                    {52, 40, 0, 1, c, 1, 1}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, one, sizeof(TLVertex));
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, scaled, sizeof(TLVertex));
        results[pass] = ReadBackBytes();
      }
      platform::testing::SetD3D9FastPaths(true);
      ASSERT_EQ(results[0], results[1]) << "function " << func << " reference " << ref;
    }
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Pictures stretched or shrunk along the rows (one texture row a target row,
// point-sampled or filtered): columns stepped without wrapping or clamping
// when the whole span lies inside the texture, and wrapped or clamped one by
// one when it reaches past an edge. Steps of 1.6 (a 640-wide picture kept in a
// 1024-wide texture), 2.5, 0.37 and mirrored, spans ending on the last
// column and running past either edge, under each blend the engines use,
// alone and under Orvi's alpha test: the bytes equal the generic span's.
TEST_P(SpanTest, ScaledRowsMatchTheGenericSpan) {
  std::mt19937 rng(1606);
  struct BlendKind {
    BOOL on;
    DWORD src, dst, op;
  };
  const BlendKind blends[] = {
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
  };
  // Texture columns [u0, u1) over the quad's width, in texels.
  struct Span {
    float u0, u1;
  };
  const UINT sizes[][2] = {{100, 40}, {64, 32}};
  for (const auto& size : sizes) {
    const UINT tw = size[0], th = size[1];
    const float w = static_cast<float>(tw);
    const Span spans[] = {
        {0, 1.6f * 40},          // 40 pixels, 1.6 texels each
        {3.3f, 3.3f + 2.5f * 38}, // 2.5 texels a pixel
        {w - 0.37f * 50, w},     // 0.37 a pixel, ending on the last column
        {w - 1, w - 1 - 1.6f * 40},  // mirrored
        {-20, w + 20},           // past both edges
        {w - 30, w + 30},        // past the right edge only
    };
    std::vector<std::uint32_t> texels(tw * th);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint32_t a = (i / 7) % 3 == 0 ? 0u : ((i / 7) % 3 == 1 ? 255u : rng() & 255u);
      texels[i] = (a << 24) | (rng() & 0xffffffu);
    }
    IDirect3DTexture9* t = MakeTexture(tw, th, texels);
    for (const BlendKind& b : blends) {
      for (const BOOL alphaTest : {FALSE, TRUE}) {
        for (const DWORD addr : {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP}) {
         for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
          // Quads as Orvi draws them (a fan from the top left), rows 1.0667
          // texture rows apart, each 40 to 59 pixels wide.
          std::vector<TLVertex> quads;
          float y = -0.5f;
          for (const Span& s : spans) {
            const float x0 = -0.5f + static_cast<float>(rng() % 8), x1 = x0 + 40 + static_cast<float>(rng() % 20);
            const float v0 = static_cast<float>(rng() % 8) / th, v1 = v0 + 1.0667f * 7 / th;
            const D3DCOLOR c = rng() % 2 ? 0xffffffffu : 0xc0ff8040u;
            quads.insert(quads.end(), {{x0, y, 0, 1, c, s.u0 / w, v0}, {x1, y, 0, 1, c, s.u1 / w, v0},
                                       {x1, y + 7, 0, 1, c, s.u1 / w, v1}, {x0, y + 7, 0, 1, c, s.u0 / w, v1}});
            y += 8;
          }
          std::vector<std::uint8_t> results[2];
          for (int pass = 0; pass < 2; ++pass) {
            platform::testing::SetD3D9FastPaths(pass == 0);
            ClearTo(0x80305070);
            device->SetTexture(0, t);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, b.on);
            device->SetRenderState(D3DRS_SRCBLEND, b.src);
            device->SetRenderState(D3DRS_DESTBLEND, b.dst);
            device->SetRenderState(D3DRS_BLENDOP, b.op);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
            device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            device->SetRenderState(D3DRS_ALPHAREF, 0);
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            device->SetSamplerState(0, D3DSAMP_ADDRESSU, addr);
            device->SetSamplerState(0, D3DSAMP_ADDRESSV, addr);
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
            device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
            device->SetFVF(kTLFvf);
            for (std::size_t q = 0; q < quads.size(); q += 4)
              device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, &quads[q], sizeof(TLVertex));
            results[pass] = ReadBackBytes();
          }
          platform::testing::SetD3D9FastPaths(true);
          EXPECT_EQ(results[0], results[1]) << "texture " << tw << "x" << th << " blend " << b.src << "/" << b.dst
                                            << " op " << b.op << " alpha test " << alphaTest << " address " << addr
                                            << " filter " << filter;
         }
        }
      }
    }
    device->SetTexture(0, nullptr);
    t->Release();
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The generic span working by chunks of pixels against the same pipeline
// pixel by pixel, in random states no specialised span takes: one to three
// stages of every texture operation on arguments with the complement and
// alpha-replicate modifiers, results to the temp register, a stage reading a
// texture none is bound to, point and linear sampling with every address
// mode, every blend factor and operation (separate alpha blends too), the
// alpha test, table and vertex fog, specular, colour write masks, flat and
// Gouraud shading, depth and stencil, on random target bytes; spans of 1 to
// well over one chunk; affine triangles, then perspective ones. Whole
// pixels, depth and stencil included, must match.
TEST_P(SpanTest, GenericSpanByChunksMatchesPixelByPixel) {
  std::mt19937 rng(47061);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::uint32_t> texels(16 * 8);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* tex = MakeTexture(16, 8, texels);
  // Sizes that are no power of two wrap by a remainder, not by a mask.
  texels.resize(12 * 5);
  IDirect3DTexture9* odd = MakeTexture(12, 5, texels);
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds,
                                              nullptr),
            D3D_OK);
  const DWORD ops[] = {D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_MODULATE4X,
                       D3DTOP_ADD, D3DTOP_ADDSIGNED, D3DTOP_ADDSIGNED2X, D3DTOP_SUBTRACT, D3DTOP_ADDSMOOTH,
                       D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDTEXTUREALPHA, D3DTOP_BLENDFACTORALPHA,
                       D3DTOP_BLENDTEXTUREALPHAPM, D3DTOP_BLENDCURRENTALPHA, D3DTOP_PREMODULATE,
                       D3DTOP_MODULATEALPHA_ADDCOLOR, D3DTOP_MODULATECOLOR_ADDALPHA, D3DTOP_MODULATEINVALPHA_ADDCOLOR,
                       D3DTOP_MODULATEINVCOLOR_ADDALPHA, D3DTOP_DOTPRODUCT3, D3DTOP_MULTIPLYADD, D3DTOP_LERP};
  const DWORD args[] = {D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP,
                        D3DTA_CONSTANT};
  auto arg = [&] {
    DWORD a = args[pick(7)];
    if (pick(4) == 0) a |= D3DTA_COMPLEMENT;
    if (pick(4) == 0) a |= D3DTA_ALPHAREPLICATE;
    return a;
  };
  const DWORD factors[] = {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCALPHA,
                           D3DBLEND_INVSRCALPHA, D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLEND_DESTCOLOR,
                           D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT, D3DBLEND_BOTHSRCALPHA,
                           D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR};
  const DWORD blendOps[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN,
                            D3DBLENDOP_MAX};
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  for (int round = 0; round < 120; ++round) {
    // Corners with one rhw (affine; from round 60 on, an rhw each, up to
    // 1,000 times another: perspective), random depth, colours and
    // coordinates; some triangles wider than the target (which clips every
    // span to one chunk: SpansLongerThanAChunkMatchPixelByPixel draws
    // longer ones).
    std::vector<TLVertex> tris(3 * 6);
    for (auto& v : tris) {
      const float spread = pick(3) == 0 ? 200.0f : 70.0f;
      const float rhw = round < 60 ? 1.0f : std::pow(10.0f, static_cast<float>(pick(3001)) / 1000.0f - 1.5f);
      v = {static_cast<float>(rng() % 1000) / 1000.0f * spread - 10.0f, static_cast<float>(rng() % 60) - 6.0f,
           static_cast<float>(rng() % 1000) / 1000.0f, rhw, static_cast<D3DCOLOR>(rng()),
           static_cast<float>(pick(400)) / 100.0f - 1.5f, static_cast<float>(pick(400)) / 100.0f - 1.5f};
    }
    // The states, drawn by one seed for both passes.
    const unsigned seed = rng();
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    // Pixel by pixel, then by chunks in the baseline copy and in the AVX2
    // one (the baseline again where the processor has no AVX2).
    std::vector<std::uint8_t> results[3];
    for (int pass = 0; pass < 3; ++pass) {
      rng.seed(seed);
      platform::testing::SetD3D9FastPaths(false);
      platform::testing::SetD3D9GenericByChunks(pass != 0);
      platform::testing::SetD3D9GenericChunksWide(pass == 2);
      FillTarget(start);
      ASSERT_EQ(device->SetDepthStencilSurface(ds), D3D_OK);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 0x35), D3D_OK);
      device->SetTexture(0, pick(2) ? tex : odd);
      device->SetTexture(1, pick(3) == 0 ? nullptr : tex);
      device->SetTexture(2, pick(2) ? tex : odd);
      const int stages = 1 + pick(3);
      for (DWORD s = 0; s < 4; ++s) {
        const bool on = static_cast<int>(s) < stages;
        device->SetTextureStageState(s, D3DTSS_COLOROP, on ? ops[pick(23)] : D3DTOP_DISABLE);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, on ? (pick(6) == 0 ? D3DTOP_DISABLE : ops[pick(23)]) : D3DTOP_DISABLE);
        for (const D3DTEXTURESTAGESTATETYPE a : {D3DTSS_COLORARG0, D3DTSS_COLORARG1, D3DTSS_COLORARG2,
                                                D3DTSS_ALPHAARG0, D3DTSS_ALPHAARG1, D3DTSS_ALPHAARG2})
          device->SetTextureStageState(s, a, arg());
        device->SetTextureStageState(s, D3DTSS_RESULTARG, pick(4) == 0 ? D3DTA_TEMP : D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_CONSTANT, static_cast<D3DCOLOR>(rng()));
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
        // Wrapped and clamped most often, as they are drawn most often.
        auto address = [&] { return pick(3) == 0 ? addresses[pick(5)] : (pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP); };
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, address());
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, address());
        device->SetSamplerState(s, D3DSAMP_BORDERCOLOR, static_cast<D3DCOLOR>(rng()));
        const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, filter);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, filter);
      }
      device->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<D3DCOLOR>(rng()));
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, pick(4) != 0);
      device->SetRenderState(D3DRS_SRCBLEND, factors[pick(15)]);
      device->SetRenderState(D3DRS_DESTBLEND, factors[pick(15)]);
      device->SetRenderState(D3DRS_BLENDOP, blendOps[pick(5)]);
      device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, pick(3) == 0);
      device->SetRenderState(D3DRS_SRCBLENDALPHA, factors[pick(15)]);
      device->SetRenderState(D3DRS_DESTBLENDALPHA, factors[pick(15)]);
      device->SetRenderState(D3DRS_BLENDOPALPHA, blendOps[pick(5)]);
      device->SetRenderState(D3DRS_BLENDFACTOR, static_cast<D3DCOLOR>(rng()));
      device->SetRenderState(D3DRS_ALPHATESTENABLE, pick(3) == 0);
      device->SetRenderState(D3DRS_ALPHAFUNC, static_cast<DWORD>(1 + pick(8)));
      device->SetRenderState(D3DRS_ALPHAREF, rng() & 255);
      device->SetRenderState(D3DRS_SPECULARENABLE, pick(3) == 0);
      const int fog = pick(4);  // none, table linear, table exp, vertex
      device->SetRenderState(D3DRS_FOGENABLE, fog != 0);
      device->SetRenderState(D3DRS_FOGTABLEMODE, fog == 1 ? D3DFOG_LINEAR : (fog == 2 ? D3DFOG_EXP : D3DFOG_NONE));
      device->SetRenderState(D3DRS_FOGCOLOR, static_cast<D3DCOLOR>(rng()));
      auto bits = [](float f) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
      };
      device->SetRenderState(D3DRS_FOGSTART, bits(0.2f));
      device->SetRenderState(D3DRS_FOGEND, bits(0.9f));
      device->SetRenderState(D3DRS_FOGDENSITY, bits(1.7f));
      device->SetRenderState(D3DRS_COLORWRITEENABLE, pick(3) == 0 ? static_cast<DWORD>(pick(16)) : 0xfu);
      device->SetRenderState(D3DRS_SHADEMODE, pick(3) == 0 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
      device->SetRenderState(D3DRS_ZENABLE, pick(2) ? D3DZB_TRUE : D3DZB_FALSE);
      device->SetRenderState(D3DRS_ZWRITEENABLE, pick(2));
      device->SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(1 + pick(8)));
      device->SetRenderState(D3DRS_STENCILENABLE, pick(3) == 0);
      device->SetRenderState(D3DRS_STENCILFUNC, static_cast<DWORD>(1 + pick(8)));
      device->SetRenderState(D3DRS_STENCILREF, rng() & 255);
      device->SetRenderState(D3DRS_STENCILPASS, static_cast<DWORD>(1 + pick(8)));
      device->SetRenderState(D3DRS_STENCILFAIL, static_cast<DWORD>(1 + pick(8)));
      device->SetRenderState(D3DRS_STENCILZFAIL, static_cast<DWORD>(1 + pick(8)));
      device->SetFVF(kTLFvf);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 6, tris.data(), sizeof(TLVertex));
      results[pass] = ReadBackBytes();
      // The depth and stencil bytes too.
      D3DLOCKED_RECT lr;
      if (ds->LockRect(&lr, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (UINT y = 0; y < kHeight; ++y) {
          const auto* p = static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch;
          results[pass].insert(results[pass].end(), p, p + kWidth * 4);
        }
        ds->UnlockRect();
      }
      device->SetDepthStencilSurface(nullptr);
    }
    platform::testing::SetD3D9GenericByChunks(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    platform::testing::SetD3D9FastPaths(true);
    ASSERT_EQ(results[0], results[1]) << "baseline chunks, round " << round;
    ASSERT_EQ(results[0], results[2]) << "AVX2 chunks, round " << round;
  }
  for (DWORD s = 0; s < 4; ++s) device->SetTexture(s, nullptr);
  ds->Release();
  odd->Release();
  tex->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Stretched and shrunk pictures drawn eight pixels at a time: a texel or the
// filter's four read by steps that keep eight pixels within 16 texels (two
// loads and a permute) or not (a gather; mirrored pictures too), copied or
// blended by their alpha under every alpha test, the last pixels of each
// span through masks (spans of 1 to 64 pixels, and cut by triangles'
// edges). Columns of opaque, clear and partly clear texels, so that whole
// groups of each kind are met; textures with and without alpha; white
// diffuse (the texel as it stands). The bytes equal the generic span's.
TEST_P(SpanTest, StretchedRowsEightAtATimeMatchTheGenericSpan) {
  std::mt19937 rng(4711);
  constexpr UINT tw = 256, th = 16;
  std::vector<std::uint32_t> texels(tw * th);
  for (UINT y = 0; y < th; ++y)
    for (UINT x = 0; x < tw; ++x) {
      const UINT band = (x / 24 + y / 5) % 3;
      const std::uint32_t a = band == 0 ? 255u : (band == 1 ? 0u : rng() & 255u);
      texels[y * tw + x] = (a << 24) | (rng() & 0xffffffu);
    }
  const float steps[] = {0.37f, 1.0f, 1.04f, 1.6f, 1.99f, 2.5f, 3.9f, -1.6f};
  struct Test {
    DWORD func, ref;
  };
  const Test tests[] = {{D3DCMP_GREATER, 0}, {D3DCMP_LESS, 128}, {D3DCMP_EQUAL, 255}, {D3DCMP_NEVER, 0},
                        {D3DCMP_ALWAYS, 0}};
  for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
    IDirect3DTexture9* t = MakeTexture(tw, th, texels, format);
    for (const BOOL blend : {FALSE, TRUE}) {
      for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        for (int ti = -1; ti < 5; ++ti) {
          // Bands of rows, each a quad (a fan from the top left) or a
          // triangle at one step: 1 to 64 pixels wide, columns inside the
          // texture.
          std::vector<TLVertex> quads, triangles;
          float y = -0.5f;
          for (const float step : steps) {
            const int width = 1 + static_cast<int>(rng() % 64);
            const float x0 = -0.5f + static_cast<float>(rng() % 4), x1 = x0 + static_cast<float>(width);
            const float reach = std::fabs(step) * static_cast<float>(width);
            const float room = static_cast<float>(tw) - 2 - reach;
            const float start = 1 + (room > 0 ? static_cast<float>(rng() % static_cast<unsigned>(room)) : 0.0f);
            const float u0 = (step < 0 ? start + reach : start) / tw, u1 = u0 + step * width / tw;
            const float v0 = static_cast<float>(rng() % 8) / th, v1 = v0 + 1.0667f * 3 / th;
            const D3DCOLOR c = 0xffffffffu;
            const TLVertex tl{x0, y, 0, 1, c, u0, v0}, tr{x1, y, 0, 1, c, u1, v0}, br{x1, y + 3, 0, 1, c, u1, v1},
                bl{x0, y + 3, 0, 1, c, u0, v1};
            if (rng() % 3 == 0) triangles.insert(triangles.end(), {tl, tr, bl});
            else quads.insert(quads.end(), {tl, tr, br, bl});
            y += 3;
          }
          const std::vector<std::uint8_t> start = RandomTarget(rng);
          std::vector<std::uint8_t> results[2];
          for (int pass = 0; pass < 2; ++pass) {
            platform::testing::SetD3D9FastPaths(pass == 0);
            FillTarget(start);
            QuadStates st;
            st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
            st.alphaTest = ti >= 0;
            if (ti >= 0) st.alphaFunc = tests[ti].func, st.alphaRef = tests[ti].ref;
            st.filter = filter, st.address = D3DTADDRESS_CLAMP;
            SetQuadStates(t, st);
            for (std::size_t q = 0; q < quads.size(); q += 4)
              device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, &quads[q], sizeof(TLVertex));
            if (!triangles.empty())
              device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(triangles.size() / 3), triangles.data(),
                                      sizeof(TLVertex));
            results[pass] = ReadBackBytes();
          }
          platform::testing::SetD3D9FastPaths(true);
          ASSERT_EQ(results[0], results[1]) << "texture format " << format << " blend " << blend << " filter "
                                            << filter << " alpha test " << ti;
        }
      }
    }
    device->SetTexture(0, nullptr);
    t->Release();
  }
}

// Bilinear pictures whose texture rows are filtered along the row once and
// kept from span to span within a draw: shrunk (each row the lower one of a
// target row and the upper one of the next), magnified (both rows again),
// shrunk by more than two rows a row, flipped upside down, mirrored, the
// triangles meeting on either diagonal, rows clamped at the texture's top
// and bottom or wrapped across them; a quad in one draw (one span a row),
// cut in two quads, with a corner nudged so that its triangles differ, or
// each triangle a draw of its own, the last first (spans that grow and
// shrink row by row); and the same draws again after the texture changed,
// the first of them the band of one row that the last one drew (nothing
// kept may outlive its draw). The bytes equal the generic span's.
TEST_P(SpanTest, FilteredRowsKeptBetweenSpansMatchTheGenericSpan) {
  std::mt19937 rng(2024);
  constexpr UINT tw = 128, th = 32;
  auto texelsOf = [&](std::uint32_t seed) {
    std::mt19937 r(seed);
    std::vector<std::uint32_t> texels(tw * th);
    for (UINT y = 0; y < th; ++y)
      for (UINT x = 0; x < tw; ++x) {
        const UINT band = (x / 16 + y / 3) % 3;
        const std::uint32_t a = band == 0 ? 255u : (band == 1 ? 0u : r() & 255u);
        texels[y * tw + x] = (a << 24) | (r() & 0xffffffu);
      }
    return texels;
  };
  const float vSteps[] = {1.0667f, 0.5f, 0.37f, 2.5f, -1.0667f, -0.5f};
  const float uSteps[] = {1.6f, 0.6f, -1.6f, 3.1f, 1.25f};
  int round = 0;
  for (const DWORD address : {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP}) {
    for (const float vStep : vSteps) {
      for (const bool otherDiagonal : {false, true}) {
        const float uStep = uSteps[round % 5];
        const int shape = round % 4;  // one quad, two quads, nudged, triangle by triangle
        const bool split = shape == 1, blend = round % 2 == 0, alphaTest = round % 3 == 2;
        ++round;
        // Columns inside the texture; rows reaching past its top or bottom.
        const int w = 8 + static_cast<int>(rng() % 32), h = 8 + static_cast<int>(rng() % 32);
        const float x0 = -0.5f + static_cast<float>(rng() % (kWidth - w)), x1 = x0 + static_cast<float>(w);
        const float y0 = -0.5f + static_cast<float>(rng() % (kHeight - h)), y1 = y0 + static_cast<float>(h);
        const float reach = std::fabs(uStep) * static_cast<float>(w);
        const float start = 1 + static_cast<float>(rng() % static_cast<unsigned>(tw - 2 - reach));
        const float u0 = (uStep < 0 ? start + reach : start) / tw, u1 = u0 + uStep * static_cast<float>(w) / tw;
        const float vReach = vStep * static_cast<float>(h);
        const float vStart = vStep > 0 ? (round % 2 ? -0.4f : th + 0.4f - vReach) : (round % 2 ? th + 0.4f : -0.4f - vReach);
        const float v0 = vStart / th, v1 = (vStart + vReach) / th;
        const D3DCOLOR c = 0xffffffffu;
        std::vector<Quad> quads;
        if (split) {
          const float xm = x0 + static_cast<float>(w / 2), um = u0 + uStep * static_cast<float>(w / 2) / tw;
          quads.push_back({{x0, y0, 0, 1, c, u0, v0}, {xm, y0, 0, 1, c, um, v0}, {x0, y1, 0, 1, c, u0, v1},
                           {xm, y1, 0, 1, c, um, v1}});
          quads.push_back({{xm, y0, 0, 1, c, um, v0}, {x1, y0, 0, 1, c, u1, v0}, {xm, y1, 0, 1, c, um, v1},
                           {x1, y1, 0, 1, c, u1, v1}});
        } else {
          quads.push_back({{x0, y0, 0, 1, c, u0, v0}, {x1, y0, 0, 1, c, u1, v0}, {x0, y1, 0, 1, c, u0, v1},
                           {x1, y1, 0, 1, c, u1, v1}});
          if (shape == 2) quads.back().br.u += 1e-5f;
        }
        // And a band one row high: drawn last, then first after the change.
        const float vb = static_cast<float>(rng() % (th - 1)) / th + 0.3f / th;
        quads.push_back({{x0, y0, 0, 1, c, u0, vb}, {x1, y0, 0, 1, c, u1, vb}, {x0, y0 + 1, 0, 1, c, u0, vb},
                         {x1, y0 + 1, 0, 1, c, u1, vb}});
        std::vector<TLVertex> list;
        for (const Quad& q : quads) {
          const std::array<TLVertex, 6> l = ListOf(q, otherDiagonal);
          list.insert(list.end(), l.begin(), l.end());
        }
        const std::vector<std::uint8_t> start0 = RandomTarget(rng);
        const std::uint32_t seed = rng();
        std::vector<std::uint8_t> results[2];
        for (int pass = 0; pass < 2; ++pass) {
          platform::testing::SetD3D9FastPaths(pass == 0);
          FillTarget(start0);
          IDirect3DTexture9* t = MakeTexture(tw, th, texelsOf(seed));
          QuadStates st;
          st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
          st.alphaTest = alphaTest, st.alphaFunc = D3DCMP_GREATER, st.alphaRef = 0;
          st.filter = D3DTEXF_LINEAR, st.address = address;
          SetQuadStates(t, st);
          const UINT pictureTriangles = static_cast<UINT>(list.size() / 3) - 2;
          auto draw = [&](bool bandFirst) {
            if (bandFirst)
              device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &list[3 * pictureTriangles], sizeof(TLVertex));
            // Last triangle first: what an earlier draw left behind is not
            // what this one's rows hold.
            if (shape == 3)
              for (UINT i = pictureTriangles; i > 0; --i)
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, &list[3 * (i - 1)], sizeof(TLVertex));
            else
              device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, pictureTriangles, list.data(), sizeof(TLVertex));
            if (!bandFirst)
              device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &list[3 * pictureTriangles], sizeof(TLVertex));
          };
          draw(false);
          // The texture changed in place, the same draw again.
          const std::vector<std::uint32_t> changed = texelsOf(seed + 1);
          D3DLOCKED_RECT lr;
          ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
          for (UINT y = 0; y < th; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, changed.data() + y * tw, tw * 4);
          t->UnlockRect(0);
          draw(true);
          results[pass] = ReadBackBytes();
          device->SetTexture(0, nullptr);
          t->Release();
        }
        platform::testing::SetD3D9FastPaths(true);
        ASSERT_EQ(results[0], results[1]) << "address " << address << " v step " << vStep << " u step " << uStep
                                          << " other diagonal " << otherDiagonal << " shape " << shape;
      }
    }
  }
}

// Bilinear pictures of the target itself: a band one row high reads two
// rows of it, another quad (reaching past the texture's edges) draws over
// those rows, and the band again reads them as written, none kept from
// before. The bytes equal the generic span's.
TEST_P(SpanTest, FilteredPictureOfTheTargetItselfReadsItsRowsAsWritten) {
  constexpr UINT w = 64, h = 32;
  std::mt19937 rng(99);
  IDirect3DSurface9* sys = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
            D3D_OK);
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &surface), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &back, nullptr), D3D_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
          0xff000000u | static_cast<std::uint32_t>(rng());
  sys->UnlockRect();
  const D3DCOLOR c = 0xffffffffu;
  // The band: target row 20, texture rows 5 and 6, a column every 0.6.
  const float u0 = 2.0f / w, u1 = u0 + 0.6f, vb = 5.6f / h;
  const Quad band{{-0.5f, 19.5f, 0, 1, c, u0, vb},
                  {w - 0.5f, 19.5f, 0, 1, c, u1, vb},
                  {-0.5f, 20.5f, 0, 1, c, u0, vb},
                  {w - 0.5f, 20.5f, 0, 1, c, u1, vb}};
  // Over rows 4 to 7, from rows 25 on and columns past both edges.
  const Quad over{{-0.5f, 3.5f, 0, 1, c, -0.5f, 25.0f / h},
                  {w - 0.5f, 3.5f, 0, 1, c, 1.5f, 25.0f / h},
                  {-0.5f, 7.5f, 0, 1, c, -0.5f, 29.0f / h},
                  {w - 0.5f, 7.5f, 0, 1, c, 1.5f, 29.0f / h}};
  std::vector<TLVertex> list;
  for (const Quad* q : {&band, &over, &band}) {
    const std::array<TLVertex, 6> l = ListOf(*q, false);
    list.insert(list.end(), l.begin(), l.end());
  }
  std::vector<std::uint32_t> results[2];
  for (int pass = 0; pass < 2; ++pass) {
    platform::testing::SetD3D9FastPaths(pass == 0);
    ASSERT_EQ(device->UpdateSurface(sys, nullptr, surface, nullptr), D3D_OK);
    ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
    QuadStates st;
    st.filter = D3DTEXF_LINEAR, st.address = D3DTADDRESS_CLAMP;
    SetQuadStates(tex, st);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(list.size() / 3), list.data(), sizeof(TLVertex));
    ASSERT_NO_FATAL_FAILURE(TakeDrawn(surface, back, backBuffer, w, h, &results[pass]));
  }
  platform::testing::SetD3D9FastPaths(true);
  EXPECT_EQ(results[0], results[1]);
  backBuffer->Release();
  back->Release();
  surface->Release();
  tex->Release();
  sys->Release();
}

// Pictures of the target itself drawn onto it a few columns to the right
// or the left (and a row down or up): texel for pixel as copies and as
// blends by the texels' alpha, stretched eight pixels at a time, point-
// sampled and filtered, as triangle lists, strips (two triangles making one
// rectangle) and lone triangles. Each pixel reads the target as the pixels
// drawn before it left it: the specialised paths and the generic span by
// chunks give the bytes of the generic span pixel by pixel.
TEST_P(SpanTest, PicturesOfTheTargetItselfAreDrawnPixelByPixel) {
  constexpr UINT w = 64, h = 32;
  std::mt19937 rng(515);
  D3DLOCKED_RECT lr;
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  struct Case {
    float dx, dy;     // where the picture lands, in pixels from where it is read
    float scale;      // texels a pixel along the rows
    DWORD filter;
    BOOL blend;
    int kind;  // 0 list, 1 strip, 2 the first triangle alone
  };
  const Case cases[] = {
      {3, 0, 1.0f, D3DTEXF_POINT, FALSE, 0},   {-3, 0, 1.0f, D3DTEXF_POINT, FALSE, 0},
      {3, 0, 1.0f, D3DTEXF_POINT, FALSE, 1},   {-5, 1, 1.0f, D3DTEXF_POINT, FALSE, 1},
      {3, 0, 1.0f, D3DTEXF_POINT, TRUE, 0},    {-3, 0, 1.0f, D3DTEXF_POINT, TRUE, 1},
      {2, -1, 1.0f, D3DTEXF_LINEAR, FALSE, 0}, {3, 0, 1.6f, D3DTEXF_POINT, FALSE, 0},
      {-3, 0, 0.6f, D3DTEXF_POINT, TRUE, 1},   {3, 0, 1.6f, D3DTEXF_LINEAR, FALSE, 1},
      {-2, 0, 0.6f, D3DTEXF_LINEAR, TRUE, 0},  {3, 1, 1.0f, D3DTEXF_POINT, FALSE, 2},
      {-3, 0, 1.3f, D3DTEXF_LINEAR, TRUE, 2},
  };
  for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
    IDirect3DSurface9 *sys = nullptr, *back = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_SYSTEMMEM, &back, nullptr), D3D_OK);
    ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        // Runs of clear, solid and partly clear texels (the blends' short cuts).
        const std::uint32_t a = (x / 9) % 3 == 0 ? 0u : ((x / 9) % 3 == 1 ? 255u : rng() & 255u);
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
            (a << 24) | (rng() & 0xffffffu);
      }
    sys->UnlockRect();
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(tex->GetSurfaceLevel(0, &surface), D3D_OK);
    for (const Case& c : cases) {
      // Columns 6 to 54, rows 4 to 27 of the texture, drawn moved by dx, dy.
      const float u0 = 6.0f / w, u1 = u0 + 48.0f * c.scale / w, v0 = 4.0f / h, v1 = 28.0f / h;
      const float x0 = 6.0f + c.dx - 0.5f, x1 = x0 + 48.0f, y0 = 4.0f + c.dy - 0.5f, y1 = y0 + 24.0f;
      const D3DCOLOR white = 0xffffffffu;
      const Quad q{{x0, y0, 0, 1, white, u0, v0},
                   {x1, y0, 0, 1, white, u1, v0},
                   {x0, y1, 0, 1, white, u0, v1},
                   {x1, y1, 0, 1, white, u1, v1}};
      std::vector<std::uint32_t> results[3];
      for (int pass = 0; pass < 3; ++pass) {
        // The specialised paths; the generic span by chunks; pixel by pixel.
        platform::testing::SetD3D9FastPaths(pass == 0);
        platform::testing::SetD3D9GenericByChunks(pass < 2);
        ASSERT_EQ(device->UpdateSurface(sys, nullptr, surface, nullptr), D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
        QuadStates st;
        st.blend = c.blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
        st.filter = c.filter, st.address = D3DTADDRESS_CLAMP;
        SetQuadStates(tex, st);
        if (c.kind == 2) device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ListOf(q, false).data(), sizeof(TLVertex));
        else DrawQuad(q, c.kind == 0 ? kList : kStrip, false);
        ASSERT_NO_FATAL_FAILURE(TakeDrawn(surface, back, backBuffer, w, h, &results[pass]));
      }
      platform::testing::SetD3D9FastPaths(true);
      platform::testing::SetD3D9GenericByChunks(true);
      const std::string what = ::testing::PrintToString(format) + " moved " + std::to_string(c.dx) + "," +
                               std::to_string(c.dy) + " scale " + std::to_string(c.scale) + " filter " +
                               std::to_string(c.filter) + " blend " + std::to_string(c.blend) + " kind " +
                               std::to_string(c.kind);
      EXPECT_EQ(results[0], results[2]) << "specialised paths, " << what;
      EXPECT_EQ(results[1], results[2]) << "generic span by chunks, " << what;
    }
    surface->Release();
    tex->Release();
    sys->Release();
    back->Release();
  }
  backBuffer->Release();
}

// Two triangles making one upright rectangle are drawn as one set-up only
// when their values agree at every pixel. Here, a rectangle half a pixel
// wide, both triangles start at its left top corner, on a pixel centre,
// where both read the same texel coordinate, and their coordinates rise so
// fast along the rows that both steps along x stop at the fixed point's
// limit: only their steps down the rows differ (-691.875 and -1000.25 texel
// widths, 2 and 12 columns on modulo 16 a row), and each triangle's pixels
// must show its own.
TEST_P(SpanTest, RectangleOfTrianglesDifferingOnlyInTheirStepsDownIsDrawnAsTwo) {
  std::vector<std::uint32_t> texels(16 * 4);
  std::mt19937 rng(8);
  for (auto& t : texels) t = 0xff000000u | rng();
  IDirect3DTexture9* t = MakeTexture(16, 4, texels);
  const D3DCOLOR white = 0xffffffffu;
  const float v = 0.5f / 4;
  const TLVertex tl{5.0f, 2.0f, 0, 1, white, 0.0f, v}, tr{5.5f, 2.0f, 0, 1, white, 65536.0f, v},
      bl{5.0f, 10.0f, 0, 1, white, -8002.0f, v}, br{5.5f, 10.0f, 0, 1, white, 60001.0f, v};
  const TLVertex list[6] = {tl, tr, br, tl, br, bl};
  std::vector<std::uint8_t> results[2];
  for (int pass = 0; pass < 2; ++pass) {
    platform::testing::SetD3D9FastPaths(pass == 0);
    ClearTo(0);
    QuadStates st;
    st.address = D3DTADDRESS_WRAP;
    SetQuadStates(t, st);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(TLVertex));
    results[pass] = ReadBackBytes();
  }
  platform::testing::SetD3D9FastPaths(true);
  device->SetTexture(0, nullptr);
  t->Release();
  EXPECT_EQ(results[0], results[1]);
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The rest of Tarvo's blend table on the specialised spans: the texel colour
// inverted (D3DTA_COMPLEMENT, alone or times the diffuse colour), the
// multiply weighted towards the texture factor by the alpha (a second stage
// BLENDCURRENTALPHA of current and TFACTOR), and the blend that keeps the
// target (zero, one), each with and without an alpha test, point and linear,
// white, coloured and Gouraud diffuse, over one-to-one, scaled and free
// quads: the bytes equal the generic span's.
TEST_P(SpanTest, InvertedWeightedAndKeptDrawsMatchTheGenericSpan) {
  std::mt19937 rng(808);
  struct Case {
    DWORD colorArg1, colorOp;
    bool weighted;
    DWORD src, dst;
  };
  const Case cases[] = {
      {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTOP_SELECTARG1, false, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTOP_MODULATE, false, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTOP_MODULATE2X, false, D3DBLEND_ONE, D3DBLEND_ZERO},
      {D3DTA_TEXTURE, D3DTOP_SELECTARG1, true, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
      {D3DTA_TEXTURE, D3DTOP_MODULATE, true, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
      {D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTOP_MODULATE, true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {D3DTA_TEXTURE, D3DTOP_MODULATE, false, D3DBLEND_ZERO, D3DBLEND_ONE},
  };
  std::vector<std::uint32_t> texels(32 * 16);
  for (std::size_t i = 0; i < texels.size(); ++i) {
    const std::uint32_t a = (i / 5) % 3 == 0 ? 0u : ((i / 5) % 3 == 1 ? 255u : rng() & 255u);
    texels[i] = (a << 24) | (rng() & 0xffffffu);
  }
  IDirect3DTexture9* t = MakeTexture(32, 16, texels);
  for (const Case& c : cases) {
    for (int round = 0; round < 8; ++round) {
      const BOOL alphaTest = round % 2;
      const DWORD filter = round & 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      const int diffuseKind = round / 4 + static_cast<int>(rng() % 2);  // white, one colour, per vertex
      const D3DCOLOR factor = rng() % 2 ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      struct Quad {
        float x0, y0, x1, y1, u0, v0, u1, v1;
        D3DCOLOR c[4];
      };
      std::vector<Quad> quads;
      for (int q = 0; q < 10; ++q) {
        Quad d{};
        const int shape = q % 3;
        const float x = static_cast<float>(rng() % 60) - 6.5f, y = static_cast<float>(rng() % 44) - 6.5f;
        if (shape == 0) {  // one to one
          const float w = 1.0f + static_cast<float>(rng() % 40), h = 1.0f + static_cast<float>(rng() % 30);
          const float u = static_cast<float>(rng() % 32) / 32, v = static_cast<float>(rng() % 16) / 16;
          d = {x, y, x + w, y + h, u, v, u + w / 32, v + h / 16, {}};
        } else if (shape == 1) {  // scaled
          d = {x, y, x + 30, y + 12, 0.1f, 0.2f, 1.7f, 0.9f, {}};
        } else {  // mirrored and past the edges
          d = {x, y, x + 25, y + 20, 1.4f, -0.3f, -0.6f, 1.2f, {}};
        }
        for (D3DCOLOR& col : d.c)
          col = diffuseKind == 0 ? 0xffffffffu : (diffuseKind == 1 ? 0xc080ff40u : static_cast<D3DCOLOR>(rng()));
        quads.push_back(d);
      }
      // The target starts as random bytes (X8R8G8B8 alpha bytes included).
      const std::vector<std::uint8_t> start = RandomTarget(rng);
      std::vector<std::uint8_t> results[2];
      for (int pass = 0; pass < 2; ++pass) {
        platform::testing::SetD3D9FastPaths(pass == 0);
        FillTarget(start);
        device->SetTexture(0, t);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, c.src);
        device->SetRenderState(D3DRS_DESTBLEND, c.dst);
        device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        device->SetRenderState(D3DRS_ALPHAREF, 0x60);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
        device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, c.weighted ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, c.weighted ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        device->SetFVF(kTLFvf);
        for (const Quad& d : quads) {
          TLVertex v[4] = {{d.x0, d.y0, 0, 1, d.c[0], d.u0, d.v0}, {d.x1, d.y0, 0, 1, d.c[1], d.u1, d.v0},
                           {d.x0, d.y1, 0, 1, d.c[2], d.u0, d.v1}, {d.x1, d.y1, 0, 1, d.c[3], d.u1, d.v1}};
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
        }
        results[pass] = ReadBackBytes();
      }
      platform::testing::SetD3D9FastPaths(true);
      EXPECT_EQ(results[0], results[1]) << "colour arg " << std::hex << c.colorArg1 << std::dec << " op " << c.colorOp
                                        << " weighted " << c.weighted << " blend " << c.src << "/" << c.dst
                                        << " round " << round;
    }
  }
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Texture coordinates far outside the texture (near 65,536 and past the
// fixed-point range), infinite and NaN, beside ordinary ones, on quads and
// free triangles, flat and perspective, in random blend, filter, address
// and alpha-test states: the specialised spans, the generic span by chunks
// and the generic span pixel by pixel must draw the same pixels.
TEST_P(SpanTest, ExtremeTextureCoordinatesMatchThePixelByPixelSpan) {
  std::mt19937 rng(65536);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float extremes[] = {65536.0f,  -65536.0f, 65535.75f, 65536.5f, 32768.25f, 131072.0f, 131073.0f,
                            -131100.0f, 2e5f,     1e9f,      -1e9f,    3e38f,     nan,       -nan,
                            inf,       -inf};
  struct BlendKind {
    BOOL on;
    DWORD src, dst, op;
  };
  const BlendKind blends[] = {
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
  };
  const UINT sizes[][2] = {{16, 16}, {12, 20}, {64, 8}, {1, 1}, {256, 256}};
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  const float biases[] = {0.0f, 0.0f, 0.5f, -0.75f, nan, inf, 3e9f};
  for (int round = 0; round < 96; ++round) {
    const UINT tw = sizes[pick(5)][0], th = sizes[pick(5)][1];
    // Half the textures with their whole mip chain, sampled with mip
    // filtering and a minifying filter of their own.
    const bool mipped = pick(2) == 0;
    IDirect3DTexture9* t = nullptr;
    const D3DFORMAT format = pick(4) == 0 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    ASSERT_EQ(device->CreateTexture(tw, th, mipped ? 0 : 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(t, rng));
    const BlendKind& b = blends[pick(5)];
    const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD minFilter = mipped && pick(2) ? (filter == D3DTEXF_LINEAR ? D3DTEXF_POINT : D3DTEXF_LINEAR) : filter;
    const DWORD mipFilter = mipped ? static_cast<DWORD>(pick(3)) : D3DTEXF_NONE;  // none, point, linear
    const float bias = mipped ? biases[pick(7)] : 0.0f;
    const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
    const DWORD addr = addresses[pick(4)];
    const BOOL alphaTest = pick(3) == 0;
    const DWORD colorOp = pick(2) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    // Each coordinate ordinary, a little off an extreme one, or the extreme itself.
    auto coord = [&](float ordinary) {
      const int k = pick(3);
      if (k == 0) return ordinary;
      const float e = extremes[pick(16)];
      return k == 1 && std::isfinite(e) ? e + static_cast<float>(pick(64)) / 16.0f : e;
    };
    std::uniform_real_distribution<float> pos(-10.0f, 74.0f), tc(-1.5f, 2.5f);
    std::vector<TLVertex> tris;
    for (int q = 0; q < 10; ++q) {
      const bool quad = pick(2) == 0, perspective = pick(3) == 0;
      auto rhw = [&] { return perspective ? 0.25f + static_cast<float>(pick(4)) / 4.0f : 1.0f; };
      const float x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
      const float u0 = coord(tc(rng)), v0 = coord(tc(rng)), u1 = coord(tc(rng)), v1 = coord(tc(rng));
      const D3DCOLOR c = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      if (quad) {
        const TLVertex tl{x0, y0, 0, 1, c, u0, v0}, tr{x1, y0, 0, 1, c, u1, v0}, bl{x0, y1, 0, 1, c, u0, v1},
            br{x1, y1, 0, 1, c, u1, v1};
        for (const TLVertex& v : {tl, tr, bl, br, bl, tr}) tris.push_back(v);
        if (perspective)
          for (std::size_t i = tris.size() - 6; i < tris.size(); ++i) tris[i].rhw = rhw();
      } else {
        tris.push_back({x0, y0, 0, rhw(), c, u0, v0});
        tris.push_back({x1, y1, 0, rhw(), c, u1, v1});
        tris.push_back({pos(rng), pos(rng), 0, rhw(), c, coord(tc(rng)), coord(tc(rng))});
      }
    }
    // Specialised spans, the generic span by chunks, pixel by pixel.
    std::vector<std::uint8_t> results[3];
    for (int pass = 0; pass < 3; ++pass) {
      platform::testing::SetD3D9FastPaths(pass == 0);
      platform::testing::SetD3D9GenericByChunks(pass != 2);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80305070, 1.0f, 0), D3D_OK);
      SetQuadStates(t, {b.on, b.src, b.dst, b.op, alphaTest, D3DCMP_GREATER, 0x60, colorOp, D3DTOP_MODULATE, filter,
                        addr});
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xff102030);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bits(bias));
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(TLVertex));
      results[pass] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetTexture(0, nullptr);
    t->Release();
    auto differing = [&](int pass) {
      int n = 0;
      for (std::size_t i = 0; i < results[2].size(); i += 4)
        n += std::memcmp(&results[pass][i], &results[2][i], 4) != 0;
      return n;
    };
    EXPECT_EQ(differing(1), 0) << "chunks, round " << round;
    EXPECT_EQ(differing(0), 0) << "specialised spans, round " << round << ": blend " << b.src << "/" << b.dst
                               << " filter " << filter << "/" << minFilter << "/" << mipFilter << " bias " << bias
                               << " address " << addr << " alpha test " << alphaTest << " texture " << tw << "x"
                               << th;
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Triangles whose texture-coordinate plane reaches far past the 64-bit
// fixed point from its reference vertex: thin and long ones from a vertex
// at the edge of the coordinate range through the target, nearly degenerate
// ones, coordinates at and past +-65,536 and steps at their bound, every
// address mode and filter, textures up to 4,096 texels a side (wrapping
// ones powers of two and not). Every path must draw them without reading
// outside a texture and give the pixel-by-pixel span's pixels.
TEST_P(SpanTest, FarThinAndDegenerateTrianglesMatchAcrossPaths) {
  std::mt19937 rng(6868);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  struct Tex {
    UINT w, h;
    bool mipped;
    IDirect3DTexture9* t = nullptr;
  };
  Tex textures[] = {{2048, 64, false}, {64, 2048, false}, {4096, 4, true}, {4, 4096, false},
                    {4096, 48, false}, {1, 1, false},  {3, 5, false},    {256, 256, true}};
  for (Tex& x : textures) {
    ASSERT_EQ(device->CreateTexture(x.w, x.h, x.mipped ? 0 : 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &x.t, nullptr),
              D3D_OK);
    for (DWORD l = 0; l < x.t->GetLevelCount(); ++l) {
      D3DSURFACE_DESC d;
      x.t->GetLevelDesc(l, &d);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(x.t->LockRect(l, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < d.Height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (UINT x = 0; x < d.Width; ++x) row[x] = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (l << 28);
      }
      x.t->UnlockRect(l);
    }
  }
  // A far vertex at or near the edge of the coordinate range.
  auto far = [&] {
    const float edges[] = {32768.0f, 32767.75f, 30000.5f, 16384.0f, 4096.25f};
    const float e = edges[pick(5)];
    return pick(3) == 0 ? uniform(-e, e) : (pick(2) ? e : -e);
  };
  auto coord = [&] {
    const float values[] = {65536.0f, -65536.0f, 65535.5f, -65535.75f, 0.5f, -0.5f, 0.0f, 131072.0f};
    switch (pick(3)) {
      case 0: return values[pick(8)];
      case 1: return uniform(-65536.0f, 65536.0f);
      default: return uniform(-2.0f, 3.0f);
    }
  };
  const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const D3DCOLOR kClear = 0x80305070;
  int roundsDrawn = 0;
  constexpr int kRounds = 160;
  for (int round = 0; round < kRounds; ++round) {
    const Tex& tex = textures[round < 2 ? 0 : pick(8)];
    const DWORD mag = round < 2 ? D3DTEXF_LINEAR : filters[pick(3)];
    const DWORD min = pick(3) == 0 ? filters[pick(3)] : mag;
    const DWORD mip = tex.mipped ? static_cast<DWORD>(pick(3)) : D3DTEXF_NONE;
    const DWORD addrU = round < 2 ? D3DTADDRESS_CLAMP : addresses[pick(5)];
    const DWORD addrV = pick(2) ? addrU : addresses[pick(5)];
    const bool gouraud = pick(2) == 0;
    const bool blend = pick(3) == 0;
    std::vector<TLVertex> tris;
    auto vertex = [&](float x, float y) {
      const D3DCOLOR c = gouraud ? static_cast<D3DCOLOR>(rng()) : 0xffffffffu;
      return TLVertex{x, y, 0, 1, c, coord(), coord()};
    };
    if (round < 2) {
      // The thin far triangle of a 2048 x 64 texture, and its like in v.
      TLVertex a{-2891, -15861, 0, 1, 0xffffffff, -65536, -0.5f}, b{924.5f, 4822, 0, 1, 0xffffffff, -65536, -0.5f},
          c{924.5f, 4820, 0, 1, 0xffffffff, 65536, 0.5f};
      if (round == 1) std::swap(a.u, a.v), std::swap(b.u, b.v), std::swap(c.u, c.v);
      tris = {a, b, c};
    }
    for (int k = round < 2 ? 0 : 6; k > 0; --k) {
      // A point inside the target the triangle passes through.
      const float px = uniform(0.0f, static_cast<float>(kWidth)), py = uniform(0.0f, static_cast<float>(kHeight));
      const int kind = pick(4);
      if (kind == 3) {
        // Nearly in line, on screen: the third corner 1/256 to 2 pixels off the line.
        const float ax = uniform(-8, kWidth + 8.0f), ay = uniform(-8, kHeight + 8.0f);
        const float off = static_cast<float>(1 + pick(512)) / 256.0f;
        tris.push_back(vertex(ax, ay));
        tris.push_back(vertex(2 * px - ax, 2 * py - ay));
        tris.push_back(vertex(px + (pick(2) ? off : 0.0f), py + (pick(2) ? 0.0f : off)));
        continue;
      }
      const float ax = far(), ay = far();
      // The other end beyond the point, clamped to the range; thin (two
      // corners up to two pixels apart), long or far off as `kind` says.
      const float s = kind == 2 ? uniform(1.0f, 40.0f) : uniform(0.001f, 1.0f);
      const float bx = std::clamp(px + (px - ax) * s, -32768.0f, 32768.0f);
      const float by = std::clamp(py + (py - ay) * s, -32768.0f, 32768.0f);
      const float gap = kind == 0 ? static_cast<float>(1 + pick(512)) / 256.0f : uniform(2.0f, 300.0f);
      tris.push_back(vertex(ax, ay));
      tris.push_back(vertex(bx, by));
      tris.push_back(vertex(pick(2) ? bx : std::clamp(bx + gap, -32768.0f, 32768.0f),
                            pick(2) ? std::clamp(by - gap, -32768.0f, 32768.0f) : by));
    }
    // Specialised spans; the generic span by chunks, wide and narrow; pixel by pixel.
    std::vector<std::uint8_t> results[4];
    for (int pass = 0; pass < 4; ++pass) {
      platform::testing::SetD3D9FastPaths(pass == 0);
      platform::testing::SetD3D9GenericByChunks(pass != 3);
      platform::testing::SetD3D9GenericChunksWide(pass != 2);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0), D3D_OK);
      SetQuadStates(tex.t, {blend, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, FALSE, D3DCMP_GREATER, 0,
                            gouraud ? D3DTOP_MODULATE : D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, mag, addrU});
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xff102030);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(TLVertex));
      results[pass] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9GenericByChunks(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    const std::size_t bpp = results[3].size() / (static_cast<std::size_t>(kWidth) * kHeight);
    std::vector<std::uint8_t> cleared;
    {
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0), D3D_OK);
      cleared = ReadBackBytes();
    }
    roundsDrawn += cleared != results[3];
    for (int pass = 0; pass < 3; ++pass) {
      int differing = 0;
      for (std::size_t i = 0; i < results[3].size(); i += bpp)
        differing += std::memcmp(&results[pass][i], &results[3][i], bpp) != 0;
      EXPECT_EQ(differing, 0) << "pass " << pass << ", round " << round << ": texture " << tex.w << "x" << tex.h
                              << " filter " << mag << "/" << min << "/" << mip << " address " << addrU << "/"
                              << addrV << " gouraud " << gouraud << " blend " << blend;
    }
  }
  // The generated triangles reach the target in most rounds.
  EXPECT_GT(roundsDrawn, kRounds / 2);
  device->SetTexture(0, nullptr);
  for (Tex& x : textures) x.t->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The filters the device has no sampler of its own for draw as the one it
// stands them in with: anisotropic and the two quad filters as linear (the
// engines' best filter mode asks for anisotropic minification), none as
// point; magnified and minified, on every path.
TEST_P(SpanTest, FiltersWithoutASamplerOfTheirOwnDrawAsTheirStandIn) {
  std::vector<std::uint32_t> texels(16 * 16);
  std::mt19937 rng(2);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* t = MakeTexture(16, 16, texels);
  auto draw = [&](bool magnified, DWORD filter, int path) {
    platform::testing::SetD3D9FastPaths(path == 0);
    platform::testing::SetD3D9GenericByChunks(path != 2);
    ClearTo(0x203040);
    SetQuadStates(t, {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, FALSE, D3DCMP_GREATER, 0,
                      D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, D3DTEXF_POINT, D3DTADDRESS_CLAMP});
    device->SetSamplerState(0, magnified ? D3DSAMP_MAGFILTER : D3DSAMP_MINFILTER, filter);
    // 16 texels onto 43 pixels, or onto 11, off the texel centres.
    const float size = magnified ? 43.0f : 11.0f;
    const TLVertex q[4] = {{1.3f, 1.3f, 0, 1, 0xffffffff, 0.01f, 0.02f},
                           {1.3f + size, 1.3f, 0, 1, 0xffffffff, 0.97f, 0.02f},
                           {1.3f, 1.3f + size, 0, 1, 0xffffffff, 0.01f, 0.99f},
                           {1.3f + size, 1.3f + size, 0, 1, 0xffffffff, 0.97f, 0.99f}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TLVertex));
    return ReadBackBytes();
  };
  struct Case {
    DWORD filter, standIn;
  };
  const Case cases[] = {{D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
                        {D3DTEXF_PYRAMIDALQUAD, D3DTEXF_LINEAR},
                        {D3DTEXF_GAUSSIANQUAD, D3DTEXF_LINEAR},
                        {D3DTEXF_NONE, D3DTEXF_POINT}};
  for (bool magnified : {true, false}) {
    for (int path = 0; path < 3; ++path) {
      SCOPED_TRACE(::testing::Message() << (magnified ? "magnified" : "minified") << ", path " << path);
      const std::vector<std::uint8_t> point = draw(magnified, D3DTEXF_POINT, path);
      const std::vector<std::uint8_t> linear = draw(magnified, D3DTEXF_LINEAR, path);
      ASSERT_NE(point, linear);
      for (const Case& c : cases) EXPECT_EQ(draw(magnified, c.filter, path), c.standIn == D3DTEXF_LINEAR ? linear : point) << c.filter;
    }
  }
  platform::testing::SetD3D9FastPaths(true);
  platform::testing::SetD3D9GenericByChunks(true);
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Bilinear (and point-sampled) sprites at their textures' edges, on every
// road: the specialised spans with their AVX2 rows and without, the generic
// span by chunks in its AVX2 copy and its baseline one, against the generic
// span pixel by pixel. Random rounds of every address mode, filter, blend
// the specialised spans take and a few they do not, white, tinted, doubled
// and Gouraud diffuse, textures of 1 x 1, 2 x 2, 16 x 8, 12 x 20, 32 x 32
// and 64 x 16 (one level or a mip chain, minified to its levels), quads
// drawing their whole texture (reaching half a texel past each edge), inset
// by a texel, across an edge into the next repeat, wider than their
// texture, mirrored, magnified far, minified, partly off
// the target, and at coordinates far from the texture (±1000 and ±30000
// textures away). Whole pixels must match.
TEST_P(SpanTest, SpritesAtTextureEdgesMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(71);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  struct Blend {
    BOOL on;
    DWORD src, dst, op;
  };
  const Blend blends[] = {
      {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
      {TRUE, D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},  // generic only
  };
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const UINT sizes[][2] = {{1, 1}, {2, 2}, {16, 8}, {12, 20}, {32, 32}, {64, 16}};
  for (int round = 0; round < 120; ++round) {
    const UINT tw = sizes[pick(6)][0], th = sizes[pick(6)][1];
    const bool mips = pick(3) == 0;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(tw, th, mips ? 0 : 1, 0, pick(4) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8,
                                    D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      t->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x) {
          // Runs of clear, solid and partly clear texels (the blends' short cuts).
          const std::size_t i = y * d.Width + x;
          const std::uint32_t a = (i / 5) % 3 == 0 ? 0u : ((i / 5) % 3 == 1 ? 255u : rng() & 255u);
          reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
              (a << 24) | (rng() & 0xffffffu);
        }
      t->UnlockRect(level);
    }
    const Blend& b = blends[pick(7)];
    const DWORD address = pick(2) ? addresses[pick(2)] : addresses[pick(5)];
    const DWORD filter = pick(4) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const int tint = pick(4);  // white, one colour, one colour doubled, per vertex
    const D3DCOLOR flat = tint == 0 ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
    struct Sprite {
      float x0, y0, x1, y1, u0, v0, u1, v1;
    };
    std::vector<Sprite> sprites;
    for (int q = 0; q < 6; ++q) {
      const float w = static_cast<float>(tw), h = static_cast<float>(th);
      const float x = static_cast<float>(pick(60) - 10) - (pick(3) ? 0.5f : 0.3f);
      const float y = static_cast<float>(pick(40) - 8) - 0.5f;
      const float size = static_cast<float>(8 + pick(64));
      Sprite s{x, y, x + size, y + size * 0.75f, 0, 0, 1, 1};
      switch (pick(9)) {
        case 0: break;  // the whole texture
        case 8: s.u0 = 0.6f, s.u1 = 1.4f; break;  // across the right edge into the next repeat
        case 1: s.u0 = s.v0 = 1 / w, s.u1 = 1 - 1 / w, s.v1 = 1 - 1 / h; break;  // inset by a texel
        case 2: s.u0 = -2.3f, s.u1 = 3.1f, s.v0 = -0.7f, s.v1 = 1.4f; break;   // wider than the texture
        case 3: std::swap(s.u0, s.u1); break;                                   // mirrored
        case 4: s.x1 = s.x0 + 90, s.u1 = 1.0f / w; break;                       // one texel over 90 pixels
        case 5: s.x1 = s.x0 + size / 4, s.y1 = s.y0 + size / 4; break;           // minified
        case 6: {
          const float far = pick(2) ? 1000.25f : -30000.0f;
          s.u0 += far, s.u1 += far, s.v0 -= far, s.v1 -= far;
          break;
        }
        default: s.x0 -= 30, s.u0 = -0.25f; break;  // partly off the target, past the left edge
      }
      sprites.push_back(s);
    }
    std::vector<D3DCOLOR> colours(sprites.size() * 4);
    for (auto& c : colours) c = tint == 3 ? static_cast<D3DCOLOR>(rng()) : flat;
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(start, [&] {
      QuadStates st;
      st.blend = b.on, st.src = b.src, st.dst = b.dst, st.op = b.op;
      st.colorOp = tint == 2 ? D3DTOP_MODULATE2X : D3DTOP_MODULATE;
      st.filter = filter, st.address = address;
      SetQuadStates(t, st);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mips ? D3DTEXF_POINT : D3DTEXF_NONE);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      for (std::size_t q = 0; q < sprites.size(); ++q) {
        const Sprite& s = sprites[q];
        const D3DCOLOR* c = &colours[q * 4];
        const TLVertex v[4] = {{s.x0, s.y0, 0, 1, c[0], s.u0, s.v0}, {s.x1, s.y0, 0, 1, c[1], s.u1, s.v0},
                               {s.x0, s.y1, 0, 1, c[2], s.u0, s.v1}, {s.x1, s.y1, 0, 1, c[3], s.u1, s.v1}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
      }
    }, results);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetTexture(0, nullptr);
    t->Release();
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": texture " << tw << "x" << th << (mips ? " mips" : "")
          << " blend " << b.src << "/" << b.dst << " op " << b.op << " address " << address << " filter " << filter
          << " tint " << tint;
  }
}

// Spans longer than a chunk of the generic span (the back buffer is only
// one chunk wide): quads across a wide target, their colours and texture
// coordinates stepping through several chunks, u running from the range
// whose columns are addressed in 32-bit lanes to the range beyond it in
// the middle of some spans; every address mode, both filters, blended or
// not, all channels written or not; by chunks in both copies and pixel by
// pixel.
TEST_P(SpanTest, SpansLongerThanAChunkMatchPixelByPixel) {
  constexpr UINT kWide = 333, kTall = 6;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(7107);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  std::vector<std::uint32_t> texels(64 * 4);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* textures[] = {MakeTexture(64, 4, texels), MakeTexture(12, 5, texels), MakeTexture(1, 1, texels)};
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  for (int round = 0; round < 48; ++round) {
    int which = pick(3);
    float u0 = -1.3f, u1 = 2.7f;
    switch (pick(3)) {
      case 0: break;
      // u times 64 passes 2^22 mid-span: the snapped column leaves 2^30.
      case 1: which = 0, u0 = 65535.5f, u1 = 65536.5f; break;
      default: u0 = -30000.25f, u1 = -29990.0f; break;
    }
    if (pick(2)) std::swap(u0, u1);
    const float v0 = pick(2) ? -0.6f : 0.2f, v1 = 1.7f;
    const float left = -3.5f, right = kWide + 2.5f, bottom = kTall - 0.5f;
    const TLVertex quad[4] = {{left, -0.5f, 0, 1, static_cast<D3DCOLOR>(rng()), u0, v0},
                              {right, -0.5f, 0, 1, static_cast<D3DCOLOR>(rng()), u1, v0},
                              {left, bottom, 0, 1, static_cast<D3DCOLOR>(rng()), u0, v1},
                              {right, bottom, 0, 1, static_cast<D3DCOLOR>(rng()), u1, v1}};
    QuadStates st;
    st.blend = pick(2), st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
    st.filter = pick(3) ? D3DTEXF_LINEAR : D3DTEXF_POINT, st.address = addresses[pick(5)];
    const DWORD colorWrite = pick(2) ? 0xfu : 0x7u;
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    std::vector<std::uint8_t> results[3];
    DrawOnTheGenericRoads(wide, kWide, kTall, bpp, start, [&] {
      SetQuadStates(textures[which], st);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWrite);
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), D3D_OK);
    }, results);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xfu);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ChunkCopiesMatch(results)) << "round " << round
                                           << ": texture " << which << " u " << u0 << ".." << u1 << " address "
                                           << st.address << " filter " << st.filter;
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  backBuffer->Release();
  wide->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The same stretched bilinear sprite, the same texel columns at the same
// target columns, drawn in bands one below the other, each draw with
// another texture, level, address mode, tint, blend or alpha test: every
// draw's columns and filtered rows are its own (nothing kept from the draw
// before), on every road.
TEST_P(SpanTest, SameSpriteInTurnFromOtherTexturesLevelsAndModesMatchesPixelByPixel) {
  std::mt19937 rng(7101);
  struct Texture {
    UINT w, h;
    bool mips;
  };
  const Texture textures[] = {{64, 16, true}, {16, 16, false}, {1, 1, false}, {2, 8, false}};
  IDirect3DTexture9* tex[4] = {};
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(device->CreateTexture(textures[i].w, textures[i].h, textures[i].mips ? 0 : 1, 0, D3DFMT_A8R8G8B8,
                                    D3DPOOL_MANAGED, &tex[i], nullptr),
              D3D_OK);
    for (DWORD level = 0; level < tex[i]->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      tex[i]->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(tex[i]->LockRect(level, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT x = 0; x < d.Width; ++x) {
          const std::uint32_t a = (x + y) % 3 == 0 ? 0u : ((x + y) % 3 == 1 ? 255u : rng() & 255u);
          reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
              a << 24 | (rng() & 0xffffffu);
        }
      tex[i]->UnlockRect(level);
    }
  }
  struct Draw {
    int texture;
    DWORD maxMip, address;
    D3DCOLOR diffuse;
    DWORD src, dst;  // ONE / ZERO: no blend
    BOOL alphaTest;
  };
  const DWORD clamp = D3DTADDRESS_CLAMP, wrap = D3DTADDRESS_WRAP;
  const Draw draws[] = {
      {0, 0, clamp, 0xffffffff, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, FALSE},
      {0, 1, clamp, 0xffffffff, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, FALSE},  // level 1: half the columns
      {0, 2, wrap, 0xc0ff8040, D3DBLEND_SRCALPHA, D3DBLEND_ONE, TRUE},
      {0, 2, clamp, 0xc0ff8040, D3DBLEND_SRCALPHA, D3DBLEND_ONE, TRUE},
      {1, 0, clamp, 0x80ffffff, D3DBLEND_ONE, D3DBLEND_ONE, FALSE},
      {1, 0, wrap, 0x80ffffff, D3DBLEND_ONE, D3DBLEND_ONE, TRUE},
      {2, 0, wrap, 0xff00ff00, D3DBLEND_ONE, D3DBLEND_ZERO, FALSE},
      {3, 0, wrap, 0x00ffffff, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, TRUE},
      {3, 0, clamp, 0xffffffff, D3DBLEND_ONE, D3DBLEND_ZERO, TRUE},
      {0, 0, wrap, 0xffffffff, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, FALSE},
  };
  // In texels over the target's 64 columns (steps exact in binary, the same
  // whatever the level's width): the first 16, across the left and right
  // edges, mirrored.
  struct Sprite {
    float t0, t1;
  };
  const Sprite sprites[] = {{0.0f, 16.0f}, {-9.5f, 27.25f}, {20.0f, -6.5f}};
  for (const Sprite& sp : sprites) {
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(start, [&] {
      float y0 = 0.5f;
      for (const Draw& d : draws) {
        QuadStates st;
        st.blend = d.src != D3DBLEND_ONE || d.dst != D3DBLEND_ZERO, st.src = d.src, st.dst = d.dst;
        st.alphaTest = d.alphaTest, st.alphaFunc = D3DCMP_GREATER, st.alphaRef = 0x40;
        st.filter = D3DTEXF_LINEAR, st.address = d.address;
        SetQuadStates(tex[d.texture], st);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, textures[d.texture].mips ? D3DTEXF_POINT : D3DTEXF_NONE);
        device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, d.maxMip);
        const float w = static_cast<float>(std::max(1u, textures[d.texture].w >> d.maxMip));
        const float u0 = sp.t0 / w, u1 = sp.t1 / w, x0 = 0.0f, x1 = 64.0f, y1 = y0 + 4;
        const TLVertex v[4] = {{x0, y0, 0, 1, d.diffuse, u0, 0.1f}, {x1, y0, 0, 1, d.diffuse, u1, 0.1f},
                               {x0, y1, 0, 1, d.diffuse, u0, 0.9f}, {x1, y1, 0, 1, d.diffuse, u1, 0.9f}};
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex));
        y0 = y1;
      }
    }, results);
    for (int road = 0; road < kEveryRoad - 1; ++road)
      EXPECT_EQ(results[road], results[kEveryRoad - 1]) << kRoadNames[road] << ", texels " << sp.t0 << " to " << sp.t1;
  }
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  device->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : tex) t->Release();
}

// A band whose texture coordinate steps leave the 64-bit fixed point at a
// known pixel: u = 2^18 (x - xa) - 2^17 (y - ya), the x step bounded to
// 2^17, the reference pixel's u bounded to -2^17, so at pixel (6, 10) the
// stepped u times the 4,096 texels of a row is exactly -2^63. Its column
// (-2^31 - 1, clamped to the first) and the next must come out the same on
// every path, with every address mode and filter.
TEST_P(SpanTest, CoordinateSteppedToTheEndOfTheRangeAddressesAlikeOnEveryPath) {
  std::vector<std::uint32_t> texels(4096);
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = 0xff000000u | static_cast<std::uint32_t>(i * 0x10307u);
  texels.front() = 0xffff0000u, texels.back() = 0xff0000ffu;
  IDirect3DTexture9* t = MakeTexture(4096, 1, texels);
  const float xa = 2.0f - 1.0f / 32, ya = 2.0f;
  const TLVertex band[3] = {{xa, ya, 0, 1, 0xffffffff, 0.0f, 0.5f},
                            {xa + 10, ya + 20, 0, 1, 0xffffffff, 0.0f, 0.5f},
                            {xa + 10.25f, ya + 20, 0, 1, 0xffffffff, 65536.0f, 0.5f}};
  struct Case {
    DWORD address, filter;
  };
  const Case cases[] = {{D3DTADDRESS_CLAMP, D3DTEXF_LINEAR},      {D3DTADDRESS_CLAMP, D3DTEXF_POINT},
                        {D3DTADDRESS_WRAP, D3DTEXF_LINEAR},       {D3DTADDRESS_MIRROR, D3DTEXF_LINEAR},
                        {D3DTADDRESS_MIRROR, D3DTEXF_POINT},      {D3DTADDRESS_MIRRORONCE, D3DTEXF_LINEAR},
                        {D3DTADDRESS_MIRRORONCE, D3DTEXF_POINT},  {D3DTADDRESS_BORDER, D3DTEXF_LINEAR},
                        {D3DTADDRESS_BORDER, D3DTEXF_POINT}};
  for (const Case& c : cases) {
    // Specialised spans; the generic span by chunks, wide and narrow; pixel by pixel.
    std::vector<std::uint8_t> results[4];
    for (int pass = 0; pass < 4; ++pass) {
      platform::testing::SetD3D9FastPaths(pass == 0);
      platform::testing::SetD3D9GenericByChunks(pass != 3);
      platform::testing::SetD3D9GenericChunksWide(pass != 2);
      ClearTo(0x203040);
      SetQuadStates(t, {FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, FALSE, D3DCMP_GREATER, 0,
                        D3DTOP_SELECTARG1, D3DTOP_SELECTARG1, c.filter, c.address});
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xff00ff00);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, band, sizeof(TLVertex));
      results[pass] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9GenericByChunks(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (int pass = 0; pass < 3; ++pass)
      EXPECT_EQ(results[pass], results[3]) << "address " << c.address << " filter " << c.filter << " pass " << pass;
  }
  device->SetTexture(0, nullptr);
  t->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Generated affine triangles on a target wider than two chunks of the
// generic span, big ones (spans longer than a chunk) and small ones (spans
// of a few pixels). Each texture coordinate is a plane u* + s (x - xc) +
// r (y - yc) through a point (xc, yc) of the target: u* ordinary, or u*
// times the texture's size at +-2^22 texels (where the chunks stop
// addressing columns in 32-bit lanes, so chunks straddle it) or past it
// where 32-bit sums would no longer hold the column; s a
// magnification, a minification by thousands of texels a pixel, nearly
// zero, each mirrored half the time. Textures of one texel, one row or one
// column, odd sizes, 8,192 texels a side and mip chains (a level chosen per
// triangle); each axis its own address mode, a border colour, every
// filter; a second stage sampling otherwise; tints, every blend factor and
// operation, the write mask and the alpha test. Both chunk copies must give
// the pixel-by-pixel span's bytes.
TEST_P(SpanTest, GeneratedCoordinatePlanesMatchPixelByPixelOnBothChunkCopies) {
  constexpr UINT kWide = 150, kTall = 10;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(2271);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  struct Tex {
    UINT w, h;
    bool mipped;
    IDirect3DTexture9* t = nullptr;
  };
  Tex textures[] = {{1, 1, false},   {1, 9, false},     {13, 1, false},   {1, 64, true},   {64, 1, false},
                    {3, 5, false},   {37, 11, true},    {8192, 2, true},  {2, 8192, false}, {256, 32, true},
                    {4096, 3, false}, {32, 32, true}};
  for (Tex& x : textures) {
    ASSERT_EQ(device->CreateTexture(x.w, x.h, x.mipped ? 0 : 1, 0, pick(4) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8,
                                    D3DPOOL_MANAGED, &x.t, nullptr),
              D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(x.t, rng));
  }
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_PYRAMIDALQUAD, D3DTEXF_NONE};
  const DWORD factors[] = {D3DBLEND_ZERO,         D3DBLEND_ONE,          D3DBLEND_SRCCOLOR,     D3DBLEND_INVSRCCOLOR,
                           D3DBLEND_SRCALPHA,     D3DBLEND_INVSRCALPHA,  D3DBLEND_DESTALPHA,    D3DBLEND_INVDESTALPHA,
                           D3DBLEND_DESTCOLOR,    D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHASAT,  D3DBLEND_BOTHSRCALPHA,
                           D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_BLENDFACTOR, D3DBLEND_INVBLENDFACTOR};
  const DWORD ops[] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX};
  const DWORD colorOps[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_ADD, D3DTOP_MODULATE2X,
                            D3DTOP_BLENDTEXTUREALPHA};
  // One axis of a plane: its value at the point and its steps along x and y.
  struct Axis {
    double at, dx, dy;
  };
  auto axis = [&](UINT size) {
    const double n = size;
    const double sign = pick(2) ? 1.0 : -1.0;  // mirrored or not
    Axis a{uniform(-2.0, 3.0), 0.0, 0.0};
    switch (pick(4)) {
      case 0: a.dx = sign * uniform(0.05, 2.0) / n; break;  // magnified, or a little minified
      case 1: a.dx = sign * uniform(1e3, 1e4) / n; break;   // minified by thousands
      case 2: a.dx = sign * std::pow(10.0, uniform(-9.0, -4.0)); break;  // nearly flat
      default:
        // Through +-2^22 to 2^25 texels at the point (where the texture is
        // wide enough for its coordinates to reach them), at a step of its own.
        a.at = (pick(2) ? 1.0 : -1.0) * (std::ldexp(1.0, 22 + pick(4)) + uniform(-2.0, 2.0)) / n;
        a.dx = sign * std::pow(10.0, uniform(-6.0, 1.0)) / n;
        break;
    }
    if (pick(2)) a.dy = uniform(-1.0, 1.0) * a.dx;  // the plane turned
    return a;
  };
  constexpr int kRounds = 72;
  int roundsDrawn = 0;
  for (int round = 0; round < kRounds; ++round) {
    const Tex& tex = textures[pick(12)];
    const DWORD mag = filters[pick(5)], min = pick(2) ? mag : filters[pick(5)];
    const DWORD mip = tex.mipped ? static_cast<DWORD>(pick(3)) : D3DTEXF_NONE;
    const DWORD addrU = addresses[pick(5)], addrV = addresses[pick(5)];
    const DWORD addr1U = addresses[pick(5)], addr1V = addresses[pick(5)], filter1 = filters[pick(5)];
    const bool second = pick(3) == 0;
    const D3DCOLOR border = static_cast<D3DCOLOR>(rng()), tfactor = static_cast<D3DCOLOR>(rng());
    const DWORD colorOp = colorOps[pick(5)], colorArg2 = pick(3) ? D3DTA_DIFFUSE : D3DTA_TFACTOR;
    const DWORD alphaOp = pick(2) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    const BOOL blend = pick(3) != 0, separate = pick(3) == 0, alphaTest = pick(4) == 0;
    const DWORD src = factors[pick(15)], dst = factors[pick(15)], op = ops[pick(5)];
    const DWORD srcA = factors[pick(15)], dstA = factors[pick(15)], opA = ops[pick(5)];
    const DWORD colorWrite = pick(3) ? 0xfu : static_cast<DWORD>(pick(16));
    const DWORD alphaRef = static_cast<DWORD>(pick(256));
    std::vector<TLVertex> tris;
    for (int k = 0; k < 5; ++k) {
      // A big triangle, or a small one (spans of 1 to 17 pixels).
      const bool big = pick(2) == 0;
      const double xc = uniform(0.0, kWide), yc = uniform(0.0, kTall);
      const double reach = big ? 2.0 * kWide : 1.0 + pick(17);
      const Axis u = axis(tex.w), v = axis(tex.h);
      const D3DCOLOR c = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      for (int corner = 0; corner < 3; ++corner) {
        const double x = xc + uniform(-reach, reach), y = yc + (big ? uniform(-2.0 * kTall, 2.0 * kTall)
                                                                    : uniform(-3.0, 3.0));
        tris.push_back({static_cast<float>(x), static_cast<float>(y), 0, 1, pick(3) ? c : static_cast<D3DCOLOR>(rng()),
                        static_cast<float>(u.at + u.dx * (x - xc) + u.dy * (y - yc)),
                        static_cast<float>(v.at + v.dx * (x - xc) + v.dy * (y - yc))});
      }
    }
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    // Pixel by pixel; by chunks, the baseline copy; by chunks, the AVX2 copy.
    std::vector<std::uint8_t> results[3];
    DrawOnTheGenericRoads(wide, kWide, kTall, bpp, start, [&] {
      SetQuadStates(tex.t, {blend, src, dst, op, alphaTest, D3DCMP_GREATEREQUAL, alphaRef, colorOp, alphaOp, mag, addrU});
      device->SetTextureStageState(0, D3DTSS_COLORARG2, colorArg2);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, border);
      device->SetRenderState(D3DRS_TEXTUREFACTOR, tfactor);
      device->SetRenderState(D3DRS_BLENDFACTOR, ~tfactor);
      device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, separate);
      device->SetRenderState(D3DRS_SRCBLENDALPHA, srcA);
      device->SetRenderState(D3DRS_DESTBLENDALPHA, dstA);
      device->SetRenderState(D3DRS_BLENDOPALPHA, opA);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWrite);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      if (second) {
        device->SetTexture(1, tex.t);
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        device->SetSamplerState(1, D3DSAMP_ADDRESSU, addr1U);
        device->SetSamplerState(1, D3DSAMP_ADDRESSV, addr1V);
        device->SetSamplerState(1, D3DSAMP_MAGFILTER, filter1);
        device->SetSamplerState(1, D3DSAMP_MINFILTER, filter1);
        device->SetSamplerState(1, D3DSAMP_BORDERCOLOR, ~border);
      }
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(),
                                        sizeof(TLVertex)),
                D3D_OK);
      device->SetTexture(1, nullptr);
      device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    }, results);
    ASSERT_FALSE(HasFatalFailure());
    device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xfu);
    device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    roundsDrawn += results[0] != start;
    for (int pass = 1; pass < 3; ++pass) {
      int differing = 0;
      for (std::size_t i = 0; i < results[0].size(); i += bpp)
        differing += std::memcmp(&results[pass][i], &results[0][i], bpp) != 0;
      EXPECT_EQ(differing, 0) << (pass == 1 ? "baseline" : "AVX2") << " chunks, round " << round << ": texture "
                              << tex.w << "x" << tex.h << " filter " << mag << "/" << min << "/" << mip << " address "
                              << addrU << "/" << addrV << (second ? " with a second stage" : "");
    }
  }
  // The generated triangles reach the target in most rounds.
  EXPECT_GT(roundsDrawn, kRounds / 2);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  for (Tex& x : textures) x.t->Release();
  backBuffer->Release();
  wide->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Mip chains and tiles of any size on the chunks' roads: textures of 1 to
// 14 levels (one texel, 3 x 5, 48 and 100 a side, 8,192 x 1) and single
// levels of 1 to 8,192 texels a row whose sides are mostly not powers of
// two, minified across their levels and magnified, every mip filter, LOD
// biases below and above zero, a highest level held back, each axis its own
// address mode (mirrored ones at negative coordinates, beside clamped or
// wrapped ones), turned planes, and coordinates times the size near
// +-2^22 where the chunks leave their 32-bit columns. Both chunk copies
// must give the pixel-by-pixel span's bytes.
TEST_P(SpanTest, MipChainsAndTilesOfAnySizeMatchPixelByPixelOnBothChunkCopies) {
  constexpr UINT kWide = 140, kTall = 8;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(8383);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  struct Tex {
    UINT w, h;
    bool mipped;
    IDirect3DTexture9* t = nullptr;
  };
  Tex textures[] = {{1, 1, true},    {3, 5, true},    {48, 48, true},   {100, 100, true}, {8192, 1, true},
                    {1, 1, false},   {2, 3, false},   {7, 1, false},    {48, 2, false},   {100, 3, false},
                    {255, 1, false}, {1000, 2, false}, {4095, 1, false}, {8191, 2, false}, {8192, 1, false},
                    {1, 100, false}, {3, 4097, false}};
  for (Tex& x : textures) {
    ASSERT_EQ(device->CreateTexture(x.w, x.h, x.mipped ? 0 : 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &x.t, nullptr),
              D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(x.t, rng));
  }
  EXPECT_EQ(textures[4].t->GetLevelCount(), 14u);
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const float biases[] = {0.0f, -1.5f, -0.3f, 0.49f, 1.7f, 5.0f};
  // One axis of a plane: its value at the target's left edge and its steps
  // along x and y, in texels of the first level.
  struct Axis {
    double at, dx, dy;
  };
  auto axis = [&](UINT size) {
    const double n = size;
    const double sign = pick(2) ? 1.0 : -1.0;
    Axis a{uniform(-3.0, 2.0) * n, sign * std::pow(2.0, uniform(-3.0, 14.0)), 0.0};
    if (pick(4) == 0) a.at = (pick(2) ? 1.0 : -1.0) * (std::ldexp(1.0, 22) + uniform(-300.0, 300.0));
    if (pick(3) == 0) a.at = -uniform(1.0, 5000.0);  // left of the texture, where mirrors turn
    if (pick(2)) a.dy = uniform(-1.0, 1.0) * a.dx;   // the plane turned
    return a;
  };
  for (int round = 0; round < 96; ++round) {
    const Tex& tex = textures[round < 40 ? pick(5) : pick(17)];
    const DWORD mag = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT, min = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD mip = static_cast<DWORD>(pick(3));
    const float bias = biases[pick(6)];
    const DWORD maxMip = pick(4) == 0 ? static_cast<DWORD>(pick(4)) : 0;
    const DWORD addrU = addresses[pick(5)], addrV = addresses[pick(5)];
    const BOOL blend = pick(2);
    const Axis u = axis(tex.w), v = axis(tex.h);
    std::vector<TLVertex> quad;
    for (int corner = 0; corner < 4; ++corner) {
      const double x = corner & 1 ? kWide + 0.5 : -0.5, y = corner & 2 ? kTall + 0.5 : -0.5;
      quad.push_back({static_cast<float>(x), static_cast<float>(y), 0, 1, 0xffffffffu,
                      static_cast<float>((u.at + u.dx * x + u.dy * y) / tex.w),
                      static_cast<float>((v.at + v.dx * x + v.dy * y) / tex.h)});
    }
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    std::vector<std::uint8_t> results[3];
    DrawOnTheGenericRoads(wide, kWide, kTall, bpp, start, [&] {
      SetQuadStates(tex.t, {blend, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, FALSE, D3DCMP_GREATER,
                            0, D3DTOP_MODULATE, D3DTOP_MODULATE, mag, addrU});
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      DWORD biasBits;
      std::memcpy(&biasBits, &bias, 4);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxMip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(TLVertex)), D3D_OK);
    }, results);
    ASSERT_FALSE(HasFatalFailure());
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    ASSERT_TRUE(ChunkCopiesMatch(results)) << "round " << round
                                           << ": texture " << tex.w << "x" << tex.h << (tex.mipped ? " mipped" : "")
                                           << " filter " << mag << "/" << min << "/" << mip << " bias " << bias
                                           << " address " << addrU << "/" << addrV << " u " << u.at << "+" << u.dx
                                           << " v " << v.at << "+" << v.dx;
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  for (Tex& x : textures) x.t->Release();
  backBuffer->Release();
  wide->Release();
}

// Perspective triangles by chunks against the same pipeline pixel by pixel,
// on the baseline, AVX2 and SSE4.1 copies: corners whose rhw differ by
// 1.0001 to 1,000 times, in quads over the whole target, triangles a row
// thin, huge ones reaching far past it and planes nearly edge-on to the
// view (the rhw falling a thousandfold across the target, thousands of
// texels to the far edge); textures of one texel, odd sizes and mip chains,
// every address mode, point and linear magnification and minification, no,
// point and linear mip filters under LOD biases, so that the level, its
// fraction and the filter change from pixel to pixel. Every eighth round is
// a model under a camera instead: transformed corners through a projection,
// two stages, table fog on w, the alpha test and a depth buffer.
TEST_P(SpanTest, PerspectiveTrianglesMatchPixelByPixelOnEveryChunkCopy) {
  constexpr UINT kWide = 150, kTall = 12;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(9191);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr, *ds = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(kWide, kTall, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  struct Tex {
    UINT w, h;
    bool mipped;
    IDirect3DTexture9* t = nullptr;
  };
  Tex textures[] = {{1, 1, true},   {3, 5, true},  {48, 48, true}, {64, 64, true},
                    {100, 100, true}, {256, 8, true}, {7, 1, false}, {33, 17, false}};
  for (Tex& x : textures) {
    ASSERT_EQ(device->CreateTexture(x.w, x.h, x.mipped ? 0 : 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &x.t, nullptr),
              D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(x.t, rng));
  }
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const float biases[] = {0.0f, -1.5f, -0.3f, 0.49f, 1.7f};
  const double ratios[] = {1.0001, 1.01, 1.5, 4.0, 30.0, 1000.0};
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  for (int round = 0; round < 160; ++round) {
    const Tex& tex = textures[pick(8)];
    const DWORD mag = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT, min = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD mip = static_cast<DWORD>(pick(3));
    const float bias = biases[pick(5)];
    const DWORD addrU = addresses[pick(5)], addrV = addresses[pick(5)];
    const BOOL blend = pick(2);
    const double ratio = ratios[pick(6)];
    const int shape = pick(5);  // whole target, thin, huge, edge-on, a corner's rhw 0, negative or not finite
    const bool model = round % 8 == 7;
    // Corners: the position, rhw and coordinates (texels of the first
    // level over its size) of each.
    std::vector<TLVertex> tris;
    auto corner = [&](double x, double y, double rhw, double u, double v) {
      tris.push_back({static_cast<float>(x), static_cast<float>(y), static_cast<float>(uniform(0.0, 1.0)),
                      static_cast<float>(rhw), static_cast<D3DCOLOR>(rng() | 0x80000000u),
                      static_cast<float>(u / tex.w), static_cast<float>(v / tex.h)});
    };
    const double r0 = std::pow(10.0, uniform(-2.0, 1.0)), scale = std::pow(2.0, uniform(-2.0, 9.0));
    auto rhw = [&] { return r0 * std::pow(ratio, uniform(0.0, 1.0)); };
    auto texel = [&](UINT size) { return uniform(-3.0, 4.0) * size * (pick(4) == 0 ? scale : 1.0); };
    if (shape == 0 || shape == 2 || shape == 4) {
      const double reach = shape == 2 ? uniform(2000.0, 30000.0) : 0.5;
      const double xs[2] = {-reach, kWide + reach}, ys[2] = {-reach, kTall + reach};
      for (const int c : {0, 1, 2, 3, 2, 1})
        corner(xs[c & 1], ys[c >> 1], rhw(), texel(tex.w), texel(tex.h));
      if (shape == 4) {
        const float odd[] = {0.0f, -0.5f, std::numeric_limits<float>::infinity(), std::nanf("")};
        tris[static_cast<std::size_t>(pick(6))].rhw = odd[pick(4)];
      }
    } else if (shape == 1) {
      const double y = uniform(0.0, kTall - 1.0);
      corner(-3.0, y, r0, texel(tex.w), texel(tex.h));
      corner(kWide + 3.0, y + uniform(-0.6, 0.6), r0 * ratio, texel(tex.w), texel(tex.h));
      corner(uniform(0.0, kWide), y + uniform(0.4, 1.2), rhw(), texel(tex.w), texel(tex.h));
    } else {
      // A floor to the horizon: near at the left, far at the right.
      const double far = uniform(100.0, 5000.0) * tex.w, v0 = texel(tex.h), v1 = texel(tex.h);
      corner(-0.5, -0.5, r0, 0.0, v0);
      corner(kWide + 0.5, -0.5, r0 / 1000.0, far, v0);
      corner(-0.5, kTall + 0.5, r0, 0.0, v1);
      corner(kWide + 0.5, kTall + 0.5, r0 / 1000.0, far, v1);
      corner(-0.5, kTall + 0.5, r0, 0.0, v1);
      corner(kWide + 0.5, -0.5, r0 / 1000.0, far, v0);
    }
    // The model: a floor and a wall under a camera, through the projection.
    struct ModelVertex {
      float x, y, z;
      D3DCOLOR c;
      float u, v;
    };
    std::vector<ModelVertex> mesh;
    const float tilt = static_cast<float>(uniform(-0.5, 0.5));
    for (const int c : {0, 1, 2, 3, 2, 1}) {
      const float x = c & 1 ? 40.0f : -40.0f, z = c >> 1 ? 90.0f : 1.5f;
      mesh.push_back({x, -1.0f + tilt * x / 40.0f, z, static_cast<D3DCOLOR>(rng()), x / 4, z / 4});
    }
    for (const int c : {0, 1, 2, 3, 2, 1}) {
      const float x = c & 1 ? 6.0f : -6.0f, y = c >> 1 ? 4.0f : -4.0f;
      mesh.push_back({x, y, 20.0f + x * tilt * 4, static_cast<D3DCOLOR>(rng()), x, y});
    }
    const float fogEnd = static_cast<float>(uniform(20.0, 100.0));
    const DWORD alphaRef = rng() & 255;
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    std::vector<std::uint8_t> results[3];
    DrawOnTheGenericRoads(wide, kWide, kTall, bpp, start, [&] {
      SetQuadStates(tex.t, {blend, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, FALSE, D3DCMP_GREATER,
                            0, D3DTOP_MODULATE, D3DTOP_MODULATE, mag, addrU});
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bits(bias));
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      if (!model) {
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(),
                                          sizeof(TLVertex)),
                  D3D_OK);
        return;
      }
      ASSERT_EQ(device->SetDepthStencilSurface(ds), D3D_OK);
      ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
      D3DMATRIX proj{};
      const float zn = 1, zf = 100;
      proj._11 = 0.2f, proj._22 = 1.5f, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
      device->SetTransform(D3DTS_PROJECTION, &proj);
      device->SetRenderState(D3DRS_LIGHTING, FALSE);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
      device->SetRenderState(D3DRS_FOGENABLE, TRUE);
      device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
      device->SetRenderState(D3DRS_FOGCOLOR, 0xff607080u);
      device->SetRenderState(D3DRS_FOGSTART, bits(5.0f));
      device->SetRenderState(D3DRS_FOGEND, bits(fogEnd));
      device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      device->SetRenderState(D3DRS_ALPHAREF, alphaRef);
      // A second stage: the same texture again, times what the first made.
      device->SetTexture(1, tex.t);
      device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE2X);
      device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
      device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
      device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
      device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(1, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(mesh.size() / 3), mesh.data(),
                                        sizeof(ModelVertex)),
                D3D_OK);
      device->SetTexture(1, nullptr);
      device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      device->SetRenderState(D3DRS_FOGENABLE, FALSE);
      device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      device->SetDepthStencilSurface(nullptr);
    }, results);
    ASSERT_FALSE(HasFatalFailure());
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    ASSERT_TRUE(ChunkCopiesMatch(results)) << "round " << round
                                           << (model ? " model" : "") << ": shape " << shape << " ratio " << ratio
                                           << " texture " << tex.w << "x" << tex.h << " filter " << mag << "/"
                                           << min << "/" << mip << " bias " << bias << " address " << addrU << "/"
                                           << addrV;
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  for (Tex& x : textures) x.t->Release();
  backBuffer->Release();
  ds->Release();
  wide->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Turned sprites on the specialised spans, with their AVX2 kernels and
// without, against the generic span pixel by pixel: every angle (a hair off
// upright, off a quarter turn, and between), point-sampled and bilinear,
// clamped or wrapped on each axis, textures of one texel, one row, odd
// sizes and 64 x 32, white, tinted and Gouraud diffuse, the blends the
// spans take, drawn near the texture and far from it (where the gathered
// lanes give way to the per-pixel code), small and past the target's edges;
// and rows a hair off level across a target 2,100 pixels wide, longer than
// the gathered buffer. Whole pixels must match.
TEST_P(SpanTest, TurnedSpritesMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(8384);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{1, 1}, {1, 16}, {16, 1}, {3, 5}, {16, 16}, {64, 32}};
  std::vector<IDirect3DTexture9*> textures;
  for (const auto& sz : sizes) {
    std::vector<std::uint32_t> texels(sz[0] * sz[1]);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint32_t a = (i / 3) % 3 == 0 ? 0u : ((i / 3) % 3 == 1 ? 255u : rng() & 255u);
      texels[i] = a << 24 | (rng() & 0xffffffu);
    }
    textures.push_back(MakeTexture(sz[0], sz[1], texels));
  }
  struct Blend {
    BOOL on;
    DWORD src, dst, op;
  };
  const Blend blends[] = {{FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                          {TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD}};
  const double angles[] = {0.0005, -0.0005, 0.3, 1, 15, 30, 45, 60, 89.9995, 90.0005, 135, 180.001, 269, 300, 359.9};
  // A quad of `size` pixels about (cx, cy) turned by `degrees`, texels
  // (u0, v0) to (u1, v1) over it.
  auto turnedQuad = [](double cx, double cy, double w, double h, double degrees, float u0, float v0, float u1,
                       float v1, const D3DCOLOR* c) {
    const double a = degrees * 3.14159265358979 / 180, cs = std::cos(a), sn = std::sin(a);
    auto at = [&](double dx, double dy, float u, float v, D3DCOLOR colour) {
      return TLVertex{static_cast<float>(cx + dx * cs - dy * sn), static_cast<float>(cy + dx * sn + dy * cs), 0, 1,
                      colour, u, v};
    };
    return std::array<TLVertex, 4>{at(-w / 2, -h / 2, u0, v0, c[0]), at(w / 2, -h / 2, u1, v0, c[1]),
                                   at(-w / 2, h / 2, u0, v1, c[2]), at(w / 2, h / 2, u1, v1, c[3])};
  };
  for (int round = 0; round < 90; ++round) {
    const int which = pick(6);
    const UINT tw = sizes[which][0], th = sizes[which][1];
    const Blend& b = blends[pick(5)];
    const DWORD filter = pick(3) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    // Wrapping takes powers of two only on the specialised spans; 3 x 5 wraps on the generic one.
    const DWORD addrU = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP, addrV = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    const int tint = pick(3);  // white, one colour, per vertex
    const D3DCOLOR flat = tint == 0 ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 5; ++q) {
      const double degrees = round < 30 ? angles[round % 15] + q * 72 * (round / 15) : uniform(0, 360);
      float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
      switch (pick(5)) {
        case 0: break;
        case 1: u0 = -0.7f, v0 = -1.3f, u1 = 2.2f, v1 = 1.9f; break;  // past the edges, repeated
        case 2: std::swap(u0, u1); break;                             // mirrored
        case 3: {
          const float far = pick(2) ? 1000.25f : -30000.5f;
          u0 += far, u1 += far, v0 -= far, v1 -= far;
          break;
        }
        default: u0 = v0 = 0.5f / static_cast<float>(tw), u1 = 1 - u0, v1 = 1 - v0; break;
      }
      D3DCOLOR c[4];
      for (D3DCOLOR& k : c) k = tint == 2 ? static_cast<D3DCOLOR>(rng()) : flat;
      quads.push_back(turnedQuad(uniform(-8, kWidth + 8), uniform(-8, kHeight + 8), 4 + pick(70), 4 + pick(50),
                                 degrees, u0, v0, u1, v1, c));
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    constexpr int kRoads = 3;
    std::vector<std::uint8_t> results[kRoads];
    for (int road = 0; road < kRoads; ++road) {
      platform::testing::SetD3D9FastPaths(road < 2);
      platform::testing::SetD3D9Avx2(road == 0);
      platform::testing::SetD3D9GenericByChunks(false);
      FillTarget(start);
      QuadStates st;
      st.blend = b.on, st.src = b.src, st.dst = b.dst, st.op = b.op, st.filter = filter, st.address = addrU;
      SetQuadStates(textures[static_cast<std::size_t>(which)], st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
      results[road] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (int road = 0; road < 2; ++road)
      ASSERT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "baseline") << " spans, round " << round
                                           << ": texture " << tw << "x" << th << " filter " << filter << " address "
                                           << addrU << "/" << addrV << " blend " << b.src << "/" << b.dst;
  }
  // Long rows a hair off level.
  constexpr UINT kWide = 2100, kTall = 4;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  for (const double degrees : {0.01, -0.02, 180.03}) {
    for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
      const D3DCOLOR white[4] = {0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
      const auto q = turnedQuad(kWide / 2.0, kTall / 2.0, kWide + 40, 3 * kTall, degrees, -0.3f, 0, 40.7f, 1, white);
      std::vector<std::uint8_t> results[3];
      for (int road = 0; road < 3; ++road) {
        platform::testing::SetD3D9FastPaths(road < 2);
        platform::testing::SetD3D9Avx2(road == 0);
        platform::testing::SetD3D9GenericByChunks(false);
        ASSERT_NO_FATAL_FAILURE(FillSurface(wide, kWide, kTall, bpp, start));
        ASSERT_EQ(device->SetRenderTarget(0, wide), D3D_OK);
        QuadStates st;
        st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA, st.filter = filter;
        SetQuadStates(textures[5], st);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
        ASSERT_NO_FATAL_FAILURE(ReadSurface(wide, kWide, kTall, bpp, results[road]));
      }
      platform::testing::SetD3D9FastPaths(true);
      platform::testing::SetD3D9Avx2(true);
      platform::testing::SetD3D9GenericByChunks(true);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
      for (int road = 0; road < 2; ++road)
        EXPECT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "baseline") << " spans, " << degrees
                                             << " degrees, filter " << filter;
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  backBuffer->Release();
  wide->Release();
}

// Sprites under a perspective (corners whose rhw differ by 1.0001 to 1,000
// times) on the specialised spans, which blend texels the generic sampler
// found pixel by pixel, with their AVX2 kernels and without, and on the
// generic span by chunks, against the generic span pixel by pixel: turned
// and upright, point-sampled and bilinear, clamped, wrapped and (on the
// generic span) mirrored, textures of one texel to 64 x 32, white and
// tinted diffuse, the complement of the texel, every blend the spans take,
// with and without the alpha test; and rows across a target 2,100 pixels
// wide, longer than the run of texels found at once. Whole pixels match.
// A floor receding from the view (its rhw changing down the target, not
// along a row: every pixel of a row shares one level of detail) whose
// coordinates make the level of detail of one row a whole number, or a
// whole number and a half, exactly: two texels a pixel. The chunks' own
// measure of it may come out a hair below where the pixel road's is exact;
// the level, second level and fraction must still be the pixel road's,
// under linear and point mip filters, with and without a bias of a half.
TEST_P(SpanTest, PerspectiveLevelsOnTheirBoundariesMatchPixelByPixel) {
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(9193);
  IDirect3DTexture9* chain = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
  IDirect3DSurface9* backBuffer = nullptr;
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  for (const DWORD mip : {D3DTEXF_LINEAR, D3DTEXF_POINT}) {
    for (const float bias : {0.0f, 0.5f}) {
      for (UINT row = 0; row < kHeight; ++row) {
        // q = 1 - y / 128 down the target; u q = uB x / 64 along it, so
        // that du/dx = uB / (64 q), 2 / 64 (two texels) on `row`.
        const float uB = 2.0f - static_cast<float>(row) / 64.0f;
        const TLVertex tri[3] = {{0, 0, 0, 1.0f, 0xffffffffu, 0, 0.3f},
                                 {64, 0, 0, 1.0f, 0xffffffffu, uB, 0.3f},
                                 {0, 64, 0, 0.5f, 0xffffffffu, 0, 0.3f}};
        const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWidth) * kHeight * bpp);
        std::vector<std::uint8_t> results[3];
        DrawOnTheGenericRoads(backBuffer, kWidth, kHeight, bpp, start, [&] {
          QuadStates st;
          st.filter = D3DTEXF_LINEAR;
          SetQuadStates(chain, st);
          DWORD bits;
          std::memcpy(&bits, &bias, 4);
          device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
          device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bits);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TLVertex)), D3D_OK);
        }, results);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ChunkCopiesMatch(results)) << "mip filter " << mip
                                               << " bias " << bias << ", row " << row;
      }
    }
  }
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetTexture(0, nullptr);
  chain->Release();
  backBuffer->Release();
}

// Perspective quads over textures up to 8,192 texels wide whose
// coordinates run far out (to 100,000 texture widths, and past the 2^17 at
// which every road clamps them): the snapped texel coordinate then leaves
// the range the chunks work it out in with doubles, and every road must
// still take SampleLevel's column, wrapped, mirrored or clamped from the
// coordinate as it stands. On the specialised spans (one diffuse colour),
// with and without AVX2, and on the chunks, against pixel by pixel.
TEST_P(SpanTest, PerspectiveCoordinatesFarOutMatchPixelByPixel) {
  std::mt19937 rng(9194);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{8192, 1}, {4096, 4}, {1, 8192}, {48, 48}};
  for (const auto& size : sizes) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(size[0], size[1], 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
    for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      for (const DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP}) {
        for (const double reach : {300.0, 3000.0, 1e5, 3e5}) {
          // Two quads, each corner's rhw its own (up to 1,000 times
          // another), the coordinates of each axis somewhere within
          // +-reach.
          std::vector<TLVertex> quads;
          for (int q = 0; q < 2; ++q) {
            TLVertex c[4];
            for (int k = 0; k < 4; ++k)
              c[k] = {k & 1 ? static_cast<float>(kWidth) + 2 : -2.0f, k & 2 ? static_cast<float>(kHeight) + 2 : -2.0f,
                      0, static_cast<float>(0.05 * std::pow(1000.0, uniform(0, 1))), 0xffffffffu,
                      static_cast<float>(uniform(-reach, reach)), static_cast<float>(uniform(-reach, reach))};
            for (const int k : {0, 1, 2, 3, 2, 1}) quads.push_back(c[k]);
          }
          const std::vector<std::uint8_t> start = RandomTarget(rng);
          std::vector<std::uint8_t> results[5];
          for (int road = 0; road < 5; ++road) {
            platform::testing::SetD3D9FastPaths(road < 2);
            platform::testing::SetD3D9Avx2(road == 0 || road == 2);
            platform::testing::SetD3D9GenericChunksWide(road != 3);
            platform::testing::SetD3D9GenericByChunks(road != 4);
            FillTarget(start);
            QuadStates st;
            st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
            st.filter = filter, st.address = address;
            SetQuadStates(tex, st);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 4, quads.data(), sizeof(TLVertex)), D3D_OK);
            results[road] = ReadBackBytes();
          }
          platform::testing::SetD3D9FastPaths(true);
          platform::testing::SetD3D9Avx2(true);
          platform::testing::SetD3D9GenericChunksWide(true);
          platform::testing::SetD3D9GenericByChunks(true);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
          const char* const roads[] = {"AVX2 spans", "baseline spans", "AVX2 chunks", "baseline chunks"};
          for (int road = 0; road < 4; ++road)
            EXPECT_EQ(results[road], results[4]) << roads[road] << ": texture " << size[0]
                << "x" << size[1] << " filter " << filter << " address " << address << " reach " << reach;
        }
      }
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
}

// Rows whose coordinates cross the farthest the rows' own snapping takes
// (2^20 texels, where a product in doubles may stop being exact, and 2^23
// texels, where a snapped coordinate leaves 32 bits) or the farthest a
// vertex reaches (2^16 texture widths), each way and on both sides of 0, on
// clamped and wrapped textures from 1 texel to 8192, point sampled and
// filtered, the rows 1 to 60 pixels wide: every road draws the pixel road's
// bytes.
TEST_P(SpanTest, PerspectiveCoordinatesAcrossTheSnappingsReachMatchPixelByPixel) {
  std::mt19937 rng(9196);
  struct Reach {
    UINT w;
    double edge;  // texture widths
  };
  // (48 wide and clamped, the rows take the same road as a power of two.)
  const Reach reaches[] = {{1, 65536}, {4, 65536}, {48, 21845.33}, {256, 4096}, {8192, 128}, {8192, 1024}};
  for (const Reach& r : reaches) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(r.w, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
    for (const double sign : {1.0, -1.0}) {
      // u from just inside the reach to just past it over the quad's width
      // (or back), the far side three times as far.
      const float inside = static_cast<float>(sign * r.edge * (1 - 1e-4)),
                  outside = static_cast<float>(sign * r.edge * (1 + 1e-4));
      for (const bool outward : {true, false}) {
        const float ua = outward ? inside : outside, ub = outward ? outside : inside;
        std::vector<TLVertex> quads;
        for (const float width : {1.0f, 2.0f, 5.0f, 27.0f, 60.0f}) {
          const float x0 = 2, y0 = 1 + 9 * static_cast<float>(quads.size() / 6), x1 = x0 + width, y1 = y0 + 8;
          const TLVertex c[4] = {{x0, y0, 0, 1.0f, 0xffffffffu, ua, 0.1f},
                                 {x1, y0, 0, 1.0f / 3, 0xffffffffu, ub, 0.1f},
                                 {x0, y1, 0, 1.0f, 0xffffffffu, ua, 0.9f},
                                 {x1, y1, 0, 1.0f / 3, 0xffffffffu, ub, 0.9f}};
          for (const int k : {0, 1, 2, 3, 2, 1}) quads.push_back(c[k]);
        }
        for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
          for (const DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}) {
            const std::vector<std::uint8_t> start = RandomTarget(rng);
            std::vector<std::uint8_t> results[5];
            for (int road = 0; road < 5; ++road) {
              platform::testing::SetD3D9FastPaths(road < 2);
              platform::testing::SetD3D9Avx2(road == 0 || road == 2);
              platform::testing::SetD3D9GenericChunksWide(road != 3);
              platform::testing::SetD3D9GenericByChunks(road != 4);
              FillTarget(start);
              QuadStates st;
              st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
              st.filter = filter, st.address = address;
              SetQuadStates(tex, st);
              device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
              ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(quads.size() / 3), quads.data(),
                                                sizeof(TLVertex)),
                        D3D_OK);
              results[road] = ReadBackBytes();
            }
            platform::testing::SetD3D9FastPaths(true);
            platform::testing::SetD3D9Avx2(true);
            platform::testing::SetD3D9GenericChunksWide(true);
            platform::testing::SetD3D9GenericByChunks(true);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
            const char* const roads[] = {"AVX2 spans", "baseline spans", "AVX2 chunks", "baseline chunks"};
            for (int road = 0; road < 4; ++road)
              EXPECT_EQ(results[road], results[4]) << roads[road] << ": texture " << r.w << " edge " << sign * r.edge
                                                   << (outward ? " outward" : " inward") << " filter " << filter
                                                   << " address " << address;
          }
        }
      }
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
}

// Narrow perspective rows, point sampled and filtered, at the target's edges (the last
// row ends where the buffer does), on textures of every kind the device
// stores (alpha or none, an X8R8G8B8 texture whose alpha bytes are not 255,
// 16-bit, luminance and alpha-only ones), wrapped over every power of two
// and clamped on odd sizes, under the states beside a plain copy and "over"
// (modulated by white, a colour or Gouraud, a write mask, alpha test, fog, a
// second stage) and w of 1 from 0 to tiny, huge and of both signs: every
// road draws the pixel road's bytes.
TEST_P(SpanTest, PerspectiveRowsOfEveryTextureKindMatchPixelByPixel) {
  std::mt19937 rng(9197);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  struct Kind {
    D3DFORMAT format;
    UINT bytes;
  };
  const Kind kinds[] = {{D3DFMT_A8R8G8B8, 4}, {D3DFMT_X8R8G8B8, 4}, {D3DFMT_A1R5G5B5, 2}, {D3DFMT_R5G6B5, 2},
                        {D3DFMT_X1R5G5B5, 2}, {D3DFMT_A4R4G4B4, 2}, {D3DFMT_L8, 1},       {D3DFMT_A8, 1},
                        {D3DFMT_A8L8, 2}};
  auto makeTexture = [&](const Kind& k, UINT w, UINT h) {
    IDirect3DTexture9* tex = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, 0, k.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    if (!tex) return tex;
    D3DLOCKED_RECT lr;
    EXPECT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y) {
      auto* row = static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch;
      for (UINT i = 0; i < w * k.bytes; ++i) row[i] = static_cast<std::uint8_t>(rng());
    }
    tex->UnlockRect(0);
    return tex;
  };
  struct Blend {
    BOOL on;
    DWORD src, dst, op;
  };
  const Blend blends[] = {{FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_SUBTRACT},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_MAX},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD}};
  // The rhw of a corner: ordinary, or 0, tiny, huge, negative or not finite.
  auto rhwOf = [&](double r0) -> float {
    switch (pick(12)) {
      case 0: return 0.0f;
      case 1: return 1e-38f;
      case 2: return 1e-45f;
      case 3: return 3e38f;
      case 4: return -static_cast<float>(r0);
      case 5: return std::numeric_limits<float>::infinity();
      case 6: return std::numeric_limits<float>::quiet_NaN();
      default: return static_cast<float>(r0 * uniform(1.0, 30.0));
    }
  };
  constexpr int kRoads = 6;
  const char* const roadNames[kRoads - 1] = {"specialised, AVX2 (AVX2 chunks)", "specialised, AVX2 (baseline chunks)",
                                             "specialised, SSE4.1", "specialised, baseline", "chunks"};
  for (int round = 0; round < 1000; ++round) {
    const Kind& kind = kinds[pick(9)];
    const bool wrap = pick(2) == 0;
    UINT w, h;
    if (wrap) w = 1u << pick(14), h = 1u << pick(4);
    else w = 2 * static_cast<UINT>(pick(40)) + 1, h = 2 * static_cast<UINT>(pick(4)) + 1;
    if (pick(2)) std::swap(w, h);
    IDirect3DTexture9* tex = makeTexture(kind, w, h);
    ASSERT_NE(tex, nullptr);
    const Blend& b = blends[pick(10)];
    QuadStates st;
    st.blend = b.on, st.src = b.src, st.dst = b.dst, st.op = b.op;
    st.address = wrap ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    st.alphaTest = pick(5) == 0, st.alphaFunc = static_cast<DWORD>(1 + pick(8)), st.alphaRef = rng() & 255;
    const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE2X};
    st.colorOp = ops[pick(4)], st.alphaOp = ops[pick(4)];
    const int colouring = pick(3);  // white, one colour, Gouraud
    const D3DCOLOR one = static_cast<D3DCOLOR>(rng());
    const bool mask = pick(6) == 0, fog = pick(6) == 0, second = pick(6) == 0;
    const DWORD writeMask = static_cast<DWORD>(pick(16));
    // Quads 1 to 9 pixels wide (now and then up to 40) against the right
    // edge, the left edge or inside, on the last rows or any.
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 6; ++q) {
      const float width = static_cast<float>(pick(4) ? 1 + pick(9) : 10 + pick(31)),
                  height = static_cast<float>(1 + pick(6));
      const int where = pick(3);
      const float x0 = where == 0 ? kWidth - width : (where == 1 ? 0.0f : static_cast<float>(pick(kWidth - 9)));
      const float y0 = pick(2) ? kHeight - height : static_cast<float>(pick(kHeight - 6));
      const double r0 = std::pow(10.0, uniform(-2.0, 2.0));
      float u0 = static_cast<float>(uniform(-3, 3)), v0 = static_cast<float>(uniform(-3, 3));
      float u1 = u0 + static_cast<float>(uniform(-4, 4)), v1 = v0 + static_cast<float>(uniform(-4, 4));
      if (pick(4) == 0) u0 *= 20000, u1 *= 20000;  // far out
      auto colour = [&]() { return colouring == 0 ? 0xffffffffu : (colouring == 1 ? one : static_cast<D3DCOLOR>(rng())); };
      const bool plain = pick(2) == 0;  // ordinary rhw at every corner
      auto r = [&]() { return plain ? static_cast<float>(r0 * uniform(1.0, 30.0)) : rhwOf(r0); };
      const float z = static_cast<float>(uniform(0, 1));
      quads.push_back({TLVertex{x0, y0, z, r(), colour(), u0, v0}, TLVertex{x0 + width, y0, z, r(), colour(), u1, v0},
                       TLVertex{x0, y0 + height, z, r(), colour(), u0, v1},
                       TLVertex{x0 + width, y0 + height, z, r(), colour(), u1, v1}});
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      st.filter = filter;
      std::vector<std::uint8_t> results[kRoads];
      for (int road = 0; road < kRoads; ++road) {
        platform::testing::SetD3D9FastPaths(road < 4);
        platform::testing::SetD3D9Avx2(road <= 1 || road == 4);
        platform::testing::SetD3D9GenericChunksWide(road == 0 || road == 2 || road == 4);
        platform::testing::SetD3D9GenericByChunks(road < 5);
        FillTarget(start);
        SetQuadStates(tex, st);
        if (mask) device->SetRenderState(D3DRS_COLORWRITEENABLE, writeMask);
        if (fog) {
          const float fs = 0.2f, fe = 0.9f;
          DWORD bits;
          device->SetRenderState(D3DRS_FOGENABLE, TRUE);
          device->SetRenderState(D3DRS_FOGCOLOR, 0xff336699u);
          device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
          std::memcpy(&bits, &fs, 4), device->SetRenderState(D3DRS_FOGSTART, bits);
          std::memcpy(&bits, &fe, 4), device->SetRenderState(D3DRS_FOGEND, bits);
        }
        if (second) {
          device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80c0a040u);
          device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
          device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
          device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
          device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
          device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        }
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        results[road] = ReadBackBytes();
      }
      platform::testing::SetD3D9FastPaths(true);
      platform::testing::SetD3D9Avx2(true);
      platform::testing::SetD3D9GenericChunksWide(true);
      platform::testing::SetD3D9GenericByChunks(true);
      for (int road = 0; road < kRoads - 1; ++road)
        ASSERT_EQ(results[road], results[kRoads - 1])
            << roadNames[road] << ", round " << round << ": format " << kind.format << " " << w << "x" << h
            << (wrap ? " wrapped" : " clamped") << " filter " << filter << " blend " << b.src << "/" << b.dst << "/"
            << b.op << " ops " << st.colorOp << "/" << st.alphaOp << " colouring " << colouring << " alpha test "
            << st.alphaTest << " mask " << mask << " fog " << fog << " second " << second;
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
}

// Rows, point sampled and filtered, whose left column sits on the quad's
// left edge, where w is a power of two and u and v are exactly the floats
// given: u and v on a tie of the
// 1/256-texel snapping, a float beside one, on a multiple of 2^-24 or a
// hair off, or on a tie of the 32.32 rounding, of both signs, on textures
// wrapped over every power of two and clamped on odd sizes.
TEST_P(SpanTest, PerspectiveRowsOnTheSnappingTiesMatchPixelByPixel) {
  std::mt19937 rng(9198);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A coordinate for a texture `size` texels wide.
  auto coordinate = [&](UINT size) {
    const double sign = pick(2) ? 1.0 : -1.0;
    const double m = pick(static_cast<int>(3 * size) + 1), j = pick(256);
    float c;
    if ((size & (size - 1)) == 0 && pick(3) == 0) {
      // A tie of the 32.32 rounding whose two sides snap apart (2^s texels
      // wide: W 2^s + 2^23 crosses a multiple of 2^24 between them).
      int s = 0;
      while ((1u << s) < size) ++s;
      const double k = std::ldexp(1.0, 23 - s) + std::ldexp(1.0, 24 - s) * pick(s > 0 ? std::min(64, 1 << (s - 1)) : 1);
      return static_cast<float>((sign > 0 ? k - 0.5 : -(k + 0.5)) * 0x1p-32);
    }
    switch (pick(4)) {
      case 0: c = static_cast<float>((256.0 * m + j + 0.5) / (256.0 * size)); break;
      case 1: c = static_cast<float>((m * 4096.0 + pick(4096)) * 0x1p-24); break;
      case 2: c = static_cast<float>((pick(1 << 20) + 0.5) * 0x1p-32); break;
      default: c = static_cast<float>(m / size); break;
    }
    if (pick(2)) c = std::nextafter(c, pick(2) ? 1e9f : -1e9f);
    return static_cast<float>(sign) * c;
  };
  for (int round = 0; round < 300; ++round) {
    const bool wrap = pick(2) == 0;
    UINT w = wrap ? 1u << pick(14) : 2 * static_cast<UINT>(pick(40)) + 1;
    UINT h = wrap ? 1u << pick(14) : 2 * static_cast<UINT>(pick(40)) + 1;
    if (static_cast<std::uint64_t>(w) * h > (1u << 16)) (pick(2) ? w : h) = wrap ? 2 : 3;
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 8; ++q) {
      const int width = 1 + pick(9), height = 1 + pick(6);
      const float x0 = static_cast<float>(pick(static_cast<int>(kWidth) - width)),
                  y0 = static_cast<float>(pick(static_cast<int>(kHeight) - height));
      const float left = std::ldexp(1.0f, pick(7) - 3), right = left * static_cast<float>(1.5 + pick(40));
      // v steps a whole number of texels a row down the left column.
      const float u = coordinate(w), v0 = coordinate(h), v1 = v0 + static_cast<float>(height * pick(3)) / h;
      const float u1 = u + static_cast<float>(pick(20) - 10) / w;
      quads.push_back({TLVertex{static_cast<float>(x0), y0, 0, left, 0xffffffffu, u, v0},
                       TLVertex{x0 + width, y0, 0, right, 0xffffffffu, u1, v0},
                       TLVertex{static_cast<float>(x0), y0 + height, 0, left, 0xffffffffu, u, v1},
                       TLVertex{x0 + width, y0 + height, 0, right, 0xffffffffu, u1, v1}});
    }
    QuadStates st;
    st.address = wrap ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    st.blend = pick(2), st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    auto draw = [&]() {
      SetQuadStates(tex, st);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    };
    for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      st.filter = filter;
      std::vector<std::uint8_t> results[kEveryRoad], byDefault;
      DrawOnEveryRoad(start, draw, results);
      // And the roads as they stand by default.
      FillTarget(start);
      draw();
      byDefault = ReadBackBytes();
      for (int road = 0; road < kEveryRoad; ++road)
        ASSERT_EQ(road < kEveryRoad - 1 ? results[road] : byDefault, results[kEveryRoad - 1])
            << (road < kEveryRoad - 1 ? kRoadNames[road] : "default") << ", round " << round << ": " << w << "x" << h
            << (wrap ? " wrapped" : " clamped") << " filter " << filter;
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
}

// Wide quads whose w of 1 falls to 0 past the target's right edge (the far
// corners' negative), so that the coordinates seen run from the vertices'
// own out past 2^17 texture widths, where the 32.32 coordinates stop at
// their limit: on textures 2 and 4 texels wide (the narrowest whose texel
// there depends on where the coordinate stops) and others, wrapped, point
// sampled and filtered.
TEST_P(SpanTest, PerspectiveCoordinatesPastTheirLimitMatchPixelByPixel) {
  std::mt19937 rng(9199);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  for (const UINT w : {2u, 4u, 8u, 64u}) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(w, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
    for (int round = 0; round < 6; ++round) {
      std::vector<TLVertex> quads;
      for (int q = 0; q < 8; ++q) {
        // u q is 65536 r at every corner; q falls from r to -r at x1.
        const float r = static_cast<float>(uniform(0.5, 2.0)), x1 = static_cast<float>(uniform(kWidth, 3.0 * kWidth));
        const float u = static_cast<float>(q % 2 ? 65536.0 : -65536.0), y0 = static_cast<float>(q * 6);
        const TLVertex c[4] = {{0, y0, 0, r, 0xffffffffu, u, 0.1f},
                               {x1, y0, 0, -r, 0xffffffffu, -u, 0.1f},
                               {0, y0 + 6, 0, r, 0xffffffffu, u, 0.9f},
                               {x1, y0 + 6, 0, -r, 0xffffffffu, -u, 0.9f}};
        for (const int k : {0, 1, 2, 3, 2, 1}) quads.push_back(c[k]);
      }
      QuadStates st;
      st.address = D3DTADDRESS_WRAP;
      st.filter = round % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      const std::vector<std::uint8_t> start = RandomTarget(rng);
      std::vector<std::uint8_t> results[kEveryRoad], byDefault;
      auto draw = [&]() {
        SetQuadStates(tex, st);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(quads.size() / 3), quads.data(), sizeof(TLVertex));
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
      };
      DrawOnEveryRoad(start, draw, results);
      FillTarget(start);
      draw();
      byDefault = ReadBackBytes();
      for (int road = 0; road < kEveryRoad; ++road)
        ASSERT_EQ(road < kEveryRoad - 1 ? results[road] : byDefault, results[kEveryRoad - 1])
            << (road < kEveryRoad - 1 ? kRoadNames[road] : "default") << ": " << w << " texels wide, round " << round
            << " filter " << st.filter;
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  // Rows of several chunks and runs on a wider target, whose coordinates
  // pass their limit only near the right end (w of 1 falling to 0 a hair
  // past it, or just before it): the chunks before are taken, the rest not.
  constexpr UINT kWide = 600, kTall = 6;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  for (const UINT w : {4u, 64u, 8192u}) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(w, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
    for (const DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}) {
      for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        std::vector<TLVertex> quads;
        for (int q = 0; q < static_cast<int>(kTall); ++q) {
          // q falls from r at x = 0 to 0 at x = reach / 2.
          const float reach = static_cast<float>(2.0 * kWide + uniform(-0.5, 0.5) * (q % 2 ? 1.0 : 0.01));
          const float r = static_cast<float>(uniform(0.5, 2.0)), y0 = static_cast<float>(q) - 0.5f;
          const float u = static_cast<float>(q % 3 == 0 ? -3.0 : 3.0);
          const TLVertex c[4] = {{-0.5f, y0, 0, r, 0xffffffffu, u, 0.1f},
                                 {reach - 0.5f, y0, 0, -r, 0xffffffffu, -u, 0.1f},
                                 {-0.5f, y0 + 1, 0, r, 0xffffffffu, u, 0.9f},
                                 {reach - 0.5f, y0 + 1, 0, -r, 0xffffffffu, -u, 0.9f}};
          for (const int k : {0, 1, 2, 3, 2, 1}) quads.push_back(c[k]);
        }
        const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
        std::vector<std::uint8_t> results[kEveryRoad];
        for (int road = 0; road < kEveryRoad; ++road) {
          // The roads as they stand by default first, then the pixel road's
          // neighbours down to the pixel road itself.
          platform::testing::SetD3D9FastPaths(road < 3);
          platform::testing::SetD3D9Avx2(road == 0 || road == 1 || road == 3);
          platform::testing::SetD3D9GenericChunksWide(road != 1 && road != 4);
          platform::testing::SetD3D9GenericByChunks(road < 5);
          ASSERT_NO_FATAL_FAILURE(FillSurface(wide, kWide, kTall, bpp, start));
          ASSERT_EQ(device->SetRenderTarget(0, wide), D3D_OK);
          QuadStates st;
          st.address = address, st.filter = filter;
          SetQuadStates(tex, st);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(quads.size() / 3), quads.data(), sizeof(TLVertex));
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
          ASSERT_NO_FATAL_FAILURE(ReadSurface(wide, kWide, kTall, bpp, results[road]));
        }
        platform::testing::SetD3D9FastPaths(true);
        platform::testing::SetD3D9Avx2(true);
        platform::testing::SetD3D9GenericChunksWide(true);
        platform::testing::SetD3D9GenericByChunks(true);
        for (int road = 0; road < kEveryRoad - 1; ++road)
          EXPECT_EQ(results[road], results[kEveryRoad - 1])
              << "road " << road << " on the wide target: " << w << " texels wide, address " << address << " filter "
              << filter;
      }
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  backBuffer->Release();
  wide->Release();
}

TEST_P(SpanTest, PerspectiveSpritesMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(9192);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{1, 1}, {16, 1}, {3, 5}, {16, 16}, {64, 32}};
  std::vector<IDirect3DTexture9*> textures;
  for (const auto& sz : sizes) {
    std::vector<std::uint32_t> texels(sz[0] * sz[1]);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint32_t a = (i / 3) % 3 == 0 ? 0u : ((i / 3) % 3 == 1 ? 255u : rng() & 255u);
      texels[i] = a << 24 | (rng() & 0xffffffu);
    }
    textures.push_back(MakeTexture(sz[0], sz[1], texels));
  }
  // A mip chain, minified and magnified under every filter and bias.
  IDirect3DTexture9* chain = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
  textures.push_back(chain);
  struct Blend {
    BOOL on;
    DWORD src, dst, op;
  };
  const Blend blends[] = {{FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                          {TRUE, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD}};
  const double ratios[] = {1.0001, 1.01, 1.5, 4.0, 30.0, 1000.0};
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR};
  // A quad of w x h pixels about (cx, cy) turned by `degrees`, texels (u0,
  // v0) to (u1, v1) over it, the rhw of each corner its own.
  auto quadAt = [](double cx, double cy, double w, double h, double degrees, float u0, float v0, float u1, float v1,
                   const float* rhw, D3DCOLOR colour) {
    const double a = degrees * 3.14159265358979 / 180, cs = std::cos(a), sn = std::sin(a);
    auto at = [&](double dx, double dy, float u, float v, float r) {
      return TLVertex{static_cast<float>(cx + dx * cs - dy * sn), static_cast<float>(cy + dx * sn + dy * cs), 0, r,
                      colour, u, v};
    };
    return std::array<TLVertex, 4>{at(-w / 2, -h / 2, u0, v0, rhw[0]), at(w / 2, -h / 2, u1, v0, rhw[1]),
                                   at(-w / 2, h / 2, u0, v1, rhw[2]), at(w / 2, h / 2, u1, v1, rhw[3])};
  };
  DWORD minFilter = D3DTEXF_POINT, mipFilter = D3DTEXF_NONE;
  float bias = 0;
  auto draw = [&](int road, const std::vector<std::array<TLVertex, 4>>& quads, IDirect3DTexture9* tex,
                  const QuadStates& st, DWORD addrV, DWORD colorArg1) {
    platform::testing::SetD3D9FastPaths(road < 2);
    platform::testing::SetD3D9Avx2(road == 0);
    platform::testing::SetD3D9GenericByChunks(road != 3);
    SetQuadStates(tex, st);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, colorArg1);
    if (tex == chain) {
      DWORD biasBits;
      std::memcpy(&biasBits, &bias, 4);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
    }
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  };
  constexpr int kRoads = 4;
  for (int round = 0; round < 120; ++round) {
    const int which = pick(6);
    const Blend& b = blends[pick(9)];
    QuadStates st;
    st.blend = b.on, st.src = b.src, st.dst = b.dst, st.op = b.op;
    st.filter = pick(3) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    st.address = addresses[pick(3)];
    st.alphaTest = pick(3) == 0, st.alphaFunc = static_cast<DWORD>(1 + pick(8)), st.alphaRef = rng() & 255;
    st.colorOp = pick(3) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    const DWORD addrV = addresses[pick(3)];
    const DWORD colorArg1 = pick(4) == 0 ? (D3DTA_TEXTURE | D3DTA_COMPLEMENT) : D3DTA_TEXTURE;
    const D3DCOLOR colour = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
    const double ratio = ratios[pick(6)];
    minFilter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT, mipFilter = static_cast<DWORD>(pick(3));
    bias = static_cast<float>(pick(5)) * 0.7f - 1.4f;
    // Texels over the chain's quads: magnified to shrunk sixteen times.
    const float span = which == 5 ? std::pow(2.0f, static_cast<float>(pick(9)) - 2.0f) : 1.0f;
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 4; ++q) {
      float rhw[4];
      const double r0 = std::pow(10.0, uniform(-1.0, 1.0));
      for (float& r : rhw) r = static_cast<float>(r0 * std::pow(ratio, uniform(0.0, 1.0)));
      float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
      if (pick(2)) u0 = -0.7f, v0 = -1.3f, u1 = 2.2f, v1 = 1.9f;  // past the edges, repeated
      u1 = u0 + (u1 - u0) * span, v1 = v0 + (v1 - v0) * span;
      const double degrees = pick(2) ? 0.0 : uniform(0, 360);
      quads.push_back(quadAt(uniform(-8, kWidth + 8), uniform(-8, kHeight + 8), 4 + pick(70), 4 + pick(50), degrees,
                             u0, v0, u1, v1, rhw, colour));
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[kRoads];
    for (int road = 0; road < kRoads; ++road) {
      FillTarget(start);
      draw(road, quads, textures[static_cast<std::size_t>(which)], st, addrV, colorArg1);
      results[road] = ReadBackBytes();
    }
    for (int road = 0; road < 3; ++road)
      ASSERT_EQ(results[road], results[3]) << (road == 0 ? "AVX2 spans" : road == 1 ? "baseline spans" : "chunks")
                                           << ", round " << round << ": texture " << which << " filter "
                                           << st.filter << "/" << minFilter << "/" << mipFilter << " address " << st.address
                                           << "/" << addrV << " blend " << b.src << "/" << b.dst << "/" << b.op
                                           << " ratio " << ratio;
  }
  // Rows across a target wider than a run, the far end 30 times as far.
  constexpr UINT kWide = 2100, kTall = 4;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    const float rhw[4] = {1.0f, 1.0f / 30, 1.0f, 1.0f / 30};
    // Tall enough that its first triangle covers the target's rows whole.
    const std::vector<std::array<TLVertex, 4>> quads = {
        quadAt(kWide / 2.0, 2996.0, kWide + 40, 6000.0, 0.01, -0.3f, 0, 40.7f, 1, rhw, 0xffffffffu)};
    std::vector<std::uint8_t> results[kRoads];
    for (int road = 0; road < kRoads; ++road) {
      ASSERT_NO_FATAL_FAILURE(FillSurface(wide, kWide, kTall, bpp, start));
      ASSERT_EQ(device->SetRenderTarget(0, wide), D3D_OK);
      // Added: a pixel drawn twice or missed shows.
      QuadStates st;
      st.blend = TRUE, st.src = D3DBLEND_ONE, st.dst = D3DBLEND_ONE, st.filter = filter;
      draw(road, quads, textures[4], st, D3DTADDRESS_WRAP, D3DTA_TEXTURE);
      ASSERT_NO_FATAL_FAILURE(ReadSurface(wide, kWide, kTall, bpp, results[road]));
    }
    for (int road = 0; road < 3; ++road)
      EXPECT_EQ(results[road], results[3]) << "road " << road << " on the wide target, filter " << filter;
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
  backBuffer->Release();
  wide->Release();
}

// Floors receding along the rows (rhw changing across a row, by 1.0001 to
// 1,000 times): the level of detail, and with it the level, the second
// level and their fraction, changes within a chunk of pixels, and runs of
// pixels of one choice begin and end anywhere. Mip chains of powers of two
// and of any size (48 and 100 texels: wrapped by remainder, not by mask),
// every address mode on each axis, point, linear and anisotropic filters,
// point and linear mip filters, a bias, a first level below the largest,
// coordinates near the texture and far out (to 10^5 texture widths); one
// diffuse colour, so the specialised spans take them.
// Every road draws the pixel road's bytes.
TEST_P(SpanTest, PerspectiveLevelsChangingAlongARowMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(9195);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{64, 64}, {48, 48}, {100, 20}, {1, 32}};
  std::vector<IDirect3DTexture9*> chains;
  for (const auto& size : sizes) {
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(size[0], size[1], 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
    chains.push_back(tex);
  }
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const double ratios[] = {1.0001, 1.01, 1.5, 4.0, 30.0, 1000.0};
  const float biases[] = {0.0f, -0.7f, 0.5f, 1.3f};
  for (int round = 0; round < 96; ++round) {
    // Every other round in the modes the specialised spans take: clamped,
    // or wrapped over a power of two.
    const bool spans = round % 2 == 0;
    const int which = spans ? 3 * pick(2) : pick(4);
    const DWORD addrU = addresses[pick(spans ? 2 : 5)], addrV = addresses[pick(spans ? 2 : 5)];
    const DWORD mag = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD mins[] = {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_ANISOTROPIC};
    // (Without a mip filter a stage still measures where its minifying
    // and magnifying filters differ: the first level, either filter.)
    const DWORD mips[] = {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_NONE};
    const DWORD min = mins[pick(4)], mip = mips[pick(4)];
    const DWORD maxMip = pick(3) == 0 ? static_cast<DWORD>(1 + pick(2)) : 0;
    const float bias = biases[pick(4)];
    const double ratio = ratios[pick(6)];
    const bool far = round % 6 == 5;
    // Near at the left edge, `ratio` times as far at the right; the texels
    // across the target from about one a pixel to sixteen near the far end.
    const double r0 = std::pow(10.0, uniform(-1.0, 1.0));
    const float rl = static_cast<float>(r0), rr = static_cast<float>(r0 / ratio);
    const double across = uniform(0.5, 16.0) * kWidth / ratio, start = far ? uniform(-1e5, 1e5) : uniform(-2.0, 2.0);
    const float u0 = static_cast<float>(start), u1 = static_cast<float>(start + across);
    const float v0 = static_cast<float>(uniform(-1.0, 1.0)), v1 = v0 + static_cast<float>(uniform(0.2, 3.0));
    const D3DCOLOR colour = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng() | 0xff000000u);
    const TLVertex quad[4] = {{-0.5f, -0.5f, 0, rl, colour, u0, v0},
                              {kWidth + 0.5f, -0.5f, 0, rr, colour, u1, v0},
                              {-0.5f, kHeight + 0.5f, 0, rl, colour, u0, v1},
                              {kWidth + 0.5f, kHeight + 0.5f, 0, rr, colour, u1, v1}};
    const std::vector<std::uint8_t> target = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(target, [&] {
      QuadStates st;
      st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
      st.filter = mag, st.address = addrU;
      SetQuadStates(chains[static_cast<std::size_t>(which)], st);
      DWORD biasBits;
      std::memcpy(&biasBits, &bias, 4);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxMip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
    }, results);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": texture " << sizes[which][0] << "x" << sizes[which][1]
          << " filter " << mag << "/" << min << "/" << mip << " bias " << bias << " first level " << maxMip
          << " address " << addrU << "/" << addrV << " ratio " << ratio << (far ? " far" : "");
  }
  device->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : chains) t->Release();
}

// Perspective triangles of one colour, whose rows the specialised spans
// take a few at a time: heights of 1 to 40 rows and widths of 1 to 80
// pixels, clipped or not, so that rows of every length up to the target's
// 64 pixels meet in batches of every size (and past 16 rows), beside rows
// too far out for the batch; one level (clamped, wrapped, mirrored, a tile of no power of two)
// or levels chosen pixel by pixel, each blend the spans take.
TEST_P(SpanTest, PerspectiveRowsOfEveryLengthMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(9197);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{32, 32}, {48, 48}, {64, 8}, {1, 16}};
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
  struct Blend {
    BOOL on;
    DWORD src, dst;
  };
  const Blend blends[] = {{FALSE, D3DBLEND_ONE, D3DBLEND_ZERO},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ONE}};
  for (int round = 0; round < 96; ++round) {
    const auto& size = sizes[round % 4];
    IDirect3DTexture9* chain = nullptr;
    ASSERT_EQ(device->CreateTexture(size[0], size[1], 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
    const DWORD address = addresses[pick(4)];
    // Linear, point, or levels chosen pixel by pixel (by either mip filter).
    const int sampling = pick(4);
    const DWORD filter = sampling == 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    const DWORD mip = sampling == 2 ? D3DTEXF_LINEAR : sampling == 3 ? D3DTEXF_POINT : D3DTEXF_NONE;
    const Blend& blend = blends[pick(4)];
    std::vector<TLVertex> tris;
    for (int i = 0; i < 12; ++i) {
      const float h = static_cast<float>(1 + pick(40)), w = static_cast<float>(1 + pick(80));
      const float x = static_cast<float>(uniform(-16.0, kWidth - 4.0)), y = static_cast<float>(uniform(-8.0, kHeight - 2.0));
      // Each corner its own distance, up to eight times another's; one
      // triangle in eight far out in its texture.
      auto rhw = [&] { return static_cast<float>(std::pow(2.0, uniform(-3.0, 0.0))); };
      const float far = pick(8) == 0 ? static_cast<float>(uniform(1e5, 4e5)) : 0.0f;
      auto coord = [&] { return static_cast<float>(uniform(-3.0, 3.0)); };
      const D3DCOLOR colour = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      const float apex = x + static_cast<float>(uniform(0, w));
      const TLVertex t[3] = {{apex, y, 0.5f, rhw(), colour, far + coord(), coord()},
                             {x, y + h, 0.5f, rhw(), colour, coord(), coord()},
                             {x + w, y + h + static_cast<float>(uniform(-h, h)), 0.5f, rhw(), colour, coord(), coord()}};
      tris.insert(tris.end(), t, t + 3);
    }
    const std::vector<std::uint8_t> target = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(target, [&] {
      QuadStates st;
      st.blend = blend.on, st.src = blend.src, st.dst = blend.dst;
      st.filter = filter, st.address = address;
      SetQuadStates(chain, st);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(TLVertex));
    }, results);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTexture(0, nullptr);
    chain->Release();
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": texture " << size[0] << "x" << size[1] << " filter "
          << filter << " mip " << mip << " address " << address << " blend " << blend.src << "/" << blend.dst;
  }
}

// The same rows under the other states the specialised spans take: every
// blend they compute, textures with and without alpha, the alpha test, the
// texel inverted or scaled, a second stage towards the texture factor,
// stage 0 reading the second coordinate set, a level bias and a largest
// level, a viewport and a scissor rectangle cutting the rows; two draws in
// a row, the second with another blend or filter, over triangles that
// overlap.
TEST_P(SpanTest, PerspectiveRowsUnderEveryStateTheSpansTakeMatchPixelByPixelOnEveryRoad) {
  struct TwoSetVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u0, v0, u1, v1;
  };
  std::mt19937 rng(4411);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  struct Blend {
    DWORD src, dst, op;
  };
  const Blend blends[] = {{D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                          {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                          {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
                          {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD}};
  const UINT sizes[][2] = {{64, 64}, {32, 16}, {48, 40}, {8, 128}};
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR};
  const DWORD colourArgs[] = {D3DTA_TEXTURE, D3DTA_TEXTURE | D3DTA_COMPLEMENT};
  const DWORD colourOps[] = {D3DTOP_SELECTARG1, D3DTOP_MODULATE, D3DTOP_MODULATE2X, D3DTOP_MODULATE4X};
  for (int round = 0; round < 120; ++round) {
    const auto& size = sizes[pick(4)];
    // (An X8R8G8B8 texture's alpha is forced to one.)
    const D3DFORMAT format = pick(3) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    IDirect3DTexture9* chain = nullptr;
    ASSERT_EQ(device->CreateTexture(size[0], size[1], 0, 0, format, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
    const Blend first = blends[round % 10], second = blends[pick(10)];
    const DWORD address = addresses[pick(3)];
    const DWORD filter = pick(3) ? D3DTEXF_LINEAR : D3DTEXF_POINT, secondFilter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD mip = pick(3) == 0 ? D3DTEXF_NONE : (pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    const DWORD colourArg = colourArgs[pick(2)], colourOp = colourOps[pick(4)];
    const bool towards = pick(4) == 0, alphaTest = pick(3) == 0, secondSet = pick(2), clipped = pick(2);
    const float bias = pick(2) ? static_cast<float>(uniform(-1.5, 1.5)) : 0.0f;
    const DWORD maxLevel = static_cast<DWORD>(pick(3));
    const D3DCOLOR factor = static_cast<D3DCOLOR>(rng());
    D3DVIEWPORT9 full{0, 0, kWidth, kHeight, 0, 1};
    D3DVIEWPORT9 vp{static_cast<DWORD>(pick(9)), static_cast<DWORD>(pick(7)), 40 + static_cast<DWORD>(pick(16)),
                    30 + static_cast<DWORD>(pick(11)), 0, 1};
    const RECT scissor{pick(12), pick(10), 44 + pick(21), 32 + pick(17)};
    std::vector<TwoSetVertex> tris;
    for (int i = 0; i < 16; ++i) {
      const float h = static_cast<float>(1 + pick(48)), w = static_cast<float>(1 + pick(90));
      const float x = static_cast<float>(uniform(-24.0, kWidth - 4.0)), y = static_cast<float>(uniform(-8.0, kHeight - 2.0));
      auto rhw = [&] { return static_cast<float>(std::pow(2.0, uniform(-6.0, 0.0))); };
      // Coordinates that magnify, or minify several levels.
      const double reach = pick(2) ? 1.5 : 12.0;
      auto coord = [&] { return static_cast<float>(uniform(-reach, reach)); };
      const D3DCOLOR colour = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      const float apex = x + static_cast<float>(uniform(0, w));
      const TwoSetVertex t[3] = {
          {apex, y, 0.5f, rhw(), colour, coord(), coord(), coord(), coord()},
          {x, y + h, 0.5f, rhw(), colour, coord(), coord(), coord(), coord()},
          {x + w, y + h + static_cast<float>(uniform(-h, h)), 0.5f, rhw(), colour, coord(), coord(), coord(), coord()}};
      tris.insert(tris.end(), t, t + 3);
    }
    const std::vector<std::uint8_t> target = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(target, [&] {
      QuadStates st;
      st.blend = TRUE, st.src = first.src, st.dst = first.dst, st.op = first.op;
      st.alphaTest = alphaTest, st.alphaFunc = D3DCMP_GREATEREQUAL, st.alphaRef = 0x70;
      st.colorOp = colourOp, st.alphaOp = D3DTOP_MODULATE, st.filter = filter, st.address = address;
      SetQuadStates(chain, st);
      device->SetTextureStageState(0, D3DTSS_COLORARG1, colourArg);
      device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, secondSet ? 1 : 0);
      device->SetTextureStageState(1, D3DTSS_COLOROP, towards ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_DISABLE);
      device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
      device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      device->SetTextureStageState(1, D3DTSS_ALPHAOP, towards ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
      device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      device->SetRenderState(D3DRS_TEXTUREFACTOR, factor);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      DWORD biasBits;
      std::memcpy(&biasBits, &bias, sizeof biasBits);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxLevel);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2);
      if (clipped) {
        device->SetViewport(&vp);
        device->SetScissorRect(&scissor);
        device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
      }
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 8, tris.data(), sizeof(TwoSetVertex));
      device->SetRenderState(D3DRS_SRCBLEND, second.src);
      device->SetRenderState(D3DRS_DESTBLEND, second.dst);
      device->SetRenderState(D3DRS_BLENDOP, second.op);
      device->SetSamplerState(0, D3DSAMP_MAGFILTER, secondFilter);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, secondFilter);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 8, tris.data() + 24, sizeof(TwoSetVertex));
      device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
      device->SetViewport(&full);
    }, results);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTexture(0, nullptr);
    chain->Release();
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": texture " << size[0] << "x" << size[1] << " format "
          << format << " filter " << filter << "/" << secondFilter << " mip " << mip << " address " << address << " blend " << first.src
          << "/" << first.dst << "/" << first.op << " then " << second.src << "/" << second.dst << "/" << second.op
          << " colour " << colourArg << " op " << colourOp << " towards " << towards << " alpha test " << alphaTest
          << " set " << secondSet << " bias " << bias << " max level " << maxLevel << " clipped " << clipped;
  }
}

// Perspective triangles of one colour across a target wider than a batch
// of rows: the short rows near a corner share their texels' search, the
// rows past 64 pixels beside them go one at a time, on every specialised
// road; the bytes equal those drawn pixel by pixel.
TEST_P(SpanTest, PerspectiveRowsLongerThanABatchMatchPixelByPixelOnEveryRoad) {
  constexpr UINT kWide = 203, kTall = 57;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(6203);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  IDirect3DTexture9* chain = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
  // The specialised spans with AVX2, without it on the baseline and the
  // SSE4.1 chunks, then pixel by pixel.
  constexpr int kRoads = 4;
  const char* const names[kRoads - 1] = {"specialised, AVX2", "specialised, baseline", "specialised, SSE4.1"};
  for (int round = 0; round < 32; ++round) {
    const DWORD filter = pick(4) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD mip = pick(3) == 0 ? D3DTEXF_NONE : (pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT);
    const BOOL blend = pick(2);
    std::vector<TLVertex> tris;
    for (int i = 0; i < 6; ++i) {
      auto rhw = [&] { return static_cast<float>(std::pow(2.0, uniform(-5.0, 0.0))); };
      auto coord = [&] { return static_cast<float>(uniform(-4.0, 4.0)); };
      auto at = [&](double lo, double hi) { return static_cast<float>(uniform(lo, hi)); };
      const D3DCOLOR colour = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      const TLVertex t[3] = {{at(-20, kWide + 20), at(-10, kTall / 2), 0.5f, rhw(), colour, coord(), coord()},
                             {at(-20, kWide / 2), at(kTall / 2, kTall + 10), 0.5f, rhw(), colour, coord(), coord()},
                             {at(kWide / 2, kWide + 20), at(0, kTall + 10), 0.5f, rhw(), colour, coord(), coord()}};
      tris.insert(tris.end(), t, t + 3);
    }
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    std::vector<std::uint8_t> results[kRoads];
    for (int road = 0; road < kRoads; ++road) {
      platform::testing::SetD3D9FastPaths(road < 3);
      platform::testing::SetD3D9Avx2(road == 0);
      platform::testing::SetD3D9GenericChunksWide(road != 1);
      platform::testing::SetD3D9GenericByChunks(road < 3);
      ASSERT_NO_FATAL_FAILURE(FillSurface(wide, kWide, kTall, bpp, start));
      ASSERT_EQ(device->SetRenderTarget(0, wide), D3D_OK);
      QuadStates st;
      st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
      st.filter = filter, st.address = D3DTADDRESS_WRAP;
      SetQuadStates(chain, st);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(TLVertex));
      ASSERT_NO_FATAL_FAILURE(ReadSurface(wide, kWide, kTall, bpp, results[road]));
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    platform::testing::SetD3D9GenericByChunks(true);
    for (int road = 0; road < kRoads - 1; ++road)
      ASSERT_EQ(results[road], results[kRoads - 1])
          << names[road] << ", round " << round << ": filter " << filter << " mip " << mip << " blend " << blend;
  }
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  chain->Release();
  backBuffer->Release();
  wide->Release();
}

// Short receding rows between two levels: quads 1 to 20 pixels wide, each
// starting at its own column, so runs blended from two levels of every
// length begin at every place in a chunk, beside runs on one level. Chains
// of odd sizes, single rows and columns and axes that stop halving; levels
// of one colour each (the blend's rounding at every fraction) or noise;
// every address mode per axis with a border colour of any alpha, either
// filter each way, a raised first level, the alpha test and fog.
TEST_P(SpanTest, PerspectiveShortRunsBetweenTwoLevelsMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(9196);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{100, 20}, {37, 5}, {1, 9}, {9, 1}, {3, 3}, {2, 64}, {64, 2}, {16, 16}};
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  for (int round = 0; round < 64; ++round) {
    const auto& size = sizes[round % 8];
    IDirect3DTexture9* chain = nullptr;
    ASSERT_EQ(device->CreateTexture(size[0], size[1], 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
    if (round % 16 < 8) {
      ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
    } else {
      for (DWORD l = 0; l < chain->GetLevelCount(); ++l) {
        D3DSURFACE_DESC d;
        chain->GetLevelDesc(l, &d);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(chain->LockRect(l, &lr, nullptr, 0), D3D_OK);
        const std::uint32_t c = rng();
        for (UINT y = 0; y < d.Height; ++y)
          for (UINT i = 0; i < d.Width; ++i)
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[i] = c;
        chain->UnlockRect(l);
      }
    }
    const DWORD addrU = addresses[pick(5)], addrV = addresses[pick(5)];
    const DWORD mag = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT, min = pick(3) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD mip = pick(4) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD maxMip = pick(3) == 0 ? static_cast<DWORD>(pick(3)) : 0;
    const bool alphaTest = pick(4) == 0, fog = pick(4) == 0;
    const D3DCOLOR border = static_cast<D3DCOLOR>(rng());
    std::vector<TLVertex> strips;
    for (int row = 0; row < static_cast<int>(kHeight) && strips.size() < 6 * 200; row += 1 + pick(2)) {
      const int w = 1 + pick(20), x = pick(static_cast<int>(kWidth) - w);
      // Texels per pixel from about one at the near end to many at the far.
      const float rl = static_cast<float>(std::pow(10.0, uniform(-1.0, 1.0)));
      const float rr = rl / static_cast<float>(uniform(1.5, 40.0));
      const double texels = uniform(0.5, 24.0) * w;
      const float u0 = static_cast<float>(uniform(-3.0, 3.0)), u1 = u0 + static_cast<float>(texels / size[0]);
      const float v0 = static_cast<float>(uniform(-2.0, 2.0)), v1 = v0 + static_cast<float>(uniform(0.0, 4.0));
      const float x0 = static_cast<float>(x) - 0.5f, x1 = x0 + static_cast<float>(w);
      const float y0 = static_cast<float>(row) - 0.5f, y1 = y0 + 1.0f;
      const D3DCOLOR colour = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      const TLVertex q[6] = {{x0, y0, 0.3f, rl, colour, u0, v0}, {x1, y0, 0.3f, rr, colour, u1, v0},
                             {x0, y1, 0.3f, rl, colour, u0, v1}, {x1, y0, 0.3f, rr, colour, u1, v0},
                             {x1, y1, 0.3f, rr, colour, u1, v1}, {x0, y1, 0.3f, rl, colour, u0, v1}};
      strips.insert(strips.end(), q, q + 6);
    }
    const std::vector<std::uint8_t> target = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(target, [&] {
      QuadStates st;
      st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
      st.filter = mag, st.address = addrU;
      st.alphaTest = alphaTest, st.alphaFunc = D3DCMP_GREATER, st.alphaRef = 0x60;
      SetQuadStates(chain, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxMip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, border);
      device->SetRenderState(D3DRS_FOGENABLE, fog);
      device->SetRenderState(D3DRS_FOGCOLOR, 0x00306090u);
      device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_EXP);
      const float density = 1.5f;
      DWORD bits;
      std::memcpy(&bits, &density, 4);
      device->SetRenderState(D3DRS_FOGDENSITY, bits);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(strips.size() / 3), strips.data(),
                              sizeof(TLVertex));
    }, results);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTexture(0, nullptr);
    chain->Release();
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": texture " << size[0] << "x" << size[1] << " filter "
          << mag << "/" << min << "/" << mip << " first level " << maxMip << " address " << addrU << "/" << addrV
          << (alphaTest ? " alpha test" : "") << (fog ? " fog" : "");
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// The colour and alpha operations alike on the same registers, the
// operations that treat the alpha otherwise among them (the alpha lane of
// the colour's operation is not the alpha's there), with and without
// argument modifiers: both chunk copies give the pixel-by-pixel bytes.
TEST_P(SpanTest, SameColourAndAlphaOperationMatchesPixelByPixelOnBothChunkCopies) {
  constexpr UINT kW = 70, kH = 3;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(8385);
  std::vector<std::uint32_t> texels(16 * 16);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* tex = MakeTexture(16, 16, texels);
  IDirect3DSurface9 *target = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kW, kH, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  const DWORD ops[] = {D3DTOP_MODULATE,
                       D3DTOP_MODULATEALPHA_ADDCOLOR,
                       D3DTOP_MODULATECOLOR_ADDALPHA,
                       D3DTOP_MODULATEINVALPHA_ADDCOLOR,
                       D3DTOP_MODULATEINVCOLOR_ADDALPHA,
                       D3DTOP_LERP,
                       D3DTOP_BLENDDIFFUSEALPHA};
  const DWORD firsts[] = {D3DTA_TEXTURE, D3DTA_TEXTURE | D3DTA_COMPLEMENT};
  for (const DWORD op : ops) {
    for (const DWORD first : firsts) {
      const TLVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0x80ff4020u, -0.2f, 0.1f},
                                {kW - 0.5f, -0.5f, 0, 1, 0x30a0c0ffu, 2.3f, 0.4f},
                                {-0.5f, kH - 0.5f, 0, 1, 0xff102030u, -0.1f, 0.9f},
                                {kW - 0.5f, kH - 0.5f, 0, 1, 0x00ffffffu, 2.1f, 1.2f}};
      const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kW) * kH * bpp);
      std::vector<std::uint8_t> results[3];
      DrawOnTheGenericRoads(target, kW, kH, bpp, start, [&] {
        QuadStates st;
        st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA, st.colorOp = op, st.alphaOp = op;
        SetQuadStates(tex, st);
        device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG0, D3DTA_TFACTOR);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, first);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, first);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x9060a0c0u);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), D3D_OK);
      }, results);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_TRUE(ChunkCopiesMatch(results)) << "operation " << op
                                             << " first argument " << first;
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_CURRENT);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG0, D3DTA_CURRENT);
  tex->Release();
  backBuffer->Release();
  target->Release();
}

// One textured stage taking the texel, the diffuse colour or their product
// for its colour and its alpha (either argument order, the current colour
// for the diffuse one, the alpha operation off), drawn as it is, by source
// alpha over the target (BOTHSRCALPHA too) or added, under every write
// mask; beside them the near misses that must take the ordinary chunk road
// (a product of the texel with itself, a complemented argument, the result
// in temp, separate alpha, another blend operation, a second stage, the
// alpha test, fog, a depth test). White, coloured,
// shaded and flat diffuse colours; point and bilinear; clamped, wrapped,
// mirrored and bordered, coordinates near and thousands of texels out;
// textures with and without alpha; spans of 1 to 9 pixels and over two
// chunks. Every chunk copy must give the pixel-by-pixel bytes.
TEST_P(SpanTest, OneStageDrawsOnPackedPixelsMatchPixelByPixelOnEveryChunkCopy) {
  constexpr UINT kW = 150, kH = 12;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(90211);
  std::vector<std::uint32_t> texels(16 * 8);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* textures[] = {MakeTexture(16, 8, texels), MakeTexture(16, 8, texels, D3DFMT_X8R8G8B8),
                                   MakeTexture(7, 5, texels)};
  IDirect3DSurface9 *target = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kW, kH, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  struct Stage {
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2, result;
  };
  const Stage stages[] = {
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT},
      {D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTA_CURRENT},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT},
      {D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTA_CURRENT},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT},
      {D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
       D3DTA_DIFFUSE, D3DTA_CURRENT},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TEMP},
  };
  struct Blend {
    BOOL on;
    DWORD src, dst, op;
    BOOL separate;
  };
  const Blend blends[] = {
      {FALSE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, FALSE},
      {TRUE, D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, FALSE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, TRUE},
      {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_REVSUBTRACT, FALSE},
  };
  const DWORD masks[] = {0xf, 0x7, 0x9, 0x0, 0xe};
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER};
  // Diffuse colours of the four corners: white, one colour, shaded.
  const D3DCOLOR diffuse[3][4] = {{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu},
                                  {0x9bc04020u, 0x9bc04020u, 0x9bc04020u, 0x9bc04020u},
                                  {0x80ff4020u, 0x30a0c0ffu, 0xff102030u, 0x00ffffffu}};
  const int widths[kH] = {1, 2, 3, 4, 5, 7, 8, 9, 64, 67, 130, 149};
  int draw = 0;
  for (const Stage& st : stages) {
    for (const Blend& b : blends) {
      for (int colours = 0; colours < 4; ++colours, ++draw) {
        const DWORD mask = masks[draw % 5];
        const DWORD filter = draw / 5 % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
        const DWORD address = addresses[draw / 3 % 4];
        IDirect3DTexture9* tex = textures[draw % 3];
        const float far = draw % 7 == 0 ? 3000.25f : 0.0f;
        const D3DCOLOR* dc = diffuse[colours % 3];
        const int extra = draw % 6;  // 1: a second stage, 2: the alpha test, 3: fog, 4: a depth test
        std::vector<TLVertex> tris;
        for (UINT row = 0; row < kH; ++row) {
          const float x0 = static_cast<float>(row % 3) - 0.5f, x1 = x0 + static_cast<float>(widths[row]);
          const float y0 = static_cast<float>(row) - 0.5f, y1 = y0 + 1.0f;
          const float z = row % 2 ? 0.2f : 0.8f;
          const float u0 = far - 0.3f, u1 = far + 0.03f * static_cast<float>(widths[row]) + 0.2f;
          const TLVertex tl{x0, y0, z, 1, dc[0], u0, -0.2f}, tr{x1, y0, z, 1, dc[1], u1, 0.1f},
              bl{x0, y1, z, 1, dc[2], u0, 1.3f}, br{x1, y1, z, 1, dc[3], u1, 1.1f};
          tris.insert(tris.end(), {tl, tr, bl, br, bl, tr});
        }
        const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kW) * kH * bpp);
        std::vector<std::uint8_t> results[3];
        DrawOnTheGenericRoads(target, kW, kH, bpp, start, [&] {
          device->SetTexture(0, tex);
          device->SetTextureStageState(0, D3DTSS_COLOROP, st.colorOp);
          device->SetTextureStageState(0, D3DTSS_COLORARG1, st.colorArg1);
          device->SetTextureStageState(0, D3DTSS_COLORARG2, st.colorArg2);
          device->SetTextureStageState(0, D3DTSS_ALPHAOP, st.alphaOp);
          device->SetTextureStageState(0, D3DTSS_ALPHAARG1, st.alphaArg1);
          device->SetTextureStageState(0, D3DTSS_ALPHAARG2, st.alphaArg2);
          device->SetTextureStageState(0, D3DTSS_RESULTARG, st.result);
          device->SetRenderState(D3DRS_ALPHABLENDENABLE, b.on);
          device->SetRenderState(D3DRS_SRCBLEND, b.src);
          device->SetRenderState(D3DRS_DESTBLEND, b.dst);
          device->SetRenderState(D3DRS_BLENDOP, b.op);
          device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, b.separate);
          device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
          device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
          device->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
          device->SetRenderState(D3DRS_SHADEMODE, colours == 3 ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
          device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
          device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
          device->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
          device->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
          device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x7f3060c0u);
          device->SetTextureStageState(1, D3DTSS_COLOROP, extra == 1 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
          device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
          device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
          device->SetTextureStageState(1, D3DTSS_ALPHAOP, extra == 1 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
          device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
          device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80a0c0e0u);
          device->SetRenderState(D3DRS_ALPHATESTENABLE, extra == 2);
          device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
          device->SetRenderState(D3DRS_ALPHAREF, 0x60);
          device->SetRenderState(D3DRS_FOGENABLE, extra == 3);
          device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
          device->SetRenderState(D3DRS_FOGCOLOR, 0x20c08040u);
          device->SetRenderState(D3DRS_FOGSTART, bits(0.1f));
          device->SetRenderState(D3DRS_FOGEND, bits(0.9f));
          ASSERT_EQ(device->SetDepthStencilSurface(extra == 4 ? ds : nullptr), D3D_OK);
          if (extra == 4) {
            ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), D3D_OK);
          }
          device->SetRenderState(D3DRS_ZENABLE, extra == 4 ? D3DZB_TRUE : D3DZB_FALSE);
          device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
          device->SetFVF(kTLFvf);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(),
                                            sizeof(TLVertex)),
                    D3D_OK);
        }, results);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(ChunkCopiesMatch(results)) << "draw " << draw;
      }
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  device->SetTextureStageState(0, D3DTSS_RESULTARG, D3DTA_CURRENT);
  device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetDepthStencilSurface(nullptr);
  ds->Release();
  for (IDirect3DTexture9* t : textures) t->Release();
  backBuffer->Release();
  target->Release();
}

// The packed one-stage road's sums at their bounds: every alpha from 0 to
// 255 against colours of 0 and 255 and others, over targets of 0, 255 and
// random bytes, with white and coloured diffuse colours, drawn texel for
// pixel as they are, over the target and added to it, under two masks.
TEST_P(SpanTest, PackedOneStageDrawsAtEveryAlphaMatchPixelByPixel) {
  constexpr UINT kW = 256, kH = 4;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(52207);
  std::vector<std::uint32_t> texels(kW * kH);
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) {
      const std::uint32_t c = y == 0 ? 0xffffffu : (y == 1 ? 0u : (rng() & 0xffffffu));
      texels[y * kW + x] = x << 24 | c;
    }
  IDirect3DTexture9* tex = MakeTexture(kW, kH, texels);
  IDirect3DSurface9 *target = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kW, kH, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  for (const DWORD dst : {D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_ZERO}) {
    for (const D3DCOLOR diffuse : {0xffffffffu, 0x80ff7f01u}) {
      for (const DWORD mask : {0xfu, 0x7u}) {
        std::vector<std::uint8_t> start(static_cast<std::size_t>(kW) * kH * bpp);
        for (std::size_t i = 0; i < start.size(); ++i)
          start[i] = i < kW * bpp ? 0xff : (i < 2 * kW * bpp ? 0 : static_cast<std::uint8_t>(rng()));
        const TLVertex quad[4] = {{-0.5f, -0.5f, 0, 1, diffuse, 0, 0},
                                  {kW - 0.5f, -0.5f, 0, 1, diffuse, 1, 0},
                                  {-0.5f, kH - 0.5f, 0, 1, diffuse, 0, 1},
                                  {kW - 0.5f, kH - 0.5f, 0, 1, diffuse, 1, 1}};
        std::vector<std::uint8_t> results[3];
        DrawOnTheGenericRoads(target, kW, kH, bpp, start, [&] {
          QuadStates st;
          st.blend = dst != D3DBLEND_ZERO, st.src = D3DBLEND_SRCALPHA, st.dst = dst;
          st.filter = D3DTEXF_POINT, st.address = D3DTADDRESS_CLAMP;
          SetQuadStates(tex, st);
          device->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex)), D3D_OK);
        }, results);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(ChunkCopiesMatch(results)) << "blend " << dst
                                               << " diffuse " << std::hex << diffuse << " mask " << mask;
      }
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
  tex->Release();
  backBuffer->Release();
  target->Release();
}

// One-stage draws of generated states beside the packed road's: every
// argument, modifier and operation near the taken ones, every blend
// factor pair and operation near source alpha over and added, separate
// alpha, each of the 16 write masks, the minifying and magnifying filters
// apart (anisotropic and the quad filters too), mip filters over textures
// of several levels with a raised first level, each axis addressed on its
// own, a volume, flat shading, specular, fog of both kinds, stencil
// alone, depth, a second stage, the alpha test; triangles magnified and
// minified, some reaching the target's right edge; on this target and on
// every other format a target may have. Every chunk copy must give the
// pixel-by-pixel bytes.
TEST_P(SpanTest, GeneratedOneStageStatesMatchPixelByPixel) {
  constexpr UINT kW = 37, kH = 23;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(91373);
  std::vector<std::uint32_t> noise(16 * 8);
  for (auto& t : noise) t = rng();
  IDirect3DTexture9* mipped[2] = {};
  ASSERT_EQ(device->CreateTexture(32, 32, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped[0], nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(13, 9, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &mipped[1], nullptr), D3D_OK);
  for (IDirect3DTexture9* m : mipped) ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(m, rng));
  // A volume's slices, sampled between the first two.
  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(8, 4, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  D3DLOCKED_BOX box;
  ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
  for (UINT z = 0; z < 2; ++z)
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 8; ++x) {
        const std::uint32_t texel = rng();
        std::memcpy(static_cast<std::uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + 4 * x, &texel, 4);
      }
  volume->UnlockBox(0);
  IDirect3DBaseTexture9* textures[] = {MakeTexture(16, 8, noise), MakeTexture(7, 5, noise, D3DFMT_X8R8G8B8),
                                       mipped[0], mipped[1], volume};
  IDirect3DSurface9 *target = nullptr, *backBuffer = nullptr, *ds = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kW, kH, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  auto bits = [](float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
  };
  auto pick = [&](std::initializer_list<DWORD> l) { return l.begin()[rng() % l.size()]; };
  auto sweep = [&](IDirect3DSurface9* target, D3DFORMAT format, UINT bpp, int draws) {
    for (int draw = 0; draw < draws; ++draw) {
      // A state the packed road takes, then most often one thing of it
      // (rarely two) moved just outside.
      const DWORD takenArgs[] = {D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT};
      DWORD colorOp = pick({D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE});
      DWORD alphaOp = pick({D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_MODULATE, D3DTOP_DISABLE});
      DWORD args[4];  // colour 1, 2, alpha 1, 2
      for (int i = 0; i < 4; i += 2) {
        args[i] = rng() % 2 ? D3DTA_TEXTURE : takenArgs[1 + rng() % 2];
        args[i + 1] = args[i] == D3DTA_TEXTURE ? takenArgs[1 + rng() % 2] : D3DTA_TEXTURE;
        if (rng() % 2) std::swap(args[i], args[i + 1]);
      }
      DWORD result = D3DTA_CURRENT;
      BOOL blend = rng() % 4 != 0, separate = FALSE;
      DWORD src = pick({D3DBLEND_SRCALPHA, D3DBLEND_BOTHSRCALPHA}), dst = pick({D3DBLEND_INVSRCALPHA, D3DBLEND_ONE});
      DWORD blendOp = D3DBLENDOP_ADD;
      int extra = 0;  // 1 specular, 2 fog by table, 3 vertex fog, 4 stencil, 5 depth, 6 a second stage,
                      // 7 the alpha test
      for (int misses = rng() % 4 == 0 ? 0 : 1 + (rng() % 4 == 0); misses > 0; --misses) {
        switch (rng() % 9) {
          case 0:
            args[rng() % 4] = pick({D3DTA_TFACTOR, D3DTA_SPECULAR, D3DTA_TEMP, D3DTA_CONSTANT,
                                    D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE,
                                    D3DTA_DIFFUSE | D3DTA_ALPHAREPLICATE, D3DTA_CURRENT | D3DTA_COMPLEMENT});
            break;
          case 1:
            (rng() % 2 ? colorOp : alphaOp) =
                pick({D3DTOP_MODULATE2X, D3DTOP_MODULATE4X, D3DTOP_ADD, D3DTOP_SUBTRACT, D3DTOP_ADDSIGNED,
                      D3DTOP_BLENDDIFFUSEALPHA, D3DTOP_BLENDTEXTUREALPHA, D3DTOP_MODULATEALPHA_ADDCOLOR});
            break;
          case 2: args[rng() % 2 * 2 + 1] = args[rng() % 2 * 2]; break;  // the same argument twice
          case 3: result = D3DTA_TEMP; break;
          case 4:
            blend = TRUE;
            src = pick({D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_DESTALPHA,
                        D3DBLEND_SRCCOLOR, D3DBLEND_ZERO, D3DBLEND_SRCALPHASAT});
            break;
          case 5:
            blend = TRUE;
            dst = pick({D3DBLEND_ZERO, D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, D3DBLEND_INVDESTALPHA, D3DBLEND_SRCCOLOR,
                        D3DBLEND_INVSRCCOLOR});
            break;
          case 6:
            blend = TRUE;
            blendOp = pick({D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN, D3DBLENDOP_MAX});
            break;
          case 7: blend = TRUE, separate = TRUE; break;
          default: extra = 1 + static_cast<int>(rng() % 7); break;
        }
      }
      const DWORD colorArg1 = args[0], colorArg2 = args[1], alphaArg1 = args[2], alphaArg2 = args[3];
      const DWORD mask = rng() % 3 == 0 ? 0xf : rng() % 16;
      const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_PYRAMIDALQUAD,
                               D3DTEXF_GAUSSIANQUAD};
      const DWORD minFilter = filters[rng() % 5], magFilter = filters[rng() % 5];
      const DWORD mipFilter = pick({D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR});
      const DWORD maxLevel = rng() % 3 == 0 ? rng() % 3 : 0;
      const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                                 D3DTADDRESS_MIRRORONCE};
      const DWORD addressU = addresses[rng() % 5], addressV = addresses[rng() % 5];
      IDirect3DBaseTexture9* tex = textures[rng() % 5];
      const bool flat = rng() % 6 == 0;
      std::vector<Vertex> tris;
      for (int k = 0; k < 3; ++k) {
        // A triangle's texture scale: magnified (under one texel a pixel) or minified.
        const float scale = std::ldexp(1.0f, static_cast<int>(rng() % 9) - 6);
        const float offU = static_cast<float>(rng() % 400) / 16.0f - 12.5f, offV = static_cast<float>(rng() % 64) / 8.0f;
        auto vertex = [&](float x, float y) {
          const D3DCOLOR d = rng() % 3 == 0 ? pick({0xffffffffu, 0xfffeffffu, 0xfeffffffu}) : static_cast<D3DCOLOR>(rng());
          return Vertex{x - 0.5f, y - 0.5f, 0.25f + static_cast<float>(rng() % 8) / 16.0f, 1, d,
                        static_cast<D3DCOLOR>(rng()), offU + x * scale * 0.37f, offV + y * scale * 0.29f};
        };
        const float x0 = static_cast<float>(rng() % kW), y0 = static_cast<float>(rng() % kH);
        const float x1 = rng() % 2 ? static_cast<float>(kW) : static_cast<float>(rng() % (kW + 1));
        const float y1 = static_cast<float>(rng() % (kH + 1));
        Vertex a = vertex(x0, y0), b = vertex(x1, y0 + 1), c = vertex(x0 + 1, y1);
        if (rng() % 2) b.diffuse = a.diffuse, c.diffuse = a.diffuse;  // one colour
        tris.insert(tris.end(), {a, b, c});
      }
      const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kW) * kH * bpp);
      std::vector<std::uint8_t> results[3];
      DrawOnTheGenericRoads(target, kW, kH, bpp, start, [&] {
        device->SetTexture(0, tex);
        device->SetTextureStageState(0, D3DTSS_COLOROP, colorOp);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, colorArg1);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, colorArg2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, alphaOp);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, alphaArg1);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, alphaArg2);
        device->SetTextureStageState(0, D3DTSS_RESULTARG, result);
        device->SetTextureStageState(0, D3DTSS_CONSTANT, 0x5a3cf019u);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80a0c0e0u);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
        device->SetRenderState(D3DRS_SRCBLEND, src);
        device->SetRenderState(D3DRS_DESTBLEND, dst);
        device->SetRenderState(D3DRS_BLENDOP, blendOp);
        device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, separate);
        device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_INVDESTALPHA);
        device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, minFilter);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, magFilter);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipFilter);
        device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxLevel);
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
        device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x7f3060c0u);
        device->SetRenderState(D3DRS_SPECULARENABLE, extra == 1);
        device->SetRenderState(D3DRS_FOGENABLE, extra == 2 || extra == 3);
        device->SetRenderState(D3DRS_FOGTABLEMODE, extra == 2 ? D3DFOG_LINEAR : D3DFOG_NONE);
        device->SetRenderState(D3DRS_FOGCOLOR, 0x20c08040u);
        device->SetRenderState(D3DRS_FOGSTART, bits(0.1f));
        device->SetRenderState(D3DRS_FOGEND, bits(0.9f));
        ASSERT_EQ(device->SetDepthStencilSurface(extra == 4 || extra == 5 ? ds : nullptr), D3D_OK);
        if (extra == 4 || extra == 5) {
          ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 0.5f, 1), D3D_OK);
        }
        device->SetRenderState(D3DRS_ZENABLE, extra == 5 ? D3DZB_TRUE : D3DZB_FALSE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
        device->SetRenderState(D3DRS_STENCILENABLE, extra == 4);
        device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
        device->SetRenderState(D3DRS_STENCILREF, 1);
        device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
        device->SetTextureStageState(1, D3DTSS_COLOROP, extra == 6 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, extra == 6 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, extra == 7);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        device->SetRenderState(D3DRS_ALPHAREF, 0x60);
        device->SetRenderState(D3DRS_SHADEMODE, flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(),
                                          sizeof(Vertex)),
                  D3D_OK);
      }, results);
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_TRUE(ChunkCopiesMatch(results))
          << "format " << format << ", draw " << draw << std::hex << " colour op " << colorOp
            << " (" << colorArg1 << ", " << colorArg2 << ") alpha op " << alphaOp << " (" << alphaArg1 << ", "
            << alphaArg2 << ") result " << result << " blend " << blend << " " << src << " " << dst << " " << blendOp
            << " separate " << separate << " mask " << mask << " filters " << minFilter << " " << magFilter << " "
            << mipFilter << " max level " << maxLevel << " address " << addressU << " " << addressV << " extra "
            << std::dec << extra;
    }
  };
  ASSERT_NO_FATAL_FAILURE(sweep(target, GetParam(), bpp, 800));
  // The other formats a target may have, read and written a pixel at a time.
  if (GetParam() == D3DFMT_A8R8G8B8) {
    const std::pair<D3DFORMAT, UINT> others[] = {
        {D3DFMT_X1R5G5B5, 2},      {D3DFMT_A4R4G4B4, 2},    {D3DFMT_X4R4G4B4, 2},    {D3DFMT_A2R10G10B10, 4},
        {D3DFMT_A2B10G10R10, 4},   {D3DFMT_A8B8G8R8, 4},    {D3DFMT_X8B8G8R8, 4},    {D3DFMT_G16R16, 4},
        {D3DFMT_A16B16G16R16, 8},  {D3DFMT_R16F, 2},        {D3DFMT_G16R16F, 4},     {D3DFMT_A16B16G16R16F, 8},
        {D3DFMT_R32F, 4},          {D3DFMT_G32R32F, 8},     {D3DFMT_A32B32G32R32F, 16}};
    for (const auto& [format, size] : others) {
      IDirect3DSurface9* other = nullptr;
      ASSERT_EQ(device->CreateRenderTarget(kW, kH, format, D3DMULTISAMPLE_NONE, 0, TRUE, &other, nullptr), D3D_OK)
          << "format " << format;
      D3DLOCKED_RECT lr;
      ASSERT_EQ(other->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
      other->UnlockRect();
      EXPECT_GE(static_cast<UINT>(lr.Pitch), kW * size) << "format " << format;
      ASSERT_NO_FATAL_FAILURE(sweep(other, format, size, 120));
      ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
      other->Release();
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  device->SetDepthStencilSurface(nullptr);
  ds->Release();
  for (IDirect3DBaseTexture9* t : textures) t->Release();
  backBuffer->Release();
  target->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Two textured stages, each blending between two mip levels of its own
// texture (32-bit, 16-bit, alpha or luminance only, compressed), their
// colour and alpha operations often the same on the same registers (with
// and without modifiers), the temp register between them, every address
// mode and filter on each axis, LOD biases and held-back levels, turned
// planes minified by a few levels, the source-alpha-added and -over blends
// among others (separate alpha now and then), and a scissor rectangle
// cutting the spans. Every chunk copy must give the pixel-by-pixel bytes.
TEST_P(SpanTest, TwoMippedStagesOfAnyFormatMatchPixelByPixelOnEveryChunkCopy) {
  constexpr UINT kWide = 130, kTall = 7;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  std::mt19937 rng(8386);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  struct Tex {
    UINT w, h;
    D3DFORMAT format;
    IDirect3DTexture9* t = nullptr;
  };
  Tex textures[] = {{1, 1, D3DFMT_A8R8G8B8},  {3, 5, D3DFMT_A8R8G8B8},   {64, 64, D3DFMT_A8R8G8B8},
                    {37, 6, D3DFMT_X8R8G8B8}, {64, 16, D3DFMT_R5G6B5},   {16, 64, D3DFMT_A4R4G4B4},
                    {32, 32, D3DFMT_A8},      {24, 40, D3DFMT_L8},       {64, 32, D3DFMT_DXT1},
                    {32, 64, D3DFMT_DXT5},    {200, 3, D3DFMT_A1R5G5B5}, {5, 1, D3DFMT_A8R8G8B8}};
  for (Tex& x : textures) {
    ASSERT_EQ(device->CreateTexture(x.w, x.h, 0, 0, x.format, D3DPOOL_MANAGED, &x.t, nullptr), D3D_OK) << x.format;
    const bool dxt = x.format == D3DFMT_DXT1 || x.format == D3DFMT_DXT5;
    const UINT texelBytes = x.format == D3DFMT_A8 || x.format == D3DFMT_L8 ? 1
                            : x.format == D3DFMT_A8R8G8B8 || x.format == D3DFMT_X8R8G8B8 ? 4
                                                                                        : 2;
    for (DWORD l = 0; l < x.t->GetLevelCount(); ++l) {
      D3DSURFACE_DESC d;
      x.t->GetLevelDesc(l, &d);
      const UINT rows = dxt ? (d.Height + 3) / 4 : d.Height;
      const UINT rowBytes = dxt ? (d.Width + 3) / 4 * (x.format == D3DFMT_DXT1 ? 8 : 16) : d.Width * texelBytes;
      D3DLOCKED_RECT lr;
      ASSERT_EQ(x.t->LockRect(l, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < rows; ++y)
        for (UINT i = 0; i < rowBytes; ++i) static_cast<std::uint8_t*>(lr.pBits)[y * lr.Pitch + i] = rng() & 255;
      x.t->UnlockRect(l);
    }
  }
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const DWORD ops[] = {D3DTOP_MODULATE,       D3DTOP_MODULATE2X,        D3DTOP_SELECTARG1,
                       D3DTOP_ADD,            D3DTOP_ADDSIGNED,         D3DTOP_SUBTRACT,
                       D3DTOP_ADDSMOOTH,      D3DTOP_BLENDTEXTUREALPHA, D3DTOP_BLENDCURRENTALPHA,
                       D3DTOP_LERP,           D3DTOP_MULTIPLYADD,       D3DTOP_MODULATEALPHA_ADDCOLOR,
                       D3DTOP_DOTPRODUCT3,    D3DTOP_BLENDTEXTUREALPHAPM};
  const DWORD registers[] = {D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTA_TEMP};
  struct Blend {
    DWORD src, dst, op;
  };
  const Blend blends[] = {{D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                          {D3DBLEND_DESTCOLOR, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD}};
  auto argument = [&] {
    DWORD a = registers[pick(5)];
    if (pick(4) == 0) a |= pick(2) ? D3DTA_COMPLEMENT : D3DTA_ALPHAREPLICATE;
    return a;
  };
  for (int round = 0; round < 120; ++round) {
    const Tex* bound[2] = {&textures[pick(12)], &textures[pick(12)]};
    // A turned plane minified by 2^-1 to 2^5 texels a pixel in the first texture.
    const double scale = std::pow(2.0, uniform(-1.0, 5.0)), angle = uniform(0, 6.2832);
    const double du = scale * std::cos(angle), dv = scale * std::sin(angle);
    const double u0 = uniform(-300.0, 300.0), v0 = uniform(-300.0, 300.0);
    std::vector<TLVertex> quad;
    for (int corner = 0; corner < 4; ++corner) {
      const double x = corner & 1 ? kWide + 0.5 : -0.5, y = corner & 2 ? kTall + 0.5 : -0.5;
      quad.push_back({static_cast<float>(x), static_cast<float>(y), 0, 1, static_cast<D3DCOLOR>(rng()),
                      static_cast<float>((u0 + du * x - dv * y) / bound[0]->w),
                      static_cast<float>((v0 + dv * x + du * y) / bound[0]->h)});
    }
    const Blend& b = blends[pick(6)];
    const bool separate = pick(4) == 0;
    const bool scissor = pick(3) == 0;
    const RECT cut = {pick(40), pick(3), 60 + pick(70), 4 + pick(4)};
    DWORD colourOp[2], alphaOp[2], colourArgs[2][3], alphaArgs[2][3];
    for (int s = 0; s < 2; ++s) {
      colourOp[s] = ops[pick(14)];
      for (DWORD& a : colourArgs[s]) a = argument();
      const bool alike = pick(2) == 0;
      alphaOp[s] = alike ? colourOp[s] : ops[pick(14)];
      for (int k = 0; k < 3; ++k) alphaArgs[s][k] = alike && pick(4) ? colourArgs[s][k] : argument();
    }
    const DWORD resultArg = pick(3) == 0 ? D3DTA_TEMP : D3DTA_CURRENT;
    DWORD filters[2][3], addressing[2][2], maxMip[2];
    float bias[2];
    for (int s = 0; s < 2; ++s) {
      for (DWORD& f : filters[s]) f = pick(3) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
      if (pick(4) == 0) filters[s][2] = D3DTEXF_NONE;
      for (DWORD& a : addressing[s]) a = addresses[pick(5)];
      maxMip[s] = pick(4) == 0 ? static_cast<DWORD>(pick(3)) : 0;
      bias[s] = static_cast<float>(uniform(-1.5, 2.5));
    }
    const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
    std::vector<std::uint8_t> results[3];
    DrawOnTheGenericRoads(wide, kWide, kTall, bpp, start, [&] {
      device->SetFVF(kTLFvf);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SRCBLEND, b.src);
      device->SetRenderState(D3DRS_DESTBLEND, b.dst);
      device->SetRenderState(D3DRS_BLENDOP, b.op);
      device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, separate);
      device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
      device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
      device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x9060a0c0u);
      device->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
      device->SetScissorRect(&cut);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      for (DWORD s = 0; s < 2; ++s) {
        device->SetTexture(s, bound[s]->t);
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(s, D3DTSS_COLOROP, colourOp[s]);
        device->SetTextureStageState(s, D3DTSS_COLORARG0, colourArgs[s][0]);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, colourArgs[s][1]);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, colourArgs[s][2]);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, alphaOp[s]);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG0, alphaArgs[s][0]);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG1, alphaArgs[s][1]);
        device->SetTextureStageState(s, D3DTSS_ALPHAARG2, alphaArgs[s][2]);
        device->SetTextureStageState(s, D3DTSS_RESULTARG, s == 0 ? resultArg : D3DTA_CURRENT);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, filters[s][0]);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, filters[s][1]);
        device->SetSamplerState(s, D3DSAMP_MIPFILTER, filters[s][2]);
        device->SetSamplerState(s, D3DSAMP_ADDRESSU, addressing[s][0]);
        device->SetSamplerState(s, D3DSAMP_ADDRESSV, addressing[s][1]);
        device->SetSamplerState(s, D3DSAMP_MAXMIPLEVEL, maxMip[s]);
        DWORD biasBits;
        std::memcpy(&biasBits, &bias[s], 4);
        device->SetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, biasBits);
        device->SetSamplerState(s, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      }
      device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE);
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad.data(), sizeof(TLVertex)), D3D_OK);
    }, results);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ChunkCopiesMatch(results)) << "round " << round
                                           << ": textures " << bound[0]->w << "x" << bound[0]->h << "/"
                                           << bound[0]->format << " and " << bound[1]->w << "x" << bound[1]->h << "/"
                                           << bound[1]->format << " operations " << colourOp[0] << "/" << alphaOp[0]
                                           << ", " << colourOp[1] << "/" << alphaOp[1] << " blend " << b.src << "/"
                                           << b.dst;
  }
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  for (DWORD s = 0; s < 2; ++s) {
    device->SetTexture(s, nullptr);
    device->SetTextureStageState(s, D3DTSS_RESULTARG, D3DTA_CURRENT);
    device->SetTextureStageState(s, D3DTSS_COLORARG0, D3DTA_CURRENT);
    device->SetTextureStageState(s, D3DTSS_ALPHAARG0, D3DTA_CURRENT);
    device->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(s, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetSamplerState(s, D3DSAMP_MAXMIPLEVEL, 0);
  }
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  for (Tex& x : textures) x.t->Release();
  backBuffer->Release();
  wide->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Turned sprites on the specialised spans whose coordinates times the
// texture's size lie about +-2^22 texels, where the gathered rows give way
// to the pixel-by-pixel code (one sprite's spans on either side, or across
// it), point-sampled and bilinear, wrapped and clamped, textures of one
// texel, one row and 64 x 32, rows turned by a hair and by more, the texel
// inverted or moved towards the texture factor by a second stage: the AVX2
// spans, the baseline ones and the generic span give the same bytes; so do
// clamped textures of odd sizes up to 8,192 texels a side and 2,048 square.
TEST_P(SpanTest, TurnedSpritesWhereTheGatheredRowsGiveWayMatchPixelByPixel) {
  std::mt19937 rng(8387);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{1, 1}, {16, 1}, {1, 16}, {64, 32}, {4097, 3}, {8192, 2}, {3, 4097}, {2048, 2048}};
  std::vector<IDirect3DTexture9*> textures;
  for (const auto& sz : sizes) {
    std::vector<std::uint32_t> texels(sz[0] * sz[1]);
    for (auto& t : texels) t = rng();
    textures.push_back(MakeTexture(sz[0], sz[1], texels));
  }
  for (int round = 0; round < 80; ++round) {
    const int which = pick(8);
    const double tw = sizes[which][0], th = sizes[which][1];
    const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    const DWORD addrU = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP, addrV = pick(2) ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    const BOOL blend = pick(2);
    // The texel inverted, or a second stage moving it towards the factor.
    const bool inverted = pick(4) == 0, towards = pick(4) == 0;
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 4; ++q) {
      const double degrees = pick(3) == 0 ? uniform(-0.01, 0.01) : uniform(0, 360);
      const double a = degrees * 3.14159265358979 / 180, cs = std::cos(a), sn = std::sin(a);
      // Texels from the edge at 2^22, one side of it or across it, on one axis or both.
      const double edge = (pick(2) ? 1.0 : -1.0) * std::ldexp(1.0, 22);
      const double span = uniform(0.5, 40.0);
      const double fromU = pick(3) ? edge + uniform(-1.5, 0.5) * span : uniform(-2.0, 2.0) * tw;
      const double fromV = pick(2) ? -edge + uniform(-1.5, 0.5) * span : uniform(-2.0, 2.0) * th;
      const float u0 = static_cast<float>(fromU / tw), u1 = static_cast<float>((fromU + span) / tw);
      const float v0 = static_cast<float>(fromV / th), v1 = static_cast<float>((fromV + span) / th);
      const double cx = uniform(0, kWidth), cy = uniform(0, kHeight), w = 10 + pick(60), h = 6 + pick(40);
      auto at = [&](double dx, double dy, float u, float v) {
        return TLVertex{static_cast<float>(cx + dx * cs - dy * sn), static_cast<float>(cy + dx * sn + dy * cs), 0, 1,
                        0xffffffffu, u, v};
      };
      quads.push_back({at(-w / 2, -h / 2, u0, v0), at(w / 2, -h / 2, u1, v0), at(-w / 2, h / 2, u0, v1),
                       at(w / 2, h / 2, u1, v1)});
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[3];
    for (int road = 0; road < 3; ++road) {
      platform::testing::SetD3D9FastPaths(road < 2);
      platform::testing::SetD3D9Avx2(road == 0);
      platform::testing::SetD3D9GenericByChunks(false);
      FillTarget(start);
      QuadStates st;
      st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA, st.filter = filter, st.address = addrU;
      SetQuadStates(textures[static_cast<std::size_t>(which)], st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetTextureStageState(0, D3DTSS_COLORARG1, inverted ? D3DTA_TEXTURE | D3DTA_COMPLEMENT : D3DTA_TEXTURE);
      device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40c08020u);
      device->SetTextureStageState(1, D3DTSS_COLOROP, towards ? D3DTOP_BLENDCURRENTALPHA : D3DTOP_DISABLE);
      device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
      device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
      results[road] = ReadBackBytes();
    }
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (int road = 0; road < 2; ++road)
      ASSERT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "baseline") << " spans, round " << round
                                           << ": texture " << tw << "x" << th << " filter " << filter << " address "
                                           << addrU << "/" << addrV << (inverted ? " inverted" : "")
                                           << (towards ? " towards the factor" : "");
  }
  device->SetTexture(0, nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Quads with a NaN or infinite texture coordinate, a coordinate at the
// float range's end, or a corner far off the target, over a mip chain
// blended between levels (mirrored on one axis, clamped on the other) and
// on the specialised spans' turned rows: every road draws the same bytes
// and none reads outside the texture.
TEST_P(SpanTest, NonFiniteAndHugeCoordinatesMatchOnEveryRoad) {
  std::mt19937 rng(8388);
  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(12, 40, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(tex, rng));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  struct Case {
    const char* name;
    float u[4], v[4];
    float x3, y3;  // the last corner
  };
  const Case cases[] = {
      {"NaN u", {0, nan, 0, 3}, {0, 0, 5, 5}, 63.5f, 47.5f},
      {"infinite v", {0, 3, 0, 3}, {0, 0, inf, -inf}, 63.5f, 47.5f},
      {"float's end", {-big, big, 0, 3}, {0, 0, big, 5}, 63.5f, 47.5f},
      {"far corner", {0, 4, 0, 4}, {0, 0, 6, 6}, 1e30f, -1e30f},
      {"NaN corner", {0, 4, 0, 4}, {0, 0, 6, 6}, nan, 47.5f},
      {"a hair off level", {0, 20, 0, 20.0001f}, {0, 0.001f, 0.5f, 0.5f}, 63.5f, 47.5f},
  };
  for (const Case& c : cases) {
    const TLVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xc0ffffffu, c.u[0], c.v[0]},
                              {63.5f, 2.0f, 0, 1, 0x80ffffffu, c.u[1], c.v[1]},
                              {-0.5f, 47.5f, 0, 1, 0xffffffffu, c.u[2], c.v[2]},
                              {c.x3, c.y3, 0, 1, 0x40ffffffu, c.u[3], c.v[3]}};
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[5];
    for (int road = 0; road < 5; ++road) {
      // Pixel by pixel; the chunks' baseline, SSE4.1 and AVX2 copies; the
      // specialised spans.
      platform::testing::SetD3D9FastPaths(road == 4);
      platform::testing::SetD3D9GenericByChunks(road != 0);
      platform::testing::SetD3D9GenericChunksWide(road >= 2);
      platform::testing::SetD3D9Avx2(road != 2);
      FillTarget(start);
      QuadStates st;
      st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = road == 4 ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE;
      st.filter = D3DTEXF_LINEAR, st.address = D3DTADDRESS_MIRROR;
      SetQuadStates(tex, st);
      if (road == 4) {
        device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
      } else {
        device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      }
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
      results[road] = ReadBackBytes();
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9GenericByChunks(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    platform::testing::SetD3D9Avx2(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (int road = 1; road < 4; ++road)
      EXPECT_EQ(results[road], results[0]) << c.name << ", chunk copy " << road;
    // The specialised spans against the generic span, drawn with their blend.
    platform::testing::SetD3D9FastPaths(false);
    FillTarget(start);
    QuadStates st;
    st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA, st.filter = D3DTEXF_LINEAR,
    st.address = D3DTADDRESS_CLAMP;
    SetQuadStates(tex, st);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
    platform::testing::SetD3D9FastPaths(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    EXPECT_EQ(results[4], ReadBackBytes()) << c.name << ", specialised spans";
  }
  device->SetTexture(0, nullptr);
  tex->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// A texture whose texels change between two draws of the same turned,
// filtered quad (a level written again through LockRect, in its own format)
// is drawn the second time as a texture made with those texels from the
// start, on the specialised spans and on each road of the generic span.
TEST_P(SpanTest, TextureChangedBetweenDrawsIsSampledAnew) {
  std::mt19937 rng(8389);
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_L8, D3DFMT_DXT1};
  const TLVertex quad[4] = {{3.5f, -6.0f, 0, 1, 0xffffffffu, -0.2f, -0.1f},
                            {70.0f, 9.0f, 0, 1, 0xffffffffu, 1.3f, -0.1f},
                            {-9.0f, 40.0f, 0, 1, 0xffffffffu, -0.2f, 1.2f},
                            {58.0f, 55.0f, 0, 1, 0xffffffffu, 1.3f, 1.2f}};
  for (const D3DFORMAT format : formats) {
    const UINT bytes = format == D3DFMT_L8 ? 16 * 16 : format == D3DFMT_DXT1 ? 4 * 4 * 8 : 16 * 16 * (format == D3DFMT_R5G6B5 ? 2 : 4);
    const UINT rows = format == D3DFMT_DXT1 ? 4 : 16, rowBytes = bytes / rows;
    std::vector<std::uint8_t> first(bytes), second(bytes);
    for (auto& b : first) b = static_cast<std::uint8_t>(rng());
    for (auto& b : second) b = static_cast<std::uint8_t>(rng());
    auto make = [&] {
      IDirect3DTexture9* t = nullptr;
      EXPECT_EQ(device->CreateTexture(16, 16, 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
      return t;
    };
    auto write = [&](IDirect3DTexture9* t, const std::vector<std::uint8_t>& texels) {
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < rows; ++y)
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, texels.data() + y * rowBytes, rowBytes);
      t->UnlockRect(0);
    };
    IDirect3DTexture9* changed = make();
    IDirect3DTexture9* fresh = make();
    write(changed, first);
    write(fresh, second);
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    for (int road = 0; road < 4; ++road) {
      // The specialised spans; pixel by pixel; the baseline and the widest chunks.
      platform::testing::SetD3D9FastPaths(road == 0);
      platform::testing::SetD3D9GenericByChunks(road >= 2);
      platform::testing::SetD3D9GenericChunksWide(road == 3);
      QuadStates st;
      st.filter = D3DTEXF_LINEAR, st.address = D3DTADDRESS_CLAMP;
      FillTarget(start);
      SetQuadStates(changed, st);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
      const std::vector<std::uint8_t> before = ReadBackBytes();
      write(changed, second);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
      const std::vector<std::uint8_t> drawn = ReadBackBytes();
      EXPECT_NE(drawn, before) << "format " << format << ", road " << road;
      write(changed, first);
      FillTarget(start);
      SetQuadStates(fresh, st);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
      EXPECT_EQ(drawn, ReadBackBytes()) << "format " << format << ", road " << road;
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9GenericByChunks(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    device->SetTexture(0, nullptr);
    changed->Release();
    fresh->Release();
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Wrapped and mirrored columns, which the chunks address eight at a time
// through a float quotient, against the same columns pixel by pixel: every
// period from 1 to 8,192 texels, each pixel's column at a multiple of the
// period or one either side of it (where a quotient one off would read one
// texel past the row or one before it), near 0 and near both ends of the
// 2^22 texels the chunk lanes take. The texture's second row and the first
// row's last texel differ from what the right column holds, so a column
// read past or before its row shows. (The columns do not depend on the
// target's format: one format is enough.)
TEST_P(SpanTest, WrappedAndMirroredColumnsAtEveryPeriodMatchPixelByPixel) {
  if (GetParam() != D3DFMT_X8R8G8B8) GTEST_SKIP() << "the columns do not depend on the target";
  constexpr int kWide = 32, kSweep = 6, kBands = 3, kTall = kSweep * kBands;
  constexpr double kLimit = 4194304.0;  // 2^22
  std::mt19937 rng(9011);
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * 4);
  std::vector<std::uint32_t> texels;
  for (int size = 1; size <= 8192; ++size) {
    texels.resize(static_cast<std::size_t>(size) * 2);
    for (auto& t : texels) t = rng() | 0xff000000u;
    IDirect3DTexture9* tex = MakeTexture(size, 2, texels);
    for (const DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR}) {
      const double period = address == D3DTADDRESS_MIRROR ? 2.0 * size : size;
      if (period > 8192) continue;
      // Three bands of rows: pixel k at multiple k - 16 of the period; at
      // multiples stepping up to the last one below 2^22; and from the
      // first one above -2^22. Down each band the column sweeps from 1.25
      // texels before the multiple to 1.25 after it.
      const double far = std::floor((kLimit - 4.0) / period);
      const double step = std::max(1.0, std::floor(far / kWide));
      const double firsts[kBands] = {-16.0, far - step * (kWide - 1), -far};
      const double steps[kBands] = {1.0, step, step};
      // Wrapped on the first row (texel `size` is the second row's first),
      // mirrored on the second (texel -1 is the first row's last).
      const float v = address == D3DTADDRESS_MIRROR ? 0.75f : 0.25f;
      std::vector<TLVertex> tris;
      for (int band = 0; band < kBands; ++band) {
        const double top = band * kSweep - 0.5, bottom = top + kSweep;
        auto corner = [&](double x, double y) {
          const double texel = (firsts[band] + steps[band] * x) * period + 0.5 + 0.5 * (y - (top + 0.5) - 2.5);
          return TLVertex{static_cast<float>(x), static_cast<float>(y), 0, 1, 0xffffffffu,
                          static_cast<float>(texel / size), v};
        };
        const TLVertex tl = corner(-0.5, top), tr = corner(kWide - 0.5, top), bl = corner(-0.5, bottom),
                       br = corner(kWide - 0.5, bottom);
        tris.insert(tris.end(), {tl, tr, bl, tr, br, bl});
      }
      // Point sampling and the filter's first column take the same
      // remainders: the two share the sizes, in turn for each address mode.
      const bool linear = (size + (address == D3DTADDRESS_MIRROR ? 1 : 0)) % 2 == 0;
      for (const DWORD filter : {linear ? D3DTEXF_LINEAR : D3DTEXF_POINT}) {
        std::vector<std::uint8_t> results[3];
        DrawOnTheGenericRoads(wide, kWide, kTall, 4, start, [&] {
          QuadStates st;
          st.colorOp = D3DTOP_SELECTARG1, st.alphaOp = D3DTOP_SELECTARG1, st.filter = filter, st.address = address;
          SetQuadStates(tex, st);
          device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2 * kBands, tris.data(), sizeof(TLVertex)), D3D_OK);
        }, results);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(ChunkCopiesMatch(results)) << "texture " << size
                                               << " wide, address " << address << ", filter " << filter;
      }
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  backBuffer->Release();
  wide->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Turned (and upright) quads over mirrored textures and tiles of every size
// from 1 to 300 texels a side, on the specialised spans with their AVX2
// kernels and with AVX2 off, against the pixel-by-pixel road: every angle,
// point-sampled and bilinear, each axis wrapped, mirrored or clamped, drawn
// near the texture, past its edges many times over, with columns near
// 2^22 (where the float quotient of the remainders is least exact, around
// multiples of the period) and far past that (the texels one by one), one
// to one, white, tinted and Gouraud, the blends, the alpha test and the
// extras the spans take, and now and then under a perspective. Whole
// pixels must match.
TEST_P(SpanTest, TurnedQuadsOverMirroredAndAnySizeTilesMatchPixelByPixel) {
  std::mt19937 rng(9191);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  struct Blend {
    BOOL on;
    DWORD src, dst, op;
  };
  const Blend blends[] = {{FALSE, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                          {TRUE, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT}};
  const double angles[] = {0, 0.0005, -0.0005, 1, 15, 30, 45, 89.9995, 90, 135, 180.001, 269, 300};
  const UINT sides[] = {1, 2, 3, 5, 7, 48, 100, 127, 255, 256, 257, 299, 300};
  const DWORD modes[] = {D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP};
  auto turnedQuad = [](double cx, double cy, double w, double h, double degrees, float u0, float v0, float u1,
                       float v1, const D3DCOLOR* c) {
    const double a = degrees * 3.14159265358979 / 180, cs = std::cos(a), sn = std::sin(a);
    auto at = [&](double dx, double dy, float u, float v, D3DCOLOR colour) {
      return TLVertex{static_cast<float>(cx + dx * cs - dy * sn), static_cast<float>(cy + dx * sn + dy * cs), 0, 1,
                      colour, u, v};
    };
    return std::array<TLVertex, 4>{at(-w / 2, -h / 2, u0, v0, c[0]), at(w / 2, -h / 2, u1, v0, c[1]),
                                   at(-w / 2, h / 2, u0, v1, c[2]), at(w / 2, h / 2, u1, v1, c[3])};
  };
  for (int round = 0; round < 160; ++round) {
    const UINT tw = pick(3) ? sides[pick(13)] : 1 + static_cast<UINT>(pick(300));
    const UINT th = pick(3) ? sides[pick(13)] : 1 + static_cast<UINT>(pick(300));
    std::vector<std::uint32_t> texels(static_cast<std::size_t>(tw) * th);
    for (std::size_t i = 0; i < texels.size(); ++i) {
      const std::uint32_t a = (i / 3) % 3 == 0 ? 0u : ((i / 3) % 3 == 1 ? 255u : rng() & 255u);
      texels[i] = a << 24 | (rng() & 0xffffffu);
    }
    IDirect3DTexture9* texture = MakeTexture(tw, th, texels);
    const Blend& b = blends[pick(4)];
    const DWORD filter = pick(2) ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    // At least one axis mirrored or wrapped.
    const DWORD addrU = modes[pick(3)], addrV = addrU == D3DTADDRESS_CLAMP ? modes[pick(2)] : modes[pick(3)];
    const int tint = pick(3);  // white, one colour, per vertex
    const D3DCOLOR flat = tint == 0 ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
    const bool alphaTest = pick(4) == 0;
    const int extra = pick(6);  // 1: the texel inverted, 2: a second stage
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 5; ++q) {
      double degrees = round < 26 ? angles[round % 13] + q * 72 * (round / 13) : uniform(0, 360);
      double w = 4 + pick(90), h = 4 + pick(60);
      bool upright = false;
      float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
      switch (pick(6)) {
        case 0: break;
        case 1: u0 = -3.7f, v0 = -2.3f, u1 = 5.2f, v1 = 4.9f; break;  // past the edges, repeated
        case 2: std::swap(u0, u1); break;
        case 3: {
          // Columns and rows near 2^22 either way, across many periods.
          const double su = (pick(2) ? 1 : -1) * (4194304.0 - uniform(1, 3000)) / tw;
          const double sv = (pick(2) ? 1 : -1) * (4194304.0 - uniform(1, 3000)) / th;
          u0 = static_cast<float>(su), v0 = static_cast<float>(sv);
          u1 = static_cast<float>(su + uniform(-40, 40) / tw), v1 = static_cast<float>(sv + uniform(-40, 40) / th);
          break;
        }
        case 4: {
          const float far = pick(2) ? 1000.25f : -30000.5f;
          u0 += far, u1 += far, v0 -= far, v1 -= far;
          break;
        }
        default:
          // A texel a pixel over k repeats (upright: the one-to-one roads).
          w = tw * (1 + pick(3)), h = th * (1 + pick(2));
          u1 = static_cast<float>(w / tw), v1 = static_cast<float>(h / th);
          if (pick(2)) upright = true, degrees = 0;
          break;
      }
      D3DCOLOR c[4];
      for (D3DCOLOR& k : c) k = tint == 2 ? static_cast<D3DCOLOR>(rng()) : flat;
      // Now and then under a perspective: the lower corners farther off.
      const float lower = pick(5) == 0 ? static_cast<float>(uniform(0.2, 0.9)) : 1.0f;
      // Upright quads a texel a pixel have their corners between pixel centres.
      const double cx = upright ? std::floor(uniform(-8, kWidth + 8)) - 0.5 + w / 2 : uniform(-8, kWidth + 8);
      const double cy = upright ? std::floor(uniform(-8, kHeight + 8)) - 0.5 + h / 2 : uniform(-8, kHeight + 8);
      quads.push_back(turnedQuad(cx, cy, w, h, degrees, u0, v0, u1, v1, c));
      quads.back()[2].rhw = quads.back()[3].rhw = lower;
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    constexpr int kRoads = 3;
    std::vector<std::uint8_t> results[kRoads];
    for (int road = 0; road < kRoads; ++road) {
      platform::testing::SetD3D9FastPaths(road < 2);
      platform::testing::SetD3D9Avx2(road == 0);
      platform::testing::SetD3D9GenericByChunks(false);
      FillTarget(start);
      QuadStates st;
      st.blend = b.on, st.src = b.src, st.dst = b.dst, st.op = b.op, st.filter = filter, st.address = addrU;
      st.alphaTest = alphaTest, st.alphaRef = 0x80;
      SetQuadStates(texture, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      // The spans' extras: the texel colour inverted, or a second stage
      // moving the colour towards the texture factor by the alpha.
      if (extra == 1) device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT);
      if (extra == 2) {
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80c04020u);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDCURRENTALPHA);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      }
      for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
      results[road] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    device->SetTexture(0, nullptr);
    texture->Release();
    for (int road = 0; road < 2; ++road)
      ASSERT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "SSE4.1") << " spans, round " << round
                                           << ": texture " << tw << "x" << th << " filter " << filter << " address "
                                           << addrU << "/" << addrV << " blend " << b.src << "/" << b.dst;
  }
}

// The gathered texels' float-quotient addressing at every period from 1 to
// 300 texels (wrapped, and mirrored: twice that), point-sampled and
// bilinear, on the specialised spans with AVX2 and without, against the
// pixel-by-pixel road: each pixel's column at a multiple of the period or
// one either side of it, near 0 and near both ends of the 2^22 texels the
// lanes take, the row stepping a little along the span (a turned row). The
// texture's second row and the first row's last texel differ from what
// the right column holds, so a column one off shows.
TEST_P(SpanTest, GatheredColumnsAtEveryPeriodMatchPixelByPixel) {
  if (GetParam() != D3DFMT_X8R8G8B8) GTEST_SKIP() << "the columns do not depend on the target";
  constexpr int kWide = 32, kSweep = 6, kBands = 3, kTall = kSweep * kBands;
  constexpr double kLimit = 4194304.0;  // 2^22
  std::mt19937 rng(9191);
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * 4);
  std::vector<std::uint32_t> texels;
  for (int size = 1; size <= 300; ++size) {
    texels.resize(static_cast<std::size_t>(size) * 2);
    for (auto& t : texels) t = rng() | 0xff000000u;
    IDirect3DTexture9* tex = MakeTexture(size, 2, texels);
    for (const DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR}) {
      const double period = address == D3DTADDRESS_MIRROR ? 2.0 * size : size;
      const double far = std::floor((kLimit - 4.0) / period);
      const double step = std::max(1.0, std::floor(far / kWide));
      const double firsts[kBands] = {-16.0, far - step * (kWide - 1), -far};
      const double steps[kBands] = {1.0, step, step};
      const float v = address == D3DTADDRESS_MIRROR ? 0.75f : 0.25f;
      std::vector<TLVertex> tris;
      for (int band = 0; band < kBands; ++band) {
        const double top = band * kSweep - 0.5, bottom = top + kSweep;
        auto corner = [&](double x, double y) {
          const double texel = (firsts[band] + steps[band] * x) * period + 0.5 + 0.5 * (y - (top + 0.5) - 2.5);
          return TLVertex{static_cast<float>(x), static_cast<float>(y), 0, 1, 0xffffffffu,
                          static_cast<float>(texel / size), v + static_cast<float>(x) * (1.0f / 4096)};
        };
        const TLVertex tl = corner(-0.5, top), tr = corner(kWide - 0.5, top), bl = corner(-0.5, bottom),
                       br = corner(kWide - 0.5, bottom);
        tris.insert(tris.end(), {tl, tr, bl, tr, br, bl});
      }
      for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        std::vector<std::uint8_t> results[3];
        for (int road = 0; road < 3; ++road) {
          platform::testing::SetD3D9FastPaths(road < 2);
          platform::testing::SetD3D9Avx2(road == 0);
          platform::testing::SetD3D9GenericByChunks(false);
          D3DLOCKED_RECT lr;
          ASSERT_EQ(wide->LockRect(&lr, nullptr, 0), D3D_OK);
          for (int y = 0; y < kTall; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, start.data() + y * kWide * 4, kWide * 4);
          wide->UnlockRect();
          ASSERT_EQ(device->SetRenderTarget(0, wide), D3D_OK);
          QuadStates st;
          st.filter = filter, st.address = address;
          SetQuadStates(tex, st);
          device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2 * kBands, tris.data(), sizeof(TLVertex)), D3D_OK);
          ASSERT_EQ(wide->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
          for (int y = 0; y < kTall; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch;
            results[road].insert(results[road].end(), row, row + kWide * 4);
          }
          wide->UnlockRect();
        }
        platform::testing::SetD3D9FastPaths(true);
        platform::testing::SetD3D9Avx2(true);
        platform::testing::SetD3D9GenericByChunks(true);
        for (int road = 0; road < 2; ++road)
          ASSERT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "SSE4.1") << " spans: texture " << size
                                               << " wide, address " << address << ", filter " << filter;
      }
    }
    device->SetTexture(0, nullptr);
    tex->Release();
  }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  backBuffer->Release();
  wide->Release();
}

// Rows longer than the runs the gathered texels come in (a target 2,100
// pixels wide), over a mirrored texture and a 48-texel tile, upright and a
// hair off level.
TEST_P(SpanTest, LongRowsOverMirroredAndAnySizeTilesMatchPixelByPixel) {
  std::mt19937 rng(2100);
  std::vector<std::uint32_t> texels(48 * 20);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* texture = MakeTexture(48, 20, texels);
  constexpr UINT kWide = 2100, kTall = 4;
  const UINT bpp = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8 ? 4 : 2;
  IDirect3DSurface9 *wide = nullptr, *backBuffer = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(kWide, kTall, GetParam(), D3DMULTISAMPLE_NONE, 0, TRUE, &wide, nullptr), D3D_OK);
  ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), D3D_OK);
  for (const DWORD address : {D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP}) {
    for (const double lift : {0.0, 0.7}) {
      for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        const std::vector<std::uint8_t> start = RandomBytes(rng, static_cast<std::size_t>(kWide) * kTall * bpp);
        const float x0 = -20, x1 = kWide + 20, y0 = -1, y1 = kTall + 1;
        const TLVertex q[4] = {{x0, y0, 0, 1, 0xffffffffu, -0.3f, 0},
                               {x1, static_cast<float>(y0 + lift), 0, 1, 0xffffffffu, 47.7f, 0},
                               {x0, y1, 0, 1, 0xffffffffu, -0.3f, 1.4f},
                               {x1, static_cast<float>(y1 + lift), 0, 1, 0xffffffffu, 47.7f, 1.4f}};
        std::vector<std::uint8_t> results[3];
        for (int road = 0; road < 3; ++road) {
          platform::testing::SetD3D9FastPaths(road < 2);
          platform::testing::SetD3D9Avx2(road == 0);
          platform::testing::SetD3D9GenericByChunks(false);
          D3DLOCKED_RECT lr;
          ASSERT_EQ(wide->LockRect(&lr, nullptr, 0), D3D_OK);
          for (UINT y = 0; y < kTall; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, start.data() + y * kWide * bpp,
                        kWide * bpp);
          wide->UnlockRect();
          ASSERT_EQ(device->SetRenderTarget(0, wide), D3D_OK);
          QuadStates st;
          st.blend = TRUE, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA, st.filter = filter,
          st.address = address;
          SetQuadStates(texture, st);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(TLVertex));
          ASSERT_NO_FATAL_FAILURE(ReadSurface(wide, kWide, kTall, bpp, results[road]));
        }
        platform::testing::SetD3D9FastPaths(true);
        platform::testing::SetD3D9Avx2(true);
        platform::testing::SetD3D9GenericByChunks(true);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        for (int road = 0; road < 2; ++road)
          EXPECT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "SSE4.1") << " spans, address " << address
                                               << ", lift " << lift << ", filter " << filter;
      }
    }
  }
  ASSERT_EQ(device->SetRenderTarget(0, backBuffer), D3D_OK);
  device->SetTexture(0, nullptr);
  texture->Release();
  backBuffer->Release();
  wide->Release();
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Mip chains whose levels wrap and mirror over other periods (96 x 80 down
// to 1 x 1: no level a power of two but the last), the first level set
// anywhere along the chain, each axis wrapped, mirrored or clamped, with
// every mip filter, turned quads magnified and shrunk: the specialised
// spans with AVX2 and without draw the pixel-by-pixel road's picture.
TEST_P(SpanTest, TurnedQuadsOverMipChainsOfOtherPeriodsMatchPixelByPixel) {
  std::mt19937 rng(9696);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(96, 80, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  const DWORD levels = texture->GetLevelCount();
  for (DWORD l = 0; l < levels; ++l) {
    D3DLOCKED_RECT lr;
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(l, &desc);
    ASSERT_EQ(texture->LockRect(l, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < desc.Height; ++y)
      for (UINT x = 0; x < desc.Width; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
            static_cast<std::uint32_t>(rng());
    texture->UnlockRect(l);
  }
  const DWORD modes[] = {D3DTADDRESS_MIRROR, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP};
  const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR};
  const DWORD mips[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR};
  for (int round = 0; round < 60; ++round) {
    const DWORD addrU = modes[pick(3)], addrV = modes[pick(3)];
    const DWORD mag = filters[pick(2)], min = filters[pick(2)], mip = mips[pick(3)];
    const DWORD first = static_cast<DWORD>(pick(static_cast<int>(levels)));
    const bool blend = pick(2) == 0;
    std::vector<std::array<TLVertex, 4>> quads;
    for (int q = 0; q < 4; ++q) {
      const double a = pick(360) * 3.14159265358979 / 180, cs = std::cos(a), sn = std::sin(a);
      const double cx = pick(kWidth), cy = pick(kHeight), w = 4 + pick(120), h = 4 + pick(90);
      // From many texels a pixel to many pixels a texel, past the edges.
      const float span = static_cast<float>(std::ldexp(1.0, pick(12) - 6)), u0 = pick(7) - 3.3f, v0 = pick(7) - 3.6f;
      const D3DCOLOR c = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      auto at = [&](double dx, double dy, float u, float v) {
        return TLVertex{static_cast<float>(cx + dx * cs - dy * sn), static_cast<float>(cy + dx * sn + dy * cs), 0, 1,
                        c, u, v};
      };
      quads.push_back({at(-w / 2, -h / 2, u0, v0), at(w / 2, -h / 2, u0 + span, v0),
                       at(-w / 2, h / 2, u0, v0 + span * 0.8f), at(w / 2, h / 2, u0 + span, v0 + span * 0.8f)});
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[3];
    for (int road = 0; road < 3; ++road) {
      platform::testing::SetD3D9FastPaths(road < 2);
      platform::testing::SetD3D9Avx2(road == 0);
      platform::testing::SetD3D9GenericByChunks(false);
      FillTarget(start);
      QuadStates st;
      st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA, st.filter = mag;
      SetQuadStates(texture, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSU, addrU);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, first);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      for (const auto& q : quads) device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q.data(), sizeof(TLVertex));
      results[road] = ReadBackBytes();
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    for (int road = 0; road < 2; ++road)
      ASSERT_EQ(results[road], results[2]) << (road == 0 ? "AVX2" : "SSE4.1") << " spans, round " << round
                                           << ": address " << addrU << "/" << addrV << " filters " << mag << "/"
                                           << min << "/" << mip << " first level " << first;
  }
  device->SetTexture(0, nullptr);
  texture->Release();
}

// The level of detail of a perspective triangle whose texel coordinates
// change little or not at all across it, far out (10^3 to 10^5 texture
// widths): each derivative is the difference of two large, nearly equal
// products, and what is left of it is mostly their rounding (all of it
// where the coordinates times each rhw are exact); a bias brings
// that measure into the mip chain, so the choice turns on the last bits
// (for constant coordinates, biases across the sizes it may have).
// Beside them ordinary floors drawn as quads 1 to 65 pixels wide, so that
// rows end at every place in a group of four and eight pixels. Linear and
// point mip filters, linear and point filters; every road draws the pixel
// road's bytes.
TEST_P(SpanTest, PerspectiveLevelsOfCancellingCoordinatesMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(9196);
  IDirect3DTexture9* chain = nullptr;
  ASSERT_EQ(device->CreateTexture(64, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
  ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
  struct Case {
    float start, across, bias, ratio;  // `across`: texture widths over the target
    int width;                         // of the quad, in pixels
  };
  const Case cases[] = {
      {1000.25f, 0.0f, 4.0f, 4.0f, kWidth},   {1e5f, 0.0f, 4.0f, 2.0f, kWidth},   {-3e4f, 0.0f, 4.0f, 32.0f, kWidth},
      {3000.5f, 1e-3f, 12.0f, 4.0f, kWidth},  {1e4f, 0.01f, 8.0f, 1.5f, kWidth},  {-5e4f, 0.1f, 4.0f, 1000.0f, kWidth},
      {2e4f, 1e-5f, 20.0f, 2.0f, kWidth},     {0.3f, 4.0f, 0.0f, 4.0f, 1},        {0.3f, 4.0f, 0.0f, 4.0f, 2},
      {-1.7f, 9.0f, 0.5f, 30.0f, 3},          {0.3f, 2.0f, 0.0f, 1.5f, 5},        {0.3f, 4.0f, -0.7f, 4.0f, 7},
      {0.1f, 16.0f, 0.0f, 1000.0f, 9},        {0.3f, 4.0f, 1.3f, 4.0f, 13},       {0.3f, 8.0f, 0.0f, 4.0f, 63},
      {5.5f, 3.0f, 0.0f, 1.01f, 65},
  };
  for (const Case& c : cases) {
    // (Constant coordinates: a bias for every size the rounding may have.)
    for (float bias = c.bias; bias < (c.across == 0 ? c.bias + 24.0f : c.bias + 1.0f); bias += 1.5f) {
    for (const DWORD mip : {D3DTEXF_LINEAR, D3DTEXF_POINT}) {
      for (const DWORD filter : {D3DTEXF_LINEAR, D3DTEXF_POINT}) {
        // Near at the left edge, `ratio` times as far at the right; v the
        // same way as u, down the target.
        const float x0 = c.width >= static_cast<int>(kWidth) ? -0.5f
                                                              : -0.5f + static_cast<float>(rng() % (kWidth - c.width));
        const float x1 = x0 + static_cast<float>(c.width);
        const float rl = 1.0f, rr = 1.0f / c.ratio;
        const float u0 = c.start, u1 = c.start + c.across;
        const float v0 = c.start * 0.5f, v1 = v0 + c.across * 0.75f;
        const TLVertex quad[4] = {{x0, -0.5f, 0, rl, 0xffffffffu, u0, v0},
                                  {x1, -0.5f, 0, rr, 0xffffffffu, u1, v0},
                                  {x0, kHeight + 0.5f, 0, rl, 0xffffffffu, u0, v1},
                                  {x1, kHeight + 0.5f, 0, rr, 0xffffffffu, u1, v1}};
        const std::vector<std::uint8_t> target = RandomTarget(rng);
        std::vector<std::uint8_t> results[kEveryRoad];
        DrawOnEveryRoad(target, [&] {
          QuadStates st;
          st.filter = filter, st.address = D3DTADDRESS_WRAP;
          SetQuadStates(chain, st);
          DWORD biasBits;
          std::memcpy(&biasBits, &bias, 4);
          device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
          device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
        }, results);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        for (int road = 0; road < kEveryRoad - 1; ++road)
          ASSERT_EQ(results[road], results[kEveryRoad - 1])
              << kRoadNames[road] << ": start " << c.start << " across " << c.across << " bias " << bias
              << " ratio " << c.ratio << " width " << c.width << " mip filter " << mip << " filter " << filter;
      }
    }
    }
  }
  device->SetTexture(0, nullptr);
  chain->Release();
}

// Short receding rows between two filtered levels clamped on one axis and
// wrapped over a power of two on the other, and each way alike: every
// power of two from 1 to 8192 against odd and power-of-two sizes across,
// runs of every length from every column, coordinates far out either way.
TEST_P(SpanTest, PerspectiveRunsBetweenTwoLevelsClampedOneWayWrappedTheOtherMatchPixelByPixel) {
  std::mt19937 rng(9197);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT across[] = {1, 3, 5, 8, 17, 64};
  const DWORD pairs[][2] = {{D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP}, {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP},
                            {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP}, {D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP}};
  int round = 0;
  for (UINT p = 1; p <= 8192; p *= 2)
    for (int turn = 0; turn < 2; ++turn, ++round) {
      const UINT other = across[pick(6)];
      const UINT w = turn ? other : p, h = turn ? p : other;
      const DWORD addrU = pairs[round % 4][0], addrV = pairs[round % 4][1];
      IDirect3DTexture9* chain = nullptr;
      ASSERT_EQ(device->CreateTexture(w, h, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
      ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
      std::vector<TLVertex> strips;
      for (int row = 0; row < static_cast<int>(kHeight) && strips.size() < 6 * 200; ++row) {
        const int len = 1 + pick(24), x = pick(static_cast<int>(kWidth) - len);
        const float rl = static_cast<float>(std::pow(10.0, uniform(-1.0, 1.0)));
        const float rr = rl / static_cast<float>(uniform(1.5, 40.0));
        const double texels = uniform(0.5, 24.0) * len;
        const float u0 = static_cast<float>(uniform(-3.0, 3.0)), u1 = u0 + static_cast<float>(texels / w);
        const float v0 = static_cast<float>(uniform(-3.0, 3.0)), v1 = v0 + static_cast<float>(uniform(0.0, 4.0));
        AppendRecedingRow(strips, x, len, row, rl, rr, u0, u1, v0, v1);
      }
      std::vector<std::uint8_t> results[kEveryRoad];
      DrawTwoLevelRowsOnEveryRoad(chain, addrU, addrV, strips, rng, results);
      chain->Release();
      for (int road = 0; road < kEveryRoad - 1; ++road)
        ASSERT_EQ(results[road], results[kEveryRoad - 1])
            << kRoadNames[road] << ": texture " << w << "x" << h << " address " << addrU << "/" << addrV;
    }
}

// Filtered perspective rows on a single level, clamped or wrapped over a
// power of two on each axis independently (the sizes from 1 to 8192, odd
// ones clamped), of every texture kind, the magnifying filter linear or
// anisotropic, u and v near where the snapping's exact reach and Fix's
// clamp end (|u size| about 2^20, |u| about 2^17) or ordinary, rows short
// (shared in batches) and long, to the target's last column, copied or
// over the target, modulated by white, a colour a hair off white or any,
// now and then w of 1 from 0, tiny, huge, negative or not finite at the far
// side: every road draws the pixel road's bytes.
TEST_P(SpanTest, FilteredPerspectiveRowsOfEitherAddressingPerAxisMatchPixelByPixelOnEveryRoad) {
  std::mt19937 rng(9301);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  struct Kind {
    D3DFORMAT format;
    UINT bytes;
  };
  const Kind kinds[] = {{D3DFMT_A8R8G8B8, 4}, {D3DFMT_X8R8G8B8, 4}, {D3DFMT_R5G6B5, 2},
                        {D3DFMT_A4R4G4B4, 2}, {D3DFMT_L8, 1},       {D3DFMT_A8, 1}};
  const D3DCOLOR colours[] = {0xffffffffu, 0xfffffeffu, 0xfeffffffu, 0x80ffffffu, 0u};
  for (int round = 0; round < 160; ++round) {
    const Kind& kind = kinds[pick(6)];
    const bool wrapU = pick(2) == 0, wrapV = pick(2) == 0;
    auto sizeOf = [&](bool wrap) {
      if (wrap || pick(2)) return 1u << pick(14);
      return pick(4) ? 2 * static_cast<UINT>(pick(40)) + 1 : 8191u;
    };
    UINT w = sizeOf(wrapU), h = sizeOf(wrapV);
    if (w * h > (1u << 16)) (w > h ? w : h) = (1u << 16) / (w > h ? h : w);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(w, h, 1, 0, kind.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < h; ++y) {
      auto* row = static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch;
      for (UINT i = 0; i < w * kind.bytes; ++i) row[i] = static_cast<std::uint8_t>(rng());
    }
    tex->UnlockRect(0);
    // A coordinate on an axis `size` texels across.
    auto coordinate = [&](UINT size) {
      const double sign = pick(2) ? 1.0 : -1.0;
      switch (pick(4)) {
        case 0: return static_cast<float>(sign * 0x1p20 / size * uniform(0.999, 1.001));
        case 1: return static_cast<float>(sign * 0x1p17 * uniform(0.9999, 1.0001));
        default: return static_cast<float>(uniform(-3.0, 3.0));
      }
    };
    const D3DCOLOR colour = pick(2) ? colours[pick(5)] : static_cast<D3DCOLOR>(rng());
    std::vector<TLVertex> tris;
    for (int i = 0; i < 10; ++i) {
      const bool longRow = pick(3) == 0;
      const float width = static_cast<float>(longRow ? 40 + pick(40) : 1 + pick(9)), height = static_cast<float>(1 + pick(12));
      const float x0 = pick(2) ? kWidth - width : static_cast<float>(uniform(-4.0, kWidth - 2.0));
      const float y0 = pick(3) ? static_cast<float>(uniform(-2.0, kHeight - 2.0)) : kHeight - height;
      const float u0 = coordinate(w), v0 = coordinate(h);
      const float u1 = u0 + static_cast<float>(uniform(-2.0, 2.0) * width / w);
      const float v1 = v0 + static_cast<float>(uniform(-2.0, 2.0) * height / h);
      const float rl = static_cast<float>(std::pow(10.0, uniform(-1.5, 1.5)));
      float rr = rl * static_cast<float>(std::pow(10.0, uniform(-1.5, 1.5)));
      // Now and then a far side at w of 1 from 0, tiny, huge, negative or not finite.
      const float odd[] = {0.0f, 1e-38f, 3e38f, -rl, std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
      if (pick(8) == 0) rr = odd[pick(6)];
      const TLVertex t[6] = {{x0, y0, 0.5f, rl, colour, u0, v0},
                             {x0 + width, y0, 0.5f, rr, colour, u1, v0},
                             {x0, y0 + height, 0.5f, rl, colour, u0, v1},
                             {x0 + width, y0, 0.5f, rr, colour, u1, v0},
                             {x0 + width, y0 + height, 0.5f, rr, colour, u1, v1},
                             {x0, y0 + height, 0.5f, rl, colour, u0, v1}};
      tris.insert(tris.end(), t, t + 6);
    }
    const bool over = pick(2) == 0;
    const DWORD filter = pick(4) ? D3DTEXF_LINEAR : D3DTEXF_ANISOTROPIC;
    const DWORD colourOp = pick(3) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    const DWORD alphaOp = pick(3) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    const std::vector<std::uint8_t> target = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(target, [&] {
      QuadStates st;
      st.blend = over, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
      st.colorOp = colourOp, st.alphaOp = alphaOp;
      st.filter = D3DTEXF_LINEAR, st.address = wrapU ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
      SetQuadStates(tex, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, wrapV ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP);
      device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(tris.size() / 3), tris.data(), sizeof(TLVertex));
    }, results);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device->SetTexture(0, nullptr);
    tex->Release();
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": format " << kind.format << " " << w << "x" << h
          << " wrapped " << wrapU << "/" << wrapV << " filter " << filter << " over " << over << " colour " << std::hex
          << colour << std::dec << " ops " << colourOp << "/" << alphaOp;
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Rows minified between two filtered levels whose coordinates lie far out,
// about where a level's snapped coordinate stops being exact (|u| size
// near 2^20) and where the coordinate is clamped (|u| near 2^17), nearly
// level or leaning, on
// levels of every size down to one texel, 1 to 24 pixels long: every road
// draws the pixel-by-pixel bytes.
TEST_P(SpanTest, PerspectiveRowsBetweenTwoLevelsFarOutMatchPixelByPixel) {
  std::mt19937 rng(9198);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const UINT sizes[][2] = {{128, 128}, {4, 64}, {64, 4}, {256, 2}, {16, 16}};
  const DWORD pairs[][2] = {{D3DTADDRESS_WRAP, D3DTADDRESS_WRAP}, {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP},
                            {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP}, {D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP}};
  for (int round = 0; round < 20; ++round) {
    const auto& size = sizes[round % 5];
    const DWORD addrU = pairs[round % 4][0], addrV = pairs[round % 4][1];
    IDirect3DTexture9* chain = nullptr;
    ASSERT_EQ(device->CreateTexture(size[0], size[1], 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &chain, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(chain, rng));
    std::vector<TLVertex> strips;
    for (int row = 0; row < static_cast<int>(kHeight) && strips.size() < 6 * 200; ++row) {
      const int len = 1 + pick(24), x = pick(static_cast<int>(kWidth) - len);
      const float rl = static_cast<float>(std::pow(10.0, uniform(-1.0, 1.0)));
      // (Nearly level rows keep the level's measure decided that far out.)
      const float rr = rl / static_cast<float>(pick(2) ? uniform(1.0001, 1.01) : uniform(1.0, 4.0));
      // 2^20 over some level's size, or 2^17, either sign, a little off.
      auto far = [&](UINT across) {
        const int level = pick(9);
        const double at = pick(3) == 0 ? 131072.0 : 1048576.0 / std::max(1u, across >> level);
        return (pick(2) ? 1.0 : -1.0) * at * uniform(0.999, 1.001);
      };
      const double texels = uniform(1.0, 12.0) * len;
      const float u0 = static_cast<float>(pick(4) ? far(size[0]) : uniform(-3.0, 3.0));
      const float u1 = u0 + static_cast<float>(texels / size[0]);
      const float v0 = static_cast<float>(pick(4) ? far(size[1]) : uniform(-3.0, 3.0));
      const float v1 = v0 + static_cast<float>(uniform(0.0, 4.0));
      AppendRecedingRow(strips, x, len, row, rl, rr, u0, u1, v0, v1);
    }
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawTwoLevelRowsOnEveryRoad(chain, addrU, addrV, strips, rng, results);
    chain->Release();
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ", round " << round << ": texture " << size[0] << "x" << size[1] << " address "
          << addrU << "/" << addrV;
  }
}

// The texels of a perspective quad are written as they come only where the
// diffuse colour they are modulated by is white: a colour with any one byte
// below 255 must tint them, on every road as on the pixel road, and (on a
// texture of one colour, drawn opaque) to the products worked out here.
TEST_P(SpanTest, PerspectiveTexelsAreTintedByADiffuseColourWithAnyByteBelowWhite) {
  std::mt19937 rng(99);
  const std::uint32_t one = 0xc8f0905au;  // a, r, g, b
  std::vector<std::uint32_t> random(16 * 16);
  for (auto& t : random) t = rng();
  IDirect3DTexture9* textures[2] = {MakeTexture(8, 8, std::vector<std::uint32_t>(64, one)),
                                    MakeTexture(16, 16, random)};
  std::vector<D3DCOLOR> colours = {0xffffffffu};
  for (int shift = 0; shift < 32; shift += 8)
    for (std::uint32_t below : {254u, 128u, 0u}) colours.push_back((0xffffffffu & ~(0xffu << shift)) | below << shift);
  const bool wide = GetParam() == D3DFMT_X8R8G8B8 || GetParam() == D3DFMT_A8R8G8B8;
  for (int tex = 0; tex < 2; ++tex)
    for (const D3DCOLOR colour : colours)
      for (const BOOL blend : {FALSE, TRUE})
        for (const DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
          // Receding to the right: the right side's rhw half the left's.
          const TLVertex quad[4] = {{7.5f, 5.5f, 0.5f, 1.0f, colour, 0, 0},
                                    {55.5f, 5.5f, 0.5f, 0.5f, colour, 1, 0},
                                    {7.5f, 41.5f, 0.5f, 1.0f, colour, 0, 1},
                                    {55.5f, 41.5f, 0.5f, 0.5f, colour, 1, 1}};
          const std::vector<std::uint8_t> start = RandomTarget(rng);
          std::vector<std::uint8_t> results[kEveryRoad];
          DrawOnEveryRoad(start, [&] {
            QuadStates st;
            st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
            st.filter = filter, st.address = D3DTADDRESS_CLAMP;
            SetQuadStates(textures[tex], st);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
          }, results);
          device->SetTexture(0, nullptr);
          for (int road = 0; road < kEveryRoad - 1; ++road)
            ASSERT_EQ(results[road], results[kEveryRoad - 1])
                << kRoadNames[road] << ": colour " << std::hex << colour << " texture " << tex << " blend " << blend
                << " filter " << filter;
          if (tex != 0 || blend || !wide) continue;
          auto product = [&](int shift) {
            return static_cast<std::uint32_t>(Round255(static_cast<int>(one >> shift & 255) *
                                                       static_cast<int>(colour >> shift & 255)));
          };
          const std::uint32_t rgb = product(16) << 16 | product(8) << 8 | product(0);
          for (int road = 0; road < kEveryRoad; ++road)
            for (const int y : {6, 24, 41})
              for (const int x : {8, 31, 55}) {
                std::uint32_t p;
                std::memcpy(&p, results[road].data() + (static_cast<std::size_t>(y) * kWidth + x) * 4, 4);
                const std::uint32_t want = rgb | (GetParam() == D3DFMT_A8R8G8B8 ? product(24) : 0xffu) << 24;
                ASSERT_EQ(p, want) << "road " << road << " colour " << std::hex << colour << " at " << std::dec << x
                                   << "," << y;
              }
        }
  for (IDirect3DTexture9* t : textures) t->Release();
}

// Appends the bytes of a lockable depth buffer of w x h, row by row.
void AppendLockedDepths(IDirect3DSurface9* ds, D3DFORMAT format, UINT w, UINT h, std::vector<std::uint8_t>* out) {
  D3DLOCKED_RECT lr;
  ASSERT_EQ(ds->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  const UINT bpp = format == D3DFMT_D16_LOCKABLE ? 2 : 4;
  for (UINT y = 0; y < h; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch;
    out->insert(out->end(), row, row + w * bpp);
  }
  ds->UnlockRect();
}

// The depth test and write by chunks against the pixel road: every compare
// function, the write on and off, every depth format (and one narrower and
// shorter than the target, whose pixels outside it pass untouched), upright
// and receding quads, with and without an alpha test (a pixel it drops
// writes no depth), a depth bias, a blend and a stencil test. Each draw goes over the depths a first quad left; its
// picture is compared, then the stored depths (directly where the format
// can be locked) through the same quad drawn where they equal its own and
// a ramp drawn where they lie above it.
TEST_P(SpanTest, DepthTestsAndWritesByChunksMatchPixelByPixel) {
  std::mt19937 rng(4242);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<std::uint32_t> texels(16 * 16);
  for (auto& t : texels) t = rng();
  IDirect3DTexture9* tex = MakeTexture(16, 16, texels);
  struct Depth {
    D3DFORMAT format;
    UINT w, h;
  };
  const Depth depths[] = {{D3DFMT_D16, kWidth, kHeight},        {D3DFMT_D16_LOCKABLE, kWidth, kHeight},
                          {D3DFMT_D15S1, kWidth, kHeight},      {D3DFMT_D24S8, kWidth, kHeight},
                          {D3DFMT_D24X8, kWidth, kHeight},      {D3DFMT_D32, kWidth, kHeight},
                          {D3DFMT_D32F_LOCKABLE, kWidth, kHeight}, {D3DFMT_D24X8, 40, 30}};
  const DWORD funcs[] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                         D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
  // A quad over (x0, y0) - (x1, y1), its depth zl at the left and zr at the
  // right, rhw rl and rr there.
  auto quad = [](float x0, float y0, float x1, float y1, float zl, float zr, float rl, float rr, D3DCOLOR c) {
    return std::array<TLVertex, 4>{TLVertex{x0, y0, zl, rl, c, 0, 0}, TLVertex{x1, y0, zr, rr, c, 1, 0},
                                   TLVertex{x0, y1, zl, rl, c, 0, 1}, TLVertex{x1, y1, zr, rr, c, 1, 1}};
  };
  for (const Depth& dp : depths) {
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(dp.w, dp.h, dp.format, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
              D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(ds), D3D_OK);
    const bool lockable = dp.format == D3DFMT_D16_LOCKABLE || dp.format == D3DFMT_D32F_LOCKABLE;
    for (const DWORD func : funcs)
      for (const BOOL write : {FALSE, TRUE})
        for (int variant = 0; variant < 16; ++variant) {
          const bool receding = variant & 1, alphaTest = variant & 2, biased = variant & 4, blended = variant & 8;
          // A stencil test on as well (formats without stencil bits ignore it).
          const bool stencil = variant % 5 == 0;
          const float rr = receding ? 0.3f : 1.0f;
          // Depths far apart and close together; a level quad at one half
          // lies half way between two steps of every integer format (as
          // does the clear), where the rounding decides.
          float z[4] = {static_cast<float>(uniform(0, 1)), static_cast<float>(uniform(0, 1)),
                        static_cast<float>(uniform(-0.2, 1.2)), static_cast<float>(uniform(0, 1))};
          if (rng() % 3 == 0) z[2] = z[3] = 0.5f;
          const auto first = quad(3.5f, 2.5f, 50.5f, 40.5f, z[0], z[1], 1.0f, 1.0f, 0xff80c040u);
          const auto second = quad(9.5f, 6.5f, 62.5f, 45.5f, z[2], z[3], 1.0f, rr, 0xffffffffu);
          const auto shown = quad(-0.5f, -0.5f, 63.5f, 47.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0xff2060a0u);
          auto again = second;
          for (TLVertex& v : again) v.color = 0xffe0a010u;
          const std::vector<std::uint8_t> start = RandomTarget(rng);
          std::vector<std::uint8_t> results[kEveryRoad], stored[kEveryRoad], drawn[kEveryRoad];
          int call = 0;
          DrawOnEveryRoad(start, [&] {
            const bool hasStencil = dp.format == D3DFMT_D15S1 || dp.format == D3DFMT_D24S8;
            device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | (hasStencil ? D3DCLEAR_STENCIL : 0u), 0, 0.5f, 0);
            QuadStates st;
            st.filter = D3DTEXF_LINEAR;
            SetQuadStates(tex, st);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
            device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, first.data(), sizeof(TLVertex));
            device->SetRenderState(D3DRS_ZFUNC, func);
            device->SetRenderState(D3DRS_ZWRITEENABLE, write);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
            device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
            device->SetRenderState(D3DRS_ALPHAREF, 0x80);
            // A depth bias, constant and by the slope, moves the depths tested and written.
            const float bias = biased ? -0.001f : 0.0f, slope = biased ? 0.5f : 0.0f;
            DWORD bits;
            std::memcpy(&bits, &bias, 4);
            device->SetRenderState(D3DRS_DEPTHBIAS, bits);
            std::memcpy(&bits, &slope, 4);
            device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bits);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, blended);
            device->SetRenderState(D3DRS_STENCILENABLE, stencil);
            device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            device->SetRenderState(D3DRS_STENCILREF, 0);
            device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
            device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
            device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, second.data(), sizeof(TLVertex));
            drawn[call] = ReadBackBytes();
            device->SetRenderState(D3DRS_DEPTHBIAS, 0);
            device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            device->SetTexture(0, nullptr);
            // Where the second quad's own depths are stored, then where the
            // stored ones lie below a ramp.
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, again.data(), sizeof(TLVertex));
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, shown.data(), sizeof(TLVertex));
            if (lockable) {
              stored[call].clear();
              AppendLockedDepths(ds, dp.format, dp.w, dp.h, &stored[call]);
            }
            ++call;
          }, results);
          for (int road = 0; road < kEveryRoad - 1; ++road)
            ASSERT_EQ(drawn[road], drawn[kEveryRoad - 1])
                << kRoadNames[road] << ": the second quad, depth format " << dp.format << " " << dp.w << "x" << dp.h
                << " func " << func << " write " << write << " variant " << variant;
          for (int road = 0; road < kEveryRoad - 1 && lockable; ++road)
            ASSERT_EQ(stored[road], stored[kEveryRoad - 1])
                << kRoadNames[road] << ": stored depths, format " << dp.format << " func " << func << " write "
                << write << " variant " << variant;
          for (int road = 0; road < kEveryRoad - 1; ++road)
            ASSERT_EQ(results[road], results[kEveryRoad - 1])
                << kRoadNames[road] << ": depth format " << dp.format << " " << dp.w << "x" << dp.h << " func " << func
                << " write " << write << " variant " << variant;
        }
    device->SetDepthStencilSurface(nullptr);
    ds->Release();
  }
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  tex->Release();
}

// Random draws with a depth buffer against the pixel road: every depth
// format (and one smaller than the target), each compare function with the
// write on and off, the depth test off with the write asked for, stencil,
// depth bias by a constant and by the slope, depths outside 0..1, exact
// halves between two steps, NaN and infinities, blends (over, added and
// others), colour write masks, alpha tests, a scissor, fog, a second
// stage, and textures of one level, of mip chains with a level bias and a
// largest level, one texel wide or high, in every address mode, on
// upright and receding quads. Each picture is compared, then the depths
// left behind (through the format's own bytes where it can be locked, and
// through a ramp drawn over them where they lie below it).
TEST_P(SpanTest, RandomDepthDrawsMatchPixelByPixel) {
  std::mt19937 rng(990099);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  std::vector<IDirect3DTexture9*> textures;
  const UINT sizes[][2] = {{16, 16}, {8, 8}, {1, 16}, {16, 1}, {32, 8}};
  for (const auto& sz : sizes)
    for (const UINT levels : {1u, 0u}) {
      IDirect3DTexture9* t = nullptr;
      ASSERT_EQ(device->CreateTexture(sz[0], sz[1], levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
      ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(t, rng));
      textures.push_back(t);
    }
  struct Depth {
    D3DFORMAT format;
    UINT w, h;
  };
  const Depth depths[] = {{D3DFMT_D16_LOCKABLE, kWidth, kHeight}, {D3DFMT_D16, kWidth, kHeight},
                          {D3DFMT_D15S1, kWidth, kHeight},        {D3DFMT_D24S8, kWidth, kHeight},
                          {D3DFMT_D24X8, kWidth, kHeight},        {D3DFMT_D32, kWidth, kHeight},
                          {D3DFMT_D32F_LOCKABLE, kWidth, kHeight}, {D3DFMT_D24X8, 40, 30},
                          {D3DFMT_D16_LOCKABLE, 37, 29},          {D3DFMT_D32F_LOCKABLE, 23, 47}};
  std::vector<IDirect3DSurface9*> surfaces;
  for (const Depth& dp : depths) {
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(dp.w, dp.h, dp.format, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
              D3D_OK);
    surfaces.push_back(ds);
  }
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Depths at exact halves between two steps of a 16-bit and a 15-bit
  // format, outside 0..1, and not numbers.
  const float special[] = {0.5f, 0.25f, 0.75f, -0.25f, 0.0f, 1.0f, 1.5f, inf, -inf, nan, 0.5f / 65535.0f, 1.5f / 65535.0f,
                           0.5f / 32767.0f, 1.0f / 3.0f};
  auto depthOf = [&] { return pick(4) == 0 ? special[pick(static_cast<int>(std::size(special)))] : static_cast<float>(uniform(-0.1, 1.1)); };
  auto bitsOf = [](float f) {
    DWORD b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  const DWORD blends[][3] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
                             {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
                             {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD},
                             {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
                             {D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD}};
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_ADD};
  const int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const int di = pick(static_cast<int>(std::size(depths)) + 1);  // the last: no depth buffer
    const Depth* dp = di < static_cast<int>(std::size(depths)) ? &depths[di] : nullptr;
    // A third of the rounds in the states of the one-stage packed road
    // between two mip levels: an affine quad, one stage taking the texel,
    // the diffuse colour or their product, nothing after it.
    const bool packed = pick(3) == 0;
    IDirect3DTexture9* tex = textures[packed ? 2 * pick(5) + 1 : pick(static_cast<int>(textures.size()))];
    const DWORD zenable = pick(5) == 0 ? D3DZB_FALSE : D3DZB_TRUE, zwrite = pick(2), zfunc = 1 + pick(8);
    const bool stencil = pick(4) == 0, alphaTest = !packed && pick(4) == 0, fog = !packed && pick(6) == 0;
    const bool second = !packed && pick(6) == 0, specular = !packed && pick(6) == 0, scissor = pick(5) == 0;
    const int blend = pick(7) - 2;  // below 0: none
    const DWORD colorWrite = pick(4) == 0 ? static_cast<DWORD>(pick(16)) : 0xfu;
    const float bias = pick(3) == 0 ? static_cast<float>(uniform(-0.01, 0.01)) : 0.0f;
    const float slope = pick(3) == 0 ? static_cast<float>(uniform(-2, 2)) : 0.0f;
    const DWORD minF = 1 + pick(2), magF = 1 + pick(2), mipF = packed ? D3DTEXF_LINEAR : static_cast<DWORD>(pick(3));
    const float lodBias = pick(2) ? static_cast<float>(uniform(-2, 2)) : 0.0f;
    const DWORD maxMip = static_cast<DWORD>(pick(3)), addrU = addresses[pick(5)], addrV = addresses[pick(5)];
    const DWORD colorOp = ops[pick(packed ? 3 : 4)], alphaOp = pick(3) == 0 ? D3DTOP_DISABLE : ops[pick(3)];
    const bool receding = !packed && pick(2);
    const DWORD alphaFunc = 1 + pick(8), alphaRef = static_cast<DWORD>(pick(256));
    // Quads a few pixels to most of the target, minified or magnified,
    // colours all one or each corner its own.
    const float x0 = static_cast<float>(pick(60)) - 8.5f + (pick(2) ? 0.25f : 0.0f), y0 = static_cast<float>(pick(44)) - 6.5f;
    const float w = static_cast<float>(1 + pick(70)), h = static_cast<float>(1 + pick(50));
    const float ut = static_cast<float>(uniform(-3, 3)), vt = static_cast<float>(uniform(-3, 3));
    const float us = static_cast<float>(uniform(0.1, 6)), vs = static_cast<float>(uniform(0.1, 6));
    const bool gouraud = pick(2);
    D3DCOLOR c[4];
    for (D3DCOLOR& col : c) col = gouraud ? static_cast<D3DCOLOR>(rng()) : 0;
    if (!gouraud) c[0] = c[1] = c[2] = c[3] = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
    // A level quad a third of the time (where a half between two steps
    // decides every pixel), else each corner its own depth.
    float zs[4] = {depthOf(), depthOf(), depthOf(), depthOf()};
    if (pick(3) == 0) {
      if (pick(2)) zs[0] = pick(2) ? 0.5f : special[pick(3)];
      zs[1] = zs[2] = zs[3] = zs[0];
    }
    const float rr = receding ? static_cast<float>(uniform(0.2, 0.9)) : 1.0f;
    const TLVertex quad[4] = {{x0, y0, zs[0], 1.0f, c[0], ut, vt},
                              {x0 + w, y0, zs[1], rr, c[1], ut + us, vt},
                              {x0, y0 + h, zs[2], 1.0f, c[2], ut, vt + vs},
                              {x0 + w, y0 + h, zs[3], rr, c[3], ut + us, vt + vs}};
    // The depths the draw meets: a cleared value and a tilted quad over part of it.
    const float cleared = pick(3) == 0 ? 0.5f : static_cast<float>(uniform(0, 1));
    const float fz0 = static_cast<float>(uniform(0, 1)), fz1 = static_cast<float>(uniform(0, 1));
    const TLVertex under[4] = {{2.5f, 3.5f, fz0, 1.0f, 0xff406080u, 0, 0}, {50.5f, 3.5f, fz1, 1.0f, 0xff406080u, 0, 0},
                               {2.5f, 44.5f, fz1, 1.0f, 0xff406080u, 0, 0}, {50.5f, 44.5f, fz0, 1.0f, 0xff406080u, 0, 0}};
    const TLVertex ramp[4] = {{-0.5f, -0.5f, 0.0f, 1.0f, 0xff10e0a0u, 0, 0}, {63.5f, -0.5f, 1.0f, 1.0f, 0xff10e0a0u, 0, 0},
                              {-0.5f, 47.5f, 0.0f, 1.0f, 0xff10e0a0u, 0, 0}, {63.5f, 47.5f, 1.0f, 1.0f, 0xff10e0a0u, 0, 0}};
    const RECT cut = {pick(20), pick(20), 20 + pick(45), 15 + pick(34)};
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad], stored[kEveryRoad];
    int call = 0;
    DrawOnEveryRoad(start, [&] {
      IDirect3DSurface9* ds = dp ? surfaces[static_cast<std::size_t>(di)] : nullptr;
      device->SetDepthStencilSurface(ds);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->SetFVF(kTLFvf);
      if (ds) {
        const bool hasStencil = dp->format == D3DFMT_D15S1 || dp->format == D3DFMT_D24S8;
        device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | (hasStencil ? D3DCLEAR_STENCIL : 0u), 0, cleared, round & 1);
        device->SetTexture(0, nullptr);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, under, sizeof(TLVertex));
      }
      QuadStates st;
      st.blend = blend >= 0;
      if (blend >= 0) st.src = blends[blend][0], st.dst = blends[blend][1], st.op = blends[blend][2];
      st.alphaTest = alphaTest, st.alphaFunc = alphaFunc, st.alphaRef = alphaRef;
      st.colorOp = colorOp, st.alphaOp = alphaOp, st.filter = magF, st.address = addrU;
      SetQuadStates(tex, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addrV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, minF);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mipF);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bitsOf(lodBias));
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxMip);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80c04020u);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWrite);
      device->SetRenderState(D3DRS_ZENABLE, zenable);
      device->SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
      device->SetRenderState(D3DRS_ZFUNC, zfunc);
      device->SetRenderState(D3DRS_DEPTHBIAS, bitsOf(bias));
      device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bitsOf(slope));
      device->SetRenderState(D3DRS_STENCILENABLE, stencil);
      device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
      device->SetRenderState(D3DRS_STENCILREF, 1);
      device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
      device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_INVERT);
      device->SetRenderState(D3DRS_FOGENABLE, fog);
      device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
      device->SetRenderState(D3DRS_FOGCOLOR, 0xff3070b0u);
      device->SetRenderState(D3DRS_FOGSTART, bitsOf(0.1f));
      device->SetRenderState(D3DRS_FOGEND, bitsOf(0.9f));
      device->SetRenderState(D3DRS_SPECULARENABLE, specular);
      device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40302010u);
      device->SetTextureStageState(1, D3DTSS_COLOROP, second ? D3DTOP_ADD : D3DTOP_DISABLE);
      device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
      device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
      device->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
      device->SetScissorRect(&cut);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
      // The depths left: where they equal the quad's own (its depths
      // tested again, biased as they were), directly where the format can
      // be locked, and a ramp drawn where they lie above it.
      device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
      device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
      device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
      device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
      device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
      device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      device->SetRenderState(D3DRS_FOGENABLE, FALSE);
      if (ds && zenable != D3DZB_FALSE) {
        TLVertex again[4];
        for (int i = 0; i < 4; ++i) again[i] = quad[i], again[i].color = 0xffe0a010u;
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, again, sizeof(TLVertex));
      }
      device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      device->SetRenderState(D3DRS_FOGENABLE, FALSE);
      device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
      device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
      device->SetRenderState(D3DRS_DEPTHBIAS, 0);
      device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
      device->SetTexture(0, nullptr);
      stored[call].clear();
      if (ds) {
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp, sizeof(TLVertex));
        if (dp->format == D3DFMT_D16_LOCKABLE || dp->format == D3DFMT_D32F_LOCKABLE) {
          AppendLockedDepths(ds, dp->format, dp->w, dp->h, &stored[call]);
        }
      }
      ++call;
    }, results);
    for (int road = 0; road < kEveryRoad - 1; ++road) {
      ASSERT_EQ(stored[road], stored[kEveryRoad - 1]) << kRoadNames[road] << ": stored depths, round " << round;
      ASSERT_EQ(results[road], results[kEveryRoad - 1]) << kRoadNames[road] << ": round " << round;
    }
  }
  device->SetDepthStencilSurface(nullptr);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  for (IDirect3DSurface9* s : surfaces) s->Release();
  for (IDirect3DTexture9* t : textures) t->Release();
}

// Depth on the specialised spans: an upright quad of one colour and one of
// a colour per corner, an untextured one, a quad mapping texels onto pixel
// centres, a receding quad wider than a run of texels and narrow receding
// quads whose short rows are found several at a time, each tilted across a
// tilted depth already stored so that a row passes in runs; every depth
// format (and a buffer smaller than the target), every compare function,
// the write on and off, opaque or blended (over, added, the target kept),
// a depth bias, an alpha test (which the spans take only where nothing is
// written). The picture, then the depths left behind (through a ramp, and
// the bytes of the lockable formats) against the pixel road.
TEST_P(SpanTest, DepthOnTheSpecialisedSpansAndBatchesMatchesPixelByPixel) {
  std::mt19937 rng(99004);
  auto uniform = [&](double lo, double hi) { return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  std::vector<std::uint32_t> texels(16 * 16);
  for (auto& t : texels) t = rng() | 0x30000000u;
  IDirect3DTexture9* tex = MakeTexture(16, 16, texels);
  struct Depth {
    D3DFORMAT format;
    UINT w, h;
  };
  const Depth depths[] = {{D3DFMT_D16, kWidth, kHeight},        {D3DFMT_D16_LOCKABLE, kWidth, kHeight},
                          {D3DFMT_D15S1, kWidth, kHeight},      {D3DFMT_D24S8, kWidth, kHeight},
                          {D3DFMT_D24X8, kWidth, kHeight},      {D3DFMT_D32, kWidth, kHeight},
                          {D3DFMT_D32F_LOCKABLE, kWidth, kHeight}, {D3DFMT_D16_LOCKABLE, 40, 30}};
  const DWORD funcs[] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                         D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
  // A quad over (x0, y0) - (x1, y1): depth zl at its left and zr at its
  // right, rhw 1 at its left and rr at its right, texels u0..u1 across,
  // colours c (top) and d (bottom).
  auto quad = [](float x0, float y0, float x1, float y1, float zl, float zr, float rr, float u1, D3DCOLOR c,
                 D3DCOLOR d) {
    return std::array<TLVertex, 4>{TLVertex{x0, y0, zl, 1.0f, c, 0, 0}, TLVertex{x1, y0, zr, rr, c, u1, 0},
                                   TLVertex{x0, y1, zl, 1.0f, d, 0, 1}, TLVertex{x1, y1, zr, rr, d, u1, 1}};
  };
  for (const Depth& dp : depths) {
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(dp.w, dp.h, dp.format, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
              D3D_OK);
    const bool lockable = dp.format == D3DFMT_D16_LOCKABLE || dp.format == D3DFMT_D32F_LOCKABLE;
    for (const DWORD func : funcs)
      for (const BOOL write : {FALSE, TRUE})
        for (int variant = 0; variant < 8; ++variant) {
          const bool blended = variant & 1, biased = variant & 2, alphaTest = variant & 4;
          // Blended over, added, or kept (the target untouched, the depth still written).
          const DWORD blends[][2] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                                     {D3DBLEND_ONE, D3DBLEND_ONE}, {D3DBLEND_ZERO, D3DBLEND_ONE}};
          const auto& blend = blends[rng() % 4];
          const float a = uniform(0, 1), b = uniform(0, 1);
          const float z0 = uniform(0, 1), z1 = uniform(0, 1);
          // (A level quad at one half lies half way between two steps of
          // every integer format, where the rounding decides.)
          const float zh = rng() % 3 == 0 ? 0.5f : uniform(0, 1);
          const auto under = quad(-0.5f, -0.5f, 63.5f, 47.5f, z0, z1, 1.0f, 1.0f, 0xff000000u, 0xff000000u);
          const std::array<TLVertex, 4> shapes[] = {
              quad(1.5f, 1.5f, 30.5f, 14.5f, a, b, 1.0f, 1.0f, 0xffffffffu, 0xffffffffu),  // flat
              quad(33.5f, 1.5f, 62.5f, 14.5f, b, a, 1.0f, 1.5f, 0xff20c0ffu, 0xa0ff4080u),  // a colour per corner
              quad(1.0f, 17.0f, 17.0f, 33.0f, zh, zh, 1.0f, 1.0f, 0xffffffffu, 0xffffffffu),  // texels on centres
              quad(-0.5f, 34.5f, 63.5f, 47.5f, a, b, 0.3f, 3.0f, 0xffffffffu, 0xffffffffu),   // receding, wide
              quad(20.5f, 16.5f, 28.5f, 33.5f, b, a, 0.4f, 1.0f, 0xffffffffu, 0xffffffffu),   // receding, narrow
              quad(30.5f, 16.5f, 36.5f, 33.5f, a, zh, 0.6f, 2.0f, 0xc0ffffffu, 0xc0ffffffu),
              quad(40.5f, 16.5f, 45.5f, 33.5f, zh, b, 0.25f, 1.0f, 0xffffffffu, 0xffffffffu),
          };
          const auto plain = quad(47.5f, 16.5f, 62.5f, 33.5f, a, b, 1.0f, 1.0f, 0xc0806040u, 0xc0806040u);
          const auto ramp = quad(-0.5f, -0.5f, 63.5f, 47.5f, 0.0f, 1.0f, 1.0f, 1.0f, 0xff2060a0u, 0xff2060a0u);
          const std::vector<std::uint8_t> start = RandomTarget(rng);
          std::vector<std::uint8_t> results[kEveryRoad], drawn[kEveryRoad], stored[kEveryRoad];
          int call = 0;
          DrawOnEveryRoad(start, [&] {
            device->SetDepthStencilSurface(ds);
            device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
            device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
            device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
            device->SetFVF(kTLFvf);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, under.data(), sizeof(TLVertex));
            device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
            QuadStates st;
            st.filter = D3DTEXF_LINEAR, st.address = D3DTADDRESS_CLAMP;
            st.blend = blended, st.src = blend[0], st.dst = blend[1];
            st.alphaTest = alphaTest, st.alphaFunc = D3DCMP_GREATER, st.alphaRef = 0x90;
            SetQuadStates(tex, st);
            device->SetRenderState(D3DRS_ZFUNC, func);
            device->SetRenderState(D3DRS_ZWRITEENABLE, write);
            const float bias = biased ? 0.002f : 0.0f, slope = biased ? -0.75f : 0.0f;
            DWORD bits;
            std::memcpy(&bits, &bias, 4);
            device->SetRenderState(D3DRS_DEPTHBIAS, bits);
            std::memcpy(&bits, &slope, 4);
            device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bits);
            for (const auto& s : shapes) {
              // (The quad on texel centres point sampled, the others filtered.)
              const DWORD filter = &s == &shapes[2] ? D3DTEXF_POINT : D3DTEXF_LINEAR;
              device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
              device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
              device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, s.data(), sizeof(TLVertex));
            }
            device->SetTexture(0, nullptr);
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, plain.data(), sizeof(TLVertex));
            drawn[call] = ReadBackBytes();
            device->SetRenderState(D3DRS_DEPTHBIAS, 0);
            device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp.data(), sizeof(TLVertex));
            if (lockable) {
              stored[call].clear();
              AppendLockedDepths(ds, dp.format, dp.w, dp.h, &stored[call]);
            }
            ++call;
          }, results);
          for (int road = 0; road < kEveryRoad - 1; ++road) {
            ASSERT_EQ(drawn[road], drawn[kEveryRoad - 1])
                << kRoadNames[road] << ": the picture, depth format " << dp.format << " " << dp.w << "x" << dp.h
                << " func " << func << " write " << write << " variant " << variant;
            ASSERT_EQ(results[road], results[kEveryRoad - 1])
                << kRoadNames[road] << ": the depths under a ramp, format " << dp.format << " " << dp.w << "x"
                << dp.h << " func " << func << " write " << write << " variant " << variant;
            ASSERT_EQ(stored[road], stored[kEveryRoad - 1])
                << kRoadNames[road] << ": the stored depths, format " << dp.format << " func " << func << " write "
                << write << " variant " << variant;
          }
        }
    device->SetDepthStencilSurface(nullptr);
    ds->Release();
  }
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  tex->Release();
}

// Stencil operations on every road: a table of tests (each compare
// function, references and read masks cutting bits off, write masks), each
// of the eight operations in turn on a failed stencil test, a failed depth
// test and a pass, on both formats with stencil bits (and D24X8, whose
// padding byte is no stencil), with the depth written; drawn over a
// stored stencil of every value by textured and untextured quads, upright
// and receding (the specialised spans, the batches and the chunks). The
// stencil left behind is read back bit by bit (quads adding one colour per
// bit where that bit is set) and compared with the pixel road; on 32-bit
// targets also with values the test works out from the stencil it wrote.
TEST_P(SpanTest, StencilOperationsMatchPixelByPixelOnEveryRoad) {
  std::vector<std::uint32_t> texels(8 * 8);
  std::mt19937 rng(99005);
  for (auto& t : texels) t = rng() | 0xff000000u;
  IDirect3DTexture9* tex = MakeTexture(8, 8, texels);
  const DWORD ops[] = {D3DSTENCILOP_KEEP,    D3DSTENCILOP_ZERO,   D3DSTENCILOP_REPLACE, D3DSTENCILOP_INCRSAT,
                       D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INVERT, D3DSTENCILOP_INCR,    D3DSTENCILOP_DECR};
  struct Test {
    DWORD func, ref, mask, writeMask;
  };
  const Test tests[] = {{D3DCMP_ALWAYS, 0x5a, 0xff, 0xff},   {D3DCMP_LESS, 0x40, 0xff, 0xff},
                        {D3DCMP_EQUAL, 0x03, 0x0f, 0xff},    {D3DCMP_GREATEREQUAL, 0x80, 0xf0, 0x3c},
                        {D3DCMP_NOTEQUAL, 0x01, 0x01, 0x01}, {D3DCMP_LESSEQUAL, 0xff, 0xff, 0xf0},
                        {D3DCMP_GREATER, 0x7f, 0xfe, 0xff},  {D3DCMP_NEVER, 0x00, 0xff, 0xff}};
  const D3DFORMAT formats[] = {D3DFMT_D24S8, D3DFMT_D15S1, D3DFMT_D24X8};
  // The quads: textured upright, textured receding (rows short enough to
  // be found several at a time), untextured; the left half of each in
  // front of the stored depth (0.5), the right half behind it.
  auto quad = [](float x0, float y0, float x1, float y1, float rr) {
    return std::array<TLVertex, 4>{TLVertex{x0, y0, 0.25f, 1.0f, 0xffffffffu, 0, 0},
                                   TLVertex{x1, y0, 0.75f, rr, 0xffffffffu, 1, 0},
                                   TLVertex{x0, y1, 0.25f, 1.0f, 0xffffffffu, 0, 1},
                                   TLVertex{x1, y1, 0.75f, rr, 0xffffffffu, 1, 1}};
  };
  // The stored stencil: 16 stripes of 4 pixels, each its own value.
  auto storedAt = [](int x) { return static_cast<std::uint32_t>((x / 4) * 17 + 1) & 0xff; };
  const auto upright = quad(-0.5f, -0.5f, 63.5f, 15.5f, 1.0f), receding = quad(-0.5f, 15.5f, 63.5f, 31.5f, 0.4f);
  const auto untextured = quad(-0.5f, 31.5f, 63.5f, 47.5f, 1.0f);
  // One colour per stencil bit, summed exactly on every target format.
  auto bitColour = [](int bit) -> D3DCOLOR { return bit < 5 ? (8u << bit) << 16 : (8u << (bit - 5)) << 8; };
  for (const D3DFORMAT format : formats) {
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, format, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
              D3D_OK);
    const int bits = format == D3DFMT_D24S8 ? 8 : format == D3DFMT_D15S1 ? 1 : 0;
    for (std::size_t ti = 0; ti < std::size(tests); ++ti)
      for (std::size_t oi = 0; oi < std::size(ops); ++oi) {
        const Test& tt = tests[ti];
        const DWORD fail = ops[oi], zfail = ops[(oi + 3) % 8], pass = ops[(oi + 5) % 8];
        const std::vector<std::uint8_t> start = RandomTarget(rng);
        std::vector<std::uint8_t> results[kEveryRoad], drawn[kEveryRoad];
        int call = 0;
        DrawOnEveryRoad(start, [&] {
          device->SetDepthStencilSurface(ds);
          device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | (bits ? D3DCLEAR_STENCIL : 0u), 0, 0.5f, 0);
          device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
          device->SetFVF(kTLFvf);
          // The stripes' values, one clear each.
          for (int x = 0; x < static_cast<int>(kWidth) && bits; x += 4) {
            const D3DRECT r = {x, 0, x + 4, static_cast<LONG>(kHeight)};
            device->Clear(1, &r, D3DCLEAR_STENCIL, 0, 0.5f, storedAt(x));
          }
          QuadStates st;
          st.filter = D3DTEXF_LINEAR, st.address = D3DTADDRESS_CLAMP;
          SetQuadStates(tex, st);
          device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
          device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
          device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
          device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
          device->SetRenderState(D3DRS_STENCILFUNC, tt.func);
          device->SetRenderState(D3DRS_STENCILREF, tt.ref);
          device->SetRenderState(D3DRS_STENCILMASK, tt.mask);
          device->SetRenderState(D3DRS_STENCILWRITEMASK, tt.writeMask);
          device->SetRenderState(D3DRS_STENCILFAIL, fail);
          device->SetRenderState(D3DRS_STENCILZFAIL, zfail);
          device->SetRenderState(D3DRS_STENCILPASS, pass);
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, upright.data(), sizeof(TLVertex));
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, receding.data(), sizeof(TLVertex));
          device->SetTexture(0, nullptr);
          device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
          device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
          device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, untextured.data(), sizeof(TLVertex));
          drawn[call] = ReadBackBytes();
          // The stencil read back: black, then one colour added per bit set.
          device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0.5f, 0);
          device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
          device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
          device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
          device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
          device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
          device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
          device->SetRenderState(D3DRS_STENCILWRITEMASK, 0);
          for (int bit = 0; bit < 8; ++bit) {
            auto probe = quad(-0.5f, -0.5f, 63.5f, 47.5f, 1.0f);
            for (TLVertex& v : probe) v.color = bitColour(bit);
            device->SetRenderState(D3DRS_STENCILMASK, 1u << bit);
            device->SetRenderState(D3DRS_STENCILREF, 0xff);
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, probe.data(), sizeof(TLVertex));
          }
          device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
          device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
          device->SetRenderState(D3DRS_STENCILMASK, 0xffffffffu);
          device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xffffffffu);
          ++call;
        }, results);
        for (int road = 0; road < kEveryRoad - 1; ++road) {
          ASSERT_EQ(drawn[road], drawn[kEveryRoad - 1])
              << kRoadNames[road] << ": the picture, format " << format << " test " << ti << " operations " << oi;
          ASSERT_EQ(results[road], results[kEveryRoad - 1])
              << kRoadNames[road] << ": the stencil, format " << format << " test " << ti << " operations " << oi;
        }
        if (GetParam() != D3DFMT_X8R8G8B8 && GetParam() != D3DFMT_A8R8G8B8) continue;
        // The stencil worked out: each pixel (the quads cover the target)
        // from its stripe's value, the left half passing the depth test.
        const std::uint32_t most = bits ? (1u << bits) - 1 : 0;
        auto after = [&](DWORD op, std::uint32_t v) -> std::uint32_t {
          switch (op) {
            case D3DSTENCILOP_ZERO: return 0;
            case D3DSTENCILOP_REPLACE: return tt.ref & most;
            case D3DSTENCILOP_INCRSAT: return v == most ? v : v + 1;
            case D3DSTENCILOP_DECRSAT: return v == 0 ? 0 : v - 1;
            case D3DSTENCILOP_INVERT: return most - v;
            case D3DSTENCILOP_INCR: return v == most ? 0 : v + 1;
            case D3DSTENCILOP_DECR: return v == 0 ? most : v - 1;
            default: return v;
          }
        };
        for (int y = 0; y < static_cast<int>(kHeight); ++y)
          for (int x = 0; x < static_cast<int>(kWidth); ++x) {
            const std::uint32_t was = bits ? storedAt(x) & most : 0;
            std::uint32_t now = was;
            if (bits) {
              const std::uint32_t a = was & tt.mask, b = tt.ref & tt.mask;
              const bool passes = tt.func == D3DCMP_ALWAYS || (tt.func == D3DCMP_LESS && a < b) ||
                                  (tt.func == D3DCMP_EQUAL && a == b) || (tt.func == D3DCMP_LESSEQUAL && a <= b) ||
                                  (tt.func == D3DCMP_GREATER && a > b) || (tt.func == D3DCMP_NOTEQUAL && a != b) ||
                                  (tt.func == D3DCMP_GREATEREQUAL && a >= b);
              // Depth 0.25 at the left edge to 0.75 at the right against 0.5 stored.
              const bool nearer = x < 32;
              const std::uint32_t changed = after(!passes ? fail : nearer ? pass : zfail, was);
              now = ((was & ~tt.writeMask) | (changed & tt.writeMask)) & most;
            }
            // (Without stencil bits every probe is drawn.)
            if (!bits) now = 0xff;
            std::uint32_t expected = 0;
            for (int bit = 0; bit < 8; ++bit)
              if (now >> bit & 1) expected += bitColour(bit);
            std::uint32_t got;
            std::memcpy(&got, results[0].data() + (static_cast<std::size_t>(y) * kWidth + x) * 4, 4);
            ASSERT_EQ(got & 0xffffffu, expected)
                << "pixel " << x << "," << y << " format " << format << " test " << ti << " operations " << oi
                << ": stored " << was << ", expected " << now;
          }
      }
    device->SetDepthStencilSurface(nullptr);
    ds->Release();
  }
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILREF, 0);
  device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  tex->Release();
}

// Fog in every mode (a transformed vertex's own, the vertex fog the device
// works out with and without range fog, table fog linear, with equal and
// with reversed ends, exp and exp2, on z and on w), the specular colour
// added, and colours at each corner or one colour, flat or Gouraud, on
// receding and upright quads, textured or not, blended, masked and alpha
// tested, over a depth buffer or none, against the pixel road on every road.
TEST_P(SpanTest, FogSpecularAndCornerColoursByChunksMatchPixelByPixel) {
  std::mt19937 rng(9911);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  auto bitsOf = [](float f) {
    DWORD b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  std::vector<IDirect3DTexture9*> textures;
  for (const UINT levels : {1u, 0u}) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(t, rng));
    textures.push_back(t);
  }
  struct FogCase {
    const char* name;
    bool on;
    DWORD table, vertex;
    bool transformed, range, halves;
    float start, end, density;
  };
  const FogCase cases[] = {
      {"no fog", false, D3DFOG_NONE, D3DFOG_NONE, true, false, false, 0, 1, 0},
      {"a transformed vertex's own fog", true, D3DFOG_NONE, D3DFOG_NONE, true, false, false, 0, 1, 0},
      {"table linear on z", true, D3DFOG_LINEAR, D3DFOG_NONE, true, false, false, 0.1f, 0.9f, 0},
      // A level quad at one half between ends 0 and 1: every factor a half.
      {"table linear on z, exact halves", true, D3DFOG_LINEAR, D3DFOG_NONE, true, false, true, 0.0f, 1.0f, 0},
      {"table linear on z, equal ends", true, D3DFOG_LINEAR, D3DFOG_NONE, true, false, false, 0.5f, 0.5f, 0},
      {"table linear on z, ends reversed", true, D3DFOG_LINEAR, D3DFOG_NONE, true, false, false, 0.8f, 0.2f, 0},
      {"table exp on z", true, D3DFOG_EXP, D3DFOG_NONE, true, false, false, 0, 1, 2.5f},
      {"table exp2 on z", true, D3DFOG_EXP2, D3DFOG_NONE, true, false, false, 0, 1, 1.7f},
      {"table linear on w", true, D3DFOG_LINEAR, D3DFOG_NONE, false, false, false, 1.5f, 4.5f, 0},
      {"table exp on w", true, D3DFOG_EXP, D3DFOG_NONE, false, false, false, 0, 1, 0.4f},
      {"table exp2 on w", true, D3DFOG_EXP2, D3DFOG_NONE, false, false, false, 0, 1, 0.35f},
      {"vertex linear", true, D3DFOG_NONE, D3DFOG_LINEAR, false, false, false, 1.5f, 4.5f, 0},
      {"vertex exp, range", true, D3DFOG_NONE, D3DFOG_EXP, false, true, false, 0, 1, 0.4f},
      {"vertex exp2", true, D3DFOG_NONE, D3DFOG_EXP2, false, false, false, 0, 1, 0.35f},
  };
  struct Lit {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  struct Unlit {
    float x, y, z;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  // A perspective projection (w the view's z), the view and world as they are.
  D3DMATRIX projection = {};
  projection._11 = 1.0f, projection._22 = 1.0f, projection._33 = 1.0f, projection._34 = 1.0f;
  projection._43 = -1.0f;
  D3DMATRIX identity = {};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_ADD};
  // A depth buffer in some rounds, its test before or after the colours are made.
  IDirect3DSurface9* ds = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr),
            D3D_OK);
  for (const FogCase& fc : cases)
    for (int round = 0; round < 16; ++round) {
      const bool gouraud = pick(3) != 0, specular = pick(2) == 0, flat = pick(6) == 0, textured = pick(4) != 0;
      const bool blend = pick(3) == 0, alphaTest = pick(5) == 0, second = pick(5) == 0;
      const bool depth = pick(3) == 0;
      const DWORD zfunc = pick(2) ? D3DCMP_LESSEQUAL : D3DCMP_GREATER;
      const float cleared = uniform(0.2, 0.8);
      const DWORD colorWrite = pick(5) == 0 ? static_cast<DWORD>(pick(16)) : 0xfu;
      const DWORD colorOp = ops[pick(4)], alphaOp = ops[pick(3)];
      IDirect3DTexture9* tex = textures[static_cast<std::size_t>(pick(2))];
      const D3DCOLOR one = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
      auto colour = [&] { return gouraud ? static_cast<D3DCOLOR>(rng()) : one; };
      std::vector<Lit> lit;
      std::vector<Unlit> unlit;
      for (int q = 0; q < 2; ++q) {
        const D3DCOLOR c[4] = {colour(), colour(), colour(), colour()};
        D3DCOLOR s[4];
        for (D3DCOLOR& v : s) v = static_cast<D3DCOLOR>(rng());
        const float ut = uniform(-2, 2), vt = uniform(-2, 2), us = uniform(0.2, 4), vs = uniform(0.2, 4);
        const float uv[4][2] = {{ut, vt}, {ut + us, vt}, {ut, vt + vs}, {ut + us, vt + vs}};
        const int order[6] = {0, 1, 2, 1, 3, 2};
        if (fc.transformed) {
          // The first quad receding (its right or lower edge farther), the second upright.
          const float x0 = static_cast<float>(pick(40)) - 6.5f + (pick(2) ? 0.25f : 0.0f), y0 = static_cast<float>(pick(30)) - 4.5f;
          const float w = static_cast<float>(2 + pick(50)), h = static_cast<float>(2 + pick(40));
          const float far = q == 0 ? uniform(0.2, 0.9) : 1.0f;
          const bool across = pick(2) == 0;
          float z[4];
          for (float& v : z) v = uniform(-0.2, 1.2);
          // Level at one half: every factor a half, or (equal ends) each on the step.
          if (fc.halves || (fc.start == fc.end && round % 2)) z[0] = z[1] = z[2] = z[3] = 0.5f;
          const float xs[4] = {x0, x0 + w, x0, x0 + w}, ys[4] = {y0, y0, y0 + h, y0 + h};
          const float rhw[4] = {1.0f, across ? far : 1.0f, across ? 1.0f : far, far};
          for (int i : order) lit.push_back(Lit{xs[i], ys[i], z[i], rhw[i], c[i], s[i], uv[i][0], uv[i][1]});
        } else {
          // A floor going away from the eye and a wall across it, in view space.
          const float near = uniform(1.1, 2.5), farther = near + uniform(0.5, 3.5);
          const float cx = uniform(-0.5, 0.5), half = uniform(0.2, 0.9);
          Unlit v[4];
          for (int i = 0; i < 4; ++i) {
            const float depth = q == 0 ? (i < 2 ? farther : near) : near + (i & 1 ? 0.6f : 0.0f);
            const float x = (cx + (i & 1 ? half : -half)) * depth;
            const float y = q == 0 ? -0.4f * depth : (i < 2 ? 0.5f : -0.3f) * depth;
            v[i] = Unlit{x, y, depth, c[i], s[i], uv[i][0], uv[i][1]};
          }
          for (int i : order) unlit.push_back(v[i]);
        }
      }
      const std::vector<std::uint8_t> start = RandomTarget(rng);
      std::vector<std::uint8_t> results[kEveryRoad];
      DrawOnEveryRoad(start, [&] {
        device->SetDepthStencilSurface(depth ? ds : nullptr);
        if (depth) device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, cleared, 0);
        device->SetRenderState(D3DRS_ZENABLE, depth ? D3DZB_TRUE : D3DZB_FALSE);
        device->SetRenderState(D3DRS_ZFUNC, zfunc);
        device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        QuadStates st;
        st.blend = blend, st.src = D3DBLEND_SRCALPHA, st.dst = D3DBLEND_INVSRCALPHA;
        st.alphaTest = alphaTest, st.alphaFunc = D3DCMP_GREATER, st.alphaRef = 0x70;
        st.colorOp = colorOp, st.alphaOp = alphaOp, st.filter = D3DTEXF_LINEAR, st.address = D3DTADDRESS_WRAP;
        SetQuadStates(textured ? tex : nullptr, st);
        if (!textured) {
          device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
          device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        }
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWrite);
        device->SetRenderState(D3DRS_SHADEMODE, flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
        device->SetRenderState(D3DRS_SPECULARENABLE, specular);
        device->SetRenderState(D3DRS_FOGENABLE, fc.on);
        device->SetRenderState(D3DRS_FOGTABLEMODE, fc.table);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, fc.vertex);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, fc.range);
        device->SetRenderState(D3DRS_FOGCOLOR, 0xff3070b0u);
        device->SetRenderState(D3DRS_FOGSTART, bitsOf(fc.start));
        device->SetRenderState(D3DRS_FOGEND, bitsOf(fc.end));
        device->SetRenderState(D3DRS_FOGDENSITY, bitsOf(fc.density));
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40302010u);
        device->SetTextureStageState(1, D3DTSS_COLOROP, second ? D3DTOP_ADD : D3DTOP_DISABLE);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        if (fc.transformed) {
          device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(lit.size() / 3), lit.data(),
                                            sizeof(Lit)),
                    D3D_OK);
        } else {
          device->SetRenderState(D3DRS_LIGHTING, FALSE);
          device->SetTransform(D3DTS_PROJECTION, &projection);
          device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(unlit.size() / 3), unlit.data(),
                                            sizeof(Unlit)),
                    D3D_OK);
          device->SetTransform(D3DTS_PROJECTION, &identity);
          device->SetRenderState(D3DRS_LIGHTING, TRUE);
        }
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetRenderState(D3DRS_FOGENABLE, FALSE);
        device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
        device->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
        device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
        device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        device->SetTexture(0, nullptr);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        device->SetDepthStencilSurface(nullptr);
      }, results);
      ASSERT_FALSE(HasFatalFailure());
      for (int road = 0; road < kEveryRoad - 1; ++road)
        ASSERT_EQ(results[road], results[kEveryRoad - 1])
            << kRoadNames[road] << ": " << fc.name << ", round " << round << " gouraud " << gouraud << " specular "
            << specular << " flat " << flat << " textured " << textured << " blend " << blend << " alpha test "
            << alphaTest << " second " << second << " mask " << colorWrite << " depth " << depth << " func " << zfunc;
    }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetFVF(kTLFvf);
  ds->Release();
  for (IDirect3DTexture9* t : textures) t->Release();
}

// Table fog factors against values worked out here: a black quad level at
// z under a white fog shows 255 - round(f 255) in each colour byte (f
// clamped to [0, 1], halves rounded up), on every road.
TEST_P(SpanTest, TableFogFactorsRoundHalvesUpOnEveryRoad) {
  if (GetParam() != D3DFMT_X8R8G8B8 && GetParam() != D3DFMT_A8R8G8B8) GTEST_SKIP() << "the bytes of 32-bit targets";
  auto bitsOf = [](float f) {
    DWORD b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  struct Case {
    DWORD mode;
    float density, z;
    int shown;  // the colour bytes expected
    float start = 0.0f, end = 1.0f;
  };
  const Case cases[] = {
      {D3DFOG_LINEAR, 0, 0.5f, 127},   // f 0.5: 127.5 rounds to 128
      {D3DFOG_LINEAR, 0, 0.25f, 64},   // 191.25 to 191
      {D3DFOG_LINEAR, 0, 0.0f, 0},     {D3DFOG_LINEAR, 0, 1.0f, 255},
      {D3DFOG_LINEAR, 0, -0.5f, 0},    // clamped to 1
      {D3DFOG_LINEAR, 0, 1.5f, 255},   // clamped to 0
      {D3DFOG_EXP, 1.0f, 1.0f, 161},   // e^-1 255 = 93.81 to 94
      {D3DFOG_EXP2, 2.0f, 0.5f, 161},  // the same
      {D3DFOG_EXP, 2.0f, 0.0f, 0},
      // The ends' distance as a float, 1 (1 + 2^-30 as a double): f 0.5
      // exactly, 127.5 rounds to 128.
      {D3DFOG_LINEAR, 0, 0.5f, 127, -0x1p-30f, 1.0f},
  };
  for (const Case& c : cases) {
    const TLVertex quad[4] = {{-0.5f, -0.5f, c.z, 1.0f, 0xff000000u, 0, 0}, {63.5f, -0.5f, c.z, 1.0f, 0xff000000u, 1, 0},
                              {-0.5f, 47.5f, c.z, 1.0f, 0xff000000u, 0, 1}, {63.5f, 47.5f, c.z, 1.0f, 0xff000000u, 1, 1}};
    std::vector<std::uint8_t> results[kEveryRoad];
    const std::vector<std::uint8_t> start(static_cast<std::size_t>(kWidth) * kHeight * 4, 0x55);
    DrawOnEveryRoad(start, [&] {
      device->SetTexture(0, nullptr);
      device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      device->SetFVF(kTLFvf);
      device->SetRenderState(D3DRS_FOGENABLE, TRUE);
      device->SetRenderState(D3DRS_FOGTABLEMODE, c.mode);
      device->SetRenderState(D3DRS_FOGCOLOR, 0xffffffffu);
      device->SetRenderState(D3DRS_FOGSTART, bitsOf(c.start));
      device->SetRenderState(D3DRS_FOGEND, bitsOf(c.end));
      device->SetRenderState(D3DRS_FOGDENSITY, bitsOf(c.density));
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TLVertex));
      device->SetRenderState(D3DRS_FOGENABLE, FALSE);
      device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    }, results);
    for (int road = 0; road < kEveryRoad; ++road) {
      const std::size_t at = (static_cast<std::size_t>(20) * kWidth + 30) * 4;
      ASSERT_GE(results[road].size(), at + 3);
      for (int b = 0; b < 3; ++b)
        EXPECT_EQ(results[road][at + static_cast<std::size_t>(b)], c.shown)
            << (road < kEveryRoad - 1 ? kRoadNames[road] : "pixel by pixel") << ": mode " << c.mode << " z " << c.z;
    }
  }
}

// Receding and upright triangles of every size down to spans of a pixel,
// over the states beside the fog and specular ones: each sampler address,
// filter, mip filter, bias and top level, a second stage on its own
// texture, blends the packed road takes and ones it does not, channel
// masks, depth with a bias, specular enabled with and without specular
// colours in the vertices, flat shading, fog ends of any float (equal
// ones too), densities of 0, huge or below 0, a fog colour with its own
// alpha, z beyond [0, 1] or NaN, rhw 0, below 0 or NaN: every road against the
// pixel road.
TEST_P(SpanTest, StatesBesideFogAndSpecularMatchPixelByPixel) {
  std::mt19937 rng(4412);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  auto bitsOf = [](float f) {
    DWORD b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  std::vector<IDirect3DTexture9*> textures;
  for (const auto& [w, h, levels, format] : {std::tuple{16u, 16u, 0u, D3DFMT_A8R8G8B8}, std::tuple{16u, 8u, 1u, D3DFMT_X8R8G8B8},
                                             std::tuple{13u, 7u, 1u, D3DFMT_A8R8G8B8}, std::tuple{32u, 32u, 0u, D3DFMT_X8R8G8B8}}) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(w, h, levels, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    ASSERT_NO_FATAL_FAILURE(FillLevelsWithNoise(t, rng));
    textures.push_back(t);
  }
  struct Lit {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
  };
  IDirect3DSurface9* ds[2] = {};
  ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &ds[0], nullptr),
            D3D_OK);
  ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &ds[1], nullptr),
            D3D_OK);
  const DWORD addresses[] = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
  const DWORD ops[] = {D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2, D3DTOP_ADD};
  const DWORD tables[] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
  const float densities[] = {0.0f, 1e30f, -2.0f, 0.7f, 3.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 1000; ++round) {
    const bool textured = pick(5) != 0, second = pick(4) == 0, withSpecular = pick(3) != 0;
    const bool specular = pick(2) == 0, flat = pick(5) == 0, fog = pick(4) != 0;
    const DWORD table = tables[pick(4)];
    float fogStart = uniform(-1, 2), fogEnd = pick(6) == 0 ? fogStart : uniform(-1, 3);
    if (pick(4) == 0) fogStart = std::ldexp(1.0f, -30 + pick(8)) * (pick(2) ? 1.0f : -1.0f), fogEnd = 1.0f;
    const float density = densities[pick(5)];
    const D3DCOLOR fogColour = static_cast<D3DCOLOR>(rng());
    const int blend = pick(5);  // none, over, added, destination colour, over with a separate alpha
    const DWORD colorWrite = pick(5) == 0 ? static_cast<DWORD>(pick(16)) : 0xfu;
    const int depth = pick(3);  // none, 24-bit, 16-bit
    const DWORD zfunc = pick(2) ? D3DCMP_LESSEQUAL : D3DCMP_GREATER;
    const float bias = pick(2) ? 0.0f : uniform(-0.01, 0.01), slope = pick(2) ? 0.0f : uniform(-2, 2);
    const float cleared = uniform(0.2, 0.8);
    const DWORD colorOp = ops[pick(4)], alphaOp = ops[pick(3)];
    IDirect3DTexture9* tex = textures[static_cast<std::size_t>(pick(4))];
    IDirect3DTexture9* tex1 = textures[static_cast<std::size_t>(pick(4))];
    const DWORD address = addresses[pick(5)], filter = filters[pick(3)], mip = static_cast<DWORD>(pick(3));
    const float lodBias = pick(2) ? 0.0f : uniform(-2, 2);
    const DWORD maxMip = static_cast<DWORD>(pick(3));
    std::vector<Lit> v;
    for (int tri = 0; tri < 6; ++tri) {
      // From a pixel or two across to most of the target.
      const float size = pick(2) ? static_cast<float>(1 + pick(10)) : static_cast<float>(10 + pick(50));
      const float x0 = static_cast<float>(pick(kWidth)) - 8.5f + (pick(2) ? 0.25f : 0.0f);
      const float y0 = static_cast<float>(pick(kHeight)) - 6.5f;
      for (int c = 0; c < 3; ++c) {
        Lit p;
        p.x = x0 + (c == 1 ? size : 0.0f) + (c == 2 ? uniform(-2, 2) : 0.0f);
        p.y = y0 + (c == 2 ? size * uniform(0.3, 1.5) : uniform(-1, 1));
        const int odd = pick(40);
        p.z = odd == 0 ? nan : (odd == 1 ? 1e30f : uniform(-0.2, 1.2));
        const int w = pick(60);
        p.rhw = w == 0 ? 0.0f : (w == 1 ? -uniform(0.1, 1) : (w == 2 ? 1e-7f : (w == 3 ? nan : uniform(0.05, 1.5))));
        p.diffuse = flat && c ? v.back().diffuse : static_cast<D3DCOLOR>(rng());
        p.specular = static_cast<D3DCOLOR>(rng());
        p.u = uniform(-3, 3), p.v = uniform(-3, 3);
        v.push_back(p);
      }
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad];
    DrawOnEveryRoad(start, [&] {
      device->SetDepthStencilSurface(depth ? ds[depth - 1] : nullptr);
      if (depth) device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, cleared, 0);
      device->SetRenderState(D3DRS_ZENABLE, depth ? D3DZB_TRUE : D3DZB_FALSE);
      device->SetRenderState(D3DRS_ZFUNC, zfunc);
      device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
      device->SetRenderState(D3DRS_DEPTHBIAS, bitsOf(bias));
      device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, bitsOf(slope));
      QuadStates st;
      st.blend = blend != 0, st.src = D3DBLEND_SRCALPHA, st.dst = blend == 2 ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA;
      if (blend == 3) st.src = D3DBLEND_DESTCOLOR, st.dst = D3DBLEND_ZERO;
      st.colorOp = colorOp, st.alphaOp = alphaOp, st.filter = filter, st.address = address;
      SetQuadStates(textured ? tex : nullptr, st);
      device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, blend == 4);
      if (!textured) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      }
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80c04020u);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bitsOf(lodBias));
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxMip);
      device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, colorWrite);
      device->SetRenderState(D3DRS_SHADEMODE, flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
      device->SetRenderState(D3DRS_SPECULARENABLE, specular);
      device->SetRenderState(D3DRS_FOGENABLE, fog);
      device->SetRenderState(D3DRS_FOGTABLEMODE, table);
      device->SetRenderState(D3DRS_FOGCOLOR, fogColour);
      device->SetRenderState(D3DRS_FOGSTART, bitsOf(fogStart));
      device->SetRenderState(D3DRS_FOGEND, bitsOf(fogEnd));
      device->SetRenderState(D3DRS_FOGDENSITY, bitsOf(density));
      device->SetTexture(1, second ? tex1 : nullptr);
      device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
      device->SetTextureStageState(1, D3DTSS_COLOROP, second ? D3DTOP_MODULATE : D3DTOP_DISABLE);
      device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
      device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
      device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
      device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
      device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      device->SetSamplerState(1, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
      if (withSpecular) {
        device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(), sizeof(Lit)),
                  D3D_OK);
      } else {
        // The same corners without their specular colours.
        std::vector<TLVertex> plain;
        for (const Lit& p : v) plain.push_back(TLVertex{p.x, p.y, p.z, p.rhw, p.diffuse, p.u, p.v});
        device->SetFVF(kTLFvf);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(plain.size() / 3), plain.data(),
                                          sizeof(TLVertex)),
                  D3D_OK);
      }
      device->SetTexture(1, nullptr);
      device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
      device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
      device->SetRenderState(D3DRS_FOGENABLE, FALSE);
      device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
      device->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
      device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
      device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
      device->SetRenderState(D3DRS_DEPTHBIAS, 0);
      device->SetRenderState(D3DRS_SLOPESCALEDEPTHBIAS, 0);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
      device->SetTexture(0, nullptr);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      device->SetDepthStencilSurface(nullptr);
    }, results);
    ASSERT_FALSE(HasFatalFailure());
    for (int road = 0; road < kEveryRoad - 1; ++road)
      ASSERT_EQ(results[road], results[kEveryRoad - 1])
          << kRoadNames[road] << ": round " << round << " textured " << textured << " second " << second
          << " specular " << specular << " in vertices " << withSpecular << " flat " << flat << " fog " << fog
          << " table " << table << " ends " << fogStart << " " << fogEnd << " density " << density << " blend "
          << blend << " mask " << colorWrite << " depth " << depth << " bias " << bias << " " << slope
          << " address " << address << " filter " << filter << " mip " << mip;
  }
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetFVF(kTLFvf);
  for (IDirect3DSurface9* s : ds) s->Release();
  for (IDirect3DTexture9* t : textures) t->Release();
}

}  // namespace

namespace {

// Mip-mapped quads, affine and receding, on every road and in each chunk
// copy (the SSE4.1 one forced as well as the AVX2 one) against the generic
// span pixel by pixel: each axis addressed on its own, textures of 1 x N,
// N x 1 and sizes no power of two in every sampled format down to their
// 1 x 1 levels, the magnifying, minifying and mip filters mixed, a LOD
// bias and a largest level, a second stage, spans of one to nine pixels from odd columns,
// quads minified between two levels, and coordinates far out (near 2^31
// textures away), infinite or NaN.
TEST_P(SpanTest, MipQuadsOnEveryCopyMatchPixelByPixel) {
  std::mt19937 rng(99031);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const DWORD addresses[] = {D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_BORDER,
                             D3DTADDRESS_MIRRORONCE};
  const UINT sizes[][2] = {{1, 1}, {1, 16}, {16, 1}, {2, 64}, {12, 20}, {5, 3}, {32, 32}, {64, 16}, {24, 24}};
  const D3DFORMAT formats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};
  const DWORD filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR};
  const DWORD mipFilters[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_LINEAR};
  const float biases[] = {0.0f, 0.0f, -1.5f, 0.7f, 3.0f};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The roads: fast paths, AVX2, wide copies, by chunks.
  struct Road {
    bool fast, avx2, wide;
    const char* name;
  };
  const Road roads[] = {{true, true, true, "specialised, AVX2"},     {true, false, true, "specialised, SSE4.1"},
                        {true, false, false, "specialised, baseline"}, {false, true, true, "chunks, AVX2"},
                        {false, false, true, "chunks, SSE4.1"},        {false, false, false, "chunks, baseline"}};
  for (int round = 0; round < 160; ++round) {
    const UINT tw = sizes[pick(9)][0], th = sizes[pick(9)][1];
    const D3DFORMAT format = formats[pick(5)];
    const UINT texelBytes = format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 ? 4 : 2;
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(tw, th, 0, 0, format, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    for (DWORD level = 0; level < t->GetLevelCount(); ++level) {
      D3DSURFACE_DESC d;
      t->GetLevelDesc(level, &d);
      D3DLOCKED_RECT lr;
      ASSERT_EQ(t->LockRect(level, &lr, nullptr, 0), D3D_OK);
      for (UINT y = 0; y < d.Height; ++y)
        for (UINT b = 0; b < d.Width * texelBytes; ++b)
          static_cast<std::uint8_t*>(lr.pBits)[y * lr.Pitch + b] = static_cast<std::uint8_t>(rng());
      t->UnlockRect(level);
    }
    const DWORD addressU = addresses[pick(5)], addressV = pick(2) ? addressU : addresses[pick(5)];
    const DWORD mag = filters[pick(2)], min = pick(3) ? mag : filters[pick(2)], mip = mipFilters[pick(4)];
    const float bias = biases[pick(5)];
    const DWORD maxLevel = pick(3) ? 0 : static_cast<DWORD>(pick(3));
    const D3DCOLOR tint = pick(2) ? 0xffffffffu : static_cast<D3DCOLOR>(rng());
    // A second stage modulating by the same texture, clamped and point sampled.
    const bool second = pick(5) == 0;
    std::vector<TLVertex> quads;  // four vertices each
    for (int q = 0; q < 8; ++q) {
      const int kind = pick(4);
      // A tiny span (one to nine pixels from an odd or even column), a small
      // minified quad, or a larger one.
      const float width = kind == 0 ? static_cast<float>(1 + pick(9)) : kind == 1 ? 12.0f : static_cast<float>(16 + pick(40));
      const float height = kind == 0 ? static_cast<float>(1 + pick(4)) : kind == 1 ? 12.0f : static_cast<float>(8 + pick(30));
      const float x = static_cast<float>(pick(56) - 4) - 0.5f, y = static_cast<float>(pick(44) - 4) - 0.5f;
      // Texture repeats across: a few, or many (minified between levels).
      const float across = pick(2) ? 0.5f + static_cast<float>(pick(4)) : static_cast<float>(3 + pick(20));
      float u0 = static_cast<float>(pick(7)) * 0.25f - 0.75f, v0 = static_cast<float>(pick(7)) * 0.25f - 0.75f;
      switch (pick(10)) {
        case 0: u0 += 1024.0f, v0 -= 777.0f; break;
        case 1: u0 -= 1048576.0f, v0 += 65536.0f; break;
        case 2: u0 += pick(2) ? 1073741824.0f : -2147483520.0f; break;  // 2^30 and near 2^31 textures out
        case 3: u0 = pick(3) == 0 ? nan : pick(2) ? inf : -inf; break;
        default: break;
      }
      const float u1 = u0 + (pick(4) ? across : -across), v1 = v0 + across * (pick(2) ? 1.0f : 0.5f);
      // Receding: a different rhw on the left and the right, or the top and the bottom.
      const bool perspective = pick(3) != 0;
      const float ra = 1.0f, rb = perspective ? 0.15f + static_cast<float>(pick(8)) * 0.1f : 1.0f;
      const bool sideways = pick(2) == 0;
      const float r00 = ra, r10 = sideways ? rb : ra, r01 = sideways ? ra : rb, r11 = rb;
      quads.push_back({x, y, 0, r00, tint, u0, v0});
      quads.push_back({x + width, y, 0, r10, tint, u1, v0});
      quads.push_back({x, y + height, 0, r01, tint, u0, v1});
      quads.push_back({x + width, y + height, 0, r11, tint, u1, v1});
    }
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    auto draw = [&] {
      QuadStates st;
      st.address = addressU, st.filter = mag;
      SetQuadStates(t, st);
      device->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
      device->SetSamplerState(0, D3DSAMP_MINFILTER, min);
      device->SetSamplerState(0, D3DSAMP_MIPFILTER, mip);
      DWORD biasBits;
      std::memcpy(&biasBits, &bias, sizeof biasBits);
      device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, biasBits);
      device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, maxLevel);
      device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80ff4020u);
      if (second) {
        device->SetTexture(1, t);
        device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        device->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
      }
      for (std::size_t q = 0; q < quads.size(); q += 4)
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, &quads[q], sizeof(TLVertex));
    };
    platform::testing::SetD3D9FastPaths(false);
    platform::testing::SetD3D9GenericByChunks(false);
    FillTarget(start);
    draw();
    const std::vector<std::uint8_t> pixelRoad = ReadBackBytes();
    for (const Road& r : roads) {
      platform::testing::SetD3D9FastPaths(r.fast);
      platform::testing::SetD3D9GenericByChunks(true);
      platform::testing::SetD3D9Avx2(r.avx2);
      platform::testing::SetD3D9GenericChunksWide(r.wide);
      FillTarget(start);
      draw();
      const std::vector<std::uint8_t> got = ReadBackBytes();
      EXPECT_EQ(got, pixelRoad) << r.name << ", round " << round << ": texture " << tw << "x" << th << " format "
                                << format << " address " << addressU << "/" << addressV << " filters " << mag << "/"
                                << min << "/" << mip << " bias " << bias << " max level " << maxLevel
                                << (second ? " second stage" : "");
    }
    platform::testing::SetD3D9FastPaths(true);
    platform::testing::SetD3D9Avx2(true);
    platform::testing::SetD3D9GenericChunksWide(true);
    platform::testing::SetD3D9GenericByChunks(true);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    device->SetTexture(1, nullptr);
    device->SetTexture(0, nullptr);
    t->Release();
    if (::testing::Test::HasFailure()) break;
  }
}

// Random triangles (not only quads: slivers, single pixels and rows, and
// corners past the target's edges) over a stored stencil and depth,
// against the pixel road: every depth format with stencil bits and two
// without, random stencil compare functions, references, read and write
// masks and all three operations, the depth test on or off with the write
// on or off, blends the specialised spans take, textured or not, upright
// or receding, one colour or one a corner, inside a viewport or a scissor
// off the target's corner. The picture, the stencil left (bit by bit, a
// colour added per bit set) and the depths left (under a ramp).
TEST_P(SpanTest, RandomStencilTrianglesMatchPixelByPixel) {
  std::mt19937 rng(99123);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto uniform = [&](double lo, double hi) { return static_cast<float>(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  std::vector<std::uint32_t> texels(16 * 16);
  for (auto& t : texels) t = rng() | 0x20000000u;
  IDirect3DTexture9* tex = MakeTexture(16, 16, texels);
  const D3DFORMAT formats[] = {D3DFMT_D24S8, D3DFMT_D15S1, D3DFMT_D24X4S4, D3DFMT_D24FS8, D3DFMT_D24X8, D3DFMT_D16};
  std::vector<IDirect3DSurface9*> surfaces;
  for (const D3DFORMAT f : formats) {
    IDirect3DSurface9* ds = nullptr;
    ASSERT_EQ(device->CreateDepthStencilSurface(kWidth, kHeight, f, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr), D3D_OK);
    surfaces.push_back(ds);
  }
  const DWORD blends[][2] = {{D3DBLEND_ONE, D3DBLEND_ZERO},   {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                             {D3DBLEND_SRCALPHA, D3DBLEND_ONE}, {D3DBLEND_ONE, D3DBLEND_ONE},
                             {D3DBLEND_ZERO, D3DBLEND_ONE},     {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR}};
  auto bitColour = [](int bit) -> D3DCOLOR { return bit < 5 ? (8u << bit) << 16 : (8u << (bit - 5)) << 8; };
  for (int round = 0; round < 300; ++round) {
    const int fi = pick(static_cast<int>(std::size(formats)));
    IDirect3DSurface9* ds = surfaces[static_cast<std::size_t>(fi)];
    const DWORD sfunc = 1 + pick(8), sref = static_cast<DWORD>(rng() & 0x1ff), smask = pick(2) ? 0xffu : rng();
    const DWORD swrite = pick(2) ? 0xffffffffu : rng(), sfail = 1 + pick(8), szfail = 1 + pick(8), spass = 1 + pick(8);
    const DWORD zenable = pick(4) ? D3DZB_TRUE : D3DZB_FALSE, zwrite = pick(2), zfunc = 1 + pick(8);
    const auto& blend = blends[pick(static_cast<int>(std::size(blends)))];
    const bool textured = pick(3) != 0, gouraud = pick(3) == 0, receding = pick(2);
    const int clipKind = pick(3);  // 0 none, 1 a viewport, 2 a scissor
    const D3DVIEWPORT9 vp = {static_cast<DWORD>(pick(20)), static_cast<DWORD>(pick(16)), 0, 0, 0.0f, 1.0f};
    D3DVIEWPORT9 view = vp;
    view.Width = static_cast<DWORD>(1 + pick(static_cast<int>(kWidth - vp.X)));
    view.Height = static_cast<DWORD>(1 + pick(static_cast<int>(kHeight - vp.Y)));
    const RECT cut = {pick(30), pick(20), 30 + pick(40), 20 + pick(30)};
    // A triangle: corners anywhere from a little past one edge to past the
    // other, or a sliver one pixel high or wide.
    TLVertex tri[3];
    for (TLVertex& v : tri) {
      v = TLVertex{uniform(-10, 74), uniform(-10, 58), uniform(-0.1, 1.1), receding ? uniform(0.2, 1) : 1.0f,
                   gouraud ? static_cast<D3DCOLOR>(rng()) : 0xffffffffu, uniform(-1, 2), uniform(-1, 2)};
    }
    if (pick(4) == 0) tri[1].y = tri[0].y, tri[2].y = tri[0].y + (pick(2) ? 1.0f : 0.6f);
    else if (pick(4) == 0) tri[1].x = tri[0].x, tri[2].x = tri[0].x + (pick(2) ? 1.0f : 0.6f);
    const float cleared = uniform(0, 1), fz0 = uniform(0, 1), fz1 = uniform(0, 1);
    const TLVertex under[4] = {{-0.5f, -0.5f, fz0, 1.0f, 0, 0, 0}, {63.5f, -0.5f, fz1, 1.0f, 0, 0, 0},
                               {-0.5f, 47.5f, fz1, 1.0f, 0, 0, 0}, {63.5f, 47.5f, fz0, 1.0f, 0, 0, 0}};
    const TLVertex ramp[4] = {{-0.5f, -0.5f, 0.0f, 1.0f, 0xff10e0a0u, 0, 0}, {63.5f, -0.5f, 1.0f, 1.0f, 0xff10e0a0u, 0, 0},
                              {-0.5f, 47.5f, 1.0f, 1.0f, 0xff10e0a0u, 0, 0}, {63.5f, 47.5f, 0.0f, 1.0f, 0xff10e0a0u, 0, 0}};
    const std::vector<std::uint8_t> start = RandomTarget(rng);
    std::vector<std::uint8_t> results[kEveryRoad], drawn[kEveryRoad], stencils[kEveryRoad];
    int call = 0;
    DrawOnEveryRoad(start, [&] {
      device->SetDepthStencilSurface(ds);
      device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
      device->SetFVF(kTLFvf);
      const bool hasStencil = fi < 4;
      device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | (hasStencil ? D3DCLEAR_STENCIL : 0u), 0, cleared, 0);
      // A stencil of stripes 3 pixels wide, each its own value.
      for (int x = 0; x < static_cast<int>(kWidth) && hasStencil; x += 3) {
        const D3DRECT r = {x, 0, x + 3, static_cast<LONG>(kHeight)};
        device->Clear(1, &r, D3DCLEAR_STENCIL, 0, 0, static_cast<DWORD>(x * 37 + 11) & 0xff);
      }
      // A tilted depth under it all, the target kept.
      device->SetTexture(0, nullptr);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
      device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
      device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, under, sizeof(TLVertex));
      QuadStates st;
      st.blend = TRUE, st.src = blend[0], st.dst = blend[1], st.filter = D3DTEXF_LINEAR;
      SetQuadStates(textured ? tex : nullptr, st);
      if (!textured) {
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      }
      device->SetRenderState(D3DRS_ZENABLE, zenable);
      device->SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
      device->SetRenderState(D3DRS_ZFUNC, zfunc);
      device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
      device->SetRenderState(D3DRS_STENCILFUNC, sfunc);
      device->SetRenderState(D3DRS_STENCILREF, sref);
      device->SetRenderState(D3DRS_STENCILMASK, smask);
      device->SetRenderState(D3DRS_STENCILWRITEMASK, swrite);
      device->SetRenderState(D3DRS_STENCILFAIL, sfail);
      device->SetRenderState(D3DRS_STENCILZFAIL, szfail);
      device->SetRenderState(D3DRS_STENCILPASS, spass);
      if (clipKind == 1) device->SetViewport(&view);
      device->SetRenderState(D3DRS_SCISSORTESTENABLE, clipKind == 2);
      device->SetScissorRect(&cut);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(TLVertex));
      const D3DVIEWPORT9 full = {0, 0, kWidth, kHeight, 0.0f, 1.0f};
      device->SetViewport(&full);
      device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
      drawn[call] = ReadBackBytes();
      // The stencil, bit by bit.
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 0, 0);
      device->SetTexture(0, nullptr);
      device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
      device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
      device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
      device->SetRenderState(D3DRS_STENCILWRITEMASK, 0);
      device->SetRenderState(D3DRS_STENCILREF, 0xff);
      for (int bit = 0; bit < 8; ++bit) {
        TLVertex probe[4];
        for (int i = 0; i < 4; ++i) probe[i] = under[i], probe[i].color = bitColour(bit);
        device->SetRenderState(D3DRS_STENCILMASK, 1u << bit);
        device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, probe, sizeof(TLVertex));
      }
      stencils[call] = ReadBackBytes();
      // The depths, under a ramp.
      device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
      device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
      device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
      device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
      device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
      device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ramp, sizeof(TLVertex));
      device->SetRenderState(D3DRS_STENCILMASK, 0xffffffffu);
      device->SetRenderState(D3DRS_STENCILWRITEMASK, 0xffffffffu);
      ++call;
    }, results);
    for (int road = 0; road < kEveryRoad - 1; ++road) {
      ASSERT_EQ(drawn[road], drawn[kEveryRoad - 1]) << kRoadNames[road] << ": the picture, round " << round
                                                    << " format " << formats[fi];
      ASSERT_EQ(stencils[road], stencils[kEveryRoad - 1]) << kRoadNames[road] << ": the stencil, round " << round
                                                          << " format " << formats[fi];
      ASSERT_EQ(results[road], results[kEveryRoad - 1]) << kRoadNames[road] << ": the depths, round " << round
                                                        << " format " << formats[fi];
    }
  }
  for (IDirect3DSurface9* ds : surfaces) ds->Release();
  device->SetDepthStencilSurface(nullptr);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILREF, 0);
  device->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
  device->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  tex->Release();
}

}  // namespace
}  // namespace d3d9_test
