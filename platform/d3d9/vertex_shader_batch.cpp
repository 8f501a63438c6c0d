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
// Instructions become ops in program order, and every op writes arrays of
// its own: a register component is wherever its value was last put, so a
// copy (mov) costs nothing, and an op that was already run over the same
// arrays (the same address computed again, the same bone rows fetched
// again) is not run twice. Where flow control meets, every register is put
// back in its own arrays. Afterwards every op whose results nobody reads is
// dropped.

struct Builder {
  VsBatchProgram& out;
  std::map<int, std::uint16_t> constSlot;  // float index -> array
  std::uint16_t loc[vsbatch::kScratch];    // register component -> the array holding its value
  std::vector<int> refs;                   // array -> components located there, and results remembered
  std::vector<char> constant, pooled;
  std::vector<std::uint16_t> pool;         // arrays free for new values
  std::vector<std::uint16_t> touched;      // taken or let go during the current instruction
  std::vector<VsBatchOp> known;            // ops whose results still lie in their arrays
  std::uint32_t next = vsbatch::kConstSlots;

  static constexpr std::size_t kKnownLimit = 256;

  explicit Builder(VsBatchProgram& o) : out(o) {
    for (std::uint16_t a = 0; a < vsbatch::kScratch; ++a) {
      loc[a] = a;
      Ref(a) = 1;
    }
  }

  int& Ref(std::uint16_t array) {
    if (array >= refs.size()) {
      refs.resize(array + 1u, 0);
      constant.resize(array + 1u, 0);
      pooled.resize(array + 1u, 0);
    }
    return refs[array];
  }

  std::uint16_t NewIndex() {
    // The array count stays within what an op's 16-bit fields hold.
    const auto index = static_cast<std::uint16_t>(std::min<std::uint32_t>(next++, 0xFFFF));
    Ref(index) = 0;
    return index;
  }

  std::uint16_t ConstArray(int floatIndex) {
    auto it = constSlot.find(floatIndex);
    if (it != constSlot.end()) return it->second;
    const std::uint16_t array = NewIndex();
    constant[array] = 1;
    constSlot[floatIndex] = array;
    out.constSlots.push_back({array, static_cast<std::uint16_t>(floatIndex)});
    return array;
  }

  std::uint16_t Take() {
    std::uint16_t array;
    if (!pool.empty()) {
      array = pool.back();
      pool.pop_back();
      pooled[array] = 0;
    } else {
      array = NewIndex();
    }
    touched.push_back(array);
    return array;
  }

  // Register component `reg` now lies in `array`.
  void Bind(std::uint16_t reg, std::uint16_t array) {
    ++Ref(array);
    const std::uint16_t old = loc[reg];
    loc[reg] = array;
    --Ref(old);
    touched.push_back(old);
  }

  void Forget(std::size_t i) {
    for (int k = 0; k < 4; ++k)
      if (known[i].writes & (1u << k)) {
        --Ref(known[i].dst[k]);
        touched.push_back(known[i].dst[k]);
      }
    known.erase(known.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Arrays nothing refers to any more go back to the pool, once the
  // instruction that let them go has read all it reads.
  void EndInstruction() {
    for (std::size_t t = 0; t < touched.size(); ++t) {
      const std::uint16_t array = touched[t];
      if (array < vsbatch::kConstSlots || constant[array] || pooled[array] || refs[array] != 0) continue;
      // a remembered op that read it no longer describes what is there
      for (std::size_t i = known.size(); i-- > 0;) {
        bool reads = false;
        for (int k = 0; k < 12; ++k)
          if ((known[i].reads & (1u << k)) && known[i].src[k] == array) reads = true;
        if (reads) Forget(i);
      }
      pooled[array] = 1;
      pool.push_back(array);
    }
    touched.clear();
  }

  static bool Same(const VsBatchOp& a, const VsBatchOp& b) {
    if (a.fn != b.fn || a.op != b.op || a.mask != b.mask || a.jump != b.jump || a.reads != b.reads ||
        a.writes != b.writes)
      return false;
    for (int k = 0; k < 12; ++k)
      if ((a.reads & (1u << k)) && a.src[k] != b.src[k]) return false;
    for (int s = 0; s < 3; ++s)
      if (a.neg[s] != b.neg[s]) return false;
    return true;
  }

  // Runs the op into new arrays, or finds where it already ran; o.dst
  // names the result arrays either way.
  void Emit(VsBatchOp& o) {
    for (const VsBatchOp& k : known)
      if (Same(k, o)) {
        for (int c = 0; c < 4; ++c) o.dst[c] = k.dst[c];
        return;
      }
    for (int c = 0; c < 4; ++c)
      if (o.writes & (1u << c)) o.dst[c] = Take();
    out.ops.push_back(o);
    if (known.size() >= kKnownLimit) Forget(0);
    for (int c = 0; c < 4; ++c)
      if (o.writes & (1u << c)) ++Ref(o.dst[c]);
    known.push_back(o);
  }

  std::uint16_t Emit1(VsBatchOp::Fn fn, std::initializer_list<std::uint16_t> srcs,
                      std::initializer_list<std::int32_t> negs, std::uint16_t op = 0) {
    VsBatchOp o;
    o.fn = fn;
    o.op = op;
    o.writes = 1;
    int i = 0;
    for (std::uint16_t s : srcs) o.reads = static_cast<std::uint16_t>(o.reads | (1u << i)), o.src[i++] = s;
    i = 0;
    for (std::int32_t n : negs) o.neg[i++] = n;
    Emit(o);
    return o.dst[0];
  }

  void RealCopy(std::uint16_t to, std::uint16_t from) {
    VsBatchOp m;
    m.fn = OpMov;
    m.dst[0] = to;
    m.src[0] = from;
    m.reads = 1, m.writes = 1;
    out.ops.push_back(m);
  }

  // Every register component back in its own array.
  void Restore() {
    while (!known.empty()) Forget(known.size() - 1);
    std::vector<std::uint16_t> pending;
    for (std::uint16_t a = 0; a < vsbatch::kScratch; ++a)
      if (loc[a] != a) pending.push_back(a);
    while (!pending.empty()) {
      bool progress = false;
      for (std::size_t i = 0; i < pending.size();) {
        const std::uint16_t a = pending[i];
        bool needed = false;  // a's own array still holds what another component needs
        for (std::uint16_t b : pending)
          if (b != a && loc[b] == a) needed = true;
        if (needed) {
          ++i;
          continue;
        }
        RealCopy(a, loc[a]);
        Bind(a, a);
        pending[i] = pending.back();
        pending.pop_back();
        progress = true;
      }
      if (!progress) {
        const std::uint16_t a = pending.front();
        const std::uint16_t t = Take();
        RealCopy(t, a);
        for (std::uint16_t b : pending)
          if (loc[b] == a) Bind(b, t);
      }
    }
    EndInstruction();
  }

  // The first array of the register at a one-vertex offset.
  static std::uint16_t RegisterArray(std::uint32_t offset) {
    if (offset < vsreg::kInputs) return static_cast<std::uint16_t>(vsbatch::kTemps + (offset - vsreg::kTemps));
    if (offset < vsreg::kConsts) return static_cast<std::uint16_t>(vsbatch::kInputs + (offset - vsreg::kInputs));
    if (offset >= vsreg::kOutputs && offset < vsreg::kAddr)
      return static_cast<std::uint16_t>(vsbatch::kOutputs + (offset - vsreg::kOutputs));
    return vsbatch::kAddr;
  }

  // The component arrays a source reads, after its swizzle; a relative
  // constant is gathered first.
  void Source(const VsSource& s, std::uint16_t arrays[4]) {
    if (s.rel >= 0) {
      VsBatchOp g;
      g.fn = OpGather;
      g.src[0] = loc[vsbatch::kAddr + s.rel];
      g.jump = static_cast<std::int32_t>((s.offset - vsreg::kConsts) / 4);
      g.mask = static_cast<std::uint8_t>(s.swz[0] | (s.swz[1] << 2) | (s.swz[2] << 4) | (s.swz[3] << 6));
      g.reads = 1, g.writes = 15;
      Emit(g);
      for (int k = 0; k < 4; ++k) arrays[k] = g.dst[k];
      return;
    }
    if (s.offset >= vsreg::kConsts && s.offset < vsreg::kConsts + 4 * kMaxConsts) {
      for (int k = 0; k < 4; ++k)
        arrays[k] = ConstArray(static_cast<int>(s.offset - vsreg::kConsts) + s.swz[k]);
      return;
    }
    const std::uint16_t base = RegisterArray(s.offset);
    for (int k = 0; k < 4; ++k) arrays[k] = loc[base + s.swz[k]];
  }

  void Instruction(const VsInstruction& in) {
    const std::int32_t sign = static_cast<std::int32_t>(0x80000000u);
    std::int32_t neg[3];
    for (int s = 0; s < 3; ++s) neg[s] = in.src[s].neg ? sign : 0;
    std::uint16_t dst[4];
    const std::uint16_t dstBase = RegisterArray(in.dst);
    for (int k = 0; k < 4; ++k) dst[k] = static_cast<std::uint16_t>(dstBase + k);
    const int first = in.mask & 1 ? 0 : in.mask & 2 ? 1 : in.mask & 4 ? 2 : 3;
    // Every written component takes one value.
    auto bindAll = [&](std::uint16_t array) {
      for (int k = first; k < 4; ++k)
        if (in.mask & (1u << k)) Bind(dst[k], array);
    };

    if (in.op >= kM4x4 && in.op <= kM3x2) {
      const int k = (in.op == kM4x4 || in.op == kM4x3) ? 4 : 3;
      const int rows = in.op == kM4x4 || in.op == kM3x4 ? 4 : in.op == kM3x2 ? 2 : 3;
      std::uint16_t a[4], row[4][4], result[4] = {};
      Source(in.src[0], a);
      for (int j = 0; j < rows; ++j) {
        VsSource r = in.src[1];
        r.offset += 4 * static_cast<std::uint32_t>(j);
        Source(r, row[j]);
      }
      for (int j = 0; j < 4; ++j) {
        if (!(in.mask & (1u << j))) continue;
        if (j >= rows) {
          result[j] = Emit1(OpZero, {}, {});
          continue;
        }
        VsBatchOp o;
        o.fn = k == 4 ? OpDot<4, true> : OpDot<3, true>;
        for (int c = 0; c < 4; ++c) o.src[c] = a[c], o.src[4 + c] = row[j][c];
        o.neg[0] = neg[0], o.neg[1] = neg[1];
        o.reads = k == 4 ? 0xFF : 0x77;
        o.writes = 1;
        Emit(o);
        result[j] = o.dst[0];
      }
      for (int j = 0; j < 4; ++j)
        if (in.mask & (1u << j)) Bind(dst[j], result[j]);
      return;
    }

    std::uint16_t src[3][4] = {};
    for (int s = 0; s < in.numSrc; ++s) Source(in.src[s], src[s]);

    if (in.toAddress) {
      for (int k = 0; k < 4; ++k)
        if (in.mask & (1u << k)) Bind(dst[k], Emit1(OpToAddress, {src[0][k]}, {neg[0]}, in.op));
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
      std::uint16_t result[4] = {};
      for (int k = 0; k < 4; ++k) {
        if (!(in.mask & (1u << k))) continue;
        if (component == OpMov && !neg[0]) {
          result[k] = src[0][k];
          continue;
        }
        switch (in.numSrc) {
          case 1: result[k] = Emit1(component, {src[0][k]}, {neg[0]}); break;
          case 2: result[k] = Emit1(component, {src[0][k], src[1][k]}, {neg[0], neg[1]}); break;
          default: result[k] = Emit1(component, {src[0][k], src[1][k], src[2][k]}, {neg[0], neg[1], neg[2]});
        }
      }
      for (int k = 0; k < 4; ++k)
        if (in.mask & (1u << k)) Bind(dst[k], result[k]);
      return;
    }
    if (in.op == kDp3 || in.op == kDp4) {
      VsBatchOp o;
      o.fn = in.op == kDp3 ? OpDot<3, false> : OpDot<4, false>;
      for (int c = 0; c < 4; ++c) o.src[c] = src[0][c], o.src[4 + c] = src[1][c];
      o.neg[0] = neg[0], o.neg[1] = neg[1];
      o.reads = in.op == kDp4 ? 0xFF : 0x77;
      o.writes = 1;
      Emit(o);
      bindAll(o.dst[0]);
      return;
    }
    if (in.op == kRcp || in.op == kRsq) {
      bindAll(Emit1(in.op == kRcp ? OpRcp : OpRsq, {src[0][3]}, {neg[0]}));
      return;
    }
    VsBatchOp o;
    o.fn = OpGeneric;
    o.op = in.op;
    o.mask = in.mask;
    for (int s = 0; s < 3; ++s) {
      for (int k = 0; k < 4; ++k) o.src[4 * s + k] = s < in.numSrc ? src[s][k] : vsbatch::kScratch;
      o.neg[s] = neg[s];
    }
    o.reads = static_cast<std::uint16_t>((1u << (4 * in.numSrc)) - 1);
    o.writes = in.mask;
    Emit(o);
    for (int k = 0; k < 4; ++k)
      if (in.mask & (1u << k)) Bind(dst[k], o.dst[k]);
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
        // every way into or out of a block finds the registers in place
        b.Restore();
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
        b.EndInstruction();
    }
  }
  b.Restore();
  start[n] = out.ops.size();
  for (VsBatchOp& o : out.ops)
    if (o.flow) o.jump = static_cast<std::int32_t>(start[static_cast<std::size_t>(o.jump)]);
  out.arrays = std::min<std::uint32_t>(b.next, 0x10000);
  out.outputs = p.outputs;
  DropDeadOps(out);
}

bool BuildFlatBatchProgram(const VsProgram& p, const bool constB[16], const int constI[16][4], VsBatchProgram& out) {
  out = VsBatchProgram{};
  Builder b(out);
  int repLeft[8];
  int depth = 0;
  std::size_t emitted = 0;
  const std::size_t n = p.code.size();
  for (std::size_t pc = 0; pc < n; ++pc) {
    const VsInstruction& in = p.code[pc];
    switch (in.op) {
      case kIf:
        if (!constB[in.constIndex]) pc = static_cast<std::size_t>(in.jump) - 1;
        continue;
      case kElse: pc = static_cast<std::size_t>(in.jump) - 1; continue;
      case kEndIf:
      case kNop: continue;
      case kRep: {
        const int count = std::clamp(constI[in.constIndex][0], 0, 255);
        if (count == 0) pc = static_cast<std::size_t>(in.jump);
        else repLeft[depth++] = count;
        continue;
      }
      case kEndRep:
        if (--repLeft[depth - 1] > 0) pc = static_cast<std::size_t>(in.jump);
        else --depth;
        continue;
      default:
        if (++emitted > kMaxFlatInstructions) return false;
        b.Instruction(in);
        b.EndInstruction();
    }
  }
  b.Restore();
  out.arrays = std::min<std::uint32_t>(b.next, 0x10000);
  out.outputs = p.outputs;
  DropDeadOps(out);
  return true;
}

void EffectiveFlowConstants(const VsProgram& p, const int* constI, const BOOL* constB, bool b[16], int i[16][4]) {
  std::memcpy(i, constI, sizeof(int) * 16 * 4);
  for (auto& [reg, v] : p.defI) std::copy(v.begin(), v.end(), i[reg]);
  for (int r = 0; r < 16; ++r) b[r] = constB[r] != 0;
  for (auto& [reg, v] : p.defB) b[reg] = v != 0;
}

const VsBatchProgram& VertexShader::Batch(const int* constI, const BOOL* constB) {
  bool b[16];
  int i[16][4];
  EffectiveFlowConstants(program, constI, constB, b, i);
  FlowKey key{};
  for (int r = 0; r < 16; ++r) {
    key[static_cast<std::size_t>(r)] = b[r] ? 1 : 0;
    key[16 + static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(std::clamp(i[r][0], 0, 255));
  }
  for (auto& [k, flat] : flat_)
    if (k == key) return flat ? *flat : batch;
  if (flat_.size() >= 16) flat_.erase(flat_.begin());
  auto made = std::make_unique<VsBatchProgram>();
  if (!BuildFlatBatchProgram(program, b, i, *made)) made.reset();
  flat_.push_back({key, std::move(made)});
  return flat_.back().second ? *flat_.back().second : batch;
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
