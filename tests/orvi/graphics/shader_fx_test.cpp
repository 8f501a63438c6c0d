// Generated effects: the feature word, the parameter mask and the text;
// every combination compiled and its vertex shader run against a plain C++
// reading of the generated formulas; triangles drawn through effects against
// the same triangles drawn pre-transformed; OrviShaderFx's list and log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "graphics_fixture.h"
#include "orvi/core/memory.h"
#include "orvi/graphics/shader_fx.h"
#include "orvi/graphics/shader_fx_text.h"

namespace orvi_gfx_test {
namespace {

using orvi::effect_text::ComposeText;
using orvi::effect_text::NormalizeFeatures;

// Normalises the raw feature word, then composes its text into a block of kTextBlockSize. The
// result is the block up to its first NUL. The mask is written only when a pointer is given, and
// it stays 0 if ComposeText leaves it unset. A composition failure is recorded as a test failure
// rather than thrown.
std::string Compose(std::uint32_t features, std::uint32_t influences, std::uint32_t palette,
                    std::uint32_t* mask = nullptr) {
  // The vector is zero-filled, so block.data() always reads as a NUL-terminated string, even
  // before ComposeText writes anything.
  std::vector<char> block(orvi::effect_text::kTextBlockSize);
  std::uint32_t n = NormalizeFeatures(features, influences, palette);
  std::uint32_t m = 0;
  EXPECT_TRUE(ComposeText(n, influences, palette, block.data(), block.size(), &m));
  if (mask) *mask = m;
  return block.data();
}

// True when the text contains the given string as a whole line. The line may be indented by tabs,
// because only the character just before the match is checked, and that character must be a
// newline or a tab. For example, "\tvLightColor = MaterialDiffuse;\n" matches. Indentation by
// spaces, or trailing text after the line, does not match.
bool HasLine(const std::string& text, const std::string& line) {
  std::size_t at = 0;
  while ((at = text.find(line, at)) != std::string::npos) {
    bool startOk = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\t';
    bool endOk = at + line.size() == text.size() || text[at + line.size()] == '\n';
    if (startOk && endOk) return true;
    // Moves on by one character rather than by the length of the match, so every later occurrence
    // is tried, even an overlapping one.
    ++at;
  }
  return false;
}

// Each row gives the raw inputs, the expected normalised word and the mask that composition
// reports. The mask is taken through Compose, which normalises the raw word itself, so both checks
// start from the same raw input. Skin survives only when influences and palette are both non-zero.
// Bits above the low sixteen pass through unchanged, as 0xFFFF0000 becoming 0xFFFF0209 shows.
TEST(EffectFeatures, NormalisationKeepsOneChoicePerGroupAndReportsTheMask) {
  struct Case {
    std::uint32_t features, influences, palette;
    std::uint32_t normalised, mask;
  } cases[] = {
      {0, 0, 0, 0x209, 0x8E1},
      {0x4, 0, 8, 0x209, 0x8E1},     // skin without influences: plain
      {0x4, 2, 0, 0x209, 0x8E1},     // skin without a palette: plain
      {0x4, 2, 8, 0x20C, 0x8E9},     // skin
      {0x5, 2, 8, 0x209, 0x8E1},     // plain beats skin
      {0x6, 2, 8, 0x20A, 0x9E1},     // morph beats skin
      {0x3, 0, 0, 0x209, 0x8E1},     // plain beats morph
      {0x2, 0, 0, 0x20A, 0x9E1},     // morph
      {0x10, 0, 0, 0x211, 0x8F1},    // one light
      {0x80, 0, 0, 0x281, 0x8F1},    // four lights
      {0x18, 0, 0, 0x209, 0x8E1},    // no lights beats lights
      {0x60, 0, 0, 0x221, 0x8F1},    // the first light count wins
      {0x480, 0, 0, 0x409, 0x8F1},   // toon turns the lights off yet asks for them
      {0x1800, 0, 0, 0x809, 0x8E5},  // reflection beats screen
      {0x1000, 0, 0, 0x1009, 0x8E5},
      {0x1200, 0, 0, 0x209, 0x8E1},  // plain beats screen
      {0xC00, 0, 0, 0x409, 0x8F1},   // toon beats reflection
      {0xFFFF0000u, 0, 0, 0xFFFF0209u, 0x8E1},  // other bits stay and change nothing
  };
  // The trace prints the raw feature word, so a failing row can be identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features);
    std::uint32_t n = NormalizeFeatures(c.features, c.influences, c.palette);
    EXPECT_EQ(n, c.normalised);
    std::uint32_t mask = 0;
    Compose(c.features, c.influences, c.palette, &mask);
    EXPECT_EQ(mask, c.mask);
  }
}

// Checks that the text's declarations and statements follow the normalised choices. rfind with
// position 0 can only match at the very start, so the first check requires the plain text to begin
// with exactly the base eight declarations.
TEST(EffectText, DeclarationsFollowTheChoices) {
  std::string plain = Compose(0, 0, 0);
  EXPECT_EQ(plain.rfind("//-------------------------------------------------------------\n// VARIABLE\n"
                        "//-------------------------------------------------------------\n"
                        "float4x4 mTransform;\nfloat VertexExtrusion;\nfloat FogParameter[2];\n"
                        "float4 FogTransform;\nfloat SlideTextureU;\nfloat SlideTextureV;\n"
                        "float4 MaterialDiffuse;\nfloat4 MaterialAmbient;\n\n",
                        0),
            0u);
  EXPECT_EQ(plain.find("ComputeLight"), std::string::npos);
  EXPECT_EQ(plain.find("mWorldView"), std::string::npos);
  EXPECT_TRUE(HasLine(plain, "vLightColor = MaterialDiffuse;"));
  EXPECT_TRUE(HasLine(plain, "Output.TexUV1.xy = Input.TexUV.xy + float2(SlideTextureU,SlideTextureV);"));

  // Morph together with skin but without influences normalises to morph. 0x20 asks for two lights,
  // as the lines for lights 0 and 1 and the absence of light 2 below require. 0x800 asks for
  // reflection. The declaration block must therefore run: base declarations, MorphWeight, the
  // light block, then mWorldView.
  std::string lit = Compose(0x6 | 0x20 | 0x800, 0, 0);
  EXPECT_NE(lit.find("float4x4 mTransform;\nfloat VertexExtrusion;\nfloat FogParameter[2];\nfloat4 FogTransform;\n"
                     "float SlideTextureU;\nfloat SlideTextureV;\nfloat4 MaterialDiffuse;\nfloat4 MaterialAmbient;\n"
                     "float MorphWeight;\nfloat4 LightAmbient;\nfloat4 LightSpecular;\nbool LightIsUse[4];\n"
                     "bool LightIsDirectional[4];\nfloat LightAttenuation[4];\nfloat4 LightParameter[4];\n"
                     "float4 LightColor[4];\nfloat4x4 mWorldView;\n\n"),
            std::string::npos);
  for (const char* line : {"vLightColor += ComputeLight( 0, vNormWorld, vPosLocal );",
                           "vLightColor += ComputeLight( 1, vNormWorld, vPosLocal );",
                           "vLightColor = max(vLightColor, LightAmbient);",
                           "vLightColor = min(vLightColor * MaterialDiffuse, float4(1,1,1,1));",
                           "float4 vLgt = pos - LightParameter[no];", "vLgt = normalize( vLgt );",
                           "Pow = -dot( vLgt, norm );", "Pow = -dot( LightParameter[no], norm );",
                           "Color = max( float4(0,0,0,1), LightColor[no] * Pow );",
                           "vPosLocal = Input.Position - ((Input.Position - Input.TPosition) * MorphWeight);",
                           "Output.TexUV1.xy = (reflect( normalize( -vEyeReflect ), vNormReflect ) * 0.5) + 0.5;",
                           "float FogZ = mul( vPosLocal, FogTransform );",
                           "Output.Fog = max( 0, min( 1, FogZ * FogParameter[0] + FogParameter[1] ) );",
                           "Output.Color = vLightColor;", "Output.Color.a = MaterialDiffuse.a;"})
    EXPECT_TRUE(HasLine(lit, line)) << line;
  // With two lights, no statement for a third light may be generated.
  EXPECT_EQ(lit.find("ComputeLight( 2,"), std::string::npos);

  // Toon with four lights generates no ComputeLight at all. It declares LightParameter alone after
  // the base block and uses only light 0's entry for the toon coordinate.
  std::string toon = Compose(0x80 | 0x400, 0, 0);
  EXPECT_EQ(toon.find("ComputeLight"), std::string::npos);
  EXPECT_NE(toon.find("float4 MaterialAmbient;\nfloat4 LightParameter[4];\n\n"), std::string::npos);
  EXPECT_EQ(toon.find("LightColor["), std::string::npos);
  EXPECT_TRUE(HasLine(toon, "float fPowToon = dot( LightParameter[0], vNormWorld );"));
  EXPECT_TRUE(HasLine(toon, "Output.TexUV1 = (fPowToon * 0.5) + 0.5;"));

  // Skin with three influences and a palette of 26 declares mBoneMatrixArray[26]. The third
  // influence is weighted by LastWeight rather than BlendWeights.z. Screen coordinates (0x1000)
  // bring in mWorldView for the view-space normal.
  std::string skin = Compose(0x4 | 0x1000, 3, 26);
  EXPECT_NE(skin.find("float4 MaterialAmbient;\nfloat4x4 mBoneMatrixArray[26];\nfloat4x4 mWorldView;\n\n"),
            std::string::npos);
  for (const char* line : {"int4 IndexVector = D3DCOLORtoUBYTE4( Input.BlendIndices );",
                           "vPosLocal += mul( Input.Position, mBoneMatrixArray[IndexVector.x]) * Input.BlendWeights.x;",
                           "vPosLocal += mul( Input.Position, mBoneMatrixArray[IndexVector.y]) * Input.BlendWeights.y;",
                           "vPosLocal += mul( Input.Position, mBoneMatrixArray[IndexVector.z]) * LastWeight;",
                           "vPosLocal += (float4( vNormWorld.xyz, 0.0) * VertexExtrusion);",
                           "vPosProj = mul( float4( vPosLocal.xyz, 1.0), mTransform );",
                           "float u = (((vPosProj.x * w) *  0.5f) + 0.5);",
                           "float v = (((vPosProj.y * w) * -0.5f) + 0.5);",
                           "Output.TexUV0.x = u + vNormView.x * SlideTextureU;"})
    EXPECT_TRUE(HasLine(skin, line)) << line;
  // Entry point, compile target and the names that must never be declared are the same for every
  // choice above.
  for (const std::string& t : {plain, lit, toon, skin}) {
    EXPECT_NE(t.find("VS_OUTPUT VertexShader_00( const VS_INPUT Input )"), std::string::npos);
    EXPECT_NE(t.find("VertexShader = compile vs_2_0 VertexShader_00();"), std::string::npos);
    EXPECT_EQ(t.find(" mWorld;"), std::string::npos);
    EXPECT_EQ(t.find("BoneWeightCount"), std::string::npos);
  }
}

// Composes a large text (skin with four influences and a palette of 50, four lights, reflection)
// and measures what it needs: its length plus the terminator. A block one byte short must fail.
// The sentinel 0x12345678 then shows that the mask is left unwritten. A block of exactly that size
// must succeed.
TEST(EffectText, ABlockTooSmallFailsCleanly) {
  std::uint32_t n = NormalizeFeatures(0x4 | 0x80 | 0x800, 4, 50);
  std::vector<char> block(orvi::effect_text::kTextBlockSize);
  std::uint32_t mask = 0;
  ASSERT_TRUE(ComposeText(n, 4, 50, block.data(), block.size(), &mask));
  std::size_t need = std::strlen(block.data()) + 1;
  std::uint32_t untouched = 0x12345678;
  EXPECT_FALSE(ComposeText(n, 4, 50, block.data(), need - 1, &untouched));
  EXPECT_EQ(untouched, 0x12345678u);
  EXPECT_TRUE(ComposeText(n, 4, 50, block.data(), need, &untouched));
}

// ---- running the generated shaders -------------------------------------------------------------------
struct V4 {
  // Components default to zero. Reference relies on this when it accumulates light colour and
  // skinned positions from a default V4.
  float x = 0, y = 0, z = 0, w = 0;
};
V4 Add(V4 a, V4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
V4 Sub(V4 a, V4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
V4 Scale(V4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
V4 Mul4(V4 a, V4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
float Dot3(V4 a, V4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Dot4(V4 a, V4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
V4 Max(V4 a, V4 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)}; }
V4 Min(V4 a, V4 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)}; }
// row vector times matrix, with the given number of the vector's components
V4 Transform(V4 v, const D3DXMATRIX& m, int n) {
  float c[4] = {v.x, v.y, v.z, v.w};
  float r[4] = {0, 0, 0, 0};
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < n; ++i) r[j] += c[i] * m.m[i][j];
  return {r[0], r[1], r[2], r[3]};
}

// Fixed parameter values shared by the effect (through Apply) and by Reference, so both compute
// from the same inputs. Light 2 is switched off. Lights 0 and 2 are directional, and lights 1 and
// 3 are positional, with lightParam giving their positions.
struct Scene {
  D3DXMATRIX transform, worldView;
  D3DXMATRIX bones[8];
  float extrusion = 0.05f, fog[2] = {0.5f, 0.25f};
  V4 fogTransform{0.1f, 0.2f, 0.3f, 0.4f};
  float slideU = 0.125f, slideV = -0.25f;
  V4 diffuse{0.9f, 0.8f, 0.7f, 0.6f}, ambient{0.2f, 0.2f, 0.2f, 1};
  float morph = 0.25f;
  V4 lightAmbient{0.1f, 0.15f, 0.2f, 0.0f};
  BOOL use[4] = {TRUE, TRUE, FALSE, TRUE}, directional[4] = {TRUE, FALSE, TRUE, FALSE};
  float attenuation[4] = {1, 1, 1, 1};
  V4 lightParam[4] = {{0.0f, 0.0f, 1.0f, 0.0f}, {0.5f, -2.0f, -3.0f, 0.0f}, {1, 0, 0, 0}, {-0.6f, 0.0f, -0.8f, 0}};
  V4 lightColor[4] = {{0.8f, 0.7f, 0.6f, 1}, {0.5f, 0.9f, 0.3f, 1}, {1, 1, 1, 1}, {0.3f, 0.3f, 0.9f, 1}};

  // With row vectors, world = rot * move rotates first and then translates. transform carries a
  // local position all the way to clip space.
  Scene() {
    D3DXMATRIX world, view, proj, rot, move;
    D3DXMatrixRotationY(&rot, 0.3f);
    D3DXMatrixTranslation(&move, 0.2f, -0.1f, 0.3f);
    world = rot * move;
    D3DXVECTOR3 eye(0, 0, -4), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&proj, 0.9f, 4.0f / 3.0f, 0.5f, 20.0f);
    worldView = world * view;
    transform = worldView * proj;
    // Bone i rotates by 0.1·i radians about Z, then moves by (0.05·i, 0.02·i, 0). Bone 0 is the
    // identity, and bone 3, for example, turns 0.3 rad and moves by (0.15, 0.06, 0).
    for (int i = 0; i < 8; ++i) {
      D3DXMATRIX r, t;
      D3DXMatrixRotationZ(&r, 0.1f * static_cast<float>(i));
      D3DXMatrixTranslation(&t, 0.05f * static_cast<float>(i), 0.02f * static_cast<float>(i), 0);
      bones[i] = r * t;
    }
  }

  // Sets every parameter the mask calls for. The base ones are always set and must succeed. A
  // failed ASSERT here returns from Apply only, so the calling test carries on and reports the
  // failure.
  void Apply(CShaderFx* fx, std::uint32_t mask) const {
    ASSERT_EQ(OrviShaderFx::SetMatrix(fx, "mTransform", &transform), D3D_OK);
    ASSERT_EQ(OrviShaderFx::SetFloat(fx, "VertexExtrusion", extrusion), D3D_OK);
    ASSERT_EQ(OrviShaderFx::SetFloatArray(fx, "FogParameter", fog, 2), D3D_OK);
    D3DXVECTOR4 ft(fogTransform.x, fogTransform.y, fogTransform.z, fogTransform.w);
    ASSERT_EQ(OrviShaderFx::SetVector(fx, "FogTransform", &ft), D3D_OK);
    ASSERT_EQ(OrviShaderFx::SetFloat(fx, "SlideTextureU", slideU), D3D_OK);
    ASSERT_EQ(OrviShaderFx::SetFloat(fx, "SlideTextureV", slideV), D3D_OK);
    D3DXVECTOR4 d(diffuse.x, diffuse.y, diffuse.z, diffuse.w), a(ambient.x, ambient.y, ambient.z, ambient.w);
    ASSERT_EQ(OrviShaderFx::SetVector(fx, "MaterialDiffuse", &d), D3D_OK);
    ASSERT_EQ(OrviShaderFx::SetVector(fx, "MaterialAmbient", &a), D3D_OK);
    if (mask & kEffectParamMorph) { ASSERT_EQ(OrviShaderFx::SetFloat(fx, "MorphWeight", morph), D3D_OK); }
    // Eight matrices, matching the palette of 8 that the tests pass to Create. Every bone index
    // used by Vertex and Compare lies between 0 and 7.
    if (mask & kEffectParamBones) { ASSERT_EQ(OrviShaderFx::SetMatrixArray(fx, "mBoneMatrixArray", bones, 8), D3D_OK); }
    if (mask & kEffectParamWorldView) { ASSERT_EQ(OrviShaderFx::SetMatrix(fx, "mWorldView", &worldView), D3D_OK); }
    // Only LightParameter must succeed, because toon declares it alone. The other light parameters
    // are set with their results ignored.
    if (mask & kEffectParamLights) {
      // what a mesh sets, whether the effect declares it or not (toon)
      D3DXVECTOR4 la(lightAmbient.x, lightAmbient.y, lightAmbient.z, lightAmbient.w), ls(1, 1, 1, 1);
      OrviShaderFx::SetVector(fx, "LightAmbient", &la);
      OrviShaderFx::SetVector(fx, "LightSpecular", &ls);
      OrviShaderFx::SetBoolArray(fx, "LightIsUse", use, 4);
      OrviShaderFx::SetBoolArray(fx, "LightIsDirectional", directional, 4);
      OrviShaderFx::SetFloatArray(fx, "LightAttenuation", attenuation, 4);
      D3DXVECTOR4 lp[4], lc[4];
      for (int i = 0; i < 4; ++i) {
        lp[i] = D3DXVECTOR4(lightParam[i].x, lightParam[i].y, lightParam[i].z, lightParam[i].w);
        lc[i] = D3DXVECTOR4(lightColor[i].x, lightColor[i].y, lightColor[i].z, lightColor[i].w);
      }
      ASSERT_EQ(OrviShaderFx::SetVectorArray(fx, "LightParameter", lp, 4), D3D_OK);
      OrviShaderFx::SetVectorArray(fx, "LightColor", lc, 4);
    }
  }
};

// Default vertex inputs. With three influences the bones are 3, 5 and 1, weighted 0.5, 0.3 and 1 −
// 0.5 − 0.3 = 0.2. With four influences, bone 6 gets 1 − 0.5 − 0.3 − 0.15 = 0.05. The stored
// fourth weight is never read.
struct Vertex {
  V4 pos{0.3f, -0.4f, 0.2f, 1}, normal{0.267f, 0.535f, -0.802f, 0}, tpos{-0.2f, 0.5f, 0.1f, 1},
      tnormal{0, 0, -1, 0}, weights{0.5f, 0.3f, 0.15f, 0}, color{1, 1, 1, 1};
  std::uint8_t indices[4] = {3, 5, 1, 6};
  float u = 0.25f, v = 0.75f;
};

// Holds the vertex shader outputs that Run reads back and Reference predicts.
struct Out {
  V4 pos, color, t0, t1;
  float fog = 0;
};

// The generated formulas, read plainly.
Out Reference(std::uint32_t f, std::uint32_t influences, const Scene& s, const Vertex& in) {
  // local and the accumulated colour start at zero, from V4's defaults.
  Out o;
  V4 local, normal = in.normal;
  const bool toon = f & kEffectCoordToon, reflection = f & kEffectCoordReflection, screen = f & kEffectCoordScreen;
  if (f & kEffectInputSkin) {
    // Influences above four are capped at four. Normalisation drops skin when influences is zero,
    // so n is from 1 to 4 here.
    int n = static_cast<int>(std::min<std::uint32_t>(influences, 4));
    const float w[4] = {in.weights.x, in.weights.y, in.weights.z, in.weights.w};
    V4 nrm{0, 0, 0, 0};
    float last = 1;
    for (int b = 0; b < n; ++b) {
      const D3DXMATRIX& m = s.bones[in.indices[b]];
      // A single influence takes weight 1 whatever weights.x holds. Otherwise each bone but the
      // last uses its own weight, and the last takes 1 minus their sum. For example, with two
      // influences, bone 3 gets 0.5 and bone 5 gets 1 − 0.5 = 0.5.
      float weight = n == 1 ? 1.0f : (b + 1 < n ? w[b] : last);
      local = Add(local, Scale(Transform(in.pos, m, 4), weight));
      // Normals use three components, so bone translation does not move them. The blended normal
      // is not renormalised.
      nrm = Add(nrm, Scale(Transform(in.normal, m, 3), weight));
      if (b + 1 < n) last -= w[b];
    }
    normal = {nrm.x, nrm.y, nrm.z, 0};
    local = Add(local, Scale(normal, s.extrusion));
    // The position is rebuilt with w = 1 before projection, matching float4(vPosLocal.xyz, 1.0) in
    // the generated text.
    o.pos = Transform({local.x, local.y, local.z, 1}, s.transform, 4);
  } else {
    local = in.pos;
    if (f & kEffectInputMorph) {
      // Moves the position toward the target by the morph weight. With morph 0.25, pos.x 0.3 and
      // tpos.x −0.2, the result is 0.3 − 0.5·0.25 = 0.175. The normal is blended the same way and
      // is not renormalised.
      local = Sub(in.pos, Scale(Sub(in.pos, in.tpos), s.morph));
      normal = Sub(in.normal, Scale(Sub(in.normal, in.tnormal), s.morph));
    }
    local = Add(local, Scale({normal.x, normal.y, normal.z, 0}, s.extrusion));
    o.pos = Transform(local, s.transform, 4);
  }
  // Fog is the local position (after extrusion) dotted with FogTransform, then scaled, offset and
  // clamped to [0, 1].
  o.fog = std::clamp(Dot4(local, s.fogTransform) * s.fog[0] + s.fog[1], 0.0f, 1.0f);
  // The first light bit in the order Light1 to Light4 decides the count. No light bit, including
  // the "no lights" choice, means the diffuse colour is used directly.
  int lights = (f & kEffectLight1) ? 1 : (f & kEffectLight2) ? 2 : (f & kEffectLight3) ? 3 : (f & kEffectLight4) ? 4 : 0;
  V4 color;
  if (lights == 0) {
    color = s.diffuse;
  } else {
    for (int k = 0; k < lights; ++k) {
      // Lights switched off add nothing. With Scene's settings, a four-light effect therefore sums
      // only lights 0, 1 and 3.
      if (!s.use[k]) continue;
      float pw;
      // For a directional light, lightParam is the direction. Light 0's (0, 0, 1) against the
      // default normal, whose z is −0.802, gives a power of 0.802.
      if (s.directional[k]) {
        pw = -Dot3(s.lightParam[k], normal);
      } else {
        // For a positional light, the vector runs from the light's position to the vertex and is
        // normalised before the dot product.
        V4 l = Sub(local, s.lightParam[k]);
        l = Scale(l, 1.0f / std::sqrt(Dot4(l, l)));  // all four components, w included
        pw = -Dot3(l, normal);
      }
      // Each light's negative colour channels are floored at 0, and its alpha at 1. The alpha is
      // replaced at the end anyway.
      color = Add(color, Max({0, 0, 0, 1}, Scale(s.lightColor[k], pw)));
    }
    // Light is floored at the ambient colour, multiplied by the material diffuse, and capped at 1
    // per channel.
    color = Max(color, s.lightAmbient);
    color = Min(Mul4(color, s.diffuse), {1, 1, 1, 1});
  }
  // Alpha is always the material's, matching Output.Color.a = MaterialDiffuse.a.
  color.w = s.diffuse.w;
  o.color = color;
  V4 uv{in.u + s.slideU, in.v + s.slideV, 0, 0};
  // Screen coordinates come from the projected position mapped to [0, 1], with y flipped, plus the
  // view-space normal times the slide values. In this case t1 stays all zero.
  if (screen) {
    V4 nv = Transform(in.normal, s.worldView, 3);
    float w = 1.0f / o.pos.w;
    o.t0 = {o.pos.x * w * 0.5f + 0.5f + nv.x * s.slideU, o.pos.y * w * -0.5f + 0.5f + nv.y * s.slideV, 0, 0};
  } else {
    o.t0 = uv;
    // The toon coordinate fills three components, and the test compares all three.
    if (toon) {
      float p = Dot3(s.lightParam[0], normal) * 0.5f + 0.5f;
      o.t1 = {p, p, p, 0};
    } else if (reflection) {
      V4 eye = Transform(local, s.worldView, 4);
      V4 nr = Transform(normal, s.worldView, 3);
      V4 i = Scale(eye, -1.0f / std::sqrt(Dot4(eye, eye)));
      float d = Dot3(i, nr);
      o.t1 = {(i.x - 2 * d * nr.x) * 0.5f + 0.5f, (i.y - 2 * d * nr.y) * 0.5f + 0.5f, 0, 0};
    } else {
      o.t1 = uv;
    }
  }
  return o;
}

class ShaderFxTest : public GraphicsTest {
 protected:
  // Every effect is destroyed before the base class tears down, so no effect outlives the device.
  void TearDown() override {
    OrviShaderFx::DestroyAll();
    GraphicsTest::TearDown();
  }

  // Runs the effect's vertex shader on the vertex as the device would.
  Out Run(const Vertex& v) {
    // Sixteen input registers, zero-filled, so registers the declaration does not use read as
    // zero.
    float in[16][4] = {};
    auto put = [&](int reg, V4 x) { in[reg][0] = x.x, in[reg][1] = x.y, in[reg][2] = x.z, in[reg][3] = x.w; };
    // registers in declaration order: Position, Normal, [TPosition, TNormal | BlendWeights, BlendIndices], Color, TexUV
    put(0, v.pos);
    put(1, v.normal);
    int next = 2;
    if (morph_) put(next++, v.tpos), put(next++, v.tnormal);
    if (skin_) {
      put(next++, v.weights);
      // a colour element: (R, G, B, A) from the bytes B, G, R, A
      put(next++, {v.indices[2] / 255.0f, v.indices[1] / 255.0f, v.indices[0] / 255.0f, v.indices[3] / 255.0f});
    }
    put(next++, v.color);
    put(next++, {v.u, v.v, 0, 1});
    // Output registers as this runner lays them out: position 0, fog 1, colour 3, texture
    // coordinates 5 and 6.
    float out[13][4] = {};
    EXPECT_TRUE(platform::testing::RunD3D9VertexShader(Device(), in, out));
    Out o;
    o.pos = {out[0][0], out[0][1], out[0][2], out[0][3]};
    o.fog = out[1][0];
    o.color = {out[3][0], out[3][1], out[3][2], out[3][3]};
    o.t0 = {out[5][0], out[5][1], 0, 0};
    o.t1 = {out[6][0], out[6][1], out[6][2], 0};
    return o;
  }
  // Set these before Run, because they decide which registers the morph and skin inputs occupy.
  bool morph_ = false, skin_ = false;
};

// The tolerance is relative above 1 and absolute below it. For an expected value of 10 it is 2e-4,
// and for 0.3 it is 2e-5.
void ExpectNear(V4 a, V4 b, int n, const char* what) {
  const float* pa = &a.x;
  const float* pb = &b.x;
  for (int i = 0; i < n; ++i) EXPECT_NEAR(pa[i], pb[i], 2e-5f * std::max(1.0f, std::fabs(pb[i]))) << what << "[" << i << "]";
}

// Covers 6 inputs × 5 light choices × 4 coordinate choices, which is 120 effects. Each is created
// with a palette of 8, run on one vertex and compared with Reference using the normalised word.
TEST_F(ShaderFxTest, EveryCombinationCompilesAndComputesTheFormulas) {
  struct Input {
    std::uint32_t bit, influences;
  } inputs[] = {{0x1, 0}, {0x2, 0}, {0x4, 1}, {0x4, 2}, {0x4, 3}, {0x4, 4}};
  const std::uint32_t lights[] = {0x8, 0x10, 0x20, 0x40, 0x80};
  const std::uint32_t coords[] = {0x200, 0x400, 0x800, 0x1000};
  Scene scene;
  Vertex vertex;
  for (const Input& in : inputs)
    for (std::uint32_t light : lights)
      for (std::uint32_t coord : coords) {
        std::uint32_t word = in.bit | light | coord;
        SCOPED_TRACE(::testing::Message() << "features 0x" << std::hex << word << " influences " << in.influences);
        std::uint32_t mask = 0;
        CShaderFx* fx = OrviShaderFx::Create(word, in.influences, 8, &mask);
        ASSERT_NE(fx, nullptr);
        std::uint32_t f = NormalizeFeatures(word, in.influences, 8);
        // The normalised word, not the raw one, decides the register layout, since skin may have
        // fallen back to another input.
        morph_ = f & kEffectInputMorph;
        skin_ = f & kEffectInputSkin;
        std::uint32_t passes = 0;
        ASSERT_TRUE(OrviShaderFx::Begin(fx, &passes));
        EXPECT_EQ(passes, 1u);
        OrviShaderFx::BeginPass(fx, 0);
        scene.Apply(fx, mask);
        // Parameters reach the shader only once committed, as the test of uncommitted changes
        // below shows.
        OrviShaderFx::CommitChanges(fx);
        Out got = Run(vertex);
        Out want = Reference(f, in.influences, scene, vertex);
        ExpectNear(got.pos, want.pos, 4, "position");
        ExpectNear(got.color, want.color, 4, "colour");
        ExpectNear(got.t0, want.t0, 2, "coordinates 0");
        ExpectNear(got.t1, want.t1, (f & kEffectCoordToon) ? 3 : 2, "coordinates 1");
        EXPECT_NEAR(got.fog, want.fog, 1e-5f);
        OrviShaderFx::EndPass(fx);
        OrviShaderFx::End(fx);
        OrviShaderFx::Release(fx);
      }
  // An empty list shows that each Create was balanced by the Release above.
  EXPECT_EQ(OrviShaderFx::List().GetCount(), 0);
}

// Six influences must give the same mask as four. Reference is then told four, so matching
// positions show the extra two were ignored.
TEST_F(ShaderFxTest, InfluencesBeyondFourAreTakenAsFour) {
  std::uint32_t mask = 0;
  CShaderFx* fx = OrviShaderFx::Create(0x4, 6, 8, &mask);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(mask, 0x8E9u);
  skin_ = true;
  Scene scene;
  Vertex vertex;
  ASSERT_TRUE(OrviShaderFx::Begin(fx, nullptr));
  OrviShaderFx::BeginPass(fx, 0);
  scene.Apply(fx, mask);
  OrviShaderFx::CommitChanges(fx);
  Out got = Run(vertex);
  Out want = Reference(NormalizeFeatures(0x4, 6, 8), 4, scene, vertex);
  ExpectNear(got.pos, want.pos, 4, "position");
  OrviShaderFx::End(fx);
}

TEST_F(ShaderFxTest, UndeclaredParametersFailAndDisturbNothing) {
  std::uint32_t mask = 0;
  // Toon still reports the lights bit in its mask, so Apply sets every light parameter, and most
  // of them are undeclared.
  CShaderFx* fx = OrviShaderFx::Create(0x400, 0, 0, &mask);  // toon declares LightParameter only
  ASSERT_NE(fx, nullptr);
  EXPECT_TRUE(mask & kEffectParamLights);
  ASSERT_TRUE(OrviShaderFx::Begin(fx, nullptr));
  OrviShaderFx::BeginPass(fx, 0);
  Scene scene;
  scene.Apply(fx, mask);
  OrviShaderFx::CommitChanges(fx);
  // The outputs before any bad calls serve as the baseline. Each call below must fail and leave
  // the committed values unchanged.
  Out before = Run(Vertex{});
  BOOL yes[4] = {TRUE, TRUE, TRUE, TRUE};
  float many[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  D3DXVECTOR4 v(9, 9, 9, 9);
  EXPECT_NE(OrviShaderFx::SetInt(fx, "BoneWeightCount", 3), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetVector(fx, "LightAmbient", &v), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetBoolArray(fx, "LightIsUse", yes, 4), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetFloatArray(fx, "LightAttenuation", many, 4), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetVectorArray(fx, "LightColor", &v, 1), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetMatrix(fx, "mWorld", &scene.transform), D3D_OK);
  // wrong kinds and sizes of declared ones
  EXPECT_NE(OrviShaderFx::SetFloatArray(fx, "FogParameter", many, 3), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetMatrix(fx, "MaterialDiffuse", &scene.transform), D3D_OK);
  EXPECT_NE(OrviShaderFx::SetFloat(fx, "mTransform", 1.0f), D3D_OK);
  // Five vectors do not fit the four-element LightParameter array.
  EXPECT_NE(OrviShaderFx::SetVectorArray(fx, "LightParameter", &v, 5), D3D_OK);
  OrviShaderFx::CommitChanges(fx);
  Out after = Run(Vertex{});
  ExpectNear(after.pos, before.pos, 4, "position");
  ExpectNear(after.color, before.color, 4, "colour");
  ExpectNear(after.t1, before.t1, 3, "coordinates 1");
  OrviShaderFx::End(fx);
}

// The plain effect's colour is MaterialDiffuse itself. A set that is not yet committed must leave
// the output unchanged. After the commit the output must be exactly red, alpha included, since
// alpha is the diffuse alpha.
TEST_F(ShaderFxTest, OnlyCommittedParametersAreInForce) {
  std::uint32_t mask = 0;
  CShaderFx* fx = OrviShaderFx::Create(0, 0, 0, &mask);
  ASSERT_NE(fx, nullptr);
  Scene scene;
  ASSERT_TRUE(OrviShaderFx::Begin(fx, nullptr));
  OrviShaderFx::BeginPass(fx, 0);
  scene.Apply(fx, mask);
  OrviShaderFx::CommitChanges(fx);
  Out first = Run(Vertex{});
  D3DXVECTOR4 red(1, 0, 0, 1);
  ASSERT_EQ(OrviShaderFx::SetVector(fx, "MaterialDiffuse", &red), D3D_OK);
  Out uncommitted = Run(Vertex{});
  ExpectNear(uncommitted.color, first.color, 4, "before the commit");
  OrviShaderFx::CommitChanges(fx);
  Out committed = Run(Vertex{});
  ExpectNear(committed.color, {1, 0, 0, 1}, 4, "after the commit");
  OrviShaderFx::EndPass(fx);
  OrviShaderFx::End(fx);
}

// ---- drawing ------------------------------------------------------------------------------------------
struct MeshVertex {
  // Sixty-four bytes, with fields at offsets 0, 12, 24, 36, 40, 52 and 56, which Declaration's
  // offsets must match.
  float x, y, z;
  float nx, ny, nz;
  // Only three weights are stored. The shader derives the last influence's weight from them.
  float tx, ty, tz;     // morph target position (morph) or blend weights (skin)
  D3DCOLOR extra;       // blend indices (skin) or unused
  float tnx, tny, tnz;  // morph target normal
  D3DCOLOR color;
  float u, v;
};

class ShaderFxDrawTest : public ShaderFxTest {
 protected:
  static constexpr D3DCOLOR kClear = 0xFF203040;
  int Width() const override { return 64; }
  int Height() const override { return 48; }

  // Builds the vertex declaration for the normalised features. Morph and skin both use offset 24,
  // since they never occur together. The caller releases the result.
  IDirect3DVertexDeclaration9* Declaration(std::uint32_t f) {
    std::vector<D3DVERTEXELEMENT9> e;
    e.push_back({0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0});
    e.push_back({0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0});
    if (f & kEffectInputMorph) {
      e.push_back({0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 1});
      e.push_back({0, 40, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 1});
    }
    if (f & kEffectInputSkin) {
      e.push_back({0, 24, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0});
      e.push_back({0, 36, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDINDICES, 0});
    }
    e.push_back({0, 52, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0});
    e.push_back({0, 56, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0});
    e.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* d = nullptr;
    EXPECT_EQ(Device()->CreateVertexDeclaration(e.data(), &d), D3D_OK);
    return d;
  }

  // Draws the triangle through the effect, then the same triangle from the
  // reference's outputs as pre-transformed vertices, and returns the
  // largest channel difference between the two frames.
  int Compare(std::uint32_t word, std::uint32_t influences) {
    std::uint32_t f = NormalizeFeatures(word, influences, 8);
    Scene scene;
    // Extrusion is turned off and fog is fixed at 1 (0·z + 1). Only position and colour can affect
    // the frame.
    scene.extrusion = 0.0f;
    scene.fog[0] = 0, scene.fog[1] = 1;
    Vertex verts[3];
    verts[0].pos = {-0.9f, -0.8f, 0.1f, 1}, verts[0].normal = {0, 0, -1, 0};
    verts[1].pos = {0.1f, 0.9f, -0.2f, 1}, verts[1].normal = {0.6f, 0, -0.8f, 0};
    verts[2].pos = {0.95f, -0.6f, 0.3f, 1}, verts[2].normal = {0, 0.6f, -0.8f, 0};
    // Vertex 1's first bone becomes 2 and vertex 2's second bone becomes 7, so the three corners
    // are skinned differently.
    verts[1].indices[0] = 2, verts[2].indices[1] = 7;
    verts[2].weights = {0.2f, 0.7f, 0.05f, 0};
    MeshVertex mesh[3];
    for (int i = 0; i < 3; ++i) {
      const Vertex& v = verts[i];
      MeshVertex& m = mesh[i];
      // Vertex colour is opaque white. Fields not used by the chosen input are zero.
      m = MeshVertex{v.pos.x, v.pos.y, v.pos.z, v.normal.x, v.normal.y, v.normal.z, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFF,
                     v.u, v.v};
      if (f & kEffectInputMorph) m.tx = v.tpos.x, m.ty = v.tpos.y, m.tz = v.tpos.z;
      if (f & kEffectInputSkin) m.tx = v.weights.x, m.ty = v.weights.y, m.tz = v.weights.z;
      // Index 0 goes to the lowest byte, the D3DCOLOR's blue. This is the byte order that Run
      // decodes.
      m.extra = static_cast<D3DCOLOR>(v.indices[0] | (v.indices[1] << 8) | (v.indices[2] << 16) | (v.indices[3] << 24));
      m.tnx = v.tnormal.x, m.tny = v.tnormal.y, m.tnz = v.tnormal.z;
    }
    std::uint32_t mask = 0;
    CShaderFx* fx = OrviShaderFx::Create(word, influences, 8, &mask);
    if (!fx) {
      ADD_FAILURE() << "no effect";
      // 256 is larger than any channel difference (0 to 255), so the caller's limit fails too.
      return 256;
    }
    IDirect3DDevice9* d = Device();
    IDirect3DVertexDeclaration9* decl = Declaration(f);
    // No culling, no depth test, no fixed-function lighting and no blending. Stage 0 passes the
    // interpolated diffuse straight through, and with no texture the coordinates do not affect the
    // frame.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    d->SetTexture(0, nullptr);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    d->BeginScene();
    d->SetVertexDeclaration(decl);
    std::uint32_t passes = 0;
    EXPECT_TRUE(OrviShaderFx::Begin(fx, &passes));
    OrviShaderFx::BeginPass(fx, 0);
    scene.Apply(fx, mask);
    OrviShaderFx::CommitChanges(fx);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, mesh, sizeof(MeshVertex)), D3D_OK);
    OrviShaderFx::EndPass(fx);
    OrviShaderFx::End(fx);
    d->EndScene();
    std::vector<std::uint32_t> effectFrame = Pixels();
    OrviShaderFx::Release(fx);
    decl->Release();

    struct TL {
      float x, y, z, rhw;
      D3DCOLOR c;
    } tl[3];
    D3DVIEWPORT9 vp;
    d->GetViewport(&vp);
    for (int i = 0; i < 3; ++i) {
      Out o = Reference(f, influences, scene, verts[i]);
      float iw = 1.0f / o.pos.w;
      // Maps clip space to the viewport, flipping y. For example, x/w = 0 lands at vp.X + 32 when
      // the width is 64.
      tl[i].x = static_cast<float>(vp.X) + (1.0f + o.pos.x * iw) * static_cast<float>(vp.Width) * 0.5f;
      tl[i].y = static_cast<float>(vp.Y) + (1.0f - o.pos.y * iw) * static_cast<float>(vp.Height) * 0.5f;
      tl[i].z = o.pos.z * iw;
      tl[i].rhw = iw;
      auto byte = [](float v) { return static_cast<D3DCOLOR>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
      // Packs ARGB with each channel clamped and rounded. For example, 0.5 becomes lround(127.5) =
      // 128.
      tl[i].c = (byte(o.color.w) << 24) | (byte(o.color.x) << 16) | (byte(o.color.y) << 8) | byte(o.color.z);
    }
    d->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    d->BeginScene();
    d->SetVertexShader(nullptr);
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tl, sizeof(TL)), D3D_OK);
    d->EndScene();
    std::vector<std::uint32_t> referenceFrame = Pixels();
    int worst = 0, lit = 0;
    for (std::size_t i = 0; i < effectFrame.size(); ++i) {
      // Counts pixels of the reference frame that differ from the low 24 bits of the clear colour.
      if (referenceFrame[i] != (kClear & 0xFFFFFF)) ++lit;
      // Only the three colour bytes are compared. The top byte is skipped.
      for (int shift = 0; shift < 24; shift += 8) {
        int a = static_cast<int>((effectFrame[i] >> shift) & 255), b = static_cast<int>((referenceFrame[i] >> shift) & 255);
        worst = std::max(worst, std::abs(a - b));
      }
    }
    // Requires more than 60 of the 64 × 48 pixels to be covered, so an off-screen triangle cannot
    // pass by matching the clear colour.
    EXPECT_GT(lit, 60) << "the triangle is on the screen";
    return worst;
  }
};

TEST_F(ShaderFxDrawTest, TrianglesThroughEffectsMatchTheReference) {
  struct Input {
    std::uint32_t bit, influences;
  } inputs[] = {{0x1, 0}, {0x2, 0}, {0x4, 1}, {0x4, 2}, {0x4, 3}, {0x4, 4}};
  int worstOfAll = 0;
  for (const Input& in : inputs)
    for (std::uint32_t light : {0x8u, 0x10u, 0x20u, 0x40u, 0x80u})
      for (std::uint32_t coord : {0x200u, 0x400u, 0x800u, 0x1000u}) {
        std::uint32_t word = in.bit | light | coord;
        SCOPED_TRACE(::testing::Message() << "features 0x" << std::hex << word << " influences " << in.influences);
        // Each of the 120 combinations may differ from the pre-transformed draw by at most 1 per
        // channel.
        int worst = Compare(word, in.influences);
        EXPECT_LE(worst, 1);
        worstOfAll = std::max(worstOfAll, worst);
      }
  std::printf("largest channel difference over every combination: %d\n", worstOfAll);
}

TEST_F(ShaderFxDrawTest, AnEffectSurvivesDeviceLossAndReset) {
  std::uint32_t mask = 0;
  // This effect is created before the loss. Compare then makes its own effect on the reset device,
  // and this one must still be listed afterwards.
  CShaderFx* fx = OrviShaderFx::Create(0x10, 0, 0, &mask);
  ASSERT_NE(fx, nullptr);
  platform::testing::LoseD3D9Devices();
  Orvi3D::ResetDevice(true);
  EXPECT_EQ(Device()->TestCooperativeLevel(), D3D_OK);
  EXPECT_LE(Compare(0x10, 0), 1);
  EXPECT_TRUE(OrviShaderFx::List().Contains(fx));
  OrviShaderFx::Release(fx);
}

// ---- the interface ------------------------------------------------------------------------------------
TEST_F(ShaderFxTest, ForwardersDoNothingWithoutAnEffect) {
  // The preset 7 shows that Begin leaves the pass count untouched when there is no effect.
  std::uint32_t passes = 7;
  EXPECT_FALSE(OrviShaderFx::Begin(nullptr, &passes));
  EXPECT_EQ(passes, 7u);
  OrviShaderFx::BeginPass(nullptr, 0);
  OrviShaderFx::CommitChanges(nullptr);
  OrviShaderFx::EndPass(nullptr);
  OrviShaderFx::End(nullptr);
  float f[2] = {1, 2};
  BOOL b[1] = {TRUE};
  D3DXMATRIX m;
  D3DXVECTOR4 v;
  EXPECT_EQ(OrviShaderFx::SetFloat(nullptr, "VertexExtrusion", 1), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetFloatArray(nullptr, "FogParameter", f, 2), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetBoolArray(nullptr, "LightIsUse", b, 1), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetInt(nullptr, "BoneWeightCount", 1), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetMatrix(nullptr, "mTransform", &m), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetMatrixArray(nullptr, "mBoneMatrixArray", &m, 1), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetTexture(nullptr, "TextureStage0", nullptr), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetVector(nullptr, "MaterialDiffuse", &v), E_FAIL);
  EXPECT_EQ(OrviShaderFx::SetVectorArray(nullptr, "LightColor", &v, 1), E_FAIL);
  OrviShaderFx::Release(nullptr);

  // an object whose compile failed holds no effect and does nothing either
  CShaderFx empty;
  // A default-constructed object holds no effect. Every call must fail or do nothing, without
  // touching a device.
  EXPECT_FALSE(empty.Begin(&passes, 0));
  EXPECT_EQ(empty.GetParameterByName("mTransform"), nullptr);
  EXPECT_EQ(empty.GetParameterBySemantic("POSITION"), nullptr);
  EXPECT_EQ(empty.SetFloat("VertexExtrusion", 1), E_FAIL);
  EXPECT_EQ(empty.CommitChanges(), E_FAIL);
  empty.OnLostDevice();
  empty.OnResetDevice();
}

TEST_F(ShaderFxTest, EndLeavesTheDeviceWithoutShaders) {
  CShaderFx* fx = OrviShaderFx::Create(0, 0, 0, nullptr);
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(OrviShaderFx::Begin(fx, nullptr));
  OrviShaderFx::BeginPass(fx, 0);
  IDirect3DVertexShader9* vs = nullptr;
  Device()->GetVertexShader(&vs);
  ASSERT_NE(vs, nullptr);
  vs->Release();
  OrviShaderFx::EndPass(fx);
  // the effect saves nothing (flags 2); begin again without that flag so it
  // would restore the shader it found
  OrviShaderFx::End(fx);
  Device()->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);

  CShaderFx* other = OrviShaderFx::Create(0x10, 0, 0, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(OrviShaderFx::Begin(other, nullptr));
  OrviShaderFx::BeginPass(other, 0);  // a shader is in place when the next Begin saves state
  // And a pixel shader (ps_2_0: def c0, mov oC0, c0), which the effect
  // would put back too.
  const DWORD constantColour[] = {0xFFFF0200u, 0x05000051u, 0xA00F0000u, 0x3F800000u, 0u, 0u, 0x3F800000u,
                                  0x02000001u, 0x800F0800u, 0xA0E40000u, 0x0000FFFFu};
  IDirect3DPixelShader9* pixelShader = nullptr;
  ASSERT_EQ(Device()->CreatePixelShader(constantColour, &pixelShader), D3D_OK);
  Device()->SetPixelShader(pixelShader);
  // This Begin passes flags 0 with both a vertex and a pixel shader in place. After End, both must
  // still be null, so End does not leave behind the shaders it found.
  ASSERT_TRUE(fx->Begin(nullptr, 0));
  fx->BeginPass(0);
  fx->EndPass();
  OrviShaderFx::End(fx);
  Device()->GetVertexShader(&vs);
  EXPECT_EQ(vs, nullptr);
  // Preset to 1 so the check can tell whether GetPixelShader wrote anything. Only a real pointer
  // it returns is released.
  IDirect3DPixelShader9* ps = reinterpret_cast<IDirect3DPixelShader9*>(1);
  Device()->GetPixelShader(&ps);
  EXPECT_EQ(ps, nullptr);
  if (ps && ps != reinterpret_cast<IDirect3DPixelShader9*>(1)) ps->Release();
  Device()->SetPixelShader(nullptr);
  pixelShader->Release();
}

// A generation that does not compile (64 bone matrices do not fit the
// vertex shader's constants; 32 do) leaves no object behind: null, nothing
// listed, the mask untouched.
TEST_F(ShaderFxTest, CreateGivesNullWhenGenerationFails) {
  std::uint32_t mask = 0xDEAD;
  // On failure the mask keeps its sentinel and nothing is added to the list.
  EXPECT_EQ(OrviShaderFx::Create(0x4, 2, 64, &mask), nullptr);
  EXPECT_EQ(mask, 0xDEADu);
  EXPECT_EQ(OrviShaderFx::List().GetCount(), 0);
  CShaderFx* fits = OrviShaderFx::Create(0x4, 2, 32, &mask);
  ASSERT_NE(fits, nullptr);
  // The same request with a palette of 32 succeeds and reports the same mask as any skin effect.
  EXPECT_EQ(mask, 0x8E9u);
  EXPECT_EQ(OrviShaderFx::List().GetCount(), 1);
  OrviShaderFx::Release(fits);
}

TEST_F(ShaderFxTest, CreateAndReleaseKeepTheListAndLog) {
  StartLog();
  std::uint32_t mask = 0;
  CShaderFx* a = OrviShaderFx::Create(0x10, 0, 0, &mask);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(mask, 0x8F1u);
  CShaderFx* b = OrviShaderFx::Create(0, 0, 0, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(OrviShaderFx::List().GetCount(), 2);
  EXPECT_EQ(OrviShaderFx::List().GetTop(), a);
  a->AddRef();
  OrviShaderFx::Release(a);  // two references: stays listed, logs nothing
  EXPECT_TRUE(OrviShaderFx::List().Contains(a));
  OrviShaderFx::Release(a);  // the last one: gone from the list
  EXPECT_EQ(OrviShaderFx::List().GetCount(), 1);
  EXPECT_EQ(OrviShaderFx::List().GetTop(), b);
  char addrA[16], addrB[16];
  // Addresses are cut to 32 bits and written as eight hex digits, the form the log uses.
  std::snprintf(addrA, sizeof addrA, "0x%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(a)));
  std::snprintf(addrB, sizeof addrB, "0x%08X", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(b)));
  // Only three lines are expected. b is still alive when the log is read, and a's Release is
  // logged only when its last reference goes.
  std::vector<std::string> lines = Lines();
  std::vector<std::string> want = {
      "<B><FONT color=\"BLUE\">OrviShaderFx::Create</FONT></B> : [ " + std::string(addrA) +
          " ] : <B><FONT color=\"GREEN\">Complete</FONT></B>",
      "<B><FONT color=\"BLUE\">OrviShaderFx::Create</FONT></B> : [ " + std::string(addrB) +
          " ] : <B><FONT color=\"GREEN\">Complete</FONT></B>",
      "<B><FONT color=\"RED\">OrviShaderFx::Release</FONT></B> : [ " + std::string(addrA) + " ] [Reference 1]",
  };
  EXPECT_EQ(lines, want);
}

TEST_F(ShaderFxTest, DestroyAllDeletesWhateverTheReferences) {
  CShaderFx* a = OrviShaderFx::Create(0, 0, 0, nullptr);
  CShaderFx* b = OrviShaderFx::Create(0x2, 0, 0, nullptr);
  ASSERT_TRUE(a && b);
  // b holds three references, yet DestroyAll must still remove it along with a.
  b->AddRef();
  b->AddRef();
  OrviShaderFx::DestroyAll();
  EXPECT_EQ(OrviShaderFx::List().GetCount(), 0);
  EXPECT_EQ(OrviShaderFx::List().GetTop(), nullptr);
}

TEST_F(ShaderFxTest, LostAndResetReachEveryEffect) {
  // Overrides only the device callbacks, so each one can be counted. Both objects are put straight
  // onto the list without Create.
  struct Counting : CShaderFx {
    void OnLostDevice() override { ++lost; }
    void OnResetDevice() override { ++reset; }
    int lost = 0, reset = 0;
  };
  auto* a = new Counting;
  auto* b = new Counting;
  OrviShaderFx::List().Append(a);
  OrviShaderFx::List().Append(b);
  // One reset must reach every listed effect exactly once with OnLostDevice and once with
  // OnResetDevice.
  Orvi3D::ResetDevice(true);
  EXPECT_EQ(a->lost, 1);
  EXPECT_EQ(b->lost, 1);
  EXPECT_EQ(a->reset, 1);
  EXPECT_EQ(b->reset, 1);
}

TEST_F(ShaderFxTest, CompileFailuresLogTheCompilersText) {
  StartLog();
  CShaderFx fx;
  const char text[] = "float4 x;\ntechnique T { pass P { VertexShader = compile vs_2_0 Missing(); } }";
  EXPECT_FALSE(fx.LoadFromMemory(text, sizeof text));
  EXPECT_EQ(fx.GetEffect(), nullptr);
  EXPECT_FALSE(fx.LoadFromFile("no_such_effect.fx"));
  // Expected log: a generic failure line, then the compiler's own message indented under it, then
  // the failed file load with the file name.
  std::vector<std::string> lines = Lines();
  std::vector<std::string> want = {
      "<B><FONT color=\"RED\">" + J("エフェクトの読み込みに失敗しました。") + "</FONT></B>",
      "<B><FONT color=\"RED\">  -> Shader Compile Error [ (2,54): error: unknown function 'Missing' ]</FONT></B>",
      "<B><FONT color=\"RED\">" + J("エフェクトファイルの読み込みに失敗しました [ no_such_effect.fx ]") + "</FONT></B>",
  };
  EXPECT_EQ(lines, want);
}

TEST_F(ShaderFxTest, EffectTextIsReadFromFiles) {
  // Writes a one-light effect's text into dir_. The test then loads it by its bare name and
  // expects it to be found there.
  std::string text = Compose(0x10, 0, 0);
  FILE* f = std::fopen((dir_ / "lit.fx").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  CShaderFx fx;
  ASSERT_TRUE(fx.LoadFromFile("lit.fx"));
  EXPECT_NE(fx.GetParameterByName("LightColor"), nullptr);
  EXPECT_EQ(fx.GetParameterByName("mWorld"), nullptr);
}

}  // namespace
}  // namespace orvi_gfx_test
