// The batch form of a vertex shader: each register component is an array of
// kVsLanes floats, one per vertex, and each instruction is turned once, when
// the shader is created, into a short list of ops that run over whole arrays
// in vector registers. Every op computes exactly what the one-vertex runner
// computes, in the same order, so both give the same bits.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "d3d9/shader_tokens.h"
#include "d3d9/vertex_shader.h"

namespace platform::d3d9 {
namespace {

using namespace vs;

constexpr int kLanes = kVsLanes;
inline float* At(float* block, std::uint16_t array) { return block + static_cast<std::size_t>(array) * kLanes; }

// The kernels in vectors of 4 (SSE2), and, where the compiler can target
// it, in vectors of 8 (AVX2), used when the processor has it. The builder
// names ops by their narrow form; WidenOps swaps in the wide ones.
namespace narrow {
#define VS_LANES_VEC 4
#include "d3d9/vertex_shader_lanes.inc"
#undef VS_LANES_VEC
}  // namespace narrow
#if defined(__x86_64__) && defined(__GNUC__)
#define VS_HAVE_WIDE_LANES 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
// The kernels' lambdas take and give 8-float vectors; they are inlined
// into AVX2 code and never called across files, so no ABI is at stake.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
namespace wide {
#define VS_LANES_VEC 8
#include "d3d9/vertex_shader_lanes.inc"
#undef VS_LANES_VEC
}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
#endif
using namespace narrow;

void OpZero(const VsBatchOp& o, float* B, const float*) { std::fill(At(B, o.dst[0]), At(B, o.dst[0]) + kLanes, 0.0f); }

// c[a0.? + base], swizzled, into the four arrays of dst; outside the
// constants it reads the zero register after them. src[0] is the a0
// component's array, jump the base register, mask the swizzle.
void OpGather(const VsBatchOp& o, float* B, const float* constants) {
  const float* a0 = At(B, o.src[0]);
  float* d[4];
  int swz[4];
  for (int k = 0; k < 4; ++k) d[k] = At(B, o.dst[k]), swz[k] = (o.mask >> (2 * k)) & 3;
#if defined(__SSE2__)
  // Four lanes at a time: each lane's register in one load, the four
  // turned into component columns, the swizzle a choice of column.
  const __m128i base = _mm_set1_epi32(o.jump), high = _mm_set1_epi32(~255), zeroRow = _mm_set1_epi32(256);
  for (int i = 0; i < kLanes; i += 4) {
    __m128i idx = _mm_add_epi32(_mm_cvttps_epi32(_mm_loadu_ps(a0 + i)), base);
    const __m128i inside = _mm_cmpeq_epi32(_mm_and_si128(idx, high), _mm_setzero_si128());
    idx = _mm_or_si128(_mm_and_si128(inside, idx), _mm_andnot_si128(inside, zeroRow));
    alignas(16) std::int32_t j[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(j), idx);
    __m128 c[4] = {_mm_loadu_ps(constants + 4 * j[0]), _mm_loadu_ps(constants + 4 * j[1]),
                   _mm_loadu_ps(constants + 4 * j[2]), _mm_loadu_ps(constants + 4 * j[3])};
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(d[k] + i, c[swz[k]]);
  }
#else
  for (int i = 0; i < kLanes; ++i) {
    long idx = static_cast<long>(o.jump) + static_cast<long>(a0[i]);
    const float* p = constants + 4 * ((idx >= 0 && idx < 256) ? idx : 256);
    for (int k = 0; k < 4; ++k) d[k][i] = p[swz[k]];
  }
#endif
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

// The arrays read after the last op: those of the outputs wanted.
std::vector<std::uint16_t> EndReads(const VsBatchProgram& out) {
  std::vector<std::uint16_t> reads;
  for (int slot = 0; slot < kVsOutputSlots; ++slot)
    if (out.needed >> slot & 1)
      for (int c = 0; c < 4; ++c) reads.push_back(out.outputArray[4 * slot + c]);
  return reads;
}

// Drops the ops whose results are never read: the wanted outputs are read
// after the last op, and so is nothing else.
void DropDeadOps(VsBatchProgram& out) {
  std::vector<VsBatchOp>& ops = out.ops;
  const std::size_t n = ops.size(), words = (out.arrays + 63) / 64;
  // live[pc]: arrays read after op pc has run; index n is the end
  std::vector<std::uint64_t> live((n + 1) * words, 0);
  auto set = [&](std::size_t at, unsigned array) { live[at * words + array / 64] |= 1ull << (array % 64); };
  for (std::uint16_t a : EndReads(out)) set(n, a);
  // live before op q = live after it, less what it writes, plus what it reads
  auto before = [&](std::size_t q, std::vector<std::uint64_t>& in) {
    std::copy(live.begin() + static_cast<std::ptrdiff_t>(q * words),
              live.begin() + static_cast<std::ptrdiff_t>((q + 1) * words), in.begin());
    if (q == n) return;
    const VsBatchOp& o = ops[q];
    for (int k = 0; k < 4; ++k)
      if (o.writes & (1u << k)) in[o.dst[k] / 64] &= ~(1ull << (o.dst[k] % 64));
    for (int k = 0; k < 12; ++k)
      if (o.reads & (1u << k)) in[o.src[k] / 64] |= 1ull << (o.src[k] % 64);
  };
  std::vector<std::uint64_t> in(words), outSet(words);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t pc = n; pc-- > 0;) {
      std::size_t next[2];
      const int count = Successors(ops, pc, next);
      std::fill(outSet.begin(), outSet.end(), 0);
      for (int s = 0; s < count; ++s) {
        before(next[s], in);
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
  before(0, in);
  for (unsigned a = 0; a < vsbatch::kConstSlots; ++a)
    if ((a < vsbatch::kInputs || a >= vsbatch::kOutputs) && (in[a / 64] >> (a % 64) & 1))
      out.clear.push_back(static_cast<std::uint16_t>(a));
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

// In straight code, a product read by one sum and by nothing after it
// becomes part of that sum: the mad op computes (a * b) + c with the same
// two roundings as the mul and the add did. A negated product is the
// product of the negated first factor, and a sum does not depend on the
// order of its terms (NaNs aside, whose payloads no one looks at).
void FuseProducts(VsBatchProgram& out) {
  std::vector<VsBatchOp>& ops = out.ops;
  for (const VsBatchOp& o : ops)
    if (o.flow) return;
  std::vector<char> readAtEnd(out.arrays + 1u, 0);
  for (std::uint16_t a : EndReads(out)) readAtEnd[a] = 1;
  auto readsArray = [](const VsBatchOp& o, std::uint16_t a) {
    int count = 0;
    for (int k = 0; k < 12; ++k)
      if ((o.reads & (1u << k)) && o.src[k] == a) ++count;
    return count;
  };
  auto writesArray = [](const VsBatchOp& o, std::uint16_t a) {
    for (int k = 0; k < 4; ++k)
      if ((o.writes & (1u << k)) && o.dst[k] == a) return true;
    return false;
  };
  const std::size_t n = ops.size();
  std::vector<char> gone(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const VsBatchOp& m = ops[i];
    if (m.fn != OpMul) continue;
    const std::uint16_t d = m.dst[0], a = m.src[0], b = m.src[1];
    std::size_t j = i + 1;
    while (j < n && (gone[j] || (!readsArray(ops[j], d) && !writesArray(ops[j], d) && !writesArray(ops[j], a) &&
                                 !writesArray(ops[j], b))))
      ++j;
    if (j == n) continue;
    VsBatchOp& s = ops[j];
    if (s.fn != OpAdd || readsArray(s, d) != 1) continue;
    // nothing reads the product after the sum
    bool dead = !readAtEnd[d];
    for (std::size_t k = j + 1; k < n; ++k) {
      if (gone[k]) continue;
      if (readsArray(ops[k], d)) {
        dead = false;
        break;
      }
      if (writesArray(ops[k], d)) {
        dead = true;
        break;
      }
    }
    if (!dead) continue;
    const int at = s.src[0] == d ? 0 : 1;
    const std::uint16_t c = s.src[1 - at];
    const std::int32_t negC = s.neg[1 - at];
    s.fn = OpMad;
    s.src[0] = a, s.src[1] = b, s.src[2] = c;
    s.neg[0] = m.neg[0] ^ s.neg[at], s.neg[1] = m.neg[1], s.neg[2] = negC;
    s.reads = 7;
    gone[i] = 1;
  }
  std::vector<VsBatchOp> kept;
  for (std::size_t i = 0; i < n; ++i)
    if (!gone[i]) kept.push_back(ops[i]);
  ops = std::move(kept);
}

// In straight code every value gets an array again, the first free one
// when it is made, so that the arrays in use at any time stay few and
// close together (the builder's arrays, kept for value numbering, spread
// over far more memory than the caches hold). The register files and the
// constants keep theirs.
void PackArrays(VsBatchProgram& out) {
  std::vector<VsBatchOp>& ops = out.ops;
  for (const VsBatchOp& o : ops)
    if (o.flow) return;
  const std::uint32_t arrays = out.arrays;
  std::vector<std::uint16_t> fixed(arrays, 0xFFFF);  // new index of arrays that keep one
  for (std::uint16_t a = 0; a < vsbatch::kConstSlots && a < arrays; ++a) fixed[a] = a;
  std::uint32_t next = vsbatch::kConstSlots;
  for (auto& [array, index] : out.constSlots) fixed[array] = static_cast<std::uint16_t>(next++);
  // Each value (an op's result) numbered in order, with its last reader.
  const std::size_t n = ops.size();
  std::vector<std::int32_t> current(arrays, -1);  // value in each array now
  std::vector<std::size_t> lastUse;
  std::vector<std::array<std::int32_t, 12>> srcValue(n);
  std::vector<std::array<std::int32_t, 4>> dstValue(n);
  for (std::size_t i = 0; i < n; ++i) {
    const VsBatchOp& o = ops[i];
    for (int k = 0; k < 12; ++k) {
      srcValue[i][static_cast<std::size_t>(k)] = -1;
      if (!(o.reads & (1u << k)) || fixed[o.src[k]] != 0xFFFF) continue;
      const std::int32_t v = current[o.src[k]];
      if (v < 0) return;  // read before written: left as built
      srcValue[i][static_cast<std::size_t>(k)] = v;
      lastUse[static_cast<std::size_t>(v)] = i;
    }
    for (int k = 0; k < 4; ++k) {
      dstValue[i][static_cast<std::size_t>(k)] = -1;
      if (!(o.writes & (1u << k)) || fixed[o.dst[k]] != 0xFFFF) continue;
      const auto v = static_cast<std::int32_t>(lastUse.size());
      lastUse.push_back(i);
      current[o.dst[k]] = v;
      dstValue[i][static_cast<std::size_t>(k)] = v;
    }
  }
  std::int32_t endValue[kVsOutputSlots * 4];
  for (int a = 0; a < kVsOutputSlots * 4; ++a) {
    const std::uint16_t array = out.outputArray[a];
    endValue[a] = fixed[array] != 0xFFFF ? -1 : current[array];
    if (fixed[array] == 0xFFFF && endValue[a] < 0) return;
    if (endValue[a] >= 0) lastUse[static_cast<std::size_t>(endValue[a])] = n;
  }
  // Arrays handed out to values, and given back after their last reader.
  std::vector<std::uint16_t> place(lastUse.size());
  std::vector<std::uint16_t> free;
  std::vector<std::vector<std::int32_t>> endsAt(n + 1);
  for (std::size_t v = 0; v < lastUse.size(); ++v) endsAt[lastUse[v]].push_back(static_cast<std::int32_t>(v));
  for (std::size_t i = 0; i < n; ++i) {
    VsBatchOp& o = ops[i];
    for (int k = 0; k < 12; ++k)
      if (o.reads & (1u << k))
        o.src[k] = srcValue[i][static_cast<std::size_t>(k)] >= 0
                       ? place[static_cast<std::size_t>(srcValue[i][static_cast<std::size_t>(k)])]
                       : fixed[o.src[k]];
    for (int k = 0; k < 4; ++k) {
      if (!(o.writes & (1u << k))) continue;
      const std::int32_t v = dstValue[i][static_cast<std::size_t>(k)];
      if (v < 0) {
        o.dst[k] = fixed[o.dst[k]];
        continue;
      }
      std::uint16_t array;
      if (!free.empty()) {
        array = free.back();
        free.pop_back();
      } else {
        array = static_cast<std::uint16_t>(std::min<std::uint32_t>(next++, 0xFFFF));
      }
      place[static_cast<std::size_t>(v)] = array;
      o.dst[k] = array;
    }
    // a value no one reads after this op (or at all) gives its array back
    for (std::int32_t v : endsAt[i]) free.push_back(place[static_cast<std::size_t>(v)]);
  }
  for (int a = 0; a < kVsOutputSlots * 4; ++a)
    out.outputArray[a] = endValue[a] >= 0 ? place[static_cast<std::size_t>(endValue[a])] : fixed[out.outputArray[a]];
  for (auto& [array, index] : out.constSlots) array = fixed[array];
  out.arrays = next;
}

// Arrays cleared before each run but written by no op need clearing only
// once.
void SplitClears(VsBatchProgram& out) {
  std::vector<char> written(out.arrays + 1u, 0);
  for (const VsBatchOp& o : out.ops)
    for (int k = 0; k < 4; ++k)
      if (o.writes & (1u << k)) written[o.dst[k]] = 1;
  std::vector<std::uint16_t> each;
  for (std::uint16_t a : out.clear) (written[a] ? each : out.clearOnce).push_back(a);
  out.clear = std::move(each);
}

// The vector width of the programs built from now on: 8 where the
// processor has AVX2, else 4.
int& VectorWidth() {
  static int width = [] {
#if defined(VS_HAVE_WIDE_LANES)
    if (__builtin_cpu_supports("avx2")) return 8;
#endif
    return 4;
  }();
  return width;
}

void WidenOps(VsBatchProgram& out) {
#if defined(VS_HAVE_WIDE_LANES)
  if (VectorWidth() != 8) return;
  static const std::pair<VsBatchOp::Fn, VsBatchOp::Fn> kWide[] = {
      {narrow::OpMov, wide::OpMov},
      {narrow::OpAdd, wide::OpAdd},
      {narrow::OpSub, wide::OpSub},
      {narrow::OpMul, wide::OpMul},
      {narrow::OpMad, wide::OpMad},
      {narrow::OpLrp, wide::OpLrp},
      {narrow::OpMin, wide::OpMin},
      {narrow::OpMax, wide::OpMax},
      {narrow::OpSlt, wide::OpSlt},
      {narrow::OpSge, wide::OpSge},
      {narrow::OpAbs, wide::OpAbs},
      {narrow::OpFrc, wide::OpFrc},
      {narrow::OpRcp, wide::OpRcp},
      {narrow::OpRsq, wide::OpRsq},
      {narrow::OpDot<3, false>, wide::OpDot<3, false>},
      {narrow::OpDot<4, false>, wide::OpDot<4, false>},
      {narrow::OpDot<3, true>, wide::OpDot<3, true>},
      {narrow::OpDot<4, true>, wide::OpDot<4, true>},
      {narrow::OpToAddress, wide::OpToAddress},
  };
  for (VsBatchOp& o : out.ops)
    for (const auto& [from, to] : kWide)
      if (o.fn == from) {
        o.fn = to;
        break;
      }
#else
  (void)out;
#endif
}

}  // namespace

int UseVertexShaderVectorWidth(int floats) {
#if defined(VS_HAVE_WIDE_LANES)
  if (floats == 8 && __builtin_cpu_supports("avx2")) return VectorWidth() = 8;
#endif
  if (floats == 4) VectorWidth() = 4;
  return VectorWidth();
}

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
  for (int a = 0; a < kVsOutputSlots * 4; ++a) out.outputArray[a] = static_cast<std::uint16_t>(vsbatch::kOutputs + a);
  DropDeadOps(out);
  SplitClears(out);
  WidenOps(out);
}

bool BuildFlatBatchProgram(const VsProgram& p, const bool constB[16], const int constI[16][4], VsBatchProgram& out,
                           unsigned needed) {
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
  // The outputs stay where their values were computed.
  for (int a = 0; a < kVsOutputSlots * 4; ++a) out.outputArray[a] = b.loc[vsbatch::kOutputs + a];
  out.arrays = std::min<std::uint32_t>(b.next, 0x10000);
  out.outputs = p.outputs;
  out.needed = needed & kVsAllOutputs;
  DropDeadOps(out);
  FuseProducts(out);
  PackArrays(out);
  SplitClears(out);
  WidenOps(out);
  return true;
}

void EffectiveFlowConstants(const VsProgram& p, const int* constI, const BOOL* constB, bool b[16], int i[16][4]) {
  std::memcpy(i, constI, sizeof(int) * 16 * 4);
  for (auto& [reg, v] : p.defI) std::copy(v.begin(), v.end(), i[reg]);
  for (int r = 0; r < 16; ++r) b[r] = constB[r] != 0;
  for (auto& [reg, v] : p.defB) b[reg] = v != 0;
}

const VsBatchProgram& VertexShader::Batch(const int* constI, const BOOL* constB, unsigned needed) {
  bool b[16];
  int i[16][4];
  EffectiveFlowConstants(program, constI, constB, b, i);
  needed &= kVsAllOutputs;
  FlowKey key{};
  for (int r = 0; r < 16; ++r) {
    key[static_cast<std::size_t>(r)] = b[r] ? 1 : 0;
    key[16 + static_cast<std::size_t>(r)] = static_cast<std::uint8_t>(std::clamp(i[r][0], 0, 255));
  }
  key[32] = static_cast<std::uint8_t>(needed), key[33] = static_cast<std::uint8_t>(needed >> 8);
  for (auto& [k, flat] : flat_)
    if (k == key) return flat ? *flat : batch;
  if (flat_.size() >= 16) flat_.erase(flat_.begin());
  auto made = std::make_unique<VsBatchProgram>();
  if (!BuildFlatBatchProgram(program, b, i, *made, needed)) made.reset();
  flat_.push_back({key, std::move(made)});
  return flat_.back().second ? *flat_.back().second : batch;
}

VsBatchRunner::VsBatchRunner(const VsProgram& program, const VsBatchProgram& batch, const float* constF,
                             const int* constI, const BOOL* constB)
    : b_(batch), storage_(static_cast<std::size_t>(batch.arrays) * kLanes + 16, 0.0f) {
  // 64-byte alignment for the vector loads
  auto addr = reinterpret_cast<std::uintptr_t>(storage_.data());
  block_ = storage_.data() + ((64 - addr % 64) % 64) / sizeof(float);
  std::memcpy(constants_, constF, 256 * 4 * sizeof(float));
  std::fill(constants_ + 256 * 4, constants_ + 257 * 4, 0.0f);
  for (const VsProgram::Def& d : program.defs) std::memcpy(constants_ + 4 * d.reg, d.v, 16);
  std::memcpy(constI_, constI, sizeof constI_);
  for (auto& [reg, v] : program.defI) std::copy(v.begin(), v.end(), constI_[reg]);
  for (int i = 0; i < 16; ++i) constB_[i] = constB[i] != 0;
  for (auto& [reg, v] : program.defB) constB_[reg] = v != 0;
  for (auto [array, index] : b_.constSlots) std::fill(Array(array), Array(array) + kLanes, constants_[index]);
  for (std::uint16_t a : b_.clearOnce)
    std::fill(Array(a), Array(a) + kLanes, a == vsbatch::kOutputs + 4 ? 1.0f : 0.0f);  // the fog starts at 1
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
