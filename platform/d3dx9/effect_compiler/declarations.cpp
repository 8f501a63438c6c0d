// The effect text's top level: reading tokens and type names, structs, parameters, functions, techniques, pass states.
#include "d3dx9/effect_compiler/compiler_impl.h"

#include <cctype>
#include <cstring>

#include "platform/d3d9.h"

namespace platform::d3d9::fx::detail {

namespace {

// ---- state assignment names ----------------------------------------------------------------------
struct NamedValue {
  const char* name;
  std::uint32_t value;
};
// Each table lists the names one kind of state value may use and the number stored for each;
// StateValue walks only the table picked by the state's ValueKind and compares names without
// regard to case.
const NamedValue kBlendNames[] = {{"Zero", 1},      {"One", 2},          {"SrcColor", 3},  {"InvSrcColor", 4},
                                  {"SrcAlpha", 5},  {"InvSrcAlpha", 6},  {"DestAlpha", 7}, {"InvDestAlpha", 8},
                                  {"DestColor", 9}, {"InvDestColor", 10}, {"SrcAlphaSat", 11}};
const NamedValue kCmpNames[] = {{"Never", 1},   {"Less", 2},     {"Equal", 3},        {"LessEqual", 4},
                                {"Greater", 5}, {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8}};
const NamedValue kCullNames[] = {{"None", 1}, {"CW", 2}, {"CCW", 3}};
const NamedValue kFillNames[] = {{"Point", 1}, {"Wireframe", 2}, {"Solid", 3}};
const NamedValue kShadeNames[] = {{"Flat", 1}, {"Gouraud", 2}};
const NamedValue kBlendOpNames[] = {{"Add", 1}, {"Subtract", 2}, {"RevSubtract", 3}, {"Min", 4}, {"Max", 5}};
const NamedValue kTopNames[] = {{"Disable", 1},         {"SelectArg1", 2},        {"SelectArg2", 3},
                                {"Modulate", 4},        {"Modulate2x", 5},        {"Modulate4x", 6},
                                {"Add", 7},             {"AddSigned", 8},         {"AddSigned2x", 9},
                                {"Subtract", 10},       {"AddSmooth", 11},        {"BlendDiffuseAlpha", 12},
                                {"BlendTextureAlpha", 13}, {"BlendFactorAlpha", 14}, {"BlendCurrentAlpha", 16},
                                {"MultiplyAdd", 25},    {"Lerp", 26}};
const NamedValue kArgNames[] = {{"Diffuse", 0}, {"Current", 1}, {"Texture", 2}, {"TFactor", 3},
                                {"Specular", 4}, {"Temp", 5},   {"Constant", 6}};


// One assignable state: its name in the effect, whether it is set on a texture stage (and so needs
// "[n]"), the state number stored in the assignment, and which names its value may use.
struct StateName {
  const char* name;
  bool stage;
  std::uint32_t state;
  ValueKind kind;
};
// Looked up by a linear walk in StateLine, compared without case, so "zenable" and "ZEnable" are
// the same state. Shader and Texture assignments are not here; StateLine handles those before it
// searches this table.
const StateName kStateNames[] = {
    {"ZEnable", false, D3DRS_ZENABLE, ValueKind::kBool},
    {"ZWriteEnable", false, D3DRS_ZWRITEENABLE, ValueKind::kBool},
    {"ZFunc", false, D3DRS_ZFUNC, ValueKind::kCmp},
    {"AlphaTestEnable", false, D3DRS_ALPHATESTENABLE, ValueKind::kBool},
    {"AlphaRef", false, D3DRS_ALPHAREF, ValueKind::kNumber},
    {"AlphaFunc", false, D3DRS_ALPHAFUNC, ValueKind::kCmp},
    {"AlphaBlendEnable", false, D3DRS_ALPHABLENDENABLE, ValueKind::kBool},
    {"SrcBlend", false, D3DRS_SRCBLEND, ValueKind::kBlend},
    {"DestBlend", false, D3DRS_DESTBLEND, ValueKind::kBlend},
    {"BlendOp", false, D3DRS_BLENDOP, ValueKind::kBlendOp},
    {"CullMode", false, D3DRS_CULLMODE, ValueKind::kCull},
    {"FillMode", false, D3DRS_FILLMODE, ValueKind::kFill},
    {"ShadeMode", false, D3DRS_SHADEMODE, ValueKind::kShade},
    {"FogEnable", false, D3DRS_FOGENABLE, ValueKind::kBool},
    {"Lighting", false, D3DRS_LIGHTING, ValueKind::kBool},
    {"SpecularEnable", false, D3DRS_SPECULARENABLE, ValueKind::kBool},
    {"TextureFactor", false, D3DRS_TEXTUREFACTOR, ValueKind::kNumber},
    {"ColorWriteEnable", false, D3DRS_COLORWRITEENABLE, ValueKind::kNumber},
    {"ColorOp", true, D3DTSS_COLOROP, ValueKind::kTop},
    {"ColorArg0", true, D3DTSS_COLORARG0, ValueKind::kArg},
    {"ColorArg1", true, D3DTSS_COLORARG1, ValueKind::kArg},
    {"ColorArg2", true, D3DTSS_COLORARG2, ValueKind::kArg},
    {"AlphaOp", true, D3DTSS_ALPHAOP, ValueKind::kTop},
    {"AlphaArg0", true, D3DTSS_ALPHAARG0, ValueKind::kArg},
    {"AlphaArg1", true, D3DTSS_ALPHAARG1, ValueKind::kArg},
    {"AlphaArg2", true, D3DTSS_ALPHAARG2, ValueKind::kArg},
    {"TexCoordIndex", true, D3DTSS_TEXCOORDINDEX, ValueKind::kNumber},
    {"ResultArg", true, D3DTSS_RESULTARG, ValueKind::kArg},
};

// Equal length is checked first, so "CWX" fails against "CW" without a character loop. Each
// character is cast to unsigned char before tolower, since passing a negative char is undefined.
bool SameNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

// "float4x4" -> float, 4, 4; false for other words.
bool ParseBuiltinType(std::string_view s, Type& t) {
  // The first base whose name is a prefix of the word decides the result: "float4x4" gives float
  // with rest "4x4", and "half2" gives float, 1, 2. Order matters only where one name is a prefix
  // of another, and none here is.
  static const struct {
    const char* name;
    Base base;
  } kBases[] = {{"float", Base::kFloat}, {"half", Base::kFloat}, {"int", Base::kInt},
                {"bool", Base::kBool},   {"void", Base::kVoid},  {"texture", Base::kTexture},
                {"string", Base::kString}};
  // (every name read is asked: most are not types, and say so by their first letter)
  if (s.empty() || !std::strchr("fhibvts", s[0])) return false;
  // A word that starts like a base but doesn't match it, such as "in" against "int" (its first
  // three characters are "in", not "int"), goes on to the next base and ends false.
  for (auto& b : kBases) {
    const std::string_view name = b.name;
    if (s.substr(0, name.size()) != name) continue;
    const std::string_view rest = s.substr(name.size());
    t = Type{b.base, 1, 1, 0, -1};
    if (rest.empty()) return true;
    // Only numeric bases take a size suffix: "texture2D" and "void4" are not types here.
    if (b.base == Base::kVoid || b.base == Base::kTexture || b.base == Base::kString) return false;
    // One digit 1 to 4 makes a vector, with rows left at 1: "float3" is 1 row, 3 columns.
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
      t.cols = rest[0] - '0';
      return true;
    }
    // "RxC" with both digits 1 to 4: "float3x4" is 3 rows, 4 columns. "float1x4" has 1 row, so
    // Type::Matrix() is false for it, like float4. Any other rest ("float5", "float4x") is not a
    // type.
    if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4') {
      t.rows = rest[0] - '0', t.cols = rest[2] - '0';
      return true;
    }
    return false;
  }
  return false;
}

void Compiler::Expect(const char* p) {
  if (!Accept(p)) {
    const Tok& t = Peek();
    FailHere("expected '" + std::string(p) + "' but found " + Describe(t));
  }
}

std::string Compiler::Ident() {
  if (Peek().kind != Tok::kIdent) FailHere("expected a name but found " + Describe(Peek()));
  return Next().text;
}

// Skips a balanced bracket group starting at the current opening token.
void Compiler::SkipGroup(const char* open, const char* close) {
  // Called at the opening token: depth becomes 1 there, and the loop stops after the matching
  // close is consumed. Nested pairs of the same kind are counted; the end of the text fails at the
  // current position.
  int depth = 0;
  do {
    if (Peek().kind == Tok::kEnd) FailHere("missing '" + std::string(close) + "'");
    if (Is(open)) ++depth;
    else if (Is(close)) --depth;
    Next();
  } while (depth > 0);
}

// -- types
bool Compiler::AtType(std::size_t k) const {
  // Looks ahead k tokens without consuming any: a built-in name, or a struct already declared. A
  // struct named later is not a type yet.
  const Tok& t = Peek(k);
  if (t.kind != Tok::kIdent) return false;
  Type ty;
  if (ParseBuiltinType(t.text, ty)) return true;
  return FindStruct(t.text) >= 0;
}

int Compiler::FindStruct(const std::string& name) const {
  auto it = structIndex_.find(name);
  return it == structIndex_.end() ? -1 : it->second;
}

// A built-in type comes back with its rows and columns. A struct name comes back as base kStruct
// with st set to its index in structs_, and rows and cols left at 1.
Type Compiler::ParseType() {
  const Tok& t = Peek();
  Type ty;
  if (t.kind == Tok::kIdent && ParseBuiltinType(t.text, ty)) {
    Next();
    return ty;
  }
  int s = t.kind == Tok::kIdent ? FindStruct(t.text) : -1;
  if (s < 0) FailHere("unknown type " + Describe(t));
  Next();
  ty.base = Base::kStruct;
  ty.st = s;
  return ty;
}

// Qualifiers are read and thrown away, so "static const float" declares a plain float. Tokens are
// let go as a long run is passed, so no caller may hold a token reference across this call.
void Compiler::SkipQualifiers() {
  while (Is("static") || Is("const") || Is("uniform") || Is("extern") || Is("shared") || Is("in") ||
         Is("row_major") || Is("column_major")) {
    Next();
    DropBehindSome();
  }
}

// 0 means "not an array". Otherwise the size must be a whole-number literal from 1 to 65536; an
// expression or a named constant is refused.
int Compiler::ParseArraySize() {
  if (!Accept("[")) return 0;
  const Tok& n = Peek();
  if (n.kind != Tok::kNum || n.isFloat || n.num < 1 || n.num > 65536) FailHere("array size must be a whole number from 1");
  Next();
  Expect("]");
  return static_cast<int>(n.num);
}

std::string Compiler::ParseSemantic() {
  if (!Accept(":")) return {};
  return Ident();
}

// -- top level
void Compiler::TopLevel() {
  // Stray semicolons are allowed. Structs and techniques are told apart by their keyword. Anything
  // else must be a type, a name and then either "(" for a function or a comma list of parameters.
  if (Accept(";")) return;
  if (Is("struct")) return StructDecl();
  if (Is("technique")) return Technique();
  if (Is("sampler") || Is("sampler2D") || Is("samplerCUBE") || Is("pixelshader") || Is("vertexshader"))
    FailHere(Describe(Peek()) + " declarations are not supported");
  SkipQualifiers();
  if (!AtType()) FailHere("expected a declaration but found " + Describe(Peek()));
  Type ty = ParseType();
  const Tok& nameTok = Peek();
  std::string name = Ident();
  if (Is("(")) return Function(ty, name, nameTok);
  // (errors of every name in the list are placed at the first, kept here
  // as the list's tokens are let go)
  Tok at = nameTok;
  for (;;) {
    // Every name in "float a, b[4] : S;" shares the type, but GlobalVar reads each one's array
    // size and semantic on its own.
    GlobalVar(ty, name, at);
    if (!Accept(",")) break;
    DropBehindSome();
    name = Ident();
  }
  Expect(";");
}

void Compiler::StructDecl() {
  Expect("struct");
  StructDef s;
  s.name = Ident();
  // The error is placed at the name token just read, one place behind the position.
  if (FindStruct(s.name) >= 0) Fail(At(pos_ - 1), "struct '" + s.name + "' declared twice");
  Expect("{");
  while (!Accept("}")) {
    SkipQualifiers();
    Type ty = ParseType();
    // Members are flat numeric values with no nesting or arrays. This keeps every struct value a
    // plain list of at most kMaxStructMembers Values, the widest block MemberPool hands out.
    if (ty.base == Base::kStruct) FailHere("structs inside structs are not supported");
    if (!ty.Numeric()) FailHere("struct members must be numbers");
    for (;;) {
      Member m;
      m.name = Ident();
      m.hash = NameHash(m.name);
      m.type = ty;
      s.anyMatrix = s.anyMatrix || ty.Matrix();
      if (ParseArraySize()) Fail(At(pos_ - 1), "arrays in structs are not supported");
      m.semantic = ParseSemantic();
      // The count is checked before the push, so the member that would pass the limit is the one
      // reported.
      if (s.members.size() == kMaxStructMembers)
        Fail(At(pos_ - 1), "a struct may have at most " + std::to_string(kMaxStructMembers) + " members");
      s.members.push_back(m);
      if (!Accept(",")) break;
    }
    Expect(";");
  }
  Expect(";");
  // A struct is registered only after its closing "};", so its own name is not a type inside its
  // braces, and a failed declaration leaves no entry behind.
  structIndex_.emplace(s.name, static_cast<int>(structs_.size()));
  structs_.push_back(std::move(s));
}

void Compiler::GlobalVar(const Type& ty0, const std::string& name, const Tok& at) {
  Type ty = ty0;
  // Struct and void types reach here from TopLevel, which only checks that a type starts the
  // declaration.
  if (ty.base == Base::kStruct) Fail(at, "struct parameters are not supported");
  if (ty.base == Base::kVoid) Fail(at, "a parameter cannot be void");
  ty.array = ParseArraySize();
  ParamInfo p;
  p.name = name;
  p.base = ty.base;
  p.rows = ty.rows, p.cols = ty.cols;
  p.elements = ty.array;
  p.semantic = ParseSemantic();
  if (Is("=")) FailHere("initial values of parameters are not supported");
  if (Is("<")) FailHere("annotations are not supported");
  if (FindParam(name) >= 0) Fail(at, "parameter '" + name + "' declared twice");
  if (FindFunc(name) >= 0) Fail(at, "'" + name + "' is already a function");
  // The effect keeps a value for every scalar of every element.
  if (p.base != Base::kTexture && p.base != Base::kString) {
    // The total runs across all parameters of the effect, so many small parameters can pass
    // kMaxParameterValues together. Textures and strings hold no scalar values and are not
    // counted.
    work_.parameterValues += static_cast<std::uint64_t>(p.Count()) * static_cast<std::uint64_t>(p.ScalarsPerElement());
    if (work_.parameterValues > kMaxParameterValues)
      Fail(at, "the parameters declare more than " + std::to_string(kMaxParameterValues) + " values in all");
  }
  // The index recorded is the parameter's position in out_.params, the number Texture states and
  // shader bindings refer to.
  paramIndex_.emplace(name, static_cast<int>(out_.params.size()));
  out_.params.push_back(p);
}

int Compiler::FindFunc(const std::string& name) const {
  auto it = funcIndex_.find(name);
  return it == funcIndex_.end() ? -1 : it->second;
}

int Compiler::FindParam(const std::string& name) const {
  auto it = paramIndex_.find(name);
  return it == paramIndex_.end() ? -1 : it->second;
}

void Compiler::Function(const Type& ret, const std::string& name, const Tok& at) {
  if (FindFunc(name) >= 0) Fail(at, "function '" + name + "' declared twice");
  const std::size_t from = pos_;
  const Tok first = Peek();  // (`at` goes with the tokens let go below)
  FuncDef f;
  f.name = name;
  f.ret = ret;
  Expect("(");
  if (!Is(")")) {
    for (;;) {
      if (Is("out") || Is("inout")) FailHere("out parameters are not supported");
      SkipQualifiers();
      FuncDef::Param p;
      p.type = ParseType();
      // The name's place in the token order, kept instead of the token, because the token is let
      // go once the body has been passed.
      p.tok = pos_;
      p.name = Ident();
      p.hash = NameHash(p.name);
      if (ParseArraySize()) Fail(At(pos_ - 1), "array parameters are not supported");
      p.semantic = ParseSemantic();
      f.params.push_back(p);
      if (!Accept(",")) break;
    }
  }
  Expect(")");
  f.semantic = ParseSemantic();
  // bodyStart is the place of "{". entry is the token just before it (")" or the semantic), which
  // is where a call's reading of the body starts.
  if (!Is("{")) FailHere("expected '{' but found " + Describe(Peek()));
  f.bodyStart = pos_;
  const Tok entry = At(pos_ - 1);
  // The body is read again from the text when it is compiled: its tokens
  // are let go as they are passed.
  int depth = 0;
  // The body is only skipped here, counting braces; it is compiled later, once for each shader and
  // each call, by reading it again from the text.
  do {
    if (Peek().kind == Tok::kEnd) FailHere("missing '}'");
    if (Is("{")) ++depth;
    else if (Is("}")) --depth;
    Next();
    // Every 256 tokens behind the position are let go, so a long body never sits in memory whole
    // while it is skipped.
    if (pos_ - base_ >= 256) DropBehind();
  } while (depth > 0);
  // pos_ is one past the closing brace, so bodyEnd is the place of that "}".
  f.bodyEnd = pos_ - 1;
  // with the two tokens a statement at the body's end may look ahead to
  (void)Peek(1);
  // The kept run covers from "(" through two tokens past the closing brace. The Peek(1) above has
  // just lexed those two, so both are in the token order when the run is noted.
  Keep(first, from, entry, f.bodyStart - 1, pos_ + 2);
  funcIndex_.emplace(f.name, static_cast<int>(funcs_.size()));
  funcs_.push_back(f);
  // An empty row for the function; whether its body assigns each parameter is filled in lazily,
  // when it is first asked for.
  assigns_.emplace_back();
}

// -- techniques
void Compiler::Technique() {
  Expect("technique");
  TechniqueInfo tech;
  // The technique name is optional, and so is a pass name below; an unnamed one keeps an empty
  // name.
  if (Peek().kind == Tok::kIdent) tech.name = Ident();
  if (Is("<")) FailHere("annotations are not supported");
  Expect("{");
  // (each pass and state is let go once read: a technique is not held whole)
  while (!Accept("}")) {
    DropBehindSome();
    if (!Is("pass")) FailHere("expected 'pass' but found " + Describe(Peek()));
    Next();
    PassInfo pass;
    if (Peek().kind == Tok::kIdent) pass.name = Ident();
    if (Is("<")) FailHere("annotations are not supported");
    Expect("{");
    while (!Accept("}")) {
      DropBehindSome();
      StateLine(pass);
    }
    tech.passes.push_back(std::move(pass));
  }
  out_.techniques.push_back(std::move(tech));
}

std::uint32_t Compiler::StateValue(ValueKind kind) {
  const Tok& t = Peek();
  if (t.kind == Tok::kNum) {
    // A literal must be a whole number that fits in 32 bits: "AlphaRef = 128" is stored as 128,
    // while "0.5" or "-1" fails.
    if (t.isFloat || t.num < 0 || t.num > 4294967295.0) FailHere("a state value must be a whole number");
    Next();
    return static_cast<std::uint32_t>(t.num);
  }
  if (t.kind != Tok::kIdent) FailHere("expected a state value but found " + Describe(t));
  std::string w = t.text;
  Next();
  // The lambda never returns without a value: an unknown name ends in Fail, which throws.
  auto find = [&](const NamedValue* table, std::size_t n) -> std::uint32_t {
    for (std::size_t i = 0; i < n; ++i)
      if (SameNoCase(w, table[i].name)) return table[i].value;
    Fail(t, "unknown state value '" + w + "'");
  };
  // true and false are taken for every kind of state, before any table, so "ZFunc = TRUE" stores
  // 1. For kBool and kNumber states these are the only names allowed; any other name reaches the
  // default and fails.
  if (SameNoCase(w, "true")) return 1;
  if (SameNoCase(w, "false")) return 0;
  switch (kind) {
    case ValueKind::kBlend: return find(kBlendNames, std::size(kBlendNames));
    case ValueKind::kCmp: return find(kCmpNames, std::size(kCmpNames));
    case ValueKind::kCull: return find(kCullNames, std::size(kCullNames));
    case ValueKind::kFill: return find(kFillNames, std::size(kFillNames));
    case ValueKind::kShade: return find(kShadeNames, std::size(kShadeNames));
    case ValueKind::kBlendOp: return find(kBlendOpNames, std::size(kBlendOpNames));
    case ValueKind::kTop: return find(kTopNames, std::size(kTopNames));
    case ValueKind::kArg: return find(kArgNames, std::size(kArgNames));
    default: Fail(t, "unknown state value '" + w + "'");
  }
}

void Compiler::StateLine(PassInfo& pass) {
  const Tok& nameTok = Peek();
  std::string name = Ident();
  int stage = -1;
  // A stage index must be a literal from 0 to 7. Whether a state needs one or must not have one is
  // checked below, for each kind of state.
  if (Accept("[")) {
    const Tok& n = Peek();
    if (n.kind != Tok::kNum || n.isFloat || n.num < 0 || n.num > 7) FailHere("a stage number must be 0 to 7");
    stage = static_cast<int>(n.num);
    Next();
    Expect("]");
  }
  Expect("=");
  StateAssignment a;
  // Shader states are matched without case, but "NULL"/"null", "compile" and the profile names
  // must match exactly.
  if (SameNoCase(name, "VertexShader") || SameNoCase(name, "PixelShader")) {
    bool vertex = SameNoCase(name, "VertexShader");
    if (stage >= 0) Fail(nameTok, "a shader state has no index");
    a.kind = vertex ? StateAssignment::kVertexShader : StateAssignment::kPixelShader;
    if (Accept("NULL") || Accept("null")) {
      a.shader = -1;
    } else {
      if (!Is("compile")) FailHere("expected 'compile' or NULL but found " + Describe(Peek()));
      Next();
      const Tok& prof = Peek();
      std::string profile = Ident();
      // The profile name is read before the check, so a pixel shader is refused at the profile
      // token whatever its profile.
      if (!vertex) Fail(prof, "pixel shaders are not supported");
      if (profile != "vs_2_0" && profile != "vs_1_1") Fail(prof, "unsupported shader profile '" + profile + "'");
      const Tok& fnTok = Peek();
      std::string fn = Ident();
      int f = FindFunc(fn);
      if (f < 0) Fail(fnTok, "unknown function '" + fn + "'");
      Expect("(");
      if (!Is(")")) FailHere("arguments to a compiled shader are not supported");
      Expect(")");
      // CompileShader reads the function's tokens through its own window and moves pos_. The place
      // after "f()" is saved and put back so that the ";" of this state comes next.
      std::size_t resume = pos_;
      a.shader = CompileShader(f, fnTok);
      pos_ = resume;
    }
  } else if (SameNoCase(name, "Texture")) {
    if (stage < 0) Fail(nameTok, "Texture needs a stage index");
    a.kind = StateAssignment::kTexture;
    a.stage = static_cast<std::uint32_t>(stage);
    // The texture parameter may be written bare, in angle brackets or in parentheses. Only the
    // bracket that was opened is expected to close.
    bool angle = Accept("<");
    bool paren = !angle && Accept("(");
    const Tok& pt = Peek();
    std::string pn = Ident();
    a.param = FindParam(pn);
    if (a.param < 0 || out_.params[static_cast<std::size_t>(a.param)].base != Base::kTexture)
      Fail(pt, "'" + pn + "' is not a texture parameter");
    if (angle) Expect(">");
    if (paren) Expect(")");
  } else {
    const StateName* sn = nullptr;
    for (const StateName& s : kStateNames)
      if (SameNoCase(name, s.name)) sn = &s;
    if (!sn) Fail(nameTok, "unknown state '" + name + "'");
    // The table's stage flag must match whether "[n]" was written: "ColorOp = Modulate" and
    // "ZEnable[0] = true" both fail.
    if (sn->stage != (stage >= 0)) Fail(nameTok, sn->stage ? "this state needs a stage index" : "this state has no index");
    a.kind = sn->stage ? StateAssignment::kStageState : StateAssignment::kRenderState;
    a.state = sn->state;
    // Render states have no stage; 0 is stored for them.
    a.stage = stage < 0 ? 0 : static_cast<std::uint32_t>(stage);
    a.value = StateValue(sn->kind);
  }
  Expect(";");
  pass.states.push_back(a);
}

}  // namespace platform::d3d9::fx::detail
