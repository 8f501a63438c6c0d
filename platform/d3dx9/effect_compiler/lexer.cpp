// The effect compiler's lexer: names, numbers, strings and punctuation, with their line and column.
#include "d3dx9/effect_compiler/compiler_impl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::d3d9::fx::detail {

Tok Lexer::Next() {
  const char* s = s_;
  const std::size_t n = n_;
  std::size_t& i = i_;
  int& line = line_;
  std::size_t& lineStart = lineStart_;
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
      // Names are compared each time a token is read again (loops, calls):
      // a bounded length keeps that work within the step budget.
      if (j - i > kMaxNameLength) fail("a name may have at most 256 characters");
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
    return t;
  }
  Tok end;
  end.kind = Tok::kEnd;
  end.line = line;
  end.col = static_cast<int>(i - lineStart) + 1;
  return end;
}

const Tok& Compiler::Kept(std::size_t i) const {
  static const Tok kNone;  // (a kEnd: no place behind the position outside a function is read again)
  auto inside = [&](const KeptRun& r) { return i >= r.from && i - r.from < r.count; };
  if (lastRun_ < keptRuns_.size() && inside(keptRuns_[lastRun_]))
    return kept_[keptRuns_[lastRun_].at + (i - keptRuns_[lastRun_].from)];
  auto it = std::upper_bound(keptRuns_.begin(), keptRuns_.end(), i,
                             [](std::size_t at, const KeptRun& r) { return at < r.from; });
  if (it == keptRuns_.begin() || !inside(*(it - 1))) return kNone;
  lastRun_ = static_cast<std::size_t>(it - 1 - keptRuns_.begin());
  return kept_[(it - 1)->at + (i - (it - 1)->from)];
}

void Compiler::Keep(std::size_t from, std::size_t to) {
  keptRuns_.push_back({from, to - from, kept_.size()});
  for (std::size_t i = from; i < to; ++i) kept_.push_back(At(i));
  work_.tokensHeld = std::max<std::uint64_t>(work_.tokensHeld, t_.size() + kept_.size());
}

std::vector<Tok> Lex(const char* s, std::size_t n) {
  Lexer lexer(s, n);
  std::vector<Tok> out;
  do out.push_back(lexer.Next());
  while (out.back().kind != Tok::kEnd);
  return out;
}

}  // namespace platform::d3d9::fx::detail
