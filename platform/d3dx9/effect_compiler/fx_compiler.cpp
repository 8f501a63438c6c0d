// The effect compiler. One pass over the tokens turns declarations into the
// parameter table and technique blocks into pass states; a shader is made
// when a pass names "compile vs_2_0 f()": f's body is read again from its
// tokens and every call inside it is expanded in place, so constant
// arguments (a light number) stay constants and loops over constant bounds
// unroll. Values live in temporaries, inputs, constant registers or are
// known while compiling; static branches on bool parameters become if/else
// on b registers.
#include "d3dx9/effect_compiler/fx_compiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "d3d9/shader_tokens.h"
#include "platform/d3d9.h"

namespace platform::d3d9::fx {
namespace {

using namespace vs;

struct CompileError {
  std::string what;
  int line, col;
};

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

// ---- tokens ------------------------------------------------------------------------------------
struct Tok {
  enum Kind { kIdent, kNum, kStr, kPunct, kEnd } kind = kEnd;
  std::string text;
  double num = 0;
  bool isFloat = false;
  int line = 1, col = 1;
};

std::vector<Tok> Lex(const char* s, std::size_t n) {
  std::vector<Tok> out;
  int line = 1;
  std::size_t lineStart = 0;
  std::size_t i = 0;
  auto fail = [&](const char* what) {
    throw CompileError{what, line, static_cast<int>(i - lineStart) + 1};
  };
  while (i < n && s[i] != '\0') {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++i, ++line, lineStart = i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      while (i < n && s[i] != '\n' && s[i] != '\0') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      std::size_t j = i + 2;
      int l = line;
      std::size_t ls = lineStart;
      while (j + 1 < n && s[j] != '\0' && !(s[j] == '*' && s[j + 1] == '/')) {
        if (s[j] == '\n') ++l, ls = j + 1;
        ++j;
      }
      if (j + 1 >= n || s[j] == '\0') fail("unterminated comment");
      line = l, lineStart = ls;
      i = j + 2;
      continue;
    }
    Tok t;
    t.line = line;
    t.col = static_cast<int>(i - lineStart) + 1;
    if (std::isalpha(c) || c == '_') {
      std::size_t j = i;
      while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      t.kind = Tok::kIdent;
      t.text.assign(s + i, j - i);
      i = j;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      std::size_t j = i;
      bool isFloat = false;
      while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      if (j < n && s[j] == '.') {
        isFloat = true;
        ++j;
        while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
          isFloat = true;
          j = k;
          while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      std::string digits(s + i, j - i);
      if (j < n && (s[j] == 'f' || s[j] == 'F' || s[j] == 'h' || s[j] == 'H')) isFloat = true, ++j;
      if (j < n && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_')) fail("malformed number");
      t.kind = Tok::kNum;
      t.num = std::strtod(digits.c_str(), nullptr);
      t.isFloat = isFloat;
      t.text = digits;
      i = j;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < n && s[j] != '"' && s[j] != '\n' && s[j] != '\0') ++j;
      if (j >= n || s[j] != '"') fail("unterminated string");
      t.kind = Tok::kStr;
      t.text.assign(s + i + 1, j - i - 1);
      i = j + 1;
    } else {
      static const char* kTwo[] = {"+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&", "||", "++", "--"};
      t.kind = Tok::kPunct;
      for (const char* two : kTwo) {
        if (i + 1 < n && s[i] == two[0] && s[i + 1] == two[1]) {
          t.text = two;
          break;
        }
      }
      if (t.text.empty()) {
        if (!std::strchr("{}()[];,.:=+-*/<>!?", c)) fail("unexpected character");
        t.text.assign(1, static_cast<char>(c));
      }
      i += t.text.size();
    }
    out.push_back(std::move(t));
  }
  Tok end;
  end.kind = Tok::kEnd;
  end.line = line;
  end.col = static_cast<int>(i - lineStart) + 1;
  out.push_back(end);
  return out;
}

// ---- types and values --------------------------------------------------------------------------
struct Type {
  Base base = Base::kFloat;
  int rows = 1, cols = 1;
  int array = 0;
  int st = -1;  // struct index
  int Comps() const { return rows * cols; }
  bool Numeric() const { return base == Base::kBool || base == Base::kInt || base == Base::kFloat; }
  bool Matrix() const { return rows > 1; }
};

Type Scalar(Base b) { return Type{b, 1, 1, 0, -1}; }
Type Vector(Base b, int n) { return Type{b, 1, n, 0, -1}; }

struct Member {
  std::string name;
  Type type;
  std::string semantic;
};
struct StructDef {
  std::string name;
  std::vector<Member> members;
};

struct FuncDef {
  std::string name;
  Type ret;
  std::string semantic;
  struct Param {
    std::string name;
    Type type;
    std::string semantic;
    std::size_t tok = 0;  // the name, for errors
  };
  std::vector<Param> params;
  std::size_t bodyStart = 0, bodyEnd = 0;  // the braces
};

struct Value {
  enum Kind { kNone, kConst, kReg, kStruct, kMatrix, kParamArray, kBoolReg } kind = kNone;
  Type type;
  float c[16] = {};
  RegFile file = kTemp;
  int index = 0;
  std::uint8_t swz[4] = {0, 1, 2, 3};
  bool neg = false;
  int relTemp = -1, relComp = 0;  // register offset held in a temporary
  std::vector<Value> members;
  int param = -1;
  bool boolNot = false;
  int var = -1;  // the local this reads, for assignments
};

struct Var {
  std::string name;
  Value value;
  std::vector<int> temps;
  bool compileTime = false;
  bool assignable = false;
  int branchDepth = 0;
};

// "float4x4" -> float, 4, 4; false for other words.
bool ParseBuiltinType(const std::string& s, Type& t) {
  static const struct {
    const char* name;
    Base base;
  } kBases[] = {{"float", Base::kFloat}, {"half", Base::kFloat}, {"int", Base::kInt},
                {"bool", Base::kBool},   {"void", Base::kVoid},  {"texture", Base::kTexture},
                {"string", Base::kString}};
  for (auto& b : kBases) {
    std::size_t len = std::strlen(b.name);
    if (s.compare(0, len, b.name) != 0) continue;
    std::string rest = s.substr(len);
    t = Type{b.base, 1, 1, 0, -1};
    if (rest.empty()) return true;
    if (b.base == Base::kVoid || b.base == Base::kTexture || b.base == Base::kString) return false;
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
      t.cols = rest[0] - '0';
      return true;
    }
    if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4') {
      t.rows = rest[0] - '0', t.cols = rest[2] - '0';
      return true;
    }
    return false;
  }
  return false;
}

// ---- state assignment names ----------------------------------------------------------------------
struct NamedValue {
  const char* name;
  std::uint32_t value;
};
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

enum class ValueKind { kBool, kNumber, kBlend, kCmp, kCull, kFill, kShade, kBlendOp, kTop, kArg };

struct StateName {
  const char* name;
  bool stage;
  std::uint32_t state;
  ValueKind kind;
};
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

bool SameNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// ---- the compiler ------------------------------------------------------------------------------
class Compiler {
 public:
  Compiler(std::vector<Tok> toks, CompiledEffect& out) : t_(std::move(toks)), out_(out) {}

  void Run() {
    while (Peek().kind != Tok::kEnd) TopLevel();
  }

 private:
  // -- token helpers
  const Tok& Peek(std::size_t k = 0) const { return t_[std::min(pos_ + k, t_.size() - 1)]; }
  const Tok& Next() {
    const Tok& t = Peek();
    if (pos_ < t_.size() - 1) ++pos_;
    return t;
  }
  [[noreturn]] void Fail(const Tok& at, const std::string& what) const { throw CompileError{what, at.line, at.col}; }
  [[noreturn]] void FailHere(const std::string& what) const { Fail(Peek(), what); }
  bool Is(const char* p, std::size_t k = 0) const {
    const Tok& t = Peek(k);
    return (t.kind == Tok::kPunct || t.kind == Tok::kIdent) && t.text == p;
  }
  bool Accept(const char* p) {
    if (!Is(p)) return false;
    Next();
    return true;
  }
  void Expect(const char* p) {
    if (!Accept(p)) {
      const Tok& t = Peek();
      FailHere("expected '" + std::string(p) + "' but found " + Describe(t));
    }
  }
  static std::string Describe(const Tok& t) {
    if (t.kind == Tok::kEnd) return "the end of the text";
    return "'" + t.text + "'";
  }
  std::string Ident() {
    if (Peek().kind != Tok::kIdent) FailHere("expected a name but found " + Describe(Peek()));
    return Next().text;
  }
  // Skips a balanced bracket group starting at the current opening token.
  void SkipGroup(const char* open, const char* close) {
    int depth = 0;
    do {
      if (Peek().kind == Tok::kEnd) FailHere("missing '" + std::string(close) + "'");
      if (Is(open)) ++depth;
      else if (Is(close)) --depth;
      Next();
    } while (depth > 0);
  }

  // -- types
  bool AtType(std::size_t k = 0) const {
    const Tok& t = Peek(k);
    if (t.kind != Tok::kIdent) return false;
    Type ty;
    if (ParseBuiltinType(t.text, ty)) return true;
    return FindStruct(t.text) >= 0;
  }
  int FindStruct(const std::string& name) const {
    for (std::size_t i = 0; i < structs_.size(); ++i)
      if (structs_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  Type ParseType() {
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
  void SkipQualifiers() {
    while (Is("static") || Is("const") || Is("uniform") || Is("extern") || Is("shared") || Is("in") ||
           Is("row_major") || Is("column_major"))
      Next();
  }
  int ParseArraySize() {
    if (!Accept("[")) return 0;
    const Tok& n = Peek();
    if (n.kind != Tok::kNum || n.isFloat || n.num < 1 || n.num > 65536) FailHere("array size must be a whole number from 1");
    Next();
    Expect("]");
    return static_cast<int>(n.num);
  }
  std::string ParseSemantic() {
    if (!Accept(":")) return {};
    return Ident();
  }

  // -- top level
  void TopLevel() {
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
    for (;;) {
      GlobalVar(ty, name, nameTok);
      if (!Accept(",")) break;
      name = Ident();
    }
    Expect(";");
  }

  void StructDecl() {
    Expect("struct");
    StructDef s;
    s.name = Ident();
    if (FindStruct(s.name) >= 0) Fail(t_[pos_ - 1], "struct '" + s.name + "' declared twice");
    Expect("{");
    while (!Accept("}")) {
      SkipQualifiers();
      Type ty = ParseType();
      if (ty.base == Base::kStruct) FailHere("structs inside structs are not supported");
      if (!ty.Numeric()) FailHere("struct members must be numbers");
      for (;;) {
        Member m;
        m.name = Ident();
        m.type = ty;
        if (ParseArraySize()) Fail(t_[pos_ - 1], "arrays in structs are not supported");
        m.semantic = ParseSemantic();
        s.members.push_back(m);
        if (!Accept(",")) break;
      }
      Expect(";");
    }
    Expect(";");
    structs_.push_back(std::move(s));
  }

  void GlobalVar(const Type& ty0, const std::string& name, const Tok& at) {
    Type ty = ty0;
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
    for (const ParamInfo& q : out_.params)
      if (q.name == name) Fail(at, "parameter '" + name + "' declared twice");
    if (FindFunc(name) >= 0) Fail(at, "'" + name + "' is already a function");
    out_.params.push_back(p);
  }

  int FindFunc(const std::string& name) const {
    for (std::size_t i = 0; i < funcs_.size(); ++i)
      if (funcs_[i].name == name) return static_cast<int>(i);
    return -1;
  }
  int FindParam(const std::string& name) const {
    for (std::size_t i = 0; i < out_.params.size(); ++i)
      if (out_.params[i].name == name) return static_cast<int>(i);
    return -1;
  }

  void Function(const Type& ret, const std::string& name, const Tok& at) {
    if (FindFunc(name) >= 0) Fail(at, "function '" + name + "' declared twice");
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
        p.tok = pos_;
        p.name = Ident();
        if (ParseArraySize()) Fail(t_[pos_ - 1], "array parameters are not supported");
        p.semantic = ParseSemantic();
        f.params.push_back(p);
        if (!Accept(",")) break;
      }
    }
    Expect(")");
    f.semantic = ParseSemantic();
    if (!Is("{")) FailHere("expected '{' but found " + Describe(Peek()));
    f.bodyStart = pos_;
    SkipGroup("{", "}");
    f.bodyEnd = pos_ - 1;
    funcs_.push_back(f);
  }

  // -- techniques
  void Technique() {
    Expect("technique");
    TechniqueInfo tech;
    if (Peek().kind == Tok::kIdent) tech.name = Ident();
    if (Is("<")) FailHere("annotations are not supported");
    Expect("{");
    while (!Accept("}")) {
      if (!Is("pass")) FailHere("expected 'pass' but found " + Describe(Peek()));
      Next();
      PassInfo pass;
      if (Peek().kind == Tok::kIdent) pass.name = Ident();
      if (Is("<")) FailHere("annotations are not supported");
      Expect("{");
      while (!Accept("}")) StateLine(pass);
      tech.passes.push_back(std::move(pass));
    }
    out_.techniques.push_back(std::move(tech));
  }

  std::uint32_t StateValue(ValueKind kind) {
    const Tok& t = Peek();
    if (t.kind == Tok::kNum) {
      if (t.isFloat || t.num < 0 || t.num > 4294967295.0) FailHere("a state value must be a whole number");
      Next();
      return static_cast<std::uint32_t>(t.num);
    }
    if (t.kind != Tok::kIdent) FailHere("expected a state value but found " + Describe(t));
    std::string w = t.text;
    Next();
    auto find = [&](const NamedValue* table, std::size_t n) -> std::uint32_t {
      for (std::size_t i = 0; i < n; ++i)
        if (SameNoCase(w, table[i].name)) return table[i].value;
      Fail(t, "unknown state value '" + w + "'");
    };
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

  void StateLine(PassInfo& pass) {
    const Tok& nameTok = Peek();
    std::string name = Ident();
    int stage = -1;
    if (Accept("[")) {
      const Tok& n = Peek();
      if (n.kind != Tok::kNum || n.isFloat || n.num < 0 || n.num > 7) FailHere("a stage number must be 0 to 7");
      stage = static_cast<int>(n.num);
      Next();
      Expect("]");
    }
    Expect("=");
    StateAssignment a;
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
        if (!vertex) Fail(prof, "pixel shaders are not supported");
        if (profile != "vs_2_0" && profile != "vs_1_1") Fail(prof, "unsupported shader profile '" + profile + "'");
        const Tok& fnTok = Peek();
        std::string fn = Ident();
        int f = FindFunc(fn);
        if (f < 0) Fail(fnTok, "unknown function '" + fn + "'");
        Expect("(");
        if (!Is(")")) FailHere("arguments to a compiled shader are not supported");
        Expect(")");
        std::size_t resume = pos_;
        a.shader = CompileShader(f, fnTok);
        pos_ = resume;
      }
    } else if (SameNoCase(name, "Texture")) {
      if (stage < 0) Fail(nameTok, "Texture needs a stage index");
      a.kind = StateAssignment::kTexture;
      a.stage = static_cast<std::uint32_t>(stage);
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
      if (sn->stage != (stage >= 0)) Fail(nameTok, sn->stage ? "this state needs a stage index" : "this state has no index");
      a.kind = sn->stage ? StateAssignment::kStageState : StateAssignment::kRenderState;
      a.state = sn->state;
      a.stage = stage < 0 ? 0 : static_cast<std::uint32_t>(stage);
      a.value = StateValue(sn->kind);
    }
    Expect(";");
    pass.states.push_back(a);
  }

  // ================= shader generation =================
  struct Instr {
    std::vector<std::uint32_t> tokens;
  };

  int CompileShader(int funcIndex, const Tok& at) {
    const FuncDef& f = funcs_[static_cast<std::size_t>(funcIndex)];
    code_.clear();
    header_.clear();
    defs_.clear();
    bindings_.clear();
    nextConst_ = 0, nextBool_ = 0, nextInput_ = 0;
    tempUsed_.assign(kMaxTemps, false);
    vars_.clear();
    funcBase_ = 0;
    stmtTemps_.clear();
    branchDepth_ = 0;
    dead_ = 0;
    inlineDepth_ = 0;
    constPool_.clear();
    scalarConsts_.clear();
    currentFunc_ = -1;
    movaTemp_ = -1;
    scalarPool_ = -1;
    scalarPoolUsed_ = 4;

    // Inputs from the parameters' semantics.
    for (const FuncDef::Param& p : f.params) {
      Var v;
      v.name = p.name;
      if (p.type.base == Base::kStruct) {
        v.value.kind = Value::kStruct;
        v.value.type = p.type;
        for (const Member& m : structs_[static_cast<std::size_t>(p.type.st)].members)
          v.value.members.push_back(InputRegister(m.type, m.semantic, t_[p.tok]));
      } else {
        v.value = InputRegister(p.type, p.semantic, t_[p.tok]);
      }
      vars_.push_back(v);
    }
    if (f.ret.base != Base::kStruct && f.semantic.empty())
      Fail(at, "the shader's result needs an output semantic");
    entry_ = funcIndex;
    pos_ = f.bodyStart;
    returned_ = false;
    Block(true);
    if (!returned_ && f.ret.base != Base::kVoid) Fail(at, "the shader '" + f.name + "' returns nothing");

    ShaderInfo sh;
    sh.tokens.push_back(kVersion20);
    sh.tokens.insert(sh.tokens.end(), header_.begin(), header_.end());
    sh.tokens.insert(sh.tokens.end(), defs_.begin(), defs_.end());
    sh.tokens.insert(sh.tokens.end(), code_.begin(), code_.end());
    sh.tokens.push_back(0x0000FFFFu);
    sh.bindings = bindings_;
    out_.shaders.push_back(std::move(sh));
    return static_cast<int>(out_.shaders.size() - 1);
  }

  static bool UsageOf(const std::string& semantic, int& usage, int& index) {
    static const struct {
      const char* name;
      int usage;
    } kUsages[] = {{"POSITION", D3DDECLUSAGE_POSITION}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
                   {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
                   {"PSIZE", D3DDECLUSAGE_PSIZE}, {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
                   {"TANGENT", D3DDECLUSAGE_TANGENT}, {"BINORMAL", D3DDECLUSAGE_BINORMAL},
                   {"COLOR", D3DDECLUSAGE_COLOR}, {"FOG", D3DDECLUSAGE_FOG}};
    std::string up;
    for (char c : semantic) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t digits = up.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(up[digits - 1]))) --digits;
    std::string word = up.substr(0, digits);
    index = digits < up.size() ? std::atoi(up.c_str() + digits) : 0;
    for (auto& u : kUsages)
      if (word == u.name) {
        usage = u.usage;
        return index < 16;
      }
    return false;
  }

  Value InputRegister(const Type& ty, const std::string& semantic, const Tok& at) {
    if (!ty.Numeric() || ty.Matrix()) Fail(at, "shader inputs must be scalars or vectors");
    int usage, index;
    if (semantic.empty() || !UsageOf(semantic, usage, index)) Fail(at, "shader input needs a vertex semantic");
    if (nextInput_ >= kMaxInputs) Fail(at, "too many shader inputs");
    int reg = nextInput_++;
    header_.push_back(InstructionToken(kDcl, 2));
    header_.push_back(0x80000000u | static_cast<std::uint32_t>(usage) | (static_cast<std::uint32_t>(index) << 16));
    header_.push_back(DestToken(kInput, static_cast<unsigned>(reg), 15));
    Value v;
    v.kind = Value::kReg;
    v.type = ty;
    v.file = kInput;
    v.index = reg;
    return v;
  }

  // -- registers
  int NewTemp() {
    for (int i = 0; i < kMaxTemps; ++i)
      if (!tempUsed_[static_cast<std::size_t>(i)]) {
        tempUsed_[static_cast<std::size_t>(i)] = true;
        return i;
      }
    FailHere("the shader needs more than 32 temporary registers");
  }
  int StmtTemp() {
    int t = NewTemp();
    stmtTemps_.push_back(t);
    return t;
  }
  void FreeTemp(int t) { tempUsed_[static_cast<std::size_t>(t)] = false; }

  Value TempValue(int t, const Type& ty) {
    Value v;
    v.kind = Value::kReg;
    v.type = ty;
    v.type.array = 0;
    v.file = kTemp;
    v.index = t;
    return v;
  }

  // The binding of a parameter in this shader, made on first use.
  const Binding& Bind(int param, const Tok& at) {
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
      b.count = p.Count() * (p.rows > 1 ? p.cols : 1);
      b.start = nextConst_;
      if (nextConst_ + b.count > kMaxConsts) Fail(at, "the shader's parameters need more than 256 constant registers");
      nextConst_ += b.count;
    }
    bindings_.push_back(b);
    return bindings_.back();
  }

  // A constant as a source: scalars share registers four at a time.
  Value ConstRegister(const Value& v) {
    Value r;
    r.kind = Value::kReg;
    r.type = v.type;
    r.file = kConst;
    int n = v.type.Comps();
    bool same = true;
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
      return reg;
    };
    if (same) {
      for (auto& [key, where] : scalarConsts_)
        if (std::memcmp(&key, &v.c[0], 4) == 0) {
          r.index = where.first;
          std::fill(std::begin(r.swz), std::end(r.swz), static_cast<std::uint8_t>(where.second));
          return r;
        }
      if (scalarPoolUsed_ >= 4) {
        float zero[4] = {0, 0, 0, 0};
        scalarPool_ = allocate(zero);
        scalarPoolUsed_ = 0;
        scalarPoolDef_ = defs_.size() - 4;
      }
      std::uint32_t bits;
      std::memcpy(&bits, &v.c[0], 4);
      defs_[scalarPoolDef_ + static_cast<std::size_t>(scalarPoolUsed_)] = bits;
      scalarConsts_.push_back({v.c[0], {scalarPool_, scalarPoolUsed_}});
      r.index = scalarPool_;
      std::fill(std::begin(r.swz), std::end(r.swz), static_cast<std::uint8_t>(scalarPoolUsed_));
      ++scalarPoolUsed_;
      return r;
    }
    float vals[4] = {0, 0, 0, 0};
    for (int i = 0; i < n && i < 4; ++i) vals[i] = v.c[i];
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
  std::uint32_t SrcToken(const Value& v, int width, bool extraNeg = false) {
    std::uint8_t s[4];
    int n = v.type.Comps();
    for (int i = 0; i < 4; ++i) s[i] = v.swz[std::min(i, std::max(0, std::min(n, width) - 1))];
    if (n == 1)
      for (int i = 0; i < 4; ++i) s[i] = v.swz[0];
    bool neg = v.neg != extraNeg;
    return SourceToken(v.file, static_cast<unsigned>(v.index), Swizzle(s[0], s[1], s[2], s[3]), neg ? 1 : 0,
                       v.relTemp >= 0);
  }

  Value Source(const Value& v) {
    if (v.kind == Value::kConst) return ConstRegister(v);
    if (v.kind == Value::kReg) return v;
    if (v.kind == Value::kBoolReg) FailHere("a bool parameter can only be used as a condition");
    if (v.kind == Value::kStruct) FailHere("a struct cannot be used here");
    if (v.kind == Value::kMatrix) FailHere("a matrix can only be used in mul()");
    if (v.kind == Value::kParamArray) FailHere("an array needs an index here");
    FailHere("this value cannot be used here");
  }

  // Emits op dst, srcs; sources are taken at the given width.
  void Emit(Op op, std::uint32_t dst, std::initializer_list<Value> srcs, int width) {
    if (dead_) return;
    std::vector<Value> ss;
    for (const Value& v : srcs) ss.push_back(Source(v));
    int rel = -1;
    for (std::size_t i = 0; i < ss.size(); ++i)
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
    std::vector<std::uint32_t> tok;
    tok.push_back(dst);
    for (const Value& v : ss) {
      tok.push_back(SrcToken(v, width));
      if (v.relTemp >= 0) tok.push_back(SourceToken(kAddr, 0, Swizzle(0, 0, 0, 0)));
    }
    code_.push_back(InstructionToken(op, static_cast<unsigned>(tok.size())));
    code_.insert(code_.end(), tok.begin(), tok.end());
  }

  static unsigned Mask(int n) { return (1u << n) - 1u; }

  // A fresh temporary holding op(srcs), n components wide.
  Value Op1(Op op, const Value& a, int n, const Type& ty) {
    int t = StmtTemp();
    Emit(op, DestToken(kTemp, static_cast<unsigned>(t), Mask(n)), {a}, n);
    return TempValue(t, ty);
  }
  Value Op2(Op op, const Value& a, const Value& b, int n, const Type& ty) {
    int t = StmtTemp();
    Emit(op, DestToken(kTemp, static_cast<unsigned>(t), Mask(n)), {a, b}, n);
    return TempValue(t, ty);
  }
  Value Op3(Op op, const Value& a, const Value& b, const Value& c, int n, const Type& ty) {
    int t = StmtTemp();
    Emit(op, DestToken(kTemp, static_cast<unsigned>(t), Mask(n)), {a, b, c}, n);
    return TempValue(t, ty);
  }

  // -- value helpers
  static Value Const(const Type& ty, const float* c) {
    Value v;
    v.kind = Value::kConst;
    v.type = ty;
    for (int i = 0; i < ty.Comps() && i < 16; ++i) v.c[i] = c[i];
    return v;
  }
  static Value ConstScalar(float f, Base b = Base::kFloat) { return Const(Scalar(b), &f); }

  Value Component(const Value& v, int comp) {
    Value r = v;
    r.type.cols = 1;
    r.type.rows = 1;
    if (v.kind == Value::kConst) {
      r.c[0] = v.c[comp];
      return r;
    }
    r.swz[0] = r.swz[1] = r.swz[2] = r.swz[3] = v.swz[comp];
    return r;
  }

  static Base Promote(Base a, Base b) {
    if (a == Base::kFloat || b == Base::kFloat) return Base::kFloat;
    if (a == Base::kInt || b == Base::kInt) return Base::kInt;
    return Base::kBool;
  }

  Value Truncate(const Value& v) {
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
  Value Convert(const Value& v, const Type& to) {
    if (to.base == Base::kStruct) {
      if (v.kind == Value::kStruct && v.type.st == to.st) return v;
      if (v.kind == Value::kConst && v.type.Comps() == 1) {
        Value r;
        r.kind = Value::kStruct;
        r.type = to;
        for (const Member& m : structs_[static_cast<std::size_t>(to.st)].members) {
          Value z = v;
          z.type = Scalar(v.type.base);
          r.members.push_back(Convert(z, m.type));
        }
        return r;
      }
      FailHere("cannot convert to struct '" + structs_[static_cast<std::size_t>(to.st)].name + "'");
    }
    if (!to.Numeric()) FailHere("cannot convert this value");
    if (v.kind == Value::kStruct || v.kind == Value::kParamArray) FailHere("cannot convert this value");
    if (v.kind == Value::kMatrix || to.Matrix()) {
      if (v.kind == Value::kMatrix && v.type.rows == to.rows && v.type.cols == to.cols) return v;
      FailHere("matrices cannot be converted or copied here");
    }
    if (v.kind == Value::kBoolReg) FailHere("a bool parameter can only be used as a condition");
    int n = v.type.Comps(), m = to.Comps();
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
    if (to.base == Base::kInt && v.type.base == Base::kFloat) r = Truncate(r), r.type = to;
    if (to.base == Base::kBool && r.kind == Value::kConst)
      for (int i = 0; i < m; ++i) r.c[i] = r.c[i] != 0 ? 1.0f : 0.0f;
    return r;
  }

  // -- variables
  int FindVar(const std::string& name) const {
    for (std::size_t i = vars_.size(); i-- > funcBase_;)
      if (vars_[i].name == name) return static_cast<int>(i);
    return -1;
  }

  Value ParamValue(int param, const Tok& at) {
    const ParamInfo& p = out_.params[static_cast<std::size_t>(param)];
    Value v;
    v.param = param;
    v.type.base = p.base;
    v.type.rows = p.rows, v.type.cols = p.cols;
    v.type.array = p.elements;
    if (p.base == Base::kTexture || p.base == Base::kString) Fail(at, "'" + p.name + "' cannot be used in a shader");
    if (p.elements > 0) {
      v.kind = Value::kParamArray;
      return v;
    }
    return Element(v, 0, at);
  }

  // Element i of a parameter (an array's element or the parameter itself).
  Value Element(const Value& arr, int i, const Tok& at) {
    const ParamInfo& p = out_.params[static_cast<std::size_t>(arr.param)];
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
    v.index = b.start + i * per;
    return v;
  }

  // -- statements
  void Block(bool functionBody) {
    Expect("{");
    std::size_t mark = vars_.size();
    while (!Is("}")) {
      if (Peek().kind == Tok::kEnd) FailHere("missing '}'");
      Statement();
    }
    Next();
    (void)functionBody;
    PopVars(mark);
  }

  void PopVars(std::size_t mark) {
    while (vars_.size() > mark) {
      for (int t : vars_.back().temps) FreeTemp(t);
      vars_.pop_back();
    }
  }

  void EndStatement() {
    movaTemp_ = -1;
    for (int t : stmtTemps_) FreeTemp(t);
    stmtTemps_.clear();
  }

  void Statement() {
    if (returned_ && !dead_) FailHere("return must be the last statement of a function");
    if (Is("{")) return Block(false);
    if (Accept(";")) return;
    if (Is("if")) return IfStatement();
    if (Is("for")) return ForStatement();
    if (Is("while") || Is("do") || Is("switch") || Is("break") || Is("continue") || Is("discard"))
      FailHere("'" + Peek().text + "' is not supported");
    if (Is("return")) return ReturnStatement();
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

  void Declaration() {
    Type ty = ParseType();
    if (ty.base == Base::kVoid || ty.base == Base::kTexture || ty.base == Base::kString)
      Fail(t_[pos_ - 1], "locals must be numbers or structs");
    if (ty.Matrix()) Fail(t_[pos_ - 1], "local matrices are not supported");
    for (;;) {
      const Tok& nameTok = Peek();
      Var v;
      v.name = Ident();
      if (Is("[")) FailHere("local arrays are not supported");
      v.assignable = true;
      v.branchDepth = branchDepth_;
      if (ty.base == Base::kStruct) {
        v.value.kind = Value::kStruct;
        v.value.type = ty;
        for (const Member& m : structs_[static_cast<std::size_t>(ty.st)].members) {
          int t = NewTemp();
          v.temps.push_back(t);
          v.value.members.push_back(TempValue(t, m.type));
        }
      } else {
        int t = NewTemp();
        v.temps.push_back(t);
        v.value = TempValue(t, ty);
      }
      (void)nameTok;
      vars_.push_back(v);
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
  void CompileTimeDeclaration() {
    Type ty = ParseType();
    if (!ty.Numeric() || ty.Comps() != 1) Fail(t_[pos_ - 1], "a loop counter must be a scalar");
    Var v;
    v.name = Ident();
    v.compileTime = true;
    v.assignable = true;
    v.branchDepth = branchDepth_;
    Expect("=");
    Value init = Assignment();
    if (init.kind != Value::kConst) FailHere("a loop counter must start from a constant");
    v.value = Convert(init, ty);
    vars_.push_back(v);
  }

  void IfStatement() {
    const Tok& at = Next();
    Expect("(");
    Value c = Expression();
    Expect(")");
    EndStatement();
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
      pos_ = std::max(after, end);
      EmitRaw({InstructionToken(kEndIf, 0)});
    }
    --branchDepth_;
  }

  void EmitRaw(std::initializer_list<std::uint32_t> toks) {
    if (dead_) return;
    movaTemp_ = -1;
    code_.insert(code_.end(), toks.begin(), toks.end());
  }

  void ForStatement() {
    const Tok& at = Next();
    Expect("(");
    std::size_t mark = vars_.size();
    if (!Is(";")) {
      SkipQualifiers();
      if (AtType()) CompileTimeDeclaration();
      else Expression();
    }
    Expect(";");
    std::size_t condPos = pos_;
    // find the iteration and body positions
    int depth = 0;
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
    pos_ = endPos;
    PopVars(mark);
  }

  void ReturnStatement() {
    const Tok& at = Next();
    const FuncDef& f = funcs_[static_cast<std::size_t>(currentFunc_ < 0 ? entry_ : currentFunc_)];
    Value v;
    if (!Is(";")) v = Expression();
    Expect(";");
    if (dead_) {
      EndStatement();
      return;
    }
    if (!Is("}") || pos_ != f.bodyEnd || branchDepth_ > funcBranchDepth_)
      Fail(at, "return must be the last statement of a function");
    if (f.ret.base == Base::kVoid) {
      if (v.kind != Value::kNone) Fail(at, "a void function returns no value");
    } else {
      if (v.kind == Value::kNone) Fail(at, "the function must return a value");
      Value r = Convert(v, f.ret);
      if (inlineDepth_ == 0) WriteOutputs(r, f, at);
      else Store(returnSlot_, r);
    }
    EndStatement();
    returned_ = true;
  }

  void WriteOutputs(const Value& r, const FuncDef& f, const Tok& at) {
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
    if (f.ret.base == Base::kStruct) {
      const StructDef& s = structs_[static_cast<std::size_t>(f.ret.st)];
      for (std::size_t i = 0; i < s.members.size(); ++i) {
        if (s.members[i].semantic.empty()) Fail(at, "output member '" + s.members[i].name + "' needs a semantic");
        out(r.members[i], s.members[i].semantic);
      }
    } else {
      out(r, f.semantic);
    }
  }

  // -- assignment
  void Store(const Value& target, const Value& value) {
    if (target.kind == Value::kStruct) {
      Value v = Convert(value, target.type);
      for (std::size_t i = 0; i < target.members.size(); ++i) Store(target.members[i], v.members[i]);
      return;
    }
    if (target.kind != Value::kReg || target.file != kTemp) FailHere("this cannot be assigned to");
    int n = target.type.Comps();
    Type ty = target.type;
    Value v = Convert(value, ty);
    // destination components from the target's swizzle
    unsigned mask = 0;
    std::uint8_t sel[4] = {0, 0, 0, 0};
    Value src = v.kind == Value::kConst ? ConstRegister(v) : v;
    if (dead_) return;
    for (int i = 0; i < n; ++i) {
      int d = target.swz[i];
      if (mask & (1u << d)) FailHere("a component is written twice");
      mask |= 1u << d;
      sel[d] = src.swz[src.type.Comps() == 1 ? 0 : i];
    }
    int first = 0;
    while (!(mask & (1u << first))) ++first;
    for (int d = 0; d < 4; ++d)
      if (!(mask & (1u << d))) sel[d] = sel[first];
    Value s2 = src;
    s2.type = Vector(ty.base, 4);
    std::copy(std::begin(sel), std::end(sel), std::begin(s2.swz));
    Emit(kMov, DestToken(kTemp, static_cast<unsigned>(target.index), mask), {s2}, 4);
  }

  // -- expressions
  Value Expression() {
    Value v = Assignment();
    while (Is(",")) FailHere("the comma operator is not supported");
    return v;
  }

  Value Assignment() {
    std::size_t start = pos_;
    Value lhs = Logical();
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/="};
    for (const char* op : kOps) {
      if (!Is(op)) continue;
      const Tok& at = Next();
      Value rhs = Assignment();
      if (lhs.var < 0) Fail(t_[start], "this cannot be assigned to");
      Var& var = vars_[static_cast<std::size_t>(lhs.var)];
      if (!var.assignable) Fail(t_[start], "'" + var.name + "' cannot be assigned to");
      Value value = rhs;
      if (op[0] != '=') value = Binary(op[0], lhs, rhs, at);
      if (var.compileTime) {
        if (value.kind != Value::kConst) Fail(at, "'" + var.name + "' must stay a constant");
        if (branchDepth_ > var.branchDepth) Fail(at, "'" + var.name + "' cannot change inside a branch");
        if (!dead_) var.value = Convert(value, var.value.type);
        return var.value;
      }
      Store(lhs, value);
      return lhs;
    }
    return lhs;
  }

  Value Logical() {
    Value a = Compare();
    while (Is("&&") || Is("||")) {
      const Tok& at = Next();
      bool andOp = at.text == "&&";
      Value b = Compare();
      if (a.kind != Value::kConst || b.kind != Value::kConst) Fail(at, "'" + at.text + "' needs constant operands");
      float r = andOp ? ((a.c[0] != 0 && b.c[0] != 0) ? 1.0f : 0.0f) : ((a.c[0] != 0 || b.c[0] != 0) ? 1.0f : 0.0f);
      a = ConstScalar(r, Base::kBool);
    }
    return a;
  }

  Value Compare() {
    Value a = Additive();
    while (Is("<") || Is(">") || Is("<=") || Is(">=") || Is("==") || Is("!=")) {
      const Tok& at = Next();
      std::string op = at.text;
      Value b = Additive();
      a = Comparison(op, a, b, at);
    }
    return a;
  }

  Value Comparison(const std::string& op, const Value& a, const Value& b, const Tok& at) {
    if (!a.type.Numeric() || !b.type.Numeric() || a.type.Matrix() || b.type.Matrix())
      Fail(at, "comparison needs scalars or vectors");
    int n = Width(a, b, at);
    Type ty = Vector(Base::kBool, n);
    if (a.kind == Value::kConst && b.kind == Value::kConst) {
      float r[4];
      for (int i = 0; i < n; ++i) {
        float x = a.c[a.type.Comps() == 1 ? 0 : i], y = b.c[b.type.Comps() == 1 ? 0 : i];
        bool v = op == "<" ? x < y : op == ">" ? x > y : op == "<=" ? x <= y : op == ">=" ? x >= y
                 : op == "==" ? x == y : x != y;
        r[i] = v ? 1.0f : 0.0f;
      }
      return Const(ty, r);
    }
    if (op == "<") return Op2(kSlt, a, b, n, ty);
    if (op == ">=") return Op2(kSge, a, b, n, ty);
    if (op == ">") return Op2(kSlt, b, a, n, ty);
    if (op == "<=") return Op2(kSge, b, a, n, ty);
    Fail(at, "'" + op + "' needs constant operands");
  }

  int Width(const Value& a, const Value& b, const Tok& at) {
    int na = a.type.Comps(), nb = b.type.Comps();
    if (a.type.Matrix() || b.type.Matrix()) Fail(at, "matrices can only be used in mul()");
    if (na == 1) return nb;
    if (nb == 1) return na;
    return std::min(na, nb);
  }

  Value Additive() {
    Value a = Multiplicative();
    while (Is("+") || Is("-")) {
      const Tok& at = Next();
      Value b = Multiplicative();
      a = Binary(at.text[0], a, b, at);
    }
    return a;
  }

  Value Multiplicative() {
    Value a = Unary();
    while (Is("*") || Is("/")) {
      const Tok& at = Next();
      Value b = Unary();
      a = Binary(at.text[0], a, b, at);
    }
    return a;
  }

  Value Numeric(const Value& v, const Tok& at) {
    if (v.kind == Value::kStruct) Fail(at, "a struct cannot be used in arithmetic");
    if (v.kind == Value::kParamArray) Fail(at, "an array needs an index here");
    if (v.kind == Value::kBoolReg) Fail(at, "a bool parameter can only be used as a condition");
    if (v.kind == Value::kMatrix) Fail(at, "matrices can only be used in mul()");
    if (v.kind == Value::kNone) Fail(at, "a void value cannot be used");
    return v;
  }

  Value Binary(char op, Value a, Value b, const Tok& at) {
    a = Numeric(a, at), b = Numeric(b, at);
    int n = Width(a, b, at);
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
            if (ty.base == Base::kInt && y == 0) Fail(at, "division by zero");
            r[i] = ty.base == Base::kInt ? std::trunc(x / y) : x / y;
        }
      }
      return Const(ty, r);
    }
    switch (op) {
      case '+': return Op2(kAdd, a, b, n, ty);
      case '-': {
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
        Value inv = Reciprocal(b, n);
        Value r = Op2(kMul, a, inv, n, ty);
        return ty.base == Base::kInt ? Truncate(r) : r;
      }
    }
  }

  Value Reciprocal(const Value& b, int n) {
    if (b.kind == Value::kConst) {
      Value r = b;
      for (float& f : r.c) f = f != 0 ? 1.0f / f : INFINITY;
      return r;
    }
    int t = StmtTemp();
    int nb = b.type.Comps();
    for (int i = 0; i < (nb == 1 ? 1 : n); ++i)
      Emit(kRcp, DestToken(kTemp, static_cast<unsigned>(t), 1u << i), {Component(b, i)}, 1);
    Value r = TempValue(t, Vector(Base::kFloat, nb == 1 ? 1 : n));
    return r;
  }

  Value Unary() {
    if (Is("-")) {
      const Tok& at = Next();
      Value v = Numeric(Unary(), at);
      if (v.kind == Value::kConst) {
        for (float& f : v.c) f = -f;
        return v;
      }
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

  Value Step(const Value& v, float by, const Tok& at, bool prefix) {
    if (v.var < 0 || !vars_[static_cast<std::size_t>(v.var)].compileTime)
      Fail(at, "'" + at.text + "' works only on loop counters");
    Var& var = vars_[static_cast<std::size_t>(v.var)];
    if (branchDepth_ > var.branchDepth) Fail(at, "'" + var.name + "' cannot change inside a branch");
    Value old = var.value;
    if (!dead_) var.value.c[0] += by;
    return prefix ? var.value : old;
  }

  Value Postfix() {
    Value v = Primary();
    for (;;) {
      if (Is(".")) {
        Next();
        const Tok& at = Peek();
        std::string name = Ident();
        v = MemberOf(v, name, at);
      } else if (Is("[")) {
        const Tok& at = Next();
        Value idx = Expression();
        Expect("]");
        EndStatementKeep();
        v = Index(v, idx, at);
      } else if (Is("++") || Is("--")) {
        const Tok& at = Next();
        v = Step(v, at.text == "++" ? 1.0f : -1.0f, at, false);
      } else {
        return v;
      }
    }
  }
  void EndStatementKeep() {}

  Value MemberOf(const Value& v, const std::string& name, const Tok& at) {
    if (v.kind == Value::kStruct) {
      const StructDef& s = structs_[static_cast<std::size_t>(v.type.st)];
      for (std::size_t i = 0; i < s.members.size(); ++i)
        if (s.members[i].name == name) {
          Value m = v.members[i];
          m.var = v.var;
          return m;
        }
      Fail(at, "'" + s.name + "' has no member '" + name + "'");
    }
    if (v.kind == Value::kMatrix || v.kind == Value::kParamArray || v.kind == Value::kBoolReg || v.kind == Value::kNone)
      Fail(at, "'." + name + "' needs a scalar or a vector");
    if (name.size() > 4) Fail(at, "bad swizzle '." + name + "'");
    int n = v.type.Comps();
    int sel[4];
    bool rgba = std::strchr("rgba", name[0]) != nullptr;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char* set = rgba ? "rgba" : "xyzw";
      const char* p = std::strchr(set, name[i]);
      if (!p || name[i] == '\0') Fail(at, "bad swizzle '." + name + "'");
      sel[i] = static_cast<int>(p - set);
      if (sel[i] >= n) Fail(at, "swizzle '." + name + "' reaches beyond the value");
    }
    Value r = v;
    r.type.cols = static_cast<int>(name.size());
    r.type.rows = 1;
    if (v.kind == Value::kConst) {
      for (std::size_t i = 0; i < name.size(); ++i) r.c[i] = v.c[sel[i]];
      return r;
    }
    for (std::size_t i = 0; i < name.size(); ++i) r.swz[i] = v.swz[n == 1 ? 0 : sel[i]];
    for (std::size_t i = name.size(); i < 4; ++i) r.swz[i] = r.swz[name.size() - 1];
    return r;
  }

  Value Index(const Value& v, const Value& idx0, const Tok& at) {
    Value idx = Numeric(idx0, at);
    if (idx.type.Comps() != 1) Fail(at, "an index must be a scalar");
    if (v.kind == Value::kParamArray) {
      const ParamInfo& p = out_.params[static_cast<std::size_t>(v.param)];
      if (idx.kind == Value::kConst) {
        const int i = ConstIndex(idx.c[0], p.elements);
        if (i < 0) Fail(at, "index " + IndexText(idx.c[0]) + " is outside '" + p.name + "'");
        return Element(v, i, at);
      }
      Value e = Element(v, 0, at);
      if (e.kind == Value::kBoolReg) Fail(at, "a bool array needs a constant index");
      if (idx.type.base == Base::kFloat) idx = Truncate(idx);
      int per = p.rows > 1 ? p.cols : 1;
      Value off = idx;
      if (per != 1) off = Op2(kMul, idx, ConstScalar(static_cast<float>(per)), 1, Scalar(Base::kFloat));
      else if (off.kind != Value::kReg || off.file != kTemp || off.neg) off = Op1(kMov, idx, 1, Scalar(Base::kFloat));
      e.relTemp = off.index;
      e.relComp = off.swz[0];
      return e;
    }
    if (v.kind == Value::kConst || v.kind == Value::kReg) {
      if (idx.kind != Value::kConst) Fail(at, "a vector needs a constant index");
      const int i = ConstIndex(idx.c[0], v.type.Comps());
      if (i < 0) Fail(at, "index outside the vector");
      Value r = Component(v, i);
      r.var = v.var;
      return r;
    }
    Fail(at, "this value cannot be indexed");
  }

  Value Primary() {
    const Tok& t = Peek();
    if (Accept("(")) {
      Value v = Expression();
      Expect(")");
      v.var = -1;
      return v;
    }
    if (t.kind == Tok::kNum) {
      Next();
      return ConstScalar(static_cast<float>(t.num), t.isFloat ? Base::kFloat : Base::kInt);
    }
    if (t.kind != Tok::kIdent) FailHere("expected a value but found " + Describe(t));
    if (t.text == "true" || t.text == "false") {
      Next();
      return ConstScalar(t.text == "true" ? 1.0f : 0.0f, Base::kBool);
    }
    Type ty;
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
      Value r = vars_[static_cast<std::size_t>(v)].value;
      r.var = v;
      return r;
    }
    int p = FindParam(t.text);
    if (p >= 0) return ParamValue(p, t);
    Fail(t, "unknown name '" + t.text + "'");
  }

  std::vector<Value> Arguments() {
    std::vector<Value> args;
    Expect("(");
    if (!Is(")")) {
      for (;;) {
        args.push_back(Assignment());
        if (!Accept(",")) break;
      }
    }
    Expect(")");
    return args;
  }

  Value Constructor(const Type& ty, const Tok& at) {
    std::vector<Value> args = Arguments();
    if (!ty.Numeric() || ty.Matrix()) Fail(at, "only scalar and vector constructors are supported");
    int n = ty.Comps();
    if (args.size() == 1 && args[0].type.Comps() == 1) return Convert(Numeric(args[0], at), ty);
    int total = 0;
    bool allConst = true;
    for (Value& a : args) {
      a = Numeric(a, at);
      if (a.type.Matrix()) Fail(at, "matrices cannot build vectors");
      total += a.type.Comps();
      allConst = allConst && a.kind == Value::kConst;
    }
    if (total != n) Fail(at, "'" + at.text + "' needs " + std::to_string(n) + " components, not " + std::to_string(total));
    if (allConst) {
      float c[4] = {};
      int k = 0;
      for (const Value& a : args)
        for (int i = 0; i < a.type.Comps(); ++i) c[k++] = a.c[i];
      Value r = Const(ty, c);
      if (ty.base == Base::kInt)
        for (int i = 0; i < n; ++i) r.c[i] = std::trunc(r.c[i]);
      return r;
    }
    int t = StmtTemp();
    int pos = 0;
    for (const Value& a0 : args) {
      Value a = a0.kind == Value::kConst ? ConstRegister(a0) : a0;
      if (ty.base == Base::kInt && a.type.base == Base::kFloat) a = Truncate(a);
      int k = a.type.Comps();
      Value s = a;
      s.type = Vector(a.type.base, 4);
      unsigned mask = 0;
      for (int i = 0; i < k; ++i) {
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

  // dot product of the first n components into a scalar
  Value Dot(const Value& a, const Value& b, int n) {
    Type ty = Scalar(Base::kFloat);
    if (n == 4 || n == 3) {
      int t = StmtTemp();
      Emit(n == 4 ? kDp4 : kDp3, DestToken(kTemp, static_cast<unsigned>(t), 1), {a, b}, n);
      return TempValue(t, ty);
    }
    Value r = Op2(kMul, Component(a, 0), Component(b, 0), 1, ty);
    for (int i = 1; i < n; ++i) {
      int t = r.index;
      Emit(kMad, DestToken(kTemp, static_cast<unsigned>(t), 1), {Component(a, i), Component(b, i), r}, 1);
    }
    return r;
  }

  Value Call(const Tok& at) {
    const std::string& name = at.text;
    int fi = FindFunc(name);
    if (fi >= 0) return Inline(fi, at);
    std::vector<Value> args = Arguments();
    auto want = [&](std::size_t n) {
      if (args.size() != n) Fail(at, "'" + name + "' takes " + std::to_string(n) + " arguments");
    };
    Type f1 = Scalar(Base::kFloat);
    if (name == "mul") {
      want(2);
      Value a = args[0], b = args[1];
      if (a.kind == Value::kMatrix || b.kind == Value::kMatrix) return MatrixMul(a, b, at);
      a = Numeric(a, at), b = Numeric(b, at);
      if (a.type.Comps() == 1 || b.type.Comps() == 1) return Binary('*', a, b, at);
      int n = std::min(a.type.Comps(), b.type.Comps());
      return Dot(a, b, n);
    }
    if (name == "dot") {
      want(2);
      Value a = Numeric(args[0], at), b = Numeric(args[1], at);
      int n = Width(a, b, at);
      if (a.type.Comps() == 1 || b.type.Comps() == 1) Fail(at, "dot needs two vectors");
      return Dot(a, b, n);
    }
    if (name == "normalize") {
      want(1);
      Value a = Numeric(args[0], at);
      int n = a.type.Comps();
      if (n < 2) Fail(at, "normalize needs a vector");
      Value d = Dot(a, a, n);
      Value r = Op1(kRsq, d, 1, f1);
      return Op2(kMul, a, r, n, Vector(Base::kFloat, n));
    }
    if (name == "length") {
      want(1);
      Value a = Numeric(args[0], at);
      int n = a.type.Comps();
      Value d = n == 1 ? Op2(kMul, a, a, 1, f1) : Dot(a, a, n);
      Value r = Op1(kRsq, d, 1, f1);
      return Op1(kRcp, r, 1, f1);
    }
    if (name == "lerp") {
      want(3);
      Value a = Numeric(args[0], at), b = Numeric(args[1], at), s = Numeric(args[2], at);
      int n = Width(Value(a), b, at);
      n = s.type.Comps() == 1 ? n : std::min(n, s.type.Comps());
      Type ty = Vector(Base::kFloat, n);
      Value d = Binary('-', b, a, at);
      if (d.kind == Value::kConst && s.kind == Value::kConst) return Binary('+', a, Binary('*', s, d, at), at);
      return Op3(kMad, s, d, a, n, ty);
    }
    if (name == "max" || name == "min" || name == "clamp" || name == "saturate") {
      if (name == "saturate") want(1);
      else want(name == "clamp" ? 3 : 2);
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
      if (name == "saturate") return mm(kMin, mm(kMax, args[0], ConstScalar(0)), ConstScalar(1));
      return mm(kMin, mm(kMax, args[0], args[1]), args[2]);
    }
    if (name == "reflect") {
      want(2);
      Value i = Numeric(args[0], at), n = Numeric(args[1], at);
      int w = Width(i, n, at);
      Value d = Dot(i, n, w);
      Value d2 = Op2(kAdd, d, d, 1, f1);
      d2.neg = true;
      return Op3(kMad, d2, n, i, w, Vector(Base::kFloat, w));
    }
    if (name == "abs" || name == "frac" || name == "rsqrt" || name == "sqrt") {
      want(1);
      Value a = Numeric(args[0], at);
      int n = a.type.Comps();
      Type ty = Vector(Base::kFloat, n);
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
      if (s.kind == Value::kConst) s = ConstRegister(s);
      std::uint8_t z = s.swz[2], y = s.swz[1], x = s.swz[0], w = s.swz[3];
      s.swz[0] = z, s.swz[1] = y, s.swz[2] = x, s.swz[3] = w;
      Value m = Op2(kMul, s, ConstScalar(255.001953f), 4, Vector(Base::kFloat, 4));
      Value r = Truncate(m);
      r.type = Vector(Base::kInt, 4);
      return r;
    }
    Fail(at, "unknown function '" + name + "'");
  }

  Value MatrixMul(const Value& a, const Value& b, const Tok& at) {
    if (a.kind == Value::kMatrix && b.kind == Value::kMatrix) Fail(at, "mul of two matrices is not supported");
    if (b.kind == Value::kMatrix) {
      // row vector times matrix: one dot product per column register
      Value v = Numeric(a, at);
      int rows = b.type.rows, cols = b.type.cols;
      int k = std::min(v.type.Comps(), rows);
      if (v.type.Comps() == 1) Fail(at, "mul needs a vector and a matrix");
      int t = StmtTemp();
      for (int j = 0; j < cols; ++j) {
        Value col = b;
        col.kind = Value::kReg;
        col.index = b.index + j;
        col.type = Vector(Base::kFloat, rows);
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
  bool Assigns(const FuncDef& f, const std::string& name) const {
    for (std::size_t i = f.bodyStart; i < f.bodyEnd; ++i) {
      const Tok& t = t_[i];
      if (t.kind != Tok::kIdent || t.text != name) continue;
      if (i > 0 && (t_[i - 1].text == "." )) continue;
      std::size_t j = i + 1;
      while (j + 1 < f.bodyEnd && t_[j].text == "." && t_[j + 1].kind == Tok::kIdent) j += 2;
      const std::string& n = t_[j].text;
      if (t_[j].kind == Tok::kPunct && (n == "=" || n == "+=" || n == "-=" || n == "*=" || n == "/=" || n == "++" || n == "--"))
        return true;
      if (i > 0 && (t_[i - 1].text == "++" || t_[i - 1].text == "--")) return true;
    }
    return false;
  }

  Value Inline(int fi, const Tok& at) {
    const FuncDef& f = funcs_[static_cast<std::size_t>(fi)];
    if (fi == entry_ || inlineDepth_ > 16) Fail(at, "recursive calls are not supported");
    std::vector<Value> args = Arguments();
    if (args.size() != f.params.size())
      Fail(at, "'" + f.name + "' takes " + std::to_string(f.params.size()) + " arguments");
    // the result lives in the caller's statement
    Value slot;
    if (f.ret.base == Base::kStruct) {
      slot.kind = Value::kStruct;
      slot.type = f.ret;
      for (const Member& m : structs_[static_cast<std::size_t>(f.ret.st)].members) slot.members.push_back(TempValue(StmtTemp(), m.type));
    } else if (f.ret.base != Base::kVoid) {
      if (f.ret.Matrix()) Fail(at, "functions returning matrices are not supported");
      slot = TempValue(StmtTemp(), f.ret);
    }
    std::vector<Var> params;
    std::vector<int> owned;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const FuncDef::Param& p = f.params[i];
      Var v;
      v.name = p.name;
      v.branchDepth = branchDepth_;
      Value a = Convert(args[i], p.type);
      if (Assigns(f, p.name)) {
        if (a.kind == Value::kConst && p.type.Comps() == 1 && p.type.base != Base::kStruct) {
          v.compileTime = true;
          v.assignable = true;
          v.value = a;
        } else {
          if (p.type.base == Base::kStruct || p.type.Matrix()) Fail(at, "'" + p.name + "' is changed inside '" + f.name + "'; pass a copy");
          int t = NewTemp();
          v.temps.push_back(t);
          v.value = TempValue(t, p.type);
          v.assignable = true;
          Value target = v.value;
          Store(target, a);
        }
      } else {
        v.value = a;
      }
      params.push_back(v);
    }
    // run the body in a scope of its own
    std::size_t savePos = pos_;
    std::size_t saveBase = funcBase_;
    int saveFunc = currentFunc_;
    bool saveReturned = returned_;
    int saveBranch = funcBranchDepth_;
    Value saveSlot = returnSlot_;
    std::vector<int> saveStmt;
    saveStmt.swap(stmtTemps_);
    funcBase_ = vars_.size();
    for (Var& v : params) vars_.push_back(v);
    currentFunc_ = fi;
    returned_ = false;
    funcBranchDepth_ = branchDepth_;
    returnSlot_ = slot;
    ++inlineDepth_;
    pos_ = f.bodyStart;
    Block(true);
    --inlineDepth_;
    if (!returned_ && f.ret.base != Base::kVoid && !dead_) Fail(at, "'" + f.name + "' returns nothing");
    PopVars(funcBase_);
    funcBase_ = saveBase;
    currentFunc_ = saveFunc;
    returned_ = saveReturned;
    funcBranchDepth_ = saveBranch;
    returnSlot_ = saveSlot;
    stmtTemps_.swap(saveStmt);
    pos_ = savePos;
    if (f.ret.base == Base::kVoid) {
      Value none;
      none.type.base = Base::kVoid;
      return none;
    }
    slot.var = -1;
    return slot;
  }

  std::vector<Tok> t_;
  CompiledEffect& out_;
  std::size_t pos_ = 0;
  std::vector<StructDef> structs_;
  std::vector<FuncDef> funcs_;

  // per shader
  std::vector<std::uint32_t> code_, header_, defs_;
  std::vector<Binding> bindings_;
  int nextConst_ = 0, nextBool_ = 0, nextInput_ = 0;
  std::vector<bool> tempUsed_;
  std::vector<Var> vars_;
  std::size_t funcBase_ = 0;
  std::vector<int> stmtTemps_;
  int branchDepth_ = 0, funcBranchDepth_ = 0;
  int dead_ = 0;
  int inlineDepth_ = 0;
  int entry_ = -1, currentFunc_ = -1;
  bool returned_ = false;
  Value returnSlot_;
  std::vector<std::pair<std::array<float, 4>, int>> constPool_;
  std::vector<std::pair<float, std::pair<int, int>>> scalarConsts_;
  int scalarPool_ = -1, scalarPoolUsed_ = 4;
  int movaTemp_ = -1, movaComp_ = 0;
  std::size_t scalarPoolDef_ = 0;
};

}  // namespace

bool Compile(const char* text, std::size_t length, CompiledEffect& out, std::string& error) {
  out = CompiledEffect{};
  error.clear();
  try {
    Compiler c(Lex(text, length), out);
    c.Run();
    if (out.techniques.empty()) throw CompileError{"the effect has no technique", 1, 1};
    return true;
  } catch (const CompileError& e) {
    char where[48];
    std::snprintf(where, sizeof where, "(%d,%d): error: ", e.line, e.col);
    error = where + e.what;
    out = CompiledEffect{};
    return false;
  }
}

}  // namespace platform::d3d9::fx
