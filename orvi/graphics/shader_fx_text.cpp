// The fragments of generated effects and their composition. Every piece of
// HLSL the generator writes is one of the named constants below; the text
// is appended into a bounded block and composing fails when a piece would
// not fit.
#include "orvi/graphics/shader_fx_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace orvi::effect_text {

// ---- header and declarations ---------------------------------------------------------------------
const char* const kDashLine = "//-------------------------------------------------------------\n";
const char* const kVariableTitle = "// VARIABLE\n";
const char* const kDeclTransform = "float4x4 mTransform;\n";
const char* const kDeclExtrusion = "float VertexExtrusion;\n";
const char* const kDeclFogParameter = "float FogParameter[2];\n";
const char* const kDeclFogTransform = "float4 FogTransform;\n";
const char* const kDeclSlideU = "float SlideTextureU;\n";
const char* const kDeclSlideV = "float SlideTextureV;\n";
const char* const kDeclMaterialDiffuse = "float4 MaterialDiffuse;\n";
const char* const kDeclMaterialAmbient = "float4 MaterialAmbient;\n";
const char* const kDeclMorphWeight = "float MorphWeight;\n";
// The %d is filled with the palette size by Format in ComposeText.
const char* const kDeclBonePalette = "float4x4 mBoneMatrixArray[%d];\n";
const char* const kDeclLightParameter = "float4 LightParameter[4];\n";
const char* const kDeclLightAmbient = "float4 LightAmbient;\n";
const char* const kDeclLightSpecular = "float4 LightSpecular;\n";
const char* const kDeclLightIsUse = "bool LightIsUse[4];\n";
const char* const kDeclLightIsDirectional = "bool LightIsDirectional[4];\n";
const char* const kDeclLightAttenuation = "float LightAttenuation[4];\n";
const char* const kDeclLightColor = "float4 LightColor[4];\n";
const char* const kDeclWorldView = "float4x4 mWorldView;\n";
const char* const kDeclWorld = "float4x4 mWorld;\n";
const char* const kDeclBoneWeightCount = "int BoneWeightCount;\n";
const char* const kEmptyLine = "\n";

// ---- structures ------------------------------------------------------------------------------------
const char* const kInputBegin = "struct VS_INPUT\n{\n";
const char* const kInputPosition = "\tfloat4 Position : POSITION;\n";
const char* const kInputNormal = "\tfloat3 Normal : NORMAL;\n";
// The morph target's position and normal come in as the second POSITION and NORMAL semantics.
const char* const kInputMorphTarget =
    "\tfloat4 TPosition : POSITION1;\n"
    "\tfloat3 TNormal : NORMAL1;\n";
// BlendIndices arrive packed as a colour and are turned into integer indices by D3DCOLORtoUBYTE4
// in kSkinBegin.
const char* const kInputBlend =
    "\tfloat4 BlendWeights : BLENDWEIGHT;\n"
    "\tfloat4 BlendIndices : BLENDINDICES;\n";
const char* const kInputColorAndUV =
    "\tfloat4 Color : COLOR0;\n"
    "\tfloat2 TexUV : TEXCOORD0;\n";
const char* const kStructEnd = "};\n\n";
// Every generated shader writes the same output layout; fields a variant does not set keep the
// zero from Output's initialisation.
const char* const kOutputStruct =
    "struct VS_OUTPUT\n{\n"
    "\tfloat4 Position : POSITION;\n"
    "\tfloat4 Color : COLOR0;\n"
    "\tfloat2 TexUV0 : TEXCOORD0;\n"
    "\tfloat3 TexUV1 : TEXCOORD1;\n"
    "\tfloat Fog : FOG;\n"
    "};\n\n";

// ---- the light function ----------------------------------------------------------------------------
const char* const kComputeLight =
    "float4 ComputeLight( int no, float3 norm, float4 pos )\n"
    "{\n"
    "\tfloat4 Color = float4(0,0,0,0);\n"
    "\tfloat Pow = 0;\n"
    "\tif ( LightIsUse[no] )\n"
    "\t{\n"
    "\t\tif ( LightIsDirectional[no] )\n"
    "\t\t{\n"
    "\t\t\tPow = -dot( LightParameter[no], norm );\n"
    "\t\t}\n"
    "\t\telse\n"
    "\t\t{\n"
    "\t\t\tfloat4 vLgt = pos - LightParameter[no];\n"
    "\t\t\tvLgt = normalize( vLgt );\n"
    "\t\t\tPow = -dot( vLgt, norm );\n"
    "\t\t}\n"
    "\t\tColor = max( float4(0,0,0,1), LightColor[no] * Pow );\n"
    "\t}\n"
    "\treturn Color;\n"
    "}\n\n";

// ---- the vertex shader -----------------------------------------------------------------------------
const char* const kShaderHeader = "VS_OUTPUT VertexShader_00( const VS_INPUT Input )\n";
// ComposeText passes 0 here, so both headers name VertexShader_00, the only function kTechnique
// compiles.
const char* const kShaderHeaderFormat = "VS_OUTPUT VertexShader_%02d( const VS_INPUT Input )\n";
const char* const kShaderLocals =
    "{\n"
    "\tfloat4 vLightColor = float4(0,0,0,0);\n"
    "\tfloat4 vPosLocal;\n"
    "\tfloat4 vPosProj;\n"
    "\tfloat3 vNormWorld;\n"
    "\tVS_OUTPUT Output = (VS_OUTPUT)0;\n\n";

// VertexExtrusion pushes each vertex along its normal; 0 leaves the position unchanged.
const char* const kPositionPlain =
    "\tvNormWorld = Input.Normal;\n"
    "\tvPosLocal = Input.Position + (float4(vNormWorld.x,vNormWorld.y,vNormWorld.z,0) * VertexExtrusion);\n";
// Blends from base toward target by MorphWeight: with position 2, target 4 and weight 0.25, the
// result is 2 - (2 - 4) * 0.25 = 2.5; weight 1 gives the target.
const char* const kPositionMorph =
    "\tvPosLocal = Input.Position - ((Input.Position - Input.TPosition) * MorphWeight);\n"
    "\tvNormWorld = Input.Normal - ((Input.Normal - Input.TNormal) * MorphWeight);\n"
    "\tvPosLocal = vPosLocal + (float4(vNormWorld.x,vNormWorld.y,vNormWorld.z,0) * VertexExtrusion);\n";
const char* const kProject =
    "\tvPosProj = mul( vPosLocal, mTransform );\n"
    "\tOutput.Position = vPosProj;\n";

const char* const kSkinBegin =
    "\tvPosLocal = float4(0,0,0,0);\n"
    "\tvNormWorld = float3(0,0,0);\n"
    "\tfloat LastWeight = 1.0;\n"
    "\tint4 IndexVector = D3DCOLORtoUBYTE4( Input.BlendIndices );\n";
// With one influence, the single bone's matrix is used at full weight and the blend weights are
// not read.
const char* const kSkinOneBone =
    "\tvPosLocal = mul( Input.Position, mBoneMatrixArray[IndexVector.x]);\n"
    "\tvNormWorld = mul( Input.Normal, mBoneMatrixArray[IndexVector.x]);\n";
// %c: the index component; %c: the weight component.
const char* const kSkinWeightedBone =
    "\tvPosLocal += mul( Input.Position, mBoneMatrixArray[IndexVector.%c]) * Input.BlendWeights.%c;\n"
    "\tvNormWorld += mul( Input.Normal, mBoneMatrixArray[IndexVector.%c]) * Input.BlendWeights.%c;\n";
// The last bone gets whatever weight the others leave, so weights always add up to 1: with three
// influences, x = 0.5 and y = 0.3 leave 0.2 for z.
const char* const kSkinLastWeight2 = "\tLastWeight -= Input.BlendWeights.x;\n";
const char* const kSkinLastWeight3 = "\tLastWeight -= Input.BlendWeights.x + Input.BlendWeights.y;\n";
const char* const kSkinLastWeight4 =
    "\tLastWeight -= Input.BlendWeights.x + Input.BlendWeights.y + Input.BlendWeights.z;\n";
const char* const kSkinLastBone =
    "\tvPosLocal += mul( Input.Position, mBoneMatrixArray[IndexVector.%c]) * LastWeight;\n"
    "\tvNormWorld += mul( Input.Normal, mBoneMatrixArray[IndexVector.%c]) * LastWeight;\n";
const char* const kSkinEnd =
    "\tvPosLocal += (float4( vNormWorld.xyz, 0.0) * VertexExtrusion);\n"
    "\tvPosProj = mul( float4( vPosLocal.xyz, 1.0), mTransform );\n"
    "\tOutput.Position = vPosProj;\n";

// Fog is a linear function of the transformed depth, clamped to 0..1.
const char* const kFog =
    "\tfloat FogZ = mul( vPosLocal, FogTransform );\n"
    "\tOutput.Fog = max( 0, min( 1, FogZ * FogParameter[0] + FogParameter[1] ) );\n";

// Without lights, the material diffuse is the vertex colour as it stands.
const char* const kColorNoLight = "\tvLightColor = MaterialDiffuse;\n";
const char* const kColorLightFormat = "\tvLightColor += ComputeLight( %d, vNormWorld, vPosLocal );\n";
// Light is raised to at least the ambient, then tinted by the material and clamped to 1 per
// channel.
const char* const kColorLightEnd =
    "\tvLightColor = max(vLightColor, LightAmbient);\n"
    "\tvLightColor = min(vLightColor * MaterialDiffuse, float4(1,1,1,1));\n";
const char* const kColorOutput =
    "\tOutput.Color = vLightColor;\n"
    "\tOutput.Color.a = MaterialDiffuse.a;\n";

const char* const kCoordUV0 = "\tOutput.TexUV0.xy = Input.TexUV.xy + float2(SlideTextureU,SlideTextureV);\n";
const char* const kCoordUV1 = "\tOutput.TexUV1.xy = Input.TexUV.xy + float2(SlideTextureU,SlideTextureV);\n";
// The dot product in -1..1 is mapped to 0..1: facing away gives 0, facing the light gives 1, and
// edge-on gives 0.5.
const char* const kCoordToon =
    "\tfloat fPowToon = dot( LightParameter[0], vNormWorld );\n"
    "\tOutput.TexUV1 = (fPowToon * 0.5) + 0.5;\n";
const char* const kCoordReflection =
    "\tfloat4 vEyeReflect = mul( vPosLocal, mWorldView );\n"
    "\tfloat3 vNormReflect = mul( vNormWorld, mWorldView );\n"
    "\tOutput.TexUV1.xy = (reflect( normalize( -vEyeReflect ), vNormReflect ) * 0.5) + 0.5;\n";
// The projected position is divided by w and mapped to texture space with y flipped: x/w = -1
// gives u = 0, and y/w = 1 gives v = 0; the view normal then offsets it, scaled by the slide
// values.
const char* const kCoordScreen =
    "\tfloat3 vNormView = mul( Input.Normal, mWorldView );\n"
    "\tfloat w = 1.0 / vPosProj.w;\n"
    "\tfloat u = (((vPosProj.x * w) *  0.5f) + 0.5);\n"
    "\tfloat v = (((vPosProj.y * w) * -0.5f) + 0.5);\n"
    "\tOutput.TexUV0.x = u + vNormView.x * SlideTextureU;\n"
    "\tOutput.TexUV0.y = v + vNormView.y * SlideTextureV;\n";

const char* const kShaderEnd =
    "\n\treturn Output;\n"
    "}\n\n";
// The technique has one pass with only a vs_2_0 vertex shader, so pixel processing stays with the
// fixed pipeline.
const char* const kTechnique =
    "technique Technique00\n"
    "{\n"
    "\tpass Pass00\n"
    "\t{\n"
    "\t\tVertexShader = compile vs_2_0 VertexShader_00();\n"
    "\t}\n"
    "}\n";

namespace {

// Appends within the block; once a piece does not fit, nothing more is.
class Text {
 public:
  Text(char* block, std::size_t capacity) : block_(block), capacity_(capacity) {
    // A zero capacity cannot even hold the terminator, so composing fails before anything is
    // added.
    if (capacity_ > 0) block_[0] = '\0';
    else ok_ = false;
  }
  void Add(const char* piece) {
    if (!ok_) return;
    std::size_t n = std::strlen(piece);
    // The test leaves room for the terminator: with capacity 10 and length 4, pieces of up to 5
    // characters fit; copying n + 1 bytes keeps the block terminated after every Add.
    if (n >= capacity_ - length_) {
      ok_ = false;
      return;
    }
    std::memcpy(block_ + length_, piece, n + 1);
    length_ += n;
  }
  template <class... Args>
  void Format(const char* format, Args... args) {
    char piece[256];
    int n = std::snprintf(piece, sizeof piece, format, args...);
    // A formatted piece of 256 characters or more counts as not fitting, rather than being added
    // cut short.
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof piece) {
      ok_ = false;
      return;
    }
    Add(piece);
  }
  bool ok() const { return ok_; }

 private:
  char* block_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool ok_ = true;
};

// The fewest lights whose bit is set wins; after NormalizeFeatures only one light bit remains.
int LightCount(std::uint32_t f) {
  if (f & kEffectLight1) return 1;
  if (f & kEffectLight2) return 2;
  if (f & kEffectLight3) return 3;
  if (f & kEffectLight4) return 4;
  return 0;
}

}  // namespace

std::uint32_t NormalizeFeatures(std::uint32_t f, std::uint32_t influences, std::uint32_t paletteSize) {
  // 1. vertex input
  if (!(f & (kEffectInputPlain | kEffectInputMorph | kEffectInputSkin))) f |= kEffectInputPlain;
  // Plain beats morph and skin, and morph beats skin: morph with skin gives morph.
  if (f & kEffectInputPlain) f &= ~(kEffectInputMorph | kEffectInputSkin);
  if (f & kEffectInputMorph) f &= ~(kEffectInputPlain | kEffectInputSkin);
  // Skinning needs at least one influence and a non-empty palette; otherwise the input falls back
  // to plain.
  if ((f & kEffectInputSkin) && (influences == 0 || paletteSize == 0))
    f = (f & ~kEffectInputSkin) | kEffectInputPlain;
  // 2. texture coordinates
  const std::uint32_t coords[] = {kEffectCoordPlain, kEffectCoordToon, kEffectCoordReflection, kEffectCoordScreen};
  const std::uint32_t coordBits = kEffectCoordPlain | kEffectCoordToon | kEffectCoordReflection | kEffectCoordScreen;
  // The first coordinate bit in the order plain, toon, reflection, screen is kept and the rest are
  // cleared; with none set, plain is chosen.
  if (!(f & coordBits)) f |= kEffectCoordPlain;
  for (std::uint32_t c : coords)
    if (f & c) {
      f = (f & ~coordBits) | c;
      break;
    }
  const std::uint32_t lightBits = kEffectLightNone | kEffectLight1 | kEffectLight2 | kEffectLight3 | kEffectLight4;
  // Toon lighting uses only LightParameter[0] for its texture coordinate, so any light count is
  // replaced by no lights.
  if (f & kEffectCoordToon) f = (f & ~(kEffectLight1 | kEffectLight2 | kEffectLight3 | kEffectLight4)) | kEffectLightNone;
  // 3. lighting
  if (!(f & lightBits)) f |= kEffectLightNone;
  // The first light bit in this order is kept, so no lights beats any count and fewer lights beat
  // more: Light2 with Light4 gives Light2; for f = 0 the result is plain input, plain coordinates
  // and no lights.
  const std::uint32_t lights[] = {kEffectLightNone, kEffectLight1, kEffectLight2, kEffectLight3, kEffectLight4};
  for (std::uint32_t l : lights)
    if (f & l) {
      f = (f & ~lightBits) | l;
      break;
    }
  return f;
}

// f is expected to come from NormalizeFeatures; the mask collects one bit for each parameter group
// the text declares.
bool ComposeText(std::uint32_t f, std::uint32_t influences, std::uint32_t paletteSize, char* block,
                 std::size_t capacity, std::uint32_t* mask) {
  Text t(block, capacity);
  // These groups are declared by every generated effect.
  std::uint32_t m = kEffectParamTransform | kEffectParamMaterial | kEffectParamSlide | kEffectParamExtrusion |
                    kEffectParamFog;
  const bool morph = (f & kEffectInputMorph) != 0;
  const bool skin = (f & kEffectInputSkin) != 0;
  const bool toon = (f & kEffectCoordToon) != 0;
  const bool reflection = (f & kEffectCoordReflection) != 0;
  const bool screen = (f & kEffectCoordScreen) != 0;
  const int lights = LightCount(f);

  // 1-2. header and declarations
  t.Add(kDashLine);
  t.Add(kVariableTitle);
  t.Add(kDashLine);
  for (const char* d : {kDeclTransform, kDeclExtrusion, kDeclFogParameter, kDeclFogTransform, kDeclSlideU,
                        kDeclSlideV, kDeclMaterialDiffuse, kDeclMaterialAmbient})
    t.Add(d);
  if (morph) {
    t.Add(kDeclMorphWeight);
    m |= kEffectParamMorph;
  }
  if (skin) {
    // The palette size is clamped to the largest int, since %d takes an int.
    t.Format(kDeclBonePalette, static_cast<int>(std::min<std::uint32_t>(paletteSize, 0x7fffffff)));
    m |= kEffectParamBones;
  }
  // Toon declares only LightParameter, the one light value its coordinate code reads.
  if (toon) {
    t.Add(kDeclLightParameter);
    m |= kEffectParamLights;
  } else if (lights > 0) {
    for (const char* d : {kDeclLightAmbient, kDeclLightSpecular, kDeclLightIsUse, kDeclLightIsDirectional,
                          kDeclLightAttenuation, kDeclLightParameter, kDeclLightColor})
      t.Add(d);
    m |= kEffectParamLights;
  }
  // Both reflection and screen coordinates need the world-view matrix.
  if (reflection || screen) {
    t.Add(kDeclWorldView);
    m |= kEffectParamWorldView;
  }
  t.Add(kEmptyLine);

  // 3-4. structures
  t.Add(kInputBegin);
  t.Add(kInputPosition);
  t.Add(kInputNormal);
  // Members go in the order position, normal, morph target, blend data, then colour and UV.
  if (morph) t.Add(kInputMorphTarget);
  if (skin) t.Add(kInputBlend);
  t.Add(kInputColorAndUV);
  t.Add(kStructEnd);
  t.Add(kOutputStruct);

  // 5. lights
  if (lights > 0) t.Add(kComputeLight);

  // 6. position
  if (skin) t.Format(kShaderHeaderFormat, 0);
  else t.Add(kShaderHeader);
  t.Add(kShaderLocals);
  if (skin) {
    // Skinning code exists for up to four influences; more are taken as four
    // (the vertex carries no further weights).
    const std::uint32_t n = std::min(influences, kMaxInfluences);
    // With n = 3 this writes weighted bones x and y, the three-influence LastWeight line, then the
    // last bone on z; the weighted branch expects n to be at least 2, and skin reaches here only
    // with at least one influence after NormalizeFeatures.
    t.Add(kSkinBegin);
    if (n == 1) {
      t.Add(kSkinOneBone);
    } else {
      static const char kComp[] = {'x', 'y', 'z', 'w'};
      for (std::uint32_t b = 0; b + 1 < n; ++b) t.Format(kSkinWeightedBone, kComp[b], kComp[b], kComp[b], kComp[b]);
      t.Add(n == 2 ? kSkinLastWeight2 : n == 3 ? kSkinLastWeight3 : kSkinLastWeight4);
      t.Format(kSkinLastBone, kComp[n - 1], kComp[n - 1]);
    }
    t.Add(kSkinEnd);
  } else {
    t.Add(morph ? kPositionMorph : kPositionPlain);
    t.Add(kProject);
  }

  // 7. fog
  t.Add(kFog);
  // 8-9. colour
  if (lights == 0) {
    t.Add(kColorNoLight);
  } else {
    // One ComputeLight call is written for each light index, from 0 to lights - 1.
    for (int k = 0; k < lights; ++k) t.Format(kColorLightFormat, k);
    t.Add(kColorLightEnd);
  }
  t.Add(kColorOutput);
  // 10. texture coordinates
  if (screen) {
    // Screen coordinates replace both UV sets; TexUV1 keeps its zero.
    t.Add(kCoordScreen);
  } else {
    t.Add(kCoordUV0);
    if (toon) t.Add(kCoordToon);
    else if (reflection) t.Add(kCoordReflection);
    else t.Add(kCoordUV1);
  }
  // 11-12. end and technique
  t.Add(kShaderEnd);
  t.Add(kTechnique);
  // On failure the block holds a partial text and *mask is left untouched.
  if (!t.ok()) return false;
  if (mask) *mask = m;
  return true;
}

}  // namespace orvi::effect_text
