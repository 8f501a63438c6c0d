// Shader calls: the intrinsic functions (mul, dot, normalize, ...) and the effect's own functions expanded in place.
#include "d3dx9/effect_compiler/compiler_impl.h"


namespace platform::d3d9::fx::detail {

// dot product of the first n components into a scalar
Value Compiler::Dot(const Value& a, const Value& b, int n) {
  // For n of 3 or 4 a single dp3/dp4 writes the x lane of a new statement temp; narrower widths
  // fall back to one mul plus a mad per further component, all accumulated in that same x lane.
  Type ty = Scalar(Base::kFloat);
  if (n == 4 || n == 3) {
    int t = StmtTemp();
    Emit(n == 4 ? kDp4 : kDp3, DestToken(kTemp, static_cast<unsigned>(t), 1), {a, b}, n);
    return TempValue(t, ty);
  }
  // Example n = 2: r.x = a.x*b.x, then the loop emits r.x = a.y*b.y + r.x; for n = 1 the loop does
  // not run and the mul alone is the result.
  Value r = Op2(kMul, Component(a, 0), Component(b, 0), 1, ty);
  for (int i = 1; i < n; ++i) {
    int t = r.index;
    Emit(kMad, DestToken(kTemp, static_cast<unsigned>(t), 1), {Component(a, i), Component(b, i), r}, 1);
  }
  return r;
}

Value Compiler::Call(const Tok& at) {
  const std::string& name = at.text;
  // The effect's own functions are looked up before any intrinsic, so one named like an intrinsic
  // is expanded in place of it.
  int fi = FindFunc(name);
  if (fi >= 0) return Inline(fi, at);
  ArgList args(*this);
  // Checks only the count of arguments; their types are checked by each branch below.
  auto want = [&](std::size_t n) {
    if (args.size() != n) Fail(at, "'" + name + "' takes " + std::to_string(n) + " arguments");
  };
  Type f1 = Scalar(Base::kFloat);
  if (name == "mul") {
    want(2);
    Value a = args[0], b = args[1];
    // A matrix on either side goes to MatrixMul. A scalar on either side becomes an element-wise
    // product. Two vectors become a dot product over the shorter width, so float3 by float4 emits
    // a dp3.
    if (a.kind == Value::kMatrix || b.kind == Value::kMatrix) return MatrixMul(a, b, at);
    a = Numeric(a, at), b = Numeric(b, at);
    if (a.type.Comps() == 1 || b.type.Comps() == 1) return Binary('*', a, b, at);
    int n = std::min(a.type.Comps(), b.type.Comps());
    return Dot(a, b, n);
  }
  if (name == "dot") {
    want(2);
    Value a = Numeric(args[0], at), b = Numeric(args[1], at);
    // Width gives the common width; a scalar operand is still rejected right after, since dot
    // needs two vectors.
    int n = Width(a, b, at);
    if (a.type.Comps() == 1 || b.type.Comps() == 1) Fail(at, "dot needs two vectors");
    return Dot(a, b, n);
  }
  if (name == "normalize") {
    want(1);
    Value a = Numeric(args[0], at);
    int n = a.type.Comps();
    if (n < 2) Fail(at, "normalize needs a vector");
    // a * rsq(dot(a,a)). The rsq result is a one-component temp, so SrcToken repeats its x lane
    // across all n components of the mul.
    Value d = Dot(a, a, n);
    Value r = Op1(kRsq, d, 1, f1);
    return Op2(kMul, a, r, n, Vector(Base::kFloat, n));
  }
  if (name == "length") {
    want(1);
    Value a = Numeric(args[0], at);
    int n = a.type.Comps();
    // The length is computed as rcp(rsq(d)), which is sqrt(d); a scalar uses a*a, so length(x) is
    // |x|.
    Value d = n == 1 ? Op2(kMul, a, a, 1, f1) : Dot(a, a, n);
    Value r = Op1(kRsq, d, 1, f1);
    return Op1(kRcp, r, 1, f1);
  }
  if (name == "lerp") {
    want(3);
    Value a = Numeric(args[0], at), b = Numeric(args[1], at), s = Numeric(args[2], at);
    int n = Width(Value(a), b, at);
    // A scalar weight applies to every component; a vector weight narrows the result to the
    // shorter width.
    n = s.type.Comps() == 1 ? n : std::min(n, s.type.Comps());
    Type ty = Vector(Base::kFloat, n);
    Value d = Binary('-', b, a, at);
    // When both b-a and the weight fold to constants, the whole expression goes through Binary so
    // it folds too; otherwise a single mad computes s*(b-a) + a.
    if (d.kind == Value::kConst && s.kind == Value::kConst) return Binary('+', a, Binary('*', s, d, at), at);
    return Op3(kMad, s, d, a, n, ty);
  }
  if (name == "max" || name == "min" || name == "clamp" || name == "saturate") {
    if (name == "saturate") want(1);
    else want(name == "clamp" ? 3 : 2);
    // Two constants are folded per component, with a scalar operand's component 0 reused for every
    // lane. Anything else emits one max or min.
    auto mm = [&](Op op, const Value& x, const Value& y) {
      Value a = Numeric(x, at), b = Numeric(y, at);
      int n = Width(a, b, at);
      Type ty = Vector(Promote(a.type.base, b.type.base), n);
      if (a.kind == Value::kConst && b.kind == Value::kConst) {
        float r[4];
        for (int i = 0; i < n; ++i) {
          float p = a.c[a.type.Comps() == 1 ? 0 : i], q = b.c[b.type.Comps() == 1 ? 0 : i];
          r[i] = op == kMax ? std::max(p, q) : std::min(p, q);
        }
        return Const(ty, r);
      }
      return Op2(op, a, b, n, ty);
    };
    if (name == "max") return mm(kMax, args[0], args[1]);
    if (name == "min") return mm(kMin, args[0], args[1]);
    // saturate(x) is min(max(x,0),1), and clamp(x,lo,hi) is min(max(x,lo),hi). Example:
    // clamp(5,0,1) folds to max(5,0)=5, then min(5,1)=1, with no instruction emitted.
    if (name == "saturate") return mm(kMin, mm(kMax, args[0], ConstScalar(0)), ConstScalar(1));
    return mm(kMin, mm(kMax, args[0], args[1]), args[2]);
  }
  if (name == "reflect") {
    want(2);
    Value i = Numeric(args[0], at), n = Numeric(args[1], at);
    int w = Width(i, n, at);
    Value d = Dot(i, n, w);
    // i - 2*dot(i,n)*n: d2 holds 2*dot, its negate flag makes the mad compute -d2*n + i.
    Value d2 = Op2(kAdd, d, d, 1, f1);
    d2.neg = true;
    return Op3(kMad, d2, n, i, w, Vector(Base::kFloat, w));
  }
  if (name == "abs" || name == "frac" || name == "rsqrt" || name == "sqrt") {
    want(1);
    Value a = Numeric(args[0], at);
    int n = a.type.Comps();
    Type ty = Vector(Base::kFloat, n);
    // abs keeps the operand's own type, so an int stays int; frac yields float. sqrt and rsqrt
    // accept scalars only, with sqrt built as rcp(rsq(x)).
    if (name == "abs") return Op1(kAbs, a, n, a.type);
    if (name == "frac") return Op1(kFrc, a, n, ty);
    if (n != 1) Fail(at, "'" + name + "' takes a scalar");
    Value r = Op1(kRsq, a, 1, ty);
    return name == "rsqrt" ? r : Op1(kRcp, r, 1, ty);
  }
  if (name == "D3DCOLORtoUBYTE4") {
    want(1);
    Value a = Numeric(args[0], at);
    if (a.type.Comps() != 4) Fail(at, "D3DCOLORtoUBYTE4 takes a float4");
    Value s = a;
    // A constant is moved into a register first, so the swizzle below can reorder its lanes.
    if (s.kind == Value::kConst) s = ConstRegister(s);
    // Swaps the x and z lanes of the source swizzle before scaling by the constant and truncating;
    // the result is retyped as int4.
    std::uint8_t z = s.swz[2], y = s.swz[1], x = s.swz[0], w = s.swz[3];
    s.swz[0] = z, s.swz[1] = y, s.swz[2] = x, s.swz[3] = w;
    Value m = Op2(kMul, s, ConstScalar(255.001953f), 4, Vector(Base::kFloat, 4));
    Value r = Truncate(m);
    r.type = Vector(Base::kInt, 4);
    return r;
  }
  Fail(at, "unknown function '" + name + "'");
}

Value Compiler::MatrixMul(const Value& a, const Value& b, const Tok& at) {
  // Only a vector with a matrix is handled.
  if (a.kind == Value::kMatrix && b.kind == Value::kMatrix) Fail(at, "mul of two matrices is not supported");
  if (b.kind == Value::kMatrix) {
    // row vector times matrix: one dot product per column register
    Value v = Numeric(a, at);
    int rows = b.type.rows, cols = b.type.cols;
    // Only the first k = min(vector width, rows) components take part.
    int k = std::min(v.type.Comps(), rows);
    if (v.type.Comps() == 1) Fail(at, "mul needs a vector and a matrix");
    int t = StmtTemp();
    for (int j = 0; j < cols; ++j) {
      Value col = b;
      col.kind = Value::kReg;
      col.index = b.index + j;
      col.type = Vector(Base::kFloat, rows);
      // With k of 3 or 4 each column register needs one dp instruction. Narrower widths build the
      // sum with a mul and a mad chain in lane j. Example: float4 times a float4x3 emits three dp4
      // into t.x, t.y and t.z, giving a float3.
      Op op = k == 4 ? kDp4 : k == 3 ? kDp3 : kNop;
      if (op == kNop) {
        Emit(kMul, DestToken(kTemp, static_cast<unsigned>(t), 1u << j), {Component(v, 0), Component(col, 0)}, 1);
        Value acc = Component(TempValue(t, Vector(Base::kFloat, 4)), j);
        for (int i = 1; i < k; ++i)
          Emit(kMad, DestToken(kTemp, static_cast<unsigned>(t), 1u << j), {Component(v, i), Component(col, i), acc}, 1);
      } else {
        Emit(op, DestToken(kTemp, static_cast<unsigned>(t), 1u << j), {v, col}, 4);
      }
    }
    return TempValue(t, Vector(Base::kFloat, cols));
  }
  // matrix times column vector: sum of columns weighted by the vector
  Value v = Numeric(b, at);
  int rows = a.type.rows, cols = a.type.cols;
  int k = std::min(v.type.Comps(), cols);
  Type ty = Vector(Base::kFloat, rows);
  // col starts at the matrix's first register (a.index). Each loop step moves it one register on
  // and adds v[j]*col to r. Example: float4x4 times float4 is one mul and three mads.
  Value col = a;
  col.kind = Value::kReg;
  col.type = ty;
  Value r = Op2(kMul, Component(v, 0), col, rows, ty);
  for (int j = 1; j < k; ++j) {
    col.index = a.index + j;
    Emit(kMad, DestToken(kTemp, static_cast<unsigned>(r.index), Mask(rows)), {Component(v, j), col, r}, rows);
  }
  return r;
}

// True when the body assigns to the name (so the argument needs a copy).
bool Compiler::Assigns(const FuncDef& f, const std::string& name) {
  // The full body length is charged up front.
  Charge(f.bodyEnd - f.bodyStart);
  // one reading of the body, each token let go once passed
  OpenWindow window(*this, f.bodyStart - 1);
  for (std::size_t i = f.bodyStart; i < f.bodyEnd; ++i) {
    LetGoBefore(i - 1);
    const Tok& t = At(i);
    if (t.kind != Tok::kIdent || t.text != name) continue;
    // A name right after '.' is a member of something else, not this parameter.
    if (i > 0 && (At(i - 1).text == "." )) continue;
    std::size_t j = i + 1;
    while (j + 1 < f.bodyEnd && At(j).text == "." && At(j + 1).kind == Tok::kIdent) j += 2;
    const std::string& n = At(j).text;
    if (At(j).kind == Tok::kPunct && (n == "=" || n == "+=" || n == "-=" || n == "*=" || n == "/=" || n == "++" || n == "--"))
      return true;
    // Prefix ++ or -- before the name also counts as an assignment.
    if (i > 0 && (At(i - 1).text == "++" || At(i - 1).text == "--")) return true;
  }
  return false;
}

Value Compiler::Inline(int fi, const Tok& at) {
  const FuncDef& f = funcs_[static_cast<std::size_t>(fi)];
  // Calling the shader's entry function or nesting deeper than 16 expansions is reported as
  // recursion.
  if (fi == entry_ || inlineDepth_ > 16) Fail(at, "recursive calls are not supported");
  // The arguments wait on one stack shared by every call (nested calls in
  // them stack above), so a wide call takes no room of its own each time it
  // is expanded; each moves into its parameter, no value copied twice.
  const std::size_t argBase = argStack_.size();
  const std::size_t count = PushArguments();
  if (count != f.params.size())
    Fail(at, "'" + f.name + "' takes " + std::to_string(f.params.size()) + " arguments");
  // the result lives in the caller's statement
  Value slot;
  if (f.ret.base == Base::kStruct) {
    slot.kind = Value::kStruct;
    slot.type = f.ret;
    // A struct result gets one statement temp per member; a scalar or vector result gets one temp.
    // Matrices are rejected, and void gets no slot.
    slot.members.Start(pool_, structs_[static_cast<std::size_t>(f.ret.st)].members.size());
    Charge(structs_[static_cast<std::size_t>(f.ret.st)].members.size());
    for (const Member& m : structs_[static_cast<std::size_t>(f.ret.st)].members) slot.members.push_back(TempValue(StmtTemp(), m.type));
  } else if (f.ret.base != Base::kVoid) {
    if (f.ret.Matrix()) Fail(at, "functions returning matrices are not supported");
    slot = TempValue(StmtTemp(), f.ret);
  }
  const std::size_t paramBase = vars_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const FuncDef::Param& p = f.params[i];
    Var v;
    // tempsFrom records where this variable's temps begin in varTemps_.
    v.tempsFrom = varTemps_.size();
    v.name = &p.name;
    v.nameHash = p.hash;
    v.branchDepth = branchDepth_;
    Value a = Convert(std::move(argStack_[argBase + i]), p.type);
    // (the body is read once for each parameter and the answer kept: it is
    // charged each time as before, read again never)
    std::vector<signed char>& known = assigns_[static_cast<std::size_t>(fi)];
    // The per-function cache uses -1 for "not yet known" and is reset whenever its size differs
    // from the argument count.
    if (known.size() != count) known.assign(count, -1);
    if (known[i] < 0) known[i] = Assigns(f, p.name) ? 1 : 0;
    else Charge(f.bodyEnd - f.bodyStart);
    // A parameter the body assigns cannot alias the caller's value. A constant scalar becomes a
    // compile-time variable. Other values are copied into a fresh variable temp, except structs
    // and matrices, which are rejected. Unassigned parameters reuse the argument's value directly,
    // with no copy emitted.
    if (known[i] == 1) {
      if (a.kind == Value::kConst && p.type.Comps() == 1 && p.type.base != Base::kStruct) {
        v.compileTime = true;
        v.assignable = true;
        v.value = std::move(a);
      } else {
        if (p.type.base == Base::kStruct || p.type.Matrix()) Fail(at, "'" + p.name + "' is changed inside '" + f.name + "'; pass a copy");
        v.value = TempValue(VarTemp(), p.type);
        v.assignable = true;
        Value target = v.value;
        Store(target, a);
      }
    } else {
      v.value = std::move(a);
    }
    vars_.push_back(std::move(v));
  }
  argStack_.erase(argStack_.begin() + static_cast<std::ptrdiff_t>(argBase), argStack_.end());
  // run the body in a scope of its own
  std::size_t savePos = pos_;
  std::size_t saveBase = funcBase_;
  int saveFunc = currentFunc_;
  bool saveReturned = returned_;
  int saveBranch = funcBranchDepth_;
  Value saveSlot = std::move(returnSlot_);
  const std::size_t saveStmtBase = stmtBase_;
  // The callee's statement temps are recorded above stmtBase_, and funcBase_ hides the caller's
  // variables from FindVar. returnSlot_ names the result slot for the body's returns.
  stmtBase_ = stmtTemps_.size();
  funcBase_ = paramBase;
  currentFunc_ = fi;
  returned_ = false;
  funcBranchDepth_ = branchDepth_;
  returnSlot_ = slot;
  ++inlineDepth_;
  pos_ = f.bodyStart;
  {
    OpenWindow window(*this, f.bodyStart);
    Block(true);
  }
  --inlineDepth_;
  // A missing return is not reported when the code at the end of the body is dead.
  if (!returned_ && f.ret.base != Base::kVoid && !dead_) Fail(at, "'" + f.name + "' returns nothing");
  PopVars(funcBase_);
  funcBase_ = saveBase;
  currentFunc_ = saveFunc;
  returned_ = saveReturned;
  funcBranchDepth_ = saveBranch;
  returnSlot_ = std::move(saveSlot);
  // (the callee's statements have all ended: nothing of theirs is left)
  stmtTemps_.resize(stmtBase_);
  stmtBase_ = saveStmtBase;
  pos_ = savePos;
  if (f.ret.base == Base::kVoid) {
    Value none;
    none.type.base = Base::kVoid;
    return none;
  }
  // The result is detached from any variable so it is not treated as one by the caller.
  slot.var = -1;
  return slot;
}

}  // namespace platform::d3d9::fx::detail
