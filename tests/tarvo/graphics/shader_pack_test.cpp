// The shader pack's code tables, the brightest-colour mapping, shader
// handles and the programmable-path decision on the software device.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "graphics_fixture.h"
#include "platform/cp932.h"
#include "tarvo/graphics/device_state_cache.h"
#include "tarvo/graphics/shader_pack.h"
#include "tarvo/graphics/vertex_batch.h"
#include "tools/tva_pack/tva_writer.h"

namespace {

TEST(ShaderPack, BrightestColourTable) {
  struct Case {
    int r, g, b;
    int outR, outG, outB;
  };
  const Case cases[] = {
      {128, 64, 0, 255, 127, 0},    {100, 100, 100, 255, 255, 255}, {0, 0, 0, 255, 255, 255},
      {300, 0, 0, 255, 0, 0},       {0, 0, 50, 0, 0, 255},          {255, 255, 0, 255, 255, 0},
      {200, 100, 50, 255, 128, 64},  {256, 256, 256, 255, 255, 255},
      // A channel of 256 or more counts as 255, whichever it is; read as
      // itself, the middle one would come out darker.
      {300, 128, 0, 255, 128, 0},   {0, 300, 128, 0, 255, 128},     {128, 0, 300, 128, 0, 255},
      {256, 128, 0, 255, 128, 0},   {255, 128, 0, 255, 128, 0},
  };
  for (const Case& c : cases) {
    std::uint8_t r = 0, g = 0, b = 0;
    ToMaxBrightnessColor(c.r, c.g, c.b, &r, &g, &b);
    EXPECT_EQ(r, c.outR) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(g, c.outG) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(b, c.outB) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(ShaderPack, HandleHighWaterFallsToTheHighestLiveSlot) {
  static const DWORD code[4] = {0xFFFE0200, 0, 0, 0x0000FFFF};
  std::vector<ObjectHandle> h;
  for (int i = 0; i < 6; ++i) h.push_back(CreateShaderHandle(code, i & 1));
  ASSERT_EQ(HandleIndex(h[5]), 5);
  for (int i : {1, 2, 4}) ASSERT_EQ(DeleteShaderHandle(h[i]), 0);
  EXPECT_EQ(g_shaderPack.table.highWater, 6);
  ASSERT_EQ(DeleteShaderHandle(h[0]), 0);  // slot 3 still lives
  EXPECT_EQ(g_shaderPack.table.highWater, 6);
  ASSERT_EQ(DeleteShaderHandle(h[5]), 0);
  EXPECT_EQ(g_shaderPack.table.highWater, 4);
  ASSERT_EQ(DeleteShaderHandle(h[3]), 0);
  EXPECT_EQ(g_shaderPack.table.highWater, 0);
  EXPECT_EQ(DeleteShaderHandle(h[3]), -1);
  EXPECT_EQ(CreateShaderHandle(nullptr, 1), -1);
}

// A pack whose size tables name the given sizes for the first entries,
// followed by the code.
std::vector<unsigned char> PackImage(const std::vector<std::uint16_t>& vertexSizes,
                                     const std::vector<std::uint16_t>& pixelSizes, const std::vector<DWORD>& code,
                                     std::size_t codeBytes = SIZE_MAX) {
  if (codeBytes == SIZE_MAX) codeBytes = code.size() * 4;
  std::vector<unsigned char> member(static_cast<std::size_t>(kShaderPackCodeStart) + codeBytes, 0);
  auto put = [&](int entry, std::uint16_t size) {
    member[2 * entry] = static_cast<unsigned char>(size);
    member[2 * entry + 1] = static_cast<unsigned char>(size >> 8);
  };
  for (std::size_t i = 0; i < vertexSizes.size(); ++i) put(static_cast<int>(i), vertexSizes[i]);
  for (std::size_t i = 0; i < pixelSizes.size(); ++i) put(kVertexShaderEntries + static_cast<int>(i), pixelSizes[i]);
  std::memcpy(member.data() + kShaderPackCodeStart, code.data(), std::min(codeBytes, code.size() * 4));
  tva::Node file;
  file.name = "TvShaderPack.bin";
  file.data = tva::Compress(member.data(), member.size());
  tva::Node root;
  root.directory = true;
  root.children.push_back(file);
  tva::Options options;
  options.compress = false;  // the member holds its own packed stream
  const std::vector<unsigned char> archive = tva::BuildArchive(root, options);
  return tva::Compress(archive.data(), archive.size());
}

constexpr DWORD kVs20 = 0xFFFE0200u, kPs20 = 0xFFFF0200u, kEnd = 0x0000FFFFu, kNop = 0x00000000u;

TEST(ShaderPack, CodeTablesFollowTheSizesInTableOrder) {
  // Vertex entries of 8, 0 and 12 bytes, pixel entries of 12 and 0.
  const std::vector<DWORD> code = {kVs20, kEnd, kVs20, kNop, kEnd, kPs20, kNop, kEnd};
  const std::vector<unsigned char> image = PackImage({8, 0, 12}, {12, 0}, code);
  SetShaderPackImage(image.data(), static_cast<int>(image.size()));
  ASSERT_EQ(LoadShaderPack(), 1);
  EXPECT_EQ(LoadShaderPack(), 1);  // already loaded
  const unsigned char* start = g_shaderPack.member + kShaderPackCodeStart;
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(g_shaderPack.vertexCode[0]), start);
  EXPECT_EQ(g_shaderPack.vertexCode[1], nullptr);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(g_shaderPack.vertexCode[2]), start + 8);
  EXPECT_EQ(g_shaderPack.vertexCode[3], nullptr);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(g_shaderPack.pixelCode[0]), start + 20);
  EXPECT_EQ(g_shaderPack.pixelCode[1], nullptr);
  FreeShaderPack();

  // Sizes that run past the member refuse the pack.
  const std::vector<unsigned char> bad = PackImage({8, 28}, {}, code);
  SetShaderPackImage(bad.data(), static_cast<int>(bad.size()));
  EXPECT_EQ(LoadShaderPack(), 0);
  EXPECT_EQ(g_shaderPack.member, nullptr);
  std::vector<unsigned char> cut = image;
  cut.resize(cut.size() / 2);
  SetShaderPackImage(cut.data(), static_cast<int>(cut.size()));
  EXPECT_EQ(LoadShaderPack(), 0);
  SetShaderPackImage(nullptr, 0);
  EXPECT_EQ(LoadShaderPack(), 0);
}

// The tables keep no entry of a pack that was freed or refused half-way
// through its tables, at either end of either table.
TEST(ShaderPack, FreedAndRefusedPacksLeaveNoCode) {
  constexpr int kLastVertex = kVertexShaderEntries - 1, kLastPixel = kPixelShaderEntries - 1;
  auto tableEnds = [](std::uint16_t size) {
    std::vector<std::uint16_t> vertex(kVertexShaderEntries, 0), pixel(kPixelShaderEntries, 0);
    vertex[0] = vertex[kLastVertex] = pixel[0] = pixel[kLastPixel] = size;
    return std::make_pair(vertex, pixel);
  };
  const auto [vertex, pixel] = tableEnds(8);
  const std::vector<unsigned char> full =
      PackImage(vertex, pixel, {kVs20, kEnd, kVs20, kEnd, kPs20, kEnd, kPs20, kEnd});
  // The last pixel entry's code does not end: refused after the other three were placed.
  const std::vector<unsigned char> refused =
      PackImage(vertex, pixel, {kVs20, kEnd, kVs20, kEnd, kPs20, kEnd, kPs20, kNop});
  const std::vector<unsigned char> middle = PackImage({0, 0, 8}, {0, 8}, {kVs20, kEnd, kPs20, kEnd});
  auto noEnds = [&] {
    return g_shaderPack.vertexCode[0] == nullptr && g_shaderPack.vertexCode[kLastVertex] == nullptr &&
           g_shaderPack.pixelCode[0] == nullptr && g_shaderPack.pixelCode[kLastPixel] == nullptr;
  };
  SetShaderPackImage(full.data(), static_cast<int>(full.size()));
  ASSERT_EQ(LoadShaderPack(), 1);
  EXPECT_NE(g_shaderPack.vertexCode[kLastVertex], nullptr);
  EXPECT_NE(g_shaderPack.pixelCode[kLastPixel], nullptr);
  FreeShaderPack();
  EXPECT_TRUE(noEnds());
  SetShaderPackImage(refused.data(), static_cast<int>(refused.size()));
  EXPECT_EQ(LoadShaderPack(), 0);
  EXPECT_TRUE(noEnds());
  SetShaderPackImage(middle.data(), static_cast<int>(middle.size()));
  ASSERT_EQ(LoadShaderPack(), 1);
  EXPECT_TRUE(noEnds());
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(g_shaderPack.vertexCode[2]),
            g_shaderPack.member + kShaderPackCodeStart);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(g_shaderPack.pixelCode[1]),
            g_shaderPack.member + kShaderPackCodeStart + 8);
  FreeShaderPack();
  SetShaderPackImage(nullptr, 0);
}

// The device reads an entry's code to its end token with no size: code that
// would lead it past its entry refuses the pack (the code of the last entry
// would be read past the member).
TEST(ShaderPack, CodeThatDoesNotEndInItsEntryRefusesThePack) {
  const DWORD mov = 0x02000001u, dst = 0x800F0000u, src = 0x90E40000u, dcl = 0x0200001Fu, def = 0x05000051u,
              usage = 0x80000000u, c0 = 0xA00F0000u;
  struct Case {
    const char* what;
    bool vertex;
    std::vector<DWORD> code;
    std::size_t bytes;  // the entry's size
    int loaded;
  } cases[] = {
      {"declarations, a definition, a comment and an instruction", true,
       {kVs20, dcl, usage, 0x900F0000u, def, c0, 0, 0, 0, 0, 0x0001FFFEu, 7, mov, 0xC00F0000u, src, kEnd}, 64, 1},
      {"pixel code", false, {kPs20, mov, 0x800F0800u, c0, kEnd}, 20, 1},
      {"no end token", true, {kVs20, mov, dst, src}, 16, 0},
      {"end token before the entry's end", true, {kVs20, kEnd, kNop}, 12, 0},
      {"size not a whole number of tokens", true, {kVs20, kEnd, 0}, 10, 0},
      {"a single token", true, {kEnd}, 4, 0},
      {"shader model 1 (no stated lengths)", true, {0xFFFE0101u, kEnd}, 8, 0},
      {"pixel code in a vertex entry", true, {kPs20, kEnd}, 8, 0},
      {"vertex code in a pixel entry", false, {kVs20, kEnd}, 8, 0},
      {"declaration shorter than its two tokens", true, {kVs20, 0x0000001Fu, kEnd}, 12, 0},
      {"definition shorter than its five tokens", false, {kPs20, 0x01000051u, c0, kEnd}, 16, 0},
      {"instruction running past the end", true, {kVs20, 0x03000001u, dst, src, kEnd}, 20, 0},
      {"comment running past the end", true, {kVs20, 0x0003FFFEu, 1, kEnd}, 16, 0},
      {"parameter token where an instruction starts", true, {kVs20, dst, kEnd}, 12, 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint16_t> size = {static_cast<std::uint16_t>(c.bytes)};
    const std::vector<unsigned char> image =
        c.vertex ? PackImage(size, {}, c.code, c.bytes) : PackImage({}, size, c.code, c.bytes);
    SetShaderPackImage(image.data(), static_cast<int>(image.size()));
    EXPECT_EQ(LoadShaderPack(), c.loaded) << c.what;
    EXPECT_EQ(g_shaderPack.member != nullptr, c.loaded == 1) << c.what;
    FreeShaderPack();
  }
  SetShaderPackImage(nullptr, 0);
}

class ShaderStartUp : public GraphicsFixture {};

TEST_P(ShaderStartUp, TheSoftwareDeviceKeepsTheFixedFunctionPath) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(g_graphics.programmableShaders, 0);
  // A whole line of the log, after its stamp and indent.
  const std::string want = platform::Utf8ToCp932("プログラマブルシェーダーを使用しません");
  bool found = false;
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("T:", 0) != 0 || line.empty() || line.back() != '\r') continue;
    const std::size_t text = line.find_first_not_of(" \t", 2);
    if (text != std::string::npos && line.substr(text, line.size() - 1 - text) == want) found = true;
  }
  EXPECT_TRUE(found) << Log();
  EXPECT_EQ(g_shaderPack.member, nullptr);  // the pack is never unpacked
  // The mirror holds the engine's constants all the same.
  EXPECT_EQ(g_shaderPack.vertexConstants[0][1], 1.0f);
  EXPECT_EQ(g_shaderPack.pixelConstants[0][3], 2.0f);
}

// The mirror follows the fixed-function states whether or not the device
// runs shaders: fog, transforms, material, ambient and the four shader lights.
TEST_P(ShaderStartUp, TheMirrorFollowsFogTransformsMaterialAndLights) {
  ASSERT_TRUE(Start());
  const auto& vc = g_shaderPack.vertexConstants;
  const auto& pc = g_shaderPack.pixelConstants;
  ASSERT_EQ(SetDeviceFogDensity(0.5f), 0);
  ASSERT_EQ(SetDeviceFogStartEnd(100.0f, 500.0f), 0);
  EXPECT_FLOAT_EQ(vc[10][0], 1.25f);
  EXPECT_FLOAT_EQ(vc[10][1], -0.0025f);
  EXPECT_EQ(vc[10][2], 0.5f);
  EXPECT_EQ(vc[10][3], 2.7182817f);
  ASSERT_EQ(SetDeviceFogMode(D3DFOG_EXP2), 0);
  EXPECT_EQ(std::vector<BOOL>(g_shaderPack.vertexBools, g_shaderPack.vertexBools + 4),
            (std::vector<BOOL>{FALSE, FALSE, TRUE, TRUE}));
  ASSERT_EQ(SetDeviceFogMode(D3DFOG_NONE), 0);
  EXPECT_EQ(std::vector<BOOL>(g_shaderPack.vertexBools, g_shaderPack.vertexBools + 4),
            (std::vector<BOOL>{FALSE, FALSE, FALSE, FALSE}));

  // Matrices go in transposed: row i of the registers is column i.
  Mat4 projection{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) projection.m[i][j] = static_cast<float>(10 * i + j);
  ASSERT_EQ(SetDeviceProjectionMatrix(&projection), 0);
  EXPECT_EQ(vc[2][1], 10.0f);
  EXPECT_EQ(vc[5][0], 3.0f);
  EXPECT_EQ(vc[4][3], 32.0f);
  Mat4 view{};
  for (int i = 0; i < 4; ++i) view.m[i][i] = 1.0f;
  view.m[3][0] = 5.0f;  // moves everything 5 along x
  view.m[3][2] = -1.0f;
  ASSERT_EQ(SetDeviceViewMatrix(&view), 0);
  EXPECT_EQ(vc[6][3], 5.0f);
  EXPECT_EQ(vc[8][3], -1.0f);

  D3DMATERIAL9 material{};
  material.Diffuse = {0.5f, 0.5f, 0.5f, 1.0f};
  material.Ambient = {0.5f, 1.0f, 0.25f, 1.0f};
  material.Emissive = {0.125f, 0.0f, 0.0f, 0.0f};
  material.Specular = {0.25f, 0.25f, 0.25f, 1.0f};
  material.Power = 8.0f;
  ASSERT_EQ(SetDeviceMaterial(&material), 0);
  EXPECT_EQ(vc[11][0], 0.5f);
  EXPECT_EQ(vc[13][0], 8.0f);
  EXPECT_EQ(pc[3][2], 0.25f);
  ASSERT_EQ(SetDeviceAmbient(0xFF8040FFu), 0);  // r 128, g 64, b 255
  EXPECT_FLOAT_EQ(vc[1][0], 128 / 255.0f * 0.5f + 0.125f);
  EXPECT_FLOAT_EQ(vc[1][1], 64 / 255.0f);
  EXPECT_FLOAT_EQ(pc[1][2], 0.25f);

  // Light 2: a spot light at (1, 2, 3) facing +z. Its colours reach the
  // shaders only while it is enabled.
  D3DLIGHT9 spot{};
  spot.Type = D3DLIGHT_SPOT;
  spot.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
  spot.Specular = {0.75f, 0.75f, 0.75f, 1.0f};
  spot.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
  spot.Position = {1.0f, 2.0f, 3.0f};
  spot.Direction = {0.0f, 0.0f, 1.0f};
  spot.Range = 10.0f;
  spot.Falloff = 1.0f;
  spot.Attenuation0 = 0.5f;
  spot.Attenuation2 = 0.25f;
  spot.Theta = 1.0f;
  spot.Phi = 2.0f;
  ASSERT_EQ(SetDeviceLight(2, &spot), 0);
  const int base = 14 + 7 * 2;
  EXPECT_EQ(std::vector<float>(vc[base], vc[base] + 4), (std::vector<float>{6.0f, 2.0f, 2.0f, 1.0f}));
  EXPECT_EQ(std::vector<float>(vc[base + 1], vc[base + 1] + 4), (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(vc[base + 5][0], 100.0f);
  EXPECT_EQ(vc[base + 5][2], 0.5f);
  EXPECT_EQ(vc[base + 6][0], 0.25f);
  EXPECT_FLOAT_EQ(vc[base + 6][1], std::cos(1.0f));
  EXPECT_FLOAT_EQ(vc[base + 6][2], 1.0f / (std::cos(0.5f) - std::cos(1.0f)));
  EXPECT_EQ(g_shaderPack.vertexBools[5 + 3 * 2], TRUE);
  EXPECT_EQ(g_shaderPack.vertexBools[6 + 3 * 2], TRUE);
  ASSERT_EQ(EnableDeviceLight(2, 1), 0);
  EXPECT_EQ(vc[base + 2][1], 0.5f);
  EXPECT_EQ(pc[9 + 3 * 2][2], 0.25f);
  EXPECT_EQ(pc[10 + 3 * 2][0], 0.75f);
  // Ambient: light ambient x material ambient.
  EXPECT_EQ(std::vector<float>(vc[base + 4], vc[base + 4] + 4), (std::vector<float>{0.25f, 0.5f, 0.125f, 1.0f}));
  EXPECT_EQ(pc[11 + 3 * 2][1], 0.5f);
  // A new view moves the light again.
  view.m[3][0] = 0.0f;
  ASSERT_EQ(SetDeviceViewMatrix(&view), 0);
  EXPECT_EQ(vc[base][0], 1.0f);
  ASSERT_EQ(EnableDeviceLight(2, 0), 0);
  EXPECT_EQ(vc[base + 2][0], 0.0f);
  EXPECT_EQ(pc[9 + 3 * 2][0], 0.0f);
  EXPECT_EQ(vc[base + 4][1], 0.0f);
  // Lights beyond the fourth have no shader registers.
  const float before = vc[14 + 7 * 3][0];
  ASSERT_EQ(SetDeviceLight(4, &spot), 0);
  EXPECT_EQ(vc[14 + 7 * 3][0], before);
}

// A pack with the two entries the set-up creates: vertex 32774 passes the
// position and colour on, pixel 2454 looks the colour up in sampler 0.
std::vector<unsigned char> SetUpPack(bool withVertexEntry = true) {
  const std::vector<DWORD> vs = {0xFFFE0200u,
                                 0x0200001Fu, 0x80000000u, 0x900F0000u,   // dcl_position v0
                                 0x0200001Fu, 0x8000000Au, 0x900F0001u,   // dcl_color v1
                                 0x02000001u, 0xC00F0000u, 0x90E40000u,   // mov oPos, v0
                                 0x02000001u, 0xD00F0000u, 0x90E40001u,   // mov oD0, v1
                                 0x0000FFFFu};
  const std::vector<DWORD> ps = {0xFFFF0200u,
                                 0x0200001Fu, 0x80000000u, 0x900F0000u,   // dcl v0
                                 0x0200001Fu, 0xA0000000u, 0xA00F0800u,   // dcl_volume s0
                                 0x02000001u, 0x800F0000u, 0x90E40000u,   // mov r0, v0
                                 0x03000042u, 0x800F0001u, 0x80E40000u, 0xA0E40800u,  // texld r1, r0, s0
                                 0x02000001u, 0x800F0800u, 0x80E40001u,   // mov oC0, r1
                                 0x0000FFFFu};
  const int vsBytes = static_cast<int>(vs.size() * 4), psBytes = static_cast<int>(ps.size() * 4);
  std::vector<unsigned char> member(static_cast<std::size_t>(kShaderPackCodeStart + vsBytes + psBytes), 0);
  auto put = [&](int entry, int size) {
    member[2 * entry] = static_cast<unsigned char>(size);
    member[2 * entry + 1] = static_cast<unsigned char>(size >> 8);
  };
  int at = kShaderPackCodeStart;
  if (withVertexEntry) {
    put(32774, vsBytes);
    std::memcpy(member.data() + at, vs.data(), vs.size() * 4);
    at += vsBytes;
  }
  put(kVertexShaderEntries + 2454, psBytes);
  std::memcpy(member.data() + at, ps.data(), ps.size() * 4);
  member.resize(static_cast<std::size_t>(at + psBytes));
  tva::Node file;
  file.name = "TvShaderPack.bin";
  file.data = tva::Compress(member.data(), member.size());
  tva::Node root;
  root.directory = true;
  root.children.push_back(file);
  tva::Options options;
  options.compress = false;
  const std::vector<unsigned char> archive = tva::BuildArchive(root, options);
  return tva::Compress(archive.data(), archive.size());
}

class ProgrammableStartUp : public GraphicsFixture {
 protected:
  void TearDown() override {
    GraphicsFixture::TearDown();
    platform::testing::SetD3D9PixelShaderCaps(false);
    SetShaderPackImage(nullptr, 0);
  }
};

// A device that reports shader model 2.0: the pack is unpacked, its set-up
// shaders made, the engine's constants reach the device, and a colour drawn
// through the pack's shaders comes out at its brightest through the volume
// texture.
TEST_P(ProgrammableStartUp, ThePacksShadersDrawTheBrightestColour) {
  const std::vector<unsigned char> pack = SetUpPack();
  SetShaderPackImage(pack.data(), static_cast<int>(pack.size()));
  platform::testing::SetD3D9PixelShaderCaps(true);
  ASSERT_TRUE(Start());
  ASSERT_EQ(g_graphics.programmableShaders, 1) << Log();
  EXPECT_NE(Log().find(platform::Utf8ToCp932("プログラマブルシェーダーを使用します\r\n")), std::string::npos);
  IDirect3DDevice9* d = g_graphics.device;
  float c0[4] = {};
  ASSERT_EQ(d->GetVertexShaderConstantF(0, c0, 1), D3D_OK);
  EXPECT_EQ(std::vector<float>(c0, c0 + 4), (std::vector<float>{0.0f, 1.0f, 0.0f, 0.0f}));
  ASSERT_EQ(d->GetPixelShaderConstantF(0, c0, 1), D3D_OK);
  EXPECT_EQ(std::vector<float>(c0, c0 + 4), (std::vector<float>{0.0f, 0.5f, 1.0f, 2.0f}));
  for (auto& bySkin : g_shaderPack.declarations)
    for (auto& byKind : bySkin)
      for (auto* decl : byKind) EXPECT_NE(decl, nullptr);
  ASSERT_NE(g_shaderPack.extraDeclaration, nullptr);
  ASSERT_NE(g_shaderPack.maxBrightness, nullptr);
  // A later engine constant goes to the device at once.
  const float fog[1][4] = {{1.0f, 2.0f, 3.0f, 4.0f}};
  SetVertexShaderConstants(1, 10, fog);
  ASSERT_EQ(d->GetVertexShaderConstantF(10, c0, 1), D3D_OK);
  EXPECT_EQ(c0[2], 3.0f);

  // The extra declaration: its second texture coordinate set right behind
  // the first.
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
  UINT count = MAXD3DDECLLENGTH + 1;
  ASSERT_EQ(g_shaderPack.extraDeclaration->GetDeclaration(elements, &count), D3D_OK);
  struct Element {
    WORD offset;
    BYTE type, usage, index;
  };
  const Element extra[] = {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                           {12, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                           {24, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
                           {28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1},
                           {32, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                           {36, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}};
  ASSERT_EQ(count, 7u);  // with the end element
  for (int e = 0; e < 6; ++e) {
    SCOPED_TRACE(e);
    EXPECT_EQ(elements[e].Stream, 0);
    EXPECT_EQ(elements[e].Offset, extra[e].offset);
    EXPECT_EQ(elements[e].Type, extra[e].type);
    EXPECT_EQ(elements[e].Usage, extra[e].usage);
    EXPECT_EQ(elements[e].UsageIndex, extra[e].index);
  }
  EXPECT_EQ(elements[6].Stream, 0xFF);

  // Each of the 54 declarations: its base layout, then n texture
  // coordinate sets of four floats each from the base's end, usage index i
  // at end + 16 i, then the end element.
  const BYTE F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4, C = D3DDECLTYPE_D3DCOLOR, U4 = D3DDECLTYPE_UBYTE4;
  const BYTE POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, COL = D3DDECLUSAGE_COLOR,
             IDX = D3DDECLUSAGE_BLENDINDICES, WGT = D3DDECLUSAGE_BLENDWEIGHT;
  struct Base {
    std::vector<Element> elements;
    WORD end;
  };
  const Base bases[2][3] = {
      {{{{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, C, COL, 0}, {28, C, COL, 1}}, 32},
       {{{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, F4, WGT, 0}, {32, F3, NRM, 0}, {44, C, COL, 0}, {48, C, COL, 1}}, 52},
       {{{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, U4, IDX, 1}, {20, F4, WGT, 0}, {36, F4, WGT, 1}, {52, F3, NRM, 0},
         {64, C, COL, 0}, {68, C, COL, 1}},
        72}},
      {{{{0, F3, POS, 0}, {12, F3, NRM, 0}, {24, F3, NRM, 1}, {36, F3, NRM, 2}, {48, C, COL, 0}, {52, C, COL, 1}}, 56},
       {{{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, F4, WGT, 0}, {32, F3, NRM, 0}, {44, F3, NRM, 1}, {56, F3, NRM, 2},
         {68, C, COL, 0}, {72, C, COL, 1}},
        76},
       {{{0, F3, POS, 0}, {12, U4, IDX, 0}, {16, U4, IDX, 1}, {20, F4, WGT, 0}, {36, F4, WGT, 1}, {52, F3, NRM, 0},
         {64, F3, NRM, 1}, {76, F3, NRM, 2}, {88, C, COL, 0}, {92, C, COL, 1}},
        96}}};
  for (int s = 0; s < 2; ++s) {
    for (int k = 0; k < 3; ++k) {
      for (int n = 0; n < 9; ++n) {
        SCOPED_TRACE(::testing::Message() << "skin " << s << ", vertex kind " << k << ", " << n << " sets");
        std::vector<Element> want = bases[s][k].elements;
        for (int i = 0; i < n; ++i)
          want.push_back({static_cast<WORD>(bases[s][k].end + 16 * i), F4, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i)});
        count = MAXD3DDECLLENGTH + 1;
        ASSERT_EQ(g_shaderPack.declarations[s][k][n]->GetDeclaration(elements, &count), D3D_OK);
        ASSERT_EQ(count, want.size() + 1);
        for (std::size_t e = 0; e < want.size(); ++e) {
          SCOPED_TRACE(e);
          EXPECT_EQ(elements[e].Stream, 0);
          EXPECT_EQ(elements[e].Offset, want[e].offset);
          EXPECT_EQ(elements[e].Type, want[e].type);
          EXPECT_EQ(elements[e].Method, D3DDECLMETHOD_DEFAULT);
          EXPECT_EQ(elements[e].Usage, want[e].usage);
          EXPECT_EQ(elements[e].UsageIndex, want[e].index);
        }
        EXPECT_EQ(elements[want.size()].Stream, 0xFF);
      }
    }
  }

  // A quad over the screen in one colour with the pack's shaders; the
  // colour the volume texture gives for it, as X8R8G8B8.
  auto drawn = [&](D3DCOLOR colour) -> std::uint32_t {
    struct V {
      float x, y, z, nx, ny, nz;
      D3DCOLOR c0, c1;
    };
    const V quad[4] = {{-1, 1, 0.5f, 0, 0, 1, colour, 0}, {1, 1, 0.5f, 0, 0, 1, colour, 0},
                       {-1, -1, 0.5f, 0, 0, 1, colour, 0}, {1, -1, 0.5f, 0, 0, 1, colour, 0}};
    FlushVertexBatch();
    d->SetVertexDeclaration(g_shaderPack.declarations[0][0][0]);
    d->SetVertexShader(g_shaderPack.vertexShaders[32774]);
    d->SetPixelShader(g_shaderPack.pixelShaders[2454]);
    d->SetTexture(0, g_shaderPack.maxBrightness);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    const bool scene = SUCCEEDED(d->BeginScene());
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    if (scene) d->EndScene();
    IDirect3DSurface9* target = nullptr;
    EXPECT_EQ(d->GetRenderTarget(0, &target), D3D_OK);
    D3DSURFACE_DESC desc{};
    target->GetDesc(&desc);
    IDirect3DSurface9* sys = nullptr;
    EXPECT_EQ(d->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &sys,
                                             nullptr),
              D3D_OK);
    EXPECT_EQ(d->GetRenderTargetData(target, sys), D3D_OK);
    D3DLOCKED_RECT lr{};
    EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, static_cast<std::uint8_t*>(lr.pBits) + 10 * lr.Pitch + 10 * 4, 4);
    sys->UnlockRect();
    sys->Release();
    target->Release();
    return pixel & 0xFFFFFFu;
  };
  // Texel (x, y, z) holds the brightest form of (2x, 2y, 2z), and white
  // where x, y and z are all below 8.
  struct Texel {
    D3DCOLOR colour;
    std::uint32_t brightest;
  };
  const Texel texels[] = {
      {0xFF804000, 0xFF7F00},  // texel (64, 32, 0)
      {0xFF030000, 0xFFFFFF},  // texel (1, 0, 0): in the white corner
      {0xFF0F0F0F, 0xFFFFFF},  // texel (7, 7, 7)
      {0xFF110000, 0xFF0000},  // texel (8, 0, 0): beside it
      {0xFF0F0F11, 0xE0E0FF},  // texel (7, 7, 8)
  };
  for (const Texel& t : texels) EXPECT_EQ(drawn(t.colour), t.brightest) << std::hex << t.colour;
  d->SetTexture(0, nullptr);
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  d->SetVertexDeclaration(nullptr);

  // Shader handles made from pack code keep their objects across a device
  // restart.
  const ObjectHandle h = CreateShaderHandle(g_shaderPack.pixelCode[2454], 0);
  ASSERT_NE(h, -1);
  ShaderHandleRecord* r = FindShaderHandle(h);
  ASSERT_NE(r->object, nullptr);
  ReleaseShaderHandleObjects();
  EXPECT_EQ(r->object, nullptr);
  RecreateShaderHandleObjects();
  EXPECT_NE(r->object, nullptr);
  EXPECT_EQ(DeleteShaderHandle(h), 0);
}

// A vertex shader that cannot be made leaves the fixed-function path, and
// the pixel shader is made all the same.
TEST_P(ProgrammableStartUp, APackWithoutTheVertexEntryStaysFixedFunction) {
  const std::vector<unsigned char> pack = SetUpPack(false);
  SetShaderPackImage(pack.data(), static_cast<int>(pack.size()));
  platform::testing::SetD3D9PixelShaderCaps(true);
  ASSERT_TRUE(Start());
  ASSERT_NE(g_shaderPack.member, nullptr);
  EXPECT_EQ(g_graphics.programmableShaders, 0);
  EXPECT_NE(Log().find(platform::Utf8ToCp932("プログラマブルシェーダーを使用しません\r\n")), std::string::npos);
  EXPECT_EQ(g_shaderPack.vertexShaders[32774], nullptr);
  EXPECT_NE(g_shaderPack.pixelShaders[2454], nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, ShaderStartUp, ::testing::Values(true), HardwareName);
INSTANTIATE_TEST_SUITE_P(Paths, ProgrammableStartUp, ::testing::Values(true), HardwareName);

}  // namespace
