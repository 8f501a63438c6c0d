// The device's work between a draw call and its spans: the rounding of the
// triangle set-up, and pre-transformed vertices, which take a path of their
// own and must give the very bytes of the general vertex stage.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "d3d9_fixture.h"
#include "platform/d3d9/rounding.h"

namespace d3d9_test {
namespace {

// Checks the drawing front end against references that need no renderer. RoundHalfAway must equal
// std::llround on hand-picked edges, each in both signs, and then on a million random values:
// wide, narrow, exact halves and their neighbours. The main test draws random pre-transformed
// vertices of ten layouts twice, once with fast paths on and once with them off, and requires
// byte-identical back buffers. A volume-texture test checks that the third coordinate picks the
// slice.
TEST(D3D9Rounding, RoundHalfAwayIsTheLibraryRounding) {
  using platform::d3d9::RoundHalfAway;
  // From 2^52 on every double is a whole number, so kTwo52 - 0.5 is the last half below it, and
  // kTwo52 + 1 and 2 * kTwo52 + 2 must pass through unchanged.
  const double kTwo52 = 4503599627370496.0;
  // 0.49999999999999994 is the largest double below 0.5, where adding 0.5 and flooring would give
  // 1. The nextafter entries sit one step on either side of halves, and 1e-300 and denorm_min must
  // round to 0.
  const double edges[] = {0.0,
                          -0.0,
                          0.5,
                          1.5,
                          2.5,
                          0.49999999999999994,
                          std::nextafter(0.5, 1.0),
                          std::nextafter(2.5, 0.0),
                          std::nextafter(2.5, 3.0),
                          2560.5,
                          2559.5,
                          kTwo52 - 0.5,
                          kTwo52 + 1,
                          kTwo52 * 2 + 2,
                          562949953421312.5,  // 2^49 + 1/2: the largest varyings in 32.32
                          1e-300,
                          std::numeric_limits<double>::denorm_min()};
  for (double v : edges) {
    // Each edge is also run negated, so 0.0 and -0.0 are each tried in both signs.
    EXPECT_EQ(RoundHalfAway(v), std::llround(v)) << v;
    EXPECT_EQ(RoundHalfAway(-v), std::llround(-v)) << -v;
  }
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> wide(-562949953421312.0, 562949953421312.0), narrow(-70000.0, 70000.0);
  for (int i = 0; i < 200000; ++i) {
    // A whole number in [-1000000, 1000000] plus 0.5: rng() % 2000001 = 3 gives -999996.5. For
    // positive halves the two neighbours lie on both sides; for negative ones both lie above.
    const double half = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) + 0.5;
    const double values[] = {wide(rng), narrow(rng), half, std::nextafter(half, 0.0), std::nextafter(half, 2e6)};
    // ASSERT stops at the first mismatch rather than logging up to a million of them.
    for (double v : values) ASSERT_EQ(RoundHalfAway(v), std::llround(v)) << v;
  }
}

// Pre-transformed vertices of many layouts and stage set-ups, drawn as lists,
// strips, fans and points, partly far off the screen: the specialised
// vertex path and the general one give the same bytes.
TEST_F(DeviceTest, PreTransformedVerticesDrawAlikeOnEveryPath) {
  // kPos writes x, y, z and rhw, kColour a packed 32-bit colour, kFloatN N floats, kColourFloat4
  // four floats in [-0.25, 1.25), and kShort2 two shorts in [-3, 3].
  enum Kind { kPos, kColour, kFloat1, kFloat2, kFloat3, kFloat4, kColourFloat4, kShort2 };
  struct Element {
    int offset;
    Kind kind;
  };
  struct Case {
    const char* name;
    DWORD fvf;  // 0: the declaration
    std::vector<D3DVERTEXELEMENT9> declaration;
    std::vector<Element> elements;
    // Bytes per vertex, which must agree with the layout: 16 + 4 + 8 = 28 for diffuse and one 2D
    // set.
    int stride;
    // Go to stage 0's TEXCOORDINDEX and TEXTURETRANSFORMFLAGS; index 1 with a single set reads a
    // set the vertices lack.
    DWORD texCoordIndex, transformFlags;
    // bufferShort draws from a vertex buffer cut short instead of from user pointers.
    bool specularAndFog, flat, bufferShort;
  };
  // Every element is in stream 0 with usage index 0.
  auto decl = [](BYTE type, BYTE usage, WORD offset) {
    return D3DVERTEXELEMENT9{0, offset, type, D3DDECLMETHOD_DEFAULT, usage, 0};
  };
  const D3DVERTEXELEMENT9 end = D3DDECL_END();
  // The strides add up the element sizes, e.g. 40 = 16 + 4 + 4 + 8 + 8, and 36 = 16 + 16 + 4 for
  // the float-colour declaration.
  const Case cases[] = {
      {"diffuse and one set", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, {}, {{0, kPos}, {16, kColour}, {20, kFloat2}},
       28, 0, D3DTTFF_DISABLE, false, false, false},
      {"flat shading", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, {}, {{0, kPos}, {16, kColour}, {20, kFloat2}},
       28, 0, D3DTTFF_DISABLE, false, true, false},
      {"specular, fog from its alpha, second set", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2, {},
       {{0, kPos}, {16, kColour}, {20, kColour}, {24, kFloat2}, {32, kFloat2}}, 40, 1, D3DTTFF_DISABLE, true, false,
       false},
      {"three coordinates projected", D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), {},
       {{0, kPos}, {16, kFloat3}}, 28, 0, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, false, false, false},
      {"four coordinates projected", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0), {},
       {{0, kPos}, {16, kColour}, {20, kFloat4}}, 36, 0, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, false, false, false},
      {"one coordinate", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), {},
       {{0, kPos}, {16, kColour}, {20, kFloat1}}, 24, 0, D3DTTFF_DISABLE, false, false, false},
      {"a set the vertices lack", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, {},
       {{0, kPos}, {16, kColour}, {20, kFloat2}}, 28, 1, D3DTTFF_DISABLE, false, false, false},
      {"eye-space position", D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, {}, {{0, kPos}, {16, kColour}, {20, kFloat2}},
       28, D3DTSS_TCI_CAMERASPACEPOSITION, D3DTTFF_DISABLE, false, false, false},
      {"declaration: float colour, short coordinates, short buffer", 0,
       {decl(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0), decl(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_COLOR, 16),
        decl(D3DDECLTYPE_SHORT2, D3DDECLUSAGE_TEXCOORD, 32), end},
       {{0, kPos}, {16, kColourFloat4}, {32, kShort2}}, 36, 0, D3DTTFF_DISABLE, false, false, true},
      {"declaration: colour and projected coordinates", 0,
       {decl(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0), decl(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 16),
        decl(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, 20), end},
       {{0, kPos}, {16, kColour}, {20, kFloat3}}, 32, 0, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, false, false, false},
  };

  std::mt19937 rng(3131);
  std::vector<std::uint32_t> texels(16 * 16);
  for (auto& t : texels) t = static_cast<std::uint32_t>(rng());
  IDirect3DTexture9* texture = MakeTexture(16, 16, texels);
  // Positions reach 8 pixels past each side of the 64 x 48 buffer; unit spans a little beyond [0,
  // 1] for depth and float colour.
  std::uniform_real_distribution<float> onScreen(-8.0f, 72.0f), coordinate(-2.0f, 3.0f), unit(-0.25f, 1.25f);
  for (const Case& c : cases) {
    // Each round draws fresh vertices; odd rounds filter linearly and even rounds point sample.
    for (int round = 0; round < 6; ++round) {
      constexpr int kVertices = 60;
      std::vector<std::uint8_t> data(static_cast<std::size_t>(c.stride) * kVertices);
      for (int i = 0; i < kVertices; ++i) {
        std::uint8_t* v = data.data() + static_cast<std::size_t>(i) * c.stride;
        for (const Element& e : c.elements) {
          std::uint8_t* p = v + e.offset;
          float f[4] = {coordinate(rng), coordinate(rng), coordinate(rng), coordinate(rng)};
          switch (e.kind) {
            case kPos:
              // Some vertices far outside the guard band, some with a zero
              // or odd rhw.
              f[0] = rng() % 9 == 0 ? 40000.0f : onScreen(rng);
              f[1] = onScreen(rng);
              f[2] = unit(rng);
              f[3] = rng() % 5 == 0 ? 0.5f : 1.0f;
              std::memcpy(p, f, 16);
              break;
            case kColour: {
              const std::uint32_t colour = static_cast<std::uint32_t>(rng());
              std::memcpy(p, &colour, 4);
              break;
            }
            case kColourFloat4:
              for (float& x : f) x = unit(rng);
              std::memcpy(p, f, 16);
              break;
            case kFloat1: std::memcpy(p, f, 4); break;
            case kFloat2: std::memcpy(p, f, 8); break;
            case kFloat3:
              // Now and then a zero divisor, which leaves the coordinates.
              if (rng() % 7 == 0) f[2] = 0.0f;
              std::memcpy(p, f, 12);
              break;
            case kFloat4:
              // The fourth of four coordinates is the divisor when projected.
              if (rng() % 7 == 0) f[3] = 0.0f;
              std::memcpy(p, f, 16);
              break;
            case kShort2: {
              const std::int16_t s[2] = {static_cast<std::int16_t>(rng() % 7 - 3), static_cast<std::int16_t>(rng() % 7 - 3)};
              std::memcpy(p, s, 4);
              break;
            }
          }
        }
      }
      IDirect3DVertexDeclaration9* declaration = nullptr;
      // fvf 0 selects the declaration, which is made afresh each round and released at its end.
      if (!c.fvf) {
        ASSERT_EQ(device->CreateVertexDeclaration(c.declaration.data(), &declaration), D3D_OK);
      }
      IDirect3DVertexBuffer9* buffer = nullptr;
      if (c.bufferShort) {
        // The buffer ends inside the last vertices drawn: those are left out.
        const UINT bytes = static_cast<UINT>(data.size()) - static_cast<UINT>(c.stride) - 8;
        ASSERT_EQ(device->CreateVertexBuffer(bytes, 0, 0, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        void* p = nullptr;
        // Offset and size 0 lock the whole buffer.
        ASSERT_EQ(buffer->Lock(0, 0, &p, 0), D3D_OK);
        std::memcpy(p, data.data(), bytes);
        buffer->Unlock();
      }
      std::vector<std::uint8_t> results[2];
      // Every state is set again in each pass, so the two passes differ only in the fast-path
      // switch.
      for (int pass = 0; pass < 2; ++pass) {
        platform::testing::SetD3D9FastPaths(pass == 0);
        ClearTo(0x00406080);
        if (c.fvf) device->SetFVF(c.fvf);
        else device->SetVertexDeclaration(declaration);
        device->SetTexture(0, texture);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.texCoordIndex);
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.transformFlags);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_SHADEMODE, c.flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
        device->SetRenderState(D3DRS_SPECULARENABLE, c.specularAndFog);
        device->SetRenderState(D3DRS_FOGENABLE, c.specularAndFog);
        device->SetRenderState(D3DRS_FOGCOLOR, 0x00c02010);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, round % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, round % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        const UINT stride = static_cast<UINT>(c.stride);
        if (buffer) {
          device->SetStreamSource(0, buffer, 0, stride);
          // From the buffer: 20 listed triangles from vertex 0, a 20-triangle strip over vertices
          // 3 to 24, then all 60 as points; this path draws no fan.
          ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, kVertices / 3), D3D_OK);
          ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 3, 20), D3D_OK);
          ASSERT_EQ(device->DrawPrimitive(D3DPT_POINTLIST, 0, kVertices), D3D_OK);
        } else {
          const std::uint8_t* v = data.data();
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, kVertices / 3, v, stride), D3D_OK);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 20, v + 3 * stride, stride), D3D_OK);
          // A fan of 9 triangles uses 11 vertices, 30 to 40.
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 9, v + 30 * stride, stride), D3D_OK);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, kVertices, v, stride), D3D_OK);
        }
        // Raw bytes are compared, so a difference in one channel of one pixel fails the case.
        results[pass] = ReadBackBytes();
      }
      // Fast paths go back on, and the stream and declaration are unbound before release, so no
      // binding outlives the round.
      platform::testing::SetD3D9FastPaths(true);
      device->SetStreamSource(0, nullptr, 0, 0);
      device->SetVertexDeclaration(nullptr);
      if (buffer) buffer->Release();
      if (declaration) declaration->Release();
      // The comparison comes after the releases so that a failing ASSERT, which returns, leaves
      // nothing held.
      ASSERT_EQ(results[0], results[1]) << c.name << ", round " << round;
    }
  }
  device->SetTexture(0, nullptr);
  texture->Release();
}

// A volume texture reads the third coordinate, stepped across the triangle
// like the other two: four slices of one colour each, w rising from 0 to 1
// across the screen, point sampled.
TEST_F(DeviceTest, VolumeTexturesFollowTheThirdCoordinate) {
  // Each of the four slices gets one distinct opaque colour.
  const std::uint32_t slices[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xffffffffu};
  IDirect3DVolumeTexture9* volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(2, 2, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  D3DLOCKED_BOX box;
  ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
  // Texels are placed by SlicePitch and RowPitch, which may include padding.
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        std::memcpy(static_cast<std::uint8_t*>(box.pBits) + z * box.SlicePitch + y * box.RowPitch + 4 * x, &slices[z], 4);
  volume->UnlockBox(0);
  struct Vertex {
    float x, y, z, rhw, u, v, w;
  };
  // Pixel centres fall on whole numbers, so pixel x sees w = (x + 0.5) / 64. Each slice is one
  // colour, so u and v do not affect the result.
  const float l = -0.5f, r = kWidth - 0.5f, t = -0.5f, b = kHeight - 0.5f;
  const Vertex quad[4] = {{l, t, 0, 1, 0.25f, 0.25f, 0}, {r, t, 0, 1, 0.75f, 0.25f, 1},
                          {l, b, 0, 1, 0.25f, 0.75f, 0}, {r, b, 0, 1, 0.75f, 0.75f, 1}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
  device->SetTexture(0, volume);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  const std::vector<std::uint32_t> px = ReadBack();
  // Every seventh row and every column is checked; x = 16 has w = 16.5 / 64 ≈ 0.258, in the second
  // quarter, so x / 16 names the slice.
  for (int y = 0; y < static_cast<int>(kHeight); y += 7)
    for (int x = 0; x < static_cast<int>(kWidth); ++x)
      ASSERT_EQ(Pixel(px, x, y), slices[x / 16] & 0x00ffffffu) << x << ", " << y;
  // The texture is unbound before its release so that the device holds no reference when TearDown
  // expects a count of zero.
  device->SetTexture(0, nullptr);
  volume->Release();
}

}  // namespace
}  // namespace d3d9_test
