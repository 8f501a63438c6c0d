// Effects compiled from text and vertex shaders run by the device: compile
// errors with their place, malformed token streams refused, parameters by
// name and their commits, pass states, branches and loops of the compiler,
// an effect across device loss, and what a compile may spend on any text.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>

#include "platform/d3d9/d3d9_fixture.h"
#include "platform/d3dx9.h"
#include "platform/effect_testing.h"
#include "platform/testing.h"
#include "tarvo/core/child_process.h"
#include "support/allocation_limit.h"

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

  // With P set to (1, 2, 3, 4), the first pass's vertex shader run over
  // one vertex at (0, 0, 0, 1): its first output register.
  void RunFirstPassWithP(std::vector<float>* first) {
    const D3DXVECTOR4 p(1, 2, 3, 4);
    ASSERT_EQ(effect->SetVector("P", &p), D3D_OK);
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    *first = Run({{0, 0, 0, 1}})[0];
    effect->EndPass();
    effect->End();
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


// ---- what a compile may spend --------------------------------------------------------------------

constexpr int kNesting = 256;
constexpr std::uint64_t kValues = 4u << 20;
const char* const kNestingError = "statements and expressions may nest at most 256 deep";
// The steps a compile may take: a constant and a constant per byte of its text.
std::string StepsError(std::uint64_t budget) {
  return "the effect needs more than " + std::to_string(budget) + " steps to compile (its loops and calls expand too far)";
}

// A shader F around a body, for texts that grow one construct.
std::string ShaderText(const std::string& before, const std::string& body) {
  return before + kStructs + "float4 P;\nVOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n" + body +
         "\n  return o;\n}\ntechnique T { pass { VertexShader = compile vs_2_0 F(); } }\n";
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Texts that nest one recursive construct of the language n deep.
std::string NestedText(int kind, int n) {
  switch (kind) {
    case 0: return ShaderText("", "  o.Position = " + Repeat("(", n) + "P" + Repeat(")", n) + ";");
    case 1: return ShaderText("", "  " + Repeat("{", n) + "o.Position = P;" + Repeat("}", n));
    case 2: return ShaderText("", "  o.Position = " + Repeat("- ", n) + "P;");
    case 3: return ShaderText("", "  o.Position = " + Repeat("(float4)", n) + "P;");
    case 4: return ShaderText("", "  float4 a = 0; o.Position = " + Repeat("a = ", n) + "P;");
    case 5: return ShaderText("", "  " + Repeat("if (true) ", n) + "o.Position = P;");
    case 6: return ShaderText("", "  o.Position = P * " + Repeat("max(1, ", n) + "2" + Repeat(")", n) + ";");
    default: {
      std::string loops;
      for (int i = 0; i < n; ++i) loops += "for (int i" + std::to_string(i) + " = 0; i" + std::to_string(i) + " < 1; i" + std::to_string(i) + "++) ";
      return ShaderText("", "  " + loops + "o.Position = P;");
    }
  }
}
constexpr int kNestedKinds = 8;

// Runs the compile on a thread of its own with a stack of the given size, as
// a program's thread may have.
template <typename F>
void OnSmallStack(std::size_t bytes, F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<F*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(EffectTest, NestingIsRefusedPastItsDepthForEveryRecursiveConstruct) {
  for (int kind = 0; kind < kNestedKinds; ++kind) {
    for (int n : {1, 8, 40, 100, 200, 255, 256, 257, 3000}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " nested " << n);
      const std::string error = Compile(NestedText(kind, n));
      const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
      EXPECT_LE(work.deepest, kNesting);
      EXPECT_LE(work.steps, work.stepBudget + 1);
      if (n <= 40) {
        EXPECT_EQ(error, "");
      } else if (n >= kNesting) {
        // named at the place where the limit was passed, on the shader's lines
        EXPECT_EQ(error.rfind("(6,", 0), 0u) << error;
        EXPECT_NE(error.find(kNestingError), std::string::npos) << error;
      } else if (!error.empty()) {
        EXPECT_NE(error.find(kNestingError), std::string::npos) << error;
      }
    }
  }
  EXPECT_EQ(Compile(NestedText(0, 2000)), std::string("(6,143): error: ") + kNestingError);
}

TEST_F(EffectTest, TheDeepestTextsCompileOnASmallStack) {
  // the deepest each construct may go, compiled where a stack of 1 MB (the
  // size a main thread gets on some systems) must hold it; the sanitizers'
  // frames are several times larger, so there the stack is the usual 8 MB
#if defined(__SANITIZE_ADDRESS__)
  constexpr std::size_t kSmallStack = 8u << 20;
#else
  constexpr std::size_t kSmallStack = 1u << 20;
#endif
  for (int kind = 0; kind < kNestedKinds; ++kind) {
    int deepest = 1, refused = kNesting + 1;  // compiles, does not
    while (refused - deepest > 1) {
      const int n = (deepest + refused) / 2;
      (Compile(NestedText(kind, n)).empty() ? deepest : refused) = n;
    }
    SCOPED_TRACE(testing::Message() << "kind " << kind << " nested " << deepest);
    EXPECT_GE(deepest, kNesting / 8);
    const std::string text = NestedText(kind, deepest);
    std::string error = "not run";
    OnSmallStack(kSmallStack, [&] {
      ID3DXEffect* e = nullptr;
      ID3DXBuffer* errors = nullptr;
      error = SUCCEEDED(D3DXCreateEffect(device, text.c_str(), static_cast<UINT>(text.size() + 1), nullptr, nullptr, 0,
                                         nullptr, &e, &errors)) ? "" : "failed";
      if (e) e->Release();
      if (errors) errors->Release();
    });
    EXPECT_EQ(error, "");
  }
}

TEST_F(EffectTest, UnrolledLoopsAndExpandedCallsStayWithinOneBudget) {
  // nests of loops of growing counts and depths, with and without a body that emits
  const struct {
    int depth, count;
    bool emits;
  } nests[] = {{1, 2, true},     {2, 30, true},     {3, 10, false},    {3, 10, true},
               {1, 1000, true},  {2, 1000, true},   {6, 1000, false}};
  for (const auto& [depth, count, emits] : nests) {
    SCOPED_TRACE(testing::Message() << depth << " loops of " << count << (emits ? " emitting" : " empty"));
    std::string loops;
    for (int i = 0; i < depth; ++i) {
      const std::string v = "i" + std::to_string(i);
      loops += "for (int " + v + " = 0; " + v + " < " + std::to_string(count) + "; " + v + "++) ";
    }
    const std::string error =
        Compile(ShaderText("", "  o.Position = P;\n  " + loops + (emits ? "o.Position = o.Position * P;" : "{ }")));
    const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
    EXPECT_LE(work.steps, work.stepBudget + 1);
    EXPECT_LE(work.shaderTokens, work.shaderTokenBudget);
    double iterations = 1;
    for (int i = 0; i < depth; ++i) iterations *= count;
    if (iterations <= 1000) {
      EXPECT_EQ(error, "");
      EXPECT_GE(work.steps, static_cast<std::uint64_t>(iterations));  // each iteration is counted
    } else if (!error.empty()) {
      EXPECT_TRUE(error.find(StepsError(work.stepBudget)) != std::string::npos ||
                  error.find("the shader needs more than 65536 tokens") != std::string::npos)
          << error;
    }
    if (iterations > 1e6) {
      EXPECT_NE(error, "");
    }
  }
  // a call tree: each function calls the one below it twice, 16 deep
  std::string calls = "float4 G0(float4 x) { for (int i = 0; i < 1000; i++) { } return x; }\n";
  for (int k = 1; k <= 16; ++k)
    calls += "float4 G" + std::to_string(k) + "(float4 x) { return G" + std::to_string(k - 1) + "(x) + G" +
             std::to_string(k - 1) + "(x); }\n";
  const std::string error = Compile(ShaderText(calls, "  o.Position = G16(P);"));
  const platform::testing::EffectCompileWork callWork = platform::testing::LastEffectCompileWork();
  EXPECT_EQ(callWork.stepBudget, (1u << 20) + 64 * (ShaderText(calls, "  o.Position = G16(P);").size() + 1));
  EXPECT_NE(error.find(StepsError(callWork.stepBudget)), std::string::npos) << error;
  EXPECT_EQ(callWork.steps, callWork.stepBudget + 1);
  // many passes, each compiling a shader the device takes: refused as the effect's tokens run out
  std::string passes;
  for (int i = 0; i < 40; ++i) passes += " pass { VertexShader = compile vs_2_0 F(); }";
  const std::string many = std::string(kStructs) +
                           "float4 P;\nfloat4x4 M;\nVOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = P;\n"
                           "  for (int j = 0; j < 1000; j++) o.Position = mul(mul(mul(P, M), M), M);\n  return o;\n}\n"
                           "technique T {" + passes + " }\n";
  EXPECT_EQ(Compile(many), "(8,72): error: the effect's shaders need more than " +
                               std::to_string((1u << 20) + 16 * (many.size() + 1)) + " tokens in all");
  EXPECT_LE(platform::testing::LastEffectCompileWork().shaderTokens, platform::testing::LastEffectCompileWork().shaderTokenBudget);
}

// A compile may take a constant and a constant per byte of its text: an
// effect of many techniques of two passes each, each technique with a
// shader of its own that unrolls a loop, compiles within it, far past the
// steps a fixed budget once held; a text that fails at its first token
// lexes no further, whatever follows.
TEST_F(EffectTest, CompileWorkIsInProportionToTheText) {
  for (int techniques : {256, 1024}) {
    SCOPED_TRACE(techniques);
    std::string text = std::string(kStructs) + "float4 P;\nfloat4x4 M;\n";
    for (int t = 0; t < techniques; ++t) {
      const std::string f = "F" + std::to_string(t);
      text += "VOUT " + f + "(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = P;\n"
              "  for (int j = 0; j < 64; j++) o.Position = mul(o.Position, M);\n  return o;\n}\n"
              "technique T" + std::to_string(t) + " {\n  pass A { VertexShader = compile vs_2_0 " + f +
              "(); }\n  pass B { VertexShader = compile vs_2_0 " + f + "(); }\n}\n";
    }
    EXPECT_EQ(Compile(text), "");
    const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
    if (techniques == 1024) EXPECT_GT(work.steps, std::uint64_t{1} << 20);  // past the fixed budget
    EXPECT_LE(work.steps, work.stepBudget / 2);
  }
  const std::string semicolons = "}" + std::string(4u << 20, ';');
  EXPECT_EQ(Compile(semicolons).rfind("(1,1): error: ", 0), 0u);
  EXPECT_LE(platform::testing::LastEffectCompileWork().tokensLexed, 4u);
}

TEST_F(EffectTest, ParametersDeclareAtMostOneBudgetOfValuesInAll) {
  struct Case {
    int arrays;
    const char* declaration;
    const char* extra;
    bool compiles;
  } cases[] = {
      {1, "float4x4 m%d[65535];", "", true},
      {4, "float4x4 m%d[65535];", "", true},
      {4, "float4x4 m%d[65535];", "float4 e[15];", true},  // with P's 4, exactly the budget
      {4, "float4x4 m%d[65535];", "float4 e[15]; bool b;", false},
      {4, "float4x4 m%d[65535];", "float4 e[15]; texture t; string s;", true},  // no values of their own
      {5, "float4x4 m%d[65535];", "", false},
      {400, "float4x4 m%d[65535];", "", false},
      {20000, "float4x4 m%d[65535];", "", false},
      {70000, "float4 v%d[15];", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.arrays << " of " << c.declaration << " " << c.extra);
    std::string decls;
    for (int i = 0; i < c.arrays; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, c.declaration, i);
      decls += std::string(line) + "\n";
    }
    const std::string error = Compile(decls + c.extra + "\n" + ShaderText("", "  o.Position = P;"));
    EXPECT_LE(platform::testing::LastEffectCompileWork().parameterValues, kValues + 65536 * 16);
    if (c.compiles) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("error: the parameters declare more than 4194304 values in all"), std::string::npos) << error;
    }
  }
  EXPECT_EQ(Compile(Repeat("float4x4 m[65535];\n", 1).replace(9, 1, "a") + "float4x4 b[65535];\nfloat4x4 c[65535];\n"
                    "float4x4 d[65535];\nfloat4x4 e[65535];\n" + ShaderText("", "")),
            "(5,10): error: the parameters declare more than 4194304 values in all");
}


TEST_F(EffectTest, WideStructsAndLongNamesAreRefusedAtTheirLimit) {
  // Work the step budget does not count: the members of a struct made from a
  // constant and walked for each read, and names compared in full each time a
  // loop reads them again. A struct of 20,000 members cast in a loop, or a
  // 300,000-character loop counter, took minutes to compile.
  const auto wide = [](int n) {
    std::string members;
    for (int i = 0; i < n; ++i) members += (i ? ", m" : "m") + std::to_string(i);
    return "struct W { float " + members + "; };\n";
  };
  const auto named = [](std::size_t length) {
    const std::string n(length, 'n');
    return "  for (int j = 0; j < 1000; j++) for (int " + n + " = 0; " + n + " < 1000; " + n + "++) { }\n";
  };
  struct Case {
    const char* what;
    std::string before, body, error;
  } cases[] = {
      {"32 members", wide(32), "  o.Position = P * ((W)0).m31;", ""},
      {"33 members", wide(33), "", "(1,168): error: a struct may have at most 32 members"},
      {"casts of 20,000 members in a loop", wide(20000),
       "  float a = 0;\n  for (int j = 0; j < 1000; j++) a += ((W)0).m19999;\n  o.Position = P * a;",
       "(1,168): error: a struct may have at most 32 members"},
      {"a name of 256 characters", "", std::string("  float ") + std::string(256, 'n') + " = 1;\n  o.Position = P;", ""},
      {"a name of 257 characters", "", std::string("  float ") + std::string(257, 'n') + " = 1;", 
       "(6,9): error: a name may have at most 256 characters"},
      {"a long loop counter", "", named(300000), "(6,43): error: a name may have at most 256 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Compile(ShaderText(c.before, c.body)), c.error);
    EXPECT_LE(platform::testing::LastEffectCompileWork().steps, platform::testing::LastEffectCompileWork().stepBudget + 1);
  }
}

// A function of 3,000 parameters called in a loop, each argument a float4
// or an 8-member struct: every call binds 3,000 arguments.
// members: of the struct each argument is (0: float4 arguments).
std::string WideCallText(int members, int calls) {
  const bool structs = members > 0;
  std::string m;
  for (int i = 0; i < members; ++i) m += (i ? ", m" : "m") + std::to_string(i);
  std::string fn = "float4 W(", call = "W(";
  for (int i = 0; i < 3000; ++i) {
    fn += std::string(i ? ", " : "") + (structs ? "S a" : "float4 a") + std::to_string(i);
    call += i ? ", x" : "x";
  }
  fn += structs ? ") { return a0.m0; }\n" : ") { return a0; }\n";
  std::string body = structs ? "  S x = (S)0;\n  float4 y = P;\n" : "  float4 x = P;\n  float4 y = P;\n";
  body += "  for (int j = 0; j < 1000; j++) {\n";
  for (int c = 0; c < calls; ++c) body += "    y = " + call + ");\n";
  body += "  }\n  o.Position = y;";
  return ShaderText("struct S { float4 " + (structs ? m : std::string("m0")) + "; };\n" + fn, body);
}

// Run in a process of its own (below): the allocator there has never been
// handed a large block back, so room taken for each call would be fresh
// pages, each a fault. The calls run until their steps are spent; the
// pages they touch and the allocations made stay within one per 256 steps
// charged (a call binds its arguments in room kept from the call before; a
// struct argument shares the members of the struct it names, charged a
// step for each), for structs of 1 to 24 members (the most whose local
// fits the shader's temporaries beside the others).
TEST_F(EffectTest, DISABLED_WideCallsInAFreshProcess) {
  for (int members : {0, 1, 8, 16, 24}) {
    SCOPED_TRACE(testing::Message() << members << "-member struct arguments (0: float4)");
    const std::string text = WideCallText(members, 4);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const std::size_t allocationsBefore = test_support::AllocationsMade();
    const std::string error = Compile(text);
    const std::size_t allocations = test_support::AllocationsMade() - allocationsBefore;
    getrusage(RUSAGE_SELF, &after);
    const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
    EXPECT_NE(error.find(StepsError(work.stepBudget)), std::string::npos) << error;
    const long faults = after.ru_minflt - before.ru_minflt;
    std::fprintf(stderr, "%zu bytes, %llu steps: %ld faults, %zu allocations\n", text.size(),
                 static_cast<unsigned long long>(work.steps), faults, allocations);
    EXPECT_LT(allocations, 4096 + work.steps / 256);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(static_cast<std::uint64_t>(faults), 4096 + work.steps / 256);
#endif
  }
}

TEST_F(EffectTest, WideCallsTakeNoRoomOfTheirOwnForEachCall) {
  // (glibc's allocator takes blocks past 128 KB from fresh pages for as
  // long as none has been handed back; its threshold held there keeps the
  // child on that road whatever ran before the compile)
  EXPECT_EQ(RunTestInChild("EffectTest.DISABLED_WideCallsInAFreshProcess",
                           {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072"}),
            0);
}

// An argument is charged for what it copies: a struct of eight members
// read for each of 3,000 parameters costs a step per member more than one
// of a single member. Wide calls that fit compile and give their value.
TEST_F(EffectTest, StructArgumentsAreChargedByTheirMembers) {
  const auto text = [](int members) {
    std::string m, fn = "float4 W(", call = "W(";
    for (int i = 0; i < members; ++i) m += (i ? ", m" : "m") + std::to_string(i);
    for (int i = 0; i < 3000; ++i) {
      fn += (i ? ", S a" : "S a") + std::to_string(i);
      call += i ? ", x" : "x";
    }
    return ShaderText("struct S { float4 " + m + "; };\n" + fn + ") { return a2999.m0; }\n",
                      "  S x = (S)0;\n  x.m0 = P;\n  o.Position = " + call + ");");
  };
  ASSERT_EQ(Compile(text(1)), "");
  const std::uint64_t one = platform::testing::LastEffectCompileWork().steps;
  ASSERT_EQ(Compile(text(8)), "");
  const std::uint64_t eight = platform::testing::LastEffectCompileWork().steps;
  EXPECT_GE(eight, one + 3000 * 7);
  std::vector<float> first;
  ASSERT_NO_FATAL_FAILURE(RunFirstPassWithP(&first));
  EXPECT_EQ(first, (std::vector<float>{1, 2, 3, 4}));
}

// Struct values read, copied, handed to calls and returned are each the
// struct they were when read: a copy changed, a returned struct changed,
// a callee changing a copy of its parameter, the same struct handed twice,
// a call's result handed to another call and a matrix handed beside a
// struct leave every other struct as it was. Outputs against sums worked
// out by hand for the position (1, 2, 3, 4) and P = (10, 20, 30, 40).
TEST_F(EffectTest, StructValuesHandedAroundKeepTheirOwnMembers) {
  const std::string text =
      "struct S { float4 a; float4 b; };\n"
      "struct OUT { float4 Position : POSITION; float4 T0 : TEXCOORD0; float4 T1 : TEXCOORD1;"
      " float4 T2 : TEXCOORD2; float4 T3 : TEXCOORD3; float4 T4 : TEXCOORD4; float4 T5 : TEXCOORD5; };\n"
      "float4 P;\nfloat4x4 M;\n"
      "S Make(float4 p) { S r; r.a = p; r.b = p * 2; return r; }\n"
      "float4 Sum(S s) { return s.a + s.b; }\n"
      "float4 Bumped(S s) { S c = s; c.a = c.a + 100; c.b.x = -1; return c.a + c.b; }\n"
      "float4 Twice(S s, S t) { return Sum(s) - t.b; }\n"
      "float4 Through(float4x4 m, S s) { S c = s; c.a = mul(c.a, m); return Sum(c) + Sum(s); }\n"
      "OUT F(float4 p : POSITION) {\n"
      "  OUT o = (OUT)0;\n"
      "  S s; s.a = p; s.b = P;\n"
      "  S t = s;\n"
      "  t.a = float4(5, 6, 7, 8);\n"
      "  S u = Make(p);\n"
      "  u.b = u.b + 1;\n"
      "  S v = Make(P);\n"
      "  float4 bumped = Bumped(s);\n"
      "  o.Position = s.a;\n"
      "  o.T0 = s.b + t.a;\n"
      "  o.T1 = u.a + u.b;\n"
      "  o.T2 = v.b + bumped;\n"
      "  o.T3 = Twice(s, t) + Sum(Make(p));\n"
      "  o.T4 = Through(M, s);\n"
      "  o.T5 = Sum(s) + Sum(t) + Sum(u) + Sum(v);\n"
      "  return o;\n"
      "}\n"
      "technique T { pass { VertexShader = compile vs_2_0 F(); } }\n";
  ASSERT_EQ(Compile(text), "");
  const D3DXVECTOR4 p(10, 20, 30, 40);
  ASSERT_EQ(effect->SetVector("P", &p), D3D_OK);
  D3DXMATRIX m;  // doubles every component
  std::memset(&m, 0, sizeof m);
  m._11 = m._22 = m._33 = m._44 = 2;
  ASSERT_EQ(effect->SetMatrix("M", &m), D3D_OK);
  ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
  ASSERT_EQ(effect->BeginPass(0), D3D_OK);
  const auto out = Run({{1, 2, 3, 4}});
  effect->EndPass();
  effect->End();
  // s = (p, P), t = ((5,6,7,8), P), u = (p, 2p + 1), v = (P, 2P),
  // Bumped(s) = (p + 100) + (-1, 20, 30, 40)
  EXPECT_EQ(out[0], (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(out[5], (std::vector<float>{15, 26, 37, 48}));
  EXPECT_EQ(out[6], (std::vector<float>{4, 7, 10, 13}));
  EXPECT_EQ(out[7], (std::vector<float>{20 + 100, 40 + 122, 60 + 133, 80 + 144}));
  // Twice: (p + P) - P = p; Sum(Make(p)) = 3p
  EXPECT_EQ(out[8], (std::vector<float>{4, 8, 12, 16}));
  // Through: (2p + P) + (p + P)
  EXPECT_EQ(out[9], (std::vector<float>{23, 46, 69, 92}));
  // (p + P) + ((5,6,7,8) + P) + (3p + 1) + 3P
  EXPECT_EQ(out[10], (std::vector<float>{11 + 15 + 4 + 30, 22 + 26 + 7 + 60, 33 + 37 + 10 + 90, 44 + 48 + 13 + 120}));
}

// A callee may not change a struct or matrix parameter in place: the text
// is refused, so the caller's value cannot be changed through it.
TEST_F(EffectTest, ACalleeChangingAStructParameterIsRefused) {
  for (const char* body : {"s.a = 0; return s.a;", "s.a.x += 1; return s.a;", "s.b++; return s.b;",
                           "s = (S)0; return s.a;"}) {
    SCOPED_TRACE(body);
    const std::string text = ShaderText("struct S { float4 a; float4 b; };\nfloat4 G(S s) { " + std::string(body) + " }\n",
                                        "  S x = (S)0;\n  x.a = P;\n  o.Position = G(x) + x.a;");
    EXPECT_NE(Compile(text).find("'s' is changed inside 'G'; pass a copy"), std::string::npos);
  }
}

// The tokens behind the compiler's position are let go between top-level
// declarations, and a function's are read again from its text for the
// shaders made from it, wherever in the text they are made, each statement
// let go once compiled.
TEST_F(EffectTest, TokensBehindThePositionAreLetGo) {
  const std::string filler(1u << 20, ';');
  const std::string fn = "float4 G(float4 v) { return v * 2; }\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"before the effect", filler + ShaderText(fn, "  o.Position = G(P);")},
      {"between the functions and the technique",
       kStructs + ("float4 P;\n" + fn) + filler +
           "VOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = G(P);\n  return o;\n}\n" + filler +
           "technique T { pass { VertexShader = compile vs_2_0 F(); } }\n"},
      {"inside a function", ShaderText("float4 G(float4 v) { " + filler + " return v * 2; }\n", "  o.Position = G(P);")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Compile(c.text), "");
    const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
    EXPECT_GE(work.tokensLexed, filler.size());
    EXPECT_LT(work.tokensHeld, 1000u);
    std::vector<float> first;
    ASSERT_NO_FATAL_FAILURE(RunFirstPassWithP(&first));
    EXPECT_EQ(first, (std::vector<float>{2, 4, 6, 8}));
  }
  // an error in a function, met when its shader is made past the filler,
  // names its own line and column
  EXPECT_EQ(Compile(ShaderText("float4 G(float4 v) {\n  return v * q;\n}\n" + filler, "  o.Position = G(P);")),
            "(2,14): error: unknown name 'q'");
}

// A function's body costs a compile what its statements nest, not its
// length: bodies of n empty statements, of n small ones and of n runs of
// blocks nested 200 deep, the function called twice (its body read twice,
// and scanned for what it assigns), hold a number of tokens that does not
// grow with n, and allocate within a constant and one per byte.
TEST_F(EffectTest, FunctionBodiesAreHeldAsFarAsTheyNest) {
  struct Shape {
    const char* what;
    std::string statement;
    std::vector<int> counts;
    std::vector<float> expected;  // for P = (1, 2, 3, 4)
  } shapes[] = {
      {"empty statements", ";", {1 << 10, 1 << 14, 1 << 18}, {1, 2, 3, 4}},
      {"small statements", " v.x = v.y;", {64, 512, 4096}, {2, 2, 3, 4}},
      {"nested blocks", std::string(200, '{') + " v.x = v.y; " + std::string(200, '}'), {4, 32, 256}, {2, 2, 3, 4}},
  };
  for (const Shape& shape : shapes) {
    for (int n : shape.counts) {
      SCOPED_TRACE(testing::Message() << n << " " << shape.what);
      const std::string text =
          ShaderText("float4 G(float4 v) {" + Repeat(shape.statement, n) + " return v; }\n", "  o.Position = G(G(P));");
      const std::size_t allocationsBefore = test_support::AllocationsMade();
      ASSERT_EQ(Compile(text), "");
      const std::size_t allocations = test_support::AllocationsMade() - allocationsBefore;
      const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
      EXPECT_LT(work.tokensHeld, 1000u);
      EXPECT_LT(allocations, 4096 + text.size());
      std::vector<float> first;
      ASSERT_NO_FATAL_FAILURE(RunFirstPassWithP(&first));
      EXPECT_EQ(first, shape.expected);
    }
  }
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// A function's text is read again for each call, but a long comment, a long
// run of spaces and lines or a long token in it is passed over once: a
// function called a thousand times reads its text about once and a few
// bytes a call, not a thousand times; it compiles as written, and an error
// behind such a reading keeps its line and column.
TEST_F(EffectTest, FunctionsReadAgainPassLongReadingsOnce) {
  const std::string pad(256u << 10, 'x');
  const std::string longName = "v" + std::string(240, '_');
  struct Shape {
    const char* what;
    std::string function;
  } shapes[] = {
      {"a long comment", "float4 G(float4 v) { /*" + pad + "*/ return v + 1; }\n"},
      {"a long line comment", "float4 G(float4 v) { //" + pad + "\n return v + 1; }\n"},
      {"spaces and lines", "float4 G(float4 v) {" + std::string(128u << 10, ' ') + std::string(128u << 10, '\n') +
                               " return v + 1; }\n"},
      {"a long name", "float4 G(float4 " + longName + ") { return " + longName + " + 1; }\n"},
      {"a long number", "float4 G(float4 v) { return v + 1." + std::string(2000, '0') + "; }\n"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const std::string text =
        ShaderText(shape.function, "  float4 a = P;\n  for (int k = 0; k < 1000; k++) { a = G(a); }\n  o.Position = a;");
    ASSERT_EQ(Compile(text), "");
    EXPECT_LT(platform::testing::LastEffectBytesLexed(), 2 * text.size() + (64u << 10));
    std::vector<float> first;
    ASSERT_NO_FATAL_FAILURE(RunFirstPassWithP(&first));
    EXPECT_EQ(first, (std::vector<float>{1001, 1002, 1003, 1004}));
  }
  // an error after a comment of three lines in a function called twice:
  // line 3 of the function, column 4 (the comment's lines are counted)
  const std::string function = "float4 G(float4 v) { /* one\n" + pad + "\ntwo */\n   bad; return v; }\n";
  const std::string text = ShaderText(function, "  o.Position = G(G(P));");
  EXPECT_EQ(Compile(text), "(4,4): error: unknown name 'bad'");
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Values made, handed to calls and returned keep their own contents: a
// struct cast from a constant read member by member (each member converted
// to its own type) and handed to a call, a callee changing its own copy of a
// vector or scalar parameter, structs returned and declared again and again
// in a loop (their room used again), a matrix and array elements handed as
// arguments. Outputs worked out by hand for P = (1, 2, 3, 4), M = 2 I and
// A = {(1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0)}.
TEST_F(EffectTest, ValuesHandedToCallsKeepTheirOwnContents) {
  const std::string before =
      "struct S { float4 a; float b; int c; bool d; };\nfloat4x4 M;\nfloat4 A[3];\n"
      "float4 Spread(S s) { return float4(s.b, s.c, s.d, s.a.x); }\n"
      "float4 H(float4 v) { v = v * 2; v.x = 7; return v; }\n"
      "float K(float k) { k = k + 1; return k; }\n"
      "S Make(float4 p, float k) { S r = (S)0; r.a = p * k; r.b = k; return r; }\n"
      "float4 ByMatrix(float4x4 m, float4 v) { return mul(v, m); }\n"
      "float4 Weighted(float4 a, float4 b, float4 c) { return a + b * 2 + c * 3; }\n";
  struct Case {
    const char* what;
    std::string body;
    std::vector<float> expected;
  } cases[] = {
      {"a cast read member by member", "  S s = (S)2.5;\n  o.Position = float4(s.b, s.c, s.d, s.a.w);", {2.5f, 2, 1, 2.5f}},
      {"a cast handed to a call", "  o.Position = Spread((S)-1.5);", {-1.5f, -1, 1, -1.5f}},
      {"a cast of zero", "  o.Position = Spread((S)0) + P;", {1, 2, 3, 4}},
      {"a callee changing its vector", "  float4 x = P;\n  float4 y = H(x);\n  o.Position = x + y;", {8, 6, 9, 12}},
      {"a callee changing its scalar", "  float c = 5;\n  o.Position = float4(K(c), c, K(2), K(K(0)));", {6, 5, 3, 2}},
      {"structs returned in a loop",
       "  float4 acc = 0;\n  for (int j = 1; j < 4; j++) { S s = Make(P, j); acc = acc + s.a + s.b; }\n"
       "  o.Position = acc;",
       {12, 18, 24, 30}},
      {"struct locals declared in a loop",
       "  float4 acc = 0;\n  for (int j = 0; j < 3; j++) { S u; u.a = P * j; S v = u; v.a = v.a + 1; acc = acc + u.a + v.a; }\n"
       "  o.Position = acc;",
       {9, 15, 21, 27}},
      {"a matrix argument", "  o.Position = ByMatrix(M, P) + ByMatrix(M, ByMatrix(M, P));", {6, 12, 18, 24}},
      {"array elements as arguments", "  o.Position = Weighted(A[0], A[1], A[2]) + Weighted(A[2], A[2], A[0]);", {4, 2, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Compile(ShaderText(before, c.body)), "");
    const D3DXVECTOR4 p(1, 2, 3, 4);
    ASSERT_EQ(effect->SetVector("P", &p), D3D_OK);
    D3DXMATRIX m;
    std::memset(&m, 0, sizeof m);
    m._11 = m._22 = m._33 = m._44 = 2;
    ASSERT_EQ(effect->SetMatrix("M", &m), D3D_OK);
    const D3DXVECTOR4 a[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    ASSERT_EQ(effect->SetVectorArray("A", a, 3), D3D_OK);
    ASSERT_EQ(effect->Begin(nullptr, 0), D3D_OK);
    ASSERT_EQ(effect->BeginPass(0), D3D_OK);
    EXPECT_EQ(Run({{0, 0, 0, 1}})[0], c.expected);
    effect->EndPass();
    effect->End();
  }
}

// Shapes whose values the compiler makes again for each argument or each
// time round a loop, 100 KB to 1 MB of text, each ending in an error after
// its work (so no device shader is made): struct casts handed as arguments
// and struct locals declared in a loop for structs of 1 to 32 members,
// calls returning a struct, matrices and array elements as arguments,
// locals of long names declared in a loop, and structs of no members made
// by the hundred thousand. Run in a process of its own
// (below), as the wide calls are: each allocates within a constant and one
// block per 16 bytes of its text.
std::string CopiedValuesText(int shape, int members) {
  std::string m;
  for (int i = 0; i < members; ++i) m += (i ? ", m" : "m") + std::to_string(i);
  const std::string s = "struct S { float4 " + m + "; };\nfloat4x4 M;\nfloat4 A[4];\n";
  const auto loop = [](const std::string& statement, std::size_t bytes) {
    std::string body = "  float4 y = P;\n  for (int j = 0; j < 1000; j++) {\n";
    while (body.size() < bytes) body += "    " + statement + "\n";
    return body + "  }\n  o.Position = y;\n  bad;";
  };
  const auto wide = [&](const std::string& type, const std::string& ret, const std::string& arg) {
    std::string fn = "float4 W(", call = "W(";
    for (int i = 0; i < 3000; ++i) {
      fn += (i ? ", " : "") + type + " a" + std::to_string(i);
      call += (i ? ", " : "") + arg;
    }
    return ShaderText(s + fn + ") { return " + ret + "; }\n", loop("y = " + call + ");", 100u << 10));
  };
  switch (shape) {
    case 0: return wide("S", "a0.m0", "(S)0");
    case 1: return ShaderText(s, loop("{ S a; }", 200u << 10));
    case 2:
      return ShaderText(s + "S G(float4 v) { S r = (S)0; r.m0 = v; return r; }\n",
                        "  float4 y = P;\n  if (false) {\n" + Repeat("    y = G(y).m0;\n", (200 << 10) / 17) + "  }\n  bad;");
    case 3: return wide("float4x4", "mul(P, a0)", "M");
    case 4: return wide("float4", "a0", "A[3]");
    // a struct of no members takes no room, however many are alive at
    // once: calls returning one as the arguments of an intrinsic (all
    // pushed before their count is checked) and locals of one in one block
    case 6:
      return ShaderText("struct E { };\nE G() { E e; return e; }\n",
                        "  o.Position = dot(" + Repeat("G(), ", (1 << 20) / 5) + "G());");
    case 7: {
      std::string body = "  {\n";
      for (int i = 0; body.size() < (1u << 20); ++i) body += "E a" + std::to_string(i) + ";";
      return ShaderText("struct E { };\n", body + "\n  }\n  bad;");
    }
    default: {
      const std::string n(240, 'n');
      return ShaderText(s, loop("for (int " + n + " = 0; " + n + " < 0; " + n + "++) { }", 1u << 20));
    }
  }
}

TEST_F(EffectTest, DISABLED_CopiedValuesInAFreshProcess) {
  struct Case {
    int shape;
    std::vector<int> members;
  } cases[] = {{0, {1, 8, 16, 32}}, {1, {1, 8, 16, 28}}, {2, {1, 8, 14}}, {3, {1}}, {4, {1}}, {5, {1}}, {6, {0}}, {7, {0}}};
  for (const Case& c : cases) {
    for (int members : c.members) {
      SCOPED_TRACE(testing::Message() << "shape " << c.shape << ", " << members << " members");
      const std::string text = CopiedValuesText(c.shape, members);
      const std::size_t allocationsBefore = test_support::AllocationsMade();
      const std::string error = Compile(text);
      const std::size_t allocations = test_support::AllocationsMade() - allocationsBefore;
      const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
      EXPECT_TRUE(error.find(StepsError(work.stepBudget)) != std::string::npos ||
                  error.find("error: unknown name 'bad'") != std::string::npos ||
                  error.find("error: 'dot' takes 2 arguments") != std::string::npos)
          << error;
      std::fprintf(stderr, "%zu bytes, %llu steps: %zu allocations\n", text.size(),
                   static_cast<unsigned long long>(work.steps), allocations);
      EXPECT_LT(allocations, 4096 + text.size() / 16);
    }
  }
}

TEST_F(EffectTest, CopiedValuesTakeNoRoomOfTheirOwnForEachUse) {
  EXPECT_EQ(RunTestInChild("EffectTest.DISABLED_CopiedValuesInAFreshProcess",
                           {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=131072"}),
            0);
}

// A technique, a list of parameters and a run of qualifiers are let go as
// they are read, as a function's statements are: a megabyte of each holds
// a few hundred tokens at once, and the effect still does what it says.
TEST_F(EffectTest, LongTopLevelConstructsAreLetGoAsRead) {
  const std::string function =
      "float4 G(float4 v) { return v * 2; }\nVOUT F(VIN i) {\n  VOUT o = (VOUT)0;\n  o.Position = G(P);\n  return o;\n}\n";
  std::string list = "float q0";
  for (int i = 1; list.size() < (1u << 20); ++i) list += ", q" + std::to_string(i);
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a technique of states", kStructs + ("float4 P;\n" + function) + "technique T { pass A {\n" +
                                    Repeat("  ZEnable = 1;\n", (1 << 20) / 15) + "  VertexShader = compile vs_2_0 F(); } }\n"},
      {"a technique of passes", kStructs + ("float4 P;\n" + function) + "technique T {\n  pass A { VertexShader = compile vs_2_0 F(); }\n" +
                                    Repeat("  pass { }\n", (1 << 20) / 11) + "}\n"},
      {"a list of parameters", list + ";\n" + ShaderText(function.substr(0, function.find("VOUT F")), "  o.Position = G(P);")},
      {"a run of qualifiers", Repeat("static ", (1 << 20) / 7) + "float4 Q;\n" + ShaderText("", "  o.Position = P * 2;")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Compile(c.text), "");
    const platform::testing::EffectCompileWork work = platform::testing::LastEffectCompileWork();
    EXPECT_GE(work.tokensLexed, 90000u);
    EXPECT_LT(work.tokensHeld, 1000u);
    std::vector<float> first;
    ASSERT_NO_FATAL_FAILURE(RunFirstPassWithP(&first));
    EXPECT_EQ(first, (std::vector<float>{2, 4, 6, 8}));
  }
}

}  // namespace
}  // namespace d3d9_test
