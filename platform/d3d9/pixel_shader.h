// Pixel shaders of the software device: ps_2_0 token streams are checked
// once when created and turned into a compact instruction list, which runs
// per pixel over one block of float registers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/objects.h"

namespace platform::d3d9 {

// Float offsets of the register files in a runner's block.
namespace psreg {
constexpr std::uint32_t kTemps = 0;                    // r0-r11
constexpr std::uint32_t kColors = kTemps + 12 * 4;     // v0, v1
constexpr std::uint32_t kTexCoords = kColors + 2 * 4;  // t0-t7
constexpr std::uint32_t kConsts = kTexCoords + 8 * 4;  // c0-c31
constexpr std::uint32_t kOutColor = kConsts + 32 * 4;  // oC0
constexpr std::uint32_t kSize = kOutColor + 4;
}  // namespace psreg

struct PsSource {
  std::uint32_t offset = 0;
  std::uint8_t swz[4] = {0, 1, 2, 3};
  bool neg = false;
};

struct PsInstruction {
  std::uint16_t op = 0;
  std::uint8_t mask = 15;
  bool saturate = false;
  std::uint32_t dst = 0;
  std::uint8_t numSrc = 0;
  PsSource src[3];
  int sampler = -1;  // texld
};

struct PsProgram {
  struct Def {
    int reg;
    float v[4];
  };
  std::vector<Def> defs;
  std::vector<PsInstruction> code;
  unsigned samplers = 0;   // bit per declared sampler
  unsigned volumeSamplers = 0;  // of those, the volume ones
  unsigned texCoords = 0;  // bit per declared t register
  unsigned colors = 0;     // bit per declared v register
  int temps = 0;
};

// Checks a ps_2_0 token stream and builds its program; false (with the
// reason) for anything malformed or beyond what the device runs. At most
// maxTokens are read.
bool BuildPixelProgram(const DWORD* tokens, std::size_t maxTokens, PsProgram& out, std::size_t& length,
                       std::string* why = nullptr);

// Samples sampler s at (u, v, w) into RGBA on 0..1.
using PsSampleFn = void (*)(void* context, int sampler, const float coord[4], float rgba[4]);

class PsRunner {
 public:
  PsRunner(const PsProgram& program, const float* constF);
  float* colors() { return regs_.data() + psreg::kColors; }
  float* texCoords() { return regs_.data() + psreg::kTexCoords; }
  const float* output() const { return regs_.data() + psreg::kOutColor; }
  // False when the pixel is killed (texkill).
  bool Run(PsSampleFn sample, void* context);

 private:
  const PsProgram& p_;
  std::vector<float> regs_;
};

class PixelShader final : public IDirect3DPixelShader9, public Object {
 public:
  PixelShader(Device* device, std::vector<DWORD> tokens, PsProgram program)
      : Object(device), tokens(std::move(tokens)), program(std::move(program)) {}
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;
  std::vector<DWORD> tokens;
  PsProgram program;
};

// Whether the caps report ps_2_0 (a test switch; off by default).
bool ReportPixelShaders();

}  // namespace platform::d3d9
