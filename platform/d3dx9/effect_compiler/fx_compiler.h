// The effect compiler: reads effect text (global parameters, structs,
// functions, techniques and passes) and turns each "compile vs_2_0 f()" into
// vertex shader tokens, with a table of where each parameter lives in the
// shader's constant registers. What it does not understand fails with the
// line, the column and what it met.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::d3d9::fx {

enum class Base { kVoid, kBool, kInt, kFloat, kTexture, kString, kStruct };

struct ParamInfo {
  std::string name;
  std::string semantic;
  Base base = Base::kFloat;
  int rows = 1, cols = 1;  // scalar 1x1, vector 1xN, matrix RxC
  int elements = 0;        // 0: not an array
  int Count() const { return elements > 0 ? elements : 1; }
  int ScalarsPerElement() const { return rows * cols; }
};

// Where a parameter lives in one shader: float parameters in c registers
// (one register per vector or scalar, one per column of a matrix), bools in
// b registers.
struct Binding {
  int param = -1;
  bool boolRegisters = false;
  int start = 0;
  int count = 0;  // registers
};

struct ShaderInfo {
  std::vector<std::uint32_t> tokens;
  std::vector<Binding> bindings;
};

struct StateAssignment {
  enum Kind { kRenderState, kStageState, kVertexShader, kPixelShader, kTexture } kind = kRenderState;
  std::uint32_t state = 0, stage = 0, value = 0;
  int shader = -1;  // kVertexShader: index of the shader, -1 none
  int param = -1;   // kTexture: the texture parameter
};

struct PassInfo {
  std::string name;
  std::vector<StateAssignment> states;
};

struct TechniqueInfo {
  std::string name;
  std::vector<PassInfo> passes;
};

struct CompiledEffect {
  std::vector<ParamInfo> params;
  std::vector<TechniqueInfo> techniques;
  std::vector<ShaderInfo> shaders;
};

// What one compile may spend, whatever its text: how deep statements and
// expressions nest (each level is a level of the compiler's stack), the steps
// it takes (every token read, read again each time a loop unrolls or a
// function is expanded, and every entry of a table walked: a constant and a
// constant per byte of the text, so that every honest effect compiles in
// time linear in its size), the shader tokens
// it emits over the whole effect, and the values its parameters declare.
// Past any of them the compile fails at the place where the limit was passed.
inline constexpr int kMaxNesting = 256;
inline constexpr std::uint64_t kBaseSteps = 1u << 20;
inline constexpr std::uint64_t kStepsPerByte = 64;
// The steps a text of this many bytes may take.
inline constexpr std::uint64_t MaxSteps(std::uint64_t length) {
  return length > (UINT64_MAX - kBaseSteps) / kStepsPerByte ? UINT64_MAX : kBaseSteps + kStepsPerByte * length;
}
inline constexpr std::size_t kMaxShaderTokens = 1u << 16;  // what the device takes for one shader
// The shader tokens of a whole effect: a constant and a constant per byte.
inline constexpr std::uint64_t kBaseEffectShaderTokens = 1u << 20;
inline constexpr std::uint64_t kEffectShaderTokensPerByte = 16;
inline constexpr std::uint64_t MaxEffectShaderTokens(std::uint64_t length) {
  return length > (UINT64_MAX - kBaseEffectShaderTokens) / kEffectShaderTokensPerByte
             ? UINT64_MAX
             : kBaseEffectShaderTokens + kEffectShaderTokensPerByte * length;
}
inline constexpr std::uint64_t kMaxParameterValues = 4u << 20;
inline constexpr std::size_t kMaxNameLength = 256;
// A struct lives in registers (temporaries, inputs or outputs), never more
// than 32 of them; a wider one could only be made from a constant, member by
// member, at a cost the step budget does not see.
inline constexpr std::size_t kMaxStructMembers = 32;

// What a compile spent, counted as above (also when it failed).
struct CompileWork {
  int deepest = 0;
  std::uint64_t steps = 0;
  std::uint64_t stepBudget = 0;  // the steps the text was allowed
  std::uint64_t tokensLexed = 0;
  std::uint64_t shaderTokenBudget = 0;  // the shader tokens the text was allowed
  std::uint64_t shaderTokens = 0;
  std::uint64_t parameterValues = 0;
  std::uint64_t tokensHeld = 0;  // the most tokens held at once (functions' kept ones among them)
  std::uint64_t bytesLexed = 0;  // the text's bytes passed by its readings, functions read again included
};

// Errors are "(line,column): error: what" (both from 1).
bool Compile(const char* text, std::size_t length, CompiledEffect& out, std::string& error,
             CompileWork* work = nullptr);
// What the last compile on this thread spent.
CompileWork LastCompileWork();

}  // namespace platform::d3d9::fx
