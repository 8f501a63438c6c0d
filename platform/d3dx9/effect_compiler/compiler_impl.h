// Inside the effect compiler: the tokens, types, values and the Compiler class its pieces share.
// One pass over the tokens turns declarations into the parameter table and
// technique blocks into pass states; a shader is made when a pass names
// "compile vs_2_0 f()": f's body is read again from its tokens and every call
// inside it is expanded in place, so constant arguments (a light number) stay
// constants and loops over constant bounds unroll. Values live in
// temporaries, inputs, constant registers or are known while compiling;
// static branches on bool parameters become if/else on b registers.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "d3d9/shader_tokens.h"
#include "d3dx9/effect_compiler/fx_compiler.h"

namespace platform::d3d9::fx::detail {

using namespace vs;

struct CompileError {
  std::string what;
  int line, col;
};

// ---- tokens ------------------------------------------------------------------------------------
struct Tok {
  enum Kind { kIdent, kNum, kStr, kPunct, kEnd } kind = kEnd;
  std::string text;
  double num = 0;
  bool isFloat = false;
  int line = 1, col = 1;
  std::size_t offset = 0;  // of its first byte in the text
};

// The text's tokens one at a time, a kEnd token at the end and from then on
// (lexer.cpp); a malformed token throws its CompileError.
class Lexer {
 public:
  Lexer(const char* s, std::size_t n) : s_(s), n_(n) {}
  Tok Next();
  // The same into a token already made (its text's room kept).
  void Next(Tok& t);
  // Reads on from a token's first byte, as when it was met first.
  void Seek(const Tok& t);

  // A token whose reading passed many bytes (a long comment or run of
  // spaces before it, or a long token): where its reading started, the
  // token, and where reading goes on after it. A function's text is read
  // again for each call, so such a token is taken from here rather than
  // read again: reading a token again costs a constant, as a step does.
  struct Long {
    std::size_t at;
    Tok tok;
    std::size_t after;
    int line;
    std::size_t lineStart;
  };
  static constexpr std::size_t kLongReading = 64;
  // Notes the long readings into longs (in order), or reads them from it.
  void NoteLongInto(std::vector<Long>* longs) { note_ = longs; }
  void TakeLongFrom(const std::vector<Long>* longs) { take_ = longs; }
  // Adds the bytes each reading passes to *bytes.
  void CountInto(std::uint64_t* bytes) { scanned_ = bytes; }

 private:
  void Read(Tok& t);
  const char* s_;
  std::size_t n_;
  std::size_t i_ = 0;
  int line_ = 1;
  std::size_t lineStart_ = 0;
  std::vector<Long>* note_ = nullptr;
  const std::vector<Long>* take_ = nullptr;
  std::uint64_t* scanned_ = nullptr;
  std::size_t nextLong_ = 0;  // in take_, the first at or after i_
};

// Tokens in order, added at the back and let go at the front, in blocks that
// stay put (a token read stays where it is while it is held) and are used
// again once let go, text room and all: reading a function again and again
// allocates nothing once its window has grown.
class TokenQueue {
 public:
  std::size_t size() const { return size_; }
  Tok& operator[](std::size_t k) {
    k += head_;
    return blocks_[k / kBlock][k % kBlock];
  }
  // The token slot at the back, to be filled.
  Tok& Push() {
    const std::size_t k = head_ + size_;
    if (k / kBlock == blocks_.size()) {
      if (spare_.empty()) {
        blocks_.push_back(std::make_unique<Tok[]>(kBlock));
      } else {
        blocks_.push_back(std::move(spare_.back()));
        spare_.pop_back();
      }
    }
    ++size_;
    return blocks_[k / kBlock][k % kBlock];
  }
  void PopFront(std::size_t n) {
    n = std::min(n, size_);
    head_ += n;
    size_ -= n;
    std::size_t whole = head_ / kBlock;
    if (size_ == 0) whole = blocks_.size();
    for (std::size_t b = 0; b < whole; ++b) spare_.push_back(std::move(blocks_[b]));
    blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(whole));
    head_ = size_ == 0 ? 0 : head_ - whole * kBlock;
  }
  void Clear() { PopFront(size_); }

 private:
  static constexpr std::size_t kBlock = 256;
  std::vector<std::unique_ptr<Tok[]>> blocks_, spare_;
  std::size_t head_ = 0, size_ = 0;
};

// The text's tokens, ending with a kEnd token.
std::vector<Tok> Lex(const char* s, std::size_t n);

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
inline Type Scalar(Base b) { return Type{b, 1, 1, 0, -1}; }
inline Type Vector(Base b, int n) { return Type{b, 1, n, 0, -1}; }

// A name's hash: names of up to 256 characters looked up again and again
// (a loop reading a variable or a member) are compared in full only where
// their hashes agree.
inline std::size_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

struct Member {
  std::string name;
  std::size_t hash = 0;
  Type type;
  std::string semantic;
};
struct StructDef {
  std::string name;
  std::vector<Member> members;
  bool anyMatrix = false;  // (a constant cannot be spread over it)
};

struct FuncDef {
  std::string name;
  Type ret;
  std::string semantic;
  struct Param {
    std::string name;
    std::size_t hash = 0;
    Type type;
    std::string semantic;
    std::size_t tok = 0;  // the name, for errors
  };
  std::vector<Param> params;
  std::size_t bodyStart = 0, bodyEnd = 0;  // the braces
};

struct Value;
struct MemberBlock;
class MemberPool;
// A struct value's members: made once, where the struct is (an input, a
// local, a call's result), and only read after. Copies share them, so a
// struct handed to a call as an argument, read from a local or returned
// takes no room of its own; one added to while shared is copied first.
// They live in the compiler's own pool, given back when the last value
// holding them goes, so making a struct again and again (a local declared
// in a loop, a call returning a struct) takes room from the pool, not from
// the allocator.
class Members {
 public:
  Members() = default;
  Members(const Members& o) noexcept;
  Members(Members&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  Members& operator=(const Members& o) noexcept;
  Members& operator=(Members&& o) noexcept;
  ~Members() { Release(); }
  // Begins an empty set of room for `capacity` members (at most
  // kMaxStructMembers) in the pool's room; a struct of none takes no room.
  void Start(MemberPool& pool, std::size_t capacity);
  void push_back(const Value& v);
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  const Value& operator[](std::size_t i) const;
  const Value* begin() const;
  const Value* end() const;

 private:
  void Release() noexcept;
  MemberBlock* b_ = nullptr;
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
  // A struct cast from a constant ("(S)0") holds no members: each is that
  // constant, c[0] of this base, converted to the member's type when read.
  Base spread = Base::kVoid;
  Members members;
  int param = -1;
  bool boolNot = false;
  int var = -1;  // the local this reads, for assignments
};

struct MemberBlock {
  MemberPool* pool;
  std::uint32_t refs, count, capacity;
  MemberBlock* next;
  std::unique_ptr<Value[]> values;  // room for `capacity`, the struct's width
};

// Blocks of members kept for use again, one list for each width (a block
// as wide as its struct, so that a narrow struct made again and again
// takes no more room than its members; one of no members takes none); all
// freed with the compiler.
class MemberPool {
 public:
  MemberBlock* Take(std::size_t capacity) {
    MemberBlock*& free = free_[capacity];
    MemberBlock* b = free;
    if (b) {
      free = b->next;
    } else {
      all_.push_back(std::make_unique<MemberBlock>());
      b = all_.back().get();
      b->pool = this;
      b->capacity = static_cast<std::uint32_t>(capacity);
      b->values = std::make_unique<Value[]>(capacity);
    }
    b->refs = 1, b->count = 0, b->next = nullptr;
    return b;
  }
  // (a member is never itself a struct, so what it holds needs no giving back)
  void Give(MemberBlock* b) noexcept {
    b->next = free_[b->capacity];
    free_[b->capacity] = b;
  }
  std::size_t Blocks() const { return all_.size(); }

 private:
  std::vector<std::unique_ptr<MemberBlock>> all_;
  MemberBlock* free_[kMaxStructMembers + 1] = {};
};

inline Members::Members(const Members& o) noexcept : b_(o.b_) {
  if (b_) ++b_->refs;
}
inline Members& Members::operator=(const Members& o) noexcept {
  Members copy(o);
  std::swap(b_, copy.b_);
  return *this;
}
inline Members& Members::operator=(Members&& o) noexcept {
  std::swap(b_, o.b_);
  return *this;
}
inline void Members::Release() noexcept {
  if (b_ && --b_->refs == 0) b_->pool->Give(b_);
  b_ = nullptr;
}
inline void Members::Start(MemberPool& pool, std::size_t capacity) {
  Release();
  if (capacity > kMaxStructMembers) throw CompileError{"internal error: a struct wider than its limit", 1, 1};
  if (capacity > 0) b_ = pool.Take(capacity);
}
inline void Members::push_back(const Value& v) {
  if (!b_ || b_->count == b_->capacity)
    throw CompileError{"internal error: members added to no struct", 1, 1};
  if (b_->refs > 1) {
    MemberBlock* own = b_->pool->Take(b_->capacity);
    std::copy(b_->values.get(), b_->values.get() + b_->count, own->values.get());
    own->count = b_->count;
    Release();
    b_ = own;
  }
  b_->values[b_->count++] = v;
}
inline std::size_t Members::size() const { return b_ ? b_->count : 0; }
inline const Value& Members::operator[](std::size_t i) const { return b_->values[i]; }
inline const Value* Members::begin() const { return b_ ? b_->values.get() : nullptr; }
inline const Value* Members::end() const { return b_ ? b_->values.get() + b_->count : nullptr; }

struct Var {
  // A parameter's name where its function keeps it, a local's in the
  // shader's list of them: binding an argument copies no text.
  const std::string* name = nullptr;
  std::size_t nameHash = 0;
  Value value;
  // Its temporaries: varTemps_ from tempsFrom on (a var's come after those
  // of every var before it, so they are let go with it from the back).
  std::size_t tempsFrom = 0;
  bool compileTime = false;
  bool assignable = false;
  bool ownsName = false;  // its name is in the shader's list of locals
  int branchDepth = 0;
};

// "float4x4" -> float, 4, 4; false for other words (declarations.cpp).
bool ParseBuiltinType(std::string_view s, Type& t);

// What names a state's value may use (declarations.cpp).
enum class ValueKind { kBool, kNumber, kBlend, kCmp, kCull, kFill, kShade, kBlendOp, kTop, kArg };

// ---- the compiler ------------------------------------------------------------------------------
class Compiler {
 public:
  // The text is lexed as the compiler reaches it: a text that fails early
  // costs what was read up to there, whatever follows. Its step budget is
  // the constant kBaseSteps and kStepsPerByte for each byte of it.
  Compiler(const char* text, std::size_t length, CompiledEffect& out, CompileWork& work)
      : lexer_(text, length), text_(text), length_(length), out_(out), work_(work), maxSteps_(work.stepBudget) {
    lexer_.NoteLongInto(&longs_);
    lexer_.CountInto(&work_.bytesLexed);
  }

  void Run() {
    while (Peek().kind != Tok::kEnd) {
      DropBehind();
      TopLevel();
    }
  }

 private:
  // -- token helpers
  const Tok& Peek(std::size_t k = 0) const { return At(pos_ + k); }
  // The token at a place in the text's token order: lexed as far as it, or
  // read again from a function's text. The end stays the last token.
  const Tok& At(std::size_t i) const {
    // (the same places are looked at again and again while an expression
    // decides what it is: the position's token and the last looked at
    // ahead or behind are kept until tokens are let go)
    if (i == lastAt_[0]) return *lastTok_[0];
    const Tok& t = Find(i);
    lastAt_[0] = i, lastTok_[0] = &t;
    return t;
  }
  const Tok& Find(std::size_t i) const {
    if (i >= base_) {
      while (base_ + t_.size() <= i && !lexedEnd_) {
        Tok& t = t_.Push();
        lexer_.Next(t);
        ++work_.tokensLexed;
        lexedEnd_ = t.kind == Tok::kEnd;
        NoteHeld();
      }
      return t_[std::min(i - base_, t_.size() - 1)];
    }
    return Kept(i);
  }
  const Tok& Kept(std::size_t i) const;
  void NoteHeld() const {
    work_.tokensHeld = std::max<std::uint64_t>(work_.tokensHeld, t_.size() + windowTokens_);
  }
  // Between top-level declarations: the tokens behind the position are not
  // read again (a function's are read from its text), so they are let go.
  void DropBehind() {
    if (pos_ <= base_) return;
    Forget();
    const std::size_t n = std::min(pos_ - base_, t_.size() - 1);
    t_.PopFront(n);
    base_ += n;
  }
  // The same within a long top-level construct (a technique, a list of
  // parameters, a run of qualifiers), once many tokens are behind: the
  // callers hold no token of theirs across it.
  void DropBehindSome() {
    if (pos_ >= base_ + kHeldBehind) DropBehind();
  }
  static constexpr std::size_t kHeldBehind = 256;
  // Notes tokens [from, to) as a function's, read again from the text for
  // its shaders and calls; first is the token at from, entry the one at
  // entryAt, just before the body, where its calls start reading.
  void Keep(const Tok& first, std::size_t from, const Tok& entry, std::size_t entryAt, std::size_t to);
  // A function's tokens are read again through a window: the place its
  // first token starts in the text and those lexed from there and not yet
  // let go. A shader, an expanded call and a scan of a body each open one
  // (a function expanded within itself has one for each time), and a block
  // lets go of each statement of its own once it is compiled, all but those
  // a loop or a branch in progress (the pin) reads again. So a function is
  // held as far as its statements nest, not whole.
  struct Window {
    std::size_t run = 0;
    std::size_t from = 0, count = 0;  // the run's place in the token order
    Lexer lexer{nullptr, 0};
    TokenQueue toks;
    std::size_t base = 0;
    std::size_t pin = SIZE_MAX;
  };
  class OpenWindow {
   public:
    OpenWindow(Compiler& c, std::size_t firstToken);
    ~OpenWindow();
    OpenWindow(const OpenWindow&) = delete;
    OpenWindow& operator=(const OpenWindow&) = delete;

   private:
    Compiler& c_;
  };
  // Lets go of the innermost window's tokens before `before` (none a pin keeps).
  void LetGoBefore(std::size_t before);
  // Keeps the innermost window's tokens from `at` on while it lives.
  class Pin {
   public:
    Pin(Compiler& c, std::size_t at);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

   private:
    Compiler& c_;
    std::size_t saved_ = SIZE_MAX;
    bool set_ = false;
  };
  const Tok& Next() {
    Charge(1);
    const Tok& t = Peek();
    if (t.kind != Tok::kEnd) ++pos_;  // (the end stays the last token)
    return t;
  }
  // Spends steps: a token read or the entries of a table walked.
  void Charge(std::uint64_t steps) {
    work_.steps += steps;
    if (work_.steps > maxSteps_)
      FailHere("the effect needs more than " + std::to_string(maxSteps_) +
               " steps to compile (its loops and calls expand too far)");
  }
  // One level deeper for as long as it lives: a statement, an assignment or a
  // unary expression, which every recursion of the compiler passes through.
  class Nest {
   public:
    explicit Nest(Compiler& c) : c_(c) {
      if (++c_.nesting_ > kMaxNesting)
        c_.FailHere("statements and expressions may nest at most " + std::to_string(kMaxNesting) + " deep");
      c_.work_.deepest = std::max(c_.work_.deepest, c_.nesting_);
    }
    ~Nest() { --c_.nesting_; }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;

   private:
    Compiler& c_;
  };
  // Refuses a shader past what the device takes, or an effect whose shaders
  // together pass their budget; called after each write to the shader.
  void CheckShaderSize();
  [[noreturn]] void Fail(const Tok& at, const std::string& what) const { throw CompileError{what, at.line, at.col}; }
  [[noreturn]] void FailHere(const std::string& what) const { Fail(Peek(), what); }
  bool Is(const char* p, std::size_t k = 0) const {
    const Tok& t = Peek(k);
    if (t.kind != Tok::kPunct && t.kind != Tok::kIdent) return false;
    const std::size_t n = std::char_traits<char>::length(p);
    return t.text.size() == n && std::char_traits<char>::compare(t.text.data(), p, n) == 0;
  }
  bool Accept(const char* p) {
    if (!Is(p)) return false;
    Next();
    return true;
  }
  static std::string Describe(const Tok& t) {
    if (t.kind == Tok::kEnd) return "the end of the text";
    return "'" + t.text + "'";
  }

  // -- shader generation: registers and value helpers
  void FreeTemp(int t) { tempUsed_[static_cast<std::size_t>(t)] = false; }
  static unsigned Mask(int n) { return (1u << n) - 1u; }
  static Value Const(const Type& ty, const float* c) {
    Value v;
    v.kind = Value::kConst;
    v.type = ty;
    for (int i = 0; i < ty.Comps() && i < 16; ++i) v.c[i] = c[i];
    return v;
  }
  static Value ConstScalar(float f, Base b = Base::kFloat) { return Const(Scalar(b), &f); }
  static Base Promote(Base a, Base b) {
    if (a == Base::kFloat || b == Base::kFloat) return Base::kFloat;
    if (a == Base::kInt || b == Base::kInt) return Base::kInt;
    return Base::kBool;
  }

  // -- declarations.cpp: reading tokens and types, the top level, structs, parameters, functions,
  // techniques, pass states
  void Expect(const char* p);
  std::string Ident();
  void SkipGroup(const char* open, const char* close);
  bool AtType(std::size_t k = 0) const;
  int FindStruct(const std::string& name) const;
  Type ParseType();
  void SkipQualifiers();
  int ParseArraySize();
  std::string ParseSemantic();
  void TopLevel();
  void StructDecl();
  void GlobalVar(const Type& ty0, const std::string& name, const Tok& at);
  int FindFunc(const std::string& name) const;
  int FindParam(const std::string& name) const;
  void Function(const Type& ret, const std::string& name, const Tok& at);
  void Technique();
  std::uint32_t StateValue(ValueKind kind);
  void StateLine(PassInfo& pass);

  // -- codegen.cpp: a shader's inputs and frame, registers, constants, emission, conversions, parameter reads
  int CompileShader(int funcIndex, const Tok& at);
  static bool UsageOf(const std::string& semantic, int& usage, int& index);
  Value InputRegister(const Type& ty, const std::string& semantic, const Tok& at);
  int NewTemp();
  int StmtTemp();
  Value TempValue(int t, const Type& ty);
  const Binding& Bind(int param, const Tok& at);
  Value ConstRegister(const Value& v);
  std::uint32_t SrcToken(const Value& v, int width, bool extraNeg = false);
  Value Source(const Value& v);
  void Emit(Op op, std::uint32_t dst, std::initializer_list<Value> srcs, int width);
  Value Op1(Op op, const Value& a, int n, const Type& ty);
  Value Op2(Op op, const Value& a, const Value& b, int n, const Type& ty);
  Value Op3(Op op, const Value& a, const Value& b, const Value& c, int n, const Type& ty);
  Value Component(const Value& v, int comp);
  Value Truncate(const Value& v);
  Value Convert(Value v, const Type& to);
  // A struct's members, those of a spread constant included.
  std::size_t MemberCount(const Value& s) const {
    return s.spread != Base::kVoid ? structs_[static_cast<std::size_t>(s.type.st)].members.size() : s.members.size();
  }
  Value MemberAt(const Value& s, std::size_t i);
  int FindVar(const std::string& name);
  Value ParamValue(int param, const Tok& at);
  Value Element(const Value& arr, int i, const Tok& at);
  void EmitRaw(std::initializer_list<std::uint32_t> toks);

  // -- statements.cpp: blocks, locals, branches, unrolled loops, returns, stores
  void Block(bool functionBody);
  void PopVars(std::size_t mark);
  void EndStatement();
  void Statement();
  void Declaration();
  void CompileTimeDeclaration();
  void IfStatement();
  void ForStatement();
  void ReturnStatement();
  void WriteOutputs(const Value& r, const FuncDef& f, const Tok& at);
  void Store(const Value& target, const Value& value);

  // -- expressions.cpp: operators, swizzles, indexing, names, constructors
  Value Expression();
  Value Assignment();
  Value Logical();
  Value Compare();
  Value Comparison(const std::string& op, const Value& a, const Value& b, const Tok& at);
  int Width(const Value& a, const Value& b, const Tok& at);
  Value Additive();
  Value Multiplicative();
  Value Numeric(const Value& v, const Tok& at);
  Value Binary(char op, Value a, Value b, const Tok& at);
  Value Reciprocal(const Value& b, int n);
  Value Unary();
  Value Step(const Value& v, float by, const Tok& at, bool prefix);
  Value Postfix();
  Value MemberOf(const Value& v, const std::string& name, const Tok& at);
  Value Index(const Value& v, const Value& idx0, const Tok& at);
  Value Primary();
  // Reads "(a, b, ...)" onto argStack_; the number of arguments.
  std::size_t PushArguments();
  // The arguments of an intrinsic or a constructor, on argStack_ for as
  // long as it lives (so a call in a loop takes no room of its own).
  class ArgList {
   public:
    explicit ArgList(Compiler& c) : c_(c), base_(c.argStack_.size()), n_(c.PushArguments()) {}
    ~ArgList() { c_.argStack_.erase(c_.argStack_.begin() + static_cast<std::ptrdiff_t>(base_), c_.argStack_.end()); }
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;
    std::size_t size() const { return n_; }
    Value& operator[](std::size_t i) { return c_.argStack_[base_ + i]; }
    Value* begin() { return c_.argStack_.data() + base_; }
    Value* end() { return begin() + n_; }

   private:
    Compiler& c_;
    std::size_t base_, n_;
  };
  Value Constructor(const Type& ty, const Tok& at);

  // -- calls.cpp: intrinsic functions and the effect's own functions expanded in place
  Value Dot(const Value& a, const Value& b, int n);
  Value Call(const Tok& at);
  Value MatrixMul(const Value& a, const Value& b, const Tok& at);
  bool Assigns(const FuncDef& f, const std::string& name);
  Value Inline(int fi, const Tok& at);

  // The tokens lexed and not yet let go, the first of them at base_ (those
  // already held stay put as more come); looking ahead lexes, hence mutable.
  // Room for struct members; made first, so that it outlives every value.
  MemberPool pool_;
  // The place At() looked at last and its token; forgotten whenever a
  // token is let go or a window opens or closes.
  void Forget() const { lastAt_[0] = lastAt_[1] = SIZE_MAX; }
  mutable std::size_t lastAt_[2] = {SIZE_MAX, SIZE_MAX};
  mutable const Tok* lastTok_[2] = {nullptr, nullptr};
  mutable Lexer lexer_;
  mutable TokenQueue t_;
  std::size_t base_ = 0;
  mutable bool lexedEnd_ = false;
  const char* text_;
  std::size_t length_;
  // The functions' tokens, read again from the text when a shader is made:
  // each function a run of the token order and where its first token is.
  struct KeptRun {
    std::size_t from, count;
    Tok first;
    std::size_t entryAt;
    Tok entry;
  };
  std::vector<KeptRun> keptRuns_;
  // The long readings of the whole text, for the windows' lexers.
  std::vector<Lexer::Long> longs_;
  // The windows open, innermost last; those past windowDepth_ are kept for
  // their room.
  mutable std::deque<Window> windows_;
  std::size_t windowDepth_ = 0;
  Window* inner_ = nullptr;  // the innermost open (deque elements stay put)
  mutable std::size_t windowTokens_ = 0;
  CompiledEffect& out_;
  CompileWork& work_;
  std::uint64_t maxSteps_;
  std::size_t pos_ = 0;
  int nesting_ = 0;
  std::vector<StructDef> structs_;
  std::vector<FuncDef> funcs_;
  // Whether each function's body assigns to each of its parameters, once it
  // has been read (1 yes, 0 no, -1 not yet).
  std::vector<std::vector<signed char>> assigns_;
  // Ordered by name: an effect cannot choose names that collide in a hash.
  std::map<std::string, int, std::less<>> structIndex_, funcIndex_, paramIndex_;

  // per shader
  std::vector<std::uint32_t> code_, header_, defs_;
  std::vector<Binding> bindings_;
  int nextConst_ = 0, nextBool_ = 0, nextInput_ = 0;
  std::vector<bool> tempUsed_;
  std::vector<Var> vars_;
  std::vector<int> varTemps_;
  // A new temporary of the var being made (the last var of vars_ or the
  // next one).
  int VarTemp() {
    const int t = NewTemp();
    varTemps_.push_back(t);
    return t;
  }
  // The names of the locals alive, in the order declared: those let go
  // keep their room for the next (a declaration in a loop takes none).
  std::deque<std::string> localNames_;
  std::size_t localCount_ = 0;
  const std::string* LocalName();
  std::vector<Value> argStack_;  // the arguments of the calls being expanded
  std::size_t funcBase_ = 0;
  // The statements' temporaries, freed when each ends; an expanded call's
  // statements own those from stmtBase_ on.
  std::vector<int> stmtTemps_;
  std::size_t stmtBase_ = 0;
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

}  // namespace platform::d3d9::fx::detail
