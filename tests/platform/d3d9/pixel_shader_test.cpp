// Pixel shaders run by the software device: malformed or unsupported ps_2_0
// token streams refused, and the instructions drawn on a quad and read back
// pixel by pixel (colours, coordinates, constants, comparisons, texture reads
// and killed pixels).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "d3d9_fixture.h"
#include "platform/d3d9/shader_tokens.h"

namespace d3d9_test {
namespace {

namespace vs = platform::d3d9::vs;
using Tokens = std::vector<DWORD>;

constexpr DWORD kPs20 = 0xFFFF0200u, kEnd = 0x0000FFFFu;
constexpr auto kR = vs::kTemp, kV = vs::kInput, kC = vs::kConst;
constexpr auto kT = static_cast<vs::RegFile>(3), kOut = static_cast<vs::RegFile>(8),
               kS = static_cast<vs::RegFile>(10);
constexpr std::uint16_t kTexKill = 65, kTexLd = 66, kCmp = 88;
constexpr std::uint8_t kXyzw = vs::kNoSwizzle;

DWORD Op(std::uint16_t op, unsigned length) { return vs::InstructionToken(op, length); }
DWORD Dst(vs::RegFile f, unsigned i, unsigned mask = 15, bool sat = false) { return vs::DestToken(f, i, mask, sat); }
DWORD Src(vs::RegFile f, unsigned i, std::uint8_t swz = kXyzw, unsigned mod = 0) {
  return vs::SourceToken(f, i, swz, mod);
}
// dcl of a colour or coordinate register, and of a 2D (2) or volume (4) sampler.
Tokens Dcl(vs::RegFile f, unsigned i) { return {Op(vs::kDcl, 2), 0x80000000u, Dst(f, i)}; }
Tokens DclSampler(unsigned i, unsigned type = 2) { return {Op(vs::kDcl, 2), 0x80000000u | (type << 27), Dst(kS, i)}; }
Tokens Def(unsigned reg, float x, float y, float z, float w) {
  Tokens t{Op(vs::kDef, 5), Dst(kC, reg)};
  for (float f : {x, y, z, w}) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    t.push_back(d);
  }
  return t;
}
Tokens Shader(std::initializer_list<Tokens> parts) {
  Tokens t{kPs20};
  for (const Tokens& p : parts) t.insert(t.end(), p.begin(), p.end());
  t.push_back(kEnd);
  return t;
}

class PixelShaderTest : public DeviceTest {
 protected:
  void TearDown() override {
    if (ps) {
      device->SetPixelShader(nullptr);
      ps->Release();
    }
    if (texture) texture->Release();
    DeviceTest::TearDown();
  }

  HRESULT Make(const Tokens& t) {
    if (ps) ps->Release();
    ps = nullptr;
    return device->CreatePixelShader(t.data(), &ps);
  }

  // A quad over the whole target: diffuse 0x80402010, specular 0x00FF0000,
  // coordinates (0.25, 0.75) everywhere; the colour of pixel (5, 5).
  std::uint32_t Draw(const Tokens& t) {
    EXPECT_EQ(Make(t), D3D_OK);
    if (!ps) return 0xDEADBEEF;
    ClearTo(0xFF123456);
    struct V {
      float x, y, z, rhw;
      D3DCOLOR diffuse, specular;
      float u, v;
    };
    const float w = kWidth, h = kHeight;
    const V q[4] = {{0, 0, 0, 1, 0x80402010, 0x00FF0000, 0.25f, 0.75f},
                    {w, 0, 0, 1, 0x80402010, 0x00FF0000, 0.25f, 0.75f},
                    {0, h, 0, 1, 0x80402010, 0x00FF0000, 0.25f, 0.75f},
                    {w, h, 0, 1, 0x80402010, 0x00FF0000, 0.25f, 0.75f}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    device->SetPixelShader(ps);
    const float c0[4] = {0.5f, 0.25f, 1.0f, 0.0f};
    device->SetPixelShaderConstantF(0, c0, 1);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V)), D3D_OK);
    device->EndScene();
    return Pixel(ReadBack(), 5, 5);
  }

  IDirect3DPixelShader9* ps = nullptr;
  IDirect3DTexture9* texture = nullptr;
};

TEST_F(PixelShaderTest, MalformedAndUnsupportedStreamsAreRefused) {
  const Tokens movColour = {Op(vs::kMov, 2), Dst(kOut, 0), Src(kV, 0)};
  struct Case {
    const char* what;
    Tokens tokens;
  } cases[] = {
      {"vertex shader version", {0xFFFE0200u, kEnd}},
      {"ps_3_0", {0xFFFF0300u, kEnd}},
      // The stream has no size: a parameter token where an instruction
      // should start is as far as a missing end token can be shown safely.
      {"parameter token in place of an instruction", {kPs20, Dst(kOut, 0), kEnd}},
      {"no colour written", Shader({Dcl(kV, 0), {Op(vs::kMov, 2), Dst(kR, 0), Src(kV, 0)}})},
      {"undeclared colour", Shader({movColour})},
      {"undeclared coordinates", Shader({{Op(vs::kMov, 2), Dst(kOut, 0), Src(kT, 0)}})},
      {"temporary r12", Shader({{Op(vs::kMov, 2), Dst(kR, 12), Src(kC, 0)}, {Op(vs::kMov, 2), Dst(kOut, 0), Src(kC, 0)}})},
      {"constant c32", Shader({{Op(vs::kMov, 2), Dst(kOut, 0), Src(kC, 32)}})},
      {"matrix instruction", Shader({{Op(vs::kM4x4, 3), Dst(kOut, 0), Src(kC, 0), Src(kC, 1)}})},
      {"wrong length", Shader({{Op(vs::kMov, 3), Dst(kOut, 0), Src(kC, 0)}})},
      {"texld of an undeclared sampler", Shader({Dcl(kT, 0), {Op(kTexLd, 3), Dst(kOut, 0), Src(kT, 0), Src(kS, 0)}})},
      {"cube sampler", Shader({DclSampler(0, 3), {Op(vs::kMov, 2), Dst(kOut, 0), Src(kC, 0)}})},
      {"second colour output", Shader({{Op(vs::kMov, 2), Dst(kOut, 1), Src(kC, 0)}})},
  };
  for (const Case& c : cases) {
    IDirect3DPixelShader9* s = reinterpret_cast<IDirect3DPixelShader9*>(1);
    EXPECT_EQ(device->CreatePixelShader(c.tokens.data(), &s), D3DERR_INVALIDCALL) << c.what;
    EXPECT_EQ(s, nullptr) << c.what;
  }
  EXPECT_EQ(device->CreatePixelShader(nullptr, &ps), D3DERR_INVALIDCALL);
  // The smallest valid shader, with its tokens given back.
  const Tokens ok = Shader({Dcl(kV, 0), movColour});
  ASSERT_EQ(Make(ok), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, ok.size() * sizeof(DWORD));
  IDirect3DPixelShader9* bound = nullptr;
  ASSERT_EQ(device->SetPixelShader(ps), D3D_OK);
  ASSERT_EQ(device->GetPixelShader(&bound), D3D_OK);
  EXPECT_EQ(bound, ps);
  bound->Release();
}

TEST_F(PixelShaderTest, InstructionsDrawTheirPixels) {
  struct Case {
    const char* what;
    Tokens tokens;
    std::uint32_t pixel;
  } cases[] = {
      {"diffuse", Shader({Dcl(kV, 0), {Op(vs::kMov, 2), Dst(kOut, 0), Src(kV, 0)}}), 0x402010},
      {"specular", Shader({Dcl(kV, 1), {Op(vs::kMov, 2), Dst(kOut, 0), Src(kV, 1)}}), 0xFF0000},
      // 0x40 x 0.5, 0x20 x 0.25, 0x10 x 1.
      {"times a constant", Shader({Dcl(kV, 0), {Op(vs::kMul, 3), Dst(kR, 0), Src(kV, 0), Src(kC, 0)},
                                   {Op(vs::kMov, 2), Dst(kOut, 0), Src(kR, 0)}}),
       0x200810},
      // (0.25, 0.75, 0): 63.75 and 191.25 round to 64 and 191.
      {"coordinates", Shader({Dcl(kT, 0), {Op(vs::kMov, 2), Dst(kOut, 0), Src(kT, 0)}}), 0x40BF00},
      {"swizzle and negation saturated", Shader({Dcl(kT, 0), {Op(vs::kAdd, 3), Dst(kOut, 0, 15, true),
                                                               Src(kT, 0, vs::Swizzle(1, 0, 3, 3)), Src(kC, 0, kXyzw, 1)}}),
       // (0.75 - 0.5, 0.25 - 0.25, 1 - 1) -> 64, 0, 0
       0x400000},
      {"defined constants and cmp",
       Shader({Def(1, -1, 1, 0, 1), Def(2, 1, 1, 1, 1), Def(3, 0, 0, 0, 0),
               {Op(kCmp, 4), Dst(kOut, 0), Src(kC, 1), Src(kC, 2), Src(kC, 3)}}),
       0x00FFFF},
      {"write mask keeps the rest", Shader({Def(1, 1, 1, 1, 1), {Op(vs::kMov, 2), Dst(kOut, 0, 2), Src(kC, 1)}}),
       0x00FF00},
      {"lrp", Shader({Def(1, 1, 1, 1, 1), Def(2, 0, 0, 0, 0),
                      {Op(vs::kLrp, 4), Dst(kOut, 0), Src(kC, 0), Src(kC, 1), Src(kC, 2)}}),
       0x8040FF},
  };
  for (const Case& c : cases) EXPECT_EQ(Draw(c.tokens), c.pixel) << c.what;
}

TEST_F(PixelShaderTest, TextureReadsAndKilledPixels) {
  // A 2 x 2 texture: (0.25, 0.75) reads texel (0, 1).
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const std::uint32_t texels[4] = {0xFF111111, 0xFF222222, 0xFFABCDEF, 0xFF444444};
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, texels + 2 * y, 8);
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  // The stage may say anything: the shader reads sampler 0 all the same.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  const Tokens read = Shader({Dcl(kT, 0), DclSampler(0), {Op(kTexLd, 3), Dst(kR, 0), Src(kT, 0), Src(kS, 0)},
                              {Op(vs::kMov, 2), Dst(kOut, 0), Src(kR, 0)}});
  EXPECT_EQ(Draw(read), 0xABCDEFu);
  // A read through a computed coordinate (t0.yx = (0.75, 0.25): texel (1, 0)).
  const Tokens dependent = Shader({Dcl(kT, 0), DclSampler(0),
                                   {Op(vs::kMov, 2), Dst(kR, 1), Src(kT, 0, vs::Swizzle(1, 0, 2, 3))},
                                   {Op(kTexLd, 3), Dst(kR, 0), Src(kR, 1), Src(kS, 0)},
                                   {Op(vs::kMov, 2), Dst(kOut, 0), Src(kR, 0)}});
  EXPECT_EQ(Draw(dependent), 0x222222u);
  // No texture bound: (0, 0, 0, 1).
  device->SetTexture(0, nullptr);
  EXPECT_EQ(Draw(read), 0x000000u);
  // texkill of a negative component leaves the pixel as it was.
  const Tokens kill = Shader({Def(1, 1, -1, 1, 1), {Op(vs::kMov, 2), Dst(kR, 0), Src(kC, 1)},
                              {Op(kTexKill, 1), Dst(kR, 0)}, {Op(vs::kMov, 2), Dst(kOut, 0), Src(kC, 1)}});
  EXPECT_EQ(Draw(kill), 0x123456u);
  const Tokens keep = Shader({Def(1, 1, 0, 1, 1), {Op(vs::kMov, 2), Dst(kR, 0), Src(kC, 1)},
                              {Op(kTexKill, 1), Dst(kR, 0)}, {Op(vs::kMov, 2), Dst(kOut, 0), Src(kC, 1)}});
  EXPECT_EQ(Draw(keep), 0xFF00FFu);
}

}  // namespace
}  // namespace d3d9_test
