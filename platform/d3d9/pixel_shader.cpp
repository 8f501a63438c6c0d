// Pixel shader checking, the compact program form and running it.
#include "d3d9/pixel_shader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "d3d9/device.h"
#include "d3d9/shader_tokens.h"
#include "platform/testing.h"

namespace platform::d3d9 {
namespace {

using vs::FileOf;
using vs::IndexOf;

// The only version token accepted; anything else is refused before any instruction is read.
constexpr std::uint32_t kPsVersion20 = 0xFFFF0200u;
constexpr std::uint16_t kTexKill = 65, kTexLd = 66, kCmp = 88, kDp2Add = 90;
constexpr int kFileTemp = 0, kFileInput = 1, kFileConst = 2, kFileTexture = 3, kFileColorOut = 8,
              kFileSampler = 10;

// The number of source parameters an instruction takes. Instructions outside kOps are refused,
// apart from comments, dcl, def and texkill, which the builder handles on their own.
struct OpInfo {
  std::uint16_t op;
  std::uint8_t src;
};

constexpr OpInfo kOps[] = {
    {vs::kNop, 0}, {vs::kMov, 1}, {vs::kAdd, 2}, {vs::kSub, 2},   {vs::kMad, 3},   {vs::kMul, 2},
    {vs::kRcp, 1}, {vs::kRsq, 1}, {vs::kDp3, 2}, {vs::kDp4, 2},   {vs::kMin, 2},   {vs::kMax, 2},
    {vs::kExp, 1}, {vs::kLog, 1}, {vs::kLrp, 3}, {vs::kFrc, 1},   {vs::kPow, 2},   {vs::kCrs, 2},
    {vs::kAbs, 1}, {vs::kNrm, 1}, {kCmp, 3},     {kDp2Add, 3},    {kTexLd, 2},
};

// Linear search of kOps; null means the instruction is unsupported.
const OpInfo* FindOp(std::uint16_t op) {
  for (const OpInfo& o : kOps)
    if (o.op == op) return &o;
  return nullptr;
}

}  // namespace

// Walks the token stream once, checking each instruction and translating it into a PsInstruction
// whose registers are float offsets into the runner's flat array. `out` is reset on entry and may
// hold a partial program after a failure. `length` is written only on success: the tokens read up
// to and including the end token.
bool BuildPixelProgram(const DWORD* tokens, std::size_t maxTokens, PsProgram& out, std::size_t& length,
                       std::string* why) {
  out = PsProgram{};
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  if (!tokens) return fail("no tokens");
  std::size_t pos = 0;
  // Every read goes through this, so no token at or past maxTokens is ever read.
  auto get = [&](std::uint32_t& v) {
    if (pos >= maxTokens) return false;
    v = tokens[pos++];
    return true;
  };
  std::uint32_t version;
  if (!get(version)) return fail("empty");
  if (version != kPsVersion20) return fail("not a ps_2_0 shader");
  bool writesColor = false;
  for (;;) {
    std::uint32_t tok;
    if (!get(tok)) return fail("no end token");
    if (tok == 0x0000FFFFu) break;
    const std::uint16_t op = static_cast<std::uint16_t>(tok & 0xFFFF);
    if (op == vs::kComment) {
      // Skips the comment's token count. The check is written as `maxTokens - pos < n`, so `pos +
      // n` cannot overflow; pos never exceeds maxTokens.
      const std::size_t n = (tok >> 16) & 0x7FFF;
      if (maxTokens - pos < n) return fail("comment beyond the end");
      pos += n;
      continue;
    }
    if (tok & 0x80000000u) return fail("parameter token where an instruction was expected");
    if (tok & 0x10000000u) return fail("predication is not supported");
    const std::size_t start = pos;
    // The number of parameter tokens after this one, checked against what was actually read. For
    // example, mad reads a destination and three sources, so it must declare 4.
    const unsigned declaredLength = (tok >> 24) & 15;
    const unsigned controls = (tok >> 16) & 0xFF;
    if (op == vs::kDcl) {
      std::uint32_t usage, dst;
      // A dcl takes exactly two parameter tokens: usage, then the register.
      if (!get(usage) || !get(dst) || !(usage & 0x80000000u) || !(dst & 0x80000000u)) return fail("malformed dcl");
      const int file = FileOf(dst);
      const unsigned reg = IndexOf(dst);
      if (file == kFileSampler) {
        if (reg >= 16) return fail("sampler out of range");
        // The declared masks must be set before any use, because the source checks below test
        // them. For example, a 2D sampler declared as s3 sets bit 3 (0x8) of `samplers`.
        const unsigned type = (usage >> 27) & 15;
        if (type != 2 && type != 4) return fail("only 2D and volume samplers are supported");
        out.samplers |= 1u << reg;
        if (type == 4) out.volumeSamplers |= 1u << reg;
      } else if (file == kFileTexture) {
        if (reg >= 8) return fail("texture coordinate register out of range");
        out.texCoords |= 1u << reg;
      } else if (file == kFileInput) {
        if (reg >= 2) return fail("colour register out of range");
        out.colors |= 1u << reg;
      } else {
        return fail("dcl of a register that takes none");
      }
      if (pos - start != declaredLength) return fail("instruction length does not match");
      continue;
    }
    if (op == vs::kDef) {
      std::uint32_t dst, v[4];
      if (!get(dst) || !(dst & 0x80000000u)) return fail("truncated def");
      for (auto& x : v)
        if (!get(x)) return fail("truncated def");
      if (FileOf(dst) != kFileConst || IndexOf(dst) >= 32) return fail("def of a bad register");
      // The constant's four values are copied as raw bits. PsRunner lays them over the
      // application's constants.
      PsProgram::Def d{static_cast<int>(IndexOf(dst)), {}};
      std::memcpy(d.v, v, 16);
      out.defs.push_back(d);
      if (pos - start != declaredLength) return fail("instruction length does not match");
      continue;
    }
    PsInstruction in;
    in.op = op;
    if (op == kTexKill) {
      // texkill names the register it tests in a destination token.
      std::uint32_t d;
      if (!get(d) || !(d & 0x80000000u)) return fail("truncated texkill");
      const int file = FileOf(d);
      const unsigned idx = IndexOf(d);
      // texkill accepts only a temporary or a declared texture coordinate register.
      if (file == kFileTemp && idx < 12) in.src[0].offset = psreg::kTemps + 4 * idx;
      else if (file == kFileTexture && idx < 8 && (out.texCoords >> idx & 1)) in.src[0].offset = psreg::kTexCoords + 4 * idx;
      else return fail("texkill of a bad register");
      in.numSrc = 1;
      if (pos - start != declaredLength) return fail("instruction length does not match");
      out.code.push_back(in);
      continue;
    }
    const OpInfo* info = FindOp(op);
    if (!info) return fail("unsupported instruction");
    if (op == kTexLd && controls != 0) return fail("only plain texld is supported");
    if (op != kTexLd && controls != 0) return fail("unexpected instruction controls");
    in.numSrc = info->src;
    if (op != vs::kNop) {
      std::uint32_t d;
      if (!get(d) || !(d & 0x80000000u)) return fail("truncated destination");
      const int file = FileOf(d);
      const unsigned idx = IndexOf(d);
      // Write mask bits enable x, y, z and w in order. Bit 0 of the modifiers is saturate. The
      // other two accepted bits are taken but have no effect when the program runs.
      const unsigned mask = (d >> 16) & 15;
      const unsigned modifiers = (d >> 20) & 15;
      if (mask == 0) return fail("empty write mask");
      if (modifiers & ~7u) return fail("unsupported result modifier");  // saturate, partial precision, centroid
      if ((d >> 24) & 15) return fail("result shifts need ps_1_x");
      if (d & (1u << 13)) return fail("relative destinations are not supported");
      in.mask = static_cast<std::uint8_t>(mask);
      in.saturate = (modifiers & 1) != 0;
      if (file == kFileTemp && idx < 12) {
        in.dst = psreg::kTemps + 4 * idx;
        // Records one past the highest temporary written, so Run clears only those. Writing r5
        // gives temps = 6. A temporary that is read but never written stays at the zero set in the
        // constructor.
        out.temps = std::max(out.temps, static_cast<int>(idx) + 1);
      } else if (file == kFileColorOut && idx == 0) {
        in.dst = psreg::kOutColor;
        // Only oC0 may be written, and at least one instruction must write it.
        writesColor = true;
      } else {
        return fail("bad destination register");
      }
    }
    for (int s = 0; s < info->src; ++s) {
      std::uint32_t st;
      if (!get(st) || !(st & 0x80000000u)) return fail("truncated source");
      const int file = FileOf(st);
      const unsigned idx = IndexOf(st);
      const unsigned mod = (st >> 24) & 15;
      if (mod > 1) return fail("unsupported source modifier");
      if (st & (1u << 13)) return fail("relative addressing is not supported");
      PsSource& src = in.src[s];
      // Two bits per component pick the source channel. For 0xE4 this gives swz = {0,1,2,3}
      // (identity); for 0x00 it gives .xxxx.
      const std::uint8_t sw = static_cast<std::uint8_t>((st >> 16) & 0xFF);
      for (int i = 0; i < 4; ++i) src.swz[i] = static_cast<std::uint8_t>((sw >> (2 * i)) & 3);
      // Modifier 1 negates; every other modifier was refused above.
      src.neg = mod == 1;
      // texld's second source names the sampler. Only its index is kept; its swizzle and negation
      // are not used.
      if (op == kTexLd && s == 1) {
        if (file != kFileSampler || idx >= 16 || !(out.samplers >> idx & 1)) return fail("texld of an undeclared sampler");
        in.sampler = static_cast<int>(idx);
        continue;
      }
      switch (file) {
        case kFileTemp:
          if (idx >= 12) return fail("temporary register out of range");
          src.offset = psreg::kTemps + 4 * idx;
          break;
        case kFileInput:
          if (idx >= 2 || !(out.colors >> idx & 1)) return fail("colour register not declared");
          src.offset = psreg::kColors + 4 * idx;
          break;
        case kFileTexture:
          if (idx >= 8 || !(out.texCoords >> idx & 1)) return fail("texture coordinate register not declared");
          src.offset = psreg::kTexCoords + 4 * idx;
          break;
        case kFileConst:
          if (idx >= 32) return fail("constant register out of range");
          src.offset = psreg::kConsts + 4 * idx;
          break;
        default: return fail("bad source register");
      }
    }
    if (pos - start != declaredLength) return fail("instruction length does not match");
    out.code.push_back(in);
  }
  // A program that never writes oC0 is refused, even if it is otherwise well formed.
  if (!writesColor) return fail("the shader never writes oC0");
  // Includes the end token, so the device copies exactly the shader's tokens.
  length = pos;
  return true;
}

// Register file starts at zero. The application's 32 constant vectors are copied first, then each
// def overwrites its register, so a def wins over the constant it names.
PsRunner::PsRunner(const PsProgram& program, const float* constF) : p_(program), regs_(psreg::kSize, 0.0f) {
  if (constF) std::memcpy(regs_.data() + psreg::kConsts, constF, 32 * 4 * sizeof(float));
  for (const PsProgram::Def& d : p_.defs) std::memcpy(regs_.data() + psreg::kConsts + 4 * d.reg, d.v, 16);
}

// Runs the program for one pixel; false means texkill discarded it. Temporaries and oC0 are
// cleared on each run so nothing carries over from the previous pixel. Constants and inputs are
// left as they are.
bool PsRunner::Run(PsSampleFn sample, void* context) {
  float* R = regs_.data();
  std::fill(R + psreg::kTemps, R + psreg::kTemps + 4 * p_.temps, 0.0f);
  std::fill(R + psreg::kOutColor, R + psreg::kOutColor + 4, 0.0f);
  // Applies the swizzle first, then the negation.
  auto fetch = [&](const PsSource& s, float* v) {
    const float* p = R + s.offset;
    for (int i = 0; i < 4; ++i) v[i] = s.neg ? -p[s.swz[i]] : p[s.swz[i]];
  };
  for (const PsInstruction& in : p_.code) {
    // Components an instruction leaves unset stay 0, for example w of crs.
    float a[4] = {}, b[4] = {}, c[4] = {}, d[4] = {};
    if (in.op == kTexKill) {
      const float* p = R + in.src[0].offset;
      // Tests x, y and z only; w never discards.
      if (p[0] < 0 || p[1] < 0 || p[2] < 0) return false;
      continue;
    }
    if (in.numSrc > 0) fetch(in.src[0], a);
    // texld's second source is the sampler, so it is not fetched.
    if (in.numSrc > 1 && in.op != kTexLd) fetch(in.src[1], b);
    if (in.numSrc > 2) fetch(in.src[2], c);
    switch (in.op) {
      // nop has no destination; continue skips the write below.
      case vs::kNop: continue;
      case vs::kMov: std::copy(a, a + 4, d); break;
      case vs::kAdd: for (int i = 0; i < 4; ++i) d[i] = a[i] + b[i]; break;
      case vs::kSub: for (int i = 0; i < 4; ++i) d[i] = a[i] - b[i]; break;
      case vs::kMul: for (int i = 0; i < 4; ++i) d[i] = a[i] * b[i]; break;
      case vs::kMad: for (int i = 0; i < 4; ++i) d[i] = a[i] * b[i] + c[i]; break;
      case vs::kLrp: for (int i = 0; i < 4; ++i) d[i] = a[i] * (b[i] - c[i]) + c[i]; break;
      case vs::kMin: for (int i = 0; i < 4; ++i) d[i] = a[i] < b[i] ? a[i] : b[i]; break;
      case vs::kMax: for (int i = 0; i < 4; ++i) d[i] = a[i] > b[i] ? a[i] : b[i]; break;
      case vs::kFrc: for (int i = 0; i < 4; ++i) d[i] = a[i] - std::floor(a[i]); break;
      case vs::kAbs: for (int i = 0; i < 4; ++i) d[i] = std::fabs(a[i]); break;
      case kCmp: for (int i = 0; i < 4; ++i) d[i] = a[i] >= 0 ? b[i] : c[i]; break;
      // Adds the first component of the swizzled third source.
      case kDp2Add: d[0] = d[1] = d[2] = d[3] = a[0] * b[0] + a[1] * b[1] + c[0]; break;
      case vs::kDp3: d[0] = d[1] = d[2] = d[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; break;
      case vs::kDp4: d[0] = d[1] = d[2] = d[3] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; break;
      // The scalar ops read the fourth swizzled component, which is x under a .x replicate
      // swizzle. rcp and rsq return exactly 1 for an input of 1.
      case vs::kRcp: d[0] = d[1] = d[2] = d[3] = a[3] == 1.0f ? 1.0f : 1.0f / a[3]; break;
      case vs::kRsq: {
        const float x = std::fabs(a[3]);
        d[0] = d[1] = d[2] = d[3] = x == 1.0f ? 1.0f : 1.0f / std::sqrt(x);
        break;
      }
      case vs::kExp: d[0] = d[1] = d[2] = d[3] = std::exp2(a[3]); break;
      case vs::kLog: {
        const float x = std::fabs(a[3]);
        // The absolute value is taken, so log of a negative number is that of its magnitude; zero
        // gives negative infinity.
        d[0] = d[1] = d[2] = d[3] = x == 0 ? -INFINITY : std::log2(x);
        break;
      }
      case vs::kPow: d[0] = d[1] = d[2] = d[3] = std::pow(std::fabs(a[3]), b[3]); break;
      case vs::kCrs:
        d[0] = a[1] * b[2] - a[2] * b[1], d[1] = a[2] * b[0] - a[0] * b[2], d[2] = a[0] * b[1] - a[1] * b[0];
        break;
      case vs::kNrm: {
        const float l2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
        // A zero vector scales by infinity rather than dividing by zero.
        const float s = l2 > 0 ? 1.0f / std::sqrt(l2) : INFINITY;
        for (int i = 0; i < 4; ++i) d[i] = a[i] * s;
        break;
      }
      case kTexLd:
        // Without a sampling function, texld gives opaque black (0,0,0,1).
        if (sample) sample(context, in.sampler, a, d);
        else d[0] = d[1] = d[2] = 0, d[3] = 1;
        break;
      default: break;
    }
    float* dst = R + in.dst;
    for (int i = 0; i < 4; ++i) {
      if (!(in.mask & (1u << i))) continue;
      float v = d[i];
      // Clamps to [0,1]. NaN fails `v > 0` and becomes 0.
      if (in.saturate) v = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;  // NaN -> 0
      dst[i] = v;
    }
  }
  return true;
}

// Answers only to IUnknown and the pixel shader interface, adding a reference for the caller.
HRESULT PixelShader::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknownLayer() || riid == IID_IDirect3DPixelShader9) {
    *out = static_cast<IDirect3DPixelShader9*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT PixelShader::GetDevice(IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = device_;
  device_->AddRef();
  return D3D_OK;
}

// A null `data` asks for the size only. A buffer smaller than the token bytes is refused with
// nothing copied.
HRESULT PixelShader::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  const UINT bytes = static_cast<UINT>(tokens.size() * sizeof(DWORD));
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

// ---- the device's calls ------------------------------------------------------------------------
namespace {
// Upper bound on the tokens the builder will scan for one shader.
constexpr std::size_t kMaxPixelShaderTokens = 1u << 16;
// Read by ReportPixelShaders; changed only through the testing hook SetD3D9PixelShaderCaps.
bool g_reportPixelShaders = false;
}  // namespace

bool ReportPixelShaders() { return g_reportPixelShaders; }

// Validates the tokens, then keeps a copy of exactly the `length` tokens found. As deviceRef_
// describes, the shader holds a reference on the device, taken here with AddRef.
HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  PsProgram program;
  std::size_t length = 0;
  if (!BuildPixelProgram(function, kMaxPixelShaderTokens, program, length)) return D3DERR_INVALIDCALL;
  auto* s = new PixelShader(this, std::vector<DWORD>(function, function + length), std::move(program));
  s->deviceRef_ = true;
  AddRef();
  Register(s);
  *shader = s;
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  // A null shader passes the device check and goes to SetBound. A shader from another device is
  // refused.
  auto* s = static_cast<PixelShader*>(shader);
  if (s && s->device() != this) return D3DERR_INVALIDCALL;
  SetBound(pixelShader_, s);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  // Adds a reference for the caller when a shader is bound; gives null otherwise.
  auto* s = static_cast<PixelShader*>(pixelShader_);
  *shader = s;
  if (s) s->AddRef();
  return D3D_OK;
}

}  // namespace platform::d3d9

namespace platform::testing {
// Sets the flag ReportPixelShaders returns.
void SetD3D9PixelShaderCaps(bool reported) { d3d9::g_reportPixelShaders = reported; }
// Runs the same validation as CreatePixelShader with the caller's bound. The length is written
// only when the tokens pass.
bool CheckD3D9PixelShader(const DWORD* tokens, std::size_t maxTokens, std::size_t* length) {
  d3d9::PsProgram program;
  std::size_t n = 0;
  if (!d3d9::BuildPixelProgram(tokens, maxTokens, program, n)) return false;
  if (length) *length = n;
  return true;
}
}  // namespace platform::testing
