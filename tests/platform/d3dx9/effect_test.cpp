// Effects compiled from text and vertex shaders run by the device: compile
// errors with their place, malformed token streams refused, parameters by
// name and their commits, pass states, branches and loops of the compiler,
// and an effect across device loss.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"

namespace d3d9_test {
namespace {

class EffectTest : public DeviceTest {
 protected:
  void TearDown() override {
    if (effect) effect->Release();
    effect = nullptr;
    DeviceTest::TearDown();
  }

  // Compiles; the error text (empty on success).
  std::string Compile(const std::string& text) {
    if (effect) effect->Release();
    effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device, text.c_str(), static_cast<UINT>(text.size() + 1), nullptr, nullptr, 0,
                                  nullptr, &effect, &errors);
    std::string out;
    if (errors) {
      out.assign(static_cast<const char*>(errors->GetBufferPointer()));
      EXPECT_EQ(errors->GetBufferSize(), out.size() + 1);
      errors->Release();
    }
    EXPECT_EQ(SUCCEEDED(hr), out.empty()) << out;
    EXPECT_EQ(SUCCEEDED(hr), effect != nullptr);
    return out;
  }

  // Runs the current vertex shader over one vertex; input registers in order.
  std::vector<std::vector<float>> Run(std::initializer_list<std::vector<float>> inputs) {
    float in[16][4] = {};
    int r = 0;
    for (const auto& v : inputs) {
      for (std::size_t i = 0; i < v.size() && i < 4; ++i) in[r][i] = v[i];
      ++r;
    }
    float out[13][4] = {};
    EXPECT_TRUE(platform::testing::RunD3D9VertexShader(device, in, out));
    std::vector<std::vector<float>> o;
    for (auto& row : out) o.push_back({row[0], row[1], row[2], row[3]});
    return o;
  }

  ID3DXEffect* effect = nullptr;
};

const char* const kStructs =
    "struct VIN { float4 Position : POSITION; float3 Normal : NORMAL; };\n"
    "struct VOUT { float4 Position : POSITION; float4 Color : COLOR0; float2 UV : TEXCOORD0; };\n";

TEST_F(EffectTest, CompileErrorsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"float4 a;\nfloat4 b\n", "(3,1): error: expected ';' but found the end of the text"},
      {"float4 a;\n  half5 b;\n", "(2,3): error: expected a declaration but found 'half5'"},
      {"float4 a;\nfloat4 a;\n", "(2,8): error: parameter 'a' declared twice"},
      {"float4 a = 1;\n", "(1,10): error: initial values of parameters are not supported"},
      {"float4 a;\n", "(1,1): error: the effect has no technique"},
      {"float4 a; $\n", "(1,11): error: unexpected character"},
      {"/* open\n\n", "(1,1): error: unterminated comment"},
      {"technique T { pass P { ZEnable = Maybe; } }", "(1,34): error: unknown state value 'Maybe'"},
      {"technique T { pass P { Frobnicate = 1; } }", "(1,24): error: unknown state 'Frobnicate'"},
      {"technique T { pass P { PixelShader = compile ps_2_0 F(); } }", "(1,46): error: pixel shaders are not supported"},
      {"float4 F() : POSITION { return 1; }\ntechnique T { pass P { VertexShader = compile vs_3_0 F(); } }",
       "(2,47): error: unsupported shader profile 'vs_3_0'"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  return q;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(2,10): error: unknown name 'q'"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  float4 r = p;\n  if (p.x > 0) r = 0;\n  return r;\n}\n"
       "technique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(3,3): error: a branch must depend on a bool parameter or a constant (vs_2_0 has no per-vertex branches)"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  return p.xyzq;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(2,12): error: bad swizzle '.xyzq'"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  return p;\n  p = 0;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(2,3): error: return must be the last statement of a function"},
      {"float4 M[2];\nfloat4 F(float4 p : POSITION) : POSITION {\n  return M[2];\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(3,11): error: index 2 is outside 'M'"},
      // Constant indices with no integer value are outside too.
      {"float4 M[2];\nfloat4 F(float4 p : POSITION) : POSITION {\n  return M[1e400];\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(3,11): error: index inf is outside 'M'"},
      {"float4 M[2];\nfloat4 F(float4 p : POSITION) : POSITION {\n  return M[-1e30];\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(3,11): error: index -1e+30 is outside 'M'"},
      {"float4 M[2];\nfloat4 F(float4 p : POSITION) : POSITION {\n  return M[0.0 / 0.0];\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(3,11): error: index nan is outside 'M'"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  return p[1e400];\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(2,11): error: index outside the vector"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  while (1) { }\n  return p;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(2,3): error: 'while' is not supported"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  float4 s = 0;\n  for (int i = 0; i < 2000; i++) s += p;\n  return s;\n}\n"
       "technique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(3,3): error: a loop may run at most 1024 times"},
      {"float4 F(float4 p : POSITION) : POSITION {\n  return dot(p);\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(2,10): error: 'dot' takes 2 arguments"},
      {"float4 F(float4 p : SHINY) : POSITION {\n  return p;\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 F(); } }",
       "(1,17): error: shader input needs a vertex semantic"},
  };
  for (const Case& c : cases) EXPECT_EQ(Compile(c.text), c.error) << c.text;
}

TEST_F(EffectTest, MalformedTokenStreamsAreRefused) {
  const DWORD kEnd = 0x0000FFFF;
  // mov oPos, v0 with v0 declared as the position
  const DWORD good[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0xC00F0000, 0x90E40000, kEnd};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(good, &vs), D3D_OK);
  UINT size = 0;
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  EXPECT_EQ(size, sizeof good);
  vs->Release();
  struct Case {
    const char* why;
    std::vector<DWORD> tokens;
  } cases[] = {
      {"pixel shader version", {0xFFFF0200, kEnd}},
      {"vs_3_0", {0xFFFE0300, kEnd}},
      {"no position written", {0xFFFE0200, kEnd}},
      {"unknown opcode", {0xFFFE0200, 0x0200009A, 0xC00F0000, 0x90E40000, kEnd}},
      {"length field wrong", {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x03000001, 0xC00F0000, 0x90E40000, kEnd}},
      {"input not declared", {0xFFFE0200, 0x02000001, 0xC00F0000, 0x90E40000, kEnd}},
      {"temporary out of range", {0xFFFE0200, 0x02000001, 0x800F0040, 0xA0E40000, 0x02000001, 0xC00F0000, 0xA0E40000, kEnd}},
      {"constant out of range", {0xFFFE0200, 0x02000001, 0xC00F0000, 0xA0E40100, kEnd}},
      {"empty write mask", {0xFFFE0200, 0x02000001, 0xC0000000, 0xA0E40000, kEnd}},
      {"write to a constant", {0xFFFE0200, 0x02000001, 0xA00F0000, 0xA0E40000, 0x02000001, 0xC00F0000, 0xA0E40000, kEnd}},
      {"missing end", {0xFFFE0200, 0x02000001, 0xC00F0000, 0xA0E40000}},
      {"truncated instruction", {0xFFFE0200, 0x02000001, 0xC00F0000, kEnd}},
      {"else without if", {0xFFFE0200, 0x0000002A, 0x02000001, 0xC00F0000, 0xA0E40000, kEnd}},
      {"unclosed if", {0xFFFE0200, 0x01000028, 0xE0E40800, 0x02000001, 0xC00F0000, 0xA0E40000, kEnd}},
      {"relative temporary", {0xFFFE0200, 0x03000001, 0xC00F0000, 0x80E42000, 0xB0000000, kEnd}},
      {"source modifier", {0xFFFE0200, 0x02000001, 0xC00F0000, 0xA4E40000, kEnd}},
      {"vs_2_0 opcode in vs_1_1", {0xFFFE0101, 0x00000023, 0xC00F0000, 0xA0E40000, kEnd}},
  };
  for (const Case& c : cases) {
    std::vector<DWORD> t = c.tokens;
    vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
    // A stream has no length of its own: the one without an end token is
    // closed by a parameter token where an instruction must stand.
    if (std::string(c.why) == "missing end") t.push_back(0x80000000);
    EXPECT_EQ(device->CreateVertexShader(t.data(), &vs), D3DERR_INVALIDCALL) << c.why;
    EXPECT_EQ(vs, nullptr) << c.why;
  }
  EXPECT_EQ(device->CreateVertexShader(nullptr, &vs), D3DERR_INVALIDCALL);
}

TEST_F(EffectTest, AVs11ShaderRuns) {
  // dcl_position v0; m4x4 oPos, v0, c0; mov a0.x, c4.x; mov oD0, c[a0.x + 5]
  const DWORD tokens[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014, 0xC00F0000, 0x90E40000,
                          0xA0E40000, 0x00000001, 0xB0010000, 0xA0000004, 0x00000001, 0xD00F0000, 0xA0E42005,
                          0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(tokens, &vs), D3D_OK);
  ASSERT_EQ(device->SetVertexShader(vs), D3D_OK);
  const float m[16] = {1, 0, 0, 5, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1};  // rows as registers
  const float index[4] = {1.75f, 0, 0, 0};                             // rounds down to 1
  const float colours[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
  device->SetVertexShaderConstantF(0, m, 4);
  device->SetVertexShaderConstantF(4, index, 1);
  device->SetVertexShaderConstantF(5, colours, 2);
  auto out = Run({{1, 2, 3, 1}});
  EXPECT_EQ(out[0], (std::vector<float>{6, 4, 9, 1}));
  EXPECT_EQ(out[3], (std::vector<float>{0.5f, 0.6f, 0.7f, 0.8f}));
  const float far[4] = {300, 0, 0, 0};  // outside the constants: zeros
  device->SetVertexShaderConstantF(4, far, 1);
  out = Run({{1, 2, 3, 1}});
  EXPECT_EQ(out[3], (std::vector<float>{0, 0, 0, 0}));
  IDirect3DVertexShader9* current = nullptr;
  device->GetVertexShader(&current);
  EXPECT_EQ(current, vs);
  current->Release();
  device->SetVertexShader(nullptr);
  vs->Release();
}

const std::string kParamEffect = std::string(kStructs) +
                                 "float4x4 M;\n"
                                 "float4x4 Bones[3];\n"
                                 "float Scale[2];\n"
                                 "float4 Tint : DIFFUSE;\n"
                                 "bool Use[2];\n"
                                 "int Count;\n"
                                 "texture Tex;\n"
                                 "VOUT F(const VIN In) {\n"
                                 "  VOUT o = (VOUT)0;\n"
                                 "  float4 p = mul(In.Position, Bones[(int)(In.Normal.x + 0.5)]);\n"
                                 "  o.Position = mul(p, M) * Scale[1];\n"
                                 "  o.Color = 0;\n"
                                 "  if (Use[0]) o.Color = Tint;\n"
                                 "  if (!Use[1]) { o.Color.x = 1; } else { o.Color.y = 1; }\n"
                                 "  for (int i = 0; i < 3; i++) o.UV.x += i;\n"
                                 "  o.UV.y = Count;\n"
                                 "  return o;\n"
                                 "}\n"
                                 "technique T { pass P {\n"
                                 "  VertexShader = compile vs_2_0 F();\n"
                                 "  CullMode = None; AlphaBlendEnable = true; SrcBlend = SrcAlpha; ColorOp[1] = Modulate;\n"
                                 "  Texture[0] = <Tex>;\n"
                                 "} }\n";

TEST_F(EffectTest, ParametersBySetByNameAndCommitted) {
  ASSERT_EQ(Compile(kParamEffect), "");
  D3DXHANDLE m = effect->GetParameterByName(nullptr, "M");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "diffuse"), effect->GetParameterByName(nullptr, "Tint"));
  EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "POSITION"), nullptr);
  EXPECT_EQ(effect->GetParameterByName(nullptr, "Missing"), nullptr);
  D3DXMATRIX move;
  D3DXMatrixTranslation(&move, 10, 20, 30);
  D3DXMATRIX bones[3];
  D3DXMatrixIdentity(&bones[0]);
  D3DXMatrixScaling(&bones[1], 2, 2, 2);
  D3DXMatrixTranslation(&bones[2], 0, 0, 100);
  ASSERT_EQ(effect->SetMatrix(m, &move), D3D_OK);
  ASSERT_EQ(effect->SetMatrixArray("Bones", bones, 3), D3D_OK);
  const float scale[2] = {5, 0.5f};
  ASSERT_EQ(effect->SetFloatArray("Scale", scale, 2), D3D_OK);
  D3DXVECTOR4 tint(0.25f, 0.5f, 0.75f, 1);
  ASSERT_EQ(effect->SetVector("Tint", &tint), D3D_OK);
  const BOOL use[2] = {TRUE, FALSE};
  ASSERT_EQ(effect->SetBoolArray("Use", use, 2), D3D_OK);
  ASSERT_EQ(effect->SetInt("Count", 7), D3D_OK);
  // wrong kinds, sizes and names change nothing
  EXPECT_EQ(effect->SetMatrixArray("Bones", bones, 4), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetFloat("Scale", 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetVector("M", &tint), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetMatrix("Bones", &move), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetInt("BoneWeightCount", 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetTexture("Count", nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(effect->SetFloatArray("Scale", scale, 3), D3DERR_INVALIDCALL);
  float got[2] = {};
  ASSERT_EQ(effect->GetFloatArray("Scale", got, 2), D3D_OK);
  EXPECT_EQ(got[1], 0.5f);
  D3DXMATRIX back;
  ASSERT_EQ(effect->GetMatrix("M", &back), D3D_OK);
  EXPECT_EQ(std::memcmp(&back, &move, sizeof back), 0);

  IDirect3DTexture9* tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  ASSERT_EQ(effect->SetTexture("Tex", tex), D3D_OK);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  EXPECT_EQ(passes, 1u);
  EXPECT_EQ(effect->CommitChanges(), D3DERR_INVALIDCALL);  // outside a pass
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  DWORD v = 0;
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_NONE));
  device->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DBLEND_SRCALPHA));
  device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(0, &bound);
  EXPECT_EQ(bound, tex);
  if (bound) bound->Release();

  // normal.x picks bone 1 (scale 2), then the translation, then Scale[1]
  auto out = Run({{1, 2, 3, 1}, {1.2f, 0, 0, 0}});
  EXPECT_EQ(out[0], (std::vector<float>{6, 12, 18, 0.5f}));
  EXPECT_EQ(out[3], (std::vector<float>{1, 0.5f, 0.75f, 1}));  // Tint, then x = 1 as Use[1] is false
  EXPECT_EQ(out[5][0], 3.0f);                                  // 0 + 1 + 2
  EXPECT_EQ(out[5][1], 7.0f);
  out = Run({{1, 2, 3, 1}, {2.4f, 0, 0, 0}});  // bone 2
  EXPECT_EQ(out[0], (std::vector<float>{5.5f, 11, 66.5f, 0.5f}));

  const BOOL other[2] = {FALSE, TRUE};
  ASSERT_EQ(effect->SetBoolArray("Use", other, 2), D3D_OK);
  out = Run({{1, 2, 3, 1}, {0, 0, 0, 0}});
  EXPECT_EQ(out[3], (std::vector<float>{1, 0.5f, 0.75f, 1})) << "not committed yet";
  ASSERT_EQ(effect->CommitChanges(), D3D_OK);
  out = Run({{1, 2, 3, 1}, {0, 0, 0, 0}});
  EXPECT_EQ(out[3], (std::vector<float>{0, 1, 0, 0}));
  ASSERT_EQ(effect->EndPass(), D3D_OK);
  ASSERT_EQ(effect->End(), D3D_OK);
  // states saved at Begin come back at End
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_CCW));
  device->GetRenderState(D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DBLEND_ONE));
  IDirect3DVertexShader9* vs = reinterpret_cast<IDirect3DVertexShader9*>(1);
  device->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);

  // without state saving they stay
  ASSERT_EQ(effect->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  effect->EndPass();
  effect->End();
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DCULL_NONE));
  device->GetVertexShader(&vs);
  EXPECT_NE(vs, nullptr);
  if (vs) vs->Release();
  device->SetVertexShader(nullptr);
  device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(EffectTest, AnEffectOutlivesDeviceLossAndReset) {
  ASSERT_EQ(Compile(kParamEffect), "");
  ASSERT_EQ(effect->OnLostDevice(), D3D_OK);
  platform::testing::LoseD3D9Devices();
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS pp = params;
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  ASSERT_EQ(effect->OnResetDevice(), D3D_OK);
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  const float scale[2] = {1, 1};
  D3DXMATRIX bones[3] = {id, id, id};
  effect->SetMatrix("M", &id);
  effect->SetMatrixArray("Bones", bones, 3);
  effect->SetFloatArray("Scale", scale, 2);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  auto out = Run({{1, 2, 3, 1}, {0, 0, 0, 0}});
  EXPECT_EQ(out[0], (std::vector<float>{1, 2, 3, 1}));
  effect->EndPass();
  effect->End();
}

TEST_F(EffectTest, TruncationAndColourIndices) {
  const std::string text = std::string(kStructs) +
                           "VOUT F(float4 p : POSITION, float4 c : COLOR0) {\n"
                           "  VOUT o = (VOUT)0;\n"
                           "  int4 i = D3DCOLORtoUBYTE4(c);\n"
                           "  o.Position = p;\n"
                           "  o.Color = i;\n"
                           "  o.UV = (int2)(p.xy * 2.0);\n"
                           "  return o;\n"
                           "}\n"
                           "technique T { pass P { VertexShader = compile vs_2_0 F(); } }\n";
  ASSERT_EQ(Compile(text), "");
  UINT passes;
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  // a colour element arrives as (R, G, B, A); the bytes in memory were B=3, G=5, R=1, A=6
  auto out = Run({{-1.3f, 1.8f, 0, 1}, {1 / 255.0f, 5 / 255.0f, 3 / 255.0f, 6 / 255.0f}});
  EXPECT_EQ(out[3], (std::vector<float>{3, 5, 1, 6}));
  EXPECT_EQ(out[5][0], -2.0f);  // toward zero
  EXPECT_EQ(out[5][1], 3.0f);
  effect->EndPass();
  effect->End();
}

// A draw computes only the shader outputs its pixels read, so what it
// computes follows each draw's states: the fog output once fog is on, the
// coordinate set a stage is switched to. (The outputs are computed from the
// position, not plain constants, which need no computing.)
TEST_F(EffectTest, EachDrawComputesTheOutputsItsStatesRead) {
  const std::string text =
      "struct VOUT { float4 Position : POSITION; float4 Color : COLOR0; float2 UV0 : TEXCOORD0;"
      " float2 UV1 : TEXCOORD1; float Fog : FOG; };\n"
      "float FogValue;\n"
      "VOUT F(float4 p : POSITION) {\n"
      "  VOUT o = (VOUT)0;\n"
      "  o.Position = p;\n"
      "  o.Color = float4(1, 1, 1, 1);\n"
      "  o.UV0 = p.xy * 0.0 + float2(0.25, 0.5);\n"
      "  o.UV1 = p.xy * 0.0 + float2(0.75, 0.5);\n"
      "  o.Fog = p.x * 0.0 + FogValue;\n"
      "  return o;\n"
      "}\n"
      "technique T { pass P { VertexShader = compile vs_2_0 F(); } }\n";
  ASSERT_EQ(Compile(text), "");
  // two texels: red on the left, green on the right
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const std::uint32_t texels[2] = {0xffff0000u, 0xff00ff00u};
  std::memcpy(lr.pBits, texels, sizeof texels);
  texture->UnlockRect(0);
  device->SetTexture(0, texture);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  device->SetFVF(D3DFVF_XYZ);
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  struct Case {
    DWORD coordinateSet;
    BOOL fog;
    float fogValue;
    std::uint32_t expected;
  } cases[] = {
      {0, FALSE, 0.0f, 0xff0000u},  // fog off: the fog output is not read
      {1, FALSE, 0.0f, 0x00ff00u},  // the second set, first read here
      {1, TRUE, 1.0f, 0x00ff00u},   // fog read from here on: none
      {1, TRUE, 0.0f, 0x0000ffu},   // full fog
      {0, TRUE, 0.0f, 0x0000ffu},
      {0, FALSE, 0.0f, 0xff0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "set " << c.coordinateSet << " fog " << c.fog << " value " << c.fogValue);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, c.coordinateSet);
    device->SetRenderState(D3DRS_FOGENABLE, c.fog);
    effect->SetFloat("FogValue", c.fogValue);
    effect->CommitChanges();
    ClearTo(0xff000000);
    const float tri[3][3] = {{-1, -1, 0.5f}, {-1, 3, 0.5f}, {3, -1, 0.5f}};
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]), D3D_OK);
    EXPECT_EQ(Pixel(ReadBack(), 20, 20), c.expected);
  }
  effect->EndPass();
  effect->End();
  device->SetTexture(0, nullptr);
  texture->Release();
}

}  // namespace
}  // namespace d3d9_test
