// Vertex shaders of the software device: vs_1_1 and vs_2_0 token streams
// are checked once when created and turned into a compact instruction list,
// which runs per vertex over one block of float registers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "d3d9/objects.h"

namespace platform::d3d9 {

// Float offsets of the register files in a runner's block.
namespace vsreg {
constexpr std::uint32_t kTemps = 0;                // 32 registers
constexpr std::uint32_t kInputs = kTemps + 32 * 4;  // 16
constexpr std::uint32_t kConsts = kInputs + 16 * 4;  // 256
constexpr std::uint32_t kOutputs = kConsts + 256 * 4;  // position, fog, point size, 2 colours, 8 coordinates
constexpr std::uint32_t kAddr = kOutputs + 13 * 4;
constexpr std::uint32_t kZero = kAddr + 4;  // reads outside the constants land here
constexpr std::uint32_t kSize = kZero + 4;
constexpr std::uint32_t kOutPosition = kOutputs, kOutFog = kOutputs + 4, kOutPointSize = kOutputs + 8;
constexpr std::uint32_t kOutColor = kOutputs + 12, kOutTex = kOutputs + 20;
}  // namespace vsreg

struct VsSource {
  std::uint32_t offset = 0;
  std::uint8_t swz[4] = {0, 1, 2, 3};
  bool neg = false;
  std::int8_t rel = -1;  // a0 component for c[a0 + n], -1 none
};

struct VsInstruction {
  std::uint16_t op = 0;
  std::uint8_t mask = 15;
  bool toAddress = false;
  std::uint32_t dst = 0;
  std::uint8_t numSrc = 0;
  VsSource src[3];
  int jump = -1;  // if: to else+1 or endif; else: to endif; rep/endrep: partner
  int constIndex = 0;  // b or i register of if and rep
};

struct VsProgram {
  std::uint32_t version = 0;
  struct Input {
    int reg, usage, usageIndex;
  };
  std::vector<Input> inputs;
  struct Def {
    int reg;
    float v[4];
  };
  std::vector<Def> defs;
  std::vector<std::pair<int, int>> defB;                  // register, value
  std::vector<std::pair<int, std::array<int, 4>>> defI;  // register, values
  std::vector<VsInstruction> code;
  int temps = 0;        // registers in use
  unsigned outputs = 0;  // bit per output slot written (0 position, 1 fog, 2 point size, 3-4 colours, 5-12 coordinates)
};

// Checks a token stream and builds its program; false (with the reason)
// for anything malformed or beyond what the device runs. At most maxTokens
// are read.
bool BuildVertexProgram(const DWORD* tokens, std::size_t maxTokens, VsProgram& out, std::size_t& length,
                        std::string* why = nullptr);

// The value of one arithmetic instruction from its three (swizzled, negated)
// sources; every way of running a program computes through this or gives
// the same bits.
void EvalVsOp(std::uint16_t op, const float a[4], const float b[4], const float c[4], float d[4]);

// Runs a program one vertex at a time with one set of constants: the plain
// form of the machine, kept as the yardstick of the batch runner below.
class VsRunner {
 public:
  VsRunner(const VsProgram& program, const float* constF, const int* constI, const BOOL* constB);
  float* inputs() { return regs_.data() + vsreg::kInputs; }
  const float* regs() const { return regs_.data(); }
  void Run();

 private:
  const VsProgram& p_;
  std::vector<float> regs_;
  int constI_[16][4];
  bool constB_[16];
};

// The program again, decoded once for running many vertices side by side:
// every register component is an array of kVsLanes floats (one per vertex),
// and each instruction becomes a few ops over such arrays. Flow control
// depends only on constants, so all lanes take the same way.
constexpr int kVsLanes = 32;

struct VsBatchOp {
  using Fn = void (*)(const VsBatchOp&, float* block, const float* constants);
  Fn fn = nullptr;
  std::uint8_t flow = 0;  // 0 none, else kIf/kElse/kRep/kEndRep of the token format
  std::uint8_t mask = 0;
  std::uint16_t op = 0;
  std::uint16_t dst[4] = {};
  std::uint16_t src[12] = {};
  std::int32_t neg[3] = {};  // sign bit of each source, xor-ed into every value read
  std::int32_t jump = -1, constIndex = 0;
  std::uint16_t reads = 0;  // bit per src array the op reads
  std::uint8_t writes = 0;  // bit per dst array it writes
};

constexpr int kVsOutputSlots = 13;
constexpr unsigned kVsAllOutputs = (1u << kVsOutputSlots) - 1;

struct VsBatchProgram {
  std::vector<VsBatchOp> ops;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> constSlots;  // array, float index in the constants
  std::uint32_t arrays = 0;  // arrays in a runner's block
  std::vector<std::uint16_t> clear;  // arrays read before they are written: cleared before each run
  std::vector<std::uint16_t> clearOnce;  // such arrays that no op writes: cleared once per runner
  // The array holding each output component after a run (a straight
  // program leaves its results where they were computed).
  std::uint16_t outputArray[kVsOutputSlots * 4] = {};
  unsigned outputs = 0;
  unsigned needed = kVsAllOutputs;  // output slots computed; the others are left undefined
};

// Array indices in a batch runner's block.
namespace vsbatch {
constexpr std::uint16_t kTemps = 0;                 // 32 registers, 4 components each
constexpr std::uint16_t kInputs = kTemps + 32 * 4;  // 16
constexpr std::uint16_t kOutputs = kInputs + 16 * 4;  // 13 output slots, as in VsProgram::outputs
constexpr std::uint16_t kAddr = kOutputs + 13 * 4;
constexpr std::uint16_t kScratch = kAddr + 4;  // 6 registers for one instruction's own use
constexpr std::uint16_t kConstSlots = kScratch + 6 * 4;
}  // namespace vsbatch

void BuildBatchProgram(const VsProgram& program, VsBatchProgram& out);
// The same for one setting of the b and i registers (after the program's
// own defb and defi): the flow is followed while building, so the ops run
// straight through. False when that would take more than
// kMaxFlatInstructions instructions.
constexpr std::size_t kMaxFlatInstructions = 4096;
// Only the output slots in `needed` (bit per slot) are computed.
bool BuildFlatBatchProgram(const VsProgram& program, const bool constB[16], const int constI[16][4],
                           VsBatchProgram& out, unsigned needed = kVsAllOutputs);
void EffectiveFlowConstants(const VsProgram& program, const int* constI, const BOOL* constB, bool b[16],
                            int i[16][4]);

// Programs built from now on run in vectors of this many floats: 4, or 8
// where the processor has AVX2. Returns the width in force afterwards.
int UseVertexShaderVectorWidth(int floats);

// Runs a batch program over kVsLanes vertices at once.
class VsBatchRunner {
 public:
  VsBatchRunner(const VsProgram& program, const VsBatchProgram& batch, const float* constF, const int* constI,
                const BOOL* constB);
  float* Input(int reg, int component) { return Array(vsbatch::kInputs + 4 * reg + component); }
  // Output slot as in VsProgram::outputs: 0 position, 1 fog, 2 point size, 3-4 colours, 5-12 coordinates.
  const float* Output(int slot, int component) const {
    return block_ + static_cast<std::size_t>(b_.outputArray[4 * slot + component]) * kVsLanes;
  }
  void Run();

 private:
  float* Array(int index) { return block_ + static_cast<std::size_t>(index) * kVsLanes; }
  const VsBatchProgram& b_;
  std::vector<float> storage_;
  float* block_;
  float constants_[257 * 4];  // the last register stays zero: relative reads outside land there
  int constI_[16][4];
  bool constB_[16];
};

class VertexShader final : public IDirect3DVertexShader9, public Object {
 public:
  VertexShader(Device* device, std::vector<DWORD> tokens, VsProgram program)
      : Object(device), tokens(std::move(tokens)), program(std::move(program)) {
    BuildBatchProgram(this->program, batch);
  }
  PLATFORM_D3D9_IUNKNOWN
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* size) override;
  std::vector<DWORD> tokens;
  VsProgram program;
  VsBatchProgram batch;  // for any setting of the flow constants
  // The form to run with these constants: straight through for their
  // setting (made on first use, a few settings kept), else the general one.
  // `needed` names the output slots the caller reads.
  const VsBatchProgram& Batch(const int* constI, const BOOL* constB, unsigned needed = kVsAllOutputs);

 private:
  using FlowKey = std::array<std::uint8_t, 34>;
  std::vector<std::pair<FlowKey, std::unique_ptr<VsBatchProgram>>> flat_;
};

}  // namespace platform::d3d9
