// Shift_JIS scanning shared by the path handling and the text helpers.
#include "orvi/core/sjis.h"

namespace {

// Walks text one character at a time, handing single bytes to `single` and
// copying double-byte characters unchanged; never writes at or past
// capacity - 1.
template <typename Map>
void CopyMapped(char* out, const char* text, std::size_t capacity, Map single) {
  if (!out || !text || capacity == 0) return;
  std::size_t limit = capacity - 1;
  std::size_t o = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    if (OrviSjis::IsLeadByte(*p)) {
      if (p[1] == 0) break;  // a lone lead byte ends the text
      if (o + 2 > limit) break;
      out[o++] = static_cast<char>(p[0]);
      out[o++] = static_cast<char>(p[1]);
      p += 2;
    } else {
      if (o + 1 > limit) break;
      out[o++] = single(static_cast<char>(*p));
      ++p;
    }
  }
}

}  // namespace

std::uint16_t OrviSjis::CharCode(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  if (IsLeadByte(p[0]) && p[1] != 0) return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
  return p[0];
}

int OrviSjis::ReadChar(const char* text, std::uint16_t* code) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  bool dbcs = IsLeadByte(p[0]) && p[1] != 0;
  if (code) *code = CharCode(text);
  return dbcs ? 2 : 1;
}

void OrviSjis::ReplaceChar(char* out, const char* text, char to, char from,
                           std::size_t capacity) {
  CopyMapped(out, text, capacity, [&](char c) { return c == from ? to : c; });
}

void OrviSjis::NormalizePath(char* out, const char* path, std::size_t capacity) {
  CopyMapped(out, path, capacity, [](char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    if (c == '/') return '\\';
    return c;
  });
}
