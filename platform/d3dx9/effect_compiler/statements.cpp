// Shader statements: blocks, locals, static branches, unrolled loops, returns and outputs, stores.
#include "d3dx9/effect_compiler/compiler_impl.h"

#include <cctype>
#include <cstdlib>

namespace platform::d3d9::fx::detail {

// -- statements
void Compiler::Block(bool functionBody) {
  // The count of locals is marked so that locals declared in the block go out of scope at its
  // closing brace.
  Expect("{");
  std::size_t mark = vars_.size();
  while (!Is("}")) {
    // Checking for the end of input before each statement reports a missing '}' rather than an
    // error from the statement.
    if (Peek().kind == Tok::kEnd) FailHere("missing '}'");
    Statement();
    // the statement is compiled: its tokens are let go (the one before the
    // position stays, for errors that name it)
    LetGoBefore(pos_ - 1);
  }
  Next();
  (void)functionBody;
  PopVars(mark);
}

// Pops locals back to `mark`, last first. Each one frees the temps it took (varTemps_ from its
// tempsFrom on) and, if it owns its name, gives the name slot back for LocalName to reuse.
void Compiler::PopVars(std::size_t mark) {
  while (vars_.size() > mark) {
    for (std::size_t k = vars_.back().tempsFrom; k < varTemps_.size(); ++k) FreeTemp(varTemps_[k]);
    varTemps_.resize(vars_.back().tempsFrom);
    if (vars_.back().ownsName) --localCount_;
    vars_.pop_back();
  }
}

// Frees the temps the statement took beyond stmtBase_ and forgets the address-register temp.
void Compiler::EndStatement() {
  movaTemp_ = -1;
  for (std::size_t k = stmtBase_; k < stmtTemps_.size(); ++k) FreeTemp(stmtTemps_[k]);
  stmtTemps_.resize(stmtBase_);
}

void Compiler::Statement() {
  Nest nest(*this);
  // Once a live return has been compiled, any further live statement fails. Statements inside dead
  // code are still read.
  if (returned_ && !dead_) FailHere("return must be the last statement of a function");
  if (Is("{")) return Block(false);
  if (Accept(";")) return;
  if (Is("if")) return IfStatement();
  if (Is("for")) return ForStatement();
  if (Is("while") || Is("do") || Is("switch") || Is("break") || Is("continue") || Is("discard"))
    FailHere("'" + Peek().text + "' is not supported");
  if (Is("return")) return ReturnStatement();
  // Qualifiers and a type followed by a name make a declaration: "float4 x = y;". Otherwise the
  // position is rewound and the statement is read as an expression: "x = y;".
  std::size_t save = pos_;
  SkipQualifiers();
  if (AtType() && Peek(1).kind == Tok::kIdent) {
    Declaration();
    Expect(";");
    EndStatement();
    return;
  }
  pos_ = save;
  Expression();
  Expect(";");
  EndStatement();
}

const std::string* Compiler::LocalName() {
  if (Peek().kind != Tok::kIdent) FailHere("expected a name but found " + Describe(Peek()));
  // Name slots are reused by count: after PopVars lowers localCount_, the next local overwrites an
  // old slot instead of adding one.
  std::string& name = localCount_ < localNames_.size() ? localNames_[localCount_] : localNames_.emplace_back();
  ++localCount_;
  name.assign(Next().text);
  return &name;
}

// Reads a type and a comma-separated list of names. Struct locals take one temp per member, and
// other locals take one temp.
void Compiler::Declaration() {
  Type ty = ParseType();
  if (ty.base == Base::kVoid || ty.base == Base::kTexture || ty.base == Base::kString)
    Fail(At(pos_ - 1), "locals must be numbers or structs");
  if (ty.Matrix()) Fail(At(pos_ - 1), "local matrices are not supported");
  for (;;) {
    Var v;
    // Marks where this local's temps begin in varTemps_, so PopVars frees exactly them.
    v.tempsFrom = varTemps_.size();
    v.name = LocalName();
    v.nameHash = NameHash(*v.name);
    v.ownsName = true;
    if (Is("[")) FailHere("local arrays are not supported");
    v.assignable = true;
    v.branchDepth = branchDepth_;
    if (ty.base == Base::kStruct) {
      v.value.kind = Value::kStruct;
      v.value.type = ty;
      v.value.members.Start(pool_, structs_[static_cast<std::size_t>(ty.st)].members.size());
      // (each member made is a step: a struct declared in a loop is charged its width each time)
      Charge(structs_[static_cast<std::size_t>(ty.st)].members.size());
      for (const Member& m : structs_[static_cast<std::size_t>(ty.st)].members)
        v.value.members.push_back(TempValue(VarTemp(), m.type));
    } else {
      v.value = TempValue(VarTemp(), ty);
    }
    vars_.push_back(std::move(v));
    // The local is pushed before its initializer is read. It is found again by index, and `var`
    // marks which local the store writes.
    int index = static_cast<int>(vars_.size() - 1);
    if (Accept("=")) {
      Value init = Assignment();
      Value target = vars_[static_cast<std::size_t>(index)].value;
      target.var = index;
      Store(target, init);
    }
    if (!Accept(",")) break;
  }
}

// A loop counter or a constant known while compiling.
void Compiler::CompileTimeDeclaration() {
  Type ty = ParseType();
  if (!ty.Numeric() || ty.Comps() != 1) Fail(At(pos_ - 1), "a loop counter must be a scalar");
  Var v;
  v.tempsFrom = varTemps_.size();
  v.name = LocalName();
  v.nameHash = NameHash(*v.name);
  v.ownsName = true;
  v.compileTime = true;
  v.assignable = true;
  v.branchDepth = branchDepth_;
  Expect("=");
  Value init = Assignment();
  if (init.kind != Value::kConst) FailHere("a loop counter must start from a constant");
  v.value = Convert(init, ty);
  vars_.push_back(std::move(v));
}

void Compiler::IfStatement() {
  // The pin keeps the statement's tokens held, since the negated form rewinds to read its first
  // branch again.
  Pin pin(*this, pos_);  // (a negated branch is read twice)
  const Tok& at = Next();
  Expect("(");
  Value c = Expression();
  Expect(")");
  // The condition's temps are freed before the branches.
  EndStatement();
  // With a constant condition both branches are read, but the untaken one is read with dead_
  // raised, so it emits nothing.
  if (c.kind == Value::kConst) {
    bool take = c.c[0] != 0;
    if (!take) ++dead_;
    Statement();
    if (!take) --dead_;
    if (Accept("else")) {
      if (take) ++dead_;
      Statement();
      if (take) --dead_;
    }
    return;
  }
  if (c.kind != Value::kBoolReg)
    Fail(at, "a branch must depend on a bool parameter or a constant (vs_2_0 has no per-vertex branches)");
  if (branchDepth_ >= 4) Fail(at, "branches may nest at most 4 deep");
  std::uint32_t cond = SourceToken(kConstBool, static_cast<unsigned>(c.index), kNoSwizzle);
  ++branchDepth_;
  // A condition on a bool constant register becomes if / else / endif in the shader, nested at
  // most 4 deep.
  if (!c.boolNot) {
    EmitRaw({InstructionToken(kIf, 1), cond});
    Statement();
    if (Accept("else")) {
      EmitRaw({InstructionToken(kElse, 0)});
      Statement();
    }
    EmitRaw({InstructionToken(kEndIf, 0)});
  } else {
    // if (!b) A else B  ->  if b B else A
    std::size_t thenPos = pos_;
    // The first branch is read once with dead_ raised to find where it ends. The else branch is
    // then compiled as the body of "if b", and the position is rewound to compile the first branch
    // after "else". "if (!b) A;" becomes "if b; else A; endif".
    ++dead_;
    Statement();
    --dead_;
    EmitRaw({InstructionToken(kIf, 1), cond});
    std::size_t end = pos_;
    if (Accept("else")) {
      Statement();
      end = pos_;
    }
    EmitRaw({InstructionToken(kElse, 0)});
    std::size_t after = pos_;
    pos_ = thenPos;
    Statement();
    // Compiling resumes after the whole statement, not after the re-read first branch.
    pos_ = std::max(after, end);
    EmitRaw({InstructionToken(kEndIf, 0)});
  }
  --branchDepth_;
}

// Unrolls the loop. The pin keeps its tokens held while the position is rewound each time round.
void Compiler::ForStatement() {
  Pin pin(*this, pos_);  // (the loop is read again each time round)
  const Tok& at = Next();
  Expect("(");
  std::size_t mark = vars_.size();
  if (!Is(";")) {
    SkipQualifiers();
    // A declared counter lives only for the loop, and PopVars at the end removes it.
    if (AtType()) CompileTimeDeclaration();
    else Expression();
  }
  Expect(";");
  std::size_t condPos = pos_;
  // find the iteration and body positions
  int depth = 0;
  // Scans for the ';' and ')' at nesting depth 0, so parentheses inside the condition or step do
  // not end them early.
  while (!(depth == 0 && Is(";"))) {
    if (Peek().kind == Tok::kEnd) FailHere("missing ';'");
    if (Is("(")) ++depth;
    if (Is(")")) --depth;
    Next();
  }
  Next();
  std::size_t iterPos = pos_;
  depth = 0;
  while (!(depth == 0 && Is(")"))) {
    if (Peek().kind == Tok::kEnd) FailHere("missing ')'");
    if (Is("(")) ++depth;
    if (Is(")")) --depth;
    Next();
  }
  Next();
  std::size_t bodyPos = pos_;
  // the body's end, from a reading that emits nothing
  ++dead_;
  Statement();
  --dead_;
  std::size_t endPos = pos_;
  // For "for (int i = 0; i < 3; i++)" the body is compiled for i = 0, 1 and 2; the fourth test (3
  // < 3) ends the loop. The condition must fold to a constant each time. Inside dead code the loop
  // is not unrolled.
  for (int iterations = 0;; ++iterations) {
    if (iterations > 1024) Fail(at, "a loop may run at most 1024 times");
    pos_ = condPos;
    bool go = true;
    if (!Is(";")) {
      Value c = Expression();
      if (c.kind != Value::kConst) Fail(at, "a loop must run a number of times known while compiling");
      go = c.c[0] != 0;
    }
    EndStatement();
    if (!go || dead_) break;
    pos_ = bodyPos;
    Statement();
    pos_ = iterPos;
    if (!Is(")")) Expression();
    EndStatement();
  }
  // The position jumps past the body, and the counter goes out of scope.
  pos_ = endPos;
  PopVars(mark);
}

void Compiler::ReturnStatement() {
  const Tok& at = Next();
  // Outside any function, currentFunc_ is negative and the entry function's definition is used.
  const FuncDef& f = funcs_[static_cast<std::size_t>(currentFunc_ < 0 ? entry_ : currentFunc_)];
  Value v;
  if (!Is(";")) v = Expression();
  Expect(";");
  // A return in dead code is parsed but not checked or emitted.
  if (dead_) {
    EndStatement();
    return;
  }
  // A live return must stand just before the function's closing brace (its bodyEnd) and not inside
  // a runtime branch deeper than the function's own.
  if (!Is("}") || pos_ != f.bodyEnd || branchDepth_ > funcBranchDepth_)
    Fail(at, "return must be the last statement of a function");
  if (f.ret.base == Base::kVoid) {
    if (v.kind != Value::kNone) Fail(at, "a void function returns no value");
  } else {
    if (v.kind == Value::kNone) Fail(at, "the function must return a value");
    Value r = Convert(v, f.ret);
    // At the outermost level the value goes to the shader's outputs. Inside an inlined call it is
    // stored to the return slot.
    if (inlineDepth_ == 0) WriteOutputs(r, f, at);
    else Store(returnSlot_, r);
  }
  EndStatement();
  returned_ = true;
}

// Maps each returned value to an output register by its semantic. The semantic is uppercased and
// split at its trailing digits: "texcoord3" gives TEXCOORD, index 3, and so texture output 3. A
// semantic with no digits has index 0. FOG and PSIZE write only the first component.
void Compiler::WriteOutputs(const Value& r, const FuncDef& f, const Tok& at) {
  auto out = [&](const Value& v, const std::string& semantic) {
    std::string up;
    for (char c : semantic) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t digits = up.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(up[digits - 1]))) --digits;
    std::string word = up.substr(0, digits);
    int index = digits < up.size() ? std::atoi(up.c_str() + digits) : 0;
    RegFile file;
    int reg;
    unsigned mask = Mask(v.type.Comps());
    if (word == "POSITION" && index == 0) file = kRastOut, reg = 0;
    else if (word == "FOG" && index == 0) file = kRastOut, reg = 1, mask = 1;
    else if (word == "PSIZE" && index == 0) file = kRastOut, reg = 2, mask = 1;
    else if (word == "COLOR" && index < 2) file = kAttrOut, reg = index;
    else if (word == "TEXCOORD" && index < 8) file = kTexOut, reg = index;
    else Fail(at, "unsupported output semantic '" + semantic + "'");
    if (v.type.Comps() > 4) Fail(at, "an output must be a scalar or a vector");
    Emit(kMov, DestToken(file, static_cast<unsigned>(reg), mask), {v}, v.type.Comps());
  };
  // A struct return writes each member through its own semantic, and a member without one fails.
  if (f.ret.base == Base::kStruct) {
    const StructDef& s = structs_[static_cast<std::size_t>(f.ret.st)];
    for (std::size_t i = 0; i < s.members.size(); ++i) {
      if (s.members[i].semantic.empty()) Fail(at, "output member '" + s.members[i].name + "' needs a semantic");
      out(MemberAt(r, i), s.members[i].semantic);
    }
  } else {
    out(r, f.semantic);
  }
}

// -- assignment
void Compiler::Store(const Value& target, const Value& value) {
  // Struct stores convert the value to the target's struct type and store member by member.
  if (target.kind == Value::kStruct) {
    Value v = Convert(value, target.type);
    for (std::size_t i = 0; i < MemberCount(target); ++i) Store(MemberAt(target, i), MemberAt(v, i));
    return;
  }
  if (target.kind != Value::kReg || target.file != kTemp) FailHere("this cannot be assigned to");
  int n = target.type.Comps();
  Type ty = target.type;
  Value v = Convert(value, ty);
  // destination components from the target's swizzle
  unsigned mask = 0;
  std::uint8_t sel[4] = {0, 0, 0, 0};
  // A constant is first placed in a constant register. In dead code everything up to this point is
  // still checked, but nothing is emitted.
  Value src = v.kind == Value::kConst ? ConstRegister(v) : v;
  if (dead_) return;
  // Builds the write mask and source selectors from the target's swizzle. Storing float2 `s.xy` to
  // `r.zx` sets mask z and x, with sel[2] = x and sel[0] = y. A scalar source feeds every
  // component, and a component named twice, as in `r.xx`, fails.
  for (int i = 0; i < n; ++i) {
    int d = target.swz[i];
    if (mask & (1u << d)) FailHere("a component is written twice");
    mask |= 1u << d;
    sel[d] = src.swz[src.type.Comps() == 1 ? 0 : i];
  }
  int first = 0;
  while (!(mask & (1u << first))) ++first;
  // Unused selectors copy the first written component's selector, so the mov gets a full
  // four-component source swizzle: the example above emits mov r.xz, s.yyxy.
  for (int d = 0; d < 4; ++d)
    if (!(mask & (1u << d))) sel[d] = sel[first];
  Value s2 = src;
  s2.type = Vector(ty.base, 4);
  std::copy(std::begin(sel), std::end(sel), std::begin(s2.swz));
  Emit(kMov, DestToken(kTemp, static_cast<unsigned>(target.index), mask), {s2}, 4);
}

}  // namespace platform::d3d9::fx::detail
