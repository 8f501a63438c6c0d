// Shader generation: inputs and the shader's frame, registers, constants, emission, conversions, parameter reads.
#include "d3dx9/effect_compiler/compiler_impl.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/d3d9.h"

namespace platform::d3d9::fx::detail {

int Compiler::CompileShader(int funcIndex, const Tok& at) {
  const FuncDef& f = funcs_[static_cast<std::size_t>(funcIndex)];
  code_.clear();
  header_.clear();
  defs_.clear();
  bindings_.clear();
  // Every piece of per-shader state is reset. scalarPoolUsed_ = 4 marks the scalar pool full, so
  // the first shared scalar constant opens a new register.
  nextConst_ = 0, nextBool_ = 0, nextInput_ = 0;
  tempUsed_.assign(kMaxTemps, false);
  vars_.clear();
  varTemps_.clear();
  localCount_ = 0;
  funcBase_ = 0;
  stmtTemps_.clear();
  stmtBase_ = 0;
  branchDepth_ = 0;
  dead_ = 0;
  inlineDepth_ = 0;
  constPool_.clear();
  scalarConsts_.clear();
  currentFunc_ = -1;
  movaTemp_ = -1;
  scalarPool_ = -1;
  scalarPoolUsed_ = 4;

  // the function's tokens from its text, as far as they are read
  OpenWindow window(*this, f.params.empty() ? f.bodyStart : f.params.front().tok);
  // Inputs from the parameters' semantics.
  for (const FuncDef::Param& p : f.params) {
    Var v;
    v.name = &p.name;
    v.nameHash = p.hash;
    // A struct parameter takes one input register per member, each declared with that member's
    // semantic; inputs are numbered in parameter order.
    if (p.type.base == Base::kStruct) {
      v.value.kind = Value::kStruct;
      v.value.type = p.type;
      v.value.members.Start(pool_, structs_[static_cast<std::size_t>(p.type.st)].members.size());
      for (const Member& m : structs_[static_cast<std::size_t>(p.type.st)].members)
        v.value.members.push_back(InputRegister(m.type, m.semantic, At(p.tok)));
    } else {
      v.value = InputRegister(p.type, p.semantic, At(p.tok));
    }
    vars_.push_back(v);
  }
  if (f.ret.base != Base::kStruct && f.semantic.empty())
    Fail(at, "the shader's result needs an output semantic");
  // entry_ lets Inline reject calls back into the shader function.
  entry_ = funcIndex;
  pos_ = f.bodyStart;
  returned_ = false;
  Block(true);
  if (!returned_ && f.ret.base != Base::kVoid) Fail(at, "the shader '" + f.name + "' returns nothing");

  ShaderInfo sh;
  // The version token comes first, then the dcl header, the def constants and the code, then the
  // end token.
  sh.tokens.push_back(kVersion20);
  sh.tokens.insert(sh.tokens.end(), header_.begin(), header_.end());
  sh.tokens.insert(sh.tokens.end(), defs_.begin(), defs_.end());
  sh.tokens.insert(sh.tokens.end(), code_.begin(), code_.end());
  sh.tokens.push_back(0x0000FFFFu);
  sh.bindings = bindings_;
  // The running effect-wide token count that CheckShaderSize compares to the budget.
  work_.shaderTokens += sh.tokens.size();
  out_.shaders.push_back(std::move(sh));
  return static_cast<int>(out_.shaders.size() - 1);
}

bool Compiler::UsageOf(const std::string& semantic, int& usage, int& index) {
  static const struct {
    const char* name;
    int usage;
  } kUsages[] = {{"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
                 {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
                 {"PSIZE", D3DDECLUSAGE_PSIZE}, {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
                 {"TANGENT", D3DDECLUSAGE_TANGENT}, {"BINORMAL", D3DDECLUSAGE_BINORMAL},
                 {"COLOR", D3DDECLUSAGE_COLOR}, {"FOG", D3DDECLUSAGE_FOG}};
  std::string up;
  // Upper-cases the semantic, then splits off trailing digits as the index. Example: "texcoord3"
  // gives TEXCOORD with index 3, and "COLOR" gives index 0.
  for (char c : semantic) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::size_t digits = up.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(up[digits - 1]))) --digits;
  std::string word = up.substr(0, digits);
  index = digits < up.size() ? std::atoi(up.c_str() + digits) : 0;
  for (auto& u : kUsages)
    if (word == u.name) {
      usage = u.usage;
      // A known word is accepted only when its index is below 16; an unknown word returns false.
      return index < 16;
    }
  return false;
}

Value Compiler::InputRegister(const Type& ty, const std::string& semantic, const Tok& at) {
  if (!ty.Numeric() || ty.Matrix()) Fail(at, "shader inputs must be scalars or vectors");
  int usage, index;
  if (semantic.empty() || !UsageOf(semantic, usage, index)) Fail(at, "shader input needs a vertex semantic");
  if (nextInput_ >= kMaxInputs) Fail(at, "too many shader inputs");
  int reg = nextInput_++;
  // A dcl takes two parameters: a usage token with bit 31 set, the usage in the low bits and the
  // index at bit 16, then a full-mask input register.
  header_.push_back(InstructionToken(kDcl, 2));
  header_.push_back(0x80000000u | static_cast<std::uint32_t>(usage) | (static_cast<std::uint32_t>(index) << 16));
  header_.push_back(DestToken(kInput, static_cast<unsigned>(reg), 15));
  CheckShaderSize();
  Value v;
  v.kind = Value::kReg;
  v.type = ty;
  v.file = kInput;
  v.index = reg;
  return v;
}

// -- registers
int Compiler::NewTemp() {
  // Hands out the lowest free temp; nothing in this code clears tempUsed_ apart from the reset in
  // CompileShader.
  for (int i = 0; i < kMaxTemps; ++i)
    if (!tempUsed_[static_cast<std::size_t>(i)]) {
      tempUsed_[static_cast<std::size_t>(i)] = true;
      return i;
    }
  FailHere("the shader needs more than 32 temporary registers");
}

int Compiler::StmtTemp() {
  int t = NewTemp();
  // Recording the temp lets Inline drop a callee's statement temps from this list when the call
  // ends.
  stmtTemps_.push_back(t);
  return t;
}

Value Compiler::TempValue(int t, const Type& ty) {
  Value v;
  v.kind = Value::kReg;
  v.type = ty;
  v.type.array = 0;
  v.file = kTemp;
  v.index = t;
  return v;
}

// The binding of a parameter in this shader, made on first use.
const Binding& Compiler::Bind(int param, const Tok& at) {
  // Each parameter is bound at most once per shader, so registers are assigned in order of first
  // use. Bool scalars take one bool register per Count(). Everything else takes float constant
  // registers, interleaved with def constants through nextConst_.
  Charge(bindings_.size());
  for (const Binding& b : bindings_)
    if (b.param == param) return b;
  const ParamInfo& p = out_.params[static_cast<std::size_t>(param)];
  Binding b;
  b.param = param;
  if (p.base == Base::kBool && p.rows == 1 && p.cols == 1) {
    b.boolRegisters = true;
    b.count = p.Count();
    b.start = nextBool_;
    if (nextBool_ + b.count > kMaxBoolConsts) Fail(at, "too many bool parameters");
    nextBool_ += b.count;
  } else {
    if (p.base != Base::kFloat && p.base != Base::kInt && p.base != Base::kBool)
      Fail(at, "'" + p.name + "' cannot be used in a shader");
    // A matrix takes cols registers per Count(), one register per column. Example: a float4x3 with
    // Count() 2 takes 6 registers.
    b.count = p.Count() * (p.rows > 1 ? p.cols : 1);
    b.start = nextConst_;
    if (nextConst_ + b.count > kMaxConsts) Fail(at, "the shader's parameters need more than 256 constant registers");
    nextConst_ += b.count;
  }
  bindings_.push_back(b);
  return bindings_.back();
}

// A constant as a source: scalars share registers four at a time.
Value Compiler::ConstRegister(const Value& v) {
  Value r;
  r.kind = Value::kReg;
  r.type = v.type;
  r.file = kConst;
  int n = v.type.Comps();
  bool same = true;
  // A scalar (n = 1) always counts as same, so uniform vectors and scalars both take the
  // shared-lane path.
  for (int i = 1; i < n; ++i) same = same && v.c[i] == v.c[0];
  auto allocate = [&](const float* vals) {
    if (nextConst_ >= kMaxConsts) FailHere("the shader needs more than 256 constant registers");
    int reg = nextConst_++;
    defs_.push_back(InstructionToken(kDef, 5));
    defs_.push_back(DestToken(kConst, static_cast<unsigned>(reg), 15));
    for (int i = 0; i < 4; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &vals[i], 4);
      defs_.push_back(bits);
    }
    CheckShaderSize();
    return reg;
  };
  if (same) {
    Charge(scalarConsts_.size());
    // Scalars are matched by their bit pattern, so 0 and -0 get separate lanes.
    for (auto& [key, where] : scalarConsts_)
      if (std::memcmp(&key, &v.c[0], 4) == 0) {
        r.index = where.first;
        std::fill(std::begin(r.swz), std::end(r.swz), static_cast<std::uint8_t>(where.second));
        return r;
      }
    // When the current pool register is full, a zero-filled def is added. scalarPoolDef_ points at
    // its first value token so lanes can be patched in place.
    if (scalarPoolUsed_ >= 4) {
      float zero[4] = {0, 0, 0, 0};
      scalarPool_ = allocate(zero);
      scalarPoolUsed_ = 0;
      scalarPoolDef_ = defs_.size() - 4;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &v.c[0], 4);
    defs_[scalarPoolDef_ + static_cast<std::size_t>(scalarPoolUsed_)] = bits;
    // Example: 0.5, 2, 3 and 4 fill the x to w lanes of one register; a fifth distinct scalar
    // opens another. The returned value reads its lane through a replicated swizzle.
    scalarConsts_.push_back({v.c[0], {scalarPool_, scalarPoolUsed_}});
    r.index = scalarPool_;
    std::fill(std::begin(r.swz), std::end(r.swz), static_cast<std::uint8_t>(scalarPoolUsed_));
    ++scalarPoolUsed_;
    return r;
  }
  // Non-uniform vectors are padded with zeros to four lanes, then deduplicated by a bitwise
  // 16-byte compare.
  float vals[4] = {0, 0, 0, 0};
  for (int i = 0; i < n && i < 4; ++i) vals[i] = v.c[i];
  Charge(constPool_.size());
  for (auto& [key, reg] : constPool_)
    if (std::memcmp(key.data(), vals, 16) == 0) {
      r.index = reg;
      return r;
    }
  int reg = allocate(vals);
  constPool_.push_back({{vals[0], vals[1], vals[2], vals[3]}, reg});
  r.index = reg;
  return r;
}

// -- emission
std::uint32_t Compiler::SrcToken(const Value& v, int width, bool extraNeg) {
  std::uint8_t s[4];
  int n = v.type.Comps();
  // Lanes past the value's width (or the operation's width) repeat the last valid lane, and a
  // scalar repeats lane 0. Example: a float2 with swizzle xy read at width 4 becomes xyyy.
  for (int i = 0; i < 4; ++i) s[i] = v.swz[std::min(i, std::max(0, std::min(n, width) - 1))];
  if (n == 1)
    for (int i = 0; i < 4; ++i) s[i] = v.swz[0];
  // The emitted negate bit is the value's own negate flag combined by XOR with extraNeg.
  bool neg = v.neg != extraNeg;
  return SourceToken(v.file, static_cast<unsigned>(v.index), Swizzle(s[0], s[1], s[2], s[3]), neg ? 1 : 0,
                     v.relTemp >= 0);
}

Value Compiler::Source(const Value& v) {
  if (v.kind == Value::kConst) return ConstRegister(v);
  if (v.kind == Value::kReg) return v;
  if (v.kind == Value::kBoolReg) FailHere("a bool parameter can only be used as a condition");
  if (v.kind == Value::kStruct) FailHere("a struct cannot be used here");
  if (v.kind == Value::kMatrix) FailHere("a matrix can only be used in mul()");
  if (v.kind == Value::kParamArray) FailHere("an array needs an index here");
  FailHere("this value cannot be used here");
}

// Emits op dst, srcs; sources are taken at the given width.
void Compiler::Emit(Op op, std::uint32_t dst, std::initializer_list<Value> srcs, int width) {
  // Nothing is emitted while dead_ is set.
  if (dead_) return;
  // (at most three sources: held here, not in room of their own)
  constexpr std::size_t kMostSources = 3;
  if (srcs.size() > kMostSources) throw CompileError{"internal error: an operation of more than three sources", 1, 1};
  Value ss[kMostSources];
  std::size_t count = 0;
  for (const Value& v : srcs) ss[count++] = Source(v);
  int rel = -1;
  // All indexed sources in one instruction must use the same temp and component, because a single
  // a0 serves them all.
  for (std::size_t i = 0; i < count; ++i)
    if (ss[i].relTemp >= 0) {
      if (rel >= 0 && (ss[static_cast<std::size_t>(rel)].relTemp != ss[i].relTemp ||
                       ss[static_cast<std::size_t>(rel)].relComp != ss[i].relComp))
        FailHere("two indexed reads in one operation are not supported");
      rel = static_cast<int>(i);
    }
  if (rel >= 0) {
    const Value& r = ss[static_cast<std::size_t>(rel)];
    // a0 keeps its value until the next mova or a branch boundary
    if (movaTemp_ != r.relTemp || movaComp_ != r.relComp) {
      std::uint8_t c = static_cast<std::uint8_t>(r.relComp);
      code_.push_back(InstructionToken(kMova, 2));
      code_.push_back(DestToken(kAddr, 0, 1));
      code_.push_back(SourceToken(kTemp, static_cast<unsigned>(r.relTemp), Swizzle(c, c, c, c)));
      movaTemp_ = r.relTemp, movaComp_ = r.relComp;
    }
  }
  std::uint32_t tok[1 + 2 * kMostSources];
  std::size_t n = 0;
  tok[n++] = dst;
  for (std::size_t i = 0; i < count; ++i) {
    tok[n++] = SrcToken(ss[i], width);
    // A relatively addressed source is followed by an a0.x token, counted in the instruction's
    // parameter count.
    if (ss[i].relTemp >= 0) tok[n++] = SourceToken(kAddr, 0, Swizzle(0, 0, 0, 0));
  }
  code_.push_back(InstructionToken(op, static_cast<unsigned>(n)));
  code_.insert(code_.end(), tok, tok + n);
  CheckShaderSize();
}

void Compiler::CheckShaderSize() {
  // the version and end tokens frame the shader
  const std::size_t size = 2 + header_.size() + defs_.size() + code_.size();
  if (size > kMaxShaderTokens)
    FailHere("the shader needs more than " + std::to_string(kMaxShaderTokens) + " tokens");
  if (work_.shaderTokens + size > work_.shaderTokenBudget)
    FailHere("the effect's shaders need more than " + std::to_string(work_.shaderTokenBudget) + " tokens in all");
}

// A fresh temporary holding op(srcs), n components wide.
Value Compiler::Op1(Op op, const Value& a, int n, const Type& ty) {
  // Each call takes a fresh statement temp, written only in its first n lanes.
  int t = StmtTemp();
  Emit(op, DestToken(kTemp, static_cast<unsigned>(t), Mask(n)), {a}, n);
  return TempValue(t, ty);
}

Value Compiler::Op2(Op op, const Value& a, const Value& b, int n, const Type& ty) {
  int t = StmtTemp();
  Emit(op, DestToken(kTemp, static_cast<unsigned>(t), Mask(n)), {a, b}, n);
  return TempValue(t, ty);
}

Value Compiler::Op3(Op op, const Value& a, const Value& b, const Value& c, int n, const Type& ty) {
  int t = StmtTemp();
  Emit(op, DestToken(kTemp, static_cast<unsigned>(t), Mask(n)), {a, b, c}, n);
  return TempValue(t, ty);
}

Value Compiler::Component(const Value& v, int comp) {
  Value r = v;
  r.type.cols = 1;
  r.type.rows = 1;
  // A constant keeps only the chosen value in c[0]; a register repeats that lane in all four
  // swizzle slots.
  if (v.kind == Value::kConst) {
    r.c[0] = v.c[comp];
    return r;
  }
  r.swz[0] = r.swz[1] = r.swz[2] = r.swz[3] = v.swz[comp];
  return r;
}

Value Compiler::Truncate(const Value& v) {
  // toward zero: |x| - frac(|x|), then the sign back
  int n = v.type.Comps();
  Type ty = v.type;
  ty.base = Base::kInt;
  if (v.kind == Value::kConst) {
    Value r = v;
    r.type = ty;
    for (int i = 0; i < n; ++i) r.c[i] = std::trunc(v.c[i]);
    return r;
  }
  // Example -2.7: a=2.7, f=0.7, whole=2. slt gives s=1, so sign = 1*-2+1 = -1 and the result is
  // -2. For v ≥ 0, s=0 and sign=1.
  Value a = Op1(kAbs, v, n, ty);
  Value f = Op1(kFrc, a, n, ty);
  Value m = f;
  m.neg = true;
  Value whole = Op2(kAdd, a, m, n, ty);
  Value s = Op2(kSlt, v, ConstScalar(0), n, ty);
  Value sign = Op3(kMad, s, ConstScalar(-2), ConstScalar(1), n, ty);
  return Op2(kMul, whole, sign, n, ty);
}

// Converts for an assignment or an argument: scalars spread, longer
// vectors are cut, floats become whole numbers for ints.
Value Compiler::Convert(Value v, const Type& to) {
  if (to.base == Base::kStruct) {
    // A constant scalar cast to a struct is only recorded here, not expanded; MemberAt converts it
    // per member when read.
    if (v.kind == Value::kStruct && v.type.st == to.st) return v;
    if (v.kind == Value::kConst && v.type.Comps() == 1) {
      // spread when its members are read: a cast in a loop makes nothing
      if (structs_[static_cast<std::size_t>(to.st)].anyMatrix) FailHere("matrices cannot be converted or copied here");
      Value r;
      r.kind = Value::kStruct;
      r.type = to;
      r.spread = v.type.base;
      r.c[0] = v.c[0];
      return r;
    }
    FailHere("cannot convert to struct '" + structs_[static_cast<std::size_t>(to.st)].name + "'");
  }
  if (!to.Numeric()) FailHere("cannot convert this value");
  if (v.kind == Value::kStruct || v.kind == Value::kParamArray) FailHere("cannot convert this value");
  if (v.kind == Value::kMatrix || to.Matrix()) {
    // A matrix passes through unchanged only when the shape matches exactly.
    if (v.kind == Value::kMatrix && v.type.rows == to.rows && v.type.cols == to.cols) return v;
    FailHere("matrices cannot be converted or copied here");
  }
  if (v.kind == Value::kBoolReg) FailHere("a bool parameter can only be used as a condition");
  int n = v.type.Comps(), m = to.Comps();
  // A scalar widens to any width, and a longer vector is narrowed just by its new type, e.g.
  // float3 to float2 keeps the first two lanes. A vector cannot widen.
  if (n != 1 && n < m) FailHere("cannot widen a " + std::to_string(n) + "-component value to " + std::to_string(m));
  Value r = v;
  if (v.kind == Value::kConst) {
    if (n == 1)
      for (int i = 1; i < m; ++i) r.c[i] = v.c[0];
  } else if (n == 1) {
    for (int i = 1; i < 4; ++i) r.swz[i] = v.swz[0];
  }
  r.type = to;
  r.type.array = 0;
  r.var = -1;
  // Float to int goes through Truncate; bool constants are normalized to 0 or 1.
  if (to.base == Base::kInt && v.type.base == Base::kFloat) r = Truncate(r), r.type = to;
  if (to.base == Base::kBool && r.kind == Value::kConst)
    for (int i = 0; i < m; ++i) r.c[i] = r.c[i] != 0 ? 1.0f : 0.0f;
  return r;
}

Value Compiler::MemberAt(const Value& s, std::size_t i) {
  if (s.spread == Base::kVoid) return s.members[i];
  const Member& m = structs_[static_cast<std::size_t>(s.type.st)].members[i];
  // A spread struct builds each member from the stored scalar, with its original base type,
  // converted to that member's type.
  return Convert(ConstScalar(s.c[0], s.spread), m.type);
}

// -- variables
int Compiler::FindVar(const std::string& name) {
  const std::size_t hash = NameHash(name);
  // Searches from the newest variable down to funcBase_, so inner declarations shadow outer ones
  // and an inlined body cannot see its caller's variables.
  for (std::size_t i = vars_.size(); i-- > funcBase_;) {
    Charge(1);
    if (vars_[i].nameHash == hash && *vars_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

Value Compiler::ParamValue(int param, const Tok& at) {
  const ParamInfo& p = out_.params[static_cast<std::size_t>(param)];
  Value v;
  v.param = param;
  v.type.base = p.base;
  v.type.rows = p.rows, v.type.cols = p.cols;
  v.type.array = p.elements;
  if (p.base == Base::kTexture || p.base == Base::kString) Fail(at, "'" + p.name + "' cannot be used in a shader");
  // An array is returned unbound and must be indexed through Element; a non-array is element 0.
  if (p.elements > 0) {
    v.kind = Value::kParamArray;
    return v;
  }
  return Element(v, 0, at);
}

// Element i of a parameter (an array's element or the parameter itself).
Value Compiler::Element(const Value& arr, int i, const Tok& at) {
  const ParamInfo& p = out_.params[static_cast<std::size_t>(arr.param)];
  // Binding happens on the first read of a parameter.
  const Binding& b = Bind(arr.param, at);
  Value v;
  v.param = arr.param;
  v.type = arr.type;
  v.type.array = 0;
  if (b.boolRegisters) {
    v.kind = Value::kBoolReg;
    v.index = b.start + i;
    return v;
  }
  int per = p.rows > 1 ? p.cols : 1;
  v.kind = p.rows > 1 ? Value::kMatrix : Value::kReg;
  v.file = kConst;
  // Example: element 2 of a float4x3 array starts at b.start + 6, since each element takes 3
  // registers.
  v.index = b.start + i * per;
  return v;
}

void Compiler::EmitRaw(std::initializer_list<std::uint32_t> toks) {
  if (dead_) return;
  // Raw tokens may change control flow, so the cached a0 contents are forgotten and the next
  // indexed read reloads a0.
  movaTemp_ = -1;
  code_.insert(code_.end(), toks.begin(), toks.end());
  CheckShaderSize();
}

}  // namespace platform::d3d9::fx::detail
