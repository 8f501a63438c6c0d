// The effect compiler's lexer: names, numbers, strings and punctuation, with their line and column.
#include "d3dx9/effect_compiler/compiler_impl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::d3d9::fx::detail {

Tok Lexer::Next() {
  Tok t;
  Next(t);
  return t;
}

// Moves the lexer back to the start of an earlier token. The line start is derived from its offset
// and 1-based column: a token at offset 120, column 5, gives line start 116. When remembered long
// readings are replayed, nextLong_ becomes the first one starting at or after the new position,
// which needs take_ sorted by `at`.
void Lexer::Seek(const Tok& t) {
  i_ = t.offset;
  line_ = t.line;
  lineStart_ = t.offset - static_cast<std::size_t>(t.col - 1);
  if (take_)
    nextLong_ = static_cast<std::size_t>(
        std::lower_bound(take_->begin(), take_->end(), i_, [](const Long& l, std::size_t at) { return l.at < at; }) -
        take_->begin());
}

// Before scanning, checks the remembered long readings. One that starts exactly here is copied
// out, and position, line and line start jump to just after it, so its text is not scanned again.
// Entries behind the position are passed over.
void Lexer::Next(Tok& t) {
  if (take_) {
    while (nextLong_ < take_->size() && (*take_)[nextLong_].at < i_) ++nextLong_;
    if (nextLong_ < take_->size() && (*take_)[nextLong_].at == i_) {
      const Long& l = (*take_)[nextLong_++];
      t = l.tok;
      i_ = l.after, line_ = l.line, lineStart_ = l.lineStart;
      return;
    }
  }
  const std::size_t at = i_;
  Read(t);
  // The byte count includes whitespace and comments skipped before the token.
  if (scanned_) *scanned_ += i_ - at;
  // A reading of at least kLongReading bytes is noted only when it starts past the last note, so
  // note_ stays in ascending order for Seek's binary search.
  if (note_ && i_ - at >= kLongReading && (note_->empty() || note_->back().at < at))
    note_->push_back({at, t, i_, line_, lineStart_});
}

// Skips spaces, newlines and both kinds of comment, then reads one token with its 1-based line,
// column and offset. It stops at `n` or at a NUL byte, and every error throws a CompileError at
// the current position.
void Lexer::Read(Tok& t) {
  // The token may be reused from an earlier reading, so its number, float flag and text are reset
  // first.
  t.num = 0;
  t.isFloat = false;
  t.text.clear();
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
      // Moving lineStart past the newline is what keeps every column equal to i - lineStart + 1.
      ++i, ++line, lineStart = i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    // The loop stops before the newline so that the newline branch above counts the line.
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
    // The position is taken after skipping, at the token's first character.
    t.line = line;
    t.col = static_cast<int>(i - lineStart) + 1;
    t.offset = i;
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
      // An exponent is taken only when a digit follows the 'e' and optional sign. In "1e+" the 'e'
      // stays unread, and the check below then rejects it as a malformed number.
      if (j < n && (s[j] == 'e' || s[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
          isFloat = true;
          j = k;
          while (j < n && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        }
      }
      // The digits are copied before any suffix, so "2.0f" gives the text "2.0" and strtod never
      // sees the suffix. The 'f' or 'h' only marks the number as a float.
      std::string digits(s + i, j - i);
      if (j < n && (s[j] == 'f' || s[j] == 'F' || s[j] == 'h' || s[j] == 'H')) isFloat = true, ++j;
      // A letter or underscore right after a number fails, so "12ab" and "0x10" are both refused.
      if (j < n && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_')) fail("malformed number");
      t.kind = Tok::kNum;
      t.num = std::strtod(digits.c_str(), nullptr);
      t.isFloat = isFloat;
      t.text = digits;
      i = j;
    } else if (c == '"') {
      // Strings have no escapes and cannot span lines. The token's text excludes the quotes.
      std::size_t j = i + 1;
      while (j < n && s[j] != '"' && s[j] != '\n' && s[j] != '\0') ++j;
      if (j >= n || s[j] != '"') fail("unterminated string");
      t.kind = Tok::kStr;
      t.text.assign(s + i + 1, j - i - 1);
      i = j + 1;
    } else {
      // Two-character operators are tried first, so "<=" is not split into '<' and '='. Any other
      // character must be in the single-character set, so a lone '&', '|' or '%' fails.
      static const char* kTwo[] = {"+=", "-=", "*=", "/=", "==", "!=", "<=", ">=", "&&", "||", "++", "--"};
      t.kind = Tok::kPunct;
      for (const char* two : kTwo) {
        if (i + 1 < n && s[i] == two[0] && s[i + 1] == two[1]) {
          t.text = two;
          break;
        }
      }
      // The text was cleared at the start, so empty here means no two-character operator matched.
      if (t.text.empty()) {
        if (!std::strchr("{}()[];,.:=+-*/<>!?", c)) fail("unexpected character");
        t.text.assign(1, static_cast<char>(c));
      }
      i += t.text.size();
    }
    return;
  }
  // At the end of input the token is kEnd, placed where the input stopped, so errors can name the
  // end.
  t.kind = Tok::kEnd;
  t.line = line;
  t.col = static_cast<int>(i - lineStart) + 1;
  t.offset = i;
}

// Returns token `i` from the innermost window whose run [from, from + count) holds it, lexing
// forward lazily until it is held. The result refers into that window's token store. An index no
// window covers gives a kEnd token.
const Tok& Compiler::Kept(std::size_t i) const {
  static const Tok kNone;  // (a kEnd: no place behind the position outside a function is read again)
  for (std::size_t d = windowDepth_; d-- > 0;) {
    Window& w = d + 1 == windowDepth_ ? *inner_ : windows_[d];
    if (i < w.from || i - w.from >= w.count) continue;
    // a place let go is never read again: a pin keeps what a statement in
    // progress goes back to
    if (i < w.base) throw CompileError{"internal error: a statement read again after it was let go", 1, 1};
    while (w.base + w.toks.size() <= i) {
      w.lexer.Next(w.toks.Push());
      ++windowTokens_;
      NoteHeld();
    }
    return w.toks[i - w.base];
  }
  return kNone;
}

// Records a run of tokens together with the tokens to seek to for its start and for its entry.
// Their text is cleared, as Seek uses only offset, line and column. OpenWindow's binary search
// relies on runs being pushed in ascending `from` order.
void Compiler::Keep(const Tok& first, std::size_t from, const Tok& entry, std::size_t entryAt, std::size_t to) {
  keptRuns_.push_back({from, to - from, first, entryAt, entry});
  keptRuns_.back().first.text.clear();
  keptRuns_.back().entry.text.clear();
}

// Finds the run holding firstToken: upper_bound gives the first run starting after it, and the run
// before must contain it. With runs {from 10, count 20} and {from 40, count 5}, token 15 opens the
// first run, and token 35 (35 - 10 >= 20) fails. A window slot is reused when one is free. The
// lexer reads the whole text, replays long readings and starts at the entry token when reading
// begins there.
Compiler::OpenWindow::OpenWindow(Compiler& c, std::size_t firstToken) : c_(c) {
  auto it = std::upper_bound(c.keptRuns_.begin(), c.keptRuns_.end(), firstToken,
                             [](std::size_t at, const KeptRun& r) { return at < r.from; });
  if (it == c.keptRuns_.begin() || firstToken - (it - 1)->from >= (it - 1)->count)
    throw CompileError{"internal error: no function holds the place read", 1, 1};
  c.Forget();
  if (c.windowDepth_ == c.windows_.size()) c.windows_.emplace_back();
  Window& w = c.windows_[c.windowDepth_++];
  w.run = static_cast<std::size_t>(it - 1 - c.keptRuns_.begin());
  w.from = (it - 1)->from, w.count = (it - 1)->count;
  c.inner_ = &w;
  // from the body's entry when the reading starts there (a call does not
  // read its parameter list again)
  const KeptRun& r = *(it - 1);
  const bool entry = firstToken >= r.entryAt;
  w.lexer = Lexer(c.text_, c.length_);
  w.lexer.TakeLongFrom(&c.longs_);
  w.lexer.CountInto(&c.work_.bytesLexed);
  w.lexer.Seek(entry ? r.entry : r.first);
  w.base = entry ? r.entryAt : r.from;
  w.pin = SIZE_MAX;
  w.toks.Clear();
}

// Windows close in the reverse order of opening. The enclosing window becomes innermost again, and
// its held tokens leave the count.
Compiler::OpenWindow::~OpenWindow() {
  c_.Forget();
  Window& w = c_.windows_[--c_.windowDepth_];
  c_.inner_ = c_.windowDepth_ > 0 ? &c_.windows_[c_.windowDepth_ - 1] : nullptr;
  c_.windowTokens_ -= w.toks.size();
  w.toks.Clear();
}

// Drops the innermost window's tokens before `before`, but never from the pin on. With base 100,
// 30 held, pin 110 and before 125, ten tokens go and base becomes 110.
void Compiler::LetGoBefore(std::size_t before) {
  if (windowDepth_ == 0) return;
  Window& w = windows_[windowDepth_ - 1];
  before = std::min(before, w.pin);
  if (before <= w.base) return;
  Forget();
  // Only tokens already lexed can be dropped.
  const std::size_t n = std::min(before - w.base, w.toks.size());
  w.toks.PopFront(n);
  w.base += n;
  windowTokens_ -= n;
}

// Lowers the innermost window's pin to `at`, keeping an earlier pin, and restores the previous pin
// on destruction, so nested pins unwind. Outside any window it does nothing.
Compiler::Pin::Pin(Compiler& c, std::size_t at) : c_(c) {
  if (c.windowDepth_ == 0) return;
  Window& w = c.windows_[c.windowDepth_ - 1];
  saved_ = w.pin;
  set_ = true;
  w.pin = std::min(w.pin, at);
}

Compiler::Pin::~Pin() {
  if (set_) c_.windows_[c_.windowDepth_ - 1].pin = saved_;
}

// Lexes the whole text at once, ending with the kEnd token.
std::vector<Tok> Lex(const char* s, std::size_t n) {
  Lexer lexer(s, n);
  std::vector<Tok> out;
  do out.push_back(lexer.Next());
  while (out.back().kind != Tok::kEnd);
  return out;
}

}  // namespace platform::d3d9::fx::detail
