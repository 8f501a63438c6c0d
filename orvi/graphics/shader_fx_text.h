// The effect generator's words and text: the feature word that chooses an
// effect's vertex input, lighting and texture coordinates, the mask of
// parameter groups a mesh sets, and the HLSL effect text composed from the
// fragments held in shader_fx_text.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// EffectFeatureFlags
enum EffectFeatureFlags : std::uint32_t {
  kEffectInputPlain = 0x0001,
  kEffectInputMorph = 0x0002,
  kEffectInputSkin = 0x0004,
  kEffectLightNone = 0x0008,
  kEffectLight1 = 0x0010,
  kEffectLight2 = 0x0020,
  kEffectLight3 = 0x0040,
  kEffectLight4 = 0x0080,
  kEffectCoordPlain = 0x0200,
  kEffectCoordToon = 0x0400,
  kEffectCoordReflection = 0x0800,
  kEffectCoordScreen = 0x1000,
};

// EffectParameterMask
enum EffectParameterMask : std::uint32_t {
  kEffectParamTransform = 0x001,
  kEffectParamWorld = 0x002,
  kEffectParamWorldView = 0x004,
  kEffectParamBones = 0x008,
  kEffectParamLights = 0x010,
  kEffectParamMaterial = 0x020,
  kEffectParamSlide = 0x040,
  kEffectParamExtrusion = 0x080,
  kEffectParamMorph = 0x100,
  kEffectParamCameraPos = 0x200,
  kEffectParamTextureStages = 0x400,
  kEffectParamFog = 0x800,
};

namespace orvi::effect_text {

// The size of the block the text is composed in.
constexpr std::size_t kTextBlockSize = 32768;
// Skinning code exists for one to four bone influences per vertex.
constexpr std::uint32_t kMaxInfluences = 4;

// Exactly one choice of each group: input, then coordinates (toon also
// turns the lights off), then lighting.
std::uint32_t NormalizeFeatures(std::uint32_t features, std::uint32_t influences, std::uint32_t paletteSize);

// Composes the text for a normalised word into block (capacity bytes with
// the terminator) and reports the parameter mask; false, with nothing
// promised about block, when the text would not fit.
bool ComposeText(std::uint32_t normalised, std::uint32_t influences, std::uint32_t paletteSize, char* block,
                 std::size_t capacity, std::uint32_t* mask);

// Fragments the generator holds but never emits.
extern const char* const kDeclWorld;
extern const char* const kDeclBoneWeightCount;

}  // namespace orvi::effect_text
