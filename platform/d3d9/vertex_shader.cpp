// Vertex shader checking, the compact program form, running it, and the
// device's shader calls.
#include "d3d9/vertex_shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/device.h"
#include "d3d9/shader_tokens.h"
#include "platform/testing.h"

namespace platform::d3d9 {
namespace {

using namespace vs;

// The operand counts read after an instruction token: dst is 0 or 1 destination tokens and src the
// number of source tokens. Both counts also drive the vs_2_0 length check.
struct OpInfo {
  std::uint16_t op;
  std::uint8_t dst, src;
  bool in11;  // also in vs_1_1
};

// Searched linearly by FindOp. dcl, def, defi, defb, comments and the end token are handled before
// the lookup, and any other opcode missing here is rejected as unsupported.
constexpr OpInfo kOps[] = {
    {kNop, 0, 0, true},    {kMov, 1, 1, true},    {kAdd, 1, 2, true},    {kSub, 1, 2, true},
    {kMad, 1, 3, true},    {kMul, 1, 2, true},    {kRcp, 1, 1, true},    {kRsq, 1, 1, true},
    {kDp3, 1, 2, true},    {kDp4, 1, 2, true},    {kMin, 1, 2, true},    {kMax, 1, 2, true},
    {kSlt, 1, 2, true},    {kSge, 1, 2, true},    {kExp, 1, 1, true},    {kLog, 1, 1, true},
    {kLit, 1, 1, true},    {kDst, 1, 2, true},    {kLrp, 1, 3, false},   {kFrc, 1, 1, true},
    {kM4x4, 1, 2, true},   {kM4x3, 1, 2, true},   {kM3x4, 1, 2, true},   {kM3x3, 1, 2, true},
    {kM3x2, 1, 2, true},   {kPow, 1, 2, false},   {kCrs, 1, 2, false},   {kSgn, 1, 3, false},
    {kAbs, 1, 1, false},   {kNrm, 1, 1, false},   {kSinCos, 1, 3, false}, {kMova, 1, 1, false},
    {kExpp, 1, 1, true},   {kLogp, 1, 1, true},   {kIf, 0, 1, false},    {kElse, 0, 0, false},
    {kEndIf, 0, 0, false}, {kRep, 0, 1, false},   {kEndRep, 0, 0, false},
};

// Returns nullptr for an opcode that has no table entry.
const OpInfo* FindOp(std::uint16_t op) {
  for (const OpInfo& o : kOps)
    if (o.op == op) return &o;
  return nullptr;
}

// Output slot of an output register, -1 when there is none.
int OutputSlot(RegFile file, unsigned index) {
  // The 13 slots hold rasteriser outputs first (0 to 2), then colours (3, 4), then texture
  // coordinates (5 to 12). For example, texture coordinate 2 lands in slot 7.
  if (file == kRastOut && index < 3) return static_cast<int>(index);
  if (file == kAttrOut && index < 2) return 3 + static_cast<int>(index);
  if (file == kTexOut && index < 8) return 5 + static_cast<int>(index);
  return -1;
}

// A bounded cursor over max tokens. Get fails instead of reading at or past max, so a stream
// truncated anywhere turns into a failure rather than a read beyond maxTokens.
struct Reader {
  const DWORD* t;
  std::size_t max, pos = 0;
  bool Get(std::uint32_t& v) {
    if (pos >= max) return false;
    v = t[pos++];
    return true;
  }
};

}  // namespace

// Checks a token stream and translates it into VsProgram's register offsets and jump indices. out
// is reset first and may hold a partly built program on failure. length receives the count of
// tokens consumed, including the version and end tokens.
bool BuildVertexProgram(const DWORD* tokens, std::size_t maxTokens, VsProgram& out, std::size_t& length,
                        std::string* why) {
  out = VsProgram{};
  // The reason is stored only when the caller passed somewhere to put it.
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  if (!tokens) return fail("no tokens");
  Reader r{tokens, maxTokens};
  std::uint32_t version;
  if (!r.Get(version)) return fail("empty");
  if (version != kVersion11 && version != kVersion20) return fail("not a vs_1_1 or vs_2_0 shader");
  const bool v2 = version == kVersion20;
  const int maxTemps = v2 ? kMaxTemps : kMaxTemps11;
  out.version = version;
  // Holds indices into out.code of the if, else and rep instructions that are still open,
  // innermost last.
  std::vector<int> flow;  // open if/else and rep instructions
  bool declaredInput[kMaxInputs] = {};
  bool ended = false;
  while (!ended) {
    std::uint32_t tok;
    if (!r.Get(tok)) return fail("no end token");
    std::uint16_t op = static_cast<std::uint16_t>(tok & 0xFFFF);
    // Only the exact end token stops the loop. An opcode of 0xFFFF with other bits set falls
    // through to the table lookup and is rejected there.
    if (tok == 0x0000FFFFu) {
      ended = true;
      break;
    }
    if (op == kComment) {
      // The comment's length in tokens is skipped whole. The subtraction form of the test cannot
      // overflow, unlike pos + n.
      std::size_t n = (tok >> 16) & 0x7FFF;
      if (r.max - r.pos < n) return fail("comment beyond the end");
      r.pos += n;
      continue;
    }
    // Bit 31 marks a parameter token, so one found here means the previous instruction had extra
    // operands.
    if (tok & 0x80000000u) return fail("parameter token where an instruction was expected");
    if (tok & 0x10000000u) return fail("predication is not supported");
    const std::size_t start = r.pos;
    const unsigned declaredLength = (tok >> 24) & 15;
    // vs_1_1 lengths are not checked. For vs_2_0 the tokens read after the instruction token must
    // equal the length field; mad with three plain sources reads 4 tokens, so its field must be 4.
    auto checkLength = [&]() { return !v2 || r.pos - start == declaredLength; };

    if (op == kDcl) {
      std::uint32_t usage, dst;
      if (!r.Get(usage) || !r.Get(dst)) return fail("truncated dcl");
      if (!(usage & 0x80000000u) || !(dst & 0x80000000u)) return fail("malformed dcl");
      // Only input registers may be declared, in either version.
      if (FileOf(dst) != kInput) {
        if (v2 || FileOf(dst) != kInput) return fail("dcl of a register other than an input");
      }
      unsigned reg = IndexOf(dst);
      // Each input may be declared once. declaredInput later decides which inputs sources may
      // read.
      if (reg >= kMaxInputs || declaredInput[reg]) return fail("bad or repeated input declaration");
      // The usage sits in bits 0 to 4 and its index in bits 16 to 19.
      int u = static_cast<int>(usage & 0x1F), ui = static_cast<int>((usage >> 16) & 0xF);
      if (u > 13) return fail("unknown input usage");
      declaredInput[reg] = true;
      out.inputs.push_back({static_cast<int>(reg), u, ui});
      if (!checkLength()) return fail("instruction length does not match");
      continue;
    }
    if (op == kDef || op == kDefI || op == kDefB) {
      // def and defi read a register token and four words; defb reads a register token and one
      // word.
      if (op != kDef && !v2) return fail("defi and defb need vs_2_0");
      std::uint32_t dst;
      if (!r.Get(dst) || !(dst & 0x80000000u)) return fail("truncated def");
      unsigned reg = IndexOf(dst);
      RegFile want = op == kDef ? kConst : op == kDefI ? kConstInt : kConstBool;
      unsigned limit = op == kDef ? kMaxConsts : op == kDefI ? kMaxIntConsts : kMaxBoolConsts;
      if (FileOf(dst) != want || reg >= limit) return fail("def of a bad register");
      if (op == kDefB) {
        std::uint32_t v;
        if (!r.Get(v)) return fail("truncated defb");
        // Any nonzero word becomes 1.
        out.defB.push_back({static_cast<int>(reg), v != 0 ? 1 : 0});
      } else {
        std::uint32_t v[4];
        for (auto& x : v)
          if (!r.Get(x)) return fail("truncated def");
        if (op == kDef) {
          VsProgram::Def d{static_cast<int>(reg), {}};
          // The four words are copied bit for bit as floats.
          std::memcpy(d.v, v, 16);
          out.defs.push_back(d);
        } else {
          std::array<int, 4> iv;
          for (int i = 0; i < 4; ++i) iv[static_cast<std::size_t>(i)] = static_cast<int>(v[i]);
          out.defI.push_back({static_cast<int>(reg), iv});
        }
      }
      if (!checkLength()) return fail("instruction length does not match");
      continue;
    }
    // Everything else must be an ordinary instruction from kOps.
    const OpInfo* info = FindOp(op);
    if (!info) return fail("unsupported instruction");
    if (!v2 && !info->in11) return fail("instruction needs vs_2_0");
    VsInstruction in;
    in.op = op;
    in.numSrc = info->src;
    if (op == kSinCos && !v2) return fail("sincos needs vs_2_0");
    if (info->dst) {
      std::uint32_t d;
      if (!r.Get(d) || !(d & 0x80000000u)) return fail("truncated destination");
      RegFile f = FileOf(d);
      unsigned idx = IndexOf(d);
      // A zero mask would write nothing and is rejected.
      unsigned mask = (d >> 16) & 15;
      if (mask == 0) return fail("empty write mask");
      // Bits 20 to 27 hold result modifiers, including the saturate bit that DestToken sets, so a
      // saturated destination fails here.
      if ((d >> 20) & 0xFF) return fail("result modifiers are not supported");
      if (d & (1u << 13)) return fail("relative destinations are not supported");
      in.mask = static_cast<std::uint8_t>(mask);
      if (f == kTemp) {
        if (idx >= static_cast<unsigned>(maxTemps)) return fail("temporary register out of range");
        // Registers become float offsets into the runner's flat register array, four floats per
        // register.
        in.dst = vsreg::kTemps + 4 * idx;
        // Tracks one past the highest temporary written, so Run clears only those.
        out.temps = std::max(out.temps, static_cast<int>(idx) + 1);
      } else if (f == kAddr) {
        // a0.x-only writes: vs_2_0 allows only mova, and vs_1_1 (where mova is rejected earlier)
        // allows only mov.
        bool ok = idx == 0 && (op == kMova || (!v2 && op == kMov));
        if (!ok) return fail("a0 written by a wrong instruction");
        in.toAddress = true;
        in.dst = vsreg::kAddr;
      } else {
        int slot = OutputSlot(f, idx);
        if (slot < 0) return fail("bad destination register");
        in.dst = vsreg::kOutputs + 4 * static_cast<unsigned>(slot);
        // One bit per output slot written; bit 0, the position, is required at the end.
        out.outputs |= 1u << slot;
      }
      if (op == kMova && !in.toAddress) return fail("mova writes a0 only");
    }
    for (int s = 0; s < info->src; ++s) {
      std::uint32_t st;
      if (!r.Get(st) || !(st & 0x80000000u)) return fail("truncated source");
      RegFile f = FileOf(st);
      unsigned idx = IndexOf(st);
      unsigned mod = (st >> 24) & 15;
      // Only no modifier (0) or negate (1) is accepted.
      if (mod > 1) return fail("unsupported source modifier");
      VsSource& src = in.src[s];
      std::uint8_t sw = static_cast<std::uint8_t>((st >> 16) & 0xFF);
      // Each 2-bit selector picks a source component, x first. kNoSwizzle's 0xE4 decodes to 0, 1,
      // 2, 3.
      for (int i = 0; i < 4; ++i) src.swz[i] = static_cast<std::uint8_t>((sw >> (2 * i)) & 3);
      src.neg = mod == 1;
      bool relative = (st & (1u << 13)) != 0;
      // Only constants may be addressed relatively. vs_2_0 adds a token naming a0 and the
      // component in bits 16 to 17, and vs_1_1 always uses a0.x. A negative rel means absolute,
      // both in Run and in the matrix check.
      if (relative) {
        if (f != kConst) return fail("relative addressing of a register other than a constant");
        std::uint8_t comp = 0;
        if (v2) {
          std::uint32_t at;
          if (!r.Get(at) || !(at & 0x80000000u)) return fail("truncated relative address");
          if (FileOf(at) != kAddr || IndexOf(at) != 0) return fail("relative address is not a0");
          comp = static_cast<std::uint8_t>((at >> 16) & 3);
        }
        src.rel = static_cast<std::int8_t>(comp);
      }
      // The single source of if or rep names a b or i register kept in constIndex; it has no
      // register offset.
      if (op == kIf) {
        if (f != kConstBool || idx >= kMaxBoolConsts || relative || mod) return fail("if needs a b register");
        in.constIndex = static_cast<int>(idx);
        continue;
      }
      if (op == kRep) {
        if (f != kConstInt || idx >= kMaxIntConsts || relative || mod) return fail("rep needs an i register");
        in.constIndex = static_cast<int>(idx);
        continue;
      }
      // Sources may read temporaries, declared inputs or float constants only.
      switch (f) {
        case kTemp:
          if (idx >= static_cast<unsigned>(maxTemps)) return fail("temporary register out of range");
          src.offset = vsreg::kTemps + 4 * idx;
          break;
        case kInput:
          if (idx >= kMaxInputs || !declaredInput[idx]) return fail("input register not declared");
          src.offset = vsreg::kInputs + 4 * idx;
          break;
        case kConst:
          if (idx >= kMaxConsts) return fail("constant register out of range");
          src.offset = vsreg::kConsts + 4 * idx;
          break;
        default: return fail("bad source register");
      }
    }
    // A matrix's rows are the registers following its second source's register. Absolute rows must
    // stay inside one file: m4x4 on c254 needs rows up to c257, past kConsts + 1024, and fails.
    // The file is found by comparing the offset with region starts, which assumes temporaries lie
    // below inputs and inputs below constants.
    if (op >= kM4x4 && op <= kM3x2 && in.src[1].rel < 0) {
      // the matrix's rows follow its first register within the same file
      unsigned rows = (op == kM4x4 || op == kM3x4) ? 4 : op == kM3x2 ? 2 : 3;
      std::uint32_t o = in.src[1].offset;
      std::uint32_t end = o < vsreg::kInputs ? vsreg::kTemps + 4 * static_cast<unsigned>(maxTemps)
                          : o < vsreg::kConsts ? vsreg::kConsts : vsreg::kConsts + 4 * kMaxConsts;
      if (o + 4 * rows > end) return fail("matrix rows beyond their register file");
      if (o >= vsreg::kInputs && o < vsreg::kConsts)
        for (unsigned j = 0; j < rows; ++j)
          if (!declaredInput[(o - vsreg::kInputs) / 4 + j]) return fail("input register not declared");
    }
    if (!checkLength()) return fail("instruction length does not match");
    // flow control pairing
    const int here = static_cast<int>(out.code.size());
    if (op == kIf || op == kRep) {
      flow.push_back(here);
      // The depth limit of 4 keeps Run's repLeft array of 16 counters well clear of overflow.
      if (flow.size() > 4) return fail("flow control nested too deeply");
    } else if (op == kElse) {
      // The top must be an if whose jump is still unset, so a second else fails.
      if (flow.empty() || out.code[static_cast<std::size_t>(flow.back())].op != kIf ||
          out.code[static_cast<std::size_t>(flow.back())].jump >= 0)
        return fail("else without if");
      // The if's false branch starts after the else. The else takes the if's place on the stack,
      // so endif patches the else's jump instead.
      out.code[static_cast<std::size_t>(flow.back())].jump = here + 1;
      flow.back() = here;
    } else if (op == kEndIf) {
      if (flow.empty()) return fail("endif without if");
      VsInstruction& open = out.code[static_cast<std::size_t>(flow.back())];
      if (open.op != kIf && open.op != kElse) return fail("endif without if");
      // An if with no else jumps to the endif itself, which Run treats as a no-op.
      open.jump = here;
      flow.pop_back();
    } else if (op == kEndRep) {
      if (flow.empty() || out.code[static_cast<std::size_t>(flow.back())].op != kRep) return fail("endrep without rep");
      // The rep jumps to the endrep, and the endrep jumps back to the rep. Run steps past each of
      // those targets by one.
      out.code[static_cast<std::size_t>(flow.back())].jump = here;
      in.jump = flow.back();
      flow.pop_back();
    }
    out.code.push_back(in);
  }
  if (!flow.empty()) return fail("unclosed flow control");
  if (!(out.outputs & 1u)) return fail("the shader never writes its position");
  // The token count, end token included, is what CreateVertexShader copies.
  length = r.pos;
  return true;
}

// Arithmetic of one non-flow, non-matrix instruction on four-component operands. Scalar operations
// read w only and replicate the result to all four components. Unused operands are ignored, and an
// unknown op leaves d as it was.
void EvalVsOp(std::uint16_t op, const float a[4], const float b[4], const float c[4], float d[4]) {
  switch (op) {
    case kMov:
    case kMova:
      std::copy(a, a + 4, d);
      break;
    case kAdd: for (int i = 0; i < 4; ++i) d[i] = a[i] + b[i]; break;
    case kSub: for (int i = 0; i < 4; ++i) d[i] = a[i] - b[i]; break;
    case kMul: for (int i = 0; i < 4; ++i) d[i] = a[i] * b[i]; break;
    case kMad: for (int i = 0; i < 4; ++i) d[i] = a[i] * b[i] + c[i]; break;
    case kLrp: for (int i = 0; i < 4; ++i) d[i] = a[i] * (b[i] - c[i]) + c[i]; break;
    case kMin: for (int i = 0; i < 4; ++i) d[i] = a[i] < b[i] ? a[i] : b[i]; break;
    case kMax: for (int i = 0; i < 4; ++i) d[i] = a[i] > b[i] ? a[i] : b[i]; break;
    case kSlt: for (int i = 0; i < 4; ++i) d[i] = a[i] < b[i] ? 1.0f : 0.0f; break;
    case kSge: for (int i = 0; i < 4; ++i) d[i] = a[i] >= b[i] ? 1.0f : 0.0f; break;
    case kFrc: for (int i = 0; i < 4; ++i) d[i] = a[i] - std::floor(a[i]); break;
    case kAbs: for (int i = 0; i < 4; ++i) d[i] = std::fabs(a[i]); break;
    case kSgn: for (int i = 0; i < 4; ++i) d[i] = a[i] > 0 ? 1.0f : (a[i] < 0 ? -1.0f : 0.0f); break;
    case kDp3: d[0] = d[1] = d[2] = d[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; break;
    case kDp4: d[0] = d[1] = d[2] = d[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; break;
    case kRcp: {
      float x = a[3];
      // A zero divisor gives an infinity of its sign under IEEE division.
      float v = x == 1.0f ? 1.0f : 1.0f / x;
      d[0] = d[1] = d[2] = d[3] = v;
      break;
    }
    case kRsq: {
      // The absolute value keeps negative inputs finite; zero gives +infinity.
      float x = std::fabs(a[3]);
      float v = x == 1.0f ? 1.0f : 1.0f / std::sqrt(x);
      d[0] = d[1] = d[2] = d[3] = v;
      break;
    }
    case kExp:
    case kExpp: d[0] = d[1] = d[2] = d[3] = std::exp2(a[3]); break;
    case kLog:
    case kLogp: {
      float x = std::fabs(a[3]);
      // log2 of |w|, with zero defined as negative infinity.
      d[0] = d[1] = d[2] = d[3] = x == 0 ? -INFINITY : std::log2(x);
      break;
    }
    // The base's sign is dropped, so pow of -8 by 1/3 gives 2.
    case kPow: d[0] = d[1] = d[2] = d[3] = std::pow(std::fabs(a[3]), b[3]); break;
    case kLit: {
      // Lighting coefficients: x and w are 1, y is max(a.x, 0), and z is a.y raised to a.w clamped
      // to ±128, only when a.x and a.y are both positive. For example, (0.5, 0.25, -, 2) gives (1,
      // 0.5, 0.0625, 1).
      d[0] = 1.0f, d[3] = 1.0f;
      d[1] = std::max(a[0], 0.0f);
      d[2] = 0.0f;
      if (a[0] > 0 && a[1] > 0) d[2] = std::pow(a[1], std::clamp(a[3], -128.0f, 128.0f));
      break;
    }
    // The distance vector: (1, a.y*b.y, a.z, b.w).
    case kDst: d[0] = 1.0f, d[1] = a[1] * b[1], d[2] = a[2], d[3] = b[3]; break;
    case kCrs:
      // Cross product of the xyz parts, with w set to 0.
      d[0] = a[1] * b[2] - a[2] * b[1], d[1] = a[2] * b[0] - a[0] * b[2], d[2] = a[0] * b[1] - a[1] * b[0];
      d[3] = 0;
      break;
    case kNrm: {
      float l2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
      // w is scaled along with xyz. A zero-length vector scales by infinity, so its zero
      // components become NaN.
      float s = l2 > 0 ? 1.0f / std::sqrt(l2) : INFINITY;
      for (int i = 0; i < 4; ++i) d[i] = a[i] * s;
      break;
    }
    // x is the cosine and y the sine of a.w; z and w are cleared.
    case kSinCos: d[0] = std::cos(a[3]), d[1] = std::sin(a[3]), d[2] = 0, d[3] = 0; break;
    default: break;
  }
}

// constF must hold 256 float4 registers, constI 16 int4 and constB 16 flags. The shader's own def,
// defi and defb values are applied after the device's, so they win.
VsRunner::VsRunner(const VsProgram& program, const float* constF, const int* constI, const BOOL* constB)
    : p_(program), regs_(vsreg::kSize, 0.0f) {
  std::memcpy(regs_.data() + vsreg::kConsts, constF, 256 * 4 * sizeof(float));
  for (const VsProgram::Def& d : p_.defs) std::memcpy(regs_.data() + vsreg::kConsts + 4 * d.reg, d.v, 16);
  std::memcpy(constI_, constI, sizeof constI_);
  for (auto& [reg, v] : p_.defI) std::copy(v.begin(), v.end(), constI_[reg]);
  for (int i = 0; i < 16; ++i) constB_[i] = constB[i] != 0;
  for (auto& [reg, v] : p_.defB) constB_[reg] = v != 0;
}

// Runs one vertex: the caller fills the input registers first, and the results are left in the 13
// output slots.
void VsRunner::Run() {
  float* R = regs_.data();
  // Only the temporaries the program writes are cleared, to zero.
  std::fill(R + vsreg::kTemps, R + vsreg::kTemps + 4 * p_.temps, 0.0f);
  std::fill(R + vsreg::kOutputs, R + vsreg::kOutputs + 13 * 4, 0.0f);
  // Fog defaults to 1 when the shader does not write it.
  R[vsreg::kOutFog] = 1.0f;
  // a0 starts each vertex at zero, so no vertex sees the one before
  std::fill(R + vsreg::kAddr, R + vsreg::kAddr + 4, 0.0f);
  const std::size_t n = p_.code.size();
  // One counter per open rep, innermost at repDepth - 1.
  int repLeft[16];
  int repDepth = 0;
  // Reads a source through its swizzle and negation. A relative index adds the a0 component,
  // already a whole number in ±1024, to the constant's number. c10[a0.x] with a0.x = -11 gives -1
  // and reads vsreg::kZero instead.
  auto fetch = [&](const VsSource& s, float* v) {
    const float* p = R + s.offset;
    if (s.rel >= 0) {
      long idx = static_cast<long>((s.offset - vsreg::kConsts) / 4) + static_cast<long>(R[vsreg::kAddr + s.rel]);
      p = (idx >= 0 && idx < 256) ? R + vsreg::kConsts + 4 * idx : R + vsreg::kZero;
    }
    if (s.neg)
      for (int i = 0; i < 4; ++i) v[i] = -p[s.swz[i]];
    else
      for (int i = 0; i < 4; ++i) v[i] = p[s.swz[i]];
  };
  for (std::size_t pc = 0; pc < n; ++pc) {
    const VsInstruction& in = p_.code[pc];
    float a[4], b[4], c[4], d[4];
    switch (in.op) {
      case kIf:
        // A false condition moves to the jump target. The minus one offsets the loop's increment.
        if (!constB_[in.constIndex]) pc = static_cast<std::size_t>(in.jump) - 1;
        continue;
      // An else is reached only by finishing the true branch, so it always skips to its endif.
      case kElse: pc = static_cast<std::size_t>(in.jump) - 1; continue;
      case kEndIf:
      case kNop: continue;
      case kRep: {
        // The count comes from the i register's x, clamped to 0 to 255. Zero sets pc to the
        // endrep, so the increment skips the whole body.
        int count = std::clamp(constI_[in.constIndex][0], 0, 255);
        if (count == 0) {
          pc = static_cast<std::size_t>(in.jump);
          continue;
        }
        repLeft[repDepth++] = count;
        continue;
      }
      case kEndRep:
        // Jumping to the rep's index makes the increment land on the first body instruction
        // without re-running the rep.
        if (--repLeft[repDepth - 1] > 0) pc = static_cast<std::size_t>(in.jump);
        else --repDepth;
        continue;
      default: break;
    }
    if (in.numSrc > 0) fetch(in.src[0], a);
    // Matrix instructions fetch their rows one by one below instead.
    if (in.numSrc > 1 && in.op != kM4x4 && in.op != kM4x3 && in.op != kM3x4 && in.op != kM3x3 && in.op != kM3x2)
      fetch(in.src[1], b);
    if (in.numSrc > 2) fetch(in.src[2], c);
    // m3x2, for example, sets d.x and d.y to the dot products of a.xyz with two rows, and leaves z
    // and w at 0.
    if (in.op >= kM4x4 && in.op <= kM3x2) {
      // each row is a sum from zero over the first k components
      const int k = (in.op == kM4x4 || in.op == kM4x3) ? 4 : 3;
      const int rows = in.op == kM4x4 || in.op == kM3x4 ? 4 : in.op == kM3x2 ? 2 : 3;
      for (int j = 0; j < 4; ++j) d[j] = 0;
      for (int j = 0; j < rows; ++j) {
        VsSource row = in.src[1];
        // Row j is the j-th register after the first. Any relative addressing is kept, so fetch
        // bounds each row separately.
        row.offset += 4 * static_cast<std::uint32_t>(j);
        fetch(row, b);
        float s = 0;
        for (int i = 0; i < k; ++i) s += a[i] * b[i];
        d[j] = s;
      }
    } else {
      EvalVsOp(in.op, a, b, c, d);
    }
    float* dst = R + in.dst;
    // mova rounds halves up: 2.5 gives 3 and -2.5 gives -2, while mov on vs_1_1 turns -0.5 into
    // -1. Results are clamped to ±1024, and NaN or infinity of either sign becomes 1024.
    if (in.toAddress) {
      // mova rounds to the nearest whole number, vs_1_1's mov to a0 rounds down
      for (int i = 0; i < 4; ++i)
        if (in.mask & (1u << i)) {
          float v = in.op == kMova ? std::floor(d[i] + 0.5f) : std::floor(d[i]);
          dst[i] = std::isfinite(v) ? std::clamp(v, -1024.0f, 1024.0f) : 1024.0f;
        }
      continue;
    }
    // Components outside the write mask keep their old values.
    if (in.mask == 15) {
      dst[0] = d[0], dst[1] = d[1], dst[2] = d[2], dst[3] = d[3];
    } else {
      for (int i = 0; i < 4; ++i)
        if (in.mask & (1u << i)) dst[i] = d[i];
    }
  }
}

// ---- the shader object ---------------------------------------------------------------------------
HRESULT VertexShader::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Only the two known interfaces succeed. Each success adds a reference the caller must release.
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DVertexShader9) {
    *out = static_cast<IDirect3DVertexShader9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT VertexShader::GetDevice(IDirect3DDevice9** out) {
  // On success the caller receives a new reference to the device.
  if (!out) return D3DERR_INVALIDCALL;
  *out = device_;
  device_->AddRef();
  return D3D_OK;
}

// With data null this only reports the size. Otherwise the buffer must hold the whole copied token
// stream, version and end token included. Too small a buffer fails with *size unchanged.
HRESULT VertexShader::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = static_cast<UINT>(tokens.size() * sizeof(DWORD));
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

// ---- the device's calls ------------------------------------------------------------------------
namespace {
// A token stream is read no further than this without its end token.
constexpr std::size_t kMaxShaderTokens = 1u << 16;
}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  VsProgram program;
  std::size_t length = 0;
  if (!BuildVertexProgram(function, kMaxShaderTokens, program, length)) return D3DERR_INVALIDCALL;
  // Exactly the tokens the builder consumed are kept. The shader holds a reference to the device,
  // marked by deviceRef_.
  auto* s = new VertexShader(this, std::vector<DWORD>(function, function + length), std::move(program));
  s->deviceRef_ = true;
  AddRef();
  Register(s);
  *shader = s;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  auto* s = static_cast<VertexShader*>(shader);
  // A null shader unbinds; a shader from another device is refused.
  if (s && s->device() != this) return D3DERR_INVALIDCALL;
  SetBound(vertexShader_, s);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  // The caller receives a new reference, or null when no shader is bound.
  auto* s = static_cast<VertexShader*>(vertexShader_);
  *shader = s;
  if (s) s->AddRef();
  return D3D_OK;
}

}  // namespace platform::d3d9

namespace platform::testing {

// Runs the bound shader on one vertex with the device's current constants. inputs and outputs are
// indexed by register and component, and only lane 0 of the runner is used.
bool RunD3D9VertexShader(IDirect3DDevice9* device, const float inputs[16][4], float outputs[13][4]) {
  if (!device) return false;
  IDirect3DVertexShader9* vs = nullptr;
  if (FAILED(device->GetVertexShader(&vs)) || !vs) return false;
  auto* shader = static_cast<d3d9::VertexShader*>(vs);
  std::vector<float> f(256 * 4);
  std::vector<int> i(16 * 4);
  std::vector<BOOL> b(16);
  device->GetVertexShaderConstantF(0, f.data(), 256);
  device->GetVertexShaderConstantI(0, i.data(), 16);
  device->GetVertexShaderConstantB(0, b.data(), 16);
  // the device's own way: the batch runner, here with one vertex in use
  d3d9::VsBatchRunner runner(shader->program, shader->Batch(i.data(), b.data()), f.data(), i.data(), b.data());
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 4; ++c) runner.Input(r, c)[0] = inputs[r][c];
  runner.Run();
  for (int r = 0; r < 13; ++r)
    for (int c = 0; c < 4; ++c) outputs[r][c] = runner.Output(r, c)[0];
  // Releases the reference GetVertexShader added.
  vs->Release();
  return true;
}

int UseD3D9VertexShaderVectorWidth(int floats) { return d3d9::UseVertexShaderVectorWidth(floats); }

// Runs count vertices three ways: through the general batch program, through a program flattened
// for the given flow constants (falling back to the general one if none is built), and one at a
// time through VsRunner. count must lie in 1 to kVsLanes, and general may be null.
bool RunD3D9VertexShaderTwoWays(const DWORD* tokens, std::size_t maxTokens, int count, const float (*inputs)[16][4],
                                const float* constF, const int* constI, const BOOL* constB,
                                float (*sideBySide)[13][4], float (*oneByOne)[13][4],
                                float (*general)[13][4]) {
  if (count < 1 || count > d3d9::kVsLanes || !inputs || !constF || !constI || !constB) return false;
  d3d9::VsProgram program;
  std::size_t length = 0;
  if (!d3d9::BuildVertexProgram(tokens, maxTokens, program, length)) return false;
  // the general form, and the one made for these flow constants
  d3d9::VsBatchProgram batch, flat;
  d3d9::BuildBatchProgram(program, batch);
  bool b[16];
  int i[16][4];
  // b and i receive the flow constants that the flattened program is built for.
  d3d9::EffectiveFlowConstants(program, constI, constB, b, i);
  const bool straight = d3d9::BuildFlatBatchProgram(program, b, i, flat);
  d3d9::VsBatchRunner many(program, batch, constF, constI, constB);
  d3d9::VsBatchRunner manyStraight(program, straight ? flat : batch, constF, constI, constB);
  for (int v = 0; v < count; ++v)
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 4; ++c) many.Input(r, c)[v] = manyStraight.Input(r, c)[v] = inputs[v][r][c];
  many.Run();
  manyStraight.Run();
  d3d9::VsRunner one(program, constF, constI, constB);
  for (int v = 0; v < count; ++v) {
    // Each Run clears temporaries, outputs and a0, so each vertex starts from the same state.
    std::memcpy(one.inputs(), inputs[v], 16 * 4 * sizeof(float));
    one.Run();
    std::memcpy(oneByOne[v], one.regs() + d3d9::vsreg::kOutputs, 13 * 4 * sizeof(float));
    for (int r = 0; r < 13; ++r)
      for (int c = 0; c < 4; ++c) {
        sideBySide[v][r][c] = manyStraight.Output(r, c)[v];
        if (general) general[v][r][c] = many.Output(r, c)[v];
      }
  }
  return true;
}

}  // namespace platform::testing
