// The batch form of a vertex shader: each register component is an array of
// kVsLanes floats, one per vertex, and each instruction is turned once, when
// the shader is created, into a short list of ops that run over whole arrays
// in vector registers. Every op computes exactly what the one-vertex runner
// computes, in the same order, so both give the same bits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "d3d9/shader_tokens.h"
#include "d3d9/vertex_shader.h"

namespace platform::d3d9 {
namespace {

using namespace vs;

constexpr int kLanes = kVsLanes;
constexpr int kVec = 4;  // floats in one vector value (SSE2 everywhere on x86-64)
using VF = float __attribute__((vector_size(kVec * sizeof(float))));
using VI = std::int32_t __attribute__((vector_size(kVec * sizeof(float))));
static_assert(kLanes % kVec == 0);

inline VF Load(const float* p) {
  VF v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, VF v) { std::memcpy(p, &v, sizeof v); }
inline VI Bits(VF v) {
  VI i;
  std::memcpy(&i, &v, sizeof i);
  return i;
}
inline VF Floats(VI i) {
  VF v;
  std::memcpy(&v, &i, sizeof v);
  return v;
}
// A source value with its sign flipped when the source is negated.
inline VF Read(const float* p, std::int32_t neg) { return Floats(Bits(Load(p)) ^ neg); }
inline VF Select(VI m, VF yes, VF no) { return Floats((Bits(yes) & m) | (Bits(no) & ~m)); }

inline float* At(float* block, std::uint16_t array) { return block + static_cast<std::size_t>(array) * kLanes; }

// ---- component ops: one destination array from the same component of each source ----
template <class F>
void Unary(const VsBatchOp& o, float* B, F f) {
  float* d = At(B, o.dst[0]);
  const float* a = At(B, o.src[0]);
  for (int i = 0; i < kLanes; i += kVec) Store(d + i, f(Read(a + i, o.neg[0])));
}
template <class F>
void Binary(const VsBatchOp& o, float* B, F f) {
  float* d = At(B, o.dst[0]);
  const float *a = At(B, o.src[0]), *b = At(B, o.src[1]);
  for (int i = 0; i < kLanes; i += kVec) Store(d + i, f(Read(a + i, o.neg[0]), Read(b + i, o.neg[1])));
}
template <class F>
void Ternary(const VsBatchOp& o, float* B, F f) {
  float* d = At(B, o.dst[0]);
  const float *a = At(B, o.src[0]), *b = At(B, o.src[1]), *c = At(B, o.src[2]);
  for (int i = 0; i < kLanes; i += kVec)
    Store(d + i, f(Read(a + i, o.neg[0]), Read(b + i, o.neg[1]), Read(c + i, o.neg[2])));
}

void OpMov(const VsBatchOp& o, float* B, const float*) {
  Unary(o, B, [](VF a) { return a; });
}
void OpAdd(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return a + b; });
}
void OpSub(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return a - b; });
}
void OpMul(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return a * b; });
}
void OpMad(const VsBatchOp& o, float* B, const float*) {
  Ternary(o, B, [](VF a, VF b, VF c) { return a * b + c; });
}
void OpLrp(const VsBatchOp& o, float* B, const float*) {
  Ternary(o, B, [](VF a, VF b, VF c) { return a * (b - c) + c; });
}
void OpMin(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return Select(a < b, a, b); });
}
void OpMax(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return Select(a > b, a, b); });
}
void OpSlt(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return Select(a < b, VF{} + 1.0f, VF{}); });
}
void OpSge(const VsBatchOp& o, float* B, const float*) {
  Binary(o, B, [](VF a, VF b) { return Select(a >= b, VF{} + 1.0f, VF{}); });
}
void OpAbs(const VsBatchOp& o, float* B, const float*) {
  Unary(o, B, [](VF a) { return Floats(Bits(a) & 0x7FFFFFFF); });
}
void OpFrc(const VsBatchOp& o, float* B, const float*) {
  float* d = At(B, o.dst[0]);
  const float* a = At(B, o.src[0]);
  for (int i = 0; i < kLanes; ++i) {
    float x = o.neg[0] ? -a[i] : a[i];
    d[i] = x - std::floor(x);
  }
}
void OpZero(const VsBatchOp& o, float* B, const float*) { std::fill(At(B, o.dst[0]), At(B, o.dst[0]) + kLanes, 0.0f); }

// rcp and rsq read one component.
void OpRcp(const VsBatchOp& o, float* B, const float*) {
  Unary(o, B, [](VF x) { return Select(x == 1.0f, VF{} + 1.0f, 1.0f / x); });
}
void OpRsq(const VsBatchOp& o, float* B, const float*) {
  float* d = At(B, o.dst[0]);
  const float* a = At(B, o.src[0]);
  for (int i = 0; i < kLanes; ++i) {
    float x = std::fabs(a[i]);
    d[i] = x == 1.0f ? 1.0f : 1.0f / std::sqrt(x);
  }
}

// Dot products: sources a (src 0-3) and b (src 4-7). The matrix rows sum
// from zero, as the one-vertex runner does.
template <int K, bool kFromZero>
void OpDot(const VsBatchOp& o, float* B, const float*) {
  float* d = At(B, o.dst[0]);
  const float* a[4];
  const float* b[4];
  for (int k = 0; k < K; ++k) a[k] = At(B, o.src[k]), b[k] = At(B, o.src[4 + k]);
  for (int i = 0; i < kLanes; i += kVec) {
    VF s = kFromZero ? VF{} + Read(a[0] + i, o.neg[0]) * Read(b[0] + i, o.neg[1])
                     : Read(a[0] + i, o.neg[0]) * Read(b[0] + i, o.neg[1]);
    for (int k = 1; k < K; ++k) s = s + Read(a[k] + i, o.neg[0]) * Read(b[k] + i, o.neg[1]);
    Store(d + i, s);
  }
}

// mova rounds to the nearest whole number, vs_1_1's mov to a0 rounds down;
// the value stays within [-1024, 1024].
void OpToAddress(const VsBatchOp& o, float* B, const float*) {
  float* d = At(B, o.dst[0]);
  const float* a = At(B, o.src[0]);
  const bool nearest = o.op == kMova;
  for (int i = 0; i < kLanes; ++i) {
    float x = o.neg[0] ? -a[i] : a[i];
    float v = nearest ? std::floor(x + 0.5f) : std::floor(x);
    d[i] = std::isfinite(v) ? std::clamp(v, -1024.0f, 1024.0f) : 1024.0f;
  }
}

// c[a0.? + base], swizzled, into the four arrays of dst; outside the
// constants it reads zeros. src[0] is the a0 component's array, jump the
// base register, mask the swizzle.
void OpGather(const VsBatchOp& o, float* B, const float* constants) {
  const float* a0 = At(B, o.src[0]);
  float* d[4];
  int swz[4];
  for (int k = 0; k < 4; ++k) d[k] = At(B, o.dst[k]), swz[k] = (o.mask >> (2 * k)) & 3;
  static const float kZero[4] = {};
  for (int i = 0; i < kLanes; ++i) {
    long idx = static_cast<long>(o.jump) + static_cast<long>(a0[i]);
    const float* p = (idx >= 0 && idx < 256) ? constants + 4 * idx : kZero;
    for (int k = 0; k < 4; ++k) d[k][i] = p[swz[k]];
  }
}

// Anything else, one lane at a time through the one-vertex arithmetic:
// src holds the four component arrays of each of three sources, dst the
// four of the destination.
void OpGeneric(const VsBatchOp& o, float* B, const float*) {
  const float* s[12];
  float* d[4];
  for (int k = 0; k < 12; ++k) s[k] = At(B, o.src[k]);
  for (int k = 0; k < 4; ++k) d[k] = At(B, o.dst[k]);
  for (int i = 0; i < kLanes; ++i) {
    float v[3][4], r[4] = {};
    for (int n = 0; n < 3; ++n)
      for (int k = 0; k < 4; ++k) v[n][k] = o.neg[n] ? -s[4 * n + k][i] : s[4 * n + k][i];
    EvalVsOp(o.op, v[0], v[1], v[2], r);
    for (int k = 0; k < 4; ++k)
      if (o.mask & (1u << k)) d[k][i] = r[k];
  }
}

// ---- building ----
//
// Instructions become ops in program order. Two passes keep the list short:
// a plain copy (mov) is not run but remembered, so later readers take the
// copied array itself until either side changes (or flow control meets,
// where every remembered copy is made for real); and afterwards every op
// whose results nobody reads any more is dropped.

struct Builder {
  VsBatchProgram& out;
  std::map<int, std::uint16_t> constSlot;  // float index -> array
  std::vector<std::uint16_t> alias;        // array -> the array holding its value
  std::vector<std::uint16_t> aliased;      // arrays whose alias is another

  explicit Builder(VsBatchProgram& o) : out(o), alias(vsbatch::kConstSlots + 4 * kMaxConsts) {
    for (std::size_t i = 0; i < alias.size(); ++i) alias[i] = static_cast<std::uint16_t>(i);
  }

  std::uint16_t ConstArray(int floatIndex) {
    auto it = constSlot.find(floatIndex);
    if (it != constSlot.end()) return it->second;
    auto array = static_cast<std::uint16_t>(vsbatch::kConstSlots + constSlot.size());
    constSlot[floatIndex] = array;
    out.constSlots.push_back({array, static_cast<std::uint16_t>(floatIndex)});
    return array;
  }

  // The first array of the register at a one-vertex offset.
  static std::uint16_t RegisterArray(std::uint32_t offset) {
    if (offset < vsreg::kInputs) return static_cast<std::uint16_t>(vsbatch::kTemps + (offset - vsreg::kTemps));
    if (offset < vsreg::kConsts) return static_cast<std::uint16_t>(vsbatch::kInputs + (offset - vsreg::kInputs));
    if (offset >= vsreg::kOutputs && offset < vsreg::kAddr)
      return static_cast<std::uint16_t>(vsbatch::kOutputs + (offset - vsreg::kOutputs));
    return vsbatch::kAddr;
  }

  static std::uint16_t Scratch(int reg, int component) {
    return static_cast<std::uint16_t>(vsbatch::kScratch + 4 * reg + component);
  }

  void RealCopy(std::uint16_t to, std::uint16_t from) {
    VsBatchOp m;
    m.fn = OpMov;
    m.dst[0] = to;
    m.src[0] = from;
    m.reads = 1, m.writes = 1;
    out.ops.push_back(m);
  }

  // Before `array` changes, the copies that still read it are made.
  void WillWrite(std::uint16_t array) {
    for (std::size_t i = 0; i < aliased.size();) {
      std::uint16_t x = aliased[i];
      if (alias[x] == array || x == array) {
        if (x != array) RealCopy(x, array);
        alias[x] = x;
        aliased[i] = aliased.back();
        aliased.pop_back();
      } else {
        ++i;
      }
    }
  }

  void FlushCopies() {
    for (std::uint16_t x : aliased) {
      RealCopy(x, alias[x]);
      alias[x] = x;
    }
    aliased.clear();
  }

  void Push(VsBatchOp o) {
    for (int k = 0; k < 4; ++k)
      if (o.writes & (1u << k)) WillWrite(o.dst[k]);
    out.ops.push_back(o);
  }

  // Scratch arrays change within later instructions, after their sources
  // are chosen, so nothing is left reading them through a remembered copy.
  void Copy(std::uint16_t to, std::uint16_t from) {
    from = alias[from];
    if (to == from) return;
    WillWrite(to);
    if (from >= vsbatch::kScratch && from < vsbatch::kConstSlots) {
      RealCopy(to, from);
      return;
    }
    alias[to] = from;
    aliased.push_back(to);
  }

  // The component arrays a source reads, after its swizzle; a relative
  // constant is first gathered into scratch register `scratch`.
  void Source(const VsSource& s, int scratch, std::uint16_t arrays[4]) {
    if (s.rel >= 0) {
      VsBatchOp g;
      g.fn = OpGather;
      g.src[0] = alias[vsbatch::kAddr + s.rel];
      g.jump = static_cast<std::int32_t>((s.offset - vsreg::kConsts) / 4);
      g.mask = static_cast<std::uint8_t>(s.swz[0] | (s.swz[1] << 2) | (s.swz[2] << 4) | (s.swz[3] << 6));
      for (int k = 0; k < 4; ++k) g.dst[k] = arrays[k] = Scratch(scratch, k);
      g.reads = 1, g.writes = 15;
      Push(g);
      return;
    }
    if (s.offset >= vsreg::kConsts && s.offset < vsreg::kConsts + 4 * kMaxConsts) {
      for (int k = 0; k < 4; ++k)
        arrays[k] = ConstArray(static_cast<int>(s.offset - vsreg::kConsts) + s.swz[k]);
      return;
    }
    const std::uint16_t base = RegisterArray(s.offset);
    for (int k = 0; k < 4; ++k) arrays[k] = alias[base + s.swz[k]];
  }

  static bool Reads(const std::uint16_t arrays[4], std::uint16_t array) {
    for (int k = 0; k < 4; ++k)
      if (arrays[k] == array) return true;
    return false;
  }

  void Emit(VsBatchOp::Fn fn, std::uint16_t dst, std::initializer_list<std::uint16_t> srcs,
            std::initializer_list<std::int32_t> negs, std::uint16_t op = 0) {
    VsBatchOp o;
    o.fn = fn;
    o.op = op;
    o.dst[0] = dst;
    o.writes = 1;
    int i = 0;
    for (std::uint16_t s : srcs) o.reads = static_cast<std::uint16_t>(o.reads | (1u << i)), o.src[i++] = s;
    i = 0;
    for (std::int32_t n : negs) o.neg[i++] = n;
    Push(o);
  }

  void Instruction(const VsInstruction& in) {
    const std::int32_t sign = static_cast<std::int32_t>(0x80000000u);
    std::int32_t neg[3];
    for (int s = 0; s < 3; ++s) neg[s] = in.src[s].neg ? sign : 0;
    std::uint16_t dst[4];
    const std::uint16_t dstBase = RegisterArray(in.dst);
    for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint16_t>(dstBase + k);
    const int first = in.mask & 1 ? 0 : in.mask & 2 ? 1 : in.mask & 4 ? 2 : 3;
    // The other components of the destination take the first one's value.
    auto replicate = [&]() {
      for (int k = first + 1; k < 4; ++k)
        if (in.mask & (1u << k)) Copy(dst[k], dst[first]);
    };

    if (in.op >= kM4x4 && in.op <= kM3x2) {
      const int k = (in.op == kM4x4 || in.op == kM4x3) ? 4 : 3;
      const int rows = in.op == kM4x4 || in.op == kM3x4 ? 4 : in.op == kM3x2 ? 2 : 3;
      std::uint16_t a[4], row[4][4];
      Source(in.src[0], 0, a);
      for (int j = 0; j < rows; ++j) {
        VsSource r = in.src[1];
        r.offset += 4 * static_cast<std::uint32_t>(j);
        Source(r, 1 + j, row[j]);
      }
      // Rows written one by one must not change what later rows read.
      bool clash = false;
      for (int j = 0; j < 4; ++j) {
        if (!(in.mask & (1u << j))) continue;
        if (Reads(a, dst[j])) clash = true;
        for (int m = 0; m < rows; ++m)
          if (Reads(row[m], dst[j])) clash = true;
      }
      for (int j = 0; j < 4; ++j) {
        if (!(in.mask & (1u << j))) continue;
        const std::uint16_t target = clash ? Scratch(5, j) : dst[j];
        if (j >= rows) {
          Emit(OpZero, target, {}, {});
          continue;
        }
        VsBatchOp o;
        o.fn = k == 4 ? OpDot<4, true> : OpDot<3, true>;
        o.dst[0] = target;
        for (int c = 0; c < 4; ++c) o.src[c] = a[c], o.src[4 + c] = row[j][c];
        o.neg[0] = neg[0], o.neg[1] = neg[1];
        o.reads = k == 4 ? 0xFF : 0x77;
        o.writes = 1;
        Push(o);
      }
      if (clash)
        for (int j = 0; j < 4; ++j)
          if (in.mask & (1u << j)) Copy(dst[j], Scratch(5, j));
      return;
    }

    std::uint16_t src[3][4] = {};
    for (int s = 0; s < in.numSrc; ++s) Source(in.src[s], s, src[s]);

    if (in.toAddress) {
      for (int k = 0; k < 4; ++k)
        if (in.mask & (1u << k)) Emit(OpToAddress, dst[k], {src[0][k]}, {neg[0]}, in.op);
      return;
    }

    VsBatchOp::Fn component = nullptr;
    switch (in.op) {
      case kMov: component = OpMov; break;
      case kAdd: component = OpAdd; break;
      case kSub: component = OpSub; break;
      case kMul: component = OpMul; break;
      case kMad: component = OpMad; break;
      case kLrp: component = OpLrp; break;
      case kMin: component = OpMin; break;
      case kMax: component = OpMax; break;
      case kSlt: component = OpSlt; break;
      case kSge: component = OpSge; break;
      case kAbs: component = OpAbs; break;
      case kFrc: component = OpFrc; break;
      default: break;
    }
    if (component) {
      // Writing component k must not change a source a later component reads.
      bool clash = false;
      for (int k = 0; k < 4; ++k) {
        if (!(in.mask & (1u << k))) continue;
        for (int j = k + 1; j < 4; ++j) {
          if (!(in.mask & (1u << j))) continue;
          for (int s = 0; s < in.numSrc; ++s)
            if (src[s][j] == dst[k]) clash = true;
        }
      }
      for (int k = 0; k < 4; ++k) {
        if (!(in.mask & (1u << k))) continue;
        const std::uint16_t target = clash ? Scratch(5, k) : dst[k];
        if (component == OpMov && !neg[0]) {
          Copy(target, src[0][k]);
          continue;
        }
        switch (in.numSrc) {
          case 1: Emit(component, target, {src[0][k]}, {neg[0]}); break;
          case 2: Emit(component, target, {src[0][k], src[1][k]}, {neg[0], neg[1]}); break;
          default: Emit(component, target, {src[0][k], src[1][k], src[2][k]}, {neg[0], neg[1], neg[2]});
        }
      }
      if (clash)
        for (int k = 0; k < 4; ++k)
          if (in.mask & (1u << k)) Copy(dst[k], Scratch(5, k));
      return;
    }
    if (in.op == kDp3 || in.op == kDp4) {
      VsBatchOp o;
      o.fn = in.op == kDp3 ? OpDot<3, false> : OpDot<4, false>;
      o.dst[0] = dst[first];
      for (int c = 0; c < 4; ++c) o.src[c] = src[0][c], o.src[4 + c] = src[1][c];
      o.neg[0] = neg[0], o.neg[1] = neg[1];
      o.reads = in.op == kDp4 ? 0xFF : 0x77;
      o.writes = 1;
      Push(o);
      replicate();
      return;
    }
    if (in.op == kRcp || in.op == kRsq) {
      Emit(in.op == kRcp ? OpRcp : OpRsq, dst[first], {src[0][3]}, {neg[0]});
      replicate();
      return;
    }
    VsBatchOp o;
    o.fn = OpGeneric;
    o.op = in.op;
    o.mask = in.mask;
    for (int s = 0; s < 3; ++s) {
      for (int k = 0; k < 4; ++k) o.src[4 * s + k] = s < in.numSrc ? src[s][k] : Scratch(5, k);
      o.neg[s] = neg[s];
    }
    o.reads = static_cast<std::uint16_t>((1u << (4 * in.numSrc)) - 1);
    for (int k = 0; k < 4; ++k) o.dst[k] = dst[k];
    o.writes = in.mask;
    Push(o);
  }
};

// Indices of the ops that can run after op `pc` (up to two).
int Successors(const std::vector<VsBatchOp>& ops, std::size_t pc, std::size_t next[2]) {
  const VsBatchOp& o = ops[pc];
  const auto target = static_cast<std::size_t>(o.jump);
  switch (o.flow) {
    case kIf: next[0] = pc + 1, next[1] = target; return 2;
    case kElse: next[0] = target; return 1;
    case kRep:
    case kEndRep: next[0] = pc + 1, next[1] = target + 1; return 2;
    default: next[0] = pc + 1; return 1;
  }
}

// Drops the ops whose results are never read: the outputs are read after
// the last op, and so is nothing else.
void DropDeadOps(VsBatchProgram& out) {
  std::vector<VsBatchOp>& ops = out.ops;
  const std::size_t n = ops.size(), words = (out.arrays + 63) / 64;
  if (n == 0) {
    for (unsigned a = vsbatch::kOutputs; a < vsbatch::kAddr; ++a) out.clear.push_back(static_cast<std::uint16_t>(a));
    return;
  }
  // live[pc]: arrays read after op pc has run; index n is the end
  std::vector<std::uint64_t> live((n + 1) * words, 0);
  auto set = [&](std::size_t at, unsigned array) { live[at * words + array / 64] |= 1ull << (array % 64); };
  for (unsigned a = vsbatch::kOutputs; a < vsbatch::kAddr; ++a) set(n, a);
  std::vector<std::uint64_t> in(words);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t pc = n; pc-- > 0;) {
      std::size_t next[2];
      const int count = Successors(ops, pc, next);
      std::vector<std::uint64_t> outSet(words, 0);
      for (int s = 0; s < count; ++s) {
        // live before op `next` = live after it, less what it writes, plus what it reads
        const std::size_t q = next[s];
        std::copy(live.begin() + static_cast<std::ptrdiff_t>(q * words),
                  live.begin() + static_cast<std::ptrdiff_t>((q + 1) * words), in.begin());
        if (q < n) {
          const VsBatchOp& o = ops[q];
          for (int k = 0; k < 4; ++k)
            if (o.writes & (1u << k)) in[o.dst[k] / 64] &= ~(1ull << (o.dst[k] % 64));
          for (int k = 0; k < 12; ++k)
            if (o.reads & (1u << k)) in[o.src[k] / 64] |= 1ull << (o.src[k] % 64);
        }
        for (std::size_t w = 0; w < words; ++w) outSet[w] |= in[w];
      }
      for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t& cell = live[pc * words + w];
        if ((cell | outSet[w]) != cell) cell |= outSet[w], changed = true;
      }
    }
  }
  // What is read before it is written starts each run cleared, as the
  // registers of a one-vertex run do (the inputs and constants are set).
  {
    std::vector<std::uint64_t> entry(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(words));
    const VsBatchOp& o = ops[0];
    for (int k = 0; k < 4; ++k)
      if (o.writes & (1u << k)) entry[o.dst[k] / 64] &= ~(1ull << (o.dst[k] % 64));
    for (int k = 0; k < 12; ++k)
      if (o.reads & (1u << k)) entry[o.src[k] / 64] |= 1ull << (o.src[k] % 64);
    for (unsigned a = 0; a < vsbatch::kConstSlots; ++a)
      if ((a < vsbatch::kInputs || a >= vsbatch::kOutputs) && (entry[a / 64] >> (a % 64) & 1))
        out.clear.push_back(static_cast<std::uint16_t>(a));
  }
  std::vector<std::size_t> newIndex(n + 1);
  std::vector<VsBatchOp> kept;
  for (std::size_t pc = 0; pc < n; ++pc) {
    newIndex[pc] = kept.size();
    const VsBatchOp& o = ops[pc];
    bool needed = o.flow != 0;
    for (int k = 0; k < 4 && !needed; ++k)
      if ((o.writes & (1u << k)) && (live[pc * words + o.dst[k] / 64] >> (o.dst[k] % 64) & 1)) needed = true;
    if (needed) kept.push_back(o);
  }
  newIndex[n] = kept.size();
  for (VsBatchOp& o : kept)
    if (o.flow) o.jump = static_cast<std::int32_t>(newIndex[static_cast<std::size_t>(o.jump)]);
  ops = std::move(kept);
}

}  // namespace

void BuildBatchProgram(const VsProgram& p, VsBatchProgram& out) {
  out = VsBatchProgram{};
  Builder b(out);
  const std::size_t n = p.code.size();
  std::vector<std::size_t> start(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const VsInstruction& in = p.code[i];
    switch (in.op) {
      case kNop: start[i] = out.ops.size(); break;
      case kIf:
      case kElse:
      case kEndIf:
      case kRep:
      case kEndRep: {
        // every way into or out of a block sees the registers themselves
        b.FlushCopies();
        start[i] = out.ops.size();
        if (in.op == kEndIf) break;
        VsBatchOp o;
        o.flow = static_cast<std::uint8_t>(in.op);
        o.jump = in.jump;  // an instruction index until all are placed
        o.constIndex = in.constIndex;
        out.ops.push_back(o);
        break;
      }
      default:
        start[i] = out.ops.size();
        b.Instruction(in);
    }
  }
  b.FlushCopies();
  start[n] = out.ops.size();
  for (VsBatchOp& o : out.ops)
    if (o.flow) o.jump = static_cast<std::int32_t>(start[static_cast<std::size_t>(o.jump)]);
  out.arrays = vsbatch::kConstSlots + static_cast<std::uint32_t>(out.constSlots.size());
  out.outputs = p.outputs;
  DropDeadOps(out);
}

VsBatchRunner::VsBatchRunner(const VsProgram& program, const VsBatchProgram& batch, const float* constF,
                             const int* constI, const BOOL* constB)
    : b_(batch), storage_(static_cast<std::size_t>(batch.arrays) * kLanes + 16, 0.0f) {
  // 64-byte alignment for the vector loads
  auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
  block_ = storage_.data() + ((64 - addr % 64) % 64) / sizeof(float);
  std::memcpy(constants_, constF, sizeof constants_);
  for (const VsProgram::Def& d : program.defs) std::memcpy(constants_ + 4 * d.reg, d.v, 16);
  std::memcpy(constI_, constI, sizeof constI_);
  for (auto& [reg, v] : program.defI) std::copy(v.begin(), v.end(), constI_[reg]);
  for (int i = 0; i < 16; ++i) constB_[i] = constB[i] != 0;
  for (auto& [reg, v] : program.defB) constB_[reg] = v != 0;
  for (auto [array, index] : b_.constSlots) std::fill(Array(array), Array(array) + kLanes, constants_[index]);
}

void VsBatchRunner::Run() {
  float* B = block_;
  for (std::uint16_t a : b_.clear)
    std::fill(Array(a), Array(a) + kLanes, a == vsbatch::kOutputs + 4 ? 1.0f : 0.0f);  // the fog starts at 1
  int repLeft[8];
  int repDepth = 0;
  const VsBatchOp* ops = b_.ops.data();
  const std::size_t n = b_.ops.size();
  for (std::size_t pc = 0; pc < n; ++pc) {
    const VsBatchOp& o = ops[pc];
    if (!o.flow) {
      o.fn(o, B, constants_);
      continue;
    }
    switch (o.flow) {
      case kIf:
        if (!constB_[o.constIndex]) pc = static_cast<std::size_t>(o.jump) - 1;
        break;
      case kElse: pc = static_cast<std::size_t>(o.jump) - 1; break;
      case kRep: {
        int count = std::clamp(constI_[o.constIndex][0], 0, 255);
        if (count == 0) pc = static_cast<std::size_t>(o.jump);  // the endrep, passed over
        else repLeft[repDepth++] = count;
        break;
      }
      case kEndRep:
        if (--repLeft[repDepth - 1] > 0) pc = static_cast<std::size_t>(o.jump);  // the rep
        else --repDepth;
        break;
      default: break;
    }
  }
}

}  // namespace platform::d3d9
