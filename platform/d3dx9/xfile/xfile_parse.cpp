// The X file parser: the 16-byte header, the text and binary token forms
// (one pull tokenizer each), the compressed forms (blocks of deflate data
// after a "CK" signature, each block's output the dictionary of the next),
// templates, and data objects packed by their templates. Every count is
// held against the bytes that remain before anything is allocated, nesting
// is bounded, and references must name an object of the file without
// forming a cycle.
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include "d3dx9/xfile/xfile.h"
#include "platform/load_budget.h"
#include "platform/size_limits.h"

namespace platform::xfile {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;

// Nested data objects. The parser, the object tree's release and the
// loaders' frame walks recurse once per level. Measured on a model of 1024
// nested objects (1023 frames around a mesh) loaded and released through
// the Orvi model loader: 0.47 MB of stack in the optimised build, 1.32 MB
// with ThreadSanitizer and 1.54 MB in the AddressSanitizer debug build, all
// inside the 8 MB every thread gets; a model of a long bone chain still
// loads. A deeper limit, or a thread with a smaller stack, needs measuring
// again.
constexpr int kMaxDepth = 1024;
constexpr int kMaxTemplateDepth = 16;   // templates inside templates
// What the allocator keeps beside each block it gives (its head and its
// rounding): charged with every block a document holds.
constexpr std::size_t kBlockHead = 16;
// A node of the index of names (its tree links, key and value, and its
// allocator's head).
constexpr std::size_t kNameNode = 64 + kBlockHead;
// What a document may hold: a constant, and this much for every byte read.
// Honest files hold about their own size (numbers packed from text or
// binary) or up to about three times (small objects of a few values, each
// with its head); a file of nothing but the smallest objects holds five
// times its text and more.
constexpr std::uint64_t kHeldBase = std::uint64_t{16} << 20;
constexpr std::uint64_t kHeldPerByteRead = 4;
// An object of at least this many bytes of values keeps the block they were
// read into, rather than a copy in the arena.
constexpr std::size_t kOwnBlock = std::size_t{256} << 10;

// A lookup in an ordered index of n names compares the name with at most
// 2 log2(n + 1) + 2 of them (the height of the index's tree), each compare
// reading no more than the name and its end: a step for every 64 bytes.
std::uint64_t LookupSteps(std::size_t entries, std::size_t nameBytes) {
  const std::uint64_t compares = 2 * static_cast<std::uint64_t>(std::bit_width(entries)) + 2;
  return 1 + compares * (std::uint64_t{nameBytes} + 1) / 64;
}

enum class Tok : u8 {
  End,
  Error,
  Name,
  String,
  Integer,
  Float,
  Guid,
  OBrace,
  CBrace,
  OBracket,
  CBracket,
  OAngle,
  CAngle,
  OParen,
  CParen,
  Dot,
  Comma,
  Semicolon,
};

// One token; an identifier's value stays with the tokenizer (Guid()).
struct Token {
  Tok kind = Tok::End;
  std::string_view text;  // names and strings
  u32 integer = 0;
  double real = 0;
};

bool HexValue(char c, u32* v) {
  if (c >= '0' && c <= '9') return *v = c - '0', true;
  if (c >= 'a' && c <= 'f') return *v = c - 'a' + 10, true;
  if (c >= 'A' && c <= 'F') return *v = c - 'A' + 10, true;
  return false;
}

bool HexField(std::string_view s, std::size_t digits, u32* out) {
  if (s.size() != digits) return false;
  u32 v = 0;
  for (char c : s) {
    u32 d;
    if (!HexValue(c, &d)) return false;
    v = (v << 4) | d;
  }
  *out = v;
  return true;
}

// "3D82AB46-62DA-11cf-AB39-0020AF71E433"
bool ParseGuidText(std::string_view s, GUID* out) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  u32 a, b, c, d;
  if (!HexField(s.substr(0, 8), 8, &a) || !HexField(s.substr(9, 4), 4, &b) || !HexField(s.substr(14, 4), 4, &c) ||
      !HexField(s.substr(19, 4), 4, &d))
    return false;
  GUID g{};
  g.Data1 = a, g.Data2 = static_cast<u16>(b), g.Data3 = static_cast<u16>(c);
  g.Data4[0] = static_cast<u8>(d >> 8), g.Data4[1] = static_cast<u8>(d);
  for (int i = 0; i < 6; ++i) {
    u32 byte;
    if (!HexField(s.substr(24 + i * 2, 2), 2, &byte)) return false;
    g.Data4[2 + i] = static_cast<u8>(byte);
  }
  *out = g;
  return true;
}

// The tokenizers (one per form) give: Next(), the next token; Value(), the
// next token that is no comma or semicolon (the separators between values);
// Guid(), the value of the last identifier token; Remaining(), the bytes
// not yet read, an upper bound on how many values can follow; Line(), for
// messages (0 where lines mean nothing).
class TextTokenizer {
 public:
  TextTokenizer(const char* p, const char* end) : p_(p), end_(end) {}
  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - p_); }
  int Line() const { return line_; }
  const GUID& Guid() const { return guid_; }

  // Values come one after another with a separator and perhaps a space
  // between them: numbers are read here directly, anything else by Next.
  Token Value() {
    while (p_ < end_) {
      const char c = *p_;
      if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r') {
        ++p_;
        continue;
      }
      if ((c >= '0' && c <= '9') || c == '-') return Number();
      break;
    }
    for (;;) {
      Token t = Next();
      if (t.kind != Tok::Comma && t.kind != Tok::Semicolon) return t;
    }
  }

  Token Next() {
    Token t;
    for (;;) {
      while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) {
        if (*p_ == '\n') ++line_;
        ++p_;
      }
      if (p_ < end_ && (*p_ == '#' || (*p_ == '/' && p_ + 1 < end_ && p_[1] == '/'))) {
        while (p_ < end_ && *p_ != '\n') ++p_;
        continue;
      }
      break;
    }
    if (p_ >= end_) return t;
    char c = *p_;
    switch (c) {
      case '{': ++p_, t.kind = Tok::OBrace; return t;
      case '}': ++p_, t.kind = Tok::CBrace; return t;
      case '[': ++p_, t.kind = Tok::OBracket; return t;
      case ']': ++p_, t.kind = Tok::CBracket; return t;
      case '(': ++p_, t.kind = Tok::OParen; return t;
      case ')': ++p_, t.kind = Tok::CParen; return t;
      case ',': ++p_, t.kind = Tok::Comma; return t;
      case ';': ++p_, t.kind = Tok::Semicolon; return t;
      default: break;
    }
    if (c == '<') {
      const char* close = static_cast<const char*>(std::memchr(p_, '>', static_cast<std::size_t>(end_ - p_)));
      if (!close) return Error();
      std::string_view inside(p_ + 1, static_cast<std::size_t>(close - p_ - 1));
      while (!inside.empty() && inside.front() == ' ') inside.remove_prefix(1);
      while (!inside.empty() && inside.back() == ' ') inside.remove_suffix(1);
      if (!ParseGuidText(inside, &guid_)) return Error();
      p_ = close + 1;
      t.kind = Tok::Guid;
      return t;
    }
    if (c == '"') {
      const char* close = static_cast<const char*>(std::memchr(p_ + 1, '"', static_cast<std::size_t>(end_ - p_ - 1)));
      if (!close) return Error();
      t.kind = Tok::String;
      t.text = std::string_view(p_ + 1, static_cast<std::size_t>(close - p_ - 1));
      for (char ch : t.text)
        if (ch == '\n') ++line_;
      p_ = close + 1;
      return t;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || (c == '.' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9'))
      return Number();
    if (c == '.') {
      ++p_;
      t.kind = Tok::Dot;
      return t;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || static_cast<u8>(c) >= 0x80) {
      const char* s = p_;
      while (p_ < end_) {
        char d = *p_;
        if ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z') || (d >= '0' && d <= '9') || d == '_' || d == '-' ||
            d == '.' || static_cast<u8>(d) >= 0x80)
          ++p_;
        else
          break;
      }
      t.kind = Tok::Name;
      t.text = std::string_view(s, static_cast<std::size_t>(p_ - s));
      return t;
    }
    return Error();
  }

 private:
  Token Error() {
    Token t;
    t.kind = Tok::Error;
    return t;
  }

  Token Number() {
    Token t;
    const char* s = p_;
    const char* q = p_;
    if (q < end_ && (*q == '-' || *q == '+')) ++q;
    bool isFloat = false;
    while (q < end_ && ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' ||
                        ((*q == '-' || *q == '+') && (q[-1] == 'e' || q[-1] == 'E')))) {
      if (*q == '.' || *q == 'e' || *q == 'E') isFloat = true;
      ++q;
    }
    const char* first = (*s == '+') ? s + 1 : s;
    p_ = q;
    if (!isFloat && *s != '-') {
      // digits only here
      if (first == q) return Error();
      std::uint64_t v = 0;
      for (const char* d = first; d < q; ++d)
        if ((v = v * 10 + static_cast<std::uint64_t>(*d - '0')) > 0xFFFFFFFFull) return Error();
      t.kind = Tok::Integer;
      t.integer = static_cast<u32>(v);
      t.real = static_cast<double>(v);
      return t;
    }
    double v = 0;
    if (!FastDecimal(first, q, &v)) {
      auto r = std::from_chars(first, q, v);
      if (r.ec != std::errc() || r.ptr != q) return Error();
    }
    t.kind = Tok::Float;
    t.real = v;
    if (!isFloat) {  // a negative integer: kept as its two's complement for signed members
      // Beyond 32 bits no member holds it, as for an integer without a sign.
      if (v < -4294967295.0) return Error();
      t.kind = Tok::Integer;
      t.integer = static_cast<u32>(static_cast<std::int64_t>(v));
    }
    return t;
  }

  // "-ddd.ddd" with at most 15 digits: the digits as an integer divided by
  // a power of ten, both exact in a double, so the one rounding is the
  // division's and the result equals the full conversion's.
  static bool FastDecimal(const char* s, const char* end, double* out) {
    static const double kTens[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    bool negative = s < end && *s == '-';
    if (negative) ++s;
    std::uint64_t mantissa = 0;
    int digits = 0, fraction = -1;
    for (; s < end; ++s) {
      if (*s == '.') {
        if (fraction >= 0) return false;
        fraction = 0;
        continue;
      }
      if (*s < '0' || *s > '9' || ++digits > 15) return false;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*s - '0');
      if (fraction >= 0) ++fraction;
    }
    if (digits == 0) return false;
    double v = static_cast<double>(mantissa);
    if (fraction > 0) v /= kTens[fraction];
    *out = negative ? -v : v;
    return true;
  }

  const char* p_;
  const char* end_;
  GUID guid_{};
  int line_ = 1;
};

class BinaryTokenizer {
 public:
  BinaryTokenizer(const u8* p, const u8* end, bool doubles) : p_(p), end_(end), doubles_(doubles) {}
  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - p_) + listLeft_; }
  int Line() const { return 0; }
  const GUID& Guid() const { return guid_; }

  Token Value() {
    for (;;) {
      Token t = Next();
      if (t.kind != Tok::Comma && t.kind != Tok::Semicolon) return t;
    }
  }

  Token Next() {
    Token t;
    if (listLeft_ > 0) {
      --listLeft_;
      if (listFloats_) {
        if (doubles_) {
          double d;
          std::memcpy(&d, p_, 8), p_ += 8;
          t.real = d;
        } else {
          float f;
          std::memcpy(&f, p_, 4), p_ += 4;
          t.real = f;
        }
        t.kind = Tok::Float;
      } else {
        std::memcpy(&t.integer, p_, 4), p_ += 4;
        t.kind = Tok::Integer;
        t.real = t.integer;
      }
      return t;
    }
    if (pending_ != Tok::End) {
      t.kind = pending_;
      pending_ = Tok::End;
      return t;
    }
    if (p_ == end_) return t;
    u16 id;
    if (!Read16(&id)) return Error();
    switch (id) {
      case 1: {  // name
        u32 n;
        if (!Read32(&n) || n > Left()) return Error();
        t.kind = Tok::Name;
        t.text = std::string_view(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return t;
      }
      case 2: {  // string, then its terminator
        u32 n;
        if (!Read32(&n) || n > Left()) return Error();
        t.kind = Tok::String;
        t.text = std::string_view(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        u16 term;
        if (!Read16(&term) || (term != 19 && term != 20)) return Error();
        pending_ = term == 19 ? Tok::Comma : Tok::Semicolon;
        return t;
      }
      case 3:
        if (!Read32(&t.integer)) return Error();
        t.kind = Tok::Integer;
        t.real = t.integer;
        return t;
      case 5: {
        if (Left() < 16) return Error();
        std::memcpy(&guid_.Data1, p_, 4), std::memcpy(&guid_.Data2, p_ + 4, 2);
        std::memcpy(&guid_.Data3, p_ + 6, 2), std::memcpy(guid_.Data4, p_ + 8, 8);
        p_ += 16;
        t.kind = Tok::Guid;
        return t;
      }
      case 6:
      case 7: {
        u32 n;
        if (!Read32(&n)) return Error();
        std::size_t each = id == 6 ? 4 : (doubles_ ? 8 : 4);
        if (n > Left() / each) return Error();
        listLeft_ = n;
        listFloats_ = id == 7;
        return Next();
      }
      case 10: t.kind = Tok::OBrace; return t;
      case 11: t.kind = Tok::CBrace; return t;
      case 12: t.kind = Tok::OParen; return t;
      case 13: t.kind = Tok::CParen; return t;
      case 14: t.kind = Tok::OBracket; return t;
      case 15: t.kind = Tok::CBracket; return t;
      case 16: t.kind = Tok::OAngle; return t;
      case 17: t.kind = Tok::CAngle; return t;
      case 18: t.kind = Tok::Dot; return t;
      case 19: t.kind = Tok::Comma; return t;
      case 20: t.kind = Tok::Semicolon; return t;
      default: break;
    }
    static const struct {
      u16 id;
      const char* word;
    } kWords[] = {{31, "template"}, {40, "WORD"},    {41, "DWORD"},   {42, "FLOAT"}, {43, "DOUBLE"},
                  {44, "CHAR"},     {45, "UCHAR"},   {46, "SWORD"},   {47, "SDWORD"}, {48, "VOID"},
                  {49, "STRING"},   {50, "UNICODE"}, {51, "CSTRING"}, {52, "array"}};
    for (const auto& w : kWords)
      if (w.id == id) {
        t.kind = Tok::Name;
        t.text = w.word;
        return t;
      }
    return Error();
  }

 private:
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  bool Read16(u16* v) {
    if (Left() < 2) return false;
    std::memcpy(v, p_, 2), p_ += 2;
    return true;
  }
  bool Read32(u32* v) {
    if (Left() < 4) return false;
    std::memcpy(v, p_, 4), p_ += 4;
    return true;
  }
  Token Error() {
    Token t;
    t.kind = Tok::Error;
    p_ = end_;
    listLeft_ = 0;
    return t;
  }

  const u8* p_;
  const u8* end_;
  GUID guid_{};
  bool doubles_;
  std::size_t listLeft_ = 0;
  bool listFloats_ = false;
  Tok pending_ = Tok::End;
};

// The values of the object being read, in one block of the allocator's
// with room kept before them for the object's head and id. The block grows
// by doubling up to a few megabytes and by an eighth of itself past that,
// through the allocator's realloc, which moves a large block's pages
// without copying them: a long list holds about its own size as it grows
// (an array growing by doubling holds up to three times its values for a
// moment, and a copy of them once its object closes). An object of many
// values keeps the block itself (see Adopt); a small one is copied into the
// document's arena and the block serves the next.
class Values {
 public:
  // The room before the values: an object's head and its id.
  static constexpr std::size_t kHead = sizeof(Object) + 16;

  Values() = default;
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  ~Values() { std::free(block_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const u8* data() const { return block_ + kHead; }

  // n bytes after those put so far; false when the block grew for them.
  bool Put(const void* bytes, std::size_t n) {
    if (kHead + size_ + n <= capacity_) {
      std::memcpy(block_ + kHead + size_, bytes, n);
      size_ += n;
      return true;
    }
    Grow(n);
    std::memcpy(block_ + kHead + size_, bytes, n);
    size_ += n;
    return false;
  }
  void Clear() { size_ = 0; }

  // Hands the block over, cut to `bytes` from its start (the room before
  // the values, the values and what follows them), and starts anew.
  u8* Release(std::size_t bytes) {
    if (bytes > capacity_) Resize(bytes);
    if (bytes < capacity_) {
      // (giving back the rest; a block that cannot shrink stays as it is)
      if (void* cut = std::realloc(block_, bytes)) block_ = static_cast<u8*>(cut);
    }
    u8* out = block_;
    block_ = nullptr;
    capacity_ = size_ = 0;
    return out;
  }

 private:
  static constexpr std::size_t kFirst = std::size_t{64} << 10;
  static constexpr std::size_t kDoublingUpTo = std::size_t{4} << 20;

  void Grow(std::size_t n) {
    const std::size_t need = kHead + size_ + n;
    const std::size_t step = capacity_ < kDoublingUpTo ? capacity_ : capacity_ / 8;
    Resize(std::max({need, capacity_ + step, kFirst}));
  }
  void Resize(std::size_t bytes) {
    void* grown = std::realloc(block_, bytes);
    if (!grown) throw std::bad_alloc();
    block_ = static_cast<u8*>(grown);
    capacity_ = bytes;
  }

  u8* block_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

bool PrimFromWord(std::string_view w, Prim* out) {
  static const struct {
    const char* word;
    Prim prim;
  } kPrims[] = {{"WORD", Prim::Word},     {"DWORD", Prim::Dword},   {"FLOAT", Prim::Float},
                {"DOUBLE", Prim::Double}, {"CHAR", Prim::Char},     {"UCHAR", Prim::Uchar},
                {"BYTE", Prim::Uchar},    {"SWORD", Prim::Sword},   {"SDWORD", Prim::Sdword},
                {"STRING", Prim::String}, {"LPSTR", Prim::String},  {"CSTRING", Prim::String},
                {"UNICODE", Prim::String}};
  for (const auto& p : kPrims)
    if (w == p.word) return *out = p.prim, true;
  return false;
}

template <class Tokens>
class Parser {
 public:
  Parser(Tokens& tok, Registry& registry, Document& doc, LoadBudget& budget, std::string* error)
      : tok_(tok), registry_(registry), doc_(doc), budget_(budget), error_(error) {}

  HRESULT Run() {
    for (;;) {
      Token t = Next();
      while (t.kind == Tok::Comma || t.kind == Tok::Semicolon) t = Next();
      if (t.kind == Tok::End) break;
      if (t.kind != Tok::Name) return Fail(D3DXFERR_PARSEERROR, "a template or data object was expected");
      HRESULT hr;
      if (t.text == "template") {
        hr = FAILED(ChargeRead()) ? E_OUTOFMEMORY : ParseTemplate();
      } else {
        Object* o = nullptr;
        hr = ParseObject(t.text, 0, &o);
        if (SUCCEEDED(hr)) {
          if (FAILED(Charge(1, sizeof(void*)))) return E_OUTOFMEMORY;
          doc_.top.push_back(o);
        }
      }
      if (FAILED(hr)) return hr;
    }
    return ChargeRead();
  }

 private:
  HRESULT Fail(HRESULT hr, const char* what) {
    if (error_ && error_->empty()) {
      *error_ = what;
      if (tok_.Line() > 0) *error_ += " (line " + std::to_string(tok_.Line()) + ")";
    }
    return hr;
  }

  // What the document is about to hold, charged to the load's budget.
  HRESULT Charge(std::uint64_t count, std::size_t size, std::size_t objects = 0) {
    if (budget_.ChargeArray(count, size, objects)) return S_OK;
    return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
  }

  // The pass over the file: every byte the tokenizer has read since the
  // last charge, kBytesPerStep to a step (the remainder carried over).
  HRESULT ChargeRead() {
    const std::size_t now = tok_.Remaining();
    const std::uint64_t steps = (charged_ - now) / kBytesPerStep;
    charged_ -= static_cast<std::size_t>(steps * kBytesPerStep);
    if (steps == 0 || budget_.Work(steps)) return S_OK;
    return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
  }

  // A lookup of a name in an index of this many: charged by what it reads.
  HRESULT ChargeLookup(std::size_t entries, std::size_t nameBytes) {
    if (budget_.Work(LookupSteps(entries, nameBytes))) return S_OK;
    return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
  }

  HRESULT ParseTemplate() {
    Token name = Next();
    if (name.kind != Tok::Name || Next().kind != Tok::OBrace) return Fail(D3DXFERR_PARSEERROR, "bad template head");
    // The template and its name, and the name again as the key of each
    // copy of the index a load holds (the file's, the working one, the
    // enumeration's and the one it joins), each with its node.
    if (FAILED(ChargeLookup(registry_.size(), name.text.size())) ||
        FAILED(Charge(1, sizeof(Template) + kBlockHead + 4 * (name.text.size() + 1 + kBlockHead + 80), 1)))
      return E_OUTOFMEMORY;
    auto t = std::make_shared<Template>();
    t->name = std::string(name.text);
    Token g = Next();
    if (g.kind != Tok::Guid) return Fail(D3DXFERR_PARSEERROR, "a template needs its identifier");
    t->guid = tok_.Guid();
    for (;;) {
      Token m = Next();
      if (m.kind == Tok::CBrace) break;
      if (m.kind == Tok::OBracket) {  // restrictions: not enforced, skipped to the bracket
        Token r;
        do r = Next();
        while (r.kind != Tok::CBracket && r.kind != Tok::End && r.kind != Tok::Error);
        if (r.kind != Tok::CBracket) return Fail(D3DXFERR_PARSEERROR, "unclosed template restriction");
        continue;
      }
      if (m.kind != Tok::Name) return Fail(D3DXFERR_PARSEERROR, "bad template member");
      if (FAILED(Charge(1, sizeof(Member) + sizeof(Dim) + 2 * m.text.size()))) return E_OUTOFMEMORY;
      Member member;
      bool isArray = m.text == "array";
      if (isArray) {
        m = Next();
        if (m.kind != Tok::Name) return Fail(D3DXFERR_PARSEERROR, "bad array member");
      }
      if (!PrimFromWord(m.text, &member.type)) {
        member.type = Prim::Template;
        member.typeName = std::string(m.text);
      }
      Token mn = Next();
      if (mn.kind != Tok::Name) return Fail(D3DXFERR_PARSEERROR, "a member needs a name");
      member.name = std::string(mn.text);
      Token after = Next();
      while (isArray && after.kind == Tok::OBracket) {
        Token d = Next();
        Dim dim;
        if (d.kind == Tok::Integer) {
          dim.constant = d.integer;
        } else if (d.kind == Tok::Name) {
          dim.byName = true;
          dim.name = std::string(d.text);
          // (a walk of every member before it: charged as work, since a
          // template may hold many thousands)
          if (!budget_.Work(t->members.size() + 1)) return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
          bool known = false;
          for (std::size_t k = 0; k < t->members.size(); ++k) {
            const Member& earlier = t->members[k];
            if (earlier.name == dim.name && earlier.dims.empty() && earlier.type != Prim::Template &&
                earlier.type != Prim::String && earlier.type != Prim::Float && earlier.type != Prim::Double) {
              known = true;
              dim.member = static_cast<u32>(k);
            }
          }
          if (!known) return Fail(D3DXFERR_BADARRAYSIZE, "an array size names no earlier integer member");
        } else {
          return Fail(D3DXFERR_PARSEERROR, "bad array size");
        }
        if (Next().kind != Tok::CBracket) return Fail(D3DXFERR_PARSEERROR, "unclosed array size");
        member.dims.push_back(std::move(dim));
        after = Next();
      }
      if (isArray && member.dims.empty()) return Fail(D3DXFERR_PARSEERROR, "an array needs a size");
      if (after.kind != Tok::Semicolon) return Fail(D3DXFERR_PARSEERROR, "a member ends with ';'");
      t->members.push_back(std::move(member));
    }
    registry_[t->name] = std::move(t);
    return S_OK;
  }

  Token NextValue() {
    if (held_) {
      Token t = Next();
      if (t.kind != Tok::Comma && t.kind != Tok::Semicolon) return t;
    }
    return tok_.Value();
  }

  // (charged by the caller; a new block is held against the bytes read)
  template <typename T>
  HRESULT Put(Values& data, T v) {
    if (data.Put(&v, sizeof(T))) return S_OK;
    return HoldsWithinRead(data.size());
  }

  HRESULT ParseValue(const Member& m, Values& data, u32* scalar) {
    if (m.type == Prim::String) {
      Token t = NextValue();
      if (t.kind != Tok::String) return Fail(D3DXFERR_BADVALUE, "a string was expected");
      // (the text in the arena, and the pointer to it)
      if (FAILED(Charge(1, ArenaSize(t.text.size() + 1) + sizeof(void*)))) return E_OUTOFMEMORY;
      HRESULT hr = Put(data, static_cast<const char*>(Keep(t.text)));
      if (FAILED(hr)) return hr;
      // (a text holds more than its bytes: checked as each is kept)
      return HoldsWithinRead(data.size());
    }
    if (FAILED(Charge(1, PrimSize(m.type)))) return E_OUTOFMEMORY;
    return ParseNumber(m.type, data, scalar);
  }

  // One number of a member of that type, packed after the values so far.
  HRESULT ParseNumber(Prim type, Values& data, u32* scalar) {
    Token t = NextValue();
    if (t.kind != Tok::Integer && t.kind != Tok::Float) return Fail(D3DXFERR_BADVALUE, "a number was expected");
    switch (type) {
      case Prim::Float: return Put(data, static_cast<float>(t.real));
      case Prim::Double: return Put(data, t.real);
      default: break;
    }
    if (t.kind != Tok::Integer) return Fail(D3DXFERR_BADVALUE, "an integer was expected");
    *scalar = t.integer;
    switch (type) {
      case Prim::Word:
      case Prim::Sword: return Put(data, static_cast<u16>(t.integer));
      case Prim::Char:
      case Prim::Uchar: return Put(data, static_cast<u8>(t.integer));
      default: return Put(data, t.integer);
    }
  }

  // count values of a template made of plain numbers only, packed one
  // after another (charged for all of them at once; stored as read).
  HRESULT ParseNumberRecords(const Template& t, std::uint64_t count, std::size_t size, Values& data) {
    if (FAILED(Charge(count, size))) return E_OUTOFMEMORY;
    u32 scalar;
    for (std::uint64_t i = 0; i < count; ++i)
      for (const Member& m : t.members) {
        HRESULT hr = ParseNumber(m.type, data, &scalar);
        if (FAILED(hr)) return hr;
      }
    return S_OK;
  }

  static std::size_t PrimSize(Prim p) {
    switch (p) {
      case Prim::Word:
      case Prim::Sword: return 2;
      case Prim::Char:
      case Prim::Uchar: return 1;
      case Prim::Double:
      case Prim::String: return 8;
      default: return 4;
    }
  }
  // The packed size of a template of plain scalar members (0 otherwise).
  static std::size_t FixedSize(const Template& t) {
    std::size_t size = 0;
    for (const Member& m : t.members) {
      if (m.type == Prim::Template || !m.dims.empty()) return 0;
      size += PrimSize(m.type);
    }
    return size;
  }
  // The same for templates of numbers only (no strings).
  static std::size_t NumberRecordSize(const Template& t) {
    for (const Member& m : t.members)
      if (m.type == Prim::String) return 0;
    return FixedSize(t);
  }

  HRESULT ParseMembers(const Template& t, Values& data, int depth) {
    if (depth > kMaxTemplateDepth) return Fail(D3DXFERR_BADTYPE, "templates nest too deeply");
    // The last value of each member, for the array sizes that name it.
    u32 local[16];
    std::vector<u32> heap;
    u32* values = local;
    // A member may read nothing (an array of no elements, a template of no
    // members), so a value's walk is paid for by the file only as far as it
    // reads the file: the rest is charged as work, or templates nesting such
    // arrays would have a tiny file walk the product of their counts.
    const std::size_t before = Remaining();
    if (t.members.size() > 16) {
      heap.resize(t.members.size());
      values = heap.data();
    }
    for (std::size_t mi = 0; mi < t.members.size(); ++mi) {
      const Member& m = t.members[mi];
      values[mi] = 0;
      std::uint64_t count = 1;
      for (const Dim& d : m.dims) {
        count *= d.byName ? values[d.member] : d.constant;
        // Every value takes at least one byte of the file.
        if (count > Remaining()) return Fail(D3DXFERR_BADARRAYSIZE, "an array is larger than the file");
      }
      if (m.type == Prim::Template) {
        if (FAILED(ChargeLookup(registry_.size(), m.typeName.size()))) return E_OUTOFMEMORY;
        auto it = registry_.find(m.typeName);
        if (it == registry_.end()) return Fail(D3DXFERR_NOTFOUND, "a member's template is not known");
        const Template& sub = *it->second;
        // (every value takes at least one byte of the file)
        if (depth + 1 <= kMaxTemplateDepth && count * sub.members.size() <= Remaining()) {
          if (const std::size_t size = NumberRecordSize(sub)) {
            HRESULT hr = ParseNumberRecords(sub, count, size, data);
            if (FAILED(hr)) return hr;
            continue;
          }
        }
        for (std::uint64_t i = 0; i < count; ++i) {
          HRESULT hr = ParseMembers(sub, data, depth + 1);
          if (FAILED(hr)) return hr;
        }
        continue;
      }
      if (m.type != Prim::String) {
        if (FAILED(Charge(count, PrimSize(m.type)))) return E_OUTOFMEMORY;
        for (std::uint64_t i = 0; i < count; ++i) {
          HRESULT hr = ParseNumber(m.type, data, &values[mi]);
          if (FAILED(hr)) return hr;
        }
        continue;
      }
      for (std::uint64_t i = 0; i < count; ++i) {
        HRESULT hr = ParseValue(m, data, &values[mi]);
        if (FAILED(hr)) return hr;
      }
    }
    const std::size_t read = before - std::min(before, Remaining());
    const std::uint64_t walked = std::uint64_t{t.members.size()} + 1;
    if (walked > read && !budget_.Work(walked - read))
      return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
    return S_OK;
  }

  HRESULT ParseObject(std::string_view templateName, int depth, Object** out) {
    if (depth >= kMaxDepth) return Fail(D3DXFERR_PARSEERROR, "data objects nest too deeply");
    if (FAILED(ChargeRead()) || FAILED(ChargeLookup(registry_.size(), templateName.size()))) return E_OUTOFMEMORY;
    auto it = registry_.find(templateName);
    if (it == registry_.end()) return Fail(D3DXFERR_NOTFOUND, "a data object names an unknown template");
    const Template& t = *it->second;
    // The object's head and its place in the document's lists.
    if (FAILED(Charge(1, sizeof(Object) + 2 * sizeof(void*), 1))) return E_OUTOFMEMORY;
    Token n = Next();
    std::string_view name;
    if (n.kind == Tok::Name) {
      // (in the arena, and as the key of the index's node)
      if (FAILED(Charge(1, ArenaSize(n.text.size() + 1) + kNameNode))) return E_OUTOFMEMORY;
      name = n.text;
      n = Next();
    }
    if (n.kind != Tok::OBrace) return Fail(D3DXFERR_PARSEERROR, "'{' was expected");
    // Members start with a value, so an identifier token here can only be
    // the object's own id (a binary reader sees it as a token; a text
    // reader as <...>).
    bool hasId = false;
    GUID id{};
    Token first = Next();
    if (first.kind == Tok::Guid) {
      hasId = true;
      id = tok_.Guid();
    } else {
      Hold(first);
    }
    // Its values are packed in the scratch, then kept with the object: its
    // children come only after them.
    scratch_.Clear();
    HRESULT hr = ParseMembers(t, scratch_, 0);
    if (FAILED(hr)) return hr;
    if (scratch_.size() > 0xFFFFFFFFu || name.size() > 0xFFFFFFFFu)
      return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
    const std::size_t idBytes = hasId ? 16 : 0;
    const std::size_t nameBytes = name.empty() ? 0 : name.size() + 1;
    const std::size_t valueBytes = scratch_.size();
    u8* place;
    if (valueBytes >= kOwnBlock) {
      // The values stay where they were read: the head and id go in the
      // room before them and the name after, and the document keeps the
      // block.
      u8* block = scratch_.Release(Values::kHead + valueBytes + nameBytes);
      doc_.arena.Adopt(block, Values::kHead + valueBytes + nameBytes);
      place = block + Values::kHead - idBytes - sizeof(Object);
    } else {
      place = static_cast<u8*>(doc_.arena.Take(sizeof(Object) + idBytes + valueBytes + nameBytes));
      if (valueBytes) std::memcpy(place + sizeof(Object) + idBytes, scratch_.data(), valueBytes);
    }
    Object* o = new (place) Object;
    o->type = t.guid;
    o->hasId = hasId;
    o->dataSize = static_cast<u32>(valueBytes);
    o->nameSize = static_cast<u32>(name.size());
    u8* at = place + sizeof(Object);
    if (hasId) std::memcpy(at, &id, 16);
    at += idBytes + valueBytes;
    if (!name.empty()) {
      std::memcpy(at, name.data(), name.size());
      at[name.size()] = 0;
    }
    hr = ParseChildren(*o, depth);
    if (FAILED(hr)) return hr;
    if (o->nameSize) {
      if (FAILED(ChargeLookup(doc_.byName.size(), o->nameSize))) return E_OUTOFMEMORY;
      doc_.byName.try_emplace(std::string_view(o->Name(), o->nameSize), o);
    }
    *out = o;
    return HoldsWithinRead();
  }

  // The children of o, gathered on one stack for every level and kept in
  // the arena once o closes.
  HRESULT ParseChildren(Object& o, int depth) {
    const std::size_t from = children_.size();
    for (;;) {
      Token c = NextValue();
      if (c.kind == Tok::CBrace) break;
      if (c.kind == Tok::OBrace) {
        Token r = Next();
        if (r.kind != Tok::Name) return Fail(D3DXFERR_BADDATAREFERENCE, "a reference needs a name");
        if (r.text.size() > 0xFFFFFFFFu || FAILED(Charge(1, sizeof(Child) + ArenaSize(r.text.size() + 1))))
          return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
        Child child;
        child.reference = true;
        child.referenceName = Keep(r.text);
        child.referenceSize = static_cast<u32>(r.text.size());
        Token close = Next();
        if (close.kind == Tok::Guid) close = Next();
        if (close.kind != Tok::CBrace) return Fail(D3DXFERR_PARSEERROR, "unclosed reference");
        children_.push_back(child);
        // (a reference holds more than its bytes: checked as each is kept)
        if (HRESULT hr = HoldsWithinRead(); FAILED(hr)) return hr;
        continue;
      }
      if (c.kind == Tok::Name) {
        Object* child = nullptr;
        HRESULT hr = ParseObject(c.text, depth + 1, &child);
        if (FAILED(hr)) return hr;
        if (FAILED(Charge(1, sizeof(Child)))) return E_OUTOFMEMORY;
        Child made;
        made.object = child;
        children_.push_back(made);
        continue;
      }
      return Fail(D3DXFERR_PARSEERROR, "'}' was expected");
    }
    const std::size_t count = children_.size() - from;
    if (count == 0) return S_OK;
    if (count > 0xFFFFFFFFu) return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
    o.kids = static_cast<Child*>(doc_.arena.Take(count * sizeof(Child)));
    std::memcpy(static_cast<void*>(o.kids), children_.data() + from, count * sizeof(Child));
    o.childCount = static_cast<u32>(count);
    children_.resize(from);
    doc_.parents.push_back(&o);
    return S_OK;
  }

  // A copy of text in the arena, zero-terminated.
  const char* Keep(std::string_view text) {
    auto* copy = static_cast<char*>(doc_.arena.Take(text.size() + 1));
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
  }
  static std::size_t ArenaSize(std::size_t bytes) { return (bytes + 7) & ~std::size_t{7}; }

  // What the document holds stays within a constant and kHeldPerByteRead
  // for every byte read so far, checked as it grows: a file of objects
  // smaller than any honest file's is refused once it has made what its
  // bytes so far allow, however many bytes it has left to read. Checked
  // as each object closes, and inside one as each text and reference is
  // kept, so one object of millions of them is refused as it grows; `open`
  // is the values of the object being read, packed so far in the scratch
  // (which holds one object's values at the most and is otherwise left out).
  HRESULT HoldsWithinRead(std::size_t open = 0) {
    const std::uint64_t read = start_ - std::min(start_, tok_.Remaining());
    const std::uint64_t held = doc_.arena.Taken() + (doc_.top.size() + doc_.parents.size()) * sizeof(void*) +
                               doc_.byName.size() * kNameNode + children_.capacity() * sizeof(Child) + open;
    if (held <= kHeldBase + kHeldPerByteRead * read) return S_OK;
    return Fail(E_OUTOFMEMORY, "the file makes more than one load may");
  }

  Token Next() {
    if (held_) {
      held_ = false;
      return heldToken_;
    }
    return tok_.Next();
  }
  void Hold(const Token& t) {
    heldToken_ = t;
    held_ = true;
  }
  std::size_t Remaining() const { return tok_.Remaining() + (held_ ? 1 : 0); }

  Tokens& tok_;
  Registry& registry_;
  Document& doc_;
  LoadBudget& budget_;
  std::string* error_;
  Token heldToken_;
  bool held_ = false;
  std::size_t charged_ = tok_.Remaining();  // where the read was last charged
  const std::size_t start_ = tok_.Remaining();
  Values scratch_;  // the values of the object being read
  std::vector<Child> children_;  // the children of the objects open
};

}  // namespace

void Arena::Adopt(void* block, std::size_t bytes) {
  std::unique_ptr<void, Free> owned(block);
  adopted_.push_back(std::move(owned));
  taken_ += bytes + 16;
}

void* Arena::Take(std::size_t bytes) {
  bytes = (bytes + 7) & ~std::size_t{7};
  if (bytes <= left_) {
    void* p = at_;
    at_ += bytes;
    left_ -= bytes;
    return p;
  }
  // A large piece gets a block of its own (the current block goes on
  // serving small ones); otherwise a new block, each twice the last up to
  // a megabyte.
  constexpr std::size_t kLargest = std::size_t{1} << 20;
  const std::size_t size = bytes > next_ / 4 ? bytes : next_;
  blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(size));
  taken_ += size + 16;
  std::uint8_t* block = blocks_.back().get();
  if (size == bytes) return block;
  at_ = block + bytes;
  left_ = size - bytes;
  next_ = std::min(kLargest, next_ * 2);
  return block;
}

std::uint64_t MachineInflatedBytes() {
  static const std::uint64_t bytes = [] {
    constexpr std::uint64_t kFloor = std::uint64_t{64} << 20, kFormat = 0xFFFFFFFFu;
    if (platform::kFuzzingBuild) return std::uint64_t{4} << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return kFloor;
    const std::uint64_t eighth = static_cast<std::uint64_t>(pages) / 8 * static_cast<std::uint64_t>(pageSize);
    return std::min(kFormat, std::max(kFloor, eighth));
  }();
  return bytes;
}

namespace {

// The room taken at once for a compressed file's stated size.
constexpr std::uint64_t kReservedInflated = std::uint64_t{4} << 20;

// Inflates a compressed file into out (its 16-byte header, then the text or
// binary it holds). The inflated bytes are what the reader reads, so each
// block is granted to the load as it arrives, as the same bytes stored
// plainly would be, and charged as held.
HRESULT Inflate(const u8* data, std::size_t size, LoadBudget& budget, std::vector<u8>* out, std::string* error) {
  // After the header: the whole file's size (header included), then blocks
  // of (uncompressed size, compressed size, "CK", deflate data).
  if (size < 20) return *error = "compressed file too short", D3DXFERR_BADFILE;
  u32 total;
  std::memcpy(&total, data + 16, 4);
  if (total < 16 || total > MachineInflatedBytes())
    return *error = "compressed file states a bad size", D3DXFERR_BADFILE;
  // (room for the stated size is taken up to a few megabytes; past that the
  // buffer grows as blocks arrive, each charged before it inflates, so a
  // file stating more than it makes takes no more than it makes)
  out->reserve(std::min<std::uint64_t>(total, kReservedInflated));
  out->assign(data, data + 16);
  budget.GrantInflated(16);
  if (!budget.Charge(16)) return *error = "the file makes more than one load may", E_OUTOFMEMORY;
  std::size_t pos = 20;
  std::size_t dictAt = 0, dictSize = 0;  // the previous block, in out
  while (out->size() < total) {
    if (size - pos < 4) return *error = "compressed block head cut", D3DXFERR_BADFILE;
    u16 plain, blockBytes;
    std::memcpy(&plain, data + pos, 2), std::memcpy(&blockBytes, data + pos + 2, 2);
    pos += 4;
    if (blockBytes < 2 || blockBytes > size - pos || data[pos] != 'C' || data[pos + 1] != 'K' || plain == 0 ||
        plain > total - out->size())
      return *error = "bad compressed block", D3DXFERR_BADFILE;
    budget.GrantInflated(plain);
    if (!budget.Charge(plain)) return *error = "the file makes more than one load may", E_OUTOFMEMORY;
    // (past the room first taken the buffer grows by doubling, never past
    // the stated size)
    if (plain > out->capacity() - out->size()) {
      out->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
          total, std::max<std::uint64_t>(out->size() + plain, std::uint64_t{out->capacity()} * 2))));
    }
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return *error = "inflate failed to start", E_OUTOFMEMORY;
    if (dictSize && inflateSetDictionary(&z, out->data() + dictAt, static_cast<uInt>(dictSize)) != Z_OK) {
      inflateEnd(&z);
      return *error = "inflate refused the dictionary", D3DXFERR_BADFILE;
    }
    const std::size_t at = out->size();
    out->resize(at + plain);  // (within the room taken: the dictionary stays where it is)
    z.next_in = const_cast<u8*>(data + pos + 2);
    z.avail_in = blockBytes - 2u;
    z.next_out = out->data() + at;
    z.avail_out = plain;
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    if (!ok) return *error = "compressed block does not inflate to its size", D3DXFERR_BADFILE;
    // The next block's dictionary: this block's output.
    dictAt = at;
    dictSize = plain;
    pos += blockBytes;
  }
  return S_OK;
}

// References name an object of the file; following children and
// references from any object never comes back to it.
HRESULT Resolve(Document& doc, LoadBudget& budget, std::string* error) {
  for (Object* o : doc.parents)
    for (Child& c : *o)
      if (c.reference) {
        if (!budget.Work(LookupSteps(doc.byName.size(), c.referenceSize)))
          return *error = "the file makes more than one load may", E_OUTOFMEMORY;
        const std::string_view name(c.referenceName, c.referenceSize);
        auto it = doc.byName.find(name);
        if (it == doc.byName.end())
          return *error = "a reference names no object: " + std::string(name), D3DXFERR_BADDATAREFERENCE;
        c.object = it->second;
      }
  // Each object's walk state: 1 on the path, 2 done. (An object without
  // children closes no cycle.)
  std::vector<std::pair<Object*, std::size_t>> stack;
  for (Object* root : doc.parents) {
    if (root->walk == 2) continue;
    stack.emplace_back(root, 0);
    root->walk = 1;
    while (!stack.empty()) {
      auto& [o, i] = stack.back();
      if (i == o->childCount) {
        o->walk = 2;
        stack.pop_back();
        continue;
      }
      Object* next = o->kids[i++].object;
      if (next->walk == 1) return *error = "references form a cycle", D3DXFERR_BADDATAREFERENCE;
      if (next->walk == 0) {
        next->walk = 1;
        stack.emplace_back(next, 0);
      }
    }
  }
  return S_OK;
}

HRESULT ParseWithin(const void* data, std::size_t size, Registry& registry, LoadBudget& budget,
                    std::shared_ptr<Document>* out, std::string* error) {
  const u8* p = static_cast<const u8*>(data);
  if (!p || size < 16 || std::memcmp(p, "xof ", 4) != 0) return *error = "not an X file", D3DXFERR_BADFILETYPE;
  if (std::memcmp(p + 4, "0302", 4) != 0 && std::memcmp(p + 4, "0303", 4) != 0)
    return *error = "unknown X file version", D3DXFERR_BADFILEVERSION;
  bool doubles;
  if (std::memcmp(p + 12, "0032", 4) == 0)
    doubles = false;
  else if (std::memcmp(p + 12, "0064", 4) == 0)
    doubles = true;
  else
    return *error = "unknown float size", D3DXFERR_BADFILEFLOATSIZE;
  std::vector<u8> inflated;
  bool text;
  if (std::memcmp(p + 8, "txt ", 4) == 0 || std::memcmp(p + 8, "bin ", 4) == 0) {
    text = p[8] == 't';
    budget.Grant(size);  // the file's share of what a load may spend
  } else if (std::memcmp(p + 8, "tzip", 4) == 0 || std::memcmp(p + 8, "bzip", 4) == 0) {
    text = p[8] == 't';
    HRESULT hr = Inflate(p, size, budget, &inflated, error);
    if (FAILED(hr)) return hr;
    p = inflated.data();
    size = inflated.size();
  } else {
    return *error = "unknown X file form", D3DXFERR_BADFILETYPE;
  }
  auto doc = std::make_shared<Document>();
  Registry working = registry;  // templates join only when the whole file is sound
  HRESULT hr;
  if (text) {
    TextTokenizer tok(reinterpret_cast<const char*>(p + 16), reinterpret_cast<const char*>(p + size));
    hr = Parser<TextTokenizer>(tok, working, *doc, budget, error).Run();
  } else {
    BinaryTokenizer tok(p + 16, p + size, doubles);
    hr = Parser<BinaryTokenizer>(tok, working, *doc, budget, error).Run();
  }
  if (SUCCEEDED(hr)) hr = Resolve(*doc, budget, error);
  if (FAILED(hr)) return hr;
  registry = std::move(working);
  if (out) *out = std::move(doc);
  return S_OK;
}

}  // namespace

HRESULT Parse(const void* data, std::size_t size, Registry& registry, std::shared_ptr<Document>* out,
              std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  error->clear();
  // (the load's budget grows by what the file holds: its bytes, or those
  // it inflates to)
  LoadScope scope;
  try {
    return ParseWithin(data, size, registry, scope.Budget(), out, error);
  } catch (const std::bad_alloc&) {
    // The budget keeps a load far below what a machine holds; this is the
    // machine itself running short.
    return *error = "out of memory", E_OUTOFMEMORY;
  }
}

bool PackedReader::U32(std::uint32_t* out) {
  if (Remaining() < 4) return false;
  std::memcpy(out, p_, 4), p_ += 4;
  return true;
}
bool PackedReader::U16(std::uint16_t* out) {
  if (Remaining() < 2) return false;
  std::memcpy(out, p_, 2), p_ += 2;
  return true;
}
bool PackedReader::F32(float* out) {
  if (Remaining() < 4) return false;
  std::memcpy(out, p_, 4), p_ += 4;
  return true;
}
bool PackedReader::Floats(float* out, std::size_t n) {
  if (n > Remaining() / 4) return false;
  // An empty array may come with no buffer at all.
  if (n > 0) std::memcpy(out, p_, n * 4), p_ += n * 4;
  return true;
}
bool PackedReader::Text(const char** out) {
  if (Remaining() < sizeof(const char*)) return false;
  std::memcpy(out, p_, sizeof(const char*)), p_ += sizeof(const char*);
  return true;
}
bool PackedReader::Skip(std::size_t bytes) {
  if (bytes > Remaining()) return false;
  p_ += bytes;
  return true;
}

}  // namespace platform::xfile
