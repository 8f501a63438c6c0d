// Shader expressions: assignments, operators folded or emitted, swizzles and members, indexing, names and constructors.
#include "d3dx9/effect_compiler/compiler_impl.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace platform::d3d9::fx::detail {

namespace {

// A constant index as a whole number of [0, count), or -1 when it is outside
// (NaN and infinities included: they have no integer to convert to).
int ConstIndex(double value, int count) {
  const double i = std::trunc(value);
  return i >= 0 && i < count ? static_cast<int>(i) : -1;
}

// A constant index as the error text shows it: whole numbers as digits,
// anything beyond a 64-bit integer as printf's %g does, not-a-number as nan.
std::string IndexText(double value) {
  const double i = std::trunc(value);
  if (std::isnan(i)) return "nan";
  if (i > -9e18 && i < 9e18) return std::to_string(static_cast<long long>(i));
  char text[32];
  std::snprintf(text, sizeof text, "%g", i);
  return text;
}

}  // namespace

// -- expressions
Value Compiler::Expression() {
  // A comma after the first assignment is reported as an error rather than evaluated as a
  // sequence.
  Value v = Assignment();
  while (Is(",")) FailHere("the comma operator is not supported");
  return v;
}

Value Compiler::Assignment() {
  Nest nest(*this);
  // start remembers the token where the left side began, so errors about the target point at it
  // rather than at the operator.
  std::size_t start = pos_;
  Value lhs = Logical();
  static const char* kOps[] = {"=", "+=", "-=", "*=", "/="};
  for (const char* op : kOps) {
    if (!Is(op)) continue;
    const Tok& at = Next();
    // Recursing into Assignment makes assignment right-associative: in a = b = c, c is stored into
    // b first, and that result into a.
    Value rhs = Assignment();
    if (lhs.var < 0) Fail(At(start), "this cannot be assigned to");
    Var& var = vars_[static_cast<std::size_t>(lhs.var)];
    if (!var.assignable) Fail(At(start), "'" + *var.name + "' cannot be assigned to");
    Value value = rhs;
    // Compound operators reuse Binary with the operator's first character, so "+=" becomes lhs +
    // rhs and "/=" lhs / rhs, with the same folding and typing as plain arithmetic.
    if (op[0] != '=') value = Binary(op[0], lhs, rhs, at);
    // A compile-time variable such as a loop counter has no register; its constant value is held
    // by the compiler and changes only while dead_ is false, so skipped code is still checked but
    // leaves the value alone.
    if (var.compileTime) {
      if (value.kind != Value::kConst) Fail(at, "'" + *var.name + "' must stay a constant");
      // A change is refused when the current branch depth is deeper than the one recorded on the
      // variable.
      if (branchDepth_ > var.branchDepth) Fail(at, "'" + *var.name + "' cannot change inside a branch");
      if (!dead_) var.value = Convert(value, var.value.type);
      return var.value;
    }
    Store(lhs, value);
    // The result is the left value itself, so a chained assignment reads back from the variable
    // just stored.
    return lhs;
  }
  return lhs;
}

Value Compiler::Logical() {
  Value a = Compare();
  // && and || are only folded: both operands are always parsed, there is no short-circuit, and a
  // non-constant operand is an error.
  while (Is("&&") || Is("||")) {
    const Tok& at = Next();
    bool andOp = at.text == "&&";
    Value b = Compare();
    if (a.kind != Value::kConst || b.kind != Value::kConst) Fail(at, "'" + at.text + "' needs constant operands");
    // Only the first component is tested, so a constant vector counts as true when its x is
    // non-zero; the result is the bool scalar 1 or 0.
    float r = andOp ? ((a.c[0] != 0 && b.c[0] != 0) ? 1.0f : 0.0f) : ((a.c[0] != 0 || b.c[0] != 0) ? 1.0f : 0.0f);
    a = ConstScalar(r, Base::kBool);
  }
  return a;
}

Value Compiler::Compare() {
  Value a = Additive();
  // All comparisons share one left-associative level: a < b < c compares the bool result of a < b
  // with c.
  while (Is("<") || Is(">") || Is("<=") || Is(">=") || Is("==") || Is("!=")) {
    const Tok& at = Next();
    std::string op = at.text;
    Value b = Additive();
    a = Comparison(op, a, b, at);
  }
  return a;
}

Value Compiler::Comparison(const std::string& op, const Value& a, const Value& b, const Tok& at) {
  if (!a.type.Numeric() || !b.type.Numeric() || a.type.Matrix() || b.type.Matrix())
    Fail(at, "comparison needs scalars or vectors");
  int n = Width(a, b, at);
  Type ty = Vector(Base::kBool, n);
  if (a.kind == Value::kConst && b.kind == Value::kConst) {
    float r[4];
    for (int i = 0; i < n; ++i) {
      // A scalar operand supplies c[0] to every component, which is how it broadcasts against a
      // vector.
      float x = a.c[a.type.Comps() == 1 ? 0 : i], y = b.c[b.type.Comps() == 1 ? 0 : i];
      bool v = op == "<" ? x < y : op == ">" ? x > y : op == "<=" ? x <= y : op == ">=" ? x >= y
               : op == "==" ? x == y : x != y;
      r[i] = v ? 1.0f : 0.0f;
    }
    return Const(ty, r);
  }
  // Only slt and sge are emitted: > and <= swap the operands, so a > b becomes b < a and a <= b
  // becomes b >= a, while == and != on a register fail.
  if (op == "<") return Op2(kSlt, a, b, n, ty);
  if (op == ">=") return Op2(kSge, a, b, n, ty);
  if (op == ">") return Op2(kSlt, b, a, n, ty);
  if (op == "<=") return Op2(kSge, b, a, n, ty);
  Fail(at, "'" + op + "' needs constant operands");
}

int Compiler::Width(const Value& a, const Value& b, const Tok& at) {
  int na = a.type.Comps(), nb = b.type.Comps();
  if (a.type.Matrix() || b.type.Matrix()) Fail(at, "matrices can only be used in mul()");
  // A scalar takes the other side's width, otherwise the shorter vector wins: widths 1 and 4 give
  // 4, widths 3 and 2 give 2.
  if (na == 1) return nb;
  if (nb == 1) return na;
  return std::min(na, nb);
}

Value Compiler::Additive() {
  Value a = Multiplicative();
  while (Is("+") || Is("-")) {
    const Tok& at = Next();
    Value b = Multiplicative();
    a = Binary(at.text[0], a, b, at);
  }
  return a;
}

Value Compiler::Multiplicative() {
  Value a = Unary();
  while (Is("*") || Is("/")) {
    const Tok& at = Next();
    Value b = Unary();
    a = Binary(at.text[0], a, b, at);
  }
  return a;
}

Value Compiler::Numeric(const Value& v, const Tok& at) {
  // Only values that arithmetic accepts pass through; each other kind fails with its own message.
  if (v.kind == Value::kStruct) Fail(at, "a struct cannot be used in arithmetic");
  if (v.kind == Value::kParamArray) Fail(at, "an array needs an index here");
  if (v.kind == Value::kBoolReg) Fail(at, "a bool parameter can only be used as a condition");
  if (v.kind == Value::kMatrix) Fail(at, "matrices can only be used in mul()");
  if (v.kind == Value::kNone) Fail(at, "a void value cannot be used");
  return v;
}

Value Compiler::Binary(char op, Value a, Value b, const Tok& at) {
  a = Numeric(a, at), b = Numeric(b, at);
  int n = Width(a, b, at);
  // The two bases are promoted and bool arithmetic yields int, so true + true is the int 2.
  Type ty = Vector(Promote(a.type.base, b.type.base), n);
  if (ty.base == Base::kBool) ty.base = Base::kInt;
  if (a.kind == Value::kConst && b.kind == Value::kConst) {
    float r[4];
    for (int i = 0; i < n; ++i) {
      float x = a.c[a.type.Comps() == 1 ? 0 : i], y = b.c[b.type.Comps() == 1 ? 0 : i];
      switch (op) {
        case '+': r[i] = x + y; break;
        case '-': r[i] = x - y; break;
        case '*': r[i] = x * y; break;
        default:
          // Integer division by a constant zero fails here, while float division follows float
          // rules and gives infinity or NaN.
          if (ty.base == Base::kInt && y == 0) Fail(at, "division by zero");
          // Integer division truncates toward zero: 7/2 gives 3 and -7/2 gives -3.
          r[i] = ty.base == Base::kInt ? std::trunc(x / y) : x / y;
      }
    }
    return Const(ty, r);
  }
  switch (op) {
    case '+': return Op2(kAdd, a, b, n, ty);
    case '-': {
      // Subtraction is emitted as an add of the negated right side: a constant's components are
      // flipped, and a register's negate flag is toggled, so a - (-b) cancels the flag.
      Value nb = b;
      if (nb.kind == Value::kConst) {
        for (float& f : nb.c) f = -f;
      } else {
        nb.neg = !nb.neg;
      }
      return Op2(kAdd, a, nb, n, ty);
    }
    case '*': return Op2(kMul, a, b, n, ty);
    default: {
      // Division by a register value multiplies by its reciprocal; an int result is then
      // truncated.
      Value inv = Reciprocal(b, n);
      Value r = Op2(kMul, a, inv, n, ty);
      return ty.base == Base::kInt ? Truncate(r) : r;
    }
  }
}

Value Compiler::Reciprocal(const Value& b, int n) {
  if (b.kind == Value::kConst) {
    Value r = b;
    // A zero component becomes infinity instead of computing 1/0.
    for (float& f : r.c) f = f != 0 ? 1.0f / f : INFINITY;
    return r;
  }
  int t = StmtTemp();
  int nb = b.type.Comps();
  // One rcp is emitted per component, each writing a single mask bit of the statement temporary; a
  // scalar divisor needs only x and then broadcasts through the width rule.
  for (int i = 0; i < (nb == 1 ? 1 : n); ++i)
    Emit(kRcp, DestToken(kTemp, static_cast<unsigned>(t), 1u << i), {Component(b, i)}, 1);
  Value r = TempValue(t, Vector(Base::kFloat, nb == 1 ? 1 : n));
  return r;
}

Value Compiler::Unary() {
  Nest nest(*this);
  if (Is("-")) {
    const Tok& at = Next();
    Value v = Numeric(Unary(), at);
    if (v.kind == Value::kConst) {
      for (float& f : v.c) f = -f;
      return v;
    }
    // Negating a register toggles its negate modifier instead of emitting code; clearing var makes
    // -x no longer assignable.
    v.neg = !v.neg;
    v.var = -1;
    return v;
  }
  if (Is("+")) {
    Next();
    return Unary();
  }
  if (Is("!")) {
    const Tok& at = Next();
    Value v = Unary();
    // On a bool register, ! flips a flag, so !!b is b again; on a constant each zero component
    // becomes 1 and every other becomes 0, typed bool.
    if (v.kind == Value::kBoolReg) {
      v.boolNot = !v.boolNot;
      return v;
    }
    if (v.kind == Value::kConst) {
      for (float& f : v.c) f = f == 0 ? 1.0f : 0.0f;
      v.type.base = Base::kBool;
      return v;
    }
    Fail(at, "'!' needs a bool parameter or a constant");
  }
  if (Is("++") || Is("--")) {
    const Tok& at = Next();
    Value v = Postfix();
    return Step(v, at.text == "++" ? 1.0f : -1.0f, at, true);
  }
  // cast
  if (Is("(") && AtType(1) && Is(")", 2)) {
    Next();
    Type ty = ParseType();
    Expect(")");
    const Tok& at = Peek();
    Value v = Unary();
    (void)at;
    return Convert(v, ty);
  }
  return Postfix();
}

Value Compiler::Step(const Value& v, float by, const Tok& at, bool prefix) {
  // Only compile-time variables can be stepped; a register variable or any other value fails.
  if (v.var < 0 || !vars_[static_cast<std::size_t>(v.var)].compileTime)
    Fail(at, "'" + at.text + "' works only on loop counters");
  Var& var = vars_[static_cast<std::size_t>(v.var)];
  if (branchDepth_ > var.branchDepth) Fail(at, "'" + *var.name + "' cannot change inside a branch");
  Value old = var.value;
  // As in assignment, dead code leaves the counter unchanged, and only the first component moves.
  if (!dead_) var.value.c[0] += by;
  // With i at 2, i++ yields 2 and ++i yields 3; both leave i at 3.
  return prefix ? var.value : old;
}

Value Compiler::Postfix() {
  Value v = Primary();
  // Postfix operators chain left to right, so s.m[1].x applies the member, then the index, then
  // the swizzle.
  for (;;) {
    if (Is(".")) {
      Next();
      const Tok& at = Peek();
      if (at.kind != Tok::kIdent) FailHere("expected a name but found " + Describe(at));
      Next();
      v = MemberOf(v, at.text, at);
    } else if (Is("[")) {
      const Tok& at = Next();
      Value idx = Expression();
      Expect("]");
      v = Index(v, idx, at);
    } else if (Is("++") || Is("--")) {
      const Tok& at = Next();
      v = Step(v, at.text == "++" ? 1.0f : -1.0f, at, false);
    } else {
      return v;
    }
  }
}

Value Compiler::MemberOf(const Value& v, const std::string& name, const Tok& at) {
  if (v.kind == Value::kStruct) {
    // Members are matched by hash and then by name, so a hash collision still compares the text;
    // the member keeps the struct's var, so s.m is assignable when s is.
    const StructDef& s = structs_[static_cast<std::size_t>(v.type.st)];
    const std::size_t hash = NameHash(name);
    for (std::size_t i = 0; i < s.members.size(); ++i)
      if (s.members[i].hash == hash && s.members[i].name == name) {
        Value m = MemberAt(v, i);
        m.var = v.var;
        return m;
      }
    Fail(at, "'" + s.name + "' has no member '" + name + "'");
  }
  if (v.kind == Value::kMatrix || v.kind == Value::kParamArray || v.kind == Value::kBoolReg || v.kind == Value::kNone)
    Fail(at, "'." + name + "' needs a scalar or a vector");
  // A swizzle has at most four letters, all from the set chosen by its first letter, so .xg fails.
  if (name.size() > 4) Fail(at, "bad swizzle '." + name + "'");
  int n = v.type.Comps();
  int sel[4];
  bool rgba = std::strchr("rgba", name[0]) != nullptr;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char* set = rgba ? "rgba" : "xyzw";
    const char* p = std::strchr(set, name[i]);
    if (!p || name[i] == '\0') Fail(at, "bad swizzle '." + name + "'");
    sel[i] = static_cast<int>(p - set);
    // Each letter must fall within the value's width: .z on a float2 fails, while .xxxx on a
    // scalar gives four copies.
    if (sel[i] >= n) Fail(at, "swizzle '." + name + "' reaches beyond the value");
  }
  Value r = v;
  r.type.cols = static_cast<int>(name.size());
  r.type.rows = 1;
  if (v.kind == Value::kConst) {
    // A constant's components are copied directly, e.g. (1,2,3).zx gives (3,1).
    for (std::size_t i = 0; i < name.size(); ++i) r.c[i] = v.c[sel[i]];
    return r;
  }
  // A register swizzle composes with the existing one, and a scalar always reads its first
  // selector; unused slots repeat the last letter, so .xy fills x y y y.
  for (std::size_t i = 0; i < name.size(); ++i) r.swz[i] = v.swz[n == 1 ? 0 : sel[i]];
  for (std::size_t i = name.size(); i < 4; ++i) r.swz[i] = r.swz[name.size() - 1];
  return r;
}

Value Compiler::Index(const Value& v, const Value& idx0, const Tok& at) {
  Value idx = Numeric(idx0, at);
  if (idx.type.Comps() != 1) Fail(at, "an index must be a scalar");
  if (v.kind == Value::kParamArray) {
    const ParamInfo& p = out_.params[static_cast<std::size_t>(v.param)];
    if (idx.kind == Value::kConst) {
      // ConstIndex truncates first, so 3.9 on a four-element array picks element 3, while 4, -1
      // and NaN fail with the index shown.
      const int i = ConstIndex(idx.c[0], p.elements);
      if (i < 0) Fail(at, "index " + IndexText(idx.c[0]) + " is outside '" + p.name + "'");
      return Element(v, i, at);
    }
    Value e = Element(v, 0, at);
    if (e.kind == Value::kBoolReg) Fail(at, "a bool array needs a constant index");
    // A float index is truncated so that it addresses a whole element.
    if (idx.type.base == Base::kFloat) idx = Truncate(idx);
    // A matrix element spans one register per column, so with three columns index 2 becomes offset
    // 6; vectors and scalars take one register each.
    int per = p.rows > 1 ? p.cols : 1;
    Value off = idx;
    if (per != 1) off = Op2(kMul, idx, ConstScalar(static_cast<float>(per)), 1, Scalar(Base::kFloat));
    else if (off.kind != Value::kReg || off.file != kTemp || off.neg) off = Op1(kMov, idx, 1, Scalar(Base::kFloat));
    // Element 0 is returned carrying the offset's temp and component, so its register is addressed
    // at run time plus that offset.
    e.relTemp = off.index;
    e.relComp = off.swz[0];
    return e;
  }
  if (v.kind == Value::kConst || v.kind == Value::kReg) {
    // Vector components need a constant index; out-of-range or NaN indices fail, and the component
    // keeps var, so v[1] can be assigned.
    if (idx.kind != Value::kConst) Fail(at, "a vector needs a constant index");
    const int i = ConstIndex(idx.c[0], v.type.Comps());
    if (i < 0) Fail(at, "index outside the vector");
    Value r = Component(v, i);
    r.var = v.var;
    return r;
  }
  Fail(at, "this value cannot be indexed");
}

Value Compiler::Primary() {
  const Tok& t = Peek();
  if (Accept("(")) {
    Value v = Expression();
    Expect(")");
    // Clearing var ends assignability, so (x) = 1 fails.
    v.var = -1;
    return v;
  }
  if (t.kind == Tok::kNum) {
    Next();
    // The literal's written form chooses a float or int scalar; the number is narrowed to float
    // either way.
    return ConstScalar(static_cast<float>(t.num), t.isFloat ? Base::kFloat : Base::kInt);
  }
  if (t.kind != Tok::kIdent) FailHere("expected a value but found " + Describe(t));
  if (std::string_view(t.text) == "true" || std::string_view(t.text) == "false") {
    Next();
    return ConstScalar(std::string_view(t.text) == "true" ? 1.0f : 0.0f, Base::kBool);
  }
  Type ty;
  // A builtin type followed by '(' is a constructor and any other name followed by '(' is a call;
  // otherwise the name is looked up as a variable, then as a parameter.
  if (ParseBuiltinType(t.text, ty) && Is("(", 1)) {
    Next();
    return Constructor(ty, t);
  }
  if (Is("(", 1)) {
    Next();
    return Call(t);
  }
  Next();
  int v = FindVar(t.text);
  if (v >= 0) {
    // a struct is read member by member
    Charge(MemberCount(vars_[static_cast<std::size_t>(v)].value));
    Value r = vars_[static_cast<std::size_t>(v)].value;
    // The copy carries the variable's index, which Assignment, Step, MemberOf and Index use to
    // find the target.
    r.var = v;
    return r;
  }
  int p = FindParam(t.text);
  if (p >= 0) return ParamValue(p, t);
  Fail(t, "unknown name '" + t.text + "'");
}

std::size_t Compiler::PushArguments() {
  std::size_t count = 0;
  Expect("(");
  if (!Is(")")) {
    for (;;) {
      // Each argument is a full assignment, so commas here separate arguments instead of reaching
      // the comma error; "()" pushes none.
      Value a = Assignment();
      argStack_.push_back(std::move(a));
      ++count;
      if (!Accept(",")) break;
    }
  }
  Expect(")");
  return count;
}

Value Compiler::Constructor(const Type& ty, const Tok& at) {
  ArgList args(*this);
  if (!ty.Numeric() || ty.Matrix()) Fail(at, "only scalar and vector constructors are supported");
  int n = ty.Comps();
  // A single scalar argument is handed to Convert for the whole type, as in float3(2).
  if (args.size() == 1 && args[0].type.Comps() == 1) return Convert(Numeric(args[0], at), ty);
  int total = 0;
  bool allConst = true;
  for (Value& a : args) {
    a = Numeric(a, at);
    if (a.type.Matrix()) Fail(at, "matrices cannot build vectors");
    total += a.type.Comps();
    allConst = allConst && a.kind == Value::kConst;
  }
  // Components must add up exactly: float4(v3, 1) gives 3 + 1 = 4, while float3(v2, v2) gives 4
  // and fails.
  if (total != n) Fail(at, "'" + at.text + "' needs " + std::to_string(n) + " components, not " + std::to_string(total));
  if (allConst) {
    float c[4] = {};
    int k = 0;
    for (const Value& a : args)
      for (int i = 0; i < a.type.Comps(); ++i) c[k++] = a.c[i];
    Value r = Const(ty, c);
    // An int constructor truncates folded components, so int2(1.7, -1.7) gives (1, -1).
    if (ty.base == Base::kInt)
      for (int i = 0; i < n; ++i) r.c[i] = std::trunc(r.c[i]);
    return r;
  }
  int t = StmtTemp();
  int pos = 0;
  for (const Value& a0 : args) {
    // When constants are mixed with registers, each constant is first placed in a constant
    // register.
    Value a = a0.kind == Value::kConst ? ConstRegister(a0) : a0;
    if (ty.base == Base::kInt && a.type.base == Base::kFloat) a = Truncate(a);
    int k = a.type.Comps();
    Value s = a;
    s.type = Vector(a.type.base, 4);
    unsigned mask = 0;
    for (int i = 0; i < k; ++i) {
      // Each argument fills its own slice of the statement temp, swizzled to positions from pos
      // and masked to them; float4(a.xy, b, c) with scalar b and c writes xy, then z, then w.
      s.swz[pos + i] = a.swz[k == 1 ? 0 : i];
      mask |= 1u << (pos + i);
    }
    for (int d = 0; d < 4; ++d)
      if (!(mask & (1u << d))) s.swz[d] = s.swz[pos];
    Emit(kMov, DestToken(kTemp, static_cast<unsigned>(t), mask), {s}, 4);
    pos += k;
  }
  return TempValue(t, ty);
}

}  // namespace platform::d3d9::fx::detail
